// krixsybcheck: options, login and the consistency checks.
#include "sybase/restore/syb_check.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "backup/sybase/syb_optcheck.h"
#include "backup/sybase/syb_query.h"
#include "backup/sybase/syb_session.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/rap/locators.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"

namespace {

constexpr int Code = 53000;
constexpr const char *Optstring = "+D:o:P:qU:K:v?h";

void usage()
{
    char prog[256] = "krixsybcheck";
    qj_get_progname(prog, sizeof prog);
    msg_print(18129, 50000, 130, "Usage: %s [<options>]\n", ARGDESC_STRING, prog);
    msg_print(18130, 50000, 130, "Options:\n");
    msg_print(24170, 50000, 130, "\t[ -qvh? ]\n");
    msg_print(24171, 50000, 130,
              "\t[ -o ckdb ] [ -o ckdbnoidx ] [ -o ckal ] [ -o ckcat ] [ -o ckstor ]\n");
    msg_print(75631, 50000, 130, "\t-U username -P password\n");
    msg_print(24182, 50000, 130, "\t{SYBASE:/ASE-server-name | \n");
    msg_print(24183, 50000, 130, "\t SYBASE:/ASE-server-name/database-name\n");
    msg_print(24184, 50000, 130, "\t [SYBASE:/ASE-server-name/database-name ...]}\n");
}

uint32_t check_bit(const char *name)
{
    static const struct {
        const char *name;
        uint32_t bit;
    } names[] = {{"ckdb", SYB_DBCC_CHECKDB},
                 {"ckdbnoidx", SYB_DBCC_CHECKDB_NOIDX},
                 {"ckal", SYB_DBCC_CHECKALLOC},
                 {"ckcat", SYB_DBCC_CHECKCATALOG},
                 {"ckstor", SYB_DBCC_CHECKSTORAGE}};
    for (const auto &n : names)
        if (std::strcmp(name, n.name) == 0)
            return n.bit;
    return 0;
}

// The first line of a piped or redirected standard input; a terminal is
// never read.
std::string password_from_stdin()
{
    struct stat st {};
    if (fstat(0, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)))
        return "";
    std::string line;
    std::getline(std::cin, line);
    return line;
}

// Hides -P values from the process list once they are read.
void blank_secrets(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-P"))
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
}

int check_one(CS_COMMAND *command, const syb_check_args &a, const syb_db_info &db,
              const std::string &instance, const std::string &version, bool dbccdb)
{
    const bool ok = syb_run_dbcc(command, db.name, a.checks, version.c_str(), dbccdb, a.verbosity,
                                 a.logger) == CS_SUCCEED;
    if (ok)
        msg_print(53347, 50000, 2,
                  "Consistency check for the database %s in instance %s is successful.\n",
                  ARGDESC_STRING, db.name, ARGDESC_STRING, instance.c_str());
    else
        msg_print(53346, Code, 2,
                  "Error: consistency check for the database %s in instance %s is not "
                  "successful.\n",
                  ARGDESC_STRING, db.name, ARGDESC_STRING, instance.c_str());
    return ok ? 1 : 0;
}

// The debug log in the logs directory when a level is set.
void open_debug_log(syb_check_args *a)
{
    if (a->debug_level <= 0)
        return;
    char *name = nullptr;
    if (errinfo *err = get_app_debug_file("krixsybcheck", KRIX_APP_SYBASE, getpid(), -1, &name)) {
        (void)err;
        return;
    }
    const std::string path = (find_qvrapps_logsdir() / (name ? name : "")).shown();
    std::free(name);
    a->logger = tqv_logger_create(path.c_str(), 15, a->debug_level);
    if (!a->logger)
        return;
    tqv_logger_msg_level(a->logger, 4, "username=%s\n", a->user.empty() ? "NULL" : a->user.c_str());
    tqv_logger_msg_level(a->logger, 4, "saveset_name=%s\n", "NULL");
    tqv_logger_msg_level(a->logger, 4, "debug_level=%d\n", a->debug_level);
}

}  // namespace

syb_check_args::~syb_check_args()
{
    explicit_bzero(password.data(), password.size());
    if (logger)
        tqv_logger_destroy(logger);
}

errinfo *syb_check_parse_args(syb_check_args *a, int argc, char **argv)
{
    static const option longs[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    if (const char *level = std::getenv("QVR_DEBUG_LEVEL"); level && *level)
        a->debug_level = std::atoi(level);
    bool have_password = false;
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, Optstring, longs, nullptr)) != -1;) {
        switch (c) {
        case 'D':
            a->debug_level = std::atoi(optarg);
            break;
        case 'o':
            if (!check_bit(optarg))
                return msg_create(24168, Code,
                                  "Error: invalid check option \"-o %s\" was supplied.\n",
                                  ARGDESC_STRING, optarg);
            a->checks |= check_bit(optarg);
            break;
        case 'P':
            a->password = optarg;
            have_password = true;
            break;
        case 'q':
            a->verbosity = a->verbosity > -1 ? a->verbosity - 1 : -1;
            break;
        case 'U':
            a->user = optarg;
            break;
        case 'K':
            a->userkey = optarg;
            break;
        case 'v':
            ++a->verbosity;
            break;
        case 'h':
        case 'H':
            usage();
            a->help = c == 'H' ? 2 : 1;
            return nullptr;
        default: {
            usage();
            const qj_optscan scan = qj_scan_options(argc, argv, Optstring);
            if (errinfo *named = qj_optscan_error(&scan, argv[0]))
                return named;
            const std::string opt = optopt ? std::string("-") + static_cast<char>(optopt)
                                           : std::string(argv[optind - 1]);
            return msg_create(0, Code, "Unknown option or missing value: %s\n", ARGDESC_STRING,
                              opt.c_str());
        }
        }
    }
    blank_secrets(argc, argv);
    open_debug_log(a);
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (operands.empty()) {
        usage();
        return msg_create(72875, Code, "Specify a database or an instance to check.\n");
    }
    if (errinfo *err = syb_build_ssname_list(operands, &a->nodes))
        return err;
    if (a->userkey.empty())
        if (errinfo *err = syb_check_username(a->user.c_str()))
            return err;
    if (errinfo *err = syb_validate_db_list(a->nodes))
        return err;
    if (!have_password)
        a->password = password_from_stdin();
    return nullptr;
}

int syb_check_databases(CS_COMMAND *command, const syb_check_args &a)
{
    char *version = nullptr;
    bool at_least = false;
    if (errinfo *err = syb_get_version(command, "11.0.0", &version, &at_least, a.logger)) {
        msg_post(2, err);
        return 0;
    }
    const std::string text = version ? version : "";
    std::free(version);
    syb_db_list dbs{};
    if (get_database_list_state(command, &dbs, 0, a.logger) != CS_SUCCEED)
        return 0;
    const bool dbccdb = syb_dbccdb_exists(&dbs, a.logger);
    int result = 1;
    if (!a.nodes.front().db.empty()) {
        for (const syb_ssname &node : a.nodes) {
            const int at = syb_find_db_index(node.db.c_str(), &dbs, a.logger);
            if (at < 0) {
                msg_print(24100, 50000, 2, "Error: cannot find database %s in instance %s.\n",
                          ARGDESC_STRING, node.db.c_str(), ARGDESC_STRING, node.instance.c_str());
                continue;
            }
            // Any failed check fails the run, not only the last one.
            if (check_one(command, a, dbs.dbs[at], node.instance, text, dbccdb) != 1)
                result = 0;
        }
    } else {
        for (int32_t i = 0; i < dbs.count && dbs.dbs; ++i)
            if (check_one(command, a, dbs.dbs[i], a.nodes.front().instance, text, dbccdb) != 1)
                result = 0;
    }
    syb_dbinfo_list_free(&dbs);
    return result;
}

int syb_check_run(const syb_check_args &a)
{
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    const auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    CS_RETCODE status = syb_login(a.verbosity, a.nodes.front().instance.c_str(), opt(a.user),
                                  opt(a.password), opt(a.userkey), &context, &connection, &command);
    if (status != CS_SUCCEED)
        return -1;
    status = syb_check_databases(command, a) == 1 ? CS_SUCCEED : CS_FAIL;
    const CS_RETCODE out = syb_logout(&context, &connection, &command, status);
    return status == CS_SUCCEED && out == CS_SUCCEED ? 0 : -1;
}

int syb_check_main(int argc, char **argv)
{
    *printby_utf8() = 1;
    if (argc > 0 && argv[0])
        qj_set_progname(argv[0]);
    syb_check_args a;
    // Every answer the command line gives comes before any server.
    errinfo *err = syb_check_parse_args(&a, argc, argv);
    if (err || a.help) {
        if (err)
            msg_post(2, err);
        return a.help == 2 ? 0 : 255;
    }
    char *mesdir = find_krix_mes_dir();
    err = tqv_init("qvr-syb", mesdir, argc, argv);
    std::free(mesdir);
    if (err) {
        msg_post(2, err);
        return 255;
    }
    char host[257] = "";
    if (!qj_getlocalhost(host, 256))
        host[0] = '\0';
    qvrlib_init(host);
    int status = 255;
    if (syb_load_ocs_api(a.logger) != 0)
        msg_print(43394, Code, 2,
                  "Failed to open OCS library. Please ensure dynamic library path is set to "
                  "appropriate OCS library path.\n");
    else if (syb_check_run(a) == 0)
        status = 0;
    if (errinfo *end = tqv_end())
        msg_post(2, end);
    return status;
}
