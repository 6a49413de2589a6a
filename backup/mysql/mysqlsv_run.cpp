// Running mysqlbackup and the other programs of a MySQL run: command line, capture files, the wait and the abort.
#include "backup/mysql/mysqlsv_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "backup/mysql/mysqlsv_chain.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/errtype.h"
#include "module/session/tqv_index.h"
#include "module/app/tqv_client.h"
#include "oracle/qxora_mysql.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

// Builds the mysqlbackup command line, checks it against the last full backup, and runs it or
// another program of the run as a child process. Each program goes through spawn_cmd, which makes
// two capture files, starts the child, waits for its end or for mysql_abort_flag, and copies the
// captures to the log before removing them. For mysqlbackup it can also collect marker lines into
// meb_output, and after a failure it searches the server's index for the save set to remove.
// SIGINT and SIGTERM set the flag only once mysql_register_signal_handler has run.
extern char **environ;

namespace {

constexpr int Code = 53000;

bool present(const char *s)
{
    return s && *s;
}

// Accepts the underscore and the hyphen spelling in either case; null counts as not set.
bool is_redo_log_only(const char *s)
{
    return s && (strcasecmp(s, "redo_log_only") == 0 || strcasecmp(s, "redo-log-only") == 0);
}

// How often the wait looks at the abort flag; the child's end is seen at once.
int poll_ms()
{
    // Text that is no number parses as 0 and falls back to 1000, as do negative values and
    // anything from 60000 up. "250" gives 250 and "60000" gives 1000.
    const char *text = getenv("KRIX_MYSQL_POLL_MS");
    long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 && v < 60000 ? static_cast<int>(v) : 1000;
}

std::string capture_path(const char *name, const char *stream)
{
    // With no shared directory the files go to /tmp. For mysqlbackup's stdout in process 4242 at
    // second 1700000000 the name is "mysqlbackup_stdout_1700000000_4242.log".
    const qj_shared_path dir = find_qvrapps_tmpdir();
    return std::string(dir.empty() ? "/tmp" : dir.shown()) + "/" + name + "_" + stream + "_" +
           std::to_string(qj_time(nullptr)) + "_" + std::to_string(getpid()) + ".log";
}

// The capture files lie in the shared temporary directory: read back only as
// the run's own (or root's) files, never through a name planted there.
FILE *open_capture_to_read(const std::string &path)
{
    return qj_shared_fopen(path.c_str(), "r", 0, 0);
}

void log_cmd_output(tqv_logger_t logger, const std::string &path, const char *name)
{
    FILE *in = open_capture_to_read(path);
    if (!in) {
        tqv_logger_msg(logger, "Unable to open '%s'.\n", path.c_str());
        return;
    }
    tqv_logger_msg(logger, "\n********** Start of %s output **********\n", name);
    char line[12288];
    // A line with either text is dropped whole, not masked. The rest is passed through "%s", so a
    // percent sign in the program's output is never taken as a format.
    while (fgets(line, sizeof line, in))
        if (!strstr(line, "USER_PSWD") && !strstr(line, "password"))
            tqv_logger_plain_text_msg(logger, "%s", line);
    tqv_logger_msg(logger, "\n*********** End of %s output ************\n\n", name);
    fclose(in);
}

void print_cmd_output(tqv_logger_t logger, const std::string &path)
{
    // Looked up before the open so that a missing file and an unreadable one give different
    // messages.
    if (qj_shared_exists(path.c_str(), 0) != 0) {
        tqv_logger_msg(logger, "Failed to find '%s'.\n", path.c_str());
        return;
    }
    FILE *in = open_capture_to_read(path);
    if (!in) {
        tqv_logger_msg(logger, "Unable to open %s\n", path.c_str());
        return;
    }
    char line[12288];
    while (fgets(line, sizeof line, in))
        fputs(line, stdout);
    // Pushes the text out now, so it keeps its place ahead of whatever the process or a later
    // child writes to the same stdout.
    fflush(stdout);
    fclose(in);
}

// One capture file of a program's run, made new: its name (the program, the
// stream, the second and the process id) is easy to guess, so a name another
// user took first costs only the name, and the file is made under a fresh
// one beside it. Its fd stays open until the file is removed.
struct capture {
    std::string path;
    int fd = -1;
};

// A capture file, or fd -1 after warning 91988: the child then writes to ours.
capture open_capture(const char *name, const char *stream)
{
    capture c;
    const std::string wanted = capture_path(name, stream);
    // O_EXCL makes the open fail on an existing name instead of reusing that file. The name really
    // used comes back in c.path, so later reads must go by that and not by `wanted`.
    if (qj_shared_open_beside(wanted.c_str(), O_WRONLY | O_EXCL, 0600, 0, &c.fd, &c.path) != 0) {
        // The path is still filled in on failure, because spawn_cmd hands it to the readers and
        // they name it in their own messages.
        c.path = wanted;
        tqv_report_warning_to_jobsdb(msg_create(91988, Code,
                                                "Could not open the debug file '%s' for logging.\n",
                                                ARGDESC_STRING, wanted.c_str()),
                                     138, "krixsave");
    }
    return c;
}

// Removes the capture file while its name is still the file made, and closes it.
void drop_capture(capture &c)
{
    if (c.fd < 0)
        return;
    // The unlink needs the open fd to compare the name with the file, so it has to come before the
    // close. Setting fd to -1 afterwards turns a second call into a no-op.
    qj_shared_unlink(c.path.c_str(), c.fd);
    close(c.fd);
    c.fd = -1;
}

// Starts argv[0] directly (no shell) as the leader of a new process group.
pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                  int out_fd, int err_fd)
{
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &x : extra_env)
            replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    // These vectors hold bare pointers into argv and env_text, so neither may change from here
    // until the spawn. Both end with the null pointer that exec expects.
    std::vector<char *> args, env;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A program that asks for input gets end of file at once instead of blocking the run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // A blocked signal mask and ignored signals survive exec. Both are reset, so a setting of this
    // process cannot keep the child from seeing the SIGTERM that spawn_cmd sends on an abort.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means the child's own pid becomes the group id, which is what makes kill(-pid) in
    // spawn_cmd work. It also means a Ctrl-C at the terminal reaches this process but not the
    // child, so the abort has to be passed on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a usable path. It returns an error
    // number instead of setting errno, and pid is unspecified after a failure, hence the reset to
    // -1.
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Waits for the child's end or the abort flag; true when it was reaped.
bool wait_child(pid_t pid, int *status)
{
    const int interval = poll_ms();
    while (!mysql_abort_flag) {
        // Woken at the end; the abort flag is looked at every interval.
        const pid_t r = qj_wait_child_until(pid, status, qj_deadline_after_ms(interval));
        // A result of 0 means only that the interval passed, so the loop checks the flag again.
        // Anything else ends it; a result other than the pid returns false, which spawn_cmd
        // handles like an abort.
        if (r != 0)
            return r == pid;
    }
    return false;
}

// Runs one program from start to cleanup and returns null only for wait status 0. The name is more
// than a label: it goes into the capture file names and messages, and "mysqlbackup" switches on
// the marker parsing and the removal of an incomplete backup.
errinfo *spawn_cmd(mysql_options_t *o, const std::vector<std::string> &argv,
                   const std::vector<std::string> &envp, const char *name)
{
    // Checked before anything is created, so an abort between two programs of a run leaves no
    // files and starts no child.
    if (mysql_abort_flag)
        return msg_create(204850, Code, "The backup terminated by signal.\n");
    capture out = open_capture(name, "stdout");
    capture errs = open_capture(name, "stderr");
    const std::string &out_path = out.path;
    const std::string &err_path = errs.path;
    int status = -1;
    errinfo *err = nullptr;
    pid_t pid = start_child(argv, envp, out.fd, errs.fd);
    // Built as the wait status of exit code 127, the shell's code for a command not found: 127 <<
    // 8 is 32512. The failure branch below then needs no case of its own.
    if (pid < 0) {
        // The program could not start: the same as a failed program.
        status = 127 << 8;
    } else if (!wait_child(pid, &status)) {
        // The negative pid addresses the whole process group, so helpers started by the program
        // get the signal too.
        kill(-pid, SIGTERM);
        // Reaped so that no zombie outlives the run; the group had its signal.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program may catch SIGTERM and still exit with 0. The status is forced to non-zero so
        // that an aborted run takes the failure branch and its cleanup.
        status = status ? status : -1;
        err = msg_create(204851, Code, "The program '%s' terminated by signal.\n", ARGDESC_STRING,
                         name);
        print_cmd_output(o->logger, err_path);
    }
    // Both streams are searched, and this happens for a failed or aborted run too. It has to come
    // before drop_capture, which removes the files.
    if (strcmp(name, "mysqlbackup") == 0 && o->include_logs) {
        parse_meb_output_binlog_info(o, out_path.c_str());
        parse_meb_output_binlog_info(o, err_path.c_str());
    }
    log_cmd_output(o->logger, out_path, name);
    log_cmd_output(o->logger, err_path, name);
    if (status != 0) {
        // An abort error already set is kept. Otherwise the number shown is the raw wait status,
        // not the exit code: a program that exits with 1 is reported as 256.
        if (!err)
            err = msg_create(92824, Code, "The program '%s' terminated with the error code %d.\n",
                             ARGDESC_STRING, name, ARGDESC_INT, std::to_string(status).c_str());
        // Only the image can be left half-stored; the other programs store
        // nothing of this run's image.
        if (strcmp(name, "mysqlbackup") == 0)
            mysql_delete_incomplete_backup(o);
        print_cmd_output(o->logger, err_path);
    }
    drop_capture(out);
    drop_capture(errs);
    return err;
}

bool ends_with_meta(const char *name)
{
    // The length test keeps name + n - 5 from pointing before the string. "db1_meta" matches, so
    // does "_meta" alone, and null counts as length 0.
    size_t n = name ? strlen(name) : 0;
    return n >= 5 && strcmp(name + n - 5, "_meta") == 0;
}

// Removes the save set of one "_meta" entry; true once it was this run's.
bool remove_if_ours(mysql_options_t *o, tqv_index_t idx, const idxrec6 *entry)
{
    // The caller's name, so that the log lines of both functions read as one operation.
    static const char fn[] = "mysql_delete_incomplete_backup";
    mysqlattr *attrs = nullptr;
    // A decoding error is only freed; the null check that follows treats such an entry like one
    // without a directory, and the search goes on.
    if (errinfo *e = decode_mysql_attrs(entry, &attrs))
        err_free(e);
    if (!attrs || !attrs->backup_dir) {
        tqv_logger_msg(o->logger, "The backup directory attribute is empty.\n");
        mysql_attrs_free(attrs);
        return false;
    }
    tqv_logger_msg_level(o->logger, 5, "%s: The backup directory is  %s \n", fn, attrs->backup_dir);
    // The directories are compared as plain text, so "/work/a" and "/work/a/" count as different.
    // The result is taken before the attributes that own the string are freed.
    const bool ours = o->backup_dir && strcmp(attrs->backup_dir, o->backup_dir) == 0;
    mysql_attrs_free(attrs);
    if (!ours)
        return false;
    const std::string when = std::to_string(entry->sr_savetime);
    tqv_ssinfo_s *info = nullptr;
    if (tqv_error_t e = tqv_index_lookup(idx, entry->sr_filename, entry->sr_savetime, 0,
                                         TQV_INDEX_CFX | TQV_INDEX_SS, &info)) {
        tqv_logger_msg(o->logger, "%s: Unable to perform index lookup for savetime %s.\n", fn,
                       when.c_str());
        tqv_error_destroy(e);
        // True means the entry was found, not that it was removed. The caller stops searching here
        // and after a failed removal, since no other entry is expected to be this run's.
        return true;
    }
    // An id equal to Zero_qjui counts as no save set, and nothing is removed for it.
    if (info && info->ss && memcmp(&info->ss->ss_ssid, &Zero_qjui, sizeof(qjui_t)) != 0) {
        char text[64] = "";
        qjui_to_string(&info->ss->ss_ssid, text, 0);
        tqv_logger_msg(o->logger, "%s : Incomplete SSID to be removed %s \n", fn, text);
        if (tqv_error_t e = tqv_index_remove_SSID(idx, &info->ss->ss_ssid)) {
            tqv_logger_msg(o->logger, "%s: ERROR: Could not remove the index entries.\n", fn);
            tqv_error_destroy(e);
        }
    } else {
        tqv_logger_msg(o->logger, "%s : SSID is null \n", fn);
    }
    tqv_free_ssinfo_t(info);
    return true;
}

void signal_handler(int signo)
{
    // Further signals of the same number are ignored from here on, so a repeated Ctrl-C cannot cut
    // the cleanup short. The handler keeps to signal() and an assignment because little else may
    // be called in one.
    signal(signo, SIG_IGN);
    mysql_abort_flag = 1;
}

}  // namespace

void mysql_register_signal_handler()
{
    // The empty braces leave sa_flags at 0, so without SA_RESTART a blocking call can return with
    // EINTR. That is why the waitpid loop in spawn_cmd retries.
    struct sigaction action {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

errinfo *mysql_run_program(mysql_options_t *o, const std::vector<std::string> &argv,
                           const std::vector<std::string> &envp, const char *name)
{
    return spawn_cmd(o, argv, envp, name);
}

// Walks the index page by page until remove_if_ours claims an entry or no token is left. It
// returns nothing, so a failure here does not change the error of the run that called it.
void mysql_delete_incomplete_backup(mysql_options_t *o)
{
    static const char fn[] = "mysql_delete_incomplete_backup";
    tqv_index_t idx = tqv_index_create(o->logger, o->server, o->client, 60, 0);
    if (!idx) {
        tqv_logger_msg(o->logger, "The tqv_index_create returns NULL.\n");
        return;
    }
    // Entries saved at or after the run's start only: an earlier backup
    // made with the same work directory is never this run's.
    qvrfx_last *token = nullptr;
    bool done = false;
    do {
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t e = tqv_index_cfx_lookup(idx, nullptr, &token, &info, QVRFX_TM_AFTER,
                                             o->start_time, o->start_time);
        if (e) {
            // Not found is an ordinary outcome, for example when mysqlbackup failed before it
            // stored anything, so it is logged and not printed as an error.
            if (e->code != TQV_ERR_NOT_FOUND) {
                errinfo *shown = tqv_error_to_errinfo(e);
                err_print(shown);
                err_free(shown);
            } else {
                tqv_logger_msg(o->logger, "The tqv_ssinfo is empty.\n");
            }
            tqv_error_destroy(e);
            break;
        }
        if (!info || info->count == 0) {
            tqv_logger_msg(o->logger, "The tqv_ssinfo is empty.\n");
            tqv_free_ssinfo_t(info);
            break;
        }
        tqv_logger_msg_level(o->logger, 5, "%s: Number of records %d \n", fn,
                             static_cast<int>(info->count));
        for (uint32_t i = 0; !done && i < info->count; ++i) {
            const idxrec6 *entry = info->records[i];
            // The savetime is tested again here although the lookup was already given the start
            // time, so an older entry cannot reach the removal.
            if (entry && ends_with_meta(entry->sr_filename) && entry->sr_savetime >= o->start_time)
                done = remove_if_ours(o, idx, entry);
        }
        // The token that continues the search is taken over from the page and cleared there, so
        // freeing the page cannot touch it before the next lookup uses it.
        token = info->token;
        info->token = nullptr;
        tqv_free_ssinfo_t(info);
    } while (!done && token);
    // A token is still held when the match came before the last page.
    free(token);
    tqv_index_destroy(idx);
}

void create_meb_cmd_line(const mysql_options_t *o, std::vector<std::string> *argv,
                         std::vector<std::string> *envp)
{
    // Name and value form a single argument. As no shell parses it, spaces in a path or a database
    // list need no quoting.
    auto opt = [&](const char *name, const std::string &value) {
        argv->push_back(std::string(name) + "=" + value);
    };
    argv->push_back(o->mysqlbackup_cmd ? o->mysqlbackup_cmd : "");
    // Kept directly after the program path because MySQL programs accept --defaults-file only as
    // the first option.
    opt("--defaults-file", o->defaults_file ? o->defaults_file : "");
    // Level 1 adds nothing; level 2 gives "--verbose" and "--debug=2".
    if (o->debug_level > 1) {
        argv->push_back("--verbose");
        opt("--debug", std::to_string(o->debug_level));
    }
    if (o->databases)
        opt("--databases", o->databases);
    if (o->include)
        opt("--include", o->include);
    // The sbt: prefix makes mysqlbackup stream the image to a media library instead of a file. A
    // save set name of "nightly" gives "--backup-image=sbt:nightly".
    opt("--backup-image", std::string("sbt:") + (o->saveset_name ? o->saveset_name : ""));
    if (o->sbt_lib_path)
        opt("--sbt-lib-path", o->sbt_lib_path);
    opt("--backup-dir", o->backup_dir ? o->backup_dir : "");
    // Level 0 is a full backup and takes no start LSN. With level 1, start_lsn 5000 and no
    // redo-log-only option this adds "--incremental" and "--start-lsn=5000".
    if (o->level > 0) {
        argv->push_back(is_redo_log_only(o->incr_options) ? "--incremental-with-redo-log-only"
                                                          : "--incremental");
        opt("--start-lsn", std::to_string(o->start_lsn));
    }
    // A non-empty option text takes precedence over the only_innodb switch, which is looked at
    // only without one. A text that matches none of the three adds no option.
    if (present(o->only_innodb_options)) {
        if (strcasecmp(o->only_innodb_options, "no_frm") == 0)
            argv->push_back("--only-innodb");
        else if (strcasecmp(o->only_innodb_options, "with_frm_all") == 0)
            opt("--only-innodb-with_frm", "all");
        else if (strcasecmp(o->only_innodb_options, "with_frm_related") == 0)
            opt("--only-innodb-with_frm", "related");
    } else if (o->only_innodb) {
        argv->push_back("--only-innodb");
    }
    // The command word closes the list, after all its options.
    argv->push_back("backup-to-image");
    envp->push_back(std::string("QVR_CONFIG_FILE=") + (o->config_file ? o->config_file : ""));
}

errinfo *check_backup_objects(mysql_options_t *o)
{
    const mysqlattr *last = o->last_full_attrs;
    if (!last)
        return nullptr;
    // Null and empty text count as the same value. Otherwise the comparison is literal, so "a b"
    // against "b a" is reported as a change.
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    if (text(last->databases) != text(o->databases))
        return msg_create(91989, Code,
                          "The database objects being backed up are inconsistent. The '%s' value "
                          "has changed between the last full backup (%s) and the current backup "
                          "(%s). Change the  backup configuration to match the last full backup.  "
                          "Alternatively, change either the save set name for scheduled backup or "
                          "'%s' for manual backup.",
                          ARGDESC_STRING, "MYSQL_DATABASES", ARGDESC_STRING,
                          text(last->databases).c_str(), ARGDESC_STRING, text(o->databases).c_str(),
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    // Reached only when the databases agree, so a run in which both values changed reports 91989
    // alone.
    if (text(last->include) != text(o->include))
        return msg_create(91990, Code,
                          "The database objects being backed up are inconsistent. The '%s' value "
                          "has changed between the last full backup (%s) and the current backup "
                          "(%s).  Change the backup configuration to match the last full backup.  "
                          "Alternatively change either the save set name for scheduled backup, or "
                          "'%s' for manual backup.",
                          ARGDESC_STRING, "MYSQL_INCLUDE", ARGDESC_STRING,
                          text(last->include).c_str(), ARGDESC_STRING, text(o->include).c_str(),
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    return nullptr;
}

errinfo *verify_incremental_options(mysql_options_t *o)
{
    // Level 10 is the one level that passes together with redo-log-only; level 1, for instance,
    // gives 101511.
    if (o->level != 10 && is_redo_log_only(o->incr_options))
        return msg_create(101511, Code,
                          "Redo log only incremental backup cannot be performed with backup level "
                          "set to non-differential incremental.\n");
    return nullptr;
}

errinfo *backup_instance(mysql_options_t *o)
{
    static const char fn[] = "backup_instance";
    tqv_logger_entry_msg(o->logger, fn);
    errinfo *err = nullptr;
    if (o->logs_only) {
        // The assignments inside the condition run the checks in order and stop at the first
        // error, which is then returned. mysqlbackup starts only when both gave null.
        tqv_logger_msg(o->logger, "Log only backup. Skipping instance backup.");
    } else if (!(err = check_backup_objects(o)) && !(err = verify_incremental_options(o))) {
        std::vector<std::string> argv, envp;
        create_meb_cmd_line(o, &argv, &envp);
        tqv_logger_msg_level(o->logger, 1, "mysqlbackup command line arguments:\n");
        for (size_t i = 0; i < argv.size(); ++i)
            tqv_logger_msg_level(o->logger, 1, "argument=%d, value=%s\n", static_cast<int>(i),
                                 argv[i].c_str());
        err = spawn_cmd(o, argv, envp, "mysqlbackup");
    }
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

errinfo *execute_cmd(mysql_options_t *o, const char *command, const char *name)
{
    if (!o->scheduled || !present(command))
        return nullptr;
    if (mysql_abort_flag)
        return msg_create(204850, Code, "The backup terminated by signal.\n");
    // The whole command text becomes argv[0], so "/opt/pre.sh -x" would be looked up as a file of
    // exactly that name.
    return spawn_cmd(o, {command}, {}, name);
}

void parse_meb_output_binlog_info(mysql_options_t *o, const char *path)
{
    FILE *in = qj_shared_fopen(path, "r", 0, 0);
    if (!in) {
        // A file that cannot be opened is only logged; the result of the backup does not depend on
        // it.
        errinfo *err = msg_create(0, 50000, "Unable to open the file '%s': %d, %s.\n",
                                  ARGDESC_STRING, path, ARGDESC_INT, std::to_string(errno).c_str(),
                                  ARGDESC_STRING, strerror(errno));
        tqv_logger_exit_msg_errinfo(o->logger, "parse_meb_output_binlog_info", err);
        return;
    }
    static const char *const markers[] = {"INFO: Copying ",
                                          "INFO: MySQL binlog position: filename ",
                                          "Start LSN",
                                          "End LSN",
                                          "successfully",
                                          "mysqlbackup completed OK"};
    char line[24576];
    while (fgets(line, sizeof line, in)) {
        // Markers match anywhere in the line and are case-sensitive. The break after a match keeps
        // a line with two markers from being added twice.
        for (const char *m : markers)
            if (strstr(line, m)) {
                // Cuts the newline off the stored text. On a last line without one, strcspn gives
                // the full length and the write only repeats the terminator.
                line[strcspn(line, "\n")] = '\0';
                // The first match creates the list and later ones are appended. spawn_cmd parses
                // stdout before stderr, so the lines keep that order.
                if (o->meb_output)
                    vallist_add_tail(o->meb_output, line);
                else
                    o->meb_output = val_new(line);
                break;
            }
    }
    fclose(in);
}
