// Where a local client finds the debug shell server, and which configured
// lists keep it on loopback.
#include <gtest/gtest.h>

#include <string>

#include "libpal/tframe/app_shell_addr.h"

TEST(AppShellAddr, ConnectHostFollowsTheListeningList)
{
    struct {
        const char *list;
        const char *host;
    } cases[] = {
        {nullptr, "127.0.0.1"},
        {"", "127.0.0.1"},
        {" ; , ", "127.0.0.1"},
        {APP_SHELL_LOOPBACK_ADDRS, "127.0.0.1"},
        {"0.0.0.0", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"::", "::1"},
        {"::1;127.0.0.1", "127.0.0.1"},
        // A list naming other addresses is reached on its first one, unless
        // it also names a loopback or wildcard address.
        {"10.1.2.3", "10.1.2.3"},
        {" 10.1.2.3 ,10.9.9.9", "10.1.2.3"},
        {"10.1.2.3;0.0.0.0", "127.0.0.1"},
        {"fe80::1;::1", "::1"},
        {"127.0.0.2", "127.0.0.2"},
        {"localhost", "localhost"},
        {"host.example;::", "::1"},
    };
    for (const auto &c : cases) {
        char buf[64] = "";
        EXPECT_EQ(std::string(app_shell_connect_host(c.list, buf, sizeof buf)), c.host)
            << (c.list ? c.list : "(null)");
    }
}

TEST(AppShellAddr, LoopbackOnlyLists)
{
    struct {
        const char *list;
        bool loopback;
    } cases[] = {
        {"", true},
        {APP_SHELL_LOOPBACK_ADDRS, true},
        {"127.0.0.2, [::1]", true},
        {"LOCALHOST", true},
        {"0.0.0.0", false},
        {"::", false},
        {"127.0.0.1;192.168.1.5", false},
        {"myhost", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(app_shell_addrs_loopback_only(c.list), c.loopback) << c.list;
}
