// Replies of the job daemon, the waits for them, kept replies and the daemon's other messages.
#include "qvr/lib/jobs/jobreply.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/data/qjlist.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Receives the job daemon's replies from a session channel, matches them to requests by id and
// hands their contents to the caller. The typed waits go through job_get_job_response, which calls
// job_wait_for_response until the wanted id arrives, then moves the payload out and frees the
// rest. The XDR filters here encode, decode and free the same records, so a reply must be zeroed
// before it is decoded and can then be freed even after a failed decode. Replies wanted later are
// registered with set_response_reqid, stored by set_response and fetched once with
// get_reqid_response. The kept list and the Decoded mark belong to the calling thread.
template <typename T>
xdrproc_t X(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// The wait given to each receive when the caller sets no deadline, about 24.8 days.
constexpr int64_t No_deadline_sec = 2147483;

bool_t xdr_reslist_opt(XDR *x, reslist **list)
{
    // Freeing moves no data, so the presence flag is skipped and the list goes straight to its own
    // filter.
    if (x->x_op == XDR_FREE)
        return xdr_reslist(x, list);
    // Seeds the flag for encoding; decoding overwrites it with the peer's value.
    bool_t present = *list != nullptr;
    if (!__qjmo_xdr_bool(x, &present))
        return FALSE;
    if (!present) {
        *list = nullptr;
        return TRUE;
    }
    return xdr_reslist(x, list);
}

// Set by the reply filter when it decoded a reply.
thread_local bool Decoded = false;

bool_t xdr_job_response_mark(XDR *x, job_response *r)
{
    // A receive can succeed without having decoded a reply. This mark lets job_wait_for_response
    // tell the two apart, so it is set only after a complete decode.
    bool_t ok = xdr_job_response(x, r);
    if (x->x_op == XDR_DECODE && ok)
        Decoded = true;
    return ok;
}

errinfo *sys_error(int e)
{
    // Sets errno as well as the record, so callers that look at either see the same failure.
    errno = e;
    return err_set(ERR_TYPE_SYSTEM, e);
}

void free_reply(job_response *r)
{
    // Frees what the reply points to, not the reply itself, which lives on the stack of the
    // waiting function.
    __qjmo_xdr_free(X(xdr_job_response), r);
}

// A kept-reply entry.
struct kept {
    // Its address is what set_response_reqid passes as the list key.
    uint32_t reqid;
    // False from registration until set_response has stored a reply.
    bool received;
    // Owned by the entry; null until a reply is stored and again once get_reqid_response has taken
    // it.
    job_response *reply;
};

// Serves as the list's destructor for its data, and is called directly for an entry already taken
// off the list.
void free_kept(void *p)
{
    auto *k = static_cast<kept *>(p);
    if (!k)
        return;
    if (k->reply)
        __qjmo_xdr_free_pointer(X(xdr_job_response), k->reply);
    std::free(k);
}

int32_t same_reqid(const void *node_key, const void *key)
{
    // Returns 0 for equal, as a comparison function does, not true.
    return *static_cast<const uint32_t *>(node_key) == *static_cast<const uint32_t *>(key) ? 0 : 1;
}

qj_list *kept_list(bool make)
{
    qvr_t *t = get_qvr_t_varp();
    // Only registration creates the list. Lookups pass false, so a thread that never registered an
    // id gets null and nothing is allocated.
    if (!t->job_responses && make)
        t->job_responses = qj_list_new(free_kept, nullptr, same_reqid, nullptr, 0);
    return t->job_responses;
}

kept *find_kept(uint32_t reqid)
{
    qj_list *l = kept_list(false);
    void *data = nullptr;
    if (!l || qj_list_find(l, &reqid, &data) != 0)
        return nullptr;
    return static_cast<kept *>(data);
}

}  // namespace

// --- records -----------------------------------------------------------------

bool_t xdr_job_resp_hdr(XDR *x, job_resp_hdr *r)
{
    return __qjmo_xdr_uint32_t(x, &r->reqid) && __qjmo_xdr_uint32_t(x, &r->jobid) &&
           __qjmo_xdr_bool(x, &r->success);
}

bool_t xdr_job_tree(XDR *x, job_tree *r)
{
    // The first node is part of the reply record and is not freed; only the nodes chained after it
    // come from the heap. Clearing next makes a second free harmless.
    if (x->x_op == XDR_FREE) {
        for (job_tree *n = r->next; n;) {
            job_tree *next = n->next;
            std::free(n);
            n = next;
        }
        r->next = nullptr;
        return TRUE;
    }
    if (x->x_op == XDR_ENCODE) {
        for (job_tree *n = r; n; n = n->next) {
            // Each job id is followed by a flag saying whether another comes: jobs 7 and 9 go out
            // as 7, 1, 9, 0.
            int32_t more = n->next ? 1 : 0;
            if (!__qjmo_xdr_uint32_t(x, &n->jobid) || !__qjmo_xdr_int32_t(x, &more))
                return FALSE;
        }
        return TRUE;
    }
    // Iterative: a long chain from a peer cannot exhaust the stack.
    job_tree *n = r;
    // Cleared before the first read, so a failure there leaves no stray pointer for the later free
    // to follow.
    n->next = nullptr;
    for (;;) {
        int32_t more = 0;
        if (!__qjmo_xdr_uint32_t(x, &n->jobid) || !__qjmo_xdr_int32_t(x, &more))
            return FALSE;
        if (!more)
            return TRUE;
        // The zeroed node ends the chain by itself. As it is linked before its fields are read, a
        // failure halfway leaves all earlier nodes reachable for freeing.
        auto *next = static_cast<job_tree *>(std::calloc(1, sizeof(job_tree)));
        if (!next)
            return FALSE;
        n->next = next;
        n = next;
    }
}

bool_t xdr_job_resp_rl_v2(XDR *x, job_resp_rl_v2 *r)
{
    return xdr_reslist_opt(x, &r->list) && __qjmo_xdr_uint64_t(x, &r->cont) &&
           __qjmo_xdr_uint32_t(x, &r->value);
}

bool_t xdr_job_resp_body(XDR *x, job_resp_body *r)
{
    // The type comes first because it selects the member that follows. It also steers the free
    // pass, so it must not be changed while the reply still owns its contents.
    if (!__qjmo_xdr_enum(x, &r->type))
        return FALSE;
    switch (r->type) {
    case JOB_RESP_NONE:
        return TRUE;
    case JOB_RESP_STATE:
        return __qjmo_xdr_enum(x, &r->u.state);
    case JOB_RESP_DETAILS:
        return xdr_job_details(x, &r->u.details);
    case JOB_RESP_ATTRS:
        return xdr_attrlist_p(x, &r->u.attrs);
    case JOB_RESP_TREE:
        return xdr_job_tree(x, &r->u.tree);
    case JOB_RESP_TIME:
        return __qjmo_xdr_int64_t(x, &r->u.time);
    case JOB_RESP_JOBID:
        return __qjmo_xdr_uint32_t(x, &r->u.jobid);
    case JOB_RESP_RESLIST:
        return xdr_reslist_opt(x, &r->u.list);
    case JOB_RESP_ERRINFO:
        return xdr_errinfo(x, &r->u.err);
    case JOB_RESP_VERSION:
        return __qjmo_xdr_uint32_t(x, &r->u.version);
    case JOB_RESP_RESLIST_V2:
        return xdr_job_resp_rl_v2(x, &r->u.rl2);
    case JOB_RESP_PARALLELISM:
        return __qjmo_xdr_uint32_t(x, &r->u.parallelism);
    // An unknown type gives no way to tell what follows it, so the whole reply is refused.
    default:
        return FALSE;
    }
}

bool_t xdr_job_response(XDR *x, job_response *r)
{
    return xdr_job_resp_hdr(x, &r->hdr) && xdr_job_resp_body(x, &r->body);
}

bool_t xdr_job_exit_status(XDR *x, job_exit_status *r)
{
    return __qjmo_xdr_uint32_t(x, &r->jobid) && __qjmo_xdr_int32_t(x, &r->exit_code) &&
           __qjmo_xdr_bool(x, &r->valid);
}

namespace {

bool_t xdr_errinfo_opt(XDR *x, errinfo **e)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(e), sizeof(errinfo), X(xdr_errinfo));
}

bool_t xdr_term_items(XDR *x, term_by_query_resp_body **items)
{
    if (x->x_op == XDR_FREE) {
        for (term_by_query_resp_body *n = *items; n;) {
            // The successor is read before the node is freed.
            term_by_query_resp_body *next = n->next;
            xdr_errinfo_opt(x, &n->err);
            std::free(n);
            n = next;
        }
        *items = nullptr;
        return TRUE;
    }
    bool_t present = *items != nullptr;
    if (!__qjmo_xdr_bool(x, &present))
        return FALSE;
    if (!present)
        return TRUE;
    // Encoding and decoding share this one item layout, so the two directions cannot drift apart.
    auto item = [x](term_by_query_resp_body *n, int32_t *more) {
        return __qjmo_xdr_bool(x, &n->flag) && xdr_errinfo_opt(x, &n->err) &&
               xdr_job_update_state_args(x, &n->state) && __qjmo_xdr_int32_t(x, more);
    };
    if (x->x_op == XDR_ENCODE) {
        for (term_by_query_resp_body *n = *items; n; n = n->next) {
            int32_t more = n->next ? 1 : 0;
            if (!item(n, &more))
                return FALSE;
        }
        return TRUE;
    }
    term_by_query_resp_body **link = items;
    for (;;) {
        auto *n = static_cast<term_by_query_resp_body *>(
            std::calloc(1, sizeof(term_by_query_resp_body)));
        if (!n)
            return FALSE;
        *link = n;
        // The node is linked before its fields are read, so a failed item can still be found and
        // freed from the head of the list.
        link = &n->next;
        int32_t more = 0;
        if (!item(n, &more))
            return FALSE;
        if (!more)
            return TRUE;
    }
}

}  // namespace

bool_t xdr_terminate_job_by_query_resp(XDR *x, terminate_job_by_query_resp *r)
{
    return __qjmo_xdr_uint32_t(x, &r->value1) && __qjmo_xdr_bool(x, &r->flag) &&
           xdr_errinfo_opt(x, &r->err) && __qjmo_xdr_uint32_t(x, &r->value2) &&
           xdr_term_items(x, &r->items);
}

// --- waits -------------------------------------------------------------------

namespace {

// A receive that ended for want of an answer: the channel's time-out, a
// system error (a closed channel is another).
bool timed_out(const errinfo *e)
{
    // The last three decimal digits are compared and the rest ignored. With ETIMEDOUT 110, as on
    // Linux, 5110 and -5110 both match; abs is needed because the remainder keeps the sign.
    return std::abs(e->code) % 1000 == ETIMEDOUT;
}

}  // namespace

errinfo *job_wait_for_response(ssnchnl *ch, const job_timeout *timeout, job_response *reply)
{
    if (!ch)
        return msg_create(96107, 10022, "The session channel is NULL.");
    // The 60 seconds are put back afterwards only if the channel cannot tell its current time-out.
    timeval saved{60, 0};
    if (timeout) {
        // Failures to read or set the time-out are dropped: the wait goes on with whatever the
        // channel has.
        if (errinfo *e = ch->ops->ssncontrol(ch, SSN_CTL_GET_TIMEOUT, &saved))
            err_free(e);
        timeval tv{static_cast<time_t>(timeout->sec), static_cast<suseconds_t>(timeout->usec)};
        if (errinfo *e = ch->ops->ssncontrol(ch, SSN_CTL_SET_TIMEOUT, &tv))
            err_free(e);
    }
    // Must be cleared before each receive, or the mark of an earlier reply would hide a closed
    // channel.
    Decoded = false;
    const int64_t started_us = qj_monotonic_us();
    errinfo *result = ch->ops->getmsg(ch, JOBS_MSG_RESPONSE, nullptr, reply,
                                      X(xdr_job_response_mark));
    // The daemon's silence, or its answer, is the thread's record of its
    // server (rpc_note_no_answer): a frozen daemon is not waited for again.
    // A wait of the caller's own shorter than the receive deadline (a pool's
    // grant, a session's details) that goes unanswered finds a busy daemon,
    // not a frozen one: later waits keep their deadlines.
    const int64_t deadline = qvr_recv_deadline_sec();
    // With a receive deadline of 60 s, a caller's 5 s wait is not whole and its time-out leaves no
    // record, while a 60 s wait or one without a time-out does.
    const bool whole = !timeout || deadline <= 0 || timeout->sec >= deadline;
    if (!result)
        rpc_note_answer();
    else if (timed_out(result) && whole)
        rpc_note_no_answer((qj_monotonic_us() - started_us) / 1000);
    // A receive may end without a reply: the channel closed (an error here,
    // or waits would spin), or a kept reply's id arrived (the reply stays
    // cleared; get_reqid_response has it).
    if (!result && !Decoded && ch->ops->pending(ch) == 0)
        result = ssncommon_err_set(SSNCHNL_ERR_CLOSED, 0);
    // Nothing returns between setting the time-out and this point, so the channel gets its former
    // value back on failure too.
    if (timeout)
        if (errinfo *e = ch->ops->ssncontrol(ch, SSN_CTL_SET_TIMEOUT, &saved))
            err_free(e);
    return result;
}

errinfo *job_get_job_response(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                              int32_t expected, job_mismatch_fn mismatch, jobid_t *jobid,
                              void *value)
{
    // Refused before anything is received, so no reply is lost to a call that could not deliver
    // it.
    if (!value) {
        errno = EINVAL;
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    }
    timeval start{}, last{};
    if (deadline) {
        if (qj_gettimeofday_current_time(&start, nullptr) != 0)
            return msg_create(152392, 2000, "Failed to get start time of request.\n");
        // Makes the elapsed time zero in the first round, which therefore gets the full deadline.
        last = start;
    }
    job_response reply{};
    for (;;) {
        // The filters expect null pointers, and free_reply must not meet those of the reply
        // dropped in the previous round.
        std::memset(&reply, 0, sizeof reply);
        job_timeout remaining{No_deadline_sec, 0};
        if (deadline) {
            // The deadline covers the whole loop, not each receive, so unrelated replies cannot
            // extend it indefinitely.
            const int64_t left = (deadline->sec * 1000000 + deadline->usec) -
                                 gettimediff_usec(start, last);
            if (left < 0)
                return msg_create(152393, 12000, "Request timed out.\n");
            // The channel counts its receive time-out in whole seconds: a
            // rest below one would not wait at all.
            remaining = {left / 1000000 + (left % 1000000 ? 1 : 0), 0};
        }
        if (errinfo *e = job_wait_for_response(ch, &remaining, &reply)) {
            free_reply(&reply);
            return e;
        }
        if (deadline && qj_gettimeofday_current_time(&last, nullptr) != 0) {
            free_reply(&reply);
            return msg_create(152394, 2000, "Failed to get end time of request.\n");
        }
        if (reply.hdr.reqid == reqid)
            break;
        // The handler may end the wait by returning an error. Otherwise the reply is freed below,
        // so it must copy what it wants to keep, as set_response does.
        if (mismatch) {
            if (errinfo *e = mismatch(ch, &reply)) {
                free_reply(&reply);
                return e;
            }
        } else {
            DPRINTF(5, "Expected request id %d, received %d\n", static_cast<int>(reqid),
                    static_cast<int>(reply.hdr.reqid));
        }
        free_reply(&reply);
    }

    errinfo *result = nullptr;
    // Checked before the type and success tests, so the daemon's own error reaches the caller and
    // not a generic mismatch. It is duplicated because the reply is freed at the end.
    if (reply.body.type == JOB_RESP_ERRINFO && expected != JOB_RESP_ERRINFO) {
        result = err_dup(&reply.body.u.err);
    } else if (reply.body.type != expected) {
        result = msg_create(152395, 52000,
                            "Response type mismatch, expected type: %u and received %u.\n",
                            ARGDESC_UINT, uinttostr(static_cast<unsigned>(expected)), ARGDESC_UINT,
                            uinttostr(static_cast<unsigned>(reply.body.type)));
    } else if (!reply.hdr.success) {
        result = msg_create(152396, 52000, "Response did not succeed.\n");
    } else {
        // Reached only by a successful reply of the expected type; on earlier failures neither
        // jobid nor value is written.
        if (jobid)
            *jobid = reply.hdr.jobid;
        job_resp_body &b = reply.body;
        switch (expected) {
        case JOB_RESP_NONE:
            result = msg_create(191652, 52000, "Job response type %u is invalid.\n", ARGDESC_UINT,
                                uinttostr(static_cast<unsigned>(expected)));
            break;
        case JOB_RESP_STATE:
        case JOB_RESP_JOBID:
        case JOB_RESP_VERSION:
        case JOB_RESP_PARALLELISM:
            // These four kinds share one 32-bit copy through the version member, so value must
            // point to four bytes.
            std::memcpy(value, &b.u.version, sizeof(uint32_t));
            break;
        case JOB_RESP_DETAILS:
            *static_cast<job_details *>(value) = b.u.details;
            // The copy above is shallow and the caller now owns these pointers; clearing them
            // keeps free_reply from freeing them. The cases below do the same with theirs.
            b.u.details.name = nullptr;
            b.u.details.attrs = nullptr;
            break;
        case JOB_RESP_ATTRS:
            *static_cast<attr **>(value) = b.u.attrs;
            b.u.attrs = nullptr;
            break;
        case JOB_RESP_RESLIST:
            *static_cast<reslist **>(value) = b.u.list;
            b.u.list = nullptr;
            break;
        case JOB_RESP_TREE:
            *static_cast<job_tree *>(value) = b.u.tree;
            // The first node was copied by value; the heap nodes behind it pass to the caller.
            b.u.tree.next = nullptr;
            break;
        case JOB_RESP_TIME:
            *static_cast<int64_t *>(value) = b.u.time;
            break;
        case JOB_RESP_ERRINFO:
            // The awaited error comes back as the return value, and value stays untouched.
            result = err_dup(&b.u.err);
            break;
        case JOB_RESP_RESLIST_V2:
            *static_cast<job_resp_rl_v2 *>(value) = b.u.rl2;
            b.u.rl2.list = nullptr;
            break;
        default:
            break;
        }
    }
    free_reply(&reply);
    return result;
}

// Ties the type of value to the response type, which the void pointer of job_get_job_response
// cannot check. No mismatch handler is passed, so replies with other ids are logged and dropped.
#define TYPED_WAIT(fn, type, T)                                                           \
    errinfo *fn(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid, jobid_t *jobid, \
                T *value)                                                                 \
    {                                                                                     \
        return job_get_job_response(ch, deadline, reqid, type, nullptr, jobid, value);    \
    }

TYPED_WAIT(job_get_response_state, JOB_RESP_STATE, job_state_t)
TYPED_WAIT(job_get_response_details, JOB_RESP_DETAILS, job_details)
TYPED_WAIT(job_get_response_attrs, JOB_RESP_ATTRS, attr *)
TYPED_WAIT(job_get_response_tree, JOB_RESP_TREE, job_tree)
TYPED_WAIT(job_get_response_time, JOB_RESP_TIME, int64_t)
TYPED_WAIT(job_get_response_reslist, JOB_RESP_RESLIST, reslist *)
TYPED_WAIT(job_get_response_version, JOB_RESP_VERSION, uint32_t)
TYPED_WAIT(job_get_response_reslist_v2, JOB_RESP_RESLIST_V2, job_resp_rl_v2)
#undef TYPED_WAIT

errinfo *job_get_response_jobid(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                jobid_t *value)
{
    // The id is taken from the reply's body; the one in its header is not asked for.
    return job_get_job_response(ch, deadline, reqid, JOB_RESP_JOBID, nullptr, nullptr, value);
}

errinfo *job_get_response_jobid_no_state(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                         jobid_t *jobid)
{
    // The state only satisfies the wait and is discarded; the job id comes from the reply's
    // header.
    job_state_t state = 0;
    return job_get_job_response(ch, deadline, reqid, JOB_RESP_STATE, nullptr, jobid, &state);
}

// --- job-database waits ---------------------------------------------------------

static errinfo *query_and_wait(ssnchnl *ch, bool decrypt, attr *query, attr *names, int32_t max,
                               uint32_t reqid, const job_timeout *timeout, reslist **list)
{
    // Cleared first, so the caller finds a null list after any failure.
    if (list)
        *list = nullptr;
    errinfo *e = decrypt ? resdb_query_decrypt_jobdb(ch, query, names, max, reqid)
                         : resdb_query_jobdb(ch, query, names, max, reqid);
    if (e)
        return e;
    job_response reply{};
    // The time-out applies to each receive, not to the loop: every reply with another id starts a
    // new full wait.
    for (;;) {
        std::memset(&reply, 0, sizeof reply);
        if ((e = job_wait_for_response(ch, timeout, &reply))) {
            free_reply(&reply);
            return e;
        }
        if (reply.hdr.reqid == reqid)
            break;
        DPRINTF(1, "Unexpected reply on session channel %x: reqid expected:%u, received:%u\n",
                ch->ssnid, reqid, reply.hdr.reqid);
        free_reply(&reply);
    }
    if (reply.hdr.success && reply.body.type == JOB_RESP_RESLIST) {
        // Without a list to fill, the resources stay in the reply and are freed with it.
        if (list) {
            *list = reply.body.u.list;
            // Ownership has moved to the caller, so free_reply below must not see the list.
            reply.body.u.list = nullptr;
        }
    } else if (reply.body.type == JOB_RESP_ERRINFO) {
        e = err_dup(&reply.body.u.err);
    } else {
        e = msg_create(96106, 90002,
                       "Failed to retrieve resource from QVR jobs RAP database: unexpected reply "
                       "received.\n");
    }
    free_reply(&reply);
    return e;
}

errinfo *resdb_query_jobdb_and_wait(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                    uint32_t reqid, const job_timeout *timeout, reslist **list)
{
    return query_and_wait(ch, false, query, names, max, reqid, timeout, list);
}

errinfo *resdb_query_decrypt_jobdb_and_wait(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                            uint32_t reqid, const job_timeout *timeout,
                                            reslist **list)
{
    return query_and_wait(ch, true, query, names, max, reqid, timeout, list);
}

// --- kept replies ----------------------------------------------------------------

errinfo *set_response_reqid(uint32_t reqid)
{
    qj_list *l = kept_list(true);
    auto *k = static_cast<kept *>(std::calloc(1, sizeof(kept)));
    // Both allocations are tested together; freeing a null entry does nothing, and a list already
    // made stays for the next call.
    if (!l || !k) {
        std::free(k);
        return sys_error(ENOMEM);
    }
    k->reqid = reqid;
    if (qj_list_prepend(l, &k->reqid, k) != 0) {
        std::free(k);
        // Falls back to ENOMEM, as an errno of 0 would report a failure without a cause.
        return sys_error(errno ? errno : ENOMEM);
    }
    // The session layer learns of the id only once the entry exists, so a reply it then recognises
    // has a place to go.
    ssn_set_response_reqid(reqid);
    return nullptr;
}

bool is_response_reqid(uint32_t reqid)
{
    return find_kept(reqid) != nullptr;
}

errinfo *set_response(const job_response *reply)
{
    if (!reply)
        return sys_error(EINVAL);
    kept *k = find_kept(reply->hdr.reqid);
    // A reply nobody registered for is no error; it is simply not kept.
    if (!k)
        return nullptr;
    // A deep copy, so the caller still owns its reply and may free it at once.
    auto *copy = static_cast<job_response *>(__qjmo_xdr_dup(X(xdr_job_response),
                                                            const_cast<job_response *>(reply),
                                                            sizeof(job_response)));
    if (!copy)
        return sys_error(errno ? errno : ENOMEM);
    // Done before the entry changes: on failure only the copy is freed and the entry stays as it
    // was.
    if (errinfo *e = ssn_store_request_response(reply->hdr.reqid)) {
        __qjmo_xdr_free_pointer(X(xdr_job_response), copy);
        return e;
    }
    // A second reply for the same id replaces the first.
    if (k->reply)
        __qjmo_xdr_free_pointer(X(xdr_job_response), k->reply);
    k->reply = copy;
    k->received = true;
    return nullptr;
}

bool get_reqid_response(uint32_t reqid, job_response *reply)
{
    kept *k = find_kept(reqid);
    // False covers both an id that was never registered and one still waiting for its reply.
    if (!k || !k->received)
        return false;
    if (reply) {
        if (k->reply) {
            *reply = *k->reply;
            // Only the outer record is freed: its contents were just handed to the caller by the
            // shallow copy, and the caller must release them.
            std::free(k->reply);
        } else {
            std::memset(reply, 0, sizeof *reply);
        }
    } else if (k->reply) {
        __qjmo_xdr_free_pointer(X(xdr_job_response), k->reply);
    }
    // Must come before free_kept, which would otherwise free the reply a second time.
    k->reply = nullptr;
    void *data = nullptr;
    // Taking the entry off the list makes the fetch a single one; a later call for this id returns
    // false unless it is registered anew.
    if (qj_list_remove_node(kept_list(false), &reqid, &data) == 0)
        free_kept(data);
    return true;
}

errinfo *get_job_response_handler(ssnchnl *ch, job_response *buffer)
{
    // Without a buffer nothing is read from the channel and no error is reported.
    if (!buffer)
        return nullptr;
    std::memset(buffer, 0, sizeof *buffer);
    // Uses the plain filter, so the Decoded mark is left alone. The caller owns what was decoded
    // into the buffer.
    errinfo *e = ch->ops->getbody(ch, buffer, X(xdr_job_response));
    if (e)
        DPRINTF(2, "%s", e->text ? e->text : "");
    return e;
}
