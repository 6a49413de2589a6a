// Restoring one stored object: its recover list, session and stream, header and data blocks.
#include "xbsa/qxbsa_restore.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/attrlist.h"
#include "messages/render.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/transports/ddup_progress.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "rpc/lib/xdr/xdr.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_dedup.h"
#include "xbsa/qxbsa_dedup_path.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_result.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_util.h"

namespace {

// Works on its own copy of the code: _qxbsa_change_result rewrites r in place, and the caller's
// variable stays as it was, so the returned value is the one to pass on.
int system_error(qxbsa_session_t *s, int r, int force = 0)
{
    _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
    return r;
}
void information(qxbsa_session_t *s, const std::string &text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text.c_str());
}
// A stream the server cut or left silent is not a damaged save set: say which.
void decode_failed(qxbsa_session_t *s)
{
    // The errinfo is this function's to release, so its text goes into the message before
    // err_free. Returning here keeps the general decoding message from following the more exact
    // one.
    if (errinfo *cut = mm_connection_failure(get_qvr_t_varp()->qvr_mm_handle)) {
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, cut->text);
        err_free(cut);
        return;
    }
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                   "could not decode the xdr stream");
}
// Writes the message itself, so a caller has just to pass the code on. A record is live while its
// magic is QXBSA_MAGIC, which creation sets and deletion overwrites.
int check_restore(qxbsa_session_t *s, const qxbsa_restore_t *r)
{
    if (!r || r->magic != QXBSA_MAGIC) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "qxbsa_restore_t",
                       r ? "(has a bad magic number)" : "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    return 0;
}
qxbsa_filehandle_t *handle_of(qxbsa_object_t *o)
{
    return static_cast<qxbsa_filehandle_t *>(o->file);
}

// Lists the section types that may carry object data. Being on the list is not enough for 0x7300:
// _qxbsa_read_asdf_section refuses that one unless the section came over the agent's channel.
bool is_data_type(uint32_t type)
{
    return type == 0x0100 || type == 0x2500 || type == QXBSA_SAVE_SECTION_TYPE ||
           type == QXBSA_AGENT_SECTION_TYPE || type == 0x7300;
}

}  // namespace

// Can be called again on the same slot: a live record found there is kept with its state and
// answered with 0. A new record is stored in the slot once it is fully set up, so a failed
// allocation leaves the slot unchanged.
int _qxbsa_create_qxbsa_restore_t(qxbsa_session_t *s, qxbsa_restore_t **slot)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_qxbsa_restore_t"), slot))
        return system_error(s, r);
    if (!slot) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "restore_pp", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, slot);
    }
    if (*slot && (*slot)->magic == QXBSA_MAGIC)
        return _qxbsa_return(s, 0, slot);
    // The zeroed memory matters: open, rlist, current, monitor and the reply all start out empty,
    // which lets the close routine run on a record whose session was not opened.
    auto *r = static_cast<qxbsa_restore_t *>(calloc(1, sizeof(qxbsa_restore_t)));
    if (!r) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(qxbsa_restore_t)), "qxbsa_restore_t");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, slot);
    }
    r->magic = QXBSA_MAGIC;
    r->start_value = 1;
    asdf_clear_restore_cache(get_asm_t_varp());
    // The record gets its own duplicate of the client attributes. The open routine adds restore
    // settings to it without changing the session's options, and deletion frees it.
    r->attrs = attrlist_dup(s->options.client_attrs);
    if (int32_t job = get_qvr_t_varp()->jobid)
        attrlist_set(&r->attrs, "job id", std::to_string(job).c_str());
    *slot = r;
    return _qxbsa_return(s, 0, slot);
}

// Describes one stored object as a recover list with a single chunk holding a single range. The
// list passes to the caller through *out; once it hangs on a restore record, closing the session
// frees it.
int _qxbsa_create_rlist_t(qxbsa_session_t *s, rlist_t **out, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_rlist_t"), out, o))
        return system_error(s, r);
    if (int r = _qxbsa_check_qxbsa_object_t(s, o))
        return _qxbsa_return(s, r, out, o);
    // All three pieces are allocated before the one test, so a single branch can release whatever
    // was obtained; free accepts the null pointers among them.
    auto *l = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    auto *e = static_cast<clist_t *>(calloc(1, sizeof(clist_t)));
    if (!l || !c || !e) {
        free(l);
        free(c);
        free(e);
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(rlist_t)), "rlist_p");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, out, o);
    }
    // The range takes its two ends from the record's sr_id and sr_size. The length of 1 must agree
    // with the one clist_t behind rc_val, since the pair is a counted array.
    e->low = o->record.sr_id;
    e->high = o->record.sr_size;
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = e;
    l->chunks = c;
    l->savetime = o->record.sr_savetime;
    // The result is not tested because a failed pool lookup still leaves cloneid at 0, the same
    // value as when no recover pool is configured.
    _qxbsa_get_cloneid(s, o, &l->cloneid);
    *out = l;
    return _qxbsa_return(s, 0, out, o);
}

// Goes through fixed stages, each needing the one before: decryption keys, client start, the grant
// of a stream, the binding to the media handle, the XDR stream, then de-duplication. An already
// open record returns 0 at once. The recover list must be in r->rlist beforehand, because
// qvr_rstart is called with it.
int _qxbsa_open_restore_session(qxbsa_session_t *s, qxbsa_restore_t *r, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_open_restore_session"), r, o))
        return system_error(s, rc);
    int rc = check_restore(s, r);
    if (!rc)
        rc = _qxbsa_check_qxbsa_object_t(s, o);
    // A bad parameter keeps its own code, while other check failures are passed through
    // system_error first.
    if (rc)
        return _qxbsa_return(s, rc == QXBSA_RC_BAD_PARAMETER ? rc : system_error(s, rc), r, o);
    if (r->open)
        return _qxbsa_return(s, 0, r, o);
    // The decryption key routine is set for this session's restore, so a
    // save set written with AES is opened with this session's phrases.
    aes_key_init();
    set_aes_user_encryption_key(aes_decrypt_key);
    qxbsa_options_t &opt = s->options;
    const bool informix = _qxbsa_is_informix_session(s) == 1;
    if ((informix || strcmp(s->owner.bsaObjectOwner, "EXTERNAPP") == 0) && opt.encryption_phrases &&
        *opt.encryption_phrases) {
        int p = _qxbsa_informix_set_aes_phrases(s, opt.encryption_phrases);
        // A rejected phrase does not stop the open; the reads that need it fail.
        if (p)
            _qxbsa_change_result(s, &p, BSA_RC_INVALID_KEYWORD, 0);
        else
            information(s, "The pass phrases of QVR_ENCRYPTION_PHRASES are set for the restore.");
    }
    if (informix)
        _qxbsa_informix_process_zvlink_parms(s);
    qvr_t *t = get_qvr_t_varp();
    // The count goes back to zero before each retried call, so a step does not start with the
    // retries used up by the step before it.
    s->network_retries = 0;
    if (opt.server_independent) {
        t->server_independent = 1;
        qxbsa_add_server_independent_attrs(s, &r->attrs, false);
    }
    attrlist_set(&r->attrs, "skyvane close connnection upon handle close", "False");
    errinfo *err = nullptr;
    // Each try begins from a clean client state: the last error is released, qvr_exit runs, and
    // qvr_init is done again. When qvr_init itself fails, qvr_start is skipped and the same retry
    // test decides about that error.
    do {
        err_free(err);
        qvr_exit();
        err = qvr_init(opt.server_name);
        if (!err) {
            information(s, "Calling qvr_start()");
            err = qvr_start(opt.index_client_name, "", static_cast<uint32_t>(s->index.name_space),
                            CTX_BROWSE, 0, 0, nullptr, nullptr, 0, &r->attrs, 0, 0, &r->start_word);
        }
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    if (err) {
        // The failure goes both to stderr, numbered from 75000 plus the error's own number, and to
        // the session's messages. Both uses of err->text must come before err_free.
        msg_print(153927, 75000 + qxbsa_error_number(err), MSG_STDERR,
                  "The restore session could not start: %s.\n", ARGDESC_STRING,
                  err->text ? err->text : "");
        information(s, std::string("The restore session could not start: ") +
                           (err->text ? err->text : "") + ".\n");
        err_free(err);
        qvr_exit();
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
    }
    // A server that grants nothing yet is asked again, 30 seconds apart, up
    // to QVR_MAX_START_RETRIES more times.
    const int32_t limit = opt.max_start_retries < 0 ? 0 : opt.max_start_retries;
    // The inner loop repeats after network errors, the outer one after an empty grant. With a
    // limit of 2 there are at most three rounds: attempts 0 and 1 sleep, attempt 2 leaves through
    // attempts >= limit. A limit of 0 gives one round and no sleep.
    for (int32_t attempts = 0;; ++attempts) {
        s->network_retries = 0;
        do {
            err_free(err);
            // An earlier round may have left decoded data in the reply. It is released and zeroed
            // before the next call, or that memory would leak and old pointers could be taken for
            // the new answer.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &r->reply);
            memset(&r->reply, 0, sizeof r->reply);
            information(s, "Calling qvr_rstart()");
            err = qvr_rstart(r->rlist, static_cast<uint32_t>(r->start_value), &r->reply);
        } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
        if (err) {
            msg_print(153928, 75000 + qxbsa_error_number(err), MSG_STDERR,
                      "The remote restore session could not start: %s.\n", ARGDESC_STRING,
                      err->text ? err->text : "");
            information(s, std::string("The remote restore session could not start: ") +
                               (err->text ? err->text : "") + ".\n");
            err_free(err);
            return _qxbsa_return(s, system_error(s, QXBSA_RC_NETWORK_ERROR), r, o);
        }
        if (r->reply.rs_streams || r->reply.rs_list || attempts >= limit)
            break;
        qj_sleep_ms(30000);
    }
    // A part the server could not grant fails the open when it says why,
    // in a text or in a structured message.
    const errinfo &said = r->reply.rs_err;
    const bool has_text = said.text && *said.text;
    const bool has_structext = said.structext.form && *said.structext.form;
    // A refusal needs both a list of ungranted parts and a reason. Streams together with rs_list
    // and a text therefore fail the open, though part was granted; streams with rs_list but no
    // reason go on. With no streams and no reason, the general sentence below is reported.
    const bool refused = r->reply.rs_list && (has_text || has_structext);
    if (refused || !r->reply.rs_streams) {
        std::string why = "Failed to establish restore session. Exiting";
        if (refused && has_text) {
            why = said.text;
        } else if (refused) {
            const char *text = render_structext(nullptr, &said.structext);
            why = text ? text : "";
        }
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, why.c_str());
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
    }
    information(s, "Calling qvr_bind_recv_mm()");
    s->network_retries = 0;
    do {
        err_free(err);
        // A start_word still at 0 after qvr_start is replaced by 1 for the binding; the record
        // itself keeps the 0.
        err = qvr_bind_recov_mm(r->reply.rs_streams, r->start_word ? r->start_word : 1,
                                opt.server_name, opt.index_client_name,
                                static_cast<uint32_t>(s->index.name_space));
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    // A bind that reports success but leaves no media handle is turned into an error, so the
    // branch below catches it before mm_retrieve_rs_info would be given a null handle.
    if (!err && !t->qvr_mm_handle)
        err = err_set(2, 22);
    if (err) {
        information(s, std::string("Binding the recover stream failed: ") +
                           (err->text ? err->text : "") + "\n");
        err_free(err);
        return _qxbsa_return(s, system_error(s, QXBSA_RC_NETWORK_ERROR), r, o);
    }
    information(s, "Calling mm_retrieve_rs_info()");
    s->network_retries = 0;
    XDR *stream = nullptr;
    do {
        err_free(err);
        // Cleared on every try, so a pointer set by a failed call cannot pass for the stream of a
        // later one.
        stream = nullptr;
        err = mm_retrieve_rs_info(t->qvr_mm_handle, static_cast<uint32_t>(r->reply.rs_streams->v2),
                                  r->reply.rs_streams, &stream);
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    // A missing stream counts as a failure even without an error, which is why err is tested again
    // when the text is built. The media handle is closed here because r->open is still 0 and the
    // close routine ends the media session just for open records.
    if (err || !stream) {
        information(s, std::string("The recover stream could not start: ") +
                           (err && err->text ? err->text : "") + "\n");
        err_free(err);
        mm_exit(&t->qvr_mm_handle);
        return _qxbsa_return(s, system_error(s, QXBSA_RC_NETWORK_ERROR), r, o);
    }
    // The record counts as open from the moment it has a stream. This is what makes
    // _qxbsa_close_restore_session end the media session and call qvr_exit later.
    r->stream = stream;
    r->open = 1;
    // An agent that the session already has is kept. If the setup fails, its code is returned with
    // r->open at 1, so the caller still has to close or delete the record.
    rc = s->dedup ? 0 : _qxbsa_setup_dedup(s, o);
    return _qxbsa_return(s, rc, r, o);
}

// Takes a record in any stage, from just created to fully open, and empties it without freeing it.
// Each pointer is cleared after its release, so a second call finds nothing left to free. The
// record's attributes survive until deletion.
int _qxbsa_close_restore_session(qxbsa_session_t *s, qxbsa_restore_t *r)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_close_restore_session"), r))
        return system_error(s, rc);
    if (int rc = check_restore(s, r))
        return _qxbsa_return(s, rc, r);
    if (r->job_channel)
        close_jobs_chnl(r->job_channel);
    r->job_channel = nullptr;
    // Two releases are needed: the XDR routine frees what the structure points to, and free
    // returns the structure itself.
    if (r->monitor) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rm_session_v4), r->monitor);
        free(r->monitor);
        r->monitor = nullptr;
    }
    _qxbsa_end_dedup_session(s);
    r->dedup = 0;
    qvr_t *t = get_qvr_t_varp();
    if (r->open) {
        // An immediate stream is detached while the connection still exists, ahead of mm_rend and
        // mm_exit below.
        if (r->stream && is_xdrimmediate(r->stream))
            xdrimmediate_detach(r->stream);
        r->open = 0;
        if (r->current)
            _qxbsa_delete_qxbsa_object_t(s, r->current);
        r->current = nullptr;
        if (t->qvr_mm_handle) {
            // Ending the recover session is done on a best effort: the returned error is freed
            // unread and the closing goes on. The stream id comes from r->reply, so the reply may
            // be released just after this point.
            rstatus_reply end{};
            err_free(
                mm_rend(&t->qvr_mm_handle,
                        static_cast<uint32_t>(r->reply.rs_streams ? r->reply.rs_streams->v2 : 0),
                        &end));
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        }
        // mm_rend gets the address of the handle and may have cleared it, hence the second test
        // before mm_exit.
        if (t->qvr_mm_handle)
            mm_exit(&t->qvr_mm_handle);
        qvr_exit();
        r->stream = nullptr;
    }
    // Reached with an object when the session was not open. The open branch has already set the
    // pointer to null, so the object is not deleted twice.
    if (r->current)
        _qxbsa_delete_qxbsa_object_t(s, r->current);
    r->current = nullptr;
    free_rlist(r->rlist);
    r->rlist = nullptr;
    if (r->saveset)
        ss_rec_free(r->saveset);
    r->saveset = nullptr;
    // Zeroing after the release makes the record fit for another open or close: both look at
    // pointers in the reply.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &r->reply);
    memset(&r->reply, 0, sizeof r->reply);
    // The section cache belongs to the thread's asm_t and not to this record. Bytes left from a
    // half-read object would otherwise be delivered as the start of the next one.
    asdf_clear_restore_cache(get_asm_t_varp());
    return _qxbsa_return(s, 0, r);
}

// An absent or already dead record is answered with 0 and no message, unlike in check_restore. The
// pointer the caller holds is not cleared; callers that pass s->restore set it to null themselves.
int _qxbsa_delete_qxbsa_restore_t(qxbsa_session_t *s, qxbsa_restore_t *r)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (!r || r->magic != QXBSA_MAGIC)
        return 0;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_delete_qxbsa_restore_t"), r))
        return system_error(s, rc);
    _qxbsa_close_restore_session(s, r);
    attrlist_free(r->attrs);
    r->magic = QXBSA_FREED_MAGIC;
    free(r);
    // The record is not handed on here as an argument, since its memory is gone.
    return _qxbsa_return(s, 0);
}

namespace {

// Decodes the next save-file header into a new object record with its
// section-reading state; the object's data are not touched.
int read_header(qxbsa_session_t *s, qxbsa_object_t **out, qxbsa_restore_t *r)
{
    // Starting from zeros lets the failure branch release a partly decoded header: fields that
    // were not reached are null.
    sfhead head{};
    if (!r->stream || !xdr_sfhead(r->stream, &head)) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
        decode_failed(s);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // A header without sf_more marks the end of the stream. No message is written, because it is
    // up to the caller whether that is an error; qxbsa_restore_read_wanted turns it into
    // BSA_RC_OBJECT_NOT_FOUND.
    if (!head.sf_more) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
        return BSA_RC_NO_MORE_DATA;
    }
    // Taken out now because the header is released before the value is needed for the file handle.
    uint64_t magic = head.sf_magic;
    qxbsa_object_t *o = nullptr;
    int rc = _qxbsa_decode_saverec(s, &o, &head.sf_saverec);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    if (rc == QXBSA_RC_OUT_OF_RANGE)
        _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, "sr_catype", 0x8061966, 0);
    if (rc)
        return rc;
    auto *fh = static_cast<qxbsa_filehandle_t *>(calloc(1, sizeof(qxbsa_filehandle_t)));
    if (!fh) {
        _qxbsa_delete_qxbsa_object_t(s, o);
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof *fh), "file handle");
        return QXBSA_RC_ALLOCATION_FAILURE;
    }
    fhandle_init(&fh->fh, -1);
    fh->status = ASM_OK;
    // The header's magic decides how the data that follow are laid out: SF_MAGIC1 and SF_MAGIC4
    // give 0, other values give 1. The flag is kept in both structures, and skipping an object
    // hands it to consume_filedata.
    fh->bucketless = magic == SF_MAGIC1 || magic == SF_MAGIC4 ? 0 : 1;
    fh->fh.bucketless = fh->bucketless;
    // From here the object carries its own reading state. handle_of fetches it back, so an object
    // given to the section reader must have come through this function.
    o->file = fh;
    *out = o;
    return 0;
}

// What follows a header that is kept: its status in an Informix session and
// its header on the dedup agent's input.
int take_header(qxbsa_session_t *s, qxbsa_object_t *o)
{
    // Looking up the status is a cost paid just for a kept object; headers that are skipped do not
    // get here.
    if (_qxbsa_is_informix_session(s) == 1 && _qxbsa_set_objectstatus(s, o)) {
        decode_failed(s);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (s->dedup) {
        sfhead *agent = nullptr;
        XDR *in = qxbsa_dedup_out(s);
        int rc = _qxbsa_sess_create_dedup_sfhead(s, &agent, o->record.sr_filename);
        if (!rc && (!in || !dvdata_xdr_sfhead(in, agent)))
            rc = BSA_RC_ABORT_SYSTEM_ERROR;
        // Released whether or not the header reached the agent; rc holds the outcome until then.
        qxbsa_free_dedup_sfhead(agent);
        if (rc)
            return rc;
    }
    return 0;
}

// The stream's header names the object by its file name, save time and
// copy id; all three must be those of the object the index found.
bool same_object(const qxbsa_object_t *got, const qxbsa_object_t *want)
{
    // A missing file name on either side counts as no match. Two copies of one name with save
    // times 100 and 200 differ in the save time alone, so the name by itself would accept the
    // wrong copy.
    const char *a = got->record.sr_filename, *b = want->record.sr_filename;
    return a && b && strcmp(a, b) == 0 && got->record.sr_savetime == want->record.sr_savetime &&
           got->copy_id.left == want->copy_id.left && got->copy_id.right == want->copy_id.right;
}

std::string describe(const qxbsa_object_t *o)
{
    return std::string(o->record.sr_filename ? o->record.sr_filename : "") + " (copy id " +
           std::to_string(o->copy_id.left) + "." + std::to_string(o->copy_id.right) +
           ", save time " + std::to_string(o->record.sr_savetime) + ")";
}

}  // namespace

// Reads headers until the wanted object turns up, passing over the data of the others. On 0 the
// record owns the object in r->current and the stream stands at its first section. On failure
// r->current stays null. A record that already has a current object is refused, as it would be
// overwritten.
int qxbsa_restore_read_wanted(qxbsa_session_t *s, qxbsa_restore_t *r, const qxbsa_object_t *want)
{
    if (check_restore(s, r) || !want || r->current)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    r->dedup = 0;
    for (;;) {
        qxbsa_object_t *o = nullptr;
        int rc = read_header(s, &o, r);
        if (rc == BSA_RC_NO_MORE_DATA) {
            information(s, "The recover stream holds no object " + describe(want) + ".");
            _qxbsa_message(s, BSA_RC_OBJECT_NOT_FOUND, QXBSA_FORM_LONG);
            return BSA_RC_OBJECT_NOT_FOUND;
        }
        if (rc)
            return rc;
        if (same_object(o, want)) {
            if ((rc = take_header(s, o))) {
                _qxbsa_delete_qxbsa_object_t(s, o);
                return rc;
            }
            r->current = o;
            return 0;
        }
        information(s, "Skipping " + describe(o) + " in the recover stream.");
        uint32_t sum = 0;
        // Both the data and the checksum word after them must be taken off the stream, or the next
        // header would be decoded from the middle of this object. The sum is read for its position
        // and not compared.
        bool skipped = consume_filedata(r->stream, 0, handle_of(o)->bucketless) &&
                       xdr_checksum(r->stream, &sum);
        _qxbsa_delete_qxbsa_object_t(s, o);
        // Skipping may leave section bytes behind, which must not be read as data of the object
        // after it.
        asdf_clear_restore_cache(get_asm_t_varp());
        if (!skipped) {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                           "consume_filedata() failed. Invalid recoverstream.");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
    }
}

// Takes whatever object comes next, without comparing it to a wanted one. *out has to be null on
// entry, so that no earlier object is lost, and receives an object the caller owns; r->current is
// not touched.
int _qxbsa_read_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_object_t **out, qxbsa_restore_t *r)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_read_xdr_objectdescriptor"), out, r))
        return system_error(s, rc);
    if (int rc = check_restore(s, r))
        return _qxbsa_return(s, rc, out, r);
    r->dedup = 0;
    if (!out || *out) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, out ? "*object_pp" : "object_pp",
                       out ? "not NULL" : "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, r);
    }
    qxbsa_object_t *o = nullptr;
    int rc = read_header(s, &o, r);
    if (!rc && (rc = take_header(s, o)))
        _qxbsa_delete_qxbsa_object_t(s, o);
    if (!rc)
        *out = o;
    return _qxbsa_return(s, rc, out, r);
}

// Opens the next section of the object. BSA_RC_MORE_DATA means its data are at dst, as counted in
// *placed, or wait in the cache. BSA_RC_NO_MORE_DATA means the object's end was passed and its
// checksum read. Other codes are failures. The caller should have emptied the cache of the
// previous section first.
int _qxbsa_read_asdf_section(qxbsa_session_t *s, qxbsa_restore_t *r, qxbsa_object_t *o,
                             unsigned char *dst, size_t room, size_t *placed)
{
    size_t none = 0;
    // A caller without interest in the count may pass null; the local stands in, and the code
    // below can store through placed without further tests.
    if (!placed)
        placed = &none;
    *placed = 0;
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_read_asdf_section"), r, o))
        return system_error(s, rc);
    if (int rc = check_restore(s, r))
        return _qxbsa_return(s, system_error(s, rc), r, o);
    qxbsa_filehandle_t *fh = handle_of(o);
    asm_t *a = get_asm_t_varp();
    asdf_hdr *h = nullptr;
    // The marks describe one section. Left over from an earlier failure, they would make the
    // status test below reject a good section.
    fh->fh.status = ASM_OK;
    fh->fh.crc_failed = 0;
    // With an agent running and r->dedup still 0, the object is first offered to the agent. What
    // r->dedup holds afterwards decides whether the sections are read from the agent or from the
    // stream.
    if (s->dedup && !r->dedup && qxbsa_dedup_forward_object(s, r, o)) {
        asdf_clear_restore_cache(a);
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                       "the object could not be handed to the de-duplication agent");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
    }
    XDR *from = r->dedup ? qxbsa_dedup_in(s) : r->stream;
    // The agent's channel carries its own sections: only the stream's go straight to dst.
    if (int rc = _qxbsa_read_and_unwrap_asdf_section(s, from, o, &h, r->dedup ? nullptr : dst, room,
                                                     placed))
        return _qxbsa_return(s, rc, r, o);
    uint32_t type = h->typevers;
    // Types below 256 end the object. The comparison has to stay strict: 256 is 0x0100, a data
    // type.
    if (type < 256) {
        uint32_t sum = 0;
        // The words are read, not compared: the agent's is its own.
        if (r->dedup && !xdr_checksum(from, &sum)) {
            decode_failed(s);
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
        }
        // Read in both cases, with or without the agent, because the stream must stand behind this
        // word before another header can be decoded.
        if (!xdr_checksum(r->stream, &sum)) {
            decode_failed(s);
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
        }
        r->end_of_object = 1;
        return _qxbsa_return(s, BSA_RC_NO_MORE_DATA, r, o);
    }
    r->end_of_object = 0;
    // A wrapper that did not open (a checksum, key or codec failure) leaves
    // its own type behind or marks the file: the data are lost, say so.
    // Hash ids of the agent are data only on the agent's own channel.
    if (!is_data_type(type) || fh->fh.status != ASM_OK || (type == 0x7300 && !r->dedup)) {
        *placed = 0;
        // With the count at 0 the caller ignores bytes that may already be in its buffer, and
        // emptying the cache keeps the rest of the bad section from being delivered by a later
        // read.
        asdf_clear_restore_cache(a);
        if (fh->fh.crc_failed) {
            const std::string crc = "CRC match failure: Calculated value of " +
                                    std::to_string(fh->fh.crc_computed) +
                                    " != " + std::to_string(fh->fh.crc_stored) + ".";
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, crc.c_str());
        }
        // The 9472 in the message is 0x2500, one of the accepted types, shown beside the type that
        // was found.
        _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, "typevers", 9472,
                       static_cast<int>(type));
        return _qxbsa_return(s, system_error(s, QXBSA_RC_OUT_OF_RANGE, 1), r, o);
    }
    // Sections of these two types begin with four bytes that are not passed to the caller. They
    // are read off here, and getting fewer than four is a decoding failure.
    if (type == 0x0100 || type == 0x2500) {
        char skip[4];
        if (asdf_get_more_data(from, skip, sizeof skip, a) != sizeof skip) {
            decode_failed(s);
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, r, o);
        }
    }
    return _qxbsa_return(s, BSA_RC_MORE_DATA, r, o);
}

// Fills the caller's buffer from as many sections as it takes. With 150 bytes of data and a buffer
// of 100, the first call gives 100 and BSA_RC_MORE_DATA, the second 50 and BSA_RC_NO_MORE_DATA.
// With exactly 100 bytes the second call gives 0, so numBytes must be looked at even when the end
// is reported.
extern "C" int _qxbsa_getdata32(qxbsa_session_t *s, DataBlock32 *b)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_getdata32"), b))
        return system_error(s, rc);
    int rc = _qxbsa_check_datablock32(s, b);
    // These two describe the caller's own block and keep their codes; other check failures go
    // through system_error.
    if (rc == BSA_RC_NULL_DATABLOCK || rc == BSA_RC_NULL_BUFFER)
        return _qxbsa_return(s, rc, b);
    if (rc)
        return _qxbsa_return(s, system_error(s, rc), b);
    b->numBytes = 0;
    qxbsa_restore_t *r = s->restore;
    rc = check_restore(s, r);
    if (!rc)
        rc = _qxbsa_check_qxbsa_object_t(s, r->current);
    if (rc)
        return _qxbsa_return(s, system_error(s, rc), b);
    if (r->read_failed) {
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                       "an earlier read of the object failed");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, b);
    }
    asm_t *a = get_asm_t_varp();
    auto *dst = static_cast<unsigned char *>(b->bufferPtr);
    bool filled = false;
    do {
        rc = BSA_RC_MORE_DATA;
        if (asdf_restore_cache_is_empty(a)) {
            // The flag outlives the call. Asking again after the end gets BSA_RC_NO_MORE_DATA
            // without touching the stream, where the next object's header may stand.
            if (r->end_of_object) {
                rc = BSA_RC_NO_MORE_DATA;
                break;
            }
            // The section's data land in the caller's buffer as far as it
            // reaches; only what is left over waits in the cache.
            size_t placed = 0;
            filled = false;
            rc = _qxbsa_read_asdf_section(s, r, r->current, dst + b->numBytes,
                                          b->bufferLen - b->numBytes, &placed);
            if (rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA)
                break;
            if (rc == BSA_RC_MORE_DATA && placed > 0) {
                b->numBytes += static_cast<uint32_t>(placed);
                r->object_size += placed;
                filled = true;
            }
        }
        if (r->end_of_object)
            break;
        // The section alone filled the buffer, perhaps with more waiting in the cache. Going on
        // would ask for zero bytes, get zero, and take that for a failed read because the cache is
        // not empty.
        if (filled && b->numBytes >= b->bufferLen)
            break;
        XDR *from = r->dedup ? qxbsa_dedup_in(s) : r->stream;
        // A failed read empties the cache: ask before, or the failure reads
        // as the section's end and the stream is read on from mid-section.
        const bool pending = !asdf_restore_cache_is_empty(a);
        size_t n = from ? asdf_get_more_data(from, dst + b->numBytes, b->bufferLen - b->numBytes, a)
                        : 0;
        // Zero bytes are a failure just when the cache had something to give. When it was empty,
        // the section had gone straight into the buffer or held nothing, and the loop moves on to
        // the next section.
        if (n == 0 && pending) {
            decode_failed(s);
            rc = BSA_RC_ABORT_SYSTEM_ERROR;
            break;
        }
        b->numBytes += static_cast<uint32_t>(n);
        r->object_size += n;
        rc = BSA_RC_MORE_DATA;
    } while (b->numBytes < b->bufferLen);
    // The failure is recorded on the record, since the stream may now stand in the middle of a
    // section. Bytes obtained before it stay counted in numBytes.
    if (rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
        rc = system_error(s, rc);
        r->read_failed = 1;
    }
    // This total runs on across the calls and is what the progress report sends as the amount
    // done; r->object_size counts the current object.
    s->data_set_size += b->numBytes;
    if (s->dedup && s->options.dedup_progress_monitoring) {
        qvr_t *t = get_qvr_t_varp();
        auto *agent = static_cast<ddup_session *>(s->dedup);
        uint32_t rsid = r->reply.rs_streams ? static_cast<uint32_t>(r->reply.rs_streams->v2) : 0;
        // The expected size is kept in kilobytes, so 2048 is reported as 2097152 bytes, and as 0
        // without a monitor. A failed report is logged and freed; rc, the outcome of the read, is
        // left alone.
        if (errinfo *e = dedup_session_recover_progress(
                r->job_channel, t->jobid, t->qvr_mm_handle, rsid, &agent->progress,
                s->data_set_size, r->monitor ? r->monitor->rm_size_kb * 1024 : 0, r->monitor, 0)) {
            information(s, std::string("Restore de-dup progress update failed: ") +
                               (e->text ? e->text : "") + ". Error ignored.");
            err_free(e);
        }
    }
    return _qxbsa_return(s, rc, b);
}

// Reports the same figures as the data read does, but without a media handle or stream id. Null
// means either success or nothing to report to; an error that comes back is the caller's to free.
errinfo *_qxbsa_dedup_restore_session_progress(qxbsa_session_t *s)
{
    qxbsa_restore_t *r = s->restore;
    if (!r || !r->job_channel || !s->dedup)
        return nullptr;
    auto *agent = static_cast<ddup_session *>(s->dedup);
    const uint64_t expected = r->monitor ? r->monitor->rm_size_kb * 1024 : 0;
    return dedup_session_recover_progress(r->job_channel, get_qvr_t_varp()->jobid, nullptr, 0,
                                          &agent->progress, s->data_set_size, expected, r->monitor,
                                          0);
}

int qxbsa_restore_get_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b)
{
    // An empty part would leave the lookup unrestricted by name and restore
    // whatever object came first. Only an Informix request by copy id is
    // looked up by that alone.
    const bool by_copy_id = _qxbsa_is_informix_session(s) == 1 && !s->options.server_independent &&
                            (d->copyId.left || d->copyId.right);
    if (!by_copy_id && (!d->objectName.objectSpaceName[0] || !d->objectName.pathName[0])) {
        _qxbsa_message(s, BSA_RC_NULL_OBJECTNAME, QXBSA_FORM_LONG);
        return BSA_RC_NULL_OBJECTNAME;
    }
    int rc = _qxbsa_find_object(s, d);
    if (rc == BSA_RC_NO_MATCH)
        return rc;
    if (rc != BSA_RC_MATCH_EXISTS) {
        // Codes from QXBSA_RC_ABORT_SEQUENCE upward are turned towards BSA_RC_NO_MATCH before they
        // leave; lower ones are returned unchanged.
        if (rc >= QXBSA_RC_ABORT_SEQUENCE)
            _qxbsa_change_result(s, &rc, BSA_RC_NO_MATCH, 1);
        return rc;
    }
    // The lookup left the query's position on this object. It is borrowed from the query and is
    // needed until the matching header has been read from the stream.
    qxbsa_object_t *found = qxbsa_query_current(s);
    if ((rc = _qxbsa_create_qxbsa_restore_t(s, &s->restore)))
        return system_error(s, rc);
    qxbsa_restore_t *r = s->restore;
    if (_qxbsa_is_informix_session(s) == 1) {
        // Checked before a server session exists, so a wrong setting costs no more than deleting
        // the fresh record.
        if ((rc = _qxbsa_informix_check_dedup_settings(s, 1))) {
            _qxbsa_delete_qxbsa_restore_t(s, r);
            s->restore = nullptr;
            return rc;
        }
        _qxbsa_informix_setup_job(s);
        // The job registered just now is the one the recover session reports to.
        if (int32_t job = get_qvr_t_varp()->jobid)
            attrlist_set(&r->attrs, "job id", std::to_string(job).c_str());
    }
    // The steps depend on each other and each runs only after a 0: the list is needed for the
    // grant, the grant for the stream, the stream for the header. The descriptor is filled last,
    // from the object the stream really delivered and not from the index record.
    rc = _qxbsa_create_rlist_t(s, &r->rlist, found);
    if (!rc)
        rc = _qxbsa_open_restore_session(s, r, found);
    if (!rc)
        rc = qxbsa_restore_read_wanted(s, r, found);
    if (!rc)
        rc = _qxbsa_set_objectdescriptor(s, d, r->current) ? BSA_RC_ABORT_SYSTEM_ERROR : 0;
    // One exit for the failures of all four steps. Deleting the record also closes a session that
    // got as far as open, and clearing s->restore keeps later calls from using freed memory.
    if (rc) {
        _qxbsa_delete_qxbsa_restore_t(s, r);
        s->restore = nullptr;
        if (rc >= QXBSA_RC_ABORT_SEQUENCE)
            _qxbsa_change_result(s, &rc, BSA_RC_NO_MATCH, 1);
        return rc;
    }
    r->end_of_object = 0;
    r->read_failed = 0;
    if (b)
        b->numBytes = 0;
    rc = 0;
    // Success is reported as BSA_RC_MORE_DATA: the object has been positioned but none of its data
    // read, and the block, if given, says 0 bytes.
    _qxbsa_change_result(s, &rc, BSA_RC_MORE_DATA, 1);
    return rc;
}

// The result tells whether there was a restore to end, 1 or 0; it is not an error code, and a
// second call gives 0.
int qxbsa_restore_end(qxbsa_session_t *s)
{
    if (!s->restore)
        return 0;
    _qxbsa_delete_qxbsa_restore_t(s, s->restore);
    s->restore = nullptr;
    return 1;
}

// Gives 0 in *cloneid when no particular copy is asked for. Only a missing argument makes the call
// fail, and that is tested first, before the session is used.
extern "C" int _qxbsa_get_cloneid(qxbsa_session_t *s, const qxbsa_object_t *o, int64_t *cloneid)
{
    if (!s || !o || !cloneid)
        return 85;
    *cloneid = 0;
    const char *pool = s->options.recover_pool;
    if (!pool || !*pool)
        return 0;
    errinfo *err = get_pool_cloneid(s->options.index_client_name, s->options.server_name,
                                    o->record.sr_savetime, pool, nullptr, nullptr, cloneid);
    // A failed lookup is logged and not returned, so the restore goes on with no copy chosen. The
    // buffer cuts a text longer than 20267 characters.
    if (err) {
        char text[20268];
        snprintf(text, sizeof text, "%s", err->text ? err->text : "");
        information(s, text);
        information(s, "The server will search for an appropriate recover pool.");
        err_free(err);
        *cloneid = 0;
    }
    return 0;
}
