// Reader filters written as rule expressions: the rules name the record's
// own fields, which each test reads by name from the record in place. The
// record log uses these unless other filter hooks are installed.
#pragma once

#include "libbsv/bsv_log.h"

// The rule-expression filter hooks. compile refuses a rule that names a field
// the record kind does not have ("var [%s] does not exist") and any other
// parse error with its line and column in err; the old rules then stay.
// Texts compare without regard to letter case.
const bsv_filter_ops *bsv_rule_filter_ops();
