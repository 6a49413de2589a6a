// The DB2Module facade: the session of the operation, the forwarding of
// DB2's steps and the object map of a query; VendorInfo.
#include "db2/acs/acs_module.h"

#include <cstdlib>

#include "db2/acs/acs_backup.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"
#include "module/app/krix_product.h"

DB2Module *DB2Module::s_instanceP = nullptr;

VendorInfo::~VendorInfo()
{
    std::free(m_signature);
}

const char *VendorInfo::getSignature()
{
    std::free(m_signature);
    const char *name = product_get_module_name();
    m_signature = xstrdup(name ? name : "");
    return m_signature;
}

DB2Module *DB2Module::getInstance()
{
    if (!s_instanceP)
        s_instanceP = new DB2Module();
    return s_instanceP;
}

void DB2Module::destroyInstance()
{
    delete s_instanceP;
    s_instanceP = nullptr;
}

DB2Module::~DB2Module()
{
    delete m_session;
    for (auto &entry : m_objectMap)
        acs_free_object_md(entry.second);
    acs_err_release(m_errInfoP);
    if (s_instanceP == this)
        s_instanceP = nullptr;
}

void DB2Module::setErrorInfo(const errinfo *err)
{
    acs_err_replace(&m_errInfoP, err);
}

void DB2Module::setCfgAttrList(attr **slot)
{
    if (!slot || !*slot)
        return;
    m_cfgSlot = slot;
    if (m_session)
        m_session->setCfgAttrList(slot);
}

int DB2Module::isSessionObjectValid()
{
    if (m_session)
        return 0;
    setErrorInfo(msg_create(68205, 5, "ERROR: Invalid instance %s\n", ARGDESC_STRING, "Session"));
    return -1;
}

int DB2Module::forwarded(int rc, const char *name, bool call_form)
{
    if (rc == 0)
        return 0;
    if (m_session && m_session->getErrorInfo())
        setErrorInfo(m_session->getErrorInfo());
    else if (call_form)
        setErrorInfo(msg_create(68260, 5, "ERROR: %s call Faild\n", ARGDESC_STRING, name));
    else
        setErrorInfo(msg_create(68258, 5, "ERROR: %s Faild\n", ARGDESC_STRING, name));
    return rc;
}

void DB2Module::replaceSession(Session *s)
{
    delete m_session;
    m_session = s;
}

int DB2Module::begin()
{
    AcsTrace t("DB2Module::begin()");
    if (m_objectType != 0)
        return 0;
    // A delete cannot ride on the session of a backup taken in this load.
    if (m_session && m_operationType == KXDB2_OP_DELETE &&
        dynamic_cast<BackupSnapshot *>(m_session)) {
        replaceSession(nullptr);
        setErrorInfo(msg_create(68254, 5, "ERROR: Delete during backup is not supported\n"));
        return -1;
    }
    SnapSessionFactory factory;
    switch (m_operationType) {
    case KXDB2_OP_BACKUP:
        replaceSession(factory.createBackupInstance());
        break;
    case KXDB2_OP_DELETE:
        replaceSession(factory.createDeleteInstance());
        break;
    case KXDB2_OP_RESTORE:
        replaceSession(factory.createRestoreInstance());
        break;
    default:
        replaceSession(nullptr);
        break;
    }
    if (int rc = isSessionObjectValid())
        return rc;
    if (!m_cfgSlot || !*m_cfgSlot) {
        setErrorInfo(
            msg_create(68255, 5, "ERROR:Invalid instance %s\n", ARGDESC_STRING, "m_cfgAttrListP"));
        return -1;
    }
    m_session->setCfgAttrList(m_cfgSlot);
    const int rc = m_session->begin();
    if (rc != 0) {
        if (m_session->getErrorInfo())
            setErrorInfo(m_session->getErrorInfo());
        else
            setErrorInfo(msg_create(68256, 5, "ERROR:Call %s failed\n", ARGDESC_STRING,
                                    "DB2Module::begin()"));
    }
    return rc;
}

int DB2Module::partition(std::list<std::string> paths, char *timestamp)
{
    AcsTrace t("DB2Module::partition(list<string>, char*)");
    if (int rc = isSessionObjectValid())
        return rc;
    if (!timestamp) {
        setErrorInfo(msg_create(68257, 5, "Invalid timestamp \n"));
        return -1;
    }
    m_session->setPathList(std::move(paths));
    m_session->setTimeStamp(timestamp);
    return forwarded(m_session->partition(), "DB2Module::partition");
}

int DB2Module::prepare()
{
    AcsTrace t("DB2Module::prepare()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->prepare(), "DB2Module::prepare");
}

int DB2Module::prepare(std::vector<int> groupIds)
{
    AcsTrace t("DB2Module::prepare(vector<int>)");
    if (int rc = isSessionObjectValid())
        return rc;
    if (groupIds.empty())
        return forwarded(-1, "DB2Module::prepare", true);
    m_session->setGroupVector(std::move(groupIds));
    return forwarded(m_session->prepare(), "DB2Module::prepare", true);
}

int DB2Module::snapshot()
{
    AcsTrace t("DB2Module::snapshot()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->snapshot(), "DB2Module::snapshot");
}

int DB2Module::verify()
{
    AcsTrace t("DB2Module::verify()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->verify(), "DB2Module::verify");
}

int DB2Module::storeMetadata(db2_acs_info_s *info)
{
    AcsTrace t("DB2Module::storeMetadata(db2_acs_info_t*)");
    if (int rc = isSessionObjectValid())
        return rc;
    if (!info) {
        setErrorInfo(
            msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING, "i_db2InfoP"));
        return -1;
    }
    return forwarded(m_session->saveMetadata(info), "DB2Module::storeMetadata");
}

int DB2Module::beginQuery(char *timestamp)
{
    AcsTrace t("DB2Module::beginQuery(char*)");
    // A new query replaces the objects of an earlier one.
    for (auto &entry : m_objectMap)
        acs_free_object_md(entry.second);
    m_objectMap.clear();
    if (m_session)
        m_session->clearObjectMap();
    if (m_objectType == 0 && m_operationType == KXDB2_OP_QUERY) {
        SnapSessionFactory factory;
        replaceSession(factory.createQueryInstance());
        if (!m_cfgSlot || !*m_cfgSlot) {
            setErrorInfo(msg_create(68255, 5, "ERROR:Invalid instance %s\n", ARGDESC_STRING,
                                    "QuerySnapshot"));
            return -1;
        }
        m_session->setCfgAttrList(m_cfgSlot);
    }
    if (int rc = isSessionObjectValid())
        return rc;
    if (timestamp && std::string(timestamp) != "*")
        m_session->setTimeStamp(timestamp);
    if (int rc = forwarded(m_session->beginQuery(), "DB2Module::beginQuery"))
        return rc;
    return setObjectMap(m_session->getObjectMetaDataMap()) ? 0 : -1;
}

int DB2Module::endQuery()
{
    AcsTrace t("DB2Module::endQuery()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->endQuery(), "DB2Module::endQuery");
}

db2_acs_object_md_s *DB2Module::getNextObject(unsigned long objectId)
{
    auto it = m_objectMap.find(objectId);
    db2_acs_object_md_s *md = it == m_objectMap.end() ? nullptr : it->second;
    DPRINTF(5, "Returning the object (requested id %lu) with the objectID %lu.\n", objectId,
            md ? static_cast<unsigned long>(md->object_id) : 0ul);
    return md;
}

int DB2Module::deleteObject()
{
    AcsTrace t("DB2Module::deleteObject()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->deleteObject(), "DB2Module::deleteObject") ? -1 : 0;
}

int DB2Module::end()
{
    AcsTrace t("DB2Module::end()");
    if (int rc = isSessionObjectValid())
        return rc;
    if (m_session->end() != 0) {
        if (m_session->getErrorInfo())
            setErrorInfo(m_session->getErrorInfo());
        else
            setErrorInfo(msg_create(164505, 5, "ERROR: The '%s' program call failed.\n",
                                    ARGDESC_STRING, "DB2Module::end"));
        log_fmt(0, "An error occurred when closing the snapshot session, calling pb_close():%s",
                acs_err_text(m_errInfoP));
    }
    return 0;
}

int DB2Module::abortOperation()
{
    AcsTrace t("DB2Module::abortOperation()");
    if (int rc = isSessionObjectValid())
        return rc;
    return forwarded(m_session->abortOperation(), "DB2Module::end");
}

int DB2Module::terminate()
{
    AcsTrace t("DB2Module::terminate()");
    if (m_session && m_session->terminate() != 0) {
        if (m_session->getErrorInfo())
            setErrorInfo(m_session->getErrorInfo());
        else
            setErrorInfo(msg_create(164505, 5, "ERROR: The '%s' program call failed.\n",
                                    ARGDESC_STRING, "DB2Module::terminate"));
        log_fmt(0,
                "An error occurred during termination of the snapshot session, calling pb_end():%s",
                acs_err_text(m_errInfoP));
    }
    for (auto &entry : m_objectMap)
        acs_free_object_md(entry.second);
    m_objectMap.clear();
    return 0;
}

bool DB2Module::setObjectMap(std::map<uint64_t, db2_acs_object_md_s *> map)
{
    if (!m_objectMap.empty()) {
        log_mesg("Internal error occurs. Metadata object map was already set.", 0);
        return false;
    }
    m_objectMap = std::move(map);
    return true;
}

void DB2Module::setRequestedObjectID(unsigned long id)
{
    if (!m_session || m_operationType == KXDB2_OP_BACKUP)
        return;
    log_fmt(0, "The object ID of the session is set to '%lu' as requested by DB2.", id);
    m_session->setRequestedObjectID(id);
}

std::vector<kxdb2_snv_info_t *> DB2Module::getSNVInfo()
{
    return m_session ? m_session->getSNVInfo() : std::vector<kxdb2_snv_info_t *>{};
}

std::vector<kxdb2_snv_info_t *> DB2Module::getSavedObjects()
{
    return m_session ? m_session->getSavedObjects() : std::vector<kxdb2_snv_info_t *>{};
}

void DB2Module::setGroupVector(std::vector<int> groupIds)
{
    if (m_session)
        m_session->setGroupVector(std::move(groupIds));
}
