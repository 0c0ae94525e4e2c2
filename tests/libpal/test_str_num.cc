// Number parser, size parser, human-readable sizes, thousands and durations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "libpal/string/str_num.h"

namespace {

TEST(StrNum, SizeParser)
{
    // A bare letter counts in powers of 1024, and a following "B" or "D" switches to powers of
    // 1000: "2k" is 2048, "2kB" is 2000. The small units are c for 1, w for 2 and b for 512.
    // Refused text gives 0, which a caller cannot tell from a real zero. "16384P" is 2^14 times
    // 2^50, exactly one more than the largest value.
    const struct {
        const char *text;
        uint64_t value;
    } cases[] = {
        {"2k", 2048},          {"2kB", 2000},        {"1M", 1048576},      {"1X", 0},
        {"12", 12},            {"3c", 3},            {"3w", 6},            {"2b", 1024},
        {"1KD", 1000},         {"1G", 1073741824},   {"1GB", 1000000000},  {"1T", 1ULL << 40},
        {"1PB", 1000000000000000ULL}, {"1P", 1ULL << 50}, {"+1k", 0},       {"-1k", 0},
        {" 1k", 0},            {"1 k", 0},           {"1kBBB", 0},         {"", 0},
        {"1.5k", 0},           {"16384P", 0},        {"99999999999999999999", 0},  // overflow gives 0
        {"18446744073709551615", UINT64_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_parse_size(c.text), c.value) << c.text;
}

TEST(StrNum, HumanSizeAndThousands)
{
    // Unit 0 lets the function choose: below 1024 the plain number, from there one decimal and a
    // letter, so 2047 rounds up to "2.0K". A given unit yields a rounded whole number with no
    // letter, so 1500 by 1000 is "2".
    const struct {
        uint64_t value, unit;
        const char *text;
    } cases[] = {
        {1536, 0, "1.5K"}, {1000, 0, "1000"}, {0, 0, "0"},       {1023, 0, "1023"},
        {1024, 0, "1.0K"}, {2047, 0, "2.0K"}, {1048576, 0, "1.0M"}, {UINT64_MAX, 0, "16.0E"},
        {1500, 1000, "2"}, {1499, 1000, "1"},
    };
    char out[32];
    for (const auto &c : cases)
        EXPECT_STREQ(str_size_human(c.value, c.unit, out, sizeof out), c.text) << c.value;
    EXPECT_STREQ(str_size_human_s(1536), "1.5K");

    EXPECT_STREQ(str_u64_text(1234567, true, out, sizeof out), "1,234,567");
    EXPECT_STREQ(str_u64_text(123, true, out, sizeof out), "123");
    EXPECT_STREQ(str_u64_text(1234567, false, out, sizeof out), "1234567");
    EXPECT_STREQ(str_u64_text(0, true, out, sizeof out), "0");
    // A short buffer cuts the text here instead of refusing it: three characters and the
    // terminator fill the 4 bytes.
    EXPECT_STREQ(str_u64_text(1234567, true, out, 4), "1,2");
}

TEST(StrNum, Durations)
{
    char out[96];
    // 90061 is 86400 + 3600 + 60 + 1, and the last second is left out, as are the 30 seconds in
    // the next case. Seconds do appear, with three decimals, behind the bare hour in 3600.25.
    EXPECT_STREQ(str_duration_text(90061, out, sizeof out), "1 day 1 hour 1 minute");
    EXPECT_STREQ(str_duration_text(2 * 86400 + 7200 + 150, out, sizeof out), "2 days 2 hours 2 minutes");
    EXPECT_STREQ(str_duration_text(1.5, out, sizeof out), "1.500 seconds");
    EXPECT_STREQ(str_duration_text(1, out, sizeof out), "1.000 second");
    EXPECT_STREQ(str_duration_text(3600.25, out, sizeof out), "1 hour 0.250 second");

    // Days are set off by "_", and the hour field disappears when there are no hours, so 65
    // seconds is "01:05".
    EXPECT_STREQ(str_clock_text(90061, out, sizeof out), "1_01:01:01");
    EXPECT_STREQ(str_clock_text(3723, out, sizeof out), "01:02:03");
    EXPECT_STREQ(str_clock_text(65, out, sizeof out), "01:05");

    // The input is in hours, with a year of 365 days (8760) and a month of 30 days (720). Each
    // part brings its own trailing blank, so the text ends with one.
    EXPECT_STREQ(str_hours_text(8760 + 2 * 720 + 24 + 5, out, sizeof out), "1 year 2 months 1 day 5 hours ");
    EXPECT_STREQ(str_hours_text(1, out, sizeof out), "1 hour ");
}

TEST(StrNum, ParseAllNumber)
{
    // kind decides which field is compared: i for an integer, d for a real. Prefixes override base
    // 10, and a leading 0 means octal, so "08" is an error while "08.5" is a decimal real. A
    // decimal integer too big for 64 bits turns into a real, but sixteen hex F digits stay an
    // integer and read as -1. A binary fraction works like a hex one: "0b1.1p2" is 1.5 times 4,
    // which is 6.
    const struct {
        const char *text;
        int32_t base;
        int32_t kind;
        int64_t i;
        double d;
    } cases[] = {
        {"42", 10, STR_NUM_INT, 42, 0},       {"0x1F", 10, STR_NUM_INT, 31, 0},
        {"0b101", 10, STR_NUM_INT, 5, 0},     {"017", 10, STR_NUM_INT, 15, 0},
        {"1F", 16, STR_NUM_INT, 31, 0},       {"-12", 10, STR_NUM_INT, -12, 0},
        {"10uL", 10, STR_NUM_INT, 10, 0},     {"10ull", 10, STR_NUM_INT, 10, 0},
        {"1.5", 10, STR_NUM_REAL, 0, 1.5},    {"1e3", 10, STR_NUM_REAL, 0, 1000},
        {"2.5E-1", 10, STR_NUM_REAL, 0, 0.25}, {"0x1p4", 10, STR_NUM_REAL, 0, 16},
        {"0x1.8p1", 10, STR_NUM_REAL, 0, 3},  {"0b1.1p2", 10, STR_NUM_REAL, 0, 6},
        {"08.5", 10, STR_NUM_REAL, 0, 8.5},   {"18446744073709551616", 10, STR_NUM_REAL, 0, 18446744073709551616.0},
        {"0xFFFFFFFFFFFFFFFF", 10, STR_NUM_INT, -1, 0},
        {"08", 10, STR_NUM_ERROR, 0, 0},      {"12a", 10, STR_NUM_ERROR, 0, 0},
        {"1e", 10, STR_NUM_ERROR, 0, 0},      {"10uu", 10, STR_NUM_ERROR, 0, 0},
        {"10lll", 10, STR_NUM_ERROR, 0, 0},   {"", 10, STR_NUM_ERROR, 0, 0},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        str_num_result r = str_parse_all_number(c.text, c.base);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.kind, c.kind) << c.text;
        if (r.kind == STR_NUM_INT) {
            EXPECT_EQ(r.i, c.i) << c.text;
        }
        if (r.kind == STR_NUM_REAL) {
            EXPECT_DOUBLE_EQ(r.d, c.d) << c.text;
        }
        // A refused text must also leave a message on stderr, not just return the error kind.
        if (c.kind == STR_NUM_ERROR) {
            EXPECT_FALSE(log.empty()) << c.text;
        }
    }
    testing::internal::CaptureStderr();
    // The message is checked along with the kind, since an error for some other reason would give
    // the same kind.
    std::string longest(1025, '1');
    EXPECT_EQ(str_parse_all_number(longest.c_str(), 10).kind, STR_NUM_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("number too long"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_parse_all_number("1e+", 10).kind, STR_NUM_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("exponent"), std::string::npos);
}

// Exponents far outside a double's range saturate to infinity or zero, like
// the decimal and hexadecimal forms, instead of wrapping around.
TEST(StrNum, HugeExponentsSaturate)
{
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits and turn infinity into 1. In
    // "0b.1p-2147483648" the fraction digit lowers an exponent that is already the smallest 32-bit
    // value. 1023 and -1074 are the outermost powers of two a double can hold, so they must come
    // through exactly.
    const double inf = HUGE_VAL;
    const struct {
        const char *text;
        double d;
    } cases[] = {
        {"0b1p4294967296", inf},         {"0b1p99999999999999999999", inf}, {"0b.1p-2147483648", 0},
        {"0b1p-4294967296", 0},          {"-0b1p4294967296", -inf},          {"0b1p1023", std::ldexp(1.0, 1023)},
        {"0b1p1024", inf},               {"0b1p-1074", std::ldexp(1.0, -1074)},
        {"0x1p4294967296", inf},         {"1e4294967296", inf},
    };
    for (const auto &c : cases) {
        str_num_result r = str_parse_all_number(c.text, 10);
        EXPECT_EQ(r.kind, STR_NUM_REAL) << c.text;
        EXPECT_EQ(r.d, c.d) << c.text;
    }
}

// The integer wrapper cuts a fraction towards zero and limits a real outside the 64-bit range to
// the nearest end. The hex wrapper instead keeps the 32-bit pattern, so "FFFFFFFF" is -1.
TEST(StrNum, WrappersClamp)
{
    EXPECT_EQ(str_to_int64("2.9", 10), 2);
    EXPECT_EQ(str_to_int64("1e30", 10), INT64_MAX);
    EXPECT_EQ(str_to_int64("-1e30", 10), INT64_MIN);
    EXPECT_EQ(str_to_int64("ff", 16), 255);
    EXPECT_DOUBLE_EQ(str_to_real("0.5"), 0.5);
    EXPECT_EQ(str_hex_to_int32("FFFFFFFF"), -1);
    EXPECT_EQ(str_hex_to_int32("7f"), 127);
}

}  // namespace
