// Runs a fuzz target over every file of a corpus folder (or the files given),
// without libFuzzer: used by the test suite to replay saved inputs.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool run_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    // An empty file still reaches the target, with size 0.
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

// Gives the number of inputs run, or -1 when a file or folder cannot be opened: a folder of 3
// readable files gives 3, a single file 1.
static int run_path(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "missing %s\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return run_file(path) ? 1 : -1;
    DIR *d = opendir(path.c_str());
    if (!d)
        return -1;
    int count = 0;
    while (dirent *e = readdir(d)) {
        // Passes over "." and ".." together with hidden files.
        if (e->d_name[0] == '.')
            continue;
        if (!run_file(path + "/" + e->d_name)) {
            // One unreadable file voids the whole count; break rather than return lets closedir
            // still run.
            count = -1;
            break;
        }
        count++;
    }
    closedir(d);
    return count;
}

int main(int argc, char **argv)
{
    int total = 0;
    for (int i = 1; i < argc; i++) {
        int n = run_path(argv[i]);
        if (n < 0)
            return 1;
        total += n;
    }
    printf("replayed %d inputs\n", total);
    // A run that replayed nothing fails as well, so an empty corpus folder does not pass for a
    // success.
    return total > 0 ? 0 : 1;
}
