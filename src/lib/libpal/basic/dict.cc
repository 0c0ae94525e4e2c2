// Hash dictionary: open addressing with a perturbed probe sequence over a
// power-of-two table. Every slot keeps its key's 32-bit hash so that probes
// compare texts only when the hashes already agree.
#include "libpal/basic/dict.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"

namespace {

constexpr uint32_t k_initial_size = 8;
constexpr uint32_t k_seed = 0x0badcafe;
// From this size on the table only doubles past twice the live entries.
constexpr uint32_t k_large_size = 64001;

inline bool is_live(const char *key)
{
    return key != nullptr && key != DICT_DELETED;
}

inline uint32_t key_hash(const char *key, size_t len)
{
    return dict_murmur2(key, static_cast<uint32_t>(len), k_seed);
}

// The slot for key: the one holding it, else the first deletion mark met on
// its probe path, else the empty slot that ended the path. The table always
// has an empty slot (fill stays below two thirds), so the loop ends.
dict_entry *find_slot(const dict *d, const char *key, uint32_t hash)
{
    uint32_t mask = d->size - 1;
    uint32_t i = hash & mask;
    dict_entry *free_slot = nullptr;
    for (uint32_t perturb = hash;; perturb >>= 5) {
        dict_entry *e = &d->slots[i];
        if (e->key == nullptr) {
            return free_slot ? free_slot : e;
        }
        if (e->key == key) {
            return e;
        }
        if (e->key == DICT_DELETED) {
            if (!free_slot) {
                free_slot = e;
            }
        } else if (e->hash == hash && strcmp(e->key, key) == 0) {
            return e;
        }
        i = (5 * i + 1 + perturb) & mask;
    }
}

// The empty slot where a rehash places a key known to be absent.
dict_entry *empty_slot(dict_entry *slots, uint32_t size, uint32_t hash)
{
    uint32_t mask = size - 1;
    uint32_t i = hash & mask;
    for (uint32_t perturb = hash; slots[i].key != nullptr; perturb >>= 5) {
        i = (5 * i + 1 + perturb) & mask;
    }
    return &slots[i];
}

// Copy of a value per flags into *out; false when the copy failed.
bool copy_value(const dict *d, uintptr_t value, uintptr_t *out)
{
    *out = value;
    if (!(d->flags & DICT_F_COPY_VALUE) || value == 0) {
        return true;
    }
    *out = reinterpret_cast<uintptr_t>(os_strdup(reinterpret_cast<const char *>(value)));
    return *out != 0;
}

void release_value(const dict *d, uintptr_t value)
{
    if (d->flags & (DICT_F_COPY_VALUE | DICT_F_OWN_VALUE)) {
        os_free(reinterpret_cast<void *>(value));
    }
}

void release_key(const dict *d, const char *key)
{
    if (d->flags & DICT_F_COPY_KEY) {
        os_free(const_cast<char *>(key));
    }
}

uint32_t new_size(const dict *d)
{
    uint64_t limit = static_cast<uint64_t>(d->used) * (d->size >= k_large_size ? 2 : 4);
    uint64_t size = d->size;
    while (size <= limit) {
        size <<= 1;
    }
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// A new entry in slot e (empty or a deletion mark); a copied key is made by
// the caller. Undone by take_back when the rehash that follows fails.
void fill_slot(dict *d, dict_entry *e, const char *key, uintptr_t value, uint32_t hash)
{
    // A reused deletion mark was already counted in fill.
    if (e->key == nullptr) {
        d->fill++;
    }
    e->key = key;
    e->value = value;
    e->hash = hash;
    d->used++;
}

void take_back(dict *d, dict_entry *e, bool was_empty)
{
    e->key = was_empty ? nullptr : DICT_DELETED;
    e->value = 0;
    d->used--;
    if (was_empty) {
        d->fill--;
    }
}

int32_t replace_value(dict *d, dict_entry *e, const char *key, uintptr_t value)
{
    // The very value the slot holds stays as it is: releasing it first would
    // leave the slot with a freed block.
    if (value != e->value) {
        uintptr_t stored;
        if (!copy_value(d, value, &stored)) {
            return -1;
        }
        release_value(d, e->value);
        e->value = stored;
    }
    // A copied key keeps its equal copy; a referenced key follows the caller.
    if (!(d->flags & DICT_F_COPY_KEY)) {
        e->key = key;
    }
    return 0;
}

int32_t add_entry(dict *d, dict_entry *e, const char *key, size_t len, uintptr_t value, uint32_t hash)
{
    const char *stored_key = key;
    if (d->flags & DICT_F_COPY_KEY) {
        stored_key = static_cast<const char *>(os_memdup(key, static_cast<uint32_t>(len + 1)));
        if (!stored_key) {
            return -1;
        }
    }
    uintptr_t stored_value;
    if (!copy_value(d, value, &stored_value)) {
        release_key(d, stored_key);
        return -1;
    }
    bool was_empty = e->key == nullptr;
    fill_slot(d, e, stored_key, stored_value, hash);
    // Rehash whenever the limit is reached, even when the size stays: only
    // that clears the deletion marks that churn leaves behind.
    if (3ull * d->fill >= 2ull * d->size && dict_resize(d) < 0) {
        take_back(d, e, was_empty);
        release_key(d, stored_key);
        if (stored_value != value) {
            release_value(d, stored_value);
        }
        return -1;
    }
    return 0;
}

}  // namespace

uint32_t dict_murmur2(const void *data, uint32_t len, uint32_t seed)
{
    constexpr uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t h = seed ^ len;
    for (; len >= 4; p += 4, len -= 4) {
        uint32_t k;
        memcpy(&k, p, 4);  // native order, as the algorithm is defined
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
    }
    switch (len) {
    case 3:
        h ^= static_cast<uint32_t>(p[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<uint32_t>(p[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

dict *dict_new(uint32_t flags)
{
    dict *d = static_cast<dict *>(os_zmalloc(sizeof(dict)));
    if (!d) {
        return nullptr;
    }
    d->slots = static_cast<dict_entry *>(os_calloc(k_initial_size, sizeof(dict_entry)));
    if (!d->slots) {
        os_free(d);
        return nullptr;
    }
    d->flags = flags;
    d->size = k_initial_size;
    return d;
}

void dict_free(dict *d)
{
    if (!d) {
        return;
    }
    for (uint32_t i = 0; i < d->size; i++) {
        dict_entry *e = &d->slots[i];
        if (is_live(e->key)) {
            release_key(d, e->key);
            release_value(d, e->value);
        }
    }
    os_free(d->slots);
    os_free(d);
}

int32_t dict_resize(dict *d)
{
    if (!LOG2_ASSERT("pal", d != NULL)) {
        return -1;
    }
    uint32_t size = new_size(d);
    dict_entry *slots = size ? static_cast<dict_entry *>(os_calloc(size, sizeof(dict_entry))) : nullptr;
    if (!slots) {
        fprintf(stderr, "%s: malloc failed %s\n", "dict_resize", strerror(size ? errno : ENOMEM));
        return -1;
    }
    // The stored hash is the key's hash; recomputing it would give the same.
    for (uint32_t i = 0; i < d->size; i++) {
        const dict_entry &e = d->slots[i];
        if (is_live(e.key)) {
            *empty_slot(slots, size, e.hash) = e;
        }
    }
    os_free(d->slots);
    d->slots = slots;
    d->size = size;
    d->fill = d->used;
    return 0;
}

int32_t dict_set(dict *d, const char *key, uintptr_t value)
{
    if (!LOG2_ASSERT("pal", d != NULL) || !LOG2_ASSERT("pal", key != NULL)) {
        return -1;
    }
    size_t len = strlen(key);
    uint32_t hash = key_hash(key, len);
    dict_entry *e = find_slot(d, key, hash);
    if (is_live(e->key)) {
        return replace_value(d, e, key, value);
    }
    return add_entry(d, e, key, len, value, hash);
}

uintptr_t dict_get(const dict *d, const char *key, uintptr_t def)
{
    if (!LOG2_ASSERT("pal", d != NULL) || !LOG2_ASSERT("pal", key != NULL)) {
        return def;
    }
    const dict_entry *e = find_slot(d, key, key_hash(key, strlen(key)));
    return is_live(e->key) ? e->value : def;
}

int32_t dict_del(dict *d, const char *key)
{
    if (!LOG2_ASSERT("pal", d != NULL) || !LOG2_ASSERT("pal", key != NULL)) {
        return -1;
    }
    dict_entry *e = find_slot(d, key, key_hash(key, strlen(key)));
    if (!is_live(e->key)) {
        return -1;
    }
    release_key(d, e->key);
    release_value(d, e->value);
    e->key = DICT_DELETED;
    e->value = 0;
    d->used--;
    return 0;
}

uint32_t dict_count(const dict *d)
{
    return d ? d->used : 0;
}

int32_t dict_next(const dict *d, int32_t index, const char **key_out, uintptr_t *value_out)
{
    if (!d || index < 0) {
        return -1;
    }
    for (uint32_t i = static_cast<uint32_t>(index); i < d->size; i++) {
        const dict_entry &e = d->slots[i];
        if (is_live(e.key)) {
            if (key_out) {
                *key_out = e.key;
            }
            if (value_out) {
                *value_out = e.value;
            }
            return static_cast<int32_t>(i + 1);
        }
    }
    return -1;
}

int32_t dict_dump(const dict *d, str_buf *out)
{
    if (!LOG2_ASSERT("pal", d != NULL) || !LOG2_ASSERT("pal", out != NULL)) {
        return -1;
    }
    int32_t lines = 0;
    for (uint32_t i = 0; i < d->size; i++) {
        const dict_entry &e = d->slots[i];
        if (!is_live(e.key)) {
            continue;
        }
        const char *value = e.value ? reinterpret_cast<const char *>(e.value) : "UNDEF";
        if (str_buf_printf(out, "[rank=%d] %20s: %s\n", static_cast<int32_t>(i), e.key, value) < 0) {
            return -1;
        }
        lines++;
    }
    return lines;
}

dict_key *dict_keys(const dict *d)
{
    if (!d) {
        return nullptr;
    }
    dict_key *head = nullptr;
    dict_key **tail = &head;
    for (uint32_t i = 0; i < d->size; i++) {
        const char *key = d->slots[i].key;
        if (!is_live(key)) {
            continue;
        }
        size_t len = strlen(key);
        dict_key *node = static_cast<dict_key *>(os_malloc(static_cast<uint32_t>(sizeof(dict_key) + len + 1)));
        if (!node) {
            dict_keys_free(head);
            return nullptr;
        }
        node->next = nullptr;
        node->key = reinterpret_cast<char *>(node + 1);
        memcpy(node->key, key, len + 1);
        *tail = node;
        tail = &node->next;
    }
    return head;
}

void dict_keys_free(dict_key *list)
{
    while (list) {
        dict_key *next = list->next;
        os_free(list);
        list = next;
    }
}
