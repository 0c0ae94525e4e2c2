// Shell input lines through exec_commands, with aliases, over a stub command
// table: this file defines the table and its look-ups itself, so the linker
// takes them instead of the built-in commands and nothing real ever runs.
//
// Input: alias definitions "name value" one per line up to the first zero
// byte, then the lines of one session (at most 16), each run in turn. Every
// line must send one marker per command dispatched (one when none was), stop
// at the first negative result, and hand the stubs a word vector that ends
// where it says.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "liblog/log2.h"
#include "libpal/string/str_buf.h"
#include "libsh/dbgsh.h"
#include "libsh/libsh.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_cmds.h"
#include "libsh/libsh_env.h"

namespace {

struct line_record {
    int32_t dispatched = 0;  // stub calls and unknown commands, in order
    int32_t markers = 0;
    bool stopped = false;  // a dispatch returned a negative result
};

line_record g_rec;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void note_dispatch(int32_t result)
{
    check(!g_rec.stopped);  // nothing may run after a negative result
    g_rec.dispatched++;
    g_rec.stopped = result < 0;
}

// The common part of every stub: the vector ends where argc says, the first
// word is the command's name, and the options parse within it.
int32_t stub_words(dbgsh_ctx *ctx, int32_t argc, char **argv, const char *name)
{
    check(argc >= 1 && argv[argc] == nullptr && strcmp(argv[0], name) == 0);
    for (int32_t i = 0; i < argc; i++)
        check(argv[i] != nullptr && strlen(argv[i]) < LIBSH_LINE_SIZE);
    ctx->opt.opterr = 0;  // the parser's own complaints would only slow the run
    for (int32_t c; (c = libsh_getopt_r(argc, argv, "ab:c::", &ctx->opt)) != -1;)
        check(ctx->opt.optind <= argc + 1);
    return 0;
}

int32_t stub_run(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "run");
    note_dispatch(0);
    return 0;
}

int32_t stub_fail(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "fail");
    note_dispatch(-5);
    return -5;
}

int32_t stub_alias(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "alias");
    if (argc == 3)
        alias_set(argv[1], argv[2]);
    note_dispatch(0);
    return 0;
}

int32_t stub_unalias(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "unalias");
    if (argc == 2)
        alias_remove(argv[1]);
    note_dispatch(0);
    return 0;
}

// The default aliases (a, c, s, e, q ...) lead to these names too.
int32_t stub_show(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "show");
    note_dispatch(0);
    return 0;
}

int32_t stub_call(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    stub_words(ctx, argc, argv, "call");
    note_dispatch(1);
    return 1;
}

// Counts the unknown-command reports; everything goes into the session's buffer.
int32_t counting_print(void *out, const char *format, ...)
{
    if (strcmp(format, "command not found: [%s]\n") == 0)
        note_dispatch(LIBSH_ENOENT);
    char line[DBGSH_PRINT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    return n < 0 ? -1 : dbgsh_buf_write(out, line, (uint32_t)strlen(line));
}

int32_t counting_done(void *out)
{
    g_rec.markers++;
    return dbgsh_buf_done(out);
}

void define_aliases(const std::string &defs)
{
    size_t start = 0;
    while (start < defs.size()) {
        size_t end = defs.find('\n', start);
        if (end == std::string::npos)
            end = defs.size();
        std::string def = defs.substr(start, end - start);
        size_t blank = def.find(' ');
        if (blank != std::string::npos && blank > 0)
            alias_set(def.substr(0, blank).c_str(), def.c_str() + blank + 1);
        start = end + 1;
    }
}

void run_line(dbgsh_ctx *ctx, const std::string &line)
{
    g_rec = line_record{};
    int32_t r = exec_commands(ctx, line.c_str());
    check(g_rec.markers == (g_rec.dispatched > 0 ? g_rec.dispatched : 1));
    if (g_rec.stopped)
        check(r < 0);
    else if (g_rec.dispatched > 0)
        check(r >= 0);
}

// The shell's process-wide state back to where a fresh start leaves it.
void reset_shell()
{
    alias_clear();
    alias_init();
    libsh_env_exit();
    init_envv();
    libsh_last_cmd_clear();
}

}  // namespace

const libsh_cmd libsh_cmds[] = {
    {"run", stub_run, "stub"},         {"fail", stub_fail, "stub"}, {"alias", stub_alias, "stub"},
    {"unalias", stub_unalias, "stub"}, {"show", stub_show, "stub"}, {"call", stub_call, "stub"},
    {nullptr, nullptr, nullptr},
};

int32_t libsh_cmds_count() { return (int32_t)(sizeof libsh_cmds / sizeof libsh_cmds[0]) - 1; }

libsh_handler libsh_cmd_find(const char *name)
{
    for (const libsh_cmd *c = libsh_cmds; name && c->name; c++)
        if (strcmp(c->name, name) == 0)
            return c->handler;
    return nullptr;
}

const char *libsh_cmd_help_text(const char *) { return "stub"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0);
        return libsh_init() == 0;
    }();
    check(ready);
    reset_shell();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t zero = input.find('\0');
    if (zero != std::string::npos) {
        define_aliases(input.substr(0, zero));
        input.erase(0, zero + 1);
    }
    str_buf *out = str_buf_new();
    dbgsh_ctx ctx;
    if (!out || dbgsh_ctx_init(&ctx, BUFFER_MODE, out) != 0)
        return 0;
    ctx.print = counting_print;
    ctx.done = counting_done;
    // Lines end at line feeds; a zero byte ends the session.
    input.resize(strlen(input.c_str()));
    size_t start = 0;
    for (int lines = 0; lines < 16 && start <= input.size(); lines++) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        run_line(&ctx, input.substr(start, end - start));
        start = end + 1;
    }
    str_buf_free(out);
    return 0;
}
