// ClientFileIndex: the reading side of the ACS metadata in the client file
// index (name space 27): look-ups by key path and by save time (paged,
// each page's continuation token passed on), the index and media-database
// look-up of a save-time entry, the decoding of the stored records, the
// joining of an object record, and the removal of a save set.
//
// State: the index handle (owned, made by the first look-up, ended by
// destroyTQVIndex or the destructor), an owned copy of the configuration
// list (server, client, INSTANCE), the results of the last look-up of
// each kind (owned until cleanup, which owners call before destroying),
// and the last error (an owned copy). One thread.
#pragma once

#include <list>
#include <vector>

#include "db2/acs/acs_metadata.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/protocols/index_prot.h"

class ClientFileIndex {
public:
    ClientFileIndex();
    ClientFileIndex(const char *server, const char *client);
    virtual ~ClientFileIndex();
    ClientFileIndex(const ClientFileIndex &) = delete;
    ClientFileIndex &operator=(const ClientFileIndex &) = delete;

    tqv_logger_t getTqvLogger() const { return m_logger; }
    void setTqvLogger(tqv_logger_t logger);
    void setCfgAttrList(const attr *list);
    int createTQVIndex();
    // Tries of each index connection step and seconds of media-database
    // retries for the handles made from now on (0: the module's defaults).
    void setRetries(int32_t cfxTries, int32_t mmdbSeconds)
    {
        m_cfxTries = cfxTries;
        m_mmdbSeconds = mmdbSeconds;
    }
    void destroyTQVIndex();
    int indexLookupByPath(const char *keyPath);
    int indexLookupBySaveTime(qvrfx6_qtime when);
    int indexAndMMDBLookupByPath(const char *keyPath);
    int queryByInstanceName();
    int queryByInstanceName(const char *instance);
    int queryByTimeStamp(const char *timestamp);
    int queryByDatabaseName(const char *dbname);
    int queryByPartition(const char *partition);
    int queryBySstimeCFXAndMMDB(const char *sstime);
    int queryBySaveTime(qvrfx6_qtime when);
    // Copies of the collections; the results stay the object's.
    std::list<tqv_ssinfo_s *> getQueryResults() const { return m_queryResults; }
    std::vector<tqv_ssinfo_s *> getQueryTimeResults() const { return m_timeResults; }
    // The decoded record is copied to md whether or not decoding succeeded;
    // what decoding allocated is the caller's.
    int extractKeyMD(const idxrec6 *rec, db2_acs_key_md_s &md);
    int extractSstimeMD(const idxrec6 *rec, db2_acs_sstime_md_s &md);
    int extractObjectMD(char *data, unsigned long length, db2_acs_object_md_s &md);
    int assembleObjectMetaData(std::vector<tqv_ssinfo_s *> &results, db2_acs_object_md_s &md);
    int removeSSID(qjui_t ssid);
    // Removes the client's save set of that save time (its media-database
    // record and, at the server, its index entries).
    int removeSaveTime(int64_t savetime);
    // Whether the media database holds the client's save set of exactly
    // that save time (an index entry without one is left over).
    bool saveSetExists(int64_t savetime);
    int retrieveNamedAttrlist(const attr *source, const char **names, attr **target);
    void cleanup();
    void setErrorInfo(const errinfo *err);
    errinfo *getErrorInfo() const { return m_errInfoP; }

private:
    void failedWith(tqv_error_t err, const errinfo *fallback);
    int keyQuery(int kind, const void *value, const char *what);

    tqv_logger_t m_logger = nullptr;
    tqv_index_t m_index = nullptr;
    int32_t m_cfxTries = 0, m_mmdbSeconds = 0;
    errinfo *m_errInfoP = nullptr;
    attr *m_cfg = nullptr;
    std::list<tqv_ssinfo_s *> m_queryResults;
    std::vector<tqv_ssinfo_s *> m_timeResults;
};
