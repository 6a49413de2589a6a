// Starts the stand-in server program qvrsimd for a test: a fresh state
// directory, a free port mapper port, the "ready <port>" line awaited, and
// SIGTERM at the end. Also asks its port mapper by hand (GETPORT over TCP,
// RFC 1833, no code of ours) and points this process's RPC clients at it.
//
// The program's path comes from the compile definition QVRSIMD, else from
// $KRIX_QVRSIMD. Header only; the routing helpers need the rpc library.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "testutil/child_proc.h"

namespace qvrsimd_test {

inline std::string program_path()
{
#if defined(QVRSIMD)
    return QVRSIMD;
#else
    const char *env = std::getenv("KRIX_QVRSIMD");
    return env ? env : "";
#endif
}

// This machine's name as the program sees it ("localhost" when it has none).
inline std::string local_host()
{
    char host[257] = {};
    if (qj_gethostname(host, 256) != 0 || !host[0])
        std::strcpy(host, "localhost");
    return host;
}

// Port mapper GETPORT by hand: one TCP record with the call, one with the
// reply. 0 when not registered or on any failure.
inline uint16_t pmap_getport(uint16_t pmap_port, uint32_t prog, uint32_t vers,
                             uint32_t prot = IPPROTO_TCP)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(pmap_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t port = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const uint32_t xid = 0x51d0000u + static_cast<uint32_t>(getpid() & 0xffff);
        const uint32_t words[] = {
            0x80000000u | 56, xid, 0, 2, 100000, 2, 3, 0, 0, 0, 0, prog, vers, prot, 0};
        uint32_t out[15];
        for (size_t i = 0; i < 15; ++i)
            out[i] = htonl(words[i]);
        uint32_t in[8] = {};
        size_t got = 0;
        if (write(s, out, sizeof out) == static_cast<ssize_t>(sizeof out)) {
            while (got < sizeof in) {
                ssize_t n = read(s, reinterpret_cast<char *>(in) + got, sizeof in - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
        }
        // mark, xid, REPLY, MSG_ACCEPTED, verifier (0, 0), SUCCESS, port
        if (got == sizeof in && ntohl(in[1]) == xid && ntohl(in[2]) == 1 && ntohl(in[3]) == 0 &&
            ntohl(in[6]) == 0)
            port = static_cast<uint16_t>(ntohl(in[7]));
    }
    close(s);
    return port;
}

// Ports that the port mapper fall-back of this process answers with, for
// clients that find nothing in their thread's cache. Never destroyed: a
// stand-in held in a static outlives any function-local static.
inline std::map<std::tuple<unsigned long, unsigned long>, uint16_t> &routes()
{
    static auto *r = new std::map<std::tuple<unsigned long, unsigned long>, uint16_t>;
    return *r;
}
inline std::mutex &routes_lock()
{
    static auto *m = new std::mutex;
    return *m;
}
inline unsigned short route_fallback(unsigned long prog, unsigned long vers, unsigned long prot)
{
    if (prot != IPPROTO_TCP)
        return 0;
    std::lock_guard<std::mutex> g(routes_lock());
    auto it = routes().find({prog, vers});
    return it == routes().end() ? 0 : it->second;
}

// One running qvrsimd.
class Proc : public testproc::Child {
public:
    Proc() = default;
    ~Proc()
    {
        stop();
        // Routes are process-wide: left behind, they would send a later
        // test's calls to this program's closed ports.
        {
            std::lock_guard<std::mutex> g(routes_lock());
            for (const auto &[key, port] : routed_) {
                auto it = routes().find(key);
                if (it != routes().end() && it->second == port)
                    routes().erase(it);
            }
        }
        for (const auto &[key, port] : routed_)
            pmap_unset_cache(std::get<0>(key), std::get<1>(key));
        if (!statedir_.empty() && own_dir_) {
            std::string cmd = "rm -rf '" + statedir_ + "'";
            (void)!std::system(cmd.c_str());
        }
    }

    // A fresh state directory (kept across restarts of this object's
    // program); files written before start() are seen by the program.
    const std::string &statedir()
    {
        if (statedir_.empty()) {
            const char *tmp = std::getenv("TMPDIR");
            std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvrsimd.XXXXXX";
            if (mkdtemp(dir.data())) {
                statedir_ = dir;
                own_dir_ = true;
            }
        }
        return statedir_;
    }
    std::string path(const std::string &name) { return statedir() + "/" + name; }
    bool write_file(const std::string &name, const std::string &text, mode_t mode = 0600)
    {
        std::string p = path(name);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return false;
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return ok;
    }
    std::string read_file(const std::string &name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The data the media daemon stored for the save sets started so far:
    // each set's DIR/mmd.stream.N in the order of the "ss N" lines of
    // DIR/mmd.log. Data of no started set stay in DIR/mmd.stream.
    std::string saved_sets()
    {
        std::string all;
        std::istringstream log(read_file("mmd.log"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("ss ", 0) == 0 && std::strtoul(line.c_str() + 3, nullptr, 10) > 0)
                all += read_file("mmd.stream." +
                                 std::to_string(std::strtoul(line.c_str() + 3, nullptr, 10)));
        return all;
    }

    // The names of the stream files the media daemon stored, DIR/mmd.stream.N
    // in the order of the "ss N" lines of DIR/mmd.log, each once.
    std::vector<std::string> stored_streams()
    {
        std::vector<std::string> out;
        std::istringstream log(read_file("mmd.log"));
        for (std::string line; std::getline(log, line);) {
            const unsigned long n = line.rfind("ss ", 0) == 0
                                        ? std::strtoul(line.c_str() + 3, nullptr, 10)
                                        : 0;
            const std::string name = "mmd.stream." + std::to_string(n);
            if (n > 0 && std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
        return out;
    }
    // Inverts the bits of mask in the stored byte at offset of a stream file,
    // as a medium that went bad would; call it while the program is stopped.
    // False when the file is shorter.
    bool flip_stored_byte(const std::string &name, size_t offset, unsigned char mask = 0x01)
    {
        std::string bytes = read_file(name);
        if (offset >= bytes.size())
            return false;
        bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
        return write_file(name, bytes);
    }

    // Starts the program with --statedir, --pmap-port (0: a free one) and
    // the extra options; waits at most 10 s for "ready <port>".
    bool start(const std::vector<std::string> &options = {}, int pmap_port = 0)
    {
        stop();
        std::string prog = program_path();
        if (prog.empty() || access(prog.c_str(), X_OK) != 0)
            return fail("qvrsimd program not found: " + prog);
        if (statedir().empty())
            return fail("no state directory");
        std::vector<std::string> args{prog,
                                      "--statedir",
                                      statedir_,
                                      "--pmap-port",
                                      std::to_string(pmap_port),
                                      "--parent",
                                      std::to_string(getpid())};
        args.insert(args.end(), options.begin(), options.end());
        std::string line;
        if (!spawn(std::move(args), 60000, line))  // a long limit: only a hang misses it
            return false;
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "ready %u", &port) != 1 || port == 0 || port > 65535) {
            stop();
            return fail("qvrsimd did not start (exit status " + std::to_string(status_) +
                        "): " + line);
        }
        pmap_port_ = static_cast<uint16_t>(port);
        return true;
    }

    // The port its port mapper gives for (program, version, protocol).
    uint16_t getport(uint32_t prog, uint32_t vers, uint32_t prot = IPPROTO_TCP) const
    {
        return pmap_port_ ? pmap_getport(pmap_port_, prog, vers, prot) : 0;
    }

    // Points RPC clients of this process that ask for (program, version)
    // on "localhost" at this server: the port caches (the process-wide one
    // switched on, so that every thread finds it) and the port mapper
    // fall-back. False when its port mapper does not know the program.
    bool route(unsigned long prog, unsigned long vers)
    {
        uint16_t port = getport(static_cast<uint32_t>(prog), static_cast<uint32_t>(vers));
        if (port == 0)
            return false;
        {
            std::lock_guard<std::mutex> g(routes_lock());
            routes()[{prog, vers}] = port;
        }
        routed_[{prog, vers}] = port;
        pmap_fallback(route_fallback);
        use_global_pmap_cache(1);
        // The first look-up after switching the process-wide cache on
        // empties it (its reset time starts at 0): have it happen before
        // the entry goes in.
        add_pamp_to_env(prog, vers);
        populate_pmaps(prog, vers, IPPROTO_TCP, port, 0);
        return true;
    }

    uint16_t pmap_port() const { return pmap_port_; }

private:
    std::map<std::tuple<unsigned long, unsigned long>, uint16_t> routed_;  // by this program
    uint16_t pmap_port_ = 0;
    std::string statedir_;
    bool own_dir_ = false;
};

// ---------------------------------------------------------------------------
// Running one test of this program in a private network namespace (with its
// own loopback, so that port 111 is free) and a mount namespace in which
// `services` is /etc/services (and `hosts`, when given, /etc/hosts).

constexpr const char *kPrivateEnv = "KRIX_QVRSIMD_PRIVATE_NET";
constexpr int kSkipStatus = 77;

inline bool inside_private_net()
{
    return std::getenv(kPrivateEnv) != nullptr;
}

struct PrivateRun {
    bool skipped = false;
    bool passed = false;
    std::string output;
};

// What a failed run's log says first: the failing cases by name, each
// with the tail of its own section, and the case still running when the run
// was stopped; then the log's last `keep` bytes. A long log is cut by
// whoever shows it (CTest keeps the head), so the names come first.
inline std::string failure_report(const std::string &output, size_t keep = 64 * 1024)
{
    constexpr const char kRun[] = "[ RUN      ] ", kFailed[] = "[  FAILED  ] ",
                         kOk[] = "[       OK ] ", kSkip[] = "[  SKIPPED ] ";
    std::vector<std::string> failed;
    std::string running;    // a case begun and not ended
    size_t running_at = 0;  // where its section starts
    std::string digest;
    auto tail_of = [&](size_t from, size_t to) {
        constexpr size_t kTail = 6000;
        if (to - from > kTail)
            return "...\n" + output.substr(to - kTail, kTail);
        return output.substr(from, to - from);
    };
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        // A mark may follow a child's line that lacked its newline.
        auto name_after = [&](const char *mark) {
            const size_t m = line.find(mark);
            if (m == std::string::npos)
                return std::string();
            std::string n = line.substr(m + std::strlen(mark));
            return n.substr(0, n.find(' '));
        };
        if (std::string n = name_after(kRun); !n.empty()) {
            running = n;
            running_at = at;
        } else if (!running.empty() && name_after(kFailed) == running) {
            failed.push_back(running);
            digest += "--- " + running + " ---\n" + tail_of(running_at, end + 1);
            running.clear();
        } else if (!running.empty() &&
                   (name_after(kOk) == running || name_after(kSkip) == running)) {
            running.clear();
        }
        at = end + 1;
    }
    std::string head = "private run failed;";
    for (const std::string &n : failed)
        head += " failed: " + n + ";";
    if (!running.empty()) {
        head += " still running at its end: " + running + ";";
        digest += "--- " + running + " (unfinished) ---\n" + tail_of(running_at, output.size()) +
                  "\n";
    }
    std::string rest = output.size() > keep ? "...\n" + output.substr(output.size() - keep)
                                            : output;
    return head + "\n" + digest + "=== the run's output" +
           (output.size() > keep ? " (its tail)" : "") + " ===\n" + rest;
}

// The cases a run's log ends as skipped (" Suite.Name" each), from their
// own end lines, not the summary's list.
inline std::string skipped_cases(const std::string &output)
{
    constexpr const char kSkip[] = "[  SKIPPED ] ";
    std::string names;
    for (size_t at = output.find(kSkip); at != std::string::npos; at = output.find(kSkip, at + 1)) {
        const size_t from = at + std::strlen(kSkip);
        const size_t end = std::min(output.find('\n', from), output.size());
        const std::string line = output.substr(from, end - from);
        // "Suite.Name (12 ms)"; the summary says "1 test, listed below:" and then bare names.
        if (line.size() > 4 && line.compare(line.size() - 4, 4, " ms)") == 0)
            names += " " + line.substr(0, line.find(' '));
    }
    return names;
}

// The services file of a private run in which the stand-in owns port 111
// for both the port mapper and the product's own name.
inline constexpr const char kPort111Services[] =
    "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\nqvrrpc 111/tcp\nqvrrpc 111/udp\n";

// Runs the (disabled) test `inner` of this test program in a child in those
// namespaces; the child sees kPrivateEnv set. Skipped (with the reason in
// the output) where namespaces or mounts are not permitted; a run that
// matched no test has not passed.
inline PrivateRun run_private(const std::string &inner,
                              const std::string &services = kPort111Services,
                              const std::string &hosts = "")
{
    PrivateRun r;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvrsimdns.XXXXXX";
    if (!mkdtemp(dir.data())) {
        r.skipped = true;
        r.output = "mkdtemp failed";
        return r;
    }
    const std::string svc = dir + "/services";
    std::ofstream(svc) << services;
    const std::string hosts_file = dir + "/hosts";
    if (!hosts.empty())
        std::ofstream(hosts_file) << hosts;

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        r.output = "no /proc/self/exe";
        return r;
    }
    exe[n] = '\0';
    std::string filter = "--gtest_filter=" + inner;
    std::string also = "--gtest_also_run_disabled_tests";
    std::vector<char *> argv = {exe, filter.data(), also.data(), nullptr};
    // Ports this process has cached belong to its own network, not the new one.
    const testproc::Environment env(std::string(kPrivateEnv) + "=1", {"QVRENV_PMAPS"});

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        r.output = "pipe failed";
        return r;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        r.output = "fork failed";
        return r;
    }
    if (child == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Its own System V IPC too: ipcs inside shows only the run's segments.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(svc.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0 ||
            (!hosts.empty() &&
             mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) ||
            !testproc::loopback_up()) {
            static const char msg[] = "namespaces, mounts or loopback not permitted here\n";
            (void)!write(1, msg, sizeof msg - 1);
            _exit(kSkipStatus);
        }
        execve(exe, argv.data(), env.ptrs.data());
        _exit(127);
    }
    close(out[1]);
    // Only a stop for a hang: a private run of a sanitizer build on a loaded
    // machine takes minutes, and CTest's own limit is 300 s.
    const int st = testproc::await_child(child, out[0], 280, r.output);
    unlink(svc.c_str());
    unlink(hosts_file.c_str());
    rmdir(dir.c_str());
    r.skipped = WIFEXITED(st) && WEXITSTATUS(st) == kSkipStatus;
    r.passed = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    // A filter that matches no test runs nothing, which must not pass.
    if (r.passed && r.output.find("[ RUN      ] ") == std::string::npos) {
        r.passed = false;
        r.output += "\nprivate run: the filter " + inner + " matched no test\n";
    }
    // A case skipped inside did not run: neither did the run, whose wrapper says which.
    if (r.passed) {
        const std::string names = skipped_cases(r.output);
        if (!names.empty()) {
            r.skipped = true;
            r.output = "skipped inside the private run:" + names + "\n" + r.output;
        }
    }
    return r;
}

}  // namespace qvrsimd_test
