// Algorithms over plain arrays of n elements of size bytes each, used by the
// typed vectors and by anyone holding a bare array. They never allocate and
// are not locked; comparators come from the comparator tables (cmp.h).
#pragma once

#include <cstdint>

#include "libpal/basic/cmp.h"

// Sortedness of an array (array_sorted_state).
constexpr int32_t ARRAY_UNSORTED = 0;
constexpr int32_t ARRAY_ALL_EQUAL = 1;  // also fewer than two elements
constexpr int32_t ARRAY_ASCENDING = 2;
constexpr int32_t ARRAY_DESCENDING = 3;

// In-place quicksort with cmp (not stable).
void array_qsort(void *base, uint32_t n, uint32_t size, cmp_proc cmp);
// In-place bubble sort with cmp; stable (equal elements keep their order).
void array_bubble_sort(void *base, uint32_t n, uint32_t size, cmp_proc cmp);

// Binary search of an ascending array with a search comparator
// cmp(key, element). Index of an equal element, or -1.
int32_t array_bsearch(const void *key, const void *base, uint32_t n, uint32_t size, cmp_proc cmp);

// Index of the first element whose bytes equal *element, or -1.
int32_t array_find(const void *base, uint32_t n, uint32_t size, const void *element);
// Number of elements whose bytes equal *element.
uint32_t array_count_of(const void *base, uint32_t n, uint32_t size, const void *element);

// One of ARRAY_UNSORTED ... ARRAY_DESCENDING under cmp.
int32_t array_sorted_state(const void *base, uint32_t n, uint32_t size, cmp_proc cmp);

// Removes each element that compares equal to the one before it, keeping the
// first of every run; returns the new element count. The slots behind it
// keep stale bytes (the caller clears them if it needs to).
uint32_t array_unique(void *base, uint32_t n, uint32_t size, cmp_proc cmp);

// Reverses the order of the elements in place.
void array_reverse(void *base, uint32_t n, uint32_t size);
