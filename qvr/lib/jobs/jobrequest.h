// Requests to the job daemon: the records sent on a job channel, one
// operation per request, the checks made before sending, and the request
// ids that tie a reply to its request. Every operation only encodes and
// sends (kind 0); a caller that needs the answer waits for the reply with
// the same request id (jobreply.h).
//
// State: the process-wide request id generator (one mutex). Everything else
// keeps nothing; several threads may send on one channel (the session
// serialises sends). Operations return an errinfo of the calling thread's
// ring (release with err_free), absent on success. Texts the operations take
// are read, never kept or freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct ssnchnl;
struct reslist;

typedef uint32_t jobid_t;
constexpr jobid_t INVALID_JOBID = 0;
// Text form of a job id: at most 10 digits and the terminator.
constexpr size_t JOBID_STR_SIZE = 14;

// Message types sent to the job daemon.
enum : uint32_t {
    JOBS_MSG_SEND_STDIN = 23,
    JOBS_MSG_CLOSE_STDIN = 24,
    JOBS_MSG_QUERY_VERSION = 25,
    JOBS_MSG_CREATE_JOB = 30,
    JOBS_MSG_TERMINATE_JOB = 40,
    JOBS_MSG_UPDATE_STATE = 50,
    JOBS_MSG_INIT_JOB = 60,
    JOBS_MSG_END_JOB = 70,
    JOBS_MSG_EXIT_STATUS = 80,
    JOBS_MSG_UPDATE_COMPLETION = 90,
    JOBS_MSG_ADD_ATTRS = 100,
    JOBS_MSG_GET_LAST_HEARD = 120,
    JOBS_MSG_GET_TREE = 130,
    JOBS_MSG_QUERY_LAST_BY_NAME = 150,
    JOBS_MSG_PROGRESS = 160,
    JOBS_MSG_RESPONSE = 170,
    JOBS_MSG_ADD_JOB = 180,
    JOBS_MSG_ATTRLIST = 190,
    JOBS_MSG_GET_DETAILS = 200,
    JOBS_MSG_INDICATION = 210,
    JOBS_MSG_INDICATION_V2 = 215,
    JOBS_MSG_QUERY_JOBDB = 230,
    JOBS_MSG_QUERY_JOBDB_V2 = 231,
    JOBS_MSG_QUERY_DECRYPT_JOBDB = 232,
    JOBS_MSG_DELAY_END_JOB = 260,
    JOBS_MSG_CREATE_JOB_WITH_ATTRS = 270,
    JOBS_MSG_CONTROL = 280,
    JOBS_MSG_LATEST_BY_NAME = 290,
    JOBS_MSG_JOBTREE_BY_ID = 300,
    JOBS_MSG_LATEST_BY_TYPE = 310,
    JOBS_MSG_SS_STATS = 330,
    JOBS_MSG_TERMINATE_BY_QUERY = 340,
    JOBS_MSG_INIT_JOB_WITH_ATTRS = 400,
    JOBS_MSG_ADD_JOB_WITH_ATTRS = 410,
    JOBS_MSG_UPDATE_NOTIFY = 420,
    JOBS_MSG_GET_PARALLELISM = 460,
    JOBS_MSG_RETURN_PARALLELISM = 470,
};

// The maximum of a job-database query without a practical limit.
constexpr int32_t JOBDB_QUERY_NO_LIMIT = 134217727;

// --- records (XDR in field order; absent texts go as empty strings) ---

// The job record; decoding allocates name and attrs (the receiver's).
struct job_details {
    jobid_t jobid;
    job_state_t state;
    char *name;
    job_type_t type;
    attr *attrs;
};

struct create_job_args {
    job_type_t type;
    char *host, *name, *opt_text, *command;
    bool_t flag1;
    char *user, *text2;
    bool_t flag2;
    jobid_t parent_jobid;
    uint32_t value1, value2;
    attr *attrs;  // only in the with-attributes form
    uint32_t reqid;
};
struct terminate_job_args {
    jobid_t jobid;
    int32_t code;
    char *reason;
    uint32_t reqid;
};
struct terminate_job_by_query_args {
    attr *query;
    int32_t selector;
    int32_t code;
    char *reason;
    uint32_t reqid;
};
struct init_job_args {
    jobid_t jobid;
    job_type_t type;
    char *host, *name;
    jobid_t parent_jobid;
    uint32_t value1, value2;
    attr *attrs;  // only in the with-attributes form
    uint32_t reqid;
};
struct add_job_args {
    job_type_t type;
    char *host, *name;
    jobid_t parent_jobid;
    uint32_t value1, value2;
    attr *attrs;  // only in the with-attributes form
    uint32_t reqid;
};
struct end_job_args {
    jobid_t jobid;
    uint32_t exit_code;
    uint32_t reqid;
};
struct job_update_state_args {
    jobid_t jobid;
    job_state_t state;
    job_state_t prev_state;
    uint32_t reqid;
};
// job_update_completion_args and job_add_attrs_args.
struct job_attrs_args {
    jobid_t jobid;
    attr *attrs;
    uint32_t reqid;
};
typedef job_attrs_args job_update_completion_args;
typedef job_attrs_args job_add_attrs_args;
struct job_get_by_id_args {
    jobid_t jobid;
    uint32_t reqid;
};
struct job_get_by_name_args {
    char *name;
    uint32_t reqid;
};
struct get_latest_job_by_name_args {
    char *selector, *name;
    attr *attrs;
    bool_t flag;
    uint32_t reqid;
};
struct get_jobtree_by_id_args {
    char *selector;
    jobid_t jobid;
    attr *attrs;
    bool_t flag;
    uint32_t reqid;
};
struct get_latest_job_by_type_args {
    char *type;
    attr *attrs;
    bool_t flag;
    uint32_t reqid;
};
struct job_progress_message_args {
    jobid_t jobid;
    char *text;
    uint32_t reqid;
};
struct job_attrlist_args {
    jobid_t jobid;
    uint32_t value;
    attr *attrs;
    uint32_t reqid;
};
struct ssnchnl_job_stdio_msg {
    jobid_t jobid;
    uint32_t len;
    char *data;
};
struct ssnchnl_job_close_stdin_msg {
    jobid_t jobid;
};
struct ssnchnl_job_version_msg {
    uint32_t value;
    uint32_t reqid;
};
struct ssnchnl_delay_end_job_msg {
    jobid_t jobid;
    uint32_t reqid;
};
struct ssnchnl_job_control_msg {
    jobid_t jobid;
    int32_t code;
    uint32_t value;
};
struct job_update_notify_args {
    int32_t op;
    uint32_t mask;
    jobid_t jobid;
    attr *attrs;
    uint32_t reqid;
};
struct send_ss_stats_args {
    qjui_t ssid;
    int64_t savetime;
    attr *stats;
    uint32_t reqid;
};
struct resdb_query_jobdb_args {
    attr *query;
    attr *names;
    int32_t max;
    uint32_t reqid;
};
// One condition of a v2 query; chains hold at least one node.
struct query_node {
    int32_t type;  // 0, 1 or 2
    attr *attrs;
    query_node *next;  // wire: more-flag 1 when present
};
struct resdb_query_jobdb_v2_args {
    query_node *query;
    attr *names;
    int32_t max;
    uint64_t cont;
    uint32_t reqid;
};
struct parallelism_req {
    uint32_t reqid;
    jobid_t jobid;
    uint32_t parallelism;
    bool_t flag;
};
struct dpss_parallelism_return {
    uint32_t reqid;
    jobid_t jobid;
    uint32_t parallelism;
};
// Records of the protocol that this library does not send.
struct ssnchnl_job_signal_msg {
    jobid_t jobid;
    int32_t signo;
};
struct ssnchnl_job_msg_to_child {
    uint32_t value;
    int32_t number;
};
struct ssnchnl_job_chnl_msg {
    int32_t a;
    uint32_t b, c;
    uint64_t d;
    int32_t e;
};
struct ss_stats_ids_args {  // get_ss_stats_args and delete_ss_stats_args
    uint32_t count;
    qjui_t *ids;
    uint32_t reqid;
};
struct query_ss_stats_args {
    attr *attrs;
    uint32_t reqid;
};
struct delete_old_ss_stats_args {
    int64_t time;
    uint32_t reqid;
};

bool_t xdr_job_details(XDR *xdrs, job_details *r);
bool_t xdr_create_job_args(XDR *xdrs, create_job_args *r);
bool_t xdr_create_job_with_attrs_args(XDR *xdrs, create_job_args *r);
bool_t xdr_terminate_job_args(XDR *xdrs, terminate_job_args *r);
bool_t xdr_terminate_job_by_query_args(XDR *xdrs, terminate_job_by_query_args *r);
bool_t xdr_init_job_args(XDR *xdrs, init_job_args *r);
bool_t xdr_init_job_with_attrs_args(XDR *xdrs, init_job_args *r);
bool_t xdr_add_job_args(XDR *xdrs, add_job_args *r);
bool_t xdr_add_job_with_attrs_args(XDR *xdrs, add_job_args *r);
bool_t xdr_end_job_args(XDR *xdrs, end_job_args *r);
bool_t xdr_job_update_state_args(XDR *xdrs, job_update_state_args *r);
bool_t xdr_job_attrs_args(XDR *xdrs, job_attrs_args *r);
bool_t xdr_job_get_by_id_args(XDR *xdrs, job_get_by_id_args *r);
bool_t xdr_job_get_by_name_args(XDR *xdrs, job_get_by_name_args *r);
bool_t xdr_get_latest_job_by_name_args(XDR *xdrs, get_latest_job_by_name_args *r);
bool_t xdr_get_jobtree_by_id_args(XDR *xdrs, get_jobtree_by_id_args *r);
bool_t xdr_get_latest_job_by_type_args(XDR *xdrs, get_latest_job_by_type_args *r);
bool_t xdr_job_progress_message_args(XDR *xdrs, job_progress_message_args *r);
bool_t xdr_job_attrlist_args(XDR *xdrs, job_attrlist_args *r);
bool_t xdr_ssnchnl_job_stdio_msg(XDR *xdrs, ssnchnl_job_stdio_msg *r);
bool_t xdr_ssnchnl_job_close_stdin_msg(XDR *xdrs, ssnchnl_job_close_stdin_msg *r);
bool_t xdr_ssnchnl_job_version_msg(XDR *xdrs, ssnchnl_job_version_msg *r);
bool_t xdr_ssnchnl_delay_end_job_msg(XDR *xdrs, ssnchnl_delay_end_job_msg *r);
bool_t xdr_ssnchnl_job_control_msg(XDR *xdrs, ssnchnl_job_control_msg *r);
bool_t xdr_job_update_notify_args(XDR *xdrs, job_update_notify_args *r);
bool_t xdr_send_ss_stats_args(XDR *xdrs, send_ss_stats_args *r);
bool_t xdr_resdb_query_jobdb_args(XDR *xdrs, resdb_query_jobdb_args *r);
bool_t xdr_resdb_query_jobdb_v2_args(XDR *xdrs, resdb_query_jobdb_v2_args *r);
bool_t xdr_parallelism_req(XDR *xdrs, parallelism_req *r);
bool_t xdr_dpss_parallelism_return(XDR *xdrs, dpss_parallelism_return *r);
bool_t xdr_ssnchnl_job_signal_msg(XDR *xdrs, ssnchnl_job_signal_msg *r);
bool_t xdr_ssnchnl_job_msg_to_child(XDR *xdrs, ssnchnl_job_msg_to_child *r);
bool_t xdr_ssnchnl_job_chnl_msg(XDR *xdrs, ssnchnl_job_chnl_msg *r);
bool_t xdr_ss_stats_ids_args(XDR *xdrs, ss_stats_ids_args *r);
bool_t xdr_query_ss_stats_args(XDR *xdrs, query_ss_stats_args *r);
bool_t xdr_delete_old_ss_stats_args(XDR *xdrs, delete_old_ss_stats_args *r);
// A text that may be absent: sent as the empty string; decoded as a new
// string (freed by the free direction).
bool_t xdr_job_text(XDR *xdrs, char **text);

// --- operations (the channel first; see the table of checks) ---

errinfo *create_job(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                    const char *opt_text, const char *command, bool_t flag1, const char *user,
                    const char *text2, bool_t flag2, jobid_t parent, uint32_t value1,
                    uint32_t value2, uint32_t reqid);
errinfo *create_job_with_attrs(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                               const char *opt_text, const char *command, bool_t flag1,
                               const char *user, const char *text2, bool_t flag2, jobid_t parent,
                               uint32_t value1, uint32_t value2, attr *attrs, uint32_t reqid);
errinfo *terminate_job(ssnchnl *ch, jobid_t jobid, int32_t code, const char *reason,
                       uint32_t reqid);
errinfo *terminate_job_by_query(ssnchnl *ch, attr *query, int32_t selector, int32_t code,
                                const char *reason, uint32_t reqid);
// A parent of 0 becomes QVR_JOB_PARENT_JOBID; init_job alone turns a type
// of -1 into QVR_JOB_TYPE_VALUE's type (when set).
errinfo *init_job(ssnchnl *ch, jobid_t jobid, job_type_t type, const char *host, const char *name,
                  jobid_t parent, uint32_t value1, uint32_t value2, uint32_t reqid);
errinfo *init_job_with_attrs(ssnchnl *ch, jobid_t jobid, job_type_t type, const char *host,
                             const char *name, jobid_t parent, uint32_t value1, uint32_t value2,
                             attr *attrs, uint32_t reqid);
errinfo *add_job(ssnchnl *ch, job_type_t type, const char *host, const char *name, jobid_t parent,
                 uint32_t value1, uint32_t value2, uint32_t reqid);
errinfo *add_job_with_attrs(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                            jobid_t parent, uint32_t value1, uint32_t value2, attr *attrs,
                            uint32_t reqid);
errinfo *end_job(ssnchnl *ch, jobid_t jobid, uint32_t exit_code, uint32_t reqid);
errinfo *job_update_state(ssnchnl *ch, jobid_t jobid, job_state_t state, job_state_t prev,
                          uint32_t reqid);
errinfo *job_update_completion(ssnchnl *ch, jobid_t jobid, attr *attrs, uint32_t reqid);
errinfo *job_add_attrs(ssnchnl *ch, jobid_t jobid, attr *attrs, uint32_t reqid);
errinfo *job_get_last_heard(ssnchnl *ch, jobid_t jobid, uint32_t reqid);
errinfo *job_get_tree(ssnchnl *ch, jobid_t jobid, uint32_t reqid);
errinfo *job_get_details(ssnchnl *ch, jobid_t jobid, uint32_t reqid);
errinfo *job_query_last_by_name(ssnchnl *ch, const char *name, uint32_t reqid);
errinfo *get_latest_job_by_name(ssnchnl *ch, const char *selector, const char *name, attr *attrs,
                                bool_t flag, uint32_t reqid);
errinfo *get_jobtree_by_id(ssnchnl *ch, const char *selector, jobid_t jobid, attr *attrs,
                           bool_t flag, uint32_t reqid);
errinfo *get_latest_job_by_type(ssnchnl *ch, const char *type, attr *attrs, bool_t flag,
                                uint32_t reqid);
errinfo *job_control(ssnchnl *ch, jobid_t jobid, int32_t code, uint32_t value);
errinfo *job_progress_message(ssnchnl *ch, jobid_t jobid, const char *text, uint32_t reqid);
errinfo *job_send_stdin(ssnchnl *ch, jobid_t jobid, const char *data, uint32_t len);
errinfo *job_close_stdin(ssnchnl *ch, jobid_t jobid);
errinfo *job_send_attrlist(ssnchnl *ch, jobid_t jobid, uint32_t value, attr *attrs, uint32_t reqid);
errinfo *job_query_version(ssnchnl *ch, uint32_t value, uint32_t reqid);
errinfo *job_get_available_parallelism(ssnchnl *ch, uint32_t reqid, jobid_t jobid,
                                       uint32_t parallelism, bool_t flag);
errinfo *job_return_dpss_parallelism(ssnchnl *ch, uint32_t reqid, jobid_t jobid,
                                     uint32_t parallelism);
errinfo *job_delay_end_job_msg(ssnchnl *ch, jobid_t jobid, uint32_t reqid);
errinfo *job_update_notify(ssnchnl *ch, int32_t op, uint32_t mask, jobid_t jobid, attr *attrs,
                           uint32_t reqid);
errinfo *send_backup_statistics(ssnchnl *ch, int64_t savetime, attr *stats, uint32_t reqid,
                                const qjui_t *ssid);
errinfo *resdb_query_jobdb(ssnchnl *ch, attr *query, attr *names, int32_t max, uint32_t reqid);
// Refused on a channel without encryption: the answer carries secrets in
// the clear.
errinfo *resdb_query_decrypt_jobdb(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                   uint32_t reqid);
errinfo *resdb_query_jobdb_v2(ssnchnl *ch, query_node *query, attr *names, int32_t max,
                              uint64_t cont, uint32_t reqid);

// --- helpers ---

errinfo *job_monitor(ssnchnl *ch, jobid_t jobid, const char *ssname, const char *client,
                     const char *level, uint32_t reqid);
// Sets "name", "type", "job id" and "job notification type" in *list.
errinfo *build_add_notif(attr **list, const char *name, job_type_t type, jobid_t jobid);
errinfo *validate_job_update_notify_args(const job_update_notify_args *r);
void set_job_ctrl(attr **list, int number);
int get_job_ctrl(attr *list);
// A new list (caller frees with attrlist_free): "*name" = first value.
attr *convert_attrlist_for_job_env(attr *list);
// Unsigned decimal; false when size is 0 or the text does not fit.
bool jobid_to_str(jobid_t jobid, char *buffer, size_t size);
// Decimal digits after optional blanks, up to 4294967295; false for absent
// arguments, a sign, no digits or a value out of range (*jobid then 0).
bool str_to_jobid(const char *text, jobid_t *jobid);

// The next process-wide request id, never 0; safe from any thread.
uint32_t job_make_requestid();
void destroy_job_request_id();
