/*
 * Builds rules in their compiled form, keeps them in counted lists and writes them back as rule
 * text. A record is made in two steps: qexpr_rule_new copies the fields, then qexpr_rule_prepare
 * adds what the operator needs; qexpr_rule_free takes a record from either stage. The records
 * belong to the two vectors of a list, which go when the last hold is released. The dump side
 * chooses the quoting of a value from the characters in it.
 */
#include "libpal/qexpr/qexpr_rules.h"

#include <cstring>
#include <new>

#include "libpal/memory/os_mem.h"
#include "libpal/regex/regmatch.h"
#include "libpal/string/str_buf.h"

namespace {

bool is_match_op(int32_t op)
{
    return op == EXPR_OP_MATCH || op == EXPR_OP_MATCH + 1;
}

bool is_findhex_op(int32_t op)
{
    return op == EXPR_OP_FINDHEX || op == EXPR_OP_FINDHEX + 1;
}

bool has_any(const char *s, const char *set)
{
    return strpbrk(s, set) != nullptr;
}

// True when v holds a $name or ${ that a new parse would expand.
bool has_reference(const char *v)
{
    // A dollar sign before anything else does not count, as in "5$" or "$-". At the end of the
    // text p[1] is the terminator, so the search from p + 1 stays inside the string.
    for (const char *p = strchr(v, '$'); p; p = strchr(p + 1, '$')) {
        char c = p[1];
        if (c == '{' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    }
    return false;
}

// A value that would not read back as written: empty, starting with a quote,
// or holding a character that ends it or a reference.
bool needs_quotes(const char *v)
{
    return !v[0] || v[0] == '"' || v[0] == '\'' || has_any(v, " \t\r\n;#") || has_reference(v);
}

int32_t cat_escaped(str_buf *out, const char *v)
{
    if (str_buf_putc(out, '"') < 0)
        return -1;
    // A value such as a'b"c comes out as "a'b\"c"; the single quote needs no escape inside double
    // ones.
    for (const char *p = v; *p; ++p) {
        const char *esc = *p == '"' ? "\\\"" : *p == '\\' ? "\\\\" : *p == '\n' ? "\\n" : *p == '\r' ? "\\r" : nullptr;
        if ((esc ? str_buf_cat(out, esc) : str_buf_putc(out, *p)) < 0)
            return -1;
    }
    return str_buf_cat(out, "\"\n");
}

// The value and the line end. Values holding only blanks beside plain
// characters keep the usual form (double quotes for a rule, single ones for
// a command); anything else that would not read back goes in single quotes
// (taken literally) or, holding a single quote itself, escaped in double ones.
int32_t cat_value(str_buf *out, const char *v, bool command)
{
    if (!needs_quotes(v))
        return str_buf_printf(out, "%s\n", v);
    // The empty value is excluded here and ends up as ''. A value a b is written "a b" for a rule
    // and 'a b' for a command. With a single quote in it, it's ok becomes "it's ok" both ways:
    // directly for a rule, through cat_escaped for a command.
    bool blanks_only = v[0] && !has_any(v, "\r\n;#\"\\") && !has_reference(v);
    if (blanks_only && !command)
        return str_buf_printf(out, "\"%s\"\n", v);
    if (!strchr(v, '\''))
        return str_buf_printf(out, "'%s'\n", v);
    return cat_escaped(out, v);
}

void free_rules(vecptr *v)
{
    // A list whose construction failed halfway can have a null vector here.
    if (!v)
        return;
    for (uint32_t i = 0; i < v->count; ++i)
        qexpr_rule_free(static_cast<qexpr_rule_rec *>(v->items[i]));
    vecptr_free(v);
}

int32_t dump_one(const qexpr_rule_rec *r, str_buf *out)
{
    const qexpr_rule &p = r->pub;
    // A disabled entry keeps its full text behind the "~ " mark, so nothing of the rule is lost in
    // the dump.
    const char *off = p.enabled ? "" : "~ ";
    int32_t rc;
    if (p.kind == QEXPR_KIND_CMD)
        rc = str_buf_printf(out, "%s@ %s ", off, p.name);
    else
        rc = str_buf_printf(out, "%s%s %s %s ", off, p.kind == QEXPR_KIND_NOT ? "!" : "", p.name, expr_op_name(p.op));
    return rc < 0 ? -1 : cat_value(out, p.value, p.kind == QEXPR_KIND_CMD);
}

}  // namespace

qexpr_rule_rec *qexpr_rule_new(int32_t kind, bool enabled, const char *name, int32_t op, const char *value)
{
    void *block = os_zmalloc(sizeof(qexpr_rule_rec));
    if (!block)
        return nullptr;
    auto *r = new (block) qexpr_rule_rec();
    r->pub = {(uint8_t)(enabled ? 1 : 0), os_strdup(name), op, os_strdup(value), kind};
    // The operand borrows the text of pub.value, so that string must live as long as the record. A
    // hex length of -1 means that nothing has been decoded.
    r->operand = {r->pub.value, 0, nullptr, -1, nullptr, nullptr};
    if (!r->pub.name || !r->pub.value) {
        // The compiled patterns and the hex pointer are still null, so the common release path can
        // take this half-built record.
        qexpr_rule_free(r);
        return nullptr;
    }
    return r;
}

int32_t qexpr_rule_prepare(qexpr_rule_rec *r, char *why, uint32_t size)
{
    // Call this once per rule, since a second call would overwrite the owned pointers without
    // freeing them. On failure nothing is undone here: whatever was already made hangs on the
    // record and goes with qexpr_rule_free.
    expr_operand &o = r->operand;
    // Only comparisons read a number; findhex digits and patterns are no numbers.
    if (r->pub.op >= EXPR_OP_EQ && r->pub.op <= EXPR_OP_GE)
        o.num = expr_read_number(r->pub.value);
    if (is_findhex_op(r->pub.op)) {
        if (expr_check_hex(r->pub.value, why, size) < 0)
            return -1;
        // The digits passed the check above, so a negative length is reported as a lack of memory
        // and not as a bad value.
        r->hex = expr_hex_decode(r->pub.value, &o.hex_len);
        o.hex = r->hex;
        if (o.hex_len < 0) {
            snprintf(why, size, "out of memory");
            return -1;
        }
    }
    if (is_match_op(r->pub.op)) {
        // The record owns each pattern and the operand only points to it; storing both at once
        // lets qexpr_rule_free find the plain form even if the case-blind one fails.
        o.re = r->re = regmatch_compile(r->pub.value, false, why, size);
        if (!r->re)
            return -1;
        o.re_blind = r->re_blind = regmatch_compile(r->pub.value, true, why, size);
        if (!r->re_blind)
            return -1;
    }
    return 0;
}

void qexpr_rule_free(qexpr_rule_rec *r)
{
    if (!r)
        return;
    regmatch_free(r->re);
    regmatch_free(r->re_blind);
    os_free(r->hex);
    os_free(const_cast<char *>(r->pub.name));
    os_free(const_cast<char *>(r->pub.value));
    r->~qexpr_rule_rec();
    os_free(r);
}

int32_t qexpr_rule_program(const qexpr_rule_rec *r)
{
    // The two forms are not added up: sizes of 200 and 210 give 210. A rule without patterns has
    // two null pointers and gives 0.
    int32_t plain = regmatch_program_size(r->re);
    int32_t blind = regmatch_program_size(r->re_blind);
    return plain > blind ? plain : blind;
}

qexpr_list *qexpr_list_new()
{
    void *block = os_zmalloc(sizeof(qexpr_list));
    if (!block)
        return nullptr;
    auto *l = new (block) qexpr_list();
    // The first hold belongs to the caller. It must be set before the vectors are checked, because
    // the failure path below frees the list by releasing that hold.
    l->refs.store(1, std::memory_order_relaxed);
    l->mode = QEXPR_MODE_OR;
    l->main = vecptr_new(0);
    l->incl = vecptr_new(0);
    if (!l->main || !l->incl) {
        qexpr_list_release(l);
        return nullptr;
    }
    return l;
}

qexpr_list *qexpr_list_hold(qexpr_list *l)
{
    // Relaxed order is enough because the caller must already have a hold, which keeps the list
    // alive during the call.
    l->refs.fetch_add(1, std::memory_order_relaxed);
    return l;
}

void qexpr_list_release(qexpr_list *l)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last hold. The acquire and
    // release order makes the use of the list by other threads finish before it is freed here.
    if (!l || l->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    free_rules(l->main);
    free_rules(l->incl);
    l->~qexpr_list();
    os_free(l);
}

int32_t qexpr_list_dump_rules(const vecptr *v, str_buf *out)
{
    // Stops at the first failed append and does not take back the lines written before it.
    for (uint32_t i = 0; i < v->count; ++i)
        if (dump_one(static_cast<const qexpr_rule_rec *>(v->items[i]), out) < 0)
            return -1;
    return 0;
}
