// The MySQL recovery: one of four work flows (binary-log restore, extract,
// extract and prepare, extract, prepare and copy back into a running
// instance, optionally with a point-in-time roll-forward), each restore a
// krixmysqlrestore run as the MySQL operating-system user with a private
// configuration file of the operation's parameters.
//
// State: the MySQL OS user's spawn context (owned, built by setupApp), the
// instance's client library directory, my.cnf, port, user and password
// (wiped when freed), the backup directory, the transaction log file and
// the point-in-time, replay and point-after-last-backup flags. Each
// configuration and client option file is made exclusively (0600, never
// through a link, the MySQL OS user's) and removed after its run on every
// path. One thread uses the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "liblocal/proc/qjspawn.h"
#include "recover/da_recovery.h"

class DAMySQLRecovery : public DARecovery {
public:
    explicit DAMySQLRecovery(uint32_t app_type) : DARecovery(app_type) {}
    ~DAMySQLRecovery() override;
    errinfo *setupApp() override;
    errinfo *recoveryAppMain() override;
    void teardownApp() override;
    const tqv_parm_def_t *const *getAppParmsDef() override;

    // The parameter list's own calls, their thrown records turned into
    // 164238 / 164239 / 164240. value is the text (value lists joined by
    // none: use the val * forms).
    errinfo *GetParmFromParmsList(const char *name, std::string *value);
    errinfo *GetParmFromParmsList(const char *name, val **values);
    errinfo *SetParmToParmsList(const char *name, const char *value);
    errinfo *SetParmToParmsList(const char *name, const val *values);
    errinfo *SetParmsListMode(int32_t mode);
    errinfo *SetupMySQLOSUserContext(const char *user);
    errinfo *SetupBinLogRestoreParm();
    errinfo *GetRestoreType(int *type);
    errinfo *ExtractData();
    errinfo *ExtractAndPrepare();
    errinfo *BinlogRestore(tqv_parms_list_t *parms);
    // The names of the operation's set that parms holds, into *attrs.
    errinfo *GetConfigParameters(tqv_parms_list_t *parms, attr **attrs,
                                 const std::vector<const char *> &names);
    errinfo *CheckMandatoryParms(const attr *attrs, const std::vector<const char *> &names);
    // A value with CR or LF is refused before the file is made.
    errinfo *CreateConfigureFile(const attr *attrs, std::string *name);
    errinfo *ExcuteRestore(const std::string &config);
    // argv[0] is the program name; the caller resolves it.
    static void BuildArgv(std::vector<std::string> *argv, const std::string &config, jobid_t job_id,
                          const std::string &txn_file);

    // Copy back and point in time.
    errinfo *GetMySQLInstanceParm();
    errinfo *GetMySQLPITParm();
    errinfo *FindLatestBinLogOnLocal(const std::string &dir, const std::string &start,
                                     std::string *latest);
    errinfo *ExtractPrepareAndCopyBack();
    errinfo *RestoreBinLogForPIT();
    // An instance still answering after the rounds is 176038; one that
    // does not answer at all counts as stopped.
    errinfo *ShutdownInstance();
    errinfo *StartupInstance();
    errinfo *CheckInstanceAlive();
    errinfo *ReplayTxnLogs();

    const std::string &backupDir() const { return backup_dir_; }
    const std::string &txnFile() const { return txn_file_; }
    const std::string &user() const { return user_; }
    bool pointInTime() const { return pit_; }
    bool replay() const { return replay_; }
    bool pointAfterLastBackup() const { return after_last_; }
    void setTxnFile(const std::string &file) { txn_file_ = file; }
    void setInstance(const std::string &lib_dir, const std::string &cnf, const std::string &port,
                     const std::string &user, const std::string &password);

private:
    errinfo *runOne(tqv_parms_list_t *parms, const std::vector<const char *> &copied,
                    const std::vector<const char *> &mandatory, bool binlog);
    errinfo *connect(struct mysqlclnt_conn **conn);
    std::string program(const char *name);
    void wipePassword();

    spawn_user_context *user_ctx_ = nullptr;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string lib_dir_, cnf_, port_, user_, password_, txn_file_, backup_dir_;
    bool pit_ = false, replay_ = false, after_last_ = false;
};

// Settings: KRIX_RECOVER_MYSQL_POLL_MS, the pause between shutdown rounds
// and start attempts (default 5000).
int da_mysql_poll_ms();
