// krixiqrestore: its options from -z and the environment (first value
// wins), the flag file, and the restore of an SAP IQ database, its
// read-only dbspaces or dbfiles, over one XBSA session and one login.
// Exit status 0, 1, or 15 after SIGINT, SIGQUIT or SIGTERM.
#pragma once

#include <cstdint>
#include <string>

#include "backup/iq/iq_options.h"
#include "messages/errtype.h"
#include "module/parm/tqv_parms_list.h"
#include "sybase/restore/iq_restore_plan.h"
#include "xbsa/xbsa.h"

struct iq_restore_options {
    iq_options base;  // database object, users, env file, pools, logger
    std::string utildb_user, utildb_password;
    int64_t recover_time = 0;
    bool overwrite = false, pit = false, before_prev_full = false, clear_log = false;
    std::string redirected_log_path, offset, timestamp, log_pool;
    tqv_parms_list_t *parms = nullptr;  // owned
    int help = 0;                       // 1 after -h or -?, 2 after --help
    ~iq_restore_options();
};

// -z, -h, -? and --help; then the -z file and the environment; the checks
// (170551, 170552, 170663, 170664, 24197, 170554, 170550). No server.
errinfo *iq_restore_get_parms(iq_restore_options *o, int argc, char **argv);
// The restore once the options are complete; an errinfo on failure.
errinfo *do_recovers(iq_restore_options *o);
// The entries of the index for o's database (and first dbspace) created at
// or before upper (and after lower when not 0). 0, or -1 after a printed
// error. For a dbfile restore (selective type 3) with opaque, each object's
// stored directory list is read into it (the last one stays) and an object
// whose list does not decode is printed and passed over.
int get_restore_list(BSA_Handle handle, int64_t upper, int64_t lower, const iq_restore_options &o,
                     std::string *opaque, iq_backup_list *out);
int iq_restore_main(int argc, char **argv);
