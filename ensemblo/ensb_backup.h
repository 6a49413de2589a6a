// The backup program's own steps that need no server: the signal handling
// and hook both Ensemblo programs install, the command line of krixappsave,
// the level a scheduled run asks for, the check of the OS user, and the
// owner check of the configuration file and of each command's program.
//
// State: the signal number and the received flag are process-wide, written
// only by the handler (async-signal-safe stores) and read by the hook.
#pragma once

#include <csignal>

#include "ensemblo/ensb_cmd.h"
#include "ensemblo/ensb_parms.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// The last stop signal (SIGINT, SIGQUIT, SIGTERM) and whether one arrived.
extern volatile sig_atomic_t Ensb_signal_number;
extern volatile sig_atomic_t Ensb_signal_received;

// Records the signal (and sets the client library's stop flag).
void ensb_signal_handler(int signal_number);
// 180066 once a stop signal has arrived, else nothing.
errinfo *ensb_signal_hook();
// Installs the hook, ignores SIGHUP and SIGPIPE, sends the stop signals to the handler.
void ensb_install_signal_handling();
// The exit status after a failure: 128 plus the signal, or 1.
int ensb_failure_status();

// krixappsave's getopt option string.
extern const char Ensbbackup_options[];
void ensbbackup_cmd_usage(tqv_logger_t logger);
// The options of krixappsave into a new list (mode 1 afterwards, so the
// configuration document cannot replace them) handed to parms->parms_list.
// Without a readable -z file: 180073 printed, the usage, and 180044.
errinfo *ensbbackup_get_cmd_opts(tqv_logger_t logger, ensb_parms_t *parms, int argc, char **argv);
// The first "REQUESTED_LEVEL:" value's "level=" part sets QVR_BACKUP_LEVEL
// (full, incr or txnlog; 199467 otherwise).
errinfo *ensbbackup_get_convane_backup_level(tqv_logger_t logger, tqv_parms_list_t *parms_list,
                                             const val *values);
// Root without QVR_OS_USER: 180417 printed and returned.
errinfo *ensbbackup_check_parms(tqv_logger_t logger, ensb_parms_t *parms,
                                tqv_parms_list_t *level_list);
// A regular file owned by the context's user (else the caller) with no
// permission for group or others: 181046, 181047, 181048, 181482.
errinfo *ensbbackup_check_file_owner(tqv_logger_t logger, const char *file_name,
                                     const spawn_user_context *user_context);

// The WAL file's copy into the save set's directory on the appliance
// (created or truncated, 0640), in 512 KiB pieces at running offsets; a short
// write fails with 180039, a read error of the local file fails too. The
// copied byte count goes to *copied.
errinfo *ensbbackup_copy_wal_file(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                  const char *local_path, const char *wal_name, uint64_t *copied);
// Whether the local WAL file holds exactly the bytes of the copy already
// archived at remote_path: a repeat archive of the same file succeeds, a
// different one keeps failing.
errinfo *ensbbackup_same_wal(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                             const char *local_path, const char *remote_path, int *same);

// Appends "ENSB_MOUNT_DIR=<mount point>" to the command's environment (the
// backup script's alone).
errinfo *ensbbackup_update_target_dir(tqv_logger_t logger, ensb_parms_t *parms,
                                      ensb_cmd_env_t *cmd_env);

// QVR_PROMOTE_FULL of the level's list: empty or absent is 0; otherwise
// decimal digits from 0 to 1, else 181002 naming the value.
errinfo *ensbbackup_promote_full_setting(tqv_logger_t logger, tqv_parms_list_t *level_list,
                                         int *promote);

// Whether a fetched save set counts as a finished backup to build on: a copy
// with fragments, bit 0x4 set and bit 0x10000 clear. An absent record is not.
bool ensbbackup_saveset_succeeded(const ss_t *save_set);

// *promote 1 unless the media database holds a succeeded full save set of
// the client and this configuration, saved before now plus a second; the
// query's name is made in parms->save_set_name and freed again.
errinfo *ensbbackup_need_promote_to_full(tqv_logger_t logger, ensb_parms_t *parms,
                                         tqv_parms_list_t *level_list, int *promote);
