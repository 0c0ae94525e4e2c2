// In-place tools, searches, tracked copies and replacing.
#include <gtest/gtest.h>

#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_tool.h"

namespace {

using edit = char *(*)(char *);

TEST(StrTool, InPlaceEdits)
{
    const struct {
        edit f;
        const char *in, *out;
    } cases[] = {
        {str_trim, " \t a b \n", "a b"},     {str_trim, "\xa0x\xa0", "\xa0x\xa0"},
        {str_trim_quotes, "'\"x\"'", "x"},   {str_rtrim_blank, "x \t\v\f\r\n", "x \t\v\f\r\n"},
        {str_rtrim_blank, "x \t\v\f", "x"},  {str_strip_ends, "[x]", "x"},
        {str_strip_ends, "ab", ""},          {str_tolower, "AbC\xc4", "abc\xc4"},
        {str_toupper, "aBc", "ABC"},
    };
    for (const auto &c : cases) {
        std::string buf(c.in);
        EXPECT_STREQ(c.f(buf.data()), c.out) << c.in;
    }
    char s[32];
    auto set = [&](const char *t) { return strcpy(s, t); };
    EXPECT_STREQ(str_trim_chr(set("//a//"), '/'), "a");
    EXPECT_STREQ(str_del_chars(set("a-b_c-"), "-_"), "abc");
    EXPECT_STREQ(str_del_char(set("a.b.c"), '.'), "abc");
    EXPECT_STREQ(str_rdelchar(set("a.b.c"), '.'), "a.bc");
    EXPECT_STREQ(str_del_suffix(set("file.ini"), ".ini"), "file");
    EXPECT_STREQ(str_del_suffix(set("file.ini"), ".vxi"), "file.ini");
    EXPECT_STREQ(str_del_range(set("abcdef"), 1, 2), "adef");
    EXPECT_STREQ(str_del_range(set("abcdef"), 4, 10), "abcd");
    EXPECT_STREQ(str_del_range(set("abc"), 9, 1), "abc");  // out of range: clamped
    EXPECT_STREQ(str_set_last_chr(set("ab"), 'x'), "ax");
    str_zero(set("secret"));
    EXPECT_EQ(std::string(s, 6), std::string(6, '\0'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_rdelchar(nullptr, 'x'), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expr[str!=NULL]"), std::string::npos);
}

TEST(StrTool, AddCharAtTail)
{
    char s[8] = "abcdefg";
    EXPECT_EQ(str_add_chr_not_exist_tail(s, 8, '\n'), 0);
    EXPECT_STREQ(s, "abcdef\n");
    EXPECT_EQ(str_add_chr_not_exist_tail(s, 8, '\n'), 0);  // already there
    EXPECT_STREQ(s, "abcdef\n");
    char t[8] = "ab";
    EXPECT_EQ(str_add_chr_not_exist_tail(t, 8, '/'), 0);
    EXPECT_STREQ(t, "ab/");
    char e[1] = "";
    EXPECT_EQ(str_add_chr_not_exist_tail(e, 1, '/'), -1);
    EXPECT_STREQ(e, "");
    char u[2] = "x";  // one character claimed to sit in a 1-byte buffer
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_add_chr_not_exist_tail(u, 1, '/'), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("len+1 <= slen || slen >= 2"), std::string::npos);
}

TEST(StrTool, TestsAndSearches)
{
    EXPECT_TRUE(str_has_prefix("vexa.ini", "vexa"));
    EXPECT_FALSE(str_has_prefix("vexa.ini", "VEXA"));
    EXPECT_TRUE(str_has_iprefix("vexa.ini", "VEXA"));
    EXPECT_TRUE(str_has_suffix("vexa.ini", ".ini"));
    EXPECT_TRUE(str_has_isuffix("vexa.INI", ".ini"));
    EXPECT_FALSE(str_has_suffix("ini", "x.ini"));
    EXPECT_TRUE(str_enclosed("[x]", '[', ']'));
    EXPECT_TRUE(str_enclosed("''", '\'', '\''));
    EXPECT_FALSE(str_enclosed("'", '\'', '\''));

    const char *hello = "Hello World";
    EXPECT_EQ(str_istr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(str_istr("a_b", "A-B"), nullptr);  // only letters fold
    const char *ab = "ab";
    EXPECT_EQ(str_istr(ab, ""), ab);
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_istr(nullptr, "x"), nullptr);
    EXPECT_EQ(str_istr("x", nullptr), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("pstr!=NULL"), std::string::npos);
    EXPECT_NE(log.find("psubstr!=NULL"), std::string::npos);

    const char *abab = "abab";
    EXPECT_EQ(str_rstr(abab, "ab"), abab + 2);
    EXPECT_EQ(str_rstr(abab, "c"), nullptr);
    const char *p = "a/b\\c";
    EXPECT_EQ(str_find_any(p, "\\/"), p + 3);  // the first set character that occurs at all
    EXPECT_EQ(str_find_last_any(p, "\\/"), p + 3);
    EXPECT_EQ(str_count_chr("a,b,c", ','), 2u);
    const char *csv = "a,b,c";
    EXPECT_EQ(str_chr_n(csv, ',', 2), csv + 3);
    EXPECT_EQ(str_chr_n(csv, ',', 3), nullptr);
}

TEST(StrTool, TrackedCopies)
{
    const struct {
        char *got;
        const char *want;
    } cases[] = {
        {str_concat_dup("ab", "cd"), "abcd"}, {str_concat_dup("ab", nullptr), "ab"},
        {str_dup_add_chr("ab", '/'), "ab/"},  {str_substr("abcdef", 2, 3), "cde"},
        {str_substr("abc", 1, 10), "bc"},     {str_substr("abc", 7, 2), ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.got, c.want);
        os_free(c.got);
    }
    EXPECT_EQ(str_concat_dup(nullptr, "x"), nullptr);
    EXPECT_EQ(str_dup_add_chr("x", 0), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_substr("abc", 0, 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("length > 0"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(str_cmp_show_dbg("abcdef", "abXd"), 0);  // stops at the shorter end
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("off=2 c=X"), std::string::npos) << log;
    EXPECT_EQ(log.find("off=4"), std::string::npos) << log;
}

TEST(StrTool, Replace)
{
    char out[16];
    EXPECT_EQ(str_replace("a.b.c", ".", "::", 0, out, sizeof out), 2);
    EXPECT_STREQ(out, "a::b::c");
    EXPECT_EQ(str_replace("a.b.c", ".", "", 1, out, sizeof out), 1);
    EXPECT_STREQ(out, "ab.c");
    EXPECT_EQ(str_replace("aaaa", "a", "bbbbb", 0, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    char *dup = str_replace_dup("x-y-z", "-", "+", 0);
    EXPECT_STREQ(dup, "x+y+z");
    os_free(dup);

    char s[] = "a b 'c d' e";
    EXPECT_EQ(str_replace_chr_quoted(s, ' ', '_', '\''), 1u);
    EXPECT_STREQ(s, "a b 'c_d' e");
    EXPECT_EQ(str_replace_chr(s, ' ', '-', 2), 2u);
    EXPECT_STREQ(s, "a-b-'c_d' e");
    wchar_t w[] = L"a.b";
    EXPECT_EQ(str_replace_wchr(w, L'.', L'/'), 1u);
    EXPECT_STREQ(w, L"a/b");
}

}  // namespace
