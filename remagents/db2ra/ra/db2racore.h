// The DB2 agent's handlers: credentials and their check against DB2, the
// discovery trees (installations, table spaces, containers, snapshot paths,
// change tracking, dedup device option), the wizard parameter groups and
// configuration files, and the backup listings from DB2's history and from
// the client file index.
//
// No state of its own between messages: what a handler leaves behind is
// process-wide (DB2INSTANCE, DB2PATH, ICC_IGNORE_FIPS and the DB2 API the
// last DbLibInit loaded). Main thread only, one handler at a time. Each
// handler appends its reply objects to *reply (which then owns them) and
// returns one error object for the caller to free, or none.
#pragma once

#include "cvn/libgtb/obj.h"
#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parm.h"
#include "module/util/tqv_error.h"

// The account and DB2 location a request names; every string owned, absent
// until set.
struct db2ra_cred {
    char *icc_ignore_fips;
    char *install_dir;
    char *instance;
    char *database;
    char *username;
    char *password;
};

// ---- Credentials ----
// All six absent; none when memory runs out.
db2ra_cred *create_cred();
// Wipes the password; an absent record is ignored.
void cred_destroy(db2ra_cred *cred);
// None when any of install_dir, instance_name, database, username and
// password is missing (an empty text counts as given).
db2ra_cred *get_credentials(const gt_obj_t *request);
// Sets ICC_IGNORE_FIPS, DB2INSTANCE, DB2PATH, cleans install_dir in place,
// loads the API and attaches and detaches once; the first failure's error.
tqv_error_t validate_db2_credentials(db2ra_cred *cred);
// A run of n backslashes becomes ceil(n/2) backslashes, in place.
void collapse_double_backslashes(char *text);
// Strips blanks and quotes around text and collapses doubled backslashes.
void db2ra_clean_install_dir(char *text);

// ---- Trees ----
// A new list with "name" and "object_type"; none when memory runs out.
gt_attrlist_t db2ra_new_node(const char *name, const char *type);
// A new empty "children" attribute (type 9).
gt_attr_t *db2ra_new_children();

// ---- Error kinds ----
gt_obj_t *db2ra_oom_error();
gt_obj_t *db2ra_credentials_error();
gt_obj_t *db2ra_conversion_error();
// literal is "NNNNN:text" with at most one %s, which takes arg.
gt_obj_t *db2ra_message_error(const char *literal, const char *arg = nullptr);
// The module error's localised text in literal's %s; the English text goes
// to debug level 0 after "fn: ". Destroys err.
gt_obj_t *db2ra_module_message_error(const char *fn, tqv_error_t err, const char *literal);

// ---- Handlers ----
gt_obj_t *db2ra_verify_credentials(gt_obj_t *request, gt_objlist_t *reply, int smgr);
gt_obj_t *db2ra_get_install_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_database_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_tbscontainers_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_db_container_paths(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_trackmod(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_check_dedup_device_support(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_known_parms(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_verify_parms(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply, int smgr);
gt_obj_t *db2ra_write_cfg_files(gt_obj_t *request, gt_objlist_t *reply, int smgr);
gt_obj_t *db2ra_get_backup_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *db2ra_get_qx_backup_visibility(gt_obj_t *request, gt_objlist_t *reply);

// ---- Snapshot paths ----
// CONTAINER_PATHS and the log paths of the credentials' database in *out
// (the caller frees); none for an absent record is message 126126.
gt_obj_t *get_smgr_paths(db2ra_cred *cred, attr **out);

// ---- Parameter checks and files ----
// A present value must be an existing, writable directory.
gt_obj_t *checkParmPath(const char *name, const attr *list);
// A present value must be a full path to an existing libkrixdb2 file.
gt_obj_t *checkParmDb2VendorLibPath(const char *name, const attr *list);
// Writes known NAME=VALUE lines, "Comment" lines and the unknown ones
// (commented out with smgr); 0600, no symbolic link followed, values with
// CR or LF refused before the file is touched, USER_PSWD stored encrypted.
// Removes "Comment" from *unknown.
tqv_error_t write_parms_to_cfg_file(const char *path, const attr *known, attr **unknown, int smgr);
// The file's pairs added to *out (created when absent); a namespace in the
// file is message 93228. Errors are area 10, code 16.
tqv_error_t get_parms_from_file(const char *path, attr **out, tqv_logger_t logger);

// ---- Backup existence (errors: area 10; code 9 when nothing matches) ----
tqv_error_t verify_backup_existence(const char *server, const char *client, const char *instance,
                                    const char *database, const char *node, const char *timestamp);
tqv_error_t verify_snapshot_backup_existence(const char *server, const char *client,
                                             const char *instance, const char *database, int node,
                                             const char *timestamp);
// "yyyymmddhhmmss" as local time into *when; false for another length or a
// date qj_mktime refuses.
bool db2ra_parse_timestamp(const char *text, int64_t *when);

// ---- Definition tables (none-terminated) ----
extern const tqv_parm_def_t *const KRIX_DB2_Wiz_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_DB2_Wiz_Extended_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_DB2_Wiz_Common_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_DB2_SMGR_Wiz_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_DB2_SMGR_Wiz_Extended_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_DB2_SMGR_Blocked_Parms_Defs[];
extern const tqv_parm_def_t *const KRIX_SMGR_Blocked_Parms_Defs[];
