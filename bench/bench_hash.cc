// Checksum and digest throughput against the usual peers, in the same run:
// CRC-32 against zlib's crc32, MD5 and SHA-1 against OpenSSL's digests
// through one reused EVP context (EVP picks the fastest code the CPU allows). The figure is
// bytes per second over one buffer of each size; the table at the end gives
// the ratio of each of our rows to its peer's row of the same size. SHA-1 is
// measured twice: with the code this CPU picks (its SHA instructions where it
// has them) and with the portable code. For the peer without SHA instructions
// run with OPENSSL_ia32cap=":~0x20000000" (OpenSSL then ignores them).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench_pairs.h"
#include "libpal/hash/hash_crc.h"
#include "libpal/hash/md5.h"
#include "libpal/hash/sha1.h"

namespace {

const std::vector<uint8_t> &input()
{
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(1 << 20);
        uint32_t x = 12345;
        for (auto &b : v) {
            x = x * 1103515245 + 12345;
            b = (uint8_t)(x >> 16);
        }
        return v;
    }();
    return data;
}

template <typename Fn>
void run(benchmark::State &state, Fn fn)
{
    const uint8_t *p = input().data();
    uint32_t n = (uint32_t)state.range(0);
    for (auto _ : state)
        fn(p, n);
    state.SetBytesProcessed(state.iterations() * (int64_t)n);
}

void BM_crc32_vexa(benchmark::State &state)
{
    run(state, [](const uint8_t *p, uint32_t n) { benchmark::DoNotOptimize(hash_crc32(p, n, 0)); });
}

void BM_crc32_zlib(benchmark::State &state)
{
    run(state, [](const uint8_t *p, uint32_t n) { benchmark::DoNotOptimize(crc32(0, p, n)); });
}

void BM_md5_vexa(benchmark::State &state)
{
    run(state, [](const uint8_t *p, uint32_t n) {
        uint8_t d[16];
        md5(p, n, d);
        benchmark::DoNotOptimize(d);
    });
}

// OpenSSL's one-shot EVP_Digest builds and frees a context on every call,
// which ours never does; the peer therefore reuses one context, as a caller
// hashing many buffers would.
void evp_rows(benchmark::State &state, const EVP_MD *md)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    run(state, [md, ctx](const uint8_t *p, uint32_t n) {
        uint8_t d[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, p, n);
        EVP_DigestFinal_ex(ctx, d, &len);
        benchmark::DoNotOptimize(d);
    });
    EVP_MD_CTX_free(ctx);
}

void BM_md5_openssl(benchmark::State &state) { evp_rows(state, EVP_md5()); }

void BM_sha1_vexa(benchmark::State &state)
{
    run(state, [](const uint8_t *p, uint32_t n) {
        uint8_t d[20];
        sha1(p, n, d);
        benchmark::DoNotOptimize(d);
    });
}

void BM_sha1_portable(benchmark::State &state)
{
    sha1_impl_select(sha1_impl::portable);
    BM_sha1_vexa(state);
    sha1_impl_select(sha1_impl::best);
}

void BM_sha1_openssl(benchmark::State &state) { evp_rows(state, EVP_sha1()); }

}  // namespace

// Each of our rows runs right beside its peer's row of the same size, so that
// both see the same load on a shared machine.
#define VEXA_PAIR(ours, peer, size) \
    BENCHMARK(ours)->Arg(size);   \
    BENCHMARK(peer)->Arg(size)

VEXA_PAIR(BM_crc32_vexa, BM_crc32_zlib, 64);
VEXA_PAIR(BM_crc32_vexa, BM_crc32_zlib, 4096);
VEXA_PAIR(BM_crc32_vexa, BM_crc32_zlib, 1 << 20);
VEXA_PAIR(BM_md5_vexa, BM_md5_openssl, 64);
VEXA_PAIR(BM_md5_vexa, BM_md5_openssl, 4096);
VEXA_PAIR(BM_md5_vexa, BM_md5_openssl, 1 << 20);
VEXA_PAIR(BM_sha1_vexa, BM_sha1_openssl, 64);
VEXA_PAIR(BM_sha1_vexa, BM_sha1_openssl, 4096);
VEXA_PAIR(BM_sha1_vexa, BM_sha1_openssl, 1 << 20);
BENCHMARK(BM_sha1_portable)->Arg(4096);
BENCHMARK(BM_sha1_portable)->Arg(1 << 20);

// Time ratios: CRC-32 at least as fast as zlib; MD5, and SHA-1 with the
// CPU's SHA instructions, at 0.9x OpenSSL's speed or better (1.11x). The
// portable code's goal, 0.5x, is against OpenSSL without them
// (OPENSSL_ia32cap above), so this run's table gives it none.
VEXA_BENCH_GOALS({"crc32", "<= 1.0x"}, {"md5", "<= 1.11x"}, {"sha1_vexa", "<= 1.11x"}, {"portable", "-"});
VEXA_BENCH_PAIRS_MAIN({"vexa", "zlib"}, {"vexa", "openssl"}, {"portable", "openssl"})
