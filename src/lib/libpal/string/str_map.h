// Compact string-keyed map: one growable array of entry pointers; each entry
// is one tracked block holding the key (inline text or a pointer to the
// caller's key) followed by the value (inline text or a pointer). Pointer
// fields stand at unaligned offsets behind an inline key and are read and
// written with memcpy. Unsorted maps are scanned; sorted maps are kept in key
// order (byte-wise text comparison) and searched by halving. Not locked.
#pragma once

#include <cstdint>

constexpr uint32_t STR_MAP_KEY_COPY = 0x001;   // key text copied into the entry
constexpr uint32_t STR_MAP_DEFAULT = 0x008;    // added when the low four bits are zero
constexpr uint32_t STR_MAP_SORTED = 0x080;     // kept sorted, binary search
constexpr uint32_t STR_MAP_VAL_COPY = 0x100;   // value text copied behind the key
constexpr uint32_t STR_MAP_VAL_OWNED = 0x200;  // value pointers released on replace and clear
constexpr uint32_t STR_MAP_OWN = 0x02;         // own: the object came from str_map_new

struct str_map {
    char **entries;    // entry blocks; slots beyond count are zero
    int32_t count;     // number of entries
    int32_t capacity;  // slots: 16 on the first add, then doubling
    uint32_t flags;    // STR_MAP_* bits
    uint32_t own;      // STR_MAP_OWN when str_map_free releases the object
};

void str_map_init(str_map *map, uint32_t flags);
str_map *str_map_new(uint32_t flags);  // null on allocation failure
void str_map_clear(str_map *map);      // releases all entries (and owned values)
void str_map_free(str_map *map);       // clear, release the array and an owned object

// Adds key -> value (a text with STR_MAP_VAL_COPY, else any pointer). 0, or -1
// when the key is present or memory runs out (the map is left as it was).
int32_t str_map_add(str_map *map, const char *key, const void *value);
// The value pointer or the address of the inline text; null when absent.
void *str_map_get(const str_map *map, const char *key);
// Adds when absent, else replaces the value. 0 or -1.
int32_t str_map_set(str_map *map, const char *key, const void *value);
const char *str_map_key(const str_map *map, int32_t i);  // null when i is out of range
void *str_map_value(const str_map *map, int32_t i);      // null when i is out of range
void str_map_sort(str_map *map);                         // sets STR_MAP_SORTED and sorts
