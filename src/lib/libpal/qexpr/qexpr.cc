/*
 * Keeps a set's active rule list behind a mutex and walks it to decide whether a record is
 * dropped. Readers go through take, which counts a hold on the list and copies the schema pointer
 * in one locked step, then work unlocked and give the hold back with qexpr_list_release. Writers
 * pass a finished list to install, so the rules of an active list are not edited in place; only
 * the flag that remembers a reported field changes. An evaluation runs from qexpr_filter_drop
 * through walk_rules and test_rule into the expr_operate tests.
 */
#include "libpal/qexpr/qexpr.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "liblog/log2.h"
#include "libpal/hash/hash_crc.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_lock.h"
#include "libpal/os/os_path.h"
#include "libpal/qexpr/qexpr_parse.h"
#include "libpal/qexpr/qexpr_rules.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_map.h"

struct qexpr {
    const qexpr_schema *schema;  // borrowed, may be null
    os_mutex *mutex;             // guards schema and active
    qexpr_list *active;          // never null
    std::atomic<uint32_t> opt;   // the owner's spare word
};

namespace {

// Set while an evaluation on this thread logs: the log call may reach the
// record log, whose filter evaluates again; that nested evaluation stays quiet.
thread_local bool eval_logging = false;

struct snapshot {
    qexpr_list *list;
    const qexpr_schema *schema;
};

snapshot take(qexpr *set)
{
    os_mutex_guard hold(set->mutex);
    return {qexpr_list_hold(set->active), set->schema};
}

// Takes over the caller's reference to list. The old list is released after the unlock, so any
// freeing this causes does not keep readers waiting.
void install(qexpr *set, qexpr_list *list)
{
    qexpr_list *old;
    {
        os_mutex_guard hold(set->mutex);
        old = set->active;
        set->active = list;
    }
    qexpr_list_release(old);
}

bool case_blind(const qexpr_schema *schema)
{
    return !schema || schema->case_blind;
}

// The code applied: a case-blind test raises texts from code 2, numbers from
// code 14 (where no numeric operator lives).
int32_t applied_code(int32_t op, bool blind, bool numeric)
{
    if (!blind)
        return op;
    // Codes 0 and 1 (findhex) are raised for neither kind. op is a plain code here, so the highest
    // result is 35 + 2 = 37, EXPR_OP_MAX.
    return op >= (numeric ? EXPR_OP_FIND : EXPR_OP_EQ) ? op + 2 : op;
}

// Numbers are looked up first, so a name in both maps reads as a number. width stays 0, which
// findhex takes as 8 bytes. The values are read when the test runs, not when the rule was added.
qexpr_value schema_value(const qexpr_schema *schema, const char *name)
{
    qexpr_value v = {QEXPR_VAL_NONE, 0, 0, nullptr};
    if (!schema)
        return v;
    if (schema->num_fields) {
        const auto *num = static_cast<const uint64_t *>(str_map_get(schema->num_fields, name));
        if (num) {
            v.type = QEXPR_VAL_NUM;
            v.num = *num;
            return v;
        }
    }
    if (schema->str_fields) {
        const auto *text = static_cast<const char *>(str_map_get(schema->str_fields, name));
        if (text) {
            v.type = QEXPR_VAL_TEXT;
            v.text = text;
        }
    }
    return v;
}

void report_missing(qexpr_rule_rec *r)
{
    // The order matters: a nested evaluation leaves before the exchange, so it does not use up the
    // rule's single report. The exchange lets just one thread through; relaxed order is enough, as
    // the flag guards no other data.
    if (eval_logging || r->reported.exchange(true, std::memory_order_relaxed))
        return;
    eval_logging = true;
    LOGE("pal", "var_proc get_arg1 [%s] failed\n", r->pub.name);
    eval_logging = false;
}

void log_test(const qexpr_rule_rec *r, const qexpr_value &v, int32_t hit)
{
    if (eval_logging)
        return;
    // Room for the 20 digits of the largest uint64_t and the terminating zero.
    char num[24];
    const char *text = v.text;
    if (v.type == QEXPR_VAL_NUM) {
        snprintf(num, sizeof num, "%" PRIu64, v.num);
        text = num;
    }
    eval_logging = true;
    LOGD("pal", "[ %s %s(%s) %s %s ] = %d\n", r->pub.kind == QEXPR_KIND_NOT ? "!" : "", r->pub.name, text,
         expr_op_name(r->pub.op), r->pub.value, hit);
    eval_logging = false;
}

struct walk {
    qexpr_lookup_proc lookup;
    void *ctx;
    const qexpr_schema *schema;
    int32_t mode;
    int32_t result;  // the outcome of the last rule tested
};

// Tests one rule: -1 when it was skipped, else whether the walk is decided.
// The outcome of a rule is "drop" when a plain rule's comparison fails or a
// "!" rule's holds. In "or" the first rule whose comparison holds decides
// with its outcome, as in an access list (so "!tag == pwd; level <= 4" drops
// every pwd line and keeps the others at level 4 or below); in "and" a
// record is kept only when every rule keeps it, so the first drop decides.
// Undecided, the last outcome stands.
int32_t test_rule(walk &w, qexpr_rule_rec *r)
{
    const qexpr_rule &p = r->pub;
    if (p.kind == QEXPR_KIND_CMD || !p.enabled || !p.name[0])
        return -1;
    qexpr_value v = w.lookup ? w.lookup(w.ctx, p.name) : schema_value(w.schema, p.name);
    // A text without a pointer counts as not found, so the tests and log_test below can use v.text
    // unchecked.
    if (v.type == QEXPR_VAL_NONE || (v.type == QEXPR_VAL_TEXT && !v.text)) {
        // Only a failed lookup by the caller is reported; a name absent from the schema's maps is
        // skipped silently.
        if (w.lookup)
            report_missing(r);
        return -1;
    }
    bool blind = case_blind(w.schema);
    bool numeric = v.type == QEXPR_VAL_NUM;
    int32_t code = applied_code(p.op, blind, numeric);
    int32_t hit = numeric ? expr_test_num(v.num, v.width, code, &r->operand) : expr_test_text(v.text, code, &r->operand);
    if (w.schema && w.schema->debug)
        log_test(r, v, hit);
    w.result = p.kind == QEXPR_KIND_NOT ? hit : !hit;
    // Take "level <= 4; tag == net" and a record of level 6 with tag net. The first rule gives hit
    // 0 and result 1. In "or" the walk goes on, the second rule hits and its result 0 keeps the
    // record; in "and" the first result 1 already drops it.
    return w.mode == QEXPR_MODE_OR ? hit : w.result;
}

// True when a rule of v decided the walk.
bool walk_rules(walk &w, const vecptr *v)
{
    // The result is compared with 1 because a skipped rule returns -1, which must not end the
    // walk.
    for (uint32_t i = 0; i < v->count; ++i)
        if (test_rule(w, static_cast<qexpr_rule_rec *>(v->items[i])) == 1)
            return true;
    return false;
}

char *dump(qexpr *h, bool with_include)
{
    if (!LOG2_ASSERT("pal", h!=NULL))
        return nullptr;
    snapshot s = take(h);
    str_buf *b = str_buf_new();
    // The chain stops at the first failed append, so ok also covers a buffer that could not be
    // allocated.
    bool ok = b && str_buf_printf(b, "# rule_mode=%s\n", s.list->mode == QEXPR_MODE_AND ? "and" : "or") >= 0 &&
              str_buf_cat(b, "#main----------------------\n") == 0 && qexpr_list_dump_rules(s.list->main, b) == 0;
    if (ok && with_include && s.list->incl->count > 0)
        ok = str_buf_cat(b, "#include-------------------\n") == 0 && qexpr_list_dump_rules(s.list->incl, b) == 0;
    ok = ok && str_buf_cat(b, "#end-----------------------\n") == 0;
    // Released before the outcome is looked at, so both exits have given the hold back.
    qexpr_list_release(s.list);
    if (!ok) {
        str_buf_free(b);
        return nullptr;
    }
    return str_buf_take(b);
}

}  // namespace

qexpr *qexpr_new()
{
    void *block = os_zmalloc(sizeof(qexpr));
    if (!block)
        return nullptr;
    // The atomic member needs its constructor run, hence placement new on the raw block;
    // qexpr_free pairs it with an explicit destructor call and os_free.
    auto *set = new (block) qexpr();
    set->mutex = mutex_malloc();
    set->active = qexpr_list_new();
    if (!set->mutex || !set->active) {
        qexpr_free(set);
        return nullptr;
    }
    return set;
}

void qexpr_free(qexpr *set)
{
    if (!set)
        return;
    qexpr_list_release(set->active);
    mutex_free(set->mutex);
    set->~qexpr();
    os_free(set);
}

void qexpr_set_schema(qexpr *set, const qexpr_schema *schema)
{
    if (!LOG2_ASSERT("pal", set != nullptr))
        return;
    os_mutex_guard hold(set->mutex);
    // Active rules keep what the previous schema put into them while parsing, such as expanded
    // variables and named numbers. Evaluations in progress go on with the old pointer from their
    // snapshot.
    set->schema = schema;
}

uint32_t qexpr_get_opt(const qexpr *set)
{
    return set ? set->opt.load(std::memory_order_relaxed) : 0;
}

void qexpr_set_opt(qexpr *set, uint32_t opt)
{
    if (set)
        set->opt.store(opt, std::memory_order_relaxed);
}

int32_t qexpr_add_rules(qexpr *set, const char *text, char *err)
{
    char local[QEXPR_ERR_SIZE];
    char *why = err ? err : local;
    why[0] = 0;
    if (!LOG2_ASSERT("pal", set != nullptr && text != nullptr))
        return -1;
    const qexpr_schema *schema;
    {
        // Only the pointer is fetched under the lock. Parsing, with its file reads, runs unlocked,
        // so evaluations go on with the old rules meanwhile. When two threads add rules at once,
        // the later install wins.
        os_mutex_guard hold(set->mutex);
        schema = set->schema;
    }
    qexpr_list *list = qexpr_list_new();
    if (!list) {
        snprintf(why, QEXPR_ERR_SIZE, "expr malloc failed");
        return -1;
    }
    if (qexpr_parse(text, schema, list, why) < 0) {
        qexpr_list_release(list);
        return -1;
    }
    install(set, list);
    return 0;
}

int32_t qexpr_load_rules(qexpr *set, const char *path, char *err)
{
    if (!LOG2_ASSERT("pal", set != nullptr && path != nullptr))
        return -1;
    char *text = os_read_regular_text(path, QEXPR_MAX_FILE);
    if (!text) {
        // No call comes between the failed read and this use of errno; keep it so, or the reason
        // may be lost.
        if (err)
            snprintf(err, QEXPR_ERR_SIZE, "load [%s] error: %s", path, qexpr_read_error(errno));
        return -1;
    }
    int32_t rc = qexpr_add_rules(set, text, err);
    os_free(text);
    return rc;
}

int32_t qexpr_copy(qexpr *set, qexpr *other)
{
    if (!LOG2_ASSERT("pal", set != nullptr && other != nullptr))
        return -1;
    if (set == other)
        return 0;
    // The hold from take becomes set's own reference, so both sets then share one list, including
    // its flags for reported fields. The schema is not copied. take has unlocked other before
    // install locks set, so two opposite copies cannot deadlock.
    install(set, take(other).list);
    return 0;
}

int32_t qexpr_get_mode(qexpr *set)
{
    if (!set)
        return -1;
    // The lock is needed although only one word is read: without it, install could release the
    // list between loading the pointer and reading mode.
    os_mutex_guard hold(set->mutex);
    return set->active->mode;
}

char *qexpr_dump_main_rules(qexpr *set)
{
    return dump(set, false);
}

char *qexpr_dump_rules_str(qexpr *set)
{
    return dump(set, true);
}

uint64_t qexpr_rules_hash(qexpr *set)
{
    char *text = qexpr_dump_rules_str(set);
    // 0 also stands for a dump that could not be made.
    if (!text)
        return 0;
    uint64_t crc = hash_crc64(text, (uint32_t)strlen(text), 0);
    os_free(text);
    return crc;
}

int32_t qexpr_foreach(qexpr *set, qexpr_visit_proc visitor, void *ctx)
{
    if (!LOG2_ASSERT("pal", set != nullptr && visitor != nullptr))
        return -1;
    snapshot s = take(set);
    int32_t n = 0;
    // Disabled rules and commands are visited too. The rule that stops the walk is counted: a
    // negative result on the third gives 3. The mutex is not held, so a visitor may replace the
    // rules of this set; the walk stays on the held list.
    for (uint32_t i = 0; i < s.list->main->count; ++i) {
        ++n;
        if (visitor(ctx, &static_cast<qexpr_rule_rec *>(s.list->main->items[i])->pub) < 0)
            break;
    }
    qexpr_list_release(s.list);
    return n;
}

int32_t qexpr_filter_drop(qexpr *set, qexpr_lookup_proc lookup, void *ctx)
{
    if (!set)
        return 0;
    snapshot s = take(set);
    walk w = {lookup, ctx, s.schema, s.list->mode, 0};
    // The included rules are reached only when no main rule decided, and w carries the last
    // outcome over. With no rule tested at all, the initial 0 keeps the record.
    if (!walk_rules(w, s.list->main))
        walk_rules(w, s.list->incl);
    qexpr_list_release(s.list);
    return w.result;
}
