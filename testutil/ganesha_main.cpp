// The main of every nfs-ganesha test program: the process moves into a network
// of its own with an rpcbind of its own before any case runs, so that its
// server's port 2049 and rpcbind entries meet no other run on the machine.
// Where that is not permitted (not root, no namespaces) the cases run as they
// are and the fixture says why they skip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "testutil/child_proc.h"

extern char **environ;

namespace {

constexpr const char *kOwnNetRpcbind = "/usr/sbin/rpcbind";

bool own_net_rpcbind_up()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(111);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A second IPv4 address on the loopback interface: name look-ups that ask for
// the configured families (AI_ADDRCONFIG, as ganesha's for its bind address)
// find none in a network whose only address is 127.0.0.1.
bool second_loopback_address()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto *in = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &in->sin_addr);
    const bool ok = ioctl(s, SIOCSIFADDR, &ifr) == 0;
    close(s);
    return ok;
}

// The network, /run (rpcbind's socket and lock) and the rpcbind; its pid, or
// -1 with the reason printed.
pid_t enter_own_network()
{
    if (geteuid() != 0 || access(kOwnNetRpcbind, X_OK) != 0)
        return -1;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || !testproc::loopback_up() ||
        !second_loopback_address()) {
        std::fprintf(stderr, "own network: %s\n", std::strerror(errno));
        return -1;
    }
    char prog[] = "/usr/sbin/rpcbind", foreground[] = "-f";
    char *argv[] = {prog, foreground, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, kOwnNetRpcbind, nullptr, nullptr, argv, environ) != 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!own_net_rpcbind_up()) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "own network: rpcbind did not start\n");
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the cases (CTest's discovery) needs no network.
    const pid_t rpcbind = testing::GTEST_FLAG(list_tests) ? -1 : enter_own_network();
    const int rc = RUN_ALL_TESTS();
    if (rpcbind > 0) {
        kill(rpcbind, SIGTERM);
        waitpid(rpcbind, nullptr, 0);
    }
    return rc;
}
