// krixsybrestore's entry, flag file, signal handling and exit status.
#include "sybase/restore/syb_restore_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_envfile.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "sybase/restore/syb_restore_opts.h"
#include "sybase/restore/syb_restore_run.h"
#include "sybase/syb_jobs.h"

namespace {

// What the signal handler removes; set before the handler is installed.
char flag_path[4096];
char env_path[4096];

void on_signal(int)
{
    if (env_path[0])
        unlink(env_path);
    if (flag_path[0])
        unlink(flag_path);
    _exit(15);
}

void install_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGTERM})
        sigaction(s, &action, nullptr);
}

// "syb_flag_<pid>.tmp" in the applications temporary directory, made anew
// (never through a link) and readable by the backup server's user.
errinfo *create_flag_file(unsigned long pid)
{
    const std::string path =
        (find_qvrapps_tmpdir() / ("syb_flag_" + std::to_string(pid) + ".tmp")).shown();
    std::snprintf(flag_path, sizeof flag_path, "%s", path.c_str());
    // Made anew: an own file left under the name is taken again, what
    // another user planted there is moved aside whole.
    int fd = -1;
    qj_shared_open(flag_path, O_WRONLY | O_CREAT, 0644, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE,
                   &fd);
    if (fd < 0) {
        flag_path[0] = '\0';
        return msg_create(142216, 53000, "Unable to create the flag file.");
    }
    close(fd);
    return nullptr;
}

void open_debug_log(syb_restore_options *o)
{
    if (o->base.debug_level <= 0)
        return;
    char *path = nullptr;
    errinfo *err = generate_logfile(o->parms, nullptr, "krixsybrestore", KRIX_APP_SYBASE, 0, &path);
    if (!err && path)
        syb_set_debug_logger(&o->base, path,
                             krix_parm_says_yes(krix_parm_text(o->parms, "QVR_DPRINTF")));
    // A debug log that cannot be had costs the debug log, not the restore.
    err_free(err);
    std::free(path);
}

// Hides -P and -r values from the process list once they are read.
void blank_secrets(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-P") || !std::strcmp(argv[i], "-r"))
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
}

errinfo *run(syb_restore_options *o, int argc, char **argv, int *status)
{
    *status = 1;
    if (errinfo *err = syb_restore_get_parms(o, argc, argv))
        return err;
    blank_secrets(argc, argv);
    if (o->help) {
        // --help answers 0 for the installation's check; -h and -? end with 1.
        *status = o->help == 2 ? 0 : 1;
        return nullptr;
    }
    if (o->base.concurrency_mode == 1)
        o->base.max_start_retries += 10;
    open_debug_log(o);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    o->base.krixsybrestore_pid = static_cast<uint32_t>(pid);
    if (errinfo *err = create_flag_file(pid))
        return err;
    if (errinfo *err = syb_setup_jobs(o->base.logger, o->base.server, o->base.client, 0, 3, 0))
        err_free(err);
    jobid_t parent = 0;
    if (errinfo *err = syb_get_parent_jobid(o->base.logger, 0, &parent))
        err_free(err);
    if (syb_load_ocs_api(o->base.logger) != 0)
        return msg_create(43394, 53000,
                          "Failed to open OCS library. Please ensure dynamic library path is set "
                          "to appropriate OCS library path.\n");
    if (errinfo *err = write_env_file(&o->base, pid))
        return err;
    std::snprintf(env_path, sizeof env_path, "%s", o->base.env_file);
    if (errinfo *err = syb_restore_run(o))
        return err;
    *status = 0;
    return nullptr;
}

}  // namespace

int syb_restore_main(int argc, char **argv)
{
    *printby_utf8() = 1;
    if (argc > 0 && argv[0])
        qj_set_progname(argv[0]);
    if (const int early = syb_restore_precheck(argc, argv); early >= 0)
        return early;
    char *mesdir = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-syb", mesdir, argc, argv);
    std::free(mesdir);
    if (errinfo *err = init) {
        msg_post(2, err);
        return 1;
    }
    char host[257] = "";
    if (!qj_getlocalhost(host, 256))
        host[0] = '\0';
    qvrlib_init(host);
    // The job registration is the run's first call to the server; unauthenticated,
    // the job daemon refuses it and the restore runs without its job.
    if (qjmo_auth_get_appid() < 0)
        krix_auth_as_module();
    int status = 1;
    errinfo *err = nullptr;
    {
        auto o = std::make_unique<syb_restore_options>();
        install_handlers();
        err = run(o.get(), argc, argv, &status);
        if (err)
            err = err_dup(err);
        if (o->base.krixsybrestore_pid) {
            const std::string ss = o->sources.empty() ? std::string()
                                                      : "SYBASE:/" + o->sources.front().instance;
            syb_teardown_jobs(o->base.logger, ss.c_str(), status != 0, 0, 0, 0);
        }
        if (o->base.env_file_created && o->base.env_file)
            unlink(o->base.env_file);
        env_path[0] = '\0';
    }
    if (flag_path[0])
        unlink(flag_path);
    flag_path[0] = '\0';
    if (err) {
        msg_post(2, err);
        err_free(err);
    }
    if (errinfo *end = tqv_end())
        msg_post(2, end);
    return status != 0 ? 1 : 0;
}
