// The capture output of the record log: link types, packets made from
// records in both byte orders, refusals, a log file named *.pcap, and
// several threads writing under the size limit.
#include "libbsvf/bsvf_pcap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "liblog/log2_sink.h"
#include "libpal/memory/mem_order.h"
#include "libpal/memory/os_mem.h"
#include "libpal/mpcap/mpcap.h"
#include "file_bytes.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// One packet of a capture file.
struct packet {
    uint32_t sec, usec, caplen, len;
    std::string data;
};

// The packets of a capture file in byte order big (false: little-endian);
// a packet that does not fit ends the list and fails the test.
std::vector<packet> packets_of(const std::string &file, bool big = false)
{
    std::vector<packet> out;
    size_t off = MPCAP_FILE_HDR;
    while (off + MPCAP_REC_HDR <= file.size()) {
        auto at = [&](size_t i) { return mem_get_u32(big, file.data(), (uint32_t)(off + i)); };
        packet p = {at(0), at(4), at(8), at(12), ""};
        if (off + MPCAP_REC_HDR + p.caplen > file.size())
            break;
        p.data = file.substr(off + MPCAP_REC_HDR, p.caplen);
        out.push_back(p);
        off += MPCAP_REC_HDR + p.caplen;
    }
    EXPECT_EQ(off, file.size());
    return out;
}

// A record of len bytes with the time fields in byte order big, then bytes 12, 13, ...
std::string raw_record(uint64_t sec, uint32_t usec, size_t len, bool big)
{
    std::string r(len, '\0');
    mem_put_u64(big, r.data(), 0, sec);
    mem_put_u32(big, r.data(), 8, usec);
    for (size_t i = 12; i < len; i++)
        r[i] = (char)i;
    return r;
}

struct BsvfPcap : testing::Test {
    temp_dir dir;
    std::string file(const char *name) const { return dir.file(name); }
};

struct BsvfPcapConcurrency : BsvfPcap {};

}  // namespace

TEST_F(BsvfPcap, LinkTypeOfRecordTypes)
{
    log_capture cap;
    const int32_t cases[][2] = {{1, 147}, {2, 148}, {3, 149}, {15, 161}, {0, -1}, {16, -1}, {-3, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(bsvf_type_2_dlt(c[0]), c[1]) << c[0];
    EXPECT_NE(cap.text().find("type=16 error\n"), std::string::npos) << cap.text();
}

TEST_F(BsvfPcap, RecordBecomesAPacketWithItsTimeAndBytesFromTwelveOn)
{
    const struct {
        int32_t type;
        bool big;
        const char *magic;
    } cases[] = {{BSV_TYPE_LOG, false, "\xd4\xc3\xb2\xa1"}, {BSV_TYPE_LOG_BE, true, "\xa1\xb2\xc3\xd4"}};
    for (const auto &c : cases) {
        std::string path = file("r.pcap");
        bsvf_pcap *w = bsvf_pcap_create_imp(path.c_str(), false, c.type);
        ASSERT_NE(w, nullptr);
        std::string rec = raw_record(0x100000005ull, 999999, 40, c.big);
        EXPECT_EQ(bsvf_pcap_write(w, rec.data(), 40), 0);
        EXPECT_EQ(bsvf_pcap_flush(w), 0);
        bsvf_pcap_close(w);
        std::string f = file_bytes(path);
        EXPECT_EQ(f.substr(0, 4), c.magic);
        EXPECT_EQ(mem_get_u32(c.big, f.data(), 20), (uint32_t)(146 + c.type));
        auto ps = packets_of(f, c.big);
        ASSERT_EQ(ps.size(), 1u);
        EXPECT_EQ(ps[0].sec, 5u);  // the low 32 bits of the seconds
        EXPECT_EQ(ps[0].usec, 999999u);
        EXPECT_EQ(ps[0].caplen, 28u);
        EXPECT_EQ(ps[0].len, 28u);
        EXPECT_EQ(ps[0].data, rec.substr(12));
    }
}

TEST_F(BsvfPcap, EmptyRecordIsAZeroHeaderAndShortOnesAreRefused)
{
    std::string path = file("z.pcap");
    bsvf_pcap *w = bsvf_pcap_create_imp(path.c_str(), false, BSV_TYPE_LOG);
    log_capture cap;
    EXPECT_EQ(bsvf_pcap_write(w, "", 0), 0);
    for (int32_t len : {1, 12})
        EXPECT_EQ(bsvf_pcap_write(w, "0123456789abcdef", len), -1);
    bsvf_pcap_close(w);
    EXPECT_NE(cap.text().find("expr[len > 12]: assert failed\n"), std::string::npos) << cap.text();
    EXPECT_EQ(file_bytes(path).substr(24), std::string(16, '\0'));
}

TEST_F(BsvfPcap, CreateFailuresAreLoggedAndLeaveNoFile)
{
    const struct {
        std::string path;
        int32_t type;
        const char *logged;
    } cases[] = {
        {file("no/such/dir.pcap"), BSV_TYPE_LOG, "pcap_dump_open failed.\n"},
        {file("t.pcap"), 4, "bsv_value_init_form_type failed.\n"},  // a link type, but no record type
        {file("t.pcap"), 0, "type=0 error\n"},
    };
    for (const auto &c : cases) {
        log_capture cap;
        EXPECT_EQ(bsvf_pcap_create_imp(c.path.c_str(), true, c.type), nullptr);
        EXPECT_NE(cap.text().find(c.logged), std::string::npos) << cap.text();
        EXPECT_NE(access(c.path.c_str(), F_OK), 0);
    }
}

// A log context of the test's own, with output to a capture log file at
// path. The hooks stay for the rest of the program: the record log hands
// its own hooks to the log core only once.
log2_ctx *capture_ctx(const std::string &path)
{
    static bool hooked = [] {
        bsvf_pcap_register();
        return bsv_reg_log() == 0;
    }();
    EXPECT_TRUE(hooked);
    static log2_ctx *adopted = log2_ctx_claim();  // the default context stays the default
    (void)adopted;
    log2_ctx *c = log2_ctx_claim();
    log2_ioctl(c, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_VERB, 0);
    log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    EXPECT_EQ(log2_ioctl(c, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
    log2_ioctl(c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    return c;
}

// Packets of a capture file whose record carries the text, in order.
std::vector<packet> carrying(const std::string &path, const std::string &text)
{
    std::vector<packet> out;
    for (const auto &p : packets_of(file_bytes(path)))
        if (p.data.find(text) != std::string::npos)
            out.push_back(p);
    return out;
}

TEST_F(BsvfPcap, LogFileNamedPcapGetsOnePacketPerMessage)
{
    std::string path = file("x.pcap");
    log2_ctx *c = capture_ctx(path);
    for (int i = 0; i < 3; i++)
        log2_print(c, LOG2_INFO, "t_pcap", "f.cc", 7, "fn", "message %d\n", i);
    log2_exit(c);
    std::string f = file_bytes(path);
    ASSERT_GE(f.size(), 24u);
    EXPECT_EQ(mem_get_u32(false, f.data(), 20), 147u);
    auto mine = carrying(path, "t_pcap");  // other threads may log meanwhile
    ASSERT_EQ(mine.size(), 3u);
    for (size_t i = 0; i < mine.size(); i++) {
        EXPECT_EQ(mine[i].caplen, mine[i].len);
        EXPECT_NE(mine[i].data.find("message " + std::to_string(i) + "\n"), std::string::npos) << mine[i].data;
        EXPECT_NEAR((double)mine[i].sec, (double)time(nullptr), 5);
    }
}

// A capture log file deleted or renamed away is made anew at its path, with
// its header, within moments, as the text log file is.
TEST_F(BsvfPcap, DeletedOrRenamedCaptureFileIsMadeAnew)
{
    std::string path = file("gone.pcap");
    log2_ctx *c = capture_ctx(path);
    log2_print(c, LOG2_INFO, "t_pcap", "f.cc", 7, "fn", "first\n");
    for (int round = 0; round < 2; round++) {
        if (round == 0)
            ASSERT_EQ(unlink(path.c_str()), 0);
        else
            ASSERT_EQ(rename(path.c_str(), file("old.pcap").c_str()), 0);
        bool back = false;
        for (int i = 0; i < 300 && !back; i++) {  // at most 3 s
            log2_print(c, LOG2_INFO, "t_pcap", "f.cc", 7, "fn", "probe %d\n", round);
            back = file_bytes(path).size() >= MPCAP_FILE_HDR && !carrying(path, "probe " + std::to_string(round)).empty();
            if (!back)
                usleep(10 * 1000);
        }
        EXPECT_TRUE(back) << round;
        std::string f = file_bytes(path);
        ASSERT_GE(f.size(), 24u);
        EXPECT_EQ(mem_get_u32(false, f.data(), 20), 147u);  // a whole file, header first
    }
    log2_exit(c);
}

TEST_F(BsvfPcap, ClosingAnOlderCaptureLogLeavesTheNewerOneReceiving)
{
    log2_ctx *older = capture_ctx(file("a.pcap"));
    log2_ctx *newer = capture_ctx(file("b.pcap"));
    log2_exit(older);
    log2_print(newer, LOG2_INFO, "t_pcap", "f.cc", 7, "fn", "after\n");
    log2_exit(newer);
    EXPECT_EQ(carrying(file("b.pcap"), "after\n").size(), 1u);
}

uint64_t live_blocks()
{
    mem_stats st;
    os_mem_stats_get(&st);
    return st.malloc_count;
}

// The record layout the registration makes is released again at exit, so a
// stopped daemon ends with nothing left on the tracked heap.
TEST_F(BsvfPcap, ExitReleasesWhatTheRegistrationMade)
{
    bsvf_pcap_exit();
    uint64_t before = live_blocks();
    bsvf_pcap_register();
    EXPECT_GT(live_blocks(), before);
    bsvf_pcap_exit();
    EXPECT_EQ(live_blocks(), before);
    bsvf_pcap_exit();  // a second exit has nothing to release
    EXPECT_EQ(live_blocks(), before);
    bsvf_pcap_register();  // the other tests' capture log files need it
    std::string path = file("again.pcap");
    log2_ctx *c = capture_ctx(path);
    log2_print(c, LOG2_INFO, "t_pcap", "f.cc", 7, "fn", "after a new registration\n");
    log2_exit(c);
    EXPECT_EQ(carrying(path, "after a new registration").size(), 1u);
}

TEST_F(BsvfPcapConcurrency, ThreadsWriteWholeRecordsUnderTheSizeLimit)
{
    std::string path = file("c.pcap");
    bsvf_pcap *w = bsvf_pcap_create_imp(path.c_str(), false, BSV_TYPE_LOG);
    ASSERT_NE(w, nullptr);
    const int32_t max = 8192;
    w->max_size = &max;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([w, t] {
            for (int i = 0; i < 300; i++) {
                // Each record's bytes from 12 on repeat its thread's letter.
                std::string rec = raw_record(1, (uint32_t)i, 60 + (size_t)(i % 50), false);
                for (size_t k = 12; k < rec.size(); k++)
                    rec[k] = (char)('a' + t);
                bsvf_pcap_file_proc(6, (const uint8_t *)rec.data(), (int32_t)rec.size(), w);
            }
        });
    for (auto &t : threads)
        t.join();
    bsvf_pcap_close(w);
    std::string f = file_bytes(path);
    EXPECT_LT(f.size(), (size_t)max);
    auto ps = packets_of(f);
    EXPECT_GT(ps.size(), 10u);
    for (const auto &p : ps)
        EXPECT_EQ(p.data, std::string(p.caplen, p.data[0])) << "records interleaved";
}
