// The browsable recovery's driver against the stand-in server (the save
// set's record, its device and password at the media daemon) and the
// target, initiator and mount stand-ins: the device parameters of each kind,
// the device password, and the mount modes from mount to unmount, with the
// password only ever in the target's environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "mysql/restore/image_browse.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/tests/image_test_util.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace browse_test {

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string scrambled(const std::string &plain)
{
    std::string s = plain;
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt_single(s.data());
    return s;
}

// One record of each device kind: an appliance, a scale-out unit, a cloud gateway.
struct Devices {
    zvinfo zv{};
    gsinfo gs{};
    skvinfo skv{};
    Devices()
    {
        zv.host = const_cast<char *>("zv1");
        zv.devpath = const_cast<char *>("/unit1");
        zv.user = const_cast<char *>("alice");
        gs.connected_host = const_cast<char *>("gs1");
        gs.devpath = const_cast<char *>("/gsunit");
        gs.user = const_cast<char *>("bob");
        skv.host = const_cast<char *>("gw1");
        skv.devpath = const_cast<char *>("/bucket");
        skv.user = const_cast<char *>("carol");
    }
};

// d names dv's device of kind ("appliance", "scale-out", "cloud") and no other.
void name_device(drfile_info_t &d, const std::string &kind, Devices &dv)
{
    d.appliance = kind == "appliance";
    d.zv = d.appliance ? &dv.zv : nullptr;
    d.scaleout = kind == "scale-out";
    d.gs = d.scaleout ? &dv.gs : nullptr;
    d.cloud = kind == "cloud";
    d.skv = d.cloud ? &dv.skv : nullptr;
}

TEST(ImageBrowseParams, EachDeviceKindGivesItsTextsAndType)
{
    recover_state *rs = recover_state_get();
    free(rs->client);
    rs->client = strdup("client1");
    Devices dv;
    dv.zv.password = const_cast<char *>("zvpass");
    dv.gs.hosts = vallist_build("10.0.0.1", "10.0.0.2", nullptr);
    aftdinfo nfs{}, cifs{};
    nfs.access_mode = AFTD_ACCESS_NFS;
    nfs.user = const_cast<char *>("nfsuser");
    cifs.access_mode = AFTD_ACCESS_LOCAL;
    cifs.user = const_cast<char *>("ignored");
    cifs.local_user = const_cast<char *>("cifsuser");

    struct Row {
        const char *name;
        int type;
        const char *host, *path, *user, *password, *env;
    } rows[] = {
        {"appliance", BBB_ISCSI_APPLIANCE, "zv1", "/unit1", "alice", "****", "zvpass"},
        {"scale-out", BBB_ISCSI_SCALE_OUT, "gs1", "/gsunit", "bob", nullptr, nullptr},
        {"cloud", BBB_ISCSI_CLOUD, "gw1", "/bucket", "carol", nullptr, nullptr},
        {"nfs", BBB_ISCSI_SHARE, nullptr, "/adv/ss.vhdx", "nfsuser", "****", nullptr},
        {"cifs", BBB_ISCSI_CIFS, nullptr, "/adv/ss.vhdx", "cifsuser", nullptr, nullptr},
        {"none", -1, nullptr, "/adv/ss.vhdx", nullptr, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        drfile_info_t d{};
        d.path = const_cast<char *>("/adv/ss.vhdx");
        const std::string kind = r.name;
        const char *given = nullptr;
        name_device(d, kind, dv);
        if (kind == "nfs") {
            d.disk = &nfs;
            given = "****";
        } else if (kind == "cifs") {
            d.disk = &cifs;
        }
        setenv("g_pwdenctd", "before", 1);
        setenv("BBB_MOUNT_MODE", kind == "cloud" ? "rw" : "RO", 1);
        bbb_mount_params p{};
        EXPECT_EQ(set_bbb_mount_params(&p, &d, 1, given), 0);
        EXPECT_EQ(bbb_mount_device_type(&p), r.type) << r.name;
        EXPECT_STREQ(p.host, r.host) << r.name;
        EXPECT_STREQ(p.path, r.path) << r.name;
        EXPECT_STREQ(p.user, r.user) << r.name;
        EXPECT_STREQ(p.password, r.password) << r.name;
        EXPECT_EQ(p.is_vhdx, 1);
        EXPECT_EQ(p.read_write, kind == "cloud" ? 1 : 0) << r.name;
        EXPECT_STREQ(p.client_name, "client1");
        // A connection record's password reaches the environment scrambled.
        EXPECT_EQ(std::string(getenv("g_pwdenctd")), r.env ? scrambled(r.env) : "before") << r.name;
        if (kind == "scale-out") {
            ASSERT_NE(p.hosts, nullptr);
            EXPECT_STREQ(p.hosts->text, "10.0.0.1");
            ASSERT_NE(p.hosts->next, nullptr);
            EXPECT_STREQ(p.hosts->next->text, "10.0.0.2");
        }
        bbb_free_mount_params(&p);
    }
    vallist_free(dv.gs.hosts);
    unsetenv("g_pwdenctd");
    unsetenv("BBB_MOUNT_MODE");
    free(rs->client);
    rs->client = nullptr;
}

qjui_t test_ssid(uint32_t n)
{
    qjui_t q{};
    q.idtype = htonl(QJUI_TYPE_SAVESET);
    q.private_ = htonl(n);
    q.created = htonl(1700000000u);
    q.sequence = htonl(n * 7u);
    return q;
}

// A save set with its image at the stand-in's media daemon, a disk device
// over NFS with a password, and the target, initiator and mount stand-ins.
class ImageBrowse : public testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("QVR_DIR_PATH"))
            setenv("QVR_DIR_PATH", (testutil::make_temp_dir("browseqvr") + "/qvr").c_str(), 1);
        if (!exists("/dev/loop1"))
            GTEST_SKIP() << "needs a loop device node for the attached disk";
        dir_ = testutil::make_real_temp_dir("browse");
        sys_ = std::make_unique<imagetest::SysRoot>(dir_);
        tmp_ = find_qvrtmpdir();
        ASSERT_EQ(system(("rm -rf '" + tmp_ + "/BBB' '" + tmp_ + "'/iscsi_* && mkdir -p '" + tmp_ +
                          "'")
                             .c_str()),
                  0);
        root_ = dir_ + "/root";
        tools_ = dir_ + "/tools";
        ASSERT_EQ(system(("mkdir -p '" + tools_ + "' '" + root_ + "/usr/sbin'").c_str()), 0);
        for (const char *t : {"usr/sbin/iscsiadm", "usr/sbin/getsebool"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        ASSERT_EQ(symlink(SNAPHELPER, (tools_ + "/qvriscsi").c_str()), 0);
        ASSERT_EQ(system(("cp '" SNAPHELPER_HOOKS "/iscsiadm.run' '" + tools_ + "/'").c_str()), 0);
        // The target notes the password it was given, then answers for the
        // initiator as the target of its own process.
        put(tools_ + "/qvriscsi.run",
            "printf '%s' \"$g_pwdenctd\" > \"$dir/qvriscsi.env\"\n"
            "t=\"iqn.$$.local.krix:BBB\"\n"
            "echo \"127.0.0.1:3261,1 $t\" > \"$dir/iscsiadm.discovery.out\"\n"
            "echo \"tcp: [7] 127.0.0.1:3261,1 $t (non-flash)\" > \"$dir/iscsiadm.session.out\"\n"
            "printf '\\t\\t\\tAttached scsi disk loop\\t\\tState: running\\n' > "
            "\"$dir/iscsiadm.disk.out\"\n" +
                testutil::read_file(SNAPHELPER_HOOKS "/qvriscsi.run"));
        put(tools_ + "/qvriscsi.port", "3261");
        put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("PATH", (tools_ + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str(),
               1);
        // The mount stand-in puts one file on the "disk" and keeps the table.
        put(root_ + "/bin/mount", "#!/bin/sh\nR='" + root_ +
                                      "'\necho \"mount $*\" >> \"$R/calls\"\n"
                                      "printf 'one\\n' > \"$2/one\"\n"
                                      "echo \"$1 $2 ext4 ro 0 0\" >> \"$R/etc/mtab\"\n");
        put(root_ + "/bin/umount", "#!/bin/sh\nR='" + root_ +
                                       "'\necho \"umount $*\" >> \"$R/calls\"\n"
                                       "rm -f \"$2/one\"\n"
                                       "awk -v m=\"$2\" '$2 != m' \"$R/etc/mtab\" > \"$R/m\"\n"
                                       "mv \"$R/m\" \"$R/etc/mtab\"\n");
        sys_->mtab("");

        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = strdup("client1");
        rs->cancel = 0;

        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.write_file(
            QVRSIMD_MMD_CONF, "device adv_file nfshost /standin/adv nfsuser Pa55word 65536\n"));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        handle_ = qvrsimd_test::mmd_handle(server_.proc);
        ASSERT_NE(handle_, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle_;

        id_ = test_ssid(5150);
        char text[128];
        ssid_ = qjui_to_string(&id_, text, 1);
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_;
        ss->ss_host = strdup("client1");
        ss->ss_name = strdup("/data");
        ss->ss_time = 1700001000;
        attrlist_set(&ss->ss_al, "*VHDX_PATH", ("..\\..\\07\\42\\" + ssid_ + ".vhdx").c_str());
        attrlist_set(&ss->ss_al, "*BBB_FS_TYPE", "ext4");
        auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        node->ss = ss;
        const qjui_t none{};
        errinfo *e = insert_sslist(node, &none);
        ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        ss_lst_free_all(node);
        qjui_to_string(&id_, text, 1);
        point_ = tmp_ + "/BBB/" + text;

        list_.ssid = id_;
        stream_.list = &list_;
        disk_.access_mode = AFTD_ACCESS_NFS;
        disk_.nfs_host = const_cast<char *>("nfshost");
        disk_.user = const_cast<char *>("nfsuser");
        desc_.path = const_cast<char *>("/standin/adv/07/42/image.vhdx");
        desc_.disk = &disk_;
        options_ = bbb_alloc_options();
        options_->saveset_name = strdup("/data");
        options_->ssid = strdup(ssid_.c_str());
        options_->is_vhdx = 1;
    }
    void TearDown() override
    {
        bbb_free_options(options_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        if (handle_)
            mm_exit(&handle_);
        mif_t_reset();
        mmdb_control(0);
        unsetenv("SNAPHELPER_DIR");
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = nullptr;
        sys_.reset();
    }
    std::string said(const std::function<void()> &fn)
    {
        testing::internal::CaptureStdout();
        std::string s = testutil::capture_stderr(dir_ + "/err", fn);
        return s + testing::internal::GetCapturedStdout();
    }
    errinfo *run(int mode, std::string *out)
    {
        options_->mount_mode = mode;
        errinfo *e = nullptr;
        *out = said([&] { e = bbb_mountable_recover(options_, &desc_, handle_, &stream_); });
        return e;
    }

    std::unique_ptr<imagetest::SysRoot> sys_;
    std::string dir_, tmp_, root_, tools_, point_, ssid_;
    resdbt::StandIn server_;
    mm_handle *handle_ = nullptr;
    qjui_t id_{};
    rlist_t list_{};
    recstream_info stream_{};
    aftdinfo disk_{};
    drfile_info_t desc_{};
    bbb_options *options_ = nullptr;
};

TEST_F(ImageBrowse, TheDevicePasswordPlainAndAsStored)
{
    char *plain = bbb_get_device_password(handle_, &id_);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "Pa55word");
    free(plain);
    char *stored = bbb_get_device_password_stored(handle_, &id_);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored), scrambled("Pa55word"));
    free(stored);
    // A device without a password has none.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                        "device adv_file nfshost /standin/adv nfsuser - 65536\n"));
    EXPECT_EQ(bbb_get_device_password(handle_, &id_), nullptr);
}

// Mount only, again (already mounted), unmount only, and unmount once more
// (no session file): the password reached the target only through its
// environment, as stored, and no argument, message or log holds it.
TEST_F(ImageBrowse, MountThenUnmountInTwoRuns)
{
    testutil::SleepMovesClock clock;
    std::string out;
    errinfo *e = run(0, &out);
    ASSERT_EQ(e, nullptr) << (e->text ? e->text : "") << out;
    EXPECT_TRUE(exists(point_ + "/one")) << out;
    EXPECT_NE(testutil::read_file(root_ + "/etc/mtab").find(point_), std::string::npos);
    EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.env"), scrambled("Pa55word"));
    EXPECT_STREQ(getenv("g_pwdenctd"), "");
    const std::string calls = testutil::read_file(tools_ + "/calls.log");
    EXPECT_NE(calls.find("<-p> <******>"), std::string::npos) << calls;
    EXPECT_NE(calls.find("<-d> <nfshost:"), std::string::npos) << calls;
    for (const std::string &where : {calls, out})
        EXPECT_EQ(where.find("Pa55word"), std::string::npos) << where;

    e = run(0, &out);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(out.find("Required save set '/data' is already mounted."), std::string::npos) << out;

    e = run(1, &out);
    EXPECT_EQ(e, nullptr) << out;
    EXPECT_FALSE(exists(point_)) << out;
    EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.ended"), "term\n");

    e = run(1, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 149123) << e->text;
    EXPECT_NE(out.find("File is not found. Umount Failed."), std::string::npos) << out;
    msg_free(e);
}

// An appliance, scale-out or cloud device whose record also carries a disk
// record of no share access naming an NFS host: the target is given the
// device's own host and path, never the share's host.
TEST_F(ImageBrowse, ADeviceOfItsOwnKindKeepsItsHostBesideAShareRecord)
{
    testutil::SleepMovesClock clock;
    Devices dv;
    disk_.access_mode = 0;
    const struct {
        const char *name, *device;
    } rows[] = {{"appliance", "<-d> <zv1:/unit1>"},
                {"scale-out", "<-d> <gs1:/gsunit>"},
                {"cloud", "<-d> <gw1:/bucket>"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        name_device(desc_, row.name, dv);
        unlink((tools_ + "/calls.log").c_str());
        std::string out;
        errinfo *e = run(0, &out);
        ASSERT_EQ(e, nullptr) << (e->text ? e->text : "") << out;
        const std::string calls = testutil::read_file(tools_ + "/calls.log");
        EXPECT_NE(calls.find(row.device), std::string::npos) << calls;
        EXPECT_EQ(calls.find("nfshost"), std::string::npos) << calls;
        e = run(1, &out);
        EXPECT_EQ(e, nullptr) << out;
        EXPECT_FALSE(exists(point_)) << out;
    }
}

// Listed files: copied below the destination by the overwrite answer, then
// unmounted; an answer the mode cannot take (O) is refused after the mount
// and unmounts again; a device of no known kind is refused before anything.
TEST_F(ImageBrowse, ListedFilesAndTheAnswersTheyTake)
{
    testutil::SleepMovesClock clock;
    put(dir_ + "/list", "/data/one\n");
    options_->input_file = strdup((dir_ + "/list").c_str());
    options_->destination = strdup((dir_ + "/restore").c_str());
    char *answer = getIflg();
    ASSERT_NE(answer, nullptr);
    *answer = 'O';
    std::string out;
    errinfo *e = run(2, &out);
    ASSERT_NE(e, nullptr) << out;
    EXPECT_EQ(e->structext.id, 178976) << e->text;
    msg_free(e);
    EXPECT_FALSE(exists(point_)) << out;
    EXPECT_FALSE(exists(dir_ + "/restore"));

    *answer = 'Y';
    e = run(2, &out);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "") << out;
    EXPECT_EQ(testutil::read_file(dir_ + "/restore/data/one"), "one\n") << out;
    EXPECT_FALSE(exists(point_)) << out;
    EXPECT_FALSE(exists(tmp_ + "/iscsi_" + ssid_));

    desc_.disk = nullptr;
    e = run(2, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 178965) << e->text;
    msg_free(e);
    *answer = '\0';
}

// A save set that records its image's checksum (as cksum prints it) is
// served only after its image file, open on a disk device over CIFS, is
// read whole against it: a file not open, one byte changed or a file cut
// short fails the mount with the recovery's refusal before the target
// starts; the file as saved mounts.
TEST_F(ImageBrowse, TheServedImageIsCheckedBeforeTheTargetStarts)
{
    testutil::SleepMovesClock clock;
    const std::string image = dir_ + "/image.vhdx";
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 4099);
    put(image, bytes);
    std::string sum = testutil::run_output("cksum < '" + image + "'");
    ASSERT_FALSE(sum.empty());
    sum.pop_back();
    ss_t *ss = fetchss_id(&id_, 1);
    ASSERT_NE(ss, nullptr);
    attrlist_set(&ss->ss_al, "*BBB_IMAGE_CKSUM", sum.c_str());
    errinfo *e = update_ss(ss);
    ss_rec_free(ss);
    ASSERT_EQ(e, nullptr) << e->text;
    disk_.access_mode = AFTD_ACCESS_LOCAL;

    struct {
        const char *what;
        std::string stored;  // the file's bytes; empty: no file open
        const char *text;
    } rows[] = {
        {"no file open", "", "the image file is not open on its device for its checksum"},
        {"one byte changed", bytes.substr(0, 2000000) + "x" + bytes.substr(2000001),
         "its save set recorded: the stored image is damaged."},
        {"cut short", bytes.substr(0, bytes.size() - 1), "is short of the"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        put(image, row.stored);
        desc_.fd = row.stored.empty() ? -1 : open(image.c_str(), O_RDONLY);
        std::string out;
        e = run(0, &out);
        if (desc_.fd >= 0)
            close(desc_.fd);
        EXPECT_NE(e, nullptr) << out;
        EXPECT_EQ(e ? e->structext.id : 0, 149122) << (e ? e->text : "");
        msg_free(e);
        EXPECT_NE(out.find("The stored image cannot be recovered: "), std::string::npos) << out;
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
        EXPECT_EQ(out.find("Starting the iSCSI server"), std::string::npos) << out;
        EXPECT_FALSE(exists(point_));
        if (exists(tools_ + "/qvriscsi.pid")) {
            ADD_FAILURE() << "a target started";
            // Stopped again: a failed case leaves no target running.
            msg_free(run(1, &out));
            unlink((tools_ + "/qvriscsi.pid").c_str());
        }
    }

    put(image, bytes);
    desc_.fd = open(image.c_str(), O_RDONLY);
    std::string out;
    e = run(0, &out);
    close(desc_.fd);
    ASSERT_EQ(e, nullptr) << (e->text ? e->text : "") << out;
    EXPECT_TRUE(exists(point_ + "/one")) << out;
    EXPECT_TRUE(exists(tools_ + "/qvriscsi.pid"));
    e = run(1, &out);
    EXPECT_EQ(e, nullptr) << out;
    EXPECT_FALSE(exists(point_)) << out;
}

}  // namespace browse_test
