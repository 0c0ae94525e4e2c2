/*
 * Routes configuration reads and writes through a table of backend functions chosen when a handle
 * is opened. Opening walks the registry in order, and the handle then carries the chosen table
 * together with the state its open returned. Simple operations check the handle and forward to
 * that table; the combined-key, integer, map and list forms are built on top of these, so a new
 * backend gets them without extra code. Lists have no storage of their own: they are rewritten as
 * numbered keys through the same set and delete calls.
 */
#include "libconf/conf.h"

#include <errno.h>
#include <stdlib.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "libconf/ini_conf.h"
#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_match.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_vector.h"

namespace {

// The built-in INI backend takes one of these places, which leaves three for
// conf_register_backend.
constexpr int k_max_backends = 4;
constexpr size_t k_section_max = 8191;  // longer section parts of combined keys are cut
// Compared by content in decimal_of, so a setting whose stored text is exactly this also reads as
// missing.
const char k_not_found[] = "NOT_FOUND";
const char k_list_missing[] = "ERROR VAL!!!";

const conf_ops *g_backends[k_max_backends];
int g_backend_count;

// Runs before every open and every registration; the count test makes repeats harmless and keeps
// INI at index 0, so it is probed first.
void register_builtin()
{
    if (g_backend_count == 0)
        g_backends[g_backend_count++] = &ini_conf_ops;
}

conf_handle *open_with_backend(const char *path, bool create)
{
    if (!LOG2_ASSERT("conf", path != nullptr))
        return nullptr;
    register_builtin();
    for (int i = 0; i < g_backend_count; i++) {
        const conf_ops *ops = g_backends[i];
        if (ops->probe(path) != 0)
            continue;
        // The first backend that accepts the path decides: when its open fails, later backends are
        // not tried.
        void *data = ops->open(path, create);
        if (!data)
            return nullptr;
        conf_handle *h = static_cast<conf_handle *>(os_zmalloc(sizeof(conf_handle)));
        if (!h) {
            // No handle exists yet to own data, so it has to be closed here or it would leak.
            ops->close(data);
            return nullptr;
        }
        h->data = data;
        h->ops = ops;
        return h;
    }
    return nullptr;
}

bool handle_ok(const conf_handle *h)
{
    return LOG2_ASSERT("conf", h != nullptr);
}

// A combined key split into its section and key.
struct split_key {
    std::string section;
    const char *key = nullptr;  // null when the text has neither TAB nor ":"
    // TAB wins over ":" wherever it stands: "a:b" TAB "c" gives section "a:b" and key "c", while
    // "a:b:c" gives "a" and "b:c". The key points into combined, which must outlive this object;
    // only the section is copied.
    explicit split_key(const char *combined)
    {
        if (!combined)
            return;
        const char *cut = strchr(combined, '\t');
        if (!cut)
            cut = strchr(combined, ':');
        if (!cut)
            return;
        size_t n = (size_t)(cut - combined);
        section.assign(combined, n < k_section_max ? n : k_section_max);
        key = cut + 1;
    }
};

// Text that does not start with a number gives 0, not def, and anything after the digits is
// ignored: "12abc" gives 12. Values beyond 32 bits are clamped, so "3000000000" gives 2147483647.
int32_t decimal_of(const char *text, int32_t def)
{
    if (strcmp(text, k_not_found) == 0)
        return def;
    long long v = strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Decides which keys belong to a list: "0" and "007" do; "-1", "1a" and the empty key do not.
bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return false;
    return true;
}

// Removes every all-digit key of the section; the number removed.
int32_t list_clear(conf_handle *h, const char *section)
{
    // A list separate from the store, so deleting entries does not shift what the loop walks over.
    str_vector *keys = conf_keys(h, section);
    if (!keys)
        return -1;
    int32_t removed = 0;
    for (int32_t i = 0; i < keys->count; i++)
        if (all_digits(keys->items[i]) && conf_del_key(h, section, keys->items[i]) == 0)
            removed++;
    str_vector_free(keys);
    return removed;
}

// Replaces the section's list by items, numbered from "0".
int32_t list_store(conf_handle *h, const char *section, const str_vector *items)
{
    // The old keys go first, otherwise a shorter list would leave its former tail behind. Items
    // must therefore be copies, not pointers into the store. A set that fails later leaves the
    // items before it stored and the old list gone.
    if (list_clear(h, section) < 0)
        return -1;
    for (int32_t i = 0; i < items->count; i++) {
        char key[16];
        str_sprintf_s(key, sizeof key, "%d", (int)i);
        if (conf_set_str(h, section, key, items->items[i]) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int32_t conf_register_backend(const conf_ops *ops)
{
    if (!LOG2_ASSERT("conf", ops != nullptr))
        return -1;
    register_builtin();
    if (g_backend_count >= k_max_backends)
        return -1;
    g_backends[g_backend_count++] = ops;
    return 0;
}

conf_handle *conf_load(const char *path)
{
    return open_with_backend(path, false);
}

conf_handle *conf_create(const char *path)
{
    return open_with_backend(path, true);
}

void conf_free(conf_handle *h)
{
    if (!h)
        return;
    // Closing does not save: with the INI backend, changes since the last conf_save are lost here.
    h->ops->close(h->data);
    os_free(h);
}

// When nothing is stored, the INI backend returns the def pointer itself, and conf_has_key relies
// on that identity.
const char *conf_get_str(conf_handle *h, const char *section, const char *key, const char *def)
{
    return handle_ok(h) ? h->ops->get(h->data, section, key, def) : def;
}

int32_t conf_set_str(conf_handle *h, const char *section, const char *key, const char *value)
{
    return handle_ok(h) ? h->ops->set(h->data, section, key, value) : -1;
}

const char *conf_key_get_str(conf_handle *h, const char *combined, const char *def)
{
    split_key k(combined);
    return k.key ? conf_get_str(h, k.section.c_str(), k.key, def) : def;
}

int32_t conf_key_set_str(conf_handle *h, const char *combined, const char *value)
{
    split_key k(combined);
    return k.key ? conf_set_str(h, k.section.c_str(), k.key, value) : -1;
}

int32_t conf_get_int(conf_handle *h, const char *section, const char *key, int32_t def)
{
    return decimal_of(conf_get_str(h, section, key, k_not_found), def);
}

int32_t conf_key_get_int(conf_handle *h, const char *combined, int32_t def)
{
    return decimal_of(conf_key_get_str(h, combined, k_not_found), def);
}

int32_t conf_set_int(conf_handle *h, const char *section, const char *key, int32_t value)
{
    // The longest text, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    str_sprintf_s(text, sizeof text, "%d", (int)value);
    return conf_set_str(h, section, key, text);
}

int32_t conf_key_set_int(conf_handle *h, const char *combined, int32_t value)
{
    char text[16];
    str_sprintf_s(text, sizeof text, "%d", (int)value);
    return conf_key_set_str(h, combined, text);
}

int32_t conf_has_section(conf_handle *h, const char *section)
{
    str_vector *names = conf_sections(h);
    int32_t found = names && section && str_vector_find(names, section) >= 0 ? 1 : 0;
    str_vector_free(names);
    return found;
}

int32_t conf_has_key(conf_handle *h, const char *section, const char *key)
{
    // The address is what counts, not the content: a setting stored as empty text comes back
    // through another pointer and is still reported as present.
    static const char absent[] = "";
    return conf_get_str(h, section, key, absent) != absent ? 1 : 0;
}

char *conf_read_key(const char *path, const char *combined, const char *def, char *out, uint32_t out_size)
{
    if (!LOG2_ASSERT("conf", out != nullptr && out_size > 0))
        return out;
    conf_handle *h = conf_load(path);
    const char *v = h ? conf_key_get_str(h, combined, def) : def;
    // The copy has to come before conf_free, because v may point into the handle's store. A null
    // def becomes empty text.
    str_safecopy_trunc(out, out_size, v ? v : "");
    conf_free(h);
    return out;
}

str_vector *conf_sections(conf_handle *h)
{
    return handle_ok(h) ? h->ops->sections(h->data) : nullptr;
}

str_vector *conf_keys(conf_handle *h, const char *section)
{
    return handle_ok(h) ? h->ops->keys(h->data, section) : nullptr;
}

str_vector *conf_sections_match(conf_handle *h, const char *pattern)
{
    str_vector *all = conf_sections(h);
    // A null pattern means no filter: the full list goes to the caller as it is.
    if (!all || !pattern)
        return all;
    str_vector *kept = str_vector_new(STR_VEC_COPY);
    for (int32_t i = 0; kept && i < all->count; i++) {
        if (str_match(all->items[i], pattern) && str_vector_push(kept, all->items[i]) != 0) {
            str_vector_free(kept);
            // Clearing the pointer also ends the loop, so the caller gets a complete list or null,
            // never a partial one.
            kept = nullptr;
        }
    }
    str_vector_free(all);
    return kept;
}

str_map *conf_get_map(conf_handle *h, const char *section)
{
    str_vector *keys = conf_keys(h, section);
    str_map *map = keys ? str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY) : nullptr;
    for (int32_t i = 0; map && i < keys->count; i++) {
        if (str_map_add(map, keys->items[i], conf_get_str(h, section, keys->items[i], "")) != 0) {
            str_map_free(map);
            map = nullptr;
        }
    }
    str_vector_free(keys);
    return map;
}

// Order follows the stored position, not the number: "10" stored ahead of "2" yields its value
// first.
str_vector *conf_list_get(conf_handle *h, const char *section)
{
    str_vector *keys = conf_keys(h, section);
    str_vector *items = keys ? str_vector_new(STR_VEC_COPY) : nullptr;
    for (int32_t i = 0; items && i < keys->count; i++) {
        if (!all_digits(keys->items[i]))
            continue;
        if (str_vector_push(items, conf_get_str(h, section, keys->items[i], k_list_missing)) != 0) {
            str_vector_free(items);
            items = nullptr;
        }
    }
    str_vector_free(keys);
    return items;
}

int32_t conf_list_add(conf_handle *h, const char *section, const char *value)
{
    if (!LOG2_ASSERT("conf", value != nullptr))
        return -1;
    str_vector *items = conf_list_get(h, section);
    if (!items)
        return -1;
    int32_t r = 0;
    // A value already held counts as success and leaves the store untouched. Otherwise the whole
    // list is renumbered: keys "3" and "7" plus one new value become "0", "1" and "2".
    if (str_vector_find(items, value) < 0)
        r = str_vector_push(items, value) == 0 ? list_store(h, section, items) : -1;
    str_vector_free(items);
    return r;
}

int32_t conf_list_del(conf_handle *h, const char *section, const char *value)
{
    if (!LOG2_ASSERT("conf", value != nullptr))
        return -1;
    str_vector *items = conf_list_get(h, section);
    if (!items)
        return -1;
    // Removing "b" from 0=a, 1=b, 2=c leaves 0=a, 1=c. A value that is not in the list gives -1
    // before anything is rewritten.
    int32_t r = str_vector_remove(items, value) == 0 ? list_store(h, section, items) : -1;
    str_vector_free(items);
    return r;
}

int32_t conf_list_clear(conf_handle *h, const char *section)
{
    // Hides the number removed, so clearing an already empty list is also 0.
    return list_clear(h, section) < 0 ? -1 : 0;
}

int32_t conf_del_section(conf_handle *h, const char *section)
{
    return handle_ok(h) ? h->ops->del_section(h->data, section) : -1;
}

int32_t conf_del_key(conf_handle *h, const char *section, const char *key)
{
    return handle_ok(h) ? h->ops->del_key(h->data, section, key) : -1;
}

// A null handle gives -1, the same code a backend uses for a refused new name; -2 can only come
// from the backend.
int32_t conf_rename_section(conf_handle *h, const char *old_name, const char *new_name)
{
    return handle_ok(h) ? h->ops->rename_section(h->data, old_name, new_name) : -1;
}

int32_t conf_rename_key(conf_handle *h, const char *section, const char *old_key, const char *new_key)
{
    return handle_ok(h) ? h->ops->rename_key(h->data, section, old_key, new_key) : -1;
}

int32_t conf_dump(conf_handle *h)
{
    return handle_ok(h) ? h->ops->dump(h->data) : -1;
}

int32_t conf_save(conf_handle *h)
{
    return handle_ok(h) ? h->ops->save(h->data) : -1;
}
