// Clones checked against the bytes the stand-in appliance holds, and the
// cloud tier's location and mark on appliances with and without the tier.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "testutil/direct_standins.h"
#include "testutil/fsys_round_trip.h"
#include "qvr/lib/fsys/zv_ctable.h"

namespace {

class FsysTier : public DirectStandins {
protected:
    // Gives the disk file behind an appliance path on host zv1: "src" here is "/unit1/src" to the
    // wrapper.
    std::string unit(const char *name) { return dir_ + "/zv/hosts/zv1/fs/unit1/" + name; }
    bool exists(const char *name) { return access(unit(name).c_str(), F_OK) == 0; }
};

TEST_F(FsysTier, ClonesLandByteForByteOrLeaveNoDestination)
{
    const std::vector<char> data = pattern(200000, 5);
    const std::string bytes(data.begin(), data.end());
    put("zv/hosts/zv1/fs/unit1/src", bytes);
    // The two appliance types mirror each other: DEV_TYPE_ZV clones without flags and refuses them
    // with 163811, while DEV_TYPE_ZV_PLAIN needs flags and refuses the plain call with 75654. The
    // local type reports success without making a file.
    const struct {
        uint32_t type;
        bool with_flags;
        const char *fault;  // written to the stand-in's faults
        int msgnum;         // 0: cloned; -1: any failure
        bool dst_after;
    } rows[] = {
        {DEV_TYPE_ZV, false, "", 0, true},
        {DEV_TYPE_ZV, false, "fail zvp_clone 1 5001\n", -1, false},  // a stale dst is removed
        {DEV_TYPE_ZV_PLAIN, false, "", 75654, true},                 // dst untouched
        {DEV_TYPE_ADV_FILE, false, "", 0, false},                    // no effect
        {DEV_TYPE_ZV_PLAIN, true, "", 0, true},
        {DEV_TYPE_ZV, true, "", 163811, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + (row.with_flags ? " flags " : " ") + row.fault);
        // Written on every turn, also when empty, so a fault from the previous row does not carry
        // over.
        put("zv/faults", row.fault);
        std::remove(unit("dst").c_str());
        // Only these rows start with an old destination. It tells the two failures apart: after a
        // clone that failed in the library the file is gone, after a refusal by type it is still
        // there.
        if (row.fault[0] || row.msgnum == 75654)
            put("zv/hosts/zv1/fs/unit1/dst", "stale");
        zvinfo z = record();
        aftdinfo a;
        const fsys_t h{row.type, row.type == DEV_TYPE_ADV_FILE ? static_cast<void *>(&a)
                                                               : static_cast<void *>(&z)};
        // Connected even for the local row, whose handle points at the other record, so that the
        // end of the loop can close it without a special case.
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        const std::string src = row.type == DEV_TYPE_ADV_FILE ? unit("src") : "/unit1/src";
        const std::string dst = row.type == DEV_TYPE_ADV_FILE ? unit("dst") : "/unit1/dst";
        errinfo *err = row.with_flags
                           ? fsys_file_clone_with_flags(&h, src.c_str(), dst.c_str(), 0x3, 7)
                           : fsys_file_clone(&h, src.c_str(), dst.c_str(), 1);
        if (row.msgnum >= 0) {
            EXPECT_EQ(id(err), row.msgnum) << text(err);
        } else {
            EXPECT_NE(err, nullptr);
        }
        msg_free(err);
        EXPECT_EQ(exists("dst"), row.dst_after);
        // Success alone is not enough to look for a file, since the local row succeeds without
        // one. EXPECT_TRUE keeps a mismatch from printing 200000 bytes.
        if (row.msgnum == 0 && row.dst_after) {
            EXPECT_TRUE(slurp(unit("dst")) == bytes);
        }
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
    // Covers the whole loop: of the two rows with flags only the DEV_TYPE_ZV_PLAIN one reached the
    // library, and both values arrived there unchanged.
    const auto flagged = zv_calls("zvp_clone_with_flags ");
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_NE(flagged[0].find(" 0x3 7"), std::string::npos) << flagged[0];
}

TEST_F(FsysTier, LocationAndMarkFollowTheApplianceTier)
{
    put("zv/hosts/zv1/fs/unit1/f", "data");
    const struct {
        uint32_t type;
        const char *zvos;
        int location_msg, location_before, location_after;
        int mark_msg;
    } rows[] = {
        {DEV_TYPE_ZV, "Stovane OS 7.2.0.1-100", 0, 1, 2, 0},
        {DEV_TYPE_ZV_PLAIN, "Stovane OS 7.2.0.1-100", 0, 1, 2, 0},
        // Without the tier a type-1 file is active; type 5 is refused.
        {DEV_TYPE_ZV, "Stovane OS 5.1.0.0-1", 0, 1, 1, 164010},
        {DEV_TYPE_ZV_PLAIN, "Stovane OS 5.1.0.0-1", 164690, 0, 0, 164010},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.zvos);
        put("zv/hosts/zv1/zvos", std::string(row.zvos) + "\n");
        put("zv/cloud", "");
        // The counts below are per row, so the log must start empty each time.
        std::remove((dir_ + "/zv/calls.log").c_str());
        zvinfo z = record();
        const fsys_t h{row.type, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        int32_t where = -1;
        errinfo *err = fsys_get_file_storage_tier_location(&h, "/unit1/f", &where);
        EXPECT_EQ(id(err), row.location_msg) << text(err);
        msg_free(err);
        // It was -1 before the call, so the row with error 164690 also shows that a failure sets
        // the location to 0.
        EXPECT_EQ(where, row.location_before);
        err = fsys_mark_for_tier_movement(&h, "/unit1/f");
        EXPECT_EQ(id(err), row.mark_msg) << text(err);
        msg_free(err);
        where = -1;
        msg_free(fsys_get_file_storage_tier_location(&h, "/unit1/f", &where));
        EXPECT_EQ(where, row.location_after);
        // The library is asked only where the appliance has the tier.
        const bool capable = row.mark_msg == 0;
        EXPECT_EQ(zv_calls("zvp_get_file_storage_tier_location ").size(), capable ? 2u : 0u);
        EXPECT_EQ(zv_calls("zvp_mark_for_tier_movement ").size(), capable ? 1u : 0u);
        EXPECT_EQ(slurp(dir_ + "/zv/cloud").find(unit("f")) != std::string::npos, capable);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
    // A file the appliance does not have: the transport's not-found record.
    zvinfo z = record();
    const fsys_t h{DEV_TYPE_ZV, &z};
    // The last row left the version without the tier in place, and the calls below need the one
    // with it.
    put("zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    int32_t where = -1;
    errinfo *err = fsys_get_file_storage_tier_location(&h, "/unit1/none", &where);
    EXPECT_EQ(id(err), 158954) << text(err);
    EXPECT_EQ(where, 0);
    msg_free(err);
    err = fsys_mark_for_tier_movement(&h, "/unit1/none");
    EXPECT_EQ(id(err), 164396) << text(err);
    EXPECT_EQ(code(err), 290004) << text(err);
    msg_free(err);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
    // The tier keeps what is marked: the library is told not to hold it.
    for (const auto &line : zv_calls("zvp_mark_for_tier_movement "))
        EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
}

// A file the appliance already marked: no failure for type 1, the
// transport's record for type 5.
TEST_F(FsysTier, AnAlreadyMarkedFileFailsOnlyOnThePlainType)
{
    put("zv/hosts/zv1/fs/unit1/f", "data");
    const struct {
        uint32_t type;
        int code;
    } rows[] = {{DEV_TYPE_ZV, 0}, {DEV_TYPE_ZV_PLAIN, 290009}};
    for (const auto &row : rows) {
        // Both types meet the same fault: DEV_TYPE_ZV turns it into success, DEV_TYPE_ZV_PLAIN
        // passes it on as code 290009.
        put("zv/faults", "fail zvp_mark_for_tier_movement 1 5009\n");
        zvinfo z = record();
        const fsys_t h{row.type, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        errinfo *err = fsys_mark_for_tier_movement(&h, "/unit1/f");
        EXPECT_EQ(code(err), row.code) << row.type << " " << text(err);
        msg_free(err);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
}

// A recall polls the status until the appliance reports it complete, and a
// failing status query is its answer; a recall aborted before it began asks
// no status at all.
TEST_F(FsysTier, ARecallAnswersWhatItsStatusPollsFound)
{
    put("zv/hosts/zv1/fs/unit1/f", "data");
    const struct {
        const char *faults;
        int abort;
        int msgnum;  // 0: recalled
        size_t polls;
    } rows[] = {
        {"", 0, 0, 1},
        {"fail zvp_move_to_tier_status 1 5040\n", 0, 158950, 1},
        {"", 1, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.faults);
        put("zv/faults", row.faults);
        // Puts the file back on the cloud list, so each row begins with something to recall.
        put("zv/cloud", unit("f") + "\n");
        std::remove((dir_ + "/zv/calls.log").c_str());
        zvinfo z = record();
        const fsys_t h{DEV_TYPE_ZV, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        // Holds back whatever the recall prints to stderr. Each capture must be ended before the
        // next row starts another.
        testing::internal::CaptureStderr();
        errinfo *err = fsys_move_to_active_tier(&h, "/unit1/f", &row.abort);
        testing::internal::GetCapturedStderr();
        // An abort is not reported as an error: the last row expects 0 just as a finished recall
        // does, so callers must look at their own abort flag to tell them apart.
        EXPECT_EQ(id(err), row.msgnum) << text(err);
        msg_free(err);
        EXPECT_EQ(zv_calls("zvp_move_to_tier_status ").size(), row.polls);
        // The stop call is made exactly once in all three outcomes, including the failed poll and
        // the abort.
        EXPECT_EQ(zv_calls("zvp_move_to_tier_stop ").size(), 1u);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
}

// The compression counters of an appliance file; every other type is refused
// with nothing filled in.
TEST_F(FsysTier, CompressionCountersComeOnlyFromApplianceFiles)
{
    put("zv/hosts/zv1/fs/unit1/f", std::string(1000, 'c'));
    zvinfo z = record();
    const fsys_t h{DEV_TYPE_ZV, &z};
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    int32_t fd = -1;
    ASSERT_EQ(fsys_open(&h, "/unit1/f", O_RDONLY, 0, 0, &fd), nullptr);
    uint64_t out[3] = {7, 7, 7};
    errinfo *err = fsys_comp_stat(&h, fd, out);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(out[0], 1000u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    // Shares the connected record and the open descriptor with h, so the type is the only
    // difference between the call that works and the one that is refused.
    const fsys_t plain{DEV_TYPE_ZV_PLAIN, &z};
    out[0] = 7;
    EXPECT_EQ(id(fsys_comp_stat(&plain, fd, out)), 75654);
    // The 7 set just before has become 0: a refusal clears the counter instead of leaving the old
    // value to be taken for a result.
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(fsys_close(&h, fd), nullptr);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
}

TEST_F(FsysTier, RecordsOtherThanTheAppliancesAreRefusedByTheTierCalls)
{
    aftdinfo disk;
    skvinfo cloud;
    gsinfo grid;
    // None of these records is ever connected. The refusal must come from the type alone, which
    // the empty call log at the end confirms.
    const fsys_t handles[] = {{DEV_TYPE_ADV_FILE, &disk},
                              {DEV_TYPE_SKV, &cloud},
                              {DEV_TYPE_GS, &grid}};
    std::remove((dir_ + "/zv/calls.log").c_str());
    for (const fsys_t &h : handles) {
        SCOPED_TRACE(h.type);
        int32_t where = -1;
        EXPECT_EQ(id(fsys_get_file_storage_tier_location(&h, "/unit1/f", &where)), 75654);
        EXPECT_EQ(where, 0);
        EXPECT_EQ(id(fsys_mark_for_tier_movement(&h, "/unit1/f")), 75654);
        const int no_abort = 0;
        EXPECT_EQ(id(fsys_move_to_active_tier(&h, "/unit1/f", &no_abort)), 75654);
    }
    EXPECT_TRUE(zv_calls("zvp_").empty());
}

}  // namespace
