// The instance locks: taken once, refused (-2) while held, free again once
// the holder's descriptor closes.
#include "libpal/os/os_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "temp_dir.h"

// Puts the file lock and the name lock through the same steps by way of a table of closures: take,
// be refused, close, take again. A taker returns a descriptor, and owning that descriptor is
// owning the lock.
TEST(OsInstance, HeldUntilTheDescriptorCloses)
{
    temp_dir dir;
    std::string file = dir.file("vexa.pid.lock");
    // The process id keeps test runs side by side from refusing each other.
    std::string name = "vexa-test " + std::to_string(getpid());
    std::string long_name = name + std::string(300, 'x');  // beyond a socket address: hashed
    struct lock_case {
        const char *what;
        std::function<int32_t()> take;
    };
    const lock_case cases[] = {
        {"file", [&] { return os_instance_lock_file(file.c_str()); }},
        {"name", [&] { return os_instance_lock_name(name.c_str()); }},
        {"long name", [&] { return os_instance_lock_name(long_name.c_str()); }},
    };
    for (const lock_case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t fd = c.take();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.take(), -2);
        // Closing is the only release step.
        close(fd);
        fd = c.take();
        EXPECT_GE(fd, 0);
        close(fd);
    }
    EXPECT_EQ(os_instance_lock_file("/nonexistent-dir/x.lock"), -1);
}
