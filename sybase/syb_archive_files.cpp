// libkrixaseapi's logs, options dump and concurrent-full check.
#include "sybase/syb_archive_files.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrtext.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_product.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/syb_state.h"

namespace {

// Sets up the logs of a session, writes the dry run's options dump and reads the backup state
// before a one-stripe dump. Settings are looked up by name in an attribute list, where the first
// value counts. syb_setup_debug leaves its results in debug_file, debug_level and logger, which
// the environment builder and the error log rely on later, so it has to run before them.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool truthy(const char *v)
{
    return qj_yesno(v) == QJ_WORD_YES;
}

}  // namespace

errinfo *syb_setup_debug(syb_session_t *s, const attr *list)
{
    const qj_shared_path logs = find_qvrapps_logsdir();
    if (!logs.empty()) {
        if (!msg_log_open((logs / "krix_sybase.messages.raw").shown(), product_get_module_name(),
                          2))
            msg_log_close();
    }
    // No level, or one that atoi reads as 0 or less, is a success without a debug log: debug_file
    // and logger are left as they were. The raw message log above does not depend on the level.
    const char *level = first_value(list, "QVR_DEBUG_LEVEL");
    if (!level)
        return nullptr;
    s->debug_level = std::atoi(level);
    if (s->debug_level <= 0)
        return nullptr;
    const char *dest = first_value(list, "QVR_DIAGNOSTIC_DEST");
    const std::string dir = dest && *dest ? dest : logs.shown();
    if (dir.empty())
        return msg_create(72159, 53000, "Memory allocation failure!");
    char *file = nullptr;
    if (errinfo *e = get_app_debug_file("libkrixaseapi", 5, getpid(), -1, &file)) {
        std::free(file);
        return e;
    }
    if (!file || !*file) {
        std::free(file);
        return msg_create(73039, 53000, "We could not construct the debug file name.");
    }
    // Stored before the logger exists, so after a logger failure syb_set_error still writes its
    // error log to this path.
    s->debug_file = dir + "/" + file;
    std::free(file);
    s->logger = tqv_logger_create(s->debug_file.c_str(), 3, s->debug_level);
    if (!s->logger)
        return msg_create(72159, 53000, "Memory allocation failure!");
    if (tqv_error_t err = tqv_logger_init(s->logger)) {
        tqv_logger_destroy(s->logger);
        // Reset so that the session's destructor does not destroy the logger a second time.
        s->logger = nullptr;
        char *text = tqv_error_get_ascii_text(err);
        tqv_error_destroy(err);
        errinfo *e = msg_create(0, 53000, "%s", ARGDESC_STRING,
                                text ? text : "The debug log could not be opened.");
        std::free(text);
        return e;
    }
    if (get_dprintf(nullptr, list)) {
        tqv_error_destroy(tqv_logger_add_flags(s->logger, nullptr, TQV_LOG_DEBUG_FILE));
        liblvars_set_debug(s->debug_level);
    } else {
        liblvars_set_debug(0);
    }
    return nullptr;
}

void syb_dump_options(attr **list)
{
    if (!truthy(first_value(*list, "QVR_DRYRUN")))
        return;
    const qj_shared_path logs = find_qvrapps_logsdir();
    if (logs.empty())
        return;
    qj_shared_dir(logs, 01777, QJ_SHARED_PARENTS, nullptr);
    // The logs directory is shared: a name this user cannot have costs it
    // only the name.
    qj_shared_path made;
    FILE *f = qj_shared_fopen_beside(logs / "krix_options_dump.log", "a", 0644, 0, &made);
    if (!f)
        return;
    // Goes into the caller's own list, so the entry is still there after the return and also
    // appears in the printout below.
    attrlist_set(list, "PROCESS ID", std::to_string(getpid()).c_str());
    std::fprintf(f, "*********** Sybase Library Parameters (Start) ******************\n");
    std::fprintf(f, "Process ID: %d\n", static_cast<int>(getpid()));
    attrlist_print(f, *list);
    std::fprintf(f, "*********** Sybase Library Parameters (End) ******************\n\n");
    std::fclose(f);
}

// Decides by the stripe count alone and does not look at dump_type. What read_backup_state_file
// returns is passed on unchanged.
errinfo *syb_check_concurrent_full(const syb_session_t *s)
{
    // No XBSA session yet, so the default start retries.
    if (s->stripes != 1)
        return nullptr;
    return read_backup_state_file(s->server.c_str(), s->db.c_str(), 0, 4);
}
