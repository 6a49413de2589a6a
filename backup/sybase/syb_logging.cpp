// The Sybase run's raw message log and debug logger.
#include "backup/sybase/syb_logging.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_product.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Sets up the message logger, the raw message log and the debug logger of a run, and posts
// messages for the rest of the program. syb_init_logging comes first; syb_choose_log_file can then
// replace the debug logger with one on a generated file. Both read the debug level and dprintf
// setting into the options record before syb_set_debug_logger uses them.
constexpr uint32_t Debug_flags = 47;

bool dprintf_set(tqv_parms_list_t *parms)
{
    return krix_parm_says_yes(krix_parm_text(parms, "QVR_DPRINTF"));
}

}  // namespace

void syb_set_debug_logger(syb_options *o, const char *file, int dprintf)
{
    if (!file || !*file)
        return;
    if (o->logger)
        tqv_logger_destroy(o->logger);
    // With dprintf the debug file bit is added to the base flags, so 47 becomes 63.
    const uint32_t flags = dprintf ? Debug_flags | TQV_LOG_DEBUG_FILE : Debug_flags;
    // A debug file that cannot be made costs the debug log, not the backup.
    o->logger = tqv_logger_create(file, flags, o->debug_level);
    liblvars_set_debug(dprintf ? get_dprintf_level(o->debug_level) : 0);
}

// Takes ownership of e, which is freed whichever way it was posted; the caller must not use it
// afterwards.
void syb_post_message(syb_options *o, errinfo *e)
{
    if (!e)
        return;
    if (o && o->message_logger)
        tqv_logger_errinfo_msg(o->message_logger, e);
    else
        msg_post(1, e);
    err_free(e);
}

errinfo *syb_init_logging(syb_options *o, tqv_parms_list_t *parms, const char *logs_dir)
{
    if (!o->message_logger) {
        o->message_logger = tqv_logger_create("stdout", 32, 0);
        // The pool's workers post on it too.
        if (!o->message_logger || tqv_logger_enable_mutex(o->message_logger) != nullptr)
            return msg_create(72159, 53000, "Memory allocation failure!");
    }
    const std::string dir = logs_dir ? logs_dir : find_qvrapps_logsdir().shown();
    const std::string raw = dir + "/krix_sybase.messages.raw";
    if (!msg_log_open(raw.c_str(), product_get_module_name(), 2))
        msg_log_close();
    // Text that is empty or not a number gives 0, which below means no debug logger.
    o->debug_level = std::atoi(krix_parm_text(parms, "QVR_DEBUG_LEVEL").c_str());
    o->dprintf = dprintf_set(parms);
    if (tqv_error_t e = tqv_logger_set_level(o->message_logger, nullptr, o->debug_level))
        tqv_error_destroy(e);
    const std::string file = krix_parm_text(parms, "QVR_DEBUG_FILE");
    // A logger that already exists is kept, and the global debug level is set to 0 in that case
    // too.
    if (o->debug_level <= 0 || file.empty() || o->logger) {
        liblvars_set_debug(0);
        return nullptr;
    }
    syb_set_debug_logger(o, file.c_str(), o->dprintf);
    if (o->message_logger)
        if (tqv_error_t e = tqv_logger_set_level(o->message_logger, nullptr, o->debug_level))
            tqv_error_destroy(e);
    return nullptr;
}

errinfo *syb_choose_log_file(syb_options *o, tqv_parms_list_t *parms)
{
    char *path = nullptr;
    if (errinfo *err = generate_logfile(parms, nullptr, "krixsave", KRIX_APP_SYBASE, 0, &path)) {
        std::free(path);
        return err;
    }
    // Copied so that the C string can be freed at once, ahead of the returns below.
    const std::string file = path ? path : "";
    std::free(path);
    if (file.empty())
        return nullptr;
    // Done before the logger is replaced, so an error here leaves the current debug logger in
    // place.
    if (tqv_error_t e = tqv_parms_list_overwrite(parms, "QVR_DEBUG_FILE", file.c_str())) {
        errinfo *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        return err;
    }
    // Unlike syb_init_logging, this does not test the level: a chosen file gets a logger even at
    // level 0.
    o->debug_level = std::atoi(krix_parm_text(parms, "QVR_DEBUG_LEVEL").c_str());
    o->dprintf = dprintf_set(parms);
    syb_set_debug_logger(o, file.c_str(), o->dprintf);
    return nullptr;
}
