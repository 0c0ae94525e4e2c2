// Reads and writes on plain descriptors with time-outs: the read and write
// operations of serial-port streams and of the pipes of child processes.
// Any thread may call; nothing here keeps state.
#pragma once

#include <cstdint>

// Reads until len bytes arrived, end of file or an error other than an
// interrupted call, waiting for data before every read; timeout_ms is the
// budget of the whole call (negative: no limit, 0: only what is there now).
// Returns the bytes read (0 when nothing came in time), or -1 with
// "select error: " logged when the wait itself fails.
int32_t os_fd_read_timeout(int fd, void *buf, uint32_t len, int32_t timeout_ms);

// Writes all len bytes: interrupted writes are retried, a descriptor that
// would block is waited for. len, or -1 on any other error.
int32_t os_fd_write_all(int fd, const void *data, uint32_t len);
