// The network record output ("bsvnet"): sends the record log's network
// packets over UDP to the receiver a URL names ("udp://host:port", or
// "udps://..." for enciphered packets; port 514 when absent).
//
// Opening starts a thread named "bsvnet" that resolves the host and connects
// the socket, so that a slow resolver never holds up a logging thread; the
// first packet logged meanwhile is kept and sent once the socket is open,
// later ones are lost until then. The socket, its state and the kept packet
// are guarded by the output's own lock. Closing removes the network callback
// (waiting for a send under way), waits for the opener and closes the socket.
//
// The log core opens and closes this output under a log context's lock, so
// nothing here logs directly: refusals and the opener's failure are kept with
// bsv_log_later and appear with the next log line.
#pragma once

#include <cstdint>

struct log_bsv_udp;

// New closed output, or null.
log_bsv_udp *log_bsv_udp_new();
// Starts the output towards url and installs it as the network callback.
// 0; -1 when the URL does not parse ("url_parser%s failed\n", dbg level)
// or names "udps" while no key is set (the setting "log:bsvlog_key"; warned).
int32_t log_bsv_udp_open(log_bsv_udp *out, const char *url);
// Stops the output; it may be opened again.
void log_bsv_udp_close(log_bsv_udp *out);
// Closes and frees; null is ignored.
void log_bsv_udp_free(log_bsv_udp *out);

// What the output was told, for status and tests.
const char *log_bsv_udp_host(const log_bsv_udp *out);
int32_t log_bsv_udp_port(const log_bsv_udp *out);
