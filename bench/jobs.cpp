// Job indications (version-2 records, throttle off) from a worker thread to
// the stand-in job daemon over loopback; the loop ends with one job-state
// query, so every indication has been read by the daemon. "ratio": the same
// number of messages of the same size written to a plain loopback TCP socket
// whose peer reads and discards them, then one byte echoed back (a plain
// socket round trip), run right after, over our time (bench_anchor.h).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobworker.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr int32_t kAppid = 44;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                              7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4};
constexpr const char *kText = "The file /data/db/users.ibd changed during the save";

struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server()
    {
        ok = proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)) &&
             proc.start() && proc.route(390113, 1) && proc.route(390433, 1) &&
             proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION);
        if (ok)
            qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
    }
};

Server &server()
{
    static Server s;
    return s;
}

// A loopback TCP connection whose peer drains bytes and answers each 'S'
// byte with one byte.
struct PlainPeer {
    int fd = -1;
    std::thread reader;
    explicit PlainPeer()
    {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(ls, 1) != 0 || getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        int peer = accept(ls, nullptr, nullptr);
        close(ls);
        reader = std::thread([peer] {
            char buf[65536];
            ssize_t n;
            while ((n = read(peer, buf, sizeof buf)) > 0)
                if (buf[n - 1] == 'S' && write(peer, "k", 1) != 1)
                    break;
            close(peer);
        });
    }
    ~PlainPeer()
    {
        if (fd >= 0) {
            shutdown(fd, SHUT_WR);
            close(fd);
        }
        if (reader.joinable())
            reader.join();
    }
};

void BM_JobIndications(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    errinfo *e = job_worker_init("localhost", "benchhost", JOB_TYPE_SAVE, 0, "bench job");
    if (e) {
        state.SkipWithError(e->text ? e->text : "registration failed");
        err_free(e);
        return;
    }
    job_ind_clnt_throttle(0);
    // The message's size on the wire: prefix and the version-2 record.
    structext *st = msg_structext_create(9950, "%s", ARGDESC_STRING, kText);
    job_indicationV2_args rec{{1000, JOB_IND_WARNING, 0, const_cast<char *>("bench"),
                               const_cast<char *>(kText), 0},
                              st,
                              9950};
    const size_t size =
        20 + __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_job_indicationV2_args), &rec);
    msg_structext_free(st);

    bool failed = false;
    bench_anchor::span s;
    for (auto _ : state) {
        errinfo *r = job_worker_indication(nullptr, "bench", JOB_IND_WARNING, 9950, "%s",
                                           ARGDESC_STRING, kText);
        if (r) {
            failed = true;
            err_free(r);
        }
    }
    job_state_t js = 0;
    if (errinfo *r = job_worker_get_job_state("1000", -1, &js)) {
        failed = true;
        err_free(r);
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    if (failed)
        state.SkipWithError("an indication failed");

    PlainPeer peer;
    std::vector<char> msg(size, 'x');
    int64_t left = static_cast<int64_t>(state.iterations());
    bench_anchor::report(state, ours, [&] {
        if (write(peer.fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()))
            return;
        if (--left == 0) {
            char c;
            if (write(peer.fd, "S", 1) == 1)
                (void)!read(peer.fd, &c, 1);
        }
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    job_ind_clnt_throttle(1);
    job_worker_close_chnl(0);
}
BENCHMARK(BM_JobIndications)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
