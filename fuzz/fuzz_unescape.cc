// Feeds arbitrary text to every unescaper and decoder, with output buffers
// sized exactly as their contracts ask, so that any overrun is caught.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refusals are logged at err level; only crit messages would help here.
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *in = text.c_str();
    size_t len = strlen(in);
    std::vector<char> out(len + 1);
    str_unescape_uri(in, out.data(), (uint32_t)out.size());
    str_unescape_url_args(in, out.data(), (uint32_t)out.size());
    os_free(str_unescape_cstr(in));
    for (size_t i = 0; i < len; i++) {
        char ch;
        if (in[i] == '\\')
            str_echo_escape(in + i + 1, &ch);
    }
    std::vector<uint8_t> bytes(len / 2 + 1);
    str_base64_decode(in, bytes.data(), (uint32_t)bytes.size());
    str_hex_to_bytes(in, -1, bytes.data(), (uint32_t)bytes.size());
    str_hex_sep_to_bytes(in, bytes.data(), (uint32_t)bytes.size());
    std::vector<char> mask(len + 1);
    std::vector<uint8_t> pat(len);
    str_hex_pattern(in, pat.data(), mask.data(), (uint32_t)len);
    int32_t count;
    str_hex_pairs_to_bytes(in, bytes.data(), (uint32_t)bytes.size(), &count);
    // Escapers with their exact lengths.
    std::vector<char> esc(str_escape_json_len(in) + 3);
    str_escape_json(in, esc.data(), (uint32_t)esc.size() - 2);
    str_escape_csv(in, esc.data(), (uint32_t)esc.size());
    std::vector<char> pct(3 * len + 1);
    str_escape_url_args(in, pct.data(), (uint32_t)pct.size());
    return 0;
}
