// The rule operator "match" against an independent oracle: the system's
// grep -E (and -Ei for the case-blind form) run over the same single-line
// texts must agree with regmatch_imp, and the compiled form used by rule
// sets must agree with both, except in the corners of POSIX ERE that RE2's
// POSIX mode reads otherwise, which are listed with the answer we give.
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

// The file of one text line for grep, in a directory of the test's own.
class line_file {
public:
    bool put(const char *text) { return os_write_text(path_.c_str(), (std::string(text) + "\n").c_str()) == 0; }
    const std::string &path() const { return path_; }

private:
    temp_dir dir_;
    std::string path_ = dir_.file("line");
};

// Ours through both entry points: 1, 0, or -1 when the pattern is refused.
int ours_says(const char *pattern, const char *text, bool blind)
{
    regmatch *re = regmatch_compile(pattern, blind, nullptr, 0);
    int one_shot = regmatch_imp(pattern, text, blind);
    if (!re) {
        EXPECT_EQ(one_shot, 0) << pattern;
        return -1;
    }
    int hit = regmatch_exec(re, text);
    regmatch_free(re);
    EXPECT_EQ(one_shot, hit) << pattern;
    return hit;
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
        {"^(([a-z]+,)*[a-z]+;)*$", "ab,c;de;"}, {"^(([a-z]+,)*[a-z]+;)*$", "ab,c;de"},
        {"\\bfoo\\b", "a foo b"},          {"\\bfoo\\b", "afoo b"},        {".{1,100}y", "xxy"},
    };
    line_file file;
    log_capture quiet;  // refused patterns log "regcomp"
    for (const auto &c : cases) {
        ASSERT_TRUE(file.put(c.text));
        for (bool blind : {false, true}) {
            int oracle = grep_says(c.pattern, file.path(), blind);
            ASSERT_NE(oracle, -2) << "grep did not run";
            EXPECT_EQ(ours_says(c.pattern, c.text, blind), oracle) << c.pattern << " on [" << c.text << "] blind=" << blind;
        }
    }
}

// Where RE2's POSIX mode differs from grep -E: "{,n}" is no bound, the
// collating and equivalence classes are no classes, "\<" and "\>" are the
// characters themselves. The list
// pins our answer and that grep still answers otherwise.
TEST(RegmatchOracle, ToleratedDifferencesFromGrep)
{
    struct {
        const char *pattern;
        const char *text;
        int ours;  // -1: refused
    } cases[] = {
        {"^a{,3}$", "aa", 0}, {"^a{,3}$", "a{,3}", 1}, {"[[.a.]]", "a", 0},
        {"[[=a=]]", "a", 0},  {"\\<foo", "a foo", 0},  {"foo\\>", "a foo", 0},
    };
    line_file file;
    log_capture quiet;
    for (const auto &c : cases) {
        ASSERT_TRUE(file.put(c.text));
        int oracle = grep_says(c.pattern, file.path(), false);
        ASSERT_NE(oracle, -2) << "grep did not run";
        EXPECT_EQ(ours_says(c.pattern, c.text, false), c.ours) << c.pattern << " on [" << c.text << "]";
        EXPECT_NE(oracle, c.ours) << c.pattern << " on [" << c.text << "]: grep agrees now, drop it from the list";
    }
}

// Matching time is the text's length times the compiled program's size, so
// the program is bounded; valid patterns of small programs stay accepted,
// however their repetitions nest.
TEST(Regmatch, RefusesPatternsBeyondTheProgramBudget)
{
    struct {
        const char *pattern;
        const char *why;  // null: accepted
    } cases[] = {
        {".{1,4000}y", "pattern too complex"},
        {".{1,1000}y", "pattern too complex"},
        {"(.{1,63}){63}y", "pattern too complex"},
        {"(a{100}){100}", "pattern too complex"},
        {"[[:alpha:]]{5000}", "pattern too complex"},
        {".{1,159}y", "pattern too complex"},
        {"[^x]{1,106}y", "pattern too complex"},
        {"(ab)\\1", "back-references are not supported"},
        {"a(", "missing ): a("},
        {".{1,158}y", nullptr},
        {"[^x]{1,105}y", nullptr},
        {"^(([a-z]+,)*[a-z]+;)*$", nullptr},
        {"((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+", nullptr},
        {"^(((a*)+)*)+$", nullptr},
        {"(^|$|\\b|a+)*(^|$|\\b|b+)*", nullptr},
        {"^conn.* from [0-9]+(\\.[0-9]+){3}:[0-9]{1,5}$", nullptr},
        {"[\\]+{]{3}(x|y){2,40}\\{+", nullptr},
    };
    for (const auto &c : cases) {
        char why[128] = "";
        regmatch *re = regmatch_compile(c.pattern, false, why, sizeof why);
        if (c.why) {
            EXPECT_EQ(re, nullptr) << c.pattern;
            EXPECT_STREQ(why, c.why) << c.pattern;
        } else {
            EXPECT_NE(re, nullptr) << c.pattern << ": " << why;
            EXPECT_LE(regmatch_program_size(re), REGMATCH_MAX_PROGRAM) << c.pattern;
        }
        regmatch_free(re);
    }
}

}  // namespace
