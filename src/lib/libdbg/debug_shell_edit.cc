/*
 * Edits and completes command lines on a terminal for a client that reads one line at a time.
 * Opening an editor ties a libedit handle, its history and a borrowed word table together, and the
 * learning step fills that table from reply text, one list per kind. Reading a line hands control
 * to libedit, which calls back for the prompt and the Tab key; both callbacks find their editor
 * through libedit's client data. Tab passes the text before the cursor to the completion function,
 * which works on plain strings and needs no terminal. The word table must outlive the editor.
 */
#include "libdbg/debug_shell_edit.h"

#include <histedit.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

struct dbgsh_words {
    // Indexed by dbgsh_word_kind; DBGSH_WORD_KINDS is the number of lists, not a kind of its own.
    std::vector<std::string> of[DBGSH_WORD_KINDS];
};

struct dbgsh_edit {
    EditLine *el;
    History *hist;
    // prompt_of gives libedit a pointer into this string, so it must not change while libedit
    // draws.
    std::string prompt;
    // Empty means that no history is loaded or saved.
    std::string history_path;
    const dbgsh_words *words;
};

namespace {

constexpr int k_history_size = 1000;

std::string_view first_token(std::string_view line)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    // The equals sign ends a token too, so "level=3" yields "level".
    size_t end = line.find_first_of(" \t=", start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The word a reply line gives for its kind, or "" for a line that names none:
// `help` lists "name<blanks><TAB>help", `show` lists "show name -- help",
// `show dvar` lists "name=value".
std::string_view word_of(dbgsh_word_kind kind, std::string_view line)
{
    switch (kind) {
    case DBGSH_WORD_COMMAND:
        return line.find('\t') != std::string_view::npos ? first_token(line) : std::string_view();
    case DBGSH_WORD_REPORT:
        // For "show net -- help" the word is "net"; a heading or other text without both marks
        // gives nothing.
        if (line.substr(0, 5) != "show " || line.find(" -- ") == std::string_view::npos)
            return {};
        return first_token(line.substr(5));
    case DBGSH_WORD_VARIABLE:
        return line.find('=') != std::string_view::npos ? first_token(line) : std::string_view();
    default:
        return {};
    }
}

void add_unique(std::vector<std::string> *words, std::string_view word)
{
    for (const std::string &w : *words)
        if (w == word)
            return;
    words->emplace_back(word);
}

// The kind the last word of a command line completes to, from the words
// before it; false where nothing is completed (an argument of echo ...).
bool kind_at(const std::vector<std::string_view> &before, dbgsh_word_kind *kind)
{
    // before excludes the word being typed. With "set -w " it is {set, -w} and variables are
    // offered; with "set x " the second word is not -w, so nothing is.
    if (before.empty())
        *kind = DBGSH_WORD_COMMAND;
    else if (before.size() == 1 && before[0] == "show")
        *kind = DBGSH_WORD_REPORT;
    else if (before[0] == "set" && (before.size() == 1 || (before.size() == 2 && before[1] == "-w")))
        *kind = DBGSH_WORD_VARIABLE;
    else
        return false;
    return true;
}

std::vector<std::string_view> split_blanks(std::string_view text)
{
    // The views point into the caller's text, which must outlive the result.
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        size_t start = text.find_first_not_of(" \t", i);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        i = end;
    }
    return out;
}

size_t common_length(const std::vector<const std::string *> &matches)
{
    // matches must not be empty. The length only shrinks from the first word's size: "netstat" and
    // "network" give 3.
    size_t n = matches[0]->size();
    for (const std::string *m : matches) {
        size_t i = 0;
        while (i < n && i < m->size() && (*m)[i] == (*matches[0])[i])
            i++;
        n = i;
    }
    return n;
}

char *prompt_of(EditLine *el)
{
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<dbgsh_edit *>(data)->prompt.data();
}

unsigned char complete_key(EditLine *el, int)
{
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    auto *e = static_cast<dbgsh_edit *>(data);
    const LineInfo *li = el_line(el);
    // libedit's buffer has no ending zero byte, so the text is copied by length, and only up to
    // the cursor.
    std::string line(li->buffer, (size_t)(li->cursor - li->buffer));
    char insert[256], matches[4096];
    uint32_t n = debug_shell_edit_complete(e->words, line.c_str(), insert, sizeof insert, matches, sizeof matches);
    // A single match inserts at least a blank, so the list below is reached only when several
    // matches share nothing beyond what is typed.
    if (insert[0]) {
        el_insertstr(el, insert);
        return CC_REFRESH;
    }
    if (n > 1) {
        fprintf(stdout, "\n%s\n", matches);
        fflush(stdout);
        // The list was printed below the edited line, so prompt and line must be drawn anew.
        return CC_REDISPLAY;
    }
    return CC_REFRESH_BEEP;
}

void save_history(dbgsh_edit *e)
{
    if (e->history_path.empty())
        return;
    HistEvent ev;
    // Command lines may name secrets: the file is the user's alone.
    mode_t old = umask(077);
    history(e->hist, &ev, H_SAVE, e->history_path.c_str());
    // The mask belongs to the whole process; left in place, it would also restrict files created
    // elsewhere.
    umask(old);
}

bool setup(dbgsh_edit *e)
{
    e->el = el_init("vexa", stdin, stdout, stderr);
    e->hist = history_init();
    if (!e->el || !e->hist)
        return false;
    HistEvent ev;
    history(e->hist, &ev, H_SETSIZE, k_history_size);
    // A line equal to the one entered just before it is not stored again.
    history(e->hist, &ev, H_SETUNIQUE, 1);
    if (!e->history_path.empty())
        history(e->hist, &ev, H_LOAD, e->history_path.c_str());
    // Both callbacks use this pointer without a null check, so it is set before either can run.
    el_set(e->el, EL_CLIENTDATA, e);
    el_set(e->el, EL_EDITOR, "emacs");
    el_set(e->el, EL_SIGNAL, 1);
    el_set(e->el, EL_PROMPT, prompt_of);
    el_set(e->el, EL_HIST, history, e->hist);
    // The wide form takes the names as they are; the narrow one keeps copies
    // that the editor's end never frees.
    el_wset(e->el, EL_ADDFN, L"vexa-complete", L"Complete a command, report or variable name", complete_key);
    // Bound after the function is added under this name, and after the emacs mode is chosen, since
    // choosing a mode reloads the default keys.
    el_set(e->el, EL_BIND, "^I", "vexa-complete", nullptr);
    el_set(e->el, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    return true;
}

}  // namespace

dbgsh_words *debug_shell_edit_words_new() { return new (std::nothrow) dbgsh_words; }

void debug_shell_edit_words_free(dbgsh_words *w) { delete w; }

uint32_t debug_shell_edit_learn(dbgsh_words *w, dbgsh_word_kind kind, const char *reply)
{
    if (!w || !reply || kind >= DBGSH_WORD_KINDS)
        return 0;
    std::string_view text(reply);
    uint32_t n = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A last line without a line feed still counts; start then passes the end and the loop
        // stops.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = word_of(kind, text.substr(start, end - start));
        if (!word.empty()) {
            add_unique(&w->of[kind], word);
            // Counts lines that name a word, including words already listed.
            n++;
        }
        start = end + 1;
    }
    return n;
}

uint32_t debug_shell_edit_complete(const dbgsh_words *w, const char *line, char *insert, uint32_t insert_size,
                                   char *matches, uint32_t matches_size)
{
    // Both results are emptied before any return, so each buffer needs room for at least one byte.
    insert[0] = 0;
    matches[0] = 0;
    if (!w || !line)
        return 0;
    std::string_view text(line);
    size_t semi = text.rfind(';');
    if (semi != std::string_view::npos)
        text = text.substr(semi + 1);
    std::vector<std::string_view> words = split_blanks(text);
    // After a blank a new word begins: "show " leaves {show} with an empty prefix, which matches
    // every report, while "show ne" leaves {show} with the prefix "ne".
    bool fresh = text.empty() || text.back() == ' ' || text.back() == '\t';
    std::string_view prefix = fresh || words.empty() ? std::string_view() : words.back();
    if (!fresh && !words.empty())
        words.pop_back();
    dbgsh_word_kind kind;
    if (!kind_at(words, &kind))
        return 0;
    std::vector<const std::string *> found;
    for (const std::string &candidate : w->of[kind])
        if (candidate.compare(0, prefix.size(), prefix) == 0)
            found.push_back(&candidate);
    if (found.empty())
        return 0;
    // Each match starts with the prefix, so the common length is never below its size and the
    // subtraction cannot wrap. With "ne" typed, "netstat" and "network" insert "t"; "netstat"
    // alone inserts "tstat" and a blank.
    std::string rest = found.size() == 1 ? found[0]->substr(prefix.size()) + " "
                                         : found[0]->substr(prefix.size(), common_length(found) - prefix.size());
    str_safecopy_trunc(insert, insert_size, rest.c_str());
    std::string list;
    for (const std::string *m : found)
        list += (list.empty() ? "" : " ") + *m;
    if (found.size() > 1)
        str_safecopy_trunc(matches, matches_size, list.c_str());
    return (uint32_t)found.size();
}

bool debug_shell_edit_history_path(char *out, uint32_t size)
{
    const char *home = getenv("HOME");
    if (!home || !*home) {
        // The entry is in storage owned by the C library, so home is used at once and not kept.
        const passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return false;
    return str_sprintf_s(out, size, "%s/.vexa_history", home) >= 0;
}

dbgsh_edit *debug_shell_edit_open(const char *prompt, const char *history_path, const dbgsh_words *words)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return nullptr;
    // The braces set el and hist to null, which the close relies on to tell which handles exist.
    auto *e = new (std::nothrow) dbgsh_edit{};
    if (!e)
        return nullptr;
    e->prompt = prompt ? prompt : "";
    e->history_path = history_path ? history_path : "";
    e->words = words;
    if (!setup(e)) {
        LOGD("dbg", "line editing unavailable: plain lines are read\n");
        debug_shell_edit_close(e);
        return nullptr;
    }
    return e;
}

void debug_shell_edit_close(dbgsh_edit *e)
{
    if (!e)
        return;
    if (e->hist)
        save_history(e);
    // The editor holds the history as its source, so it ends before the history is released.
    if (e->el)
        el_end(e->el);
    if (e->hist)
        history_end(e->hist);
    delete e;
}

bool debug_shell_edit_line(dbgsh_edit *e, char *out, uint32_t size)
{
    int count = 0;
    const char *line = e ? el_gets(e->el, &count) : nullptr;
    if (!line || count <= 0)
        return false;
    // The returned line belongs to libedit and is copied before it is trimmed. An empty line still
    // has its line feed, so its count is 1 and the call returns true with empty text.
    std::string text(line, (size_t)count);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.find_first_not_of(" \t") != std::string::npos) {
        HistEvent ev;
        history(e->hist, &ev, H_ENTER, text.c_str());
        // Saved after each entry, so the file is current even if the process ends without closing
        // the editor.
        save_history(e);
    }
    str_safecopy_trunc(out, size, text.c_str());
    return true;
}
