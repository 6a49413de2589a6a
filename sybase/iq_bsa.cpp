// The SAP IQ helpers' XBSA calls and directory objects: the Sybase calls
// with the SAP IQ texts.
#include "sybase/iq_bsa.h"

#include <cstdio>
#include <cstring>

#include "qvr/lib/jobs/jobvocab.h"
#include "sybase/syb_bsa.h"

namespace {

// "/" + part into field; false when it would be cut.
bool slash_name(char *field, size_t size, const char *part)
{
    // snprintf returns the length the whole text would have had, so a result of size or more means
    // the name was cut. With a field of 8 bytes, a part of 6 characters gives 7 and fits with its
    // NUL, while one of 7 gives 8 and is refused.
    const int n = std::snprintf(field, size, "/%s", part ? part : "");
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

// The entries are matched to the fields of syb_bsa_texts by position, not by number, so their
// order must follow that struct. The numbers do not ascend here, and sorting them would attach
// texts to the wrong failures.
const syb_bsa_texts Iq_bsa_texts = {
    {170507, "A system error occurred."},
    {170509, "Unable to authenticate to the server."},
    {170512, "The call sequence is incorrect."},
    {170510, "The specified BSA handle was invalid."},
    {170508, "The specified name of the application object owner is too long."},
    {170511, "An object owner was not specified."},
    {170504, "The specified environment variable is invalid."},
    {170505, "Unable to initialize the BSA library."},
    {170506, "Unable to open a BSA transaction.\n"},
    {170513, "Unable to end the BSA transaction."},
    {170514, "Unable to end the BSA session."},
    {170515, "Unable to create the entry."},
    {170516, "Unable to complete the entry."},
    {170503, "Unable to create the BSA entry."},
};

int iq_map_common_bsa_errors(char *err, size_t size, int result)
{
    return syb_map_bsa_errors(Iq_bsa_texts, err, size, result);
}

bool iq_get_bsa_error_text(char *buffer)
{
    return get_bsa_error_text(buffer);
}

int iq_init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size)
{
    return syb_init_bsa(Iq_bsa_texts, slot, owner, env, err, size);
}

int iq_deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size)
{
    return syb_deinit_bsa(Iq_bsa_texts, handle, vote, err, size);
}

void iq_cleanup_bsa_state(BSA_Handle handle)
{
    cleanup_bsa_state(handle);
}

void iq_set_up_obj_owner(ObjectOwner *owner, const char *name, const char *app_owner,
                         int use_effective)
{
    set_up_obj_owner(owner, name, app_owner, use_effective);
}

void iq_copy_object_owner(char *destination, const char *source)
{
    copy_object_owner(destination, source);
}

void iq_copy_object_name(char *destination, const char *source)
{
    copy_object_name(destination, source);
}

int iq_create_object(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block, char *err,
                     size_t size)
{
    return syb_create_object(Iq_bsa_texts, handle, descriptor, block, err, size);
}

int iq_set_up_obj_name(ObjectName *name, const char *space, const char *path)
{
    *name = ObjectName{};
    // The path is formatted only when the space fitted. Either failure leads to the same reset
    // below, so a caller never sees a name with just one half filled.
    const bool fits = slash_name(name->objectSpaceName, sizeof name->objectSpaceName, space) &&
                      slash_name(name->pathName, sizeof name->pathName, path);
    if (!fits) {
        *name = ObjectName{};
        return -1;
    }
    // "/" + an absent path is "/" already.
    return 0;
}

void iq_set_up_object_info(char *buffer, size_t size, int selective_type, int level)
{
    // The last 0 of the format is literal text, not a conversion. Type 3 with a level named "full"
    // gives "3:full:0". The level part is what a later restore compares to pick its backup, so
    // writer and reader must agree on this form.
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%d%s%s%s0", selective_type, ":", leveltoname(level), ":");
}

// The two times are accepted but have no effect on the saved entry. The list in names is handed on
// to syb_save_dir_entry, so a caller must not free or walk it after this call, whatever the
// result.
int iq_create_dir_entry(BSA_Handle handle, const char *space, const char *path, time_t created,
                        time_t modified, int selective_type, int level, const char *owner,
                        dosdirentry *names, char *err, size_t size)
{
    (void)created;
    (void)modified;
    dosdirentry *entries = names;
    ObjectDescriptor d{};
    // Only the object information is filled in here. The rest of the descriptor goes on zeroed,
    // with space, path and owner passed beside it.
    iq_set_up_object_info(d.objectInfo, sizeof d.objectInfo, selective_type, level);
    return syb_save_dir_entry(Iq_bsa_texts, handle, &d, space, path, owner, entries, err, size);
}
