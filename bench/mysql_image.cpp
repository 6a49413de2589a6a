// The database images of krixsave's MySQL and Informix runs at the stand-in
// server: a 64 MiB MySQL image written through the MySQL build of the SBT
// library (sbtcaller as the backup utility: sbtbackup, sbtwrite2 blocks,
// sbtclose2 with its "_meta") and two 16 MiB Informix dbspace chunks saved by
// ON-Bar's stand-in through the XBSA library, each against a plain loopback
// socket writing the same bytes as 10240-byte records. And krixsave's fixed
// overhead: a manual MySQL run whose mysqlbackup stand-in stores an image of
// one small file, against posix_spawn and waitpid of /bin/true. The media
// daemon is found through the port mapper, so the program runs in its own
// network namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_anchor.h"
#include "bench/loopback_sink.h"
#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

constexpr size_t kImage = 64u << 20;
constexpr size_t kChunk = 16u << 20;
constexpr size_t kRecord = 10240;

bool Private = benchnet::enter_private_net();

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string random_bytes(size_t size, uint32_t x)
{
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

void make_dirs(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// Seconds for a plain loopback socket to carry bytes as 10240-byte records.
double plain_socket(uint64_t bytes)
{
    return bench_anchor::plain_socket_seconds(bytes, kRecord, kRecord);
}

void rates(benchmark::State &state, double secs, size_t bytes)
{
    const double mb = static_cast<double>(state.iterations()) * (static_cast<double>(bytes) / 1e6);
    const double anchor = plain_socket(bytes);
    state.counters["MBps"] = mb / secs;
    if (anchor > 0)
        state.counters["ratio_socket"] = (mb / secs) / (static_cast<double>(bytes) / 1e6 / anchor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The stand-in server with the database modules' and MySQL's keys, and a
// work directory of the run.
struct Server {
    qvrsimd_test::Proc proc;
    std::string dir = testutil::make_temp_dir("mysqlimagebench");
    ~Server()
    {
        proc.stop();
        testutil::remove_tree(dir);
    }
    bool start()
    {
        // The client is known to the server: it has an (empty) index.
        mkdir(proc.path("indexd").c_str(), 0755);
        return proc.write_file("appkey.56", std::string(32, '\0')) &&
               proc.write_file("appkey.60", std::string(32, '\0')) &&
               proc.write_file("masterd.conf", "mmd localhost\n") &&
               proc.write_file("indexd/6c6f63616c686f7374.idx", "") &&
               proc.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
};

int shell(const std::string &command)
{
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_MysqlImageThroughSbt(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Server server;
    if (!server.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    std::ofstream(server.dir + "/image", std::ios::binary) << random_bytes(kImage, 2463534242u);
    std::ofstream(server.dir + "/meb.cfg")
        << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DIRECT_ACCESS = No\n"
           "QVR_DATA_VOLUME_POOL = Default\nMYSQL_BACKUP_SCOPE = whole\nMYSQL_BACKUP_DIR = "
        << server.dir << "\n";
    double secs = 0;
    int n = 0;
    for (auto _ : state) {
        // A name of its own each time: pieces of one name share a second.
        const std::string command =
            "cd " + server.dir + " && env QVR_CONFIG_FILE=" + server.dir +
            "/meb.cfg " SBTCALLER " " KRIXSBT_MYSQL_SO " init init2 backup:MYSQL:/bench" +
            std::to_string(++n) + " writefile:" + server.dir +
            "/image close end 2>/dev/null | tr '\\n' ' ' | grep -q 'sbtwrite2 blocks=" +
            std::to_string(kImage / 65536) + " rc=0 sbtclose2 rc=0 '";
        const auto t0 = std::chrono::steady_clock::now();
        if (shell(command) != 0) {
            const std::string out = testutil::run_output(command.substr(0, command.find(" 2>")));
            state.SkipWithError(("the image was not stored: " + out.substr(0, 600)).c_str());
            return;
        }
        secs += since(t0);
    }
    rates(state, secs, kImage);
}

void BM_InformixChunksThroughXbsa(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Server server;
    if (!server.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::string ifx = server.dir + "/ifx";
    for (const std::string &d : {ifx + "/etc", ifx + "/onbar/dbspaces", ifx + "/onbar/logs"})
        make_dirs(d);
    std::ofstream(ifx + "/etc/onconfig.std")
        << "ROOTPATH " << ifx
        << "/onbar/dbspaces/rootdbs\nSERVERNUM 3\nDBSERVERNAME srv1\n"
           "BAR_BSALIB_PATH " KRIXIFXBSA_SO "\n";
    std::ofstream(ifx + "/onbar/dbspaces/rootdbs", std::ios::binary)
        << random_bytes(kChunk, 88675123u);
    std::ofstream(ifx + "/onbar/dbspaces/datadbs1", std::ios::binary)
        << random_bytes(kChunk, 521288629u);
    const std::string command = "env INFORMIXDIR=" + ifx +
                                " ONCONFIG=onconfig.std QVR_SERVER=localhost QVR_CLIENT=localhost "
                                "QVR_DIRECT_ACCESS=No " ONBAR_D " -b -L 0 >/dev/null 2>&1";
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (shell(command) != 0) {
            const std::string out = testutil::read_file(ifx + "/onbar/calls.log");
            state.SkipWithError(("ON-Bar's save failed: " + out.substr(0, 600)).c_str());
            return;
        }
        secs += since(t0);
    }
    rates(state, secs, 2 * kChunk);
}

void spawn_true()
{
    char a0[] = "/bin/true";
    char *argv[] = {a0, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
}

void BM_KrixsaveMysqlFixedOverhead(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Server server;
    if (!server.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::string d = server.dir;
    for (const std::string &sub : {d + "/meb", d + "/lib", d + "/data", d + "/root/usr/sbin"})
        make_dirs(sub);
    if (symlink(FAKEMEB, (d + "/meb/mysqlbackup").c_str()) != 0 ||
        symlink(MYSQLCLIENT, (d + "/root/usr/sbin/krixmysqlclient").c_str()) != 0) {
        state.SkipWithError("no stand-ins");
        return;
    }
    std::ofstream(d + "/lib/libmysqlclient.so");
    std::ofstream(d + "/data/ibdata1") << "innodb pages";
    std::ofstream(d + "/my.cnf") << "[client]\nuser=backup\npassword=pw\nport=3306\n[mysqld]\n"
                                    "datadir="
                                 << d << "/data\n";
    const std::string logs = d + "/root/nsr/applogs";
    make_dirs(logs + "/tmp");
    int n = 0;
    bench_anchor::span t;
    for (auto _ : state) {
        // A backup name of its own each time: pieces of one name share a second.
        std::ofstream(d + "/mysql.cfg")
            << "MYSQL_MEB_PATH = " << d << "/meb\nMYSQL_LIB_PATH = " << d
            << "/lib\nMYSQL_CFG_FILE = " << d
            << "/my.cnf\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO "\nMYSQL_BACKUP_NAME = inst" << ++n
            << "\nQVR_DATA_VOLUME_POOL = Default\n";
        const std::string command = "cd " + d + " && env KRIX_SYSROOT=" + d +
                                    "/root " KRIXSAVE " -T MySQL -s localhost -c localhost -z " +
                                    d + "/mysql.cfg >" + d + "/out 2>&1";
        if (shell(command) != 0) {
            const std::string out = testutil::read_file(d + "/out");
            state.SkipWithError(("the krixsave run failed: " + out.substr(0, 900)).c_str());
            return;
        }
    }
    bench_anchor::report(state, bench_anchor::stop(t), spawn_true);
}

BENCHMARK(BM_MysqlImageThroughSbt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InformixChunksThroughXbsa)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_KrixsaveMysqlFixedOverhead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
