// Media-database operation records.
#include "qvr/lib/protocols/mdb_op.h"

#include <cerrno>
#include <cstdlib>

#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Wire size of one change: the id's 20 bytes plus three 8-byte integers, 44 in all.
// xdr_change_ss_exp_a divides by it, so it must change together with the fields
// xdr_change_ss_exp_t codes.
constexpr uint32_t kChangeWire = 20 + 3 * 8;

bool_t ids(XDR *x, val **v)
{
    return xdr_vallist_p(x, v);
}
bool_t flag(XDR *x, bool_t *b)
{
    return __qjmo_xdr_bool(x, b);
}
bool_t i64(XDR *x, int64_t *v)
{
    return __qjmo_xdr_int64_t(x, v);
}

// 4 bytes on the wire whatever the width in memory.
bool_t ulong4(XDR *x, unsigned long *v)
{
    // The cast drops upper bits, which matters only when encoding; there the next test refuses the
    // value before w is sent. Without it 0x100000001 would go out as 1.
    uint32_t w = static_cast<uint32_t>(*v);
    if (x->x_op == XDR_ENCODE && *v > 0xFFFFFFFFul)
        return FALSE;
    if (!__qjmo_xdr_uint32_t(x, &w))
        return FALSE;
    // Only decoding writes back, so encoding and freeing leave the caller's field as it was.
    if (x->x_op == XDR_DECODE)
        *v = w;
    return TRUE;
}

bool_t text(XDR *x, char **s)
{
    // The string filter needs a pointer to read from when encoding, so null is replaced by a
    // literal held in a local and the record's field stays null. Decoding and freeing get the real
    // field, because they store into it or release it.
    if (x->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(x, &empty, 0xFFFFFFFFu);
    }
    return __qjmo_xdr_string(x, s, 0xFFFFFFFFu);
}

// The listed types run from 0 to 15 without a gap, so two bounds are enough. The test also guards
// the table index in mdb_op_type_to_str.
bool listed(int32_t type)
{
    return type >= MDB_OP_NOT_SET && type <= MDB_OP_CHANGE_SS_EXP;
}

}  // namespace

const char *mdb_op_type_to_str(int32_t type)
{
    // Indexed by the type itself, so the order must be that of the enumeration: entry 13 is
    // MDB_OP_SYNC_VOLS. A new type needs its entry here and a new upper bound in listed().
    static const char *const names[] = {
        "MDB_OP_NOT_SET",         "MDB_OP_DEL_VOL_INDEX", "MDB_OP_DEL_VOL",
        "MDB_OP_MARK_VOL",        "MDB_OP_SET_VOL_FLAGS", "MDB_OP_SET_VOL_LOCATION",
        "MDB_OP_DEL_SS_INDEX",    "MDB_OP_DEL_SS",        "MDB_OP_MARK_SS",
        "MDB_OP_SET_SS_FLAGS",    "MDB_OP_DEL_CLONE",     "MDB_OP_MARK_CLONE",
        "MDB_OP_SET_CLONE_FLAGS", "MDB_OP_SYNC_VOLS",     "MDB_OP_NULL",
        "MDB_OP_CHANGE_SS_EXP",
    };
    // This value is INT32_MIN, far outside the table, so it is answered before the range test.
    if (type == mdb_op_type_t_Dummy)
        return "mdb_op_type_t_Dummy";
    return listed(type) ? names[type] : "UNKNOWN";
}

const char *mdb_op_status_to_str(int32_t status)
{
    // The statuses start at 1, so a zeroed status field is named UNKNOWN.
    switch (status) {
    case MDB_OP_UNKNOWN:
        return "MDB_OP_UNKNOWN";
    case MDB_OP_QUEUED:
        return "MDB_OP_QUEUED";
    case MDB_IN_PROGRESS:
        return "MDB_IN_PROGRESS";
    case MDB_OP_DONE:
        return "MDB_OP_DONE";
    case MDB_OP_FAILED:
        return "MDB_OP_FAILED";
    case mdb_op_status_t_Dummy:
        return "mdb_op_type_t_Dummy";
    default:
        return "UNKNOWN";
    }
}

// There is no range check at this level; xdr_op_param_t is where an unlisted type is refused.
bool_t xdr_mdb_op_type_t(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}
// An unlisted status is not refused here, so code that reads a decoded status needs a default
// case.
bool_t xdr_mdb_op_status_t(XDR *xdrs, int32_t *status)
{
    return __qjmo_xdr_enum(xdrs, status);
}

// The order of the terms is the wire order, here and in the records below, so swapping two of them
// changes the protocol. A failing term ends the chain and the fields after it are not touched.
bool_t xdr_del_vol_index_t(XDR *x, del_vol_index_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->reserved);
}
bool_t xdr_del_vol_t(XDR *x, del_vol_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->reserved) && flag(x, &p->remove);
}
bool_t xdr_mark_vol_t(XDR *x, mark_vol_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->first) && ulong4(x, &p->second);
}
bool_t xdr_set_vol_flags_t(XDR *x, set_vol_flags_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->flags);
}
bool_t xdr_set_vol_location_t(XDR *x, set_vol_location_t *p)
{
    return ids(x, &p->ids) && text(x, &p->location) && ulong4(x, &p->reserved);
}
bool_t xdr_del_clone_t(XDR *x, del_clone_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->reserved) && flag(x, &p->remove) && flag(x, &p->second);
}
bool_t xdr_mark_clone_t(XDR *x, mark_clone_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->first) && ulong4(x, &p->second) && flag(x, &p->flag);
}
bool_t xdr_set_clone_flags_t(XDR *x, set_clone_flags_t *p)
{
    return ids(x, &p->ids) && ulong4(x, &p->flags) && flag(x, &p->flag);
}
// This record has no id list, which is why mdb_op_ids returns null for its type.
bool_t xdr_sync_vols_t(XDR *x, sync_vols_t *p)
{
    return text(x, &p->first) && text(x, &p->second) && i64(x, &p->value);
}

bool_t xdr_change_ss_exp_t(XDR *x, change_ss_exp_t *p)
{
    return xdr_ssid_t(x, &p->ssid) && i64(x, &p->pass) && i64(x, &p->browse) &&
           i64(x, &p->retention);
}

bool_t xdr_change_ss_exp_a(XDR *x, change_ss_exp_a *p)
{
    // A change holds no pointers, so releasing the array releases everything. Clearing both fields
    // lets free mode run again on the same record.
    if (x->x_op == XDR_FREE) {
        std::free(p->change_ss_exp_a_val);
        p->change_ss_exp_a_val = nullptr;
        p->change_ss_exp_a_len = 0;
        return TRUE;
    }
    // Work on a copy: when decoding, the record takes the new length only after the count has been
    // checked and the array exists.
    uint32_t count = p->change_ss_exp_a_len;
    if (!__qjmo_xdr_u_int(x, &count))
        return FALSE;
    // With 100 bytes left in the stream, 100 / 44 allows 2 changes, and a count of 3 is refused.
    if (x->x_op == XDR_DECODE) {
        // The count is the peer's: it must fit in what the stream holds.
        if (count > xdr_decode_bound(x) / kChangeWire)
            return FALSE;
        // An array that is already there is filled in place, so it must have room for count
        // changes. A fresh one is zeroed, so changes not reached by a failed decode read as zero.
        if (count > 0 && !p->change_ss_exp_a_val) {
            p->change_ss_exp_a_val = static_cast<change_ss_exp_t *>(
                std::calloc(count, sizeof(change_ss_exp_t)));
            if (!p->change_ss_exp_a_val) {
                errno = ENOMEM;
                return FALSE;
            }
        }
        p->change_ss_exp_a_len = count;
    } else if (count > 0 && !p->change_ss_exp_a_val) {
        // A length without an array cannot be encoded; stopping here keeps the loop from indexing
        // a null pointer.
        return FALSE;
    }
    // A failure part way leaves the array in the record, for free mode to release.
    for (uint32_t i = 0; i < count; ++i)
        if (!xdr_change_ss_exp_t(x, &p->change_ss_exp_a_val[i]))
            return FALSE;
    return TRUE;
}

bool_t xdr_change_ss_exp_p(XDR *x, change_ss_exp_p *p)
{
    return xdr_typed::optional(x, p, xdr_change_ss_exp_t);
}

// The ids come after the changes here, while the other records that carry ids send them first.
bool_t xdr_change_ss_exp_inout_t(XDR *x, change_ss_exp_inout_t *p)
{
    return xdr_change_ss_exp_a(x, &p->changes) && ids(x, &p->ids);
}

bool_t xdr_op_param_t(XDR *x, op_param_t *p)
{
    // The type must come first, since a decoder picks the union member by it. Freeing picks by the
    // type in memory, so the type must not be changed between decoding and freeing.
    if (!xdr_mdb_op_type_t(x, &p->type))
        return FALSE;
    auto &u = p->op_param_t_u;
    switch (p->type) {
    case MDB_OP_NOT_SET:
    case MDB_OP_NULL:
        return TRUE;
    case MDB_OP_DEL_VOL_INDEX:
        return xdr_del_vol_index_t(x, &u.del_vol_index);
    case MDB_OP_DEL_VOL:
        return xdr_del_vol_t(x, &u.del_vol);
    case MDB_OP_MARK_VOL:
        return xdr_mark_vol_t(x, &u.mark_vol);
    case MDB_OP_SET_VOL_FLAGS:
        return xdr_set_vol_flags_t(x, &u.set_vol_flags);
    case MDB_OP_SET_VOL_LOCATION:
        return xdr_set_vol_location_t(x, &u.set_vol_location);
    // The save-set types share the volume routines, because their records are typedefs of the
    // volume records.
    case MDB_OP_DEL_SS_INDEX:
        return xdr_del_vol_index_t(x, &u.del_ss_index);
    case MDB_OP_DEL_SS:
        return xdr_del_vol_t(x, &u.del_ss);
    case MDB_OP_MARK_SS:
        return xdr_mark_vol_t(x, &u.mark_ss);
    case MDB_OP_SET_SS_FLAGS:
        return xdr_set_vol_flags_t(x, &u.set_ss_flags);
    case MDB_OP_DEL_CLONE:
        return xdr_del_clone_t(x, &u.del_clone);
    case MDB_OP_MARK_CLONE:
        return xdr_mark_clone_t(x, &u.mark_clone);
    case MDB_OP_SET_CLONE_FLAGS:
        return xdr_set_clone_flags_t(x, &u.set_clone_flags);
    case MDB_OP_SYNC_VOLS:
        return xdr_sync_vols_t(x, &u.sync_vols);
    case MDB_OP_CHANGE_SS_EXP:
        return xdr_change_ss_exp_inout_t(x, &u.change_ss_exp);
    // Without a known record layout the rest of the stream could not be read, so the whole
    // operation fails.
    default:
        return FALSE;
    }
}

bool_t xdr_mdb_op_t(XDR *x, mdb_op_t *op)
{
    return __qjmo_xdr_enum(x, &op->op_kind) && i64(x, &op->op_value1) && i64(x, &op->op_value2) &&
           xdr_errinfo(x, &op->op_err) && xdr_op_param_t(x, &op->op_param) &&
           xdr_attrlist_p(x, &op->op_options);
}

bool_t xdr_mdb_op_t_p(XDR *x, mdb_op_t_p *op)
{
    return xdr_typed::optional(x, op, xdr_mdb_op_t);
}

bool_t xdr_mdb_op_result_t(XDR *x, mdb_op_result_t *r)
{
    return xdr_mdb_op_status_t(x, &r->status) && xdr_mdb_op_t_p(x, &r->op);
}

// Returns the address of the list pointer, so a caller can replace the list in place. The result
// holds only while the record's type stays the same.
val **mdb_op_ids(op_param_t *p)
{
    auto &u = p->op_param_t_u;
    switch (p->type) {
    // Both union members have the same struct type, so one address serves both cases, as in the
    // pairs below.
    case MDB_OP_DEL_VOL_INDEX:
    case MDB_OP_DEL_SS_INDEX:
        return &u.del_vol_index.ids;
    case MDB_OP_DEL_VOL:
    case MDB_OP_DEL_SS:
        return &u.del_vol.ids;
    case MDB_OP_MARK_VOL:
    case MDB_OP_MARK_SS:
        return &u.mark_vol.ids;
    case MDB_OP_SET_VOL_FLAGS:
    case MDB_OP_SET_SS_FLAGS:
        return &u.set_vol_flags.ids;
    case MDB_OP_SET_VOL_LOCATION:
        return &u.set_vol_location.ids;
    case MDB_OP_DEL_CLONE:
        return &u.del_clone.ids;
    case MDB_OP_MARK_CLONE:
        return &u.mark_clone.ids;
    case MDB_OP_SET_CLONE_FLAGS:
        return &u.set_clone_flags.ids;
    case MDB_OP_CHANGE_SS_EXP:
        return &u.change_ss_exp.ids;
    // Callers must test for null before they dereference the result.
    default:
        return nullptr;
    }
}
