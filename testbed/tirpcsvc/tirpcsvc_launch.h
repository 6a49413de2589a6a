// Starts the libtirpc test server (testbed/tirpcsvc) for a test and stops it
// again. Header only; needs no libtirpc.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern char **environ;

namespace tirpcsvc {

constexpr unsigned kProg = 0x20000099u;
constexpr unsigned kVersLow = 1, kVersHigh = 2;
enum : unsigned {
    kProcNull = 0,
    kProcEcho = 1,
    kProcEchoAttrlist = 2,
    kProcSink = 3,
    kProcStats = 4,
    kProcSleep = 5,
    kProcWhoami = 6,
    kProcResetStats = 7,
    kProcSyserr = 8,
    kProcQuit = 99,
};

// Where the server program is: TIRPCSVC, else beside TIRPCPEER, else
// $KRIX_TIRPCSVC; empty when none of them is known.
inline std::string program_path()
{
#if defined(TIRPCSVC)
    return TIRPCSVC;
#else
    if (const char *env = std::getenv("KRIX_TIRPCSVC"); env && *env)
        return env;
#if defined(TIRPCPEER)
    std::string peer = TIRPCPEER;
    auto slash = peer.rfind('/');
    return (slash == std::string::npos ? std::string() : peer.substr(0, slash + 1)) + "tirpcsvc";
#else
    return {};
#endif
#endif
}

// One running server. start() waits (at most 10 s) for its start-up line.
class Server {
public:
    Server() = default;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server() { stop(); }

    bool start(std::initializer_list<const char *> options = {})
    {
        return start(std::vector<std::string>(options.begin(), options.end()));
    }

    bool start(const std::vector<std::string> &options)
    {
        stop();
        std::string path = program_path();
        if (path.empty() || access(path.c_str(), X_OK) != 0)
            return fail("tirpcsvc program not found: " + path);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return fail(std::string("pipe: ") + std::strerror(errno));
        std::vector<std::string> args{path};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return fail(std::string("posix_spawn: ") + std::strerror(rc));
        }
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        unsigned prog = 0;
        int tcp = 0, udp = 0;
        if (std::sscanf(line.c_str(), "tirpcsvc prog %u tcp %d udp %d", &prog, &tcp, &udp) != 3) {
            stop();
            return fail("tirpcsvc did not start (exit status " + std::to_string(status_) +
                        "): " + line);
        }
        prog_ = prog;
        tcp_port_ = tcp;
        udp_port_ = udp;
        return true;
    }

    // SIGTERM, then the exit status (-1 when it had to be killed or was not running).
    int stop()
    {
        if (pid_ <= 0)
            return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 500; ++i) {
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_;
            }
            if (r < 0)
                break;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = -1;
        return status_;
    }

    // Waits (bounded) for the server to exit by itself, e.g. after QUIT.
    bool wait_exit(int milliseconds)
    {
        for (int waited = 0; pid_ > 0 && waited <= milliseconds; waited += 10) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return true;
            }
            usleep(10000);
        }
        return pid_ <= 0;
    }

    unsigned prog() const { return prog_; }
    int tcp_port() const { return tcp_port_; }
    int udp_port() const { return udp_port_; }
    pid_t pid() const { return pid_; }
    const std::string &error() const { return error_; }

private:
    bool fail(std::string text)
    {
        error_ = std::move(text);
        return false;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    unsigned prog_ = 0;
    int tcp_port_ = 0;
    int udp_port_ = 0;
    std::string error_;
};

}  // namespace tirpcsvc
