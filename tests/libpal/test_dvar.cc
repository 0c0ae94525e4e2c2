// Dynamic variable managers: registration rules, reading and setting through
// functions and bound values, the listings, and the settings JSON checked by
// a real JSON parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/dvar.h"
#include "temp_dir.h"

namespace {

// Takes ownership of a text returned by the library: it is copied, then freed. Null becomes
// "<null>", since a std::string cannot be built from a null pointer and a listing that is wrongly
// null then shows up in the comparison.
std::string take(char *text)
{
    std::string s = text ? text : "<null>";
    os_free(text);
    return s;
}

// A free-text variable whose value the test controls.
std::string g_text_value;
int32_t text_get(char *out, uint32_t size)
{
    str_safecopy_trunc(out, size, g_text_value.c_str());
    return 0;
}
// Refuses only "bad", leaving the stored value alone and explaining itself in err. The tests check
// that this code and message reach the caller of dvar_mgr_set.
int32_t text_set(const char *value, char *err)
{
    if (strcmp(value, "bad") == 0) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "invalid param [%s]\n", value);
        return -1;
    }
    g_text_value = value;
    return 0;
}

// Gives a test fresh managers and frees them when it ends, even if an ASSERT returns early.
// Registered records are static because a manager hands back the caller's own record, so records
// must outlive it.
struct Managers {
    dvar_mgr *d = dvar_mgr_new();
    fvar_mgr *f = fvar_mgr_new();
    rvar_mgr *r = rvar_mgr_new();
    ~Managers()
    {
        dvar_mgr_free(d);
        fvar_mgr_free(f);
        rvar_mgr_free(r);
    }
};

// Shared by several tests, so a test that checks its value assigns it first.
int32_t g_bound = 5;

TEST(Dvar, RegistrationRefusesDuplicatesAndRecordsThatCannotWork)
{
    Managers m;
    static dvar text{"t", 0, nullptr, "text", text_set, text_get, {}, nullptr};
    static dvar again{"t", 0, nullptr, "dup", text_set, text_get, {}, nullptr};
    // A getter alone is not enough: with no setter and an empty value there is nowhere to store a
    // new value. The next record has no functions at all but is accepted, as its value points at
    // g_bound.
    static dvar useless{"u", 0, nullptr, "no setter", nullptr, text_get, {}, nullptr};
    static dvar bound{"b", 0, nullptr, "bound", nullptr, nullptr, {VALUE2_INT_PTR, (intptr_t)&g_bound}, nullptr};
    EXPECT_EQ(dvar_mgr_add(m.d, &text), 0);
    EXPECT_EQ(dvar_mgr_add(m.d, &again), -1);
    EXPECT_EQ(dvar_mgr_add(m.d, &useless), -1);
    EXPECT_EQ(dvar_mgr_add(m.d, &bound), 0);
    EXPECT_TRUE(dvar_mgr_has(m.d, "t"));
    // A refused record leaves no trace under its name. The lookup after it shows that names are
    // case-sensitive.
    EXPECT_FALSE(dvar_mgr_has(m.d, "u"));
    EXPECT_FALSE(dvar_mgr_has(m.d, "T"));

    static const fvar nofunc{"f", "h", nullptr};
    static const rvar noreport{"r", "h", nullptr};
    EXPECT_EQ(fvar_mgr_add(m.f, &nofunc), -1);
    EXPECT_EQ(rvar_mgr_add(m.r, &noreport), -1);
    EXPECT_FALSE(fvar_mgr_has(m.f, "f"));
}

TEST(Dvar, GetAndSetThroughFunctionsAndBoundValues)
{
    Managers m;
    static dvar text{"t", 0, nullptr, "text", text_set, text_get, {}, nullptr};
    static dvar bound{"b", 0, nullptr, "bound", nullptr, nullptr, {VALUE2_INT_PTR, (intptr_t)&g_bound}, nullptr};
    // VALUE2_INT keeps the number in the record itself, so setting it changes this static record
    // from 7 to 9.
    static dvar inrec{"i", 0, nullptr, "in record", nullptr, nullptr, {VALUE2_INT, 7}, nullptr};
    ASSERT_EQ(dvar_mgr_add(m.d, &text), 0);
    ASSERT_EQ(dvar_mgr_add(m.d, &bound), 0);
    ASSERT_EQ(dvar_mgr_add(m.d, &inrec), 0);

    char err[DVAR_ERR_SIZE];
    char out[DVAR_VALUE_SIZE];
    EXPECT_EQ(dvar_mgr_set(m.d, "t", "hello", err), 0);
    EXPECT_EQ(dvar_mgr_get(&text, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(dvar_mgr_set(m.d, "t", "bad", err), -1);
    EXPECT_STREQ(err, "invalid param [bad]\n");

    EXPECT_EQ(dvar_mgr_set(m.d, "b", "42", err), 0);
    EXPECT_EQ(g_bound, 42);
    EXPECT_EQ(dvar_mgr_set(m.d, "b", "junk", err), 0);  // not a number: 0
    EXPECT_EQ(g_bound, 0);
    // Written behind the manager's back: the get that follows must read through the pointer, not
    // return a remembered 0.
    g_bound = -3;
    EXPECT_EQ(dvar_mgr_get(&bound, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "-3");
    EXPECT_EQ(dvar_mgr_set(m.d, "i", "9", err), 0);
    EXPECT_EQ(dvar_mgr_get(&inrec, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "9");

    // An unknown name has its own return code, which lets a caller tell it from a setter's refusal
    // (-1).
    EXPECT_EQ(dvar_mgr_set(m.d, "nosuch", "1", err), DVAR_ENOENT);
    EXPECT_STREQ(err, "The set variable 'nosuch' does not exist");

    // Never registered, which is fine because dvar_mgr_get takes the record, not a name. The
    // output buffer is filled even on failure.
    dvar unreadable{"x", 0, nullptr, "", text_set, nullptr, {}, nullptr};
    EXPECT_EQ(dvar_mgr_get(&unreadable, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "error: not support");

    value2 odd{3, 1};
    EXPECT_EQ(value2_get_str(&odd, out, sizeof(out)), -1);
    EXPECT_EQ(value2_set_str(&odd, "1"), -1);
    // A pointer-type value that points nowhere is refused, not followed.
    value2 dangling{VALUE2_INT_PTR, 0};
    EXPECT_EQ(value2_get_str(&dangling, out, sizeof(out)), -1);
    EXPECT_EQ(value2_set_str(&dangling, "1"), -1);
}

int32_t g_called_argc;
int32_t fn_count(dbgsh_ctx *, int32_t argc, char **) { return g_called_argc = argc; }
// The text is allocated with os_asprintf and passes to whoever asked for the report, who must
// release it with os_free.
char *report_hi(rvar_mgr *, const char *name) { return os_asprintf("hi %s\n", name); }
char *report_none(rvar_mgr *, const char *) { return nullptr; }

TEST(Dvar, FunctionsAndReportsRunByName)
{
    Managers m;
    static const fvar fn{"count", "counts words", fn_count};
    static const rvar hi{"hi", "greets", report_hi};
    static const rvar none{"none", "empty", report_none};
    ASSERT_EQ(fvar_mgr_add(m.f, &fn), 0);
    ASSERT_EQ(rvar_mgr_add(m.r, &hi), 0);
    ASSERT_EQ(rvar_mgr_add(m.r, &none), 0);
    char a[] = "count", b[] = "x";
    // The count passed below is 2: it includes the function's name and leaves out the closing
    // null.
    char *argv[] = {a, b, nullptr};
    EXPECT_EQ(fvar_mgr_call(m.f, "count", nullptr, 2, argv), 2);
    EXPECT_EQ(fvar_mgr_call(m.f, "other", nullptr, 2, argv), DVAR_ENOENT);
    EXPECT_EQ(take(rvar_mgr_get(m.r, "hi")), "hi hi\n");
    // A report that returns null and an unknown report look the same to the caller.
    EXPECT_EQ(rvar_mgr_get(m.r, "none"), nullptr);
    EXPECT_EQ(rvar_mgr_get(m.r, "other"), nullptr);
}

// What the configuration file holds, for the comparison the shell installs:
// a value, or "" for a key the file lacks.
std::string g_file_value;
// Reports through file_value what the file holds and returns true when that differs from the
// current value. It ignores the record, so it would flag any variable it is asked about.
bool compare_with(const dvar *, const char *value, char *file_value, uint32_t size)
{
    str_safecopy_trunc(file_value, size, g_file_value.c_str());
    return g_file_value != value;
}

TEST(Dvar, ValuesThatDifferFromTheFileAreMarked)
{
    Managers m;
    static dvar kept{"k", 0, nullptr, "", text_set, text_get, {}, "sec:key"};
    // Has no configuration key, so it must stay unmarked in each case below although its value 2
    // never equals the file's text.
    static dvar loose{"b", 0, nullptr, "", nullptr, nullptr, {VALUE2_INT_PTR, (intptr_t)&g_bound}, nullptr};
    ASSERT_EQ(dvar_mgr_add(m.d, &kept), 0);
    ASSERT_EQ(dvar_mgr_add(m.d, &loose), 0);
    EXPECT_EQ(dvar_mgr_find(m.d, "k"), &kept);
    EXPECT_EQ(dvar_mgr_find(m.d, "nosuch"), nullptr);
    g_bound = 2;
    // The comparison is installed without naming a manager, so it reaches beyond this test's own
    // and is removed again at the end.
    dvar_set_compare_proc(compare_with);
    struct {
        const char *value, *file, *listing, *json_tail;
    } cases[] = {
        {"dbg", "dbg", "k=dbg\nb=2\n", "\"key\":\"sec:key\",\"differs\":false}"},
        {"dbg", "info", "k=dbg  (file: info)\nb=2\n", "\"key\":\"sec:key\",\"differs\":true,\"file\":\"info\"}"},
        {"a b", "", "k='a b'  (not saved)\nb=2\n", "\"differs\":true,\"file\":\"\"}"},
    };
    for (const auto &c : cases) {
        g_text_value = c.value;
        g_file_value = c.file;
        EXPECT_EQ(take(dvar_mgr_list_values(m.d)), c.listing) << c.file;
        std::string json = take(dvar_mgr_json(m.d));
        // The first closing brace ends the object of "k", as none of the values used contains a
        // brace.
        size_t first = json.find('}');
        ASSERT_NE(first, std::string::npos) << json;
        // Cuts the first object out, then compares only its last strlen(json_tail) characters. The
        // tail must not be longer than the object, or substr throws.
        EXPECT_EQ(json.substr(0, first + 1).substr(first + 1 - strlen(c.json_tail)), c.json_tail) << json;
        EXPECT_EQ(json.find("\"key\"", first), std::string::npos) << "a variable without a key has none: " << json;
    }
    dvar_set_compare_proc(nullptr);
    EXPECT_EQ(take(dvar_mgr_list_values(m.d)), "k='a b'\nb=2\n") << "no comparison installed: no marks";
}

TEST(Dvar, ListingsKeepRegistrationOrderAndQuoteValues)
{
    Managers m;
    static dvar level{"log.level", DVAR_KIND_ENUM, "verb|dbg", "Set log output level", text_set, text_get, {}, nullptr};
    static dvar bound{"b", 0, nullptr, "bound", nullptr, nullptr, {VALUE2_INT_PTR, (intptr_t)&g_bound}, nullptr};
    ASSERT_EQ(dvar_mgr_add(m.d, &level), 0);
    ASSERT_EQ(dvar_mgr_add(m.d, &bound), 0);
    g_text_value = "a b;c";
    g_bound = 1;
    // A variable without a range still prints its brackets, empty.
    EXPECT_EQ(take(dvar_mgr_list_help(m.d)), "set log.level [verb|dbg] -- Set log output level\nset b [] -- bound\n");
    // A space or a semicolon brings on the quotes, while a plain 1 goes without. An empty value is
    // quoted too, so that it stays visible.
    EXPECT_EQ(take(dvar_mgr_list_values(m.d)), "log.level='a b;c'\nb=1\n");
    g_text_value = "";
    EXPECT_EQ(take(dvar_mgr_list_values(m.d)), "log.level=''\nb=1\n");

    static const fvar f1{"kill", "ends", fn_count}, f2{"tlog", "logs", fn_count};
    ASSERT_EQ(fvar_mgr_add(m.f, &f1), 0);
    ASSERT_EQ(fvar_mgr_add(m.f, &f2), 0);
    // The leading word of each line comes from the caller here, whereas the report listing
    // supplies "show" itself.
    EXPECT_EQ(take(fvar_mgr_list(m.f, "call")), "call kill -- ends\ncall tlog -- logs\n");
    static const rvar r1{"info", "View info", report_hi};
    ASSERT_EQ(rvar_mgr_add(m.r, &r1), 0);
    EXPECT_EQ(take(rvar_mgr_list(m.r)), "show info -- View info\n");

    // Managers with nothing registered must return an empty text, not null, which take would turn
    // into "<null>".
    Managers empty;
    EXPECT_EQ(take(dvar_mgr_list_help(empty.d)), "");
    EXPECT_EQ(take(rvar_mgr_list(empty.r)), "");
}

// Hex keeps newlines and control bytes from breaking the line-based output. The loop variable is
// unsigned so that bytes from 0x80 up give a valid index: 'q' is 0x71 and becomes "71".
std::string hex(const std::string &s)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// Parses json with Python's json module and prints, per object, the hex of
// name, value and range and the type: what a browser would see.
std::string parse_with_python(const std::string &json)
{
    temp_dir dir;
    std::string path = dir.file("dvar.json");
    // The temporary stream is destroyed at the end of this condition, which flushes and closes the
    // file before Python opens it.
    if (!(std::ofstream(path, std::ios::binary) << json))
        return "<write>";
    // The script sits in single quotes for the shell, so it may use only double quotes itself. The
    // final "ok" proves it ran to the end, and 2>&1 puts a Python traceback into the compared
    // text.
    std::string cmd = std::string("python3 -c 'import json,sys\n"
                                  "d=json.load(open(sys.argv[1]))\n"
                                  "assert isinstance(d, list)\n"
                                  "for o in d:\n"
                                  "  assert o[\"desc\"] == o[\"name\"]\n"
                                  "  print(o[\"name\"].encode().hex(), o[\"value\"].encode().hex(), o[\"type\"],"
                                  " o.get(\"range\", \"-\").encode().hex())\n"
                                  "print(\"ok\")' ") +
                      path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof(buf), p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

TEST(Dvar, JsonIsValidWithEscapedNamesValuesAndRanges)
{
    Managers m;
    EXPECT_EQ(take(dvar_mgr_json(m.d)), "[]");
    // Tries the helper on a known input first, so a missing interpreter shows up here and not as
    // an escaping error.
    EXPECT_EQ(parse_with_python("[]"), "ok\n");

    static dvar level{"log.level", DVAR_KIND_ENUM, "verb|dbg|info|noti|warn|err|crit", "", text_set, text_get, {},
                      nullptr};
    ASSERT_EQ(dvar_mgr_add(m.d, &level), 0);
    g_text_value = "dbg";
    // The range's bars come out as slashes.
    EXPECT_EQ(take(dvar_mgr_json(m.d)),
              "[{\"desc\":\"log.level\",\"name\":\"log.level\",\"value\":\"dbg\",\"type\":\"enum\","
              "\"range\":\"verb/dbg/info/noti/warn/err/crit\"} ]");

    static dvar odd{"we\"ird\\name", DVAR_KIND_ENUM, "a\"|b\\", "", text_set, text_get, {}, nullptr};
    static dvar plain{"plain", 0, nullptr, "", nullptr, nullptr, {VALUE2_INT_PTR, (intptr_t)&g_bound}, nullptr};
    ASSERT_EQ(dvar_mgr_add(m.d, &odd), 0);
    ASSERT_EQ(dvar_mgr_add(m.d, &plain), 0);
    g_bound = 12;
    // Bytes below 0x20 may not stand raw in a JSON string. 0x01 and 0x1f have no short escape,
    // unlike \b or \n, so both styles of escaping are exercised, along with the quote and the
    // backslash.
    std::string value = "q\"b\\s\x01\x1f\b\t\n\f\r/end";
    g_text_value = value;
    std::string parsed = parse_with_python(take(dvar_mgr_json(m.d)));
    // Both enum variables read g_text_value, hence the same value twice. The bound integer arrives
    // as the string "12", and its absent range shows as the script's "-".
    std::string expect = hex("log.level") + " " + hex(value) + " enum " + hex("verb/dbg/info/noti/warn/err/crit") +
                         "\n" + hex("we\"ird\\name") + " " + hex(value) + " enum " + hex("a\"/b\\") + "\n" +
                         hex("plain") + " " + hex("12") + " string " + hex("-") + "\nok\n";
    EXPECT_EQ(parsed, expect);
}

}  // namespace
