// The ACS entry points of the snapshot backup flow (Initialize to
// Terminate) and their wrappers over DB2Module.
#include "db2/acs/acs_entry.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "db2/acs/acs_metadata.h"
#include "db2/acs/acs_module.h"
#include "db2/qvrdb2_params.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/rap/locators.h"

namespace {

// These three are per process, not per handle. The wrappers leave their failure in gErrorInfoP,
// and acs_entry_result then copies its text to DB2's return code. gDB2ModuleP is set by
// initialize_db2module and goes back to null in terminate_db2module or when db2ACSInitialize
// fails, so a null here means no session is open. gHandleCounter is not reset, so handle numbers
// keep rising across sessions.
errinfo *gErrorInfoP = nullptr;
int32_t gHandleCounter = 0;
DB2Module *gDB2ModuleP = nullptr;

errinfo *no_ctrlblock()
{
    return msg_create(69575, 5, "ERROR: The input ctrlblck is null\n");
}

// DB2's fixed-size character arrays may be filled to the last byte without a terminator. strnlen
// stops at the first NUL or at size, so the copy cannot run past the array.
std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// DB2's record of the handle, as Initialize made it.
db2_acs_info_s *info_of(db2ACS_CB *cb)
{
    // vendorCB is untyped, so this cast holds only for a control block that initialize_db2module
    // filled in. acs_entry_checks tests it for null first.
    return static_cast<db2_acs_info_s *>(cb->vendorInfo.vendorCB);
}

// Clearing the pointer after the release lets storeMetadata_db2module and terminate_db2module both
// call this on the same record without releasing the list twice.
void free_object_md(db2_acs_info_s *info)
{
    acs_free_object_md(info->obj_md);
    info->obj_md = nullptr;
}

// The client name when the list has none.
void default_client(attr **list)
{
    if (acs_cfg_value(*list, "QVR_CLIENT"))
        return;
    // The array is zeroed and one byte longer than the size passed on, so the text stays
    // terminated even if a name fills all 256 bytes.
    char host[257] = "";
    qj_getlocalhost(host, 256);
    log_fmt(0, "%s", host);
    attrlist_set(list, "QVR_CLIENT", host);
}

// "kxdb2.res" in the applications resource directory: its catalogue mode.
int read_resource_file(attr **list)
{
    // The directory may come back null, and building a std::string from a null pointer is
    // undefined, hence the fallback to an empty string.
    const char *dir = find_qvrapps_resdir();
    const std::string path = std::string(dir ? dir : "") + "/kxdb2.res";
    if (access(path.c_str(), F_OK) != 0) {
        setErrorInfo(msg_create(69368, 53000,
                                "ERROR: %s file doesn't exist. Please create the file and try "
                                "again.",
                                ARGDESC_STRING, path.c_str()));
        return DB2ACS_RC_INIT_FAILED;
    }
    // res is released on both ways out once parsing has started: in the error branch and at the
    // end of the function. The value that is kept goes into the caller's list by attrlist_set
    // before that.
    attr *res = nullptr;
    if (errinfo *err = kxdb2utl_process_cfg_file(path.c_str(), &res)) {
        setErrorInfo(err);
        attrlist_free(res);
        return DB2ACS_RC_INIT_FAILED;
    }
    int rc = 0;
    const char *mode = acs_cfg_value(res, "QVR_DB2CAT_MODE");
    // A missing list is tested ahead of a missing mode, because without a list there is no mode
    // either and the user would get the message about the parameter instead of the one about the
    // file.
    if (!res) {
        setErrorInfo(msg_create(69369, 53000,
                                "ERROR:The input attribute list is null. Please check the %s "
                                "file\n",
                                ARGDESC_STRING, path.c_str()));
        rc = DB2ACS_RC_INIT_FAILED;
    } else if (!mode) {
        setErrorInfo(msg_create(69367, 53000,
                                "ERROR: Please check the configuration parameters. %s parameter "
                                "is not set.",
                                ARGDESC_STRING, "QVR_DB2CAT_MODE"));
        rc = DB2ACS_RC_INIT_FAILED;
    } else {
        // The mode is compared and stored in lower case, so "Enabled" in the file reaches the list
        // as "enabled", while "on" is refused. The cast to unsigned char is needed because tolower
        // is undefined for negative char values.
        std::string lower = mode;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "enabled" && lower != "disabled") {
            setErrorInfo(msg_create(69370, 53000,
                                    "ERROR: Invalid value specified for %s parameter in the %s "
                                    "file.\n Valid values are enabled or disabled.",
                                    ARGDESC_STRING, "QVR_DB2CAT_MODE", ARGDESC_STRING,
                                    path.c_str()));
            rc = DB2ACS_RC_INIT_FAILED;
        } else {
            attrlist_set(list, "QVR_DB2CAT_MODE", lower.c_str());
        }
    }
    attrlist_free(res);
    return rc;
}

}  // namespace

uint32_t g_acsQueryCursor = 1;
bool g_acsDisableExitHandlers = false;

extern "C" void setErrorInfo(errinfo *err)
{
    acs_err_replace(&gErrorInfoP, err);
}

// The caller borrows this pointer. db2ACSTerminate releases the message, so it must not be kept
// beyond the session.
extern "C" errinfo *getErrorInfo()
{
    return gErrorInfoP;
}

extern "C" errinfo *isDb2ACSInfoValid(db2_acs_info_s *info)
{
    if (info)
        return nullptr;
    return msg_create(68201, 53000, "ERROR:The DB2 ACS Info handle is NULL.");
}

// Callers need only zero or nonzero: acs_wrapper_checks replaces the 11 with the code that suits
// its own entry point.
extern "C" int isDB2ModuleValid()
{
    if (gDB2ModuleP)
        return 0;
    setErrorInfo(msg_create(68298, 5, "Invalid instance %s\n", ARGDESC_STRING, "DB2Module"));
    return 11;
}

// The description is written only when there is a message with text; otherwise DB2's buffer keeps
// what it held. The "%s" format keeps a percent sign in the message from being read as a
// conversion, and snprintf cuts a long text to the size of the field.
extern "C" void set_acs_return_code(db2ACS_ReturnCode *rc, int code, errinfo *err)
{
    if (!rc)
        return;
    if (err) {
        log_errinfo(err);
        if (err->text && *err->text)
            std::snprintf(rc->description, sizeof rc->description, "%s", err->text);
    }
    rc->returnCode = code;
}

// Without a return code structure there is nowhere to report, so the code is simply returned. A
// null control block gives the caller's own code, but a control block without our record gives
// DB2ACS_RC_INV_ACTION whatever code was passed, which is the case before Initialize and after
// Terminate. *info is written only on success.
int acs_entry_checks(db2ACS_CB *cb, db2ACS_ReturnCode *rc, int code, db2_acs_info_s **info)
{
    if (!rc)
        return code;
    if (!cb) {
        set_acs_return_code(rc, code, no_ctrlblock());
        return code;
    }
    if (!cb->vendorInfo.vendorCB) {
        set_acs_return_code(rc, DB2ACS_RC_INV_ACTION, isDb2ACSInfoValid(nullptr));
        return DB2ACS_RC_INV_ACTION;
    }
    *info = info_of(cb);
    return 0;
}

int acs_bad_pointer(db2ACS_ReturnCode *rc, int code, errinfo *err)
{
    set_acs_return_code(rc, code, err);
    return code;
}

// A failing wrapper must have called setErrorInfo before this, since the text DB2 sees comes from
// gErrorInfoP. On success that message is ignored, so an older one left there does no harm.
int acs_entry_result(db2ACS_ReturnCode *rc, int result)
{
    if (result != 0)
        set_acs_return_code(rc, result, gErrorInfoP);
    else
        rc->returnCode = 0;
    return result;
}

// The module's own message is preferred because it names the cause; the general text with the
// wrapper's name is used only when the module has none.
void acs_wrapper_failed(const char *name)
{
    if (gDB2ModuleP && gDB2ModuleP->getErrorInfo())
        setErrorInfo(gDB2ModuleP->getErrorInfo());
    else
        setErrorInfo(msg_create(68305, 5, "ERROR:%s failed\n", ARGDESC_STRING, name));
}

// Tests the record first, then the module. The result is zero when both exist,
// DB2ACS_RC_INV_ACTION without a record, and missing_code without a module; in both failures the
// message is already set.
int acs_wrapper_checks(db2_acs_info_s *info, int missing_code)
{
    if (!info) {
        setErrorInfo(isDb2ACSInfoValid(nullptr));
        return DB2ACS_RC_INV_ACTION;
    }
    return isDB2ModuleValid() ? missing_code : 0;
}

extern "C" int db2ACSQueryApiVersion()
{
    return 1;
}

// Needs info->controlBlock, which db2ACSInitialize sets before the call. vendorCB is filled in
// near the end, after the checks have passed, and that is what makes the control block acceptable
// to the other entry points.
extern "C" int initialize_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::initialize_db2module()");
    gDB2ModuleP = DB2Module::getInstance();
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_INIT_FAILED))
        return rc;
    VendorInfo *vendor = gDB2ModuleP->getVendorInfo();
    db2ACS_VendorInfo &vi = info->controlBlock->vendorInfo;
    vi.version = static_cast<uint32_t>(vendor->getVersion());
    vi.release = static_cast<uint32_t>(vendor->getRelease());
    vi.level = static_cast<uint32_t>(vendor->getLevel());
    // Zeroing the whole array first leaves no old bytes behind a short signature, and snprintf
    // keeps the last byte as terminator for a long one.
    std::memset(vi.signature, 0, sizeof vi.signature);
    std::snprintf(vi.signature, sizeof vi.signature, "%s", vendor->getSignature());
    log_fmt(0, "INFO: Signature : %s", vi.signature);
    log_fmt(0, "      Release : %d.%d.%d", static_cast<int>(vi.version),
            static_cast<int>(vi.release), static_cast<int>(vi.level));
    // The number is taken before the increment, so the first handle of the process is 0. Zero is
    // therefore a valid handle and cannot be used to mean "none".
    info->handle = gHandleCounter++;
    vi.vendorCB = info;
    info->controlBlock->handle = static_cast<uint32_t>(info->handle);
    // getVendorInfo hands over an object that belongs to this function; its values have been
    // copied into the control block by now.
    delete vendor;
    return 0;
}

extern "C" int db2ACSInitialize(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    // Message setup comes before the argument checks so that the errors below can already be built
    // with it. Its own failure is dropped and does not stop the session.
    char *mesdir = find_krix_mes_dir();
    if (errinfo *err = tqv_init("qvr-kxdb2", mesdir, 0, nullptr))
        msg_free(err);
    std::free(mesdir);
    *printby_utf8() = 1;
    if (!rc)
        return DB2ACS_RC_INIT_FAILED;
    if (!cb) {
        set_acs_return_code(rc, DB2ACS_RC_INIT_FAILED, no_ctrlblock());
        return DB2ACS_RC_INIT_FAILED;
    }
    // Cleared before anything can fail, so after a failed Initialize the later entry points find
    // null here and refuse the call instead of using a stale pointer.
    cb->vendorInfo.vendorCB = nullptr;
    attr *list = nullptr;
    if (errinfo *err = acs_cfg_from_options(cb->options, &list)) {
        set_acs_return_code(rc, DB2ACS_RC_INIT_FAILED, err);
        return DB2ACS_RC_INIT_FAILED;
    }
    // The record must start out zeroed: the wrappers read a null pathList, groupList, readList or
    // obj_md as "not given yet".
    auto *info = static_cast<db2_acs_info_s *>(xcalloc(1, sizeof(db2_acs_info_s)));
    info->sessionInfo = cb->session;
    info->controlBlock = cb;
    acs_cfg_set_agent_metadata(&list);
    char *path = nullptr;
    // A log file name that can't be made is not fatal. path becomes null, the logger is not
    // created, and the backup can still go on.
    if (errinfo *err = generate_logfile(nullptr, list, "libkrixdb2_acs", KRIX_APP_DB2, 1, &path)) {
        msg_free(err);
        std::free(path);
        path = nullptr;
    }
    // No setting means level 0, and a negative number means 9, so "-1" gives 9. Text that is not a
    // number also ends up as 0 through atoi.
    const char *level_text = acs_cfg_value(list, "QVR_DEBUG_LEVEL");
    int level = level_text ? std::atoi(level_text) : 0;
    if (level < 0)
        level = 9;
    info->debugLevel = level;
    const char *type_text = acs_cfg_value(list, "QVR_LOGGER_TYPE");
    const int type = type_text ? std::atoi(type_text) : 1;
    if (path) {
        const int pass = qj_yesno(attrlist_getvalue(list, "QVR_DPRINTF"), QJ_TRUE_ELSE_NO) ==
                         QJ_WORD_YES;
        errinfo *err = create_logger(type, path, level, pass);
        // Released before the error is looked at, so both outcomes are covered by one call.
        std::free(path);
        if (err) {
            set_acs_return_code(rc, DB2ACS_RC_INIT_FAILED, err);
            close_logger();
            attrlist_free(list);
            std::free(info);
            return DB2ACS_RC_INIT_FAILED;
        }
    }
    // The trace object starts after the logger is set up, since it has nowhere to write before
    // that.
    AcsTrace t("db2ACSInitialize()");
    info->logger = get_logger();
    info->cfgAttrList = list;
    const int result = initialize_db2module(info);
    if (result != 0) {
        // DB2 gets no handle: nothing of this one stays.
        set_acs_return_code(rc, result, gErrorInfoP);
        // The module goes before the list and the record, because it may have been given the
        // address of the list inside that record.
        DB2Module::destroyInstance();
        gDB2ModuleP = nullptr;
        attrlist_free(list);
        std::free(info);
        cb->vendorInfo.vendorCB = nullptr;
        return result;
    }
    rc->returnCode = 0;
    return 0;
}

// The order matters. The list is completed and checked first, then handed to the module with
// setCfgAttrList, and begin() comes last because it works from that list. A missing server or a
// bad resource file therefore stops the operation before the module has started anything.
extern "C" int begin_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::begin_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_INIT_FAILED))
        return rc;
    log_fmt(0, "INFO:Object Type is: %s\n", "Snapshot");
    gDB2ModuleP->setObjectType(0);
    switch (info->operation) {
    case DB2ACS_OP_CREATE:
        log_fmt(0, "INFO:Operation Type is: %s\n", "Backup");
        gDB2ModuleP->setOperationType(KXDB2_OP_BACKUP);
        if (const char *id = acs_cfg_value(info->cfgAttrList, "snap_sessionid"))
            log_fmt(0, "INFO: Snap SessionId: %s.\n", id);
        // A new backup has no object yet, so an id left by an earlier operation on this handle is
        // cleared.
        info->objectID = 0;
        break;
    case DB2ACS_OP_DELETE:
        log_fmt(0, "INFO:Operation Type is: %s\n", "Delete");
        gDB2ModuleP->setOperationType(KXDB2_OP_DELETE);
        break;
    case DB2ACS_OP_READ:
        log_fmt(0, "INFO:Operation Type is: %s\n", "Restore");
        gDB2ModuleP->setOperationType(KXDB2_OP_RESTORE);
        // Runs ahead of the client and server checks below, so these see the list as the restore
        // step leaves it.
        if (addRestoreConfigParams(info) != 0)
            return DB2ACS_RC_INIT_FAILED;
        break;
    default:
        break;
    }
    default_client(&info->cfgAttrList);
    if (!acs_cfg_value(info->cfgAttrList, "QVR_SERVER")) {
        setErrorInfo(msg_create(125481, 53000,
                                "The '%s' parameter is not set. Verify the configuration "
                                "parameter settings.",
                                ARGDESC_STRING, "QVR_SERVER"));
        return DB2ACS_RC_INIT_FAILED;
    }
    if (int rc = read_resource_file(&info->cfgAttrList))
        return rc;
    // Each password is overwritten only if it is present, so no masked entry appears for one that
    // was never set. This is done before the list goes to the module; a step that needs the real
    // value has to come earlier.
    for (const char *secret : {"DB2_PSWD", "USER_PSWD"})
        if (attrlist_find(info->cfgAttrList, secret))
            attrlist_set(&info->cfgAttrList, secret, "*****");
    gDB2ModuleP->setCfgAttrList(&info->cfgAttrList);
    if (gDB2ModuleP->begin() != 0) {
        if (gDB2ModuleP->getErrorInfo())
            setErrorInfo(gDB2ModuleP->getErrorInfo());
        else
            setErrorInfo(msg_create(68300, 5, "ERROR:Initialization failed\n"));
        return DB2ACS_RC_INIT_FAILED;
    }
    return 0;
}

extern "C" int db2ACSBeginOperation(uint32_t operation, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_INIT_FAILED, &info))
        return code;
    AcsTrace t("db2ACSBeginOperation()");
    // The mask drops the other bits of DB2's value; the wrappers compare info->operation with the
    // plain DB2ACS_OP_ constants, which would not match otherwise.
    info->operation = operation & DB2ACS_OP_MASK;
    return acs_entry_result(rc, begin_db2module(info));
}

// Works in three stages: the paths are collected and given to the module, each path then gets the
// group id of the snapshot unit the module found for it, and finally log paths are checked for
// sharing a group with other paths. The group ids are written straight into DB2's own path list,
// which is how DB2 learns them.
extern "C" int partition_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::partition_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    if (!info->pathList) {
        setErrorInfo(msg_create(68301, 5, "ERROR:The input path list is null\n"));
        return DB2ACS_RC_IO_ERROR;
    }
    if (!info->createObjInfo) {
        setErrorInfo(msg_create(125482, 5, "The provided '%s' is invalid.\n", ARGDESC_STRING,
                                "i_db2InfoP->createObjInfo"));
        return DB2ACS_RC_IO_ERROR;
    }
    const auto &details = info->createObjInfo->object.details;
    std::string ts = field(details.timestamp, sizeof details.timestamp);
    if (ts.empty()) {
        setErrorInfo(msg_create(125483, 5, "The timestamp is invalid.\n"));
        return DB2ACS_RC_IO_ERROR;
    }
    // Only a backup gets a save set name, built from the session and the timestamp. The list is
    // passed to the module again because attrlist_set takes its address and may change its head.
    if (info->operation == DB2ACS_OP_CREATE) {
        const std::string name = acs_saveset_name(info->cfgAttrList, info->sessionInfo, ts.c_str());
        attrlist_set(&info->cfgAttrList, "QVR_SAVESET_NAME", name.c_str());
        gDB2ModuleP->setCfgAttrList(&info->cfgAttrList);
        log_fmt(0, "Setting the saveset name:%s", name.c_str());
    }
    log_mesg("Start collecting DB2 path entries:", 5);
    std::list<std::string> paths;
    const db2ACS_PathList &pl = *info->pathList;
    for (uint32_t i = 0; i < pl.numEntries; ++i) {
        paths.push_back(field(pl.entry[i].path, sizeof pl.entry[i].path));
        log_fmt(5, "%d: %s", static_cast<int>(i + 1), paths.back().c_str());
    }
    log_mesg("Done collecting DB2 path entries.", 5);
    // An empty path list counts as success, and the module is not asked to partition.
    if (paths.empty())
        return 0;
    // The session keeps the timestamp's pointer until the operation ends.
    static char timestamp[16];
    // The buffer takes 15 characters and a terminator, enough for DB2's 14-digit timestamps. Being
    // static, it outlives this call, but the next partition overwrites it.
    std::snprintf(timestamp, sizeof timestamp, "%s", ts.c_str());
    if (gDB2ModuleP->partition(paths, timestamp) != 0) {
        if (gDB2ModuleP->getErrorInfo())
            setErrorInfo(gDB2ModuleP->getErrorInfo());
        else
            setErrorInfo(msg_create(68303, 5, "ERROR: DB2Module::Partition failed"));
        return DB2ACS_RC_IO_ERROR;
    }
    const std::vector<kxdb2_snv_info_t *> snv = gDB2ModuleP->getSNVInfo();
    // Only a clear "no" turns the layout check off; every other answer leaves it on.
    const bool no_check = qj_yesno(attrlist_getvalue(info->cfgAttrList, "DB2_ACS_LAYOUT_CHECK"),
                                   QJ_TRUE_FALSE_WORDS) == QJ_WORD_NO;
    if (no_check)
        log_fmt(0,
                "It is recommended that the log paths be contained within their own snapshot unit "
                "independent from the database directory and database containers. Because the "
                "parameter '%s' was set to '%s', the enforcement will be skipped.",
                "DB2_ACS_LAYOUT_CHECK", "False");
    // Keeps one path per group for the message. emplace does not overwrite, so if two data paths
    // are in group 2, the first one in DB2's list is the one named.
    std::map<int32_t, std::string> filed;
    std::list<std::pair<std::string, int32_t>> log_paths;
    for (uint32_t i = 0; i < pl.numEntries; ++i) {
        db2ACS_PathEntry &e = pl.entry[i];
        const std::string path = field(e.path, sizeof e.path);
        if (path.empty())
            continue;
        // Marks the entry as having no group. An excluded path that the module does not know keeps
        // this value without causing an error; an unknown path that is not excluded fails the call
        // below.
        e.groupID = 0xFFFFFFFFu;
        bool found = false;
        // The match is on the exact text of the original name, so a different spelling of the same
        // directory is not found.
        for (const kxdb2_snv_info_t *s : snv)
            if (s->orig_name && path == s->orig_name) {
                e.groupID = static_cast<uint32_t>(s->group_id);
                found = true;
                break;
            }
        if (!found && !e.toBeExcluded) {
            setErrorInfo(msg_create(113404, 5,
                                    "ERROR: DB2Module::Partition failed. No valid groupid is found "
                                    "for the object %s.\t\t\t\t\t\t\t\tReturn with an error.",
                                    ARGDESC_STRING, path.c_str()));
            log_mesg(acs_err_text(gErrorInfoP), 0);
            return DB2ACS_RC_IO_ERROR;
        }
        // Excluded paths take no part in the layout check. With the check switched off nothing is
        // collected at all, so the loop after this one has nothing to do.
        if (no_check || e.toBeExcluded)
            continue;
        if (e.type == DB2ACS_PATH_TYPE_LOGPATH || e.type == DB2ACS_PATH_TYPE_MIRRORLOG)
            log_paths.emplace_back(path, static_cast<int32_t>(e.groupID));
        else
            filed.emplace(static_cast<int32_t>(e.groupID), path);
    }
    int result = 0;
    // A second pass is needed because DB2 may list a log path before the data paths of its group.
    // For example, data in group 2 and a log path in group 2 is refused, while the same log path
    // in group 3 passes. The loop does not stop at the first clash, so each one is logged.
    for (const auto &lp : log_paths) {
        auto it = filed.find(lp.second);
        if (it == filed.end())
            continue;
        log_fmt(0, "The log path has the same group ID as the other non-log paths:%s %s",
                lp.first.c_str(), it->second.c_str());
        setErrorInfo(msg_create(152728, 5,
                                "DB2 log path '%s' is in the same snapshot unit as the database "
                                "path '%s', which might cause limitations during recovery. DB2 "
                                "documentation describes the ACS best practice. Set the parameter "
                                "'%s' to '%s' to skip the check if you accept the recovery "
                                "implication.",
                                ARGDESC_STRING, lp.first.c_str(), ARGDESC_STRING,
                                it->second.c_str(), ARGDESC_STRING, "DB2_ACS_LAYOUT_CHECK",
                                ARGDESC_STRING, "False"));
        result = DB2ACS_RC_IO_ERROR;
    }
    return result;
}

extern "C" int db2ACSPartition(db2ACS_PathList *pathList, db2ACS_CreateObjectInfo *createObjInfo,
                               db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_INV_ACTION, &info))
        return code;
    AcsTrace t("db2ACSPartition()");
    if (!createObjInfo) {
        return acs_bad_pointer(rc, DB2ACS_RC_INV_ACTION,
                               msg_create(68199, 5, "Invalid pointer %s\n", ARGDESC_STRING,
                                          "createObjInfo"));
    }
    // The record keeps DB2's pointer, not a copy, and partition_db2module reads the timestamp
    // through it. The metadata is added before pathList is checked, so it is in the list even when
    // the call is then refused.
    info->createObjInfo = createObjInfo;
    acs_cfg_add_application_metadata(&info->cfgAttrList, info->sessionInfo, *createObjInfo);
    // The module is tested here because the wrapper's own check comes only later, in
    // partition_db2module.
    if (gDB2ModuleP)
        gDB2ModuleP->setCfgAttrList(&info->cfgAttrList);
    if (!pathList) {
        return acs_bad_pointer(rc, DB2ACS_RC_INV_ACTION,
                               msg_create(68199, 5, "Invalid pointer %s\n", ARGDESC_STRING,
                                          "pathList"));
    }
    info->pathList = pathList;
    return acs_entry_result(rc, partition_db2module(info));
}

extern "C" int prepare_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::prepare_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    int result = 0;
    // Without a group list the module prepares with no restriction passed to it; a list with zero
    // entries is different and passes an empty vector.
    if (info->groupList) {
        std::vector<int> ids(info->groupList->id,
                             info->groupList->id + info->groupList->numGroupIDs);
        result = gDB2ModuleP->prepare(ids);
    } else {
        result = gDB2ModuleP->prepare();
    }
    if (result != 0)
        acs_wrapper_failed("db2ACSWrapper::prepare_db2module");
    return result;
}

extern "C" int db2ACSPrepare(db2ACS_GroupList *groupList, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSPrepare()");
    // A null list leaves the one from an earlier call in place instead of clearing it.
    if (groupList)
        info->groupList = groupList;
    return acs_entry_result(rc, prepare_db2module(info));
}

extern "C" int snapshot_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::snapshot_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    if (info->readList)
        gDB2ModuleP->setGroupVector(
            std::vector<int>(info->readList->id, info->readList->id + info->readList->numGroupIDs));
    // The object id is passed on for a restore, where it selects an existing backup; a new backup
    // has none to ask for.
    if (info->operation == DB2ACS_OP_READ)
        gDB2ModuleP->setRequestedObjectID(info->objectID);
    if (gDB2ModuleP->snapshot() != 0) {
        acs_wrapper_failed("db2ACSWrapper::snapshot_db2module");
        return -1;
    }
    return 0;
}

extern "C" int db2ACSSnapshot(uint32_t action, uint64_t objectID, db2ACS_ReadList *readList,
                              db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSSnapshot()");
    // The list counts only for action 1 and is cleared otherwise, so groups from an earlier call
    // are not used again by mistake.
    info->readList = action == 1 && readList ? readList : nullptr;
    // Zero means no id was given, so the one already recorded stays.
    if (objectID != 0)
        info->objectID = objectID;
    return acs_entry_result(rc, snapshot_db2module(info));
}

extern "C" int verify_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::verify_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    if (gDB2ModuleP->verify() != 0) {
        acs_wrapper_failed("db2ACSWrapper::verify_db2module");
        return -1;
    }
    return 0;
}

extern "C" int db2ACSVerify(db2ACS_PostObjectInfo *postObjInfo, db2ACS_CB *cb,
                            db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSVerify()");
    if (!postObjInfo) {
        return acs_bad_pointer(rc, DB2ACS_RC_IO_ERROR,
                               msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING,
                                          "objInfo"));
    }
    info->postObjInfo = postObjInfo;
    return acs_entry_result(rc, verify_db2module(info));
}

extern "C" int storeMetadata_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::storeMetaData_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // Dropping the old list first lets DB2 store metadata twice in a session without leaking or
    // mixing in the earlier paths.
    free_object_md(info);
    info->obj_md = static_cast<db2_acs_object_md_s *>(xcalloc(1, sizeof(db2_acs_object_md_s)));
    for (const kxdb2_snv_info_t *s : gDB2ModuleP->getSavedObjects()) {
        auto *node = static_cast<db2_acs_path_md_s *>(xcalloc(1, sizeof(db2_acs_path_md_s)));
        node->path = xstrdup(s->name ? s->name : "");
        node->sstime = static_cast<uint64_t>(s->savetime);
        node->group_id = static_cast<uint32_t>(s->group_id);
        // Each node goes in at the head, so the list ends up in reverse: saved objects A, B, C are
        // linked as C, B, A. The names are duplicated and belong to the list, which free_object_md
        // releases.
        node->next = info->obj_md->paths;
        info->obj_md->paths = node;
    }
    if (gDB2ModuleP->storeMetadata(info) != 0) {
        acs_wrapper_failed("db2ACSWrapper::storeMetaData_db2module");
        return DB2ACS_RC_IO_ERROR;
    }
    return 0;
}

extern "C" int db2ACSStoreMetaData(db2ACS_MetaData *metaData, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSStoreMetaData()");
    if (!metaData) {
        return acs_bad_pointer(rc, DB2ACS_RC_IO_ERROR,
                               msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING,
                                          "metaData"));
    }
    info->metaData = metaData;
    return acs_entry_result(rc, storeMetadata_db2module(info));
}

extern "C" int end_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::end_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // A failed abort is remembered here and does not skip end(), so the module still closes its
    // operation. If end() then succeeds, DB2 still gets DB2ACS_RC_IO_ERROR for the abort.
    int result = 0;
    // An aborted backup leaves nothing to list: what it recorded goes.
    if (info->operation == DB2ACS_OP_CREATE && info->endAction == DB2ACS_END_ABORT &&
        gDB2ModuleP->abortOperation() != 0) {
        acs_wrapper_failed("db2ACSWrapper::end_db2module");
        result = DB2ACS_RC_IO_ERROR;
    }
    if (gDB2ModuleP->end() != 0) {
        acs_wrapper_failed("db2ACSWrapper::end_db2module");
        return DB2ACS_RC_IO_ERROR;
    }
    return result;
}

extern "C" int db2ACSEndOperation(uint32_t endAction, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSEndOperation()");
    info->endAction = endAction;
    return acs_entry_result(rc, end_db2module(info));
}

extern "C" int terminate_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::terminate_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_END_FAILED))
        return rc;
    int result = 0;
    // The message is fetched before destroyInstance, as the module can't be asked for it
    // afterwards. Cleanup goes on even when terminate() fails, with the failure kept in result.
    if (gDB2ModuleP->terminate() != 0) {
        acs_wrapper_failed("db2ACSWrapper::terminate_db2module");
        result = DB2ACS_RC_END_FAILED;
    }
    DB2Module::destroyInstance();
    gDB2ModuleP = nullptr;
    free_object_md(info);
    // Comes after the module is gone, because the module was given the address of this field.
    attrlist_free(info->cfgAttrList);
    info->cfgAttrList = nullptr;
    return result;
}

extern "C" int db2ACSTerminate(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    int result = 0;
    {
        // The inner block ends the trace object before close_logger, so its closing entry still
        // finds the logger open. tqv_end is inside for the same reason: its error is logged.
        AcsTrace t("db2ACSTerminate()");
        result = acs_entry_result(rc, terminate_db2module(info));
        if (errinfo *err = tqv_end()) {
            log_errinfo(err);
            msg_free(err);
        }
    }
    close_logger();
    // From here on info must not be touched. Clearing vendorCB makes a second Terminate on the
    // same control block return DB2ACS_RC_INV_ACTION instead of using freed memory.
    std::free(info);
    cb->vendorInfo.vendorCB = nullptr;
    // Released only now because acs_entry_result needed the message; its text is already copied
    // into DB2's return code.
    acs_err_release(gErrorInfoP);
    gErrorInfoP = nullptr;
    g_acsQueryCursor = 1;
    // DB2's process is never ended here: the switch only turns exit handlers off.
    if (g_acsDisableExitHandlers)
        qj_atexit_disable();
    // The switch applies to one session, so the next one has to set it again.
    g_acsDisableExitHandlers = false;
    return result;
}
