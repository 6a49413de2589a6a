// A full image on a file-type device written back through the stand-in
// media daemon (qvrsimd: dar 58, read 57, Client Direct 53 answering the
// range last asked for): every block the BAT maps lands at its volume
// position, the final partial block is written (as zeros when unmapped), the
// rest of the target stays as it was. The range lists a positioning builds,
// and the streams' refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "mysql/restore/image_mmd_stream.h"
#include "mysql/restore/image_volume_restore.h"
#include "mysql/restore/tests/image_test_util.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

using imagetest::kMiB;
using imagetest::L;

// One piece node: save time, ssid 42, one chunk {0, length}.
struct Piece {
    // node points at chunks and chunks at chunk, all inside this same object, so a Piece must stay
    // where it was built: the pointers in a copy would still lead into the original.
    clist_t chunk;
    rchnk_t chunks{};
    rlist_t node{};
    Piece(int64_t savetime, uint64_t length, rlist_t *next = nullptr) : chunk{0, length, 0}
    {
        chunks.rc_list.rc_len = 1;
        chunks.rc_list.rc_val = &chunk;
        node.chunks = &chunks;
        node.savetime = savetime;
        qjui_create(&node.ssid, 1, 42);
        // next is only borrowed, so the piece it names must be declared first and outlive this
        // one; chains are therefore written from the tail back.
        node.next = next;
    }
};

// Unlike a Piece's node, this one is on the heap because the tests hand it to free_rlist. calloc
// leaves chunks and next null, so it must not be passed to text_of, which reads chunks unchecked.
rlist_t *heap_node()
{
    auto *list = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
    qjui_create(&list->ssid, 1, 42);
    list->savetime = 1700000000;
    return list;
}

// Writes each node as "[savetime low+high ...]", so one string comparison checks node order,
// grouping and chunks together. A null list gives "".
std::string text_of(const rlist_t *list)
{
    std::string out;
    for (; list; list = list->next) {
        out += "[" + std::to_string(list->savetime);
        for (uint32_t i = 0; i < list->chunks->rc_list.rc_len; ++i)
            out += " " + std::to_string(list->chunks->rc_list.rc_val[i].low) + "+" +
                   std::to_string(list->chunks->rc_list.rc_val[i].high);
        out += "]";
    }
    return out;
}

TEST(ImageMmd, RangeListsFollowThePieces)
{
    // Three pieces of 1000 bytes lie end to end and cover 0 to 2999, the first two sharing save
    // time 200. Offset 1900 is 900 into the second piece, which has 100 bytes left, so the other
    // 100 start at 0 of the third. 2900+200 ends at 3100, past the last piece, and is refused.
    Piece third(300, 1000);
    Piece second(200, 1000, &third.node);
    Piece first(200, 1000, &second.node);
    struct {
        uint64_t offset, length;
        int result;
        const char *list;
    } rows[] = {
        {10, 20, 1, "[200 10+20]"},
        // One save time, two pieces: one node, each chunk relative to its piece.
        {900, 200, 1, "[200 900+100 0+100]"},
        {1900, 200, 1, "[200 900+100][300 0+100]"},
        {2900, 200, 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.offset);
        recstream_info rs{};
        EXPECT_EQ(rlist_for_range(&rs, row.offset, row.length, &first.node), row.result);
        // The list's content is checked only for an accepted range, but rs.list is released either
        // way, as every row starts with a fresh rs.
        if (row.result) {
            EXPECT_EQ(text_of(rs.list), row.list);
        }
        free_rlist(rs.list);
    }
}

TEST(ImageMmd, StreamsRefuseWhatTheyCannotDo)
{
    Piece piece(1, 100);
    recstream_info rs{};
    XdrMmdStream media(nullptr, &rs, &piece.node);
    // The braced types choose the overload: a signed offset here, an unsigned offset with an
    // unsigned length in the positioning below.
    EXPECT_THROW(media.Seek(int64_t{0}, 0), std::runtime_error);
    EXPECT_THROW(media.Write(nullptr, 0, 0), std::runtime_error);
    // No recover list to take the ssid from: a positioning fails, never reads.
    EXPECT_THROW(media.Seek(uint64_t{0}, uint64_t{10}), std::runtime_error);
    std::vector<uint8_t> bat(8 * 4, 0);
    TapeVolumeStream tape(&media, bat.data(), 4, 0);
    EXPECT_EQ(tape.GetExtents().size(), 1u);
    // Caught by hand because the message is compared too; ADD_FAILURE covers a Seek that returns
    // without throwing.
    try {
        tape.Seek(-1, 1);
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "VolumeStream failure, Attempt to move before beginning of disk");
    }
    // The refused move must not have changed the position.
    EXPECT_EQ(tape.GetPosition(), 0);
    EXPECT_THROW(tape.Seek(0, 0), std::runtime_error);
    EXPECT_THROW(tape.Write(nullptr, 0, 0), std::runtime_error);
    uint8_t buffer[16];
    // Nothing asked reads nothing, even before the stream is open; less is refused.
    EXPECT_EQ(media.Read(buffer, 0, 0), 0);
    EXPECT_THROW(media.Read(buffer, 0, -1), std::runtime_error);
    // Sixteen bytes from 8 before the 2 MiB boundary would end 8 bytes inside the next block.
    tape.SetPosition(2 * kMiB - 8);
    EXPECT_THROW(tape.Read(buffer, 0, 16), std::runtime_error);  // crosses a block
    // An unmapped block reads as zeros without asking the daemon.
    std::memset(buffer, 0x5A, sizeof buffer);
    tape.SetPosition(0);
    // The buffer holds 0x5A beforehand, so a zero in it can only come from this read.
    EXPECT_EQ(tape.Read(buffer, 0, 16), 16);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(tape.GetPosition(), 16);
}

// Runs a daemon process per start() and keeps its session handle in two places, handle_ and the
// state behind get_qvr_t_varp(). Both have to be given up before the daemon stops.
class ImageMmdRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("imgmmd");
        dfa_switches_reset();
    }
    void TearDown() override
    {
        // This also runs after a body that has already ended its session, so mm_exit must accept
        // handle_ as the first call left it.
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
        dfa_switches_reset();
        testutil::remove_tree(dir_);
    }
    void start(const std::string &rules)
    {
        // The rules are in place and the log emptied before the process starts, so a log shown on
        // failure belongs to this run.
        ASSERT_TRUE(proc_.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(proc_.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(proc_.start()) << proc_.error();
        handle_ = qvrsimd_test::mmd_handle(proc_, false);
        ASSERT_NE(handle_, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle_;
    }
    std::string dir_;
    qvrsimd_test::Proc proc_;
    mm_handle *handle_ = nullptr;
};

TEST_F(ImageMmdRoad, FullImageLandsOnTheMappedBlocksAndTheTail)
{
    // Four whole 2 MiB blocks and a fifth of only 4096 bytes, the partial tail.
    const int64_t volume = 8 * kMiB + 4096;
    struct {
        const char *name;
        ExtentList used;
        bool tail_mapped;
    } rows[] = {
        {"tail mapped", L({{0, 3 * kMiB}, {6 * kMiB, 2 * kMiB + 4096}}), true},
        {"tail unmapped", L({{0, 3 * kMiB}}), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> disk(static_cast<size_t>(volume), 0);
        imagetest::paint(disk, row.used, 9);
        const std::vector<uint8_t> image = imagetest::make_image(disk, row.used);
        imagetest::write_bytes(dir_ + "/ss", image);
        imagetest::SysRoot root(dir_);
        root.clear();
        const std::string device = dir_ + "/vol.img", mount = dir_ + "/mnt";
        // Filled with 0xEE so that bytes left alone can be told from zeros that were written.
        imagetest::write_bytes(device, std::vector<uint8_t>(static_cast<size_t>(volume), 0xEE));
        // The restore is given only the mount point; this entry ties it to the device file.
        root.mtab(device + " " + mount + " ext4 rw 0 0\n");
        // The save time and ssid here are those of heap_node() and the Piece, and the 9 is
        // repeated in rs and dfa_set_rs_info; change them together.
        start("dfrlist 9 " + dir_ + "/ss 1700000000 42\n");

        Piece piece(1700000000, image.size());
        char host[] = "localhost";
        recstream_info rs{host, 5, 9, heap_node(), nullptr};
        dfa_set_rs_info(9, rs.list, nullptr);
        std::string target = mount;
        testing::internal::CaptureStderr();
        // The BAT length follows the block size, here 1 MiB. The target is passed as a writable
        // char pointer, hence the std::string copy of mount.
        const int ok = bbb_destructive_recover_from_device(&rs, &piece.node, 2 * kMiB, kMiB, 0, 0,
                                                           volume, target.data(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        // Frees whatever list rs holds now, since a positioning stores the list it builds there.
        free_rlist(rs.list);
        EXPECT_EQ(ok, 1) << err << proc_.read_file(QVRSIMD_MMD_LOG);
        const std::vector<uint8_t> got = imagetest::read_bytes(device);
        ASSERT_EQ(got.size(), disk.size());
        for (int64_t b = 0; b * 2 * kMiB < volume; ++b) {
            SCOPED_TRACE(b);
            const int64_t at = b * 2 * kMiB, n = std::min<int64_t>(2 * kMiB, volume - at);
            const bool tail = at + n == volume && n < 2 * kMiB;
            // Mapping goes by whole blocks: used data ends at 3 MiB, yet block 1 (2 to 4 MiB) is
            // written in full, its second half as zeros. Block 2 starts at 4 MiB and is not
            // mapped.
            const bool mapped = at < 3 * kMiB || (row.tail_mapped && at >= 6 * kMiB);
            // disk is zero outside the used extents, so an unmapped tail is expected as zeros,
            // while other unmapped blocks must keep 0xEE.
            std::vector<uint8_t> want(disk.begin() + at, disk.begin() + at + n);
            if (!mapped && !tail)
                want.assign(static_cast<size_t>(n), 0xEE);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + at));
        }
        EXPECT_EQ(root.calls(), "umount " + mount + "\nmount " + device + " " + mount + "\n");
        // The next row starts its own daemon and overwrites handle_, so this session ends first.
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

// A BAT length the image cannot hold (none, or not whole entries) is
// refused before anything is read, and the target is never unmounted.
TEST_F(ImageMmdRoad, ABatLengthThatIsNoTableLeavesTheTargetMounted)
{
    const int64_t volume = 4 * kMiB;
    std::vector<uint8_t> disk(static_cast<size_t>(volume), 0);
    const ExtentList used = L({{0, 2 * kMiB}});
    imagetest::paint(disk, used, 5);
    const std::vector<uint8_t> image = imagetest::make_image(disk, used);
    imagetest::write_bytes(dir_ + "/ss", image);
    imagetest::SysRoot root(dir_);
    const std::string device = dir_ + "/vol.img", mount = dir_ + "/mnt";
    imagetest::write_bytes(device, std::vector<uint8_t>(static_cast<size_t>(volume), 0xEE));
    root.mtab(device + " " + mount + " ext4 rw 0 0\n");
    start("dfrlist 9 " + dir_ + "/ss 1700000000 42\n");
    // With 8-byte entries, 12 bytes would be one and a half.
    for (const uint64_t bat_length : {uint64_t{0}, uint64_t{12}}) {
        SCOPED_TRACE(bat_length);
        root.clear();
        Piece piece(1700000000, image.size());
        char host[] = "localhost";
        // A new list for each length, because the one before was freed at the end of its round.
        recstream_info rs{host, 5, 9, heap_node(), nullptr};
        dfa_set_rs_info(9, rs.list, nullptr);
        std::string target = mount;
        testing::internal::CaptureStderr();
        const int ok = bbb_destructive_recover_from_device(&rs, &piece.node, 2 * kMiB, bat_length,
                                                           0, 0, volume, target.data(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        free_rlist(rs.list);
        EXPECT_EQ(ok, 0);
        EXPECT_NE(err.find("Unable to obtain the Bat buffer from XdrmmdStream."), std::string::npos)
            << err;
        // No calls at all means neither an umount nor a mount was run.
        EXPECT_EQ(root.calls(), "");
        EXPECT_EQ(imagetest::read_bytes(device),
                  std::vector<uint8_t>(static_cast<size_t>(volume), 0xEE));
    }
    mm_exit(&handle_);
    get_qvr_t_varp()->qvr_mm_handle = nullptr;
    proc_.stop();
}

}  // namespace
