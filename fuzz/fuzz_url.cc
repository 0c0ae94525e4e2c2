// Feeds arbitrary text to the URL parser, the outline and the query editor.
#include <cstdint>
#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "libpal/string/str_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refusals are logged at err level; only crit messages would help here.
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    str_url url;
    static char storage[URL_BUF_SIZE];
    url_parser(&url, storage, text.c_str());
    char out[URL_BUF_SIZE];
    url_shape(text.c_str(), out);
    url_kind(text.c_str());
    url_query_get(text.c_str(), "a", "d", out, sizeof out);
    // Edit a copy: a key taken from the first bytes, the rest as the URL.
    char edit[URL_BUF_SIZE];
    size_t n = size < sizeof edit - 1 ? size : sizeof edit - 1;
    memcpy(edit, data, n);
    edit[n] = 0;
    int mode = size ? data[0] % 5 : 1;
    url_set_query(edit, "k", "v 1", true, mode);
    url_set_query(edit, "a", "x", false, mode);
    url_append_query(edit, "z=1");
    url_append_path(edit, "p");
    return 0;
}
