// SHA-1 message digest (FIPS 180-1): the init/update/final interface, a
// whole-buffer form (the "{SHA}" password form uses it) and a text form of a
// running context. Contexts belong to the caller; any thread may use its own.
#pragma once

#include <cstdint>

struct sha1_ctx {
    uint32_t state[5];    // chaining words H0..H4
    uint32_t count[2];    // message length in bits: low word, high word
    uint8_t buffer[64];   // partial input block
};

void sha1_init(sha1_ctx *ctx);
void sha1_update(sha1_ctx *ctx, const void *data, uint32_t len);
// Writes the 20-byte digest and wipes the context.
void sha1_final(sha1_ctx *ctx, uint8_t digest[20]);

// Digest of a whole buffer.
void sha1(const void *data, uint32_t len, uint8_t digest[20]);

// Compression code used by every digest. By default the fastest this CPU
// runs: the processor's SHA instructions where it has them, else portable
// code. Tests and benchmarks pin one; false (and no change) when this CPU
// cannot run it. Both give the same digests, so a switch while other threads
// digest changes only their speed.
enum class sha1_impl { best, portable, sha_ext };
bool sha1_impl_select(sha1_impl impl);

// Text form: 71 comma-separated lower-case hex values (5 state words, 2 count
// words, 64 buffer bytes). 0, or -1 when out is too small / the text does not
// hold exactly 71 values in range (ctx is then unchanged).
int32_t sha1_ctx_to_text(const sha1_ctx *ctx, char *out, uint32_t size);
int32_t sha1_ctx_from_text(sha1_ctx *ctx, const char *text);
