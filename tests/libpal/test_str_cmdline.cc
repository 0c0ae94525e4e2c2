// Command lines: Windows-style splitting, joining, first-word edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpal/string/str_cmdline.h"

namespace {

using list = std::vector<std::string>;

list items(const str_vector &v)
{
    list out;
    for (int32_t i = 0; i < v.count; i++)
        out.emplace_back(v.items[i]);
    return out;
}

struct SplitCase {
    const char *line;
    list args;
};

class StrCmdSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(StrCmdSplit, Arguments)
{
    const SplitCase &c = GetParam();
    str_vector v;
    str_vector_init(&v, 0);
    EXPECT_EQ(str_cmd_split(c.line, &v), (int32_t)c.args.size());
    EXPECT_EQ(items(v), c.args) << "line: " << c.line;
    str_vector_free(&v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrCmdSplit,
    testing::Values(
        // blanks separate; runs and both ends are skipped
        SplitCase{"a b\tc", {"a", "b", "c"}}, SplitCase{"  lead \t trail  ", {"lead", "trail"}},
        SplitCase{"", {}}, SplitCase{" \t ", {}},
        // quotes group and are dropped, also in the middle of an argument
        SplitCase{"\"a b\" c", {"a b", "c"}}, SplitCase{"a\"b c\"d", {"ab cd"}},
        SplitCase{"\"\"", {""}}, SplitCase{"\"\" x", {"", "x"}},
        SplitCase{"\"open ended", {"open ended"}},
        // a doubled quote inside quotes is one literal quote and stays quoted
        SplitCase{"\"a\"\"b\"", {"a\"b"}}, SplitCase{"\"a\"\"b c\" d", {"a\"b c", "d"}},
        SplitCase{"\"\"\"\"", {"\""}},
        // backslashes are literal unless a quote follows
        SplitCase{"a\\b", {"a\\b"}}, SplitCase{"a\\\\b", {"a\\\\b"}},
        SplitCase{"\\\\server\\share\\", {"\\\\server\\share\\"}},
        // before a quote: pairs halve, an odd one makes the quote literal
        SplitCase{"a\\\"b", {"a\"b"}}, SplitCase{"a\\\\\"b c\"", {"a\\b c"}},
        SplitCase{"a\\\\\\\"b", {"a\\\"b"}}, SplitCase{"a\\\\\\\\\"b\"", {"a\\\\b"}},
        SplitCase{"\"a\\\"b c\"", {"a\"b c"}}, SplitCase{"\"x\\\\\" y", {"x\\", "y"}}));

TEST(StrCmdSplitVector, FlagsAndReuse)
{
    str_vector v;
    str_vector_init(&v, STR_VEC_COPY | STR_VEC_NOEMPTY);
    EXPECT_EQ(str_cmd_split("one \"\" \"two words\"", &v), 2);
    EXPECT_EQ(items(v), (list{"one", "two words"}));
    // a second split replaces the first; the old copies are released
    EXPECT_EQ(str_cmd_split("x", &v), 1);
    EXPECT_EQ(items(v), (list{"x"}));
    EXPECT_EQ(v.items[1], nullptr);
    str_vector_free(&v);

    str_vector plain;
    str_vector_init(&plain, 0);
    EXPECT_EQ(str_cmd_split("a b", &plain), 2);
    EXPECT_EQ(str_cmd_split("c d e", &plain), 3);  // elements point into the vector's own text
    EXPECT_EQ(items(plain), (list{"c", "d", "e"}));
    str_vector_free(&plain);
    EXPECT_EQ(str_cmd_split(nullptr, &plain), -1);
}

struct JoinCase {
    list args;
    const char *line;
};

TEST(StrCmdJoin, QuotesArgumentsWithBlanks)
{
    const JoinCase cases[] = {
        {{"ls", "-l"}, "ls -l "},
        {{"cp", "my file", "b"}, "cp \"my file\" b "},
        {{"tab\there"}, "\"tab\there\" "},
        {{""}, " "},
        {{}, ""},
    };
    for (const JoinCase &c : cases) {
        std::vector<const char *> argv;
        for (const std::string &a : c.args)
            argv.push_back(a.c_str());
        char out[64];
        EXPECT_EQ(str_cmd_join(argv.data(), (int32_t)argv.size(), out, sizeof out), (int32_t)strlen(c.line));
        EXPECT_STREQ(out, c.line);
    }
}

TEST(StrCmdJoin, RefusesWhatDoesNotFit)
{
    const char *argv[] = {"abc", "def", nullptr};
    char out[8] = "x";
    EXPECT_EQ(str_cmd_join(argv, 2, out, sizeof out), -1);  // "abc def " needs 9 bytes
    EXPECT_STREQ(out, "");
    char fits[9];
    EXPECT_EQ(str_cmd_join(argv, 2, fits, sizeof fits), 8);
    EXPECT_EQ(str_cmd_join(argv, 3, fits, sizeof fits), -1);  // null argument
    EXPECT_STREQ(fits, "");
}

struct WordCase {
    const char *cmd;
    const char *first;     // the first word
    const char *replaced;  // the command with its first word replaced by "dir"
};

TEST(StrCmdFirstWord, ReadAndReplace)
{
    const WordCase cases[] = {
        {"ls -l /tmp", "ls", "dir -l /tmp"},
        {"ls", "ls", "dir"},
        {"cmd\targ", "cmd", "dir\targ"},
        {"", "", "dir"},
        {" ls", "", "dir ls"},  // leading blanks are not skipped
    };
    for (const WordCase &c : cases) {
        char out[32];
        EXPECT_EQ(str_cmd_first_word(c.cmd, out, sizeof out), (int32_t)strlen(c.first));
        EXPECT_STREQ(out, c.first) << c.cmd;
        EXPECT_EQ(str_cmd_replace_first(c.cmd, "dir", out, sizeof out), (int32_t)strlen(c.replaced));
        EXPECT_STREQ(out, c.replaced) << c.cmd;
    }
    char small[4];
    EXPECT_EQ(str_cmd_first_word("abcd efg", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(str_cmd_first_word("abc efg", small, sizeof small), 3);
    EXPECT_EQ(str_cmd_replace_first("a bc", "x", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

}  // namespace
