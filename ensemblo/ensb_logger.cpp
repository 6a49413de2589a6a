// The Ensemblo programs' raw log, debug logger, start-up information and list dumps.
#include "ensemblo/ensb_logger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/app/krix_product.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"

extern char **environ;

static const char Raw_log_name[] = "krix_ensb.messages.raw";

static void open_raw_log(ensb_parms_t *parms)
{
    const qj_shared_path dir = find_qvrapps_logsdir();
    if (dir.empty())
        return;
    const std::string path = (dir / Raw_log_name).shown();
    // The log opener refuses a name planted in the shared directory. Root and
    // the application's user each append to a file of their own (the other's
    // log beside it), so nobody else can write records into it.
    FILE *log = msg_log_open(path.c_str(), product_get_module_name(), 2);
    if (!log) {
        msg_log_close();
        return;
    }
    parms->raw_log_open = 1;
}

// "-D" followed by a separate argument that starts with a digit.
static int level_from_argv(char **argv, bool *found)
{
    *found = false;
    for (int i = 1; argv && argv[i]; i++)
        if (strcmp(argv[i], "-D") == 0 && argv[i + 1] &&
            isdigit(static_cast<unsigned char>(argv[i + 1][0]))) {
            *found = true;
            return atoi(argv[i + 1]);
        }
    return 0;
}

static bool writable_dir(const std::string &dir)
{
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

void ensb_logger_init(char **argv, const char *program_name, ensb_parms_t *parms)
{
    if (!parms)
        return;
    if (!parms->raw_log_open)
        open_raw_log(parms);
    bool found = false;
    int64_t level = level_from_argv(argv, &found);
    if (!found && parms->parms_list)
        if (tqv_error_t err = tqv_parms_list_get(parms->parms_list, "QVR_DEBUG_LEVEL", &level)) {
            tqv_error_destroy(err);
            return;
        }
    if (level <= 0)
        return;
    uint32_t flags = Ensb_logger_flags;
    if (level > 4)
        flags |= 0x8;
    if (level > 8)
        flags |= 0x4;
    const qj_shared_path logs = find_qvrapps_logsdir();
    std::string logs_dir = logs.empty() ? "." : logs.shown();
    std::string dest = logs_dir;
    if (parms->parms_list) {
        char *text = nullptr;
        if (!tqv_parms_list_get_string(parms->parms_list, "QVR_DIAGNOSTIC_DEST", &text) && text)
            dest = text;
        free(text);
        int32_t dprintf_on = 0;
        if (tqv_error_t err = tqv_parms_list_get(parms->parms_list, "QVR_DPRINTF", &dprintf_on))
            tqv_error_destroy(err);
        else if (dprintf_on)
            flags |= 0x10;
    }
    bool keep = parms->logger && dest == logs_dir;
    if (keep) {
        tqv_error_destroy(
            tqv_logger_set_level(parms->logger, nullptr, static_cast<int32_t>(level)));
        tqv_error_destroy(tqv_logger_add_flags(parms->logger, nullptr, flags));
    } else {
        tqv_logger_destroy(parms->logger);
        parms->logger = nullptr;
        char *name = nullptr;
        if (errinfo *err = get_app_debug_file(program_name, KRIX_APP_ENSB, getpid(), 0, &name)) {
            msg_free(err);
            return;
        }
        for (const std::string &dir : {dest, logs_dir}) {
            if (!writable_dir(dir))
                continue;
            tqv_logger_t logger = tqv_logger_create((dir + "/" + name).c_str(), flags,
                                                    static_cast<int32_t>(level));
            if (logger && !tqv_logger_init(logger)) {
                parms->logger = logger;
                free(parms->diag_dest);
                parms->diag_dest = strdup(dir.c_str());
                break;
            }
            tqv_logger_destroy(logger);
        }
        free(name);
    }
    parms->debug_level = static_cast<int32_t>(level);
    ensb_log_startup_info(parms->logger, argv, parms);
}

void ensb_log_startup_info(tqv_logger_t logger, char **argv, ensb_parms_t *parms)
{
    if (!logger || !parms || parms->startup_logged || parms->debug_level <= 4)
        return;
    tqv_logger_system_info(logger);
    ensb_log_charpp(logger, "The input command line options are:", "argv", 0, argv);
    ensb_log_charpp(logger, "The startup environment setting is:", nullptr, 1, environ);
    parms->startup_logged = 1;
}

void ensb_log_cfg_parms(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (errinfo *err = ensb_check_interrupt()) {
        msg_free(err);
        return;
    }
    if (!parms) {
        ensb_msg_parm_not_set(logger, "parms");
        return;
    }
    struct {
        tqv_parms_list_t *list;
        const char *label;
    } lists[] = {
        {parms->parms_list, "common_parms_list"},
        {parms->backup_cfg ? parms->backup_cfg->backup_comm_parms_list : nullptr,
         "backup_comm_parm_list"},
        {parms->backup_cfg ? parms->backup_cfg->full_backup_parms_list : nullptr,
         "full_backup_parms_list"},
        {parms->backup_cfg ? parms->backup_cfg->incr_backup_parms_list : nullptr,
         "incr_backup_parms_list"},
        {parms->backup_cfg ? parms->backup_cfg->txnlog_backup_parms_list : nullptr,
         "txnlog_backup_parms_list"},
        {parms->recover_cfg ? parms->recover_cfg->recover_parms_list : nullptr,
         "recover_parms_list"},
    };
    for (auto &entry : lists) {
        if (!entry.list)
            continue;
        tqv_logger_msg_level(logger, 5, "------- Start of %s -------", entry.label);
        krix_log_parms_list(logger, entry.list);
        tqv_logger_msg_level(logger, 5, "-------- End of %s --------\n", entry.label);
    }
}

errinfo *ensb_qvr_env_init(tqv_logger_t, int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    *printby_utf8() = 1;
    product_whatinfo();
    if (argc > 0 && argv && argv[0])
        qj_set_progname(argv[0]);
    _qjinit("qvr-krix", argc, argv);
    const char *origin = argc > 0 && argv ? find_origin(argv[0]) : nullptr;
    const char *current = getenv("QVR_QXPATH");
    if (origin && *origin && (!current || !*current))
        setenv("QVR_QXPATH", origin, 1);
    return nullptr;
}

void ensb_client_init()
{
    char host[256] = "";
    qj_gethostname(host, sizeof host);
    qvrlib_init(host);
}

void ensb_set_signal_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    regevent(signal_number, &action);
}

errinfo *ensb_get_client_setting(tqv_logger_t)
{
    return nullptr;
}
