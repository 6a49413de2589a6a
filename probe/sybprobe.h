// The Sybase ASE probe: the transaction log each database of the save set
// wrote since the stored state (log pointer plus used log pages), summed
// against LOG_THRESHOLD. The process the server started runs the program
// again with "-P 1" and the Open Client library path and relays its status;
// the child loads Open Client and asks the server.
//
// State: one qxsybprobe per call; the stored state as "db=logptr,used;…".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

struct syb_options;

struct qxsybprobe_db {
    std::string name;
    uint32_t logptr = 0;
    uint32_t used = 0;
};

// A stored entry: whether it had a usable value.
struct qxsybprobe_prev {
    std::string name;
    uint32_t logptr = 0;
    uint32_t used = 0;
};

class qxsybprobe {
public:
    explicit qxsybprobe(tqv_logger_t logger) : logger_(logger) {}

    errinfo *libsyb_probe(tqv_parms_list_t *probe_parms, da_parms_list_t *app_parms, int *exit_code,
                          char **new_state, int argc, char **argv);
    // "db=logptr,used;…" into the previous state; every entry must be a
    // name, '=', two unsigned numbers and a comma between them.
    errinfo *getProbeState(const std::string &state);
    errinfo *getDbLogInfo(syb_options *options, const std::string &instance,
                          const std::string &dbname);
    // The decision over the databases read (or set by a test) and the state.
    errinfo *checkDbLogDelta(int *exit_code, char **new_state);

    std::vector<qxsybprobe_db> dbs;
    std::vector<qxsybprobe_prev> previous;
    bool has_previous = false;
    int64_t threshold = -1;

private:
    tqv_logger_t logger_;
};

// The probe function of SybProbe (see probe_function_t).
errinfo *sybprobe_run(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv);
