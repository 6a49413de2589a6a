// Decoding of a Sybase backup's directory entries.
#include "backup/sybase/syb_index.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "messages/msgrec.h"
#include "qvr/lib/savestream/ntattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Turns the XDR bytes of a backup's directory entries into a linked dosdirentry list and releases
// such lists. Decoding builds the list in a local pointer and hands it to the caller's slot only
// on success, so a failed call leaves nothing to free.
void put_literal(char *err, size_t size, int number, const char *text)
{
    if (!err || size == 0)
        return;
    // The literal lives in the thread's short buffers.
    std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

}  // namespace

void syb_free_dir_entries(dosdirentry **slot)
{
    if (!slot || !*slot)
        return;
    // The XDR routine works on the address of the list pointer, so the slot itself is passed and
    // not the list.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dosdirentry), slot);
    *slot = nullptr;
}

int syb_decode_dir_entries(const char *buffer, uint32_t length, dosdirentry **slot, char *err,
                           size_t size)
{
    *slot = nullptr;
    if (length == 0)
        return 0;
    // The XDR stream takes its size as an int; a length of 2147483648 would turn negative in the
    // cast.
    if (!buffer || length > INT_MAX) {
        put_literal(err, size, 24158, "Error: unable to decode directory entries.\n");
        return -1;
    }
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(buffer), static_cast<int>(length), XDR_DECODE);
    dosdirentry *list = nullptr;
    bool ok = xdr_dosdirentry(&x, &list);
    XDR_DESTROY(&x);
    if (!ok) {
        // Decoding can stop halfway with some entries already allocated, so the partial list is
        // released before the error is returned.
        syb_free_dir_entries(&list);
        put_literal(err, size, 24158, "Error: unable to decode directory entries.\n");
        return -1;
    }
    *slot = list;
    return 0;
}
