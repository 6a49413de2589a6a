// Typed forms of the runtime's pointer, array and list filters, so record
// routines keep their own types instead of casting at every use.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "rpc/lib/xdr/xdr.h"

namespace xdr_typed {

// Casts a typed record routine to the runtime's filter type.
template <typename T>
xdrproc_t proc(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// A count, then that many records; the runtime's ceiling applies to `max`.
template <typename T>
bool_t counted(XDR *xdrs, T **val, uint32_t *len, bool_t (*f)(XDR *, T *),
               uint32_t max = 0xFFFFFFFFu)
{
    return __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(val), len, max, sizeof(T), proc(f));
}

// An optional record behind a pointer (present flag, then the record).
template <typename T>
bool_t optional(XDR *xdrs, T **p, bool_t (*f)(XDR *, T *))
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(p), sizeof(T), proc(f));
}

// A record behind a pointer that is always present on the wire.
template <typename T>
bool_t reference(XDR *xdrs, T **p, bool_t (*f)(XDR *, T *))
{
    return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(p), sizeof(T), proc(f));
}

// A list whose first node is held in place: each node's element, then a
// more word. Walked iteratively so a long list cannot exhaust the stack;
// nodes decoded before a failure stay linked for the free pass, which
// releases the elements and every node after the head.
template <typename Node>
bool_t chain(XDR *xdrs, Node *head, bool_t (*elem)(XDR *, Node *))
{
    if (!head)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        elem(xdrs, head);
        Node *n = head->next;
        head->next = nullptr;
        while (n) {
            Node *next = n->next;
            elem(xdrs, n);
            std::free(n);
            n = next;
        }
        return TRUE;
    }
    for (Node *n = head;;) {
        if (!elem(xdrs, n))
            return FALSE;
        uint32_t more = n->next != nullptr;
        if (!__qjmo_xdr_u_int(xdrs, &more))
            return FALSE;
        if (!more)
            return TRUE;
        if (xdrs->x_op == XDR_DECODE) {
            n->next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
            if (!n->next) {
                errno = ENOMEM;
                return FALSE;
            }
        }
        n = n->next;
    }
}

}  // namespace xdr_typed
