// INI configuration store: reading (byte order mark, case, quoting,
// continuation, syntax errors), combined keys, changes, and saving (comments
// kept, values quoted so that they read back, failures leaving the old file).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libconf/conf.h"
#include "libconf/ini_conf.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_vector.h"
#include "temp_dir.h"

namespace {

// The result names the shared fixture itself, so tests that save work on a copy() or on a file
// they write themselves.
std::string fixture(const char *name)
{
    return std::string(VEXA_TEST_DATA) + "/ini/" + name;
}

// Binary mode keeps byte order marks and CR LF pairs as they are, so results can be compared byte
// for byte. A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The stream closes when the function returns, so the text is on
// file before the caller loads it.
void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Names in dir other than the files the test made itself: what a save left.
std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // When opendir fails, e starts as null, so readdir is not reached with a null directory and
    // the list stays empty.
    for (dirent *e = d ? readdir(d) : nullptr; e; e = readdir(d))
        if (strstr(e->d_name, ".tmp"))
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

// A temporary directory of the test's own, removed afterwards.
class IniTest : public testing::Test {
protected:
    temp_dir tmp;
    // An alias of tmp.path, not a copy. It stands after tmp because members are initialized in the
    // order of their declaration.
    const std::string &dir = tmp.path;
    // Copies a fixture into the directory and returns the copy's path.
    std::string copy(const char *name, const char *as = nullptr)
    {
        std::string to = dir + "/" + (as ? as : name);
        spit(to, slurp(fixture(name)));
        return to;
    }
};

// The two marker texts keep three cases apart: a missing key gives "<absent>", a null result
// "<null>", and an empty value stays "". The null check also keeps a null pointer out of the
// std::string constructor.
std::string get(conf_handle *h, const char *section, const char *key)
{
    const char *v = conf_get_str(h, section, key, "<absent>");
    return v ? v : "<null>";
}

// Every section, key and value as "section|key=value" lines, in stored order.
std::string listing(conf_handle *h)
{
    // Keys outside any section come first and have an empty section part, as in "|top=before any
    // section". The vectors belong to the caller and are freed here.
    std::string out;
    str_vector *top = conf_keys(h, "");
    for (int32_t k = 0; top && k < top->count; k++)
        out += std::string("|") + top->items[k] + "=" + get(h, "", top->items[k]) + "\n";
    str_vector_free(top);
    str_vector *secs = conf_sections(h);
    for (int32_t s = 0; secs && s < secs->count; s++) {
        const char *sec = secs->items[s];
        out += std::string("[") + sec + "]\n";
        // A section with an empty name gets no keys here, since the first loop has already listed
        // them.
        str_vector *keys = sec[0] ? conf_keys(h, sec) : nullptr;
        for (int32_t k = 0; keys && k < keys->count; k++)
            out += std::string(sec) + "|" + keys->items[k] + "=" + get(h, sec, keys->items[k]) + "\n";
        str_vector_free(keys);
    }
    str_vector_free(secs);
    return out;
}

TEST_F(IniTest, ByteOrderMarkReadsLikeTheSameFileWithout)
{
    conf_handle *with = conf_load(fixture("bom.ini").c_str());
    conf_handle *without = conf_load(fixture("nobom.ini").c_str());
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(listing(with), listing(without));
    // Two empty listings would also be equal, so one known value shows that the files were really
    // read.
    EXPECT_EQ(get(with, "vexa", "Port"), "8080");
    conf_free(with);
    conf_free(without);
}

// A key with a text: the expected value in the reader test, the refused input in the setter test.
struct value_case {
    const char *key;
    const char *value;
};

TEST_F(IniTest, ReaderValueRules)
{
    conf_handle *h = conf_load(fixture("basic.ini").c_str());
    ASSERT_NE(h, nullptr);
    const value_case cases[] = {
        {"Port", "8080"},                       // case-sensitive: Port and port are two keys
        {"port", "9090"},
        {"PORT", "<absent>"},
        {"name", "quoted; with semicolon"},     // quoted value keeps its semicolon
        {"plain", "cut here"},                  // unquoted value ends before ";" and is stripped
        {"hash", "value"},
        {"empty_dq", ""},                       // two double quotes
        {"empty_sq", ""},
        {"single", "say \"hi\""},
        {"padded", "  two blanks  "},           // quotes keep the blanks
        {"nothing", ""},
        {"semi_only", ""},
        {"long", "first part    second part"},  // continuation joins the next line
    };
    for (const value_case &c : cases)
        EXPECT_EQ(get(h, "vexa", c.key), c.value) << c.key;
    EXPECT_EQ(get(h, "", "top"), "before any section");
    // The default of -1 differs from the stored 7, so a failed lookup cannot pass for a hit.
    EXPECT_EQ(conf_get_int(h, "debug", "level", -1), 7);
    EXPECT_EQ(conf_get_int(h, "debug", "missing", -1), -1);
    EXPECT_EQ(conf_has_section(h, "debug"), 1);
    // Section names are case-sensitive, just as keys are.
    EXPECT_EQ(conf_has_section(h, "Debug"), 0);
    // A key without a value still counts as present, which get() shows as "" and not as
    // "<absent>".
    EXPECT_EQ(conf_has_key(h, "vexa", "nothing"), 1);
    EXPECT_EQ(conf_has_key(h, "vexa", "absent"), 0);
    conf_free(h);
}

TEST_F(IniTest, SectionsAndKeysInFileOrder)
{
    conf_handle *h = conf_load(fixture("basic.ini").c_str());
    ASSERT_NE(h, nullptr);
    str_vector *secs = conf_sections(h);
    ASSERT_NE(secs, nullptr);
    // The key before the first section adds no entry of its own to the section list.
    ASSERT_EQ(secs->count, 3);
    EXPECT_STREQ(secs->items[0], "vexa");
    EXPECT_STREQ(secs->items[1], "debug");
    EXPECT_STREQ(secs->items[2], "ab");
    str_vector_free(secs);
    str_vector *keys = conf_keys(h, "vexa");
    ASSERT_NE(keys, nullptr);
    // These are the 13 rows of the table in ReaderValueRules less PORT, which is absent there.
    ASSERT_EQ(keys->count, 12);
    EXPECT_STREQ(keys->items[0], "Port");
    EXPECT_STREQ(keys->items[11], "long");
    str_vector_free(keys);
    keys = conf_keys(h, "nosuch");
    // An unknown section gives an empty vector, not null, and it has to be freed like the others.
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->count, 0);
    str_vector_free(keys);
    str_map *map = conf_get_map(h, "debug");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, 1);
    EXPECT_STREQ(static_cast<const char *>(str_map_get(map, "level")), "7");
    str_map_free(map);
    conf_free(h);
}

TEST_F(IniTest, SyntaxErrorFailsTheLoadAndNamesTheLine)
{
    std::string path = fixture("syntax_error.ini");
    testing::internal::CaptureStderr();
    conf_handle *h = conf_load(path.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    // The message holds the path, the line number and, after the arrow, the offending line.
    EXPECT_NE(log.find("iniparser: syntax error in " + path + " (4):\n-> just a word\n"), std::string::npos) << log;
}

TEST_F(IniTest, TooLongLineFailsTheLoad)
{
    std::string path = dir + "/long.ini";
    spit(path, "[a]\nk=" + std::string(1100, 'x') + "\nz=1\n");
    testing::internal::CaptureStderr();
    conf_handle *h = conf_load(path.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(log.find("iniparser: input line too long in " + path + " (2)"), std::string::npos) << log;
}

TEST_F(IniTest, EdgesOfTheReader)
{
    // The texts are C++ literals: the first row's "\\\\" is two backslashes in the file. No line
    // follows them, so both are dropped and the value is v.
    struct {
        const char *text;
        const char *value;  // of a:k, or null when the load must fail
    } cases[] = {
        {"[a]\nk = v \\\\", "v"},             // continuations at the end join nothing
        {"[a]\n# note \\\nk = v\n", "v"},     // only key lines continue
        {"[a]\nk = \\\n  v\n", "v"},           // an empty value continued
        {"[a]\\\nk = v\n", nullptr},          // a section line does not
        {"[a]\r\nk = v ; c\r\n", "v"},         // CR LF line ends
        {"[a]\nk = \"x\" after\n", "x"},        // text after the closing quote is dropped
        {"[a]\nk = \"open\n", "\"open"},       // no closing quote: a plain value
        {"[a\tb]\nk = v\n", nullptr},         // a TAB in a section name
        {"[a]\n= v\n", nullptr},               // no key
        {"[a]\n[\n", nullptr},
    };
    for (const auto &c : cases) {
        // All cases share one path; spit() truncates the file, so nothing of the previous case
        // remains.
        std::string path = dir + "/e.ini";
        spit(path, c.text);
        testing::internal::CaptureStderr();
        conf_handle *h = conf_load(path.c_str());
        // The text is thrown away, but the call is needed: gtest allows one stderr capture at a
        // time, so the next round could not start its own.
        testing::internal::GetCapturedStderr();
        if (!c.value) {
            EXPECT_EQ(h, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.text;
        EXPECT_EQ(get(h, "a", "k"), c.value) << c.text;
        conf_free(h);
    }
}

TEST_F(IniTest, SectionsMatchingAPattern)
{
    std::string path = dir + "/m.ini";
    spit(path, "[net_a]\n[net_b]\n[log]\n[netx]\n");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    // The pattern has two alternatives. netx lacks the underscore of "net_*" and is not "log", so
    // three of the four sections remain.
    str_vector *v = conf_sections_match(h, "net_*|log");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, 3);
    EXPECT_STREQ(v->items[0], "net_a");
    EXPECT_STREQ(v->items[1], "net_b");
    EXPECT_STREQ(v->items[2], "log");
    str_vector_free(v);
    conf_free(h);
}

// The error hook is a plain function without a context argument, so the message has to reach the
// test through a global. It holds the latest message only.
std::string g_reported;
// Stands in for the reader's printf-like reporter. Text beyond 511 characters is cut from
// g_reported, while the return value is still the full length, as with printf.
int record_error(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_reported = buf;
    return n;
}

TEST_F(IniTest, PathsByBackendAndMissingFiles)
{
    // The extension is matched without regard to case, so .INI is accepted like .ini.
    std::string upper = copy("nobom.ini", "UPPER.INI");
    conf_handle *h = conf_load(upper.c_str());
    EXPECT_NE(h, nullptr);
    conf_free(h);
    std::string other = copy("nobom.ini", "vexa.conf");
    // The content is the same as in the file just loaded, so it is the name's extension that makes
    // this load fail.
    EXPECT_EQ(conf_load(other.c_str()), nullptr);
    // A missing file is the caller's to report: loading it fails quietly.
    testing::internal::CaptureStderr();
    EXPECT_EQ(conf_load((dir + "/missing.ini").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A file that cannot be created either is reported by the reader.
    std::string uncreatable = dir + "/nodir/x.ini";
    testing::internal::CaptureStderr();
    EXPECT_EQ(conf_create(uncreatable.c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("iniparser: cannot open " + uncreatable + "\n"),
              std::string::npos);
    // The same failure as above is now formatted by record_error, which lets the whole message be
    // compared and not just searched for.
    ini_conf_set_error_proc(record_error);
    EXPECT_EQ(conf_create(uncreatable.c_str()), nullptr);
    EXPECT_EQ(g_reported, "iniparser: cannot open " + uncreatable + "\n");
    // The hook is not tied to a handle and would outlast this test, whereas other tests look for
    // these messages on stderr.
    ini_conf_set_error_proc(nullptr);
    h = conf_create((dir + "/new.vxi").c_str());
    ASSERT_NE(h, nullptr);
    // conf_create makes the file at once; no save has happened yet.
    EXPECT_EQ(access((dir + "/new.vxi").c_str(), F_OK), 0);
    conf_free(h);
    char out[32];
    // This reads by path and combined key without a handle. The second call shows that a missing
    // file gives the default.
    EXPECT_STREQ(conf_read_key(upper.c_str(), "vexa:Port", "d", out, sizeof out), "8080");
    EXPECT_STREQ(conf_read_key((dir + "/missing.ini").c_str(), "vexa:Port", "d", out, sizeof out), "d");
}

TEST_F(IniTest, CombinedKeys)
{
    // The shared fixture can be loaded directly because the changes below stay in memory and are
    // never saved.
    conf_handle *h = conf_load(fixture("basic.ini").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(conf_key_get_str(h, "vexa:port", "x"), "9090");
    EXPECT_STREQ(conf_key_get_str(h, "vexa\tport", "x"), "9090");
    EXPECT_EQ(conf_key_get_int(h, "debug:level", 0), 7);
    // Without a separator there is no section to look in: reading gives the default and setting
    // fails.
    EXPECT_STREQ(conf_key_get_str(h, "noseparator", "dflt"), "dflt");
    EXPECT_EQ(conf_key_set_str(h, "noseparator", "v"), -1);
    // The TAB wins over ":", so a key may hold a colon.
    EXPECT_EQ(conf_key_set_str(h, "vexa\turl:part", "u"), 0);
    EXPECT_STREQ(conf_get_str(h, "vexa", "url:part", "x"), "u");
    // Setting a key in an unknown section creates that section.
    EXPECT_EQ(conf_key_set_int(h, "new:num", -12), 0);
    EXPECT_EQ(conf_get_int(h, "new", "num", 0), -12);
    EXPECT_EQ(conf_has_section(h, "new"), 1);
    conf_free(h);
}

TEST_F(IniTest, RenameSections)
{
    std::string path = dir + "/r.ini";
    // The name ab begins with a, so the listing below would show a rename that matched by prefix
    // instead of by the whole name.
    spit(path, "[a]\nk=1\nj=2\n[ab]\nk=3\n[b]\nm=4\n");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    testing::internal::CaptureStderr();
    // The result tells the failures apart: -1 when the new name is taken, -2 when the old one does
    // not exist. The key renames below follow the same rule.
    EXPECT_EQ(conf_rename_section(h, "a", "b"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nsec=b exist error\n"), std::string::npos);
    EXPECT_EQ(conf_rename_section(h, "a", "c"), 0);
    // The renamed section keeps its place and the order of its keys.
    EXPECT_EQ(listing(h), "[c]\nc|k=1\nc|j=2\n[ab]\nab|k=3\n[b]\nb|m=4\n");
    EXPECT_EQ(conf_rename_section(h, "gone", "d"), -2);
    EXPECT_EQ(conf_rename_key(h, "c", "k", "k2"), 0);
    EXPECT_EQ(conf_rename_key(h, "c", "k2", "j"), -1);  // j exists
    EXPECT_EQ(conf_rename_key(h, "c", "nokey", "z"), -2);
    EXPECT_STREQ(conf_get_str(h, "c", "k2", "x"), "1");
    conf_free(h);
}

TEST_F(IniTest, DeleteSectionsAndKeys)
{
    std::string path = dir + "/d.ini";
    spit(path, "[a]\nk=1\nj=2\n[ab]\nk=3\n");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_del_key(h, "a", "j"), 0);
    EXPECT_EQ(conf_del_key(h, "a", "j"), -1);
    // Deleting a must leave ab alone, although its name starts with the same letter.
    EXPECT_EQ(conf_del_section(h, "a"), 0);
    EXPECT_LT(conf_del_section(h, "a"), 0);
    EXPECT_EQ(listing(h), "[ab]\nab|k=3\n");
    // Freed slots are reused; the new entries still list.
    EXPECT_EQ(conf_set_str(h, "z", "q", "1"), 0);
    // The new section is listed before [ab] because it took the slot that [a] left, so the order
    // after a deletion is not the order of adding.
    EXPECT_EQ(listing(h), "[z]\nz|q=1\n[ab]\nab|k=3\n");
    conf_free(h);
}

TEST_F(IniTest, Lists)
{
    conf_handle *h = conf_create((dir + "/l.ini").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_list_add(h, "hosts", "a"), 0);
    EXPECT_EQ(conf_list_add(h, "hosts", "b"), 0);
    // Adding an item that is already held succeeds without storing it again, hence two items are
    // left after b is deleted.
    EXPECT_EQ(conf_list_add(h, "hosts", "a"), 0);  // already held
    EXPECT_EQ(conf_list_add(h, "hosts", "c"), 0);
    EXPECT_EQ(conf_set_str(h, "hosts", "name", "not an item"), 0);
    EXPECT_EQ(conf_list_del(h, "hosts", "b"), 0);
    EXPECT_EQ(conf_list_del(h, "hosts", "zz"), -1);
    str_vector *items = conf_list_get(h, "hosts");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->count, 2);
    EXPECT_STREQ(items->items[0], "a");
    EXPECT_STREQ(items->items[1], "c");
    str_vector_free(items);
    // Items are stored under number keys counted from 0. With a, b, c at 0, 1, 2, deleting b moves
    // c from 2 to 1, and key 2 is gone.
    EXPECT_STREQ(conf_get_str(h, "hosts", "1", "x"), "c");
    EXPECT_STREQ(conf_get_str(h, "hosts", "2", "x"), "x");
    // Clearing removes the numbered items only; the named key and the section stay.
    EXPECT_EQ(conf_list_clear(h, "hosts"), 0);
    EXPECT_EQ(listing(h), "[hosts]\nhosts|name=not an item\n");
    conf_free(h);
}

TEST_F(IniTest, SaveKeepsCommentsAndWritesKeysBeforeSections)
{
    std::string path = copy("basic.ini");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    // A save writes its own form: a byte order mark first, no blanks around "=", continued lines
    // joined, an empty line before each section. Quotes appear only where a value needs them, so
    // the semicolon and the outer blanks get them and the empty values do not.
    EXPECT_EQ(slurp(path),
              "\xEF\xBB\xBF"
              "# vexa test configuration\ntop=before any section\n"
              "\n; the program's own section\n[vexa]\nPort=8080\nport=9090\n"
              "name=\"quoted; with semicolon\"\nplain=cut here\nhash=value\nempty_dq=\nempty_sq=\n"
              "single=say \"hi\"\npadded=\"  two blanks  \"\nnothing=\nsemi_only=\n"
              "long=first part    second part\n"
              "\n   # indented comment\n[debug]\nlevel=7\n"
              "\n[ab]\nx=1\n# trailing comment\n");
    EXPECT_TRUE(temporaries(dir).empty());
    // A second round changes nothing.
    std::string first = slurp(path);
    h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    EXPECT_EQ(slurp(path), first);
}

TEST_F(IniTest, SavedValuesReadBackUnchanged)
{
    const char *values[] = {
        "a;b", "a#b", " lead", "trail ", "\"quoted\"", "'single'", "\"\"", "''", "ends\\",
        "both \" and ' ; inside", "x = y", "[not a section]", "plain text", "", "\"open",
        "both \" and ' end\\",
    };
    std::string path = dir + "/rt.ini";
    conf_handle *h = conf_create(path.c_str());
    ASSERT_NE(h, nullptr);
    int i = 0;
    for (const char *v : values) {
        // The number advances for the refused value too. So k9 is never stored and "plain text",
        // the thirteenth value, is k12.
        std::string key = "k" + std::to_string(i++);
        int32_t r = conf_set_str(h, "s", key.c_str(), v);
        // A value holding both quotes and needing quotes cannot be carried.
        if (std::string(v) == "both \" and ' ; inside") {
            EXPECT_EQ(r, -1);
            continue;
        }
        EXPECT_EQ(r, 0) << v;
    }
    EXPECT_EQ(conf_set_str(h, "", "before", " top;"), 0);
    EXPECT_EQ(conf_set_str(h, "s", "[k", "v]"), -1);  // key starting with "["
    // A bracket is refused only at the start of a key, where the line would look like a section.
    EXPECT_EQ(conf_set_str(h, "t", "k[", "v]"), 0);
    // Taken from memory before the save, so the comparison after the reload covers every key,
    // including the one outside any section.
    std::string before = listing(h);
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(listing(h), before);
    // Plain values stay unquoted.
    EXPECT_NE(slurp(path).find("\nk12=plain text\n"), std::string::npos);
    conf_free(h);
}

TEST_F(IniTest, SetRefusesWhatTheFileCannotCarry)
{
    conf_handle *h = conf_create((dir + "/bad.ini").c_str());
    ASSERT_NE(h, nullptr);
    // Each row has one fault: a line break or CR, "=" in the key, a key starting with a section
    // mark, comment mark or blank, or an empty key.
    const value_case bad[] = {
        {"a\nb", "v"}, {"k", "line\nbreak"}, {"k", "cr\r"}, {"a=b", "v"}, {"[k", "v"}, {"#k", "v"},
        {";k", "v"},   {" k", "v"},          {"", "v"},
    };
    testing::internal::CaptureStderr();
    for (const value_case &c : bad)
        EXPECT_EQ(conf_set_str(h, "s", c.key, c.value), -1) << c.key << "=" << c.value;
    EXPECT_EQ(conf_set_str(h, "s\nx", "k", "v"), -1);
    // A TAB separates section and key in combined keys and is refused in a section name.
    EXPECT_EQ(conf_set_str(h, "s\tx", "k", "v"), -1);
    EXPECT_EQ(conf_set_str(h, " s", "k", "v"), -1);
    EXPECT_EQ(conf_set_str(h, "s", "k", std::string(1100, 'v').c_str()), -1);  // longer than a line
    testing::internal::GetCapturedStderr();
    // The limit lies between 1000 and 1100 characters. Refusing at the set keeps the file free of
    // lines that the reader would reject as too long.
    EXPECT_EQ(conf_set_str(h, "s", "k", std::string(1000, 'v').c_str()), 0);
    str_vector *secs = conf_sections(h);
    ASSERT_NE(secs, nullptr);
    EXPECT_EQ(secs->count, 1);  // refused sets added no section
    str_vector_free(secs);
    conf_free(h);
}

TEST_F(IniTest, SaveKeepsTheFileMode)
{
    std::string path = copy("nobom.ini");
    // Mode 0600 is narrower than the mode a new file usually gets, so a save that did not carry
    // the mode over would show.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_set_str(h, "vexa", "Port", "1"), 0);
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Runs fn in a child process with stderr silenced and returns its exit status.
template <typename Fn>
int in_child(Fn fn)
{
    // Pending output is written first; otherwise the child would inherit a copy of the buffers and
    // the text could appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 2);
        // _exit runs no destructors and no exit handlers, so the child does not remove the
        // temporary directory that the parent still uses.
        _exit(fn());
    }
    int status = 0;
    // A failed fork, a failed wait or a death by signal gives -1, which no exit status equals, so
    // a crashed child cannot pass for success.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(IniTest, SaveThatCannotCreateItsTemporaryFileLeavesTheOldFile)
{
    std::string path = copy("nobom.ini");
    std::string old = slurp(path);
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_set_str(h, "vexa", "Port", "1"), 0);
    // No descriptor left to open (root ignores permission bits).
    EXPECT_EQ(in_child([h] {
                  // A limit of 0 makes every further open fail, while descriptors already open
                  // keep working. It is set in the child because the lowered hard limit would stay
                  // with the test program.
                  struct rlimit lim = {0, 0};
                  setrlimit(RLIMIT_NOFILE, &lim);
                  // The child exits with 0 when the save failed as expected. It works on its own
                  // copy of the handle's memory, so the parent's handle is untouched.
                  return conf_save(h) == -1 ? 0 : 1;
              }),
              0);
    conf_free(h);
    EXPECT_EQ(slurp(path), old);
    EXPECT_TRUE(temporaries(dir).empty());
}

// Two processes saving the same file at once each replace it whole: every
// snapshot a reader meets loads and holds the keys of one saver only.
TEST_F(IniTest, ConcurrentSaversNeverMixTheirKeys)
{
    const std::string path = dir + "/shared.ini";
    // The file exists from the start with an empty section, so the reader's first loads succeed
    // even before any save.
    spit(path, "[s]\n");
    // Loaded before the savers start, so that each saves only its own keys.
    conf_handle *loaded = conf_load(path.c_str());
    ASSERT_NE(loaded, nullptr);
    fflush(nullptr);
    pid_t savers[2];
    for (int w = 0; w < 2; w++) {
        savers[w] = fork();
        ASSERT_GE(savers[w], 0);
        if (savers[w] == 0) {
            // After the fork each child has its own copy of the handle. The first saver adds a0 to
            // a99 and the second b0 to b99, with no sight of the other's keys.
            conf_handle *h = loaded;
            for (int i = 0; i < 100; i++)
                conf_set_int(h, "s", (std::string(1, (char)('a' + w)) + std::to_string(i)).c_str(), i);
            int failed = 0;
            for (int n = 0; n < 60; n++)
                failed += conf_save(h) != 0;
            // Failed saves are only counted in the child; the exit status carries the result to
            // the parent.
            _exit(failed ? 1 : 0);
        }
    }
    int mixed = 0, unreadable = 0, partial = 0;
    // These loads run while the savers are at work, and each one looks at whatever file is in
    // place at that moment.
    for (int n = 0; n < 300; n++) {
        conf_handle *h = conf_load(path.c_str());
        if (!h) {
            unreadable++;
            continue;
        }
        str_vector *keys = conf_keys(h, "s");
        // Index 1 stands for keys starting with b and index 0 for the rest; both set means that
        // one file held keys of both savers.
        bool seen[2] = {false, false};
        for (int32_t k = 0; keys && k < keys->count; k++)
            seen[keys->items[k][0] == 'b'] = true;
        mixed += seen[0] && seen[1];
        // No keys is the initial file and 100 is one saver's full set; any other count is a file
        // read in part.
        partial += keys && keys->count != 0 && keys->count != 100;
        str_vector_free(keys);
        conf_free(h);
    }
    // Both savers must have ended before the check for temporaries, or a file still in use would
    // count as left over.
    for (pid_t pid : savers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    conf_free(loaded);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(unreadable, 0);
    EXPECT_TRUE(temporaries(dir).empty());
}

// A comment ending in "\" keeps the setting below it through a save.
TEST_F(IniTest, CommentEndingInBackslashSurvivesASave)
{
    std::string path = dir + "/c.ini";
    // In the file the comment's last character is a single backslash right before the line end. If
    // comments continued like key lines, k=v would become part of the comment.
    spit(path, "[a]\n# see C:\\dir\\\nk=v\n");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "a", "k"), "v");
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    // The save adds the byte order mark and an empty last line; the comment and the setting stay
    // on lines of their own.
    EXPECT_EQ(slurp(path), "\xEF\xBB\xBF[a]\n# see C:\\dir\\\nk=v\n\n");
    h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get(h, "a", "k"), "v");
    conf_free(h);
}

TEST_F(IniTest, SaveThatRunsOutOfSpaceLeavesTheOldFile)
{
    std::string path = copy("nobom.ini");
    std::string old = slurp(path);
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    // The 200 keys make the text far longer than the 64 bytes allowed below, so the save is sure
    // to hit the limit.
    for (int i = 0; i < 200; i++)
        conf_set_int(h, "big", ("key" + std::to_string(i)).c_str(), i);
    // A file-size limit makes the writes fail (root ignores permission bits).
    EXPECT_EQ(in_child([h] {
                  // By default this signal ends the process. Ignored, it lets the write fail with
                  // an error that conf_save can return.
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit lim = {64, 64};
                  setrlimit(RLIMIT_FSIZE, &lim);
                  return conf_save(h) == -1 ? 0 : 1;
              }),
              0);
    conf_free(h);
    // The old file survives whole because the failed write did not go to it, and the check below
    // shows that the partial text was removed.
    EXPECT_EQ(slurp(path), old);
    EXPECT_TRUE(temporaries(dir).empty());
}

TEST_F(IniTest, SaveFollowsASymbolicLink)
{
    std::string target = copy("nobom.ini", "real.ini");
    std::string link = dir + "/link.ini";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    conf_handle *h = conf_load(link.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_set_str(h, "vexa", "Port", "1"), 0);
    ASSERT_EQ(conf_save(h), 0);
    conf_free(h);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A save that put a new file at
    // the link's path would leave a regular file here.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The change has to arrive in the file that the link points to.
    EXPECT_NE(slurp(target).find("Port=1\n"), std::string::npos);
}

// Python's configparser reads the same sections, keys and values from a
// file we saved.
TEST_F(IniTest, PythonConfigparserReadsWhatWeSave)
{
    // The fixture must hold no keys before its first section: configparser refuses those by
    // default.
    std::string path = copy("interop.ini");
    conf_handle *h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(conf_set_str(h, "vexa", "Added", "from the test"), 0);
    EXPECT_EQ(conf_set_str(h, "extra", "CamelKey", "v=1"), 0);
    ASSERT_EQ(conf_save(h), 0);
    // Taken from memory after the save, in the same "section|key=value" form that the script
    // prints.
    std::string ours = listing(h);
    conf_free(h);
    std::string script = dir + "/read.py";
    // The raw parser leaves "%" in values alone, optionxform = str keeps the case of keys, which
    // would otherwise be lowered, and utf-8-sig drops the byte order mark that a save writes.
    spit(script,
         "import configparser, sys\n"
         "p = configparser.RawConfigParser()\n"
         "p.optionxform = str\n"
         "p.read(sys.argv[1], encoding='utf-8-sig')\n"
         "for s in p.sections():\n"
         "    sys.stdout.write('[%s]\\n' % s)\n"
         "    for k, v in p.items(s):\n"
         "        sys.stdout.write('%s|%s=%s\\n' % (s, k, v))\n");
    std::string cmd = "python3 '" + script + "' '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string theirs;
    char buf[512];
    size_t n;
    // The output is read to its end before pclose, so the script cannot block on a full pipe or
    // lose output.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        theirs.append(buf, n);
    // A missing interpreter or an exception in the script gives a nonzero status, which tells such
    // a failure from a mere difference in the output.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(theirs, ours);
}

}  // namespace
