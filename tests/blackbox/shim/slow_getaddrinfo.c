/* Loaded with LD_PRELOAD: every getaddrinfo call waits 200 ms first, as a
   slow resolver would, so that a thread resolving at start-up is still at it
   when the process forks. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <netdb.h>
#include <stddef.h>
#include <time.h>

typedef int (*getaddrinfo_fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    getaddrinfo_fn real = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
    struct timespec delay = {0, 200 * 1000 * 1000};
    while (nanosleep(&delay, &delay) != 0) {
    }
    return real ? real(node, service, hints, res) : EAI_SYSTEM;
}
