// Number texts: a parser for numeric constants in source-code notation, the
// size parser with unit suffixes, human-readable sizes, decimal text with
// thousands separators and duration texts. All re-entrant; the one function
// with a static result keeps it per thread.
#pragma once

#include <cstdint>

constexpr int32_t STR_NUM_INT = 6;    // result kind: 64-bit integer in i
constexpr int32_t STR_NUM_REAL = 18;  // result kind: real number in d
constexpr int32_t STR_NUM_ERROR = -1;

struct str_num_result {
    int32_t kind;  // STR_NUM_INT, STR_NUM_REAL or STR_NUM_ERROR
    int64_t i;
    double d;
};

// Reads a numeric constant: digits of base, "0x"/"0b" prefixes, a leading "0"
// making a base-10 number octal, a fraction, an exponent ("e" decimal, "p"
// hexadecimal/binary), suffixes "u" (once) and "l" (at most twice), an
// optional sign. Errors are logged ("invalid digit\n", "exponent\n", "number
// too long\n") and give kind STR_NUM_ERROR. An integer too big for 64 bits
// comes back as a real number.
str_num_result str_parse_all_number(const char *text, int32_t base);
// 64-bit integer (base 10 or 16); a real result is rounded toward zero and
// clamped to the 64-bit range (NaN gives 0); errors give 0.
int64_t str_to_int64(const char *text, int32_t base);
double str_to_real(const char *text);  // base 10; errors give 0
// Hexadecimal to 32 bits: the low 32 bits of the 64-bit value (a bit pattern).
int32_t str_hex_to_int32(const char *text);

// Size parser: a decimal number with an optional unit suffix ("k" 1024, "kB"
// 1000, "M" 1048576 ...). A sign, white space, an unknown suffix, any other
// character or a product beyond 64 bits gives 0.
uint64_t str_parse_size(const char *text);

// Human-readable size: with unit > 0 the rounded quotient "%llu"; with unit 0
// "0", "%llu" below 1024, else one decimal and a letter of "KMGTPEZY"
// ("1.5K"). Returns out.
char *str_size_human(uint64_t value, uint64_t unit, char *out, uint32_t size);
// The same (unit 0) in a buffer of the calling thread, valid until its next call.
const char *str_size_human_s(uint64_t value);

// Decimal digits of value, with "," after every third digit from the right
// when sep is true, cut to size. Returns out.
char *str_u64_text(uint64_t value, bool sep, char *out, uint32_t size);

// "1 day 2 hours 3 minutes" or, below a minute left, "... 4.500 seconds".
char *str_duration_text(double seconds, char *out, uint32_t size);
// Clock form: "D_HH:MM:SS", "HH:MM:SS" or "MM:SS".
char *str_clock_text(int64_t seconds, char *out, uint32_t size);
// "1 year 2 months 3 days 4 hours " (larger units only when not zero).
char *str_hours_text(int64_t hours, char *out, uint32_t size);
