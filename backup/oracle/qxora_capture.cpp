// Capturing the Oracle run's output and replaying it at the end.
#include "backup/oracle/qxora_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

namespace {

// Redirects the process's standard output and error into a temporary file and, at the end, filters
// that file back to the real standard error. qxora_agent_setup_fds opens the file and keeps
// duplicates of the old descriptors in the agent; qxora_agent_teardown_fds restores them and then
// calls qxora_agent_load_message, which replays and deletes the file. A replay can read the file
// twice: once for the verdict on a disk backup, once to print the lines. Setup must come before
// teardown, and out_fd tells whether a capture is open.
const char *or_null(const char *text)
{
    return text ? text : "NULL";
}

bool filled(const char *t)
{
    return t && *t;
}

// Closes the stream on every path out of the replay.
struct File {
    FILE *f = nullptr;
    ~File()
    {
        if (f)
            fclose(f);
    }
};

struct Replay {
    qxora_agent_t *a;
    const char *prefix;  // none outside a group run
    const char *database;
    bool verbose;
};

// A disk-backup run's verdict from what RMAN said; true when the output
// starts out hidden.
bool report_disk_verdict(const Replay &r, FILE *in)
{
    // ORA-27211 sets both media and library, so the library case has to be tested first below.
    // Without RMAN-00569 the other two flags have no effect on the verdict.
    bool stack = false, media = false, library = false;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, in) > 0) {
        stack = stack || strstr(line, "RMAN-00569");
        media = media || strstr(line, "ORA-19511") || strstr(line, "ORA-27211");
        library = library || strstr(line, "ORA-27211");
    }
    free(line);
    if (!r.a->dba_disk_backup)
        return false;
    const char *client = r.a->client ? r.a->client : "";
    errinfo *verdict;
    if (stack && library)
        verdict = msg_create(93164, 5,
                             "Unable to back up disk backups of Oracle database '%s on client "
                             "'%s' because Oracle could not load Krix Oracle library. Refer to "
                             "Krix Installation Guide for linking instructions.\n",
                             ARGDESC_STRING, r.database, ARGDESC_STRING, client);
    else if (stack && media)
        verdict = msg_create(93165, 5,
                             "Unable to back up disk backups of Oracle database '%s on client "
                             "'%s' due to the following Corvane error:\n",
                             ARGDESC_STRING, r.database, ARGDESC_STRING, client);
    else if (stack)
        verdict = msg_create(93163, 5,
                             "Unable to back up disk backups of Oracle database '%s on client "
                             "'%s'. Notify the DBA and provide the following Oracle messages:\n",
                             ARGDESC_STRING, r.database, ARGDESC_STRING, client);
    else
        verdict = msg_create(93166, 1,
                             "The backup of Oracle database '%s' disk backups on client '%s' is "
                             "completed.\n",
                             ARGDESC_STRING, r.database, ARGDESC_STRING, client);
    tqv_logger_errinfo_msg_no_nl(r.a->logger, verdict);
    // True even for a completed backup: the output stays hidden until replay_lines meets a line
    // that reveals it.
    return true;
}

void show(const Replay &r, const char *line)
{
    // Banner lines and runs without a prefix are printed as they are; other lines get the saveset
    // name in front and, in verbose mode, a copy in the log.
    if (!r.prefix || strstr(line, "Oracle Backup") || strstr(line, "Resource Backup")) {
        fputs(line, stderr);
        return;
    }
    fprintf(stderr, "%s: %s", r.prefix, line);
    if (r.verbose)
        tqv_logger_msg_no_nl(r.a->logger, "STD: %s %s", r.prefix, line);
}

void replay_lines(const Replay &r, FILE *in, bool shown)
{
    // Drops the first prompt line, and again the first one after each success line of a disk
    // backup; later prompts go on to the tests below.
    bool skip_prompt = true;
    int successes = 0;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, in) > 0) {
        if (r.a->dba_disk_backup && strstr(line, "RMAN returned success")) {
            // The disk backups' own run follows the first success line.
            shown = ++successes > 1;
            skip_prompt = true;
        }
        if (skip_prompt && strstr(line, "RMAN> 2>")) {
            skip_prompt = false;
            continue;
        }
        if (strstr(line, "Broken Pipe"))
            continue;
        if (strstr(line, "RMAN-00569"))
            shown = true;
        // This line is itself left out, but it reveals the lines after it.
        if (strstr(line, "ORA-19511")) {
            shown = true;
            continue;
        }
        if (shown)
            show(r, line);
    }
    free(line);
}

void replay(qxora_agent_t *a)
{
    // The target service names the database when filled, else the SID, else an empty string.
    // QXORA_VERBOSE counts as set whatever its value, even "0".
    Replay r{a, a->ruv_opts_given ? a->saveset_name : nullptr,
             filled(a->target_service) ? a->target_service : (a->oracle_sid ? a->oracle_sid : ""),
             getenv("QXORA_VERBOSE") != nullptr};
    // Only the messages below use this text; r.prefix stays null, which show takes as no prefix.
    const char *prefix = or_null(r.prefix);
    if (!*a->out_file) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40318, 0, "%s no log file", ARGDESC_STRING, prefix));
        return;
    }
    struct stat st {};
    if (stat(a->out_file, &st) != 0) {
        tqv_logger_errinfo_msg(a->logger, msg_create(40319, 0, "%s stat %s failed: %s",
                                                     ARGDESC_STRING, prefix, ARGDESC_STRING,
                                                     a->out_file, ARGDESC_STRING, strerror(errno)));
        return;
    }
    if (st.st_size == 0) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40320, 0, "%s no output found in %s", ARGDESC_STRING,
                                          prefix, ARGDESC_STRING, a->out_file));
        return;
    }
    File in;
    in.f = fopen(a->out_file, "r");
    if (!in.f) {
        tqv_logger_errinfo_msg(a->logger, msg_create(40321, 0, "%s opening %s failed: %s",
                                                     ARGDESC_STRING, prefix, ARGDESC_STRING,
                                                     a->out_file, ARGDESC_STRING, strerror(errno)));
        return;
    }
    bool shown = true;
    if (!a->msglog_in_arguments) {
        // The verdict is logged before the lines are replayed. The scan reads to the end of the
        // file, hence the rewind.
        shown = !report_disk_verdict(r, in.f);
        rewind(in.f);
    }
    replay_lines(r, in.f, shown);
}

}  // namespace

void qxora_agent_setup_fds(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_fds";
    tqv_logger_entry_msg(a->debug_logger, fn);
    // Yields for example krixsave.1700000000.4242.XXXXXX in the temporary directory: time, process
    // id, and a part that qj_mkstemp fills in place.
    snprintf(a->out_file, sizeof a->out_file, "%s%c%s%c%s%c%lu%c%s", find_qvrapps_tmpdir().shown(),
             '/', "krixsave", '.', std::to_string(qj_time(nullptr)).c_str(), '.',
             static_cast<unsigned long>(getpid()), '.', "XXXXXX");
    const int fd = qj_mkstemp(a->out_file);
    if (fd < 0) {
        // Without a file out_fd stays -1: output keeps going to its old place and teardown has
        // nothing to undo.
        a->out_file[0] = '\0';
    } else {
        // Text buffered so far belongs to the old output and must leave before the descriptors
        // change.
        fflush(stdout);
        fflush(stderr);
        a->out_fd = fd;
        a->saved_stdout = dup(STDOUT_FILENO);
        a->saved_stderr = dup(STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}

void qxora_agent_teardown_fds(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_teardown_fds";
    if (!a)
        return;
    tqv_logger_entry_msg(a->debug_logger, fn);
    if (a->out_fd > 0) {
        // Buffered text is part of the capture, so it goes to the file before the old descriptors
        // return.
        fflush(stdout);
        fflush(stderr);
        for (int *saved : {&a->saved_stdout, &a->saved_stderr}) {
            if (*saved >= 0) {
                dup2(*saved, saved == &a->saved_stdout ? STDOUT_FILENO : STDERR_FILENO);
                close(*saved);
            }
            *saved = -1;
        }
        close(a->out_fd);
        a->out_fd = -1;
        // Comes last because the replay writes to standard error; with the capture still in place
        // it would append to the file it is reading. With out_fd now -1, a second teardown does
        // not replay again.
        qxora_agent_load_message(a);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}

void qxora_agent_load_message(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_load_message";
    tqv_logger_entry_msg(a->debug_logger, fn);
    replay(a);
    fflush(stderr);
    qxora_delete_file(a->debug_logger, a->out_file);
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
