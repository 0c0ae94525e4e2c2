// URL parser, outline, query reading and query edits.
#include <gtest/gtest.h>

#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_url.h"

namespace {

struct ParseCase {
    const char *text;
    int32_t result;
    const char *protocol, *user, *passwd, *host;
    uint16_t port;
    const char *path, *query, *hash;
};

class StrUrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StrUrlParse, Fields)
{
    const ParseCase &c = GetParam();
    str_url u;
    char storage[URL_BUF_SIZE];
    testing::internal::CaptureStderr();
    int32_t r = url_parser(&u, storage, c.text);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, c.result);
    if (r < 0)
        return;
    EXPECT_STREQ(u.protocol, c.protocol);
    EXPECT_STREQ(u.user, c.user);
    EXPECT_STREQ(u.passwd, c.passwd);
    EXPECT_STREQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_STREQ(u.path, c.path);
    EXPECT_STREQ(u.query, c.query);
    EXPECT_STREQ(u.hash, c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrUrlParse,
    testing::Values(ParseCase{"udp://10.0.0.1:514", 1, "udp", "", "", "10.0.0.1", 514, "/", "", ""},
                    ParseCase{"http://u:p@[::1]:8080/x?y=1#z", 1, "http", "u", "p", "::1", 8080, "/x", "y=1", "z"},
                    ParseCase{"C:\\logs\\a.txt", 0, "file", "", "", "", 0, "C:/logs/a.txt", "", ""},
                    ParseCase{"  /tmp/a?b=1 ", 0, "file", "", "", "", 0, "/tmp/a", "b=1", ""},
                    ParseCase{"///srv/x", 1, "name", "", "", "", 0, "/srv/x", "", ""},
                    ParseCase{"tcp://user@h", 1, "tcp", "user", "", "h", 0, "/", "", ""},
                    ParseCase{"http://h/p?mail=a@b", 1, "http", "", "", "h", 0, "/p", "mail=a@b", ""},
                    ParseCase{"http://h:65535??  q=1", 1, "http", "", "", "h", 65535, "/", "q=1", ""},
                    ParseCase{"http://h:65536/", -1, "", "", "", "", 0, "", "", ""},  // no truncation to 16 bits
                    ParseCase{"http://h:4294967297/", -1, "", "", "", "", 0, "", "", ""},
                    ParseCase{"http://[::1/x", -1, "", "", "", "", 0, "", "", ""}));

TEST(StrUrl, ShapeHidesCredentialsAndHost)
{
    char out[URL_BUF_SIZE];
    url_shape("http://u:p@[::1]:8080/x?y=1#z", out);
    EXPECT_STREQ(out, "http://user:pwd@host:port/x?y=1#hash");
    url_shape("ftp://bob@srv/f", out);
    EXPECT_STREQ(out, "ftp://user@host/f");
    url_shape("/var/log", out);
    EXPECT_STREQ(out, "/var/log");
    testing::internal::CaptureStderr();
    url_shape("http://h:70000", out);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "url parser error");
}

TEST(StrUrl, SchemeKindPathHashAndDump)
{
    char out[URL_BUF_SIZE];
    EXPECT_EQ(url_get_scheme("HTTPS://h/", out), 0);
    EXPECT_STREQ(out, "HTTPS");
    EXPECT_EQ(url_kind("HTTPS://h/"), URL_KIND_HTTP);
    EXPECT_EQ(url_kind("vxps://h"), URL_KIND_VXP);
    EXPECT_EQ(url_kind("ftp://h"), URL_KIND_FTP);
    EXPECT_EQ(url_kind("///n"), URL_KIND_NAME);
    EXPECT_EQ(url_kind("a.txt"), URL_KIND_FILE);
    EXPECT_EQ(url_kind("udp://h"), URL_KIND_OTHER);
    url_scheme_shape("udp://h:1", out);
    EXPECT_STREQ(out, "udp://...");
    EXPECT_EQ(url_get_path("http://h/a/b?c", out), 0);
    EXPECT_STREQ(out, "/a/b");
    EXPECT_EQ(url_get_hash("http://h/a", out), -1);
    EXPECT_EQ(url_get_hash("http://h/a#top", out), 0);
    EXPECT_STREQ(out, "top");

    str_url u;
    char storage[URL_BUF_SIZE];
    ASSERT_EQ(url_parser(&u, storage, "udp://10.0.0.1:514"), 1);
    str_buf *b = str_buf_new();
    url_dump(&u, b);
    EXPECT_STREQ(str_buf_text(b), "protocol=udp\nhost=10.0.0.1\nport=514\npath=/\n");
    str_buf_free(b);
}

TEST(StrUrl, QueryReaders)
{
    const char *url = "http://h/p?name=a%20b&n=42&r=2.5&empty=";
    char out[32];
    EXPECT_EQ(url_query_get(url, "name", "d", out, sizeof out), 0);
    EXPECT_STREQ(out, "a b");
    EXPECT_EQ(url_query_get(url, "none", "d", out, sizeof out), 1);
    EXPECT_STREQ(out, "d");
    EXPECT_EQ(url_query_get_int(url, "n", 7), 42);
    EXPECT_EQ(url_query_get_int(url, "empty", 7), 7);
    EXPECT_DOUBLE_EQ(url_query_get_real(url, "r", 0), 2.5);
    EXPECT_TRUE(url_query_has(url, "empty"));
    EXPECT_FALSE(url_query_has(url, "nope"));
    char *dup = url_query_dup("x=1&y=2", "y");  // a bare query works too
    EXPECT_STREQ(dup, "2");
    os_free(dup);

    str_map *m = url_get_query_map("/p?a=1&b=%41");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 2);
    EXPECT_STREQ(static_cast<char *>(str_map_get(m, "b")), "A");
    str_map_free(m);
    EXPECT_EQ(url_get_query_map("/p"), nullptr);
    EXPECT_EQ(url_get_query_map("a?"), nullptr);
    EXPECT_EQ(url_get_query_map("a?#f"), nullptr);
    testing::internal::CaptureStderr();
    m = url_get_query_map("/p?a=1&bad&c=3");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("str_get_key_and_val [bad] failed"), std::string::npos);
    EXPECT_EQ(m->count, 1);
    str_map_free(m);
}

// The query ends at the fragment's "#"; a "?" inside the fragment opens none.
TEST(StrUrl, QueryReadersStopAtTheFragment)
{
    char out[32];
    const struct {
        const char *url;
        const char *key;
        int32_t result;
        const char *value;
    } cases[] = {
        {"http://h/p?x=1#frag", "x", 0, "1"},
        {"http://h/p?x=1&y=2#y=3", "y", 0, "2"},
        {"http://h/p#frag?x=1", "x", 1, "d"},
        {"x=1#frag", "x", 0, "1"},  // a bare query
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_query_get(c.url, c.key, "d", out, sizeof out), c.result);
        EXPECT_STREQ(out, c.value);
    }
    str_map *m = url_get_query_map("/p?a=1&b=2#c=3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 2);
    EXPECT_STREQ(static_cast<char *>(str_map_get(m, "b")), "2");
    str_map_free(m);
}

struct EditCase {
    const char *url;
    const char *key;
    const char *value;
    bool escape;
    int32_t mode;
    int32_t result;
    const char *expected;  // URL afterwards
    const char *reason;    // logged on refusal
};

class StrUrlSetQuery : public testing::TestWithParam<EditCase> {};

TEST_P(StrUrlSetQuery, Edit)
{
    const EditCase &c = GetParam();
    char url[URL_BUF_SIZE];
    snprintf(url, sizeof url, "%s", c.url);
    testing::internal::CaptureStderr();
    int32_t r = url_set_query(url, c.key, c.value, c.escape, c.mode);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result);
    EXPECT_STREQ(url, c.expected);
    if (c.reason) {
        EXPECT_NE(log.find(std::string("error: ") + c.reason), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrUrlSetQuery,
    testing::Values(EditCase{"a?x=1&y=2", "x", "3", false, URL_SET_ALWAYS, 0, "a?x=3&y=2", nullptr},
                    EditCase{"a?x=1&y=2", "x", "3", false, URL_SET_NOT_EXIST, 0, "a?x=1&y=2", nullptr},
                    EditCase{"a?x=1&y=2", "x", "3", false, URL_SET_EXIST, 0, "a?x=3&y=2", nullptr},
                    EditCase{"a?x=1&y=2", "x", "", false, URL_DEL_EXIST, 0, "a?y=2", nullptr},
                    EditCase{"a?x=1&y=2", "y", "9", false, URL_DEL_EXIST, 0, "a?x=1", nullptr},
                    EditCase{"a?x=1", "x", "", false, URL_DEL_EXIST, 0, "a", nullptr},
                    EditCase{"a?x=1&y=2", "z", "5", false, URL_SET_ALWAYS, 0, "a?x=1&y=2&z=5", nullptr},
                    EditCase{"a?x=1&y=2", "z", "5", false, URL_SET_NOT_EXIST, 0, "a?x=1&y=2&z=5", nullptr},
                    EditCase{"a?x=1&y=2", "z", "5", false, URL_SET_EXIST, 0, "a?x=1&y=2", nullptr},
                    EditCase{"a?xx=1", "x", "2", false, URL_SET_EXIST, 0, "a?xx=1", nullptr},
                    EditCase{"a", "x", "3", false, URL_SET_EXIST, 0, "a", nullptr},
                    EditCase{"a?", "x", "3", false, URL_SET_EXIST, 0, "a", nullptr},
                    EditCase{"a?", "x", "3", false, URL_SET_ALWAYS, 0, "a?x=3", nullptr},
                    EditCase{"a", "x", "a b&c", true, URL_SET_NOT_EXIST, 0, "a?x=a%20b%26c", nullptr},
                    EditCase{"http://h/p?x=1#frag", "y", "2", false, URL_SET_ALWAYS, 0, "http://h/p?x=1&y=2#frag",
                             nullptr},
                    EditCase{"a?x=1#f", "x", "2", false, URL_SET_EXIST, 0, "a?x=2#f", nullptr},
                    EditCase{"a?x=1#f", "x", "", false, URL_DEL_EXIST, 0, "a#f", nullptr},
                    EditCase{"a#f", "x", "2", false, URL_SET_ALWAYS, 0, "a?x=2#f", nullptr},
                    EditCase{"a?#f", "x", "2", false, URL_SET_EXIST, 0, "a#f", nullptr},
                    EditCase{"a#f?x=1", "x", "2", false, URL_SET_ALWAYS, 0, "a?x=2#f?x=1", nullptr},
                    EditCase{"a", "x", "b&c", false, URL_SET_ALWAYS, -1, "a", "escape_val cannot contain [&]"},
                    EditCase{"a", "x", "", false, URL_SET_ALWAYS, -1, "a", "val cannot be empty"},
                    EditCase{"a", "", "1", false, URL_SET_ALWAYS, -1, "a", "key cannot be empty"},
                    EditCase{"a", "k=", "1", false, URL_SET_ALWAYS, -1, "a", "key cannot contain ["},
                    EditCase{"a", nullptr, "1", false, URL_SET_ALWAYS, -1, "a", "key or val cannot be null"}));

TEST(StrUrl, EditWrappersAndRefusalOfOverflow)
{
    char url[URL_BUF_SIZE] = "http://h/p";
    EXPECT_EQ(url_set_query_int(url, "n", -5), 0);
    EXPECT_EQ(url_set_query_i64(url, "big", 1LL << 40), 0);
    EXPECT_EQ(url_set_query_base64(url, "b", "ab?", false), 0);  // "/" is not escaped in arguments
    EXPECT_EQ(url_set_query_kv(url, "s=t u", true), 0);
    EXPECT_EQ(url_del_query(url, "n"), 0);
    EXPECT_STREQ(url, "http://h/p?big=1099511627776&b=YWI/&s=t%20u");
    EXPECT_EQ(url_append_path(url, "more"), 0);
    EXPECT_STREQ(url, "http://h/p/more?big=1099511627776&b=YWI/&s=t%20u");
    EXPECT_EQ(url_append_query(url, "q=1"), 0);
    EXPECT_STREQ(url + strlen(url) - 4, "&q=1");
    snprintf(url, sizeof url, "%s", "http://h/p#top");
    EXPECT_EQ(url_append_path(url, "x"), 0);
    EXPECT_EQ(url_append_query(url, "q=1"), 0);
    EXPECT_EQ(url_append_query(url, "r=2"), 0);
    EXPECT_STREQ(url, "http://h/p/x?q=1&r=2#top");

    std::string before(URL_BUF_SIZE - 10, 'a');
    snprintf(url, sizeof url, "%s", before.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(url_set_query_str(url, "key", "value", false), -1);
    EXPECT_EQ(url_append_path(url, "0123456789"), -1);
    EXPECT_EQ(url_append_query(url, "0123456789"), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, url);  // refused, unchanged
    EXPECT_NE(log.find("error: url too long"), std::string::npos);
}

TEST(StrUrl, RefusalLogKeepsCredentialsOut)
{
    char url[URL_BUF_SIZE] = "http://bob:secret@h/p";
    testing::internal::CaptureStderr();
    EXPECT_EQ(url_set_query(url, "k", "", false, URL_SET_ALWAYS), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("mode=[set_always]"), std::string::npos) << log;
}

}  // namespace
