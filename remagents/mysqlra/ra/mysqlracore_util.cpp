// The MySQL agent's error kinds, request reads and reply-object helpers.
#include "remagents/mysqlra/ra/mysqlracore_util.h"

#include <cstdlib>
#include <string>

#include "cvn/libgtb/gt_usage.h"
#include "messages/errtype.h"
#include "messages/render.h"

namespace mysqlra {

namespace {

// The numbered literal the error object renders: "<number>:%s" with the
// text as its one argument, so that no '%' of the text is read as a format.
gt_obj_t *message_error(int number, const char *text)
{
    const std::string literal = std::to_string(number > 0 ? number : 0) + ":%s";
    return gt_error_new(4, 43, 1, literal.c_str(), ARGDESC_STRING, text ? text : "");
}

}  // namespace

gt_obj_t *out_of_memory(const char *file, int line)
{
    return gt_error_create(file, line, 16, 24);
}

gt_obj_t *conversion_error()
{
    return gt_error_new(4, 51, 1,
                        "178165:Could not convert RAP result list to object. Check the cvnd logs "
                        "for more information.");
}

gt_obj_t *unsupported_feature()
{
    return gt_error_new(16, 36, 1, "0:The operation received is not supported.");
}

gt_obj_t *from_errinfo(errinfo *err)
{
    if (!err)
        return nullptr;
    const char *text = render_structext(nullptr, &err->structext);
    if (!text || !*text)
        text = err->text;
    gt_obj_t *out = message_error(err->structext.id, text);
    err_free(err);
    return out;
}

gt_obj_t *from_tqv_error(tqv_error_t err)
{
    if (!err)
        return nullptr;
    char *text = tqv_error_get_i18n_text(err);
    const int number = err->err ? err->err->structext.id : 0;
    gt_obj_t *out = message_error(number, text ? text : err->func_name);
    free(text);
    tqv_error_destroy(err);
    return out;
}

gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (!obj)
        return MYSQLRA_OOM();
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return MYSQLRA_OOM();
    }
    return nullptr;
}

}  // namespace mysqlra
