// Threads meeting in the record log: writers, readers coming and going, a
// filter that logs, and the network output opened and closed under load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "libpal/memory/rbuf.h"

namespace {

// Keeps everything, and logs each time, as a rule module that traces would.
void *compile_all(void *old, const bsv_value_ctx *, const char *, char *) { return old ? old : (void *)1; }
// Called for a record under test by the installed ops table, and writes a log line of its own from
// there, so the log has to bear being entered again from inside a keep call. The tag differs from
// "t_conc", so count_mine leaves these lines out of its sum.
bool keep_and_log(void *, const bsv_value_ctx *, const void *, int32_t)
{
    LOG2_AT(LOG2_DBG | LOG_BSV_ONLY, "t_conc_filter", "kept\n");
    return true;
}
void release_none(void *) {}
const bsv_filter_ops k_logging_ops = {.compile = compile_all, .keep = keep_and_log, .release = release_none};

// Reads until the log returns zero or less, so the handle is empty when this returns. Records with
// other tags are consumed too, just not counted.
int32_t count_mine(bsv_log_handle *h)
{
    int32_t n = 0;
    const uint8_t *rec;
    int32_t len;
    while ((len = bsv_read_raw_log(h, &rec)) > 0) {
        const char *tag = bsv_value_get_str(h->values, rec, len, BSV_LOG_TAG);
        // The null test comes first because a record whose tag cannot be read gives a null
        // pointer, which strcmp must not get.
        n += tag && strcmp(tag, "t_conc") == 0;
    }
    return n;
}

}  // namespace

TEST(BsvLogConcurrency, WritersReadersAndReaderChurn)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_set_filter_ops(&k_logging_ops);
    bsv_log_handle *steady = bsv_open_log();
    ASSERT_NE(steady, nullptr);
    // The balance at the end starts from here: waiting records are read off and the ring is
    // cleared before any thread starts, so leftovers cannot enter the sum.
    count_mine(steady);
    rbuf_clear(steady->reader->ring);

    constexpr int kWriters = 4, kEach = 2000;
    std::atomic<bool> done{false};
    std::atomic<int32_t> received{0};
    std::thread reader([&] {
        while (!done.load())
            received += count_mine(steady);
        // One more pass after the flag is seen. A record written between the last drain and the
        // setting of done would otherwise stay in the ring and be missing from the sum.
        received += count_mine(steady);
    });
    std::thread churn([&] {
        // Opens, filters, drains and closes a second reader up to 100 times, so reader slots come
        // and go while the writers are walking them.
        for (int i = 0; i < 100 && !done.load(); i++) {
            bsv_log_handle *h = bsv_open_log();
            ASSERT_NE(h, nullptr);
            bsv_set_filter(h->reader, "all");
            count_mine(h);
            bsv_close_log(h);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++)
        writers.emplace_back([w] {
            for (int i = 0; i < kEach; i++)
                bsv_log_write(LOG2_INFO, "t_conc", "conc.cc", w, "writer", "a record under load");
        });
    for (auto &t : writers)
        t.join();
    // Set after the writers are joined and before the reader is: earlier, the reader's last pass
    // could miss records; later, its loop would not end and the join would hang.
    done = true;
    churn.join();
    reader.join();

    // Every record of the writers was either read or dropped by the steady reader.
    EXPECT_EQ((uint64_t)received.load() + rbuf_get_drop_count(steady->reader->ring), (uint64_t)kWriters * kEach);
    bsv_close_log(steady);
    // The table stays set beyond the handles, so it is taken back here. A later test passes rule
    // texts without setting a table of its own.
    bsv_set_filter_ops(nullptr);
}

// A compile that takes its time (an include on a slow disk, a large rule
// text) must not hold the reader slots that every log call takes.
std::atomic<bool> g_in_compile{false};
std::atomic<bool> g_compile_may_end{false};
void *compile_slowly(void *, const bsv_value_ctx *, const char *, char *)
{
    g_in_compile = true;
    // Bounded at 10000 sleeps of 1 ms, about ten seconds, so a blocked log call ends in a failed
    // expectation and not in a hang.
    for (int i = 0; i < 10000 && !g_compile_may_end.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_in_compile = false;
    return (void *)1;
}
bool keep_all(void *, const bsv_value_ctx *, const void *, int32_t) { return true; }
const bsv_filter_ops k_slow_ops = {compile_slowly, keep_all, release_none};

TEST(BsvLogConcurrency, LoggingGoesOnWhileAFilterCompiles)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_set_filter_ops(&k_slow_ops);
    bsv_log_handle *h = bsv_open_log();
    ASSERT_NE(h, nullptr);
    g_compile_may_end = false;
    // bsv_set_filter does not return before the compile does, so it needs its own thread while
    // this one goes on logging.
    std::thread setter([h] { EXPECT_EQ(bsv_set_filter(h->reader, "slow"), 0); });
    for (int i = 0; i < 10000 && !g_in_compile.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_in_compile.load());
    bsv_log_write(LOG2_INFO, "t_conc", "conc.cc", 1, "writer", "while compiling");
    // Had the write waited for the compile, it would have returned after the compile gave up, with
    // the flag already false. Still true means both overlapped.
    EXPECT_TRUE(g_in_compile.load()) << "the log call waited for the compile";
    g_compile_may_end = true;
    setter.join();
    EXPECT_EQ(count_mine(h), 1);
    bsv_close_log(h);
    bsv_set_filter_ops(nullptr);
}

TEST(BsvLogConcurrency, NetworkOutputOpensAndClosesWhileThreadsLog)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    // The port stays zero from the initialiser, so the kernel picks a free one at bind;
    // getsockname then reads it back for the address text. This keeps parallel runs from
    // colliding.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr *)&a, &n), 0);
    std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    std::atomic<bool> done{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; t++)
        loggers.emplace_back([&] {
            for (int i = 0; i < 20000 && !done.load(); i++)
                LOG2_AT(LOG2_DBG | LOG_NET | LOG_BSV_ONLY, "t_conc", "packet %d", i);
        });
    // Thirty rounds switch the output under the three loggers, and the yield gives them a turn
    // between the two calls. What arrives at the socket is not read; the test is about the
    // switching itself.
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(log2_ioctl(nullptr, LOG2_IOC_BSVLOG, (void *)url.c_str(), 0), 0);
        std::this_thread::yield();
        log2_ioctl(nullptr, LOG2_IOC_BSVLOG, (void *)"", 0);
    }
    done = true;
    for (auto &t : loggers)
        t.join();
    close(fd);
}

// Two rule texts that keep the same records, swapped while writers log:
// every kept record arrives once and no other one does.
TEST(BsvLogConcurrency, RulesReplacedWhileRecordsFlowLoseNone)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_log_handle *h = bsv_open_log();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(bsv_set_filter(h->reader, "tag == t_flow_a"), 0);
    constexpr int kEach = 3000;
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Round 0 sets the second text, since the first is already in place, so even the first
        // swap changes the rules. The second keeps t_flow_a by its prefix and refuses t_flow_b for
        // the "_b" in it.
        for (int i = 0; !done.load(); i++)
            EXPECT_EQ(bsv_set_filter(h->reader, i % 2 ? "tag == t_flow_a" : "@rule_mode and; !tag find _b; tag startswith t_flow"), 0);
    });
    int32_t a = 0, other = 0;
    auto take = [&] {
        const uint8_t *rec;
        int32_t len;
        while ((len = bsv_read_raw_log(h, &rec)) > 0) {
            const char *tag = bsv_value_get_str(h->values, rec, len, BSV_LOG_TAG);
            if (tag && strcmp(tag, "t_flow_a") == 0)
                a++;
            else
                other++;
        }
    };
    for (int i = 0; i < kEach; i++) {
        bsv_log_write(LOG2_INFO, "t_flow_a", "f.cc", 1, "fn", "kept");
        bsv_log_write(LOG2_INFO, "t_flow_b", "f.cc", 1, "fn", "dropped");
        // Drains as it goes so that the ring does not fill: a dropped record would look like one
        // lost in a swap.
        if (i % 100 == 0)
            take();
    }
    done = true;
    swapper.join();
    // The last drain in the loop is at i = 2900, so up to 99 kept records, from 2901 to 2999, are
    // still waiting here.
    take();
    EXPECT_EQ(a, kEach);
    EXPECT_EQ(other, 0);
    bsv_close_log(h);
}
