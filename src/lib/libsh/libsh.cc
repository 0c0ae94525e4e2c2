// Interpreter core: line splitting and dispatch, the last-command memory, the
// variable managers and start/stop. Buffers for one line live on the session
// thread's stack; nothing here is a shared scratch buffer.
#include "libsh/libsh.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libpal/memory/os_mem.h"
#include "libpal/metric/metric.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_cmds.h"
#include "libsh/libsh_env.h"
#include "libsh/libsh_save.h"
#include "libsh/libsh_vars.h"

namespace {

std::mutex g_last_lock;
char g_last_cmd[LIBSH_LINE_SIZE];

std::mutex g_init_lock;
bool g_inited;
dvar_mgr *g_dvar;
rvar_mgr *g_rvar;
fvar_mgr *g_fvar;
int32_t (*g_exit_proc)();
std::atomic<int32_t> g_exit_mode{-1};

constexpr size_t k_name_max = 255;

void last_cmd_store(const char *line)
{
    std::lock_guard<std::mutex> guard(g_last_lock);
    str_safecopy_trunc(g_last_cmd, sizeof(g_last_cmd), line);
}

// NAME=VALUE with a name of 1-255 characters free of blanks, tabs and "=",
// and a value of 1-255 characters free of "=": stored in the shell
// environment. True when the piece was such an assignment.
bool try_assignment(const char *piece)
{
    const char *eq = strchr(piece, '=');
    if (!eq)
        return false;
    size_t name_len = (size_t)(eq - piece);
    size_t value_len = strlen(eq + 1);
    if (name_len < 1 || name_len > k_name_max || strcspn(piece, " \t=") != name_len)
        return false;
    if (value_len < 1 || value_len > k_name_max || strchr(eq + 1, '='))
        return false;
    char name[k_name_max + 1];
    memcpy(name, piece, name_len);
    name[name_len] = 0;
    libsh_setenv(name, eq + 1);
    return true;
}

// The words of a short command are split in one pass into an area on the
// session's stack; a longer command gets a tracked block of the exact size.
struct word_area {
    alignas(char *) char local[1024];
    char **block = nullptr;
    ~word_area() { os_free(block); }

    // The words of piece, or null when a large area cannot be allocated.
    char **split(const char *piece, int32_t *argc)
    {
        // Each word takes at least one character and words are parted by
        // blanks, so a piece of len characters has at most len / 2 + 1 words,
        // whose texts and terminators need at most len + words bytes.
        size_t len = strlen(piece), slots = len / 2 + 2;
        if (slots * sizeof(char *) + len + slots > sizeof local)
            return block = str_cmdline_split(piece, argc);
        auto **argv = reinterpret_cast<char **>(local);
        int32_t n = 0;
        str_cmdline_to_argv(piece, argv, local + slots * sizeof(char *), &n, nullptr);
        *argc = n - 1;
        return argv;
    }
};

int32_t run_command(dbgsh_ctx *ctx, const char *piece)
{
    int32_t argc = 0;
    word_area words;
    char **argv = words.split(piece, &argc);
    if (!argv)
        return -1;
    // An empty piece has no words; it is reported as the empty command.
    const char *word0 = argc > 0 ? argv[0] : "";
    char esc[LOG2_ESC_SIZE], esc0[LOG2_ESC_SIZE];
    LOGV("mish2", "cmd=[%s] func=[%s]\n", log2_esc(LOG2_VERB, piece, esc, sizeof esc),
         log2_esc(LOG2_VERB, word0, esc0, sizeof esc0));
    libsh_handler handler = libsh_cmd_find(word0);
    if (!handler) {
        ctx->print(ctx->out, "command not found: [%s]\n", word0);
        ctx->print(ctx->out, "Type `help` to learn how to use prompt\n");
        libsh_last_cmd_clear();
        return LIBSH_ENOENT;
    }
    libsh_getopt_reset(&ctx->opt);
    return handler(ctx, argc, argv);
}

// Commands run, by console: the session's mode picks the series. Made by
// libsh_init, so that the family is listed before the first command.
metric *const *command_metrics()
{
    static metric *const *by_mode = [] {
        static metric *m[PIPE_MODE + 1];
        metric_desc d = {METRIC_COUNTER, "vexa_shell_commands_total", "Shell commands run, by console.",
                         "console", nullptr, 0};
        metric_family *f = metric_register(&d);
        const char *const names[PIPE_MODE + 1] = {"terminal", "tcp", "web", "pipe"};
        for (int32_t i = 0; i <= PIPE_MODE; i++)
            m[i] = metric_series(f, &names[i], 1);
        return m;
    }();
    return by_mode;
}

void count_command(const dbgsh_ctx *ctx)
{
    if (ctx->mode >= STDIO_MODE && ctx->mode <= PIPE_MODE)
        metric_inc(command_metrics()[ctx->mode]);
}

struct line_run {
    int32_t result = 0;
    bool ran = false;  // a marker was sent
};

// Runs one piece of the line; false when the rest of the line must not run.
bool exec_piece(dbgsh_ctx *ctx, char *piece, line_run &run)
{
    str_trim(piece);
    if (piece[0] == '#')
        return true;
    char expanded[LIBSH_LINE_SIZE];
    if (alias_expand(piece, expanded, sizeof(expanded)))
        piece = expanded;
    if (try_assignment(piece))
        return true;
    count_command(ctx);
    run.result = run_command(ctx, piece);
    run.ran = true;
    ctx->done(ctx->out);
    return run.result >= 0;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// True when the line holds an even number of quote characters. Otherwise the
// general splitter reports the fault, in the words every other caller sees.
bool quotes_balanced(const char *line)
{
    size_t n = 0;
    for (const char *p = line; *p; p++)
        n += is_quote(*p);
    if (n % 2 == 0)
        return true;
    str_vector pieces;
    str_vector_init(&pieces, STR_VEC_NOEMPTY);
    str_split_esape(line, ";", "\"'", &pieces);
    str_vector_free(&pieces);
    return false;
}

// Cuts the next piece off *rest, in place, at the first ";" outside quotes
// (double and single quotes alike toggle the quoted state and stay in the
// piece); empty pieces are skipped. Null when the line is used up.
char *next_piece(char **rest)
{
    char *p = *rest;
    while (*p == ';')
        p++;
    if (!*p)
        return nullptr;
    char *start = p;
    for (bool quoted = false; *p && (quoted || *p != ';'); p++)
        quoted ^= is_quote(*p);
    if (*p)
        *p++ = 0;
    *rest = p;
    return start;
}

}  // namespace

int32_t exec_commands(dbgsh_ctx *ctx, const char *line)
{
    if (!LOG2_ASSERT("mish2", ctx != nullptr && line != nullptr))
        return -1;
    char buf[LIBSH_LINE_SIZE];
    str_safecopy_trunc(buf, sizeof(buf), line);
    str_trim(buf);
    if (!buf[0]) {
        libsh_last_cmd(buf, sizeof(buf));
        if (!buf[0]) {
            ctx->done(ctx->out);
            return 0;
        }
    }
    line_run run;
    if (!quotes_balanced(buf)) {
        libsh_last_cmd_clear();
        ctx->print(ctx->out, "error: unbalanced quote in [%s]\n", buf);
        run.result = -1;
    } else {
        last_cmd_store(buf);
        // The pieces are cut out of buf itself; nothing is allocated per line.
        char *rest = buf;
        while (char *piece = next_piece(&rest))
            if (!exec_piece(ctx, piece, run))
                break;
    }
    // A client waits for a marker even when nothing ran.
    if (!run.ran)
        ctx->done(ctx->out);
    return run.result;
}

void libsh_last_cmd(char *out, uint32_t size)
{
    std::lock_guard<std::mutex> guard(g_last_lock);
    str_safecopy_trunc(out, size, g_last_cmd);
}

void libsh_last_cmd_clear()
{
    std::lock_guard<std::mutex> guard(g_last_lock);
    g_last_cmd[0] = 0;
}

void libsh_set_exit_proc(int32_t (*proc)()) { g_exit_proc = proc; }

int32_t libsh_run_exit_proc() { return g_exit_proc ? g_exit_proc() : 0; }

int32_t libsh_run_exit_proc_from(int32_t mode)
{
    g_exit_mode.store(mode);
    return libsh_run_exit_proc();
}

int32_t libsh_exit_mode() { return g_exit_mode.load(); }

// ---- managers ----

int32_t libsh_dvar_add(dvar *var) { return dvar_mgr_add(g_dvar, var); }
int32_t libsh_rvar_add(const rvar *var) { return rvar_mgr_add(g_rvar, var); }
int32_t libsh_fvar_add(const fvar *var) { return fvar_mgr_add(g_fvar, var); }
dvar_mgr *libsh_dvar_mgr() { return g_dvar; }
rvar_mgr *libsh_rvar_mgr() { return g_rvar; }
fvar_mgr *libsh_fvar_mgr() { return g_fvar; }
char *libsh_dvar_json() { return dvar_mgr_json(g_dvar); }

int32_t libsh_dvar_set(const char *name, const char *value, char *err)
{
    return dvar_mgr_set(g_dvar, name, value, err);
}

// ---- start and stop ----

int32_t libsh_init()
{
    std::lock_guard<std::mutex> guard(g_init_lock);
    if (g_inited)
        return 0;
    LOGV("mish2", "==>\n");
    command_metrics();
    libsh_save_init();
    init_envv();
    alias_init();
    LOGV("mish2", "builtin cmds=%d\n", libsh_cmds_count());
    g_dvar = dvar_mgr_new();
    if (!g_dvar)
        LOGC("mish2", "malloc failed\n");
    g_rvar = rvar_mgr_new();
    g_fvar = fvar_mgr_new();
    if (!g_rvar || !g_fvar)
        LOGC("mish2", "malloc failed\n");
    libsh_vars_register();
    g_inited = true;
    return 0;
}

int32_t libsh_exit()
{
    std::lock_guard<std::mutex> guard(g_init_lock);
    LOGD("mish2", "==>\n");
    alias_exit();
    libsh_env_exit();
    dvar_mgr_free(g_dvar);
    rvar_mgr_free(g_rvar);
    fvar_mgr_free(g_fvar);
    g_dvar = nullptr;
    g_rvar = nullptr;
    g_fvar = nullptr;
    g_inited = false;
    return 0;
}
