// The item that a parallel save's scout and emitters pass over their pipes, in XDR.
#include "qvr/lib/protocols/mbs_item.h"

#include <cstdlib>

#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// A pipe cannot tell how much is left to read, so the value list is decoded
// here with the item's bounds: each text at most MBS_NAME_MAX bytes, at most
// MBS_VALUES_MAX of them. Encoding and freeing are the list filter's.
bool_t xdr_mbs_values(XDR *xdrs, val **list)
{
    if (xdrs->x_op != XDR_DECODE)
        return xdr_vallist_p(xdrs, list);
    vallist_free(*list);
    *list = nullptr;
    bool_t more = FALSE;
    if (!__qjmo_xdr_bool(xdrs, &more))
        return FALSE;
    val *tail = nullptr;
    for (uint32_t n = 0; more; ++n) {
        if (n == MBS_VALUES_MAX)
            return FALSE;
        char *text = nullptr;
        // A text cut short keeps what the filter allocated for it.
        if (!__qjmo_xdr_string(xdrs, &text, MBS_NAME_MAX)) {
            std::free(text);
            return FALSE;
        }
        vallist_append(list, &tail, text);
        std::free(text);
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
    }
    return TRUE;
}

}  // namespace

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
               xdr_mbs_values(xdrs, &u.named.values);
    default:
        return __qjmo_xdr_string(xdrs, &u.file.name, MBS_NAME_MAX) &&
               __qjmo_xdr_uint32_t(xdrs, &u.file.number) && xdr_mbs_values(xdrs, &u.file.values) &&
               __qjmo_xdr_uint64_t(xdrs, &u.file.size);
    }
}
