// Escaping families both ways, Base64 and hex codecs.
#include <gtest/gtest.h>

#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_hex.h"

namespace {

// out is compared only for rows whose result is 0, so a row that expects -1 can carry a
// placeholder there.
struct CodecCase {
    const char *in;
    int32_t result;
    const char *out;
};

using codec = int32_t (*)(const char *, char *, uint32_t);

// size is the capacity the codec is told, while the real buffer stays at 64 bytes, so a size above
// 64 would allow writes past out. Starting from "untouched" makes a codec that returns 0 without
// writing fail the comparison. Stderr is captured and dropped, which keeps messages from refused
// rows out of the test log.
void check(codec f, const CodecCase &c, uint32_t size = 64)
{
    char out[64] = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_EQ(f(c.in, out, size), c.result) << c.in;
    testing::internal::GetCapturedStderr();
    if (c.result == 0) {
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(StrEscape, PercentBothWays)
{
    check(str_escape_url_args, {"a b&c", 0, "a%20b%26c"});
    check(str_escape_url_args, {"x=1;y+z?#%", 0, "x%3D1%3By%2Bz%3F%23%25"});
    check(str_escape_url_args, {"\xff/~", 0, "%FF/~"});
    // The blank grows to three characters, so "a%20b" is 5 characters plus the terminator. Sizes 5
    // and 6 sit on either side of that limit.
    check(str_escape_url_args, {"a b", -1, ""}, 5);  // needs 6
    check(str_escape_url_args, {"a b", 0, "a%20b"}, 6);
    char out[64];
    // The component flag also escapes the slash, which str_escape_url_args left alone in "%FF/~".
    // The attribute flag below adds the single quote.
    EXPECT_EQ(str_escape_percent("a/b c", STR_ESC_COMPONENT, out, sizeof out), 0);
    EXPECT_STREQ(out, "a%2Fb%20c");
    EXPECT_EQ(str_escape_percent("'x'", STR_ESC_ATTR, out, sizeof out), 0);
    EXPECT_STREQ(out, "%27x%27");

    // A "%" without two hex digits behind it is dropped and the rest is copied: "%zz" gives "zz"
    // and "a%4" gives "a4". Hex digits count in either case, and a "?" does not end the text here.
    const CodecCase args[] = {
        {"%41%4a%zz", 0, "AJzz"}, {"a%", 0, "a"},        {"a%4", 0, "a4"},   {"%4z", 0, "4z"},
        {"a+b", 0, "a+b"},        {"a?b%3Fc", 0, "a?b?c"}, {"", 0, ""},
        {"%%41", 0, "%41"},  // the character behind a dropped "%" is copied, not decoded
        {"100%%", 0, "100%"},
    };
    for (const auto &c : args)
        check(str_unescape_url_args, c);
    // Form arguments: "+" is a blank, "%2B" the plus itself; paths keep "+".
    const CodecCase form[] = {{"show+info", 0, "show info"}, {"a%2Bb+c", 0, "a+b c"}, {"++", 0, "  "},
                              {"%%2B+", 0, "%2B "}, {"a%", 0, "a"}};
    for (const auto &c : form)
        check(str_unescape_form_args, c);
    // For a URI the query is cut off: a plain "?" ends the output and is not written. A decoded
    // "%3F" is written but ends the output too, so "/a%3Fb" gives "/a?" without the "b".
    const CodecCase uri[] = {{"/p%20q?x=1", 0, "/p q"}, {"/a%3Fb", 0, "/a?"}, {"%41%", 0, "A"}, {"/a+b", 0, "/a+b"}};
    for (const auto &c : uri)
        check(str_unescape_uri, c);
    check(str_unescape_uri, {"abcd", -1, ""}, 4);  // needs the input length plus one
}

TEST(StrEscape, HtmlJsonCsv)
{
    // The length leaves out the terminator: 10 plain characters, two "<" and two ">" at 4 each,
    // two quotes at 6 and one "&" at 5 make 43. A buffer therefore needs one byte more, which is
    // why "&" is refused at size 5 below.
    EXPECT_EQ(str_escape_html_len("<a href=\"x\">&</a>"), 43u);
    check(str_escape_html, {"<a href=\"x\">&</a>", 0, "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"});
    check(str_escape_html, {"&", -1, ""}, 5);

    check(str_escape_json, {"a\"b\\c\b\t\n\f\r\x01\x1f\x7f", 0, "a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001F\x7f"});
    check(str_escape_json, {"\v", 0, "\\u000B"});
    EXPECT_EQ(str_escape_json_len("\x01x"), 7u);
    check(str_escape_json, {"ab\n", -1, ""}, 4);
    check(str_escape_json, {"ab\n", 0, "ab\\n"}, 5);

    // The comma causes the wrapping quotes, and they count towards the size: "a,b" becomes 5
    // characters plus the terminator, hence the 5 and 6 cases below.
    check(str_escape_csv, {"a,b", 0, "\"a,b\""});
    check(str_escape_csv, {"\"a,b\"", 0, "\\\"a,b\\\""});  // starts with a quote: not wrapped
    check(str_escape_csv, {"plain", 0, "plain"});
    check(str_escape_csv, {"a,b", -1, ""}, 5);
    check(str_escape_csv, {"a,b", 0, "\"a,b\""}, 6);
}

TEST(StrEscape, CStringAndEcho)
{
    const CodecCase cases[] = {
        {"a\\n\\t\\\\\\\"\\'\\?", 0, "a\n\t\\\"'?"},
        {"\\101\\x41\\u42\\e\\a\\v", 0, "AAB\x1b\a\v"},
        {"\\x4142", 0, "B"},  // any number of digits, kept in one byte
        {"\\q", 0, "q"},
        {"end\\", 0, "end\\"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        char *out = str_unescape_cstr(c.in);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(out, c.out) << c.in;
        os_free(out);
        if (strcmp(c.in, "\\q") == 0) {
            EXPECT_NE(log.find("unknown escape sequence: '\\q'"), std::string::npos) << log;
        }
    }
    char ch = 0;
    // The text starts behind the backslash, and the return value is the number of characters used,
    // so a caller can step over them. Zero means that no escape was recognised, as for "q" and for
    // an empty text.
    EXPECT_EQ(str_echo_escape("101x", &ch), 3);
    EXPECT_EQ(ch, 'A');
    EXPECT_EQ(str_echo_escape("777", &ch), 2);  // 511 does not fit a byte: "77"
    EXPECT_EQ(ch, 077);
    EXPECT_EQ(str_echo_escape("n", &ch), 1);
    EXPECT_EQ(ch, '\n');
    EXPECT_EQ(str_echo_escape("q", &ch), 0);
    EXPECT_EQ(str_echo_escape("", &ch), 0);
}

TEST(StrBase64, EncodeDecode)
{
    const CodecCase enc[] = {{"abc", 3, "YWJj"}, {"ab", 4, "YWI="}, {"a", 4, "YQ=="}, {"", 0, ""}};
    char out[64];
    for (const auto &c : enc) {
        EXPECT_EQ(str_base64_encode(c.in, out, sizeof out), (int32_t)strlen(c.out));
        EXPECT_STREQ(out, c.out);
    }
    // These 24 bits split into the 6-bit values 62, 63, 62, 63, the two places where the standard
    // and URL-safe alphabets differ. The last argument chooses between them.
    const uint8_t bin[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(str_base64_encode_imp(bin, 3, out, sizeof out, false), 4);
    EXPECT_STREQ(out, "+/+/");
    EXPECT_EQ(str_base64_encode_imp(bin, 3, out, sizeof out, true), 4);
    EXPECT_STREQ(out, "-_-_");
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_base64_encode_imp(bin, 3, out, 4, false), -1);  // needs 5
    // bin holds three bytes, so this length has to be refused on size alone; touching the input
    // first would read far past the array.
    EXPECT_EQ(str_base64_encode_imp(bin, 0x3FFFFFFF, out, sizeof out, false), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("PL_BASE64_ENCODE_LEN(in)"), std::string::npos);

    // Decoding takes both alphabets without a flag and accepts missing padding, but a blank inside
    // the text is an error.
    struct {
        const char *in;
        int32_t result;
        const char *out;
    } dec[] = {{"YWJj", 3, "abc"}, {"YWI=", 2, "ab"}, {"YWI", 2, "ab"}, {"YQ==", 1, "a"},
               {"-_-_", 3, "\xfb\xff\xbf"}, {"+/+/", 3, "\xfb\xff\xbf"}, {"YW J", -1, nullptr},
               {"YWJjYWJj", 6, "abcabc"}, {"", 0, ""}};
    for (const auto &c : dec) {
        char bytes[16] = {};
        EXPECT_EQ(str_base64_decode(c.in, bytes, sizeof bytes), c.result) << c.in;
        if (c.out) {
            EXPECT_EQ(std::string(bytes, c.result > 0 ? c.result : 0), c.out) << c.in;
        }
    }
    char small[2];
    EXPECT_EQ(str_base64_decode("YWJj", small, sizeof small), -1);

    char proxy[32] = "Basic ";
    // The result is the length of the whole text, 6 for "Basic " plus 4 encoded characters, not
    // just the part added.
    EXPECT_EQ(str_base64_append(proxy, sizeof proxy, "u:p", 3), 10);
    EXPECT_STREQ(proxy, "Basic dTpw");
    char *dup = str_base64_encode_dup("ab", 2, false);
    EXPECT_STREQ(dup, "YWI=");
    os_free(dup);
}

TEST(StrHex, Family)
{
    const uint8_t b[] = {0x01, 0xab, 0xff};
    char out[16];
    EXPECT_TRUE(str_hex_lower(b, 3, out, 7));
    EXPECT_STREQ(out, "01abff");
    EXPECT_FALSE(str_hex_lower(b, 3, out, 6));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(str_hex_upper(b, 3, out, sizeof out), 6);
    EXPECT_STREQ(out, "01ABFF");
    // A length of -1 means a terminated string, and a null buffer of size 0 asks only for the
    // digit count.
    EXPECT_EQ(str_hex_upper("AB", -1, nullptr, 0), 4);
    EXPECT_EQ(str_hex_upper(b, 3, out, 6), -1);
    char *up = str_hex_upper_dup("\x0f", -1);
    EXPECT_STREQ(up, "0F");
    os_free(up);

    uint8_t bytes[8];
    EXPECT_EQ(str_hex_to_bytes("01aBfF", -1, bytes, sizeof bytes), 3);
    EXPECT_EQ(memcmp(bytes, b, 3), 0);
    EXPECT_EQ(bytes[3], 0);  // terminated when there is room
    EXPECT_EQ(str_hex_to_bytes("01a", -1, bytes, sizeof bytes), -1);
    EXPECT_EQ(str_hex_to_bytes("0g", -1, bytes, sizeof bytes), -1);
    EXPECT_EQ(str_hex_to_bytes("010203", -1, bytes, 2), -1);
    // The explicit length stops the parser before "zz", which would otherwise make the call fail.
    EXPECT_EQ(str_hex_to_bytes("0102zz", 4, bytes, sizeof bytes), 2);
    int32_t n = 0;
    void *dup = str_hex_to_bytes_dup("4142", &n);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(static_cast<char *>(dup), "AB");
    os_free(dup);

    // Separators may stand between bytes, even two in a row as in "._", but not inside a pair, so
    // "0:1" fails.
    EXPECT_EQ(str_hex_sep_to_bytes("01:ab-ff 00._10", bytes, sizeof bytes), 5);
    EXPECT_EQ(bytes[4], 0x10);
    EXPECT_EQ(str_hex_sep_to_bytes("0:1", bytes, sizeof bytes), -1);

    EXPECT_TRUE(str_hex_pairs_to_bytes("0102", bytes, sizeof bytes, &n));
    EXPECT_EQ(n, 2);
    // On failure the count still tells how many pairs were converted: "01" succeeded before "x2"
    // stopped the loop.
    EXPECT_FALSE(str_hex_pairs_to_bytes("01x2", bytes, sizeof bytes, &n));
    EXPECT_EQ(n, 1);

    char mask[8];
    // One "?" stands for a whole byte. The value there is set to 0, and the mask holds "_" for a
    // fixed byte and "?" for an open one.
    EXPECT_EQ(str_hex_pattern("41?42", bytes, mask, 7), 3);
    EXPECT_STREQ(mask, "_?_");
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0x42);
    EXPECT_EQ(str_hex_pattern("4x", bytes, mask, 7), -1);

    // The two digits of each pair are exchanged, so "21" becomes 0x12. "2a" is refused below
    // although both characters are hex digits.
    EXPECT_EQ(str_hex_swap_to_bytes("2143", bytes, sizeof bytes), 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(str_hex_swap_to_bytes("2a", bytes, sizeof bytes), -1);
}

}  // namespace
