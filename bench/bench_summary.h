// Rows of the one table that ends `make bench`. Every benchmark program
// appends its figures (ours, the peer's from the same run, the unit and the
// goal) to the file VEXA_BENCH_SUMMARY names, when it is set; the last step
// of make bench prints them all (scripts/bench_table.py). Called from the
// benchmark's main thread after its runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench_summary {

// A goal for the rows whose name ("<our row> vs <peer word>") holds `match`
// (the first match wins; "" matches every row). The goal is the ratio ours / peer compared with a
// bound, written "<= 1.2x" (figures where lower is better, such as times) or
// ">= 1.0x" (rates).
struct goal {
    const char *match;
    const char *text;
};

inline std::vector<goal> &goals()
{
    static std::vector<goal> list;
    return list;
}

// Registers goals at static initialisation: VEXA_BENCH_GOALS({"threads:", "<= 1.2x"}, {"", "<= 1.05x"}).
struct goal_registrar {
    goal_registrar(std::initializer_list<goal> list) { goals().insert(goals().end(), list); }
};

inline const char *goal_for(const std::string &row)
{
    for (const goal &g : goals())
        if (row.find(g.match) != std::string::npos)
            return g.text;
    return "-";
}

inline std::string program_name(const char *argv0)
{
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// Appends one row: program, row name, our figure, the peer's, the unit, the
// goal (tab-separated; tabs in the texts become blanks).
inline void add(const std::string &program, const std::string &row, double ours, double peer, const char *unit,
                const char *goal_text)
{
    const char *path = std::getenv("VEXA_BENCH_SUMMARY");
    if (!path || !path[0])
        return;
    FILE *f = std::fopen(path, "a");
    if (!f)
        return;
    auto clean = [](std::string s) {
        for (char &c : s)
            if (c == '\t' || c == '\n')
                c = ' ';
        return s;
    };
    std::fprintf(f, "%s\t%s\t%.6g\t%.6g\t%s\t%s\n", clean(program).c_str(), clean(row).c_str(), ours, peer, unit,
                 goal_text ? goal_text : "-");
    std::fclose(f);
}

}  // namespace bench_summary

#define VEXA_BENCH_GOALS(...) static bench_summary::goal_registrar vexa_bench_goals_{__VA_ARGS__}
