// Console data objects: objects, object lists, nested list attributes and paths.
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj.h"
#include "cvn/libgtb/obj_list.h"

// ---- Objects ----

int gt_obj_new(const char *file, int line, gt_obj_t **out, ...)
{
    if (!out)
        return 0;
    *out = nullptr;
    gt_obj_alloc(file, line, out);
    va_list ap;
    va_start(ap, out);
    bool ok = true;
    while (ok) {
        const char *name = va_arg(ap, const char *);
        if (!name)
            break;
        const int32_t type = va_arg(ap, int32_t);
        while (const void *content = va_arg(ap, const void *)) {
            const uint32_t len = type == GT_OPAQUE ? va_arg(ap, uint32_t) : 0;
            if (!gt_attrlist_add(&(*out)->attrs, name, type, content, len)) {
                ok = false;
                break;
            }
        }
    }
    va_end(ap);
    if (ok)
        return 1;
    gt_obj_free(*out);
    *out = nullptr;
    return 0;
}

int gt_obj_new_from_vallist(gt_obj_t **out, const char *name, gt_vallist_t list)
{
    if (!out || !name || !list || !list->val)
        return 0;
    gt_attr_t *a = nullptr;
    if (!gt_attr_new_from_vallist(&a, name, list))
        return 0;
    GT_OBJ_ALLOC(out);
    gt_attrlist_addattrptr(&(*out)->attrs, a);
    return 1;
}

gt_obj_t *gt_obj_from_lists(gt_attrlist_t attrs, gt_attrlist_t meta)
{
    gt_obj_t *obj = nullptr;
    GT_OBJ_ALLOC(&obj);
    obj->attrs = attrs;
    gt_attrlist_concat(&obj->meta, meta);
    return obj;
}

int gt_obj_copy(gt_obj_t **out, const gt_obj_t *obj)
{
    if (!out || !obj || *out == obj)
        return 0;
    if (!*out)
        GT_OBJ_ALLOC(out);
    gt_attrlist_addcopies(&(*out)->meta, obj->meta);
    gt_attrlist_addcopies(&(*out)->attrs, obj->attrs);
    return 1;
}

int gt_obj_addattr(gt_obj_t *obj, const gt_attr_t *a)
{
    return obj ? gt_attrlist_addattr(&obj->attrs, a) : 0;
}

int gt_obj_delattr(gt_obj_t *obj, gt_attr_t *a)
{
    return obj ? gt_attrlist_delattr(&obj->attrs, a) : 0;
}

int gt_obj_addattrs(gt_obj_t *obj, gt_attrlist_t list)
{
    return obj ? gt_attrlist_addcopies(&obj->attrs, list) : 0;
}

int gt_obj_addattr_vallist(gt_obj_t *obj, const char *name, int32_t type, gt_vallist_t values)
{
    return obj ? gt_attrlist_addattr_vallist(&obj->attrs, name, type, values) : 0;
}

int gt_obj_findattr(const gt_obj_t *obj, gt_attr_t **out, const char *name)
{
    return obj ? gt_attrlist_findattr(obj->attrs, out, name) : 0;
}

int gt_obj_findmeta(const gt_obj_t *obj, gt_attr_t **out, const char *name)
{
    return obj ? gt_attrlist_findattr(obj->meta, out, name) : 0;
}

int gt_obj_nextattr(const gt_obj_t *obj, gt_attr_t **out, gt_cursor_t *cursor)
{
    return obj ? gt_attrlist_next(obj->attrs, out, cursor) : 0;
}

int gt_obj_nextmeta(const gt_obj_t *obj, gt_attr_t **out, gt_cursor_t *cursor)
{
    return obj ? gt_attrlist_next(obj->meta, out, cursor) : 0;
}

int gt_obj_getvalue(const gt_obj_t *obj, const char *name, int32_t type, void *where)
{
    return obj ? gt_attrlist_getvalue(obj->attrs, name, type, where) : 0;
}

int gt_obj_getmetavalue(const gt_obj_t *obj, const char *name, int32_t type, void *where)
{
    return obj ? gt_attrlist_getvalue(obj->meta, name, type, where) : 0;
}

int gt_obj_firstval(const gt_obj_t *obj, const char *name, gt_val_t **out)
{
    return obj ? gt_attrlist_firstval(obj->attrs, name, out) : 0;
}

int32_t gt_obj_getint(const gt_obj_t *obj, const char *name)
{
    return obj ? gt_attrlist_getint(obj->attrs, name) : 0;
}

int32_t gt_obj_getbool(const gt_obj_t *obj, const char *name)
{
    return obj ? gt_attrlist_getbool(obj->attrs, name) : 0;
}

char *gt_obj_getstring(const gt_obj_t *obj, const char *name)
{
    return obj ? gt_attrlist_getstring(obj->attrs, name) : nullptr;
}

int64_t gt_obj_gettime(const gt_obj_t *obj, const char *name)
{
    int64_t t = 0;
    return (obj && gt_attrlist_getvalue(obj->attrs, name, GT_TIME, &t)) ? t : 0;
}

gt_attrlist_t gt_obj_getlist(const gt_obj_t *obj, const char *name)
{
    return obj ? gt_attrlist_getlist(obj->attrs, name) : nullptr;
}

int32_t gt_obj_getmetaint(const gt_obj_t *obj, const char *name)
{
    return obj ? gt_attrlist_getint(obj->meta, name) : 0;
}

int gt_obj_setvalue(gt_obj_t *obj, const char *name, int32_t type, const void *content,
                    uint32_t len)
{
    return obj ? gt_attrlist_set(&obj->attrs, name, type, content, len) : 0;
}

int gt_obj_addvalue(gt_obj_t *obj, const char *name, int32_t type, const void *content,
                    uint32_t len)
{
    return obj ? gt_attrlist_add(&obj->attrs, name, type, content, len) : 0;
}

int gt_obj_setint(gt_obj_t *obj, const char *name, int32_t v)
{
    return gt_obj_setvalue(obj, name, GT_INT, &v, 0);
}

int gt_obj_setbool(gt_obj_t *obj, const char *name, int32_t v)
{
    return gt_obj_setvalue(obj, name, GT_BOOLEAN, &v, 0);
}

int gt_obj_setstring(gt_obj_t *obj, const char *name, const char *s)
{
    return gt_obj_setvalue(obj, name, GT_STRING, s, 0);
}

int gt_obj_settime(gt_obj_t *obj, const char *name, int64_t v)
{
    return gt_obj_setvalue(obj, name, GT_TIME, &v, 0);
}

int gt_obj_setlist(gt_obj_t *obj, const char *name, gt_attrlist_t list)
{
    return gt_obj_setvalue(obj, name, GT_LIST, list, 0);
}

int gt_obj_setopaque(gt_obj_t *obj, const char *name, const void *bytes, uint32_t len)
{
    return gt_obj_setvalue(obj, name, GT_OPAQUE, bytes, len);
}

int gt_obj_setref(gt_obj_t *obj, const char *name, const char *s)
{
    return gt_obj_setvalue(obj, name, GT_REF, s, 0);
}

int gt_obj_equal(const gt_obj_t *a, const gt_obj_t *b)
{
    if (!a && !b)
        return 1;
    if (!a || !b)
        return 0;
    return gt_attrlist_equal(a->attrs, b->attrs);
}

int gt_obj_attrlist_add(gt_attrlist_t *list, const gt_attr_t *a)
{
    return (list && a) ? gt_attrlist_addattr(list, a) : 0;
}

int gt_obj_attrlist_addcopies(gt_attrlist_t *list, gt_attrlist_t src)
{
    return (list && src) ? gt_attrlist_addcopies(list, src) : 0;
}

int gt_obj_attrlist_delete(gt_attrlist_t *list, gt_attr_t *a)
{
    return (list && a) ? gt_attrlist_delattr(list, a) : 0;
}

// ---- Object lists ----

int gt_objlist_alloc(gt_objlist_t *out)
{
    if (!out)
        return 0;
    *out = gt_list_node_new<gt_objnode>();
    return 1;
}

int gt_objlist_free(gt_objlist_t list)
{
    gt_list_free(list, [](gt_obj_t *obj) { gt_obj_free(obj); });
    return 1;
}

int gt_objlist_addobjptr(gt_objlist_t *list, gt_obj_t *obj)
{
    if (!list || !obj)
        return 0;
    gt_list_append(list, obj);
    return 1;
}

int gt_objlist_insertobjptr(gt_objlist_t *list, gt_obj_t *obj)
{
    if (!list || !obj)
        return 0;
    gt_list_insert_head(list, obj);
    return 1;
}

int gt_objlist_addobj(gt_objlist_t *list, const gt_obj_t *obj)
{
    gt_obj_t *copy = nullptr;
    if (!list || !gt_obj_copy(&copy, obj))
        return 0;
    return gt_objlist_addobjptr(list, copy);
}

int gt_objlist_insertobj(gt_objlist_t *list, const gt_obj_t *obj)
{
    gt_obj_t *copy = nullptr;
    if (!list || !gt_obj_copy(&copy, obj))
        return 0;
    return gt_objlist_insertobjptr(list, copy);
}

int gt_objlist_removeobjptr(gt_objlist_t *list, gt_obj_t *obj)
{
    return (list && obj && gt_list_unlink(list, obj)) ? 1 : 0;
}

int gt_objlist_delobj(gt_objlist_t *list, gt_obj_t *obj)
{
    if (!gt_objlist_removeobjptr(list, obj))
        return 0;
    gt_obj_free(obj);
    return 1;
}

int gt_objlist_next(gt_objlist_t list, gt_obj_t **out, gt_cursor_t *cursor)
{
    return gt_list_next(list, out, cursor);
}

gt_obj_t *gt_objlist_first(gt_objlist_t list)
{
    gt_cursor_t cursor{};
    gt_obj_t *obj = nullptr;
    return gt_list_next(list, &obj, &cursor) ? obj : nullptr;
}

int32_t gt_objlist_count(gt_objlist_t list)
{
    return gt_list_count(list);
}

int gt_objlist_concat(gt_objlist_t *list, gt_objlist_t src)
{
    if (!list)
        return 0;
    gt_list_concat(list, src);
    return 1;
}

int gt_objlist_addcopies(gt_objlist_t *list, gt_objlist_t src)
{
    if (!list)
        return 0;
    for (gt_objnode *n = src; n; n = n->next)
        if (n->obj && !gt_objlist_addobj(list, n->obj))
            return 0;
    return 1;
}

int gt_objlist_copy(gt_objlist_t *target, gt_objlist_t src)
{
    if (!target)
        return 0;
    gt_objlist_free(*target);
    *target = nullptr;
    for (gt_objnode *n = src; n; n = n->next)
        if (n->obj && !gt_objlist_insertobj(target, n->obj))
            return 0;
    return 1;
}

int gt_objlist_equal(gt_objlist_t a, gt_objlist_t b)
{
    if (!a && !b)
        return 1;
    if (!a || !b || gt_list_count(a) != gt_list_count(b))
        return 0;
    for (; a && b; a = a->next, b = b->next)
        if (!gt_obj_equal(a->obj, b->obj))
            return 0;
    return 1;
}

int gt_objlist_extract(gt_objlist_t *list, const char *name, gt_vallist_t values, gt_objlist_t *out)
{
    if (!values || !list)
        return 1;
    if (!out)
        return 0;
    *out = nullptr;
    for (gt_objnode **at = list; *at;) {
        gt_objnode *node = *at;
        gt_attr_t *a = nullptr;
        gt_val_t *first = nullptr;
        if (node->obj && gt_obj_findattr(node->obj, &a, name) && gt_attr_firstval(a, &first) &&
            first && gt_vallist_hasval(values, first)) {
            *at = node->next;
            node->next = *out;
            *out = node;
        } else {
            at = &node->next;
        }
    }
    return 1;
}

int gt_objlist_to_attr(gt_objlist_t list, const char *name, gt_attr_t **out)
{
    if (!out || !name || !gt_attr_make(out, name, GT_LIST, nullptr, 0))
        return 0;
    for (gt_objnode *n = list; n; n = n->next) {
        if (!n->obj)
            continue;
        gt_attrlist_t copy = nullptr;
        gt_attrlist_addcopies(&copy, n->obj->attrs);
        gt_attr_addvalptr(*out, gt_val_new_list(copy));
    }
    return 1;
}

// ---- Nested list attributes ----

namespace {

// The list value of a list attribute, or absent.
gt_val_t *inner_value(const gt_attr_t *a)
{
    if (!a || a->type != GT_LIST || !a->values || !a->values->val)
        return nullptr;
    gt_val_t *v = a->values->val;
    return v->type == GT_LIST ? v : nullptr;
}

gt_attr_t *find_path(gt_attrlist_t list, va_list ap)
{
    gt_attr_t *hit = nullptr;
    bool any = false;
    while (const char *name = va_arg(ap, const char *)) {
        any = true;
        if (!gt_attrlist_findattr(list, &hit, name))
            return nullptr;
        const gt_val_t *v = inner_value(hit);
        list = v ? v->u.list : nullptr;
    }
    return any ? hit : nullptr;
}

}  // namespace

gt_attr_t *gt_attr_findmember(const gt_attr_t *a, const char *name)
{
    const gt_val_t *v = inner_value(a);
    gt_attr_t *hit = nullptr;
    return (v && gt_attrlist_findattr(v->u.list, &hit, name)) ? hit : nullptr;
}

int gt_attr_addmemberptr(gt_attr_t *a, gt_attr_t *member)
{
    gt_val_t *v = inner_value(a);
    if (!v)
        return 0;
    return member ? gt_attrlist_addattrptr(&v->u.list, member) : 1;
}

int gt_attr_delmember(gt_attr_t *a, gt_attr_t *member)
{
    gt_val_t *v = inner_value(a);
    if (!v)
        return 0;
    return member ? gt_attrlist_delattr(&v->u.list, member) : 1;
}

int gt_attr_getmembervalue(const gt_attr_t *a, const char *name, int32_t type, void *where)
{
    const gt_val_t *v = inner_value(a);
    return v ? gt_attrlist_getvalue(v->u.list, name, type, where) : 0;
}

char *gt_attr_getmemberstring(const gt_attr_t *a, const char *name)
{
    const gt_val_t *v = inner_value(a);
    return v ? gt_attrlist_getstring(v->u.list, name) : nullptr;
}

int32_t gt_attr_getmemberint(const gt_attr_t *a, const char *name)
{
    const gt_val_t *v = inner_value(a);
    return v ? gt_attrlist_getint(v->u.list, name) : 0;
}

int gt_attr_setmembervalue(gt_attr_t *a, const char *name, int32_t type, const void *content,
                           uint32_t len)
{
    gt_val_t *v = inner_value(a);
    return v ? gt_attrlist_set(&v->u.list, name, type, content, len) : 0;
}

int gt_attr_setmemberstring(gt_attr_t *a, const char *name, const char *s)
{
    return gt_attr_setmembervalue(a, name, GT_STRING, s, 0);
}

int gt_attr_setmemberint(gt_attr_t *a, const char *name, int32_t v)
{
    return gt_attr_setmembervalue(a, name, GT_INT, &v, 0);
}

gt_attr_t *gt_obj_findpath(const gt_obj_t *obj, ...)
{
    if (!obj)
        return nullptr;
    va_list ap;
    va_start(ap, obj);
    gt_attr_t *hit = find_path(obj->attrs, ap);
    va_end(ap);
    return hit;
}

gt_attr_t *gt_attrlist_findpath(gt_attrlist_t list, ...)
{
    va_list ap;
    va_start(ap, list);
    gt_attr_t *hit = find_path(list, ap);
    va_end(ap);
    return hit;
}

gt_attr_t *gt_attr_findpath(const gt_attr_t *a, ...)
{
    const gt_val_t *v = inner_value(a);
    if (!v)
        return nullptr;
    va_list ap;
    va_start(ap, a);
    gt_attr_t *hit = find_path(v->u.list, ap);
    va_end(ap);
    return hit;
}

gt_attr_t *gt_attr_new_path(int32_t type, uint32_t len, const void *content, ...)
{
    std::vector<const char *> names;
    va_list ap;
    va_start(ap, content);
    while (const char *name = va_arg(ap, const char *))
        names.push_back(name);
    va_end(ap);
    if (names.empty())
        return nullptr;
    gt_attr_t *a = nullptr;
    if (!gt_attr_make(&a, names.back(), type, nullptr, 0))
        return nullptr;
    if (gt_val_t *v = gt_val_new(type, content, len))
        gt_attr_addvalptr(a, v);
    for (auto it = names.rbegin() + 1; it != names.rend(); ++it)
        a = gt_attr_new_list(*it, gt_attrlist_new(a, nullptr));
    return a;
}
