// Decoding an IQ backup's directory entries.
#include "backup/iq/iq_dir_entries.h"

#include <cstdio>

#include "messages/msgrec.h"
#include "qvr/lib/savestream/ntattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

// Decodes a byte buffer through an XDR memory stream into a dosdirentry list that the caller then
// owns, and frees such a list through the same XDR routine that built it.
int iq_decode_dir_entries(const void *buffer, int length, dosdirentry **list, char *err,
                          size_t size)
{
    *list = nullptr;
    if (length == 0)
        return 0;
    if (!buffer || length < 0) {
        std::snprintf(err, size, "%s",
                      msg_lit_create(171254, "Unable to decode directory entries.\n"));
        return -1;
    }
    XDR x;
    __qjmo_xdrmem_create(&x, static_cast<char *>(const_cast<void *>(buffer)), length, XDR_DECODE);
    dosdirentry *decoded = nullptr;
    const bool ok = xdr_dosdirentry(&x, &decoded);
    XDR_DESTROY(&x);
    if (!ok) {
        // A decode that fails partway may already have allocated entries, so the partial result is
        // freed here. *list still holds the null set at the start.
        iq_free_dir_entries(&decoded);
        std::snprintf(err, size, "%s",
                      msg_lit_create(171254, "Unable to decode directory entries.\n"));
        return -1;
    }
    *list = decoded;
    return 0;
}

void iq_free_dir_entries(dosdirentry **list)
{
    if (list && *list) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dosdirentry), list);
        *list = nullptr;
    }
}
