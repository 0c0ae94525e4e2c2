// Line editing for the interactive remote shell (`vexa -e sh` on a
// terminal), through libedit: emacs key bindings, a history kept in a file
// (up and down arrows, Ctrl-R searches it) and Tab completion of command
// names, report names after `show` and variable names after `set` (and
// `set -w`). The words are learnt from the daemon's own replies to `help`,
// `show` and `show dvar`, once per connection. One editor per client
// thread; nothing here is shared.
#pragma once

#include <cstdint>

struct dbgsh_edit;
struct dbgsh_words;

// What a word completes.
enum dbgsh_word_kind : uint8_t { DBGSH_WORD_COMMAND, DBGSH_WORD_REPORT, DBGSH_WORD_VARIABLE, DBGSH_WORD_KINDS };

// The words Tab completes: empty when new (null when out of memory).
dbgsh_words *debug_shell_edit_words_new();
void debug_shell_edit_words_free(dbgsh_words *w);  // null is ignored

// An editor on the process's terminal with prompt, the history read from
// history_path (null: none kept) and the words of words (kept by the caller
// until the close). Null when standard input or output is not a terminal,
// or libedit cannot start: the caller then reads plain lines.
dbgsh_edit *debug_shell_edit_open(const char *prompt, const char *history_path, const dbgsh_words *words);
// Writes the history back and releases the editor (null is ignored).
void debug_shell_edit_close(dbgsh_edit *e);

// Reads one line (without its line feed) into out (size bytes). A line with
// more than blanks goes into the history and its file. false at the end of
// input (Ctrl-D on an empty line).
bool debug_shell_edit_line(dbgsh_edit *e, char *out, uint32_t size);

// Learns the words of one kind from the daemon's reply to `help` (commands),
// `show` (reports) or `show dvar` (variables). The count learnt.
uint32_t debug_shell_edit_learn(dbgsh_words *w, dbgsh_word_kind kind, const char *reply);

// What Tab does to line with the cursor at its end: the text to insert (the
// rest of the one match and a blank, or the longest common rest of several)
// into insert, and the matches into *matches (joined by blanks) when there
// is more than one. The number of matches.
uint32_t debug_shell_edit_complete(const dbgsh_words *w, const char *line, char *insert, uint32_t insert_size,
                                   char *matches, uint32_t matches_size);

// ~/.vexa_history: $HOME, else the user's home directory, into out; false
// when neither is known.
bool debug_shell_edit_history_path(char *out, uint32_t size);
