// Runs a test body in a forked child and hands back what it reports, so a test
// can change process-wide state (ids, signal handlers, caches) without leaking it.
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil/testfiles.h"

inline std::string in_child(const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string r = body();
        ssize_t w = write(fds[1], r.data(), r.size());
        (void)w;
        _exit(0);
    }
    close(fds[1]);
    std::string out = testutil::read_fd(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += " child ended badly";
    return out;
}
