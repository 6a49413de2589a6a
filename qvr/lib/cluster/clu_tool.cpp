// Running the cluster products' commands under a time limit and collecting their output.
#include "qvr/lib/cluster/clu_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/debug.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr size_t kMaxOutput = 8u << 20;

int ms_left(int64_t until)
{
    const int64_t left = (until - qj_monotonic_us() + 999) / 1000;
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool clu_run_tool(const std::vector<std::string> &argv, std::string *out)
{
    out->clear();
    if (argv.empty())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    char lc_all[] = "LC_ALL=C";
    char *env[] = {lc_all, nullptr};
    const int stdmap[3] = {null_fd, fds[1], null_fd};
    // The limit counts from before the start: a command that runs ahead of
    // us must not push its own deadline out.
    const int64_t until = qj_deadline_after_ms(kTimeoutMs);
    // A session of its own, so that the limit ends the command's children too.
    const pid_t pid = spawn(SPAWN_SETSID, args.data(), nullptr, 0, stdmap, env);
    close(fds[1]);
    close(null_fd);
    if (pid < 0) {
        close(fds[0]);
        DPRINTF(1, "cannot run %s\n", argv[0].c_str());
        return false;
    }

    bool ok = true;
    char buf[8192];
    while (true) {
        pollfd p{fds[0], POLLIN, 0};
        const int left = ms_left(until);
        const int r = left > 0 ? qj_poll(&p, 1, left) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (out->size() + static_cast<size_t>(n) > kMaxOutput) {
            ok = false;
            break;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // A child reaped by someone else (SIGCHLD ignored) has ended too.
    if (!ok || qj_wait_child_until(pid, &status, until) == 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitchild(pid, &status, 0);
        DPRINTF(1, "%s did not finish within %d ms\n", argv[0].c_str(), kTimeoutMs);
        out->clear();
        return false;
    }
    return true;
}
