// The hash dictionary against std::unordered_map<std::string, uintptr_t>, and
// the AVL map against std::map, on text and integer keys, in the same run.
// Figures are per operation (items/s); compare each pair of rows of the same
// operation and size:
//   insert  build a table of N keys from empty, then release it
//   hit     look up keys that are present (cycling through all N)
//   miss    look up keys that are absent
// Text keys are "k<random number>" of 8-16 characters. Both sides receive the
// key in their natural form, ready made: a C text for ours, a std::string for
// the standard containers; the stored keys are copies, so a hit compares
// texts and never succeeds by pointer identity.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench_pairs.h"
#include "libpal/basic/avl.h"
#include "libpal/basic/dict.h"

namespace {

struct key_set {
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<uintptr_t> present_int;
    std::vector<uintptr_t> absent_int;
};

// Appending keeps g++ 12 from a false -Wrestrict on "k" + std::string.
std::string key_text(uint64_t v)
{
    std::string s = "k";
    s += std::to_string(v);
    return s;
}

// Keys for n entries, made once per size; even numbers are stored, odd ones
// are the misses, so both sets look alike.
const key_set &keys_for(size_t n)
{
    static std::map<size_t, key_set> cache;
    key_set &ks = cache[n];
    if (ks.present.empty()) {
        std::mt19937_64 rng(n);
        for (size_t i = 0; i < n; i++) {
            uint64_t r = rng() >> 20;
            ks.present.push_back(key_text(r << 1));
            ks.absent.push_back(key_text((r << 1) | 1));
            ks.present_int.push_back(static_cast<uintptr_t>(r << 1));
            ks.absent_int.push_back(static_cast<uintptr_t>((r << 1) | 1));
        }
    }
    return ks;
}

// Adapters: one per container, with text (S) or integer keys.
struct dict_text {
    static constexpr bool text = true;
    dict *d = dict_new(DICT_F_COPY_KEY);
    ~dict_text() { dict_free(d); }
    void put(const std::string &k, uintptr_t v) { dict_set(d, k.c_str(), v); }
    uintptr_t get(const std::string &k) const { return dict_get(d, k.c_str(), 0); }
};

struct avl_text {
    static constexpr bool text = true;
    avl *t;
    avl_text()
    {
        avl_cfg cfg{AVL_F_COPY_KEY, nullptr, 0, 0, 0, nullptr};
        t = avl_new(&cfg);
    }
    ~avl_text() { avl_free(t); }
    void put(const std::string &k, uintptr_t v) { avl_set(t, reinterpret_cast<uintptr_t>(k.c_str()), v); }
    uintptr_t get(const std::string &k) const { return avl_get(t, reinterpret_cast<uintptr_t>(k.c_str())); }
};

// The standard containers, with the key type of the map.
template <typename M>
struct std_table {
    static constexpr bool text = std::is_same_v<typename M::key_type, std::string>;
    M m;
    void put(const typename M::key_type &k, uintptr_t v) { m[k] = v; }
    uintptr_t get(const typename M::key_type &k) const
    {
        auto it = m.find(k);
        return it == m.end() ? 0 : it->second;
    }
};

using umap_text = std_table<std::unordered_map<std::string, uintptr_t>>;
using map_text = std_table<std::map<std::string, uintptr_t>>;
using map_int = std_table<std::map<uintptr_t, uintptr_t>>;

struct avl_int {
    static constexpr bool text = false;
    avl *t = avl_new(nullptr);
    ~avl_int() { avl_free(t); }
    void put(uintptr_t k, uintptr_t v) { avl_set(t, k, v); }
    uintptr_t get(uintptr_t k) const { return avl_get(t, k); }
};

template <typename C>
const auto &present(const key_set &ks)
{
    if constexpr (C::text) {
        return ks.present;
    } else {
        return ks.present_int;
    }
}

template <typename C>
const auto &absent(const key_set &ks)
{
    if constexpr (C::text) {
        return ks.absent;
    } else {
        return ks.absent_int;
    }
}

template <typename C>
void BM_insert(benchmark::State &state)
{
    const auto &keys = present<C>(keys_for(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        C c;
        for (size_t i = 0; i < keys.size(); i++) {
            c.put(keys[i], i + 1);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

template <typename C, bool Hit>
void BM_lookup(benchmark::State &state)
{
    const key_set &ks = keys_for(static_cast<size_t>(state.range(0)));
    C c;
    const auto &stored = present<C>(ks);
    for (size_t i = 0; i < stored.size(); i++) {
        c.put(stored[i], i + 1);
    }
    const auto &probe = Hit ? present<C>(ks) : absent<C>(ks);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.get(probe[i]));
        if (++i == probe.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

#define CONTAINER_PAIR(OURS, PEER)                                                       \
    BENCHMARK_TEMPLATE(BM_insert, OURS)->Arg(1 << 10)->Arg(1 << 17);                     \
    BENCHMARK_TEMPLATE(BM_insert, PEER)->Arg(1 << 10)->Arg(1 << 17);                     \
    BENCHMARK_TEMPLATE(BM_lookup, OURS, true)->Name("BM_hit<" #OURS ">")->Arg(1 << 10)->Arg(1 << 17);  \
    BENCHMARK_TEMPLATE(BM_lookup, PEER, true)->Name("BM_hit<" #PEER ">")->Arg(1 << 10)->Arg(1 << 17);  \
    BENCHMARK_TEMPLATE(BM_lookup, OURS, false)->Name("BM_miss<" #OURS ">")->Arg(1 << 10)->Arg(1 << 17); \
    BENCHMARK_TEMPLATE(BM_lookup, PEER, false)->Name("BM_miss<" #PEER ">")->Arg(1 << 10)->Arg(1 << 17);

CONTAINER_PAIR(dict_text, umap_text)
CONTAINER_PAIR(avl_text, map_text)
CONTAINER_PAIR(avl_int, map_int)

}  // namespace

// Dictionary lookups at least as fast as std::unordered_map; the other rows
// have no goal.
VEXA_BENCH_GOALS({"BM_hit<dict_text>", "<= 1.0x"}, {"BM_miss<dict_text>", "<= 1.0x"});
VEXA_BENCH_PAIRS_MAIN({"dict_text", "umap_text"}, {"avl_text", "map_text"}, {"avl_int", "map_int"})
