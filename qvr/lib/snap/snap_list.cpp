// Object, object list and service attribute chain utilities.
#include "qvr/lib/snap/snap_list.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "messages/attrtext.h"

namespace {

char *dup_or_none(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

pb_objectlist_t *node_of(const pb_object_t *obj)
{
    auto *n = static_cast<pb_objectlist_t *>(xcalloc(1, sizeof(pb_objectlist_t)));
    n->object = object_dup(obj);
    return n;
}

}  // namespace

pb_object_t *object_dup(const pb_object_t *obj)
{
    if (!obj)
        return nullptr;
    auto *o = static_cast<pb_object_t *>(xcalloc(1, sizeof(pb_object_t)));
    o->object_id = obj->object_id;
    o->object_type = obj->object_type;
    o->object_subtype = obj->object_subtype;
    o->mdk_type = obj->mdk_type;
    o->metadata_key = obj->metadata_key;
    o->gen_index = obj->gen_index;
    o->object_name = dup_or_none(obj->object_name);
    o->index_name = dup_or_none(obj->index_name);
    o->mover_attr = obj->mover_attr ? attrlist_dup(obj->mover_attr) : nullptr;
    o->pb_attrs = pb_attrlist_dup(obj->pb_attrs);
    return o;
}

void object_free(pb_object_t *obj)
{
    if (!obj)
        return;
    std::free(obj->object_name);
    std::free(obj->index_name);
    if (obj->mover_attr)
        attrlist_free(obj->mover_attr);
    pb_attrlist_free(obj->pb_attrs);
    std::free(obj);
}

void ss_objectlist_add(pb_objectlist_t **head, const pb_object_t *obj, pb_objectlist_cmp_fn cmp)
{
    if (!head || !obj || !cmp)
        return;
    pb_objectlist_t *n = node_of(obj);
    if (!*head) {
        *head = n;
        return;
    }
    const int first = cmp(*head, n);
    if (first > 0) {
        n->next = *head;
        *head = n;
        return;
    }
    bool equal = first == 0;
    pb_objectlist_t *p = *head;
    while (!equal) {
        if (!p->next) {
            p->next = n;
            return;
        }
        const int c = cmp(p->next, n);
        if (c == 0) {
            equal = true;
        } else if (c > 0) {
            n->next = p->next;
            p->next = n;
            return;
        } else {
            p = p->next;
        }
    }
    objelem_free(n);
}

void objectlist_add(pb_objectlist_t **head, const pb_object_t *obj)
{
    ss_objectlist_add(head, obj, pbobject_list_elem_cmp);
}

void objectlist_add_to_end(pb_objectlist_t **head, const pb_object_t *obj, pb_objectlist_t **last)
{
    if (!head || !obj || !last)
        return;
    pb_objectlist_t *n = node_of(obj);
    if (!*head) {
        *head = n;
    } else {
        pb_objectlist_t *tail = *last;
        if (!tail)
            for (tail = *head; tail->next; tail = tail->next) {
            }
        tail->next = n;
    }
    *last = n;
}

pb_objectlist_t *objectlist_dup(const pb_objectlist_t *list)
{
    pb_objectlist_t *out = nullptr;
    for (; list; list = list->next)
        if (list->object)
            objectlist_add(&out, list->object);
    return out;
}

pb_objectlist_t *objectlist_dup_without_ck(const pb_objectlist_t *list)
{
    pb_objectlist_t *out = nullptr, *last = nullptr;
    for (; list; list = list->next)
        if (list->object)
            objectlist_add_to_end(&out, list->object, &last);
    return out;
}

int objectlist_count(const pb_objectlist_t *list)
{
    int n = 0;
    for (; list && list->object; list = list->next)
        ++n;
    return n;
}

pb_object_t *objectlist_find(pb_objectlist_t *list, const pb_object_t *obj)
{
    if (!obj)
        return nullptr;
    pb_objectlist_t key{nullptr, const_cast<pb_object_t *>(obj)};
    for (; list; list = list->next)
        if (list->object && pbobject_list_elem_cmp(list, &key) == 0)
            return list->object;
    return nullptr;
}

int objectlist_remove(pb_objectlist_t **head, const pb_object_t *obj)
{
    if (!head || !obj)
        return 0;
    pb_objectlist_t key{nullptr, const_cast<pb_object_t *>(obj)};
    for (pb_objectlist_t **p = head; *p; p = &(*p)->next) {
        if ((*p)->object && pbobject_list_elem_cmp(*p, &key) == 0) {
            pb_objectlist_t *gone = *p;
            *p = gone->next;
            objelem_free(gone);
            return 1;
        }
    }
    return 0;
}

uintptr_t objelem_free(pb_objectlist_t *node)
{
    if (!node)
        return 0;
    const auto addr = reinterpret_cast<uintptr_t>(node);
    object_free(node->object);
    std::free(node);
    return addr;
}

uintptr_t objectlist_free(pb_objectlist_t *list)
{
    uintptr_t last = 0;
    while (list) {
        pb_objectlist_t *next = list->next;
        last = objelem_free(list);
        list = next;
    }
    return last;
}

void pb_objectlist_free(pb_objectlist_t *list)
{
    while (list) {
        pb_objectlist_t *next = list->next;
        std::free(list);
        list = next;
    }
}

int pbobject_list_elem_cmp(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return 1;
    if (!a->object && !b->object)
        return 0;
    if (!a->object || !b->object)
        return 1;
    // The 32-bit difference, wrapping as the ids' own arithmetic does.
    return static_cast<int32_t>(static_cast<uint32_t>(a->object->object_id) -
                                static_cast<uint32_t>(b->object->object_id));
}

int objectlistp_cmp(const pb_objectlist_t *const *a, const pb_objectlist_t *const *b)
{
    return pbobject_list_elem_cmp(*a, *b);
}

int objectlist_cmp(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return 1;
    for (; a; a = a->next, b = b->next) {
        if (!b)
            return 1;
        const int c = pbobject_list_elem_cmp(a, b);
        if (c != 0)
            return c;
    }
    return b ? -1 : 0;
}

void print_pbobj(FILE *out, const pb_object_t *obj)
{
    if (!obj) {
        std::fprintf(stderr, "object is NULL");
        return;
    }
    char key[64] = {};
    std::fprintf(stderr, "object id :%d\n", obj->object_id);
    std::fprintf(stderr, "object type :%d\n", obj->object_type);
    std::fprintf(stderr, "object subtype :%d\n", obj->object_subtype);
    std::fprintf(stderr, "mdk type :%d\n", obj->mdk_type);
    std::fprintf(stderr, "Metadata key :%s\n", qjui_to_string(&obj->metadata_key, key, 0));
    std::fprintf(stderr, "object name :%s\n", obj->object_name ? obj->object_name : "NULL");
    std::fprintf(stderr, "Generate indexes :%s\n", obj->gen_index == 1 ? "TRUE" : "FALSE");
    std::fprintf(stderr, "index_name: %s\n", obj->index_name ? obj->index_name : "NULL");
    std::fprintf(stderr, "%s\n", "mover_attr:");
    if (out)
        attrlist_print(out, obj->mover_attr);
}

void print_pbobj_elem(FILE *out, const pb_objectlist_t *node)
{
    print_pbobj(out, node ? node->object : nullptr);
}

void print_pbobj_list(FILE *out, const pb_objectlist_t *list)
{
    for (; list; list = list->next)
        print_pbobj_elem(out, list);
}

pb_attrlist_t *pb_attrlist_dup(const pb_attrlist_t *chain)
{
    pb_attrlist_t *out = nullptr, **tail = &out;
    for (; chain; chain = chain->next) {
        auto *n = static_cast<pb_attrlist_t *>(xcalloc(1, sizeof(pb_attrlist_t)));
        n->name = dup_or_none(chain->name);
        n->value.value_len = chain->value.value_len;
        n->value.value_val = static_cast<char *>(xmalloc(chain->value.value_len + 1));
        if (chain->value.value_len)
            std::memcpy(n->value.value_val, chain->value.value_val, chain->value.value_len);
        *tail = n;
        tail = &n->next;
    }
    return out;
}

void pb_attrlist_free(pb_attrlist_t *chain)
{
    while (chain) {
        pb_attrlist_t *next = chain->next;
        std::free(chain->name);
        std::free(chain->value.value_val);
        std::free(chain);
        chain = next;
    }
}

pb_attrlist_t *pb_attrlist_find(pb_attrlist_t *chain, const char *name)
{
    if (!name)
        return nullptr;
    for (; chain; chain = chain->next)
        if (chain->name && strcasecmp(chain->name, name) == 0)
            return chain;
    return nullptr;
}
