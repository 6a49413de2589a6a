// krixiqrestore's parameters, flag file, signal handling and exit status.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backup/iq/iq_envfile.h"
#include "backup/iq/iq_ocs.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "sybase/iq_jobs.h"
#include "sybase/restore/iq_restore_pit.h"
#include "sybase/restore/iq_restore_run.h"

namespace {

// Second argument of the msg_create errors raised here, except the unknown hostname, which passes
// 0.
constexpr int Code = 53000;
// The leading '+' stops the scan at the first argument that is not an option. 'z' takes a value,
// and '?' is listed so that -? can be told from an unknown letter.
constexpr const char *Optstring = "+z:?hH";

// Names of the files that have to be gone when the process ends. They are plain arrays so that the
// signal handler can read them without allocating, and an empty first character means there is
// nothing to remove.
char flag_path[4096];
char env_path[4096];

// Ends the restore on SIGINT, SIGQUIT or SIGTERM. It keeps to kill, unlink and _exit, which are
// allowed in a signal handler; no destructor runs after it, so the files have to be removed here.
void on_signal(int)
{
    // Zero means no recover is running. It must not reach kill, where pid 0 stands for the whole
    // process group.
    if (const long child = iq_running_recover())
        kill(static_cast<pid_t>(child), SIGTERM);
    if (env_path[0])
        unlink(env_path);
    if (flag_path[0])
        unlink(flag_path);
    _exit(15);
}

void usage()
{
    char prog[256] = "krixiqrestore";
    qj_get_progname(prog, sizeof prog);
    msg_print(18129, 50000, 130, "Usage: %s [<options>]\n", ARGDESC_STRING, prog);
    msg_print(18130, 50000, 130, "Options:\n");
    msg_print(169964, 50000, 130, "\t[ -h? ]\n");
    msg_print(170538, 50000, 130, "\t[ -z configuration_file ] \n");
}

// Turns a module error into an errinfo and destroys the original, so the caller is left with the
// result alone. With already_set_ok, TQV_ERR_ALREADY_SET becomes success, which read_sources uses
// for the environment values.
errinfo *from_module(tqv_error_t e, bool already_set_ok)
{
    if (!e)
        return nullptr;
    errinfo *err = nullptr;
    if (!(already_set_ok && e->code == TQV_ERR_ALREADY_SET))
        err = tqv_error_to_errinfo(e);
    tqv_error_destroy(e);
    return err;
}

// Copies the values of a parameter into strings, in list order, and frees the fetched list. A
// parameter that yields nothing gives an empty vector, and a failed lookup is not reported.
std::vector<std::string> values(tqv_parms_list_t *list, const char *name)
{
    std::vector<std::string> out;
    val *got = nullptr;
    if (tqv_parms_list_get_type(list, name) != 0)
        if (tqv_error_t e = tqv_parms_list_get(list, name, &got))
            tqv_error_destroy(e);
    for (const val *v = got; v; v = v->next)
        out.emplace_back(v->text);
    vallist_free(got);
    return out;
}

// Fetches a password in clear text. The result stays empty when none comes back, and the error
// behind that is not passed on.
std::string decrypted(tqv_parms_list_t *list, const char *name)
{
    char *pw = nullptr;
    std::string out;
    if (errinfo *err = tqv_get_pwd_from_parms(nullptr, list, name, &pw))
        (void)err;
    if (pw) {
        out = pw;
        // A plain memset before free could be optimized away; explicit_bzero is not.
        explicit_bzero(pw, std::strlen(pw));
        std::free(pw);
    }
    return out;
}

// Runs twice in a normal start: iq_restore_main calls it on a throwaway list to answer help early,
// then iq_restore_get_parms calls it for the real run. A null return also covers help, so callers
// have to look at o->help.
errinfo *parse_args(iq_restore_options *o, int argc, char **argv)
{
    static const option longs[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    opterr = 0;
    // getopt keeps its position in a global, so the second pass has to start over at the first
    // argument. opterr is 0 because the messages are made here.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, Optstring, longs, nullptr)) != -1;) {
        if (c == 'z') {
            if (errinfo *err = from_module(tqv_parms_list_set(o->parms, "QVR_CONFIG_FILE", optarg),
                                           false))
                return err;
        } else if (c == 'h' || c == 'H' ||
                   (c == '?' && optopt == 0 && !std::strcmp(argv[optind - 1], "-?"))) {
            usage();
            // --help is mapped to 'H' and gives 2, which ends with exit status 0. -h and -? give
            // 1, which ends with exit status 1.
            o->help = c == 'H' ? 2 : 1;
            return nullptr;
        } else {
            // A letter the program does not know is named, not passed over.
            usage();
            // The library's own scan names the error first, and the general message below is used
            // when it finds none.
            const qj_optscan scan = qj_scan_options(argc, argv, Optstring);
            if (errinfo *named = qj_optscan_error(&scan, argv[0]))
                return named;
            // optopt is 0 for an unknown long option, so the argument itself is shown: "-x" is
            // reported from the letter, "--foo" from argv.
            const std::string opt = optopt ? std::string("-") + static_cast<char>(optopt)
                                           : std::string(argv[optind - 1]);
            return msg_create(0, Code, "Unknown option or missing value: %s\n", ARGDESC_STRING,
                              opt.c_str());
        }
    }
    return nullptr;
}

// Adds the configuration file and then the environment to the parameter list. It has to follow
// parse_args, which puts the file's name into the list.
errinfo *read_sources(iq_restore_options *o)
{
    const std::string cfg = krix_parm_text(o->parms, "QVR_CONFIG_FILE");
    if (!cfg.empty()) {
        da_parms_list_t chain{};
        chain.operation = 1;
        chain.app_type = KRIX_APP_IQ;
        chain.parms = o->parms;
        if (errinfo *err = getConfigFileParms(nullptr, cfg.c_str(), nullptr, &chain, 0)) {
            // The detailed cause is posted here because the caller gets the general message
            // instead.
            msg_post(2, err);
            return msg_create(170555, Code,
                              "Unable to extract the parameters from the restore configuration "
                              "file.\n");
        }
    }
    // Environment variable on the left, parameter on the right. The names differ for the temporary
    // directory, the user and the password.
    static const char *const pairs[][2] = {{"QVR_CLIENT", "QVR_CLIENT"},
                                           {"QVR_SERVER", "QVR_SERVER"},
                                           {"QVR_DEBUG_LEVEL", "QVR_DEBUG_LEVEL"},
                                           {"QVR_NO_BUSY_ERRORS", "QVR_NO_BUSY_ERRORS"},
                                           {"QVR_TEMPDIR", "STRIPE_DEVICE_DEST"},
                                           {"QVR_QXPATH", "QVR_QXPATH"},
                                           {"USER", "IQ_USER"},
                                           {"PASSWORD", "USER_PSWD"}};
    // An empty variable counts as unset. A parameter that reports it is already set is no error
    // here.
    for (const auto &pair : pairs)
        if (const char *v = std::getenv(pair[0]); v && *v)
            if (errinfo *err = from_module(tqv_parms_list_set(o->parms, pair[1], v), true))
                return err;
    return nullptr;
}

// The selective type from IQ_SELECTIVE_TYPE and the two read-only lists.
errinfo *selective_type(iq_restore_options *o)
{
    const std::string type = krix_parm_text(o->parms, "IQ_SELECTIVE_TYPE");
    // The lists are stored in the database object, so iq_parse_database_object has to run before
    // this function, as it does in fill.
    o->base.database->readonly_dbspaces = values(o->parms, "IQ_READONLY_DBSPACES");
    o->base.database->readonly_dbfiles = values(o->parms, "IQ_READONLY_DBFILES");
    const bool spaces = !o->base.database->readonly_dbspaces.empty();
    const bool files = !o->base.database->readonly_dbfiles.empty();
    // Stays 0 for a missing type or one that is neither READWRITE nor READONLY; the comparison
    // ignores case.
    o->base.selective_type = 0;
    if (!strcasecmp(type.c_str(), "READWRITE")) {
        o->base.selective_type = 1;
    } else if (!strcasecmp(type.c_str(), "READONLY")) {
        if (!spaces && !files)
            return msg_create(170663, Code,
                              "Either one dbspace or dbfile must be specified if the selective "
                              "type is READONLY.");
        if (spaces && files)
            return msg_create(170664, Code,
                              "Either one READONLY dbspace or dbfile can be specified to "
                              "restore.\nUnable to restore both dbspace and dbfile "
                              "concurrently.\n");
        // Exactly one list has entries at this point: 2 stands for dbspaces, 3 for dbfiles.
        o->base.selective_type = spaces ? 2 : 3;
    }
    return nullptr;
}

// Copies the merged parameters into the options that the restore works with. It returns at the
// first missing or bad value and leaves the later fields as they were, so the options are usable
// after a null return alone.
errinfo *fill(iq_restore_options *o)
{
    iq_options &b = o->base;
    tqv_parms_list_t *p = o->parms;
    auto text = [&](const char *name) { return krix_parm_text(p, name); };
    auto yes = [&](const char *name) { return krix_parm_says_yes(text(name)); };
    b.parameters = p;
    b.debug_level = std::atoi(text("QVR_DEBUG_LEVEL").c_str());
    b.tmpdir = text("STRIPE_DEVICE_DEST");
    b.client = text("QVR_CLIENT");
    b.no_busy_errors = yes("QVR_NO_BUSY_ERRORS");
    const std::string retries = text("QVR_MAX_START_RETRIES");
    // A missing value gives 4. A given "0" stays 0, and so does text that does not begin with a
    // number.
    b.max_start_retries = retries.empty() ? 4 : std::atoll(retries.c_str());
    b.iq_user = text("IQ_USER");
    o->utildb_user = text("UTILDB_USER");
    if (!text("QVR_CONFIG_FILE").empty()) {
        b.password = decrypted(p, "USER_PSWD");
        o->utildb_password = decrypted(p, "UTILDB_PSWD");
    }
    b.sybase_dir = text("SYBASE");
    // The parameter wins over the environment. SYBASE is not among the variables read_sources
    // copies, so it is looked up here.
    if (b.sybase_dir.empty() && std::getenv("SYBASE"))
        b.sybase_dir = std::getenv("SYBASE");
    if (b.sybase_dir.empty())
        return msg_create(170551, Code,
                          "The SYBASE parameter must be set in the configuration file (specified "
                          "with the -z option) or in the environment.");
    const std::string when = text("QVR_RECOVER_TIME");
    const time_t t = when.empty() ? 0 : qvr_getdate(when.c_str());
    // An empty time gives 0, and any result below 1 is replaced by the current time. The value is
    // later the upper end of the search for log save sets.
    o->recover_time = t < 1 ? static_cast<int64_t>(qj_time(nullptr)) : static_cast<int64_t>(t);
    b.recover_pool = text("QVR_RECOVER_POOL");
    o->log_pool = text("QVR_RECOVER_LOG_POOL");
    b.server = text("QVR_SERVER");
    o->overwrite = yes("IQ_OVERWRITE_EXISTING");
    o->pit = yes("IQ_PIT_RESTORE_ENABLE");
    o->before_prev_full = yes("IQ_PIT_RESTORE_BEFORE_PREV_FULL");
    b.log_paths = values(p, "IQ_PIT_RESTORE_LOG_PATH");
    o->redirected_log_path = text("IQ_PIT_RESTORE_REDIRECTED_LOG_PATH");
    o->offset = text("IQ_PIT_RESTORE_OFFSET");
    o->timestamp = text("IQ_PIT_RESTORE_TIMESTAMP");
    o->clear_log = yes("IQ_CLEAR_LOG");
    // Reached with an empty value when neither the configuration file nor QVR_TEMPDIR gave a
    // directory.
    if (b.tmpdir.empty())
        b.tmpdir = find_qvrapps_tmpdir().shown();
    b.saveset_name = text("QVR_SAVESET_NAME");
    if (b.saveset_name.empty())
        return msg_create(170552, Code,
                          "The QVR_SAVESET_NAME parameter must be set in the configuration file, "
                          "which is specified with the -z option.");
    if (errinfo *err = iq_parse_database_object(&b))
        return err;
    if (errinfo *err = selective_type(o))
        return err;
    // Each phrase is followed by a comma, the last one too: "a" and "b" become "a,b,". Without
    // phrases the text stays as it was.
    for (const std::string &ph : values(p, "QVR_ENCRYPTION_PHRASES"))
        b.encryption_phrases += ph + ",";
    return nullptr;
}

}  // namespace

iq_restore_options::~iq_restore_options()
{
    // The strings' memory is overwritten before their own destructors release it, so the passwords
    // do not linger on the heap.
    explicit_bzero(utildb_password.data(), utildb_password.size());
    explicit_bzero(base.password.data(), base.password.size());
    iq_free_database_object(base.database);
    base.database = nullptr;
    if (base.debug_logger)
        tqv_logger_destroy(base.debug_logger);
    if (base.message_logger)
        tqv_logger_destroy(base.message_logger);
    // base.parameters holds the same pointer, so the list is destroyed through parms and not a
    // second time.
    tqv_parms_list_destroy(parms);
}

// Builds the options in a fixed order: parameter definitions, command line, configuration file and
// environment, then fill and the checks. Each step reads what the one before it stored. What was
// allocated stays in o, whose destructor frees it on failure too.
errinfo *iq_restore_get_parms(iq_restore_options *o, int argc, char **argv)
{
    o->parms = tqv_parms_list_create(nullptr, 1);
    if (!o->parms)
        return msg_create(125662, Code, "Memory allocation was unsuccessful.");
    if (errinfo *err = from_module(tqv_parms_list_init(o->parms, QXDA_Common_Parms_Defs), false))
        return err;
    if (errinfo *err = from_module(tqv_parms_list_add(o->parms, QXIq_Recov_Parms_Defs), false))
        return err;
    if (errinfo *err = parse_args(o, argc, argv))
        return err;
    // Help needs no configuration file, so the options stay unfilled and the caller has to test
    // o->help before using them.
    if (o->help)
        return nullptr;
    if (errinfo *err = read_sources(o))
        return err;
    tqv_parms_list_set_mode(o->parms, 0);
    if (errinfo *err = fill(o))
        return err;
    if (errinfo *err = iq_check_username(o->base.iq_user.c_str()))
        return err;
    iq_check_network_options(&o->base);
    if (o->base.server.empty() || !qj_inet_isvalidhost(o->base.server.c_str()))
        return msg_create(170554, 0, "The '%s' hostname is unknown.", ARGDESC_STRING,
                          o->base.server.c_str());
    if (!o->base.database || o->base.database->name.empty())
        return msg_create(170550, Code, "Specify an SAP IQ database to restore.\n");
    return nullptr;
}

namespace {

// Creates iq_flag_<pid>.tmp in the temporary directory, for example iq_flag_4321.tmp for process
// 4321. Nothing is written to it here.
errinfo *create_flag_file(unsigned long pid)
{
    const std::string path =
        (find_qvrapps_tmpdir() / ("iq_flag_" + std::to_string(pid) + ".tmp")).shown();
    // The name is stored before the file is created, so a signal arriving right after the creation
    // still removes it.
    std::snprintf(flag_path, sizeof flag_path, "%s", path.c_str());
    // Made anew: an own file left under the name is taken again, what
    // another user planted there is moved aside whole.
    int fd = -1;
    qj_shared_open(flag_path, O_WRONLY | O_CREAT, 0644, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE,
                   &fd);
    if (fd < 0) {
        // Without a file of its own the process must not unlink that name later.
        flag_path[0] = '\0';
        return msg_create(142216, Code, "Unable to create the flag file.");
    }
    close(fd);
    return nullptr;
}

// Does the restore proper. The status starts as 1, so each early return counts as a failure unless
// help sets it; it becomes 0 after do_recovers succeeds. iq_restore_main does the cleaning up.
errinfo *run(iq_restore_options *o, int argc, char **argv, int *status)
{
    *status = 1;
    if (errinfo *err = iq_restore_get_parms(o, argc, argv))
        return err;
    if (o->help) {
        *status = o->help == 2 ? 0 : 1;
        return nullptr;
    }
    const unsigned long pid = static_cast<unsigned long>(getpid());
    // A non-zero pid tells iq_restore_main that the run got past its parameters and that
    // iq_teardown_jobs has to be called.
    o->base.krixiqrestore_pid = static_cast<int64_t>(pid);
    if (errinfo *err = create_flag_file(pid))
        return err;
    if (errinfo *err = iq_setup_jobs(o->base.debug_logger, o->base.server.c_str(),
                                     o->base.client.c_str(), 0, 3, 0))
        (void)err;
    // The archive library's load sessions run as this restore's children.
    if (errinfo *err = iq_get_parent_jobid(o->base.scheduled, o->base.debug_logger,
                                           &o->base.parent_jobid))
        tqv_logger_errinfo_msg_level(o->base.debug_logger, 1, err);
    if (errinfo *err = iq_load_ocs_api(&o->base, &iq_API, nullptr, nullptr)) {
        (void)err;
        return msg_create(170539, Code,
                          "Unable to open the OCS library. Ensure that the dynamic library path "
                          "is set to the appropriate OCS library path.\n");
    }
    if (errinfo *err = write_iq_env_file(&o->base))
        return err;
    // From here on the signal handler removes the environment file as well.
    std::snprintf(env_path, sizeof env_path, "%s", o->base.temp_filename.c_str());
    if (errinfo *err = do_recovers(o))
        return err;
    *status = 0;
    return nullptr;
}

}  // namespace

// Parses the command line once for help and for a missing -z, starts the libraries, runs the
// restore and takes everything down again. Errors are posted here, not by run.
int iq_restore_main(int argc, char **argv)
{
    *printby_utf8() = 1;
    if (argc > 0 && argv[0])
        qj_set_progname(argv[0]);
    int status = 1;
    errinfo *err = nullptr;
    {
        // The command line alone answers -h, -? and --help, before anything starts.
        iq_restore_options early;
        // A throwaway list with the common definitions, enough for -z. If it cannot be set up,
        // this early check is skipped.
        early.parms = tqv_parms_list_create(nullptr, 1);
        if (early.parms &&
            !from_module(tqv_parms_list_add(early.parms, QXDA_Common_Parms_Defs), false)) {
            if (errinfo *e = parse_args(&early, argc, argv)) {
                msg_post(2, e);
                return 1;
            }
            if (early.help)
                return early.help == 2 ? 0 : 1;
            // Only the -z file names the database.
            if (krix_parm_text(early.parms, "QVR_CONFIG_FILE").empty()) {
                msg_post(2, msg_create(170552, Code,
                                       "The QVR_SAVESET_NAME parameter must be set in the "
                                       "configuration file, which is specified with the -z "
                                       "option."));
                return 1;
            }
        }
    }
    char *mesdir = find_krix_mes_dir();
    err = tqv_init("qvr-iq", mesdir, argc, argv);
    // The directory string belongs to this function and is needed until tqv_init returns.
    std::free(mesdir);
    if (err) {
        msg_post(2, err);
        return 1;
    }
    // The call is told 256 of the 257 bytes. If it fails, an empty name is passed on.
    char host[257] = "";
    if (!qj_getlocalhost(host, 256))
        host[0] = '\0';
    qvrlib_init(host);
    // The job registration is the run's first call to the server; unauthenticated,
    // the job daemon refuses it and the restore runs without its job.
    if (qjmo_auth_get_appid() < 0)
        krix_auth_as_module();
    {
        // The enclosing block destroys the options, and with them the passwords and loggers,
        // before tqv_end shuts the module down.
        auto o = std::make_unique<iq_restore_options>();
        struct sigaction action {};
        // Installed before run creates any file. Until then both path buffers are empty and the
        // handler has nothing to remove.
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGQUIT, SIGTERM})
            sigaction(s, &action, nullptr);
        err = run(o.get(), argc, argv, &status);
        // The copy outlives the options and the teardown; it is posted and freed at the end.
        if (err)
            err = err_dup(err);
        // Has to come before the block ends, because the logger passed here is destroyed with the
        // options.
        if (o->base.krixiqrestore_pid)
            iq_teardown_jobs(o->base.debug_logger, status, 0, 0, 0);
        if (o->base.env_file_created && !o->base.temp_filename.empty())
            unlink(o->base.temp_filename.c_str());
        env_path[0] = '\0';
    }
    if (flag_path[0])
        unlink(flag_path);
    flag_path[0] = '\0';
    if (err) {
        msg_post(2, err);
        err_free(err);
    }
    // A failure while shutting down is posted but leaves the exit status alone.
    if (errinfo *end = tqv_end())
        msg_post(2, end);
    return status != 0 ? 1 : 0;
}
