// krixmysqlrestore's extract of a 32 MiB MySQL image from the stand-in
// server, against the SBT path's own read rate: the same image read back by
// the stand-in mysqlbackup through libkrixmeb directly (image-to-backup-dir),
// which the restore runs as its child. The media daemon is found through the
// port mapper, so the program runs in its own network namespace.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "bench/private_net.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t kImage = 32u << 20;

bool Private = benchnet::enter_private_net();

int shell(const std::string &command)
{
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_dirs(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// The stand-in server holding one full backup of MYSQL:/inst1.
struct Backed {
    qvrsimd_test::Proc proc;
    std::string dir = testutil::make_temp_dir("mysqlrestorebench");
    std::string piece, error;
    Backed()
    {
        mkdir(proc.path("indexd").c_str(), 0755);
        if (!proc.write_file("appkey.56", std::string(32, '\0')) ||
            !proc.write_file("appkey.60", std::string(32, '\0')) ||
            !proc.write_file("masterd.conf", "mmd localhost\n") ||
            !proc.write_file("indexd/6c6f63616c686f7374.idx", "") ||
            !proc.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111)) {
            error = "the stand-in did not start";
            return;
        }
        const std::string &d = dir;
        setenv("QVR_DIR_PATH", (d + "/qvr").c_str(), 1);
        for (const std::string &sub :
             {d + "/meb", d + "/lib", d + "/data", d + "/work", d + "/root/usr/sbin",
              d + "/qvr/apps/tmp", d + "/qvr/apps/logs"})
            make_dirs(sub);
        if (symlink(FAKEMEB, (d + "/meb/mysqlbackup").c_str()) != 0 ||
            symlink(MYSQLCLIENT, (d + "/root/usr/sbin/krixmysqlclient").c_str()) != 0) {
            error = "no stand-ins";
            return;
        }
        std::ofstream(d + "/lib/libmysqlclient.so");
        std::string bytes(kImage, '\0');
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(d + "/data/ibdata1", std::ios::binary) << bytes;
        std::ofstream(d + "/my.cnf") << "[client]\nuser=backup\npassword=pw\nport=3306\n"
                                        "[mysqld]\ndatadir="
                                     << d << "/data\n";
        std::ofstream(d + "/backup.cfg")
            << "MYSQL_MEB_PATH = " << d << "/meb\nMYSQL_LIB_PATH = " << d
            << "/lib\nMYSQL_CFG_FILE = " << d << "/my.cnf\nMYSQL_SBT_LIB_PATH = " KRIXMEB_SO
            << "\nMYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = Default\n";
        if (shell("cd " + d + " && env KRIX_SYSROOT=" + d +
                  "/root " KRIXSAVE " -T MySQL -s localhost -c localhost -z " + d +
                  "/backup.cfg >" + d + "/out 2>&1") != 0) {
            error = "the backup failed: " + testutil::read_file(d + "/out").substr(0, 900);
            return;
        }
        std::smatch m;
        const std::string index = proc.read_file("indexd.log");
        if (std::regex_search(index, m, std::regex("store (inst1_full_whole_[0-9]+) ")))
            piece = m[1].str();
        if (piece.empty())
            error = "no piece at the index";
    }
    ~Backed()
    {
        proc.stop();
        testutil::remove_tree(dir);
    }
};

void run_rate(benchmark::State &state, bool through_restore)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Backed b;
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    const std::string &d = b.dir;
    std::ofstream(d + "/restore.cfg")
        << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DIRECT_ACCESS = No\n"
           "MYSQL_RESTORE_OPERATION = extract\nMYSQL_BACKUP_NAME = "
        << b.piece << "\nMYSQL_BACKUP_DIR = " << d << "/work/x\nMYSQL_MEB_PATH = " << d
        << "/meb\nMYSQL_SBT_LIB_PATH = " KRIXMEB_SO "\n";
    double secs = 0;
    for (auto _ : state) {
        testutil::remove_tree(d + "/work/x");
        const std::string command = through_restore
                                        ? "cd " + d + " && " KRIXMYSQLRESTORE " -z " + d +
                                              "/restore.cfg >" + d + "/out 2>&1"
                                        : "cd " + d + " && env QVR_CONFIG_FILE=" + d +
                                              "/restore.cfg QVR_QXPATH=" + KRIXMEB_DIR + "/ " + d +
                                              "/meb/mysqlbackup --backup-image=sbt:" + b.piece +
                                              " --sbt-lib-path=" KRIXMEB_SO " --backup-dir=" + d +
                                              "/work/x image-to-backup-dir >" + d + "/out 2>&1";
        const auto t0 = std::chrono::steady_clock::now();
        if (shell(command) != 0) {
            state.SkipWithError(
                ("the extract failed: " + testutil::read_file(d + "/out").substr(0, 900)).c_str());
            return;
        }
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["MBps"] = static_cast<double>(state.iterations()) * (kImage / 1e6) / secs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}

void BM_MysqlExtractThroughRestore(benchmark::State &state)
{
    run_rate(state, true);
}
void BM_MysqlExtractSbtPathAlone(benchmark::State &state)
{
    run_rate(state, false);
}

BENCHMARK(BM_MysqlExtractThroughRestore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_MysqlExtractSbtPathAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
