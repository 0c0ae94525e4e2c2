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

// CRC-32 slicing tables: slice[k][b] is the register change of byte b followed
// by k zero bytes. Eight input bytes are folded per step, each byte through
// its own lookup, which removes the byte-by-byte dependency chain.
constexpr int crc32_slices = 8;
using crc32_byte_tables = std::array<std::array<uint32_t, 256>, crc32_slices>;

constexpr crc32_byte_tables make_crc32_slices()
{
    crc32_byte_tables s{};
    s[0] = reflected_table<uint32_t>(0xEDB88320u);
    for (int k = 1; k < crc32_slices; k++)
        for (int b = 0; b < 256; b++)
            s[k][b] = (s[k - 1][b] >> 8) ^ s[0][s[k - 1][b] & 0xff];
    return s;
}
constexpr crc32_byte_tables crc32_tables = make_crc32_slices();

// Long input runs as three interleaved streams over adjacent spans of
// crc32_span bytes, the second and third started from a zero register; the
// independent chains keep the processor's load units busy. The CRC register
// is linear, so the spans are joined by advancing the earlier registers over
// the zero bytes of the later spans: shift[j][b] is byte j of a register
// (value b) advanced over n zero bytes, four lookups per join.
constexpr uint32_t crc32_span = 256;
using crc32_shift_tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr crc32_shift_tables make_crc32_shift(uint32_t zero_bytes)
{
    uint32_t basis[32] = {};
    for (int bit = 0; bit < 32; bit++) {
        uint32_t r = 1u << bit;
        for (uint32_t i = 0; i < zero_bytes; i++)
            r = (r >> 8) ^ crc32_tables[0][r & 0xff];
        basis[bit] = r;
    }
    crc32_shift_tables t{};
    for (int j = 0; j < 4; j++)
        for (int b = 0; b < 256; b++)
            for (int bit = 0; bit < 8; bit++)
                if (b >> bit & 1)
                    t[j][b] ^= basis[8 * j + bit];
    return t;
}
constexpr crc32_shift_tables crc32_shift1 = make_crc32_shift(crc32_span);
constexpr crc32_shift_tables crc32_shift2 = make_crc32_shift(2 * crc32_span);

inline uint32_t shift(const crc32_shift_tables &t, uint32_t r)
{
    return (t[0][r & 0xff] ^ t[1][(r >> 8) & 0xff]) ^ (t[2][(r >> 16) & 0xff] ^ t[3][r >> 24]);
}

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Lookup of byte n (0 = lowest) of word w in slice table k.
inline uint32_t slice(int k, uint64_t w, int n) { return crc32_tables[k][(w >> (8 * n)) & 0xff]; }

// Folds eight bytes into the register; the lookups are combined as a tree so
// that they do not form one long chain.
inline uint32_t crc32_fold8(uint32_t crc, const uint8_t *p)
{
    uint64_t w = load64(p) ^ crc;
    return ((slice(7, w, 0) ^ slice(6, w, 1)) ^ (slice(5, w, 2) ^ slice(4, w, 3))) ^
           ((slice(3, w, 4) ^ slice(2, w, 5)) ^ (slice(1, w, 6) ^ slice(0, w, 7)));
}

uint32_t crc32_three_spans(uint32_t crc, const uint8_t *p)
{
    uint32_t b = 0, c = 0;
    for (uint32_t i = 0; i < crc32_span; i += 8) {
        crc = crc32_fold8(crc, p + i);
        b = crc32_fold8(b, p + crc32_span + i);
        c = crc32_fold8(c, p + 2 * crc32_span + i);
    }
    return shift(crc32_shift2, crc) ^ shift(crc32_shift1, b) ^ c;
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
    for (; len >= 3 * crc32_span; len -= 3 * crc32_span, p += 3 * crc32_span)
        crc = crc32_three_spans(crc, p);
    for (; len >= 8; len -= 8, p += 8)
        crc = crc32_fold8(crc, p);
    while (len--)
        crc = (crc >> 8) ^ crc32_tables[0][(crc ^ *p++) & 0xff];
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
