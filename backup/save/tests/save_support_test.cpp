// The save points' shared operations: the children's environment, waiting
// for threads, and the failed-or-suspect check of a written save set against
// the stand-in media database (records stored with their flags, time-outs
// injected by its rules).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/director/save_support.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

std::vector<int> Pauses;
void record_pause(int ms)
{
    Pauses.push_back(ms);
}

// Overlapping matches would count too, since the search resumes one character after the last hit.
// An empty needle must not be passed if the result is to mean anything.
size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

qjui_t saveset_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    // Clears whatever qjui_create put in these fields, so that the same n gives the same id in
    // store and, later, in verify. Otherwise the lookup could miss the stored record.
    id.created = id.sequence = id.host = 0;
    return id;
}

// The server and its tree are static and shared by the suite's tests, so stored records outlive a
// test and each test uses save set numbers of its own. The error rules, the pause log and the
// scratch directory are renewed in SetUp.
class VerifySaveSet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree_ = new resdbt::Tree;
        server_ = new resdbt::StandIn;
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(server_->proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    }
    static void TearDownTestSuite()
    {
        // Deleted in the reverse of the order of creation, so the tree outlasts the server.
        delete server_;
        delete tree_;
    }
    void SetUp() override
    {
        // An empty rule file drops the errors injected by an earlier test, which could otherwise
        // hit this one.
        ASSERT_TRUE(server_->proc.write_file(QVRSIMD_MMDBD_CONF, ""));
        mmdb_server("localhost");
        Pauses.clear();
        testutil::set_sleep(record_pause);
        dir = testutil::make_temp_dir("verifyss");
    }
    void TearDown() override { testutil::set_sleep(nullptr); }
    // Save set n with its own flags and, when clone_flags is not -1, one clone.
    static void store(uint32_t n, uint32_t flags, int64_t clone_flags)
    {
        // The record and what it points at come from calloc and strdup, because the XDR free
        // routine and free() release them below. Fields not set here stay zero.
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_ssid = saveset_id(n);
        ss->ss_time = 1700000000 + n;
        ss->ss_flags = flags;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data");
        // clone_flags is 64 bits wide so that -1 can mean "no clone" and still differ from every
        // 32-bit flag value.
        if (clone_flags >= 0) {
            ss->ss_clones.ss_clones_len = 1;
            ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(calloc(1, sizeof(ssclone_t)));
            ss->ss_clones.ss_clones_val[0].ssc_cloneid = 1700000000 + n;
            ss->ss_clones.ss_clones_val[0].ssc_flag = static_cast<uint32_t>(clone_flags);
        }
        EXPECT_EQ(update_ss(ss), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
        // The XDR routine frees only what the members point at, so the record itself needs its own
        // free.
        free(ss);
    }
    // Gives back the text written to stderr and passes the error through err. A non-null error
    // belongs to the caller, who frees it with err_free.
    std::string verify(uint32_t n, errinfo **err)
    {
        const qjui_t id = saveset_id(n);
        return testutil::capture_stderr(dir + "/err", [&] { *err = verify_ssid_not_aborted(&id); });
    }
    std::string dir;
    static resdbt::Tree *tree_;
    static resdbt::StandIn *server_;
};
resdbt::Tree *VerifySaveSet::tree_ = nullptr;
resdbt::StandIn *VerifySaveSet::server_ = nullptr;

TEST_F(VerifySaveSet, FailedAndSuspectMarks)
{
    // The failed mark may sit on the save set (row 1) or on its clone (row 2), and it wins over a
    // suspect clone (row 4). Row 6 has 0x10000 without 0x4 and is fine, so that bit alone does not
    // count as failed.
    const struct {
        uint32_t n, flags;
        int64_t clone;
        const char *verdict;  // absent: the save set is fine
    } rows[] = {
        {1, 0x10004, -1, "is marked as failed."},
        {2, 0x4, 0x10004, "is marked as failed."},
        {3, 0x4, 0x20000, "is marked as suspect."},
        {4, 0x10004, 0x20000, "is marked as failed."},
        {5, 0x4, 0x4, nullptr},
        {6, 0x10000, 0x10000, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.n);
        store(r.n, r.flags, r.clone);
        errinfo *err = nullptr;
        const std::string out = verify(r.n, &err);
        if (!r.verdict) {
            EXPECT_EQ(err, nullptr) << out;
            continue;
        }
        ASSERT_NE(err, nullptr) << out;
        EXPECT_EQ(err->code, 55000);
        EXPECT_NE(std::string(err->text).find(r.verdict), std::string::npos) << err->text;
        EXPECT_NE(out.find(std::string("The backup has failed because saveset id ")),
                  std::string::npos)
            << out;
        err_free(err);
    }
    // Verdicts read at the first attempt must not cost a pause.
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(VerifySaveSet, TimeOutsAreRetriedTenTimes)
{
    // Stored before the rule is written, so that no injected error can hit the update itself.
    store(7, 0x4, 0x4);
    ASSERT_TRUE(
        server_->proc.write_file(QVRSIMD_MMDBD_CONF, "error 53 82001 2 Operation timed out\n"));
    errinfo *err = nullptr;
    std::string out = verify(7, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(occurrences(out, "Timed out trying to read ssid "), 2u) << out;
    EXPECT_NE(out.find("on attempt #2 to verify"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully read ssid "), std::string::npos) << out;
    EXPECT_NE(out.find(" after 3 attempts\n"), std::string::npos) << out;
    // Two time-outs give two pauses of 2000 ms, and the third attempt reads the record without a
    // pause after it.
    EXPECT_EQ(Pauses, (std::vector<int>{2000, 2000}));

    Pauses.clear();
    // Twelve time-outs are more than the ten attempts allowed, so the read never succeeds. The
    // save set is then taken as good and err stays null.
    ASSERT_TRUE(server_->proc.write_file(QVRSIMD_MMDBD_CONF, "error 53 82001 12 Call timed out\n"));
    out = verify(7, &err);
    EXPECT_EQ(err, nullptr) << "assumed fine";
    EXPECT_EQ(occurrences(out, "Timed out trying to read ssid "), 10u) << out;
    EXPECT_NE(out.find("on attempt #10 to verify"), std::string::npos);
    EXPECT_NE(out.find(
                  "after 10 attempts to verify if it is aborted or suspect. Assuming it is ok. "
                  "Error was: <no error>\n"),
              std::string::npos)
        << out;
    // Ten attempts give ten pauses, so the last failed attempt is followed by a pause as well.
    EXPECT_EQ(Pauses.size(), 10u);

    // Another error ends the attempts at once and is named.
    Pauses.clear();
    ASSERT_TRUE(
        server_->proc.write_file(QVRSIMD_MMDBD_CONF, "error 53 82001 1 The disk is on fire\n"));
    out = verify(7, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_NE(out.find("after 1 attempts to verify if it is aborted or suspect. Assuming it is ok. "
                       "Error was: The disk is on fire\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(Pauses.empty());
}

TEST(SaveSupport, ChildEnvironmentNamesTheParentJob)
{
    // Meant for a save's children: a later case's private run must not inherit them.
    const testutil::ScopedEnv env{"QVR_JOB_PARENT_JOBID", "QVR_STD_MSG_FD"};
    qvr_t session{};
    session.parent_jobid = 314;
    // QVR_SGR_JOBID is used only when it is non-empty and QVR_CSV_SECONDARY is "Yes". Otherwise
    // the session's own parent_jobid, 314, is used. The second row follows one that set "777", so
    // it also shows that an old value in the environment is overwritten.
    const struct {
        const char *sgr, *secondary, *expect;
    } rows[] = {
        {"777", "Yes", "777"},
        {"777", "No", "314"},
        {nullptr, "Yes", "314"},
        {"", "Yes", "314"},
    };
    for (const auto &r : rows) {
        attr *attrs = nullptr;
        if (r.sgr)
            attrlist_set(&attrs, "QVR_SGR_JOBID", r.sgr);
        attrlist_set(&attrs, "QVR_CSV_SECONDARY", r.secondary);
        set_parent_jobid_env_for_child_process(&session, attrs);
        attrlist_free(attrs);
        ASSERT_NE(getenv("QVR_JOB_PARENT_JOBID"), nullptr);
        EXPECT_STREQ(getenv("QVR_JOB_PARENT_JOBID"), r.expect);
        // The variable must exist and be empty, which a child can tell apart from an unset one.
        ASSERT_NE(getenv("QVR_STD_MSG_FD"), nullptr);
        EXPECT_STREQ(getenv("QVR_STD_MSG_FD"), "");
    }
}

// Number of turns given so far. A waiter whose entry in Turns is at or below it may finish.
std::atomic<int> Release{0};
qj_thread *Waiters[3];
const int Turns[3] = {3, 1, 2};  // the second thread finishes first, then the third

// The turn travels inside the pointer argument itself, so no storage has to outlive the start
// call. The value is loaded again after each wake-up because a notify reaches waiters whose turn
// has not come: with Release at 1, the thread of turn 3 goes back to sleep.
void *finish_when(void *arg)
{
    const int turn = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (int seen = Release.load(); seen < turn; seen = Release.load())
        Release.wait(seen);
    return nullptr;
}

// Each pause of the wait lets the next thread in turn finish and returns only
// once it has: the order is the test's, whatever the machine's load.
void release_next(int ms)
{
    Pauses.push_back(ms);
    // fetch_add returns the old value, so the first pause gives turn 1, which Turns places at
    // index 1. A fourth pause would match no entry and touch no thread.
    const int turn = Release.fetch_add(1) + 1;
    Release.notify_all();
    for (int i = 0; i < 3; i++)
        if (Turns[i] == turn)
            qj_thread_wait_finished(Waiters[i]);
}

TEST(SaveSupport, WaitTakesTheFirstFinishedThread)
{
    Pauses.clear();
    testutil::set_sleep(release_next);
    // Must be zero before the threads start, or they would pass their wait at once and the order
    // would be lost.
    Release = 0;
    qj_list *list = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; i++) {
        Waiters[i] = qj_thread_new(finish_when,
                                   reinterpret_cast<void *>(static_cast<intptr_t>(Turns[i])));
        ASSERT_EQ(qj_thread_start(Waiters[i]), 0);
        ASSERT_EQ(qj_list_append(list, Waiters[i], Waiters[i]), 0);
    }
    qj_thread *done = nullptr;
    Quit = 0;
    // The third argument is 0 here and one finished thread is enough. With 1, as below, the wait
    // goes on until the list is empty, unless Quit stops it.
    ASSERT_EQ(wait_for_multiple_threads(list, &done, 0, 0), 0);
    EXPECT_EQ(done, Waiters[1]);
    EXPECT_EQ(qj_list_size(list), 2u) << "the others keep waiting";
    // The wait has taken this thread off the list and handed it over through done, so it is
    // destroyed here.
    qj_thread_destroy(done);
    // With Quit set the wait gives 13 after one round.
    Quit = 1;
    EXPECT_EQ(wait_for_multiple_threads(list, &done, 1, 0), 13);
    // Quit must be cleared again, or the next wait would also end with 13 before the list is
    // empty.
    Quit = 0;
    EXPECT_EQ(wait_for_multiple_threads(list, nullptr, 1, 0), 0);
    EXPECT_EQ(qj_list_size(list), 0u);
    for (int ms : Pauses)
        EXPECT_EQ(ms, 1000);
    // The replacement refers to this test's threads, so it must not stay in place for later tests.
    testutil::set_sleep(nullptr);
    qj_list_destroy(list);
}

}  // namespace
