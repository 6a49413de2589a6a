// Sybase ASE catalogue queries (databases, version, log device, durability,
// replication), `online database`, `use` and the dbcc consistency checks.
//
// Every query runs on the thread that owns the command. A database name is
// sent only when it passes `syb_name_is_safe`; callers take names from the
// server's own list (`syb_find_db_index`) before they get here.
#pragma once

#include <cstdint>

#include "backup/sybase/syb_ocs.h"
#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

// Longest database name ASE 15 keeps, and the fetch buffer of one name.
constexpr int SYB_MAX_DBNAME = 255;

struct syb_db_info {
    char *name;  // owned
    int32_t dbid;
    int32_t status;
    int32_t status2;
    int32_t status3;
    int32_t status4;
};

struct syb_db_list {
    int32_t count;
    syb_db_info *dbs;  // owned, count entries; absent when empty or after a failed fetch
};

// Frees the entries and marks the array absent; the count stays.
void syb_dbinfo_list_free(syb_db_list *list);
// Bound-array fetch of a sysdatabases cursor into list (count already set);
// -1 when a buffer cannot be allocated.
CS_RETCODE syb_fetch_dblist_rows(CS_COMMAND *command, syb_db_list *list);
// Without the all flag, tempdb and archive, in-memory and template databases
// are left out; on failure the array is absent. Free with syb_dbinfo_list_free.
CS_RETCODE get_database_list_state(CS_COMMAND *command, syb_db_list *list, int all,
                                   tqv_logger_t logger);
// Case-sensitive, on the converted name; -1 when absent.
int syb_find_db_index(const char *name, const syb_db_list *list, tqv_logger_t logger);
bool syb_dbccdb_exists(const syb_db_list *list, tqv_logger_t logger);

// 1 when a is lower than b, -1 when higher, 0 when equal; the components are
// compared as numbers ("15.07.1" equals "15.7.1", "15.7" < "15.7.0.100").
int syb_compare_versions(const char *a, const char *b);
// The text between the first and second "/" of an @@version answer, or empty.
bool syb_extract_version(const char *answer, char *out, size_t size);
// The caller frees *version (free); an errinfo (code 53000) on failure, and
// then nothing is handed out.
errinfo *syb_get_version(CS_COMMAND *command, const char *minimum, char **version, bool *at_least,
                         tqv_logger_t logger);
// Cumulative dumps (flag 1) from 15.7.0.100, concurrent transaction dumps
// (flag 0) from 15.7.0.20, both from 16.
bool syb_version_supports(const char *version, int cumulative);

// Refuses empty or over-long names and names holding quotes, brackets,
// semicolons, blanks or control characters.
bool syb_name_is_safe(const char *name);

// The flag is cleared first and set only on success.
CS_RETCODE syb_log_on_separate_device(CS_COMMAND *command, const char *dbname, int32_t dbid,
                                      bool *separate);
// Before 15.5 every database is fully durable; a failed version query fails.
CS_RETCODE syb_is_full_durability(CS_COMMAND *command, const char *dbname, bool *full);
CS_RETCODE syb_online_database(CS_COMMAND *command, const char *dbname);
CS_RETCODE syb_use_database(CS_COMMAND *command, const char *dbname);
CS_RETCODE syb_enable_concurrent_dump_tran(CS_COMMAND *command, bool *enabled);
// Leaves the session in that database; a failing sp_setreptable means none.
CS_RETCODE syb_has_replicated_tables(CS_COMMAND *command, const char *dbname, bool *replicated);

// dbcc selection bits.
enum : uint32_t {
    SYB_DBCC_CHECKDB = 0x01,
    SYB_DBCC_CHECKDB_NOIDX = 0x02,
    SYB_DBCC_CHECKALLOC = 0x04,
    SYB_DBCC_CHECKCATALOG = 0x08,
    SYB_DBCC_TABLEALLOC_FULL = 0x10,
    SYB_DBCC_TABLEALLOC_OPTIMIZED = 0x20,
    SYB_DBCC_TABLEALLOC_FAST = 0x40,
    SYB_DBCC_CHECKSTORAGE = 0x80,
};
// The code of the last command run; stops at the first failure.
CS_RETCODE syb_run_dbcc(CS_COMMAND *command, const char *dbname, uint32_t selection,
                        const char *server_version, bool dbccdb_exists, int verbose,
                        tqv_logger_t logger);
