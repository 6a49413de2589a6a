// The module error object: what every failing tqv_ function returns (none on
// success). It names the raising function, the area of the module library
// that raised it, the kind of failure and, where there is one, a deep copy of
// the client-library record that carries the message.
//
// Out of memory is always the one process-wide object No_mem_err (is_static
// 1), whose name lives in the static buffer Fname; a later report overwrites
// an earlier one. Its fill and its clearing run under one lock.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"

struct tqv_error_s {
    int32_t is_static;
    int64_t area;
    int64_t code;
    char *func_name;
    int32_t saved_errno;
    errinfo *err;
};
typedef tqv_error_s *tqv_error_t;

// Areas.
enum {
    TQV_AREA_SESSION = 0,
    TQV_AREA_STREAM = 1,
    TQV_AREA_INDEX = 2,
    TQV_AREA_CLIENT = 3,
    TQV_AREA_LOGGER = 4,
    TQV_AREA_META = 5,
    TQV_AREA_BUFFER = 6,
    TQV_AREA_UTIL = 7,
    TQV_AREA_TOKENIZE = 8,
    TQV_AREA_PARMLIST = 9,
    TQV_AREA_PARM = 10,
    TQV_AREA_CFGTREE = 11,
    TQV_AREA_LOCKBOX = 600,
};

// Codes.
enum {
    TQV_ERR_NOMEM = 1,
    TQV_ERR_BAD_DATA = 2,
    TQV_ERR_INVALID = 3,
    TQV_ERR_UNWRAP = 4,
    TQV_ERR_CALL_FAILED = 5,
    TQV_ERR_END_OF_DATA = 6,
    TQV_ERR_XDR = 7,
    TQV_ERR_NOT_FOUND = 9,
    TQV_ERR_RETRIES = 10,
    TQV_ERR_AUTH_REFUSED = 12,
    TQV_ERR_MISSING_ARG = 13,
    TQV_ERR_BAD_VALUE = 15,
    TQV_ERR_SYSCALL = 16,
    TQV_ERR_STATE = 17,
    TQV_ERR_ALREADY_SET = 20,
    TQV_ERR_NOT_NAME_VALUE = 27,
    TQV_ERR_NO_CLIENT_NAME = 34,
    TQV_ERR_TRUNCATED = 37,
};

constexpr int TQV_FNAME_SIZE = 1024;
extern tqv_error_s No_mem_err;
extern char Fname[TQV_FNAME_SIZE];

// A new object with errno saved first and no record; code 1, or a failed
// allocation, gives No_mem_err (name cut to 1023 characters).
tqv_error_t tqv_error_create(const char *func_name, int64_t area, int64_t code);
// Replaces the object's record by a deep copy of record (the caller keeps
// record). Nothing happens when either is none.
void tqv_error_set_errinfo(tqv_error_t err, const errinfo *record);
// tqv_error_create, then tqv_error_set_errinfo.
tqv_error_t tqv_error_from_errinfo(const char *func_name, int64_t area, int64_t code,
                                   const errinfo *record);
// A copy of the record in the calling thread's ring of records (never freed
// by the caller; err_free releases its contents); code 0 and no text when the
// object has none. None for none.
errinfo *tqv_error_to_errinfo(tqv_error_t err);
// The record's message rendered in "C" (ascii) or the current locale (i18n),
// as a new text the caller frees; none when there is nothing to render.
char *tqv_error_get_ascii_text(tqv_error_t err);
char *tqv_error_get_i18n_text(tqv_error_t err);
// Frees a heap object; No_mem_err is only cleared. None does nothing.
void tqv_error_destroy(tqv_error_t err);

// tqv_error_create plus a fresh msg_create record: the raising pattern of the
// module functions (the typed arguments follow the format, as for msg_create).
template <typename... Args>
tqv_error_t tqv_error_raise(const char *func_name, int64_t area, int64_t code, int msgnum,
                            msg_format<msg_pairs<Args...>> format,
                            const Args &...args) requires msg_args<Args...>;

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
tqv_error_t tqv_error_raise(const char *func_name, int64_t area, int64_t code, int msgnum,
                            const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
tqv_error_t tqv_error_raise(const char *func_name, int64_t area, int64_t code, int msgnum,
                            msg_format<msg_pairs<Args...>> format,
                            const Args &...args) requires msg_args<Args...>
{
    return msg_engine::tqv_error_raise(func_name, area, code, msgnum, format.text,
                                       msg_arg_pass(args)...);
}
