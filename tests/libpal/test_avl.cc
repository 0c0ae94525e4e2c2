// AVL map: ordering and walks both ways, replacement and deletion results,
// ownership of copied and owned keys and values, and the consistency check
// after every change of a long random sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libpal/basic/avl.h"
#include "libpal/memory/os_mem.h"

namespace {

uint64_t live_blocks()
{
    mem_stats s;
    os_mem_stats_get(&s);
    return s.malloc_count;
}

std::vector<uintptr_t> walk(const avl *map, int32_t direction)
{
    std::vector<uintptr_t> keys;
    avl_iter it;
    avl_iter_init(&it, map, direction);
    while (avl_iter_next(&it)) {
        keys.push_back(it.key);
        EXPECT_EQ(it.node->key, it.key);
        EXPECT_EQ(it.node->value, it.value);
    }
    return keys;
}

uintptr_t text(const char *s)
{
    return reinterpret_cast<uintptr_t>(s);
}

const char *as_text(uintptr_t v)
{
    return reinterpret_cast<const char *>(v);
}

TEST(Avl, IntegerKeysWithCopiedValuesWalkBothWays)
{
    avl_cfg cfg{AVL_F_COPY_VALUE, nullptr, 0, 0, 0, nullptr};
    avl *map = avl_new(&cfg);
    ASSERT_NE(map, nullptr);
    char value[8];
    for (uintptr_t k : {3, 1, 2}) {
        snprintf(value, sizeof value, "v%u", static_cast<unsigned>(k));
        EXPECT_TRUE(avl_set(map, k, text(value)));
        EXPECT_TRUE(avl_check(map));
    }
    strcpy(value, "gone");  // the map holds its own copies
    EXPECT_EQ(walk(map, 0), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(walk(map, 1), (std::vector<uintptr_t>{3, 2, 1}));
    EXPECT_STREQ(as_text(avl_get(map, 2)), "v2");
    EXPECT_EQ(avl_get(map, 4), 0u);
    EXPECT_EQ(avl_find_node(map, 4), nullptr);

    EXPECT_FALSE(avl_set(map, 2, text("two")));  // replacement
    EXPECT_EQ(avl_count(map), 3u);
    EXPECT_STREQ(as_text(avl_get(map, 2)), "two");
    EXPECT_FALSE(avl_del(map, 7));
    EXPECT_TRUE(avl_del(map, 1));
    EXPECT_FALSE(avl_del(map, 1));
    EXPECT_TRUE(avl_check(map));
    EXPECT_EQ(walk(map, 0), (std::vector<uintptr_t>{2, 3}));
    avl_free(map);
}

TEST(Avl, EmptyMapWalksNothing)
{
    avl *map = avl_new(nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(walk(map, 0).empty());
    EXPECT_TRUE(walk(map, 1).empty());
    EXPECT_TRUE(avl_check(map));
    EXPECT_EQ(avl_count(map), 0u);
    avl_free(map);
}

// Random inserts and deletes against std::map; the tree must stay consistent
// after every single change and walk exactly the model's keys both ways.
TEST(Avl, RandomChurnStaysConsistentAfterEveryChange)
{
    avl *map = avl_new(nullptr);
    ASSERT_NE(map, nullptr);
    std::map<uintptr_t, uintptr_t> model;
    std::mt19937 rng(12345);
    for (int step = 0; step < 6000; step++) {
        uintptr_t key = rng() % 700;
        if (rng() % 3) {
            bool added = model.find(key) == model.end();
            model[key] = key * 10 + step;
            ASSERT_EQ(avl_set(map, key, key * 10 + step), added);
        } else {
            ASSERT_EQ(avl_del(map, key), model.erase(key) == 1);
        }
        ASSERT_TRUE(avl_check(map)) << "after step " << step;
        ASSERT_EQ(avl_count(map), model.size());
    }
    std::vector<uintptr_t> keys;
    for (const auto &kv : model) {
        keys.push_back(kv.first);
        EXPECT_EQ(avl_get(map, kv.first), kv.second);
    }
    EXPECT_EQ(walk(map, 0), keys);
    std::reverse(keys.begin(), keys.end());
    EXPECT_EQ(walk(map, 1), keys);
    avl_free(map);
}

// Ascending insertion is the classic worst case for an unbalanced tree; the
// walk stack of 100 entries must still cover it, and deleting from both ends
// exercises the neighbour replacement on either side.
TEST(Avl, SequentialKeysKeepTheTreeShallow)
{
    avl *map = avl_new(nullptr);
    ASSERT_NE(map, nullptr);
    const uintptr_t n = 100000;
    for (uintptr_t k = 0; k < n; k++) {
        ASSERT_TRUE(avl_set(map, k, k));
    }
    EXPECT_TRUE(avl_check(map));
    EXPECT_EQ(walk(map, 0).size(), n);
    for (uintptr_t k = 0; k < n / 4; k++) {
        ASSERT_TRUE(avl_del(map, k));
        ASSERT_TRUE(avl_del(map, n - 1 - k));
    }
    EXPECT_TRUE(avl_check(map));
    EXPECT_EQ(avl_count(map), n / 2);
    EXPECT_EQ(walk(map, 1).front(), n - 1 - n / 4);
    avl_free(map);
}

TEST(Avl, CopiedTextKeysAreFoundByContentAndReleased)
{
    uint64_t before = live_blocks();
    avl_cfg cfg{AVL_F_COPY_KEY | AVL_F_COPY_VALUE, nullptr, 0, 0, 0, nullptr};
    avl *map = avl_new(&cfg);
    ASSERT_NE(map, nullptr);
    char key[16];
    for (const char *k : {"pear", "apple", "fig", "banana"}) {
        strcpy(key, k);
        ASSERT_TRUE(avl_set(map, text(key), text(k)));
        ASSERT_TRUE(avl_check(map));
    }
    strcpy(key, "fig");
    EXPECT_STREQ(as_text(avl_get(map, text(key))), "fig");
    EXPECT_NE(avl_find_node(map, text(key))->key, text(key));  // a copy, not the caller's buffer
    EXPECT_FALSE(avl_set(map, text(key), text("FIG")));
    EXPECT_STREQ(as_text(avl_get(map, text("fig"))), "FIG");
    std::vector<std::string> order;
    avl_iter it;
    avl_iter_init(&it, map, 0);
    while (avl_iter_next(&it)) {
        order.emplace_back(as_text(it.key));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
    EXPECT_TRUE(avl_del(map, text("apple")));
    avl_free(map);
    EXPECT_EQ(live_blocks(), before);
}

int g_freed;
void count_free(uintptr_t) { g_freed++; }

// Owned values are released when replaced, deleted and when the map goes.
TEST(Avl, OwnedValuesAreReleasedOnReplaceDeleteAndFree)
{
    uint64_t before = live_blocks();
    avl_cfg owned{AVL_F_OWN_VALUE, nullptr, 0, 0, 0, nullptr};
    avl *map = avl_new(&owned);
    ASSERT_NE(map, nullptr);
    for (uintptr_t k = 0; k < 4; k++) {
        avl_set(map, k, reinterpret_cast<uintptr_t>(os_malloc(32)));
    }
    avl_set(map, 1, reinterpret_cast<uintptr_t>(os_malloc(32)));
    avl_del(map, 2);
    avl_free(map);
    EXPECT_EQ(live_blocks(), before);

    g_freed = 0;
    avl_cfg proc{AVL_F_FREE_VALUE, nullptr, 0, 0, 0, count_free};
    map = avl_new(&proc);
    ASSERT_NE(map, nullptr);
    for (uintptr_t k = 0; k < 4; k++) {
        avl_set(map, k, k + 100);
    }
    avl_set(map, 0, 7);  // replaces: one release
    avl_del(map, 3);     // one release
    EXPECT_EQ(g_freed, 2);
    avl_free(map);  // the three left
    EXPECT_EQ(g_freed, 5);
}

// Setting a key again with the value it already holds must neither release
// that value nor copy it, whichever way the map owns its values.
TEST(Avl, SettingTheHeldValueAgainChangesNothing)
{
    for (uint32_t flags : {AVL_F_OWN_VALUE, AVL_F_FREE_VALUE, AVL_F_COPY_VALUE}) {
        SCOPED_TRACE(flags);
        uint64_t before = live_blocks();
        g_freed = 0;
        avl_cfg cfg{flags, nullptr, 0, 0, 0, count_free};
        avl *map = avl_new(&cfg);
        ASSERT_NE(map, nullptr);
        char *block = os_strdup("held");
        avl_set(map, 1, text(block));
        if (flags == AVL_F_COPY_VALUE) {
            os_free(block);
        }
        uintptr_t held = avl_get(map, 1);
        EXPECT_FALSE(avl_set(map, 1, held));
        EXPECT_EQ(avl_get(map, 1), held);
        EXPECT_STREQ(as_text(held), "held");  // still a live block
        EXPECT_EQ(g_freed, 0);
        EXPECT_EQ(avl_count(map), 1u);
        avl_free(map);
        if (flags == AVL_F_FREE_VALUE) {
            EXPECT_EQ(g_freed, 1);
            os_free(block);
        }
        EXPECT_EQ(live_blocks(), before);
    }
}

TEST(Avl, CustomComparatorDecidesTheOrder)
{
    avl_cfg cfg{0, cmp_val_get_proc(CMP_U64, true), 0, 0, 0, nullptr};
    avl *map = avl_new(&cfg);
    ASSERT_NE(map, nullptr);
    for (uintptr_t k : {5, 9, 1, 7}) {
        avl_set(map, k, k);
    }
    EXPECT_TRUE(avl_check(map));
    EXPECT_EQ(walk(map, 0), (std::vector<uintptr_t>{9, 7, 5, 1}));
    avl_free(map);
}

// The check must catch each kind of damage, not only report success.
TEST(Avl, CheckFindsBrokenOrderBalanceAndCount)
{
    avl *map = avl_new(nullptr);
    ASSERT_NE(map, nullptr);
    for (uintptr_t k = 1; k <= 7; k++) {
        avl_set(map, k, k);
    }
    ASSERT_TRUE(avl_check(map));
    testing::internal::CaptureStderr();

    avl_node *root = map->root;
    std::swap(root->key, root->left->key);
    EXPECT_FALSE(avl_check(map));
    std::swap(root->key, root->left->key);

    root->balance = 1;
    EXPECT_FALSE(avl_check(map));
    root->balance = 0;

    map->count++;
    EXPECT_FALSE(avl_check(map));
    map->count--;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(avl_check(map));
    avl_free(map);
}

}  // namespace
