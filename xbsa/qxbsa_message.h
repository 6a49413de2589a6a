// The XBSA message catalogue, trace lines, the session's message list and
// file, the thread's error list and the result change.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "liblocal/fs/qjshared.h"
#include "xbsa/qxbsa_handle.h"

struct errinfo;

// The id of an internal routine by its name; 1280 for an unknown name.
int qxbsa_function_id(const char *name);

struct qxbsa_catalog_entry {
    int32_t code;
    uint32_t level;
    const char *long_format;
    const char *short_text;
    const char *name;
};

// Forms of _qxbsa_message.
inline constexpr int QXBSA_FORM_SHORT = 1;
inline constexpr int QXBSA_FORM_LONG = 2;

// The XBSA version and the release text that heads trace lines when the
// options carry none.
inline constexpr int QXBSA_VERSION_MAJOR = 1, QXBSA_VERSION_MINOR = 0, QXBSA_VERSION_PATCH = 1;
extern const char qxbsa_build_release[];

int _qxbsa_message(qxbsa_session_t *s, int code, int form, ...);
// The number of a client library error (its code modulo 1000, sign dropped)
// that a posted message adds to its code base; 0 without an error.
int qxbsa_error_number(const errinfo *e);
// The bad-parameter message (QXBSA_RC_BAD_PARAMETER) naming the argument and what it held;
// the caller returns the code.
void _qxbsa_bad_param(qxbsa_session_t *s, const char *name, const char *value);
// Queues one message on the session's list and flushes the list; nothing
// with the debug level 0 or a level above it (an unset level keeps all).
int _qxbsa_vmessage(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e,
                    va_list args);
// Builds one trace line (cut at 1278 characters) into a new record owned
// by the caller; *out stays untouched when no line results.
int _qxbsa_create_message(qxbsa_session_t *s, qxbsa_message_t **out, int form, int level,
                          const qxbsa_catalog_entry *e, va_list args);
// Puts an error-level message (level 3 or lower, long form, not
// information) at the head of the calling thread's error list, whatever
// the session's debug level.
int _qxbsa_set_errorlist(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e,
                         va_list args);
void _qxbsa_change_result(qxbsa_session_t *s, int *result, int new_result, int force);
int _qxbsa_find_message(qxbsa_session_t *s, const qxbsa_catalog_entry **entry, int code);
int _qxbsa_find_result_string(qxbsa_session_t *s, const char **name, int code);
int _qxbsa_get_function_name(qxbsa_session_t *s, const char **name, int id);
int _qxbsa_get_current_function(qxbsa_session_t *s, int *id);
int _qxbsa_flush_message_list(qxbsa_session_t *s, qxbsa_message_t **list);
void _qxbsa_init_catalog_pp();

// The name of a function id without a session ("unknown function" outside
// 1281 to 1557).
const char *qxbsa_function_name(int id);
// The file tried last for sessions of other applications when TMPDIR is not
// set: "/tmp/xbsa.messages" below the system root unless set here.
void qxbsa_set_fallback_message_file(const char *path);
const char *qxbsa_fallback_message_file();
// The directory of the dry-run dump: the applications logs directory unless
// set here.
void qxbsa_set_dry_run_dir(const char *dir);
qj_shared_path qxbsa_dry_run_dir();
// Opens path for appending through the shared-directory opener (no final
// link, a regular file of the caller's own with one link). Absent on failure.
FILE *qxbsa_fopen_append(const char *path, mode_t mode);
