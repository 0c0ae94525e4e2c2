// The log core under threads: lines stay whole while the file is cut and
// reopened, a cancelled logging thread leaves no lock held, and the end of
// the default context races no line into closed outputs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "liblog/log2.h"
#include "libpal/os/os_thread.h"
#include "log2_helpers.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char *k_whole_line = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} INFO .* tst w\d+ n\d+ x+$)";

void expect_whole_lines(const std::string &path)
{
    auto lines = log2_lines(log2_read_file(path));
    for (const auto &l : lines)
        if (!log2_match(l, k_whole_line)) {
            ADD_FAILURE() << path << ": " << l;
            return;
        }
}

void log_numbered(log2_ctx *c, int writer, int n)
{
    log2_print(c, LOG2_INFO, "tst", __FILE__, __LINE__, nullptr, "w%d n%d %s", writer, n,
               std::string(20 + n % 50, 'x').c_str());
}

// Runs body on the calling thread and fails when it does not end within
// ten seconds (a lock left held): the test then reports instead of hanging.
template <typename F>
bool ends_in_time(F body)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        body();
        done = true;
    });
    for (int i = 0; i < 1000 && !done; i++)
        usleep(10 * 1000);
    if (!done) {
        t.detach();
        return false;
    }
    t.join();
    return true;
}

}  // namespace

TEST(Log2Concurrency, LinesStayWholeWhileTheFileIsCutAndReopened)
{
    log2_scoped s;
    log2_tmpdir dir;
    const std::string a = dir.file("a.log"), b = dir.file("b.log");
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)4096, 0);
    ASSERT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)a.c_str(), 0), 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    std::atomic<int> running{4};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; w++)
        writers.emplace_back([&, w] {
            for (int n = 0; n < 1500; n++)
                log_numbered(s.c, w, n);
            running--;
        });
    for (int i = 0; running > 0 && i < 2000; i++) {
        log2_ioctl(s.c, LOG2_IOC_FILE, (void *)(i % 2 ? a : b).c_str(), 0);
        usleep(500);
    }
    for (auto &t : writers)
        t.join();
    expect_whole_lines(a);
    expect_whole_lines(b);
}

namespace {

int32_t log_forever(void *arg)
{
    for (int n = 0;; n++)
        log_numbered(static_cast<log2_ctx *>(arg), 0, n);
    return 0;
}

}  // namespace

TEST(Log2Concurrency, CancelledLoggingThreadLeavesNoLockHeld)
{
    log2_scoped s;
    log2_tmpdir dir;
    const std::string path = dir.file("k.log");
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)8192, 0);
    ASSERT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    // Killed at different moments of its line: composing, the outputs, the write, the cut.
    for (int round = 0; round < 20; round++) {
        os_thread *t = os_thread_init2("killed", log_forever, s.c, 0, nullptr);
        ASSERT_NE(t, nullptr);
        usleep(200 + 300 * round);
        ASSERT_EQ(os_thread_kill(t), 0);
        ASSERT_EQ(os_thread_wait_kill_exit(t, -1, nullptr), 0);
        bool ok = ends_in_time([&] {
            log_numbered(s.c, 9, round);
            char hist[2048];
            log2_get_history(s.c, hist, sizeof hist);
        });
        ASSERT_TRUE(ok) << "round " << round << ": a lock stayed held";
    }
    expect_whole_lines(path);
    EXPECT_NE(log2_read_file(path).find("tst w9 n19 x"), std::string::npos);
}

TEST(Log2Concurrency, NoLineReachesTheDefaultContextWhileOrAfterItEnds)
{
    log2_tmpdir dir;
    const std::string path = dir.file("d.log");
    log2_adopt_default();
    log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_INFO, 0);
    log2_ioctl(nullptr, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(nullptr, LOG2_IOC_FLAGS_TEXT, (void *)"tid_name", 0);
    log2_ioctl(nullptr, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)8192, 0);
    ASSERT_EQ(log2_ioctl(nullptr, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
    log2_ioctl(nullptr, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    // The writers run until told to stop, within a bound of time, not of
    // lines: while the end waits for the calls under way, the lines it drops
    // go fast enough to use up any count on a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; w++)
        writers.emplace_back([&, w] {
            for (int n = 0; !stop && std::chrono::steady_clock::now() < deadline; n++) {
                log_numbered(nullptr, w, n);
                lines++;
            }
        });
    auto lines_reach = [&](int count) {
        while (lines < count && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        return lines >= count;
    };
    bool early = lines_reach(2000);
    // Late lines go to the terminal, which the reset context writes again.
    CaptureStderr();
    log2_exit(nullptr);
    off_t size_at_end = (off_t)log2_read_file(path).size();
    int at_end = lines;
    bool late_lines = lines_reach(at_end + 2000);
    stop = true;
    for (auto &t : writers)
        t.join();
    EXPECT_TRUE(early && late_lines) << lines << " lines, " << at_end << " when the end returned";
    // A race found meanwhile was reported into the captured text.
    std::string late = GetCapturedStderr();
    EXPECT_EQ(late.find("ThreadSanitizer"), std::string::npos) << late;
    EXPECT_EQ(log2_get_file_fd(nullptr), -1);
    EXPECT_STREQ(log2_get_file_path(nullptr), "");
    EXPECT_EQ((off_t)log2_read_file(path).size(), size_at_end);
    expect_whole_lines(path);
}
