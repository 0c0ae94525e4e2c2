// The log file of a context: one text line per message behind a file prefix
// (date, time with microseconds, level, process id, thread name, tag), kept
// below its maximum size by cutting it to its newer half at a line boundary.
// A file deleted or renamed while it is open is noticed by a watcher thread
// of the file (inotify on its directory; a stat per line where inotify is not
// available) and recreated on a following line. The watcher takes no lock, so
// a fork (daemonizing) never inherits one held by it; a forked child leaves
// its parent's watcher alone and starts its own at its first line. The
// caller holds the context lock around every call that changes a setting;
// a line is written under the file's own guard only, so that composing,
// the other outputs and the write of other threads' lines overlap. Nothing
// here logs through the log call.
#pragma once

#include <pthread.h>
#include <time.h>

#include "liblog/log2_lock.h"

#include <atomic>
#include <cstdint>

constexpr int32_t LOG2_FILE_TEXT = 2;
constexpr int32_t LOG2_FILE_PCAP = 1;
constexpr int32_t LOG2_FILE_MAX_DEFAULT = 0x200000;
constexpr int32_t LOG2_FILE_MAX_LOWEST = 1024;

// Two groups of fields: the settings (path, dir, mode, max_size, kind, name,
// name_pending, open_failed, held) change only under the context lock, and
// all but mode (which only an open reads, under both locks) under the guard
// as well, so either lock is enough to read them; everything else belongs to
// the guard, which every function below takes itself. The writer of a line
// takes the guard alone, for the write and what follows it.
struct log2_file {
    log2_lock guard;
    char path[4096]{};                  // normalised absolute path once open
    char dir[2048]{};                   // directory for relative names; "" by default
    char mode[2]{'w', 0};               // "w" (truncate at open) or "a"
    int32_t max_size = LOG2_FILE_MAX_DEFAULT;  // bytes, never below LOG2_FILE_MAX_LOWEST
    int32_t kind = LOG2_FILE_TEXT;      // LOG2_FILE_TEXT or LOG2_FILE_PCAP
    bool open_failed = false;           // the last open failed: the output stays off
    // Start-up hold: lines kept in memory, the name only recorded.
    bool held = false;
    bool name_pending = false;          // name holds a file to open once released
    char name[4096]{};                  // the name as given while held
    void *pcap = nullptr;               // capture writer of the pcap kind
    int32_t fd = -1;                    // open text file, -1 when none
    uint64_t size = 0;                  // bytes in the file as this writer knows it
    uint64_t dev = 0, ino = 0;          // identity of the open file, for the stat check
    char *kept = nullptr;               // LOG2_FILE_HOLD_SIZE bytes of whole file lines while held
    uint32_t kept_len = 0;
    uint32_t dropped = 0;               // held lines that did not fit; once one is dropped, all later are
    // Watcher of the file's directory.
    int32_t watch_fd = -1;              // inotify descriptor, -1 when not watching
    int32_t stop_fd = -1;               // eventfd that ends the watcher
    uint32_t watch_gen = 0;             // fork generation the watcher was started in
    pthread_t watcher{};
    std::atomic<bool> gone{false};      // set by the watcher: the path may name another file now
    std::atomic<bool> watch_dead{false};  // the watcher ended on its own
    // A size cut that failed: not tried again before this monotonic second.
    int64_t cut_retry_s = 0;
    uint32_t cut_failed = 0;            // failed cuts in a row (the first is reported in the file)
    // Lines the file did not take (a read-only or full file system): told
    // through the other outputs when the trouble starts and when it ends.
    uint32_t lost = 0;                  // lines not written since the first failure
    int32_t lost_err = 0;               // the system error of the first failure
    // LOG2_FILE_NOTE_* waiting to be taken; written under the guard, read
    // without it first, so that a line with no note takes the guard once.
    std::atomic<uint8_t> note{0};
};

constexpr uint32_t LOG2_FILE_NOTE_SIZE = 4096 + 128;  // a note with the path
constexpr uint8_t LOG2_FILE_NOTE_FAILING = 1;  // writes started to fail
constexpr uint8_t LOG2_FILE_NOTE_BACK = 2;     // a write worked again after failures

constexpr int64_t LOG2_FILE_CUT_RETRY_S = 10;

constexpr uint32_t LOG2_FILE_HOLD_SIZE = 64 * 1024;

// Why an open failed: the file as composed and the system error.
struct log2_file_err {
    int32_t err;
    char path[4096 + 2048 + 2];
};

// Closes what is open and returns to the defaults, settings included.
void log2_file_init(log2_file *f);
// Records the directory for relative names (the caller creates it). -1 when too long.
int32_t log2_file_set_dir(log2_file *f, const char *dir);
void log2_file_set_size(log2_file *f, int32_t max_size);  // raised to 1024 when below
// Closes what is open and opens name (inside the directory when relative);
// while held, only records the name. 0, or -1 after the trace
// "fopen %s err\n" / "bsvf_pcap_file %s err\n" with why in *e (when given).
int32_t log2_file_open(log2_file *f, const char *name, log2_file_err *e);
// Composes one file line into out (size bytes, terminator included): the
// file prefix of the time now, level and tag, then text (len bytes). Its length.
uint32_t log2_file_compose(char *out, uint32_t size, const timespec &now, uint32_t level, const char *tag,
                           const char *text, uint32_t len);
// Writes one composed line with one write(2), whole or not at all: a part
// written before a failure is cut off again. 0, or -1 when the line could not
// be written even after reopening.
int32_t log2_file_write(log2_file *f, const char *line, uint32_t len);
// A note about lines the file did not take, for the other outputs: "log
// file %s: lines are not written: %s" when the writes start to fail, "log
// file %s: %u lines not written: %s" once a line is written again. True when
// one was written to out (size bytes); each is given once.
bool log2_file_take_note(log2_file *f, char *out, uint32_t size);
void log2_file_close(log2_file *f);
int32_t log2_file_get_fd(log2_file *f);  // -1 when none is open
// Closes the text file and opens it again at its path, appending: after an
// outside rotation the path names a new file. 0 (also when none is open or
// the file is held), or -1 with e filled.
int32_t log2_file_open_again(log2_file *f, log2_file_err *e);
// Holds the file: nothing opens, truncates or writes it; lines are kept in
// memory and a name given to log2_file_open is only recorded.
void log2_file_begin_hold(log2_file *f);
// Ends the hold: with open set, opens the recorded name (or keeps the open
// file), then writes a line counting the dropped lines and the kept lines.
// 0, or -1 when the recorded file could not be opened (why in *e).
int32_t log2_file_release(log2_file *f, bool open, log2_file_err *e);
// A name recorded while held that was not opened at the release.
bool log2_file_pending(const log2_file *f);
// The file as the status shows it: the open file's path, or the recorded
// name (in the file directory) while it waits to be opened. The context
// lock held.
void log2_file_shown_path(const log2_file *f, char *out, uint32_t size);
// Around a fork (the context's lock held): takes the guard and ends the
// watcher thread, which the next line in either process starts again; done
// gives the guard back.
void log2_file_fork_prepare(log2_file *f);
void log2_file_fork_done(log2_file *f);
// The same in the child, where threads queued for the guard in the parent are gone.
void log2_file_fork_child(log2_file *f);
