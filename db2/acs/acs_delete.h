// The snapshot delete session: beginQuery finds the backup's metadata
// entries by DB2's timestamp and keeps, per object, the save times of its
// snapshot save sets and of its metadata save set; deleteObject removes
// them with the server's programs qvrsnapck and qvrmm, each run by
// absolute path with an argument vector and a time limit.
//
// State: the index access, the program directory (owned) and, per object
// id, the two lists of save times. No snapshot service session is used.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "db2/acs/acs_cfx.h"
#include "db2/acs/acs_session.h"

class DeleteSnapshot : public Session {
public:
    static const int MAX_BUFLEN;
    static const int QVRSNAPCKWAIT;

    ~DeleteSnapshot() override;
    int begin() override;
    int end() override;
    int terminate() override;
    int beginQuery() override;
    int endQuery() override;
    int deleteObject() override;
    int querySaveTime(std::list<idxrec6 *> records);
    // 0 when the program ran and exited with 0; its output is logged.
    int executeSnapckCmd(const std::vector<std::string> &argv);
    int executeQvrmmCmd(const std::vector<std::string> &argv);
    char *getDefaultQXPath();
    // Runs qvrsnapck for the client's save sets of those save times that the
    // media database holds (an aborted backup's); 0 when none is left.
    int pruneSnapshotSaveSets(const std::vector<std::string> &times);

private:
    int execute(const std::vector<std::string> &argv);
    std::string programPath(const char *name) const;

    ClientFileIndex m_cfx;
    std::map<int32_t, std::vector<std::string>> m_snapshotSaveTimes;
    std::map<int32_t, std::vector<std::string>> m_metadataSaveTimes;
    char *m_programDirP = nullptr;
};
