// String vector: pushing under each flag, plain and quote-aware splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpal/string/str_vector.h"

namespace {

std::vector<std::string> items(const str_vector &v)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < v.count; i++)
        out.emplace_back(v.items[i]);
    EXPECT_EQ(v.items[v.count], nullptr);  // null-terminated for callers that walk it
    return out;
}

using list = std::vector<std::string>;

struct SplitCase {
    const char *src;
    const char *delims;
    const char *quotes;  // null: plain split
    uint32_t flags;
    int32_t result;
    list expected;
};

class StrVectorSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(StrVectorSplit, Pieces)
{
    const SplitCase &c = GetParam();
    str_vector v;
    str_vector_init(&v, c.flags);
    testing::internal::CaptureStderr();
    int32_t r = c.quotes ? str_split_esape(c.src, c.delims, c.quotes, &v) : str_vector_split(c.src, c.delims, &v);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result);
    if (r == 0) {
        EXPECT_EQ(items(v), c.expected);
    } else {
        EXPECT_NE(log.find("syntax error"), std::string::npos) << log;
    }
    str_vector_free(&v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrVectorSplit,
    testing::Values(SplitCase{"a,,b", ",", nullptr, 0, 0, {"a", "", "b"}},
                    SplitCase{"a,,b", ",", nullptr, STR_VEC_NOEMPTY, 0, {"a", "b"}},
                    SplitCase{"a,b;c", ",;", nullptr, 0, 0, {"a", "b", "c"}},
                    SplitCase{"", ",", nullptr, 0, 0, {""}},
                    SplitCase{"a,", ",", nullptr, 0, 0, {"a", ""}},
                    SplitCase{"a;'b;c';;d", ";", "\"'", STR_VEC_NOEMPTY, 0, {"a", "'b;c'", "d"}},
                    SplitCase{"a;\"b;'c\";d;", ";", "\"'", 0, -1, {}},  // three quote characters
                    SplitCase{"a;'b", ";", "\"'", STR_VEC_NOEMPTY, -1, {}},
                    SplitCase{"x;y", ";", "\"'", 0, 0, {"x", "y"}},  // no quotes: plain split
                    SplitCase{"echo 'a;b';", ";", "\"'", 0, 0, {"echo 'a;b'"}},
                    SplitCase{"a;b", ";", "\"'", STR_VEC_NOEMPTY, 0, {"a", "b"}}));

TEST(StrVector, PushFlagsAndFind)
{
    str_vector *v = str_vector_new(STR_VEC_COPY | STR_VEC_NOEMPTY | STR_VEC_UNIQUE | STR_VEC_NOCASE);
    ASSERT_NE(v, nullptr);
    char text[] = "Alpha";
    EXPECT_EQ(str_vector_push(v, text), 0);
    text[0] = 'X';  // an owned copy does not follow the caller's text
    EXPECT_EQ(str_vector_push(v, "alpha"), 0);  // already present (case-blind)
    EXPECT_EQ(str_vector_push(v, ""), 0);
    EXPECT_EQ(str_vector_push(v, nullptr), -1);
    EXPECT_EQ(items(*v), (list{"Alpha"}));
    EXPECT_EQ(str_vector_find(v, "ALPHA"), 0);
    EXPECT_EQ(str_vector_find(v, "beta"), -1);
    str_vector_free(v);
}

TEST(StrVector, GrowsAndRemovesAll)
{
    str_vector v;
    str_vector_init(&v, STR_VEC_COPY);
    EXPECT_EQ(v.flags, STR_VEC_COPY);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(str_vector_push(&v, i % 2 ? "odd" : "even"), 0);
    EXPECT_EQ(v.count, 40);
    EXPECT_GE(v.capacity, 41);
    EXPECT_EQ(str_vector_remove(&v, "odd"), 0);
    EXPECT_EQ(v.count, 20);
    EXPECT_EQ(str_vector_find(&v, "odd"), -1);
    EXPECT_EQ(str_vector_remove(&v, "odd"), -1);
    str_vector_free(&v);
}

TEST(StrVector, DefaultFlagAndSplitReuse)
{
    str_vector v;
    str_vector_init(&v, STR_VEC_NOEMPTY);
    EXPECT_EQ(v.flags, STR_VEC_NOEMPTY | STR_VEC_DEFAULT);
    ASSERT_EQ(str_vector_split("long,text,here", ",", &v), 0);
    char *copy = v.text;
    ASSERT_EQ(str_vector_split("a,b", ",", &v), 0);
    EXPECT_EQ(v.text, copy);  // a shorter source reuses the copy
    EXPECT_EQ(items(v), (list{"a", "b"}));
    str_vector_free(&v);
}

}  // namespace
