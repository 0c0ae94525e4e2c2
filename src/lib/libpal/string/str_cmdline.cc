#include "libpal/string/str_cmdline.h"

#include <string.h>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr const char k_blanks[] = " \t";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The bounded print logs the overflow; the caller gets an empty out and -1.
int32_t fitted(int32_t len, char *out, uint32_t size)
{
    if (len >= 0 && (uint32_t)len < size)
        return len;
    out[0] = 0;
    return -1;
}

// Decodes one argument from p (not a blank) into out and terminates it.
// Returns the position behind the argument; out is advanced past the
// terminator. Decoding never writes more bytes than it reads, so a copy of the
// line's length plus one holds every argument.
const char *decode_arg(const char *p, char *&out)
{
    bool quoted = false;
    while (*p && (quoted || !is_blank(*p))) {
        if (*p == '\\') {
            size_t run = strspn(p, "\\");
            bool before_quote = p[run] == '"';
            size_t kept = before_quote ? run / 2 : run;
            memset(out, '\\', kept);
            out += kept;
            p += run;
            if (before_quote && (run & 1))
                *out++ = *p++;  // an escaped quote is plain text
        } else if (*p == '"') {
            if (quoted && p[1] == '"') {
                *out++ = '"';
                p += 2;
            } else {
                quoted = !quoted;
                p++;
            }
        } else {
            *out++ = *p++;
        }
    }
    *out++ = 0;
    return p;
}

}  // namespace

int32_t str_cmd_first_word(const char *cmd, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", cmd != nullptr && out != nullptr && size > 0))
        return -1;
    int32_t n = (int32_t)strcspn(cmd, k_blanks);
    return fitted(str_sprintf_s(out, size, "%.*s", n, cmd), out, size);
}

int32_t str_cmd_replace_first(const char *cmd, const char *word, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", cmd != nullptr && word != nullptr && out != nullptr && size > 0))
        return -1;
    const char *rest = cmd + strcspn(cmd, k_blanks);
    return fitted(str_sprintf_s(out, size, "%s%s", word, rest), out, size);
}

int32_t str_cmd_join(const char *const *argv, int32_t argc, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0 && argc >= 0 && (argv != nullptr || argc == 0)))
        return -1;
    out[0] = 0;
    int32_t len = 0;
    for (int32_t i = 0; i < argc; i++) {
        if (!LOG2_ASSERT("pal", argv[i] != nullptr))
            return fitted(-1, out, size);
        const char *fmt = strpbrk(argv[i], k_blanks) ? "\"%s\" " : "%s ";
        len = strcat_printf(out, size, fmt, argv[i]);
        if (len < 0 || (uint32_t)len >= size)
            return fitted(-1, out, size);
    }
    return len;
}

int32_t str_cmd_split(const char *line, str_vector *vec)
{
    if (!LOG2_ASSERT("pal", line != nullptr && vec != nullptr))
        return -1;
    str_vector_clear(vec);
    size_t len = strlen(line);
    if (len >= (size_t)INT32_MAX)
        return -1;
    auto *text = static_cast<char *>(os_malloc((uint32_t)len + 1));
    if (!text)
        return -1;
    // Handed to the vector first so that its clear and free release it.
    vec->text = text;
    vec->text_size = (int32_t)len + 1;
    char *out = text;
    for (const char *p = line + strspn(line, k_blanks); *p; p += strspn(p, k_blanks)) {
        char *arg = out;
        p = decode_arg(p, out);
        if (str_vector_push(vec, arg) != 0)
            return -1;
    }
    return vec->count;
}
