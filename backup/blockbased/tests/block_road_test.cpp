// The image save's road through the stand-in server: an ext4 file volume
// with a populated tree, its used extents wrapped as a GPT disk in a dynamic
// VHDX, pumped in 512 KiB pieces through XdrDfaStream into a Client Direct
// save set on the stand-in media daemon's adv_file (disk) device, run in a
// private network namespace; the device file is then
// read back by qemu-img, sgdisk, e2fsck and debugfs.
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/direct_standins.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

using namespace blocktest;

// The stand-in appliance and the stand-in server with its media daemon on
// this thread's handle.
class BlockRoad : public DirectStandins {
protected:
    // The road test carries the DISABLED_ prefix and is started by BlockRoadPrivate; started any
    // other way it skips here, and gtest still runs TearDown then, with handle still null.
    void SetUp() override
    {
        DirectStandins::SetUp();
        dfa_switches_reset();
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside BlockRoadPrivate only";
        ASSERT_TRUE(server.start()) << server.error();
    }
    // The qvr_t outlives the fixture, so the pointers put into it are cleared: qvr_mm_handle names
    // the same handle that mm_exit has just been given, and sc_xdr.x_public the state that
    // dfsave_setup left.
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        mm_exit(&handle);
        t->qvr_mm_handle = nullptr;
        t->dfa_save = 0;
        t->sc.sc_mm_failed = 0;
        t->sc.sc_xdr.x_public = nullptr;
        dfa_switches_reset();
        DirectStandins::TearDown();
    }
    // The rules are written and the log emptied before the handle is made, so both are in place at
    // the first contact with the daemon. A failed ASSERT leaves just this helper; the caller goes
    // on.
    void mmd(const std::string &rules)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        handle = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle;
    }
    resdbt::StandIn server;
    mm_handle *handle = nullptr;
};

std::string sh(const std::string &command, int &status)
{
    return testutil::run_output(command + " 2>&1", &status);
}

// Used extents: everything but dumpe2fs's free block ranges.
ExtentList ext_used(const std::string &volume, int64_t &block_size)
{
    // Walks the free ranges in ascending order and emits the gaps between them; next is the first
    // block not yet accounted for. With 1024-byte blocks and a first free range of 100-199, the
    // extent is offset 0, length 102400, and next becomes 200.
    int status = -1;
    std::string text = testutil::run_output("/usr/sbin/dumpe2fs " + volume + " 2>/dev/null",
                                            &status);
    int64_t blocks = 0, next = 0;
    ExtentList used;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // dumpe2fs prints the superblock before the block groups, so block_size is set by the time
        // an extent is scaled with it.
        if (line.rfind("Block size:", 0) == 0)
            block_size = std::stoll(line.substr(11));
        else if (line.rfind("Block count:", 0) == 0)
            blocks = std::stoll(line.substr(12));
        // The two leading spaces pick out the lines of the block groups; the superblock's own free
        // block total starts in the first column. The 15 added to at steps over the matched text.
        size_t at = line.find("  Free blocks: ");
        if (at == std::string::npos)
            continue;
        std::istringstream list(line.substr(at + 15));
        for (std::string item; std::getline(list, item, ',');) {
            if (item.find_first_of("0123456789") == std::string::npos)
                continue;
            // stoll stops at the dash, so a is the first block of the range and b the last,
            // inclusive. Ranges that touch, such as 100-199 and 200-300, give no empty extent
            // between them.
            size_t dash = item.find('-');
            int64_t a = std::stoll(item),
                    b = dash == std::string::npos ? a : std::stoll(item.substr(dash + 1));
            if (a > next)
                used.push_back(StreamExtent{next * block_size, (a - next) * block_size, 0, 0});
            next = b + 1;
        }
    }
    // The blocks after the last free range; with no free range at all this is the whole volume.
    if (next < blocks)
        used.push_back(StreamExtent{next * block_size, (blocks - next) * block_size, 0, 0});
    return used;
}

TEST_F(BlockRoad, DISABLED_Ext4VolumeImageLandsOnTheDevice)
{
    for (const char *tool : {"/usr/sbin/mke2fs", "/usr/sbin/dumpe2fs", "/usr/sbin/e2fsck",
                             "/usr/sbin/debugfs", "/usr/bin/qemu-img", "/usr/sbin/sgdisk"})
        if (!have(tool))
            GTEST_SKIP() << "no " << tool;
    int status = -1;
    std::string tree = dir_ + "/tree";
    // The letters k are not zeros, so file data that got lost as a hole would show as a difference
    // in the comparisons below.
    std::string out = sh("mkdir -p " + tree + "/etc/conf " + tree + "/data && seq 1 20000 > " +
                             tree + "/data/numbers && head -c 3000000 /dev/zero | tr '\\0' 'k' > " +
                             tree + "/data/k && echo cfg > " + tree + "/etc/conf/a.cfg",
                         status);
    ASSERT_EQ(status, 0) << out;
    const int64_t size = 64ll << 20;
    out = sh("/usr/sbin/mke2fs -q -F -t ext4 -d " + tree + " " + dir_ + "/vol 65536k", status);
    ASSERT_EQ(status, 0) << out;
    int64_t block_size = 0;
    ExtentList used = ext_used(dir_ + "/vol", block_size);
    ASSERT_FALSE(used.empty());

    // An adv_file device: the save set is the dfapath file, which the storage
    // daemon has made.
    const std::string file = dir_ + "/ss77";
    std::ofstream(file).flush();
    mmd("device adv_file localhost /local - - 262144\ndfapath " + file + "\n");
    qvr_t *t = get_qvr_t_varp();
    t->sc.sc_xdr.x_public = nullptr;
    ssid_t id{};
    qjui_create(&id, 1, 77);
    attr *attrs = nullptr;
    ASSERT_EQ(dfsave_setup(&t->sc, attrs, &id), 1) << server.proc.read_file(QVRSIMD_MMD_LOG);
    auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
    ASSERT_NE(d, nullptr);

    int fd = open((dir_ + "/vol").c_str(), O_RDONLY);
    VolumeStream volume(fd, false, 524288, 512);
    volume.SetLength(size);
    // The layers take plain pointers to the one below them: volume, source, disk, image. Declared
    // in this order, a lower layer stays alive as long as those that read from it.
    std::unique_ptr<SparseWrapperStream> source(CreateSparseWrapperStream(&volume, used));
    uint64_t dsize = GetGptDiskSize(static_cast<uint64_t>(size), 512);
    // Rounds up to whole 4 MiB units: a dsize of 70000000 gives 17 units, 71303168 bytes, and an
    // exact multiple stays as it is. The builder gets both the rounded size and dsize.
    uint64_t s = (dsize + 4194303) / 4194304 * 4194304;
    GptVolumeBuilder gpt(s,
                         DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(
                                                            static_cast<int64_t>(s)),
                                                        static_cast<int64_t>(s)),
                         dsize);
    gpt.SetSource(source.get());
    std::unique_ptr<BuiltStream> disk(gpt.Build());
    VhdxImageBuilder images;
    images.SetSource(disk.get());
    ImageAttributes image_attrs;
    std::unique_ptr<DiskImageFilePlan> plan(images.CreateImagePlan(L"", image_attrs));
    std::unique_ptr<BuiltStream> image(plan->builder->Build());

    XDR x{};
    ASSERT_TRUE(xdrfr_create(&x, nullptr, qvr_ddchunk, 0));
    x.x_public = d;
    int64_t sent = 0;
    {
        // This scope ends the pump and the save stream before the XDR beneath them is flushed and
        // destroyed. The byte count is read after Flush.
        XdrDfaStream save(&x, false);
        StreamPump pump(image.get(), &save, 524288, false);
        pump.Run();
        save.Flush();
        sent = save.GetBytesTransferred();
    }
    ASSERT_GE(xdrfr_flush(&x, nullptr, 0), 0);
    int zero = 0;
    ASSERT_NE(qvr_ddchunk(&x, d->io_buffer, &zero), nullptr);
    // d still hangs on sc_xdr, which dfsave_done works with next, so this XDR lets go of it before
    // it is destroyed.
    x.x_public = nullptr;
    XDR_DESTROY(&x);
    close(fd);
    EXPECT_TRUE(dfsave_done(&t->sc, 1));
    EXPECT_EQ(sent, image->GetLength());
    images.PublishAttributes(false, image_attrs);
    EXPECT_EQ(image_attrs.Get("BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_FALSE(image_attrs.Get("BBB_VHDX_BAT_LENGTH").empty());
    // 38 characters are 32 hexadecimal digits, four hyphens and a pair of braces.
    EXPECT_EQ(image_attrs.Get("VHDX_GUID").size(), 38u);

    out = sh("qemu-img check -f vhdx " + file, status);
    EXPECT_EQ(status, 0) << out;
    out = sh("qemu-img convert -f vhdx -O raw " + file + " " + dir_ + "/raw", status);
    ASSERT_EQ(status, 0) << out;
    out = sh("/usr/sbin/sgdisk -v " + dir_ + "/raw", status);
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    // The partition starts 2 MiB into the disk. The comparison runs over the full 64 MiB, so the
    // ranges left out as free must read back as the volume file holds them too.
    out = sh("cmp -i 2097152:0 -n " + std::to_string(size) + " " + dir_ + "/raw " + dir_ + "/vol",
             status);
    EXPECT_EQ(status, 0) << out;
    // size >> 21 is 32 blocks of 2 MiB, and skip=1 passes over the 2 MiB before the partition.
    // With -f e2fsck checks even a file system marked clean, and with -n it changes nothing.
    out = sh("dd if=" + dir_ + "/raw of=" + dir_ +
                 "/part bs=2M skip=1 count=" + std::to_string(size >> 21) +
                 " status=none && /usr/sbin/e2fsck -fn " + dir_ + "/part",
             status);
    EXPECT_EQ(status, 0) << out;
    out = sh("mkdir " + dir_ + "/dump && /usr/sbin/debugfs -R 'rdump / " + dir_ + "/dump' " + dir_ +
                 "/part && diff -r --exclude=lost+found " + tree + " " + dir_ + "/dump",
             status);
    EXPECT_EQ(status, 0) << out;
}

// The road in its own network namespace, as the server's port map wants 111.
TEST(BlockRoadPrivate, Ext4VolumeImageLandsOnTheDevice)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("BlockRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // A road skipped inside (a tool missing) passes too: say so.
    if (r.output.find("[       OK ] BlockRoad.") == std::string::npos)
        GTEST_SKIP() << r.output;
}

}  // namespace
