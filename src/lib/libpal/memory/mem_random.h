// Random numbers. os_random_u32 is a fast xorshift generator for
// non-cryptographic use (spreading, test data, the random device); its one
// state word is process-wide, seeded at start-up by pl_init, and advanced
// atomically so that concurrent draws never tear or repeat a state.
// memory_random_seeded is for one-time values (login tokens, nonces) and
// reads the kernel's random source instead. Every function may be called from
// any thread.
#pragma once

#include <cstdint>

// Sets the generator state; 0 (which xorshift never leaves) is replaced by a
// fixed non-zero word.
void os_random_seed(uint32_t seed);
// Next xorshift value: x ^= x << 13; x ^= x >> 17; x ^= x << 5.
uint32_t os_random_u32();
// Two draws of the C library generator: first << 16 | low 16 bits of second.
uint32_t os_rand32();

// Fills len bytes with whole 32-bit values (mode 0: os_random_u32, mode 1:
// os_rand32), the last len % 4 bytes from the low bytes of one more value.
// Returns len, or -1 for a null buf (logged) or an unknown mode.
int32_t memory_random_imp(int32_t mode, void *buf, uint32_t len);
// memory_random_imp with mode 0.
int32_t memory_random(void *buf, uint32_t len);
// Fills buf from the kernel's random source (getrandom). len, or -1 (logged).
int32_t memory_random_seeded(void *buf, uint32_t len);
