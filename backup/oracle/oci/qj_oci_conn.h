// Opening and closing the Oracle session of an OCI database handle and
// running statements on it. An operating-system-authenticated connect takes
// on the Oracle user's real ids and groups while it runs and puts the
// process's own back on every path; the ids, groups, ORACLE_SID and the
// library are process-wide, so two connects never run at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "backup/oracle/oci/qj_oci.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

enum { OCI_OS_AUTHENTICATION = 1, OCI_DATABASE_AUTHENTICATION = 2 };

// One bind value or output column; a list ends at an entry without buffer,
// and entry n-1 is the statement's position n.
struct qj_oci_column {
    void *buffer;
    int32_t width;
    uint16_t type;
};

// 0 when connected, -1 otherwise: the reason is the handle's error text (no
// home, no library) or its connection error text (attach, session start).
// Every connect binds the library again and creates a new environment.
int qj_oci_connect(qj_oci_database *db, int auth_mode, ub4 session_mode);
// SYSBACKUP first, then SYSDBA; the handle's sysbackup field tells which.
int qj_oci_connect_as_sysdba_or_sysbkp(qj_oci_database *db, int auth_mode);
// Creates the environment, attaches and begins the session into h. 0 or -1;
// a failure's Oracle text becomes c->connect_error (with the advice for
// ORA-01017). Entry points the library lacks fail naming them.
int oci_authentication(qj_oci_handles *h, const qj_oci_functions *f, qj_oci_credentials *c,
                       int auth_mode, ub4 session_mode);
// The user's groups as the group database lists them (getgrouplist), the
// primary group first; empty when the user is unknown.
std::vector<gid_t> obtainSecondaryGroupID(const char *user, gid_t primary);

// Prepares, binds, defines and executes stmt on the handle's statement.
// None on success (the first row in the defines unless *out_code is 100),
// else an error the caller frees (44474-44478). ORA-01405 (a NULL fetched
// without indicator) is success with *out_code 1405.
tqv_error_t qj_oci_run_sql_stmt(tqv_logger_t logger, qj_oci_database *db, const char *stmt,
                                const qj_oci_column *binds, const qj_oci_column *defines,
                                int32_t *out_code);
// Runs stmt with its first column defined into a scratch buffer: 0, 100 (no
// data) or -1.
int qj_oci_exec_stmt(qj_oci_database *db, const char *stmt);
// The first error record of the handle's error handle: the status of
// OCIErrorGet, the Oracle number in *code and its text in buf.
sword qj_oci_get_error(const qj_oci_database *db, sb4 *code, char *buf, size_t size);
// 0, or -1 when the number is no integer of that size (sign_flag 0
// unsigned, 2 signed) or the library lacks the conversion.
int qj_oci_number_to_int(const qj_oci_database *db, const OCINumber *number, uword size,
                         uword sign_flag, void *out);
// Ends the session and frees the OCI handles; the library stays bound and
// the handle can connect again.
void qj_oci_disconnect(qj_oci_database *db);
