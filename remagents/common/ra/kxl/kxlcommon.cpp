// The Lotus agent's "comm_kxl" handler: where libkrixdb2 is installed.
#include "remagents/common/ra/kxl/kxlcommon.h"

#include <cstdio>
#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjinstall.h"
#include "messages/debug.h"

namespace {

gt_obj_t *out_of_memory(int line)
{
    return gt_error_create("kxlcommon", line, 16, 24);
}

}  // namespace

gt_obj_t *comm_kxl_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    if (msgtype && std::strcmp(msgtype, "comm_kxl_get_libkrixdb2") == 0)
        return comm_kxl_get_libkrixdb2(request, reply);
    return nullptr;
}

gt_obj_t *comm_kxl_get_libkrixdb2(gt_obj_t *, gt_objlist_t *reply)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%s", "libkrixdb2", ".so");
    gt_obj_t *obj = nullptr;
    if (!gt_obj_alloc(__FILE__, __LINE__, &obj) || !obj)
        return out_of_memory(__LINE__);
    // The installation directory follows from the running program; the
    // library's name is no program name and must not replace it.
    const char *dir = qj_find_installdir(qj_get_argv0());
    DPRINTF(7, "comm_kxl_get_libkrixdb2: %s in %s\n", name, dir ? dir : "(none)");
    if (!gt_obj_setstring(obj, "object_type", "comm_kxl_get_libkrixdb2") ||
        !gt_obj_setstring(obj, "libkrixdb2 path", dir ? dir : "not found") ||
        !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return out_of_memory(__LINE__);
    }
    return nullptr;
}
