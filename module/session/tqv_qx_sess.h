// The module server session: one save set to the storage daemon, or one
// restore back (from the storage daemon or from a save-set file), with the
// job registered at the job daemon and its completion reported at close.
// A de-duplicated session runs the dedup agent beside the storage-daemon
// stream (the agent's path lives in tqv_qx_dedup.cpp).
//
// State: mode goes from -1 to 0 (backup) or 1 (restore) at open and stays
// until destroy, so a handle is opened once; mmd_open and dvagent_open are
// set by a successful open and cleared by close; call_qvr_end is set when
// the server session starts with direct save and cleared by the error
// bookkeeping. A session belongs to the thread that opens it (the server
// connection, job and index session are the thread's). Errors have area 0.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/session/tqv_dvagent.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/session/tqv_stream.h"
#include "qvr/lib/protocols/qvrd_rec.h"

struct rm_session_v2;
struct tqv_parms_list_t;
struct sfhead;
struct ssnchnl;
struct val;

enum { TQV_MOD_NONE = -1, TQV_MOD_SAVE = 0, TQV_MOD_RECOVER = 1 };

struct tqv_backup_info_t {
    char *ss_name;
    int64_t savetime;
    int64_t expiry;
    int64_t browse;
    int32_t level;
    attr *attrs;
    uint64_t size;
};

struct tqv_restore_info_t {
    char *restore_user;
    attr *attrs;
    int32_t read_from_dvagent;
};

struct tqv_qx_sess_s {
    int32_t mmd_open;
    int32_t dvagent_open;
    int32_t call_qvr_end;
    int32_t skip_qvr_end_on_error;
    int32_t end_error_ignore;  // caller-set
    int32_t server_independent;
    char *server;
    char *client;
    char *job_name;
    uint32_t name_space;
    int32_t mode;
    int32_t retries;  // caller-set; -1 without limit
    int64_t timeout;  // caller-set, seconds
    tqv_backup_info_t *backup_info;
    tqv_restore_info_t *restore_info;
    tqv_stream_t stream;
    tqv_stream_t dv_write_stream;
    tqv_stream_t dv_read_stream;
    tqv_dv_ctx_t *dvctx;
    uint64_t total_bytes;
    int32_t job_created;
    int32_t scheduled;
    int32_t status;
    int64_t completed_savetime;
    int32_t file_count;
    uint32_t restore_file_count;
    const char *level_name;
    ssnchnl *job_channel;
    void *restore_progress;
    int32_t dedup_progress_monitoring;  // caller-set
    tqv_logger_t logger;
};
typedef tqv_qx_sess_s *tqv_qx_sess_t;

// The server connections' deadlines the parameters give (QVR_MMD_SEND_TIMEOUT,
// QVR_MMD_RECV_TIMEOUT, whole seconds) become the calling thread's
// (mm_give_deadlines); one not set leaves the environment's. A value that
// is not whole seconds fails with a message naming the parameter and
// changes nothing. The caller's thread is the one that runs the sessions.
tqv_error_t tqv_qx_give_deadlines(tqv_parms_list_t *parms);

// The same deadlines become the process's: set in its environment, which
// its children and every later session start read, and loaded now, so a
// thread whose own sessions give none keeps them. Main thread, before any
// other starts (setenv). A bad value of the parameters fails naming it
// before anything changes.
tqv_error_t tqv_qx_export_deadlines(tqv_parms_list_t *parms);

// Never none (memory retries); texts copied when present and not empty.
tqv_qx_sess_t tqv_qx_sess_create(tqv_logger_t logger, const char *server, const char *client,
                                 const char *job_name, uint32_t name_space, int32_t scheduled);
tqv_error_t tqv_qx_sess_open_backup(tqv_qx_sess_t sess, const char *ss_name, int64_t expiry,
                                    int64_t browse, int32_t level, uint32_t index_hint,
                                    const attr *attrs, uint32_t asdf_type, uint32_t stream_flags);
tqv_error_t tqv_qx_sess_open_mmd_restore(tqv_qx_sess_t sess, const char *restore_user,
                                         const attr *attrs, uint32_t name_space,
                                         const char *job_name, uint64_t list_value64,
                                         int32_t list_value32, uint64_t chunk_value1,
                                         uint64_t chunk_value2, const val *phrases,
                                         int32_t no_stream);
tqv_error_t tqv_qx_sess_open_file_restore(tqv_qx_sess_t sess, const char *directory,
                                          const qjui_t *ssid);
tqv_error_t tqv_qx_sess_write_sfhead(tqv_qx_sess_t sess, sfhead *head);
tqv_error_t tqv_qx_sess_read_sfhead(tqv_qx_sess_t sess, sfhead *head);
tqv_error_t tqv_qx_sess_write(tqv_qx_sess_t sess, const void *data, uint64_t length);
tqv_error_t tqv_qx_sess_end_save_file(tqv_qx_sess_t sess, uint32_t checksum);
tqv_error_t tqv_qx_sess_fill_buffer(tqv_qx_sess_t sess, void *buffer, uint64_t length,
                                    uint64_t *out_length);
tqv_error_t tqv_qx_sess_stream_read(tqv_qx_sess_t sess, void **out_data, uint64_t *out_length);
tqv_error_t tqv_qx_sess_stream_asdf_read(tqv_qx_sess_t sess, uint32_t *out_type, void **out_data,
                                         uint64_t *out_length);
tqv_error_t tqv_qx_sess_end_restore_file(tqv_qx_sess_t sess, uint32_t *checksum_out);
// The stream's XDR, none without a stream.
::XDR *tqv_qx_sess_get_XDR(tqv_qx_sess_t sess);
// end_result is filled by qvr_end and read for the job's figures.
tqv_error_t tqv_qx_sess_close(tqv_qx_sess_t sess, ctxstatus *end_result, int32_t status);
void tqv_qx_sess_dump(tqv_qx_sess_t sess, tqv_logger_t logger, const char *prefix);
// Closes a session still open (its error logged and dropped); none is fine.
void tqv_qx_sess_destroy(tqv_qx_sess_t sess);
void tqv_qx_sess_set_skip_qvr_end_on_error(tqv_qx_sess_t sess, int32_t value);

// The dedup agent's branches (tqv_qx_dedup.cpp), used by the session.
tqv_error_t tqv_qx_sess_dvagent_streams_init(tqv_qx_sess_t sess, uint32_t section_type);
tqv_error_t tqv_qx_sess_dvagent_start(tqv_qx_sess_t sess);
tqv_error_t tqv_qx_sess_create_default_sfhead(sfhead **out_sfhead, const char *file_name);
void tqv_qx_sess_free_sfhead(sfhead *head);
tqv_error_t tqv_qx_sess_dvagent_end(tqv_qx_sess_t sess);
tqv_error_t tqv_qx_sess_dv_write_sfhead(tqv_qx_sess_t sess, const sfhead *caller);
tqv_error_t tqv_qx_sess_dv_write(tqv_qx_sess_t sess, const void *data, uint64_t length);
tqv_error_t tqv_qx_sess_dv_end_save_file(tqv_qx_sess_t sess);
tqv_error_t tqv_qx_sess_dv_fill_buffer(tqv_qx_sess_t sess, void *buffer, uint64_t length,
                                       uint64_t *out_length);
void tqv_qx_sess_dv_close(tqv_qx_sess_t sess);
// Dedup restore progress at the job daemon: a job channel of the session's
// own and its recover-session record (restore_progress, an rm_session_v4),
// filled from "*Size on De-Dup Node", "*De-duplication host" and the job
// daemon's session information; both live until close.
errinfo *tqv_qx_sess_start_restore_progress(tqv_qx_sess_t sess);
// Session id and volume name of the thread's job into progress, from the
// job database over the thread's job channel.
errinfo *tqv_qx_sess_get_session_info(rm_session_v2 *progress);
// Reports the bytes restored so far (with monitoring and a job channel).
errinfo *tqv_qx_sess_report_restore_progress(tqv_qx_sess_t sess);
// Frees a restore progress record; none is fine.
void tqv_qx_sess_free_restore_progress(void *progress);
