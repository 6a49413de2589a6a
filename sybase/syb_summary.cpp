// The Sybase dump's summary save set and object names.
#include "sybase/syb_summary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_envvec.h"
#include "sybase/syb_dumpdev.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Creates the catalogue objects that describe a Sybase dump inside an open XBSA session. An
// instance entry is a filled descriptor passed to create_object. The stripe summary first goes
// through change_saveset_name, which commits the current transaction, resets the session's
// environment and begins another, and then creates its object directly. The session behind the
// handle also supplies the owner, the retry count and the receive deadline. Some failures
// terminate that session, so the handle must not be used after them. The constant is the longest
// pause, in milliseconds, between two commit attempts.
constexpr int End_retry_ms = 30000;

void put_literal(char *err, size_t size, int number, const char *text)
{
    if (err && size > 0)
        std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

// Server SRV and database sales give "SYBASE:/SRV/sales"; without a database the name ends after
// the server. Longer names are cut to 1023 characters.
std::string summary_name(const char *server, const char *db)
{
    std::string name = std::string("SYBASE") + ":" + "/" + (server ? server : "");
    if (db && *db)
        name += std::string("/") + db;
    return name.substr(0, 1023);
}

}  // namespace

// A name that does not fit is refused rather than cut, since a cut name could match another
// database's object. The comparison is >= because the terminating null needs a byte too. On -1 the
// name has already been cleared.
int set_up_obj_name(ObjectName *name, const char *server, const char *db)
{
    *name = ObjectName{};
    const std::string space = std::string("/") + (server ? server : "");
    const std::string path = std::string("/") + (db ? db : "");
    if (space.size() >= sizeof name->objectSpaceName || path.size() >= sizeof name->pathName)
        return -1;
    std::snprintf(name->objectSpaceName, sizeof name->objectSpaceName, "%s", space.c_str());
    std::snprintf(name->pathName, sizeof name->pathName, "%s", path.c_str());
    return 0;
}

int create_object(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block, char *err,
                  size_t size)
{
    return syb_create_object(Syb_bsa_texts, handle, descriptor, block, err, size);
}

int create_instance_entry(BSA_Handle handle, const char *server, const char *db, uint32_t size_high,
                          uint32_t size_low, DataBlock *block, int level, int count, char *err,
                          size_t size)
{
    ObjectDescriptor d{};
    // This is the six-argument overload, not the function above. Its failure is cleaned up here
    // because create_object, which deals with its own failures, is never reached.
    if (set_up_obj_name(&d.objectName, server, db, level, 1, 0) != 0) {
        // The general text is written only when map_common_bsa_errors has none for the code.
        if (!map_common_bsa_errors(err, size, BSA_RC_OBJECTNAME_TOO_LONG))
            put_literal(err, size, 24066, "Error: Unable to create entry.\n");
        cleanup_bsa_state(handle);
        return -1;
    }
    // The session's owner: an empty one would file the entry where no
    // query of the owner finds it.
    d.objectOwner = reinterpret_cast<const qxbsa_session_t *>(handle)->owner;
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DATABASE;
    set_up_object_info(d.objectInfo, sizeof d.objectInfo, level, count);
    d.objectStatus = BSAObjectStatus_ACTIVE;
    // The two halves form one 64-bit size with the high word on the left: 5 GiB is left 1, right
    // 1073741824.
    d.objectSize.left = size_high;
    d.objectSize.right = size_low;
    return create_object(handle, &d, block, err, size);
}

// Only the beginning is compared, because a colon and a count follow the level name in objectInfo.
int is_full_backup(const ObjectDescriptor *descriptor)
{
    const char *full = leveltoname(0);
    return descriptor && full && std::strncmp(descriptor->objectInfo, full, std::strlen(full)) == 0;
}

int get_max_start_retries_value(BSA_Handle handle)
{
    if (!handle)
        return 4;
    return reinterpret_cast<const qxbsa_session_t *>(handle)->options.max_start_retries;
}

int change_saveset_name(BSA_Handle handle, const char *server, const char *db, int level)
{
    const std::string name = summary_name(server, db);
    const int retries = get_max_start_retries_value(handle);
    // A receive deadline of the session bounds each wait, as it does the
    // session's start retries.
    int pause_ms = End_retry_ms;
    if (handle) {
        // The deadline is in seconds: 10 shortens the pause to 10000 ms, 60 leaves it at 30000,
        // and 0 or less sets no bound.
        const int32_t deadline =
            reinterpret_cast<const qxbsa_session_t *>(handle)->options.mmd_recv_timeout;
        if (deadline > 0 && deadline * 1000 < pause_ms)
            pause_ms = deadline * 1000;
    }
    // The count is of retries, not attempts: with 4 retries a commit that keeps failing is called
    // five times with four pauses, and then the session is terminated.
    for (int attempt = 0; BSAEndTxn(handle, BSAVote_COMMIT) != 0; ++attempt) {
        msg_print(142214, 53000, 2,
                  "Unable to end the log transaction. Trying again in a few seconds.\n");
        if (attempt >= retries) {
            msg_print(24064, 53000, 2, "Error: Unable to end BSA transaction.\n");
            BSATerminate(handle);
            return -1;
        }
        qj_sleep_ms(pause_ms);
    }
    // The extra zeroed slot keeps the vector null-terminated however many entries are added.
    char *env[SYB_ENV_MAX_ENTRIES + 1] = {};
    int count = 0;
    int rc = set_env_element(env, "QVR_SAVESET_NAME", name.c_str(), &count);
    if (rc == 0)
        rc = set_env_element(env, "QVR_BACKUP_LEVEL", leveltoname(level), &count);
    if (rc == 0)
        rc = set_env_element(env, "QVR_DEDUP_BACKUP", "FALSE", &count);
    int result = 0;
    if (rc != 0) {
        msg_print(24070, 53000, 2, "Error: insufficient memory.\n");
        BSATerminate(handle);
        result = -1;
    } else if (BSASetEnvironment(handle, env) != 0) {
        // The environment is changed between the commit and the next begin, so the new transaction
        // starts with the new save-set name and level.
        msg_print(24072, 53000, 2, "Error: unable to reset saveset name.\n");
        BSATerminate(handle);
        result = -1;
    } else if (BSABeginTxn(handle) != 0) {
        msg_print(24071, 53000, 2, "Error: unable to reopen transaction.\n");
        BSATerminate(handle);
        result = -1;
    }
    // Runs on success and failure alike, after the last use of the vector; count covers just the
    // strings that were really allocated.
    for (int i = 0; i < count; ++i)
        std::free(env[i]);
    return result;
}

int setup_and_create_stripe_summary_saveset(BSA_Handle handle, const char *server, const char *db,
                                            int level, int stripes, char *err, size_t size)
{
    ObjectDescriptor d{};
    set_up_obj_owner(&d.objectOwner, "SYBASE", nullptr, 1);
    // The name is checked before the save set is switched, so an overlong one fails while the
    // current transaction is still untouched.
    if (set_up_obj_name(&d.objectName, server, db) != 0) {
        put_literal(err, size, 24068, "Error: Unable to create stripe save set.\n");
        return -1;
    }
    // On failure the session has already been terminated, so no further call is made with the
    // handle.
    if (change_saveset_name(handle, server, db, level) != 0)
        return -1;
    // A level named "full" with 4 stripes gives "full:4".
    const std::string info = std::string(leveltoname(level)).substr(0, 511) + ":" +
                             std::to_string(stripes);
    std::snprintf(d.objectInfo, sizeof d.objectInfo, "%s", info.c_str());
    d.objectType = 4;  // a plain object, neither file nor directory
    d.objectStatus = BSAObjectStatus_ACTIVE;
    d.copyType = BSACopyType_BACKUP;
    DataBlock block{};
    if (int rc = BSACreateObject(handle, &d, &block); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24068, "Error: Unable to create stripe save set.\n");
        return -1;
    }
    // No data is sent between create and end: the object consists of its descriptor alone, and
    // ending the data closes it.
    if (int rc = BSAEndData(handle); rc != 0) {
        if (!map_common_bsa_errors(err, size, rc))
            put_literal(err, size, 24069, "Error: Unable to close stripe save set.\n");
        return -1;
    }
    return 0;
}
