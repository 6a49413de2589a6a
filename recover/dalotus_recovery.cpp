// The Lotus recovery: Notes paths and user, the configuration file, the krixnotesrestore child and its restored list.
#include "recover/dalotus_recovery.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_utility.h"

namespace {

const char *const kExtensions[] = {"nsf", "ntf", "njf", "ncf", "box", "dic", "dsk", "nrf"};

// The parameter's text; a thrown record is posted and *failed set.
std::string read_parm(DAParmsList &parms, const char *name, bool *failed)
{
    *failed = false;
    char *text = nullptr;
    try {
        parms.get(name, &text);
    } catch (errinfo *err) {
        msg_post(2, err);
        *failed = true;
        return "";
    }
    std::string s = text ? text : "";
    free(text);
    return s;
}

errinfo *to_record(tqv_error_t err)
{
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

const char *line_breaking(const attr *list)
{
    for (const attr *a = list; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            if (strpbrk(v->text, "\r\n"))
                return a->name;
    return nullptr;
}

bool is_secret_name(const std::string &name)
{
    for (const char *word : {"PSWD", "PASSWD", "PASSWORD", "password", "PHRASE"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

}  // namespace

const tqv_parm_def_t *const *DALotusRecovery::getAppParmsDef()
{
    return QXLotus_Parms_Defs;
}

errinfo *DALotusRecovery::getNotesIniPath()
{
    bool failed = false;
    const std::string v = read_parm(parms(), "QVR_NOTES_INI_PATH", &failed);
    if (failed)
        return msg_create(136670, 53000, "Unable to find notes.ini path in the configuration.\n");
    if (v.empty())
        return msg_create(136672, 53000,
                          "Unable to find notes.ini file. The '%s' parameter is not set.\n",
                          ARGDESC_STRING, "QVR_NOTES_INI_PATH");
    const size_t slash = v.rfind('/');
    if (slash == std::string::npos || strcasecmp(v.c_str() + slash + 1, "notes.ini") != 0)
        return msg_create(136671, 53000, "The notes.ini file pathname '%s' is incorrect.\n",
                          ARGDESC_STRING, v.c_str());
    ini_ = v;
    data_dir_ = v.substr(0, slash);
    return nullptr;
}

errinfo *DALotusRecovery::getNotesExecPath()
{
    bool failed = false;
    const std::string v = read_parm(parms(), "Notes_ExecDirectory", &failed);
    if (failed)
        return msg_create(136673, 53000,
                          "Unable to find the pathname of the Domino directory that contains the "
                          "application library in the configuration.\n");
    if (v.empty())
        return msg_create(136674, 53000,
                          "Unable to find the pathname of the Domino directory that contains the "
                          "application library. The '%s' parameter is not set.\n",
                          ARGDESC_STRING, "Notes_ExecDirectory");
    exec_dir_ = v;
    return nullptr;
}

void DALotusRecovery::setSystemLimits()
{
    struct rlimit unlimited {
        RLIM_INFINITY, RLIM_INFINITY
    };
    if (setrlimit(RLIMIT_DATA, &unlimited) != 0)
        tqv_logger_msg_level(logger(), 3, "Calling the setrlimit function failed with: %d, '%s'.",
                             errno, strerror(errno));
}

errinfo *DALotusRecovery::changeToNotesAdmin()
{
    bool failed = false;
    const std::string user = read_parm(parms(), "LOTUS_USER", &failed);
    if (failed)
        return msg_create(136663, 53000, "Unable to find the Notes user in the configuration.\n");
    if (user.empty())
        return msg_create(136664, 53000,
                          "Unable to find the Notes user in the configuration setting.\n");
    struct passwd *pw = qj_getpwnam(user.c_str());
    if (!pw)
        return msg_create(136665, 53000, "Unable to find the Notes user in the system.\n");
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    if (initgroups(user.c_str(), gid) != 0)
        return msg_create(136666, 53000, "Unable to set the Notes supplementary group: %s.\n",
                          ARGDESC_STRING, strerror(errno));
    if (setgid(gid) != 0)
        return msg_create(136710, 53000,
                          "Unable to change to the Notes group with the group ID '%d': %s.\n",
                          ARGDESC_INT, std::to_string(gid).c_str(), ARGDESC_STRING,
                          strerror(errno));
    if (setuid(uid) != 0)
        return msg_create(136711, 53000,
                          "Unable to change to the Notes user with the user ID '%d': %s.\n",
                          ARGDESC_INT, std::to_string(uid).c_str(), ARGDESC_STRING,
                          strerror(errno));
    return nullptr;
}

errinfo *DALotusRecovery::setNotesLibRuntimeEnv()
{
    bool failed = false;
    const std::string dir = read_parm(parms(), "Notes_ExecDirectory", &failed);
    if (failed)
        return msg_create(136667, 53000,
                          "Unable to find the Notes library path in the configuration.\n");
    if (dir.empty())
        return msg_create(136669, 53000,
                          "Unable to find the Notes library path in the configuration setting.\n");
    if (add_to_environment("LD_LIBRARY_PATH", dir.c_str(), getenv("LD_LIBRARY_PATH") ? 1 : 0) != 1)
        return msg_create(136668, 53000,
                          "Unable to add the '%s' value setting to the environment variable '%s': "
                          "%s.\n",
                          ARGDESC_STRING, dir.c_str(), ARGDESC_STRING, "LD_LIBRARY_PATH",
                          ARGDESC_STRING, strerror(errno));
    return nullptr;
}

errinfo *DALotusRecovery::setupApp()
{
    const char *fn = "DALotusRecovery::setupApp";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = getNotesIniPath();
    if (!err)
        err = getNotesExecPath();
    if (!err) {
        setSignalHandler(startSignalMonitor(), SIGPIPE, SIG_IGN);
        std::vector<char> cwd(12288);
        if (qj_getcwd(cwd.data(), cwd.size()))
            cwd_ = cwd.data();
        else
            err = msg_create(136662, 53000,
                             "Unable to determine the current working directory: %s.\n",
                             ARGDESC_STRING, strerror(errno));
    }
    if (!err) {
        setSystemLimits();
        err = changeToNotesAdmin();
    }
    if (!err)
        err = setNotesLibRuntimeEnv();
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

void DALotusRecovery::teardownApp()
{
    if (!cwd_.empty())
        (void)qj_chdir(cwd_.c_str());
}

errinfo *DALotusRecovery::recoveryAppMain()
{
    const char *fn = "DALotusRecovery::recoveryAppMain";
    tqv_logger_entry_msg(logger(), fn);
    std::set<std::string> restored;
    errinfo *err = recoverDB(&restored);
    bool daos = false, resync = false;
    checkNeedRecoverDAOS(&daos);
    checkNeedApplyDAOSResync(&resync);
    if (!err && daos)
        err = restoreDAOS(restored);
    if (!err && daos && resync)
        err = resyncDAOS();
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DALotusRecovery::recoverDB(std::set<std::string> *restored)
{
    const char *fn = "DALotusRecovery::recoverDB";
    tqv_logger_entry_msg(logger(), fn);
    attr *list = nullptr;
    errinfo *err = nullptr;
    std::string cop;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms().list(), &list, 1))
        err = to_record(e);
    if (!err)
        err = genFilename("cop", 202528,
                          "Unable to generate the file name for recoverDB operation: %s.\n", &cop);
    if (!err)
        err = recoverLotusFile(list, cop);
    if (!err)
        err = getRestoredDBFileName(cop, restored);
    attrlist_free(list);
    if (!cop.empty())
        unlink(cop.c_str());
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DALotusRecovery::recoverLotusFile(const attr *attrs, const std::string &restored_list)
{
    const char *fn = "DALotusRecovery::recoverLotusFile";
    tqv_logger_entry_msg(logger(), fn);
    std::string cfg;
    errinfo *err =
        genFilename("cfg", 202527,
                    "Unable to generate the file name for recoverLotusFile operation: %s.\n", &cfg);
    bool made = false;
    if (!err) {
        err = genConfigFile(attrs, cfg);
        made = true;
    }
    if (!err)
        err = runRecoverCommand(cfg, restored_list);
    if (made) {
        dumpTempFileToLog(cfg);
        unlink(cfg.c_str());
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DALotusRecovery::genFilename(const char *suffix, int number, const char *failure,
                                      std::string *name)
{
    errinfo *err = DAUtility::DAGenFileName(logger(), find_qvrapps_tmpdir().shown(),
                                            programName().c_str(), "_domino_", suffix, name);
    if (!err)
        return nullptr;
    errinfo *wrapped = msg_create(number, 53000, failure, ARGDESC_STRING,
                                  err->text ? err->text : "");
    msg_free(err);
    return wrapped;
}

errinfo *DALotusRecovery::genConfigFile(const attr *attrs, const std::string &name)
{
    if (const char *bad = line_breaking(attrs))
        return msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                          ARGDESC_STRING, (name + " (" + bad + ")").c_str());
    // The name is predictable: made here, never one found in place.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    krix_cfg_file_t *handle = nullptr;
    if (fd >= 0) {
        close(fd);
        handle = krix_cfg_file_create(logger(), name.c_str());
    }
    if (!handle)
        return msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                          ARGDESC_STRING, name.c_str());
    errinfo *err = krix_cfg_file_write_attrlist(handle, 3, attrs);
    krix_cfg_file_destroy(handle);
    return err;
}

errinfo *DALotusRecovery::getKrixnotesrestoreBinName(std::string *path)
{
    const char *argv0 = argc() > 0 && argv() ? argv()[0] : qj_get_argv0();
    if (!argv0 || !*argv0)
        return msg_create(136679, 53000, "Unable to retrieve the command argument: %s.\n",
                          ARGDESC_STRING, "");
    const char *origin = find_origin(argv0);
    const std::string sibling = std::string(origin ? origin : "") + "krixnotesrestore";
    char found[12288];
    if (origin && access(sibling.c_str(), X_OK) == 0)
        *path = sibling;
    else if (qj_locate_program("krixnotesrestore", 0, found, sizeof found) == 0)
        *path = found;
    else
        return msg_create(136680, 53000,
                          "Unable to determine the full pathname of the krixnotesrestore command "
                          "from '%s'.\n",
                          ARGDESC_STRING, argv0);
    return nullptr;
}

errinfo *DALotusRecovery::runKrixnotesrestoreCmd(const std::string &program,
                                                 const std::string &config,
                                                 const std::string &restored_list)
{
    char id[14] = "";
    jobid_to_str(job().jobId(), id, sizeof id);
    std::vector<std::string> args = {program, "-z", config, "-j", id};
    if (!restored_list.empty()) {
        args.push_back("-J");
        args.push_back(restored_list);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Run from the vector, never through a shell: the names are never parsed.
    return DAUtility::DAspawnChild(logger(), &child_, 0, argv.data(), nullptr, 0, nullptr, nullptr);
}

errinfo *DALotusRecovery::runRecoverCommand(const std::string &config,
                                            const std::string &restored_list)
{
    std::string program;
    errinfo *err = getKrixnotesrestoreBinName(&program);
    if (!err)
        err = runKrixnotesrestoreCmd(program, config, restored_list);
    if (!err)
        err = DAUtility::DAwaitChild(logger(), child_, program.c_str());
    child_ = -1;
    return err;
}

bool DALotusRecovery::isDatabaseFile(const std::string &path)
{
    const size_t at = path.find_last_of("./\\");
    if (at == std::string::npos || path[at] == '/' || at + 1 == path.size() || at == 0)
        return false;
    std::string ext = path.substr(at + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char *e : kExtensions)
        if (ext == e)
            return true;
    return false;
}

errinfo *DALotusRecovery::getRestoredDBFileName(const std::string &list,
                                                std::set<std::string> *restored)
{
    std::ifstream in(list);
    if (!in)
        return msg_create(136675, 53000, "Unable to open the file '%s': %s.\n", ARGDESC_STRING,
                          list.c_str(), ARGDESC_STRING, strerror(errno));
    for (std::string line; std::getline(in, line);)
        if (isDatabaseFile(line))
            restored->insert(line);
    if (in.bad())
        return msg_create(202529, 53000, "Unable to read the file '%s': %s.\n", ARGDESC_STRING,
                          list.c_str(), ARGDESC_STRING, strerror(errno));
    tqv_logger_msg_level(logger(), 5, " ");
    tqv_logger_msg_level(logger(), 5, "Begin of restored DB files list:%s", list.c_str());
    for (const std::string &p : *restored)
        tqv_logger_msg_level(logger(), 5, "%s", p.c_str());
    tqv_logger_msg_level(logger(), 5, "End of restored DB files list:%s", list.c_str());
    tqv_logger_msg_level(logger(), 5, " ");
    return nullptr;
}

void DALotusRecovery::dumpTempFileToLog(const std::string &name)
{
    std::ifstream in(name);
    if (!in) {
        tqv_logger_msg_level(logger(), 5, "Unable to open the temporary file '%s': %s.\n",
                             name.c_str(), strerror(errno));
        return;
    }
    tqv_logger_msg_level(logger(), 5, " ");
    tqv_logger_msg_level(logger(), 5, "Begin of: %s", name.c_str());
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && is_secret_name(line.substr(0, eq)))
            line = line.substr(0, eq) + "=******";
        tqv_logger_msg_level(logger(), 5, "%s", line.c_str());
    }
    tqv_logger_msg_level(logger(), 5, "End of: %s", name.c_str());
    tqv_logger_msg_level(logger(), 5, " ");
}
