// Comparator tables and the array helpers built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libpal/basic/array.h"
#include "libpal/basic/cmp.h"

namespace {

// Folds a comparator result to -1, 0 or 1, because only its sign is a promise: 7 gives 1 - 0 = 1
// and -7 gives 0 - 1 = -1.
int sign(int r)
{
    return (r > 0) - (r < 0);
}

// By-value codes get the number itself in the pointer argument, so the result must never be
// dereferenced.
const void *val(uintptr_t v)
{
    return reinterpret_cast<const void *>(v);
}

struct CmpCase {
    int32_t code;
    const void *a;  // as the comparator receives it
    const void *b;
    int expected;   // ascending sign
};

// The top bit of big is set: read as signed it would be negative and sort before 5.
const uint64_t big = 1ull << 63, small = 5;
const int8_t neg8 = -1, pos8 = 1;
const int32_t neg32 = -7, pos32 = 3;
const uintptr_t hi_ptr = ~static_cast<uintptr_t>(0), lo_ptr = 1;
const char *const text_a = "abc";
const char *const text_b = "abd";

// One row per code: a pair that tells signed from unsigned or by-value from
// by-element handling, in both directions.
TEST(Cmp, EveryCodeOrdersAndReverses)
{
    // The same bits 0xfffffff9 are -7 under CMP_I32, below 3, but 4294967289 under CMP_U32, above
    // 3. Likewise 0xff must be read as -1 under CMP_I8. The byte 0xe9 must rank as 233, above "e"
    // (101); a signed char would make it -23 and reverse the row.
    const CmpCase cases[] = {
        {CMP_U64, val(big), val(small), 1},       {CMP_PU64, &big, &small, 1},
        {CMP_I8, val(0xff), val(0x01), -1},       {CMP_PI8, &neg8, &pos8, -1},
        {CMP_I32, val(0xfffffff9), val(3), -1},   {CMP_PI32, &neg32, &pos32, -1},
        {CMP_U32, val(0xfffffff9), val(3), 1},    {CMP_PUPTR, &hi_ptr, &lo_ptr, 1},
        {CMP_STR, text_a, text_b, -1},            {CMP_PSTR, &text_a, &text_b, -1},
        {CMP_STR, "\xe9", "e", 1},                {CMP_PU64, &small, &small, 0},
    };
    for (const CmpCase &c : cases) {
        cmp_proc asc = cmp_val_get_proc(c.code, false);
        cmp_proc desc = cmp_val_get_proc(c.code, true);
        ASSERT_NE(asc, nullptr);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(sign(asc(c.a, c.b)), c.expected) << "code " << c.code;
        // Descending order is the exact negation, so the row of equal values expects 0 here too.
        EXPECT_EQ(sign(desc(c.a, c.b)), -c.expected) << "code " << c.code;
    }
}

TEST(Cmp, UnknownCodesAndModesAreReported)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmp_val_get_proc(10, false), nullptr);
    EXPECT_EQ(cmp2_val_get_find_proc(20), nullptr);
    // This mode hands back the caller's own comparator, as the next test shows with cmp_pint64;
    // with null there is nothing to return.
    EXPECT_EQ(cmp_array_get_proc(0x10, nullptr, false), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("val_type=10 not support"), std::string::npos) << log;
    EXPECT_NE(log.find("val_type=20 not support"), std::string::npos) << log;
    EXPECT_NE(log.find("mode=0x10 not support"), std::string::npos) << log;
}

TEST(Cmp, ArrayModesPickTheIndirection)
{
    const char *a = "pear";
    const char *b = "apple";
    const char *const *pa = &a;
    const char *const *pb = &b;
    EXPECT_GT(cmp_array_get_proc(0x1, nullptr, false)(&a, &b), 0);
    EXPECT_LT(cmp_array_get_proc(0x3, nullptr, true)(&a, &b), 0);
    // Elements here are pointers to string pointers, so reaching "pear" from &pa takes one
    // dereference more than from &a.
    EXPECT_GT(cmp_array_get_proc(0x8, nullptr, false)(&pa, &pb), 0);
    EXPECT_LT(cmp_array_get_proc(0x8, nullptr, true)(&pa, &pb), 0);
    uintptr_t x = 1, y = 2;
    EXPECT_LT(cmp_array_get_proc(0x4, nullptr, false)(&x, &y), 0);
    EXPECT_EQ(cmp_array_get_proc(0x10, cmp_pint64, false), cmp_pint64);
}

TEST(Cmp, SearchComparatorsTakeAKeyAndAnElement)
{
    const char *element = "beta";
    // The arguments are not symmetric: the key is the text itself, while the element is the
    // address of a string pointer, as it lies in an array.
    EXPECT_EQ(cmp2_val_get_find_proc(CMP_PSTR)("beta", &element), 0);
    EXPECT_LT(cmp2_val_get_find_proc(CMP_PSTR)("alpha", &element), 0);
    uint64_t k = 9, e = 10;
    EXPECT_LT(cmp2_val_get_find_proc(CMP_PU64)(&k, &e), 0);
    // Compared as unsigned, -1 would be 4294967295 and come after 0.
    int32_t k32 = -1, e32 = 0;
    EXPECT_LT(cmp2_val_get_find_proc(CMP_PI32)(&k32, &e32), 0);
}

TEST(Cmp, SignedSixtyFourAndDouble)
{
    int64_t m = -1, p = 1;
    EXPECT_LT(cmp_pint64(&m, &p), 0);
    double x = 1.5, y = 2.5, nan = std::nan("");
    EXPECT_LT(cmp_pdouble(&x, &y), 0);
    EXPECT_EQ(cmp_pdouble(&x, &x), 0);
    // NaN is neither below nor above anything, so a comparator built only on < and > would return
    // 0 and call it equal to every number.
    EXPECT_NE(cmp_pdouble(&nan, &nan), 0);
    EXPECT_NE(cmp_pdouble(&x, &nan), 0);
}

struct Pair {
    int32_t key;
    int32_t seq;
};

// Looks at key alone, which leaves ties to the sort. The difference of two keys must fit an int,
// as it does for the keys 1 to 3 used here.
int by_key(const void *a, const void *b)
{
    return static_cast<const Pair *>(a)->key - static_cast<const Pair *>(b)->key;
}

TEST(Array, BubbleSortIsStable)
{
    // seq holds the starting position. Key 1 sits at 1 and 4, key 2 at 3, key 3 at 0, 2 and 5, so
    // a stable sort yields 1, 4, 3, 0, 2, 5.
    Pair items[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {3, 5}};
    array_bubble_sort(items, 6, sizeof(Pair), by_key);
    const int32_t seqs[] = {1, 4, 3, 0, 2, 5};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(items[i].seq, seqs[i]) << i;
    }
    EXPECT_EQ(array_sorted_state(items, 6, sizeof(Pair), by_key), ARRAY_ASCENDING);
}

TEST(Array, QuicksortSearchAndUniqueOnTexts)
{
    const char *words[] = {"kiwi", "fig", "apple", "fig", "plum", "apple"};
    array_qsort(words, 6, sizeof(char *), cmp_val_get_proc(CMP_PSTR, false));
    // Sorting first has put the two "apple" and the two "fig" side by side; six words shrink to
    // four, and only the first n entries count from here on.
    uint32_t n = array_unique(words, 6, sizeof(char *), cmp_val_get_proc(CMP_PSTR, false));
    ASSERT_EQ(n, 4u);
    EXPECT_EQ((std::vector<std::string>(words, words + n)), (std::vector<std::string>{"apple", "fig", "kiwi", "plum"}));
    cmp_proc find = cmp2_val_get_find_proc(CMP_PSTR);
    EXPECT_EQ(array_bsearch("kiwi", words, n, sizeof(char *), find), 2);
    // Index 0 is a valid hit, so callers must test for a negative result, not for zero.
    EXPECT_EQ(array_bsearch("apple", words, n, sizeof(char *), find), 0);
    EXPECT_EQ(array_bsearch("zzz", words, n, sizeof(char *), find), -1);
    EXPECT_EQ(array_bsearch("a", words, 0, sizeof(char *), find), -1);
}

}  // namespace
