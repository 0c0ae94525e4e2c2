/*
 * Appends a pointer to a list, searching first for an equal one when the list's flags ask for
 * uniqueness.
 */
#include "libpal/memory/mem_ptr.h"

#include "libpal/basic/vec.h"
#include "liblog/log2.h"

int32_t mem_ptr_add(vecptr *list, void *p)
{
    if (list == nullptr) {
        LOGE("pal", "expr[%s]: assert failed\n", "ctx!=NULL");
        return -1;
    }
    if ((list->flags & VEC_F_UNIQUE) != 0 && vecptr_find(list, p) >= 0)
        return 0;
    return vecptr_push(list, p) == 0 ? 0 : -1;
}
