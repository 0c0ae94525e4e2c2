// Code/name lookup tables: constant arrays of {code, name} pairs owned by the
// module that defines them (log levels, record types, comparator kinds, rule
// operators). Lookups never allocate; any thread may call.
#pragma once

#include <cstdint>

struct code_name {
    int32_t code;
    const char *name;  // null entries are skipped by code_table_code
};

// Name of code. Entry [code] answers directly when 0 <= code < direct_count
// and holds that code; otherwise the count entries are scanned. An unknown
// code gives "unkown(<code>)" in a buffer of the calling thread, valid until
// that thread's next unknown lookup.
const char *code_table_name(int32_t code, int32_t direct_count, const code_name *table, int32_t count);
// Code of the first entry whose name equals name exactly, else -1.
int32_t code_table_code(const char *name, const code_name *table, int32_t count);
