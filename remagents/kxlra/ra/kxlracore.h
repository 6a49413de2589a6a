// The Lotus agent's message handlers: the Notes installation's paths and
// the extensions a backup takes, the wizard's parameter lists and an
// existing configuration file, and the DB2 data store of a Domino server.
//
// No state between messages. Every handler appends its reply objects to
// *reply (which then owns them) and returns none or an error object that
// the caller frees; the request stays the caller's. One thread.
#pragma once

#include "cvn/libgtb/obj.h"
#include "messages/msgrec.h"

// ---- Message table ----
// The agent's own rows, matched exactly and in order; *handled false (and
// none returned) when msgtype names none of them.
gt_obj_t *kxlra_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply,
                         bool *handled);

// ---- Paths and extensions ----
// The fixed places are looked up below the system root (qj_syspath) and
// answered as the wizard knows them, without it.
gt_obj_t *kxlra_get_all_paths(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_verify_paths(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_domino_extensions(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_daos_extensions(gt_obj_t *request, gt_objlist_t *reply);

// ---- Parameter lists and configuration file ----
gt_obj_t *kxlra_get_predefined_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_blocked_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_recognized_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_daos_predefined_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_daos_blocked_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_daos_recognized_params(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_predefined_params_db2(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_blocked_params_db2(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_recognized_params_db2(gt_obj_t *request, gt_objlist_t *reply);
// Message 101521 without "Existing config file"; a reader's error in words.
gt_obj_t *kxlra_get_parms_from_config_file(gt_obj_t *request, gt_objlist_t *reply);
// One object per Lotus block of the file, appended to reply; on an error
// the objects appended before it stay. A new record the caller frees, or none.
errinfo *kxlra_read_config_file_parms(const char *path, gt_objlist_t *reply);

// ---- DB2 data store ----
// Registry and Notes failures are answered inside the object; only a reply
// that cannot be built or appended fails (out of memory).
gt_obj_t *kxlra_get_db2_client_inst_path(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxlra_get_db2_database_instances(gt_obj_t *request, gt_objlist_t *reply);
// Loads and unloads the Notes library of "notes library" within the call.
gt_obj_t *kxlra_get_db2_database_alias(gt_obj_t *request, gt_objlist_t *reply);
