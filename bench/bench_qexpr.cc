// Rule evaluation per record against what a programmer would write by hand,
// in the same run: a five-rule set (a level compare, a tag equality, a find,
// a glob and a match, all of which a record must pass) against a C++
// predicate making the same tests with strcmp, strstr, fnmatch and a
// precompiled regexec, and a one-rule "match" set against regexec alone.
// Each iteration filters one record of a mixed batch, so the time per
// iteration is the time per record; the lookup finds fields by name as the
// record log's does. Last the worst pattern a rule accepts (a program at the
// budget that never matches and keeps every state alive) on 1,400-byte
// messages, against regexec of the same pattern: its time per iteration is
// the worst time a "match" rule adds to a log line of that length.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <regex.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "libpal/qexpr/qexpr.h"

namespace {

struct record {
    uint64_t level;
    const char *tag;
    const char *msg;
    const char *file;
    const char *func;
};

const std::vector<record> &records()
{
    static const std::vector<record> all = [] {
        const char *tags[] = {"mish2", "net", "pal", "dbg", "httpd"};
        const char *msgs[] = {"connection from 127.0.0.1 accepted", "read 512 bytes", "timer fired",
                              "queue full, dropping", "hello world"};
        const char *files[] = {"sock_env.cc", "log2.h", "qexpr.cc", "main.c", "httpd.cc", "dvar.cc"};
        const char *funcs[] = {"sock_env_run", "log2_print", "Qexpr_Add", "main", "httpd_accept", "dvar_get"};
        std::vector<record> v;
        for (uint32_t i = 0; i < 64; ++i)
            v.push_back({i % 9, tags[i % 5], msgs[(i / 2) % 5], files[i % 6], funcs[(i / 3) % 6]});
        return v;
    }();
    return all;
}

const char *kRules = "@rule_mode and\n"
                     "level <= 6\n"
                     "!tag == net\n"
                     "msg find o\n"
                     "file glob *.cc\n"
                     "func match ^[a-z_0-9]+$\n";
const char *kPattern = "^[a-z_0-9]+$";
// 306 instructions, under the budget of 320; the records hold no "z".
const char *kWorstPattern = "(a|b).{300}z";
constexpr size_t kLongMessage = 1400;

// Messages of a, b, x, y and blanks: every byte starts a thread that lives
// 300 bytes.
const std::vector<std::string> &long_messages()
{
    static const std::vector<std::string> all = [] {
        const char letters[] = "abxy ";
        std::vector<std::string> v;
        uint32_t seed = 1;
        for (int i = 0; i < 64; ++i) {
            std::string m;
            for (size_t j = 0; j < kLongMessage; ++j) {
                seed = seed * 1103515245u + 12345u;
                m += letters[(seed >> 16) % 5];
            }
            v.push_back(m);
        }
        return v;
    }();
    return all;
}

qexpr_value lookup(void *ctx, const char *name)
{
    const auto *r = static_cast<const record *>(ctx);
    switch (name[0]) {
    case 'l':
        return {QEXPR_VAL_NUM, 1, r->level, nullptr};
    case 't':
        return {QEXPR_VAL_TEXT, 0, 0, r->tag};
    case 'm':
        return {QEXPR_VAL_TEXT, 0, 0, r->msg};
    case 'f':
        return {QEXPR_VAL_TEXT, 0, 0, name[1] == 'i' ? r->file : r->func};
    default:
        return {QEXPR_VAL_NONE, 0, 0, nullptr};
    }
}

// Exact comparisons, as the hand-written predicate makes them.
const qexpr_schema kExact = {nullptr, nullptr, nullptr, 0, 0, nullptr};

struct rule_set {
    qexpr *set = qexpr_new();
    explicit rule_set(const char *text)
    {
        qexpr_set_schema(set, &kExact);
        char err[QEXPR_ERR_SIZE];
        if (qexpr_add_rules(set, text, err) < 0)
            fprintf(stderr, "rules refused: %s\n", err);
    }
    ~rule_set() { qexpr_free(set); }
};

struct compiled {
    regex_t re;
    explicit compiled(const char *pattern = kPattern) { regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB); }
    ~compiled() { regfree(&re); }
};

bool keep_by_hand(const record &r, const regex_t &re)
{
    return r.level <= 6 && strcmp(r.tag, "net") != 0 && strstr(r.msg, "o") && fnmatch("*.cc", r.file, 0) == 0 &&
           regexec(&re, r.func, 0, nullptr, 0) == 0;
}

template <typename Fn>
void per_record(benchmark::State &state, Fn fn)
{
    const std::vector<record> &all = records();
    size_t i = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        kept += fn(all[i]);
        i = (i + 1) & 63;
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations());
}

void BM_five_rules_qexpr(benchmark::State &state)
{
    rule_set rules(kRules);
    per_record(state, [&](const record &r) { return qexpr_filter_drop(rules.set, lookup, (void *)&r) == 0; });
}

void BM_five_rules_hand(benchmark::State &state)
{
    compiled c;
    per_record(state, [&](const record &r) { return keep_by_hand(r, c.re); });
}

void BM_match_qexpr(benchmark::State &state)
{
    rule_set rules("func match ^[a-z_0-9]+$");
    per_record(state, [&](const record &r) { return qexpr_filter_drop(rules.set, lookup, (void *)&r) == 0; });
}

void BM_match_regexec(benchmark::State &state)
{
    compiled c;
    per_record(state, [&](const record &r) { return regexec(&c.re, r.func, 0, nullptr, 0) == 0; });
}

template <typename Fn>
void per_long_message(benchmark::State &state, Fn fn)
{
    const std::vector<std::string> &all = long_messages();
    size_t i = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        kept += fn(all[i].c_str());
        i = (i + 1) & 63;
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations());
}

void BM_worst_match_qexpr(benchmark::State &state)
{
    rule_set rules((std::string("msg match '") + kWorstPattern + "'").c_str());
    record r = records()[0];
    per_long_message(state, [&](const char *msg) {
        r.msg = msg;
        return qexpr_filter_drop(rules.set, lookup, &r) == 0;
    });
}

void BM_worst_match_regexec(benchmark::State &state)
{
    compiled c(kWorstPattern);
    per_long_message(state, [&](const char *msg) { return regexec(&c.re, msg, 0, nullptr, 0) == 0; });
}

// Both sides must keep the same records, or the figures compare nothing.
bool same_verdicts()
{
    rule_set rules(kRules);
    compiled c;
    for (const record &r : records())
        if ((qexpr_filter_drop(rules.set, lookup, (void *)&r) == 0) != keep_by_hand(r, c.re))
            return false;
    return true;
}

}  // namespace

BENCHMARK(BM_five_rules_qexpr);
BENCHMARK(BM_five_rules_hand);
BENCHMARK(BM_match_qexpr);
BENCHMARK(BM_match_regexec);
BENCHMARK(BM_worst_match_qexpr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_worst_match_regexec)->Unit(benchmark::kMicrosecond);

// The five-rule set within 3x of the hand-written predicate; the match
// against regexec alone has no goal.
VEXA_BENCH_GOALS({"five_rules", "<= 3x"});

int main(int argc, char **argv)
{
    if (!same_verdicts()) {
        fprintf(stderr, "rule set and hand-written predicate disagree\n");
        return 1;
    }
    return bench_pairs::run(argc, argv, {{"qexpr", "hand"}, {"qexpr", "regexec"}});
}
