// krixdb2sync's command line, resource file, log and lock around DB2History.
#include "db2/tools/db2sync_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/acs/acs_entry.h"
#include "db2/acs/acs_logger.h"
#include "db2/qvrdb2_params.h"
#include "db2/tools/db2sync_history.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr const char *kProgram = "krixdb2sync";
constexpr const char *kOptions = ":c:s:";

std::string lower(const char *text)
{
    std::string out = text ? text : "";
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool blank(const char *text)
{
    return !text || std::strspn(text, " \t") == std::strlen(text);
}

void post_stderr(errinfo *err)
{
    if (err)
        msg_post(MSG_STDERR, err);
}

int debug_level(const attr *attrs)
{
    const char *v = attrlist_getvalue(attrs, "QVR_DEBUG_LEVEL");
    if (!v || !*v)
        return 0;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end && !*end && n >= 0 && n <= 9 ? static_cast<int>(n) : 9;
}

// The log: generate_logfile's choice, else kxdb2/krixdb2sync.log in the
// applications' log directory. 0 or -1.
int open_log(const attr *attrs)
{
    char *chosen = nullptr;
    if (errinfo *err = generate_logfile(nullptr, attrs, "libkrixdb2_acs_cat", KRIX_APP_DB2, 0,
                                        &chosen))
        err_free(err);
    std::string path = chosen ? chosen : "";
    std::free(chosen);
    if (path.empty()) {
        const char *logs = find_qvrapplogsdir();
        if (!logs || !*logs)
            return -1;
        const std::string dir = std::string(logs) + "/kxdb2";
        qj_mkdirpath(dir.c_str(), 0755);
        path = dir + "/" + kProgram + ".log";
    }
    const char *type = attrlist_getvalue(attrs, "QVR_LOGGER_TYPE");
    const int logger_type = !type || !*type || std::strcmp(type, "1") == 0 ? 1 : 2;
    const char *dprintf = attrlist_getvalue(attrs, "QVR_DPRINTF");
    const int pass = qj_yesno(dprintf, QJ_TRUE_ELSE_NO) == QJ_WORD_YES ? 1 : 0;
    if (errinfo *err = create_logger(logger_type, path.data(), debug_level(attrs), pass)) {
        post_stderr(err);
        return -1;
    }
    return 0;
}

void report_all_failed(const db2sync_sstime_map &sstimes)
{
    for (const auto &[key, value] : sstimes) {
        msg_print(0, 53000, MSG_STDOUT, "%s: %s catalog deletion failed\n", ARGDESC_STRING,
                  kProgram, ARGDESC_STRING, key);
        fflush(stdout);
    }
}

}  // namespace

void sync_usage(FILE *stream, const char *program)
{
    std::fprintf(stream, "Usage:%s  -s server -c client sstime1 [.... sstimen] \n", program);
}

int db2sync_precheck(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            sync_usage(stdout, kProgram);
            return 1;
        }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, argv[i]);
            sync_usage(stderr, kProgram);
            return -1;
        }
    }
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;) {
        if (c == '?' || c == ':') {
            if (c == '?')
                std::fprintf(stderr, "%s: unknown option -%c\n", kProgram, optopt);
            else
                std::fprintf(stderr, "%s: option -%c needs a value\n", kProgram, optopt);
            sync_usage(stderr, kProgram);
            return -1;
        }
    }
    optind = 1;
    return 0;
}

int check_resfile(attr **attrs)
{
    AcsTrace t("check_resfile()");
    if (!attrs || !*attrs)
        return -1;
    const char *db2path = attrlist_getvalue(*attrs, "DB2PATH");
    if (!blank(db2path)) {
        const size_t n = std::strlen(db2path);
        const std::string bin = std::string(db2path) + (db2path[n - 1] == '/' ? "db2" : "/db2");
        attrlist_add(attrs, "DB2BINPATH", bin.c_str());
        if (access(bin.c_str(), X_OK) != 0) {
            setErrorInfo(msg_create(69352, 53000, "ERROR: %s is not accessible", ARGDESC_STRING,
                                    bin.c_str()));
            return -1;
        }
    }
    const char *mode = attrlist_getvalue(*attrs, "QVR_DB2CAT_MODE");
    if (blank(mode)) {
        setErrorInfo(msg_create(69403, 5, "ERROR: Please specify %s parameter in the res file.\n",
                                ARGDESC_STRING, "QVR_DB2CAT_MODE"));
        return -1;
    }
    if (lower(mode) != "enabled" && lower(mode) != "disabled") {
        setErrorInfo(msg_create(107883, 5,
                                "ERROR: Invalid value is specified for the %s parameter. Valid "
                                "values are ENABLED or DISABLED.\n",
                                ARGDESC_STRING, "QVR_DB2CAT_MODE"));
        return -1;
    }
    const char *remove = attrlist_getvalue(*attrs, "QVR_REMOVE_ON_FAILURE");
    const qj_yesno_answer says = qj_yesno(remove, QJ_TRUE_FALSE_WORDS);
    if (!remove || says == QJ_WORD_NO)
        return 0;
    if (says == QJ_WORD_YES) {
        msg_print(0, 52000, MSG_STDOUT, "%s: Control: REMOVE_ON_FAILURE\n", ARGDESC_STRING,
                  kProgram);
        fflush(stdout);
        return 0;
    }
    setErrorInfo(msg_create(69404, 5,
                            "ERROR: Invalid value specified for the %s paramter. Valid values "
                            "are TRUE or FALSE.\n",
                            ARGDESC_STRING, "QVR_REMOVE_ON_FAILURE"));
    return -1;
}

int process_resfile(attr **attrs)
{
    AcsTrace t("process_resfile((attrlist **)");
    const char *res = find_qvrapps_resdir();
    if (!res || !*res) {
        msg_print(69399, 52000, MSG_STDERR, "Can't find qvr res directory path %s\n",
                  ARGDESC_STRING, "");
        return -1;
    }
    if (find_qvrapps_tmpdir().empty())
        msg_print(69400, 52000, MSG_STDERR, "Can't find qvr tmp directory path %s", ARGDESC_STRING,
                  "");
    const std::string path = std::string(res) + "/kxdb2.res";
    attr *list = nullptr;
    if (errinfo *err = kxdb2utl_process_cfg_file(path.c_str(), &list))
        msg_post(MSG_STDOUT, err);
    if (!list)
        msg_print(134024, 5, MSG_STDERR, "The input attribute list is empty.\n");
    *attrs = list;
    if (open_log(list) != 0)
        return -1;
    if (check_resfile(attrs) != 0) {
        if (!getErrorInfo())
            setErrorInfo(msg_create(69398, 53000, "ERROR: The res file is not valid"));
        return -1;
    }
    return 0;
}

int check_instance(const DB2History *history)
{
    if (history)
        return 0;
    setErrorInfo(msg_create(68298, 5, "Invalid instance %s\n", ARGDESC_STRING, "DB2History"));
    return -1;
}

int parse_db2CatOptions(int argc, char **argv, attr **attrs, int resfile_result,
                        DB2History **history)
{
    AcsTrace t("parse_db2CatOptions()");
    *history = nullptr;
    if (argc < 2) {
        sync_usage(stderr, kProgram);
        return -1;
    }
    const char *client = nullptr, *server = nullptr;
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;) {
        if (c == 'c')
            client = optarg;
        else if (c == 's')
            server = optarg;
    }
    for (const auto &[value, name] : {std::pair{client, "client"}, std::pair{server, "server"}})
        if (!value || !*value) {
            sync_usage(stderr, kProgram);
            msg_print(69396, 3, MSG_STDERR, "ERROR: Invalid value specified for %s\n",
                      ARGDESC_STRING, name);
            return -1;
        }
    attrlist_set(attrs, "QVR_CLIENT", client);
    attrlist_set(attrs, "QVR_SERVER", server);
    db2sync_sstime_map sstimes;
    for (int i = optind; i < argc; ++i)
        sstimes.emplace(argv[i], argv[i]);
    if (sstimes.empty()) {
        sync_usage(stderr, kProgram);
        return -1;
    }
    DB2History *made = DB2History::getInstance();
    if (check_instance(made) != 0)
        return -1;
    made->setCfgAttrList(*attrs);
    if (resfile_result != 0) {
        report_all_failed(sstimes);
        setErrorInfo(msg_create(69398, 53000, "ERROR: The res file is not valid"));
        delete made;
        return -1;
    }
    made->setSstimeValues(sstimes);
    *history = made;
    return 0;
}

int process_sstimes(DB2History *history)
{
    AcsTrace t("process_sstimes()");
    // A run that cannot start the work still gives each save time its verdict.
    auto failed = [history] {
        report_all_failed(history->sstimeValues());
        delete history;
        return -1;
    };
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty()) {
        msg_print(134154, 52000, MSG_STDERR, "Unable to find the temporary directory path '%s'.",
                  ARGDESC_STRING, "");
        return failed();
    }
    qj_shared_path lock = tmp / "krixdb2sync.lock";
    qj_shared_dir(tmp, 0755, QJ_SHARED_PARENTS, nullptr);
    // What another user put at the name first costs the run nothing: root
    // moves it aside whole and makes the lock anew, another user locks its
    // own name beside it. 0600, so that nobody else can open the lock to hold it.
    int fd = -1;
    if (qj_shared_open_beside(lock, O_WRONLY | O_CREAT, 0600,
                              QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd, &lock) != 0) {
        setErrorInfo(msg_create(69405, 5, "Could not create the KRIXDB2SYNC lock file '%s'.",
                                ARGDESC_STRING, lock.shown()));
        return failed();
    }
    close(fd);
    // The environment's deadlines bound the run's waits on the server and
    // on the lock; a value that is no number of seconds stops the run.
    if (errinfo *e = mm_load_deadlines()) {
        setErrorInfo(e);
        return failed();
    }
    // Waited for while another run holds it: no longer than the receive
    // deadline in force.
    int timed_out = 0;
    FILE *held = tqv_flock_within(lock.shown(), qvr_recv_deadline_sec(),
                                  "the KRIXDB2SYNC lock file", &timed_out);
    if (!held) {
        setErrorInfo(
            timed_out
                ? msg_create(0, 5,
                             "Could not get a lock on the KRIXDB2SYNC lock file '%s': another run "
                             "held it past the receive deadline (%d s).",
                             ARGDESC_STRING, lock.shown(), ARGDESC_INT,
                             longtostr(static_cast<long>(qvr_recv_deadline_sec())))
                : msg_create(69406, 5, "Could not get a lock on the KRIXDB2SYNC lock file '%s'.",
                             ARGDESC_STRING, lock.shown()));
        return failed();
    }
    const int rc = history->execute();
    if (rc != 0)
        setErrorInfo(history->getErrorInfo());
    delete history;
    tqv_funlock(held);
    return rc;
}

void finish_run(errinfo *err, attr *attrs)
{
    // The ACS library keeps its last error; it is logged, not freed, here.
    if (err)
        log_errinfo(err);
    attrlist_free(attrs);
    close_logger();
}

int db2sync_main(int argc, char **argv)
{
    if (const int p = db2sync_precheck(argc, argv); p != 0)
        return p > 0 ? 0 : DB2SYNC_EXIT_FAILED;
    if (argc < 2) {
        sync_usage(stderr, kProgram);
        return DB2SYNC_EXIT_FAILED;
    }
    char *mes = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-kxdb2", mes, argc, argv);
    std::free(mes);
    if (init) {
        post_stderr(init);
        err_free(init);
        finish_run(nullptr, nullptr);
        return DB2SYNC_EXIT_FAILED;
    }
    printby_utf8();
    product_whatinfo();
    qj_set_progname(argv[0]);
    attr *attrs = nullptr;
    const int res = process_resfile(&attrs);
    if (res != 0)
        log_errinfo(getErrorInfo());
    DB2History *history = nullptr;
    if (parse_db2CatOptions(argc, argv, &attrs, res, &history) != 0 ||
        process_sstimes(history) != 0) {
        finish_run(getErrorInfo(), attrs);
        return DB2SYNC_EXIT_FAILED;
    }
    finish_run(nullptr, attrs);
    return 0;
}
