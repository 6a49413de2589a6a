// The SAP IQ helpers' XBSA calls and directory objects.
#include "sybase/iq_bsa.h"

#include <cstdio>
#include <cstring>

#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/syb_bsa.h"
#include "xbsa/qxbsa_dosdir.h"

namespace {

void put_literal(char *err, size_t size, int number, const char *text)
{
    if (err && size > 0)
        std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

// "/" + part into field; false when it would be cut.
bool slash_name(char *field, size_t size, const char *part)
{
    const int n = std::snprintf(field, size, "/%s", part ? part : "");
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int iq_deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size)
{
    int result = 0;
    if (int rc = BSAEndTxn(handle, vote); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 170513, "Unable to end the BSA transaction.");
        result = -1;
    }
    if (int rc = BSATerminate(handle); rc != 0 && result == 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 170514, "Unable to end the BSA session.");
        result = -1;
    }
    return result;
}

int iq_set_up_obj_name(ObjectName *name, const char *space, const char *path)
{
    *name = ObjectName{};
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
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%d%s%s%s0", selective_type, ":", leveltoname(level), ":");
}

int iq_create_dir_entry(BSA_Handle handle, const char *space, const char *path, time_t created,
                        time_t modified, int selective_type, int level, const char *owner,
                        dosdirentry **names, char *err, size_t size)
{
    (void)created;
    (void)modified;
    dosdirentry *entries = *names;
    *names = nullptr;
    ObjectDescriptor d{};
    set_up_obj_owner(&d.objectOwner, owner, nullptr, 1);
    // A cut name would file the entries under another object's name.
    if (std::strlen(space) >= sizeof d.objectName.objectSpaceName ||
        std::strlen(path) >= sizeof d.objectName.pathName) {
        dosdirentry_free(entries);
        if (!map_common_bsa_errors(err, size, BSA_RC_OBJECTNAME_TOO_LONG))
            put_literal(err, size, 170503, "Unable to create the BSA entry.");
        cleanup_bsa_state(handle);
        return -1;
    }
    std::snprintf(d.objectName.objectSpaceName, sizeof d.objectName.objectSpaceName, "%s", space);
    std::snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path);
    iq_set_up_object_info(d.objectInfo, sizeof d.objectInfo, selective_type, level);
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DIRECTORY;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    // The save frees the list on every path.
    const int rc = _qxbsa_save_dosdir(reinterpret_cast<qxbsa_session_t *>(handle), &d, entries);
    if (rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 170503, "Unable to create the BSA entry.");
        cleanup_bsa_state(handle);
        return -1;
    }
    return 0;
}
