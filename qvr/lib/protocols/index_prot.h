// Client side of the index daemon (program 390105, versions 5 and 6): its
// records in wire order and one client stub per procedure.
//
// XDR routines encode, decode and free by the stream's direction; a decoded
// record owns what it points at (malloc'ed) and is released with its routine
// and the free stream. Unions are plain structures: the discriminant, then
// every arm's fields, of which only the selected one is on the wire.
// Stubs take the procedure's arguments, then the CLIENT, then caller storage
// for the result; they zero the storage, wait at most 25 seconds and return
// it (the caller frees its contents) or absent after any RPC failure, what a
// failed decode left released. One thread per CLIENT.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/lockbox.h"  // qvrstatus, qvrstat, xdr_qvrstat
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

struct CLIENT;
struct attr;

constexpr unsigned long QVRFX_PROG = 390105;
constexpr unsigned long QVRFX_VERS5 = 5;
constexpr unsigned long QVRFX_VERS6 = 6;
constexpr long QVRFX_TIMEOUT_SEC = 25;

// Version 6 procedures.
enum : unsigned long {
    QVRFX_NULL_6 = 0,
    QVRFX_START_6 = 1,
    QVRFX_END_6 = 2,
    QVRFX_STORE_6 = 3,
    QVRFX_DELETE_SS_6 = 4,
    QVRFX_LOOKUP_6 = 5,
    QVRFX_DELETE_CLIENT_6 = 6,
    QVRFX_MANAGE_6 = 7,
    QVRFX_INFO_6 = 8,
    QVRFX_SET_6 = 9,
    QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6 = 10,
    QVRFX_MULTI_STORE_6 = 11,
    QVRFX_SEARCH_6 = 12,
};
// Version 5 procedures.
enum : unsigned long {
    QVRFX_NULL = 0,
    QVRFX_START = 1,
    QVRFX_END = 2,
    QVRFX_STORE = 3,
    QVRFX_DELETE = 4,
    QVRFX_DELETE_SS = 5,
    QVRFX_UPDATE = 6,
    QVRFX_LOOKUP = 7,
    QVRFX_DELETE_CLIENT = 8,
    QVRFX_MANAGE = 9,
    QVRFX_INFO = 10,
    QVRFX_SESSIONS = 11,
    QVRFX_FLUSH = 12,
};

constexpr uint32_t QVRFX_ERRSTRING_MAX = 1536;
constexpr uint32_t QVRFX_MAX_KEYS = 10000;
constexpr uint32_t QVRFX_MAX_TIMES = 100;
constexpr uint32_t QVRFX_LAST_SIZE = 32;

// ---- status records ----
typedef qvrstat *qvrstatp;
// Status 0 carries a count, 1 an errinfo.
struct qvrstat_lst {
    int32_t status;
    uint32_t count;
    errinfo err;
};
typedef char *errstring;
bool_t xdr_qvrstatus(XDR *xdrs, int32_t *status);
bool_t xdr_qvrstatp(XDR *xdrs, qvrstatp *stat);
bool_t xdr_qvrstat_lst(XDR *xdrs, qvrstat_lst *stat);
bool_t xdr_errstring(XDR *xdrs, errstring *text);

// ---- index records ----
// The version 6 entry is the save record, byte for byte.
typedef saverec idxrec6;
typedef idxrec6 *idxrec6p;
struct idxrec6a {
    uint32_t idxrec6a_len;
    idxrec6p *idxrec6a_val;
};
// The version 5 entry: the same record with 32-bit id, size and save time.
typedef saverec v5idxrec;
typedef v5idxrec *saverecp;
struct sreca {
    uint32_t sreca_len;
    saverecp *sreca_val;
};
bool_t xdr_idxrec6(XDR *xdrs, idxrec6 *rec);
bool_t xdr_idxrec6p(XDR *xdrs, idxrec6p *rec);
bool_t xdr_idxrec6a(XDR *xdrs, idxrec6a *recs);
// Encodes the low 32 bits; decodes id and size widened with zeros, the save
// time with its sign.
bool_t xdr_v5idxrec(XDR *xdrs, v5idxrec *rec);
bool_t xdr_saverecp(XDR *xdrs, saverecp *rec);
bool_t xdr_sreca(XDR *xdrs, sreca *recs);

// ---- session records ----
struct qvrfx_handle {
    uint32_t qvrfx_handle_len;
    char *qvrfx_handle_val;
};
enum qvrfx_stype : int32_t {
    QVRFX_STYPE_QUERY = 0,
    QVRFX_STYPE_SAVE = 1,
    QVRFX_STYPE_PURGE = 2,
    QVRFX_STYPE_PARTIAL = 3,
};
struct qvrfx_start_res {
    int32_t status;
    qvrfx_handle handle;  // status 0
    errinfo err;          // status 1
};
enum qvrfx_endop : int32_t { QVRFX_ABORT = 0, QVRFX_COMMIT = 1, QVRFX_COMMIT_PURGE = 2 };
constexpr int32_t QVRFXMANAGE_CROSSCHECK = 1;
struct qvrfx_last {
    char bytes[QVRFX_LAST_SIZE];
};
struct qvrfx_times {
    uint32_t qvrfx_times_len;
    int64_t *qvrfx_times_val;
};
typedef qvrfx_times qvrfx5_times;  // 32-bit signed on the wire
struct qvrfx_stat {
    uint64_t counters[3];
};
typedef qvrfx_stat qvrfx5_stat;  // 32-bit unsigned on the wire
bool_t xdr_qvrfx_handle(XDR *xdrs, qvrfx_handle *h);
bool_t xdr_qvrfx_stype(XDR *xdrs, int32_t *t);
bool_t xdr_qvrfx_start_res(XDR *xdrs, qvrfx_start_res *res);
bool_t xdr_qvrfx_endop(XDR *xdrs, int32_t *op);
bool_t xdr_qvrfxmanage_action(XDR *xdrs, int32_t *action);
bool_t xdr_qvrfx_last(XDR *xdrs, qvrfx_last *last);
bool_t xdr_qvrfx_times(XDR *xdrs, qvrfx_times *times);
bool_t xdr_qvrfx5_times(XDR *xdrs, qvrfx5_times *times);
bool_t xdr_qvrfx_stat(XDR *xdrs, qvrfx_stat *stat);
bool_t xdr_qvrfx5_stat(XDR *xdrs, qvrfx5_stat *stat);

// ---- version 6 queries ----
enum qvrfx_time_match : int32_t {
    QVRFX_TM_NONE = 0,
    QVRFX_TM_EQUAL = 1,
    QVRFX_TM_AFTER = 5,
    QVRFX_TM_ASOF = 7,
    QVRFX_TM_RANGE = 8,
};
struct qvrfx6_timerange {
    int64_t begin;
    int64_t end;
};
struct qvrfx6_qtime {
    int32_t match;
    int64_t time;            // every match but 0 and 8
    qvrfx6_timerange range;  // match 8
};
struct qvrfx6_query {
    char *path;
    fileid *fid;  // optional
    uint32_t name_space;
    qvrfx6_qtime qtime;
};
struct qvrfx6_search {
    char *text1;
    char *text2;
    uint32_t number;
    qvrfx6_qtime qtime;
};
enum lookup_key_t : int32_t { LOOKUP_KEY_PATH = 1, LOOKUP_KEY_FID = 2 };
struct qvrfx6_filter_key {
    int32_t kind;
    char *path;   // kind 1
    fileid *fid;  // kind 2, optional
};
typedef qvrfx6_filter_key qvrfx6_query_filter;
enum lookup_type_t : int32_t { LOOKUP_KEYLIST = 1, LOOKUP_PREFIX = 2, LOOKUP_NOKEY = 3 };
enum lookup_ret_type_t : int32_t { LOOKUP_RET_ALL = 1, LOOKUP_RET_LATEST = 2 };
struct qvrfx6_keylist {
    uint32_t keys_len;
    qvrfx6_filter_key *keys_val;
};
struct qvrfx6_lookup_keys {
    int32_t type;
    qvrfx6_keylist keys;  // type 1 (at most 10000) and 2 (at most 1)
    int32_t ret_type;     // type 1
    uint32_t level;       // type 2
    int32_t level_comp;   // type 2
};
struct qvrfx6_qtimes {
    uint32_t times_len;
    qvrfx6_qtime *times_val;
};
struct qvrfx6_multi_query {
    uint32_t name_space;
    qvrfx6_lookup_keys keys;
    unsigned long limit;
    qvrfx6_qtimes times;  // at most 100
};
bool_t xdr_qvrfx_time_match(XDR *xdrs, int32_t *m);
bool_t xdr_qvrfx6_timerange(XDR *xdrs, qvrfx6_timerange *r);
bool_t xdr_qvrfx6_qtime(XDR *xdrs, qvrfx6_qtime *t);
bool_t xdr_qvrfx6_query(XDR *xdrs, qvrfx6_query *q);
bool_t xdr_qvrfx6_search(XDR *xdrs, qvrfx6_search *s);
bool_t xdr_lookup_key_t(XDR *xdrs, int32_t *k);
bool_t xdr_qvrfx6_filter_key(XDR *xdrs, qvrfx6_filter_key *k);
bool_t xdr_qvrfx6_query_filter(XDR *xdrs, qvrfx6_query_filter *k);
bool_t xdr_lookup_type_t(XDR *xdrs, int32_t *t);
bool_t xdr_lookup_level_comp_type(XDR *xdrs, int32_t *t);
bool_t xdr_lookup_ret_type_t(XDR *xdrs, int32_t *t);
bool_t xdr_qvrfx6_lookup_keys(XDR *xdrs, qvrfx6_lookup_keys *k);
bool_t xdr_qvrfx6_multi_query(XDR *xdrs, qvrfx6_multi_query *q);

// ---- version 6 results ----
struct qvrfx6_lookup_res {
    int32_t status;
    qvrfx_last *cursor;  // status 0; absent: the lookup is complete
    idxrec6a records;    // status 0
    errinfo err;         // status 1
};
struct qvrfx6_info_res {
    int32_t status;
    qvrfx_stat stat;
    errinfo err;
};
struct qvrfx6_one_lookup_res {
    int32_t status;
    idxrec6a records;
    errinfo err;
};
struct qvrfx6_results {
    uint32_t results_len;
    qvrfx6_one_lookup_res *results_val;
};
struct qvrfx6_multi_lookup_res {
    int32_t status;
    qvrfx_last *cursor;
    qvrfx6_results results;  // at most 10000, in the request's key order
    errinfo err;
};
bool_t xdr_qvrfx6_lookup_res(XDR *xdrs, qvrfx6_lookup_res *r);
bool_t xdr_qvrfx6_info_res(XDR *xdrs, qvrfx6_info_res *r);
bool_t xdr_qvrfx6_one_lookup_res(XDR *xdrs, qvrfx6_one_lookup_res *r);
bool_t xdr_qvrfx6_multi_lookup_res(XDR *xdrs, qvrfx6_multi_lookup_res *r);

// ---- version 5 queries and results ----
struct qvrfx_qtime {
    int32_t match;
    int64_t time;  // signed 32-bit on the wire
};
struct qvrfx_query {
    char *name;
    fileid *fid;  // optional
    qvrfx_qtime qtime;
};
struct qvrfx_lookup_res {
    int32_t status;
    qvrfx_last *cursor;
    sreca records;
    errinfo err;
};
struct qvrfx_info_res {
    int32_t status;
    qvrfx5_stat stat;
    errinfo err;
};
struct qvrfx_sinfo {
    char *name1;
    char *name2;
    unsigned long number;
    int32_t stype;
    char *name3;
    char *name4;
};
struct qvrfx_sessions {
    uint32_t qvrfx_sessions_len;
    qvrfx_sinfo *qvrfx_sessions_val;
};
struct qvrfx_sessions_res {
    int32_t status;
    qvrfx_sessions sessions;
    errinfo err;
};
bool_t xdr_qvrfx_qtime(XDR *xdrs, qvrfx_qtime *t);
bool_t xdr_qvrfx_query(XDR *xdrs, qvrfx_query *q);
bool_t xdr_qvrfx_lookup_res(XDR *xdrs, qvrfx_lookup_res *r);
bool_t xdr_qvrfx_info_res(XDR *xdrs, qvrfx_info_res *r);
bool_t xdr_qvrfx_sinfo(XDR *xdrs, qvrfx_sinfo *s);
bool_t xdr_qvrfx_sessions(XDR *xdrs, qvrfx_sessions *s);
bool_t xdr_qvrfx_sessions_res(XDR *xdrs, qvrfx_sessions_res *r);

// ---- older key and time records ----
enum qvr_dtype : int32_t { QVR_KEY_NAME = 0, QVR_KEY_FID = 1, QVR_KEY_NONE = 2 };
struct qvr_key {
    int32_t kind;
    char *name;  // kind 0
    fileid fid;  // kind 1
};
enum qvr_qtype : int32_t { QVR_QT_NONE = 0, QVR_QT_ASOF = 1, QVR_QT_EXACT = 2 };
struct qvr_qtime {
    int32_t kind;
    int64_t time;  // kind 1 (signed 32-bit on the wire)
};
bool_t xdr_qvr_dtype(XDR *xdrs, int32_t *k);
bool_t xdr_qvr_key(XDR *xdrs, qvr_key *k);
bool_t xdr_qvr_qtype(XDR *xdrs, int32_t *k);
// Kind 2 has no arm: it fails to code.
bool_t xdr_qvr_qtime(XDR *xdrs, qvr_qtime *t);

// ---- argument records ----
struct QVRFX_START_6_args {
    char *client;
    uint32_t name_space;
    int32_t stype;
};
struct QVRFX_END_6_args {
    qvrfx_handle handle;
    int32_t endop;
};
struct QVRFX_STORE_6_args {
    qvrfx_handle handle;
    bool_t synchronous;
    idxrec6p record;
};
struct QVRFX_DELETE_SS_6_args {
    qvrfx_handle handle;
    qvrfx_times times;
};
struct QVRFX_LOOKUP_6_args {
    qvrfx_handle handle;
    qvrfx_last *cursor;
    qvrfx6_query query;
    unsigned long limit;
};
struct QVRFX_DELETE_CLIENT_6_args {
    char *client;
};
struct QVRFX_MANAGE_6_args {
    char *client;
    int32_t action;
};
struct QVRFX_INFO_6_args {
    char *client;
    qvrfx6_query query;
};
struct QVRFX_SET_6_args {
    qvrfx_handle handle;
    attr *attrs;  // optional
};
struct QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args {
    qvrfx_handle handle;
    qvrfx6_multi_query query;
    qvrfx_last *cursor;
};
struct QVRFX_MULTI_STORE_6_args {
    qvrfx_handle handle;
    idxrec6a *records;  // optional
};
struct QVRFX_SEARCH_6_args {
    qvrfx_handle handle;
    qvrfx_last *cursor;
    qvrfx6_search search;
    unsigned long limit;
};
struct QVRFX_START_args {
    char *client;
    unsigned long name_space;
    int32_t stype;
};
typedef QVRFX_END_6_args QVRFX_END_args;
struct QVRFX_STORE_args {
    qvrfx_handle handle;
    v5idxrec record;
    bool_t flag;
};
struct QVRFX_DELETE_args {
    qvrfx_handle handle;
    qvrfx_query query;
    bool_t flag;
};
struct QVRFX_DELETE_SS_args {
    qvrfx_handle handle;
    qvrfx5_times times;
    bool_t flag;
};
struct QVRFX_UPDATE_args {
    qvrfx_handle handle;
    qvrfx_query query;
    v5idxrec record;
};
struct QVRFX_LOOKUP_args {
    qvrfx_handle handle;
    qvrfx_last *cursor;
    qvrfx_query query;
    unsigned long limit;
};
typedef QVRFX_DELETE_CLIENT_6_args QVRFX_DELETE_CLIENT_args;
struct QVRFX_MANAGE_args {
    char *client;
    int32_t action;
    bool_t flag1;
    int32_t number;
    bool_t flag2;
};
struct QVRFX_INFO_args {
    char *client;
    unsigned long name_space;
    qvrfx_query query;
};
struct QVRFX_FLUSH_args {
    char *client;
};
bool_t xdr_QVRFX_START_6_args(XDR *xdrs, QVRFX_START_6_args *a);
bool_t xdr_QVRFX_END_6_args(XDR *xdrs, QVRFX_END_6_args *a);
bool_t xdr_QVRFX_STORE_6_args(XDR *xdrs, QVRFX_STORE_6_args *a);
bool_t xdr_QVRFX_DELETE_SS_6_args(XDR *xdrs, QVRFX_DELETE_SS_6_args *a);
bool_t xdr_QVRFX_LOOKUP_6_args(XDR *xdrs, QVRFX_LOOKUP_6_args *a);
bool_t xdr_QVRFX_DELETE_CLIENT_6_args(XDR *xdrs, QVRFX_DELETE_CLIENT_6_args *a);
bool_t xdr_QVRFX_MANAGE_6_args(XDR *xdrs, QVRFX_MANAGE_6_args *a);
bool_t xdr_QVRFX_INFO_6_args(XDR *xdrs, QVRFX_INFO_6_args *a);
bool_t xdr_QVRFX_SET_6_args(XDR *xdrs, QVRFX_SET_6_args *a);
bool_t xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args(XDR *xdrs,
                                                 QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args *a);
bool_t xdr_QVRFX_MULTI_STORE_6_args(XDR *xdrs, QVRFX_MULTI_STORE_6_args *a);
bool_t xdr_QVRFX_SEARCH_6_args(XDR *xdrs, QVRFX_SEARCH_6_args *a);
bool_t xdr_QVRFX_START_args(XDR *xdrs, QVRFX_START_args *a);
bool_t xdr_QVRFX_END_args(XDR *xdrs, QVRFX_END_args *a);
bool_t xdr_QVRFX_STORE_args(XDR *xdrs, QVRFX_STORE_args *a);
bool_t xdr_QVRFX_DELETE_args(XDR *xdrs, QVRFX_DELETE_args *a);
bool_t xdr_QVRFX_DELETE_SS_args(XDR *xdrs, QVRFX_DELETE_SS_args *a);
bool_t xdr_QVRFX_UPDATE_args(XDR *xdrs, QVRFX_UPDATE_args *a);
bool_t xdr_QVRFX_LOOKUP_args(XDR *xdrs, QVRFX_LOOKUP_args *a);
bool_t xdr_QVRFX_DELETE_CLIENT_args(XDR *xdrs, QVRFX_DELETE_CLIENT_args *a);
bool_t xdr_QVRFX_MANAGE_args(XDR *xdrs, QVRFX_MANAGE_args *a);
bool_t xdr_QVRFX_INFO_args(XDR *xdrs, QVRFX_INFO_args *a);
bool_t xdr_QVRFX_FLUSH_args(XDR *xdrs, QVRFX_FLUSH_args *a);

// ---- version 6 stubs ----
// True when the ping succeeded.
bool clntqvrfx_null_6_6(CLIENT *clnt);
qvrfx_start_res *clntqvrfx_start_6_6(const char *client, uint32_t name_space, int32_t stype,
                                     CLIENT *clnt, qvrfx_start_res *res);
qvrstat *clntqvrfx_end_6_6(uint32_t hlen, const char *hval, int32_t endop, CLIENT *clnt,
                           qvrstat *res);
qvrstat *clntqvrfx_store_6_6(uint32_t hlen, const char *hval, bool_t synchronous, idxrec6 *record,
                             CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_delete_ss_6_6(uint32_t hlen, const char *hval, qvrfx_times times, CLIENT *clnt,
                                 qvrstat *res);
qvrfx6_lookup_res *clntqvrfx_lookup_6_6(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                        qvrfx6_query query, unsigned long limit, CLIENT *clnt,
                                        qvrfx6_lookup_res *res);
qvrstat *clntqvrfx_delete_client_6_6(const char *client, CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_manage_6_6(const char *client, int32_t action, CLIENT *clnt, qvrstat *res);
qvrfx6_info_res *clntqvrfx_info_6_6(const char *client, qvrfx6_query query, CLIENT *clnt,
                                    qvrfx6_info_res *res);
qvrstat *clntqvrfx_set_6_6(uint32_t hlen, const char *hval, attr *attrs, CLIENT *clnt,
                           qvrstat *res);
qvrfx6_multi_lookup_res *clntqvrfx_multikey_lookup_by_range_6_6(uint32_t hlen, const char *hval,
                                                                qvrfx6_multi_query query,
                                                                qvrfx_last *cursor, CLIENT *clnt,
                                                                qvrfx6_multi_lookup_res *res);
qvrstat_lst *clntqvrfx_multi_store_6_6(uint32_t hlen, const char *hval, idxrec6a *records,
                                       CLIENT *clnt, qvrstat_lst *res);
qvrfx6_lookup_res *clntqvrfx_search_6_6(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                        qvrfx6_search search, unsigned long limit, CLIENT *clnt,
                                        qvrfx6_lookup_res *res);

// ---- version 5 stubs ----
bool clntqvrfx_null_5(CLIENT *clnt);
qvrfx_start_res *clntqvrfx_start_5(const char *client, unsigned long name_space, int32_t stype,
                                   CLIENT *clnt, qvrfx_start_res *res);
qvrstat *clntqvrfx_end_5(uint32_t hlen, const char *hval, int32_t endop, CLIENT *clnt,
                         qvrstat *res);
qvrstat *clntqvrfx_store_5(uint32_t hlen, const char *hval, v5idxrec record, bool_t flag,
                           CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_delete_5(uint32_t hlen, const char *hval, qvrfx_query query, bool_t flag,
                            CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_delete_ss_5(uint32_t hlen, const char *hval, qvrfx5_times times, bool_t flag,
                               CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_update_5(uint32_t hlen, const char *hval, qvrfx_query query, v5idxrec record,
                            CLIENT *clnt, qvrstat *res);
qvrfx_lookup_res *clntqvrfx_lookup_5(uint32_t hlen, const char *hval, qvrfx_last *cursor,
                                     qvrfx_query query, unsigned long limit, CLIENT *clnt,
                                     qvrfx_lookup_res *res);
qvrstat *clntqvrfx_delete_client_5(const char *client, CLIENT *clnt, qvrstat *res);
qvrstat *clntqvrfx_manage_5(const char *client, int32_t action, bool_t flag1, int32_t number,
                            bool_t flag2, CLIENT *clnt, qvrstat *res);
qvrfx_info_res *clntqvrfx_info_5(const char *client, unsigned long name_space, qvrfx_query query,
                                 CLIENT *clnt, qvrfx_info_res *res);
qvrfx_sessions_res *clntqvrfx_sessions_5(CLIENT *clnt, qvrfx_sessions_res *res);
// The reply is void: a non-absent marker on success, absent on failure.
void *clntqvrfx_flush_5(const char *client, CLIENT *clnt);
