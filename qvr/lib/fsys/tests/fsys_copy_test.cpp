// Copies between handles checked against the bytes on disk, a disk-device
// copy whose read fails (it must neither pass for a short file nor leave its
// destination), and the automatic recall of a cloud-tier file on a read with
// its reports at the stand-in server's remote monitoring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "testutil/direct_standins.h"
#include "testutil/fsys_round_trip.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zvcl_copy.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/rmsvc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

class FsysCopy : public DirectStandins {
protected:
    // The tier start's pauses between busy answers take no time.
    testutil::SleepMovesClock clock_;
};

TEST_F(FsysCopy, DiskDeviceCopiesReportEveryFailure)
{
    aftdinfo a;
    const fsys_t h{DEV_TYPE_ADV_FILE, &a};
    const std::string dir = dir_ + "/local";
    const std::vector<char> data = pattern(20000, 7);
    put("local/src", std::string(data.begin(), data.end()));
    mkdir((dir + "/adir").c_str(), 0755);
    const struct {
        const char *source;
        int msgnum;  // 0: copied
        bool dst_left;
    } rows[] = {
        {"/src", 0, true},
        {"/adir", -1, false},  // opens, but every read fails
        {"/none", 96167, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.source);
        const std::string dst = dir + "/dst";
        errinfo *err = fsys_file_copy(&h, &h, (dir + row.source).c_str(), dst.c_str());
        if (row.msgnum == 0) {
            EXPECT_EQ(err, nullptr) << text(err);
            EXPECT_EQ(slurp(dst), std::string(data.begin(), data.end()));
        } else {
            ASSERT_NE(err, nullptr);
            if (row.msgnum > 0) {
                EXPECT_EQ(id(err), row.msgnum);
            }
        }
        EXPECT_EQ(access(dst.c_str(), F_OK) == 0, row.dst_left);
        unlink(dst.c_str());
    }
    zvinfo z = record();
    const fsys_t zh{DEV_TYPE_ZV, &z};
    EXPECT_EQ(id(fsys_file_copy(&h, &zh, (dir + "/src").c_str(), "/unit1/x")), 75656);
    EXPECT_EQ(id(fsys_file_copy(&zh, &zh, "/unit1/a", "/unit1/b")), 84170);
}

TEST_F(FsysCopy, ApplianceCopyLandsByteForByte)
{
    zvinfo z = record();
    const fsys_t h{DEV_TYPE_ZV, &z};
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    const std::vector<char> data = pattern(300000, 11);
    put("zv/hosts/zv1/fs/unit1/a", std::string(data.begin(), data.end()));
    EXPECT_EQ(fsys_file_copy(&h, &h, "/unit1/a", "/unit1/b"), nullptr);
    EXPECT_EQ(slurp(dir_ + "/zv/hosts/zv1/fs/unit1/b"), std::string(data.begin(), data.end()));
    zv_ctable_stats st{};
    ASSERT_TRUE(zv_ctable_stats_of(&z, &st));
    EXPECT_EQ(st.busy, 0);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
}

// A copy that fails before it got to both files leaves the caller's
// destination alone.
TEST_F(FsysCopy, CopiesThatNeverReachedBothFilesKeepTheDestination)
{
    put("zv/hosts/zv1/fs/unit1/a", "source");
    put("zv/hosts/zv1/fs/unit1/b", "kept");
    // The appliance refuses the source record's login, so no connection to
    // the source can be borrowed.
    zvinfo src = record("wrong"), dst = record();
    const fsys_t sh{DEV_TYPE_ZV, &src}, dh{DEV_TYPE_ZV, &dst};
    ASSERT_EQ(zv_connection_init(&dst, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    errinfo *err = fsys_file_copy(&sh, &dh, "/unit1/a", "/unit1/b");
    EXPECT_NE(err, nullptr);
    msg_free(err);
    EXPECT_EQ(slurp(dir_ + "/zv/hosts/zv1/fs/unit1/b"), "kept");
    EXPECT_EQ(zv_connection_fini(&dst), nullptr);

    // The cloud gateway refuses every copy without touching a file.
    put("sky/hosts/gw1/fs/a", "source");
    put("sky/hosts/gw1/fs/b", "kept");
    skvinfo s;
    s.host = const_cast<char *>("gw1");
    s.user = const_cast<char *>("alice");
    s.password = const_cast<char *>("secret");
    const fsys_t gh{DEV_TYPE_SKV, &s};
    ASSERT_EQ(fsys_connect(&gh, nullptr, 0), nullptr);
    EXPECT_EQ(id(fsys_file_copy(&gh, &gh, "/a", "/b")), 153808);
    EXPECT_EQ(slurp(dir_ + "/sky/hosts/gw1/fs/b"), "kept");
    EXPECT_EQ(fsys_disconnect(&gh), nullptr);
}

// The message numbers of the "Media" reports the stand-in server's remote
// monitoring received since the last call. A marker report sent after them
// over the same connection is waited for, so every earlier one is in.
std::vector<int> media_reports(resdbt::StandIn &server)
{
    const auto markers_in = [&](std::vector<std::string> &lines) {
        lines.clear();
        std::istringstream in(server.proc.read_file(QVRSIMD_RMSVC_LOG));
        int seen = 0;
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
            seen += l.find(" comp=marker ") != std::string::npos;
        }
        return seen;
    };
    std::vector<std::string> lines;
    // Markers counted in this server's log; the process-wide count only keeps each marker
    // distinct from the last, so that none is suppressed as a repeat.
    const int before = markers_in(lines);
    static int sent = 0;
    rm_event marker{};
    marker.rm_comp = const_cast<char *>("marker");
    marker.rm_tag = static_cast<uint32_t>(++sent);
    msg_structext_populate(&marker.rm_msg, 0, "marker %s", ARGDESC_STRING,
                           std::to_string(sent).c_str());
    EXPECT_NE(qvrrm_error(&marker), nullptr);
    msg_structext_free(&marker.rm_msg);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (markers_in(lines) != before + 1 && std::chrono::steady_clock::now() < until)
        usleep(10000);
    std::vector<int> ids;
    int marker_lines = 0;
    for (const std::string &l : lines) {
        if (l.find(" comp=marker ") != std::string::npos)
            ++marker_lines;
        else if (marker_lines == before && l.find(" comp=Media prio=6 ") != std::string::npos)
            ids.push_back(std::stoi(l.substr(l.find(" msg=") + 5)));
    }
    return ids;
}

TEST_F(FsysCopy, ACloudTierReadRecallsWhereTheRecordAllowsIt)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    qvrrm_control(1);
    ASSERT_EQ(qvrrm_host("localhost"), 1);
    // Repeated reports are suppressed process-wide for a while on the one clock, which starts at
    // the same time in every test: each run of this test in a process reports an hour later.
    static int runs = 0;
    qj_sleep_ms(++runs * 3600 * 1000);
    const std::vector<char> data = pattern(100000, 3);
    const std::string local = dir_ + "/zv/hosts/zv1/fs/unit1/c";
    const struct {
        uint32_t type;
        int auto_recall;
        int code;  // 0: read back
    } rows[] = {{DEV_TYPE_ZV, 1, 0}, {DEV_TYPE_ZV_PLAIN, 1, 290034}, {DEV_TYPE_ZV, 0, 290034}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " recall " + std::to_string(row.auto_recall));
        put("zv/hosts/zv1/fs/unit1/c", std::string(data.begin(), data.end()));
        put("zv/cloud", local + "\n");
        put("zv/faults", "fail zvp_move_to_tier_start 3 5002\n");  // three busy answers
        zvinfo z = record();
        z.auto_recall = row.auto_recall;
        const fsys_t h{row.type, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
        int32_t fd = -1;
        ASSERT_EQ(fsys_open(&h, "/unit1/c", O_RDONLY, 0, 0, &fd), nullptr);
        std::vector<char> back(data.size());
        int64_t got = 0;
        errinfo *err = fsys_read(&h, fd, back.data(), static_cast<int64_t>(back.size()), 0, &got);
        if (row.code == 0) {
            EXPECT_EQ(err, nullptr) << text(err);
            EXPECT_EQ(got, static_cast<int64_t>(data.size()));
            EXPECT_TRUE(back == data);
            EXPECT_EQ(zv_calls("zvp_move_to_tier_start").size(), 4u);
            EXPECT_EQ(media_reports(server), (std::vector<int>{164610, 164611}));
        } else {
            EXPECT_EQ(code(err), row.code);
            EXPECT_EQ(got, -1);
            EXPECT_TRUE(zv_calls("zvp_move_to_tier_start").empty());
            EXPECT_TRUE(media_reports(server).empty());
        }
        EXPECT_EQ(fsys_close(&h, fd), nullptr);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
        std::remove((dir_ + "/zv/calls.log").c_str());
    }
    qvrrm_host(nullptr);
    qvrrm_drop_handle(get_qvr_t_varp());
}

}  // namespace
