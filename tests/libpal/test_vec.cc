// Typed vectors: the zero slots behind count, growth, insertion and removal
// positions, and sort/search/unique under each family's comparator code.
#include <gtest/gtest.h>

#include <vector>

#include "libpal/basic/vec.h"

namespace {

// Copies just the live items, so comparing with an expected list checks count as well as the
// values. T can't be deduced from the argument, so callers name both types, in extra parentheses
// because of the comma inside a macro argument.
template <typename V, typename T>
std::vector<T> items_of(const V *v)
{
    return std::vector<T>(v->items, v->items + v->count);
}

// Every slot from count up to and including capacity reads as zero.
template <typename V>
bool tail_is_zero(const V *v)
{
    // The inclusive bound needs capacity + 1 readable slots: with 8 items in 8 slots, items[8] is
    // still read and must be zero.
    for (uint32_t i = v->count; i <= v->capacity; i++) {
        if (v->items[i] != 0) {
            return false;
        }
    }
    return true;
}

// The caller owns the result and releases it with vec32_free.
vec32 *vec32_of(std::initializer_list<int32_t> values)
{
    vec32 *v = vec32_new(0);
    for (int32_t x : values) {
        vec32_push(v, x);
    }
    return v;
}

TEST(Vec, GrowsByDoublingAndKeepsTheTailZero)
{
    // A requested size of 0 still gives room for 8 items.
    vec32 *v = vec32_new(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->capacity, 8u);
    // With doubling, the ninth push grows 8 slots to 16 and the seventeenth grows 16 to 32.
    // Checking the tail after each push catches leftover bytes at the very step that exposes them.
    for (int32_t i = 1; i <= 17; i++) {
        ASSERT_EQ(vec32_push(v, i), 0);
        ASSERT_TRUE(tail_is_zero(v));
    }
    EXPECT_EQ(v->capacity, 32u);
    EXPECT_EQ(v->count, 17u);
    // A count of -1 means everything from the index on: 17 - 4 = 13 items go.
    EXPECT_EQ(vec32_remove_range(v, 4, -1), 13);
    EXPECT_TRUE(tail_is_zero(v));
    vec32_clear(v);
    EXPECT_EQ(v->count, 0u);
    EXPECT_TRUE(tail_is_zero(v));
    vec32_free(v);
}

TEST(Vec, InsertAndRemovePositions)
{
    vec32 *v = vec32_of({1, 2, 3});
    EXPECT_EQ(vec32_insert(v, 0, 0), 0);
    EXPECT_EQ(vec32_insert(v, 4, 9), 0);  // at count: append
    EXPECT_EQ(vec32_insert(v, 2, 5), 0);
    testing::internal::CaptureStderr();
    // The vector holds 6 items, so 6 would still append and 7 is refused. The capture keeps the
    // resulting complaint out of the test output.
    EXPECT_EQ(vec32_insert(v, 7, 8), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{0, 1, 5, 2, 3, 9}));

    // After this and the next removal {1, 5, 2, 3} is left, so index 4 equals count, which is
    // valid for an insert but not for a removal.
    EXPECT_EQ(vec32_remove_at(v, -1), 0);  // the last one
    EXPECT_EQ(vec32_remove_at(v, 0), 0);
    EXPECT_EQ(vec32_remove_at(v, 4), -1);  // past the end
    // The result is the index where the value was found, not a count or a status.
    EXPECT_EQ(vec32_remove_value(v, 2), 2);
    EXPECT_EQ(vec32_remove_value(v, 42), -1);
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{1, 5, 3}));
    EXPECT_TRUE(tail_is_zero(v));
    vec32_free(v);

    v = vec32_new(4);
    EXPECT_EQ(vec32_remove_at(v, -1), 0);  // empty: nothing to do
    vec32_free(v);
}

// One removal from {1, 2, 3, 4, 5}: result is the number of items removed, or -1 for a refused
// index, and left is what must remain.
struct RangeCase {
    uint32_t index;
    int32_t n;
    int32_t result;
    std::vector<int32_t> left;
};

TEST(Vec, RemoveRangeCutsAtTheEnd)
{
    // Asking for 10 items from index 3 removes the 2 that exist. Index 5 equals count and removes
    // nothing, while index 6 is an error.
    const RangeCase cases[] = {
        {1, 2, 2, {1, 4, 5}}, {0, -1, 5, {}}, {3, 10, 2, {1, 2, 3}}, {5, 1, 0, {1, 2, 3, 4, 5}}, {6, 1, -1, {1, 2, 3, 4, 5}},
    };
    for (const RangeCase &c : cases) {
        vec32 *v = vec32_of({1, 2, 3, 4, 5});
        EXPECT_EQ(vec32_remove_range(v, c.index, c.n), c.result) << c.index << "," << c.n;
        EXPECT_EQ((items_of<vec32, int32_t>(v)), c.left);
        EXPECT_TRUE(tail_is_zero(v));
        vec32_free(v);
    }
}

struct StateCase {
    std::vector<int32_t> items;
    int32_t state;
};

TEST(Vec, SortedState)
{
    // The states are 0 for no order, 1 for all items equal or fewer than two, 2 for ascending and
    // 3 for descending. Repeats don't spoil an order: {1, 1, 2} is still 2.
    const StateCase cases[] = {{{1, 1, 2}, 2}, {{2, 1}, 3}, {{1, 3, 2}, 0}, {{7}, 1}, {{}, 1}, {{4, 4, 4}, 1}, {{-3, 0, 8}, 2}};
    for (const StateCase &c : cases) {
        vec32 *v = vec32_new(0);
        for (int32_t x : c.items) {
            vec32_push(v, x);
        }
        EXPECT_EQ(vec32_sorted_state(v), c.state);
        vec32_free(v);
    }
}

TEST(Vec, SortSearchUniqueReverseOnSignedInts)
{
    vec32 *v = vec32_of({5, -2, 9, 5, 0, -2, 5});
    EXPECT_EQ(vec32_count_of(v, 5), 3);
    EXPECT_EQ(vec32_find(v, 9), 2);
    vec32_sort(v, false);
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{-2, -2, 0, 5, 5, 5, 9}));
    // The search runs on the ascending vector, and 0 occurs once there, so its index is certain.
    EXPECT_EQ(vec32_bsearch(v, 0), 2);
    EXPECT_EQ(vec32_bsearch(v, 4), -1);
    // Sorting has put equal values side by side; the result is the new count, 7 items becoming 4.
    EXPECT_EQ(vec32_unique(v), 4);
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{-2, 0, 5, 9}));
    EXPECT_TRUE(tail_is_zero(v));
    vec32_reverse(v);
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{9, 5, 0, -2}));
    EXPECT_EQ(vec32_sorted_state(v), 3);
    // Sorting upwards first makes the descending sort do real work, as the vector is already
    // descending here.
    vec32_sort(v, false);
    vec32_sort(v, true);
    EXPECT_EQ((items_of<vec32, int32_t>(v)), (std::vector<int32_t>{9, 5, 0, -2}));
    vec32_free(v);
}

// Each family sorts under its own code: bytes as signed characters, 64-bit
// values as unsigned, pointers as unsigned addresses.
TEST(Vec, FamiliesSortUnderTheirOwnCodes)
{
    // As a signed character 0x80 is -128, so it comes before 1 and 127.
    vec8 *b = vec8_new(2);
    for (uint8_t x : {0x01, 0x80, 0x7f}) {
        vec8_push(b, x);
    }
    vec8_sort(b, false);
    EXPECT_EQ((items_of<vec8, uint8_t>(b)), (std::vector<uint8_t>{0x80, 0x01, 0x7f}));
    EXPECT_EQ(vec8_bsearch(b, 0x7f), 2);
    vec8_free(b);

    vec64 *w = vec64_new(0);
    // Read as signed, 1 << 63 would be negative and come first; cut to 32 bits, 1 << 40 would
    // become 0.
    for (uint64_t x : {1ull << 63, 3ull, 1ull << 40}) {
        vec64_push(w, x);
    }
    vec64_sort(w, false);
    EXPECT_EQ((items_of<vec64, uint64_t>(w)), (std::vector<uint64_t>{3ull, 1ull << 40, 1ull << 63}));
    EXPECT_EQ(vec64_bsearch(w, 1ull << 63), 2);
    vec64_free(w);

    // Elements of one array have addresses in a known order, which the sort can be checked
    // against.
    int cells[3];
    vecptr *p = vecptr_new(0);
    for (void *x : {static_cast<void *>(&cells[2]), static_cast<void *>(&cells[0]), static_cast<void *>(&cells[1])}) {
        vecptr_push(p, x);
    }
    vecptr_sort(p, false);
    EXPECT_EQ(p->items[0], &cells[0]);
    EXPECT_EQ(vecptr_bsearch(p, &cells[2]), 2);
    EXPECT_EQ(vecptr_find(p, &cells[1]), 1);
    EXPECT_EQ(p->items[p->count], nullptr);
    vecptr_free(p);
}

TEST(Vec, NullVectorIsAnAssertion)
{
    // The failed assertion is logged and the call returns -1 instead of ending the process.
    // Freeing null only has to return.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vec32_push(nullptr, 1), -1);
    EXPECT_EQ(vec64_find(nullptr, 1), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("expr[v != NULL]: assert failed"), std::string::npos) << log;
    vecptr_free(nullptr);
}

}  // namespace
