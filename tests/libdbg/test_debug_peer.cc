// Who the consoles without a login serve: the allow-list read from user
// names, a client whose user cannot be told, and the refusal's words.
#include "libdbg/debug_peer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "log_capture.h"

namespace {

TEST(DebugPeer, AllowListFromUserNames)
{
    passwd *nobody = getpwnam("nobody");
    passwd *daemon_user = getpwnam("daemon");
    if (!nobody || !daemon_user)
        GTEST_SKIP() << "needs the users nobody and daemon";
    dbg_peer_policy policy{};
    log_capture log;
    // The list mixes spaces, commas, semicolons and a tab, with an empty entry between the two
    // semicolons. Of its four names the unknown one is logged under the given key and skipped,
    // which leaves 3: the repeated name is counted again.
    EXPECT_EQ(dbg_peer_policy_set(&policy, " nobody,daemon;; no-such-user\tnobody ", "debug:test_users"), 3);
    EXPECT_NE(log.text().find("debug:test_users: no user [no-such-user] on this host, skipped"), std::string::npos)
        << log.text();
    // Root and the process's own effective user are allowed although the list does not name them.
    struct {
        uint32_t uid;
        bool allowed;
    } cases[] = {
        {0, true}, {(uint32_t)geteuid(), true}, {(uint32_t)nobody->pw_uid, true},
        {(uint32_t)daemon_user->pw_uid, true}, {54321, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dbg_peer_uid_allowed(&policy, c.uid), c.allowed) << c.uid;
    // Setting a null list replaces the earlier one. The next check compares with geteuid() and
    // does not simply expect false, because the process's own user stays allowed without a list.
    EXPECT_EQ(dbg_peer_policy_set(&policy, nullptr, "k"), 0);
    EXPECT_EQ(dbg_peer_uid_allowed(&policy, nobody->pw_uid), geteuid() == nobody->pw_uid);
}

TEST(DebugPeer, AClientWhoseUserCannotBeToldIsRefusedAndTheRefusalNamesTheUser)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    log_capture log;
    // Not an IP connection: the user cannot be told, so it is refused (and said once).
    dbg_peer_policy policy{};
    EXPECT_FALSE(dbg_peer_check(&policy, pair[0] + 1, "shell"));
    // The second refusal must still return false; only its log message is held back.
    EXPECT_FALSE(dbg_peer_check(&policy, pair[0] + 1, "shell"));
    std::string text = log.text();
    const std::string said = "the shell refuses a local client whose user cannot be told";
    size_t first = text.find(said);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching on from the end of the first match finds the message only if it was logged twice.
    EXPECT_EQ(text.find(said, first + said.size()), std::string::npos) << "logged once";
    close(pair[0]);
    close(pair[1]);
    char words[DBG_PEER_REFUSAL_SIZE];
    passwd *me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    // The refusal is written into the caller's buffer and names the effective user of this
    // process, so the expected text is built from the same user id.
    EXPECT_EQ(std::string(dbg_peer_refusal(words)),
              std::string("permission denied: the shell serves only user ") + me->pw_name + " and root");
}

}  // namespace
