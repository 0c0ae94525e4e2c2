// Shell environment array. Growing copies the pointers into a new array, so
// the old one is released only after the new one is complete.
#include "libsh/libsh_env.h"

#include <string.h>

#include <mutex>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"

extern char **environ;

namespace {

// Guards g_env and g_env_count. It is not recursive, so the _locked helpers expect the caller to
// hold it and must not take it again.
std::mutex g_env_lock;
char **g_env;        // null-terminated
// Entries in use, without the terminating null.
uint32_t g_env_count;

// Index of the entry that begins with name and "=", or -1. Lock held.
int32_t find_locked(const char *name)
{
    size_t len = strlen(name);
    // The "=" test stops a shorter name from matching a longer one: PATH is not found in
    // "PATHX=1". Indexing at len is in range because strncmp has already matched len characters.
    for (uint32_t i = 0; i < g_env_count; i++)
        if (strncmp(g_env[i], name, len) == 0 && g_env[i][len] == '=')
            return (int32_t)i;
    return -1;
}

// Appends an owned entry. Lock held; the entry is released on failure.
int32_t append_locked(char *entry)
{
    // One extra slot is for the new entry and one for the terminator: 3 entries need 5 slots, and
    // slot 4 stays null because the array starts zeroed.
    auto **grown = static_cast<char **>(os_calloc(g_env_count + 2, sizeof(char *)));
    if (!grown) {
        os_free(entry);
        return -1;
    }
    // With no entries g_env may still be null, which memcpy must not be given.
    if (g_env_count)
        memcpy(grown, g_env, g_env_count * sizeof(char *));
    grown[g_env_count++] = entry;
    os_free(g_env);
    g_env = grown;
    return 0;
}

void clear_locked()
{
    for (uint32_t i = 0; i < g_env_count; i++)
        os_free(g_env[i]);
    os_free(g_env);
    g_env = nullptr;
    g_env_count = 0;
}

}  // namespace

int32_t init_envv()
{
    std::lock_guard<std::mutex> guard(g_env_lock);
    clear_locked();
    uint32_t n = 0;
    while (environ && environ[n])
        n++;
    g_env = static_cast<char **>(os_calloc(n + 1, sizeof(char *)));
    if (!g_env)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        char *copy = os_strdup(environ[i]);
        if (!copy) {
            LOGE("mish2", "strdup error\n");
            break;
        }
        g_env[g_env_count++] = copy;
    }
    return 0;
}

void libsh_env_exit()
{
    std::lock_guard<std::mutex> guard(g_env_lock);
    clear_locked();
}

int32_t libsh_setenv(const char *name, const char *value)
{
    if (!LOG2_ASSERT("mish2", name != nullptr))
        return -1;
    // Built before the lock is taken and before the old entry goes, so a failed allocation leaves
    // the previous value in place.
    char *entry = os_asprintf("%s=%s", name, value ? value : "");
    if (!entry)
        return -1;
    std::lock_guard<std::mutex> guard(g_env_lock);
    int32_t i = find_locked(name);
    if (i < 0)
        return append_locked(entry);
    os_free(g_env[i]);
    g_env[i] = entry;
    return 0;
}

char *libsh_getenv(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_env_lock);
    int32_t i = find_locked(name);
    // Copied while the lock is held, since another thread may free the entry as soon as it is
    // released. For "A=xy" the value starts at offset 2.
    return i < 0 ? nullptr : os_strdup(g_env[i] + strlen(name) + 1);
}

int32_t libsh_unsetenv(const char *name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> guard(g_env_lock);
    int32_t i = find_locked(name);
    if (i < 0)
        return -1;
    os_free(g_env[i]);
    // The count includes the terminator: removing index 1 of 4 entries moves three pointers, the
    // entries at 2 and 3 and the null at 4.
    memmove(&g_env[i], &g_env[i + 1], (g_env_count - (uint32_t)i) * sizeof(char *));
    g_env_count--;
    return 0;
}

char *libsh_env_text()
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_env_lock);
    for (uint32_t i = 0; i < g_env_count; i++)
        if (str_buf_cat(b, g_env[i]) < 0 || str_buf_putc(b, '\n') < 0) {
            str_buf_free(b);
            return nullptr;
        }
    return str_buf_take_str(b);
}
