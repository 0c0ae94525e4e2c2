#include "libpal/hash/sha1.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA1_HAVE_SHA_EXT 1
#endif

#include "libpal/hash/digest_block.h"
#include "liblog/log2.h"

namespace {

inline uint32_t load_be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

// Step i of the 80. The five working words rotate through v (after unrolling
// every index is constant); the schedule is kept as a ring of 16 words, word
// i being rebuilt in place from the four it depends on.
template <int I>
[[gnu::always_inline]] inline void sha1_step(uint32_t v[5], uint32_t w[16])
{
    uint32_t &a = v[(80 - I) % 5], &b = v[(81 - I) % 5];
    uint32_t c = v[(82 - I) % 5], d = v[(83 - I) % 5];
    uint32_t &e = v[(84 - I) % 5];
    uint32_t x = w[I % 16];
    if constexpr (I >= 16) {
        x = std::rotl(w[(I + 13) % 16] ^ w[(I + 8) % 16] ^ w[(I + 2) % 16] ^ x, 1);
        w[I % 16] = x;
    }
    uint32_t f, k;
    if constexpr (I < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5a827999;
    } else if constexpr (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
    } else if constexpr (I < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8f1bbcdc;
    } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
    }
    // The new A lands in E's slot, which the next step reads as its A.
    e += std::rotl(a, 5) + f + x + k;
    b = std::rotl(b, 30);
}

template <int... I>
[[gnu::always_inline]] inline void sha1_rounds(uint32_t v[5], uint32_t w[16], std::integer_sequence<int, I...>)
{
    (sha1_step<I>(v, w), ...);
}

void sha1_compress_portable(uint32_t *state, const uint8_t *blocks, size_t n)
{
    for (; n; n--, blocks += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = load_be32(blocks + 4 * i);
        uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
        sha1_rounds(v, w, std::make_integer_sequence<int, 80>{});
        for (int i = 0; i < 5; i++)
            state[i] += v[i];
    }
}

#ifdef SHA1_HAVE_SHA_EXT

// The processor's SHA instructions work on four words per register, the
// first word in the highest lane: ABCD holds A..D, and the round input holds
// E plus W[t] in its highest lane beside W[t+1..t+3]. One round instruction
// runs four steps; the message instructions extend the schedule four words
// at a time.
#define SHA_EXT_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four schedule words of group G (steps 4G..4G+3) in m[G % 4]; from group 4 on
// they are built from the four groups before, which m still holds.
template <int G>
[[gnu::always_inline]] SHA_EXT_TARGET inline __m128i sha_ext_words(__m128i m[4])
{
    if constexpr (G >= 4)
        m[G % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]), m[(G + 2) % 4]), m[(G + 3) % 4]);
    return m[G % 4];
}

// Steps 4G..4G+3. prev is ABCD as it was before the previous group: the E of
// this group is its A rotated by 30, which the next-E instruction adds in.
template <int G>
[[gnu::always_inline]] SHA_EXT_TARGET inline void sha_ext_group(__m128i &abcd, __m128i &prev, __m128i e0,
                                                               __m128i m[4])
{
    __m128i w = sha_ext_words<G>(m);
    __m128i e = G == 0 ? _mm_add_epi32(e0, w) : _mm_sha1nexte_epu32(prev, w);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

template <int... G>
[[gnu::always_inline]] SHA_EXT_TARGET inline void sha_ext_groups(__m128i &abcd, __m128i &prev, __m128i e0,
                                                                __m128i m[4], std::integer_sequence<int, G...>)
{
    (sha_ext_group<G>(abcd, prev, e0, m), ...);
}

SHA_EXT_TARGET void sha1_compress_sha_ext(uint32_t *state, const uint8_t *blocks, size_t n)
{
    // Reverses the 16 bytes: big-endian words land with the first in the top lane.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    __m128i e = _mm_set_epi32((int)state[4], 0, 0, 0);
    for (; n; n--, blocks += 64) {
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)), swap);
        __m128i abcd0 = abcd, prev = abcd;
        sha_ext_groups(abcd, prev, e, m, std::make_integer_sequence<int, 20>{});
        // The E after step 79 comes from the A before the last group.
        e = _mm_sha1nexte_epu32(prev, e);
        abcd = _mm_add_epi32(abcd, abcd0);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = (uint32_t)_mm_extract_epi32(e, 3);
}

// CPUID leaf 7 reports the SHA instructions (EBX bit 29); leaf 1 the SSSE3
// (ECX bit 9) and SSE4.1 (ECX bit 19) instructions used beside them.
bool cpu_has_sha_ext()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 9)) || !(c & (1u << 19)))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
}

#else

void sha1_compress_sha_ext(uint32_t *, const uint8_t *, size_t) {}
bool cpu_has_sha_ext() { return false; }

#endif

digest_block::compress_proc best_compress()
{
    return cpu_has_sha_ext() ? sha1_compress_sha_ext : sha1_compress_portable;
}

// The first digest picks the compression code; every later one reads the
// choice. Picking twice from two threads stores the same value.
void sha1_compress_first(uint32_t *state, const uint8_t *blocks, size_t n);
std::atomic<digest_block::compress_proc> g_compress{sha1_compress_first};

void sha1_compress_first(uint32_t *state, const uint8_t *blocks, size_t n)
{
    digest_block::compress_proc proc = best_compress();
    g_compress.store(proc, std::memory_order_relaxed);
    proc(state, blocks, n);
}

void sha1_compress(uint32_t *state, const uint8_t *blocks, size_t n)
{
    g_compress.load(std::memory_order_relaxed)(state, blocks, n);
}

}  // namespace

bool sha1_impl_select(sha1_impl impl)
{
    if (impl == sha1_impl::sha_ext && !cpu_has_sha_ext())
        return false;
    digest_block::compress_proc proc = impl == sha1_impl::best       ? best_compress()
                                       : impl == sha1_impl::portable ? sha1_compress_portable
                                                                     : sha1_compress_sha_ext;
    g_compress.store(proc, std::memory_order_relaxed);
    return true;
}

void sha1_init(sha1_ctx *ctx)
{
    static constexpr uint32_t initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    memcpy(ctx->state, initial, sizeof initial);
    ctx->count[0] = ctx->count[1] = 0;
}

void sha1_update(sha1_ctx *ctx, const void *data, uint32_t len)
{
    digest_block::update(ctx, data, len, sha1_compress);
}

void sha1_final(sha1_ctx *ctx, uint8_t digest[20])
{
    digest_block::pad(ctx, true, sha1_compress);
    for (int i = 0; i < 20; i++)
        digest[i] = (uint8_t)(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
    explicit_bzero(ctx, sizeof *ctx);
}

void sha1(const void *data, uint32_t len, uint8_t digest[20])
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, data, len);
    sha1_final(&ctx, digest);
}

int32_t sha1_ctx_to_text(const sha1_ctx *ctx, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && out != nullptr))
        return -1;
    return digest_block::to_text(ctx, out, size);
}

int32_t sha1_ctx_from_text(sha1_ctx *ctx, const char *text)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && text != nullptr))
        return -1;
    return digest_block::from_text(ctx, text);
}
