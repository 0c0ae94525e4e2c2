// INI reader: any input either fails to load or loads into a store whose
// written form reads back into the same sections, keys and values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libconf/ini_conf.h"
#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_vector.h"

namespace {

// Every entry as "section|key=value" lines, pre-section keys first.
std::string listing(void *data)
{
    const conf_ops &ops = ini_conf_ops;
    std::string out;
    str_vector *secs = ops.sections(data);
    if (!secs)
        abort();
    // Pass -1 lists the keys that stand before the first section, asked for under the name "", and
    // the named sections follow from index 0.
    for (int32_t s = -1; s < secs->count; s++) {
        const char *sec = s < 0 ? "" : secs->items[s];
        out += std::string("[") + sec + "]\n";
        str_vector *keys = ops.keys(data, sec);
        // A null key list counts as no keys, so such a section still adds its heading line to the
        // comparison.
        for (int32_t k = 0; keys && k < keys->count; k++)
            out += std::string(sec) + "|" + keys->items[k] + "=" + ops.get(data, sec, keys->items[k], "") + "\n";
        str_vector_free(keys);
    }
    str_vector_free(secs);
    return out;
}

// Null means the text was refused or no stream could be opened; otherwise the caller owns the
// store and must close it.
void *read_text(const char *text, size_t size)
{
    FILE *in = fmemopen(const_cast<char *>(text), size, "r");
    if (!in)
        return nullptr;
    void *data = ini_conf_read(in, "fuzz.ini");
    fclose(in);
    return data;
}

std::string written(void *data)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!out || ini_conf_write(data, out) != 0)
        abort();
    // A memory stream settles buf and len only on a flush or close, so the close has to come
    // before they are read.
    fclose(out);
    std::string text = "\xEF\xBB\xBF" + std::string(buf, len);  // as a saved file starts
    free(buf);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // The comma expression makes the static true and runs the log call just once per process.
    static bool quiet = (log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0), true);
    (void)quiet;
    if (size == 0)
        return 0;
    void *first = read_text(reinterpret_cast<const char *>(bytes), size);
    if (!first)
        return 0;
    std::string text = written(first);
    void *second = read_text(text.data(), text.size());
    if (!second || listing(first) != listing(second))
        abort();
    // Changes keep the store consistent: what set accepts reads back.
    const conf_ops &ops = ini_conf_ops;
    std::string value(reinterpret_cast<const char *>(bytes), size < 64 ? size : 64);
    // Cuts the value at its first zero byte, as set takes a C string: bytes "ab\0c" leave "ab",
    // which the later comparison can match.
    value.resize(strlen(value.c_str()));
    if (ops.set(second, "fz", "k", value.c_str()) == 0) {
        std::string again = written(second);
        void *third = read_text(again.data(), again.size());
        // The fallback text tells a lost key from one stored with an empty value.
        if (!third || std::string(ops.get(third, "fz", "k", "<absent>")) != value)
            abort();
        ops.close(third);
    }
    ops.rename_section(second, "fz", "fy");
    ops.del_section(second, "fy");
    ops.close(first);
    ops.close(second);
    return 0;
}
