// The Sybase recovery: krixsybrestore run with a configuration file of the
// recovery's parameters and an environment in which the Open Client
// libraries are found.
//
// State: the child's arguments and environment entries (owned value
// lists, freed by teardownApp and the destructor); the configuration file
// (made exclusively, 0600, removed on every path once made).
#pragma once

#include <string>

#include "messages/vallist.h"
#include "recover/da_recovery.h"

class DASybaseRecovery : public DARecovery {
public:
    explicit DASybaseRecovery(uint32_t app_type) : DARecovery(app_type) {}
    ~DASybaseRecovery() override;
    errinfo *setupApp() override;
    errinfo *recoveryAppMain() override;
    void teardownApp() override;
    const tqv_parm_def_t *const *getAppParmsDef() override;

    // LD_LIBRARY_PATH, SYBASE and SYBASE_OCS entries appended to *env.
    errinfo *setEnvironmentVariables(val **env);
    // Writes the configuration file and appends the child's arguments.
    errinfo *setSybaseRecoveryParameters(val **args);
    // DIR/sybtmp_restore_PID.txt; none for a missing place.
    static errinfo *make_filename(const char *dir, std::string *name);
    const std::string &configFile() const { return file_; }
    val *childArguments() const { return args_; }
    val *childEnvironment() const { return env_; }

private:
    void removeConfigFile();

    val *args_ = nullptr;
    val *env_ = nullptr;
    bool file_made_ = false;
    std::string file_;
};
