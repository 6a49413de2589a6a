// Typed reads of the DB2 agent's request attributes.
#include "remagents/db2ra/ra/db2racore_util.h"

namespace {

const gt_val_t *first_value(const gt_obj_t *request, const char *name, int32_t type)
{
    gt_val_t *v = nullptr;
    if (!request || !gt_obj_firstval(request, name, &v) || !v || v->type != type)
        return nullptr;
    return v;
}

}  // namespace

const char *db2ra_req_string(const gt_obj_t *request, const char *name)
{
    const gt_val_t *v = first_value(request, name, 6);
    return v ? v->u.s : nullptr;
}

bool db2ra_req_int(const gt_obj_t *request, const char *name, int32_t *out)
{
    const gt_val_t *v = first_value(request, name, 1);
    if (!v)
        return false;
    *out = v->u.i;
    return true;
}

gt_attrlist_t db2ra_req_list(const gt_obj_t *request, const char *name)
{
    const gt_val_t *v = first_value(request, name, 9);
    return v ? v->u.list : nullptr;
}

bool db2ra_blank(const char *text)
{
    if (!text)
        return true;
    for (const char *p = text; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    return true;
}
