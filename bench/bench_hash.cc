// Checksum and digest throughput against the usual peers, in the same run:
// CRC-32 against zlib's crc32, MD5 and SHA-1 against OpenSSL's one-shot
// digests (EVP, which picks the fastest code the CPU allows). The figure is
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

void evp_digest(const EVP_MD *md, const uint8_t *p, uint32_t n)
{
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(p, n, d, &len, md, nullptr);
    benchmark::DoNotOptimize(d);
}

void BM_md5_openssl(benchmark::State &state)
{
    const EVP_MD *md = EVP_md5();
    run(state, [md](const uint8_t *p, uint32_t n) { evp_digest(md, p, n); });
}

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

void BM_sha1_openssl(benchmark::State &state)
{
    const EVP_MD *md = EVP_sha1();
    run(state, [md](const uint8_t *p, uint32_t n) { evp_digest(md, p, n); });
}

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

// SHA-1 at 0.9x OpenSSL's speed or better with the CPU's SHA instructions
// (a time ratio of 1.11x). The portable code's goal, 0.5x, is against OpenSSL
// without them (OPENSSL_ia32cap above), so this run's table gives it none.
VEXA_BENCH_GOALS({"sha1_vexa/64", "-"}, {"sha1_vexa", "<= 1.11x"});
VEXA_BENCH_PAIRS_MAIN({"vexa", "zlib"}, {"vexa", "openssl"}, {"portable", "openssl"})
