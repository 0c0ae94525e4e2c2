// The log file: its line, its size limit, its recreation, its settings from
// the configuration file, and the end of the process at level 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(Log2File, FailedCutKeepsTheWholeFile)
{
    file_ctx f;
    log2_ioctl(f.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)1024, 0);
    // A directory in the place of the temporary file makes every cut fail.
    ASSERT_EQ(mkdir((f.path + ".cut").c_str(), 0700), 0);
    for (int i = 0; i < 40; i++)
        f.line("0123456789012345678901234567890123456789");
    // Nothing was lost: every line is still in the file.
    EXPECT_EQ(log2_lines(log2_read_file(f.path)).size(), 40u);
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
