// The multi-stream save through the stand-in server, in a private network
// namespace: the director's session keeps plex 0, a second emitter opens a
// session of its own through the plug-in library and saves the base image
// there; the main save set records both plex paths, and the two images read
// as one disk equal the volume's used bytes. A session the server refuses
// gives 158610 and starts nothing; a plex whose stream fails fails the save
// and leaves no plex save set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/blockbased/save/mbs_synth.h"
#include "backup/blockbased/save/plex_emitter.h"
#include "backup/blockbased/save/plex_mbs.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/disp/disp_intf.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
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
#include "testutil/direct_standins.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSize = 32 * kMiB;

std::wstring W(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

class PlexRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside PlexRoadPrivate only";
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        ASSERT_TRUE(server.proc.write_file("appkey." + std::to_string(resdbt::StandIn::kAppid),
                                           std::string(reinterpret_cast<const char *>(key),
                                                       QJMO_KEY_SIZE)));
        // The client library's start authenticates as the module.
        ASSERT_TRUE(
            server.proc.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                                   std::string(reinterpret_cast<const char *>(krix_module_appkey()),
                                               KRIX_MODULE_APPKEY_SIZE)));
        ASSERT_TRUE(server.proc.start({}, 111)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        qjmo_authinit(nullptr, "qvrstat", resdbt::StandIn::kAppid, key);
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS},
                                  {JOBSPROG, JOBSVERS},
                                  {GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        set_do_not_use_immediate(1);
        job_set_wait_timeout(10, 0);
        testutil::set_sleep([](int) {});
        dir_ = testutil::make_temp_dir("plexroad");
        // The installation's directories, whose tmp holds the plex files.
        qj_set_sysroot(dir_ + "/root");
        find_appdir("qvr");
        tmp_ = std::string(qj_get_tmpdir());

        // The volume the stand-in's device names, and the director's session.
        mmdb_server("localhost");
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4242);
        v.v_name = const_cast<char *>("localhost");
        v.v_ftype = const_cast<char *>("adv_file");
        errinfo *e = update_volume(&v);
        ASSERT_EQ(e, nullptr) << e->text;
        t_ = get_qvr_t_varp();
        t_->qvr_server = strdup("localhost");
        handle_ = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle_, nullptr);
        t_->qvr_mm_handle = handle_;
        qjui_create(&t_->sc.qvr_ssid, 1, 5150);
        plex0_ = dir_ + "/plex0";
        fd_ = open(plex0_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
        ASSERT_TRUE(xdrfd_create(&t_->sc.sc_xdr, fd_, XDR_ENCODE));

        volume_ = dir_ + "/volume";
        std::string bytes(static_cast<size_t>(kSize), '\0');
        std::mt19937 random(11);
        for (char &b : bytes)
            b = static_cast<char>(random());
        std::ofstream(volume_, std::ios::binary) << bytes;
        volume_bytes_ = bytes;
    }
    void TearDown() override
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        if (t_) {
            XDR_DESTROY(&t_->sc.sc_xdr);
            t_->sc.sc_xdr = XDR{};
            mm_exit(&handle_);
            t_->qvr_mm_handle = nullptr;
        }
        if (fd_ >= 0)
            close(fd_);
        testutil::set_sleep(nullptr);
        Use_direct = 1;
        qvr_exit();
        set_do_not_use_immediate(0);
        job_worker_close_chnl(0);
        disp_release_all_clients();
        server.proc.stop();
        // The manager removed every plex file it made.
        EXPECT_EQ(testutil::run_output("ls -A " + tmp_ + " 2>/dev/null"), "");
        qj_set_sysroot("");
        testutil::remove_tree(dir_);
    }
    errinfo *save(int plexes, attr **metadata, int64_t &size, attr *ss_attrs = nullptr)
    {
        errinfo *e = MultiStreamBlockSave("localhost", "client1", "Default", 0, kSize, plexes,
                                          "/data", "vol-guid", volume_.c_str(), &used_, metadata,
                                          &size, ss_attrs);
        XDR_CONTROL(&t_->sc.sc_xdr, XDR_CTL_FLUSH, nullptr);
        return e;
    }
    // The names of the stand-in's save-set records of the client.
    // A save over `plexes` refused with message `id`, leaving no save set of
    // the volume: the error's text; *metadata says whether it gave any back.
    std::string expect_save_fails(int plexes, uint32_t id, bool *metadata = nullptr)
    {
        attr *list = nullptr;
        int64_t size = 0;
        errinfo *e = save(plexes, &list, size);
        const std::string text = e && e->text ? e->text : "";
        EXPECT_NE(e, nullptr) << "the save succeeded";
        if (e) {
            EXPECT_EQ(e->structext.id, id) << text;
            msg_free(e);
        }
        if (metadata)
            *metadata = list != nullptr;
        attrlist_free(list);
        EXPECT_TRUE(save_set_names("<1>/data").empty());
        return text;
    }
    std::vector<std::string> save_set_names(const char *name)
    {
        std::vector<std::string> out;
        ss_lst *list = fetchss_name(1, "client1", name, 0, 0, 1);
        for (ss_lst *l = list; l; l = l->next)
            if (l->ss)
                out.emplace_back(l->ss->ss_name ? l->ss->ss_name : "");
        ss_lst_free_all(list);
        return out;
    }

    resdbt::StandIn server;
    std::string dir_, tmp_, plex0_, volume_, volume_bytes_;
    qvr_t *t_ = nullptr;
    mm_handle *handle_ = nullptr;
    int fd_ = -1;
    ExtentList used_ = L({{0, 4 * kMiB}, {8 * kMiB, 6 * kMiB + 512}, {20 * kMiB, 2 * kMiB}});
};

TEST_F(PlexRoad, DISABLED_TwoPlexesWithoutSynthesisRecordBothPaths)
{
    attr *metadata = nullptr;
    int64_t size = 0;
    // The plex's location comes from the session's server's media database,
    // whatever server was asked last.
    mmdb_server("nohost.invalid");
    errinfo *e = save(2, &metadata, size);
    mmdb_server("localhost");
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_STREQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_COUNT"), "2");
    // PLEX_1 names the base image (the emitter started first, its own save
    // set), PLEX_2 the image of plex 0 in the director's save set.
    char own[12288];
    FormatPlexRelativePath(t_, own, sizeof own);
    const char *named = attrlist_getvalue(metadata, "*BBB_MBS_PLEX_1_PATH");
    ASSERT_NE(named, nullptr);
    const std::string first = named;
    EXPECT_NE(first, own);
    EXPECT_EQ(first.rfind("..\\..\\", 0), 0u) << first;
    EXPECT_STREQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_2_PATH"), own);
    EXPECT_EQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_3_PATH"), nullptr);
    // Plex 0's own attributes went into the main metadata.
    EXPECT_STREQ(attrlist_getvalue(metadata, "*VHDX_PATH"), own);
    EXPECT_STREQ(attrlist_getvalue(metadata, "*VOLUME_GUID"), "vol-guid");
    EXPECT_STREQ(attrlist_getvalue(metadata, "*BBB_START_VOLUME_OFFSET"), "2097152");
    EXPECT_STREQ(attrlist_getvalue(metadata, "*SAVESET_VOLUME_TYPE"), "adv_file");
    EXPECT_NE(attrlist_getvalue(metadata, "*BBB_VHDX_BAT_OFFSET"), nullptr);
    attrlist_free(metadata);
    // With synthesis the plexes are named by their absolute place on the
    // device: its path, the two hash directories, the id.
    uint32_t h1 = 0, h2 = 0;
    mm_direct_file_compute_hashes(&t_->sc.qvr_ssid, &h1, &h2);
    char text[128], want[512], got[12288];
    std::snprintf(want, sizeof want, "/standin/adv/%02u/%02u/%s", h1, h2,
                  qjui_to_string(&t_->sc.qvr_ssid, text, 1));
    ASSERT_TRUE(get_zv_plex_path(t_, got, sizeof got, 1, "adv_file"));
    EXPECT_STREQ(got, want);
    // The plex save set "<1>/data" was kept; the main one is the driver's.
    EXPECT_EQ(save_set_names("<1>/data"), std::vector<std::string>{"<1>/data"});

    // Plex 0 is a differencing image whose parent is the base at the stand-in.
    std::string top = testutil::read_file(plex0_);
    EXPECT_EQ(static_cast<int64_t>(top.size()), size);
    std::ofstream(dir_ + "/base", std::ios::binary) << server.proc.saved_sets();
    VdfHandle *base = OpenVdfHandle(W(dir_ + "/base").c_str(), true);
    VdfHandle *diff = OpenVdfHandle(W(plex0_).c_str(), true);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(base->disk_type, 1u);
    EXPECT_EQ(diff->disk_type, 2u);
    EXPECT_EQ(std::wstring(diff->parent_relative_path), W(first));
    VhdxMergeStream merged({base->bat, diff->bat}, {base->stream, diff->stream}, {base, diff}, base,
                           0, 0);
    std::string disk(static_cast<size_t>(merged.GetLength()), '\0');
    for (int64_t at = 0; at < merged.GetLength();) {
        merged.SetPosition(at);
        int32_t n =
            merged.Read(reinterpret_cast<uint8_t *>(disk.data()), static_cast<int32_t>(at),
                        static_cast<int32_t>(std::min<int64_t>(kMiB, merged.GetLength() - at)));
        ASSERT_GT(n, 0);
        at += n;
    }
    for (const StreamExtent &x : used_)
        EXPECT_EQ(disk.compare(static_cast<size_t>(2 * kMiB + x.start),
                               static_cast<size_t>(x.length),
                               volume_bytes_.substr(static_cast<size_t>(x.start),
                                                    static_cast<size_t>(x.length))),
                  0)
            << x.start;
    CloseVdfHandle(base);
    CloseVdfHandle(diff);
}

TEST_F(PlexRoad, DISABLED_OneSessionFallsBackWithNothingStarted)
{
    // Every further save start is refused: only the director's session.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "starterr 55000 100\n"));
    bool metadata = true;
    const std::string text = expect_save_fails(2, 158610, &metadata);
    EXPECT_NE(text.find("is 1."), std::string::npos) << text;
    EXPECT_FALSE(metadata);
    EXPECT_EQ(testutil::read_file(plex0_), "");
}

TEST_F(PlexRoad, DISABLED_BrokenPlexFailsAndLeavesNoPlexSaveSet)
{
    // Plex 0's stream, the director's, cannot be written; the other plex
    // completes its own save set, which must not stay.
    XDR_DESTROY(&t_->sc.sc_xdr);
    close(fd_);
    fd_ = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(xdrfd_create(&t_->sc.sc_xdr, fd_, XDR_ENCODE));
    expect_save_fails(2, 158615);
}

TEST_F(PlexRoad, DISABLED_DirectorFailureReleasesEveryEmitter)
{
    // The plex files cannot be made: the director fails before it starts an
    // emitter; every emitter waiting for its go is dismissed and joined, and
    // the plex session's save set does not stay.
    testutil::remove_tree(tmp_);
    ASSERT_TRUE(testutil::run_output("mkdir -p $(dirname " + tmp_ + ") && touch " + tmp_ +
                                     " && echo ok") == "ok\n");
    bool metadata = true;
    expect_save_fails(2, 155195, &metadata);
    EXPECT_FALSE(metadata);
    unlink(tmp_.c_str());
}

TEST_F(PlexRoad, DISABLED_ThreeSessionsRunAsTwo)
{
    // The save set's policy is the plex sessions' too.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_DISPD_POLICIES,
                                       "Gold wf backup grpG Default locG 100 200\n"));
    attr *ss_attrs = attrlist_build("*policy name", "Gold", nullptr, "*policy action jobid", "1234",
                                    nullptr, nullptr);
    attr *metadata = nullptr;
    int64_t size = 0;
    errinfo *e = save(3, &metadata, size, ss_attrs);
    attrlist_free(ss_attrs);
    ASSERT_EQ(e, nullptr) << e->text;
    std::string disp = server.proc.read_file(QVRSIMD_DISPD_LOG);
    for (char &c : disp)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(disp.find("476f6c64"), std::string::npos) << disp;
    EXPECT_STREQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_COUNT"), "2");
    EXPECT_EQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_3_PATH"), nullptr);
    attrlist_free(metadata);
    // The third emitter was dismissed; its empty save set does not stay.
    EXPECT_EQ(save_set_names("<1>/data"), std::vector<std::string>{"<1>/data"});
    EXPECT_TRUE(save_set_names("<2>/data").empty());
    EXPECT_GT(size, 0);
}

TEST_F(PlexRoad, DISABLED_FourPlexesChainToTheVolume)
{
    attr *metadata = nullptr;
    int64_t size = 0;
    errinfo *e = save(4, &metadata, size);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_STREQ(attrlist_getvalue(metadata, "*BBB_MBS_PLEX_COUNT"), "4");
    std::vector<std::string> paths;
    for (int i = 1; i <= 4; ++i) {
        const char *p = attrlist_getvalue(metadata,
                                          ("*BBB_MBS_PLEX_" + std::to_string(i) + "_PATH").c_str());
        ASSERT_NE(p, nullptr) << i;
        paths.emplace_back(p);
    }
    attrlist_free(metadata);
    char own[12288];
    FormatPlexRelativePath(t_, own, sizeof own);
    EXPECT_EQ(paths[3], own);
    // The three images at the stand-in and plex 0's, put in chain order by
    // their parent locators: each names the image of the plex before it.
    std::vector<VdfHandle *> images(4, nullptr);
    int n = 0;
    for (const std::string &stream : server.proc.stored_streams()) {
        const std::string copy = dir_ + "/img" + std::to_string(n++);
        std::ofstream(copy, std::ios::binary) << server.proc.read_file(stream);
        VdfHandle *h = OpenVdfHandle(W(copy).c_str(), true);
        ASSERT_NE(h, nullptr) << stream;
        int at = 0;
        if (h->has_parent)
            for (int k = 0; k < 3; ++k)
                if (std::wstring(h->parent_relative_path) == W(paths[static_cast<size_t>(k)]))
                    at = k + 1;
        ASSERT_EQ(images[static_cast<size_t>(at)], nullptr) << at;
        images[static_cast<size_t>(at)] = h;
    }
    ASSERT_EQ(n, 3);
    images[3] = OpenVdfHandle(W(plex0_).c_str(), true);
    ASSERT_NE(images[3], nullptr);
    EXPECT_EQ(std::wstring(images[3]->parent_relative_path), W(paths[2]));
    std::vector<uint8_t *> bats;
    std::vector<Stream *> streams;
    for (VdfHandle *h : images) {
        ASSERT_NE(h, nullptr);
        bats.push_back(h->bat);
        streams.push_back(h->stream);
    }
    VhdxMergeStream merged(bats, streams, images, images[0], 0, 0);
    for (const StreamExtent &x : used_) {
        std::string got(static_cast<size_t>(x.length), '\0');
        for (int64_t done = 0; done < x.length;) {
            merged.SetPosition(2 * kMiB + x.start + done);
            int32_t r = merged.Read(reinterpret_cast<uint8_t *>(got.data()),
                                    static_cast<int32_t>(done),
                                    static_cast<int32_t>(std::min<int64_t>(kMiB, x.length - done)));
            ASSERT_GT(r, 0);
            done += r;
        }
        EXPECT_EQ(got,
                  volume_bytes_.substr(static_cast<size_t>(x.start), static_cast<size_t>(x.length)))
            << x.start;
    }
    for (VdfHandle *h : images)
        CloseVdfHandle(h);
    for (const char *name : {"<1>/data", "<2>/data", "<3>/data"})
        EXPECT_EQ(save_set_names(name), std::vector<std::string>{name});
}

// The director's session on the appliance (the zvlink stand-in): the plexes
// go to sessions of their own, each a file of its own there, and are
// synthesised into one full image in the session's file; no plex save set
// stays.
class PlexSynthRoad : public PlexRoad {
protected:
    void SetUp() override
    {
        PlexRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        zv_ = dir_ + "/zv";
        setenv("ZVLINK_STANDIN_DIR", zv_.c_str(), 1);
        // The server's places of save sets: two hash directories below the device.
        ASSERT_EQ(testutil::run_output(
                      "cd " + dir_ + " && mkdir -p zv/hosts/zv1/fs/unit1 && cd " +
                      "zv/hosts/zv1/fs/unit1 && for a in $(seq -f %02g 0 99); do " +
                      "mkdir -p $(seq -f $a/%02g 0 99); done && echo ok"),
                  "ok\n");
        std::ofstream(zv_ + "/hosts/zv1/users") << "alice secret rw\n";
        std::ofstream(zv_ + "/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        msg_free(zv_wrapper_init(255, 1, 0));
        bound_ = true;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                           "device Stovane zv1 /unit1 alice secret 262144\n"
                                           "dfapath /unit1/%L\n"));
        // The director's own session writes into its file on the appliance.
        XDR_DESTROY(&t_->sc.sc_xdr);
        t_->sc.sc_xdr = XDR{};
        close(fd_);
        fd_ = -1;
        ASSERT_EQ(dfsave_setup(&t_->sc, nullptr, &t_->sc.qvr_ssid), 1)
            << server.proc.read_file(QVRSIMD_MMD_LOG);
        void *d = t_->sc.sc_xdr.x_public;
        ASSERT_TRUE(xdrfr_create(&t_->sc.sc_xdr, nullptr, qvr_ddchunk, 0));
        t_->sc.sc_xdr.x_public = d;
        t_->dfa_save = 1;
    }
    void TearDown() override
    {
        if (t_ && t_->dfa_save) {
            // What a failed synthesis handed back, as the session's end frees it.
            if (dfile_info_t *d = dfa_get_dfile(t_))
                free_dfile_info_t(&t_->sc, d);
            t_->sc.sc_xdr.x_public = nullptr;
            XDR_DESTROY(&t_->sc.sc_xdr);
            t_->sc.sc_xdr = XDR{};
            // The base fixture ends a plain stream over its own descriptor.
            fd_ = open("/dev/null", O_WRONLY);
            ASSERT_TRUE(xdrfd_create(&t_->sc.sc_xdr, fd_, XDR_ENCODE));
            t_->dfa_save = 0;
        }
        if (bound_) {
            msg_free(zv_cleanup());
            for (int i = 0; libzvp.handle && i < 64; ++i)
                msg_free(qx_zvcl_fini());
        }
        unsetenv("ZVLINK_STANDIN_DIR");
        PlexRoad::TearDown();
    }
    std::string zv_;
    bool bound_ = false;
};

TEST_F(PlexSynthRoad, DISABLED_FourPlexesSynthesiseOneFullThatConvertsToTheVolume)
{
    attr *metadata = nullptr;
    int64_t size = 0;
    errinfo *e = save(4, &metadata, size);
    ASSERT_EQ(e, nullptr) << e->text << "\n" << server.proc.read_file(QVRSIMD_MMD_LOG);
    attrlist_free(metadata);
    // The plex sessions' files and the session's own, each in its place.
    const std::string unit = zv_ + "/hosts/zv1/fs/unit1";
    EXPECT_EQ(testutil::run_output("find " + unit + " -type f | wc -l"), "5\n")
        << testutil::run_output("find " + unit + " -type f");
    char place[12288];
    ASSERT_TRUE(get_zv_plex_path(t_, place, sizeof place, 1, "Stovane"));
    const std::string full = zv_ + "/hosts/zv1/fs" + place;
    VdfHandle *h = OpenVdfHandle(W(full).c_str(), true);
    ASSERT_NE(h, nullptr) << testutil::run_output("ls -l " + zv_ + "/hosts/zv1/fs/unit1");
    EXPECT_EQ(h->disk_type, 1u) << "one full image";
    CloseVdfHandle(h);
    int status = -1;
    std::string out = testutil::run_output("qemu-img convert -f vhdx -O raw " + full + " " + dir_ +
                                               "/raw 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << out;
    const std::string raw = testutil::read_file(dir_ + "/raw");
    for (const StreamExtent &x : used_)
        EXPECT_EQ(raw.compare(static_cast<size_t>(2 * kMiB + x.start),
                              static_cast<size_t>(x.length),
                              volume_bytes_.substr(static_cast<size_t>(x.start),
                                                   static_cast<size_t>(x.length))),
                  0)
            << x.start;
    for (const char *name : {"<1>/data", "<2>/data", "<3>/data", "<4>/data"})
        EXPECT_TRUE(save_set_names(name).empty()) << name;
}

// Plex sessions refused but for two make a save of two plexes; an emitter
// whose writes fail fails the save. Either way no plex save set stays.
TEST_F(PlexSynthRoad, DISABLED_RefusedSessionsAndAFailingEmitter)
{
    const struct {
        const char *what, *mmd, *zv_faults;
        bool saved;
    } rows[] = {
        {"two sessions granted", "starterr 55000 100 2\n", "", true},
        {"an emitter's write fails", "", "fail zvp_write 1 5099\n", false},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                           std::string("device Stovane zv1 /unit1 alice secret "
                                                       "262144\ndfapath /unit1/%L\n") +
                                               r.mmd));
        std::ofstream(zv_ + "/faults") << r.zv_faults;
        attr *metadata = nullptr;
        int64_t size = 0;
        errinfo *e = save(4, &metadata, size);
        EXPECT_EQ(e == nullptr, r.saved) << r.what << ": " << (e ? e->text : "");
        msg_free(e);
        attrlist_free(metadata);
        for (const char *name : {"<1>/data", "<2>/data", "<3>/data", "<4>/data"})
            EXPECT_TRUE(save_set_names(name).empty()) << r.what << " " << name;
        if (r.saved) {
            char place[12288];
            ASSERT_TRUE(get_zv_plex_path(t_, place, sizeof place, 1, "Stovane"));
            int status = -1;
            const std::string out = testutil::run_output(
                "qemu-img convert -f vhdx -O raw " + zv_ + "/hosts/zv1/fs" + place + " " + dir_ +
                    "/raw 2>&1 && cmp -n 4194304 -i 2097152:0 " + dir_ + "/raw " + volume_,
                &status);
            EXPECT_EQ(status, 0) << r.what << ": " << out;
        }
        std::ofstream(zv_ + "/faults").flush();
    }
}

// One plex session granted: it ends (158610) while the director's session
// still holds its own file on the appliance, over the same login. Its end
// closes only what it held; the one stream that saves the volume instead
// writes into the session's file, which no other session's end closed.
TEST_F(PlexSynthRoad, DISABLED_AnEndedPlexSessionLeavesTheSessionsFileOpen)
{
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                       "device Stovane zv1 /unit1 alice secret 262144\n"
                                       "dfapath /unit1/%L\nstarterr 55000 100 1\n"));
    expect_save_fails(4, 158610);
    dfile_info_t *d = dfa_get_dfile(t_);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(d->fd, 0) << "the session's file is still its own";
    const char bytes[] = "one stream";
    ASSERT_TRUE(XDR_PUTBYTES(&t_->sc.sc_xdr, bytes, sizeof bytes));
    ASSERT_GE(xdrfr_flush(&t_->sc.sc_xdr, nullptr, 0), 0);
    char place[12288];
    ASSERT_TRUE(get_zv_plex_path(t_, place, sizeof place, 1, "Stovane"));
    const std::string file = testutil::read_file(zv_ + "/hosts/zv1/fs" + place);
    EXPECT_EQ(file.substr(0, sizeof bytes), std::string(bytes, sizeof bytes)) << file.size();
}

// A synthesis the appliance refuses after the synthesiser took the session's
// file fails the multi-stream save and leaves no plex save set; the file is
// closed but the direct-file save kept, so the one stream that saves the
// volume instead opens it anew, empty, and writes into it.
TEST_F(PlexSynthRoad, DISABLED_FailedSynthesisHandsTheFileBack)
{
    std::ofstream(zv_ + "/faults") << "fail zvp_synthesize_file 1000 5099\n";
    attr *metadata = nullptr;
    int64_t size = 0;
    errinfo *e = save(4, &metadata, size);
    ASSERT_NE(e, nullptr);
    msg_free(e);
    attrlist_free(metadata);
    std::ofstream(zv_ + "/faults").flush();
    for (const char *name : {"<1>/data", "<2>/data", "<3>/data", "<4>/data"})
        EXPECT_TRUE(save_set_names(name).empty()) << name;
    dfile_info_t *d = dfa_get_dfile(t_);
    ASSERT_NE(d, nullptr) << "the direct-file save stays";
    EXPECT_EQ(d->fd, -1);
    errinfo *reopened = dfa_reopen_save_file(t_);
    ASSERT_EQ(reopened, nullptr) << reopened->text;
    EXPECT_GE(d->fd, 0);
    // The one stream's bytes land at the start of the emptied file.
    const char bytes[] = "one stream";
    ASSERT_TRUE(XDR_PUTBYTES(&t_->sc.sc_xdr, bytes, sizeof bytes));
    ASSERT_GE(xdrfr_flush(&t_->sc.sc_xdr, nullptr, 0), 0);
    char place[12288];
    ASSERT_TRUE(get_zv_plex_path(t_, place, sizeof place, 1, "Stovane"));
    const std::string file = testutil::read_file(zv_ + "/hosts/zv1/fs" + place);
    EXPECT_EQ(file.substr(0, sizeof bytes), std::string(bytes, sizeof bytes)) << file.size();
    // A second open is refused: the file is open and holds the stream.
    errinfo *again = dfa_reopen_save_file(t_);
    EXPECT_NE(again, nullptr);
    msg_free(again);
}

TEST(PlexRoadPrivate, All)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(
        "PlexRoad.DISABLED_*:PlexSynthRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // Every road ran: none was skipped inside.
    EXPECT_NE(r.output.find("[  PASSED  ] 10 tests."), std::string::npos) << r.output;
}

}  // namespace
