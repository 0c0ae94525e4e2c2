// The built-in commands and the shell's own reports and functions, each run
// through exec_commands in buffer mode ("<0>" marks the end of a command).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblog/log2.h"
#include "libpal/os/os_panic.h"
#include "libsh/libsh_alias.h"
#include "libsh_test_session.h"
#include "temp_dir.h"

namespace {

using LibshCmds = LibshTable;

// Splits at each newline and drops it. Text after the last newline is kept as an element of its
// own, which is how the closing mark becomes the last entry: "a\nb\n<0>" gives {"a", "b", "<0>"}.
// Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

TEST_F(LibshCmds, Echo)
{
    // Each row holds a command, its output and its result. An octal escape takes at most three
    // digits and stops before its value passes one byte: \101 is 65, "A"; \400 would be 256, so
    // \40 gives a blank and the 0 stays; \0101 is \010, a backspace, then 1. \c drops only the
    // final newline, so the b after it still prints. With -eE the later letter wins, and unknown
    // options as well as "--" are printed as text.
    check({
        {"echo a b", "a b\n<0>", 0},
        {"echo", "\n<0>", 0},
        {"echo -n hi", "hi<0>", 0},
        {"echo -x", "-x\n<0>", 0},
        {"echo - a", "- a\n<0>", 0},
        {"echo -n -- a", "-- a<0>", 0},
        {"echo -e \\101", "A\n<0>", 0},
        {"echo \\n", "\\n\n<0>", 0},
        {"echo -e a\\tb\\\\c", "a\tb\\c\n<0>", 0},
        {"echo -e a\\cb", "ab<0>", 0},
        {"echo -e \\400", " 0\n<0>", 0},
        {"echo -e \\0101", "\b1\n<0>", 0},
        {"echo -e x\\", "x\\\n<0>", 0},
        {"echo -e \\q", "\\q\n<0>", 0},
        {"echo -eE \\t", "\\t\n<0>", 0},
        {"echo -nh x", "echo [opt] [string|var]...\nEcho the STRING(s) to output\n\t-h Display this help\n<0>", 1},
        {"echo a -n", "a -n\n<0>", 0},
    });
}

TEST_F(LibshCmds, PwdAndOptionErrors)
{
    // Kept both as the expected output of pwd and as the way back after the test has left this
    // directory.
    char dir[4096];
    ASSERT_NE(getcwd(dir, sizeof(dir)), nullptr);
    check({
        {"pwd -h", "pwd\nPrint working directory\n\t-h Display this help\n<0>", 0},
        {"pwd -q", std::string(dir) + "\n<0>", 0},  // unknown option: reported on stderr, ignored
    });
    // A working directory that was removed cannot be read.
    temp_dir gone;
    // Linux lets a process remove the directory it stands in; getcwd then fails with ENOENT, which
    // is the error text expected below.
    ASSERT_EQ(chdir(gone.path.c_str()), 0);
    ASSERT_EQ(rmdir(gone.path.c_str()), 0);
    std::string out = s.run("pwd;echo not run");
    int32_t rc = s.result;
    // The working directory belongs to the whole process, so it is restored before the output is
    // checked. The output also shows that a failing pwd ends the command list: the echo after ";"
    // leaves no trace.
    ASSERT_EQ(chdir(dir), 0);
    EXPECT_EQ(out, "os_getcwd err: [No such file or directory]\n<0>");
    EXPECT_EQ(rc, -1);
}

TEST_F(LibshCmds, ShowListsAndPrintsReports)
{
    std::string listing = s.run("show");
    EXPECT_EQ(s.result, 0);
    std::vector<std::string> l = lines_of(listing);
    // Stops the test here when the list is short, since the fixed indexes below would read past
    // the end of the vector.
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], "Show the status of the program");
    EXPECT_EQ(l[1], "show info -- View program running global info");
    EXPECT_EQ(l[2], "show memory -- View program memory stats");
    EXPECT_EQ(l[3], "show llog -- show last log");
    EXPECT_EQ(l[4], "show dvar -- View program Dynamic variable");
    // More than one argument falls back to the same listing as none.
    EXPECT_EQ(s.run("show a b"), listing);

    check({{"show nosuch;pwd", "error: The show variable 'nosuch' does not exist\n<0>", LIBSH_ENOENT}});

    // Five counters and the closing mark make six lines.
    std::vector<std::string> mem = lines_of(s.run("sm"));
    ASSERT_EQ(mem.size(), 6u);
    EXPECT_EQ(mem[0].rfind("malloc_count=", 0), 0u);
    EXPECT_EQ(mem[4].rfind("malloc_max_bytes=", 0), 0u);
    EXPECT_EQ(mem[5], "<0>");
    const char *counters[] = {"malloc_count=", "malloc_bytes=", "malloc_max_size=", "malloc_max_count=",
                              "malloc_max_bytes="};
    for (size_t i = 0; i < std::size(counters); i++) {
        EXPECT_EQ(mem[i].rfind(counters[i], 0), 0u) << mem[i];
        // The search starts just behind the "=", so a sign, a blank or a unit in the value fails
        // the check.
        EXPECT_EQ(mem[i].find_first_not_of("0123456789", strlen(counters[i])), std::string::npos) << mem[i];
    }

    std::string dvars = s.run("sd");
    EXPECT_NE(dvars.find("log.level="), std::string::npos) << dvars;

    // The marker has to be logged before the command runs, because the report shows what the log
    // already holds.
    LOGE("mish2", "marker for llog\n");
    EXPECT_NE(s.run("show llog").find("marker for llog"), std::string::npos);
}

// With start position 0, rfind can match only at the beginning, so the rest of the string is not
// scanned.
bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(LibshCmds, InfoReportLinesInOrder)
{
    std::vector<std::string> info = lines_of(s.run("si"));
    const char *names[] = {"ver=",      "ver_date=",      "start_time=",  "is_root=",  "log_level=",
                           "bsv_pipe_name=", "cpu_endian=", "os_info=", "hw_info=", "os_start_time="};
    // One line for each name plus the closing mark; the exact size also makes the fixed indexes
    // below valid.
    ASSERT_EQ(info.size(), std::size(names) + 1);
    for (size_t i = 0; i < std::size(names); i++)
        EXPECT_TRUE(starts_with(info[i], names[i])) << info[i];
    EXPECT_EQ(info.back(), "<0>");
    EXPECT_TRUE(info[3] == "is_root=0" || info[3] == "is_root=1") << info[3];
    // Compared with the level in force now, so the test does not depend on what the level was at
    // its start.
    EXPECT_EQ(info[4], std::string("log_level=") + log2_get_level_name(nullptr));
    EXPECT_EQ(info[5], "bsv_pipe_name=''");
    EXPECT_EQ(info[6], "cpu_endian=little");
    // The 8 skips "hw_info="; what follows may hold lowercase hex digits only.
    EXPECT_EQ(info[8].find_first_not_of("0123456789abcdef", 8), std::string::npos) << info[8];
    // Durations hold blanks and come quoted; the host's uptime is far below
    // the 54 years that the boot time's epoch value would give.
    EXPECT_TRUE(starts_with(info[2], "start_time='")) << info[2];
    EXPECT_TRUE(starts_with(info[9], "os_start_time='")) << info[9];
    // The number starts at index 15, right after "os_start_time='". For "os_start_time='12 days"
    // the blank is at 17, so substr(15, 2) gives 12. An uptime without a day part passes before
    // stol is reached.
    size_t days = info[9].find(" day");
    EXPECT_TRUE(days == std::string::npos || std::stol(info[9].substr(15, days - 15)) < 20000) << info[9];
}

TEST_F(LibshCmds, SetChangesLogLevel)
{
    // The log level outlives this test, so it is saved here and put back at the end.
    int32_t before = log2_get_level(nullptr);
    std::string help = s.run("set");
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(help.rfind("Set public options\n", 0), 0u);
    EXPECT_NE(help.find("set log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output level\n"),
              std::string::npos);
    EXPECT_EQ(s.run("set -h"), help);
    EXPECT_EQ(s.result, 0);
    // The help text is the same in all three cases; only the result differs: 0 when it was asked
    // for with -h, -1 when the argument count is wrong.
    EXPECT_EQ(s.run("set a b c"), help);
    EXPECT_EQ(s.result, -1);

    check({{"set log.level dbg", "<0>", 0}});
    EXPECT_EQ(log2_get_level(nullptr), 7);
    EXPECT_EQ(s.run("sd"), "log.level=dbg\n<0>");
    EXPECT_EQ(s.run("set log.level loud"), "error: invalid param [loud]\n\n<0>");
    EXPECT_LT(s.result, 0);
    // A level name that is not known must leave the earlier level, 7 for dbg, in force.
    EXPECT_EQ(log2_get_level(nullptr), 7);
    check({{"set nosuch 1;pwd", "error: The set variable 'nosuch' does not exist\n<0>", LIBSH_ENOENT}});
    log2_set_level(nullptr, before);
}

TEST_F(LibshCmds, CallRunsFunctions)
{
    check({{"call nosuch;pwd", "error: The call func 'nosuch' does not exist\n<0>", LIBSH_ENOENT}});
    int32_t before = log2_get_level(nullptr);
    // Level 8 is one above dbg, so that the verbose message is written too.
    log2_set_level(nullptr, 8);
    testing::internal::CaptureStderr();
    std::string out = s.run("c tlog");
    std::string err = testing::internal::GetCapturedStderr();
    log2_set_level(nullptr, before);
    // The log messages go to stderr, so the command buffer holds nothing but the end marks.
    EXPECT_EQ(out, "<0><0>");
    EXPECT_EQ(s.result, 0);
    const char *msgs[] = {"log_verb", "log_debug", "log_info", "log_notice", "log_warn", "log_error", "log_crit2"};
    size_t pos = 0;
    for (const char *m : msgs) {
        // Each search starts where the previous message was found, which checks the order as well
        // as the presence. A missing message leaves pos as it is, so the later ones are still
        // checked.
        size_t at = err.find(m, pos);
        EXPECT_NE(at, std::string::npos) << m << " in\n" << err;
        pos = at == std::string::npos ? pos : at;
    }
}

TEST_F(LibshCmds, KillEndsTheProcessWithStatusZero)
{
    // The command ends its process, so it runs in the child that EXPECT_EXIT starts; the last
    // argument is matched against that child's stderr.
    EXPECT_EXIT(s.run("call kill"), ::testing::ExitedWithCode(0), "user req exit!!");
}

TEST_F(LibshCmds, NullRunsTheCrashHandler)
{
    // The handler is installed inside the block, so only the child gets it. It must turn the crash
    // into a normal exit with 254: ExitedWithCode does not accept a process killed by a signal.
    EXPECT_EXIT(
        {
            os_panic_install();
            s.run("call null");
        },
        ::testing::ExitedWithCode(254), "user req null=0 !!");
}

std::string data_path(const char *name) { return std::string(VEXA_TEST_DATA) + "/sh/" + name; }

TEST_F(LibshCmds, SourceRunsAFileLineByLine)
{
    const std::string path = data_path("basic.sh");
    // echo one / empty line (repeats it) / comment / echo two / unknown / echo three
    std::string expect = "one\n<0>one\n<0><0>two\n<0>command not found: [nosuch]\n"
                         "Type `help` to learn how to use prompt\n<0>three\n<0><0>";
    // Each line of the file leaves its own mark, even the comment, and the source command adds the
    // last one. An unknown command neither stops the file nor changes the final result of 0.
    EXPECT_EQ(s.run("source " + path), expect);
    EXPECT_EQ(s.result, 0);
    const std::string help = "source [opt] [file]...\nExec commands from file\n-h: Display this help\n<0>";
    check({
        {"source", help, 1},
        {"source -h", help, 0},
        {"source /nonexistent/x.sh;pwd", "open:[/nonexistent/x.sh] error:No such file or directory\n<0>", -1},
    });
}

TEST_F(LibshCmds, SourceNestingIsLimited)
{
    temp_dir dir;
    std::string self = dir.file("self.sh");
    // The file prints "in" and then sources itself. The outer source counts as the first level, so
    // eight levels print and the ninth is refused.
    std::ofstream(self) << "echo in\nsource " << self << "\n";
    std::string out = s.run("source " + self);
    EXPECT_EQ(s.result, 0);
    size_t ins = 0;
    // Stepping p by one past each match keeps find from returning the same place again.
    for (size_t p = 0; (p = out.find("in\n", p)) != std::string::npos; p++)
        ins++;
    EXPECT_EQ(ins, 8u);
    EXPECT_NE(out.find("nested more than 8 deep"), std::string::npos) << out;

    // An empty line repeats the source command that is reading the file.
    std::string blank = dir.file("blank.sh");
    std::ofstream(blank) << "\n";
    out = s.run("source " + blank);
    EXPECT_NE(out.find("nested more than 8 deep"), std::string::npos) << out;
}

// Output of sourcing a temporary file that holds text.
std::string source_text(test_session &s, const std::string &text)
{
    // The directory lives until the return expression is done, so the file is still there while
    // the command reads it.
    temp_dir dir;
    std::string path = dir.file("text.sh");
    std::ofstream(path, std::ios::binary) << text;
    return s.run("source " + path);
}

// Only regular files are read: /dev/zero would never end, and its lines of
// zero bytes must not count as empty lines that repeat the source command.
TEST_F(LibshCmds, SourceReadsRegularFilesOnly)
{
    check({
        {"source /dev/zero;pwd", "open:[/dev/zero] error:not a regular file\n<0>", -1},
        {"source /tmp", "open:[/tmp] error:not a regular file\n<0>", -1},
    });
    // The zero byte is added as a separate string because a literal would end at it. That line
    // prints nothing, not even a mark, while the last line runs although it has no newline.
    std::string out = source_text(s, "echo one\n" + std::string(1, '\0') + "echo hidden\n\necho two");
    EXPECT_EQ(out, "one\n<0>one\n<0>two\n<0><0>") << out;  // only the empty line repeats "echo one"
}

TEST_F(LibshCmds, SourceCutsAnOverLongLineInsteadOfSplittingIt)
{
    // The word "tail" lies beyond the cut, so finding it would mean the rest of the line was run
    // or reported. The next line must still run whole.
    std::string out = source_text(s, "echo " + std::string(5000, 'x') + " echo tail\necho after\n");
    EXPECT_EQ(out.find("tail"), std::string::npos) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_NE(out.find("after\n"), std::string::npos);
}

}  // namespace
