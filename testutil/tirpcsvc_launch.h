// Starts the libtirpc test server (testbed/tirpcsvc) for a test and stops it
// again. Header only; needs no libtirpc.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testutil/child_proc.h"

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
class Server : public testproc::Child {
public:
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
        std::vector<std::string> args{path};
        args.insert(args.end(), options.begin(), options.end());
        std::string line;
        if (!spawn(std::move(args), 60000, line))  // a long limit: only a hang misses it
            return false;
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

private:
    unsigned prog_ = 0;
    int tcp_port_ = 0;
    int udp_port_ = 0;
};

}  // namespace tirpcsvc
