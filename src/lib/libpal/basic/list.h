// Intrusive circular doubly linked list. A record embeds a list_node and is
// linked through it; a list head is a bare node whose links point at itself
// while the list is empty. Nothing here allocates or locks: the owner of the
// list serialises access. The link operations are inline because the block
// lists and the event engine run them on every allocation and event.
#pragma once

#include <cstddef>
#include <cstdint>

struct list_node {
    list_node *next;
    list_node *prev;
};

// Makes node an empty list head (or an unlinked node): both links to itself.
inline void list_init(list_node *node)
{
    node->next = node;
    node->prev = node;
}

// True when head has no members.
inline bool list_empty(const list_node *head)
{
    return head->next == head;
}

inline void list_link_between(list_node *node, list_node *prev, list_node *next)
{
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

// Links node right after head (front of the list).
inline void list_add(list_node *head, list_node *node)
{
    list_link_between(node, head, head->next);
}

// Links node right before head (back of the list).
inline void list_add_tail(list_node *head, list_node *node)
{
    list_link_between(node, head->prev, head);
}

// Unlinks node from whatever list holds it; afterwards it points at itself,
// so a second list_del of the same node is harmless.
inline void list_del(list_node *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list_init(node);
}

// Unlinks node from the list of head. An empty head means the caller lost
// track of its list: a fatal assertion (the process stops).
void list_del_from(list_node *head, list_node *node);

// Moves every member of from, in order, to the back of head; from is left
// empty. Nothing happens when from is empty.
void list_splice(list_node *head, list_node *from);

// Number of members of head (a walk).
uint32_t list_count(const list_node *head);

// Walks head and verifies that each member's prev link names the member
// before it. On a mismatch prints "<label>: prev corrupt in node %p (%u) of %p"
// to the standard error stream and ends the process (abort).
void list_check(const list_node *head, const char *label);

// Address of the record of type T whose list_node member is named by member.
#define LIST_ENTRY(node, T, member) \
    reinterpret_cast<T *>(reinterpret_cast<char *>(node) - offsetof(T, member))
