// The item that a parallel save's scout and emitters pass over their pipes, in XDR.
#include "qvr/lib/protocols/mbs_item.h"

#include "rpc/lib/xdr/xdr_records.h"

bool_t xdr_mbstype(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

bool_t xdr_mbs_item(XDR *xdrs, mbs_item *item)
{
    if (!xdr_mbstype(xdrs, &item->mbstype))
        return FALSE;
    auto &u = item->u;
    switch (item->mbstype) {
    case MBS_VERSION:
        return __qjmo_xdr_uint32_t(xdrs, &u.version.number) && xdr_ssid_t(xdrs, &u.version.ssid) &&
               __qjmo_xdr_int64_t(xdrs, &u.version.savetime);
    case MBS_KEEPALIVE:
    case 6:
        return TRUE;
    case MBS_EMITTERDONE:
        return __qjmo_xdr_uint32_t(xdrs, &u.number);
    case MBS_ALLDONE:
        return __qjmo_xdr_uint64_t(xdrs, &u.counters[0]) &&
               __qjmo_xdr_uint64_t(xdrs, &u.counters[1]) &&
               __qjmo_xdr_uint64_t(xdrs, &u.counters[2]);
    case 10:
        return __qjmo_xdr_string(xdrs, &u.named.name, MBS_NAME_MAX) &&
               xdr_vallist_p(xdrs, &u.named.values);
    default:
        return __qjmo_xdr_string(xdrs, &u.file.name, MBS_NAME_MAX) &&
               __qjmo_xdr_uint32_t(xdrs, &u.file.number) && xdr_vallist_p(xdrs, &u.file.values) &&
               __qjmo_xdr_uint64_t(xdrs, &u.file.size);
    }
}
