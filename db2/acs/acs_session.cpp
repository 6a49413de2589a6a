// The ACS session base: the snapshot service's start, operation
// parameters, phase polling and object ids shared by the session kinds.
#include "db2/acs/acs_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/snap/snap_commands.h"

namespace {

constexpr int kApiVersion = 5;

}  // namespace

void acs_pause(unsigned seconds)
{
    acs_pause_ms(seconds * 1000u);
}

void acs_pause_ms(unsigned milliseconds)
{
    qj_sleep_ms(static_cast<int>(milliseconds));
}

kxdb2_snv_info_t *kxdb2_snv_new(const char *name, const char *orig, int32_t group, int64_t time)
{
    auto *info = static_cast<kxdb2_snv_info_t *>(xcalloc(1, sizeof(kxdb2_snv_info_t)));
    info->name = name ? xstrdup(name) : nullptr;
    info->orig_name = orig ? xstrdup(orig) : nullptr;
    info->group_id = group;
    info->savetime = time;
    return info;
}

void kxdb2_snv_free(kxdb2_snv_info_t *info)
{
    if (!info)
        return;
    std::free(info->name);
    std::free(info->orig_name);
    std::free(info);
}

Session::Session() = default;

Session::~Session()
{
    delete m_snapApiP;
    std::free(m_snapParms.client_name);
    for (auto *v : {&m_snvInfo, &m_savedObjects}) {
        for (kxdb2_snv_info_t *i : *v)
            kxdb2_snv_free(i);
        v->clear();
    }
    acs_err_release(m_errInfoP);
}

int Session::begin()
{
    AcsTrace t("Session::begin()");
    return 1;
}

void Session::setCfgAttrList(attr **slot)
{
    if (slot && *slot)
        m_cfgSlot = slot;
}

void Session::setPathList(std::list<std::string> paths)
{
    if (!paths.empty())
        m_pathList = std::move(paths);
}

int Session::partition()
{
    AcsTrace t("Session::partition()");
    return 1;
}

void Session::setGroupVector(std::vector<int> groups)
{
    if (!groups.empty())
        m_groupVector = std::move(groups);
}

int Session::prepare()
{
    AcsTrace t("Session::prepare()");
    return 1;
}

int Session::snapshot()
{
    AcsTrace t("Session::snapshot()");
    return 1;
}

int Session::verify()
{
    AcsTrace t("Session::verify()");
    return 1;
}

int Session::saveMetadata(db2_acs_info_s *info)
{
    AcsTrace t("Session::saveMetadata(db2_acs_info_t*)");
    if (!info)
        setErrorInfo(
            msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING, "i_db2InfoP"));
    return 1;
}

int Session::end()
{
    AcsTrace t("Session::end()");
    return 1;
}

int Session::terminate()
{
    AcsTrace t("Session::terminate()");
    return 1;
}

SnapshotAPI *Session::getSnapApiObject()
{
    if (!m_snapApiP)
        m_snapApiP = new SnapshotAPI();
    return m_snapApiP;
}

int Session::beginQuery()
{
    return 1;
}

int Session::endQuery()
{
    return 1;
}

int Session::getNextObject()
{
    return 1;
}

int Session::deleteObject()
{
    return 1;
}

std::map<uint64_t, db2_acs_object_md_s *> Session::getObjectMetaDataMap()
{
    return m_objectMetaDataMap;
}

int Session::openOperation()
{
    return 1;
}

int Session::readData()
{
    return 1;
}

int Session::writeData()
{
    return 1;
}

void Session::setErrorInfo(const errinfo *err)
{
    acs_err_replace(&m_errInfoP, err);
}

void Session::recordOr(const errinfo *preferred, const errinfo *fallback)
{
    setErrorInfo(preferred ? preferred : fallback);
}

int Session::isSnapAPIObjectValid()
{
    if (m_snapApiP)
        return 0;
    setErrorInfo(
        msg_create(68255, 5, "ERROR:Invalid instance %s\n", ARGDESC_STRING, "SnapshotAPI"));
    return -1;
}

void Session::setDebugDelay(int seconds)
{
    if (seconds > 0) {
        m_debugDelay = seconds;
        // A day at most, so the milliseconds do not wrap.
        m_pollMs = static_cast<unsigned>(std::min(seconds, 86400)) * 1000u;
    }
}

void Session::setPollIntervalFrom(const attr *cfg, int fallback)
{
    const char *delay = acs_cfg_value(cfg, "QVR_SNAPSHOT_STATUS_DELAY");
    setDebugDelay(delay ? std::atoi(delay) : fallback);
    const char *ms = acs_cfg_value(cfg, "QVR_SNAPSHOT_STATUS_DELAY_MS");
    if (!ms)
        return;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(ms, &end, 10);
    if (errno == 0 && end != ms && *end == '\0' && v > 0 && v <= 86400000L)
        m_pollMs = static_cast<unsigned>(v);
}

void Session::setSNVInfo(std::vector<kxdb2_snv_info_t *> info)
{
    if (info.empty())
        return;
    for (kxdb2_snv_info_t *i : m_snvInfo)
        kxdb2_snv_free(i);
    m_snvInfo = std::move(info);
}

void Session::setSavedObjects(std::vector<kxdb2_snv_info_t *> saved)
{
    if (saved.empty())
        return;
    for (kxdb2_snv_info_t *i : m_savedObjects)
        kxdb2_snv_free(i);
    m_savedObjects = std::move(saved);
}

void Session::setTimeStamp(char *timestamp)
{
    if (timestamp)
        m_timeStampP = timestamp;
}

uint64_t Session::addMetaDataObject(db2_acs_object_md_s *md)
{
    if (!md)
        return 0;
    md->object_id = ++m_lastObjectID;
    m_objectMetaDataMap.emplace(md->object_id, md);
    DPRINTF(3, "%s: Adding object metadata ID %lu.\n", "Session::addMetaDataObject",
            static_cast<unsigned long>(md->object_id));
    return md->object_id;
}

int Session::initSnapshotSession()
{
    AcsTrace t("Session::initSnapshotSession()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    if (!cfg()) {
        setErrorInfo(msg_create(68285, 5,
                                "ERROR: The input configuration parameters attribute list is "
                                "null.\n"));
        return -1;
    }
    m_snapApiP->setEnvironment(cfg(), get_backup_server_type());
    log_mesg("calling pb_version\n", 0);
    const int *versions = m_snapApiP->getVersion();
    if (!versions) {
        recordOr(m_snapApiP->getErrorInfo(), msg_create(68205, 5, "ERROR: Invalid instance %s\n",
                                                        ARGDESC_STRING, "pb_impl_t*"));
        return -1;
    }
    log_fmt(4, "INFO: RUV API highest version = %d, lowest version = %d\n", versions[0],
            versions[1]);
    int rc = 0;
    if (m_snapApiP->isVersionSupported(kApiVersion) != 0) {
        // The version check's own message explains only a missing pair.
        setErrorInfo(msg_create(68286, 5, "ERROR: The RUV API version %d is not supported\n",
                                ARGDESC_INT, std::to_string(kApiVersion).c_str()));
        rc = -1;
    } else {
        log_mesg("INFO: calling pb_init\n", 4);
        if (m_snapApiP->initializeSession(kApiVersion) != 0) {
            recordOr(m_snapApiP->getErrorInfo(),
                     msg_create(134424, 55000,
                                "Unable to initialize the RUV API session. Refer to the RUV logs "
                                "for details.\n"));
            rc = -1;
        }
    }
    m_pbErrStatusIgnored = qj_yesno(attrlist_getvalue(cfg(), "DB2_ACS_PB_ERR_STATUS_IGNORED"),
                                    QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    const char *mins = attrlist_getvalue(cfg(), "DB2_ACS_MINS_SLEEP_BEFORE_RETURN");
    if (mins && *mins) {
        const int n = std::atoi(mins);
        m_minsSleepBeforeReturn = n < 0 ? 0 : static_cast<uint32_t>(n);
    }
    return rc;
}

pb_parms_t Session::getSnapParameters()
{
    static const char fn[] = "Session::getSnapParameters()";
    AcsTrace t(fn);
    m_snapParms.appl_id = KRIX_MODULE_APPID;
    std::memset(m_appKey, 0, sizeof m_appKey);
    if (const unsigned char *key = krix_module_appkey())
        std::memcpy(m_appKey, key, KRIX_MODULE_APPKEY_SIZE);
    m_snapParms.appl_key = m_appKey;
    m_snapParms.index_namespace = ACS_NAMESPACE_DB2;
    if (m_requestedObjectID != 0) {
        DPRINTF(5, "%s: Check for the backup namespace of the snapshot object.\n", fn);
        auto it = m_objectMetaDataMap.find(m_requestedObjectID);
        if (it == m_objectMetaDataMap.end() || !it->second) {
            log_mesg("Unable to find a match for the requested metadata object ID:", 0);
        } else {
            DPRINTF(5, "%s: The namespace retrieved is %d.\n", fn,
                    static_cast<int>(it->second->snapshot_namespace));
            if (it->second->snapshot_namespace != ACS_NAMESPACE_DB2)
                m_snapParms.index_namespace = ACS_NAMESPACE_BACKUP;
        }
    }
    DPRINTF(5, "%s: The namespace for the snapshot session is %d.\n", fn,
            static_cast<int>(m_snapParms.index_namespace));
    const char *client = acs_cfg_value(cfg(), "QVR_CLIENT");
    char host[257] = "";
    if (!client) {
        qj_getlocalhost(host, 256);
        attrlist_set(cfgSlot(), "QVR_CLIENT", host);
        client = host;
    }
    std::free(m_snapParms.client_name);
    m_snapParms.client_name = xstrdup(client);
    return m_snapParms;
}

int Session::waitForObjectsToComplete(pb_type_t phase, ObjectHandler objects, int skipVisited)
{
    AcsTrace t("Session::waitForObjectsToComplete(pb_type_t, ObjectHandler, int)");
    const std::vector<PBObject *> list = objects.getObjectVector();
    log_fmt(4, "Info: waiting for pb_command completion = %d\n", m_debugDelay);
    acs_pause_ms(m_pollMs);
    if (int rc = isSnapAPIObjectValid())
        return rc;
    const bool snapshot_skip = skipVisited && phase == PB_TYPE_SNAPSHOT;
    int result = 0;
    for (PBObject *obj : list) {
        if (snapshot_skip && obj->isVisited()) {
            log_fmt(1, "Object snapshot status has been checked and done:%s", obj->getObjectName());
            continue;
        }
        pb_status_t status = NOT_STARTED;
        bool failed = false;
        while (status != DONE && status != ABORTED && status != ERROR) {
            if (m_snapApiP->getStatus(phase, obj->getCPbObject(), &status) != 0) {
                recordOr(m_snapApiP->getErrorInfo(),
                         msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING,
                                    "Session::waitForObjectsToComplete()"));
                failed = true;
                break;
            }
            log_fmt(4, "INFO: Object = %s, type=%s, status=%s\n", obj->getObjectName(),
                    m_snapApiP->getOperationTypeString(phase), m_snapApiP->getStatusString(status));
            if (status == NOT_STARTED || status == IN_PROGRESS)
                acs_pause_ms(m_pollMs);
        }
        if (!failed && status == ERROR) {
            ErrorCommand cmd;
            if (int rc = cmd.execute(m_snapApiP, obj, 1); rc != 0) {
                recordOr(cmd.getErrorInfo(),
                         msg_create(68288, 5, "ERROR: %s command failed :  Return code is %d\n",
                                    ARGDESC_STRING, "ErrorCommand", ARGDESC_INT,
                                    std::to_string(rc).c_str()));
            } else {
                char *text = cmd.getError();
                setErrorInfo(msg_create(0, 55000, "%s", ARGDESC_STRING, text ? text : ""));
                std::free(text);
            }
        }
        if (!failed && snapshot_skip && (status == DONE || status == ABORTED))
            obj->setVisited(1);
        if (!failed && status == ABORTED)
            setErrorInfo(msg_create(0, 55000, "The snapshot service aborted the %s phase of %s.\n",
                                    ARGDESC_STRING, m_snapApiP->getOperationTypeString(phase),
                                    ARGDESC_STRING, obj->getObjectName()));
        failed = failed || status == ABORTED || status == ERROR;
        if (!failed)
            continue;
        log_fmt(1, "ERROR: An error has encountered, Object = %s, returnCode=%d.  %s.",
                obj->getObjectName(), -1,
                m_pbErrStatusIgnored ? "Skip the error and continue" : "Exit with error");
        if (!m_pbErrStatusIgnored) {
            result = -1;
            break;
        }
    }
    log_fmt(4, "Exiting with returnCode = %d", result);
    return result;
}

void Session::cleanup()
{
    m_pathList.clear();
    m_groupVector.clear();
    for (auto *v : {&m_snvInfo, &m_savedObjects}) {
        for (kxdb2_snv_info_t *i : *v)
            kxdb2_snv_free(i);
        v->clear();
    }
    m_objectMetaDataMap.clear();
}
