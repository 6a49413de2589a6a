// The Informix probe: the server's highest logical-log unique id, asked
// through dbaccess, against the id stored at the last probe-triggered
// backup; due when LOG_THRESHOLD logs were written, the numbering restarted,
// or there is no state yet.
//
// State: one qvrkxiprobe_t per run; -1 in previous_log and current_log
// means "none". The environment it sets stays for the process.
#pragma once

#include <cstdint>
#include <string>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

struct qvrkxiprobe_t {
    std::string saveset_server;
    std::string sqlhosts;
    std::string server;
    std::string informixdir;
    int64_t threshold = -1;
    int64_t previous_log = -1;
    int64_t current_log = -1;
    std::string debug_file;
    tqv_logger_t logger = nullptr;
};

// How long dbaccess may take before it is killed and the probe fails.
constexpr int QVRKXIPROBE_DBACCESS_SECONDS = 300;

// The probe function of IfmxProbe (see probe_function_t; argv unused).
errinfo *libifmx_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                       da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc);

// Whether a backup is due for the record's previous and current log.
bool qvrkxiprobe_perform_check(qvrkxiprobe_t *p);
// The last number of the lines that start (after blanks) with a digit, or
// -1 when none is above 0.
int64_t qvrkxiprobe_parse_output(tqv_logger_t logger, const std::string &output);
// dbaccess's standard error when its output was empty: 73809 naming
// INFORMIXSQLHOSTS for a "25553:" line, else none.
errinfo *qvrkxiprobe_check_sql_error(tqv_logger_t logger, const std::string &output,
                                     const std::string &errors);
