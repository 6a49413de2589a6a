// The driver's road through the stand-ins, in a private network namespace:
// an ext4 volume image under the test's system root (mount table, write
// tracker and LVM tool stand-ins), prepared by bbb_init_vars and saved by
// the save program's block-save entry into a Client Direct save set on the
// stand-in media daemon's adv_file device; the device file is then read back
// by qemu-img, cmp and e2fsck.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/recovery/interrupt.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/direct_standins.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

using blocktest::have;

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Takes in the error output too, so that a failed assertion can show the tool's own complaint. The
// redirection is appended to the text, so in a chain joined by && it belongs to the last command.
std::string sh(const std::string &command, int &status)
{
    return testutil::run_output(command + " 2>&1", &status);
}

// The handle, the flags and the server name are members because the program-wide structures point
// at them for the whole test; TearDown has to take those pointers out before the members go.
class DriverRoad : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        // The direct-file switches outlast a test, so they are reset here and again in TearDown.
        dfa_switches_reset();
        // A skip ends SetUp and keeps the body from running, but GoogleTest still calls TearDown,
        // which therefore makes the same check.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside DriverRoadPrivate only";
        for (const char *tool : {"/sbin/mke2fs", "/usr/sbin/e2fsck", "/usr/bin/qemu-img"})
            if (!have(tool))
                GTEST_SKIP() << "no " << tool;
        ASSERT_TRUE(server.start(111)) << server.error();
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        root_ = testutil::make_real_temp_dir("bbdrive");
        ASSERT_EQ(system(("cd '" + root_ + "' && mkdir -p tools sbin usr/sbin etc dev/vg0 " +
                          "mnt/data wt")
                             .c_str()),
                  0);
        // One helper program stands behind all six tool names, linked at their usual places but
        // below the test's root.
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        // The system root is program-wide; the old one is kept so that TearDown can put it back.
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", (root_ + "/tools").c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
        // No snapshot and no tracking: the volume is read as it stands.
        setenv("QVR_BBB_NO_SHADOW", "1", 1);
        setenv("QVR_BBB_NO_WRITETRACKING", "1", 1);
        volume_ = root_ + "/dev/vg0/data";
        int status = 0;
        // With -d, mke2fs fills the file system from a directory, so nothing has to be mounted.
        // The numbers 1 to 30000 make a file of 168894 bytes in a volume of 4096 blocks of 4096
        // bytes, which leaves both used and free blocks for the image.
        std::string out = sh("mkdir -p " + root_ + "/tree/d && seq 1 30000 > " + root_ +
                                 "/tree/d/n && mke2fs -F -q -t ext4 -b 4096 -d " + root_ +
                                 "/tree '" + volume_ + "' 16M",
                             status);
        ASSERT_EQ(status, 0) << out;
        // Nothing is really mounted: this line alone ties the directory the tests save to the
        // volume file.
        write_text(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data ext4 rw 0 0\n");
        write_text(root_ + "/dev/qvrbbb-control", "");
        write_text(root_ + "/wt/volumes", volume_ + " time=100\n");
        write_text(root_ + "/tools/vxinfo.exit", "1");

        server.clear();
        server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
        mmdb_server("localhost");
        vol_t v{};
        // The id is kept in the fixture because the full save's test looks for it in the final
        // status.
        qjui_create(&volid_, QJUI_TYPE_VOLUME, 4242);
        v.v_volid = volid_;
        // The record lies on the stack and borrows string literals, so its strings must be neither
        // changed nor freed.
        v.v_name = const_cast<char *>("standin.001");
        v.v_ftype = const_cast<char *>("adv_file");
        errinfo *e = update_volume(&v);
        ASSERT_EQ(e, nullptr) << e->text;

        file_ = root_ + "/ss88";
        std::ofstream(file_).flush();
        // The configuration names the file the device hands out for direct access, the same one
        // the tests later read back.
        ASSERT_TRUE(
            server.proc.write_file(QVRSIMD_MMD_CONF, "device adv_file localhost /local - - 262144\n"
                                                     "dfapath " +
                                                         file_ + "\n"));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        handle_ = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle_, nullptr);
        qvr_t *t = get_qvr_t_varp();
        t->qvr_mm_handle = handle_;
        // Freeing a null pointer does nothing, so an unset name is fine here. The new one is a
        // heap copy because TearDown frees it.
        free(t->qvr_server);
        t->qvr_server = strdup("localhost");
        save_t *sp = get_save_t_varp();
        // This points at the fixture's own array, not at heap memory, so TearDown sets it to null
        // without freeing it.
        sp->server = server_name_;
        save_flags_init(&flags_, "thishost");
        flags_.client_address = strdup("client1");
        sp->flags = &flags_;
    }
    void TearDown() override
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        bbb_free_all();
        qvr_t *t = get_qvr_t_varp();
        // The handle is ended through the fixture's pointer; the copy in the qvr_t has to be
        // cleared separately or it would dangle.
        mm_exit(&handle_);
        t->qvr_mm_handle = nullptr;
        free(t->qvr_server);
        t->qvr_server = nullptr;
        t->dfa_save = 0;
        t->sc.sc_xdr.x_public = nullptr;
        save_flags_free(&flags_);
        if (save_t *sp = get_save_t_varp()) {
            sp->server = nullptr;
            sp->flags = nullptr;
        }
        // The parser switch is set by one row of the failure test only. It is removed here as
        // well, since a failed assertion can leave that test before its next row would unset it.
        for (const char *e : {"QVR_BBB_NO_SHADOW", "QVR_BBB_NO_WRITETRACKING",
                              "QVR_BBB_NO_FILESYSTEM_PARSER", "SNAPHELPER_DIR", "WTRACKER_DIR"})
            unsetenv(e);
        // An empty root means that SetUp ended before it touched the system root, so there is
        // nothing to restore.
        if (!root_.empty())
            qj_set_sysroot(saved_root_);
        dfa_switches_reset();
        DirectStandins::TearDown();
    }

    resdbt::StandIn server;
    char server_name_[16] = "localhost";
    save_flags_t flags_{};
    mm_handle *handle_ = nullptr;
    qjui_t volid_{};
    std::string root_, saved_root_, volume_, file_;
};

// A full: the image of the volume's used blocks lands in the save set file,
// converts back to the volume's bytes, and its file system checks clean;
// the media daemon holds the final status with the block attributes.
TEST_F(DriverRoad, DISABLED_FullImageOfTheVolumeReadsBack)
{
    blocksave_install(&bbb_blocksave_ops);
    const std::string name = root_ + "/mnt/data";
    // The path list ends with a null pointer.
    char *paths[] = {const_cast<char *>(name.c_str()), nullptr};
    savelist list{};
    list.paths = paths;
    errinfo *e = blocksave_init_vars(&flags_, &list, name.c_str(), 0, 0, 0);
    ASSERT_EQ(e, nullptr) << e->text;

    qvr_t *t = get_qvr_t_varp();
    ssid_t id{};
    qjui_create(&id, 1, 88);
    t->sc.qvr_ssid = id;
    // Cleared first, so that the pointer found here after dfsave_setup is known to come from it.
    t->sc.sc_xdr.x_public = nullptr;
    ASSERT_EQ(dfsave_setup(&t->sc, nullptr, &id), 1) << server.proc.read_file(QVRSIMD_MMD_LOG);
    auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
    ASSERT_NE(d, nullptr);
    // The session's save stream, as the save program's session opens it.
    ASSERT_TRUE(xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ddchunk, 0));
    // xdrfr_create sets up the same XDR that carried the session's pointer, so the pointer is held
    // in d meanwhile and put back before the save uses the stream.
    t->sc.sc_xdr.x_public = d;
    e = qvrBlockSave(name.c_str(), nullptr, 1000);
    ASSERT_EQ(e, nullptr) << e->text << "\n" << server.proc.read_file(QVRSIMD_MMD_LOG);
    // What the stream still buffers must go out before the chunk of length zero that follows.
    ASSERT_GE(xdrfr_flush(&t->sc.sc_xdr, nullptr, 0), 0);
    int zero = 0;
    ASSERT_NE(qvr_ddchunk(&t->sc.sc_xdr, d->io_buffer, &zero), nullptr);
    // The pointer is taken out before the XDR is destroyed, so d is released once, by its own
    // function below.
    t->sc.sc_xdr.x_public = nullptr;
    XDR_DESTROY(&t->sc.sc_xdr);
    t->sc.sc_xdr = XDR{};
    free_dfile_info_t(nullptr, d);
    EXPECT_GT(blocksave_get_image_size(name.c_str()), 0u);
    EXPECT_EQ(t->sc.sc_nfiles, 1u);

    const std::string log = server.proc.read_file(QVRSIMD_MMD_LOG);
    // The level goes to the daemon with the snapshot; the final status
    // names the volume the save set went to.
    EXPECT_NE(log.find("backup_status 7 0 1 level=full\n"), std::string::npos) << log;
    EXPECT_NE(log.find("backup_status 5"), std::string::npos) << log;
    char volume_id[128] = {};
    ASSERT_NE(qjui_to_string(&volid_, volume_id, 1), nullptr);
    // The closing semicolon makes the whole value match, not just the beginning of a longer one.
    EXPECT_NE(log.find(std::string("*SAVESET_VOLUME_ID=") + volume_id + ";"), std::string::npos)
        << log;
    // On a device that is no scale-out unit, the image lies in the direct-file
    // save's two hash folders.
    uint32_t h1 = 0, h2 = 0;
    // The hashes are computed from the save set id by the library's own function, so this checks
    // how the path is put together, with each folder padded to two digits, and not the hashes
    // themselves.
    mm_direct_file_compute_hashes(&id, &h1, &h2);
    char ssid_text[128] = {}, vhdx_path[256];
    std::snprintf(vhdx_path, sizeof vhdx_path, "*VHDX_PATH=..\\..\\%02u\\%02u\\%s;", h1, h2,
                  qjui_to_string(&id, ssid_text, 1));
    EXPECT_NE(log.find(vhdx_path), std::string::npos) << vhdx_path << "\n" << log;
    EXPECT_NE(log.find("*BBB_FS_TYPE"), std::string::npos) << log;
    // Status 1 is what a failed save reports, as the next test expects. The space after it keeps a
    // longer number from matching.
    EXPECT_EQ(log.find("backup_status 1 "), std::string::npos) << log;

    int status = -1;
    std::string out = sh("qemu-img convert -f vhdx -O raw " + file_ + " " + root_ + "/raw", status);
    ASSERT_EQ(status, 0) << out;
    // The volume begins 2097152 bytes (2 MiB) into the disk, so that much is skipped in the raw
    // file and nothing in the volume; 16777216 is the volume's 16 MiB. Free blocks are compared
    // too: they read as zeros on both sides, since the volume file was new.
    out = sh("cmp -i 2097152:0 -n 16777216 " + root_ + "/raw " + volume_, status);
    EXPECT_EQ(status, 0) << out;
    // Skipping one block of 2 MiB and copying eight cuts out the same 16 MiB. With -f the check
    // runs even if the file system is marked clean, and -n keeps it from changing anything.
    out = sh("dd if=" + root_ + "/raw of=" + root_ +
                 "/part bs=2M skip=1 count=8 status=none && /usr/sbin/e2fsck -fn " + root_ +
                 "/part",
             status);
    EXPECT_EQ(status, 0) << out;
}

// A refused final status (the image is written but the save set not
// recorded) and an interrupted copy both fail the save: no index entry, the
// storage daemon told status 1, the volume released.
TEST_F(DriverRoad, DISABLED_FailedStepsFailTheSave)
{
    blocksave_install(&bbb_blocksave_ops);
    const std::string name = root_ + "/mnt/data";
    // The rule is a line added to the daemon's configuration, interrupted is the value given to
    // save_interrupted, and said is a part of the message the failure must produce.
    struct Row {
        const char *what;
        const char *rule;
        int interrupted;
        const char *said;
        bool no_parser;  // with no snapshot and no tracking: session type 0
    } rows[] = {
        {"final status refused", "status1 30 5\n", 0, "174403:", false},
        {"interrupted", "", 1, "117686:", false},
        {"session type 0 refused", "", 0, "117683: Unkown error while performing Block Based",
         true},
    };
    // Each row saves under a new save set id, 90, 91 and 92, so it cannot meet what an earlier row
    // left with the daemon.
    uint32_t number = 90;
    for (const Row &r : rows) {
        // The environment outlives a row, so the switch is set or removed each time, before the
        // variables are prepared.
        if (r.no_parser)
            setenv("QVR_BBB_NO_FILESYSTEM_PARSER", "1", 1);
        else
            unsetenv("QVR_BBB_NO_FILESYSTEM_PARSER");
        char *paths[] = {const_cast<char *>(name.c_str()), nullptr};
        savelist list{};
        list.paths = paths;
        errinfo *e = blocksave_init_vars(&flags_, &list, name.c_str(), 0, 0, 0);
        ASSERT_EQ(e, nullptr) << e->text;
        // Writing the whole configuration anew drops the rule of the row before; emptying the log
        // lets the checks below see this row's statuses alone.
        ASSERT_TRUE(
            server.proc.write_file(QVRSIMD_MMD_CONF, "device adv_file localhost /local - - 262144\n"
                                                     "dfapath " +
                                                         file_ + "\n" + r.rule));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        qvr_t *t = get_qvr_t_varp();
        ssid_t id{};
        qjui_create(&id, 1, number++);
        t->sc.qvr_ssid = id;
        t->sc.sc_xdr.x_public = nullptr;
        ASSERT_EQ(dfsave_setup(&t->sc, nullptr, &id), 1) << r.what;
        auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ddchunk, 0));
        t->sc.sc_xdr.x_public = d;
        // The flag is program-wide, so it is raised just for the save and lowered before the first
        // assertion that could leave the test.
        save_interrupted = r.interrupted;
        std::string said = testutil::capture_stderr(root_ + "/err", [&] {
            e = qvrBlockSave(name.c_str(), nullptr, 1000);
        });
        save_interrupted = 0;
        ASSERT_NE(e, nullptr) << r.what << "\n" << said;
        // The result by its number, as the save program posts it.
        said += std::to_string(e->structext.id) + ": " + (e->text ? e->text : "");
        err_free(e);
        EXPECT_NE(said.find(r.said), std::string::npos) << r.what << "\n" << said;
        EXPECT_EQ(said.find("Added the file index."), std::string::npos) << r.what;
        EXPECT_NE(said.find("QvrBlockSave Failed."), std::string::npos) << r.what;
        // A row with a rule does send a final status, which the daemon refuses, so its log is not
        // examined. The others must report status 1 and never get as far as status 5.
        if (!*r.rule) {
            const std::string log = server.proc.read_file(QVRSIMD_MMD_LOG);
            EXPECT_NE(log.find("backup_status 1 "), std::string::npos) << r.what << "\n" << log;
            EXPECT_EQ(log.find("backup_status 5"), std::string::npos) << r.what << "\n" << log;
        }
        // The variables can still be found after a failed save, but must no longer hold a volume.
        blocksavevars *vars = blocksave_find(name.c_str());
        ASSERT_NE(vars, nullptr);
        EXPECT_EQ(vars->volume, nullptr) << r.what;
        t->sc.sc_xdr.x_public = nullptr;
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        free_dfile_info_t(nullptr, d);
        // Every row saves the same path, so the variables are freed here to let the next one
        // prepare its own from the start.
        bbb_free_all();
    }
}

TEST(DriverRoadPrivate, All)
{
    // The pattern names the prefixed tests of the fixture, which run in a process of their own;
    // its output is all that comes back to judge them by.
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("DriverRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // Every road ran: none was skipped inside.
    EXPECT_NE(r.output.find("[  PASSED  ] 2 tests."), std::string::npos) << r.output;
}

}  // namespace
