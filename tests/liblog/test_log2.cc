// The log call, the terminal line, levels, flags, controls, hooks, callbacks,
// the status text and the shell variable.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_thread.h"
#include "log2_helpers.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Turns the kept history of a context into a string for comparison. The conversion stops at the
// first NUL, so it relies on log2_get_history terminating the buffer, also when nothing was
// logged. Callers keep their text well under 2048 bytes.
std::string history(log2_ctx *c)
{
    char buf[2048];
    log2_get_history(c, buf, sizeof buf);
    return buf;
}

}  // namespace

// Name and prefix are checked in both directions. The alt table goes one way only, because it
// folds seven levels into four words: 8 and 7 give debug, 5 and 4 give warning, 3 and 2 give
// error.
TEST(Log2Level, NamesInThreeTablesAndUnknownNumbers)
{
    struct row {
        int32_t level;
        const char *name, *prefix, *alt;
    } rows[] = {
        {8, "verb", "VERB", "debug"}, {7, "dbg", "DEBUG", "debug"},   {6, "info", "INFO", "info"},
        {5, "noti", "NOTI", "warning"}, {4, "warn", "WARN", "warning"}, {3, "err", "ERROR", "error"},
        {2, "crit", "CRIT", "error"},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(log2_level_name(r.level), r.name);
        EXPECT_STREQ(log2_level_prefix(r.level), r.prefix);
        EXPECT_STREQ(log2_level_alt(r.level), r.alt);
        EXPECT_EQ(log2_level_from_name(r.name), r.level);
        EXPECT_EQ(log2_level_from_prefix(r.prefix), r.level);
    }
    EXPECT_STREQ(log2_level_name(9), "unkown(9)");
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit in an int.
    // It checks that the number is formatted with its sign and in full.
    EXPECT_STREQ(log2_level_name(-2147483647 - 1), "unkown(-2147483648)");
    EXPECT_EQ(log2_level_from_name("INFO"), -1);  // case matters
    EXPECT_EQ(log2_level_from_name(nullptr), -1);
    EXPECT_STREQ(LOG2_LEVEL_CHOICES, "verb|dbg|info|noti|warn|err|crit");
}

TEST(Log2Flags, KeywordsGiveTheirBits)
{
    // Bit 0x20 is present in each row without no_colour, even for empty text. The first row adds
    // time 0x02, tid 0x01 and func 0x04 to it, giving 0x27. time_ms displaces time in either
    // order, so both rows give 0x60 and not 0x62. An unknown word is reported but the words around
    // it still count.
    struct row {
        const char *text;
        uint32_t flags;
        const char *err;
    } rows[] = {
        {"time|tid|func", 0x27, ""},
        {"time_ms|time", 0x60, ""},
        {"time|time_ms", 0x60, ""},
        {"file", 0x38, ""},
        {"no_colour|tid", 0x01, ""},
        {"tid_name|bogus|func", 0xA4, "Invalid tags: [bogus]\n"},
        {"", 0x20, ""},
    };
    for (const auto &r : rows) {
        // The parser reports bad words on stderr, so each row has its own capture; an empty err
        // also proves that good input is silent.
        CaptureStderr();
        EXPECT_EQ(log2_flags_parse(r.text), r.flags) << r.text;
        EXPECT_EQ(GetCapturedStderr(), r.err) << r.text;
    }
}

TEST(Log2Call, BelowTheLevelNothingIsWritten)
{
    log2_scoped s;
    // The context starts at the verb level, so the threshold has to be moved first. Larger numbers
    // are more verbose: dbg is 7 and info is 6, so dbg messages are dropped.
    log2_ioctl(s.c, LOG2_IOC_LEVEL_NAME, (void *)"info", 0);
    CaptureStderr();
    EXPECT_EQ(log2_print(s.c, LOG2_DBG, "tst", __FILE__, __LINE__, __func__, "hidden %d\n", 1), 0);
    EXPECT_EQ(log2_print(s.c, LOG2_DBG | LOG_BSV_ONLY, "tst", __FILE__, __LINE__, __func__, "hidden\n"), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(history(s.c), "");
    // Bits above the level byte never lift a message over the level.
    CaptureStderr();
    EXPECT_GT(log2_print(s.c, LOG2_INFO | LOG_NET, "tst", __FILE__, __LINE__, __func__, "shown\n"), 0);
    EXPECT_NE(GetCapturedStderr(), "");
}

TEST(Log2Call, TerminalLineWithTimeTidFunc)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func|no_colour", 0);
    // TestBody is what __func__ yields inside a gtest TEST, since the macro turns the body into a
    // method of that name.
    const char *shape = R"(^\d\d:\d\d:\d\d \[\d+\] TestBody\(\): hello 42\n$)";
    for (const char *format : {"hello %d", "hello %d\n"}) {
        CaptureStderr();
        int32_t n = log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, format, 42);
        std::string out = GetCapturedStderr();
        EXPECT_TRUE(log2_match(out, shape)) << out;
        bool own_break = format[strlen(format) - 1] == '\n';
        // Both formats must print the same line, but a line break added by the logger is not
        // counted in the result. Without its own break the message returns one less than the bytes
        // captured.
        EXPECT_EQ(n, (int32_t)out.size() - (own_break ? 0 : 1));
    }
}

TEST(Log2Call, PrefixPiecesInOrder)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"time_ms|tid|tid_name|file|func|no_colour", 0);
    CaptureStderr();
    // The path mixes both kinds of separator, and only the part after the last one, src.cc, may
    // show up in the line.
    log2_print(s.c, LOG2_INFO, "tst", "/a/b\\dir/src.cc", 77, "fn", "x");
    std::string out = GetCapturedStderr();
    EXPECT_TRUE(log2_match(out, (R"(^\d\d:\d\d:\d\d\.\d{3} \[\d+\] \[[^\]]+\] \[src\.cc:77\] fn\(\): x\n$)")))
        << out;
    // Without func the function piece is left out; without a function name too.
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    CaptureStderr();
    // With no flags there is no prefix, so the result is the five characters of "plain"; the added
    // line break is again left out. A null file and function are accepted here.
    EXPECT_EQ(log2_print(s.c, LOG2_INFO, "tst", nullptr, 0, nullptr, "plain"), 5);
    EXPECT_EQ(GetCapturedStderr(), "plain\n");
}

TEST(Log2Call, ColoursByLevel)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)LOG_F_COLOUR, 0);
    struct row {
        uint32_t level;
        // Level 2 needs LOG_NOEXIT, or the first row would end the test process. Level 6 has no
        // colour, so its line must carry neither an escape nor a reset.
        const char *esc;
    } rows[] = {{2 | LOG_NOEXIT, "\033[01;07;31m"}, {3, "\033[01;31m"}, {4, "\033[01;33m"}, {5, "\033[07;37m"},
                {6, nullptr},         {7, "\033[36m"},    {8, "\033[32m"}};
    for (const auto &r : rows) {
        CaptureStderr();
        log2_print(s.c, r.level, "tst", __FILE__, __LINE__, __func__, "m\n");
        // The reset follows the line break when the message brings its own.
        std::string want = r.esc ? std::string(r.esc) + "m\n\033[0m" : "m\n";
        EXPECT_EQ(GetCapturedStderr(), want) << r.level;
    }
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"no_colour", 0);
    CaptureStderr();
    log2_print(s.c, LOG2_ERR, "tst", __FILE__, __LINE__, __func__, "m");
    EXPECT_EQ(GetCapturedStderr(), "m\n");
}

TEST(Log2Call, ErrnoTextAppendedAndErrnoKept)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    CaptureStderr();
    errno = ENOENT;
    int32_t n = log2_print(s.c, LOG2_ERR | LOG_ERRNO, "tst", __FILE__, __LINE__, __func__, "open %s error: ", "x");
    // Logging must leave errno as it was, so that a caller can log a failure first and still act
    // on the error code afterwards.
    EXPECT_EQ(errno, ENOENT);
    std::string want = std::string("open x error: ") + strerror(ENOENT) + "\n";
    EXPECT_EQ(GetCapturedStderr(), want);
    // Here the closing line break is counted, unlike for a plain message without one. With the
    // glibc English text that is 14 for "open x error: ", 25 for the error text and 1 for the
    // break, so 40.
    EXPECT_EQ(n, (int32_t)want.size());
}

// The report of a failed start: the err and crit messages since the mark,
// whole and each on its line, nothing of other levels or from before it.
TEST(Log2Call, ErrorsSinceTheMark)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    // The text goes through "%s", so a percent sign in it would not be taken as a format.
    auto at = [&](uint32_t word, const char *text) { log2_print(s.c, word, "tst", "f.cc", 1, "fn", "%s", text); };
    at(LOG2_ERR, "before the mark\n");
    log2_error_mark();
    at(LOG2_WARN, "a warning\n");
    // This message has no line break; the report has to supply one, or "second" would run on in
    // the same line.
    at(LOG2_ERR, "bind 127.0.0.1:1 failed");
    at(LOG2_CRIT | LOG_NOEXIT, "second\n");
    // The level is err, yet a records-only message must stay out of the report.
    at(LOG2_ERR | LOG_BSV_ONLY, "records only\n");
    char out[256];
    log2_errors_since_mark(out, sizeof out);
    EXPECT_STREQ(out, "bind 127.0.0.1:1 failed\nsecond\n");
    // The size includes the terminator: ten bytes hold the nine characters "bind 127." and the
    // NUL.
    log2_errors_since_mark(out, 10);
    EXPECT_STREQ(out, "bind 127.");
    log2_error_mark();
    log2_errors_since_mark(out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(Log2Call, LongMessagesAreCut)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func|no_colour", 0);
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    std::string big(9000, 'x');
    // The result is capped at 8191 whatever the input length, through both the formatting call and
    // the plain write.
    EXPECT_EQ(log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "%s", big.c_str()), 8191);
    EXPECT_EQ(log2_write(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, nullptr, big.c_str()), 8191);
    // A cut line still ends with its line break and says it was cut, in
    // the line outputs and in the file; the next message has a line of its own.
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"no_colour", 0);
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)1, 0);
    log2_tmpdir dir;
    std::string path = dir.file("cut.log");
    // The limit of 1 MiB is far above the roughly 25 KB written below, so the six lines stay in
    // the file together.
    log2_ioctl(s.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)(1 << 20), 0);
    ASSERT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    // 8191 characters already overflow, because the line break needs one byte more. All three
    // sizes give the same line of 8191 bytes: 8184 of text, then the 7 bytes of " [cut]" and the
    // break.
    for (size_t size : {8191u, 8192u, 9000u}) {
        std::string text(size, 'y');
        CaptureStderr();
        log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "%s", text.c_str());
        log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "next");
        std::string out = GetCapturedStderr();
        EXPECT_TRUE(out == text.substr(0, 8191 - 7) + " [cut]\nnext\n") << size << ": " << out.size() << " bytes";
    }
    std::vector<std::string> lines = log2_lines(log2_read_file(path));
    ASSERT_EQ(lines.size(), 6u);
    // Long and short lines alternate, so even indexes hold the cut lines and odd ones the messages
    // after them. log2_lines strips the breaks; if a cut line lost its own, "next" would join it
    // and the count would fall below six.
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].substr(lines[i].size() - 7), "y [cut]");
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - 9), " tst next");
    }
}

TEST(Log2Call, LevelTwoEndsTheProcessUnlessNoExit)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    EXPECT_GT(log2_print(s.c, LOG2_CRIT | LOG_NOEXIT, "tst", __FILE__, __LINE__, __func__, "survive\n"), 0);
    // EXPECT_EXIT runs the call in a child process, so the exit does not take the test runner with
    // it. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(log2_print(s.c, LOG2_CRIT, "tst", __FILE__, __LINE__, __func__, "bye\n"), testing::ExitedWithCode(1), "");
}

TEST(Log2Ioctl, CommandsAndTheirFailures)
{
    log2_scoped s;
    CaptureStderr();
    EXPECT_EQ(log2_ioctl(s.c, 99, nullptr, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "Invalid command code\n");

    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_LEVEL_NAME, (void *)"warn", 0), 0);
    CaptureStderr();
    // A rejected name must leave the level alone, which the read of 4 below confirms.
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_LEVEL_NAME, (void *)"loud", 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "error: invalid level [loud]\n");
    int32_t level = 0;
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_GET_LEVEL, &level, 4), 0);
    EXPECT_EQ(level, 4);
    // The size argument is checked against the four bytes of an int32_t, so three is refused.
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_GET_LEVEL, &level, 3), -1);
    EXPECT_EQ(log2_set_level_name(s.c, "nope"), -1);
    EXPECT_STREQ(log2_get_level_name(s.c), "warn");
    // Setting by number has no range check, unlike setting by name: 9 is stored and shows up in
    // the name text.
    log2_set_level(s.c, 9);
    EXPECT_STREQ(log2_get_level_name(s.c), "unkown(9)");

    log2_status st;
    log2_ioctl(s.c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)100, 0);
    log2_status_get(s.c, &st);
    // A size of 100 is raised to the minimum of 1024 instead of being refused.
    EXPECT_EQ(st.file_max_size, 1024);
    EXPECT_EQ(log2_ioctl(s.c, LOG2_IOC_BSVLOG, (void *)"", 0), -1);
    EXPECT_EQ(log2_get_file_fd(s.c), -1);
}

namespace {

// The hook signature has no user pointer, so what a call saw is kept in this global. Tests reset
// it before logging; it has no locking and suits a single logging thread.
struct hook_seen {
    int calls = 0;
    uint32_t word = 0;
    int32_t err = 0;
    std::string text;
} g_hook;

// Formats the arguments itself, because a hook receives the raw format and va_list. The errno text
// is not part of that; the code arrives separately in err.
void test_hook(uint32_t word, const char *, const char *, int32_t, const char *, int32_t err, const char *format,
               va_list args)
{
    char buf[256];
    vsnprintf(buf, sizeof buf, format, args);
    g_hook.calls++;
    g_hook.word = word;
    g_hook.err = err;
    g_hook.text = buf;
}

}  // namespace

TEST(Log2Hook, ReplacesProcessingEvenBelowTheLevel)
{
    log2_scoped s;
    // The message below is verb, far under this threshold, so it can reach the hook only if the
    // hook is consulted before the level check.
    log2_ioctl(s.c, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_ERR, 0);
    ASSERT_EQ(log2_set_hook(s.c, test_hook), 0);
    g_hook = {};
    CaptureStderr();
    errno = EACCES;
    EXPECT_EQ(log2_print(s.c, LOG2_VERB, "tst", __FILE__, __LINE__, __func__, "v=%d", 5), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.text, "v=5");
    EXPECT_EQ(g_hook.err, EACCES);
    EXPECT_EQ(history(s.c), "");
    log2_set_hook(s.c, nullptr);
    EXPECT_EQ(log2_print(s.c, LOG2_VERB, "tst", __FILE__, __LINE__, __func__, "v"), 0);  // level applies again
}

TEST(Log2Hook, ForwarderPassesToTheDefaultContextButNotToItself)
{
    // A null context means the default one. The forwarder is refused there because it would pass
    // each message back to the context it came from.
    EXPECT_EQ(log2_set_hook(nullptr, log2_hook_forward), -1);
    log2_scoped s;
    ASSERT_EQ(log2_set_hook(s.c, log2_hook_forward), 0);
    ASSERT_EQ(log2_set_hook(nullptr, test_hook), 0);
    g_hook = {};
    errno = EPERM;
    log2_print(s.c, LOG2_ERR | LOG_ERRNO, "tst", __FILE__, __LINE__, __func__, "fwd %s", "on");
    // The default context outlives this test, so its hook is removed before the checks.
    log2_set_hook(nullptr, nullptr);
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.text, "fwd on");
    // The word arrives with its LOG_ERRNO bit intact and the text without the errno message, so
    // appending it is left to the receiving side.
    EXPECT_EQ(g_hook.word, LOG2_ERR | LOG_ERRNO);
    EXPECT_EQ(g_hook.err, EPERM);
}

namespace {

std::string g_cb_log;

void info_cb(uint32_t level, const char *tag, const char *, int32_t) { g_cb_log += "i" + std::to_string(level) + tag; }
void warn_cb(uint32_t level, const char *tag, const char *, int32_t) { g_cb_log += "w" + std::to_string(level) + tag; }

}  // namespace

TEST(Log2Callback, BothNeededThenSplitByLevel)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    g_cb_log.clear();
    log2_ioctl(s.c, LOG2_IOC_INFO_CB, (void *)info_cb, 0);
    log2_print(s.c, LOG2_INFO, "a", __FILE__, __LINE__, __func__, "x");
    // With only one of the two callbacks set, neither is called.
    EXPECT_EQ(g_cb_log, "");
    log2_ioctl(s.c, LOG2_IOC_WARN_CB, (void *)warn_cb, 0);
    for (uint32_t w : {LOG2_CRIT | LOG_NOEXIT, LOG2_ERR, LOG2_WARN, LOG2_NOTI, LOG2_VERB})
        log2_print(s.c, w, "t", __FILE__, __LINE__, __func__, "x");
    // Levels 2 to 4 go to the warn callback, 5 and above to the info one. The callback gets the
    // bare level: crit with LOG_NOEXIT arrives as 2, giving "w2t".
    EXPECT_EQ(g_cb_log, "w2tw3tw4ti5ti8t");
}

TEST(Log2Output, FanOutOfReadyLines)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS, (void *)(intptr_t)0, 0);
    CaptureStderr();
    // The length of 11 covers "ready line" and its break, so "rest" must not appear. A length of
    // -1, as in the next call, has the text measured up to its terminator.
    EXPECT_EQ(log2_output(s.c, LOG2_INFO, "tst", "ready line\nrest", 11, nullptr), 0);
    EXPECT_EQ(log2_output(s.c, LOG2_INFO, "tst", "measured\n", -1, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "ready line\nmeasured\n");
    EXPECT_EQ(history(s.c), "ready line\nmeasured\n");
}

TEST(Log2Call, ThreadNamePieceFollowsARename)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"tid_name|no_colour", 0);
    std::string first, second;
    // A separate thread is renamed, so the name of the test runner's own thread stays untouched.
    std::thread t([&] {
        os_thread_name_set("alpha");
        CaptureStderr();
        log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "one");
        first = GetCapturedStderr();
        // The rename comes after a line was already logged, so a name cached from the first line
        // would show up as "alpha" in the second.
        os_thread_name_set("beta");
        CaptureStderr();
        log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "two");
        second = GetCapturedStderr();
        os_thread_name_del();
    });
    // The join has to precede the checks, since the thread writes both strings without a lock.
    t.join();
    // The name is followed by four hex digits and a decimal number, which vary, so only their
    // shape is matched.
    EXPECT_TRUE(log2_match(first, R"(^\[alpha_[0-9a-f]{4}_\d+\] one\n$)")) << first;
    EXPECT_TRUE(log2_match(second, R"(^\[beta_[0-9a-f]{4}_\d+\] two\n$)")) << second;
}
