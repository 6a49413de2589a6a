// A channel's way to the backup server: its authentication (once per
// channel), its handle on the client file index and media database with the
// lookup of a piece, the piece-name file that collects the pieces channels
// created, and a backup template's settings taken over into a manual backup.
//
// State: all in the channel context (appID, name_space, index,
// secondary_index, cfx_retries, mmdb_retry_secs, backup_piece_names). The
// piece-name file may be appended by several channel processes at once;
// its lock file serialises them.
#pragma once

#include <cstdint>

#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_sbt.h"

struct qxora_sess_t;

// Authenticates the channel when appID is still 0; appID is set before the
// server is asked, so a failed channel is not asked again. Name space 25
// (60 in the MySQL build) whatever happened.
tqv_error_t qxora_sbt_auth(qxora_globals_t *ctx);
// The build's client-file-index name space: 25, 60 in the MySQL build.
uint32_t qxora_name_space();
// Installs the application's authentication for server: the id in effect.
int32_t qxora_sbt_authinit(const char *server);
// MySQL build: authenticates to server with id 60 and asks its parameters
// (four tries, pausing after retryable errors): 60, or -1 when the server
// refuses the id as unknown.
int32_t qxora_check_server_for_mysql(const char *server);

// Opens the channel's index handle anew (closing any open one); without a
// handle an out-of-memory error. Both handles are closed on any error.
tqv_error_t qxora_sbt_index_create(qxora_globals_t *ctx);
void qxora_sbt_index_destroy(qxora_globals_t *ctx);
// tqv_index_lookup on index, then on secondary (when given) when the first
// answers not found (code 9). *ssinfo as tqv_index_lookup leaves it.
tqv_error_t qxora_index_lookup(tqv_index_t index, tqv_index_t secondary, const char *name,
                               int64_t save_time, int64_t recover_time, uint32_t what,
                               tqv_ssinfo_s **ssinfo);

// Appends the channel's created pieces to the piece-name file under its
// lock; the file must be the effective user's with mode 0700 exactly.
// Errors are logged and dropped.
void qxora_sbt_write_backup_piece_names(qxora_globals_t *ctx);

// Takes the manual backup's template (QVR_BACKUP_TEMPLATE or the client's
// default) into the session's parameters; a client the template does not
// allow is an error.
tqv_error_t qxora_getQVRBackupTemplateParms(qxora_sess_t *sess);
