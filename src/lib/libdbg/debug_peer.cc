/*
 * Decides whether a console connection is served from the user id that owns its peer socket. Setup
 * turns a list of names into numeric ids in a policy; each check then asks the socket layer for
 * the peer's uid and compares it with root, the process's effective user and the policy's entries.
 * The policy is the caller's and is read here without a lock, so it must be filled before other
 * threads start checking.
 */
#include "libdbg/debug_peer.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_sock_diag.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr int64_t k_warn_every_ms = 60000;
constexpr uint32_t k_warn_slots = 64;

// The last warning per refused uid; the oldest slot is reused when all are taken.
struct warned {
    uint32_t uid;
    int64_t at;
};

std::mutex g_warn_lock;
warned g_warned[k_warn_slots];
uint32_t g_warned_used;
std::atomic<bool> g_lookup_failure_logged{false};

// Finds the uid's slot and the oldest one in a single pass under the lock. A refusal within the
// interval leaves the stored time alone, so steady retries still get logged: after a warning at 0,
// a try at 59999 ms is silent and one at 60000 ms warns again.
bool warn_due(uint32_t uid)
{
    int64_t now = os_mono_ms();
    std::lock_guard<std::mutex> hold(g_warn_lock);
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < g_warned_used; i++) {
        if (g_warned[i].uid == uid) {
            if (now - g_warned[i].at < k_warn_every_ms)
                return false;
            g_warned[i].at = now;
            return true;
        }
        if (g_warned[i].at < g_warned[oldest].at)
            oldest = i;
    }
    // Free slots are used up first; a 65th uid then overwrites the least recently warned one,
    // which would be warned about at once if it came back.
    uint32_t slot = g_warned_used < k_warn_slots ? g_warned_used++ : oldest;
    g_warned[slot] = {uid, now};
    return true;
}

std::string user_name(uint32_t uid)
{
    passwd pw{}, *found = nullptr;
    char buf[4096];
    if (getpwuid_r((uid_t)uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

bool uid_of(const std::string &name, uint32_t *uid)
{
    passwd pw{}, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    *uid = (uint32_t)found->pw_uid;
    return true;
}

void add_user(dbg_peer_policy *policy, const std::string &name, const char *key)
{
    char esc[LOG2_ESC_SIZE];
    uint32_t uid = 0;
    if (!uid_of(name, &uid)) {
        LOGW("dbg", "%s: no user [%s] on this host, skipped\n", key, log2_esc(LOG2_WARN, name.c_str(), esc, sizeof esc));
        return;
    }
    if (policy->count >= DBG_PEER_MAX_USERS) {
        LOGW("dbg", "%s: more than %u users, [%s] skipped\n", key, DBG_PEER_MAX_USERS,
             log2_esc(LOG2_WARN, name.c_str(), esc, sizeof esc));
        return;
    }
    policy->uids[policy->count++] = uid;
}

}  // namespace

int32_t dbg_peer_policy_set(dbg_peer_policy *policy, const char *names, const char *key)
{
    if (!LOG2_ASSERT("dbg", policy != nullptr))
        return 0;
    policy->count = 0;
    const char *p = names ? names : "";
    const char *seps = " \t,;";
    // Skips leading and repeated separators, so " a,,b" gives a and b, and ends the loop at the
    // terminator.
    while (*(p += strspn(p, seps))) {
        size_t n = strcspn(p, seps);
        add_user(policy, std::string(p, n), key ? key : "");
        p += n;
    }
    return (int32_t)policy->count;
}

bool dbg_peer_uid_allowed(const dbg_peer_policy *policy, uint32_t uid)
{
    // Tested before the policy, so both are served even when it is null or empty.
    if (uid == 0 || uid == (uint32_t)geteuid())
        return true;
    for (uint32_t i = 0; policy && i < policy->count; i++)
        if (policy->uids[i] == uid)
            return true;
    return false;
}

bool dbg_peer_check(const dbg_peer_policy *policy, os_socket sock, const char *what)
{
    uint32_t uid = 0;
    char why[256];
    int32_t rc = os_socket_peer_uid(sock, &uid, why, sizeof why);
    if (rc == OS_PEER_ELSEWHERE)
        return true;
    if (rc != OS_PEER_FOUND) {
        // The exchange lets just one of several threads failing together write the line; the
        // refusal applies to them all.
        if (!g_lookup_failure_logged.exchange(true))
            LOGW("dbg", "the %s refuses a local client whose user cannot be told: %s\n", what, why);
        return false;
    }
    if (dbg_peer_uid_allowed(policy, uid))
        return true;
    if (warn_due(uid))
        LOGW("dbg", "the %s refused a client of uid %u (%s): it serves only user %s and root\n", what, uid,
             user_name(uid).c_str(), user_name((uint32_t)geteuid()).c_str());
    return false;
}

const char *dbg_peer_refusal(char *out)
{
    str_sprintf_s(out, DBG_PEER_REFUSAL_SIZE, "permission denied: the shell serves only user %s and root",
                  user_name((uint32_t)geteuid()).c_str());
    return out;
}
