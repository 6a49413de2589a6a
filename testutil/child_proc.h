// Child processes for tests: a program spawned with its standard output on
// a pipe, its output read with a bound on the wait, its stop, and re-running
// this test program in a child with namespaces of its own. Header only.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace testproc {

// Reads from fd, waiting at most `ms` in all: up to and including the first
// newline (nothing past it) when `one_line`, else up to end of file.
inline std::string read_output(int fd, int ms, bool one_line)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!one_line || text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(fd, buf, one_line ? 1 : sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Spawns args[0] (the path, also its argv[0]) with its standard output on
// a pipe whose read end goes to *out. Empty on success, else why not.
inline std::string spawn_piped(std::vector<std::string> args, pid_t *pid, int *out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    int rc = posix_spawn(pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        *pid = -1;
        return std::string("posix_spawn: ") + std::strerror(rc);
    }
    *out = fds[0];
    return {};
}

// SIGTERM to pid (when running), waited for up to 60 s (a long limit that
// only stops a hang: a loaded machine may take seconds), then SIGKILL. Sets
// pid to -1 and status to the exit status (-1 when it had to be killed);
// returns status.
inline int stop_child(pid_t &pid, int &status)
{
    if (pid <= 0)
        return status;
    kill(pid, SIGTERM);
    int st = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            pid = -1;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return status;
        }
        if (r < 0) {
            // Reaped elsewhere already: the number may name another process by now.
            pid = -1;
            return status = -1;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    pid = -1;
    status = -1;
    return status;
}

// A started program's process, its exit status and why it failed to start;
// stopped (stop_child) when it goes.
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // SIGTERM, then the exit status (-1 when it had to be killed or was
    // not running).
    int stop() { return stop_child(pid_, status_); }

    pid_t pid() const { return pid_; }
    const std::string &error() const { return error_; }

    // SIGSTOP, then true once every thread has stopped: kill() only starts
    // the stop, and a thread still running may answer one more request.
    // False when the program is not running or ended instead.
    bool freeze()
    {
        if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
            return false;
        const int flags = WSTOPPED | WEXITED | WNOWAIT;
        siginfo_t info{};
        int rc = 0;
        do
            rc = waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
        while (rc != 0 && errno == EINTR);
        return rc == 0 && info.si_code == CLD_STOPPED;
    }

    // SIGCONT to a frozen program; nothing when it is not running (kill of
    // pid -1 would wake every stopped process of the machine, other tests'
    // frozen servers too).
    void thaw() const
    {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
    }

protected:
    bool fail(std::string text)
    {
        error_ = std::move(text);
        return false;
    }

    // Spawns args (see spawn_piped) and returns its first output line, read
    // for at most `ms`; false (error() says why) when it could not be spawned.
    bool spawn(std::vector<std::string> args, int ms, std::string &line)
    {
        int out = -1;
        if (std::string why = spawn_piped(std::move(args), &pid_, &out); !why.empty())
            return fail(why);
        line = read_output(out, ms, true);
        close(out);
        return true;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    std::string error_;
};

// Runs cmd under /bin/sh as the leader of a process group of its own, so
// that a test can signal every process the run starts at once (kill(-pid)).
// The pid, or -1.
inline pid_t spawn_group(const std::string &cmd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

// Everything `cmd` (run by the shell) writes on its standard output; empty
// when it cannot be run.
inline std::string command_output(const std::string &cmd, bool *ran = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (ran)
        *ran = p != nullptr;
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Its output without the trailing newlines; "popen failed" when it cannot be
// run.
inline std::string command_line(const std::string &cmd)
{
    bool ran = false;
    std::string out = command_output(cmd, &ran);
    if (!ran)
        return "popen failed";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Brings up the loopback interface of a fresh network namespace.
inline bool loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

// This process's environment without the variables named in `drop` and with
// `extra` ("NAME=value") added, as execve wants it; `ptrs` points into
// `strings`.
struct Environment {
    std::vector<std::string> strings;
    std::vector<char *> ptrs;

    explicit Environment(const std::string &extra, std::initializer_list<const char *> drop = {})
    {
        for (char **e = environ; *e; ++e) {
            bool dropped = false;
            for (const char *d : drop)
                dropped = dropped ||
                          (std::strncmp(*e, d, std::strlen(d)) == 0 && (*e)[std::strlen(d)] == '=');
            if (!dropped)
                strings.emplace_back(*e);
        }
        strings.push_back(extra);
        for (auto &e : strings)
            ptrs.push_back(e.data());
        ptrs.push_back(nullptr);
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
};

// Collects the output of `child` (a process group leader) from fd until
// end of file or `seconds`, closes fd and reaps the child, killing its
// group when it is still running then. Returns its wait status. The
// child's end is heard on a pidfd: a process it left running (the stand-in
// server of a test that died) holds the pipe open, and is killed with the
// group once the child has ended, so the wait does not run to its limit.
inline int await_child(pid_t child, int fd, int seconds, std::string &output)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (left <= 0 || poll(p, pidfd >= 0 ? 2 : 1, static_cast<int>(left)) <= 0)
            break;
        if (p[0].revents) {
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                // The pipe closes as the child exits, a moment before it can
                // be reaped: wait for that rather than call it a hang.
                pollfd end = {pidfd, POLLIN, 0};
                if (pidfd >= 0 && poll(&end, 1, static_cast<int>(left)) > 0)
                    ended = true;
                break;
            }
            output.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (p[1].revents) {
            ended = true;
            break;
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    if (ended) {
        kill(-child, SIGKILL);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        output += read_output(fd, static_cast<int>(left > 0 ? left : 0), false);
    }
    close(fd);
    int st = 0;
    if (waitpid(child, &st, WNOHANG) != child) {
        kill(-child, SIGKILL);
        waitpid(child, &st, 0);
        output += "\n(killed after " + std::to_string(seconds) + " s)";
    }
    if (WIFSIGNALED(st))
        output += "\n(ended by signal " + std::to_string(WTERMSIG(st)) + ")";
    return st;
}

}  // namespace testproc
