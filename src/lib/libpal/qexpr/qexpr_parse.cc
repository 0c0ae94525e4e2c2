/*
 * Compiles rule text into a qexpr_list with a state machine fed one character at a time. The
 * pieces of a statement collect in name_, op_ and value_; when its value ends, complete turns them
 * into a rule record and pushes it. Commands are stored like rules and run only after the whole
 * text has parsed. "@include" starts a second parser that fills the list's included rules but
 * shares its mode, its pattern budget and the error buffer. The first error ends the parse with
 * -1, leaving a partly filled list for the caller to release.
 */
#include "libpal/qexpr/qexpr_parse.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/qexpr/qexpr_rules.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_map.h"

namespace {

// Parser states; the numbers appear in the "Incomplete expression" text and
// follow the numbers of the syntax errors met in the same place.
enum parse_state : int32_t {
    S_START = 0,       // start of a statement
    S_MARK = 1,        // after "!" or "@": the name follows
    S_NAME = 2,
    S_PRE_OP = 3,
    S_OP = 4,
    S_PRE_VALUE = 5,
    S_VALUE = 6,       // unquoted value
    S_QUOTED = 7,      // "..." with backslash escapes
    S_LITERAL = 8,     // '...' taken as written
    S_POST_VALUE = 9,
    S_COMMENT = 10,    // "#" up to the line end or ";"
    S_QCOMMENT = 11,   // '...' at the start of a statement
    S_TILDE = 12,      // after "~": "!", "@" or the name follows
};

// Longest operator text collected; in_op refuses the character that would be the 64th.
constexpr size_t OP_MAX = 63;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_name_start(char c)
{
    return is_letter(c) || c == '_';
}

// c is tested for zero first because strchr also finds the terminating zero of its string.
bool is_name_char(char c)
{
    return is_letter(c) || is_digit(c) || (c && strchr(".@_-", c));
}

bool is_op_char(char c)
{
    return c && strchr("=!<>", c);
}

bool ends_statement(char c)
{
    return c == '\n' || c == ';';
}

bool is_var_char(char c)
{
    return is_letter(c) || is_digit(c) || c == '_';
}

// One parser reads one text: position, state and statement buffers start from the member
// initialisers and run does not reset them. The schema, list and error buffer are borrowed, and
// err must have room for QEXPR_ERR_SIZE bytes.
class parser {
public:
    parser(const qexpr_schema *schema, qexpr_list *list, int depth, char *err)
        : schema_(schema), list_(list), target_(depth ? list->incl : list->main), depth_(depth), err_(err)
    {
    }

    int32_t run(const char *text)
    {
        // Remembers where this text's records begin. With two "@include" commands the second file
        // appends to the same vector, and its parser must not run the first file's commands again.
        uint32_t first = target_->count;
        for (const char *p = text; *p; ++p) {
            // The position moves on only after the step, so an error names the offending character
            // itself, counted from 1.
            if (step(*p) < 0)
                return -1;
            if (*p == '\n') {
                ++line_;
                col_ = 1;
            } else {
                ++col_;
            }
        }
        // Commands wait for the end of the text: a syntax error below an "@include" fails before
        // the file is read, and "@rule_mode" governs the rules above it too.
        if (finish_text() < 0)
            return -1;
        return run_commands(first);
    }

private:
    // Returns -1 in every case, so that callers can report and leave in one statement. Text beyond
    // QEXPR_ERR_SIZE is cut.
    int32_t fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vsnprintf(err_, QEXPR_ERR_SIZE, format, args);
        va_end(args);
        return -1;
    }

    int32_t fail_at(char c, const char *what)
    {
        // Going through unsigned char keeps a byte such as 0xe9 from being sign-extended to
        // ffffffe9 where char is signed.
        return fail("%d:%d [%c-0x%2x] %s", line_, col_, c, (unsigned)(unsigned char)c, what);
    }

    // Clears everything the previous statement left behind; without it a "!" or "~" would carry
    // over to the next rule and value_ would keep growing.
    void begin_statement()
    {
        kind_ = QEXPR_KIND_RULE;
        enabled_ = true;
        name_.clear();
        op_.clear();
        value_.clear();
        quote_ = 0;
        escape_ = false;
    }

    // Notes where the value starts, for a quoted one at its quote. It does not clear value_, which
    // begin_statement has already emptied.
    void begin_value(char quote, parse_state next)
    {
        quote_ = quote;
        vline_ = line_;
        vcol_ = col_;
        state_ = next;
    }

    int32_t go(parse_state next)
    {
        state_ = next;
        return 0;
    }

    // Completes the rule and moves on.
    int32_t complete_then(parse_state next)
    {
        if (complete() < 0)
            return -1;
        return go(next);
    }

    // Consumes one character: 0 to go on, -1 with the error text set.
    int32_t step(char c)
    {
        switch (state_) {
        case S_START:
            return at_start(c);
        case S_TILDE:
            return after_tilde(c);
        case S_MARK:
            if (is_blank(c))
                return 0;
            if (is_name_start(c))
                return start_name(c);
            return fail_at(c, "error: Var must start with letter or underscore");
        case S_NAME:
            return in_name(c);
        case S_PRE_OP:
            if (is_blank(c))
                return 0;
            // Word operators such as "find" start with a letter; a digit cannot start an operator.
            if (is_op_char(c) || is_letter(c)) {
                op_ = c;
                return go(S_OP);
            }
            return fail_at(c, "syntax error=3");
        case S_OP:
            return in_op(c);
        case S_PRE_VALUE:
            return before_value(c);
        case S_VALUE:
            return in_value(c);
        case S_QUOTED:
            return in_quoted(c);
        case S_LITERAL:
            // Nothing but the closing quote is special here: line ends, "#", ";" and backslashes
            // all go into the value.
            if (c == '\'')
                return complete_then(S_POST_VALUE);
            value_ += c;
            return 0;
        case S_POST_VALUE:
            return after_value(c);
        case S_COMMENT:
            // A ";" ends the comment as well, so in "# old; level == 3" the second part is a live
            // rule.
            return ends_statement(c) ? go(S_START) : 0;
        case S_QCOMMENT:
            return c == '\'' ? go(S_START) : 0;
        }
        return 0;
    }

    int32_t at_start(char c)
    {
        if (is_blank(c) || c == '\r' || ends_statement(c))
            return 0;
        if (c == '#')
            return go(S_COMMENT);
        if (c == '\'')
            return go(S_QCOMMENT);
        begin_statement();
        // A mark leads to S_MARK, which accepts only blanks and a name. "~!name" therefore parses
        // while "!~name" is refused.
        if (c == '!' || c == '@') {
            kind_ = c == '!' ? QEXPR_KIND_NOT : QEXPR_KIND_CMD;
            return go(S_MARK);
        }
        if (c == '~') {
            enabled_ = false;
            return go(S_TILDE);
        }
        if (is_name_start(c))
            return start_name(c);
        return fail_at(c, "error: Var must start with letter or underscore");
    }

    int32_t after_tilde(char c)
    {
        if (is_blank(c))
            return 0;
        if (c == '!' || c == '@') {
            kind_ = c == '!' ? QEXPR_KIND_NOT : QEXPR_KIND_CMD;
            return go(S_MARK);
        }
        if (is_name_start(c))
            return start_name(c);
        return fail_at(c, "error:  ban_cmd character cannot appear");
    }

    int32_t start_name(char c)
    {
        name_ = c;
        return go(S_NAME);
    }

    int32_t in_name(char c)
    {
        if (is_name_char(c)) {
            name_ += c;
            return 0;
        }
        // A command has no operator, so its value follows directly. At least one blank must
        // separate the two, since operator characters are refused after a command name.
        if (is_blank(c))
            return go(kind_ == QEXPR_KIND_CMD ? S_PRE_VALUE : S_PRE_OP);
        if (is_op_char(c) && kind_ != QEXPR_KIND_CMD) {
            op_ = c;
            return go(S_OP);
        }
        return fail_at(c, "syntax error=2");
    }

    int32_t in_op(char c)
    {
        bool alnum = is_letter(c) || is_digit(c);
        // "level<=4": after a comparison sign a letter or digit is the value.
        if (alnum && strchr("=<>", op_[0])) {
            // For "level<=4", op_ is "<=" when the 4 arrives. "!" is left out of the tested signs
            // because it also starts names such as "!find"; so "level!=4" collects "!=4" as its
            // operator, and a blank is needed before that 4.
            begin_value(0, S_VALUE);
            value_ = c;
            return 0;
        }
        if (alnum || is_op_char(c)) {
            if (op_.size() >= OP_MAX)
                return fail_at(c, "syntax error=4");
            op_ += c;
            return 0;
        }
        if (is_blank(c))
            return go(S_PRE_VALUE);
        return fail_at(c, "syntax error=4");
    }

    int32_t before_value(char c)
    {
        if (is_blank(c) || c == '\r')
            return 0;
        // A value is required; an empty one has to be written in quotes.
        if (ends_statement(c) || c == '#')
            return fail_at(c, "syntax error=5");
        if (c == '"' || c == '\'') {
            begin_value(c, c == '"' ? S_QUOTED : S_LITERAL);
            return 0;
        }
        begin_value(0, S_VALUE);
        value_ = c;
        return 0;
    }

    int32_t in_value(char c)
    {
        // A blank ends an unquoted value, so "tag == a b" stops at the b with syntax error 6.
        // Quotes inside such a value are ordinary characters.
        if (is_blank(c) || c == '\r')
            return complete_then(S_POST_VALUE);
        if (ends_statement(c))
            return complete_then(S_START);
        if (c == '#')
            return complete_then(S_COMMENT);
        value_ += c;
        return 0;
    }

    int32_t in_quoted(char c)
    {
        // An escaped quote stays inside the value; the pair is resolved later.
        if (escape_) {
            escape_ = false;
        } else if (c == '\\') {
            escape_ = true;
        } else if (c == '"') {
            return complete_then(S_POST_VALUE);
        }
        // The backslash is stored along with the character after it, because complete unescapes
        // the whole value. In "a\\" the second backslash clears escape_, so the quote after it
        // closes the value.
        value_ += c;
        return 0;
    }

    int32_t after_value(char c)
    {
        if (is_blank(c) || c == '\r')
            return 0;
        if (ends_statement(c))
            return go(S_START);
        if (c == '#')
            return go(S_COMMENT);
        return fail_at(c, "syntax error=6");
    }

    int32_t finish_text()
    {
        // The end of the text completes a value as a line end would, including one whose quote is
        // still open. A statement that has not reached its value is an error; comments and
        // finished statements are fine.
        switch (state_) {
        case S_VALUE:
        case S_QUOTED:
        case S_LITERAL:
            return complete_then(S_START);
        case S_TILDE:
        case S_MARK:
        case S_NAME:
        case S_PRE_OP:
        case S_OP:
        case S_PRE_VALUE:
            return fail("%d:0 mode=%d Incomplete expression error", line_, (int)state_);
        default:
            return 0;
        }
    }

    // $name and ${name} from the schema's variables; an unknown one is
    // removed. Without variables the text stays as written.
    std::string expand(const std::string &in) const
    {
        const str_map *vars = schema_ ? schema_->vars : nullptr;
        if (!vars)
            return in;
        std::string out;
        size_t i = 0;
        while (i < in.size()) {
            size_t start, end, next;
            // With lvl set to 4, "a$lvl-b" becomes "a4-b", as "-" cannot belong to a bare name. A
            // "$" that starts no reference is copied as it stands.
            if (in[i] != '$' || !find_ref(in, i, &start, &end, &next)) {
                out += in[i++];
                continue;
            }
            const char *v = static_cast<const char *>(str_map_get(vars, in.substr(start, end - start).c_str()));
            if (v)
                out += v;
            // Scanning resumes behind the reference, so a "$" inside inserted text is not expanded
            // again.
            i = next;
        }
        return out;
    }

    // A reference at in[at] ("$"): its name lies in [start, end), the text
    // goes on at next. False when "$" starts none.
    static bool find_ref(const std::string &in, size_t at, size_t *start, size_t *end, size_t *next)
    {
        // In "a${lvl}b" with at = 1 the name is [3, 6) and the text goes on at 7. Any characters
        // up to "}" count as the name; without a "}" there is no reference.
        if (at + 1 < in.size() && in[at + 1] == '{') {
            size_t close = in.find('}', at + 2);
            if (close == std::string::npos)
                return false;
            *start = at + 2;
            *end = close;
            *next = close + 1;
            return true;
        }
        size_t j = at + 1;
        while (j < in.size() && is_var_char(in[j]))
            ++j;
        if (j == at + 1)
            return false;
        *start = at + 1;
        *end = j;
        *next = j;
        return true;
    }

    // Without a schema, or with neither field map, there is nothing to check against and every
    // name passes.
    bool known_field(const char *name) const
    {
        if (!schema_ || (!schema_->num_fields && !schema_->str_fields))
            return true;
        return (schema_->num_fields && str_map_get(schema_->num_fields, name)) ||
               (schema_->str_fields && str_map_get(schema_->str_fields, name));
    }

    // Takes ownership of r in both outcomes: the list has it, or it is freed here. Callers must
    // not touch r afterwards.
    int32_t push(qexpr_rule_rec *r)
    {
        if (vecptr_push(target_, r) < 0) {
            qexpr_rule_free(r);
            return fail("expr malloc failed");
        }
        return 0;
    }

    int32_t complete()
    {
        std::string value = value_;
        // Only double-quoted values have escapes to resolve. This comes before expand, so
        // backslashes in a variable's text stay as they are.
        if (quote_ == '"') {
            char *plain = str_unescape_cstr(value_.c_str());
            if (!plain)
                return fail("expr malloc failed");
            value = plain;
            os_free(plain);
        }
        // Commands are stored unexpanded and unchecked; include expands its path itself, and
        // run_command judges the name and value.
        if (kind_ == QEXPR_KIND_CMD) {
            qexpr_rule_rec *r = qexpr_rule_new(kind_, enabled_, name_.c_str(), -1, value.c_str());
            return r ? push(r) : fail("expr malloc failed");
        }
        // Single quotes protect a "$" from expansion.
        return complete_rule(quote_ == '\'' ? value : expand(value));
    }

    // Disabled rules come through here as well, so a "~" rule must still have a valid operator,
    // field and value, and its pattern counts toward the limit.
    int32_t complete_rule(const std::string &value)
    {
        int32_t op = expr_op_code(op_.c_str());
        if (op < 0) {
            LOGE("pal", "opcode=[%s] Unsupported\n", op_.c_str());
            return fail("%d:0 opcode=[%s] Unsupported", line_, op_.c_str());
        }
        if (!known_field(name_.c_str()))
            return fail("var [%s] does not exist", name_.c_str());
        uint64_t named = 0;
        bool by_name = false;
        // Done before the record exists, so this failure has nothing to free.
        if (compares_number(op) && read_named_number(value.c_str(), &named, &by_name) < 0)
            return -1;
        qexpr_rule_rec *r = qexpr_rule_new(kind_, enabled_, name_.c_str(), op, value.c_str());
        if (!r)
            return fail("expr malloc failed");
        char why[512];
        if (qexpr_rule_prepare(r, why, sizeof why) < 0) {
            qexpr_rule_free(r);
            return fail("%d:%d %s [%s] error: %s", vline_, vcol_, op_.c_str(), value.c_str(), why);
        }
        // Set after qexpr_rule_prepare, so that nothing it stores in the operand can replace the
        // named number. If num_name gives 4 for "warn", "level <= warn" tests level <= 4.
        if (by_name)
            r->operand.num = named;
        // The sum runs over the whole list, main and included rules together. Reaching the limit
        // exactly is allowed. A refused pattern stays in the sum, which does no harm as the parse
        // ends here.
        list_->program += qexpr_rule_program(r);
        if (list_->program > QEXPR_MAX_PROGRAM) {
            qexpr_rule_free(r);
            return fail("%d:%d %s [%s] error: pattern too complex (the patterns together)", vline_, vcol_,
                        op_.c_str(), value.c_str());
        }
        return push(r);
    }

    // A comparison of a field the schema knows as numeric.
    bool compares_number(int32_t op) const
    {
        return op >= EXPR_OP_EQ && op <= EXPR_OP_GE && schema_ && schema_->num_fields &&
               str_map_get(schema_->num_fields, name_.c_str());
    }

    // A numeric field's rule value must be a number or a name the schema
    // gives a number for (the level names); otherwise it would match nothing.
    int32_t read_named_number(const char *value, uint64_t *num, bool *by_name)
    {
        // A plain number leaves by_name false, and the caller then keeps the operand's own number.
        // The use of schema_ below relies on compares_number having found a schema.
        if (expr_is_number(value))
            return 0;
        if (schema_->num_name && schema_->num_name(name_.c_str(), value, num) == 0) {
            *by_name = true;
            return 0;
        }
        return fail("%d:%d value [%s] is not a number for field [%s]", vline_, vcol_, value, name_.c_str());
    }

    int32_t run_commands(uint32_t first)
    {
        // An include run from this loop appends to the included rules, not to the main ones walked
        // here, so target_ does not change during the loop.
        for (uint32_t i = first; i < target_->count; ++i) {
            const qexpr_rule &r = static_cast<const qexpr_rule_rec *>(target_->items[i])->pub;
            // A command switched off with "~" stays in the list but has no effect and may even be
            // an unknown one.
            if (r.kind != QEXPR_KIND_CMD || !r.enabled)
                continue;
            if (run_command(r) < 0)
                return -1;
        }
        return 0;
    }

    int32_t run_command(const qexpr_rule &r)
    {
        if (strcmp(r.name, "rule_mode") == 0) {
            if (strcmp(r.value, "or") == 0 || strcmp(r.value, "and") == 0) {
                // The comparison above leaves only "or" and "and", so the first letter decides.
                // Commands run in text order and the last mode wins; one in an included file sets
                // the mode of the whole list.
                list_->mode = r.value[0] == 'o' ? QEXPR_MODE_OR : QEXPR_MODE_AND;
                return 0;
            }
            return fail("rule_mode = %s error, [or and]", r.value);
        }
        if (strcmp(r.name, "include") == 0)
            return include(r.value);
        return fail("unsupprot cmd [%s] error", r.name);
    }

    int32_t include(const char *written)
    {
        // Refusing any include at depth 1 also rules out files that include each other in a
        // circle.
        if (depth_ > 0)
            return fail("Only one level of include is supported");
        // Expanded here whatever quotes the path was written in, since the stored command no
        // longer knows them.
        std::string path = expand(written);
        char *text = os_read_regular_text(path.c_str(), QEXPR_MAX_FILE);
        if (!text)
            return fail("include [%s][%s] error: %s", written, path.c_str(), qexpr_read_error(errno));
        // The inner parser counts lines and columns from 1 again, so the positions in its errors
        // refer to the included text.
        parser inner(schema_, list_, 1, err_);
        int32_t rc = inner.run(text);
        os_free(text);
        return rc;
    }

    const qexpr_schema *schema_;
    qexpr_list *list_;
    // Where records go: the list's main rules at depth 0, its included rules at depth 1.
    vecptr *target_;
    int depth_;
    char *err_;
    int32_t line_ = 1;
    int32_t col_ = 1;
    parse_state state_ = S_START;
    int32_t kind_ = QEXPR_KIND_RULE;
    bool enabled_ = true;
    std::string name_;
    std::string op_;
    std::string value_;
    char quote_ = 0;
    bool escape_ = false;
    // Start of the current value. complete_rule runs once the value has ended, when line_ and col_
    // have already moved past it.
    int32_t vline_ = 0;
    int32_t vcol_ = 0;
};

}  // namespace

// Words a failed rule file read, for qexpr_load_rules and for "@include" alike.
const char *qexpr_read_error(int err)
{
    if (err == EINVAL)
        return "not a regular file";
    if (err == EFBIG)
        return "larger than 1 MiB";
    return strerror(err);
}

// list should be new and err non-null with QEXPR_ERR_SIZE bytes. On -1 the list keeps the rules
// parsed so far and still belongs to the caller.
int32_t qexpr_parse(const char *text, const qexpr_schema *schema, qexpr_list *list, char *err)
{
    err[0] = 0;
    parser p(schema, list, 0, err);
    return p.run(text);
}
