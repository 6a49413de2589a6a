// Posting messages to the terminal, the message log (raw lines), the rendered
// and diagnostic logs and the installable hooks; opening and closing the logs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "liblocal/core/qjvarp.h"
#include "messages/msgrec.h"

// Posting flags.
constexpr uint32_t MSG_STDOUT = 0x001;
constexpr uint32_t MSG_STDERR = 0x002;
constexpr uint32_t MSG_LOG = 0x008;
constexpr uint32_t MSG_FORWARD = 0x010;
constexpr uint32_t MSG_AUDIT = 0x020;
constexpr uint32_t MSG_LOGONLY = 0x040;
constexpr uint32_t MSG_NOPREFIX = 0x080;
constexpr uint32_t MSG_LOG_IF_OPEN = 0x100;
constexpr uint32_t MSG_AUDIT_DATA = 0x200;

// Log flags (qj_msg_data.log_flags).
constexpr uint32_t MSGLOG_STDFDS = 0x01;
constexpr uint32_t MSGLOG_RAW = 0x02;
constexpr uint32_t MSGLOG_TRUNCATE = 0x04;
constexpr uint32_t MSGLOG_UPDATE = 0x08;
constexpr uint32_t MSGLOG_RENDERED = 0x10;
constexpr uint32_t MSGLOG_TEE = 0x20;
constexpr uint32_t MSGLOG_IDS = 0x40;
constexpr uint32_t MSGLOG_DIAG = 0x80;

// Raw-line buffers: fields 1 to 12, and the format with its arguments.
constexpr int MSGLOG_HEAD_SIZE = 1792;
constexpr int MSGLOG_BODY_SIZE = 18432;

typedef void (*auditlog_post_func_t)(uint32_t flags, errinfo *err);
typedef void (*msg_callback_t)(const char *text);

// Posting.
// The post hook's result when the hook took the message, else 0. The record
// stays the caller's.
int msg_post(uint32_t flags, errinfo *err);
template <typename... Args>
void msg_print(int msgnum, int code, uint32_t flags, msg_format<msg_pairs<Args...>> format,
               const Args &...args) requires msg_args<Args...>;
void msg_vprint(int msgnum, int code, uint32_t flags, const char *format, va_list ap);
char *msg_printbuf(errinfo *err, char *out, size_t size, const char *locale, int rendered);
void msg_render_debugfile(errinfo *err);
char *msg_get_static_preamble(char *buf, size_t size);
char *render_logline(const char *locale, const char *line);
// Internal: the message of a raw log line as this library writes it, as a new
// structured text (release with msg_structext_free, then free); absent when
// the line does not read.
structext *msg_logline_to_structext(const char *line);

// Log files.
FILE *msg_log_open(const char *path, const char *name, uint32_t flags);
FILE *msg_log_open_custom(const char *path, const char *name, uint32_t flags, int max_size_mb,
                          int versions, int check);
int msg_log_close();
FILE *setup_rendered_logfile(const char *path);
void setup_diag_logfile(const char *path);
void setup_diag_logfile_existing(FILE *fp);
int is_diag_log_fp_null();

// Hooks.
void msg_set_post_func(msg_post_func_t func);
void auditlog_set_post_func(auditlog_post_func_t func);
void msg_auditpost(uint32_t flags, errinfo *err);
void setlog_dtls_query_func(log_details_query_fn func);
void msg_callback_set(msg_callback_t func);
void msg_callback_call(const char *text);
void msg_tee_pause();
void msg_tee_resume();

// A listing line: posted as msg_post posts it to standard error alone, but
// held with the lines before it and written several at a time under one
// hold of the stream's lock (a bounded number of bytes, a bounded time
// apart). Every other line this layer writes, a fork, the process's exit and
// msg_held_flush write the held lines first, so none comes after a line
// posted later.
int msg_post_held(uint32_t flags, errinfo *err);
int msg_fprintf_held(FILE *fp, const char *format, ...);
void msg_held_flush();
// Internal, shared with the log checks.
int msg_fprintf_locked(FILE *fp, const char *format, ...);
char *msg_convert_newlines(char *dst, size_t size, const char *text, int mode);
char *msg_copy_nospace(char *dst, size_t size, const char *text);
char *render_logline_unescape(char *text);

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
void msg_print(int msgnum, int code, uint32_t flags, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
void msg_print(int msgnum, int code, uint32_t flags, msg_format<msg_pairs<Args...>> format,
               const Args &...args) requires msg_args<Args...>
{
    msg_engine::msg_print(msgnum, code, flags, format.text, msg_arg_pass(args)...);
}
