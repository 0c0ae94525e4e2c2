// The poller against both backends: every test runs once for select and once
// for epoll.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "liblog/log2.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_poller.h"

namespace {

// A connected Unix stream pair, closed at the end of the scope.
struct sock_pair {
    // A value of -1 marks an end as closed, so close_all can run by hand and again from the
    // destructor without closing a number that has since been given to another socket.
    int fd[2] = {-1, -1};
    // The check is non-fatal because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    sock_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~sock_pair() { close_all(); }
    void close_all()
    {
        for (int &f : fd)
            if (f >= 0)
                close(f), f = -1;
    }
    // The poller takes the descriptor plus one: descriptor 7 becomes handle 8. Even descriptor 0
    // thus gives a positive handle, and 0 is left over as an invalid one.
    os_socket handle(int i) const { return fd[i] + 1; }
    // The byte goes in at the opposite end: poke(0) writes to fd[1], and fd[0] then has data to
    // read.
    void poke(int i) const { ASSERT_EQ(write(fd[1 - i], "x", 1), 1); }  // makes end i readable
};

// The object is copied by value, so checks made after the wait do not depend on the pointer the
// callback was given.
struct delivery {
    os_poller_object object;
    uint32_t events;
    void *value;
};

// Records every callback; an optional action runs inside it.
struct recorder {
    // Deliveries pile up over successive waits, so a test that waits twice finds the second batch
    // behind the first.
    std::vector<delivery> got;
    std::function<void(const os_poller_object *, void *)> action;
    static int32_t proc(os_poller *poller, const os_poller_object *object, uint32_t events, void *value)
    {
        // The callback is a plain function without captures. It finds its recorder through the
        // private pointer that SetUp handed to os_poller_init_type.
        auto *r = (recorder *)os_poller_priv(poller);
        r->got.push_back({*object, events, value});
        if (r->action)
            r->action(object, value);
        return 0;
    }
};

int32_t ignore_proc(os_poller *, const os_poller_object *, uint32_t, void *) { return 0; }

std::string backend_name(const testing::TestParamInfo<uint16_t> &info)
{
    return info.param == OS_POLLER_TYPE_SELECT ? "select" : "epoll";
}

class OsPoller : public testing::TestWithParam<uint16_t> {
protected:
    recorder rec;
    os_poller *p = nullptr;
    void SetUp() override { ASSERT_NE(p = os_poller_init_type(&rec, GetParam()), nullptr); }
    void TearDown() override { os_poller_exit(p); }
    // The object lives on the stack for this call alone, so the tests rely on the poller not
    // needing its address once insert has returned.
    bool watch(os_socket h, uint32_t flags, void *value, uint8_t type = OS_POLLER_OBJECT_SOCK)
    {
        os_poller_object o{type, h};
        return os_poller_insert(p, &o, flags, value);
    }
    bool unwatch(os_socket h)
    {
        os_poller_object o{OS_POLLER_OBJECT_SOCK, h};
        return os_poller_remove(p, &o);
    }
    // The result is the number of callbacks made, 0 after a time-out or a bare wake, and -1 after
    // a kill.
    int32_t wait(int32_t ms) { return os_poller_wait(p, recorder::proc, ms); }
};

TEST_P(OsPoller, ReportsItsBackend)
{
    EXPECT_EQ(os_poller_type(p), GetParam());
    EXPECT_EQ(os_poller_features(p), 0x23);
    EXPECT_TRUE(os_poller_support(p, OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT));
    EXPECT_FALSE(os_poller_support(p, 0x10));
    EXPECT_EQ(os_poller_priv(p), &rec);
    EXPECT_EQ(os_poller_count(p), 1u);  // the wake entry
    EXPECT_TRUE(os_poller_attach(p));
}

TEST(OsPollerDefault, IsEpollAndUnknownTypesAreRefused)
{
    os_poller *p = os_poller_init(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(os_poller_type(p), OS_POLLER_TYPE_EPOLL);
    os_poller_exit(p);
    // Capturing starts after the first poller is gone, so the text searched below comes from the
    // refused type alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_poller_init_type(nullptr, 99), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown poller type 99"), std::string::npos);
}

TEST_P(OsPoller, IdleWaitTimesOutAndZeroWaitStillLooks)
{
    sock_pair s;
    int x = 0;
    ASSERT_TRUE(watch(s.handle(0), OS_POLLER_READ, &x));
    int64_t t0 = os_mono_ms();
    EXPECT_EQ(wait(150), 0);
    // The bound is 10 ms short of the requested 150 to allow for rounding in the timer and the
    // clock.
    EXPECT_GE(os_mono_ms() - t0, 140);
    EXPECT_TRUE(rec.got.empty());

    s.poke(0);
    // A zero time-out must not block, yet it still has to collect what is already pending.
    EXPECT_EQ(wait(0), 1);
    ASSERT_EQ(rec.got.size(), 1u);
}

TEST_P(OsPoller, DeliversEventsWithObjectAndValue)
{
    sock_pair r, w, f;
    int vr = 0, vw = 0, vf = 0;
    ASSERT_TRUE(watch(r.handle(0), OS_POLLER_READ, &vr));
    ASSERT_TRUE(watch(w.handle(0), OS_POLLER_WRITE, &vw));
    ASSERT_TRUE(watch(f.handle(0), OS_POLLER_READ, &vf, OS_POLLER_OBJECT_FD));
    r.poke(0);
    f.poke(0);
    // Two sockets are readable through their pokes. The third is writable without one, because
    // nothing fills its send buffer.
    ASSERT_EQ(wait(1000), 3);
    struct expect {
        void *value;
        os_poller_object object;
        uint32_t events;
    } want[] = {
        {&vr, {OS_POLLER_OBJECT_SOCK, r.handle(0)}, OS_POLLER_READ},
        {&vw, {OS_POLLER_OBJECT_SOCK, w.handle(0)}, OS_POLLER_WRITE},
        {&vf, {OS_POLLER_OBJECT_FD, f.handle(0)}, OS_POLLER_READ},
    };
    for (const expect &e : want) {
        // Backends may deliver ready watches in any order, so each expectation is looked up by its
        // value pointer, which is distinct for the three watches.
        auto d = std::find_if(rec.got.begin(), rec.got.end(), [&](const delivery &g) { return g.value == e.value; });
        ASSERT_NE(d, rec.got.end());
        EXPECT_EQ(d->object.type, e.object.type);
        EXPECT_EQ(d->object.sock, e.object.sock);
        EXPECT_EQ(d->events, e.events);
    }
}

TEST_P(OsPoller, OneShotIsDeliveredOnceThenGone)
{
    sock_pair s;
    int x = 0;
    ASSERT_TRUE(watch(s.handle(0), OS_POLLER_READ | OS_POLLER_ONESHOT, &x));
    // The byte is never read, so the socket stays readable. A watch that survived its first
    // delivery would therefore fire again in the second wait.
    s.poke(0);
    EXPECT_EQ(wait(1000), 1);
    ASSERT_EQ(rec.got.size(), 1u);
    EXPECT_EQ(rec.got[0].events, OS_POLLER_READ);  // without the one-shot bit
    EXPECT_EQ(os_poller_count(p), 1u);
    EXPECT_EQ(wait(50), 0);  // still readable, no longer watched
    EXPECT_EQ(rec.got.size(), 1u);
}

// The count is the number of entries, whatever the order of calls.
TEST_P(OsPoller, CountIsTheNumberOfEntries)
{
    sock_pair a, b;
    int x = 0;
    os_poller_object ob{OS_POLLER_OBJECT_SOCK, b.handle(0)};
    // The steps build on one another and the wake entry counts as 1. Inserting a gives 2, and
    // inserting it again replaces the entry. Modifying the absent b adds it, giving 3, and
    // removing a gives 2. Removing something absent still returns true.
    struct step {
        const char *what;
        std::function<bool()> call;
        uint32_t count;
    } steps[] = {
        {"insert a", [&] { return watch(a.handle(0), OS_POLLER_READ, &x); }, 2},
        {"insert a again", [&] { return watch(a.handle(0), OS_POLLER_WRITE, &x); }, 2},
        {"remove absent b", [&] { return unwatch(b.handle(0)); }, 2},
        {"modify absent b", [&] { return os_poller_modify(p, &ob, OS_POLLER_READ, &x); }, 3},
        {"modify b", [&] { return os_poller_modify(p, &ob, OS_POLLER_WRITE, &x); }, 3},
        {"remove a", [&] { return unwatch(a.handle(0)); }, 2},
        {"remove a again", [&] { return unwatch(a.handle(0)); }, 2},
    };
    for (const step &s : steps) {
        EXPECT_TRUE(s.call()) << s.what;
        EXPECT_EQ(os_poller_count(p), s.count) << s.what;
    }
}

// Events are collected before any is delivered; a callback that changes
// another ready watch must not see it delivered as it was collected.
TEST_P(OsPoller, CallbackChangingAnotherWatchLeavesNoStaleDelivery)
{
    enum change { remove_and_close, reuse_descriptor, drop_read_interest };
    for (change c : {remove_and_close, reuse_descriptor, drop_read_interest}) {
        SCOPED_TRACE(c);
        // The recorder outlives a round of this loop, so the deliveries of the previous round must
        // go before sizes are compared.
        rec.got.clear();
        sock_pair s[2];
        sock_pair reused;
        // Closing the pair at once frees its numbers and leaves -1 in both ends. The cleanup below
        // then skips it unless the callback has opened it again.
        reused.close_all();
        int value[2] = {0, 0}, fresh = 0;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(watch(s[i].handle(0), OS_POLLER_READ, &value[i]));
            s[i].poke(0);
        }
        // Both sockets are ready before the wait. Whichever is delivered first runs this and
        // changes the other, so the test does not depend on the delivery order.
        rec.action = [&](const os_poller_object *object, void *) {
            char byte;
            // Taking the byte out stops this watch from being ready again in the second wait,
            // which must report the new socket alone.
            ASSERT_EQ(read(object->sock - 1, &byte, 1), 1);
            sock_pair &other = s[object->sock == s[0].handle(0) ? 1 : 0];
            os_poller_object o{OS_POLLER_OBJECT_SOCK, other.handle(0)};
            if (c == drop_read_interest) {
                // With no interest left the entry still exists and still counts, but the read
                // event already collected for it must not be delivered.
                os_poller_modify(p, &o, 0, &fresh);
                return;
            }
            // The watch is removed while the descriptor is still open, since epoll refuses to
            // remove a number that has been closed.
            os_poller_remove(p, &o);
            int fd = other.fd[0];
            close(other.fd[0]);
            // The number may soon belong to the new pair, so neither the destructor nor the
            // cleanup may touch it through this one.
            other.fd[0] = -1;
            if (c == reuse_descriptor) {
                // A new readable socket under the closed one's number, watched anew.
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, reused.fd), 0);
                // The kernel picks the numbers for the new pair, so its first end may land
                // elsewhere. In that case dup2 puts it under the old number.
                if (reused.fd[0] != fd) {
                    ASSERT_EQ(dup2(reused.fd[0], fd), fd);
                    close(reused.fd[0]);
                    reused.fd[0] = fd;
                }
                reused.poke(0);
                os_poller_object n{OS_POLLER_OBJECT_SOCK, fd + 1};
                // The event collected earlier names this same descriptor number. A match by number
                // alone would hand it to the new watch within the current pass.
                os_poller_insert(p, &n, OS_POLLER_READ, &fresh);
            }
        };
        // Two watches were ready when the events were collected, but the first callback withdrew
        // the second, so one delivery remains.
        EXPECT_EQ(wait(1000), 1);
        ASSERT_EQ(rec.got.size(), 1u);
        // The action captures variables of this round and would change watches again, so it is
        // taken out before the next wait.
        rec.action = nullptr;
        if (c == reuse_descriptor) {
            EXPECT_EQ(wait(1000), 1);  // the new watch, with its own value
            ASSERT_EQ(rec.got.size(), 2u);
            EXPECT_EQ(rec.got[1].value, &fresh);
        }
        // Ends that were closed hold -1 and are skipped. The watches still registered have to go
        // before their sockets close and the next round begins.
        for (sock_pair *q : {&s[0], &s[1], &reused})
            if (q->fd[0] >= 0)
                unwatch(q->handle(0));
        EXPECT_EQ(os_poller_count(p), 1u);
    }
}

TEST_P(OsPoller, PeerResetIsReportedAsError)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one at bind. The getsockname call below reads
    // it back for the connect.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, (sockaddr *)&a, len), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    ASSERT_EQ(getsockname(lfd, (sockaddr *)&a, &len), 0);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes against the listen queue before accept is called, so one thread can
    // play both sides.
    ASSERT_EQ(connect(c, (sockaddr *)&a, len), 0);
    int s = accept(lfd, nullptr, nullptr);
    ASSERT_GE(s, 0);
    int x = 0;
    ASSERT_TRUE(watch(s + 1, OS_POLLER_READ, &x));
    linger l{1, 0};  // closing with a zero linger time sends a reset
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c);
    EXPECT_EQ(wait(1000), 1);
    ASSERT_EQ(rec.got.size(), 1u);
    // Only reading was asked for, so the error must be reported unasked. The bit is tested rather
    // than the whole value because other events may accompany it.
    EXPECT_TRUE(rec.got[0].events & OS_POLLER_ERROR) << rec.got[0].events;
    unwatch(s + 1);
    close(s);
    close(lfd);
}

// More ready watches than one pass holds: the rest come with the next wait.
TEST_P(OsPoller, SurplusBeyondTheEventArrayComesNextWait)
{
    sock_pair s;
    constexpr int n = OS_POLLER_EVENTS_MAX + 88;
    std::vector<int> fds;
    for (int i = 0; i < n; i++) {
        // Every duplicate has its own number and so its own entry, while all of them refer to one
        // writable socket. That makes n watches ready at once.
        fds.push_back(dup(s.fd[0]));
        ASSERT_TRUE(watch(fds.back() + 1, OS_POLLER_WRITE | OS_POLLER_ONESHOT, &fds));
    }
    // One-shot entries leave as they are delivered. The first pass takes OS_POLLER_EVENTS_MAX of
    // them, the second finds the other 88, and the wake entry is left.
    EXPECT_EQ(wait(1000), (int32_t)OS_POLLER_EVENTS_MAX);
    EXPECT_EQ(wait(1000), 88);
    EXPECT_EQ(os_poller_count(p), 1u);
    for (int fd : fds)
        close(fd);
}

TEST_P(OsPoller, HighDescriptors)
{
    sock_pair s;
    constexpr int high = 1500;
    // This needs an open-file limit above 1500, otherwise dup2 fails and the test stops here.
    ASSERT_EQ(dup2(s.fd[0], high), high);
    int x = 0;
    testing::internal::CaptureStderr();
    bool ok = watch(high + 1, OS_POLLER_WRITE, &x);
    std::string log = testing::internal::GetCapturedStderr();
    // A select set has a fixed size, commonly 1024 descriptors, so 1500 must be refused at
    // insertion without leaving an entry. Epoll has no such bound.
    if (GetParam() == OS_POLLER_TYPE_SELECT) {
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find("descriptor 1500 is beyond the select sets"), std::string::npos) << log;
        EXPECT_EQ(os_poller_count(p), 1u);
    } else {
        EXPECT_TRUE(ok) << log;
        EXPECT_EQ(wait(1000), 1);
    }
    close(high);
}

TEST_P(OsPoller, BadArgumentsAreRefused)
{
    sock_pair s;
    os_poller_object proc{OS_POLLER_OBJECT_PROC, s.handle(0)};
    os_poller_object none{OS_POLLER_OBJECT_SOCK, 0};
    os_poller_object sock{OS_POLLER_OBJECT_SOCK, s.handle(0)};
    // This sets the highest bit of a pointer, bit 63 where size_t has 64 bits. Insert refuses such
    // values.
    void *top = (void *)((size_t)1 << (sizeof(size_t) * 8 - 1));
    // A call yields false when the poller refuses it. The wait case compares its result with 0 to
    // fit that form. The text is the failed expression expected in the log.
    struct bad {
        std::function<bool()> call;
        const char *text;
    } cases[] = {
        {[&] { return os_poller_insert(p, &sock, OS_POLLER_READ, top); },
         "!((size_t)ptr & ((size_t)0x1 << (PL_CPU_BITSIZE - 1)))"},
        {[&] { return os_poller_insert(p, &proc, OS_POLLER_READ, nullptr); }, "object->type != OS_POLLER_OBJECT_PROC"},
        {[&] { return os_poller_remove(p, &proc); }, "object->type != OS_POLLER_OBJECT_PROC"},
        {[&] { return os_poller_modify(p, &none, OS_POLLER_READ, nullptr); }, "object->sock > 0"},
        {[&] { return os_poller_insert(p, nullptr, OS_POLLER_READ, nullptr); }, "poller && poller->insert && object"},
        {[&] { return os_poller_remove(nullptr, &sock); }, "poller && poller->remove && object"},
        {[&] { return os_poller_wait(p, nullptr, 0) == 0; }, "poller && poller->wait && func"},
    };
    for (const bad &b : cases) {
        // Capturing anew for each case keeps the message of one refusal from satisfying the check
        // of another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(b.call()) << b.text;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("expr[") + b.text + "]: assert failed"), std::string::npos) << log;
    }
    EXPECT_EQ(os_poller_count(p), 1u);
}

TEST_P(OsPoller, KillEndsTheNextWaitAndIsConsumedByIt)
{
    int32_t level = log2_get_level(nullptr);
    // The level is raised so that the line about the kill gets printed, and the saved one is put
    // back before the checks.
    log2_set_level(nullptr, LOG2_DBG);
    os_poller_spak(p);
    // The kill sits between two plain wakes, so the wait must recognise it whatever is read before
    // or after it.
    os_poller_kill(p);
    os_poller_spak(p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wait(-1), -1);
    std::string log = testing::internal::GetCapturedStderr();
    log2_set_level(nullptr, level);
    EXPECT_NE(log.find("req killed exit"), std::string::npos) << log;
    // Every wake byte went with the kill: the next wait runs to its time-out.
    int64_t t0 = os_mono_ms();
    EXPECT_EQ(wait(100), 0);
    EXPECT_GE(os_mono_ms() - t0, 90);
}

INSTANTIATE_TEST_SUITE_P(Backends, OsPoller, testing::Values(OS_POLLER_TYPE_SELECT, OS_POLLER_TYPE_EPOLL),
                         backend_name);

// ---- Threads ----

class OsPollerConcurrency : public OsPoller {};

TEST_P(OsPollerConcurrency, SpakFromAnotherThreadEndsAnUnlimitedWait)
{
    // The delay lets the main thread settle into its wait first. The result is 0 because a wake is
    // not a delivery.
    std::thread t([this] {
        os_msleep(50);
        os_poller_spak(p);
    });
    EXPECT_EQ(wait(-1), 0);
    t.join();
}

// However many wakes are pending, a kill from another thread is not lost.
TEST_P(OsPollerConcurrency, KillIsNotLostAmongWakes)
{
    std::atomic<bool> stop{false};
    // This thread keeps wakes pending without a pause, so the kill arrives among many of them.
    std::thread waker([&] {
        while (!stop.load())
            os_poller_spak(p);
    });
    std::thread killer([this] {
        os_msleep(30);
        os_poller_kill(p);
    });
    // The deadline turns a lost kill into a failed check instead of an endless loop. Plain wakes
    // return 0 and merely send the loop round again.
    int64_t until = os_mono_ms() + 5000;
    int32_t r = 0;
    while (r != -1 && os_mono_ms() < until)
        r = os_poller_wait(p, ignore_proc, 1000);
    stop = true;
    waker.join();
    killer.join();
    EXPECT_EQ(r, -1);
}

// A removal from another thread returns only after a callback of that watch
// that had started has returned: its value may be freed right away.
TEST_P(OsPollerConcurrency, RemoveFromAnotherThreadWaitsForARunningCallback)
{
    sock_pair s;
    std::atomic<int> stage{0};  // 1 in the callback, 2 callback returned
    rec.action = [&](const os_poller_object *, void *) {
        stage = 1;
        // The sleep holds the callback open long enough for the other thread to call remove in the
        // middle of it.
        os_msleep(100);
        stage = 2;
    };
    ASSERT_TRUE(watch(s.handle(0), OS_POLLER_READ, &stage));
    s.poke(0);
    int seen = -1;
    std::thread remover([&] {
        // The polling is bounded at 5000 naps of 1 ms, so the thread still ends if the callback
        // never starts.
        for (int i = 0; i < 5000 && stage.load() == 0; i++)
            os_msleep(1);
        unwatch(s.handle(0));
        // A value of 1 here would mean that the removal returned while the callback was still
        // running. The join makes the plain variable readable by the main thread.
        seen = stage.load();
    });
    EXPECT_EQ(wait(1000), 1);
    remover.join();
    EXPECT_EQ(seen, 2);
}

// Other threads insert and remove watches (and close and reopen their
// sockets, so that descriptors are reused) while this thread waits and
// delivers: every delivery names the socket its value was registered for.
TEST_P(OsPollerConcurrency, WatchesChangeWhileTheWaiterDelivers)
{
    constexpr int threads = 3, rounds = 200;
    struct token {
        os_socket sock;
    };
    // The vector gets its full size of 600 up front, so token addresses stay valid. Thread t uses
    // its own range, for example 200 to 399 for t = 1.
    std::vector<token> tokens(threads * rounds);
    std::atomic<int> wrong{0}, delivered{0};
    std::atomic<bool> done{false};
    struct ctx {
        std::atomic<int> *wrong, *delivered;
    } c{&wrong, &delivered};
    // This test has its own poller because its private pointer must lead to the counters instead
    // of the recorder. The callback captures nothing and reaches them that way.
    os_poller *q = os_poller_init_type(&c, GetParam());
    ASSERT_NE(q, nullptr);
    auto check = [](os_poller *poller, const os_poller_object *object, uint32_t, void *value) -> int32_t {
        auto *cx = (ctx *)os_poller_priv(poller);
        if (((token *)value)->sock != object->sock)
            cx->wrong->fetch_add(1);
        cx->delivered->fetch_add(1);
        return 0;
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                int fd[2];
                if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0)
                    continue;
                token *k = &tokens[t * rounds + i];
                // The token is filled in before the insert, because the waiting thread may deliver
                // the watch before insert has returned.
                k->sock = fd[0] + 1;
                os_poller_object o{OS_POLLER_OBJECT_SOCK, fd[0] + 1};
                // Odd rounds are one-shot, so the removal below may find the entry already gone.
                // Even rounds leave it to that removal.
                os_poller_insert(q, &o, OS_POLLER_WRITE | (i % 2 ? OS_POLLER_ONESHOT : 0), k);
                // A select call already under way does not notice a new descriptor. The wake ends
                // it, so the next pass can include this one.
                os_poller_spak(q);
                std::this_thread::yield();
                // Removal must come before close. Once closed, the number can go to another
                // worker, and a late removal would take away that worker's watch.
                os_poller_remove(q, &o);
                close(fd[0]);
                close(fd[1]);
            }
        });
    std::thread waiter([&] {
        // The short time-out bounds how long the waiter takes to notice the flag, which is set
        // once the workers have finished.
        while (!done.load())
            os_poller_wait(q, check, 20);
    });
    for (std::thread &w : workers)
        w.join();
    done = true;
    waiter.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(os_poller_count(q), 1u);
    os_poller_exit(q);
}

// A derived suite needs its own instantiation. The tests defined on the base fixture are not
// repeated here.
INSTANTIATE_TEST_SUITE_P(Backends, OsPollerConcurrency,
                         testing::Values(OS_POLLER_TYPE_SELECT, OS_POLLER_TYPE_EPOLL), backend_name);

}  // namespace
