// The mount tool's runs: version, lockbox, mount and unmount; the mount information.
#include "ensemblo/ensb_mount.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_saveset.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjstring.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"

// Drives the external zvmount tool to mount and unmount a remote storage directory, with one child
// process per step. ensb_update_zv_mount_info derives the local names that ensb_mount_remote_fs
// needs; that creates the directory, then ensb_mount_zvmount opens the remote mode, checks the
// version, provides the lockbox entry and mounts. run_tool collects a step's output, while
// LockboxDialogue answers the password prompts. The steps share parms->mount_info, whose
// saved_mode is non-zero from the mode change until a successful unmount and tells
// ensb_umount_zvmount whether there is work to undo.
std::string ensb_zvmount_path()
{
    return qj_syspath("/opt/ostrel/zvmount/bin/zvmount");
}

// Gives a heap copy, because the name fields of the mount information are released with free.
static char *dup_text(const std::string &text)
{
    return xstrdup(text.c_str());
}

// Fills mount_point, storage_unit_name and directory_name from the save time, client name, process
// and remote path. Earlier values are freed first, so it may be called again. mount_point is
// already replaced when an unusable remote path makes the call fail.
errinfo *ensb_update_zv_mount_info(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    ensb_mount_info_t *info = parms->mount_info;
    if (!info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    // Keeps the low 20 bits of the save time: 1700000000 gives 258304. The value repeats after
    // 1048576 seconds, about twelve days.
    unsigned long stamp = static_cast<unsigned long>(parms->savetime) & 0xfffff;
    int pid = static_cast<int>(getpid());
    char key[1024];
    snprintf(key, sizeof key, "%s_%lx_%x", parms->client_name ? parms->client_name : "", stamp,
             static_cast<unsigned>(pid));
    char name[128];
    // The directory name is the key's hash in hexadecimal, then the stamp and the process id in
    // decimal. The process id keeps programs running at the same moment apart even when their save
    // times agree.
    snprintf(name, sizeof name, "%x_%lu_%d", hashstr(key, 0), stamp, pid);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    free(info->mount_point);
    info->mount_point = dup_text(std::string(tmp.empty() ? "/tmp" : tmp.shown()) + "/" + name);
    tqv_logger_msg_level(logger, 5, "The local mount point is: %s", info->mount_point);
    const char *remote = info->remote_path_name;
    std::string path = remote ? remote : "";
    // Splits at the last slash among the first 49 characters, so the unit name has at most 48.
    // "/unit1/a/b" gives the unit "/unit1/a" and the directory "b"; in a longer path the directory
    // part may contain further slashes.
    std::string cut = path.substr(0, 49);
    size_t split = cut.rfind('/');
    // A path with no slash in that range, or with just the leading one such as "/backup", is
    // refused: the unit name would be missing or empty.
    if (path.empty() || split == std::string::npos || split == 0)
        return ensb_msg_parm_invalid(logger, "remote_path_name", path.c_str());
    free(info->storage_unit_name);
    free(info->directory_name);
    info->storage_unit_name = dup_text(cut.substr(0, split));
    info->directory_name = dup_text(path.substr(split + 1));
    return nullptr;
}

// One run of the tool: its output (trimmed) and exit code.
struct tool_run_t {
    std::string output;
    int exit_code = 0;
};

// The pointers lead into path and args, so both must outlive the result and stay unchanged while
// it is used. The closing null is what exec needs to find the end.
static std::vector<char *> tool_argv(std::string &path, std::vector<std::string> &args)
{
    std::vector<char *> argv = {path.data()};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

static int code_of(int status)
{
    // Follows the shell's convention: a tool ended by signal 9 gives 137, otherwise its own exit
    // status is returned.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Reads what the terminal has without waiting.
static void take_output(int terminal, std::string &out)
{
    // Relies on a non-blocking descriptor, or the last read would wait. The end of the output, an
    // error and "nothing yet" all just end the loop; whether the tool has ended is for waitpid to
    // say.
    char buf[4096];
    ssize_t n;
    while ((n = read(terminal, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
}

// After the tool has ended: reads its terminal to the end. A read flushes
// what the kernel still holds of the tool's writes before it says there is
// nothing (EAGAIN) or that the other side is closed (EIO), so what comes
// later is a descendant's, which is not waited for.
static void drain_output(int terminal, std::string &out)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(terminal, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// The kill comes first so that the waitpid without WNOHANG can return, and the wait keeps the
// child from staying a zombie. Closes the terminal, so callers must not use it afterwards. With no
// error given, the result is a timeout.
static errinfo *kill_and_reap(tqv_logger_t logger, pid_t pid, int terminal, errinfo *err)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(terminal);
    return err ? err : ensb_msg_function_failed(logger, "waitpid", ETIMEDOUT);
}

// Runs the tool to its end (bounded), collecting its output.
static errinfo *run_tool(tqv_logger_t logger, const spawn_user_context *user_context,
                         std::vector<std::string> args, tool_run_t &run)
{
    // path and args hold the bytes argv points to and have to exist until the tool is started.
    std::string path = ensb_zvmount_path();
    std::vector<char *> argv = tool_argv(path, args);
    pid_t pid = -1;
    int terminal = -1;
    if (errinfo *err = ensb_pty_run(logger, user_context, argv.data(), nullptr, &pid, &terminal))
        return err;
    std::string out;
    int status = 0;
    // A monotonic clock keeps a change of the system time from moving the deadline. The product is
    // taken in 64 bits because a 32-bit int of microseconds overflows beyond 2147 seconds.
    const int64_t deadline = qj_monotonic_us() + int64_t{Ensb_tool_wait_s} * 1000000;
    for (;;) {
        struct pollfd p {
            terminal, POLLIN, 0
        };
        // Wakes on output or after 200 ms, so the end of the tool, an interrupt and the deadline
        // are noticed even while the tool is silent.
        qj_poll(&p, 1, 200);
        // Reading in each round keeps the terminal from filling up, which would block the tool in
        // its own write and keep it from ending.
        take_output(terminal, out);
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (got < 0)
            return kill_and_reap(logger, pid, terminal,
                                 ensb_msg_function_failed(logger, "waitpid", errno));
        if (errinfo *err = ensb_check_interrupt())
            return kill_and_reap(logger, pid, terminal, err);
        if (qj_monotonic_us() > deadline)
            return kill_and_reap(logger, pid, terminal, nullptr);
    }
    // The tool may have written between the last read and its end; without this step the tail of
    // its output would be missing from the texts the callers compare.
    drain_output(terminal, out);
    close(terminal);
    run.output = ensb_trim(out);
    // A non-zero exit code is not an error here. The caller judges it, since some steps go by the
    // output text instead.
    run.exit_code = code_of(status);
    tqv_logger_msg_level(logger, 5, "'%s' command output: %s", path.c_str(), run.output.c_str());
    tqv_logger_msg_level(logger, 5, "'%s' command returns: %d", path.c_str(), run.exit_code);
    return nullptr;
}

// Empty output is passed as null, so the message function can tell that the tool said nothing.
static errinfo *tool_failed(tqv_logger_t logger, const std::string &output, int code)
{
    return ensb_msg_command_failed(logger, ensb_zvmount_path().c_str(),
                                   output.empty() ? nullptr : output.c_str(), code);
}

// Runs the tool for its version and accepts 1.1.0 and later except 7.5 and 7.6. It comes before
// the lockbox and mount steps, because it also finds out how this version writes remote paths.
errinfo *ensb_zvmount_verify_version(tqv_logger_t logger, const spawn_user_context *user_context,
                                     int *no_leading_slash)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    tool_run_t run;
    if (errinfo *err = run_tool(logger, user_context, {"--version"}, run))
        return err;
    if (run.output.empty())
        return ensb_msg_parm_not_set(logger, "ensb_read_child_pty");
    tqv_logger_msg_level(logger, 5, "The Zvmount version is '%s'.", run.output.c_str());
    // The numbers start at zero and sscanf stops at the first part that does not match: "7.7"
    // leaves the rest 0. Output without the expected text leaves 0.0.0, which counts as
    // unsupported.
    int v[5] = {0, 0, 0, 0, 0};
    const char *at = strstr(run.output.c_str(), "Zvmount version: ");
    if (at)
        sscanf(at, "Zvmount version: %d.%d.%d.%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
    // Compares part by part: 2.0 passes by its first number, 1.1.0 by its second, while 1.0.9 is
    // refused.
    bool supported = v[0] > 1 || (v[0] == 1 && v[1] > 1) || (v[0] == 1 && v[1] == 1 && v[2] >= 0);
    if (!supported)
        return msg_create(181958, 53000,
                          "The '%s' is not supported. Upgrade the Zvmount to version %d.%d.%d or "
                          "later.\n",
                          ARGDESC_STRING, run.output.c_str(), ARGDESC_INT, "1", ARGDESC_INT, "1",
                          ARGDESC_INT, "0");
    tqv_logger_msg_level(logger, 5, "The Zvmount version is supported.");
    // These two releases pass the minimum test above and are excluded by number.
    if (v[0] == 7 && (v[1] == 5 || v[1] == 6))
        return msg_create(202801, 53000,
                          "The '%s' is not supported. Please use higher or lower version "
                          "Zvmount.\n",
                          ARGDESC_STRING, run.output.c_str());
    // Sets the flag for 7.7 and does not clear it otherwise, so the caller has to start it at 0.
    if (no_leading_slash && v[0] == 7 && v[1] == 7)
        *no_leading_slash = 1;
    // The buffer starts zeroed and its last byte is held back, so a name cut off by gethostname is
    // still terminated.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    // 63 characters is the limit for one label of a host name, but the whole name is measured
    // here. With a name of 64 characters, 7.3 passes and 7.2 is refused.
    if (strlen(host) > 63) {
        if (v[0] > 7 || (v[0] == 7 && v[1] > 2))
            tqv_logger_msg_level(logger, 5, "The RFC1123 hostname is supported by the Zvmount.");
        else
            return msg_create(0, 53000,
                              "The Zvmount version %d.%d or higher is required to support a "
                              "hostname that has more than %d characters.\n",
                              ARGDESC_INT, "7", ARGDESC_INT, "3", ARGDESC_INT, "63");
    }
    return nullptr;
}

// What query and set both need. The password is left out, because a query works without it;
// ensb_zvmount_set_lockbox tests for it itself.
static errinfo *lockbox_checks(tqv_logger_t logger, ensb_mount_info_t *info)
{
    if (!info)
        return ensb_msg_parm_not_set(logger, "mount_info");
    if (!info->remote_host_name)
        return ensb_msg_parm_not_set(logger, "mount_info->remote_host_name");
    if (!info->storage_unit_name)
        return ensb_msg_parm_not_set(logger, "mount_info->storage_unit_name");
    if (!info->user)
        return ensb_msg_parm_not_set(logger, "mount_info->user");
    return nullptr;
}

// *present is cleared before the tool runs, so a failed query does not report an entry. The answer
// is taken from the output text; the exit code serves just for the error message.
errinfo *ensb_zvmount_query_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                    const spawn_user_context *user_context, int *present)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (errinfo *err = lockbox_checks(logger, mount_info))
        return err;
    if (!present)
        return ensb_msg_parm_not_set(logger, "b_exit");
    *present = 0;
    tool_run_t run;
    if (errinfo *err = run_tool(logger, user_context,
                                {"lockbox", "query", "-d", mount_info->remote_host_name, "-s",
                                 mount_info->storage_unit_name},
                                run))
        return err;
    if (run.output.empty())
        return ensb_msg_parm_not_set(logger, "ensb_read_child_pty");
    // The whole line must match, user included. An entry held for another user is therefore
    // neither present nor absent but an error, and ensb_mount_zvmount does not go on to set one
    // over it.
    if (run.output ==
        std::string("Lockbox entry is present for storage unit user=") + mount_info->user) {
        *present = 1;
        return nullptr;
    }
    if (run.output == "Lockbox entry not present")
        return nullptr;
    return tool_failed(logger, run.output, run.exit_code);
}

// The password and a line feed (the tool reads a line: a carriage return
// would end a second, empty one).
static errinfo *feed_line(tqv_logger_t logger, int terminal, const char *password)
{
    std::string line = std::string(password) + "\n";
    size_t done = 0;
    errinfo *err = nullptr;
    // The terminal may take part of the line, so writing continues from done. When it is full, the
    // loop waits for up to a second per round, which bounds the whole to about 100 seconds.
    for (int tries = 0; done < line.size() && !err && tries < 100; tries++) {
        ssize_t n = write(terminal, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            err = ensb_msg_function_failed(logger, "write", errno);
        } else {
            struct pollfd p {
                terminal, POLLOUT, 0
            };
            qj_poll(&p, 1, 1000);
        }
    }
    // The rounds ran out with part of the line unsent, which is reported as EAGAIN.
    if (!err && done < line.size())
        err = ensb_msg_function_failed(logger, "write", EAGAIN);
    memset(line.data(), 0, line.size());
    return err;
}

namespace {

// The dialogue of "lockbox set": the tool's output cut into prompts (which
// end without a line feed) and lines. Only the two prompts and the
// confirmation are expected; any other line fails the step, and the password
// never reaches a log line or a message, even when the tool echoes it.
class LockboxDialogue {
public:
    // Keeps a reference to path and the bare password pointer, so both must outlive the object.
    // The terminal is used for answers but closed by the caller.
    LockboxDialogue(tqv_logger_t logger, const std::string &path, const char *password,
                    int terminal)
        : logger_(logger), path_(path), password_(password), terminal_(terminal)
    {}
    // Acts on every whole prompt and line of the output so far; at the end
    // (the tool has ended) the rest counts as a line and prompts are not answered.
    errinfo *take(const std::string &output, bool at_end, int code)
    {
        // Output arrives in pieces of any length, so text without a line feed waits here for the
        // next call. Half a prompt such as "Enter storage unit" is thus not taken for an unknown
        // line.
        pending_ += output;
        for (;;) {
            const std::string text = ensb_trim(pending_);
            const size_t end = pending_.find('\n');
            // A prompt is recognised when it is the entire pending text. If a finished line stands
            // before it, that line is removed first and the next round of the loop finds the
            // prompt.
            const bool prompt = text == "Enter storage unit user password:" ||
                                text == "Enter storage unit user password again to confirm:";
            std::string line;
            if (prompt) {
                line = text;
                pending_.clear();
            } else if (end != std::string::npos) {
                line = ensb_trim(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            } else if (at_end && !text.empty()) {
                line = text;
                pending_.clear();
            } else {
                return nullptr;
            }
            // Blank lines, such as the echo of the line feed after the password, carry no meaning
            // and must not fail the step.
            if (line.empty())
                continue;
            // The masking comes before both the log and last_, because last_ also ends up in the
            // error messages.
            last_ = shown(line);
            tqv_logger_msg_level(logger_, 5, "'%s' command output: %s", path_.c_str(),
                                 last_.c_str());
            if (prompt) {
                // The tool has ended, so nobody would read an answer.
                if (at_end)
                    continue;
                if (errinfo *err = feed_line(logger_, terminal_, password_))
                    return err;
            } else if (line == "Lockbox entry set") {
                // Only remembered here: ensb_zvmount_set_lockbox also requires exit code 0 before
                // it reports success.
                set_ = true;
            } else {
                return tool_failed(logger_, last_, code);
            }
        }
    }
    bool set() const { return set_; }
    const std::string &last() const { return last_; }

private:
    // The line with every copy of the password masked.
    std::string shown(std::string line) const
    {
        const std::string secret = password_;
        // find would match an empty text at position 0 without end, so an empty password is left
        // out of the replacement.
        if (secret.empty())
            return line;
        for (size_t at; (at = line.find(secret)) != std::string::npos;)
            line.replace(at, secret.size(), TQV_MASK_TEXT);
        return line;
    }
    tqv_logger_t logger_;
    const std::string &path_;
    const char *password_;
    int terminal_;
    std::string pending_, last_;
    bool set_ = false;
};

}  // namespace

// Has its own loop instead of run_tool because the tool asks for the password twice and must be
// answered while it runs. The time limit also differs: it measures silence, not the whole run.
errinfo *ensb_zvmount_set_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                  const spawn_user_context *user_context)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (errinfo *err = lockbox_checks(logger, mount_info))
        return err;
    if (!mount_info->password)
        return ensb_msg_parm_not_set(logger, "mount_info->password");
    std::string path = ensb_zvmount_path();
    std::vector<std::string> args = {"lockbox", "set",
                                     "-d",      mount_info->remote_host_name,
                                     "-s",      mount_info->storage_unit_name,
                                     "-u",      mount_info->user};
    std::vector<char *> argv = tool_argv(path, args);
    pid_t pid = -1;
    int terminal = -1;
    if (errinfo *err = ensb_pty_run(logger, user_context, argv.data(), nullptr, &pid, &terminal))
        return err;
    int64_t last_output = qj_monotonic_us();
    LockboxDialogue dialogue(logger, path, mount_info->password, terminal);
    errinfo *err = nullptr;
    int status = 0;
    for (;;) {
        struct pollfd p {
            terminal, POLLIN, 0
        };
        qj_poll(&p, 1, 1000);
        std::string out;
        take_output(terminal, out);
        // Any output restarts the silence limit, so a slow dialogue that keeps going is not cut
        // off.
        if (!out.empty())
            last_output = qj_monotonic_us();
        if ((err = dialogue.take(out, false, 0)))
            break;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            // What the tool wrote before it ended counts as much as what came before.
            std::string rest;
            drain_output(terminal, rest);
            // The rest is judged with the real exit code and with prompts left unanswered, so a
            // confirmation printed just before the end still counts.
            err = dialogue.take(rest, true, code_of(status));
            // The child has been reaped at this point, so this path closes the terminal itself and
            // leaves without the kill below: the process id may already belong to another process.
            close(terminal);
            if (err)
                return err;
            break;
        }
        if (got < 0)
            err = ensb_msg_function_failed(logger, "waitpid", errno);
        if (!err)
            err = ensb_check_interrupt();
        if (!err &&
            qj_monotonic_us() - last_output > int64_t{Ensb_lockbox_output_wait_s} * 1000000) {
            tqv_logger_msg_level(logger, 3, "Unable to obtain the output from the '%s command.",
                                 path.c_str());
            // The tool is still running and has no exit code yet, hence the 0; the message carries
            // the last masked line.
            err = tool_failed(logger, dialogue.last(), 0);
        }
        if (err)
            break;
    }
    // Reached with an error while the child has not been reaped: after a dialogue failure, a
    // waitpid error, an interrupt or the silence limit.
    if (err) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(terminal);
        return err;
    }
    int code = code_of(status);
    tqv_logger_msg_level(logger, 5, "'%s' command returns: %d", path.c_str(), code);
    // Both signs are needed: a tool that exits with 0 without confirming the entry has failed, and
    // so has one that confirms and then exits with another code.
    if (code != 0 || !dialogue.set())
        return tool_failed(logger, dialogue.last(), code);
    return nullptr;
}

// Success depends on the exit code alone; the output is used just for the error text. Neither user
// nor password is needed.
errinfo *ensb_zvmount_remove_lockbox(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                     const spawn_user_context *user_context)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!mount_info || !mount_info->remote_host_name || !mount_info->storage_unit_name)
        return ensb_msg_parm_not_set(logger, "mount_info");
    tool_run_t run;
    if (errinfo *err = run_tool(logger, user_context,
                                {"lockbox", "remove", "-d", mount_info->remote_host_name, "-s",
                                 mount_info->storage_unit_name},
                                run))
        return err;
    return run.exit_code ? tool_failed(logger, run.output, run.exit_code) : nullptr;
}

// Expects the names from ensb_update_zv_mount_info and an existing mount point. The password is
// not among the arguments: "security=lockbox" refers the tool to the entry that ensb_mount_zvmount
// has made sure of before.
errinfo *ensb_zvmount_mount_storage(tqv_logger_t logger, ensb_parms_t *parms,
                                    const spawn_user_context *user_context, int debug)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    ensb_mount_info_t *info = parms->mount_info;
    if (!info || !info->remote_host_name || !info->storage_unit_name || !info->directory_name ||
        !info->mount_point || !info->remote_path_name)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    std::vector<std::string> args = {"mount",
                                     "-d",
                                     info->remote_host_name,
                                     "-s",
                                     info->storage_unit_name,
                                     "-o",
                                     std::string("directory-name=") + info->directory_name,
                                     "-o",
                                     "security=lockbox",
                                     "-o",
                                     "allow-others=false"};
    if (debug) {
        char stamp[64];
        time_t now = qj_time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y_%m_%d.%H_%M_%S", &local);
        char file[160];
        // Gives a name such as zvmount_debug_2024_01_31.13_05_09.4711.log for process 4711, so
        // runs at the same second do not share a file.
        snprintf(file, sizeof file, "log-file=zvmount_debug_%s.%ld.log", stamp,
                 static_cast<long>(getpid()));
        for (std::string o :
             {std::string("log-enabled=true"), std::string("log-level=debug"),
              std::string("log-dir=") + (parms->diag_dest ? parms->diag_dest : ""),
              std::string(file), std::string("log-maxsize=1024"), std::string("log-rotate-num=16"),
              std::string("app-info=krixappsave")}) {
            args.push_back("-o");
            args.push_back(o);
        }
    }
    // The mount point is the closing operand and must come after the options, so new options
    // belong above this line.
    args.push_back(info->mount_point);
    tool_run_t run;
    if (errinfo *err = run_tool(logger, user_context, args, run))
        return err;
    if (run.exit_code)
        return tool_failed(logger, run.output, run.exit_code);
    const char *remote = info->remote_path_name;
    // The flagged version reports the remote path without its first slash: "/unit1/a" is then
    // expected as "unit1/a". Without this step a good mount would be taken for a failure.
    if (info->no_leading_slash && remote[0] == '/')
        remote++;
    std::string expected = std::string("mount: Mounting ") + info->remote_host_name + ":" + remote +
                           " on " + info->mount_point;
    // With exit code 0, silence is accepted, but any text must equal the expected line exactly, so
    // an additional warning from the tool fails the step.
    if (!run.output.empty() && run.output != expected)
        return ensb_msg_command_failed(logger, ensb_zvmount_path().c_str(), expected.c_str(), 0);
    return nullptr;
}

errinfo *ensb_zvmount_umount_storage(tqv_logger_t logger, ensb_parms_t *parms,
                                     const spawn_user_context *user_context)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms || !parms->mount_info || !parms->mount_info->mount_point)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    tool_run_t run;
    if (errinfo *err = run_tool(logger, user_context, {"umount", parms->mount_info->mount_point},
                                run))
        return err;
    // A clean unmount prints nothing, so text counts as a failure even with exit code 0.
    if (run.exit_code || !run.output.empty())
        return tool_failed(logger, run.output, run.exit_code);
    return nullptr;
}

// The program in the first fixed system directory that has it.
static std::string system_program(const char *name)
{
    // The order decides which copy is used. The list is fixed and PATH is not consulted; an empty
    // result tells the caller that no directory has the program.
    for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        std::string path = qj_syspath(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// Runs find on the mount point with chmod as its action, for example type "d" with mode "0755".
// "-mindepth 1" leaves the mount point itself alone, and "+" hands many paths to one chmod.
errinfo *ensb_zvmount_change_file_attr(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                       const spawn_user_context *user_context, const char *type,
                                       const char *mode)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!mount_info || !mount_info->mount_point || !type || !mode)
        return ensb_msg_parm_not_set(logger, "mount_info");
    std::string chmod_path = system_program("chmod"), find_path = system_program("find");
    for (auto [name, path] : {std::pair{"chmod", &chmod_path}, std::pair{"find", &find_path}})
        if (path->empty())
            return msg_create(181254, 53000,
                              "Unable to locate the '%s' binary in these paths: '%s', '%s', "
                              "'%s'.\n",
                              ARGDESC_STRING, name, ARGDESC_STRING, "/usr/local/bin",
                              ARGDESC_STRING, "/usr/bin", ARGDESC_STRING, "/bin");
    std::vector<std::string> args = {find_path,   mount_info->mount_point,
                                     "-mindepth", "1",
                                     "-type",     type,
                                     "-exec",     chmod_path,
                                     mode,        "{}",
                                     "+"};
    // Built before the fork, so the child does not have to allocate memory. The pointers lead into
    // args, which must not change from here on.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The user is changed before the exec so that find and chmod run with that user's rights;
        // if that fails, nothing is started. _exit is used so the child does not flush the
        // parent's copied stream buffers.
        if (user_context && !set_process_user(user_context))
            _exit(126);
        // The programs start with an empty environment, which works because both are named by full
        // path.
        static char *const Empty_env[] = {nullptr};
        execve(argv[0], argv.data(), Empty_env);
        _exit(127);
    }
    int status = 0;
    // 126 and 127 are the child's own signs that the user change or the exec failed. Lower
    // statuses, such as find's 1 after a chmod that did not work, are accepted.
    if (pid < 0 || waitpid(pid, &status, 0) != pid ||
        (WIFEXITED(status) && WEXITSTATUS(status) >= 126))
        return msg_create(181255, 53000,
                          "Unable to update the permissions of the backed-up files.\n");
    return nullptr;
}

// Gives a count between 1 and 100: 0 becomes 1 and 500 becomes 100. Without a list, or with an
// unreadable value, it is 4.
static int attempts_of(tqv_logger_t logger, tqv_parms_list_t *list)
{
    int64_t attempts = 4;
    if (list)
        if (tqv_error_t err = tqv_parms_list_get(list, "QVR_MAX_START_RETRIES", &attempts)) {
            ensb_from_tqv_error(err);
            tqv_logger_msg_level(logger, 3, "QVR_MAX_START_RETRIES is not readable; 4 is used.");
            attempts = 4;
        }
    return attempts < 1 ? 1 : static_cast<int>(attempts > 100 ? 100 : attempts);
}

// Repeats a step until it returns no error, without a pause between the tries. An interrupt ends
// the series and replaces the step's error. The count must be at least 1, as attempts_of ensures,
// or the step would not run and still count as done.
template <typename Step>
static errinfo *with_attempts(tqv_logger_t logger, int attempts, Step step)
{
    errinfo *last = nullptr;
    for (int i = 0; i < attempts; i++) {
        if (errinfo *err = ensb_check_interrupt()) {
            msg_free(last);
            return err;
        }
        // Logs and frees the previous error before the next try. When four tries fail, three
        // errors are logged here and the fourth is returned to the caller, who owns it.
        if (last) {
            char text[2048];
            tqv_logger_msg_level(logger, 3, "%s", ensb_errinfo_text(last, text, sizeof text));
            msg_free(last);
        }
        if (!(last = step()))
            return nullptr;
    }
    return last;
}

// Overwrites the password in place and leaves "p", so the field still reads as set.
// ensb_zvmount_set_lockbox cannot be used with this record afterwards unless a new password is
// stored.
static void wipe_password(ensb_mount_info_t *info)
{
    if (!info->password)
        return;
    size_t len = strlen(info->password);
    memset(info->password, 0, len);
    if (len)
        info->password[0] = 'p';
}

errinfo *ensb_mount_zvmount(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *parms_list,
                            const spawn_user_context *user_context)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms || !parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    ensb_mount_info_t *info = parms->mount_info;
    if (errinfo *err = ensb_load_zv_api(logger, info))
        return err;
    qj_stat_t st{};
    // The mode has to be read before the chmod below, which would otherwise make 0777 the mode to
    // restore.
    if (errinfo *err = qx_zvcl_stat(info->connection, info->remote_path_name, &st))
        return err;
    if (errinfo *err = qx_zvcl_chmod(info->connection, info->remote_path_name, 0777))
        return err;
    // Set once the remote mode has really changed. If a later step fails it stays set, so
    // ensb_umount_zvmount still puts the mode back.
    info->saved_mode = static_cast<int32_t>(st.st_mode);  // holds the type bits: never 0
    int attempts = attempts_of(logger, parms_list);
    int32_t debug = 0;
    if (parms_list)
        if (tqv_error_t err = tqv_parms_list_get(parms_list, "QVR_DEBUG_ZVMOUNT", &debug)) {
            ensb_from_tqv_error(err);
            debug = 0;
        }
    int no_leading_slash = 0;
    if (errinfo *err = ensb_zvmount_verify_version(logger, user_context, &no_leading_slash))
        return err;
    info->no_leading_slash = no_leading_slash;
    // Moves the name one place left within its own memory. For "/unit1" that is six bytes, "unit1"
    // and its terminating zero; memmove is needed because the ranges overlap.
    if (no_leading_slash && info->storage_unit_name && info->storage_unit_name[0] == '/')
        memmove(info->storage_unit_name, info->storage_unit_name + 1,
                strlen(info->storage_unit_name));
    int present = 0;
    // A set is tried just when the query worked and found no entry; a query that keeps failing
    // ends the mount.
    errinfo *err = with_attempts(logger, attempts, [&] {
        return ensb_zvmount_query_lockbox(logger, info, user_context, &present);
    });
    if (!err && !present)
        err = with_attempts(logger, attempts,
                            [&] { return ensb_zvmount_set_lockbox(logger, info, user_context); });
    // Comes after the last try of the set step, since each try needs the password, and before the
    // error test, so it is wiped on failure too.
    wipe_password(info);
    if (err)
        return err;
    return with_attempts(logger, attempts, [&] {
        return ensb_zvmount_mount_storage(logger, parms, user_context, debug);
    });
}

// Must run while the storage is still mounted, because the first two calls work through the mount
// point. Errors are freed and dropped, so a failed mode change does not prevent the unmount. The
// caller has checked parms and mount_info.
void ensb_prepare_umount_zvmount(tqv_logger_t logger, ensb_parms_t *parms,
                                 const spawn_user_context *user_context)
{
    ensb_mount_info_t *info = parms->mount_info;
    if (errinfo *err = ensb_zvmount_change_file_attr(logger, info, user_context, "d", "0755"))
        msg_free(err);
    if (errinfo *err = ensb_zvmount_change_file_attr(logger, info, user_context, "f", "0644"))
        msg_free(err);
    // -1 stands for no connection. The mask drops the type bits from the saved mode: 040755 is
    // restored as 0755.
    if (info->connection != -1)
        if (errinfo *err = qx_zvcl_chmod(info->connection, info->remote_path_name,
                                         static_cast<mode_t>(info->saved_mode) & 07777))
            msg_free(err);
}

errinfo *ensb_umount_zvmount(tqv_logger_t logger, ensb_parms_t *parms,
                             const spawn_user_context *user_context)
{
    if (!parms || !parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms");
    // No mode was changed, so there is nothing to undo. This also makes a second call after a
    // successful unmount a success.
    if (parms->mount_info->saved_mode == 0)
        return nullptr;
    ensb_prepare_umount_zvmount(logger, parms, user_context);
    if (errinfo *err = ensb_zvmount_umount_storage(logger, parms, user_context))
        return err;
    // Cleared after the unmount has worked; until then a repeated call runs all the steps again.
    parms->mount_info->saved_mode = 0;
    return nullptr;
}

errinfo *ensb_mount_remote_fs(tqv_logger_t logger, ensb_parms_t *parms,
                              tqv_parms_list_t *parms_list, const spawn_user_context *user_context,
                              int skip)
{
    if (skip)
        return nullptr;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms_list)
        return ensb_msg_parm_not_set(logger, "parms_list");
    ensb_mount_info_t *info = parms->mount_info;
    if (!info || !info->mount_point)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    // An existing directory fails with EEXIST, so the mount does not go onto a directory made by
    // someone else.
    if (mkdir(info->mount_point, 0755) != 0)
        return ensb_msg_function_failed(logger, "qj_mkdir", errno);
    char *os_user = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(parms_list, "QVR_OS_USER", &os_user))
        return ensb_from_tqv_error(err);
    // Without QVR_OS_USER the directory keeps the owner it was created with.
    if (os_user) {
        struct passwd *pw = getpwnam(os_user);
        free(os_user);
        // getpwnam may leave errno at 0 for a name that does not exist, and ENOENT then gives the
        // message a usable reason.
        if (!pw)
            return ensb_msg_function_failed(logger, "qj_getpwnam", errno ? errno : ENOENT);
        if (chown(info->mount_point, pw->pw_uid, pw->pw_gid) != 0)
            return ensb_msg_function_failed(logger, "qj_chown", errno);
    }
    if (info->device_type != 1)
        return msg_create(180067, 50022, "Only a Stovane backup device is supported.");
    return ensb_mount_zvmount(logger, parms, parms_list, user_context);
}

errinfo *ensb_umount_remote_fs(tqv_logger_t logger, ensb_parms_t *parms,
                               tqv_parms_list_t *parms_list, const spawn_user_context *user_context,
                               int skip)
{
    errinfo *err = nullptr;
    if (!skip) {
        if (!parms)
            return ensb_msg_parm_not_set(logger, "parms");
        if (!parms_list)
            return ensb_msg_parm_not_set(logger, "parms_list");
        if (!parms->mount_info)
            return ensb_msg_parm_not_set(logger, "parms->mount_info");
        if (parms->mount_info->device_type != 1)
            return msg_create(180067, 50022, "Only a Stovane backup device is supported.");
        // The error is kept rather than returned at once, because the test below depends on it:
        // after a failed unmount the directory stays.
        err = ensb_umount_zvmount(logger, parms, user_context);
    }
    // With skip nothing was made: a dry run's mount point is the applications'
    // temporary directory, which is not ours to remove.
    const char *point = !skip && parms && parms->mount_info ? parms->mount_info->mount_point
                                                            : nullptr;
    // Filled by an lstat that merely tests for existence: a mount point that is already gone is no
    // error, so the call can be repeated.
    struct stat st {};
    // A directory still mounted keeps its contents: only an empty one goes.
    if (!err && point && lstat(point, &st) == 0 && rmdir(point) != 0)
        err = ensb_msg_function_failed(logger, "qj_unlink", errno);
    return err;
}
