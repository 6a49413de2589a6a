// The Lotus backup record of one process: its settings, its run state and the
// addresses of the shared segments it created or mapped. One per process,
// used from one thread; every pointer field but the borrowed ones is owned.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "liblocal/proc/qjshmem.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Process modes (saveChild).
enum : int64_t {
    NOTES_MODE_UNSET = 0,
    NOTES_MODE_PARENT = 1,
    NOTES_MODE_CHILD = 2,
    NOTES_MODE_LAUNCHER = 3,
};

// Backup levels of the record and the shared handle.
enum : int32_t {
    NOTES_LEVEL_UNSET = -2,
    NOTES_LEVEL_FULL = 0,
    NOTES_LEVEL_INCR = 10,
    NOTES_LEVEL_TXNLOG = 12,
};

// One save set of the run; the list is newest first.
struct saveSetInfo {
    char *name;
    uint64_t size;
    int32_t txnLogSaveSet;
    int32_t browselistSaveSet;
    int32_t skipped;
    int32_t files;
    int64_t time;
    saveSetInfo *next;
};

// One selected file, database or link before it becomes a work item.
struct NotesEntry {
    std::string notesName;   // what Notes opens; empty for a plain file
    std::string path;        // the operating-system path saved
    std::string linkTarget;  // a link's resolved target, else empty
    uint32_t entryType = 0;  // 1 file, 2 database, 6 database link, 7 directory link
};

// One finished item of a save set, for the catalog file.
struct catalogEntry {
    std::string name;
    int32_t state = 0;
    int32_t notBackedUp = 0;
    int64_t backupTime = 0;
    uint64_t size = 0;
};

// Frees the names and the nodes; none is fine.
void freeSaveSetInfoList(saveSetInfo *list);

// What the database pass selects.
class ChildProcessList;
class DirIndexList;
struct ExcludeListEntry;

struct notes_selection {
    int64_t entryCount = 0;
    uint32_t crossMountPoints = 0;
    uint32_t followLinks = 1;
    int64_t extensionMask = 1023;  // -1: every extension
};

struct notes_save {
    tqv_parms_list_t *tqv_parms_list = nullptr;  // borrowed
    tqv_parms_list_t *daos_parms_list = nullptr;
    uint32_t ownsDaosParmsList = 0;
    notes_selection selection;
    uint64_t comfortSpan = 0;
    int64_t saveChild = NOTES_MODE_UNSET;
    char *dataVolumePool = nullptr;
    uint32_t compression = 0;
    char *client = nullptr;
    int64_t debugLevel = 0;
    char *catalogFile = nullptr;
    uint8_t skipCatalog = 0;
    uint64_t backupLogsMode = 0;
    uint64_t incrBackupLogsMode = 1;
    char *group = nullptr;
    char *workListFile = nullptr;
    int32_t level = NOTES_LEVEL_UNSET;
    uint32_t scheduled = 0;
    char *masquerade = nullptr;
    char *saveSetName = nullptr;
    int32_t childOffset = 0;
    int64_t ss_savetime = 0;
    int64_t parallelism = 0;
    char *lotusDataDir = nullptr;
    uint32_t backupLotusDir = 0;
    uint32_t txnlogOnly = 0;
    char *server = nullptr;
    char *saveSetBrowse = nullptr;
    char *saveSetRetention = nullptr;
    uint32_t aesEncryption = 0;
    uint32_t checksum = 1;  // QVR_CHECKSUM's default
    char *debugFile = nullptr;
    char *lotusUser = nullptr;
    char *localHost = nullptr;
    uint32_t summaryDone = 0;
    uint32_t grprunReportDone = 0;
    char *preCommand = nullptr;
    char *postCommand = nullptr;
    char *pathEnv = nullptr;
    uint64_t fileCount = 0;
    uint64_t dataSize = 0;
    val *backupPaths = nullptr;
    uint64_t numBackupPaths = 0;
    char **backupPathArray = nullptr;
    uint32_t dryRun = 0;
    tqv_logger_t logger = nullptr;  // borrowed
    int32_t argc = 0;
    char **argv = nullptr;  // borrowed
    uint32_t parentJobId = 0;
    uint64_t maxTxnLogs = 10;
    uint64_t retainNumLogs = 0;
    uint32_t verbosity = 1;
    uint32_t regexp = 0;
    char *crid = nullptr;
    uint32_t crseq = 0, crmode = 0, crstep = 900;
    uint32_t crvisited = 0, crfailedBL = 0, crDeferredInitJob = 0;
    shmem_seg *bHandleSegment = nullptr;
    BHandle *bHandle = nullptr;
    shmem_seg *ssItemSegment = nullptr;
    SSItem *ssItems = nullptr;
    shmem_seg *backupItemSegment = nullptr;
    BackupItem *backupItems = nullptr;
    saveSetInfo *saveSetInfoList = nullptr;
    ChildProcessList *childProcessList = nullptr;              // owned; made by notes_save_init
    ExcludeListEntry *excludeList = nullptr;                   // owned; one database pass
    std::deque<NotesEntry> entries;                            // selected, not yet in a slot
    std::map<std::string, std::vector<catalogEntry>> catalog;  // by save-set name
    DirIndexList *dirIndexList = nullptr;  // owned; made on first use (notes_dir_index)
    char *browselistCacheDest = nullptr;
    uint64_t browselistCacheSize = 10485760;
    uint64_t browselistExpireAge = 86400;
};

struct da_parms_list_t;
struct reslist;

// The process's record, none outside notes_save_init .. notes_save_destroy.
extern notes_save *Notes_save;

// Defaults, the borrowed logger, and the process-wide pointer.
void notes_save_init(notes_save *record, tqv_logger_t logger);
// Frees what the record owns (the shared memory by its mode, the DAOS list it
// made, a work-list file still named) and clears the process-wide pointer.
void notes_save_destroy(notes_save *record);
// Options, environment and module parameters into the record, then the server
// and client, checkpoint-restart and combination checks. The first failure
// as a ring record. argv is kept borrowed (getopt may reorder it).
errinfo *notes_save_get_parameters(notes_save *record, int argc, char **argv,
                                   da_parms_list_t *parms);

// The steps, each a module error the caller destroys (none on success).
tqv_error_t notes_save_getopt(notes_save *record, int argc, char **argv);
tqv_error_t notes_save_get_opt_a(const char *text, notes_save *record);
// The client resource's LOTUS attributes into the list (values already set
// stay), its Lotus_DAOS ones into a DAOS list the record owns, and the debug
// file when QVR_DEBUG_LEVEL is above 0. Errors are area 9, code 13.
tqv_error_t notes_save_get_parameters_from_raplist(notes_save *record,
                                                   const reslist *configuration);
tqv_error_t notes_save_get_parameters_from_env(notes_save *record);
tqv_error_t notes_save_set_fields_using_tqv_parms(notes_save *record);
tqv_error_t notes_save_verify_server_and_client(notes_save *record);
tqv_error_t notes_save_cpr_and_dfa(notes_save *record);
tqv_error_t notes_save_check_parameters(notes_save *record, int path_count, int daos_pass);
void notes_save_print_usage();
// The DAOS pass's parameters over the Lotus list: the Lotus selection and
// exclusions emptied, every value of the DAOS list written over, the fields
// and backup paths read again and checked. 74942 without a DAOS list.
errinfo *notes_save_get_daos_parms(notes_save *record);

// Copies the record's options into the backup handle for the children; a
// PATH text over 1523 bytes is refused (28739), not cut, and the copy stops.
errinfo *notes_save_getUserOption(notes_save *record);
// PATH (data directory, Notes_ExecDirectory, QVR_RESOURCE_DIR, the PATH
// parameter), LD_LIBRARY_PATH, Notes_ExecDirectory, QVR_NOTES_CONNECT_TIMEOUT
// and QVR_SKIPPARTIALLOG into the process environment (copied), pathEnv and
// the PATH parameter. A failed read leaves what was set so far.
tqv_error_t notes_save_set_env(notes_save *record);
// Appends the list, secrets masked, to krix_options_dump.log in the logs
// directory; failures go to standard error only.
void notes_dump_options(tqv_parms_list_t *list);
// The database pass's exclude list from QVR_EXCLUDE_LIST, QVR_EXCLUDE_FILE and
// the DAOS files, registered with toExclude. The list stays the record's.
errinfo *excludeListSetup(notes_save *record);
// Adds the data directory's daos.cfg and daoscat.nsf; nothing without one.
errinfo *enforceExcludeDAOSCAT(notes_save *record);
// Gives each stream slot its index, zero counters, state 0 and its save-set
// name: the base name for slot 0, base_i for the others; "notes_<host>_i"
// without a base name; left as it is without either. Returns count.
int initSaveSetSlots(int count, SSItem *slots, const char *base_name, const char *host);

// The largest slot count whose segment the service can size (32 bits).
constexpr int64_t NOTES_MAX_FILES_CACHED = 490741;
