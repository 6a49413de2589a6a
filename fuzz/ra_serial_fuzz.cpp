// A device serial file as the browsing messages read it from a listed
// directory: at most 4096 bytes decoded as an attribute list, of which the
// path and datazone ids are taken; the decoder frees what it built (leaks
// are findings).
#include <string>

#include "qvr/lib/ra_fslib/ra_fslib.h"
#include "qvr/lib/ra_lib/ra_lib.h"

// The framework links against its agent's hooks; this program is no agent.
gt_obj_t *ra_message_handler(const char *, gt_obj_t *, gt_objlist_t *)
{
    return nullptr;
}
attr *ra_plugin_attrs()
{
    return nullptr;
}
gt_obj_t *ra_plugin_lookup(const char *, gt_vallist_t *, gt_val_t **)
{
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        size = 4096;
    std::string path_id, datazone_id;
    ra_fslib_decode_serial(reinterpret_cast<const char *>(data), static_cast<unsigned>(size),
                           &path_id, &datazone_id);
    return 0;
}
