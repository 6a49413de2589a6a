// XDR of console values, lists, attributes, objects, requests and reply envelopes.
#include "cvn/libgtb/gt_xdr.h"

#include <cstdint>
#include <cstdlib>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj_list.h"

namespace {

// Carries console values, lists, objects and reply envelopes through XDR, with the same routines
// encoding, decoding or freeing according to x_op. Pointers that may be null go through optional,
// which handles the presence word and then calls a typed adapter; lists go through node_sequence.
// A list value leads back into attributes and their values, so recursion follows the data, and a
// per-thread counter bounds it while decoding. The encode and decode wrappers near the end accept
// one direction, and the decoding ones first free what the caller held.
constexpr uint32_t kNoMaximum = 0xFFFFFFFFu;

// Nesting of list values being decoded on this thread.
thread_local int decode_depth = 0;

// Counts one level of list nesting for as long as it lives, and only when decoding. The counter
// goes up even when the limit is passed, and the destructor takes it down in either case, so a
// refused decode leaves it balanced. With a limit of 64, the 64th nested list is accepted and the
// 65th sets ok to false. counted must stay declared before ok, whose initialiser reads it.
struct DepthGuard {
    bool counted;
    bool ok;
    explicit DepthGuard(XDR *xdrs)
        : counted(xdrs->x_op == XDR_DECODE), ok(!counted || ++decode_depth <= GT_XDR_MAX_DEPTH)
    {}
    ~DepthGuard()
    {
        if (counted)
            --decode_depth;
    }
    // A copy would run the destructor twice for a single increment.
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// This and the next five adapters give the typed routines the void pointer signature that optional
// passes on.
bool_t val_proc(XDR *xdrs, void *p)
{
    return xdr_gt_val(xdrs, static_cast<gt_val_t *>(p));
}
bool_t attr_proc(XDR *xdrs, void *p)
{
    return xdr_gt_attr(xdrs, static_cast<gt_attr_t *>(p));
}
bool_t obj_proc(XDR *xdrs, void *p)
{
    return xdr_gt_obj(xdrs, static_cast<gt_obj_t *>(p));
}
bool_t vallist_proc(XDR *xdrs, void *p)
{
    return xdr_gt_vallist(xdrs, static_cast<gt_valnode *>(p));
}
bool_t attrlist_proc(XDR *xdrs, void *p)
{
    return xdr_gt_attrlist(xdrs, static_cast<gt_attrnode *>(p));
}
bool_t objlist_proc(XDR *xdrs, void *p)
{
    return xdr_gt_objlist(xdrs, static_cast<gt_objnode *>(p));
}

template <typename T>
bool_t optional(XDR *xdrs, T **p, xdrproc_t proc)
{
    // sizeof(T) is the size allocated when a present element is decoded into a null pointer, so
    // proc must be the adapter for that same T.
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(p), sizeof(T), proc);
}

template <typename Node, typename T>
bool_t node_sequence(XDR *xdrs, Node *first, bool_t (*element)(XDR *, T **))
{
    if (!first)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        // Each element is followed by a word telling whether another node comes: two nodes travel
        // as element, 1, element, 0.
        for (Node *n = first; n; n = n->next) {
            int32_t more = n->next ? 1 : 0;
            if (!element(xdrs, &gt_slot(n)) || !__qjmo_xdr_int32_t(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    case XDR_DECODE:
        // The first node belongs to the caller, and nodes already linked behind it are reused
        // before new ones are made.
        for (Node *n = first;; n = n->next) {
            int32_t more = 0;
            if (!element(xdrs, &gt_slot(n)) || !__qjmo_xdr_int32_t(xdrs, &more))
                return FALSE;
            if (!more)
                return TRUE;
            if (!n->next) {
                // The node is linked before its element is decoded, so a failure further on still
                // leaves it reachable for free mode. Zeroed memory gives it a null element and a
                // null next.
                n->next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
                if (!n->next)
                    return FALSE;
            }
        }
    case XDR_FREE: {
        Node *n = first->next;
        // The first node's element is released but the node itself is not, since it belongs to
        // whoever holds the list pointer. Its next is cleared so that nothing leads to the nodes
        // freed below.
        element(xdrs, &gt_slot(first));
        first->next = nullptr;
        while (n) {
            Node *next = n->next;
            element(xdrs, &gt_slot(n));
            std::free(n);
            n = next;
        }
        return TRUE;
    }
    }
    return FALSE;
}

bool_t value_body(XDR *xdrs, gt_val_t *v)
{
    switch (v->type) {
    case GT_INT:
        return __qjmo_xdr_int32_t(xdrs, &v->u.i);
    case GT_ULONG:
        return __qjmo_xdr_uint64_t(xdrs, &v->u.ul);
    case GT_FLOAT:
        return __qjmo_xdr_float(xdrs, &v->u.f);
    case GT_DOUBLE:
        return __qjmo_xdr_double(xdrs, &v->u.d);
    case GT_BOOLEAN:
        return __qjmo_xdr_bool(xdrs, &v->u.i);
    case GT_STRING:
        return __qjmo_xdr_string(xdrs, &v->u.s, kNoMaximum);
    case GT_OPAQUE:
        // The bytes sit in data, outside the union, while their length uses the union member
        // u.len.
        return __qjmo_xdr_bytes(xdrs, &v->data, &v->u.len, kNoMaximum);
    case GT_REF:
        return __qjmo_xdr_bytes(xdrs, &v->data, &v->u.len, kNoMaximum) &&
               __qjmo_xdr_int32_t(xdrs, &v->refkind);
    case GT_LIST: {
        // The guard lives until the return, so lists nested inside this one are decoded with its
        // level still counted.
        DepthGuard depth(xdrs);
        return depth.ok && optional(xdrs, &v->u.list, attrlist_proc);
    }
    case GT_TIME:
        return __qjmo_xdr_int64_t(xdrs, &v->u.l);
    case GT_UINT:
        return __qjmo_xdr_uint32_t(xdrs, &v->u.ui);
    default:
        return FALSE;
    }
}

}  // namespace

bool_t xdr_gt_val(XDR *xdrs, gt_val_t *v)
{
    if (!v)
        return FALSE;
    // Free mode reads no type word and goes by the type stored in the value. An invalid type has
    // no body to release and counts as success.
    if (xdrs->x_op == XDR_FREE)
        return gt_type_valid(v->type) ? value_body(xdrs, v) : TRUE;
    // The type must come first and be valid, because it selects the body that follows.
    if (!__qjmo_xdr_enum(xdrs, &v->type) || !gt_type_valid(v->type))
        return FALSE;
    return value_body(xdrs, v);
}

bool_t xdr_gt_val_ptr(XDR *xdrs, gt_val_t **v)
{
    return optional(xdrs, v, val_proc);
}

bool_t xdr_gt_attr_ptr(XDR *xdrs, gt_attr_t **a)
{
    return optional(xdrs, a, attr_proc);
}

bool_t xdr_gt_obj_ptr(XDR *xdrs, gt_obj_t **obj)
{
    return optional(xdrs, obj, obj_proc);
}

bool_t xdr_gt_vallist(XDR *xdrs, gt_valnode *first)
{
    return node_sequence(xdrs, first, xdr_gt_val_ptr);
}

bool_t xdr_gt_attrlist(XDR *xdrs, gt_attrnode *first)
{
    return node_sequence(xdrs, first, xdr_gt_attr_ptr);
}

bool_t xdr_gt_objlist(XDR *xdrs, gt_objnode *first)
{
    return node_sequence(xdrs, first, xdr_gt_obj_ptr);
}

bool_t xdr_gt_attr(XDR *xdrs, gt_attr_t *a)
{
    if (!a)
        return FALSE;
    // The chain stops at the first failure, leaving the later fields as they were.
    return __qjmo_xdr_string(xdrs, &a->name, kNoMaximum) && __qjmo_xdr_enum(xdrs, &a->type) &&
           optional(xdrs, &a->values, vallist_proc);
}

bool_t xdr_gt_obj(XDR *xdrs, gt_obj_t *obj)
{
    if (!obj)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        // Both lists go even when the first fails.
        const bool_t meta = optional(xdrs, &obj->meta, attrlist_proc);
        const bool_t attrs = optional(xdrs, &obj->attrs, attrlist_proc);
        return meta && attrs;
    }
    return optional(xdrs, &obj->meta, attrlist_proc) && optional(xdrs, &obj->attrs, attrlist_proc);
}

bool_t xdr_ra_request(XDR *xdrs, gt_obj_t **obj)
{
    return xdr_gt_obj_ptr(xdrs, obj);
}

bool_t xdr_ra_msg_t(XDR *xdrs, ra_msg_t *msg)
{
    if (!msg)
        return FALSE;
    // When freeing, kind is taken from the record, so it must not change between decoding and
    // freeing or the wrong union member would be released.
    if (xdrs->x_op != XDR_FREE && !__qjmo_xdr_enum(xdrs, &msg->kind))
        return FALSE;
    switch (msg->kind) {
    case RA_MSG_ERROR:
        return xdr_gt_obj_ptr(xdrs, &msg->u.error);
    case RA_MSG_REPLY:
    case RA_MSG_PARTIAL:
        return optional(xdrs, &msg->u.list, objlist_proc);
    default:
        return FALSE;
    }
}

bool_t xdr_ra_answer(XDR *xdrs, bool_t *stop)
{
    return stop ? __qjmo_xdr_bool(xdrs, stop) : FALSE;
}

bool_t xdr_gt_obj_encode(XDR *xdrs, gt_obj_t *obj)
{
    return xdrs->x_op == XDR_ENCODE && xdr_gt_obj(xdrs, obj);
}

bool_t xdr_gt_obj_decode(XDR *xdrs, gt_obj_t **obj)
{
    if (xdrs->x_op != XDR_DECODE || !obj)
        return FALSE;
    // *obj must be null or an object that can be freed, never an uninitialised pointer.
    gt_obj_free(*obj);
    *obj = nullptr;
    GT_OBJ_ALLOC(obj);
    // Decoding replaces the lists; the tracking meta list goes with them.
    gt_obj_t *fresh = *obj;
    // The list is set aside because decoding into a non-null pointer would write over the existing
    // nodes.
    gt_attrlist_t tracking = fresh->meta;
    fresh->meta = nullptr;
    const bool_t ok = xdr_gt_obj(xdrs, fresh);
    // This runs after a failed decode too, putting the file and line entries ahead of whatever was
    // decoded. The caller owns *obj whatever the result.
    if (tracking) {
        gt_attrlist_concat(&tracking, fresh->meta);
        fresh->meta = tracking;
    }
    return ok;
}

bool_t xdr_gt_objlist_encode(XDR *xdrs, gt_objlist_t list)
{
    // A bare node sequence has no way to express an absent list, hence the test.
    return xdrs->x_op == XDR_ENCODE && list && xdr_gt_objlist(xdrs, list);
}

bool_t xdr_gt_objlist_decode(XDR *xdrs, gt_objlist_t *list)
{
    if (xdrs->x_op != XDR_DECODE || !list)
        return FALSE;
    gt_objlist_free(*list);
    // xdr_gt_objlist refuses a null first node, so one must exist before decoding starts. After a
    // failure the partly filled list stays in *list for the caller to free.
    gt_objlist_alloc(list);
    return xdr_gt_objlist(xdrs, *list);
}

bool_t xdr_gt_jobstate_t(XDR *xdrs, gt_jobstate_t *r)
{
    return r && __qjmo_xdr_uint32_t(xdrs, &r->jobid) && __qjmo_xdr_bool(xdrs, &r->done);
}

bool_t xdr_gt_namedobj_t(XDR *xdrs, gt_namedobj_t *r)
{
    return r && __qjmo_xdr_string(xdrs, &r->name, kNoMaximum) &&
           __qjmo_xdr_int32_t(xdrs, &r->number) && __qjmo_xdr_enum(xdrs, &r->kind) &&
           xdr_gt_obj_ptr(xdrs, &r->obj);
}

bool_t xdr_gt_objreply_t(XDR *xdrs, gt_objreply_t *r)
{
    // The order of the calls is the order on the wire, so moving one changes the format.
    return r && __qjmo_xdr_int32_t(xdrs, &r->number) && __qjmo_xdr_enum(xdrs, &r->kind) &&
           __qjmo_xdr_enum(xdrs, &r->subkind) && xdr_gt_obj_ptr(xdrs, &r->obj) &&
           optional(xdrs, &r->list, objlist_proc);
}
