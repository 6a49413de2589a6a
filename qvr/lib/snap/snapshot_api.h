// The object wrapper of the snapshot service's C interface, as the DB2
// snapshot library and remote agent use it: SnapshotAPI (one session, one
// method per call, argument checks and numbered messages), PBObject (one
// object and its pb_object_t), ObjectHandler (a session's objects and their
// list) and FileUtil (a full path).
//
// Methods that call the service return 0, -1 when the wrapper's own check
// fails (nothing sent), or the C interface's code; the reason is recorded
// as the last error (getErrorInfo), a record of the message layer's ring.
// One thread uses a SnapshotAPI and its objects at a time; the object id
// counter is atomic.
#pragma once

#include <atomic>
#include <vector>

#include "qvr/lib/snap/pb_api.h"

class SnapshotAPI {
public:
    SnapshotAPI();
    virtual ~SnapshotAPI();
    SnapshotAPI(const SnapshotAPI &) = delete;
    SnapshotAPI &operator=(const SnapshotAPI &) = delete;

    // Keeps a copy of list (absent: nothing changes). server_type is the
    // module layer's backup server type (get_backup_server_type), which the
    // caller asks: with 1 the copy loses its appliance passwords.
    void setEnvironment(attr *list, int server_type);
    int *getVersion();
    int isVersionSupported(int version);
    // The array becomes the wrapper's (malloc'd; freed with it).
    void setVendors(sc_impl_t *vendors);
    void setOperationType(pb_op_t op);
    int initializeSession(int version);
    pb_handle_t getHandle();
    void setObjectList(pb_objectlist_t *list);
    int openService(pb_parms_t parms, attr *attributes);
    int inquireService(pb_object_t *obj, int command, void *answer);
    int prepareService(pb_objectlist_t *list);
    int generateSnapshot(pb_objectlist_t *list);
    int saveObjects(pb_objectlist_t *list, char *name);
    int cleanupSnapshot(pb_objectlist_t *list);
    int restoreSnapshot(pb_objectlist_t *list);
    int restoreMetadata(qjui_t *key, char *name);
    int getStatus(pb_type_t phase, pb_object_t *obj, pb_status_t *status);
    // A new copy of the session's last failure text (caller frees), or none.
    char *getError();
    int closeOperation();
    int endSession();
    const char *getStatusString(pb_status_t status);
    const char *getOperationTypeString(pb_type_t type);
    void setErrorInfo(errinfo *err);
    errinfo *getErrorInfo();

private:
    int listCall(const char *call, pb_objectlist_t *list,
                 int (*fn)(pb_handle_t, pb_objectlist_t *));
    int failed(const char *call, int rc);

    int *m_version = nullptr;
    sc_impl_t *m_vendors = nullptr;
    int32_t m_vendorCnt = 0;
    attr *m_env = nullptr;
    pb_handle_t m_handle = nullptr;
    pb_op_t m_opType = 0;
    pb_objectlist_t *m_objList = nullptr;
    errinfo *m_lastError = nullptr;
};

class PBObject {
public:
    explicit PBObject(const char *name);
    virtual ~PBObject();
    PBObject(const PBObject &) = delete;
    PBObject &operator=(const PBObject &) = delete;

    void setObjectId(int id) { m_objId = id; }
    int getObjectId() const { return m_objId; }
    void setObjectType(pb_object_type_t t) { m_objType = t; }
    pb_object_type_t getObjectType() const { return m_objType; }
    void setObjectSubType(pb_object_subtype_t t) { m_objSubType = t; }
    pb_object_subtype_t getObjectSubType() const { return m_objSubType; }
    void setMDKType(pb_mdk_type_t t) { m_mdkType = t; }
    pb_mdk_type_t getMDKType() const { return m_mdkType; }
    void setMetadataKey(qjui_t key) { m_mdk = key; }
    qjui_t getMetadataKey() const { return m_mdk; }
    void setObjectName(const char *name);
    const char *getObjectName() const { return m_name; }
    void generateIndex(int flag) { m_genIndex = flag; }
    int getIndexFlag() const { return m_genIndex; }
    void setIndexName(const char *name);
    const char *getIndexName() const { return m_indexName; }
    void setOriginalObjectName(const char *name);
    const char *getOriginalObjectName() const { return m_origName; }
    void setMoverAttributes(attr *list);
    attr *getMoverAttributes() const { return m_mover; }
    void setPBAttributes(pb_attrlist_t *chain);
    pb_attrlist_t *getPBAttributes() const { return m_pbAttrs; }
    void setVisited(int v) { m_visited = v; }
    int isVisited() const { return m_visited; }
    void setGroupId(int g) { m_groupId = g; }
    int getGroupId() const { return m_groupId; }
    pb_object_t *toCPbObject();
    pb_object_t *getCPbObject() { return toCPbObject(); }
    void cleanup();

private:
    static std::atomic<int> m_objCnt;

    int m_objId;
    pb_object_type_t m_objType = 2;
    pb_object_subtype_t m_objSubType = 0;
    pb_mdk_type_t m_mdkType = 1;
    qjui_t m_mdk{};
    char *m_name = nullptr;
    int m_genIndex = 1;
    char *m_indexName = nullptr;
    attr *m_mover = nullptr;
    pb_attrlist_t *m_pbAttrs = nullptr;
    int m_visited = 0;
    int m_groupId = 0;
    pb_object_t *m_cObj = nullptr;
    char *m_origName = nullptr;
};

class ObjectHandler {
public:
    ObjectHandler() = default;
    ObjectHandler(const ObjectHandler &other);
    ObjectHandler &operator=(const ObjectHandler &) = delete;
    virtual ~ObjectHandler();

    void add(PBObject *obj);
    // Owned by the handler until the next call, cleanup() or destruction.
    pb_objectlist_t *getCPbObjectList();
    std::vector<PBObject *> getObjectVector() const { return m_objects; }
    int getSize() const { return static_cast<int>(m_objects.size()); }
    void cleanup();
    void clearTracking() { m_objects.clear(); }
    void visitedReset();

private:
    std::vector<PBObject *> m_objects;
    pb_objectlist_t *m_cList = nullptr;
};

class FileUtil {
public:
    explicit FileUtil(const char *path);
    virtual ~FileUtil();
    FileUtil(const FileUtil &) = delete;
    FileUtil &operator=(const FileUtil &) = delete;
    // A new full path that follows symbolic links (caller frees), or none.
    char *expand();

private:
    char *m_path = nullptr;
};
