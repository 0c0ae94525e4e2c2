// The log's settings: reading the "log" section of the configuration into a
// context, the status text of a context and the shell variable "log.level".
// It sits above the configuration store and the variable manager, which both
// log through the core below; the core itself knows nothing of them.
#pragma once

#include <cstdint>

struct log2_ctx;
struct dvar_mgr;

// Reads the "log" section ("log_<name>" with a name) of the configuration
// file into the default context, or into a new context once the default one
// was adopted by an earlier call. Returns the context; a missing or unreadable
// file leaves it as it was. Start-up only.
log2_ctx *log2_init(const char *conf_path, const char *name);

// The status as "key=value\n" lines, values quoted when they hold a blank, a
// tab or a semicolon; a tracked text the caller os_frees (null on failure).
char *log2_status_text(log2_ctx *ctx);

// Registers the shell variable "log.level" (levels by name) in mgr, for the
// default context. The result of dvar_mgr_add.
int32_t log2_dvar_register(dvar_mgr *mgr);
