// Base64 encoding and decoding and hex encoding against OpenSSL in the same
// run (EVP_EncodeBlock, EVP_DecodeBlock, OPENSSL_buf2hexstr_ex without a
// separator). Figures are bytes per second of binary input (decode: of the
// binary output); compare rows with the same size argument.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "bench_pairs.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_hex.h"

namespace {

// Fills n bytes from a 32-bit xorshift generator with a fixed seed, so rows of the same size work
// on identical bytes in every run. The seed must not be zero: the shifts and XORs would then yield
// zeros forever.
std::vector<uint8_t> input(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    return v;
}

void BM_b64_encode_vexa(benchmark::State &state)
{
    auto in = input((size_t)state.range(0));
    std::vector<char> out(PL_BASE64_ENCODE_LEN(in.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            str_base64_encode_imp(in.data(), (uint32_t)in.size(), out.data(), (uint32_t)out.size(), false));
        // Makes the compiler assume the output buffer is read, so the encoder's stores count as
        // needed work in each iteration.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_b64_encode_openssl(benchmark::State &state)
{
    auto in = input((size_t)state.range(0));
    // EVP_EncodeBlock is given no output size, so this buffer must already hold the whole text and
    // its terminating NUL.
    std::vector<unsigned char> out(PL_BASE64_ENCODE_LEN(in.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), (int)in.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

// Text for both decode rows, made by one encoder outside the timed loops, so both decoders parse
// the same characters.
std::vector<char> encoded(size_t n)
{
    auto in = input(n);
    std::vector<char> text(PL_BASE64_ENCODE_LEN(n));
    str_base64_encode_imp(in.data(), (uint32_t)n, text.data(), (uint32_t)text.size(), false);
    return text;
}

void BM_b64_decode_vexa(benchmark::State &state)
{
    auto text = encoded((size_t)state.range(0));
    std::vector<uint8_t> out((size_t)state.range(0) + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(str_base64_decode(text.data(), out.data(), (uint32_t)out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_b64_decode_openssl(benchmark::State &state)
{
    auto text = encoded((size_t)state.range(0));
    // EVP_DecodeBlock writes whole groups of three bytes, padding included: 4096 input bytes make
    // 1366 groups, thus 4098 bytes. The spare 3 bytes cover that excess.
    std::vector<unsigned char> out((size_t)state.range(0) + 3);
    for (auto _ : state) {
        // The length leaves out the terminator, since the decoder wants a multiple of four
        // characters.
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char *>(text.data()),
                                                 (int)text.size() - 1));
        benchmark::ClobberMemory();
    }
    // Counts the requested size, not the decoder's return value, which includes the padding's zero
    // bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_hex_vexa(benchmark::State &state)
{
    auto in = input((size_t)state.range(0));
    std::vector<char> out(2 * in.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(str_hex_upper(in.data(), (int32_t)in.size(), out.data(), (uint32_t)out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_hex_openssl(benchmark::State &state)
{
    auto in = input((size_t)state.range(0));
    std::vector<char> out(2 * in.size() + 1);
    size_t len;
    for (auto _ : state) {
        // The '\0' turns the separator off; with a real one, two characters per byte plus the NUL
        // would be too small.
        benchmark::DoNotOptimize(OPENSSL_buf2hexstr_ex(out.data(), out.size(), &len, in.data(), in.size(), '\0'));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

}  // namespace

// 48 divides by three and needs no padding; 4096 and 65536 each leave one byte over, so their text
// ends in "==".
BENCHMARK(BM_b64_encode_vexa)->Arg(48)->Arg(4096)->Arg(65536);
BENCHMARK(BM_b64_encode_openssl)->Arg(48)->Arg(4096)->Arg(65536);
BENCHMARK(BM_b64_decode_vexa)->Arg(48)->Arg(4096)->Arg(65536);
BENCHMARK(BM_b64_decode_openssl)->Arg(48)->Arg(4096)->Arg(65536);
BENCHMARK(BM_hex_vexa)->Arg(48)->Arg(4096)->Arg(65536);
BENCHMARK(BM_hex_openssl)->Arg(48)->Arg(4096)->Arg(65536);
// At least as fast as OpenSSL (a time ratio of 1.0x) in every row.
VEXA_BENCH_GOALS({"", "<= 1.0x"});
VEXA_BENCH_PAIRS_MAIN({"vexa", "openssl"})
