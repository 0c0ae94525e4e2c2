// Level and flag name tables.
#include "liblog/log2_name.h"

#include <cstdio>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

namespace {

// Lookups in both directions scan these rows. Name and prefix differ in every row, so a text leads
// back to one level, while alt repeats (8 and 7 both give "debug") and has no reverse lookup.
struct level_row {
    int32_t level;
    const char *name;
    const char *prefix;
    const char *alt;
};

constexpr level_row k_levels[] = {
    {8, "verb", "VERB", "debug"}, {7, "dbg", "DEBUG", "debug"},   {6, "info", "INFO", "info"},
    {5, "noti", "NOTI", "warning"}, {4, "warn", "WARN", "warning"}, {3, "err", "ERROR", "error"},
    {2, "crit", "CRIT", "error"},
};

const level_row *row_of(int32_t level)
{
    for (const auto &r : k_levels)
        if (r.level == level)
            return &r;
    return nullptr;
}

// One buffer per thread: the text outlives the call, and threads never share it.
const char *unknown_level(int32_t level)
{
    // The three number-to-text functions share this buffer, so two unknown levels in one printf
    // call would show the same text. The longest result, "unkown(-2147483648)", takes 20 bytes
    // with its terminator.
    static thread_local char buf[32];
    snprintf(buf, sizeof buf, "unkown(%d)", level);
    return buf;
}

struct flag_word {
    const char *word;
    uint32_t set;
    uint32_t clear;
};

// Words apply in the order given: time_ms clears a LOG_F_TIME set before it, but a later time sets
// it again, so the parser settles that pair once more at its end.
constexpr flag_word k_flag_words[] = {
    {"tid", LOG_F_TID, 0},
    {"time", LOG_F_TIME, 0},
    {"func", LOG_F_FUNC, 0},
    {"file", LOG_F_FILE | LOG_F_BASENAME, 0},
    {"no_colour", 0, LOG_F_COLOUR},
    {"time_ms", LOG_F_TIME_MS, LOG_F_TIME},
    {"tid_name", LOG_F_TID_NAME, 0},
};

bool apply_flag_word(const char *word, uint32_t *flags)
{
    for (const auto &f : k_flag_words) {
        if (strcmp(word, f.word) == 0) {
            *flags = (*flags | f.set) & ~f.clear;
            return true;
        }
    }
    return false;
}

}  // namespace

const char *log2_level_name(int32_t level)
{
    const level_row *r = row_of(level);
    return r ? r->name : unknown_level(level);
}

const char *log2_level_prefix(int32_t level)
{
    const level_row *r = row_of(level);
    return r ? r->prefix : unknown_level(level);
}

const char *log2_level_alt(int32_t level)
{
    const level_row *r = row_of(level);
    return r ? r->alt : unknown_level(level);
}

int32_t log2_level_from_name(const char *name)
{
    // A null name matches no row and so ends at -1.
    for (const auto &r : k_levels)
        if (name && strcmp(name, r.name) == 0)
            return r.level;
    return -1;
}

int32_t log2_level_from_prefix(const char *name)
{
    for (const auto &r : k_levels)
        if (name && strcmp(name, r.prefix) == 0)
            return r.level;
    return -1;
}

// For "tid|no_colour" the first word adds LOG_F_TID and the second clears the initial
// LOG_F_COLOUR, leaving LOG_F_TID.
uint32_t log2_flags_parse(const char *text)
{
    uint32_t flags = LOG_F_COLOUR;
    char buf[4096];
    // strtok_r overwrites the separators, so it needs a writable copy; it also skips empty words,
    // so "tid||func" gives two.
    str_safecopy_trunc(buf, sizeof buf, text ? text : "");
    char *save = nullptr;
    for (char *w = strtok_r(buf, "|", &save); w; w = strtok_r(nullptr, "|", &save))
        if (!apply_flag_word(w, &flags))
            fprintf(stderr, "Invalid tags: [%s]\n", w);
    // "time|time_ms" and "time_ms|time" both mean milliseconds.
    if (flags & LOG_F_TIME_MS)
        flags &= ~LOG_F_TIME;
    return flags;
}
