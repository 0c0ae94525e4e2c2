// The greeting and what the operator console sees of hello: the command
// `hello <name>`, the variable hello.greeting (`set hello.greeting Hi`, also
// in the web console's settings table) and the report `show hello`.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hello.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/dvar.h"
#include "libsh/libsh.h"
#include "libsh/libsh_alias.h"

namespace {

// Set from console threads, read by the event thread: every access holds the lock.
std::mutex g_greeting_lock;
char g_greeting[HELLO_GREETING_SIZE] = "Hello";

// `hello <name>`: the shell's command table is fixed, so the command is a
// function for `call`, and the alias "hello" makes `hello world` run
// `call hello world`. argv[0] is "hello".
int32_t cmd_hello(dbgsh_ctx *ctx, int32_t argc, char **argv)
{
    if (argc < 2) {
        ctx->print(ctx->out, "usage: hello <name>\n");
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    char answer[HELLO_GREETING_SIZE + 512];
    hello_answer(argv[1], answer, sizeof answer);
    ctx->print(ctx->out, "%s\n", answer);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    hello_count(HELLO_VIA_SHELL, took.count());
    return 0;
}

int32_t greeting_set(const char *value, char *err)
{
    if (hello_greeting_set(value) == 0)
        return 0;
    std::snprintf(err, DVAR_ERR_SIZE, "the greeting takes 1 to %u characters\n", HELLO_GREETING_SIZE - 1);
    return -1;
}

int32_t greeting_get(char *out, uint32_t size)
{
    hello_greeting_copy(out, size);
    return 0;
}

// The report's text belongs to the caller, who frees it with os_free.
char *report_hello(rvar_mgr *, const char *)
{
    char greeting[HELLO_GREETING_SIZE];
    hello_greeting_copy(greeting, sizeof greeting);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "greeting=%s\nrequests_shell=%llu\nrequests_udp=%llu\n", greeting,
                   (unsigned long long)hello_requests(HELLO_VIA_SHELL),
                   (unsigned long long)hello_requests(HELLO_VIA_UDP));
    return str_buf_take(b);
}

// A free-text variable without a bound value, filled in field by field so
// that fields the record may gain stay zero.
dvar greeting_var()
{
    dvar var{};
    var.name = "hello.greeting";
    var.help = "Text hello answers with";
    var.set = greeting_set;
    var.get = greeting_get;
    var.conf_key = "hello:greeting";  // where `set -w` saves it, and what `show dvar` compares with
    return var;
}

// The managers keep pointers to these records, so they live as long as the process.
const fvar k_hello_cmd = {"hello", "hello <name>: answers \"<greeting>, <name>\"", cmd_hello};
const rvar k_hello_report = {"hello", "The greeting and the requests answered", report_hello};
dvar g_greeting_var = greeting_var();

}  // namespace

int32_t hello_greeting_set(const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n >= HELLO_GREETING_SIZE)
        return -1;
    std::lock_guard<std::mutex> hold(g_greeting_lock);
    str_safecopy(g_greeting, sizeof g_greeting, text);
    return 0;
}

void hello_greeting_copy(char *out, uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_greeting_lock);
    str_safecopy_trunc(out, size, g_greeting);
}

uint32_t hello_answer(const char *name, char *out, uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_greeting_lock);
    int n = std::snprintf(out, size, "%s, %s", g_greeting, name);
    return n < 0 ? 0 : (uint32_t)n < size ? (uint32_t)n : size - 1;
}

int32_t hello_shell_register()
{
    if (libsh_fvar_add(&k_hello_cmd) != 0 || libsh_rvar_add(&k_hello_report) != 0 ||
        libsh_dvar_add(&g_greeting_var) != 0)
        return -1;
    return alias_set("hello", "call hello");
}
