// The daemon half of the frame: the libraries' start and stop, the frame's
// settings from the configuration file, and the running phase with its stop
// sequence (tag "tag"). Start-up and the running phase are on the main thread;
// app_stop_server may be entered from the frame's signal thread, a shell
// session or the main thread, and runs its steps once.
#pragma once

#include <cstdint>

struct conf_handle;
struct log2_ctx;

// Library-init hook: shell and built-ins, the "config" and "status" reports,
// the aliases "st" and "sr", the exit procedure, the prompt, the application's
// own init. Returns 0.
int32_t app_lib_init();
// Log-init hook: registers the log outputs that libraries above the log core
// carry (the syslog output and the capture file), then reads the log settings (log2_init).
log2_ctx *app_log_init(const char *conf_path, const char *name);
// Library-exit hook: the reverse, ending with the log and pl_exit. Returns 0.
int32_t app_lib_exit();
// Configuration hook: the application's keys and the seven "debug:" keys.
// 0, or -1 (logged at dbg level) when the file cannot be loaded.
int32_t app_conf_file_init(const char *path);
// The configuration dump (the `-p` text and the "config" report); a new text
// or null when empty.
char *app_lib_conf_dump();
// Configuration-check hook: 0 when the file is missing (the profile values
// stay) or loads; -1 with "load [%s] error" at err level when it exists and
// does not load (unreadable, a directory, a syntax error, a zero byte).
int32_t app_conf_file_check(const char *path);
// The running phase: event engine, debug servers, the application's services,
// then the daemon idle loop or the terminal session. The application's start
// result (negative: it failed, returned at once).
int32_t app_start_server();
// Stops the services once: the application's stop, the debug servers, then
// the exit flag, all within the frame's stop budget. A second caller waits
// until the first stop has finished. 0.
int32_t app_stop_server();
// Signal hook (called on the frame's signal thread): for SIGINT and SIGTERM
// the stop, then the end of the process with status 0; 0 for others.
int32_t app_sig_handler(int signo);
// Remote-command hook (-e): runs the remote command client against host:port
// with the prompt "<app_name>>" and the command text; reply is not used. The
// client's result: -1 when the instance could not be reached or was lost.
int32_t app_shell_connet_cmd(const char *host, int32_t port, const char *cmd, char *reply);
// Starts the web console and the debug shell server when their ports are set. 0.
int32_t app_dbg_start();

// Supplied by the application (linked, not looked up).
int32_t app_priv_conf_init(conf_handle *h);  // reads the application's own keys
int32_t app_priv_lib_init();
int32_t app_priv_lib_exit();
int32_t app_priv_start();   // negative aborts the running phase
int32_t app_priv_stop();    // its services, then the event engine
char *app_priv_dump();      // new text with its settings, or null
char *app_priv_status();    // new text with its status, or null
int32_t app_priv_check_instance();  // -1 when another instance runs
