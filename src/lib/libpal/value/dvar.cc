// Dynamic variable managers. The three managers share one list template: an
// array of record pointers grown by doubling, walked from the first record.
#include "libpal/value/dvar.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"

namespace {

// The list borrows its records: it stores their addresses and list_free releases only the array
// and the list. A record must therefore outlive the manager it was added to.
template <typename T>
struct var_list {
    T **items;
    uint32_t count;
    uint32_t capacity;
};

template <typename T>
var_list<T> *list_new()
{
    // Zeroed memory is a valid empty list: no array, count 0 and capacity 0, so the first list_add
    // allocates.
    return static_cast<var_list<T> *>(os_zmalloc(sizeof(var_list<T>)));
}

template <typename T>
void list_free(var_list<T> *l)
{
    if (!l)
        return;
    os_free(l->items);
    os_free(l);
}

template <typename T>
T *list_find(const var_list<T> *l, const char *name)
{
    // A null list or name is simply "not found", which lets the lookups built on this accept a
    // null manager. Names match exactly, letter case included.
    if (!l || !name)
        return nullptr;
    for (uint32_t i = 0; i < l->count; i++)
        if (strcmp(l->items[i]->name, name) == 0)
            return l->items[i];
    return nullptr;
}

// Appends a record whose name is free; present is whether it can do its job.
template <typename T>
int32_t list_add(var_list<T> *l, T *var, bool present, const char *missing_fmt)
{
    // The checks run before anything changes, so a refused record leaves the list as it was. The
    // name is tested here because list_find and both messages use it; missing_fmt must take
    // exactly one string, that name.
    if (!LOG2_ASSERT("pal", l != nullptr && var != nullptr && var->name != nullptr))
        return -1;
    if (list_find(l, var->name)) {
        LOGE("pal", "error: var=%s already exists\n", var->name);
        return -1;
    }
    if (!present) {
        LOGE("pal", missing_fmt, var->name);
        return -1;
    }
    if (l->count == l->capacity) {
        // Capacity goes 16, 32, 64 and so on; the 17th record triggers the second allocation.
        uint32_t cap = l->capacity ? l->capacity * 2 : 16;
        auto **p = static_cast<T **>(os_realloc(l->items, cap * (uint32_t)sizeof(T *)));
        // The old array stays in place when growing fails, so the records already added remain
        // usable.
        if (!p)
            return -1;
        l->items = p;
        l->capacity = cap;
    }
    l->items[l->count++] = var;
    return 0;
}

// Builds one line per record with line(buf, record); null on allocation failure.
template <typename T, typename F>
char *list_text(const var_list<T> *l, F line)
{
    // A null list gives the text of an empty buffer, not null. If one record fails, the partial
    // text is thrown away, so a caller gets the whole listing or nothing.
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    for (uint32_t i = 0; l && i < l->count; i++)
        if (line(b, l->items[i]) < 0) {
            str_buf_free(b);
            return nullptr;
        }
    return str_buf_take_str(b);
}

}  // namespace

// These types must stay without members of their own: list_new allocates only sizeof(var_list<T>)
// and the constructors below cast that block to the manager type, so an added field would lie
// outside it.
struct dvar_mgr : var_list<dvar> {};
struct fvar_mgr : var_list<const fvar> {};
struct rvar_mgr : var_list<const rvar> {};

dvar_mgr *dvar_mgr_new() { return static_cast<dvar_mgr *>(list_new<dvar>()); }
void dvar_mgr_free(dvar_mgr *mgr) { list_free<dvar>(mgr); }
fvar_mgr *fvar_mgr_new() { return static_cast<fvar_mgr *>(list_new<const fvar>()); }
void fvar_mgr_free(fvar_mgr *mgr) { list_free<const fvar>(mgr); }
rvar_mgr *rvar_mgr_new() { return static_cast<rvar_mgr *>(list_new<const rvar>()); }
void rvar_mgr_free(rvar_mgr *mgr) { list_free<const rvar>(mgr); }

int32_t dvar_mgr_add(dvar_mgr *mgr, dvar *var)
{
    // The test guards against a null var because it runs before the assertion in list_add, which
    // then reports it. A variable qualifies by a setter or by a nonzero bound word; a getter alone
    // is not enough.
    bool present = var && (var->set || var->value.word != 0);
    return list_add<dvar>(mgr, var, present, "var=%s set error\n");
}

int32_t fvar_mgr_add(fvar_mgr *mgr, const fvar *var)
{
    // Without a function to call the record is refused here, so fvar_mgr_call can call it
    // unchecked.
    return list_add<const fvar>(mgr, var, var && var->call, "var=%s init error\n");
}

int32_t rvar_mgr_add(rvar_mgr *mgr, const rvar *var)
{
    // The same guarantee for rvar_mgr_get, which follows get without a test.
    return list_add<const rvar>(mgr, var, var && var->get, "var=%s init error\n");
}

bool dvar_mgr_has(const dvar_mgr *mgr, const char *name) { return list_find<dvar>(mgr, name) != nullptr; }
bool fvar_mgr_has(const fvar_mgr *mgr, const char *name) { return list_find<const fvar>(mgr, name) != nullptr; }
bool rvar_mgr_has(const rvar_mgr *mgr, const char *name) { return list_find<const rvar>(mgr, name) != nullptr; }

// ---- bound values ----

// A known type; a pointer-type value must point somewhere, as it is followed.
static bool value2_known(const value2 *value)
{
    if (value->type == VALUE2_INT)
        return true;
    // The word is an address for this type, and both callers dereference it right after this
    // check.
    if (value->type == VALUE2_INT_PTR)
        return LOG2_ASSERT("pal", value->word != 0);
    LOGE("pal", "unsupport type=%d\n", value->type);
    return false;
}

int32_t value2_get_str(const value2 *value, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", value != nullptr && out != nullptr && size > 0) || !value2_known(value))
        return -1;
    // For VALUE2_INT the word is the number itself; otherwise it is the address of an int32_t that
    // lives elsewhere, so the current content is read on every call.
    int32_t v = value->type == VALUE2_INT ? (int32_t)value->word : *reinterpret_cast<const int32_t *>(value->word);
    str_sprintf_s(out, size, "%d", v);
    return 0;
}

int32_t value2_set_str(value2 *value, const char *text)
{
    if (!LOG2_ASSERT("pal", value != nullptr && text != nullptr) || !value2_known(value))
        return -1;
    // Takes the decimal prefix: "12x" stores 12, and a text without digits stores 0 and still
    // returns 0.
    int32_t v = (int32_t)strtol(text, nullptr, 10);
    if (value->type == VALUE2_INT)
        value->word = v;
    else
        *reinterpret_cast<int32_t *>(value->word) = v;
    return 0;
}

// Atomic, so that the procedure can be installed while another thread produces a listing. While it
// is null, differs reports no difference for any variable.
static std::atomic<dvar_compare_proc> g_compare{nullptr};

// ---- reading and setting ----

dvar *dvar_mgr_find(dvar_mgr *mgr, const char *name) { return list_find<dvar>(mgr, name); }

void dvar_set_compare_proc(dvar_compare_proc proc) { g_compare.store(proc); }

// The file's value in file (DVAR_VALUE_SIZE bytes) when the variable has a
// key and its value differs from the file.
static bool differs(const dvar *v, const char *value, char *file)
{
    // One load serves both the test and the call, so a change in between cannot put a null under
    // the call.
    dvar_compare_proc proc = g_compare.load();
    // Emptied first, so a difference reported without a file value leaves an empty text, which
    // dvar_mgr_list_values prints as "(not saved)".
    file[0] = 0;
    return v->conf_key && proc && proc(v, value, file, DVAR_VALUE_SIZE);
}

int32_t dvar_mgr_get(const dvar *var, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", var != nullptr && out != nullptr && size > 0))
        return -1;
    // A getter that fails without writing still leaves a terminated, empty text. The getter takes
    // precedence over a bound value when a variable has both.
    out[0] = 0;
    if (var->get)
        return var->get(out, size);
    if (var->value.word != 0)
        return value2_get_str(&var->value, out, size);
    // The text goes out in place of a value, and the listings show it, since read_value ignores
    // the result.
    str_safecopy_trunc(out, size, "error: not support");
    LOGE("pal", "error: var.name %s get=NULL error\n", var->name);
    return -1;
}

int32_t dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *value, char *err)
{
    if (!LOG2_ASSERT("pal", name != nullptr && value != nullptr && err != nullptr))
        return -1;
    // err must hold DVAR_ERR_SIZE bytes. It is emptied first, so a failure that writes no message
    // leaves it empty rather than stale.
    err[0] = 0;
    dvar *var = list_find<dvar>(mgr, name);
    if (!var) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "The set variable '%s' does not exist", name);
        // A code of its own lets the caller tell an unknown name from a null argument or a failed
        // bound write, which give -1.
        return DVAR_ENOENT;
    }
    // A setter replaces the bound write entirely: its result is returned unchanged, and updating
    // any bound value is left to it.
    if (var->set)
        return var->set(value, err);
    if (var->value.word != 0)
        return value2_set_str(&var->value, value) < 0 ? -1 : 0;
    return -1;
}

int32_t fvar_mgr_call(fvar_mgr *mgr, const char *name, dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    const fvar *f = list_find<const fvar>(mgr, name);
    // The function's own result is passed on unchanged.
    return f ? f->call(ctx, argc, argv) : DVAR_ENOENT;
}

char *rvar_mgr_get(rvar_mgr *mgr, const char *name)
{
    const rvar *r = list_find<const rvar>(mgr, name);
    // The getter is handed the manager and the name, so one function can serve several records and
    // look up others.
    return r ? r->get(mgr, name) : nullptr;
}

// ---- listings ----

static const char *text_or_empty(const char *s) { return s ? s : ""; }

// Reads a value into a heap buffer (8 KiB is too much for some thread stacks).
static char *read_value(const dvar *var)
{
    auto *value = static_cast<char *>(os_zmalloc(DVAR_VALUE_SIZE));
    // The result is ignored on purpose of the listings: a variable that cannot be read shows
    // whatever text was left in the buffer, and only a lack of memory returns null and ends the
    // listing.
    if (value)
        dvar_mgr_get(var, value, DVAR_VALUE_SIZE);
    return value;
}

char *dvar_mgr_list_help(const dvar_mgr *mgr)
{
    return list_text<dvar>(mgr, [](str_buf *b, const dvar *v) {
        return str_buf_printf(b, "set %s [%s] -- %s\n", v->name, text_or_empty(v->choices), text_or_empty(v->help));
    });
}

// The value in single quotes when it holds a blank, a tab or a semicolon.
static int32_t cat_quoted(str_buf *b, const char *value)
{
    // Room for two quotes and the terminator: a value of 3 characters such as "a b" needs 6 bytes.
    uint32_t size = (uint32_t)strlen(value) + 3;
    auto *quoted = static_cast<char *>(os_malloc(size));
    if (!quoted)
        return -1;
    int32_t rc = str_buf_cat(b, str_quote_if_needed(value, quoted, size));
    // Released only after the append, because the text just appended may lie in this buffer.
    os_free(quoted);
    return rc;
}

char *dvar_mgr_list_values(const dvar_mgr *mgr)
{
    return list_text<dvar>(mgr, [](str_buf *b, const dvar *v) {
        char *value = read_value(v);
        if (!value)
            return -1;
        auto *file = static_cast<char *>(os_malloc(DVAR_VALUE_SIZE));
        // The chain stops at the first failure, and its order is the order on the line. A null
        // file is tested first, so that differs below never gets one.
        int32_t rc = !file || str_buf_printf(b, "%s=", v->name) < 0 || cat_quoted(b, value) < 0 ? -1 : 0;
        // A differing variable reads, for instance, "port=80  (file: 8080)"; an empty file text
        // gives "port=80  (not saved)" instead.
        if (rc == 0 && differs(v, value, file))
            rc = !file[0] ? str_buf_cat(b, "  (not saved)")
                 : str_buf_cat(b, "  (file: ") < 0 || cat_quoted(b, file) < 0 || str_buf_putc(b, ')') < 0 ? -1
                                                                                                         : 0;
        if (rc == 0)
            rc = str_buf_putc(b, '\n');
        // Success and failure both pass here, so neither buffer outlives the record.
        os_free(file);
        os_free(value);
        return rc;
    });
}

char *fvar_mgr_list(const fvar_mgr *mgr, const char *word)
{
    // Only the pointer is captured, which suffices because list_text runs the lambda before it
    // returns.
    return list_text<const fvar>(mgr, [word](str_buf *b, const fvar *f) {
        return str_buf_printf(b, "%s %s -- %s\n", text_or_empty(word), f->name, text_or_empty(f->help));
    });
}

char *rvar_mgr_list(const rvar_mgr *mgr)
{
    return list_text<const rvar>(mgr, [](str_buf *b, const rvar *r) {
        return str_buf_printf(b, "show %s -- %s\n", r->name, text_or_empty(r->help));
    });
}

// ---- JSON ----

// Appends text as the body of a JSON string; with bar_to, every "|" of the
// text is replaced by it first.
static int32_t cat_json(str_buf *b, const char *text, char bar_to = 0)
{
    // Works on a copy, as the bar replacement writes into the text and the original belongs to the
    // record.
    char *src = os_strdup(text);
    if (!src)
        return -1;
    // With bar_to 0 the loop does not run. With '/' the choices "on|off" become "on/off".
    for (char *p = src; bar_to && (p = strchr(p, '|')); p++)
        *p = bar_to;
    // The escaped length is measured first, since escaping can lengthen the text; the extra byte
    // is the terminator.
    uint32_t size = str_escape_json_len(src) + 1;
    auto *esc = static_cast<char *>(os_malloc(size));
    int32_t rc = esc && str_escape_json(src, esc, size) == 0 ? str_buf_cat(b, esc) : -1;
    os_free(esc);
    os_free(src);
    return rc;
}

static int32_t cat_json_field(str_buf *b, const char *key, const char *text, char bar_to = 0)
{
    // The leading comma means that a field must already stand in the object. The key is written
    // unescaped, so it has to be a plain literal.
    if (str_buf_printf(b, ",\"%s\":\"", key) < 0 || cat_json(b, text_or_empty(text), bar_to) < 0)
        return -1;
    return str_buf_putc(b, '"');
}

// "key", "differs" and, when it differs, "file" of a variable with a key.
static int32_t cat_json_saved(str_buf *b, const dvar *v, const char *value)
{
    // A variable without a key adds nothing and counts as success, so its object has neither "key"
    // nor "differs".
    if (!v->conf_key)
        return 0;
    auto *file = static_cast<char *>(os_malloc(DVAR_VALUE_SIZE));
    if (!file)
        return -1;
    // Compared before anything is appended, because "differs" and the optional "file" both depend
    // on this one answer.
    bool diff = differs(v, value, file);
    int32_t rc = cat_json_field(b, "key", v->conf_key) < 0 ||
                         str_buf_printf(b, ",\"differs\":%s", diff ? "true" : "false") < 0 ||
                         (diff && cat_json_field(b, "file", file) < 0)
                     ? -1
                     : 0;
    os_free(file);
    return rc;
}

static int32_t cat_json_var(str_buf *b, const dvar *v)
{
    char *value = read_value(v);
    if (!value)
        return -1;
    // Only an enum carries "range"; other kinds are all reported as "string". An enum without a
    // key gives {"desc":"level","name":"level","value":"info","type":"enum","range":"info/warn"}
    // and a comma.
    bool is_enum = v->kind == DVAR_KIND_ENUM;
    // "desc" leads without a comma; the other fields carry their own.
    int32_t rc = str_buf_cat(b, "{\"desc\":\"") < 0 || cat_json(b, v->name) < 0 || str_buf_putc(b, '"') < 0 ||
                         cat_json_field(b, "name", v->name) < 0 || cat_json_field(b, "value", value) < 0 ||
                         cat_json_field(b, "type", is_enum ? "enum" : "string") < 0 ||
                         (is_enum && cat_json_field(b, "range", v->choices, '/') < 0) ||
                         cat_json_saved(b, v, value) < 0 || str_buf_cat(b, "},") < 0
                     ? -1
                     : 0;
    os_free(value);
    return rc;
}

char *dvar_mgr_json(const dvar_mgr *mgr)
{
    str_buf *b = str_buf_new();
    if (!b || str_buf_putc(b, '[') < 0) {
        str_buf_free(b);
        return nullptr;
    }
    // A null manager skips the loop and yields the same text as an empty one. Each object brings
    // its own trailing comma.
    for (uint32_t i = 0; mgr && i < mgr->count; i++)
        if (cat_json_var(b, mgr->items[i]) < 0) {
            str_buf_free(b);
            return nullptr;
        }
    // The comma after the last object becomes a blank; an empty list stays "[".
    if (b->used > 1)
        b->data[b->used - 1] = ' ';
    // Two records end up as [{...},{...} ] and none as [], both valid JSON.
    if (str_buf_putc(b, ']') < 0) {
        str_buf_free(b);
        return nullptr;
    }
    return str_buf_take_str(b);
}
