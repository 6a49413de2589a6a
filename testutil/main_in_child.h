// A program's main function run in a forked child of the test, its pauses
// recorded through the test sleep (testutil::set_sleep) instead of slept: a
// road test sees a program's retry waits without waiting them. Programs
// the run starts (a driver re-running itself from argv[0]) sleep for real.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"

namespace main_in_child {

struct Outcome {
    int status = -1;          // the exit status; 256 when the child did not exit
    std::vector<int> pauses;  // milliseconds, in the order asked
};

inline int &pause_fd()
{
    static int fd = -1;
    return fd;
}

inline void record_pause(int ms)
{
    const int32_t v = ms;
    if (write(pause_fd(), &v, sizeof v) != static_cast<ssize_t>(sizeof v))
        _exit(90);
}

// main_fn is called with argv0 and args; its result is the child's exit
// status (as a program's return from main). env holds NAME=VALUE settings
// made in the child. Standard output and error go to output_file; the
// child works in dir.
inline Outcome run(int (*main_fn)(int, char **), const std::string &dir,
                   const std::string &output_file, const char *argv0, std::vector<std::string> args,
                   const std::vector<std::string> &env = {})
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pause_fd() = fds[1];
        testutil::set_sleep(record_pause);
        for (const std::string &e : env) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0)
            _exit(91);
        dup2(fd, 1);
        dup2(fd, 2);
        args.insert(args.begin(), argv0);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(main_fn(static_cast<int>(args.size()), argv.data()) & 0xff);
    }
    close(fds[1]);
    Outcome o;
    int32_t v = 0;
    while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        o.pauses.push_back(v);
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 256;
    return o;
}

}  // namespace main_in_child
