// Comparison functions for sorting, searching and ordered containers, chosen
// by value-type code. Every comparator returns a negative value, 0 or a
// positive value (a before b, equal, a after b); the descending form reverses
// the sign. Stateless: any thread may call.
//
// Codes (even: the values themselves, passed in the pointer arguments as
// pointer-sized integers or text pointers, the form the AVL map passes its
// keys in; odd: the values two element addresses point to, the form a sort
// or binary search over an array passes):
//   6, 7    unsigned 64-bit
//   8, 9    signed 8-bit characters
//   14, 15  signed 32-bit
//   16, 17  unsigned 32-bit (17: pointer-size elements)
//   20, 21  texts, byte-wise exact comparison
#pragma once

#include <cstdint>

typedef int (*cmp_proc)(const void *a, const void *b);

constexpr int32_t CMP_U64 = 6;
constexpr int32_t CMP_PU64 = 7;
constexpr int32_t CMP_I8 = 8;
constexpr int32_t CMP_PI8 = 9;
constexpr int32_t CMP_I32 = 14;
constexpr int32_t CMP_PI32 = 15;
constexpr int32_t CMP_U32 = 16;
constexpr int32_t CMP_PUPTR = 17;
constexpr int32_t CMP_STR = 20;
constexpr int32_t CMP_PSTR = 21;

// Ascending (descending false) or descending comparator for val_type; null
// after "val_type=%d not support" at err level for an unknown code.
cmp_proc cmp_val_get_proc(int32_t val_type, bool descending);

// Comparator for an array of text pointers: proc itself when not null;
// otherwise by mode: bits 0x3 compare the texts the elements point to, bit
// 0x4 the element values as unsigned numbers, bit 0x8 texts reached through
// two levels of pointers (checked in that order). Any other mode logs
// "mode=0x%x not support" at err level and gives null.
cmp_proc cmp_array_get_proc(uint32_t mode, cmp_proc proc, bool descending);

// Search comparator (key, element address) for codes 9, 15, 7, 17 and 21:
// for the numeric codes key is the address of the key value, for 21 it is
// the text itself and the element holds a text pointer. Null after
// "val_type=%d not support" for any other code.
cmp_proc cmp2_val_get_find_proc(int32_t val_type);

// Unsigned 64-bit search comparison of *key with *element; traces
// "a=%llu b=%llu" at dbg level.
int cmp2_puint64(const void *key, const void *element);

// Element comparators offered beside the codes: signed 64-bit, and double,
// where unordered values (NaN) compare as not equal (positive).
int cmp_pint64(const void *a, const void *b);
int cmp_pdouble(const void *a, const void *b);
