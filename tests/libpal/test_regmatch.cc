// The rule operator "match" against an independent oracle: the system's
// grep -E (and -Ei for the case-blind form) run over the same single-line
// texts must agree with regmatch_imp, and the compiled form used by rule
// sets must agree with both.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libpal/os/os_path.h"
#include "libpal/regex/regmatch.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// grep's answer: 1 match, 0 none, -1 when grep refused the pattern. It runs
// in the C locale, as this process does, so both see bytes.
int grep_says(const std::string &pattern, const std::string &file, bool blind)
{
    const char *argv[] = {"grep", blind ? "-Eiq" : "-Eq", "-e", pattern.c_str(), "--", file.c_str(), nullptr};
    const char *envp[] = {"LC_ALL=C", "PATH=/usr/bin:/bin", nullptr};
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "grep", &io, nullptr, const_cast<char **>(argv), const_cast<char **>(envp));
    posix_spawn_file_actions_destroy(&io);
    if (spawned != 0)
        return -2;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -2;
    int rc = WEXITSTATUS(status);
    return rc == 0 ? 1 : rc == 1 ? 0 : -1;
}

TEST(RegmatchOracle, AgreesWithGrepExtended)
{
    struct {
        const char *pattern;
        const char *text;
    } cases[] = {
        {"^Hel+o", "Hello World"},         {"^hel+o", "Hello World"},      {"World$", "Hello World"},
        {"world$", "Hello World"},         {"^$", ""},                     {"^$", "x"},
        {"a.c", "abc"},                    {"a.c", "ac"},                  {"a\\.c", "abc"},
        {"a\\.c", "a.c"},                  {"colou?r", "color"},           {"colou?r", "colouur"},
        {"(ab|cd)+e", "xxcdabe"},          {"(ab|cd)+e", "abde"},          {"^(foo|bar)baz", "barbaz!"},
        {"[[:digit:]]{2,3}$", "id 4711"},  {"[[:digit:]]{2,3}$", "id 4"},  {"^[^a-z]+$", "ABC 12"},
        {"^[^a-z]+$", "ABc"},              {"x*", "anything"},             {"[[:upper:]]{3}", "net NET"},
        {"[[:upper:]]{3}", "net nEt"},     {"^.{5}$", "12345"},            {"^.{5}$", "1234"},
        {"err(or)?:", "error: disk"},      {"\\[warn\\]", "[warn] low"},   {"a|b|c", "xyz"},
        {"^(a+)+$", "aaaaaaaaaaaaaaaaaaaab"}, {"ÄÖ", "xÄÖy"},             {"[0-9]+\\.[0-9]+", "v 1.25"},
        {"a(", "a("},                      {"[z-a]", "b"},                 {"a{2,1}", "aa"},
    };
    temp_dir dir;
    std::string file = dir.file("line");
    log_capture quiet;  // refused patterns log "regcomp"
    for (const auto &c : cases) {
        ASSERT_EQ(os_write_text(file.c_str(), (std::string(c.text) + "\n").c_str()), 0);
        for (bool blind : {false, true}) {
            int oracle = grep_says(c.pattern, file, blind);
            ASSERT_NE(oracle, -2) << "grep did not run";
            int ours = regmatch_imp(c.pattern, c.text, blind);
            EXPECT_EQ(ours, oracle < 0 ? 0 : oracle) << c.pattern << " on [" << c.text << "] blind=" << blind;
            regex_t re;
            bool compiled = regmatch_compile(&re, c.pattern, blind, nullptr, 0) == 0;
            EXPECT_EQ(compiled, oracle >= 0) << c.pattern;
            if (compiled) {
                EXPECT_EQ(regmatch_exec(&re, c.text), ours) << c.pattern;
                regmatch_free(&re);
            }
        }
    }
}

// Stacked repetitions copy their piece again and again inside the compiler;
// a short pattern must not be able to ask for gigabytes, nor a
// back-reference for unbounded matching time.
TEST(Regmatch, RefusesPatternsThatWouldExplode)
{
    struct {
        const char *pattern;
        const char *why;  // null: accepted
    } cases[] = {
        {"x y++++++++++++++++++++++++++++++++++++++++++++++++++", "pattern too complex"},
        {"((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+", "pattern too complex"},
        {"(a{100}){100}", "pattern too complex"},
        {"[[:alpha:]]{5000}", "pattern too complex"},
        {"(ab)\\1", "back-references are not supported"},
        {"((a*)*){2000}", "pattern too complex"},
        {"i*+++++++++++", "pattern too complex"},
        {"((a*|b*|c*){30}){40}", "pattern too complex"},
        // Anchors and word boundaries inside loops or under deep loops (found by fuzzing: minutes to compile).
        {"ih$a++*++++*+", "pattern too complex"},
        {"$a*+*+*+*+", "pattern too complex"},
        {"(^|$|\\b|\\<|a+)*(^|$|\\b|\\<|b+)*", "pattern too complex"},
        {"^(((a*)+)*)+$", "pattern too complex"},
        {"a*+*+*+*+", nullptr},
        {"(^|,)id=[0-9]+", nullptr},
        {"\\bfoo(bar)*\\b", nullptr},
        {"^(a*|b+)*(c*|d+)*$", nullptr},
        {"a{1000}", nullptr},
        {"((a*)*){100}", nullptr},
        {"^conn.* from [0-9]+(\\.[0-9]+){3}:[0-9]{1,5}$", nullptr},
        {"((a+)+)+", nullptr},
        {"[]+{]{3}(x|y){2,40}\\{+", nullptr},
        {"^[^]]+$", nullptr},
    };
    for (const auto &c : cases) {
        regex_t re;
        char why[128] = "";
        int32_t rc = regmatch_compile(&re, c.pattern, false, why, sizeof why);
        if (c.why) {
            EXPECT_EQ(rc, -1) << c.pattern;
            EXPECT_STREQ(why, c.why) << c.pattern;
        } else {
            EXPECT_EQ(rc, 0) << c.pattern << ": " << why;
            if (rc == 0)
                regmatch_free(&re);
        }
    }
}

}  // namespace
