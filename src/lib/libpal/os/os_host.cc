// Host descriptions from Linux sources: getifaddrs for the link-level
// addresses, statfs for file systems, sysfs for disk models and serials.
#include "libpal/os/os_host.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/vfs.h>

#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

// --- hardware addresses ----------------------------------------------------------

static constexpr uint64_t k_mac_low_only = 0xffffff;

// Shifts the six address bytes in one at a time, so the first ends up in bits 40 to 47:
// 02:42:ac:11:00:02 becomes 0x0242ac110002. It reads six bytes whatever sll_halen says, so pass
// only entries that is_link_entry accepted.
static uint64_t mac_of(const struct sockaddr_ll *ll)
{
    uint64_t mac = 0;
    for (int i = 0; i < 6; i++)
        mac = mac << 8 | ll->sll_addr[i];
    return mac;
}

static bool is_link_entry(const struct ifaddrs *ifa)
{
    // getifaddrs may report an interface without an address, so the null test has to come before
    // the family is read. The cast below is valid only once the family is known to be AF_PACKET.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET)
        return false;
    return ((const struct sockaddr_ll *)ifa->ifa_addr)->sll_halen == 6;
}

// Logs the entry even when its address is then left out of the list.
static void keep_mac(vec64 *list, const struct ifaddrs *ifa)
{
    const auto *ll = (const struct sockaddr_ll *)ifa->ifa_addr;
    LOGV("pal", "net device %s\n", ifa->ifa_name);
    LOGV("pal", "mac=%.2X:%.2X:%.2X:%.2X:%.2X:%.2X\n", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2],
         ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    uint64_t mac = mac_of(ll);
    // A value above 0xffffff has a non-zero bit in its first three bytes: 00:00:00:12:34:56 is
    // 0x123456 and is dropped, while 00:00:01:00:00:00 is 0x1000000 and is kept.
    if (mac > k_mac_low_only)
        vec64_push(list, mac);
}

// Null means that getifaddrs failed, no link-level entry was found or an allocation failed. A host
// whose only link-level entry is an all-zero loopback gets a list that exists but is empty, so
// check the count before taking the first element.
vec64 *os_mac_get_all()
{
    struct ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) {
        LOG2_AT(LOG2_VERB | LOG_ERRNO, "pal", "getifaddrs error: ");
        return nullptr;
    }
    // The list is singly linked; collect the link-level entries to walk them
    // from the last to the first.
    int32_t n = 0;
    for (struct ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next)
        n += is_link_entry(ifa);
    LOGV("pal", "interface num is intrface=%d\n", n);
    vec64 *list = nullptr;
    // The array borrows pointers into the getifaddrs list and owns none of them. With n at 0
    // nothing is allocated and the result stays null.
    const struct ifaddrs **links = n > 0 ? (const struct ifaddrs **)os_calloc((uint32_t)n, sizeof *links) : nullptr;
    if (links) {
        int32_t i = 0;
        for (struct ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next)
            if (is_link_entry(ifa))
                links[i++] = ifa;
        list = vec64_new((uint32_t)n);
        // After the filling loop i equals n, so the pre-decrement starts at the last entry. If the
        // list could not be created the loop is skipped, but links is still freed.
        while (list && i > 0)
            keep_mac(list, links[--i]);
        os_free(links);
    }
    // Must come after the walk above, since links points into this memory.
    freeifaddrs(all);
    return list;
}

// --- file systems -----------------------------------------------------------------

struct fs_name {
    uint64_t magic;
    const char *name;
};

// Magic numbers as the Linux kernel publishes them (ext2, ext3 and ext4 share one).
static constexpr fs_name k_fs_names[] = {
    {0xEF53, "EXT4"},          {0x01021994, "TMPFS"},      {0x6969, "NFS"},
    {0x73717368, "SQUASHFS"},  {0x794c7630, "OVERLAYFS"},  {0x9fa0, "PROC"},
    {0x62656572, "SYSFS"},     {0x58465342, "XFS"},        {0x9123683E, "BTRFS"},
    {0x858458f6, "RAMFS"},     {0x958458f6, "HUGETLBFS"},  {0x1cd1, "DEVPTS"},
    {0x27e0eb, "CGROUP"},      {0x63677270, "CGROUP2"},    {0x64626720, "DEBUGFS"},
    {0x74726163, "TRACEFS"},   {0x73636673, "SECURITYFS"}, {0xf97cff8c, "SELINUX"},
    {0x65735546, "FUSE"},      {0x4d44, "MSDOS"},          {0x2011BAB0, "EXFAT"},
    {0x5346544e, "NTFS"},      {0x9660, "ISOFS"},          {0x15013346, "UDF"},
    {0xF2F52010, "F2FS"},      {0xE0F5E1E2, "EROFS"},      {0x28cd3d45, "CRAMFS"},
    {0x72b6, "JFFS2"},         {0x52654973, "REISERFS"},   {0x3153464a, "JFS"},
    {0x517B, "SMB"},           {0xFF534D42, "CIFS"},       {0xFE534D42, "SMB2"},
    {0x01021997, "V9FS"},      {0x00c36400, "CEPH"},       {0x01161970, "GFS2"},
    {0x7461636f, "OCFS2"},     {0x2fc12fc1, "ZFS"},        {0x0187, "AUTOFS"},
    {0x62646576, "BDEVFS"},    {0x42494e4d, "BINFMTFS"},   {0x50495045, "PIPEFS"},
    {0x534F434B, "SOCKFS"},    {0x6e736673, "NSFS"},       {0xcafe4a11, "BPF"},
    {0x19800202, "MQUEUE"},    {0x62656570, "CONFIGFS"},   {0x6165676C, "PSTOREFS"},
    {0xde5e81e4, "EFIVARFS"},  {0x09041934, "ANON_INODE"}, {0x444d4142, "DMA_BUF"},
    {0x5a3c69f0, "AAFS"},      {0x5a4f4653, "ZONEFS"},     {0x3434, "NILFS"},
    {0x137F, "MINIX"},         {0x2468, "MINIX2"},         {0x4244, "HFS"},
    {0x482b, "HFSPLUS"},       {0x00011954, "UFS"},        {0xadf5, "ADFS"},
    {0xadff, "AFFS"},          {0x5346414F, "AFS"},        {0x73757245, "CODA"},
    {0xf15f, "ECRYPTFS"},      {0xabba1974, "XENFS"},      {0x7655821, "RDTGROUP"},
    {0x6c6f6f70, "BINDERFS"},  {0x5345434d, "SECRETMEM"},  {0x00c0ffee, "HOSTFS"},
};

// Linear search; the result is a string constant that the caller must not free.
const char *os_fs_type(uint64_t number)
{
    for (const auto &f : k_fs_names)
        if (f.magic == number)
            return f.name;
    LOGV("pal", "unkown fs_type=0x%llx\n", (unsigned long long)number);
    return "UNKOWN";
}

int32_t os_fs_info(const char *path, struct os_fs_info *info)
{
    char p[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", info != nullptr) || path_normalize_copy(path, p, sizeof p) != 0)
        return -1;
    struct statfs st;
    if (statfs(p, &st) != 0)
        return -1;
    // statfs counts blocks in units of f_frsize; f_bsize stands in when that field is 0. For
    // example, 1000 blocks of 4096 bytes give 4096000.
    uint64_t block = st.f_frsize ? (uint64_t)st.f_frsize : (uint64_t)st.f_bsize;
    info->flags = OS_FS_INFO_FLAGS;
    info->total = (uint64_t)st.f_blocks * block;
    info->free = (uint64_t)st.f_bfree * block;
    info->avail = (uint64_t)st.f_bavail * block;
    // Going through unsigned long keeps a 32-bit signed f_type from being sign-extended:
    // 0xFF534D42 would otherwise turn into 0xFFFFFFFFFF534D42 and match no table entry.
    str_safecopy_trunc(info->type, sizeof info->type, os_fs_type((uint64_t)(unsigned long)st.f_type));
    return 0;
}

// --- disks ------------------------------------------------------------------------

static bool is_memory_device(const char *path)
{
    // Whole paths are compared, so /dev/ram0 does not match and is looked up in sysfs.
    return strcmp(path, "/dev/mem") == 0 || strcmp(path, "/dev/pmem") == 0 || strcmp(path, "/dev/ram") == 0;
}

// The first line of a sysfs attribute, trimmed, appended to buf behind sep;
// false when the attribute is missing or empty.
static bool cat_attr(const char *dir, const char *attr, const char *sep, char *buf, uint32_t size)
{
    char path[PATH_BUF_SIZE];
    if (str_sprintf_s(path, sizeof path, "%s/%s", dir, attr) >= (int32_t)sizeof path)
        return false;
    char *text = os_read_file_text(path);
    if (!text)
        return false;
    // Without a newline strcspn gives the full length, and the write lands on the existing
    // terminator.
    text[strcspn(text, "\n")] = 0;
    bool found = str_trim(text)[0] != 0;
    // The separator is written only together with a value, so a missing attribute leaves buf as it
    // was, with no trailing "|". The trimmed pointer is not kept, because os_free needs the one
    // that was allocated.
    if (found)
        strcat_printf(buf, size, "%s%s", sep, str_trim(text));
    os_free(text);
    return found;
}

// The sysfs folder of the whole disk behind a device name (a partition's
// folder sits inside its disk's folder).
static bool disk_sys_dir(const char *name, char *dir, uint32_t size)
{
    char path[PATH_BUF_SIZE];
    str_sprintf_s(path, sizeof path, "/sys/class/block/%s", name);
    os_realpath(path, dir, size);
    // An empty dir is how an unresolved name shows here.
    if (!dir[0])
        return false;
    // Only a partition's folder holds an entry called partition. For sda1 the link resolves to a
    // path ending in /block/sda/sda1, and cutting at the last slash leaves /block/sda; for sda
    // itself nothing is cut.
    str_sprintf_s(path, sizeof path, "%s/partition", dir);
    if (os_path_exists(path) == 1) {
        char *slash = strrchr(dir, '/');
        if (slash)
            *slash = 0;
    }
    return true;
}

int32_t os_disk_descr(const char *path, char *buf, uint32_t size)
{
    char p[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", buf != nullptr && size > 0))
        return -1;
    // Emptied before the first lookup, both so that later failures return an empty text and
    // because cat_attr appends to what is there.
    buf[0] = 0;
    if (path_normalize_copy(path, p, sizeof p) != 0)
        return -1;
    if (is_memory_device(p))
        return str_safecopy_trunc(buf, size, "PhysicalMemory") >= 0 ? 0 : -1;
    // A path without a slash is taken whole as the device name.
    const char *name = strrchr(p, '/') ? strrchr(p, '/') + 1 : p;
    char dir[PATH_BUF_SIZE];
    // The order matters: dir is filled by disk_sys_dir before cat_attr reads it. A model is
    // required, and without one the call fails even if a serial exists.
    if (!name[0] || !disk_sys_dir(name, dir, sizeof dir) || !cat_attr(dir, "device/model", "", buf, size))
        return -1;
    // The serial is looked for under device first, then in the disk's own folder. The second
    // result is ignored because a model alone is already a success.
    if (!cat_attr(dir, "device/serial", "|", buf, size))
        cat_attr(dir, "serial", "|", buf, size);
    return 0;
}
