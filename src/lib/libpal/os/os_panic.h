// Crash handling: on a fatal signal (SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV)
// the handler leaves a trace in the log (the recent log history, the signal,
// the application version), runs the panic callback, and then ends the process
// with status 254, or, when core files are enabled, with the signal's default
// action so that the system writes a core file.
//
// The panic state (callback, core flag, dump directory) is written at start-up
// by the main thread and read by the handler. The handler runs on an alternate
// signal stack (so a stack overflow is caught too), takes no lock of its own,
// and arms a watchdog alarm: when the log call cannot finish (the crash
// happened while the log or the allocator held its lock), the watchdog writes
// the signal and version straight to standard error (and to the log file when
// the handler could learn its descriptor) and ends the process; a fault inside
// the handler itself does the same at once.
#pragma once

#include <cstdint>

using os_panic_proc = void (*)();

// Installs panic_handler for SIGILL, SIGABRT, SIGBUS, SIGFPE and SIGSEGV (in
// that order) and gives the calling thread its alternate signal stack.
void os_panic_install();

// Gives the calling thread an alternate signal stack, released when the thread
// ends, so that a stack overflow on that thread still reaches the handler.
// 0, or -1 when the stack cannot be set up. Threads may call it once at start.
int32_t os_panic_thread_init();

// Traces "[dir][app_name]==>" at verb; -1 when not running as root; otherwise,
// for a non-empty dir, stores it as the dump directory and enables core files
// (os_panic_init_core_dump). 0.
int32_t os_painc_set_dump_dir(const char *dir, const char *app_name);

// Core-file size limit to unlimited and the core flag set; 0, or -1 with
// "setrlimit error: " logged.
int32_t os_panic_init_core_dump();

// Stores the procedure the handler calls after logging (null: none).
void os_panic_set_callback(os_panic_proc proc);

// Stores the application version the handler reports ("appver: ..."); the text
// must live as long as the process (null: empty).
void os_panic_set_version(const char *version);

// The signal handler itself; never returns to the interrupted code.
void panic_handler(int signo);
