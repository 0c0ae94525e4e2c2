// Records for the record tests, laid out byte by byte here rather than through
// the writers under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bsv_test {

// Appends v in little-endian (big false) or big-endian order.
inline void put(std::vector<uint8_t> &out, uint64_t v, int width, bool big)
{
    for (int i = 0; i < width; i++) {
        int shift = 8 * (big ? width - 1 - i : i);
        out.push_back((uint8_t)(v >> shift));
    }
}

inline void put_text(std::vector<uint8_t> &out, const std::string &s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

struct log_fields {
    uint64_t sec = 1700000000;
    uint32_t usec = 250000;
    uint32_t pid = 4242;
    uint32_t tid = 77;
    uint8_t level = 6;
    std::string tag = "net", tid_name = "main", file = "a.c", line = "12", func = "f", msg = "hello";
};

// A log record (fixed size 21, then six strings).
inline std::vector<uint8_t> log_record(const log_fields &f, bool big = false)
{
    std::vector<uint8_t> r;
    put(r, f.sec, 8, big);
    put(r, f.usec, 4, big);
    put(r, f.pid, 4, big);
    put(r, f.tid, 4, big);
    put(r, f.level, 1, big);
    for (const std::string *s : {&f.tag, &f.tid_name, &f.file, &f.line, &f.func, &f.msg})
        put_text(r, *s);
    return r;
}

}  // namespace bsv_test
