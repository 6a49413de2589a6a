// The stand-in's reading of media-database operation records.
#include "testbed/qvrsimd/rm_mdbop.h"

#include <cstdlib>

#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Converts media-database operation records to and from their wire form and, on a freeing stream,
// releases what decoding allocated. The same routines serve all three directions, so the order of
// calls in each is also the wire order. The argument and result entry points go through op_p,
// which handles the optional pointer, to xdr_qvrsimd_mdbop, where param converts the part that
// depends on the type.
bool_t u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}
bool_t flag(XDR *x, bool_t *b)
{
    return __qjmo_xdr_bool(x, b);
}
bool_t i64(XDR *x, int64_t *v)
{
    return __qjmo_xdr_int64_t(x, v);
}
// Encoding a null text sends an empty string instead of passing the null on; decoding and freeing
// need the caller's own pointer.
bool_t text(XDR *x, char **s)
{
    if (x->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(x, &empty, 0xFFFFFFFFu);
    }
    return __qjmo_xdr_string(x, s, 0xFFFFFFFFu);
}
bool_t ids(XDR *x, qvrsimd_mdbop *op)
{
    return xdr_vallist_p(x, &op->ids);
}

bool_t change(XDR *x, qvrsimd_exp_change *c)
{
    return __qjmo_xdr_opaque(x, reinterpret_cast<char *>(c->ssid), 20) && i64(x, &c->pass) &&
           i64(x, &c->browse) && i64(x, &c->retention);
}

// The type picks which shared members travel: type 5 takes ids, s1 and w1, type 8 ids, w1 and w2.
// It must stay as decoded until the record is freed, since freeing follows the same cases.
bool_t param(XDR *x, qvrsimd_mdbop *op)
{
    if (!__qjmo_xdr_enum(x, &op->type))
        return FALSE;
    switch (op->type) {
    case 0:
    case 14:
        return TRUE;
    case 1:
    case 4:
    case 6:
    case 9:
        return ids(x, op) && u32(x, &op->w1);
    case 2:
    case 7:
        return ids(x, op) && u32(x, &op->w1) && flag(x, &op->b1);
    case 3:
    case 8:
        return ids(x, op) && u32(x, &op->w1) && u32(x, &op->w2);
    case 5:
        return ids(x, op) && text(x, &op->s1) && u32(x, &op->w1);
    case 10:
        return ids(x, op) && u32(x, &op->w1) && flag(x, &op->b1) && flag(x, &op->b2);
    case 11:
        return ids(x, op) && u32(x, &op->w1) && u32(x, &op->w2) && flag(x, &op->b1);
    case 12:
        return ids(x, op) && u32(x, &op->w1) && flag(x, &op->b1);
    case 13:
        return text(x, &op->s1) && text(x, &op->s2) && i64(x, &op->value);
    case 15:
        return __qjmo_xdr_array(x, reinterpret_cast<char **>(&op->changes), &op->nchanges,
                                0xFFFFFFFFu, sizeof(qvrsimd_exp_change),
                                reinterpret_cast<xdrproc_t>(change)) &&
               ids(x, op);
    // With no known layout the options after the union cannot be located, so the whole conversion
    // fails.
    default:
        return FALSE;
    }
}

bool_t op_p(XDR *x, qvrsimd_mdbop **op)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(op), sizeof(qvrsimd_mdbop),
                              reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop));
}

}  // namespace

bool_t xdr_qvrsimd_mdbop(XDR *xdrs, qvrsimd_mdbop *op)
{
    return __qjmo_xdr_enum(xdrs, &op->kind) && i64(xdrs, &op->v1) && i64(xdrs, &op->v2) &&
           xdr_errinfo(xdrs, &op->err) && param(xdrs, op) && xdr_attrlist_p(xdrs, &op->options);
}

bool_t xdr_qvrsimd_mdbop_args(XDR *xdrs, qvrsimd_mdbop **op)
{
    if (xdrs->x_op == XDR_FREE)
        return op_p(xdrs, op);
    // The outer present flag: always set when sending.
    bool_t present = TRUE;
    // A cleared outer flag succeeds without touching *op, so callers set it to null first and test
    // it afterwards.
    if (!flag(xdrs, &present))
        return FALSE;
    return present ? op_p(xdrs, op) : TRUE;
}

bool_t xdr_qvrsimd_mdbop_result(XDR *xdrs, qvrsimd_mdbop_result *r)
{
    return __qjmo_xdr_enum(xdrs, &r->status) && op_p(xdrs, &r->op);
}
