// Helpers around a backup run: the manual-group warning, the client name
// from the server's resource database, the job daemon's client of a save
// job, process checks, the message-channel descriptors handed down by a
// parent, backup path encodings and small text helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "liblocal/proc/qjspawn.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Posts (and logs at level 1) a warning when a manual backup names a group
// but no pool; changes nothing.
void da_warn_manual_grp(tqv_logger_t logger, tqv_parms_list_t *parms, int also_print);
// Fills an unset QVR_CLIENT from the server's resource database. Swaps the
// process-wide client-name database for one lookup: no other thread may
// resolve client names meanwhile. Reports nothing.
void da_update_client_name_from_rap(tqv_parms_list_t *parms);
// Tells the job daemon the client of the running save job; a failure is a
// debug line.
void da_job_update_client_info(const char *client);
// 1 when the process exists (a permission failure counts as existing).
int da_check_process_exist(pid_t pid);
// Replaces *fds (freed first) by a new array of the descriptors in
// QVR_STD_MSG_FD ("a:b:c", negative ones skipped), in the form spawn keeps
// open in a child; the caller frees it. A ring record or none.
errinfo *get_stdqx_fd(int32_t *nfds, spawn_keepfd **fds);
// Re-encodes every QVR_BACKUP_PATHS value for the file system. A ring
// record or none.
errinfo *convertBackupPaths(tqv_parms_list_t *parms);
// Removes the first occurrence of pattern from text in place; where it
// began, or none when it does not occur.
char *str_rm(char *text, const char *pattern);
