// The message number of a module error, for the access layer's tests.
#pragma once

#include "module/util/tqv_error.h"

inline int msgnum(tqv_error_t e)
{
    return e && e->err ? static_cast<int>(e->err->structext.id) : -1;
}

// The message number of an error the caller no longer needs, which is freed.
inline int msgnum_freed(tqv_error_t e)
{
    int n = msgnum(e);
    tqv_error_destroy(e);
    return n;
}
