// Error objects: console objects of object_type "gterror" with a severity, a
// reason code and a localisable numbered message ("msg"), created from a
// reason, a message literal or an errinfo record, chained ("next", oldest
// last), traced ("trace": frames newest first), translated and printed.
//
// An absent error is success everywhere. The caller owns every error it is
// given back and frees it with gt_obj_free. Message arguments are (kind,
// text) pairs as for msg_create (messages/msgrec.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "cvn/libgtb/obj.h"
#include "messages/msgrec.h"

// Severities, one bit each.
enum : int32_t {
    GT_SEV_FYI = 1,
    GT_SEV_WARNING = 2,
    GT_SEV_RETRYABLE = 4,
    GT_SEV_RECOVERABLE = 8,
    GT_SEV_FATAL = 16,
};

// A new error with object_type, severity, reason, the location and, when
// the reason has a literal, its "msg" at level 1. Absent on failure.
gt_obj_t *gt_error_create(const char *file, int line, int severity, int reason);
// A new error with "errnum" and the message of the literal with its
// arguments at `level` (1 for 0); an absent or empty literal leaves the
// reason's message. Absent only when the object cannot be built.
gt_obj_t *gt_error_vnew_errnum(int severity, int reason, int errnum, int level, const char *literal,
                               va_list ap);
// Creates as gt_error_new and stores it in *out, or chains it onto *out's
// error; returns *out.
gt_obj_t *gt_error_vadd(gt_obj_t **out, int severity, int reason, int level, const char *literal,
                        va_list ap);
// Absent for an absent record. Releases the record's structured message
// (the caller still frees the record) and reports "ERROR generated".
gt_obj_t *gt_error_from_errinfo(const char *file, int line, errinfo *err);
// Adds a location frame; with *out absent it first creates an error of
// severity 1, reason 0 at file and line. 0 when an attribute cannot be added.
int gt_error_trace(gt_obj_t **out, const char *file, int line, const char *function,
                   const char *filevers);
// Chains a copy of err's attributes onto *out's error (a copy of err when
// *out is absent); err stays the caller's.
int gt_error_chain(gt_obj_t **out, const gt_obj_t *err);

// 0 for an object that is not a "gterror" or lacks the attribute.
int32_t gt_error_severity(const gt_obj_t *err);
int32_t gt_error_reason(const gt_obj_t *err);
int32_t gt_error_errnum(const gt_obj_t *err);
// Set at the top level and in the first frame.
int gt_error_set_severity(gt_obj_t *err, int32_t severity);
int gt_error_set_reason(gt_obj_t *err, int32_t reason);
int gt_error_set_errnum(gt_obj_t *err, int32_t errnum);
// The top-level "msg", else the first found in the frames; pointers into err.
gt_attr_t *gt_error_findmsg(const gt_obj_t *err);
char *gt_error_text(const gt_obj_t *err);
int32_t gt_error_level(const gt_obj_t *err);
gt_attr_t *gt_error_findtrace(const gt_obj_t *err);
int gt_error_vsetmsg(gt_obj_t *err, int level, const char *literal, va_list ap);
// A new "msg" attribute; absent when the literal is absent or has no colon.
gt_attr_t *gt_msgattr_new(int level, const char *literal, va_list ap);
// The reason's message literal, or absent.
const char *gt_error_reason_text(int reason);
const char *gt_error_severity_name(int severity);
int gt_error_msg_severity(int severity);

// Renders "text" again from "form", "id" and the arguments, for the message
// and that of the top-level "next": language "xml" gives the XML form, an
// absent language the process locale. 1 on success.
int gt_error_translate(const char *language, gt_obj_t *err);
// One line per error of the chain, oldest first; a new string (free()).
char *gt_error_fulltext(const gt_obj_t *err);
void gt_error_print(const gt_obj_t *err);
// One report line when the severity passes the debug level; the trace at
// debug level 6 and above. An absent stream is standard error.
void gt_error_fprint(FILE *stream, const char *prefix, const gt_obj_t *err);
void gt_error_fprint_trace(FILE *stream, const gt_obj_t *err);
// The frames' message texts (levels 8 and up joined by " : ", else the first
// lower one) as a new string in *text; the highest level in *level.
int gt_error_collect_text(const gt_obj_t *err, char **text, int32_t *level);
// Drops "trace" and adds a "msg" made from the collected text.
int gt_error_flatten(gt_obj_t *err);

// The checked fronts: arguments are (kind, text) pairs.
namespace gt_error_engine {
gt_obj_t *gt_error_new(int severity, int reason, int level, const char *literal, ...);
gt_obj_t *gt_error_new_errnum(int severity, int reason, int errnum, int level, const char *literal,
                              ...);
gt_obj_t *gt_error_add(gt_obj_t **out, int severity, int reason, int level, const char *literal,
                       ...);
int gt_error_setmsg(gt_obj_t *err, int level, const char *literal, ...);
gt_attr_t *gt_msgattr_create(int level, const char *literal, ...);
}  // namespace gt_error_engine

template <typename... Args>
gt_obj_t *gt_error_new(int severity, int reason, int level, msg_format<msg_pairs<Args...>> literal,
                       const Args &...args) requires msg_args<Args...>
{
    return gt_error_engine::gt_error_new(severity, reason, level, literal.text,
                                         msg_arg_pass(args)...);
}

template <typename... Args>
gt_obj_t *gt_error_new_errnum(int severity, int reason, int errnum, int level,
                              msg_format<msg_pairs<Args...>> literal,
                              const Args &...args) requires msg_args<Args...>
{
    return gt_error_engine::gt_error_new_errnum(severity, reason, errnum, level, literal.text,
                                                msg_arg_pass(args)...);
}

template <typename... Args>
gt_obj_t *gt_error_add(gt_obj_t **out, int severity, int reason, int level,
                       msg_format<msg_pairs<Args...>> literal,
                       const Args &...args) requires msg_args<Args...>
{
    return gt_error_engine::gt_error_add(out, severity, reason, level, literal.text,
                                         msg_arg_pass(args)...);
}

template <typename... Args>
int gt_error_setmsg(gt_obj_t *err, int level, msg_format<msg_pairs<Args...>> literal,
                    const Args &...args) requires msg_args<Args...>
{
    return gt_error_engine::gt_error_setmsg(err, level, literal.text, msg_arg_pass(args)...);
}

template <typename... Args>
gt_attr_t *gt_msgattr_create(int level, msg_format<msg_pairs<Args...>> literal,
                             const Args &...args) requires msg_args<Args...>
{
    return gt_error_engine::gt_msgattr_create(level, literal.text, msg_arg_pass(args)...);
}
