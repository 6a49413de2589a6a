// The session layer's state: one qvr_t per thread and one qvr_p per process.
//
// Only the fields that the client set-up, discovery and job layers use exist
// so far; the server-session layer adds the rest under the same names. A
// qvr_t is made zeroed on the thread's first get_qvr_t_varp() with the
// creation values below, belongs to that thread and is released when the
// thread ends (qvr_t_clean). The qvr_p is made once and lives until exit.
// Neither record takes a lock: per-thread fields are touched only by their
// thread; qvr_p fields are set before worker threads start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

struct CLIENT;
struct isave_state;
struct mm_binding;
struct qj_list;
struct resdb;
struct sfhead;
struct XDR;
struct ssnchnl;
struct val;
struct index_handle_t;

constexpr int QVR_SERVER_NAME_MAX = 281;

// Save context: the part of the save stream state used so far.
struct qvr_sc_t {
    int32_t sc_level;  // backup level of the session; -2 none
};

struct qvr_job_timeout {
    int64_t tv_sec;   // 60 at creation
    int64_t tv_usec;  // 0 at creation
};

struct qvr_t {
    qvr_sc_t sc;
    // Server discovery: the cached connection to the server's resource
    // database (owned; closed at teardown), the name it was made to, and
    // the servers that answered the last broadcast (owned).
    resdb *svcdb;
    char svcdb_server[QVR_SERVER_NAME_MAX];
    val *servers;
    // Job daemon client.
    qvr_job_timeout job_wait_timeout;
    uint32_t jobid;                    // 0: no job
    uint32_t parent_jobid;             // 0: none
    ssnchnl *ssnchn;                   // job channel; absent when none
    int32_t ssnchn_owned;              // 1: the thread closes the channel
    uint32_t job_reqid;                // last request id; 1024 at creation
    uint32_t jobd_version;             // 0 until the job daemon told it
    int32_t job_worker_update_completion;  // 1 at creation
    int32_t job_worker_end_job;            // 1 at creation
    uint32_t ind_count;                // indications sent in the current second
    int64_t ind_throttle;              // throttle window in seconds; 1 at creation
    int32_t ind_max_severity;          // 0 at creation
    qj_list *job_responses;            // kept replies; absent means empty
    // Save stream: what the save-file header filter consults (zero outside
    // a save session).
    int64_t qvr_savetime;              // session save time; 0: none
    uint32_t qvr_appid;                // session application id
    uint64_t qvr_stream_pos;           // the counting stream's position
    uint64_t qvr_sf_start_pos;         // where the current save file began
    int32_t zero_savetimes;            // set_ZeroSavetimes
    int32_t (*sf_start_hook)(sfhead *head);
    int32_t (*sf_end_hook)(XDR *xdrs);
    uint32_t qvr_read_size;            // read size for file data; 0: Qvr_read_size
    int32_t disable_cattr_mess;        // set_DisableCattrMess
    int32_t deviceless;                // writes to the appliance without a storage node
    // Index client: the current session (owned by the session layer), the
    // name spaces of the thread's session, the checkpoint mode (0 none, 1
    // file, 2 directory: an aborted save sends no END), the measured
    // overhead of a batched store (index_overhead_known once measured) and
    // the index-store-failed flag.
    index_handle_t *index_handle;
    uint32_t index_namespace;
    uint32_t client_namespace;
    int32_t checkpoint_mode;
    uint32_t index_overhead;
    int32_t index_overhead_known;
    int32_t index_store_failed;
    // Storage daemon (mm_seam.h): the binding (owned by the session layer),
    // the save stream, files saved so far in the save set, the immediate
    // save state (isave.h; absent when none) and the session's failed flag.
    mm_binding *mm_bind;
    XDR *mm_xdrs;
    uint64_t mm_nfiles;
    isave_state *isave;
    int32_t qvr_failed;
};

struct qvr_p {
    // Guards the one-time loading of the local settings, the building of the
    // allowed authentication methods and the audit client. Recursive: the
    // audit log may post while a set-up holds it.
    std::recursive_mutex auth_lock;
    int32_t clu_decided = 0;        // cluster queries decided once per process
    int32_t clu_query = 1;          // 1 unless NO_CLU_QUERY is "TRUE"
    resdb *localdb = nullptr;       // the process's local resource database; not owned
    CLIENT *audit_clnt = nullptr;   // cached client of the security audit log
    FILE *console_fd = nullptr;     // console streams of the system-log service,
    FILE *console_file = nullptr;   // opened on first use, kept until exit
    int32_t ignore_user_token = 0;
};

// The calling thread's record, made on first use; never absent (the
// allocator retries). The record is the thread's own: never hand it to
// another thread except read-only while the owner waits.
qvr_t *get_qvr_t_varp();
// The process record, made once (thread-safe); never absent. It lives as
// long as the process: the audit log may post at exit.
qvr_p *get_qvr_p_varp();
// Set once get_qvr_p_varp has made the record; absent before.
extern qvr_p *Global_qvr_p_varp;

// A new record with the creation values; not recorded as any thread's.
qvr_t *qvr_t_init();
// Runs the release hooks, then frees what the record owns and the record;
// absent is ignored. A thread's record is cleaned when the thread ends.
void qvr_t_clean(qvr_t *t);

// Layers that own fields of qvr_t (the job client's channel and replies, the
// discovery's cached connection) register what releases them; hooks run in
// registration order before qvr_t_clean frees the record. Safe from any
// thread; a hook is registered once however often this is called with it.
typedef void (*qvr_t_release_fn)(qvr_t *t);
void qvr_t_add_release(qvr_t_release_fn release);

void set_qvr_localdb(resdb *db);
resdb *get_qvr_localdb();
void set_ignore_user_token(int value);
int get_ignore_user_token();
