// Media-database operations through the server.
#include "qvr/lib/sessions/mmdb/mdb_ops.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/continued_ss.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// The pause before each status poll of either route.
constexpr int kPollMs = 1000;

constexpr int kAttempts = 4;
constexpr uint32_t kMarkFirst = 0x1100, kUnmarkFirst = 0x100, kUnmarkSecond = 0x1000;

// Sleeps one poll pause through the one sleep, in slices that look at Quit;
// false once Quit is set.
bool poll_pause()
{
    for (int left = kPollMs; left > 0 && !Quit;) {
        const int step = std::min(left, 50);
        qj_sleep_ms(step);
        left -= step;
    }
    return !Quit;
}

errinfo *stopped()
{
    return err_set(ERR_TYPE_SYSTEM, EINTR);
}

// Saves the call time-out and sets 10 s; restore puts the saved one back.
struct call_timeout {
    CLIENT *c;
    timeval saved{};
    int state = 0;
    bool have = false;
    explicit call_timeout(CLIENT *clnt) : c(clnt)
    {
        have = CLNT_CONTROL(c, CLGET_TIMEOUT, &saved) &&
               CLNT_CONTROL(c, CLGET_TIMEOUT_STATE, &state);
        if (have) {
            timeval ten{10, 0};
            CLNT_CONTROL(c, CLSET_TIMEOUT, &ten);
        }
    }
    void restore()
    {
        if (!have)
            return;
        CLNT_CONTROL(c, CLSET_TIMEOUT, &saved);
        CLNT_CONTROL(c, CLSET_TIMEOUT_STATE, &state);
    }
};

void free_op(mdb_op_t *op)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mdb_op_t), op);
}

std::string id_text(const qjui_t *id)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_string(id, buf, 1);
}

std::string short_id(const qjui_t *id)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_string(id, buf, 0);
}

// A zeroed operation of the type with a copy of ids; vmvane adds the
// appliance option.
mdb_op_t make_op(int32_t type, const val *ids, bool vmvane = false)
{
    mdb_op_t op{};
    op.op_param.type = type;
    if (val **slot = mdb_op_ids(&op.op_param))
        *slot = vallist_dup(ids);
    if (vmvane)
        attrlist_set(&op.op_options, "QVR Vmvane Server", "Yes");
    return op;
}

errinfo *run_and_free(mdb_op_t &op, val **failed)
{
    errinfo *err = run_mdb_op(&op, failed);
    free_op(&op);
    return err;
}

bool is_sys13(const errinfo *e)
{
    return e && e->code >= 10000 && e->code <= 19999 && e->code % 1000 == 13;
}

}  // namespace

uint32_t *rm_mdb_op(mdb_op_t *op, int relaxed, uint32_t *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (!op || !result || !t->rm_enabled)
        return nullptr;
    if (relaxed)
        qvrrm_drop_handle(t);
    uint32_t *answer = nullptr;
    for (int attempt = 0; attempt < kAttempts && !answer; ++attempt) {
        if (!t->rm_clnt && (!qvrrm_bind(t->rm_server, relaxed, 0) || !t->rm_clnt)) {
            if (!qvrrm_pause(attempt))
                break;
            continue;
        }
        CLIENT *c = t->rm_clnt;
        call_timeout tmo(c);
        mdb_op_t_p p = op;
        answer = clntrm_mdbop_2(&p, c, result);
        if (answer) {
            t->rm_has_mdbop = 1;
            tmo.restore();
            break;
        }
        rpc_err e{};
        CLNT_GETERR(c, &e);
        tmo.restore();
        if (e.re_status == RPC_PROCUNAVAIL) {
            t->rm_has_mdbop = -1;
            break;
        }
        qvrrm_drop_handle(t);
    }
    if (relaxed)
        qvrrm_drop_handle(t);
    return answer;
}

mdb_op_result_t *rm_mdb_op_status(uint32_t op_id, mdb_op_result_t *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (!result || !t->rm_enabled)
        return nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!t->rm_clnt && (!qvrrm_host(t->rm_server) || !t->rm_clnt)) {
            if (!qvrrm_pause(attempt))
                break;
            continue;
        }
        CLIENT *c = t->rm_clnt;
        call_timeout tmo(c);
        mdb_op_result_t *r = clntrm_mdbop_status_2(op_id, c, result);
        tmo.restore();
        if (r)
            return r;
        qvrrm_drop_handle(t);
    }
    return nullptr;
}

errinfo *get_mdb_op_result(uint32_t op_id, val **failed)
{
    if (failed)
        *failed = nullptr;
    const unsigned long id = op_id;
    mdb_op_result_t r{};
    for (;;) {
        if (!poll_pause())
            return stopped();
        r = {};
        if (!rm_mdb_op_status(op_id, &r))
            return msg_create(61485, 50000, "Unable to get status for operation %lu", ARGDESC_LONG,
                              std::to_string(id).c_str());
        DPRINTF(3, "get_mdb_op_result(): op_id: %lu, op_status = %s\n", id,
                mdb_op_status_to_str(r.status));
        if (r.status == MDB_OP_UNKNOWN || r.status == mdb_op_status_t_Dummy) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mdb_op_result_t), &r);
            return msg_create(61486, 50000,
                              "Unable to get status for operation %lu: unknown operation",
                              ARGDESC_LONG, std::to_string(id).c_str());
        }
        if (r.status == MDB_OP_DONE || r.status == MDB_OP_FAILED)
            break;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mdb_op_result_t), &r);
    }
    const bool failed_op = r.status == MDB_OP_FAILED;
    errinfo *err = nullptr;
    if (mdb_op_t *op = r.op) {
        const int32_t type = op->op_param.type;
        if (type == MDB_OP_NOT_SET || type == MDB_OP_NULL) {
            msg_print(61487, 2, MSG_STDERR, "Invalid mdb operation type %s.", ARGDESC_STRING,
                      mdb_op_type_to_str(type));
        } else if (val **ids = mdb_op_ids(&op->op_param)) {
            if (failed) {
                *failed = *ids;
                *ids = nullptr;
            }
        }
        if (failed_op && op->op_err.code != 0 && op->op_err.text && *op->op_err.text)
            err = err_dup(&op->op_err);
    }
    // A failure the server gave no text for is still a failure.
    if (failed_op && !err)
        err = msg_create(0, 50000, "Operation %s failed.", ARGDESC_STRING,
                         std::to_string(id).c_str());
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mdb_op_result_t), &r);
    return err;
}

errinfo *run_mdb_op(mdb_op_t *op, val **failed)
{
    if (failed)
        *failed = nullptr;
    if (!op)
        return mdb_assert_err("run_mdb_op");
    errinfo *err = nullptr;
    for (int relaxed = 0; relaxed < 2; ++relaxed) {
        uint32_t id = 0;
        if (!rm_mdb_op(op, relaxed, &id) || id == 0)
            return msg_create(61484, 50000, "Unable to start operation %s.", ARGDESC_STRING,
                              mdb_op_type_to_str(op->op_param.type));
        if (failed) {
            vallist_free(*failed);
            *failed = nullptr;
        }
        err = get_mdb_op_result(id, failed);
        if (!is_sys13(err) || relaxed)
            break;
        DPRINTF(1, "Retrying mdb operation with auth modification.\n");
    }
    return err;
}

errinfo *mdb_del_vol_index(const val *ids, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_DEL_VOL_INDEX, ids);
    return run_and_free(op, failed);
}

errinfo *mdb_del_ss_index(const val *ids, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_DEL_SS_INDEX, ids);
    return run_and_free(op, failed);
}

errinfo *mdb_del_vol(const val *ids, int remove, int vmvane, val **failed)
{
    if (failed)
        *failed = nullptr;
    const char *first = ids ? ids->text : "";
    qjui_t volid{};
    if (!volid_parse(first, &volid))
        return msg_create(134446, 82005, "The specified '%s' is not a valid volume ID.",
                          ARGDESC_STRING, first);
    vol_t *vol = mdb_fetchvol_id(&volid, 0);
    if (!vol)
        return msg_create(173762, 82005, "Cannot access volid %s", ARGDESC_STRING,
                          short_id(&volid).c_str());
    mif_clear_error(get_mif_t_varp());
    const bool locked = zv_rl_ss_on_vol(vol) != 0;
    errinfo *lock_err =
        locked ? msg_create(173761, 85019,
                            "Unable to delete the volume. The volume '%s' contains Stovane "
                            "Retention Locked save sets.",
                            ARGDESC_VOLUME, vol->v_name ? vol->v_name : "")
               : nullptr;
    // A lock check that could not read the volume's save sets has not found
    // them unlocked.
    if (!lock_err && vol->v_ssids.ssids_t_len > 0)
        lock_err = mmdb_get_error();
    vol_rec_free(vol);
    if (lock_err)
        return lock_err;
    mdb_op_t op = make_op(MDB_OP_DEL_VOL, ids, vmvane != 0);
    op.op_param.op_param_t_u.del_vol.remove = remove ? TRUE : FALSE;
    return run_and_free(op, failed);
}

errinfo *mdb_del_ss(const val *ids, int remove, int vmvane, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_DEL_SS, ids, vmvane != 0);
    op.op_param.op_param_t_u.del_ss.remove = remove ? TRUE : FALSE;
    return run_and_free(op, failed);
}

errinfo *mdb_del_clone(const val *ids, int remove, int second, int vmvane, val **failed)
{
    if (failed)
        *failed = nullptr;
    const std::string first = ids ? ids->text : "";
    const size_t slash = first.find('/');
    const std::string sstext = first.substr(0, slash);
    const std::string clonetext = slash == std::string::npos ? "" : first.substr(slash + 1);
    qjui_t ssid{};
    char *end = nullptr;
    if (string_to_qjui(sstext.c_str(), &ssid, &end) < 0 || (end && *end))
        return msg_create(173763, 82004, "The specified '%s' is not a valid save-set ID.",
                          ARGDESC_STRING, sstext.c_str());
    ss_t *ss = fetchss_id(&ssid, FALSE);
    if (!ss)
        return msg_create(173764, 85004, "No save-set found in media database for [%s].\n ",
                          ARGDESC_STRING, sstext.c_str());
    errno = 0;
    char *cend = nullptr;
    const long long cloneid = std::strtoll(clonetext.c_str(), &cend, 10);
    const ssclone_t *clone = nullptr;
    if (!clonetext.empty() && cend && !*cend && errno == 0)
        for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i)
            if (ss->ss_clones.ss_clones_val[i].ssc_cloneid == cloneid)
                clone = &ss->ss_clones.ss_clones_val[i];
    errinfo *err = nullptr;
    if (!clone)
        err = msg_create(173765, 85002, "The instance '%s' of the save-set '%s' not found.",
                         ARGDESC_STRING, clonetext.c_str(), ARGDESC_STRING, sstext.c_str());
    else if (zv_rltime_clone_valid(ss, clone))
        err = msg_create(173766, 85019,
                         "The instance '%s/%s'has Stovane Retention lock set on it, cannot "
                         "delete it.\n.",
                         ARGDESC_STRING, sstext.c_str(), ARGDESC_STRING, clonetext.c_str());
    ss_rec_free(ss);
    if (err)
        return err;
    mdb_op_t op = make_op(MDB_OP_DEL_CLONE, ids, vmvane != 0);
    op.op_param.op_param_t_u.del_clone.remove = remove ? TRUE : FALSE;
    op.op_param.op_param_t_u.del_clone.second = second ? TRUE : FALSE;
    return run_and_free(op, failed);
}

errinfo *mdb_mark_vol(const val *ids, unsigned long first, unsigned long second, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_MARK_VOL, ids);
    op.op_param.op_param_t_u.mark_vol.first = first;
    op.op_param.op_param_t_u.mark_vol.second = second;
    return run_and_free(op, failed);
}

errinfo *mdb_mark_ss(const val *ids, unsigned long first, unsigned long second, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_MARK_SS, ids);
    op.op_param.op_param_t_u.mark_ss.first = first;
    op.op_param.op_param_t_u.mark_ss.second = second;
    return run_and_free(op, failed);
}

errinfo *mdb_mark_clone(const val *ids, unsigned long first, unsigned long second, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_MARK_CLONE, ids);
    op.op_param.op_param_t_u.mark_clone.first = first;
    op.op_param.op_param_t_u.mark_clone.second = second;
    return run_and_free(op, failed);
}

errinfo *mdb_set_vol_flags(const val *ids, unsigned long flags, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_SET_VOL_FLAGS, ids);
    op.op_param.op_param_t_u.set_vol_flags.flags = flags;
    return run_and_free(op, failed);
}

errinfo *mdb_set_ss_flags(const val *ids, unsigned long flags, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_SET_SS_FLAGS, ids);
    op.op_param.op_param_t_u.set_ss_flags.flags = flags;
    return run_and_free(op, failed);
}

errinfo *mdb_set_vol_location(const val *ids, const char *location, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_SET_VOL_LOCATION, ids);
    op.op_param.op_param_t_u.set_vol_location.location = location ? xstrdup(location) : nullptr;
    return run_and_free(op, failed);
}

errinfo *mdb_sync_vols(const char *first, const char *second, int64_t value, val **failed)
{
    mdb_op_t op = make_op(MDB_OP_SYNC_VOLS, nullptr);
    sync_vols_t &s = op.op_param.op_param_t_u.sync_vols;
    s.first = first ? xstrdup(first) : nullptr;
    s.second = second ? xstrdup(second) : nullptr;
    s.value = value;
    errinfo *err = run_and_free(op, failed);
    if (failed) {
        vallist_free(*failed);
        *failed = nullptr;
    }
    return err;
}

errinfo *mdb_change_ss_exp(uint32_t count, const change_ss_exp_t *changes, val **failed)
{
    if (failed)
        *failed = nullptr;
    if (count && !changes)
        return mdb_assert_err("mdb_change_ss_exp");
    if (count)
        if (errinfo *err = check_max_browse_retention_time(changes[0].retention, changes[0].browse))
            return err;
    mdb_op_t op = make_op(MDB_OP_CHANGE_SS_EXP, nullptr);
    change_ss_exp_a &a = op.op_param.op_param_t_u.change_ss_exp.changes;
    if (count) {
        a.change_ss_exp_a_val = static_cast<change_ss_exp_t *>(
            xcalloc(count, sizeof(change_ss_exp_t)));
        std::memcpy(a.change_ss_exp_a_val, changes, count * sizeof(change_ss_exp_t));
        a.change_ss_exp_a_len = count;
    }
    return run_and_free(op, failed);
}

namespace {

// The operation route for one request (capability 1).
errinfo *operation_route(int64_t cloneid, uint32_t flags, const char *value, const qjui_t *id)
{
    std::string text = id_text(id);
    if (cloneid && !(flags & MM_RAP_VOLUME))
        text += "/" + std::to_string(cloneid);
    val *list = vallist_build(text.c_str(), nullptr);
    val *failed = nullptr;
    errinfo *err = nullptr;
    if (flags & MM_RAP_LOCATION) {
        err = mdb_set_vol_location(list, value, &failed);
    } else if (flags & MM_RAP_MARK) {
        const bool mark = flags & MM_RAP_PURGE;
        const unsigned long first = mark ? kMarkFirst : kUnmarkFirst;
        const unsigned long second = mark ? 0 : kUnmarkSecond;
        err = cloneid                   ? mdb_mark_clone(list, first, second, &failed)
              : (flags & MM_RAP_VOLUME) ? mdb_mark_vol(list, first, second, &failed)
                                        : mdb_mark_ss(list, first, second, &failed);
    } else if (flags & MM_RAP_SS_FLAGS) {
        err = value ? mdb_set_ss_flags(list, std::strtoul(value, nullptr, 10), &failed)
                    : msg_create(198365, 55000, "ss flags are empty.");
    } else if (flags & MM_RAP_VOL_FLAGS) {
        err = value ? mdb_set_vol_flags(list, std::strtoul(value, nullptr, 10), &failed)
                    : msg_create(198366, 55000, "Volume flags are empty.");
    } else if (flags & MM_RAP_VOLUME) {
        err = (flags & MM_RAP_PURGE)
                  ? mdb_del_vol_index(list, &failed)
                  : mdb_del_vol(list, 1, (flags & MM_RAP_VMVANE_VOL) != 0, &failed);
    } else if (flags & MM_RAP_PURGE) {
        err = mdb_del_ss_index(list, &failed);
    } else if (cloneid) {
        err = mdb_del_clone(list, 1, 0, (flags & MM_RAP_VMVANE_SS) != 0, &failed);
    } else {
        err = mdb_del_ss(list, 1, (flags & MM_RAP_VMVANE_SS) != 0, &failed);
    }
    if (err)
        err_print(err);
    for (const val *v = failed; v; v = v->next)
        msg_print(86109, 2, MSG_STDERR, "Failed to process volume id %s", ARGDESC_STRING, v->text);
    vallist_free(failed);
    vallist_free(list);
    return err;
}

const char *mm_operation_name(uint32_t flags)
{
    const bool purge = flags & MM_RAP_PURGE, vol = flags & MM_RAP_VOLUME;
    if (flags & MM_RAP_LOCATION)
        return "Specify volume location";
    if (flags & MM_RAP_MARK) {
        if (purge)
            return vol ? "Mark volume" : "Mark save set";
        return vol ? "Unmark volume" : "Unmark save set";
    }
    if (flags & MM_RAP_SS_FLAGS)
        return "Specify save set flags";
    if (flags & MM_RAP_VOL_FLAGS)
        return "Specify volume flags";
    if (purge)
        return vol ? "Purge volume" : "Purge save set";
    if (flags & MM_RAP_VMVANE_VOL)
        return "Delete vmvane volume";
    if (flags & MM_RAP_VMVANE_SS)
        return "Delete vmvane save set";
    return vol ? "Delete volume" : "Delete save set";
}

errinfo *query_qvr(const char *server, reslist **out)
{
    *out = nullptr;
    attr *q = attrlist_build("type", "QVR", nullptr, nullptr);
    attr *sel = attrlist_build("mm operation id", nullptr, "mm operation", nullptr,
                               "mm op message_I18N", nullptr, "mm op message", nullptr, nullptr);
    errinfo *err = qvr_resdb_query_count(server, q, sel, 1, out);
    attrlist_free(q);
    attrlist_free(sel);
    if (!err && !*out)
        err = msg_create(5891, 50001, "Server %s does not support remote index operations",
                         ARGDESC_HOST, server ? server : "");
    return err;
}

bool legal_names(const attr *list)
{
    for (const attr *a = list; a; a = a->next)
        if (std::strlen(a->name) > 63)
            return false;
    return true;
}

}  // namespace

errinfo *start_mm_rap_op(const char *server, int64_t cloneid, uint32_t flags, const char *value,
                         const qjui_t *id)
{
    if (!id)
        return mdb_assert_err("start_mm_rap_op");
    reslist *r = nullptr;
    if (errinfo *err = query_qvr(server, &r))
        return err;
    std::string text = id_text(id);
    if (cloneid)
        text += "/" + std::to_string(cloneid);
    attr **al = &r->res.attrs;
    attrlist_set(al, "mm operation id", text.c_str());
    attrlist_set(al, "mm operation", mm_operation_name(flags));
    if (flags & (MM_RAP_LOCATION | MM_RAP_SS_FLAGS | MM_RAP_VOL_FLAGS))
        if (!(flags & MM_RAP_MARK) || (flags & MM_RAP_LOCATION))
            attrlist_set(al, "mm operation value", value);
    errinfo *err = nullptr;
    if (!legal_names(*al)) {
        err = msg_create(5892, 2,
                         " start_mm_rap_op: The attrlist is not legal(attr name is too long or "
                         "NULL)! Cannot update resdb.");
        err_print(err);
    } else {
        err = qvr_resdb_update(server, &r->res);
    }
    reslist_free(r);
    return err;
}

errinfo *poll_mm_rap_op(const char *server, int *done)
{
    if (done)
        *done = 0;
    reslist *r = nullptr;
    if (errinfo *err = query_qvr(server, &r))
        return err;
    const attr *al = r->res.attrs;
    const char *op = attrlist_getvalue(al, "mm operation");
    errinfo *err = nullptr;
    if (!op || !*op) {
        if (done)
            *done = 1;
        const char *i18n = attrlist_getvalue(al, "mm op message_I18N");
        const char *plain = attrlist_getvalue(al, "mm op message");
        if (i18n && *i18n && std::strcmp(i18n, "0 0") != 0)
            err = msg_create_from_stbuf(2, i18n);
        else if (plain && *plain)
            err = msg_create(6211, 52000, "%s", ARGDESC_STRING, plain);
    }
    reslist_free(r);
    return err;
}

errinfo *do_mm_rap_op(const char *server, int64_t cloneid, uint32_t flags, const char *value,
                      const qjui_t *id)
{
    qvr_t *t = get_qvr_t_varp();
    const char *own = t->rm_server;
    if (!server || (own && std::strcmp(server, own) == 0)) {
        if (t->rm_has_mdbop == 0 && !(flags & MM_RAP_PROBE))
            do_mm_rap_op(server, cloneid, MM_RAP_PROBE, value, id);
        if (flags & MM_RAP_PROBE) {
            mdb_op_t probe{};
            probe.op_param.type = MDB_OP_NULL;
            uint32_t ignored = 0;
            rm_mdb_op(&probe, 0, &ignored);
            return nullptr;
        }
        if (t->rm_has_mdbop == 1) {
            if (!id)
                return mdb_assert_err("do_mm_rap_op");
            return operation_route(cloneid, flags, value, id);
        }
    }
    if (!server)
        return msg_create(101267, 55000,
                          "Unable to complete Media Management operation. Invalid server name.");
    if (errinfo *err = start_mm_rap_op(server, cloneid, flags, value, id))
        return err;
    for (;;) {
        if (!poll_pause())
            return stopped();
        int done = 0;
        errinfo *err = poll_mm_rap_op(server, &done);
        if (err || done)
            return err;
    }
}
