// The thread's session block: one qvr_t per thread and one qvr_p per process.
//
// Every layer keeps its own fields here. A qvr_t is made zeroed on the
// thread's first get_qvr_t_varp() with the creation values below, belongs
// to that thread and is released when the thread ends (qvr_t_clean): the
// layers release what they own through their registered release hooks, this
// block frees the rest. The qvr_p is made once and lives until exit.
// Neither record takes a lock: per-thread fields are touched only by their
// thread; qvr_p fields are set before worker threads start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct CLIENT;
struct errinfo;
struct saverec;
struct spawn_user_context;
struct backup_ctx_t;
struct deviceless_backup_st;
struct read_stats_t;
struct isave_state;
struct mm_handle;
struct mif_t;
struct qj_list;
struct resdb;
struct sfhead;
struct XDR;
struct ssnchnl;
struct val;
struct index_handle_t;

constexpr int QVR_SERVER_NAME_MAX = 281;

typedef void (*backup_ctx_log_fn)(int level, const char *text);

// The plug-in library's per-thread backup and recover data.
struct backup_ctx_t {
    int32_t sw[4];
    char *text;        // owned
    XDR recover_xdrs;  // the plug-in's recover stream; destroyed when it has operations
    int32_t log_level;
    backup_ctx_log_fn log_fn;
    attr *attrs1;  // owned
    attr *attrs2;  // owned
    int64_t recover_sid;
    int64_t value;
    int32_t word1;  // 3 after init
    int32_t word2;
};

void backup_ctx_init(backup_ctx_t *ctx);
// Frees what the record owns (not the record); absent is ignored.
void backup_ctx_release(backup_ctx_t *ctx);

// Read-size statistics of the save walker.
struct read_stats_t {
    int32_t fixed_size;  // 0 at creation
    int32_t first_use;   // 1 at creation
    int32_t counts[3][65];
    double sizes[65];
};

// Save context (qvr_getsc): the save stream and its counters. qvr_sc_init
// resets it as a whole; pointers here are borrowed unless marked owned.
struct qvr_sc_t {
    XDR sc_xdr;              // record stream; x_public: 20-byte ssid copy or direct state
    int64_t sc_start_time;   // when the stream was set up
    int32_t sc_store_index;  // 1: index entries are stored; 1 after reset
    uint64_t sc_esize;       // estimated or granted size
    int64_t sc_retention;
    int32_t sc_level;     // backup level; -2 none
    int64_t sc_savetime;  // save time of the save set; 0: none
    qjui_t qvr_ssid;      // all 0xFF after reset
    uint64_t sc_nfiles;   // files in the save stream so far
    uint64_t sc_offset;   // bytes written so far (the counting stream's position)
    uint64_t sc_cutoff;   // continuation size in bytes; 0 none
    int32_t sc_cr_mode;   // checkpoint: 0 none, 1 file, 2 directory (an aborted save sends no END)
    uint32_t sc_cr_overhead;       // measured per-record index overhead
    int32_t sc_cr_overhead_known;  // 1 once sc_cr_overhead is measured
    int32_t sc_index_failed;       // storing an index entry failed
    int32_t sc_mm_failed;          // sending to the storage node failed
    saverec *sc_idxrec;            // index record of the current file (save-file layer's)
    int32_t (*sf_start_hook)(sfhead *head);
    int32_t (*sf_end_hook)(XDR *xdrs);
    char *sc_buf;                  // owned: 10240-byte record buffer of a traditional save
    uint64_t sc_mark_count;        // kept by the save-file end hook; 0 after set-up
    int32_t sc_dump_index;         // set by a dump index session
    uint32_t sc_namespace;         // index name space of the save set
    CLIENT *index_clnt;            // index daemon client
    index_handle_t *index_handle;  // open client-file-index session (owned by the session layer)
    isave_state *isave;            // immediate-save state (isave.h); absent when none
    char qvr_idxname[256];         // index (client) name
    char ssname[256];              // save-set name cut to 255 characters
    char *ssname_long;             // owned: save-set name cut to 1536 characters
    uint64_t clone_id;             // clone session id of an enhanced clone
};

// Progress callout installed on every RPC client of a session (control
// request 24's callback: non-zero abandons the call).
struct timeval;
typedef int (*qvr_callout_fn)(struct timeval *elapsed, void *arg);
struct qvr_callout_t {
    int64_t tv_sec;
    int64_t tv_usec;
    qvr_callout_fn fn;
    void *arg;
};

struct qvr_job_timeout {
    int64_t tv_sec;   // 60 at creation
    int64_t tv_usec;  // 0 at creation
};

struct qvr_t {
    // Remote monitoring (program 390109 v2): host (owned), client (owned
    // unless borrowed) and the thread's switch (1 at creation).
    char *rm_server;
    int32_t rm_clnt_borrowed;
    CLIENT *rm_clnt;
    int32_t rm_enabled;
    // Server capabilities of the current rm_clnt (0 unknown, 1 yes, -1 no):
    // asynchronous reports, extended events, version-2 progress.
    int32_t rm_has_async;
    int32_t rm_has_event_ext;
    int32_t rm_has_progress_2;
    // Media-database operations through procedure 41 (0 unknown, 1 yes,
    // -1 no); kept across handles for the whole session (mdb_ops.h).
    int32_t rm_has_mdbop;
    // Master daemon session: client (owned; absent when not connected), the
    // granted session id (-1 none, and -1 once a save runs directly on a
    // storage node), the server (owned) and the chosen storage node (owned).
    CLIENT *qvr_clnt;
    int64_t qvr_cid;
    char *qvr_server;
    char *storage_node;
    qvr_callout_t callout;
    int32_t server_independent;  // no backup server: local substitutes
    int32_t dfa_save;            // save set written by Client Direct
    int32_t dfa_recover;         // recover reads by Client Direct
    int32_t direct;              // talking to the storage node directly
    int32_t magic1;              // save-stream data check; cleared by qvr_start and qvr_exit
    int32_t ctxmode;             // 0 save, 1 browse/recover, 2 clone, 3 consolidation
    int32_t volumes_proc;        // 0 not probed, 66, 31, -1 neither
    qvr_sc_t sc;
    // Server discovery: the cached connection to the server's resource
    // database (owned; closed at teardown), the name it was made to, and
    // the servers that answered the last broadcast (owned).
    resdb *svcdb;
    char svcdb_server[QVR_SERVER_NAME_MAX];
    val *servers;
    XDR *clone_xdrs;      // saved clone record stream
    uint64_t dmp_offset;  // next dump-index entry's tape offset and length
    uint64_t dmp_length;
    int32_t recover_server_32bit;  // recover server speaks only 32-bit records
    int32_t dfa_active;            // with dfa_save and by a dump index session
    uint64_t curr_mm_vers;         // media daemon version being authenticated to
    // Job daemon client.
    qvr_job_timeout job_wait_timeout;
    uint32_t jobid;                        // 0: no job
    uint32_t parent_jobid;                 // 0: none
    ssnchnl *ssnchn;                       // job channel; absent when none
    int32_t ssnchn_owned;                  // 1: the thread closes the channel
    uint32_t job_reqid;                    // last request id; 1024 at creation
    uint32_t jobd_version;                 // 0 until the job daemon told it
    int32_t job_worker_update_completion;  // 1 at creation
    int32_t job_worker_end_job;            // 1 at creation
    uint32_t ind_count;                    // indications sent in the current second
    int64_t ind_throttle;                  // throttle window in seconds; 1 at creation
    int32_t ind_max_severity;              // 0 at creation
    qj_list *job_responses;                // kept replies; absent means empty
    // Save stream: what the save-file header filter consults (zero outside
    // a save session).
    uint32_t qvr_appid;         // session application id
    uint64_t qvr_sf_start_pos;  // where the current save file began
    int32_t zero_savetimes;     // set_ZeroSavetimes
    uint32_t read_size;         // save walker's read size; Qvr_read_size at creation
    read_stats_t *read_stats;   // owned
    backup_ctx_t *backup_ctx;   // owned; made and freed by the deviceless layer
    attr *recover_attrs;        // owned: direct recover's, from qvr_start to qvr_rstart
    int32_t dfa_recover_only;
    int32_t zv_compressed_restore;      // the appliance recover asked for compressed data
    int32_t bbr_image;                  // a block-based image recover is running
    int32_t bbr_native_paths;           // and it needs native (local or UNC) paths
    void *bbr_impersonation;            // the user context kept for it; not owned
    spawn_user_context *impersonation;  // ended at teardown
    int32_t proxy_end;                  // qvr_end_proxy: ended on behalf of a proxy
    char *proxy_name;                   // owned
    deviceless_backup_st *p_deviceless_backup_st;  // owned
    qj_list *job_list;                             // owned
    int32_t ndmp_header_error;
    int64_t ndmp_header_error_time;
    int32_t twin_role;  // Client Direct twinning
    void *twin_info;
    int32_t disable_cattr_mess;  // set_DisableCattrMess
    int32_t deviceless;          // writes to the appliance without a storage node
    // Index client: the name spaces of the thread's session.
    uint32_t index_namespace;
    uint32_t client_namespace;
    // The save times a browse looks names up by, one save made at each
    // (getsrbynameforsavetimes); absent: by the browse time. Not owned: the
    // recover that sets it clears it before freeing the list.
    qj_list *lookup_savetimes;
    // Storage daemon (mm_conn.h): the media daemon connection (owned; closed
    // by mm_exit). The save stream and its failed flag are sc.sc_xdr and
    // sc.sc_mm_failed.
    mm_handle *qvr_mm_handle;
    // The deadlines of the server connections the database gave for this
    // thread's sessions, in seconds (mm_give_deadlines); -1: not given,
    // the environment's hold (-1 at creation).
    int32_t mm_send_given;
    int32_t mm_recv_given;
    // Media database client state (mmdb_client.h): made on first use, owned.
    mif_t *mif;
    // Appliance index (idx_util_zv.h): the thread's index application id,
    // set by its index session start, and the file-system wrapper error the
    // zvlink SQLite file system last left (a ring record; not owned).
    int32_t zv_index_appid;
    errinfo *zv_vfs_err;
};

struct qvr_p {
    // Guards the one-time loading of the local settings, the building of the
    // allowed authentication methods and the audit client. Recursive: the
    // audit log may post while a set-up holds it.
    std::recursive_mutex auth_lock;
    int32_t clu_decided = 0;   // cluster queries decided once per process
    int32_t clu_query = 1;     // 1 unless NO_CLU_QUERY is "TRUE"
    std::mutex rm_error_lock;  // remote-monitoring error de-duplication table
    resdb *localdb = nullptr;  // the process's local resource database; not owned
    int32_t rdz_mode = 0;      // set_get_res_rdz_handler's mode
    char *(*rdz_handler)(const attr *resource) = nullptr;  // result freed by the caller
    CLIENT *audit_clnt = nullptr;  // cached client of the security audit log
    std::mutex audit_lock;         // guards audit_clnt
    FILE *console_fd = nullptr;    // console streams of the system-log service,
    FILE *console_file = nullptr;  // opened on first use, kept until exit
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

// Layers that own fields of qvr_t whose release needs their own code (the
// session layer's connections, the discovery's cached connection, Client
// Direct's twinning) register what releases them, at the latest when they
// first fill such a field; hooks run in registration order before
// qvr_t_clean frees the rest. Safe from any thread; a hook is registered
// once however often this is called with it.
typedef void (*qvr_t_release_fn)(qvr_t *t);
void qvr_t_add_release(qvr_t_release_fn release);

void set_qvr_localdb(resdb *db);
resdb *get_qvr_localdb();
void set_ignore_user_token(int value);
int get_ignore_user_token();

// Initial read size of a session (65536); the thread's own read size wins
// when set.
extern uint32_t Qvr_read_size;
// The native index name space of a session record.
void set_native_namespace(qvr_t *session);

// A fresh process record (mutexes made, console absent); qvr_p_clean
// destroys the audit client and frees it. get_qvr_p_varp's record is made
// with these and is never cleaned before exit.
qvr_p *qvr_p_init();
void qvr_p_clean(qvr_p *p);
// Resets the whole context: zeroed, qvr_ssid all 0xFF, sc_store_index 1.
// Releases nothing: the caller has released what the context owned.
void qvr_sc_init(qvr_sc_t *sc);

// The deadlines of the calling thread's server connections in force, in
// seconds (0: none): those its database gave (qvr_t's mm_send_given and
// mm_recv_given), else the process's from the environment (300 to send and
// 900 to receive until mm_load_deadlines sets others). The one store every
// layer that talks to a server reads; mm_conn.h sets them and says more.
// Safe from any thread.
int qvr_send_deadline_sec();
int qvr_recv_deadline_sec();
void qvr_set_process_deadlines(int send_sec, int recv_sec);
// A request of the client waits at most the receive deadline in force (none
// when it is 0); absent is ignored.
void qvr_wait_recv_deadline(CLIENT *client);

void qvr_get_callout(qvr_callout_t *out);
// Accessors of the calling thread's record.
uint32_t get_client_namespace();
void set_client_namespace(uint32_t value);
int is_magic1();
int is_immediate_save();
// The thread's server; absent when none. Borrowed.
const char *get_qvr_server();
const char *qvr_get_server();
// Borrowed; empty when not set.
const char *qvr_get_clientname();
int64_t qvr_get_sstime();
void qvr_get_ssid(qjui_t *out);
resdb *qvr_get_service();
void set_curr_mm_vers(uint64_t version);
uint64_t get_curr_mm_vers();
void set_ZeroSavetimes(int value);
qvr_t *getQvrVarp();
// Replaces rm_server by a copy of name (absent clears it).
void setQvrVarp(const char *name);
uint32_t get_Qvrjobid();
// 1 when qvr_server became a copy of other's non-empty server, else of a
// non-empty name; 0 (nothing changed) with neither.
int set_qvr_server_qvrvarp(const qvr_t *other, const char *name);
// A non-zero value records now as its time; 0 clears the time.
void set_ndmp_header_error(int value);
int get_ndmp_header_error();
int64_t get_ndmp_hdr_err_time();
