/*
 * Drives the login check with a settable clock and compares its result (0 accepted, 1 refused, 2
 * blocked), its message and its log lines. The account and the table of failures per client
 * address belong to the library and not to a session, so the fixture sets them up through init and
 * drops them after each test. Failures build up per address until the limit starts a block, which
 * ends when the clock has moved on by the wait. Further tests fill small tables to see which
 * record is evicted, and the last two run the check from many threads at once.
 */
#include "libpwd/libpwd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// The clock counts in milliseconds.
constexpr int64_t k_minute = 60000;
// Atomic because the eviction race moves the time while other threads read it through fake_clock.
// It is not reset between tests, so they rely on elapsed time only.
std::atomic<int64_t> g_now{1000000};

int64_t fake_clock()
{
    return g_now.load();
}

class Libpwd : public testing::Test {
protected:
    // Also runs after tests that have already called libpwd_exit, so a repeated call must be
    // harmless.
    void TearDown() override { libpwd_exit(); }

    // A limit of 0 turns blocking off, a wait of 0 minutes counts as 60, and a table size of 0
    // leaves the choice to the library.
    void init(int32_t limit, int32_t wait_m = 60, int32_t table_size = 0)
    {
        // The struct is gone when this method returns, so later checks can't depend on it.
        libpwd_conf conf{"admin", "s3cret", limit, wait_m, table_size, fake_clock};
        ASSERT_EQ(libpwd_init(&conf), 0);
    }

    int32_t check(const std::string &client, const char *user, const char *password)
    {
        // Each call overwrites message, so a test has to look at it before the next attempt.
        return libpwd_check_user_pwd(client.c_str(), user, password, message);
    }
    int32_t wrong(const std::string &client) { return check(client, "admin", "nope"); }
    int32_t right(const std::string &client) { return check(client, "admin", "s3cret"); }
    void advance(int64_t ms) { g_now += ms; }

    char message[LIBPWD_MSG_SIZE];
};

TEST(LibpwdShaForm, KnownDigestsAndEmptyCases)
{
    // The size includes the terminator: 5 characters of prefix, 28 of base64 for a 20-byte digest
    // and the zero make 34.
    struct {
        const char *password;
        uint32_t size;
        const char *expected;
    } cases[] = {
        {"password", 64, "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g="},
        {"abc", 34, "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {"abc", 33, ""},  // one byte short of the whole form: nothing rather than a cut form
        {"", 64, ""},
        {nullptr, 64, ""},
    };
    for (const auto &c : cases) {
        // The old content shows that the buffer was really emptied and not just left alone. The
        // function returns its buffer, so it can be used inside another call.
        char out[64] = "junk";
        EXPECT_EQ(libpwd_sha_form(c.password, out, c.size), out);
        EXPECT_STREQ(out, c.expected) << (c.password ? c.password : "(null)") << " size " << c.size;
    }
}

TEST_F(Libpwd, JudgesUserAndPasswordExactly)
{
    // Ten of the attempts below fail from one address, which a limit would turn into blocks.
    init(0);
    char sha[64];
    char other_sha[64];
    libpwd_sha_form("s3cret", sha, sizeof sha);
    libpwd_sha_form("s3creT", other_sha, sizeof other_sha);
    // The password is accepted in plain form or as its SHA form, but the bare prefix is not
    // enough. The SHA form has no meaning in the user field, and case and trailing blanks count in
    // both fields.
    struct {
        const char *user;
        const char *password;
        int32_t expected;
    } cases[] = {
        {"admin", "s3cret", 0},   {"admin", sha, 0},        {"admin", other_sha, 1},   {"admin", "s3cre", 1},
        {"admin", "s3cret!", 1},  {"admin", "", 1},         {"Admin", "s3cret", 1},    {"admin ", "s3cret", 1},
        {"", "s3cret", 1},        {nullptr, nullptr, 1},    {"admin", "{SHA}", 1},     {sha, "s3cret", 1},
    };
    for (const auto &c : cases) {
        int32_t result = check("10.0.0.1", c.user, c.password);
        EXPECT_EQ(result, c.expected) << (c.user ? c.user : "(null)") << " / " << (c.password ? c.password : "(null)");
        // Success empties the message, and a refusal reads the same whichever field was wrong.
        EXPECT_STREQ(message, result == 0 ? "" : "Wrong user or password");
    }
}

TEST_F(Libpwd, OverlongOfferIsRefused)
{
    init(0);
    // Both offers are longer than the message buffer. The second one starts with the right
    // password, so a prefix comparison would let it in.
    std::string long_user(LIBPWD_MSG_SIZE + 10, 'a');
    EXPECT_EQ(check("10.0.0.1", long_user.c_str(), "s3cret"), 1);
    std::string long_password = "s3cret" + std::string(LIBPWD_MSG_SIZE, 'x');
    EXPECT_EQ(check("10.0.0.1", "admin", long_password.c_str()), 1);
}

TEST_F(Libpwd, LogNamesTheUserEscapedAndNeverThePassword)
{
    // Each address fails twice here, which stays below the limit and lets the later correct login
    // through.
    init(3);
    log_capture log;
    EXPECT_EQ(check("10.0.0.7", "admin", "hunter2-secret"), 1);
    // Written raw, the line break would split the log record in two; it must appear as a backslash
    // and an n.
    EXPECT_EQ(check("10.0.0.7", "ev\nil", "s3cret"), 1);
    // A password typed into the user field is not logged either, nor its "{SHA}" form.
    EXPECT_EQ(check("10.0.0.8", "s3cret", "admin"), 1);
    char sha[64];
    EXPECT_EQ(check("10.0.0.8", libpwd_sha_form("s3cret", sha, sizeof sha), "x"), 1);
    // The user field is left blank because what was typed there is the password or its SHA form.
    EXPECT_NE(log.text().find("ip=[10.0.0.8] wrong user []\n"), std::string::npos);
    EXPECT_EQ(check("10.0.0.7", "admin", "s3cret"), 0);
    std::string text = log.text();
    EXPECT_NE(text.find("ip=[10.0.0.7] wrong pwd []\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ip=[10.0.0.7] wrong user [ev\\nil]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ip=[10.0.0.7] login_ok\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find(sha), std::string::npos) << text;
}

TEST_F(Libpwd, ColonUserIsRefusedSilentlyAndNotCounted)
{
    init(3);
    log_capture log;
    // Five attempts would pass the limit of 3 if they counted, yet the correct login afterwards
    // succeeds.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(check("10.0.0.2", ":", "s3cret"), 1);
        EXPECT_STREQ(message, "Wrong user or password");
    }
    EXPECT_EQ(log.text(), "");
    log.stop();
    EXPECT_EQ(right("10.0.0.2"), 0);
}

TEST_F(Libpwd, BlocksAfterTheLimitUntilTheWaitHasPassed)
{
    init(3, 60);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wrong("10.0.0.3"), 1);
    {
        log_capture log;
        // With the right password a 2 can come only from the block, not from the credentials.
        EXPECT_EQ(right("10.0.0.3"), 2);
        EXPECT_STREQ(message, "Login failed 3 times, Please try again in 60.00 minutes");
        EXPECT_NE(log.text().find("ip=[10.0.0.3] error: Login failed 3 times"), std::string::npos) << log.text();
    }
    advance(30 * k_minute);
    EXPECT_EQ(right("10.0.0.3"), 2);
    EXPECT_STREQ(message, "Login failed 3 times, Please try again in 30.00 minutes");
    // The three steps add up to exactly 60 minutes: one millisecond before that the address is
    // still blocked. The correct logins tried meanwhile don't lengthen the wait.
    advance(30 * k_minute - 1);
    EXPECT_EQ(right("10.0.0.3"), 2);
    advance(1);
    // The block has run out: the count starts again from zero.
    EXPECT_EQ(wrong("10.0.0.3"), 1);
    // Two failures stay under the limit of 3, so the next login works; a count carried over from
    // before would refuse it.
    EXPECT_EQ(wrong("10.0.0.3"), 1);
    EXPECT_EQ(right("10.0.0.3"), 0);
}

TEST_F(Libpwd, WrongUsersCountAndAZeroWaitMeansAnHour)
{
    init(2, 0);
    // An unknown user counts as a failure just as a wrong password does.
    EXPECT_EQ(check("10.0.0.4", "root", "s3cret"), 1);
    EXPECT_EQ(check("10.0.0.4", "root", "s3cret"), 1);
    EXPECT_EQ(right("10.0.0.4"), 2);
    EXPECT_STREQ(message, "Login failed 2 times, Please try again in 60.00 minutes");
}

TEST_F(Libpwd, SuccessClearsAndAddressesCountApart)
{
    init(3);
    EXPECT_EQ(wrong("10.0.0.5"), 1);
    EXPECT_EQ(wrong("10.0.0.5"), 1);
    // Without the reset on success, the two failures that follow would bring the total to 4 and
    // block the address.
    EXPECT_EQ(right("10.0.0.5"), 0);
    EXPECT_EQ(wrong("10.0.0.5"), 1);
    EXPECT_EQ(wrong("10.0.0.5"), 1);
    EXPECT_EQ(right("10.0.0.5"), 0);

    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wrong("10.0.0.6"), 1);
    EXPECT_EQ(right("10.0.0.6"), 2);
    // The block on one address doesn't touch another, and an IPv6 text works as a key too.
    EXPECT_EQ(right("fe80::6"), 0);
}

TEST_F(Libpwd, ZeroLimitNeverBlocksAndKeepsNoTable)
{
    // The capture has to start before init, which is when the notice is logged.
    log_capture log;
    init(0);
    EXPECT_NE(log.text().find("vexd_login_fail_count==0 stop ipcheck\n"), std::string::npos) << log.text();
    log.stop();
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(wrong("10.0.0.8"), 1);
    EXPECT_EQ(right("10.0.0.8"), 0);
    // With blocking off, even 20 failures leave no record behind.
    EXPECT_EQ(libpwd_table_count(), 0u);
}

// Table of two: a third address pushes out the one whose failure is older,
// which then counts from zero again while the other keeps its count.
TEST_F(Libpwd, FullTableEvictsTheOlderFailure)
{
    init(2, 60, 2);
    EXPECT_EQ(wrong("a"), 1);
    advance(1);
    EXPECT_EQ(wrong("b"), 1);
    advance(1);
    // "a" failed first and "b" one millisecond later, so "c" takes the place of "a".
    EXPECT_EQ(right("c"), 0);
    EXPECT_EQ(libpwd_table_count(), 1u);  // "a" evicted, "c" forgotten on success
    EXPECT_EQ(wrong("a"), 1);
    EXPECT_EQ(right("a"), 0);  // one failure only: its earlier one went with its record
    EXPECT_EQ(wrong("b"), 1);
    // This is the second failure's effect: "b" kept its record through the eviction and has
    // reached the limit of 2.
    EXPECT_EQ(right("b"), 2);
}

// A record that never failed (here made by a silent ":" attempt) is the first
// to go, whatever its place in the table.
TEST_F(Libpwd, EvictionPrefersAnAddressThatNeverFailed)
{
    init(3, 60, 3);
    EXPECT_EQ(wrong("a"), 1);
    advance(1);
    // This attempt is later than the failure of "a", so eviction by age of record alone would
    // remove "a" instead.
    EXPECT_EQ(check("b", ":", ""), 1);
    advance(1);
    EXPECT_EQ(wrong("c"), 1);
    advance(1);
    EXPECT_EQ(wrong("d"), 1);  // full: evicts "b"
    // Each kept address has one failure already, and two more make 3. An evicted one would have
    // only 2 and its correct login would pass.
    for (const char *kept : {"a", "c", "d"}) {
        EXPECT_EQ(wrong(kept), 1);
        EXPECT_EQ(wrong(kept), 1);
        EXPECT_EQ(right(kept), 2) << kept;
    }
}

TEST_F(Libpwd, RunningBlockOutlivesAFloodOfFreshAddresses)
{
    // The victim holds the oldest failure in a table of four, so age alone would evict it first.
    // The flood moves the clock by 50 ms in all, far less than the block lasts.
    init(3, 60, 4);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wrong("victim"), 1);
    for (int i = 0; i < 50; i++) {
        advance(1);
        EXPECT_EQ(wrong("flood" + std::to_string(i)), 1);
        EXPECT_LE(libpwd_table_count(), 4u);
    }
    EXPECT_EQ(right("victim"), 2);
}

TEST_F(Libpwd, RefusesWithoutAValidSetUp)
{
    // Empty credentials must not match an account that was never set.
    EXPECT_EQ(check("10.0.0.9", "", ""), 1);  // never set up
    EXPECT_STREQ(message, "Wrong user or password");
    EXPECT_EQ(libpwd_init(nullptr), -1);
    EXPECT_EQ(check("10.0.0.9", "", ""), 1);

    std::string long_password(LIBPWD_MAX_LEN + 1, 'p');
    libpwd_conf too_long{"admin", long_password.c_str(), 3, 60, 0, fake_clock};
    // An overlong password is refused, not shortened, so neither the full text nor its first
    // LIBPWD_MAX_LEN characters may log in afterwards.
    EXPECT_EQ(libpwd_init(&too_long), -1);
    EXPECT_EQ(check("10.0.0.9", "admin", long_password.c_str()), 1);
    EXPECT_EQ(check("10.0.0.9", "admin", long_password.substr(0, LIBPWD_MAX_LEN).c_str()), 1);
    EXPECT_EQ(check("10.0.0.9", "", ""), 1);

    // The maximum length itself is still allowed.
    std::string longest(LIBPWD_MAX_LEN, 'p');
    libpwd_conf fits{"admin", longest.c_str(), 3, 60, 0, fake_clock};
    EXPECT_EQ(libpwd_init(&fits), 0);
    EXPECT_EQ(check("10.0.0.9", "admin", longest.c_str()), 0);
}

TEST_F(Libpwd, SetUpAgainReplacesAccountAndTable)
{
    init(3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wrong("10.0.0.10"), 1);
    // A null password stands for an empty one. The address was blocked a moment ago, so the 0
    // below also proves that the old failures went with the old account.
    libpwd_conf conf{"ops", nullptr, 3, 60, 0, fake_clock};
    ASSERT_EQ(libpwd_init(&conf), 0);
    EXPECT_EQ(check("10.0.0.10", "ops", ""), 0);
    EXPECT_EQ(check("10.0.0.10", "admin", "s3cret"), 1);
    EXPECT_EQ(libpwd_exit(), 0);
    // Exit can be repeated and still reports success; the account is gone after the first call.
    EXPECT_EQ(libpwd_exit(), 0);
    EXPECT_EQ(check("10.0.0.10", "ops", ""), 1);
}

// The racing checks log hundreds of refusals; the capture keeps them off the terminal.
class LibpwdConcurrency : public Libpwd {
    // A fixture member outlives the test body and TearDown, so it covers the log of set-up and
    // exit as well.
    log_capture quiet_;
};

// Each thread's own address never reaches the limit, while the tiny table
// churns through evictions under them all.
TEST_F(LibpwdConcurrency, OwnAddressesWithEviction)
{
    // Eight addresses compete for four records. An eviction can only lower an address's count, and
    // two failures before each success stay below 3, so the outcome doesn't depend on the timing.
    init(3, 60, 4);
    constexpr int k_threads = 8;
    constexpr int k_rounds = 200;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) {
        threads.emplace_back([t, &bad] {
            std::string client = "192.0.2." + std::to_string(t);
            // Each thread needs its own buffer, because the fixture's message is shared.
            char msg[LIBPWD_MSG_SIZE];
            for (int r = 0; r < k_rounds; r++) {
                g_now++;
                // Adds 1 for each result that isn't the expected one, so all 4800 checks together
                // must leave bad at 0.
                bad += libpwd_check_user_pwd(client.c_str(), "admin", "nope", msg) != 1;
                bad += libpwd_check_user_pwd(client.c_str(), "admin", "nope", msg) != 1;
                bad += libpwd_check_user_pwd(client.c_str(), "admin", "s3cret", msg) != 0;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(libpwd_table_count(), 4u);
}

// Threads racing on one address (a burst of wrong passwords sent at once):
// check and count are one step, so exactly the limit is judged and every
// other attempt finds the address blocked.
TEST_F(LibpwdConcurrency, SharedAddressIsJudgedExactlyTheLimit)
{
    constexpr int k_limit = 3;
    constexpr int k_threads = 16;
    // Nothing moves the clock in this test, so a block can't run out halfway.
    init(k_limit);
    std::atomic<int> refused{0};
    std::atomic<int> blocked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) {
        threads.emplace_back([&] {
            char msg[LIBPWD_MSG_SIZE];
            for (int r = 0; r < 50; r++) {
                int32_t result = libpwd_check_user_pwd("198.51.100.1", "admin", "nope", msg);
                (result == 1 ? refused : blocked)++;
                EXPECT_TRUE(result == 1 || result == 2) << result;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(refused.load(), k_limit);
    // Of the 800 attempts 3 are refused and 797 find the address blocked.
    EXPECT_EQ(refused + blocked, k_threads * 50);
    // The block also holds for the correct password.
    EXPECT_EQ(right("198.51.100.1"), 2);
}

}  // namespace
