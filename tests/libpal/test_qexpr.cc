// Rule sets: the parser's refusals with their exact texts (and the old rules
// staying active), what the accepted syntax compiles to (seen through the
// dump, which must parse back to itself), every operator on numbers and
// texts, plain, negated and case-blind, the "or"/"and" walk with its early
// decision, includes, variables, the hash, copies, and rules replaced while
// other threads evaluate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/qexpr/expr_operate.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/qexpr/qexpr_parse.h"
#include "libpal/regex/regmatch.h"
#include "libpal/string/str_map.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// Takes ownership of a text allocated by the library: copies it into a string and releases it with
// os_free. A null becomes the visible text "<null>", so a failed dump shows up as a mismatch
// instead of building a string from a null pointer.
std::string take(char *text)
{
    std::string s = text ? text : "<null>";
    os_free(text);
    return s;
}

// A log record as the lookup sees it.
struct record {
    uint64_t level = 4;
    uint64_t pid = 1234;
    // The largest 64-bit value, so that a signed comparison would give a different answer from an
    // unsigned one.
    uint64_t big = UINT64_MAX;
    const char *tag = "Net";
    const char *msg = "Hello World 42";
    int lookups = 0;
};

// Stands in for the caller's field access. Each call is counted, found or not, which lets the
// tests prove how many rules an evaluation really looked at. Numbers carry their width in bytes,
// because findhex searches the bytes of the value; a name that is not known comes back as
// QEXPR_VAL_NONE.
qexpr_value record_lookup(void *ctx, const char *name)
{
    auto *r = static_cast<record *>(ctx);
    ++r->lookups;
    qexpr_value v = {QEXPR_VAL_NONE, 0, 0, nullptr};
    struct num_field {
        const char *name;
        uint64_t value;
        uint8_t width;
    } nums[] = {{"level", r->level, 1}, {"pid", r->pid, 4}, {"big", r->big, 8}};
    for (const num_field &f : nums)
        if (strcmp(name, f.name) == 0)
            return {QEXPR_VAL_NUM, f.width, f.value, nullptr};
    if (strcmp(name, "tag") == 0)
        v = {QEXPR_VAL_TEXT, 0, 0, r->tag};
    if (strcmp(name, "msg") == 0)
        v = {QEXPR_VAL_TEXT, 0, 0, r->msg};
    return v;
}

// One rule set with its schema and error buffer. The destructor frees the set, so a test that
// frees it earlier must put null in its place. The schema has no effect until qexpr_set_schema is
// called; until then the set works without one.
struct rule_set {
    qexpr *set = qexpr_new();
    qexpr_schema schema = {};
    char err[QEXPR_ERR_SIZE] = {};
    ~rule_set() { qexpr_free(set); }
    int32_t add(const std::string &text) { return qexpr_add_rules(set, text.c_str(), err); }
    std::string dump() { return take(qexpr_dump_rules_str(set)); }
    // The main rule lines of the dump alone.
    std::string rules()
    {
        std::string d = take(qexpr_dump_main_rules(set));
        // Skips the mode line and the "#main" marker, which is 28 characters with its newline, and
        // stops before "#end". What remains is only the rule lines in their normal spelling.
        size_t from = d.find("#main----------------------\n") + 28;
        return d.substr(from, d.find("#end---") - from);
    }
    int32_t drop(record &r) { return qexpr_filter_drop(set, record_lookup, &r); }
    void case_blind(bool on)
    {
        // Passing false is not the same as leaving this call out: a set without a schema compares
        // texts case-blind. The call also hands over whatever other schema fields were filled in
        // before it.
        schema.case_blind = on;
        qexpr_set_schema(set, &schema);
    }
};

class QexprFiles : public testing::Test {
protected:
    temp_dir tmp;
    const std::string &dir = tmp.path;
    std::string write(const char *name, const char *text) const
    {
        std::string path = dir + "/" + name;
        EXPECT_EQ(os_write_text(path.c_str(), text), 0);
        return path;
    }
};

// Every case starts from a set that already holds one good rule and compares its dump before and
// after the refused text. A parser that changed the active list while still reading would fail
// here, even with the right error text.
TEST(Qexpr, RefusalsNameTheirPlaceAndKeepTheOldRules)
{
    // Places are line:column, counted from 1, then the character and its hex code, padded with a
    // blank: a newline shows as "0x a". In "! 9x == 1" on the second line the 9 is at 2:3. A text
    // that ends too early has column 0. The number after "mode=" or "syntax error=" grows with the
    // progress through the rule: 2 at the name, 3 before the operator, 4 in it, 5 before the
    // value, 6 after it.
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"1abc == 2", "1:1 [1-0x31] error: Var must start with letter or underscore"},
        {"level >= 4\n! 9x == 1", "2:3 [9-0x39] error: Var must start with letter or underscore"},
        {"~1x == 2", "1:2 [1-0x31] error:  ban_cmd character cannot appear"},
        {"tag ==", "1:0 mode=4 Incomplete expression error"},
        {"level >= 4\ntag", "2:0 mode=2 Incomplete expression error"},
        {"tag == ", "1:0 mode=5 Incomplete expression error"},
        {"tag frob x", "1:0 opcode=[frob] Unsupported"},
        {"tag !=net x", "1:0 opcode=[!=net] Unsupported"},
        {"tag+ == x", "1:4 [+-0x2b] syntax error=2"},
        {"tag\t;", "1:5 [;-0x3b] syntax error=3"},
        {"tag 1 x", "1:5 [1-0x31] syntax error=3"},
        {"tag =( x", "1:6 [(-0x28] syntax error=4"},
        {"tag == \nx", "1:8 [\n-0x a] syntax error=5"},
        {"tag == a b", "1:10 [b-0x62] syntax error=6"},
        {"tag == \"a\"b", "1:11 [b-0x62] syntax error=6"},
        {"@rule_mode xor", "rule_mode = xor error, [or and]"},
        {"@frob x", "unsupprot cmd [frob] error"},
        {"@include /nonexistent/r.q", "include [/nonexistent/r.q][/nonexistent/r.q] error: No such file or directory"},
        {"data findhex abc", "1:14 findhex [abc] error: odd number of hex digits"},
        {"data !findhex '0g'", "1:15 !findhex [0g] error: [g] is not a hex digit"},
    };
    log_capture quiet;
    for (const auto &c : cases) {
        rule_set r;
        ASSERT_EQ(r.add("tag == keep"), 0);
        std::string before = r.dump();
        EXPECT_LT(r.add(c.text), 0) << c.text;
        EXPECT_STREQ(r.err, c.error) << c.text;
        EXPECT_EQ(r.dump(), before) << c.text;
    }
}

// Patterns are compiled while the text is added, so a broken one is refused there, with its place,
// and does not turn into a rule that silently matches nothing.
TEST(Qexpr, BadPatternIsRefusedWhenAddedNotWhenTested)
{
    rule_set r;
    log_capture log;
    EXPECT_LT(r.add("msg match 'a('"), 0);
    // Only the start is compared, because the rest is the wording of the pattern compiler. Column
    // 11 is the opening quote: "msg " takes 4 characters and "match " 6 more.
    EXPECT_EQ(std::string(r.err).rfind("1:11 match [a(] error: ", 0), 0u) << r.err;
    EXPECT_EQ(log.text(), "");  // only the unsupported operator is logged
    EXPECT_LT(r.add("op frob 1"), 0);
    EXPECT_EQ(log.text(), "opcode=[frob] Unsupported\n");
}

TEST(Qexpr, OperatorNameLongerThan63IsRefused)
{
    rule_set r;
    log_capture quiet;
    // The name starts at column 5, so its 63 characters end at column 67. At that length it is
    // still read whole and refused as unknown; one more character is refused by the parser itself,
    // at column 68.
    std::string op(63, 'a');
    EXPECT_LT(r.add("tag " + op + " x"), 0);
    EXPECT_STREQ(r.err, ("1:0 opcode=[" + op + "] Unsupported").c_str());
    EXPECT_LT(r.add("tag " + op + "b x"), 0);
    EXPECT_STREQ(r.err, "1:68 [b-0x62] syntax error=4");
}

// The dump writes each rule in one normal spelling, whatever blanks, separators or comments the
// input had. It must quote a value again wherever a bare one would be read differently.
TEST(Qexpr, AcceptedSyntaxAndItsDump)
{
    // Single quotes keep a backslash as written, while double quotes turn \t into a tab. A value
    // holding ";" or "#" is quoted, or the rest would be cut off on the next parse, and '$x' keeps
    // single quotes so that it is not expanded later. A disabled command is stored without being
    // carried out: "~@rule_mode xor" is accepted although the enabled form is refused, and
    // "~@include" does not need its file. Quoted text in front of a rule counts as a comment, even
    // over several lines.
    struct {
        const char *text;
        const char *lines;
    } cases[] = {
        {"level >= 4", " level >= 4\n"},
        {"level>=4", " level >= 4\n"},
        {"tag==net", " tag == net\n"},
        {"  \r!tag == net", "! tag == net\n"},
        {"! tag == net", "! tag == net\n"},
        {"~ tag == net", "~  tag == net\n"},
        {"~!tag == net", "~ ! tag == net\n"},
        {"tag == \"a b\"", " tag == \"a b\"\n"},
        {"tag == 'x\\n'", " tag == x\\n\n"},
        {"tag == \"x\\ty\"", " tag == \"x\ty\"\n"},
        {"tag == \"say \\\"hi\\\"\"", " tag == 'say \"hi\"'\n"},
        {"tag == 'a;b#c'", " tag == 'a;b#c'\n"},
        {"tag == \"it's;\\\\\"", " tag == \"it's;\\\\\"\n"},
        {"tag == '\"x'", " tag == '\"x'\n"},
        {"tag == a\"b\\c'", " tag == a\"b\\c'\n"},
        {"tag == '$x'", " tag == '$x'\n"},
        {"~@include 'a b'", "~ @ include 'a b'\n"},
        {"tag == \"\"", " tag == ''\n"},
        {"tag == a;msg find b", " tag == a\n msg find b\n"},
        {"tag == a\r\nmsg !find b \r\n", " tag == a\n msg !find b\n"},
        {"# note\n'a comment\nover lines' tag == a # tail\n", " tag == a\n"},
        {"tag == a#tail", " tag == a\n"},
        {"f.x-y_2@z startswith a", " f.x-y_2@z startswith a\n"},
        {"@rule_mode and", "@ rule_mode and\n"},
        {"~@rule_mode xor", "~ @ rule_mode xor\n"},
        {"tag == \"unterminated", " tag == unterminated\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        rule_set r;
        ASSERT_EQ(r.add(c.text), 0) << c.text << ": " << r.err;
        EXPECT_STREQ(r.err, "");
        EXPECT_EQ(r.rules(), c.lines) << c.text;
        // The dump is a rule text that compiles to the same rules.
        std::string dump = r.dump();
        // A fresh set, so that the second dump can come only from the first one's text. The marker
        // lines start with "#" and are read as comments.
        rule_set again;
        ASSERT_EQ(again.add(dump), 0) << dump << ": " << again.err;
        EXPECT_EQ(again.dump(), dump);
    }
}

// Numbers are compared as unsigned 64-bit values, and findhex looks at exactly the bytes of the
// field's width. Text operators do not match a number, and their negated forms do not match
// either: "level !find 4" is 0 just like "level find 4".
TEST(Qexpr, EveryOperatorOnNumbers)
{
    // record: level 4 (1 byte), pid 1234 (4 bytes: d2 04 00 00), big = 2^64-1
    struct {
        // pid 1234 is 0x04d2, stored low byte first, so "d204" is found and "04d2" is not. level
        // is one byte wide, so "0400" is longer than the whole field. "-1" wraps to 2^64-1 and
        // equals big. "level == abc" is accepted here because no schema says that level is a
        // number; it just does not match.
        const char *rule;
        int matched;
    } cases[] = {
        {"level == 4", 1},           {"level == 0x4", 1},         {"level != 4", 0},
        {"level < 5", 1},            {"level < 4", 0},            {"level > 3", 1},
        {"level > 4", 0},            {"level <= 4", 1},           {"level <= 3", 0},
        {"level >= 4", 1},           {"level >= 5", 0},           {"big > 9223372036854775807", 1},
        {"big == -1", 1},            {"level == abc", 0},         {"pid findhex d204", 1},
        {"pid findhex 04d2", 0},     {"pid !findhex d204", 0},    {"level findhex 04", 1},
        {"level findhex 0400", 0},   {"level find 4", 0},         {"level !find 4", 0},
        {"level glob 4", 0},         {"level match 4", 0},        {"level startswith 4", 0},
    };
    // Case-blindness must make no difference to numbers, so both settings share one expected
    // column.
    for (bool blind : {false, true}) {
        for (const auto &c : cases) {
            rule_set r;
            r.case_blind(blind);
            ASSERT_EQ(r.add(c.rule), 0) << c.rule << ": " << r.err;
            record rec;
            // With a single enabled rule the record is dropped exactly when that rule does not
            // match.
            EXPECT_EQ(r.drop(rec), !c.matched) << c.rule << " blind=" << blind;
        }
    }
}

TEST(Qexpr, EveryOperatorOnTextsPlainAndCaseBlind)
{
    // record: tag "Net", msg "Hello World 42"
    struct {
        // Plain order goes by character code: "Net" is below "a" because N is 0x4e and a is 0x61.
        // Case-blind, n comes after a and the result flips. "tag <= nat" holds plainly for the
        // same reason, but case-blind the e of "net" is above the a of "nat". In a glob "|"
        // separates alternatives, so "*x*|*World*" matches through its second half. An empty
        // findhex value is found in any text.
        const char *rule;
        int plain;
        int blind;
    } cases[] = {
        {"tag == Net", 1, 1},
        {"tag == net", 0, 1},
        {"tag != net", 1, 0},
        {"tag != Net", 0, 0},
        {"tag < a", 1, 0},
        {"tag > a", 0, 1},
        {"tag < Net", 0, 0},
        {"tag > Ne", 1, 1},
        {"tag <= Net", 1, 1},
        {"tag <= nat", 1, 0},
        {"tag >= net", 0, 1},
        {"tag >= Nez", 0, 0},
        {"msg find World", 1, 1},
        {"msg find world", 0, 1},
        {"msg !find world", 1, 0},
        {"msg gfind WORLD", 0, 1},
        {"msg !gfind xyz", 1, 1},
        {"msg startswith Hello", 1, 1},
        {"msg startswith hello", 0, 1},
        {"msg !startswith hello", 1, 0},
        {"msg endswith \" 42\"", 1, 1},
        {"msg endswith \"WORLD 42\"", 0, 1},
        {"msg !endswith 41", 1, 1},
        {"msg glob Hello*", 1, 1},
        {"msg glob hello*", 0, 1},
        {"msg glob *x*|*World*", 1, 1},
        {"msg !glob *World?42", 0, 0},
        {"msg match \"^Hel+o W\"", 1, 1},
        {"msg match ^hel+o", 0, 1},
        {"msg !match \"[0-9]{3}\"", 1, 1},
        {"msg !match 'world [[:digit:]]+$'", 1, 0},
        {"msg findhex 576f726c64", 1, 1},  // "World": bytes, never case-blind
        {"msg findhex 776f726c64", 0, 0},
        {"msg !findhex 576F726C64", 0, 0},
        {"msg findhex \"\"", 1, 1},
    };
    for (const auto &c : cases) {
        for (bool blind : {false, true}) {
            rule_set r;
            r.case_blind(blind);
            ASSERT_EQ(r.add(c.rule), 0) << c.rule << ": " << r.err;
            record rec;
            int matched = blind ? c.blind : c.plain;
            EXPECT_EQ(r.drop(rec), !matched) << c.rule << " blind=" << blind;
        }
    }
}

// case_blind() is deliberately not called: it would install a schema, and the point here is the
// behaviour of a set that has none.
TEST(Qexpr, WithoutSchemaTextsCompareCaseBlind)
{
    rule_set r;
    ASSERT_EQ(r.add("tag == NET"), 0);
    record rec;
    EXPECT_EQ(r.drop(rec), 0);
}

TEST(Qexpr, OrAndWalksDecideAsEarlyAsTheyCan)
{
    // Besides the answer each case fixes the number of lookups, which shows where the walk
    // stopped. Take "!tag == a" and "!tag == b" with tag "b": the first comparison fails, so its
    // "keep" is only provisional; the second holds, its negation makes it a drop, and two lookups
    // were made. With tag "a" the first rule already decides after one. A set with nothing to test
    // keeps the record.
    struct {
        const char *rules;
        uint64_t level;
        const char *tag;
        int drop;
        int lookups;
    } cases[] = {
        // one rule
        {"level >= 4", 4, "x", 0, 1},
        {"level >= 4", 7, "x", 0, 1},
        {"level >= 4", 3, "x", 1, 1},
        {"!tag == net", 4, "net", 1, 1},
        {"!tag == net", 4, "mish2", 0, 1},
        // "or": the first rule whose comparison holds decides with its
        // outcome (as in an access list), else the last outcome stands
        {"level <= 3\ntag == net", 2, "x", 0, 1},
        {"level <= 3\ntag == net", 6, "net", 0, 2},
        {"level <= 3\ntag == net", 6, "x", 1, 2},
        {"!tag == a\n!tag == b", 4, "a", 1, 1},
        {"!tag == a\n!tag == b", 4, "b", 1, 2},
        {"!tag == a\n!tag == b", 4, "z", 0, 2},
        {"!tag == net\nlevel <= 3", 2, "net", 1, 1},
        {"!tag == pwd\nlevel <= 4", 4, "pwd", 1, 1},
        {"!tag == pwd\nlevel <= 4", 4, "x", 0, 2},
        {"!tag == pwd\nlevel <= 4", 6, "x", 1, 2},
        // "and": the first rule that does not match decides
        {"@rule_mode and\nlevel <= 4\ntag == net", 3, "net", 0, 2},
        {"@rule_mode and\nlevel <= 4\ntag == net", 3, "x", 1, 2},
        {"@rule_mode and\nlevel <= 4\ntag == net", 5, "net", 1, 1},
        {"@rule_mode and\n!tag == a\nlevel <= 4", 3, "a", 1, 1},
        {"@rule_mode and\n!tag == a\nlevel <= 4", 3, "z", 0, 2},
        {"@rule_mode and\n!tag == a\nlevel <= 4", 9, "z", 1, 2},
        // disabled rules, commands and an empty set are never tested
        {"~ level == 9", 4, "x", 0, 0},
        {"~level == 9\ntag == x", 4, "x", 0, 1},
        {"@rule_mode or", 4, "x", 0, 0},
        {"", 4, "x", 0, 0},
    };
    for (const auto &c : cases) {
        rule_set r;
        ASSERT_EQ(r.add(c.rules), 0) << c.rules << ": " << r.err;
        // A new record for each case, so that the lookup count starts at 0.
        record rec;
        rec.level = c.level;
        rec.tag = c.tag;
        EXPECT_EQ(r.drop(rec), c.drop) << c.rules << " level=" << c.level << " tag=" << c.tag;
        EXPECT_EQ(rec.lookups, c.lookups) << c.rules;
    }
}

// Despite its name, adding rules replaces the whole text. The mode goes with it: a text without
// @rule_mode goes back to "or" and does not inherit the "and" of the text before.
TEST(Qexpr, ModeBelongsToTheRuleText)
{
    rule_set r;
    ASSERT_EQ(r.add("@rule_mode and\ntag == a"), 0);
    EXPECT_EQ(qexpr_get_mode(r.set), QEXPR_MODE_AND);
    ASSERT_EQ(r.add("tag == a"), 0);
    EXPECT_EQ(qexpr_get_mode(r.set), QEXPR_MODE_OR);
}

// A rule on an unknown field has no outcome at all, neither match nor mismatch, so the tag rule
// alone decides both evaluations. The single log line covers both calls, since a line per record
// would flood the log.
TEST(Qexpr, MissingFieldSkipsTheRuleAndIsLoggedOnce)
{
    rule_set r;
    ASSERT_EQ(r.add("nosuch == 1\ntag == Net"), 0);
    log_capture log;
    record rec;
    EXPECT_EQ(r.drop(rec), 0);
    // Now the only usable rule fails. Had the skipped rule counted as a match, the record would
    // still be kept.
    rec.tag = "x";
    EXPECT_EQ(r.drop(rec), 1);
    EXPECT_EQ(log.text(), "var_proc get_arg1 [nosuch] failed\n");
}

// A log call made by an evaluation may come back into the same set (the
// record log filters its own records): that must neither deadlock nor log
// again from the nested evaluation.
qexpr *g_reentered_set;
int g_hook_calls;
// Evaluates the set that is being evaluated further up the same thread's stack. It uses its own
// record and ignores the answer, because only coming back without blocking, and without a further
// log call, matters.
void reentering_hook(uint32_t, const char *, const char *, int32_t, const char *, int32_t, const char *, va_list)
{
    ++g_hook_calls;
    record rec;
    qexpr_filter_drop(g_reentered_set, record_lookup, &rec);
}

// Both missing fields are logged from within the outer walk, and every nested walk meets the same
// two fields. If the nested walks logged as well, the hook would call itself again and the count
// would go above 2.
TEST(Qexpr, LogFromInsideAnEvaluationMayEvaluateAgain)
{
    rule_set r;
    ASSERT_EQ(r.add("a == 1\nb == 1\ntag == Net"), 0);
    g_reentered_set = r.set;
    g_hook_calls = 0;
    ASSERT_EQ(log2_set_hook(nullptr, reentering_hook), 0);
    record rec;
    int32_t drop = r.drop(rec);
    // The hook is removed before the checks and before the set is freed, because a later log call
    // would otherwise evaluate through a pointer to a set that no longer exists.
    log2_set_hook(nullptr, nullptr);
    EXPECT_EQ(drop, 0);
    EXPECT_EQ(g_hook_calls, 2);  // one line per missing field, none from the nested walks
}

TEST(Qexpr, DebugLogsEveryTest)
{
    rule_set r;
    r.schema.debug = 1;
    // This call is what passes the schema, and with it the debug flag set just above, to the set.
    r.case_blind(false);
    ASSERT_EQ(r.add("@rule_mode and\n!tag == x\nlevel < 9"), 0);
    log2_set_level(nullptr, LOG2_DBG);
    log_capture log;
    record rec;
    EXPECT_EQ(r.drop(rec), 0);
    // Capturing ends before the level goes back to normal; the text collected so far can still be
    // read afterwards.
    log.stop();
    log2_set_level(nullptr, LOG2_INFO);
    // The logged result is that of the bare comparison, before the "!" is applied. "Net" == "x"
    // gives 0, the negated rule therefore holds, and the "and" goes on to the second line.
    EXPECT_EQ(log.text(), "[ ! tag(Net) == x ] = 0\n[  level(4) < 9 ] = 1\n");
}

// The included rule takes part in the mode of the main text, after all of the main rules. The
// record passes level and the negated tag rule, the disabled one is skipped, and so the answer
// depends on the included file alone.
TEST_F(QexprFiles, IncludedRulesAreEvaluatedAfterTheMainOnesAndDumped)
{
    std::string inc = write("inc.q", "tag != net\n");
    rule_set r;
    std::string text = "@rule_mode and\nlevel <= 4\n!tag == \"a b\"\n~ msg find x\n@include " + inc;
    ASSERT_EQ(r.add(text), 0) << r.err;
    std::string main_part = "# rule_mode=and\n"
                            "#main----------------------\n"
                            "@ rule_mode and\n"
                            " level <= 4\n"
                            "! tag == \"a b\"\n"
                            "~  msg find x\n"
                            "@ include " + inc + "\n";
    // The full dump keeps the @include line and also lists the rules it brought in; the dump of
    // the main rules has only the line.
    EXPECT_EQ(r.dump(), main_part + "#include-------------------\n tag != net\n#end-----------------------\n");
    EXPECT_EQ(take(qexpr_dump_main_rules(r.set)), main_part + "#end-----------------------\n");
    record rec;
    rec.tag = "net";
    EXPECT_EQ(r.drop(rec), 1);  // the included rule fails the "and"
    rec.tag = "mish2";
    EXPECT_EQ(r.drop(rec), 0);
}

// A refusal inside an included file must undo the whole text, including main rules that were
// already parsed without error.
TEST_F(QexprFiles, NestedIncludeIsRefusedAndTheOldRulesStay)
{
    std::string inner = write("inner.q", "tag == a\n");
    std::string outer = write("outer.q", ("level < 3\n@include " + inner + "\n").c_str());
    rule_set r;
    ASSERT_EQ(r.add("tag == keep"), 0);
    std::string before = r.dump();
    EXPECT_LT(r.add("@include " + outer), 0);
    EXPECT_STREQ(r.err, "Only one level of include is supported");
    EXPECT_EQ(r.dump(), before);
    // An error inside the included text is reported with its own place.
    std::string bad = write("bad.q", "tag == a\n9 == 1\n");
    EXPECT_LT(r.add("@include " + bad), 0);
    // The line and column count from the start of the included file: the 9 opens its second line,
    // although the main text has only one.
    EXPECT_STREQ(r.err, "2:1 [9-0x39] error: Var must start with letter or underscore");
}

// A rule text may come from a web page: an include must neither wait (a
// FIFO with no writer) nor read without end (a device), and a large file is
// refused before it is read.
TEST_F(QexprFiles, OnlyBoundedRegularFilesAreRead)
{
    // A FIFO that nobody writes to: a plain blocking open for reading would hang the test here
    // instead of failing it.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The added tail "\ntag == a\n" is 10 bytes, so this file is 10 bytes over the limit and the
    // next one is exactly as long as the limit, which is still accepted. The leading "#" makes the
    // padding a single comment line.
    std::string big = write("big.q", (std::string(QEXPR_MAX_FILE, '#') + "\ntag == a\n").c_str());
    std::string fits = write("fits.q", (std::string(QEXPR_MAX_FILE - 10, '#') + "\ntag == a\n").c_str());
    struct {
        std::string path;
        const char *why;  // null: read
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir, "not a regular file"},
        {big, "larger than 1 MiB"},
        {fits, nullptr},
    };
    for (const auto &c : cases) {
        rule_set r;
        int32_t rc = r.add("@include " + c.path);
        if (!c.why) {
            EXPECT_EQ(rc, 0) << c.path << ": " << r.err;
            continue;
        }
        EXPECT_LT(rc, 0) << c.path;
        EXPECT_EQ(std::string(r.err), "include [" + c.path + "][" + c.path + "] error: " + c.why);
        // Loading a file directly has to keep the same bounds as an include; only the start of the
        // message differs.
        EXPECT_LT(qexpr_load_rules(r.set, c.path.c_str(), r.err), 0) << c.path;
        EXPECT_EQ(std::string(r.err), "load [" + c.path + "] error: " + c.why);
    }
}

// The failed load comes second and on the same set, so the final check shows that a missing file
// leaves the loaded rules active.
TEST_F(QexprFiles, LoadReadsARuleFile)
{
    std::string path = write("rules.q", "level <= 4 # errors and warnings\n");
    rule_set r;
    ASSERT_EQ(qexpr_load_rules(r.set, path.c_str(), r.err), 0) << r.err;
    EXPECT_EQ(r.rules(), " level <= 4\n");
    EXPECT_LT(qexpr_load_rules(r.set, (dir + "/none.q").c_str(), r.err), 0);
    EXPECT_NE(strstr(r.err, "No such file or directory"), nullptr) << r.err;
    EXPECT_EQ(r.rules(), " level <= 4\n");
}

// Variables are replaced while the text is parsed, so the dump shows the finished values. The path
// of an include is the exception: the file is found through the variable, but the rule keeps the
// spelling with ${dir}.
TEST_F(QexprFiles, VariablesExpandThroughTheSchema)
{
    str_map *vars = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    ASSERT_EQ(str_map_add(vars, "lvl", "4"), 0);
    ASSERT_EQ(str_map_add(vars, "pre", "mi"), 0);
    ASSERT_EQ(str_map_add(vars, "dir", dir.c_str()), 0);
    write("inc.q", "tag == x\n");
    // A name without braces ends at the first character that cannot belong to it, so
    // "a$lvl:b=$lvl$lvl" becomes "a4:b=44". An unknown name turns into nothing, "x$none.y" into
    // "x.y". A "$" with no name after it, as at the end of a pattern, and a "${" that is not
    // closed stay as they are, and single quotes switch the replacement off.
    struct {
        const char *text;
        const char *lines;
    } cases[] = {
        {"level == $lvl", " level == 4\n"},
        {"tag == ${pre}sh2", " tag == mish2\n"},
        {"tag == a$lvl:b=$lvl$lvl", " tag == a4:b=44\n"},
        {"tag == x$none.y", " tag == x.y\n"},
        {"tag == \"$pre $lvl\"", " tag == \"mi 4\"\n"},
        {"tag == '$lvl'", " tag == '$lvl'\n"},
        {"msg match ^a$", " msg match ^a$\n"},
        {"tag == ${open", " tag == '${open'\n"},
        {"@include ${dir}/inc.q", "@ include '${dir}/inc.q'\n"},
    };
    for (const auto &c : cases) {
        rule_set r;
        r.schema.vars = vars;
        // The schema must be in place before the rules are added, since that is when the values
        // are put in.
        qexpr_set_schema(r.set, &r.schema);
        ASSERT_EQ(r.add(c.text), 0) << c.text << ": " << r.err;
        EXPECT_EQ(r.rules(), c.lines) << c.text;
    }
    {
        rule_set r;  // without variables a reference stays as written
        ASSERT_EQ(r.add("tag == $lvl"), 0);
        EXPECT_EQ(r.rules(), " tag == '$lvl'\n");
    }
    // Freed last: the rule sets that refer to this map through their schemas have all left their
    // scopes by now.
    str_map_free(vars);
}

// A schema's fields: the number "level" (read from level) and the text "tag" ("net").
struct level_and_tag {
    uint64_t level;
    // Without STR_MAP_VAL_COPY the map stores the address of level itself. A later change of level
    // is therefore visible to the rules without touching the map.
    str_map *nums = str_map_new(STR_MAP_KEY_COPY);
    str_map *texts = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    explicit level_and_tag(uint64_t start) : level(start)
    {
        EXPECT_EQ(str_map_add(nums, "level", &level), 0);
        EXPECT_EQ(str_map_add(texts, "tag", "net"), 0);
    }
    ~level_and_tag()
    {
        str_map_free(nums);
        str_map_free(texts);
    }
    // A copy would free both maps twice, and its number map would still point at the level of the
    // original.
    level_and_tag(const level_and_tag &) = delete;
    level_and_tag &operator=(const level_and_tag &) = delete;
    // Only lends the maps: this object must outlive the rule set, and the caller still has to call
    // qexpr_set_schema afterwards.
    void give_to(rule_set *r) const
    {
        r->schema.num_fields = nums;
        r->schema.str_fields = texts;
    }
};

TEST(Qexpr, SchemaFieldsCheckNamesAndSupplyValues)
{
    level_and_tag fields(3);
    uint64_t &level = fields.level;
    rule_set r;
    fields.give_to(&r);
    r.schema.case_blind = 1;
    qexpr_set_schema(r.set, &r.schema);
    // With fields in the schema an unknown name is refused when the rule is added; without them it
    // would be noticed only during an evaluation.
    EXPECT_LT(r.add("lvl == 3"), 0);
    EXPECT_STREQ(r.err, "var [lvl] does not exist");
    ASSERT_EQ(r.add("@rule_mode and\nlevel <= 4\ntag == NET"), 0) << r.err;
    // No lookup function is given, so both values must come from the schema. level is 3 and "net"
    // equals "NET" case-blind, so both rules of the "and" hold.
    EXPECT_EQ(qexpr_filter_drop(r.set, nullptr, nullptr), 0);
    // Only the variable changes, not the rules: the number is read anew at each evaluation and 5
    // fails "level <= 4".
    level = 5;
    EXPECT_EQ(qexpr_filter_drop(r.set, nullptr, nullptr), 1);
}

// A numeric field compared with something that is not a number would match
// nothing; the schema may give names for numbers (the level names).
TEST(Qexpr, NumericFieldsTakeNumbersOrNamesTheSchemaKnows)
{
    level_and_tag fields(4);
    uint64_t &level = fields.level;
    // Translates a word into a number for one field. Returning -1 means the word is unknown, and
    // the parser then refuses the rule; on 0 the number has been stored.
    auto names = [](const char *field, const char *text, uint64_t *num) -> int32_t {
        if (strcmp(field, "level") != 0 || strcmp(text, "warn") != 0)
            return -1;
        *num = 4;
        return 0;
    };
    // The column points at the value: in "level\t>=   noti" the name takes 5 characters, the tab
    // 1, the operator 2 and the blanks 3, so the value starts at 12. The accepted rules are tried
    // with level 4 and 6; "level find warn" drops both, because a text operator does not match a
    // number.
    struct {
        const char *text;
        const char *error;  // null: accepted
        int drop_at_4;
        int drop_at_6;
    } cases[] = {
        {"level <= warn", nullptr, 0, 1},
        {"level == 0x4", nullptr, 0, 1},
        {"level <= 4x", "1:10 value [4x] is not a number for field [level]", 0, 0},
        {"level\t>=   noti", "1:12 value [noti] is not a number for field [level]", 0, 0},
        {"level == \"\"", "1:10 value [] is not a number for field [level]", 0, 0},
        {"level find warn", nullptr, 1, 1},   // not a comparison: no number needed
        {"level findhex 04", nullptr, 0, 1},
        {"tag == warn", nullptr, 1, 1},       // a text field
    };
    log_capture quiet;  // "4x" is logged as an invalid digit
    for (const auto &c : cases) {
        rule_set r;
        fields.give_to(&r);
        r.schema.num_name = names;
        qexpr_set_schema(r.set, &r.schema);
        int32_t rc = r.add(c.text);
        if (c.error) {
            EXPECT_LT(rc, 0) << c.text;
            EXPECT_STREQ(r.err, c.error) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text << ": " << r.err;
        // The map holds the address of level, so the same compiled rule can be tested against both
        // values without being added again.
        level = 4;
        EXPECT_EQ(qexpr_filter_drop(r.set, nullptr, nullptr), c.drop_at_4) << c.text;
        level = 6;
        EXPECT_EQ(qexpr_filter_drop(r.set, nullptr, nullptr), c.drop_at_6) << c.text;
    }
}

// The patterns of one rule text together have a budget too: each costs its
// program size per byte of every record tested.
TEST(Qexpr, PatternsOfOneTextShareOneBudget)
{
    // Builds n lines with slightly growing patterns, from .{1,70}y upwards, each small enough to
    // be accepted on its own.
    auto text = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += "msg match '.{1," + std::to_string(70 + i) + "}y'\n";
        return t;
    };
    rule_set r;
    EXPECT_EQ(r.add(text(2)), 0) << r.err;
    // The refusal falls on the third line, so the two patterns still active from the previous text
    // are not counted: the budget starts again with every text.
    EXPECT_LT(r.add(text(3)), 0);
    EXPECT_STREQ(r.err, "3:11 match [.{1,72}y] error: pattern too complex (the patterns together)");
    EXPECT_LT(r.add("msg match '.{1,1000}y'"), 0);
    EXPECT_STREQ(r.err, "1:11 match [.{1,1000}y] error: pattern too complex");
}

TEST(Qexpr, HashFollowsEveryChangeAndNothingElse)
{
    const char *base = "level <= 4\ntag == net";
    // Each variant changes one thing: the operator, the value, the name, the negation, the enabled
    // state, a trailing blank in a value, the mode, the order or the number of rules.
    const char *variants[] = {
        "level < 4\ntag == net",        "level <= 5\ntag == net",     "lvl <= 4\ntag == net",
        "!level <= 4\ntag == net",      "~level <= 4\ntag == net",    "level <= 4\ntag == \"net \"",
        "@rule_mode and\nlevel <= 4\ntag == net", "tag == net\nlevel <= 4", "level <= 4",
    };
    rule_set r;
    ASSERT_EQ(r.add(base), 0);
    uint64_t h = qexpr_rules_hash(r.set);
    ASSERT_EQ(r.add("# same rules, other spelling\nlevel<=4 ; tag==net"), 0);
    EXPECT_EQ(qexpr_rules_hash(r.set), h);
    // A refused text must leave the hash alone, as the old rules are still the active ones.
    EXPECT_LT(r.add("tag =="), 0);
    EXPECT_EQ(qexpr_rules_hash(r.set), h);
    std::vector<uint64_t> seen = {h};
    for (const char *v : variants) {
        ASSERT_EQ(r.add(v), 0) << v;
        uint64_t hv = qexpr_rules_hash(r.set);
        // Compared with all hashes so far, not just the first, so that two variants may not share
        // one either.
        for (uint64_t other : seen)
            EXPECT_NE(hv, other) << v;
        seen.push_back(hv);
    }
}

TEST(Qexpr, CopyTakesRulesAndModeAndStaysApart)
{
    rule_set a, b;
    ASSERT_EQ(a.add("@rule_mode and\nlevel <= 4\nmsg match ^Hello"), 0);
    ASSERT_EQ(qexpr_copy(b.set, a.set), 0);
    EXPECT_EQ(b.dump(), a.dump());
    EXPECT_EQ(qexpr_get_mode(b.set), QEXPR_MODE_AND);
    // Changing the source after copying must not show in the copy; a shared list would make both
    // dumps equal again.
    ASSERT_EQ(a.add("tag == x"), 0);
    EXPECT_NE(b.dump(), a.dump());
    qexpr_free(a.set);  // the copy's compiled rules outlive the source
    // The destructor of a will free this pointer again, and freeing null is allowed.
    a.set = nullptr;
    record rec;
    EXPECT_EQ(b.drop(rec), 0);
}

// Writes one rule as enabled|name|op|value|kind. In the expected list a command has op -1 and kind
// 2, a negated rule kind 1 and a plain one kind 0. Returning -1 at the third rule asks the walk to
// stop.
int32_t collect(void *ctx, const qexpr_rule *rule)
{
    auto *out = static_cast<std::vector<std::string> *>(ctx);
    out->push_back(std::to_string(rule->enabled) + "|" + rule->name + "|" + std::to_string(rule->op) + "|" +
                   rule->value + "|" + std::to_string(rule->kind));
    return out->size() == 3 ? -1 : 0;
}

TEST(Qexpr, ForeachSeesTheMainRulesInOrder)
{
    rule_set r;
    ASSERT_EQ(r.add("@rule_mode and\n~!tag != x\nmsg glob 'a b'\nlevel == 1"), 0);
    std::vector<std::string> seen;
    // The set holds four rules, but the walk ends with the one whose callback returned -1, and
    // that one is counted: the result is 3 and "level == 1" is not visited.
    EXPECT_EQ(qexpr_foreach(r.set, collect, &seen), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"1|rule_mode|-1|and|2", "0|tag|3|x|1", "1|msg|30|a b|0"}));
}

// A null set keeps every record instead of dropping it, and a null error buffer is accepted along
// with it.
TEST(Qexpr, NullSetsAreRefused)
{
    log_capture log;
    EXPECT_EQ(qexpr_dump_rules_str(nullptr), nullptr);
    EXPECT_NE(log.text().find("h!=NULL"), std::string::npos) << log.text();
    EXPECT_EQ(qexpr_filter_drop(nullptr, record_lookup, nullptr), 0);
    EXPECT_LT(qexpr_add_rules(nullptr, "a == b", nullptr), 0);
    qexpr_free(nullptr);
}

TEST(Qexpr, OperateStrAndTheOneShotMatcher)
{
    // Case-blindness can come from the flag or from the operator code: 4 is "==" (2) plus 2 and
    // ignores case even with the flag at 0. EXPR_OP_FIND + 1 is the negated find, which fails
    // because "abc" contains "b". Code 0 is findhex, where 616263 spells "abc"; bad hex digits and
    // an unknown code such as 99 give 0 and no error.
    struct {
        const char *value;
        const char *rule;
        int32_t op;
        int32_t blind;
        int32_t result;
    } cases[] = {
        {"abc", "ABC", EXPR_OP_EQ, 0, 0},   {"abc", "ABC", EXPR_OP_EQ, 1, 1},      {"abc", "ABC", 4, 0, 1},
        {"abc", "ABC", 4, 1, 1},            {"abc", "b", EXPR_OP_FIND + 1, 0, 0},  {"abc", "616263", 0, 0, 1},
        {"abc", "6162zz", 0, 0, 0},         {"abc", "^A", EXPR_OP_MATCH, 1, 1},    {"abc", "^A", EXPR_OP_MATCH, 0, 0},
        {"abc", "abd", EXPR_OP_GT, 0, 0},   {"abd", "abc", EXPR_OP_GT, 0, 1},      {"abc", "x", 99, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr_operate_str(c.value, c.rule, c.op, c.blind, 0), c.result)
            << c.value << " " << c.op << " " << c.rule << " blind=" << c.blind;
    log2_set_level(nullptr, LOG2_DBG);
    log_capture log;
    EXPECT_EQ(expr_operate_str("a", "a", EXPR_OP_EQ, 0, 1), 1);
    // A pattern that does not compile counts as no match and leaves a log line, since this
    // one-shot call has no earlier step that could refuse it.
    EXPECT_EQ(regmatch_imp("a(", "a(", 0), 0);
    log.stop();
    log2_set_level(nullptr, LOG2_INFO);
    std::string text = log.text();
    EXPECT_EQ(text.rfind("[a == a]\nregcomp error: ", 0), 0u) << text;
}

TEST(Qexpr, OperatorNamesAndCodes)
{
    const char *names[] = {"findhex", "!findhex", "==", "!=", "<", ">", "<=", ">=", "find", "!find",
                           "gfind", "!gfind", "startswith", "!startswith", "endswith", "!endswith",
                           "glob", "!glob", "match", "!match"};
    // From 2 on the codes come in groups of four: two plain operators, then the same two
    // case-blind. "==" is 2 and "!=" is 3, so 4 and 5 are their case-blind forms and "<" starts at
    // 6.
    const int32_t codes[] = {0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31, 34, 35};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(expr_op_code(names[i]), codes[i]) << names[i];
        EXPECT_STREQ(expr_op_name(codes[i]), names[i]);
        // findhex and its negation have no case-blind form; 0 + 2 would already be "==".
        if (codes[i] >= 2) {
            EXPECT_STREQ(expr_op_name(codes[i] + 2), names[i]);  // the case-blind code
        }
    }
    EXPECT_EQ(expr_op_code("=>"), -1);
    EXPECT_EQ(expr_op_code("MATCH"), -1);
}

// Readers evaluate while a writer swaps between two rule texts that both keep
// the record and both drop another: any other answer means an evaluation saw
// a list half replaced or freed.
TEST(QexprConcurrency, ReplacingRulesWhileOthersEvaluate)
{
    // Both texts agree on both records. The default record passes ^Hel in the first and all three
    // rules of the second, where "net" equals "Net" because no schema is set. The other one, with
    // "bye" and level 7, matches neither pattern and fails "level <= 4". A wrong answer can
    // therefore not be explained by which text was active.
    const char *texts[] = {"msg match ^Hel\nmsg glob *x*", "@rule_mode and\nlevel <= 4\nmsg find World\ntag == net"};
    rule_set r;
    ASSERT_EQ(r.add(texts[0]), 0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // The fixed upper bound ends the readers even if the writer never sets done.
            for (int i = 0; i < 200000 && !done.load(); ++i) {
                record keep, gone;
                gone.msg = "bye";
                gone.level = 7;
                if (r.drop(keep) != 0 || r.drop(gone) != 1)
                    wrong.fetch_add(1);
            }
        });
    rule_set shadow;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(r.add(texts[i % 2]), 0);
        // Copying and hashing run alongside the evaluations too, so reading a whole list is tested
        // together with replacing it.
        ASSERT_EQ(qexpr_copy(shadow.set, r.set), 0);
        EXPECT_NE(qexpr_rules_hash(shadow.set), 0u);
    }
    // Must come before the joins, or they would wait until each reader had used up all its rounds.
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
