// A directory of one test's own: made with mkdtemp under $TMPDIR (/tmp when
// unset), removed with everything in it when the object goes, also after a
// failed assertion ended the test early. A directory that cannot be made
// ends the test program: paths inside it would point anywhere.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct temp_dir {
    std::string path;  // the directory, without a trailing "/"

    temp_dir()
    {
        const char *base = getenv("TMPDIR");
        std::string text = std::string(base && *base ? base : "/tmp") + "/vexa_test_XXXXXX";
        std::vector<char> tmpl(text.begin(), text.end());
        tmpl.push_back(0);
        if (!mkdtemp(tmpl.data())) {
            fprintf(stderr, "mkdtemp %s: %s\n", text.c_str(), strerror(errno));
            abort();
        }
        path = tmpl.data();
    }
    ~temp_dir() { remove_tree(AT_FDCWD, path.c_str()); }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    // The path of name inside the directory.
    std::string file(const std::string &name) const { return path + "/" + name; }

private:
    // Depth first, relative to the parent's descriptor, so that a tree deeper
    // than a path may be long is removed too; a link is removed, never what
    // it points at.
    static void remove_tree(int parent, const char *name)
    {
        if (unlinkat(parent, name, 0) == 0)
            return;
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        if (DIR *d = fdopendir(fd)) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree(dirfd(d), e->d_name);
            closedir(d);
        } else {
            close(fd);
        }
        unlinkat(parent, name, AT_REMOVEDIR);
    }
};
