// The de-duplication branches of the module session: the dedup agent's
// start and end, its two streams, and the copy of its output into the save
// set (backup) or of the save set into it (restore).
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "module/session/tqv_qx_sess.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr uint32_t DV_BUF_BYTES = 1080;
constexpr uint64_t SF_CATYPE_UNIX = 0x05281983;
constexpr int UATTR_MAX = 8192;
constexpr int UATTR_BUF = 8320;

tqv_error_t raise2(const char *fn, int64_t area, int64_t code, int msgnum, const char *text)
{
    tqv_error_t err = tqv_error_create(fn, area, code);
    if (err != &No_mem_err)
        tqv_error_set_errinfo(err, msg_create(msgnum, 2, "%s", ARGDESC_STRING, text));
    return err;
}

tqv_error_t leave(tqv_qx_sess_t s, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(s ? s->logger : nullptr, fn, err);
    return err;
}

bool flush(::XDR *x)
{
    return x && x->x_ops->x_control && XDR_CONTROL(x, XDR_CTL_FLUSH, nullptr);
}

void report_backup_progress(tqv_qx_sess_t s, int32_t final)
{
    if (!s->dedup_progress_monitoring || !s->dvctx)
        return;
    errinfo *e = tqv_dv_save_progress(s->dvctx, s->total_bytes, final);
    if (e) {
        tqv_logger_msg_level(
            s->logger, 1,
            "De-duplication job progress failed. Backup progress may not be reported correctly.");
        tqv_logger_errinfo_msg_level(s->logger, 1, e);
    }
}

}  // namespace

tqv_error_t tqv_qx_sess_create_default_sfhead(sfhead **out, const char *file_name)
{
    static const char fn[] = "tqv_qx_sess_create_default_sfhead";
    *out = nullptr;
    auto *h = static_cast<sfhead *>(calloc(1, sizeof(sfhead)));
    char *buf = static_cast<char *>(calloc(1, UATTR_BUF));
    if (!h || !buf) {
        free(h);
        free(buf);
        return tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM);
    }
    h->sf_more = 1;
    h->sf_magic = SF_MAGIC3;
    h->sf_saverec.sr_filename = file_name ? strdup(file_name) : nullptr;
    h->sf_saverec.sr_catype = SF_CATYPE_UNIX;
    unixattr ua{};
    ua.ua.ua_type = 1;
    ua.ua.ua_mode = 0600;
    ua.ua.ua_nlink = 1;
    ua.ua.ua_uid = getuid();
    ua.ua.ua_gid = getgid();
    ::XDR x{};
    __qjmo_xdrmem_create(&x, buf, UATTR_BUF, XDR_ENCODE);
    if (!xdr_unixattr(&x, &ua)) {
        XDR_DESTROY(&x);
        free(buf);
        tqv_qx_sess_free_sfhead(h);
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 67880,
                               "The UNIX attributes could not be XDR'd.(xdrm: 0x%p ua: 0x%p)",
                               ARGDESC_POINTER, ptrtostr(&x), ARGDESC_POINTER, ptrtostr(&ua));
    }
    const uint32_t len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (len > UATTR_MAX) {
        free(buf);
        tqv_qx_sess_free_sfhead(h);
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 24387,
                               "The UNIX attributes exceed the maximum size: %d", ARGDESC_INT,
                               inttostr(static_cast<int>(len)));
    }
    h->sf_saverec.sr_cattr.clientattr_len = len;
    h->sf_saverec.sr_cattr.clientattr_val = buf;
    *out = h;
    return nullptr;
}

void tqv_qx_sess_free_sfhead(sfhead *h)
{
    if (!h)
        return;
    free(h->sf_saverec.sr_filename);
    free(h->sf_saverec.sr_cattr.clientattr_val);
    free(h);
}

tqv_error_t tqv_qx_sess_dvagent_start(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_dvagent_start";
    tqv_logger_entry_msg(s->logger, fn);
    const bool restore = s->mode == TQV_MOD_RECOVER;
    attr *attrs = attrlist_dup(restore ? (s->restore_info ? s->restore_info->attrs : nullptr)
                                       : (s->backup_info ? s->backup_info->attrs : nullptr));
    tqv_error_t err = nullptr;
    if (!restore) {
        const char *node = attrlist_getvalue(attrs, "De-duplication node");
        attr *res = nullptr;
        errinfo *e = tqv_dv_client_res_attrs(s->server, s->client,
                                             s->backup_info ? s->backup_info->ss_name : nullptr,
                                             node, &res);
        const char *res_node = attrlist_getvalue(res, "De-duplication node");
        const char *name = attrlist_getvalue(res, "name");
        if (e || !attrlist_hasattr(res, "De-duplication backup", "Yes") || !node || !res_node ||
            strcmp(node, res_node)) {
            if (e)
                tqv_logger_errinfo_msg(s->logger, e);
            err = tqv_error_raise(
                fn, TQV_AREA_SESSION, TQV_ERR_CALL_FAILED, 67997,
                "De-duplication session cannot be started. Invalid client resources. De-dup Node %s, Client Resource %s",
                ARGDESC_STRING, node ? node : "", ARGDESC_STRING, res_node ? res_node : "");
        } else if (!name || !*name) {
            err = tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_CALL_FAILED, 67998,
                                  "De-duplication session cannot be started. Invalid client name.");
        } else {
            attrlist_set(&attrs, "name", name);
        }
        attrlist_free(res);
    }
    if (!err) {
        attrlist_set(&attrs, "De-duplication messages destination", "8");
        tqv_dv_ctx_t *ctx = nullptr;
        errinfo *e = tqv_dv_session_start(restore ? 1 : 0, attrs, &ctx);
        if (e) {
            tqv_logger_errinfo_msg(s->logger, e);
            err = tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_CALL_FAILED, 67999,
                                  "Failed to set up de-duplication session.");
        } else if (!ctx) {
            err = tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_CALL_FAILED, 68000,
                                  "Failed to create de-duplication context session.");
        } else {
            ctx->buf = static_cast<unsigned char *>(calloc(1, DV_BUF_BYTES));
            s->dvctx = ctx;
        }
    }
    attrlist_free(attrs);
    return leave(s, fn, err);
}

tqv_error_t tqv_qx_sess_dvagent_streams_init(tqv_qx_sess_t s, uint32_t section_type)
{
    static const char fn[] = "tqv_qx_sess_dvagent_streams_init";
    tqv_logger_entry_msg(s->logger, fn);
    tqv_error_t err = tqv_qx_sess_dvagent_start(s);
    if (err)
        return leave(s, fn, err);
    tqv_dv_data_t *d = s->dvctx->data_handle;
    if (!(s->dv_write_stream = tqv_stream_create(s->logger, 0)))
        return leave(s, fn, tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM));
    if ((err = tqv_stream_dvagent_write_init(s->dv_write_stream, section_type,
                                             d ? d->out : nullptr)))
        return leave(s, fn, err);
    if (!(s->dv_read_stream = tqv_stream_create(s->logger, 0)))
        return leave(s, fn, tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM));
    return leave(s, fn, tqv_stream_dvagent_read_init(s->dv_read_stream, d ? d->in : nullptr));
}

tqv_error_t tqv_qx_sess_dv_write_sfhead(tqv_qx_sess_t s, const sfhead *caller)
{
    sfhead *h = nullptr;
    tqv_error_t err = tqv_qx_sess_create_default_sfhead(&h, caller && caller->sf_saverec.sr_filename
                                                                ? caller->sf_saverec.sr_filename
                                                                : nullptr);
    if (!err) {
        // The agent's copy is no save file of the session: with the thread's
        // start hook the books would keep this copy (freed below) for the
        // index record, and the save time would move the file's start.
        qvr_t *t = get_qvr_t_varp();
        const auto hook = t->sc.sf_start_hook;
        const int64_t savetime = t->sc.sc_savetime;
        t->sc.sf_start_hook = nullptr;
        t->sc.sc_savetime = 0;
        err = tqv_stream_write_sfhead(s->dv_write_stream, h);
        t->sc.sf_start_hook = hook;
        t->sc.sc_savetime = savetime;
    }
    tqv_qx_sess_free_sfhead(h);
    return err;
}

tqv_error_t tqv_qx_sess_dv_write(tqv_qx_sess_t s, const void *data, uint64_t length)
{
    tqv_error_t err = tqv_stream_write(s->dv_write_stream, data, length);
    if (err)
        return err;
    s->total_bytes += length;
    tqv_dv_ctx_t *c = s->dvctx;
    if (c && s->total_bytes - c->progress.last_total > c->progress.interval) {
        report_backup_progress(s, 0);
        qvr_save_inactivity_keepalive();
    }
    return nullptr;
}

tqv_error_t tqv_qx_sess_dv_end_save_file(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_end_save_file";
    if (!s->dv_write_stream)
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67996,
                      "Invalid write stream to qvrdvagent.");
    if (s->dv_write_stream->state != TQV_STREAM_SFHEAD_WRITTEN) {
        tqv_error_t err = tqv_error_create(fn, TQV_AREA_STREAM, TQV_ERR_STATE);
        if (err != &No_mem_err)
            tqv_error_set_errinfo(
                err,
                msg_create(23840, 2, "The stream is not in the TQV_STREAM_SFHEAD_WRITTEN state: %d",
                           ARGDESC_INT, inttostr(s->dv_write_stream->state)));
        return err;
    }
    ::XDR *out = s->dv_write_stream->XDR;
    asdf_hdr end{0, 0};
    if (!xdr_asdf_hdr(out, &end))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67877,
                      "Passsing ASDF_END to qvrdvagent failed.");
    uint32_t zero = 0;
    if (!xdr_checksum(out, &zero))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67878,
                      "Passing checksum to qvrdvagent failed.");
    if (!flush(out))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67995,
                      "Flush data to qvrdvagent failed.");
    sfhead agent{};
    tqv_error_t err = tqv_stream_read_sfhead(s->dv_read_stream, &agent);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &agent);
    if (err)
        return err;
    for (;;) {
        void *block = nullptr;
        uint64_t n = 0;
        err = tqv_stream_read(s->dv_read_stream, &block, &n);
        if (err) {
            if (err->code != TQV_ERR_END_OF_DATA)
                return err;
            tqv_error_destroy(err);
            break;
        }
        if ((err = tqv_stream_write(s->stream, block, n)))
            return err;
    }
    uint32_t sum = 0;
    err = tqv_stream_end_restore_file(s->dv_read_stream, &sum);
    if (err) {
        tqv_error_destroy(err);
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67879,
                      "Invalid checksum read from qvrdvagent.");
    }
    if ((err = tqv_stream_mmd_end_save_file(s->stream, sum)))
        return err;
    s->dv_write_stream->state = TQV_STREAM_OPEN;
    s->dv_read_stream->state = TQV_STREAM_OPEN;
    s->file_count += 1;
    return nullptr;
}

tqv_error_t tqv_qx_sess_dv_fill_buffer(tqv_qx_sess_t s, void *buffer, uint64_t length,
                                       uint64_t *out_length)
{
    static const char fn[] = "tqv_qx_sess_fill_buffer";
    std::vector<unsigned char> chunk(32768);
    bool at_end = false;
    while (!at_end) {
        uint64_t got = 0;
        tqv_error_t err = tqv_stream_fill_buffer(s->stream, chunk.data(), chunk.size(), &got);
        if (err) {
            if (err->code != TQV_ERR_END_OF_DATA)
                return err;
            tqv_logger_ascii_msg(s->logger, err);
            tqv_error_destroy(err);
            s->dv_write_stream->asdf_type = 0;
            at_end = true;
            got = 0;
        }
        if ((err = tqv_stream_write(s->dv_write_stream, chunk.data(), got)))
            return err;
    }
    ::XDR *out = s->dv_write_stream->XDR;
    uint32_t zero = 0;
    if (!xdr_checksum(out, &zero))
        return raise2(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23847,
                      "We could not write the checksum.");
    if (!flush(out))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 67995,
                      "Flush data to qvrdvagent failed.");
    sfhead agent{};
    tqv_error_t err = tqv_stream_read_sfhead(s->dv_read_stream, &agent);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &agent);
    if (err)
        return err;
    err = tqv_stream_fill_buffer(s->dv_read_stream, buffer, length, out_length);
    if (!err && s->restore_info)
        s->restore_info->read_from_dvagent = 1;
    return err;
}

tqv_error_t tqv_qx_sess_dvagent_end(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_dvagent_end";
    tqv_logger_entry_msg(s->logger, fn);
    tqv_dv_ctx_t *c = s->dvctx;
    tqv_error_t err = nullptr;
    const bool restore = s->mode == TQV_MOD_RECOVER;
    bool aborted = false;
    if (c->data_handle) {
        bool_t more = 0;
        if (c->data_handle->out) {
            __qjmo_xdr_bool(c->data_handle->out, &more);
            flush(c->data_handle->out);
        }
        tqv_dv_destroy_data(c);
    }
    if (c->ctl_handle) {
        for (int pass = 0;
             !tqv_dv_ctl_eof(c->ctl_handle) && tqv_dv_ctl_status(c->ctl_handle) == TQV_DV_RUNNING;
             ++pass) {
            if (restore && pass >= 1) {
                tqv_logger_errinfo_msg(
                    s->logger,
                    msg_create(72584, 2, "qvrdvagent connection will be closed in abort mode."));
                aborted = true;
                break;
            }
            tqv_dv_ctl_poll(c->ctl_handle, 1);
        }
        if (tqv_dv_ctl_eof(c->ctl_handle))
            tqv_logger_errinfo_msg(s->logger,
                                   msg_create(67886, 2, "DVCTL connection closed abnormally."));
        const int32_t st = tqv_dv_ctl_status(c->ctl_handle);
        if (!aborted && st != TQV_DV_DONE) {
            err = tqv_error_raise(
                fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 72859,
                "qvrdvagent reports failure as completion status. Please refer to logfile %s for details.\n",
                ARGDESC_STRING, c->logfile ? c->logfile : "");
        } else if (!aborted && !restore) {
            attr *a = tqv_dv_ctl_attrs(c->ctl_handle);
            char files[32], bytes[32];
            snprintf(files, sizeof files, "%d", s->file_count);
            snprintf(bytes, sizeof bytes, "%llu", static_cast<unsigned long long>(s->total_bytes));
            attrlist_set(&a, "*New files", files);
            attrlist_set(&a, "*Data set size", bytes);
            tqv_logger_msg_level(s->logger, 1, "Total New files backed up = %s.", files);
            tqv_logger_msg_level(s->logger, 1, "%s = %s.", "*Data set size", bytes);
            if (s->stream && s->stream->XDR)
                flush(s->stream->XDR);
            qvr_t *t = get_qvr_t_varp();
            // Without a storage-daemon client there is nobody to tell.
            if (t->qvr_mm_handle) {
                errinfo *e = mm_set_backup_status(t->qvr_mm_handle, 5, s->total_bytes, a,
                                                  static_cast<uint64_t>(s->file_count));
                if (e)
                    err = tqv_error_from_errinfo(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, e);
            }
            attrlist_free(a);
        }
    }
    if (tqv_dv_end(c, aborted ? 1 : 2))
        tqv_logger_errinfo_msg(s->logger,
                               msg_create(67887, 2,
                                          "Warning: Could not terminate qvrdvagent sucessfully"));
    free(c->logfile);
    free(c->buf);
    free(c);
    s->dvctx = nullptr;
    return leave(s, fn, err);
}

void tqv_qx_sess_dv_close(tqv_qx_sess_t s)
{
    report_backup_progress(s, 1);
    for (tqv_stream_t *slot : {&s->dv_write_stream, &s->dv_read_stream}) {
        if (!*slot)
            continue;
        tqv_error_t e = tqv_stream_close(*slot);
        if (e) {
            s->status = -1;
            tqv_logger_ascii_msg(s->logger, e);
            tqv_error_destroy(e);
        }
        tqv_stream_destroy(*slot);
        *slot = nullptr;
    }
    if (s->dvctx) {
        tqv_error_t e = tqv_qx_sess_dvagent_end(s);
        if (e) {
            if (s->mode == TQV_MOD_SAVE && !s->skip_qvr_end_on_error)
                s->call_qvr_end = 0;
            s->status = -1;
            tqv_logger_ascii_msg(s->logger, e);
            tqv_error_destroy(e);
        }
    }
    tqv_logger_msg_level(s->logger, 1, "Closed de-duplication session.");
}

namespace {

constexpr uint32_t JOB_MSG_DEDUP_RESTORE = 250;
constexpr uint32_t JOB_MSG_RM_SESSION = 221;
constexpr int32_t SESSION_INFO_MAX = 0x7ffffff;

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

}  // namespace

void tqv_qx_sess_free_restore_progress(void *progress)
{
    if (!progress)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rm_session_v4), progress);
    free(progress);
}

errinfo *tqv_qx_sess_get_session_info(rm_session_v2 *progress)
{
    qvr_t *t = get_qvr_t_varp();
    attr *query = nullptr, *names = nullptr;
    char jobid[16];
    snprintf(jobid, sizeof jobid, "%u", t->jobid);
    attrlist_set(&query, "type", "session info");
    attrlist_set(&query, "Jobid from session info", jobid);
    attrlist_set(&names, "Jobid from session info", nullptr);
    attrlist_set(&names, "session id", nullptr);
    attrlist_set(&names, "volume name", nullptr);
    errinfo *e = t->ssnchn
                     ? resdb_query_jobdb(t->ssnchn, query, names, SESSION_INFO_MAX, ++t->job_reqid)
                     : msg_create(73203, 2, "Unable to get job information.\n");
    attrlist_free(query);
    attrlist_free(names);
    if (e)
        return e;
    const job_timeout ten{10, 0};
    job_response reply{};
    e = job_wait_for_response(t->ssnchn, &ten, &reply);
    const attr *found = !e && reply.body.type == JOB_RESP_RESLIST && reply.body.u.list
                            ? reply.body.u.list->res.attrs
                            : nullptr;
    if (!e && !found) {
        e = msg_create(73203, 2, "Unable to get job information.\n");
    } else if (found) {
        const char *id = attrlist_getvalue(found, "session id");
        const char *volume = attrlist_getvalue(found, "volume name");
        if (!id) {
            e = msg_create(77715, 2, "Unable to get session id.\n");
        } else {
            progress->rm_num7 = static_cast<uint64_t>(atol(id));
            free(progress->rm_volume);
            progress->rm_volume = dup_or_null(volume);
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return e;
}

errinfo *tqv_qx_sess_start_restore_progress(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_start_restore_progress";
    tqv_logger_entry_msg(s->logger, fn);
    const attr *attrs = s->restore_info ? s->restore_info->attrs : nullptr;
    const char *size = attrlist_getvalue(attrs, "*Size on De-Dup Node");
    char *end = nullptr;
    int bad = 0;
    const uint64_t bytes = size && *size ? qj_strtoui64(size, &end, 10, &bad) : 0;
    if (!size || !*size || bad || (end && *end))
        return msg_create(69322, 2, "Unable to determine total number of bytes.");
    qvr_t *t = get_qvr_t_varp();
    auto *rec = static_cast<rm_session_v2 *>(calloc(1, sizeof(rm_session_v2)));
    if (!rec)
        return err_set(1, 12);
    rec->rm_jobid = t->jobid;
    ssnchnl *channel = nullptr;
    // A session without a server (server-independent) has no job daemon.
    ssnchnl_start_reply *started = s->server ? create_jobs_channel(s->server, 1, &channel)
                                             : nullptr;
    errinfo *e = nullptr;
    if (!started)
        e = msg_create(202526, 2, "Unable to establish jobs channel.");
    else if (!channel)
        e = msg_create(77716, 2, "Unable to create job channel.");
    if (started) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), started);
        free(started);
    }
    if (!e) {
        attr *dedupe = nullptr;
        attrlist_set(&dedupe, "Dedupe", "True");
        e = job_add_attrs(channel, t->jobid, dedupe, 0);
        attrlist_free(dedupe);
        uint32_t one = 1;
        if (!e)
            e = channel->ops->sendmsg(channel, JOB_MSG_DEDUP_RESTORE, SSNCHNL_NOREPLY, &one,
                                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
        if (e)
            tqv_logger_errinfo_msg(s->logger, e);
    }
    if (!e) {
        if (errinfo *info = tqv_qx_sess_get_session_info(rec)) {
            tqv_logger_msg_level(
                s->logger, 1,
                "De-duplication job setup failed. Restore progress may not be reported correctly.");
            tqv_logger_errinfo_msg_level(s->logger, 1, info);
        }
        rec->rm_kind = 1;
        rec->rm_size_kb = bytes >> 10;
        rec->rm_num2 = 0;
        rec->rm_name = dup_or_null(s->client);
        rec->rm_host = dup_or_null(attrlist_getvalue(attrs, "*De-duplication host"));
        e = channel->ops->sendmsg(channel, JOB_MSG_RM_SESSION, SSNCHNL_NOREPLY, rec,
                                  reinterpret_cast<xdrproc_t>(xdr_rm_session_v4));
    }
    if (e) {
        if (channel)
            close_jobs_chnl(channel);
        tqv_qx_sess_free_restore_progress(rec);
        return e;
    }
    if (s->job_channel)
        close_jobs_chnl(s->job_channel);
    tqv_qx_sess_free_restore_progress(s->restore_progress);
    s->job_channel = channel;
    s->restore_progress = rec;
    return nullptr;
}

errinfo *tqv_qx_sess_report_restore_progress(tqv_qx_sess_t s)
{
    if (!s->dvagent_open || !s->dedup_progress_monitoring || !s->job_channel)
        return nullptr;
    auto *rec = static_cast<rm_session_v2 *>(s->restore_progress);
    return tqv_dv_recover_progress(s->dvctx, s->job_channel, get_qvr_t_varp()->jobid, rec,
                                   s->total_bytes, rec ? rec->rm_size_kb * 1024 : 0);
}
