// One database file of a proxy copy: its names and sizes, the proxy
// metadata that travels with its backup, the snapshot-service object that
// stands for it, and the two state variables that move in step (the proxy
// status the database sees, the service step in pb_type). Also the
// channel's object-id generator and the settings of the proxy-copy waits.
//
// State of an object (sbtpc_object_t): op 0 and status 0 after create; the
// query binds it to a backup (op 1) or a restore (op 2) with its id and
// service object; sbtpcbackup/sbtpcrestore make it status 1, PREPARE. From
// there only the status machine (sbtpc_object_set_status) moves it:
// backup 1 -> 2 -> 3 -> 4 -> 5, restore 1 -> 2 -> 3 -> 4; 6 (error) can be
// entered from anywhere and is never left, and status_returned is cleared
// at every change. An object is one channel thread's; no locks.
//
// Errors are module error objects the caller owns: area 114 unless stated;
// 508 the service refuses the file, 501 a service call failed, 509 an
// invalid status change, 510 the wrong state for the call.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_meta.h"
#include "qvr/lib/snap/pb_api.h"

constexpr int QXORAPC_AREA_OBJECT = 114;
constexpr int QXORAPC_AREA_SESS = 113;

// The SBT function index of sbtpc_object_set_status: the ten entry points
// in alphabetical order; 9 means the current service step is done.
enum : int {
    SBTPC_FN_BACKUP = 1,
    SBTPC_FN_CANCEL = 2,
    SBTPC_FN_COMMIT = 3,
    SBTPC_FN_END = 4,
    SBTPC_FN_QUERYBACKUP = 5,
    SBTPC_FN_QUERYRESTORE = 6,
    SBTPC_FN_RESTORE = 7,
    SBTPC_FN_START = 8,
    SBTPC_FN_STATUS = 9,
    SBTPC_FN_VALIDATE = 10,
};

// Proxy status values the database sees.
enum : int32_t {
    SBTPC_NOTREADY = 1,
    SBTPC_READY = 2,
    SBTPC_STARTED = 3,
    SBTPC_COPIED = 4,
    SBTPC_SAVED = 5,
    SBTPC_ERROR = 6,
};

// The waits' pauses and bounds. The pauses are the service's polling
// cadence; every wait ends at its bound (seconds of qj_time) or at a
// signal the interrupt handler recorded. Process-wide; a session reads them
// at its start.
struct qxorapc_settings {
    int status_poll_ms = 5000;   // between rounds of the status wait
    int end_poll_ms = 1000;      // between rounds of the end
    int logical_poll_ms = 1000;  // between polls of a logical object
    int64_t status_wait_limit_s = 86400;
    int64_t logical_wait_limit_s = 3600;
    int64_t end_wait_limit_s = 3600;
};
qxorapc_settings qxorapc_get_settings();
// The defaults, then the environment as a user sets it:
// QVR_QXORAPC_STATUS_POLL_MS, QVR_QXORAPC_END_POLL_MS,
// QVR_QXORAPC_LOGICAL_POLL_MS, QVR_QXORAPC_STATUS_WAIT_LIMIT,
// QVR_QXORAPC_LOGICAL_WAIT_LIMIT, QVR_QXORAPC_END_WAIT_LIMIT (seconds);
// values that are not whole numbers >= 0 are ignored.
void qxorapc_load_settings();
// Sleeps ms unless a signal was recorded; false when one was (before or
// after the pause).
bool qxorapc_pause(int ms);

struct qxorapc_object_id_t {
    uint64_t current_object_id;
};
// None without memory.
qxorapc_object_id_t *qxorapc_object_id_create();
// The current value, then one more; 0 for none.
uint64_t qxorapc_object_id_generate(qxorapc_object_id_t *generator);
void qxorapc_object_id_destroy(qxorapc_object_id_t *generator);

struct sbtpc_object_t {
    uint64_t object_id;
    char *os_file_name;      // marked text
    char *mbs_os_file_name;  // as the database gave it; for messages
    char *backup_file_name;
    uint64_t os_reserved_size;
    uint64_t platform_reserved_size;
    uint64_t block_size;
    char *canonical_os_file_name;
    char *oracle_SID;
    char *data_source_name;
    int32_t data_source_type;             // 1 regular, 9 raw
    pb_objectlist_t *pb_objectlist_p;     // one element: the file's service object
    pb_objectlist_t *logical_pb_objects;  // the metadata that does not fit (backup)
    qxora_metadata_t *meta;
    int32_t rollback_requested;
    int32_t relocation;
    int32_t destructive;
    int32_t file_type;  // restore destination: 0 absent, 1 regular, 9 raw
    char *restore_destination;
    char *original_file_location;
    char *restore_staging_dir;
    char *restore_file_in_staging_dir;
    int32_t op;
    int32_t pb_type;
    int32_t fully_initialized;
    int32_t postpare_called;
    int32_t fully_finished;
    int32_t status_returned;
    int32_t sbptc_status;
    tqv_error_t error;
    sbtpc_object_t *next;
    pb_handle_t ruv_handle;  // the session's, not owned
    int32_t ruv_version;
    qxorapc_object_id_t *qxorapc_object_id;  // not owned
    tqv_logger_t logger;                     // not owned
};

// A zeroed object with copies of both names; none without memory.
sbtpc_object_t *sbtpc_object_create(tqv_logger_t logger, int32_t ruv_version,
                                    const char *os_file_name, const char *mbs_os_file_name,
                                    qxorapc_object_id_t *generator);
// Releases what the object owns and zeroes it; the caller frees the memory.
void sbtpc_object_destroy(sbtpc_object_t *object);

// Binds the object to a backup, builds its metadata and service object and
// asks the service whether the file may be proxied (508 when not).
tqv_error_t sbtpc_object_sbtpcquerybackup(sbtpc_object_t *object, pb_handle_t ruv_handle);
// Completes a backup object: sizes and SID into the metadata, the metadata
// into the service objects (chunks beyond the service's limit in logical
// objects "<piece><n>"), the mover attributes; status 1.
tqv_error_t sbtpc_object_sbtpcbackup(sbtpc_object_t *object, const char *backup_file_name,
                                     uint64_t os_reserved_size, uint64_t platform_reserved_size,
                                     uint64_t block_size, const char *oracle_sid);
// Finds the backup through the two index handles (code 9 when it is not
// there), reads its metadata, settles the restore paths and the staging
// directory and asks the service (508 when it refuses).
tqv_error_t sbtpc_object_sbtpcqueryrestore(sbtpc_object_t *object, const char *backup_file_name,
                                           pb_handle_t ruv_handle, tqv_index_t index,
                                           tqv_index_t secondary_index, int destructive,
                                           int rollback_requested);
tqv_error_t sbtpc_object_sbtpcrestore(sbtpc_object_t *object, uint64_t os_reserved_size);
// Snapshot (backup) or restore (restore) start; status 3 on success, the
// status unchanged when the service call fails.
tqv_error_t sbtpc_object_sbtpcstart(sbtpc_object_t *object);
// Polls the service once for the current step and moves the object on. A
// failure after a completed step (pb_save, the logical objects, the move
// into place) records the error and puts the object in status 6. A failed
// pb_status call is returned (and recorded) with the status unchanged.
tqv_error_t sbtpc_object_sbtpcstatus(sbtpc_object_t *object);
tqv_error_t sbtpc_object_sbtpccancel(sbtpc_object_t *object);
// Records (does not return) a status other than 1 or a step other than PREPARE.
tqv_error_t sbtpc_object_sbtpcvalidate(sbtpc_object_t *object);
tqv_error_t sbtpc_object_set_status(sbtpc_object_t *object, int function_index);
// Keeps a copy of err (still the caller's) as the object's error.
void sbtpc_object_set_error(sbtpc_object_t *object, tqv_error_t err);
tqv_error_t sbtpc_object_check(const sbtpc_object_t *object);
// One line per field between "<sbtpc_object_t> (0x...)" and its closing
// tag, one tab deeper; nothing without a logger.
void sbtpc_object_dump(const sbtpc_object_t *object, tqv_logger_t logger, int level);
// The service's explanation of its last failure: an error record (RUV 5)
// or, through text (a new copy the caller frees), the pb_error text.
errinfo *sbtpc_object_pb_error(sbtpc_object_t *object, char **text);

// A zeroed service object with metadata-key type 1 and index flag 1.
pb_object_t *qxorapc_pb_object_create();
// Inserts a copy of (name, bytes) keeping the chain sorted by name; an
// existing name is refused (31698).
tqv_error_t qxorapc_pb_attrlist_add(const char *name, uint32_t length, const char *bytes,
                                    pb_attrlist_t **list);
// Empty: 24597; 12289 characters or more: 24598.
tqv_error_t qxora_check_path_len(const char *path);

// The piece's index entry and its save set: the entry first for its save
// time, then both at that time (the media database answers no "any time").
// Code 9 when the piece is not there.
tqv_error_t qxorapc_index_lookup(tqv_index_t index, tqv_index_t secondary, const char *name,
                                 tqv_ssinfo_s **ssinfo);

// Shared by the backup and restore halves.
tqv_error_t sbtpc_object_service_error(sbtpc_object_t *object, const char *fn, int msgnum,
                                       const char *format);
tqv_error_t sbtpc_object_pb_inquiry(sbtpc_object_t *object);
// The restore's start and its completion after the service's DONE.
tqv_error_t sbtpc_object_sbtpcstart_restore(sbtpc_object_t *object);
tqv_error_t sbtpc_object_post_pb_restore(sbtpc_object_t *object);
