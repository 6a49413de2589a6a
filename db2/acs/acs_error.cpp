// Heap copies of error records for the ACS library's last errors.
#include "db2/acs/acs_error.h"

#include <cstdlib>

#include "liblocal/core/qjalloc.h"
#include "messages/errtype.h"

// Copies err into a zeroed heap record that acs_err_release must free; acs_err_replace builds on
// both to exchange a slot's record.
errinfo *acs_err_keep(const errinfo *err)
{
    if (!err)
        return nullptr;
    auto *copy = static_cast<errinfo *>(xcalloc(1, sizeof(errinfo)));
    err_dup2(err, copy);
    return copy;
}

void acs_err_release(errinfo *err)
{
    if (!err)
        return;
    err_free(err);
    std::free(err);
}

void acs_err_replace(errinfo **slot, const errinfo *err)
{
    if (!err || *slot == err)
        return;
    // The copy comes first, so err may still refer to memory owned by the old record.
    errinfo *copy = acs_err_keep(err);
    acs_err_release(*slot);
    *slot = copy;
}

const char *acs_err_text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}
