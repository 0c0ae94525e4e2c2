// Start and stop of the platform library, and the host identity record that
// pl_init fills once, before other threads exist; read-only afterwards.
#pragma once

#include <cstdint>

struct host_info {
    char os_name[16];       // "linux"
    char cpu_name[16];      // "x64"
    uint8_t os_code;        // code in the record headers' OS table
    uint8_t cpu_code;       // code in the record headers' CPU table
    uint64_t mac;           // first hardware address, 0 when none
    uint64_t reserved;      // 0
    char host_name[128];    // "none" when the system gives "" or "(none)"
    int64_t start_sec;      // wall-clock seconds at start-up
    uint64_t start_ms;      // wall-clock milliseconds at start-up
    uint16_t app_id;        // filled on first use by the capture writer
};

extern host_info g_host_info;

// Runs once (later calls return 0 at once), before the process opens any file:
// closed standard descriptors opened on /dev/null, host identity, broken-pipe signal
// ignored, resource limits, file-creation mask 022, random seeds, memory module.
int32_t pl_init();
// Stops the thread-name registry and the log, then checks for leaks. Returns 0.
int32_t pl_exit();
