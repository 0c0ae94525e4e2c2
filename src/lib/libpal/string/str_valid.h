// Validation of texts that operators and clients hand in: digit strings,
// IPv6-style addresses, names safe to use as keys or file names, and a
// checker that reports why a text was refused. Pure functions; any thread.
#pragma once

#include <cstdint>

constexpr uint32_t STR_VALID_REASON_SIZE = 4096;  // size of a reason text

// Checker flags; every set flag is one test, run in this order.
constexpr uint32_t STR_VALID_NOT_EMPTY = 0x01;    // "Can't be empty"
constexpr uint32_t STR_VALID_NAME = 0x02;         // none of ; / \ " ' ? : @ # and blank
constexpr uint32_t STR_VALID_NO_AMP_EQ = 0x04;    // none of "&="
constexpr uint32_t STR_VALID_NO_AMP = 0x08;       // no "&"
constexpr uint32_t STR_VALID_NO_BRACKETS = 0x10;  // none of "[]"

// True when s is non-empty and holds decimal digits only.
bool str_is_digits(const char *s);
// True when s holds two or more ":" (an IPv6-style address).
bool str_is_ipv6(const char *s);
// True when s holds none of ; / \ " ' ? : @ # or blank (an empty name passes; null fails).
bool str_is_safe_name(const char *s);

// Runs the tests of flags on text (null counts as empty). Returns 0 with an
// empty reason, or -1 with the first failure's reason in reason (size bytes,
// normally STR_VALID_REASON_SIZE): "Can't be empty" or "Can't Contain [%s]"
// with the offending set. reason may be null. Nothing is logged.
int32_t str_valid_check(const char *text, uint32_t flags, char *reason, uint32_t size);
