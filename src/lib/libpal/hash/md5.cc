/*
 * Computes MD5 digests of buffers, texts and files. A context must go through md5_init, any number
 * of md5_update calls and md5_final in that order; the one-call forms do this with a context on
 * their own stack. digest_block does the buffering and padding and calls back into md5_compress
 * with whole blocks, and files are fed through the same path chunk by chunk.
 */
#include "libpal/hash/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <bit>
#include <cstring>
#include <utility>

#include "libpal/hash/digest_block.h"
#include "libpal/string/str_path.h"
#include "liblog/log2.h"

namespace {

static_assert(std::endian::native == std::endian::little, "MD5 words are loaded little-endian");

// T[i] = floor(|sin(i + 1)| * 2^32).
constexpr uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Message word used by step i: rounds walk the block in steps of 1, 5, 3, 7.
constexpr int md5_word(int i)
{
    // Step 20 is in round 1 at position 4, so it reads word (1 + 5 * 4) % 16 = 5.
    constexpr int start[4] = {0, 1, 5, 0}, stride[4] = {1, 5, 3, 7};
    return (start[i / 16] + stride[i / 16] * (i % 16)) % 16;
}

// Step i of the 64; the four chaining words rotate through v, so that after
// unrolling every index is a constant and the words stay in registers.
template <int I>
[[gnu::always_inline]] inline void md5_step(uint32_t v[4], const uint32_t x[16])
{
    // Slots change roles instead of being copied: step 0 writes v[0] as a, and step 1 reads that
    // slot as b and writes v[3]. After 64 steps, a multiple of 4, the slots are back in A to D
    // order, which the final addition in md5_compress relies on.
    uint32_t &a = v[(64 - I) % 4];
    uint32_t b = v[(65 - I) % 4], c = v[(66 - I) % 4], d = v[(67 - I) % 4];
    uint32_t t = a + (x[md5_word(I)] + md5_k[I]);
    // Takes the bit of c where b has a 1 and the bit of d where it has a 0.
    if constexpr (I < 16)
        t += d ^ (b & (c ^ d));
    else if constexpr (I < 32)
        t += (d & b) + (~d & c);  // the two terms share no bits, so + equals |
    else if constexpr (I < 48)
        t += b ^ c ^ d;
    else
        t += c ^ (b | ~d);
    a = b + std::rotl(t, md5_shift[I / 16][I % 4]);
}

template <int... I>
[[gnu::always_inline]] inline void md5_rounds(uint32_t v[4], const uint32_t x[16], std::integer_sequence<int, I...>)
{
    (md5_step<I>(v, x), ...);
}

void md5_compress(uint32_t *state, const uint8_t *blocks, size_t n)
{
    for (; n; n--, blocks += 64) {
        uint32_t x[16];
        // Copied because blocks may point into the caller's data at any alignment.
        memcpy(x, blocks, sizeof x);
        uint32_t v[4] = {state[0], state[1], state[2], state[3]};
        md5_rounds(v, x, std::make_integer_sequence<int, 64>{});
        for (int i = 0; i < 4; i++)
            state[i] += v[i];
    }
}

// Needs 2 * n + 1 bytes in out, so 33 for a digest; byte 0xaf becomes "af".
void to_hex(const uint8_t *bytes, uint32_t n, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

// Streams the file through ctx; the byte count, or -1 when it cannot be read.
int64_t md5_update_file(md5_ctx *ctx, const char *path)
{
    char norm[PATH_BUF_SIZE];
    if (path_normalize_copy(path, norm, sizeof norm) != 0)
        return -1;
    int fd = open(norm, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "open %s error: ", norm);
        return -1;
    }
    // A multiple of 64, so full reads on an empty partial block are compressed straight from
    // chunk.
    uint8_t chunk[65536];
    int64_t total = 0;
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "read %s error: ", norm);
            // Drops the bytes counted so far, so a read error midway can't pass for a shorter
            // file.
            total = -1;
            break;
        }
        md5_update(ctx, chunk, (uint32_t)got);
        total += got;
    }
    close(fd);
    return total;
}

}  // namespace

void md5_init(md5_ctx *ctx)
{
    static constexpr uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    memcpy(ctx->state, initial, sizeof initial);
    ctx->count[0] = ctx->count[1] = 0;
}

void md5_update(md5_ctx *ctx, const void *data, uint32_t len)
{
    digest_block::update(ctx, data, len, md5_compress);
}

void md5_final(md5_ctx *ctx, uint8_t digest[16])
{
    digest_block::pad(ctx, false, md5_compress);
    // The plain copy gives the digest's byte order only because the state words are little-endian
    // in memory.
    memcpy(digest, ctx->state, 16);
    // explicit_bzero, unlike memset, is not optimised away. The context needs md5_init before it
    // is used again.
    explicit_bzero(ctx, sizeof *ctx);
}

void md5(const void *data, uint32_t len, uint8_t digest[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(&ctx, digest);
}

char *md5_hex(const char *text, char out33[33])
{
    out33[0] = 0;
    if (!LOG2_ASSERT("pal", text != nullptr) || !text[0])
        return out33;
    uint8_t digest[16];
    md5(text, (uint32_t)strlen(text), digest);
    to_hex(digest, 16, out33);
    return out33;
}

int32_t md5_file(const char *path, uint8_t digest[16])
{
    if (!LOG2_ASSERT("pal", path != nullptr))
        return -1;
    md5_ctx ctx;
    md5_init(&ctx);
    int64_t size = md5_update_file(&ctx, path);
    // Runs after a failed read too, which wipes the context; digest is then written as well, so
    // callers must go by the return value.
    md5_final(&ctx, digest);
    if (size == 0)
        LOGE("pal", "%s is empty\n", path);
    return size > 0 ? 0 : -1;
}

int32_t md5_file_hex(const char *path, char out33[33])
{
    uint8_t digest[16];
    out33[0] = 0;
    int32_t r = md5_file(path, digest);
    if (r == 0)
        to_hex(digest, 16, out33);
    return r;
}

int32_t md5_ctx_to_text(const md5_ctx *ctx, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && out != nullptr))
        return -1;
    // The longest text has 245 characters: 6 words of 8 digits, 64 bytes of 2 and 69 commas.
    return digest_block::to_text(ctx, out, size);
}

int32_t md5_ctx_from_text(md5_ctx *ctx, const char *text)
{
    if (!LOG2_ASSERT("pal", ctx != nullptr && text != nullptr))
        return -1;
    return digest_block::from_text(ctx, text);
}
