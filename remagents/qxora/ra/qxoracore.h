// The Oracle agent's checks and wizard data: recovery-catalog, operating-
// system, fast-recovery-area and duplication checks, the database facts a
// recovery wizard offers (undo, redo logs, temp and control files, change
// numbers), RMAN script and connection-file parsing, the NLS_LANG of
// qxora.res and the module parameters.
//
// No state of its own: the checks build a private connection and free it
// (the duplication check keeps the auxiliary slot open); the fact queries
// use the target or catalog slot of oracommon.h. Handlers follow
// oracommon.h's rule: request and reply in, one error object or none out.
#pragma once

#include "cvn/libgtb/obj.h"

// ---- Checks ----
gt_obj_t *qxora_ra_verify_catalog(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *qxora_ra_verify_dupdb_credentials(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *qxora_ra_verify_OS_credentials(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *qxora_ra_check_FRA_status(gt_obj_t *request, gt_objlist_t *reply);

// ---- Database facts ----
gt_obj_t *qxora_ra_get_rollback_undo_info(gt_obj_t *request, gt_objlist_t *reply);
// catalog 0: the target's lists (read when missing); 1: the lists the last
// catalog tree left, named by the request's "NAME".
gt_obj_t *qxora_ra_get_redo_log_temp_file_info(gt_obj_t *request, gt_objlist_t *reply, int catalog);
gt_obj_t *qxora_ra_get_control_file_info(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *qxora_ra_get_database_change_info(gt_obj_t *request, gt_objlist_t *reply);

// ---- Files and parameters ----
// form 0: an RMAN script; 1: an RMAN connection file.
gt_obj_t *qxora_ra_parse_rman(gt_obj_t *request, gt_objlist_t *reply, int form);
gt_obj_t *qxora_ra_get_nls_lang(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *qxora_ra_get_qvr_parms(gt_obj_t *request, gt_objlist_t *reply);
// The first value of the qxora.res parameter `name` as a new string (the
// caller frees), or none when the file or the parameter is missing.
char *get_qxora_res(const char *name);
