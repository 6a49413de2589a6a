// The MySQL agent's message handlers: option files, connection and instance
// checks through the MySQL client layer, the operating-system user check,
// the wizard's parameter groups and configuration file, and the listings of
// backups, images and binary logs from the media database and the client
// file index.
//
// No state between messages: each handler opens and closes what it needs
// (a connector, an index handle, the media-database connection). Every
// handler appends its reply objects to *reply (which then owns them) and
// returns none or an error object the caller frees; on an error the
// framework sends only the error. One thread.
#pragma once

#include <cstdint>

#include "cvn/libgtb/obj.h"
#include "messages/msgrec.h"

struct attr;
struct val;
struct ss_lst;

// The connection settings of one request: owned copies, all given.
struct mysqlra_connect_info {
    char *cfg_file;
    char *user;
    char *password;
    char *meb_path;
};

// ---- Message table ----
// The agent's own rows, in order; none when msgtype names none of them (the
// caller then hands the message to the common handler). *handled says which.
gt_obj_t *mysqlra_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply,
                           bool *handled);

// ---- Installation, connection, user ----
gt_obj_t *mysqlra_get_install_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_connect(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_instance_visiblity(gt_obj_t *request, gt_objlist_t *reply);
// Empties *reply on entry and never appends.
gt_obj_t *mysqlra_verify_os_user(gt_obj_t *request, gt_objlist_t *reply);

// None unless all four attributes are given; free with mysqlra_free_connect_info.
mysqlra_connect_info *get_connect_msg_info(gt_obj_t *request);
void mysqlra_free_connect_info(mysqlra_connect_info *info);
// The first "port" of [mysqld], [client], [mysqlbackup] (116607 when none);
// the option reader's own errors unchanged. *port is new.
errinfo *get_port(const char *cfg_file, char **port);
// [mysqld] "datadir"; absent leaves *datadir none without an error.
errinfo *get_datadir(const char *cfg_file, char **datadir);
// True when uid/gid have every permission bit of their class on a directory
// of owner, group and mode (owner first, then group, then others).
bool mysqlra_full_permission(uint32_t uid, uint32_t gid, uint32_t owner, uint32_t group,
                             uint32_t mode);

// ---- Wizard parameters ----
gt_obj_t *mysqlra_get_known_parms(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_verify_parms(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply);
// An absolute, existing path, or an empty value, passes; messages 66621 and
// 70321 otherwise. The list stays the caller's.
gt_obj_t *checkParmPath(const char *name, const attr *list);

// ---- Backup listings ----
gt_obj_t *mysqlra_list_backup_name(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_list_backup_image(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *mysqlra_list_bin_log_in_backup(gt_obj_t *request, gt_objlist_t *reply);

// The kinds of backup names from save-set names (the text after "MYSQL:/"):
// a new "backup_name" list attribute, one entry per name in name order.
gt_attr_t *mysqlra_get_backup_name_from_ss_name(const attr *ss_names);
// The save-time list (time -> size, decimal) of the save sets whose name is
// "MYSQL:/" + backup + suffix (suffix may be none), sorted by date first.
attr *mysqlra_saveset_times_of(ss_lst *sets, const char *backup, const char *suffix);
// An absolute path whose text after its last '.' is digits only.
bool mysqlra_is_binlog_name(const char *path);
