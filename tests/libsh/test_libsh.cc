// The interpreter driven through exec_commands in buffer mode: splitting,
// comments, aliases, assignments, unknown commands, the last-command memory,
// help, and the markers that end each command ("<0>").
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "libpal/memory/os_mem.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_cmds.h"
#include "libsh/libsh_env.h"
#include "libsh_test_session.h"

namespace {

// Gives an empty string when the directory can't be read.
std::string cwd()
{
    char dir[4096];
    return getcwd(dir, sizeof(dir)) ? std::string(dir) : std::string();
}

const std::string k_not_found_tail = "Type `help` to learn how to use prompt\n";

// The end marker is left out, so each expectation adds it where the command ends. An empty word
// shows as [].
std::string not_found(const std::string &word) { return "command not found: [" + word + "]\n" + k_not_found_tail; }

using LibshExec = LibshTable;

TEST_F(LibshExec, SplittingCommentsAndUnknownCommands)
{
    const std::string pwd = cwd() + "\n<0>";
    // Empty pieces between semicolons are skipped, but a blank one is a command with an empty
    // name. An unknown command ends the line, so the pwd after nosuch doesn't run. Double quotes
    // are removed and single ones kept, and both protect a semicolon. Quotes are checked for the
    // whole line first: in "echo 'a;pwd" nothing runs.
    check({
        {"pwd", pwd, 0},
        {"  pwd  ", pwd, 0},
        {"pwd;pwd", pwd + pwd, 0},
        {"pwd;;pwd", pwd + pwd, 0},
        {"pwd; ;pwd", pwd + not_found("") + "<0>", LIBSH_ENOENT},
        {"nosuch;pwd", not_found("nosuch") + "<0>", LIBSH_ENOENT},
        {"# pwd", "<0>", 0},
        {"pwd;# comment;pwd", pwd + pwd, 0},
        {"echo \"a;b\"", "a;b\n<0>", 0},
        {"echo 'a;b';echo c", "'a;b'\n<0>c\n<0>", 0},
        {"echo \"a b\" c", "a b c\n<0>", 0},
        {"echo 'a b' c", "'a b' c\n<0>", 0},
        {";pwd;", pwd, 0},
        {"echo \"x';echo y", "x'\n<0>y\n<0>", 0},
        {"\"", "error: unbalanced quote in [\"]\n<0>", -1},
        {"echo 'a;pwd", "error: unbalanced quote in [echo 'a;pwd]\n<0>", -1},
    });
}

// Commands of few and of many words (the word list of a long one does not
// fit the interpreter's small stack area).
TEST_F(LibshExec, EveryWordOfShortAndLongCommands)
{
    // The 1500 words make a line of 3004 characters, short enough to escape the line cut, so only
    // the number of words is put to the test.
    for (int words : {1, 40, 1500}) {
        std::string text;
        for (int i = 0; i < words; i++)
            text += (i ? " " : "") + std::to_string(i % 10);
        EXPECT_EQ(s.run("echo " + text), text + "\n<0>") << words;
    }
}

TEST_F(LibshExec, OverlongLineIsCutBeforeSplitting)
{
    std::string line = "echo " + std::string(5000, 'x');
    // Of the 4095 characters kept, "echo " takes 5, which leaves 4090. Comparing inside
    // EXPECT_TRUE prints just the size on failure and not thousands of characters.
    std::string out = s.run(line);
    EXPECT_TRUE(out == std::string(4095 - 5, 'x') + "\n<0>") << out.size();
    EXPECT_EQ(s.result, 0);
}

TEST_F(LibshExec, AssignmentsGoToTheShellEnvironment)
{
    // A piece counts as an assignment when it has a name without blanks, one equals sign and a
    // value, which may hold blanks unquoted. Anything else is looked up as a command, by its first
    // word.
    check({
        {"SHT_X=1", "<0>", 0},
        {"SHT_Y=two words;SHT_X=3", "<0>", 0},
        {"SHT_X=", not_found("SHT_X=") + "<0>", LIBSH_ENOENT},
        {"SHT_X=1=2", not_found("SHT_X=1=2") + "<0>", LIBSH_ENOENT},
        {"SHT X=1", not_found("SHT") + "<0>", LIBSH_ENOENT},
    });
    std::string env = s.run("env");
    // The leading line break ties the match to the start of a line, so a longer name ending in
    // SHT_X can't satisfy it.
    EXPECT_NE(env.find("\nSHT_X=3\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nSHT_Y=two words\n"), std::string::npos);
    EXPECT_EQ(env.find("SHT_X=1"), std::string::npos);
    // Removing a variable that doesn't exist is not an error, but giving no name is.
    check({
        {"unset", "unsetenv: Too few arguments\n<0>", -1},
        {"unset SHT_NONE", "<0>", 0},
        {"unset SHT_X SHT_Y", "<0>", 0},
        {"unset -h", "unset [var ...]\nCancel environment variable\n\t-h Display this help\n<0>", 0},
    });
    EXPECT_EQ(s.run("env").find("SHT_"), std::string::npos);
}

TEST_F(LibshExec, AliasesExpandOnceAndCanBeChanged)
{
    // "a" is itself a default alias, for the command that lists them.
    std::string listing = s.run("a");
    EXPECT_NE(listing.find("a=alias\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sm=show memory\n"), std::string::npos);
    EXPECT_EQ(s.run("s nosuch"), "error: The show variable 'nosuch' does not exist\n<0>");
    // Without quotes the first line defines x as "show" and then looks up "info" as a second name,
    // hence the result 1. An alias for x yields the word x, which isn't expanded again. One
    // unknown name doesn't stop unalias from removing the others, and once all are gone "a" is an
    // unknown command.
    check({
        {"alias x=show info", "info not found\n<0>", 1},
        {"alias x", "x=show\n<0>", 0},
        {"alias x=\"echo hi there\"", "<0>", 0},
        {"x", "hi there\n<0>", 0},
        {"x again", "hi there again\n<0>", 0},
        {"alias y=x", "<0>", 0},
        {"y", not_found("x") + "<0>", LIBSH_ENOENT},  // not recursive
        {"alias empty=", "<0>", 0},
        {"empty", not_found("") + "<0>", LIBSH_ENOENT},
        {"alias -h", "<0>", 0},
        {"unalias x y nope", "nope not found\n<0>", 1},
        {"alias x", "x not found\n<0>", 1},
        {"unalias -a", "<0>", 0},
        {"a", not_found("a") + "<0>", LIBSH_ENOENT},
        {"alias", "<0>", 0},
    });
}

TEST_F(LibshExec, AliasListingWalksBucketsInOrder)
{
    alias_clear();
    // "b" and "ab" share no bucket with "a"; chains keep definition order.
    ASSERT_EQ(alias_hash(""), 0u);
    // For "a", whose code is 97, this is 1649 % 39 = 11.
    ASSERT_EQ(alias_hash("a"), (16u * 'a' + 'a') % 39);
    alias_set("b", "2");
    alias_set("a", "1");
    // Setting an existing name changes its value without adding an entry, so the listing shows "a"
    // once.
    alias_set("a", "one");  // replaced in place
    std::string expect;
    const char *names[] = {"a", "b"};
    // The listing follows bucket numbers and not the order of definition, so the expected names
    // are put in hash order.
    if (alias_hash("a") > alias_hash("b"))
        std::swap(names[0], names[1]);
    for (const char *n : names)
        expect += std::string(n) + "=" + (n[0] == 'a' ? "one" : "2") + "\n";
    EXPECT_EQ(s.run("alias"), expect + "<0>");
    // The value is handed over to the caller, who releases it with os_free.
    char *v = alias_get("a");
    EXPECT_STREQ(v, "one");
    os_free(v);
}

TEST_F(LibshExec, LastCommandMemory)
{
    const std::string pwd = cwd() + "\n<0>";
    // An empty or blank line repeats the remembered one. An unknown command or an unbalanced quote
    // clears the memory, so the next empty line yields just a marker. A command that runs and
    // fails, like call without arguments, is still remembered.
    check({
        {"", "<0>", 0},
        {"pwd", pwd, 0},
        {"", pwd, 0},
        {"   ", pwd, 0},
        {"nosuch", not_found("nosuch") + "<0>", LIBSH_ENOENT},
        {"", "<0>", 0},
        {"pwd;call", pwd + "call application commands\ncall kill -- Execute exit() to exit the process\n"
                           "call null -- null memory access exception\ncall tlog -- Test All log level output\n<0>",
         -1},
        {"", pwd + "call application commands\ncall kill -- Execute exit() to exit the process\n"
                   "call null -- null memory access exception\ncall tlog -- Test All log level output\n<0>",
         -1},
        {"'", "error: unbalanced quote in [']\n<0>", -1},
        {"", "<0>", 0},
    });
    char last[LIBSH_LINE_SIZE];
    s.run("echo x; echo y");
    libsh_last_cmd(last, sizeof(last));
    // The memory keeps the whole line as typed, not the last command in it.
    EXPECT_STREQ(last, "echo x; echo y");
}

TEST_F(LibshExec, HelpListsOrRunsTheCommandsOwnHelp)
{
    std::string list;
    // The expected list is built from the command table itself, up to the entry with a null name,
    // so it follows changes there.
    for (const libsh_cmd *c = libsh_cmds; c->name; c++) {
        char line[128];
        snprintf(line, sizeof(line), "%-10s\t%s\n", c->name, c->help);
        list += line;
    }
    list += "\nFor more information, type 'help command' for each command.\ne.g. help pwd\n";
    EXPECT_EQ(libsh_cmds_count(), 14);
    // Ten padded columns, a tab and "Show " are 16 characters; this pins the layout apart from the
    // format string used above.
    EXPECT_EQ(list.substr(0, 16), "show      \tShow ");
    // For a known command, help runs it with -h, which is why show complains about a variable of
    // that name. An unknown name, or help itself, gives the full list.
    check({
        {"help", list + "<0>", 0},
        {"?", list + "<0>", 0},
        {"help nosuch", list + "<0>", 0},
        {"help help", list + "<0>", 0},
        {"help pwd", "pwd\nPrint working directory\n\t-h Display this help\n<0>", 0},
        {"? pwd", "pwd\nPrint working directory\n\t-h Display this help\n<0>", 0},
        {"help show", "error: The show variable '-h' does not exist\n<0>", 0},
        {"help echo", "echo [opt] [string|var]...\nEcho the STRING(s) to output\n\t-h Display this help\n<0>", 0},
        {"help exit", "exit\nExit the service program\n<0>", 0},
        {"help quit", "quit\nQuit the current session\n<0>", 0},
    });
    // Asking for help on exit and quit must not end the session.
    EXPECT_EQ(s.ctx.exit_flag, 0);
    EXPECT_STREQ(libsh_cmd_help_text("nosuch"), "get cmd help failed");
    // Command names are matched with their case.
    EXPECT_EQ(libsh_cmd_find("Help"), nullptr);
}

// Counts calls of the exit hook, which lets the test run exit without ending the process.
int g_exit_calls;
int32_t count_exit()
{
    g_exit_calls++;
    return 0;
}

TEST_F(LibshExec, ExitAndQuitEndTheSession)
{
    libsh_set_exit_proc(count_exit);
    g_exit_calls = 0;
    EXPECT_EQ(s.run("quit"), "<0><0>");
    EXPECT_EQ(s.ctx.exit_flag, 1);
    // Quit ends the session only; the hook belongs to exit.
    EXPECT_EQ(g_exit_calls, 0);
    // Cleared so that the flag seen after the next command is that command's own doing.
    s.ctx.exit_flag = 0;
    EXPECT_EQ(s.run("e"), "<0><0>");  // default alias of exit
    EXPECT_EQ(s.ctx.exit_flag, 1);
    EXPECT_EQ(g_exit_calls, 1);
    // The hook is process-wide, so it is taken out again before other tests run.
    libsh_set_exit_proc(nullptr);
}

// Sessions share aliases, environment and last command; under the thread
// checker concurrent changes must not race.
TEST(LibshConcurrency, SessionsShareTablesSafely)
{
    // Set up once before the threads start; each session calls it again from its own thread.
    libsh_init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            // Session and buffer belong to one thread, which leaves the library's tables as the
            // shared part.
            test_session s;
            // A name per thread keeps the sessions on separate entries while they change the same
            // tables.
            std::string name = "cc" + std::to_string(t);
            for (int i = 0; i < 200; i++) {
                s.run("alias " + name + "=pwd;" + name + ";CC_V" + std::to_string(t) + "=" + std::to_string(i));
                s.run("");
                s.run("unalias " + name + ";unset CC_V" + std::to_string(t) + ";env");
            }
        });
    for (auto &th : threads)
        th.join();
    // The empty lines repeat whatever line any session ran last, so only the
    // untouched entries are predictable.
    char *v = alias_get("a");
    EXPECT_STREQ(v, "alias");
    os_free(v);
}

}  // namespace
