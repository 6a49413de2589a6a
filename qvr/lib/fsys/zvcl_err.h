// Appliance library errors, versions and capabilities: the mapping of the
// library's error numbers to codes, the library's text for an error, the
// library and appliance (ZVOS) versions with their minimum tests, the named
// capability tests, the default compatibility check and the capability word.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_lib.h"

struct errinfo;

// Library error number -> class and number: 5034 and 5040 are class 29
// (number e mod 1000); every other is class 1 with a system error number.
int zvcl_errno_map(int e);
void zvcl_err_split(int e, int *cls, int *number);
int zvcl_err_class(int e);
int zvcl_err_number(int e);
// class * 10000 + number.
int zvcl_err_code(int e);

// A new copy of the library's text for e (the caller frees it); *text too.
char *qx_zvcl_get_last_error_info(int e, char **text);
// A library failure as the numbered message: format's arguments are given as
// (tag, text) pairs before the error number and the library's text, which
// this call appends (a literal format counts the pairs and these two); the
// code is mapped from e.
template <typename... Args>
errinfo *zvcl_lib_error(int msgnum, int e, msg_format<msg_pairs<Args...> + 2> format,
                        const Args &...args) requires msg_args<Args...>;
// The same with a given code.
template <typename... Args>
errinfo *zvcl_lib_error_code(int msgnum, int code, int e, msg_format<msg_pairs<Args...> + 2> format,
                             const Args &...args) requires msg_args<Args...>;

// Versions compared number by number from the major number on.
bool zvcl_version_at_least(const zvp_version_t *v, unsigned major, unsigned minor, unsigned patch,
                           unsigned engineering);
// Equality over the first depth + 1 numbers (depth 0..3; any other: equal).
bool zvcl_version_equal(const zvp_version_t *a, const zvp_version_t *b, int depth);

errinfo *qx_zvcl_log_to_zvos(int32_t cd, const char *text);
errinfo *qx_zvcl_version(zvp_version_t *out);
errinfo *qx_zvcl_min_version(const char *minimum);
errinfo *qx_zvcl_min_version_v2(const char *minimum, int *flag);
errinfo *qx_zvcl_get_system_info(int32_t cd, zvp_sysinfo_t *out);
// Fields of "Stovane OS %d.%d.%d.%d-%d" found (0 on any failure).
int parse_zvos_version(const char *text, int *major, int *minor, int *patch, int *eng, int *build);
int qx_zvcl_get_zvos_version(int32_t cd, int *major, int *minor, int *patch, int *eng, int *build);
errinfo *qx_zvcl_min_zvos_version(int32_t cd, unsigned major, unsigned minor);
errinfo *qx_zvcl_min_zvos_version_v2(int32_t cd, unsigned major, unsigned minor, int *flag);
errinfo *qx_zvcl_is_zvct_capable(int32_t cd, int *flag);
errinfo *qx_zvcl_is_zvcr_capable(int32_t cd, int *flag);
errinfo *qx_zvcl_is_fss_capable(int32_t cd);
errinfo *qx_zvcl_is_zvct_recall_throw_overflow_error_capable(int32_t cd, int *flag);
errinfo *qx_zvcl_is_smt_capable(int32_t cd);
int qx_zvcl_is_vsr_capable(int32_t cd_a, int32_t cd_b);
int qx_zvcl_skip_fastcopy(int32_t cd);
errinfo *qx_zvcl_zvos_compatible(int32_t cd);
errinfo *qx_zvcl_get_capability(int32_t cd, uint32_t *word);

// The C-variadic engines of the checked calls above (see messages/msgrec.h);
// nargs is the number of pairs the call was given.
namespace msg_engine {
errinfo *zvcl_lib_error(int msgnum, int e, const char *format, int nargs, ...);
errinfo *zvcl_lib_error_code(int msgnum, int code, int e, const char *format, int nargs, ...);
}  // namespace msg_engine

template <typename... Args>
errinfo *zvcl_lib_error(int msgnum, int e, msg_format<msg_pairs<Args...> + 2> format,
                        const Args &...args) requires msg_args<Args...>
{
    return msg_engine::zvcl_lib_error(msgnum, e, format.text, msg_pairs<Args...>,
                                      msg_arg_pass(args)...);
}

template <typename... Args>
errinfo *zvcl_lib_error_code(int msgnum, int code, int e, msg_format<msg_pairs<Args...> + 2> format,
                             const Args &...args) requires msg_args<Args...>
{
    return msg_engine::zvcl_lib_error_code(msgnum, code, e, format.text, msg_pairs<Args...>,
                                           msg_arg_pass(args)...);
}
