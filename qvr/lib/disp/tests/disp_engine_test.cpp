// The request engine and the connection cache against the stand-in
// dispatcher (qvrsimd's dispd): polling pauses, time limit, failure texts,
// missing records, service types, per-thread connections, dead connections
// and failed connects. Time runs on a clock the test moves in its sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/disp/disp_intf.h"
#include "testbed/qvrsimd/dispd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace disp_engine_test {

std::mutex Clock_lock;
// The requested pauses in milliseconds, in order; tests compare the whole list, so a missing or
// extra sleep shows up too.
std::vector<int> Pauses;
long long Now_ms = 0;
// When set, every reading after the next one is this many seconds later:
// a service start that takes that long.
long Start_takes = -1;
// Tells the first reading from the later ones; it has to be set back to false whenever Start_takes
// is set for another start.
bool Start_read = false;

// A negative Start_takes leaves the plain clock. With 181, the first reading is 1700000000 and the
// following ones 1700000181, so disp_create_client measures 181 seconds although nothing slept.
time_t fake_now()
{
    std::lock_guard<std::mutex> g(Clock_lock);
    const time_t t = static_cast<time_t>(1700000000 + Now_ms / 1000);
    if (Start_takes < 0)
        return t;
    if (!Start_read) {
        Start_read = true;
        return t;
    }
    return t + Start_takes;
}

// Returns at once; moving the clock is what lets a polling loop reach its time limit.
void fake_sleep(int ms)
{
    std::lock_guard<std::mutex> g(Clock_lock);
    Pauses.push_back(ms);
    Now_ms += ms;
}

// Prefixes usually end in a space for a reason: "1 " selects procedure 1 alone, whereas "1" would
// also match the lines of procedure 115.
std::vector<std::string> lines_of(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

class DispEngine : public ::testing::Test {
protected:
    // One process serves the whole suite, so its request numbering carries on from test to test
    // and no test may expect a fixed id. The last four columns of a policy line come back as pool,
    // volume location, browse and retention.
    static void SetUpTestSuite()
    {
        server_ = new qvrsimd_test::Proc;
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(server_->route(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS));
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_POLICIES,
                                        "Gold wf backup grp pool1 loc1 100 200\n"
                                        "Silver wf backup grp2 pool2 loc2 300 400\n"));
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A failed look-up elsewhere may have emptied the port caches.
        ASSERT_TRUE(server_->route(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS));
        // Without this a connection left by an earlier test would be reused, and the counts of
        // procedure 1 in the log would be off.
        disp_release_all_clients();
        rules("");
        clear_log();
        {
            std::lock_guard<std::mutex> g(Clock_lock);
            Pauses.clear();
            Now_ms = 0;
            Start_takes = -1;
            Start_read = false;
        }
        testutil::set_clock(fake_now);
        testutil::set_sleep(fake_sleep);
    }
    void TearDown() override
    {
        // The fakes are removed again so that tests outside this fixture do not run on a simulated
        // clock.
        testutil::set_clock(nullptr);
        testutil::set_sleep(nullptr);
        disp_release_all_clients();
    }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_CONF, text));
    }
    std::string log() { return server_->read_file(QVRSIMD_DISPD_LOG); }
    void clear_log() { ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_LOG, "")); }
    std::vector<int> pauses()
    {
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // lock.
        std::lock_guard<std::mutex> g(Clock_lock);
        return Pauses;
    }

    // One policy look-up of job 1234; the result chain in *out.
    errinfo *lookup(const char *policy, long timeout, disp_op25_result **out,
                    const char *server = "localhost")
    {
        // The strings are duplicated because disp_free below releases the parameters together with
        // what they point to; a literal there would be passed to free.
        auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
        p->jobid = 1234;
        p->policy = strdup(policy);
        p->action_seq = strdup("wf");
        p->action = strdup("backup");
        // Starts as null so that a request which stores nothing still leaves *out null, which the
        // tests for missing results rely on.
        void *res = nullptr;
        errinfo *e = disp_op25_request(server, timeout, p, &res);
        // lookup never sets a name, so the request is expected to have filled in this default.
        EXPECT_STREQ(p->name, "None");
        disp_free(p);
        *out = static_cast<disp_op25_result *>(res);
        return e;
    }

    static qvrsimd_test::Proc *server_;
};
qvrsimd_test::Proc *DispEngine::server_ = nullptr;

TEST_F(DispEngine, PollsWithGrowingPausesThenReleases)
{
    // Three "running" replies before the final one: the request plus three polls make four calls
    // with a pause before each poll.
    rules("running 25 3\n");
    disp_op25_result *r = nullptr;
    errinfo *e = lookup("Gold", 100000, &r);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->policy, "Gold");
    EXPECT_STREQ(r->pool, "pool1");
    EXPECT_STREQ(r->volume_location, "loc1");
    EXPECT_EQ(r->browse, 100);
    EXPECT_EQ(r->retention, 200);
    EXPECT_EQ(r->next, nullptr);
    disp_free(r);
    // Each pause is half as long again as the one before: 100, then 150, then 225.
    EXPECT_EQ(pauses(), (std::vector<int>{100, 150, 225}));
    const std::string l = log();
    EXPECT_EQ(lines_of(l, "1 ").size(), 1u) << l;
    const auto calls = lines_of(l, "115 25 ");
    ASSERT_EQ(calls.size(), 4u) << l;
    // The first call is the request itself, byte for byte; the polls carry its id.
    EXPECT_EQ(calls[0], "115 25 0 "
                        "00000001"
                        "00000000"
                        "00000000"
                        "00000000"
                        "00000000"
                        "010019d1"
                        "00000004"
                        "4e6f6e65"
                        "00000000"
                        "00000000"
                        "000004d2"
                        "00000004"
                        "476f6c64"
                        "00000002"
                        "77660000"
                        "00000000"
                        "00000006"
                        "6261636b"
                        "75700000"
                        "00000000"
                        "00000000"
                        "00000000");
    // The server numbers requests across the tests it serves: the id is its answer's.
    const std::string id = calls[1].substr(7, calls[1].find(' ', 7) - 7);
    // The first call goes out with id 0, meaning no id yet; the polls must carry the one the
    // server assigned. It starts at index 7 because "115 25 " is seven characters long.
    EXPECT_NE(id, "0") << calls[1];
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].rfind("115 25 " + id + " ", 0), 0u) << calls[i];
    // Exactly one release, and for the same id that was polled.
    EXPECT_EQ(lines_of(l, "2 "), (std::vector<std::string>{"2 " + id})) << l;
}

TEST_F(DispEngine, AZeroLimitGivesUpAfterASecond)
{
    // So many running replies that the request can end only through its time limit.
    rules("running 25 1000000\n");
    disp_op25_result *r = nullptr;
    errinfo *e = lookup("Gold", 0, &r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 52110);
    // The clock shows whole seconds. The first four pauses add up to 812 ms, which still reads as
    // 0 seconds elapsed, and a limit of 0 is not yet exceeded; the fifth brings it to 1317 ms,
    // which reads as 1. Halves are dropped along the way: 225 grows to 337 and 337 to 505.
    EXPECT_EQ(text_of(e), "Dispatcher: Request timed out\n");
    // Given up at the first reply one second or more after the start.
    EXPECT_EQ(pauses(), (std::vector<int>{100, 150, 225, 337, 505}));
    disp_free(r);
    // Giving up must still release the request on the dispatcher, once.
    EXPECT_EQ(lines_of(log(), "2 ").size(), 1u);
}

TEST_F(DispEngine, FailureTextsJoinUnderTheHighestSeverity)
{
    // The status's own error adds its text but not its code: 55000 never appears as a result, and
    // with no failed element the code stays 0. Among elements 53020 wins over 52010, while 53001
    // stays ahead of a later 53002, so the first of two equally severe errors is kept.
    const struct {
        const char *rules;
        const char *text;
        int32_t code;
    } cases[] = {
        {"final 25 2\nelements 25 2\nstatuserr 25 55000 own\nelemerr 25 52010 first\n"
         "elemerr 25 53020 second\n",
         "own; first; second", 53020},
        {"final 25 2\nstatuserr 25 55000 own\n", "own; ", 0},
        {"final 25 2\nelements 25 3\nelemerr 25 53001 a\nelemerr 25 53002 b\n", "a; b", 53001},
    };
    for (const auto &c : cases) {
        rules(c.rules);
        disp_op25_result *r = nullptr;
        errinfo *e = lookup("Gold", 100000, &r);
        ASSERT_NE(e, nullptr) << c.rules;
        EXPECT_EQ(text_of(e), c.text) << c.rules;
        EXPECT_EQ(e->code, c.code) << c.rules;
        EXPECT_NE(r, nullptr) << "the final results are handed out with the error";
        disp_free(r);
    }
}

TEST_F(DispEngine, MissingRecordsAndForeignServiceTypes)
{
    // Every error ends the request at its first reply; a reply that still
    // carried results hands them out; no id known means no release.
    const struct {
        // A num of 0 means the message id is not checked, as for an error that the dispatcher
        // itself words.
        const char *rules;
        int num;
        int32_t code;
        const char *text;
        bool results;
    } cases[] = {
        {"nostatus 25\n", 98722, 55000,
         "Dispatcher: received invalid \"full_status\" from qvrdispd", true},
        {"noret 25\n", 98723, 55000, "Dispatcher: received invalid \"ret\" from qvrdispd", false},
        {"callerr 25 53333 refused\n", 0, 53333, "refused", true},
        {"service 1\n", 98743, 55000, "Dispatcher: requested 2 but obtained service type (1).",
         false},
    };
    for (const auto &c : cases) {
        // Dropping the connection forces a new start request in each case. The "service" rule
        // needs that, since it alters the reply to procedure 1, which a cached connection would
        // not send again.
        disp_release_all_clients();
        clear_log();
        rules(c.rules);
        disp_op25_result *r = nullptr;
        errinfo *e = lookup("Gold", 100000, &r);
        ASSERT_NE(e, nullptr) << c.rules;
        if (c.num) {
            EXPECT_EQ(e->structext.id, c.num) << c.rules;
        }
        EXPECT_EQ(e->code, c.code) << c.rules;
        EXPECT_EQ(text_of(e), c.text) << c.rules;
        EXPECT_EQ(r != nullptr, c.results) << c.rules;
        disp_free(r);
        // The pause list is not cleared between cases; it can stay that way because no case is
        // allowed to pause at all.
        EXPECT_TRUE(pauses().empty()) << c.rules;
        EXPECT_TRUE(lines_of(log(), "2 ").empty()) << c.rules << log();
    }
    // After the foreign type, the next request starts from the beginning.
    rules("");
    disp_op25_result *r = nullptr;
    errinfo *e = lookup("Gold", 100000, &r);
    EXPECT_EQ(e, nullptr) << text_of(e);
    disp_free(r);
    // The log was last cleared before the "service 1" case, so the two starts are the refused one
    // and this one. A single start would mean the refused connection had been kept.
    EXPECT_EQ(lines_of(log(), "1 ").size(), 2u) << log();
}

TEST_F(DispEngine, ConnectionsPerThreadCheckedAndRemade)
{
    disp_op25_result *r = nullptr;
    ASSERT_EQ(lookup("Gold", 100000, &r), nullptr);
    disp_free(r);
    ASSERT_EQ(lookup("Silver", 100000, &r), nullptr);  // reused after procedure 0
    EXPECT_STREQ(r->pool, "pool2");
    disp_free(r);
    // One start; procedure 0 before every later use (the second request and
    // both releases).
    EXPECT_EQ(lines_of(log(), "1 ").size(), 1u);
    // The first look-up finds no cached connection, so its request makes no null call; its release
    // makes the first, and the second look-up adds two, one for the request and one for the
    // release.
    EXPECT_EQ(lines_of(log(), "0").size(), 3u);

    // Another thread makes a connection of its own.
    std::thread t([&] {
        // This thread's list is empty at first, so the look-up has to connect and start the
        // service itself even though the main thread already holds a connection to the same
        // server.
        disp_op25_result *tr = nullptr;
        errinfo *e = lookup("Gold", 100000, &tr);
        EXPECT_EQ(e, nullptr) << text_of(e);
        disp_free(tr);
        disp_release_all_clients();
    });
    // Joined before the log is read, so the other thread's calls are all in it.
    t.join();
    EXPECT_EQ(lines_of(log(), "1 ").size(), 2u);

    // A connection that no longer answers procedure 0 is made again.
    rules("drop 0 1\n");
    // The rule drops one null call. The look-up must still succeed, because the connection is
    // discarded and remade within the same request, which adds the third start.
    ASSERT_EQ(lookup("Gold", 100000, &r), nullptr);
    disp_free(r);
    EXPECT_EQ(lines_of(log(), "0 dropped").size(), 1u) << log();
    EXPECT_EQ(lines_of(log(), "1 ").size(), 3u) << log();
}

// In a private network namespace, where nothing answers at 127.0.0.2 (the
// host's own port mapper might).
TEST(DispConnectInner, DISABLED_ThreeFailedConnectsTakeTwoPauses)
{
    {
        // The block ends the lock before disp_get_client runs; fake_sleep takes the same mutex,
        // and holding it across the call would deadlock.
        std::lock_guard<std::mutex> g(Clock_lock);
        Pauses.clear();
    }
    // Only the sleep is replaced here, so the two 3-second pauses are recorded rather than waited
    // for.
    testutil::set_sleep(fake_sleep);
    CLIENT *clnt = nullptr;
    errinfo *e = disp_get_client("127.0.0.2", &clnt, DISP_SERVICE_QXBG);
    testutil::set_sleep(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(clnt, nullptr);
    std::lock_guard<std::mutex> g(Clock_lock);
    // Three attempts with a pause only between them, so there are two entries.
    EXPECT_EQ(Pauses, (std::vector<int>{3000, 3000}));
}

TEST(DispConnect, ThreeFailedConnectsTakeTwoPauses)
{
    // The inner test is disabled by name so that an ordinary run passes it over; this one starts
    // it by pattern in a private run and reports its result.
    qvrsimd_test::expect_private_run_passes("DispConnectInner.DISABLED_*");
}

TEST_F(DispEngine, ASlowServiceStartIsNoticedPast180Seconds)
{
    const struct {
        // The two sides of the limit: the notice needs more than 180 seconds, so 180 itself stays
        // quiet.
        long seconds;
        bool notice;
    } cases[] = {{180, false}, {181, true}};
    const std::string dir = testutil::make_temp_dir("dispnotice");
    for (const auto &c : cases) {
        // Empties the slot so that the next request goes through disp_create_client again; a
        // cached connection would skip the timed part. In the first round there is nothing to
        // release and the call has no effect.
        disp_release_client("localhost", DISP_SERVICE_QXBG);
        {
            std::lock_guard<std::mutex> g(Clock_lock);
            Start_takes = c.seconds;
            Start_read = false;
        }
        // Declared inside the loop because disp_get_client expects an empty pointer on every call.
        CLIENT *clnt = nullptr;
        errinfo *e = nullptr;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            e = disp_get_client("localhost", &clnt, DISP_SERVICE_QXBG);
        });
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_NE(clnt, nullptr);
        const std::string line = "Time taken to start dispatcher service was high: " +
                                 std::to_string(c.seconds) + " sec.";
        // The first check ties the notice to the exact number of seconds; the second makes sure
        // the quiet case prints no notice with some other number either.
        EXPECT_EQ(said.find(line) != std::string::npos, c.notice) << said;
        EXPECT_EQ(said.find("Time taken to start") != std::string::npos, c.notice) << said;
    }
    testutil::remove_tree(dir);
}

TEST_F(DispEngine, CleanupOfAnUnknownIdIsTheDispatchersError)
{
    // An id the dispatcher never gave out: the call goes through and the error text is the
    // dispatcher's own.
    disp_id_t id{4242, 1};
    errinfo *e = disp_cleanup("localhost", &id, 25);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_of(e), "unknown request id");
    // An id of 0 is reported as invalid under a message number of its own, unlike the unknown but
    // non-zero id above.
    const disp_id_t none{0, 9};
    e = disp_cleanup("localhost", &none, 25);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 202908);
    EXPECT_EQ(e->code, 52000);
    EXPECT_EQ(text_of(e), "cleanup failed because ID was invalid");
}

}  // namespace disp_engine_test
