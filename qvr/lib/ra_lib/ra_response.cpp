// Resource attribute lists as console reply objects.
#include "qvr/lib/ra_lib/ra_response.h"

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"

int ra_attrlist_to_response(const attr *list, gt_obj_t **out, const char *type)
{
    if (!out || !type)
        return 0;
    gt_obj_t *built = nullptr;
    GT_OBJ_ALLOC(&built);
    bool ok = gt_obj_setstring(built, "object_type", type) != 0;
    for (const attr *a = list; ok && a; a = a->next) {
        if (!a->name[0] || !a->values)
            continue;
        gt_attr_t *copy = gt_attr_new_optional(a->name, GT_STRING, nullptr, 0);
        for (const val *v = a->values; v; v = v->next)
            gt_attr_addstring(copy, v->text);
        ok = gt_attrlist_addattrptr(&built->attrs, copy) != 0;
        if (!ok)
            gt_attr_free(copy);
    }
    if (!ok) {
        gt_obj_free(built);
        return 0;
    }
    if (!*out) {
        *out = built;
        return 1;
    }
    const int copied = gt_obj_copy(out, built);
    gt_obj_free(built);
    return copied;
}
