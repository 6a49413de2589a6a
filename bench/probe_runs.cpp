// krixprobe from start to exit at the stand-in server (in a network
// namespace of its own, where it owns port 111), one run per iteration: the
// DB2 probe (the stand-in DB2 in process, its partition query through
// unixODBC's SQLite driver), the Informix probe (dbaccess as a child), the
// Oracle probe in log-threshold mode (the stand-in OCI library in process),
// the Sybase probe (its -P 1 child loads the stand-in Open Client) and the
// Lotus probe (its -P 2 child loads the stand-in Notes library, on a job
// channel the server opened), each against /bin/true started the same way (a
// shell command line); the counter `ratio` is /bin/true's time over the
// probe's, `cpu_ratio` the same on the children's CPU time, `cpu_ms` the
// probe run's. The Sybase and Lotus children's extra cost shows against the
// in-process DB2 and Oracle probes.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "bench/private_net.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/xdr/xdr.h"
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

// CPU seconds of the waited-for children (the shell, the probe, its own
// children), user and system.
double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

constexpr const char *kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr unsigned char kJobKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                  2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

struct Road {
    qvrsimd_test::Proc server;
    ssnchnl *channel = nullptr;
    int fd = -1;
    bool keyed = false;
    std::string dir = testutil::make_temp_dir("probebench");
    bool ok = false;

    Road()
    {
        testproc::command_line("mkdir -p '" + dir + "/root/qvr/apps/tmp' '" + dir + "/ifx/bin' '" +
                               dir + "/ifx/onbar' '" + dir + "/orahome/lib64' '" + dir +
                               "/home/sqllib/lib' '" + dir + "/odbc' '" + dir + "/notes/db'");
        chmod(dir.c_str(), 0755);
        db2_fixture();
        notes_fixture();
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
              {"SYBASE:/ASE1/pubs2", "syb"},
              {"DB2:/SAMPLE/NODE0000", "db2"},
              {"NOTES:", "notes"}}) {
            const std::string command = "krixsave -z " + dir + "/" + cfg + ".cfg";
            resource r{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                       {"protection group list", "G"},
                                                       {"save set", ss},
                                                       {"backup command", command.c_str()}}),
                       {}};
            reslist_add(&list, &r);
        }
        resdbt::Tree tree;
        ok = Private && server.write_file("appkey.56", std::string(32, '\0')) &&
             server.write_file("appkey.44",
                               std::string(reinterpret_cast<const char *>(kJobKey), QJMO_KEY_SIZE));
        if (ok) {
            resdbt::write_dir(server.path(QVRSIMD_RESDB_DIR), list);
            ok = benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                       {"--max-per-peer", "0", "--record-timeout", "0"});
        }
    }
    // The stand-in DB2: LOGHEAD of partition 0 from its answers, the
    // partition query through unixODBC's SQLite driver.
    void db2_fixture()
    {
        if (symlink(FAKELIBDB2_FULL, (dir + "/home/sqllib/lib/libdb2.so").c_str()) != 0)
            return;
        std::ofstream(dir + "/odbc/odbcinst.ini")
            << "[SQLite3Test]\nDriver=" << kSqliteDriver << "\nDontDLClose=1\n";
        std::ofstream(dir + "/odbc/odbc.ini")
            << "[SAMPLE]\nDriver=SQLite3Test\nDatabase=" << dir << "/sample.db\n";
        for (const auto &[db, sql] :
             {std::pair<const char *, const char *>{"sample", "create table t(x);"},
              {"syscat", "create table dbpartitiongroupdef(dbpartitionnum "
                         "integer); insert into dbpartitiongroupdef "
                         "values (0);"},
              {"sysibmadm", "create table env_feature_info(feature_name "
                            "text, license_installed text);"}}) {
            std::ofstream(dir + "/in.sql", std::ios::trunc) << sql << "\n";
            testproc::command_line("sqlite3 '" + dir + "/" + db + ".db' < '" + dir + "/in.sql'");
        }
        std::ofstream(dir + "/setup")
            << "ATTACH DATABASE '" << dir << "/syscat.db' AS syscat\n"
            << "ATTACH DATABASE '" << dir << "/sysibmadm.db' AS sysibmadm\n";
        std::ofstream(dir + "/answers") << "db2CfgGet 0\ndb2CfgGet.105.0 text:S0000105.LOG\n";
        char *enc = nullptr;
        errinfo *e = tqv_encrypt(nullptr, "db2pw", &enc);
        err_free(e);
        std::ofstream(dir + "/db2.cfg") << "INSTHOME = " << dir << "/home\n"
                                        << "DB2INSTANCE = db2inst1\nDB2_USER = db2inst1\n"
                                        << "USER_PSWD = \"" << (enc ? enc : "") << "\"\n";
        free(enc);
    }
    // The stand-in Notes library: one database whose comfort span is due.
    void notes_fixture()
    {
        chmod((dir + "/notes").c_str(), 0777);
        chmod((dir + "/notes/db").c_str(), 0777);
        std::ofstream(dir + "/notes/db/admin4.nsf") << "comfort_span 1000\n";
        chmod((dir + "/notes/db/admin4.nsf").c_str(), 0666);
        std::ofstream cfg(dir + "/notes.cfg");
        cfg << "Notes_ExecDirectory = " << NOTES_FULL_DIR << "\n"
            << "QVR_NOTES_INI_PATH = /n/notes.ini\n";
        if (getuid() == 0 && getpwnam("postgres"))
            cfg << "LOTUS_USER = postgres\n";
    }
    // A job channel the server opened, as its job daemon hands one to a
    // probe it starts; the descriptor's number, or -1.
    int open_job_channel()
    {
        drop_job_channel();
        if (!keyed) {
            qjmo_authinit(nullptr, "qvrstat", 44, kJobKey);
            keyed = true;
        }
        ssnchnl_start_reply *reply = create_jobs_channel("localhost", 1, &channel);
        const bool started = reply && reply->status == SSNCHNL_START_OK;
        if (reply) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), reply);
            free(reply);
        }
        if (!started || !channel)
            return -1;
        fd = dup(channel->fds[0]);
        return fd;
    }
    void drop_job_channel()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (channel)
            channel->ops->ssndestroy(channel);
        channel = nullptr;
    }
    ~Road()
    {
        drop_job_channel();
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

// env: variables before the program; with job_channel, a new job channel
// (opened before the clock starts) as QVR_STD_MSG_FD.
void probe_bench(benchmark::State &state, const std::string &args, int expected,
                 const std::string &env = "", bool job_channel = false)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError("the stand-in server did not start (needs root)");
        return;
    }
    const std::string probe = std::string(KRIXPROBE) + " -s localhost -c localhost -g G " + args;
    double ours = 0, anchor = 0, ours_cpu = 0, anchor_cpu = 0;
    for (auto _ : state) {
        std::string channel;
        if (job_channel) {
            state.PauseTiming();
            const int fd = r.open_job_channel();
            state.ResumeTiming();
            if (fd < 0) {
                state.SkipWithError("the server opened no job channel");
                return;
            }
            channel = "QVR_STD_MSG_FD=" + std::to_string(fd) + ":-1:-1 ";
        }
        double c0 = children_cpu();
        auto t0 = std::chrono::steady_clock::now();
        const int rc = r.run(env + channel + probe);
        ours += since(t0);
        ours_cpu += children_cpu() - c0;
        if (rc != expected) {
            state.SkipWithError(("krixprobe exited " + std::to_string(rc)).c_str());
            return;
        }
        c0 = children_cpu();
        t0 = std::chrono::steady_clock::now();
        r.run("/bin/true");
        anchor += since(t0);
        anchor_cpu += children_cpu() - c0;
    }
    state.counters["ratio"] = ours > 0 ? anchor / ours : 0;
    state.counters["cpu_ratio"] = ours_cpu > 0 ? anchor_cpu / ours_cpu : 0;
    state.counters["cpu_ms"] = static_cast<double>(state.iterations()) > 0
                                   ? ours_cpu * 1000 / static_cast<double>(state.iterations())
                                   : 0;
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
void BM_ProbeDb2(benchmark::State &state)
{
    const std::string d = road().dir;
    if (access(kSqliteDriver, R_OK) != 0) {
        state.SkipWithError("libsqliteodbc is not installed");
        return;
    }
    probe_bench(state, "-t S0000100.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000", 0,
                "ODBCSYSINI=" + d + "/odbc ODBCINI=" + d + "/odbc/odbc.ini FAKEDB2_ANSWERS=" + d +
                    "/answers FAKEDB2_ODBC_SETUP=" + d + "/setup ");
}
void BM_ProbeLotusChild(benchmark::State &state)
{
    probe_bench(state, "-t 0 -o LOG_THRESHOLD=1000 NOTES:", 0,
                "NOTES_STAND_DIR=" + road().dir + "/notes ", true);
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

BENCHMARK(BM_ProbeDb2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeInformix)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeOracle)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeSybaseChild)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProbeLotusChild)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
