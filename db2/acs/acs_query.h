// The snapshot query session: finds the ACS metadata of the backups that
// match the query's criteria (timestamp, DBNAME, INSTANCE, PARTITION) in the
// client file index and puts each object record into the session's map.
// The records it adds are handed on with the map (the facade owns them).
#pragma once

#include "db2/acs/acs_cfx.h"
#include "db2/acs/acs_session.h"

class QuerySnapshot : public Session {
public:
    QuerySnapshot();
    ~QuerySnapshot() override;
    int terminate() override;
    int beginQuery() override;
    int endQuery() override;

private:
    ClientFileIndex m_cfx;
};

// The criteria of one query; none or -1 when not set.
struct AcsKeyFilter {
    const char *timestamp = nullptr;
    const char *dbname = nullptr;
    const char *instance = nullptr;
    int partition = -1;
};
