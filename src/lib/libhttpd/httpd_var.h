// Request variables of a connection (the query's pairs and whatever content
// procedures add) and the text escape of the HTTP server. Every text stored is
// a copy owned by the connection; variables belong to one connection thread.
#pragma once

#include <cstdint>

struct httpd_conn;
struct httpd_var;

// Adds a value: behind the values of an existing variable of that name, else
// as a new variable at the end. 0, or -1 when out of memory or for a null text.
int32_t httpdVarAdd(httpd_conn *conn, const char *name, const char *value);
// Replaces the first value of name, or adds it. 0 or -1.
int32_t httpdVarSet(httpd_conn *conn, const char *name, const char *value);
// The variable of that name (its value is the first one), or null.
httpd_var *httpdVarGet(httpd_conn *conn, const char *name);
// Variables whose names begin with prefix, in order; null after the last.
httpd_var *httpdVarPrefixFirst(httpd_conn *conn, const char *prefix);
httpd_var *httpdVarPrefixNext(httpd_var *var, const char *prefix);
// The variable named prefix followed by name, or null.
httpd_var *httpdVarGetPrefixed(httpd_conn *conn, const char *prefix, const char *name);
// Prints every variable and value to standard output.
void httpdVarDump(httpd_conn *conn);
// Releases every variable of the connection.
void httpdVarFreeAll(httpd_conn *conn);

// Splits a query into variables: pairs "name=value" between '&'; a pair
// without '=' is ignored; values are URL-decoded ('+' a space, "%XX" a
// byte), names lose leading blanks and tabs. 0, or -1 when out of memory.
int32_t httpdVarAddQuery(httpd_conn *conn, const char *query);

// New tracked text (os_free it) with every byte outside the letters, digits
// and @ ! " $ ' ( ) * + , - . _ written as '%' and two upper-case hex digits;
// null for null or out of memory.
char *httpdEscapeText(const char *text);
