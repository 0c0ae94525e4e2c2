// MD5 message digest (RFC 1321): the init/update/final interface, one-call
// forms for buffers, texts and files, and a text form of a running context so
// that a digest can be saved and resumed. Contexts belong to the caller; any
// thread may use its own.
#pragma once

#include <cstdint>

struct md5_ctx {
    uint32_t state[4];    // chaining words A, B, C, D
    uint32_t count[2];    // message length in bits: low word, high word
    uint8_t buffer[64];   // partial input block
};

void md5_init(md5_ctx *ctx);
void md5_update(md5_ctx *ctx, const void *data, uint32_t len);
// Writes the 16-byte digest and wipes the context.
void md5_final(md5_ctx *ctx, uint8_t digest[16]);

// Digest of a whole buffer.
void md5(const void *data, uint32_t len, uint8_t digest[16]);
// Digest of a text (terminator excluded) as 32 lower-case hex digits in out33;
// an empty text gives an empty out. Returns out33.
char *md5_hex(const char *text, char out33[33]);
// Digest of a whole file. 0, or -1 when it cannot be read or is empty (logged).
int32_t md5_file(const char *path, uint8_t digest[16]);
// As md5_file, with the hex text in out33; out33 is empty on failure.
int32_t md5_file_hex(const char *path, char out33[33]);

// Text form: 70 comma-separated lower-case hex values (4 state words, 2 count
// words, 64 buffer bytes). 0, or -1 when out is too small / the text does not
// hold exactly 70 values in range (ctx is then unchanged).
int32_t md5_ctx_to_text(const md5_ctx *ctx, char *out, uint32_t size);
int32_t md5_ctx_from_text(md5_ctx *ctx, const char *text);
