// Whether an XBSA save or restore runs through the dedup agent, and starting its session.
#include "xbsa/qxbsa_dedup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_params.h"
#include "qvr/lib/transports/ddup_start.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_records.h"

namespace {

// A failed start hands back its partial record, without agent or slot.
errinfo *session_start(int restore, attr *attrs, void **session)
{
    ddup_session *d = nullptr;
    errinfo *err = ddup_session_start(restore, nullptr, attrs, &d);
    if (err) {
        ddup_session_free(d);
        d = nullptr;
    }
    *session = d;
    return err;
}
// The session owns the zero-filled work buffer.
void attach_buffer(void *session, void *buffer)
{
    auto *d = static_cast<ddup_session *>(session);
    free(d->hashbuf);
    d->hashbuf = static_cast<unsigned char *>(buffer);
}
// Adds the attributes to the running job (the thread's job channel).
errinfo *mark_job(attr *attrs)
{
    qvr_t *q = get_qvr_t_varp();
    if (!q || !q->ssnchn || !q->jobid)
        return msg_create(0, 50000, "There is no running job.");
    return job_add_attrs(q->ssnchn, q->jobid, attrs, 0);
}

void aborted(qxbsa_session_t *s, const char *text)
{
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
}

void information(qxbsa_session_t *s, const char *text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
}

bool is_yes(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v && strcmp(v, "Yes") == 0;
}

// A programs directory that names something.
const char *command_path(const qxbsa_session_t *s)
{
    const char *p = s->options.programs_dir;
    return p && *p && *p != ' ' ? p : nullptr;
}

void mark_job_dedupe(qxbsa_session_t *s, const char *failure)
{
    attr *a = nullptr;
    attrlist_set(&a, "Dedupe", "True");
    errinfo *err = mark_job(a);
    attrlist_free(a);
    if (err) {
        information(s, failure);
        err_free(err);
    }
}

// The common end: the stream form and message destination, then the start.
int start_agent(qxbsa_session_t *s, int restore, attr *list)
{
    if (!attrlist_find(list, "De-duplication xdrdata-conforming-stream"))
        attrlist_set(&list, "De-duplication xdrdata-conforming-stream", "Yes");
    attrlist_set(&list, "De-duplication messages destination", "8");
    void *agent = nullptr;
    errinfo *err = session_start(restore, list, &agent);
    attrlist_free(list);
    if (err) {
        aborted(s, err->text ? err->text : "De-dup session start failed");
        err_print(err);
        err_free(err);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (!agent) {
        aborted(s, "Failed to create De-dup context session\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    void *buffer = calloc(1, QXBSA_DEDUP_WORK_BUFFER_SIZE);
    if (!buffer) {
        aborted(s, "could not allocate the De-dup work buffer");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    attach_buffer(agent, buffer);
    s->dedup = agent;
    return 0;
}

}  // namespace

int _qxbsa_retrieve_dedup_attrs(qxbsa_session_t *s, attr **out)
{
    if (!out)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    *out = nullptr;
    const qxbsa_options_t &o = s->options;
    const char *node = attrlist_getvalue(o.dedup_attrs, "De-duplication node");
    if (!node || !*node) {
        aborted(s, "Deduplication session cannot be started. De-dup Node was not specified.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    attr *res = get_ddup_client_res_attrs(o.server_name, nullptr, o.client_name, o.saveset_name,
                                          node);
    const char *res_node = attrlist_getvalue(res, "De-duplication node");
    if (!is_yes(res, "De-duplication backup") || !res_node || strcmp(res_node, node) != 0) {
        char text[1024];
        snprintf(
            text, sizeof text,
            "Deduplication session cannot be started. Invalid client resources. De-dup Node %s, "
            "Client Resource %s.\n",
            node, o.client_name ? o.client_name : "");
        aborted(s, text);
        attrlist_free(res);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    const char *name = attrlist_getvalue(res, "name");
    if (!name || !*name || *name == ' ') {
        aborted(s, "De-dup session cannot be started. Invalid client name.\n");
        attrlist_free(res);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    attr *list = attrlist_dup(o.dedup_attrs);
    attrlist_set(&list, "name", name);
    attrlist_free(res);
    if (const char *path = command_path(s))
        attrlist_set(&list, "De-duplication command path", path);
    *out = list;
    return 0;
}

int _qxbsa_setup_dedup(qxbsa_session_t *s, const qxbsa_object_t *restoring)
{
    if (s->options.server_independent)
        return 0;
    if (!s->saveset) {
        qxbsa_restore_t *r = s->restore;
        // A multi-object restore opens before any object is current, and its
        // query may be long gone: the object it opened for names the save set.
        const qxbsa_object_t *o = r ? (r->current  ? r->current
                                       : restoring ? restoring
                                                   : qxbsa_query_current(s))
                                    : nullptr;
        if (!r || !o) {
            aborted(s, "Internal error. Restore session options are empty.\n");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        const int64_t when = o->record.sr_savetime;
        if (s->options.server_name)
            mmdb_server(s->options.server_name);
        ss_t *ss = nullptr;
        errinfo *err = get_ss_bytime(s->options.index_client_name, when, &ss, 1, 30);
        if (err || !ss) {
            // Errors are the thread's ring records: never freed here.
            char text[128];
            snprintf(text, sizeof text, "No record for %d in Corvane media database.\n",
                     static_cast<int>(when));
            // Without the record the restore goes on without the agent; an
            // agent's hashed section then fails the read (never handed out).
            information(s, text);
            if (ss)
                ss_rec_free(ss);
            return 0;
        }
        if (r->saveset)
            ss_rec_free(r->saveset);
        r->saveset = ss;
        // A save set without attributes is no agent's: restored directly.
        if (!ss->ss_al) {
            information(
                s, "Restore session attribute list is empty; the save set was not made through the "
                   "de-duplication agent.\n");
            return 0;
        }
        return _qxbsa_setup_dedup_restore(s, ss->ss_al);
    }
    if (!is_yes(s->options.dedup_attrs, "De-duplication backup"))
        return 0;
    if (s->options.dedup_progress_monitoring)
        mark_job_dedupe(
            s, "Could not update deduplication job attribute. Backup progress may not be reported "
               "correctly.\n");
    attr *list = nullptr;
    if (int r = _qxbsa_retrieve_dedup_attrs(s, &list))
        return r;
    return start_agent(s, 0, list);
}

int _qxbsa_setup_dedup_restore(qxbsa_session_t *s, const attr *saveset_attrs)
{
    if (s->options.server_independent)
        return 0;
    if (!saveset_attrs) {
        aborted(s, "Internal error. Restore session attribute list is empty.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    attr *list = attrlist_dup(saveset_attrs);
    if (const char *path = command_path(s))
        attrlist_set(&list, "De-duplication command path", path);
    if (!is_yes(saveset_attrs, "*De-duplication")) {
        attrlist_free(list);
        return 0;
    }
    if (s->options.dedup_progress_monitoring && s->restore) {
        if (errinfo *err = _qxbsa_setup_dedup_restore_job(s)) {
            _qxbsa_message(
                s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                "Unable to setup deduplication job progress. Restore progress may not be reported "
                "correctly.\n");
            err_free(err);
        }
    }
    return start_agent(s, 1, list);
}

errinfo *set_session_info(rm_session_v2 *rec)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn)
        return msg_create(0, 2, "Unable to get job information.\n");
    attr *query = nullptr, *names = nullptr;
    const std::string job = std::to_string(t->jobid);
    attrlist_set(&query, "type", "session info");
    attrlist_set(&query, "Jobid from session info", job.c_str());
    attrlist_set(&names, "Jobid from session info", nullptr);
    attrlist_set(&names, "session id", nullptr);
    attrlist_set(&names, "volume name", nullptr);
    errinfo *err = resdb_query_jobdb(t->ssnchn, query, names, 0x7FFFFFF, 1);
    attrlist_free(query);
    attrlist_free(names);
    if (err)
        return err;
    const job_timeout ten{10, 0};
    job_response reply{};
    err = job_wait_for_response(t->ssnchn, &ten, &reply);
    const attr *found = !err && reply.hdr.success && reply.body.type == JOB_RESP_RESLIST &&
                                reply.body.u.list
                            ? reply.body.u.list->res.attrs
                            : nullptr;
    if (!err && !found) {
        err = msg_create(0, 2, "Unable to get job information.\n");
    } else if (found) {
        const char *id = attrlist_getvalue(found, "session id");
        const char *volume = attrlist_getvalue(found, "volume name");
        if (!id)
            err = msg_create(0, 2, "Unable to get session id.\n");
        else if (!volume)
            err = msg_create(0, 2, "Unable to get volume name.\n");
        else {
            rec->rm_num7 = strtoull(id, nullptr, 10);
            free(rec->rm_volume);
            rec->rm_volume = strdup(volume);
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return err;
}

errinfo *_qxbsa_setup_dedup_restore_job(qxbsa_session_t *s)
{
    qxbsa_restore_t *r = s->restore;
    if (!r)
        return msg_create(0, 2, "Internal error. Restore session options are empty.\n");
    const attr *ss_attrs = r->saveset ? r->saveset->ss_al : nullptr;
    uint64_t bytes = r->object_size;
    if (!bytes) {
        const char *size = attrlist_getvalue(ss_attrs, "*Size on De-Dup Node");
        if (!size)
            return msg_create(77439, 2, "Unable to determine data size.\n");
        char *end = nullptr;
        errno = 0;
        bytes = strtoull(size, &end, 10);
        if (!*size || *size == '-' || errno || (end && *end))
            return msg_create(69325, 2, "Unable to determine total number of bytes.\n");
    }
    qvr_t *t = get_qvr_t_varp();
    auto *rec = static_cast<rm_session_v2 *>(calloc(1, sizeof(rm_session_v2)));
    if (!rec)
        return err_set(1, 12);
    rec->rm_jobid = t->jobid;
    ssnchnl *channel = nullptr;
    errinfo *err = nullptr;
    ssnchnl_start_reply *started = create_jobs_channel(s->options.server_name, 1, &channel);
    if (!started || !channel)
        err = msg_create(0, 2, "Unable to create job channel.\n");
    if (started) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), started);
        free(started);
    }
    if (!err) {
        attr *dedupe = nullptr;
        attrlist_set(&dedupe, "Dedupe", "True");
        err = job_add_attrs(channel, t->jobid, dedupe, 0);
        attrlist_free(dedupe);
    }
    uint32_t one = 1;
    if (!err)
        err = channel->ops->sendmsg(channel, 250, SSNCHNL_NOREPLY, &one,
                                    reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    if (!err) {
        if (errinfo *info = set_session_info(rec)) {
            std::string text = std::string("Restore deduplication job setup failed: ") +
                               (info->text ? info->text : "") + ". Error ignored.";
            information(s, text.c_str());
            err_free(info);
            s->options.dedup_progress_monitoring = 0;
        }
        rec->rm_kind = 1;
        rec->rm_size_kb = bytes >> 10;
        rec->rm_name = s->options.client_name ? strdup(s->options.client_name) : nullptr;
        const char *host = attrlist_getvalue(ss_attrs, "*De-duplication host");
        rec->rm_host = host ? strdup(host) : nullptr;
        err = channel->ops->sendmsg(channel, 220, SSNCHNL_NOREPLY, rec,
                                    reinterpret_cast<xdrproc_t>(xdr_rm_session_v4));
    }
    if (err) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rm_session_v4), rec);
        free(rec);
        if (channel)
            close_jobs_chnl(channel);
        r->job_channel = nullptr;
        r->monitor = nullptr;
        return err;
    }
    r->job_channel = channel;
    r->monitor = rec;
    return nullptr;
}
