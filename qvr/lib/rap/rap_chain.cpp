// Query and retrieve handler chains and change lists.
#include "qvr/lib/rap/rap_chain.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"

namespace {

// Keeps a chain of query handlers and a chain of retrieve handlers in the process block, and
// filters attribute lists by what the registered types describe. A query visits the whole chain
// and joins the ids, while a retrieval stops at the first handler that succeeds and goes past a
// failing one only for RAP_NO_RESOURCE. The type handlers share type_cursor, the last type
// matched, and a type is refreshed before its attributes are copied out. Handlers must be added
// before the chains are walked, as nothing here locks them.
constexpr int RAP_NO_RESOURCE = 12;

rap_p_varp *proc()
{
    return Rap_p_varp ? Rap_p_varp : get_rap_p_varp();
}

rap_handler *make_handler(resdb *db, void *data)
{
    auto *h = static_cast<rap_handler *>(xcalloc(1, sizeof(rap_handler)));
    h->db = db;
    h->data = data;
    return h;
}

// Links h in front of the chain or, with append, behind its last record. The walk moves a pointer
// to the link itself, so an empty chain needs no special case.
void link(rap_handler **list, rap_handler *h, int append)
{
    if (!append) {
        h->next = *list;
        *list = h;
        return;
    }
    while (*list)
        list = &(*list)->next;
    *list = h;
}

// Takes over the nodes of more without copying them, so the caller must not free that list
// afterwards.
void append_ids(residlist **list, residlist *more)
{
    while (*list)
        list = &(*list)->next;
    *list = more;
}

void append_id(residlist **list, const resid *id)
{
    append_ids(list, resid_new(id));
}

// Republishes the referenced choice lists of a type that is not current.
void refresh_type(rap_type *t)
{
    if (t->flags & RAP_TYPE_CURRENT)
        return;
    for (rap_handler *h = t->attr_handlers; h; h = h->next) {
        resinfo *info = h->info;
        if (!info || !info->ref)
            continue;
        // The flag is down while the list is rebuilt and goes up again only when the new values
        // are in the description.
        info->flags &= ~ATTR_REFCURRENT;
        attr *published = resinfo_to_info(info);
        attrlist_setlist_nodup(&t->description.attrs, published->name, published->values);
        // The description now holds these values, so they are detached before the element is
        // freed; otherwise the description would point at freed memory.
        published->values = nullptr;
        attr_elem_free(published);
        info->flags |= ATTR_REFCURRENT;
    }
    t->flags |= RAP_TYPE_CURRENT;
}

bool describes(const rap_type *t, const resource *res)
{
    return resnum_cmp(&t->description.id, &res->id) == 0;
}

}  // namespace

rap_handler *queryhand_add(resdb *db, rap_query_fn fn, void *data, int append)
{
    rap_type_state_init();
    rap_p_varp *p = proc();
    // The built-in goes in while the chain is empty. A handler added in front therefore runs
    // before it, and an appended one after it.
    if (!p->query_handlers) {
        rap_handler *builtin = make_handler(nullptr, nullptr);
        builtin->fn.query = queryhand_types;
        p->query_handlers = builtin;
    }
    rap_handler *h = make_handler(db, data);
    h->fn.query = fn;
    link(&p->query_handlers, h, append);
    return h;
}

rap_handler *queryhand_set(resdb *db, rap_query_fn fn, void *data)
{
    return queryhand_add(db, fn, data, 0);
}

rap_handler *retrvhand_add(resdb *db, rap_retrv_fn fn, void *data, int append)
{
    rap_type_state_init();
    rap_p_varp *p = proc();
    if (!p->retrieve_handlers) {
        rap_handler *builtin = make_handler(nullptr, nullptr);
        builtin->fn.retrv = retrvhand_types;
        p->retrieve_handlers = builtin;
    }
    rap_handler *h = make_handler(db, data);
    h->fn.retrv = fn;
    link(&p->retrieve_handlers, h, append);
    return h;
}

rap_handler *retrvhand_set(resdb *db, rap_retrv_fn fn, void *data)
{
    return retrvhand_add(db, fn, data, 0);
}

// Adding in front puts the database before the type handlers, so a retrieval asks the database
// first.
void defhand_init(resdb *db)
{
    queryhand_set(db, hand_query, nullptr);
    retrvhand_set(db, hand_retrv, nullptr);
}

errinfo *hand_query(void *, attr *query, residlist **ids, time_t *mtime, int count, resdb *db)
{
    if (!ids)
        return msg_create(84914, 35017,
                          "Unable to query RAP database: the resource ID list is null.");
    if (!mtime)
        return msg_create(84915, 35017,
                          "Unable to query RAP database: the modify time of the database is null.");
    if (!db || !db->ops)
        return err_set(ERR_TYPE_RAP, 17);
    residlist *found = nullptr;
    errinfo *err = db->ops->getids(db, query, count, &found);
    if (!err)
        err = db->ops->latest_mtime(db, mtime);
    // On failure the caller's list is freed as well and set to null, so no partial result is left
    // to use or free twice.
    if (err) {
        residlist_free(found);
        residlist_free(*ids);
        *ids = nullptr;
        return err;
    }
    append_ids(ids, found);
    return nullptr;
}

errinfo *hand_retrv(void *, resource *res, resdb *db)
{
    if (!db || !db->ops)
        return err_set(ERR_TYPE_RAP, 17);
    return db->ops->retrieve(db, res);
}

errinfo *queryhand_types(void *, attr *query, residlist **ids, time_t *, int count, resdb *)
{
    // Type descriptions answer only queries that ask for type "type"; for other queries this
    // handler adds nothing and still succeeds.
    if (!ids || !attrlist_hasattr(query, "type", "type"))
        return nullptr;
    rap_p_varp *p = proc();
    rap_type *cursor = p->type_cursor;
    // The cursor may stand in for the search only when one id is wanted; a larger count has to
    // walk the whole list to find the other matches.
    if (count == 1 && cursor && attrlist_match(query, cursor->description.attrs)) {
        append_id(ids, &cursor->description.id);
        return nullptr;
    }
    // Stops at the end of the list or when count is used up: with count 2 and three matching
    // types, the first two are added and the cursor stays on the second.
    for (rap_type *t = p->type_list; t && count > 0; t = t->next)
        if (attrlist_match(query, t->description.attrs)) {
            append_id(ids, &t->description.id);
            p->type_cursor = t;
            --count;
        }
    return nullptr;
}

errinfo *retrvhand_types(void *, resource *res, resdb *)
{
    if (!res)
        return err_set(ERR_TYPE_RAP, RAP_NO_RESOURCE);
    attrlist_free(res->attrs);
    res->attrs = nullptr;
    rap_p_varp *p = proc();
    rap_type *found = p->type_cursor && describes(p->type_cursor, res) ? p->type_cursor : nullptr;
    for (rap_type *t = p->type_list; t && !found; t = t->next)
        if (describes(t, res))
            found = t;
    // This error number lets retrvhand_call go on to the next handler; another number would end
    // the retrieval.
    if (!found)
        return err_set(ERR_TYPE_RAP, RAP_NO_RESOURCE);
    p->type_cursor = found;
    refresh_type(found);
    // The resource gets its own copy, so the caller can free or change it without touching the
    // registered type.
    res->attrs = attrlist_dup(found->description.attrs);
    res->id = found->description.id;
    return nullptr;
}

errinfo *queryhand_call(attr *query, residlist **ids, time_t *mtime, int count)
{
    if (!ids)
        return msg_create(84907, 35017,
                          "Unable to call query handlers: the resource ID list is null.");
    residlist_free(*ids);
    *ids = nullptr;
    for (rap_handler *h = proc()->query_handlers; h; h = h->next) {
        residlist *more = nullptr;
        // Each handler gets the full count, not what is left of it, so a query with count 1 can
        // bring back one id from each handler.
        errinfo *err = h->fn.query(h->data, query, &more, mtime, count, h->db);
        if (err) {
            residlist_free(more);
            residlist_free(*ids);
            *ids = nullptr;
            return err;
        }
        append_ids(ids, more);
    }
    return nullptr;
}

errinfo *retrvhand_call(resource *res, attr *selection, int flag)
{
    if (!res)
        return msg_create(84908, 35017, "Unable to call retrieve handlers: the resource is null.");
    attrlist_free(res->attrs);
    res->attrs = nullptr;
    rap_p_varp *p = proc();
    const rap_handler *answered = nullptr;
    errinfo *missing = nullptr;
    for (rap_handler *h = p->retrieve_handlers; h; h = h->next) {
        errinfo *err = h->fn.retrv(h->data, res, h->db);
        if (!err) {
            answered = h;
            break;
        }
        if (!rap_errnum_is(err, RAP_NO_RESOURCE)) {
            err_free(missing);
            return err;
        }
        // Only the latest "no resource" error is kept, to be returned if no handler knows the id.
        err_free(missing);
        missing = err;
    }
    if (!answered && missing)
        return missing;
    err_free(missing);
    // The hook is given type_cursor, which retrvhand_types has just set to the type it answered
    // with.
    if (answered && answered->fn.retrv == retrvhand_types && p->hooks.retrieve_types)
        reinterpret_cast<rap_retrieve_types_hook>(p->hooks.retrieve_types)(p->type_cursor, res,
                                                                           flag);
    const char *type_name = attrlist_type(res->attrs);
    if (!type_name)
        return msg_create(84909, 35017, "No type in internal resource");
    const rap_type *type = type_find(type_name);
    if (!type)
        return nullptr;
    for (const attr *s = selection; s; s = s->next) {
        rap_handler *h = attrhand_find(type, s->name);
        // Only attributes that are dynamic or encrypted and have a handler function are completed;
        // the others keep the values the chain returned.
        if (!h || !h->info || !(h->info->flags & (ATTR_DYNAMIC | ATTR_ENCRYPT)) || !h->fn.attr)
            continue;
        attr *a = attrlist_find(res->attrs, s->name);
        if (!a)
            continue;
        // An error here ends the call, but res keeps the attributes filled in so far.
        if (errinfo *err = h->fn.attr(h->data, res, a, HANDOP_RETREVATTR, h->db, h->info))
            return err;
    }
    return nullptr;
}

attr *attrlist_changed(const char *type_name, const attr *changed, const attr *stored)
{
    const rap_type *type = type_find(type_name);
    if (!type)
        return nullptr;
    attr *out = nullptr;
    for (const attr *a = changed; a; a = a->next) {
        const rap_handler *h = attrhand_find(type, a->name);
        if (!h || !h->info)
            continue;
        const uint32_t f = h->info->flags;
        // A read-only dynamic attribute that arrives without values carries no change and is left
        // out.
        if ((f & ATTR_RO) && (f & ATTR_DYNAMIC) && !a->values)
            continue;
        const attr *old = attrlist_find(stored, a->name);
        // An attribute missing from stored counts as changed, and so does a dynamic one even when
        // its values are equal. For others the values decide: stored "a" and new "a" is dropped,
        // stored "a" and new "b" is kept.
        if (!old || (f & ATTR_DYNAMIC) || vallist_cmp_exact(a->values, old->values) != 0)
            attrlist_setlist(&out, a->name, a->values);
    }
    return out;
}

void attrlist_clean(const char *type_name, attr **list)
{
    if (!list)
        return;
    const rap_type *type = type_find(type_name);
    if (!type) {
        attrlist_free(*list);
        *list = nullptr;
        return;
    }
    // link points at the pointer that leads to the current element, so removing the first one
    // updates *list itself. After a removal link stays put, because it already leads to the next
    // element.
    for (attr **link = list; *link;) {
        if (attrhand_find(type, (*link)->name)) {
            link = &(*link)->next;
            continue;
        }
        attr *gone = *link;
        *link = gone->next;
        attr_elem_free(gone);
    }
}
