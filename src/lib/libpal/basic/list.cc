// Intrusive list: the out-of-line checks and bulk moves.
#include "libpal/basic/list.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

void list_del_from(list_node *head, list_node *node)
{
    // Reached only through a programming error, so it stops the process even
    // in builds that compile assert() away, with the C library's message form.
    if (list_empty(head)) {
        fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, __FILE__, __LINE__,
                __PRETTY_FUNCTION__, "!list_empty(head)");
        abort();
    }
    list_del(node);
}

void list_splice(list_node *head, list_node *from)
{
    if (list_empty(from)) {
        return;
    }
    list_node *first = from->next;
    list_node *last = from->prev;
    list_node *tail = head->prev;
    tail->next = first;
    first->prev = tail;
    last->next = head;
    head->prev = last;
    list_init(from);
}

uint32_t list_count(const list_node *head)
{
    uint32_t n = 0;
    for (const list_node *p = head->next; p != head; p = p->next) {
        n++;
    }
    return n;
}

[[noreturn]] static void list_report_corrupt(const char *label, const list_node *node, uint32_t index,
                                             const list_node *head)
{
    fprintf(stderr, "%s: prev corrupt in node %p (%u) of %p\n", label, static_cast<const void *>(node), index,
            static_cast<const void *>(head));
    abort();
}

void list_check(const list_node *head, const char *label)
{
    const list_node *prev = head;
    uint32_t index = 0;
    for (const list_node *p = head->next; p != head; prev = p, p = p->next, index++) {
        if (p->prev != prev) {
            list_report_corrupt(label, p, index, head);
        }
    }
    // The head's own prev closes the circle and must name the last member.
    if (head->prev != prev) {
        list_report_corrupt(label, head, index, head);
    }
}
