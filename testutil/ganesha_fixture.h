// Debian's nfs-ganesha as the NFS server of a test: a private configuration in
// a temporary directory D (export D/export, optionally a second export
// D/private that demands a reserved client port), the server run in the
// foreground as this process's child, ready once its log says so, stopped by
// SIGTERM. Only test programs made by krix_ganesha_tests (testbed/ganesha)
// include it: their main moves the process into a network of its own with an
// rpcbind of its own, so the server's port and entries are the test's alone.
// Header only.
#pragma once

#ifndef KRIX_GANESHA_CONF_IN
#error "build the test program with krix_ganesha_tests (testbed/ganesha/CMakeLists.txt)"
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/testfiles.h"

extern char **environ;

namespace testganesha {

constexpr const char *kGaneshaNfsd = "/usr/bin/ganesha.nfsd";
// The waits end on the server's state (its log line, its exit); these only bound a hang,
// generous because a loaded machine can take many seconds to start or stop it.
constexpr int kReadySeconds = 120;
constexpr int kStopSeconds = 120;

// The variants the tests need; the defaults are the plain configuration.
struct Config {
    std::string protocols = "3, 4";
    std::string minor_versions = "0, 1, 2";
    bool private_export = false;  // Export_Id 2 at D/private with PrivilegedPort = true
};

// Whether `port` on 127.0.0.1 can be bound for `type` (SOCK_STREAM or
// SOCK_DGRAM); errno of the failed bind, 0 when it could.
inline int bind_error(int type, int port)
{
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return errno;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
    close(s);
    return rc;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool tcp_listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Why no server can run here, empty when one can: it needs root, the
// installed server, a running rpcbind and a free port 2049.
inline std::string unavailable()
{
    if (geteuid() != 0)
        return "nfs-ganesha needs root";
    if (access(kGaneshaNfsd, X_OK) != 0)
        return std::string(kGaneshaNfsd) + " is not installed (scripts/install-deps)";
    if (!tcp_listening(111))
        return "rpcbind is not running on 127.0.0.1 (the program's own network did not start)";
    if (bind_error(SOCK_STREAM, 2049) == EADDRINUSE || bind_error(SOCK_DGRAM, 2049) == EADDRINUSE)
        return "port 2049 on 127.0.0.1 is taken";
    return {};
}

// `text` with every `key` replaced by `value`.
inline std::string replace_all(std::string text, const std::string &key, const std::string &value)
{
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
        text.replace(at, key.size(), value);
    return text;
}

class Server {
public:
    explicit Server(Config config = {}) : config_(std::move(config)) {}
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server()
    {
        stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }

    // Writes the configuration and starts the server; true once its log
    // says it is initialised. False (error() says why, with the log's end)
    // when it could not be started, exited or was not ready in kReadySeconds.
    // A start after stop() keeps D: the same export, so a restarted server.
    bool start()
    {
        const bool again = !dir_.empty();
        if (!again) {
            dir_ = testutil::make_real_temp_dir("ganesha");
            if (dir_.empty())
                return fail("cannot make a temporary directory");
            for (const char *sub : {"/export", "/private", "/recov", "/run"})
                if (mkdir((dir_ + sub).c_str(), 0755) != 0)
                    return fail(std::string("mkdir ") + sub + ": " + std::strerror(errno));
        }
        const size_t log_from = again ? log().size() : 0;
        std::string conf = testutil::read_file(KRIX_GANESHA_CONF_IN);
        if (conf.empty())
            return fail(std::string("cannot read ") + KRIX_GANESHA_CONF_IN);
        std::string extra;
        if (config_.private_export)
            extra = "EXPORT {\n    Export_Id = 2;\n    Path = @DIR@/private;\n"
                    "    Pseudo = @DIR@/private;\n    Protocols = @PROTOCOLS@;\n"
                    "    Transports = TCP, UDP;\n    Access_Type = RW;\n"
                    "    Squash = No_Root_Squash;\n    SecType = sys;\n"
                    "    PrivilegedPort = true;\n    FSAL { Name = VFS; }\n}\n";
        conf = replace_all(conf, "@EXTRA_EXPORTS@", extra);
        conf = replace_all(conf, "@PROTOCOLS@", config_.protocols);
        conf = replace_all(conf, "@MINOR_VERSIONS@", config_.minor_versions);
        conf = replace_all(conf, "@DIR@", dir_);
        if (!write(conf_path(), conf))
            return fail("cannot write " + conf_path());

        std::vector<std::string> args = {kGaneshaNfsd, "-F",       "-f", conf_path(),
                                         "-L",         log_path(), "-p", dir_ + "/ganesha.pid"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string out = dir_ + "/ganesha.out";
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&pid_, kGaneshaNfsd, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            return fail(std::string("posix_spawn: ") + std::strerror(rc));
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReadySeconds);
        while (log().find("NFS SERVER INITIALIZED", log_from) == std::string::npos) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return fail("ganesha.nfsd exited before it was ready" + log_tail());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                return fail("ganesha.nfsd was not ready within " + std::to_string(kReadySeconds) +
                            " s" + log_tail());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // SIGTERM to the server and a wait of up to kStopSeconds for it to go; then
    // SIGKILL, and its registrations are taken out of rpcbind by hand.
    // Its exit status, -1 when it had to be killed or was not running.
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int st = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
        while (waitpid(pid_, &st, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                pid_ = -1;
                for (const char *pv : {"100003 3", "100003 4", "100005 1", "100005 3"})
                    testutil::run_output(std::string("rpcinfo -d ") + pv + " 2>/dev/null");
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string &error() const { return error_; }
    // D, and the server paths of the exports (their local directories too).
    const std::string &dir() const { return dir_; }
    std::string export_path() const { return dir_ + "/export"; }
    std::string private_path() const { return dir_ + "/private"; }
    std::string conf_path() const { return dir_ + "/ganesha.conf"; }
    std::string log_path() const { return dir_ + "/ganesha.log"; }
    std::string log() const { return testutil::read_file(log_path()); }

    // Writes a file below D (`rel` like "export/file").
    bool put(const std::string &rel, const std::string &data) const
    {
        return write(dir_ + "/" + rel, data);
    }

private:
    static bool write(const std::string &path, const std::string &data)
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << data;
        return static_cast<bool>(f.flush());
    }

    std::string log_tail() const
    {
        std::string text = log() + testutil::read_file(dir_ + "/ganesha.out");
        return "\n--- log end ---\n" +
               (text.size() > 2000 ? text.substr(text.size() - 2000) : text);
    }

    bool fail(std::string why)
    {
        error_ = std::move(why);
        return false;
    }

    Config config_;
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace testganesha

// Skips the test, saying why, when no server can run here; under CI=true the
// same reason fails it, so CI never passes on a skipped server.
#define KRIX_GANESHA_REQUIRE()                                                           \
    do {                                                                                 \
        std::string krix_ganesha_why = testganesha::unavailable();                       \
        if (!krix_ganesha_why.empty()) {                                                 \
            const char *krix_ci = std::getenv("CI");                                     \
            if (krix_ci && std::string(krix_ci) == "true")                               \
                FAIL() << "CI=true and the NFS server cannot run: " << krix_ganesha_why; \
            GTEST_SKIP() << krix_ganesha_why;                                            \
        }                                                                                \
    } while (0)
