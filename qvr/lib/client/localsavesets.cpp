// The local save-set lists built from the host's mount table.
#include "qvr/lib/client/localsavesets.h"

#include "liblocal/fs/qjmount.h"
#include "messages/vallist.h"

namespace {

void add_new(val **list, const char *text)
{
    if (vallist_find_exact(*list, text))
        return;
    if (*list)
        vallist_add_tail(*list, text);
    else
        *list = val_new(text);
}

// Walks the shared mount table; local entries go to *local, the others to
// *other when given.
val *saveset_walk(int32_t *status, val **other, bool mntpt)
{
    int32_t code = 0;
    fstab_node *table = getfstab(&code);
    if (status)
        *status = code;
    val *result = nullptr;
    for (const fstab_node *n = table; n; n = n->next) {
        const char *dir = n->mnt.mnt_dir;
        if (!dir)
            continue;
        const bool keep = mntpt ? is_mntpt_saveset(n) != 0 : is_local_saveset(n) != 0;
        if (keep)
            add_new(&result, dir);
        else if (other && !mntpt)
            add_new(other, dir);
    }
    if (table)
        donefstab();
    return result;
}

}  // namespace

val *local_saveset_list(int32_t *status)
{
    return saveset_walk(status, nullptr, false);
}

val *local_selected_saveset_list(int32_t *status, val **other)
{
    return saveset_walk(status, other, false);
}

val *local_mntpt_saveset_list(int32_t *status)
{
    return saveset_walk(status, nullptr, true);
}
