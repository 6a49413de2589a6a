// Shared by the certificate, chain and TLS tests: a private temporary root,
// shell commands (the openssl command line), files, and openssl s_server /
// s_client children on 127.0.0.1 with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comssl/comssl.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace pki_test {

inline std::vector<std::string> Printed;
inline void collect(const char *text)
{
    Printed.emplace_back(text ? text : "");
}

inline bool printed_contains(const std::string &needle)
{
    for (const std::string &s : Printed)
        if (s.find(needle) != std::string::npos)
            return true;
    return false;
}

using testutil::read_file;

inline void write_file(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << path;
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
}

// Output (stdout and stderr) of a shell command; *status gets its exit code.
inline std::string run(const std::string &command, int *status = nullptr)
{
    return testutil::run_output(command + " 2>&1 </dev/null", status);
}

inline bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

// What the function writes to standard error (descriptor 2).
using testutil::capture_stderr;

// A port that was free a moment ago.
inline int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

inline int connect_loopback(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Bounded reads and writes on a test socket.
inline void set_timeouts(int s, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A child process running a shell command, killed when the object goes.
class child {
public:
    child() = default;
    explicit child(const std::string &command, const std::string &output = "/dev/null")
    {
        const pid_t test = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // A test that crashes runs no destructor: the child goes with it
            // instead of serving on.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != test)
                _exit(127);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;
    child(child &&o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    child &operator=(child &&o) noexcept
    {
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
        return *this;
    }
    ~child() { stop(); }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Exit status once the child ends within the time, else -1.
    int wait_exit(int milliseconds)
    {
        for (int waited = 0; pid_ > 0 && waited <= milliseconds; waited += 20) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (wait_exit(2000) < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// openssl s_server on 127.0.0.1 with the given options; the port is set
// once the server accepts connections (within 10 seconds).
inline child start_s_server(const std::string &options, int *port)
{
    *port = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int p = free_port();
        if (p <= 0)
            continue;
        child c("openssl s_server -accept 127.0.0.1:" + std::to_string(p) + " " + options);
        for (int waited = 0; waited < 10000 && c.running(); waited += 50) {
            int s = connect_loopback(p);
            if (s >= 0) {
                // A probe the server sees as a failed handshake; it serves on.
                close(s);
                *port = p;
                return c;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return child();
}

// A temporary root for the test: the product tree (tmp, debug) lives below it.
class pki_fixture : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        dir = testutil::make_temp_dir("comsslpki_");
        ASSERT_FALSE(dir.empty());
        qj_set_sysroot(dir);
        setenv("QVR_DIR_PATH", dir.c_str(), 1);
        Printed.clear();
        msg_callback_set(collect);
        if (init_wrapper()) {
            errinfo *err = comssl_init();
            ASSERT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        } else {
            // Not loaded, whatever an earlier test of this process set up.
            if (errinfo *err = comssl_cleanup())
                err_free(err);
            comssl_set_unloaded();
        }
    }
    void TearDown() override
    {
        msg_callback_set(nullptr);
        EXPECT_EQ(0, testutil::remove_tree(dir));
    }
    virtual bool init_wrapper() const { return true; }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // openssl s_server with the pair <name>.pem and <name>.key of the test
    // root and further options; *port as start_s_server gives it.
    child serve_pair(const std::string &name, const std::string &options, int *port) const
    {
        return start_s_server("-cert " + path(name + ".pem") + " -key " + path(name + ".key") +
                                  " " + options,
                              port);
    }
};

// Code of an error record of the given type and number, as the record layer
// completes it.
inline int32_t code_of(int32_t type, int32_t number)
{
    errinfo *e = err_set(type, number);
    int32_t code = e ? e->code : 0;
    err_free(e);
    return code;
}

}  // namespace pki_test
