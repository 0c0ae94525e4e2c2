// Dynamic variables: named values (dvar), actions (fvar) and reports (rvar)
// that modules expose to the operator console without the console knowing
// them in advance. Each kind has its own manager, a list of pointers to the
// registering module's records in registration order (records are not
// copied, so they must outlive the manager; in practice they are static).
// Managers are filled during start-up on one thread and only read afterwards;
// a set function runs on the thread of the console request that asked for it,
// and locking the value it changes is the registering module's business.
// Failures are logged with the tag "pal" and returned; nothing ends the process.
#pragma once

#include <cstdint>

struct dbgsh_ctx;

constexpr uint32_t DVAR_VALUE_SIZE = 8192;  // output buffer of a get function
constexpr uint32_t DVAR_ERR_SIZE = 4096;    // error text buffer of a set function
constexpr int32_t DVAR_KIND_ENUM = 1;       // value is one of the "|"-separated choices
constexpr int32_t DVAR_ENOENT = -12;        // no record of that name

constexpr int32_t VALUE2_INT = 14;      // word is the i32 value itself (0 counts as absent)
constexpr int32_t VALUE2_INT_PTR = 15;  // word points to an i32 held elsewhere

// A value bound to a variable: a type code and one pointer-sized word.
struct value2 {
    int32_t type;
    intptr_t word;
};

// Stores the value text; 0, or negative with a message in err (DVAR_ERR_SIZE bytes).
typedef int32_t (*dvar_set_proc)(const char *value, char *err);
// Writes the current value into out (size is DVAR_VALUE_SIZE); the result is returned as is.
typedef int32_t (*dvar_get_proc)(char *out, uint32_t size);

struct dvar {
    const char *name;     // unique within the manager, compared exactly
    int32_t kind;         // DVAR_KIND_ENUM, anything else = free text
    const char *choices;  // "verb|dbg|info" for an enumeration
    const char *help;
    dvar_set_proc set;    // preferred over value for setting
    dvar_get_proc get;    // preferred over value for reading
    value2 value;         // bound value; present when its word is non-zero
    const char *conf_key; // "section:key" it is read from at start; null: kept nowhere
};

// Runs with the words after the function name.
typedef int32_t (*fvar_proc)(dbgsh_ctx *ctx, int32_t argc, char **argv);

struct fvar {
    const char *name;
    const char *help;
    fvar_proc call;
};

struct rvar_mgr;
// Returns a new tracked text (the caller os_frees it) or null for no output.
typedef char *(*rvar_proc)(rvar_mgr *mgr, const char *name);

struct rvar {
    const char *name;
    const char *help;
    rvar_proc get;
};

struct dvar_mgr;
struct fvar_mgr;

// Managers: new ones are empty (null on allocation failure); free releases
// the list, never the records. A null manager is accepted by free.
dvar_mgr *dvar_mgr_new();
void dvar_mgr_free(dvar_mgr *mgr);
fvar_mgr *fvar_mgr_new();
void fvar_mgr_free(fvar_mgr *mgr);
rvar_mgr *rvar_mgr_new();
void rvar_mgr_free(rvar_mgr *mgr);

// Registration: 0, or -1 after logging "error: var=%s already exists\n" for a
// taken name, "var=%s set error\n" (dvar without set function or bound value)
// or "var=%s init error\n" (fvar/rvar without function).
int32_t dvar_mgr_add(dvar_mgr *mgr, dvar *var);
int32_t fvar_mgr_add(fvar_mgr *mgr, const fvar *var);
int32_t rvar_mgr_add(rvar_mgr *mgr, const rvar *var);

bool dvar_mgr_has(const dvar_mgr *mgr, const char *name);
// The record of that name, or null.
dvar *dvar_mgr_find(dvar_mgr *mgr, const char *name);
bool fvar_mgr_has(const fvar_mgr *mgr, const char *name);
bool rvar_mgr_has(const rvar_mgr *mgr, const char *name);

// Reads the value into out (size bytes, DVAR_VALUE_SIZE expected) through the
// get function or the bound value; the get result, or -1 with "error: not
// support" in out when the variable can be neither.
int32_t dvar_mgr_get(const dvar *var, char *out, uint32_t size);
// Sets the named variable: the set function's result, 0 for a bound value, -1
// when it has neither, DVAR_ENOENT with "The set variable '%s' does not exist"
// in err (DVAR_ERR_SIZE bytes) when no variable has that name.
int32_t dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *value, char *err);
// The function's result, or DVAR_ENOENT when there is none of that name.
int32_t fvar_mgr_call(fvar_mgr *mgr, const char *name, dbgsh_ctx *ctx, int32_t argc, char **argv);
// The report text (the caller os_frees it), or null for an unknown report or no output.
char *rvar_mgr_get(rvar_mgr *mgr, const char *name);

// Listings, one line per record in registration order, as tracked texts the
// caller os_frees ("" for an empty manager, null on allocation failure).
char *dvar_mgr_list_help(const dvar_mgr *mgr);    // "set %s [%s] -- %s\n"
// "%s=%s\n", value quoted if needed; a value that differs from the
// configuration file is followed by "  (file: %s)", the file's value, or
// "  (not saved)" when the file holds none.
char *dvar_mgr_list_values(const dvar_mgr *mgr);
char *fvar_mgr_list(const fvar_mgr *mgr, const char *word);  // "%s %s -- %s\n"
char *rvar_mgr_list(const rvar_mgr *mgr);         // "show %s -- %s\n"
// The settings list of the web console: a JSON array of objects with "desc",
// "name", "value", "type" ("enum"/"string") and, for enumerations, "range"
// (choices with "/" for "|"); every text is JSON-escaped; "[]" when empty.
// With a key, also "key" and "differs" (true when the compare procedure says
// the value differs from the configuration file, whose value is then "file").
char *dvar_mgr_json(const dvar_mgr *mgr);

// Compares a variable's value (value) with its configuration file: true when
// they differ, with the file's value (or "" when it holds none) in file_value
// (size bytes). Set once at start-up by the shell; null: nothing is marked.
typedef bool (*dvar_compare_proc)(const dvar *var, const char *value, char *file_value, uint32_t size);
void dvar_set_compare_proc(dvar_compare_proc proc);

// Bound values of type VALUE2_INT / VALUE2_INT_PTR: "%d" into out, and the
// decimal value of text (not a number gives 0). Other types log
// "unsupport type=%d\n" and give -1.
int32_t value2_get_str(const value2 *value, char *out, uint32_t size);
int32_t value2_set_str(value2 *value, const char *text);
