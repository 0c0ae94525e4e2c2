#include "libpal/os/os_thread.h"

int32_t os_thread_name_set(const char *) { return 0; }
int32_t os_thread_name_del() { return 0; }
void os_thread_name_exit() {}
