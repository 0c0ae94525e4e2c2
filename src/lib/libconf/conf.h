// Configuration store facade. A handle is opened by the first registered
// backend whose probe accepts the path (the INI backend, for names ending in
// ".ini" or ".vxi", is registered on first use) and every operation goes
// through that backend's table. A setting is addressed by a section and a key,
// or by one combined key: the text up to the first TAB, or when there is none
// up to the first ":", is the section, the rest is the key. Changes stay in
// memory until conf_save. A handle belongs to one thread at a time; the
// backend registry is filled once, before threads start. Messages use the
// tag "conf".
#pragma once

#include <cstdint>

struct str_vector;
struct str_map;

// A backend's operations, in this order. data is the backend's own state.
struct conf_ops {
    int32_t (*probe)(const char *path);                  // 0 accepts the path
    void *(*open)(const char *path, bool create);        // null on failure
    void (*close)(void *data);
    const char *(*get)(void *data, const char *section, const char *key, const char *def);
    int32_t (*set)(void *data, const char *section, const char *key, const char *value);
    str_vector *(*sections)(void *data);
    str_vector *(*keys)(void *data, const char *section);
    int32_t (*del_section)(void *data, const char *section);
    int32_t (*del_key)(void *data, const char *section, const char *key);
    int32_t (*rename_section)(void *data, const char *old_name, const char *new_name);
    int32_t (*rename_key)(void *data, const char *section, const char *old_key, const char *new_key);
    int32_t (*dump)(void *data);  // writes the stored form to standard output
    int32_t (*save)(void *data);
};

struct conf_handle {
    void *data;           // the backend's state
    const conf_ops *ops;  // the backend's table
};

// Adds a backend behind the built-in ones; 0, or -1 when four are registered.
int32_t conf_register_backend(const conf_ops *ops);

// Opens an existing file; null when no backend accepts the path or the file
// cannot be read or parsed. conf_create creates an empty file when missing.
conf_handle *conf_load(const char *path);
conf_handle *conf_create(const char *path);
void conf_free(conf_handle *h);  // null is ignored

// The stored text (valid until the entry changes or the handle is freed) or def.
const char *conf_get_str(conf_handle *h, const char *section, const char *key, const char *def);
// 0, or -1 (no memory, or a name or value the file form cannot carry).
int32_t conf_set_str(conf_handle *h, const char *section, const char *key, const char *value);
// Combined-key forms; a key without TAB and ":" gives def / -1.
const char *conf_key_get_str(conf_handle *h, const char *combined, const char *def);
int32_t conf_key_set_str(conf_handle *h, const char *combined, const char *value);
// Decimal value of the stored text, or def when the setting is missing.
int32_t conf_get_int(conf_handle *h, const char *section, const char *key, int32_t def);
int32_t conf_key_get_int(conf_handle *h, const char *combined, int32_t def);
int32_t conf_set_int(conf_handle *h, const char *section, const char *key, int32_t value);
int32_t conf_key_set_int(conf_handle *h, const char *combined, int32_t value);
int32_t conf_has_section(conf_handle *h, const char *section);            // 1 or 0
int32_t conf_has_key(conf_handle *h, const char *section, const char *key);  // 1 or 0
// conf_get_str with the combined key into out; def also when the file cannot
// be opened. Returns out.
char *conf_read_key(const char *path, const char *combined, const char *def, char *out, uint32_t out_size);

// New lists (str_vector_free them); null on failure.
str_vector *conf_sections(conf_handle *h);
str_vector *conf_keys(conf_handle *h, const char *section);  // empty for a missing section
// Sections whose names the wildcard pattern accepts.
str_vector *conf_sections_match(conf_handle *h, const char *pattern);
// New map of the section's keys to copies of their values (str_map_free it).
str_map *conf_get_map(conf_handle *h, const char *section);

// Lists kept in a section as keys "0", "1", ... conf_list_get returns the
// values of the all-digit keys in stored order; add appends a value not yet
// held; del removes a value and renumbers; clear removes every all-digit key.
str_vector *conf_list_get(conf_handle *h, const char *section);
int32_t conf_list_add(conf_handle *h, const char *section, const char *value);
int32_t conf_list_del(conf_handle *h, const char *section, const char *value);
int32_t conf_list_clear(conf_handle *h, const char *section);

// 0 when removed, negative when nothing matched.
int32_t conf_del_section(conf_handle *h, const char *section);
int32_t conf_del_key(conf_handle *h, const char *section, const char *key);
// 0; -1 when the new name exists or is not a valid name; -2 when the old one is missing.
int32_t conf_rename_section(conf_handle *h, const char *old_name, const char *new_name);
int32_t conf_rename_key(conf_handle *h, const char *section, const char *old_key, const char *new_key);

int32_t conf_dump(conf_handle *h);
// Writes the store back to its file: 0, or -1 with the old file left intact.
int32_t conf_save(conf_handle *h);
