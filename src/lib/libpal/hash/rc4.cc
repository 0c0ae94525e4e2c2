/*
 * Applies the RC4 keystream to a buffer, using the permutation that rc4_init must first have mixed
 * from the key.
 */
#include "libpal/hash/rc4.h"

#include <utility>

#include "liblog/log2.h"

int32_t rc4_init(rc4_ctx *ctx, const void *key, uint32_t key_len)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && key != nullptr && key_len > 0))
        return -1;
    const uint8_t *k = static_cast<const uint8_t *>(key);
    for (int i = 0; i < 256; i++)
        ctx->perm[i] = (uint8_t)i;
    uint8_t j = 0;
    for (uint32_t i = 0; i < 256; i++) {
        // The modulo repeats short keys and needs the non-zero length checked above; key bytes
        // past the first 256 have no effect.
        j = (uint8_t)(j + ctx->perm[i] + k[i % key_len]);
        std::swap(ctx->perm[i], ctx->perm[j]);
    }
    ctx->x = ctx->y = 0;
    return 0;
}

int32_t rc4_crypt(rc4_ctx *ctx, const void *in, void *out, uint32_t len)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && in != nullptr && out != nullptr))
        return -1;
    const uint8_t *src = static_cast<const uint8_t *>(in);
    uint8_t *dst = static_cast<uint8_t *>(out);
    uint8_t *s = ctx->perm;
    uint8_t i = 0, j = 0;
    for (uint32_t n = 0; n < len; n++) {
        i++;
        j = (uint8_t)(j + s[i]);
        std::swap(s[i], s[j]);
        // The cast wraps the index: 200 + 100 gives 44.
        dst[n] = src[n] ^ s[(uint8_t)(s[i] + s[j])];
    }
    return 0;
}
