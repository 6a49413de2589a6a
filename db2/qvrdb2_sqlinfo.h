// DB2's SQL communication area and what the administration layer makes of
// it (status, DB2's texts, errors, warnings), and the instance attach,
// detach and client node settings before a DB2 backup. Every DB2 call goes
// through the bound table, which must be loaded; runs in the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/msgrec.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// The SQL communication area in the SQL standard's field order; only the
// SQL code and SQLSTATE are read here.
struct sqlca {
    char sqlcaid[8];
    int32_t sqlcabc;
    int32_t sqlcode;
    int16_t sqlerrml;
    char sqlerrmc[70];
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[11];
    char sqlstate[5];
};

// 0 none (absent, code 0 or 100), 1 warning (positive), 2 error (negative).
int GetDb2SqlInfoStatus(const sqlca *ca);
// The SQL code and DB2's message and SQLSTATE texts (UTF-8, cut to their
// sizes); nothing at all when either buffer is absent.
void GetSqlInfo(sqlca *ca, int32_t *sqlcode, char *msg, size_t msg_size, char *state,
                size_t state_size);
// None for status 0; else an error (area 3, code 17) with DB2's texts.
tqv_error_t CheckSqlca(sqlca *ca);
// Logs the warning between its start and end lines at level 1 and reports a
// copy to the job daemon; the error stays the caller's.
void PrintWarningMsg(tqv_logger_t logger, tqv_error_t warning);
// A DB2 warning succeeds (reported as one); the password is never logged.
tqv_error_t InstAttach(tqv_logger_t logger, const char *instance, const char *user,
                       const char *password);
// instance only names the instance in messages; the detach line is logged
// whatever the outcome.
tqv_error_t InstDetach(tqv_logger_t logger, const char *instance);
// Later connects and attaches of the process go to the node.
tqv_error_t ClientConnectionAttrsSet(tqv_logger_t logger, uint16_t node);
