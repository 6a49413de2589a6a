// The stand-in server's local control socket (see ctlsock.h).
#include "testbed/qvrsimd/ctlsock.h"
#include "testbed/qvrsimd/raexec.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/snapsvc.h"

namespace {

std::string Statedir;
int Listen_fd = -1;
int Wake[2] = {-1, -1};  // the stop request wakes the thread's poll
std::thread Thread;

std::string socket_path()
{
    return Statedir + "/" + QVRSIMD_CTLSOCK_NAME;
}

void log_line(const std::string &line)
{
    std::ofstream(Statedir + "/" + QVRSIMD_CTLSOCK_LOG, std::ios::app) << line << "\n";
}

// One request line's answer.
std::string answer(const std::string &line)
{
    std::istringstream w(line);
    std::string verb, id, extra;
    w >> verb >> id;
    std::string why;
    if (verb == "raexec" && !id.empty() && !(w >> extra)) {
        why = qvrsimd_raexec_play(Statedir, id);
    } else if (id.empty() || (w >> extra) || (verb != "snapck" && verb != "mm")) {
        why = "bad request";
    } else {
        int64_t savetime = 0;
        why = qvrsimd_mmdbd_remove_ss(id, true, verb == "snapck", &savetime);
        if (why.empty() && verb == "snapck")
            qvrsimd_snapsvc_forget_savetime(savetime);
    }
    log_line(verb + " " + id + " " + (why.empty() ? "ok" : why));
    return why.empty() ? "ok " + id + "\n" : "error " + id + " " + why + "\n";
}

bool send_all(int fd, const std::string &text)
{
    for (size_t off = 0; off < text.size();) {
        const ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void serve(int fd)
{
    timeval deadline{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!send_all(fd, answer(line)))
                return;
        }
        // A line longer than any id is no request.
        if (pending.size() > 1024) {
            send_all(fd, answer(""));
            return;
        }
    }
    if (!pending.empty())
        send_all(fd, answer(pending));
}

void run()
{
    for (;;) {
        pollfd p[2] = {{Listen_fd, POLLIN, 0}, {Wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = accept4(Listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        close(fd);
    }
}

}  // namespace

bool qvrsimd_ctlsock_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    const std::string path = socket_path();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Only the programs' stand-ins need it: the server serves without.
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "qvrsimd: no control socket, its path is too long: %s\n",
                     path.c_str());
        return true;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    Listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listen_fd < 0 || bind(Listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(Listen_fd, 16) != 0 || pipe2(Wake, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "qvrsimd: no control socket %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (Listen_fd >= 0)
            close(Listen_fd);
        Listen_fd = -1;
        return true;
    }
    Thread = std::thread(run);
    return true;
}

void qvrsimd_ctlsock_stop()
{
    if (!Thread.joinable())
        return;
    (void)!write(Wake[1], "x", 1);
    Thread.join();
    close(Listen_fd);
    close(Wake[0]);
    close(Wake[1]);
    Listen_fd = Wake[0] = Wake[1] = -1;
    unlink(socket_path().c_str());
}
