/*
 * Checks 16, 32 and 64-bit loads and stores at odd offsets in both byte orders. Loads are compared
 * with fixed bytes, and stores are read back through the loads.
 */
#include "libpal/memory/mem_order.h"

#include <gtest/gtest.h>

#include <cstring>

// The host is little-endian: swap reads and writes big-endian.
TEST(MemOrder, LoadsAtAnyOffset)
{
    // The 0xff at offset 0 would appear in the result if the offset were ignored.
    const uint8_t bytes[] = {0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        int width;
        bool swap;
        uint64_t want;
    } cases[] = {
        {2, false, 0x0201},
        {2, true, 0x0102},
        {4, false, 0x04030201},
        {4, true, 0x01020304},
        {8, false, 0x0807060504030201ull},
        {8, true, 0x0102030405060708ull},
    };
    for (const Case &c : cases) {
        uint64_t got = c.width == 2   ? mem_get_u16(c.swap, bytes, 1)
                       : c.width == 4 ? mem_get_u32(c.swap, bytes, 1)
                                      : mem_get_u64(c.swap, bytes, 1);
        EXPECT_EQ(got, c.want) << c.width << (c.swap ? " swapped" : "");
    }
}

TEST(MemOrder, StoresRoundTrip)
{
    for (int32_t order : {0, 1}) {
        uint8_t buf[16] = {};
        // The three values fill bytes 1 to 14 without a gap, so a store that is too wide damages a
        // neighbour or the zero at either end.
        mem_put_u16(order, buf, 1, 0x1122);
        mem_put_u32(order, buf, 3, 0x33445566);
        mem_put_u64(order, buf, 7, 0x778899aabbccddeeull);
        EXPECT_EQ(mem_get_u16(order == 1, buf, 1), 0x1122);
        EXPECT_EQ(mem_get_u32(order == 1, buf, 3), 0x33445566u);
        EXPECT_EQ(mem_get_u64(order == 1, buf, 7), 0x778899aabbccddeeull);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[15], 0);
        // Reading back would also succeed if both sides had the order wrong; this raw byte settles
        // it.
        EXPECT_EQ(buf[1], order == 1 ? 0x11 : 0x22);
    }
}
