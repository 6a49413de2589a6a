// Typed parameters: one setting of a module program, made from a constant
// definition record and holding its current value as text (a value list for
// the value-list type).
//
// State of a tqv_parm_t: it owns parm_name, value_spec and parm_value. The
// value is replaced whole on every set and the old one is freed first, so a
// failed set leaves the parameter without a value; a get stores the default
// first when there is none. initialized is 1 once tqv_parm_init succeeded.
// A parameter has no lock: one thread at a time.
#pragma once

#include <cstdint>

#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// Type codes.
enum : int32_t {
    TQV_PARM_CHAR = 1,
    TQV_PARM_BOOL = 2,
    TQV_PARM_LONG = 3,
    TQV_PARM_STRING = 4,
    TQV_PARM_LEVEL = 5,
    TQV_PARM_TIME = 6,
    TQV_PARM_VALLIST = 7,
    TQV_PARM_ALIAS = 8,
};

// Support states.
enum : int32_t {
    TQV_PARM_SUPPORTED = 0,
    TQV_PARM_DEPRECATED = 1,
    TQV_PARM_UNSUPPORTED = 2,
    TQV_PARM_IGNORED = 3,
};

// Handler operations.
enum : int {
    TQV_PARM_SET = 1,
    TQV_PARM_GET = 2,
};

struct tqv_parm_def_t {
    const char *name;
    int32_t type;
    const char *value_spec;
    int32_t state;
};

struct tqv_parm_t {
    char *parm_name;
    int32_t parm_type;
    char *value_spec;
    void *parm_value;  // char * for every type but TQV_PARM_VALLIST (val *)
    int32_t initialized;
    int32_t state;
};

// A zero-filled parameter (none when memory runs out); the caller destroys it.
tqv_parm_t *tqv_parm_create();
// Fills parm from def and stores the default; an initialised parameter is
// left as it is.
tqv_error_t tqv_parm_init(tqv_parm_t *parm, const tqv_parm_def_t *def);
// A deep copy, or none when any copy fails (nothing leaks).
tqv_parm_t *tqv_parm_dupe(const tqv_parm_t *parm);
// Frees everything the parameter owns and the record; none is accepted.
void tqv_parm_destroy(tqv_parm_t *parm);
// Writes the parameter as a dump block to the named destination (all for
// none or ""); secret values appear masked. Nothing without a logger.
void tqv_parm_dump(const tqv_parm_t *parm, tqv_logger_t logger, const char *destination);

// The handlers. For TQV_PARM_SET value is the text (a val * for the value
// list), none storing the default; for TQV_PARM_GET it points to the typed
// result: char, int32_t (1/0), int64_t, char * (caller frees; none for an
// empty value), int32_t level code, int64_t seconds, val * (caller frees).
tqv_error_t tqv_parm_char(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_bool(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_long(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_string(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_level(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_time(tqv_parm_t *parm, int op, void *value);
tqv_error_t tqv_parm_vallist(tqv_parm_t *parm, int op, void *value);
// Only TQV_PARM_SET: stores the value rule (the target's name).
tqv_error_t tqv_parm_alias(tqv_parm_t *parm, int op);

// The value as a new text the caller frees (none for an empty string); a
// value list fails.
tqv_error_t tqv_parm_get_string(tqv_parm_t *parm, char **result);
// The default part of a long's value rule as a new text ("0" when there
// is none); one that does not fit 64 bits fails.
tqv_error_t tqv_parm_long_get_default(const tqv_parm_t *parm, char **result);
// The range part of a long's value rule; the full signed range without one.
tqv_error_t tqv_parm_long_get_range(const tqv_parm_t *parm, int64_t *min, int64_t *max);
