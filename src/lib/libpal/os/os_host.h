// Host hardware and storage descriptions: the hardware (link-level) address
// list, file-system statistics and type names, and disk descriptions. Any
// thread may call; nothing here keeps state. Messages use the tag "pal".
#pragma once

#include <cstdint>

#include "libpal/basic/vec.h"

// Hardware addresses of the host's interfaces, each as a 48-bit number read
// most significant byte first, interfaces taken from the last to the first
// of the system's list; addresses whose first three bytes are all zero (the
// loopback's) are left out. The first element is the host's address. The
// caller frees the list with vec64_free; null when there is no interface list.
vec64 *os_mac_get_all();

// Name of a file-system type number (the Linux file-system magic numbers),
// such as "EXT4", "TMPFS", "PROC"; "UNKOWN" for an unknown number.
const char *os_fs_type(uint64_t number);

constexpr uint32_t OS_FS_INFO_FLAGS = 0x8e;

struct os_fs_info {
    uint32_t flags;   // OS_FS_INFO_FLAGS
    uint64_t total;   // bytes of the file system
    uint64_t free;    // free bytes
    uint64_t avail;   // bytes available to unprivileged users
    char type[16];    // os_fs_type of the file system
};

// File-system statistics of path into info; 0, or -1 (errno set).
// (The record and the function share their name: callers write "struct os_fs_info".)
int32_t os_fs_info(const char *path, struct os_fs_info *info);

// A description of the disk behind a device path into buf: "PhysicalMemory"
// for /dev/mem, /dev/pmem and /dev/ram; otherwise the disk's model and, when
// the system knows it, "|" and its serial number (a partition describes its
// disk). 0, or -1 with an empty buf when the system has no description.
int32_t os_disk_descr(const char *path, char *buf, uint32_t size);
