// Building blocks of the master daemon's records: texts that go out as ""
// when absent, runs of 32-bit words moved through the stream's inline buffer,
// and linked lists whose nodes each end with a more-flag word.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/xdr/xdr.h"

namespace qvrd_wire {

// Unbounded text (the runtime's ceiling applies); absent encodes as "".
bool_t text(XDR *xdrs, char **s, uint32_t maxsize = 0xFFFFFFFFu);

// A long: its low 32 bits travel, decoding widens with the sign (a negative
// session size must read back negative).
bool_t slong(XDR *xdrs, long *v);

// One 32-bit field of a run; a bool decodes to 0 or 1 like xdr_bool.
struct word {
    void *field;  // int32_t, uint32_t, enum or bool_t
    bool is_bool = false;
};
// The words in order through one inline buffer of their total size, or one
// by one when the stream offers none: the bytes are the same either way.
bool_t run32(XDR *xdrs, std::initializer_list<word> words);

// A list reached through an optional pointer to its first node: each node's
// element, then a more flag. Iterative in every direction; decoding links a
// zeroed node per nonzero flag (into an absent *head), and nodes decoded
// before a failure stay linked for the free pass, which releases the
// elements and nodes and clears *head.
template <typename Node, Node *Node::*Next = &Node::next>
bool_t more_list(XDR *xdrs, Node **head, bool_t (*elem)(XDR *, Node *))
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        for (Node *n = *head; n;) {
            Node *next = n->*Next;
            elem(xdrs, n);
            std::free(n);
            n = next;
        }
        *head = nullptr;
        return TRUE;
    case XDR_ENCODE: {
        bool_t more = *head != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        for (Node *n = *head; n; n = n->*Next) {
            more = n->*Next != nullptr;
            if (!elem(xdrs, n) || !__qjmo_xdr_bool(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    }
    case XDR_DECODE: {
        *head = nullptr;
        Node **link = head;
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        while (more) {
            Node *n = static_cast<Node *>(std::calloc(1, sizeof(Node)));
            if (!n)
                return FALSE;
            *link = n;
            link = &(n->*Next);
            if (!elem(xdrs, n) || !__qjmo_xdr_bool(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    }
    }
    return FALSE;
}

using xdr_typed::optional;
using xdr_typed::proc;
using xdr_typed::reference;

}  // namespace qvrd_wire
