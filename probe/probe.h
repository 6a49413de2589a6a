// The probe contract and the probe classes: each run of krixprobe makes one
// probe, registers the run as a job of type 19, gathers the save set's
// backup parameters and asks its database whether a backup is due.
//
// State of a Probe: the driver's probe parameter list and logger, both
// borrowed (the driver outlives the probe), and the configuration-file
// flag, 0 until the client's "backup command" named a file with -z; while
// it is 1 the "backup config" resources are not read. One thread.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

struct reslist;

// The job type of a probe run at the job daemon.
constexpr int PROBE_JOB_TYPE = 19;

// What a probe function does with a run: *exit_code is -1 on entry and
// becomes 0 (due) or 1 (not due); *new_state may receive a heap text the
// driver then owns. Returns a ring record, or none.
typedef errinfo *(*probe_function_t)(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                                     da_parms_list_t *app_parms, int *exit_code, char **new_state,
                                     int argc, char **argv);

class Probe {
public:
    Probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms);
    virtual ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Gathers the backup parameters and runs the database's probe function.
    virtual errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) = 0;
    // Registers the run as a job of type 19 at QVR_SERVER's job daemon; the
    // channel and job id stay in the calling thread's state.
    virtual errinfo *setupJob();
    // Sends "state" (none: no value), then ends the job "succeeded"/10 for
    // exit code 0, else "failed"/50. A failed send leaves the job open.
    virtual errinfo *endJob(int exit_code, const char *state);
    // Ends a registered job as failed without a state, after a failed
    // launch; nothing happens where no job was registered.
    errinfo *abandonJob();

    // A parameter list in mode 0 filled from the common table.
    errinfo *initBackupParms(tqv_parms_list_t **list);
    // The -z file of the client's "backup command" (heap copy) or none.
    errinfo *getConfigFileName(char **name);
    errinfo *getConfigFileParms(da_parms_list_t *app_parms);
    // The client's "backup config" values parsed as resource text; skipped
    // when a configuration file was named.
    errinfo *getBackupConfigParms(da_parms_list_t *app_parms);
    // The client resource of server, client, group and save set of the probe
    // list, with the wanted attributes; *out none after a failure.
    errinfo *queryResDB(tqv_parms_list_t *list, attr *wanted, reslist **out);

    int configFileFlag() const { return config_file_; }

protected:
    // Steps 1 to 4 of every launch, then fn, then the node's lists freed.
    // prepare, when given, runs after step 4, before fn.
    errinfo *runProbe(uint32_t app_type, probe_function_t fn, int *exit_code, char **new_state,
                      int argc, char **argv,
                      errinfo *(*prepare)(Probe *, da_parms_list_t *) = nullptr);

    tqv_parms_list_t *probe_parms_;
    tqv_logger_t logger_;
    int32_t config_file_ = 0;
    bool job_registered_ = false;
};

class DB2Probe : public Probe {
public:
    using Probe::Probe;
    errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) override;
};

// The probes whose work runs in a child (-P): only the child registers and
// ends the job; the process the server started relays the child's status.
class ChildProbe : public Probe {
public:
    using Probe::Probe;
    errinfo *setupJob() override;
    errinfo *endJob(int exit_code, const char *state) override;

private:
    bool isChild();
};

class LotusProbe : public ChildProbe {
public:
    using ChildProbe::ChildProbe;
    errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) override;
};

// The Oracle probe may start the program again for the Clusterware
// library path; it registers its job only after that point, inside launch,
// so that a restart leaves no job behind.
class OraProbe : public Probe {
public:
    using Probe::Probe;
    errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) override;
    errinfo *setupJob() override { return nullptr; }

private:
    char **argv_ = nullptr;
};

class SybProbe : public ChildProbe {
public:
    using ChildProbe::ChildProbe;
    errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) override;
    // QVR_SERVER and QVR_CLIENT of the probe list into the backup list.
    errinfo *setQVRParms(da_parms_list_t *app_parms);
};

// The Informix probe function takes no argument vector.
class IfmxProbe : public Probe {
public:
    using Probe::Probe;
    errinfo *launch(int *exit_code, char **new_state, int argc, char **argv) override;
};
