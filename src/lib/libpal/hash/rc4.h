// RC4 stream cipher. A context is keyed once by rc4_init; each rc4_crypt call
// starts its keystream counters at 0 on the current permutation (which carries
// over), so callers key once per buffer: that single call equals standard RC4.
// Contexts belong to the caller.
#pragma once

#include <cstdint>

struct rc4_ctx {
    uint8_t perm[256];  // the permutation S
    uint32_t x, y;      // counters i and j, 0 after the key schedule
};

// Standard key schedule, key bytes used cyclically. 0, or -1 for a null
// context or key or an empty key (logged as an assertion).
int32_t rc4_init(rc4_ctx *ctx, const void *key, uint32_t key_len);
// XORs len bytes of in with the keystream into out (in == out allowed).
// 0, or -1 for null arguments.
int32_t rc4_crypt(rc4_ctx *ctx, const void *in, void *out, uint32_t len);
