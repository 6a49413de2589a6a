// Records and client stubs of the index daemon.
#include "qvr/lib/protocols/index_prot.h"

#include <cstring>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr uint32_t kUnbounded = XDR_MAXCOUNT;

using xdr_typed::optional;

template <typename T>
bool_t arr(XDR *xdrs, T **val, uint32_t *len, uint32_t max, bool_t (*proc)(XDR *, T *))
{
    return xdr_typed::counted(xdrs, val, len, proc, max);
}

// An absent text goes out as "".
bool_t text(XDR *xdrs, char **s, uint32_t max)
{
    if (xdrs->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, max);
    }
    return __qjmo_xdr_string(xdrs, s, max);
}
bool_t name(XDR *xdrs, char **s)
{
    return text(xdrs, s, QVRFX_ERRSTRING_MAX);
}
bool_t path(XDR *xdrs, char **s)
{
    if (xdrs->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return xdr_qvrpath(xdrs, &empty);
    }
    return xdr_qvrpath(xdrs, s);
}
bool_t unbounded_text(XDR *xdrs, char **s)
{
    return text(xdrs, s, kUnbounded);
}

bool_t handle(XDR *xdrs, qvrfx_handle *h)
{
    return xdr_qvrfx_handle(xdrs, h);
}

// A status union: arm 0 by `ok`, arm 1 the errinfo; another status fails
// except when freeing.
template <typename F>
bool_t status_union(XDR *xdrs, int32_t *status, errinfo *err, F ok)
{
    if (!__qjmo_xdr_enum(xdrs, status))
        return FALSE;
    switch (*status) {
    case QVR_STAT_OK:
        return ok();
    case QVR_STAT_FAILED:
        return xdr_errinfo(xdrs, err);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t time32(XDR *xdrs, int64_t *t)
{
    return xdr_shorten(xdrs, t);
}

bool_t fid_p(XDR *xdrs, fileid **f)
{
    return optional(xdrs, f, xdr_fileid);
}

}  // namespace

// ---- status records ----
bool_t xdr_qvrstatus(XDR *xdrs, int32_t *status)
{
    return __qjmo_xdr_enum(xdrs, status);
}
bool_t xdr_qvrstatp(XDR *xdrs, qvrstatp *stat)
{
    return optional(xdrs, stat, xdr_qvrstat);
}
bool_t xdr_qvrstat_lst(XDR *xdrs, qvrstat_lst *s)
{
    return status_union(xdrs, &s->status, &s->err,
                        [&] { return __qjmo_xdr_uint32_t(xdrs, &s->count); });
}
bool_t xdr_errstring(XDR *xdrs, errstring *t)
{
    return text(xdrs, t, QVRFX_ERRSTRING_MAX);
}

// ---- index records ----
bool_t xdr_idxrec6(XDR *xdrs, idxrec6 *rec)
{
    return xdr_saverec(xdrs, rec);
}
bool_t xdr_idxrec6p(XDR *xdrs, idxrec6p *rec)
{
    return optional(xdrs, rec, xdr_idxrec6);
}
bool_t xdr_idxrec6a(XDR *xdrs, idxrec6a *r)
{
    return arr(xdrs, &r->idxrec6a_val, &r->idxrec6a_len, kUnbounded, xdr_idxrec6p);
}

bool_t xdr_v5idxrec(XDR *xdrs, v5idxrec *rec)
{
    if (xdrs->x_op != XDR_FREE) {
        uint64_t id = rec->sr_id, size = rec->sr_size;
        int64_t t = rec->sr_savetime;
        if (!xdr_u_shorten(xdrs, &id) || !xdr_u_shorten(xdrs, &size) || !time32(xdrs, &t))
            return FALSE;
        if (xdrs->x_op == XDR_DECODE) {
            rec->sr_id = id;
            rec->sr_size = size;
            rec->sr_savetime = t;
        }
        if (!__qjmo_xdr_uint32_t(xdrs, &rec->sr_appid))
            return FALSE;
    }
    return xdr_saverec_tail(xdrs, rec);
}
bool_t xdr_saverecp(XDR *xdrs, saverecp *rec)
{
    return optional(xdrs, rec, xdr_v5idxrec);
}
bool_t xdr_sreca(XDR *xdrs, sreca *r)
{
    return arr(xdrs, &r->sreca_val, &r->sreca_len, kUnbounded, xdr_saverecp);
}

// ---- session records ----
bool_t xdr_qvrfx_handle(XDR *xdrs, qvrfx_handle *h)
{
    return __qjmo_xdr_bytes(xdrs, &h->qvrfx_handle_val, &h->qvrfx_handle_len, kUnbounded);
}
bool_t xdr_qvrfx_stype(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}
bool_t xdr_qvrfx_start_res(XDR *xdrs, qvrfx_start_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] { return handle(xdrs, &r->handle); });
}
bool_t xdr_qvrfx_endop(XDR *xdrs, int32_t *op)
{
    return __qjmo_xdr_enum(xdrs, op);
}
bool_t xdr_qvrfxmanage_action(XDR *xdrs, int32_t *a)
{
    return __qjmo_xdr_enum(xdrs, a);
}
bool_t xdr_qvrfx_last(XDR *xdrs, qvrfx_last *last)
{
    return __qjmo_xdr_opaque(xdrs, last->bytes, QVRFX_LAST_SIZE);
}
bool_t xdr_qvrfx_times(XDR *xdrs, qvrfx_times *t)
{
    return arr(xdrs, &t->qvrfx_times_val, &t->qvrfx_times_len, kUnbounded, __qjmo_xdr_int64_t);
}
bool_t xdr_qvrfx5_times(XDR *xdrs, qvrfx5_times *t)
{
    return arr(xdrs, &t->qvrfx_times_val, &t->qvrfx_times_len, kUnbounded, time32);
}
bool_t xdr_qvrfx_stat(XDR *xdrs, qvrfx_stat *s)
{
    for (uint64_t &c : s->counters)
        if (!__qjmo_xdr_uint64_t(xdrs, &c))
            return FALSE;
    return TRUE;
}
bool_t xdr_qvrfx5_stat(XDR *xdrs, qvrfx5_stat *s)
{
    for (uint64_t &c : s->counters)
        if (!xdr_u_shorten(xdrs, &c))
            return FALSE;
    return TRUE;
}

// ---- version 6 queries ----
bool_t xdr_qvrfx_time_match(XDR *xdrs, int32_t *m)
{
    return __qjmo_xdr_enum(xdrs, m);
}
bool_t xdr_qvrfx6_timerange(XDR *xdrs, qvrfx6_timerange *r)
{
    return __qjmo_xdr_int64_t(xdrs, &r->begin) && __qjmo_xdr_int64_t(xdrs, &r->end);
}
bool_t xdr_qvrfx6_qtime(XDR *xdrs, qvrfx6_qtime *t)
{
    if (!xdr_qvrfx_time_match(xdrs, &t->match))
        return FALSE;
    if (t->match == QVRFX_TM_NONE)
        return TRUE;
    if (t->match == QVRFX_TM_RANGE)
        return xdr_qvrfx6_timerange(xdrs, &t->range);
    return __qjmo_xdr_int64_t(xdrs, &t->time);
}
bool_t xdr_qvrfx6_query(XDR *xdrs, qvrfx6_query *q)
{
    return path(xdrs, &q->path) && fid_p(xdrs, &q->fid) &&
           __qjmo_xdr_uint32_t(xdrs, &q->name_space) && xdr_qvrfx6_qtime(xdrs, &q->qtime);
}
bool_t xdr_qvrfx6_search(XDR *xdrs, qvrfx6_search *s)
{
    return unbounded_text(xdrs, &s->text1) && unbounded_text(xdrs, &s->text2) &&
           __qjmo_xdr_uint32_t(xdrs, &s->number) && xdr_qvrfx6_qtime(xdrs, &s->qtime);
}
bool_t xdr_lookup_key_t(XDR *xdrs, int32_t *k)
{
    return __qjmo_xdr_enum(xdrs, k);
}
bool_t xdr_qvrfx6_filter_key(XDR *xdrs, qvrfx6_filter_key *k)
{
    if (!xdr_lookup_key_t(xdrs, &k->kind))
        return FALSE;
    if (k->kind == LOOKUP_KEY_PATH)
        return path(xdrs, &k->path);
    if (k->kind == LOOKUP_KEY_FID)
        return fid_p(xdrs, &k->fid);
    return TRUE;
}
bool_t xdr_qvrfx6_query_filter(XDR *xdrs, qvrfx6_query_filter *k)
{
    return xdr_qvrfx6_filter_key(xdrs, k);
}
bool_t xdr_lookup_type_t(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}
bool_t xdr_lookup_level_comp_type(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}
bool_t xdr_lookup_ret_type_t(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}
bool_t xdr_qvrfx6_lookup_keys(XDR *xdrs, qvrfx6_lookup_keys *k)
{
    if (!xdr_lookup_type_t(xdrs, &k->type))
        return FALSE;
    switch (k->type) {
    case LOOKUP_KEYLIST:
        return arr(xdrs, &k->keys.keys_val, &k->keys.keys_len, QVRFX_MAX_KEYS,
                   xdr_qvrfx6_filter_key) &&
               xdr_lookup_ret_type_t(xdrs, &k->ret_type);
    case LOOKUP_PREFIX:
        return __qjmo_xdr_uint32_t(xdrs, &k->level) &&
               xdr_lookup_level_comp_type(xdrs, &k->level_comp) &&
               arr(xdrs, &k->keys.keys_val, &k->keys.keys_len, 1, xdr_qvrfx6_filter_key);
    case LOOKUP_NOKEY:
        return TRUE;
    default:
        return xdrs->x_op == XDR_FREE;
    }
}
bool_t xdr_qvrfx6_multi_query(XDR *xdrs, qvrfx6_multi_query *q)
{
    return __qjmo_xdr_uint32_t(xdrs, &q->name_space) && xdr_qvrfx6_lookup_keys(xdrs, &q->keys) &&
           __qjmo_xdr_u_long(xdrs, &q->limit) &&
           arr(xdrs, &q->times.times_val, &q->times.times_len, QVRFX_MAX_TIMES, xdr_qvrfx6_qtime);
}

// ---- version 6 results ----
bool_t xdr_qvrfx6_lookup_res(XDR *xdrs, qvrfx6_lookup_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] {
        return optional(xdrs, &r->cursor, xdr_qvrfx_last) && xdr_idxrec6a(xdrs, &r->records);
    });
}
bool_t xdr_qvrfx6_info_res(XDR *xdrs, qvrfx6_info_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] { return xdr_qvrfx_stat(xdrs, &r->stat); });
}
bool_t xdr_qvrfx6_one_lookup_res(XDR *xdrs, qvrfx6_one_lookup_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] { return xdr_idxrec6a(xdrs, &r->records); });
}
bool_t xdr_qvrfx6_multi_lookup_res(XDR *xdrs, qvrfx6_multi_lookup_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] {
        return optional(xdrs, &r->cursor, xdr_qvrfx_last) &&
               arr(xdrs, &r->results.results_val, &r->results.results_len, QVRFX_MAX_KEYS,
                   xdr_qvrfx6_one_lookup_res);
    });
}

// ---- version 5 queries and results ----
bool_t xdr_qvrfx_qtime(XDR *xdrs, qvrfx_qtime *t)
{
    if (!xdr_qvrfx_time_match(xdrs, &t->match))
        return FALSE;
    return t->match == QVRFX_TM_NONE ? TRUE : time32(xdrs, &t->time);
}
bool_t xdr_qvrfx_query(XDR *xdrs, qvrfx_query *q)
{
    return name(xdrs, &q->name) && fid_p(xdrs, &q->fid) && xdr_qvrfx_qtime(xdrs, &q->qtime);
}
bool_t xdr_qvrfx_lookup_res(XDR *xdrs, qvrfx_lookup_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] {
        return optional(xdrs, &r->cursor, xdr_qvrfx_last) && xdr_sreca(xdrs, &r->records);
    });
}
bool_t xdr_qvrfx_info_res(XDR *xdrs, qvrfx_info_res *r)
{
    return status_union(xdrs, &r->status, &r->err, [&] { return xdr_qvrfx5_stat(xdrs, &r->stat); });
}
bool_t xdr_qvrfx_sinfo(XDR *xdrs, qvrfx_sinfo *s)
{
    return name(xdrs, &s->name1) && name(xdrs, &s->name2) && __qjmo_xdr_u_long(xdrs, &s->number) &&
           xdr_qvrfx_stype(xdrs, &s->stype) && name(xdrs, &s->name3) && name(xdrs, &s->name4);
}
bool_t xdr_qvrfx_sessions(XDR *xdrs, qvrfx_sessions *s)
{
    return arr(xdrs, &s->qvrfx_sessions_val, &s->qvrfx_sessions_len, kUnbounded, xdr_qvrfx_sinfo);
}
bool_t xdr_qvrfx_sessions_res(XDR *xdrs, qvrfx_sessions_res *r)
{
    return status_union(xdrs, &r->status, &r->err,
                        [&] { return xdr_qvrfx_sessions(xdrs, &r->sessions); });
}

// ---- older key and time records ----
bool_t xdr_qvr_dtype(XDR *xdrs, int32_t *k)
{
    return __qjmo_xdr_enum(xdrs, k);
}
bool_t xdr_qvr_key(XDR *xdrs, qvr_key *k)
{
    if (!xdr_qvr_dtype(xdrs, &k->kind))
        return FALSE;
    switch (k->kind) {
    case QVR_KEY_NAME:
        return name(xdrs, &k->name);
    case QVR_KEY_FID:
        return xdr_fileid(xdrs, &k->fid);
    case QVR_KEY_NONE:
        return TRUE;
    default:
        return xdrs->x_op == XDR_FREE;
    }
}
bool_t xdr_qvr_qtype(XDR *xdrs, int32_t *k)
{
    return __qjmo_xdr_enum(xdrs, k);
}
bool_t xdr_qvr_qtime(XDR *xdrs, qvr_qtime *t)
{
    if (!xdr_qvr_qtype(xdrs, &t->kind))
        return FALSE;
    switch (t->kind) {
    case QVR_QT_NONE:
        return TRUE;
    case QVR_QT_ASOF:
        return time32(xdrs, &t->time);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

// ---- argument records ----
bool_t xdr_QVRFX_START_6_args(XDR *xdrs, QVRFX_START_6_args *a)
{
    return name(xdrs, &a->client) && __qjmo_xdr_uint32_t(xdrs, &a->name_space) &&
           xdr_qvrfx_stype(xdrs, &a->stype);
}
bool_t xdr_QVRFX_END_6_args(XDR *xdrs, QVRFX_END_6_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx_endop(xdrs, &a->endop);
}
bool_t xdr_QVRFX_STORE_6_args(XDR *xdrs, QVRFX_STORE_6_args *a)
{
    return handle(xdrs, &a->handle) && __qjmo_xdr_bool(xdrs, &a->synchronous) &&
           xdr_idxrec6p(xdrs, &a->record);
}
bool_t xdr_QVRFX_DELETE_SS_6_args(XDR *xdrs, QVRFX_DELETE_SS_6_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx_times(xdrs, &a->times);
}
bool_t xdr_QVRFX_LOOKUP_6_args(XDR *xdrs, QVRFX_LOOKUP_6_args *a)
{
    return handle(xdrs, &a->handle) && optional(xdrs, &a->cursor, xdr_qvrfx_last) &&
           xdr_qvrfx6_query(xdrs, &a->query) && __qjmo_xdr_u_long(xdrs, &a->limit);
}
bool_t xdr_QVRFX_DELETE_CLIENT_6_args(XDR *xdrs, QVRFX_DELETE_CLIENT_6_args *a)
{
    return name(xdrs, &a->client);
}
bool_t xdr_QVRFX_MANAGE_6_args(XDR *xdrs, QVRFX_MANAGE_6_args *a)
{
    return name(xdrs, &a->client) && xdr_qvrfxmanage_action(xdrs, &a->action);
}
bool_t xdr_QVRFX_INFO_6_args(XDR *xdrs, QVRFX_INFO_6_args *a)
{
    return name(xdrs, &a->client) && xdr_qvrfx6_query(xdrs, &a->query);
}
bool_t xdr_QVRFX_SET_6_args(XDR *xdrs, QVRFX_SET_6_args *a)
{
    return handle(xdrs, &a->handle) && xdr_attrlist_p(xdrs, &a->attrs);
}
bool_t xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args(XDR *xdrs,
                                                 QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx6_multi_query(xdrs, &a->query) &&
           optional(xdrs, &a->cursor, xdr_qvrfx_last);
}
bool_t xdr_QVRFX_MULTI_STORE_6_args(XDR *xdrs, QVRFX_MULTI_STORE_6_args *a)
{
    return handle(xdrs, &a->handle) && optional(xdrs, &a->records, xdr_idxrec6a);
}
bool_t xdr_QVRFX_SEARCH_6_args(XDR *xdrs, QVRFX_SEARCH_6_args *a)
{
    return handle(xdrs, &a->handle) && optional(xdrs, &a->cursor, xdr_qvrfx_last) &&
           xdr_qvrfx6_search(xdrs, &a->search) && __qjmo_xdr_u_long(xdrs, &a->limit);
}
bool_t xdr_QVRFX_START_args(XDR *xdrs, QVRFX_START_args *a)
{
    return name(xdrs, &a->client) && __qjmo_xdr_u_long(xdrs, &a->name_space) &&
           xdr_qvrfx_stype(xdrs, &a->stype);
}
bool_t xdr_QVRFX_END_args(XDR *xdrs, QVRFX_END_args *a)
{
    return xdr_QVRFX_END_6_args(xdrs, a);
}
bool_t xdr_QVRFX_STORE_args(XDR *xdrs, QVRFX_STORE_args *a)
{
    return handle(xdrs, &a->handle) && xdr_v5idxrec(xdrs, &a->record) &&
           __qjmo_xdr_bool(xdrs, &a->flag);
}
bool_t xdr_QVRFX_DELETE_args(XDR *xdrs, QVRFX_DELETE_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx_query(xdrs, &a->query) &&
           __qjmo_xdr_bool(xdrs, &a->flag);
}
bool_t xdr_QVRFX_DELETE_SS_args(XDR *xdrs, QVRFX_DELETE_SS_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx5_times(xdrs, &a->times) &&
           __qjmo_xdr_bool(xdrs, &a->flag);
}
bool_t xdr_QVRFX_UPDATE_args(XDR *xdrs, QVRFX_UPDATE_args *a)
{
    return handle(xdrs, &a->handle) && xdr_qvrfx_query(xdrs, &a->query) &&
           xdr_v5idxrec(xdrs, &a->record);
}
bool_t xdr_QVRFX_LOOKUP_args(XDR *xdrs, QVRFX_LOOKUP_args *a)
{
    return handle(xdrs, &a->handle) && optional(xdrs, &a->cursor, xdr_qvrfx_last) &&
           xdr_qvrfx_query(xdrs, &a->query) && __qjmo_xdr_u_long(xdrs, &a->limit);
}
bool_t xdr_QVRFX_DELETE_CLIENT_args(XDR *xdrs, QVRFX_DELETE_CLIENT_args *a)
{
    return name(xdrs, &a->client);
}
bool_t xdr_QVRFX_MANAGE_args(XDR *xdrs, QVRFX_MANAGE_args *a)
{
    return name(xdrs, &a->client) && xdr_qvrfxmanage_action(xdrs, &a->action) &&
           __qjmo_xdr_bool(xdrs, &a->flag1) && __qjmo_xdr_int32_t(xdrs, &a->number) &&
           __qjmo_xdr_bool(xdrs, &a->flag2);
}
bool_t xdr_QVRFX_INFO_args(XDR *xdrs, QVRFX_INFO_args *a)
{
    return name(xdrs, &a->client) && __qjmo_xdr_u_long(xdrs, &a->name_space) &&
           xdr_qvrfx_query(xdrs, &a->query);
}
bool_t xdr_QVRFX_FLUSH_args(XDR *xdrs, QVRFX_FLUSH_args *a)
{
    return name(xdrs, &a->client);
}

// ---- stubs ----
namespace {

template <typename Args, typename Reply>
Reply *call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, Args *), Args *args,
            bool_t (*xres)(XDR *, Reply *), Reply *res)
{
    return stub_call::call(clnt, proc, xargs, args, xres, res, QVRFX_TIMEOUT_SEC);
}

bool ping(CLIENT *clnt)
{
    return stub_call::send<void>(clnt, 0, __qjmo_xdr_void, nullptr, QVRFX_TIMEOUT_SEC);
}

qvrfx_handle hd(uint32_t len, const char *val)
{
    return {len, const_cast<char *>(val)};
}
char *mut(const char *s)
{
    return const_cast<char *>(s);
}

}  // namespace

bool clntqvrfx_null_6_6(CLIENT *clnt)
{
    return ping(clnt);
}

qvrfx_start_res *clntqvrfx_start_6_6(const char *client, uint32_t name_space, int32_t stype,
                                     CLIENT *clnt, qvrfx_start_res *res)
{
    QVRFX_START_6_args a{mut(client), name_space, stype};
    return call(clnt, QVRFX_START_6, xdr_QVRFX_START_6_args, &a, xdr_qvrfx_start_res, res);
}

qvrstat *clntqvrfx_end_6_6(uint32_t hlen, const char *hval, int32_t endop, CLIENT *clnt,
                           qvrstat *res)
{
    QVRFX_END_6_args a{hd(hlen, hval), endop};
    return call(clnt, QVRFX_END_6, xdr_QVRFX_END_6_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_store_6_6(uint32_t hlen, const char *hval, bool_t synchronous, idxrec6 *record,
                             CLIENT *clnt, qvrstat *res)
{
    QVRFX_STORE_6_args a{hd(hlen, hval), synchronous, record};
    return call(clnt, QVRFX_STORE_6, xdr_QVRFX_STORE_6_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_delete_ss_6_6(uint32_t hlen, const char *hval, qvrfx_times times, CLIENT *clnt,
                                 qvrstat *res)
{
    QVRFX_DELETE_SS_6_args a{hd(hlen, hval), times};
    return call(clnt, QVRFX_DELETE_SS_6, xdr_QVRFX_DELETE_SS_6_args, &a, xdr_qvrstat, res);
}

qvrfx6_lookup_res *clntqvrfx_lookup_6_6(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                        qvrfx6_query query, unsigned long limit, CLIENT *clnt,
                                        qvrfx6_lookup_res *res)
{
    QVRFX_LOOKUP_6_args a{hd(hlen, hval), cursor, query, limit};
    return call(clnt, QVRFX_LOOKUP_6, xdr_QVRFX_LOOKUP_6_args, &a, xdr_qvrfx6_lookup_res, res);
}

qvrstat *clntqvrfx_delete_client_6_6(const char *client, CLIENT *clnt, qvrstat *res)
{
    QVRFX_DELETE_CLIENT_6_args a{mut(client)};
    return call(clnt, QVRFX_DELETE_CLIENT_6, xdr_QVRFX_DELETE_CLIENT_6_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_manage_6_6(const char *client, int32_t action, CLIENT *clnt, qvrstat *res)
{
    QVRFX_MANAGE_6_args a{mut(client), action};
    return call(clnt, QVRFX_MANAGE_6, xdr_QVRFX_MANAGE_6_args, &a, xdr_qvrstat, res);
}

qvrfx6_info_res *clntqvrfx_info_6_6(const char *client, qvrfx6_query query, CLIENT *clnt,
                                    qvrfx6_info_res *res)
{
    QVRFX_INFO_6_args a{mut(client), query};
    return call(clnt, QVRFX_INFO_6, xdr_QVRFX_INFO_6_args, &a, xdr_qvrfx6_info_res, res);
}

qvrstat *clntqvrfx_set_6_6(uint32_t hlen, const char *hval, attr *attrs, CLIENT *clnt, qvrstat *res)
{
    QVRFX_SET_6_args a{hd(hlen, hval), attrs};
    return call(clnt, QVRFX_SET_6, xdr_QVRFX_SET_6_args, &a, xdr_qvrstat, res);
}

qvrfx6_multi_lookup_res *clntqvrfx_multikey_lookup_by_range_6_6(uint32_t hlen, const char *hval,
                                                                qvrfx6_multi_query query,
                                                                qvrfx_last *cursor, CLIENT *clnt,
                                                                qvrfx6_multi_lookup_res *res)
{
    QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args a{hd(hlen, hval), query, cursor};
    return call(clnt, QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6, xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args,
                &a, xdr_qvrfx6_multi_lookup_res, res);
}

qvrstat_lst *clntqvrfx_multi_store_6_6(uint32_t hlen, const char *hval, idxrec6a *records,
                                       CLIENT *clnt, qvrstat_lst *res)
{
    QVRFX_MULTI_STORE_6_args a{hd(hlen, hval), records};
    return call(clnt, QVRFX_MULTI_STORE_6, xdr_QVRFX_MULTI_STORE_6_args, &a, xdr_qvrstat_lst, res);
}

qvrfx6_lookup_res *clntqvrfx_search_6_6(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                        qvrfx6_search search, unsigned long limit, CLIENT *clnt,
                                        qvrfx6_lookup_res *res)
{
    QVRFX_SEARCH_6_args a{hd(hlen, hval), cursor, search, limit};
    return call(clnt, QVRFX_SEARCH_6, xdr_QVRFX_SEARCH_6_args, &a, xdr_qvrfx6_lookup_res, res);
}

bool clntqvrfx_null_5(CLIENT *clnt)
{
    return ping(clnt);
}

qvrfx_start_res *clntqvrfx_start_5(const char *client, unsigned long name_space, int32_t stype,
                                   CLIENT *clnt, qvrfx_start_res *res)
{
    QVRFX_START_args a{mut(client), name_space, stype};
    return call(clnt, QVRFX_START, xdr_QVRFX_START_args, &a, xdr_qvrfx_start_res, res);
}

qvrstat *clntqvrfx_end_5(uint32_t hlen, const char *hval, int32_t endop, CLIENT *clnt, qvrstat *res)
{
    QVRFX_END_args a{hd(hlen, hval), endop};
    return call(clnt, QVRFX_END, xdr_QVRFX_END_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_store_5(uint32_t hlen, const char *hval, v5idxrec record, bool_t flag,
                           CLIENT *clnt, qvrstat *res)
{
    QVRFX_STORE_args a{hd(hlen, hval), record, flag};
    return call(clnt, QVRFX_STORE, xdr_QVRFX_STORE_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_delete_5(uint32_t hlen, const char *hval, qvrfx_query query, bool_t flag,
                            CLIENT *clnt, qvrstat *res)
{
    QVRFX_DELETE_args a{hd(hlen, hval), query, flag};
    return call(clnt, QVRFX_DELETE, xdr_QVRFX_DELETE_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_delete_ss_5(uint32_t hlen, const char *hval, qvrfx5_times times, bool_t flag,
                               CLIENT *clnt, qvrstat *res)
{
    QVRFX_DELETE_SS_args a{hd(hlen, hval), times, flag};
    return call(clnt, QVRFX_DELETE_SS, xdr_QVRFX_DELETE_SS_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_update_5(uint32_t hlen, const char *hval, qvrfx_query query, v5idxrec record,
                            CLIENT *clnt, qvrstat *res)
{
    QVRFX_UPDATE_args a{hd(hlen, hval), query, record};
    return call(clnt, QVRFX_UPDATE, xdr_QVRFX_UPDATE_args, &a, xdr_qvrstat, res);
}

qvrfx_lookup_res *clntqvrfx_lookup_5(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                     qvrfx_query query, unsigned long limit, CLIENT *clnt,
                                     qvrfx_lookup_res *res)
{
    QVRFX_LOOKUP_args a{hd(hlen, hval), cursor, query, limit};
    return call(clnt, QVRFX_LOOKUP, xdr_QVRFX_LOOKUP_args, &a, xdr_qvrfx_lookup_res, res);
}

qvrstat *clntqvrfx_delete_client_5(const char *client, CLIENT *clnt, qvrstat *res)
{
    QVRFX_DELETE_CLIENT_args a{mut(client)};
    return call(clnt, QVRFX_DELETE_CLIENT, xdr_QVRFX_DELETE_CLIENT_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvrfx_manage_5(const char *client, int32_t action, bool_t flag1, int32_t number,
                            bool_t flag2, CLIENT *clnt, qvrstat *res)
{
    QVRFX_MANAGE_args a{mut(client), action, flag1, number, flag2};
    return call(clnt, QVRFX_MANAGE, xdr_QVRFX_MANAGE_args, &a, xdr_qvrstat, res);
}

qvrfx_info_res *clntqvrfx_info_5(const char *client, unsigned long name_space, qvrfx_query query,
                                 CLIENT *clnt, qvrfx_info_res *res)
{
    QVRFX_INFO_args a{mut(client), name_space, query};
    return call(clnt, QVRFX_INFO, xdr_QVRFX_INFO_args, &a, xdr_qvrfx_info_res, res);
}

qvrfx_sessions_res *clntqvrfx_sessions_5(CLIENT *clnt, qvrfx_sessions_res *res)
{
    return call(clnt, QVRFX_SESSIONS, __qjmo_xdr_void, static_cast<void *>(nullptr),
                xdr_qvrfx_sessions_res, res);
}

void *clntqvrfx_flush_5(const char *client, CLIENT *clnt)
{
    static char marker;
    if (!clnt)
        return nullptr;
    QVRFX_FLUSH_args a{mut(client)};
    return stub_call::send(clnt, QVRFX_FLUSH, xdr_QVRFX_FLUSH_args, &a, QVRFX_TIMEOUT_SEC)
               ? &marker
               : nullptr;
}
