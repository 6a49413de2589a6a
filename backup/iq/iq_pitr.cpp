// The SAP IQ point-in-time-recovery log backup.
#include "backup/iq/iq_pitr.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "backup/save/save_main.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/parm/krix_passthrough.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Backs up and rotates point-in-time-recovery logs. start_pitr_log_backup runs the sequence: ask
// the server for the active log's directory, prune the retention directory, save each other
// configured log directory and move its files to retention, then archive the active log, save its
// directory and move the files older than the active log. In this sequence files move only after
// the save of their directory succeeded. A failed query, save or archive command stops it with 0,
// while trouble in pruning or moving is just reported. The save is an in-process call to save_main
// with a built argument list.
constexpr int Code = 53000;
constexpr char Property_query[] = "select db_property('IQPointInTimeRecoveryLogFilename')";

void debug(tqv_logger_t logger, int level, const char *format, const char *a = "",
           const char *b = "")
{
    if (logger)
        tqv_logger_msg_level(logger, level, format, a, b);
}

// Logged (level 0) and printed on standard error.
void report(tqv_logger_t logger, int number, const char *text, const char *a = nullptr,
            const char *b = nullptr)
{
    // The same text is the format for both outputs, so its placeholders must fit a and b in that
    // order. Pass b only together with a, since the branch for b prints both.
    debug(logger, 0, text, a ? a : "", b ? b : "");
    if (b)
        msg_print(number, Code, 2, text, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else if (a)
        msg_print(number, Code, 2, text, ARGDESC_STRING, a);
    else
        msg_print(number, Code, 2, text);
}

// Removes a single slash, so "/iq/logs/" and "/iq/logs" compare equal, and keeps "/" whole because
// an empty path would no longer mean the root.
std::string without_trailing_slash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool copy_file(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the copy fail if the name has appeared meanwhile, so an existing log is not
    // overwritten.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (ssize_t n; ok && (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            // An interrupted read keeps ok true and is tried again; another error clears ok and
            // ends the loop through its condition.
            ok = errno == EINTR;
            continue;
        }
        // write may take fewer bytes than asked: if 65536 are wanted and 40000 go out, the next
        // round starts at offset 40000 with 25536 left.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // close comes first in the expression so that it runs even after a failure. Its result counts
    // because some filesystems report a write error only at close.
    ok = close(out) == 0 && ok;
    close(in);
    // A partial copy must not stay: it would look like a finished log and make move_entry refuse
    // the name next time.
    if (!ok)
        unlink(to.c_str());
    return ok;
}

// Never over an existing name in the destination: a log there is kept.
bool move_entry(const std::string &from, const std::string &dest_dir, const char *name,
                tqv_logger_t logger)
{
    const std::string to = dest_dir + "/" + name;
    struct stat st {};
    // lstat also sees a dangling symbolic link, which stat would report as missing.
    if (lstat(to.c_str(), &st) == 0)
        return false;
    bool ok = rename(from.c_str(), to.c_str()) == 0;
    // rename cannot cross filesystems and then fails with EXDEV, so the content is copied and the
    // source removed. The source goes only after a complete copy. A directory can be renamed but
    // not copied this way, because reading it fails.
    if (!ok && errno == EXDEV)
        ok = copy_file(from, to) && unlink(from.c_str()) == 0;
    debug(logger, 5, ok ? "Moved '%s' to '%s'" : "Unable to move '%s' to '%s'", from.c_str(),
          to.c_str());
    return ok;
}

// Step 4: every entry of dir not beginning with a dot into dest.
void move_directory(const std::string &dir, const std::string &dest, tqv_logger_t logger)
{
    // Checked up front so that a missing destination gives one message instead of a failed move
    // for each file.
    DIR *check = opendir(dest.c_str());
    if (!check) {
        msg_print(186328, Code, 1, "Unable to open the destination directory '%s'. Error : %s\n",
                  ARGDESC_STRING, dest.c_str(), ARGDESC_STRING, strerror(errno));
        return;
    }
    closedir(check);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    int moved = 0;
    bool all = true;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (move_entry(dir + "/" + e->d_name, dest, e->d_name, logger))
            ++moved;
        else
            all = false;
    }
    closedir(d);
    // Logged when at least one entry moved and none failed; an empty directory stays silent. The
    // caller learns of no failure, since nothing is returned.
    if (moved > 0 && all)
        debug(logger, 3, "Moved all the SAP IQ files from : %s\n", dir.c_str());
}

int read_log_property(tqv_logger_t logger, CS_COMMAND *cmd, std::string *value)
{
    char buffer[2000] = "";
    int rc = ic_send_sql(logger, cmd, Property_query);
    // A fetch that fails leaves a sent query behind, so it is cancelled before the command handle
    // is used again. After a failed send there is nothing to cancel here.
    if (rc == CS_SUCCEED && (rc = ic_fetch_single_string(cmd, buffer)) != CS_SUCCEED)
        ic_cancel_query(cmd, 0);
    *value = buffer;
    return rc;
}

}  // namespace

int iq_get_active_log_dir(tqv_logger_t logger, CS_COMMAND *cmd, std::string *out)
{
    std::string value;
    if (read_log_property(logger, cmd, &value) != CS_SUCCEED) {
        msg_print(186350, Code, 1,
                  "Unable to complete the select db_property('IQPointInTimeRecoveryLogFilename') "
                  "command.\n");
        return 0;
    }
    if (value.empty()) {
        msg_print(186351, Code, 1, "SAP IQ logging is disabled.\n");
        return 0;
    }
    // dirname may change its argument, so it gets a writable, null-terminated copy.
    // "/iq/logs/sales.log" gives "/iq/logs", and a name without a slash gives ".".
    std::vector<char> copy(value.begin(), value.end());
    copy.push_back('\0');
    *out = dirname(copy.data());
    return 1;
}

// Gives the full value of the property, path included, where iq_get_active_log_dir gives its
// directory part. An empty value means logging is off and counts as failure in both.
int iq_get_active_log_name(tqv_logger_t logger, CS_COMMAND *cmd, std::string *out)
{
    std::string value;
    if (read_log_property(logger, cmd, &value) != CS_SUCCEED) {
        msg_print(186348, Code, 1,
                  "Unable to complete the select db_property('IQPointInTimeRecoveryLogFilename') "
                  "command to find the active log name.\n");
        return 0;
    }
    if (value.empty()) {
        msg_print(186349, Code, 1,
                  "SAP IQ logging is disabled. Unable to find the active log name.\n");
        return 0;
    }
    *out = value;
    return 1;
}

int iq_remove_old_logs(const char *dir, long days, tqv_logger_t logger)
{
    // With days = 7 the cutoff lies 604800 seconds back. Zero would put it at the present and make
    // nearly everything old enough, so the caller passes only positive values.
    const time_t cutoff = qj_time(nullptr) - static_cast<time_t>(days) * 86400;
    DIR *d = opendir(dir);
    if (!d) {
        msg_print(186344, Code, 1,
                  "During remove operation, unable to open the directory '%s'. Error : %s\n",
                  ARGDESC_STRING, dir, ARGDESC_STRING, strerror(errno));
        return 0;
    }
    int result = 1;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            msg_print(186343, Code, 1,
                      "During remove operation, 'stat' command failed to return the information of "
                      "%s\n",
                      ARGDESC_STRING, path.c_str());
            result = 0;
            continue;
        }
        // Age is taken from the inode change time, not the last write. A log copied into the
        // directory gets a new one, and common Linux filesystems also renew it on rename, so
        // retention counts roughly from arrival.
        if (st.st_ctime > cutoff) {
            debug(logger, 3, "Log '%s' is not old enough to remove\n", path.c_str());
            continue;
        }
        // remove also deletes an empty directory; one with content fails and is reported. The loop
        // goes on after a failure, so a result of 0 does not mean that nothing was removed.
        if (remove(path.c_str()) != 0) {
            msg_print(186342, Code, 1, "Unable to remove the file %s. error : %s\n", ARGDESC_STRING,
                      path.c_str(), ARGDESC_STRING, strerror(errno));
            result = 0;
            continue;
        }
        debug(logger, 3, "Successfully removed the file %s\n", path.c_str());
    }
    closedir(d);
    return result;
}

int iq_move_old_logs(const char *dir, const time_t *threshold, const char *dest,
                     tqv_logger_t logger)
{
    // The destination is only tested here and closed again; move_entry works with path names.
    DIR *check = opendir(dest);
    if (!check) {
        msg_print(186345, Code, 1,
                  "During move operation, unable to open the destination '%s'. Error : %s\n",
                  ARGDESC_STRING, dest, ARGDESC_STRING, strerror(errno));
        return 0;
    }
    closedir(check);
    DIR *d = opendir(dir);
    if (!d) {
        msg_print(186347, Code, 1,
                  "During move operation, unable to open the SAP IQ directory '%s'. Error : %s\n",
                  ARGDESC_STRING, dir, ARGDESC_STRING, strerror(errno));
        return 0;
    }
    int result = 1;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            msg_print(186346, Code, 1,
                      "During move operation, 'stat' command failed to return information of %s\n",
                      ARGDESC_STRING, path.c_str());
            result = 0;
            // Unlike iq_remove_old_logs, this stops at the first entry it cannot examine. Entries
            // moved before that stay moved.
            break;
        }
        // The comparison is strict: with the active log's own time as threshold, the active log
        // stays, as does a file written in the same second. A refused move does not change the
        // result.
        if (st.st_mtime < *threshold && move_entry(path, dest, e->d_name, logger))
            debug(logger, 3, "Moved the SAP IQ file '%s'\n", path.c_str());
    }
    closedir(d);
    return result;
}

// Builds the command line as owned strings, with the program name first and the path last. Extra
// parameters go in after the built-in options and before -L, -W78 and the path.
std::vector<std::string> iq_pitr_save_args(iq_options *o, const char *path)
{
    std::vector<std::string> a = {"save"};
    // Drops the flag along with an empty value; a flag left alone would take the next argument as
    // its value.
    auto pair = [&](const char *flag, const std::string &value) {
        if (!value.empty()) {
            a.push_back(flag);
            a.push_back(value);
        }
    };
    pair("-c", o->client);
    pair("-s", o->server);
    a.push_back("-q");
    pair("-l", "txnlog");
    pair("-N", o->saveset_name);
    pair("-g", o->group);
    pair("-b", o->log_pool);
    pair("-J", o->forced_volloc);
    // Both -1 and 0 mean unset. A time of 1700000000 becomes "*policy action ZV retention
    // time=1700000000" as one argument, spaces included.
    if (o->zvrl_time != -1 && o->zvrl_time != 0)
        pair("-a", "*policy action ZV retention time=" + std::to_string(o->zvrl_time));
    if (o->retention_time != -1 && o->retention_time != 0) {
        pair("-y", std::to_string(o->retention_time));
        pair("-w", std::to_string(o->retention_time));
    }
    if (o->parameters) {
        int32_t n = 0;
        char **extra = nullptr;
        if (krix_additional_parms_to_save_cmd_charpp_args(o->debug_logger, 0, o->parameters, &n,
                                                          &extra) == 0 &&
            extra) {
            for (int32_t i = 0; i < n; ++i)
                if (extra[i])
                    a.push_back(extra[i]);
        }
        // The array and its strings are released even if the call reported failure; the arguments
        // kept are copies in a.
        if (extra) {
            for (int32_t i = 0; i < n; ++i)
                free(extra[i]);
            free(extra);
        }
    }
    a.push_back("-L");
    a.push_back("-W78");
    a.push_back(path);
    return a;
}

int exec_pitr_log_backup(iq_options *o, const char *path)
{
    debug(o->debug_logger, 5, "%s: Entering.", "exec_pitr_log_backup");
    std::vector<std::string> args = iq_pitr_save_args(o, path);
    // These pointers refer to the characters in args, so args must stay unchanged and alive until
    // save_main returns. The closing null is not part of the count passed.
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The save's own job end must neither report nor end the run's job.
    qvr_t *t = get_qvr_t_varp();
    t->job_worker_update_completion = 0;
    t->job_worker_end_job = 0;
    char *ssname = nullptr;
    time_t savetime = 0;
    const int rc = save_main(static_cast<int>(args.size()), argv.data(), nullptr, 75, &ssname,
                             &savetime, 1);
    free(ssname);
    // Set back to 1 before the result is looked at, so the failure path restores them as well.
    t->job_worker_update_completion = 1;
    t->job_worker_end_job = 1;
    if (rc != 0) {
        debug(o->debug_logger, 0, "Filesystem save failed.\n");
        // The save's own error text is preferred; without one the message carries just the return
        // code.
        errinfo *why = blow_err(1);
        errinfo *shown = why && why->text
                             ? msg_create(186333, 2, "Filesystem save failed with an error :%s",
                                          ARGDESC_STRING, why->text)
                             : msg_create(186334, 2,
                                          "Filesystem save failed with an error code :%d",
                                          ARGDESC_INT, std::to_string(rc).c_str());
        msg_post(2, shown);
        return 0;
    }
    // The first successful save with a positive time wins. With several log directories, later
    // saves in the same run do not change it.
    if (o->ss_savetime == 0 && savetime > 0)
        o->ss_savetime = savetime;
    debug(o->debug_logger, 5, "%s: Exiting.", "exec_pitr_log_backup");
    return 1;
}

std::string create_log_archival_command(iq_options *o, const char *archive_file)
{
    // Doubling a single quote keeps it inside the SQL string: the path /iq/o'b becomes '/iq/o''b'.
    std::string quoted = "'";
    for (const char *p = archive_file; *p; ++p) {
        quoted += *p;
        if (*p == '\'')
            quoted += '\'';
    }
    quoted += "'";
    const std::string sql = "BACKUP DATABASE POINT IN TIME RECOVERY LOGS ONLY to " + quoted + " ";
    debug(o->debug_logger, 3, "The log archival command is '%s'.\n", sql.c_str());
    return sql;
}

int start_log_archival(CS_COMMAND *cmd, const char *log_dir, iq_options *o)
{
    const char *db = o->database->name.c_str();
    debug(o->debug_logger, 3, "Archiving the active log for database '%s'.\n", db);
    if (o->message_logger)
        tqv_logger_errinfo_msg(o->message_logger,
                               msg_create(186338, 50000,
                                          "Archiving the active log for database '%s'.\n",
                                          ARGDESC_STRING, db));
    // For "/iq/logs", database "sales" and time 1700000000 the file is
    // "/iq/logs/sales_1700000000". It lies in the active log directory, so the save of that
    // directory, which follows in start_pitr_log_backup, picks it up.
    std::string archive = std::string(log_dir) + "/" + db + "_" +
                          std::to_string(static_cast<int32_t>(qj_time(nullptr)));
    archive = archive.substr(0, 1999);
    const std::string sql = create_log_archival_command(o, archive.c_str());
    const int rc = iq_send_command_with_no_results(o->debug_logger, cmd, sql.c_str());
    if (rc != 1)
        report(o->debug_logger, 186339,
               "Unable to archive the active transaction log for database '%s'.\n", db);
    return rc;
}

int archive_iq_log_backup(const char *log_dir, const char *active_log, iq_options *o)
{
    if (o->retention_path.empty()) {
        report(o->debug_logger, 186335,
               "Unable to move the SAP IQ logs from %s because IQ_PITR_LOG_RETENTION_PATH is not "
               "set.\n",
               log_dir);
        return 1;
    }
    debug(o->debug_logger, 3, "Active log name is '%s'\n", active_log);
    struct stat st {};
    if (stat(active_log, &st) != 0) {
        report(o->debug_logger, 186337,
               "'stat' command failed to return information of active log.\n");
        return 1;
    }
    // The active log's last write is the dividing line: if it is 1000, a file from 999 moves and
    // one from 1000 stays.
    const time_t threshold = st.st_mtime;
    // The backup is already complete at this point, so a failed move is reported and the function
    // still returns 1.
    if (!iq_move_old_logs(log_dir, &threshold, o->retention_path.c_str(), o->debug_logger))
        report(o->debug_logger, 186336, "Unable to move the backed-up logs.\n");
    return 1;
}

int start_pitr_log_backup(CS_COMMAND *cmd, iq_options *o)
{
    tqv_logger_t log = o->debug_logger;
    debug(log, 5, "%s: Entering.", "start_pitr_log_backup");
    const char *db = o->database->name.c_str();
    debug(log, 3, "Backing up the SAP IQ logs for database '%s'.\n", db);
    if (o->message_logger)
        tqv_logger_errinfo_msg(o->message_logger,
                               msg_create(186323, 50000,
                                          "Backing up the SAP IQ logs for database '%s'.\n",
                                          ARGDESC_STRING, db));
    std::string active_dir;
    if (!iq_get_active_log_dir(log, cmd, &active_dir)) {
        report(log, 186324, "Unable to determine the SAP IQ active log path.\n");
        return 0;
    }
    if (!o->retention_path.empty()) {
        // Calls the logger directly because the debug helper passes on text arguments only and
        // this value is a number.
        if (log)
            tqv_logger_msg_level(log, 3, "IQ_PITR_LOG_RETENTION_TIME is %ld\n",
                                 static_cast<long>(o->log_retention_days));
        // Zero or fewer days turns pruning off. A pruning failure is reported, but the backup goes
        // on.
        if (o->log_retention_days > 0) {
            if (iq_remove_old_logs(o->retention_path.c_str(),
                                   static_cast<long>(o->log_retention_days), log))
                debug(log, 3, "Log retention is validated\n");
            else
                report(log, 186325, "Unable to remove the SAP IQ logs.\n");
        }
    } else {
        debug(log, 0, "IQ_PITR_LOG_RETENTION_PATH is not set \n");
        msg_print(186326, Code, 2, "IQ_PITR_LOG_RETENTION_PATH is not set\n");
    }
    // Trimmed forms serve the comparison, while the save and the archive command get the directory
    // as it was given.
    const std::string active = without_trailing_slash(active_dir);
    for (const std::string &entry : o->log_paths) {
        const std::string copy = without_trailing_slash(entry);
        // The active directory is left for the end, when its current log has been archived.
        if (strcasecmp(copy.c_str(), active.c_str()) == 0)
            continue;
        if (!exec_pitr_log_backup(o, entry.c_str())) {
            debug(log, 0, "SAP IQ log backup command failed for database: %s Log path: %s\n", db,
                  entry.c_str());
            msg_print(186327, Code, 2,
                      "SAP IQ log backup command failed for database: %s Log path: %s.\n",
                      ARGDESC_STRING, db, ARGDESC_STRING, entry.c_str());
            // Returning before the move keeps the unsaved logs where they are. Directories handled
            // earlier in the loop stay saved and moved.
            return 0;
        }
        if (!o->retention_path.empty())
            move_directory(copy, o->retention_path, log);
        else
            report(log, 186329,
                   "Unable to move the SAP IQ logs from %s because IQ_PITR_LOG_RETENTION_PATH is "
                   "not set.\n",
                   entry.c_str());
    }
    // Must come before the save of the active directory, or the new archive file would miss this
    // backup.
    if (start_log_archival(cmd, active_dir.c_str(), o) != 1) {
        report(log, 186330, "Unable to archive the logs for database '%s'.\n", db);
        return 0;
    }
    std::string active_log;
    // Asked after the archive command, so the name is that of the log active from then on, and its
    // time sets the limit for the move.
    if (!iq_get_active_log_name(log, cmd, &active_log)) {
        report(log, 186331, "Unable to determine the SAP IQ active log.\n");
        return 0;
    }
    if (!exec_pitr_log_backup(o, active_dir.c_str())) {
        report(log, 186332,
               "The SAP IQ backup command failed for database '%s' and log path '%s'.\n", db,
               active_dir.c_str());
        return 0;
    }
    const int rc = archive_iq_log_backup(active_dir.c_str(), active_log.c_str(), o);
    debug(log, 5, "%s: Exiting.", "start_pitr_log_backup");
    return rc;
}
