// Reading the backup-piece file and listing the disk backups.
#include "backup/oracle/qxora_backup_list.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "oracle/qxora_spawn.h"

namespace {

// Loads the names of backup pieces from a file into the agent record, and runs krixpieceinfo to
// list a database's disk backups. The listing goes from qxora_agent_dump_krixpieceinfo_output,
// which builds the argument vector, to run_listing, which starts the child and turns its end into
// an error or none, with wait_for bounding the wait. Neither public function returns an error:
// failures are written to the debug log.
constexpr char CLIENT_PREFIX[] = "client: ";
constexpr int CODE_NULL = 13;
constexpr int CODE_SYSCALL = 16;
constexpr int RMAN_AREA = 101;
constexpr uint32_t SPAWN_FIND_IN_PATH = 0x2;

// The child's end within the limit on the one clock. -1 when it had to be
// killed or could not be waited for.
int wait_for(pid_t pid, int *status)
{
    // The limit of 3600 s is passed as 3,600,000 ms; int64_t keeps the product in 64 bits. A
    // result of 0 is taken as the limit having passed with the child still running.
    const pid_t reaped =
        qj_wait_child_until(pid, status,
                            qj_deadline_after_ms(int64_t{QXORA_PIECEINFO_LIMIT_S} * 1000));
    if (reaped == 0) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so the child does end; this wait collects it and leaves no
        // zombie.
        waitchild(pid, status, 0);
        return -1;
    }
    return reaped == pid ? 0 : -1;
}

// The command runner's judgement of one listing, by argument vector.
tqv_error_t run_listing(qxora_agent_t *a, const std::vector<std::string> &args)
{
    static const char fn[] = "qxora_agent_dump_krixpieceinfo_output";
    std::string display;
    // The pointers refer to the strings in args, which must stay unchanged until the child is
    // started. No shell splits them, so a name with spaces remains one argument.
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        display += arg + " ";
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    for (size_t i = 0; i < args.size(); ++i)
        tqv_logger_msg_level(a->debug_logger, 5, "argv[%d]=%s\n", static_cast<int>(i),
                             args[i].c_str());
    errinfo *executing = msg_create(40328, 0, "Executing command: %s", ARGDESC_STRING,
                                    display.c_str());
    tqv_logger_errinfo_msg(a->debug_logger, executing);
    tqv_logger_errinfo_msg(a->logger, executing);
    // A positive result is taken as a run already cancelled, so the child is not started.
    if (qxora_setup_signal_handler(a->debug_logger) > 0)
        return tqv_error_raise(fn, RMAN_AREA, CODE_SYSCALL, 140509,
                               "The current operation has been canceled.");
    // Text still in the buffers goes out first, so it comes before what the child writes to the
    // same output.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = spawn(SPAWN_FIND_IN_PATH, argv.data(), nullptr, 0, nullptr, nullptr);
    tqv_error_t err = nullptr;
    int status = 0;
    if (pid <= 0) {
        err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30493,
                              "The command %s could not be started", ARGDESC_STRING,
                              display.c_str());
    } else if (wait_for(pid, &status) != 0 || !(WIFEXITED(status) || WIFSIGNALED(status))) {
        err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30496,
                              "The command %s exited but the status could not be obtained.",
                              ARGDESC_STRING, display.c_str());
    } else if (WIFSIGNALED(status)) {
        // A killed listing is no listing.
        err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 40329,
                              "The command %s was terminated by the signal %d", ARGDESC_STRING,
                              display.c_str(), ARGDESC_INT,
                              std::to_string(WTERMSIG(status)).c_str());
    } else if (WEXITSTATUS(status) == 0) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40330, 0, "The command executed successfully: %s",
                                          ARGDESC_STRING, display.c_str()));
    } else if (WEXITSTATUS(status) == SPAWN_CHILD_FAILED) {
        // This exit code is kept apart from the command's own failures: it stands for a child that
        // could not execute the command.
        err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30494,
                              "The command %s could not be executed: %d", ARGDESC_STRING,
                              display.c_str(), ARGDESC_INT, std::to_string(errno).c_str());
    } else {
        err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30495,
                              "Process %lu running command \"%s\" completed with an error code of "
                              "%d.",
                              ARGDESC_STRING, std::to_string(pid).c_str(), ARGDESC_STRING,
                              display.c_str(), ARGDESC_INT,
                              std::to_string(WEXITSTATUS(status)).c_str());
    }
    // Reached by each outcome once the spawn was tried, so the handler set up above does not
    // outlast the listing.
    qxora_reset_signal_handler(a->debug_logger);
    return err;
}

}  // namespace

void qxora_agent_read_backup_piece_file(qxora_agent_t *a, char **client)
{
    static const char fn[] = "qxora_agent_read_backup_piece_file";
    tqv_logger_entry_msg(a->debug_logger, fn);
    const char *path = a->backup_piece_file ? a->backup_piece_file : "";
    std::ifstream in(path);
    if (!in) {
        tqv_logger_msg(a->debug_logger, "Could not open the file %s (%d)", path, errno);
        tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
        return;
    }
    // A second reading (metadata, then staging) must not list a piece twice.
    vallist_free(a->backup_pieces);
    // vallist_free cannot change the pointer it was given, so it is cleared by hand; with tail
    // also null the list is built anew.
    a->backup_pieces = nullptr;
    val *tail = nullptr;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 matches only at the start of the line. "client: hostA" gives
        // "hostA", as the prefix is 8 characters long.
        if (line.rfind(CLIENT_PREFIX, 0) == 0) {
            // A name the caller already holds wins, and so does the first non-empty one found; an
            // empty string counts as no name and is replaced. Further client lines are dropped,
            // not taken for pieces.
            if (client && !(*client && **client)) {
                free(*client);
                *client = strdup(line.c_str() + strlen(CLIENT_PREFIX));
            }
        } else if (!line.empty()) {
            vallist_append(&a->backup_pieces, &tail, line.c_str());
        }
    }
    tqv_logger_msg(a->debug_logger, "The backup_piece_file=%s", path);
    tqv_logger_msg(a->debug_logger, "The client=%s", client && *client ? *client : "");
    tqv_logger_msg(a->debug_logger, "The backup pieces are:");
    for (const val *v = a->backup_pieces; v; v = v->next)
        tqv_logger_msg(a->debug_logger, "\t%s", v->text);
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}

void qxora_agent_dump_krixpieceinfo_output(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_dump_krixpieceinfo_output";
    tqv_logger_entry_msg(a->debug_logger, fn);
    const char *origin = find_origin(a->argv ? a->argv[0] : nullptr);
    auto text = [](const char *t) { return std::string(t ? t : ""); };
    // Null values become empty strings here, so the vector can be built before the check below and
    // still serve the error log.
    const std::vector<std::string> args = {text(origin) + "krixpieceinfo",
                                           "-L",
                                           "-D",
                                           text(a->database_name),
                                           "-s",
                                           text(a->server),
                                           "-c",
                                           text(a->client)};
    tqv_error_t err = nullptr;
    // A null value stops the listing before a child is started; an empty but non-null one passes.
    if (!a->database_name || !a->server || !a->client)
        err = tqv_error_raise(fn, QXORA_AREA, CODE_NULL, 30492, "The command name is NULL.");
    else
        err = run_listing(a, args);
    if (err) {
        std::string command;
        for (const std::string &arg : args)
            command += (command.empty() ? "" : " ") + arg;
        // The text is freed here after logging, and the error ends here too, since the function
        // returns nothing.
        char *why = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(a->debug_logger, 5, "%s: Command='%s', returned error:'%s'", fn,
                             command.c_str(), why ? why : "NULL");
        free(why);
        tqv_error_destroy(err);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
