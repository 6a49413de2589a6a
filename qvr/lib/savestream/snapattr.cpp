// Snapshot and system-state records of the Windows attributes' extension types, in XDR.
#include "qvr/lib/savestream/snapattr.h"

#include <cstdlib>

#include "qvr/lib/protocols/xdr_list.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// The largest 32-bit count, so as a maximum it refuses no length; of the arrays below only the
// snapshot set's elements pass a smaller one.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool_t str(XDR *x, char **s)
{
    return __qjmo_xdr_string(x, s, kUnbounded);
}

// Codes an optional record: a presence flag, then the record when there is one. T is deduced from
// both the holder and the filter, so a filter for another type does not compile, which matters
// because the casts below hide the types and sizeof(T) sets the allocation.
template <typename T>
bool_t ptr(XDR *x, T **p, bool_t (*f)(XDR *, T *))
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(p), sizeof(T),
                              reinterpret_cast<xdrproc_t>(f));
}

// Codes a counted array, count first and then each element through f. As in ptr, the element type
// must agree between val and f, since the stride comes from sizeof(T).
template <typename T>
bool_t arr(XDR *x, T **val, uint32_t *len, uint32_t max, bool_t (*f)(XDR *, T *))
{
    return __qjmo_xdr_array(x, reinterpret_cast<char **>(val), len, max, sizeof(T),
                            reinterpret_cast<xdrproc_t>(f));
}

bool_t ext_rec(XDR *x, snap_ext_rec *e)
{
    if (!__qjmo_xdr_int32_t(x, &e->type))
        return FALSE;
    switch (e->type) {
    case 0:
        return __qjmo_xdr_int32_t(x, &e->value);
    case 1:
        return TRUE;
    default:
        // An unknown type stops coding but not freeing: a decode that reads type 7 stores it and
        // fails, and the caller must still be able to release the partly filled record around it.
        // Nothing here is owned, so freeing has no work to do.
        return x->x_op == XDR_FREE;
    }
}

bool_t head(XDR *x, vss_head *h)
{
    if (!__qjmo_xdr_u_long(x, &h->entry_type) || !__qjmo_xdr_u_long(x, &h->value2) ||
        !__qjmo_xdr_u_long(x, &h->entry_flags))
        return FALSE;
    // The reference matters: decoding stores each new string into the array slot, which a copied
    // pointer would lose. A failure leaves the earlier strings in place for the caller's freeing
    // pass.
    for (char *&s : h->str)
        if (!str(x, &s))
            return FALSE;
    return str(x, &h->ssname);
}

// Codes one node's strings only; the link next is left to xdr_node_list, which calls this for each
// node.
bool_t dependent_node(XDR *x, VSS_dependent *d)
{
    return str(x, &d->s1) && str(x, &d->s2) && str(x, &d->s3) && str(x, &d->s4);
}

void dependents_free(VSS_dependent *d)
{
    while (d) {
        // The link is read before the node goes, because it lies inside the memory about to be
        // freed. The strings are released before the node that holds their pointers.
        VSS_dependent *n = d->next;
        dependent_node(&__xdr, d);
        free(d);
        d = n;
    }
}

bool_t volume_node(XDR *x, critical_volume_list *n)
{
    // The volume is optional within its node, so a node may stand in the list with no volume.
    return ptr(x, &n->vol, xdr_critical_volume_t);
}

void volumes_free(critical_volume_list *l)
{
    while (l) {
        critical_volume_list *n = l->next;
        volume_node(&__xdr, l);
        free(l);
        l = n;
    }
}

// Fields 10 to 15 of versions 3 and 4.
bool_t v3_tail(XDR *x, VSS_dependent **deps, char **t1, char **level, char **t3, char **t4,
               attr **al)
{
    // The fields after vals, shared because version 4 differs from version 3 only before this
    // point, by ssname2. The order is the wire order and must not change.
    return xdr_VSS_dependent(x, deps) && str(x, t1) && str(x, level) && str(x, t3) && str(x, t4) &&
           xdr_attrlist_p(x, al);
}

}  // namespace

// Takes any number, unlike xdr_vssexttype and xdr_ossr_exttype, which refuse values outside their
// ranges.
bool_t xdr_ntexttype(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

// A fixed field without a length word: 14 bytes plus 2 of padding, 16 on the wire. name14 must
// have room for all 14, and no terminator is added.
bool_t xdr_dosfilename20(XDR *xdrs, char *name14)
{
    return __qjmo_xdr_opaque(xdrs, name14, 14);
}

bool_t xdr_dosvssdirentry(XDR *xdrs, dosvssdirentry *e)
{
    return ptr(xdrs, &e->props, xdr_VSS_ext_attr_v1) && xdr_dosdirentry(xdrs, &e->dirs);
}

bool_t xdr_dosvssdirentry_v2(XDR *xdrs, dosvssdirentry_v2 *e)
{
    return ptr(xdrs, &e->props, xdr_vssextattr) && xdr_dosdirentry(xdrs, &e->dirs);
}

bool_t xdr_dosossrdirentry_v1(XDR *xdrs, dosossrdirentry_v1 *e)
{
    return ptr(xdrs, &e->props, xdr_ossr_extattr) && xdr_dosdirentry(xdrs, &e->dirs);
}

bool_t xdr_VSS_ext_attr_v1(XDR *xdrs, VSS_ext_attr_v1 *p)
{
    return head(xdrs, &p->h) && xdr_vallist_p(xdrs, &p->vals);
}

bool_t xdr_VSS_ext_attr_v2(XDR *xdrs, VSS_ext_attr_v2 *p)
{
    return head(xdrs, &p->h) && xdr_vallist_p(xdrs, &p->vals) &&
           xdr_VSS_dependent(xdrs, &p->deps) && str(xdrs, &p->s6);
}

bool_t xdr_VSS_ext_attr_v3(XDR *xdrs, VSS_ext_attr_v3 *p)
{
    return head(xdrs, &p->h) && xdr_vallist_p(xdrs, &p->vals) &&
           v3_tail(xdrs, &p->deps, &p->t1, &p->level, &p->t3, &p->t4, &p->al);
}

// ssname2 comes between the head and vals, so a version 4 record cannot be read with the version 3
// filter: it would take the string's length word for the start of vals.
bool_t xdr_VSS_ext_attr_v4(XDR *xdrs, VSS_ext_attr_v4 *p)
{
    return head(xdrs, &p->h) && str(xdrs, &p->ssname2) && xdr_vallist_p(xdrs, &p->vals) &&
           v3_tail(xdrs, &p->deps, &p->t1, &p->level, &p->t3, &p->t4, &p->al);
}

// Version 4 unchanged, then the optional hardware snapshot; an absent one costs just its 4-byte
// flag.
bool_t xdr_VSS_ext_attr_v5(XDR *xdrs, VSS_ext_attr_v5 *p)
{
    return xdr_VSS_ext_attr_v4(xdrs, &p->v4) && ptr(xdrs, &p->wagt, xdr_WAGT_snapshot_info);
}

bool_t xdr_VSS_opaque_props(XDR *xdrs, VSS_opaque_props *p)
{
    return xdr_VSS_ext_attr_v5(xdrs, p);
}

bool_t xdr_VSS_dependent(XDR *xdrs, VSS_dependent **list)
{
    // The list walker gets the link member, the filter for one node and the function that frees a
    // whole chain.
    return xdr_node_list<VSS_dependent, &VSS_dependent::next>(xdrs, list, dependent_node,
                                                              dependents_free);
}

bool_t xdr_vssexttype(XDR *xdrs, int32_t *type)
{
    // The range is checked after the word is coded, so on encoding a bad type has already gone out
    // when this fails. Freeing accepts any value, so that a record whose decode stopped at type 6
    // can still be released.
    return __qjmo_xdr_enum(xdrs, type) &&
           ((*type >= VSSEXT_NONE && *type <= VSSEXT_V5) || xdrs->x_op == XDR_FREE);
}

bool_t xdr_vssextattr(XDR *xdrs, vssextattr *e)
{
    if (!xdr_vssexttype(xdrs, &e->vssexttype))
        return FALSE;
    // The type selects the union arm in every direction, freeing included, so it must not be
    // changed while an arm still owns a record. The default is reached by type 0, or by an
    // out-of-range type during freeing, and leaves u alone.
    switch (e->vssexttype) {
    case VSSEXT_V1:
        return ptr(xdrs, &e->u.v1, xdr_VSS_ext_attr_v1);
    case VSSEXT_V2:
        return ptr(xdrs, &e->u.v2, xdr_VSS_ext_attr_v2);
    case VSSEXT_V3:
        return ptr(xdrs, &e->u.v3, xdr_VSS_ext_attr_v3);
    case VSSEXT_V4:
        return ptr(xdrs, &e->u.v4, xdr_VSS_ext_attr_v4);
    case VSSEXT_V5:
        return ptr(xdrs, &e->u.v5, xdr_VSS_ext_attr_v5);
    default:
        return TRUE;
    }
}

bool_t xdr_XDR_GUID(XDR *xdrs, XDR_GUID *g)
{
    // The bytes pass as they are stored, with no byte-order conversion; 16 is a multiple of 4, so
    // no padding follows.
    return __qjmo_xdr_opaque(xdrs, g->guid, 16);
}

bool_t xdr_WAGT_snapshot_type(XDR *xdrs, WAGT_snapshot_type *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}

bool_t xdr_VSS_snapshot_ext(XDR *xdrs, VSS_snapshot_ext *e)
{
    return ext_rec(xdrs, e);
}
bool_t xdr_ZV_static_image_ext(XDR *xdrs, ZV_static_image_ext *e)
{
    return ext_rec(xdrs, e);
}
bool_t xdr_RWP_bookmark_ext(XDR *xdrs, RWP_bookmark_ext *e)
{
    return ext_rec(xdrs, e);
}
bool_t xdr_RWP_bookmark_set_ext(XDR *xdrs, RWP_bookmark_set_ext *e)
{
    return ext_rec(xdrs, e);
}
bool_t xdr_Maxvane_snapshot_set_ext(XDR *xdrs, Maxvane_snapshot_set_ext *e)
{
    return ext_rec(xdrs, e);
}

bool_t xdr_VSS_snapshot_info(XDR *xdrs, VSS_snapshot_info *i)
{
    return xdr_XDR_GUID(xdrs, &i->snapshot_id) && str(xdrs, &i->s1) && str(xdrs, &i->s2) &&
           __qjmo_xdr_uint32_t(xdrs, &i->n) && xdr_VSS_snapshot_ext(xdrs, &i->ext);
}

bool_t xdr_VSS_x_snapshot_info(XDR *xdrs, VSS_x_snapshot_info *i)
{
    return xdr_XDR_GUID(xdrs, &i->snapshot_id);
}

bool_t xdr_VSS_snapshot_elem(XDR *xdrs, VSS_snapshot_elem *e)
{
    if (!__qjmo_xdr_bool(xdrs, &e->extended))
        return FALSE;
    // The flag goes first because it tells the reader which arm follows. The short form carries
    // only the identifier: 4 + 16 = 20 bytes. Freeing reads the flag too, and choosing the wrong
    // arm would take identifier bytes for string pointers.
    return e->extended ? xdr_VSS_x_snapshot_info(xdrs, &e->u.x_info)
                       : xdr_VSS_snapshot_info(xdrs, &e->u.info);
}

bool_t xdr_VSS_snapshot_set_info(XDR *xdrs, VSS_snapshot_set_info *s)
{
    // A set of 65 elements is refused, both when writing and when reading.
    return xdr_XDR_GUID(xdrs, &s->set_id) && arr(xdrs, &s->elems.elems_val, &s->elems.elems_len,
                                                 VSS_SNAPSHOT_SET_MAX, xdr_VSS_snapshot_elem);
}

bool_t xdr_ZV_static_image_info(XDR *xdrs, ZV_static_image_info *i)
{
    return __qjmo_xdr_uint32_t(xdrs, &i->n) && str(xdrs, &i->s1) && str(xdrs, &i->s2) &&
           str(xdrs, &i->s3) && __qjmo_xdr_uint64_t(xdrs, &i->size) &&
           xdr_ZV_static_image_ext(xdrs, &i->ext);
}

bool_t xdr_ZV_x_static_image_info(XDR *xdrs, ZV_x_static_image_info *i)
{
    return __qjmo_xdr_uint32_t(xdrs, &i->n);
}

bool_t xdr_ZV_static_image_elem(XDR *xdrs, ZV_static_image_elem *e)
{
    if (!__qjmo_xdr_bool(xdrs, &e->extended))
        return FALSE;
    return e->extended ? xdr_ZV_x_static_image_info(xdrs, &e->u.x_info)
                       : xdr_ZV_static_image_info(xdrs, &e->u.info);
}

bool_t xdr_RWP_bookmark_info(XDR *xdrs, RWP_bookmark_info *b)
{
    return str(xdrs, &b->s1) && str(xdrs, &b->s2) && str(xdrs, &b->s3) && str(xdrs, &b->s4) &&
           arr(xdrs, &b->images.images_val, &b->images.images_len, kUnbounded,
               xdr_ZV_static_image_elem) &&
           xdr_RWP_bookmark_ext(xdrs, &b->ext);
}

bool_t xdr_RWP_bookmark_set_info(XDR *xdrs, RWP_bookmark_set_info *s)
{
    return arr(xdrs, &s->bookmarks.bookmarks_val, &s->bookmarks.bookmarks_len, kUnbounded,
               xdr_RWP_bookmark_info) &&
           xdr_RWP_bookmark_set_ext(xdrs, &s->ext);
}

bool_t xdr_Maxvane_snapshot_set_info(XDR *xdrs, Maxvane_snapshot_set_info *s)
{
    return str(xdrs, &s->s1) && str(xdrs, &s->s2) &&
           arr(xdrs, &s->images.images_val, &s->images.images_len, kUnbounded,
               xdr_ZV_static_image_elem) &&
           xdr_Maxvane_snapshot_set_ext(xdrs, &s->ext);
}

bool_t xdr_WAGT_hw_snapshot_imp(XDR *xdrs, WAGT_hw_snapshot_imp *h)
{
    if (!__qjmo_xdr_enum(xdrs, &h->kind))
        return FALSE;
    // The arms lie in the union itself, not behind pointers. An unknown kind cannot be skipped
    // while decoding, as nothing on the wire says how long its body is; when freeing, it leaves
    // the union untouched.
    switch (h->kind) {
    case WAGT_HW_NONE:
        return TRUE;
    case WAGT_HW_RWP:
        return xdr_RWP_bookmark_set_info(xdrs, &h->u.rwp);
    case WAGT_HW_MAXVANE:
        return xdr_Maxvane_snapshot_set_info(xdrs, &h->u.maxvane);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr_WAGT_snapshot_info(XDR *xdrs, WAGT_snapshot_info *w)
{
    // The snapshot set is a plain member and is coded even when there is no hardware entry. The
    // smallest record is thus 4 bytes of count, 16 of identifier and 4 of element count, 24 in
    // all.
    return arr(xdrs, &w->hw.hw_val, &w->hw.hw_len, kUnbounded, xdr_WAGT_hw_snapshot_imp) &&
           xdr_VSS_snapshot_set_info(xdrs, &w->vss);
}

bool_t xdr_critical_volume_t(XDR *xdrs, critical_volume_t *v)
{
    for (char *&s : v->str)
        if (!str(xdrs, &s))
            return FALSE;
    // With seven empty strings of 4 bytes each, a volume takes 28 + 16 = 44 bytes.
    return __qjmo_xdr_uint64_t(xdrs, &v->a) && __qjmo_xdr_uint64_t(xdrs, &v->b);
}

bool_t xdr_critical_volume_list(XDR *xdrs, critical_volume_list **list)
{
    return xdr_node_list<critical_volume_list, &critical_volume_list::next>(xdrs, list, volume_node,
                                                                            volumes_free);
}

bool_t xdr_OSSR_ext_attr_v1(XDR *xdrs, OSSR_ext_attr_v1 *p)
{
    return str(xdrs, &p->s) && xdr_critical_volume_list(xdrs, &p->vols);
}

bool_t xdr_ossr_exttype(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type) &&
           (*type == OSSREXT_NONE || *type == OSSREXT_V1 || xdrs->x_op == XDR_FREE);
}

bool_t xdr_ossr_extattr(XDR *xdrs, ossr_extattr *e)
{
    if (!xdr_ossr_exttype(xdrs, &e->ossr_exttype))
        return FALSE;
    // Under any type but OSSREXT_V1 the pointer is neither coded nor freed, so a record set to
    // OSSREXT_NONE must not still own one.
    return e->ossr_exttype == OSSREXT_V1 ? ptr(xdrs, &e->v1, xdr_OSSR_ext_attr_v1) : TRUE;
}

bool_t xdr_OSSR_opaque_props(XDR *xdrs, OSSR_opaque_props *p)
{
    return xdr_OSSR_ext_attr_v1(xdrs, p);
}
