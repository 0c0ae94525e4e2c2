// Rule sets: a short list of field tests written in a line-oriented text,
// compiled once and then evaluated against records to decide whether a
// record is dropped (the record log asks one per reader before it queues a
// record). A rule is "name operator value", "!" in front inverts its
// outcome, "~" in front disables it, and "@rule_mode or|and" and
// "@include file" are commands.
//
// Threads: any thread may evaluate, dump or visit a set while another adds
// new rules. Each successful qexpr_add_rules builds a new list of compiled
// rules and swaps it in under the set's mutex; readers take a counted hold of
// the active list under the same mutex and work on it without the lock, so a
// lookup or visitor may log (a log call made from inside an evaluation does
// not log again from nested evaluations on the same thread).
// Failures are logged with the tag "pal" where stated; parse errors are
// returned in the error text only.
#pragma once

#include <cstdint>

struct str_map;
struct qexpr;

constexpr uint32_t QEXPR_ERR_SIZE = 4096;  // size of every error text buffer

constexpr int32_t QEXPR_MODE_OR = 0;   // the first rule whose comparison holds decides
constexpr int32_t QEXPR_MODE_AND = 1;  // the first rule that drops the record decides

constexpr int32_t QEXPR_KIND_RULE = 0;  // dropped when it does not match
constexpr int32_t QEXPR_KIND_NOT = 1;   // written with "!": dropped when it matches
constexpr int32_t QEXPR_KIND_CMD = 2;   // written with "@"

// One rule as written (operator codes in libpal/qexpr/expr_operate.h;
// commands have op -1).
struct qexpr_rule {
    uint8_t enabled;    // 0 for a rule written with a leading "~"
    const char *name;   // field name, or the command name
    int32_t op;
    const char *value;  // escapes resolved, $references expanded
    int32_t kind;       // QEXPR_KIND_*
};

// A field value handed to an evaluation: a number, a text or nothing.
constexpr uint8_t QEXPR_VAL_NONE = 0;
constexpr uint8_t QEXPR_VAL_NUM = 1;
constexpr uint8_t QEXPR_VAL_TEXT = 2;

struct qexpr_value {
    uint8_t type;      // QEXPR_VAL_*
    uint8_t width;     // bytes of a number (1, 2, 4, 8; 0 counts as 8), for findhex
    uint64_t num;
    const char *text;  // zero-terminated, valid until the evaluation returns
};

// Finds the field name in the caller's record; QEXPR_VAL_NONE when it has no
// such field. Called without the set's lock held.
typedef qexpr_value (*qexpr_lookup_proc)(void *ctx, const char *name);
// Sees one rule; a negative result stops the walk.
typedef int32_t (*qexpr_visit_proc)(void *ctx, const qexpr_rule *rule);

// What a set may know about its records: variables for $name and ${name} in
// rule values, the known fields (a rule naming another field is refused, and
// an evaluation without a lookup reads values from here) and two options.
// Every member may be null or 0. The set borrows it: it must outlive the set
// or be replaced first. A comparison ("==" to ">=") of a field in num_fields
// needs a number or a name that num_name knows, else the rule is refused.
typedef int32_t (*qexpr_num_name_proc)(const char *field, const char *text, uint64_t *num);  // 0: *num set
struct qexpr_schema {
    const str_map *vars;        // name -> text
    const str_map *num_fields;  // field name -> const uint64_t * (its current value)
    const str_map *str_fields;  // field name -> text (its current value)
    uint32_t debug;             // log every test at dbg level
    uint32_t case_blind;        // texts compare without regard to letter case
    qexpr_num_name_proc num_name;  // names for values of numeric fields, may be null
};

// New empty set (keeps everything, mode "or"), or null when out of memory.
qexpr *qexpr_new();
// Frees the set and its rules; null is ignored. Nobody may use it any more.
void qexpr_free(qexpr *set);
// Borrows schema (null: none; then texts compare case-blind, debug is off).
void qexpr_set_schema(qexpr *set, const qexpr_schema *schema);
// A spare word for the set's owner; the set itself never reads it.
uint32_t qexpr_get_opt(const qexpr *set);
void qexpr_set_opt(qexpr *set, uint32_t opt);

// Parses text and, when the whole text and its commands are sound, makes it
// the active rule list (and mode, "or" unless it says otherwise), replacing
// the previous one. 0; or -1 with the first error in err (QEXPR_ERR_SIZE
// bytes, may be null; "" on success) and the previous rules still active.
int32_t qexpr_add_rules(qexpr *set, const char *text, char *err);
// qexpr_add_rules with the contents of the file at path. Here and in
// "@include" only a regular file of at most 1 MiB is read ("not a regular
// file", "larger than 1 MiB"). The "match" patterns of one text may compile
// to 320 instructions together ("pattern too complex").
int32_t qexpr_load_rules(qexpr *set, const char *path, char *err);
// Makes the active rules and mode of other those of set as well. 0 or -1.
int32_t qexpr_copy(qexpr *set, qexpr *other);
int32_t qexpr_get_mode(qexpr *set);  // QEXPR_MODE_*, -1 for a null set

// The active rules as rule text that parses back: a mode line, the main
// rules, for qexpr_dump_rules_str also the included ones, and an end line.
// A tracked text (os_free it); null for a null set (logged as an assertion).
char *qexpr_dump_main_rules(qexpr *set);
char *qexpr_dump_rules_str(qexpr *set);
// CRC-64 over qexpr_dump_rules_str: changes whenever the rules or mode do.
uint64_t qexpr_rules_hash(qexpr *set);
// Calls visitor for each active main rule in text order; the count visited,
// or -1 for a null set or visitor.
int32_t qexpr_foreach(qexpr *set, qexpr_visit_proc visitor, void *ctx);

// 1 when the record behind lookup/ctx is to be dropped, else 0. Rules walk in
// text order (main, then included); disabled rules and commands are skipped,
// and so is a rule whose field the lookup does not find (logged once per
// rule as "var_proc get_arg1 [name] failed"). Without a lookup, values come
// from the schema's field maps. An empty set keeps everything.
int32_t qexpr_filter_drop(qexpr *set, qexpr_lookup_proc lookup, void *ctx);
