#include "libpal/os/posix/os_socket.h"

#include <signal.h>

bool os_socket_init_env() { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }
