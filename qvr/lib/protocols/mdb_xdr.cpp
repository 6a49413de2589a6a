// Media-database wire records: the client id map and save-set ids.
#include "qvr/lib/protocols/mdb_xdr.h"

#include <cerrno>
#include <cstdlib>

namespace {
// Wire size of one id, the divisor in the count check of xdr_ssids_t.
constexpr uint32_t kSsidWire = 20;
}

bool_t xdr_client_id_map(XDR *xdrs, client_id_map *map)
{
    if (!map)
        return FALSE;
    return xdr_qjui_t(xdrs, &map->client_id) &&
           __qjmo_xdr_string(xdrs, &map->client_name, XDR_MAXCOUNT);
}

bool_t xdr_ssid_t(XDR *xdrs, ssid_t *id)
{
    return xdr_qjui_t(xdrs, id);
}

bool_t xdr_ssids_t(XDR *xdrs, ssids_t *ids)
{
    if (!ids)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        std::free(ids->ssids_t_val);
        ids->ssids_t_val = nullptr;
        ids->ssids_t_len = 0;
        return TRUE;
    }
    // The record's own length is replaced only after a decoded count has passed the check below.
    uint32_t count = ids->ssids_t_len;
    if (!__qjmo_xdr_u_int(xdrs, &count))
        return FALSE;
    // With 50 bytes left, 50 / 20 allows 2 ids, and a count of 3 is refused.
    if (xdrs->x_op == XDR_DECODE) {
        // The count comes from the peer: it must fit in what the stream holds.
        if (count > xdr_decode_bound(xdrs) / kSsidWire)
            return FALSE;
        // An array that is already present is filled in place, so it must have room for count ids.
        if (count > 0 && !ids->ssids_t_val) {
            ids->ssids_t_val = static_cast<ssid_t *>(std::calloc(count, sizeof(ssid_t)));
            if (!ids->ssids_t_val) {
                errno = ENOMEM;
                return FALSE;
            }
        }
        ids->ssids_t_len = count;
    } else if (count > 0 && !ids->ssids_t_val) {
        // A length without an array fails here instead of being read through null.
        return FALSE;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!xdr_ssid_t(xdrs, &ids->ssids_t_val[i]))
            return FALSE;
    return TRUE;
}
