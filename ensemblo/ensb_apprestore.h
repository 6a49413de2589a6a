// krixapprestore's run: the save set found by name and time in the media
// database, the recover session that grants direct file access to its
// directory on the appliance, the copy or listing, the session's end, and the
// program's entry. Also the backup's check of a WAL file already archived,
// read back through the same session.
//
// State: the session is the calling thread's; between open and close the
// record keeps retrieve_id (the recover stream) and the appliance location
// in mount_info. One thread.
#pragma once

#include "ensemblo/ensb_parms.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"

// The first successful save set of QVR_SAVESET_NAME saved at or before
// QVR_RECOVER_TIME (now when unset): ssid, savetime and save_set_name set,
// *rlist a new list (free_rlist). 180895 without any, 180894 without a
// successful one.
errinfo *ensbrecover_get_info_by_ssname(tqv_logger_t logger, ensb_parms_t *parms,
                                        tqv_parms_list_t *list, rlist_t **rlist);
// Opens the recover session (retryable errors retried, 30 s apart) and takes
// the save set's appliance directory into mount_info; 181961 without a
// stream, 182189 or 182190 without direct file access to the appliance.
errinfo *ensbrecover_open_saveset(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                                  attr *attrs, rlist_t *rlist, int dry_run);
// Ends the recover stream and the session; always disconnects. result is
// not sent: the server's session end takes the context id alone, and the
// storage daemon has the outcome and byte count from the final keep-alive
// (ensb_recover_notify_alive), which the caller sends first.
void ensbrecover_close_saveset(tqv_logger_t logger, ensb_parms_t *parms, const errinfo *result,
                               int dry_run);
// The whole recovery after the configuration was read.
errinfo *ensbrecover_perform_recover(tqv_logger_t logger, ensb_parms_t *parms);

// *same 1 when the stored save set's copy of wal_name holds exactly the
// bytes of local_path. The session opened for it (by parms' server and
// client) is closed again; parms itself is not changed.
errinfo *ensbrecover_compare_wal(tqv_logger_t logger, ensb_parms_t *parms, const ss_t *stored,
                                 const char *local_path, const char *wal_name, int *same);

// PostgreSQL takes a restore command's status 1 to 125 for "not in the
// archive" and ends its recovery there; above 125 it stops and can be
// started again once the failure is mended.
constexpr int ENSB_RESTORE_FAILED = 255;
// The program's status for the run's outcome: 0; 1 only when no successful
// save set of the name exists (180895, 180894); 128 plus the stop signal;
// ENSB_RESTORE_FAILED for any other failure.
int ensbrecover_exit_status(const errinfo *err);
// The program's entry.
int ensbrecover_main(int argc, char **argv);
