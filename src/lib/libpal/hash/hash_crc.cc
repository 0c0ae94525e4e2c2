#include "libpal/hash/hash_crc.h"

#include <array>
#include <bit>
#include <cstring>

#include "liblog/log2.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the sliced CRC-32 loads words little-endian");

// Table of a CRC that shifts towards the low bit (reflected), one entry per
// byte value: the register change caused by that byte.
template <typename T>
constexpr std::array<T, 256> reflected_table(T poly)
{
    std::array<T, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        T r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
        t[i] = r;
    }
    return t;
}

// Table of a CRC that shifts towards the high bit (not reflected).
template <typename T>
constexpr std::array<T, 256> forward_table(T poly)
{
    constexpr int width = sizeof(T) * 8;
    constexpr T top = T(1) << (width - 1);
    std::array<T, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        T r = T(i << (width - 8));
        for (int bit = 0; bit < 8; bit++)
            r = (r & top) ? T(r << 1) ^ poly : T(r << 1);
        t[i] = r;
    }
    return t;
}

constexpr auto crc8_table = forward_table<uint8_t>(0x07);

// The 16-bit register is held byte-swapped, so the table is stored swapped
// too and the update becomes a right shift like a reflected CRC.
constexpr std::array<uint16_t, 256> swapped_crc16_table()
{
    auto t = forward_table<uint16_t>(0x8005);
    for (auto &v : t)
        v = uint16_t((v >> 8) | (v << 8));
    return t;
}
constexpr auto crc16_table = swapped_crc16_table();

constexpr auto crc64_table = reflected_table<uint64_t>(0x95AC9329AC4BC9B5ull);

// CRC-32 tables: make_crc32_tables(z)[k][b] is the register change caused by
// byte b followed by z + k zero bytes ([0][b] with z 0 is the plain table).
using crc32_tables8 = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc32_tables8 make_crc32_tables(int first_zeros)
{
    auto plain = reflected_table<uint32_t>(0xEDB88320u);
    crc32_tables8 t{};
    for (int b = 0; b < 256; b++) {
        uint32_t r = plain[b];
        for (int k = 0; k < first_zeros + 8; k++) {
            if (k >= first_zeros)
                t[k - first_zeros][b] = r;
            r = (r >> 8) ^ plain[r & 0xff];
        }
    }
    return t;
}

// Slicing by eight: a word of eight bytes is folded into the register with
// one lookup per byte, in table "byte followed by the rest of the word".
constexpr crc32_tables8 crc32_slice = make_crc32_tables(0);

// Long input is cut into rounds of crc32_lanes words; lane i takes word i of
// every round and keeps its own register, so the lanes form independent
// chains that keep the processor's load units busy. A lane's word is followed
// by the other lanes' words before its next one; since the CRC is linear those
// count as zero bytes for that lane, which crc32_lane folds in by its tables.
// The last round joins the lanes: each register is XORed into its lane's last
// word and the round is run as plain input.
constexpr int crc32_lanes = 4;
constexpr crc32_tables8 crc32_lane = make_crc32_tables(8 * (crc32_lanes - 1));

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Folds the eight bytes at p into register r through the tables t. Only the
// first four bytes meet the register. All eight are cut out of two word loads
// by shifts: byte loads from memory would compete with the eight table
// lookups for the processor's load units, which bound the speed.
inline uint32_t crc32_fold8(const crc32_tables8 &t, uint32_t r, const uint8_t *p)
{
    uint32_t lo = load32(p) ^ r;
    uint32_t hi = load32(p + 4);
    uint32_t a = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff];
    uint32_t b = t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24];
    a ^= t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff];
    b ^= t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    return a ^ b;
}

constexpr uint32_t crc32_round = 8 * crc32_lanes;

// Runs whole rounds while at least two remain and joins the lanes in the last
// one; returns the register and advances *pp and *len.
uint32_t crc32_lanes_run(uint32_t crc, const uint8_t **pp, uint32_t *len)
{
    const uint8_t *p = *pp;
    const uint8_t *last = p + (*len / crc32_round - 1) * crc32_round;
    uint32_t r[crc32_lanes] = {crc};
    // Unrolled, so that the lane registers stay in processor registers; a
    // lane loop left rolled keeps them in memory and costs about a tenth.
    for (; p < last; p += crc32_round)
#pragma GCC unroll 8
        for (int i = 0; i < crc32_lanes; i++)
            r[i] = crc32_fold8(crc32_lane, r[i], p + 8 * i);
    crc = 0;
#pragma GCC unroll 8
    for (int i = 0; i < crc32_lanes; i++)
        crc = crc32_fold8(crc32_slice, crc ^ r[i], p + 8 * i);
    *len %= crc32_round;
    *pp = p + crc32_round;
    return crc;
}

}  // namespace

uint8_t hash_crc8(const void *data, uint32_t len, uint8_t start)
{
    if (!LOG2_ASSERT("pal", data))
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint8_t crc = start;
    while (len--)
        crc = crc8_table[crc ^ *p++];
    return crc;
}

uint16_t hash_crc16(const void *data, uint32_t len, uint16_t start)
{
    if (!LOG2_ASSERT("pal", data))
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint16_t crc = start;
    while (len--)
        crc = uint16_t((crc >> 8) ^ crc16_table[(crc ^ *p++) & 0xff]);
    return crc;
}

uint32_t hash_crc32(const void *data, uint32_t len, uint32_t start)
{
    if (!LOG2_ASSERT("pal", data))
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t crc = ~start;
    if (len >= 2 * crc32_round)
        crc = crc32_lanes_run(crc, &p, &len);
    for (; len >= 8; len -= 8, p += 8)
        crc = crc32_fold8(crc32_slice, crc, p);
    while (len--)
        crc = (crc >> 8) ^ crc32_slice[0][(crc ^ *p++) & 0xff];
    return ~crc;
}

uint64_t hash_crc64(const void *data, uint32_t len, uint64_t start)
{
    if (!LOG2_ASSERT("pal", data))
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t crc = start;
    while (len--)
        crc = (crc >> 8) ^ crc64_table[(crc ^ *p++) & 0xff];
    return crc;
}
