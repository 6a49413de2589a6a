// One backup piece on the backup server: a save set named after the piece
// holding one saved object (a save-file header, then the piece's bytes),
// written or read through the module's server session. The session takes
// its settings from the channel's parameter set, picks the save-set name,
// pools and start attributes, writes or reads the header and moves blocks.
//
// State: CREATED -> init -> INIT -> open_backup/open_restore -> OPENED ->
// writes or reads -> close -> CLOSED -> destroy. A failed open leaves INIT
// with mode -1 and no server session; a failed write or read sets status
// -1, which makes every later write fail, every later read end, and the
// close end the server session with failure so the save set is never
// committed as good. One session belongs to one channel context and its
// thread. Errors are module error objects of area 105 unless stated.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/session/tqv_index.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_parms.h"
#include "qvr/lib/protocols/saverec.h"

constexpr int QXORA_AREA_SESS = 105;

enum : uint32_t {
    QXORA_SESS_CREATED = 0,
    QXORA_SESS_INIT = 1,
    QXORA_SESS_OPENED = 2,
    QXORA_SESS_CLOSED = 4,
};

struct qxora_sess_t {
    uint32_t state;
    tqv_qx_sess_t qx_sess;
    int32_t status;
    uint32_t parent_jobid;
    uint32_t scheduled;
    uint32_t backup;
    char *backup_file_name;
    uint64_t block_size;
    char *group;
    char *save_set_name;
    char *working_save_set_name;
    char *backup_piece_name;
    uint32_t appID;
    uint32_t name_space;
    uint32_t corrupt;
    ::sfhead *sfhead;
    uint32_t isSI;
    qxora_parms_t *parms;
    char *server;
    char *client;
    char *recover_pool;
    int32_t mode;
    ctxstatus ctxs;
    tqv_logger_t logger;
};

// Absent only when memory runs out (RMAN's process goes on: the caller
// reports it). parms and logger stay the caller's.
qxora_sess_t *qxora_sess_create(tqv_logger_t logger, qxora_parms_t *parms, int backup);
// Checks the piece name, block size (a non-zero multiple of 512) and the
// parameters; takes over the template of a manual Oracle backup.
tqv_error_t qxora_sess_init(qxora_sess_t *sess, const char *piece_name, uint64_t block_size,
                            uint32_t appID, uint32_t name_space);
// Code 110 (area 100) when the index holds the piece; not found is none.
tqv_error_t qxora_sess_does_backup_piece_exist(qxora_sess_t *sess, tqv_index_t index,
                                               tqv_index_t secondary, const char *piece_name);
// Starts the piece's save set and writes its header; on failure no server
// session is left.
tqv_error_t qxora_sess_open_backup(qxora_sess_t *sess, uint32_t copy_number, int archived_log);
// Finds the piece in the index (code 9 when it is not there), opens its
// recover and reads its header; on failure no server session is left.
tqv_error_t qxora_sess_open_restore(qxora_sess_t *sess);
// One block of block_size bytes.
tqv_error_t qxora_sess_write(qxora_sess_t *sess, const void *block);
// One block; code 6 at the end of the piece (a last short block is
// delivered first), *bytes the bytes delivered. After a failed read every
// later one fails (79686), never with the end of the piece.
tqv_error_t qxora_sess_read(qxora_sess_t *sess, void *block, uint64_t *bytes);
// Ends the saved object and the server session (with failure status after
// a failed write or read); the state is CLOSED unless the check fails.
tqv_error_t qxora_sess_close(qxora_sess_t *sess);
// Closes an open session with failure status (its save set is not
// committed) and frees everything; none is fine.
void qxora_sess_destroy(qxora_sess_t *sess);
tqv_error_t qxora_sess_check(const qxora_sess_t *sess);
// MySQL build: the piece's name <image>_<full|differential|cumulative>_<scope>_<save time>
// from the backup file name (one "MYSQL:/" dropped), QVR_BACKUP_LEVEL,
// MYSQL_BACKUP_SCOPE ("scope" when unset) and the save session's time, as a
// new string in *name; also set as QVR_BACKUP_PIECE_FILE. 91204 for an image
// name with a second "MYSQL:/".
tqv_error_t qxora_sess_get_backup_piece_name(qxora_sess_t *sess, char **name);
// MySQL build, after the piece's saved object ended: the piece's meta
// object "<piece name>_meta" in the same save set, whose save record carries
// the encoded MySQL attributes (type 0x02032012) and whose data is one zero
// byte. The block size becomes 1 and the piece name gets the "_meta" ending.
tqv_error_t qxora_sess_write_meta_object(qxora_sess_t *sess);
// The meta object's save record in the session's header: the MySQL
// attributes from the parameters and the backup's metadata file; on failure
// the header is freed.
tqv_error_t qxora_sess_create_meta_saverec(qxora_sess_t *sess);
void qxora_sess_dump(const qxora_sess_t *sess, tqv_logger_t logger, int level);

tqv_error_t qxora_sess_write_sfhead(qxora_sess_t *sess);
tqv_error_t qxora_sess_read_sfhead(qxora_sess_t *sess);
tqv_error_t qxora_sess_consume_old_prologue(qxora_sess_t *sess);
// A new header for the piece (file id of the thread's save set, UNIX
// attributes of the real user); free with qxora_sess_free_sfhead.
tqv_error_t qxora_build_sfhead(qxora_sess_t *sess, sfhead **out);
void qxora_sess_free_sfhead(sfhead *head);
