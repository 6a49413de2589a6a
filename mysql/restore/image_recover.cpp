// The block-based image recovery entry: the session checks, the recover
// start with its retries, the choice between the image and the browsable
// recovery, and the end processing that leaves the recover command a fresh
// session.
#include "mysql/restore/image_recover.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "mysql/restore/image_browse.h"
#include "mysql/restore/image_chain_recover.h"
#include "mysql/restore/image_clone_select.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// The pause falls between attempts only, so 25 attempts have 24 pauses of 30 seconds: a server
// that grants nothing holds the recovery for at least 12 minutes.
constexpr int kStartAttempts = 25;
constexpr int kStartPauseMs = 30000;

// Only the first character is examined, so text with a leading space or tab counts as blank even
// when more follows.
bool blank(const char *text)
{
    return !text || !text[0] || text[0] == ' ' || text[0] == '\t';
}

const char *text_of(const char *text)
{
    return text ? text : "";
}

const char *client_name()
{
    recover_state *rs = recover_state_get();
    return rs->client && rs->client[0] ? rs->client : rs->local_host;
}

// Whether the recover command marked anything to recover below ep.
bool marked_any(const browse_entry *ep)
{
    // The loop walks the siblings and the recursion goes down into the children, stopping at the
    // first mark. A null entry gives false, which covers an empty tree and a leaf without
    // children.
    for (; ep; ep = ep->e_next)
        if ((ep->e_flags & E_MARKED) || marked_any(ep->e_child))
            return true;
    return false;
}

void drop_rlist()
{
    // The list is freed even when the lock could not be taken, but only a lock taken here is given
    // back.
    const bool locked = rhead_lock() == 0;
    free_rlist();
    if (locked)
        rhead_unlock();
}

// What the steps leave for the end processing.
struct run {
    // Borrowed from the caller of BBBRecover and not freed here.
    bbb_options *options;
    // Owns the granted streams. BBBRecover releases it, and pointers taken from it are valid only
    // until then.
    rstart_reply reply{};
    XDR *xdrs = nullptr;
    // Null means success. The first error stored here travels through the end processing to the
    // caller, who then owns it.
    errinfo *result = nullptr;
};

// Steps 9 to 18: every path ends in the end processing; *leave is set for
// the failed bind, which returns without it.
void recover_body(run &r, int32_t stop_on_error, const char *server, ss_t *ss, bool *leave)
{
    bbb_options *o = r.options;
    recover_state *rs = recover_state_get();
    qvr_t *t = get_qvr_t_varp();
    qvr_callout_t callout{};
    qvr_get_callout(&callout);
    // The last chance to quit before the server is contacted. Earlier failed files count only when
    // stop_on_error is exactly 1.
    if (rs->cancel || !rs->browse_root || (stop_on_error == 1 && retrieval_get()->failed_files)) {
        DPRINTF(1, "BBBRecover(): quitting.\n");
        drop_rlist();
        r.result = msg_create(67841, 0, "An interrupt was received.\n");
        return;
    }
    if (retrieval_get()->cancel_handlers) {
        struct sigaction sa {};
        install_cancel_handlers(&sa);
    }
    // Installed only when no callout exists, so one set by the recover command stays. It gets the
    // address of the cancel flag, not its value, and so sees a cancel that arrives later.
    if (!callout.fn)
        qvr_set_callout(cancel_callout, const_cast<int *>(&rs->cancel), 0, 500000);
    if (errinfo *e = rebindqvr()) {
        r.result = msg_create(94554, 0,
                              "Failed to initialize recover session with QVR server: %s.\n",
                              ARGDESC_STRING, text_of(e->text));
        err_free(e);
        return;
    }
    msg_print(155679, 0, MSG_STDOUT,
              "Attempting to start recover session with server for the save set '%s'.\n",
              ARGDESC_STRING, text_of(o->saveset_name));
    // Held across all attempts, pauses included, because each attempt sends the same list and it
    // must not change in between.
    const bool locked = rhead_lock() == 0;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        // Each attempt starts from an empty reply. XDR decoding reuses pointers that are not null,
        // so leftovers of the previous attempt have to be freed and zeroed. On the first pass the
        // reply is empty and the call frees nothing.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &r.reply);
        r.reply = rstart_reply{};
        // Rebuilt on each attempt, so the list holds this one attribute and does not inherit
        // values from an earlier session.
        attrlist_free(t->recover_attrs);
        t->recover_attrs = nullptr;
        attrlist_set(&t->recover_attrs, "DFA only", "Yes");
        // A failed call ends the loop at once, and the error becomes the result without being
        // freed. Only an answer with neither streams nor an error text is tried again.
        if (errinfo *e = qvr_rstart(retrieval_get()->Rhead, 1, &r.reply)) {
            err_print(e);
            r.result = e;
            break;
        }
        const bool refused = r.reply.rs_err.text && r.reply.rs_err.text[0];
        if (refused)
            err_print(&r.reply.rs_err);
        // A refusal in words is final, since asking again would bring the same answer. If it came
        // without streams, the test of granted below turns it into the result.
        if (r.reply.rs_streams || refused)
            break;
        // The number shown is what remains: 24 after the first attempt and 0 after the last, which
        // is also why the last one is not followed by a pause.
        msg_print(94556, 0, MSG_STDOUT,
                  "Failed to start recover session with server. Will retry %d times to establish "
                  "the session.\n",
                  ARGDESC_INT, std::to_string(kStartAttempts - attempt).c_str());
        if (attempt < kStartAttempts)
            qj_sleep_ms(kStartPauseMs);
    }
    if (locked)
        rhead_unlock();
    if (r.result)
        return;
    // Points into r.reply, so the reply must stay untouched until the recovery below has finished
    // with the stream.
    recstream_info *granted = r.reply.rs_streams;
    if (!granted) {
        r.result = msg_create(178954, 0,
                              "Unable to start the recovery session with the server for the save "
                              "set '%s'.\n",
                              ARGDESC_STRING, text_of(o->saveset_name));
        return;
    }
    msg_print(178955, 0, MSG_STDOUT,
              "Started the recovery session with server for the save set '%s'.\n", ARGDESC_STRING,
              text_of(o->saveset_name));
    msg_print(178943, 0, MSG_STDOUT,
              "Contacting the server '%s' to obtain the device location for the recovery of the "
              "save set '%s' with the save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, text_of(server), ARGDESC_STRING, text_of(o->saveset_name),
              ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, client_name());
    if (errinfo *e = qvr_bind_recov_mm(granted, 1, rs->server, rs->client,
                                       static_cast<uint32_t>(rs->namespace_))) {
        r.result = e;
        *leave = true;
        return;
    }
    // Asked once the session stands but before anything is written to the target. Only N or n ends
    // the run here; 'E', the answer for a missing target, goes on to the browsable mode.
    const char answer = bbb_confirm_target_overwrite(o);
    if (answer == 'N' || answer == 'n') {
        r.result = msg_create(145169, 0,
                              "Block based recovery of save-set ID '%s' on to target '%s' was "
                              "aborted",
                              ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, text_of(o->target));
        return;
    }
    // Tested again because the question may have waited a long time for the user, and the next
    // step can start overwriting the target.
    if (rs->cancel) {
        r.result = msg_create(67841, 0, "An interrupt was received.\n");
        return;
    }
    // Both image modes return from inside the switch. Only the browsable mode breaks out of it and
    // reaches the direct-file steps below.
    switch (bbb_choose_recover_mode(o->target, ss->ss_level)) {
    case BBB_MODE_INCREMENTAL_IMAGE:
        msg_print(178957, 0, MSG_STDOUT,
                  "Performing the image recovery for the incremental backups on AFTD devices of "
                  "the save set '%s' with save set ID '%s' for the client '%s'.\n",
                  ARGDESC_STRING, text_of(o->saveset_name), ARGDESC_STRING, text_of(o->ssid),
                  ARGDESC_STRING, client_name());
        DPRINTF(1, "Calling the threaded implementation for image recovery from tape type "
                   "devices.\n");
        r.result = bbb_start_recover_ssets(o, server);
        return;
    case BBB_MODE_FULL_IMAGE:
        msg_print(178959, 0, MSG_STDOUT,
                  "Performing the image recovery without mounting for the level full backup of "
                  "the save set '%s' with save set ID '%s' for the client '%s'.\n",
                  ARGDESC_STRING, text_of(o->saveset_name), ARGDESC_STRING, text_of(o->ssid),
                  ARGDESC_STRING, client_name());
        // The attribute readers give -1 for a missing value. saveset_size is unsigned, so its
        // marker is the same -1 after the cast, the largest 64-bit number. All five are checked
        // here because a restore with a wrong offset would write to the wrong place on the volume.
        if (o->bat_offset == -1 || o->bat_length == -1 ||
            o->saveset_size == static_cast<uint64_t>(-1) || o->start_volume_offset == -1 ||
            o->backup_volume_length == -1) {
            r.result = msg_create(104253, 0,
                                  "Unable to get the parameters to do Image recovery from file "
                                  "type devices\n");
            return;
        }
        if (!bbb_image_recover_without_mount(granted, retrieval_get()->Rhead, o->bat_offset,
                                             o->bat_length, o->saveset_size, o->start_volume_offset,
                                             o->backup_volume_length, o->target, ss)) {
            r.result = msg_create(133760, 0,
                                  "Block based recovery of save-set ID '%s' on to target '%s' was "
                                  "NOT successful.",
                                  ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING,
                                  text_of(o->target));
            return;
        }
        msg_print(99283, 0, MSG_STDOUT,
                  "Block based Image recovery of save-set ID '%s' on to target '%s' was "
                  "successful.\n",
                  ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, text_of(o->target));
        msg_print(98459, 0, MSG_STDOUT, "Volume: %s restored successfully\n", ARGDESC_STRING,
                  text_of(o->saveset_name));
        return;
    case BBB_MODE_BROWSABLE:
        break;
    }
    const auto id = static_cast<uint32_t>(granted->v2);
    errinfo *e = mm_retrieve_rs_info(t->qvr_mm_handle, id, granted, &r.xdrs);
    // The same request is made up to twice. The first error is only logged and freed, and xdrs is
    // reset so that nothing from the failed try is mistaken for a stream. The second error is kept
    // as the result and therefore must not be freed.
    if (e) {
        DPRINTF(1, "Error: %s\n", text_of(e->text));
        err_free(e);
        msg_print(143832, 0, MSG_STDOUT,
                  "Unable to access the direct file via CIFS / NFS, trying to access via "
                  "Zvlink.\n");
        r.xdrs = nullptr;
        e = mm_retrieve_rs_info(t->qvr_mm_handle, id, granted, &r.xdrs);
        if (e) {
            DPRINTF(1, "Unable to access the direct file via Zvlink.\n");
            err_print(e);
            // An additional explanation for the user: it is posted and freed, while the error of
            // the second try stays the result.
            if (errinfo *z = check_if_zvct_clone(o, retrieval_get()->Rhead, &r.reply)) {
                msg_post(MSG_STDERR, z);
                err_free(z);
            }
            r.xdrs = nullptr;
            r.result = e;
            return;
        }
    }
    // Success without a stream is possible as far as this code is concerned, so it gets its own
    // error before the stream is read.
    if (!r.xdrs) {
        r.result = msg_create(94782, 0, "Unable to get the XDR stream for the save-set ID '%s'.\n",
                              ARGDESC_STRING, text_of(o->ssid));
        return;
    }
    // Taken from the stream, so it is used before end_processing detaches r.xdrs.
    const drfile_info_t *description = dfr_record_of(r.xdrs);
    if (!description) {
        r.result = msg_create(
            146810, 0,
            "Device is not configured for '%s'. Recovery of block based backup \t\t\tenabled save "
            "sets requires device properties to be configured for '%s'. Please \t\t\tensure a "
            "CIFS / NFS share is updated in the '%s' field along with '%s' and '%s'",
            ARGDESC_STRING, "Client direct", ARGDESC_STRING, "Client direct", ARGDESC_STRING,
            "device access information", ARGDESC_STRING, "remote user", ARGDESC_STRING, "password");
        return;
    }
    if (blank(description->path)) {
        r.result = msg_create(178961, 0,
                              "Unable to obtain the direct file path for the save set ID '%s'.\n",
                              ARGDESC_STRING, text_of(o->ssid));
        return;
    }
    DPRINTF(1, "Pathname is '%s' for the save set ID '%s'.\n", description->path, text_of(o->ssid));
    msg_print(178962, 0, MSG_STDOUT,
              "Performing the mountable recovery for the save set '%s' with save set ID '%s' for "
              "the client '%s'.\n",
              ARGDESC_STRING, text_of(o->saveset_name), ARGDESC_STRING, text_of(o->ssid),
              ARGDESC_STRING, client_name());
    r.result = bbb_mountable_recover(o, description, t->qvr_mm_handle, granted);
}

// Common exit of a run, successful or not. It settles the final result first, then lets go of the
// stream, and reports last, so the job's end carries the same error that the caller gets. Steps
// added here must cope with a run that failed before it had a reply or a stream.
errinfo *end_processing(run &r)
{
    recover_state *rs = recover_state_get();
    qvr_t *t = get_qvr_t_varp();
    drop_rlist();
    // A cancel becomes the error only when no step has set one, so the more specific message
    // survives.
    if (rs->cancel && !r.result)
        r.result = msg_create(99288, 0, "Recover was interrupted\n");
    // After a cancel or an error the session may be in an unknown state, so it is bound anew for
    // the recover command. After a success it is left as it is.
    if (rs->cancel || r.result) {
        if (errinfo *e = rebindqvr()) {
            errinfo *rebind = msg_create(68036, 0, "Failed to rebind to QVR server: %s\n",
                                         ARGDESC_STRING, text_of(e->text));
            err_free(e);
            // The original error wins: a failed rebind is then only printed, and must be freed
            // here because nobody else receives it.
            if (r.result) {
                msg_post(MSG_STDERR, rebind);
                err_free(rebind);
            } else {
                r.result = rebind;
            }
        }
    }
    if (r.xdrs) {
        xdrimmediate_detach(r.xdrs);
        r.xdrs = nullptr;
    }
    // What is freed is the error returned by the indication itself. r.result is still needed by
    // the job's end and by the caller.
    if (r.result)
        err_free(job_worker_errinfo_indication(stderr, "libbrowse", JOB_IND_ERROR, r.result));
    // The chain recovery closes its server session; the job's end still goes to the server.
    const char *job_server = t->qvr_server ? t->qvr_server : rs->server;
    // A failure to log the end is printed but does not alter the result, so a good recovery is not
    // reported as failed.
    if (errinfo *e = recover_job_end(job_server, r.result)) {
        msg_print(100840, 0, MSG_STDERR, "Failed to log recover completion message to server: %s\n",
                  ARGDESC_STRING, text_of(e->text));
        err_free(e);
    }
    return r.result;
}

}  // namespace

// The target is looked at first, so without one the level does not matter. With a target, level 0
// gives the full image and level 5 the incremental one; a negative level also counts as full.
bbb_recover_mode bbb_choose_recover_mode(const char *target, int32_t level)
{
    if (blank(target))
        return BBB_MODE_BROWSABLE;
    return level > 0 ? BBB_MODE_INCREMENTAL_IMAGE : BBB_MODE_FULL_IMAGE;
}

// Returns null on success, otherwise an error that the caller owns. Until the run record exists,
// failures return directly, without end processing and without a job end being logged. Later ones
// pass through end_processing, except for an empty recover list and a failed bind to the media
// service.
errinfo *BBBRecover(int32_t stop_on_error, bbb_options *options, const char *server)
{
    if (!options || blank(options->ssid))
        return msg_create(178947, 0, "No save set ID was specified for recovery.\n\n");
    char host[256] = "";
    qj_gethostname(host, sizeof host);
    if (!qvrlib_init(host))
        return msg_create(134788, 0,
                          "Problem encounterd druing initialization steps for the calling "
                          "Network program.\n");
    char *found = nullptr;
    // A name found here is allocated, and server then points into it. It must live until the last
    // use of server, so the guard below frees it on return, not earlier. When the caller named a
    // server, found stays null and the guard frees nothing.
    if (blank(server)) {
        found = qvr_findserver(nullptr, nullptr, qj_debug_on(2) ? 1 : 0);
        if (!found)
            return msg_create(134789, 0, "Unable to find server name.\n");
        server = found;
    }
    struct owned {
        char *p;
        ~owned() { free(p); }
    } keep{found};
    qvr_t *t = get_qvr_t_varp();
    // An existing session is reused. Only without a client handle, or with the id at -1, is a new
    // one set up, and it must be initialised before it can be bound.
    if (!t->qvr_clnt || t->qvr_cid == -1) {
        if (errinfo *e = qvr_init(server))
            return e;
        if (errinfo *e = rebindqvr())
            return e;
    }
    // Nothing marked (an empty save set) leaves the recover list empty; the
    // volume check would ask for no volume and blame a volume that is not off-line.
    if (!marked_any(recover_state_get()->browse_root))
        return msg_create(67830, 0, "No files to recover\n");
    run r{options};
    msg_print(178949, 0, MSG_STDOUT,
              "Checking if the volume on which the save set '%s' with save set ID '%s' resides "
              "is online or offline for the recovery on the client '%s'.\n",
              ARGDESC_STRING, text_of(options->saveset_name), ARGDESC_STRING, options->ssid,
              ARGDESC_STRING, client_name());
    ss_t *ss = nullptr;
    // Done before the save set is fetched and the list built, so an off-line volume is reported at
    // once and not after the long retries of the recover start.
    if (!bbb_check_volume_online(options)) {
        r.result = msg_create(178950, 0, "Required volume for the save set '%s' is offline.\n",
                              ARGDESC_STRING, options->ssid);
        return end_processing(r);
    }
    qjui_t id{};
    uint64_t clone = 0;
    if (!ssid_parse(options->ssid, &id, &clone)) {
        r.result = msg_create(124743, 0, "Unable to check saveset name %s.\n", ARGDESC_STRING,
                              text_of(options->saveset_name));
        return end_processing(r);
    }
    // The record is owned from here on, so each return below must release it. recover_body reads
    // its level and hands it to the full-image restore.
    ss = fetchss_id(&id, 1);
    if (!ss) {
        r.result = msg_create(91206, 0, "No Saveset found with saveset ID %s\n", ARGDESC_STRING,
                              options->ssid);
        return end_processing(r);
    }
    DPRINTF(1, blank(options->target) ? "File level recovery is triggered.\n"
                                      : "Image level recovery is triggered.\n");
    if (ss->ss_level == 0)
        msg_print(178951, 0, MSG_STDOUT,
                  "Recovering from a level full backup of save set '%s' with the save set ID '%s' "
                  "for the client '%s'.\n",
                  ARGDESC_STRING, text_of(options->saveset_name), ARGDESC_STRING, options->ssid,
                  ARGDESC_STRING, client_name());
    else
        msg_print(178952, 0, MSG_STDOUT,
                  "Recovering from a level incremental backup of save set '%s' with the save set "
                  "ID '%s' for the client '%s'.\n",
                  ARGDESC_STRING, text_of(options->saveset_name), ARGDESC_STRING, options->ssid,
                  ARGDESC_STRING, client_name());
    msg_print(178953, 0, MSG_STDOUT,
              "Building a recovery list for the save set '%s' with the save set ID '%s' for the "
              "client '%s'.\n",
              ARGDESC_STRING, text_of(options->saveset_name), ARGDESC_STRING, options->ssid,
              ARGDESC_STRING, client_name());
    // Fills Rhead, which recover_body sends to the server. An empty list returns directly: no
    // session was started and there is nothing to wind up except the record.
    build_rlist(nullptr);
    if (!retrieval_get()->Rhead) {
        ss_rec_free(ss);
        return msg_create(67830, 0, "No files to recover\n");
    }
    bool leave = false;
    recover_body(r, stop_on_error, server, ss, &leave);
    ss_rec_free(ss);
    // A failed bind skips the end processing, but the reply has been granted by then and still has
    // to be freed.
    if (leave) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &r.reply);
        return r.result;
    }
    // The reply is freed only after the end processing has detached the stream that was opened
    // from it.
    errinfo *result = end_processing(r);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &r.reply);
    return result;
}
