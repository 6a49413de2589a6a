// The restore proper of krixsybrestore: its XBSA session and ASE login, the
// optional logtail backups, the databases to restore, their chains loaded in
// the main thread or on the driver's job pool, the point-in-time load, the
// check and the online.
//
// State of a run (syb_restore_ctx): written by the main thread before the
// pool starts; workers read it and only ever set `failed` to 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_query.h"
#include "messages/errtype.h"
#include "sybase/restore/syb_restore_opts.h"
#include "sybase/restore/syb_restore_plan.h"

struct syb_job_pool;

struct syb_restore_ctx {
    BSA_Handle bsa = 0;
    int bsa_open = 0;
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    int logged_in = 0;
    std::string version;
    syb_db_list dbs{};
    bool dbccdb = false;
    std::atomic<int> failed{0};
};

// The whole restore; the sessions are closed on every path (abort after an
// error). An errinfo (75751 ... 75755, 126497) on failure.
errinfo *syb_restore_run(syb_restore_options *o);

// One database's chain loaded on handle and command: the first entry, the
// later cumulative and incremental ones, the point-in-time load, the check
// and the online. 1 on success, 0 on failure.
int recover_db_to_time(BSA_Handle handle, CS_COMMAND *command, const syb_restore_options &o,
                       const std::string &version, const syb_ssname &src, int32_t dst_dbid,
                       const syb_ssname &dst, int32_t dst_status, const syb_backup_list &chain,
                       bool dbccdb);
