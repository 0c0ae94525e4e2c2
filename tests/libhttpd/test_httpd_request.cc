// Request reading, dispatch and response building over memory streams: the
// request line and headers, the head limits, path cleaning, credentials,
// variables, templates, header-line safety and the content kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "httpd_test_text.h"
#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_server.h"
#include "libhttpd/httpd_var.h"
#include "libpal/memory/os_mem.h"
#include "temp_dir.h"

namespace {

// A connection reading a request from a memory stream; its output is read
// back from the same stream (a write drops what was read before).
struct mem_request {
    // The server is either borrowed from the test or created here. A test that sets limits, kept
    // headers or an access list builds its own server and passes it in, so that several requests
    // can share it.
    httpd_server *server;
    httpd_conn *conn;
    // Keeps the result of the last read(); 0 means a usable request, -1 that there is none to
    // process.
    int32_t rc = 0;

    explicit mem_request(const std::string &request, httpd_server *srv = nullptr)
        : server(srv ? srv : httpdServerNew())
    {
        // Remembers who frees the server. A borrowed server has to outlive this object, which is
        // why tests that share one put their requests in an inner block and call httpdServerFree
        // after it.
        owned = !srv;
        conn = httpdConnNew(server, 0, "127.0.0.1");
        net_open(&conn->net, "net://mem", HTTPD_CONN_TIMEOUT_MS);
        // The whole request is put into the stream before anything is read, so read() meets the
        // end of the stream where a real client would have stopped sending.
        net_write(&conn->net, request.data(), (int32_t)request.size());
    }
    ~mem_request()
    {
        // The connection goes before the server it was made on; the server is freed here only when
        // this object created it.
        httpdConnFree(conn);
        if (owned)
            httpdServerFree(server);
    }
    int32_t read() { return rc = httpdReadRequest(server, conn); }
    std::string output()
    {
        std::string out;
        char buf[4096];
        // Reads in pieces until the stream gives nothing more, so a reply longer than the buffer
        // is still joined whole. The bytes are consumed: a test that needs the reply twice keeps
        // the returned string.
        for (int32_t n; (n = net_read(&conn->net, buf, sizeof buf)) > 0;)
            out.append(buf, (size_t)n);
        return out;
    }
    std::string var(const char *name)
    {
        httpd_var *v = httpdVarGet(conn, name);
        return v ? v->value : "<none>";
    }

private:
    bool owned;
};

TEST(HttpdRequest, RequestLineAndHeadersAreParsed)
{
    // The query mixes four kinds of pair: a plain one, one with '+' and %21, one without '=' and
    // one whose name holds an escape. The second header name is in lower case to show that header
    // names match in either case.
    mem_request r("GET /status?x=1&y=a+b%21&flag&%20=sp HTTP/1.1\r\nHost: example:80\r\n"
                  "accept-encoding: gzip, deflate\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(r.conn->method, HTTPD_GET);
    EXPECT_STREQ(httpdMethodName(r.conn), "GET");
    EXPECT_EQ(r.conn->version, 2);
    EXPECT_STREQ(r.conn->path, "/status");
    // The stored query stays as it was sent, while the values taken from it are decoded: "a+b%21"
    // is kept here, yet y reads as "a b!".
    EXPECT_STREQ(r.conn->query, "x=1&y=a+b%21&flag&%20=sp");
    EXPECT_EQ(r.var("x"), "1");
    EXPECT_EQ(r.var("y"), "a b!");
    EXPECT_EQ(r.var("flag"), "<none>");  // a pair without '=' is ignored
    EXPECT_EQ(r.var("%20"), "sp");       // names are taken as they are
    EXPECT_STREQ(r.conn->host, "example:80");
    EXPECT_EQ(r.conn->gzip, 1);
    EXPECT_EQ(r.conn->auth_length, 0);
}

TEST(HttpdRequest, KeptHeadersGiveTheirFirstValueWithoutBlanks)
{
    httpd_server *srv = httpdServerNew();
    // The names are registered on the server before a request is read; a header that was not
    // registered cannot be fetched afterwards, as Host shows below.
    ASSERT_EQ(httpdKeepHeader(srv, "X-Token"), 0);
    ASSERT_EQ(httpdKeepHeader(srv, "Sec-Fetch-Site"), 0);
    {
        // Covers the matching rules in one head: the blanks and the tab around "abc" are dropped,
        // the second X-Token does not replace the first, X-Tokens does not count as X-Token, and a
        // value may follow the colon directly.
        mem_request r("GET / HTTP/1.1\r\nx-token:  abc \t\r\nX-Token: second\r\nX-Tokens: no\r\n"
                      "Sec-Fetch-Site:cross-site\r\n\r\n", srv);
        ASSERT_EQ(r.read(), 0);
        EXPECT_STREQ(httpdHeaderGet(r.conn, "X-TOKEN"), "abc");
        EXPECT_STREQ(httpdHeaderGet(r.conn, "sec-fetch-site"), "cross-site");
        EXPECT_EQ(httpdHeaderGet(r.conn, "Host"), nullptr) << "not kept";
    }
    {
        // The names belong to the server but the values to one connection: a second request
        // without the header gets null, not "abc" from the request before it.
        mem_request none("GET / HTTP/1.1\r\n\r\n", srv);
        ASSERT_EQ(none.read(), 0);
        EXPECT_EQ(httpdHeaderGet(none.conn, "X-Token"), nullptr);
    }
    // Two names are registered already, so counting from 2 fills the table to exactly
    // HTTPD_KEPT_MAX entries. The next name then has to be refused with -1.
    for (uint32_t i = 2; i < HTTPD_KEPT_MAX; i++)
        EXPECT_EQ(httpdKeepHeader(srv, ("X-More-" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(httpdKeepHeader(srv, "X-One-Too-Many"), -1);
    httpdServerFree(srv);
}

TEST(HttpdRequest, MethodAndVersionWords)
{
    // Method and protocol words are accepted in lower case and with several blanks between them.
    // The version field is 1 for HTTP/1.0 and 2 for HTTP/1.1, and a line without a version word
    // counts as 2.
    struct {
        const char *line;
        int32_t method;
        int32_t version;
        const char *path;
    } cases[] = {
        {"get /a HTTP/1.0", HTTPD_GET, 1, "/a"},
        {"POST   /form   http/1.0", HTTPD_POST, 1, "/form"},
        {"GET /b", HTTPD_GET, 2, "/b"},
        {"GET /c HTTP/1.1", HTTPD_GET, 2, "/c"},
    };
    for (const auto &c : cases) {
        mem_request r(std::string(c.line) + "\r\n\r\n");
        ASSERT_EQ(r.read(), 0) << c.line;
        EXPECT_EQ(r.conn->method, c.method) << c.line;
        EXPECT_EQ(r.conn->version, c.version) << c.line;
        EXPECT_STREQ(r.conn->path, c.path) << c.line;
    }
}

TEST(HttpdRequest, BasicCredentials)
{
    std::string long_token(200, 'Q');  // decodes to 150 bytes: cut at 100
    // The length is that of the decoded text, colon included: "user", ':' and "pa:ss" make 4 + 1 +
    // 5 = 10. The split is at the first colon, so a password may contain more of them. Text
    // without a colon is all user name, and a character outside the encoding ends the decoding
    // while what came before it is kept.
    struct {
        std::string header;
        int32_t length;
        const char *user;
        const char *password;
    } cases[] = {
        {"Authorization: Basic dXNlcjpwYTpzcw==", 10, "user", "pa:ss"},
        {"AUTHORIZATION: Basic dXNlcg==", 4, "user", ""},
        {"Authorization: basic dXNlcjpwYXNz", 0, "", ""},  // the scheme word is case-exact
        {"Authorization: Basic dXNlcjpw*garbage", 6, "user", "p"},
        {"Authorization: Basic " + long_token, 100, nullptr, ""},
    };
    for (const auto &c : cases) {
        mem_request r("GET / HTTP/1.1\r\n" + c.header + "\r\n\r\n");
        ASSERT_EQ(r.read(), 0) << c.header;
        EXPECT_EQ(r.conn->auth_length, c.length) << c.header;
        // A null user marks the overlong token. There the name is checked by length alone: 100
        // characters must remain, followed by the terminating zero.
        if (c.user)
            EXPECT_STREQ(r.conn->user, c.user) << c.header;
        else
            EXPECT_EQ(strlen(r.conn->user), 100u) << c.header;
        EXPECT_STREQ(r.conn->password, c.password) << c.header;
    }
}

TEST(HttpdRequest, ByteAboveAsciiSplitsAHeaderLine)
{
    // The byte 0xff ends the X-Junk line, so what follows is parsed as a Host header of its own.
    // The escape stops at 'H' because that is no hex digit; a letter from A to F there would
    // change the byte.
    mem_request r("GET / HTTP/1.1\r\nX-Junk: a\xffHost: split\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_STREQ(r.conn->host, "split");
}

TEST(HttpdRequest, HeadEndsReadingAndBodyStaysUnread)
{
    // Content-Length is sent along to show that reading the head does not fetch the body, even
    // when its size is known.
    mem_request r("POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nBODY");
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(r.conn->method, HTTPD_POST);
    // Only the head was consumed: the body is still in the input buffer.
    std::string rest((const char *)r.conn->input + r.conn->input_pos,
                     (size_t)(r.conn->input_fill - r.conn->input_pos));
    EXPECT_EQ(rest, "BODY");
}

TEST(HttpdRequest, InputEndingEarly)
{
    {
        // An empty stream is a client that left without a word: read() fails, but unlike the
        // refusals tested further down it writes no error page.
        mem_request r("");
        EXPECT_EQ(r.read(), -1);
        EXPECT_EQ(r.output(), "");  // nothing came, nothing is answered
    }
    {
        // Empty lines before the request line are skipped. Once a request line has been read, the
        // end of the input also ends the head, so the result is 0; the Host line without its line
        // end is dropped and the host stays empty.
        mem_request r("\r\n\r\nGET /late HTTP/1.1\r\nHost: h");  // leading empty lines, cut header
        EXPECT_EQ(r.read(), 0);
        EXPECT_STREQ(r.conn->path, "/late");
        EXPECT_STREQ(r.conn->host, "");
    }
}

TEST(HttpdRequest, RefusedRequestsGetAStatusLine)
{
    // The limit is on the whole target, slash included: 1 + 1023 = 1024 characters are refused,
    // and 1 + 1022 = 1023 still fit. The two strings sit on either side of that edge.
    std::string long_target = "GET /" + std::string(1023, 'a') + " HTTP/1.1\r\n\r\n";
    std::string fits_target = "GET /" + std::string(1022, 'a') + " HTTP/1.1\r\n\r\n";
    // The filler alone is HTTPD_HEAD_MAX bytes, so together with the request line and the header
    // name the head is over the limit whatever the constant is set to.
    std::string big_head = "GET / HTTP/1.1\r\nX-Big: " + std::string(HTTPD_HEAD_MAX, 'b') + "\r\n\r\n";
    struct {
        std::string request;
        int32_t rc;
        const char *status;
    } cases[] = {
        {"PUT /x HTTP/1.1\r\n\r\n", -1, "HTTP/1.1 501 Not Implemented"},
        {"123 /x HTTP/1.1\r\n\r\n", -1, "HTTP/1.1 501 Not Implemented"},
        {long_target, -1, "HTTP/1.1 414 URI Too Long"},
        {fits_target, 0, ""},
        {big_head, -1, "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto &c : cases) {
        mem_request r(c.request);
        // read() comes before output(): a refused request has its error reply written while it is
        // read. The accepted one leaves the stream empty, and status_line of an empty string is
        // the empty string the table expects.
        EXPECT_EQ(r.read(), c.rc) << c.request.substr(0, 40);
        EXPECT_EQ(status_line(r.output()), c.status) << c.request.substr(0, 40);
    }
    // A fresh request is needed because the loop has already drained the replies. The body of a
    // 501 ends with the method word as the client sent it.
    mem_request put("PUT /x HTTP/1.1\r\n\r\n");
    put.read();
    EXPECT_EQ(body_of(put.output()), "\n<B>ERROR : Method Not Implemented</B>\n\nPUT");
}

TEST(HttpdRequest, SlotsPerClientAreReleasedWhenTheHeadIsRead)
{
    httpd_server *srv = httpdServerNew();
    // The limits are copied, one field is changed and the whole set is handed back, so the other
    // limits keep their values.
    httpd_limits l = srv->limits;
    l.pending_per_client = 1;
    httpdSetLimits(srv, &l);
    {
        mem_request a("GET /a HTTP/1.1\r\n\r\n", srv);
        ASSERT_EQ(a.read(), 0);
        // The connection "a" is still alive here, yet nothing is pending: the slot covers only the
        // time the head is being read. With a cap of one, "b" would be refused if "a" kept its
        // slot until it was freed.
        EXPECT_EQ(httpd_pending_count(srv), 0);
        mem_request b("GET /b HTTP/1.1\r\n\r\n", srv);
        EXPECT_EQ(b.read(), 0);
    }
    // Both connections were freed at the end of the block, so the live count is back to zero
    // before the server goes.
    EXPECT_EQ(httpd_live_count(srv), 0);
    httpdServerFree(srv);
}

TEST(HttpdRequest, PathCleaning)
{
    // Empty and "." parts vanish, and ".." takes away the part before it: in "/a//b/./c/../d" it
    // removes "c", giving "/a/b/d". At the root ".." has nothing to remove, so a path cannot climb
    // above "/". A path ending in "." or ".." keeps a final slash, and "..b" is an ordinary name.
    // Without a leading slash the first part stays, as "x/../y" shows.
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a//b/./c/../d", "/a/b/d"}, {"//x///y", "/x/y"},    {"/../../etc", "/etc"},
        {"/a/b/..", "/a/"},           {"/a/.", "/a/"},        {"/a/..b/.c", "/a/..b/.c"},
        {"/", "/"},                   {"/..", "/"},           {"/a/b/../../../c/", "/c/"},
        {"noslash", "noslash"},       {"x/../y", "x/y"},
    };
    for (const auto &c : cases) {
        // Cleaning works in place, so each literal is first copied into a writable buffer.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        httpd_clean_path(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    mem_request r("GET /a//b/./c/../d?p=/../x HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_STREQ(r.conn->path, "/a/b/d");
    EXPECT_EQ(r.var("p"), "/../x");  // the query is cut off before cleaning
}

// --- response --------------------------------------------------------------------

TEST(HttpdResponse, HeadIsSentOnceWithCrLfLines)
{
    // The request is HTTP/1.0 while the reply below still begins with HTTP/1.1: the version of the
    // client does not change the status line.
    mem_request r("GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    // A header line may be passed with or without its line end; both come out with exactly one CR
    // LF.
    EXPECT_EQ(httpdAppendHeader(r.conn, "X-One: 1\n"), 0);
    EXPECT_EQ(httpdAppendHeader(r.conn, "X-Two: 2"), 0);
    // The first write sends the head and the second adds only body bytes. Headers therefore have
    // to be appended before it.
    httpdWriteStr(r.conn, "first ");
    httpdWriteText(r.conn, "second");
    std::string out = r.output();
    EXPECT_EQ(out.find("HTTP/1.1 200 Output Follows\r\nServer: TOLMI Http Server\r\nX-One: 1\r\nX-Two: 2\r\nDate: "), 0u)
        << out;
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos);
    // Adding 2 keeps the CR LF of the last header and leaves out the empty line, so the loop below
    // can check that each '\n' in the head follows a '\r'.
    std::string head = out.substr(0, out.find("\r\n\r\n") + 2);
    for (size_t p = head.find('\n'); p != std::string::npos; p = head.find('\n', p + 1))
        EXPECT_EQ(head[p - 1], '\r') << head;
    EXPECT_NE(head.find("Connection: close\r\nContent-Type: text/html\r\n"
                        "Cache-Control: no-store, must-revalidate\r\nExpires: 0\r\nPragma: no-cache\r\n"),
              std::string::npos);
    // httpdWriteStr sent the head before the total was known, so there is no length and the
    // closing connection marks the end of the body.
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(body_of(out), "first second");
    // Only the body is counted: "first " and "second" are 6 bytes each, 12 together.
    EXPECT_EQ(r.conn->body_bytes, 12);
}

TEST(HttpdResponse, LineBreaksInsideHeaderTextsAreRefused)
{
    mem_request r("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    // A text with a line break inside would start a header line of its own. The calls answer -1
    // and keep nothing of it, which the search for X-Injected in the finished reply confirms.
    EXPECT_EQ(httpdAppendHeader(r.conn, "X-A: a\r\nX-Injected: 1"), -1);
    EXPECT_EQ(httpdAppendHeader(r.conn, "X-A: a\rb"), -1);
    EXPECT_EQ(httpdPutCookie(r.conn, "sid", "v\r\nX-Injected: 1"), -1);
    EXPECT_EQ(httpdPutCookie(r.conn, "s\nid", "v"), -1);
    EXPECT_EQ(httpdSetStatus(r.conn, "200 OK\r\nX-Injected: 1"), -1);
    EXPECT_EQ(httpdSetMimeType(r.conn, "text/plain\nX-Injected: 1"), -1);
    EXPECT_EQ(httpdPutCookie(r.conn, "sid", "42"), 0);
    // One line break at the very end is accepted and dropped; it cannot start another header line.
    EXPECT_EQ(httpdSetStatus(r.conn, "201 Made\n"), 0);
    EXPECT_EQ(httpdSetMimeType(r.conn, "text/plain"), 0);
    // The text has HTTPD_TEXT_SIZE characters, too long for the header text, and is refused as a
    // whole instead of being cut.
    EXPECT_EQ(httpdAppendHeader(r.conn, std::string(HTTPD_TEXT_SIZE, 'x').c_str()), -1);
    httpdWriteText(r.conn, "ok");
    std::string out = r.output();
    EXPECT_EQ(out.find("X-Injected"), std::string::npos);
    EXPECT_EQ(status_line(out), "HTTP/1.1 201 Made");
    EXPECT_NE(out.find("\r\nSet-Cookie: sid=42; path=/;\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
    // Here httpdWriteText is the first write and has the complete text in hand, so the head can
    // carry a length: 2 for "ok".
    EXPECT_NE(out.find("\r\nContent-Length: 2\r\nLast-Modified: "), std::string::npos);
}

TEST(HttpdResponse, TemplateExpansion)
{
    // The title comes twice and templates use the first value. n_1 shows that digits and
    // underscores belong to a name.
    mem_request r("GET /?title=Hello&n_1=one&title=second HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    std::string long_name = "$" + std::string(81, 'a');
    // A '$' that starts no known name is copied as it is. In "$$title$" the first and the last '$'
    // stay and the middle one expands, giving "$Hello$". A name ends at the first character that
    // cannot belong to it, such as the '.' after $n_1.
    struct {
        std::string text;
        std::string out;
    } cases[] = {
        {"<h1>$title</h1>", "<h1>Hello</h1>"},
        {"$n_1.$missing $", "one.$missing $"},
        {"$$title$", "$Hello$"},
        {"cost: $5", "cost: $5"},
        {long_name, long_name},
    };
    char out[256];
    for (const auto &c : cases) {
        httpd_expand(r.conn, c.text.c_str(), out, sizeof out);
        EXPECT_EQ(out, c.out) << c.text;
    }
    // A value that no longer fits leaves the name as written.
    char small[10];
    // The buffer holds 9 characters and the final zero. "12345" takes 5 and leaves 4, but "Hello"
    // needs 5, so the name itself is copied and cut to "$tit". The result is the number of
    // characters written, not the length that was wanted.
    EXPECT_EQ(httpd_expand(r.conn, "12345$title", small, sizeof small), 9);
    EXPECT_STREQ(small, "12345$tit");
}

TEST(HttpdResponse, LoginReplies)
{
    {
        mem_request r("GET / HTTP/1.1\r\n\r\n");
        ASSERT_EQ(r.read(), 0);
        // A return of 0 means that the 401 reply has already been written, so a handler must stop
        // there. With credentials the result is 1 and nothing is written; judging the user name
        // and password is left to the handler.
        EXPECT_EQ(httpdRequireLogin(r.conn, "tolmi"), 0);
        std::string out = r.output();
        EXPECT_EQ(status_line(out), "HTTP/1.1 401 Please Authenticate");
        EXPECT_NE(out.find("\r\nWWW-Authenticate: Basic realm=\"tolmi\"\r\n"), std::string::npos);
    }
    mem_request r("GET / HTTP/1.1\r\nAuthorization: Basic dTpw\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(httpdRequireLogin(r.conn, "tolmi"), 1);
    EXPECT_EQ(r.output(), "");
}

// --- variables and escapes ---------------------------------------------------------

TEST(HttpdVar, ValuesPrefixesAndReplacement)
{
    mem_request r("GET /?a=1&cfg_x=2&a=3&cfg_y=4 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.read(), 0);
    httpd_var *a = httpdVarGet(r.conn, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->value, "1");
    // Values sent under the same name are chained through next_value in the order they came; a
    // plain lookup gives the first of them.
    ASSERT_NE(a->next_value, nullptr);
    EXPECT_STREQ(a->next_value->value, "3");
    EXPECT_EQ(httpdVarSet(r.conn, "a", "9"), 0);
    EXPECT_EQ(r.var("a"), "9");
    EXPECT_EQ(httpdVarSet(r.conn, "new", "n"), 0);
    EXPECT_EQ(r.var("new"), "n");
    std::vector<std::string> names;
    // Both calls need the same prefix. The walk follows the order of the query and passes over
    // "a", which stands between the two matches.
    for (httpd_var *v = httpdVarPrefixFirst(r.conn, "cfg_"); v; v = httpdVarPrefixNext(v, "cfg_"))
        names.push_back(v->name);
    EXPECT_EQ(names, (std::vector<std::string>{"cfg_x", "cfg_y"}));
    // The prefix and the name are joined for the lookup, so "cfg_" and "y" find cfg_y.
    httpd_var *y = httpdVarGetPrefixed(r.conn, "cfg_", "y");
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(y->value, "4");
    EXPECT_EQ(httpdVarGetPrefixed(r.conn, "cfg_", "z"), nullptr);
}

TEST(HttpdVar, EscapeText)
{
    // The first row lists signs that pass unchanged. The others become '%' and two upper-case hex
    // digits, including '~', bytes above 0x7f and control characters.
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"abcXYZ019@!\"$'()*+,-._", "abcXYZ019@!\"$'()*+,-._"},
        {"a b&c/d:e=f?g", "a%20b%26c%2Fd%3Ae%3Df%3Fg"},
        {"\x01\x7f\xff~", "%01%7F%FF%7E"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char *e = httpdEscapeText(c.in);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.out) << c.in;
        // The escaped text is a new allocation that the caller has to release with os_free.
        os_free(e);
    }
    EXPECT_EQ(httpdEscapeText(nullptr), nullptr);
}

// --- dispatch ----------------------------------------------------------------------

void echo_path(httpd_server *, httpd_conn *conn)
{
    // Prints the path a handler sees, which is already cleaned and without its query.
    httpdWriteFormat(conn, "path=%s", conn->path);
}

void named(httpd_server *, httpd_conn *conn)
{
    httpdWriteStr(conn, "named");
}

// A pre-check is called before the content of its entry; the result -1 makes the server skip that
// content.
int32_t refuse_check(httpd_server *) { return -1; }

// A server with one entry of each content kind, its two logs kept in temporary files and a
// directory of real files. The test framework builds a new object for each test, so changes to the
// server do not carry over.
struct dispatch_fixture : public ::testing::Test {
    httpd_server *srv = httpdServerNew();
    FILE *errors = tmpfile();
    FILE *access = tmpfile();
    temp_dir dir;

    void SetUp() override
    {
        write_file("page.css", "body{}");
        // Makes a directory whose name looks like a text file, so a lookup of "/files/sub.txt"
        // meets something that exists but is no regular file.
        write_file("sub.txt/.keep", "");
        // The link target is relative and so leads to the page.css beside it; a 404 for the link
        // comes from the link itself, not from a missing target.
        ASSERT_EQ(symlink("page.css", dir.file("link.css").c_str()), 0);
        httpdSetErrorLogFile(srv, errors);
        httpdSetAccessLogFile(srv, access);
        // The file entry below names just "page.css"; the base directory is what it is found in.
        httpdSetBaseDir(srv, dir.path.c_str());
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "", 0, nullptr, echo_path), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "named", 0, nullptr, named), 0);
        // The 1 makes this the index entry of "/idx": it answers both "/idx/" and "/idx/home".
        ASSERT_EQ(httpdAddProcEntry(srv, "/idx", "home", 1, nullptr, named), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "closed", 0, refuse_check, named), 0);
        ASSERT_EQ(httpdAddTextEntry(srv, "/t", "page", 0, nullptr, "<b>$who</b>"), 0);
        ASSERT_EQ(httpdAddFileEntry(srv, "/f", "style", 0, nullptr, "page.css"), 0);
        ASSERT_EQ(httpdAddDirEntry(srv, "/files", nullptr, dir.path.c_str()), 0);
        ASSERT_EQ(httpdAddWildEntry(srv, "/any/where", nullptr, echo_path), 0);
    }
    void TearDown() override
    {
        // The server was given both log files, so it is freed before they are closed.
        httpdServerFree(srv);
        fclose(errors);
        fclose(access);
    }
    void write_file(const std::string &name, const std::string &text)
    {
        std::string path = dir.file(name);
        size_t slash = name.find('/');
        // Creates a single directory level, the part before the first slash. The result of mkdir
        // is ignored; if the directory is missing, the fopen below fails and is reported.
        if (slash != std::string::npos)
            mkdir(dir.file(name.substr(0, slash)).c_str(), 0700);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string get(const std::string &target)
    {
        // Runs one request through reading and dispatch on the shared server. When reading fails
        // the dispatch is skipped, because the error reply is already in the stream.
        mem_request r("GET " + target + " HTTP/1.1\r\n\r\n", srv);
        if (r.read() == 0)
            httpdProcessRequest(srv, r.conn);
        return r.output();
    }
};

// Refuses every path but "/named", before any lookup.
int32_t only_named(httpd_server *, httpd_conn *conn)
{
    // A gate returns 0 to let the request go on to the lookup. Any other answer ends it, so the
    // gate must have written the reply itself by then.
    if (strcmp(conn->path, "/named") == 0)
        return 0;
    httpd_reply(conn, "403 Forbidden", "gate\n");
    return 1;
}

TEST_F(dispatch_fixture, GateRunsBeforeTheLookupAndDefaultHeadersGoOnEveryReply)
{
    ASSERT_EQ(httpdAddDefaultHeader(srv, "X-Policy: none"), 0);
    EXPECT_EQ(httpdAddDefaultHeader(srv, "X-Bad: a\r\nX-Injected: b"), -1);
    EXPECT_EQ(httpdAddDefaultHeader(srv, std::string(600, 'h').c_str()), -1);
    std::string missing = get("/missing");
    EXPECT_EQ(status_line(missing), "HTTP/1.1 404 Not Found");
    EXPECT_NE(missing.find("\r\nX-Policy: none\r\n"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("X-Injected"), std::string::npos);
    // The gate is set only now, so the same "/missing" gives 404 before it and 403 after it. This
    // proves that the gate comes ahead of the lookup.
    httpdSetGate(srv, only_named);
    for (const char *target : {"/missing", "/", "/files/page.css"}) {
        std::string r = get(target);
        EXPECT_EQ(status_line(r), "HTTP/1.1 403 Forbidden") << target;
        EXPECT_EQ(body_of(r), "gate\n") << target;
        EXPECT_NE(r.find("\r\nX-Policy: none\r\n"), std::string::npos) << r;
    }
    EXPECT_EQ(body_of(get("/named")), "named");
}

TEST_F(dispatch_fixture, LoggedPathsAreEscaped)
{
    get("/\x1b]0;PWNED\x07\nx");
    rewind(access);
    rewind(errors);
    char line[4096];
    std::string logged;
    for (FILE *f : {access, errors})
        while (fgets(line, sizeof line, f))
            logged += line;
    // The escape byte has to appear as the four characters \x1b, so that printing the log cannot
    // send control codes to a terminal. The comparison stops at \x07 and does not depend on how
    // the line break after it is treated.
    EXPECT_NE(logged.find("\"/\\x1b]0;PWNED\\x07"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
}

TEST_F(dispatch_fixture, EntriesAreFoundByDirectoryAndName)
{
    // A null body stands for the standard 404 page. The directory entry serves regular files only,
    // so the link, the directory and the bare "/files/" are reported as missing.
    struct {
        const char *target;
        const char *status;
        const char *body;
    } cases[] = {
        {"/", "HTTP/1.1 200 Output Follows", "path=/"},
        {"/named", "HTTP/1.1 200 Output Follows", "named"},
        {"/idx/", "HTTP/1.1 200 Output Follows", "named"},  // the index entry answers the empty name
        {"/idx/home", "HTTP/1.1 200 Output Follows", "named"},
        {"/any/where/x.y", "HTTP/1.1 200 Output Follows", "path=/any/where/x.y"},
        {"/t/page?who=me", "HTTP/1.1 200 Output Follows", "<b>me</b>"},
        {"/f/style", "HTTP/1.1 200 Output Follows", "body{}"},
        {"/files/page.css", "HTTP/1.1 200 Output Follows", "body{}"},
        {"/nothing", "HTTP/1.1 404 Not Found", nullptr},
        {"/idx/other", "HTTP/1.1 404 Not Found", nullptr},
        {"/no/dir", "HTTP/1.1 404 Not Found", nullptr},
        {"/files/link.css", "HTTP/1.1 404 Not Found", nullptr},  // a symbolic link is not followed
        {"/files/sub.txt", "HTTP/1.1 404 Not Found", nullptr},   // only regular files
        {"/files/", "HTTP/1.1 404 Not Found", nullptr},
        {"/files/../files/page.css", "HTTP/1.1 200 Output Follows", "body{}"},
        {"/closed", "", ""},  // the pre-check skips the content
    };
    for (const auto &c : cases) {
        std::string out = get(c.target);
        EXPECT_EQ(status_line(out), c.status) << c.target;
        if (c.body)
            EXPECT_EQ(body_of(out), c.body) << c.target;
        else
            EXPECT_EQ(body_of(out),
                      "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n"
                      "<BODY><H1>The request URL was not found!</H1>\n</BODY></HTML>\n")
                << c.target;
    }
    EXPECT_NE(file_text(errors).find("[error] [client 127.0.0.1] File does not exist: /nothing\n"), std::string::npos);
    std::string log = file_text(access);
    EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos);
    EXPECT_NE(log.find("] GET \"/nothing\" 404 "), std::string::npos) << log;
    // The last number is the count of body bytes, 5 for "named". The closed entry is logged with
    // 200 and 0, since the skipped content neither changed the status nor sent a byte.
    EXPECT_NE(log.find("] GET \"/named\" 200 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] GET \"/closed\" 200 0\n"), std::string::npos) << log;
}

TEST_F(dispatch_fixture, ContentLengthsMatchWhatIsSent)
{
    // The length is that of the expanded text, not of the template: 3 for "<b>", 14 for "someone
    // longer" and 4 for "</b>" make 21. The file is served as text/css although its entry is
    // called "style".
    struct {
        const char *target;
        const char *length;
        const char *type;
    } cases[] = {
        {"/t/page?who=someone+longer", "Content-Length: 21\r\n", "text/html"},
        {"/f/style", "Content-Length: 6\r\n", "text/css"},
    };
    for (const auto &c : cases) {
        std::string out = get(c.target);
        EXPECT_NE(out.find(c.length), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << out;
    }
}

void custom_404(httpd_server *, httpd_conn *conn, int32_t code)
{
    // An error procedure may replace the status text, but has to do so before its first write
    // sends the head.
    httpdSetStatus(conn, "404 Gone Fishing");
    httpdWriteFormat(conn, "custom %d", (int)code);
}

TEST_F(dispatch_fixture, CustomErrorProcedures)
{
    EXPECT_EQ(httpdSetErrorProc(srv, 404, custom_404), 0);
    // A procedure for 500 is refused with -1 and noted in the error log.
    EXPECT_EQ(httpdSetErrorProc(srv, 500, custom_404), -1);
    std::string out = get("/nothing");
    EXPECT_EQ(status_line(out), "HTTP/1.1 404 Gone Fishing");
    EXPECT_EQ(body_of(out), "custom 404");
    EXPECT_NE(file_text(errors).find("Invalid error code (500) for custom callback\n"), std::string::npos);
}

TEST(HttpdAcl, ListsDecideByFirstMatch)
{
    httpd_server *srv = httpdServerNew();
    FILE *errors = tmpfile();
    httpdSetErrorLogFile(srv, errors);
    httpd_acl *acl = httpdAclAppend(srv, nullptr, "10.1.2.3", HTTPD_ACL_DENY);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(httpdAclAppend(srv, acl, "10.0.0.0/8", HTTPD_ACL_ALLOW), acl);
    EXPECT_EQ(httpdAclAppend(srv, acl, "127.0.0.1/32", HTTPD_ACL_ALLOW), acl);
    // A malformed address or mask gives null and adds nothing. The result is not stored in acl,
    // otherwise the list built so far would be lost.
    for (const char *bad : {"10.0.0", "1.2.3.256", "1.2.3.4/33", "1.2.3.4/", "a.b.c.d", "1.2.3.4x"})
        EXPECT_EQ(httpdAclAppend(srv, acl, bad, HTTPD_ACL_ALLOW), nullptr) << bad;
    EXPECT_EQ(httpdAclAppend(srv, acl, "1.2.3.4", 3), nullptr);
    httpdSetAclList(srv, acl);
    struct {
        const char *client;
        int32_t allowed;
    } cases[] = {{"10.1.2.3", 0}, {"10.9.9.9", 1}, {"127.0.0.1", 1}, {"127.0.0.2", 0}, {"::1", 0}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(httpdAclAllows(srv, c.client), c.allowed) << c.client;

    // The list is applied when the connection is made: a denied client gets no connection object
    // at all, and the reason is left in last_error and in the error log.
    httpd_conn *refused = httpdConnNew(srv, 0, "127.0.0.2");
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(srv->last_error, 2);
    std::string log = file_text(errors);
    EXPECT_NE(log.find("Invalid IP address format\n"), std::string::npos);
    EXPECT_NE(log.find("Invalid acl action\n"), std::string::npos);
    EXPECT_NE(log.find("[client 127.0.0.2] Access denied by ACL\n"), std::string::npos);
    httpdServerFree(srv);
    fclose(errors);
}

}  // namespace
