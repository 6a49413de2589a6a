// The Lotus agent's error kinds, request reads and reply-object helpers.
#include "remagents/kxlra/ra/kxlracore_util.h"

#include <string>

#include "cvn/libgtb/gt_usage.h"
#include "messages/errtype.h"
#include "messages/render.h"

namespace kxlra {

gt_obj_t *out_of_memory(const char *source, int line)
{
    return gt_error_create(source, line, 16, 24);
}

gt_obj_t *message_error(int number, const char *text)
{
    const std::string literal = std::to_string(number > 0 ? number : 0) + ":%s";
    return gt_error_new(4, 43, 1, literal.c_str(), ARGDESC_STRING, text ? text : "");
}

gt_obj_t *from_errinfo(errinfo *err)
{
    if (!err)
        return nullptr;
    // The render buffer is the ring's, not ours.
    const char *rendered = render_structext(nullptr, &err->structext);
    gt_obj_t *out = message_error(err->structext.id, rendered && *rendered ? rendered : err->text);
    err_free(err);
    return out;
}

bool request_has(gt_obj_t *request, const char *name)
{
    gt_attr_t *a = nullptr;
    return request && gt_obj_findattr(request, &a, name) && a;
}

gt_obj_t *reply_object(const char *type)
{
    return ra_reply_object(__FILE__, __LINE__, type);
}

bool add_string(gt_obj_t *obj, const char *name, const char *value)
{
    gt_attr_t *a = gt_attr_new(name, GT_STRING, value, 0);
    if (!a)
        return false;
    if (!gt_attrlist_addattrptr(&obj->attrs, a)) {
        gt_attr_free(a);
        return false;
    }
    return true;
}

gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj, const char *source)
{
    if (!obj)
        return out_of_memory(source, __LINE__);
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return out_of_memory(source, __LINE__);
    }
    return nullptr;
}

gt_obj_t *answer_names(gt_objlist_t *reply, const char *type, const char *name,
                       std::initializer_list<const char *> values, const char *source)
{
    gt_obj_t *obj = reply_object(type);
    if (!obj)
        return out_of_memory(source, __LINE__);
    for (const char *v : values)
        if (!add_string(obj, name, v)) {
            gt_obj_free(obj);
            return out_of_memory(source, __LINE__);
        }
    return append(reply, obj, source);
}

}  // namespace kxlra
