// A module program's logger: the custom message log, the debug log, levels, file modes and owners.
#include "module/log/krix_debuglog.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_parmlog.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int kCode = 53000;
constexpr uint32_t kPostFlags = 138;

void post(errinfo *rec)
{
    if (rec)
        msg_post(kPostFlags, rec);
}

errinfo *no_memory()
{
    return msg_create(125662, kCode, "Memory allocation was unsuccessful.");
}

const char *first_value(const attr *attrs, const char *name)
{
    const attr *a = attrlist_find(attrs, name);
    return a && a->values ? a->values->text : nullptr;
}

int64_t decimal(const char *text)
{
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    return v > 0 ? v : 0;
}

uint64_t udecimal(const char *text)
{
    if (!text || !*text || *text == '-')
        return 0;
    return std::strtoull(text, nullptr, 10);
}

// Mode and, when asked, owner of an existing regular file through its own
// descriptor. Returns 0 or an errno value; which step failed in *step.
int set_file_mode_owner(const char *path, mode_t mode, bool set_mode, const struct passwd *pw,
                        const char **step)
{
    // The log lies in a shared directory: only the user's (or root's) own
    // file with one link is changed, never a link's, a FIFO's or another's.
    int fd = -1;
    *step = "mode";
    if (qj_shared_open(path, O_RDONLY, 0, 0, &fd) != 0)
        return errno;
    int rc = 0;
    if (set_mode && fchmod(fd, mode) != 0)
        rc = errno;
    if (!rc && pw) {
        // The database's user writes it too; this process still takes it.
        *step = "owner";
        if (qj_shared_give(fd, pw->pw_uid, pw->pw_gid) != 0)
            rc = errno;
    }
    close(fd);
    return rc;
}

bool read_write(const char *dir)
{
    return access(dir, R_OK | W_OK) == 0;
}

// The default debug and custom log directory; empty when there is none.
std::string default_dir(uint32_t app_type)
{
    if (app_type == KRIX_APP_SAPORACLE || app_type == KRIX_APP_SAPHANA) {
        const char *dir = find_qvrapplogsdir();
        return dir ? dir : "";
    }
    return get_da_logsdir().shown();
}

}  // namespace

int get_dprintf_level(int64_t level)
{
    if (level <= 5)
        return static_cast<int>(level);
    return level <= 9 ? 5 : 9;
}

int get_xbsa_level(int64_t level)
{
    return get_dprintf_level(level);
}

int64_t krix_get_debug_level(tqv_parms_list_t *parms, const attr *attrs)
{
    int64_t level = 0;
    if (parms) {
        if (tqv_error_t err = tqv_parms_list_get(parms, "QVR_DEBUG_LEVEL", &level)) {
            tqv_error_destroy(err);
            level = 0;
        }
    } else {
        level = static_cast<int64_t>(udecimal(first_value(attrs, "QVR_DEBUG_LEVEL")));
    }
    if (level == 0)
        level = static_cast<int64_t>(udecimal(std::getenv("QVR_DEBUG_LEVEL")));
    return level;
}

int get_dprintf(tqv_parms_list_t *parms, const attr *attrs)
{
    if (parms) {
        int32_t on = 0;
        if (tqv_error_t err = tqv_parms_list_get(parms, "QVR_DPRINTF", &on))
            tqv_error_destroy(err);
        else
            return on ? 1 : 0;
    } else if (const char *v = first_value(attrs, "QVR_DPRINTF")) {
        return qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    }
    const char *env = std::getenv("QVR_DPRINTF");
    return qj_yesno(env, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

errinfo *get_app_debug_file(const char *program_name, uint32_t app_type, int64_t pid,
                            int64_t thread_id, char **name_out)
{
    if (name_out) {
        std::free(*name_out);
        *name_out = nullptr;
    }
    if (!program_name || !*program_name)
        return msg_create(72639, kCode, "No binary name is provided.");
    if (!name_out)
        return no_memory();
    std::string name = program_name;
    const char *type = app_type_to_str(app_type);
    if (std::strcmp(type, "Unknown") != 0)
        name += std::string("_") + type;
    char when[601] = "";
    log_i18n_long_time(qj_time(nullptr), when, sizeof when);
    if (when[0])
        name += std::string("_") + when;
    if (pid > 0)
        name += "." + std::to_string(pid);
    if (thread_id > 0)
        name += "_" + std::to_string(thread_id);
    name += ".log";
    *name_out = strdup(name.c_str());
    return *name_out ? nullptr : no_memory();
}

errinfo *check_debug_log_dir(const char *dir, int is_default)
{
    if (!dir || !*dir)
        return nullptr;
    // The default lies in the shared logs directory: it counts only as root's
    // or this user's own directory on a way nobody else can change.
    struct stat st;
    const bool exists = is_default ? qj_shared_exists(dir, QJ_SHARED_DIRECTORY) == 0
                                   : stat(dir, &st) == 0;
    if (is_default) {
        if (!exists) {
            // Its mode goes through the directory made, whatever the umask took away.
            if (qj_shared_dir(dir, 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) != 0)
                return msg_create(
                    72638, kCode,
                    "The default logs directory, %s, does not exist. The software could "
                    "not create the directory due to a lack of permissions.",
                    ARGDESC_FILE, dir);
        } else if (!read_write(dir)) {
            return msg_create(
                73102, kCode,
                "The debug log directory '%s' does not have read and write "
                "permissions. Read and write permissions are required when logging.  ",
                ARGDESC_FILE, dir);
        }
        return nullptr;
    }
    if (!exists)
        return msg_create(73101, kCode, "The diagnostic directory '%s' does not exist.",
                          ARGDESC_FILE, dir);
    if (!read_write(dir))
        return msg_create(73102, kCode,
                          "The debug log directory '%s' does not have read and write permissions. "
                          "Read and write permissions are required when logging.  ",
                          ARGDESC_FILE, dir);
    return nullptr;
}

errinfo *generate_logfile(tqv_parms_list_t *parms, const attr *attrs, const char *program_name,
                          uint32_t app_type, uint32_t per_thread, char **path_out)
{
    int64_t level = 0;
    if (parms) {
        if (tqv_error_t err = tqv_parms_list_get(parms, "QVR_DEBUG_LEVEL", &level)) {
            errinfo *rec = tqv_error_to_errinfo(err);
            tqv_error_destroy(err);
            return rec;
        }
    } else if (attrs) {
        level = decimal(first_value(attrs, "QVR_DEBUG_LEVEL"));
    }
    if (level <= 0)
        level = decimal(std::getenv("QVR_DEBUG_LEVEL"));
    if (level <= 0)
        return nullptr;

    std::string dir;
    if (parms) {
        char *text = nullptr;
        if (tqv_error_t err = tqv_parms_list_get(parms, "QVR_DIAGNOSTIC_DEST", &text))
            tqv_error_destroy(err);
        if (text)
            dir = text;
        std::free(text);
    } else if (const char *v = first_value(attrs, "QVR_DIAGNOSTIC_DEST")) {
        dir = v;
    }
    if (dir.empty())
        if (const char *env = std::getenv("QVR_DIAGNOSTIC_DEST"))
            dir = env;
    bool is_default = dir.empty();
    if (is_default) {
        dir = default_dir(app_type);
        if (dir.empty())
            return msg_create(73103, kCode,
                              "The destination for the debug log file could not be determined.");
    }
    if (errinfo *rec = check_debug_log_dir(dir.c_str(), is_default))
        return rec;
    if (parms) {
        std::string text = std::to_string(level);
        tqv_error_t err = tqv_parms_list_overwrite(parms, "QVR_DEBUG_LEVEL", text.c_str());
        if (!err)
            err = tqv_parms_list_overwrite(parms, "QVR_DIAGNOSTIC_DEST", dir.c_str());
        if (err) {
            errinfo *rec = tqv_error_to_errinfo(err);
            tqv_error_destroy(err);
            return rec;
        }
    }
    int64_t thread_id = per_thread ? static_cast<int64_t>(qj_thread_id(qj_thread_self())) : -1;
    char *name = nullptr;
    if (errinfo *rec = get_app_debug_file(program_name, app_type, getpid(), thread_id, &name))
        return rec;
    char *path = path_concat(dir.c_str(), name);
    std::free(name);
    if (!path)
        return no_memory();
    *path_out = path;
    return nullptr;
}

char *get_custom_log_name(uint32_t app_type)
{
    std::string file;
    switch (app_type) {
    case 1:
        file = "krix_db2.messages." + std::to_string(getuid()) + ".raw";
        break;
    case 2:
        file = "krix_informix.messages.raw";
        break;
    case 3:
    case 6:
        file = "krix_lotus.messages.raw";
        break;
    case 4:
        file = "krix_oracle.messages.raw";
        break;
    case 5:
        file = "krix_sybase.messages.raw";
        break;
    case 7:
        file = "krix_mysql.messages.raw";
        break;
    case 8:
        file = "zvbmadmin.messages.log";
        break;
    case 9:
        file = "zvbmindexadmin.messages.log";
        break;
    case 10:
        file = "kxsap_saporacle.messages.raw";
        break;
    case 11:
        file = "kxsap_saphana.messages.raw";
        break;
    case 12:
        file = "zvbmexptool.messages.log";
        break;
    case 13:
        file = "wagtadmin.messages.log";
        break;
    case 16:
        file = "zvboraasm.messages.log";
        break;
    default:
        return nullptr;
    }
    const std::string dir = default_dir(app_type);
    if (dir.empty())
        return nullptr;
    return strdup((dir + "/" + file).c_str());
}

errinfo *open_custom_log_file(const char *path)
{
    if (path && msg_log_open(path, "Krix", 2))
        return nullptr;
    return msg_create(93145, kCode, "Could not open the log file '%s'.\n", ARGDESC_FILE,
                      path ? path : "");
}

tqv_logger_t krix_create_tqv_logger(const logger_design *design)
{
    if (!design || design->app_type == 0)
        return nullptr;
    char *path = get_custom_log_name(design->app_type);
    // The log lies in a shared directory under a fixed name: a name this
    // user cannot have (a plant, another user's log, root's log it may not
    // write) sends its messages to its own file beside it.
    std::string made;
    int fd = -1;
    if (path && qj_shared_open_beside(path, O_WRONLY | O_APPEND, 0644, 0, &fd, &made) == 0) {
        close(fd);
        free(path);
        path = strdup(made.c_str());
    }
    tqv_logger_t logger = nullptr;
    errinfo *rec = open_custom_log_file(path);
    if (!rec) {
        bool m644 = design->file_mode == 0644;
        const char *step = nullptr;
        // Readable by all and written by its owner alone: the database's user
        // and root each append to a file of their own.
        (void)set_file_mode_owner(path, 0644, true, nullptr, &step);
        logger = tqv_logger_create(path, m644 ? 0x920 : 0x120,
                                   static_cast<int32_t>(design->log_level));
        if (!logger) {
            rec = msg_create(93146, 52000,
                             "Could not create a logger for the custom log file '%s'. Check the "
                             "available memory on the system.\n",
                             ARGDESC_FILE, path);
        } else if (design->console && (!strcasecmp(design->console, "stdout") ||
                                       !strcasecmp(design->console, "stderr"))) {
            if (tqv_error_t err =
                    tqv_logger_add_destination(logger, design->console, TQV_LOG_NEWLINE,
                                               static_cast<int32_t>(design->console_level))) {
                rec = tqv_error_to_errinfo(err);
                tqv_error_destroy(err);
            }
        }
    }
    post(rec);
    std::free(path);
    return logger;
}

int krix_destroy_tqv_logger(tqv_logger_t logger)
{
    tqv_logger_msg_level(logger, 5, "Stop Debugging with tqv logger.");
    tqv_logger_destroy(logger);
    return msg_log_close();
}

errinfo *krix_add_debug_destination(tqv_logger_t logger, const logger_design *design,
                                    tqv_parms_list_t *parms, const attr *attrs, char **path_out)
{
    if (!logger || !design || !design->program_name || (!parms && !attrs))
        return nullptr;
    int64_t level = krix_get_debug_level(parms, attrs);
    if (level <= 0)
        return nullptr;
    uint32_t flags = 0xAB;
    if (level > 8)
        flags |= TQV_LOG_ENTRY_EXIT;
    if (design->own_debug_file == 0)
        flags |= TQV_LOG_DEBUG_FILE;
    if (design->per_thread)
        flags |= TQV_LOG_THREAD_DEBUG;
    if (get_dprintf(parms, attrs) == 1)
        liblvars_set_debug(get_dprintf_level(level));
    char *path = nullptr;
    errinfo *rec = generate_logfile(parms, attrs, design->program_name, design->app_type,
                                    design->per_thread, &path);
    if (!rec && path) {
        if (path_out)
            *path_out = strdup(path);
        tqv_error_t err =
            tqv_logger_add_destination(logger, path, flags,
                                       static_cast<int32_t>(level > INT32_MAX ? INT32_MAX : level));
        if (!err && design->file_mode == 0644)
            err = tqv_logger_add_flags(logger, path, TQV_LOG_MODE_644);
        if (!err)
            err = tqv_logger_init(logger);
        if (err) {
            rec = tqv_error_to_errinfo(err);
            tqv_error_destroy(err);
        }
    }
    if (!rec && path) {
        if (design->file_mode == 0644 && getuid() == 0 && design->owner && *design->owner) {
            if (const struct passwd *pw = qj_getpwnam(design->owner)) {
                const char *step = nullptr;
                (void)set_file_mode_owner(path, 0, false, pw, &step);
            }
        }
        tqv_logger_msg_level(logger, 5, "Start Debugging: %s.", path);
        tqv_logger_system_info(logger);
        krix_dump_cfg_file(logger, 0, parms, attrs);
    }
    post(rec);
    std::free(path);
    return rec;
}

void krix_update_custom_log_owner_permission(tqv_logger_t logger, const logger_design *design)
{
    static const char fn[] = "krix_update_custom_log_owner_permission";
    tqv_logger_entry_msg(logger, fn);
    char *path = nullptr;
    if (!design) {
        tqv_logger_msg_level(logger, 5, "The logger_design is empty.");
    } else if (design->app_type == 0) {
        tqv_logger_msg_level(logger, 5, "The app type is unknown.");
    } else if (!(path = get_custom_log_name(design->app_type))) {
        tqv_logger_msg_level(logger, 5, "Unable to retrieve the custom log file name.");
    } else {
        const char *step = nullptr;
        if (design->file_mode != 0) {
            int rc = set_file_mode_owner(path, design->file_mode & 07777, true, nullptr, &step);
            if (rc)
                tqv_logger_msg_level(logger, 5,
                                     "Unable to change the permission of file '%s' to %04o: %s.",
                                     path, design->file_mode, strerror(rc));
        }
        if (design->file_mode == 0644 && getuid() == 0 && design->owner && *design->owner) {
            if (const struct passwd *pw = qj_getpwnam(design->owner)) {
                int rc = set_file_mode_owner(path, 0, false, pw, &step);
                if (rc)
                    tqv_logger_msg_level(logger, 5,
                                         "Unable to change the owner of file '%s' to '%s': %s.",
                                         path, design->owner, strerror(rc));
            }
        }
    }
    std::free(path);
    tqv_logger_exit_msg(logger, fn, nullptr);
}
