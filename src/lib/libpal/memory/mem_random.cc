/*
 * Fills buffers with random bytes from three sources. memory_random_imp draws 32-bit words from a
 * shared xorshift state or from rand(), while memory_random_seeded asks the kernel and never
 * touches that state.
 */
#include "libpal/memory/mem_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"

namespace {

// Xorshift maps 0 to 0 for ever, so a zero seed is replaced by this value.
constexpr uint32_t NONZERO_SEED = 0x9e3779b9u;

std::atomic<uint32_t> g_state{NONZERO_SEED};

// For example, 1 becomes 8193, is unchanged by the right shift, and ends as 270369.
uint32_t xorshift(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Writes v's low n bytes little-endian, whatever the host order.
void put_le(uint8_t *p, uint32_t v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Reads len bytes from /dev/urandom: the fallback where getrandom is missing.
bool read_urandom(uint8_t *p, size_t len)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A read may return fewer bytes than asked, so it repeats; end of file or an error leaves len
    // above 0 and yields false.
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        len -= (size_t)n;
    }
    close(fd);
    return len == 0;
}

bool kernel_random(uint8_t *p, size_t len)
{
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The fallback continues from the current p and len, so bytes already filled are kept.
        if (n < 0)
            return errno == ENOSYS && read_urandom(p, len);
        p += n;
        len -= (size_t)n;
    }
    return true;
}

}  // namespace

void os_random_seed(uint32_t seed) { g_state.store(seed != 0 ? seed : NONZERO_SEED, std::memory_order_relaxed); }

uint32_t os_random_u32()
{
    uint32_t x = g_state.load(std::memory_order_relaxed);
    uint32_t next = xorshift(x);
    // A failed exchange reloads x with the current state, so next must be computed again; each
    // successful call advances the state by one step.
    while (!g_state.compare_exchange_weak(x, next, std::memory_order_relaxed))
        next = xorshift(x);
    return next;
}

// Joins the low 16 bits of two draws, as one rand() need not cover 32 bits.
uint32_t os_rand32() { return (uint32_t)rand() << 16 | ((uint32_t)rand() & 0xffffu); }

int32_t memory_random_imp(int32_t mode, void *buf, uint32_t len)
{
    if (buf == nullptr) {
        LOGE("pal", "expr[%s]: assert failed\n", "buf");
        return -1;
    }
    if (!LOG2_ASSERT("pal", (mode == 0 || mode == 1) && len <= INT32_MAX))
        return -1;
    uint32_t (*draw)() = mode == 0 ? os_random_u32 : os_rand32;
    uint8_t *p = (uint8_t *)buf;
    // For len 10, two draws fill 8 bytes and a third supplies the last 2.
    uint32_t whole = len / 4 * 4;
    for (uint32_t i = 0; i < whole; i += 4)
        put_le(p + i, draw(), 4);
    if (len > whole)
        put_le(p + whole, draw(), len - whole);
    return (int32_t)len;
}

int32_t memory_random(void *buf, uint32_t len) { return memory_random_imp(0, buf, len); }

int32_t memory_random_seeded(void *buf, uint32_t len)
{
    if (buf == nullptr) {
        LOGE("pal", "expr[%s]: assert failed\n", "buf");
        return -1;
    }
    if (!LOG2_ASSERT("pal", len <= INT32_MAX))
        return -1;
    if (!kernel_random((uint8_t *)buf, len)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "getrandom failed: ");
        return -1;
    }
    return (int32_t)len;
}
