// The image saves of a volume end to end: an ext4 volume file behind the LVM
// and write-tracker stand-ins, its full saved as a dynamic VHDX through the
// Client Direct save stream onto the stand-in media daemon's disk device,
// then, after files changed, its incremental as a virtual full on the
// stand-in appliance, synthesised from the full; each image read back by
// qemu-img, e2fsck and debugfs and compared with its snapshot. Also the
// refusals before data moves and the parent locator of a differencing image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/save/image_save.h"
#include "backup/blockbased/recovery/recover_context.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "backup/blockbased/save/zv_image_save.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjevent.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "backup/blockbased/tests/block_save_fixture.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace imagesavet {

using blocktest::have;

// The size is written out again as 64M for mke2fs in SetUp; the two have to agree, because
// check_image cuts exactly this many bytes out of the disk and compares them with the snapshot.
constexpr int64_t kVolume = 64ll << 20;

std::string sh(const std::string &command, int &status)
{
    return testutil::run_output(command + " 2>&1", &status);
}

void put_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A missing attribute reads as an empty text, which spares the string comparisons a null pointer.
// An expected "" therefore also means that the attribute may be absent.
const char *value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

// A small system root is built in the test's directory: a mount table, device files, LVM commands
// answered by one helper program, and an ext4 file as the volume. A test makes its variables with
// make_vars, starts the backup session, opens a save stream with open_save, runs the save under
// test and ends both. The save session lives in the thread's qvr_t, so one stream is open at a
// time. meta_ passes the full's attributes on to the incremental.
class ImageSave : public blocksavet::Road {
protected:
    void SetUp() override
    {
        // The skip leaves before the base is set up and before root_ has a value, and TearDown,
        // which still runs, goes by that.
        for (const char *tool :
             {"/sbin/mke2fs", "/usr/sbin/e2fsck", "/usr/sbin/debugfs", "/usr/bin/qemu-img"})
            if (!have(tool))
                GTEST_SKIP() << "no " << tool;
        blocksavet::Road::SetUp();
        if (HasFatalFailure())
            return;
        root_ = dir_ + "/root";
        tools_ = root_ + "/tools";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "' && cd '" + root_ +
                          "' && mkdir -p tools sbin bin usr/sbin etc dev/vg0 mnt/data wt content")
                             .c_str()),
                  0);
        // All the command names are links to one helper; what they answer is laid down below in
        // files named after them, such as vgs.out for output and vxinfo.exit for an exit status.
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        rooted_ = true;
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
        volume_ = root_ + "/dev/vg0/data";
        content_ = root_ + "/content";
        // The tree has a text file that one test later rewrites, three million equal bytes that
        // stay unchanged, and a nested file. It serves twice: as the source of the file system and
        // as the standard its dump is compared with.
        ASSERT_EQ(system(("mkdir -p '" + content_ + "/etc/conf' '" + content_ +
                          "/data' && seq 1 20000 > '" + content_ +
                          "/data/numbers' && head -c 3000000 /dev/zero | tr '\\0' 'k' > '" +
                          content_ + "/data/k' && echo cfg > '" + content_ + "/etc/conf/a.cfg'")
                             .c_str()),
                  0);
        int status = -1;
        // The -d option fills the file system from the directory without mounting it, so no
        // privileges are needed; -F lets mke2fs work on a plain file.
        std::string out = sh("/sbin/mke2fs -F -q -t ext4 -b 4096 -d '" + content_ + "' '" +
                                 volume_ + "' 64M",
                             status);
        ASSERT_EQ(status, 0) << out;
        // Nothing is really mounted: this line is what ties the mount point the save set names to
        // the volume file.
        put_file(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data ext4 rw 0 0\n");
        put_file(root_ + "/dev/qvrbbb-control", "");
        put_file(root_ + "/wt/volumes", volume_ + " time=100\n");
        put_file(tools_ + "/vgs.out", "  4194304,2559\n");
        put_file(tools_ + "/vxinfo.exit", "1");
        put_file(tools_ + "/lvdisplay.out", "  LV snapshot status     active destination\n");
        for (const char *hook : {"lvcreate.run", "lvremove.run"})
            put_file(tools_ + "/" + hook,
                     testutil::read_file(std::string(SNAPHELPER_HOOKS) + "/" + hook));
    }
    void TearDown() override
    {
        // make_vars registers its variables with blocksave_add and no test deletes them itself;
        // this call releases them while the test's root is still in force.
        bbb_free_all();
        attrlist_free(meta_);
        meta_ = nullptr;
        qvr_t *t = get_qvr_t_varp();
        // XDR_DESTROY calls through x_ops, which is null until a stream has been created. The
        // structure is then cleared so that the next test on this thread does not take it for a
        // live stream.
        if (t->sc.sc_xdr.x_ops)
            XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        unsetenv("SNAPHELPER_DIR");
        unsetenv("WTRACKER_DIR");
        if (rooted_)
            qj_set_sysroot(saved_root_);
        if (!root_.empty())
            blocksavet::Road::TearDown();
    }

    // The variables of the save set, owning the volume.
    blocksavevars *make_vars(int level, const char *name)
    {
        auto *vars = new blocksavedata;
        snprintf(vars->ssname, sizeof vars->ssname, "%s", (root_ + "/mnt/data").c_str());
        snprintf(vars->vhdx_name, sizeof vars->vhdx_name, "%s", name);
        snprintf(vars->vhdx_path, sizeof vars->vhdx_path, "..\\..\\07\\42\\%s", name);
        vars->level = level;
        vars->volume = WTFSVolume::openVolume(root_ + "/mnt/data/");
        blocksave_add(vars);
        return vars;
    }
    // A save refused before any data moved: no metadata, no image size, and
    // the save set's file still empty once its session is closed.
    void expect_nothing_saved(const blocksavevars *vars, dfile_info_t *d, const std::string &file)
    {
        EXPECT_EQ(meta_, nullptr);
        EXPECT_EQ(vars->image_size, 0);
        // Closing flushes the stream first, so bytes still waiting in its buffer would reach the
        // file and be seen by the size check.
        close_save(d);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << "nothing was written";
    }
    // A direct-file save session whose save stream is the thread's.
    dfile_info_t *open_save(const std::string &rules, uint32_t number)
    {
        // The rules tell the media daemon which device and path to hand out, so they must be in
        // place before dfsave_setup asks.
        mmd(rules);
        qvr_t *t = get_qvr_t_varp();
        if (t->sc.sc_xdr.x_ops)
            XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        ssid_t id{};
        qjui_create(&id, 1, number);
        EXPECT_EQ(dfsave_setup(&t->sc, nullptr, &id), 1) << mmd_log();
        // dfsave_setup leaves its session in x_public of the very XDR that xdrfr_create fills in
        // next, so the pointer is held in d and put back afterwards.
        auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
        // A function with a result cannot use ASSERT, so a failed setup comes back as null and the
        // caller has to check for it.
        if (!d)
            return nullptr;
        EXPECT_TRUE(xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ddchunk, 0));
        t->sc.sc_xdr.x_public = d;
        return d;
    }
    // The end of the save stream as the session writes it.
    void close_save(dfile_info_t *d)
    {
        qvr_t *t = get_qvr_t_varp();
        // Order matters here: buffered data goes out first, then a chunk of zero bytes marks the
        // end, and only then is the session finished. An ASSERT that fails leaves this function
        // only, not the test.
        ASSERT_GE(xdrfr_flush(&t->sc.sc_xdr, nullptr, 0), 0);
        int zero = 0;
        ASSERT_NE(qvr_ddchunk(&t->sc.sc_xdr, d->io_buffer, &zero), nullptr);
        // The pointer is taken out while the stream is destroyed and then put back into the
        // cleared structure, because dfsave_done finds its session there.
        t->sc.sc_xdr.x_public = nullptr;
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        t->sc.sc_xdr.x_public = d;
        EXPECT_TRUE(dfsave_done(&t->sc, 1));
    }
    // The image's volume equals the snapshot, its file system is clean and
    // holds the tree.
    void check_image(const std::string &file, const std::string &snapshot, const std::string &tree)
    {
        int status = -1;
        std::string out = sh("qemu-img check -f vhdx '" + file + "'", status);
        EXPECT_EQ(status, 0) << out;
        const std::string raw = dir_ + "/raw", part = dir_ + "/part";
        out = sh("rm -f '" + raw + "' && qemu-img convert -f vhdx -O raw '" + file + "' '" + raw +
                     "'",
                 status);
        ASSERT_EQ(status, 0) << out;
        // The disk's first 2 MiB hold the partition tables, so skip=1 starts at the volume and
        // 67108864 >> 21 = 32 blocks cover it exactly. cmp then demands every byte, free space
        // included.
        out = sh("dd if='" + raw + "' of='" + part +
                     "' bs=2M skip=1 count=" + std::to_string(kVolume >> 21) +
                     " status=none && cmp '" + part + "' '" + snapshot + "'",
                 status);
        EXPECT_EQ(status, 0) << out;
        out = sh("/usr/sbin/e2fsck -fn '" + part + "'", status);
        EXPECT_EQ(status, 0) << out;
        // The tree is dumped without a mount. mke2fs makes lost+found itself, so it is left out of
        // the comparison.
        out = sh("rm -rf '" + dir_ + "/dump' && mkdir '" + dir_ +
                     "/dump' && /usr/sbin/debugfs -R 'rdump / " + dir_ + "/dump' '" + part +
                     "' && diff -r --exclude=lost+found '" + tree + "' '" + dir_ + "/dump'",
                 status);
        EXPECT_EQ(status, 0) << out;
    }
    // Called after open_save, so that the calls counted later are those of the save under test
    // alone.
    void clear_zv_calls() { std::ofstream(dir_ + "/zv/calls.log", std::ios::trunc); }
    std::string snapshot_copy(const std::string &shadow, const std::string &name)
    {
        // The comparisons come after the backup session has ended, when the shadow need not exist
        // any more, so they use this copy.
        const std::string copy = dir_ + "/" + name;
        int status = -1;
        std::string out = sh("cp '" + shadow + "' '" + copy + "'", status);
        EXPECT_EQ(status, 0) << out;
        return copy;
    }
    // The previous save set as the media database gives it: the full's
    // metadata and its place on the appliance.
    ss_lst *previous_of(const attr *metadata, const std::string &zv_path, bool with_path = true)
    {
        // Built with calloc and strdup, as for a list that C code frees. The test puts it in
        // prev_ss and lets go of it.
        auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        node->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss_t *ss = node->ss;
        qjui_create(&ss->ss_ssid, 1, 77);
        ss->ss_name = strdup((root_ + "/mnt/data").c_str());
        ss->ss_host = strdup("blockhost");
        ss->ss_time = 1000;
        ss->ss_size = 12345;
        // A copy, so that the caller keeps its own list: meta_ serves several rows of the refusal
        // test.
        ss->ss_al = attrlist_dup(const_cast<attr *>(metadata));
        // Without this attribute the previous image cannot be found on the appliance, which is the
        // first refusal tested below.
        if (with_path)
            attrlist_set(&ss->ss_al, "*SAVESET_ZV_PATH", zv_path.c_str());
        ss->ss_clones.ss_clones_len = 1;
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(calloc(1, sizeof(ssclone_t)));
        ss->ss_clones.ss_clones_val[0].ssc_cloneid = 4242;
        return node;
    }
    // A full on the disk device: the image file and its metadata in meta_.
    blocksavevars *save_full(std::string &file, std::string &snapshot)
    {
        blocksavevars *vars = make_vars(0, "1234");
        // The session has to be started before the extents and the shadow are asked for: both
        // describe its snapshot.
        vars->volume->startBackupSession(1000, 11);
        ExtentList extents;
        vars->volume->getBackupExtents(extents);
        const std::string shadow = vars->volume->getVolumeShadow();
        snapshot = snapshot_copy(shadow, "snap1");
        file = dir_ + "/ss77";
        put_file(file, "");
        dfile_info_t *d =
            open_save("device adv_file localhost /local - - 262144\ndfapath " + file + "\n", 77);
        if (!d)
            return nullptr;
        errinfo *e = OutputVHDxBackupStream(shadow.c_str(), extents, &meta_, vars);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        msg_free(e);
        // The stream is closed before the commit, so the session is committed only with the whole
        // image in the file.
        close_save(d);
        vars->volume->CommitBackupSession();
        return vars;
    }

    std::string root_, tools_, volume_, content_, saved_root_;
    bool rooted_ = false;
    attr *meta_ = nullptr;
};

// The full is saved, laid on the appliance and named as the previous save set; then the volume is
// changed and the incremental writes what changed, the rest being taken from the full. Both images
// must be complete disks, equal to their own snapshots.
TEST_F(ImageSave, FullThenVirtualFullOnTheAppliance)
{
    std::string full, snap1;
    blocksavevars *vars = save_full(full, snap1);
    ASSERT_NE(vars, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_EQ(vars->image_size, st.st_size);
    check_image(full, snap1, content_);
    EXPECT_STREQ(value_of(meta_, "*BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_STRNE(value_of(meta_, "*BBB_VHDX_BAT_LENGTH"), "");
    EXPECT_EQ(strlen(value_of(meta_, "*VHDX_GUID")), 38u);
    EXPECT_STREQ(value_of(meta_, "*VHDX_PATH"), "..\\..\\07\\42\\1234");
    EXPECT_STREQ(value_of(meta_, "*BBB_START_VOLUME_OFFSET"), "2097152");
    EXPECT_STREQ(value_of(meta_, "*BBB_BACKUP_VOLUME_LENGTH"), "67108864");
    EXPECT_EQ(value_of(meta_, "*VOLUME_GUID"), vars->volume->getVolumeUUID());
    // The stored file's checksum as cksum prints it.
    int summed = -1;
    // cksum reads standard input, so it prints no file name; the newline added on the left is the
    // one that ends its output.
    EXPECT_EQ(std::string(value_of(meta_, "*BBB_IMAGE_CKSUM")) + "\n",
              sh("cksum < '" + full + "'", summed));

    // The full lies on the appliance; files change and the tracker switches.
    int status = -1;
    std::string out = sh("cp '" + full + "' '" + dir_ + "/zv/hosts/zv1/fs/unit1/prev.vhdx'",
                         status);
    ASSERT_EQ(status, 0) << out;
    // The tree in content_ changes together with the volume, because check_image compares the
    // second image with it.
    put_file(content_ + "/data/new", std::string(700000, 'n'));
    // The file numbers is removed before it is written again, because debugfs does not overwrite a
    // file that exists.
    out = sh("cd '" + content_ + "' && /usr/sbin/debugfs -w -R 'write data/new data/new' '" +
                 volume_ +
                 "' && seq 5 9 > data/numbers && /usr/sbin/debugfs -w -R 'rm data/numbers' '" +
                 volume_ + "' && /usr/sbin/debugfs -w -R 'write data/numbers data/numbers' '" +
                 volume_ + "'",
             status);
    ASSERT_EQ(status, 0) << out;
    const int fd = open(volume_.c_str(), O_RDONLY);
    ASSERT_EQ(wt_switch_bitmap(fd), 0);
    close(fd);

    blocksavevars *incr = make_vars(10, "1235");
    incr->prev_ss = previous_of(meta_, "/unit1/prev.vhdx");
    incr->volume->startBackupSession(2000, 7);
    ExtentList changed;
    incr->volume->getBackupExtents(changed);
    // With no changed extent the second image would be the first one again and prove nothing about
    // merging.
    ASSERT_FALSE(changed.empty());
    const std::string shadow = incr->volume->getVolumeShadow();
    const std::string snap2 = snapshot_copy(shadow, "snap2");
    // The returned session is not kept: blocksave_write_virtual_full ends it itself, so close_save
    // must not follow. The null from dfa_get_dfile further down confirms that.
    ASSERT_NE(open_save("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/ss78\n", 78),
              nullptr);
    clear_zv_calls();
    attr *meta2 = nullptr;
    errinfo *e = blocksave_write_virtual_full(incr, "localhost", shadow.c_str(), changed, &meta2);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    msg_free(e);
    incr->volume->CommitBackupSession();

    const std::string vfull = dir_ + "/zv/hosts/zv1/fs/unit1/ss78";
    ASSERT_EQ(stat(vfull.c_str(), &st), 0);
    EXPECT_EQ(incr->image_size, st.st_size);
    check_image(vfull, snap2, content_);
    // Unchanged blocks came from the full on the appliance; the size was
    // pre-committed synchronously at the end.
    EXPECT_FALSE(zv_calls("zvp_synthesize_file").empty());
    const auto pre = mmd_lines("precommit");
    ASSERT_FALSE(pre.empty()) << mmd_log();
    EXPECT_EQ(pre.back(), "precommit " + std::to_string(st.st_size) + " 0");
    EXPECT_EQ(dfa_get_dfile(get_qvr_t_varp()), nullptr) << "the direct-file save is ended";
    EXPECT_STREQ(value_of(meta2, "*BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_STREQ(value_of(meta2, "*VHDX_PATH"), "..\\..\\07\\42\\1235");
    // The appliance made the unchanged blocks: no checksum of bytes never seen.
    EXPECT_STREQ(value_of(meta2, "*BBB_IMAGE_CKSUM"), "");
    attrlist_free(meta2);
}

TEST_F(ImageSave, VirtualFullOnAScaleOutUnitTakesTheFirstHostThatAnswers)
{
    std::string full, snap1;
    blocksavevars *vars = save_full(full, snap1);
    ASSERT_NE(vars, nullptr);
    put("zv/hosts/zv1/users", "alice secret rw\nvault secret rw\n");
    int status = -1;
    std::string out = sh("cp '" + full + "' '" + dir_ + "/zv/hosts/zv1/fs/unit1/prev.vhdx'",
                         status);
    ASSERT_EQ(status, 0) << out;
    put_file(content_ + "/data/more", std::string(300000, 'm'));
    out = sh("cd '" + content_ + "' && /usr/sbin/debugfs -w -R 'write data/more data/more' '" +
                 volume_ + "'",
             status);
    ASSERT_EQ(status, 0) << out;
    const int fd = open(volume_.c_str(), O_RDONLY);
    ASSERT_EQ(wt_switch_bitmap(fd), 0);
    close(fd);

    blocksavevars *incr = make_vars(10, "1237");
    incr->prev_ss = previous_of(meta_, "/prev.vhdx");
    incr->volume->startBackupSession(2000, 7);
    ExtentList changed;
    incr->volume->getBackupExtents(changed);
    const std::string shadow = incr->volume->getVolumeShadow();
    const std::string snap2 = snapshot_copy(shadow, "snap2");
    ASSERT_NE(open_save("device Gridvane zv1 unit1 vault:123 secret 131072 nohost,zv1\n"
                        "dfapath /ss81\n",
                        81),
              nullptr);
    clear_zv_calls();
    attr *meta2 = nullptr;
    std::string said;
    errinfo *e = nullptr;
    said = testutil::capture_stderr(dir_ + "/err", [&] {
        e = blocksave_write_virtual_full(incr, "localhost", shadow.c_str(), changed, &meta2);
    });
    EXPECT_EQ(e, nullptr) << (e ? e->text : "") << said;
    msg_free(e);
    incr->volume->CommitBackupSession();
    attrlist_free(meta2);
    check_image(dir_ + "/zv/hosts/zv1/fs/unit1/ss81", snap2, content_);
    const auto connects = zv_calls("zvp_connect_with_config");
    // Exactly two: the first host is tried once and not again, then the second, in the order of
    // the device line.
    ASSERT_EQ(connects.size(), 2u) << testutil::read_file(dir_ + "/zv/calls.log");
    EXPECT_NE(connects[0].find(" nohost "), std::string::npos) << connects[0];
    EXPECT_NE(connects[1].find(" zv1 "), std::string::npos) << connects[1];
    EXPECT_FALSE(said.empty()) << "the first host's refusal is printed";
}

TEST_F(ImageSave, VirtualFullRefusalsCloseEverything)
{
    std::string full, snap1;
    blocksavevars *vars = save_full(full, snap1);
    ASSERT_NE(vars, nullptr);
    const int fd = open(volume_.c_str(), O_RDONLY);
    ASSERT_EQ(wt_switch_bitmap(fd), 0);
    close(fd);
    // Row by row the save gets further. With no path it stops before it connects, so nothing is
    // closed and the session stays open. With a missing previous file the new file is already
    // open: two closes with the session's own. With a refused precommit the previous file is open
    // too, which makes three.
    const struct {
        bool with_path;
        const char *zv_path;
        const char *rules;
        int message;  // the result's number; 0: any failure
        bool connects;
        size_t closes;     // the session's own file, then each file opened
        int first_handle;  // the appliance's first file handle
    } rows[] = {
        {false, "", "", 142961, false, 0, 1000},
        {true, "/unit1/missing.vhdx", "", 0, true, 2, 1000},
        // Handle 0 is a handle too: the new file given it is closed as well.
        {true, "/unit1/missing.vhdx", "", 0, true, 2, 0},
        {true, "/unit1/prev.vhdx", "refuseprecommit 5\n", 0, true, 3, 1000},
    };
    int status = -1;
    std::string out = sh("cp '" + full + "' '" + dir_ + "/zv/hosts/zv1/fs/unit1/prev.vhdx'",
                         status);
    ASSERT_EQ(status, 0) << out;
    for (const auto &row : rows) {
        // Frees the variables registered so far, in the first round those of save_full, so vars
        // must not be used after this.
        bbb_free_all();
        blocksavevars *incr = make_vars(10, "1236");
        incr->prev_ss = previous_of(meta_, row.zv_path, row.with_path);
        incr->volume->startBackupSession(2000, 7);
        ExtentList changed;
        incr->volume->getBackupExtents(changed);
        const std::string shadow = incr->volume->getVolumeShadow();
        std::ofstream(dir_ + "/zv/faults") << "fdbase " << row.first_handle << "\n";
        ASSERT_NE(open_save(std::string("device Stovane zv1 /unit1 alice secret 262144\n") +
                                "dfapath /unit1/ss79\n" + row.rules,
                            79),
                  nullptr);
        clear_zv_calls();
        attr *meta2 = nullptr;
        errinfo *e = blocksave_write_virtual_full(incr, "localhost", shadow.c_str(), changed,
                                                  &meta2);
        ASSERT_NE(e, nullptr) << row.zv_path;
        if (row.message) {
            EXPECT_EQ(static_cast<int>(e->structext.id), row.message);
        }
        msg_free(e);
        EXPECT_EQ(meta2, nullptr) << "no image attributes for a failed image";
        attrlist_free(meta2);
        EXPECT_EQ(zv_calls("zvp_connect").empty(), !row.connects) << row.zv_path;
        // Every appliance file opened was closed again, the save ended.
        EXPECT_EQ(zv_calls("zvp_close").size(), row.closes) << row.zv_path;
        // Ours and, with the save's end, the session's connection.
        EXPECT_EQ(zv_calls("zvp_disconnect").size(), row.connects ? 2u : 0u) << row.zv_path;
        EXPECT_EQ(dfa_get_dfile(get_qvr_t_varp()) == nullptr, row.connects) << row.zv_path;
        incr->volume->abortBackupSession();
        // Only the row that never connected leaves the session open, so it alone has to close it
        // at the end of the round.
        if (!row.with_path)
            close_save(static_cast<dfile_info_t *>(get_qvr_t_varp()->sc.sc_xdr.x_public));
    }
}

TEST_F(ImageSave, RefusedBeforeAnyDataMoves)
{
    blocksavevars *vars = make_vars(0, "1250");
    ExtentList extents = blocktest::L({{0, 4096}});
    // No direct-file save session: no stream to write to.
    errinfo *e = OutputVHDxBackupStream(volume_.c_str(), extents, &meta_, vars);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->structext.id), 117685);
    msg_free(e);
    const std::string file = dir_ + "/ss82";
    put_file(file, "");
    dfile_info_t *d =
        open_save("device adv_file localhost /local - - 262144\ndfapath " + file + "\n", 82);
    ASSERT_NE(d, nullptr);
    const std::string missing = root_ + "/dev/vg0/none";
    e = OutputVHDxBackupStream(missing.c_str(), extents, &meta_, vars);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->structext.id), 117684);
    // System errors are carried as 15000 plus errno: ENOENT is 2, so the code is 15002.
    EXPECT_EQ(e->code, 15000 + ENOENT);
    msg_free(e);
    BbbRecoverContext ctx{};
    e = OutputZVVHDxBackupStream(&ctx, missing.c_str(), extents, &meta_, vars);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->structext.id), 101569);
    EXPECT_EQ(e->code, 15000 + ENOENT);
    msg_free(e);
    // The session was opened before both refusals; closing it here shows that neither put a byte
    // into its stream.
    expect_nothing_saved(vars, d, file);
}

// A volume whose disk would pass 64 TiB: both writes refuse it with 101571
// before a byte moves, and say so to their caller. The volume is a sparse
// file on tmpfs, which holds one that long (ext4 stops at 16 TiB).
TEST_F(ImageSave, VolumePast64TiBIsRefusedBeforeAnyDataMoves)
{
    // The directory is wanted on tmpfs, so TMPDIR points there just for this call. The old value
    // is copied first, since setenv may invalidate the pointer from getenv.
    const char *had = getenv("TMPDIR");
    const std::string kept = had ? had : "";
    setenv("TMPDIR", "/dev/shm", 1);
    const std::string shm = testutil::make_temp_dir("bigvol");
    if (had)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    if (shm.empty())
        GTEST_SKIP() << "no /dev/shm";
    const std::string big = shm + "/volume";
    put_file(big, "");
    // truncate gives the file its length of 70368744177664 bytes without storing data; where the
    // file system refuses that, the test is skipped.
    if (truncate(big.c_str(), int64_t{64} << 40) != 0)
        GTEST_SKIP() << "no 64 TiB file on /dev/shm: " << strerror(errno);
    ASSERT_EQ(mkdir((root_ + "/mnt/big").c_str(), 0700), 0);
    put_file(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data ext4 rw 0 0\n" + big + " " +
                                      root_ + "/mnt/big ext4 rw 0 0\n");
    // make_vars is tied to mnt/data, so the variables for the second mount point are filled in
    // here and registered in the same way.
    auto *vars = new blocksavedata;
    snprintf(vars->ssname, sizeof vars->ssname, "%s", (root_ + "/mnt/big").c_str());
    snprintf(vars->vhdx_path, sizeof vars->vhdx_path, "%s", "..\\..\\07\\42\\1260");
    vars->volume = WTFSVolume::openVolume(root_ + "/mnt/big/");
    blocksave_add(vars);
    // The volume alone is already 64 TiB; whatever the partition tables add takes the disk past
    // the limit.
    ASSERT_EQ(vars->volume->getVolumeLength(), uint64_t{64} << 40);
    const std::string file = dir_ + "/ss83";
    put_file(file, "");
    dfile_info_t *d =
        open_save("device adv_file localhost /local - - 262144\ndfapath " + file + "\n", 83);
    ASSERT_NE(d, nullptr);
    // Only 4 KiB would have to be copied, so the refusal follows from the volume's length and not
    // from the amount of data.
    const ExtentList extents = blocktest::L({{0, 4096}});
    errinfo *e = OutputVHDxBackupStream(big.c_str(), extents, &meta_, vars);
    ASSERT_NE(e, nullptr) << "the save stream was written";
    EXPECT_EQ(static_cast<int>(e->structext.id), 101571);
    msg_free(e);
    BbbRecoverContext ctx{};
    e = OutputZVVHDxBackupStream(&ctx, big.c_str(), extents, &meta_, vars);
    ASSERT_NE(e, nullptr) << "the appliance file was written";
    EXPECT_EQ(static_cast<int>(e->structext.id), 101571);
    msg_free(e);
    // Refused before the save's device was asked for: its file is still open.
    EXPECT_NE(dfa_get_dfile(get_qvr_t_varp()), nullptr);
    expect_nothing_saved(vars, d, file);
    bbb_free_all();
    testutil::remove_tree(shm);
}

TEST_F(ImageSave, DifferencingImageWithOnlyTheParentLinkage)
{
    blocksavevars *vars = make_vars(10, "1240");
    attr *prev_meta = nullptr;
    // The previous save set has a GUID but no path, so the child can name its parent by linkage
    // alone.
    attrlist_set(&prev_meta, "*VHDX_GUID", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    vars->prev_ss = previous_of(prev_meta, "", false);
    attrlist_free(prev_meta);
    vars->volume->startBackupSession(1000, 11);
    ExtentList extents;
    vars->volume->getBackupExtents(extents);
    const std::string shadow = vars->volume->getVolumeShadow();
    const std::string file = dir_ + "/ss80";
    put_file(file, "");
    dfile_info_t *d =
        open_save("device adv_file localhost /local - - 262144\ndfapath " + file + "\n", 80);
    ASSERT_NE(d, nullptr);
    // The same call as for a full; the level of 10 and the previous save set make it a
    // differencing image.
    errinfo *e = OutputVHDxBackupStream(shadow.c_str(), extents, &meta_, vars);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    msg_free(e);
    close_save(d);
    // The parent locator's keys are UTF-16 texts in the metadata region.
    const std::string bytes = testutil::read_file(file);
    // Puts a zero byte after each character, which is UTF-16 little-endian as long as the text is
    // ASCII.
    auto utf16 = [](const std::string &s) {
        std::string out;
        for (char c : s)
            out += std::string{c, '\0'};
        return out;
    };
    EXPECT_NE(bytes.find(utf16("parent_linkage")), std::string::npos);
    EXPECT_NE(bytes.find(utf16("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")), std::string::npos);
    EXPECT_EQ(bytes.find(utf16("relative_path")), std::string::npos);
    EXPECT_EQ(bytes.find(utf16("absolute_win32_path")), std::string::npos);
    vars->volume->abortBackupSession();
}

TEST(ImageSaveSize, DiskSizeRoundsToFourMiBAndStopsAt64TiB)
{
    constexpr uint64_t kTiB = uint64_t{1} << 40, kMiB = uint64_t{1} << 20;
    // 2 MiB in front, 67 sectors and 128 MiB behind a volume from 16 GiB on.
    const uint64_t exact = 64 * kTiB - 2 * kMiB - 67 * 512 - 128 * kMiB;
    uint64_t unrounded = 0;
    EXPECT_EQ(blocksave_image_disk_size(exact, &unrounded), 64 * kTiB);
    EXPECT_EQ(unrounded, 64 * kTiB) << "a multiple of 4 MiB stays";
    // 64 + 2 + 32 = 98 MiB and 34304 bytes, rounded up to 100 MiB. A volume this small has 32 MiB
    // behind it instead of 128.
    const uint64_t small = blocksave_image_disk_size(64 * kMiB, &unrounded);
    EXPECT_EQ(unrounded, 64 * kMiB + 2 * kMiB + 67 * 512 + 32 * kMiB);
    EXPECT_EQ(small, 100 * kMiB);
    try {
        // The last size accepted fills 64 TiB to the byte; one more sector would round up to 64
        // TiB + 4 MiB. The error is thrown as a pointer, so the handler has to free it.
        blocksave_image_disk_size(exact + 512, &unrounded);
        ADD_FAILURE() << "one sector more was accepted";
    } catch (errinfo *e) {
        EXPECT_EQ(static_cast<int>(e->structext.id), 101571);
        msg_free(e);
    }
}

TEST(ImageSaveAttributes, RepeatedKeysGetASecondValue)
{
    blocksavedata vars;
    snprintf(vars.vhdx_path, sizeof vars.vhdx_path, "%s", "..\\..\\01\\02\\9");
    ImageAttributes attributes;
    attributes.Add("VHDX_GUID", "{A}");
    attributes.AddWide(L"WIDE_KEY", L"wide value");
    GptVolumeBuilder gpt(8 << 20, DiskGeometry::ForCapacity(8 << 20), 8 << 20);
    attr *metadata = nullptr;
    // The list already holds a value under a key that the publishing also sets: the new one is
    // appended behind it and the old one kept.
    attrlist_set(&metadata, "*VHDX_PATH", "earlier");
    blocksave_publish_image_attributes(&vars, gpt, attributes, &metadata);
    const attr *path = attrlist_find(metadata, "*VHDX_PATH");
    ASSERT_NE(path, nullptr);
    ASSERT_NE(path->values, nullptr);
    ASSERT_NE(path->values->next, nullptr);
    EXPECT_STREQ(path->values->text, "earlier");
    EXPECT_STREQ(path->values->next->text, "..\\..\\01\\02\\9");
    EXPECT_STREQ(value_of(metadata, "*VHDX_GUID"), "{A}");
    EXPECT_STREQ(value_of(metadata, "*WIDE_KEY"), "wide value");
    attrlist_free(metadata);
}

TEST(RecoverContext, FillOfThreeSaveSets)
{
    ss_lst *list = nullptr;
    // Each node is put in front of the list, so counting down gives vol1, vol2, vol3. Only the
    // first has host1, which shows that the client comes from the head of the list.
    for (int i = 3; i >= 1; --i) {
        auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        node->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        qjui_create(&node->ss->ss_ssid, 1, 100 + i);
        node->ss->ss_name = strdup(("/vol" + std::to_string(i)).c_str());
        node->ss->ss_host = strdup(i == 1 ? "host1" : "other");
        node->ss->ss_time = 1000 * i;
        node->ss->ss_size = 10 * i;
        node->next = list;
        list = node;
    }
    BbbRecoverContext ctx{};
    bbb_recover_context_fill("server1", list, &ctx);
    EXPECT_STREQ(ctx.server, "server1");
    EXPECT_STREQ(ctx.client, "host1");
    EXPECT_STREQ(ctx.ssname, "/vol1");
    EXPECT_EQ(ctx.savetime, 1000);
    EXPECT_EQ(qjui_get_private(&ctx.ssid), 101u);
    EXPECT_EQ(ctx.total_size, 60u);
    int n = 0;
    // One entry for each save set, in the same order, each with a single chunk from 0 up to the
    // save set's size.
    for (const rlist_t *r = ctx.rlist; r; r = r->next, ++n) {
        EXPECT_EQ(r->savetime, 1000 * (n + 1));
        EXPECT_EQ(qjui_get_private(&r->ssid), static_cast<uint32_t>(101 + n));
        ASSERT_NE(r->chunks, nullptr);
        ASSERT_EQ(r->chunks->rc_list.rc_len, 1u);
        EXPECT_EQ(r->chunks->rc_list.rc_val[0].low, 0u);
        EXPECT_EQ(r->chunks->rc_list.rc_val[0].high, static_cast<uint64_t>(10 * (n + 1)));
    }
    EXPECT_EQ(n, 3);
    // A client set before the fill stays.
    BbbRecoverContext kept{};
    // Made with strdup because bbb_recover_context_free releases the field. The same list is used
    // again: a fill reads it without taking it over, and so the test frees it at the end.
    kept.client = strdup("mine");
    bbb_recover_context_fill("s", list, &kept);
    EXPECT_STREQ(kept.client, "mine");
    bbb_recover_context_free(&kept);
    bbb_recover_context_free(&ctx);
    EXPECT_EQ(ctx.rlist, nullptr);
    EXPECT_EQ(ctx.server, nullptr);
    ss_lst_free_all(list);
}

TEST(RecoverContext, WhichSessionStartsAreTriedAgain)
{
    int severe = 0;
    // This error does not touch the counter, so a hundred tries in a row are all allowed.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(bbb_recover_start_retryable(20008, &severe));
    EXPECT_EQ(severe, 0);
    // This one is counted: fifteen tries pass and the sixteenth is refused.
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(bbb_recover_start_retryable(24001, &severe)) << i;
    EXPECT_FALSE(bbb_recover_start_retryable(24001, &severe));
    // The counter is spent from here on. 21001 is refused with it, while 53001 and -13 are still
    // retried, so the limit does not apply to those two.
    EXPECT_FALSE(bbb_recover_start_retryable(21001, &severe));
    EXPECT_TRUE(bbb_recover_start_retryable(53001, &severe));
    EXPECT_TRUE(bbb_recover_start_retryable(-13, &severe));
    EXPECT_FALSE(bbb_recover_start_retryable(55000, &severe));
}

}  // namespace imagesavet

namespace imagesavet {

// No server answers: the routine gives up within its hour of the one
// clock, posts that the recover did not start, and still signals ready so
// that the driver waiting on it reads the absent recover information.
TEST(RecoverSession, NoServerEndsWithReadyAndNoInformation)
{
    // Sleeps advance this clock instead of passing real time, so the hour of retries is over
    // quickly.
    testutil::SleepMovesClock clock;
    BbbRecoverContext ctx{};
    ss_lst node{};
    ss_t ss{};
    ss.ss_name = const_cast<char *>("/mnt/data");
    ss.ss_host = const_cast<char *>("blockhost");
    ss.ss_size = 10;
    ss.ss_time = 1000;
    node.ss = &ss;
    bbb_recover_context_fill("127.0.0.1", &node, &ctx);
    // Both events exist before the session starts, since it signals ready even when it fails.
    ctx.ready = qj_event_new();
    ctx.done = qj_event_new();
    std::string said;
    int result = 0;
    said = testutil::capture_stderr(testutil::make_temp_dir("rcs") + "/err",
                                    [&] { result = bbb_recover_session(&ctx); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctx.recv_info, nullptr);
    EXPECT_NE(said.find("Cannot start recover with server."), std::string::npos) << said;
    // At the hour it stops: not one pause of 10 s more.
    EXPECT_LT(clock.slept(), int64_t{3600} * 1000 + 10000) << said;
    // Fewer than 3600000 ms would mean that it gave up before the hour was over.
    EXPECT_GE(clock.slept(), int64_t{3600} * 1000) << said;
    EXPECT_EQ(qj_event_wait(ctx.ready), 0);
    bbb_recover_context_free(&ctx);
}

}  // namespace imagesavet
