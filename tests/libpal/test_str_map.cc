// String map: inline and pointer entries, add/set/replace, sorted finds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_map.h"

namespace {

// Both flags make the map keep its own copies, so the caller's buffers may change after an add.
// The value lengths matter: "short" fits where the nine-character "old value" was, while the
// 19-character text does not.
TEST(StrMap, InlineAddRefusesExistingSetReplaces)
{
    str_map *m = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    ASSERT_NE(m, nullptr);
    char key[] = "k";
    EXPECT_EQ(str_map_add(m, key, "old value"), 0);
    key[0] = 'z';  // the key was copied
    EXPECT_EQ(str_map_add(m, "k", "new"), -1);
    EXPECT_STREQ(static_cast<char *>(str_map_get(m, "k")), "old value");
    EXPECT_EQ(str_map_set(m, "k", "short"), 0);  // fits: overwritten in place
    EXPECT_STREQ(static_cast<char *>(str_map_get(m, "k")), "short");
    EXPECT_EQ(str_map_set(m, "k", "a much longer value"), 0);  // rebuilt
    EXPECT_STREQ(static_cast<char *>(str_map_get(m, "k")), "a much longer value");
    EXPECT_EQ(str_map_set(m, "other", "2"), 0);  // absent: added
    EXPECT_EQ(m->count, 2);
    EXPECT_STREQ(str_map_key(m, 1), "other");
    EXPECT_EQ(str_map_key(m, 2), nullptr);
    EXPECT_EQ(str_map_value(m, 2), nullptr);
    EXPECT_EQ(str_map_get(m, "missing"), nullptr);
    str_map_free(m);
}

// The map lives on the stack and is prepared with str_map_init, which adds STR_MAP_DEFAULT to the
// given flags. Without the key copy flag the map stores the caller's pointer, so the key must
// outlive the map. Values come from os_strdup because the map takes them over and releases them.
TEST(StrMap, PointerKeysAndOwnedValues)
{
    str_map m;
    str_map_init(&m, STR_MAP_VAL_OWNED);
    EXPECT_EQ(m.flags, STR_MAP_VAL_OWNED | STR_MAP_DEFAULT);
    static const char key[] = "name";
    EXPECT_EQ(str_map_add(&m, key, os_strdup("one")), 0);
    EXPECT_EQ(str_map_key(&m, 0), key);  // the caller's key, not a copy
    // This "name" is a different object from the stored key, so the match has to be by text and
    // not by address.
    EXPECT_EQ(str_map_set(&m, "name", os_strdup("two")), 0);  // old value released
    EXPECT_STREQ(static_cast<char *>(str_map_get(&m, "name")), "two");
    str_map_free(&m);  // the leak check at exit catches unreleased values
}

TEST(StrMap, SortedFindsEveryKey)
{
    str_map *m = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    char key[8], val[8];
    // Adding in descending order leaves the sort real work to do, and the two-digit padding makes
    // text order agree with number order.
    for (int i = 40; i > 0; i--) {
        snprintf(key, sizeof key, "k%02d", i);
        snprintf(val, sizeof val, "v%d", i);
        ASSERT_EQ(str_map_add(m, key, val), 0);
    }
    str_map_sort(m);
    EXPECT_TRUE(m->flags & STR_MAP_SORTED);
    EXPECT_STREQ(str_map_key(m, 0), "k01");
    EXPECT_EQ(str_map_add(m, "k00", "v0"), 0);  // stays sorted after an add
    EXPECT_STREQ(str_map_key(m, 0), "k00");
    for (int i = 0; i <= 40; i++) {
        snprintf(key, sizeof key, "k%02d", i);
        snprintf(val, sizeof val, "v%d", i);
        ASSERT_STREQ(static_cast<char *>(str_map_get(m, key)), val) << key;
    }
    // Misses and duplicates are tried in the sorted state as well, where "k41" would lie behind
    // the last key.
    EXPECT_EQ(str_map_get(m, "k41"), nullptr);
    EXPECT_EQ(str_map_add(m, "k07", "x"), -1);
    str_map_free(m);
}

}  // namespace
