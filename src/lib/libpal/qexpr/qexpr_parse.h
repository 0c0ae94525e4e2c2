// The rule text parser (inside the qexpr modules only): reads a rule text
// character by character into a new rule list, then runs its commands
// (@rule_mode, one level of @include). Re-entrant: all parse state is local.
#pragma once

#include <cstdint>

#include "libpal/qexpr/qexpr.h"

struct qexpr_list;

// The largest rule file read (an include or qexpr_load_rules); only regular
// files are read, so that a FIFO or a device cannot stall or flood a parse.
constexpr uint32_t QEXPR_MAX_FILE = 1 << 20;
// Why a rule file could not be read, from the errno of os_read_regular_text.
const char *qexpr_read_error(int err);

// Fills list (empty on entry) from text. 0, or -1 with the first error in
// err (QEXPR_ERR_SIZE bytes); the list is then the caller's to release.
int32_t qexpr_parse(const char *text, const qexpr_schema *schema, qexpr_list *list, char *err);
