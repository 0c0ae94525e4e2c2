// The log file: its line, its size limit, its recreation, its settings from
// the configuration file, and the end of the process at level 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "liblog/log2.h"
#include "liblog/log2_trace.h"
#include "libpal/memory/os_mem.h"
#include "log2_helpers.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A private context writing only to a file in its own directory.
struct file_ctx : log2_scoped {
    log2_tmpdir dir;
    std::string path = dir.file("t.log");
    explicit file_ctx(const char *flags = "func")
    {
        log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
        log2_ioctl(c, LOG2_IOC_FLAGS_TEXT, (void *)flags, 0);
        EXPECT_EQ(log2_ioctl(c, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
        log2_ioctl(c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    }
    void line(const char *text, uint32_t level = LOG2_INFO)
    {
        log2_print(c, level, "tst", __FILE__, __LINE__, "fn", "%s", text);
    }
    // The directory watcher notices a deletion or rename a moment later (later
    // still on a loaded machine): logs probe lines until one reaches a new
    // file at the path, at most five seconds.
    void wait_for_new_file()
    {
        for (int i = 0; i < 500; i++) {
            line("probe");
            if (log2_read_file(path).find("probe") != std::string::npos)
                return;
            usleep(10 * 1000);
        }
        ADD_FAILURE() << "the log file was not re-created";
    }
};

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

const char *k_stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )";

}  // namespace

TEST(Log2File, LineFieldsInOrder)
{
    file_ctx f("time|tid|func");
    f.line("first");
    f.line("warned\n", LOG2_WARN);
    auto lines = log2_lines(log2_read_file(f.path));
    ASSERT_EQ(lines.size(), 2u);
    std::string pid = std::to_string(getpid());
    // The file gets the short text: the function piece onward, no terminal prefix.
    EXPECT_TRUE(log2_match(lines[0], (std::string("^") + k_stamp + "INFO  " + pid +
                                                      R"( --- \[[^\]]+\] tst fn\(\): first$)")))
        << lines[0];
    EXPECT_TRUE(log2_match(lines[1], (std::string("^") + k_stamp + "WARN  " + pid +
                                                      R"( --- \[[^\]]+\] tst fn\(\): warned$)")))
        << lines[1];
    EXPECT_STREQ(log2_get_file_path(f.c), f.path.c_str());
    EXPECT_GE(log2_get_file_fd(f.c), 0);
}

TEST(Log2File, RelativeNameInsideTheDirectory)
{
    log2_scoped s;
    log2_tmpdir dir;
    std::string sub = dir.file("a/b");
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE_DIR, (void *)sub.c_str(), 0), 0);
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)"r.log", 0), 0);
    EXPECT_EQ(std::string(log2_get_file_path(s.c)), sub + "/r.log");
    // A name under a missing directory cannot be opened.
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)dir.file("none/x.log").c_str(), 0), -1);
}

TEST(Log2File, SizeCutKeepsWholeLinesOfTheNewerHalf)
{
    file_ctx f;
    log2_ioctl(f.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)4096, 0);
    off_t last = 0;
    int cuts = 0;
    for (int i = 0; i < 200; i++) {
        std::string text = "line " + std::to_string(i) + " " + std::string(i % 37, 'x');
        f.line(text.c_str());
        off_t now = size_of(f.path);
        ASSERT_LT(now, 4096) << i;
        if (now < last) {
            cuts++;
            EXPECT_LE(now, 2048) << i;
            std::string content = log2_read_file(f.path);
            auto lines = log2_lines(content);
            ASSERT_FALSE(lines.empty());
            for (const auto &l : lines)
                EXPECT_TRUE(log2_match(l, (std::string("^") + k_stamp))) << l;
            EXPECT_NE(lines.back().find("fn(): " + text), std::string::npos);
            EXPECT_EQ(content.back(), '\n');
        }
        last = now;
    }
    EXPECT_GE(cuts, 3);
    // No temporary file stays behind.
    EXPECT_EQ(size_of(f.path + ".cut"), -1);
}

// When no copy can be made (here a directory stands at the copy's name; a
// full disk or no descriptor left do the same), the newer half is moved to
// the front of the file in place: the file stays under its limit and keeps
// whole lines, the newest last, in order.
TEST(Log2File, CutWithoutACopyIsMadeInPlace)
{
    file_ctx f;
    log2_ioctl(f.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)4096, 0);
    ASSERT_EQ(mkdir((f.path + ".cut").c_str(), 0700), 0);
    ino_t ino = 0;
    struct stat st;
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    ino = st.st_ino;
    for (int i = 0; i < 300; i++) {
        f.line(("line " + std::to_string(i) + " " + std::string(i % 37, 'x')).c_str());
        ASSERT_LT(size_of(f.path), 4096) << i;
    }
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);  // cut in place, never replaced
    auto lines = log2_lines(log2_read_file(f.path));
    ASSERT_GT(lines.size(), 10u);
    int last = -1;
    for (const auto &l : lines) {
        ASSERT_TRUE(log2_match(l, (std::string("^") + k_stamp + ".* fn\\(\\): line \\d+ x*$"))) << l;
        int n = std::stoi(l.substr(l.find("line ") + 5));
        EXPECT_EQ(n, last < 0 ? n : last + 1) << l;
        last = n;
    }
    EXPECT_EQ(last, 299);
}

// Writes that fail (here beyond the process's file size limit, as on a full
// or read-only file system) are told through the other outputs once, with
// the system error, and their count once writing works again.
TEST(Log2File, LinesNotWrittenAreToldOnceAndCountedAtRecovery)
{
    file_ctx f;
    f.line("before");
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = (rlim_t)size_of(f.path);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 0; i < 5; i++)
        f.line("lost");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    f.line("after");
    char hist[8192];
    int32_t n = log2_get_history(f.c, hist, sizeof hist);
    std::string told(hist, (size_t)(n > 0 ? n : 0));
    std::string failing = "log file " + f.path + ": lines are not written: " + strerror(EFBIG);
    std::string counted = "log file " + f.path + ": 5 lines not written: " + strerror(EFBIG);
    EXPECT_EQ(told.find(failing), told.rfind(failing)) << told;
    EXPECT_NE(told.find(failing), std::string::npos) << told;
    EXPECT_NE(told.find(counted), std::string::npos) << told;
    std::string file = log2_read_file(f.path);
    EXPECT_NE(file.find("fn(): after"), std::string::npos);
    EXPECT_EQ(file.find("lost"), std::string::npos);
    EXPECT_EQ(file.find("not written"), std::string::npos);  // the notes never go to the file itself
}

TEST(Log2File, CutNeverWritesThroughALinkAtItsTemporaryName)
{
    file_ctx f;
    log2_ioctl(f.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)1024, 0);
    std::string victim = f.dir.file("victim");
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_EQ(symlink(victim.c_str(), (f.path + ".cut").c_str()), 0);
    for (int i = 0; i < 40; i++)
        f.line("0123456789012345678901234567890123456789");
    EXPECT_EQ(log2_read_file(victim), "precious\n");
    EXPECT_LT(size_of(f.path), 1024);  // the cut still took place
    struct stat st;
    EXPECT_NE(lstat((f.path + ".cut").c_str(), &st), 0);
}

namespace {

// Lowers the largest file size of the process for a scope; a write beyond
// it fails as on a full disk (the signal it raises is ignored meanwhile).
struct file_size_limit {
    rlimit old{};
    void (*old_handler)(int);
    explicit file_size_limit(rlim_t bytes)
    {
        old_handler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
    }
};

}  // namespace

TEST(Log2File, LineThatCannotBeWrittenWholeLeavesNoFragment)
{
    file_ctx f;
    std::string text(100, 'y');
    {
        file_size_limit full(1000);
        for (int i = 0; i < 20; i++)
            f.line(text.c_str());
    }
    std::string before = log2_read_file(f.path);
    EXPECT_LE(before.size(), 1000u);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), '\n');
    f.line("room again");
    auto lines = log2_lines(log2_read_file(f.path));
    ASSERT_GE(lines.size(), 2u);
    for (const auto &l : lines)
        EXPECT_TRUE(log2_match(l, std::string("^") + k_stamp + R"(INFO .* tst fn\(\): (y{100}|room again)$)")) << l;
    EXPECT_NE(lines.back().find("fn(): room again"), std::string::npos);
}

TEST(Log2File, FileThatCannotBeOpenedIsReportedAndLeavesTheOutputOff)
{
    log2_tmpdir dir;
    const std::string too_long = "/tmp/" + std::string(5000, 'n') + ".log";
    const struct {
        std::string name;
        const char *error;
    } cases[] = {
        {"/nonexist/x.log", "No such file or directory"},
        {dir.path, "Is a directory"},
        {too_long, "File name too long"},
    };
    for (const auto &k : cases)
        for (bool held : {false, true}) {
            SCOPED_TRACE(k.name.substr(0, 40) + (held ? " held" : ""));
            log2_scoped s;
            log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"no_colour", 0);
            if (held)
                log2_file_hold(s.c, 1);
            CaptureStderr();
            int32_t opened = log2_ioctl(s.c, LOG2_IOC_FILE, (void *)k.name.c_str(), 0);
            int32_t switched = log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
            if (held)
                log2_file_hold(s.c, 0);
            std::string err = GetCapturedStderr();
            if (!held) {
                EXPECT_EQ(opened, -1);
                EXPECT_EQ(switched, -1);
            }
            EXPECT_NE(err.find("log file " + k.name + " cannot be opened, error: " + k.error + "\n"),
                      std::string::npos)
                << err.substr(0, 200);
            log2_status st;
            log2_status_get(s.c, &st);
            EXPECT_EQ(st.file_on, 0);
            EXPECT_EQ(log2_get_file_fd(s.c), -1);
        }
    // A file that opens switches the output on again.
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)"/nonexist/x.log", 0), -1);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)dir.file("ok.log").c_str(), 0), 0);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0), 0);
    log2_status st;
    log2_status_get(s.c, &st);
    EXPECT_EQ(st.file_on, 1);
}

TEST(Log2File, DeletedOrRenamedFileIsRecreated)
{
    file_ctx f;
    f.line("before");
    ASSERT_EQ(unlink(f.path.c_str()), 0);
    f.wait_for_new_file();
    f.line("after delete");
    std::string text = log2_read_file(f.path);
    EXPECT_NE(text.find("after delete"), std::string::npos);
    EXPECT_EQ(text.find("before"), std::string::npos);

    ASSERT_EQ(rename(f.path.c_str(), (f.path + ".old").c_str()), 0);
    f.wait_for_new_file();
    f.line("after rename");
    EXPECT_NE(log2_read_file(f.path).find("after rename"), std::string::npos);
    EXPECT_EQ(log2_read_file(f.path + ".old").find("after rename"), std::string::npos);
}

TEST(Log2File, WatchOutlivesItsDirectory)
{
    file_ctx f;
    f.line("first");
    // The directory goes and comes back: the line in between finds no file.
    ASSERT_EQ(unlink(f.path.c_str()), 0);
    ASSERT_EQ(rmdir(f.dir.path.c_str()), 0);
    usleep(100 * 1000);
    f.line("lost");
    ASSERT_EQ(mkdir(f.dir.path.c_str(), 0700), 0);
    f.wait_for_new_file();
    f.line("second");
    EXPECT_NE(log2_read_file(f.path).find("second"), std::string::npos);
    // A deletion in the new directory is still noticed.
    ASSERT_EQ(unlink(f.path.c_str()), 0);
    f.wait_for_new_file();
    f.line("third");
    EXPECT_NE(log2_read_file(f.path).find("third"), std::string::npos);
}

namespace {

// Opens a log file without writing a line to it and forks, as a daemon
// started at a quiet level does. The child deletes the file, logs and closes
// the context: 0 when its line re-created the file.
int fork_before_the_first_line()
{
    log2_tmpdir dir;
    std::string path = dir.file("d.log");
    log2_ctx *c = log2_test_ctx();
    log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    if (log2_ioctl(c, LOG2_IOC_FILE, (void *)path.c_str(), 0) != 0)
        return 2;
    log2_ioctl(c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // waiting for the parent's watcher would never end
        unlink(path.c_str());
        usleep(100 * 1000);
        log2_print(c, LOG2_INFO, "tst", __FILE__, __LINE__, "fn", "in the child");
        bool found = log2_read_file(path).find("in the child") != std::string::npos;
        log2_exit(c);
        _exit(found ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    log2_exit(c);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Log2File, ChildForkedBeforeTheFirstLineWatchesItsOwnFile)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "thread start in a forked child";
#endif
    // A fresh process, in which no line was logged before the fork.
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(fork_before_the_first_line()), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Log2File, LevelTwoEndsTheProcessAfterTheLineReachedTheFile)
{
#if defined(__SANITIZE_THREAD__)
    // The forked child restarts the file's watcher thread, which this sanitizer refuses.
    GTEST_SKIP() << "thread start in a forked child";
#endif
    file_ctx f;
    EXPECT_EXIT(f.line("the end", LOG2_CRIT), testing::ExitedWithCode(1), "");
    EXPECT_NE(log2_read_file(f.path).find("CRIT "), std::string::npos);
    EXPECT_NE(log2_read_file(f.path).find("fn(): the end"), std::string::npos);
    f.line("still here", LOG2_CRIT | LOG_NOEXIT);
    EXPECT_NE(log2_read_file(f.path).find("still here"), std::string::npos);
}

namespace {

// A private context whose file output is held from the start.
struct held_ctx : log2_scoped {
    log2_tmpdir dir;
    held_ctx()
    {
        log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
        log2_ioctl(c, LOG2_IOC_FLAGS_TEXT, (void *)"func", 0);
        EXPECT_EQ(log2_file_hold(c, 1), 0);
    }
    void line(const std::string &text)
    {
        log2_print(c, LOG2_INFO, "tst", __FILE__, __LINE__, "fn", "%s", text.c_str());
    }
};

}  // namespace

TEST(Log2FileHold, KeptLinesComeFirstAndTheFileIsUntouchedUntilRelease)
{
    held_ctx h;
    std::string sub = h.dir.file("logs");
    std::string path = sub + "/h.log";
    log2_ioctl(h.c, LOG2_IOC_FILE_DIR, (void *)sub.c_str(), 0);
    log2_ioctl(h.c, LOG2_IOC_FILE, (void *)"h.log", 0);
    h.line("before the switch");  // the output is still off: not meant for the file
    log2_ioctl(h.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    h.line("kept one");
    h.line("kept two");
    struct stat st;
    EXPECT_NE(stat(sub.c_str(), &st), 0) << "the directory was created while held";
    EXPECT_EQ(log2_get_file_fd(h.c), -1);

    EXPECT_EQ(log2_file_hold(h.c, 0), 0);
    h.line("after release");
    auto lines = log2_lines(log2_read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(log2_match(lines[0], std::string("^") + k_stamp + R"(INFO .* tst fn\(\): kept one$)")) << lines[0];
    EXPECT_NE(lines[1].find("fn(): kept two"), std::string::npos);
    EXPECT_NE(lines[2].find("fn(): after release"), std::string::npos);
    EXPECT_STREQ(log2_get_file_path(h.c), path.c_str());
}

TEST(Log2FileHold, ModeAppliesOnlyAtRelease)
{
    held_ctx h;
    std::string path = h.dir.file("w.log");
    { std::ofstream(path) << "old content\n"; }
    log2_ioctl(h.c, LOG2_IOC_FILE, (void *)path.c_str(), 0);
    log2_ioctl(h.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    h.line("held");
    EXPECT_EQ(log2_read_file(path), "old content\n");
    log2_file_hold(h.c, 0);
    std::string text = log2_read_file(path);
    EXPECT_EQ(text.find("old content"), std::string::npos);  // mode "w" truncated at the open
    EXPECT_NE(text.find("fn(): held"), std::string::npos);
}

TEST(Log2FileHold, LinesBeyondTheBufferAreCountedFirst)
{
    held_ctx h;
    std::string path = h.dir.file("o.log");
    log2_ioctl(h.c, LOG2_IOC_FILE, (void *)path.c_str(), 0);
    log2_ioctl(h.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    std::string pad(1000, 'x');
    for (int i = 0; i < 100; i++)
        h.line(std::to_string(i) + " " + pad);
    log2_file_hold(h.c, 0);
    auto lines = log2_lines(log2_read_file(path));
    ASSERT_GT(lines.size(), 2u);
    std::vector<std::string> count;
    ASSERT_TRUE(log2_match(lines[0], std::string("^") + k_stamp + R"(WARN .* (\d+) lines dropped)", &count))
        << lines[0];
    // Every line is whole; the kept ones are the first, in order.
    size_t kept = lines.size() - 1;
    EXPECT_EQ(std::stoul(count.at(0)), 100 - kept);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_NE(lines[i].find("fn(): " + std::to_string(i - 1) + " " + pad), std::string::npos) << i;
    EXPECT_LE(log2_read_file(path).size() - lines[0].size() - 1, 64u * 1024);
}

TEST(Log2FileHold, EndWhileHeldNeverTouchesTheFile)
{
    log2_tmpdir dir;
    std::string path = dir.file("never.log");
    {
        held_ctx h;
        log2_ioctl(h.c, LOG2_IOC_FILE, (void *)path.c_str(), 0);
        log2_ioctl(h.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
        h.line("lost");
    }
    EXPECT_EQ(size_of(path), -1);
}

TEST(Log2FileHold, BadContextIsRefused)
{
    alignas(64) static char zeros[1 << 18];
    EXPECT_EQ(log2_file_hold(reinterpret_cast<log2_ctx *>(zeros), 1), -1);
    // Releasing what was never held changes nothing.
    file_ctx f;
    EXPECT_EQ(log2_file_hold(f.c, 0), 0);
    f.line("plain");
    EXPECT_NE(log2_read_file(f.path).find("plain"), std::string::npos);
}

// After an outside rotation the reopen (a daemon's SIGHUP) writes the next
// line into a new file at the path, at once; the rotated file keeps its lines.
TEST(Log2File, ReopenStartsANewFileAtThePath)
{
    file_ctx f;
    f.line("before");
    ASSERT_EQ(rename(f.path.c_str(), (f.path + ".1").c_str()), 0);
    EXPECT_EQ(log2_file_reopen(f.c), 0);
    f.line("after");
    EXPECT_EQ(log2_read_file(f.path).find("before"), std::string::npos);
    EXPECT_NE(log2_read_file(f.path).find("after"), std::string::npos);
    EXPECT_NE(log2_read_file(f.path + ".1").find("before"), std::string::npos);
    EXPECT_EQ(log2_read_file(f.path + ".1").find("after"), std::string::npos);
}
