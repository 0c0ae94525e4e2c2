// The outputs of a log context that higher libraries carry: the hand-off of
// each wanted message to the record log, the network syslog output, the
// network record output and the packet-capture kind of the log file. The log
// core only holds a table of hooks for them, which those libraries fill at
// start with log2_sinks_register, so that the core never includes them.
//
// Until a hook is registered its output does nothing, but the settings that
// name it (a syslog or record-output URL, a ".pcap" log file) are kept, shown
// by the status and applied to every context once the hook is registered.
// Open and close run under the context lock; a syslog message is composed
// before it and sent after it, under the syslog output's own guard. None of
// them may log through that context (report failures by their result instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

constexpr uint32_t LOG2_URL_SIZE = 1024;
constexpr uint32_t LOG2_SYSLOG_MSG_SIZE = 1536;  // room for one composed syslog message
constexpr int32_t LOG2_SYSLOG_ALONE = -2;        // a shared send that needs the client alone

struct log2_sinks {
    // Record log: every wanted message, also with LOG_BSV_ONLY; runs without
    // the context lock. rec_exit runs at the end of the default context.
    void (*rec_write)(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                      const char *msg) = nullptr;
    void (*rec_exit)() = nullptr;
    // Syslog client of one context: flags points at the context's prefix
    // flags for as long as the client lives. Null from open is a failure.
    void *(*syslog_open)(const char *url, const uint32_t *flags) = nullptr;
    // Composes the message of one line into out (LOG2_SYSLOG_MSG_SIZE bytes)
    // and returns its length; flags are the prefix flags of the line, when
    // its own time (seconds), for the header. Runs without any lock.
    uint32_t (*syslog_compose)(char *out, uint32_t flags, uint32_t level, const char *tag, const char *line,
                               int32_t len, time_t when) = nullptr;
    // Sends one composed message. With shared, other threads may send on the
    // same client meanwhile: a send that needs the client alone (a connect, a
    // stream's queue, a failure) does nothing and returns LOG2_SYSLOG_ALONE,
    // and the core calls again with the client alone. Else the send result.
    int32_t (*syslog_send)(void *client, const char *msg, uint32_t len, bool shared) = nullptr;
    void (*syslog_close)(void *client) = nullptr;
    // Network record sender of one context. Null from open is a failure.
    void *(*bsvnet_open)(const char *url) = nullptr;
    void (*bsvnet_close)(void *sender) = nullptr;
    // Capture writer for a log file named "*.pcap": appends with append,
    // else creates the file anew; max_size points at the file's current
    // maximum size. Null from open is a failure.
    void *(*pcap_open)(const char *path, bool append, const int32_t *max_size) = nullptr;
    void (*pcap_close)(void *writer) = nullptr;
    // The start-up hold of a context's log file ended (after the capture
    // writer, if any, was opened): records kept for it meanwhile may go.
    void (*pcap_hold_end)() = nullptr;
};

// Takes over every non-null member of hooks (the others stay as they were),
// then opens, in every context, the outputs whose settings wait for them.
// Call at start, before other threads log.
void log2_sinks_register(const log2_sinks *hooks);
// Closes what the hooks opened in every context, keeping its settings, and
// drops every hook.
void log2_sinks_unregister();

// Network syslog output of one context. The settings change under the
// context lock; the client is also guarded by the output's own guard, which
// the senders share (a datagram goes out whole by itself, and the client
// asks for the guard alone where lines could mix) and which opening, closing
// and a fork take alone. One waiting to take it alone keeps new sharers out,
// so that it never starves.
struct log2_syslog {
    char url[LOG2_URL_SIZE];   // as given; "" when none
    const uint32_t *flags;     // the owning context's prefix flags
    void *client;              // from the syslog hook, null while none
    std::atomic<uint32_t> guard{0};  // the sharers' count and state bits (log2_sink.cc)
};

// Network record output of one context.
struct log2_bsvnet {
    char url[LOG2_URL_SIZE];   // as given; "" when none
    void *sender;              // from the record-output hook, null while none
};

struct log2_file;

// Hands one wanted message to the record log (also with LOG_BSV_ONLY).
void log2_rec_write(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                    const char *msg);
// Shuts the record log down at the end of the default context.
void log2_rec_exit();

// Both opens keep the URL: -1 for an empty or too long URL (nothing kept) or
// when the registered hook failed; 0 otherwise, also while no hook is there.
int32_t log2_syslog_open(log2_syslog *s, const char *url);
void log2_syslog_close(log2_syslog *s);
// Composes the message of one line (see the hook); 0 while no hook is there.
uint32_t log2_syslog_compose(char *out, uint32_t flags, uint32_t level, const char *tag, const char *line,
                             int32_t len, time_t when);
// Sends a composed message on the output's client, if one is open. The caller
// holds no lock of the context.
void log2_syslog_send(log2_syslog *s, const char *msg, uint32_t len);
// Around a fork (the context lock held): prepare takes the guard alone, done
// gives it back; in the child, where the parent's waiters do not exist, it
// is simply free again.
void log2_syslog_fork_prepare(log2_syslog *s);
void log2_syslog_fork_done(log2_syslog *s);
void log2_syslog_fork_child(log2_syslog *s);
int32_t log2_bsvnet_open(log2_bsvnet *b, const char *url);
void log2_bsvnet_close(log2_bsvnet *b);

// Capture writer for path; null when it failed or no hook is registered
// (log2_pcap_ready tells the two apart).
void *log2_pcap_open(const char *path, bool append, const int32_t *max_size);
void log2_pcap_close(void *writer);
bool log2_pcap_ready();
void log2_pcap_hold_end();

// The table itself, for the two calls above: take copies the non-null
// members of h, drop empties the table.
void log2_sink_take(const log2_sinks *h);
void log2_sink_drop();
// Holds (or lets go) the opening of the syslog and record-output clients in
// every context; their settings are kept meanwhile. Letting go opens nothing
// by itself: log2_sink_attach does.
void log2_sink_hold(bool on);
// Opens the outputs of one context whose settings wait for a hook, or with
// detach closes them and keeps the settings. The caller holds the context
// lock (and the file's guard); these take the syslog guard themselves.
void log2_sink_attach(log2_syslog *s, log2_bsvnet *b, log2_file *f);
void log2_sink_detach(log2_syslog *s, log2_bsvnet *b, log2_file *f);
