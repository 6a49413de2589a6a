// The MySQL recovery: work flows, krixmysqlrestore runs, point in time and the instance's shutdown, start and replay.
#include "recover/damysql_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "backup/mysql/mysql_api.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_job.h"
#include "recover/da_utility.h"

namespace {

// Names the parameters that runOne copies from the parameter list into the configuration file for
// krixmysqlrestore; a name absent here is not written to that file. A work flow pairs such a set
// with a mandatory list, and a mandatory name must also stand in the set it is paired with,
// because CheckMandatoryParms looks at the copied attributes and not at the parameter list. The
// extract flow and the extract-and-prepare flow share this set.
const std::vector<const char *> kExtractSet = {"ZVLINK_COMPRESSED_RESTORE",
                                               "LD_LIBRARY_PATH",
                                               "MYSQL_BACKUP_DIR",
                                               "MYSQL_BACKUP_NAME",
                                               "MYSQL_CFG_FILE",
                                               "MYSQL_COMPRESS",
                                               "MYSQL_EXTRACT_PATHS",
                                               "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                                               "MYSQL_INNODB_LOG_FILE_SIZE",
                                               "MYSQL_MEB_OPTIONS",
                                               "MYSQL_MEB_PATH",
                                               "MYSQL_PIT",
                                               "MYSQL_RESTORE_OPERATION",
                                               "QVR_CLIENT",
                                               "QVR_DEBUG_LEVEL",
                                               "QVR_DIAGNOSTIC_DEST",
                                               "QVR_DPRINTF",
                                               "QVR_RECOV_INTERACT",
                                               "QVR_RECOVER_TIME",
                                               "QVR_SERVER",
                                               "PATH"};
// Checked by ExtractData against kExtractSet. Unlike the prepare list below, it also demands the
// two InnoDB log parameters.
const std::vector<const char *> kExtractMandatory = {"QVR_CLIENT",
                                                     "QVR_RECOV_INTERACT",
                                                     "QVR_SERVER",
                                                     "MYSQL_BACKUP_NAME",
                                                     "MYSQL_BACKUP_DIR",
                                                     "MYSQL_CFG_FILE",
                                                     "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                                                     "MYSQL_INNODB_LOG_FILE_SIZE",
                                                     "MYSQL_MEB_PATH",
                                                     "MYSQL_RESTORE_OPERATION"};
// Checked by ExtractAndPrepare, again against the attributes copied through kExtractSet, so a name
// added here has to be added there too.
const std::vector<const char *> kPrepareMandatory = {"MYSQL_CFG_FILE",          "MYSQL_BACKUP_DIR",
                                                     "MYSQL_BACKUP_NAME",       "MYSQL_MEB_PATH",
                                                     "MYSQL_RESTORE_OPERATION", "QVR_CLIENT",
                                                     "QVR_RECOV_INTERACT",      "QVR_SERVER"};
// MYSQL_RESTORE_OPERATION is left out on purpose of the flow: copy back is the operation that
// applies when that parameter is absent or empty, as GetRestoreType reads it. MYSQL_DATADIR and
// MYSQL_BINLOG are here and not in kExtractSet, since copying back needs the data directory and
// may need the range of binary logs.
const std::vector<const char *> kCopyBackSet = {"ZVLINK_COMPRESSED_RESTORE",
                                                "LD_LIBRARY_PATH",
                                                "MYSQL_BACKUP_DIR",
                                                "MYSQL_BACKUP_NAME",
                                                "MYSQL_BINLOG",
                                                "MYSQL_CFG_FILE",
                                                "MYSQL_COMPRESS",
                                                "MYSQL_DATADIR",
                                                "MYSQL_EXTRACT_PATHS",
                                                "MYSQL_INNODB_LOG_FILE_SIZE",
                                                "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                                                "MYSQL_MEB_OPTIONS",
                                                "MYSQL_MEB_PATH",
                                                "MYSQL_PIT",
                                                "QVR_CLIENT",
                                                "QVR_DIAGNOSTIC_DEST",
                                                "QVR_DEBUG_LEVEL",
                                                "QVR_DPRINTF",
                                                "QVR_RECOVER_TIME",
                                                "QVR_RECOV_INTERACT",
                                                "QVR_SERVER",
                                                "PATH"};
// MYSQL_BINLOG is not demanded, because it is set by GetMySQLPITParm in a point in time restore
// and a plain copy back goes without it.
const std::vector<const char *> kCopyBackMandatory = {"MYSQL_BACKUP_DIR",   "MYSQL_BACKUP_NAME",
                                                      "MYSQL_CFG_FILE",     "MYSQL_DATADIR",
                                                      "MYSQL_MEB_PATH",     "QVR_CLIENT",
                                                      "QVR_RECOV_INTERACT", "QVR_SERVER"};
// Serves both the binlog work flow and the binary log step of a point in time restore, which
// passes its own duplicate of the parameter list to BinlogRestore.
const std::vector<const char *> kBinlogSet = {"ZVLINK_COMPRESSED_RESTORE",
                                              "LD_LIBRARY_PATH",
                                              "MYSQL_BACKUP_DIR",
                                              "MYSQL_BINLOG",
                                              "MYSQL_COMPRESS",
                                              "MYSQL_EXTRACT_PATHS",
                                              "MYSQL_MEB_OPTIONS",
                                              "MYSQL_MEB_PATH",
                                              "QVR_CLIENT",
                                              "QVR_DEBUG_LEVEL",
                                              "QVR_DIAGNOSTIC_DEST",
                                              "QVR_DPRINTF",
                                              "MYSQL_PIT",
                                              "MYSQL_RESTORE_OPERATION",
                                              "QVR_RECOV_INTERACT",
                                              "QVR_RECOVER_TIME",
                                              "QVR_SERVER",
                                              "PATH"};
// MYSQL_BACKUP_DIR is missing here because an empty one has a meaning: runOne then reports that
// the logs go back to their original path.
const std::vector<const char *> kBinlogMandatory = {"MYSQL_BINLOG", "MYSQL_RESTORE_OPERATION",
                                                    "QVR_CLIENT", "QVR_SERVER"};

// Bounds the shutdown loop. With the default poll of 5000 ms the sleeps add up to at most 15 x 5 s
// = 75 s, besides the time the server calls take.
constexpr int kShutdownRounds = 15;
// Bounds CheckInstanceAlive, which sleeps before each attempt: 14 x 5 s = 70 s with the default
// poll before it gives up, plus the time spent connecting.
constexpr int kStartAttempts = 14;

// Takes over the error: it is destroyed once the errinfo has been built from it, so the caller
// must not touch err afterwards.
errinfo *to_record(tqv_error_t err)
{
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

// The three overloads send a message with no, one or two string arguments. Arguments travel as
// pairs of a type and a text, so the format must hold as many string conversions as the overload
// has strings.
void print(int number, int code, const char *format)
{
    msg_print(number, code, 1, format);
}
void print(int number, int code, const char *format, const std::string &a)
{
    msg_print(number, code, 1, format, ARGDESC_STRING, a.c_str());
}
void print(int number, int code, const char *format, const std::string &a, const std::string &b)
{
    msg_print(number, code, 1, format, ARGDESC_STRING, a.c_str(), ARGDESC_STRING, b.c_str());
}

// Overwrites the characters before the string gives them up; clear alone would only reset the
// length and leave the text in memory.
void wipe(std::string &s)
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again.
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// Made exclusively and never through a link, 0600, given to the child's
// user; -1 with errno.
int private_file(const std::string &name, uid_t uid, gid_t gid)
{
    // Stays -1 if the open fails, which is then what the caller gets.
    int fd = -1;
    qj_shared_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, &fd);
    // Given to the child's user, it stays this process's to remove.
    if (fd >= 0 && geteuid() == 0 && qj_shared_give(fd, uid, gid) != 0) {
        // The unlink and close that follow can change errno, and the caller is promised the reason
        // why giving the file away failed.
        const int e = errno;
        qj_shared_unlink(name.c_str(), fd);
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A value of an option file in double quotes, its backslashes and quotes escaped.
std::string option_value(const std::string &v)
{
    // For example, the value p"q\r with a literal backslash comes out as "p\"q\\r". Line breaks
    // are not escaped here, so ReplayTxnLogs turns them away before it calls this.
    std::string out = "\"";
    for (char c : v) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Gives the pause between two looks at the instance in milliseconds, read anew from the
// environment at each call. Values from 1 to 3599999 are taken: 250 gives 250. An unset variable,
// text without a leading number, zero, a negative value, or an hour and more gives 5000.
int da_mysql_poll_ms()
{
    const char *text = getenv("KRIX_RECOVER_MYSQL_POLL_MS");
    const long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 && v < 3600000 ? static_cast<int>(v) : 5000;
}

// The password is overwritten while the string still owns its memory, and the user context that
// SetupMySQLOSUserContext built is released here.
DAMySQLRecovery::~DAMySQLRecovery()
{
    wipePassword();
    free_spawn_user_context(user_ctx_);
}

void DAMySQLRecovery::wipePassword()
{
    wipe(password_);
}

const tqv_parm_def_t *const *DAMySQLRecovery::getAppParmsDef()
{
    return QXMySQL_Parms_Defs;
}

// Has nothing to release: the temporary files are removed by the methods that make them, and the
// destructor takes care of the password and the user context.
void DAMySQLRecovery::teardownApp()
{
    tqv_logger_entry_msg(logger(), "DAMySQLRecovery::teardownApp");
    tqv_logger_exit_msg(logger(), "DAMySQLRecovery::teardownApp", nullptr);
}

// Sets what connect needs to reach the instance. The old password is wiped before the new one is
// stored, so password must not refer to password_ itself, or it would be empty by the time it is
// copied. The caller still has to wipe its own copy.
void DAMySQLRecovery::setInstance(const std::string &lib_dir, const std::string &cnf,
                                  const std::string &port, const std::string &user,
                                  const std::string &password)
{
    lib_dir_ = lib_dir;
    cnf_ = cnf;
    port_ = port;
    user_ = user;
    wipePassword();
    password_ = password;
}

// A parameter the list does not hold is no error: the result is null and value is empty. Callers
// therefore test for an empty string and cannot tell a missing parameter from one set to nothing;
// GetRestoreType asks for the type when it needs to know.
errinfo *DAMySQLRecovery::GetParmFromParmsList(const char *name, std::string *value)
{
    value->clear();
    tqv_parms_list_t *list = parms().list();
    if (!list || tqv_parms_list_get_type(list, name) == 0)
        return nullptr;
    // The list hands out an allocated string, which is copied into value and then freed.
    char *v = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(list, name, &v)) {
        tqv_logger_errinfo_msg(logger(), to_record(e));
        return msg_create(164238, 53000,
                          "Unable to retrieve the '%s' parameter from the configuration.\n",
                          ARGDESC_STRING, name);
    }
    *value = v ? v : "";
    free(v);
    return nullptr;
}

// Fetches a parameter with several values. The list belongs to the caller, who frees it with
// vallist_free, as setupApp does. An errinfo thrown by the parameter object is logged and replaced
// by a returned one, so the callers here deal with return values alone.
errinfo *DAMySQLRecovery::GetParmFromParmsList(const char *name, val **values)
{
    *values = nullptr;
    try {
        parms().get(name, values);
    } catch (errinfo *err) {
        tqv_logger_errinfo_msg(logger(), err);
        return msg_create(164238, 53000,
                          "Unable to retrieve the '%s' parameter from the configuration.\n",
                          ARGDESC_STRING, name);
    }
    return nullptr;
}

// Turns a thrown errinfo into a returned one, as the getter does. Callers that write parameters
// first put the list into mode 0 with SetParmsListMode and go back to mode 1 when they are done.
errinfo *DAMySQLRecovery::SetParmToParmsList(const char *name, const char *value)
{
    try {
        parms().set(name, value);
    } catch (errinfo *err) {
        tqv_logger_errinfo_msg(logger(), err);
        return msg_create(164239, 53000, "Unable to set the '%s' parameter in the configuration.\n",
                          ARGDESC_STRING, name);
    }
    return nullptr;
}

// Sets all values of a parameter at once from a list; setupApp uses it to store the extended
// MYSQL_MEB_OPTIONS and frees its list right after the call.
errinfo *DAMySQLRecovery::SetParmToParmsList(const char *name, const val *values)
{
    try {
        parms().set(name, values);
    } catch (errinfo *err) {
        tqv_logger_errinfo_msg(logger(), err);
        return msg_create(164239, 53000, "Unable to set the '%s' parameter in the configuration.\n",
                          ARGDESC_STRING, name);
    }
    return nullptr;
}

// Brackets the writes to the parameter list: setupApp and RestoreBinLogForPIT set mode 0 before
// they store parameters and mode 1 after the last one. Code that adds a parameter has to do so
// between the two calls.
errinfo *DAMySQLRecovery::SetParmsListMode(int32_t mode)
{
    try {
        parms().setMode(mode);
    } catch (errinfo *err) {
        tqv_logger_errinfo_msg(logger(), err);
        tqv_logger_msg_level(logger(), 0, "Set tqv_parms_list mode to %d failed.", mode);
        return msg_create(164240, 53000, "Unable to set the configuration to mode %d.\n",
                          ARGDESC_INT, std::to_string(mode).c_str());
    }
    return nullptr;
}

// Looks up the operating system user the child processes run as. uid_ and gid_ also decide who
// gets the files made by private_file, so this has to run before a configuration file is created.
errinfo *DAMySQLRecovery::SetupMySQLOSUserContext(const char *user)
{
    const struct passwd *pw = qj_getpwnam(user);
    if (!pw)
        return msg_create(164242, 53000, "Unable to find the username '%s' in the system.\n",
                          ARGDESC_STRING, user);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    // The children get the user's primary group and no supplementary groups.
    const gid_t groups[1] = {pw->pw_gid};
    // Frees the context of an earlier call first, so that calling this again does not leak it.
    free_spawn_user_context(user_ctx_);
    user_ctx_ = build_spawn_user_context(user, uid_, 1, groups, nullptr);
    if (!user_ctx_)
        return msg_create(164243, 53000, "Unable to create the user context for user '%s'.\n",
                          ARGDESC_STRING, user);
    // In the copy back flow this name does not last: GetMySQLInstanceParm later puts the database
    // account into user_ through setInstance. The operating system identity lives on in uid_, gid_
    // and user_ctx_.
    user_ = user;
    return nullptr;
}

// Picks the work flow from the flags and writes the parameters that recoveryAppMain and the child
// read later. The flags are tested in a fixed order: binlog only wins over the rest, then prepare,
// and copy back counts only if prepare is also set. With copy back set but prepare not set, the
// flow is therefore extract.
errinfo *DAMySQLRecovery::setupApp()
{
    const char *fn = "DAMySQLRecovery::setupApp";
    tqv_logger_entry_msg(logger(), fn);
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE and does not end
    // the process.
    setSignalHandler(startSignalMonitor(), SIGPIPE, SIG_IGN);
    // Gathers the steps that write parameters, so that a return at the first failure still reaches
    // the exit message below.
    auto step = [&]() -> errinfo * {
        // Must come first, because the branches below store parameters.
        if (errinfo *e = SetParmsListMode(0))
            return e;
        std::string os_user;
        if (errinfo *e = GetParmFromParmsList("MYSQL_OS_USER", &os_user)) {
            tqv_logger_msg_level(logger(), 0, "Get MYSQL_OS_USER from tqv_parms_list failed.");
            return e;
        }
        if (os_user.empty())
            return msg_create(164241, 53000, "The MYSQL_OS_USER parameter is not set.\n");
        if (errinfo *e = SetupMySQLOSUserContext(os_user.c_str()))
            return e;
        std::string flag;
        if (errinfo *e = GetParmFromParmsList("MYSQL_RESTORE_BINLOG_ONLY", &flag))
            return e;
        if (krix_parm_says_yes(flag)) {
            tqv_logger_msg_level(logger(), 5, "The %s is: TRUE.", "MYSQL_RESTORE_BINLOG_ONLY");
            tqv_logger_msg_level(logger(), 5, "This is the binlog restore work flow.");
            if (errinfo *e = SetupBinLogRestoreParm())
                return e;
            // Leaves before the backup name, save time and image options are handled; they belong
            // to the flows that read a backup image.
            return nullptr;
        }
        if (errinfo *e = GetParmFromParmsList("MYSQL_PREPARE_OPERATION", &flag))
            return e;
        if (!krix_parm_says_yes(flag)) {
            tqv_logger_msg_level(logger(), 5, "This is the extract work flow.");
            if (errinfo *e = SetParmToParmsList("MYSQL_RESTORE_OPERATION", "extract"))
                return e;
        } else {
            if (errinfo *e = GetParmFromParmsList("MYSQL_COPYBACK_OPERATION", &flag))
                return e;
            if (!krix_parm_says_yes(flag)) {
                tqv_logger_msg_level(logger(), 5, "This is the prepare work flow.");
                if (errinfo *e = SetParmToParmsList("MYSQL_RESTORE_OPERATION",
                                                    "extract_and_prepare"))
                    return e;
            } else {
                // This branch stores no MYSQL_RESTORE_OPERATION, since GetRestoreType takes an
                // absent or empty one for copy back.
                tqv_logger_msg_level(logger(), 5, "This is the prepare + copy back work flow.");
                if (errinfo *e = SetParmToParmsList("QVR_RECOV_INTERACT", "n"))
                    return e;
                // Loads the connection data now, while failing costs nothing: a missing client
                // library, option file or password is reported before the instance has been
                // touched.
                if (errinfo *e = GetMySQLInstanceParm())
                    return e;
                if (errinfo *e = GetParmFromParmsList("MYSQL_USE_PIT", &flag))
                    return e;
                if (krix_parm_says_yes(flag)) {
                    // Read again below to choose a name for the transaction log, and in
                    // ExtractPrepareAndCopyBack to run the binary log restore and the replay.
                    pit_ = true;
                    if (errinfo *e = GetMySQLPITParm())
                        return e;
                }
                if (errinfo *e = GetParmFromParmsList("MYSQL_REPLY_TXN", &flag))
                    return e;
                if (krix_parm_says_yes(flag)) {
                    replay_ = true;
                    tqv_logger_msg_level(logger(), 5, "Need to replay the transction logs.");
                }
            }
        }
        // The backup selection of the flows that read an image.
        std::string name;
        if (errinfo *e = GetParmFromParmsList("MYSQL_BACKUP_NAME", &name))
            return e;
        // A name given with its prefix keeps one.
        const std::string full = name.rfind("MYSQL:/", 0) == 0 ? name : "MYSQL:/" + name;
        // For example, full1 is stored as MYSQL:/full1, while MYSQL:/full1 stays as it is.
        if (errinfo *e = SetParmToParmsList("MYSQL_BACKUP_NAME", full.c_str()))
            return e;
        tqv_logger_msg_level(logger(), 5, "The %s is set to: %s.", "MYSQL_BACKUP_NAME",
                             full.c_str());
        int64_t when = -1;
        if (tqv_error_t e = tqv_parms_list_get(parms().list(), "MYSQL_BACKUP_SAVE_TIME", &when)) {
            tqv_logger_errinfo_msg(logger(), to_record(e));
            return msg_create(164238, 53000,
                              "Unable to retrieve the '%s' parameter from the configuration.\n",
                              ARGDESC_STRING, "MYSQL_BACKUP_SAVE_TIME");
        }
        const std::string saved = std::to_string(when);
        // Only a positive save time replaces QVR_RECOVER_TIME; zero or less leaves whatever the
        // configuration holds.
        if (when > 0) {
            tqv_logger_msg_level(logger(), 5, "This is not PIT restore, we use %s as %s.",
                                 "MYSQL_BACKUP_SAVE_TIME", "QVR_RECOVER_TIME");
            if (errinfo *e = SetParmToParmsList("QVR_RECOVER_TIME", saved.c_str()))
                return e;
        }
        // A flag that says yes appends its word to MYSQL_MEB_OPTIONS. The options are read afresh
        // in each pass, so with both flags set the second pass finds force already stored and adds
        // uncompress behind it.
        for (const auto &[flag_name, word] : {std::pair{"MYSQL_OVERWRITE_EXISTING_FILES", "force"},
                                              std::pair{"MYSQL_COMPRESS", "uncompress"}}) {
            if (errinfo *e = GetParmFromParmsList(flag_name, &flag))
                return e;
            if (!krix_parm_says_yes(flag))
                continue;
            val *options = nullptr;
            if (errinfo *e = GetParmFromParmsList("MYSQL_MEB_OPTIONS", &options))
                return e;
            vallist_add(&options, word);
            // The result is kept until the list has been freed, so the list does not leak when
            // storing it fails.
            errinfo *e = SetParmToParmsList("MYSQL_MEB_OPTIONS", options);
            vallist_free(options);
            if (e)
                return e;
            tqv_logger_msg_level(logger(), 5, "Add '%s' into '%s'.", word, "MYSQL_MEB_OPTIONS");
        }
        return nullptr;
    };
    // After a failed step the list stays in mode 0 and the rest of the setup is skipped.
    errinfo *err = step();
    if (!err)
        err = SetParmsListMode(1);
    // Read after the steps above, because the binlog flow may have replaced MYSQL_BACKUP_DIR with
    // the target path.
    if (!err)
        err = GetParmFromParmsList("MYSQL_BACKUP_DIR", &backup_dir_);
    if (!err) {
        // The temporary directory is a fallback for backup_dir_ alone. It is not stored in the
        // parameter list, so a flow that lists MYSQL_BACKUP_DIR as mandatory still fails without
        // it.
        if (backup_dir_.empty())
            backup_dir_ = find_qvrapps_tmpdir().shown();
        tqv_logger_msg_level(logger(), 5, "The MySQL Backup Dir will be: %s.", backup_dir_.c_str());
        if (pit_) {
            tqv_logger_msg_level(logger(), 5, "This is a PIT restore.");
            // Chooses the name of the transaction log in the backup directory. From here on a
            // non-empty txn_file_ makes BuildArgv add the -p option.
            err = DAUtility::DAGenFilename(logger(), appType(), programName().c_str(),
                                           backup_dir_.c_str(), "txn", &txn_file_);
        }
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

// Builds MYSQL_BINLOG for the binlog flow. A single file name wins; without one, the first and
// last names form a range, so bin.000003 and bin.000007 become [bin.000003; bin.000007]. Needs the
// list in mode 0, which setupApp has set.
errinfo *DAMySQLRecovery::SetupBinLogRestoreParm()
{
    std::string binlog, one;
    if (errinfo *e = GetParmFromParmsList("MYSQL_BINLOG_IN_BACKUP", &one))
        return e;
    if (!one.empty()) {
        binlog = one;
        tqv_logger_msg_level(logger(), 3, "There is only one binlog file need to restore: %s.",
                             one.c_str());
    } else {
        std::string first, last;
        if (errinfo *e = GetParmFromParmsList("MYSQL_FIRST_BINLOG_IN_BACKUP", &first))
            return e;
        if (errinfo *e = GetParmFromParmsList("MYSQL_LAST_BINLOG_IN_BACKUP", &last))
            return e;
        tqv_logger_msg_level(logger(), 3, "The begin file name of the range is: %s.",
                             first.c_str());
        tqv_logger_msg_level(logger(), 3, "The end file name of the range is: %s.", last.c_str());
        binlog = "[" + first + "; " + last + "]";
        tqv_logger_msg_level(logger(), 3, "There is a range of binlog file need to restore: %s.",
                             binlog.c_str());
    }
    if (!binlog.empty()) {
        if (errinfo *e = SetParmToParmsList("MYSQL_BINLOG", binlog.c_str()))
            return e;
        tqv_logger_msg_level(logger(), 3, "Set the %s to: %s.", "MYSQL_BINLOG", binlog.c_str());
    }
    std::string target;
    if (errinfo *e = GetParmFromParmsList("MYSQL_TARGET_BINLOG_PATH", &target))
        return e;
    // The target path takes the place of MYSQL_BACKUP_DIR, the parameter by which the child learns
    // where the logs go. Without a target, a configured MYSQL_BACKUP_DIR stays in force.
    if (!target.empty())
        if (errinfo *e = SetParmToParmsList("MYSQL_BACKUP_DIR", target.c_str()))
            return e;
    return SetParmToParmsList("MYSQL_RESTORE_OPERATION", "binlog_restore");
}

// Maps MYSQL_RESTORE_OPERATION to the number recoveryAppMain switches on: 0 extract, 1 extract and
// prepare, 2 copy back, 3 binary logs. The comparison ignores case. An unknown word is an error
// and leaves type as it was.
errinfo *DAMySQLRecovery::GetRestoreType(int *type)
{
    std::string op;
    tqv_parms_list_t *list = parms().list();
    const bool held = list && tqv_parms_list_get_type(list, "MYSQL_RESTORE_OPERATION") != 0;
    if (errinfo *e = GetParmFromParmsList("MYSQL_RESTORE_OPERATION", &op)) {
        tqv_logger_msg_level(logger(), 0,
                             "Unable to get the restore type from the configuration.\n");
        return e;
    }
    // A missing or empty operation means copy back, which is how setupApp leaves it in that flow.
    if (!held || op.empty()) {
        tqv_logger_msg_level(logger(), 5, "This is xtract_and_Prepare_and_Copy_back operation.\n");
        *type = 2;
        return nullptr;
    }
    if (!strcasecmp(op.c_str(), "binlog_restore"))
        *type = 3;
    else if (!strcasecmp(op.c_str(), "extract"))
        *type = 0;
    else if (!strcasecmp(op.c_str(), "extract_and_prepare"))
        *type = 1;
    else
        return msg_create(164247, 53000, "The '%s' type is an unknown operation type.\n",
                          ARGDESC_STRING, op.c_str());
    return nullptr;
}

// Runs the one flow that setupApp prepared. The order matters: the copy back flow relies on the
// connection data, pit_, replay_ and txn_file_ that setupApp filled in.
errinfo *DAMySQLRecovery::recoveryAppMain()
{
    const char *fn = "DAMySQLRecovery::recoveryAppMain";
    tqv_logger_entry_msg(logger(), fn);
    int type = -1;
    errinfo *err = GetRestoreType(&type);
    if (err) {
        tqv_logger_msg_level(logger(), 0, "Unable to get the restore from the configuration.\n");
    } else {
        switch (type) {
        case 0:
            err = ExtractData();
            break;
        case 1:
            err = ExtractAndPrepare();
            break;
        case 2:
            err = ExtractPrepareAndCopyBack();
            break;
        case 3:
            err = BinlogRestore(parms().list());
            break;
        default:
            tqv_logger_msg_level(logger(), 0, "This is an unknown operation type.");
            break;
        }
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

// Copies the named parameters that the list holds into attrs. Names without an entry are passed
// over silently, and CheckMandatoryParms reports those that matter. The caller frees attrs, also
// when an error is returned, since the loop runs in that case too.
errinfo *DAMySQLRecovery::GetConfigParameters(tqv_parms_list_t *list, attr **attrs,
                                              const std::vector<const char *> &names)
{
    DAAttrList all(logger());
    errinfo *err = nullptr;
    try {
        all.setFromParmsList(list);
    } catch (errinfo *thrown) {
        tqv_logger_errinfo_msg(logger(), thrown);
        err = msg_create(164254, 53000, "Unable to convert the configuration information.\n");
    }
    for (const char *name : names)
        if (const attr *a = all.find(name))
            attrlist_setlist(attrs, name, a->values);
    return err;
}

// Reports the first name, in the order of the list, that is absent or whose first value is empty.
// Further values of a parameter are not looked at.
errinfo *DAMySQLRecovery::CheckMandatoryParms(const attr *attrs,
                                              const std::vector<const char *> &names)
{
    for (const char *name : names) {
        const char *v = attrlist_getvalue(attrs, name);
        if (!v || !*v)
            return msg_create(164255, 53000, "The '%s' parameter is not set.\n", ARGDESC_STRING,
                              name);
    }
    return nullptr;
}

// Writes the attributes to a new file for krixmysqlrestore. On return a non-empty name is the
// caller's cue to remove the file, which holds as well when filling it in failed.
errinfo *DAMySQLRecovery::CreateConfigureFile(const attr *attrs, std::string *name)
{
    // One value with a line break would become two settings of the file.
    for (const attr *a = attrs; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            if (strpbrk(v->text, "\r\n"))
                return msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                                  ARGDESC_STRING, a->name);
    if (errinfo *e = DAUtility::DAGenFilename(logger(), appType(), programName().c_str(),
                                              find_qvrapps_tmpdir().shown(), "cfg", name))
        return e;
    tqv_logger_msg_level(logger(), 5, "The configuration file name is: %s.", name->c_str());
    // Creates the file empty with its owner and 0600 mode before any content goes in, so that the
    // settings are not readable by others even for a moment.
    const int fd = private_file(*name, uid_, gid_);
    if (fd < 0) {
        errinfo *e = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                                ARGDESC_STRING, name->c_str());
        // Nothing was created, and the name may belong to a file someone else made, so it is
        // cleared to keep the caller from removing it. The message above is built first because it
        // needs the name.
        name->clear();
        return e;
    }
    close(fd);
    errinfo *err = DAUtility::DAGenConfigFile(logger(), static_cast<int>(appType()), attrs,
                                              name->c_str());
    if (err)
        tqv_logger_errinfo_msg_level(logger(), 3, err);
    return err;
}

// For job 42 with the log /b/t.txn and the file /tmp/a.cfg the result is krixmysqlrestore -j 42 -p
// /b/t.txn -i N -z /tmp/a.cfg. Without a transaction log the -p pair is left out.
void DAMySQLRecovery::BuildArgv(std::vector<std::string> *argv, const std::string &config,
                                jobid_t job_id, const std::string &txn_file)
{
    char id[14] = "";
    snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(job_id));
    *argv = {"krixmysqlrestore", "-j", id};
    if (!txn_file.empty()) {
        argv->push_back("-p");
        argv->push_back(txn_file);
    }
    for (const char *a : {"-i", "N", "-z"})
        argv->push_back(a);
    argv->push_back(config);
}

// Finds the program to run: first next to this executable, then by qj_locate_program, and failing
// both it returns the bare name. The name is appended directly to the origin, which must therefore
// end in a slash.
std::string DAMySQLRecovery::program(const char *name)
{
    const char *origin = argc() > 0 && argv() ? find_origin(argv()[0]) : nullptr;
    const std::string sibling = std::string(origin ? origin : "") + name;
    if (origin && access(sibling.c_str(), X_OK) == 0)
        return sibling;
    char found[PATH_MAX] = "";
    if (qj_locate_program(name, 0, found, sizeof found) == 0)
        return found;
    return name;
}

// Runs krixmysqlrestore as the MySQL OS user and waits for it, so the caller may remove the
// configuration file as soon as this returns. In a point in time restore it runs twice, for the
// binary logs and for the copy back, and both runs get the same txn_file_.
errinfo *DAMySQLRecovery::ExcuteRestore(const std::string &config)
{
    std::vector<std::string> args;
    BuildArgv(&args, config, job().jobId(), txn_file_);
    for (size_t i = 0; i < args.size(); ++i)
        tqv_logger_msg_level(logger(), 5, "The argv[%d] = %s.", static_cast<int>(i),
                             args[i].c_str());
    // Replaced after logging, so the log shows the plain program name and the child is started by
    // its full path where one was found.
    args[0] = program("krixmysqlrestore");
    // The pointers lead into the strings of args, so args must not be changed or go out of scope
    // before the child has been spawned.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    errinfo *err = DAUtility::DAspawnChild(logger(), &pid, 0, argv.data(), nullptr, 0, nullptr,
                                           nullptr, user_ctx_, backup_dir_.c_str(), 1);
    if (err) {
        tqv_logger_errinfo_msg_level(logger(), 3, err);
        return err;
    }
    err = DAUtility::DAwaitChild(logger(), pid, "krixmysqlrestore");
    if (err)
        tqv_logger_errinfo_msg(logger(), err);
    return err;
}

// Common course of the extract, prepare and binlog flows: copy the parameters, check them, write
// the file, run the child, clean up. A failing step skips the later ones, but the file and the
// attributes are released on every path. The flows differ in their name lists and in the
// MYSQL_RESTORE_OPERATION value already in the parameter list.
errinfo *DAMySQLRecovery::runOne(tqv_parms_list_t *list, const std::vector<const char *> &copied,
                                 const std::vector<const char *> &mandatory, bool binlog)
{
    attr *attrs = nullptr;
    std::string file;
    errinfo *err = GetConfigParameters(list, &attrs, copied);
    if (!err)
        err = CheckMandatoryParms(attrs, mandatory);
    if (!err)
        err = CreateConfigureFile(attrs, &file);
    if (!err) {
        tqv_logger_dump_cfg_file(logger(), 0, file.c_str());
        if (binlog) {
            // May be null, which the messages below show as an empty text.
            const char *logs = attrlist_getvalue(attrs, "MYSQL_BINLOG");
            const char *dir = attrlist_getvalue(attrs, "MYSQL_BACKUP_DIR");
            if (dir && *dir)
                print(164252, 51000, "The binary log files '%s' will be restored to '%s'.\n",
                      logs ? logs : "", dir);
            else
                print(164253, 51000,
                      "The binary log files '%s' will be restored to the original path.\n",
                      logs ? logs : "");
        }
        err = ExcuteRestore(file);
    }
    // An empty name means no file was created. The child has ended by now, since ExcuteRestore
    // waits for it.
    if (!file.empty())
        qj_shared_remove(file.c_str(), 0);
    attrlist_free(attrs);
    if (err && binlog)
        tqv_logger_errinfo_msg_level(logger(), 3, err);
    return err;
}

errinfo *DAMySQLRecovery::ExtractData()
{
    return runOne(parms().list(), kExtractSet, kExtractMandatory, false);
}

// Differs from ExtractData in what it demands; that the child also prepares the backup comes from
// extract_and_prepare in MYSQL_RESTORE_OPERATION.
errinfo *DAMySQLRecovery::ExtractAndPrepare()
{
    return runOne(parms().list(), kExtractSet, kPrepareMandatory, false);
}

// Takes the list as an argument so that RestoreBinLogForPIT can run it on a changed duplicate
// without disturbing the main parameters.
errinfo *DAMySQLRecovery::BinlogRestore(tqv_parms_list_t *list)
{
    return runOne(list, kBinlogSet, kBinlogMandatory, true);
}

// Collects the client library directory, option file, port, user and password that connect uses.
// The library is looked for in the directory from find_krix_mes_dir, if there is one, and in
// /usr/lib64/.
errinfo *DAMySQLRecovery::GetMySQLInstanceParm()
{
    val *dirs = nullptr;
    if (char *mes = find_krix_mes_dir()) {
        vallist_add(&dirs, mes);
        free(mes);
    }
    vallist_add(&dirs, qj_syspath("/usr/lib64/").c_str());
    char *found = nullptr;
    tqv_get_lib_dir(logger(), "libmysqlclient.so", dirs, &found);
    vallist_free(dirs);
    if (!found)
        return msg_create(164244, 53000, "Unable to find the '%s' library.\n", ARGDESC_STRING,
                          "libmysqlclient.so");
    lib_dir_ = found;
    free(found);
    tqv_logger_msg_level(logger(), 5, "The '%s' library is under '%s' directory.\n",
                         "libmysqlclient.so", lib_dir_.c_str());
    std::string cnf, host, port, user;
    if (errinfo *e = GetParmFromParmsList("MYSQL_CFG_FILE", &cnf))
        return e;
    // The option file has to exist already, because connect and the replay's option file both
    // refer to it.
    if (cnf.empty() || access(cnf.c_str(), F_OK) != 0)
        return msg_create(164245, 53000, "Unable to find the '%s' file in the file system.\n",
                          ARGDESC_STRING, cnf.c_str());
    for (auto [name, out] : {std::pair{"MYSQL_DEST_HOST", &host}, std::pair{"MYSQL_PORT", &port},
                             std::pair{"MYSQL_USER", &user}})
        if (errinfo *e = GetParmFromParmsList(name, out))
            return e;
    // The stored password is looked up by server, host and this key; port 3306 and user root give
    // QXMYSQL:3306:root. The port and user must be spelled as they were when the password was
    // stored.
    const std::string key = "QXMYSQL:" + port + ":" + user;
    char *secret = nullptr;
    if (errinfo *e = qvr_retrieve_secret(server().c_str(), host.c_str(), key.c_str(), &secret)) {
        tqv_logger_msg_level(logger(), 0,
                             "Unable to retrieve the password using %s for client %s.\n",
                             key.c_str(), host.c_str());
        return e;
    }
    std::string password = secret ? secret : "";
    if (secret) {
        // The allocated copy is cleared before it is freed, and the local string is wiped below
        // once setInstance has stored it, which leaves password_ as the copy this object keeps.
        memset(secret, 0, strlen(secret));
        free(secret);
    }
    setInstance(lib_dir_, cnf, port, user, password);
    wipe(password);
    return nullptr;
}

// Works out which binary logs cover the wanted time and stores them in MYSQL_BINLOG. With /data,
// binlog.000004 and binlog.000009 this gives [/data/binlog.000004; /data/binlog.000009]; if both
// ends are the same file, the plain path is stored. RestoreBinLogForPIT calls it a second time
// when the logs were restored to another directory. The list must be in mode 0.
errinfo *DAMySQLRecovery::GetMySQLPITParm()
{
    std::string dir, before, after;
    if (errinfo *e = GetParmFromParmsList("MYSQL_EXISTING_BINLOG_PATH", &dir))
        return e;
    if (dir.empty())
        return msg_create(164246, 53000, "Unable to obtain the '%s' parameter.\n", ARGDESC_STRING,
                          "MYSQL_EXISTING_BINLOG_PATH");
    if (errinfo *e = GetParmFromParmsList("MYSQL_BINLOG_POS_BEFORE_PIT", &before))
        return e;
    if (before.empty())
        return msg_create(164246, 53000, "Unable to obtain the '%s' parameter.\n", ARGDESC_STRING,
                          "MYSQL_BINLOG_POS_BEFORE_PIT");
    const std::string first = dir + "/" + before;
    tqv_logger_msg_level(logger(), 5, "The first binary log in the range is: %s.", first.c_str());
    if (errinfo *e = GetParmFromParmsList("MYSQL_BINLOG_POS_AFTER_PIT", &after))
        return e;
    if (after.empty()) {
        // No log after the wanted time means it lies beyond the latest backup. RestoreBinLogForPIT
        // then sends the logs to their original path and disregards a target directory.
        after_last_ = true;
        tqv_logger_msg_level(logger(), 5, "The %s is not set.", "MYSQL_BINLOG_POS_AFTER_PIT");
        tqv_logger_msg_level(logger(), 5,
                             "The user want to restore to a PIT after the latest backup.");
        if (errinfo *e = FindLatestBinLogOnLocal(dir, before, &after))
            return e;
        // Stored so that the parameter list agrees with the range built below.
        if (errinfo *e = SetParmToParmsList("MYSQL_BINLOG_POS_AFTER_PIT", after.c_str()))
            return e;
        tqv_logger_msg_level(logger(), 5, "The %s is set to: %s.", "MYSQL_BINLOG_POS_AFTER_PIT",
                             after.c_str());
    }
    const std::string second = dir + "/" + after;
    tqv_logger_msg_level(logger(), 5, "The second binary log in the range is: %s.", second.c_str());
    const std::string range = first == second ? first : "[" + first + "; " + second + "]";
    if (errinfo *e = SetParmToParmsList("MYSQL_BINLOG", range.c_str()))
        return e;
    tqv_logger_msg_level(logger(), 5, "The %s is set to: %s.", "MYSQL_BINLOG", range.c_str());
    return nullptr;
}

// Finds the log with the highest number among those that share the prefix of start. From
// binlog.000004 next to binlog.000011 and binlog.index it returns binlog.000011. If nothing higher
// is there, it returns start's own number.
errinfo *DAMySQLRecovery::FindLatestBinLogOnLocal(const std::string &dir, const std::string &start,
                                                  std::string *latest)
{
    const std::string path = dir + "/" + start;
    const size_t dot_in_path = path.rfind('.');
    if (dot_in_path == std::string::npos)
        return msg_create(164258, 53000, "The '%s' pathname is not a binary log file name.\n",
                          ARGDESC_STRING, path.c_str());
    // For /data/binlog.000004 this is /data/binlog.index. It has to be readable, but its content
    // is not used; the directory scan below finds the latest log.
    const std::string index = path.substr(0, dot_in_path + 1) + "index";
    if (access(index.c_str(), R_OK) != 0)
        return msg_create(164245, 53000, "Unable to find the '%s' file in the file system.\n",
                          ARGDESC_STRING, index.c_str());
    // The dot found above may belong to the directory, as in /srv/db.d/binlog, so the file name is
    // searched on its own.
    const size_t dot = start.rfind('.');
    if (dot == std::string::npos)
        return msg_create(164259, 53000, "Unable to find '.' in the file name '%s'.\n",
                          ARGDESC_STRING, start.c_str());
    const std::string field = start.substr(dot + 1);
    const std::string prefix = start.substr(0, dot + 1);
    const size_t width = field.size();
    // Starting from the number of start means the scan can only raise it.
    long long number = strtoll(field.c_str(), nullptr, 10);
    tqv_logger_msg_level(logger(), 3, "The binary log switch is '%s'.\n", prefix.c_str());
    DIR *d = opendir(dir.c_str());
    if (!d)
        return msg_create(164260, 53000, "Unable to open the directory '%s'.\n", ARGDESC_STRING,
                          dir.c_str());
    for (struct dirent *e; (e = readdir(d));) {
        const std::string n = e->d_name;
        if (n.rfind(prefix, 0) != 0)
            continue;
        tqv_logger_msg_level(logger(), 5, "The binary log file name '%s' match the switch.",
                             n.c_str());
        const std::string rest = n.substr(prefix.size());
        // Accepts only digits in the same width as start's number. This skips binlog.index and
        // binlog.000011.bak, and also a number that has grown to another width.
        if (rest.size() != width || width == 0 ||
            rest.find_first_not_of("0123456789") != std::string::npos)
            continue;
        number = std::max(number, strtoll(rest.c_str(), nullptr, 10));
    }
    // Closed before the result is built; the loop above has no early return, so the directory is
    // not left open.
    closedir(d);
    tqv_logger_msg_level(logger(), 5, "The latest binary log SN is: %d.", static_cast<int>(number));
    char digits[64];
    // Pads with zeros back to the original width: 11 with width 6 becomes 000011, which matches
    // the name on disk.
    snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(width), number);
    *latest = prefix + digits;
    tqv_logger_msg_level(logger(), 5, "The latest binary log is: %s.", latest->c_str());
    return nullptr;
}

// Restores the binary logs before the copy back begins. It works on a duplicate of the parameter
// list, because the changed directory and the binlog_restore operation must not find their way
// into the copy back that follows.
errinfo *DAMySQLRecovery::RestoreBinLogForPIT()
{
    std::string target;
    if (errinfo *e = GetParmFromParmsList("MYSQL_TARGET_BINLOG_PATH", &target))
        return e;
    if (target.empty())
        tqv_logger_msg_level(logger(), 3, "The '%s' is not set.", "MYSQL_TARGET_BINLOG_PATH");
    else
        tqv_logger_msg_level(logger(), 3, "The '%s' is set to '%s'.", "MYSQL_TARGET_BINLOG_PATH",
                             target.c_str());
    tqv_logger_msg_level(logger(), 3,
                         after_last_ ? "The PIT is after the latest backup."
                                     : "The PIT is before the latest backup.");
    tqv_parms_list_t *dup = tqv_parms_list_dupe(parms().list());
    if (!dup) {
        tqv_logger_msg_level(logger(), 0, "The tqv_parms_list_dupe returns NULL.\n");
        return msg_create(164257, 53000, "Unable to duplicate the configuration information.\n");
    }
    // Same bracket around writes as SetParmsListMode, but for the duplicate. A failure is only
    // logged here.
    auto mode = [&](int32_t m) {
        if (tqv_error_t e = tqv_parms_list_set_mode(dup, m))
            tqv_logger_errinfo_msg(logger(), to_record(e));
    };
    auto set = [&](const char *name, const char *value) -> errinfo * {
        if (tqv_error_t e = tqv_parms_list_set(dup, name, value)) {
            tqv_logger_errinfo_msg(logger(), to_record(e));
            return msg_create(164256, 53000, "Unable to set the parameter '%s'.\n", ARGDESC_STRING,
                              name);
        }
        return nullptr;
    };
    errinfo *err = nullptr;
    // The target directory is used only when the wanted time lies before the latest backup.
    // Otherwise the logs return to the original path, where the instance's other logs are.
    const bool to_target = !after_last_ && !target.empty();
    if (!to_target)
        tqv_logger_msg_level(logger(), 3,
                             "The MySQL binary log will be restored to original backup path.");
    mode(0);
    // An empty directory overrides a configured MYSQL_BACKUP_DIR in the duplicate and stands for
    // the original path.
    err = set("MYSQL_BACKUP_DIR", to_target ? target.c_str() : "");
    if (!err)
        err = set("MYSQL_RESTORE_OPERATION", "binlog_restore");
    mode(1);
    if (!err) {
        err = BinlogRestore(dup);
        if (err)
            tqv_logger_errinfo_msg_level(logger(), 3, err);
    }
    // The logs now lie in the target directory, while MYSQL_BINLOG in the main list still names
    // the old one. Changing the existing path and calling GetMySQLPITParm again builds the range
    // anew, so that /data/binlog.000004 becomes /target/binlog.000004 before the copy back reads
    // it.
    if (!err && to_target) {
        err = SetParmsListMode(0);
        if (!err)
            err = SetParmToParmsList("MYSQL_EXISTING_BINLOG_PATH", target.c_str());
        if (!err)
            err = GetMySQLPITParm();
        if (!err)
            err = SetParmsListMode(1);
    }
    tqv_parms_list_destroy(dup);
    return err;
}

// Opens a connection with the data from setInstance; after a null result the caller must close
// conn with mysql_api_disconnect. It is used for stopping the instance, for probing it and for
// waiting until it is up.
errinfo *DAMySQLRecovery::connect(mysqlclnt_conn **conn)
{
    return mysql_api_connect(conn, logger(), lib_dir_.c_str(), "", user_.c_str(), password_.c_str(),
                             atoi(port_.c_str()), "", cnf_.c_str());
}

// Asks the instance to stop and confirms that it has, repeating the request for at most
// kShutdownRounds rounds. Returns null if the instance is down, including when it was not running
// to begin with, and an error if it still answers at the end.
errinfo *DAMySQLRecovery::ShutdownInstance()
{
    const char *fn = "DAMySQLRecovery::ShutdownInstance";
    print(176036, 51000, "Starting to shut down the MySQL instance on the port %s.\n", port_);
    tqv_logger_msg_level(logger(), 5, "%s: The MySQL library pathname is '%s'.", fn,
                         lib_dir_.c_str());
    tqv_logger_msg_level(logger(), 5, "%s: The MySQL database username is '%s'.", fn,
                         user_.c_str());
    tqv_logger_msg_level(logger(), 5, "%s: The MySQL listening port number is %s.", fn,
                         port_.c_str());
    tqv_logger_msg_level(logger(), 5, "%s: The MySQL configuration file is '%s'.", fn,
                         cnf_.c_str());
    mysqlclnt_conn *conn = nullptr;
    // A failed connection counts as an instance that is not running, so the flow goes on to the
    // copy back.
    if (errinfo *e = connect(&conn)) {
        print(176037, 51000, "The MySQL instance on the port %s is not running.\n", port_);
        tqv_logger_msg_level(logger(), 3, "%s: The MySQL instance on the port %s is not running.",
                             fn, port_.c_str());
        tqv_logger_errinfo_msg(logger(), e);
        return nullptr;
    }
    bool stopped = false;
    char *status = nullptr;
    if (errinfo *e = mysql_api_stat(conn, logger(), &status))
        tqv_logger_errinfo_msg(logger(), e);
    tqv_logger_msg_level(logger(), 5, "%s: The MySQL instance's status is: %s.\n", fn,
                         status ? status : "");
    free(status);
    for (int round = 0; round < kShutdownRounds; ++round) {
        // A refused request does not end the loop: the status check below decides, and the next
        // round asks again.
        if (errinfo *e = mysql_api_shutdown(conn, logger())) {
            tqv_logger_errinfo_msg(logger(), e);
            print(176038, 51000, "Unable to shut down the MySQL instance on the port %s.\n", port_);
            tqv_logger_msg_level(logger(), 3,
                                 "%s: Unable to shut down the MySQL instance on the port %s.", fn,
                                 port_.c_str());
        }
        status = nullptr;
        bool gone = false;
        // A status that can still be read comes as text in status; an error leads to the probe
        // with a second connection.
        if (errinfo *e = mysql_api_stat(conn, logger(), &status)) {
            tqv_logger_errinfo_msg(logger(), e);
            // The connector reports the lost server as a failed read: a
            // new connection tells whether the instance still answers.
            mysqlclnt_conn *probe = nullptr;
            if (errinfo *refused = connect(&probe)) {
                tqv_logger_errinfo_msg(logger(), refused);
                gone = true;
            } else {
                // The probe got through, so the instance still runs; the extra connection is
                // closed and the next round begins at once.
                mysql_api_disconnect(probe, logger());
            }
            if (!gone)
                continue;
        }
        // MySQL's client says "MySQL server has gone away", MariaDB's
        // "Server has gone away".
        gone = gone || (status && strcasestr(status, "server has gone away"));
        if (gone) {
            print(176039, 51000, "The MySQL instance on the port %s has been shut down.\n", port_);
            tqv_logger_msg_level(logger(), 3,
                                 "%s: The MySQL instance on the port %s has been shut down.\n", fn,
                                 port_.c_str());
            free(status);
            stopped = true;
            break;
        }
        tqv_logger_msg_level(logger(), 5, "%s: The MySQL instance's status is: %s.\n", fn,
                             status ? status : "");
        free(status);
        // Reached when the server still returned an ordinary status; gives it time to finish
        // before the next request.
        qj_sleep_ms(da_mysql_poll_ms());
    }
    // The client side of the connection must be released even when the server behind it has gone.
    mysql_api_disconnect(conn, logger());
    // Copying back under a running instance would corrupt its data.
    if (stopped)
        return nullptr;
    return msg_create(176038, 53000, "Unable to shut down the MySQL instance on the port %s.\n",
                      ARGDESC_STRING, port_.c_str());
}

// Starts the instance with MYSQL_START_COMMAND and waits until it accepts connections. Without a
// command it reports that nothing will be started and returns success.
errinfo *DAMySQLRecovery::StartupInstance()
{
    std::string command;
    if (errinfo *e = GetParmFromParmsList("MYSQL_START_COMMAND", &command))
        return e;
    if (command.empty()) {
        print(164266, 51000, "The MySQL instance will not be started.\n");
        tqv_logger_msg_level(logger(), 3, "The MySQL instance will not be started.\n");
        return nullptr;
    }
    tqv_logger_msg_level(logger(), 3, "The MySQL instance start command is '%s'.\n",
                         command.c_str());
    print(164264, 51000, "Starting the MySQL instance with '%s'.\n", command);
    // Strips trailing blanks and ampersands, because one ampersand is added below and the shell
    // would reject two in a row. So "mysqld_safe & " is first cut to "mysqld_safe" and then run as
    // "mysqld_safe &".
    while (!command.empty() &&
           (isspace(static_cast<unsigned char>(command.back())) || command.back() == '&'))
        command.pop_back();
    int32_t count = 0;
    char **words = nullptr;
    // The split serves as a check that the command can be parsed and has at least one word. The
    // words are freed at once, since the shell gets the whole line.
    tqv_error_t perr = tqv_string_to_argv(command.c_str(), &count, &words);
    for (int32_t i = 0; words && i < count; ++i)
        free(words[i]);
    free(words);
    // A line break would make the shell see a second command, and the added ampersand would apply
    // only to the last one.
    if (perr || count == 0 || command.find_first_of("\r\n") != std::string::npos) {
        if (perr)
            tqv_logger_errinfo_msg(logger(), to_record(perr));
        return msg_create(164265, 53000, "Unable to parse the start command '%s'.\n",
                          ARGDESC_STRING, command.c_str());
    }
    // The administrator's shell line, run in the background of its own
    // session as the MySQL OS user.
    std::string line = command + " &";
    // Writable arrays, because argv takes pointers to char that are not const.
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, line.data(), nullptr};
    pid_t pid = -1;
    errinfo *err = DAUtility::DAspawnChild(logger(), &pid, SPAWN_SETSID, argv, nullptr, 0, nullptr,
                                           nullptr, user_ctx_, find_qvrapps_tmpdir().shown(), 1);
    if (err) {
        tqv_logger_errinfo_msg_level(logger(), 3, err);
        return err;
    }
    // The shell returns once it has put the command in the background.
    int status = 0;
    // Collects the shell so it does not stay behind as a zombie, for at most 100 x 50 ms = 5 s.
    // Its exit status says nothing about the server, so status is not examined and
    // CheckInstanceAlive decides by connecting.
    for (int i = 0; i < 100 && waitchild(pid, &status, WNOHANG) == 0; ++i)
        qj_sleep_ms(50);
    err = CheckInstanceAlive();
    if (err)
        tqv_logger_errinfo_msg_level(logger(), 3, err);
    return err;
}

// Succeeds at the first connection that opens. Failures before the last attempt are logged and
// waited out; the error of the last one is returned, and StartupInstance logs it.
errinfo *DAMySQLRecovery::CheckInstanceAlive()
{
    errinfo *last = nullptr;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Sleeps before connecting, because the server has only just been launched.
        qj_sleep_ms(da_mysql_poll_ms());
        mysqlclnt_conn *conn = nullptr;
        last = connect(&conn);
        if (!last) {
            char *status = nullptr;
            // The status is only for the log; a failure to read it does not undo the successful
            // connection.
            if (errinfo *e = mysql_api_stat(conn, logger(), &status))
                tqv_logger_errinfo_msg(logger(), e);
            tqv_logger_msg_level(logger(), 5, "The MySQL instance's status is: %s.",
                                 status ? status : "");
            free(status);
            mysql_api_disconnect(conn, logger());
            print(164268, 51000, "The MySQL instance has been started.\n");
            return nullptr;
        }
        if (attempt + 1 < kStartAttempts) {
            tqv_logger_msg_level(logger(), 3, "Waiting for the MySQL instance to start.\n");
            tqv_logger_errinfo_msg(logger(), last);
        }
    }
    print(164267, 53000, "Unable to start the MySQL instance.\n");
    tqv_logger_msg_level(logger(), 3, "Unable to start the MySQL instance.\n");
    return last;
}

// Feeds the transaction log to the mysql client on its standard input, running as the MySQL OS
// user with the account from setInstance. The instance must be up, so this comes after
// StartupInstance.
errinfo *DAMySQLRecovery::ReplayTxnLogs()
{
    std::string datadir;
    if (errinfo *e = GetParmFromParmsList("MYSQL_DATADIR", &datadir))
        return e;
    // Option files are read line by line, so a line break in one of these values would start a new
    // setting. Checked before a file is created.
    if ((user_ + password_ + port_ + cnf_).find_first_of("\r\n") != std::string::npos)
        return msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                          ARGDESC_STRING, "mysql");
    // The password reaches the client in an option file of its own: never
    // on a command line or in an environment others can read.
    std::string options;
    if (errinfo *e = DAUtility::DAGenFilename(logger(), appType(), programName().c_str(),
                                              find_qvrapps_tmpdir().shown(), "cnf", &options))
        return e;
    const int fd = private_file(options, uid_, gid_);
    if (fd < 0)
        return msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                          ARGDESC_STRING, options.c_str());
    // The instance's own my.cnf first (its socket, its host), then the account.
    std::string text = (cnf_.empty() ? std::string() : "!include " + cnf_ + "\n") +
                       "[client]\nuser=" + option_value(user_) +
                       "\npassword=" + option_value(password_) + "\nport=" + option_value(port_) +
                       "\n";
    // A short write counts as a failure, since a cut file could lack the password or the port.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The text holds the password, so it is wiped right after writing, whether or not that worked.
    wipe(text);
    close(fd);
    // Opened by this process and handed over as a descriptor, so the child needs no access to the
    // log's path. O_CLOEXEC keeps the original descriptor from being inherited on top of the
    // mapped one.
    const int in = written ? open(txn_file_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    errinfo *err = nullptr;
    if (!written)
        err = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                         ARGDESC_STRING, options.c_str());
    else if (in < 0)
        err = msg_create(164245, 53000, "Unable to find the '%s' file in the file system.\n",
                         ARGDESC_STRING, txn_file_.c_str());
    if (!err) {
        // The mysql client accepts --defaults-extra-file only as its first option, so further
        // options must go behind it. The log line below shows the file's name and not the
        // password.
        std::vector<std::string> args = {program("mysql"), "--defaults-extra-file=" + options};
        std::vector<char *> argv;
        for (size_t i = 0; i < args.size(); ++i) {
            tqv_logger_msg_level(logger(), 5, "The argv[%d] = %s.", static_cast<int>(i),
                                 args[i].c_str());
            argv.push_back(args[i].data());
        }
        argv.push_back(nullptr);
        // The first entry is the child's standard input: the opened transaction log.
        const int stdmap[3] = {in, -1, -1};
        pid_t pid = -1;
        err = DAUtility::DAspawnChild(logger(), &pid, SPAWN_SETSID, argv.data(), nullptr, 0, stdmap,
                                      nullptr, user_ctx_,
                                      datadir.empty() ? nullptr : datadir.c_str(), 1);
        if (!err)
            err = DAUtility::DAwaitChild(logger(), pid, "mysql");
        if (err)
            tqv_logger_errinfo_msg_level(logger(), 3, err);
    }
    if (in >= 0)
        close(in);
    // Runs on every path after the file was created, and only after DAwaitChild has returned, as
    // the client has to read the account from it.
    qj_shared_remove(options.c_str(), 0);
    return err;
}

// Full restore in a fixed order: binary logs, configuration file, shutdown, copy back, start,
// replay. A failure skips the steps after it, so a failed restore does not start the instance or
// replay anything.
errinfo *DAMySQLRecovery::ExtractPrepareAndCopyBack()
{
    errinfo *err = nullptr;
    // Must precede GetConfigParameters, because it may change MYSQL_BINLOG, which is copied into
    // the configuration file.
    if (pit_) {
        tqv_logger_msg_level(logger(), 5, "This is PIT restore.");
        err = RestoreBinLogForPIT();
    }
    attr *attrs = nullptr;
    std::string file;
    if (!err)
        err = GetConfigParameters(parms().list(), &attrs, kCopyBackSet);
    if (!err)
        err = CheckMandatoryParms(attrs, kCopyBackMandatory);
    if (!err)
        err = CreateConfigureFile(attrs, &file);
    if (!err) {
        tqv_logger_dump_cfg_file(logger(), 0, file.c_str());
        // Comes after the parameters are checked and the file is written, so an incomplete
        // configuration is reported while the instance is still running.
        err = ShutdownInstance();
        if (!err)
            err = ExcuteRestore(file);
    }
    if (!err)
        err = StartupInstance();
    // The replay needs the restored instance. Without replay_ the user is told the name of the
    // log, which stays in place either way.
    if (!err && pit_ && !txn_file_.empty()) {
        if (replay_) {
            print(164248, 51000, "Starting to replay the transaction log '%s'.\n", txn_file_);
            err = ReplayTxnLogs();
            if (err)
                print(164249, 52000, "Replaying the transaction log '%s' failed.\n", txn_file_);
            else
                print(164250, 51000, "Replaying the transaction log '%s' succeeded.\n", txn_file_);
        } else {
            print(164251, 51000, "The transaction log is '%s'. You can replay it later.\n",
                  txn_file_);
            tqv_logger_msg_level(logger(), 5,
                                 "The transaction log is '%s'. You can replay it later.\n",
                                 txn_file_.c_str());
        }
    }
    // Clean-up for all paths; the name is empty when no configuration file was made.
    if (!file.empty())
        qj_shared_remove(file.c_str(), 0);
    attrlist_free(attrs);
    return err;
}
