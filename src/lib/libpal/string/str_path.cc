/*
 * Cleans up, tests, splits and compares path texts. The in-place normaliser is the core: the
 * bounded copy runs it on the caller's buffer, and comparison and real-path lookup run that copy
 * on stack buffers, so their input stays untouched. The absolute test and the two splitters read
 * the text as given and accept both kinds of slash.
 */
#include "libpal/string/str_path.h"

#include <stdlib.h>
#include <string.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

char *path_normalize(char *path)
{
    if (!LOG2_ASSERT("pal", path != nullptr))
        return path;
    str_replace_chr(str_trim(path), '\\', '/', 0);  // first: a "file:" prefix may come with back slashes
    size_t start = strncmp(path, "file://", 7) == 0 ? 7 : 0;
    size_t out = 0;
    for (size_t i = start; path[i]; i++) {
        char c = path[i];
        if (c == '/' && out > 0 && path[out - 1] == '/')
            continue;
        path[out++] = c;
    }
    path[out] = 0;
    return path;
}

int32_t path_normalize_copy(const char *path, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", path != nullptr && out != nullptr && size > 0))
        return -1;
    // The raw text has to fit, not just the shorter result: "a////b" needs size 7 although "a/b"
    // would fit in 4.
    if (str_safecopy(out, size, path) != 0)
        return -1;
    path_normalize(out);
    return 0;
}

bool path_is_absolute(const char *path)
{
    if (!LOG2_ASSERT("pal", path))
        return false;
    char c = path[0];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c == '~' || c == '/' || c == '\\' || (letter && path[1] == ':') || strstr(path, "://") ||
           strstr(path, ":\\");
}

const char *path_basename(const char *path)
{
    const char *last = str_find_last_any(path, "\\/");
    return last ? last + 1 : path;
}

char *path_cut_dir(char *path)
{
    if (char *last = const_cast<char *>(str_find_last_any(path, "\\/")))
        last[1] = 0;
    return path;
}

// Normalises a and b (and cuts them to directories when asked) and compares.
static bool compare_normalised(const char *a, const char *b, bool dirs)
{
    char na[PATH_BUF_SIZE], nb[PATH_BUF_SIZE];
    // Null or overlong texts count as different, even when both are the same.
    if (!a || !b || path_normalize_copy(a, na, sizeof na) != 0 || path_normalize_copy(b, nb, sizeof nb) != 0)
        return false;
    if (dirs) {
        // A path without a separator lies in the current directory.
        if (!strchr(na, '/'))
            na[0] = 0;
        if (!strchr(nb, '/'))
            nb[0] = 0;
        path_cut_dir(na);
        path_cut_dir(nb);
    }
    return strcmp(na, nb) == 0;
}

bool path_equal(const char *a, const char *b) { return compare_normalised(a, b, false); }
bool path_same_dir(const char *a, const char *b) { return compare_normalised(a, b, true); }

int32_t path_real(const char *path, char *out, uint32_t size)
{
    char norm[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", path != nullptr && out != nullptr && size > 0) ||
        path_normalize_copy(path, norm, sizeof norm) != 0)
        return -1;
    // With a null buffer realpath allocates the result itself, hence the plain free below. When
    // the lookup fails, out is left as it was.
    char *real = realpath(norm, nullptr);
    if (!real) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "realpath [%s] failed, error: ", norm);
        return -1;
    }
    int32_t r = str_safecopy(out, size, real);
    free(real);
    return r == 0 ? 0 : -1;
}
