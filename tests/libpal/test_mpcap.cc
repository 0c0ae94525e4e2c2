// The capture file writer: header bytes in both byte orders, packet headers,
// append, and the size limit with broken files and failed swaps.
#include "libpal/mpcap/mpcap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_dir.h"

namespace {

// Writes small capture files through the dump calls and judges them by the bytes on disk. A header
// from mpcap_open_dead goes to mpcap_dump_open, records go in with mpcap_dump_write, and
// pcap_dump_set_fsize trims the file once it has grown past a limit; file_bytes then reads the
// result back, and le32 and record_offsets take it apart. Several tests read the path while the
// dump is still open, so they count on a write having reached the file by the time the call
// returns.
void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    // The unsigned type matters: a signed 0xd4 would widen to ffffffd4 and be cut to "fff" in the
    // four-byte buffer.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

uint32_t le32(const std::string &s, size_t at)
{
    // Built byte by byte, so the host's byte order plays no part; the uint8_t casts keep bytes
    // from 0x80 up from spreading their sign. The caller makes sure four bytes exist at the
    // offset.
    return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

// Offsets of the records of a little-endian capture file; fails the test when one does not fit.
std::vector<size_t> record_offsets(const std::string &file)
{
    std::vector<size_t> out;
    size_t off = MPCAP_FILE_HDR;
    while (off < file.size()) {
        EXPECT_LE(off + MPCAP_REC_HDR, file.size());
        // EXPECT only records the failure, so the break is what keeps le32 from reading behind the
        // end.
        if (off + MPCAP_REC_HDR > file.size())
            break;
        out.push_back(off);
        off += MPCAP_REC_HDR + le32(file, off + 8);
    }
    // A last record claiming too many bytes carries the offset past the end and is caught here.
    EXPECT_EQ(off, file.size());
    return out;
}

struct Mpcap : testing::Test {
    temp_dir dir;
    std::string path = dir.file("x.pcap");
    mpcap_hdr *hdr = mpcap_open_dead(147, 65536, 0);
    ~Mpcap() override { mpcap_close(hdr); }
    // Writes packets of n data bytes whose first byte is their number.
    void packets(mpcap_dump *d, int count, uint32_t n, int first = 0)
    {
        for (int i = 0; i < count; i++) {
            std::string data(n, (char)(first + i));
            // A failed ASSERT leaves only this helper; the calling test runs on. The seconds are
            // 1000 plus the number, so packet 21 carries 1021.
            ASSERT_EQ(mpcap_dump_write(d, 1000 + first + i, 7, data.data(), n), 0);
        }
    }
};

}  // namespace

TEST_F(Mpcap, FileHeaderInTheFilesByteOrder)
{
    const struct {
        int32_t endian;
        const char *bytes;
    } cases[] = {
        {0, "d4c3b2a1" "0200" "0400" "00000000" "00000000" "00000100" "93000000"},
        {1, "a1b2c3d4" "0002" "0004" "00000000" "00000000" "00010000" "00000093"},
    };
    // 65536 is 0x00010000, stored as 00000100 in little-endian order; 147 is 0x93, stored as
    // 93000000.
    for (const auto &c : cases) {
        mpcap_hdr *h = mpcap_open_dead(147, 65536, c.endian);
        mpcap_dump *d = mpcap_dump_open(h, path.c_str(), false, MPCAP_FILE);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(mpcap_dump_write(d, 0x01020304, 0x0a0b0c, "abc", 3), 0);
        mpcap_dump_close(d);
        mpcap_close(h);
        std::string file = file_bytes(path);
        EXPECT_EQ(hex(file.substr(0, 24)), c.bytes);
        std::string rec = c.endian ? "01020304" "000a0b0c" "00000003" "00000003"
                                   : "04030201" "0c0b0a00" "03000000" "03000000";
        EXPECT_EQ(hex(file.substr(24)), rec + "616263");
    }
    EXPECT_EQ(mpcap_open_dead(147, 0, 0), nullptr);
}

TEST_F(Mpcap, CapturedPartIsCutToTheSnapshotLength)
{
    mpcap_hdr *small = mpcap_open_dead(147, 8, 0);
    mpcap_dump *d = mpcap_dump_open(small, path.c_str(), false, MPCAP_FILE);
    ASSERT_EQ(mpcap_dump_write(d, 1, 2, "0123456789abcdef", 16), 0);
    ASSERT_EQ(mpcap_dump_zero(d), 0);
    mpcap_dump_close(d);
    mpcap_close(small);
    std::string file = file_bytes(path);
    EXPECT_EQ(le32(file, 24 + 8), 8u);
    EXPECT_EQ(le32(file, 24 + 12), 16u);
    // Data begins at 24 + 16 = 40, and the 8 bytes kept end at 48, where the 16 bytes from
    // mpcap_dump_zero follow.
    EXPECT_EQ(file.substr(40, 8), "01234567");
    EXPECT_EQ(file.substr(48), std::string(16, '\0'));
}

TEST_F(Mpcap, AppendWritesTheHeaderOnlyIntoAnEmptyFile)
{
    const struct {
        bool exists;
        bool append;
        size_t headers;  // file headers in the result
        size_t packets;
    } cases[] = {{false, true, 1, 1}, {true, true, 1, 2}, {true, false, 1, 1}};
    for (const auto &c : cases) {
        unlink(path.c_str());
        if (c.exists) {
            mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), false, MPCAP_FILE);
            packets(d, 1, 10);
            mpcap_dump_close(d);
        }
        mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), c.append, MPCAP_FILE);
        ASSERT_NE(d, nullptr);
        packets(d, 1, 10, 1);
        mpcap_dump_close(d);
        std::string file = file_bytes(path);
        // A record is 16 + 10 = 26 bytes, so an append to a one-packet file gives 24 + 2 * 26 =
        // 76.
        EXPECT_EQ(file.size(), 24 * c.headers + 26 * c.packets) << c.exists << c.append;
    }
    // An empty file that exists gets its header too.
    write_file(path, "");
    mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), true, MPCAP_FILE);
    mpcap_dump_close(d);
    EXPECT_EQ(file_bytes(path).size(), 24u);
    EXPECT_EQ(mpcap_dump_open(hdr, dir.file("no/such/x.pcap").c_str(), true, MPCAP_FILE), nullptr);
}

TEST_F(Mpcap, SizeLimitKeepsTheRecordsFromHalfTheLimitOn)
{
    mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), false, MPCAP_FILE);
    // 24 + n * (16 + 84): the file passes 4096 bytes with the 41st packet.
    int n = 0;
    for (; n < 100 && d->size < 4096; n++) {
        packets(d, 1, 84, n);
        int32_t r = pcap_dump_set_fsize(d, 4096);
        // Packet 40 makes the size 24 + 41 * 100 = 4124; the call cuts the file and returns 1, and
        // the break skips n++, so n stays 40.
        if (d->size >= 4096 || r != 0) {
            ASSERT_EQ(r, 1);
            break;
        }
    }
    std::string file = file_bytes(path);
    // Packet k starts at 24 + k * 100 in the old file; the first at or after 2048 is k = 21.
    ASSERT_EQ(n, 40);
    std::vector<size_t> offs = record_offsets(file);
    // Packet 20 starts at 2024, just under half the limit, and goes; packets 21 to 40 stay.
    ASSERT_EQ(offs.size(), 20u);
    EXPECT_EQ((uint8_t)file[offs[0] + 16], 21);
    EXPECT_EQ(le32(file, offs[0]), 1021u);
    EXPECT_EQ(hex(file.substr(0, 24)), "d4c3b2a102000400000000000000000000000100" "93000000");
    // Writes go on into the new file.
    packets(d, 1, 84, 41);
    mpcap_dump_close(d);
    file = file_bytes(path);
    EXPECT_EQ(record_offsets(file).size(), 21u);
    EXPECT_EQ((uint8_t)file.back(), 41);
}

TEST_F(Mpcap, SizeLimitBelowTheLimitDoesNothing)
{
    mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), false, MPCAP_FILE);
    packets(d, 3, 10);
    EXPECT_EQ(pcap_dump_set_fsize(d, 4096), 0);
    EXPECT_EQ(file_bytes(path).size(), 24u + 3 * 26);
    mpcap_dump_close(d);
}

TEST_F(Mpcap, RecordThatDoesNotFitStartsTheFileAgain)
{
    mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), false, MPCAP_FILE);
    packets(d, 2, 10);
    // A packet header claiming more bytes than the file holds.
    std::string bad(16, '\0');
    bad[8] = (char)0xff;
    bad[9] = (char)0xff;
    ASSERT_EQ(write(d->fd, bad.data(), bad.size()), 16);
    // The raw write went round the writer, so its size count is brought up by hand.
    d->size += 16;
    packets(d, 1, 3000, 5);
    EXPECT_EQ(pcap_dump_set_fsize(d, 2048), -1);
    // The bad header sits at 24 + 2 * 26 = 76 and claims 65535 bytes, far beyond the 3108 in the
    // file.
    EXPECT_EQ(std::string(d->err), "file error offset=76 fsize=" + std::to_string(24 + 2 * 26 + 16 + 3016) + "\n");
    EXPECT_EQ(file_bytes(path).size(), 24u);
    packets(d, 1, 10, 9);
    mpcap_dump_close(d);
    EXPECT_EQ(record_offsets(file_bytes(path)).size(), 1u);
}

TEST_F(Mpcap, FailedSwapLeavesTheFileWholeAndWriting)
{
    mpcap_dump *d = mpcap_dump_open(hdr, path.c_str(), false, MPCAP_FILE);
    packets(d, 30, 84);
    ASSERT_EQ(mkdir((path + ".cut").c_str(), 0755), 0);  // the cut copy cannot be made
    EXPECT_EQ(pcap_dump_set_fsize(d, 2048), -1);
    EXPECT_EQ(std::string(d->err).rfind("fopen error: ", 0), 0u) << d->err;
    EXPECT_EQ(record_offsets(file_bytes(path)).size(), 30u);
    packets(d, 1, 84, 30);
    rmdir((path + ".cut").c_str());
    EXPECT_EQ(pcap_dump_set_fsize(d, 2048), 1);  // tried again with the next record
    mpcap_dump_close(d);
    std::string file = file_bytes(path);
    // The file has 31 records and half the limit is 1024; packet 10 starts exactly there, so 10
    // records go.
    EXPECT_EQ(record_offsets(file).size(), 31u - 10u);
    struct stat st;
    EXPECT_NE(stat((path + ".cut").c_str(), &st), 0);
}
