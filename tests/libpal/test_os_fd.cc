// Descriptor reads with a time-out budget and complete writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "libpal/os/os_fd.h"

namespace {
struct pipe_pair {
    int r = -1, w = -1;
    pipe_pair()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~pipe_pair()
    {
        if (r >= 0)
            close(r);
        if (w >= 0)
            close(w);
    }
    void close_writer()
    {
        close(w);
        w = -1;
    }
};
}  // namespace

TEST(OsFd, ReadTimeoutCases)
{
    char buf[16];
    {
        pipe_pair p;  // fewer bytes than asked and then silence: the budget ends the read
        ASSERT_EQ(write(p.w, "abcd", 4), 4);
        EXPECT_EQ(os_fd_read_timeout(p.r, buf, 10, 200), 4);
        EXPECT_EQ(std::string(buf, 4), "abcd");
    }
    {
        pipe_pair p;  // nothing at all
        EXPECT_EQ(os_fd_read_timeout(p.r, buf, 10, 50), 0);
        EXPECT_EQ(os_fd_read_timeout(p.r, buf, 10, 0), 0);
    }
    {
        pipe_pair p;  // end of file ends the read early
        ASSERT_EQ(write(p.w, "xy", 2), 2);
        p.close_writer();
        EXPECT_EQ(os_fd_read_timeout(p.r, buf, 10, -1), 2);
    }
    {
        pipe_pair p;  // exactly what was asked, arriving in two parts
        std::thread later([&] {
            (void)!write(p.w, "12", 2);
            usleep(30000);
            (void)!write(p.w, "345", 3);
        });
        EXPECT_EQ(os_fd_read_timeout(p.r, buf, 5, 2000), 5);
        later.join();
        EXPECT_EQ(std::string(buf, 5), "12345");
    }
    EXPECT_EQ(os_fd_read_timeout(987654, buf, 4, 10), -1);  // not a descriptor
}

TEST(OsFd, WriteAllWaitsOnFullNonBlockingPipe)
{
    pipe_pair p;
    fcntl(p.w, F_SETFL, O_NONBLOCK);
    std::string data(1 << 20, 'q');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(p.r, buf, sizeof buf)) > 0;)
            got.append(buf, (size_t)n);
    });
    EXPECT_EQ(os_fd_write_all(p.w, data.data(), (uint32_t)data.size()), (int32_t)data.size());
    p.close_writer();
    reader.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(os_fd_write_all(-1, "x", 1), -1);
}
