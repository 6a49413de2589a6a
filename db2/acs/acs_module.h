// DB2Module, the process-wide facade between the entry points' wrappers
// and the operation's session, and VendorInfo, what Initialize reports.
//
// State: the singleton (s_instanceP) lives from the first getInstance to
// terminate_db2module; it owns its session, the object map's records and
// its last error (an owned copy); the configuration list is the
// per-handle record's: the module and its session hold the record's slot
// (m_cfgSlot), never a head of their own, and the record frees the list
// after the module is gone. The object map holds the records of the last
// successful beginQuery (a new query replaces them) until terminate.
// One thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "db2/acs/acs_session.h"

typedef int32_t kxdb2ObjectType_s;
typedef int32_t kxdb2OperationType_s;
enum : kxdb2OperationType_s {
    KXDB2_OP_QUERY = 0,
    KXDB2_OP_BACKUP = 1,
    KXDB2_OP_RESTORE = 2,
    KXDB2_OP_DELETE = 3
};

class VendorInfo {
public:
    ~VendorInfo();
    int getVersion() { return m_version = 19; }
    int getRelease() { return m_release = 11; }
    int getLevel() { return m_level = 0; }
    // The module's name; the text stays the VendorInfo's.
    const char *getSignature();

private:
    int32_t m_version = 0, m_release = 0, m_level = 0;
    char *m_signature = nullptr;
};

class DB2Module {
public:
    static DB2Module *getInstance();
    // Destroys the singleton (and its session); a later getInstance makes a new one.
    static void destroyInstance();
    virtual ~DB2Module();

    // The record's slot of the list; it must outlive the module. An absent
    // slot or list leaves the one set.
    virtual void setCfgAttrList(attr **slot);
    virtual int begin();
    virtual int partition(std::list<std::string> paths, char *timestamp);
    virtual int prepare();
    virtual int prepare(std::vector<int> groupIds);
    virtual int snapshot();
    virtual int verify();
    virtual int storeMetadata(db2_acs_info_s *info);
    virtual int beginQuery(char *timestamp);
    virtual int endQuery();
    virtual db2_acs_object_md_s *getNextObject(unsigned long objectId);
    virtual int deleteObject();
    // 0 even when the session's end fails (logged, last error).
    virtual int end();
    // The session's abortOperation; its failure is the last error.
    int abortOperation();
    virtual int terminate();
    // False, map unchanged, when the module already holds records.
    virtual bool setObjectMap(std::map<uint64_t, db2_acs_object_md_s *> map);

    VendorInfo *getVendorInfo() { return new VendorInfo(); }
    void setObjectType(kxdb2ObjectType_s t) { m_objectType = t; }
    void setOperationType(kxdb2OperationType_s t) { m_operationType = t; }
    kxdb2OperationType_s getOperationType() const { return m_operationType; }
    void setRequestedObjectID(unsigned long id);
    std::vector<kxdb2_snv_info_t *> getSNVInfo();
    std::vector<kxdb2_snv_info_t *> getSavedObjects();
    void setGroupVector(std::vector<int> groupIds);
    size_t getObjectMapSize() const { return m_objectMap.size(); }
    void setErrorInfo(const errinfo *err);
    errinfo *getErrorInfo() const { return m_errInfoP; }
    int isSessionObjectValid();
    Session *getSession() const { return m_session; }

private:
    DB2Module() = default;
    int forwarded(int rc, const char *name, bool call_form = false);
    void replaceSession(Session *s);

    static DB2Module *s_instanceP;
    Session *m_session = nullptr;
    kxdb2ObjectType_s m_objectType = 0;
    kxdb2OperationType_s m_operationType = KXDB2_OP_QUERY;
    attr **m_cfgSlot = nullptr;
    std::map<uint64_t, db2_acs_object_md_s *> m_objectMap;
    errinfo *m_errInfoP = nullptr;
};
