// Client Direct twinning: a second thread writing a clone from the owner's buffers.
#include "qvr/lib/sessions/save/dftwin.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Runs the second thread that writes a clone of a save set from the buffers its owner is writing.
// The thread waits for the owner's release, opens its own save session, starts the clone under the
// owner's save set id and enters the copy loop. In that loop it alternates between waiting for the
// owner and writing the two shared pieces, with a ping after each successful write. The state
// common to both sides is the dfa_twin_info, also hung on the thread's qvr_t so that the chunk
// writer finds it without a parameter. Errors are carried in one errinfo that skips the remaining
// steps but not the clean-up.
constexpr int kStartAttempts = 5;
constexpr int kStartPauseMs = 15000;

std::string id_text(const qjui_t *id)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_strn(id, buf, sizeof buf, 0);
    return buf;
}

// The texts hold no conversions.
errinfo *twin_msg(int num, const char *text)
{
    return msg_create(num, 55000, text);
}

// Settles the storage node the clone is written through. With both a forced location and a save
// node given, the save node is used for writing and neither is changed; with just one, its value
// is copied to the other settings. For example, a save node "n1" alone also becomes the forced
// location and the write node. With neither, the server's name is used, or an empty text if that
// is null.
void set_twin_attrs(attr **list, const char *server, const qjui_t *ssid)
{
    attrlist_set(list, "Proxy Clone", "Yes");
    attrlist_set(list, "rec2save operation type", "clone");
    const char *forced = attrlist_getvalue(*list, "forced volume location");
    const char *snode = attrlist_getvalue(*list, "save storage node");
    // Copied before the list is changed, so the sets below do not depend on pointers obtained from
    // that same list.
    std::string f = forced ? forced : "", s = snode ? snode : "";
    if (forced && snode) {
        attrlist_set(list, "rec2save snode for write", s.c_str());
    } else if (forced) {
        attrlist_set(list, "rec2save snode for write", f.c_str());
        attrlist_set(list, "save storage node", f.c_str());
    } else if (snode) {
        attrlist_set(list, "forced volume location", s.c_str());
        attrlist_set(list, "save storage node", s.c_str());
        attrlist_set(list, "rec2save snode for write", s.c_str());
    } else {
        attrlist_set(list, "rec2save snode for write", server ? server : "");
    }
    attrlist_set(list, "Twinning session", "Yes");
    attrlist_set(list, "save sets", id_text(ssid).c_str());
}

}  // namespace

// Takes its work from the thread's twin_info and file record, so both must be set before the call.
// A final call only syncs and ignores whatever the pieces hold. An error is printed here and still
// returned, so the caller must free it.
errinfo *dfsave_twin_child_dchunk(int final)
{
    qvr_t *t = get_qvr_t_varp();
    dfa_twin_info *info = static_cast<dfa_twin_info *>(t->twin_info);
    dfile_info_t *d = dfa_get_dfile(t);
    if (!info || !d) {
        errinfo *err = twin_msg(205085, "Invalid twin data.");
        err_print(err);
        return err;
    }
    // The shared handle has precedence once its type is set; a zero type means the file record's
    // own handle is used.
    const fsys_t h = info->handle.type ? info->handle : dfile_handle(d);
    errinfo *err = nullptr;
    if (info->count == 0 || final) {
        err = fsys_fsync(&h, static_cast<int32_t>(d->fd));
    } else {
        iovec v[2];
        int n = 0;
        // Empty pieces are left out of the vector: lengths 0 and 4096 give n = 1 with just the
        // second buffer.
        for (const dfa_twin_piece *p : {&info->piece0, &info->piece1})
            if (p->length)
                v[n++] = {p->buffer, p->length};
        char at[32], l0[32], l1[32];
        std::snprintf(at, sizeof at, "%" PRId64, d->offset);
        std::snprintf(l0, sizeof l0, "%u", info->piece0.length);
        std::snprintf(l1, sizeof l1, "%u", info->piece1.length);
        DPRINTF(5, "twinning thread writing at offset %s, len0 %s, len1 %s\n", at, l0, l1);
        const int64_t wrote = fsys_writev(&h, static_cast<int32_t>(d->fd), v, n, d->offset);
        if (wrote < 0) {
            err = twin_msg(205084, "Twin write failed.");
        } else {
            std::snprintf(at, sizeof at, "%" PRId64, wrote);
            DPRINTF(5, "twinning thread wrote %s\n", at);
            // The offset moves by what was written, not by what was asked for. From 1048576,
            // pieces of 65536 and 4096 written in full lead to 1118208, where the next chunk
            // starts.
            d->offset += wrote;
        }
    }
    // Reached after a failed write or sync too; a failed write has left the offset alone, so the
    // precommit then repeats the previous position.
    d->last_precommit = qj_time(nullptr);
    mm_direct_file_precommit(t->qvr_mm_handle, &d->ssid, static_cast<uint64_t>(d->offset), 1);
    if (err)
        err_print(err);
    return err;
}

// Errors before the copy loop leave looped false, so neither the failure report nor the closing
// record is sent and just the file record is released. Once the loop has been entered, exactly one
// of the two is sent.
errinfo *qvr_twin_copy(dfa_twin_args *args, attr *twin_attrs)
{
    if (!args || !args->info)
        return msg_create(205085, 55000, "Invalid twin data.");
    qvr_t *t = get_qvr_t_varp();
    dfa_twin_info *info = args->info;
    t->twin_info = info;
    const qjui_t owner = args->owner_ssid;
    attr *attrs = twin_attrs;
    errinfo *err = nullptr;
    int wait_rc = 0;
    bool write_failed = false, final_failed = false, looped = false;
    uint32_t parent_done = 0;
    {
        ssid_t id = owner;
        t->sc.qvr_ssid = owner;
        if (!dfsave_setup(&t->sc, attrs, &id))
            err = msg_create(205094, 55000, "Unable to set up DFA session.\n");
    }
    if (!err) {
        // Zeroed so that the xdr free below is valid even when the query fails and fills in
        // nothing.
        mm_device_info_v2 dev{};
        errinfo *q = mm_get_device_info_v2(t->qvr_mm_handle, attrs, &dev, &owner);
        const char *type = dev.di.di_text[3];
        if (q || !type || !*type) {
            DPRINTF(1, "Unable to obtain the device information for save set ID '%s '\n",
                    id_text(&owner).c_str());
            err = q ? q : msg_create(205096, 55000, "%s\n", ARGDESC_STRING, "no device type");
        } else if (strcasecmp(type, "Stovane") != 0) {
            err = msg_create(205095, 55000, "Twinning is not supported for  '%s '\n",
                             ARGDESC_STRING, type);
        } else if (dfile_info_t *d = dfa_get_dfile(t); !d || !d->appliance || !d->zv) {
            err = msg_create(205389, 55000, "Invalid device type for twinning\n");
        } else {
            dfsave_twin_set_dinfo(DEV_TYPE_ZV, d->zv);
        }
        // type points into dev, so the release waits until the comparison and the messages that
        // use it are done.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_v2), &dev);
    }
    if (!err) {
        looped = true;
        // One ping goes out before the first wait, then one after each chunk written. A failed
        // chunk leaves the loop without its ping.
        dfsave_twin_ping_parent();
        for (;;) {
            wait_rc = dfsave_twin_child_wait(&parent_done);
            if (wait_rc || parent_done || Quit)
                break;
            if (errinfo *w = dfsave_twin_child_dchunk(0)) {
                err = w;
                write_failed = true;
                break;
            }
            dfsave_twin_ping_parent();
        }
        // The last sync runs however the loop ended, even after a failed write. The first error is
        // the one kept; a later one is freed.
        if (errinfo *last = dfsave_twin_child_dchunk(1)) {
            final_failed = true;
            if (!err)
                err = last;
            else
                msg_free(last);
        }
    }
    // The owner's normal end (its done flag seen by the wait) is no failure.
    const bool wait_failed = wait_rc &&
                             !(wait_rc == DFA_TWIN_OTHER_DONE && info->parent_done.load() &&
                               info->parent_result.load() != 1);
    // A clone whose last fsync failed is not durable: failed too.
    if (looped && (wait_failed || write_failed || final_failed || Quit)) {
        DPRINTF(3, "Twinning child thread failed %d:%s\n", wait_rc,
                err && err->text ? err->text : "NULL");
        qjui_t none;
        std::memset(&none, 0xFF, sizeof none);
        // An id of all 0xFF bytes stands for no save set. The owner's id is put back in that case,
        // so that the error report below names a real one.
        if (std::memcmp(&t->sc.qvr_ssid, &none, sizeof none) == 0)
            t->sc.qvr_ssid = owner;
        if (!err)
            err = wait_rc == DFA_TWIN_OWNER_FAILED
                      ? msg_create(205096, 55000, "%s\n", ARGDESC_STRING, "the owner's save failed")
                      : msg_create(205096, 55000, "%s\n", ARGDESC_STRING, "wait failed");
        // The outcome of this report is dropped, since err already holds the cause to return.
        msg_free(mm_set_backup_status(t->qvr_mm_handle, 4, 0, nullptr, 0));
        mm_direct_file_save_error(t->qvr_mm_handle, &t->sc.qvr_ssid, nullptr);
    } else if (looped) {
        send_reply reply{};
        errinfo *e = mm_send_2(t->qvr_mm_handle, &t->sc.qvr_ssid, 1, 0, nullptr, 0, &reply);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_send_reply), &reply);
        if (!err)
            err = e;
        else
            msg_free(e);
    }
    // Runs after success, failure and a rejected device alike, as long as the set-up left a file
    // record on the thread.
    if (t->dfa_save)
        free_dfile_info_t(&t->sc, dfa_get_dfile(t));
    return err;
}

// Order matters: wait for the release, read the owner's id, open the session, start the clone,
// copy, end the session, then signal completion. Any error jumps ahead to the ending steps, which
// run in every case once the arguments are accepted.
int qvr_twin_save(dfa_twin_args *args)
{
    if (!args || !args->info) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return 2;
    }
    qvr_t *t = get_qvr_t_varp();
    dfa_twin_info *info = args->info;
    t->twin_info = info;
    t->twin_role = 0;
    DPRINTF(5, "Thread %s twinning start of qvr_twin_save function.\n",
            std::to_string(qj_thread_id(qj_thread_self())).c_str());

    errinfo *err = nullptr;
    uint32_t parent_done = 0;
    attr *attrs = nullptr;

    // Blocks until the owner lets the twin go. A nonzero return sets err, which skips the session
    // and the copying.
    if (dfsave_twin_child_wait(&parent_done)) {
        err = msg_create(205096, 55000, "%s\n", ARGDESC_STRING,
                         "the owner ended before the twin was released");
    }
    // The owner fills its save set's id in before it releases the twin.
    const qjui_t owner = args->owner_ssid;
    if (!err)
        err = qvr_init(args->server);
    int direct = 0;
    if (!err) {
        // Works on a duplicate, because the twin's settings are written into the list and the
        // starter's own list must stay as it was.
        attrs = attrlist_dup(args->attributes);
        set_twin_attrs(&attrs, args->server, &owner);
        for (int attempt = 1;; ++attempt) {
            int64_t when = 0;
            err = qvr_start(args->client, "", 0, CTX_SAVE, args->start_value, args->retention,
                            &when, nullptr, 0, &attrs, 0, 0, &direct);
            if (!err)
                break;
            // The thousands digit of the code is the severity: 53010 gives 53, then 3, and is
            // tried again, while 55000 gives 5 and ends the loop. Code -13 is retried regardless
            // of its digit.
            const int sev = (err->code / 1000) % 10;
            if (!(sev == 3 || err->code == -13) || attempt >= kStartAttempts || Quit)
                break;
            msg_free(err);
            err = nullptr;
            // The fifth failure breaks out before this pause, so at most four pauses, 60 seconds
            // in all, are spent here.
            qj_sleep_ms(kStartPauseMs);
        }
    }
    if (!err && !direct)
        err = msg_create(205092, 55000, "Unable to negotiate DFA mode.\n");
    if (!err) {
        ss_t *ss = fetchcvr_id(&owner, 0);
        if (!ss) {
            err = msg_create(205093, 55000, "Unable to find ssid %s.\n", ARGDESC_STRING,
                             id_text(&owner).c_str());
        } else {
            int64_t when = 0;
            // After the one-second sleep the clock is later than any reading taken before it.
            // Without the flag, when stays 0.
            if (args->savetime_flag) {
                qj_sleep_ms(1000);
                when = static_cast<int64_t>(qj_time(nullptr));
            }
            ssid_t id = owner;
            err = mm_sstart(t->qvr_mm_handle, ss, when, &id);
            ss_rec_free(ss);
        }
    }
    if (!err)
        err = qvr_twin_copy(args, attrs);
    // Resets the thread's id to the all-ones "no save set" value before the session is ended, so
    // the owner's id does not stay behind in the context.
    std::memset(&t->sc.qvr_ssid, 0xFF, sizeof t->sc.qvr_ssid);
    ctxstatus_v2 status{};
    errinfo *end = qvr_end(&status);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &status);
    // Stores a result only while none has been set; a value already there is kept, and a stored 1
    // counts as failure below even when err is absent.
    if (!end && info->child_result.load() == DFA_TWIN_PENDING)
        info->child_result.store(err ? 1 : 0);
    msg_free(end);
    attrlist_free(attrs);
    const bool failed = err || info->child_result.load() == 1;
    if (failed) {
        if (err)
            msg_print(205096, 55000, MSG_STDERR, "Twinning thread failed with error: %s\n",
                      ARGDESC_STRING, err->text ? err->text : "");
        DPRINTF(3, "Twinning thread returning failure.\n");
        args->result = 1;
    } else {
        DPRINTF(5, "Twinning thread returning success.\n");
        args->result = 0;
    }
    msg_free(err);
    // Signalled after args->result is written. Nothing in args is touched from here on, since the
    // starter owns and frees it; the return value comes from a local.
    dfsave_twinning_child_done();
    t->twin_info = nullptr;
    return failed ? 2 : 0;
}

void *qvr_twin_save_thread(void *args)
{
    // Widened through intptr_t so that the int fits the pointer's size; whoever joins the thread
    // casts it back the same way.
    return reinterpret_cast<void *>(
        static_cast<intptr_t>(qvr_twin_save(static_cast<dfa_twin_args *>(args))));
}
