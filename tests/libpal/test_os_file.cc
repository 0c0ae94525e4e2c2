// File handles: device resolution, the virtual devices, standard input and
// output, local files (positional I/O, sizes, ioctl codes, locks), flag texts
// and the disk-space check.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "libpal/os/os_file.h"
#include "libpal/os/os_path.h"
#include "temp_dir.h"

namespace {

// Opens paths through the os_file_open calls and drives the handles they return. The path selects
// an operations table: registered lookups are asked first, then the built-in devices, and what is
// left goes to the local file table. An operation missing from a table makes the call fail with an
// assertion text on stderr, which the tests capture and search. The standard input and output
// tests run in a forked child, so the test process keeps its own descriptors. No test takes a
// registered lookup out again, so the lookups used here answer for one made-up path at most.
class OsFile : public testing::Test {
protected:
    temp_dir tmp;
    const std::string &dir = tmp.path;
    std::string path(const char *name) const { return dir + "/" + name; }
};

struct device_case {
    const char *path;
    const char *device;
};

TEST_F(OsFile, PathsResolveToDevices)
{
    const device_case cases[] = {
        {"/dev/null", "null"},     {"/dev/zero", "zero"},         {"\\dev\\random", "random"},
        {"/dev/stdout", "stdout"}, {"/dev/stdin", "stdin"},       {"file:///dev/null", "null"},
        {"//dev//zero", "zero"},   {"/dev/unknown", "file"},      {"/tmp/x", "file"},
        {"/dev/nullx", "file"},    {"/devnull", "file"},
    };
    for (const device_case &c : cases)
        EXPECT_STREQ(os_file_device(c.path)->name, c.device) << c.path;
}

TEST_F(OsFile, NullDeviceDiscards)
{
    os_file *f = os_file_open("/dev/null", OS_FILE_RDWR);
    ASSERT_NE(f, nullptr);
    char buf[100] = {0};
    EXPECT_EQ(os_file_write(f, buf, sizeof buf), 100);
    EXPECT_EQ(os_file_pwrit(f, buf, 10, 5000), 10);
    EXPECT_EQ(os_file_write(f, buf, 0), 0);
    EXPECT_EQ(os_file_size(f), 0);
    // The null device keeps no position: a seek to 100 answers 0 and the offset stays 0.
    EXPECT_EQ(os_file_seek(f, 100, SEEK_SET), 0);
    EXPECT_EQ(os_file_offset(f), 0);
    EXPECT_TRUE(os_file_fsync(f));
    EXPECT_TRUE(os_file_ftruncate(f, 10));
    testing::internal::CaptureStderr();
    // The device's table has no read operation, so the call logs the missing entry and returns -1.
    // The null data pointer on the next line fails a separate check, which is why two different
    // texts are searched for.
    EXPECT_EQ(os_file_read(f, buf, sizeof buf), -1);
    EXPECT_EQ(os_file_write(f, nullptr, 4), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("expr[ctx->ops->read]: assert failed"), std::string::npos) << log;
    EXPECT_NE(log.find("expr[file && data]: assert failed"), std::string::npos) << log;
    os_file_info_rec info;
    ASSERT_TRUE(os_file_ioctl(f, OS_FILE_IOC_INFO, &info, sizeof info));
    EXPECT_EQ(info.type, OS_FILE_T_DEVICE);
    EXPECT_EQ(info.block_size, 512u);
    EXPECT_EQ(info.size, 0u);
    EXPECT_STREQ(info.path, "/dev/null");
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t cls = 9;
    EXPECT_TRUE(os_file_ioctl(f, OS_FILE_IOC_ERRCLASS, &cls, sizeof cls));
    EXPECT_EQ(cls, 0u);
    EXPECT_FALSE(os_file_ioctl(f, OS_FILE_IOC_STAT, &info, sizeof info));
    EXPECT_TRUE(os_file_close(f));
}

TEST_F(OsFile, ZeroAndRandomDevicesFill)
{
    os_file *z = os_file_open("/dev/zero", OS_FILE_RDONLY);
    ASSERT_NE(z, nullptr);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(os_file_read(z, buf, sizeof buf), 64);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(64, '\0'));
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(os_file_pread(z, buf, 7, 100), 7);
    // Asking for 7 bytes must leave the eighth untouched; the position 100 makes no difference to
    // what is read.
    EXPECT_EQ(std::string(buf, 8), std::string(7, '\0') + "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_file_write(z, buf, 4), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expr[ctx->ops->writ]"), std::string::npos);
    os_file_close(z);

    os_file *r = os_file_open("\\dev\\random", OS_FILE_RDONLY);
    ASSERT_NE(r, nullptr);
    char a[32], b[32];
    EXPECT_EQ(os_file_read(r, a, sizeof a), 32);
    EXPECT_EQ(os_file_pread(r, b, sizeof b, 0), 32);
    // Two draws of 32 random bytes do not come out equal by chance in practice, so a match would
    // mean the second read repeated the first.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    // A length of 0 succeeds with 0, while a null buffer with a length is refused below.
    EXPECT_EQ(os_file_read(r, a, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_file_read(r, nullptr, 4), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expr[file && buf]"), std::string::npos);
    os_file_close(r);
}

// Runs body in a child whose descriptor fd is the given pipe end; the child's
// exit status is body's result.
template <typename F>
int in_child_with(int fd, int pipe_end, F body)
{
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // that could come out a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_end, fd);
        // _exit ends the child without running destructors or exit handlers, so it neither removes
        // the fixture's directory nor reports test results. The status keeps 8 bits, so body
        // should return 0 to 255.
        _exit(body());
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1. So does a failed fork, because the initial status of -1
    // does not count as a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OsFile, StdinDeviceReadsDescriptorZero)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "piped", 5), 5);
    // The five bytes wait in the pipe, and with this end closed a further read would meet the end
    // of the file instead of blocking.
    close(p[1]);
    int rc = in_child_with(0, p[0], [] {
        os_file *f = os_file_open("/dev/stdin", OS_FILE_RDONLY);
        char buf[16] = {0};
        // A handle is the descriptor plus one, so descriptor 0 shows as 1. The different return
        // codes tell which step in the child failed.
        if (!f || f->handle != 1 || os_file_read(f, buf, sizeof buf) != 5 || strcmp(buf, "piped") != 0)
            return 1;
        if (os_file_size(f) != 0 || !os_file_close(f))
            return 2;
        return fcntl(0, F_GETFD) == -1 ? 3 : 0;  // closing the device keeps descriptor 0
    });
    close(p[0]);
    EXPECT_EQ(rc, 0);
}

TEST_F(OsFile, StdoutDeviceWritesDescriptorOne)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int rc = in_child_with(1, p[1], [] {
        os_file *f = os_file_open("/dev/stdout", OS_FILE_WRONLY);
        if (!f || f->handle != 2 || os_file_write(f, "to stdout", 9) != 9)
            return 1;
        return os_file_close(f) ? 0 : 2;
    });
    // The parent must drop its own write end first: if the child wrote nothing, the read below
    // would otherwise wait forever.
    close(p[1]);
    char buf[32] = {0};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 9);
    close(p[0]);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(buf, "to stdout");
}

TEST_F(OsFile, CreateMakesMissingParents)
{
    std::string deep = path("a/b/c.txt");
    // Without the create flag the missing file is an error, and the parent directories are not
    // made either, or the next open would prove nothing.
    EXPECT_EQ(os_file_open(deep.c_str(), OS_FILE_RDWR), nullptr);
    os_file *f = os_file_open(deep.c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, deep.c_str());
    // Undoes the plus one of the handle to inspect the descriptor directly. Local files are
    // expected to be close-on-exec and non-blocking.
    int fd = (int)f->handle - 1;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0644, with 077 it is 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    // Turns the close into a close and unlink, which the access call below confirms.
    f->delete_on_close = 1;
    EXPECT_TRUE(os_file_close(f));
    EXPECT_EQ(access(deep.c_str(), F_OK), -1);
}

TEST_F(OsFile, OpenWithAccessAndDisposition)
{
    std::string p = path("ex.txt");
    os_file *f = os_file_open_ex(p.c_str(), OS_ACCESS_READ | OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_write(f, "abc", 3), 3);
    os_file_close(f);
    // Cleared first, so that EEXIST can only come from the refused second creation.
    errno = 0;
    EXPECT_EQ(os_file_open_ex(p.c_str(), OS_ACCESS_READ, 0, OS_CREATE_NEW), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os_file_open_ex(path("none").c_str(), OS_ACCESS_READ, 0, OS_OPEN_EXISTING), nullptr);
    f = os_file_open_ex(p.c_str(), OS_ACCESS_EXECUTE, 0, OS_OPEN_EXISTING);  // execute alone reads
    ASSERT_NE(f, nullptr);
    char c;
    EXPECT_EQ(os_file_read(f, &c, 1), 1);
    os_file_close(f);
    f = os_file_open_ex(p.c_str(), OS_ACCESS_WRITE, 0, OS_CREATE_ALWAYS);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_read(f, &c, 1), -1);  // write only
    EXPECT_EQ(os_file_size(f), 0);          // truncated
    os_file_close(f);
}

TEST_F(OsFile, PositionalIoLeavesTheOffsetAlone)
{
    os_file *f = os_file_open(path("pos").c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_write(f, "0123456789", 10), 10);
    EXPECT_EQ(os_file_seek(f, 3, SEEK_SET), 3);
    char buf[8] = {0};
    EXPECT_EQ(os_file_pread(f, buf, 3, 6), 3);
    EXPECT_STREQ(buf, "678");
    EXPECT_EQ(os_file_pwrit(f, "AB", 2, 0), 2);
    char x[2] = {'x', 'y'}, y[3] = {'p', 'q', 'r'};
    struct iovec out[2] = {{x, 2}, {y, 3}};
    // The file read "AB23456789" after the write at 0; the five bytes at 5 make it "AB234xypqr".
    EXPECT_EQ(os_local_file_pwritv(f->handle, out, 2, 5), 5);
    EXPECT_EQ(os_file_offset(f), 3);
    char r1[4] = {0}, r2[4] = {0};
    struct iovec in[2] = {{r1, 3}, {r2, 3}};
    // Six bytes from position 1 are "B234xy", split three and three over the two buffers; the
    // fourth byte of each stays 0 and ends the string.
    EXPECT_EQ(os_file_preadv(f, in, 2, 1), 6);
    EXPECT_STREQ(r1, "B23");
    EXPECT_STREQ(r2, "4xy");
    EXPECT_EQ(os_file_offset(f), 3);
    // The plain vector read does use the offset: it starts at the 3 set by the seek and ends at 9.
    EXPECT_EQ(os_file_readv(f, in, 2), 6);
    EXPECT_EQ(os_file_offset(f), 9);
    EXPECT_EQ(os_file_size(f), 10);
    EXPECT_EQ(os_file_offset(f), 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_local_file_pwritv(f->handle, nullptr, 2, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expr[file && list && size]"), std::string::npos);
    os_file_close(f);
}

TEST_F(OsFile, SizeProbingOnlyReadsRegularFiles)
{
    os_file *f = os_file_open("/proc/self/status", OS_FILE_RDONLY);
    ASSERT_NE(f, nullptr);
    EXPECT_GT(os_file_size(f), 100);  // the system reports 0 for it
    // Finding the size this way means reading the content, so the position has to be put back to
    // the start.
    EXPECT_EQ(os_file_offset(f), 0);
    os_file_close(f);
    // A FIFO with no writer must answer at once instead of being read.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    f = os_file_open(fifo.c_str(), OS_FILE_RDONLY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_size(f), 0);
    os_file_close(f);
    f = os_file_open("/dev/urandom", OS_FILE_RDONLY);  // the local device, not the random one
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->ops->name, "file");
    // A character device can deliver bytes without end, so its size must be given as 0 and not
    // searched for by reading.
    EXPECT_EQ(os_file_size(f), 0);
    os_file_close(f);
}

TEST_F(OsFile, IoctlCodesOnALocalFile)
{
    std::string p = path("io.txt");
    os_file *f = os_file_open(p.c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    std::string data(3000, 'd');
    EXPECT_EQ(os_file_write(f, data.data(), data.size()), 3000);
    os_file_info_rec info;
    ASSERT_TRUE(os_file_ioctl(f, OS_FILE_IOC_INFO, &info, sizeof info));
    EXPECT_EQ(info.type, OS_FILE_T_FILE);
    EXPECT_EQ(info.size, 3000u);
    EXPECT_EQ(info.offset, 3000u);
    EXPECT_EQ(info.block_size, 512u);
    EXPECT_STREQ(info.path, p.c_str());
    os_file_info_rec by_path;
    ASSERT_TRUE(os_file_info(p.c_str(), &by_path));
    EXPECT_EQ(by_path.size, 3000u);
    // The lookup by path has no open handle to take a position from, unlike the query above, which
    // reports 3000.
    EXPECT_EQ(by_path.offset, 0u);

    os_file_stat_rec st;
    ASSERT_TRUE(os_file_stat(f, &st));
    EXPECT_EQ(st.type, OS_FILE_T_FILE);
    EXPECT_EQ(st.size, 3000u);
    EXPECT_TRUE(S_ISREG(st.mode));

    // The first field marks the modification time alone as present; the two zeros stand for an
    // access time that must not be applied.
    os_file_times t{OS_TIMES_MTIME, 0, 0, 1000000000, 5000};
    ASSERT_TRUE(os_file_set_times(f, &t));
    os_file_stat_rec after;
    ASSERT_TRUE(os_file_stat(f, &after));
    EXPECT_EQ(after.mtime_sec, 1000000000);
    EXPECT_EQ(after.mtime_nsec, 5000);
    EXPECT_EQ(after.atime_sec, st.atime_sec);  // absent: unchanged

    EXPECT_TRUE(os_file_chmod(f, 0600));
    ASSERT_TRUE(os_file_stat(f, &st));
    EXPECT_EQ(st.mode & 0777, 0600u);
    EXPECT_TRUE(os_file_chown(f, getuid(), getgid()));

    uint32_t ms = 2000;
    EXPECT_TRUE(os_file_ioctl(f, OS_FILE_IOC_RTIMEOUT, &ms, sizeof ms));
    EXPECT_TRUE(os_file_ioctl(f, OS_FILE_IOC_WTIMEOUT, &ms, sizeof ms));
    // The error class is taken from errno, so the value is set right before the query; EIO belongs
    // to class 1.
    errno = EIO;
    uint32_t cls = 0;
    EXPECT_TRUE(os_file_ioctl(f, OS_FILE_IOC_ERRCLASS, &cls, sizeof cls));
    EXPECT_EQ(cls, 1u);
    errno = 0;
    // An unknown code is refused with EPERM, and errno is cleared first so that the EIO from above
    // cannot be mistaken for it.
    EXPECT_FALSE(os_file_ioctl(f, 77, &cls, sizeof cls));
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(os_file_ioctl(nullptr, OS_FILE_IOC_INFO, &info, sizeof info));
    os_file_close(f);
}

TEST_F(OsFile, LocksBelongToTheOpenFile)
{
    std::string p = path("lock");
    os_file *a = os_file_open(p.c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    os_file *b = os_file_open(p.c_str(), OS_FILE_RDWR);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(os_file_lock(a, OS_LOCK_EXCLUSIVE | OS_LOCK_NOWAIT, 0, 100));
    // Both handles live in one process, where ordinary process-owned record locks would not
    // conflict. The refusal shows that the lock is tied to the open file; the range 0 to 9 lies
    // inside the 0 to 99 held by a.
    EXPECT_FALSE(os_file_lock(b, OS_LOCK_SHARED | OS_LOCK_NOWAIT, 0, 10));
    EXPECT_TRUE(os_file_lock(b, OS_LOCK_SHARED | OS_LOCK_NOWAIT, 100, 10));  // outside the range
    // Closing another descriptor of the same file keeps a's lock.
    os_file *c = os_file_open(p.c_str(), OS_FILE_RDONLY);
    ASSERT_NE(c, nullptr);
    os_file_close(c);
    EXPECT_FALSE(os_file_lock(b, OS_LOCK_EXCLUSIVE | OS_LOCK_NOWAIT, 0, 10));
    EXPECT_TRUE(os_file_lock(a, OS_LOCK_RELEASE, 0, 100));
    EXPECT_TRUE(os_file_lock(b, OS_LOCK_EXCLUSIVE | OS_LOCK_NOWAIT, 0, 10));
    os_file_close(a);
    os_file_close(b);
}

struct flag_case {
    const char *text;
    uint32_t flags;
    bool logs;
};

TEST_F(OsFile, FlagTexts)
{
    // Words are split at commas, dashes and dots, and case is ignored. The later access word
    // replaces the earlier one, so "rw,readonly" gives 0x01 and "readonly-rw" gives 0x04, while
    // other words add their bits: 0x01 and 0x40 make 0x41. An unknown word is logged and the known
    // ones still count.
    const flag_case cases[] = {
        {"readonly,direct", 0x41, false}, {"rw-sync", 0x04, false},   {"fast", 0, true},
        {"RW.VSS", 0x10004, false},       {"rw,readonly", 0x01, false}, {"readonly-rw", 0x04, false},
        {"", 0, false},                   {"direct,bogus", 0x40, true},
    };
    for (const flag_case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(os_sflag2pf(c.text), c.flags) << c.text;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("] not support") != std::string::npos, c.logs) << c.text << ": " << log;
    }
    testing::internal::CaptureStderr();
    os_sflag2pf("fast");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("flags=[fast] not support\n"), std::string::npos);
}

TEST_F(OsFile, TimeoutsAreClamped)
{
    os_file *f = os_file_open("/dev/null", OS_FILE_RDWR);
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    // Both calls succeed with a corrected value. The log prints whole seconds, so 500 ms appears
    // as 0s raised to 1s, and 700000 ms as 700s lowered to 600s.
    EXPECT_TRUE(os_file_read_write_timeout(f, true, 500));
    EXPECT_TRUE(os_file_read_write_timeout(f, false, 700000));
    std::string log = testing::internal::GetCapturedStderr();
    os_file_close(f);
    f = os_file_open(path("t").c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(os_file_read_write_timeout(f, true, 5000));
    os_file_close(f);
    EXPECT_NE(log.find("timeout=0s fix=1s error: too short\n"), std::string::npos) << log;
    EXPECT_NE(log.find("timeout=700s fix=600s error: too long\n"), std::string::npos) << log;
}

// A device without close, reached through a registered lookup.
uintptr_t closeless_open(const char *, uint32_t) { return 7; }
os_file_ops closeless_table()
{
    // The empty braces leave the other entries null, which is what makes the close fail later.
    os_file_ops ops{};
    ops.name = "closeless";
    ops.open = closeless_open;
    return ops;
}
// Has static lifetime because the lookup hands out its address and open handles go on using the
// table.
const os_file_ops k_closeless = closeless_table();
const os_file_ops *closeless_lookup(const char *p)
{
    // The test opens the path with backslashes, so this comparison matches only if lookups receive
    // the path with its slashes already turned.
    return strcmp(p, "/virtual/closeless") == 0 ? &k_closeless : nullptr;
}
const os_file_ops *no_lookup(const char *) { return nullptr; }

TEST_F(OsFile, RegisteredDevicesComeFirstAndAreLimited)
{
    ASSERT_EQ(os_file_register_device(closeless_lookup), 0);
    os_file *f = os_file_open("\\virtual\\closeless", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->handle, 7u);
    testing::internal::CaptureStderr();
    // Without an exit operation the close cannot be carried out and answers false.
    EXPECT_FALSE(os_file_close(f));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expr[ctx->ops->exit]"), std::string::npos);
    // Starts at 1 for closeless_lookup; three more fit before the register call refuses. The total
    // of 4 assumes that nothing else was registered earlier in the process.
    int added = 1;
    while (os_file_register_device(no_lookup) == 0)
        added++;
    EXPECT_EQ(added, 4);
    EXPECT_EQ(os_file_register_device(no_lookup), -1);
    // With the registry full and its lookups answering null for this path, the built-in devices
    // are still reached.
    EXPECT_STREQ(os_file_device("/dev/null")->name, "null");
}

TEST_F(OsFile, SaveSpaceCheckReservesAndShrinksBack)
{
    std::string p = path("space");
    ASSERT_EQ(os_write_text(p.c_str(), "12345"), 0);
    EXPECT_EQ(os_file_save_space_check(p.c_str(), 1 << 20), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The reserved megabyte has been given back: the file is again as long as "12345".
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(os_file_save_space_check(p.c_str(), 2), 0);  // already large enough
    // Far more than any disk: the allocation fails and the file keeps its size.
    EXPECT_EQ(os_file_save_space_check(p.c_str(), 1ull << 60), -1);
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    // The check does not make missing parent directories; it fails.
    EXPECT_EQ(os_file_save_space_check(path("new/dir/none").c_str(), 10), -1);
}

}  // namespace
