// The block-based save's entry points: they forward to the installed
// operations, or refuse when the program carries no block-based save.
#include "backup/save/run/blocksave.h"

#include "messages/errtype.h"
#include "messages/msgrec.h"

namespace {

errinfo *missing()
{
    return msg_create(0, 55000,
                      "Block based backup is not available: this program carries no block based "
                      "save.");
}

errinfo *refuse_init(save_flags_t *, savelist *, const char *, int64_t)
{
    return missing();
}

errinfo *refuse_volume(const char *, const char *, int64_t, attr **)
{
    return missing();
}

errinfo *refuse_save(const char *, attr *, int64_t)
{
    return missing();
}

uint64_t no_size(const char *)
{
    return 0;
}

void nothing() {}

constexpr blocksave_ops refusing{refuse_init, refuse_volume, refuse_save, no_size, nothing};

const blocksave_ops *installed = &refusing;

}  // namespace

void blocksave_install(const blocksave_ops *ops)
{
    // Once filled the table stays: nothing swaps it under a running save.
    if (!ops || installed != &refusing)
        return;
    installed = ops;
}

errinfo *blocksave_init_vars(save_flags_t *flags, savelist *list, const char *ssname, int,
                             int64_t since, int)
{
    return installed->init_vars(flags, list, ssname, since);
}

errinfo *blocksave_get_preferred_volume(const char *client, const char *ssname, int64_t since,
                                        attr **attrs)
{
    return installed->get_preferred_volume(client, ssname, since, attrs);
}

errinfo *qvrBlockSave(const char *ssname, attr *attrs, int64_t savetime)
{
    return installed->save(ssname, attrs, savetime);
}

uint64_t blocksave_get_image_size(const char *ssname)
{
    return installed->get_image_size(ssname);
}

void blocksave_free_all()
{
    installed->free_all();
}
