// String-keyed hash dictionary with open addressing. Keys are texts (kept by
// reference or copied, by flag), values pointer-sized. The table has a power
// of two slots, starts with 8, and keeps its fill (live entries plus deletion
// marks) below two thirds: an insertion that reaches the limit rehashes the
// table, growing it when the live entries need room and otherwise rebuilding
// it at the same size, which purges the deletion marks, so a probe always
// meets an empty slot and ends however long insertions and deletions churn.
// Not locked: the owner serialises access.
#pragma once

#include <cstdint>

struct str_buf;

constexpr uint32_t DICT_F_COPY_KEY = 0x001;    // keys are tracked copies owned by the dictionary
constexpr uint32_t DICT_F_COPY_VALUE = 0x100;  // values are texts, copied in and owned
constexpr uint32_t DICT_F_OWN_VALUE = 0x200;   // values are tracked blocks owned by the dictionary

// One slot: key null = never used, DICT_DELETED = its entry was deleted.
struct dict_entry {
    const char *key;
    uintptr_t value;
    uint32_t hash;
};

#define DICT_DELETED (reinterpret_cast<const char *>(~static_cast<uintptr_t>(0)))

struct dict {
    uint32_t flags;
    uint32_t used;  // live entries
    uint32_t size;  // number of slots, a power of two
    uint32_t fill;  // slots holding a key or a deletion mark
    dict_entry *slots;
};

// Node of the key list returned by dict_keys: one tracked block each.
struct dict_key {
    dict_key *next;
    char *key;  // points into the same block
};

// MurmurHash2 (32-bit) of len bytes with seed; the dictionary hashes a key's
// text without its terminator with the seed 0x0badcafe.
uint32_t dict_murmur2(const void *data, uint32_t len, uint32_t seed);

// New empty dictionary with 8 slots, or null.
dict *dict_new(uint32_t flags);
// Releases the key copies, the owned values, the slots and d (null ignored).
void dict_free(dict *d);

// Adds key or replaces its value (the old value released when owned; a
// referenced key is replaced by the new pointer). Setting the value the key
// already holds changes nothing. 0, or -1 for a null d or
// key, a failed copy or a failed rehash; on -1 the dictionary is unchanged
// and an owned value stays the caller's.
int32_t dict_set(dict *d, const char *key, uintptr_t value);
// Value stored under key, or def.
uintptr_t dict_get(const dict *d, const char *key, uintptr_t def);
// 0 when removed (key copy and owned value released), -1 when absent or when
// d or key is null.
int32_t dict_del(dict *d, const char *key);
uint32_t dict_count(const dict *d);

// Walk in slot order: give index 0 first, then each returned index. Stores
// the next live entry's key and value (either out may be null) and returns
// the index to continue from, or -1 at the end.
int32_t dict_next(const dict *d, int32_t index, const char **key_out, uintptr_t *value_out);

// Rehashes the table: the size doubles until it exceeds 4 x used (2 x used
// from 64001 slots on), deletion marks are dropped and fill becomes used.
// 0, or -1 when the new slots cannot be allocated ("dict_resize: malloc
// failed <error>" on the standard error stream), the old table staying.
int32_t dict_resize(dict *d);

// Appends "[rank=%d] %20s: %s\n" per entry (slot index, key, value as text,
// "UNDEF" for a null value). Number of entries written, or -1.
int32_t dict_dump(const dict *d, str_buf *out);

// Linked list of copies of all keys in slot order (null when empty or when
// an allocation failed); release it with dict_keys_free.
dict_key *dict_keys(const dict *d);
void dict_keys_free(dict_key *list);
