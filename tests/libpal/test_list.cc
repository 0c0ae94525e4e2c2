// Intrusive list: link order, unlinking, splicing, and the two fatal checks.
#include <gtest/gtest.h>

#include <vector>

#include "libpal/basic/list.h"

namespace {

// link is not the first member, so LIST_ENTRY has to subtract a real offset to get back to the
// item.
struct item {
    int id;
    list_node link;
};

// Follows next until it returns to head, which is a bare node and not an item. An empty list gives
// an empty vector.
std::vector<int> ids(const list_node *head)
{
    std::vector<int> out;
    for (const list_node *p = head->next; p != head; p = p->next) {
        out.push_back(LIST_ENTRY(const_cast<list_node *>(p), item, link)->id);
    }
    return out;
}

TEST(List, AddDelAndSplice)
{
    list_node head, other;
    list_init(&head);
    list_init(&other);
    EXPECT_TRUE(list_empty(&head));
    item it[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    list_add_tail(&head, &it[1].link);
    list_add_tail(&head, &it[2].link);
    // list_add puts the node right after head, so 0 lands before 1 and 2.
    list_add(&head, &it[0].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 1, 2}));

    list_del(&it[1].link);
    // A removed node points at itself, so a second removal rewrites only its own links.
    EXPECT_EQ(it[1].link.next, &it[1].link);
    EXPECT_EQ(it[1].link.prev, &it[1].link);
    list_del(&it[1].link);  // harmless twice
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 2}));

    list_add_tail(&other, &it[3].link);
    list_add_tail(&other, &it[4].link);
    list_splice(&head, &other);
    EXPECT_TRUE(list_empty(&other));
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(list_count(&head), 4u);
    list_check(&head, "test");
    list_splice(&head, &other);  // empty: nothing moves
    EXPECT_EQ(list_count(&head), 4u);

    list_del_from(&head, &it[0].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{2, 3, 4}));
}

TEST(ListDeathTest, CorruptPrevLinkEndsTheProcess)
{
    list_node head;
    list_init(&head);
    item a{1, {}}, b{2, {}};
    list_add_tail(&head, &a.link);
    list_add_tail(&head, &b.link);
    // The forward links are still intact, so ids would see nothing wrong; only comparing b's prev
    // with a shows the damage.
    b.link.prev = &head;
    EXPECT_DEATH(list_check(&head, "workers"), "workers: prev corrupt in node 0x[0-9a-f]+ \\(1\\) of 0x");
}

TEST(ListDeathTest, DeleteFromEmptyListEndsTheProcess)
{
    list_node head, stray;
    list_init(&head);
    list_init(&stray);
    // stray links to itself, so a plain list_del would pass; list_del_from also looks at head and
    // stops.
    EXPECT_DEATH(list_del_from(&head, &stray), "Assertion");
}

}  // namespace
