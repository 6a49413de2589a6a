// The one clock: a test that puts a clock and a sleep in force through the
// test-control entry moves every timed path that once had a clock or a pause
// of its own (remote monitoring, object ids, read-size tuning, the save-stream
// snooze, the resource database's retries, the appliance copy's polls, the
// index session's retries, the module index's connection rounds, the volume
// operations' polls, the wait for a free media session, the media database's
// retry window), and nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "liblocal/core/qjtestctl.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_copy.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/volop.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "testutil/fresh_process.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "testutil/zv_appliance.h"

namespace {

// The test's time in microseconds; a sleep moves it and is recorded.
std::atomic<int64_t> Now_us{0};
std::vector<int> Slept;
int64_t clock_us()
{
    return Now_us.load();
}
void sleep_ms(int ms)
{
    Slept.push_back(ms);
    Now_us += int64_t{ms} * 1000;
}
int slept_total()
{
    int total = 0;
    for (int ms : Slept)
        total += ms;
    return total;
}

class OneClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        Now_us = int64_t{1700000000} * 1000000;
        Slept.clear();
        qj_test_controls c;
        c.clock_us = clock_us;
        c.sleep = sleep_ms;
        saved_ = qj_test_control(&c);
    }
    void TearDown() override { qj_test_control(&saved_); }
    qj_test_controls saved_;
};

TEST_F(OneClock, ReadingsComeFromTheTestClock)
{
    EXPECT_EQ(qj_time(nullptr), 1700000000);
    EXPECT_EQ(qj_time_us(), Now_us.load());
    EXPECT_EQ(qj_monotonic_us(), Now_us.load());
    qj_sleep_ms(1500);
    EXPECT_EQ(Slept, std::vector<int>{1500});
    EXPECT_EQ(qj_time(nullptr), 1700000001);
    // A clock in seconds gives the microsecond readings too, and drops the
    // microsecond clock.
    testutil::set_clock([] { return time_t{42}; });
    EXPECT_EQ(qj_time(nullptr), 42);
    EXPECT_EQ(qj_monotonic_us(), 42000000);
    EXPECT_EQ(qj_test_controls_in_force().clock_us, nullptr);
    EXPECT_EQ(qj_test_controls_in_force().sleep, sleep_ms);
}

// Reads of the tuning fixture: every byte costs the clock a microsecond, four
// from 512 KiB on, so doubling stops paying at 256 KiB.
long timed_read(fhandle_t *, void *buf, size_t n)
{
    std::memset(buf, 0, n);
    Now_us += static_cast<int64_t>(n >= 512 * 1024 ? 4 * n : n);
    return static_cast<long>(n);
}

TEST_F(OneClock, EveryFormerPrivateClockMoves)
{
    // The index row meets the process as a program starts it: a stand-in of
    // an earlier case leaves its application id, which changes how a
    // connection to an unknown server fails.
    if (!testutil::in_fresh_process())
        return;
    const struct {
        const char *path;
        std::function<void()> run;
    } rows[] = {
        {"remote monitoring: a repeated error is forgotten 6 seconds later",
         [] {
             rm_event e{};
             e.rm_comp = const_cast<char *>("clock");
             e.rm_tag = 4242;
             msg_structext_populate(&e.rm_msg, 0, "%s", ARGDESC_STRING, "once more");
             EXPECT_FALSE(qvrrm_error_suppressed(&e));
             EXPECT_TRUE(qvrrm_error_suppressed(&e));
             Now_us += 6 * 1000000;
             EXPECT_FALSE(qvrrm_error_suppressed(&e));
             msg_structext_free(&e.rm_msg);
             EXPECT_EQ(slept_total(), 0);
         }},
        {"remote monitoring: the pause before try 3 is 3 s in slices",
         [] {
             EXPECT_TRUE(qvrrm_pause(3));
             EXPECT_EQ(slept_total(), 3000);
             for (int ms : Slept)
                 EXPECT_LE(ms, 50);
         }},
        {"object ids: the second is the clock's, the 257th waits for the next",
         [] {
             const uint32_t second = static_cast<uint32_t>(qj_time(nullptr));
             std::vector<qjui_t> ids(257);
             for (qjui_t &id : ids)
                 ASSERT_EQ(ssid_create(&id), nullptr);
             EXPECT_EQ(ssid_to_sessionid(&ids[0]) & 0xFFFFFF, second & 0xFFFFFF);
             EXPECT_EQ(ssid_to_sessionid(&ids[256]) & 0xFFFFFF, (second + 1) & 0xFFFFFF);
             EXPECT_EQ(Slept, std::vector<int>{1000});
         }},
        {"read-size tuning: the rounds are timed by the clock",
         [] {
             constexpr uint64_t MiB = 1 << 20;
             qrs_tuning st{};
             ASSERT_EQ(isQrsTuningPossible(65536, &st, 16 * MiB, 12 * MiB), 1);
             std::vector<unsigned char> buf(12 * MiB);
             uint32_t read_size = 65536;
             fhandle_t f;
             fhandle_init(&f, -1);
             EXPECT_EQ(readFileAndTuneQRS(&f, buf.data(), buf.size(), &read_size, &st, timed_read),
                       static_cast<long>(buf.size()));
             EXPECT_EQ(read_size, 256u * 1024);
             EXPECT_EQ(st.round_time, 4 * 4 * 512 * 1024);
         }},
        {"save stream: a snooze of 2 s",
         [] {
             EXPECT_EQ(snooze(2), 0);
             EXPECT_EQ(Slept, (std::vector<int>{1000, 1000}));
         }},
        {"appliance copy: 600 s without progress fail it, a second between queries",
         [] {
             const std::string dir = testutil::make_temp_dir("oneclockzv");
             testutil::ZvAppliance zv;
             ASSERT_EQ(zv.start(dir, ZVLINK_SO), "");
             std::ofstream(dir + "/zv/hosts/zv1/fs/src") << std::string(100000, 'x');
             std::ofstream(dir + "/zv/faults") << "stallcopy\n";
             int32_t cd = -1;
             ASSERT_EQ(qx_zvcl_connect_test_debug(&cd, "zv1", "alice", "secret"), nullptr);
             errinfo *err = qx_zvcl_copyfile(cd, "/src", cd, "/dst");
             ASSERT_NE(err, nullptr);
             EXPECT_EQ(err->structext.id, 209954);
             msg_free(err);
             msg_free(qx_zvcl_disconnect(cd));
             zv.stop();
             testutil::remove_tree(dir);
             EXPECT_EQ(slept_total(), 600000);
         }},
        {"index session: 5 attempts at an unknown server, 2 s apart",
         [] {
             errinfo *err = qvr_index_connect_setup("no-such-host.invalid", "client1", 1);
             EXPECT_NE(err, nullptr);
             msg_free(err);
             EXPECT_EQ(slept_total(), 4 * 2000);
         }},
        {"module index: each failed connection round pauses 30 s",
         [] {
             tqv_index_t idx = tqv_index_create(nullptr, "no-such-host.invalid", "client1", 25, 0);
             ASSERT_NE(idx, nullptr);
             ASSERT_EQ(tqv_index_set_retries(idx, 3, 0), nullptr);
             tqv_ssinfo_s *info = nullptr;
             tqv_error_t err = tqv_index_lookup(idx, nullptr, 1700000000, 0, TQV_INDEX_CFX, &info);
             EXPECT_NE(err, nullptr);
             tqv_error_destroy(err);
             tqv_index_destroy(idx);
             EXPECT_FALSE(Slept.empty());
             EXPECT_EQ(Slept, std::vector<int>(Slept.size(), TQV_INDEX_PAUSE_MS));
         }},
        {"media database: a 12 s retry window, 5 s apart, ends by the clock",
         [] {
             errinfo *lost = err_set(ERR_TYPE_RPC, 5);
             int retries = 0;
             while (retries < 10 && mif_retry_window("fetch", lost, 12))
                 ++retries;
             err_free(lost);
             EXPECT_EQ(retries, 3);
             EXPECT_EQ(Slept, (std::vector<int>{5000, 5000, 5000}));
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        Slept.clear();
        row.run();
    }
}

// The resource database client's pauses between busy answers are the one
// sleep's: one more second each time, up to seven.
TEST_F(OneClock, ResourceDatabaseRetriesPauseThroughTheOneSleep)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    resdb *db = nullptr;
    attr *binding = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                                   nullptr, "ONC version number", "2", nullptr,
                                   "auth program number", "390109", nullptr, "auth version number",
                                   "2", nullptr, nullptr);
    errinfo *err = resdb_net(binding, 1, 0, &db);
    attrlist_free(binding);
    ASSERT_EQ(err, nullptr) << err->text;
    resource res{attrlist_build("type", "QVR test", nullptr, "name", "busy", nullptr, nullptr), {}};
    ASSERT_EQ(db->ops->create(db, &res), nullptr);
    ASSERT_TRUE(server.proc.write_file("rapsvc.conf", "busy 3 102\n"));
    Slept.clear();
    resource got{nullptr, res.id};
    err = db->ops->retrieve(db, &got);
    EXPECT_EQ(err, nullptr) << err->text;
    EXPECT_EQ(Slept, (std::vector<int>{1000, 2000, 3000}));
    attrlist_free(got.attrs);
    attrlist_free(res.attrs);
    err_free(db->ops->close(db));
}

// A volume operation's polls pause a second each through the one sleep; the
// wait for a free media session polls every 5 s up to its bound on the clock.
TEST_F(OneClock, ServerPollsPauseThroughTheOneSleep)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR device", {{"name", "/dev/nst0"},
                                                                    {"volume name", "V1"}})));
    attr *binding = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                                   nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(binding, 1, 0, &db);
    attrlist_free(binding);
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_TRUE(server.proc.write_file("rapsvc.conf", "volop never - none\n"));
    reslist *dev = nullptr;
    ASSERT_EQ(do_volume_operation(db, "Unmount", "/dev/nst0", &dev, nullptr), nullptr);
    reslist_free(dev);
    dev = nullptr;
    Slept.clear();
    int done = -1;
    EXPECT_EQ(jb_poll_server(db, "Unmount", "/dev/nst0", &dev, 0, 3, &done), nullptr);
    EXPECT_EQ(done, 0);
    reslist_free(dev);
    EXPECT_EQ(slept_total(), 3000);
    err_free(db->ops->close(db));

    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR Storage Node",
                                                     {{"name", "node1"},
                                                      {"list of configured devices", "dev1"}})));
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR device",
                                                     {{"name", "dev1"},
                                                      {"active/authorized sessions", "2:4/4"}})));
    Slept.clear();
    EXPECT_EQ(mm_wait_for_available_session("localhost", "node1", 205, nullptr, nullptr, 12), 0);
    EXPECT_EQ(Slept, (std::vector<int>{5000, 5000, 5000}));
}

}  // namespace
