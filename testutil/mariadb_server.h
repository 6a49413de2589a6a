// A private MariaDB 10.11 for the MySQL client tests and benchmark: a data directory made
// by mariadb-install-db in a temporary tree, mariadbd on its own socket with
// no TCP port and binary logging on (unless told otherwise), ready when it says so on a notify
// socket (a hang guard only bounds that wait), stopped with the fixture.
// An init file adds the test user "krix" and a database with one table. The
// server dies with the test process (PR_SET_PDEATHSIG), so a crashed test
// leaves no server behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testutil/testfiles.h"

extern char **environ;

namespace mysqltest {

// The test user's password: "#", quotes and blanks, which a my.cnf and a
// command line would each mangle.
inline const char *const Password = "p#ss \"w\" 'd' x";
inline const char *const Database = "krix`db";

class MariaDbServer {
public:
    explicit MariaDbServer(bool binary_log = true) : binary_log_(binary_log)
    {
        // Not make_temp_dir: a failed start keeps its tree past the test.
        const char *base = getenv("TMPDIR");
        dir_ = std::string(base && *base ? base : "/tmp") + "/mariadb.XXXXXX";
        if (!mkdtemp(dir_.data())) {
            error_ = "cannot make a temporary directory";
            return;
        }
        data_ = dir_ + "/data";
        socket_ = dir_ + "/sock";
        // Temporary tables of its own: parallel servers share no /tmp names.
        mkdir((dir_ + "/tmp").c_str(), 0700);
        std::vector<std::string> install_env = environment("TMPDIR=" + dir_ + "/tmp");
        int status = run_and_wait({"/usr/bin/mariadb-install-db", "--no-defaults",
                                   "--datadir=" + data_, "--user=root",
                                   "--auth-root-authentication-method=socket", "--skip-test-db"},
                                  dir_ + "/install.log", pointers(install_env).data());
        if (status != 0) {
            error_ = "mariadb-install-db ended with " + std::to_string(status) + ", see " + dir_ +
                     "/install.log";
            return;
        }
        std::ofstream(dir_ + "/init.sql")
            << "CREATE USER 'krix'@'localhost' IDENTIFIED BY 'p#ss \"w\" \\'d\\' x';\n"
               "GRANT ALL ON *.* TO 'krix'@'localhost';\n"
               "CREATE DATABASE `krix``db`;\n"
               "CREATE TABLE `krix``db`.t1 (id INT PRIMARY KEY) ENGINE=InnoDB;\n"
               "INSERT INTO `krix``db`.t1 VALUES (1), (2), (3);\n";
        start();
    }
    // A tree whose server failed to start stays for its logs.
    ~MariaDbServer()
    {
        stop();
        if (error_.empty())
            testutil::remove_tree(dir_);
    }
    MariaDbServer(const MariaDbServer &) = delete;
    MariaDbServer &operator=(const MariaDbServer &) = delete;

    bool ready() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &dir() const { return dir_; }
    const std::string &datadir() const { return data_; }
    const std::string &socket() const { return socket_; }
    pid_t pid() const { return pid_; }

    // Waits for a server that ended by itself (a shutdown request): true
    // when it exited within the hang guard.
    bool wait_exit()
    {
        if (pid_ <= 0)
            return true;
        int st = 0;
        if (!wait_pid(pid_, &st, 120))
            return false;
        pid_ = -1;
        return true;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int st = 0;
        if (!wait_pid(pid_, &st, 120)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
    }

private:
    // Our environment with `entry` in place of any of the same name.
    static std::vector<std::string> environment(const std::string &entry)
    {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::vector<std::string> out;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, name.c_str(), name.size()) != 0)
                out.emplace_back(*e);
        out.push_back(entry);
        return out;
    }
    static std::vector<char *> pointers(std::vector<std::string> &texts)
    {
        std::vector<char *> out;
        for (std::string &t : texts)
            out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    }

    // A child that dies with us, its output in `log` (when given).
    static pid_t start_child(std::vector<std::string> args, const std::string &log,
                             char *const *envp)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            if (!log.empty()) {
                int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) {
                    dup2(fd, 1);
                    dup2(fd, 2);
                    close(fd);
                }
            }
            execve(argv[0], argv.data(), envp ? envp : environ);
            _exit(127);
        }
        return pid;
    }

    // The exit status of a program run to its end (-1: no normal exit).
    static int run_and_wait(std::vector<std::string> args, const std::string &log,
                            char *const *envp)
    {
        pid_t pid = start_child(std::move(args), log, envp);
        if (pid < 0)
            return -1;
        int st = 0;
        while (waitpid(pid, &st, 0) < 0)
            if (errno != EINTR)
                return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Waits on a pidfd: the exit, or false after the hang guard.
    static bool wait_pid(pid_t pid, int *status, int guard_s)
    {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, guard_s * 1000);
            close(fd);
        }
        return waitpid(pid, status, WNOHANG) == pid;
    }

    void start()
    {
        std::string notify = dir_ + "/notify";
        int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, notify.c_str(), sizeof addr.sun_path - 1);
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            error_ = "cannot bind the notify socket " + notify;
            if (sock >= 0)
                close(sock);
            return;
        }
        std::vector<std::string> args = {"/usr/sbin/mariadbd",
                                         "--no-defaults",
                                         "--datadir=" + data_,
                                         "--socket=" + socket_,
                                         "--skip-networking",
                                         binary_log_ ? "--log-bin=" + data_ + "/mysql-bin"
                                                     : std::string("--skip-log-bin"),
                                         "--user=root",
                                         "--pid-file=" + dir_ + "/mariadbd.pid",
                                         "--init-file=" + dir_ + "/init.sql",
                                         "--log-error=" + dir_ + "/error.log",
                                         "--tmpdir=" + dir_ + "/tmp",
                                         "--innodb-buffer-pool-size=16M"};
        std::vector<std::string> env_text = environment("NOTIFY_SOCKET=" + notify);
        std::vector<char *> envp = pointers(env_text);
        pid_ = start_child(std::move(args), "", envp.data());
        if (pid_ < 0) {
            error_ = "cannot start mariadbd";
            close(sock);
            return;
        }
        // READY=1 on the notify socket; the guard only stops a hang.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < until) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                int st;
                if (waitpid(pid_, &st, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                continue;
            }
            char buf[4096];
            ssize_t n = recv(sock, buf, sizeof buf - 1, 0);
            if (n > 0) {
                buf[n] = '\0';
                up = std::strstr(buf, "READY=1") != nullptr;
            }
        }
        close(sock);
        if (!up)
            error_ = "mariadbd did not become ready, see " + dir_ + "/error.log";
    }

    bool binary_log_;
    std::string dir_, data_, socket_, error_;
    pid_t pid_ = -1;
};

}  // namespace mysqltest
