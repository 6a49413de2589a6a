// Running the snapshot helper programs here or elsewhere and reading their logs.
#include "qvr/lib/snap/snap_subr_run.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resencrypt.h"
#include "liblocal/text/qjtime.h"

namespace {

// A running child is looked at this often (its end wakes the wait at once).
constexpr int kPollMs = 5000;

std::mutex Settings_mu;
snap_run_settings Settings;

// Names whose values never reach a log line.
bool secret_name(const std::string &name)
{
    std::string up;
    for (char c : name)
        up += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return up.find("PASSWORD") != std::string::npos || up.find("PASSWD") != std::string::npos ||
           up.find("SECRET") != std::string::npos || up.find("KEY") != std::string::npos ||
           up == "GVRW_APPLIANCE_NAME";
}

// One word of a command line as the POSIX shell reads it back byte for
// byte: plain when it holds only safe characters, else single-quoted.
std::string sh_quote(const char *w)
{
    bool plain = *w != '\0';
    for (const char *p = w; *p && plain; ++p)
        plain = isalnum(static_cast<unsigned char>(*p)) || strchr("_./=:,+@%-", *p);
    if (plain)
        return w;
    std::string out = "'";
    for (const char *p = w; *p; ++p) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    return out + "'";
}

std::string join(char *const *argv, bool masked)
{
    std::string out;
    for (char *const *a = argv; *a; ++a) {
        if (a != argv)
            out += ' ';
        out += sh_quote(masked ? snap_mask_entry(*a).c_str() : *a);
    }
    return out;
}

// The caller's words after prefix on standard error (secrets masked).
void print_words(const char *prefix, char *const *argv)
{
    std::string words;
    for (char *const *a = argv; *a; ++a)
        words += snap_mask_entry(*a) + " ";
    if (words.size() > 12287)
        words.resize(12287);
    fprintf(stderr, "%s%s\n", prefix, words.c_str());
}

}  // namespace

snap_run_settings snap_run_get_settings()
{
    std::lock_guard<std::mutex> g(Settings_mu);
    return Settings;
}

void snap_run_set_settings(const snap_run_settings &s)
{
    std::lock_guard<std::mutex> g(Settings_mu);
    Settings = s;
}

std::string snap_mask_entry(const char *entry)
{
    const char *eq = strchr(entry, '=');
    if (!eq)
        return entry;
    const std::string name(entry, static_cast<size_t>(eq - entry));
    return secret_name(name) ? name + "=*****" : entry;
}

std::string snap_helper_path(const char *name)
{
    if (!name || !*name)
        return "";
    if (name[0] == '/')
        return name;
    const snap_run_settings s = snap_run_get_settings();
    std::string dir = s.helper_dir;
    if (dir.empty())
        if (const char *b = qj_get_bindir())
            dir = b;
    if (!dir.empty()) {
        std::string p = dir + (dir.back() == '/' ? "" : "/") + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    char out[4096];
    if (qj_locate_program(name, 0, out, sizeof out) == 0 && out[0] == '/')
        return out;
    return "";
}

void free_snapcmd_argv(char ***argv)
{
    if (!argv || !*argv)
        return;
    for (char **a = *argv; *a; ++a)
        free(*a);
    free(*argv);
    *argv = nullptr;
}

errinfo *run_snapcmd(char *const *argv, const char *host, const char *user, const char *password,
                     int verbose, int debug, int flags, int outfd, char *const *env, int *status)
{
    int dummy = 0;
    if (!status)
        status = &dummy;
    *status = 0;
    if (!argv || !argv[0])
        return err_set(1, 22);
    const bool userless = user == nullptr;
    if (!user)
        user = "root";
    if (!host)
        host = "localhost";
    const snap_run_settings s = snap_run_get_settings();
    const uint32_t mode = (static_cast<uint32_t>(flags) & ~0x1u) | 0x2u;
    const int stdmap[3] = {-1, outfd, outfd};
    const bool local = userless && is_myname(host);
    std::vector<std::string> words;
    std::vector<std::string> envs;
    std::string started;
    if (local) {
        started = argv[0];
        const std::string path = snap_helper_path(argv[0]);
        words.push_back(path.empty() ? argv[0] : path);
        for (char *const *a = argv + 1; *a; ++a)
            words.emplace_back(*a);
        // A local helper inherits our environment; the caller's entries
        // replace ours of the same name.
        if (env && *env) {
            for (char **e = environ; *e; ++e) {
                const char *eq = strchr(*e, '=');
                const size_t n = eq ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
                bool replaced = false;
                for (char *const *c = env; *c && !replaced; ++c)
                    replaced = strncmp(*c, *e, n) == 0;
                if (!replaced)
                    envs.emplace_back(*e);
            }
            for (char *const *c = env; *c; ++c)
                envs.emplace_back(*c);
        }
    } else {
        started = s.exec_program;
        const std::string line = join(argv, false);
        if (verbose && (debug >= 1 || (QjTrace & 0x1)))
            DPRINTF(0, "rcmd %s, user %s: `%s'\n", host, user, join(argv, true).c_str());
        envs.push_back("RCMD=" + line);
        // What the logs show of each entry: RCMD's words masked one by one.
        std::vector<std::string> shown = {"RCMD=" + join(argv, true)};
        envs.push_back(std::string("RUSER=") + user);
        if (password) {
            val *v = val_new(password);
            if (!v)
                return err_set(1, 12);
            rap_crypt(v);
            envs.push_back(std::string("RPASSWD=") + v->text);
            vallist_free(v);
        }
        for (char *const *e = env; e && *e; ++e)
            envs.emplace_back(*e);
        for (size_t i = 1; i < envs.size(); ++i)
            shown.push_back(snap_mask_entry(envs[i].c_str()));
        if (qj_debug_on(2))
            for (size_t i = 0; i < shown.size(); ++i)
                DPRINTF(2, "[snap_subr:run_snapcmd] Passing to spawn() envvar[%d]: %s\n",
                        static_cast<int>(i), shown[i].c_str());
        const std::string path = snap_helper_path(s.exec_program.c_str());
        words.push_back(path.empty() ? s.exec_program : path);
        if (verbose)
            words.emplace_back("-v");
        if (debug > 0)
            words.push_back("-D" + std::to_string(debug));
        words.emplace_back("-c");
        words.emplace_back(host);
        if (verbose) {
            std::string l;
            for (const std::string &e : shown)
                l += e + " ";
            fprintf(stderr, "%s\n", l.c_str());
        }
    }
    std::vector<char *> wv, ev;
    for (std::string &w : words)
        wv.push_back(w.data());
    wv.push_back(nullptr);
    for (std::string &e : envs)
        ev.push_back(e.data());
    ev.push_back(nullptr);
    const pid_t pid = words[0][0] == '/' ? spawn(mode, wv.data(), nullptr, 0, stdmap,
                                                 envs.empty() ? nullptr : ev.data())
                                         : (errno = ENOENT, -1);
    if (pid < 0) {
        const int e = errno ? errno : ENOENT;
        print_words("Command failed to start: ", argv);
        return msg_create(86990, 15000 + e, "Cannot start [%s] on server \"%s\": %s",
                          ARGDESC_PROGRAM, started.c_str(), ARGDESC_HOST, host, ARGDESC_ERRSTR,
                          strerror(e));
    }
    if (flags & SNAPCMD_NOWAIT) {
        *status = pid;
        return nullptr;
    }
    for (uint64_t polls = 0;; ++polls) {
        int ws = 0;
        const pid_t r = waitchild(pid, &ws, WNOHANG | WUNTRACED);
        if (r < 0) {
            const int e = errno;
            return msg_create(86991, 15000 + e, "waitchild failed for pid [%d]: %s", ARGDESC_INT,
                              std::to_string(pid).c_str(), ARGDESC_ERRSTR, strerror(e));
        }
        if (r == 0) {
            if (polls % 100 == 0)
                DPRINTF(1, "Process [%d] is still running..\n", static_cast<int>(pid));
            // Woken at the end; a stopped child is looked at every poll.
            qj_wait_child_or_fds(nullptr, 0, &pid, 1, qj_deadline_after_ms(kPollMs));
            continue;
        }
        if (WIFSTOPPED(ws)) {
            DPRINTF(0, "command pid [%d] stopped...\n", static_cast<int>(pid));
            continue;
        }
        if (WIFEXITED(ws)) {
            const int code = WEXITSTATUS(ws);
            *status = code;
            if (code != 0) {
                print_words("Command failed: ", argv);
                return msg_create(4238, 14000, "Process [%d] exited with return code [%d].\n",
                                  ARGDESC_INT, std::to_string(pid).c_str(), ARGDESC_INT,
                                  std::to_string(code).c_str());
            }
            DPRINTF(1, "Process [%d] exited with return code [%d].\n", static_cast<int>(pid), 0);
            return nullptr;
        }
        if (WIFSIGNALED(ws)) {
            print_words("Command core dumped: ", argv);
            return msg_create(4237, 15000, "Process [%d] is terminated by a signal [%d].\n",
                              ARGDESC_INT, std::to_string(pid).c_str(), ARGDESC_INT,
                              std::to_string(WTERMSIG(ws)).c_str());
        }
    }
}

char *gen_logname(const char *host)
{
    const char *dir = find_qvrtmpdir();
    std::string tail = "snap.";
    tail += std::string(host ? host : "").substr(0, 21);
    tail += ".XXXXXX";
    for (char &c : tail)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    const std::string name = std::string(dir ? dir : "/tmp") + "/" + tail;
    return strdup(name.c_str());
}

int parse_output_for_error(int fd, int mode)
{
    static const std::vector<std::vector<const char *>> tables = {
        {},
        {"QVRSNAPCK::success", "QVRSNAPCK::failed", "QVRSNAPCK::Transient Error"},
        {},
        {"completed savetime"},
        {"Completed the restore", "Completed the rollback"},
    };
    if (mode < 1 || mode > 4) {
        DPRINTF(0, "Invalid mode [%d] for parse_output_for_error function.\n", mode);
        lseek(fd, 0, SEEK_SET);
        return 1;
    }
    lseek(fd, 0, SEEK_SET);
    const off_t size = lseek(fd, 0, SEEK_END);
    int answer = 1;
    if (mode == 2) {
        answer = size != 0 ? 1 : 0;
    } else if (size > 0) {
        std::string buf(static_cast<size_t>(size), '\0');
        lseek(fd, 0, SEEK_SET);
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        buf.resize(got);
        const auto &t = tables[static_cast<size_t>(mode)];
        for (size_t i = 0; i < t.size(); ++i)
            if (buf.find(t[i]) != std::string::npos) {
                answer = mode == 1 && i > 0 ? 2 : 0;
                break;
            }
    }
    lseek(fd, 0, SEEK_SET);
    return answer;
}

void dump_logs(int target, int log)
{
    lseek(log, 0, SEEK_SET);
    char buf[1024];
    for (;;) {
        const ssize_t n = read(log, buf, sizeof buf);
        if (n <= 0)
            return;
        if (write(target, buf, static_cast<size_t>(n)) != n) {
            DPRINTF(2, "dump_logs: Error writing to %d.\n", target);
            return;
        }
    }
}
