// The DB2 recovery: restore and rollforward inside krixrecover through
// DB2's administrative API, with the kill file through which a signal
// stops a running restore in the vendor library.
//
// Process-wide state: the kill-file path (a fixed buffer, prepared before
// any DB2 call; empty when disarmed), the terminate flag and the last
// signal the DB2 handler caught. The handler only creates the file
// (O_CREAT|O_EXCL|O_NOFOLLOW, 0644) and sets the two words.
#pragma once

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "recover/da_recovery.h"

class DADB2Recovery : public DARecovery {
public:
    explicit DADB2Recovery(uint32_t app_type) : DARecovery(app_type) {}
    ~DADB2Recovery() override;
    errinfo *setupApp() override;
    errinfo *recoveryAppMain() override;
    void teardownApp() override;
    const tqv_parm_def_t *const *getAppParmsDef() override;
    errinfo *setDB2InstEnv();
    const attr *db2Options() const { return options_; }

private:
    attr *options_ = nullptr;
};

// One restore and/or rollforward as DB2_ACTION asks; options is extended
// in place (kill file, host, USER_PSWD). *warned (may be none) is set when
// the run succeeded with something the job should call a warning (the
// effective user could not be switched).
errinfo *libdb2recovery_main(tqv_logger_t logger, attr **options, bool *warned = nullptr);
// 0, or negative when a -A value is no NAME=VALUE statement.
int process_ruv_opts(tqv_logger_t logger, attr **options);
bool isRestoredInto(tqv_logger_t logger, const attr *options);
errinfo *add_source_dbname_to_cfg(tqv_logger_t logger, const attr *options);
errinfo *set_cfg_parameter(tqv_logger_t logger, const char *path, const char *name,
                           const char *value);
bool doAs(tqv_logger_t logger, const char *user);
// The kill file's path for this process ("" before the first run).
const char *db2_kill_file_path();
