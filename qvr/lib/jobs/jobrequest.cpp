// Requests to the job daemon, their checks and the request ids.
#include "qvr/lib/jobs/jobrequest.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

template <typename T>
xdrproc_t X(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

char *S(const char *text)
{
    return const_cast<char *>(text);
}

bool_t u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}
bool_t i32(XDR *x, int32_t *v)
{
    return __qjmo_xdr_int32_t(x, v);
}
bool_t en(XDR *x, int32_t *v)
{
    return __qjmo_xdr_enum(x, v);
}
bool_t bo(XDR *x, bool_t *v)
{
    return __qjmo_xdr_bool(x, v);
}
bool_t tx(XDR *x, char **v)
{
    return xdr_job_text(x, v);
}
bool_t al(XDR *x, attr **v)
{
    return xdr_attrlist_p(x, v);
}
bool_t ssid(XDR *x, qjui_t *v)
{
    return __qjmo_xdr_opaque(x, reinterpret_cast<char *>(v), 20);
}

errinfo *no_channel()
{
    return err_set(ERR_TYPE_JOBS, 3);
}
errinfo *bad_jobid()
{
    return msg_create(17977, 90001, "Please pass a valid jobid");
}
errinfo *no_host()
{
    return msg_create(97705, 90001, "A hostname was not specified. Enter a valid hostname.\n");
}
errinfo *no_name()
{
    return msg_create(97706, 90001, "A job name was not specified. Enter a valid job name.\n");
}

// Sends one record (kind 0); a failure's text at debug level 2 unless quiet.
template <typename T>
errinfo *send(ssnchnl *ch, uint32_t type, T *rec, bool_t (*proc)(XDR *, T *), bool quiet = false)
{
    errinfo *e = ch->ops->sendmsg(ch, type, SSNCHNL_NOREPLY, rec, X(proc));
    if (e && !quiet)
        DPRINTF(2, "%s", e->text ? e->text : "");
    return e;
}

jobid_t parent_or_env(jobid_t parent)
{
    return parent ? parent : get_parent_jobid_env();
}

std::mutex Reqid_lock;
bool Reqid_ready = false;
uint32_t Reqid_counter = 0;

bool_t xdr_query_chain(XDR *x, query_node **chain);

}  // namespace

// --- records ---------------------------------------------------------------

bool_t xdr_job_text(XDR *xdrs, char **text)
{
    if (xdrs->x_op == XDR_ENCODE && !*text) {
        char *empty = S("");
        return __qjmo_xdr_string(xdrs, &empty, UINT32_MAX);
    }
    return __qjmo_xdr_string(xdrs, text, UINT32_MAX);
}

bool_t xdr_job_details(XDR *x, job_details *r)
{
    return u32(x, &r->jobid) && en(x, &r->state) && tx(x, &r->name) && en(x, &r->type) &&
           al(x, &r->attrs);
}

static bool_t create_fields(XDR *x, create_job_args *r)
{
    return en(x, &r->type) && tx(x, &r->host) && tx(x, &r->name) && tx(x, &r->opt_text) &&
           tx(x, &r->command) && bo(x, &r->flag1) && tx(x, &r->user) && tx(x, &r->text2) &&
           bo(x, &r->flag2) && u32(x, &r->parent_jobid) && u32(x, &r->value1) && u32(x, &r->value2);
}
bool_t xdr_create_job_args(XDR *x, create_job_args *r)
{
    return create_fields(x, r) && u32(x, &r->reqid);
}
bool_t xdr_create_job_with_attrs_args(XDR *x, create_job_args *r)
{
    return create_fields(x, r) && al(x, &r->attrs) && u32(x, &r->reqid);
}
bool_t xdr_terminate_job_args(XDR *x, terminate_job_args *r)
{
    return u32(x, &r->jobid) && i32(x, &r->code) && tx(x, &r->reason) && u32(x, &r->reqid);
}
bool_t xdr_terminate_job_by_query_args(XDR *x, terminate_job_by_query_args *r)
{
    return al(x, &r->query) && en(x, &r->selector) && i32(x, &r->code) && tx(x, &r->reason) &&
           u32(x, &r->reqid);
}
static bool_t init_fields(XDR *x, init_job_args *r)
{
    return u32(x, &r->jobid) && en(x, &r->type) && tx(x, &r->host) && tx(x, &r->name) &&
           u32(x, &r->parent_jobid) && u32(x, &r->value1) && u32(x, &r->value2);
}
bool_t xdr_init_job_args(XDR *x, init_job_args *r)
{
    return init_fields(x, r) && u32(x, &r->reqid);
}
bool_t xdr_init_job_with_attrs_args(XDR *x, init_job_args *r)
{
    return init_fields(x, r) && al(x, &r->attrs) && u32(x, &r->reqid);
}
static bool_t add_fields(XDR *x, add_job_args *r)
{
    return en(x, &r->type) && tx(x, &r->host) && tx(x, &r->name) && u32(x, &r->parent_jobid) &&
           u32(x, &r->value1) && u32(x, &r->value2);
}
bool_t xdr_add_job_args(XDR *x, add_job_args *r)
{
    return add_fields(x, r) && u32(x, &r->reqid);
}
bool_t xdr_add_job_with_attrs_args(XDR *x, add_job_args *r)
{
    return add_fields(x, r) && al(x, &r->attrs) && u32(x, &r->reqid);
}
bool_t xdr_end_job_args(XDR *x, end_job_args *r)
{
    return u32(x, &r->jobid) && u32(x, &r->exit_code) && u32(x, &r->reqid);
}
bool_t xdr_job_update_state_args(XDR *x, job_update_state_args *r)
{
    return u32(x, &r->jobid) && en(x, &r->state) && en(x, &r->prev_state) && u32(x, &r->reqid);
}
bool_t xdr_job_attrs_args(XDR *x, job_attrs_args *r)
{
    return u32(x, &r->jobid) && al(x, &r->attrs) && u32(x, &r->reqid);
}
bool_t xdr_job_get_by_id_args(XDR *x, job_get_by_id_args *r)
{
    return u32(x, &r->jobid) && u32(x, &r->reqid);
}
bool_t xdr_job_get_by_name_args(XDR *x, job_get_by_name_args *r)
{
    return tx(x, &r->name) && u32(x, &r->reqid);
}
bool_t xdr_get_latest_job_by_name_args(XDR *x, get_latest_job_by_name_args *r)
{
    return tx(x, &r->selector) && tx(x, &r->name) && al(x, &r->attrs) && bo(x, &r->flag) &&
           u32(x, &r->reqid);
}
bool_t xdr_get_jobtree_by_id_args(XDR *x, get_jobtree_by_id_args *r)
{
    return tx(x, &r->selector) && u32(x, &r->jobid) && al(x, &r->attrs) && bo(x, &r->flag) &&
           u32(x, &r->reqid);
}
bool_t xdr_get_latest_job_by_type_args(XDR *x, get_latest_job_by_type_args *r)
{
    return tx(x, &r->type) && al(x, &r->attrs) && bo(x, &r->flag) && u32(x, &r->reqid);
}
bool_t xdr_job_progress_message_args(XDR *x, job_progress_message_args *r)
{
    return u32(x, &r->jobid) && tx(x, &r->text) && u32(x, &r->reqid);
}
bool_t xdr_job_attrlist_args(XDR *x, job_attrlist_args *r)
{
    return u32(x, &r->jobid) && u32(x, &r->value) && al(x, &r->attrs) && u32(x, &r->reqid);
}
bool_t xdr_ssnchnl_job_stdio_msg(XDR *x, ssnchnl_job_stdio_msg *r)
{
    return u32(x, &r->jobid) && __qjmo_xdr_bytes(x, &r->data, &r->len, UINT32_MAX);
}
bool_t xdr_ssnchnl_job_close_stdin_msg(XDR *x, ssnchnl_job_close_stdin_msg *r)
{
    return u32(x, &r->jobid);
}
bool_t xdr_ssnchnl_job_version_msg(XDR *x, ssnchnl_job_version_msg *r)
{
    return u32(x, &r->value) && u32(x, &r->reqid);
}
bool_t xdr_ssnchnl_delay_end_job_msg(XDR *x, ssnchnl_delay_end_job_msg *r)
{
    return u32(x, &r->jobid) && u32(x, &r->reqid);
}
bool_t xdr_ssnchnl_job_control_msg(XDR *x, ssnchnl_job_control_msg *r)
{
    return u32(x, &r->jobid) && i32(x, &r->code) && u32(x, &r->value);
}
bool_t xdr_job_update_notify_args(XDR *x, job_update_notify_args *r)
{
    return en(x, &r->op) && u32(x, &r->mask) && u32(x, &r->jobid) && al(x, &r->attrs) &&
           u32(x, &r->reqid);
}
bool_t xdr_send_ss_stats_args(XDR *x, send_ss_stats_args *r)
{
    return ssid(x, &r->ssid) && __qjmo_xdr_int64_t(x, &r->savetime) && al(x, &r->stats) &&
           u32(x, &r->reqid);
}
bool_t xdr_resdb_query_jobdb_args(XDR *x, resdb_query_jobdb_args *r)
{
    return al(x, &r->query) && al(x, &r->names) && i32(x, &r->max) && u32(x, &r->reqid);
}

namespace {

// A chain of nodes each followed by a more-flag; decoding walks it without
// recursion so a long chain from a peer cannot exhaust the stack.
bool_t xdr_query_chain(XDR *x, query_node **chain)
{
    if (x->x_op == XDR_FREE) {
        for (query_node *n = *chain; n;) {
            query_node *next = n->next;
            xdr_attrlist_p(x, &n->attrs);
            std::free(n);
            n = next;
        }
        *chain = nullptr;
        return TRUE;
    }
    if (x->x_op == XDR_ENCODE) {
        if (!*chain)
            return FALSE;
        for (query_node *n = *chain; n; n = n->next) {
            int32_t more = n->next ? 1 : 0;
            if (!en(x, &n->type) || !al(x, &n->attrs) || !i32(x, &more))
                return FALSE;
        }
        return TRUE;
    }
    query_node **link = chain;
    for (;;) {
        auto *n = static_cast<query_node *>(std::calloc(1, sizeof(query_node)));
        if (!n)
            return FALSE;
        *link = n;
        link = &n->next;
        int32_t more = 0;
        if (!en(x, &n->type) || !al(x, &n->attrs) || !i32(x, &more))
            return FALSE;
        if (!more)
            return TRUE;
    }
}

}  // namespace

bool_t xdr_resdb_query_jobdb_v2_args(XDR *x, resdb_query_jobdb_v2_args *r)
{
    bool_t present = r->query != nullptr;
    if (x->x_op != XDR_FREE && !bo(x, &present))
        return FALSE;
    if ((present || x->x_op == XDR_FREE) && !xdr_query_chain(x, &r->query))
        return FALSE;
    return al(x, &r->names) && i32(x, &r->max) && __qjmo_xdr_uint64_t(x, &r->cont) &&
           u32(x, &r->reqid);
}
bool_t xdr_parallelism_req(XDR *x, parallelism_req *r)
{
    return u32(x, &r->reqid) && u32(x, &r->jobid) && u32(x, &r->parallelism) && bo(x, &r->flag);
}
bool_t xdr_dpss_parallelism_return(XDR *x, dpss_parallelism_return *r)
{
    return u32(x, &r->reqid) && u32(x, &r->jobid) && u32(x, &r->parallelism);
}
bool_t xdr_ssnchnl_job_signal_msg(XDR *x, ssnchnl_job_signal_msg *r)
{
    return u32(x, &r->jobid) && i32(x, &r->signo);
}
bool_t xdr_ssnchnl_job_msg_to_child(XDR *x, ssnchnl_job_msg_to_child *r)
{
    return u32(x, &r->value) && i32(x, &r->number);
}
bool_t xdr_ssnchnl_job_chnl_msg(XDR *x, ssnchnl_job_chnl_msg *r)
{
    return i32(x, &r->a) && u32(x, &r->b) && u32(x, &r->c) && __qjmo_xdr_uint64_t(x, &r->d) &&
           i32(x, &r->e);
}
bool_t xdr_ss_stats_ids_args(XDR *x, ss_stats_ids_args *r)
{
    return __qjmo_xdr_array(x, reinterpret_cast<char **>(&r->ids), &r->count, UINT32_MAX,
                            sizeof(qjui_t), X(ssid)) &&
           u32(x, &r->reqid);
}
bool_t xdr_query_ss_stats_args(XDR *x, query_ss_stats_args *r)
{
    return al(x, &r->attrs) && u32(x, &r->reqid);
}
bool_t xdr_delete_old_ss_stats_args(XDR *x, delete_old_ss_stats_args *r)
{
    return __qjmo_xdr_int64_t(x, &r->time) && u32(x, &r->reqid);
}

// --- operations ------------------------------------------------------------

errinfo *create_job(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                    const char *opt_text, const char *command, bool_t flag1, const char *user,
                    const char *text2, bool_t flag2, jobid_t parent, uint32_t value1,
                    uint32_t value2, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    if (!command)
        return msg_create(97707, 90001, "A command was not specified. Enter a valid command.\n");
    create_job_args r{type,     S(host), S(name), S(opt_text), S(command), flag1,   S(user),
                      S(text2), flag2,   parent,  value1,      value2,     nullptr, reqid};
    return send(ch, JOBS_MSG_CREATE_JOB, &r, xdr_create_job_args);
}

errinfo *create_job_with_attrs(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                               const char *opt_text, const char *command, bool_t flag1,
                               const char *user, const char *text2, bool_t flag2, jobid_t parent,
                               uint32_t value1, uint32_t value2, attr *attrs, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    if (!command)
        return msg_create(97707, 90001, "A command was not specified. Enter a valid command.\n");
    create_job_args r{type,     S(host), S(name), S(opt_text), S(command), flag1, S(user),
                      S(text2), flag2,   parent,  value1,      value2,     attrs, reqid};
    return send(ch, JOBS_MSG_CREATE_JOB_WITH_ATTRS, &r, xdr_create_job_with_attrs_args);
}

errinfo *terminate_job(ssnchnl *ch, jobid_t jobid, int32_t code, const char *reason, uint32_t reqid)
{
    if (!jobid)
        return bad_jobid();
    if (!ch)
        return no_channel();
    terminate_job_args r{jobid, code, S(reason), reqid};
    return send(ch, JOBS_MSG_TERMINATE_JOB, &r, xdr_terminate_job_args);
}

errinfo *terminate_job_by_query(ssnchnl *ch, attr *query, int32_t selector, int32_t code,
                                const char *reason, uint32_t reqid)
{
    if (!query)
        return msg_create(96105, 90001, "Please pass a valid query");
    if (!ch)
        return no_channel();
    terminate_job_by_query_args r{query, selector, code, S(reason), reqid};
    return send(ch, JOBS_MSG_TERMINATE_BY_QUERY, &r, xdr_terminate_job_by_query_args);
}

errinfo *init_job(ssnchnl *ch, jobid_t jobid, job_type_t type, const char *host, const char *name,
                  jobid_t parent, uint32_t value1, uint32_t value2, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    if (type == -1)
        if (const char *t = qj_getenv("QVR_JOB_TYPE_VALUE"))
            type = str_to_jobtype(t);
    init_job_args r{jobid,  type,   S(host), S(name), parent_or_env(parent),
                    value1, value2, nullptr, reqid};
    return send(ch, JOBS_MSG_INIT_JOB, &r, xdr_init_job_args);
}

errinfo *init_job_with_attrs(ssnchnl *ch, jobid_t jobid, job_type_t type, const char *host,
                             const char *name, jobid_t parent, uint32_t value1, uint32_t value2,
                             attr *attrs, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    init_job_args r{jobid,  type,   S(host), S(name), parent_or_env(parent),
                    value1, value2, attrs,   reqid};
    return send(ch, JOBS_MSG_INIT_JOB_WITH_ATTRS, &r, xdr_init_job_with_attrs_args);
}

errinfo *add_job(ssnchnl *ch, job_type_t type, const char *host, const char *name, jobid_t parent,
                 uint32_t value1, uint32_t value2, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    add_job_args r{type, S(host), S(name), parent_or_env(parent), value1, value2, nullptr, reqid};
    return send(ch, JOBS_MSG_ADD_JOB, &r, xdr_add_job_args);
}

errinfo *add_job_with_attrs(ssnchnl *ch, job_type_t type, const char *host, const char *name,
                            jobid_t parent, uint32_t value1, uint32_t value2, attr *attrs,
                            uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!host)
        return no_host();
    if (!name)
        return no_name();
    add_job_args r{type, S(host), S(name), parent_or_env(parent), value1, value2, attrs, reqid};
    return send(ch, JOBS_MSG_ADD_JOB_WITH_ATTRS, &r, xdr_add_job_with_attrs_args);
}

errinfo *end_job(ssnchnl *ch, jobid_t jobid, uint32_t exit_code, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    end_job_args r{jobid, exit_code, reqid};
    return send(ch, JOBS_MSG_END_JOB, &r, xdr_end_job_args);
}

errinfo *job_update_state(ssnchnl *ch, jobid_t jobid, job_state_t state, job_state_t prev,
                          uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    job_update_state_args r{jobid, state, prev, reqid};
    return send(ch, JOBS_MSG_UPDATE_STATE, &r, xdr_job_update_state_args);
}

errinfo *job_update_completion(ssnchnl *ch, jobid_t jobid, attr *attrs, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    if (!attrs)
        return msg_create(17980, 90001, "Empty attribute list; Provide data");
    job_attrs_args r{jobid, attrs, reqid};
    return send(ch, JOBS_MSG_UPDATE_COMPLETION, &r, xdr_job_attrs_args);
}

errinfo *job_add_attrs(ssnchnl *ch, jobid_t jobid, attr *attrs, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!attrs)
        return msg_create(17980, 90001, "Empty attribute list; Provide data");
    if (!jobid)
        return bad_jobid();
    job_attrs_args r{jobid, attrs, reqid};
    return send(ch, JOBS_MSG_ADD_ATTRS, &r, xdr_job_attrs_args);
}

errinfo *job_get_last_heard(ssnchnl *ch, jobid_t jobid, uint32_t reqid)
{
    if (!jobid)
        return bad_jobid();
    if (!ch)
        return no_channel();
    job_get_by_id_args r{jobid, reqid};
    return send(ch, JOBS_MSG_GET_LAST_HEARD, &r, xdr_job_get_by_id_args);
}

static errinfo *get_by_id(ssnchnl *ch, uint32_t type, jobid_t jobid, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    job_get_by_id_args r{jobid, reqid};
    return send(ch, type, &r, xdr_job_get_by_id_args);
}

errinfo *job_get_tree(ssnchnl *ch, jobid_t jobid, uint32_t reqid)
{
    return get_by_id(ch, JOBS_MSG_GET_TREE, jobid, reqid);
}

errinfo *job_get_details(ssnchnl *ch, jobid_t jobid, uint32_t reqid)
{
    return get_by_id(ch, JOBS_MSG_GET_DETAILS, jobid, reqid);
}

errinfo *job_query_last_by_name(ssnchnl *ch, const char *name, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!name)
        return msg_create(17981, 90001, "Invalid argument: Name is NULL");
    job_get_by_name_args r{S(name), reqid};
    return send(ch, JOBS_MSG_QUERY_LAST_BY_NAME, &r, xdr_job_get_by_name_args);
}

errinfo *get_latest_job_by_name(ssnchnl *ch, const char *selector, const char *name, attr *attrs,
                                bool_t flag, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!name)
        return msg_create(85556, 90001, "Invalid argument to get_latest_job_by_name: name is NULL");
    get_latest_job_by_name_args r{S(selector), S(name), attrs, flag, reqid};
    return send(ch, JOBS_MSG_LATEST_BY_NAME, &r, xdr_get_latest_job_by_name_args);
}

errinfo *get_jobtree_by_id(ssnchnl *ch, const char *selector, jobid_t jobid, attr *attrs,
                           bool_t flag, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    get_jobtree_by_id_args r{S(selector), jobid, attrs, flag, reqid};
    return send(ch, JOBS_MSG_JOBTREE_BY_ID, &r, xdr_get_jobtree_by_id_args);
}

errinfo *get_latest_job_by_type(ssnchnl *ch, const char *type, attr *attrs, bool_t flag,
                                uint32_t reqid)
{
    if (!ch)
        return no_channel();
    get_latest_job_by_type_args r{S(type), attrs, flag, reqid};
    return send(ch, JOBS_MSG_LATEST_BY_TYPE, &r, xdr_get_latest_job_by_type_args);
}

errinfo *job_control(ssnchnl *ch, jobid_t jobid, int32_t code, uint32_t value)
{
    if (!ch)
        return no_channel();
    if (!jobid || code <= 0)
        return err_set(ERR_TYPE_JOBS, 1);
    ssnchnl_job_control_msg r{jobid, code, value};
    errinfo *e = send(ch, JOBS_MSG_CONTROL, &r, xdr_ssnchnl_job_control_msg, true);
    if (e)
        DPRINTF(1, "Unable to send job control message: %s\n", e->text ? e->text : "");
    return e;
}

errinfo *job_progress_message(ssnchnl *ch, jobid_t jobid, const char *text, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    if (!text)
        return msg_create(17982, 90001, "Invalid argument: message is NULL");
    job_progress_message_args r{jobid, S(text), reqid};
    return send(ch, JOBS_MSG_PROGRESS, &r, xdr_job_progress_message_args);
}

errinfo *job_send_stdin(ssnchnl *ch, jobid_t jobid, const char *data, uint32_t len)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    ssnchnl_job_stdio_msg r{jobid, data ? len : 0, S(data)};
    return send(ch, JOBS_MSG_SEND_STDIN, &r, xdr_ssnchnl_job_stdio_msg, true);
}

errinfo *job_close_stdin(ssnchnl *ch, jobid_t jobid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    ssnchnl_job_close_stdin_msg r{jobid};
    return send(ch, JOBS_MSG_CLOSE_STDIN, &r, xdr_ssnchnl_job_close_stdin_msg, true);
}

errinfo *job_send_attrlist(ssnchnl *ch, jobid_t jobid, uint32_t value, attr *attrs, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!attrs)
        return msg_create(17983, 90001, "NULL attribute list; Provide valid list");
    job_attrlist_args r{jobid, value, attrs, reqid};
    return send(ch, JOBS_MSG_ATTRLIST, &r, xdr_job_attrlist_args);
}

errinfo *job_query_version(ssnchnl *ch, uint32_t value, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    ssnchnl_job_version_msg r{value, reqid};
    return send(ch, JOBS_MSG_QUERY_VERSION, &r, xdr_ssnchnl_job_version_msg);
}

errinfo *job_get_available_parallelism(ssnchnl *ch, uint32_t reqid, jobid_t jobid,
                                       uint32_t parallelism, bool_t flag)
{
    if (!ch)
        return no_channel();
    parallelism_req r{reqid, jobid, parallelism, flag};
    return send(ch, JOBS_MSG_GET_PARALLELISM, &r, xdr_parallelism_req);
}

errinfo *job_return_dpss_parallelism(ssnchnl *ch, uint32_t reqid, jobid_t jobid,
                                     uint32_t parallelism)
{
    if (!ch)
        return no_channel();
    dpss_parallelism_return r{reqid, jobid, parallelism};
    errinfo *e = send(ch, JOBS_MSG_RETURN_PARALLELISM, &r, xdr_dpss_parallelism_return, true);
    if (e)
        DPRINTF(2, "Communication error when attempting to return parallelism: %s",
                e->text ? e->text : "");
    return e;
}

errinfo *job_delay_end_job_msg(ssnchnl *ch, jobid_t jobid, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!jobid)
        return bad_jobid();
    ssnchnl_delay_end_job_msg r{jobid, reqid};
    return send(ch, JOBS_MSG_DELAY_END_JOB, &r, xdr_ssnchnl_delay_end_job_msg, true);
}

errinfo *job_update_notify(ssnchnl *ch, int32_t op, uint32_t mask, jobid_t jobid, attr *attrs,
                           uint32_t reqid)
{
    if (!ch)
        return no_channel();
    job_update_notify_args r{op, mask, jobid, attrs, reqid};
    if (errinfo *e = validate_job_update_notify_args(&r))
        return e;
    return send(ch, JOBS_MSG_UPDATE_NOTIFY, &r, xdr_job_update_notify_args, true);
}

errinfo *send_backup_statistics(ssnchnl *ch, int64_t savetime, attr *stats, uint32_t reqid,
                                const qjui_t *ssid)
{
    if (!ch)
        return no_channel();
    if (!stats)
        return msg_create(17983, 90001, "NULL attribute list; Provide valid list");
    send_ss_stats_args r{};
    if (ssid)
        r.ssid = *ssid;
    r.savetime = savetime;
    r.stats = stats;
    r.reqid = reqid;
    return send(ch, JOBS_MSG_SS_STATS, &r, xdr_send_ss_stats_args);
}

static errinfo *query_jobdb(ssnchnl *ch, uint32_t type, attr *query, attr *names, int32_t max,
                            uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!query)
        return msg_create(17986, 90001, "NULL query; Provide valid list");
    resdb_query_jobdb_args r{query, names, max, reqid};
    return send(ch, type, &r, xdr_resdb_query_jobdb_args);
}

errinfo *resdb_query_jobdb(ssnchnl *ch, attr *query, attr *names, int32_t max, uint32_t reqid)
{
    return query_jobdb(ch, JOBS_MSG_QUERY_JOBDB, query, names, max, reqid);
}

errinfo *resdb_query_decrypt_jobdb(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                   uint32_t reqid)
{
    if (ch && query && !job_channel_encrypted(ch))
        return msg_create(0, 10022,
                          "Refusing to query decrypted job records over a job channel "
                          "without encryption.");
    return query_jobdb(ch, JOBS_MSG_QUERY_DECRYPT_JOBDB, query, names, max, reqid);
}

errinfo *resdb_query_jobdb_v2(ssnchnl *ch, query_node *query, attr *names, int32_t max,
                              uint64_t cont, uint32_t reqid)
{
    if (!ch)
        return no_channel();
    if (!query)
        return msg_create(17986, 90001, "NULL query; Provide valid list");
    resdb_query_jobdb_v2_args r{query, names, max, cont, reqid};
    return send(ch, JOBS_MSG_QUERY_JOBDB_V2, &r, xdr_resdb_query_jobdb_v2_args);
}

// --- helpers ---------------------------------------------------------------

errinfo *job_monitor(ssnchnl *ch, jobid_t jobid, const char *ssname, const char *client,
                     const char *level, uint32_t reqid)
{
    if (!ssname || !*ssname)
        return msg_create(116545, 90001, "The save set name is missing. Provide valid input.");
    if (!client || !*client)
        return msg_create(116546, 90001, "The client name is missing. Provide valid input.");
    char id[JOBID_STR_SIZE];
    std::snprintf(id, sizeof id, "%u", jobid);
    attr *list = nullptr;
    attrlist_set(&list, "job id", id);
    attrlist_set(&list, "saveset name", ssname);
    attrlist_set(&list, "job notification type", "job monitor");
    attrlist_set(&list, "client name", client);
    attrlist_set(&list, "level", level);
    errinfo *e = job_send_attrlist(ch, jobid, 0, list, reqid);
    attrlist_free(list);
    return e;
}

errinfo *build_add_notif(attr **list, const char *name, job_type_t type, jobid_t jobid)
{
    if (!list || !name) {
        errno = EINVAL;
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    }
    char id[JOBID_STR_SIZE];
    std::snprintf(id, sizeof id, "%u", jobid);
    attrlist_set(list, "name", name);
    attrlist_set(list, "type", jobtype_to_str(type));
    attrlist_set(list, "job id", id);
    attrlist_set(list, "job notification type", "job add");
    return nullptr;
}

errinfo *validate_job_update_notify_args(const job_update_notify_args *r)
{
    if (!r)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (r->op != 1 && r->op != 2)
        return msg_create(121191, 90001, "Unsupported operation '%d' specified.\n", ARGDESC_INT,
                          inttostr(r->op));
    if (!(r->mask & 1))
        return msg_create(121192, 90001, "Unsupported type '%#x' specified.\n", ARGDESC_UINT,
                          uinttostr(r->mask));
    if (!r->jobid)
        return bad_jobid();
    return nullptr;
}

void set_job_ctrl(attr **list, int number)
{
    if (!list || !number)
        return;
    char text[14];
    std::snprintf(text, sizeof text, "%d", number);
    attrlist_set(list, "QVR_JOB_CTRL", text);
}

int get_job_ctrl(attr *list)
{
    const char *v = attrlist_getvalue(list, "QVR_JOB_CTRL");
    if (!v)
        return 0;
    char *end = nullptr;
    long n = std::strtol(v, &end, 0);
    if (end == v || *end)
        return 0;
    return static_cast<int>(n);
}

attr *convert_attrlist_for_job_env(attr *list)
{
    attr *out = nullptr;
    for (const attr *a = list; a; a = a->next) {
        char name[257];
        std::snprintf(name, sizeof name, "*%.255s", a->name);
        attrlist_set(&out, name, a->values ? a->values->text : nullptr);
    }
    return out;
}

bool jobid_to_str(jobid_t jobid, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return false;
    return std::snprintf(buffer, size, "%u", jobid) >= 0;
}

bool str_to_jobid(const char *text, jobid_t *jobid)
{
    if (!text || !jobid)
        return false;
    *jobid = 0;
    while (*text == ' ' || *text == '\t' || *text == '\n')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + static_cast<uint64_t>(*text - '0');
        if (v > UINT32_MAX)
            return false;
    }
    *jobid = static_cast<jobid_t>(v);
    return true;
}

uint32_t job_make_requestid()
{
    std::lock_guard<std::mutex> g(Reqid_lock);
    if (!Reqid_ready) {
        Reqid_counter = 0;
        Reqid_ready = true;
    }
    uint32_t id = Reqid_counter++;
    if (id == 0) {
        id = 1;
        Reqid_counter = 2;
    }
    return id;
}

void destroy_job_request_id()
{
    std::lock_guard<std::mutex> g(Reqid_lock);
    Reqid_ready = false;
}
