// krixprobe from start to exit at the stand-in server (in a network
// namespace of its own, where it owns port 111), one run per iteration: the
// Informix probe (dbaccess as a child), the Oracle probe in log-threshold
// mode (the stand-in OCI library in process) and the Sybase probe (its -P 1
// child loads the stand-in Open Client), each against /bin/true started the
// same way (a shell command line); the counter `ratio` is /bin/true's time
// over the probe's. The Sybase child's extra cost shows against the
// in-process Oracle probe.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "bench/private_net.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

bool Private = benchnet::enter_private_net();

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("probebench");
    bool ok = false;

    Road()
    {
        testproc::command_line("mkdir -p '" + dir + "/root/qvr/apps/tmp' '" + dir + "/ifx/bin' '" +
                               dir + "/ifx/onbar' '" + dir + "/orahome/lib64'");
        std::ofstream(dir + "/ifx/bin/onbar_d") << "";
        std::ofstream(dir + "/ifx/onbar/uniqid") << "1234\n";
        symlink(DBACCESS, (dir + "/ifx/bin/dbaccess").c_str());
        symlink(FAKEOCI_FULL, (dir + "/orahome/lib64/libclntsh.so").c_str());
        std::ofstream(dir + "/ifx.cfg") << "INFORMIXDIR = " << dir << "/ifx\n";
        std::ofstream(dir + "/ora.cfg") << "ORACLE_HOME = " << dir << "/orahome\n"
                                        << "ORACLE_USER = postgres\n";
        std::ofstream(dir + "/syb.cfg")
            << "SYBASE = " << dir << "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR "\n";
        std::ofstream(dir + "/oci.fixture")
            << "stmt select resetlogs_change# from v$database_incarnation where status = "
               "'CURRENT'\nrow 1000\n"
            << "stmt select incarnation# from v$database_incarnation where status = "
               "'CURRENT'\nrow 2\nstmt select thread# from v$thread\nrow 1\n"
            << "stmt select MAX(sequence#) from v$log_history where thread#='1' and "
               "resetlogs_change#='1000'\nrow 104\n";
        std::ofstream(dir + "/ocs.fixture") << "logptr pubs2 130\nspaceused pubs2 15\n";
        resource agent{resdbt::attrs_of("QVRLA", {{"name", "localhost"}}), {}};
        reslist *list = nullptr;
        reslist_add(&list, &agent);
        for (const auto &[ss, cfg] :
             {std::pair<const char *, const char *>{"INFORMIX:/ids1", "ifx"},
              {"RMAN:orcl", "ora"},
              {"SYBASE:/ASE1/pubs2", "syb"}}) {
            const std::string command = "krixsave -z " + dir + "/" + cfg + ".cfg";
            resource r{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                       {"protection group list", "G"},
                                                       {"save set", ss},
                                                       {"backup command", command.c_str()}}),
                       {}};
            reslist_add(&list, &r);
        }
        resdbt::Tree tree;
        ok = Private && server.write_file("appkey.56", std::string(32, '\0'));
        if (ok) {
            resdbt::write_dir(server.path(QVRSIMD_RESDB_DIR), list);
            ok = benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                       {"--max-per-peer", "0", "--record-timeout", "0"});
        }
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    // The exit status of one run of the command line.
    int run(const std::string &command)
    {
        const std::string out = testproc::command_line("cd '" + dir +
                                                       "' && env KRIX_SYSROOT=" + dir + "/root " +
                                                       command + " >/dev/null 2>&1; echo $?");
        return std::atoi(out.substr(out.rfind('\n') + 1).c_str());
    }
};

Road &road()
{
    static Road r;
    return r;
}

void probe_bench(benchmark::State &state, const std::string &args, int expected)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError("the stand-in server did not start (needs root)");
        return;
    }
    const std::string probe = std::string(KRIXPROBE) + " -s localhost -c localhost -g G " + args;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const int rc = r.run(probe);
        ours += since(t0);
        if (rc != expected) {
            state.SkipWithError(("krixprobe exited " + std::to_string(rc)).c_str());
            return;
        }
        t0 = std::chrono::steady_clock::now();
        r.run("/bin/true");
        anchor += since(t0);
    }
    state.counters["ratio"] = ours > 0 ? anchor / ours : 0;
}

void BM_ProbeInformix(benchmark::State &state)
{
    probe_bench(state, "-t 1200 -o LOG_THRESHOLD=30 INFORMIX:/ids1", 0);
}
void BM_ProbeOracle(benchmark::State &state)
{
    probe_bench(state,
                "-t 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-100:' -o "
                "LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl",
                1);
}
void BM_ProbeSybaseChild(benchmark::State &state)
{
    probe_bench(state, "-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", 0);
}

}  // namespace

// The stand-ins' fixtures and logs are named once, for every run.
static const bool Env = [] {
    const std::string d = road().dir;
    setenv("FAKEOCI_FIXTURE", (d + "/oci.fixture").c_str(), 1);
    setenv("FAKEOCS_FIXTURE", (d + "/ocs.fixture").c_str(), 1);
    setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
    return true;
}();

BENCHMARK(BM_ProbeInformix)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeOracle)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeSybaseChild)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
