// The Sybase libraries' XBSA session helpers and directory objects.
#include "sybase/syb_bsa.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/ntattr.h"
#include "xbsa/qxbsa_dosdir.h"

namespace {

// A null or zero-sized err is allowed, so callers can report a failure without first testing
// whether a buffer was given. The text goes through "%s", so a percent sign in a message is never
// taken as a format.
void put_literal(char *err, size_t size, int number, const char *text)
{
    if (!err || size == 0)
        return;
    std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

}  // namespace

// Clears *owner before reading the other arguments, so neither name nor app_owner may point into
// it. An app_owner that is empty but not null still counts as given: the application owner then
// stays empty and the effective user is not looked up.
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
        // The strings in pw point into this buffer, so the name has to be copied out while it is
        // still in scope.
        std::vector<char> buf(16384);
        // A result of 0 alone is not enough: getpwuid_r also returns 0 when the user id has no
        // entry, and leaves found null. In either failure appObjectOwner stays empty, and the
        // caller is not told.
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
            std::snprintf(owner->appObjectOwner, sizeof owner->appObjectOwner, "%s",
                          found->pw_name);
    }
}

// Filled by position, so the order must follow the members of syb_bsa_texts. All entries have the
// same type, and two swapped lines would compile and report the wrong failure.
const syb_bsa_texts Syb_bsa_texts = {
    {24058, "Error: system error occurred.\n"},
    {24060, "Error: unable to authenticate to server.\n"},
    {24063, "Error: the call sequence is incorrect.\n"},
    {24061, "Error: a bad bsa handle was supplied.\n"},
    {24059, "Error: the app object owner supplied is too long.\n"},
    {24062, "Error: no object owner was supplied.\n"},
    {24055, "Error: invalid environment variable supplied.\n"},
    {24056, "Error: Unable to initialize BSA library.\n"},
    {24057, "Error: Unable to open a BSA transaction.\n"},
    {24064, "Error: Unable to end BSA transaction.\n"},
    {24065, "Error: Unable to end BSA session.\n"},
    {24066, "Error: Unable to create entry.\n"},
    {24067, "Error: Unable to complete entry.\n"},
    {24066, "Error: Unable to create entry.\n"},
};

bool get_bsa_error_text(char *buffer)
{
    // Gives the call the room in buffer, which is why callers must supply 1024 bytes. Emptying
    // buffer first lets a call that writes nothing count as having no text.
    BSA_UInt32 n = 1024;
    buffer[0] = '\0';
    return BSAGetLastError(&n, buffer) == 0 && buffer[0] &&
           std::strcmp(buffer, "No error message available.") != 0;
}

void copy_object_owner(char *destination, const char *source)
{
    // The sizeof uses a temporary only for the member's size. The destination must be at least
    // that large, since its real size is not known here.
    std::snprintf(destination, sizeof ObjectOwner{}.bsaObjectOwner, "%s", source ? source : "");
}

void copy_object_name(char *destination, const char *source)
{
    std::snprintf(destination, sizeof ObjectName{}.pathName, "%s", source ? source : "");
}

// Prefers the XBSA layer's own text and falls back to the table by result code. A return of 0
// tells the caller to write the message of its own step, so each caller pairs this with a
// put_literal. Call it before further XBSA calls, which could replace the last error.
int syb_map_bsa_errors(const syb_bsa_texts &t, char *err, size_t size, int result)
{
    if (!err || size == 0 || result == 0)
        return 0;
    char text[1024] = "";
    if (get_bsa_error_text(text)) {
        std::snprintf(err, size, "%s\n", text);
        return 1;
    }
    const std::pair<int, const syb_bsa_text *> common[] = {
        {BSA_RC_ABORT_SYSTEM_ERROR, &t.system},
        {BSA_RC_AUTHENTICATION_FAILURE, &t.authenticate},
        {BSA_RC_BAD_CALL_SEQUENCE, &t.sequence},
        {BSA_RC_BAD_HANDLE, &t.bad_handle},
        {BSA_RC_APP_OBJECTOWNER_TOO_LONG, &t.owner_too_long},
        {BSA_RC_NULL_OBJECTOWNER, &t.no_owner},
    };
    for (const auto &[rc, message] : common)
        if (rc == result) {
            put_literal(err, size, message->number, message->text);
            return 1;
        }
    return 0;
}

int map_common_bsa_errors(char *err, size_t size, int result)
{
    return syb_map_bsa_errors(Syb_bsa_texts, err, size, result);
}

int syb_init_bsa(const syb_bsa_texts &t, BSA_Handle *slot, ObjectOwner *owner, char **env,
                 char *err, size_t size)
{
    *slot = 0;
    if (!env) {
        put_literal(err, size, t.invalid_env.number, t.invalid_env.text);
        return -1;
    }
    SecurityToken token = "";
    BSA_Handle handle = 0;
    // Nothing is terminated when this fails, because no session was opened. *slot was cleared
    // beforehand and is set only after both calls succeed, so a failed start never leaves a
    // usable-looking handle there.
    if (int rc = BSAInit(&handle, &token, owner, env); rc != 0) {
        // Tested before the general mapping, which would otherwise put the XBSA layer's text in
        // place of the environment message.
        if (rc == BSA_RC_INVALID_KEYWORD)
            put_literal(err, size, t.invalid_env.number, t.invalid_env.text);
        else if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.init.number, t.init.text);
        return -1;
    }
    if (int rc = BSABeginTxn(handle); rc != 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.begin_txn.number, t.begin_txn.text);
        // Comes after the mapping so that the reason for the failed begin is read first.
        BSATerminate(handle);
        return -1;
    }
    *slot = handle;
    return 0;
}

int init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size)
{
    return syb_init_bsa(Syb_bsa_texts, slot, owner, env, err, size);
}

int syb_deinit_bsa(const syb_bsa_texts &t, BSA_Handle handle, BSA_Vote vote, char *err, size_t size)
{
    int result = 0;
    if (int rc = BSAEndTxn(handle, vote); rc != 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.end_txn.number, t.end_txn.text);
        result = -1;
    }
    // The call sits in the initialiser, so it runs whatever result holds. The test of result only
    // keeps a second failure from overwriting the first reason in err.
    if (int rc = BSATerminate(handle); rc != 0 && result == 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.end_session.number, t.end_session.text);
        result = -1;
    }
    return result;
}

int deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size)
{
    return syb_deinit_bsa(Syb_bsa_texts, handle, vote, err, size);
}

void cleanup_bsa_state(BSA_Handle handle)
{
    // The transaction belongs to the session, so it is ended first. The handle is finished
    // afterwards, and a caller whose save failed must not pass it to deinit_bsa.
    BSAEndTxn(handle, BSAVote_ABORT);
    BSATerminate(handle);
}

// Creates the object and completes it at once, with no send of data in between. Either failure
// ends the whole session, not just this object, so the handle can be used again only after a
// return of 0.
int syb_create_object(const syb_bsa_texts &t, BSA_Handle handle, ObjectDescriptor *descriptor,
                      DataBlock *block, char *err, size_t size)
{
    if (err && size > 0)
        err[0] = '\0';
    if (int rc = BSACreateObject(handle, descriptor, block); rc != 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.create.number, t.create.text);
        cleanup_bsa_state(handle);
        return -1;
    }
    if (int rc = BSAEndData(handle); rc != 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.complete.number, t.complete.text);
        cleanup_bsa_state(handle);
        return -1;
    }
    return 0;
}

int syb_save_dir_entry(const syb_bsa_texts &t, BSA_Handle handle, ObjectDescriptor *d,
                       const char *space, const char *path, const char *owner, dosdirentry *entries,
                       char *err, size_t size)
{
    // The restore asks for the effective user's entries.
    set_up_obj_owner(&d->objectOwner, owner, nullptr, 1);
    int rc = 0;
    // A cut name would list the entries under another object's name.
    if (std::strlen(space) >= sizeof d->objectName.objectSpaceName ||
        std::strlen(path) >= sizeof d->objectName.pathName) {
        // The save call that would free the list is not reached on this branch, so it is freed
        // here.
        dosdirentry_free(entries);
        // This result has no entry in the common table, so without a last error text the caller
        // gets the dir_entry message. For a 1024-byte pathName, 1023 characters still fit and 1024
        // end here.
        rc = BSA_RC_OBJECTNAME_TOO_LONG;
    } else {
        std::snprintf(d->objectName.objectSpaceName, sizeof d->objectName.objectSpaceName, "%s",
                      space);
        std::snprintf(d->objectName.pathName, sizeof d->objectName.pathName, "%s", path);
        d->copyType = BSACopyType_BACKUP;
        d->objectType = BSAObjectType_DIRECTORY;
        d->objectStatus = BSAObjectStatus_ACTIVE;
        // The save frees the list on every path.
        rc = _qxbsa_save_dosdir(reinterpret_cast<qxbsa_session_t *>(handle), d, entries);
    }
    if (rc != 0) {
        if (!syb_map_bsa_errors(t, err, size, rc))
            put_literal(err, size, t.dir_entry.number, t.dir_entry.text);
        cleanup_bsa_state(handle);
        return -1;
    }
    return 0;
}

int create_dir_entry(BSA_Handle handle, const char *space, const char *path, uint32_t size_high,
                     uint32_t size_low, int level, int stripes, const char *owner,
                     dosdirentry **list, char *err, size_t size)
{
    // Detached before anything can fail, so the caller cannot free or reuse a list that the save
    // has already taken.
    dosdirentry *entries = *list;
    *list = nullptr;
    ObjectDescriptor d{};
    std::snprintf(d.objectInfo, sizeof d.objectInfo, "%s:%d", leveltoname(level), stripes);
    // The size is one 64-bit number in two halves: size_high 1 with size_low 0 means 4294967296
    // bytes.
    d.objectSize.left = size_high;
    d.objectSize.right = size_low;
    return syb_save_dir_entry(Syb_bsa_texts, handle, &d, space, path, owner, entries, err, size);
}
