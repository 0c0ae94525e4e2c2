// URL parser, outline and query editor. A parsed URL keeps its fields as
// texts inside one 8192-byte storage area supplied by the caller; URLs that
// are edited live in 8192-byte caller buffers. Re-entrant; refusals and parse
// errors are logged (tag "pal").
#pragma once

#include <cstdint>

#include "libpal/string/str_code.h"

struct str_buf;
struct str_map;

constexpr uint32_t URL_BUF_SIZE = 8192;     // storage of a parsed URL, buffer of an edited URL
constexpr uint32_t URL_SCHEME_SIZE = 4096;  // output of url_get_scheme and url_scheme_shape

struct str_url {
    char *protocol;  // "file" for a plain path, "name" for "///..."
    char *user;
    char *passwd;
    char *host;      // without the brackets of an IPv6 literal
    uint16_t port;   // 0 when absent
    char *path;      // "/" when the URL gives none
    char *query;     // without the "?"
    char *hash;      // without the "#"
    char *storage;   // the caller's URL_BUF_SIZE area holding the texts
};

// Query edit modes of url_set_query.
constexpr int32_t URL_SET_ALWAYS = 1;
constexpr int32_t URL_SET_NOT_EXIST = 2;
constexpr int32_t URL_SET_EXIST = 3;
constexpr int32_t URL_DEL_EXIST = 4;
extern const code_name url_set_mode_names[4];

// URL kinds of url_kind.
constexpr int32_t URL_KIND_OTHER = 0;
constexpr int32_t URL_KIND_FILE = 1;
constexpr int32_t URL_KIND_HTTP = 3;
constexpr int32_t URL_KIND_VXP = 4;
constexpr int32_t URL_KIND_FTP = 5;
constexpr int32_t URL_KIND_NAME = 8;

// Clears url, points it at storage (zeroed) and parses text. 1 for a URL
// with "://" or "///", 0 for a plain path (kind "file"), -1 for a null
// argument or a parse error (bad port above 65535, unclosed "[").
int32_t url_parser(str_url *url, char *storage, const char *text);
// The authority of a URL as url_parser reads it, from rest (the text behind
// "://"): user and password before the last "@" ahead of any "/", "?" or
// "#", the host in "[...]" or up to a blank, "\\", "&", "/", ":" or "?",
// then ":" and up to 12 digits of port. Pieces point into rest. Quiet (no
// log line), so that outputs running under the log lock may use it.
struct url_authority {
    const char *user;    // null when there is no "@"
    uint32_t user_len;
    const char *passwd;  // null when the user info has no ":"
    uint32_t passwd_len;
    const char *host;
    uint32_t host_len;
    uint16_t port;       // 0 when absent
    const char *end;     // behind the port: where the path starts (the port's digits for URL_AUTH_BIG_PORT)
};
constexpr int32_t URL_AUTH_NO_BRACKET = -1;  // "[" without its "]"
constexpr int32_t URL_AUTH_BIG_PORT = -2;    // port above 65535
// 0, or URL_AUTH_NO_BRACKET / URL_AUTH_BIG_PORT.
int32_t url_split_authority(const char *rest, url_authority *out);
// Scheme, host and port of text as url_parser gives them, quietly, into the
// caller's buffers. 0; -1 for a text without "://", a host that is empty or
// does not fit, a scheme that does not fit, or a refused authority.
int32_t url_host_port(const char *text, char *scheme, uint32_t scheme_size, char *host, uint32_t host_size,
                      uint16_t *port);

// Appends "protocol=%s\n" ... "hash=%s\n" lines of the non-empty fields.
int32_t url_dump(const str_url *url, str_buf *b);
int32_t url_get_scheme(const char *text, char *out);     // out: URL_SCHEME_SIZE; 0 or -1
void url_scheme_shape(const char *text, char *out);      // "proto://..." or "file://..."
int32_t url_kind(const char *text);                      // URL_KIND_*; schemes case-blind
int32_t url_get_path(const char *text, char *out);       // out: URL_BUF_SIZE; -1 when empty
int32_t url_get_hash(const char *text, char *out);       // out: URL_BUF_SIZE; -1 when empty
// Safe outline for messages into URL_BUF_SIZE bytes: user, password, host and
// port appear only as the words "user", "pwd", "host" and "port".
void url_shape(const char *text, char *out);

// Value of key in the query (the part after a "?" that stands before any
// "#", or else the whole text, in both cases up to the fragment's "#"),
// unescaped as query arguments. 0 when found, 1 when def (or "") was stored,
// -1 when out is too small.
int32_t url_query_get(const char *url, const char *key, const char *def, char *out, uint32_t size);
char *url_query_dup(const char *url, const char *key);  // tracked value, null when absent
int64_t url_query_get_int(const char *url, const char *key, int64_t def);  // def when absent or empty
double url_query_get_real(const char *url, const char *key, double def);
bool url_query_has(const char *url, const char *key);
// New map (inline keys and values) of all query items, values unescaped; null
// when text has no query or an empty one. An item without "=" is logged and ends the map.
str_map *url_get_query_map(const char *text);

// Edits the query of url (a URL_BUF_SIZE buffer) by mode, keeping a fragment
// ("#...") behind the query; value is escaped as a query argument when
// escape is set. 0, or -1 (logged, url unchanged) for a
// refused key or value or a result that does not fit.
int32_t url_set_query(char *url, const char *key, const char *value, bool escape, int32_t mode);
int32_t url_set_query_str(char *url, const char *key, const char *value, bool escape);  // mode 1
int32_t url_set_query_int(char *url, const char *key, int32_t value);
int32_t url_set_query_i64(char *url, const char *key, int64_t value);
int32_t url_set_query_base64(char *url, const char *key, const char *text, bool url_safe);
int32_t url_set_query_kv(char *url, const char *item, bool escape);  // item "key=value"
int32_t url_del_query(char *url, const char *key);                    // mode 4
// Inserts path before the query or the fragment (with a "/" unless it starts
// with "/" or "\"), or appends it. 0, or -1 (logged, url unchanged) when it does not fit.
int32_t url_append_path(char *url, const char *path);
// Adds "?item" or "&item" behind the query, before a fragment. 0 or -1 as url_append_path.
int32_t url_append_query(char *url, const char *item);
