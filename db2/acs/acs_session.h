// The session of one ACS operation (backup, restore, delete, query): the
// base class Session with what the kinds share (the snapshot service
// wrapper and its start, the parameters of an operation, the polling of a
// phase, the object metadata map that gives DB2 its object ids, the
// per-object result lists) and the factory of the four kinds.
//
// State: m_cfgSlot is the owner's slot of the configuration list (the
// per-handle record's), never the session's: reads and edits go through it,
// so an edit that moves the list's head moves the owner's too, and the owner
// frees what the session added. m_snapApiP is made on first use and deleted
// with the session;
// m_errInfoP is an owned copy that only a later error replaces; the snv and
// saved-object lists own their entries; the object map owns no record.
// Object ids only grow (1, 2, ...) for the session's life. One thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "db2/acs/acs_metadata.h"
#include "db2/acs/db2acs_api.h"
#include "qvr/lib/snap/snapshot_api.h"

struct kxdb2_snv_info_t {
    char *name;       // the expanded object name
    char *orig_name;  // the DB2 path as DB2 gave it
    int32_t group_id;
    int64_t savetime;  // only in the saved-objects list
};

// A new entry with copies of the texts; freed with kxdb2_snv_free.
kxdb2_snv_info_t *kxdb2_snv_new(const char *name, const char *orig, int32_t group, int64_t time);
void kxdb2_snv_free(kxdb2_snv_info_t *info);

// The pause between status polls, through the one sleep of qjtime.h.
void acs_pause(unsigned seconds);
void acs_pause_ms(unsigned milliseconds);

class Session {
public:
    Session();
    virtual ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // 1 for an operation the kind does not carry out.
    virtual int begin();
    // Reads and edits the list through the slot, which stays its owner's and
    // must outlive the session; an absent slot or list leaves the one set.
    virtual void setCfgAttrList(attr **slot);
    virtual void setPathList(std::list<std::string> paths);
    virtual int partition();
    virtual void setGroupVector(std::vector<int> groups);
    virtual int prepare();
    virtual int snapshot();
    virtual int verify();
    virtual int saveMetadata(db2_acs_info_s *info);
    virtual int end();
    virtual int terminate();
    virtual SnapshotAPI *getSnapApiObject();
    virtual int initSnapshotSession();
    virtual int beginQuery();
    virtual int endQuery();
    virtual int getNextObject();
    virtual int deleteObject();
    virtual std::map<uint64_t, db2_acs_object_md_s *> getObjectMetaDataMap();
    virtual int openOperation();
    virtual int readData();
    virtual int writeData();
    // Polls every object until it ends the phase; the handler is a copy
    // holding the same objects, so visited marks stay on them.
    virtual int waitForObjectsToComplete(pb_type_t phase, ObjectHandler objects, int skipVisited);
    virtual void cleanup();
    // Removes what the operation recorded at the server (an aborted
    // backup); 0 when nothing is left of it.
    virtual int abortOperation() { return 0; }

    pb_parms_t getSnapParameters();
    void setSNVInfo(std::vector<kxdb2_snv_info_t *> info);
    std::vector<kxdb2_snv_info_t *> getSNVInfo() const { return m_snvInfo; }
    void setSavedObjects(std::vector<kxdb2_snv_info_t *> saved);
    std::vector<kxdb2_snv_info_t *> getSavedObjects() const { return m_savedObjects; }
    void setTimeStamp(char *timestamp);
    char *getTimeStamp() const { return m_timeStampP; }
    // Keeps a copy; none leaves the last error.
    void setErrorInfo(const errinfo *err);
    errinfo *getErrorInfo() const { return m_errInfoP; }
    int isSnapAPIObjectValid();
    // Values below 1 leave the interval unchanged.
    void setDebugDelay(int seconds);
    int getDebugDelay() const { return m_debugDelay; }
    // The interval from QVR_SNAPSHOT_STATUS_DELAY_MS when it is a number
    // above 0, else from QVR_SNAPSHOT_STATUS_DELAY (seconds), else `fallback`.
    void setPollIntervalFrom(const attr *cfg, int fallback);
    unsigned getPollMs() const { return m_pollMs; }
    // The record's new object id (0 for none); the map does not own it.
    uint64_t addMetaDataObject(db2_acs_object_md_s *md);
    // Forgets the map's records (their owner has released them).
    void clearObjectMap() { m_objectMetaDataMap.clear(); }
    void setRequestedObjectID(uint64_t id) { m_requestedObjectID = id; }
    uint64_t getRequestedObjectID() const { return m_requestedObjectID; }
    bool pbErrStatusIgnored() const { return m_pbErrStatusIgnored; }
    uint32_t minsSleepBeforeReturn() const { return m_minsSleepBeforeReturn; }

protected:
    attr *cfg() const { return m_cfgSlot ? *m_cfgSlot : nullptr; }
    // Where edits of the list go (absent: none set; edits are then dropped).
    attr **cfgSlot() const { return m_cfgSlot; }
    // The command's error when it has one, else the fallback.
    void recordOr(const errinfo *preferred, const errinfo *fallback);

    uint64_t m_lastObjectID = 0;
    attr **m_cfgSlot = nullptr;
    SnapshotAPI *m_snapApiP = nullptr;
    errinfo *m_errInfoP = nullptr;
    std::list<std::string> m_pathList;
    std::vector<int> m_groupVector;
    std::vector<kxdb2_snv_info_t *> m_snvInfo;
    std::vector<kxdb2_snv_info_t *> m_savedObjects;
    std::map<uint64_t, db2_acs_object_md_s *> m_objectMetaDataMap;
    char *m_timeStampP = nullptr;
    uint32_t m_minsSleepBeforeReturn = 0;
    uint64_t m_requestedObjectID = 0;
    pb_parms_t m_snapParms{};
    int32_t m_debugDelay = 1;
    unsigned m_pollMs = 1000;  // what the polls wait; m_debugDelay * 1000 unless set in ms
    bool m_pbErrStatusIgnored = false;

private:
    char m_appKey[33] = {};  // the module key as the parameter's string
};

class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    virtual Session *createBackupInstance() = 0;
    virtual Session *createRestoreInstance() = 0;
    virtual Session *createDeleteInstance() = 0;
    virtual Session *createQueryInstance() = 0;
};

// New sessions of the four kinds; the caller owns them.
class SnapSessionFactory : public SessionFactory {
public:
    Session *createBackupInstance() override;
    Session *createRestoreInstance() override;
    Session *createDeleteInstance() override;
    Session *createQueryInstance() override;
};
