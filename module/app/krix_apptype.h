// Application types: the 32-bit number naming the database a module program
// works for (0 none), its names, the parameter-definition tables of a type,
// the type told by a save-set name and the type of a run taken from its
// command line and configuration file. No state of its own.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/parm/tqv_parms_list.h"

enum : uint32_t {
    KRIX_APP_NONE = 0,
    KRIX_APP_DB2 = 1,
    KRIX_APP_INFORMIX = 2,
    KRIX_APP_LOTUS = 3,
    KRIX_APP_ORACLE = 4,
    KRIX_APP_SYBASE = 5,
    KRIX_APP_LOTUS_DAOS = 6,
    KRIX_APP_MYSQL = 7,
    KRIX_APP_SAPORACLE = 10,
    KRIX_APP_SAPHANA = 11,
    KRIX_APP_IQ = 15,
    KRIX_APP_ENSB = 17,
};

// Operations of add_app_parmlist.
enum : uint32_t {
    KRIX_OP_BACKUP = 0,
    KRIX_OP_RESTORE = 1,
};

// The constant name, or "Unknown" for a type without one.
const char *app_type_to_str(uint32_t type);
// The type whose name equals text in any case; 0 for none, "" or another text.
uint32_t str_to_app_type(const char *text);
// The type whose save-set name prefix ("DB2:", "RMAN:", ...) begins ssname in
// any case; 0 when none does.
uint32_t krix_ssname_get_apptype(const char *ssname);

// Adds the type's definition tables to parms (tqv_parms_list_add). The
// record returned is a ring record (never freed by the caller); none on
// success. Operation 0 backup, 1 restore, any other fails with 125655.
errinfo *add_app_parmlist(uint32_t operation, uint32_t type, tqv_parms_list_t *parms);
errinfo *add_app_backup_parm_defs(uint32_t type, tqv_parms_list_t *parms);
errinfo *add_app_restore_parm_defs(uint32_t type, tqv_parms_list_t *parms);

// The type of a run: "-z <file>" (its first top-level application namespace,
// else the keys it sets) wins over "-T <name>". Errors go to standard error;
// 0 when nothing decides. Uses and resets the process-wide getopt state: no
// other thread may scan options meanwhile.
uint32_t getAppType(int argc, char **argv, const char *optstring);
