// Rule texts of any shape. A refused text leaves the previous rules exactly
// as they were and says why; an accepted one dumps to a text that compiles
// to the same dump and hash, and evaluates against a record without fault,
// with and without a schema that expands variables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_map.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

static std::string take(char *text)
{
    check(text != nullptr);
    std::string s = text;
    os_free(text);
    return s;
}

static qexpr_value lookup(void *, const char *name)
{
    if (strcmp(name, "level") == 0)
        return {QEXPR_VAL_NUM, 1, 4, nullptr};
    if (strcmp(name, "pid") == 0)
        return {QEXPR_VAL_NUM, 4, 1234, nullptr};
    if (strcmp(name, "none") == 0)
        return {QEXPR_VAL_NONE, 0, 0, nullptr};
    return {QEXPR_VAL_TEXT, 0, 0, name[0] == 't' ? "net" : "Hello World 42"};
}

static void round_trip(qexpr *set)
{
    std::string dump = take(qexpr_dump_rules_str(set));
    qexpr *again = qexpr_new();
    char err[QEXPR_ERR_SIZE];
    check(qexpr_add_rules(again, dump.c_str(), err) == 0);
    check(take(qexpr_dump_rules_str(again)) == dump);
    check(qexpr_rules_hash(again) == qexpr_rules_hash(set));
    check(qexpr_filter_drop(again, lookup, nullptr) == qexpr_filter_drop(set, lookup, nullptr));
    qexpr_free(again);
}

static void with_schema(const char *text)
{
    static str_map *vars = [] {
        str_map *m = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
        str_map_add(m, "a", "x y");
        str_map_add(m, "b", "$a");
        return m;
    }();
    static const qexpr_schema schema = {vars, nullptr, nullptr, 0, 0, nullptr};
    qexpr *set = qexpr_new();
    qexpr_set_schema(set, &schema);
    char err[QEXPR_ERR_SIZE];
    if (qexpr_add_rules(set, text, err) == 0)
        qexpr_filter_drop(set, lookup, nullptr);
    qexpr_free(set);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The unsupported operator and odd escapes are logged; keep the run quiet.
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Includes would read whatever file the input names (even endless ones).
    if (text.find("include") != std::string::npos)
        return 0;
    qexpr *set = qexpr_new();
    char err[QEXPR_ERR_SIZE];
    check(qexpr_add_rules(set, "tag == keep", err) == 0);
    std::string before = take(qexpr_dump_rules_str(set));
    if (qexpr_add_rules(set, text.c_str(), err) == 0) {
        check(err[0] == 0);
        round_trip(set);
    } else {
        check(err[0] != 0 && strlen(err) < QEXPR_ERR_SIZE);
        check(take(qexpr_dump_rules_str(set)) == before);
    }
    qexpr_filter_drop(set, lookup, nullptr);
    qexpr_free(set);
    with_schema(text.c_str());
    return 0;
}
