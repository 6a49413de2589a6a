// Block-based image recovery from the command line, in a network and mount
// namespace of its own where the stand-in server owns port 111: a 256 MiB
// ext4 loop volume, about three quarters full, saved once as a full image by
// krixsave started as save; then the recover program writes
// it back onto a mounted second loop volume (-S ssid -r mount point -i Y:
// size check, unmount, the used blocks, fsync, remount), against `dd bs=2M
// conv=fsync` of the raw volume onto the same loop device. And the copy-out of
// the whole tree from the volume mounted read-only at the save set's mount
// point, against `cp -a` of the same tree from the same mount. Needs root and
// loop devices.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_anchor.h"
#include "bench/private_net.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "mysql/restore/image_copy_out.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Measures two ways of getting data back from an image save against standard tools: the recover
// program against dd, and bbb_file_level_recover against cp -a. Saved prepares the server, the
// loop devices, the file tree and the save itself, and saved() hands that one object to both
// benchmarks or skips them. Each benchmark times its own work in the benchmark loop, then runs the
// tool for the same number of rounds. The ratio is the tool's time over ours, so 2 means the tool
// took twice as long.
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kVolume = 256 * kMiB;

// Set during static initialisation, before main, so the server and the commands started later
// inherit the namespace. saved() reads the result.
bool Private = benchnet::enter_private_net();

std::string sh(const std::string &command, int *status = nullptr)
{
    return testutil::run_output(command + " 2>&1", status);
}

std::string loop_over(const std::string &file, int64_t size)
{
    // truncate needs an existing file. It then sets the length without writing data, so the
    // backing file starts sparse.
    std::ofstream(file).flush();
    if (truncate(file.c_str(), size) != 0)
        return "";
    const std::string out = sh("losetup -f --show '" + file + "'");
    // rfind at position 0 is a prefix test: "/dev/loop7" plus a newline gives "/dev/loop7", while
    // an error message gives the empty string that callers take as failure.
    return out.rfind("/dev/loop", 0) == 0 ? out.substr(0, out.find('\n')) : "";
}

// The stand-in server, the saved volume and its image, made once.
struct Saved {
    resdbt::StandIn server;
    // saved() takes an empty error as a finished setup, so each early return in the constructor
    // has to set it first.
    std::string dir, root, source, target, ssid, client, error;
    int64_t used = 0, tree_bytes = 0;
    Saved()
    {
        // The zeroed buffer and the byte held back keep the name terminated even if gethostname
        // cuts it short.
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        client = host;
        dir = testutil::make_real_temp_dir("imgbench");
        root = dir + "/root";
        if (!server.proc.write_file("appkey.56", std::string(32, '\0')) ||
            !server.start(111, {"--max-per-peer", "0", "--record-timeout", "0"})) {
            error = "the stand-in did not start";
            return;
        }
        sh("cd '" + dir + "' && mkdir -p product root/tools root/sbin root/usr/sbin root/etc " +
           "root/dev/vg0 root/mnt/data root/wt tree tgt");
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            symlink(SNAPHELPER, (root + "/" + t).c_str());
        symlink(KRIXSAVE, (dir + "/save").c_str());
        symlink(RECOVER_PROGRAM, (dir + "/recover").c_str());
        source = loop_over(dir + "/source.img", kVolume);
        target = loop_over(dir + "/target.img", kVolume);
        if (source.empty() || target.empty()) {
            error = "no loop devices";
            return;
        }
        int status = -1;
        // Six directories of eight 4,000,000-byte files make 192 MB, and the number list adds
        // about 2 MB, some 72 percent of the 268 MB volume. With -d, mke2fs copies the tree in
        // while it makes the file system, so no mount is needed here.
        std::string out = sh("cd '" + dir + "/tree' && for d in 1 2 3 4 5 6; do mkdir -p d$d && " +
                                 "for f in 1 2 3 4 5 6 7 8; do head -c 4000000 /dev/urandom > " +
                                 "d$d/f$f; done; done && seq 1 300000 > n && mke2fs -F -q -t " +
                                 "ext4 -O ^has_journal -b 4096 -d . " + source,
                             &status);
        if (status != 0) {
            error = out;
            return;
        }
        // Counts file lengths rather than allocated blocks; the copy-out benchmark derives its
        // rates from it.
        tree_bytes = std::atoll(sh("du -sb --apparent-size '" + dir + "/tree' | cut -f1").c_str());
        // The link gives the loop device a volume-group path under the private root, the same path
        // that the mount table and the tracker's volume list name.
        symlink(source.c_str(), (root + "/dev/vg0/data").c_str());
        std::ofstream(root + "/etc/mtab")
            << root << "/dev/vg0/data " << root << "/mnt/data ext4 rw 0 0\n";
        std::ofstream(root + "/dev/qvrbbb-control").flush();
        std::ofstream(root + "/wt/volumes") << root << "/dev/vg0/data time=100\n";
        std::ofstream(root + "/tools/vxinfo.exit") << "1";
        reslist *l = reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", host}}));
        l->next = reslist_new(nullptr, resdbt::attrs_of("QVR system port ranges",
                                                        {{"service ports", "7937-65535"},
                                                         {"connection ports", "1024-65535"}}));
        l->next->next = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "agent"}}));
        server.put(l);
        mmdb_server("localhost");
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4242);
        v.v_name = const_cast<char *>("standin.001");
        v.v_family = const_cast<char *>("disk");
        v.v_ftype = const_cast<char *>("adv_file");
        if (errinfo *e = update_volume(&v)) {
            error = e->text ? e->text : "no volume";
            return;
        }
        const std::string image = dir + "/ss.vhdx";
        std::ofstream(image).flush();
        // Kept in a variable because the same lines are written again after the save, with the
        // dfrlist line added.
        const std::string rules = "device adv_file localhost /local - - 262144\ndfapath " + image +
                                  "\n";
        server.proc.write_file(QVRSIMD_MMD_CONF, rules);
        const std::string path = root + "/mnt/data";
        out = sh("cd '" + dir + "' && env KRIX_SYSROOT='" + root + "' SNAPHELPER_DIR='" + root +
                     "/tools' WTRACKER_DIR='" + root +
                     "/wt' LD_PRELOAD=" WTRACKER_SO
                     " QVR_BBB_NO_SHADOW=1 QVR_MAST=1 QVR_BBB_NO_WRITETRACKING=1 QVR_DIR_PATH='" +
                     dir + "/product' ./save -s localhost -c " + client + " -g G -l full -z -N " +
                     path + " " + path,
                 &status);
        ss_lst *found = fetchss_name(1, host, path.c_str(), 0, 0, 1);
        // A zero exit status alone is not enough: the save set must also be found in the server's
        // index, as its id and time are needed below.
        if (status != 0 || !found) {
            error = "the save failed: " + out;
            ss_lst_free_all(found);
            return;
        }
        char id[128];
        // The id and the time are copied out before the list that holds them is freed.
        ssid = qjui_to_string(&found->ss->ss_ssid, id, 1);
        const int64_t savetime = found->ss->ss_time;
        ss_lst_free_all(found);
        // Both rule files need the save time, so they can be written only after the lookup.
        server.proc.write_file(QVRSIMD_MASTERD_CONF,
                               "volume " + std::to_string(savetime) + " 4 standin.001\n");
        server.proc.write_file(QVRSIMD_MMD_CONF, rules + "dfrlist 1 " + image + " " +
                                                     std::to_string(savetime) + " 1\n");
        // The bytes the image holds: the used blocks the recover writes.
        struct stat st {};
        stat(image.c_str(), &st);
        // st_blocks counts 512-byte units whatever the file system's block size, and holes are
        // left out: 400,000 units would be 204,800,000 bytes.
        used = static_cast<int64_t>(st.st_blocks) * 512;
    }
    // Undoes the setup in reverse: unmount, detach the loop devices, stop the server, then delete
    // the backing files. It also runs after a setup that stopped early, because the constructor
    // returns instead of throwing; hence the test for empty loop names.
    ~Saved()
    {
        sh("umount '" + dir + "/tgt'");
        sh("umount '" + dir + "/ro'");
        for (const std::string &loop : {source, target})
            if (!loop.empty())
                sh("losetup -d " + loop);
        server.proc.stop();
        testutil::remove_tree(dir);
    }
};

Saved *saved(benchmark::State &state)
{
    // A failed setup is kept too, so later calls skip with the same message instead of trying
    // again. Callers must return on null, since SkipWithError does not leave their function.
    static std::unique_ptr<Saved> s;
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return nullptr;
    }
    if (!s)
        s = std::make_unique<Saved>();
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return nullptr;
    }
    return s.get();
}

void BM_ImageFullRestoreCommand(benchmark::State &state)
{
    Saved *s = saved(state);
    if (!s)
        return;
    const std::string mount = "mount " + s->target + " " + s->dir + "/tgt";
    double ours_wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous round left the saved volume on the target, so each round starts from a new,
        // empty ext4. The semicolon lets the first round go on although nothing is mounted yet,
        // while && prevents a mount after a failed mke2fs.
        sh("umount " + s->dir + "/tgt; mke2fs -F -q -t ext4 " + s->target + " && " + mount);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        int status = -1;
        const std::string said = sh("cd '" + s->dir + "' && env QVR_DIR_PATH='" + s->dir +
                                        "/product' ./recover -s localhost -S " + s->ssid + " -r " +
                                        s->dir + "/tgt -i Y",
                                    &status);
        // Summed by hand because the counters below need plain seconds; the preparation above
        // stays outside this clock.
        ours_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status != 0) {
            state.SkipWithError(said.c_str());
            return;
        }
    }
    // dd writes to the raw device, so the file system on it must be unmounted first.
    sh("umount " + s->dir + "/tgt");
    // The anchor: the whole raw volume onto the same device, as durable.
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i)
        sh("dd if=" + s->source + " of=" + s->target + " bs=2M conv=fsync status=none");
    const double dd_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double n = static_cast<double>(state.iterations());
    // One round in 0.5 s gives 268.4 / 0.5, or about 537 MB/s. This rate credits the whole volume
    // although only used blocks are written; the next one counts just the bytes the image
    // occupies.
    state.counters["MBps_volume"] = n * static_cast<double>(kVolume) / 1e6 / ours_wall;
    state.counters["MBps_used"] = n * static_cast<double>(s->used) / 1e6 / ours_wall;
    state.counters["dd_MBps"] = n * static_cast<double>(kVolume) / 1e6 / dd_wall;
    state.counters["ratio"] = dd_wall / ours_wall;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVolume);
}
BENCHMARK(BM_ImageFullRestoreCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy-out of the whole tree from the image mounted at the save set's
// mount point, against cp -a from the same mount into the same directory.
void BM_ImageCopyOutAgainstCp(benchmark::State &state)
{
    Saved *s = saved(state);
    if (!s)
        return;
    // The copy-out runs inside this process, so the variable is set here rather than through env
    // as for the recover command.
    setenv("QVR_DIR_PATH", (s->dir + "/product").c_str(), 1);
    // The mount point names the client, as the recover command has it.
    recover_state *rs = recover_state_get();
    // The field is released with free, so its replacement must be a heap copy.
    free(rs->client);
    rs->client = strdup(s->client.c_str());
    qjui_t id{};
    ssid_parse(s->ssid.c_str(), &id, nullptr);
    char text[128];
    const std::string point = std::string(find_qvrtmpdir()) + "/BBB/" +
                              qjui_to_string(&id, text, 1);
    // noload tells ext4 not to load a journal, which keeps the read-only mount from replaying one.
    sh("mkdir -p '" + point + "' && mount -o ro,noload " + s->source + " '" + point + "'");
    // Entries start with the save set name /data, not the mount point. The cp below names the same
    // seven, and both leave out the lost+found that mke2fs creates.
    std::ofstream(s->dir + "/list") << "/data/d1\n/data/d2\n/data/d3\n/data/d4\n/data/d5\n"
                                       "/data/d6\n/data/n\n";
    const std::string out = s->dir + "/out";
    bench_anchor::elapsed ours{};
    for (auto _ : state) {
        state.PauseTiming();
        sh("rm -rf '" + out + "'");
        bbb_options *o = bbb_alloc_options();
        o->saveset_name = strdup("/data");
        o->ssid = strdup(s->ssid.c_str());
        o->destination = strdup(out.c_str());
        o->overwrite_mode = 2;
        o->input_file = strdup((s->dir + "/list").c_str());
        state.ResumeTiming();
        bench_anchor::span t;
        const int ok = bbb_file_level_recover(o, s->ssid.c_str());
        // The span stops before the options are freed, so ours covers the copy-out call alone.
        const bench_anchor::elapsed e = bench_anchor::stop(t);
        ours.wall += e.wall;
        ours.cpu += e.cpu;
        bbb_free_options(o);
        if (!ok) {
            state.SkipWithError("the copy-out failed");
            break;
        }
    }
    double cp_wall = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
        // cp with several sources needs an existing directory, so it is made anew before the clock
        // starts.
        sh("rm -rf '" + out + "'; mkdir -p '" + out + "'");
        const auto t0 = std::chrono::steady_clock::now();
        sh("cp -a '" + point + "'/d1 '" + point + "'/d2 '" + point + "'/d3 '" + point + "'/d4 '" +
           point + "'/d5 '" + point + "'/d6 '" + point + "'/n '" + out + "/'");
        cp_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Unmounted here because the destructor of Saved does not know this mount point, and the
    // source loop device stays busy while it is mounted.
    sh("rm -rf '" + out + "'; umount '" + point + "'");
    const double bytes = static_cast<double>(s->tree_bytes);
    const double n = static_cast<double>(state.iterations());
    // Avoids dividing by zero when no round was timed.
    if (ours.wall > 0 && cp_wall > 0) {
        state.counters["MBps"] = n * bytes / 1e6 / ours.wall;
        state.counters["cp_MBps"] = n * bytes / 1e6 / cp_wall;
        state.counters["ratio"] = cp_wall / ours.wall;
    }
}
BENCHMARK(BM_ImageCopyOutAgainstCp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
