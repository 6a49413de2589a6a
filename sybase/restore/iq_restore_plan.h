// The SAP IQ restore's backups and statements: entries from the index's
// objects by selective type, the chain of a database restore, and the
// RESTORE DATABASE statement of one entry. No shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/iq/iq_options.h"

// One backup object: creation time, level (0 full, 1 cumulative, 10
// incremental, -2 when none is told) and backup type (-1 when none).
struct iq_backup_entry {
    int64_t time = 0;
    int32_t level = -2;
    int32_t type = -1;
};
using iq_backup_list = std::vector<iq_backup_entry>;

// "<backup type>:<level name>[:...]" read as an entry at time.
iq_backup_entry iq_entry_from_info(const char *info, int64_t time);

// Adds what the selective type keeps of each object in index order, as the
// query walk does: 0 only entries after the newest full (a full of backup
// type 0 moves it), 1 the same for backup types 0 and 1, 2 and 3 every
// object. Entries stay in time order, equal times in arrival order.
struct iq_list_walk {
    int32_t selective_type = 0;
    int64_t newest_full = 0;
    int add(iq_backup_list *list, const char *info, int64_t time);
};

// The statements' chain of a database restore: the last full entry, the
// last cumulative one after it (what lies between is dropped) and every
// entry after that. Empty without a full entry.
iq_backup_list iq_restore_chain(const iq_backup_list &list);
// The index of the last full entry, or -1.
int iq_last_full(const iq_backup_list &list);

// "full", "cumulative", "incremental" or "unknown".
const char *iq_level_name(int32_t level);

// The RESTORE DATABASE statement of entry, or empty (no specifier, or a
// point-in-time restore with neither timestamp nor offset: 186361 printed,
// or a value that cannot stand in the statement). pit and clear_log are the
// flags to apply; overwrite comes from o.
struct iq_statement_flags {
    bool pit = false, clear_log = false, overwrite = false;
    std::string timestamp, offset, log_path;  // IQ_PIT_RESTORE_*
};
std::string iq_build_restore_statement(const iq_options &o, const iq_statement_flags &f,
                                       const iq_backup_entry &entry);
