#include "libpal/string/str_path.h"

#include <string.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

char *path_normalize(char *path)
{
    if (!LOG2_ASSERT("pal", path != nullptr))
        return path;
    str_trim(path);
    size_t start = strncmp(path, "file://", 7) == 0 ? 7 : 0;
    size_t out = 0;
    for (size_t i = start; path[i]; i++) {
        char c = path[i] == '\\' ? '/' : path[i];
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
    if (str_safecopy(out, size, path) != 0)
        return -1;
    path_normalize(out);
    return 0;
}
