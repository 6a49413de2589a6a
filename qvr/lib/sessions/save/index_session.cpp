// The thread's index session (see index_session.h).
#include "qvr/lib/sessions/save/index_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Retry rule of qvr_index_connect_setup: 5 attempts, 2 s apart (mm_pause,
// through the one sleep); the loop also stops once Quit is set.
constexpr int INDEX_ATTEMPTS = 5;
// Doubles as the least time that must be left before another attempt is made. The waiting message
// prints it divided by 1000, so a value that is not a whole number of seconds would be shown
// rounded down.
constexpr int INDEX_PAUSE_MS = 2000;

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Unlike etext this replaces an empty string as well, so the message shows a question mark instead
// of a blank name.
const char *or_q(const char *s)
{
    return s && *s ? s : "?";
}

std::string program_name()
{
    char buf[256] = {};
    const char *p = qj_get_progname(buf, sizeof buf);
    return p ? p : "";
}

// Severity digit and number of a message code.
int severity_of(int32_t code)
{
    // The thousands digit: 75012 / 1000 is 75, and 75 % 10 gives 5.
    return (code / 1000) % 10;
}
bool is_rpc(int32_t code)
{
    return code >= 20000 && code <= 29999;
}

// Decides whether qvr_index_connect_setup tries again. e must not be null, so the loop tests for
// success first. Within the RPC range a last part of 8 is enough whatever the severity: 22008 is
// retried, while 72008 lies outside that range and depends on its severity digit, 2.
bool retryable(const errinfo *e)
{
    const int32_t code = e->code;
    return severity_of(code) == ERR_SEV_ERROR || code == -13 ||
           (is_rpc(code) && (code % 1000 == 8 || severity_of(code) == ERR_SEV_SEVERE));
}

// The index session of t and its connection, closed without an end.
void destroy_index_of(qvr_t *t)
{
    // The handle goes before the client. Both pointers are cleared as they are released, so a
    // second call finds nothing to do. A client without a handle, as after a failed start, is
    // closed by the last step.
    if (index_handle_t *h = t->sc.index_handle) {
        index_free_handle(h);
        t->sc.index_handle = nullptr;
        if (t->server_independent) {
            // The appliance's connection belongs to its handle.
            t->sc.index_clnt = nullptr;
            return;
        }
    }
    if (t->sc.index_clnt)
        clnt_destroy_with_auth(&t->sc.index_clnt);
}

}  // namespace

const char *index_vers_str()
{
    return "6";
}

// Gets credentials and a binding from the server, connects with them, then starts the session.
// record has to be the calling thread's own state, because index_destroy looks that state up
// itself instead of taking it as an argument.
errinfo *qjmo_index_auth(qvr_t *record, attr *attributes, int mode)
{
    if (!record)
        return err_set(1, 22);
    // The version is added to a copy, so the caller's list stays as it was.
    attr *copy = attrlist_dup(attributes);
    attrlist_set(&copy, "auth index preferred version", index_vers_str());
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *binding = nullptr;
    errinfo *err = qvr_server_cred(record->qvr_server, record->qvr_clnt, "qvrindexd", copy, -1,
                                   nullptr, nullptr, QVR_CRED_METHODS, &creds, &binding);
    attrlist_free(copy);
    if (err) {
        DPRINTF(1, "save index auth failed: %s\n", etext(err));
        // The lookup may have filled either result before it failed, so both are released here.
        free_qj_authgen_cred_list(creds);
        if (binding)
            free_qjmosvc_parms(binding);
        return err;
    }
    // An older session is dropped only once new credentials are in hand; if the lookup above
    // fails, it is still open on return.
    if (record->sc.index_clnt || record->sc.index_handle)
        index_destroy();
    err = index_pconn(binding, creds, &record->sc.index_clnt);
    // The credentials are done with whether or not the connection succeeded. The binding is kept a
    // little longer, because the failure message prints its program, version and host.
    free_qj_authgen_cred_list(creds);
    if (err) {
        DPRINTF(1, "connect to index prog %lu vers %lu on `%s' failed: %s\n",
                static_cast<unsigned long>(binding ? binding->program : 0),
                static_cast<unsigned long>(binding ? binding->version : 0),
                binding && binding->host ? binding->host : "", etext(err));
        if (binding)
            free_qjmosvc_parms(binding);
        record->sc.index_clnt = nullptr;
        return err;
    }
    if (binding)
        free_qjmosvc_parms(binding);
    qvr_install_callout(record->sc.index_clnt);

    err = index_start(record->sc.index_clnt, record->sc.qvr_idxname, record->sc.sc_namespace, mode,
                      0, &record->sc.index_handle);
    if (err) {
        clnt_destroy_with_auth(&record->sc.index_clnt);
        record->sc.index_handle = nullptr;
        // Only the last three digits of the cause are carried into the printed code: 22013 becomes
        // 75000 + 13 = 75013. The caller still gets the original error.
        msg_print(86494, 75000 + err->code % 1000, MSG_STDERR,
                  "Unable to start the index connection: %s\n", ARGDESC_ERRSTR, etext(err));
        return err;
    }

    // Checkpointing is switched on after the start because index_set needs the open handle.
    if (attrlist_has_checkpoint_enabled(attributes)) {
        attr *one = nullptr;
        attrlist_set(&one, "Checkpoint enabled", "Enabled");
        err = index_set(record->sc.index_handle, one);
        attrlist_free(one);
        // The failed start keeps neither the session nor its connection.
        if (err)
            destroy_index_of(record);
        // An answer such as 75008 (75008 % 1000 is 8) means the server lacks the feature, and is
        // replaced by a message that says so. Other errors go back unchanged, and so does null on
        // success.
        if (err && err->code >= 70000 && err->code <= 79999 && err->code % 1000 == 8) {
            msg_free(err);
            return msg_create(101345, 52000,
                              "The server '%s' does not support checkpoint restart functionality.",
                              ARGDESC_HOST, or_q(record->qvr_server));
        }
        return err;
    }
    return nullptr;
}

void index_destroy()
{
    destroy_index_of(get_qvr_t_varp());
}

errinfo *qvr_direct_index_setup(qvr_t *record, int mode)
{
    attr *list = nullptr;
    // Only mode 1 is a save; any other value authenticates as a recover.
    attrlist_set(&list, "auth mode", mode == 1 ? "save" : "recover");
    attrlist_set(&list, "auth server", record->qvr_server ? record->qvr_server : "");
    attrlist_set(&list, "auth index", record->sc.qvr_idxname);
    errinfo *err = qjmo_index_auth(record, list, mode);
    attrlist_free(list);
    return err;
}

// The arguments are defaults: a server or index name already set in the thread's state wins over
// them. The deadlines have to be loaded before the wait bound below reads recv_sec.
errinfo *qvr_index_connect_setup(const char *server, const char *index_name, int mode)
{
    DPRINTF(7, "qvr_index_connect_setup(): ENTER\n");
    if (errinfo *e = mm_load_deadlines()) {
        err_print(e);
        return e;
    }
    qvr_t *t = get_qvr_t_varp();
    if (!t->sc.qvr_idxname[0] && index_name && *index_name) {
        DPRINTF(7, "Initialising qvr_t_varp->qvr_idxname[] with %s\n", index_name);
        std::snprintf(t->sc.qvr_idxname, sizeof t->sc.qvr_idxname, "%s", index_name);
    }
    if ((!t->qvr_server || !*t->qvr_server) && server && *server) {
        DPRINTF(7, "Initialising qvr_t_varp->qvr_server with %s\n", server);
        // The copy is made before the old string is freed, so running out of memory leaves
        // qvr_server usable.
        char *copy = strdup(server);
        if (!copy)
            return err_set(1, 12);
        free(t->qvr_server);
        t->qvr_server = copy;
    }
    // qvr_save and, with ctxmode 0, qvr_end choose their direct paths by this flag.
    t->direct = 1;
    errinfo *err = nullptr;
    // The attempts, their inner tries and the pauses are one wait, which the
    // receive deadline in force ends: no attempt starts that it leaves no
    // time for.
    const rpc_thread_wait_bound bound(mm_deadlines().recv_sec);
    for (int attempt = 1;; ++attempt) {
        err = qvr_direct_index_setup(t, mode);
        // The error is kept on leaving here, so it is reported and returned below. Five attempts
        // mean at most four pauses, 8 s in total.
        if (!err || !retryable(err) || attempt >= INDEX_ATTEMPTS || Quit)
            break;
        // With 1500 ms left the 2000 ms pause would use up the rest, so the loop stops with the
        // present error. A negative result does not stop it.
        if (const int64_t left = rpc_thread_wait_cap_ms(-1); left >= 0 && left <= INDEX_PAUSE_MS)
            break;
        const unsigned secs = static_cast<unsigned>(INDEX_PAUSE_MS / 1000);
        msg_print(100274, 2000, MSG_STDERR, "Corvane server %s: %s\n", ARGDESC_HOST,
                  t->qvr_server ? t->qvr_server : "", ARGDESC_ERRSTR, etext(err));
        msg_print(100275, 2000, MSG_STDERR, "Waiting %u seconds, then retrying the operation\n",
                  ARGDESC_UINT, std::to_string(secs).c_str());
        // Freed only after both messages, since etext points into it.
        msg_free(err);
        err = nullptr;
        // Has an effect only if a client and a handle are both present, as when the credentials
        // failed while an older session was open.
        qvr_index_connect_close();
        if (!mm_pause(INDEX_PAUSE_MS))
            break;
    }
    if (err) {
        err_print(err);
        msg_print(5777, 2000, MSG_STDERR, "Cannot open %s session with %s\n", ARGDESC_PROGRAM,
                  program_name().c_str(), ARGDESC_HOST, t->qvr_server ? t->qvr_server : "");
    }
    DPRINTF(7, "qvr_index_connect_setup(): EXIT err=%s\n", err ? "!NULL i.e. ERROR" : "NULL");
    return err;
}

// The result of the commit is discarded. Unless server_independent is set, the client stays in
// index_clnt until index_destroy or the next qjmo_index_auth closes it.
void qvr_index_connect_close()
{
    DPRINTF(7, "qvr_index_connect_close(): ENTER\n");
    qvr_t *t = get_qvr_t_varp();
    if (t->sc.index_clnt && t->sc.index_handle) {
        msg_free(index_end(t->sc.index_handle, 1));
        t->sc.index_handle = nullptr;
        if (t->server_independent)
            t->sc.index_clnt = nullptr;
    }
    DPRINTF(7, "qvr_index_connect_close(): EXIT\n");
}

errinfo *qvr_index_end()
{
    qvr_t *t = get_qvr_t_varp();
    errinfo *err = index_end(t->sc.index_handle, 0);
    t->sc.index_handle = nullptr;
    return err;
}

errinfo *qvrdmpix_index_setup(const char *index_server, const char *client, int64_t savetime,
                              XDR **stream_out)
{
    qvr_t *t = get_qvr_t_varp();
    t->direct = 1;
    t->sc.sf_start_hook = dmpix_sf_start;
    t->sc.sf_end_hook = dmpix_sf_end;
    t->qvr_cid = -1;
    t->sc.sc_savetime = savetime;
    t->sc.sc_dump_index = 1;
    t->dfa_active = 1;
    errinfo *err = index_connect(index_server, &t->sc.index_clnt, 3);
    if (err) {
        msg_print(86935, err->code, MSG_STDERR, "Cannot connect to index service on '%s'.\n",
                  ARGDESC_HOST, index_server ? index_server : "");
        return err;
    }
    err = index_start(t->sc.index_clnt, client, 1, 1, 1, &t->sc.index_handle);
    if (err) {
        msg_print(86936, err->code, MSG_STDERR,
                  "Cannot open session for client '%s' to index service on '%s'.\n", ARGDESC_STRING,
                  client ? client : "", ARGDESC_HOST, index_server ? index_server : "");
        return err;
    }
    // Destroying goes through the operations table, so a stream that was never created must be
    // skipped.
    if (t->sc.sc_xdr.x_ops)
        XDR_DESTROY(&t->sc.sc_xdr);
    xdrcount_create(&t->sc.sc_xdr, &t->sc.sc_offset);
    // The pointer leads into the thread's own state; the caller does not own the stream.
    if (stream_out)
        *stream_out = &t->sc.sc_xdr;
    return nullptr;
}

int32_t dmpix_sf_start(sfhead *head)
{
    return sf_start(head) ? 1 : 0;
}

// Call it before the end hook of each save file. The values stay until replaced, so a file without
// its own call would be entered at the previous file's position.
void qvrdmpix_set_tape_position(uint64_t offset, uint64_t length)
{
    qvr_t *t = get_qvr_t_varp();
    t->dmp_offset = offset;
    t->dmp_length = length;
}

int dmpix_sf_end(XDR *)
{
    qvr_t *t = get_qvr_t_varp();
    // The save file being written, as its start hook kept it.
    saverec *rec = t->sc.sc_idxrec ? t->sc.sc_idxrec : &qvr_getsc()->cur.sf_saverec;
    // The entry's id and size carry the tape position.
    rec->sr_id = t->dmp_offset;
    // The record is changed in place, so the file's own id and size are gone for anything that
    // reads it afterwards.
    rec->sr_size = t->dmp_length;
    DPRINTF(2, "off %s len %s file #%s %s\n", std::to_string(t->dmp_offset).c_str(),
            std::to_string(t->dmp_length).c_str(), std::to_string(t->sc.sc_nfiles).c_str(),
            rec->sr_filename ? rec->sr_filename : "");
    errinfo *err = index_store(t->sc.index_handle, rec, 0);
    if (err) {
        // The flag is tested before it is set, which is what limits printing to the first failure.
        // end_direct reads the same flag and then refuses to commit.
        if (!t->sc.sc_index_failed)
            err_print(err);
        t->sc.sc_index_failed = 1;
        msg_free(err);
    }
    return 1;
}

errinfo *qvrdmpix_index_end()
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->sc.index_clnt && !t->sc.index_handle) {
        index_destroy();
        return nullptr;
    }
    errinfo *err = index_end(t->sc.index_handle, 1);
    // With the handle cleared, index_destroy skips index_free_handle and goes on to close the
    // client.
    t->sc.index_handle = nullptr;
    index_destroy();
    return err;
}
