// The operators of the rule language and the test of one field value against
// one rule value. Operator codes come in pairs, the odd code negating the even
// one; a case-blind test of a text raises a code from 2 upward by 2, so codes
// 4/5 are case-blind "=="/"!=", 8/9 case-blind "<"/">" and so on up to 37.
// Numbers are unsigned 64-bit. Re-entrant; nothing here locks.
#pragma once

#include <cstdint>

struct regmatch;

constexpr int32_t EXPR_OP_FINDHEX = 0;
constexpr int32_t EXPR_OP_EQ = 2;
constexpr int32_t EXPR_OP_NE = 3;
constexpr int32_t EXPR_OP_LT = 6;
constexpr int32_t EXPR_OP_GT = 7;
constexpr int32_t EXPR_OP_LE = 10;
constexpr int32_t EXPR_OP_GE = 11;
constexpr int32_t EXPR_OP_FIND = 14;
constexpr int32_t EXPR_OP_GFIND = 18;
constexpr int32_t EXPR_OP_STARTSWITH = 22;
constexpr int32_t EXPR_OP_ENDSWITH = 26;
constexpr int32_t EXPR_OP_GLOB = 30;
constexpr int32_t EXPR_OP_MATCH = 34;
constexpr int32_t EXPR_OP_MAX = 37;  // highest code, case-blind "!match"

// Code of an operator name (exact spelling, one of the 20), or -1.
int32_t expr_op_code(const char *name);
// Name of a code; a raised code gives its plain name; "" for no operator.
const char *expr_op_name(int32_t code);

// A rule value prepared once, when its rule is added.
struct expr_operand {
    const char *text;        // the value as written (escapes resolved)
    uint64_t num;            // the value read as a number (0 when it is none)
    const uint8_t *hex;      // findhex: the bytes its hex digits stand for
    int32_t hex_len;         // their count; -1 when the value is no hex text
    const regmatch *re;       // match: compiled pattern, null to compile per test
    const regmatch *re_blind; // the same compiled case-blind
};

// Reads a rule value as a number: source-code notation (0x.., 0b.., octal,
// suffixes); a negative number wraps, a real one is cut toward zero; a
// text that is not a number gives 0 without logging.
uint64_t expr_read_number(const char *text);
// True when the whole text reads as a number as expr_read_number reads it.
bool expr_is_number(const char *text);
// Checks a findhex value: 0, or -1 with why (size bytes) telling what is wrong
// (an odd number of digits or a character that is not a hex digit).
int32_t expr_check_hex(const char *text, char *why, uint32_t size);
// The bytes of a findhex value as a tracked block (os_free it; null for no
// bytes) with their count in *len, or -1 in *len when the value is no hex text.
uint8_t *expr_hex_decode(const char *text, int32_t *len);

// 1 when the text value passes the test code (already raised when
// case-blind), else 0; an unknown code gives 0.
int32_t expr_test_text(const char *value, int32_t code, const expr_operand *rule);
// The same for a numeric value of width bytes (1, 2, 4 or 8; 0 means 8):
// "==" to ">=" compare numbers, findhex looks in the value's bytes in host
// order, every other operator is false.
int32_t expr_test_num(uint64_t value, uint32_t width, int32_t code, const expr_operand *rule);

// Tests value against rule_value with op (a plain or raised code), raised by
// 2 from code 2 upward when case_blind; "match" compiles its pattern for this
// test. With debug logs "[value op rule_value]" at dbg level. 1 or 0.
int32_t expr_operate_str(const char *value, const char *rule_value, int32_t op, int32_t case_blind, int32_t debug);
