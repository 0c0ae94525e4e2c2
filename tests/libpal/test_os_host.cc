// Host descriptions: hardware addresses, file-system types and statistics,
// disk descriptions.
#include <gtest/gtest.h>

#include <cstring>

#include "libpal/env/pl_env.h"
#include "libpal/os/os_host.h"

// Queries the running host and checks the answers by ranges and relations where values differ
// between machines, and by exact text where the input fixes the result. The address test also
// expects the list call to fill g_host_info.
TEST(OsHost, MacListHoldsOnlyRealAddressesAndFeedsHostInfo)
{
    vec64 *all = os_mac_get_all();
    ASSERT_NE(all, nullptr);  // every Linux host has at least the loopback entry
    for (uint32_t i = 0; i < all->count; i++) {
        EXPECT_GT(all->items[i], 0xffffffull);  // first three bytes not all zero
        // An address is six bytes packed into one integer, so it stays below 2 to the power of 48.
        EXPECT_LT(all->items[i], 1ull << 48);
    }
    EXPECT_EQ(g_host_info.mac, all->count ? all->items[0] : 0);
    vec64_free(all);
}

TEST(OsHost, FsTypeNames)
{
    struct {
        uint64_t magic;
        const char *name;
    } cases[] = {
        {0xEF53, "EXT4"},      {0x01021994, "TMPFS"}, {0x6969, "NFS"},       {0x73717368, "SQUASHFS"},
        {0x794c7630, "OVERLAYFS"}, {0x9fa0, "PROC"},  {0x62656572, "SYSFS"}, {0x12345678, "UNKOWN"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(os_fs_type(c.magic), c.name) << std::hex << c.magic;
}

TEST(OsHost, FsInfoOfMountedFileSystems)
{
    struct os_fs_info info = {};
    ASSERT_EQ(os_fs_info("/proc", &info), 0);
    EXPECT_STREQ(info.type, "PROC");
    EXPECT_EQ(info.flags, 0x8eu);

    ASSERT_EQ(os_fs_info("file:///", &info), 0);  // the path is normalised first
    EXPECT_GT(info.total, 0u);
    // Available space can be smaller than free space, since a file system may hold blocks back for
    // privileged users.
    EXPECT_LE(info.free, info.total);
    EXPECT_LE(info.avail, info.free);
    EXPECT_STRNE(info.type, "");

    EXPECT_EQ(os_fs_info("/no/such/dir", &info), -1);
}

TEST(OsHost, DiskDescriptions)
{
    char buf[128];
    for (const char *mem : {"/dev/mem", "/dev/pmem", "/dev/ram"}) {
        ASSERT_EQ(os_disk_descr(mem, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "PhysicalMemory");
    }
    EXPECT_EQ(os_disk_descr("/dev/no_such_disk", buf, sizeof buf), -1);
    // The failed call must clear the buffer, which still held "PhysicalMemory" from the loop.
    EXPECT_STREQ(buf, "");
}
