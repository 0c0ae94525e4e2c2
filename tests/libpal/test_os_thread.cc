// Threads and their names: the registered-name shape and its suffix rule, the
// default stack, waiting, releasing, and stopping a thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libpal/os/os_lock.h"
#include "libpal/os/os_thread.h"

namespace {

std::string name_get()
{
    char buf[128];
    return os_thread_name_get(buf, sizeof buf);
}

// ThreadSanitizer wraps thread creation and joining: it enlarges stacks and
// does not survive a thread joining itself.
#if defined(__SANITIZE_THREAD__)
constexpr bool k_tsan = true;
#else
constexpr bool k_tsan = false;
#endif
// AddressSanitizer keeps the redzones of the frames a cancellation unwinds
// from inside pthread_join and then trips over them itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_asan = true;
#else
constexpr bool k_asan = false;
#endif

std::string tid_text() { return std::to_string(gettid()); }

// True when s is base, "_", four lower-case hex digits and, with_tid, "_" and
// a decimal thread id.
bool is_name(const std::string &s, const std::string &base, bool with_tid)
{
    if (s.size() < base.size() + 5 || s.compare(0, base.size(), base) != 0 || s[base.size()] != '_')
        return false;
    std::string hex = s.substr(base.size() + 1, 4), rest = s.substr(base.size() + 5);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    if (!with_tid)
        return rest.empty();
    return rest.size() > 1 && rest[0] == '_' && rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Runs fn on a plain system thread, which never registers a name by itself.
template <typename Fn>
void on_bare_thread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

TEST(OsThreadName, UnnamedThreadShowsItsIdAlone)
{
    on_bare_thread([] {
        EXPECT_EQ(os_thread_id(), (uint32_t)gettid());
        EXPECT_EQ(name_get(), tid_text());
        EXPECT_STREQ(os_thread_name_ref(), "");
    });
}

TEST(OsThreadName, SetAgainReplacesWithNewSuffix)
{
    on_bare_thread([] {
        ASSERT_EQ(os_thread_name_set("worker"), 0);
        std::string first = os_thread_name_ref();
        EXPECT_TRUE(is_name(first, "worker", false)) << first;
        EXPECT_EQ(name_get(), first + "_" + tid_text());
        for (int i = 0; i < 50; i++) {
            std::string before = os_thread_name_ref();
            ASSERT_EQ(os_thread_name_set("worker"), 0);
            EXPECT_NE(os_thread_name_ref(), before);
        }
        os_thread_name_del();
        EXPECT_EQ(name_get(), tid_text());
    });
}

TEST(OsThreadName, LongBaseKeepsItsSuffix)
{
    on_bare_thread([] {
        std::string base(100, 'b');
        ASSERT_EQ(os_thread_name_set(base.c_str()), 0);
        EXPECT_TRUE(is_name(os_thread_name_ref(), std::string(58, 'b'), false)) << os_thread_name_ref();
        os_thread_name_del();
    });
}

TEST(OsThreadName, ReleasedRegistryStartsAfresh)
{
    on_bare_thread([] {
        ASSERT_EQ(os_thread_name_set("before"), 0);
        os_thread_name_exit();
        EXPECT_EQ(name_get(), tid_text());
        ASSERT_EQ(os_thread_name_set("after"), 0);
        EXPECT_EQ(std::string(os_thread_name_ref()).rfind("after_", 0), 0u);
        os_thread_name_del();
    });
}

// A started thread is registered under its base name while its body runs and
// removed when it ends.
struct seen {
    std::string name;
    size_t stack = 0;
};

int32_t record_self(void *arg)
{
    seen *s = static_cast<seen *>(arg);
    s->name = name_get();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &s->stack);
    pthread_attr_destroy(&attr);
    return 42;
}

seen run_and_wait(const char *name, uint32_t stack_size)
{
    seen s;
    int32_t result = 0;
    os_thread *t = os_thread_init(name, record_self, &s, stack_size);
    EXPECT_NE(t, nullptr);
    if (t) {
        EXPECT_EQ(os_thread_wait_kill_exit(t, 1000, &result), 0);
    }
    EXPECT_EQ(result, 42);
    return s;
}

TEST(OsThread, RegistersBaseNameAndReturnsResult)
{
    seen s = run_and_wait("sock_listen", 0);
    EXPECT_TRUE(is_name(s.name, "sock_listen", true)) << s.name;
}

TEST(OsThread, BaseNameOf256OrMoreIsEmpty)
{
    std::string base(256, 'n');
    testing::internal::CaptureStderr();
    seen s = run_and_wait(base.c_str(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_name(s.name, "", true)) << s.name;
    std::string fits(255, 'n');
    EXPECT_EQ(run_and_wait(fits.c_str(), 0).name.rfind(std::string(58, 'n') + "_", 0), 0u);
}

TEST(OsThread, StackSizes)
{
    if (k_tsan)
        GTEST_SKIP() << "stack sizes are changed by ThreadSanitizer";
    EXPECT_EQ(run_and_wait("stack", 0).stack, OS_THREAD_STACK_DEFAULT);
    EXPECT_EQ(run_and_wait("stack", 1 << 20).stack, 1u << 20);
    // Below the platform's minimum the system default applies.
    pthread_attr_t attr;
    size_t system_default = 0;
    pthread_attr_init(&attr);
    pthread_attr_getstacksize(&attr, &system_default);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run_and_wait("stack", 1024).stack, system_default);
}

TEST(OsThread, SecondWaitFails)
{
    seen s;
    os_thread *t = os_thread_init("twice", record_self, &s, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(os_thread_wait(t, 1000, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_thread_wait(t, 1000, nullptr), -1);
    EXPECT_EQ(os_thread_kill(t), -1);  // the thread is gone: nothing to stop
    testing::internal::GetCapturedStderr();
    os_thread_free(t);
}

// Released without a wait, the thread is detached and still runs to its end.
TEST(OsThread, FreeWithoutWaitDetaches)
{
    static std::atomic<int> done{0};
    auto body = [](void *) -> int32_t {
        usleep(20000);
        done = 1;
        return 0;
    };
    os_thread *t = os_thread_init("detached", body, nullptr, 0);
    ASSERT_NE(t, nullptr);
    os_thread_free(t);
    for (int i = 0; i < 500 && !done; i++)
        usleep(10000);
    EXPECT_EQ(done.load(), 1);
}

// A thread that waits for itself gets -1 and is neither cancelled nor left
// joinable: it runs on past the call.
TEST(OsThread, SelfWaitFailsWithoutCancelling)
{
    if (k_tsan)
        GTEST_SKIP() << "a self-join is not supported under ThreadSanitizer";
    struct self_case {
        std::atomic<os_thread *> handle{nullptr};
        std::atomic<int> result{0};
        std::atomic<bool> ran_on{false};
    };
    static self_case c;
    auto body = [](void *) -> int32_t {
        while (!c.handle)
            usleep(1000);
        c.result = os_thread_wait_kill_exit(c.handle, 1000, nullptr);
        usleep(1000);  // a cancellation point: a pending cancel would stop the thread here
        c.ran_on = true;
        return 0;
    };
    testing::internal::CaptureStderr();
    os_thread *t = os_thread_init("self", body, nullptr, 0);
    ASSERT_NE(t, nullptr);
    c.handle = t;
    for (int i = 0; i < 500 && !c.ran_on; i++)
        usleep(10000);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.result.load(), -1);
    EXPECT_TRUE(c.ran_on.load());
    EXPECT_NE(log.find("pthread_join error"), std::string::npos) << log;
}

// Killing stops only the target thread; its wait then reports -1 as the body's result.
TEST(OsThread, KillStopsOnlyThatThread)
{
    auto body = [](void *) -> int32_t {
        for (;;)
            usleep(1000);
        return 0;
    };
    os_thread *t = os_thread_init("victim", body, nullptr, 0);
    ASSERT_NE(t, nullptr);
    usleep(10000);
    EXPECT_EQ(os_thread_kill(t), 0);
    int32_t result = 0;
    EXPECT_EQ(os_thread_wait_kill_exit(t, 1000, &result), 0);
    EXPECT_EQ(result, -1);
}

// True when fn returns within ms; a call that hangs is left behind on a
// detached thread, so that the test fails instead of hanging.
template <typename Fn>
bool finishes_within(Fn fn, int ms)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([fn, done] {
        fn();
        *done = true;
    }).detach();
    for (int i = 0; i < ms && !*done; i++)
        usleep(1000);
    return *done;
}

// A thread killed while it waits on a condition leaves the condition's mutex
// free: later waits on it time out instead of hanging.
TEST(OsThread, KillWhileWaitingLeavesTheConditionUsable)
{
    static std::atomic<int> waiting{0};
    static std::atomic<int64_t> wait_ms{0};
    for (int64_t ms : {int64_t(-1), int64_t(60000)}) {
        SCOPED_TRACE(ms);
        os_cond *c = cond_malloc();
        ASSERT_NE(c, nullptr);
        waiting = 0;
        wait_ms = ms;
        auto body = [](void *arg) -> int32_t {
            waiting = 1;
            cond_wait_ms(static_cast<os_cond *>(arg), wait_ms);
            return 0;
        };
        os_thread *t = os_thread_init("waiter", body, c, 0);
        ASSERT_NE(t, nullptr);
        while (!waiting)
            usleep(1000);
        usleep(20000);  // inside the wait
        EXPECT_EQ(os_thread_kill(t), 0);
        int32_t result = 0;
        EXPECT_EQ(os_thread_wait_kill_exit(t, 1000, &result), 0);
        EXPECT_EQ(result, -1);
        std::atomic<int32_t> again{1};
        ASSERT_TRUE(finishes_within([c, &again] { again = cond_wait_ms(c, 0); }, 5000));
        EXPECT_EQ(again.load(), -2);
        cond_free(c);
    }
}

// A kill that arrives while the thread holds one of our mutexes acts only
// after the thread released it, at its next cancellation point.
TEST(OsThread, KillIsHeldOffWhileAMutexIsHeld)
{
    struct hold_case {
        os_mutex *m = mutex_malloc();
        std::atomic<int> locked{0};
        std::atomic<int> released{0};
    };
    static hold_case h;
    ASSERT_NE(h.m, nullptr);
    auto body = [](void *) -> int32_t {
        mutex_lock(h.m);
        h.locked = 1;
        usleep(50000);  // a cancellation point while the lock is held
        mutex_unlock(h.m);
        h.released = 1;
        for (;;)
            usleep(1000);
        return 0;
    };
    os_thread *t = os_thread_init("holder", body, nullptr, 0);
    ASSERT_NE(t, nullptr);
    while (!h.locked)
        usleep(1000);
    EXPECT_EQ(os_thread_kill(t), 0);
    int32_t result = 0;
    EXPECT_EQ(os_thread_wait_kill_exit(t, 1000, &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(h.released.load(), 1);
    EXPECT_TRUE(mutex_trylock(h.m));
    EXPECT_TRUE(mutex_unlock(h.m));
    mutex_free(h.m);
}

// A thread stopped while it waits in os_thread_wait_kill_exit still
// releases the handle it waited on (the leak check of the sanitizer build
// sees a lost one); the thread it waited for is detached and runs on.
TEST(OsThread, StoppedWhileWaitingStillReleasesTheHandle)
{
    if (k_tsan || k_asan)
        GTEST_SKIP() << "a wait cancelled midway confuses the sanitizer's thread records";
    struct wait_case {
        std::atomic<int> stop{0};
        std::atomic<int> ended{0};
        std::atomic<int> returned{0};
    };
    static wait_case w;
    auto worker = [](void *) -> int32_t {
        while (!w.stop)
            usleep(1000);
        w.ended = 1;
        return 0;
    };
    auto waiter = [](void *arg) -> int32_t {
        os_thread_wait_kill_exit(static_cast<os_thread *>(arg), 1000, nullptr);
        w.returned = 1;
        return 0;
    };
    os_thread *y = os_thread_init("worker", worker, nullptr, 0);
    ASSERT_NE(y, nullptr);
    os_thread *x = os_thread_init("waiter", waiter, y, 0);
    ASSERT_NE(x, nullptr);
    usleep(20000);  // x waits for y
    EXPECT_EQ(os_thread_kill(x), 0);
    int32_t result = 0;
    EXPECT_EQ(os_thread_wait_kill_exit(x, 1000, &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(w.returned.load(), 0);
    w.stop = 1;
    for (int i = 0; i < 2000 && !w.ended; i++)
        usleep(1000);
    EXPECT_EQ(w.ended.load(), 1);
    usleep(20000);  // y is detached: let it end before the test program does
}

TEST(OsThread, CreationFailureLeavesNothing)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_thread_init("bad", nullptr, nullptr, 0), nullptr);
    testing::internal::GetCapturedStderr();
}

// Threads set and read their names at the same time; each sees only its own.
TEST(OsThreadConcurrency, EachThreadSeesItsOwnName)
{
    ASSERT_EQ(os_thread_name_init(), 0);  // started before other threads, as the frame does
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; n++)
        threads.emplace_back([n, &wrong] {
            std::string base = "t" + std::to_string(n);
            for (int i = 0; i < 200; i++) {
                os_thread_name_set(base.c_str());
                std::string got = name_get();
                if (got.rfind(base + "_", 0) != 0 || got.substr(got.rfind('_') + 1) != tid_text())
                    wrong++;
            }
            os_thread_name_del();
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
