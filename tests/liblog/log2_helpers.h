// Helpers shared by the log tests: private contexts, temporary directories
// and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liblog/log2.h"
#include "temp_dir.h"

// A context of the test's own. The first claim adopts the default context,
// so it is taken once and every later claim yields a new context.
inline void log2_adopt_default()
{
    static log2_ctx *adopted = log2_ctx_claim();
    (void)adopted;
}

inline log2_ctx *log2_test_ctx()
{
    log2_adopt_default();
    log2_ctx *c = log2_ctx_claim();
    log2_ioctl(c, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_VERB, 0);
    return c;
}

// A fresh directory, removed with its files at the end of the scope.
using log2_tmpdir = temp_dir;

inline std::string log2_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> log2_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

// A private context for one test, released at the end of the scope.
struct log2_scoped {
    log2_ctx *c = log2_test_ctx();
    log2_scoped() = default;
    log2_scoped(const log2_scoped &) = delete;
    log2_scoped &operator=(const log2_scoped &) = delete;
    ~log2_scoped() { log2_exit(c); }
};

// Match of a POSIX extended regular expression, in which \d stands for a
// digit, \n for a line break and [^\]] for "not a closing bracket";
// groups, when given, receive the sub-matches.
inline bool log2_match(const std::string &text, std::string pattern, std::vector<std::string> *groups = nullptr)
{
    auto replace = [&pattern](const std::string &from, const std::string &to) {
        for (size_t at = pattern.find(from); at != std::string::npos; at = pattern.find(from, at + to.size()))
            pattern.replace(at, from.size(), to);
    };
    replace("[^\\]]", "[^]]");
    replace("\\d", "[0-9]");
    replace("\\n", "\n");
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    regmatch_t m[10];
    bool ok = regexec(&re, text.c_str(), 10, m, 0) == 0;
    for (int i = 1; ok && groups && i < 10 && m[i].rm_so >= 0; i++)
        groups->push_back(text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    regfree(&re);
    return ok;
}
