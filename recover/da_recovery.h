// One database recovery described by a "QVR recover" resource: the
// abstract recovery with its fixed sequence of steps, the factory of the
// application recoveries, and the program's command body.
//
// State of a DARecovery: the command line (argv not owned), the child
// argument vector (owned, freed by freeArgv), the module logger (the
// DALogger's), the parameter list (mode 0: a later setting wins), the job,
// the -o values and the resource's parsed application information (both
// freed with the object), start and end times, and the warning flag (set
// once, never cleared). The object is used by the main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/rap/resource.h"
#include "recover/da_classes.h"
#include "recover/da_job.h"

class DARecovery {
public:
    explicit DARecovery(uint32_t app_type);
    virtual ~DARecovery();

    virtual errinfo *setupAppEnv() { return nullptr; }
    virtual errinfo *setupApp() = 0;
    virtual errinfo *recoveryAppMain() = 0;
    virtual void teardownApp() = 0;
    virtual const tqv_parm_def_t *const *getAppParmsDef() = 0;
    // Exports QVR_PARENT_JOBID (which the subclass set) to the environment.
    virtual errinfo *setupParentJobId();
    // The vector takes the text (malloc) over.
    virtual errinfo *addArgv(char *text);
    virtual void freeArgv();
    virtual void postReadAI() {}

    // Steps; each that can fail throws an errinfo record.
    void setupCommon(DALogger &logger, int argc, char **argv, const std::string &program);
    void doGetOpt(const char *optstring);
    void readAI();
    void setParmsWithAIUsingCommonDefs();
    void setParmsWithAIUsingAppDefs();
    void setupRecoveryJob();
    void logRecoveryResult();
    void teardownCommon();

    void setWarning() { warning_ = true; }
    bool hasWarning() const { return warning_; }
    void setSucceeded();
    void setFailed();
    void setCancelled();
    bool isSucceeded() const { return job_.completionStatus() == 2; }
    bool isFailed() const { return job_.completionStatus() == 3; }
    bool isCancelled() const { return job_.completionStatus() == 4; }

    std::string programName() const { return program_; }
    tqv_logger_t logger() const { return logger_; }
    time_t startTime() const { return start_; }
    time_t endTime() const { return end_; }
    DAParmsList &parms() { return parms_; }
    DAJob &job() { return job_; }
    const std::string &client() const { return client_; }
    const std::string &server() const { return server_; }
    const std::string &resourceName() const { return resource_; }
    const val *options() const { return options_; }
    uint32_t appType() const { return app_type_; }
    const reslist *applicationInformation() const { return ai_; }
    int32_t childArgc() const { return child_argc_; }
    int argc() const { return argc_; }
    char **argv() const { return argv_; }
    // The command line the recovery was started with (argv not owned).
    void setCommandLine(int argc, char **argv)
    {
        argc_ = argc;
        argv_ = argv;
    }
    char **childArgv() const { return child_argv_; }
    int64_t debugLevel() const { return debug_level_; }

private:
    void setParmsWithAI(const tqv_parm_def_t *const *defs);

    int argc_ = 0;
    char **argv_ = nullptr;
    std::string program_;
    int32_t child_argc_ = 0;
    char **child_argv_ = nullptr;
    tqv_logger_t logger_ = nullptr;
    DAParmsList parms_;
    DAJob job_;
    val *options_ = nullptr;
    uint32_t app_type_;
    std::string client_, server_, resource_;
    int64_t debug_level_ = 0;
    reslist *ai_ = nullptr;
    time_t start_;
    time_t end_ = -1;
    bool warning_ = false;
};

class DARecoveryFactory {
public:
    // The recovery of the type; any type without one throws 72904.
    static DARecovery *create(uint32_t app_type);
};

// 0 or 1; the factory's error leaves as a thrown errinfo.
int runRecovery(int argc, char **argv, const std::string &program, DALogger &logger,
                uint32_t app_type);
// The whole command after the program's start: 0 or 1.
int runRecoveryCommand(int argc, char **argv, DAExecutable &executable);
// What every run shares for a command line: usage for --help, and a refused
// option (an unknown one, or one without its value), before any server
// contact. -1 when the command line may run, else the exit status.
int krixrecover_check_command_line(int argc, char **argv);
