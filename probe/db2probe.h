// The DB2 probe: the first active log (LOGHEAD) of every partition against
// the stored state; due when the logs written since reach LOG_THRESHOLD, a
// log number went backwards, or there is no state yet.
//
// State: one kxdb2_probe per run, zeroed, freed with every string it holds;
// `password` is held encrypted and decrypted only while DB2 is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

struct kxdb2_probe_partition {
    int64_t last_log = 0;
    std::string last_log_name;
    int64_t active_log = 0;
    std::string active_log_name;
    uint32_t node = 0;
};

struct kxdb2_probe {
    std::string server, client, saveset_name, instance, alias, db2path;
    int64_t threshold = 0;
    std::string last_state;  // empty: none
    std::string next_state;
    std::string user, password;  // password encrypted
    uint32_t new_logs = 0;
    std::vector<kxdb2_probe_partition> partitions;
};

// A DB2 password longer than this is refused by DB2's connect.
constexpr size_t KXDB2_PROBE_MAX_PASSWORD = 18;

// The probe function of DB2Probe (see probe_function_t).
errinfo *libdb2_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv);

// "S0000123.LOG" to 123; a ring record for a missing or misshapen name.
errinfo *qvrdb2probe_log_to_long(const char *name, int64_t *number);
// 123 to "S0000123.LOG" (out-of-range numbers are reported to the debug output).
std::string qvrdb2probe_long_to_log(int64_t number);
// The alias of "DB2:/ALIAS/..." or "" when the name does not have that form.
std::string qvrdb2probe_extract_dbname(const std::string &ssname);
// Fills the partitions' stored logs from last_state, sets new_logs and, when
// due, next_state; returns whether a backup is due.
bool qvrdb2probe_perform_check(tqv_logger_t logger, kxdb2_probe *p);
// "S….LOG" for one partition, "n-S….LOG:…" for several.
std::string qvrdb2probe_build_state(const kxdb2_probe &p);
