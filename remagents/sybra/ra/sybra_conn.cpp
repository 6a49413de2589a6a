// The Sybase login check: the agent's side (environment, the "-C" child
// started beside the program, the request written and the answer read over
// pipes, the child's status mapped to an error) and the child's side (the
// request parsed, the login, version and database list, the answer).
//
// State: the three environment entries live in static buffers of this file
// (the process environment points at them); the LD_LIBRARY_PATH of the
// agent's start is kept once, before the first check changes it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_query.h"
#include "backup/sybase/syb_session.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "remagents/sybra/ra/sybra.h"

namespace {

// Shared size of the environment entries, of one formatted field and of one pipe read. With the
// ending zero, 12287 characters fit.
constexpr size_t kField = 12288;
constexpr int kDefaultTimeoutSeconds = 600;
constexpr const char *kVisibility = "KRIXSYBAGENT_SERVER_VISIBILITY";
constexpr const char *kPasswordLength = "SYBRA_SYB_CONN_PASSWD_LEN";

// Rewritten in place by each check. The environment keeps pointing at them, so they must not
// become locals of connect_validate.
char sybase_env[kField];
char libpath_env[kField];
char ocs_env[] = "SYBASE_OCS=OCS-15_0";

// The LD_LIBRARY_PATH the agent started with: each check appends to it
// afresh, so no earlier check's list stays behind.
const std::string &startup_libpath()
{
    // Filled on the first call only, so that call has to come before LD_LIBRARY_PATH is changed.
    // An unset variable and an empty one both give the empty string.
    static const std::string value = [] {
        const char *v = std::getenv("LD_LIBRARY_PATH");
        return std::string(v ? v : "");
    }();
    return value;
}

// Formats one name and value; the format must take exactly two strings. Text beyond 12287
// characters is cut, which is why the request's total is summed from the finished fields and not
// from the inputs.
std::string field(const char *format, const char *name, const std::string &value)
{
    char buf[kField];
    std::snprintf(buf, sizeof buf, format, name, value.c_str());
    return buf;
}

// How long one check may take, from KRIX_SYBRA_CHECK_TIMEOUT (seconds).
int check_timeout_seconds()
{
    // Accepts whole seconds from 1 to 86400. Anything else falls back to 600: "90" gives 90, while
    // "90s", "0" and "100000" all give 600.
    const char *t = std::getenv("KRIX_SYBRA_CHECK_TIMEOUT");
    if (!t || !*t)
        return kDefaultTimeoutSeconds;
    char *end = nullptr;
    const long v = std::strtol(t, &end, 10);
    return (*end || v <= 0 || v > 86400) ? kDefaultTimeoutSeconds : static_cast<int>(v);
}

// Names that would change the meaning of the request's comma list.
bool name_is_plain(const char *s)
{
    // Applied to the user and the server before they are written into the request. A user such as
    // "sa,SYBASE_SERVER=x" would otherwise add a second server field. The password needs no such
    // test because it travels by length.
    return std::strpbrk(s, ",=\"'`\r\n") == nullptr;
}

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been given to another file.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Overwrites the characters before clearing the string, since clear() alone leaves them in memory.
// Only the present length is wiped.
void scrub(std::string &s)
{
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// Reaps the child by the deadline; past it SIGTERM (then SIGKILL after five
// seconds more). The exit status, or -1 for a signal, a reap error or a
// child that had to be stopped.
int reap_child(pid_t pid, int64_t deadline_us)
{
    // The first progress note comes after five seconds, and later ones at least five seconds
    // apart, so a slow login does not flood the log.
    int64_t next_note = qj_monotonic_us() + 5000000;
    for (;;) {
        int st = 0;
        // Polls instead of blocking so that the deadline can be enforced. The reap is tried before
        // the clock is read, so a child that has already ended still yields its status when the
        // deadline has passed.
        const pid_t r = waitchild(pid, &st, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(st))
                return WEXITSTATUS(st);
            return -1;
        }
        if (r < 0)
            return -1;
        const int64_t now = qj_monotonic_us();
        if (now >= deadline_us) {
            DPRINTF(1,
                    "%s: The Sybase connection validation child process %d did not end in "
                    "time; stopping it.\n",
                    "connect_validate()", static_cast<int>(pid));
            qj_kill(pid, SIGTERM);
            // Up to 500 waits of 10 ms give the child about five seconds to end by itself. If it
            // ends here the result is still -1, because the check as a whole ran out of time.
            for (int i = 0; i < 500; ++i) {
                if (waitchild(pid, &st, WNOHANG) == pid)
                    return -1;
                qj_sleep_ms(10);
            }
            qj_kill(pid, SIGKILL);
            // Blocks after SIGKILL so that no zombie is left behind.
            waitchild(pid, &st, 0);
            return -1;
        }
        if (now >= next_note) {
            DPRINTF(1, "\twaitchild() rc 0 ... still waiting ...\n");
            next_note = now + 5000000;
        }
        // Waits at most 20 ms and never past the deadline by more than rounding. The microseconds
        // are rounded up to milliseconds: 1500 left gives (1500 + 999) / 1000 = 2, and 1 left
        // still gives 1, so the loop does not spin.
        qj_sleep_ms(static_cast<int>((std::min<int64_t>(20000, deadline_us - now) + 999) / 1000));
    }
}

// One child status with the message the console gets and the line for the debug log. The debug
// format takes one string, the function name.
struct StatusRow {
    int status;
    int severity, reason;
    const char *literal;
    const char *debug;
};

// A status without a row, such as SYBRA_DBLIST, SYBRA_PIPE_WRITE or the -1 of reap_child, ends in
// the general error 77068. A literal that takes arguments also needs its own case in status_error.
const StatusRow kStatusRows[] = {
    {SYBRA_OCS_LOAD, 4, 46,
     "77063:Sybase server connection failed for %s. Error in loading OCS library.",
     "%s: Error in loading the OCS library.\n"},
    {SYBRA_LOGIN, 4, 46,
     "137985:Sybase server connection failed for %s. Check user name, password, server name, "
     "Sybase installation directory and OCS library directory.",
     "%s: Invalid Sybase connection credentials/information.\n"},
    {SYBRA_VERSION_OLD, 49, 46,
     "77065:Error: SQL Server %s version is too old.  It must be %s or later.\n",
     "%s: Version of Sybase server is too old.\n"},
    {SYBRA_VERSION_READ, 49, 46, "77066:We could not determine the version of the server.",
     "%s: Error in checking version of the Sybase server.\n"},
    {SYBRA_LOGOUT, 4, 46, "127387:Error occurred during logout from the server.",
     "%s: Error in logout from the server.\n"},
    {SYBRA_PIPE_MSG, 4, 33, "127388:Error occurred in creating the server visibility listing file.",
     "%s: Error in creating the server visibility listing file by the child process .\n"},
    {SYBRA_ARGS, 4, 41,
     "127389:Error occurred in the Sybase connection validation. Arguments are missing.",
     "%s: Mandatory arguments are not received by the child.\n"},
    {SYBRA_MEMORY, 4, 24, "77120:%s: Memory allocation failure!\n", nullptr},
};

gt_obj_t *status_error(int status, const char *server)
{
    for (const StatusRow &r : kStatusRows) {
        if (r.status != status)
            continue;
        if (r.debug)
            DPRINTF(1, r.debug, "connect_validate()");
        // The literals take different arguments: the server name, the server name and the minimum
        // version, the function name, or none. The default case passes none, so a row whose text
        // holds %s must not land there.
        switch (status) {
        case SYBRA_OCS_LOAD:
        case SYBRA_LOGIN:
            return sybra_message(__LINE__, r.severity, r.reason, r.literal, server);
        case SYBRA_VERSION_OLD:
            return sybra_message(__LINE__, r.severity, r.reason, r.literal, server, "11.0.0");
        case SYBRA_MEMORY:
            return sybra_message(__LINE__, r.severity, r.reason, r.literal, "connect_validate()");
        default:
            return sybra_message(__LINE__, r.severity, r.reason, r.literal);
        }
    }
    return sybra_message(__LINE__, 4, 46, "77068:Error in Sybase connection validation.");
}

// Reads the pipe to its end (or the deadline). The child writes its
// terminator after the announced length: a pipe closed as soon as the
// answer is read would fail that last write, and with it the check.
void drain(int fd, int64_t deadline_us)
{
    char buf[512];
    for (;;) {
        const int64_t left = deadline_us - qj_monotonic_us();
        if (left <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        // Waits at most one second per poll and then checks the deadline again. Adding 1 rounds
        // the time left up, so a remainder below one millisecond does not become a poll of zero.
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return;
        if (r == 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

// A pipe may take only part of the data, so it goes on from the first unsent byte. It returns
// false on the first real error; part of the text may then already be in the pipe.
bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The answer message cut at its length and split into names.
int sybra_parse_answer(const char *text, long length, val **names)
{
    // The reader returns success even when the pipe ended early, so the announced length is
    // compared with the text here.
    if (!text || !*text)
        return SYBRA_PIPE_MSG;
    if (static_cast<long>(std::strlen(text)) < length)
        return SYBRA_PIPE_MSG;
    // Cuts off what follows the counted part, that is the " #COMPLETE=YES" marker, so it cannot be
    // taken for a database name.
    std::string cut(text, static_cast<size_t>(length));
    attr *list = nullptr;
    tqv_error_t perr = tqv_str_to_attrlist(&list, cut.c_str(), '=', ' ');
    // A parse error is fatal only when it leaves no list at all. Otherwise the names read so far
    // are used and the log says the list is not whole.
    if (perr) {
        if (!list) {
            tqv_error_destroy(perr);
            return SYBRA_PIPE_MSG;
        }
        DPRINTF(1, "%s: The database list could not be read whole.\n", "connect_validate()");
        tqv_error_destroy(perr);
    }
    attr *a = attrlist_find(list, kVisibility);
    int status = SYBRA_OK;
    if (!a || !a->values) {
        status = SYBRA_PIPE_MSG;
    } else {
        *names = vallist_dup(a->values);
        if (!*names)
            status = SYBRA_MEMORY;
    }
    attrlist_free(list);
    return status;
}

// For "/opt/sybase/OCS-15_0/lib" with the parent "/opt/sybase/OCS-15_0" the result is the
// directory itself, then "/opt/sybase/OCS-15_0/lib3p64", then "/opt/sybase/OCS-15_0/lib3p", joined
// by colons. Without a parent the directory stands alone.
std::string sybra_ocs_library_list(const char *ocs_dir)
{
    char parent[kField] = "";
    getpathparent(ocs_dir, parent, sizeof parent);
    if (!*parent)
        return ocs_dir;
    return std::string(ocs_dir) + ':' + parent + "/lib3p64:" + parent + "/lib3p";
}

// The order of the fields is part of the protocol: sybra_parse_request looks for the password's
// length only at the very start and for the password only at the very end. Any new field has to go
// between the two.
std::string sybra_request_message(int debug_level, const char *user, const char *server,
                                  int visibility, const char *password)
{
    // An absent and an empty password are treated alike: both the length field and the password
    // field are left out, and the child then logs in with an empty one.
    const bool with_password = password && *password;
    std::string fields[6];
    if (with_password)
        fields[0] = field("%s=%s,", kPasswordLength, std::to_string(std::strlen(password)));
    fields[1] = field("%s=%s,", "QVR_DEBUG_LEVEL", std::to_string(debug_level));
    fields[2] = field("%s=%s,", "SYBASE_USER", user);
    fields[3] = field("%s=%s,", "SYBASE_SERVER", server);
    fields[4] = field("%s=%s,", kVisibility, visibility ? "1" : "0");
    if (with_password)
        fields[5] = field("%s=%s", "USER_PSWD", password);
    // The total covers the fields but neither itself nor the ",#COMPLETE=YES" tail. With user sa,
    // server S1, debug level 0, visibility 1 and password abc the fields measure 28, 18, 15, 17,
    // 33 and 13 characters, so the message starts with "124,".
    size_t n = 0;
    for (const std::string &f : fields)
        n += f.size();
    std::string out = std::to_string(n) + ",";
    for (std::string &f : fields) {
        // Each field is wiped as soon as it is copied, since the last holds the password. The
        // returned text holds it too, and the caller has to scrub that.
        out += f;
        scrub(f);
    }
    out += ",#COMPLETE=YES";
    return out;
}

// Must give the same bytes as the piecewise writing in sybra_connect_validate. For master and
// model the body is 31 + 7 + 6 = 44 characters, each name with its comma, and the answer starts
// with "44,".
std::string sybra_answer_message(const val *names)
{
    std::string body = std::string(kVisibility) + "=";
    for (const val *v = names; v; v = v->next)
        body += std::string(v->text) + ",";
    return std::to_string(body.size()) + "," + body + " #COMPLETE=YES";
}

gt_obj_t *connect_validate(gt_obj_t *request, int visibility, val **names)
{
    static const char *const fn = "connect_validate()";
    DPRINTF(6, "%s: Entering.\n", fn);
    const char *ocs_dir = gt_obj_getstring(request, "ocs_library_dir");
    const char *user = gt_obj_getstring(request, "SYBASE_USER");
    const char *password = gt_obj_getstring(request, "USER_PSWD");
    const char *server = gt_obj_getstring(request, "RA_SYBASE_SERVER_NAME");
    const char *sybase = gt_obj_getstring(request, "SYBASE");
    if (!user) {
        DPRINTF(1, "%s: Username not provided.\n", fn);
        return sybra_missing(__LINE__);
    }
    if (!server) {
        DPRINTF(1, "%s: Server name not provided.\n", fn);
        return sybra_missing(__LINE__);
    }
    if (!sybase) {
        DPRINTF(1, "%s: Sybase home not provided.\n", fn);
        return sybra_missing(__LINE__);
    }
    if (!*user || !*server || !*sybase)
        return sybra_oom(__LINE__);
    // Checked before the child is started, because sybra_parse_answer writes through this pointer
    // without a test of its own.
    if (visibility && !names) {
        DPRINTF(1, "%s: Arguments are null.\n", fn);
        return sybra_missing(__LINE__);
    }
    // A comma, equals sign or quote in a name would let it rewrite the
    // other fields of the request; no such login can succeed anyway.
    if (!name_is_plain(user) || !name_is_plain(server)) {
        DPRINTF(1, "%s: Invalid Sybase connection credentials/information.\n", fn);
        return status_error(SYBRA_LOGIN, server);
    }
    // The child runs as we do and loads what these directories hold.
    if (!sybra_installation_known(sybase, ocs_dir)) {
        DPRINTF(1,
                "%s: The Sybase installation '%s' or its OCS library directory '%s' is not one "
                "this host holds.\n",
                fn, sybase, ocs_dir ? ocs_dir : "");
        return status_error(SYBRA_LOGIN, server);
    }

    // Called for its side effect: the value has to be captured before the first qj_putenv of
    // LD_LIBRARY_PATH below.
    startup_libpath();
    std::snprintf(sybase_env, sizeof sybase_env, "SYBASE=%s", qj_syspath(sybase).c_str());
    qj_putenv(sybase_env);
    if (ocs_dir && *ocs_dir) {
        const std::string list = sybra_ocs_library_list(qj_syspath(ocs_dir).c_str());
        const std::string &old = startup_libpath();
        // Built from the startup value each time, with the check's directories behind it. The
        // colon is left out when there was no startup value, because an empty entry in
        // LD_LIBRARY_PATH means the current directory.
        std::snprintf(libpath_env, sizeof libpath_env, "LD_LIBRARY_PATH=%s%s%s", old.c_str(),
                      old.empty() ? "" : ":", list.c_str());
        qj_putenv(libpath_env);
        DPRINTF(1, "%s: Enviroment %s put.\n", fn, libpath_env);
    } else if (libpath_env[0]) {
        // An earlier check's list must not reach this child.
        const std::string &old = startup_libpath();
        if (old.empty())
            std::snprintf(libpath_env, sizeof libpath_env, "LD_LIBRARY_PATH");
        else
            std::snprintf(libpath_env, sizeof libpath_env, "LD_LIBRARY_PATH=%s", old.c_str());
        qj_putenv(libpath_env);
    }
    qj_putenv(ocs_env);
    DPRINTF(1, "%s: Enviroment SYBASE_OCS=OCS-15_0 put.\n", fn);

    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    // Both ends are closed on exec, so the child keeps only those mapped to its standard
    // descriptors. A stray copy of a write end in the child would hide the end of the data from
    // whoever reads that pipe.
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        DPRINTF(1,
                "%s: Error in creating the writing pipe with the Sybase connection validation "
                "child process.\n",
                fn);
        return sybra_oom(__LINE__);
    }
    if (visibility && pipe2(from_child, O_CLOEXEC) != 0) {
        DPRINTF(1,
                "%s: Error in creating the reading pipe with the Sybase connection validation "
                "child process.\n",
                fn);
        close_fd(to_child[0]);
        close_fd(to_child[1]);
        return sybra_oom(__LINE__);
    }
    std::string message = sybra_request_message(static_cast<int>(Debug), user, server, visibility,
                                                password);

    // The child is this very program, taken from its own directory.
    const char *origin = find_origin(qj_get_argv0());
    const std::string program = std::string(origin ? origin : "") + "krixsybagent";
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-C"), nullptr};
    DPRINTF(6, "\tinput argvec to spawn:\n");
    for (int i = 0; argv[i]; ++i)
        DPRINTF(6, "\targvec[%d] = %s\n", i, argv[i]);
    // The child reads its request from descriptor 0 and writes its answer to descriptor 1, so the
    // order of the entries is fixed. The answer pipe exists only when the names are asked for.
    const int stdmap[3] = {to_child[0], visibility ? from_child[1] : -1, -1};
    // One point in time, taken before the start, serves the reading, the draining and the reaping;
    // they share the allowance and do not each get a full one.
    const int64_t deadline = qj_monotonic_us() + int64_t{check_timeout_seconds()} * 1000000;
    // When the program's own directory cannot be found nothing is started, and -1 takes the same
    // path as a failed spawn.
    const pid_t pid = origin ? spawn(0, argv, nullptr, 0, stdmap, nullptr) : -1;
    // The parent has to give up the child's ends. If it kept the write end of the answer pipe,
    // drain would never see the end of the data and each visibility check would last until the
    // deadline.
    close_fd(to_child[0]);
    close_fd(from_child[1]);
    if (pid < 0) {
        DPRINTF(1, "\terror: spawn or child process failed\n");
        scrub(message);
        close_fd(to_child[1]);
        close_fd(from_child[0]);
        return sybra_error(__LINE__, 16, 25);
    }
    // The child ignores a dead parent's pipe; a write into a gone child must not kill us.
    signal(SIGPIPE, SIG_IGN);
    // The request goes out before anything is read. Closing the pipe right after it lets the child
    // see the end of the data instead of waiting for more.
    const bool written = write_all(to_child[1], message);
    scrub(message);
    close_fd(to_child[1]);
    if (!written) {
        DPRINTF(1,
                "%s: Error in sending the arguments to the Sybase connection validation child "
                "process throught the pipe.\n",
                fn);
        close_fd(from_child[0]);
        // Passing the present time as the deadline means no waiting: a child that has already
        // ended is reaped, and one still running is stopped. Its status is ignored, as the failed
        // write is what gets reported.
        reap_child(pid, qj_monotonic_us());
        return sybra_error(__LINE__, 16, 33);
    }

    int read_status = SYBRA_OK;
    if (visibility) {
        char *text = nullptr;
        long length = 0;
        read_status = sybra_connect_get_msg_and_len(from_child[0], &text, &length, deadline);
        // After a failed read the text is absent, so whatever status the reader gave becomes 107.
        if (text && *text)
            read_status = sybra_parse_answer(text, length, names);
        else
            read_status = SYBRA_PIPE_MSG;
        std::free(text);
        // Has to come between the parsing and the close, so the child can finish its writes before
        // the read end goes away.
        drain(from_child[0], deadline);
        close_fd(from_child[0]);
    }
    const int child_status = reap_child(pid, deadline);
    // The child's own status wins over the parent's trouble with the answer. A refused login
    // writes no answer, so the read gives 107 while the child ends with 102, and the user is told
    // about the login.
    const int status = child_status == 0 ? read_status : child_status;
    if (status == SYBRA_OK) {
        DPRINTF(1, "%s: Successful in Sybase connection validation.\n", fn);
        DPRINTF(6, "%s: Exiting.\n", fn);
        return nullptr;
    }
    DPRINTF(1, "%s: Error in Sybase connection validation.\n", fn);
    // Names may have been parsed before the child failed, for example at its last write. They are
    // dropped so that an error never comes with a list.
    if (names && *names) {
        vallist_free(*names);
        *names = nullptr;
    }
    DPRINTF(6, "%s: Exiting.\n", fn);
    return status_error(status, server);
}

gt_obj_t *syb_server_connect_check(gt_obj_t *request, gt_objlist_t *)
{
    DPRINTF(6, "%s: Entering.\n", "syb_server_connect_check()");
    gt_obj_t *err = connect_validate(request, 0, nullptr);
    DPRINTF(6, "%s: Exiting.\n", "syb_server_connect_check()");
    return err;
}

gt_obj_t *syb_server_database_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char *const fn = "syb_server_database_visibility()";
    DPRINTF(6, "%s: Entering.\n", fn);
    const char *server = gt_obj_getstring(request, "RA_SYBASE_SERVER_NAME");
    if (!server || !*server) {
        DPRINTF(1, "%s: Server name not provided.\n", fn);
        return sybra_missing(__LINE__);
    }
    const std::string name = server;
    gt_obj_t *obj = nullptr;
    // The object is built before the login check, so running out of memory here costs no child and
    // no connection to the server.
    if (!GT_OBJ_ALLOC(&obj) || !gt_obj_setstring(obj, "name", name.c_str()) ||
        !gt_obj_setstring(obj, "object_type", "RA_SYBASE_SERVER")) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    // On success the list belongs to this function and is freed once its texts are in the reply
    // object; on error connect_validate leaves nothing to free.
    val *names = nullptr;
    if (gt_obj_t *err = connect_validate(request, 1, &names)) {
        gt_obj_free(obj);
        return err;
    }
    if (!names) {
        gt_obj_free(obj);
        return sybra_message(__LINE__, 4, 46,
                             "77207:Error in Sybase visibility discovery for server %s, no "
                             "database name can be retrieved.",
                             name.c_str());
    }
    bool ok = gt_obj_setstring(obj, "RA_SYBASE_SERVER_NAME", name.c_str());
    DPRINTF(5, "Server name %s\n", name.c_str());
    gt_attr_t *children = nullptr;
    // Each database becomes a list value under "children" with its name and object type. The
    // running ok flag stops at the first failure but lets the frees below it run.
    ok = ok && gt_attr_make(&children, "children", GT_LIST, nullptr, 0);
    for (const val *v = names; ok && v; v = v->next) {
        DPRINTF(5, "database name = %s\n", v->text);
        gt_attrlist_t db = nullptr;
        gt_val_t *entry = nullptr;
        ok = gt_attrlist_addstring(&db, "name", v->text) &&
             gt_attrlist_addstring(&db, "object_type", "RA_SYBASE_DATABASE") &&
             gt_val_create_list(&entry, db);
        gt_attrlist_free(db);
        // The entry is freed here only when adding it fails; after a successful add it belongs to
        // the attribute.
        if (ok && !gt_attr_addvalptr(children, entry)) {
            gt_val_free(entry);
            ok = false;
        }
    }
    ok = ok && gt_obj_addattr(obj, children);
    gt_attr_free(children);
    vallist_free(names);
    // The object goes into the reply only when complete. A failure at any step above frees it, so
    // the console never gets a server with part of its databases.
    if (!ok || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    DPRINTF(6, "%s: Exiting.\n", fn);
    return nullptr;
}

// ---- the pipe reader ----

int sybra_connect_get_msg_and_len(int fd, char **text, long *length, int64_t deadline_us)
{
    static const char *const fn = "sybra_connect_get_msg_and_len()";
    if (!text || !length || fd < 0)
        return SYBRA_ARGS;
    *text = nullptr;
    *length = 0;
    // One read, bounded by the deadline when there is one.
    auto read_some = [&](char *buf, size_t size) -> ssize_t {
        for (;;) {
            // Poll is used only when there is a deadline. Without one, as in the child, the read
            // blocks until data comes or the other side closes the pipe.
            if (deadline_us > 0) {
                const int64_t left = deadline_us - qj_monotonic_us();
                if (left <= 0)
                    return -1;
                pollfd p{fd, POLLIN, 0};
                // A timed-out poll goes round again and the check above decides, so only the
                // deadline ends the wait. The cap keeps the time within an int.
                const int r = poll(&p, 1,
                                   static_cast<int>(std::min<int64_t>(left / 1000 + 1, 1000000)));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r == 0)
                    continue;
                if (r < 0)
                    return -1;
            }
            const ssize_t n = read(fd, buf, size);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    };
    char first[kField] = {};
    // One byte less than the zeroed buffer is read, so the text is still ended by a zero for
    // strtol. The length and its comma must both arrive in this first read; only the body may come
    // in pieces.
    const ssize_t got = read_some(first, kField - 1);
    if (got <= 0) {
        DPRINTF(1, "%s: No data can be read from the pipe.\n", fn);
        DPRINTF(1, "%s: Error in retrieving the message and its length.\n", fn);
        return SYBRA_PIPE_MSG;
    }
    const char *comma = static_cast<const char *>(
        std::memchr(first, ',', static_cast<size_t>(got)));
    // At least one and at most nine digits are accepted, so n is 999999999 at most and neither
    // strtol nor the size computed below can overflow.
    bool digits = comma && comma > first && comma - first <= 9;
    for (const char *p = first; digits && p < comma; ++p)
        digits = *p >= '0' && *p <= '9';
    if (!digits) {
        DPRINTF(1, "%s: The string does not start with <msg_size>.\n", fn);
        DPRINTF(1, "%s: Error in retrieving the message and its length.\n", fn);
        return SYBRA_PIPE_MSG;
    }
    const long n = std::strtol(first, nullptr, 10);
    // Leaves 4096 bytes beyond the announced length for what arrives with it, such as the end
    // marker, and one for the ending zero.
    const size_t room = static_cast<size_t>(n) + 4097;
    char *out = static_cast<char *>(std::calloc(room, 1));
    if (!out) {
        DPRINTF(1, "%s: Error in retrieving the message and its length.\n", fn);
        return SYBRA_MEMORY;
    }
    // What came after the comma in the first read already belongs to the body. Both copies are
    // capped at room - 1, so the zeroed last byte remains and the text always ends.
    size_t have = std::min(static_cast<size_t>(got - (comma + 1 - first)), room - 1);
    std::memcpy(out, comma + 1, have);
    // Stops once the announced length is there, without waiting for the marker. If the pipe ends
    // or the deadline passes first, the result is still 0 with the full length, and the parsers
    // find the shortfall by comparing it with the text.
    while (have < static_cast<size_t>(n)) {
        char buf[kField];
        const ssize_t more = read_some(buf, kField - 1);
        if (more <= 0)
            break;
        const size_t take = std::min(static_cast<size_t>(more), room - 1 - have);
        std::memcpy(out + have, buf, take);
        have += take;
    }
    // The first buffer may hold the password of a request, so it is wiped before the stack is
    // left.
    volatile char *wipe = first;
    for (size_t i = 0; i < sizeof first; ++i)
        wipe[i] = 0;
    *text = out;
    *length = n;
    return SYBRA_OK;
}

// ---- the child ----

void syb_conn_info_destory(syb_conn_info *info)
{
    if (!info)
        return;
    info->write_to_pipe = 0;
    info->visibility = 0;
    // The password is overwritten up to its ending zero before the memory is released; the
    // pointers are then cleared so that a second call finds nothing to free.
    if (info->password) {
        volatile char *p = info->password;
        while (*p)
            *p++ = 0;
    }
    std::free(info->server);
    std::free(info->user);
    std::free(info->password);
    vallist_free(info->databases);
    info->server = info->user = info->password = nullptr;
    info->databases = nullptr;
}

int server_connect_validate(syb_conn_info *info)
{
    static const char *const fn = "server_connect_validate()";
    // Repeats the test of sybra_connect_validate because this function can also be called directly
    // with a record that was never filled.
    if (!info->user || !*info->user || !info->server || !*info->server) {
        DPRINTF(1, "%s: Arguments are missing.\n", fn);
        return SYBRA_ARGS;
    }
    // The libraries come first because syb_login needs them. They are found through the
    // environment that connect_validate set before starting this process.
    if (syb_load_ocs_api(nullptr, nullptr, nullptr) != 0) {
        DPRINTF(1, "%s: Error in loading the OCS library.\n", fn);
        return SYBRA_OCS_LOAD;
    }
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    // From a successful login on, every path has to reach syb_logout below, so later failures are
    // kept in status and do not return.
    if (syb_login(1, info->server, info->user, info->password, nullptr, &context, &connection,
                  &command) != CS_SUCCEED) {
        DPRINTF(1, "%s: Error in login to the server.\n", fn);
        DPRINTF(6, "%s: exit with %d\n", fn, SYBRA_LOGIN);
        return SYBRA_LOGIN;
    }
    int status = SYBRA_OK;
    char *version = nullptr;
    bool at_least = false;
    // An error and a version that is too old are told apart: the first means the version could not
    // be read, the second that it was read and lies below 11.0.0.
    if (errinfo *err = syb_get_version(command, "11.0.0", &version, &at_least, nullptr)) {
        err_free(err);
        DPRINTF(1, "%s: We could not determine the version of the server.\n", fn);
        status = SYBRA_VERSION_READ;
    } else if (!at_least) {
        DPRINTF(1,
                "Error: SQL Server %s version is too old.  It must be %s or later, and it is %s.\n",
                info->server, "11.0.0", version ? version : "");
        status = SYBRA_VERSION_OLD;
    }
    std::free(version);
    // Databases are queried only for a server that passed the version check, and only when the
    // names were asked for.
    if (status == SYBRA_OK && info->visibility) {
        syb_db_list list{};
        if (get_database_list_state(command, &list, 0, nullptr) != CS_SUCCEED) {
            DPRINTF(1, "Failed to get the list of databases from the Sybase ASE server.\n");
            status = SYBRA_DBLIST;
        } else {
            val *tail = nullptr;
            for (int32_t i = 0; list.dbs && i < list.count; ++i) {
                char name[181] = {};
                size_t len = 0;
                // A missing name, or one that cannot be converted into the 181-byte buffer, is
                // skipped and does not fail the check. The caller notices only when no name is
                // left at all.
                if (!list.dbs[i].name || qj_mbs_to_mbts(name, list.dbs[i].name, sizeof name, &len))
                    continue;
                if (!*name)
                    continue;
                vallist_append(&info->databases, &tail, name);
                DPRINTF(6, "Adding database: %s\n", name);
            }
        }
        syb_dbinfo_list_free(&list);
    }
    // The logout is done whatever came before, but its failure is reported only when nothing else
    // went wrong, so it cannot hide the earlier cause.
    if (syb_logout(&context, &connection, &command, CS_SUCCEED) != CS_SUCCEED &&
        status == SYBRA_OK) {
        DPRINTF(1, "%s: Error in logout from the server.\n", fn);
        status = SYBRA_LOGOUT;
    }
    DPRINTF(6, "%s: exit with %d\n", fn, status);
    return status;
}

int sybra_connect_validate(int debug_level, const char *server, const char *user,
                           const char *password, int write_to_pipe, int visibility, val **names)
{
    static const char *const fn = "sybra_connect_validate()";
    if (!server || !*server || !user || !*user) {
        DPRINTF(1, "%s: Invalid arguments.\n", fn);
        return SYBRA_ARGS;
    }
    syb_conn_info info;
    info.debug_level = debug_level;
    info.server = strdup(server);
    info.user = strdup(user);
    info.password = password && *password ? strdup(password) : nullptr;
    info.write_to_pipe = write_to_pipe;
    info.visibility = visibility;
    int status = SYBRA_OK;
    // Tests the copies together; whichever of them succeeded is released by syb_conn_info_destory
    // at the end. An absent password is not a failure when none was given.
    if (!info.server || !info.user || (password && *password && !info.password)) {
        DPRINTF(1, "%s: Memory allocation failure.\n", fn);
        status = SYBRA_MEMORY;
    } else {
        status = server_connect_validate(&info);
    }
    if (visibility && status == SYBRA_OK) {
        // A login that worked but gave no names counts as an error when they were asked for, so an
        // empty answer is never written.
        if (!info.databases) {
            DPRINTF(1, "%s: No database name can be retrieved.\n", fn);
            status = SYBRA_DBLIST;
        } else if (write_to_pipe) {
            std::string body = std::string(kVisibility) + "=";
            // The length must be known before the first name is written, so it is summed up front:
            // the prefix, then each name plus one for its comma. The closing " #COMPLETE=YES" is
            // not counted.
            size_t n = body.size();
            for (const val *v = info.databases; v; v = v->next)
                n += std::strlen(v->text) + 1;
            // The number and its comma go out in one write, as the reader expects to find both in
            // its first read. Nothing else may be printed on descriptor 1 before this, or the
            // answer would not start with its length.
            if (!write_all(1, std::to_string(n) + ",")) {
                DPRINTF(1, "%s: Failed to write the size of message to the pipe.\n", fn);
                status = SYBRA_PIPE_WRITE;
            } else if (!write_all(1, body)) {
                DPRINTF(1, "%s: Failed to write the prefix to the pipe.\n", fn);
                status = SYBRA_PIPE_WRITE;
            } else {
                for (const val *v = info.databases; v; v = v->next)
                    if (!write_all(1, std::string(v->text) + ",")) {
                        DPRINTF(1, "%s: Failed to write the database name to the pipe.\n", fn);
                        status = SYBRA_PIPE_WRITE;
                        break;
                    }
                if (status == SYBRA_OK && !write_all(1, " #COMPLETE=YES")) {
                    DPRINTF(1, "%s: Failed to write the EOM marker to the pipe.\n", fn);
                    status = SYBRA_PIPE_WRITE;
                }
            }
        } else if (names) {
            *names = vallist_dup(info.databases);
            if (!*names) {
                DPRINTF(1, "%s: Memory allocation failed for the pipe reading buffer.\n", fn);
                status = SYBRA_MEMORY;
            }
        }
    }
    if (status != SYBRA_OK)
        DPRINTF(1, "%s: Error in sending the Sybase server database names to the parent process.\n",
                fn);
    syb_conn_info_destory(&info);
    return status;
}

sybra_request::~sybra_request()
{
    scrub(password);
}

int sybra_parse_request(const char *text, long n, sybra_request *out)
{
    static const char *const fn = "sybra_connect_child_run()";
    std::string message(text ? text : "");
    // Catches a request that broke off in the pipe. The resize below then drops what follows the
    // counted part, so the password ends exactly at the end of the message.
    if (n < 0 || static_cast<long>(message.size()) < n) {
        DPRINTF(1, "%s: Size of message received is less than expected.\n", fn);
        scrub(message);
        return SYBRA_PIPE_MSG;
    }
    message.resize(static_cast<size_t>(n));
    // The password is the last counted field: it is cut out by its length and
    // never reaches the comma parser, whatever characters it holds.
    std::string fields = message;
    const char *lenkey = "SYBRA_SYB_CONN_PASSWD_LEN=";
    // Only a message that begins with the length field has a password to cut out; without it the
    // password stays empty.
    if (message.compare(0, std::strlen(lenkey), lenkey) == 0) {
        const char *digits = message.c_str() + std::strlen(lenkey);
        char *end = nullptr;
        const long l = std::strtol(digits, &end, 10);
        const size_t cut = message.size();
        // The sum is tested before the subtraction, which would wrap around for a length larger
        // than the message. The 10 is the length of "USER_PSWD=", which has to stand right before
        // the password, so a wrong length is noticed.
        if (end == digits || l <= 0 || static_cast<size_t>(l) + 10 > cut ||
            message.compare(cut - static_cast<size_t>(l) - 10, 10, "USER_PSWD=") != 0) {
            DPRINTF(1, "%s: Error in retrieve the Sybase user password.\n", fn);
            scrub(message);
            return SYBRA_PIPE_MSG;
        }
        // For a counted part of 124 characters and a password length of 3, the password starts at
        // 121 and "USER_PSWD=" at 111. The comma parser then gets only the first 111 characters.
        out->password = message.substr(cut - static_cast<size_t>(l));
        fields = message.substr(0, cut - static_cast<size_t>(l) - 10);
    }
    scrub(message);
    attr *list = nullptr;
    // As in sybra_parse_answer, a partly read list is still used. A server or user lost that way
    // becomes an empty string, which sybra_connect_validate answers with 108.
    if (tqv_error_t perr = tqv_comma_str_to_attrlist(&list, fields.c_str())) {
        DPRINTF(1, "%s: The connection parameters could not be read whole.\n", fn);
        tqv_error_destroy(perr);
    }
    if (!list)
        return SYBRA_PIPE_MSG;
    const char *level = attrlist_getvalue(list, "QVR_DEBUG_LEVEL");
    const char *server = attrlist_getvalue(list, "SYBASE_SERVER");
    const char *user = attrlist_getvalue(list, "SYBASE_USER");
    const char *vis = attrlist_getvalue(list, kVisibility);
    out->debug_level = level ? std::atoi(level) : 0;
    out->server = server ? server : "";
    out->user = user ? user : "";
    // Only the exact text "1" turns visibility on; a missing field or another value leaves it off.
    out->visibility = vis && std::strcmp(vis, "1") == 0;
    attrlist_free(list);
    return SYBRA_OK;
}

int sybra_connect_child_run()
{
    static const char *const fn = "sybra_connect_child_run()";
    // With the signal ignored, a write to a parent that has gone returns an error and the child
    // ends with its own status instead of being killed.
    signal(SIGPIPE, SIG_IGN);
    char *text = nullptr;
    long n = 0;
    // No deadline is given: the child relies on the parent to close the pipe, and on the parent's
    // SIGTERM when the check takes too long.
    const int got = sybra_connect_get_msg_and_len(0, &text, &n);
    if (got != SYBRA_OK || !text || !*text) {
        DPRINTF(1, "%s: Error in reading connection parameters from the pipe.\n", fn);
        std::free(text);
        return SYBRA_PIPE_MSG;
    }
    sybra_request req;
    const int parsed = sybra_parse_request(text, n, &req);
    // The raw request holds the password, so it is wiped before the free and before the status is
    // looked at, which covers a failed parse too.
    for (volatile char *wipe = text; *wipe; ++wipe)
        *wipe = 0;
    std::free(text);
    if (parsed != SYBRA_OK)
        return parsed;
    const int visibility = req.visibility;
    const int status = sybra_connect_validate(req.debug_level, req.server.c_str(), req.user.c_str(),
                                              req.password.c_str(), 1, visibility, nullptr);
    // Closing the answer pipe here lets the parent's drain finish while the rest of the shutdown
    // in main is still running.
    if (visibility)
        close(1);
    return status;
}
