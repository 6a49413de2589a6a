// The Informix boot files saved with the backup client's save program after ON-Bar.
#include "backup/informix/ifmx_bootfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/informix/ifmx_main.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjyesno.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_passthrough.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr uint32_t Flags = 138;
constexpr int Save_poll_ms = 5000;

// The save program's origin, kept for the rest of the process.
std::string Save_origin;

bool set_env(const char *name)
{
    const char *v = qj_getenv(name);
    return v && *v;
}

// A time parameter's value; false when the list does not hold it, it was
// never set or it does not read as a number of seconds.
bool time_parm(tqv_parms_list_t *parms, const char *name, long long *value)
{
    tqv_parms_list_t *node = nullptr;
    if (!parms || tqv_parms_list_get_type(parms, name) == 0)
        return false;
    if (tqv_error_t e = tqv_parms_list_get_param(parms, name, &node)) {
        tqv_error_destroy(e);
        return false;
    }
    if (!node || !node->is_set)
        return false;  // the definition's default is no retention the run was given
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(parms, name, &text)) {
        tqv_error_destroy(e);
        return false;
    }
    char *end = nullptr;
    long long n = text ? strtoll(text, &end, 10) : 0;
    bool ok = text && end != text && *end == '\0';
    free(text);
    if (ok)
        *value = n;
    return ok;
}

}  // namespace

int ifmx_get_retention(tqv_logger_t logger, ifmx_options *o, tqv_parms_list_t *parms)
{
    long long t = 0;
    if (!time_parm(parms, "QVR_SAVESET_RETENTION", &t))
        return 1;
    o->retention_time = o->browse_time = static_cast<uint64_t>(t);
    tqv_logger_msg_level(logger, 5, "Retention Time=[%s]", std::to_string(t).c_str());
    return 0;
}

int ifmx_get_zvrl_time(tqv_logger_t logger, ifmx_options *o, tqv_parms_list_t *parms)
{
    if (set_env("QVR_MAST"))
        return 1;
    long long t = 0;
    if (!time_parm(parms, "QVR_ZVRL_TIME", &t) || t == -1)
        return 1;
    o->zvrl_time = static_cast<uint64_t>(t);
    tqv_logger_msg_level(logger, 5, "ZVRL Time=[%s]", std::to_string(t).c_str());
    return 0;
}

std::vector<std::string> ifmx_save_args(tqv_logger_t logger, ifmx_options *o,
                                        tqv_parms_list_t *parms, bool *refused)
{
    *refused = false;
    char *save = krix_get_save_binary_pathname();
    if (!save)
        return {};  // never a "save" found through PATH
    std::vector<std::string> args{save, "-q"};
    free(save);
    auto pair = [&](const char *flag, const char *value) {
        args.emplace_back(flag);
        args.emplace_back(value);
    };
    if (o->server_p)
        pair("-s", o->server_p);
    pair("-l", "full");
    if (o->datapool_p && *o->datapool_p)
        pair("-b", o->datapool_p);
    if (o->client_p)
        pair("-c", o->client_p);
    if (o->group_p)
        pair("-g", o->group_p);
    if (o->forced_volloc_p && *o->forced_volloc_p && !set_env("QVR_MAST"))
        pair("-J", o->forced_volloc_p);
    int32_t count = 0;
    char **extra = nullptr;
    krix_additional_parms_to_save_cmd_charpp_args(logger, 0, parms, &count, &extra);
    for (int32_t i = 0; i < count; ++i)
        if (extra[i])
            args.emplace_back(extra[i]);
    for (int32_t i = 0; extra && i < count; ++i)
        free(extra[i]);
    free(extra);
    if (qj_yesno(o->direct_access_p, QJ_YES_NO_WORDS) == QJ_WORD_NO)
        pair("-a", "DIRECT_ACCESS=No");
    if (o->dedup_backup)
        pair("-a", "De-duplication backup=No");
    if (ifmx_get_retention(logger, o, parms) == 0) {
        if (o->browse_time)
            pair("-w", std::to_string(o->browse_time).c_str());
        if (o->retention_time)
            pair("-y", std::to_string(o->retention_time).c_str());
    }
    if (ifmx_get_zvrl_time(logger, o, parms) == 0) {
        if (o->retention_time && o->retention_time < o->zvrl_time) {
            msg_print(0, 53000, Flags, "ZVRL time should not be more than retention time\n");
            *refused = true;
            return args;
        }
        pair("-a", ("*policy action ZV retention time=" + std::to_string(o->zvrl_time)).c_str());
    }
    if (o->bootfile_list_p) {
        args.insert(args.end(), {"-L", "-x", "-I"});
        args.emplace_back(o->bootfile_list_p);
    }
    const std::string etc = std::string(o->informixdir_p) + "/etc/";
    const std::string id = std::to_string(o->server_id);
    args.push_back(etc + o->onconfig_p);
    args.push_back(etc + "ixbar." + id);
    args.push_back(etc + "oncfg_" + o->informixserver_p + "." + id);
    args.push_back(o->sqlhosts_p ? std::string(o->sqlhosts_p) : etc + "sqlhosts");
    qj_stat_t sb;
    if (qj_stat((etc + "sm_versions").c_str(), &sb) == 0)
        args.push_back(etc + "sm_versions");
    return args;
}

int backup_bootfiles_using_save_function(tqv_logger_t logger, ifmx_options *o,
                                         tqv_parms_list_t *parms)
{
    static const char fn[] = "backup_bootfiles_using_save_function";
    if (o->do_bootfile_backups != 1) {
        tqv_logger_msg_level(logger, 5, "%s: skipping boot file backup", fn);
        return 0;
    }
    const char *origin = find_origin(nullptr);
    if (!origin) {
        msg_print(20157, 53000, Flags,
                  "Could not locate the directory of origin for this executing program.\n");
        return -1;
    }
    Save_origin = origin;
    tqv_logger_msg_level(logger, 5, "%s: origin for save=[%s]", fn, Save_origin.c_str());
    bool refused = false;
    std::vector<std::string> args = ifmx_save_args(logger, o, parms, &refused);
    if (refused)
        return -1;
    if (args.empty()) {
        msg_print(181986, 53000, Flags, "Unable to run the command '%s'. Error code: %d.",
                  ARGDESC_STRING, "bin/save", ARGDESC_INT, "-1");
        return -1;
    }
    std::vector<char *> argv;
    for (size_t i = 0; i < args.size(); ++i) {
        tqv_logger_msg_level(logger, 5, "%s: argument=%d, value=%s", fn, static_cast<int>(i),
                             args[i].c_str());
        argv.push_back(args[i].data());
    }
    tqv_logger_msg_level(logger, 5, "%s: argument=%d, value=%s", fn, static_cast<int>(args.size()),
                         "NULL");
    argv.push_back(nullptr);
    const qj_shared_path wanted = find_qvrapps_tmpdir() /
                                  ("tmpsaveout." +
                                   std::to_string(static_cast<unsigned long>(getpid())));
    // Made new in the shared temporary directory: a name another user took
    // first (or an earlier run left) costs only the name.
    qj_shared_path out = wanted;
    int fd = -1;
    qj_shared_open_beside(wanted, O_WRONLY | O_EXCL, 0600, 0, &fd, &out);
    if (fd < 0)
        msg_print(31584, 52000, Flags, "Unable to open %s\n", ARGDESC_STRING, wanted.shown());
    const int map[3] = {-1, fd, fd};
    krix_auth_as_module();
    qj_putenv("QVR_CATCH_CHILD_STDOUT=yes");
    pid_t pid = spawn(0, argv.data(), nullptr, 0, fd >= 0 ? map : nullptr, nullptr);
    int status = -1;
    if (pid <= 0 || ifmx_wait_child(pid, Save_poll_ms, false, 0, &status) != pid)
        status = -1;
    if (fd >= 0) {
        ifmx_print_save_output(logger, out.shown());
        qj_shared_unlink(out, fd);
        close(fd);
    }
    if (status != 0) {
        tqv_logger_msg_level(logger, 5, "%s: save: return code %d", fn, status);
        errinfo *err = msg_create(101097, 52000,
                                  "The save command was unable to back up boot files. (rc=%d)\n",
                                  ARGDESC_INT, inttostr(status));
        msg_post(Flags, err);
        tqv_report_warning_to_jobsdb(err, Flags, "krixsave");
        err_free(err);
    }
    return status;
}

void ifmx_print_save_output(tqv_logger_t logger, const char *path)
{
    // The output lies in the shared temporary directory: read only as the
    // run's own file, never through a name planted there.
    if (qj_shared_exists(path, 0) != 0) {
        tqv_logger_msg_level(logger, 0, "Failed to find '%s'", path);
        msg_print(76710, 53000, Flags, "Failed to find '%s'.\n", ARGDESC_STRING, path);
        return;
    }
    FILE *f = qj_shared_fopen(path, "r", 0, 0);
    if (!f) {
        tqv_logger_msg_level(logger, 0, "Unable to open %s", path);
        msg_print(31584, 53000, Flags, "Unable to open %s\n", ARGDESC_STRING, path);
        return;
    }
    tqv_logger_msg_level(logger, 5, "Save output:");
    static char line[12288];
    while (fgets(line, sizeof line, f)) {
        tqv_logger_msg_level(logger, 5, "%s", line);
        msg_print(6211, 50000, Flags, "%s", ARGDESC_STRING, line);
    }
    fclose(f);
}
