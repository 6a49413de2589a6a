// The backup-piece file id and the transfer flag.
#include "oracle/qxora_fid.h"

#include <cstring>

#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

int Transfer_in_progress = 0;

// Highest type word of the current forms; above it the word is a legacy id.
constexpr uint32_t Last_type_word = 28;

}  // namespace

bool_t xdr_qxora_fid(XDR *xdrs, qxora_fid *fid)
{
    if (!fid)
        return FALSE;
    if (xdrs->x_op != XDR_DECODE) {
        if (!__qjmo_xdr_uint32_t(xdrs, &fid->type))
            return FALSE;
        return xdr_ssid_t(xdrs, &fid->ssid);
    }
    uint32_t first = 0;
    if (!__qjmo_xdr_uint32_t(xdrs, &first))
        return FALSE;
    if (first > Last_type_word) {
        uint32_t dropped = 0;
        if (!__qjmo_xdr_uint32_t(xdrs, &dropped))
            return FALSE;
        fid->type = QXORA_FID_LEGACY;
        ssid5_to_ssid(&fid->ssid, first);
        return TRUE;
    }
    if (first == 0)
        return FALSE;
    fid->type = first;
    return xdr_ssid_t(xdrs, &fid->ssid);
}

bool_t qxora_fid_of_record(const saverec *rec, qxora_fid *fid)
{
    *fid = {};
    if (!rec || !rec->sr_fid.fileid_val || !rec->sr_fid.fileid_len)
        return FALSE;
    XDR x{};
    __qjmo_xdrmem_create(&x, rec->sr_fid.fileid_val, static_cast<int>(rec->sr_fid.fileid_len),
                         XDR_DECODE);
    return xdr_qxora_fid(&x, fid);
}

void cs_start(int any)
{
    (void)any;
    Transfer_in_progress = 1;
}

void cs_end()
{
    Transfer_in_progress = 0;
}

int cs_check()
{
    return Transfer_in_progress;
}
