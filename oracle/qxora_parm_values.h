// Typed reads of one channel parameter for the piece code: a text (empty
// when unset), a number, a time (-1 unset) or a flag. The first failed read
// is kept in *err and later reads through the same err do nothing, so a
// sequence of reads is checked once at its end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "oracle/qxora_parms.h"

inline std::string qxora_parm_text(qxora_parms_t *parms, const char *name, tqv_error_t *err)
{
    if (*err)
        return {};
    char *value = nullptr;
    *err = qxora_parms_get(parms, name, &value);
    std::string out = value ? value : "";
    free(value);
    return out;
}

inline int64_t qxora_parm_long(qxora_parms_t *parms, const char *name, tqv_error_t *err)
{
    if (*err)
        return 0;
    int64_t value = 0;
    *err = qxora_parms_get(parms, name, &value);
    return value;
}

inline bool qxora_parm_flag(qxora_parms_t *parms, const char *name, tqv_error_t *err)
{
    if (*err)
        return false;
    int32_t value = 0;
    *err = qxora_parms_get(parms, name, &value);
    return value != 0;
}
