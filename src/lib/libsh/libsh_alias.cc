// Alias table. New entries are appended at the end of their chain, so the
// listing shows each bucket in definition order.
#include "libsh/libsh_alias.h"

#include <string.h>

#include <mutex>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

namespace {

// An entry owns its name and value as separate heap copies, which are released together with it.
// Entries are reached, changed and freed only while g_alias_lock is held.
struct alias_entry {
    alias_entry *next;
    char *name;
    char *value;
    uint32_t flags;  // 0 for every entry the shell creates
};

std::mutex g_alias_lock;
alias_entry **g_buckets;  // ALIAS_BUCKETS chains, null before alias_init

constexpr uint32_t k_name_max = 255;

struct default_alias {
    const char *name;
    const char *value;
};
constexpr default_alias k_defaults[] = {
    {"a", "alias"},      {"c", "call"},      {"e", "exit"},      {"s", "show"},       {"q", "quit"},
    {"sc", "show config"}, {"sd", "show dvar"}, {"si", "show info"}, {"sl", "show llog"}, {"sm", "show memory"},
};

void entry_free(alias_entry *e)
{
    os_free(e->name);
    os_free(e->value);
    os_free(e);
}

// The link that points at the entry of name, or at the chain's end. Lock held.
alias_entry **find_link(const char *name)
{
    // Walking the address of the link rather than the entry lets the caller append, replace or
    // unlink through one pointer, with no special case for the head of a bucket.
    alias_entry **link = &g_buckets[alias_hash(name)];
    while (*link && strcmp((*link)->name, name) != 0)
        link = &(*link)->next;
    return link;
}

void clear_locked()
{
    // The null test makes clearing harmless before alias_init and after alias_exit, since
    // alias_clear does not check the table itself.
    for (uint32_t i = 0; g_buckets && i < ALIAS_BUCKETS; i++) {
        while (alias_entry *e = g_buckets[i]) {
            g_buckets[i] = e->next;
            entry_free(e);
        }
    }
}

// Replaces the value of an existing entry or appends a new one at link. Lock held.
int32_t set_locked(alias_entry **link, const char *name, const char *value)
{
    // The copy is made before anything is changed, so when memory runs out an existing alias keeps
    // its old value.
    char *copy = os_strdup(value);
    if (!copy)
        return -1;
    if (*link) {
        os_free((*link)->value);
        (*link)->value = copy;
        return 0;
    }
    auto *e = static_cast<alias_entry *>(os_zmalloc(sizeof(alias_entry)));
    char *name_copy = os_strdup(name);
    // Either allocation may have succeeded alone, so everything is released; the entry joins the
    // chain only once it is complete.
    if (!e || !name_copy) {
        os_free(e);
        os_free(name_copy);
        os_free(copy);
        return -1;
    }
    e->name = name_copy;
    e->value = copy;
    *link = e;
    return 0;
}

}  // namespace

uint32_t alias_hash(const char *name)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    // The first byte counts 17 times in all, so "sc" and "cs" differ: 16 * 115 + 214 = 2054 gives
    // bucket 26, 16 * 99 + 214 = 1798 gives bucket 4. An empty name reads just its terminator and
    // lands in bucket 0.
    uint32_t sum = 16u * p[0];
    for (; *p; p++)
        sum += *p;
    return sum % ALIAS_BUCKETS;
}

int32_t alias_init()
{
    {
        // This inner scope must end before the defaults are defined: alias_set takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> guard(g_alias_lock);
        // A repeated call keeps the existing table and its entries, but the loop below sets the
        // default names back to their default values.
        if (!g_buckets)
            g_buckets = static_cast<alias_entry **>(os_calloc(ALIAS_BUCKETS, sizeof(alias_entry *)));
        if (!g_buckets) {
            LOGC("mish2", "malloc failed");
            return -1;
        }
    }
    for (const auto &d : k_defaults)
        if (alias_set(d.name, d.value) < 0)
            LOGC("mish2", "malloc failed");
    return 0;
}

void alias_exit()
{
    std::lock_guard<std::mutex> guard(g_alias_lock);
    // The entries go first, because the bucket array is the only way to reach them.
    clear_locked();
    os_free(g_buckets);
    g_buckets = nullptr;
}

int32_t alias_set(const char *name, const char *value)
{
    if (!LOG2_ASSERT("mish2", name != nullptr && value != nullptr))
        return -1;
    std::lock_guard<std::mutex> guard(g_alias_lock);
    if (!g_buckets)
        return -1;
    return set_locked(find_link(name), name, value);
}

char *alias_get(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_alias_lock);
    if (!g_buckets)
        return nullptr;
    alias_entry *e = *find_link(name);
    return e ? os_strdup(e->value) : nullptr;
}

int32_t alias_remove(const char *name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> guard(g_alias_lock);
    if (!g_buckets)
        return -1;
    // Writing through the link unhooks the entry whether it is first, in the middle or last; it is
    // freed only after that.
    alias_entry **link = find_link(name);
    alias_entry *e = *link;
    if (!e)
        return -1;
    *link = e->next;
    entry_free(e);
    return 0;
}

void alias_clear()
{
    std::lock_guard<std::mutex> guard(g_alias_lock);
    clear_locked();
}

char *alias_list()
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_alias_lock);
    for (uint32_t i = 0; g_buckets && i < ALIAS_BUCKETS; i++)
        for (alias_entry *e = g_buckets[i]; e; e = e->next)
            if (str_buf_printf(b, "%s=%s\n", e->name, e->value) < 0) {
                str_buf_free(b);
                return nullptr;
            }
    return str_buf_take_str(b);
}

int32_t alias_expand(const char *piece, char *out, uint32_t size)
{
    // Only a space ends the name, so a tab stays part of it. "sd log" looks up "sd" and becomes
    // "show dvar" plus " log".
    const char *blank = strchr(piece, ' ');
    size_t len = blank ? (size_t)(blank - piece) : strlen(piece);
    if (len > k_name_max)
        return 0;
    char name[k_name_max + 1];
    memcpy(name, piece, len);
    name[len] = 0;
    std::lock_guard<std::mutex> guard(g_alias_lock);
    if (!g_buckets)
        return 0;
    alias_entry *e = *find_link(name);
    if (!e)
        return 0;
    // The value is copied with the lock still held, since another session could free it. blank
    // still points into piece, so out must not overlap piece.
    str_safecopy_trunc(out, size, e->value);
    if (blank)
        str_safecat_trunc(out, size, blank);
    return 1;
}
