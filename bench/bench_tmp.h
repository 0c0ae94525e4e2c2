// A benchmark's own temporary directory, under TMPDIR (or /tmp), removed
// with everything in it when the program ends, so that a run of make bench
// leaves nothing behind. Header-only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench_tmp {

struct dir {
    std::string path;
    explicit dir(const char *name)
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/" + name + "_XXXXXX";
        if (mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~dir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// The directory of this program, made at the first call (name_XXXXXX).
inline const std::string &path(const char *name)
{
    static dir d(name);
    return d.path;
}

}  // namespace bench_tmp
