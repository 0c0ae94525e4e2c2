// AVL map. Insertion and deletion recurse down one path and report on the
// way back whether the subtree's height changed; the balance factors are
// kept exact, so a rotation repairs any factor of +-2 in O(1).
#include "libpal/basic/avl.h"

#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/memory/os_mem.h"

namespace {

inline bool text_keys(const avl *map)
{
    return map->flags & (AVL_F_COPY_KEY | AVL_F_REF_KEY);
}

// The comparator's result reduced to -1, 0 or +1.
inline int key_order(const avl *map, uintptr_t a, uintptr_t b)
{
    int r;
    if (map->cmp) {
        r = map->cmp(reinterpret_cast<const void *>(a), reinterpret_cast<const void *>(b));
    } else if (text_keys(map)) {
        r = strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
    } else {
        return (a > b) - (a < b);
    }
    return (r > 0) - (r < 0);
}

uintptr_t pool_strdup(avl *map, uintptr_t text)
{
    if (text == 0) {
        return 0;
    }
    const char *s = reinterpret_cast<const char *>(text);
    uint32_t size = static_cast<uint32_t>(strlen(s) + 1);
    void *copy = map->hpool->alloc(map->hpool, size);
    if (copy) {
        memcpy(copy, s, size);
    }
    return reinterpret_cast<uintptr_t>(copy);
}

void pool_release(avl *map, uintptr_t text)
{
    map->hpool->free(map->hpool, reinterpret_cast<void *>(text));
}

// The forms in which a key and a value are stored, made before anything in
// the tree changes so that a failed copy leaves the map as it was.
struct stored_pair {
    uintptr_t key;
    uintptr_t value;
};

bool make_copies(avl *map, uintptr_t key, uintptr_t value, stored_pair *out)
{
    out->key = key;
    out->value = value;
    if ((map->flags & AVL_F_COPY_KEY) && !(out->key = pool_strdup(map, key))) {
        return false;
    }
    if ((map->flags & AVL_F_COPY_VALUE) && value && !(out->value = pool_strdup(map, value))) {
        if (map->flags & AVL_F_COPY_KEY) {
            pool_release(map, out->key);
        }
        return false;
    }
    return true;
}

void release_value(avl *map, uintptr_t value)
{
    if (map->flags & AVL_F_COPY_VALUE) {
        pool_release(map, value);
    } else if (map->flags & AVL_F_OWN_VALUE) {
        os_free(reinterpret_cast<void *>(value));
    } else if ((map->flags & AVL_F_FREE_VALUE) && map->free_value) {
        map->free_value(value);
    }
}

void release_entry(avl *map, avl_node *node)
{
    if (map->flags & AVL_F_COPY_KEY) {
        pool_release(map, node->key);
    }
    release_value(map, node->value);
}

// Rotations with the balance update that holds for any balances of the two
// nodes involved (not only the +-2 cases), so both insertion and deletion
// use them unchanged.
avl_node *rotate_left(avl_node *x)
{
    avl_node *y = x->right;
    x->right = y->left;
    y->left = x;
    x->balance = static_cast<int8_t>(x->balance - 1 - (y->balance > 0 ? y->balance : 0));
    y->balance = static_cast<int8_t>(y->balance - 1 + (x->balance < 0 ? x->balance : 0));
    return y;
}

avl_node *rotate_right(avl_node *x)
{
    avl_node *y = x->left;
    x->left = y->right;
    y->right = x;
    x->balance = static_cast<int8_t>(x->balance + 1 - (y->balance < 0 ? y->balance : 0));
    y->balance = static_cast<int8_t>(y->balance + 1 + (x->balance > 0 ? x->balance : 0));
    return y;
}

// Repairs a node of balance +-2: a single rotation when the heavy child
// leans the same way or not at all, a double rotation otherwise. Returns the
// new root of the subtree.
avl_node *rebalance(avl_node *node)
{
    if (node->balance > 0) {
        if (node->right->balance < 0) {
            node->right = rotate_right(node->right);
        }
        return rotate_left(node);
    }
    if (node->left->balance > 0) {
        node->left = rotate_left(node->left);
    }
    return rotate_right(node);
}

// Gives node the new key and value; false (node unchanged) when a copy
// failed. The very value the node holds stays as it is: releasing it first
// would leave the node with a freed value.
bool replace_entry(avl *map, avl_node *node, uintptr_t key, uintptr_t value)
{
    bool same_value = value == node->value;
    stored_pair pair;
    if (!make_copies(map, key, same_value ? 0 : value, &pair)) {
        return false;
    }
    if (map->flags & AVL_F_COPY_KEY) {
        pool_release(map, node->key);
    }
    node->key = pair.key;
    if (!same_value) {
        release_value(map, node->value);
        node->value = pair.value;
    }
    return true;
}

enum class set_result { added, replaced, failed };

// Inserts below *link; true when the subtree there grew in height.
bool insert_at(avl *map, avl_node **link, uintptr_t key, uintptr_t value, set_result *result)
{
    avl_node *node = *link;
    stored_pair pair;
    if (!node) {
        node = static_cast<avl_node *>(map->hslab->alloc(map->hslab, sizeof(avl_node)));
        if (!node || !make_copies(map, key, value, &pair)) {
            map->hslab->free(map->hslab, node);
            *result = set_result::failed;
            return false;
        }
        *node = avl_node{pair.key, pair.value, nullptr, nullptr, 0};
        *link = node;
        map->count++;
        *result = set_result::added;
        return true;
    }
    int c = key_order(map, key, node->key);
    if (c == 0) {
        *result = replace_entry(map, node, key, value) ? set_result::replaced : set_result::failed;
        return false;
    }
    if (!insert_at(map, c < 0 ? &node->left : &node->right, key, value, result)) {
        return false;
    }
    node->balance = static_cast<int8_t>(node->balance + c);
    if (node->balance == 0) {
        return false;
    }
    if (node->balance == 1 || node->balance == -1) {
        return true;
    }
    // After an insertion a rotation restores the subtree's old height.
    *link = rebalance(node);
    return false;
}

// The subtree on one side (left_side) of *link lost one level; true when
// *link's own subtree lost one as well.
bool after_shrink(avl_node **link, bool left_side)
{
    avl_node *node = *link;
    node->balance = static_cast<int8_t>(node->balance + (left_side ? 1 : -1));
    if (node->balance == 1 || node->balance == -1) {
        return false;
    }
    if (node->balance == 0) {
        return true;
    }
    *link = rebalance(node);
    // Only a rotation over a child of balance 0 keeps the height.
    return (*link)->balance == 0;
}

// Unlinks the extreme node (leftmost when left, else rightmost) of the
// non-empty subtree *link into *out; true when that subtree shrank.
bool detach_extreme(avl_node **link, bool left, avl_node **out)
{
    avl_node *node = *link;
    avl_node **next = left ? &node->left : &node->right;
    if (!*next) {
        *out = node;
        *link = left ? node->right : node->left;
        return true;
    }
    return detach_extreme(next, left, out) && after_shrink(link, left);
}

// Puts the in-order neighbour from the heavier side in the place of node,
// which has two children; true when the subtree shrank.
bool replace_by_neighbour(avl_node **link, avl_node *node)
{
    bool from_right = node->balance == 1;
    avl_node *neighbour = nullptr;
    bool shrank = detach_extreme(from_right ? &node->right : &node->left, from_right, &neighbour);
    neighbour->left = node->left;
    neighbour->right = node->right;
    neighbour->balance = node->balance;
    *link = neighbour;
    return shrank && after_shrink(link, !from_right);
}

// Removes key below *link into *removed; true when the subtree shrank.
bool remove_at(avl *map, avl_node **link, uintptr_t key, avl_node **removed)
{
    avl_node *node = *link;
    if (!node) {
        return false;
    }
    int c = key_order(map, key, node->key);
    if (c != 0) {
        return remove_at(map, c < 0 ? &node->left : &node->right, key, removed) && after_shrink(link, c < 0);
    }
    *removed = node;
    if (!node->left || !node->right) {
        *link = node->left ? node->left : node->right;
        return true;
    }
    return replace_by_neighbour(link, node);
}

// Height of the subtree, checking order against *prev (the in-order
// predecessor), the balance factors and counting the nodes.
struct check_state {
    const avl *map;
    const avl_node *prev;
    uint64_t count;
    bool ok;
};

int32_t check_subtree(check_state *st, const avl_node *node)
{
    if (!node) {
        return 0;
    }
    int32_t left = check_subtree(st, node->left);
    if (st->prev && key_order(st->map, st->prev->key, node->key) >= 0) {
        LOGE("pal", "avl %p: node %p is not above its predecessor\n", static_cast<const void *>(st->map),
             static_cast<const void *>(node));
        st->ok = false;
    }
    st->prev = node;
    st->count++;
    int32_t right = check_subtree(st, node->right);
    if (node->balance != right - left || node->balance < -1 || node->balance > 1) {
        LOGE("pal", "avl %p: node %p has balance %d, heights %d/%d\n", static_cast<const void *>(st->map),
             static_cast<const void *>(node), node->balance, left, right);
        st->ok = false;
    }
    return 1 + (left > right ? left : right);
}

// Pushes node and its chain of children toward the walk's first side.
void iter_descend(avl_iter *iter, avl_node *node)
{
    while (node) {
        if (!LOG2_ASSERT("pal", iter->depth < AVL_ITER_DEPTH)) {
            return;
        }
        iter->stack[iter->depth++] = node;
        node = iter->direction ? node->right : node->left;
    }
}

}  // namespace

avl *avl_new(const avl_cfg *cfg)
{
    const avl_cfg none{};
    if (!cfg) {
        cfg = &none;
    }
    struct avl *avl = static_cast<struct avl *>(os_zmalloc(sizeof(struct avl)));
    if (!LOG2_ASSERT("pal", avl != NULL)) {
        return nullptr;
    }
    avl->flags = cfg->flags;
    avl->cmp = cfg->cmp;
    avl->free_value = cfg->free_value;
    avl->hslab = mem_slab_mgr_init(cfg->slab_kind, cfg->slab_option, sizeof(avl_node));
    avl->hpool = mem_pool_mgr_init(cfg->pool_kind);
    if (!LOG2_ASSERT("pal", avl->hslab != NULL) || !LOG2_ASSERT("pal", avl->hpool != NULL)) {
        avl_free(avl);
        return nullptr;
    }
    return avl;
}

void avl_free(avl *map)
{
    if (!map) {
        return;
    }
    // Copied texts go with the pool; values held elsewhere are released here.
    if (map->flags & (AVL_F_OWN_VALUE | AVL_F_FREE_VALUE) && !(map->flags & AVL_F_COPY_VALUE)) {
        avl_iter it;
        avl_iter_init(&it, map, 0);
        while (avl_iter_next(&it)) {
            release_value(map, it.value);
        }
    }
    if (map->hslab) {
        map->hslab->destroy(map->hslab);
    }
    if (map->hpool) {
        map->hpool->destroy(map->hpool);
    }
    os_free(map);
}

bool avl_set(avl *map, uintptr_t key, uintptr_t value)
{
    if (!LOG2_ASSERT("pal", map != NULL)) {
        return false;
    }
    set_result result = set_result::failed;
    insert_at(map, &map->root, key, value, &result);
    return result == set_result::added;
}

avl_node *avl_find_node(const avl *map, uintptr_t key)
{
    if (!map) {
        return nullptr;
    }
    avl_node *node = map->root;
    if (!map->cmp && !text_keys(map)) {
        // Integer keys, the common case: no comparator call on the way down.
        while (node && node->key != key) {
            node = key < node->key ? node->left : node->right;
        }
        return node;
    }
    while (node) {
        int c = key_order(map, key, node->key);
        if (c == 0) {
            return node;
        }
        node = c < 0 ? node->left : node->right;
    }
    return nullptr;
}

uintptr_t avl_get(const avl *map, uintptr_t key)
{
    const avl_node *node = avl_find_node(map, key);
    return node ? node->value : 0;
}

bool avl_del(avl *map, uintptr_t key)
{
    if (!LOG2_ASSERT("pal", map != NULL)) {
        return false;
    }
    avl_node *removed = nullptr;
    remove_at(map, &map->root, key, &removed);
    if (!removed) {
        return false;
    }
    release_entry(map, removed);
    map->hslab->free(map->hslab, removed);
    map->count--;
    return true;
}

uint64_t avl_count(const avl *map)
{
    return map ? map->count : 0;
}

void avl_iter_init(avl_iter *iter, const avl *map, int32_t direction)
{
    iter->key = 0;
    iter->value = 0;
    iter->node = nullptr;
    iter->depth = 0;
    iter->direction = direction ? 1 : 0;
    if (map) {
        iter_descend(iter, map->root);
    }
}

bool avl_iter_next(avl_iter *iter)
{
    if (iter->depth == 0) {
        iter->node = nullptr;
        return false;
    }
    avl_node *node = iter->stack[--iter->depth];
    iter->node = node;
    iter->key = node->key;
    iter->value = node->value;
    iter_descend(iter, iter->direction ? node->left : node->right);
    return true;
}

bool avl_check(const avl *map)
{
    if (!LOG2_ASSERT("pal", map != NULL)) {
        return false;
    }
    check_state st{map, nullptr, 0, true};
    check_subtree(&st, map->root);
    if (st.count != map->count) {
        LOGE("pal", "avl %p: %llu nodes, count %llu\n", static_cast<const void *>(map),
             static_cast<unsigned long long>(st.count), static_cast<unsigned long long>(map->count));
        st.ok = false;
    }
    return st.ok;
}
