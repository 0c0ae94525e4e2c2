/*
 * Stores string-keyed entries in an array of pointers to single-block records whose layout follows
 * from the map's flags. make_entry writes that layout, and entry_key, value_offset and entry_value
 * read it back, so these four must change together. Adding, getting and setting all look up
 * through find_index, which trusts STR_MAP_SORTED to mean that the array is in order. The copy
 * flags must therefore stay fixed while entries exist.
 */
#include "libpal/string/str_map.h"

#include <string.h>

#include <algorithm>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static constexpr int32_t k_first_slots = 16;

void str_map_init(str_map *map, uint32_t flags)
{
    if (!LOG2_ASSERT("pal", map != nullptr))
        return;
    // Earlier contents are overwritten, not released, so a filled map needs str_map_free before it
    // is initialised again.
    memset(map, 0, sizeof *map);
    map->flags = (flags & 0x0F) ? flags : flags | STR_MAP_DEFAULT;
}

str_map *str_map_new(uint32_t flags)
{
    auto *map = static_cast<str_map *>(os_malloc(sizeof(str_map)));
    if (!map)
        return nullptr;
    str_map_init(map, flags);
    // Must follow str_map_init, which zeroes this field.
    map->own = STR_MAP_OWN;
    return map;
}

static const char *entry_key(const str_map *map, const char *e)
{
    if (map->flags & STR_MAP_KEY_COPY)
        return e;
    const char *key;
    memcpy(&key, e, sizeof key);
    return key;
}

static size_t value_offset(const str_map *map, const char *e)
{
    // An inline key ends at its zero byte, so key "ab" puts the value at offset 3; otherwise the
    // value follows the key pointer.
    return (map->flags & STR_MAP_KEY_COPY) ? strlen(e) + 1 : sizeof(char *);
}

static void *entry_value(const str_map *map, char *e)
{
    char *v = e + value_offset(map, e);
    if (map->flags & STR_MAP_VAL_COPY)
        return v;
    void *p;
    memcpy(&p, v, sizeof p);
    return p;
}

// Releases an entry and, under STR_MAP_VAL_OWNED, its value pointer.
static void free_entry(const str_map *map, char *e)
{
    // With STR_MAP_VAL_COPY the value lies inside the entry block and has no pointer to release,
    // so that flag overrides STR_MAP_VAL_OWNED.
    if ((map->flags & (STR_MAP_VAL_OWNED | STR_MAP_VAL_COPY)) == STR_MAP_VAL_OWNED)
        os_free(entry_value(map, e));
    os_free(e);
}

// Keeps the array, its capacity and the flags, so the map can be filled again without a new
// allocation.
void str_map_clear(str_map *map)
{
    if (!map)
        return;
    for (int32_t i = 0; i < map->count; i++) {
        free_entry(map, map->entries[i]);
        map->entries[i] = nullptr;
    }
    map->count = 0;
}

void str_map_free(str_map *map)
{
    if (!map)
        return;
    str_map_clear(map);
    os_free(map->entries);
    map->entries = nullptr;
    map->capacity = 0;
    // An object not made by str_map_new is left empty but keeps its flags.
    if (map->own & STR_MAP_OWN)
        os_free(map);
}

static int32_t find_index(const str_map *map, const char *key)
{
    if (!map || !key)
        return -1;
    if (!(map->flags & STR_MAP_SORTED)) {
        for (int32_t i = 0; i < map->count; i++)
            if (strcmp(entry_key(map, map->entries[i]), key) == 0)
                return i;
        return -1;
    }
    int32_t lo = 0, hi = map->count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = strcmp(entry_key(map, map->entries[mid]), key);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Builds one entry block: key part, then the value part.
static char *make_entry(const str_map *map, const char *key, const void *value)
{
    bool key_in = map->flags & STR_MAP_KEY_COPY, val_in = map->flags & STR_MAP_VAL_COPY;
    // A null value is stored as empty text when values are copied; otherwise the null pointer
    // itself is stored.
    const char *text = val_in ? (value ? static_cast<const char *>(value) : "") : nullptr;
    size_t klen = key_in ? strlen(key) + 1 : sizeof(char *);
    size_t vlen = val_in ? strlen(text) + 1 : sizeof(void *);
    // Keeps the sum within the 32-bit size passed to os_malloc.
    if (klen + vlen > UINT32_MAX - 64)
        return nullptr;
    auto *e = static_cast<char *>(os_malloc((uint32_t)(klen + vlen)));
    if (!e)
        return nullptr;
    memcpy(e, key_in ? key : reinterpret_cast<const char *>(&key), klen);
    memcpy(e + klen, val_in ? text : reinterpret_cast<const char *>(&value), vlen);
    return e;
}

static int32_t grow(str_map *map)
{
    if (map->count < map->capacity)
        return 0;
    // Bounds the doubled slot count so that neither it nor its byte size overflows 32 bits.
    if (map->capacity >= INT32_MAX / 2 / (int32_t)sizeof(char *))
        return -1;
    int32_t cap = map->capacity ? map->capacity * 2 : k_first_slots;
    auto *entries = static_cast<char **>(os_realloc(map->entries, (uint32_t)cap * sizeof(char *)));
    // On failure the map still holds its old array and capacity.
    if (!entries)
        return -1;
    memset(entries + map->capacity, 0, (size_t)(cap - map->capacity) * sizeof(char *));
    map->entries = entries;
    map->capacity = cap;
    return 0;
}

// Entry positions shift with each sort: adding "a" to a sorted "b", "c" moves both up by one, so
// an index from before an add may name another entry.
static void sort_entries(str_map *map)
{
    std::sort(map->entries, map->entries + map->count, [map](const char *a, const char *b) {
        return strcmp(entry_key(map, a), entry_key(map, b)) < 0;
    });
}

int32_t str_map_add(str_map *map, const char *key, const void *value)
{
    if (!LOG2_ASSERT("pal", map != nullptr && key != nullptr))
        return -1;
    // Room is made before the entry is built, so a failed allocation leaves at most some spare
    // capacity. On failure a value meant to be owned is not released and stays with the caller.
    if (find_index(map, key) >= 0 || grow(map) != 0)
        return -1;
    char *p = make_entry(map, key, value);
    if (!LOG2_ASSERT("pal", p))
        return -1;
    map->entries[map->count++] = p;
    if (map->flags & STR_MAP_SORTED)
        sort_entries(map);
    return 0;
}

// A stored null pointer gives the same result as an absent key.
void *str_map_get(const str_map *map, const char *key)
{
    int32_t i = find_index(map, key);
    return i < 0 ? nullptr : entry_value(map, map->entries[i]);
}

// Replaces the value of entry i in place or by rebuilding its block.
static int32_t replace_value(str_map *map, int32_t i, const void *value)
{
    char *e = map->entries[i];
    char *slot = e + value_offset(map, e);
    if (!(map->flags & STR_MAP_VAL_COPY)) {
        void *old = entry_value(map, e);
        // Setting the same pointer again must not release it, since it stays in the entry.
        if ((map->flags & STR_MAP_VAL_OWNED) && old != value)
            os_free(old);
        memcpy(slot, &value, sizeof value);
        return 0;
    }
    const char *text = value ? static_cast<const char *>(value) : "";
    // Room is judged by the current text, not by the block's original size: after "abcdef" becomes
    // "ab", setting "abcd" builds a new block.
    if (strlen(text) <= strlen(slot)) {
        // memmove, because the new text may be part of the old one, such as a pointer obtained
        // from str_map_get.
        memmove(slot, text, strlen(text) + 1);
        return 0;
    }
    // Built before the old block is released, because an inline key, and possibly text too, still
    // lies in that block. Value addresses handed out earlier become invalid once it is freed.
    char *nval = make_entry(map, entry_key(map, e), text);
    if (!LOG2_ASSERT("pal", nval))
        return -1;
    os_free(e);
    map->entries[i] = nval;
    return 0;
}

int32_t str_map_set(str_map *map, const char *key, const void *value)
{
    if (!LOG2_ASSERT("pal", map != nullptr && key != nullptr))
        return -1;
    int32_t i = find_index(map, key);
    return i < 0 ? str_map_add(map, key, value) : replace_value(map, i, value);
}

const char *str_map_key(const str_map *map, int32_t i)
{
    return map && i >= 0 && i < map->count ? entry_key(map, map->entries[i]) : nullptr;
}

void *str_map_value(const str_map *map, int32_t i)
{
    return map && i >= 0 && i < map->count ? entry_value(map, map->entries[i]) : nullptr;
}

void str_map_sort(str_map *map)
{
    if (!LOG2_ASSERT("pal", map != nullptr))
        return;
    // From here on lookups halve the range and each add sorts again.
    map->flags |= STR_MAP_SORTED;
    sort_entries(map);
}
