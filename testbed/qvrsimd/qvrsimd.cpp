// qvrsimd: the stand-in backup server's program (see qvrsimd.h).
#include "testbed/qvrsimd/qvrsimd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "rpc/lib/svc/svc.h"
#include "rpc/lib/svc/svc_run.h"
#include "testbed/qvrsimd/pmapsvc.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testbed/qvrsimd/execd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/dispd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rmsvc.h"
#include "testbed/qvrsimd/bcastsvc.h"
#include "testbed/qvrsimd/snapsvc.h"
#include "testbed/qvrsimd/ctlsock.h"

namespace {

void usage()
{
    std::fprintf(stderr, "usage: qvrsimd --statedir DIR [--pmap-port N] [--keyfile FILE]\n"
                         "               [--address 127.X.Y.Z]\n"
                         "               [--record-timeout MS] [--idle-timeout MS]\n"
                         "               [--max-connections N] [--max-per-peer N]   (0: no limit)\n"
                         "               [--parent PID]   (stop when that parent is gone)\n");
}

// A test that dies without stopping its server would leave it holding the
// test runner's output open; with --parent the server follows it.
int Parent = 0;

bool parse_port(const char *text, uint16_t &port)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

bool parse_count(const char *text, int &out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The TCP connection limit that an option sets, or absent.
int *limit_of(const std::string &option, svc_tcp_limits &l)
{
    if (option == "--record-timeout")
        return &l.record_timeout_ms;
    if (option == "--idle-timeout")
        return &l.idle_timeout_ms;
    if (option == "--max-connections")
        return &l.max_connections;
    if (option == "--max-per-peer")
        return &l.max_per_peer;
    return nullptr;
}

bool parse_args(int argc, char **argv, qvrsimd_ctx &ctx)
{
    svc_tcp_limits limits = svc_tcp_get_limits();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            usage();
            return false;
        }
        const char *value = argv[++i];
        if (a == "--statedir") {
            ctx.statedir = value;
        } else if (a == "--pmap-port") {
            if (!parse_port(value, ctx.pmap_port)) {
                std::fprintf(stderr, "qvrsimd: bad port mapper port: %s\n", value);
                return false;
            }
        } else if (a == "--keyfile") {
            ctx.keyfile = value;
        } else if (a == "--address") {
            in_addr in{};
            if (inet_pton(AF_INET, value, &in) != 1 || (ntohl(in.s_addr) >> 24) != 127) {
                std::fprintf(stderr, "qvrsimd: not a loopback address: %s\n", value);
                return false;
            }
            svc_set_loopback_v4(ntohl(in.s_addr));
        } else if (a == "--parent") {
            if (!parse_count(value, Parent) || Parent == 0) {
                std::fprintf(stderr, "qvrsimd: bad parent process: %s\n", value);
                return false;
            }
        } else if (int *limit = limit_of(a, limits)) {
            if (!parse_count(value, *limit)) {
                std::fprintf(stderr, "qvrsimd: bad value for %s: %s\n", a.c_str(), value);
                return false;
            }
        } else {
            usage();
            return false;
        }
    }
    if (ctx.statedir.empty()) {
        usage();
        return false;
    }
    // Every connection is served by a worker of the threaded loop.
    limits.linger_ms = 20;
    svc_tcp_set_limits(limits);
    if (mkdir(ctx.statedir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "qvrsimd: cannot create %s: %s\n", ctx.statedir.c_str(),
                     std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (stat(ctx.statedir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qvrsimd: %s is not a directory\n", ctx.statedir.c_str());
        return false;
    }
    return true;
}

std::atomic<bool> Main_done{false};

// Waits for SIGTERM or SIGINT (blocked in every thread), then asks every
// run loop to stop and interrupts the main loop's poll until it has returned.
void signal_thread(sigset_t set, pthread_t main_thread)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0)
        ;
    // The request is repeated until the main loop has returned: another
    // service loop that ends first clears it when it is the last one running,
    // which would leave a main loop that starts after it serving for ever.
    while (!Main_done) {
        svc_exit_all();
        pthread_kill(main_thread, SIGUSR1);
        usleep(20000);
    }
}

}  // namespace

bool qvrsimd_register(qvrsimd_ctx &ctx, unsigned long prog, unsigned long vers,
                      qvrsimd_dispatch_t dispatch)
{
    // The port mapper is this process: enter the program directly rather
    // than call ourselves through the port mapper client.
    if (!ctx.listener || !svc_register_and_auth(ctx.listener, prog, vers, dispatch, 0, 0)) {
        std::fprintf(stderr, "qvrsimd: cannot register program %lu version %lu\n", prog, vers);
        return false;
    }
    return qvrsimd_pmap_set(prog, vers, IPPROTO_TCP, ctx.listener->xp_port);
}

int main(int argc, char **argv)
{
    qvrsimd_ctx ctx;
    if (!parse_args(argc, argv, ctx))
        return 2;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // SIGUSR1 only interrupts a loop's poll so that it sees the stop flag.
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    sigaction(SIGUSR1, &wake, nullptr);
    std::thread signals(signal_thread, stop, pthread_self());
    if (Parent != 0)
        std::thread([] {
            while (!Main_done && getppid() == Parent)
                usleep(200000);
            if (!Main_done)
                kill(getpid(), SIGTERM);
        }).detach();

    int status = 1;
    if (qvrsimd_pmap_start(ctx)) {
        int threaded = SVC_RUN_THREADED;
        // A worker stays with a connection while its calls stream: dozens of
        // clients at once each hold a few.
        int workers = 255;
        ctx.listener = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        if (!ctx.listener)
            std::fprintf(stderr, "qvrsimd: cannot listen on loopback: %s\n", std::strerror(errno));
        else if (!rpc_control(RPC_SVC_MTMODE_SET, &threaded) ||
                 !rpc_control(RPC_SVC_THRMAX_SET, &workers))
            std::fprintf(stderr, "qvrsimd: cannot switch to the threaded run loop\n");
        // The authentication service first: the others take their
        // RPCSEC_GSS credentials from it.
        else if (qvrsimd_authsvc_start(ctx) && qvrsimd_credsvc_start(ctx) &&
                 qvrsimd_authsvc_server_cred(QVRSIMD_EXECD_PROG, 1) && qvrsimd_jobd_start(ctx) &&
                 qvrsimd_rapsvc_start(ctx) && qvrsimd_execd_start(ctx) &&
                 qvrsimd_masterd_start(ctx) && qvrsimd_bcast_start(ctx) && qvrsimd_mmd_start(ctx) &&
                 qvrsimd_indexd_start(ctx) && qvrsimd_rmsvc_start(ctx) &&
                 qvrsimd_mmdbd_start(ctx) && qvrsimd_dispd_start(ctx) &&
                 qvrsimd_snapsvc_start(ctx) && qvrsimd_ctlsock_start(ctx)) {
            std::printf("ready %u\n", static_cast<unsigned>(ctx.bound_pmap_port));
            std::fflush(stdout);
            __qjmo_svc_run();
            status = 0;
        }
    }
    Main_done = true;
    qvrsimd_ctlsock_stop();
    qvrsimd_pmap_stop();
    // Lets the signal thread go when no signal came (blocked there, so it
    // only ends its wait).
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return status;
}
