/*
 * Checks the seedable generator, the byte fills built on it and the basic memory facts. Reseeding
 * replays a sequence, which lets a test predict a fill. The generator's state is shared by the
 * process, so tests that need known values seed it first.
 */
#include "libpal/memory/mem_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "libpal/memory/mem_info.h"

TEST(MemRandom, XorshiftStep)
{
    os_random_seed(1);
    // 1 ^ (1 << 13) is 8193, the right shift by 17 adds nothing, and 8193 ^ (8193 << 5) is 270369.
    EXPECT_EQ(os_random_u32(), 270369u);  // 1 through the three shifts
    os_random_seed(0);                    // never stuck at zero
    EXPECT_NE(os_random_u32(), 0u);
}

TEST(MemRandom, FillsWholeWordsThenTail)
{
    os_random_seed(7);
    uint32_t first = os_random_u32(), second = os_random_u32();
    // Going back to the same seed makes the fill draw first and second again.
    os_random_seed(7);
    uint8_t buf[8];
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(memory_random(buf, 6), 6);
    uint8_t want[6];
    // Words are laid out low byte first; the last two bytes come from the low end of second.
    for (int i = 0; i < 4; i++)
        want[i] = (uint8_t)(first >> (8 * i));
    want[4] = (uint8_t)second;
    want[5] = (uint8_t)(second >> 8);
    EXPECT_EQ(memcmp(buf, want, 6), 0);
    EXPECT_EQ(buf[6], 0xee);
    EXPECT_EQ(memory_random(buf, 0), 0);
    EXPECT_EQ(memory_random(nullptr, 4), -1);
    EXPECT_EQ(memory_random_imp(1, buf, 5), 5);
    EXPECT_EQ(memory_random_imp(2, buf, 4), -1);
}

TEST(MemRandom, SeededValuesDiffer)
{
    uint8_t a[32], b[32];
    EXPECT_EQ(memory_random_seeded(a, sizeof a), 32);
    EXPECT_EQ(memory_random_seeded(b, sizeof b), 32);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// Atomic state: concurrent draws walk one sequence, so no value repeats.
TEST(MemRandomConcurrency, DrawsNeverRepeat)
{
    os_random_seed(12345);
    std::vector<uint32_t> got[2];
    auto draw = [](std::vector<uint32_t> *out) {
        for (int i = 0; i < 20000; i++)
            out->push_back(os_random_u32());
    };
    std::thread a(draw, &got[0]), b(draw, &got[1]);
    a.join();
    b.join();
    // A value drawn twice would collapse in the set and leave fewer than 2 * 20000 entries.
    std::set<uint32_t> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all.size(), 40000u);
}

TEST(MemInfo, PageFacts)
{
    EXPECT_EQ(mem_init(), 0);
    EXPECT_GE(mem_page_size(), 4096u);
    // The page size must be a power of two, for example 4096 with shift 12.
    EXPECT_EQ(1u << mem_page_shift(), mem_page_size());
    EXPECT_GT(mem_phys_size(), (uint64_t)mem_page_size());
}
