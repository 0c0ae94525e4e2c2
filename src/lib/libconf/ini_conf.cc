#include "libconf/ini_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"

namespace {

constexpr int32_t k_initial_room = 128;
constexpr size_t k_name_max = 1024;
// A logical line (joined continuations included) fills a 1024-byte buffer
// with its line break and terminator: at most 1022 bytes of text.
constexpr size_t k_line_buf = 1024;
constexpr size_t k_line_max = k_line_buf - 2;
constexpr char k_bom[] = "\xEF\xBB\xBF";

// One entry: a section (value null) or a key (value never null).
struct ini_entry {
    char *name;     // "section" or "section\tkey"; null for a free slot
    char *value;
    char *comment;  // comment and blank lines before the entry, or null
    uint32_t hash;
};

struct ini_dict {
    ini_entry *slots;
    int32_t room;
    int32_t used;
    char *trailer;  // comment and blank lines after the last entry, or null
};

struct ini_conf {
    char *path;
    ini_dict dict;
};

int default_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int default_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}

ini_error_proc g_error = default_error;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view strip(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One-at-a-time hash over the name's bytes taken as signed characters.
uint32_t name_hash(const char *name)
{
    uint32_t h = 0;
    for (const char *p = name; *p; p++) {
        h += (uint32_t)(int32_t)(signed char)*p;
        h *= 1025;
        h ^= h >> 6;
    }
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h;
}

char *dup_view(std::string_view s)
{
    char *p = static_cast<char *>(os_malloc((uint32_t)s.size() + 1));
    if (p) {
        memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
    }
    return p;
}

std::string entry_name(std::string_view section, std::string_view key)
{
    std::string n(section);
    n += '\t';
    n += key;
    return n;
}

bool is_section(const ini_entry &e) { return e.name && !e.value; }

// The key part of a key entry of section, or null when e is not one.
const char *key_of(const ini_entry &e, std::string_view section)
{
    if (!e.name || !e.value || strncmp(e.name, section.data(), section.size()) != 0)
        return nullptr;
    return e.name[section.size()] == '\t' ? e.name + section.size() + 1 : nullptr;
}

// ---- dictionary

bool dict_init(ini_dict *d)
{
    memset(d, 0, sizeof *d);
    d->slots = static_cast<ini_entry *>(os_calloc(k_initial_room, sizeof(ini_entry)));
    d->room = d->slots ? k_initial_room : 0;
    return d->slots != nullptr;
}

void entry_free(ini_entry *e)
{
    os_free(e->name);
    os_free(e->value);
    os_free(e->comment);
    memset(e, 0, sizeof *e);
}

void dict_clear(ini_dict *d)
{
    for (int32_t i = 0; i < d->room; i++)
        entry_free(&d->slots[i]);
    os_free(d->slots);
    os_free(d->trailer);
    memset(d, 0, sizeof *d);
}

int32_t dict_find(const ini_dict *d, const char *name)
{
    uint32_t h = name_hash(name);
    for (int32_t i = 0; i < d->room; i++) {
        const ini_entry &e = d->slots[i];
        if (e.name && e.hash == h && strcmp(e.name, name) == 0)
            return i;
    }
    return -1;
}

// A free slot: searched from the used count to the end, then from the start,
// so that entries keep their insertion order while nothing was removed.
int32_t dict_free_slot(ini_dict *d)
{
    if (d->used == d->room) {
        if (d->room > INT32_MAX / 2)
            return -1;
        auto *grown = static_cast<ini_entry *>(os_calloc((uint32_t)d->room * 2, sizeof(ini_entry)));
        if (!grown)
            return -1;
        memcpy(grown, d->slots, sizeof(ini_entry) * (size_t)d->room);
        os_free(d->slots);
        d->slots = grown;
        d->room *= 2;
    }
    for (int32_t i = d->used; i < d->room; i++)
        if (!d->slots[i].name)
            return i;
    for (int32_t i = 0; i < d->used; i++)
        if (!d->slots[i].name)
            return i;
    return -1;
}

// Sets name to value (null for a section). An existing entry keeps its
// attached text and only takes the new value (a section keeps none).
// 0, or -1 on allocation failure with the dictionary unchanged.
int32_t dict_set(ini_dict *d, const char *name, const char *value, std::string_view comment)
{
    int32_t i = dict_find(d, name);
    if (i >= 0) {
        ini_entry &e = d->slots[i];
        if (!e.value || !value)
            return 0;  // a section line never turns an entry into a section or back
        char *v = os_strdup(value);
        if (!v)
            return -1;
        os_free(e.value);
        e.value = v;
        return 0;
    }
    i = dict_free_slot(d);
    if (i < 0)
        return -1;
    ini_entry e{os_strdup(name), value ? os_strdup(value) : nullptr,
                comment.empty() ? nullptr : dup_view(comment), name_hash(name)};
    if (!e.name || (value && !e.value) || (!comment.empty() && !e.comment)) {
        entry_free(&e);
        return -1;
    }
    d->slots[i] = e;
    d->used++;
    return 0;
}

void dict_remove(ini_dict *d, int32_t i)
{
    entry_free(&d->slots[i]);
    d->used--;
}

// ---- reading

enum class line_kind { blank, comment, section, key, error };

struct parsed_line {
    line_kind kind;
    std::string_view name;   // section or key
    std::string_view value;  // key value
};

// The value part after "=": quoted with " or ' up to the next equal quote
// (taken unchanged), else up to the first ";" or "#" and stripped, where two
// equal quotes alone mean empty.
std::string_view parse_value(std::string_view rest)
{
    rest = strip(rest);
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        size_t close = rest.find(rest[0], 1);
        if (close != std::string_view::npos)
            return rest.substr(1, close - 1);
    }
    std::string_view v = strip(rest.substr(0, rest.find_first_of(";#")));
    if (v == "\"\"" || v == "''")
        return {};
    return v;
}

parsed_line classify(std::string_view line)
{
    std::string_view s = strip(line);
    if (s.empty())
        return {line_kind::blank, {}, {}};
    if (s[0] == '#' || s[0] == ';')
        return {line_kind::comment, {}, {}};
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        // A TAB would make the section's name ambiguous with its keys' names.
        std::string_view name = strip(s.substr(1, s.size() - 2));
        if (name.find('\t') != std::string_view::npos)
            return {line_kind::error, {}, {}};
        return {line_kind::section, name, {}};
    }
    size_t eq = s.find('=');
    if (eq == std::string_view::npos || strip(s.substr(0, eq)).empty())
        return {line_kind::error, {}, {}};
    return {line_kind::key, strip(s.substr(0, eq)), parse_value(s.substr(eq + 1))};
}

struct reader {
    FILE *in;
    const char *name;
    int32_t lineno = 0;
    int32_t errors = 0;
    std::string pending;
};

// Appends one physical line (without its line break) to line. 1 when a line
// was read, 0 at the end of the input, -1 when the logical line outgrows its
// limit before its line break.
int32_t read_physical(reader &r, std::string &line)
{
    int c = getc(r.in);
    if (c == EOF)
        return 0;
    r.lineno++;
    for (; c != EOF && c != '\n'; c = getc(r.in)) {
        if (line.size() >= k_line_max)
            return -1;
        line += (char)c;
    }
    return 1;
}

// Removes trailing white space; text after a zero byte is not part of a line.
void rstrip(std::string &line)
{
    line.resize(strlen(line.c_str()));
    while (!line.empty() && is_blank(line.back()))
        line.pop_back();
}

// True when a line ending in "\" joins the next one: only key lines continue,
// so that a comment (or anything else) ending in "\" never swallows the
// setting below it.
bool continues(const std::string &line)
{
    if (line.empty() || line.back() != '\\')
        return false;
    return classify(std::string_view(line).substr(0, line.size() - 1)).kind == line_kind::key;
}

// Reads one logical line: trailing white space removed, the final "\" of a
// key line replaced by the next physical line. 1, 0 at the end, -1 on a line
// that is too long (logged).
int32_t read_logical(reader &r, std::string &line)
{
    line.clear();
    int32_t got = read_physical(r, line);
    while (got > 0) {
        rstrip(line);
        if (!continues(line))
            return 1;
        line.pop_back();
        LOGD("conf", "null_line_3\n");
        // At the end of the input nothing is joined, and the shortened line
        // is checked again, so that no logical line ends with a "\".
        got = read_physical(r, line);
        if (got == 0)
            got = 1;
    }
    if (got < 0)
        LOGE("conf", "iniparser: input line too long in %s (%d)\n", r.name, r.lineno);
    return got;
}

bool store_line(reader &r, ini_dict *d, const std::string &line, std::string &section)
{
    parsed_line p = classify(line);
    switch (p.kind) {
    case line_kind::blank: r.pending += '\n'; return true;
    case line_kind::comment:
        r.pending += line;
        r.pending += '\n';
        return true;
    case line_kind::error:
        LOGE("conf", "iniparser: syntax error in %s (%d):\n-> %s\n", r.name, r.lineno, line.c_str());
        r.errors++;
        return true;
    case line_kind::section: {
        section.assign(p.name);
        if (dict_set(d, section.c_str(), nullptr, r.pending) != 0)
            return false;
        break;
    }
    case line_kind::key: {
        std::string value(p.value);
        if (dict_set(d, entry_name(section, p.name).c_str(), value.c_str(), r.pending) != 0)
            return false;
        break;
    }
    }
    r.pending.clear();
    return true;
}

bool read_all(reader &r, ini_dict *d)
{
    std::string line, section;
    for (;;) {
        int32_t got = read_logical(r, line);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!store_line(r, d, line, section)) {
            LOGE("conf", "iniparser: memory allocation failure\n");
            return false;
        }
    }
    if (r.errors || ferror(r.in))
        return false;
    d->trailer = r.pending.empty() ? nullptr : dup_view(r.pending);
    return r.pending.empty() || d->trailer;
}

void skip_bom(FILE *in)
{
    char head[3];
    size_t n = fread(head, 1, 3, in);
    if (n == 3 && memcmp(head, k_bom, 3) == 0)
        return;
    rewind(in);
}

// ---- writing

// How a key line carries value: 0 plain; '"' or '\'' quoted; ';' plain with
// a comment mark after it (a key starting with "[" and a value ending with
// "]" would otherwise read as a section, and a trailing backslash holding
// both quote characters would join the next line); -1 when nothing can.
int quote_for(std::string_view key, std::string_view value)
{
    bool reads_plain = parse_value(value) == value;
    bool continues = !value.empty() && value.back() == '\\';
    if (reads_plain && !continues)
        return key.front() == '[' && !value.empty() && value.back() == ']' ? ';' : 0;
    if (value.find('"') == std::string_view::npos)
        return '"';
    if (value.find('\'') == std::string_view::npos)
        return '\'';
    return reads_plain ? ';' : -1;
}

// Bytes that quote_for's choice adds to the line.
size_t quote_cost(int q)
{
    return q == ';' ? 1 : q > 0 ? 2 : 0;
}

void write_key(FILE *out, const char *key, const char *value)
{
    int q = quote_for(key, value);
    if (q == ';')
        fprintf(out, "%s=%s;\n", key, value);
    else if (q > 0)
        fprintf(out, "%s=%c%s%c\n", key, q, value, q);
    else
        fprintf(out, "%s=%s\n", key, value);
}

void write_keys(FILE *out, const ini_dict *d, std::string_view section)
{
    for (int32_t i = 0; i < d->room; i++) {
        const ini_entry &e = d->slots[i];
        const char *key = key_of(e, section);
        if (!key)
            continue;
        if (e.comment)
            fputs(e.comment, out);
        write_key(out, key, e.value);
    }
}

// Keys before the first section come first, then every section with its
// keys in stored order, then the trailing text.
void write_form(FILE *out, const ini_dict *d)
{
    write_keys(out, d, "");
    int32_t nsec = 0;
    for (int32_t i = 0; i < d->room; i++) {
        const ini_entry &e = d->slots[i];
        if (!is_section(e))
            continue;
        if (e.comment)
            fputs(e.comment, out);
        else if (nsec > 0)
            fputc('\n', out);
        fprintf(out, "[%s]\n", e.name);
        if (e.name[0])
            write_keys(out, d, e.name);
        nsec++;
    }
    if (d->trailer)
        fputs(d->trailer, out);
    else if (nsec > 0)
        fputc('\n', out);
}

// ---- validation of names and values given to set

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }
bool stripped(std::string_view s) { return strip(s).size() == s.size(); }

bool valid_section(std::string_view s)
{
    return s.size() <= k_name_max && s.size() + 2 <= k_line_max && stripped(s) && !has_line_break(s) &&
           s.find('\t') == std::string_view::npos;
}

bool valid_key(std::string_view k)
{
    return !k.empty() && k.size() <= k_name_max && stripped(k) && !has_line_break(k) &&
           k.find('=') == std::string_view::npos && k[0] != '[' && k[0] != '#' && k[0] != ';';
}

bool valid_value(std::string_view key, std::string_view v)
{
    int q = quote_for(key, v);
    return !has_line_break(v) && q >= 0 && key.size() + 1 + v.size() + quote_cost(q) <= k_line_max;
}

ini_conf *conf_of(void *data) { return static_cast<ini_conf *>(data); }

// ---- slots

int32_t ini_probe(const char *path)
{
    size_t n = path ? strlen(path) : 0;
    if (n < 4)
        return -1;
    return strcasecmp(path + n - 4, ".ini") == 0 || strcasecmp(path + n - 4, ".vxi") == 0 ? 0 : -1;
}

void ini_close(void *data)
{
    ini_conf *c = conf_of(data);
    if (!c)
        return;
    dict_clear(&c->dict);
    os_free(c->path);
    os_free(c);
}

void *ini_open(const char *path, bool create)
{
    if (!LOG2_ASSERT("conf", path != nullptr))
        return nullptr;
    // A file that is missing and not to be created is no reader error: the
    // caller reports the failed load in its own terms.
    FILE *f = os_fopen(path, "r");
    if (!f && !create)
        return nullptr;
    if (!f)
        f = os_fopen(path, "w+");
    if (!f) {
        g_error("iniparser: cannot open %s\n", path);
        return nullptr;
    }
    void *data = ini_conf_read(f, path);
    fclose(f);
    return data;
}

const char *ini_get(void *data, const char *section, const char *key, const char *def)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && section && key))
        return def;
    int32_t i = dict_find(&c->dict, entry_name(section, key).c_str());
    return i >= 0 && c->dict.slots[i].value ? c->dict.slots[i].value : def;
}

int32_t ini_set(void *data, const char *section, const char *key, const char *value)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && section && key && value))
        return -1;
    if (!valid_section(section) || !valid_key(key) || !valid_value(key, value)) {
        char head[64];
        LOGW("conf", "key=[%s] name or value cannot be stored\n", str_get_head(key, head, sizeof head));
        return -1;
    }
    bool added = false;
    if (section[0] && dict_find(&c->dict, section) < 0) {
        if (dict_set(&c->dict, section, nullptr, {}) != 0)
            return -1;
        added = true;
    }
    if (dict_set(&c->dict, entry_name(section, key).c_str(), value, {}) == 0)
        return 0;
    if (added)
        dict_remove(&c->dict, dict_find(&c->dict, section));
    return -1;
}

str_vector *ini_sections(void *data)
{
    ini_conf *c = conf_of(data);
    str_vector *v = str_vector_new(STR_VEC_COPY);
    if (!c || !v)
        return v;
    for (int32_t i = 0; i < c->dict.room; i++)
        if (is_section(c->dict.slots[i]) && str_vector_push(v, c->dict.slots[i].name) != 0) {
            str_vector_free(v);
            return nullptr;
        }
    return v;
}

str_vector *ini_keys(void *data, const char *section)
{
    ini_conf *c = conf_of(data);
    str_vector *v = str_vector_new(STR_VEC_COPY);
    if (!c || !v || !section)
        return v;
    for (int32_t i = 0; i < c->dict.room; i++) {
        const char *key = key_of(c->dict.slots[i], section);
        if (key && str_vector_push(v, key) != 0) {
            str_vector_free(v);
            return nullptr;
        }
    }
    return v;
}

int32_t ini_del_section(void *data, const char *section)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && section))
        return -1;
    int32_t removed = 0;
    for (int32_t i = 0; i < c->dict.room; i++) {
        const ini_entry &e = c->dict.slots[i];
        if ((is_section(e) && strcmp(e.name, section) == 0) || key_of(e, section)) {
            dict_remove(&c->dict, i);
            removed++;
        }
    }
    return removed ? 0 : -1;
}

int32_t ini_del_key(void *data, const char *section, const char *key)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && section && key))
        return -1;
    int32_t i = dict_find(&c->dict, entry_name(section, key).c_str());
    if (i < 0 || !c->dict.slots[i].value)
        return -1;
    dict_remove(&c->dict, i);
    return 0;
}

// Gives entry i the name new_name; 0 or -1 (no memory, entry unchanged).
int32_t entry_rename(ini_entry &e, const char *new_name)
{
    char *n = os_strdup(new_name);
    if (!n)
        return -1;
    os_free(e.name);
    e.name = n;
    e.hash = name_hash(n);
    return 0;
}

// Every entry named old, or old followed by a TAB, takes new in place of
// that prefix; entries keep their positions.
int32_t dictionary_secrename(ini_dict *d, const char *old_name, const char *new_name)
{
    if (dict_find(d, new_name) >= 0) {
        LOGE("conf", "nsec=%s exist error\n", new_name);
        return -1;
    }
    size_t old_len = strlen(old_name);
    int32_t renamed = 0;
    for (int32_t i = 0; i < d->room; i++) {
        ini_entry &e = d->slots[i];
        if (!(is_section(e) && strcmp(e.name, old_name) == 0) && !key_of(e, old_name))
            continue;
        char name[PATH_BUF_SIZE];
        if (str_sprintf_s(name, sizeof name, "%s%s", new_name, e.name + old_len) >= (int32_t)sizeof name ||
            entry_rename(e, name) != 0)
            return -1;
        renamed++;
    }
    return renamed ? 0 : -2;
}

int32_t ini_rename_section(void *data, const char *old_name, const char *new_name)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && old_name && new_name))
        return -1;
    // The keys before the first section have no section entry to rename.
    if (!old_name[0] || !new_name[0] || !valid_section(new_name))
        return -1;
    return dictionary_secrename(&c->dict, old_name, new_name);
}

int32_t ini_rename_key(void *data, const char *section, const char *old_key, const char *new_key)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && section && old_key && new_key))
        return -1;
    int32_t i = dict_find(&c->dict, entry_name(section, old_key).c_str());
    if (i < 0 || !c->dict.slots[i].value)
        return -2;
    std::string name = entry_name(section, new_key);
    if (!valid_key(new_key) || !valid_value(new_key, c->dict.slots[i].value) || dict_find(&c->dict, name.c_str()) >= 0)
        return -1;
    return entry_rename(c->dict.slots[i], name.c_str());
}

int32_t ini_dump(void *data)
{
    return ini_conf_write(data, stdout);
}

// ---- saving: a temporary file of this save's own beside the target,
// flushed to disk, given the target's mode and renamed over it, so that a
// failure at any step leaves the old file as it was and two savers never
// write into one file.

// The file to replace: a symbolic link is followed so that the link stays.
bool save_target(const char *path, char *out, uint32_t size)
{
    if (path_normalize_copy(path, out, size) != 0)
        return false;
    struct stat st;
    if (lstat(out, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_BUF_SIZE];
        if (!os_realpath(out, resolved, sizeof resolved)[0])
            return false;
        return str_safecopy(out, size, resolved) == 0;
    }
    return true;
}

void sync_parent_dir(const char *path)
{
    char dir[PATH_BUF_SIZE];
    str_safecopy_trunc(dir, sizeof dir, path);
    int fd = open(dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes the whole form into fd and closes it; false on any failure.
bool write_temp(int fd, const ini_dict *d)
{
    FILE *out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return false;
    }
    fputs(k_bom, out);
    write_form(out, d);
    bool ok = fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
    return fclose(out) == 0 && ok;
}

// Creates a temporary file beside target whose name no other saver uses at
// the same time (process id and a per-process counter, created exclusively;
// a name left by a crashed saver is skipped). Its name goes to tmp; the
// descriptor, or -1 with errno set.
int create_temp(const char *target, char *tmp, uint32_t size)
{
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        if (str_sprintf_s(tmp, size, "%s.%d.%u.tmp", target, (int)getpid(), counter.fetch_add(1)) >=
            (int32_t)size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int32_t ini_save(void *data)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c != nullptr))
        return -1;
    char target[PATH_BUF_SIZE], tmp[PATH_BUF_SIZE];
    if (!save_target(c->path, target, sizeof target)) {
        LOGE("conf", "save [%s] error: path too long\n", c->path);
        return -1;
    }
    int fd = create_temp(target, tmp, sizeof tmp);
    if (fd < 0) {
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "conf", "fopen [%s] err: ", tmp);
        return -1;
    }
    struct stat st;
    bool ok = (stat(target, &st) != 0 || fchmod(fd, st.st_mode & 07777) == 0) && write_temp(fd, &c->dict) &&
              rename(tmp, target) == 0;
    if (!ok) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "conf", "save [%s] error: ", target);
        unlink(tmp);
        return -1;
    }
    sync_parent_dir(target);
    return 0;
}

}  // namespace

const conf_ops ini_conf_ops = {
    .probe = ini_probe,
    .open = ini_open,
    .close = ini_close,
    .get = ini_get,
    .set = ini_set,
    .sections = ini_sections,
    .keys = ini_keys,
    .del_section = ini_del_section,
    .del_key = ini_del_key,
    .rename_section = ini_rename_section,
    .rename_key = ini_rename_key,
    .dump = ini_dump,
    .save = ini_save,
};

void ini_conf_set_error_proc(ini_error_proc proc)
{
    g_error = proc ? proc : default_error;
}

void *ini_conf_read(FILE *in, const char *name)
{
    if (!LOG2_ASSERT("conf", in && name))
        return nullptr;
    ini_conf *c = static_cast<ini_conf *>(os_zmalloc(sizeof(ini_conf)));
    if (!c)
        return nullptr;
    c->path = os_strdup(name);
    if (!c->path || !dict_init(&c->dict)) {
        ini_close(c);
        return nullptr;
    }
    skip_bom(in);
    reader r{in, name, 0, 0, {}};
    if (!read_all(r, &c->dict)) {
        ini_close(c);
        return nullptr;
    }
    return c;
}

int32_t ini_conf_write(void *data, FILE *out)
{
    ini_conf *c = conf_of(data);
    if (!LOG2_ASSERT("conf", c && out))
        return -1;
    write_form(out, &c->dict);
    return fflush(out) == 0 && !ferror(out) ? 0 : -1;
}
