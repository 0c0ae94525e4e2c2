// Addresses of the debug shell server as its own host sees them: which
// address a client on this host connects to (the -e client and the instance
// check), and whether a configured list keeps the shell on loopback only. The
// list is the configured "debug:shell_server_addr", read as the servers read
// it (os_ipaddr_list_next): entries split at ",", ";" and blanks, IPv6
// literals optionally in brackets.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>

// The listening list of an empty configuration: loopback only, both families.
constexpr const char *APP_SHELL_LOOPBACK_ADDRS = "127.0.0.1;::1";

// The host a local client reaches the server on: "127.0.0.1" for an empty
// list or one naming 127.0.0.1 or the IPv4 wildcard; else "::1" when it
// names ::1 or the IPv6 wildcard; else the list's first address (written to
// out, size bytes, truncated). Returns out or a constant text.
const char *app_shell_connect_host(const char *addresses, char *out, uint32_t size);
// True when every token is a loopback address (127.0.0.0/8, ::1, "localhost").
bool app_shell_addrs_loopback_only(const char *addresses);
