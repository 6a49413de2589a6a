// The Oracle probe. Log-threshold mode (LOG_THRESHOLD > 0): due when the
// redo threads switched that many logs since the stored sequences, a
// resetlogs happened, threads went away or there is no state. Disk-backup
// mode (DBA_DISK_BACKUP): due when RMAN disk backups or fast-recovery-area
// logs appeared since the stored completion time and no RMAN disk backup
// runs. The parameters come from the probe list, the "QVR Oracle RMAN"
// backup config or the module configuration file, an RMAN connect file,
// qxora.res and the server's lockbox.
//
// State: one qxora_probe_t per run, zeroed, owning every text and the OCI
// handle (destroyed with it). The password is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

struct oracle_probe_thread {
    uint64_t thread = 0;
    uint64_t last_sequence = 0;
    uint64_t current_sequence = 0;
};

struct qxora_probe_t {
    qxora_probe_t() = default;
    ~qxora_probe_t();
    qxora_probe_t(const qxora_probe_t &) = delete;
    qxora_probe_t &operator=(const qxora_probe_t &) = delete;

    // The database side.
    int32_t rac = 0;
    qj_oci_database *db = nullptr;
    std::string dbname, oracle_home, service, sid, user, password, tns_admin, nls_lang;
    std::string last_sequences, last_completion_time, new_completion_time;
    uint64_t threshold = 0, last_incarnation = 0;
    int32_t os_auth = 0, disk_backup_running = 0;
    uint32_t disk_backup_count = 0;
    tqv_logger_t logger = nullptr;
    int32_t threads_removed = 0;
    uint64_t resetlogs_change = 0, incarnation = 0;
    std::vector<oracle_probe_thread> threads;
    // The parameters.
    std::string client, server, saveset_name, connect_file;
    char **argv = nullptr;
    int32_t home_given = 0, service_given = 0, threshold_mode = 0, disk_backup_mode = 0;
    attr *backup_config = nullptr;
};

// The probe function of OraProbe (see probe_function_t).
errinfo *libora_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv);

// Without LD_LIBRARY_PATH, starts the program again (argv) with the Oracle
// home's library path, as the parameter gathering would, before any job is
// registered; returns when no restart was needed or it failed.
void qxora_probe_restart_for_libpath(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                                     da_parms_list_t *app_parms, char **argv);

// The two decisions on a connected record: *exit_code -1, then 0 or 1 and a
// new state (a heap text the caller frees) after every decision.
errinfo *oracle_probe_perform_check_threshold(qxora_probe_t *p, int *exit_code, char **new_state);
errinfo *oracle_probe_perform_check_disk_backup(qxora_probe_t *p, int *exit_code, char **new_state);
// The log-threshold rules on the record's threads: 0 due, 1 not due.
int oracle_probe_decide_threshold(qxora_probe_t *p);
// The stored LAST_SEQUENCE_NUMBER onto the record's threads.
errinfo *oracle_probe_parse_last_sequence(qxora_probe_t *p);
// "LAST_INCARNATION=i, LAST_SEQUENCE_NUMBER=t-s:…" and "LAST_COMPLETION_TIME=…".
std::string oracle_probe_build_state_string(const qxora_probe_t &p);
std::string build_disk_backup_state_string(const qxora_probe_t &p);
// Whether text is a time of the form DD-MM-YYYY-HH24-MI-SS (digits only).
bool oracle_probe_completion_time_ok(const std::string &text);
// Leading decimal digits as unsigned 64 bits; false for none, a sign or an
// overflow.
bool oracle_probe_u64(const std::string &text, uint64_t *out);
