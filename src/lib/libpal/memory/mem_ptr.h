// Pointer lists: a vecptr used as a set of pointers when its flags carry
// VEC_F_UNIQUE. Not locked: the list's owner serialises access.
#pragma once

#include <cstdint>

struct vecptr;

// Adds p to list; with VEC_F_UNIQUE a pointer already present is not added
// again. 0, or -1 (a null list is logged as "ctx!=NULL").
int32_t mem_ptr_add(vecptr *list, void *p);
