// Hash dictionary: the hash function against its published verification
// value, the sizes at which the table grows, slot reuse, ownership, walks,
// and steady insert/delete churn, which must neither fill the table with
// deletion marks nor make a lookup of an absent key run forever.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "libpal/basic/dict.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"

namespace {

uint64_t live_blocks()
{
    mem_stats s;
    os_mem_stats_get(&s);
    return s.malloc_count;
}

std::string key_of(int i)
{
    return "key-" + std::to_string(i);
}

// The verification procedure of the hash's reference test suite: hash the
// keys {}, {0}, {0,1}, ... {0..254} with seed 256 - length, then hash the
// 256 results (stored little-endian) with seed 0.
TEST(DictHash, Murmur2MatchesItsVerificationValue)
{
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (uint32_t i = 0; i < 256; i++) {
        key[i] = static_cast<uint8_t>(i);
        uint32_t h = dict_murmur2(key, i, 256 - i);
        memcpy(&hashes[i * 4], &h, 4);
    }
    EXPECT_EQ(dict_murmur2(hashes, sizeof hashes, 0), 0x27864C1Eu);
}

struct GrowthCase {
    int keys;
    uint32_t size;
};

// 3 x fill >= 2 x size triggers; the new size doubles until it exceeds
// 4 x used: 6 keys in 8 slots give 32, 22 in 32 give 128, 86 in 128 give 512.
TEST(Dict, GrowsAtTwoThirdsToMoreThanFourTimesUsed)
{
    const GrowthCase cases[] = {{0, 8}, {5, 8}, {6, 32}, {21, 32}, {22, 128}, {85, 128}, {86, 512}};
    for (const GrowthCase &c : cases) {
        dict *d = dict_new(DICT_F_COPY_KEY);
        ASSERT_NE(d, nullptr);
        for (int i = 0; i < c.keys; i++) {
            ASSERT_EQ(dict_set(d, key_of(i).c_str(), i), 0);
        }
        EXPECT_EQ(d->size, c.size) << c.keys << " keys";
        EXPECT_EQ(dict_count(d), static_cast<uint32_t>(c.keys));
        for (int i = 0; i < c.keys; i++) {
            EXPECT_EQ(dict_get(d, key_of(i).c_str(), 999), static_cast<uintptr_t>(i));
        }
        dict_free(d);
    }
}

int slot_of(const dict *d, const char *key)
{
    for (uint32_t i = 0; i < d->size; i++) {
        const char *k = d->slots[i].key;
        if (k && k != DICT_DELETED && strcmp(k, key) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(Dict, DeletedSlotIsReusedWithoutCountingFillTwice)
{
    dict *d = dict_new(DICT_F_COPY_KEY);
    ASSERT_NE(d, nullptr);
    for (const char *k : {"alpha", "beta", "gamma"}) {
        dict_set(d, k, 1);
    }
    int slot = slot_of(d, "beta");
    uint32_t fill = d->fill;
    EXPECT_EQ(dict_del(d, "beta"), 0);
    EXPECT_EQ(d->slots[slot].key, DICT_DELETED);
    EXPECT_EQ(dict_del(d, "beta"), -1);
    EXPECT_EQ(dict_del(d, "delta"), -1);
    EXPECT_EQ(dict_count(d), 2u);
    EXPECT_EQ(dict_get(d, "beta", 42), 42u);

    EXPECT_EQ(dict_set(d, "beta", 2), 0);
    EXPECT_EQ(slot_of(d, "beta"), slot);
    EXPECT_EQ(d->fill, fill);
    EXPECT_EQ(dict_get(d, "beta", 0), 2u);
    dict_free(d);
}

// A remote client can make the owner add and remove keys without end; at
// most a few are live at once. The table must stay small, keep empty slots,
// and answer absent keys.
TEST(Dict, ChurnOfDistinctKeysKeepsLookupsEnding)
{
    dict *d = dict_new(DICT_F_COPY_KEY);
    ASSERT_NE(d, nullptr);
    const int live = 3;
    for (int i = 0; i < 100000; i++) {
        ASSERT_EQ(dict_set(d, key_of(i).c_str(), i), 0);
        if (i >= live) {
            ASSERT_EQ(dict_del(d, key_of(i - live).c_str()), 0);
            ASSERT_EQ(dict_get(d, key_of(i - live).c_str(), 7), 7u);
        }
        ASSERT_LT(3ull * d->fill, 2ull * d->size);
        ASSERT_EQ(dict_get(d, "absent", 7), 7u);
    }
    EXPECT_EQ(dict_count(d), static_cast<uint32_t>(live));
    // A rehash sees at most live + 1 entries (the add comes before its
    // delete): 4 x 4 = 16 needs 32 slots, and the table never grows beyond.
    EXPECT_LE(d->size, 32u);
    for (int i = 100000 - live; i < 100000; i++) {
        EXPECT_EQ(dict_get(d, key_of(i).c_str(), 0), static_cast<uintptr_t>(i));
    }
    dict_free(d);
}

TEST(Dict, ReplacingKeepsCountAndReleasesOwnedValues)
{
    uint64_t before = live_blocks();
    dict *d = dict_new(DICT_F_COPY_KEY | DICT_F_OWN_VALUE);
    ASSERT_NE(d, nullptr);
    char key[16] = "session";
    ASSERT_EQ(dict_set(d, key, reinterpret_cast<uintptr_t>(os_malloc(8))), 0);
    ASSERT_EQ(dict_set(d, key, reinterpret_cast<uintptr_t>(os_malloc(8))), 0);
    EXPECT_EQ(dict_count(d), 1u);
    strcpy(key, "other");  // the dictionary keeps its own copy
    EXPECT_NE(dict_get(d, "session", 0), 0u);
    ASSERT_EQ(dict_set(d, key, reinterpret_cast<uintptr_t>(os_malloc(8))), 0);
    EXPECT_EQ(dict_del(d, "other"), 0);
    dict_free(d);  // the block under "session"
    EXPECT_EQ(live_blocks(), before);
}

// Setting a key again with the value it already holds must neither release
// that value nor copy it: the entry keeps a live block and nothing leaks.
TEST(Dict, SettingTheHeldValueAgainChangesNothing)
{
    for (uint32_t flags : {DICT_F_OWN_VALUE, DICT_F_COPY_VALUE}) {
        SCOPED_TRACE(flags);
        uint64_t before = live_blocks();
        dict *d = dict_new(DICT_F_COPY_KEY | flags);
        ASSERT_NE(d, nullptr);
        char *block = os_strdup("held");
        ASSERT_EQ(dict_set(d, "k", reinterpret_cast<uintptr_t>(block)), 0);
        if (flags == DICT_F_COPY_VALUE) {
            os_free(block);
        }
        uintptr_t held = dict_get(d, "k", 0);
        ASSERT_EQ(dict_set(d, "k", held), 0);
        EXPECT_EQ(dict_get(d, "k", 0), held);
        EXPECT_STREQ(reinterpret_cast<const char *>(held), "held");  // still a live block
        EXPECT_EQ(dict_count(d), 1u);
        dict_free(d);
        EXPECT_EQ(live_blocks(), before);
    }
}

TEST(Dict, CopiedValuesAreTexts)
{
    uint64_t before = live_blocks();
    dict *d = dict_new(DICT_F_COPY_KEY | DICT_F_COPY_VALUE);
    ASSERT_NE(d, nullptr);
    char value[8] = "one";
    dict_set(d, "k", reinterpret_cast<uintptr_t>(value));
    strcpy(value, "two");
    EXPECT_STREQ(reinterpret_cast<const char *>(dict_get(d, "k", 0)), "one");
    dict_set(d, "k", reinterpret_cast<uintptr_t>(value));
    EXPECT_STREQ(reinterpret_cast<const char *>(dict_get(d, "k", 0)), "two");
    dict_set(d, "null", 0);
    EXPECT_EQ(dict_get(d, "null", 5), 0u);
    dict_free(d);
    EXPECT_EQ(live_blocks(), before);
}

TEST(Dict, ReferencedKeysFollowTheCallersPointer)
{
    dict *d = dict_new(0);
    ASSERT_NE(d, nullptr);
    std::string first = "name";
    std::string second = "name";
    dict_set(d, first.c_str(), 1);
    dict_set(d, second.c_str(), 2);
    EXPECT_EQ(d->slots[slot_of(d, "name")].key, second.c_str());
    EXPECT_EQ(dict_count(d), 1u);
    dict_free(d);
}

TEST(Dict, NextWalksEveryEntryOnceAndKeysCopiesThem)
{
    dict *d = dict_new(DICT_F_COPY_KEY);
    ASSERT_NE(d, nullptr);
    std::set<std::string> expected;
    for (int i = 0; i < 40; i++) {
        dict_set(d, key_of(i).c_str(), i);
        expected.insert(key_of(i));
    }
    dict_del(d, key_of(7).c_str());
    expected.erase(key_of(7));

    std::set<std::string> seen;
    const char *key;
    uintptr_t value;
    for (int32_t i = dict_next(d, 0, &key, &value); i >= 0; i = dict_next(d, i, &key, &value)) {
        EXPECT_TRUE(seen.insert(key).second);
        EXPECT_EQ(key_of(static_cast<int>(value)), key);
    }
    EXPECT_EQ(seen, expected);

    std::set<std::string> listed;
    dict_key *keys = dict_keys(d);
    for (dict_key *k = keys; k; k = k->next) {
        listed.insert(k->key);
    }
    dict_keys_free(keys);
    EXPECT_EQ(listed, expected);
    dict_free(d);
}

TEST(Dict, DumpWritesOneLinePerEntry)
{
    dict *d = dict_new(DICT_F_COPY_KEY | DICT_F_COPY_VALUE);
    ASSERT_NE(d, nullptr);
    dict_set(d, "host", reinterpret_cast<uintptr_t>("vexa"));
    dict_set(d, "port", 0);
    str_buf *out = str_buf_new();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dict_dump(d, out), 2);
    std::string text = str_buf_text(out);
    char line[64];
    snprintf(line, sizeof line, "[rank=%d] %20s: %s\n", slot_of(d, "host"), "host", "vexa");
    EXPECT_NE(text.find(line), std::string::npos) << text;
    snprintf(line, sizeof line, "[rank=%d] %20s: %s\n", slot_of(d, "port"), "port", "UNDEF");
    EXPECT_NE(text.find(line), std::string::npos) << text;
    str_buf_free(out);
    dict_free(d);
}

TEST(Dict, NullArgumentsFail)
{
    dict *d = dict_new(0);
    ASSERT_NE(d, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dict_set(nullptr, "k", 1), -1);
    EXPECT_EQ(dict_set(d, nullptr, 1), -1);
    EXPECT_EQ(dict_del(d, nullptr), -1);
    EXPECT_EQ(dict_get(d, nullptr, 9), 9u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("expr[key != NULL]: assert failed"), std::string::npos) << log;
    EXPECT_EQ(dict_count(d), 0u);
    dict_free(d);
}

}  // namespace
