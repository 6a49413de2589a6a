// The plug-in state of each thread and the log entry points.
#include "qvr/libqxp/qxp_intf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/libqxp/qxp_helper.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Lives beside the session layer's block of the thread, which has no slot
// for it; released when the thread ends.
struct state_holder {
    qxp_state s{};
    ~state_holder()
    {
        std::free(s.server);
        attrlist_free(s.ss_attrs_saved);
        attrlist_free(s.stats);
        // The stream went with the session layer's handle, which is gone.
        s.recover_xdr = nullptr;
        if (s.rsi) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), s.rsi);
            std::free(s.rsi);
        }
    }
};
thread_local state_holder State;

}  // namespace

qxp_state *qxp_get_state()
{
    return &State.s;
}

XDR *qxp_get_recover_xdr()
{
    return qxp_get_state()->recover_xdr;
}

void qxp_set_recover_xdr(XDR *xdr)
{
    qxp_state *s = qxp_get_state();
    if (s->recover_xdr && is_xdrimmediate(s->recover_xdr))
        xdrimmediate_detach(s->recover_xdr);
    s->recover_xdr = xdr;
}

qxp_errinfo *qxp_set_log_options(uint32_t level, qxp_log_fn func)
{
    qxp_state *s = qxp_get_state();
    s->log_level = level;
    s->log_func = func;
    qxp_printf(6, "qxp_set_log_options: log level set to %d, func set to %#lx",
               static_cast<int>(level),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(func)));
    return nullptr;
}

qxp_errinfo *qxp_log_message(int flag, int level, const char *message)
{
    qxp_log(flag, level, message ? message : "message - unspecified");
    return nullptr;
}

int qxp_is_backup_session()
{
    return qxp_get_state()->backup_open;
}
int qxp_is_recover_session()
{
    return qxp_get_state()->recover_open;
}

// ---- sessions ---------------------------------------------------------------------

namespace {

constexpr const char *kSrc = "qxp_intf.cpp";

bool valid_str(const char *s)
{
    return s && s[0];
}
char *dup_or_null(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

bool has_value(qxp_attr_list *l, const char *key)
{
    return l && qxp_is_valid_attr_list(l) && valid_str(l->pfn_get_value(l, key));
}

qxp_errinfo *convert(errinfo *e)
{
    qxp_errinfo *q = qxp_errinfo_from_err(e);
    if (e)
        err_free(e);
    return q;
}

}  // namespace

qxp_errinfo *qxp_start_backup_session(const qxp_backup_request *in, backup_out_st **out)
{
    qxp_tables_init();
    if (out)
        *out = nullptr;
    qxp_state *s = qxp_get_state();
    if (s->backup_open)
        return convert(qxp_err(4));
    if (s->recover_open)
        return convert(qxp_err(6));
    bool okay = in && out && valid_str(in->server) && valid_str(in->client) && in->type >= 1 &&
                in->type <= 3 && in->level <= 15 && in->params &&
                qxp_is_valid_attr_list(in->params);
    if (okay) {
        if (in->has_policy) {
            okay = valid_str(in->policy);
        } else {
            okay = valid_str(in->pool);
            QXP_CHECK(in->type == QXP_BACKUP_NDMP_IF, kSrc);
        }
    }
    if (!QXP_CHECK(okay, kSrc))
        return convert(qxp_err(QXP_ERR_INVALID_PARAMS));
    backup_st *b = qxp_backup_st_new();
    backup_out_st *o = qxp_backup_out_st_new();
    b->server = dup_or_null(in->server);
    b->client = dup_or_null(in->client);
    b->type = in->type;
    b->level = in->level;
    b->ssname = dup_or_null(in->ssname);
    b->preferred_volume_id = dup_or_null(in->preferred_volume_id);
    b->start_time = static_cast<uint64_t>(qj_time(nullptr));
    b->qxpattrs = qxp_attr_list_dup(in->params);
    errinfo *err = b->pfn_fill(b, b->qxpattrs);
    if (!err) {
        if (in->has_policy) {
            b->policy = dup_or_null(in->policy);
            if (valid_str(in->jobid_str))
                b->parent_jobid = static_cast<uint32_t>(std::strtoul(in->jobid_str, nullptr, 10));
        } else if (in->type == QXP_BACKUP_NDMP_IF) {
            b->pool = dup_or_null(in->pool);
        } else {
            b->pool = dup_or_null(in->pool);
            b->browse = in->browse;
            b->retention = in->retention;
        }
        err = qxp_start_backup_session_helper(b, o->device_info);
    }
    if (!err) {
        o->ssid_text = xstrdup(b->ssid_text);
        if (valid_str(b->ssidfile_path)) {
            o->out_params->pfn_set_value(o->out_params, "ssid_file", b->ssidfile_path);
        } else if (b->type == QXP_BACKUP_NDMP_IF) {
            err = qxp_err(QXP_ERR_INVALID_PARAMS);
            // The save session is open on the server: close it, so that
            // nothing stays open and the next start works.
            if (errinfo *e = qxp_abort_session_helper("qxp_start_backup_session: no ssid file"))
                err_free(e);
        }
        if (!err && valid_str(b->aux_dir))
            o->out_params->pfn_set_value(o->out_params, "SSID auxiliary files directory",
                                         b->aux_dir);
    }
    b->pfn_free(b);
    if (err) {
        o->pfn_free(o);
        return convert(err);
    }
    *out = o;
    return nullptr;
}

qxp_errinfo *qxp_end_backup_session(qxp_attr_list *ss_attrs, uint64_t bytes, uint64_t files,
                                    qxp_attr_list *out_params)
{
    qxp_state *s = qxp_get_state();
    // A proxy backup's save set names its image; a missing name is only logged.
    if (s->backup_open && s->backup_type == QXP_BACKUP_VMWARE_PROXY) {
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EVA_BACKUP), kSrc);
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EXTERN_BACKUP_PRECTIME), kSrc);
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EXTERN_ACCOUNT_PATH), kSrc);
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EXTERN_SID), kSrc);
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EXTERN_VERSION), kSrc);
        QXP_CHECK(has_value(ss_attrs, QXP_ATTR_EXTERN_PLUGIN_ID), kSrc);
    }
    backup_st *b = qxp_backup_st_new();
    b->type = s->backup_type;
    b->qxpattrs = ss_attrs ? qxp_attr_list_dup(ss_attrs) : nullptr;
    b->bytes = bytes;
    b->files = files;
    b->is_end_backup = 1;
    errinfo *err = qxp_end_backup_session_helper(b);
    if (!err && out_params && qxp_is_valid_attr_list(out_params)) {
        out_params->pfn_set_value(out_params, "first_clone_id_for_ssid",
                                  std::to_string(b->cloneid).c_str());
        out_params->pfn_set_value(out_params, "saveset_id", b->ssid_text);
    }
    b->pfn_free(b);
    return convert(err);
}

qxp_errinfo *qxp_start_recover_session(const qxp_recover_request *in, recover_out_st **out)
{
    qxp_tables_init();
    if (out)
        *out = nullptr;
    const bool okay = in && out && valid_str(in->server) && valid_str(in->client) &&
                      valid_str(in->ssid_str) && in->type >= 1 &&
                      (in->type < QXP_RECOVER_TYPE_MAX) &&
                      (!in->params || qxp_is_valid_attr_list(in->params));
    if (!QXP_CHECK(okay, kSrc))
        return convert(qxp_err(QXP_ERR_INVALID_PARAMS));
    recover_st *r = qxp_recover_st_new();
    recover_out_st *o = qxp_recover_out_st_new();
    r->server = dup_or_null(in->server);
    r->client = dup_or_null(in->client);
    r->start_time = static_cast<uint64_t>(qj_time(nullptr));
    r->type = in->type;
    r->ssid_str = dup_or_null(in->ssid_str);
    if (in->ext_attrs) {
        qjui_create64(&r->ssid, QJUI_TYPE_64BIT, std::strtoull(in->ssid_str, nullptr, 10));
        r->ext_attrs = in->ext_attrs;
    } else {
        const int32_t ssid_type = string_to_qjui(in->ssid_str, &r->ssid, nullptr);
        QXP_CHECK(ssid_type == static_cast<int32_t>(QJUI_TYPE_SAVESET), kSrc);
    }
    if (valid_str(in->cloneid_str))
        r->cloneid = std::strtoull(in->cloneid_str, nullptr, 10);
    errinfo *err = in->params ? r->pfn_fill(r, in->params) : nullptr;
    if (!err)
        err = qxp_start_recover_session_helper(r, o);
    if (!err) {
        if (valid_str(r->ssidfile_path)) {
            o->out_params->pfn_set_value(o->out_params, "ssid_file", r->ssidfile_path);
        } else if (r->type == QXP_RECOVER_NDMP_IF) {
            err = qxp_err(QXP_ERR_INVALID_PARAMS);
            // As for the backup: the session is open on the server.
            if (errinfo *e = qxp_abort_session_helper("qxp_start_recover_session: no ssid file"))
                err_free(e);
        }
    }
    if (!err) {
        if (r->type == QXP_RECOVER_VMWARE_PROXY && valid_str(r->zvfc_enabled_str) &&
            valid_str(r->zvfc_hostname)) {
            o->out_params->pfn_set_value(o->out_params, "use_fibre_channel", r->zvfc_enabled_str);
            o->out_params->pfn_set_value(o->out_params, "zvfc_hostname", r->zvfc_hostname);
            if (valid_str(r->zvip_hostname))
                o->out_params->pfn_set_value(o->out_params, "zvip_hostname", r->zvip_hostname);
        }
        int n = 0;
        if (r->aux_files)
            for (const val *v = r->aux_files->values; v; v = v->next)
                o->out_params->pfn_set_value(o->out_params,
                                             ("ssid_aux_file_" + std::to_string(++n)).c_str(),
                                             v->text);
    }
    r->pfn_free(r);
    if (err) {
        o->pfn_free(o);
        return convert(err);
    }
    *out = o;
    return nullptr;
}

qxp_errinfo *qxp_end_recover_session(qxp_attr_list *params, uint64_t bytes, uint64_t files,
                                     uint64_t)
{
    recover_st *r = qxp_recover_st_new();
    r->bytes = bytes;
    r->files = files;
    r->params = params ? qxp_attr_list_dup(params) : nullptr;
    errinfo *err = qxp_end_recover_session_helper(r);
    r->pfn_free(r);
    return convert(err);
}

qxp_errinfo *qxp_update_session_progress(int64_t bytes_done, int64_t bytes_total,
                                         uint64_t files_done, uint64_t files_total,
                                         qxp_attr_list *params)
{
    qxp_tables_init();
    if (params)
        QXP_CHECK(qxp_is_valid_attr_list(params), kSrc);
    if (bytes_done < 0 || bytes_total < 0) {
        const std::string detail = "wrong byte count passed in. bytes so far: '" +
                                   std::to_string(bytes_done) + "', bytes in total: '" +
                                   std::to_string(bytes_total) + "'";
        return convert(qxp_err(QXP_ERR_INVALID_PARAMS, detail.c_str()));
    }
    return convert(qxp_update_session_progress_helper(bytes_done, bytes_total, files_done,
                                                      files_total, nullptr, false));
}

qxp_errinfo *qxp_abort_session(const char *reason)
{
    return convert(qxp_abort_session_helper(reason ? reason : "reason - unspecified"));
}

qxp_errinfo *qxp_get_app_info(const qxp_app_info_request *request, void **reserved,
                              qxp_value_list *values)
{
    qxp_tables_init();
    const bool okay = request && valid_str(request->server) && valid_str(request->client) &&
                      valid_str(request->app) && reserved && !*reserved && values &&
                      qxp_is_valid_value_list(values) && !values->head;
    if (!QXP_CHECK(okay, kSrc))
        return convert(qxp_err(QXP_ERR_INVALID_PARAMS));
    qxp_lib_init(request->server);
    return convert(qxp_get_app_info_helper(request, values));
}
