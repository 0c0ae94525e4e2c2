/*
 * Stores a connection's request variables as a two-level linked list on conn->vars, and
 * percent-escapes texts. The main chain joins the first value of each name in order of arrival;
 * later values of a name hang behind that head on next_value and are not on the main chain.
 * Lookups walk the main chain with case-sensitive compares and return records the list still owns,
 * valid until httpdVarFreeAll. There is no lock here.
 */
#include "libhttpd/httpd_var.h"

#include <cstdio>
#include <cstring>

#include "libhttpd/httpd_conn.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_hex.h"

namespace {

httpd_var *new_value(const char *name, const char *value)
{
    // The record must come zeroed: neither link is set here, and the list walks stop at null.
    auto *v = static_cast<httpd_var *>(os_zmalloc(sizeof(httpd_var)));
    if (!v)
        return nullptr;
    v->name = os_strdup(name);
    v->value = os_strdup(value);
    if (!v->name || !v->value) {
        os_free(v->name);
        os_free(v->value);
        os_free(v);
        return nullptr;
    }
    return v;
}

void free_values(httpd_var *v)
{
    while (v) {
        httpd_var *next = v->next_value;
        os_free(v->name);
        os_free(v->value);
        os_free(v);
        v = next;
    }
}

bool has_prefix(const char *name, const char *prefix)
{
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Query value decoding in place: '+' a space, "%XX" a byte; a '%' without two
// hex digits stays as it is.
void url_decode(char *s)
{
    // Output never outgrows input, so writing in place cannot overtake the reading: "%41+b"
    // becomes "A b".
    char *out = s;
    for (const char *p = s; *p; p++) {
        uint8_t byte = 0;
        if (*p == '+') {
            *out++ = ' ';
        } else if (*p == '%' && p[1] && p[2] && str_hex_to_bytes(p + 1, 2, &byte, 1) == 1) {
            *out++ = (char)byte;
            // Skips the two digits; the loop's own step passes the '%'.
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

bool escape_safe(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminator, so without the test of c a zero byte would count as safe.
    return c && strchr("@!\"$'()*+,-._", c) != nullptr;
}

}  // namespace

int32_t httpdVarAdd(httpd_conn *conn, const char *name, const char *value)
{
    if (!conn || !name || !value)
        return -1;
    httpd_var *v = new_value(name, value);
    if (!v)
        return -1;
    // slot points at the link itself, so an empty list and an append need no separate cases.
    // Adding a=1, b=2, a=3 leaves the chain a, b with 3 behind 1.
    httpd_var **slot = &conn->vars;
    while (*slot && strcmp((*slot)->name, name) != 0)
        slot = &(*slot)->next;
    if (!*slot) {
        *slot = v;
        return 0;
    }
    httpd_var *last = *slot;
    while (last->next_value)
        last = last->next_value;
    last->next_value = v;
    return 0;
}

int32_t httpdVarSet(httpd_conn *conn, const char *name, const char *value)
{
    httpd_var *v = httpdVarGet(conn, name);
    if (!v)
        return httpdVarAdd(conn, name, value);
    if (!value)
        return -1;
    // Copied before the old text is freed: a failure keeps the old value, and value may point into
    // that text.
    char *copy = os_strdup(value);
    if (!copy)
        return -1;
    os_free(v->value);
    v->value = copy;
    return 0;
}

httpd_var *httpdVarGet(httpd_conn *conn, const char *name)
{
    if (!conn || !name)
        return nullptr;
    for (httpd_var *v = conn->vars; v; v = v->next)
        if (strcmp(v->name, name) == 0)
            return v;
    return nullptr;
}

httpd_var *httpdVarPrefixFirst(httpd_conn *conn, const char *prefix)
{
    if (!conn || !prefix)
        return nullptr;
    for (httpd_var *v = conn->vars; v; v = v->next)
        if (has_prefix(v->name, prefix))
            return v;
    return nullptr;
}

httpd_var *httpdVarPrefixNext(httpd_var *var, const char *prefix)
{
    if (!var || !prefix)
        return nullptr;
    for (httpd_var *v = var->next; v; v = v->next)
        if (has_prefix(v->name, prefix))
            return v;
    return nullptr;
}

httpd_var *httpdVarGetPrefixed(httpd_conn *conn, const char *prefix, const char *name)
{
    if (!conn || !prefix || !name)
        return nullptr;
    // Comparing in two parts avoids building the joined name: "x." and "y" match "x.y" but not
    // "x.yz".
    size_t n = strlen(prefix);
    for (httpd_var *v = conn->vars; v; v = v->next)
        if (strncmp(v->name, prefix, n) == 0 && strcmp(v->name + n, name) == 0)
            return v;
    return nullptr;
}

void httpdVarDump(httpd_conn *conn)
{
    if (!conn)
        return;
    for (httpd_var *v = conn->vars; v; v = v->next) {
        printf("Variable '%s'\n", v->name);
        for (httpd_var *val = v; val; val = val->next_value)
            printf("\t= '%s'\n", val->value);
    }
}

void httpdVarFreeAll(httpd_conn *conn)
{
    httpd_var *v = conn->vars;
    while (v) {
        // Read first, because free_values releases the head along with its further values.
        httpd_var *next = v->next;
        free_values(v);
        v = next;
    }
    conn->vars = nullptr;
}

int32_t httpdVarAddQuery(httpd_conn *conn, const char *query)
{
    // strtok_r writes into its text, so the caller's query stays intact. It also skips empty
    // pairs, as in "a=1&&b=2".
    char *copy = os_strdup(query);
    if (!copy)
        return -1;
    int32_t rc = 0;
    char *save = nullptr;
    for (char *pair = strtok_r(copy, "&", &save); pair; pair = strtok_r(nullptr, "&", &save)) {
        // The first '=' splits, so "a=b=c" gives a the value "b=c".
        char *eq = strchr(pair, '=');
        if (!eq)
            continue;
        *eq = 0;
        while (*pair == ' ' || *pair == '\t')
            pair++;
        url_decode(eq + 1);
        // A failed pair does not stop the rest; variables already added stay.
        if (httpdVarAdd(conn, pair, eq + 1) < 0)
            rc = -1;
    }
    os_free(copy);
    return rc;
}

char *httpdEscapeText(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    // Worst case: every byte becomes three, plus the terminator.
    auto *out = static_cast<char *>(os_malloc((uint32_t)(n * 3 + 1)));
    if (!out)
        return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char *o = out;
    // Unsigned bytes keep both hex indexes within 0 to 15: 0xE9 gives "%E9".
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (escape_safe(*p)) {
            *o++ = (char)*p;
            continue;
        }
        *o++ = '%';
        *o++ = hex[*p >> 4];
        *o++ = hex[*p & 15];
    }
    *o = 0;
    return out;
}
