// krixappsave's backup run: the level and promotion, one level's backup with
// its pre- and post-commands, the script backup into the mounted appliance
// directory and the WAL file backup, each inside one proxy direct-file-access
// save session (start, metadata, commit, close), and the program's entry.
//
// State: the session is the calling thread's (the client library's); the
// record's mount_info learns the appliance location from the session start,
// files_size and files_count what the commit reports. One thread.
#pragma once

#include "ensemblo/ensb_cmd.h"
#include "ensemblo/ensb_parms.h"

// The whole backup after the configuration was read: server, client,
// authentication, level (with promotion to full) and its backup.
errinfo *ensbbackup_perform_backup(tqv_logger_t logger, ensb_parms_t *parms);
// One backup of level with that level's list; the job is ended whatever
// happens and its error replaces the result.
errinfo *ensbbackup_excute_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                  tqv_parms_list_t *level_list, int level);
// The script run as the user on a terminal with ENSB_MOUNT_DIR; the session
// committed only after the script succeeded and the metadata was stored.
// Unmount, close and the return to the start directory always run.
errinfo *ensbbackup_ssdf_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                tqv_parms_list_t *level_list, ensb_cmd_env_t *cmd_env,
                                const spawn_user_context *user_context, int level, int dry_run);
// One WAL file (pg_p_opt) into its own save set named after pg_f_opt. A
// file of that name already archived succeeds when it is byte for byte the
// same and fails with EEXIST's text otherwise; nothing is committed then.
errinfo *ensbbackup_pg_txnlog_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                     tqv_parms_list_t *level_list, int dry_run);

// The proxy save session: started with "Proxy DFA" and "*SSID directory"
// (retryable start errors tried twice QVR_MAX_START_RETRIES times, 30 s
// apart); its appliance location into mount_info. 180067 for a device that
// is not the appliance.
errinfo *ensbbackup_create_saveset(tqv_logger_t logger, ensb_parms_t *parms,
                                   tqv_parms_list_t *level_list, int dry_run);
// The save set walked on the appliance into its metadata file (and the counts).
errinfo *ensbbackup_update_saveset(tqv_logger_t logger, ensb_parms_t *parms, int dry_run);
// Ends the session with files_size as the save set's size.
errinfo *ensbbackup_commit_saveset(tqv_logger_t logger, ensb_parms_t *parms, int dry_run);
void ensbbackup_close_saveset(tqv_logger_t logger, int dry_run);

// The program: 0, 1, or 128 plus the stop signal.
int ensbbackup_main(int argc, char **argv);
