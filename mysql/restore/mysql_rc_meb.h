// The restore's MySQL Enterprise Backup steps: each command line built from
// the context and the savefiles list (list-image, extract, apply-log,
// apply-incremental-backup, copy-back, validate), the version probe and the
// repair of every extracted backup's option file.
//
// A value too long for its option's field fails the command (92908), never
// a cut value. Commands that read an image get QVR_CONFIG_FILE (the
// temporary configuration file) in their environment.
#pragma once

#include <string>
#include <vector>

#include "mysql/restore/mysql_rc.h"

using mysql_rc_cmd = std::vector<std::string>;

// The option builders: each appends its entry (or nothing, as said) to cmd.
errinfo *mysql_rc_setup_path_to_meb(mysql_rc_ctx *ctx, const char *name, mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_cfg_file(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_path_to_sbt_lib(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_backup_name(mysql_rc_ctx *ctx, const char *image, mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_backup_dir(mysql_rc_ctx *ctx, const char *dir, bool incremental,
                                   mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_datadir(mysql_rc_ctx *ctx, const char *dir, mysql_rc_cmd &cmd);
errinfo *mysql_rc_setup_extract_paths(mysql_rc_ctx *ctx, const char *image, mysql_rc_cmd &cmd);
// Executable, then --defaults-file= and --sbt-lib-path= when they apply.
errinfo *mysql_rc_create_command_head(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd);

errinfo *mysql_rc_list_image(mysql_rc_ctx *ctx);
errinfo *mysql_rc_extract_images(mysql_rc_ctx *ctx);
errinfo *mysql_rc_extract_full_and_incr(mysql_rc_ctx *ctx);
// apply-log, then the incrementals; sets ctx->prepared.
errinfo *mysql_rc_prepare_backup(mysql_rc_ctx *ctx);
errinfo *mysql_rc_apply_log(mysql_rc_ctx *ctx);
errinfo *mysql_rc_apply_incrementals(mysql_rc_ctx *ctx);
// A declined confirmation succeeds with nothing done.
errinfo *mysql_rc_copy_back(mysql_rc_ctx *ctx);
errinfo *mysql_rc_validate(mysql_rc_ctx *ctx);
// Points innodb_undo_directory of dir's backup-my.cnf at dir/datadir. A
// file that cannot be opened is a warning; one that cannot be written fails.
errinfo *mysql_rc_correct_innodb_undo_directory(mysql_rc_ctx *ctx, const char *dir);
// The major version `mysqlbackup --version` names, or -1. The probe has a
// deadline of its own (60 s) whatever the command bound.
int get_meb_major_version(mysql_rc_ctx *ctx);

// The savefiles entry's value `index` (0 kind, 1 image, 2 directory), or none.
const char *mysql_rc_entry_value(const attr *entry, int index);
