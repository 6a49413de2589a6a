// The list convention of the save-file records: the holder is an optional
// pointer ("present", then the first node) and each node is followed by a
// boolean "more" — the bytes of nested optional pointers. Decoding makes
// zero-filled nodes (a present holder is reused node by node); freeing is
// iterative, through the list's own free function.
#pragma once

#include <cstdlib>

#include "rpc/lib/xdr/xdr.h"

template <typename T, T *T::*Next>
bool_t xdr_node_list(XDR *xdrs, T **list, bool_t (*node)(XDR *, T *), void (*free_all)(T *))
{
    if (xdrs->x_op == XDR_FREE) {
        free_all(*list);
        *list = nullptr;
        return TRUE;
    }
    T **slot = list;
    bool_t more = *slot != nullptr;
    if (!__qjmo_xdr_bool(xdrs, &more))
        return FALSE;
    while (more) {
        if (xdrs->x_op == XDR_DECODE && !*slot) {
            *slot = static_cast<T *>(calloc(1, sizeof(T)));
            if (!*slot)
                return FALSE;
        }
        if (!node(xdrs, *slot))
            return FALSE;
        slot = &((*slot)->*Next);
        more = *slot != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
    }
    if (xdrs->x_op == XDR_DECODE)
        *slot = nullptr;
    return TRUE;
}
