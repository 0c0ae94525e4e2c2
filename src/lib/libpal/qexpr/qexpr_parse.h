// The rule text parser (inside the qexpr modules only): reads a rule text
// character by character into a new rule list, then runs its commands
// (@rule_mode, one level of @include). Re-entrant: all parse state is local.
#pragma once

#include <cstdint>

#include "libpal/qexpr/qexpr.h"

struct qexpr_list;

// Fills list (empty on entry) from text. 0, or -1 with the first error in
// err (QEXPR_ERR_SIZE bytes); the list is then the caller's to release.
int32_t qexpr_parse(const char *text, const qexpr_schema *schema, qexpr_list *list, char *err);
