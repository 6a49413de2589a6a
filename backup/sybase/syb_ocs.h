// The Open Client (CT-Library, CS-Library) types, constants and entry-point
// table `syb_API`, bound at run time from the five libraries.
//
// State: `syb_API` holds the 25 entry points and the five library handles; it
// is filled once per process by `syb_load_ocs_api` under one mutex and never
// emptied again, so a filled table may be read by any thread without a lock.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

extern "C" {

typedef int32_t CS_INT;
typedef int32_t CS_RETCODE;
typedef int16_t CS_SMALLINT;
typedef char CS_CHAR;
typedef unsigned char CS_BYTE;
typedef void CS_VOID;
typedef CS_INT CS_MSGNUM;

// Opaque handles; the client library owns what they point at.
struct CS_CONTEXT;
struct CS_CONNECTION;
struct CS_COMMAND;
struct CS_LOCALE;

enum : CS_INT {
    CS_MAX_NAME = 132,
    CS_MAX_MSG = 1024,
    CS_SQLSTATE_SIZE = 8,
};

struct CS_DATAFMT {
    CS_CHAR name[CS_MAX_NAME];
    CS_INT namelen;
    CS_INT datatype;
    CS_INT format;
    CS_INT maxlength;
    CS_INT scale;
    CS_INT precision;
    CS_INT status;
    CS_INT count;
    CS_INT usertype;
    CS_LOCALE *locale;
};

struct CS_CLIENTMSG {
    CS_INT severity;
    CS_MSGNUM msgnumber;
    CS_CHAR msgstring[CS_MAX_MSG];
    CS_INT msgstringlen;
    CS_INT osnumber;
    CS_CHAR osstring[CS_MAX_MSG];
    CS_INT osstringlen;
    CS_INT status;
    CS_BYTE sqlstate[CS_SQLSTATE_SIZE];
    CS_INT sqlstatelen;
};

struct CS_SERVERMSG {
    CS_MSGNUM msgnumber;
    CS_INT state;
    CS_INT severity;
    CS_CHAR text[CS_MAX_MSG];
    CS_INT textlen;
    CS_CHAR svrname[CS_MAX_NAME];
    CS_INT svrnlen;
    CS_CHAR proc[CS_MAX_NAME];
    CS_INT proclen;
    CS_INT line;
    CS_INT status;
    CS_BYTE sqlstate[CS_SQLSTATE_SIZE];
    CS_INT sqlstatelen;
};

typedef CS_RETCODE (*syb_clientmsg_cb)(CS_CONTEXT *, CS_CONNECTION *, CS_CLIENTMSG *);
typedef CS_RETCODE (*syb_csmsg_cb)(CS_CONTEXT *, CS_CLIENTMSG *);
typedef CS_RETCODE (*syb_servermsg_cb)(CS_CONTEXT *, CS_CONNECTION *, CS_SERVERMSG *);

}  // extern "C"

enum : CS_INT {
    CS_SUCCEED = 1,
    CS_FAIL = 0,
    CS_END_DATA = -204,
    CS_END_RESULTS = -205,
    CS_UNUSED = -99999,
    CS_NULLTERM = -9,
    CS_GET = 33,
    CS_SET = 34,
    CS_CLEAR = 35,
    CS_INIT = 36,
    CS_STATUS = 37,
    CS_MSGLIMIT = 38,
    CS_VERSION_150 = 15001,
    CS_SERVERMSG_CB = 2,
    CS_CLIENTMSG_CB = 3,
    CS_MESSAGE_CB = 9119,
    CS_USERNAME = 9100,
    CS_PASSWORD = 9101,
    CS_APPNAME = 9102,
    CS_SEC_EXTENDED_ENCRYPTION = 9135,
    CS_SEC_NON_ENCRYPTION_RETRY = 9213,
    CS_SEC_NETWORKAUTH_LOCAL = 9214,
    CS_USERKEY = 9235,
    CS_LANG_CMD = 148,
    CS_CANCEL_CURRENT = 6000,
    CS_CANCEL_ALL = 6001,
    CS_FORCE_EXIT = 300,
    CS_FORCE_CLOSE = 301,
    CS_CLIENTMSG_TYPE = 4700,
    CS_SERVERMSG_TYPE = 4701,
    CS_ALLMSG_TYPE = 4702,
    CS_CURSOR_DECLARE = 700,
    CS_CURSOR_OPEN = 701,
    CS_CURSOR_ROWS = 703,
    CS_CURSOR_CLOSE = 706,
    CS_DEALLOC = 711,
    CS_READ_ONLY = 2,
    CS_ROW_RESULT = 4040,
    CS_CURSOR_RESULT = 4041,
    CS_PARAM_RESULT = 4042,
    CS_STATUS_RESULT = 4043,
    CS_CMD_DONE = 4046,
    CS_CMD_SUCCEED = 4047,
    CS_CMD_FAIL = 4048,
    CS_CHAR_TYPE = 0,
    CS_LONGCHAR_TYPE = 2,
    CS_INT_TYPE = 8,
    CS_FMT_NULLTERM = 1,
};

// The entry points in the order the table lists them, then the handles.
struct syb_api_table {
    CS_RETCODE(*ct_diag)
    (CS_CONNECTION *, CS_INT operation, CS_INT type, CS_INT index, CS_VOID *buffer);
    CS_RETCODE (*ct_cancel)(CS_CONNECTION *, CS_COMMAND *, CS_INT type);
    CS_RETCODE(*ct_callback)
    (CS_CONTEXT *, CS_CONNECTION *, CS_INT action, CS_INT type, CS_VOID *func);
    CS_RETCODE(*ct_fetch)
    (CS_COMMAND *, CS_INT type, CS_INT offset, CS_INT option, CS_INT *rows_read);
    CS_RETCODE (*ct_init)(CS_CONTEXT *, CS_INT version);
    CS_RETCODE (*ct_send)(CS_COMMAND *);
    CS_RETCODE (*ct_connect)(CS_CONNECTION *, CS_CHAR *server, CS_INT length);
    CS_RETCODE(*ct_bind)
    (CS_COMMAND *, CS_INT item, CS_DATAFMT *, CS_VOID *buffer, CS_INT *copied,
     CS_SMALLINT *indicator);
    CS_RETCODE (*ct_results)(CS_COMMAND *, CS_INT *result_type);
    CS_RETCODE (*ct_exit)(CS_CONTEXT *, CS_INT option);
    CS_RETCODE (*ct_close)(CS_CONNECTION *, CS_INT option);
    CS_RETCODE (*ct_cmd_alloc)(CS_CONNECTION *, CS_COMMAND **);
    CS_RETCODE (*ct_cmd_drop)(CS_COMMAND *);
    CS_RETCODE(*ct_cmd_props)
    (CS_COMMAND *, CS_INT action, CS_INT property, CS_VOID *buffer, CS_INT length,
     CS_INT *out_length);
    CS_RETCODE(*ct_command)
    (CS_COMMAND *, CS_INT type, CS_CHAR *buffer, CS_INT length, CS_INT option);
    CS_RETCODE (*ct_con_alloc)(CS_CONTEXT *, CS_CONNECTION **);
    CS_RETCODE (*ct_con_drop)(CS_CONNECTION *);
    CS_RETCODE(*ct_con_props)
    (CS_CONNECTION *, CS_INT action, CS_INT property, CS_VOID *buffer, CS_INT length,
     CS_INT *out_length);
    CS_RETCODE(*ct_cursor)
    (CS_COMMAND *, CS_INT type, CS_CHAR *name, CS_INT name_length, CS_CHAR *text,
     CS_INT text_length, CS_INT option);
    CS_RETCODE (*cs_ctx_alloc)(CS_INT version, CS_CONTEXT **);
    CS_RETCODE (*cs_ctx_drop)(CS_CONTEXT *);
    CS_RETCODE(*cs_config)
    (CS_CONTEXT *, CS_INT action, CS_INT property, CS_VOID *buffer, CS_INT length,
     CS_INT *out_length);
    CS_RETCODE (*cs_loc_alloc)(CS_CONTEXT *, CS_LOCALE **);
    CS_RETCODE(*cs_locale)
    (CS_CONTEXT *, CS_INT action, CS_LOCALE *, CS_INT type, CS_CHAR *buffer, CS_INT length,
     CS_INT *out_length);
    CS_RETCODE (*cs_loc_drop)(CS_CONTEXT *, CS_LOCALE *);
    // INTL, COMN, TCL, CS, CT, in loading order.
    void *libraries[5];
};

extern syb_api_table syb_API;

// Logs the loader's last error text at level 1 ("Error : NULL" for none).
void syb_log_dlerror(tqv_logger_t log);
// dlopen of dir/name (name alone without dir), logged; absent for no name or
// a failure. log may be absent.
void *syb_open_ocs_library(tqv_logger_t log, const char *dir, const char *name);
// Kind 1 INTL, 2 COMN, 3 TCL, 4 CS, 5 CT: the configured name, then the
// kind's two standard names; absent when none opens or for another kind.
void *syb_load_ocs_library(tqv_logger_t log, const char *dir, int kind, const char *configured);
// The kind's OCS_LIB* variable when set, else its first standard name.
const char *syb_ocs_library_name(int kind);
// Resolves name in library into *out. 72719 for an absent or empty name,
// 72720 for an absent out, 72721 when the library does not export it.
errinfo *syb_bind_ocs_function(void *library, const char *name, void **out, const char *label);
// The library names: OCS_LIBINTL, OCS_LIBCOMN, OCS_LIBTCL, OCS_LIBCS and
// OCS_LIBCT, each followed by its standard names. Binds every entry point
// once per process; 0, or -1 with *failed_kind the kind that did not open
// (0 for a missing entry point) and the reason (73871 for INTL, 72722,
// 72719-72721) in *error_out, or posted on standard error without one. The
// table then stays empty, and a later call tries again. Thread-safe.
int syb_load_ocs_api(tqv_logger_t log = nullptr, int *failed_kind = nullptr,
                     errinfo **error_out = nullptr);
// 1 once the table is filled.
int syb_ocs_api_loaded();
