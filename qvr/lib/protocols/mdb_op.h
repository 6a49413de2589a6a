// The media-database operation records that remote monitoring procedures 41
// and 42 carry: an operation with its typed parameter record, and the status
// of a running operation.
//
// Every routine encodes, decodes and frees by the stream's direction; a
// decoded record owns its lists, strings and optional records, and its
// routine run on __xdr releases them and clears the pointers. "u_long"
// fields are unsigned long in memory and 4 bytes on the wire (encoding a
// value above 2^32-1 fails). An absent string encodes as the empty one.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

enum mdb_op_type_t : int32_t {
    MDB_OP_NOT_SET = 0,
    MDB_OP_DEL_VOL_INDEX = 1,
    MDB_OP_DEL_VOL = 2,
    MDB_OP_MARK_VOL = 3,
    MDB_OP_SET_VOL_FLAGS = 4,
    MDB_OP_SET_VOL_LOCATION = 5,
    MDB_OP_DEL_SS_INDEX = 6,
    MDB_OP_DEL_SS = 7,
    MDB_OP_MARK_SS = 8,
    MDB_OP_SET_SS_FLAGS = 9,
    MDB_OP_DEL_CLONE = 10,
    MDB_OP_MARK_CLONE = 11,
    MDB_OP_SET_CLONE_FLAGS = 12,
    MDB_OP_SYNC_VOLS = 13,
    MDB_OP_NULL = 14,
    MDB_OP_CHANGE_SS_EXP = 15,
    mdb_op_type_t_Dummy = INT32_MIN,  // 0x80000000: fixes the width only
};

enum mdb_op_status_t : int32_t {
    MDB_OP_UNKNOWN = 1,
    MDB_OP_QUEUED = 2,
    MDB_IN_PROGRESS = 3,
    MDB_OP_DONE = 4,
    MDB_OP_FAILED = 5,
    mdb_op_status_t_Dummy = INT32_MIN,
};

// Names of the values; "UNKNOWN" for a value not listed. Static texts.
const char *mdb_op_type_to_str(int32_t type);
const char *mdb_op_status_to_str(int32_t status);

// Parameter records; each begins with the ids it applies to (on the way
// back: the ids that could not be processed).
struct del_vol_index_t {
    val *ids;
    unsigned long reserved;
};
struct del_vol_t {
    val *ids;
    unsigned long reserved;
    bool_t remove;
};
struct mark_vol_t {
    val *ids;
    unsigned long first;
    unsigned long second;
};
struct set_vol_flags_t {
    val *ids;
    unsigned long flags;
};
struct set_vol_location_t {
    val *ids;
    char *location;
    unsigned long reserved;
};
typedef del_vol_index_t del_ss_index_t;
typedef del_vol_t del_ss_t;
typedef mark_vol_t mark_ss_t;
typedef set_vol_flags_t set_ss_flags_t;
struct del_clone_t {
    val *ids;
    unsigned long reserved;
    bool_t remove;
    bool_t second;
};
struct mark_clone_t {
    val *ids;
    unsigned long first;
    unsigned long second;
    bool_t flag;
};
struct set_clone_flags_t {
    val *ids;
    unsigned long flags;
    bool_t flag;
};
struct sync_vols_t {
    char *first;
    char *second;
    int64_t value;
};

// One expiry change: the save set, a value passed through, browse and
// retention times.
struct change_ss_exp_t {
    qjui_t ssid;
    int64_t pass;
    int64_t browse;
    int64_t retention;
};
struct change_ss_exp_a {
    uint32_t change_ss_exp_a_len;
    change_ss_exp_t *change_ss_exp_a_val;
};
typedef change_ss_exp_t *change_ss_exp_p;
// ids: only in the result, the save sets whose change failed.
struct change_ss_exp_inout_t {
    change_ss_exp_a changes;
    val *ids;
};

// The type, then its record; types 0 and 14 have none; any type the table
// does not list fails to encode and to decode.
struct op_param_t {
    int32_t type;  // mdb_op_type_t
    union {
        del_vol_index_t del_vol_index;
        del_vol_t del_vol;
        mark_vol_t mark_vol;
        set_vol_flags_t set_vol_flags;
        set_vol_location_t set_vol_location;
        del_ss_index_t del_ss_index;
        del_ss_t del_ss;
        mark_ss_t mark_ss;
        set_ss_flags_t set_ss_flags;
        del_clone_t del_clone;
        mark_clone_t mark_clone;
        set_clone_flags_t set_clone_flags;
        sync_vols_t sync_vols;
        change_ss_exp_inout_t change_ss_exp;
    } op_param_t_u;
};

// The operation: a leading enumeration and two int64s the client sends as
// 0, the operation's error (empty from the client), the parameters and the
// request options.
struct mdb_op_t {
    int32_t op_kind;
    int64_t op_value1;
    int64_t op_value2;
    errinfo op_err;
    op_param_t op_param;
    attr *op_options;
};
typedef mdb_op_t *mdb_op_t_p;

struct mdb_op_result_t {
    int32_t status;  // mdb_op_status_t
    mdb_op_t *op;    // the operation as the server holds it; optional
};

bool_t xdr_mdb_op_type_t(XDR *xdrs, int32_t *type);
bool_t xdr_mdb_op_status_t(XDR *xdrs, int32_t *status);
bool_t xdr_del_vol_index_t(XDR *xdrs, del_vol_index_t *p);
bool_t xdr_del_vol_t(XDR *xdrs, del_vol_t *p);
bool_t xdr_mark_vol_t(XDR *xdrs, mark_vol_t *p);
bool_t xdr_set_vol_flags_t(XDR *xdrs, set_vol_flags_t *p);
bool_t xdr_set_vol_location_t(XDR *xdrs, set_vol_location_t *p);
bool_t xdr_del_clone_t(XDR *xdrs, del_clone_t *p);
bool_t xdr_mark_clone_t(XDR *xdrs, mark_clone_t *p);
bool_t xdr_set_clone_flags_t(XDR *xdrs, set_clone_flags_t *p);
bool_t xdr_sync_vols_t(XDR *xdrs, sync_vols_t *p);
bool_t xdr_change_ss_exp_t(XDR *xdrs, change_ss_exp_t *p);
// A decoded count the stream cannot deliver (44 bytes a change) is refused
// before anything is allocated.
bool_t xdr_change_ss_exp_a(XDR *xdrs, change_ss_exp_a *p);
bool_t xdr_change_ss_exp_p(XDR *xdrs, change_ss_exp_p *p);
bool_t xdr_change_ss_exp_inout_t(XDR *xdrs, change_ss_exp_inout_t *p);
bool_t xdr_op_param_t(XDR *xdrs, op_param_t *p);
bool_t xdr_mdb_op_t(XDR *xdrs, mdb_op_t *op);
bool_t xdr_mdb_op_t_p(XDR *xdrs, mdb_op_t_p *op);
bool_t xdr_mdb_op_result_t(XDR *xdrs, mdb_op_result_t *r);

// The value list of the ids a parameter record carries (absent for types
// 0, 13, 14 and unlisted ones); borrowed from the record.
val **mdb_op_ids(op_param_t *p);
