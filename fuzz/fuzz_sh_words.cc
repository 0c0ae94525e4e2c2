// The shell's word splitter and option parser on arbitrary command text: the
// counting pass must size the filling pass exactly, and the parser must stay
// inside the word vector whatever the words are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_argv.h"
#include "libsh/libsh_getopt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();  // the splitter reads zero-terminated text
    int32_t slots = 0, bytes = 0;
    str_cmdline_to_argv(line.c_str(), nullptr, nullptr, &slots, &bytes);
    int32_t argc = 0;
    char **argv = str_cmdline_split(line.c_str(), &argc);
    if (!argv)
        return 0;
    if (argc != slots - 1 || argv[argc] != nullptr)
        __builtin_trap();
    int32_t used = 0;
    for (int32_t i = 0; i < argc; i++)
        used += (int32_t)strlen(argv[i]) + 1;
    if (used != bytes)
        __builtin_trap();
    static const struct option longopts[] = {
        {"all", no_argument, nullptr, 'a'},
        {"bind", required_argument, nullptr, 'b'},
        {"color", optional_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    if (argc > 0) {
        libsh_getopt_state st;
        libsh_getopt_reset(&st);
        st.opterr = 0;
        const char *optstring = (size && data[0] & 1) ? "-ab:c::" : "ab:c::";
        for (int32_t n = 0; libsh_getopt_long_r(argc, argv, optstring, longopts, nullptr, &st) != -1; n++)
            if (n > bytes + argc || st.optind > argc)  // at most one result per character
                __builtin_trap();
    }
    os_free(argv);
    return 0;
}
