// For the tests of frozen daemons: the connection deadlines a test sets as a
// user does (the environment variables, loaded as a session start loads
// them; the defaults come back when the guard goes), and a stand-in stopped
// while a guard lives, every thread of it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "messages/errtype.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"

struct DeadlineEnv {
    DeadlineEnv(const char *send, const char *recv)
    {
        setenv("QVR_MMD_SEND_TIMEOUT", send, 1);
        setenv("QVR_MMD_RECV_TIMEOUT", recv, 1);
        errinfo *e = mm_load_deadlines();
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        err_free(e);
    }
    ~DeadlineEnv()
    {
        unsetenv("QVR_MMD_SEND_TIMEOUT");
        unsetenv("QVR_MMD_RECV_TIMEOUT");
        err_free(mm_load_deadlines());
    }
    DeadlineEnv(const DeadlineEnv &) = delete;
    DeadlineEnv &operator=(const DeadlineEnv &) = delete;
};

// Whether every thread of pid is stopped (state T in /proc): kill returns
// before the stop has reached them, and a thread still running answers.
inline bool all_threads_stopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return false;
    bool stopped = true, any = false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t paren = line.rfind(')');  // the name may hold spaces
        const char state = paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2]
                                                                                 : '?';
        // A thread that exited meanwhile is no answer either.
        if (!line.empty())
            any = true;
        stopped = stopped && (line.empty() || state == 'T' || state == 't');
    }
    closedir(d);
    return any && stopped;
}

// A stand-in stopped while the guard lives: it waits until every thread
// has stopped (at most 60 s, a bound for a hang only).
struct Frozen {
    pid_t pid;
    // A pid of -1 would stop (and later wake) every process of the machine.
    explicit Frozen(pid_t p) : pid(p)
    {
        if (pid <= 0) {
            ADD_FAILURE() << "no process to freeze";
            return;
        }
        EXPECT_EQ(kill(pid, SIGSTOP), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!all_threads_stopped(pid) && std::chrono::steady_clock::now() < until)
            usleep(1000);
        EXPECT_TRUE(all_threads_stopped(pid)) << pid;
    }
    ~Frozen()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
    }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;
};
