// The message number of a module error, for the access layer's tests.
#pragma once

#include "module/util/tqv_error.h"

inline int msgnum(tqv_error_t e)
{
    return e && e->err ? static_cast<int>(e->err->structext.id) : -1;
}
