// The word splitter: quotes and backslashes by the Windows command-line rules,
// the counting pass and the filling pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_argv.h"

namespace {

std::vector<std::string> split(const char *line)
{
    int32_t argc = -1;
    char **argv = str_cmdline_split(line, &argc);
    std::vector<std::string> words;
    if (!argv)
        return {"<null>"};
    for (int32_t i = 0; i < argc; i++)
        words.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    os_free(argv);
    return words;
}

using words = std::vector<std::string>;

TEST(StrCmdline, QuoteAndBackslashRules)
{
    struct {
        const char *line;
        words expect;
    } cases[] = {
        {"", {}},
        {"echo", {"echo"}},
        {"echo \"a b\" c", {"echo", "a b", "c"}},
        {"echo 'a b' c", {"echo", "'a", "b'", "c"}},
        {"echo  \t a\t\tb  ", {"echo", "a", "b"}},
        {"echo a\\\"b", {"echo", "a\"b"}},            // odd run: literal quote
        {"echo a\\\\\"b c\"", {"echo", "a\\b c"}},     // even run: half the backslashes, quote groups
        {"echo a\\\\\\\"b", {"echo", "a\\\"b"}},       // three: one backslash and a literal quote
        {"echo a\\\\b", {"echo", "a\\\\b"}},           // not before a quote: all kept
        {"echo \"a\"\"b\" c", {"echo", "a\"b", "c"}},  // doubled quote inside quotes
        {"echo \"\"", {"echo", ""}},
        {"echo x\\", {"echo", "x\\"}},
        {"\"my cmd\"\\x arg", {"my cmd\\x", "arg"}},   // first word: backslash plain, quotes dropped
        {"a\\\"b c", {"a\\b c"}},                      // first word: the quote still toggles
        {" lead", {"", "lead"}},
        {"alias x=\"show info\"", {"alias", "x=show info"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split(c.line), c.expect);
    }
}

TEST(StrCmdline, CountingPassSizesTheFillingPass)
{
    int32_t argc = 0, bytes = 0;
    str_cmdline_to_argv("ab \"c d\" e", nullptr, nullptr, &argc, &bytes);
    EXPECT_EQ(argc, 4);                 // three words and the null pointer
    EXPECT_EQ(bytes, 3 + 4 + 2);        // "ab", "c d", "e" with terminators
    std::vector<char *> argv(argc);
    std::vector<char> buf(bytes);
    int32_t argc2 = 0, bytes2 = 0;
    str_cmdline_to_argv("ab \"c d\" e", argv.data(), buf.data(), &argc2, &bytes2);
    EXPECT_EQ(argc2, argc);
    EXPECT_EQ(bytes2, bytes);
    EXPECT_STREQ(argv[1], "c d");
    EXPECT_EQ(argv[3], nullptr);
}

}  // namespace
