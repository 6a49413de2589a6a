// The snapshot restore session: beginQuery finds the metadata entry of the
// database and partition and builds its object record; snapshot has the
// service restore the paths of the requested object (those of DB2's groups,
// or all), optionally below a relocation directory, and post-process.
//
// State: the index access and the save-set information of the selected
// backup; the operation flag. Process-wide: the (object id, group) pairs
// restored since the library was loaded; a pair is restored once.
#pragma once

#include <string>

#include "db2/acs/acs_cfx.h"
#include "db2/acs/acs_session.h"

class RestoreSnapshot : public Session {
public:
    ~RestoreSnapshot() override;
    int begin() override;
    // Selects the backup; with a relocation directory it only checks that
    // the directory can be read (the restore waits for DB2's Snapshot).
    int beginQuery() override;
    int snapshot() override;
    int end() override;
    int terminate() override;
    int endQuery() override;
    int querySaveTime(std::list<idxrec6 *> records);
    // The longest leading directory all paths share ("/" at least); one
    // path gives itself. A new string, none for no list.
    char *findMcp(db2_acs_path_md_s *paths);

private:
    ClientFileIndex m_cfx;
    int32_t m_operationOpened = 0;
};

// Forgets what was restored (a new load of the library starts empty).
void acs_restore_forget();
// The object's path below the relocation directory, or "" when the rest
// after mcp would leave it (a ".." component).
std::string acs_relocated_name(const char *reloc, const char *mcp, const char *path);
