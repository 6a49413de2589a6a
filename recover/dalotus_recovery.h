// The Lotus recovery: krixnotesrestore run as the Notes user with a
// configuration file of the recovery's parameters; the Notes databases it
// restored are collected from the list it writes.
//
// State: the child's process id (-1 when none runs), the working directory
// saved by setupApp (restored by teardownApp), the notes.ini path, its
// directory and the Notes program directory. setupApp switches the whole
// process to the Notes user for good.
#pragma once

#include <set>
#include <string>

#include "recover/da_recovery.h"

class DALotusRecovery : public DARecovery {
public:
    explicit DALotusRecovery(uint32_t app_type) : DARecovery(app_type) {}
    errinfo *setupApp() override;
    errinfo *recoveryAppMain() override;
    void teardownApp() override;
    const tqv_parm_def_t *const *getAppParmsDef() override;

    errinfo *getNotesIniPath();
    errinfo *getNotesExecPath();
    errinfo *changeToNotesAdmin();
    errinfo *setNotesLibRuntimeEnv();
    void setSystemLimits();
    errinfo *recoverDB(std::set<std::string> *restored);
    // restored_list may be empty: no -J.
    errinfo *recoverLotusFile(const attr *attrs, const std::string &restored_list);
    errinfo *genFilename(const char *suffix, std::string *name);
    // Made exclusively (0600, never through a link), in the Lotus block.
    errinfo *genConfigFile(const attr *attrs, const std::string &name);
    errinfo *runRecoverCommand(const std::string &config, const std::string &restored_list);
    // The krixnotesrestore beside this program, else the one PATH finds.
    errinfo *getKrixnotesrestoreBinName(std::string *path);
    errinfo *runKrixnotesrestoreCmd(const std::string &program, const std::string &config,
                                    const std::string &restored_list);
    errinfo *getRestoredDBFileName(const std::string &list, std::set<std::string> *restored);
    static bool isDatabaseFile(const std::string &path);
    // The file into the debug log, secrets masked.
    void dumpTempFileToLog(const std::string &name);
    const std::string &notesIniPath() const { return ini_; }
    const std::string &notesDataDir() const { return data_dir_; }
    pid_t childPid() const { return child_; }

private:
    pid_t child_ = -1;
    std::string cwd_;
    std::string data_dir_, ini_, exec_dir_;
};
