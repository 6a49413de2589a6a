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
#include <vector>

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
    // A failure is `failure` (message `number`, one %s for the reason).
    errinfo *genFilename(const char *suffix, int number, const char *failure, std::string *name);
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
    // The DAOS repair after the restore: daosmgr's ListNLO per database,
    // krixnotesrestore on each list of missing NLO files, a Resync.
    void checkNeedRecoverDAOS(bool *flag);
    void checkNeedApplyDAOSResync(bool *flag);
    errinfo *restoreDAOS(const std::set<std::string> &restored);
    void getRelativePathToRoot(std::string *path);
    errinfo *getDAOSFileList(const std::string &database, bool *missing, std::string *list);
    errinfo *restoreNloFile(const std::string &list);
    errinfo *resyncDAOS();
    // database and list empty: the Resync form.
    errinfo *performDaosmgrCmd(const std::string &database, const std::string &list,
                               const std::string &output);
    errinfo *buildDaosmgrArgs(const std::string &database, const std::string &list,
                              std::vector<std::string> *argv);
    // write_fd is taken over (closed here).
    errinfo *waitDaosmgrOutput(const std::string &output, int write_fd);
    errinfo *checkDaosmgrNeedPasswd(const std::string &output, bool *flag);
    errinfo *checkHasMissingDAOSFile(const std::string &output, bool *missing, std::string *list,
                                     std::string *last, bool *completed);
    static errinfo *getLastNotEmptyLine(const std::string &name, std::string *line);
    void setNotesDirs(const std::string &data_dir, const std::string &exec_dir)
    {
        data_dir_ = data_dir;
        exec_dir_ = exec_dir;
    }
    const std::string &notesIniPath() const { return ini_; }
    const std::string &notesDataDir() const { return data_dir_; }
    pid_t childPid() const { return child_; }

private:
    pid_t child_ = -1;
    std::string cwd_;
    std::string data_dir_, ini_, exec_dir_;
};
