// The settings of one krixsybrestore run: the driver's Sybase options record
// (login, XBSA settings, env file) and the restore's own fields, filled from
// the command line, then the -z configuration file, then the environment
// (the first value wins). Main thread writes them before any worker runs;
// afterwards they are read only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"
#include "module/parm/tqv_parms_list.h"

struct syb_restore_options {
    syb_options
        base{};  // zero-filled; instance, user, password, userkey, client, server, logger, env file
    int verbosity = 1;
    std::string listonly;         // RECOVER_LISTONLY
    std::string backup_password;  // QVR_ASE_PASSWORD: the "passwd" clause
    std::string verify;           // QVR_ASE_VERIFY
    int exact_savetime = 0;       // RECOVER_SAVETIME
    int use_cumulative = 1;       // USE_CUMULATIVE
    std::string recover_until;    // RECOVER_UNTIL
    int64_t recover_time = 0;
    int logtail_mode = 0, best_effort = 0;
    int trunc_log_bypass = 0;             // STATUS_TRUNC_LOG_BYPASS
    int online = 1;                       // DATABASE_ONLINE
    std::string pool;                     // QVR_RECOVER_POOL
    std::vector<syb_ssname> sources;      // QVR_BACKUP_PATHS
    std::vector<syb_ssname> destination;  // QVR_RELOCATION_DEST: none or one
    std::vector<std::string> phrases;     // QVR_ENCRYPTION_PHRASES
    std::string phrase_text;              // each phrase followed by a comma
    std::string config_file;              // QVR_CONFIG_FILE
    std::string env_dir;                  // STRIPE_DEVICE_DEST
    std::string flag_file;
    int help = 0;                       // 1 after -h or -?, 2 after --help
    tqv_parms_list_t *parms = nullptr;  // owned; base.parms borrows it
    ~syb_restore_options();
    // The texts the base record borrows.
    std::string user, password, userkey, client, server;
};

// The usage lines (18129 ... 126495) on standard error.
void syb_restore_usage();
// The answers that need nothing but the command line: usage after -h, -?
// (1) and --help (0); a bad option or a missing value, and no operand
// without a -z file (1). -1 when the run goes on. Contacts nothing.
int syb_restore_precheck(int argc, char **argv);
// Reads argv, the configuration file and the environment into o and checks
// the request; no server is contacted. *help is set after -h, -?, --help.
errinfo *syb_restore_get_parms(syb_restore_options *o, int argc, char **argv);
// The checks after all parameters are known (125661, 72875, 24206-24208,
// 24210, 24211, 126496, 142217).
errinfo *syb_check_restore_request(syb_restore_options *o);
// The instance the run logs in to: the destination's, else the first
// source's; empty without either.
std::string syb_restore_target_instance(const syb_restore_options &o);
