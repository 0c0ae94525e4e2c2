// Checksums, digests and the cipher: published check values, chaining over
// split input, the context text form, and the file forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libpal/hash/hash_crc.h"
#include "libpal/hash/md5.h"
#include "libpal/hash/rc4.h"
#include "libpal/hash/sha1.h"
#include "temp_dir.h"

namespace {

const char kDigits[] = "123456789";

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Bytes with no short period, so that a slip by one position changes the sum.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (auto &b : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = (uint8_t)x;
    }
    return v;
}

// The check values over "123456789" with start 0 (CRC-16 in its byte-swapped form).
TEST(HashCrc, CheckValues)
{
    EXPECT_EQ(hash_crc8(kDigits, 9, 0), 0xF4);
    EXPECT_EQ(hash_crc16(kDigits, 9, 0), 0xE8FE);
    EXPECT_EQ(hash_crc32(kDigits, 9, 0), 0xCBF43926u);
    EXPECT_EQ(hash_crc64(kDigits, 9, 0), 0xE9C6D914C4B8D9CAull);
    const char fox[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(hash_crc32(fox, sizeof fox - 1, 0), 0x414FA339u);
}

// Feeding the data in two pieces, the second started with the first result,
// gives the checksum of the whole, wherever the cut falls; single bytes too.
template <typename T>
void expect_chains(T (*crc)(const void *, uint32_t, T), const std::vector<uint8_t> &data)
{
    uint32_t n = (uint32_t)data.size();
    T whole = crc(data.data(), n, 0);
    for (uint32_t cut = 0; cut <= n; cut++)
        ASSERT_EQ(crc(data.data() + cut, n - cut, crc(data.data(), cut, 0)), whole) << "cut at " << cut;
    T bytewise = 0;
    for (uint32_t i = 0; i < n; i++)
        bytewise = crc(data.data() + i, 1, bytewise);
    EXPECT_EQ(bytewise, whole);
}

TEST(HashCrc, ChainsAcrossSplitInput)
{
    auto data = pattern(300);
    expect_chains<uint8_t>(hash_crc8, data);
    expect_chains<uint16_t>(hash_crc16, data);
    expect_chains<uint32_t>(hash_crc32, data);
    expect_chains<uint64_t>(hash_crc64, data);
}

TEST(HashCrc, NullDataIsAnAssertion)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_crc8(nullptr, 4, 0x55), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("assert failed"), std::string::npos) << log;
}

struct DigestCase {
    const char *input;
    const char *md5;
};

// RFC 1321, appendix A.5.
const DigestCase kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(HashMd5, RfcVectors)
{
    for (const auto &c : kMd5Cases) {
        uint8_t d[16];
        md5(c.input, (uint32_t)strlen(c.input), d);
        EXPECT_EQ(hex(d, 16), c.md5) << '"' << c.input << '"';
    }
}

TEST(HashMd5, HexOfTextAndOfEmptyText)
{
    char out[33];
    memset(out, 'x', sizeof out);
    EXPECT_STREQ(md5_hex("abc", out), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(md5_hex("", out), "");
}

// Every SHA-1 test below runs once per compression code; the one using the
// processor's SHA instructions is skipped where the CPU lacks them.
class HashSha1 : public testing::TestWithParam<sha1_impl> {
protected:
    void SetUp() override
    {
        if (!sha1_impl_select(GetParam()))
            GTEST_SKIP() << "this CPU has no SHA instructions";
    }
    void TearDown() override { sha1_impl_select(sha1_impl::best); }
};

INSTANTIATE_TEST_SUITE_P(Impl, HashSha1, testing::Values(sha1_impl::portable, sha1_impl::sha_ext),
                         [](const auto &info) {
                             return std::string(info.param == sha1_impl::portable ? "portable" : "sha_ext");
                         });

// FIPS 180-1, appendix A and B, plus the empty message; the last two make the
// length word spill into a block of its own and fill one exactly.
TEST_P(HashSha1, FipsVectors)
{
    struct {
        std::string input;
        const char *sha1;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto &c : cases) {
        uint8_t d[20];
        sha1(c.input.data(), (uint32_t)c.input.size(), d);
        EXPECT_EQ(hex(d, 20), c.sha1) << c.input.substr(0, 20);
    }
}

// The digest functions of one family, so that MD5 and SHA-1 share the tests
// of chaining and of the context text form.
template <typename Ctx, int Len>
struct Digest {
    void (*init)(Ctx *);
    void (*update)(Ctx *, const void *, uint32_t);
    void (*final)(Ctx *, uint8_t *);
    void (*whole)(const void *, uint32_t, uint8_t *);
    int32_t (*to_text)(const Ctx *, char *, uint32_t);
    int32_t (*from_text)(Ctx *, const char *);
    int values;
};

const Digest<md5_ctx, 16> kMd5 = {md5_init, md5_update, md5_final, md5, md5_ctx_to_text, md5_ctx_from_text, 70};
const Digest<sha1_ctx, 20> kSha1 = {sha1_init, sha1_update, sha1_final, sha1, sha1_ctx_to_text,
                                    sha1_ctx_from_text, 71};

template <typename Ctx, int Len>
void expect_chains(const Digest<Ctx, Len> &h)
{
    auto data = pattern(200);
    uint8_t whole[Len], part[Len];
    h.whole(data.data(), (uint32_t)data.size(), whole);
    for (uint32_t cut = 0; cut <= data.size(); cut++) {
        Ctx ctx;
        h.init(&ctx);
        h.update(&ctx, data.data(), cut);
        h.update(&ctx, data.data() + cut, (uint32_t)data.size() - cut);
        h.final(&ctx, part);
        ASSERT_EQ(hex(part, Len), hex(whole, Len)) << "cut at " << cut;
    }
}

TEST(HashDigest, ChainsAcrossSplitInput) { expect_chains(kMd5); }

TEST_P(HashSha1, ChainsAcrossSplitInput) { expect_chains(kSha1); }

// A running digest saved as text and resumed in a fresh context ends with the
// digest of the whole input.
template <typename Ctx, int Len>
void expect_text_round_trip(const Digest<Ctx, Len> &h)
{
    auto data = pattern(150);
    uint8_t whole[Len], resumed[Len];
    h.whole(data.data(), (uint32_t)data.size(), whole);
    for (uint32_t cut : {0u, 1u, 63u, 64u, 100u}) {
        Ctx a, b;
        h.init(&a);
        h.update(&a, data.data(), cut);
        char text[1024];
        ASSERT_EQ(h.to_text(&a, text, sizeof text), 0);
        EXPECT_EQ(std::count(text, text + strlen(text), ','), h.values - 1) << text;
        EXPECT_EQ(std::string(text).find_first_not_of("0123456789abcdef,"), std::string::npos) << text;
        memset(&b, 0xee, sizeof b);
        ASSERT_EQ(h.from_text(&b, text), 0) << text;
        h.update(&b, data.data() + cut, (uint32_t)data.size() - cut);
        h.final(&b, resumed);
        EXPECT_EQ(hex(resumed, Len), hex(whole, Len)) << "cut at " << cut;
    }
}

TEST(HashDigest, ContextTextRoundTrip)
{
    expect_text_round_trip(kMd5);
    expect_text_round_trip(kSha1);
}

TEST(HashDigest, ContextTextOfFreshMd5Context)
{
    md5_ctx ctx;
    md5_init(&ctx);
    memset(ctx.buffer, 0, sizeof ctx.buffer);
    char text[512];
    ASSERT_EQ(md5_ctx_to_text(&ctx, text, sizeof text), 0);
    std::string want = "67452301,efcdab89,98badcfe,10325476,0,0";
    for (int i = 0; i < 64; i++)
        want += ",0";
    EXPECT_EQ(text, want);
    char small[40];
    EXPECT_EQ(md5_ctx_to_text(&ctx, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// Texts that are not exactly the right number of values in range are refused
// and leave the context as it was.
template <typename Ctx, int Len>
void expect_bad_texts_refused(const Digest<Ctx, Len> &h)
{
    Ctx ctx;
    h.init(&ctx);
    char good[1024];
    ASSERT_EQ(h.to_text(&ctx, good, sizeof good), 0);
    std::string g = good;
    std::string fewer = g.substr(0, g.rfind(','));
    std::string big_byte = g.substr(0, g.rfind(',')) + ",100";
    std::string big_word = "100000000" + g.substr(g.find(','));
    const std::string bad[] = {fewer, g + ",0", g + ",", big_byte, big_word, "," + g, g + " ", "", "x" + g,
                               fewer + ",,0"};
    for (const auto &t : bad) {
        Ctx copy = ctx;
        ASSERT_EQ(h.from_text(&copy, t.c_str()), -1) << t;
        EXPECT_EQ(memcmp(&copy, &ctx, sizeof ctx), 0) << t;
    }
}

TEST(HashDigest, ContextTextRefusesWrongValueCount)
{
    expect_bad_texts_refused(kMd5);
    expect_bad_texts_refused(kSha1);
}

class HashMd5File : public testing::Test {
protected:
    std::string write(const std::string &content)
    {
        std::string path = dir_.file("f");
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
    temp_dir dir_;
};

TEST_F(HashMd5File, DigestOfFileEqualsDigestOfItsBytes)
{
    std::string big(200000, 'q');  // larger than one read chunk
    char out[33];
    ASSERT_EQ(md5_file_hex(write("abc").c_str(), out), 0);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    uint8_t want[16], got[16];
    md5(big.data(), (uint32_t)big.size(), want);
    ASSERT_EQ(md5_file(write(big).c_str(), got), 0);
    EXPECT_EQ(hex(got, 16), hex(want, 16));
}

TEST_F(HashMd5File, EmptyOrMissingFileFails)
{
    char out[33] = "junk";
    testing::internal::CaptureStderr();
    EXPECT_EQ(md5_file_hex(write("").c_str(), out), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_EQ(md5_file_hex(dir_.file("missing").c_str(), out), -1);
    EXPECT_STREQ(out, "");
    testing::internal::GetCapturedStderr();
}

// Published RC4 vectors (key, plaintext, ciphertext).
TEST(HashRc4, KnownVectorsAndRoundTrip)
{
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const auto &c : cases) {
        rc4_ctx ctx;
        uint32_t n = (uint32_t)strlen(c.plain);
        std::vector<uint8_t> buf(c.plain, c.plain + n);
        ASSERT_EQ(rc4_init(&ctx, c.key, (uint32_t)strlen(c.key)), 0);
        ASSERT_EQ(rc4_crypt(&ctx, buf.data(), buf.data(), n), 0);  // in place
        EXPECT_EQ(hex(buf.data(), n), c.cipher) << c.key;
        ASSERT_EQ(rc4_init(&ctx, c.key, (uint32_t)strlen(c.key)), 0);
        ASSERT_EQ(rc4_crypt(&ctx, buf.data(), buf.data(), n), 0);
        EXPECT_EQ(std::string(buf.begin(), buf.end()), c.plain);
    }
}

TEST(HashRc4, EmptyKeyIsRefused)
{
    rc4_ctx ctx;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rc4_init(&ctx, "", 0), -1);
    testing::internal::GetCapturedStderr();
}

}  // namespace
