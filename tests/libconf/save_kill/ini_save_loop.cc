// Harness for the kill test of INI saves: a program that does nothing but
// save one file over and over, so that a SIGKILL lands inside a save.
//
//   ini_save_loop forms <a.ini> <b.ini>  writes the two states of the file
//   ini_save_loop loop <file>            loads file, then saves it forever,
//                                        switching between the two states;
//                                        prints "saved <n>" after each save
//
// The two states differ in every value and in length, so a torn file (a
// part of one, or a cut one) can be told from both.
#include <cstdio>
#include <cstring>
#include <string>

#include "libconf/conf.h"
#include "libpal/env/pl_env.h"

namespace {

constexpr int k_keys = 400;

void set_state(conf_handle *h, int state)
{
    for (int i = 0; i < k_keys; i++) {
        std::string key = "key" + std::to_string(i);
        std::string value = state == 0 ? "a" + std::to_string(i) : std::string(40, 'b') + std::to_string(i);
        conf_set_str(h, "state", key.c_str(), value.c_str());
    }
    conf_set_str(h, "meta", "state", state == 0 ? "a" : "b");
}

int write_form(const char *path, int state)
{
    remove(path);
    conf_handle *h = conf_create(path);
    if (!h)
        return 1;
    set_state(h, state);
    int r = conf_save(h) == 0 ? 0 : 1;
    conf_free(h);
    return r;
}

int loop(const char *path)
{
    conf_handle *h = conf_load(path);
    if (!h)
        return 1;
    for (long n = 1;; n++) {
        set_state(h, (int)(n % 2));
        if (conf_save(h) != 0)
            return 1;
        printf("saved %ld\n", n);
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    pl_init();
    if (argc == 4 && strcmp(argv[1], "forms") == 0)
        return write_form(argv[2], 0) || write_form(argv[3], 1);
    if (argc == 3 && strcmp(argv[1], "loop") == 0)
        return loop(argv[2]);
    fprintf(stderr, "usage: %s forms <a.ini> <b.ini> | loop <file>\n", argv[0]);
    return 2;
}
