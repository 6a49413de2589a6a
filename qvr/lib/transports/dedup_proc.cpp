// Running the dedup console tools here or through qvrexec, reaping them, reading their results.
#include "qvr/lib/transports/dedup_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjargv.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/argvutil.h"
#include "qvr/lib/rap/resencrypt.h"
#include "liblocal/text/qjtime.h"

dedup_delete_child_t Dedup_delete_child;
int32_t Dedup_reap_poll_ms = 2000;

namespace {

const char *const DEFAULT_USER = "root";
const char *const TAG = "qvrdedvane_error";
constexpr int LINE_MAX_BYTES = 1024;
constexpr int FIELD_BYTES = 1023;

errinfo *make(int msgnum, int code, const char *format, const std::vector<std::string> &a = {},
              const std::vector<msg_text_kind> &kinds = {})
{
    msg_text_kind k[4] = {ARGDESC_STRING, ARGDESC_STRING, ARGDESC_STRING, ARGDESC_STRING};
    const char *v[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < a.size() && i < 4; ++i) {
        v[i] = a[i].c_str();
        if (i < kinds.size())
            k[i] = kinds[i];
    }
    return msg_create(msgnum, code, format, k[0], v[0], k[1], v[1], k[2], v[2], k[3], v[3]);
}

std::string num(long n)
{
    return std::to_string(n);
}

// Characters a remote shell would act on even inside double quotes, or that
// end the quoted entry, or that command_string leaves unquoted.
bool shell_unsafe(const char *s)
{
    return std::strpbrk(s, ";|&$`<>\n\r") != nullptr;
}

// Overwrites with "x" the value of every "-p" option and every "--password="
// entry of a command line made by command_string: whole entries, quoted ones
// included, so that no part of a secret with blanks or quotes survives.
void mask_secrets(std::string &line)
{
    struct Span {
        size_t begin, end;
    };
    std::vector<Span> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        Span t{i, i};
        if (line[i] == '"') {
            t.begin = ++i;
            while (i < line.size() && line[i] != '"')
                i += line[i] == '\\' ? 2 : 1;
            t.end = i < line.size() ? i : line.size();
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ')
                ++i;
            t.end = i;
        }
        tokens.push_back(t);
    }
    const std::string opt = "--password=";
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Span &t = tokens[k];
        const std::string_view v(line.data() + t.begin, t.end - t.begin);
        size_t from = t.end, to = t.end;
        if (v == "-p" && k + 1 < tokens.size()) {
            from = tokens[k + 1].begin;
            to = tokens[k + 1].end;
        } else if (v.substr(0, opt.size()) == opt) {
            from = t.begin + opt.size();
        }
        for (size_t j = from; j < to && j < line.size(); ++j)
            line[j] = 'x';
    }
}

struct Line {
    char text[LINE_MAX_BYTES];
};

// Out-of-range numbers saturate, so that they never alias a known code.
int to_int(const char *s)
{
    const long v = std::strtol(s, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}

}  // namespace

errinfo *spawn_cmd(char *const *argv, const char *host, const char *user, const char *password,
                   int verbose, uint32_t flags, int fd, int mode, pid_t *pid, char **outfile,
                   int *remote)
{
    DPRINTF(3, "Enter spawn_cmd\n");
    if (!argv || !argv[0])
        return make(86554, 55000, "Unable to execute a command: cannot form the argument string.");
    const bool default_user = user == nullptr;
    if (default_user)
        user = DEFAULT_USER;
    const std::string target = host ? host : "localhost";
    bool created = false;
    char *name = nullptr;
    if (mode != DEDUP_MODE_NONE && mode != DEDUP_MODE_PLAIN) {
        DPRINTF(2, "Parse the log file. \n");
        if (fd == -1 && outfile) {
            name = gen_filename(target.c_str(), argv[0]);
            fd = qj_mkstemp(name);
            if (fd < 0) {
                const int e = errno;
                errinfo *err = make(86545, 55000, "Cannot create log file '%s': %s",
                                    {name, std::strerror(e)});
                std::free(name);
                return err;
            }
            created = true;
            *outfile = name;
            DPRINTF(2, "logname is %s\n", name);
        }
    } else {
        DPRINTF(2, "Do not Parse the log file \n");
    }
    auto fail = [&](errinfo *err) {
        if (created) {
            ::close(fd);
            // The name stays with the caller, who removes the file.
        }
        return err;
    };

    const bool local = default_user && is_myname(target.c_str());
    if (!local)
        for (char *const *a = argv; *a; ++a)
            if (shell_unsafe(*a))
                return fail(make(86554, 55000,
                                 "Unable to execute a command: cannot form the argument string."));
    char *line = command_string(argv, 1, nullptr, 0);
    if (!line)
        return fail(
            make(86554, 55000, "Unable to execute a command: cannot form the argument string."));
    flags = (flags | 0x2u) & ~static_cast<uint32_t>(SPAWN_WAIT);
    {
        std::string masked = line;
        mask_secrets(masked);
        if (qj_debug_on(2))
            debugprintf_2("rhost is %s, user %s: rcmd is `%s'\n", target.c_str(), user,
                          masked.c_str());
    }

    std::vector<std::string> env;
    std::vector<std::string> args;
    if (local) {
        if (remote)
            *remote = 0;
        if (std::strcmp(argv[0], "qvrdvcli") == 0)
            env.emplace_back("HOME=/root");
    } else {
        env.emplace_back(std::string("RCMD=") + line);
        env.emplace_back(std::string("RUSER=") + user);
        if (password) {
            val *v = val_new(password);
            rap_crypt(v);
            env.emplace_back(std::string("RPASSWD=") + v->text);
            std::memset(v->text, 0, std::strlen(v->text));
            val_free(v);
        }
        args.emplace_back("qvrexec");
        if (verbose)
            args.emplace_back("-v");
        if (mode != DEDUP_MODE_PLAIN && Debug > 0)
            args.emplace_back("-D" + num(Debug));
        args.emplace_back("-c");
        args.emplace_back(target);
    }
    std::free(line);

    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> rargv;
    for (auto &a : args)
        rargv.push_back(a.data());
    rargv.push_back(nullptr);
    char *const *run = local ? argv : rargv.data();
    const int stdmap[3] = {-1, fd, fd};
    const pid_t child = spawn(flags, run, nullptr, 0, stdmap, envp.data());
    const int e = errno;
    for (auto &s : env)
        std::fill(s.begin(), s.end(), '\0');
    if (pid)
        *pid = child;
    if (created)
        ::close(fd);
    if (child < 0)
        return make(86555, 55000, "Cannot start [%s] on server '%s': %s",
                    {local ? argv[0] : "qvrexec", target, std::strerror(e)},
                    {ARGDESC_PROGRAM, ARGDESC_HOST, ARGDESC_STRING});
    DPRINTF(3, "Leave spawn_cmd\n");
    return nullptr;
}

errinfo *run_spawn_cmd(char *const *argv, const char *host, const char *user, const char *password,
                       int verbose, uint32_t flags, int fd, int mode)
{
    DPRINTF(3, "Enter run_spawn_cmd\n");
    pid_t pid = -1;
    char *file = nullptr;
    int remote = 1;
    errinfo *err = spawn_cmd(argv, host, user, password, verbose, flags, fd, mode, &pid, &file,
                             &remote);
    if (!err)
        err = dedup_waitchild(pid, file, mode, remote);
    if (file) {
        DPRINTF(2, "delete log file %s.\n", file);
        ::unlink(file);
        std::free(file);
    }
    DPRINTF(3, "Leave run_spawn_cmd\n");
    return err;
}

errinfo *dedup_waitchild(pid_t pid, const char *file, int mode, int remote)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return make(86556, 55000, "waitchild failed for process [%d]: %s",
                    {num(pid), std::strerror(errno)}, {ARGDESC_INT, ARGDESC_STRING});
    return dedup_waitchild_handle(pid, status, file, mode, remote);
}

errinfo *dedup_waitchild_for_delete(pid_t pid, const char *file, int mode, int remote)
{
    DPRINTF(3, "Enter dedup_waitchild_for_delete for PID: [%d] \n", static_cast<int>(pid));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int e = errno;
        if (!Dedup_delete_child.reaped.load(std::memory_order_acquire)) {
            Dedup_delete_child.pid.store(0);
            return make(86556, 55000, "waitchild failed for process [%d]: %s",
                        {num(pid), std::strerror(e)}, {ARGDESC_INT, ARGDESC_STRING});
        }
        status = Dedup_delete_child.status.load(std::memory_order_relaxed);
    } else if (r == 0) {
        while (!Dedup_delete_child.reaped.load(std::memory_order_acquire))
            qj_sleep_ms(Dedup_reap_poll_ms);
        status = Dedup_delete_child.status.load(std::memory_order_relaxed);
    }
    Dedup_delete_child.reaped.store(0);
    Dedup_delete_child.status.store(0);
    Dedup_delete_child.pid.store(0);
    return dedup_waitchild_handle(pid, status, file, mode, remote);
}

int check_for_dedup_child(pid_t pid, int status)
{
    if (pid == 0 || pid != Dedup_delete_child.pid.load())
        return 0;
    DPRINTF(3, "dedup deletion child [%d] collected with status [%d]\n", static_cast<int>(pid),
            status);
    Dedup_delete_child.status.store(status, std::memory_order_relaxed);
    Dedup_delete_child.reaped.store(1, std::memory_order_release);
    return 1;
}

errinfo *dedup_waitchild_handle(pid_t pid, int status, const char *file, int mode, int remote)
{
    if (WIFSTOPPED(status)) {
        DPRINTF(2, "command pid [%d] stopped...\n", static_cast<int>(pid));
        return make(86557, 55000, "Internal problem: process [%d] is stopped.", {num(pid)},
                    {ARGDESC_INT});
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        DPRINTF(2, "Process [%d] exited with return code [%d].\n", static_cast<int>(pid), code);
        if (code == 0)
            return nullptr;
        // Without an output file there is nothing to read the reason from.
        if (mode == DEDUP_MODE_NONE || mode == DEDUP_MODE_PLAIN || !file)
            return make(4238, 55000, "Process [%d] exited with return code [%d].\n",
                        {num(pid), num(code)}, {ARGDESC_INT, ARGDESC_INT});
        if (remote)
            return parse_qvrdedvane_log_for_err(file);
        if (mode == DEDUP_MODE_AGENT)
            return parse_dvagent_log_for_err(file, mode);
        return parse_dvcli_log_for_err(file, mode);
    }
    DPRINTF(2, "command pid [%d] received signal...\n", static_cast<int>(pid));
    return make(86558, 55000, "Internal problem: process [%d] was terminated by a signal [%d].",
                {num(pid), num(status & 0x7f)}, {ARGDESC_INT, ARGDESC_INT});
}

namespace {

FILE *open_log(const char *file, errinfo **err)
{
    FILE *f = file ? std::fopen(file, "r") : nullptr;
    if (!f) {
        const int e = file ? errno : ENOENT;
        *err = make(86548, 55000, "Cannot open log file '%s': %s",
                    {file ? file : "", std::strerror(e)});
    }
    return f;
}

}  // namespace

errinfo *parse_qvrdedvane_log_for_err(const char *file)
{
    DPRINTF(3, "Enter parse_qvrdedvane_log_for_err\n");
    errinfo *err = nullptr;
    FILE *f = open_log(file, &err);
    if (!f)
        return err;
    Line l;
    while (std::fgets(l.text, sizeof l.text, f)) {
        DPRINTF(2, "%s", l.text);
        if (l.text[0] == '\0' || !std::strstr(l.text, TAG))
            continue;
        char key[FIELD_BYTES], value[FIELD_BYTES];
        if (seperate_value_by_key(l.text, key, value, ' '))
            err = make(6211, 51000, "%s", {value});
        break;
    }
    std::fclose(f);
    if (!err)
        err = make(80678, 55000,
                   "Either the host is an invalid de-duplication node, the Corvane client "
                   "service is not currently running under the host, or there is a Corvane "
                   "security setting issue.\n");
    DPRINTF(3, "Leave parse_qvrdedvane_log_for_err\n");
    return err;
}

errinfo *check_dvcli_event_code(int code, int mode, int *keep_going, const char *message)
{
    DPRINTF(2, "event_code is %d and mode is %d \n", code, mode);
    struct Row {
        int mode, code, msgnum;  // code -1: any other; msgnum 0: success
        const char *text;
    };
    static const Row rows[] = {
        {2, 22552, 0, nullptr},
        {2, 23001, 60841,
         "%s: Insufficient information to delete a backup from the de-duplication node, dvcli "
         "event code %d.\n"},
        {2, 22236, 60842,
         "%s: Could not find client information from the de-duplication node, dvcli event "
         "code %d.\n"},
        {2, -1, 60843,
         "%s: The de-duplication node failed to delete a backup, dvcli event code %d, "
         "message: %s.\n"},
        {3, 22238, 0, nullptr},
        {3, 22263, 60844,
         "%s: Failed to register a de-duplication client to the de-duplication node, dvcli "
         "event code %d.\n"},
        {3, -1, 60845,
         "%s: The de-duplication node failed to add a client, dvcli event code %d, message: "
         "%s.\n"},
        {4, 22542, 60849,
         "%s: Invalid authenticator under the de-duplication node, dvcli event code %d.\n"},
        {4, 22547, 60846,
         "%s: Username does not exist on the de-duplication node, dvcli event code %d.\n"},
        {4, 22601, 60847, "%s: The de-duplication node is not active, dvcli event code %d.\n"},
        {4, 22801, 60850,
         "%s: Login failure under the de-duplication node, dvcli event code %d.\n"},
        {4, 23001, 60841,
         "%s: Insufficient information to delete a backup from the de-duplication node, dvcli "
         "event code %d.\n"},
        {4, 23996, 60848,
         "%s: Failed to connect to the de-duplication administration server, dvcli event code "
         "%d.\n"},
        {4, -1, 60851,
         "%s: The de-duplication node failed to verify user name and password, dvcli event "
         "code %d, message: %s.\n"},
        {6, 22526, 60852,
         "%s: Failed to add a domain to the de-duplication node, dvcli event code %d.\n"},
        {6, 22540, 60853,
         "%s: Failed to add a domain to the de-duplication node, invalid name character, dvcli "
         "event code %d.\n"},
        {6, 22541, 0, nullptr},
        {6, 22601, 60854,
         "%s: Failed to add a domain to the de-duplication node, server inactive, dvcli event "
         "code %d.\n"},
        {6, 23001, 60855,
         "%s: Failed to add a domain to the de-duplication node, missing required arguments, "
         "dvcli event code %d.\n"},
        {6, -1, 60856,
         "%s: The de-duplication node failed to add a domain, dvcli event code %d, message: "
         "%s.\n"},
    };
    for (const Row &r : rows) {
        if (r.mode != mode || (r.code != -1 && r.code != code))
            continue;
        if (r.msgnum == 0) {
            if (keep_going)
                *keep_going = 0;
            return nullptr;
        }
        const bool third = std::strstr(std::strstr(r.text, "%d") + 2, "%s") != nullptr;
        std::vector<std::string> a = {TAG, num(code)};
        if (third)
            a.emplace_back(message ? message : "");
        return make(r.msgnum, 2000, r.text, a, {ARGDESC_STRING, ARGDESC_INT, ARGDESC_STRING});
    }
    return nullptr;
}

errinfo *parse_dvcli_log_for_err(const char *file, int mode)
{
    DPRINTF(3, "Enter parse_dvcli_log_for_err\n");
    int keep_going = 1;
    errinfo *err = nullptr;
    FILE *f = open_log(file, &err);
    if (!f)
        return err;
    Line l;
    while (std::fgets(l.text, sizeof l.text, f)) {
        if (l.text[0] == '\0' || l.text[0] == '\n')
            continue;
        char status[FIELD_BYTES], rest[FIELD_BYTES], code[FIELD_BYTES], message[FIELD_BYTES];
        if (!seperate_value_by_key(l.text, status, rest, ',') || to_int(status) != 1)
            continue;
        if (!seperate_value_by_key(rest, code, message, ','))
            continue;
        DPRINTF(2, "event_code is %s and messaage is %s \n", code, message);
        err = check_dvcli_event_code(to_int(code), mode, &keep_going, message);
        if (!err && keep_going)
            err = make(86559, 55000,
                       "%s: De-duplication node received an error code %d from dvcli with error "
                       "message %s.",
                       {TAG, num(to_int(code)), message},
                       {ARGDESC_STRING, ARGDESC_INT, ARGDESC_STRING});
        break;
    }
    std::fclose(f);
    if (!err && keep_going)
        err = make(60840, 55000, "%s: De-duplication node internal error.\n", {TAG});
    DPRINTF(3, "Leave parse_dvcli_log_for_err\n");
    return err;
}

errinfo *parse_dvagent_log_for_err(const char *file, int mode)
{
    DPRINTF(3, "Enter parse_dvagent_log_for_err\n");
    int keep_going = 1;
    bool have_line = false;
    std::string kept;
    errinfo *err = nullptr;
    FILE *f = open_log(file, &err);
    if (!f)
        return err;
    Line l;
    while (std::fgets(l.text, sizeof l.text, f)) {
        if (l.text[0] == '\0' || l.text[0] == '\n')
            continue;
        if (std::strstr(l.text, "dvagent Error")) {
            kept = l.text;
            if (!kept.empty() && kept.back() == '\n')
                kept.pop_back();
            have_line = true;
        }
        const char *at = std::strstr(l.text, "exit code");
        if (!at)
            continue;
        char code[FIELD_BYTES], message[FIELD_BYTES];
        const char *tail = std::strlen(at) > 10 ? at + 10 : "";
        if (!seperate_value_by_key(tail, code, message, ':'))
            break;
        const size_t n = std::strlen(message);
        if (n >= 2 && message[n - 2] == ')')
            message[n - 2] = '\0';
        DPRINTF(3, "parse_mode %d exit_code is %s and messaage is %s\n", mode, code, message);
        const int c = to_int(code);
        if (c == 10027)
            keep_going = 0;
        else if (have_line)
            err = make(69533, 55000,
                       "%s: De-duplication node receive an error code %d from dvagent with error "
                       "message %s. ----- %s \n",
                       {TAG, num(c), message, kept},
                       {ARGDESC_STRING, ARGDESC_INT, ARGDESC_STRING, ARGDESC_STRING});
        else
            err = make(69532, 55000,
                       "%s: De-duplication node receive an error code %d from dvagent with error "
                       "message %s. \n",
                       {TAG, num(c), message}, {ARGDESC_STRING, ARGDESC_INT, ARGDESC_STRING});
        break;
    }
    std::fclose(f);
    if (!err && keep_going) {
        if (have_line)
            err = make(74281, 55000, "%s: De-duplication node internal error. ----- %s \n",
                       {TAG, kept});
        else
            err = make(60840, 55000, "%s: De-duplication node internal error.\n", {TAG});
    }
    DPRINTF(3, "Leave parse_dvagent_log_for_err\n");
    return err;
}
