// The Informix probe: parameters, MAX(uniqid) of sysmaster's syslogs through
// dbaccess, the decision and the new state.
#include "probe/ifmxprobe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"

// Decides whether enough logical logs were written for an Informix backup. libifmx_probe merges
// resource attributes into the probe parameters, reads them into one qvrkxiprobe_t, runs dbaccess,
// parses its text and compares the ids. The order matters: the directory and server must be
// settled before the query, and the environment must be set before the child starts. Errors travel
// as errinfo pointers, null for success, and the first one stops the later steps. A query that
// yields no number and no recognised message is no error: current_log stays -1, and so does the
// exit code.
extern char **environ;

namespace {

// Takes over e: it is destroyed here, so callers must not touch it afterwards. Null passes through
// as success, which lets a call be wrapped directly. An error that converts to no text is replaced
// by 73556, so whatever is returned has something to print.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

errinfo *setting_incorrect(const char *name)
{
    return msg_create(73809, 53000, "%s setting is incorrect.", ARGDESC_STRING, name);
}

// Splits at colons, slashes and blanks, and a run of separators yields no empty token.
// "INFORMIX:/srv1/rootdbs" gives "INFORMIX", "srv1", "rootdbs", so the server name is at index 1
// whether one or two separators precede it.
std::vector<std::string> tokens(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ':' || c == '/' || c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last token has no separator after it, so the loop alone would lose it.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Copies the attributes of all resources into the probe parameters, which get_and_set_parms reads
// next. The merged list is a private one, freed here on success and failure alike, so the
// resources themselves are left alone.
errinfo *set_server_parms(tqv_logger_t logger, const reslist *resources,
                          tqv_parms_list_t *probe_parms)
{
    tqv_logger_entry_msg(logger, "qvrkxiprobe_set_server_parms");
    attr *merged = nullptr;
    for (const reslist *r = resources; r; r = r->next)
        attrlist_merge_or_add(r->res.attrs, &merged);
    // Only the file name of ONCONFIG is kept: "/opt/ifx/etc/onconfig.srv1" becomes
    // "onconfig.srv1". The base is copied to a string first because onconfig points into the list
    // that attrlist_set is about to change.
    if (const char *onconfig = attrlist_getvalue(merged, "ONCONFIG")) {
        const char *slash = strrchr(onconfig, '/');
        const std::string base = slash ? slash + 1 : onconfig;
        attrlist_set(&merged, "ONCONFIG", base.c_str());
    }
    errinfo *err = from_tqv(tqv_parms_list_set_mode(probe_parms, 0));
    for (const attr *a = merged; !err && a; a = a->next) {
        if (!a->values)
            continue;
        // A parameter of type 7 takes the whole value list; the others take the text of the first
        // value, and further values are not looked at.
        const void *value = tqv_parms_list_get_type(probe_parms, a->name) == 7
                                ? static_cast<const void *>(a->values)
                                : static_cast<const void *>(a->values->text);
        tqv_error_t e = tqv_parms_list_set(probe_parms, a->name, value);
        // Code 9 drops just this attribute with a log line and the loop goes on, so a resource may
        // carry names the probe does not take. Any other code ends the loop and is returned.
        if (e && e->code == 9) {
            char *text = tqv_error_get_ascii_text(e);
            tqv_logger_msg_level(logger, 5, "%s Skipping...", text ? text : a->name);
            free(text);
            tqv_error_destroy(e);
        } else if (e) {
            err = from_tqv(e);
        }
    }
    // Mode 1 is set on the failure path too, so the list does not stay in mode 0. An error from
    // this call is dropped in order not to hide the one in err.
    if (tqv_error_t e = tqv_parms_list_set_mode(probe_parms, 1))
        tqv_error_destroy(e);
    attrlist_free(merged);
    tqv_logger_exit_msg_errinfo(logger, "qvrkxiprobe_set_server_parms", err);
    return err;
}

// Fills the record from the probe and application parameters. Debugging is set up first so that
// the later steps can already log to the file; then come threshold, stored id, directory and
// server, each skipped once err is set.
errinfo *get_and_set_parms(tqv_parms_list_t *probe_parms, da_parms_list_t *app_parms,
                           qvrkxiprobe_t *p)
{
    tqv_logger_t logger = p->logger;
    tqv_logger_entry_msg(logger, "qvrkxiprobe_get_and_set_parms");
    errinfo *err = nullptr;
    p->debug_file = krix_parm_text(probe_parms, "QVR_DEBUG_FILE");
    Debug = p->debug_file.empty() ? 0 : 9;
    if (!p->debug_file.empty()) {
        dfopen(p->debug_file.c_str());
        tqv_logger_msg_level(logger, 5, "*******Probe started at %ld**********",
                             static_cast<long>(qj_time(nullptr)));
    }
    tqv_logger_msg_level(logger, 5, "Debug Level set to %d", static_cast<int>(Debug));
    int64_t threshold = 0;
    err = from_tqv(tqv_parms_list_get(probe_parms, "LOG_THRESHOLD", &threshold));
    p->threshold = threshold;
    const std::string state = krix_parm_text(probe_parms, "PROBE_STATE");
    // Only digits are a stored id: anything else would read as 0 and let a
    // damaged state decide.
    if (!err && !state.empty()) {
        // At most 18 digits are accepted, and the largest such number, 999999999999999999, still
        // fits a signed 64-bit value, so strtol cannot overflow. A rejected state leaves
        // previous_log at -1, which perform_check treats as a first run.
        if (state.find_first_not_of("0123456789") == std::string::npos && state.size() < 19)
            p->previous_log = strtol(state.c_str(), nullptr, 10);
        else
            tqv_logger_msg_level(logger, 1, "The probe state \"%s\" is no log id; it is ignored.",
                                 state.c_str());
    }
    if (!err) {
        // The probe's own INFORMIXDIR wins over the application's; only when both are empty does
        // the run fail with 73809.
        p->informixdir = krix_parm_text(probe_parms, "INFORMIXDIR");
        if (p->informixdir.empty())
            p->informixdir = krix_parm_text(app_parms->parms, "INFORMIXDIR");
        if (p->informixdir.empty()) {
            tqv_logger_msg_level(logger, 0,
                                 "Expected format for INFORMIXDIR  is INFORMIXDIR=<path to "
                                 "informix dir>");
            err = setting_incorrect("INFORMIXDIR");
        }
    }
    if (!err) {
        p->server = krix_parm_text(probe_parms, "INFORMIXSERVER");
        // With resources present, set_server_parms has already put their attributes into
        // probe_parms, so INFORMIXSQLHOSTS is read there; otherwise it comes from the
        // application's list. An empty value is allowed and is simply not exported later.
        p->sqlhosts = krix_parm_text(app_parms->resources ? probe_parms : app_parms->parms,
                                     "INFORMIXSQLHOSTS");
        const std::string ssname = krix_parm_text(probe_parms, "QVR_SAVESET_NAME");
        if (!ssname.empty()) {
            tqv_logger_msg_level(logger, 5, "The probe is parsing save set");
            const std::vector<std::string> t = tokens(ssname);
            // saveset_server is set only if the first token is exactly "INFORMIX", while the
            // fallback for an empty INFORMIXSERVER takes the second token whatever the first one
            // is. "INFORMIX:/srv1/rootdbs" with no INFORMIXSERVER sets both to "srv1".
            if (t.size() >= 2 && t[0] == "INFORMIX")
                p->saveset_server = t[1];
            if (p->server.empty() && t.size() >= 2)
                p->server = t[1];
        }
        if (p->server.empty()) {
            tqv_logger_msg_level(logger, 0,
                                 "Expected format for INFORMIXSERVER is INFORMIXSERVER=<informix "
                                 "server name>");
            // A missing server is reported before a bad save set name. The name is required even
            // when INFORMIXSERVER is given: without a usable one the run ends with 73810.
            err = setting_incorrect("INFORMIXSERVER");
        } else if (p->saveset_server.empty()) {
            tqv_logger_msg_level(logger, 0, "The saveset name setting is incorrect.");
            err = msg_create(73810, 53000, "The saveset name setting is incorrect.");
        } else {
            tqv_logger_msg_level(logger, 5, "The final saveset name: %s",
                                 p->saveset_server.c_str());
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "qvrkxiprobe_get_and_set_parms", err);
    return err;
}

// A temporary file of the module's: its descriptor and path, removed with it.
struct TempFile {
    // The descriptor stays -1 until a file is made, which is how run_dbaccess notices a failure
    // and how the destructor knows there is nothing to remove. Keep one owner for each object: a
    // copy would close the same descriptor twice.
    int fd = -1;
    qj_shared_path path;
    explicit TempFile(const char *stem)
    {
        const qj_shared_path tmp = find_qvrapps_tmpdir();
        const qj_shared_path dir = tmp.empty() ? qj_shared_path("/tmp") : tmp;
        qj_shared_fresh(dir / stem, O_RDWR, 0600, 0, &fd, &path);
    }
    ~TempFile()
    {
        if (fd >= 0) {
            // The unlink takes the open descriptor as well as the path, so it has to come before
            // close.
            qj_shared_unlink(path, fd);
            close(fd);
        }
    }
    std::string contents() const
    {
        std::string out;
        char buf[8192];
        ssize_t n;
        // pread with its own offset is needed because the child writes through a duplicate of this
        // descriptor and shares its file position. After the child has written, a plain read would
        // start at the end and find nothing.
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Runs dbaccess from the installation's bin directory with the statement on
// its standard input (no shell), its outputs in private temporary files.
errinfo *run_dbaccess(const qvrkxiprobe_t &p, const char *sql, std::string *out, std::string *errs)
{
    TempFile o("IDScurrentlognumber"), e("IDS_error_out");
    if (o.fd < 0 || e.fd < 0)
        return msg_create(0, 53000, "A temporary file for dbaccess could not be made: %s\n",
                          ARGDESC_ERRSTR, strerror(errno));
    int in[2];
    // Close-on-exec keeps both pipe ends out of the child; it sees the read end only as descriptor
    // 0, since dup2 does not pass the flag on.
    if (pipe2(in, O_CLOEXEC) != 0)
        return msg_create(0, 53000, "A pipe for dbaccess could not be made: %s\n", ARGDESC_ERRSTR,
                          strerror(errno));
    // The statement fits the pipe's buffer, so it is written before the
    // child exists and no write can meet a child that went away.
    const std::string text = std::string(sql) + "\n";
    const bool written = write(in[1], text.data(), text.size()) ==
                         static_cast<ssize_t>(text.size());
    // Closing the write end here gives dbaccess an end of file after the statement; an open writer
    // would leave it waiting for more input.
    close(in[1]);
    const std::string program = p.informixdir + "/bin/dbaccess";
    // The lone "-" makes dbaccess read its statements from standard input. The array must end with
    // a null pointer.
    std::vector<char *> argv = {const_cast<char *>("dbaccess"), const_cast<char *>("sysmaster"),
                                const_cast<char *>("-"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, e.fd, 2);
    pid_t pid = -1;
    // A short write is turned into EIO and nothing is started, so it shares the error path below.
    // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
    const int rc = written ? posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ)
                           : EIO;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0)
        return msg_create(0, 53000, "dbaccess could not be started from %s: %s\n", ARGDESC_FILE,
                          program.c_str(), ARGDESC_ERRSTR, strerror(rc));
    // The deadline is on the monotonic clock in microseconds, 300 * 1000000 after the start, so a
    // change of the system time neither shortens nor extends it.
    const int64_t deadline = qj_monotonic_us() + int64_t{QVRKXIPROBE_DBACCESS_SECONDS} * 1000000;
    int status = 0;
    pid_t got = 0;
    // Short pauses first: most answers come within milliseconds.
    for (useconds_t pause = 500;
         (got = waitpid(pid, &status, WNOHANG)) == 0 && qj_monotonic_us() < deadline;
         pause = pause < 50000 ? pause * 2 : pause)
        qj_sleep_ms(static_cast<int>((pause + 999) / 1000));
    // Zero means the child is still running at the deadline. SIGKILL cannot be ignored, so the
    // blocking waitpid that follows ends and collects the child. The two files are removed when o
    // and e go out of scope.
    if (got == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return msg_create(0, 53000,
                          "dbaccess did not answer for the Informix server %s within %d "
                          "seconds.\n",
                          ARGDESC_HOST, p.server.c_str(), ARGDESC_INT,
                          std::to_string(QVRKXIPROBE_DBACCESS_SECONDS).c_str());
    }
    *out = o.contents();
    *errs = e.contents();
    return nullptr;
}

// Queries the server and stores the id in current_log. The field is written only for a number
// above 0, so -1 afterwards means that no log id was obtained, even when null is returned.
errinfo *get_current_log(qvrkxiprobe_t *p)
{
    tqv_logger_t logger = p->logger;
    tqv_logger_entry_msg(logger, "qvrkxiprobe_get_current_log_sequence_number");
    errinfo *err = nullptr;
    if (p->server.empty() || p->informixdir.empty())
        err = msg_create(73811, 53000, "Internal error!");
    if (!err) {
        // run_dbaccess hands environ to the child, so these settings must be made before it is
        // called.
        add_to_environment("INFORMIXSERVER", p->server.c_str(), 0);
        add_to_environment("INFORMIXDIR", p->informixdir.c_str(), 0);
        add_to_environment("PATH", (p->informixdir + "/bin").c_str(), 1);
        if (!p->sqlhosts.empty())
            add_to_environment("INFORMIXSQLHOSTS", p->sqlhosts.c_str(), 0);
        std::string out, errs;
        err = run_dbaccess(*p, "select MAX(uniqid) from syslogs", &out, &errs);
        if (!err)
            err = qvrkxiprobe_check_sql_error(logger, out, errs);
        if (!err) {
            const int64_t n = qvrkxiprobe_parse_output(logger, out);
            if (n > 0)
                p->current_log = n;
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "qvrkxiprobe_get_current_log_sequence_number", err);
    return err;
}

}  // namespace

// Scans line by line and keeps the last usable number. Headings and blank lines fail the digit
// test: the lines "(max)" and "   1234" give 1234. Text behind the digits is ignored, and a result
// of 0 is returned as -1.
int64_t qvrkxiprobe_parse_output(tqv_logger_t logger, const std::string &output)
{
    (void)logger;
    int64_t last = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] < '0' || line[i] > '9')
            continue;
        errno = 0;
        char *end = nullptr;
        const long long v = strtoll(line.c_str() + i, &end, 10);
        // A number too large for long long is reported and skipped, so an earlier good line keeps
        // its value instead of being replaced by the clamped one.
        if (errno == ERANGE || end == line.c_str() + i) {
            msg_print(72209, 53000, 138,
                      "Regular expression matched, but could not find log num in line: %s\n",
                      ARGDESC_STRING, line.c_str());
            continue;
        }
        last = v;
    }
    return last > 0 ? last : -1;
}

// Looks at the error text only if there was no output at all; any output, even without a number,
// is left to the parser. Lines are logged up to and including the first one starting with
// "25553:". Without such a line null is returned, and the empty output then leaves current_log at
// -1.
errinfo *qvrkxiprobe_check_sql_error(tqv_logger_t logger, const std::string &output,
                                     const std::string &errors)
{
    if (!output.empty())
        return nullptr;
    tqv_logger_entry_msg(logger, "qvrkxiprobe_check_sql_error");
    errinfo *err = nullptr;
    std::istringstream in(errors);
    for (std::string line; !err && std::getline(in, line);) {
        tqv_logger_msg_level(logger, 0, "%s", line.c_str());
        if (line.rfind("25553:", 0) == 0) {
            tqv_logger_msg_level(logger, 0,
                                 "Expected format for INFORMIXSQLHOSTS is "
                                 "INFORMIXSQLHOSTS=<The Informix SQL hosts file path>");
            err = setting_incorrect("INFORMIXSQLHOSTS");
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "qvrkxiprobe_check_sql_error", err);
    return err;
}

bool qvrkxiprobe_perform_check(qvrkxiprobe_t *p)
{
    // No stored id makes the backup due whatever the threshold and the current log are.
    if (p->previous_log == -1) {
        tqv_logger_msg_level(p->logger, 5,
                             "First invocation of probe, Probe will trigger a backup and will "
                             "update the state value");
        return true;
    }
    // A current id below the stored one means the numbering restarted, so logs are counted from 0.
    // With 120 stored and a threshold of 10, id 129 is not due and 130 is; after a restart id 5 is
    // not due yet, but 10 is.
    const int64_t previous = p->current_log < p->previous_log ? 0 : p->previous_log;
    return p->current_log >= previous + p->threshold;
}

errinfo *libifmx_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                       da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc)
{
    (void)argc;
    *printby_utf8() = 1;
    *exit_code = -1;
    *new_state = nullptr;
    qvrkxiprobe_t p;
    p.logger = logger;
    errinfo *err = nullptr;
    // This must run before get_and_set_parms, which reads the values it merges into probe_parms.
    if (app_parms->resources)
        err = set_server_parms(logger, app_parms->resources, probe_parms);
    if (!err)
        err = get_and_set_parms(probe_parms, app_parms, &p);
    if (!err && p.threshold == 0) {
        tqv_logger_msg_level(logger, 0,
                             "Set a positive integer value greater than zero for LOG_THRESHOLD.");
        err = msg_create(73806, 53000,
                         "Set a positive integer value greater than zero for LOG_THRESHOLD.");
    }
    if (!err && p.threshold > 998)
        tqv_logger_msg_level(logger, 1,
                             "The LOG_THRESHOLD value is very high, please revise if needed");
    struct stat st;
    // Checks that the directory holds bin/onbar_d before anything is started from it, so a wrong
    // INFORMIXDIR gets its own error, 73807, and not a failed dbaccess start.
    if (!err && stat((p.informixdir + "/bin/onbar_d").c_str(), &st) != 0) {
        tqv_logger_msg_level(logger, 0, "Set the correct INFORMIXDIR path in command line options");
        err = msg_create(73807, 53000, "Informix directory path \"%s\" is invalid.", ARGDESC_FILE,
                         p.informixdir.c_str());
    }
    if (!err)
        err = get_current_log(&p);
    // No id was obtained, but err is null: only the log tells why, exit_code stays -1 and
    // new_state stays null.
    if (!err && p.current_log == -1) {
        tqv_logger_msg_level(logger, 0,
                             "Unable to connect to IDS, Please ensure INFORMIXSERVER value exists "
                             "in command line is correct or may be your informix server is down");
    } else if (!err) {
        const bool due = qvrkxiprobe_perform_check(&p);
        *new_state = strdup(std::to_string(p.current_log).c_str());
        *exit_code = due ? 0 : 1;
        tqv_logger_msg_level(logger, 5,
                             due ? "Sufficient activity has occurred or this is the first time the "
                                   "probe has run. Time for a backup."
                                 : "Insufficient activity has occurred. No need for a backup.");
    }
    // Printed only for a run that found no backup due and has a stored id not above the current
    // one; after a restart the sum would not be the next due id. With 120 stored and a threshold
    // of 10 it shows 130.
    if (p.previous_log >= 0 && p.current_log >= p.previous_log && *exit_code == 1)
        tqv_logger_msg_level(logger, 5,
                             "Current Log=%ld  Previous Successful Probe Backup was done at "
                             "Log=%ld  Next Backup=%ld",
                             static_cast<long>(p.current_log), static_cast<long>(p.previous_log),
                             static_cast<long>(p.previous_log + p.threshold));
    tqv_logger_msg_level(logger, 5, "Exiting libifmx_probe: Return Code %d", *exit_code);
    return err;
}
