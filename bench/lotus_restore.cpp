// The Lotus restore at the stand-in server (in a network namespace of its
// own, where it owns port 111): krixnotesrestore bringing back one large
// database that krixsave saved, against xbsacaller reading the same object
// the way the database's restore asks for it; many small databases restored
// over P = 1, 2, 4 and 8 children, against P = 1; and match_noteID over two
// ID tables of the stand-in Notes library against std::sort of the ids.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/lotus/notes_sess.h"
#include "bench/private_net.h"
#include "liblocal/text/qjtime.h"
#include "lotus/doc_engine.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

// Times shell commands and in-process calls on the steady clock, adds up the seconds per side and
// turns them into rates and ratios. The two restore benchmarks fill the data directory of a Road,
// start its server, back up once and then time restores, and that order matters because a restore
// needs a finished save. A failed command comes back as a negative time, which ends the benchmark
// with the tail of that command's output file. The ID-table benchmark needs neither server nor
// network namespace, only a session published through a global.
double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds the shell command took; negative when it failed.
double timed(const std::string &command)
{
    const auto t0 = std::chrono::steady_clock::now();
    // The status echoed last is compared as the text after the final newline. When the command
    // printed nothing else, rfind returns npos, npos + 1 wraps to 0 and the whole string is
    // compared. For a chain joined with && the status is that of the last command that ran, so a
    // failure anywhere in the chain counts.
    const std::string rc = testproc::command_line(command + "; echo $?");
    const double secs = since(t0);
    return rc.size() >= 1 && rc.substr(rc.rfind('\n') + 1) == "0" ? secs : -1;
}

size_t env_size(const char *name, size_t fallback)
{
    const char *v = std::getenv(name);
    // Unset and empty both give the fallback; text that does not begin with a number reads as 0,
    // not as the fallback.
    return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// A Notes data directory saved by krixsave at the stand-in server, and
// krixnotesrestore's way back from it.
struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("lotusrbench");
    // Built from dir, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string data = dir + "/notesdata";
    int runs = 0;

    Road()
    {
        for (const std::string &d : {data, dir + "/db", dir + "/cache", dir + "/root"})
            mkdir(d.c_str(), 0755);
        testproc::command_line("mkdir -p '" + dir + "/product/apps/logs' '" + dir +
                               "/product/apps/tmp'");
    }
    ~Road()
    {
        // The server is stopped before the tree is removed, so it is not running while its
        // surroundings disappear.
        server.stop();
        testutil::remove_tree(dir);
    }
    std::string env() const
    {
        // The cd makes relative names such as restore.out land in dir, where said() looks for
        // them. The assignments stand directly before the program name, so they apply to that one
        // command.
        return "cd '" + dir + "' && KRIX_SYSROOT='" + dir + "/root' NOTES_STAND_DIR='" + dir +
               "' QVR_DIR_PATH='" + dir + "/product' Notes_ExecDirectory=" NOTES_FULL_DIR " ";
    }
    bool start()
    {
        // The files are written before the server starts, and the first failing step ends the
        // chain.
        return server.write_file("appkey.56", std::string(32, '\0')) &&
               server.write_file("masterd.conf", "mmd localhost\n") &&
               server.write_file("mmd.conf", "refuse42\n") &&
               server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    bool backup(int streams)
    {
        const std::string cfg = dir + "/lotus.cfg";
        // The stream is a temporary, closed at the end of this statement, so the configuration is
        // completely on disk before krixsave is launched.
        std::ofstream(cfg) << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                           << "QVR_PARALLELISM = " << streams << "\n"
                           << "QVR_DIRECT_ACCESS = No\nQVR_BROWSELIST_CACHE_DEST = " << dir
                           << "/cache\nNotes_ExecDirectory = " NOTES_FULL_DIR "\n";
        return timed(env() + KRIXSAVE " -T Lotus -z '" + cfg + "' '" + data +
                     "' >krixsave.out 2>&1") >= 0;
    }
    // krixnotesrestore of the data directory into a fresh destination.
    double restore(int children)
    {
        // The counter goes up before use, giving restore1, restore2 and so on. A failed restore
        // skips the rm and leaves its destination for the destructor to remove.
        const std::string to = dir + "/restore" + std::to_string(++runs);
        // The -t value lies 86400 seconds, one day, ahead of now. The measured time includes
        // deleting the restored copy.
        return timed(env() + KRIXNOTESRESTORE " -s localhost -c localhost -t " +
                     std::to_string(qj_time(nullptr) + 86400) + " -P " + std::to_string(children) +
                     " -d '" + to + "' '" + data + "' >restore.out 2>&1 && rm -rf '" + to + "'");
    }
    std::string said(const char *file) const
    {
        // Drops blank, progress and digit-prefixed lines, then joins the last 12 with spaces so
        // that the error message fits on one line.
        return testproc::command_line("grep -v -e '^$' -e '^Success for' -e '^Recovering' '" + dir +
                                      "/" + file +
                                      "' | grep -v '^[0-9]*:' | tail -n 12 | tr '\\n' ' '");
    }
};

void write_noise(const std::string &path, size_t bytes, uint32_t seed)
{
    std::ofstream out(path, std::ios::binary);
    std::string s(1u << 20, '\0');
    // A xorshift generator never leaves zero, so the lowest bit is forced on: 2463534242 becomes
    // 2463534243.
    uint32_t x = seed | 1;
    for (size_t done = 0; done < bytes; done += s.size()) {
        for (char &c : s) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        // Only the last block is cut: for 1.5 MiB the second write carries 512 KiB. The generator
        // state runs on across blocks, so memory stays at 1 MiB for a file of any size.
        out.write(s.data(), static_cast<std::streamsize>(std::min(s.size(), bytes - done)));
    }
}

// One database of QVR_BENCH_MIB (default 2048) MiB restored, then the same
// object read by xbsacaller into a file in the same directory.
void BM_LotusRestoreNsf(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    // The shift turns MiB into bytes: 2048 becomes 2,147,483,648.
    const size_t bytes = env_size("QVR_BENCH_MIB", 2048) << 20;
    Road road;
    const std::string nsf = road.data + "/big.nsf";
    write_noise(nsf, bytes, 2463534242u);
    if (!road.start() || !road.backup(1)) {
        state.SkipWithError(("backup failed: " + road.said("krixsave.out")).c_str());
        return;
    }
    double secs = 0, anchor = 0;
    for (auto _ : state) {
        const double s = road.restore(1);
        if (s < 0) {
            state.SkipWithError(("krixnotesrestore failed: " + road.said("restore.out")).c_str());
            return;
        }
        secs += s;
        const std::string out = road.dir + "/caller";
        mkdir(out.c_str(), 0700);
        // The anchor also deletes its output inside the timed command, as the restore does, so
        // both sides bear that cost.
        const double a = timed(std::string(XBSACALLER) + " " KRIXIFXBSA_SO " '" + road.dir +
                               "/caller.messages' notes '" + out + "' 32768 '" + nsf +
                               "' QVR_SERVER=localhost QVR_CLIENT=localhost "
                               "QVR_DIRECT_ACCESS=No >'" +
                               road.dir + "/caller.out' 2>&1 && rm -rf '" + out + "'");
        if (a < 0) {
            state.SkipWithError(("xbsacaller notes failed: " + road.said("caller.out")).c_str());
            return;
        }
        anchor += a;
    }
    const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["MBps"] = mb / secs;
    state.counters["anchor_MBps"] = mb / anchor;
    // Seconds over seconds, so above 1 means the restore was faster: 20 s for the anchor against
    // 10 s gives 2.
    state.counters["ratio"] = anchor / secs;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// QVR_BENCH_FILES (default 20,000) databases of 64-575 bytes in 20
// directories, restored over P children; ratio_p1 is this rate over P = 1's
// in the same run.
void BM_LotusRestoreSmallFiles(benchmark::State &state)
{
    // Static so that the rate of the P = 1 run outlives that call and serves the later ones. If P
    // = 1 is filtered out it stays 0 and ratio_p1 is left out.
    static double p1_rate = 0;
    const int children = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    const size_t files = env_size("QVR_BENCH_FILES", 20000);
    Road road;
    for (int d = 0; d < 20; ++d) {
        const std::string sub = road.data + "/d" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (size_t i = 0; i < files / 20; ++i)
            std::ofstream(sub + "/f" + std::to_string(i) + ".nsf")
                << std::string(64 + i % 512, 'x');
    }
    // The save uses four streams whatever P is, so only the restore side varies between runs.
    if (!road.start() || !road.backup(4)) {
        state.SkipWithError(("backup failed: " + road.said("krixsave.out")).c_str());
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const double s = road.restore(children);
        if (s < 0) {
            state.SkipWithError(("krixnotesrestore failed: " + road.said("restore.out")).c_str());
            return;
        }
        secs += s;
    }
    const double rate = static_cast<double>(files) * static_cast<double>(state.iterations()) / secs;
    if (children == 1)
        p1_rate = rate;
    state.counters["items_per_s"] = rate;
    if (p1_rate > 0)
        state.counters["ratio_p1"] = rate / p1_rate;
}

// Two tables of 10^6 ids (half shared) through the stand-in Notes library:
// the ids of the first the second lacks; anchor: std::sort of 10^6 ids.
void BM_MatchNoteId(benchmark::State &state)
{
    const std::string dir = testutil::make_temp_dir("lotusmatch");
    // Set before the session is created and unset only after it is destroyed.
    setenv("NOTES_STAND_DIR", dir.c_str(), 1);
    tqv_logger_t logger = tqv_logger_create("/dev/null", TQV_LOG_NEWLINE, 0);
    tqv_parms_list_t *parms = tqv_parms_list_create(logger, 0);
    notes_sess *session = nullptr;
    if (tqv_parms_list_init(parms, QXLotus_Parms_Defs) ||
        tqv_parms_list_set(parms, "Notes_ExecDirectory", NOTES_FULL_DIR) ||
        notes_sess_create("krixdocrestore", parms, nullptr, 0, logger, &session)) {
        state.SkipWithError("no Notes session");
        return;
    }
    // match_noteID is passed no session, so the global is set before the calls and cleared before
    // the session is destroyed, leaving no dangling pointer.
    Notes_session = session;
    notes_API &api = session->domino->api();
    constexpr DWORD kIds = 1000000;
    std::vector<DWORD> ids(kIds);
    DHANDLE one = 0, two = 0;
    api.IDCreateTable(sizeof(DWORD), &one);
    api.IDCreateTable(sizeof(DWORD), &two);
    BOOL inserted = 0;
    // Live note ids (low bits clear), every other one also in the second table.
    for (DWORD i = 0; i < kIds; ++i) {
        // Ids are multiples of 8. For even i the second table gets the id plus 4, which matches
        // nothing in the first: i = 0 gives 8 against 12, i = 1 gives 16 in both. Exactly 500,000
        // ids, 8, 24, 40 and so on, are missing from the second.
        ids[i] = (i + 1) * 8;
        api.IDInsert(one, ids[i], &inserted);
        api.IDInsert(two, i % 2 ? ids[i] : ids[i] + 4, &inserted);
    }
    // Shuffled after the tables are filled, so std::sort does not get ordered input; the fixed
    // seed repeats the same order in each run.
    std::mt19937 gen(7);
    std::shuffle(ids.begin(), ids.end(), gen);
    double secs = 0, anchor = 0;
    for (auto _ : state) {
        DHANDLE result = 0;
        // A new table per pass keeps the entry count checked below from including earlier results;
        // creating it is not timed.
        api.IDCreateTable(sizeof(DWORD), &result);
        auto t0 = std::chrono::steady_clock::now();
        const int rc = match_noteID(one, two, result, 0);
        secs += since(t0);
        if (rc != 0 || api.IDEntries(result) != kIds / 2) {
            state.SkipWithError("match_noteID gave a wrong result");
            return;
        }
        api.IDDestroyTable(result);
        // Sorting needs the shuffled order each time, so a fresh copy is made before the clock
        // starts.
        std::vector<DWORD> copy = ids;
        t0 = std::chrono::steady_clock::now();
        std::sort(copy.begin(), copy.end());
        anchor += since(t0);
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["ids_per_s"] = kIds * static_cast<double>(state.iterations()) / secs;
    state.counters["ratio"] = anchor / secs;
    // Teardown runs backwards: the tables go through api, which belongs to the session, so they
    // are destroyed before it, and the parameters and logger it was given go last.
    api.IDDestroyTable(one);
    api.IDDestroyTable(two);
    Notes_session = nullptr;
    notes_sess_destroy(session);
    tqv_parms_list_destroy(parms);
    tqv_logger_destroy(logger);
    unsetenv("NOTES_STAND_DIR");
    testutil::remove_tree(dir);
}

}  // namespace

BENCHMARK(BM_LotusRestoreNsf)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
// P = 1 has to stay the first argument, since the later runs divide by the rate it stores.
BENCHMARK(BM_LotusRestoreSmallFiles)
    ->ArgName("children")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MatchNoteId)->UseRealTime()->Unit(benchmark::kMillisecond);
