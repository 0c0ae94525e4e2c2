// Which local users a console serves (tag "dbg"). A console without a login
// (the TCP shell always, the web console without user and password) serves a
// connection from this host only when the client's socket belongs to the
// daemon's own user, to root, or to a user of the console's allow-list; the
// owner comes from the kernel (os_sock_diag.h). A client from another host is
// served as before (such an address is configured on purpose and warned
// about at start). A lookup that fails refuses.
//
// Threads: a policy is set before its console starts and only read after,
// by the event thread and the connection threads. The warnings' rate limit
// is the module's own state under its own lock.
#pragma once

#include <cstdint>

#include "libpal/os/posix/os_socket.h"

constexpr uint32_t DBG_PEER_MAX_USERS = 32;
constexpr uint32_t DBG_PEER_REFUSAL_SIZE = 160;

struct dbg_peer_policy {
    uint32_t uids[DBG_PEER_MAX_USERS];  // allowed beyond the daemon's own user and root
    uint32_t count;
};

// Fills policy from user names separated by blanks, commas or semicolons
// (null or empty: nobody beyond the daemon's user and root). An unknown name
// is skipped with a warning naming key; names beyond DBG_PEER_MAX_USERS too.
// The number of users allowed.
int32_t dbg_peer_policy_set(dbg_peer_policy *policy, const char *names, const char *key);
// True when a client of user uid is served.
bool dbg_peer_uid_allowed(const dbg_peer_policy *policy, uint32_t uid);
// Judges the client at the other end of sock for the console named what
// ("shell", "web console"): true to serve it. A refusal logs a warning with
// the client's uid (at most one a minute per uid); a lookup that fails logs
// its reason once per process.
bool dbg_peer_check(const dbg_peer_policy *policy, os_socket sock, const char *what);
// "permission denied: the shell serves only user <name> and root", the name
// being the daemon's user; into out (DBG_PEER_REFUSAL_SIZE bytes).
const char *dbg_peer_refusal(char *out);
