// The Oracle recovery: RMAN run as the Oracle user with a command file of
// connect commands and the recover resource's script, the SBT library's
// parameters in a send file; the users' privilege (SYSBACKUP or SYSDBA)
// answered by a child instance of this program.
//
// State of a DAOracleRecovery: the parameters read once by getParameters
// (texts, the send list, the RMAN environment, the three roles with their
// passwords, wiped when freed), the command files with their script objects
// (each file made exclusively, 0600, the Oracle user's; removed by the
// script object's destroy, on every path) and the send file (made
// likewise, removed after the RMAN runs). The pending error is thrown by
// the operation that set it. One thread uses the object.
#pragma once

#include <optional>
#include <string>

#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "recover/da_recovery.h"

// The connection data of one RMAN role (0 target, 1 catalog, 2 auxiliary).
// A text is absent until read; the password is wiped when cleared.
struct DAOracleInfo {
    explicit DAOracleInfo(uint32_t role_number) : role(role_number) {}
    ~DAOracleInfo() { clear(); }
    DAOracleInfo(const DAOracleInfo &) = delete;
    DAOracleInfo &operator=(const DAOracleInfo &) = delete;

    void clear();
    // A text present, even empty.
    bool isDefined() const;
    // The first connect form the fields allow, into connect; false (connect
    // absent) when none can be built or a value would leave its quoting or
    // its line in the command file.
    bool buildConnectCommand(const char *role_word);
    // Asks a child instance (argv plus -o CHECK_PRIVILEGE -o role) at most
    // once; its wait is bounded by KRIX_RECOVER_PRIVILEGE_WAIT_S (default
    // 600), then SIGTERM and an error. The record is the caller's.
    errinfo *checkUserPrivilege(tqv_logger_t logger, char **argv, const char *role_word);

    uint32_t role;
    std::optional<std::string> user, password, net_service, os_user, sid, connect;
    bool has_sysbackup = false;
    bool privilege_checked = false;
};

class DAOracleRecovery : public DARecovery {
public:
    explicit DAOracleRecovery(uint32_t app_type) : DARecovery(app_type) {}
    ~DAOracleRecovery() override;
    errinfo *setupAppEnv() override;
    errinfo *setupApp() override;
    errinfo *recoveryAppMain() override;
    void teardownApp() override;
    const tqv_parm_def_t *const *getAppParmsDef() override;

    // Once per object; throws the first error (lockbox, missing script or home).
    void getParameters();
    errinfo *queryUserPrivilege(DAOracleInfo &info);
    // Throws; the file is removed on its error path.
    void setupRmanScript(bool pre_recovery);
    void startRman();
    void buildSend();

    DAOracleInfo &target() { return target_; }
    DAOracleInfo &catalog() { return catalog_; }
    DAOracleInfo &auxiliary() { return auxiliary_; }
    bool auxiliaryMode() const { return aux_mode_ == 1; }
    const std::string &oracleHome() const { return home_; }
    const attr *rmanEnvironment() const { return env_; }
    const attr *sendList() const { return send_list_; }
    const std::string &sendFile() const { return send_file_; }
    const std::string &sendCommand() const { return send_command_; }
    const std::string &scriptFile() const { return script_file_; }
    const std::string &preScriptFile() const { return pre_script_file_; }

private:
    std::optional<std::string> read(const char *name);
    void removeSendFile();
    // The uid/gid of the user RMAN runs as; false with the name when unknown.
    bool rmanOwner(uid_t *uid, gid_t *gid, std::string *name);

    errinfo *pending_ = nullptr;
    bool have_parameters_ = false;
    std::string home_, tns_admin_, locale_, run_host_;
    qxora_RMAN_script *script_ = nullptr;
    qxora_RMAN_script *pre_script_ = nullptr;
    std::string script_file_, pre_script_file_;
    std::string script_text_, pre_script_text_;
    attr *send_list_ = nullptr;
    std::string send_env_;
    std::string send_file_;
    std::string send_command_;
    attr *env_ = nullptr;
    val *args_ = nullptr;
    DAOracleInfo target_{0}, catalog_{1}, auxiliary_{2};
    int32_t aux_mode_ = 0;
};
