// The agents' conversions from console objects and parameter lists to the
// client library's lists, and the request and reply helpers they share.
#include "remagents/common/ra/rautil.h"

#include <cstring>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parms_list.h"

// Moves data between the console's gt_ attributes and values, the client library's attr and val
// lists, and the module's parameter list. The conversions nest: gt_attrlist_to_rapattrlist2 walks
// a list and calls gt_attr_to_rapattrlist2 for an attribute, which calls gt_vallist_to_rapvallist2
// for its values. Output lists are extended in place, so a caller passes the address of null or of
// a list it owns. The request and reply helpers at the end only read or build gt_ objects.
char *mbs_to_utf8(const char *text)
{
    if (!text)
        return nullptr;
    const ssize_t chars = qj_mbs_len(text);
    const size_t size = 6 * static_cast<size_t>(chars > 0 ? chars : 0) + 6;
    auto *out = static_cast<char *>(xmalloc(size));
    std::memset(out, 0, size);
    qj_mbs_to_utf8s(out, text, size, nullptr);
    return out;
}

void parms_list_to_vallist(const tqv_parms_list_t *parms, val **out)
{
    DPRINTF(7, "%s: ENTER\n", "parms_list_to_vallist");
    for (const tqv_parms_list_t *p = parms; p; p = p->next)
        if (p->parm && p->parm->parm_name)
            vallist_add(out, p->parm->parm_name);
    DPRINTF(7, "%s: EXIT\n", "parms_list_to_vallist");
}

int gt_vallist_to_rapvallist2(gt_vallist_t list, val **out)
{
    if (!list || !out)
        return 0;
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_vallist_next(list, &v, &cursor) && v)
        if (v->type == GT_STRING)
            vallist_add(out, gt_val_getstring(v));
    return 1;
}

int gt_attr_to_rapattrlist2(const gt_attr_t *a, attr **out)
{
    if (!a || !out)
        return 0;
    val *values = nullptr;
    gt_val_t *first = nullptr;
    const bool has_values = gt_attr_firstval(a, &first) && first;
    int done = 0;
    // An attribute without a first value skips the conversion and is added with a null list, so
    // its name still reaches the output.
    if (!has_values || gt_vallist_to_rapvallist2(a->values, &values)) {
        attrlist_addlist(out, a->name, values);
        done = 1;
    }
    vallist_free(values);
    return done;
}

int gt_attrlist_to_rapattrlist2(gt_attrlist_t list, attr **out)
{
    if (!list || !out)
        return 0;
    DPRINTF(7, "%s: ENTER\n", "gt_attrlist_to_rapattrlist2");
    // Attributes gather here first: two of the same name pool their values in fresh, and only the
    // merge then replaces what out already held. Adding straight to out would append to the old
    // values instead.
    attr *fresh = nullptr;
    gt_attr_t *a = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_attrlist_next(list, &a, &cursor) && a)
        gt_attr_to_rapattrlist2(a, &fresh);
    attrlist_merge(&fresh, out);
    attrlist_free(fresh);
    DPRINTF(7, "%s: EXIT\n", "gt_attrlist_to_rapattrlist2");
    return 1;
}

const char *ra_request_string(gt_obj_t *request, const char *name)
{
    gt_attr_t *a = nullptr;
    if (!request || !gt_obj_findattr(request, &a, name) || !a || !a->values)
        return nullptr;
    return gt_attr_getstring(a);
}

gt_obj_t *ra_reply_object(const char *file, int line, const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!gt_obj_alloc(file, line, &obj) || !obj)
        return nullptr;
    // An object that could not take its type is released, so callers get either a complete reply
    // object or null.
    if (!gt_obj_setstring(obj, "object_type", type)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}
