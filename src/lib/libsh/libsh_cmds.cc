// Built-in command handlers. Listings and texts of unbounded length are
// written raw (ctx->write); short lines go through ctx->print.
#include "libsh/libsh_cmds.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_env.h"
#include "libsh/libsh_save.h"

namespace {

// Writes an owned text raw and releases it; null writes nothing.
void write_owned(dbgsh_ctx *ctx, char *text)
{
    if (!text)
        return;
    ctx->write(ctx->out, text, (uint32_t)strlen(text));
    os_free(text);
}

// The help text of the command, then an owned listing.
void print_help_and(dbgsh_ctx *ctx, const char *cmd, char *listing)
{
    ctx->print(ctx->out, "%s\n", libsh_cmd_help_text(cmd));
    write_owned(ctx, listing);
}

int32_t next_opt(dbgsh_ctx *ctx, int32_t argc, char **argv, const char *optstring)
{
    return libsh_getopt_r(argc, argv, optstring, &ctx->opt);
}

// Parses "h"; true when -h was given. Unknown options are reported by the
// parser and otherwise ignored.
bool asks_help(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    bool help = false;
    for (int32_t c; (c = next_opt(ctx, argc, argv, "h")) != -1;)
        help |= c == 'h';
    return help;
}

const char *sys_error_text(int err, char *buf, size_t size)
{
    return strerror_r(err, buf, size);
}

int32_t cmd_show(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    rvar_mgr *mgr = libsh_rvar_mgr();
    if (argc != 2) {
        print_help_and(ctx, "show", rvar_mgr_list(mgr));
        return 0;
    }
    if (!rvar_mgr_has(mgr, argv[1])) {
        ctx->print(ctx->out, "error: The show variable '%s' does not exist\n", argv[1]);
        return LIBSH_ENOENT;
    }
    write_owned(ctx, rvar_mgr_get(mgr, argv[1]));
    return 0;
}

int32_t cmd_set(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    bool save = argc == 4 && strcmp(argv[1], "-w") == 0;
    if (argc == 3 || save) {
        char err[DVAR_ERR_SIZE];
        int32_t rc = save ? libsh_dvar_save(argv[2], argv[3], err) : libsh_dvar_set(argv[1], argv[2], err);
        if (rc < 0)
            ctx->print(ctx->out, "error: %s\n", err);
        else if (save)
            ctx->print(ctx->out, "%s saved\n", argv[2]);
        return rc;
    }
    print_help_and(ctx, "set", dvar_mgr_list_help(libsh_dvar_mgr()));
    return argc == 2 && strcmp(argv[1], "-h") == 0 ? 0 : -1;
}

int32_t cmd_call(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    fvar_mgr *mgr = libsh_fvar_mgr();
    if (argc < 2) {
        print_help_and(ctx, "call", fvar_mgr_list(mgr, "call"));
        return -1;
    }
    if (!fvar_mgr_has(mgr, argv[1])) {
        ctx->print(ctx->out, "error: The call func '%s' does not exist\n", argv[1]);
        return LIBSH_ENOENT;
    }
    return fvar_mgr_call(mgr, argv[1], ctx, argc - 1, argv + 1);
}

int32_t cmd_pwd(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    if (asks_help(ctx, argc, argv)) {
        ctx->print(ctx->out, "pwd\n%s\n\t-h Display this help\n", libsh_cmd_help_text("pwd"));
        return 0;
    }
    char dir[PATH_BUF_SIZE];
    if (!getcwd(dir, sizeof(dir))) {
        char eb[128];
        ctx->print(ctx->out, "os_getcwd err: [%s]\n", sys_error_text(errno, eb, sizeof(eb)));
        return -1;
    }
    ctx->print(ctx->out, "%s\n", dir);
    return 0;
}

// One alias word: "name=value" (the "=" after the first character) defines,
// anything else is looked up. 1 when a looked-up alias is missing.
int32_t alias_word(dbgsh_ctx *ctx, const char *word)
{
    const char *eq = word[0] ? strchr(word + 1, '=') : nullptr;
    if (eq) {
        char *name = os_strndup(word, (uint32_t)(eq - word));
        if (name)
            alias_set(name, eq + 1);
        os_free(name);
        return 0;
    }
    char *value = alias_get(word);
    if (!value) {
        ctx->print(ctx->out, "%s not found\n", word);
        return 1;
    }
    ctx->print(ctx->out, "%s=%s\n", word, value);
    os_free(value);
    return 0;
}

int32_t cmd_alias(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    if (asks_help(ctx, argc, argv))
        return 0;
    if (argc == 1) {
        write_owned(ctx, alias_list());
        return 0;
    }
    int32_t rc = 0;
    for (int32_t i = 1; i < argc; i++)
        rc |= alias_word(ctx, argv[i]);
    return rc;
}

int32_t cmd_unalias(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    for (int32_t c; (c = next_opt(ctx, argc, argv, "ah")) != -1;) {
        if (c == 'a')
            alias_clear();
        if (c == 'a' || c == 'h')
            return 0;
    }
    int32_t rc = 0;
    for (int32_t i = 1; i < argc; i++)
        if (alias_remove(argv[i]) < 0) {
            ctx->print(ctx->out, "%s not found\n", argv[i]);
            rc = 1;
        }
    return rc;
}

int32_t cmd_unset(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    if (asks_help(ctx, argc, argv)) {
        ctx->print(ctx->out, "unset [var ...]\n%s\n\t-h Display this help\n", libsh_cmd_help_text("unset"));
        return 0;
    }
    if (ctx->opt.optind >= argc) {
        ctx->print(ctx->out, "unsetenv: Too few arguments\n");
        return -1;
    }
    for (int32_t i = ctx->opt.optind; i < argc; i++)
        libsh_unsetenv(argv[i]);
    return 0;
}

// ---- echo ----

struct echo_opts {
    bool newline = true;
    bool escapes = false;
    bool help = false;
};

// An echo option word: "-" followed only by n, e, E and h.
bool is_echo_option(const char *word)
{
    return word[0] == '-' && word[1] && strspn(word + 1, "neEh") == strlen(word + 1);
}

// Applies the letters of the option words; returns the index of the first text word.
int32_t echo_parse(int32_t argc, char **argv, echo_opts &o)
{
    int32_t i = 1;
    for (; i < argc && is_echo_option(argv[i]); i++) {
        for (const char *p = argv[i] + 1; *p; p++) {
            if (*p == 'h') {
                o.help = true;
                return i;
            }
            o.newline = o.newline && *p != 'n';
            o.escapes = *p == 'e' ? true : *p == 'E' ? false : o.escapes;
        }
    }
    return i;
}

// Decodes the escape after a backslash at p (p points behind it) into b;
// returns the position after the escape. Backslash c clears *newline; an
// unknown escape keeps the backslash and leaves the character as text.
const char *echo_escape(const char *p, str_buf *b, bool *newline)
{
    if (*p == 'c') {
        *newline = false;
        return p + 1;
    }
    char ch = '\\';
    int32_t used = str_echo_escape(p, &ch);
    str_buf_putc(b, ch);
    return p + used;
}

void echo_word(const char *word, bool escapes, str_buf *b, bool *newline)
{
    for (const char *p = word; *p;) {
        if (escapes && p[0] == '\\' && p[1])
            p = echo_escape(p + 1, b, newline);
        else
            str_buf_putc(b, *p++);
    }
}

// The whole output is built first and written once, so that a stream
// session's trailing-blank trim cannot eat the blanks between words.
int32_t cmd_echo(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    echo_opts o;
    int32_t first = echo_parse(argc, argv, o);
    if (o.help) {
        ctx->print(ctx->out, "echo [opt] [string|var]...\n%s\n\t-h Display this help\n", libsh_cmd_help_text("echo"));
        return 1;
    }
    str_buf *b = str_buf_new();
    if (!b)
        return -1;
    for (int32_t i = first; i < argc; i++) {
        if (i > first)
            str_buf_putc(b, ' ');
        echo_word(argv[i], o.escapes, b, &o.newline);
    }
    if (o.newline)
        str_buf_putc(b, '\n');
    if (b->used)
        ctx->write(ctx->out, b->data, b->used);
    str_buf_free(b);
    return 0;
}

int32_t cmd_env(dbgsh_ctx *ctx, int32_t, char **)
{
    write_owned(ctx, libsh_env_text());
    return 0;
}

// ---- source ----

thread_local int32_t t_source_depth;

// Reads one line without its line feed into line (at most size - 1 bytes;
// the rest of a longer line is dropped rather than run as a command of its
// own). 1 for a line with bytes on it, 0 for an empty line, -1 at the end.
int32_t read_line(FILE *fp, char *line, uint32_t size)
{
    uint32_t n = 0;
    bool any = false;
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {
        if (n + 1 < size)
            line[n++] = (char)c;
        any = true;
    }
    line[n] = 0;
    if (any)
        return 1;
    return c == EOF ? -1 : 0;
}

// Opens a regular file for reading: a device or a pipe never ends or may
// block, and a directory holds no lines. Prints the reason on failure.
FILE *open_script(dbgsh_ctx *ctx, const char *path)
{
    char eb[128];
    os_file_stat_rec st;
    if (os_stat(path, &st) == 0 && !S_ISREG(st.mode)) {
        ctx->print(ctx->out, "open:[%s] error:%s\n", path, "not a regular file");
        return nullptr;
    }
    FILE *fp = os_fopen(path, "r");
    if (!fp)
        ctx->print(ctx->out, "open:[%s] error:%s\n", path, sys_error_text(errno, eb, sizeof(eb)));
    return fp;
}

int32_t source_file(dbgsh_ctx *ctx, const char *path)
{
    if (t_source_depth >= LIBSH_SOURCE_DEPTH_MAX) {
        ctx->print(ctx->out, "source: [%s] nested more than %d deep\n", path, LIBSH_SOURCE_DEPTH_MAX);
        return -1;
    }
    FILE *fp = open_script(ctx, path);
    if (!fp)
        return -1;
    t_source_depth++;
    char line[LIBSH_LINE_SIZE];
    for (int32_t got; (got = read_line(fp, line, sizeof(line))) >= 0;) {
        // Only a line with nothing on it repeats the last command; one that
        // begins with a zero byte has nothing to run.
        if (got > 0 && !line[0])
            continue;
        exec_commands(ctx, line);
    }
    t_source_depth--;
    fclose(fp);
    return 0;
}

int32_t cmd_source(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    bool help = asks_help(ctx, argc, argv);
    if (help || ctx->opt.optind >= argc) {
        ctx->print(ctx->out, "source [opt] [file]...\n%s\n-h: Display this help\n", libsh_cmd_help_text("source"));
        return help ? 0 : 1;
    }
    for (int32_t i = ctx->opt.optind; i < argc; i++)
        if (source_file(ctx, argv[i]) < 0)
            return -1;
    return 0;
}

// ---- session end ----

int32_t cmd_exit(dbgsh_ctx *ctx, int32_t, char **)
{
    ctx->done(ctx->out);
    libsh_run_exit_proc_from(ctx->mode);
    ctx->exit_flag = 1;
    return 0;
}

int32_t cmd_quit(dbgsh_ctx *ctx, int32_t, char **)
{
    ctx->done(ctx->out);
    ctx->exit_flag = 1;
    return 0;
}

// ---- help ----

void help_list(dbgsh_ctx *ctx)
{
    for (const libsh_cmd *c = libsh_cmds; c->name; c++)
        ctx->print(ctx->out, "%-10s\t%s\n", c->name, c->help);
    ctx->print(ctx->out, "\nFor more information, type 'help command' for each command.\n");
    ctx->print(ctx->out, "e.g. help pwd\n");
}

// exit and quit take no options: asking for their help must not run them.
int32_t cmd_help(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    libsh_handler handler = argc >= 2 ? libsh_cmd_find(argv[1]) : nullptr;
    if (!handler) {
        help_list(ctx);
        return 0;
    }
    if (handler == cmd_exit || handler == cmd_quit) {
        ctx->print(ctx->out, "%s\n%s\n", argv[1], libsh_cmd_help_text(argv[1]));
        return 0;
    }
    char line[64];
    str_sprintf_s(line, sizeof(line), "%s -h", argv[1]);
    int32_t n = 0;
    char **words = str_cmdline_split(line, &n);
    if (!words)
        return 1;
    handler(ctx, n, words);
    os_free(words);
    return 0;
}

}  // namespace

const libsh_cmd libsh_cmds[] = {
    {"show", cmd_show, "Show the status of the program"},
    {"set", cmd_set, "Set public options"},
    {"call", cmd_call, "call application commands"},
    {"pwd", cmd_pwd, "Print working directory"},
    {"alias", cmd_alias, "Define or display alias"},
    {"unalias", cmd_unalias, "Delete the alias set by alias"},
    {"unset", cmd_unset, "Cancel environment variable"},
    {"echo", cmd_echo, "Echo the STRING(s) to output"},
    {"env", cmd_env, "Display all variables"},
    {"source", cmd_source, "Exec commands from file"},
    {"exit", cmd_exit, "Exit the service program"},
    {"quit", cmd_quit, "Quit the current session"},
    {"help", cmd_help, "Display this text"},
    {"?", cmd_help, "Synonym for `help'"},
    {nullptr, nullptr, nullptr},
};

int32_t libsh_cmds_count()
{
    int32_t n = 0;
    while (libsh_cmds[n].name)
        n++;
    return n;
}

libsh_handler libsh_cmd_find(const char *name)
{
    // Every command runs through here: the first letter sorts out most names.
    for (const libsh_cmd *c = libsh_cmds; name && c->name; c++)
        if (c->name[0] == name[0] && strcmp(c->name, name) == 0)
            return c->handler;
    return nullptr;
}

const char *libsh_cmd_help_text(const char *name)
{
    for (const libsh_cmd *c = libsh_cmds; name && c->name; c++)
        if (strcmp(c->name, name) == 0)
            return c->help;
    return "get cmd help failed";
}
