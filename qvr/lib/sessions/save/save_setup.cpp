// Save stream set-up of a direct save (see save_setup.h).
#include "qvr/lib/sessions/save/save_setup.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/net/qjhostid.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

namespace {

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}
const char *or_q(const char *s)
{
    return s && *s ? s : "?";
}

// Gives the first value only, or null if the attribute is missing or has no value. The text
// belongs to the list and must not be used after the list is changed or freed.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// Case is ignored, and a missing attribute matches nothing, so callers need no separate test for
// it.
bool value_is(const attr *list, const char *name, const char *text)
{
    const char *v = value_of(list, name);
    return v && strcasecmp(v, text) == 0;
}

// Only the existence of the file counts; its contents are not read. Without a debug directory the
// answer is false.
bool debug_flag_file(const char *name)
{
    const char *dir = find_qvrdebugdir();
    if (!dir)
        return false;
    const std::string path = std::string(dir) + "/" + name;
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// qvr_stream_setup treats DFA_DEFAULT and DFA_FALLBACK alike: direct access is tried and another
// stream is built if it fails. DFA_ONLY turns that failure into an error, and DFA_NEVER skips the
// attempt.
enum dfa_choice { DFA_DEFAULT, DFA_ONLY, DFA_NEVER, DFA_FALLBACK };

// Yes and no words are tested first, then the word Fallback in any case. Any other text counts as
// if the attribute were absent. The result is what the attribute asks for; qvr_stream_setup may
// still override it.
dfa_choice choose_dfa(const attr *list)
{
    const char *name = "DIRECT_ACCESS";
    const char *v = value_of(list, name);
    dfa_choice c;
    if (!v) {
        DPRINTF(1,
                "No %s: Client direct set to 'Default DFA'. DFA mode will be attempted.If "
                "that fails, fallback to traditional mode will happen.\n",
                name);
        c = DFA_DEFAULT;
    } else if (qj_yesno(v, QJ_YES_NO_WORDS) == QJ_WORD_YES) {
        DPRINTF(1,
                "internal setting %s=%s: Client direct set to '%s'(enabled). Only DFA mode "
                "will be attempted. If that fails, the fallback to traditional mode will "
                "not happen.\n",
                name, v, v);
        c = DFA_ONLY;
    } else if (qj_yesno(v, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        DPRINTF(1,
                "internal setting %s=%s: Client direct set to '%s'(disabled). Only "
                "traditional mode will be attempted.\n",
                name, v, v);
        c = DFA_NEVER;
    } else if (strcasecmp(v, "Fallback") == 0) {
        DPRINTF(1,
                "internal setting %s=%s: Client direct set to '%s'. Fallback to traditional "
                "mode will happen if DFA fails.\n",
                name, v, v);
        c = DFA_FALLBACK;
    } else {
        DPRINTF(1,
                "internal setting %s=%s: Client direct set to '%s'. DFA mode will be "
                "attempted. If that fails, fallback to traditional mode will happen.\n",
                name, v, "Default DFA");
        c = DFA_DEFAULT;
    }
    DPRINTF(1, "DFA handling by client is '%s'\n",
            c == DFA_ONLY    ? "Yes"
            : c == DFA_NEVER ? "No"
                             : "Fallback");
    return c;
}

// An enhanced clone: a clone session and no stream.
errinfo *clone_setup(qvr_t *t, attr *list)
{
    // h may be null here; the host and version then fall back to null and 0 for the wait and the
    // log.
    mm_handle *h = t->qvr_mm_handle;
    if (!t->server_independent) {
        DPRINTF(4, "Enhanced cloning enabled\n");
        mm_wait_for_available_session(t->qvr_server, h ? h->host : nullptr,
                                      h ? static_cast<int>(h->version) : 0,
                                      value_of(list, "volume pool"), nullptr,
                                      QVR_SESSION_WAIT_SECS);
    } else {
        DPRINTF(4, "Enhanced cloning enabled\n MM CLONESTART Mmd number = %lu",
                static_cast<unsigned long>(h ? h->version : 0));
    }
    // On success clone_id is set, and end_direct uses it to close with mm_cloneend instead of
    // mm_send.
    errinfo *err = mm_clonestart(h, list, &t->sc.clone_id);
    if (err && !t->server_independent)
        DPRINTF(1, "Unable to start clone session with qvrmmd on %s: %s\n",
                h && h->host ? h->host : "", etext(err));
    return err;
}

// The section writers' immediate-mode output: the bytes go into the
// shared-memory stream, whose flush hands full buffers to the daemon.
bool_t immediate_put(const char *bytes, uint32_t n)
{
    qvr_t *t = get_qvr_t_varp();
    // Refuses bytes when there is no stream or no shared-memory state, and after a failed send, so
    // that a section writer learns of the failure.
    if (!t->sc.sc_xdr.x_ops || !t->sc.isave || t->sc.sc_mm_failed)
        return FALSE;
    return XDR_PUTBYTES(&t->sc.sc_xdr, bytes, n);
}

}  // namespace

// Starts the save session at the storage node, then builds the stream that carries its data,
// trying direct access, shared memory and ordinary records in that order. The list is passed by
// address because a job id may be added to it. The returned error is null on success.
errinfo *qvr_stream_setup(qvr_t *t, attr **attributes)
{
    if (!t || !attributes)
        return err_set(1, 22);
    t->sc.sc_mm_failed = 0;
    // All bits set means no save set, the pattern real_ssid tests for. If the start fails, qvr_end
    // therefore does not try to close the set of an earlier save.
    std::memset(&t->sc.qvr_ssid, 0xFF, sizeof t->sc.qvr_ssid);
    t->sc.sc_mark_count = 0;
    t->sc.sc_offset = 0;
    t->sc.sc_idxrec = nullptr;

    // A clone session leaves here with no save set id and no stream.
    if (value_is(*attributes, "Enhanced cloning", "Yes") ||
        value_is(*attributes, "rec2save operation type", "clone"))
        return clone_setup(t, *attributes);

    ss_t ss{};
    ss.ss_time = t->sc.sc_savetime;  // the caller's request; 0 lets the node choose
    ssid_t newid;
    std::memset(&newid, 0xFF, sizeof newid);
    t->sc.sc_start_time = qj_time(nullptr);
    mm_handle *h = t->qvr_mm_handle;
    if (!t->server_independent) {
        // A job id given by the caller is kept; the thread's own is added only when it is non-zero
        // and the list has none.
        if (t->jobid && !attrlist_find(*attributes, "job id"))
            attrlist_set(attributes, "job id", std::to_string(t->jobid).c_str());
        mm_wait_for_available_session(t->qvr_server, h ? h->host : nullptr,
                                      h ? static_cast<int>(h->version) : 0, nullptr, nullptr,
                                      QVR_SESSION_WAIT_SECS);
    }
    // Tested here so that the list is not walked when this debug level is off.
    if (qj_debug_on(4)) {
        DPRINTF(4, "Calling mm_job_sstart() with iattrs:\n>>>\n");
        // Secrets of the list are masked in the dump.
        qvr_dump_attrs(nullptr, *attributes);
        DPRINTF(4, "\n<<<\n");
    }
    errinfo *err = mm_job_sstart(h, &ss, t->sc.sc_start_time, &newid, *attributes);
    if (err) {
        // Logged before mm_exit, because h may no longer be used once the handle has been given
        // up.
        DPRINTF(1, "Unable to start save session with qvrmmd on %s: %s\n",
                h && h->host ? h->host : "", etext(err));
        mm_exit(&t->qvr_mm_handle);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
        return err;
    }
    // The time in ss replaces the requested one, so a request of 0 becomes the time the node
    // chose. It is copied before the contents of ss are freed.
    t->sc.sc_savetime = ss.ss_time;
    t->sc.qvr_ssid = newid;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
    if (t->sc.sc_xdr.x_ops)
        XDR_DESTROY(&t->sc.sc_xdr);
    t->sc.sc_xdr = XDR{};
    // The stream's callbacks get only the XDR, so the save set id travels in x_public. It needs
    // its own allocation because newid ends with this function.
    auto *pub = static_cast<ssid_t *>(std::malloc(sizeof(ssid_t)));
    if (!pub)
        return err_set(1, 12);
    *pub = newid;
    char idtext[QJUI_STRING_SIZE] = {};
    qjui_to_strn(&newid, idtext, sizeof idtext, 0);

    dfa_choice choice = choose_dfa(*attributes);
    // Overrides even an attribute that says no: without a server there is no other path to fall
    // back to.
    if (t->server_independent)
        choice = DFA_ONLY;
    bool dfa = false;
    if (choice != DFA_NEVER) {
        DPRINTF(1, "Attempting DFA mode for saving\n");
        // dfsave_setup finds the id here and may put its own state in its place.
        t->sc.sc_xdr.x_public = pub;
        if (dfsave_setup(&t->sc, *attributes, &newid)) {
            // Direct commit stays off under the flag file or the attribute.
            const bool direct_commit = !debug_flag_file("DFA_DIRECT_COMMIT") &&
                                       !value_is(*attributes, "dfa_direct_commit", "Yes");
            void *state = t->sc.sc_xdr.x_public;
            // Both the kind of stream and its flush callback depend on direct_commit: qvr_ddchunk
            // with it, qvr_dchunk without. The private state is saved before the stream is created
            // and put back afterwards.
            const bool made = direct_commit ? xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ddchunk, 0)
                                            : xdrfrw2_create(&t->sc.sc_xdr, nullptr, qvr_dchunk);
            t->sc.sc_xdr.x_public = state;
            // If the setup replaced the pointer, nothing refers to the id copy any more. If it did
            // not, the stream still uses the copy and it must stay.
            if (state != pub)
                std::free(pub);
            if (!made) {
                DPRINTF(1, "%s:%s: Unable to create XDR for DFA\n", t->sc.qvr_idxname,
                        t->sc.ssname_long ? t->sc.ssname_long : "");
                t->sc.sc_xdr = XDR{};
                return err_set(1, 12);
            }
            // end_direct reads these two flags to decide whether the direct file is to be
            // committed before the save set is closed.
            t->dfa_save = 1;
            t->dfa_active = 1;
            dfa = true;
        } else if (choice == DFA_ONLY) {
            std::free(pub);
            t->sc.sc_xdr = XDR{};
            return msg_create(86929, 55000,
                              "%s:%s: Unable to perform backup for save-set ID '%s' with %s=%s, "
                              "check device and pool configuration to enable Client direct.",
                              ARGDESC_STRING, or_q(t->sc.qvr_idxname), ARGDESC_STRING,
                              or_q(t->sc.ssname_long), ARGDESC_STRING, idtext, ARGDESC_ATTRIBUTE,
                              i18n_qvrattr("DIRECT_ACCESS"), ARGDESC_STRING, "Yes");
        } else {
            // The id copy is kept for the stream built below, which gets it only once that stream
            // exists.
            t->sc.sc_xdr.x_public = nullptr;
        }
    }
    if (!dfa) {
        const char *node = h && h->host ? h->host : nullptr;
        // Shared memory needs the storage node on this host; an unknown node counts as local. The
        // test order matters, as isave_setup must not run for a remote node. If it declines,
        // ordinary records are used.
        if ((!node || is_myname(node)) && isave_setup(newid)) {
            if (!xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ichunk, 0)) {
                std::free(pub);
                // Undoes isave_setup, which had already succeeded.
                isave_cleanup(t);
                t->sc.sc_xdr = XDR{};
                return err_set(1, 12);
            }
            Asdf_immediate_put = immediate_put;
            DPRINTF(1, "Using immediate backup for save-set ID '%s' (%s:%s).\n", idtext,
                    t->sc.qvr_idxname, t->sc.ssname_long ? t->sc.ssname_long : "");
        } else {
            // The buffer is kept in the thread's state and reused by later saves, so it is
            // allocated once. qvr_record_flush hands out this same buffer, so it must hold
            // QVR_RECORD_SIZE bytes.
            if (!t->sc.sc_buf)
                t->sc.sc_buf = static_cast<char *>(std::malloc(QVR_RECORD_SIZE));
            if (!t->sc.sc_buf || !xdrfrw2_create(&t->sc.sc_xdr, nullptr, qvr_record_flush)) {
                std::free(pub);
                t->sc.sc_xdr = XDR{};
                return err_set(1, 12);
            }
            DPRINTF(1, "Using traditional backup for save-set ID '%s' (%s:%s).\n", idtext,
                    t->sc.qvr_idxname, t->sc.ssname_long ? t->sc.ssname_long : "");
        }
        t->sc.sc_xdr.x_public = pub;
    }
    // From here the stream counts its bytes in sc_offset, which was set to 0 above. A stream
    // without a control operation is left alone.
    if (t->sc.sc_xdr.x_ops && t->sc.sc_xdr.x_ops->x_control)
        XDR_CONTROL(&t->sc.sc_xdr, XDR_CTL_SET_COUNTER, &t->sc.sc_offset);
    return nullptr;
}

// Sends up to two pieces as one chunk and returns the buffer to fill next. On entry *len is the
// number of bytes in piece; on return it is the room in the buffer. With 100 bytes in piece and
// 300 in piece2, a single mm_chunk2 carries both.
char *qvr_record_flush(XDR *xdrs, char *piece, int *len, char *piece2, int len2)
{
    qvr_t *t = get_qvr_t_varp();
    const int n1 = len ? *len : 0;
    // A call with no bytes sends nothing and only fetches the buffer. After a failure further data
    // is dropped without another attempt.
    if (!t->sc.sc_mm_failed && (n1 > 0 || len2 > 0) && xdrs && xdrs->x_public) {
        mm_chunk2_rec rec{};
        rec.ssid = *static_cast<const ssid_t *>(xdrs->x_public);
        rec.buf1 = piece;
        rec.len1 = n1 > 0 ? static_cast<uint32_t>(n1) : 0;
        rec.buf2 = piece2;
        rec.len2 = len2 > 0 ? static_cast<uint32_t>(len2) : 0;
        if (errinfo *err = mm_chunk2(t->qvr_mm_handle, &rec)) {
            // The caller gets its buffer as usual, so this flag is the only lasting sign of the
            // failure. end_direct turns it into message 100737 and does not close the save set as
            // good.
            t->sc.sc_mm_failed = 1;
            // A line of its own: the text ends in no newline.
            msg_print(0, err->code, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, err->text ? err->text : "");
            msg_free(err);
        }
    }
    if (len)
        *len = static_cast<int>(QVR_RECORD_SIZE);
    return t->sc.sc_buf;
}
