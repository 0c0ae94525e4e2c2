// Compiled rules and the rule lists of a set (inside the qexpr modules only).
// A list is built by one parse and never changed once a set holds it; it is
// shared by counted holds (sets that copy it, evaluations and dumps under
// way) and freed by the last release.
#pragma once

#include <atomic>
#include <cstdint>

#include "libpal/basic/vec.h"
#include "libpal/qexpr/expr_operate.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/regex/regmatch.h"

struct str_buf;

// Instructions that the "match" patterns of one rule text may compile to
// together: a record's test costs up to its length times this, so a rule
// text may cost no more than its worst single pattern.
constexpr int32_t QEXPR_MAX_PROGRAM = REGMATCH_MAX_PROGRAM;

struct qexpr_rule_rec {
    qexpr_rule pub;             // the fields as written
    expr_operand operand;       // the value prepared for the operator
    regmatch *re;               // "match": compiled plain and case-blind
    regmatch *re_blind;
    uint8_t *hex;               // findhex bytes (tracked)
    std::atomic<bool> reported; // a failed lookup was logged
};

struct qexpr_list {
    std::atomic<int32_t> refs;
    int32_t mode;    // QEXPR_MODE_*
    int32_t program; // instructions of the "match" patterns, main and included
    vecptr *main;    // qexpr_rule_rec *, text order
    vecptr *incl;    // rules of included files
};

// New rule with copies of name and value (op is -1 for a command); null when
// out of memory.
qexpr_rule_rec *qexpr_rule_new(int32_t kind, bool enabled, const char *name, int32_t op, const char *value);
// Prepares the value for the operator: reads the number, decodes findhex
// digits, compiles "match" patterns (plain and case-blind). 0, or -1 with
// the reason in why.
int32_t qexpr_rule_prepare(qexpr_rule_rec *rule, char *why, uint32_t size);
void qexpr_rule_free(qexpr_rule_rec *rule);
// Instructions of the rule's compiled pattern; 0 for other operators.
int32_t qexpr_rule_program(const qexpr_rule_rec *rule);

// New empty list ("or", one hold) or null.
qexpr_list *qexpr_list_new();
qexpr_list *qexpr_list_hold(qexpr_list *list);
void qexpr_list_release(qexpr_list *list);  // null ignored
// Appends the dump lines of the rules in v. 0 or -1.
int32_t qexpr_list_dump_rules(const vecptr *v, str_buf *out);
