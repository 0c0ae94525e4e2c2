/*
 * Turns status codes into texts and errno values and checks both against fixed tables, including
 * codes that have no entry. Since some fallbacks show only in the log, logged_by runs a call with
 * the debug level on and hands back its terminal output for searching. The last tests cover errno
 * texts and the error record, whose message is either formatted by the caller or taken from the
 * code's text. The log level and errno are process-wide, so a test sets the one it depends on just
 * before the call.
 */
#include "libpal/comm/verr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "liblog/log2.h"

namespace {

// Runs fn with the log at dbg level and returns what it wrote to the terminal.
template <typename Fn>
std::string logged_by(Fn fn)
{
    // The level must be set before fn runs, because the unknown-code message is written at debug
    // level.
    log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_DBG, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    // Standard output comes first and standard error after it, so the order of writes between the
    // two streams is lost.
    return out + testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Verr, MessagesAcrossEveryRange)
{
    // Texts aren't unique: -230 to -232 share one, and so do -459 and -460. Positive codes can
    // have a text too, as 203 does.
    struct Case {
        int32_t code;
        const char *msg;
    } cases[] = {
        {0, "Success."},
        {-1, "General failure - DON'T USE THIS!!!."},
        {-3, "Invalid magic or cookie."},
        {-66, "Get an out of memory condition trying to allocate a code point array."},
        {-99, "Something is missing."},
        {203, "RTDirReadEx() failed to retrieve the extra data which was requested."},
        {-100, "Unresolved (unknown) file i/o error."},
        {-122, "The type of media was not recognized. Not formatted?."},
        {-159, "Symbolic link not allowed."},
        {-202, "No more search handles available."},
        {-230, "Internal error: Unexpected status code."},
        {-231, "Internal error: Unexpected status code."},
        {-232, "Internal error: Unexpected status code."},
        {-258, "Device i/o: No such device or address."},
        {-301, "Broken pipe."},
        {-308, "Expected write pipe, got a read pipe instead."},
        {-350, "Unresolved (unknown) semaphore error."},
        {-377, "Internal error in the lock validator or related components."},
        {-406, "Name is not unique on the network."},
        {-448, "Address already in use."},
        {-459, "Too many references: can't splice."},
        {-460, "Too many references: can't splice."},
        {-461, "Connection refused."},
        {-467, "Incomplete packet was submitted by guest."},
        {-600, "Invalid executable signature."},
        {-902, "An account is restricted in a certain way."},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(verr2str(c.code), c.msg) << c.code;
}

TEST(Verr, TableShape)
{
    int n = 0;
    // The table ends at the entry with a null msg, which n doesn't count.
    while (verr_msgs[n].msg != nullptr)
        n++;
    EXPECT_EQ(n, 258);
    EXPECT_EQ(verr_msgs[0].code, 0);
    EXPECT_EQ(verr_msgs[n - 1].code, -902);
}

TEST(Verr, UnknownCodeLogsAtDebug)
{
    // The first three lie in gaps between known codes, 1 is a positive code without an entry, and
    // -1000 is below the last entry, -902.
    for (int32_t code : {-14, -94, -160, 1, -1000}) {
        const char *msg = nullptr;
        std::string log = logged_by([&] { msg = verr2str(code); });
        EXPECT_STREQ(msg, "Invalid error code");
        char want[64];
        // The hex part shows the 32-bit pattern, so -14 is logged as 0xfffffff2.
        snprintf(want, sizeof want, "Invalid errno=%d (0x%x)", code, (unsigned)code);
        EXPECT_NE(log.find(want), std::string::npos) << log;
    }
}

TEST(Verr, PosixMapping)
{
    // EPERM is both a real mapping, for -1 and -38, and the fallback, so only the warning tells
    // them apart. Having a text doesn't imply a mapping: -460 reads like -459 but falls back.
    struct Case {
        int32_t code;
        int32_t err;
        bool warns;
    } cases[] = {
        {0, 0, false},
        {-1, EPERM, false},
        {-38, EPERM, false},
        {-2, EINVAL, false},
        {-40, ETIMEDOUT, false},
        {-44, EAGAIN, false},
        {-225, ENOTRECOVERABLE, false},
        {-252, ENXIO, false},
        {-258, ENXIO, false},
        {-436, EINPROGRESS, false},
        {-445, EOPNOTSUPP, false},
        {-448, EADDRINUSE, false},
        {-454, ECONNRESET, false},
        {-459, ETOOMANYREFS, false},
        {-461, ECONNREFUSED, false},
        {-466, EPROTO, false},
        {-608, ENOEXEC, false},
        {-3, EPERM, true},
        {-460, EPERM, true},
        {203, EPERM, true},
    };
    for (const Case &c : cases) {
        int32_t err = -1;
        std::string log = logged_by([&] { err = verr_2_posix(c.code); });
        EXPECT_EQ(err, c.err) << c.code;
        char want[64];
        snprintf(want, sizeof want, "unkown verrno = %d", c.code);
        // Comparing presence with warns also fails a mapped code that logs the warning.
        EXPECT_EQ(log.find(want) != std::string::npos, c.warns) << c.code << ": " << log;
    }
    // The setter stores the mapped value in errno, not the status code itself.
    verr_set_errno(-451);
    EXPECT_EQ(errno, ENETUNREACH);
}

TEST(Verr, ErrnoTexts)
{
    char buf[64];
    EXPECT_STREQ(os_errno_str(0, buf, sizeof buf), "ok");
    EXPECT_STREQ(os_errno_str(ENOENT, buf, sizeof buf), strerror(ENOENT));
    char small[4];
    EXPECT_STREQ(os_errno_str(ENOENT, small, sizeof small), "No");  // cut to "No ", then trimmed
    EXPECT_STREQ(os_strerror(0), "ok");
    // The text is built from errno as it stands at the call.
    errno = EACCES;
    EXPECT_STREQ(os_last_error_str(), strerror(EACCES));
}

TEST(Verr, InfoRecord)
{
    verr_info a;
    // Without a format the message is the text of the code; with one, the formatted text replaces
    // it.
    verr_info_set(&a, "mod.cc", 12, "open", -461, nullptr);
    EXPECT_STREQ(verr_info_str(&a), "Connection refused.");
    verr_info_set(&a, "mod.cc", 12, "open", -461, "port %d", 80);
    EXPECT_STREQ(verr_info_str(&a), "port 80");
    // A null record is ignored.
    verr_info_set(nullptr, "x", 1, "y", -2, "ignored");

    verr_info b;
    // The formatted text comes first, then ": " and the detail.
    verr_info_set2(&b, "sock.cc", 7, "connect", ECONNREFUSED, "refused", "os_socket_init error");
    EXPECT_STREQ(b.message, "os_socket_init error: refused");
    // This text leaves one spare byte after its terminator, while ": detail" needs eight.
    std::string longtext(VERR_INFO_MSG_SIZE - 2, 'x');
    verr_info_set2(&b, "sock.cc", 7, "connect", 1, "detail", "%s", longtext.c_str());
    EXPECT_STREQ(b.message, "");  // the strict append emptied it

    verr_info_copy(&b, &a);
    EXPECT_STREQ(b.message, "port 80");
    EXPECT_EQ(b.line, 12);
    EXPECT_STREQ(b.func, "open");
    // Copying a record onto itself must leave it intact.
    verr_info_copy(&a, &a);
    EXPECT_STREQ(a.message, "port 80");
}
