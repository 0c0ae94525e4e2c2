// Settings that outlive a restart (tag "mish2"): `set -w` and the web
// console's Save button write a variable's value into the configuration file
// under the key the variable names (dvar.conf_key), through the INI store's
// atomic save, which keeps the file's comments and layout. Listings mark the
// values that differ from the file. The file is the one the process started
// with (g_app_settings.conf_path). Any console thread; saves are serialised.
#pragma once

#include <cstdint>

#include "libpal/value/dvar.h"

// Sets the variable and then writes value into the file. 0; otherwise a
// negative result with the reason in err (DVAR_ERR_SIZE bytes), the variable
// and the file unchanged: DVAR_ENOENT for no such variable, -1 for a
// variable without a key ("<name> is kept in no configuration key: not
// saved"), a file or directory the process may not write ("configuration is
// read-only: <path>"), a value the variable refuses (its own message) or a
// failed save (logged; the variable then holds the new value).
int32_t libsh_dvar_save(const char *name, const char *value, char *err);

// Installs the comparison with the file that the listings use; once, at the
// shell's start.
void libsh_save_init();
