// The Oracle administration record: an RMAN script read into wizard
// attributes, the three resource attribute lists built from them ("QVR
// Oracle RMAN", "QVR Oracle RMAN Script", "QVR Oracle qvrkxo"), and the
// passwords taken out of the wizard attributes as lockbox entries. A
// password never reaches a resource list; after qxora_admin_get_secrets it
// is zero bytes in the wizard list. Errors are area 107; the caller frees.
#pragma once

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"
#include "module/util/tqv_error.h"

constexpr int QXORA_ADMIN_AREA = 107;

struct qxora_admin_t {
    char *script_file;   // optionally "RMAN:" + path
    char *saveset_name;  // "RMAN:/..." for the "QVR Oracle RMAN" resource
    attr *attrs;         // wizard attributes
    attr *rman_attrs;
    attr *rman_script_attrs;
    attr *qvrkxo_attrs;
    tqv_parms_list_t *parms;  // a legacy backup script's parameters (owned)
    qxora_admin_t *next;
};

// Frees a chain of records with everything they own.
void qxora_admin_free(qxora_admin_t *admin);

// Fills the wizard attributes from the script file (a leading "RMAN:" is
// not part of the path).
tqv_error_t qxora_admin_read_RMAN_script(tqv_logger_t logger, qxora_admin_t *admin, int argc,
                                         char **argv);
tqv_error_t qxora_admin_build_QVR_oracle_RMAN_script_attrlist(tqv_logger_t logger,
                                                              qxora_admin_t *admin);
// Also sets saveset_name; a missing required attribute stops the copy.
tqv_error_t qxora_admin_build_QVR_oracle_RMAN_attrlist(tqv_logger_t logger, qxora_admin_t *admin);
// The legacy script's parameters as the "QVR Oracle qvrkxo" resource list:
// the commands, ENV (with QVR_CLIENT) as one comma-separated text, every
// other set parameter but the named ones, and QVR_BUNDLING and
// QVR_INCR_EXPIRATION "TRUE" or "FALSE" from the Oracle resource file.
tqv_error_t qxora_admin_build_qvrkxo_attrlist(tqv_logger_t logger, qxora_admin_t *admin);
// Moves DB_PASSWORD (and CAT_PASSWORD with a catalog) into *secrets as the
// entries ORCL_TARGET:<service>:<user> and ORCL_CATALOG:<service>:<user>,
// and overwrites them in the wizard list with zero bytes.
tqv_error_t qxora_admin_get_secrets(tqv_logger_t logger, qxora_admin_t *admin, attr **secrets);
