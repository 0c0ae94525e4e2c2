// The message formatter gives what vsnprintf gives, or hands the format back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "liblog/log2_fmt.h"

namespace {

// Formats with both and compares; returns the formatter's result.
int32_t both(uint32_t size, const char *format, ...)
{
    char mine[256], libc[256];
    va_list ap;
    // log2_fmt uses up the argument list, so it must be started again before vsnprintf reads the
    // same arguments.
    va_start(ap, format);
    int32_t n = log2_fmt(mine, size, format, ap);
    va_end(ap);
    va_start(ap, format);
    int m = vsnprintf(libc, size, format, ap);
    va_end(ap);
    // A negative result means the format was handed back and there is no text to compare; callers
    // that expect support therefore check for >= 0 themselves.
    if (n >= 0) {
        EXPECT_STREQ(mine, libc) << format;
        // On a cut, vsnprintf returns the full length but log2_fmt the stored one: "cut long words
        // here" has 19 characters, so with size 8 the expected result is 7.
        EXPECT_EQ(n, m < (int)size ? m : (int)size - 1) << format;
    }
    return n;
}

}  // namespace

TEST(Log2Fmt, SameTextAsTheCLibrary)
{
    EXPECT_GE(both(256, "plain text, no conversion"), 0);
    EXPECT_GE(both(256, "%d %i %u %x %X %%", -42, 0, 42u, 0xbeefu, 0xbeefu), 0);
    EXPECT_GE(both(256, "[%5d][%-5d][%05d][%-05d][%.3d][%5.3d][%.0d][%.0x]", 42, 42, -42, 42, 7, -7, 0, 0u), 0);
    // Length modifiers must narrow the value: 300 prints as 44 through hh, and 70000 as 4464
    // through h.
    EXPECT_GE(both(256, "%hhd %hhu %hd %hu %ld %lu %lld %llu", 300, 300u, 70000, 70000u, LONG_MIN, ULONG_MAX,
                   LLONG_MIN, ULLONG_MAX),
              0);
    EXPECT_GE(both(256, "%zu %zd %zx %jd %td %lx %llX", (size_t)-1, (ssize_t)-5, (size_t)255, (intmax_t)-9,
                   (ptrdiff_t)-3, 0xfffful, 0xabcull),
              0);
    // A negative width taken from an argument means left alignment, so -4 with "q" gives "q" and
    // three spaces.
    EXPECT_GE(both(256, "[%s][%8s][%-8s][%.2s][%.*s][%*s][%-*d][%c][%3c][%-3c]", "abc", "abc", "abc", "abc", 1,
                   "xyz", -4, "q", 3, 5, 'z', 'y', 'x'),
              0);
    EXPECT_GE(both(256, "%02x:%02x %08X", 1u, 0xabu, 0xdeadu), 0);
    EXPECT_GE(both(8, "cut %s here", "long words"), 0);
    EXPECT_GE(both(4, "%05d", 123456), 0);
}

// The formatter alone: the C library is not asked, so no argument is misread.
static int32_t mine_only(const char *format, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, format);
    int32_t n = log2_fmt(buf, sizeof buf, format, ap);
    va_end(ap);
    return n;
}

TEST(Log2Fmt, LeavesOtherConversionsToTheCLibrary)
{
    // The arguments needn't fit these formats, since each one must be refused with -1.
    for (const char *f : {"%f", "%5.2e", "%p", "%n", "%+d", "% d", "%#x", "%o", "%ls", "%lc", "%Lf", "%1$d", "%05s",
                          "trailing %", "%'d", "%5%"})
        EXPECT_EQ(mine_only(f, 1, 2, 3), -1) << f;
    // A null string is refused as well, although %s itself is supported.
    EXPECT_EQ(mine_only("%s", (const char *)nullptr), -1);
}
