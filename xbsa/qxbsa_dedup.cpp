#include "xbsa/qxbsa_dedup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessions/session_state.h"
#include "xbsa/qxbsa_message.h"

namespace {

errinfo *d_session_start(int, const char *, attr *, void **) {
    return msg_create(0, 50000, "The de-duplication agent is not available.");
}
void d_attach_buffer(void *, void *buffer) { free(buffer); }
attr *d_client_resource(const char *, const char *, const char *, const char *, const char *) {
    return nullptr;
}
errinfo *d_mark_job(attr *attrs) {
    qvr_t *q = get_qvr_t_varp();
    if (!q || !q->ssnchn || !q->jobid) return msg_create(0, 50000, "There is no running job.");
    return job_add_attrs(q->ssnchn, q->jobid, attrs, 0);
}

const qxbsa_dedup_calls defaults = {d_session_start, d_attach_buffer, d_client_resource, d_mark_job};
qxbsa_dedup_calls calls = defaults;

void aborted(qxbsa_session_t *s, const char *text) {
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
}

void information(qxbsa_session_t *s, const char *text) {
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
}

bool is_yes(const attr *list, const char *name) {
    const char *v = attrlist_getvalue(list, name);
    return v && strcmp(v, "Yes") == 0;
}

// A programs directory that names something.
const char *command_path(const qxbsa_session_t *s) {
    const char *p = s->options.programs_dir;
    return p && *p && *p != ' ' ? p : nullptr;
}

void mark_job_dedupe(qxbsa_session_t *s, const char *failure) {
    attr *a = nullptr;
    attrlist_set(&a, "Dedupe", "True");
    errinfo *err = calls.mark_job(a);
    attrlist_free(a);
    if (err) {
        information(s, failure);
        err_free(err);
    }
}

// The common end: the stream form and message destination, then the start.
int start_agent(qxbsa_session_t *s, int restore, attr *list) {
    if (!attrlist_find(list, "De-duplication xdrdata-conforming-stream"))
        attrlist_set(&list, "De-duplication xdrdata-conforming-stream", "Yes");
    attrlist_set(&list, "De-duplication messages destination", "8");
    void *agent = nullptr;
    errinfo *err = calls.session_start(restore, nullptr, list, &agent);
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
    calls.attach_buffer(agent, buffer);
    s->dedup = agent;
    return 0;
}

}  // namespace

void qxbsa_set_dedup_calls(const qxbsa_dedup_calls *c) {
    calls = defaults;
    if (!c) return;
    if (c->session_start) calls.session_start = c->session_start;
    if (c->attach_buffer) calls.attach_buffer = c->attach_buffer;
    if (c->client_resource) calls.client_resource = c->client_resource;
    if (c->mark_job) calls.mark_job = c->mark_job;
}

int _qxbsa_retrieve_dedup_attrs(qxbsa_session_t *s, attr **out) {
    if (!out) return BSA_RC_ABORT_SYSTEM_ERROR;
    *out = nullptr;
    const qxbsa_options_t &o = s->options;
    const char *node = attrlist_getvalue(o.dedup_attrs, "De-duplication node");
    if (!node || !*node) {
        aborted(s, "Deduplication session cannot be started. De-dup Node was not specified.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    attr *res = calls.client_resource(o.server_name, nullptr, o.client_name, o.saveset_name, node);
    const char *res_node = attrlist_getvalue(res, "De-duplication node");
    if (!is_yes(res, "De-duplication backup") || !res_node || strcmp(res_node, node) != 0) {
        char text[1024];
        snprintf(text, sizeof text,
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
    if (const char *path = command_path(s)) attrlist_set(&list, "De-duplication command path", path);
    *out = list;
    return 0;
}

int _qxbsa_setup_dedup(qxbsa_session_t *s) {
    if (s->options.server_independent) return 0;
    if (!s->saveset) {
        // A restore sets up through _qxbsa_setup_dedup_restore once it knows
        // its save set; reaching here is a restore without its session.
        aborted(s, "Internal error. Restore session options are empty.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (!is_yes(s->options.dedup_attrs, "De-duplication backup")) return 0;
    if (s->options.dedup_progress_monitoring)
        mark_job_dedupe(s, "Could not update deduplication job attribute. Backup progress may not be reported "
                           "correctly.\n");
    attr *list = nullptr;
    if (int r = _qxbsa_retrieve_dedup_attrs(s, &list)) return r;
    return start_agent(s, 0, list);
}

int _qxbsa_setup_dedup_restore(qxbsa_session_t *s, const attr *saveset_attrs) {
    if (s->options.server_independent) return 0;
    if (!saveset_attrs) {
        aborted(s, "Internal error. Restore session attribute list is empty.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (!is_yes(saveset_attrs, "*De-duplication")) return 0;
    attr *list = attrlist_dup(saveset_attrs);
    if (const char *path = command_path(s)) attrlist_set(&list, "De-duplication command path", path);
    return start_agent(s, 1, list);
}
