// XDR routines of the application data in index entries' opaque bytes.
#include "qvr/browser/engine/index_opaque.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// The node sizes the index's writers lay out; the free path walks them.
static_assert(sizeof(MSSQL_Opaque_strs) == 32 && sizeof(MSSQL_Opaque_item) == 56 &&
              sizeof(MSSQL_Opaque_item2) == 56);
static_assert(sizeof(MSEXCH_Opaque_arm0) == 40 && sizeof(MSEXCH_Opaque_arm1) == 64 &&
              sizeof(MSEXCH_Opaque_arm2) == 56);
static_assert(sizeof(idxop_rec_a) == 40 && sizeof(idxop_rec_c) == 24 && sizeof(idxop_rec_d) == 64 &&
              sizeof(idxop_attr) == 32 && sizeof(idxop_attrs) == 40);

// This is the largest 32-bit value, so a string passed with it is never refused for its length,
// since an XDR length is itself 32 bits wide.
constexpr uint32_t Unbounded = 0xFFFFFFFFu;

bool_t str(XDR *x, char **s, uint32_t max = Unbounded)
{
    return __qjmo_xdr_string(x, s, max);
}

// List order is wire order, and one bound holds for each string in the list. The first failure
// ends the loop, so later strings keep the value they had, which is null in a zeroed record and so
// harmless to a later free.
bool_t strs(XDR *x, std::initializer_list<char **> list, uint32_t max = Unbounded)
{
    for (char **s : list)
        if (!str(x, s, max))
            return FALSE;
    return TRUE;
}

// An optional element: a bool, then the element when present.
template <class T>
bool_t optional(XDR *x, T **pp, bool_t (*elem)(XDR *, T *))
{
    // Free mode has no stream to read, so it has to branch off before the bool; the pointer alone
    // tells whether there is an element.
    if (x->x_op == XDR_FREE) {
        if (*pp) {
            // What the element owns goes before the element itself. Clearing the pointer
            // afterwards makes a second free of the same record do nothing.
            elem(x, *pp);
            std::free(*pp);
            *pp = nullptr;
        }
        return TRUE;
    }
    // Encoding derives the flag from the pointer; decoding overwrites it from the stream.
    bool_t present = *pp != nullptr;
    if (!__qjmo_xdr_bool(x, &present))
        return FALSE;
    // An absent element leaves *pp as it was, so a record has to be zeroed before decoding for
    // null to mean absent.
    if (!present)
        return TRUE;
    // Zeroed memory keeps the element's own pointers null until they are decoded, so freeing after
    // a failure halfway meets only null or allocated pointers.
    if (x->x_op == XDR_DECODE && !*pp) {
        *pp = static_cast<T *>(std::calloc(1, sizeof(T)));
        if (!*pp)
            return FALSE;
    }
    return elem(x, *pp);
}

// A list through an optional head: each node's element, then "more". A node
// is linked before its element is decoded, so a failed decode frees it too.
template <class N>
bool_t list(XDR *x, N **head, bool_t (*elem)(XDR *, N *))
{
    // Freeing follows the next links, not any flags, and so also handles a list cut short by a
    // failed decode.
    if (x->x_op == XDR_FREE) {
        for (N *n = *head; n;) {
            // The link is read first because the node is gone after the free.
            N *next = n->next;
            elem(x, n);
            std::free(n);
            n = next;
        }
        *head = nullptr;
        return TRUE;
    }
    // Two nodes encode as true, element, true, element, false; an empty list is a single false.
    bool_t more = *head != nullptr;
    if (!__qjmo_xdr_bool(x, &more))
        return FALSE;
    // link is the address of the pointer to fill: the head first, then the next field of the node
    // just done. New nodes are thus appended in stream order, and a long list uses no recursion.
    for (N **link = head; more; link = &(*link)->next) {
        // A node already in place is decoded into, not replaced, so the caller's head must be null
        // before a decode.
        if (x->x_op == XDR_DECODE && !*link) {
            *link = static_cast<N *>(std::calloc(1, sizeof(N)));
            if (!*link)
                return FALSE;
        }
        if (!elem(x, *link))
            return FALSE;
        // For encoding this tells whether another node follows; for decoding the stream's flag
        // replaces it.
        more = (*link)->next != nullptr;
        if (!__qjmo_xdr_bool(x, &more))
            return FALSE;
    }
    return TRUE;
}

bool_t time32(XDR *x, time_t *t)
{
    return __qjmo_xdr_time_t(x, t);
}

bool_t ints(XDR *x, std::initializer_list<int *> list)
{
    for (int *i : list)
        if (!__qjmo_xdr_int(x, i))
            return FALSE;
    return TRUE;
}

}  // namespace

// ---- SQL Server ----

bool_t xdr_MSSQL_Opaque_flag(XDR *xdrs, MSSQL_Opaque_flag *p)
{
    return __qjmo_xdr_bool(xdrs, &p->set) && __qjmo_xdr_int(xdrs, &p->value);
}

// The next link is left out here, as in the other node routines: the list template expresses it
// through its flags.
bool_t xdr_MSSQL_Opaque_strs(XDR *xdrs, MSSQL_Opaque_strs *p)
{
    return strs(xdrs, {&p->s1, &p->s2, &p->s3});
}

bool_t xdr_MSSQL_Opaque_item(XDR *xdrs, MSSQL_Opaque_item *p)
{
    // The chain is the wire order, so terms can't be swapped. In free mode XDR's scalar routines
    // simply succeed, which lets the chain run on to the strings that own memory.
    return __qjmo_xdr_int(xdrs, &p->kind) &&
           strs(xdrs, {&p->s1, &p->s2, &p->s3, &p->s4}, MSSQL_OPAQUE_STRMAX) &&
           __qjmo_xdr_uint64_t(xdrs, &p->size);
}

bool_t xdr_MSSQL_Opaque_item2(XDR *xdrs, MSSQL_Opaque_item2 *p)
{
    return __qjmo_xdr_int(xdrs, &p->kind) && str(xdrs, &p->name, MSSQL_OPAQUE_STRMAX) &&
           __qjmo_xdr_int64_t(xdrs, &p->value) && __qjmo_xdr_uint64_t(xdrs, &p->size) &&
           __qjmo_xdr_uint32_t(xdrs, &p->pair[0]) && __qjmo_xdr_uint32_t(xdrs, &p->pair[1]) &&
           __qjmo_xdr_int(xdrs, &p->flags);
}

// Four lists follow one another, each closed by its own false flag, so a record without any nodes
// still carries four flags before the stamp. The strings in files and groups have no bound, while
// those here and in both item lists stop at 1024.
bool_t xdr_MSSQL_Opaque_db(XDR *xdrs, MSSQL_Opaque_db *p)
{
    return __qjmo_xdr_bool(xdrs, &p->flag) && __qjmo_xdr_enum(xdrs, &p->kind) &&
           __qjmo_xdr_int(xdrs, &p->count) &&
           strs(xdrs, {&p->s1, &p->s2, &p->s3}, MSSQL_OPAQUE_STRMAX) &&
           __qjmo_xdr_enum(xdrs, &p->state) && list(xdrs, &p->files, xdr_MSSQL_Opaque_strs) &&
           list(xdrs, &p->groups, xdr_MSSQL_Opaque_strs) &&
           list(xdrs, &p->items, xdr_MSSQL_Opaque_item) &&
           list(xdrs, &p->items2, xdr_MSSQL_Opaque_item2) && __qjmo_xdr_int64_t(xdrs, &p->stamp);
}

bool_t xdr_MSSQL_Opaque(XDR *xdrs, MSSQL_Opaque *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    // The discriminant also steers free mode, so it must not be changed between a decode and its
    // free.
    switch (p->type) {
    case 1:
        return optional(xdrs, &p->u.flag, xdr_MSSQL_Opaque_flag);
    case 2:
    case 3:
    case 4:
        return optional(xdrs, &p->u.db, xdr_MSSQL_Opaque_db);
    }
    // An unknown type fails to encode or decode but frees successfully, as no arm was allocated. A
    // stream with type 9 is refused here, and freeing that record afterwards returns true. A
    // zeroed record, type 0, takes the same way.
    return xdrs->x_op == XDR_FREE;
}

// ---- Exchange ----

bool_t xdr_MSEXCH_Opaque_arm0(XDR *xdrs, MSEXCH_Opaque_arm0 *p)
{
    return __qjmo_xdr_uint32_t(xdrs, &p->kind) && strs(xdrs, {&p->s1, &p->s2, &p->s3});
}

bool_t xdr_MSEXCH_Opaque_arm1(XDR *xdrs, MSEXCH_Opaque_arm1 *p)
{
    if (!__qjmo_xdr_int(xdrs, &p->kind) || !__qjmo_xdr_uint64_t(xdrs, &p->size) ||
        !strs(xdrs, {&p->s1, &p->s2, &p->s3}))
        return FALSE;
    // The identifier travels as four separate words, without a length before them.
    for (uint32_t &w : p->id)
        if (!__qjmo_xdr_uint32_t(xdrs, &w))
            return FALSE;
    return TRUE;
}

bool_t xdr_MSEXCH_Opaque_arm2(XDR *xdrs, MSEXCH_Opaque_arm2 *p)
{
    return __qjmo_xdr_uint32_t(xdrs, &p->kind) &&
           strs(xdrs, {&p->s1, &p->s2, &p->s3, &p->s4, &p->s5});
}

bool_t xdr_MSEXCH_Opaque(XDR *xdrs, MSEXCH_Opaque *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    // Type 0 is a real arm here, so a zeroed record is valid: it encodes as 0 and an empty list.
    switch (p->type) {
    case 0:
        return list(xdrs, &p->u.arm0, xdr_MSEXCH_Opaque_arm0);
    case 1:
        return list(xdrs, &p->u.arm1, xdr_MSEXCH_Opaque_arm1);
    case 2:
        return list(xdrs, &p->u.arm2, xdr_MSEXCH_Opaque_arm2);
    }
    return xdrs->x_op == XDR_FREE;
}

// ---- MEDITECH ----

bool_t xdr_medi_meta_detail(XDR *xdrs, medi_meta_detail *p)
{
    // The braces only group calls; nothing on the wire marks the groups, and the integers around
    // s4 and n6 must keep their places.
    return strs(xdrs, {&p->s1, &p->s2, &p->s3}) && __qjmo_xdr_enum(xdrs, &p->kind) &&
           ints(xdrs, {&p->n1, &p->n2, &p->n3}) && str(xdrs, &p->s4) &&
           ints(xdrs, {&p->n4, &p->n5}) && __qjmo_xdr_uint32_t(xdrs, &p->n6) &&
           ints(xdrs, {&p->n7, &p->n8}) && time32(xdrs, &p->t1) && time32(xdrs, &p->t2);
}

bool_t xdr_medi_meta_inner(XDR *xdrs, medi_meta_inner *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    switch (p->type) {
    case 1:
    case 2:
        // The detail is part of the union itself, so no presence flag precedes it, unlike the SQL
        // Server arms.
        return xdr_medi_meta_detail(xdrs, &p->u.detail);
    case 3:
        return __qjmo_xdr_int(xdrs, &p->u.value);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_medi_meta_choice(XDR *xdrs, medi_meta_choice *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    // Discriminants can nest: choice type 2 holding inner type 3 with value 5 is written as 2, 3,
    // 5.
    switch (p->type) {
    case 1:
        return str(xdrs, &p->u.text);
    case 2:
        return xdr_medi_meta_inner(xdrs, &p->u.inner);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_medi_meta_r1(XDR *xdrs, medi_meta_r1 *p)
{
    return strs(xdrs, {&p->s1, &p->s2}) && __qjmo_xdr_int(xdrs, &p->n1) && time32(xdrs, &p->when) &&
           strs(xdrs, {&p->s3, &p->s4, &p->s5}) && __qjmo_xdr_uint32_t(xdrs, &p->n2) &&
           xdr_medi_meta_choice(xdrs, &p->choice);
}

bool_t xdr_medi_meta_r2(XDR *xdrs, medi_meta_r2 *p)
{
    // The longer record starts with the whole shorter one, and r3 starts with r2, so a change to
    // r1 moves the fields of all three.
    return xdr_medi_meta_r1(xdrs, &p->r1) && str(xdrs, &p->s6);
}

bool_t xdr_medi_meta_r3(XDR *xdrs, medi_meta_r3 *p)
{
    return xdr_medi_meta_r2(xdrs, &p->r2) &&
           strs(xdrs, {&p->s7, &p->s8, &p->s9, &p->s10, &p->s11}) && ints(xdrs, {&p->n3, &p->n4}) &&
           str(xdrs, &p->s12);
}

// ---- further index opaque records ----

bool_t xdr_idxop_rec_a(XDR *xdrs, idxop_rec_a *p)
{
    return strs(xdrs, {&p->s1, &p->s2, &p->s3}, MSSQL_OPAQUE_STRMAX) &&
           __qjmo_xdr_uint64_t(xdrs, &p->size);
}

bool_t xdr_idxop_rec_b(XDR *xdrs, idxop_rec_b *p)
{
    return xdr_idxop_rec_a(xdrs, p);
}

bool_t xdr_idxop_rec_c(XDR *xdrs, idxop_rec_c *p)
{
    return str(xdrs, &p->name, MSSQL_OPAQUE_STRMAX) && __qjmo_xdr_int(xdrs, &p->value);
}

bool_t xdr_idxop_rec_d(XDR *xdrs, idxop_rec_d *p)
{
    // The sixth string has its own, larger bound and therefore can't join the list before it.
    return strs(xdrs, {&p->s1, &p->s2, &p->s3, &p->s4, &p->s5}, MSSQL_OPAQUE_STRMAX) &&
           str(xdrs, &p->text, 4096) && __qjmo_xdr_enum(xdrs, &p->e1) &&
           __qjmo_xdr_enum(xdrs, &p->e2);
}

bool_t xdr_idxop_union(XDR *xdrs, idxop_union *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    switch (p->type) {
    case 0:
        return list(xdrs, &p->u.strs, xdr_MSSQL_Opaque_strs);
    case 1:
        return list(xdrs, &p->u.recs, xdr_idxop_rec_a);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_idxop_value(XDR *xdrs, idxop_value *p)
{
    if (!__qjmo_xdr_enum(xdrs, &p->type))
        return FALSE;
    // The type picks both the union member and its wire form. Only the text arm owns memory, so
    // freeing the others releases nothing. Types not listed, such as 1 or 9, are refused.
    switch (p->type) {
    case 0:
    case 6:
    case 8:
    case 14:
        return str(xdrs, &p->u.text);
    case 2:
        return __qjmo_xdr_short(xdrs, &p->u.s);
    case 3:
        return __qjmo_xdr_long(xdrs, &p->u.l);
    case 4:
        return __qjmo_xdr_float(xdrs, &p->u.f);
    case 5:
    case 7:
        return __qjmo_xdr_double(xdrs, &p->u.d);
    case 10:
    case 19:
        return __qjmo_xdr_u_long(xdrs, &p->u.ul);
    case 11:
    case 18:
        return __qjmo_xdr_u_short(xdrs, &p->u.us);
    case 16:
    case 17:
        return __qjmo_xdr_char(xdrs, &p->u.c);
    case 20:
        return __qjmo_xdr_int(xdrs, &p->u.i);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_idxop_attr(XDR *xdrs, idxop_attr *p)
{
    return str(xdrs, &p->name) && xdr_idxop_value(xdrs, &p->value);
}

bool_t xdr_idxop_attrs(XDR *xdrs, idxop_attrs *p)
{
    // The nested list is complete, closing flag included, before the value is read.
    return str(xdrs, &p->name) && list(xdrs, &p->attrs, xdr_idxop_attr) &&
           xdr_idxop_value(xdrs, &p->value);
}

// The list routines take the address of the head, so a free also sets the caller's pointer to
// null.
bool_t xdr_idxop_rec_b_list(XDR *xdrs, idxop_rec_b **head)
{
    return list(xdrs, head, xdr_idxop_rec_b);
}

bool_t xdr_idxop_rec_c_list(XDR *xdrs, idxop_rec_c **head)
{
    return list(xdrs, head, xdr_idxop_rec_c);
}

bool_t xdr_idxop_rec_d_list(XDR *xdrs, idxop_rec_d **head)
{
    return list(xdrs, head, xdr_idxop_rec_d);
}

bool_t xdr_idxop_attrs_list(XDR *xdrs, idxop_attrs **head)
{
    return list(xdrs, head, xdr_idxop_attrs);
}
