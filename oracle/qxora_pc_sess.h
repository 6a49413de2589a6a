// The proxy-copy session of one channel: the snapshot-service session and
// its API version, the objects in the order the database named the files,
// a copy of each file's service object in id order for the calls on all
// files, validation (pb_open, pb_environment, pb_prepare), the status wait,
// the optional post-processing command and the end.
//
// State: state 0 uninitialized -> 1 initialized (init) -> 2 open (open,
// once the service session exists) -> 3 closed (end or destroy). Objects
// are added only while open; the session owns them and the service-object
// copies; parameters, generator and logger are the channel's. Every wait is
// bounded by the settings of qxora_pc_object.h and ends on a recorded
// signal. One channel thread; no locks.
//
// Errors are module error objects (area 113 unless stated) the caller
// owns; 507 means no object is left to report (SBT error 7506).
#pragma once

#include <cstdint>

#include "oracle/qxora_parms.h"
#include "oracle/qxora_pc_object.h"
#include "oracle/qxora_pman.h"

struct qxorapc_sess_t {
    int32_t op;     // 1 backup, 2 restore
    int32_t state;  // 0 uninitialized, 1 initialized, 2 open, 3 closed
    pb_handle_t ruv_handle;
    int32_t ruv_version;  // 2 or 5, 0 until negotiated
    char *server;
    char *client;
    sbtpc_object_t *sbtpc_object_list_head;
    sbtpc_object_t *sbtpc_object_list_end;
    pb_objectlist_t *pb_object_head;
    qxorapc_object_id_t *qxorapc_object_id;  // not owned
    qxora_parms_t *parms;                    // not owned
    int32_t rollback_requested;
    tqv_logger_t logger;  // not owned
    char **snap_postcmd_argv;
    qxora_pman_t *snap_postcmd_pman;
    int32_t snap_postcmd_done;
};

// Creates, initialises and opens a session (op 1 backup, else restore).
// *session receives it even when initialising or opening failed; none only
// without memory (area 110, code 1).
tqv_error_t sbtpc_qxorapc_sess_startup(qxorapc_sess_t **session, tqv_logger_t logger, int32_t op,
                                       qxora_parms_t *parms, qxorapc_object_id_t *generator);
qxorapc_sess_t *qxorapc_sess_create(tqv_logger_t logger);
tqv_error_t qxorapc_sess_init(qxorapc_sess_t *session, int32_t op, qxora_parms_t *parms,
                              qxorapc_object_id_t *generator);
tqv_error_t qxorapc_sess_open_backup(qxorapc_sess_t *session);
tqv_error_t qxorapc_sess_open_restore(qxorapc_sess_t *session);
tqv_error_t qxorapc_sess_check(const qxorapc_sess_t *session);

// The session takes the object on success; on failure it stays the caller's.
tqv_error_t qxorapc_sess_add_sbtpc_object(qxorapc_sess_t *session, sbtpc_object_t *object);
// *object stays none when no name matches; a handle that matches nothing is
// an error (24410).
tqv_error_t qxorapc_sess_get_object_by_name(qxorapc_sess_t *session, const char *os_file_name,
                                            sbtpc_object_t **object);
tqv_error_t qxorapc_sess_get_object_by_backup_name(qxorapc_sess_t *session,
                                                   const char *backup_file_name,
                                                   sbtpc_object_t **object);
tqv_error_t qxorapc_sess_get_object_by_id(qxorapc_sess_t *session, uint64_t handle,
                                          sbtpc_object_t **object);
tqv_error_t qxorapc_sess_check_backup_name_collision(qxorapc_sess_t *session,
                                                     const char *backup_file_name);
// Keeps a copy of the service object in id order; an id already there is refused.
tqv_error_t qxorapc_sess_add_pb_object_t(qxorapc_sess_t *session, const pb_object_t *object);
// Unlinks the object and drops its service-object copy; the caller then
// destroys and frees it.
tqv_error_t qxorapc_sess_remove_sbtpc_and_pb_object(qxorapc_sess_t *session,
                                                    sbtpc_object_t *object);

tqv_error_t qxorapc_sess_sbtpcvalidate(qxorapc_sess_t *session);
// Blocks until some object has a status to report (2, 4, 5 or 6 not yet
// given), polling every status_poll_ms; 507 when nothing is left to
// report; an error when the wait passes its limit or a signal came.
tqv_error_t qxorapc_sess_sbtpcstatus(qxorapc_sess_t *session, uint64_t *handle, int32_t *status,
                                     tqv_error_t *object_error);
// Waits (bounded) for every object's POSTPARE, then closes and ends the
// service session; its own problems are only logged.
tqv_error_t qxorapc_sess_sbtpcend(qxorapc_sess_t *session);
// "<qxorapc_sess_t> (0x...)", the fields one tab deeper with each object's
// dump, the generator and the parameters; nothing without a logger.
void qxorapc_sess_dump(const qxorapc_sess_t *session, tqv_logger_t logger, int level);
// Closes and ends what is open, destroys the objects and kills a running
// post-processing command; zeroes the session (the caller frees it).
void qxorapc_sess_destroy(qxorapc_sess_t *session);
