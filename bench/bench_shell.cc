// One shell command through the interpreter in buffer mode (the web console's
// road) against the plainest dispatch that gives the same text: the line cut
// with strtok at ";" and blanks, the first word looked up in a table of the
// same names, a handler that appends its words and the zero-byte marker to a
// buffer. The figure is the time per line; the table at the end pairs them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_pairs.h"
#include "libpal/string/str_buf.h"
#include "libsh/dbgsh.h"
#include "libsh/libsh.h"

namespace {

const char *const k_line = "echo x";

void BM_shell_vexa(benchmark::State &state)
{
    libsh_init();
    str_buf *out = str_buf_new();
    dbgsh_ctx ctx;
    dbgsh_ctx_init(&ctx, BUFFER_MODE, out);
    for (auto _ : state) {
        str_buf_reset(out);
        benchmark::DoNotOptimize(exec_commands(&ctx, k_line));
    }
    if (std::string(out->data, out->used) != std::string("x\n", 3))
        state.SkipWithError("unexpected output");
    str_buf_free(out);
}

// ---- the peer ----

struct plain_out {
    char text[4096];
    size_t used;
    void put(const char *s, size_t n)
    {
        memcpy(text + used, s, n);
        used += n;
    }
};

int plain_echo(plain_out *out, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            out->put(" ", 1);
        out->put(argv[i], strlen(argv[i]));
    }
    out->put("\n", 1);
    return 0;
}

int plain_other(plain_out *, int, char **) { return 0; }

struct plain_cmd {
    const char *name;
    int (*handler)(plain_out *, int, char **);
};

const plain_cmd k_plain_cmds[] = {
    {"show", plain_other}, {"set", plain_other},   {"call", plain_other},  {"pwd", plain_other},
    {"alias", plain_other}, {"unalias", plain_other}, {"unset", plain_other}, {"echo", plain_echo},
    {"env", plain_other},  {"source", plain_other}, {"exit", plain_other},  {"quit", plain_other},
    {"help", plain_other}, {"?", plain_other},      {nullptr, nullptr},
};

int plain_dispatch(plain_out *out, const char *line)
{
    char buf[4096];
    size_t len = strnlen(line, sizeof buf - 1);
    memcpy(buf, line, len);
    buf[len] = 0;
    int rc = 0;
    char *save_piece;
    for (char *piece = strtok_r(buf, ";", &save_piece); piece; piece = strtok_r(nullptr, ";", &save_piece)) {
        char *argv[64];
        int argc = 0;
        char *save_word;
        for (char *w = strtok_r(piece, " \t", &save_word); w && argc < 63; w = strtok_r(nullptr, " \t", &save_word))
            argv[argc++] = w;
        argv[argc] = nullptr;
        if (!argc)
            continue;
        rc = -12;
        for (const plain_cmd *c = k_plain_cmds; c->name; c++)
            if (strcmp(c->name, argv[0]) == 0) {
                rc = c->handler(out, argc, argv);
                break;
            }
        out->put("", 1);
        if (rc < 0)
            break;
    }
    return rc;
}

void BM_shell_strtok(benchmark::State &state)
{
    plain_out out;
    for (auto _ : state) {
        out.used = 0;
        benchmark::DoNotOptimize(plain_dispatch(&out, k_line));
        benchmark::ClobberMemory();
    }
    if (std::string(out.text, out.used) != std::string("x\n", 3))
        state.SkipWithError("unexpected output");
}

}  // namespace

BENCHMARK(BM_shell_vexa);
BENCHMARK(BM_shell_strtok);

VEXA_BENCH_GOALS({"", "<= 3x"});
VEXA_BENCH_PAIRS_MAIN({"vexa", "strtok"})
