// Socket layer of the platform library.
#pragma once

// Process-wide preparation, run once by pl_init: the broken-pipe signal is
// ignored so that writing to a closed peer returns an error instead of
// ending the process. Returns true.
bool os_socket_init_env();
