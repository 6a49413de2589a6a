// krixrecover's DB2 road at the stand-in server: a 64 MiB image backed up by
// krixsave through the stand-in DB2 in two sessions, restored by krixrecover
// from a "QVR recover" resource (resource, job of type 3, lockbox, attach,
// the restore with its container redefinition, the rollforward, the job's
// end), against the stand-in DB2's own part alone: its two engine sessions
// reading the image straight from the vendor library and dealt back into one
// file, as its restore does. And a recovery's fixed cost: the same road for an
// image of 128 KiB, against /bin/true started the same way (a shell command
// line with the same environment and redirections). Each anchor runs right
// after ours in every round. The programs run in a network namespace of this
// process's own, where the stand-in owns the port mapper.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/private_net.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/in_child.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// One system root for the program and the programs it runs, named before
// anything reads it.
const std::string Root = [] {
    const std::string root = testutil::make_temp_dir("recoverbenchroot");
    setenv("KRIX_SYSROOT", root.c_str(), 1);
    return root;
}();
bool Private = benchnet::enter_private_net();

constexpr size_t kImage = 64u << 20;
constexpr size_t kSmall = 128u << 10;  // a buffer for each session
constexpr size_t kBuffer = 16 * 4096;  // the stand-in's default DB2 buffer
constexpr const char *kPassword = "bench-password";

struct Cost {
    double wall = 0, cpu = 0;
};

double children_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The exit status of a shell command line; its children's time added to cost.
int timed(const std::string &command, Cost *cost)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = children_cpu();
    const int status = system(command.c_str());
    cost->cpu += children_cpu() - c0;
    cost->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

off_t file_size(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? sb.st_size : -1;
}

void make_dirs(const std::string &path, mode_t mode)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), mode);
}

struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("recoverbench");
    std::string home = dir + "/home";
    std::string user = getpwuid(geteuid())->pw_name;
    std::string error;

    Road()
    {
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())})
            make_dirs(d, 01777);
        // The client agent's own resource and the client, whose name the
        // lockbox's entries carry.
        reslist *list = nullptr;
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        for (attr *a : {resdbt::attrs_of("QVRLA", {{"name", "localhost"},
                                                   {"Multi-subnet state", "Disabled"}}),
                        resdbt::attrs_of("QVR client", {{"name", host}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server.path(QVRSIMD_RESDB_DIR), list);
        }
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("jobd.conf", "parent 4242\n") ||
            !benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                   {"--max-per-peer", "0", "--record-timeout", "0"})) {
            error = "the stand-in did not start";
            return;
        }
        for (const std::string &d : {home, home + "/sqllib", home + "/sqllib/lib"})
            mkdir(d.c_str(), 0755);
        if (symlink(FAKELIBDB2_FULL, (home + "/sqllib/lib/libdb2.so").c_str()) != 0)
            error = "no stand-in DB2";
        std::ofstream(dir + "/opts")
            << "QVR_SERVER=localhost\nQVR_CLIENT=localhost\nQVR_DIRECT_ACCESS=No\n";
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::string run_line(const std::string &program, const std::string &args,
                         const std::string &env)
    {
        return "cd '" + dir + "' && env " + env + " " + program + " " + args + " >" + dir +
               "/run.out 2>&1";
    }
    // An image of size bytes backed up by krixsave in two sessions at ts.
    bool back_up(size_t size, const std::string &ts)
    {
        std::string bytes(size, '\0');
        uint32_t x = 2463534242u + static_cast<uint32_t>(size);
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        const std::string image = dir + "/image." + ts;
        std::ofstream(image, std::ios::binary) << bytes;
        const std::string answers =
            write("backup.answers",
                  "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
                  "db2Backup.timestamp " +
                      ts + "\ndb2Backup.image " + image + "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
        const std::string cfg = write("db2.cfg",
                                      "INSTHOME = " + home +
                                          "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                          "USER_PSWD = pw\nDB2_SESSIONS = 2\n"
                                          "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
        Cost c;
        return timed(run_line(KRIXSAVE,
                              "-L -T DB2 -s localhost -c localhost -g G -z " + cfg +
                                  " DB2:/SAMPLE/NODE0000",
                              "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir +
                                  "/backup.calls"),
                     &c) == 0;
    }
    // The "QVR recover" resource `name` restoring the image of ts, and the
    // instance user's password in the lockbox.
    bool serve(const std::string &name, const std::string &ts)
    {
        const std::string ai = "INSTHOME: \"" + home +
                               "\"; DB2_NODE_NAME: db2inst1; DB2_USER: " + user +
                               "; DB2_ALIAS: SAMPLE; DB2_TARGET_ALIAS: SAMPLE; DB2_SESSIONS: 2; "
                               "QVR_DIRECT_ACCESS: No; DB2_BACKUP_TIMESTAMP: " +
                               ts +
                               "; DB2_VENDOR_LIB_PATH: \"" KRIXDB2CORE_SO
                               "\"; DB2_ACTION: DB2RESTORE_RESTORE, DB2ROLLFORWARD_RFWD_STOP; "
                               "DB2_ROLLFORWARD_STOP_TIME: NOW; DB2_TARGET_CONTAINER_PATH: "
                               "\"USERSPACE1|PATH|" +
                               dir + "/c1\", \"USERSPACE1|FILE|" + dir + "/c2\";";
        // In a child: the client library's connections stay out of this process.
        const std::string said = in_child([&]() -> std::string {
            krix_auth_as_module();
            resdb *db = nullptr;
            errinfo *err = qvr_resdb_net("localhost", &db);
            if (err)
                return "resdb: " + resdbt::text_of(err);
            resource res{resdbt::attrs_of("QVR recover", {{"name", name.c_str()},
                                                          {"application information", ai.c_str()}}),
                         {}};
            err = db->ops->create(db, &res);
            attrlist_free(res.attrs);
            db->ops->close(db);
            if (err)
                return "create: " + resdbt::text_of(err);
            char host[256] = "";
            qj_getlocalhost(host, sizeof host);
            for (const char *client : {"localhost", static_cast<const char *>(host)})
                if ((err = qvr_store_secret("localhost", client,
                                            ("KXDB2:db2inst1:SAMPLE:" + user).c_str(), kPassword)))
                    return "lockbox: " + resdbt::text_of(err);
            return "";
        });
        if (!said.empty())
            error = said;
        return said.empty();
    }
    // krixrecover of resource `name` into out; true when it exited 0 and the
    // image is whole.
    bool recover(const std::string &name, const std::string &out, size_t size, Cost *cost)
    {
        unlink(out.c_str());
        const std::string answers =
            write("restore.answers",
                  "sqleatin_api 0\nsqledtin_api 0\nsqleisig_api 0\ndb2Restore 0\n"
                  "db2Restore.redefine 1\ndb2Restore.engine " FAKEDB2ENGINE "\ndb2Restore.image " +
                      out +
                      "\nsqlbmtsq 0\nsqlbmtsq.spaces 0:SYSCATSPACE,2:USERSPACE1:0x2000000\n"
                      "sqlbtcq 0\nsqlbtcq.containers 2:0:/old/c1,2:0:/old/c2\nsqlbstsc 0\n"
                      "sqlefmem_api 0\ndb2Rollforward 0\n");
        const int rc = timed(run_line(KRIXRECOVER,
                                      "-c localhost -s localhost -g " + name + " -T DB2",
                                      "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir +
                                          "/restore.calls"),
                             cost);
        const bool whole = file_size(out) == static_cast<off_t>(size);
        unlink(out.c_str());
        if (rc != 0 || !whole)
            error = "krixrecover exited " + std::to_string(rc) + ": " +
                    testutil::read_file(dir + "/run.out").substr(0, 600) +
                    testutil::read_file(dir + "/restore.calls").substr(0, 1500);
        return rc == 0 && whole;
    }
    // The stand-in DB2's two restore sessions run straight on the vendor
    // library, all at once, and their streams dealt back buffer by buffer;
    // cost gets the sessions' time (the caller times the whole).
    bool engines(const std::string &ts, const std::string &out, Cost *cost)
    {
        std::string both;
        for (int k = 1; k <= 2; ++k)
            both += std::string(k == 1 ? "" : " & ") +
                    FAKEDB2ENGINE " " KRIXDB2CORE_SO " R file=" + out + ".session" +
                    std::to_string(k) + " sessions=2 session=" + std::to_string(k) +
                    " timestamp=" + ts + " db=SAMPLE alias=SAMPLE instance=DB2INST1 options=@" +
                    dir + "/opts >/dev/null 2>&1";
        const int rc = timed("(" + both + "; wait)", cost);
        const bool dealt = deal_back(out);
        return rc == 0 && dealt && file_size(out) == static_cast<off_t>(kImage);
    }
    bool deal_back(const std::string &out)
    {
        std::ifstream in1(out + ".session1", std::ios::binary),
            in2(out + ".session2", std::ios::binary);
        std::ofstream o(out, std::ios::binary | std::ios::trunc);
        std::vector<char> piece(kBuffer);
        for (bool more = true; more;) {
            more = false;
            for (std::ifstream *in : {&in1, &in2}) {
                in->read(piece.data(), kBuffer);
                if (in->gcount() > 0) {
                    o.write(piece.data(), in->gcount());
                    more = true;
                }
            }
        }
        o.close();
        unlink((out + ".session1").c_str());
        unlink((out + ".session2").c_str());
        return static_cast<bool>(o);
    }
};

constexpr const char *kBigTs = "20240131120000";
constexpr const char *kSmallTs = "20240131130000";

void BM_RecoverDb2Restore(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.error.empty() || !road.back_up(kImage, kBigTs) || !road.serve("R", kBigTs)) {
        state.SkipWithError(("the backup failed: " + road.error).c_str());
        return;
    }
    const std::string out = road.dir + "/image.out";
    Cost ours, anchor;
    for (auto _ : state) {
        if (!road.recover("R", out, kImage, &ours)) {
            state.SkipWithError(road.error.c_str());
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        Cost sessions;
        if (!road.engines(kBigTs, out, &sessions)) {
            state.SkipWithError("the stand-in's sessions alone failed");
            return;
        }
        anchor.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        anchor.cpu += sessions.cpu;
        unlink(out.c_str());
    }
    const double mb = static_cast<double>(state.iterations()) * (kImage / 1e6);
    state.counters["MBps"] = mb / ours.wall;
    state.counters["anchor_MBps"] = mb / anchor.wall;
    state.counters["ratio"] = anchor.wall / ours.wall;
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = anchor.cpu / ours.cpu;
}
BENCHMARK(BM_RecoverDb2Restore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecoverFixedCost(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.error.empty() || !road.back_up(kSmall, kSmallTs) || !road.serve("F", kSmallTs)) {
        state.SkipWithError(("the backup failed: " + road.error).c_str());
        return;
    }
    const std::string out = road.dir + "/small.out";
    Cost ours, anchor;
    for (auto _ : state) {
        if (!road.recover("F", out, kSmall, &ours)) {
            state.SkipWithError(road.error.c_str());
            return;
        }
        if (timed(road.run_line("/bin/true", "-c localhost -s localhost -g F -T DB2",
                                "FAKEDB2_ANSWERS=" + road.dir + "/restore.answers FAKEDB2_CALLS=" +
                                    road.dir + "/restore.calls"),
                  &anchor) != 0) {
            state.SkipWithError("/bin/true failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["recovery_ms"] = ours.wall * 1000 / n;
    state.counters["true_ms"] = anchor.wall * 1000 / n;
    state.counters["ratio"] = anchor.wall / ours.wall;
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = anchor.cpu / ours.cpu;
}
BENCHMARK(BM_RecoverFixedCost)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The system root goes with the program.
static const struct RootRemover {
    ~RootRemover() { testutil::remove_tree(Root); }
} Remover;
