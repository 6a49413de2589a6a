// RMAN proxy copies through the SBT library, driven by the SBT caller
// stand-in against the stand-in snapshot service: a 1 GiB datafile backed
// up (snapshot and save) against `cp` of the same file, and the floor of one
// status wait (one poll of a file the service keeps in PREPARE, the wait's
// limit at 0 s) against procedure-0
// round trips through Debian's libtirpc to the same program and port. The
// stand-in owns port 111, so the program runs in its own network namespace
// (needs root).
#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_prot.h"
#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

extern "C" double tirpc_null_calls(unsigned short port, unsigned long prog, unsigned long vers,
                                   long n, double (*now)(void));

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

const char Parms[] = "QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DIRECT_ACCESS=No,"
                     "QVR_DATA_VOLUME_POOL=Default,ORACLE_SID=orcl";

// The stand-in server with a client index, and a system root with the
// resource file the proxy calls read.
struct Bed {
    qvrsimd_test::Proc srv;
    std::string root, why;
    bool up(const std::string &rules)
    {
        root = testutil::make_temp_dir("oraproxybench");
        if (!srv.write_file("appkey.56", std::string(32, '\0')) ||
            !srv.write_file("masterd.conf", "mmd localhost\n") ||
            mkdir(srv.path("indexd").c_str(), 0755) != 0 ||
            !srv.write_file("indexd/6c6f63616c686f7374.idx", "") ||
            !srv.write_file("snapsvc.conf", rules) || !srv.start({}, 111)) {
            why = "the stand-in did not start";
            return false;
        }
        qj_set_sysroot(root);
        const std::string res = find_qvrapps_resdir();
        testutil::run_output("mkdir -p '" + res + "' '" + find_qvrapps_tmpdir().shown() + "' '" +
                             find_qvrapps_logsdir().shown() + "' '" + root + "/usr/sbin' '" + root +
                             "/data'");
        std::ofstream(res + "/qxora.res") << "QVR_ORACLECAT_MODE=enabled\n\n";
        return symlink(SBTREPORTD, (root + "/usr/sbin/krixsbtreportd").c_str()) == 0 ||
               (why = "no report daemon link", false);
    }
    // One channel of the caller over the library; its output.
    std::string channel(const std::string &steps, const std::string &env = "")
    {
        return testutil::run_output("cd " + root + " && env KRIX_SYSROOT=" + root + " " + env +
                                    " QVR_QXORAPC_STATUS_POLL_MS=0 QVR_QXORAPC_END_POLL_MS=0"
                                    " QVR_QXORAPC_LOGICAL_POLL_MS=0 " SBTCALLER " " KRIXSBT_SO
                                    " init init2:" +
                                    std::string(Parms) + " " + steps + " 2>/dev/null");
    }
    ~Bed()
    {
        srv.stop();
        if (!root.empty())
            testutil::remove_tree(root);
    }
};

void BM_ProxyBackup1GiB(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Bed bed;
    if (!bed.up("")) {
        state.SkipWithError(bed.why.c_str());
        return;
    }
    const std::string file = bed.root + "/data/users01.dbf";
    testutil::run_output("head -c 1073741824 /dev/urandom > '" + file + "'");
    double ours = 0, anchor = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string bk = "bk" + std::to_string(++round);
        const double t0 = now();
        const std::string out = bed.channel("pcbackup:" + bk + "=" + file +
                                            " pcvalidate pcrun pccommit pcend end");
        const double t1 = now();
        if (out.find("status=5 rc=0") == std::string::npos) {
            state.SkipWithError("the proxy backup failed");
            break;
        }
        testutil::run_output("cp '" + file + "' '" + file + ".cp'");
        const double t2 = now();
        unlink((file + ".cp").c_str());
        ours += t1 - t0;
        anchor += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double bytes = 1073741824.0 * static_cast<double>(state.iterations());
    if (ours > 0 && anchor > 0) {
        state.counters["MBps"] = benchmark::Counter(bytes / ours / 1e6);
        state.counters["cp_MBps"] = benchmark::Counter(bytes / anchor / 1e6);
        state.counters["ratio"] = benchmark::Counter(anchor / ours);
    }
}
BENCHMARK(BM_ProxyBackup1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One channel with n status waits, each one poll of the service (the file
// stays in PREPARE, the wait's limit is 0 s), less one with none: the cost
// of a status wait alone.
void BM_StatusWaitFloor(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Bed bed;
    if (!bed.up("phase 1 0 never\n")) {
        state.SkipWithError(bed.why.c_str());
        return;
    }
    const std::string file = bed.root + "/data/small.dbf";
    testutil::run_output("head -c 65536 /dev/urandom > '" + file + "'");
    const long n = state.range(0);
    std::string waits;
    for (long i = 0; i < n; ++i)
        waits += " pcwait";
    const std::string limit = "QVR_QXORAPC_STATUS_WAIT_LIMIT=0";
    double ours = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string head = "pcbackup:f" + std::to_string(++round) + "=" + file +
                                 " pcvalidate";
        const double t0 = now();
        bed.channel(head + " pcend end", limit);
        const double t1 = now();
        const std::string out = bed.channel(head + waits + " pcend end", limit);
        const double t2 = now();
        if (out.find("did not report a status within 0 seconds") == std::string::npos) {
            state.SkipWithError("the status waits did not time out at once");
            break;
        }
        const double per_wait = ((t2 - t1) - (t1 - t0)) / static_cast<double>(n);
        ours += per_wait;
        state.SetIterationTime(per_wait);
    }
    const auto rounds = static_cast<double>(state.iterations());
    // What the service heard: its status calls per wait.
    const std::string log = bed.srv.read_file("snapsvc.log");
    size_t polls = 0;
    for (size_t at = 0; (at = log.find("\nstatus ", at)) != std::string::npos; ++at)
        ++polls;
    state.counters["polls_per_wait"] = benchmark::Counter(static_cast<double>(polls) /
                                                          (static_cast<double>(n) * rounds));
    const double anchor =
        tirpc_null_calls(bed.srv.getport(static_cast<uint32_t>(PBCS_PROG), PBCS_VERS), PBCS_PROG,
                         PBCS_VERS, n * static_cast<long>(rounds), now);
    if (anchor > 0 && ours > 0) {
        const double null_call = anchor / (static_cast<double>(n) * rounds);
        state.counters["null_us"] = benchmark::Counter(null_call * 1e6);
        state.counters["ratio"] = benchmark::Counter(null_call / (ours / rounds));
    }
}
BENCHMARK(BM_StatusWaitFloor)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

}  // namespace
