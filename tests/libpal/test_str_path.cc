// Paths, quoting helpers and the wildcard matcher.
#include <gtest/gtest.h>

#include <string>

#include "libpal/string/str_match.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_quote.h"

namespace {

TEST(StrPath, NormaliseAndTests)
{
    char out[PATH_BUF_SIZE];
    // One input covers all the steps: outer blanks go, the file scheme is removed, back slashes
    // turn and doubled slashes collapse.
    EXPECT_EQ(path_normalize_copy("  file:///tmp//a\\b  ", out, sizeof out), 0);
    EXPECT_STREQ(out, "/tmp/a/b");
    EXPECT_EQ(path_normalize_copy("a\\\\b//c", out, sizeof out), 0);
    EXPECT_STREQ(out, "a/b/c");
    EXPECT_EQ(path_normalize_copy("file:\\\\\\tmp\\a", out, sizeof out), 0);  // back slashes turn first
    EXPECT_STREQ(out, "/tmp/a");

    // A letter and a colon are enough, so "D:x" counts as absolute without a slash, but "1:x" does
    // not because a digit is no drive letter. The home form "~/x" counts as well.
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {{"~/x", true},  {"D:x", true},     {"file://x", true}, {"x/y", false}, {"/x", true},
                 {"\\x", true},  {"x:\\y", true},   {"1:x", false},     {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;

    EXPECT_STREQ(path_basename("/a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(path_basename("plain"), "plain");
    char dir[] = "/a/b/c.txt";
    // The file name is cut but the slash before it stays.
    EXPECT_STREQ(path_cut_dir(dir), "/a/b/");
    // The comparison works on normalised forms, so the leading blank, the back slash and the
    // doubled slash make no difference.
    EXPECT_TRUE(path_equal("/tmp//a", " /tmp\\a"));
    EXPECT_FALSE(path_equal("/tmp/a", "/tmp/b"));
    EXPECT_TRUE(path_same_dir("/tmp//a.txt", "/tmp/b.txt"));
    EXPECT_FALSE(path_same_dir("/tmp/a.txt", "/var/a.txt"));

    EXPECT_EQ(path_real("/", out, sizeof out), 0);
    EXPECT_STREQ(out, "/");
    testing::internal::CaptureStderr();
    EXPECT_EQ(path_real("/no/such/dir/x", out, sizeof out), -1);
    testing::internal::GetCapturedStderr();
}

TEST(StrQuote, IfNeeded)
{
    char out[16];
    // Each input goes through three functions, and the columns follow the order of the calls
    // below. A null pointer is treated like an empty text and still gives a pair of quotes. The
    // conf form differs in two ways: a tab alone does not cause quoting, but "#" does. Text that
    // already begins with the function's own quote is passed through unchanged.
    const struct {
        const char *in, *single, *dq, *conf;
    } cases[] = {
        {"", "''", "\"\"", "\"\""},
        {nullptr, "''", "\"\"", "\"\""},
        {"plain", "plain", "plain", "plain"},
        {"a b", "'a b'", "\"a b\"", "\"a b\""},
        {"a\tb", "'a\tb'", "\"a\tb\"", "a\tb"},
        {"a;b", "'a;b'", "\"a;b\"", "\"a;b\""},
        {"'a b'", "'a b'", "\"'a b'\"", "\"'a b'\""},  // already starts with the quote
        {"a#b", "a#b", "a#b", "\"a#b\""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(str_quote_if_needed(c.in, out, sizeof out), c.single);
        EXPECT_STREQ(str_dquote_if_needed(c.in, out, sizeof out), c.dq);
        EXPECT_STREQ(str_dquote_conf_if_needed(c.in, out, sizeof out), c.conf);
    }
    EXPECT_STREQ(str_quote_shell_if_needed("$HOME", '"', out, sizeof out), "\"$HOME\"");
    EXPECT_STREQ(str_quote_shell_if_needed("100%", '\'', out, sizeof out), "'100%'");
    testing::internal::CaptureStderr();
    // Text that does not fit yields an empty string, not a cut one that would lack its closing
    // quote.
    EXPECT_STREQ(str_quote_if_needed("a b c d e f g h", out, sizeof out), "");  // 17 bytes needed
    testing::internal::GetCapturedStderr();
}

TEST(StrQuote, Shell)
{
    char out[32];
    // Inside single quotes a shell cannot escape a quote, so the quoted part is closed first. One
    // quote is then written as \' and a run of quotes goes between double quotes, after which a
    // new quoted part opens. A lone quote needs no surrounding parts.
    const struct {
        const char *in, *out;
    } cases[] = {{"abc", "'abc'"},         {"it's", "'it'\\''s'"}, {"a''b", "'a'\"''\"'b'"},
                 {"'", "\\'"},             {"", "''"}};
    for (const auto &c : cases) {
        EXPECT_EQ(str_shell_quote(c.in, out, sizeof out), 0) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    // 'abc' with its quotes takes 5 characters plus the terminator, so 5 bytes are one too few.
    EXPECT_EQ(str_shell_quote("abc", out, 5), -1);
    EXPECT_STREQ(out, "");
}

TEST(StrMatch, Wildcards)
{
    // A pattern must cover the whole text, so "ab" does not match "abc", and "|" separates
    // alternatives unless a backslash makes it literal. The long row of "a" has no "c" to find; a
    // matcher that tried every way of sharing the letters among the stars would do a great deal of
    // work before giving up.
    const struct {
        const char *text, *pattern;
        bool match, imatch;
    } cases[] = {
        {"abc", "a*c", true, true},    {"abc", "x|a?c", true, true},   {"abc", "a\\*c", false, false},
        {"a*c", "a\\*c", true, true},  {"abc", "A*", false, true},     {"", "*", true, true},
        {"", "", true, true},          {"abc", "", false, false},      {"abc", "*b*", true, true},
        {"abc", "ab", false, false},   {"a|b", "a\\|b", true, true},   {"aaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false, false},
        {"x.log", "*.txt|*.log", true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
        // The second matcher ignores case, which changes the outcome only for "A*".
        EXPECT_EQ(str_imatch(c.text, c.pattern), c.imatch) << c.text << " ~i " << c.pattern;
    }
}

}  // namespace
