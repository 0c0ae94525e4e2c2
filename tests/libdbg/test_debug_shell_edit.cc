#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "libdbg/debug_shell_edit.h"

namespace {

// Replies as the daemon gives them (CR already dropped by the client).
const char *k_help = "show      \tShow the status of the program\nset       \tSet public options\n"
                     "source    \tExec commands from file\n\n"
                     "For more information, type 'help command'.\ne.g. help pwd\n";
const char *k_show = "Show the status of the program\nshow info -- View program running global info\n"
                     "show memory -- View program memory stats\nshow llog -- show last log\n";
const char *k_dvar = "log.level=info  (file: dbg)\nlog.lines=3\n";

struct DebugShellEditWords : ::testing::Test {
    void SetUp() override
    {
        w = debug_shell_edit_words_new();
        ASSERT_EQ(debug_shell_edit_learn(w, DBGSH_WORD_COMMAND, k_help), 3u);
        ASSERT_EQ(debug_shell_edit_learn(w, DBGSH_WORD_REPORT, k_show), 3u);
        ASSERT_EQ(debug_shell_edit_learn(w, DBGSH_WORD_VARIABLE, k_dvar), 2u);
    }
    void TearDown() override { debug_shell_edit_words_free(w); }
    dbgsh_words *w = nullptr;
};

TEST_F(DebugShellEditWords, TabCompletesByPositionInTheCommand)
{
    struct {
        const char *line, *insert, *matches;
        uint32_t n;
    } cases[] = {
        {"sh", "ow ", "", 1},                   // a command name
        {"s", "", "show set source", 3},        // no common rest: the list
        {"so", "urce ", "", 1},
        {"show m", "emory ", "", 1},            // a report after show
        {"show ", "", "info memory llog", 3},
        {"set log.", "l", "log.level log.lines", 2},  // the common rest of two variables
        {"set -w log.le", "vel ", "", 1},       // also after set -w
        {"pwd;sh", "ow ", "", 1},               // the command after the last ";"
        {"show info x", "", "", 0},             // no third word of show
        {"echo sh", "", "", 0},                 // nothing after other commands
        {"zz", "", "", 0},
    };
    for (const auto &c : cases) {
        char insert[64], matches[256];
        EXPECT_EQ(debug_shell_edit_complete(w, c.line, insert, sizeof insert, matches, sizeof matches), c.n) << c.line;
        EXPECT_STREQ(insert, c.insert) << c.line;
        EXPECT_STREQ(matches, c.matches) << c.line;
    }
}

TEST_F(DebugShellEditWords, LearningTwiceKeepsOneOfEachWord)
{
    debug_shell_edit_learn(w, DBGSH_WORD_COMMAND, k_help);
    char insert[64], matches[256];
    EXPECT_EQ(debug_shell_edit_complete(w, "s", insert, sizeof insert, matches, sizeof matches), 3u);
}

TEST(DebugShellEdit, NoEditorWithoutATerminal)
{
    // The test's standard input is no terminal (ctest gives none): plain lines then.
    if (isatty(0))
        GTEST_SKIP() << "run on a terminal";
    EXPECT_EQ(debug_shell_edit_open("vexa>", nullptr, nullptr), nullptr);
}

}  // namespace
