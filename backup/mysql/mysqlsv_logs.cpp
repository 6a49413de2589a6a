// The binary-log save set of a MySQL run, saved in-process by the save program.
#include "backup/mysql/mysqlsv_logs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "backup/mysql/mysql_api.h"
#include "backup/mysql/mysqlsv_cnf.h"
#include "backup/mysql/mysqlsv_run.h"
#include "backup/save/save_main.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjyesno.h"
#include "module/app/krix_install.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_summary.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "liblocal/text/qjtime.h"

namespace {

// Saves a MySQL server's binary logs inside this process and, separately, saves the recovery files
// through mysql_run_program. backup_logs drives the log side: process_binlogs fetches the server's
// log list, create_save_list writes the paths to a list file, create_binlog_cmd_line builds the
// arguments, save_main stores the files and purge_logs follows a save that returned 0. The steps
// pass data through the options record, so their order matters: the list file needs binlogs and
// binlog_dir, and the command line needs the list file's final name. backup_dr_info shares the
// argument helpers but none of that log state.
constexpr int Code = 53000;

// Null and empty text both count as not given, so the builders below leave out an option instead
// of passing it a blank value.
bool present(const char *s)
{
    return s && *s;
}

// The old string is freed before the new one is copied, so value must not point into *field. A
// null value leaves the field null.
void replace(char **field, const char *value)
{
    free(*field);
    *field = value ? strdup(value) : nullptr;
}

// Strips one matching pair of quotes, so "/data" in double or single quotes becomes /data. The
// length test keeps a lone quote character as it is, since front and back would be the same
// character. Null gives an empty string.
std::string unquoted(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// An empty list gives null, which callers have to test before reading the text.
const val *last_of(const val *list)
{
    while (list && list->next)
        list = list->next;
    return list;
}

// Hands err back unchanged, null included, so that a single return statement both logs the exit
// and passes the result on.
errinfo *done(mysql_options_t *o, const char *fn, errinfo *err)
{
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

// The save program's -w and -y; 0 and -1 both mean "not set" ("-w -1" would
// ask for no browse time).
void add_times(const mysql_options_t *o, std::vector<std::string> *argv)
{
    // The option and its value go in as two separate arguments. With browse_time 0 and
    // retention_time 5000 the result is just "-y" "5000".
    for (const auto &[opt, value] : {std::pair{"-w", o->browse_time}, {"-y", o->retention_time}})
        if (value != 0 && value != -1) {
            argv->push_back(opt);
            argv->push_back(std::to_string(value));
        }
}

// What every save of the run passes on: the client's additional save
// parameters, DIRECT_ACCESS=No and no deduplication when so set.
void add_pass_through(const mysql_options_t *o, std::vector<std::string> *argv)
{
    int32_t extra_count = 0;
    char **extra = nullptr;
    krix_additional_parms_to_save_cmd_charpp_args(o->logger, 0, o->parms, &extra_count, &extra);
    // The array and its strings belong to this function after the call. argv keeps its own
    // std::string copies, so each entry can be freed as soon as it has been added.
    for (int32_t i = 0; i < extra_count; ++i) {
        if (extra[i])
            argv->push_back(extra[i]);
        free(extra[i]);
    }
    free(extra);
    // Adds the argument for an explicit No; an unset value or another word adds nothing and leaves
    // the choice to the save program.
    if (qj_yesno(o->direct_access, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        argv->push_back("-a");
        argv->push_back("DIRECT_ACCESS=No");
    }
    if (!o->dedup_backup) {
        argv->push_back("-a");
        argv->push_back("De-duplication backup=No");
    }
}

}  // namespace

// The base name ends at the first dot and the number is read after it as decimal. A list from
// binlog.000007 to binlog.000012 gives "binlog", 7 and 12. A last name without a dot gives 0,
// while a null return for an empty list leaves both outputs untouched, so callers must test the
// result before using them.
char *get_binlog_range(const val *logs, int32_t *first_log, int32_t *last_log)
{
    if (!logs)
        return nullptr;
    const char *dot = strchr(logs->text, '.');
    if (!dot)
        return nullptr;
    *first_log = atoi(dot + 1);
    const char *last = last_of(logs)->text;
    const char *last_dot = last ? strchr(last, '.') : nullptr;
    *last_log = last_dot ? atoi(last_dot + 1) : 0;
    return strndup(logs->text, static_cast<size_t>(dot - logs->text));
}

errinfo *validate_log_path(mysql_options_t *o, const char *log_bin_basename)
{
    if (!present(log_bin_basename))
        return msg_create(92835, Code, "Could not determine the binary log path.");
    const std::string path = unquoted(log_bin_basename);
    // "/var/log/mysql/binlog" gives "/var/log/mysql". A bare "binlog" has no directory of its own,
    // so the data directory is used. "/binlog" gives an empty directory, which still works because
    // create_save_list puts a slash between directory and name.
    const size_t slash = path.rfind('/');
    const std::string dir = slash != std::string::npos ? path.substr(0, slash)
                                                       : unquoted(o->datadir);
    replace(&o->binlog_dir, dir.c_str());
    return nullptr;
}

// Drops logs newer than the position the backup reported, so that the saved logs stop where the
// backup does. The base name is merely required to be present; its text is not compared. When the
// output has no position line, or no listed log matches it, the list stays whole and the result is
// still success.
errinfo *validate_log_file_list(mysql_options_t *o, const char *log_bin_basename)
{
    if (!present(log_bin_basename))
        return msg_create(0, Code, "Could not determine the log_bin_basename.");
    static const char Marker[] = "INFO: MySQL binlog position: filename ";
    // The first line holding the marker decides, and later ones are not looked at.
    for (const val *line = o->meb_output; line; line = line->next) {
        const char *at = strstr(line->text, Marker);
        if (!at)
            continue;
        tqv_logger_msg_level(o->logger, 5, "%s", line->text);
        // The name runs from the end of the marker to the next comma: "filename binlog.000012,
        // position 155" gives "binlog.000012". Without a comma the name has no known end, so
        // nothing is cut.
        const char *name = at + strlen(Marker);
        const char *comma = strchr(name, ',');
        if (!comma)
            return nullptr;
        const std::string file(name, static_cast<size_t>(comma - name));
        tqv_logger_msg_level(o->logger, 5, "Found the binary log file: %s\n", file.c_str());
        // The listed name is searched for inside the reported one, so a reported name with a
        // directory in front still matches. Empty entries are skipped because an empty string is
        // found in any text and would cut the list there.
        for (val *v = o->binlogs; v; v = v->next)
            if (*v->text && file.find(v->text) != std::string::npos) {
                // With logs 10 to 13 listed and 12 reported, 13 is freed and 12 becomes the tail.
                // That tail later gives last_log and the name passed to purge_logs.
                vallist_free(v->next);
                v->next = nullptr;
                break;
            }
        return nullptr;
    }
    return nullptr;
}

// On success binlogs, binlog_dir, binlog_basename, first_log and last_log are all set. It must run
// before create_save_list, which reads the list and the directory.
errinfo *process_binlogs(mysql_options_t *o)
{
    static const char *const fn = "process_binlogs";
    tqv_logger_entry_msg(o->logger, fn);
    char name[4096];
    // Time and process id keep the names of separate runs apart. This is a proposal: no file is
    // made here, and create_save_list stores the name it really used.
    snprintf(name, sizeof name, "%s%c%s%s_%d.txt", get_da_tmpdir().shown(), '/', "binlog_output_",
             std::to_string(qj_time(nullptr)).c_str(), static_cast<int>(getpid()));
    replace(&o->binlog_list_file, name);
    if (errinfo *err = init_mysql_api(o))
        return done(o, fn, err);
    int enabled = 0;
    if (errinfo *err = mysql_api_is_binlog_enabled(o->mysql_api, o->logger, &enabled))
        return done(o, fn, err);
    if (!enabled)
        return done(o, fn,
                    msg_create(92826, Code,
                               "Binary logging is not enabled for the MySQL instance. The MySQL "
                               "documentation provides information on how to enable binary "
                               "logging.\n"));
    tqv_logger_msg(o->logger, "Flushing binary logs.");
    // A list left from an earlier call is dropped first, so that binlogs holds just what the
    // server reports now.
    vallist_free(o->binlogs);
    o->binlogs = nullptr;
    // The flush closes the current log so that it is listed whole.
    errinfo *err = mysql_api_flush_logs(o->mysql_api, o->logger);
    // The list is read between two flushes. If log 5 is current, the first flush moves the server
    // to 6, the list ends at 6, and the second flush moves it to 7, so the last listed log is
    // closed before the save reads it.
    if (!err)
        err = mysql_api_get_bin_logs(o->mysql_api, o->logger, &o->binlogs);
    if (!err)
        err = mysql_api_flush_logs(o->mysql_api, o->logger);
    char *base_path = nullptr;
    if (!err)
        err = mysql_api_get_log_bin_basename(o->mysql_api, o->logger, &base_path);
    if (!err)
        err = validate_log_path(o, base_path);
    // The cut comes before get_binlog_range so that last_log describes the shortened list. A
    // logs-only run without include_logs keeps the whole list.
    if (!err && o->include_logs)
        err = validate_log_file_list(o, base_path);
    // Freed before the error test, so success and failure both release it.
    free(base_path);
    if (err)
        return done(o, fn, err);
    // A null result here means an empty list or a first name without a dot. Failing now keeps a
    // null base name out of the attributes that backup_logs sets.
    free(o->binlog_basename);
    o->binlog_basename = get_binlog_range(o->binlogs, &o->first_log, &o->last_log);
    if (!o->binlog_basename)
        return done(o, fn,
                    msg_create(92827, Code,
                               "Could not determine the base name of the binary log file "
                               "(log-bin)."));
    tqv_logger_msg(o->logger, "log base name: %s\tstarting log: %d\tending log %d",
                   o->binlog_basename, o->first_log, o->last_log);
    return done(o, fn, nullptr);
}

errinfo *create_save_list(mysql_options_t *o)
{
    // The list names the files root's save program stores: made new, the
    // run's own, never a file another user made or linked first. A name
    // taken first costs only the name; the save is handed the one made.
    std::string made;
    // The "x" in the mode makes creation fail if the name exists, and 0600 limits the file to its
    // owner.
    FILE *f = o->binlog_list_file
                  ? qj_shared_fopen_beside(o->binlog_list_file, "w+x", 0600, 0, &made)
                  : nullptr;
    if (!f)
        return msg_create(92828, Code, "Could not open the file '%s'.\n", ARGDESC_STRING,
                          o->binlog_list_file ? o->binlog_list_file : "");
    // From here on the record holds the name actually created, which the command line passes to
    // the save and mysql_options_destroy later removes.
    replace(&o->binlog_list_file, made.c_str());
    bool ok = true;
    for (const val *v = o->binlogs; v && ok; v = v->next) {
        char line[1024];
        // snprintf returns the length the whole line needs, so 1024 or more means it was cut,
        // while 1023 still fits with the terminator. A directory /var/log/mysql and a log
        // binlog.000007 give the line /var/log/mysql/binlog.000007.
        const int n = snprintf(line, sizeof line, "%s%c%s\n", o->binlog_dir, '/', v->text);
        // A cut path would save some other file, a line break add paths of
        // its own to what the save reads: refuse both instead.
        ok = !tqv_has_line_break(v->text) && !tqv_has_line_break(o->binlog_dir) && n > 0 &&
             static_cast<size_t>(n) < sizeof line && fputs(line, f) >= 0;
    }
    // Buffered text may reach the disk only at the close, so a full disk can first show up here.
    // An incomplete list would make the save miss logs without an error.
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
        return msg_create(92828, Code, "Could not open the file '%s'.\n", ARGDESC_STRING,
                          o->binlog_list_file);
    return nullptr;
}

// The tail of the list is the newest log that was saved. With 10 to 12 listed, 12 is passed on: 10
// and 11 go and 12 stays. An unset flag or an empty list is success with nothing purged.
errinfo *purge_logs(mysql_options_t *o)
{
    if (!o->purge_after_save)
        return nullptr;
    const val *last = last_of(o->binlogs);
    if (!last)
        return nullptr;
    return mysql_api_purge_logs(o->mysql_api, o->logger, last->text);
}

// Runs after create_save_list, because the final argument is the list file's name and has to be
// non-null to become a string.
errinfo *create_binlog_cmd_line(mysql_options_t *o, std::vector<std::string> *argv)
{
    static const char *const fn = "create_binlog_cmd_line";
    tqv_logger_entry_msg(o->logger, fn);
    // The origin is a precondition and a log entry; the program name in argv comes from the call
    // below, with plain "save" as the fallback.
    const char *origin = find_origin(nullptr);
    if (!origin)
        return done(o, fn,
                    msg_create(20157, Code,
                               "Could not locate the directory of origin for this executing "
                               "program.\n"));
    tqv_logger_msg(o->logger, "origin for save=[%s]\n", origin);
    argv->clear();
    char *save = krix_get_save_binary_pathname();
    argv->push_back(save ? save : "save");
    free(save);
    auto add = [&](const char *opt, const std::string &value) {
        argv->push_back(opt);
        argv->push_back(value);
    };
    if (present(o->server))
        add("-s", o->server);
    if (present(o->client))
        add("-c", o->client);
    // Logs are saved at level full whatever level the database backup has.
    add("-l", "full");
    // A pool set for logs wins; without one the logs go to the data pool, and with neither the
    // save gets no pool option.
    if (present(o->log_pool))
        add("-b", o->log_pool);
    else if (present(o->data_pool))
        add("-b", o->data_pool);
    add_times(o, argv);
    if (present(o->group))
        add("-g", o->group);
    // A save-set name "nightly" becomes "nightly_LOGS". The stored copy is what the summary and
    // the job's end attributes use, and its presence tells mysql_teardown_jobs that there are log
    // figures to report.
    if (present(o->saveset_name)) {
        const std::string name = std::string(o->saveset_name) + "_LOGS";
        add("-N", name);
        replace(&o->logs_saveset_name, name.c_str());
    }
    add_pass_through(o, argv);
    // These parameters are read for manual runs alone. The first error skips the remaining steps,
    // but volloc is still freed before the error is returned.
    if (!o->scheduled) {
        char *volloc = nullptr;
        int64_t zvrl = 0;
        errinfo *err = nullptr;
        if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_FORCED_VOLLOC", &volloc))
            err = tqv_error_to_errinfo(e), tqv_error_destroy(e);
        if (!err)
            if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_ZVRL_TIME", &zvrl))
                err = tqv_error_to_errinfo(e), tqv_error_destroy(e);
        if (!err && present(volloc))
            add("-J", volloc);
        free(volloc);
        if (!err && zvrl != 0 && zvrl != -1) {
            // A limit up to 60 above the retention time is lowered to it, and a larger one is
            // refused. With retention 1000, a value of 1050 becomes 1000 and 1061 is an error. A
            // retention of -1 skips both the check and the lowering.
            if (o->retention_time != -1 && zvrl > o->retention_time + 60) {
                tqv_logger_msg_level(o->logger, 5, "QVR_SAVESET_RETENTION=%lu\n",
                                     static_cast<unsigned long>(o->retention_time));
                tqv_logger_msg_level(o->logger, 5, "QVR_ZVRL_TIME=%lu\n",
                                     static_cast<unsigned long>(zvrl));
                err = msg_create(205427, Code,
                                 "QVR_ZVRL_TIME cannot be greater than "
                                 "QVR_SAVESET_RETENTION.\n");
            } else {
                if (o->retention_time != -1 && o->retention_time < zvrl)
                    zvrl = o->retention_time;
                add("-a", "*policy action ZV retention time=" +
                              std::to_string(static_cast<uint64_t>(zvrl)));
            }
        }
        if (err)
            return done(o, fn, err);
    }
    // The paths travel in the file after "-I" rather than as arguments, so the argument count does
    // not grow with the number of logs.
    argv->insert(argv->end(), {"-L", "-x", "-I", o->binlog_list_file});
    std::string text = "save command line arguments:\n";
    for (size_t i = 0; i < argv->size(); ++i)
        text += "argument=" + std::to_string(i) + ", value=" + (*argv)[i] + "\n";
    tqv_logger_msg_level(o->logger, 9, "%s", text.c_str());
    return done(o, fn, nullptr);
}

errinfo *backup_logs(mysql_options_t *o)
{
    static const char *const fn = "backup_logs";
    tqv_logger_entry_msg(o->logger, fn);
    // Set before the skip test, so the field holds a time even when no logs are saved.
    o->logs_start_time = qj_time(nullptr);
    if (!o->logs_only && !o->include_logs) {
        tqv_logger_msg(o->logger, "Skipping log backup.");
        return done(o, fn, nullptr);
    }
    std::vector<std::string> args;
    // Each step uses fields the one before it filled, so the first error ends the sequence before
    // anything is saved or purged.
    errinfo *err = process_binlogs(o);
    if (!err)
        err = create_save_list(o);
    if (!err)
        err = create_binlog_cmd_line(o, &args);
    if (err)
        return done(o, fn, err);
    qjmo_authinit(nullptr, nullptr, 56, krix_module_appkey());
    // The numbers are stored without leading zeros: binlog.000007 is recorded as base "binlog" and
    // start "7".
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*MYSQL_LOG_BASENAME", o->binlog_basename);
    attrlist_set(&attrs, "*MYSQL_LOG_START", std::to_string(o->first_log).c_str());
    attrlist_set(&attrs, "*MYSQL_LOG_END", std::to_string(o->last_log).c_str());
    // The save program's own job end must neither report nor end the run's
    // job; the run's job end sets both flags again.
    qvr_t *t = get_qvr_t_varp();
    t->job_worker_update_completion = 0;
    t->job_worker_end_job = 0;
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args must not change or go out of scope
    // until save_main returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null follows the argv convention and is not counted, which is why the call
    // passes args.size() and not argv.size().
    argv.push_back(nullptr);
    // save_main only writes the name it saved under; "-N" already named it.
    char *ssname = nullptr;
    const int result = save_main(static_cast<int>(args.size()), argv.data(), attrs, 60, &ssname,
                                 nullptr, 0);
    // The name and the attributes are released before the result is tested, so a failed save frees
    // them too.
    free(ssname);
    attrlist_free(attrs);
    if (result != 0)
        return done(o, fn,
                    msg_create(92825, Code, "Could not save the binary logs (error code %d).\n",
                               ARGDESC_INT, std::to_string(result).c_str()));
    // Purging waits for a result of 0, because a purged log cannot be fetched from the server
    // again. A purge error fails the step although the logs are already saved.
    if ((err = purge_logs(o)))
        return done(o, fn, err);
    o->logs_end_time = qj_time(nullptr);
    // The size and file count fields passed here are the ones mysql_teardown_jobs later reports
    // for the log save set.
    if (!mysql_abort_flag)
        process_backup_summary("MySQL", o->logs_start_time, o->logs_end_time, o->client, o->server,
                               o->level, o->logs_saveset_name, 0, 1, &o->logs_size,
                               &o->logs_file_count);
    return done(o, fn, nullptr);
}

// Differs from the log command line in using the data pool alone, in adding "-q", and in leaving
// the "_DR_INFO" name out of the record.
errinfo *create_dr_cmd_line(mysql_options_t *o, std::vector<std::string> *argv)
{
    static const char *const fn = "create_dr_cmd_line";
    tqv_logger_entry_msg(o->logger, fn);
    if (!find_origin(nullptr))
        return done(o, fn,
                    msg_create(20157, Code,
                               "Could not locate the directory of origin for this executing "
                               "program.\n"));
    argv->clear();
    char *save = krix_get_save_binary_pathname();
    argv->push_back(save ? save : "save");
    free(save);
    auto add = [&](const char *opt, const std::string &value) {
        argv->push_back(opt);
        argv->push_back(value);
    };
    argv->push_back("-q");
    if (present(o->server))
        add("-s", o->server);
    if (present(o->client))
        add("-c", o->client);
    add("-l", "full");
    if (present(o->data_pool))
        add("-b", o->data_pool);
    if (present(o->group))
        add("-g", o->group);
    if (present(o->saveset_name))
        add("-N", std::string(o->saveset_name) + "_DR_INFO");
    add_pass_through(o, argv);
    add_times(o, argv);
    // The optional file list goes in through "-I", so its entries are saved together with the
    // configuration file named last.
    if (present(o->dr_file_list)) {
        for (const char *opt : {"-L", "-x", "-I"})
            argv->push_back(opt);
        argv->push_back(o->dr_file_list);
    }
    // A std::string cannot be built from a null pointer, so a missing configuration file is passed
    // as an empty argument.
    argv->push_back(o->cnf_file ? o->cnf_file : "");
    tqv_logger_msg_level(o->logger, 9, "save command line arguments:\n");
    for (size_t i = 0; i < argv->size(); ++i)
        tqv_logger_msg_level(o->logger, 9, "argument=%d, value=%s\n", static_cast<int>(i),
                             (*argv)[i].c_str());
    return done(o, fn, nullptr);
}

errinfo *backup_dr_info(mysql_options_t *o)
{
    static const char *const fn = "backup_dr_info";
    tqv_logger_entry_msg(o->logger, fn);
    if (!o->dr_backup_info || o->logs_only) {
        tqv_logger_msg(o->logger,
                       "skipping backup of additional disaster recovery info.  %s = FALSE",
                       "QVR_DR_BACKUP_INFO");
        return done(o, fn, nullptr);
    }
    std::vector<std::string> argv;
    errinfo *err = create_dr_cmd_line(o, &argv);
    // Unlike the log save, this one goes through mysql_run_program, so the worker flags that
    // backup_logs clears around save_main need no handling here.
    if (!err)
        err = mysql_run_program(o, argv, {}, "DR_INFO");
    return done(o, fn, err);
}
