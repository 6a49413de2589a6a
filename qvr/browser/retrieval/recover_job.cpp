// The recover job at the job daemon and the copying of child output.
#include "qvr/browser/retrieval/recover_job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

// Ties a running recover to its job record: registration at the start, completion attributes at
// the end, an event with the outcome, and a relay that turns a child's output into messages.
// recover_job_start comes first, because the later calls use the job channel and job id held in
// the thread's session state. Completion and event both look up a parent job through one query
// helper but treat its failure differently: completion traces it and goes on, the event is given
// up. Host, client and byte counts come from the shared recover and retrieval states.
constexpr int JOB_KIND_RECOVER = 3;
constexpr int EVENT_CATEGORY = 7;
constexpr int64_t USER_ATTR_WAIT_SEC = 2;

std::string login_name()
{
    char name[514] = {};
    getusername(name, sizeof name);
    return name;
}

const char *local_host()
{
    recover_state *rs = recover_state_get();
    // An empty field means the name has not been looked up yet; later calls return the cached
    // text. The size passed is one less than the buffer, so the last byte is left untouched.
    if (!rs->local_host[0])
        gethostname(rs->local_host, sizeof rs->local_host - 1);
    return rs->local_host;
}

constexpr job_timeout PARENT_QUERY_WAIT{60, 0};

// What the job database holds of the parent recover job.
struct parent_record {
    // Stays false when the query worked but returned no record, which callers treat differently
    // from a query error. The has_ flags in turn tell a missing attribute from one with an empty
    // value.
    bool found = false;
    std::string userid, host;
    bool has_userid = false, has_host = false;
};

// Asks the job database for the parent recover job's "userid" (and "host"); a query
// error is returned as it came.
errinfo *query_parent_job(uint32_t parent, bool with_host, parent_record *out)
{
    qvr_t *t = get_qvr_t_varp();
    char id[JOBID_STR_SIZE];
    snprintf(id, sizeof id, "%u", parent);
    attr *query = nullptr, *names = nullptr;
    attrlist_set(&query, "type", "recover job");
    attrlist_set(&query, "job id", id);
    // A null value marks an attribute whose value is wanted; the attributes in query are the ones
    // to match.
    attrlist_set(&names, "userid", nullptr);
    if (with_host)
        attrlist_set(&names, "host", nullptr);
    reslist *list = nullptr;
    errinfo *e = resdb_query_jobdb_and_wait(t->ssnchn, query, names, 1, ++t->job_reqid,
                                            &PARENT_QUERY_WAIT, &list);
    attrlist_free(query);
    attrlist_free(names);
    if (!e && list) {
        out->found = true;
        if (const char *v = attrlist_getvalue(list->res.attrs, "userid")) {
            // Copied into the caller's strings because the result list that owns the value is
            // freed before returning.
            out->userid = v;
            out->has_userid = true;
        }
        if (const char *v = attrlist_getvalue(list->res.attrs, "host")) {
            out->host = v;
            out->has_host = true;
        }
    }
    reslist_free(list);
    return e;
}

int read_and_print(int fd, bool conv)
{
    int last = 0;
    // Readiness is tested before each read, so a silent child does not hold up the caller. At end
    // of file poll still reports the hang-up, read returns 0 and the loop ends; last then keeps
    // the length of the read before it, or 0 if there was none.
    while (fd_readable(fd)) {
        char buf[2048];
        // One byte of the 2048 is kept back for the terminator written below.
        ssize_t n = read(fd, buf, 2047);
        if (n <= 0)
            break;
        buf[n] = '\0';
        last = static_cast<int>(n);
        if (conv) {
            char local[4112];
            size_t len = 0;
            // A piece that cannot be converted is not lost: control falls through to the plain
            // print with the original bytes.
            if (qj_utf8s_to_mbs(local, buf, sizeof local, &len) == 0) {
                msg_print(0, 2, MSG_STDERR, "%s", ARGDESC_STRING, local);
                continue;
            }
        }
        msg_print(0, 1000, MSG_STDERR, "%s", ARGDESC_STRING, buf);
    }
    return last;
}

}  // namespace

errinfo *recover_job_start(const char *server)
{
    char prog[256];
    // This is the one error handed to the caller. What fails after it concerns just the user
    // attribute and is freed here.
    if (errinfo *e = job_worker_init(server, nullptr, JOB_KIND_RECOVER, 0,
                                     qj_get_progname(prog, sizeof prog)))
        return e;
    qvr_t *t = get_qvr_t_varp();
    char id[16];
    snprintf(id, sizeof id, "%u", t->jobid);
    session_attr_set("job id", id);
    attr *user = nullptr;
    attrlist_set(&user, "userid", login_name().c_str());
    errinfo *e = job_add_attrs(t->ssnchn, t->jobid, user, ++t->job_reqid);
    if (!e) {
        // A daemon that records the attributes without answering must not hold the
        // recover: the answer only decides what is traced.
        job_response reply{};
        const job_timeout deadline{USER_ATTR_WAIT_SEC, 0};
        e = job_wait_for_response(t->ssnchn, &deadline, &reply);
        if (!e && reply.body.type != 1)
            e = err_dup(&reply.body.u.err);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    }
    attrlist_free(user);
    if (e) {
        DPRINTF(1, "Failed to add attributes to recover job record: %s\n", e->text ? e->text : "");
        err_free(e);
    }
    return nullptr;
}

attr *recover_completion_attrs(int failed)
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    attr *list = nullptr;
    attrlist_set(&list, "completion status", failed ? "failed" : "succeeded");
    attrlist_set(&list, "completion severity", failed ? "50" : "10");
    attrlist_set(&list, "destination host",
                 rs->directed && rs->recover_target ? rs->recover_target : local_host());
    char num[32];
    snprintf(num, sizeof num, "%lld", static_cast<long long>(rs->browse_time));
    attrlist_set(&list, "browse time", num);
    const char *client = rs->client && rs->client[0] ? rs->client : local_host();
    attrlist_set(&list, "QX Client name/id", client);
    attrlist_set(&list, "source host", client);
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(st->recovered_files));
    attrlist_set(&list, "number of files", num);
    snprintf(num, sizeof num, "%llu",
             static_cast<unsigned long long>(st->total_size + st->ndmp_bytes));
    attrlist_set(&list, "size", num);
    if (get_qvr_t_varp()->parent_jobid == 0)
        attrlist_set(&list, "adhoc job", "True");
    return list;
}

errinfo *recover_job_complete(int failed)
{
    qvr_t *t = get_qvr_t_varp();
    // A channel value may remain after its session has gone from the registry, so both are checked
    // before any attributes are built.
    if (!t->ssnchn || !ssn_find(t->ssnchn))
        return err_set(16, 25);
    attr *list = recover_completion_attrs(failed);
    DPRINTF(1, "Updating the Total Recover size: %s and Total Files: %s to jobdb\n",
            attrlist_getvalue(list, "size"), attrlist_getvalue(list, "number of files"));
    if (const uint32_t parent = t->parent_jobid) {
        // None of the three outcomes that yield no user id stops the completion; the job is then
        // ended without "remote user".
        parent_record rec;
        if (errinfo *q = query_parent_job(parent, false, &rec)) {
            DPRINTF(1, "Unable to query jobs database for parent user id: %s\n",
                    q->text ? q->text : "");
            err_free(q);
        } else if (!rec.found) {
            DPRINTF(1, "The recover job '%s' was not found.\n", std::to_string(parent).c_str());
        } else if (rec.has_userid) {
            attrlist_set(&list, "remote user", rec.userid.c_str());
        }
    }
    errinfo *e = job_worker_end(failed ? 1 : 0, list);
    attrlist_free(list);
    return e;
}

structext *recover_event_text(const char *user, const char *host, const char *client,
                              const errinfo *result)
{
    // The wording depends on whether the client is this host, not on the directed flag. With
    // client "a", local host "b" and no error the text is 73689; with client "b" and an error it
    // is 73688.
    const bool elsewhere = qj_inet_hostcmp(client, local_host()) != 0;
    const char *why = result && result->text ? result->text : "";
    if (elsewhere)
        return result ? msg_structext_create(
                            73690,
                            "User %s on %s failed to recover %s's files to %s using directed "
                            "recover: %s\n",
                            ARGDESC_USER, user, ARGDESC_HOST, host, ARGDESC_HOST, client,
                            ARGDESC_HOST, local_host(), ARGDESC_ERRSTR, why)
                      : msg_structext_create(
                            73689,
                            "User %s on %s successfully recovered %s's files to %s using "
                            "directed recover\n",
                            ARGDESC_USER, user, ARGDESC_HOST, host, ARGDESC_HOST, client,
                            ARGDESC_HOST, local_host());
    return result
               ? msg_structext_create(73688, "User %s on %s failed to recover %s's files: %s\n",
                                      ARGDESC_USER, user, ARGDESC_HOST, host, ARGDESC_HOST, client,
                                      ARGDESC_ERRSTR, why)
               : msg_structext_create(73687, "User %s on %s successfully recovered %s's files\n",
                                      ARGDESC_USER, user, ARGDESC_HOST, host, ARGDESC_HOST, client);
}

errinfo *recover_event_user(std::string &user, std::string &host)
{
    // The defaults go in first, so both the no-parent and the not-found path can return without
    // touching them again.
    user = login_name();
    host = local_host();
    const uint32_t parent = get_qvr_t_varp()->parent_jobid;
    if (!parent)
        return nullptr;
    parent_record rec;
    if (errinfo *q = query_parent_job(parent, true, &rec))
        return q;
    if (rec.found) {
        user = rec.has_userid ? rec.userid : "<unknown>";
        host = rec.has_host ? rec.host : "<unknown>";
    } else {
        DPRINTF(1, "The recover job '%s' was not found.\n", std::to_string(parent).c_str());
    }
    return nullptr;
}

errinfo *recover_job_end(const char *server, const errinfo *result)
{
    recover_state *rs = recover_state_get();
    if (rs->recover_target)
        return nullptr;
    std::string user, host;
    if (errinfo *q = recover_event_user(user, host))
        return q;
    const char *client = rs->client && rs->client[0] ? rs->client : local_host();
    structext *text = recover_event_text(user.c_str(), host.c_str(), client, result);
    // Without a text there is nothing to post, and the caller sees the same null as after a
    // successful post.
    if (!text)
        return nullptr;
    qvr_t *t = get_qvr_t_varp();
    // The session's server name is filled in just for the duration of the post when it is empty.
    // The copy made here is freed and the field set back to null afterwards, so a name that was
    // already set is left alone.
    const bool borrowed = !t->qvr_server && server;
    if (borrowed)
        t->qvr_server = strdup(server);
    errinfo *failed = qvrrm_post_event_to_server(server, text, EVENT_CATEGORY, "recover");
    if (borrowed) {
        free(t->qvr_server);
        t->qvr_server = nullptr;
    }
    msg_structext_free(text);
    return failed;
}

int fd_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a pure test. POLLHUP counts as readable so that a reader gets to
    // see end of file after the writer closes; a poll error gives 0.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

int log_child_output(int fd)
{
    return read_and_print(fd, false);
}

// Differs from log_child_output in treating the bytes as UTF-8 and converting them to the local
// character set before printing.
int log_child_output_conv(int fd)
{
    return read_and_print(fd, true);
}
