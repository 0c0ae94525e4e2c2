// External commands: captured output, exit codes, the child's clean start
// (descriptors, SIGPIPE, signal mask) and collection of every child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/os/os_popen.h"
#include "temp_dir.h"

namespace {

struct captured {
    int32_t code;
    std::string out, err;
};

captured run(const char *cmd, bool shell)
{
    char *out = nullptr, *err = nullptr;
    captured c;
    c.code = shell ? os_system_shell(cmd, &out, &err) : os_system(cmd, &out, &err);
    c.out = out ? out : "(null)";
    c.err = err ? err : "(null)";
    os_free(out);
    os_free(err);
    return c;
}

bool child_gone(pid_t pid)
{
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(OsPopen, SystemCapturesOutputsAndExitCode)
{
    struct {
        const char *cmd;
        bool shell;
        int32_t code;
        const char *out, *err;
    } cases[] = {
        {"echo hello; echo oops >&2; exit 3", true, 3, "hello\n", "oops\n"},
        {"kill -TERM $$", true, SIGTERM, "", ""},          // ended by a signal: its number
        {"echo \"a  b\" c", false, 0, "a  b c\n", ""},       // quotes group without a shell
        {"printf '%s|' $HOME", false, 0, "'$HOME|'", ""},     // no shell: no expansion, single quotes literal
        {"/nonexistent/prog x", false, 127, "", ""},         // cannot run: the child ends at once
        {"true", false, 0, "", ""},                          // found on the search path
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        captured r = run(c.cmd, c.shell);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Both pipes are drained together: a child that fills its error pipe before
// writing its output does not wait forever.
TEST(OsPopen, SystemDrainsLargeErrorOutput)
{
    captured r = run("head -c 300000 /dev/zero | tr '\\0' e >&2; echo done", true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(OsPopen, ReadModeAndExitCode)
{
    os_popen_t *p = os_popen("printf 'line1\\nline2\\n'; exit 3", "r", 1);
    ASSERT_NE(p, nullptr);
    char *out = os_popen_read_all(p);
    EXPECT_STREQ(out, "line1\nline2\n");
    os_free(out);
    EXPECT_EQ(os_perrno(p), 3);
    pid_t pid = p->pid;
    EXPECT_EQ(os_pclose(p), 3);
    EXPECT_TRUE(child_gone(pid));
}

TEST(OsPopen, WriteModeFeedsStandardInput)
{
    temp_dir dir;
    std::string path = dir.file("fed");
    std::string cmd = "cat > " + path;
    os_popen_t *p = os_popen(cmd.c_str(), "w", 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(write(p->fd, "fed text", 8), 8);
    EXPECT_EQ(os_pclose(p), 0);
    char buf[64] = {};
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, buf, sizeof buf), 8);
    close(fd);
    EXPECT_STREQ(buf, "fed text");
}

TEST(OsPopen, BadModeIsRefused)
{
    errno = 0;
    EXPECT_EQ(os_popen("true", "rw", 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(os_pclose(nullptr), -1);
}

// A stopped child reports its stop signal; it is still there afterwards.
TEST(OsPopen, PerrnoOfStoppedChildGivesStopSignal)
{
    os_popen_t *p = os_popen("kill -STOP $$; exit 2", "r", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(os_perrno(p), SIGSTOP);
    kill(p->pid, SIGCONT);
    EXPECT_EQ(os_pclose(p), 2);
}

// A child still running when its pipes close is waited for, not left behind
// as a zombie; os_perrno alone gives up after about a second.
TEST(OsPopen, PcloseReapsSlowChild)
{
    os_popen_t *p = os_popen("sleep 2; exit 4", "r", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(os_perrno(p), -1);
    pid_t pid = p->pid;
    EXPECT_EQ(os_pclose(p), 4);
    EXPECT_TRUE(child_gone(pid));
}

// The child sees only descriptors 0-2 (ls adds the one it lists with),
// whatever the parent holds open without close-on-exec, also above 255.
TEST(OsPopen, NoDescriptorLeaksIntoChild)
{
    int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 3);
    int high = dup2(plain, 1500);
    ASSERT_EQ(high, 1500);
    captured r = run("/bin/ls /proc/self/fd", false);
    close(plain);
    close(high);
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    int fd, count = 0;
    while (in >> fd) {
        EXPECT_LE(fd, 3) << r.out;
        count++;
    }
    EXPECT_EQ(count, 4) << r.out;
}

// The parent ignores SIGPIPE and may block signals; the child starts with the
// default action and an empty mask, so pipelines and kill behave normally.
TEST(OsPopen, ChildHasDefaultSigpipeAndEmptyMask)
{
    captured r = run("yes | head -n 1", true);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "");  // yes died of SIGPIPE instead of reporting EPIPE

    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    r = run("kill -TERM $$; echo survived", true);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.code, SIGTERM);
    EXPECT_EQ(r.out, "");
}

TEST(OsPopen, GetPopenValPicksExactComment)
{
    const char *cmd = "printf 'no comment here\\n  v1 # Disk descr.x\\n v2\\t#  Disk descr. \\n v3 # Disk descr.\\n'";
    char out[32];
    EXPECT_STREQ(get_popen_val(cmd, "Disk descr.", out, sizeof out), "v2");
    EXPECT_STREQ(get_popen_val(cmd, "Disk ident.", out, sizeof out), "");
    char small[3];
    EXPECT_STREQ(get_popen_val(cmd, "Disk descr.x", small, sizeof small), "v1");
    // More error output than a pipe holds comes before the value: both are read.
    EXPECT_STREQ(get_popen_val("head -c 300000 /dev/zero >&2; echo 'v4 # late'", "late", out, sizeof out), "v4");
}
