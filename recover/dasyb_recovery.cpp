// The Sybase recovery: configuration file, environment and the krixsybrestore child.
#include "recover/dasyb_recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_utility.h"

namespace {

constexpr size_t kPathMax = 12288;
const char kSetup[] = "DASybaseRecovery::setSybaseRecoveryParameters";

errinfo *to_record(tqv_error_t err)
{
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

// The value of the first attribute whose values hold CR or LF: a line of
// the file would become two.
const char *line_breaking(const attr *list)
{
    for (const attr *a = list; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            if (strpbrk(v->text, "\r\n"))
                return a->name;
    return nullptr;
}

std::vector<char *> vector_of(const val *list)
{
    std::vector<char *> out;
    for (const val *v = list; v; v = v->next)
        out.push_back(const_cast<char *>(v->text));
    out.push_back(nullptr);
    return out;
}

}  // namespace

DASybaseRecovery::~DASybaseRecovery()
{
    removeConfigFile();
    vallist_free(args_);
    vallist_free(env_);
}

const tqv_parm_def_t *const *DASybaseRecovery::getAppParmsDef()
{
    return QXSybase_Recov_Parms_Defs;
}

void DASybaseRecovery::teardownApp()
{
    tqv_logger_entry_msg(logger(), "DASybaseRecovery::teardownApp");
    removeConfigFile();
    vallist_free(args_);
    vallist_free(env_);
    args_ = env_ = nullptr;
    tqv_logger_exit_msg(logger(), "DASybaseRecovery::teardownApp", nullptr);
}

void DASybaseRecovery::removeConfigFile()
{
    if (file_made_ && !file_.empty())
        unlink(file_.c_str());
    file_made_ = false;
}

errinfo *DASybaseRecovery::setupApp()
{
    const char *fn = "DASybaseRecovery::setupApp";
    tqv_logger_entry_msg(logger(), fn);
    setSignalHandler(startSignalMonitor(), SIGPIPE, SIG_IGN);
    errinfo *err = setEnvironmentVariables(&env_);
    if (!err)
        err = setSybaseRecoveryParameters(&args_);
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DASybaseRecovery::setEnvironmentVariables(val **env)
{
    const char *fn = "DASybaseRecovery::setEnvironmentVariables";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = nullptr;
    const std::string lib = parms().text("LD_LIBRARY_PATH");
    const std::string sybase = parms().text("SYBASE");
    if (lib.empty()) {
        err = msg_create(133115, 53000,
                         "Unable to read the OCS library path. Check the login credentials "
                         "provided on the Recovery Wizard.");
    } else {
        char parent[kPathMax] = "";
        getpathparent(lib.c_str(), parent, sizeof parent);
        std::string path = lib;
        if (parent[0])
            path += std::string(":") + parent + "/lib3p64:" + parent + "/lib3p";
        const char *old = getenv("LD_LIBRARY_PATH");
        std::string entry = "LD_LIBRARY_PATH=" + path + (old && *old ? std::string(":") + old : "");
        if (entry.size() > kPathMax - 1)
            entry.resize(kPathMax - 1);
        vallist_add(env, entry.c_str());
        if (sybase.empty()) {
            err = msg_create(133116, 53000,
                             "Unable to read the Sybase installation directory. Check the login "
                             "credentials provided on the Recovery Wizard.");
        } else {
            vallist_add(env, ("SYBASE=" + sybase).c_str());
            vallist_add(env, "SYBASE_OCS=OCS-15_0");
        }
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DASybaseRecovery::make_filename(const char *dir, std::string *name)
{
    if (!name)
        return msg_create(133117, 53000, "Unable to create a temporary filename for recovery.\n");
    char buf[kPathMax];
    snprintf(buf, sizeof buf, "%s%ssybtmp_restore_%lu.txt", dir ? dir : "", "/",
             static_cast<unsigned long>(getpid()));
    *name = buf;
    return nullptr;
}

namespace {

// The directory a setting names, made with its parents when missing.
bool make_named_dir(const std::string &dir)
{
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 || qj_mkdirpath(dir.c_str(), 01755) != 0;
}

}  // namespace

errinfo *DASybaseRecovery::setSybaseRecoveryParameters(val **args)
{
    tqv_logger_entry_msg(logger(), kSetup);
    std::string dir = parms().text("STRIPE_DEVICE_DEST");
    const bool shared = dir.empty();
    if (shared)
        dir = find_qvrapps_tmpdir().shown();
    tqv_logger_msg_level(logger(), 5, "%s: Temporary directory has been set to %s.\n", kSetup,
                         dir.c_str());
    errinfo *err = nullptr;
    attr *list = nullptr;
    krix_cfg_file_t *handle = nullptr;
    // The shared temporary directory is made or taken only as root's or this
    // user's directory on a way nobody else can change.
    if (!(shared ? qj_shared_dir(dir.c_str(), 01755, QJ_SHARED_PARENTS, nullptr) == 0
                 : make_named_dir(dir)))
        err = msg_create(133112, 53000, "Unable to create the directory %s.\n", ARGDESC_STRING,
                         dir.c_str());
    if (!err)
        err = make_filename(dir.c_str(), &file_);
    if (!err) {
        // The name is predictable: made here, never one found in place.
        int fd = -1;
        if (qj_shared_open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, &fd) == 0) {
            close(fd);
            file_made_ = true;
            handle = krix_cfg_file_create(logger(), file_.c_str());
        }
        if (!handle)
            err = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                             ARGDESC_STRING, file_.c_str());
        else
            tqv_logger_msg_level(logger(), 5, "%s: Temporary file '%s' has been opened.\n", kSetup,
                                 file_.c_str());
    }
    if (!err)
        if (tqv_error_t e = tqv_parms_list_to_attrlist(parms().list(), &list, 1))
            err = to_record(e);
    if (!err && job().jobId() != 0) {
        char id[14] = "";
        jobid_to_str(job().jobId(), id, sizeof id);
        attrlist_set(&list, "QVR_PARENT_JOBID", id);
    }
    if (!err)
        if (const char *name = line_breaking(list))
            err = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                             ARGDESC_STRING, (file_ + " (" + name + ")").c_str());
    if (!err)
        err = krix_cfg_file_write_attrlist(handle, 5, list);
    if (!err) {
        vallist_add(args, "krixsybrestore");
        vallist_add(args, "-z");
        vallist_add(args, file_.c_str());
    } else {
        removeConfigFile();
    }
    attrlist_free(list);
    krix_cfg_file_destroy(handle);
    tqv_logger_exit_msg_errinfo(logger(), kSetup, err);
    return err;
}

errinfo *DASybaseRecovery::recoveryAppMain()
{
    const char *fn = "DASybaseRecovery::recoveryAppMain";
    tqv_logger_entry_msg(logger(), fn);
    std::vector<char *> envv = vector_of(env_), argv = vector_of(args_);
    // The sibling of this program first, then PATH.
    std::string program = argv.empty() || !argv[0] ? "" : argv[0];
    const char *origin = argc() > 0 && this->argv() ? find_origin(this->argv()[0]) : nullptr;
    if (!program.empty()) {
        const std::string sibling = std::string(origin ? origin : "") + program;
        char found[kPathMax];
        if (origin && access(sibling.c_str(), X_OK) == 0)
            program = sibling;
        else if (qj_locate_program(program.c_str(), 0, found, sizeof found) == 0)
            program = found;
    }
    if (!program.empty())
        argv[0] = program.data();
    errinfo *err = nullptr;
    pid_t pid = -1;
    if (isCancelRequested()) {
        err = msg_create(151587, 53000, "The recovery was canceled.");
    } else if ((pid = spawn(0, argv.data(), nullptr, 0, nullptr, envv.data())) < 0) {
        err = msg_create(133110, 53000, "The krixsybrestore process was not successfully started.");
    } else {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitchild(pid, &status, WNOHANG)) == 0 && !isCancelRequested())
            qj_sleep_ms(da_child_poll_ms());
        if (isCancelRequested()) {
            if (reaped == 0) {
                kill(pid, SIGTERM);
                waitchild(pid, &status, 0);
            }
            err = msg_create(151587, 53000, "The recovery was canceled.");
        } else if (reaped < 0 || status != 0) {
            // A failed wait tells nothing of the restore: not a success.
            err = msg_create(133111, 53000,
                             "The krixsybrestore exited with a non-zero return code: %d",
                             ARGDESC_INT, std::to_string(reaped < 0 ? -1 : status).c_str());
        }
    }
    removeConfigFile();
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}
