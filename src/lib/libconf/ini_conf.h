// INI backend of the configuration store. The reader keeps comment and blank
// lines attached to the entry that follows them (and the ones after the last
// entry as a trailing text), so that a file written back keeps them; names
// keep their case and are compared exactly. Entries are named "section" or
// "section<TAB>key"; keys before the first section have an empty section.
//
// File form: "[section]" lines, "key = value" lines where the value may be
// quoted with " or ' (taken unchanged) or else ends at ";" or "#" and is
// stripped, comment lines starting with "#" or ";", and a trailing "\" that
// joins the next physical line to a key line (a comment or any other line
// ending in "\" joins nothing). A logical line holds at most 1022 bytes. The
// writer quotes exactly the values that would otherwise read back differently.
//
// One thread at a time per store. Messages use the tag "conf".
#pragma once

#include <cstdint>
#include <cstdio>

#include "libconf/conf.h"

extern const conf_ops ini_conf_ops;

// Error reporter of the reader ("iniparser: cannot open %s\n"); by default a
// printf-style writer to standard error. Null restores the default.
typedef int (*ini_error_proc)(const char *format, ...);
void ini_conf_set_error_proc(ini_error_proc proc);

// Reads INI text from an open stream; name is used in messages (the store
// saves to it). The backend state for the ini_conf_ops slots, or null on a
// read or syntax error (logged with its line number).
void *ini_conf_read(FILE *in, const char *name);
// Writes the INI form (without byte order mark) to out; 0, or -1 when the
// stream reports an error.
int32_t ini_conf_write(void *data, FILE *out);
