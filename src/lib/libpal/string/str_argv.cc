// Word splitting. One walker serves both passes: in the counting pass it only
// advances the output position, in the filling pass it also stores.
#include "libpal/string/str_argv.h"

#include "libpal/memory/os_mem.h"

namespace {

// The output position shared by both passes. Since put and end advance it whether or not they
// store, the filling pass writes exactly the slots and bytes that the counting pass measured.
struct word_out {
    char **argv;   // null in the counting pass
    char *buf;
    int32_t words = 0;
    int32_t bytes = 0;

    void begin() { if (argv) argv[words] = buf + bytes; }
    void put(char c) { if (argv) buf[bytes] = c; bytes++; }
    void end() { put(0); words++; }
    void put_n(char c, int32_t n) { while (n-- > 0) put(c); }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first word: quotes toggle and are dropped, backslashes are plain.
const char *first_word(const char *p, word_out &out)
{
    // No blanks are skipped before this word, so a line that starts with a blank gets an empty
    // first word.
    bool quoted = false;
    out.begin();
    for (; *p && (quoted || !is_blank(*p)); p++) {
        if (*p == '"')
            quoted = !quoted;
        else
            out.put(*p);
    }
    out.end();
    return p;
}

// A later word with the backslash and doubled-quote rules.
const char *next_word(const char *p, word_out &out)
{
    bool quoted = false;
    out.begin();
    while (*p && (quoted || !is_blank(*p))) {
        int32_t n = 0;
        while (p[n] == '\\')
            n++;
        // Backslashes not followed by a double quote are copied as they are. The character after
        // them waits for the next round, because it may be a blank that ends the word.
        if (p[n] != '"') {
            out.put_n('\\', n);
            p += n;
            if (n == 0)
                out.put(*p++);
            continue;
        }
        // Each pair before a quote gives one backslash, and an odd one left over makes the quote
        // literal: two backslashes and a quote give one backslash and toggle quoting, three give
        // one backslash and a plain quote.
        out.put_n('\\', n / 2);
        p += n;
        if (n % 2) {
            out.put('"');
            p++;
        } else if (quoted && p[1] == '"') {
            // A doubled quote inside quotes gives one quote and quoting goes on, so "a""b" is the
            // word a"b.
            out.put('"');
            p += 2;
        } else {
            quoted = !quoted;
            p++;
        }
    }
    out.end();
    return p;
}

void split(const char *line, word_out &out)
{
    const char *p = line;
    if (!p || !*p)
        return;
    p = first_word(p, out);
    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            return;
        p = next_word(p, out);
    }
}

}  // namespace

void str_cmdline_to_argv(const char *line, char **argv, char *buf, int32_t *argc, int32_t *bytes)
{
    // Filling needs both argv and buf; if either is null, the call only counts.
    word_out out{argv && buf ? argv : nullptr, buf};
    split(line, out);
    if (out.argv)
        out.argv[out.words] = nullptr;
    // For the line a b this reports 3 slots and 4 bytes.
    if (argc)
        *argc = out.words + 1;
    if (bytes)
        *bytes = out.bytes;
}

char **str_cmdline_split(const char *line, int32_t *argc)
{
    int32_t slots = 0, bytes = 0;
    str_cmdline_to_argv(line, nullptr, nullptr, &slots, &bytes);
    // Computed in 64 bits so that the sum cannot wrap before the check against the 32-bit
    // allocation size.
    uint64_t size = (uint64_t)slots * sizeof(char *) + (uint64_t)bytes;
    if (size > UINT32_MAX)
        return nullptr;
    auto **argv = static_cast<char **>(os_malloc((uint32_t)size));
    if (!argv)
        return nullptr;
    // The texts start right behind the pointer slots, so freeing the vector frees them too.
    str_cmdline_to_argv(line, argv, reinterpret_cast<char *>(argv + slots), nullptr, nullptr);
    if (argc)
        *argc = slots - 1;
    return argv;
}
