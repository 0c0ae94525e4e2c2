/*
 * Writes a shell variable's value into the configuration file and tells the listings whether a
 * value differs from that file. A save first checks the variable, its key and the file access,
 * then sets the variable, reads its value back and stores that text under the key. The comparison
 * is a callback that reads the same file without taking the save lock.
 */
#include "libsh/libsh_save.h"

#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "libconf/conf.h"
#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_frame.h"
#include "libsh/libsh.h"

namespace {

// Held from the access check to the end of the write. Each save loads the whole file and writes it
// back, so two at once could lose one of the keys.
std::mutex g_save_lock;

const char *conf_path() { return g_app_settings.conf_path ? g_app_settings.conf_path : ""; }

bool file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The atomic save writes a file beside the old one and renames it over it:
// both the directory and (when it exists) the file must be writable.
bool writable(const char *path)
{
    // dirname may modify its argument, so it works on a copy. For a bare file name it gives ".".
    std::string copy(path);
    const char *dir = dirname(copy.data());
    if (access(dir, W_OK | X_OK) != 0)
        return false;
    return !file_exists(path) || access(path, W_OK) == 0;
}

// Returns true when the value differs from the file, and leaves the file's text in file_value,
// empty if there is none.
bool compare_with_file(const dvar *var, const char *value, char *file_value, uint32_t size)
{
    const char *path = conf_path();
    file_value[0] = 0;
    if (!path[0])
        return false;  // no file to compare with
    if (!file_exists(path))
        return true;  // nothing is kept yet
    // Passed as the default, this marker tells a missing key from one that is present but empty. A
    // missing key counts as different.
    const char *absent = "\x01";
    conf_read_key(path, var->conf_key, absent, file_value, size);
    if (strcmp(file_value, absent) == 0) {
        file_value[0] = 0;
        return true;
    }
    return strcmp(file_value, value) != 0;
}

int32_t write_key(const char *path, const char *key, const char *value, char *err)
{
    // A missing file is created, so the first save works without one.
    conf_handle *h = file_exists(path) ? conf_load(path) : conf_create(path);
    int32_t rc = h && conf_key_set_str(h, key, value) == 0 && conf_save(h) == 0 ? 0 : -1;
    conf_free(h);
    if (rc != 0) {
        LOGE("mish2", "saving %s into [%s] failed\n", key, path);
        str_sprintf_s(err, DVAR_ERR_SIZE, "saving into %s failed", path);
    }
    return rc;
}

}  // namespace

int32_t libsh_dvar_save(const char *name, const char *value, char *err)
{
    if (!LOG2_ASSERT("mish2", name != nullptr && value != nullptr && err != nullptr))
        return -1;
    err[0] = 0;
    dvar *var = dvar_mgr_find(libsh_dvar_mgr(), name);
    if (!var) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "The set variable '%s' does not exist", name);
        return DVAR_ENOENT;
    }
    if (!var->conf_key) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "%s is kept in no configuration key: not saved", name);
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_save_lock);
    const char *path = conf_path();
    // Checked before the variable is set, so a read-only configuration leaves the running value as
    // it was.
    if (!path[0] || !writable(path)) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "configuration is read-only: %s", path);
        return -1;
    }
    int32_t rc = libsh_dvar_set(name, value, err);
    if (rc < 0)
        return rc;
    // The file gets the value as the variable now reads it back (a level
    // name given in another case, a number's canonical form).
    char *now = static_cast<char *>(os_zmalloc(DVAR_VALUE_SIZE));
    if (!now)
        return -1;
    dvar_mgr_get(var, now, DVAR_VALUE_SIZE);
    // If the variable reads back as empty, the caller's text is written instead.
    rc = write_key(path, var->conf_key, now[0] ? now : value, err);
    if (rc == 0) {
        char esc[LOG2_ESC_SIZE];
        LOGI("mish2", "%s=%s saved into [%s]\n", name, log2_esc(LOG2_INFO, now, esc, sizeof esc), path);
    }
    os_free(now);
    return rc;
}

void libsh_save_init() { dvar_set_compare_proc(compare_with_file); }
