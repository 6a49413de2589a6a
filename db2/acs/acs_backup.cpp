// The snapshot backup session over the snapshot service, phase by phase.
#include "db2/acs/acs_backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "db2/acs/acs_cfx.h"
#include "db2/acs/acs_config.h"
#include "db2/acs/acs_delete.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/snap/snap_commands.h"

namespace {

constexpr int kQvrstatAttempts = 4;
constexpr int32_t kFallbackAppid = 1;

errinfo *failed_call(const char *name)
{
    return msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING, name);
}

// A host setting must resolve; a missing one passes.
errinfo *check_host(const attr *cfg, const char *name)
{
    const char *value = acs_cfg_value(cfg, name);
    if (!value)
        return nullptr;
    std::string copy = value;
    if (is_validhostname(copy.data()))
        return nullptr;
    if (qj_inet_isvalidaddr(value))
        return msg_create(68240, 5,
                          "ERROR: Host name for IP address %s could not be determined through "
                          "DNS.\n",
                          ARGDESC_STRING, value);
    return msg_create(68239, 5,
                      "ERROR: IP address for host %s could not be determined through DNS.\n",
                      ARGDESC_STRING, value);
}

char *dup_or_none(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

}  // namespace

BackupSnapshot::~BackupSnapshot()
{
    AcsTrace t("BackupSnapshot::~BackupSnapshot()");
    cleanup();
}

ObjectHandler &BackupSnapshot::operationObjects()
{
    return m_groupObjects.getSize() > 0 ? m_groupObjects : m_allObjects;
}

pb_objectlist_t *BackupSnapshot::operationList()
{
    return m_groupObjects.getSize() > 0 ? m_groupObjects.getCPbObjectList() : nullptr;
}

int BackupSnapshot::begin()
{
    AcsTrace t("BackupSnapshot::begin()");
    getSnapApiObject();
    if (int rc = isSnapAPIObjectValid())
        return rc;
    setPollIntervalFrom(cfg(), m_debugDelay);
    if (acs_cfg_is(cfg(), "QVR_DB2CAT_MODE", "enabled"))
        attrlist_set(cfgSlot(), "application_mode", "db2");
    attrlist_set(cfgSlot(), "QVR_CONNECTING_DIRS", "TRUE");
    if (!acs_cfg_value(cfg(), "QVR_DFA_SI_RWP_USER") ||
        !acs_cfg_value(cfg(), "QVR_DFA_SI_RWP_MGMT_HOST"))
        attr_delete(cfgSlot(), "PB_INQ_SSUNIT_FS_GROUPING");
    const int rc = initSnapshotSession();
    m_oneObjectPerGroup = qj_yesno(acs_cfg_value(cfg(), "SNAPSHOT_STATUS_OBJ_PER_GROUP"),
                                   QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    if (m_oneObjectPerGroup)
        log_fmt(0,
                "The parameter %s has been set to %s. Optimization for pb_status() on "
                "pb_snapshot() is enabled. Only one object per group will be checked on its "
                "snapshot status.",
                "SNAPSHOT_STATUS_OBJ_PER_GROUP", "True");
    if (rc != 0 && !getErrorInfo())
        setErrorInfo(msg_create(68232, 5, "ERROR: Failed to intialize the session\n"));
    return rc;
}

int BackupSnapshot::partition()
{
    AcsTrace t("BackupSnapshot::partition()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    m_snapApiP->setOperationType(PB_OP_BACKUP);
    m_snapApiP->setEnvironment(cfg(), get_backup_server_type());
    log_mesg("Start expanding DB2 path entries:", 5);
    int number = 0, last_rc = 0;
    for (const std::string &path : m_pathList) {
        ++number;
        FileUtil util(path.c_str());
        char *expanded = util.expand();
        log_fmt(5, "%d: %s", number, path.c_str());
        if (!expanded) {
            setErrorInfo(msg_create(159089, 5, "Expanded path for '%s' is null.\n", ARGDESC_STRING,
                                    path.c_str()));
            return -1;
        }
        auto *obj = new PBObject(expanded);
        log_fmt(5, "\tExpanded name %s", expanded);
        std::free(expanded);
        obj->setOriginalObjectName(path.c_str());
        ProxyCommand proxy;
        if (int rc = proxy.execute(m_snapApiP, obj, 1); rc != 0) {
            last_rc = rc;
            recordOr(proxy.getErrorInfo(),
                     msg_create(68235, 5, "ERROR: %s command failed failed :  Return code is %d\n",
                                ARGDESC_STRING, "ProxyCommand", ARGDESC_INT,
                                std::to_string(rc).c_str()));
            log_mesg(acs_err_text(getErrorInfo()), 0);
            obj->setGroupId(SsunitCommand::INVALID_GROUPID);
            delete obj;
            continue;
        }
        m_allObjects.add(obj);
    }
    log_mesg("Done expanding DB2 path entries.", 5);
    pb_objectlist_t *list = m_allObjects.getCPbObjectList();
    if (!list) {
        setErrorInfo(msg_create(68235, 5, "ERROR: %s command failed failed :  Return code is %d\n",
                                ARGDESC_STRING, "ProxyCommand", ARGDESC_INT,
                                std::to_string(last_rc).c_str()));
        return -1;
    }
    m_snapApiP->setObjectList(list);
    if (int rc = m_snapApiP->openService(getSnapParameters(), cfg()); rc != 0) {
        recordOr(m_snapApiP->getErrorInfo(),
                 msg_create(68236, 5, "ERROR: The RUV API call %s failed :  Return code is %d\n",
                            ARGDESC_STRING, "pb_open", ARGDESC_INT, std::to_string(rc).c_str()));
        return rc;
    }
    m_operationOpened = 1;
    if (m_oneObjectPerGroup)
        m_firstObjects.clearTracking();
    const std::vector<PBObject *> objects = m_allObjects.getObjectVector();
    std::vector<kxdb2_snv_info_t *> snv;
    int rc = 0;
    for (PBObject *obj : objects) {
        if (!obj->isVisited()) {
            SsunitCommand unit;
            unit.setObjectsVector(objects);
            rc = unit.execute(m_snapApiP, obj, static_cast<int>(objects.size()));
            if (rc != 0)
                recordOr(unit.getErrorInfo(),
                         msg_create(68235, 5,
                                    "ERROR: %s command failed failed :  Return code is %d\n",
                                    ARGDESC_STRING, "SsunitCommand", ARGDESC_INT,
                                    std::to_string(rc).c_str()));
            if (m_oneObjectPerGroup)
                m_firstObjects.add(obj);
        }
        const char *name = obj->getObjectName(), *orig = obj->getOriginalObjectName();
        if (!name || !*name || !orig || !*orig) {
            for (kxdb2_snv_info_t *i : snv)
                kxdb2_snv_free(i);
            setErrorInfo(msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                                    "l_objectNameP"));
            return -1;
        }
        snv.push_back(kxdb2_snv_new(name, orig, obj->getGroupId(), 0));
    }
    setSNVInfo(snv);
    return rc;
}

int BackupSnapshot::prepare()
{
    AcsTrace t("BackupSnapshot::prepare()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    if (m_oneObjectPerGroup)
        m_allObjects.visitedReset();
    int rc = 0;
    if (m_groupVector.empty()) {
        log_mesg("Prepare is called for all objects.", 1);
        rc = m_snapApiP->prepareService(nullptr);
        if (rc != 0)
            recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::prepare()"));
        else
            rc = waitForObjectsToComplete(PB_TYPE_PREPARE, m_allObjects, 0);
    } else {
        log_mesg("Prepare is called by group id.", 1);
        if (m_oneObjectPerGroup)
            m_firstObjects.clearTracking();
        const std::vector<PBObject *> all = m_allObjects.getObjectVector();
        for (int group : m_groupVector) {
            bool first_taken = false;
            for (PBObject *obj : all) {
                if (obj->getGroupId() != group)
                    continue;
                m_groupObjects.add(obj);
                if (m_oneObjectPerGroup && !first_taken) {
                    first_taken = true;
                    m_firstObjects.add(obj);
                    log_fmt(1, "Adding to first object collection:%s", obj->getObjectName());
                }
            }
        }
        pb_objectlist_t *list = m_groupObjects.getCPbObjectList();
        if (attr_to_bool(attrlist_find(cfg(), "PB_INQ_SSUNIT_FS_GROUPING"), 0)) {
            log_mesg("Guardvane with Rewindvane snapshot of dabatabase objects, terminate "
                     "previous session.",
                     1);
            m_snapApiP->closeOperation();
            m_snapApiP->endSession();
            m_operationOpened = 0;
            log_mesg("Starting new session.", 1);
            attr_delete(cfgSlot(), "PB_INQ_SSUNIT_FS_GROUPING");
            m_snapApiP->setOperationType(PB_OP_BACKUP);
            if (int irc = initSnapshotSession(); irc != 0) {
                if (!getErrorInfo())
                    setErrorInfo(
                        msg_create(145332, 55000, "ERROR: Failed to initialize the session.\n"));
                return irc;
            }
            m_snapApiP->setObjectList(list);
            if (int orc = m_snapApiP->openService(getSnapParameters(), cfg()); orc != 0) {
                recordOr(m_snapApiP->getErrorInfo(),
                         msg_create(145333, 55000,
                                    "ERROR: The RUV API call %s failed :  Return code is %d.\n",
                                    ARGDESC_STRING, "pb_open", ARGDESC_INT,
                                    std::to_string(orc).c_str()));
                return orc;
            }
            m_operationOpened = 1;
        }
        rc = m_snapApiP->prepareService(list);
        if (rc != 0)
            recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::prepare()"));
        else
            rc = waitForObjectsToComplete(PB_TYPE_PREPARE, m_groupObjects, 0);
    }
    if (rc != 0 && !getErrorInfo())
        setErrorInfo(failed_call("BackupSnapshot::prepare()"));
    return rc;
}

int BackupSnapshot::snapshot()
{
    AcsTrace t("BackupSnapshot::snapshot()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    int rc = m_snapApiP->generateSnapshot(operationList());
    if (rc == 0)
        rc = waitForObjectsToComplete(PB_TYPE_SNAPSHOT,
                                      m_oneObjectPerGroup ? m_firstObjects : operationObjects(),
                                      m_oneObjectPerGroup ? 1 : 0);
    else
        recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::snapshot()"));
    if (rc != 0 && !getErrorInfo())
        setErrorInfo(failed_call("BackupSnapshot::snapshot()"));
    return rc;
}

int BackupSnapshot::verify()
{
    AcsTrace t("BackupSnapshot::verify()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    if (m_oneObjectPerGroup) {
        if (int rc = waitForObjectsToComplete(PB_TYPE_SNAPSHOT, operationObjects(), 1); rc != 0) {
            log_mesg("The check on status on the rest of the objects from the previous "
                     "pb_snapshot() returns with errors.",
                     0);
            return rc;
        }
    }
    int rc = m_snapApiP->saveObjects(operationList(), nullptr);
    if (rc == 0)
        rc = waitForObjectsToComplete(PB_TYPE_SAVE, operationObjects(), 0);
    else
        recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::snapshot()"));
    if (rc != 0) {
        if (!getErrorInfo())
            setErrorInfo(failed_call("BackupSnapshot::snapshot()"));
        return rc;
    }
    std::vector<kxdb2_snv_info_t *> saved;
    for (PBObject *obj : operationObjects().getObjectVector()) {
        SaveTimeCommand cmd;
        if (int src = cmd.execute(m_snapApiP, obj, 1); src != 0) {
            // A snapshot whose save time is unknown cannot be found again.
            recordOr(cmd.getErrorInfo(),
                     msg_create(121970, 55000, "%s command failed failed :  Return code is %d\n",
                                ARGDESC_STRING, "SaveTimeCommand", ARGDESC_INT,
                                std::to_string(src).c_str()));
            for (kxdb2_snv_info_t *i : saved)
                kxdb2_snv_free(i);
            return src;
        }
        const int64_t time = cmd.getSaveTime();
        log_fmt(4, "Saving sstime for object pathname %s, groupid %d, savetime  %lu.",
                obj->getObjectName(), obj->getGroupId(), static_cast<unsigned long>(time));
        saved.push_back(kxdb2_snv_new(obj->getObjectName(), obj->getOriginalObjectName(),
                                      obj->getGroupId(), time));
    }
    setSavedObjects(saved);
    int prc = m_snapApiP->cleanupSnapshot(operationList());
    if (prc == 0)
        prc = waitForObjectsToComplete(PB_TYPE_POSTPARE, operationObjects(), 0);
    if (prc != 0) {
        recordOr(m_snapApiP->getErrorInfo(),
                 msg_create(164505, 5, "ERROR: The '%s' program call failed.\n", ARGDESC_STRING,
                            "BackupSnapshot::snapshot()::cleanupSnapshot()"));
        log_fmt(
            0,
            "An error occurred during clean-up of the snapshot session, calling pb_postpare():%s",
            acs_err_text(getErrorInfo()));
    }
    return 0;
}

int BackupSnapshot::authenticate(const char *server)
{
    krix_app_keys_load();
    qjmo_authinit(server, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
    errinfo *last = nullptr;
    for (int attempt = 0; attempt < kQvrstatAttempts; ++attempt) {
        qjmoauth_parms *answer = nullptr;
        last = qjmo_parms(server, nullptr, "qvrstat", nullptr, KRIX_MODULE_APPID, nullptr, &answer);
        if (answer)
            free_qjmoauth_parms(answer);
        if (!last)
            break;
        const int code = last->code;
        const bool again = (code / 1000) % 10 == 3 || code == -13 ||
                           (code / 10000 == 2 && code % 1000 == 8);
        if (!again)
            break;
    }
    const int code = last ? last->code : 0;
    if (code / 10000 == 3 && code % 1000 == 13) {
        log_mesg("The backup server does not know the module's application id; authenticating "
                 "as application 1.",
                 0);
        qjmo_authinit(server, nullptr, kFallbackAppid, krix_app_key(kFallbackAppid));
    }
    return 0;
}

int BackupSnapshot::saveMetadata(db2_acs_info_s *info)
{
    AcsTrace t("BackupSnapshot::saveMetadata(db2_acs_info_t*)");
    if (!info) {
        setErrorInfo(
            msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING, "i_db2InfoP"));
        return -1;
    }
    for (const char *key : {"QVR_SERVER", "QVR_CLIENT"}) {
        if (errinfo *err = check_host(cfg(), key)) {
            setErrorInfo(err);
            return -1;
        }
    }
    const char *server = acs_cfg_value(cfg(), "QVR_SERVER");
    const char *client = acs_cfg_value(cfg(), "QVR_CLIENT");
    const char *group = acs_cfg_value(cfg(), "QVR_GROUP");
    const char *pool = acs_cfg_value(cfg(), "QVR_DATA_VOLUME_POOL");
    const char *name = acs_cfg_value(cfg(), "QVR_SAVESET_NAME");
    if (!name) {
        setErrorInfo(
            msg_create(68243, 5, "ERROR: Invalid save set name : %s.\n", ARGDESC_STRING, ""));
        return -1;
    }
    const char *browse = acs_cfg_value(cfg(), "QVR_SAVESET_BROWSE");
    const char *retention = acs_cfg_value(cfg(), "QVR_SAVESET_RETENTION");
    const char *user = attrlist_getvalue(cfg(), "DB2_USER");
    const std::string db2_user = user ? std::string(user)
                                      : std::string(info->sessionInfo.instance,
                                                    strnlen(info->sessionInfo.instance,
                                                            sizeof info->sessionInfo.instance));
    std::snprintf(info->db2User, sizeof info->db2User, "%s", db2_user.c_str());
    if (server)
        authenticate(server);
    info->objectID = addMetaDataObject(info->obj_md);
    if (info->objectID == 0) {
        setErrorInfo(
            msg_create(68580, 5, "ERROR: BackupSnapshot::saveMetaData Couldn't write metadata.\n"));
        return -1;
    }
    info->server = dup_or_none(server);
    info->client = dup_or_none(client);
    info->pool = dup_or_none(pool);
    info->group = dup_or_none(group);
    info->savesetName = dup_or_none(name);
    info->retentionTime = retention ? qvr_getdate(retention) : 0;
    info->browseTime = browse ? qvr_getdate(browse) : 0;
    MetaData writer;
    const int rc = writer.writeMD(info);
    if (rc == 0)
        m_metaSaveTime = writer.savetime();
    if (rc != 0)
        recordOr(writer.getErrorInfo(),
                 msg_create(68580, 5,
                            "ERROR: BackupSnapshot::saveMetaData Couldn't write metadata.\n"));
    for (char **s : {&info->server, &info->client, &info->pool, &info->group, &info->savesetName}) {
        std::free(*s);
        *s = nullptr;
    }
    return rc;
}

int BackupSnapshot::end()
{
    AcsTrace t("BackupSnapshot::end()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    if (m_operationOpened != 1)
        return 0;
    m_operationOpened = 0;
    const int rc = m_snapApiP->closeOperation();
    if (rc != 0)
        recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::end()"));
    return rc;
}

int BackupSnapshot::terminate()
{
    AcsTrace t("BackupSnapshot::terminate()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    const int rc = m_snapApiP->endSession();
    if (rc != 0)
        recordOr(m_snapApiP->getErrorInfo(), failed_call("BackupSnapshot::terminate()"));
    cleanup();
    return rc;
}

void BackupSnapshot::cleanup()
{
    std::set<PBObject *> owned;
    for (PBObject *o : m_allObjects.getObjectVector())
        owned.insert(o);
    m_groupObjects.clearTracking();
    m_firstObjects.clearTracking();
    m_allObjects.cleanup();
    m_allObjects.clearTracking();
    for (PBObject *o : owned)
        delete o;
    Session::cleanup();
}

int BackupSnapshot::abortOperation()
{
    AcsTrace t("BackupSnapshot::abortOperation()");
    int rc = 0;
    // The metadata first: without it DB2 lists nothing of this backup.
    if (m_metaSaveTime != 0) {
        ClientFileIndex cfx;
        cfx.setCfgAttrList(cfg());
        rc = cfx.removeSaveTime(m_metaSaveTime);
        if (rc != 0)
            recordOr(cfx.getErrorInfo(), nullptr);
        else
            m_metaSaveTime = 0;
        cfx.destroyTQVIndex();
    }
    std::vector<std::string> snapshot_times;
    for (const kxdb2_snv_info_t *s : m_savedObjects) {
        const std::string text = std::to_string(s->savetime);
        if (s->savetime > 0 &&
            std::find(snapshot_times.begin(), snapshot_times.end(), text) == snapshot_times.end())
            snapshot_times.push_back(text);
    }
    if (!snapshot_times.empty()) {
        DeleteSnapshot prune;
        prune.setCfgAttrList(cfgSlot());
        int prc = prune.begin();
        if (prc == 0)
            prc = prune.pruneSnapshotSaveSets(snapshot_times);
        if (prc != 0) {
            recordOr(prune.getErrorInfo(), nullptr);
            rc = prc;
        }
    }
    return rc;
}
