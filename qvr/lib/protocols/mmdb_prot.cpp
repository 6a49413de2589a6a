// Client stubs and argument records of the media database daemon.
#include "qvr/lib/protocols/mmdb_prot.h"

#include <cstring>

#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool_t text_max(XDR *xdrs, char **text, uint32_t max)
{
    if (xdrs->x_op == XDR_ENCODE && !*text) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, max);
    }
    return __qjmo_xdr_string(xdrs, text, max);
}

bool_t text(XDR *xdrs, char **t)
{
    return text_max(xdrs, t, kUnbounded);
}

using xdr_typed::optional;

template <typename T>
bool_t ref(XDR *xdrs, T **p, bool_t (*proc)(XDR *, T *))
{
    if (xdrs->x_op == XDR_ENCODE && !*p)
        return FALSE;
    return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(p), sizeof(T),
                                reinterpret_cast<xdrproc_t>(proc));
}

bool_t id(XDR *xdrs, qjui_t **p)
{
    return optional(xdrs, p, xdr_qjui_t);
}
bool_t u32(XDR *xdrs, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(xdrs, v);
}
bool_t i32(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_int32_t(xdrs, v);
}
bool_t i64(XDR *xdrs, int64_t *v)
{
    return __qjmo_xdr_int64_t(xdrs, v);
}
bool_t flag(XDR *xdrs, bool_t *b)
{
    return __qjmo_xdr_bool(xdrs, b);
}
bool_t attrs(XDR *xdrs, attr **al)
{
    return xdr_attrlist_p(xdrs, al);
}
bool_t none(XDR *, void *)
{
    return TRUE;
}
bool_t xdr_char1(XDR *xdrs, char *c)
{
    return __qjmo_xdr_char(xdrs, c);
}

template <typename T>
T *mut(const T *p)
{
    return const_cast<T *>(p);
}

template <typename Args, typename Res>
Res *call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, Args *), Args *args,
          bool_t (*xres)(XDR *, Res *), Res *res)
{
    return stub_call::call(clnt, proc, xargs, args, xres, res, QVRMMDB_TIMEOUT_SEC);
}

// A required argument that is absent: nothing is sent.
template <typename Res>
Res *refuse(Res *res)
{
    if (res)
        std::memset(static_cast<void *>(res), 0, sizeof *res);
    return nullptr;
}

}  // namespace

bool_t xdr_MMDB_NEW_SS6_args(XDR *xdrs, MMDB_NEW_SS6_args *a)
{
    return id(xdrs, &a->ssid) && i64(xdrs, &a->time);
}

bool_t xdr_MMDB_UPDATE_SS6_args(XDR *xdrs, MMDB_UPDATE_SS6_args *a)
{
    return optional(xdrs, &a->ss, xdr_ss_t);
}

bool_t xdr_MMDB_DELETE_SS6_args(XDR *xdrs, MMDB_DELETE_SS6_args *a)
{
    return id(xdrs, &a->ssid) && u32(xdrs, &a->stamp);
}

bool_t xdr_MMDB_FETCHSS_ID6_args(XDR *xdrs, MMDB_FETCHSS_ID6_args *a)
{
    return xdr_ssids_t(xdrs, &a->ssids) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHCVR_ID6_args(XDR *xdrs, MMDB_FETCHCVR_ID6_args *a)
{
    return xdr_MMDB_FETCHSS_ID6_args(xdrs, a);
}

bool_t xdr_MMDB_FETCHSS_NAME6_args(XDR *xdrs, MMDB_FETCHSS_NAME6_args *a)
{
    return flag(xdrs, &a->flag1) && text(xdrs, &a->client) && text(xdrs, &a->ssname) &&
           attrs(xdrs, &a->query) && i64(xdrs, &a->time) && i32(xdrs, &a->num) &&
           flag(xdrs, &a->flag2);
}

bool_t xdr_MMDB_FETCHSS_TIME6_args(XDR *xdrs, MMDB_FETCHSS_TIME6_args *a)
{
    return text(xdrs, &a->client) && xdr_times64_t(xdrs, &a->times) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHSS_PREV6_args(XDR *xdrs, MMDB_FETCHSS_PREV6_args *a)
{
    return id(xdrs, &a->ssid);
}

bool_t xdr_MMDB_FETCHSS_RANGE6_args(XDR *xdrs, MMDB_FETCHSS_RANGE6_args *a)
{
    return text(xdrs, &a->client) && text(xdrs, &a->ssname) && attrs(xdrs, &a->query) &&
           optional(xdrs, &a->range, xdr_mmdb_range) && i32(xdrs, &a->num) &&
           attrs(xdrs, &a->query2) && id(xdrs, &a->after) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_ENUMSS_NAME6_args(XDR *xdrs, MMDB_ENUMSS_NAME6_args *a)
{
    return text(xdrs, &a->client) && text(xdrs, &a->ssname);
}

bool_t xdr_MMDB_NEW_VOLUME6_args(XDR *xdrs, MMDB_NEW_VOLUME6_args *a)
{
    return id(xdrs, &a->volid);
}

bool_t xdr_MMDB_UPDATE_VOLUME6_args(XDR *xdrs, MMDB_UPDATE_VOLUME6_args *a)
{
    return optional(xdrs, &a->vol, xdr_vol_t);
}

bool_t xdr_MMDB_DELETE_VOLUME6_args(XDR *xdrs, MMDB_DELETE_VOLUME6_args *a)
{
    return id(xdrs, &a->volid) && u32(xdrs, &a->stamp);
}

bool_t xdr_MMDB_FETCHVOL_FAMILY6_args(XDR *xdrs, MMDB_FETCHVOL_FAMILY6_args *a)
{
    return text(xdrs, &a->text1) && text(xdrs, &a->text2) && u32(xdrs, &a->num1) &&
           u32(xdrs, &a->num2) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHVOL_ID6_args(XDR *xdrs, MMDB_FETCHVOL_ID6_args *a)
{
    return id(xdrs, &a->volid) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHVOL_NAME6_args(XDR *xdrs, MMDB_FETCHVOL_NAME6_args *a)
{
    return text(xdrs, &a->name) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHVOL_POOL6_args(XDR *xdrs, MMDB_FETCHVOL_POOL6_args *a)
{
    return text(xdrs, &a->pool) && u32(xdrs, &a->num1) && u32(xdrs, &a->num2) &&
           flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHVOL_BARCODE6_args(XDR *xdrs, MMDB_FETCHVOL_BARCODE6_args *a)
{
    return text(xdrs, &a->barcode) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_FETCHVOL_LOCATION6_args(XDR *xdrs, MMDB_FETCHVOL_LOCATION6_args *a)
{
    return text(xdrs, &a->location) && ref(xdrs, &a->range, xdr_mmdb_range) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_SELECT_VOL6_args(XDR *xdrs, MMDB_SELECT_VOL6_args *a)
{
    return optional(xdrs, &a->info, xdr_select_vol_info) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_ASM_DATA6_args(XDR *xdrs, MMDB_ASM_DATA6_args *a)
{
    return xdr_mmdbasm_action(xdrs, &a->action) && text(xdrs, &a->text);
}

bool_t xdr_MMDB_MANAGE6_args(XDR *xdrs, MMDB_MANAGE6_args *a)
{
    return xdr_mmdbmanage_action(xdrs, &a->action) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_HINT_args(XDR *xdrs, MMDB_HINT_args *a)
{
    return attrs(xdrs, &a->hints);
}

bool_t xdr_MMDB_GET_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_GET_CLIENT_ID_MAP_args *a)
{
    return optional(xdrs, &a->map, xdr_client_id_map);
}

bool_t xdr_MMDB_SET_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_SET_CLIENT_ID_MAP_args *a)
{
    return optional(xdrs, &a->map, xdr_client_id_map) && i32(xdrs, &a->num);
}

bool_t xdr_MMDB_UPDATE_VOL_OP_args(XDR *xdrs, MMDB_UPDATE_VOL_OP_args *a)
{
    return optional(xdrs, &a->vol, xdr_vol_t) && u32(xdrs, &a->op) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_UPDATE_VOLUMES_OP_args(XDR *xdrs, MMDB_UPDATE_VOLUMES_OP_args *a)
{
    return ref(xdrs, &a->vols, xdr_vol_lst) && u32(xdrs, &a->op) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_GET_VOLUMES_BY_ATTRS_args(XDR *xdrs, MMDB_GET_VOLUMES_BY_ATTRS_args *a)
{
    return attrs(xdrs, &a->query) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_UPDATE_SS_LST6_args(XDR *xdrs, MMDB_UPDATE_SS_LST6_args *a)
{
    return ref(xdrs, &a->list, xdr_ss_lst);
}

bool_t xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args(XDR *xdrs, MMDB_NEW_SS6_IN_TIME_RANGE_args *a)
{
    return id(xdrs, &a->ssid) && i64(xdrs, &a->start) && i64(xdrs, &a->end) &&
           id(xdrs, &a->clientid) && optional(xdrs, &a->opt_char, xdr_char1);
}

bool_t xdr_MMDB_DELETE_SS_LST6_args(XDR *xdrs, MMDB_DELETE_SS_LST6_args *a)
{
    return ref(xdrs, &a->list, xdr_ssid_lst);
}

bool_t xdr_MMDB_RES_SYNC_args(XDR *xdrs, MMDB_RES_SYNC_args *a)
{
    return xdr_resource(xdrs, &a->res) && i32(xdrs, &a->num);
}

bool_t xdr_MMDB_DELETE_CLONES_args(XDR *xdrs, MMDB_DELETE_CLONES_args *a)
{
    return optional(xdrs, &a->list, xdr_ss_clone_del_lst);
}

bool_t xdr_MMDB_DELETE_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_DELETE_CLIENT_ID_MAP_args *a)
{
    return optional(xdrs, &a->map, xdr_client_id_map);
}

bool_t xdr_MMDB_MERGE_CLIENTS_args(XDR *xdrs, MMDB_MERGE_CLIENTS_args *a)
{
    return optional(xdrs, &a->map, xdr_client_id_map) && xdr_vallist_p(xdrs, &a->values);
}

bool_t xdr_MMDB_NEW_SS6_IN_TIME_RANGE_V2_args(XDR *xdrs, MMDB_NEW_SS6_IN_TIME_RANGE_V2_args *a)
{
    return id(xdrs, &a->ssid) && i64(xdrs, &a->start) && i64(xdrs, &a->end) &&
           id(xdrs, &a->clientid) && text(xdrs, &a->client) && attrs(xdrs, &a->attrs);
}

bool_t xdr_MMDB_FETCHSS_TIME_ANY_CLIENT_args(XDR *xdrs, MMDB_FETCHSS_TIME_ANY_CLIENT_args *a)
{
    return xdr_times64_t(xdrs, &a->times) && attrs(xdrs, &a->query) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_ADD_FRAGMENT_args(XDR *xdrs, MMDB_ADD_FRAGMENT_args *a)
{
    return id(xdrs, &a->ssid) && i64(xdrs, &a->cloneid) && optional(xdrs, &a->frag, xdr_ssfrag_t);
}

bool_t xdr_MMDB_FETCH_CLONE_ATTRIBUTES_args(XDR *xdrs, MMDB_FETCH_CLONE_ATTRIBUTES_args *a)
{
    return id(xdrs, &a->ssid) && i64(xdrs, &a->cloneid);
}

bool_t xdr_MMDB_FETCHSS_FLAGS_BY_VOL_args(XDR *xdrs, MMDB_FETCHSS_FLAGS_BY_VOL_args *a)
{
    return id(xdrs, &a->volid) && u32(xdrs, &a->num1) && u32(xdrs, &a->num2);
}

bool_t xdr_MMDB_UPDATE_CLONE_FLAGS_args(XDR *xdrs, MMDB_UPDATE_CLONE_FLAGS_args *a)
{
    return optional(xdrs, &a->ssids, xdr_ssids_t) && id(xdrs, &a->id) && u32(xdrs, &a->flags) &&
           __qjmo_xdr_enum(xdrs, &a->action);
}

bool_t xdr_MMDB_FETCHSS_HISTORY_args(XDR *xdrs, MMDB_FETCHSS_HISTORY_args *a)
{
    return id(xdrs, &a->id) && i64(xdrs, &a->time) && optional(xdrs, &a->range, xdr_mmdb_range) &&
           attrs(xdrs, &a->attrs1) && attrs(xdrs, &a->attrs2);
}

bool_t xdr_MMDB_INSERT_SSLIST_args(XDR *xdrs, MMDB_INSERT_SSLIST_args *a)
{
    return xdr_ss_lst_ptr(xdrs, &a->list) && id(xdrs, &a->id);
}

bool_t xdr_MMDB_MERGE_CONTENT_args(XDR *xdrs, MMDB_MERGE_CONTENT_args *a)
{
    return xdr_vol_lst_ptr(xdrs, &a->vols) && xdr_ss_lst_ptr(xdrs, &a->sss) &&
           optional(xdrs, &a->maps, xdr_client_id_map_lst);
}

bool_t xdr_MMDB_BACKOUT_MERGED_VOLUMES_args(XDR *xdrs, MMDB_BACKOUT_MERGED_VOLUMES_args *a)
{
    return text_max(xdrs, &a->name, MMDB_BACKOUT_NAME_MAX) && flag(xdrs, &a->flag);
}

bool_t xdr_MMDB_MERGED_VOL_CLEAN_args(XDR *xdrs, MMDB_MERGED_VOL_CLEAN_args *a)
{
    return optional(xdrs, &a->list, xdr_ss_vols_lst);
}

void *clntmmdb_null_6(CLIENT *clnt, void *)
{
    static char token;
    if (!clnt)
        return nullptr;
    const timeval tv{QVRMMDB_TIMEOUT_SEC, 0};
    if (CLNT_CALL(clnt, MMDBPROC_NULL, reinterpret_cast<xdrproc_t>(none), nullptr,
                  reinterpret_cast<xdrproc_t>(none), nullptr, tv) != RPC_SUCCESS)
        return nullptr;
    return &token;
}

ss_rslt *clntmmdb_new_ss6_6(const qjui_t *ssid, int64_t time, CLIENT *clnt, ss_rslt *res)
{
    MMDB_NEW_SS6_args a{mut(ssid), time};
    return call(clnt, MMDBPROC_NEW_SS6, xdr_MMDB_NEW_SS6_args, &a, xdr_ss_rslt, res);
}

errinfo *clntmmdb_update_ss6_6(const ss_t *ss, CLIENT *clnt, errinfo *res)
{
    MMDB_UPDATE_SS6_args a{mut(ss)};
    return call(clnt, MMDBPROC_UPDATE_SS6, xdr_MMDB_UPDATE_SS6_args, &a, xdr_errinfo, res);
}

errinfo *clntmmdb_delete_ss6_6(const qjui_t *ssid, uint32_t stamp, CLIENT *clnt, errinfo *res)
{
    MMDB_DELETE_SS6_args a{mut(ssid), stamp};
    return call(clnt, MMDBPROC_DELETE_SS6, xdr_MMDB_DELETE_SS6_args, &a, xdr_errinfo, res);
}

ss_rslt *clntmmdb_fetchss_id6_6(uint32_t count, const qjui_t *ids, bool_t flag, CLIENT *clnt,
                                ss_rslt *res)
{
    MMDB_FETCHSS_ID6_args a{{count, mut(ids)}, flag};
    return call(clnt, MMDBPROC_FETCHSS_ID6, xdr_MMDB_FETCHSS_ID6_args, &a, xdr_ss_rslt, res);
}

ss_rslt *clntmmdb_fetchss_name6_6(bool_t flag1, const char *client, const char *ssname,
                                  const attr *query, int64_t time, int32_t num, bool_t flag2,
                                  CLIENT *clnt, ss_rslt *res)
{
    MMDB_FETCHSS_NAME6_args a{flag1, mut(client), mut(ssname), mut(query), time, num, flag2};
    return call(clnt, MMDBPROC_FETCHSS_NAME6, xdr_MMDB_FETCHSS_NAME6_args, &a, xdr_ss_rslt, res);
}

ss_rslt *clntmmdb_fetchss_time6_6(const char *client, uint32_t count, const int64_t *times,
                                  bool_t flag, CLIENT *clnt, ss_rslt *res)
{
    MMDB_FETCHSS_TIME6_args a{mut(client), {count, mut(times)}, flag};
    return call(clnt, MMDBPROC_FETCHSS_TIME6, xdr_MMDB_FETCHSS_TIME6_args, &a, xdr_ss_rslt, res);
}

ss_rslt *clntmmdb_fetchss_prev6_6(const qjui_t *ssid, CLIENT *clnt, ss_rslt *res)
{
    MMDB_FETCHSS_PREV6_args a{mut(ssid)};
    return call(clnt, MMDBPROC_FETCHSS_PREV6, xdr_MMDB_FETCHSS_PREV6_args, &a, xdr_ss_rslt, res);
}

ssr_rslt *clntmmdb_fetchss_range6_6(const char *client, const char *ssname, const attr *query,
                                    const mmdb_range *range, int32_t num, const attr *query2,
                                    const qjui_t *after, bool_t flag, CLIENT *clnt, ssr_rslt *res)
{
    MMDB_FETCHSS_RANGE6_args a{mut(client), mut(ssname), mut(query), mut(range),
                               num,         mut(query2), mut(after), flag};
    return call(clnt, MMDBPROC_FETCHSS_RANGE6, xdr_MMDB_FETCHSS_RANGE6_args, &a, xdr_ssr_rslt, res);
}

ss_rslt *clntmmdb_enumss_name6_6(const char *client, const char *ssname, CLIENT *clnt, ss_rslt *res)
{
    MMDB_ENUMSS_NAME6_args a{mut(client), mut(ssname)};
    return call(clnt, MMDBPROC_ENUMSS_NAME6, xdr_MMDB_ENUMSS_NAME6_args, &a, xdr_ss_rslt, res);
}

vol_rslt *clntmmdb_new_volume6_6(const qjui_t *volid, CLIENT *clnt, vol_rslt *res)
{
    MMDB_NEW_VOLUME6_args a{mut(volid)};
    return call(clnt, MMDBPROC_NEW_VOLUME6, xdr_MMDB_NEW_VOLUME6_args, &a, xdr_vol_rslt, res);
}

errinfo *clntmmdb_update_volume6_6(const vol_t *vol, CLIENT *clnt, errinfo *res)
{
    MMDB_UPDATE_VOLUME6_args a{mut(vol)};
    return call(clnt, MMDBPROC_UPDATE_VOLUME6, xdr_MMDB_UPDATE_VOLUME6_args, &a, xdr_errinfo, res);
}

errinfo *clntmmdb_delete_volume6_6(const qjui_t *volid, uint32_t stamp, CLIENT *clnt, errinfo *res)
{
    MMDB_DELETE_VOLUME6_args a{mut(volid), stamp};
    return call(clnt, MMDBPROC_DELETE_VOLUME6, xdr_MMDB_DELETE_VOLUME6_args, &a, xdr_errinfo, res);
}

vol_rslt *clntmmdb_fetchvol_family6_6(const char *text1, const char *text2, uint32_t num1,
                                      uint32_t num2, bool_t flag, CLIENT *clnt, vol_rslt *res)
{
    MMDB_FETCHVOL_FAMILY6_args a{mut(text1), mut(text2), num1, num2, flag};
    return call(clnt, MMDBPROC_FETCHVOL_FAMILY6, xdr_MMDB_FETCHVOL_FAMILY6_args, &a, xdr_vol_rslt,
                res);
}

vol_rslt *clntmmdb_fetchvol_id6_6(const qjui_t *volid, bool_t flag, CLIENT *clnt, vol_rslt *res)
{
    MMDB_FETCHVOL_ID6_args a{mut(volid), flag};
    return call(clnt, MMDBPROC_FETCHVOL_ID6, xdr_MMDB_FETCHVOL_ID6_args, &a, xdr_vol_rslt, res);
}

vol_rslt *clntmmdb_fetchvol_name6_6(const char *name, bool_t flag, CLIENT *clnt, vol_rslt *res)
{
    MMDB_FETCHVOL_NAME6_args a{mut(name), flag};
    return call(clnt, MMDBPROC_FETCHVOL_NAME6, xdr_MMDB_FETCHVOL_NAME6_args, &a, xdr_vol_rslt, res);
}

vol_rslt *clntmmdb_fetchvol_pool6_6(const char *pool, uint32_t num1, uint32_t num2, bool_t flag,
                                    CLIENT *clnt, vol_rslt *res)
{
    MMDB_FETCHVOL_POOL6_args a{mut(pool), num1, num2, flag};
    return call(clnt, MMDBPROC_FETCHVOL_POOL6, xdr_MMDB_FETCHVOL_POOL6_args, &a, xdr_vol_rslt, res);
}

vol_rslt *clntmmdb_fetchvol_barcode6_6(const char *barcode, bool_t flag, CLIENT *clnt,
                                       vol_rslt *res)
{
    MMDB_FETCHVOL_BARCODE6_args a{mut(barcode), flag};
    return call(clnt, MMDBPROC_FETCHVOL_BARCODE6, xdr_MMDB_FETCHVOL_BARCODE6_args, &a, xdr_vol_rslt,
                res);
}

vol_rslt *clntmmdb_fetchvol_location6_6(const char *location, const mmdb_range *range, bool_t flag,
                                        CLIENT *clnt, vol_rslt *res)
{
    if (!range)
        return refuse(res);
    MMDB_FETCHVOL_LOCATION6_args a{mut(location), mut(range), flag};
    return call(clnt, MMDBPROC_FETCHVOL_LOCATION6, xdr_MMDB_FETCHVOL_LOCATION6_args, &a,
                xdr_vol_rslt, res);
}

vol_rslt *clntmmdb_enum_all_locations6_6(CLIENT *clnt, vol_rslt *res)
{
    return call(clnt, MMDBPROC_ENUM_ALL_LOCATIONS6, none, static_cast<void *>(nullptr),
                xdr_vol_rslt, res);
}

volr_rslt *clntmmdb_select_vol6_6(const select_vol_info *info, bool_t flag, CLIENT *clnt,
                                  volr_rslt *res)
{
    MMDB_SELECT_VOL6_args a{mut(info), flag};
    return call(clnt, MMDBPROC_SELECT_VOL6, xdr_MMDB_SELECT_VOL6_args, &a, xdr_volr_rslt, res);
}

errinfo *clntmmdb_asm_data6_6(mmdbasm_action action, const char *t, CLIENT *clnt, errinfo *res)
{
    MMDB_ASM_DATA6_args a{action, mut(t)};
    return call(clnt, MMDBPROC_ASM_DATA6, xdr_MMDB_ASM_DATA6_args, &a, xdr_errinfo, res);
}

errinfo *clntmmdb_manage6_6(mmdbmanage_action action, bool_t flag, CLIENT *clnt, errinfo *res)
{
    MMDB_MANAGE6_args a{action, flag};
    return call(clnt, MMDBPROC_MANAGE6, xdr_MMDB_MANAGE6_args, &a, xdr_errinfo, res);
}

errinfo *clntmmdb_hint_6(const attr *hints, CLIENT *clnt, errinfo *res)
{
    MMDB_HINT_args a{mut(hints)};
    return call(clnt, MMDBPROC_HINT, xdr_MMDB_HINT_args, &a, xdr_errinfo, res);
}

client_id_rslt *clntmmdb_get_client_id_map_6(const client_id_map *map, CLIENT *clnt,
                                             client_id_rslt *res)
{
    MMDB_GET_CLIENT_ID_MAP_args a{mut(map)};
    return call(clnt, MMDBPROC_GET_CLIENT_ID_MAP, xdr_MMDB_GET_CLIENT_ID_MAP_args, &a,
                xdr_client_id_rslt, res);
}

client_id_rslt *clntmmdb_set_client_id_map_6(const client_id_map *map, int32_t num, CLIENT *clnt,
                                             client_id_rslt *res)
{
    MMDB_SET_CLIENT_ID_MAP_args a{mut(map), num};
    return call(clnt, MMDBPROC_SET_CLIENT_ID_MAP, xdr_MMDB_SET_CLIENT_ID_MAP_args, &a,
                xdr_client_id_rslt, res);
}

ss_rslt *clntmmdb_fetchcvr_id6_6(uint32_t count, const qjui_t *ids, bool_t flag, CLIENT *clnt,
                                 ss_rslt *res)
{
    MMDB_FETCHCVR_ID6_args a{{count, mut(ids)}, flag};
    return call(clnt, MMDBPROC_FETCHCVR_ID6, xdr_MMDB_FETCHCVR_ID6_args, &a, xdr_ss_rslt, res);
}

errinfo *clntmmdb_update_vol_op_6(const vol_t *vol, uint32_t op, bool_t flag, CLIENT *clnt,
                                  errinfo *res)
{
    MMDB_UPDATE_VOL_OP_args a{mut(vol), op, flag};
    return call(clnt, MMDBPROC_UPDATE_VOL_OP, xdr_MMDB_UPDATE_VOL_OP_args, &a, xdr_errinfo, res);
}

volf_rslt *clntmmdb_update_volumes_op_6(const vol_lst *vols, uint32_t op, bool_t flag, CLIENT *clnt,
                                        volf_rslt *res)
{
    if (!vols)
        return refuse(res);
    MMDB_UPDATE_VOLUMES_OP_args a{mut(vols), op, flag};
    return call(clnt, MMDBPROC_UPDATE_VOLUMES_OP, xdr_MMDB_UPDATE_VOLUMES_OP_args, &a,
                xdr_volf_rslt, res);
}

volr_rslt *clntmmdb_get_volumes_by_attrs_6(const attr *query, bool_t flag, CLIENT *clnt,
                                           volr_rslt *res)
{
    MMDB_GET_VOLUMES_BY_ATTRS_args a{mut(query), flag};
    return call(clnt, MMDBPROC_GET_VOLUMES_BY_ATTRS, xdr_MMDB_GET_VOLUMES_BY_ATTRS_args, &a,
                xdr_volr_rslt, res);
}

ssid_rslt *clntmmdb_update_ss_lst6_6(const ss_lst *list, CLIENT *clnt, ssid_rslt *res)
{
    if (!list)
        return refuse(res);
    MMDB_UPDATE_SS_LST6_args a{mut(list)};
    return call(clnt, MMDBPROC_UPDATE_SS_LST6, xdr_MMDB_UPDATE_SS_LST6_args, &a, xdr_ssid_rslt,
                res);
}

ss_rslt *clntmmdb_new_ss6_in_time_range_6(const qjui_t *ssid, int64_t start, int64_t end,
                                          const qjui_t *clientid, CLIENT *clnt, ss_rslt *res)
{
    MMDB_NEW_SS6_IN_TIME_RANGE_args a{mut(ssid), start, end, mut(clientid), nullptr};
    return call(clnt, MMDBPROC_NEW_SS6_IN_TIME_RANGE, xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args, &a,
                xdr_ss_rslt, res);
}

ssid_rslt *clntmmdb_delete_ss_lst6_6(const ssid_lst *list, CLIENT *clnt, ssid_rslt *res)
{
    if (!list)
        return refuse(res);
    MMDB_DELETE_SS_LST6_args a{mut(list)};
    return call(clnt, MMDBPROC_DELETE_SS_LST6, xdr_MMDB_DELETE_SS_LST6_args, &a, xdr_ssid_rslt,
                res);
}

errinfo *clntmmdb_res_sync_6(resource res_arg, int32_t num, CLIENT *clnt, errinfo *res)
{
    MMDB_RES_SYNC_args a{res_arg, num};
    return call(clnt, MMDBPROC_RES_SYNC, xdr_MMDB_RES_SYNC_args, &a, xdr_errinfo, res);
}

ssid_rslt *clntmmdb_delete_clones_6(const ss_clone_del_lst *list, CLIENT *clnt, ssid_rslt *res)
{
    MMDB_DELETE_CLONES_args a{mut(list)};
    return call(clnt, MMDBPROC_DELETE_CLONES, xdr_MMDB_DELETE_CLONES_args, &a, xdr_ssid_rslt, res);
}

errinfo *clntmmdb_delete_client_id_map_6(const client_id_map *map, CLIENT *clnt, errinfo *res)
{
    MMDB_DELETE_CLIENT_ID_MAP_args a{mut(map)};
    return call(clnt, MMDBPROC_DELETE_CLIENT_ID_MAP, xdr_MMDB_DELETE_CLIENT_ID_MAP_args, &a,
                xdr_errinfo, res);
}

errinfo *clntmmdb_merge_clients_6(const client_id_map *map, const val *values, CLIENT *clnt,
                                  errinfo *res)
{
    MMDB_MERGE_CLIENTS_args a{mut(map), mut(values)};
    return call(clnt, MMDBPROC_MERGE_CLIENTS, xdr_MMDB_MERGE_CLIENTS_args, &a, xdr_errinfo, res);
}

ss_rslt *clntmmdb_new_ss6_in_time_range_v2_6(const qjui_t *ssid, int64_t start, int64_t end,
                                             const qjui_t *clientid, const char *client,
                                             const attr *al, CLIENT *clnt, ss_rslt *res)
{
    MMDB_NEW_SS6_IN_TIME_RANGE_V2_args a{mut(ssid),     start,       end,
                                         mut(clientid), mut(client), mut(al)};
    return call(clnt, MMDBPROC_NEW_SS6_IN_TIME_RANGE_V2, xdr_MMDB_NEW_SS6_IN_TIME_RANGE_V2_args, &a,
                xdr_ss_rslt, res);
}

ss_rslt *clntmmdb_fetchss_time_any_client_6(uint32_t count, const int64_t *times, const attr *query,
                                            bool_t flag, CLIENT *clnt, ss_rslt *res)
{
    MMDB_FETCHSS_TIME_ANY_CLIENT_args a{{count, mut(times)}, mut(query), flag};
    return call(clnt, MMDBPROC_FETCHSS_TIME_ANY_CLIENT, xdr_MMDB_FETCHSS_TIME_ANY_CLIENT_args, &a,
                xdr_ss_rslt, res);
}

errinfo *clntmmdb_add_fragment_6(const qjui_t *ssid, int64_t cloneid, const ssfrag_t *frag,
                                 CLIENT *clnt, errinfo *res)
{
    MMDB_ADD_FRAGMENT_args a{mut(ssid), cloneid, mut(frag)};
    return call(clnt, MMDBPROC_ADD_FRAGMENT, xdr_MMDB_ADD_FRAGMENT_args, &a, xdr_errinfo, res);
}

attr **clntmmdb_fetch_clone_attributes_6(const qjui_t *ssid, int64_t cloneid, CLIENT *clnt,
                                         attr **res)
{
    MMDB_FETCH_CLONE_ATTRIBUTES_args a{mut(ssid), cloneid};
    return call(clnt, MMDBPROC_FETCH_CLONE_ATTRIBUTES, xdr_MMDB_FETCH_CLONE_ATTRIBUTES_args, &a,
                xdr_attrlist_ref, res);
}

ssids_rslt *clntmmdb_fetchss_flags_by_vol_6(const qjui_t *volid, uint32_t num1, uint32_t num2,
                                            CLIENT *clnt, ssids_rslt *res)
{
    MMDB_FETCHSS_FLAGS_BY_VOL_args a{mut(volid), num1, num2};
    return call(clnt, MMDBPROC_FETCHSS_FLAGS_BY_VOL, xdr_MMDB_FETCHSS_FLAGS_BY_VOL_args, &a,
                xdr_ssids_rslt, res);
}

errinfo *clntmmdb_update_clone_flags_6(const ssids_t *ssids, const qjui_t *cid, uint32_t flags,
                                       int32_t action, CLIENT *clnt, errinfo *res)
{
    MMDB_UPDATE_CLONE_FLAGS_args a{mut(ssids), mut(cid), flags, action};
    return call(clnt, MMDBPROC_UPDATE_CLONE_FLAGS, xdr_MMDB_UPDATE_CLONE_FLAGS_args, &a,
                xdr_errinfo, res);
}

history_rslt *clntmmdb_fetchss_history_6(const qjui_t *hid, int64_t time, const mmdb_range *range,
                                         const attr *attrs1, const attr *attrs2, CLIENT *clnt,
                                         history_rslt *res)
{
    MMDB_FETCHSS_HISTORY_args a{mut(hid), time, mut(range), mut(attrs1), mut(attrs2)};
    return call(clnt, MMDBPROC_FETCHSS_HISTORY, xdr_MMDB_FETCHSS_HISTORY_args, &a, xdr_history_rslt,
                res);
}

errinfo *clntmmdb_insert_sslist_6(const ss_lst *list, const qjui_t *iid, CLIENT *clnt, errinfo *res)
{
    MMDB_INSERT_SSLIST_args a{mut(list), mut(iid)};
    return call(clnt, MMDBPROC_INSERT_SSLIST, xdr_MMDB_INSERT_SSLIST_args, &a, xdr_errinfo, res);
}

errinfo *clntmmdb_merge_content_6(const vol_lst *vols, const ss_lst *sss,
                                  const client_id_map_lst *maps, CLIENT *clnt, errinfo *res)
{
    MMDB_MERGE_CONTENT_args a{mut(vols), mut(sss), mut(maps)};
    return call(clnt, MMDBPROC_MERGE_CONTENT, xdr_MMDB_MERGE_CONTENT_args, &a, xdr_errinfo, res);
}

backout_rslt *clntmmdb_backout_merged_volumes_6(const char *name, bool_t flag, CLIENT *clnt,
                                                backout_rslt *res)
{
    MMDB_BACKOUT_MERGED_VOLUMES_args a{mut(name), flag};
    return call(clnt, MMDBPROC_BACKOUT_MERGED_VOLUMES, xdr_MMDB_BACKOUT_MERGED_VOLUMES_args, &a,
                xdr_backout_rslt, res);
}

errinfo *clntmmdb_merged_vol_clean_6(const ss_vols_lst *list, CLIENT *clnt, errinfo *res)
{
    MMDB_MERGED_VOL_CLEAN_args a{mut(list)};
    return call(clnt, MMDBPROC_MERGED_VOL_CLEAN, xdr_MMDB_MERGED_VOL_CLEAN_args, &a, xdr_errinfo,
                res);
}
