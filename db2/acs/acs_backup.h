// The snapshot backup session: DB2's paths become snapshot objects and
// groups (partition), which are prepared, snapshotted, verified and saved
// as snapshot save sets, and whose metadata is written (saveMetadata).
//
// State: the session owns every PBObject of m_allObjects (released by
// cleanup); m_groupObjects and m_firstObjects only point at them.
// m_operationOpened is 1 while an operation is open on the service.
#pragma once

#include "db2/acs/acs_session.h"

class BackupSnapshot : public Session {
public:
    ~BackupSnapshot() override;
    int begin() override;
    int partition() override;
    int prepare() override;
    int snapshot() override;
    int verify() override;
    // The metadata save set of the object; -1 with the error on failure.
    int saveMetadata(db2_acs_info_s *info) override;
    int end() override;
    int terminate() override;
    void cleanup() override;
    // The metadata save set and the snapshot save sets of this backup are
    // removed (the delete session's programs for the snapshots).
    int abortOperation() override;

private:
    // The operation's objects: DB2's groups when it named any, else all.
    ObjectHandler &operationObjects();
    pb_objectlist_t *operationList();
    int authenticate(const char *server);

    ObjectHandler m_allObjects;
    ObjectHandler m_groupObjects;
    int32_t m_operationOpened = 0;
    ObjectHandler m_firstObjects;
    bool m_oneObjectPerGroup = false;
    int64_t m_metaSaveTime = 0;  // of the metadata save set written, 0 before
};
