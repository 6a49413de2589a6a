// Appliance-side copies, clones, retention locks and tier movements on the
// stand-in: bytes checked with sha256sum and cksum, the polling a copy makes
// (and its bound when the copy stalls), and the recall of a cloud-tier file.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "qvr/lib/fsys/tests/zvlink_files.h"
#include "qvr/lib/fsys/zvcl_copy.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_tree.h"
#include "testutil/test_clock.h"

namespace {

class Copies : public ZvFiles {
protected:
    void SetUp() override
    {
        ZvFiles::SetUp();
        add_host("zv2");
    }
    std::string remote(const std::string &rel) { return dir_ + "/hosts/zv2/fs/" + rel; }
    // The copy's polling pauses and its stall bound are the one clock's.
    testutil::SleepMovesClock clock_;
};

TEST_F(Copies, LocalCopiesMatchTheirSource)
{
    put_bytes("big", 3 * 1048576 + 17);
    put_bytes("empty", 0);
    ASSERT_EQ(qx_zvcl_copyfile(cd_, "/big", cd_, "/big.copy"), nullptr);
    EXPECT_EQ(sha256(fs("big.copy")), sha256(fs("big")));
    EXPECT_EQ(calls("zvp_filecopy_status"),
              std::vector<std::string>{"zvp_filecopy_status 1000 1001 0 3145745"});

    clear_calls();
    ASSERT_EQ(qx_zvcl_copyfile(cd_, "/empty", cd_, "/empty.copy"), nullptr);
    EXPECT_EQ(count_calls("zvp_filecopy_start"), 1u);
    EXPECT_EQ(count_calls("zvp_filecopy_status"), 0u);
    EXPECT_EQ(count_calls("zvp_filecopy_stop"), 1u);

    // Region flag 0: the whole file whatever the region says.
    ASSERT_EQ(qx_zvcl_copyfile_region(cd_, "/big", 0, 5, 7, cd_, "/whole"), nullptr);
    EXPECT_EQ(sha256(fs("whole")), sha256(fs("big")));
    ASSERT_EQ(qx_zvcl_copyfile_region(cd_, "/big", 1, 1000, 5000, cd_, "/part"), nullptr);
    EXPECT_EQ(sha256(fs("part")),
              testutil::run_output("tail -c +1001 '" + fs("big") + "' | head -c 5000 | sha256sum"));
}

TEST_F(Copies, AStalledCopyFailsAtItsBoundAndClosesEverything)
{
    put_bytes("src", 100000);
    put("faults", "stallcopy\n");
    errinfo *err = qx_zvcl_copyfile(cd_, "/src", cd_, "/dst");
    EXPECT_EQ(number(err), 209954);
    EXPECT_EQ(code(err), 10110);  // ETIMEDOUT
    EXPECT_NE(std::string(err ? err->text : "").find("no progress for 600 seconds"),
              std::string::npos);
    err_free(err);
    // A pause of 1 s after each query without progress, up to the 600 s bound.
    EXPECT_EQ(clock_.slept(), 600000);
    EXPECT_EQ(count_calls("zvp_filecopy_status"), 601u);
    EXPECT_EQ(count_calls("zvp_filecopy_stop"), 1u);
    EXPECT_EQ(count_calls("zvp_close_file"), 2u);

    clear_calls();
    err = qx_zvcl_copyfile_remote(cd_, "/src", "zv2", "/dst");
    EXPECT_EQ(number(err), 209954);
    err_free(err);
    EXPECT_EQ(count_calls("zvp_filecopy_stop"), 1u);
    EXPECT_EQ(count_calls("zvp_close_file"), 2u);
}

TEST_F(Copies, RemoteCopyAsksInWindowsFromTheProgressReached)
{
    put_bytes("src", 600000);
    ASSERT_EQ(qx_zvcl_copyfile_remote(cd_, "/src", "zv2", "/copy"), nullptr);
    EXPECT_EQ(sha256(remote("copy")), sha256(fs("src")));
    EXPECT_EQ(calls("zvp_filecopy_status"),
              (std::vector<std::string>{"zvp_filecopy_status 1000 1001 0 262144",
                                        "zvp_filecopy_status 1000 1001 262144 262144",
                                        "zvp_filecopy_status 1000 1001 524288 262144"}));
    EXPECT_EQ(calls("zvp_filecopy_start"),
              std::vector<std::string>{"zvp_filecopy_start 1000 1001 zv2"});
}

TEST_F(Copies, GroupCopyKeepsEachItemsOutcome)
{
    put_bytes("a", 300000, 1);
    put_bytes("b", 10, 2);
    put_bytes("c", 20, 3);
    zv_gcopy_item items[3] = {};
    items[0].source = "/a";
    items[0].destination = "/ra";
    items[1].source = "/b";
    items[2].source = "/c";
    items[2].destination = "/rc";
    ASSERT_EQ(qx_zvcl_gcopyfile_remote(cd_, "zv2", items, 3), nullptr);
    EXPECT_EQ(sha256(remote("ra")), sha256(fs("a")));
    EXPECT_EQ(items[0].flags, 0x3Fu);
    EXPECT_EQ(items[0].copied, 300000u);
    EXPECT_EQ(number(items[1].err), 108362);
    EXPECT_EQ(items[1].flags, 0x100u);
    EXPECT_EQ(items[2].flags, 0x7u);  // opened, then left alone
    EXPECT_EQ(items[2].err, nullptr);
    EXPECT_EQ(count_calls("zvp_filecopy_start"), 1u);
    EXPECT_EQ(count_calls("zvp_close_file"), 4u);

    items[0].destination = nullptr;
    errinfo *err = qx_zvcl_gcopyfile_remote(cd_, "zv2", items, 3);
    EXPECT_EQ(number(err), 108364);
    err_free(err);
    err = qx_zvcl_gcopyfile_remote(cd_, "zv2", items, 0);
    EXPECT_EQ(number(err), 108364);
    err_free(err);
}

TEST_F(Copies, GroupCopyLeavesCopiesBehindAFailedQueryUnstopped)
{
    zv_gcopy_item items[3] = {};
    const char *names[3][2] = {{"/a", "/ra"}, {"/b", "/rb"}, {"/c", "/rc"}};
    for (int i = 0; i < 3; ++i) {
        put_bytes(names[i][0] + 1, 300000, static_cast<uint32_t>(i));
        items[i].source = names[i][0];
        items[i].destination = names[i][1];
    }
    put("faults", "fail zvp_filecopy_status 1 5009 1\n");  // the second item's first query
    ASSERT_EQ(qx_zvcl_gcopyfile_remote(cd_, "zv2", items, 3), nullptr);
    EXPECT_EQ(items[0].flags, 0x3Fu);
    EXPECT_EQ(sha256(remote("ra")), sha256(fs("a")));
    EXPECT_EQ(items[1].flags, 0x203Fu);
    EXPECT_EQ(number(items[1].err), 107519);
    EXPECT_EQ(items[2].flags, 0x1Fu);  // started, neither polled nor stopped
    EXPECT_EQ(items[2].err, nullptr);
    EXPECT_EQ(calls("zvp_filecopy_status").size(), 3u);
    EXPECT_EQ(calls("zvp_filecopy_stop"), (std::vector<std::string>{"zvp_filecopy_stop 100 1003",
                                                                    "zvp_filecopy_stop 100 1001"}));
    EXPECT_EQ(count_calls("zvp_close_file"), 6u);
}

TEST_F(Copies, ReplicaRecordsAndSynthesisInformation)
{
    put_bytes("f", 10);
    put_bytes("g", 10);
    int32_t used = -1;
    uint64_t count = 0, bitmap = 0;
    ASSERT_EQ(qx_zvcl_filecopy_synth_info(cd_, 4, "/f", &used, &count, &bitmap), nullptr);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bitmap, 5u);
    EXPECT_EQ(calls("zvp_filecopy_synth_info"),
              std::vector<std::string>{"zvp_filecopy_synth_info 100  /f 4"});
    ASSERT_EQ(qx_zvcl_filecopy_record_replica(cd_, "/f", "/g", 6), nullptr);
    errinfo *err = qx_zvcl_filecopy_record_replica(cd_, "/f", "/absent", 6);
    EXPECT_EQ(number(err), 141963);
    EXPECT_EQ(code(err), 10002);
    EXPECT_NE(text(err).find("[5004]"), std::string::npos) << text(err);
    err_free(err);

    reinit_old("2.6.0.0");
    err = qx_zvcl_filecopy_synth_info(cd_, 4, "/f", &used, &count, &bitmap);
    EXPECT_EQ(number(err), 108358);
    err_free(err);
    err = qx_zvcl_filecopy_record_replica(cd_, "/f", "/g", 6);
    EXPECT_EQ(code(err), 10022);
    err_free(err);
}

TEST_F(Copies, ClonesChecksumsAndPassedFlags)
{
    put_bytes("f", 123457);
    ASSERT_EQ(qx_zvcl_clone_with_flags(cd_, "/f", "/g", 0xF, 3), nullptr);
    EXPECT_EQ(calls("zvp_clone_with_flags"),
              std::vector<std::string>{"zvp_clone_with_flags 100 /f /g 0x7 3"});
    ASSERT_EQ(qx_zvcl_clone_with_su(cd_, "/f", "", "/h", "", -2), nullptr);
    EXPECT_EQ(calls("zvp_clone "), std::vector<std::string>{"zvp_clone 100  /f  /h -2"});
    EXPECT_EQ(sha256(fs("h")), sha256(fs("f")));

    uint32_t crc = 0;
    uint64_t length = 0;
    ASSERT_EQ(qx_zvcl_checksum_file(cd_, "/g", 1, &crc, &length), nullptr);
    EXPECT_EQ(std::to_string(crc) + " " + std::to_string(length) + "\n",
              testutil::run_output("cksum < '" + fs("f") + "'"));

    clear_calls();
    errinfo *err = qx_zvcl_checksum_file(cd_, "/absent", 1, &crc, &length);
    EXPECT_EQ(number(err), 107505);
    err_free(err);
    EXPECT_EQ(count_calls("zvp_checksum_file"), 0u);
}

TEST_F(Copies, RetentionLocksEveryFileBelowAndTheLockedFileKeepsItsName)
{
    put_bytes("keep/one", 10);
    put_bytes("keep/sub/two", 20);
    ASSERT_EQ(qx_zvcl_set_retention_time(cd_, "/keep", 1900000000), nullptr);
    EXPECT_EQ(count_calls("zvp_set_retention_time"), 2u);
    EXPECT_EQ(testutil::read_file(dir_ + "/locks").size(),
              fs("keep/one").size() + fs("keep/sub/two").size() + 2);

    // Refused, and the move that stands in for the rename is refused too.
    int moved = 0;
    errinfo *err = qx_zvcl_rename(cd_, "/keep/sub/two", "/kept", &moved);
    EXPECT_EQ(number(err), 107509);
    EXPECT_EQ(code(err), 290034);
    err_free(err);
    EXPECT_EQ(moved, 0);
    EXPECT_TRUE(exists("keep/sub/two"));
}

TEST_F(Copies, TierCallsPassTheirArgumentsAndMapTheirAnswers)
{
    put_bytes("f", 10);
    ASSERT_EQ(qx_zvcl_mark_for_tier_movement(cd_, "/f", 0), nullptr);
    ASSERT_EQ(qx_zvcl_mark_for_tier_movement(cd_, "/f", 5), nullptr);
    EXPECT_EQ(calls("zvp_mark"), (std::vector<std::string>{"zvp_mark_for_tier_movement 100 /f 1",
                                                           "zvp_mark_for_tier_movement 100 /f 0"}));
    put("faults", "fail zvp_mark_for_tier_movement 1 5043\n");
    errinfo *err = qx_zvcl_mark_for_tier_movement(cd_, "/f", 0);
    EXPECT_EQ(number(err), 164396);
    EXPECT_EQ(code(err), 290043);
    err_free(err);

    struct Case {
        const char *fault;
        int32_t location;
    } cases[] = {{"", 2},
                 {"tierlocation 1\n", 1},
                 {"tierlocation 3\n", 0},
                 {"tierlocation -1\n", 0}};
    for (const Case &c : cases) {
        put("faults", c.fault);
        int32_t at = 77;
        ASSERT_EQ(qx_zvcl_get_file_storage_tier_location(cd_, "/f", &at), nullptr);
        EXPECT_EQ(at, c.location) << c.fault;
    }

    put("faults", "segtype 2\n");
    int32_t type = 9;
    ASSERT_EQ(qx_zvcl_get_file_segment_type(cd_, "/f", &type), nullptr);
    EXPECT_EQ(type, 1);
    put("hosts/zv1/zvos", "Stovane OS 5.2.0.0-1\n");  // no fixed-size segments
    clear_calls();
    ASSERT_EQ(qx_zvcl_get_file_segment_type(cd_, "/f", &type), nullptr);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count_calls("zvp_get_file_segment_type"), 0u);
}

TEST_F(Copies, ReadingACloudTierFileRecallsItWithTheRightBytes)
{
    put_bytes("cold", 700000);
    ASSERT_EQ(qx_zvcl_mark_for_tier_movement(cd_, "/cold", 0), nullptr);
    int32_t fd = -1;
    ASSERT_EQ(qx_zvcl_open(cd_, "/cold", O_RDONLY, 0644, &fd), nullptr);
    std::vector<char> got(700000);
    uint64_t n = 0;
    errinfo *err = qx_zvcl_read(fd, got.data(), got.size(), 0, &n);
    EXPECT_EQ(code(err), 290034);
    err_free(err);

    put("faults", "fail zvp_move_to_tier_start 3 5002\n");
    clear_calls();
    const int64_t before = clock_.slept();
    ASSERT_EQ(qx_zvcl_move_to_tier_start(cd_, "/cold", 0, 0), nullptr);
    EXPECT_EQ(count_calls("zvp_move_to_tier_start 100 /cold 0 1"), 4u);
    EXPECT_EQ(clock_.slept() - before, 3 * 60000);  // a minute after each busy answer
    EXPECT_EQ(count_calls("zvp_get_file_storage_tier_location"), 4u);
    uint64_t status = 0;
    int32_t completed = 0;
    ASSERT_EQ(qx_zvcl_move_to_tier_status(cd_, "/cold", 0, 0, &status, &completed), nullptr);
    EXPECT_EQ(completed, 1);

    const struct iovec v = {got.data(), got.size()};
    uint64_t total = 0;
    ASSERT_EQ(qx_zvcl_readv(fd, &v, 1, 0, 0, &total), nullptr);
    ASSERT_EQ(total, got.size());
    ASSERT_EQ(qx_zvcl_close(fd), nullptr);
    const std::string copy = dir_ + "/read-back";
    std::ofstream(copy, std::ios::binary).write(got.data(), static_cast<std::streamsize>(total));
    EXPECT_EQ(sha256(copy), sha256(fs("cold")));
}

TEST_F(Copies, TenBusyAnswersEndTheTierStart)
{
    put_bytes("cold", 10);
    put("faults", "fail zvp_move_to_tier_start 12 5009\n");
    errinfo *err = qx_zvcl_move_to_tier_start(cd_, "/cold", 0, 0);
    EXPECT_EQ(number(err), 158946);
    EXPECT_EQ(count_calls("zvp_move_to_tier_start"), 10u);
    EXPECT_EQ(clock_.slept(), 10 * 60000);
    err_free(err);
    put("faults", "fail zvp_get_file_storage_tier_location 1 5009\n");
    clear_calls();
    err = qx_zvcl_move_to_tier_start(cd_, "/cold", 0, 0);
    EXPECT_EQ(number(err), 158946);
    EXPECT_EQ(count_calls("zvp_move_to_tier_start"), 0u);
    err_free(err);
}

TEST_F(Copies, OlderLibrariesAnswerNotSupported)
{
    put_bytes("f", 10);
    release();
    ASSERT_EQ(init("3.2.0.0"), nullptr);
    cd_ = connect();
    clear_calls();
    errinfo *err = qx_zvcl_copyfile_region(cd_, "/f", 1, 0, 5, cd_, "/g");
    EXPECT_EQ(number(err), 157333);
    err_free(err);
    EXPECT_EQ(count_calls("zvp_close_file"), 2u);
    int32_t at = 0;
    uint64_t status = 0;
    int32_t completed = 0;
    std::vector<errinfo *> refused = {
        qx_zvcl_mark_for_tier_movement(cd_, "/f", 0),
        qx_zvcl_move_to_tier_start(cd_, "/f", 0, 0),
        qx_zvcl_move_to_tier_stop(cd_, "/f", 0, 0),
        qx_zvcl_move_to_tier_status(cd_, "/f", 0, 0, &status, &completed),
        qx_zvcl_get_file_storage_tier_location(cd_, "/f", &at),
        qx_zvcl_clone_with_flags(cd_, "/f", "/g", 1, 0),
    };
    for (errinfo *e : refused) {
        EXPECT_EQ(code(e), 10022);
        EXPECT_NE(text(e).find("not support"), std::string::npos) << text(e);
        err_free(e);
    }
    EXPECT_EQ(count_calls("zvp_mark"), 0u);
}

}  // namespace
