// A private MariaDB 10.11 for the MySQL client tests and benchmark: a data directory made
// by mariadb-install-db in a temporary tree, mariadbd on its own socket with
// no TCP port and binary logging on, ready when it says so on a notify
// socket (a hang guard only bounds that wait), stopped with the fixture.
// An init file adds the test user "krix" and a database with one table.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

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
    MariaDbServer()
    {
        dir_ = testutil::make_temp_dir("mariadb.");
        data_ = dir_ + "/data";
        socket_ = dir_ + "/sock";
        std::string cmd = "mariadb-install-db --no-defaults --datadir=" + data_ +
                          " --user=root --auth-root-authentication-method=socket --skip-test-db"
                          " >" +
                          dir_ + "/install.log 2>&1";
        if (system(cmd.c_str()) != 0) {
            error_ = "mariadb-install-db failed, see " + dir_ + "/install.log";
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
    ~MariaDbServer()
    {
        stop();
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
                                         "--log-bin=" + data_ + "/mysql-bin",
                                         "--user=root",
                                         "--pid-file=" + dir_ + "/mariadbd.pid",
                                         "--init-file=" + dir_ + "/init.sql",
                                         "--log-error=" + dir_ + "/error.log",
                                         "--innodb-buffer-pool-size=16M"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env_text.emplace_back(*e);
        env_text.push_back("NOTIFY_SOCKET=" + notify);
        std::vector<char *> envp;
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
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

    std::string dir_, data_, socket_, error_;
    pid_t pid_ = -1;
};

}  // namespace mysqltest
