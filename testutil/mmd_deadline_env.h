// For the tests of frozen daemons: the connection deadlines a test sets as a
// user does (the environment variables, loaded as a session start loads
// them; the defaults come back when the guard goes), and a stand-in stopped
// while a guard lives.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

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

struct Frozen {
    pid_t pid;
    explicit Frozen(pid_t p) : pid(p) { EXPECT_EQ(kill(pid, SIGSTOP), 0); }
    ~Frozen() { kill(pid, SIGCONT); }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;
};
