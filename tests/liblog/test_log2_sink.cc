// The output hooks of the higher libraries: settings kept until a hook is
// registered, then applied; calls reaching the hooks; closing on the way out.
#include "liblog/log2_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "libpal/memory/os_mem.h"
#include "log2_helpers.h"

namespace {

// What the fake outputs saw, one "call(arguments)" entry after the other.
std::string g_seen;
int g_handle;  // the fakes' handles point here

void *fake_syslog_open(const char *url, const uint32_t *flags)
{
    g_seen += std::string("syslog_open(") + url + (flags ? ",flags" : "") + ")";
    return std::string(url).find("bad") == std::string::npos ? &g_handle : nullptr;
}

// The fake message is "level,line"; lines of other tags compose to nothing.
uint32_t fake_syslog_compose(char *out, uint32_t, uint32_t level, const char *tag, const char *line, int32_t len,
                             time_t)
{
    if (std::string(tag) != "snk")
        return 0;
    std::string msg = std::to_string(level) + "," + std::string(line, len);
    msg.resize(std::min<size_t>(msg.size(), LOG2_SYSLOG_MSG_SIZE));
    memcpy(out, msg.data(), msg.size());
    return (uint32_t)msg.size();
}

bool g_wants_alone;  // the fake client asks for a second call alone
std::string g_modes;  // "s" for each shared call, "a" for each call alone

int32_t fake_syslog_send(void *client, const char *msg, uint32_t len, bool shared)
{
    g_modes += shared ? "s" : "a";
    if (shared && g_wants_alone)
        return LOG2_SYSLOG_ALONE;
    if (client == &g_handle)
        g_seen += "syslog_send(" + std::string(msg, len) + ")";
    return (int32_t)len;
}

void fake_syslog_close(void *) { g_seen += "syslog_close"; }

void *fake_bsvnet_open(const char *url)
{
    g_seen += std::string("bsvnet_open(") + url + ")";
    return &g_handle;
}

void fake_bsvnet_close(void *) { g_seen += "bsvnet_close"; }

const int32_t *g_pcap_max;

void *fake_pcap_open(const char *path, bool append, const int32_t *max_size)
{
    g_pcap_max = max_size;
    g_seen += std::string("pcap_open(") + (strrchr(path, '/') + 1) + "," + (append ? "a" : "w") + ")";
    return std::string(path).find("bad") == std::string::npos ? &g_handle : nullptr;
}

void fake_pcap_close(void *) { g_seen += "pcap_close"; }

void fake_rec_write(uint32_t word, const char *tag, const char *, int32_t, const char *func, const char *msg)
{
    if (std::string(tag) == "snk")
        g_seen += "rec(" + std::to_string(word) + "," + func + "," + msg + ")";
}

const log2_sinks k_net = {.syslog_open = fake_syslog_open, .syslog_compose = fake_syslog_compose,
                          .syslog_send = fake_syslog_send, .syslog_close = fake_syslog_close,
                          .bsvnet_open = fake_bsvnet_open, .bsvnet_close = fake_bsvnet_close};
const log2_sinks k_rec_and_pcap = {.rec_write = fake_rec_write, .pcap_open = fake_pcap_open,
                                   .pcap_close = fake_pcap_close};

struct Log2Sink : testing::Test {
    log2_tmpdir dir;
    log2_ctx *c = log2_test_ctx();
    Log2Sink()
    {
        g_seen.clear();
        g_modes.clear();
        g_wants_alone = false;
        log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    }
    ~Log2Sink() override
    {
        if (c)
            log2_exit(c);
        log2_sinks_unregister();
    }
    int32_t ioctl(int32_t cmd, const std::string &arg) { return log2_ioctl(c, cmd, (void *)arg.c_str(), 0); }
    void line(uint32_t word, const char *text) { log2_print(c, word, "snk", "f.cc", 1, "fn", "%s", text); }
    std::string take()
    {
        std::string s = g_seen;
        g_seen.clear();
        return s;
    }
};

}  // namespace

TEST_F(Log2Sink, SettingsWaitForTheirHooksAndAreAppliedOnRegistration)
{
    log2_ioctl(c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    EXPECT_EQ(ioctl(LOG2_IOC_SYSLOG, "udp://127.0.0.1:5514"), 0);
    log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    EXPECT_EQ(ioctl(LOG2_IOC_BSVLOG, "udp://127.0.0.1:9"), 0);
    EXPECT_EQ(ioctl(LOG2_IOC_FILE, dir.file("rec.pcap")), 0);
    line(LOG2_INFO, "before");
    EXPECT_EQ(take(), "");

    log2_sinks_register(&k_net);
    EXPECT_EQ(take(), "syslog_open(udp://127.0.0.1:5514,flags)bsvnet_open(udp://127.0.0.1:9)");
    log2_sinks_register(&k_rec_and_pcap);  // the syslog and record-output hooks stay
    EXPECT_EQ(take(), "pcap_open(rec.pcap,w)");
    log2_ioctl(c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)4096, 0);
    ASSERT_NE(g_pcap_max, nullptr);
    EXPECT_EQ(*g_pcap_max, 4096);  // the writer sees later size changes

    line(LOG2_INFO, "after\n");
    line(LOG2_INFO | LOG_BSV_ONLY, "records only\n");
    EXPECT_EQ(take(), "rec(6,fn,after\n)syslog_send(6,after\n)rec(2054,fn,records only\n)");

    char *status = log2_status_text(c);
    ASSERT_NE(status, nullptr);
    EXPECT_NE(std::string(status).find("log_syslog_url=udp://127.0.0.1:5514\nlog_bsvlog_url=udp://127.0.0.1:9\n"),
              std::string::npos);
    EXPECT_NE(std::string(status).find("rec.pcap"), std::string::npos);
    os_free(status);

    // Unregistering closes what the hooks opened and keeps the settings.
    log2_sinks_unregister();
    EXPECT_EQ(take(), "syslog_closebsvnet_closepcap_close");
    line(LOG2_INFO, "unhooked");
    EXPECT_EQ(take(), "");
    log2_status st;
    log2_status_get(c, &st);
    EXPECT_STREQ(st.syslog_url, "udp://127.0.0.1:5514");
    EXPECT_STREQ(st.bsvlog_url, "udp://127.0.0.1:9");
}

TEST_F(Log2Sink, RegisteredHooksOpenAtOnceAndReportFailures)
{
    log2_sinks_register(&k_net);
    log2_sinks_register(&k_rec_and_pcap);
    log2_ioctl(c, LOG2_IOC_FILE_DIR, (void *)dir.path.c_str(), 0);
    EXPECT_EQ(ioctl(LOG2_IOC_SYSLOG, "tcp://bad-host"), -1);
    EXPECT_EQ(ioctl(LOG2_IOC_BSVLOG, "udps://127.0.0.1:9000"), 0);
    log2_set_file_mode(c, "a");
    EXPECT_EQ(ioctl(LOG2_IOC_FILE, "bad.pcap"), -1);
    EXPECT_EQ(ioctl(LOG2_IOC_FILE, "good.pcap"), 0);
    EXPECT_EQ(take(), "syslog_open(tcp://bad-host,flags)bsvnet_open(udps://127.0.0.1:9000)"
                      "pcap_open(bad.pcap,a)pcap_open(good.pcap,a)");
    // A failed client sends nothing; a new URL replaces the old output.
    log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    line(LOG2_INFO, "x");
    EXPECT_EQ(take(), "rec(6,fn,x)");
    EXPECT_EQ(ioctl(LOG2_IOC_BSVLOG, "udp://127.0.0.1:9001"), 0);
    EXPECT_EQ(take(), "bsvnet_closebsvnet_open(udp://127.0.0.1:9001)");
    log2_exit(c);
    c = nullptr;
    EXPECT_EQ(take(), "bsvnet_closepcap_close");
}

// Held, the network outputs keep their URLs and open nothing (a daemon has
// not forked yet); letting go opens them, once.
TEST_F(Log2Sink, HeldNetworkOutputsOpenOnlyWhenLetGo)
{
    log2_ioctl(c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    log2_sinks_register(&k_net);
    log2_net_hold(1);
    EXPECT_EQ(ioctl(LOG2_IOC_SYSLOG, "udp://127.0.0.1:5514"), 0);
    EXPECT_EQ(ioctl(LOG2_IOC_BSVLOG, "udp://127.0.0.1:9"), 0);
    log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    line(LOG2_INFO, "held");
    EXPECT_EQ(take(), "");
    log2_status st;
    log2_status_get(c, &st);
    EXPECT_STREQ(st.syslog_url, "udp://127.0.0.1:5514");
    log2_net_hold(0);
    EXPECT_EQ(take(), "syslog_open(udp://127.0.0.1:5514,flags)bsvnet_open(udp://127.0.0.1:9)");
    log2_net_hold(0);
    line(LOG2_INFO, "let go\n");
    EXPECT_EQ(take(), "syslog_send(6,let go\n)");
}

// A line goes to the client shared with other senders; a client that asks
// for itself alone gets the same line again, alone, and it is sent once.
TEST_F(Log2Sink, SyslogSendsAreSharedUnlessTheClientAsksToBeAlone)
{
    log2_ioctl(c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    log2_sinks_register(&k_net);
    EXPECT_EQ(ioctl(LOG2_IOC_SYSLOG, "udp://127.0.0.1:5514"), 0);
    log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    take();
    for (bool alone : {false, true}) {
        g_wants_alone = alone;
        g_modes.clear();
        line(LOG2_INFO, "one\n");
        EXPECT_EQ(take(), "syslog_send(6,one\n)") << alone;
        EXPECT_EQ(g_modes, alone ? "sa" : "s");
    }
}
