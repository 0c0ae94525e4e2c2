// The generic half of the application frame: the application descriptor
// g_app, the start-up settings, and the start-up sequence that parses the
// command line, prepares the process, reads the configuration and answers the
// one-shot requests. Written by the main thread during start-up; read-only
// for other threads afterwards (but for the exit flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "libpal/env/pl_env.h"
#include "libpal/tframe/os_opt.h"

struct log2_ctx;

constexpr uint32_t APP_CMDLINE_SIZE = 4096;

struct app_info {
    const char *app_name;      // "vexa"
    const char *app_ver;       // "1.0.0.0"
    const char *app_ver_date;  // "2024-1-9"
    const char *app_desc;      // one-line description, end of the banner
    const char *copyright;     // printed under the banner when not null
    char cmdline[APP_CMDLINE_SIZE];  // the command line as typed
    const host_info *host;     // filled by pl_init
    uint32_t ver_num;          // 0x01000000 for 1.0.0.0
    const char *app_conf_file; // "vexa.ini", without directory
    std::atomic<int32_t> exit_flag;  // set to 1 last by app_stop_server

    int32_t (*shell_connet_cmd)(const char *host, int32_t port, const char *cmd, char *reply);
    int32_t (*opt_proc)(int argc, char **argv);
    int32_t (*conf_init)(const char *path);
    // Checks, before anything reads it, that an existing configuration file
    // loads; negative ends the start with status 1 (the error logged once).
    int32_t (*conf_check)(const char *path);
    char *(*conf_dump_proc)();
    int32_t (*check_instance)();
    int32_t (*sig_handler)(int signo);
    int32_t (*lib_init)();
    int32_t (*lib_exit)();
    // Reads the log settings of the configuration file (log2_init): filled
    // from above, since this frame sits below the configuration store.
    log2_ctx *(*log_init)(const char *conf_path, const char *name);
};

// What the command line and the configuration set for the frame. Every text
// is an owned copy (os_strdup), released by app_opt_exit.
struct app_settings {
    os_opt *opt_table;       // keys that -s accepts, or null
    char *conf_path;         // -c, or the executable's directory and app_conf_file
    char *log_level;         // -l
    char *log_file;          // -o
    int32_t daemon;          // -d
    int32_t quiet;           // -q
    int32_t dump;            // -p
    int32_t need_root;       // warn when not the superuser
    int32_t log_cmdline;     // log the command line with the banner
    int32_t log_banner;      // log the banner also in the foreground
    int32_t change_dir;      // chdir to the executable's directory
    char *remote_cmd;        // -e
    int32_t shell_port;      // debug shell server port, 0 = off
    char *shell_addr;
    int32_t http_port;       // web console port, 0 = off
    char *http_addr;
    char *http_user;
    char *http_pwd;
    const char *web_title;   // profile: "VEXA Web Debug Tool"
    const char *shell_prompt;  // profile: "vexa>"
    char *panic_dump_dir;
    int32_t login_fail_count;  // web console logins: failures before a block, 0 = exact comparison
    int32_t login_fail_wait_m; // minutes an address stays blocked
    char *shell_allow_users;   // local users the shell serves beyond the daemon's own and root
    char *console_allow_users; // the same for the web console without a login
    char *http_server_names;   // Host names the web console answers beyond literals and local names
    int32_t shell_idle_timeout_s;   // an idle shell session is closed after this, 0 = never
    int32_t shell_write_timeout_s;  // a shell reply not written whole within this ends the session
};

extern app_info g_app;
extern app_settings g_app_settings;

// Replaces an owned text field with a copy of value (null allowed).
void app_set_text(char **field, const char *value);

// The start-up sequence; returns 0 when it returns at all (the one-shot
// requests end the process inside it).
int32_t app_opt_init(int argc, char **argv);
void app_usage();  // banner and usage text to stderr
void app_baner();  // prints (unless quiet) and logs the banner
// Library-exit hook, owned texts released, thread name removed, pl_exit. 0.
int32_t app_opt_exit();
// Starts the frame thread that receives SIGINT and SIGTERM (blocked in every
// thread from start-up on) and passes them to g_app.sig_handler, and that runs
// stop_proc once app_stop_request was called. Start it after daemonizing,
// before any other thread. 0 or -1.
int32_t app_signal_thread_start(int32_t (*stop_proc)());
// Asks the frame thread to run the stop procedure; never waits for it, so
// any thread (a shell session among them) may call it.
void app_stop_request();
// Ends the frame thread and waits for it (a signal it is handling ends the
// process first). The main thread calls it before the libraries are released,
// so that no stop or log line of that thread runs into their teardown.
void app_signal_thread_exit();

// Called by the stop procedure when it begins and when it has finished:
// they begin and end the stop deadline (libpal/os/os_stop_deadline.h) that
// the joins of the stop share, and a stop still running a little after that
// deadline ends the process (status 0), leaving the threads it waits for as
// they are.
void app_stop_watch_begin();
void app_stop_watch_end();
// Ends the process at once with status, releasing nothing: other threads may
// still be inside the libraries. Every log output has written its lines
// through by then; standard output is left alone, since a thread blocked on
// a full pipe holds its lock.
[[noreturn]] void app_exit_now(int status);
// Ends a one-shot request: status 0 when everything written to stream
// reached it, else 1 with the failure logged.
[[noreturn]] void app_exit_written(FILE *stream);

// How long the process that starts a daemon waits for its report.
constexpr uint32_t APP_DAEMON_REPORT_MS = 30000;
// Called by the running phase of a daemon once its start is complete (reason
// null) or has failed (reason: why): the starting process then ends with
// status 0 or with 1 and the reason. Does nothing in the foreground.
void app_daemon_report(const char *reason);

// The OS description logged with the banner, trimmed, kept for the process.
const char *app_os_info();
