/*
 * Turns rule text into a filter that decides for one record at a time whether a reader keeps it.
 * compile builds a rule_filter, whose schema holds the field names of the record layout, and adds
 * the rules to its expression set; keep evaluates that set, with field fetching named values
 * straight from the record; release ends the filter. The three are reached through the k_ops
 * table.
 */
#include "libbsv/bsv_filter.h"

#include <cstring>
#include <new>

#include "libbsv/bsv_value.h"
#include "liblog/log2_name.h"
#include "libpal/memory/os_mem.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_safe.h"

namespace {

// One reader's rules and the field names they may use.
struct rule_filter {
    qexpr *set = nullptr;
    str_map num_fields;  // name -> unused marker: only the names are checked
    str_map str_fields;
    qexpr_schema schema = {};
};

const uint64_t k_no_value = 0;

// Operators think in level names: "level <= warn" as "level <= 4".
int32_t level_by_name(const char *field, const char *text, uint64_t *num)
{
    if (strcmp(field, "level") != 0)
        return -1;
    int32_t level = log2_level_from_name(text);
    if (level < 0)
        level = log2_level_from_prefix(text);
    if (level < 0)
        return -1;
    *num = (uint64_t)level;
    return 0;
}

// A null values leaves both maps empty, so it is tested before the count is read.
void fill_fields(rule_filter *f, const bsv_value_ctx *values)
{
    str_map_init(&f->num_fields, STR_MAP_KEY_COPY | STR_MAP_SORTED);
    str_map_init(&f->str_fields, STR_MAP_KEY_COPY | STR_MAP_SORTED);
    for (int32_t i = 0; values && i < bsv_value_get_count(values); i++) {
        bool text = values->val[i].type == VALUE_TYPE_STRING;
        str_map_add(text ? &f->str_fields : &f->num_fields, bsv_value_get_name(values, i),
                    text ? (const void *)"" : (const void *)&k_no_value);
    }
    // These point into the same object, so a rule_filter must stay at its address once filled.
    f->schema.num_fields = &f->num_fields;
    f->schema.str_fields = &f->str_fields;
    // As a set without a schema compares: letter case does not count.
    f->schema.case_blind = 1;
    f->schema.num_name = level_by_name;
}

void release(void *p)
{
    auto *f = static_cast<rule_filter *>(p);
    if (!f)
        return;
    qexpr_free(f->set);
    // Free, not clear: the maps' entry arrays go too.
    str_map_free(&f->num_fields);
    str_map_free(&f->str_fields);
    // The object was built by placement new in os_zmalloc memory, so its destructor is run by hand
    // before os_free takes the memory back.
    f->~rule_filter();
    os_free(f);
}

rule_filter *make_filter(const bsv_value_ctx *values)
{
    void *mem = os_zmalloc(sizeof(rule_filter));
    if (!mem)
        return nullptr;
    auto *f = new (mem) rule_filter();
    f->set = qexpr_new();
    if (!f->set) {
        release(f);
        return nullptr;
    }
    fill_fields(f, values);
    qexpr_set_schema(f->set, &f->schema);
    return f;
}

// Without old a new filter is made; otherwise the rules are added to old, which is returned. On
// failure the result is null, and old stays with the caller: a filter is released here just when
// this call made it.
void *compile(void *old, const bsv_value_ctx *values, const char *rules, char *err)
{
    char local[QEXPR_ERR_SIZE];
    char *why = err ? err : local;
    why[0] = 0;
    auto *f = static_cast<rule_filter *>(old);
    bool fresh = f == nullptr;
    if (fresh && !(f = make_filter(values))) {
        str_safecopy_trunc(why, QEXPR_ERR_SIZE, "filter malloc failed");
        return nullptr;
    }
    if (qexpr_add_rules(f->set, rules ? rules : "", why) == 0)
        return f;
    if (fresh)
        release(f);
    return nullptr;
}

// The record being filtered, for the lookups of one evaluation.
struct record_ref {
    const bsv_value_ctx *values;
    const void *record;
    int32_t len;
};

qexpr_value field(void *ctx, const char *name)
{
    auto *r = static_cast<record_ref *>(ctx);
    bsv_value_out out;
    if (bsv_value_lookup(r->values, r->record, r->len, name, &out) < 0)
        return {QEXPR_VAL_NONE, 0, 0, nullptr};
    if (out.type == VALUE_TYPE_STRING)
        return {QEXPR_VAL_TEXT, 0, 0, out.str};
    // Neighbouring type numbers share one bit: types 4 and 5 both give 1 << 2 = 4.
    return {QEXPR_VAL_NUM, (uint8_t)(1u << (out.type / 2)), out.num, nullptr};
}

bool keep(void *filter, const bsv_value_ctx *values, const void *record, int32_t len)
{
    record_ref r = {values, record, len};
    // The set answers whether to drop the record, so 0 means it is kept.
    return qexpr_filter_drop(static_cast<rule_filter *>(filter)->set, field, &r) == 0;
}

const bsv_filter_ops k_ops = {.compile = compile, .keep = keep, .release = release};

}  // namespace

const bsv_filter_ops *bsv_rule_filter_ops() { return &k_ops; }
