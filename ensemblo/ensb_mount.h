// The appliance's file-system mount tool (Zvmount): the save set's mount
// information, the tool's version check, its lockbox and the mount and
// unmount of the save set's directory, each a run of the tool under a
// pseudo terminal as the application user with an empty environment.
//
// State: what a run learns lives in the record's mount_info (part of the
// parameter record). The tool's path goes through qj_syspath. The password is
// only written to the tool's terminal at its prompts. Every wait for the tool
// is bounded (Ensb_tool_wait_s); a tool still running then is killed. Errors
// are ring records (err_free).
#pragma once

#include <string>

#include "ensemblo/ensb_cmd.h"
#include "ensemblo/ensb_parms.h"

// The longest wait for one run of the tool, and for output while setting the lockbox.
constexpr int Ensb_tool_wait_s = 120;
constexpr int Ensb_lockbox_output_wait_s = 30;

// The tool's installed path below the system root.
std::string ensb_zvmount_path();

// mount_point, storage_unit_name and directory_name from client_name,
// savetime, the process id and remote_path_name (which needs a "/" after its
// first character within its first 49).
errinfo *ensb_update_zv_mount_info(tqv_logger_t logger, ensb_parms_t *parms);

// Runs "--version"; 181958 below 1.1.0, 202801 for 7.5 and 7.6; 7.7 sets
// *no_leading_slash; a host name over 63 characters needs 7.3.
errinfo *ensb_zvmount_verify_version(tqv_logger_t logger, const spawn_user_context *user_context,
                                     int *no_leading_slash);
// *present is 1 when the tool holds an entry of mount_info's user.
errinfo *ensb_zvmount_query_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                    const spawn_user_context *user_context, int *present);
// Answers both password prompts; succeeds on "Lockbox entry set" and exit 0.
errinfo *ensb_zvmount_set_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                  const spawn_user_context *user_context);
errinfo *ensb_zvmount_remove_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                     const spawn_user_context *user_context);
// Mounts the save set's directory on mount_point; the tool's output must be
// the mount tool's mount line, or nothing.
errinfo *ensb_zvmount_mount_storage(tqv_logger_t logger, ensb_parms_t *parms,
                                    const spawn_user_context *user_context, int debug);
// Any output or a non-zero exit fails.
errinfo *ensb_zvmount_umount_storage(tqv_logger_t logger, ensb_parms_t *parms,
                                     const spawn_user_context *user_context);
// chmod MODE on every entry of type ("d" or "f") below the mount point, with
// find and chmod from fixed system directories, an argument vector and no
// shell, as the context's user; 181255 only when they cannot be run.
errinfo *ensb_zvmount_change_file_attr(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                       const spawn_user_context *user_context, const char *type,
                                       const char *mode);

// The mount sequence: the transport connected, the remote directory opened
// to the tool's user (its mode kept in saved_mode), the tool's version
// checked, the lockbox queried and set when empty (the password wiped after),
// the directory mounted; each tool step tried QVR_MAX_START_RETRIES times
// (at least once).
errinfo *ensb_mount_zvmount(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *parms_list,
                            const spawn_user_context *user_context);
// Only when this run mounted: the modes below the mount point set to 0755
// for directories and 0644 for files, the remote directory's mode given back,
// the directory unmounted.
errinfo *ensb_umount_zvmount(tqv_logger_t logger, ensb_parms_t *parms,
                             const spawn_user_context *user_context);
void ensb_prepare_umount_zvmount(tqv_logger_t logger, ensb_parms_t *parms,
                                 const spawn_user_context *user_context);
// Creates the mount point (0755, owned by QVR_OS_USER when set) and mounts;
// nothing with skip.
errinfo *ensb_mount_remote_fs(tqv_logger_t logger, ensb_parms_t *parms,
                              tqv_parms_list_t *parms_list, const spawn_user_context *user_context,
                              int skip);
// Unmounts and removes the mount point; with skip (a dry run, whose mount
// point is the applications' temporary directory) nothing at all.
errinfo *ensb_umount_remote_fs(tqv_logger_t logger, ensb_parms_t *parms,
                               tqv_parms_list_t *parms_list, const spawn_user_context *user_context,
                               int skip);
