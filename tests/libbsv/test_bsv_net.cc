// The network envelope: packing a record and checking it back, in the clear
// and enciphered, the cut of long records, hand-made packets of either byte
// order, and every refusal of the check with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bsv_helpers.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libpal/hash/hash_crc.h"
#include "log_capture.h"

namespace {

using bsv_test::log_fields;
using bsv_test::log_record;

const uint8_t kKey[BSV_NET_KEY_SIZE] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Packs into a buffer 16 bytes larger than the limit and filled with 0xEE, so that a write past
// the limit shows. The result is trimmed to the packed size.
std::vector<uint8_t> pack(const std::vector<uint8_t> &rec, const uint8_t *key, int32_t type_id = BSV_TYPE_LOG)
{
    std::vector<uint8_t> p(BSV_NET_MAX + 16, 0xEE);
    int32_t n = bsv_net_pack(p.data(), BSV_NET_MAX, type_id, rec.data(), (int32_t)rec.size(), key);
    EXPECT_GT(n, 0);
    EXPECT_EQ(p[BSV_NET_MAX], 0xEE);  // nothing written beyond the limit
    // A refusal gives an empty vector; a negative count passed to resize would turn into a huge
    // size.
    p.resize(n > 0 ? n : 0);
    return p;
}

// Built from single bytes, so neither alignment nor the host's byte order matters: 0x34, 0x12
// gives 0x1234.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Letters run from a to z and start over, so 28 bytes end in "zab". A piece copied from the wrong
// place then differs from the text, which a run of one letter would hide.
std::string message_of(int32_t bytes)
{
    std::string m;
    for (int32_t i = 0; (int32_t)m.size() < bytes; i++)
        m += (char)('a' + i % 26);
    return m;
}

TEST(BsvNet, RoundTripsInTheClearAndEnciphered)
{
    struct row {
        int32_t msg_bytes;
        bool cipher;
    } rows[] = {{5, false}, {5, true}, {0, false}, {1300, true}, {2000, false}, {2000, true}};
    // The rows do not say whether a record fits. That is worked out below from the length of this
    // machine's host name, which takes room in the packet.
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.msg_bytes << (r.cipher ? " enciphered" : " clear"));
        log_fields f;
        f.msg = message_of(r.msg_bytes);
        std::vector<uint8_t> rec = log_record(f);
        std::vector<uint8_t> p = pack(rec, r.cipher ? kKey : nullptr);
        ASSERT_GE(p.size(), 16u);
        ASSERT_LE(p.size(), (size_t)BSV_NET_MAX);
        EXPECT_EQ(memcmp(p.data(), "bsv", 3), 0);
        // Enciphering adds 4 to the flags, 2 becoming 6. The parser needs this byte readable to
        // know that it has to decipher at all.
        EXPECT_EQ(p[3], r.cipher ? 6 : 2);  // the flags byte is never enciphered
        if (!r.cipher)
            EXPECT_EQ(le16(&p[4]), p.size());
        else
            EXPECT_NE(le16(&p[4]), p.size());  // a 1-in-65536 miss, but not for this key
        // The key is passed for clear packets as well and must not disturb them. Since this call
        // changes an enciphered packet in place, the checks on the bytes as sent have to stand
        // above it, and the unwrap below it.
        EXPECT_EQ(bsv_parse_net_type(p.data(), (int32_t)p.size(), kKey), BSV_TYPE_NET);
        // Deciphered in place: the clear length, and the trailer over bytes 3 .. n-2.
        EXPECT_EQ(le16(&p[4]), p.size());
        EXPECT_EQ(hash_crc8(&p[3], (uint32_t)p.size() - 4, 0), p.back());
        const uint8_t *inner = nullptr;
        int32_t inner_len = 0;
        ASSERT_EQ(bsv_net_unwrap(p.data(), (int32_t)p.size(), &inner, &inner_len), BSV_TYPE_LOG);
        int32_t host_bytes = (int32_t)strlen(bsv_net_self()->hostname) + 1;
        // The packet holds everything up to BSV_NET_STR_OFF, the host name with its zero byte, the
        // record and one trailer byte. If that sum is within the limit, the record must come back
        // whole.
        if (rec.size() + host_bytes + BSV_NET_STR_OFF + 1 <= (size_t)BSV_NET_MAX) {
            ASSERT_EQ(inner_len, (int32_t)rec.size());
            EXPECT_EQ(memcmp(inner, rec.data(), rec.size()), 0);
            continue;
        }
        // Cut: the packet is full to the last byte and the piece ends with a zero byte.
        EXPECT_EQ(p.size(), (size_t)BSV_NET_MAX);
        // The same sum solved for the record: what the limit leaves after the trailer, the fixed
        // part and the host name.
        ASSERT_EQ(inner_len, BSV_NET_MAX - 1 - BSV_NET_STR_OFF - host_bytes);
        // The last byte is left out because the cut put a zero there in place of the record's own
        // byte.
        EXPECT_EQ(memcmp(inner, rec.data(), inner_len - 1), 0);
        EXPECT_EQ(inner[inner_len - 1], 0);
        bsv_value_ctx *c = bsv_type_open_value(BSV_TYPE_LOG);
        const char *msg = bsv_value_get_str(c, inner, inner_len, BSV_LOG_MSG);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(std::string(msg), f.msg.substr(0, strlen(msg)));
        // The message's zero byte is the last byte of the piece, so the cut fell inside the
        // message and the fields before it are intact.
        EXPECT_EQ(msg + strlen(msg) + 1, (const char *)inner + inner_len);
        bsv_value_exit(c);
    }
}

// The envelope's fields, read back through the type table's schema.
TEST(BsvNet, EnvelopeCarriesTheIdentity)
{
    std::vector<uint8_t> rec = log_record(log_fields{});
    // Type 3 is passed in place of the default, so the type_id row below shows that the argument
    // is carried through.
    std::vector<uint8_t> p = pack(rec, nullptr, 3);
    ASSERT_EQ(bsv_parse_net_type(p.data(), (int32_t)p.size(), nullptr), BSV_TYPE_NET);
    bsv_value_ctx *c = bsv_type_open_value(BSV_TYPE_NET);
    const uint8_t *env = p.data() + BSV_NET_HEADER;
    // The envelope's length leaves out the header in front and the trailer byte behind, so no
    // field read can run into the checksum.
    int32_t n = (int32_t)p.size() - BSV_NET_HEADER - 1;
    const bsv_net_ident *self = bsv_net_self();
    bsv_value_out out{};
    struct row {
        const char *name;
        // Most values are compared with what bsv_net_self reports for this process. The bid of 0
        // and the os_id of 2, which the identity table names linux, are fixed, as is the type
        // given to pack.
        uint64_t value;
    } rows[] = {{"sid", self->sid},       {"bid", 0},         {"stime", self->stime},
                {"ver_id", self->ver_id}, {"app_id", self->app_id}, {"os_id", 2},
                {"arch_id", self->arch_id}, {"type_id", 3}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(bsv_value_lookup(c, env, n, r.name, &out), 0);
        EXPECT_EQ(out.num, r.value);
    }
    ASSERT_EQ(bsv_value_lookup(c, env, n, "hostname", &out), 0);
    EXPECT_STREQ(out.str, self->hostname);
    EXPECT_STRNE(self->hostname, "");
    EXPECT_EQ(bsv_value_get_u64(c, env, n, 0), self->sid);
    bsv_value_exit(c);
}

TEST(BsvNet, PackRefusesBadArguments)
{
    // One argument is wrong per call: no buffer, a limit one byte too small, no record, a negative
    // length. The capture spans all four calls, so the message check needs just one of them to
    // have logged.
    std::vector<uint8_t> p(BSV_NET_MAX);
    uint8_t rec[4] = {1, 2, 3, 4};
    log_capture cap;
    EXPECT_EQ(bsv_net_pack(nullptr, BSV_NET_MAX, 1, rec, 4, nullptr), -1);
    EXPECT_EQ(bsv_net_pack(p.data(), BSV_NET_MAX - 1, 1, rec, 4, nullptr), -1);
    EXPECT_EQ(bsv_net_pack(p.data(), BSV_NET_MAX, 1, nullptr, 4, nullptr), -1);
    EXPECT_EQ(bsv_net_pack(p.data(), BSV_NET_MAX, 1, rec, -1, nullptr), -1);
    EXPECT_NE(cap.text().find("assert failed"), std::string::npos);
}

// A packet made by hand: header fields in the order of bit 0, optional trailer.
std::vector<uint8_t> hand_packet(uint8_t flags, uint16_t type, int32_t body)
{
    // Builds the packet without bsv_net_pack, so the parser is checked against bytes that do not
    // come from its own counterpart.
    bool big = flags & BSV_NET_F_BIG, crc = flags & BSV_NET_F_CRC;
    // The length counts the whole packet: 8 header bytes, the body, and the trailer if there is
    // one. A body of 12 gives 20, or 21 with the trailer.
    uint16_t total = (uint16_t)(8 + body + (crc ? 1 : 0));
    std::vector<uint8_t> p = {'b', 's', 'v', flags};
    bsv_test::put(p, total, 2, big);
    bsv_test::put(p, type, 2, big);
    for (int32_t i = 0; i < body; i++)
        p.push_back((uint8_t)(i * 7));
    // The trailer is not in the vector yet, so size minus 3 reaches from byte 3 to the last body
    // byte. The round trip test subtracts 4 because there it is already in place.
    if (crc)
        p.push_back(hash_crc8(&p[3], (uint32_t)p.size() - 3, 0));
    return p;
}

TEST(BsvNet, ParseReadsEitherByteOrder)
{
    // Both types change when read in the wrong order: 5 would become 0x0500 and 0x0102 would
    // become 0x0201.
    struct row {
        uint8_t flags;
        uint16_t type;
    } rows[] = {{0, 5}, {BSV_NET_F_BIG, 5}, {BSV_NET_F_CRC, 0x0102}, {BSV_NET_F_BIG | BSV_NET_F_CRC, 0x0102}};
    for (const auto &r : rows) {
        SCOPED_TRACE((int)r.flags);
        std::vector<uint8_t> p = hand_packet(r.flags, r.type, 12);
        EXPECT_EQ(bsv_parse_net_type(p.data(), (int32_t)p.size(), nullptr), r.type);
    }
}

TEST(BsvNet, EveryRefusalHasItsMessage)
{
    std::vector<uint8_t> good = pack(log_record(log_fields{}), nullptr);
    std::vector<uint8_t> enciphered = pack(log_record(log_fields{}), kKey);
    std::vector<uint8_t> short16 = hand_packet(0, 5, 7);  // 15 bytes
    std::vector<uint8_t> magic = good;
    magic[2] = 'x';
    std::vector<uint8_t> version = good;
    // The upper half of the byte becomes 1, which the message reports as the version. The lower
    // half keeps the 2 of the good packet, so the flags are not what is refused.
    version[3] = 0x12;
    std::vector<uint8_t> flipped = good;
    // One bit is flipped behind the header. Magic, flags and length still match, which leaves the
    // trailer to find it.
    flipped[60] ^= 0x10;
    // Made without a trailer, so the extra byte can be found by the length comparison alone: 21
    // bytes present, 20 announced.
    std::vector<uint8_t> longer = hand_packet(BSV_NET_F_BIG, 5, 12);
    longer.push_back(0);  // one byte more than the length field says
    // Separate copies, because parsing deciphers in place: the row without a key must start from
    // the enciphered bytes and not from what the wrong key made of them.
    std::vector<uint8_t> wrong_key = enciphered;
    std::vector<uint8_t> no_key = enciphered;
    const uint8_t other_key[BSV_NET_KEY_SIZE] = {1};
    struct row {
        std::vector<uint8_t> *packet;
        const uint8_t *key;
        std::string message;
    } rows[] = {
        {&short16, nullptr, "len=15 error: len<16 \n"},
        {&magic, nullptr, "magic 0x62-0x73-0x78 error\n"},
        {&version, nullptr, "ver=1 not supportd\n"},
        {&flipped, nullptr, "crc check failed\n"},
        {&longer, nullptr, "len=21 dlen=20 endian=1 error: len!=dlen\n"},
        {&wrong_key, other_key, "crc check failed\n"},
        {&no_key, nullptr, "cipher key missing\n"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.message);
        // A new capture per row, so a message from an earlier row cannot satisfy this one; two
        // rows expect the same text.
        log_capture cap;
        EXPECT_EQ(bsv_parse_net_type(r.packet->data(), (int32_t)r.packet->size(), r.key), -1);
        EXPECT_NE(cap.text().find(r.message), std::string::npos) << cap.text();
    }
    // A cut packet: the length no longer matches, the trailer no longer checks.
    log_capture cap;
    EXPECT_EQ(bsv_parse_net_type(good.data(), (int32_t)good.size() - 1, nullptr), -1);
    EXPECT_EQ(bsv_parse_net_type(nullptr, 20, nullptr), -1);
    // The same buffer at its full length still passes, so the refusal of the cut one left its
    // bytes unchanged.
    EXPECT_EQ(bsv_parse_net_type(good.data(), (int32_t)good.size(), nullptr), BSV_TYPE_NET);
}

TEST(BsvNet, UnwrapRefusesOtherPackets)
{
    const uint8_t *rec = nullptr;
    int32_t len = 0;
    // Long enough with its 60 body bytes, so the type, 1 and not that of an envelope, is what is
    // wrong.
    std::vector<uint8_t> other = hand_packet(BSV_NET_F_CRC, 1, 60);
    EXPECT_EQ(bsv_net_unwrap(other.data(), (int32_t)other.size(), &rec, &len), -1);
    // The type is right, but 30 body bytes are fewer than the 34 that the envelope's fixed fields
    // take.
    std::vector<uint8_t> short_env = hand_packet(BSV_NET_F_CRC, 5, 30);
    EXPECT_EQ(bsv_net_unwrap(short_env.data(), (int32_t)short_env.size(), &rec, &len), -1);
    // A host name without its zero byte before the end.
    std::vector<uint8_t> p = pack({}, nullptr);
    p.resize(BSV_NET_STR_OFF + 3);
    // Three letters now fill the string area to its end, so a search for the zero byte has to stop
    // at the length given.
    memset(&p[BSV_NET_STR_OFF], 'h', 3);
    EXPECT_EQ(bsv_net_unwrap(p.data(), (int32_t)p.size(), &rec, &len), -1);
}

}  // namespace
