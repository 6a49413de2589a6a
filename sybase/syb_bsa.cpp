// The Sybase libraries' XBSA session helpers and directory objects.
#include "sybase/syb_bsa.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/ntattr.h"
#include "xbsa/qxbsa_dosdir.h"

namespace {

void put_literal(char *err, size_t size, int number, const char *text)
{
    if (!err || size == 0)
        return;
    std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

}  // namespace

void set_up_obj_owner(ObjectOwner *owner, const char *name, const char *app_owner,
                      int use_effective)
{
    *owner = ObjectOwner{};
    std::snprintf(owner->bsaObjectOwner, sizeof owner->bsaObjectOwner, "%s", name ? name : "");
    if (app_owner) {
        std::snprintf(owner->appObjectOwner, sizeof owner->appObjectOwner, "%s", app_owner);
    } else if (use_effective == 1) {
        struct passwd pw {};
        struct passwd *found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
            std::snprintf(owner->appObjectOwner, sizeof owner->appObjectOwner, "%s",
                          found->pw_name);
    }
}

int map_common_bsa_errors(char *err, size_t size, int result)
{
    if (!err || size == 0 || result == 0)
        return 0;
    char text[1024] = "";
    BSA_UInt32 n = sizeof text;
    if (BSAGetLastError(&n, text) == 0 && text[0] &&
        std::strcmp(text, "No error message available.") != 0) {
        std::snprintf(err, size, "%s\n", text);
        return 1;
    }
    struct Common {
        int result, number;
        const char *text;
    };
    static const Common common[] = {
        {BSA_RC_ABORT_SYSTEM_ERROR, 24058, "Error: system error occurred.\n"},
        {BSA_RC_AUTHENTICATION_FAILURE, 24060, "Error: unable to authenticate to server.\n"},
        {BSA_RC_BAD_CALL_SEQUENCE, 24063, "Error: the call sequence is incorrect.\n"},
        {BSA_RC_BAD_HANDLE, 24061, "Error: a bad bsa handle was supplied.\n"},
        {BSA_RC_APP_OBJECTOWNER_TOO_LONG, 24059,
         "Error: the app object owner supplied is too long.\n"},
        {BSA_RC_NULL_OBJECTOWNER, 24062, "Error: no object owner was supplied.\n"},
    };
    for (const Common &c : common)
        if (c.result == result) {
            put_literal(err, size, c.number, c.text);
            return 1;
        }
    return 0;
}

int init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size)
{
    *slot = 0;
    if (!env) {
        put_literal(err, size, 24055, "Error: invalid environment variable supplied.\n");
        return -1;
    }
    SecurityToken token = "";
    BSA_Handle handle = 0;
    if (int rc = BSAInit(&handle, &token, owner, env); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24056, "Error: Unable to initialize BSA library.\n");
        return -1;
    }
    if (int rc = BSABeginTxn(handle); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24057, "Error: Unable to open a BSA transaction.\n");
        BSATerminate(handle);
        return -1;
    }
    *slot = handle;
    return 0;
}

int deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size)
{
    int result = 0;
    if (int rc = BSAEndTxn(handle, vote); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24064, "Error: Unable to end BSA transaction.\n");
        result = -1;
    }
    if (int rc = BSATerminate(handle); rc != 0 && result == 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24065, "Error: Unable to end BSA session.\n");
        result = -1;
    }
    return result;
}

void cleanup_bsa_state(BSA_Handle handle)
{
    BSAEndTxn(handle, BSAVote_ABORT);
    BSATerminate(handle);
}

int create_dir_entry(BSA_Handle handle, const char *space, const char *path, uint32_t size_high,
                     uint32_t size_low, int level, int stripes, const char *owner,
                     dosdirentry **list, char *err, size_t size)
{
    dosdirentry *entries = *list;
    *list = nullptr;
    ObjectDescriptor d{};
    // The restore asks for the effective user's entries.
    set_up_obj_owner(&d.objectOwner, owner, nullptr, 1);
    // A cut name would list the entries under another object's name.
    if (std::strlen(space) >= sizeof d.objectName.objectSpaceName ||
        std::strlen(path) >= sizeof d.objectName.pathName) {
        dosdirentry_free(entries);
        if (!map_common_bsa_errors(err, size, BSA_RC_OBJECTNAME_TOO_LONG))
            put_literal(err, size, 24066, "Error: Unable to create entry.\n");
        cleanup_bsa_state(handle);
        return -1;
    }
    std::snprintf(d.objectName.objectSpaceName, sizeof d.objectName.objectSpaceName, "%s", space);
    std::snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path);
    std::snprintf(d.objectInfo, sizeof d.objectInfo, "%s:%d", leveltoname(level), stripes);
    d.objectSize.left = size_high;
    d.objectSize.right = size_low;
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DIRECTORY;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    // The save frees the list on every path.
    const int rc = _qxbsa_save_dosdir(reinterpret_cast<qxbsa_session_t *>(handle), &d, entries);
    if (rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24066, "Error: Unable to create entry.\n");
        cleanup_bsa_state(handle);
        return -1;
    }
    return 0;
}
