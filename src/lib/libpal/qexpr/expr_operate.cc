/*
 * Evaluates one field value, a text or a 64-bit number, against one rule value under an operator
 * code. Each test first splits the code with op_split into the plain even code of its pair, the
 * odd-member flag and the case-blind flag, so the comparisons deal with plain pairs.
 * expr_test_text and expr_test_num work on an expr_operand prepared beforehand; expr_operate_str
 * builds a short-lived one and ends in expr_test_text. A negation is applied last, by comparing
 * the plain outcome with the odd-member flag; the ordering pairs are the exception.
 */
#include "libpal/qexpr/expr_operate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/regex/regmatch.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_match.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_tool.h"

namespace {

struct op_entry {
    int32_t code;
    const char *name;
};

constexpr op_entry op_table[] = {
    {0, "findhex"},     {1, "!findhex"},     {2, "=="},        {3, "!="},          {6, "<"},
    {7, ">"},           {10, "<="},          {11, ">="},       {14, "find"},       {15, "!find"},
    {18, "gfind"},      {19, "!gfind"},      {22, "startswith"}, {23, "!startswith"}, {26, "endswith"},
    {27, "!endswith"},  {30, "glob"},        {31, "!glob"},    {34, "match"},      {35, "!match"},
};

// A code split into its operator pair, the member of the pair and the
// case-blind raise.
struct op_parts {
    int32_t base;  // even plain code of the pair
    bool second;   // the odd member: the negation, or ">" / ">="
    bool blind;
};

// Codes 0 and 1 stand apart; from 2 on, each group of four holds a pair and its case-blind copy.
// Code 9: 9 - 2 = 7, 7 / 4 = 1 gives base 6, 7 & 2 marks it blind and the odd code picks the
// second member, so it is the case-blind ">". On false, out is not written.
bool op_split(int32_t code, op_parts *out)
{
    if (code < 0 || code > EXPR_OP_MAX)
        return false;
    out->second = (code & 1) != 0;
    if (code < 2) {
        out->base = EXPR_OP_FINDHEX;
        out->blind = false;
        return true;
    }
    out->base = 2 + ((code - 2) / 4) * 4;
    out->blind = ((code - 2) & 2) != 0;
    return true;
}

int fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Orders by unsigned bytes, with only A-Z folded. A shorter b ends the loop too, as its zero byte
// differs from the non-zero byte in a.
int fold_cmp(const char *a, const char *b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    while (*x && fold(*x) == fold(*y)) {
        ++x;
        ++y;
    }
    return fold(*x) - fold(*y);
}

// The odd member here is the mirrored comparison, not the negation: for equal values cmp is 0, so
// "<" and ">" are both false while "<=" and ">=" are both true.
int32_t order_result(int cmp, const op_parts &op)
{
    if (op.base == EXPR_OP_LT)
        return op.second ? cmp > 0 : cmp < 0;
    return op.second ? cmp >= 0 : cmp <= 0;
}

bool bytes_contain(const void *data, size_t len, const expr_operand *rule)
{
    if (rule->hex_len < 0)
        return false;
    // An empty rule value is contained in anything; returning here keeps its null hex pointer away
    // from memmem.
    if (rule->hex_len == 0)
        return true;
    return memmem(data, len, rule->hex, (size_t)rule->hex_len) != nullptr;
}

bool text_match(const char *value, const op_parts &op, const expr_operand *rule)
{
    const regmatch *re = op.blind ? rule->re_blind : rule->re;
    if (re)
        return regmatch_exec(re, value) == 1;
    // Without a compiled pattern in the operand, as in expr_operate_str, it is compiled for this
    // test alone. Any result but 1 counts as no match, which "!match" then turns into a hit.
    return regmatch_imp(rule->text, value, op.blind) == 1;
}

// The plain (not negated) test of one pair on a text.
bool text_test(const char *value, const op_parts &op, const expr_operand *rule)
{
    const char *r = rule->text;
    switch (op.base) {
    case EXPR_OP_EQ:
        return (op.blind ? fold_cmp(value, r) : strcmp(value, r)) == 0;
    case EXPR_OP_FIND:
    case EXPR_OP_GFIND:
        return (op.blind ? str_istr(value, r) : strstr(value, r)) != nullptr;
    case EXPR_OP_STARTSWITH:
        return op.blind ? str_has_iprefix(value, r) : str_has_prefix(value, r);
    case EXPR_OP_ENDSWITH:
        return op.blind ? str_has_isuffix(value, r) : str_has_suffix(value, r);
    case EXPR_OP_GLOB:
        return op.blind ? str_imatch(value, r) : str_match(value, r);
    case EXPR_OP_MATCH:
        return text_match(value, op, rule);
    default:
        return false;
    }
}

// The value is narrowed first so that exactly its own bytes are searched. On a little-endian host
// 0x1234 of width 2 lies in memory as 34 12, so findhex "3412" hits and "1234" does not.
bool number_bytes_contain(uint64_t value, uint32_t width, const expr_operand *rule)
{
    uint8_t v8 = (uint8_t)value;
    uint16_t v16 = (uint16_t)value;
    uint32_t v32 = (uint32_t)value;
    switch (width) {
    case 1:
        return bytes_contain(&v8, 1, rule);
    case 2:
        return bytes_contain(&v16, 2, rule);
    case 4:
        return bytes_contain(&v32, 4, rule);
    default:
        return bytes_contain(&value, 8, rule);
    }
}

int three_way(uint64_t a, uint64_t b)
{
    // A subtraction would not do: the unsigned difference wraps below zero and does not fit an
    // int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Accepts an optional sign, an optional dot, then a digit: "-.5" passes; "", "-" and "nan" do not.
// Only the start is looked at, the parser judges the rest.
bool looks_numeric(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '.')
        ++p;
    return *p >= '0' && *p <= '9';
}

}  // namespace

int32_t expr_op_code(const char *name)
{
    if (!name)
        return -1;
    for (const op_entry &e : op_table)
        if (strcmp(e.name, name) == 0)
            return e.code;
    return -1;
}

const char *expr_op_name(int32_t code)
{
    op_parts op;
    if (!op_split(code, &op))
        return "";
    int32_t plain = op.base + (op.second ? 1 : 0);
    for (const op_entry &e : op_table)
        if (e.code == plain)
            return e.name;
    return "";
}

uint64_t expr_read_number(const char *text)
{
    if (!text || !looks_numeric(text))
        return 0;
    str_num_result n = str_parse_all_number(text, 10);
    if (n.kind == STR_NUM_INT)
        return (uint64_t)n.i;
    if (n.kind != STR_NUM_REAL || std::isnan(n.d))
        return 0;
    // From 2^64 upward the cast to uint64_t would be undefined, so the result saturates.
    if (n.d >= 18446744073709551616.0)
        return UINT64_MAX;
    // A negative real goes through int64_t, since casting it straight to unsigned is undefined:
    // -1.5 is cut to -1 and wraps to 2^64 - 1. At -2^63 and below it clamps.
    if (n.d < 0)
        return n.d <= -9223372036854775808.0 ? (uint64_t)INT64_MIN : (uint64_t)(int64_t)n.d;
    return (uint64_t)n.d;
}

bool expr_is_number(const char *text)
{
    return text && looks_numeric(text) && str_parse_all_number(text, 10).kind != STR_NUM_ERROR;
}

int32_t expr_check_hex(const char *text, char *why, uint32_t size)
{
    size_t n = 0;
    for (const char *p = text; *p; ++p, ++n) {
        bool digit = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        if (!digit) {
            snprintf(why, size, "[%c] is not a hex digit", *p);
            return -1;
        }
    }
    if (n % 2) {
        snprintf(why, size, "odd number of hex digits");
        return -1;
    }
    return 0;
}

uint8_t *expr_hex_decode(const char *text, int32_t *len)
{
    *len = -1;
    if (!text || expr_check_hex(text, nullptr, 0) < 0)
        return nullptr;
    // Empty text is valid hex of no bytes; only *len tells this null from a failure, where it
    // stays -1.
    if (!*text) {
        *len = 0;
        return nullptr;
    }
    int32_t n = 0;
    auto *bytes = static_cast<uint8_t *>(str_hex_to_bytes_dup(text, &n));
    if (bytes)
        *len = n;
    return bytes;
}

int32_t expr_test_text(const char *value, int32_t code, const expr_operand *rule)
{
    op_parts op;
    if (!value || !op_split(code, &op))
        return 0;
    if (op.base == EXPR_OP_FINDHEX) {
        // Checked before the negation, so a value that is no hex text fails "!findhex" as well as
        // "findhex".
        if (rule->hex_len < 0)
            return 0;
        return bytes_contain(value, strlen(value), rule) != op.second;
    }
    if (op.base == EXPR_OP_LT || op.base == EXPR_OP_LE)
        return order_result(op.blind ? fold_cmp(value, rule->text) : strcmp(value, rule->text), op);
    return text_test(value, op, rule) != op.second;
}

int32_t expr_test_num(uint64_t value, uint32_t width, int32_t code, const expr_operand *rule)
{
    op_parts op;
    if (!op_split(code, &op))
        return 0;
    switch (op.base) {
    case EXPR_OP_FINDHEX:
        if (rule->hex_len < 0)
            return 0;
        return number_bytes_contain(value, width, rule) != op.second;
    case EXPR_OP_EQ:
        return (value == rule->num) != op.second;
    case EXPR_OP_LT:
    case EXPR_OP_LE:
        return order_result(three_way(value, rule->num), op);
    default:
        // Text operators fail on numbers together with their negations: "!find" gives 0 here, not
        // 1.
        return 0;
    }
}

int32_t expr_operate_str(const char *value, const char *rule_value, int32_t op, int32_t case_blind, int32_t debug)
{
    op_parts parts;
    if (!value || !rule_value || !op_split(op, &parts))
        return 0;
    int32_t code = op;
    // A code that is already blind must not be raised again: 5, the case-blind "!=", would become
    // 7, which is ">".
    if (case_blind && op >= 2 && !parts.blind)
        code += 2;
    expr_operand rule = {rule_value, 0, nullptr, -1, nullptr, nullptr};
    uint8_t *bytes = nullptr;
    if (parts.base == EXPR_OP_FINDHEX) {
        bytes = expr_hex_decode(rule_value, &rule.hex_len);
        rule.hex = bytes;
    }
    int32_t hit = expr_test_text(value, code, &rule);
    // rule.hex points to this block, so it is freed only after the test.
    os_free(bytes);
    if (debug)
        LOGD("pal", "[%s %s %s]\n", value, expr_op_name(op), rule_value);
    return hit;
}
