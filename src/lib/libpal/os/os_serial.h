// Serial ports: a descriptor opened for reading and writing, not the
// controlling terminal, in blocking mode, raw 8N1 at one of the supported
// speeds. Reads and writes go through os_fd_read_timeout / os_fd_write_all.
// The owner of the descriptor closes it; any thread may call.
#pragma once

#include <cstdint>

// Opens device at baud (38400, 19200, 9600, 4800, 2400, 1200 or 300). The
// descriptor, or -1 with "open %s error: ", "fcntl %s error: ",
// "tcgetattr error: " or "BaudRate=%d invaild" logged.
int os_serial_open(const char *device, int32_t baud);

// Closes a descriptor from os_serial_open; the system's result.
int32_t os_serial_close(int fd);
