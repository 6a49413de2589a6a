// DB2's snapshot road through the ACS library and the stand-in server, each
// run a DB2-side process (db2acscaller) that loads libkrixdb2core: a backup
// of 50 files (with and without SNAPSHOT_STATUS_OBJ_PER_GROUP) against 50
// procedure-0 round trips through Debian's libtirpc to the snapshot
// service; a 4 MiB metadata block stored and read back. The stand-in owns
// port 111, so the program runs in its own network namespace (needs root).
#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "module/session/tqv_meta.h"
#include "module/util/tqv_error.h"
#include "module/parm/kxwu_serialize.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_prot.h"
#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

// Runs whole snapshot sessions by writing a text script, feeding it to the db2acscaller process
// through the shell and searching the printed output for the result of a step. Road owns what the
// sessions share: the temporary directory, the system root, the option files and the server. Each
// benchmark first checks Private, then fetches the shared Road and checks its ok flag, and only
// then starts work. The snapshot benchmark compares its time with null RPC calls timed by the same
// clock, while the metadata anchor calls the tqv_meta functions inside this process.
extern "C" double tirpc_null_calls(unsigned short port, unsigned long prog, unsigned long vers,
                                   long n, double (*now)(void));

namespace {

constexpr int kObjects = 50;

// Seconds on the steady clock, whose zero point is arbitrary, so only differences mean anything.
// It is a plain function because tirpc_null_calls takes it as a pointer.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// The snapshot service puts the 50 objects of a backup in one unit.
std::string one_unit()
{
    // Yields one line, "unit 1 2 3" and so on up to 50, ended by a newline.
    std::string rule = "unit";
    for (int i = 1; i <= kObjects; ++i)
        rule += " " + std::to_string(i);
    return rule + "\n";
}

// The stand-in server, DB2's files and its option blocks.
struct Road {
    std::string dir = testutil::make_temp_dir("acsbench");
    qvrsimd_test::Proc server;
    bool ok = false;

    Road()
    {
        mkdir((dir + "/root").c_str(), 0755);
        // Set before the resource directory is asked for below, so that the look-up runs with the
        // temporary root already in the environment.
        setenv("KRIX_SYSROOT", (dir + "/root").c_str(), 1);
        const std::string res = find_qvrapps_resdir();
        testproc::command_line("mkdir -p '" + res + "'");
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // before the server is started.
        std::ofstream(res + "/kxdb2.res") << "QVR_DB2CAT_MODE = Enabled\n";
        // The chain stops at the first failure: the server starts only once its three files are
        // written. The constructor reports nothing itself, so callers must test ok.
        ok = server.write_file("appkey.56", std::string(32, '\0')) &&
             server.write_file("masterd.conf", "mmd localhost\n") &&
             server.write_file("snapsvc.conf", "status 0 done\n" + one_unit()) &&
             server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    ~Road()
    {
        server.stop();
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(dir);
    }
    std::string options(const std::vector<std::pair<std::string, std::string>> &extra)
    {
        attr *list = nullptr;
        for (const auto &[k, v] :
             std::vector<std::pair<std::string, std::string>>{{"QVR_SERVER", "localhost"},
                                                              {"QVR_CLIENT", "localhost"},
                                                              {"QVR_DIRECT_ACCESS", "No"},
                                                              {"QVR_DIAGNOSTIC_DEST", dir},
                                                              {"QVR_PROCESS_ENVIRON", "false"},
                                                              {"QVR_SNAPSHOT_STATUS_DELAY_MS",
                                                               "1"}})
            attrlist_set(&list, k.c_str(), v.c_str());
        for (const auto &[k, v] : extra)
            attrlist_set(&list, k.c_str(), v.c_str());
        char *buf = nullptr;
        uint32_t len = 0;
        kxwu_attrlist_serialize(list, &buf, &len);
        attrlist_free(list);
        // The name carries the number of extra options, so the runs with none and with one get
        // files of their own. Two different lists of equal length would share a name, and the
        // later would replace the earlier.
        const std::string path = dir + "/options." + std::to_string(extra.size());
        std::ofstream(path, std::ios::binary).write(buf, len);
        // The serializer's buffer is released here by the caller, after the unnamed stream above
        // has written it out and closed.
        std::free(buf);
        return path;
    }
    // The caller's output (its last line "exit N").
    std::string caller(const std::string &script)
    {
        // One fixed name, rewritten by each call, so two callers must not run at the same time on
        // the same Road.
        const std::string in = dir + "/script";
        std::ofstream(in) << script;
        return testproc::command_line(std::string(DB2ACSCALLER) + " " + KRIXDB2CORE_SO + " <" + in +
                                      " 2>/dev/null; echo exit $?");
    }
    // A backup of `paths` (each in its own group) with `meta` bytes of metadata.
    std::string backup(const std::string &opts, const std::string &ts, int files, size_t meta)
    {
        // The partition line is left open here: the loop appends one path per file to it, and the
        // newline before "prepare" ends it.
        std::string script = "options-block " + opts +
                             "\nsession db2inst1 SAMPLE 0\ninit\nbegin create\npartition " + ts;
        for (int i = 0; i < files; ++i) {
            const std::string d = dir + "/db2/data" + std::to_string(i);
            mkdir((dir + "/db2").c_str(), 0755);
            mkdir(d.c_str(), 0755);
            std::ofstream(d + "/f") << "contents " << i << "\n";
            script += " " + d + "/f:1";
        }
        return script + "\nprepare\nsnapshot 0\nverify\nstore " + std::to_string(meta) + " " + dir +
               "/meta.in\nend commit\nterm\n";
    }
};

// One server for the program: the resource directory is found once per process.
Road &the_road()
{
    // Built on the first call, which starts the server, and destroyed at program exit, which stops
    // it and removes the directory.
    static Road road;
    return road;
}

bool passed(const std::string &out, const char *step)
{
    // The space between the 0 and the newline is part of the match, so "end 0" followed directly
    // by a newline would count as a failure.
    return out.find(std::string(step) + " 0 \n") != std::string::npos;
}

void BM_AcsSnapshot50(benchmark::State &state)
{
    // Tested before the_road, because its first call starts a server on port 111, which must not
    // happen in the machine's own network.
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road &road = the_road();
    if (!road.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::string opts = road.options(
        state.range(0) ? std::vector<std::pair<std::string, std::string>>{{"SNAPSHOT_STATUS_OBJ_"
                                                                           "PER_GROUP",
                                                                           "True"}}
                       : std::vector<std::pair<std::string, std::string>>{});
    long run = 0;
    double ours = 0;
    for (auto _ : state) {
        // Adding 100000 and dropping two digits pads the counter to four: run 7 gives 100007, then
        // "0007". The stamp keeps its 14 digits and stays unique for the first 10000 runs.
        const std::string script =
            road.backup(opts, "2026122820" + std::to_string(100000 + run++).substr(2), kObjects,
                        64);
        // Timed by hand around the process alone, since backup has just created directories and
        // files that should not count.
        const double t0 = now();
        const std::string out = road.caller(script);
        ours += now() - t0;
        if (!passed(out, "end")) {
            state.SkipWithError(
                ("the backup failed: " + out.substr(out.size() > 300 ? out.size() - 300 : 0))
                    .c_str());
            break;
        }
    }
    // One null call for each object backed up: 5 iterations of 50 objects make 250 calls.
    const auto n = static_cast<long>(state.iterations()) * kObjects;
    const double anchor = tirpc_null_calls(road.server.getport(static_cast<uint32_t>(PBCS_PROG),
                                                               PBCS_VERS),
                                           PBCS_PROG, PBCS_VERS, n, now);
    // Both times are totals over the whole run, so they divide directly: an anchor of 0.5 s
    // against 2 s of ours gives a ratio of 0.25. If either is not positive, the counters are left
    // out.
    if (anchor > 0 && ours > 0) {
        state.counters["anchor_ms"] = benchmark::Counter(anchor * 1000 /
                                                         static_cast<double>(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(anchor / ours);
    }
}
// The iteration count is fixed because each pass runs a whole process and a 50-file backup.
BENCHMARK(BM_AcsSnapshot50)
    ->ArgName("per_group")
    ->DenseRange(0, 1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A backup storing a 4 MiB metadata block and a later load reading it back.
void BM_AcsMetadata4MiB(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road &road = the_road();
    if (!road.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    constexpr size_t kBytes = 4u << 20;
    const std::string opts = road.options({});
    long run = 0;
    for (auto _ : state) {
        // The prefix differs from the snapshot benchmark's in its last digit, so the two never use
        // the same stamp on the server they share.
        const std::string ts = "2026122821" + std::to_string(100000 + run++).substr(2);
        const std::string out = road.caller(road.backup(opts, ts, 1, kBytes));
        // The read is a second process with a session of its own, which finds the backup again by
        // its timestamp.
        const std::string back = road.caller(
            "options-block " + opts + "\nsession db2inst1 SAMPLE 0\ninit\nbegin read\nquery " + ts +
            "\nnext-all\nretrieve last " + std::to_string(kBytes) + " " + road.dir +
            "/meta.out\nendquery\nend commit\nterm\n");
        if (!passed(out, "store") || !passed(back, "retrieve")) {
            state.SkipWithError(("the metadata did not go through: " +
                                 out.substr(out.size() > 200 ? out.size() - 200 : 0) +
                                 back.substr(back.size() > 200 ? back.size() - 200 : 0))
                                    .c_str());
            break;
        }
    }
    // Doubled because each pass moves the block out and back: 3 iterations count 3 * 2 * 4194304 =
    // 25165824 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBytes);
}

// The anchor: one metadata save set of the 4 MiB through tqv_meta_write,
// in pieces of 8 KiB.
void BM_TqvMetaWrite4MiBPieces(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road &road = the_road();
    if (!road.ok) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    krix_auth_as_module();
    // 4 MiB divides evenly into 512 such pieces, named 0 to 511, so each write is full and none
    // reads past the end of the block.
    constexpr size_t kPiece = 8192;
    std::string block(4u << 20, 'm');
    char id[] = "fid";
    // The length 3 leaves out the terminating zero of the array.
    fileid fid{3, id};
    for (auto _ : state) {
        tqv_meta_t m = tqv_meta_create(nullptr);
        attrlist_set(&m->attributes, "DIRECT_ACCESS", "No");
        int64_t savetime = 0;
        tqv_error_t e = tqv_meta_open(m, "localhost", "localhost", nullptr, nullptr, 0, 0, 27, 0,
                                      "METADATA.bench", &savetime, 0);
        // One write of the whole block cannot be encoded (its header carries
        // the bytes); the pieces are the library's own size.
        for (size_t at = 0; !e && at < block.size(); at += kPiece)
            e = tqv_meta_write(m, ("/db2ACS/bench/" + std::to_string(at / kPiece)).c_str(), &fid, 1,
                               static_cast<uint32_t>(kPiece), block.data() + at);
        // The set is closed only if the open and all writes succeeded, while the destroy below
        // runs either way, so a failed pass does not leak m.
        if (!e)
            e = tqv_meta_close(m);
        tqv_meta_destroy(m);
        if (e) {
            // The text is copied into a string before the error is destroyed, because its fields
            // go away with it; null fields become empty text.
            const std::string why = std::string(e->func_name ? e->func_name : "") + ": " +
                                    (e->err && e->err->text ? e->err->text : "");
            tqv_error_destroy(e);
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (4 << 20));
}
// Registered ahead of the metadata benchmark, so the anchor's result is printed first.
BENCHMARK(BM_TqvMetaWrite4MiBPieces)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcsMetadata4MiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
