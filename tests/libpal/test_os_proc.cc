// Daemonizing, crash handling and resource limits, each run in a child
// process so that the test program itself keeps its terminal and handlers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_proc.h"
#include "temp_dir.h"

namespace {

struct child_result {
    int status = 0;      // wait status
    std::string output;  // what the child wrote to its standard error
};

// Runs body in a child whose standard error is captured; the child ends with
// status 0 if body returns.
child_result run_in_child(const std::function<void()> &body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        body();
        _exit(0);
    }
    close(fds[1]);
    child_result r;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        r.output.append(buf, (size_t)n);
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

// A real memory fault that is no undefined behaviour to the compiler (the
// sanitizers would report a null store themselves): a store to a read-only page.
void crash_by_bad_write()
{
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *(volatile int *)page = 1;
}

volatile bool g_recurse = true;

int recurse_forever(int depth)
{
    volatile char pad[4096];
    pad[0] = (char)depth;
    return g_recurse ? recurse_forever(depth + 1) + pad[0] : pad[0];
}

void set_version() { os_panic_set_version("9.8.7.6"); }

bool same_file(int fd, const struct stat &ref)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_rdev == ref.st_rdev && st.st_ino == ref.st_ino;
}

}  // namespace

// What the daemon reports about itself through an inherited pipe.
struct daemon_report {
    int fds_on_null;  // bit i set: descriptor i refers to /dev/null
    int session_leader_free;  // 1: it is not the leader of its session (cannot regain a terminal)
    mode_t mask;
    char cwd[256];
};

TEST(OsProc, DaemonizeDetachesOntoDevNull)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    child_result r = run_in_child([&] {
        close(fds[0]);
        umask(077);
        if (os_daemonize("ready", 10000) != 0)
            _exit(3);
        daemon_report rep = {};
        struct stat null_st;
        stat("/dev/null", &null_st);
        for (int fd = 0; fd < 3; fd++)
            rep.fds_on_null |= same_file(fd, null_st) << fd;
        rep.session_leader_free = getsid(0) != getpid() && getsid(0) > 0;
        rep.mask = umask(0);
        if (!getcwd(rep.cwd, sizeof rep.cwd))
            rep.cwd[0] = 0;
        (void)!write(fds[1], &rep, sizeof rep);
        os_daemon_report(nullptr);
        _exit(0);
    });
    close(fds[1]);
    EXPECT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);  // the first process leaves with 0 once the daemon is ready
    EXPECT_EQ(r.output, "ready\n");
    daemon_report rep = {};
    ASSERT_EQ(read(fds[0], &rep, sizeof rep), (ssize_t)sizeof rep);
    close(fds[0]);
    EXPECT_EQ(rep.fds_on_null, 7);
    EXPECT_EQ(rep.session_leader_free, 1);
    EXPECT_EQ(rep.mask, (mode_t)022);
    EXPECT_STREQ(rep.cwd, cwd);  // the working directory stays
}

// The first process ends with the daemon's word: its reason when it failed,
// and status 1 when it ended or stayed silent without one.
TEST(OsProc, DaemonizeStarterEndsWithTheReport)
{
    struct report_case {
        const char *name;
        std::function<void()> in_daemon;
        int status;
        const char *output;
    };
    const report_case cases[] = {
        {"failed", [] { os_daemon_report("bind 127.0.0.1:1 failed: Address already in use\n"); },
         1, "bind 127.0.0.1:1 failed: Address already in use\n"},
        {"reason without a line break", [] { os_daemon_report("no"); }, 1, "no\n"},
        {"only the first report counts", [] { os_daemon_report(nullptr); os_daemon_report("late"); }, 0, ""},
        {"ended without a word", [] {}, 1, "the daemon ended before it reported its start\n"},
        {"silent past the wait", [] { sleep(3); }, 1, "the daemon did not report its start within 1 s\n"},
    };
    for (const report_case &c : cases) {
        SCOPED_TRACE(c.name);
        child_result r = run_in_child([&] {
            if (os_daemonize(nullptr, 1000) != 0)
                _exit(3);
            c.in_daemon();
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), c.status);
        EXPECT_EQ(r.output, c.output);
    }
}

struct crash_case {
    const char *name;
    std::function<void()> crash;
    const char *signal_text;
};

// Every way of meeting a fatal signal ends with status 254 and the trace.
TEST(OsProc, CrashHandlerEndsWith254AndTrace)
{
    const crash_case cases[] = {
        {"raise SIGSEGV", [] { raise(SIGSEGV); }, "signo=11 [SIGSEGV]"},
        {"bad write", crash_by_bad_write, "signo=11 [SIGSEGV]"},
        {"abort", [] { abort(); }, "signo=6 [SIGABRT]"},
        {"kill SIGBUS", [] { kill(getpid(), SIGBUS); }, "signo=7 [SIGBUS]"},
        {"stack overflow", [] { recurse_forever(0); }, "signo=11 [SIGSEGV]"},
        // Without root the dump directory is refused and core files stay off.
        {"dump dir refused without root", [] {
             if (os_is_root() && setresuid(65534, 65534, 65534) != 0)
                 _exit(5);
             if (os_painc_set_dump_dir("/tmp/vexa_panic_never", "vexa") != -1)
                 _exit(6);
             raise(SIGSEGV);
         }, "signo=11 [SIGSEGV]"},
    };
    for (const auto &c : cases) {
        child_result r = run_in_child([&] {
            set_version();
            os_panic_install();
            c.crash();
            sleep(5);
        });
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), 254);
        EXPECT_NE(r.output.find(c.signal_text), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("appver: 9.8.7.6"), std::string::npos) << r.output;
    }
}

TEST(OsProc, CrashTraceReachesLogFile)
{
    temp_dir dir;
    std::string path = dir.file("crash.log");
    child_result r = run_in_child([&] {
        set_version();
        os_panic_install();
        if (log2_ioctl(nullptr, LOG2_IOC_FILE, (void *)path.c_str(), 0) != 0 ||
            log2_ioctl(nullptr, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0) != 0)
            _exit(5);
        LOGE("test", "a line before the crash\n");
        crash_by_bad_write();
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 254);
    char *text = os_read_file_text(path.c_str());
    ASSERT_NE(text, nullptr);
    std::string log = text;
    os_free(text);
    EXPECT_NE(log.find("signo=11 [SIGSEGV]"), std::string::npos) << log;
    EXPECT_NE(log.find("appver: 9.8.7.6"), std::string::npos) << log;
}

TEST(OsProc, CrashHandlerRunsCallbackOnce)
{
    child_result r = run_in_child([] {
        os_panic_install();
        os_panic_set_callback([] { (void)!write(STDERR_FILENO, "callback ran\n", 13); });
        raise(SIGFPE);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 254);
    size_t first = r.output.find("callback ran");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.output.find("callback ran", first + 1), std::string::npos);
}

// A crash inside the handler (here: its callback) must not hang or die
// silently: the raw report still names the first signal.
TEST(OsProc, CrashInsideHandlerFallsBackToRawReport)
{
    child_result r = run_in_child([] {
        set_version();
        os_panic_install();
        os_panic_set_callback(crash_by_bad_write);
        raise(SIGILL);
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 254);
    EXPECT_NE(r.output.find("signo=4 [SIGILL]\nappver: 9.8.7.6\n"), std::string::npos) << r.output;
}

// A handler stuck after the crash (as when the crash left the log's or the
// allocator's lock taken) is ended by the watchdog with the raw report.
TEST(OsProc, CrashHandlerWatchdogEndsAStuckHandler)
{
    child_result r = run_in_child([] {
        set_version();
        os_panic_install();
        os_panic_set_callback([] {
            for (;;)
                pause();
        });
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 254);
    EXPECT_NE(r.output.find("signo=11 [SIGSEGV]\nappver: 9.8.7.6\n"), std::string::npos) << r.output;
}

// A crash inside the log call, while the log holds its lock: the handler's
// own log call cannot proceed, the watchdog gives the raw report instead.
TEST(OsProc, CrashInsideLogCallDoesNotDeadlock)
{
    child_result r = run_in_child([] {
        set_version();
        os_panic_install();
        log2_cb_proc crash = [](uint32_t, const char *, const char *, int32_t) { raise(SIGBUS); };
        log2_cb_proc quiet = [](uint32_t, const char *, const char *, int32_t) {};
        log2_ioctl(nullptr, LOG2_IOC_INFO_CB, (void *)crash, 0);
        log2_ioctl(nullptr, LOG2_IOC_WARN_CB, (void *)quiet, 0);
        LOGI("test", "this line crashes inside the log\n");
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 254);
    EXPECT_NE(r.output.find("signo=7 [SIGBUS]\nappver: 9.8.7.6\n"), std::string::npos) << r.output;
}

// With core files the process ends by the signal itself, even when the signal
// was sent with kill (it must not be ignored and the process run on).
TEST(OsProc, CrashWithCoreFilesEndsBySignalAndMakesDumpDir)
{
    temp_dir tmp;
    std::string dir = tmp.file("dumps/a");
    child_result r = run_in_child([&] {
        os_panic_install();
        int32_t set = os_painc_set_dump_dir(dir.c_str(), "vexa");
        if (set != (os_is_root() ? 0 : -1))
            _exit(5);
        // Keep the system from writing a real core file during the test.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        kill(getpid(), SIGSEGV);
        sleep(5);
        _exit(6);
    });
    if (os_is_root()) {
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << r.output;
        EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
        EXPECT_EQ(os_is_dir(dir.c_str()), 1);
    } else {
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 254);
    }
    EXPECT_NE(r.output.find("signo=11 [SIGSEGV]"), std::string::npos) << r.output;
}

TEST(OsProc, UlimitRaisesOpenFilesToHardLimit)
{
    EXPECT_EQ(os_ulimit(RLIMIT_NOFILE), 0);
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
    EXPECT_EQ(os_ulimit(9999), -1);  // no such resource
}

TEST(OsProc, GetInfoStartsWithSystemName)
{
    char info[1024];
    ASSERT_EQ(os_get_info(info, sizeof info), 0);
    EXPECT_EQ(strncmp(info, "Linux ", 6), 0) << info;
    EXPECT_EQ(info[strlen(info) - 1], ' ');  // the empty sixth field
    char tiny[4];
    EXPECT_EQ(os_get_info(tiny, sizeof tiny), -1);
}

namespace {

std::string read_all(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return "<missing>";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

void write_all(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

}  // namespace

// Written whole with mode 0644 whatever the file-creation mask, replacing an
// older file (also a stale temporary name), no temporary file left behind.
TEST(OsProc, PidFileWrittenWholeWithMode0644)
{
    temp_dir dir;
    std::string path = dir.file("vexa.pid");
    write_all(path, "99999999\n");
    write_all(path + "." + std::to_string(getpid()) + ".tmp", "stale");
    mode_t old_mask = umask(077);
    EXPECT_EQ(os_pid_file_write(path.c_str()), 0);
    umask(old_mask);
    EXPECT_EQ(read_all(path), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read_all(path + "." + std::to_string(getpid()) + ".tmp"), "<missing>");
    EXPECT_EQ(os_pid_file_write(dir.file("no/such/dir.pid").c_str()), -1);
}

// Removed only while it still names this process.
TEST(OsProc, PidFileRemovedOnlyWhenItHoldsOurPid)
{
    temp_dir dir;
    std::string path = dir.file("vexa.pid");
    const struct {
        const char *content;  // null: no file
        int32_t result;
        bool gone;
    } cases[] = {
        {"ours", 1, true},
        {"1\n", 0, false},
        {"garbage\n", 0, false},
        {"", 0, false},
        {nullptr, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        unlink(path.c_str());
        if (c.content)
            write_all(path, strcmp(c.content, "ours") == 0 ? std::to_string(getpid()) + "\n" : c.content);
        EXPECT_EQ(os_pid_file_remove(path.c_str()), c.result);
        EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.gone);
    }
}
