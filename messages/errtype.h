// Error types and severities: the meaning of the type and severity digits of
// a message code (type * 10000 + severity * 1000 + number), the legacy error
// interface built on them, and the per-thread accrued error chain.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"

// Severity digits.
enum {
    ERR_SEV_INFO = 0,
    ERR_SEV_NOTICE = 1,
    ERR_SEV_WARNING = 2,
    ERR_SEV_ERROR = 3,
    ERR_SEV_SEVERE = 4,
    ERR_SEV_CRITICAL = 5,
};

// Error types (the rows of the type table that are filled).
enum {
    ERR_TYPE_SYSTEM = 1,
    ERR_TYPE_RPC = 2,
    ERR_TYPE_RAP = 3,
    ERR_TYPE_QVR = 5,
    ERR_TYPE_MDB = 8,
    ERR_TYPE_JOBS = 9,
    ERR_TYPE_GSS = 12,
    ERR_TYPE_SSL = 13,
    ERR_TYPE_OPENSSL = 14,
    ERR_TYPE_BSAFE = 15,
    ERR_TYPE_SSNCHNL = 16,
    ERR_TYPE_SYSTEM2 = 18,
    ERR_TYPE_SYSTEM_VSS = 19,
    ERR_TYPE_AUTHC = 24,
    ERR_TYPE_MSGBUS = 25,
    ERR_TYPE_SQLITE = 27,
};

constexpr int ERR_MAX_TYPE = 36;       // rows 0..36
constexpr int ERR_TYPENAME_MAX = 127;  // longest type name
constexpr int ERR_ACCRUE_MAX = 18432;  // bound of the accrued chain
constexpr int32_t ERR_ACCRUED_CODE = -10001;

// The old-style record of older interfaces: a code of the same layout and a text.
struct olderrinfo {
    int32_t code;
    char *text;
};

// Type table and texts.
errinfo *err_setall(int32_t type, int32_t sev, int32_t num, const char *text);
int32_t err_setsev(int32_t type, int32_t sev, int32_t num);
const char *err_typedesc(int32_t type);
const char *err_sevdesc(int32_t sev);
void err_settype(int32_t type, int32_t count, const char *name, char **texts, int32_t *sevs);
void err_unsetall();
const char *rpc_errstr(int status);
void print_rpc_failure_info(int sys_errno, const char *host);

// Making and handling records.
errinfo *err_set(int32_t type, int32_t code);
errinfo *err_setstr(int32_t type, int32_t code, const char *text);
void err_print(errinfo *err);
errinfo *err_dup(const errinfo *err);
errinfo *err_dup2(const errinfo *src, errinfo *dst);
olderrinfo *err_conv2(const errinfo *src, olderrinfo *dst);
errinfo *err_move_to_varp(olderrinfo *old);
// Releases what the record holds, not the record; err_setall's lookup record
// is only emptied. Never makes the thread's block: safe while a thread ends.
void err_free(errinfo *err);
errinfo *err_save(const errinfo *err);
errinfo *err_restore(errinfo *saved);
void err_accrue(const char *text);
errinfo *blow_err(int clear);

// Family texts: the message literal of one number of the family.
void err_init_types();
const char *rap_errstr(int num);
const char *jobs_errstr(int num);
const char *gss_errstr(int num);
const char *ssl_errstr(int num);
const char *authc_errstr(int num);
const char *msgbus_errstr(int num);
