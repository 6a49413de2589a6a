// The multi-stream block save in 2 and 4 plexes at the stand-in server: the
// director keeps plex 0 in its own session's stream (a local file), the
// other emitters save theirs in sessions of their own through the plug-in
// library; anchored on the one-stream case, the same used extents of the
// same volume pumped as one dynamic image into a local file. The media daemon
// is found through the port mapper, so the program runs in its own network
// namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/save/mbs_synth.h"
#include "bench/bench_anchor.h"
#include "bench/volume_image.h"
#include "bench/private_net.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_intf.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/dispd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// 256 MiB, or 268435456 bytes. The volume file, the extent list and both kinds of save take their
// size from this.
constexpr int64_t kVolume = 256ll << 20;
constexpr int32_t kAppid = 43;

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// Half of the volume used, in 1 MiB extents every 2 MiB.
ExtentList used_half()
{
    // Starts run 0, 2 MiB, 4 MiB and so on up to 254 MiB, which gives 128 extents of 1 MiB, or 128
    // MiB in all.
    ExtentList out;
    for (int64_t at = 0; at < kVolume; at += 2 << 20)
        out.push_back(StreamExtent{at, 1 << 20, 0, 0});
    return out;
}

// Fixture that holds the server process, its directory and the session set-up for all runs of
// BM_plexes. The constructor stops at the first step that fails and leaves ok false, in which case
// the later members may still be empty, so callers test ok before they touch anything else.
struct Road {
    qvrsimd_test::Proc proc;
    std::string dir, volume, plex0;
    mm_handle *handle = nullptr;
    int fd = -1;
    bool ok = false;
    Road()
    {
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        dir = testutil::make_temp_dir("bench_plexes");
        // The chain stops at the first failure. The application key is written out before the
        // server starts, and the same bytes go to qjmo_authinit below, so both sides must keep
        // using this one array and kAppid.
        ok = Private &&
             proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE)) &&
             benchnet::start_quiet(proc, dir + "/server.err", {});
        // Once one route has failed, ok short-circuits the rest, so a single missing program
        // number makes the whole fixture unusable.
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {390113ul, 1ul},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS},
                                  {JOBSPROG, JOBSVERS},
                                  {GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION}})
            ok = ok && proc.route(prog, vers);
        if (!ok)
            return;
        qjmo_authinit(nullptr, "qvrstat", kAppid, key);
        set_do_not_use_immediate(1);
        job_set_wait_timeout(10, 0);
        qxp_set_log_options(1, nullptr);
        // The installation's directories, whose tmp holds the plex files.
        qj_set_sysroot(dir + "/root");
        find_appdir("qvr");
        mmdb_server("localhost");
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4242);
        v.v_name = const_cast<char *>("localhost");
        v.v_ftype = const_cast<char *>("adv_file");
        // A non-null errinfo means failure, and the caller owns it and has to free it.
        if (errinfo *e = update_volume(&v)) {
            msg_free(e);
            ok = false;
            return;
        }
        // The server name, media handle and save set id are set once here. save() gets the session
        // from the same call and replaces just its sc_xdr stream.
        qvr_t *t = get_qvr_t_varp();
        t->qvr_server = strdup("localhost");
        handle = qvrsimd_test::mmd_handle(proc);
        t->qvr_mm_handle = handle;
        qjui_create(&t->sc.qvr_ssid, 1, 5150);
        plex0 = dir + "/plex0";
        volume = dir + "/volume";
        std::vector<char> block(1 << 20);
        // The shift makes neighbouring 512-byte sectors differ. i * 131 alone repeats every 256
        // bytes; with the shift added, byte 0 is 0 and byte 512 is 67072 + 1, which truncates to
        // 1. The pattern comes round again after 128 KiB.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 9));
        const int v_fd = open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The whole volume is written, unused parts included, so the file is not sparse. A failed
        // open shows up here too, since write on -1 fails and clears ok.
        for (int64_t at = 0; at < kVolume; at += 1 << 20)
            ok = ok &&
                 write(v_fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        close(v_fd);
        ok = ok && handle;
    }
    ~Road()
    {
        // The server goes first because it works out of this directory, where its error log lies.
        proc.stop();
        testutil::remove_tree(dir);
    }
    // One multi-stream save of the volume in `plexes`; false when it failed.
    bool save(int plexes, const ExtentList &used)
    {
        qvr_t *t = get_qvr_t_varp();
        // O_TRUNC starts each save with an empty plex 0, so repeated iterations do the same work.
        fd = open(plex0.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || !xdrfd_create(&t->sc.sc_xdr, fd, XDR_ENCODE))
            return false;
        attr *metadata = nullptr;
        int64_t size = 0;
        errinfo *e = MultiStreamBlockSave("localhost", "client1", "Default", 0, kVolume, plexes,
                                          "/data", "vol-guid", volume.c_str(), &used, &metadata,
                                          &size, nullptr);
        // The flush must come while the descriptor is open, or buffered bytes of plex 0 would be
        // lost. The struct is then zeroed so that the session keeps no pointers into a destroyed
        // stream.
        XDR_CONTROL(&t->sc.sc_xdr, XDR_CTL_FLUSH, nullptr);
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        close(fd);
        attrlist_free(metadata);
        // The outcome is taken before msg_free releases the message.
        const bool saved = e == nullptr;
        msg_free(e);
        return saved;
    }
};

Road &road()
{
    // Built on the first call, which comes from a running benchmark and thus after Private has
    // been initialised. Both plex counts and the library's repeated calls share it, so the server
    // starts once.
    static Road r;
    return r;
}

// The one-stream case: the used extents as one dynamic image into a file.
void one_stream(const std::string &volume_file, const ExtentList &used, const std::string &out)
{
    const int fd = open(volume_file.c_str(), O_RDONLY);
    VolumeStream volume(fd, false, 524288, 512);
    volume.SetLength(kVolume);
    VolumeImage built(&volume, kVolume, used);
    // Still owned by built, which therefore has to outlive the pump.
    BuiltStream *image = built.image.get();
    QjStream file;
    file.Open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    StreamPump(image, &file, 524288, false).Run();
    file.Close();
    close(fd);
}

void BM_plexes(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError("no stand-in server in a namespace of its own");
        return;
    }
    // Sleeps that go through this hook return at once, so waiting does not count as save time. The
    // hook is reset at the end, also after a failed save, because the loop is left with break.
    testutil::set_sleep([](int) {});
    const ExtentList used = used_half();
    const int plexes = static_cast<int>(state.range(0));
    bench_anchor::span s;
    for (auto _ : state)
        if (!r.save(plexes, used)) {
            state.SkipWithError("the multi-stream save failed");
            break;
        }
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    // The rate counts the 128 MiB of used extents per save, not the volume's size.
    state.SetBytesProcessed(TotalExtentLength(used) * static_cast<int64_t>(state.iterations()));
    // A ratio above 1 means the plexes beat the single stream. cpu_ratio sees the calling thread
    // alone, so work done on other threads or in the server is not in it.
    bench_anchor::report(state, ours, [&] { one_stream(r.volume, used, r.dir + "/one.vhdx"); });
    testutil::set_sleep(nullptr);
}
// Real time is used because part of the work runs outside the benchmark's thread, where its CPU
// time would not show it.
BENCHMARK(BM_plexes)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
