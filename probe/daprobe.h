// The probe driver: the command line and -o configuration of krixprobe
// into the set-once probe parameter list, the application type, the debug
// logger, and the probe object's setupJob, launch and endJob.
//
// State: the probe parameter list (mode 1; none before getParms), the
// logger (none until launch makes one, and when no debug log results) and
// the -T type (0 when not given). The destructor frees the logger, then the
// list. One per process; uses the process-wide getopt state.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// The usage text written to standard error after a refused command line.
extern const char *const KRIXPROBE_USAGE;

class DAProbe {
public:
    DAProbe() = default;
    ~DAProbe();
    DAProbe(const DAProbe &) = delete;
    DAProbe &operator=(const DAProbe &) = delete;

    // Makes the list, then the options and -o; contacts no server.
    errinfo *getParms(int argc, char **argv);
    errinfo *getProbeCommandOptions(int argc, char **argv);
    errinfo *getProbeConfig();
    // The type of QVR_SAVESET_NAME's prefix; 0 for none.
    errinfo *getAppType(uint32_t *type);
    // *exit_code stays -1 unless the probe decides. A failure after the job
    // was registered ends that job as failed.
    errinfo *launch(int *exit_code, int argc, char **argv);

    tqv_parms_list_t *parms() const { return parms_; }
    int32_t cliType() const { return cli_type_; }

private:
    tqv_parms_list_t *parms_ = nullptr;
    tqv_logger_t logger_ = nullptr;
    int32_t cli_type_ = 0;
};
