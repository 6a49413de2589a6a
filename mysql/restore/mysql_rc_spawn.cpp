// The restore's external commands: start without a shell, captured output, polled end, transcript.
#include "mysql/restore/mysql_rc_spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "liblocal/fs/qjreplace.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/tqv_client.h"

namespace {

constexpr size_t Piece = 12287;
// How long a signalled child has to end before it is killed.
constexpr int64_t SignalGraceUs = 30LL * 1000 * 1000;
constexpr int PollMs = 3000;

bool starts_with(const char *s, const char *prefix)
{
    return s && strncmp(s, prefix, strlen(prefix)) == 0;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void warn_open(const char *path)
{
    errinfo *w = msg_create(92918, MYSQL_RC_CODE,
                            "Could not open the %s file for the MySQL Enterprise Backup logging "
                            "operation.\n",
                            ARGDESC_STRING, path);
    tqv_report_warning_to_jobsdb(w, MSG_STDERR, "krixmysqlrestore");
    msg_post(MSG_STDERR, w);
}

// Waits up to `ms` for the child to end (a signal ends the wait early).
struct Files {
    FILE *out = nullptr;  // the run's output file, appended
    FILE *err = nullptr;  // this command's error file
    // mysqlbinlog's transaction file, beside its name until the command
    // succeeded; an earlier file of that name stays until then.
    qj_replace_t txn;
    std::string err_path;
    ~Files()
    {
        if (out)
            fclose(out);
        if (err)
            fclose(err);
        if (!err_path.empty())
            unlink(err_path.c_str());
    }
};

// The transaction file of a mysqlbinlog command, opened into files.txn.
errinfo *open_txn_file(mysql_rc_ctx *ctx, Files &files)
{
    if (!ctx->backup_dir || !*ctx->backup_dir)
        return msg_create(92919, MYSQL_RC_CODE, "A MySQL backup dir was not specified.\n");
    char *given = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(ctx->parms, "MYSQL_PIT_TXN_FILE", &given))
        tqv_error_destroy(e);
    std::string path = given && *given ? given : std::string(ctx->backup_dir) + "/binlog.sql";
    free(given);
    free(ctx->txn_file);
    ctx->txn_file = strdup(path.c_str());
    tqv_logger_msg(ctx->logger, "The transaction file is: %s.\n", ctx->txn_file);
    // Never through a link someone left at the name: renamed over it.
    if (qj_replace_open(&files.txn, ctx->txn_file) != 0)
        return msg_create(93065, MYSQL_RC_CODE, "Could not open the transaction file '%s'.\n",
                          ARGDESC_STRING, ctx->txn_file);
    return nullptr;
}

// Output and error files of one command (steps 2 to 4).
errinfo *open_files(mysql_rc_ctx *ctx, const char *exec, int64_t now, Files &files)
{
    if (!ctx->cmd_file)
        ctx->cmd_file = mysql_rc_tmp_name("mysql_rc", ctx->pid, now, ".cmd");
    // Both lie in the shared temporary directory: only the run's own files,
    // and a name another user took first costs only the name.
    if (ctx->cmd_file) {
        int fd = -1;
        std::string made;
        if (qj_shared_open_beside(ctx->cmd_file, O_WRONLY | O_APPEND, 0600, 0, &fd, &made) == 0 &&
            made != ctx->cmd_file) {
            free(ctx->cmd_file);
            ctx->cmd_file = strdup(made.c_str());
        }
        files.out = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (!files.out && fd >= 0)
            close(fd);
    }
    if (!files.out)
        warn_open(ctx->cmd_file ? ctx->cmd_file : "command output");
    free(ctx->cmderr_file);
    ctx->cmderr_file = mysql_rc_tmp_name("mysql_rc", ctx->pid, now, ".cmderr");
    if (ctx->cmderr_file) {
        qj_shared_remove(ctx->cmderr_file, 0);
        int fd = -1;
        std::string made;
        if (qj_shared_open_beside(ctx->cmderr_file, O_RDWR | O_EXCL, 0600, 0, &fd, &made) == 0 &&
            made != ctx->cmderr_file) {
            free(ctx->cmderr_file);
            ctx->cmderr_file = strdup(made.c_str());
        }
        files.err = fd >= 0 ? fdopen(fd, "w+") : nullptr;
        if (!files.err && fd >= 0)
            close(fd);
        if (files.err)
            files.err_path = ctx->cmderr_file;
    }
    if (!files.err)
        warn_open(ctx->cmderr_file ? ctx->cmderr_file : "command error");
    if (starts_with(base_name(exec), "mysqlbinlog"))
        return open_txn_file(ctx, files);
    return nullptr;
}

void log_command(mysql_rc_ctx *ctx, const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &a : argv)
        line += a + " ";
    if (line.size() > Piece)
        line.resize(Piece);
    tqv_logger_msg(ctx->logger, "The command being spawned:\n");
    tqv_logger_msg(ctx->logger, "%s", line.c_str());
}

// Reaps the child: its wait status, or -1 when it could not be reaped.
int reap(mysql_rc_ctx *ctx, pid_t pid, int *status)
{
    int64_t deadline = ctx->command_timeout > 0
                           ? qj_monotonic_us() + ctx->command_timeout * 1000 * 1000
                           : 0;
    int64_t signal_deadline = 0;
    int result = -1;
    for (;;) {
        // Woken at the end; the signal and the limit are looked at every PollMs.
        const pid_t got = qj_wait_child_until(pid, status, qj_deadline_after_ms(PollMs));
        if (got == pid) {
            result = 0;
            break;
        }
        if (got != 0)
            break;
        const int64_t now = qj_monotonic_us();
        if (mysql_rc_signalled() && !signal_deadline)
            signal_deadline = now + SignalGraceUs;
        if ((signal_deadline && now > signal_deadline) || (deadline && now > deadline)) {
            if (deadline && now > deadline && !signal_deadline)
                tqv_logger_msg(ctx->logger, "The command ran past its %lld seconds; stopping it.\n",
                               static_cast<long long>(ctx->command_timeout));
            kill(pid, SIGKILL);
            deadline = signal_deadline = 0;
        }
    }
    ctx->child_pid = -1;
    return result;
}

}  // namespace

errinfo *mysql_rc_spawn(mysql_rc_ctx *ctx, const std::vector<std::string> &argv,
                        const std::vector<std::string> &env)
{
    if (argv.empty() || argv[0].empty())
        return msg_create(93064, MYSQL_RC_CODE, "A command to execute was not specified.\n");
    const char *exec = argv[0].c_str();
    if (mysql_rc_signalled())
        return msg_create(93066, MYSQL_RC_CODE, "The program '%s' terminated due to an error.\n",
                          ARGDESC_STRING, exec);
    const int64_t now = qj_time(nullptr);
    Files files;
    if (errinfo *err = open_files(ctx, exec, now, files))
        return err;
    log_command(ctx, argv);
    const bool to_terminal = ctx->operation == MYSQL_RC_LIST_IMAGE ||
                             ctx->operation == MYSQL_RC_VALIDATE;
    fflush(nullptr);
    int stdmap[3] = {fileno(stdin), fileno(stdout), fileno(stderr)};
    if (files.txn.fd >= 0)
        stdmap[1] = files.txn.fd;
    else if (files.out && !to_terminal)
        stdmap[1] = fileno(files.out);
    if (files.err && !to_terminal)
        stdmap[2] = fileno(files.err);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = spawn(SPAWN_STATUS_PIPE, args.data(), nullptr, 0, stdmap, envp.data());
    if (pid <= 0)
        return msg_create(92005, MYSQL_RC_CODE, "Could not start the program '%s'.\n",
                          ARGDESC_STRING, exec);
    ctx->child_pid = pid;
    // A signal that came between the start and the store is forwarded here.
    if (mysql_rc_signalled())
        kill(pid, mysql_rc_signal);
    int status = 0;
    if (reap(ctx, pid, &status) != 0)
        return msg_create(93066, MYSQL_RC_CODE, "The program '%s' terminated due to an error.\n",
                          ARGDESC_STRING, exec);
    errinfo *err = nullptr;
    if (WIFSIGNALED(status)) {
        // A child killed by a signal did not do its work.
        tqv_logger_msg(ctx->logger, "The program ended by signal %d.\n", WTERMSIG(status));
        mysql_rc_log_cmd_stderr(files.out, files.err, exec, true);
        err = msg_create(93066, MYSQL_RC_CODE, "The program '%s' terminated due to an error.\n",
                         ARGDESC_STRING, exec);
    } else if (WEXITSTATUS(status) != 0) {
        err = msg_create(93067, MYSQL_RC_CODE, "Program '%s' terminated with return code %d.\n",
                         ARGDESC_STRING, exec, ARGDESC_INT,
                         std::to_string(WEXITSTATUS(status)).c_str());
        mysql_rc_log_cmd_stderr(files.out, files.err, exec, true);
    } else {
        mysql_rc_log_cmd_stderr(files.out, files.err, exec, false);
        if (files.out)
            fputs("\n==============================\n\n", files.out);
        tqv_logger_msg(ctx->logger, "The spawned command exited successfully.\n");
    }
    if (files.txn.fd >= 0 && !err && qj_replace_commit(&files.txn) != 0)
        err = msg_create(93065, MYSQL_RC_CODE, "Could not open the transaction file '%s'.\n",
                         ARGDESC_STRING, ctx->txn_file);
    return err;
}

void mysql_rc_log_cmd_stderr(FILE *out, FILE *errfile, const char *exec_path, bool echo)
{
    if (!errfile)
        return;
    const char *name = base_name(exec_path);
    if (out)
        fprintf(out, "\n****%s stderr portion****\n", name);
    if (echo)
        fprintf(stderr, "\n---error from %s - start---\n", name);
    fflush(errfile);
    rewind(errfile);
    static char buf[Piece];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, errfile)) > 0) {
        if (out)
            fwrite(buf, 1, n, out);
        if (echo)
            fwrite(buf, 1, n, stderr);
    }
    if (echo)
        fprintf(stderr, "\n---error from %s - end---\n", name);
}

errinfo *mysql_rc_log_cmd_output(mysql_rc_ctx *ctx)
{
    if (!ctx || ctx->debug_level <= 0 || !ctx->cmd_file || !ctx->logger)
        return nullptr;
    FILE *in = fopen(ctx->cmd_file, "r");
    if (!in)
        return msg_create(92925, MYSQL_RC_CODE, "Could not open the %s file.\n", ARGDESC_STRING,
                          ctx->cmd_file);
    tqv_logger_plain_text_msg(ctx->logger, "\n\n********** Start of CMD output **********\n");
    static char buf[Piece + 1];
    // A tool may echo a secret of its option file; such lines stay out.
    while (fgets(buf, sizeof buf, in))
        if (!strstr(buf, "USER_PSWD") && !strcasestr(buf, "password"))
            tqv_logger_plain_text_msg(ctx->logger, "%s", buf);
    tqv_logger_plain_text_msg(ctx->logger, "\n*********** End of CMD output ************\n\n");
    fclose(in);
    return nullptr;
}
