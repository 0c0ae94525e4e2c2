#include "libpal/hash/sha1.h"

#include <bit>
#include <cstring>
#include <utility>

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

void sha1_compress(uint32_t *state, const uint8_t *blocks, size_t n)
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

}  // namespace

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
