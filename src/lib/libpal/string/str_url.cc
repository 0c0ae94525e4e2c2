/*
 * Takes URL texts apart and edits their queries. The parser works on a trimmed copy, splits the
 * authority into user, host and port, and stores every field in storage supplied by the caller, so
 * the record is valid only as long as that storage. The getters for scheme, path, hash and outline
 * run this parser on stack buffers. The query functions search the raw text instead, and the
 * editors build the new URL in a local buffer and copy it back only once it fits, so url must have
 * room for URL_BUF_SIZE bytes.
 */
#include "libpal/string/str_url.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

// Gives the mode its name in the log of url_set_query, which passes the number of entries as a
// literal 4 and must change along with this table.
const code_name url_set_mode_names[4] = {
    {URL_SET_ALWAYS, "set_always"},
    {URL_SET_NOT_EXIST, "set_not_exist"},
    {URL_SET_EXIST, "set_exist"},
    {URL_DEL_EXIST, "del_exist"},
};

// Keys are written into the URL without escaping, so characters that delimit its parts or items
// are refused in them.
static constexpr char k_key_forbidden[] = ";/\\\"'?:@# &=";
static constexpr size_t k_log_url_max = 256;  // URL outline characters in a log line
static constexpr char k_host_end[] = " \t\r\n\v\f\\&/:?";

// Appends field texts to the storage area; a text that does not fit becomes
// the empty text at the area's last (always zero) byte and marks it full.
struct url_writer {
    // Storage of URL_BUF_SIZE bytes that the caller has zeroed.
    char *base;
    // Bytes taken so far, terminators included; the next text starts here.
    uint32_t used;
    // Stays set once a text was refused, so url_parser can check it once at the end.
    bool full;

    char *put(const char *s, size_t n)
    {
        // A text that fits exactly puts its own terminator into the last byte, so that byte is
        // zero in either case and can serve as the empty text.
        if (used + n + 1 > URL_BUF_SIZE) {
            full = true;
            return base + URL_BUF_SIZE - 1;
        }
        char *p = base + used;
        memcpy(p, s, n);
        p[n] = 0;
        used += (uint32_t)n + 1;
        return p;
    }
    char *put(const char *s) { return put(s, strlen(s)); }
};

static void plain_path(str_url *url, url_writer &w, const char *work)
{
    // A text without "://" is a file path, and only "?" divides it: "/a/b?x=1" gives path "/a/b"
    // and query "x=1", while a "#" stays where it is.
    url->protocol = w.put("file");
    const char *q = strchr(work, '?');
    url->path = w.put(work, q ? (size_t)(q - work) : strlen(work));
    if (q)
        url->query = w.put(q + 1);
}

// User and password of the authority part.
static const char *split_user(url_authority *a, const char *rest)
{
    // Only the part before the path, query or fragment is searched, so an "@" further on is not
    // mistaken for the end of the credentials.
    const char *end = rest + strcspn(rest, "/?#");
    const char *at = nullptr;
    for (const char *p = rest; p < end; p++)
        if (*p == '@')
            at = p;  // the last one: a password may hold an unescaped "@"
    if (!at)
        return rest;
    // The first ":" divides, so a password may hold further ones: "u:p:q@r@h" gives user "u",
    // password "p:q@r" and host "h". Without a ":" passwd stays null, whereas "u:@h" gives a
    // password of length 0.
    const char *colon = static_cast<const char *>(memchr(rest, ':', (size_t)(at - rest)));
    a->user = rest;
    a->user_len = (uint32_t)((colon ? colon : at) - rest);
    if (colon) {
        a->passwd = colon + 1;
        a->passwd_len = (uint32_t)(at - colon - 1);
    }
    return at + 1;
}

static const char *split_host(url_authority *a, const char *rest)
{
    // Brackets keep the colons of an IPv6 address away from the port: "[::1]:80" gives host "::1"
    // and continues at ":80".
    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        if (!close)
            return nullptr;
        a->host = rest + 1;
        a->host_len = (uint32_t)(close - rest - 1);
        return close + 1;
    }
    a->host = rest;
    a->host_len = (uint32_t)strcspn(rest, k_host_end);
    return rest + a->host_len;
}

// The port behind ":", or null when it is above 65535.
static const char *split_port(url_authority *a, const char *rest)
{
    if (*rest != ':')
        return rest;
    rest++;
    uint32_t port = 0;
    int32_t n = 0;
    // The value stops growing once it is above 65535, so it never exceeds 655359 and cannot
    // overflow. A ":" without digits leaves port 0.
    for (; n < 12 && isdigit((unsigned char)rest[n]); n++)
        port = port > 65535 ? port : port * 10 + (uint32_t)(rest[n] - '0');
    if (port > 65535) {
        // Points at the first digit, so that parse_authority can show the refused port.
        a->end = rest;
        return nullptr;
    }
    a->port = (uint16_t)port;
    return rest + n;
}

int32_t url_split_authority(const char *rest, url_authority *out)
{
    *out = {nullptr, 0, nullptr, 0, rest, 0, 0, rest};
    // The user part has to go first, or the ":" before a password would be read as the start of a
    // port. The pieces point into rest without terminators and are valid only with their lengths.
    const char *p = split_host(out, split_user(out, rest));
    if (!p)
        return URL_AUTH_NO_BRACKET;
    const char *q = split_port(out, p);
    if (!q)
        return URL_AUTH_BIG_PORT;
    out->end = q;
    return 0;
}

// url_parser's first steps: the text copied, trimmed, "\\" turned into "/".
static void url_work_copy(const char *text, char *work)
{
    // work must hold URL_BUF_SIZE bytes; a longer text is cut without an error. The copy lets
    // trimming and slash replacement, which also reaches the query, leave the caller's text alone.
    size_t len = os_strnlen(text, URL_BUF_SIZE - 1);
    memcpy(work, text, len);
    work[len] = 0;
    str_replace_chr(str_trim(work), '\\', '/', 0);
}

int32_t url_host_port(const char *text, char *scheme, uint32_t scheme_size, char *host, uint32_t host_size,
                      uint16_t *port)
{
    if (!text || !scheme || !host || !port || !scheme_size || !host_size)
        return -1;
    char work[URL_BUF_SIZE];
    url_work_copy(text, work);
    const char *rest;
    size_t scheme_len;
    if (strncmp(work, "///", 3) == 0) {
        rest = work + 2;
        scheme_len = 0;
    } else if (const char *sep = strstr(work, "://")) {
        rest = sep + 3;
        scheme_len = (size_t)(sep - work);
    } else {
        return -1;
    }
    url_authority a;
    // All checks come before the first write, so scheme, host and port are unchanged on failure.
    // The comparisons with >= keep one byte for each terminator.
    if (url_split_authority(rest, &a) != 0 || a.host_len == 0 || a.host_len >= host_size ||
        scheme_len >= scheme_size)
        return -1;
    memcpy(scheme, scheme_len ? work : "name", scheme_len ? scheme_len : 4);
    scheme[scheme_len ? scheme_len : 4] = 0;
    memcpy(host, a.host, a.host_len);
    host[a.host_len] = 0;
    *port = a.port;
    return 0;
}

// The authority's pieces into url; null (logged) when it is refused.
static const char *parse_authority(str_url *url, url_writer &w, const char *rest)
{
    url_authority a;
    int32_t rc = url_split_authority(rest, &a);
    if (rc == URL_AUTH_NO_BRACKET) {
        LOGE("pal", "url host [%s] lacks its ']'\n", rest);
        return nullptr;
    }
    if (rc == URL_AUTH_BIG_PORT) {
        // The digits are not terminated where the port ends, so their number is passed to the
        // format, at most 12 of them.
        size_t n = std::min<size_t>(strspn(a.end, "0123456789"), 12);
        LOGE("pal", "url port [%.*s] is above 65535\n", (int)n, a.end);
        return nullptr;
    }
    // Pieces that are absent keep the shared empty text set by url_parser.
    if (a.user)
        url->user = w.put(a.user, a.user_len);
    if (a.passwd)
        url->passwd = w.put(a.passwd, a.passwd_len);
    url->host = w.put(a.host, a.host_len);
    url->port = a.port;
    return a.end;
}

static void parse_tail(str_url *url, url_writer &w, const char *rest)
{
    while (isspace((unsigned char)*rest))
        rest++;
    size_t n = strcspn(rest, "#?");
    url->path = n ? w.put(rest, n) : w.put("/");
    rest += n;
    if (*rest == '?') {
        while (*rest == '?' || isspace((unsigned char)*rest))
            rest++;
        n = strcspn(rest, "#");
        url->query = w.put(rest, n);
        rest += n;
    }
    if (*rest == '#')
        url->hash = w.put(rest + 1);
}

int32_t url_parser(str_url *url, char *storage, const char *text)
{
    if (!LOG2_ASSERT("pal", url != nullptr && storage != nullptr && text != nullptr))
        return -1;
    // Provides the zero last byte that url_writer hands out for texts that do not fit.
    memset(storage, 0, URL_BUF_SIZE);
    url_writer w = {storage, 0, false};
    // One shared empty text for all fields not found, so readers of a parsed record need no null
    // checks.
    char *empty = w.put("");
    *url = {empty, empty, empty, empty, 0, empty, empty, empty, storage};
    char work[URL_BUF_SIZE];
    url_work_copy(text, work);
    const char *rest;
    if (strncmp(work, "///", 3) == 0) {
        url->protocol = w.put("name");
        // Dropping two of the three slashes leaves an empty authority followed by the path:
        // "///a/b" gives an empty host and path "/a/b".
        rest = work + 2;
    } else if (const char *sep = strstr(work, "://")) {
        url->protocol = w.put(work, (size_t)(sep - work));
        rest = sep + 3;
    } else {
        plain_path(url, w, work);
        return w.full ? -1 : 0;
    }
    if (!(rest = parse_authority(url, w, rest)))
        return -1;
    parse_tail(url, w, rest);
    // 1 tells a URL with a scheme or "///" from a plain path, which returns 0. A storage overflow
    // in any field turns either into -1.
    return w.full ? -1 : 1;
}

int32_t url_dump(const str_url *url, str_buf *b)
{
    if (!LOG2_ASSERT("pal", url != nullptr && b != nullptr))
        return -1;
    const struct {
        const char *name;
        const char *value;
    } fields[] = {{"protocol", url->protocol}, {"user", url->user}, {"passwd", url->passwd},
                  {"host", url->host}};
    // Empty and null fields are left out. The port is a number and is printed between the two
    // tables, which keeps the output in URL order.
    for (const auto &f : fields)
        if (f.value && *f.value)
            str_buf_printf(b, "%s=%s\n", f.name, f.value);
    if (url->port)
        str_buf_printf(b, "port=%d\n", url->port);
    const char *tail[][2] = {{"path", url->path}, {"query", url->query}, {"hash", url->hash}};
    for (const auto &f : tail)
        if (f[1] && *f[1])
            str_buf_printf(b, "%s=%s\n", f[0], f[1]);
    return 0;
}

// Parses text into the caller's record and storage; false on failure.
static bool parse(const char *text, str_url &url, char *storage) { return url_parser(&url, storage, text) >= 0; }

int32_t url_get_scheme(const char *text, char *out)
{
    str_url url;
    char storage[URL_BUF_SIZE];
    if (!LOG2_ASSERT("pal", out != nullptr) || !parse(text, url, storage))
        return -1;
    // out must hold URL_SCHEME_SIZE bytes; a longer scheme fails and leaves it empty.
    return str_safecopy(out, URL_SCHEME_SIZE, url.protocol) == 0 ? 0 : -1;
}

void url_scheme_shape(const char *text, char *out)
{
    char scheme[URL_SCHEME_SIZE];
    if (!LOG2_ASSERT("pal", out != nullptr))
        return;
    str_sprintf_s(out, URL_SCHEME_SIZE, "%s://...", url_get_scheme(text, scheme) == 0 ? scheme : "file");
}

int32_t url_kind(const char *text)
{
    static constexpr code_name kinds[] = {
        {URL_KIND_FILE, "file"}, {URL_KIND_HTTP, "http"}, {URL_KIND_HTTP, "https"}, {URL_KIND_VXP, "vxp"},
        {URL_KIND_VXP, "vxps"},  {URL_KIND_FTP, "ftp"},   {URL_KIND_FTP, "ftps"},   {URL_KIND_NAME, "name"},
    };
    char scheme[URL_SCHEME_SIZE];
    if (url_get_scheme(text, scheme) != 0)
        return URL_KIND_OTHER;
    for (const auto &k : kinds)
        if (strcasecmp(k.name, scheme) == 0)
            return k.code;
    return URL_KIND_OTHER;
}

static int32_t copy_field(const char *text, char *out, char *str_url::*field)
{
    str_url url;
    char storage[URL_BUF_SIZE];
    // An empty field counts as a failure too, and out is not written then. Otherwise out must hold
    // URL_BUF_SIZE bytes.
    if (!LOG2_ASSERT("pal", out != nullptr) || !parse(text, url, storage) || !*(url.*field))
        return -1;
    return str_safecopy(out, URL_BUF_SIZE, url.*field) == 0 ? 0 : -1;
}

int32_t url_get_path(const char *text, char *out) { return copy_field(text, out, &str_url::path); }
int32_t url_get_hash(const char *text, char *out) { return copy_field(text, out, &str_url::hash); }

void url_shape(const char *text, char *out)
{
    str_url url;
    char storage[URL_BUF_SIZE];
    if (!LOG2_ASSERT("pal", out != nullptr))
        return;
    out[0] = 0;
    if (!parse(text, url, storage)) {
        str_safecopy(out, URL_BUF_SIZE, "url parser error");
        return;
    }
    if (strcmp(url.protocol, "name") == 0)
        strcat_printf(out, URL_BUF_SIZE, "///");
    else if (strcmp(url.protocol, "file") != 0)
        strcat_printf(out, URL_BUF_SIZE, "%s://", url.protocol);
    if (*url.user)
        strcat_printf(out, URL_BUF_SIZE, *url.passwd ? "user:pwd@" : "user@");
    if (*url.host)
        strcat_printf(out, URL_BUF_SIZE, "host");
    if (url.port)
        strcat_printf(out, URL_BUF_SIZE, ":port");
    strcat_printf(out, URL_BUF_SIZE, "%s", url.path);
    if (*url.query)
        strcat_printf(out, URL_BUF_SIZE, "?%s", url.query);
    if (*url.hash)
        strcat_printf(out, URL_BUF_SIZE, "#hash");
}

// Where the query of a URL text stands: a "?" before any "#" opens it, and it
// runs up to the "#" of the fragment or the end.
struct query_span {
    size_t head;  // length of the text before the "?" (before the fragment when there is no "?")
    size_t end;   // offset of the fragment's "#", or the text's length
    bool has_mark;

    // The query's text, empty when there is none.
    std::string text(const char *url) const
    {
        return has_mark ? std::string(url + head + 1, end - head - 1) : std::string();
    }
};

static query_span find_query(const char *url)
{
    // The fragment is found first, so a "?" inside it does not count. "p?x=1#f" gives head 1, end
    // 5 and the text "x=1". Without a "?" head equals end, the place where a new query is
    // inserted.
    size_t end = strcspn(url, "#");
    const char *q = static_cast<const char *>(memchr(url, '?', end));
    return {q ? (size_t)(q - url) : end, end, q != nullptr};
}

int32_t url_query_get(const char *url, const char *key, const char *def, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", url != nullptr && key != nullptr && out != nullptr && size > 0))
        return -1;
    char raw[URL_BUF_SIZE];
    // Without a "?" the whole text (up to a fragment) is taken as the query.
    query_span span = find_query(url);
    std::string query = span.has_mark ? span.text(url) : std::string(url, span.end);
    // Unescaping comes after the split, so an escaped separator remains part of the value.
    if (str_kv_get(query.c_str(), "&", '=', key, raw, sizeof raw) == 0)
        return str_unescape_url_args(raw, out, size) == 0 ? 0 : -1;
    // 1 tells the caller that the default was used; -1 means it did not fit.
    return str_safecopy(out, size, def ? def : "") == 0 ? 1 : -1;
}

char *url_query_dup(const char *url, const char *key)
{
    char value[URL_BUF_SIZE];
    return url_query_get(url, key, nullptr, value, sizeof value) == 0 ? os_strdup(value) : nullptr;
}

int64_t url_query_get_int(const char *url, const char *key, int64_t def)
{
    char value[URL_BUF_SIZE];
    // A missing key, a failed read and an empty value all give def.
    if (url_query_get(url, key, nullptr, value, sizeof value) != 0 || !*value)
        return def;
    return str_to_int64(value, 10);
}

double url_query_get_real(const char *url, const char *key, double def)
{
    char value[URL_BUF_SIZE];
    if (url_query_get(url, key, nullptr, value, sizeof value) != 0 || !*value)
        return def;
    return str_to_real(value);
}

bool url_query_has(const char *url, const char *key)
{
    char value[URL_BUF_SIZE];
    // Compared with 0 because a missing key returns 1. The value is read and unescaped as well, so
    // one that fails there counts as missing.
    return url_query_get(url, key, nullptr, value, sizeof value) == 0;
}

str_map *url_get_query_map(const char *text)
{
    // Unlike url_query_get, a text without "?" has no query here and gives null.
    std::string query = text ? find_query(text).text(text) : std::string();
    if (query.empty())
        return nullptr;
    // The map must copy keys and values, because item and value are overwritten in each round.
    str_map *map = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    char item[URL_BUF_SIZE], value[URL_BUF_SIZE];
    for (const char *p = query.c_str(); map && *p;) {
        const char *next = str_next_token(p, "&", item, sizeof item);
        char *eq = next ? strchr(item, '=') : nullptr;
        // Empty items, as in "a=1&&b=2", are passed over.
        if (next && !item[0]) {
            p = *next ? next + 1 : next;
            continue;
        }
        // An item without "=" ends the reading, and the entries added before it are still
        // returned.
        if (!eq) {
            LOGE("pal", "str_get_key_and_val [%s] failed\n", next ? item : p);
            break;
        }
        *eq = 0;
        // Only the value is unescaped; a pair whose value fails is left out and reading goes on.
        if (str_unescape_url_args(eq + 1, value, sizeof value) == 0)
            str_map_add(map, item, value);
        p = *next ? next + 1 : next;
    }
    return map;
}

// Why a key/value pair cannot go into a query, or null; the value to store
// (escaped when asked) is left in val.
static const char *refuse_pair(const char *key, const char *value, bool escape, int32_t mode, char *val,
                               char *why, uint32_t why_size)
{
    if (!key || !value)
        return "key or val cannot be null";
    if (!*key)
        return "key cannot be empty";
    if (strpbrk(key, k_key_forbidden)) {
        // The message is built in the caller's buffer, so the returned pointer stays valid after
        // the return.
        str_sprintf_s(why, why_size, "key cannot contain [%s]", k_key_forbidden);
        return why;
    }
    // A range test, so it relies on the mode codes following each other without gaps.
    if (mode < URL_SET_ALWAYS || mode > URL_DEL_EXIST)
        return "mode not supported";
    if (escape && str_escape_url_args(value, val, URL_BUF_SIZE) != 0)
        return "val too long";
    // Unescaped, an "&" would split the value into two items.
    if (!escape && strchr(value, '&'))
        return "escape_val cannot contain [&]";
    if (!escape && str_safecopy(val, URL_BUF_SIZE, value) != 0)
        return "val too long";
    // Deleting needs no value, which is why url_del_query can pass an empty one.
    if (!*val && mode != URL_DEL_EXIST)
        return "val cannot be empty";
    return nullptr;
}

// Appends the query items of query to out with the edit applied; false when
// out overflows. matched tells whether an item held key.
static bool edit_items(const char *query, const char *key, const char *val, int32_t mode, char *out,
                       bool &first, bool &matched)
{
    size_t klen = strlen(key);
    for (const char *p = query;; p++) {
        size_t n = strcspn(p, "&");
        // The "=" must follow directly, so key "id" does not match "idx=1", nor an item "id"
        // without a value.
        bool hit = strncmp(p, key, klen) == 0 && p[klen] == '=';
        matched = matched || hit;
        int32_t len = 0;
        // The first item written opens the query with "?", later ones follow "&". Setting replaces
        // every item that holds key, and deleting drops every one of them.
        const char *sep = first ? "?" : "&";
        if (hit && (mode == URL_SET_ALWAYS || mode == URL_SET_EXIST))
            len = strcat_printf(out, URL_BUF_SIZE, "%s%s=%s", sep, key, val);
        else if (!hit || mode == URL_SET_NOT_EXIST)
            len = strcat_printf(out, URL_BUF_SIZE, "%s%.*s", sep, (int)n, p);
        else
            len = (int32_t)strlen(out);  // mode 4 drops the item
        // Stays true only while nothing but dropped items has been seen: deleting a from "a=1&b=2"
        // writes "?b=2".
        first = first && hit && mode == URL_DEL_EXIST;
        // strcat_printf returns the uncut length, so a value of at least the buffer size means the
        // item was cut.
        if (len < 0 || len >= (int32_t)URL_BUF_SIZE)
            return false;
        p += n;
        if (!*p)
            return true;
    }
}

// Builds the edited URL into out, the fragment kept behind the query; false
// when it does not fit.
static bool build_query(const char *url, const char *key, const char *val, int32_t mode, char *out)
{
    query_span span = find_query(url);
    if (span.head >= URL_BUF_SIZE)
        return false;
    // The "?" is not copied; the first item written brings its own. Deleting the only item
    // therefore removes it as well: "p?a=1" becomes "p".
    memcpy(out, url, span.head);
    out[span.head] = 0;
    std::string query = span.text(url);
    bool first = true, matched = false;
    if (!query.empty() && !edit_items(query.c_str(), key, val, mode, out, first, matched))
        return false;
    int32_t len = 0;
    // Adds the pair if no item held the key: setting b to 2 in "p?a=1#f" appends "&b=2", and the
    // fragment then follows, giving "p?a=1&b=2#f".
    if (!matched && (mode == URL_SET_ALWAYS || mode == URL_SET_NOT_EXIST))
        len = strcat_printf(out, URL_BUF_SIZE, "%s%s=%s", first ? "?" : "&", key, val);
    if (len >= 0 && len < (int32_t)URL_BUF_SIZE)
        len = strcat_printf(out, URL_BUF_SIZE, "%s", url + span.end);
    return len >= 0 && len < (int32_t)URL_BUF_SIZE;
}

int32_t url_set_query(char *url, const char *key, const char *value, bool escape, int32_t mode)
{
    if (!LOG2_ASSERT("pal", url != nullptr))
        return -1;
    char val[URL_BUF_SIZE], why[256], out[URL_BUF_SIZE];
    val[0] = 0;
    const char *reason = refuse_pair(key, value, escape, mode, val, why, sizeof why);
    // The URL is built only from an accepted pair, as val may be unset after a refusal.
    if (!reason && !build_query(url, key, val, mode, out))
        reason = "url too long";
    if (reason) {
        char shape[URL_BUF_SIZE];  // the outline keeps credentials out of the log
        url_shape(url, shape);
        shape[k_log_url_max] = 0;  // a long URL would push the reason off the log line
        LOGE("pal", "url=[%s] key=[%s] val=[%s] escape=[%d] mode=[%s] error: %s\n", shape, key ? key : "(null)",
             value ? value : "(null)", escape, code_table_name(mode, 0, url_set_mode_names, 4), reason);
        return -1;
    }
    // Reached only when everything succeeded, so a failed call leaves url as it was.
    memcpy(url, out, strlen(out) + 1);
    return 0;
}

int32_t url_set_query_str(char *url, const char *key, const char *value, bool escape)
{
    return url_set_query(url, key, value, escape, URL_SET_ALWAYS);
}

int32_t url_set_query_int(char *url, const char *key, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the terminator. Digits and a minus
    // sign need no escaping.
    char text[16];
    str_sprintf_s(text, sizeof text, "%d", value);
    return url_set_query(url, key, text, false, URL_SET_ALWAYS);
}

int32_t url_set_query_i64(char *url, const char *key, int64_t value)
{
    // Enough for the 20 characters of the smallest int64_t and the terminator.
    char text[24];
    str_sprintf_s(text, sizeof text, "%lli", (long long)value);
    return url_set_query(url, key, text, false, URL_SET_ALWAYS);
}

int32_t url_set_query_base64(char *url, const char *key, const char *text, bool url_safe)
{
    char *code = text ? str_base64_encode_dup(text, (uint32_t)strlen(text), url_safe) : nullptr;
    // Escaping is needed because standard base64 uses "+", "/" and "=". A null text passes on a
    // null value, which url_set_query refuses and logs.
    int32_t r = url_set_query(url, key, code, true, URL_SET_ALWAYS);
    os_free(code);
    return r;
}

int32_t url_set_query_kv(char *url, const char *item, bool escape)
{
    char key[URL_BUF_SIZE];
    const char *eq = item ? strchr(item, '=') : nullptr;
    // Without "=", or with a key too long for the buffer, the null value makes url_set_query
    // refuse the pair and log it. Otherwise the first "=" divides: "a=b=c" sets a to "b=c".
    if (!eq || (size_t)(eq - item) >= sizeof key)
        return url_set_query(url, item, nullptr, escape, URL_SET_ALWAYS);
    memcpy(key, item, (size_t)(eq - item));
    key[eq - item] = 0;
    return url_set_query(url, key, eq + 1, escape, URL_SET_ALWAYS);
}

// A key that does not occur is no error: the call returns 0 and the other items are kept.
int32_t url_del_query(char *url, const char *key) { return url_set_query(url, key, "", false, URL_DEL_EXIST); }

// Replaces url with head + piece + tail when it fits URL_BUF_SIZE.
static int32_t splice(char *url, size_t head, const char *lead, const char *piece)
{
    char out[URL_BUF_SIZE];
    // Puts lead and piece between the first head characters and the rest, in a separate buffer
    // because url is also the source.
    int32_t n = str_sprintf_s(out, sizeof out, "%.*s%s%s%s", (int)head, url, lead, piece, url + head);
    // n is the uncut length; if it does not fit, url stays unchanged.
    if (n < 0 || n >= (int32_t)sizeof out) {
        char shape[URL_BUF_SIZE];
        url_shape(url, shape);
        shape[k_log_url_max] = 0;
        LOGE("pal", "url=[%s] piece=[%s] error: result does not fit %u bytes\n", shape, piece, URL_BUF_SIZE);
        return -1;
    }
    memcpy(url, out, (size_t)n + 1);
    return 0;
}

int32_t url_append_path(char *url, const char *path)
{
    if (!LOG2_ASSERT("pal", url != nullptr && path != nullptr))
        return -1;
    // The path goes before the query or fragment: "b" added to "h/a?x=1" gives "h/a/b?x=1".
    return splice(url, find_query(url).head, (*path == '/' || *path == '\\') ? "" : "/", path);
}

int32_t url_append_query(char *url, const char *item)
{
    if (!LOG2_ASSERT("pal", url != nullptr && item != nullptr))
        return -1;
    query_span span = find_query(url);
    // Inserted before the fragment: "b=2" added to "p?a=1#f" gives "p?a=1&b=2#f". Unlike
    // url_set_query, this neither checks nor escapes the item and does not look for an existing
    // key.
    return splice(url, span.end, span.has_mark ? "&" : "?", item);
}
