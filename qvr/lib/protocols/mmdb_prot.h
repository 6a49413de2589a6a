// Client stubs of the media database daemon (program 390107 version 6) and
// their argument records.
//
// Every stub takes the procedure's arguments, the CLIENT handle, then the
// caller's result storage: it zeroes the storage, calls with a 25-second
// time-out and returns the storage with the decoded reply (the caller frees
// it with the result's routine on the free stream __xdr), or returns absent
// after freeing a partial reply; the reason is the handle's error. Stubs keep
// nothing: they are reentrant, but calls on one handle must not overlap.
// Absent strings are sent as "", absent optional records as one 0 word.
#pragma once

#include <cstdint>

#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"

struct CLIENT;

constexpr unsigned long QVRMMDB_PROG = 390107;
constexpr unsigned long QVRMMDB_VERS = 6;
constexpr long QVRMMDB_TIMEOUT_SEC = 25;
constexpr uint32_t MMDB_BACKOUT_NAME_MAX = 128;

enum : unsigned long {
    MMDBPROC_NULL = 0,
    MMDBPROC_NEW_SS6 = 50,
    MMDBPROC_UPDATE_SS6 = 51,
    MMDBPROC_DELETE_SS6 = 52,
    MMDBPROC_FETCHSS_ID6 = 53,
    MMDBPROC_FETCHSS_NAME6 = 54,
    MMDBPROC_FETCHSS_TIME6 = 55,
    MMDBPROC_FETCHSS_PREV6 = 56,
    MMDBPROC_FETCHSS_RANGE6 = 57,
    MMDBPROC_ENUMSS_NAME6 = 58,
    MMDBPROC_NEW_VOLUME6 = 60,
    MMDBPROC_UPDATE_VOLUME6 = 61,
    MMDBPROC_DELETE_VOLUME6 = 62,
    MMDBPROC_FETCHVOL_FAMILY6 = 63,
    MMDBPROC_FETCHVOL_ID6 = 64,
    MMDBPROC_FETCHVOL_NAME6 = 65,
    MMDBPROC_FETCHVOL_POOL6 = 68,
    MMDBPROC_FETCHVOL_BARCODE6 = 69,
    MMDBPROC_FETCHVOL_LOCATION6 = 70,
    MMDBPROC_ENUM_ALL_LOCATIONS6 = 71,
    MMDBPROC_SELECT_VOL6 = 72,
    MMDBPROC_ASM_DATA6 = 73,
    MMDBPROC_MANAGE6 = 74,
    MMDBPROC_HINT = 75,
    MMDBPROC_GET_CLIENT_ID_MAP = 76,
    MMDBPROC_SET_CLIENT_ID_MAP = 77,
    MMDBPROC_FETCHCVR_ID6 = 78,
    MMDBPROC_UPDATE_VOL_OP = 79,
    MMDBPROC_UPDATE_VOLUMES_OP = 80,
    MMDBPROC_GET_VOLUMES_BY_ATTRS = 81,
    MMDBPROC_UPDATE_SS_LST6 = 82,
    MMDBPROC_NEW_SS6_IN_TIME_RANGE = 83,
    MMDBPROC_DELETE_SS_LST6 = 84,
    MMDBPROC_RES_SYNC = 85,
    MMDBPROC_DELETE_CLONES = 86,
    MMDBPROC_DELETE_CLIENT_ID_MAP = 87,
    MMDBPROC_MERGE_CLIENTS = 88,
    MMDBPROC_NEW_SS6_IN_TIME_RANGE_V2 = 89,
    MMDBPROC_FETCHSS_TIME_ANY_CLIENT = 90,
    MMDBPROC_ADD_FRAGMENT = 91,
    MMDBPROC_FETCH_CLONE_ATTRIBUTES = 93,
    MMDBPROC_FETCHSS_FLAGS_BY_VOL = 94,
    MMDBPROC_UPDATE_CLONE_FLAGS = 95,
    MMDBPROC_FETCHSS_HISTORY = 96,
    MMDBPROC_INSERT_SSLIST = 97,
    MMDBPROC_MERGE_CONTENT = 98,
    MMDBPROC_BACKOUT_MERGED_VOLUMES = 99,
    MMDBPROC_MERGED_VOL_CLEAN = 100,
};

// Argument records, fields in wire order. A `qjui_t *` is an optional id
// (present flag, then 20 bytes); the list fields of procedures 80, 82 and
// 84 are references: their first node must be present.
struct MMDB_NEW_SS6_args {
    qjui_t *ssid;
    int64_t time;
};
struct MMDB_UPDATE_SS6_args {
    ss_t *ss;
};
struct MMDB_DELETE_SS6_args {
    qjui_t *ssid;
    uint32_t stamp;
};
struct MMDB_FETCHSS_ID6_args {
    ssids_t ssids;
    bool_t flag;
};
typedef MMDB_FETCHSS_ID6_args MMDB_FETCHCVR_ID6_args;
struct MMDB_FETCHSS_NAME6_args {
    bool_t flag1;
    char *client;
    char *ssname;
    attr *query;
    int64_t time;
    int32_t num;
    bool_t flag2;
};
struct MMDB_FETCHSS_TIME6_args {
    char *client;
    times64_t times;
    bool_t flag;
};
struct MMDB_FETCHSS_PREV6_args {
    qjui_t *ssid;
};
struct MMDB_FETCHSS_RANGE6_args {
    char *client;
    char *ssname;
    attr *query;
    mmdb_range *range;
    int32_t num;
    attr *query2;
    qjui_t *after;
    bool_t flag;
};
struct MMDB_ENUMSS_NAME6_args {
    char *client;
    char *ssname;
};
struct MMDB_NEW_VOLUME6_args {
    qjui_t *volid;
};
struct MMDB_UPDATE_VOLUME6_args {
    vol_t *vol;
};
struct MMDB_DELETE_VOLUME6_args {
    qjui_t *volid;
    uint32_t stamp;
};
struct MMDB_FETCHVOL_FAMILY6_args {
    char *text1;
    char *text2;
    uint32_t num1;
    uint32_t num2;
    bool_t flag;
};
struct MMDB_FETCHVOL_ID6_args {
    qjui_t *volid;
    bool_t flag;
};
struct MMDB_FETCHVOL_NAME6_args {
    char *name;
    bool_t flag;
};
struct MMDB_FETCHVOL_POOL6_args {
    char *pool;
    uint32_t num1;
    uint32_t num2;
    bool_t flag;
};
struct MMDB_FETCHVOL_BARCODE6_args {
    char *barcode;
    bool_t flag;
};
struct MMDB_FETCHVOL_LOCATION6_args {
    char *location;
    mmdb_range *range;
    bool_t flag;
};
struct MMDB_SELECT_VOL6_args {
    select_vol_info *info;
    bool_t flag;
};
struct MMDB_ASM_DATA6_args {
    mmdbasm_action action;
    char *text;
};
struct MMDB_MANAGE6_args {
    mmdbmanage_action action;
    bool_t flag;
};
struct MMDB_HINT_args {
    attr *hints;
};
struct MMDB_GET_CLIENT_ID_MAP_args {
    client_id_map *map;
};
struct MMDB_SET_CLIENT_ID_MAP_args {
    client_id_map *map;
    int32_t num;
};
struct MMDB_UPDATE_VOL_OP_args {
    vol_t *vol;
    uint32_t op;
    bool_t flag;
};
struct MMDB_UPDATE_VOLUMES_OP_args {
    vol_lst *vols;
    uint32_t op;
    bool_t flag;
};
struct MMDB_GET_VOLUMES_BY_ATTRS_args {
    attr *query;
    bool_t flag;
};
struct MMDB_UPDATE_SS_LST6_args {
    ss_lst *list;
};
// The trailing character is optional: a present flag, then one XDR char.
struct MMDB_NEW_SS6_IN_TIME_RANGE_args {
    qjui_t *ssid;
    int64_t start;
    int64_t end;
    qjui_t *clientid;
    char *opt_char;
};
struct MMDB_DELETE_SS_LST6_args {
    ssid_lst *list;
};
struct MMDB_RES_SYNC_args {
    resource res;
    int32_t num;
};
struct MMDB_DELETE_CLONES_args {
    ss_clone_del_lst *list;
};
struct MMDB_DELETE_CLIENT_ID_MAP_args {
    client_id_map *map;
};
struct MMDB_MERGE_CLIENTS_args {
    client_id_map *map;
    val *values;
};
struct MMDB_NEW_SS6_IN_TIME_RANGE_V2_args {
    qjui_t *ssid;
    int64_t start;
    int64_t end;
    qjui_t *clientid;
    char *client;
    attr *attrs;
};
struct MMDB_FETCHSS_TIME_ANY_CLIENT_args {
    times64_t times;
    attr *query;
    bool_t flag;
};
struct MMDB_ADD_FRAGMENT_args {
    qjui_t *ssid;
    int64_t cloneid;
    ssfrag_t *frag;
};
struct MMDB_FETCH_CLONE_ATTRIBUTES_args {
    qjui_t *ssid;
    int64_t cloneid;
};
struct MMDB_FETCHSS_FLAGS_BY_VOL_args {
    qjui_t *volid;
    uint32_t num1;
    uint32_t num2;
};
struct MMDB_UPDATE_CLONE_FLAGS_args {
    ssids_t *ssids;
    qjui_t *id;
    uint32_t flags;
    int32_t action;
};
struct MMDB_FETCHSS_HISTORY_args {
    qjui_t *id;
    int64_t time;
    mmdb_range *range;
    attr *attrs1;
    attr *attrs2;
};
struct MMDB_INSERT_SSLIST_args {
    ss_lst *list;
    qjui_t *id;
};
struct MMDB_MERGE_CONTENT_args {
    vol_lst *vols;
    ss_lst *sss;
    client_id_map_lst *maps;
};
// The name is refused when longer than MMDB_BACKOUT_NAME_MAX bytes.
struct MMDB_BACKOUT_MERGED_VOLUMES_args {
    char *name;
    bool_t flag;
};
struct MMDB_MERGED_VOL_CLEAN_args {
    ss_vols_lst *list;
};

bool_t xdr_MMDB_NEW_SS6_args(XDR *xdrs, MMDB_NEW_SS6_args *a);
bool_t xdr_MMDB_UPDATE_SS6_args(XDR *xdrs, MMDB_UPDATE_SS6_args *a);
bool_t xdr_MMDB_DELETE_SS6_args(XDR *xdrs, MMDB_DELETE_SS6_args *a);
bool_t xdr_MMDB_FETCHSS_ID6_args(XDR *xdrs, MMDB_FETCHSS_ID6_args *a);
bool_t xdr_MMDB_FETCHCVR_ID6_args(XDR *xdrs, MMDB_FETCHCVR_ID6_args *a);
bool_t xdr_MMDB_FETCHSS_NAME6_args(XDR *xdrs, MMDB_FETCHSS_NAME6_args *a);
bool_t xdr_MMDB_FETCHSS_TIME6_args(XDR *xdrs, MMDB_FETCHSS_TIME6_args *a);
bool_t xdr_MMDB_FETCHSS_PREV6_args(XDR *xdrs, MMDB_FETCHSS_PREV6_args *a);
bool_t xdr_MMDB_FETCHSS_RANGE6_args(XDR *xdrs, MMDB_FETCHSS_RANGE6_args *a);
bool_t xdr_MMDB_ENUMSS_NAME6_args(XDR *xdrs, MMDB_ENUMSS_NAME6_args *a);
bool_t xdr_MMDB_NEW_VOLUME6_args(XDR *xdrs, MMDB_NEW_VOLUME6_args *a);
bool_t xdr_MMDB_UPDATE_VOLUME6_args(XDR *xdrs, MMDB_UPDATE_VOLUME6_args *a);
bool_t xdr_MMDB_DELETE_VOLUME6_args(XDR *xdrs, MMDB_DELETE_VOLUME6_args *a);
bool_t xdr_MMDB_FETCHVOL_FAMILY6_args(XDR *xdrs, MMDB_FETCHVOL_FAMILY6_args *a);
bool_t xdr_MMDB_FETCHVOL_ID6_args(XDR *xdrs, MMDB_FETCHVOL_ID6_args *a);
bool_t xdr_MMDB_FETCHVOL_NAME6_args(XDR *xdrs, MMDB_FETCHVOL_NAME6_args *a);
bool_t xdr_MMDB_FETCHVOL_POOL6_args(XDR *xdrs, MMDB_FETCHVOL_POOL6_args *a);
bool_t xdr_MMDB_FETCHVOL_BARCODE6_args(XDR *xdrs, MMDB_FETCHVOL_BARCODE6_args *a);
bool_t xdr_MMDB_FETCHVOL_LOCATION6_args(XDR *xdrs, MMDB_FETCHVOL_LOCATION6_args *a);
bool_t xdr_MMDB_SELECT_VOL6_args(XDR *xdrs, MMDB_SELECT_VOL6_args *a);
bool_t xdr_MMDB_ASM_DATA6_args(XDR *xdrs, MMDB_ASM_DATA6_args *a);
bool_t xdr_MMDB_MANAGE6_args(XDR *xdrs, MMDB_MANAGE6_args *a);
bool_t xdr_MMDB_HINT_args(XDR *xdrs, MMDB_HINT_args *a);
bool_t xdr_MMDB_GET_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_GET_CLIENT_ID_MAP_args *a);
bool_t xdr_MMDB_SET_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_SET_CLIENT_ID_MAP_args *a);
bool_t xdr_MMDB_UPDATE_VOL_OP_args(XDR *xdrs, MMDB_UPDATE_VOL_OP_args *a);
bool_t xdr_MMDB_UPDATE_VOLUMES_OP_args(XDR *xdrs, MMDB_UPDATE_VOLUMES_OP_args *a);
bool_t xdr_MMDB_GET_VOLUMES_BY_ATTRS_args(XDR *xdrs, MMDB_GET_VOLUMES_BY_ATTRS_args *a);
bool_t xdr_MMDB_UPDATE_SS_LST6_args(XDR *xdrs, MMDB_UPDATE_SS_LST6_args *a);
bool_t xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args(XDR *xdrs, MMDB_NEW_SS6_IN_TIME_RANGE_args *a);
bool_t xdr_MMDB_DELETE_SS_LST6_args(XDR *xdrs, MMDB_DELETE_SS_LST6_args *a);
bool_t xdr_MMDB_RES_SYNC_args(XDR *xdrs, MMDB_RES_SYNC_args *a);
bool_t xdr_MMDB_DELETE_CLONES_args(XDR *xdrs, MMDB_DELETE_CLONES_args *a);
bool_t xdr_MMDB_DELETE_CLIENT_ID_MAP_args(XDR *xdrs, MMDB_DELETE_CLIENT_ID_MAP_args *a);
bool_t xdr_MMDB_MERGE_CLIENTS_args(XDR *xdrs, MMDB_MERGE_CLIENTS_args *a);
bool_t xdr_MMDB_NEW_SS6_IN_TIME_RANGE_V2_args(XDR *xdrs, MMDB_NEW_SS6_IN_TIME_RANGE_V2_args *a);
bool_t xdr_MMDB_FETCHSS_TIME_ANY_CLIENT_args(XDR *xdrs, MMDB_FETCHSS_TIME_ANY_CLIENT_args *a);
bool_t xdr_MMDB_ADD_FRAGMENT_args(XDR *xdrs, MMDB_ADD_FRAGMENT_args *a);
bool_t xdr_MMDB_FETCH_CLONE_ATTRIBUTES_args(XDR *xdrs, MMDB_FETCH_CLONE_ATTRIBUTES_args *a);
bool_t xdr_MMDB_FETCHSS_FLAGS_BY_VOL_args(XDR *xdrs, MMDB_FETCHSS_FLAGS_BY_VOL_args *a);
bool_t xdr_MMDB_UPDATE_CLONE_FLAGS_args(XDR *xdrs, MMDB_UPDATE_CLONE_FLAGS_args *a);
bool_t xdr_MMDB_FETCHSS_HISTORY_args(XDR *xdrs, MMDB_FETCHSS_HISTORY_args *a);
bool_t xdr_MMDB_INSERT_SSLIST_args(XDR *xdrs, MMDB_INSERT_SSLIST_args *a);
bool_t xdr_MMDB_MERGE_CONTENT_args(XDR *xdrs, MMDB_MERGE_CONTENT_args *a);
bool_t xdr_MMDB_BACKOUT_MERGED_VOLUMES_args(XDR *xdrs, MMDB_BACKOUT_MERGED_VOLUMES_args *a);
bool_t xdr_MMDB_MERGED_VOL_CLEAN_args(XDR *xdrs, MMDB_MERGED_VOL_CLEAN_args *a);

// A non-absent token when the server answered; `unused` is ignored.
void *clntmmdb_null_6(CLIENT *clnt, void *unused);
ss_rslt *clntmmdb_new_ss6_6(const qjui_t *ssid, int64_t time, CLIENT *clnt, ss_rslt *res);
errinfo *clntmmdb_update_ss6_6(const ss_t *ss, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_delete_ss6_6(const qjui_t *ssid, uint32_t stamp, CLIENT *clnt, errinfo *res);
ss_rslt *clntmmdb_fetchss_id6_6(uint32_t count, const qjui_t *ids, bool_t flag, CLIENT *clnt,
                                ss_rslt *res);
ss_rslt *clntmmdb_fetchss_name6_6(bool_t flag1, const char *client, const char *ssname,
                                  const attr *query, int64_t time, int32_t num, bool_t flag2,
                                  CLIENT *clnt, ss_rslt *res);
ss_rslt *clntmmdb_fetchss_time6_6(const char *client, uint32_t count, const int64_t *times,
                                  bool_t flag, CLIENT *clnt, ss_rslt *res);
ss_rslt *clntmmdb_fetchss_prev6_6(const qjui_t *ssid, CLIENT *clnt, ss_rslt *res);
ssr_rslt *clntmmdb_fetchss_range6_6(const char *client, const char *ssname, const attr *query,
                                    const mmdb_range *range, int32_t num, const attr *query2,
                                    const qjui_t *after, bool_t flag, CLIENT *clnt, ssr_rslt *res);
ss_rslt *clntmmdb_enumss_name6_6(const char *client, const char *ssname, CLIENT *clnt,
                                 ss_rslt *res);
vol_rslt *clntmmdb_new_volume6_6(const qjui_t *volid, CLIENT *clnt, vol_rslt *res);
errinfo *clntmmdb_update_volume6_6(const vol_t *vol, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_delete_volume6_6(const qjui_t *volid, uint32_t stamp, CLIENT *clnt, errinfo *res);
vol_rslt *clntmmdb_fetchvol_family6_6(const char *text1, const char *text2, uint32_t num1,
                                      uint32_t num2, bool_t flag, CLIENT *clnt, vol_rslt *res);
vol_rslt *clntmmdb_fetchvol_id6_6(const qjui_t *volid, bool_t flag, CLIENT *clnt, vol_rslt *res);
vol_rslt *clntmmdb_fetchvol_name6_6(const char *name, bool_t flag, CLIENT *clnt, vol_rslt *res);
vol_rslt *clntmmdb_fetchvol_pool6_6(const char *pool, uint32_t num1, uint32_t num2, bool_t flag,
                                    CLIENT *clnt, vol_rslt *res);
vol_rslt *clntmmdb_fetchvol_barcode6_6(const char *barcode, bool_t flag, CLIENT *clnt,
                                       vol_rslt *res);
// The range is required (sent inline); absent fails without a call.
vol_rslt *clntmmdb_fetchvol_location6_6(const char *location, const mmdb_range *range, bool_t flag,
                                        CLIENT *clnt, vol_rslt *res);
vol_rslt *clntmmdb_enum_all_locations6_6(CLIENT *clnt, vol_rslt *res);
volr_rslt *clntmmdb_select_vol6_6(const select_vol_info *info, bool_t flag, CLIENT *clnt,
                                  volr_rslt *res);
errinfo *clntmmdb_asm_data6_6(mmdbasm_action action, const char *text, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_manage6_6(mmdbmanage_action action, bool_t flag, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_hint_6(const attr *hints, CLIENT *clnt, errinfo *res);
client_id_rslt *clntmmdb_get_client_id_map_6(const client_id_map *map, CLIENT *clnt,
                                             client_id_rslt *res);
client_id_rslt *clntmmdb_set_client_id_map_6(const client_id_map *map, int32_t num, CLIENT *clnt,
                                             client_id_rslt *res);
ss_rslt *clntmmdb_fetchcvr_id6_6(uint32_t count, const qjui_t *ids, bool_t flag, CLIENT *clnt,
                                 ss_rslt *res);
errinfo *clntmmdb_update_vol_op_6(const vol_t *vol, uint32_t op, bool_t flag, CLIENT *clnt,
                                  errinfo *res);
// Lists of procedures 80, 82 and 84: absent fails without a call.
volf_rslt *clntmmdb_update_volumes_op_6(const vol_lst *vols, uint32_t op, bool_t flag, CLIENT *clnt,
                                        volf_rslt *res);
volr_rslt *clntmmdb_get_volumes_by_attrs_6(const attr *query, bool_t flag, CLIENT *clnt,
                                           volr_rslt *res);
ssid_rslt *clntmmdb_update_ss_lst6_6(const ss_lst *list, CLIENT *clnt, ssid_rslt *res);
// Sends the optional character absent.
ss_rslt *clntmmdb_new_ss6_in_time_range_6(const qjui_t *ssid, int64_t start, int64_t end,
                                          const qjui_t *clientid, CLIENT *clnt, ss_rslt *res);
ssid_rslt *clntmmdb_delete_ss_lst6_6(const ssid_lst *list, CLIENT *clnt, ssid_rslt *res);
errinfo *clntmmdb_res_sync_6(resource res_arg, int32_t num, CLIENT *clnt, errinfo *res);
ssid_rslt *clntmmdb_delete_clones_6(const ss_clone_del_lst *list, CLIENT *clnt, ssid_rslt *res);
errinfo *clntmmdb_delete_client_id_map_6(const client_id_map *map, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_merge_clients_6(const client_id_map *map, const val *values, CLIENT *clnt,
                                  errinfo *res);
ss_rslt *clntmmdb_new_ss6_in_time_range_v2_6(const qjui_t *ssid, int64_t start, int64_t end,
                                             const qjui_t *clientid, const char *client,
                                             const attr *attrs, CLIENT *clnt, ss_rslt *res);
ss_rslt *clntmmdb_fetchss_time_any_client_6(uint32_t count, const int64_t *times, const attr *query,
                                            bool_t flag, CLIENT *clnt, ss_rslt *res);
errinfo *clntmmdb_add_fragment_6(const qjui_t *ssid, int64_t cloneid, const ssfrag_t *frag,
                                 CLIENT *clnt, errinfo *res);
// Decodes into *res (an attribute list the caller frees with attrlist_free).
attr **clntmmdb_fetch_clone_attributes_6(const qjui_t *ssid, int64_t cloneid, CLIENT *clnt,
                                         attr **res);
ssids_rslt *clntmmdb_fetchss_flags_by_vol_6(const qjui_t *volid, uint32_t num1, uint32_t num2,
                                            CLIENT *clnt, ssids_rslt *res);
errinfo *clntmmdb_update_clone_flags_6(const ssids_t *ssids, const qjui_t *id, uint32_t flags,
                                       int32_t action, CLIENT *clnt, errinfo *res);
history_rslt *clntmmdb_fetchss_history_6(const qjui_t *id, int64_t time, const mmdb_range *range,
                                         const attr *attrs1, const attr *attrs2, CLIENT *clnt,
                                         history_rslt *res);
errinfo *clntmmdb_insert_sslist_6(const ss_lst *list, const qjui_t *id, CLIENT *clnt, errinfo *res);
errinfo *clntmmdb_merge_content_6(const vol_lst *vols, const ss_lst *sss,
                                  const client_id_map_lst *maps, CLIENT *clnt, errinfo *res);
backout_rslt *clntmmdb_backout_merged_volumes_6(const char *name, bool_t flag, CLIENT *clnt,
                                                backout_rslt *res);
errinfo *clntmmdb_merged_vol_clean_6(const ss_vols_lst *list, CLIENT *clnt, errinfo *res);
