// Console data objects: attributes and attribute lists.
#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/obj.h"
#include "cvn/libgtb/obj_list.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjuuid.h"

namespace {

bool has_values(const gt_attr_t *a)
{
    for (const gt_valnode *n = a->values; n; n = n->next)
        if (n->val)
            return true;
    return false;
}

gt_val_t *first_value(const gt_attr_t *a)
{
    return (a && a->values) ? a->values->val : nullptr;
}

// A present *out has its name and values released and is reused.
gt_attr_t *attr_target(gt_attr_t **out)
{
    if (!*out) {
        *out = static_cast<gt_attr_t *>(xcalloc(1, sizeof(gt_attr_t)));
    } else {
        std::free((*out)->name);
        gt_vallist_free((*out)->values);
        **out = gt_attr_t{};
    }
    return *out;
}

}  // namespace

int gt_attr_alloc(gt_attr_t **out)
{
    if (!out)
        return 0;
    *out = static_cast<gt_attr_t *>(xcalloc(1, sizeof(gt_attr_t)));
    return 1;
}

int gt_attr_free(gt_attr_t *a)
{
    if (!a)
        return 0;
    std::free(a->name);
    gt_vallist_free(a->values);
    std::free(a);
    return 1;
}

int gt_attr_setname(gt_attr_t *a, const char *name)
{
    if (!a || !name)
        return 0;
    std::free(a->name);
    a->name = xstrdup(name);
    return 1;
}

int gt_attr_settype(gt_attr_t *a, int32_t type)
{
    if (!a)
        return 0;
    a->type = type;
    return 1;
}

int gt_attr_copy(gt_attr_t **out, const gt_attr_t *a)
{
    if (!out || !a || *out == a)
        return 0;
    gt_attr_t *copy = attr_target(out);
    copy->name = xstrdup(a->name);
    copy->type = a->type;
    return gt_vallist_addcopies(&copy->values, a->values);
}

int gt_attr_make(gt_attr_t **out, const char *name, int32_t type, const void *content, uint32_t len)
{
    if (!out || !name || !gt_type_valid(type))
        return 0;
    gt_attr_t *a = attr_target(out);
    a->name = xstrdup(name);
    a->type = type;
    if (content)
        gt_attr_addvalue(a, type, content, len);
    return 1;
}

gt_attr_t *gt_attr_new(const char *name, int32_t type, const void *content, uint32_t len)
{
    gt_attr_t *a = nullptr;
    if (type == GT_LIST) {
        if (!gt_attr_make(&a, name, GT_LIST, nullptr, 0))
            return nullptr;
        gt_attr_addvalptr(a, gt_val_new(GT_LIST, content, 0));
        return a;
    }
    gt_attr_make(&a, name, type, content, len);
    return a;
}

gt_attr_t *gt_attr_new_optional(const char *name, int32_t type, const void *content, uint32_t len)
{
    if (type == GT_LIST && !content) {
        gt_attr_t *a = nullptr;
        gt_attr_make(&a, name, GT_LIST, nullptr, 0);
        return a;
    }
    return gt_attr_new(name, type, content, len);
}

gt_attr_t *gt_attr_new_int(const char *name, int32_t v)
{
    return gt_attr_new(name, GT_INT, &v, 0);
}

gt_attr_t *gt_attr_new_bool(const char *name, int32_t v)
{
    return gt_attr_new(name, GT_BOOLEAN, &v, 0);
}

gt_attr_t *gt_attr_new_string(const char *name, const char *s)
{
    return gt_attr_new(name, GT_STRING, s, 0);
}

gt_attr_t *gt_attr_new_opaque(const char *name, const void *bytes, uint32_t len)
{
    return gt_attr_new(name, GT_OPAQUE, bytes, len);
}

gt_attr_t *gt_attr_new_ref(const char *name, const char *s)
{
    return gt_attr_new(name, GT_REF, s, 0);
}

gt_attr_t *gt_attr_new_list(const char *name, gt_attrlist_t list)
{
    return gt_attr_new(name, GT_LIST, list, 0);
}

gt_attr_t *gt_attr_new_time(const char *name, int64_t v)
{
    return gt_attr_new(name, GT_TIME, &v, 0);
}

gt_attr_t *gt_attr_new_idref(const char *name, qjui_t id)
{
    return gt_attr_new(name, GT_REF, &id, sizeof(id));
}

int gt_attr_new_from_vallist(gt_attr_t **out, const char *name, gt_vallist_t list)
{
    if (!out || !list || !list->val)
        return 0;
    if (!gt_attr_make(out, name, list->val->type, nullptr, 0))
        return 0;
    return gt_vallist_addcopies(&(*out)->values, list);
}

int gt_attr_addvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len)
{
    if (!a || !content || a->type != type)
        return 0;
    gt_val_t *v = nullptr;
    if (!gt_val_create(&v, type, content, len))
        return 0;
    return gt_vallist_addvalptr(&a->values, v);
}

int gt_attr_addstring(gt_attr_t *a, const char *s)
{
    return gt_attr_addvalue(a, GT_STRING, s, 0);
}

int gt_attr_insertvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len)
{
    if (!a || !content || a->type != type)
        return 0;
    gt_val_t *v = nullptr;
    if (!gt_val_create(&v, type, content, len))
        return 0;
    return gt_vallist_insertvalptr(&a->values, v);
}

int gt_attr_addval(gt_attr_t *a, const gt_val_t *v)
{
    return a ? gt_vallist_addval(&a->values, v) : 0;
}

int gt_attr_addvalptr(gt_attr_t *a, gt_val_t *v)
{
    return a ? gt_vallist_addvalptr(&a->values, v) : 0;
}

int gt_attr_addvallist(gt_attr_t *a, gt_vallist_t list)
{
    if (!a || !list)
        return 0;
    if (!list->val)
        return 1;
    if (list->val->type != a->type)
        return 0;
    return gt_vallist_addcopies(&a->values, list);
}

int gt_attr_setvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len)
{
    if (!a || a->type != type)
        return 0;
    gt_vallist_free(a->values);
    a->values = nullptr;
    return gt_attr_addvalue(a, type, content, len);
}

int gt_attr_firstval(const gt_attr_t *a, gt_val_t **out)
{
    if (!a || !out || !a->values)
        return 0;
    *out = a->values->val;
    return 1;
}

int gt_attr_nextval(const gt_attr_t *a, gt_val_t **out, gt_cursor_t *cursor)
{
    return a ? gt_list_next(a->values, out, cursor) : 0;
}

int gt_attr_getvalue(const gt_attr_t *a, int32_t type, void *where)
{
    if (!a || a->type != type)
        return 0;
    return gt_val_get(first_value(a), type, where);
}

int32_t gt_attr_getint(const gt_attr_t *a)
{
    const gt_val_t *v = first_value(a);
    return (v && v->type == GT_INT) ? v->u.i : 0;
}

int32_t gt_attr_getbool(const gt_attr_t *a)
{
    const gt_val_t *v = first_value(a);
    return (v && v->type == GT_BOOLEAN) ? v->u.i : 0;
}

char *gt_attr_getstring(const gt_attr_t *a)
{
    return gt_val_getstring(first_value(a));
}

gt_attrlist_t gt_attr_getlist(const gt_attr_t *a)
{
    return gt_val_getlist(first_value(a));
}

int gt_attr_hasval(const gt_attr_t *a, const gt_val_t *v)
{
    return (a && v) ? gt_vallist_hasval(a->values, v) : 0;
}

gt_val_t *gt_attr_findval(const gt_attr_t *a, const void *content, uint32_t len)
{
    if (!a || !content)
        return nullptr;
    gt_val_t *probe = nullptr;
    if (!gt_val_create(&probe, a->type, content, len))
        return nullptr;
    gt_val_t *found = nullptr;
    for (gt_valnode *n = a->values; n && !found; n = n->next)
        if (n->val && gt_val_equal(n->val, probe))
            found = n->val;
    gt_val_free(probe);
    return found;
}

gt_val_t *gt_attr_findstring(const gt_attr_t *a, const char *text, int nocase)
{
    if (!a || !text || a->type != GT_STRING)
        return nullptr;
    for (gt_valnode *n = a->values; n; n = n->next) {
        const gt_val_t *v = n->val;
        if (!v || v->type != GT_STRING || !v->u.s)
            continue;
        if ((nocase ? strcasecmp(v->u.s, text) : std::strcmp(v->u.s, text)) == 0)
            return n->val;
    }
    return nullptr;
}

int gt_attr_compare(const gt_attr_t *a, const gt_attr_t *b)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    if (!a->name || !b->name) {
        if (a->name || b->name)
            return a->name ? 1 : -1;
    } else if (const int c = std::strcmp(a->name, b->name)) {
        return c;
    }
    if (a->type != b->type)
        return -1;
    return gt_vallist_compare(a->values, b->values);
}

int gt_attr_equal(const gt_attr_t *a, const gt_attr_t *b)
{
    return gt_attr_compare(a, b) == 0;
}

// ---- Attribute lists ----

gt_attrlist_t gt_attrlist_new(gt_attr_t *first, ...)
{
    gt_attrlist_t list = nullptr;
    if (!first) {
        list = gt_list_node_new<gt_attrnode>();
        return list;
    }
    gt_list_append(&list, first);
    va_list ap;
    va_start(ap, first);
    while (gt_attr_t *a = va_arg(ap, gt_attr_t *))
        gt_list_append(&list, a);
    va_end(ap);
    return list;
}

int gt_attrlist_free(gt_attrlist_t list)
{
    if (!list)
        return 0;
    gt_list_free(list, [](gt_attr_t *a) { gt_attr_free(a); });
    return 1;
}

int gt_attrlist_addattrptr(gt_attrlist_t *list, gt_attr_t *a)
{
    if (!list || !a || !gt_type_valid(a->type))
        return 0;
    gt_list_append(list, a);
    return 1;
}

int gt_attrlist_insertattrptr(gt_attrlist_t *list, gt_attr_t *a)
{
    if (!list || !a || !gt_type_valid(a->type))
        return 0;
    gt_list_insert_head(list, a);
    return 1;
}

int gt_attrlist_addattr(gt_attrlist_t *list, const gt_attr_t *a)
{
    if (!list || !a || !gt_type_valid(a->type))
        return 0;
    gt_attr_t *copy = nullptr;
    gt_attr_copy(&copy, a);
    gt_list_append(list, copy);
    return 1;
}

int gt_attrlist_removeattrptr(gt_attrlist_t *list, gt_attr_t *a)
{
    return (list && a && gt_list_unlink(list, a)) ? 1 : 0;
}

int gt_attrlist_delattr(gt_attrlist_t *list, gt_attr_t *a)
{
    if (!gt_attrlist_removeattrptr(list, a))
        return 0;
    gt_attr_free(a);
    return 1;
}

int gt_attrlist_addcopies(gt_attrlist_t *list, gt_attrlist_t src)
{
    if (!list)
        return 0;
    for (gt_attrnode *n = src; n; n = n->next) {
        if (!n->attr)
            continue;
        gt_attr_t *copy = nullptr;
        gt_attr_copy(&copy, n->attr);
        gt_list_append(list, copy);
    }
    return 1;
}

int gt_attrlist_copy(gt_attrlist_t *list, gt_attrlist_t src)
{
    return gt_attrlist_addcopies(list, src);
}

int gt_attrlist_concat(gt_attrlist_t *list, gt_attrlist_t src)
{
    if (!list)
        return 0;
    gt_list_concat(list, src);
    return 1;
}

int gt_attrlist_reverse(gt_attrlist_t *list)
{
    if (!list)
        return 0;
    gt_list_reverse(list);
    return 1;
}

int gt_attrlist_next(gt_attrlist_t list, gt_attr_t **out, gt_cursor_t *cursor)
{
    return gt_list_next(list, out, cursor);
}

int gt_attrlist_findattr(gt_attrlist_t list, gt_attr_t **out, const char *name)
{
    if (!out || !name)
        return 0;
    for (; list; list = list->next) {
        gt_attr_t *a = list->attr;
        if (a && a->name && strcasecmp(a->name, name) == 0) {
            *out = a;
            return 1;
        }
    }
    return 0;
}

int32_t gt_attrlist_count(gt_attrlist_t list)
{
    return gt_list_count(list);
}

gt_attrnode *gt_attrlist_last(gt_attrlist_t list)
{
    return gt_list_last(list);
}

int gt_attrlist_contains(gt_attrlist_t a, gt_attrlist_t b)
{
    for (; a; a = a->next) {
        if (!a->attr)
            continue;
        gt_attr_t *match = nullptr;
        if (!gt_attrlist_findattr(b, &match, a->attr->name) || !gt_attr_equal(a->attr, match))
            return 0;
    }
    return 1;
}

int gt_attrlist_equal(gt_attrlist_t a, gt_attrlist_t b)
{
    if (gt_list_count(a) != gt_list_count(b))
        return 0;
    return gt_attrlist_contains(a, b);
}

int gt_attrlist_copyattr(gt_attrlist_t *target, gt_attrlist_t src, const char *name)
{
    if (!target || !name)
        return 0;
    gt_attr_t *a = nullptr;
    if (!gt_attrlist_findattr(src, &a, name))
        return 1;
    return gt_attrlist_addattr(target, a);
}

int gt_attrlist_moveattr(gt_attrlist_t *target, gt_attrlist_t *src, const char *name)
{
    if (!target || !src || !name)
        return 0;
    gt_attr_t *a = nullptr;
    if (!gt_attrlist_findattr(*src, &a, name))
        return 1;
    if (!gt_attrlist_addattr(target, a))
        return 0;
    return gt_attrlist_delattr(src, a);
}

int gt_attrlist_merge(gt_attrlist_t *target, gt_attrlist_t src, int keep)
{
    if (!target)
        return 0;
    if (!*target)
        return 1;
    gt_attrlist_t work = nullptr;
    gt_attrlist_addcopies(&work, src);
    for (gt_attrnode *n = work; n; n = n->next) {
        gt_attr_t *a = n->attr;
        if (!a)
            continue;
        gt_attr_t *old = nullptr;
        if (gt_attrlist_findattr(*target, &old, a->name))
            gt_attrlist_delattr(target, old);
        if (!keep && !has_values(a)) {
            gt_attr_free(a);
            n->attr = nullptr;
        }
    }
    gt_attrlist_addcopies(target, work);
    if (work)
        gt_attrlist_free(work);
    return 1;
}

int gt_attrlist_getvalue(gt_attrlist_t list, const char *name, int32_t type, void *where)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_getvalue(a, type, where) : 0;
}

int gt_attrlist_firstval(gt_attrlist_t list, const char *name, gt_val_t **out)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_firstval(a, out) : 0;
}

int32_t gt_attrlist_getint(gt_attrlist_t list, const char *name)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_getint(a) : 0;
}

int32_t gt_attrlist_getbool(gt_attrlist_t list, const char *name)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_getbool(a) : 0;
}

char *gt_attrlist_getstring(gt_attrlist_t list, const char *name)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_getstring(a) : nullptr;
}

gt_attrlist_t gt_attrlist_getlist(gt_attrlist_t list, const char *name)
{
    gt_attr_t *a = nullptr;
    return gt_attrlist_findattr(list, &a, name) ? gt_attr_getlist(a) : nullptr;
}

int gt_attrlist_set(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                    uint32_t len)
{
    if (!list || !name)
        return 0;
    gt_attr_t *a = nullptr;
    if (gt_attrlist_findattr(*list, &a, name))
        return gt_attr_setvalue(a, type, content, len);
    if (!gt_attr_make(&a, name, type, content, len))
        return 0;
    gt_list_append(list, a);
    return 1;
}

int gt_attrlist_add(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                    uint32_t len)
{
    if (!list || !name)
        return 0;
    gt_attr_t *a = nullptr;
    if (gt_attrlist_findattr(*list, &a, name))
        return gt_attr_addvalue(a, type, content, len);
    if (!gt_attr_make(&a, name, type, content, len))
        return 0;
    gt_list_append(list, a);
    return 1;
}

int gt_attrlist_setvalue(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                         uint32_t len)
{
    return list ? gt_attrlist_set(list, name, type, content, len) : 0;
}

int gt_attrlist_addvalue(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                         uint32_t len)
{
    return list ? gt_attrlist_add(list, name, type, content, len) : 0;
}

int gt_attrlist_putint(gt_attrlist_t *list, const char *name, int32_t v)
{
    return gt_attrlist_set(list, name, GT_INT, &v, 0);
}

int gt_attrlist_setint(gt_attrlist_t *list, const char *name, int32_t v)
{
    return gt_attrlist_set(list, name, GT_INT, &v, 0);
}

int gt_attrlist_putstring(gt_attrlist_t *list, const char *name, const char *s)
{
    return gt_attrlist_set(list, name, GT_STRING, s, 0);
}

int gt_attrlist_setstring(gt_attrlist_t *list, const char *name, const char *s)
{
    return gt_attrlist_set(list, name, GT_STRING, s, 0);
}

int gt_attrlist_setref(gt_attrlist_t *list, const char *name, const char *s)
{
    return gt_attrlist_set(list, name, GT_REF, s, 0);
}

int gt_attrlist_addint(gt_attrlist_t *list, const char *name, int32_t v)
{
    return gt_attrlist_add(list, name, GT_INT, &v, 0);
}

int gt_attrlist_addtime(gt_attrlist_t *list, const char *name, int64_t v)
{
    return gt_attrlist_add(list, name, GT_TIME, &v, 0);
}

int gt_attrlist_addstring(gt_attrlist_t *list, const char *name, const char *s)
{
    return gt_attrlist_add(list, name, GT_STRING, s, 0);
}

int gt_attrlist_addref(gt_attrlist_t *list, const char *name, const char *s)
{
    return gt_attrlist_add(list, name, GT_REF, s, 0);
}

int gt_attrlist_addlist(gt_attrlist_t *list, const char *name, gt_attrlist_t inner)
{
    return gt_attrlist_add(list, name, GT_LIST, inner, 0);
}

int gt_attrlist_addattr_vallist(gt_attrlist_t *list, const char *name, int32_t type,
                                gt_vallist_t values)
{
    if (!list)
        return 0;
    gt_attr_t *a = nullptr;
    if (!gt_attr_make(&a, name, type, nullptr, 0))
        return 0;
    gt_vallist_addcopies(&a->values, values);
    gt_list_append(list, a);
    return 1;
}

int gt_attrlist_build(gt_attrlist_t *out, ...)
{
    if (!out)
        return 0;
    *out = nullptr;
    va_list ap;
    va_start(ap, out);
    bool ok = true;
    while (ok) {
        const char *name = va_arg(ap, const char *);
        if (!name)
            break;
        const int32_t type = va_arg(ap, int32_t);
        const void *content = va_arg(ap, const void *);
        // The first content, even an absent one, makes the attribute.
        do {
            const uint32_t len = (content && type == GT_OPAQUE) ? va_arg(ap, uint32_t) : 0;
            ok = gt_attrlist_add(out, name, type, content, len) != 0;
        } while (ok && content && (content = va_arg(ap, const void *)));
    }
    va_end(ap);
    if (ok)
        return 1;
    if (*out)
        gt_attrlist_free(*out);
    *out = nullptr;
    return 0;
}
