// The snapshot service's object wrapper (see snapshot_api.h).
#include "qvr/lib/snap/snapshot_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjpath.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/snap/snap_list.h"

namespace {

// Entry and exit lines at level 7.
struct Trace {
    const char *name;
    explicit Trace(const char *n) : name(n) { DPRINTF(7, "%s:ENTER\n", name); }
    ~Trace() { DPRINTF(7, "%s:EXIT\n", name); }
};

char *dup_or_none(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

void replace(char *&slot, const char *name)
{
    if (!name)
        return;
    std::free(slot);
    slot = xstrdup(name);
}

void free_cobj(pb_object_t *&o)
{
    object_free(o);
    o = nullptr;
}

}  // namespace

// ---- SnapshotAPI ----

SnapshotAPI::SnapshotAPI()
{
    Trace t("SnapshotAPI::SnapshotAPI()");
}

SnapshotAPI::~SnapshotAPI()
{
    Trace t("SnapshotAPI::~SnapshotAPI()");
    std::free(m_version);
    std::free(m_vendors);
    if (m_env)
        attrlist_free(m_env);
}

void SnapshotAPI::setEnvironment(attr *list, int server_type)
{
    Trace t("SnapshotAPI::setEnvironment(attrlist*)");
    if (!list)
        return;
    if (m_env)
        attrlist_free(m_env);
    m_env = attrlist_dup(list);
    if (server_type == 1)
        for (const char *n : {"password", "QVR_DFA_SI_ZV_PASSWORD", "QVR_DFA_SI_ZV_VDISK_PASSWORD",
                              "zv vdisk password"})
            attr_delete(&m_env, n);
}

int *SnapshotAPI::getVersion()
{
    Trace t("SnapshotAPI::getVersion()");
    int v[2] = {};
    if (pb_version(v) == 0) {
        if (!m_version)
            m_version = static_cast<int *>(xcalloc(2, sizeof(int)));
        m_version[0] = v[0];
        m_version[1] = v[1];
    } else {
        const bool appliance = m_env &&
                               attrlist_hasattr(m_env, "Server independent client direct",
                                                "True") &&
                               attrlist_hasattr(m_env, "Disable DFA-ZV", "False");
        setErrorInfo(msg_create(125486, 55000,
                                "An error occured in determining the RUV version.  Verify that "
                                "the snapvane daemon '%s' is running.\n",
                                ARGDESC_NAME, appliance ? "zvbsmd" : "qvrsnapd"));
    }
    return m_version;
}

int SnapshotAPI::isVersionSupported(int version)
{
    Trace t("SnapshotAPI::isVersionSupported(int)");
    if (!m_version) {
        setErrorInfo(msg_create(125487, 55000, "The RUV version handle is invalid.\n"));
        return -1;
    }
    return m_version[1] <= version && version <= m_version[0] ? 0 : -1;
}

void SnapshotAPI::setVendors(sc_impl_t *vendors)
{
    Trace t("SnapshotAPI::setVendors(sc_impl_t*)");
    if (!vendors)
        return;
    if (vendors != m_vendors)
        std::free(m_vendors);
    m_vendors = vendors;
}

void SnapshotAPI::setOperationType(pb_op_t op)
{
    Trace t("SnapshotAPI::setOperationType(pb_op_t)");
    m_opType = op;
}

int SnapshotAPI::initializeSession(int version)
{
    Trace t("SnapshotAPI::initializeSession(int)");
    const int rc = m_env ? pb_init(&m_handle, version, m_vendors, m_vendorCnt, m_env) : -1;
    if (rc != 0)
        setErrorInfo(msg_create(134425, 55000,
                                "Unable to initialize the RUV snapshot session. Refer to the RUV "
                                "logs for more details.\n"));
    return rc;
}

pb_handle_t SnapshotAPI::getHandle()
{
    Trace t("SnapshotAPI::getHandle()");
    return m_handle;
}

void SnapshotAPI::setObjectList(pb_objectlist_t *list)
{
    Trace t("SnapshotAPI::setObjectList(pb_objectlist_t*)");
    if (list)
        m_objList = list;
}

namespace {

errinfo *invalid_handle()
{
    return msg_create(125489, 55000, "The RUV snapshot session handle is invalid.\n");
}

}  // namespace

int SnapshotAPI::failed(const char *call, int rc)
{
    if (char *reason = getError()) {
        setErrorInfo(msg_create(68225, 5, "ERROR: The RUV API call %s failed: Reason %s\n",
                                ARGDESC_STRING, call, ARGDESC_STRING, reason));
        std::free(reason);
    } else {
        setErrorInfo(
            msg_create(68226, 5, "ERROR: The RUV API call %s failed:\n", ARGDESC_STRING, call));
    }
    return rc;
}

int SnapshotAPI::openService(pb_parms_t parms, attr *attributes)
{
    Trace t("SnapshotAPI::openService(pb_parms_t, attrlist*)");
    if (!attributes)
        attributes = m_env;
    if (!m_handle || !attributes) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_open(m_handle, m_opType, m_objList, attributes, parms);
    return rc ? failed("pb_open", rc) : 0;
}

int SnapshotAPI::inquireService(pb_object_t *obj, int command, void *answer)
{
    Trace t("SnapshotAPI::inquireService(pb_object_t*, int, void*)");
    if (!m_handle || !obj || !answer) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_inquiry(m_handle, m_opType, obj, command, answer);
    return rc ? failed("pb_inquiry", rc) : 0;
}

int SnapshotAPI::listCall(const char *call, pb_objectlist_t *list,
                          int (*fn)(pb_handle_t, pb_objectlist_t *))
{
    if (!list)
        list = m_objList;
    if (!m_handle || !list) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = fn(m_handle, list);
    return rc ? failed(call, rc) : 0;
}

int SnapshotAPI::prepareService(pb_objectlist_t *list)
{
    Trace t("SnapshotAPI::prepareService(pb_objectlist_t*)");
    return listCall("pb_prepare", list, pb_prepare);
}

int SnapshotAPI::generateSnapshot(pb_objectlist_t *list)
{
    Trace t("SnapshotAPI::generateSnapshot(pb_objectlist_t*)");
    return listCall("pb_snapshot", list, pb_snapshot);
}

int SnapshotAPI::saveObjects(pb_objectlist_t *list, char *name)
{
    Trace t("SnapshotAPI::saveObjects(pb_objectlist_t*, char*)");
    if (!list)
        list = m_objList;
    if (!m_handle || !list) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_save(m_handle, list, name);
    return rc ? failed("pb_save", rc) : 0;
}

int SnapshotAPI::cleanupSnapshot(pb_objectlist_t *list)
{
    Trace t("SnapshotAPI::cleanupSnapshot(pb_objectlist_t*)");
    return listCall("pb_postpare", list, pb_postpare);
}

int SnapshotAPI::restoreSnapshot(pb_objectlist_t *list)
{
    Trace t("SnapshotAPI::restoreSnapshot(pb_objectlist_t*)");
    return listCall("pb_restore", list, pb_restore);
}

int SnapshotAPI::restoreMetadata(qjui_t *key, char *name)
{
    Trace t("SnapshotAPI::restoreMetadata(qjui_t*, char*)");
    if (!m_handle || !key) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_retrieve_metadata(m_handle, key, name);
    return rc ? failed("pb_restore_metadata", rc) : 0;
}

int SnapshotAPI::getStatus(pb_type_t phase, pb_object_t *obj, pb_status_t *status)
{
    Trace t("SnapshotAPI::getStatus(pb_type_t, pb_object_t*, pb_status_t*)");
    if (!m_handle || !obj || !status) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_status(m_handle, phase, obj, status);
    if (rc == 0)
        return 0;
    DPRINTF(1, "SnapshotAPI::getStatus() returns an error: rc = %d, i_statusP = %d.\n", rc,
            *status);
    // Message arguments travel as texts.
    const std::string type = std::to_string(phase), code = std::to_string(rc);
    if (char *reason = getError()) {
        DPRINTF(1, "SnapshotAPI::getError returns an error: %s\n", reason);
        setErrorInfo(
            msg_create(68229, 5,
                       "ERROR: The RUV API call %s failed, type %d, status=%d, Reason %s\n",
                       ARGDESC_STRING, "pb_status", ARGDESC_INT, type.c_str(), ARGDESC_INT,
                       code.c_str(), ARGDESC_STRING, reason));
        std::free(reason);
    } else {
        setErrorInfo(msg_create(164506, 5,
                                "ERROR: The RUV API call '%s' failed, type %d, status=%d.\n",
                                ARGDESC_STRING, "pb_status", ARGDESC_INT, type.c_str(), ARGDESC_INT,
                                code.c_str()));
    }
    return rc;
}

char *SnapshotAPI::getError()
{
    Trace t("SnapshotAPI::getError()");
    if (!m_handle) {
        setErrorInfo(invalid_handle());
        return nullptr;
    }
    char text[PB_TEXT_SIZE] = {};
    if (pb_error(m_handle, text) != 0)
        return nullptr;
    return xstrdup(text);
}

int SnapshotAPI::closeOperation()
{
    Trace t("SnapshotAPI::closeOperation()");
    if (!m_handle) {
        setErrorInfo(invalid_handle());
        return -1;
    }
    const int rc = pb_close(m_handle);
    if (rc != 0)
        setErrorInfo(msg_create(68224, 5, "ERROR: The RUV API call %s failed\n", ARGDESC_STRING,
                                "pb_close"));
    return rc;
}

int SnapshotAPI::endSession()
{
    Trace t("SnapshotAPI::endSession()");
    if (!m_handle) {
        setErrorInfo(msg_create(68227, 5, "ERROR: Invalid pb handle \n"));
        return -1;
    }
    const int rc = pb_end(m_handle);
    if (rc != 0)
        setErrorInfo(
            msg_create(68224, 5, "ERROR: The RUV API call %s failed\n", ARGDESC_STRING, "pb_end"));
    m_handle = nullptr;
    return rc;
}

const char *SnapshotAPI::getStatusString(pb_status_t status)
{
    Trace t("SnapshotAPI::getStatusString(pb_status_t)");
    static const char *const names[] = {"NOT_STARTED", "IN_PROGRESS", "DONE", "ABORTED", "ERROR"};
    return status >= 1 && status <= 5 ? names[status - 1] : "pb_status_xxx op status";
}

const char *SnapshotAPI::getOperationTypeString(pb_type_t type)
{
    Trace t("SnapshotAPI::getOperationTypeString(pb_type_t)");
    static const char *const names[] = {"PREPARE",  "SNAPSHOT", "SAVE",
                                        "METADATA", "RESTORE",  "POSTPARE"};
    return type >= 1 && type <= 6 ? names[type - 1] : "pb_type_xxx op type";
}

void SnapshotAPI::setErrorInfo(errinfo *err)
{
    Trace t("SnapshotAPI::setErrorInfo(errinfo*)");
    if (err)
        m_lastError = err;
}

errinfo *SnapshotAPI::getErrorInfo()
{
    Trace t("SnapshotAPI::getErrorInfo()");
    return m_lastError;
}

// ---- PBObject ----

std::atomic<int> PBObject::m_objCnt{0};

PBObject::PBObject(const char *name)
    : m_objId(++m_objCnt), m_name(dup_or_none(name)), m_indexName(dup_or_none(name))
{
    Trace t("PBObject::PBObject(const char*)");
}

PBObject::~PBObject()
{
    Trace t("PBObject::~PBObject()");
    cleanup();
}

void PBObject::setObjectName(const char *name)
{
    Trace t("PBObject::setObjectName(const char*)");
    replace(m_name, name);
}

void PBObject::setIndexName(const char *name)
{
    Trace t("PBObject::setIndexName(const char*)");
    replace(m_indexName, name);
}

void PBObject::setOriginalObjectName(const char *name)
{
    Trace t("PBObject::setOriginalObjectName(const char*)");
    replace(m_origName, name);
}

void PBObject::setMoverAttributes(attr *list)
{
    Trace t("PBObject::setMoverAttributes(attrlist*)");
    if (!list)
        return;
    if (m_mover)
        attrlist_free(m_mover);
    m_mover = attrlist_dup(list);
}

void PBObject::setPBAttributes(pb_attrlist_t *chain)
{
    Trace t("PBObject::setPBAttributes(pb_attrlist_t*)");
    if (!chain)
        return;
    pb_attrlist_free(m_pbAttrs);
    m_pbAttrs = pb_attrlist_dup(chain);
}

pb_object_t *PBObject::toCPbObject()
{
    Trace t("PBObject::toCPbObject()");
    if (!m_cObj) {
        m_cObj = static_cast<pb_object_t *>(xcalloc(1, sizeof(pb_object_t)));
    } else {
        std::free(m_cObj->object_name);
        std::free(m_cObj->index_name);
        if (m_cObj->mover_attr)
            attrlist_free(m_cObj->mover_attr);
        pb_attrlist_free(m_cObj->pb_attrs);
    }
    m_cObj->object_id = m_objId;
    m_cObj->object_type = m_objType;
    m_cObj->object_subtype = m_objSubType;
    m_cObj->mdk_type = m_mdkType;
    m_cObj->metadata_key = m_mdk;
    m_cObj->object_name = dup_or_none(m_name);
    m_cObj->gen_index = m_genIndex;
    m_cObj->index_name = dup_or_none(m_indexName);
    m_cObj->mover_attr = m_mover ? attrlist_dup(m_mover) : nullptr;
    m_cObj->pb_attrs = pb_attrlist_dup(m_pbAttrs);
    return m_cObj;
}

void PBObject::cleanup()
{
    Trace t("PBObject::cleanup()");
    if (m_mover)
        attrlist_free(m_mover);
    m_mover = nullptr;
    pb_attrlist_free(m_pbAttrs);
    m_pbAttrs = nullptr;
    free_cobj(m_cObj);
    std::free(m_indexName);
    m_indexName = nullptr;
    std::free(m_name);
    m_name = nullptr;
    std::free(m_origName);
    m_origName = nullptr;
}

// ---- ObjectHandler ----

ObjectHandler::ObjectHandler(const ObjectHandler &other)
    : m_objects(other.m_objects), m_cList(objectlist_dup(other.m_cList))
{
    Trace t("ObjectHandler::ObjectHandler(const ObjectHandler&)");
}

ObjectHandler::~ObjectHandler()
{
    Trace t("ObjectHandler::~ObjectHandler()");
    objectlist_free(m_cList);
}

void ObjectHandler::add(PBObject *obj)
{
    Trace t("ObjectHandler::add(PBObject*)");
    if (obj)
        m_objects.push_back(obj);
}

pb_objectlist_t *ObjectHandler::getCPbObjectList()
{
    Trace t("ObjectHandler::getCPbObjectList()");
    objectlist_free(m_cList);
    m_cList = nullptr;
    for (PBObject *o : m_objects)
        objectlist_add(&m_cList, o->getCPbObject());
    return m_cList;
}

void ObjectHandler::cleanup()
{
    Trace t("ObjectHandler::cleanup()");
    objectlist_free(m_cList);
    m_cList = nullptr;
}

void ObjectHandler::visitedReset()
{
    Trace t("ObjectHandler::visitedReset()");
    for (PBObject *o : m_objects)
        o->setVisited(0);
}

// ---- FileUtil ----

FileUtil::FileUtil(const char *path) : m_path(dup_or_none(path))
{
    Trace t("FileUtil::FileUtil(const char*)");
}

FileUtil::~FileUtil()
{
    Trace t("FileUtil::~FileUtil()");
    std::free(m_path);
}

char *FileUtil::expand()
{
    Trace t("FileUtil::expand()");
    if (!m_path)
        return nullptr;
    std::vector<char> buf(12288);
    if (!fullpath2(m_path, buf.data(), buf.size(), QJ_FULLPATH_FOLLOW))
        return nullptr;
    return xstrdup(buf.data());
}
