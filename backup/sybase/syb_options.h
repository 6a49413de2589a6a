// The Sybase backup options: the share the session, pool and index layers
// read, and the run's settings that the driver fills from its parameters.
// Texts are borrowed from the caller (the driver keeps them in `texts`) and
// must outlive the use.
//
// State shared with the pool's workers once they run: `promote_full` and
// `concurrent_incr` (atomic, only ever set), the details list under its
// mutex; every other field is written on the main thread before the pool
// starts and only read afterwards. A record made with new is given back
// with `syb_free_options`.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/sybase/syb_ssname.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// One database's outcome: level 0 full, 1 cumulative, 10 transaction log,
// -1 skipped or failed, -101 full and transaction log, -201 full instead of
// cumulative.
struct syb_details {
    std::string db;  // UTF-8
    int32_t level = 0;
    int32_t stripes = 0;
    time_t start = 0, end = 0;
};

// The details records of a run, in the order the databases ended. Workers
// add under `mutex`; the summary reads them after the pool has stopped.
struct syb_details_list {
    std::mutex mutex;
    std::vector<syb_details> records;
};

// A new, empty details list; none when memory runs out.
std::unique_ptr<syb_details_list> syb_string_list_new();

struct syb_options {
    const char *instance;  // the first save-set entry's instance (server) name
    const char *user;      // SYBASE_USER
    const char *password;  // USER_PSWD, decrypted
    const char *userkey;   // SYBASE_USERKEY
    int msg_mode;          // the message-mode value passed to syb_login
    tqv_logger_t logger;
    tqv_logger_t message_logger;  // "stdout": the run's notices and warnings
    int32_t level;                // backup level
    int32_t stripes;              // QVR_PARALLELISM stripe count
    // The XBSA session's settings; absent ones are left to the XBSA layer.
    const char *client;      // QVR_CLIENT
    const char *server;      // QVR_SERVER
    const char *saveset;     // QVR_SAVESET_NAME
    const char *group;       // QVR_GROUP
    const char *pool;        // QVR_DATA_VOLUME_POOL
    const char *debug_file;  // QVR_DEBUG_FILE
    int debug_level;         // QVR_DEBUG_LEVEL when above 0

    // The run's settings.
    tqv_parms_list_t *parms;       // not owned
    const char *sybase;            // SYBASE
    const char *dump_password;     // QVR_ASE_PASSWORD
    const char *verify;            // QVR_ASE_VERIFY
    const char *exclude_file;      // QVR_EXCLUDE_FILE
    const char *tmpdir;            // QVR_APPS_TMPDIR or the applications' one
    const char *lib_path;          // LD_LIBRARY_PATH, SHLIB_PATH or LIBPATH
    const char *precmd, *postcmd;  // PRECMD, POSTCMD
    const char *calling_os_user;   // the user running krixsave
    const char *env_file;          // the env file's path once made
    int32_t lib_path_kind;         // 0 none, 1 LD_LIBRARY_PATH, 2 LIBPATH, 3 SHLIB_PATH
    int32_t is_child;              // the first argument is "-P"
    int32_t scheduled, dry_run, force_backup;
    int32_t truncate_only, no_truncate, no_log, shrink_log;
    int32_t concurrency_mode;  // 0 stripe, 1 database
    int32_t cumulative;
    int32_t max_start_retries;
    int32_t whole_instance;  // the save-set name names no database
    int64_t parallelism;
    uint32_t krixsave_pid;
    uint32_t krixsybrestore_pid = 0;  // the restore program's, whose flag file the library checks
    int32_t env_file_created;
    time_t savetime = 0;        // the run's save time, from its index session
    uint32_t parent_jobid = 0;  // the job this run reports under, 0 none
    std::atomic<int32_t> promote_full;
    std::atomic<int32_t> concurrent_incr;
    std::atomic<int32_t> full_lock_held;  // some dump of this run took a full lock
    std::vector<std::string> databases;   // the named databases (local form)
    int32_t consistency_check;            // USE_CONSISTENCY_CHECK
    std::vector<std::string> dbcc_words;  // DBCCOPT split at blanks
    std::unique_ptr<syb_details_list> details = syb_string_list_new();
    std::vector<syb_details> logtail_details;  // the logtail pass's, under details->mutex
    std::vector<syb_ssname> ssname_list;       // the save-set names to back up
    std::unique_ptr<syb_ssname> env_ssname;    // the run's name for the env file
    const char *date_file;                     // QVR_DATE_FILE
    int64_t as_of;       // the date file's modification time, then QVR_ASOF; unused by a backup
    const char *locale;  // QVR_LOCALE
    const char *qxpath;  // QVR_QXPATH
    const char *path;    // PATH, QVR_QXPATH appended, as exported
    const char *dedup_client;                   // QVR_DEDUP_CLIENT
    const char *dedup_cache_tag;                // QVR_DEDUP_CACHE_TAG, extended by the first name
    const char *canonical_client;               // the client name as the server knows it
    int32_t dedup_backup, dedup_cache_enabled;  // QVR_DEDUP_BACKUP, QVR_DEDUP_CACHE_ENABLED
    int32_t dprintf;                            // QVR_DPRINTF
    std::deque<std::string> texts;              // storage of the borrowed texts above
};

// Scrubs the password texts, destroys the debug logger and frees the
// record with all it owns; absent is allowed. Not while a worker runs.
void syb_free_options(syb_options *o);
