// Address records built from text for the address tests; a text that does
// not parse fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libpal/network/os_ipaddr.h"

inline os_ipaddr parse(const char *text, uint16_t port = 0, int family = 0)
{
    os_ipaddr a;
    os_ipaddr_clear(&a);
    EXPECT_TRUE(os_ipaddr_set(&a, text, port, family)) << text;
    return a;
}

inline os_ipaddr unix_addr(const std::string &path, bool abstract)
{
    os_ipaddr a;
    os_ipaddr_clear(&a);
    EXPECT_TRUE(os_ipaddr_unix_set_cstr(&a, path.c_str(), abstract));
    return a;
}

inline std::string cstr(const os_ipaddr &a)
{
    char buf[OS_UNIXADDR_CSTR_MAXN];
    const char *s = os_ipaddr_cstr(&a, buf, sizeof buf);
    return s ? s : "(none)";
}
