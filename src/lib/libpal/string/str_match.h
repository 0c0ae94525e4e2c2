// Wildcard matching: "?" any one character, "*" any run (also empty), "\"
// makes the next pattern character literal and "|" separates alternatives.
// Re-entrant; runs in time proportional to text times pattern length.
#pragma once

// True when text matches one alternative of pattern.
bool str_match(const char *text, const char *pattern);
// The same with letters folded through the system's lower-case table.
bool str_imatch(const char *text, const char *pattern);
