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

bool has_blank(const char *s)
{
    return strpbrk(s, " \t") != nullptr;
}

void free_rules(vecptr *v)
{
    if (!v)
        return;
    for (uint32_t i = 0; i < v->count; ++i)
        qexpr_rule_free(static_cast<qexpr_rule_rec *>(v->items[i]));
    vecptr_free(v);
}

int32_t dump_one(const qexpr_rule_rec *r, str_buf *out)
{
    const qexpr_rule &p = r->pub;
    const char *off = p.enabled ? "" : "~ ";
    if (p.kind == QEXPR_KIND_CMD)
        return str_buf_printf(out, has_blank(p.value) ? "%s@ %s '%s'\n" : "%s@ %s %s\n", off, p.name, p.value);
    const char *bang = p.kind == QEXPR_KIND_NOT ? "!" : "";
    // An empty value is quoted too, so that the dump parses back.
    bool quote = has_blank(p.value) || !p.value[0];
    return str_buf_printf(out, quote ? "%s%s %s %s \"%s\"\n" : "%s%s %s %s %s\n", off, bang, p.name,
                          expr_op_name(p.op), p.value);
}

}  // namespace

qexpr_rule_rec *qexpr_rule_new(int32_t kind, bool enabled, const char *name, int32_t op, const char *value)
{
    void *block = os_zmalloc(sizeof(qexpr_rule_rec));
    if (!block)
        return nullptr;
    auto *r = new (block) qexpr_rule_rec();
    r->pub = {(uint8_t)(enabled ? 1 : 0), os_strdup(name), op, os_strdup(value), kind};
    r->operand = {r->pub.value, 0, nullptr, -1, nullptr, nullptr};
    if (!r->pub.name || !r->pub.value) {
        qexpr_rule_free(r);
        return nullptr;
    }
    return r;
}

int32_t qexpr_rule_prepare(qexpr_rule_rec *r, char *why, uint32_t size)
{
    expr_operand &o = r->operand;
    o.num = expr_read_number(r->pub.value);
    if (is_findhex_op(r->pub.op)) {
        if (expr_check_hex(r->pub.value, why, size) < 0)
            return -1;
        r->hex = expr_hex_decode(r->pub.value, &o.hex_len);
        o.hex = r->hex;
        if (o.hex_len < 0) {
            snprintf(why, size, "out of memory");
            return -1;
        }
    }
    if (is_match_op(r->pub.op)) {
        if (regmatch_compile(&r->re, r->pub.value, false, why, size) < 0)
            return -1;
        o.re = &r->re;
        if (regmatch_compile(&r->re_blind, r->pub.value, true, why, size) < 0)
            return -1;
        o.re_blind = &r->re_blind;
    }
    return 0;
}

void qexpr_rule_free(qexpr_rule_rec *r)
{
    if (!r)
        return;
    if (r->operand.re)
        regmatch_free(&r->re);
    if (r->operand.re_blind)
        regmatch_free(&r->re_blind);
    os_free(r->hex);
    os_free(const_cast<char *>(r->pub.name));
    os_free(const_cast<char *>(r->pub.value));
    r->~qexpr_rule_rec();
    os_free(r);
}

qexpr_list *qexpr_list_new()
{
    void *block = os_zmalloc(sizeof(qexpr_list));
    if (!block)
        return nullptr;
    auto *l = new (block) qexpr_list();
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
    l->refs.fetch_add(1, std::memory_order_relaxed);
    return l;
}

void qexpr_list_release(qexpr_list *l)
{
    if (!l || l->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    free_rules(l->main);
    free_rules(l->incl);
    l->~qexpr_list();
    os_free(l);
}

int32_t qexpr_list_dump_rules(const vecptr *v, str_buf *out)
{
    for (uint32_t i = 0; i < v->count; ++i)
        if (dump_one(static_cast<const qexpr_rule_rec *>(v->items[i]), out) < 0)
            return -1;
    return 0;
}
