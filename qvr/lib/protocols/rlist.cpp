// Recover range lists and recover streams in their wire forms.
#include "qvr/lib/protocols/rlist.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

// ---- range lists ----

namespace {

// Moves recover range lists and recover streams between memory and an XDR stream, the same
// routines encoding, decoding or freeing according to x_op. Recover32 selects the 64-bit or a
// 32-bit layout at the entry points, which hand the choice down to the helpers as a form or a
// narrow argument. Chunks, list nodes and streams are walked in loops, so a long list costs no
// stack. Decoding allocates a zeroed node just where a pointer is null, so the caller's first
// structure has to start out zeroed.
int Recover32 = 0;

// Each form begins with the chunks. full then sends savetime, ssid and cloneid; plain32 sends
// savetime and cloneid as 32-bit words without an id; id32 sends cloneid and then a short id,
// without a savetime.
enum class rform { full, plain32, id32 };

bool_t xdr_clist_form(XDR *xdrs, clist_t *c, bool narrow)
{
    if (narrow) {
        // The masks keep the low 32 bits, so a low of 0x100000005 travels as 5.
        unsigned long lo = static_cast<unsigned long>(c->low & 0xFFFFFFFFu);
        unsigned long hi = static_cast<unsigned long>(c->high & 0xFFFFFFFFu);
        if (!__qjmo_xdr_u_long(xdrs, &lo) || !__qjmo_xdr_u_long(xdrs, &hi))
            return FALSE;
        c->low = lo;
        c->high = hi;
    } else if (!__qjmo_xdr_uint64_t(xdrs, &c->low) || !__qjmo_xdr_uint64_t(xdrs, &c->high)) {
        return FALSE;
    }
    return __qjmo_xdr_long(xdrs, &c->value);
}

bool_t xdr_clist_narrow(XDR *xdrs, clist_t *c)
{
    return xdr_clist_form(xdrs, c, true);
}
bool_t xdr_clist_wide(XDR *xdrs, clist_t *c)
{
    return xdr_clist_form(xdrs, c, false);
}

void free_chunks(rchnk_t *c)
{
    while (c) {
        rchnk_t *next = c->next;
        std::free(c->rc_list.rc_val);
        std::free(c);
        c = next;
    }
}

// The chunk list: nested optional pointers, coded without recursion.
bool_t xdr_chunks(XDR *xdrs, rchnk_t **list, bool narrow)
{
    if (xdrs->x_op == XDR_FREE) {
        free_chunks(*list);
        *list = nullptr;
        return TRUE;
    }
    rchnk_t **slot = list;
    for (;;) {
        bool_t present = *slot != nullptr;
        // On decoding, the stream overwrites the initial value of present; on encoding, a null
        // slot sends 0, which ends the chain. Two chunks travel as 1, chunk, 1, chunk, 0.
        if (!__qjmo_xdr_bool(xdrs, &present))
            return FALSE;
        if (!present)
            return TRUE;
        if (xdrs->x_op == XDR_DECODE && !*slot) {
            *slot = static_cast<rchnk_t *>(std::calloc(1, sizeof(rchnk_t)));
            if (!*slot)
                return FALSE;
        }
        rchnk_t *c = *slot;
        char *arr = reinterpret_cast<char *>(c->rc_list.rc_val);
        if (!__qjmo_xdr_array(xdrs, &arr, &c->rc_list.rc_len, 1u << 20, sizeof(clist_t),
                              reinterpret_cast<xdrproc_t>(narrow ? xdr_clist_narrow
                                                                 : xdr_clist_wide))) {
            // The array pointer goes back into the chunk on failure too, so a buffer allocated
            // before a bad element stays reachable for the free pass.
            c->rc_list.rc_val = reinterpret_cast<clist_t *>(arr);
            return FALSE;
        }
        c->rc_list.rc_val = reinterpret_cast<clist_t *>(arr);
        slot = &c->next;
    }
}

bool_t xdr_rnode(XDR *xdrs, rlist_t *r, rform form)
{
    bool narrow = form != rform::full;
    if (!xdr_chunks(xdrs, &r->chunks, narrow))
        return FALSE;
    switch (form) {
    case rform::full:
        if (!__qjmo_xdr_int64_t(xdrs, &r->savetime) || !xdr_qjui_t(xdrs, &r->ssid) ||
            !__qjmo_xdr_int64_t(xdrs, &r->cloneid))
            return FALSE;
        // The id is kept in wire order: a short id is its first word.
        if (xdrs->x_op == XDR_DECODE && r->ssid.private_ == 0 && r->ssid.created == 0 &&
            r->ssid.sequence == 0 && r->ssid.host == 0)
            ssid5_to_ssid(&r->ssid, ntohl(r->ssid.idtype));
        return TRUE;
    case rform::plain32: {
        uint32_t st = static_cast<uint32_t>(r->savetime), cl = static_cast<uint32_t>(r->cloneid);
        if (!__qjmo_xdr_uint32_t(xdrs, &st) || !__qjmo_xdr_uint32_t(xdrs, &cl))
            return FALSE;
        if (xdrs->x_op == XDR_DECODE) {
            // Widened from unsigned, so a wire word of 0xFFFFFFFF becomes 4294967295 and not -1.
            r->savetime = st;
            r->cloneid = cl;
            std::memset(&r->ssid, 0, sizeof r->ssid);
        }
        return TRUE;
    }
    case rform::id32: {
        uint32_t cl = static_cast<uint32_t>(r->cloneid), id = ssid_to_ssid5(&r->ssid);
        if (!__qjmo_xdr_uint32_t(xdrs, &cl) || !__qjmo_xdr_uint32_t(xdrs, &id))
            return FALSE;
        if (xdrs->x_op == XDR_DECODE) {
            r->cloneid = cl;
            ssid5_to_ssid(&r->ssid, id);
            r->savetime = 0;
        }
        return TRUE;
    }
    }
    return FALSE;
}

// Codes the caller's node and those linked after it, a more flag following each node: two nodes
// travel as node, 1, node, 0. When decoding fails midway, the nodes already linked stay on r for a
// later free.
bool_t xdr_rlist_form(XDR *xdrs, rlist_t *r, rform form)
{
    if (!r)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        // The first node belongs to the caller, so its chunks go but the node itself remains, with
        // both pointers nulled; a second free then finds nothing.
        free_chunks(r->chunks);
        r->chunks = nullptr;
        rlist_t *n = r->next;
        while (n) {
            rlist_t *next = n->next;
            free_chunks(n->chunks);
            std::free(n);
            n = next;
        }
        r->next = nullptr;
        return TRUE;
    }
    rlist_t *node = r;
    for (;;) {
        if (!xdr_rnode(xdrs, node, form))
            return FALSE;
        bool_t more = node->next != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        if (!more)
            return TRUE;
        if (xdrs->x_op == XDR_DECODE && !node->next) {
            node->next = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
            if (!node->next)
                return FALSE;
        }
        node = node->next;
    }
}

rform plain_form()
{
    return Recover32 ? rform::plain32 : rform::full;
}
rform id_form()
{
    return Recover32 ? rform::id32 : rform::full;
}

bool_t rlist_holder(XDR *xdrs, rlist_t **list)
{
    if (xdrs->x_op == XDR_FREE) {
        if (*list) {
            // The form makes no difference when freeing, since that branch returns before form is
            // read. It leaves the head node, which is released next.
            xdr_rlist_form(xdrs, *list, rform::full);
            std::free(*list);
            *list = nullptr;
        }
        return TRUE;
    }
    bool_t present = *list != nullptr;
    if (!__qjmo_xdr_bool(xdrs, &present))
        return FALSE;
    if (!present)
        return TRUE;
    if (xdrs->x_op == XDR_DECODE && !*list) {
        *list = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
        if (!*list)
            return FALSE;
    }
    return xdr_rlist_form(xdrs, *list, plain_form());
}

}  // namespace

void free_rlist(rlist_t *list)
{
    if (!list)
        return;
    // A zeroed XDR with just the operation set is enough, because the free branch reads x_op and
    // never touches the stream.
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_rlist_form(&x, list, rform::full);
    std::free(list);
}

void set_recover_server_is_32bit(int flag)
{
    Recover32 = flag;
}

bool_t xdr_clist_t(XDR *xdrs, clist_t *c)
{
    return xdr_clist_form(xdrs, c, Recover32 != 0);
}
// Codes one chunk the caller holds: its own array first, then the chain behind it with presence
// flags. When freeing, the array and the following chunks go, while the chunk itself stays.
bool_t xdr_rchnk_t(XDR *xdrs, rchnk_t *c)
{
    char *arr = reinterpret_cast<char *>(c->rc_list.rc_val);
    bool_t ok = __qjmo_xdr_array(xdrs, &arr, &c->rc_list.rc_len, 1u << 20, sizeof(clist_t),
                                 reinterpret_cast<xdrproc_t>(xdr_clist_t));
    c->rc_list.rc_val = reinterpret_cast<clist_t *>(arr);
    return ok && xdr_chunks(xdrs, &c->next, Recover32 != 0);
}
bool_t xdr_rlist_t(XDR *xdrs, rlist_t *r)
{
    return xdr_rlist_form(xdrs, r, plain_form());
}
bool_t xdr_rlistssid_t(XDR *xdrs, rlist_t *r)
{
    return xdr_rlist_form(xdrs, r, id_form());
}
bool_t xdr_rlist32_t(XDR *xdrs, rlist_t *r)
{
    // The flag is put back whether or not the coding succeeded, so the caller's mode survives this
    // call.
    int saved = Recover32;
    Recover32 = 1;
    bool_t ok = xdr_rlist_t(xdrs, r);
    Recover32 = saved;
    return ok;
}
bool_t xdr_rlistssid32_t(XDR *xdrs, rlist_t *r)
{
    int saved = Recover32;
    Recover32 = 1;
    bool_t ok = xdr_rlistssid_t(xdrs, r);
    Recover32 = saved;
    return ok;
}

bool_t xdr_recstream_info(XDR *xdrs, recstream_info *r)
{
    recstream_info *node = r;
    if (xdrs->x_op == XDR_FREE) {
        // next is read before n can be freed. The node r stays with the caller, while its name and
        // list are released like the others'.
        for (recstream_info *n = r; n;) {
            recstream_info *next = n->next;
            xdr_qvrname(xdrs, &n->name);
            rlist_holder(xdrs, &n->list);
            if (n != r)
                std::free(n);
            n = next;
        }
        r->next = nullptr;
        return TRUE;
    }
    for (;;) {
        if (!xdr_qvrname(xdrs, &node->name) || !__qjmo_xdr_u_long(xdrs, &node->v1) ||
            !__qjmo_xdr_u_long(xdrs, &node->v2) || !rlist_holder(xdrs, &node->list))
            return FALSE;
        bool_t present = node->next != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &present))
            return FALSE;
        if (!present)
            return TRUE;
        if (xdrs->x_op == XDR_DECODE && !node->next) {
            node->next = static_cast<recstream_info *>(std::calloc(1, sizeof(recstream_info)));
            if (!node->next)
                return FALSE;
        }
        node = node->next;
    }
}
