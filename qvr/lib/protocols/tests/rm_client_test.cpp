// The remote monitoring client against the stand-in server: procedure
// choice by the server's capabilities, suppression of repeated errors, the
// fall-backs for missing procedures, counters that do not fit the older
// record, session ids, the disabled switch, bounded persistence, the
// binding's attempts against a frozen or refusing authentication service, and
// one-way reports reaching Debian's libtirpc server unanswered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_enum.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/tirpcsvc_launch.h"
#include "testbed/qvrsimd/rm_mdbop.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testutil/test_clock.h"

namespace {

constexpr int32_t kAppid = 43;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                              2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

time_t FakeNow = 1000;

// "proc=N" of a log line.
std::string proc_of(const std::string &line)
{
    return line.substr(0, line.find(' '));
}
time_t fake_clock()
{
    return FakeNow;
}
// The pauses the client took, in milliseconds, none of them slept; once
// they add up to more than Quit_after_ms the process is quitting.
std::vector<int> Pauses;
int Quit_after_ms = -1;
void record_pause(int ms)
{
    Pauses.push_back(ms);
    int total = 0;
    for (int p : Pauses)
        total += p;
    if (Quit_after_ms >= 0 && total > Quit_after_ms)
        Quit = 1;
}

class RmStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc.start()) << proc.error();
        // Ports of stand-ins that earlier tests of this process started.
        pmap_cache_clear();
        ASSERT_TRUE(proc.route(390109, 2));
        ASSERT_TRUE(proc.route(390113, 1));
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        testutil::set_sleep(record_pause);
        testutil::set_clock(fake_clock);
        qvrrm_control(1);
    }
    void TearDown() override
    {
        qvrrm_drop_handle(get_qvr_t_varp());
        testutil::set_clock(nullptr);
        testutil::set_sleep(nullptr);
        Quit_after_ms = -1;
        Quit = 0;
        EXPECT_EQ(proc.stop(), 0);
    }
    // Binds afresh (capabilities unknown) under the given rules.
    void bind(const std::string &rules)
    {
        ASSERT_TRUE(proc.write_file("rm.conf", rules));
        ASSERT_EQ(qvrrm_host("localhost"), 1);
    }
    // The log lines, waiting until at least `n` are there (one-way reports
    // arrive after the call returns).
    std::vector<std::string> log(size_t n)
    {
        std::vector<std::string> lines;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            lines.clear();
            std::istringstream in(proc.read_file("rm.log"));
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            if (lines.size() >= n)
                break;
            usleep(10000);
        }
        return lines;
    }
    // The reports (lines of procedures other than the probes 34, 51, 58).
    std::vector<std::string> reports(size_t n)
    {
        std::vector<std::string> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            out.clear();
            for (const std::string &l : log(0))
                if (l.rfind("proc=34", 0) && l.rfind("proc=58", 0) &&
                    l.find("action=-2147483648") == std::string::npos)
                    out.push_back(l);
            if (out.size() >= n)
                break;
            usleep(10000);
        }
        return out;
    }
    static rm_event event(const char *comp, const char *text)
    {
        rm_event e{};
        e.rm_comp = const_cast<char *>(comp);
        e.rm_prio = P_WARNING;
        msg_structext_populate(&e.rm_msg, 0, "%s", ARGDESC_STRING, text);
        return e;
    }
    qvrsimd_test::Proc proc;
};

TEST_F(RmStandIn, EventProcedureFollowsTheOfferedCapabilities)
{
    struct Case {
        const char *rules;
        const char *proc;
    };
    const Case cases[] = {{"", "proc=53"},
                          {"unavail 51\n", "proc=33"},
                          {"unavail 34\n", "proc=51"},
                          {"unavail 34\nunavail 51\n", "proc=6"}};
    size_t seen = 0;
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(bind(c.rules));
        rm_event e = event("probe", c.rules);
        EXPECT_NE(qvrrm_event(A_POST, &e), nullptr) << c.rules;
        msg_structext_free(&e.rm_msg);
        std::vector<std::string> r = reports(++seen);
        ASSERT_EQ(r.size(), seen) << c.rules;
        EXPECT_EQ(proc_of(r.back()), c.proc) << c.rules;
        EXPECT_NE(r.back().find("comp=probe"), std::string::npos);
    }
    // A refusal that is no busy error ends the post at once, with its message.
    ASSERT_NO_FATAL_FAILURE(bind("unavail 34\nunavail 51\nunavail 6\n"));
    rm_event e = event("probe", "refused");
    void *posted = &e;
    const std::string dir = testutil::make_temp_dir("rmpost");
    const std::string err = testutil::capture_stderr(dir + "/err",
                                                     [&] { posted = qvrrm_event(A_POST, &e); });
    testutil::remove_tree(dir);
    msg_structext_free(&e.rm_msg);
    EXPECT_EQ(posted, nullptr);
    EXPECT_NE(err.find("Unable to post an event to host localhost"), std::string::npos) << err;
    EXPECT_EQ(err.find("retryable"), std::string::npos) << err;
}

TEST_F(RmStandIn, RepeatedErrorSuppressedForFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(bind(""));
    rm_event e = event("dup", "tape jammed");
    rm_event other = event("dup", "tape freed");
    FakeNow = 1000;
    EXPECT_NE(qvrrm_error(&e), nullptr);
    FakeNow = 1004;
    EXPECT_NE(qvrrm_error(&e), nullptr);      // suppressed, still "sent"
    EXPECT_NE(qvrrm_error(&other), nullptr);  // a different text goes out
    FakeNow = 1006;
    EXPECT_NE(qvrrm_error(&e), nullptr);
    std::vector<std::string> r = reports(3);
    usleep(100000);
    r = reports(3);
    EXPECT_EQ(r.size(), 3u);
    for (const std::string &l : r)
        EXPECT_EQ(proc_of(l), "proc=52");
    msg_structext_free(&e.rm_msg);
    msg_structext_free(&other.rm_msg);
}

TEST_F(RmStandIn, BatchWithoutProcedure54PostsEachEntry)
{
    struct Case {
        const char *rules;
        const char *proc;
    };
    for (const Case &c :
         {Case{"unavail 54\n", "proc=52"}, Case{"unavail 54\nunavail 51\n", "proc=7"}}) {
        ASSERT_TRUE(proc.write_file("rm.log", ""));
        ASSERT_NO_FATAL_FAILURE(bind(c.rules));
        rm_event_lst *list = nullptr;
        for (uint32_t tag : {5u, 6u, 7u}) {
            structext *st =
                msg_structext_create(0, "%s", ARGDESC_STRING,
                                     (std::string(c.rules) + std::to_string(tag)).c_str());
            ASSERT_EQ(add_rm_event(&list, 1, tag, "batch", P_NOTICE, st), nullptr);
        }
        EXPECT_EQ(qvrrm_batch_error(list, 3), nullptr);
        std::vector<std::string> r = reports(3);
        ASSERT_EQ(r.size(), 3u) << c.rules;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(proc_of(r[i]), c.proc);
            EXPECT_NE(r[i].find("tag=" + std::to_string(5 + i)), std::string::npos) << r[i];
        }
        free_rm_event_lst(&list);
    }
    // With 54 served the list goes in one call.
    ASSERT_TRUE(proc.write_file("rm.log", ""));
    ASSERT_NO_FATAL_FAILURE(bind(""));
    rm_event_lst *list = nullptr;
    ASSERT_EQ(add_rm_event(&list, 0, 1, "b", P_INFO, nullptr), nullptr);
    ASSERT_EQ(add_rm_event(&list, 0, 2, "b", P_INFO, nullptr), nullptr);
    EXPECT_EQ(list->rm_event.rm_tag, 2u);  // prepended
    EXPECT_EQ(qvrrm_batch_error(list, 2), nullptr);
    std::vector<std::string> r = reports(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], "proc=54 entries=2");
    free_rm_event_lst(&list);
}

TEST_F(RmStandIn, OlderProgressRecordSaturatesLargeCounters)
{
    ASSERT_NO_FATAL_FAILURE(bind("unavail 58\n"));
    rm_progress_v2 p{};
    p.rm_volname = const_cast<char *>("v");
    p.rm_count1 = (uint64_t{1} << 33) + 5;  // would wrap to 5 in four bytes
    EXPECT_NE(qvrrm_progress_v2(&p), nullptr);
    p.rm_count1 = 77;
    EXPECT_NE(qvrrm_progress_v2(&p), nullptr);
    std::vector<std::string> r = reports(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "proc=47 count1=4294967295");
    EXPECT_EQ(r[1], "proc=47 count1=77");
    // With 58 offered the full record goes by 59.
    ASSERT_NO_FATAL_FAILURE(bind(""));
    EXPECT_NE(qvrrm_progress_v2(&p), nullptr);
    r = reports(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2], "proc=59");
}

TEST_F(RmStandIn, NewSessionsGetIdsAndQueriesAnswer)
{
    ASSERT_NO_FATAL_FAILURE(bind(""));
    rm_session_v4 a{}, b{};
    EXPECT_EQ(qvrrm_newsession(&a, nullptr), 1u);
    EXPECT_EQ(qvrrm_newsession(&b, nullptr), 2u);
    EXPECT_EQ(b.rm_ssn_id, 2u);
    EXPECT_NE(qvrrm_session(&b), nullptr);
    protection_info *list = reinterpret_cast<protection_info *>(1);
    EXPECT_EQ(rm_get_protection_info(const_cast<char *>("c"), const_cast<char *>("d"), &list),
              nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(qvrrm_last_update_time(const_cast<char *>("x"), nullptr), 0u);
    // A string beyond 1024 bytes is never sent.
    std::string big(1025, 'b');
    protection_info_reply r{};
    EXPECT_EQ(clntrm_get_protection_info_2(big.data(), nullptr, qvrrm_get_handle(), &r), nullptr);
}

// A plain message goes as an error of priority notice under its component;
// a file-system check's result is reported.
TEST_F(RmStandIn, MessageAndFileSystemCheckReachTheServer)
{
    ASSERT_NO_FATAL_FAILURE(bind(""));
    structext m{};
    msg_structext_populate(&m, 4711, "%s", ARGDESC_STRING, "hello");
    EXPECT_EQ(qvrrm_message(&m, "savefs"), 0);
    msg_structext_free(&m);
    EXPECT_NE(rm_check_fs_done(1, const_cast<char *>("a"), const_cast<char *>("b"), 5, 2, nullptr),
              nullptr);
    const std::vector<std::string> r = reports(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].rfind("proc=7 tag=0 comp=savefs prio=6 msg=4711", 0), 0u) << r[0];
    EXPECT_TRUE(r[1].rfind("proc=32", 0) == 0 || r[1].rfind("proc=20", 0) == 0) << r[1];
}

// A server that drops every call is called again on a fresh binding after
// each pause (1 s, then 2 s) until the process quits: here in the third.
TEST_F(RmStandIn, DroppedCallsRebindUntilQuit)
{
    ASSERT_NO_FATAL_FAILURE(bind("drop 68\n"));
    Pauses.clear();
    Quit_after_ms = 3000;
    rm_session_v4 s{};
    EXPECT_EQ(qvrrm_newsession(&s, nullptr), 0u);
    Quit = 0;
    Quit_after_ms = -1;
    std::vector<std::string> r = reports(3);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(get_qvr_t_varp()->rm_clnt, nullptr);
}

// Requests that pick the one-way form by the asynchronous capability; a
// report that set an explicit time-out first leaves the handle without it.
TEST_F(RmStandIn, AsynchronousFormsFollowTheTimeoutMode)
{
    ASSERT_NO_FATAL_FAILURE(bind(""));
    rm_bupdate b{};
    rm_unmount answer{};
    EXPECT_NE(rm_broker_update(&b, nullptr, &answer), nullptr);  // wants an answer: 26
    xdr_rm_unmount(&__xdr, &answer);
    EXPECT_EQ(rm_broker_update(&b, nullptr, nullptr), nullptr);  // one-way 27
    mmd_info_t mmd{3, 33, TRUE, const_cast<char *>("ndmp1"), 2};
    char *const host = mmd.mmd_host;
    resid sn{};
    EXPECT_NE(rm_snmd_mmd_status(9, &sn, 4, &mmd), nullptr);
    EXPECT_EQ(mmd.mmd_host, host);
    EXPECT_STREQ(mmd.mmd_host, "ndmp1");
    std::vector<std::string> r = reports(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(proc_of(r[0]), "proc=26");
    EXPECT_EQ(proc_of(r[1]), "proc=27");
    EXPECT_EQ(proc_of(r[2]), "proc=38");

    ASSERT_NO_FATAL_FAILURE(bind(""));
    EXPECT_NE(qvrrm_volsel_update(nullptr), nullptr);
    EXPECT_NE(rm_label_fail(1, 2, 3, nullptr), nullptr);
    r = reports(5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(proc_of(r[3]), "proc=35");
    EXPECT_EQ(proc_of(r[4]), "proc=13");  // not the one-way 29

    // The same server in other letters keeps the binding.
    CLIENT *before = qvrrm_get_handle();
    structext *st = msg_structext_create(0, "%s", ARGDESC_STRING, "hello");
    EXPECT_EQ(qvrrm_report_event_to_server("LOCALHOST", st, P_INFO, "srv"), 0);
    EXPECT_EQ(qvrrm_get_handle(), before);
    EXPECT_STREQ(get_qvr_t_varp()->rm_server, "localhost");
    r = reports(6);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NE(r[5].find("comp=srv"), std::string::npos) << r[5];
}

// A thread bound to no server posts to the named one and has no server name
// again afterwards.
TEST_F(RmStandIn, PostToAServerRestoresTheAbsentServerName)
{
    ASSERT_NO_FATAL_FAILURE(bind(""));
    qvrrm_host(nullptr);
    ASSERT_EQ(get_qvr_t_varp()->rm_server, nullptr);
    structext st{};
    msg_structext_populate(&st, 0, "%s", ARGDESC_STRING, "posted unbound");
    EXPECT_EQ(qvrrm_report_event_to_server("localhost", &st, P_INFO, "unbound"), 0);
    msg_structext_free(&st);
    const std::vector<std::string> r = reports(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("comp=unbound"), std::string::npos) << r[0];
    EXPECT_EQ(get_qvr_t_varp()->rm_server, nullptr);
}

// A frozen server: the binding's handle carries the receive deadline, so
// the probe a report makes first ends by it however long its own mode
// would wait, and the one-way report goes out after it; so does a report
// that binds anew. Once the server answers again a report rebinds; with
// the server gone the report's failure comes back naming it.
TEST_F(RmStandIn, FrozenServerEndsTheReportByTheReceiveDeadline)
{
    // The deadline runs on the system's clock, not the fixture's still one.
    testutil::set_clock(nullptr);
    qvr_set_process_deadlines(300, 1);
    rpc_set_thread_auth_wait(1);
    ASSERT_NO_FATAL_FAILURE(bind(""));
    int bound = 0;
    ASSERT_TRUE(CLNT_CONTROL(qvrrm_get_handle(), CLGET_CALL_BOUND, &bound));
    EXPECT_EQ(bound, 1);
    int mode = -1;
    ASSERT_TRUE(CLNT_CONTROL(qvrrm_get_handle(), CLGET_TIMEOUT_STATE, &mode));
    EXPECT_EQ(mode, CLNT_TIMEOUT_NONE) << "the mode the asynchronous forms ask for";
    structext *st = msg_structext_create(0, "%s", ARGDESC_STRING, "frozen");
    errinfo *sent = nullptr, *rebound = nullptr;
    const std::string dir = testutil::make_temp_dir("rmfrozen");
    {
        Frozen frozen(proc.pid());
        testutil::capture_stderr(dir + "/err", [&] {
            sent = qvrrm_post_event_to_server("localhost", st, P_INFO, "frz");
            qvrrm_drop_handle(get_qvr_t_varp());
            // Another component: a repeat within 5 s would be suppressed.
            rebound = qvrrm_post_event_to_server("localhost", st, P_INFO, "frz2");
        });
    }
    EXPECT_EQ(sent, nullptr) << sent->text;
    EXPECT_EQ(rebound, nullptr) << rebound->text;
    qvr_set_process_deadlines(300, 900);
    rpc_set_thread_auth_wait(0);
    EXPECT_EQ(qvrrm_post_event_to_server("localhost", st, P_INFO, "thawed"), nullptr);
    // The reports queued while it stood still arrive too, in any order.
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < until) {
        for (const std::string &l : reports(0))
            seen = seen || l.find("comp=thawed") != std::string::npos;
        usleep(10000);
    }
    EXPECT_TRUE(seen);

    EXPECT_EQ(proc.stop(), 0);
    qvrrm_drop_handle(get_qvr_t_varp());
    errinfo *gone = nullptr;
    testutil::capture_stderr(dir + "/err", [&] {
        gone = qvrrm_post_event_to_server("localhost", st, P_INFO, "gone");
    });
    testutil::remove_tree(dir);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->structext.id, 199385);
    EXPECT_EQ(std::string(gone->text).rfind("Unable to post an event to host localhost: ", 0), 0u)
        << gone->text;
    err_free(gone);
}

// The stand-in's operations: queued, in progress, then done or failed with
// the ids and error a rule names.
TEST_F(RmStandIn, OperationsRunToDoneOrFailed)
{
    struct Case {
        const char *rule;
        int32_t status;
        const char *failed;
        int code_nonzero;
    };
    const Case cases[] = {{"", 4, "", 0},
                          {"opfail 13 b\n", 5, "b", 1},
                          {"opfail notext\n", 5, "a,b", 0}};
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(bind(c.rule));
        qvrsimd_mdbop op{};
        op.type = 7;  // delete save sets
        op.ids = vallist_build("a", "b", nullptr);
        op.b1 = TRUE;
        qvrsimd_mdbop *p = &op;
        uint32_t id = 0;
        const timeval wait{25, 0};
        CLIENT *clnt = qvrrm_get_handle();
        ASSERT_EQ(CLNT_CALL(clnt, RMPROC_MDBOP, reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_args),
                            &p, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &id, wait),
                  RPC_SUCCESS);
        vallist_free(op.ids);
        std::vector<int32_t> seen;
        qvrsimd_mdbop_result r{};
        for (int i = 0; i < 3; ++i) {
            r = {};
            ASSERT_EQ(CLNT_CALL(clnt, RMPROC_MDBOP_STATUS,
                                reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &id,
                                reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &r, wait),
                      RPC_SUCCESS);
            seen.push_back(r.status);
            if (i < 2)
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &r);
        }
        EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, c.status})) << c.rule;
        ASSERT_NE(r.op, nullptr);
        std::string ids;
        for (const val *v = r.op->ids; v; v = v->next)
            ids += std::string(ids.empty() ? "" : ",") + v->text;
        EXPECT_EQ(ids, c.failed) << c.rule;
        EXPECT_EQ(r.op->err.code != 0, c.code_nonzero != 0) << c.rule;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &r);
    }
    // An id nobody queued.
    uint32_t unknown = 999;
    qvrsimd_mdbop_result r{};
    const timeval wait{25, 0};
    ASSERT_EQ(CLNT_CALL(qvrrm_get_handle(), RMPROC_MDBOP_STATUS,
                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &unknown,
                        reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &r, wait),
              RPC_SUCCESS);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.op, nullptr);
}

// Inside the server daemon the binding uses no authentication and says nothing.
TEST_F(RmStandIn, ServerDaemonBindsWithoutAuthentication)
{
    char saved[256] = {};
    qj_get_progname(saved, sizeof saved);
    const int saved_v = Vflag;
    Vflag = 2;
    qj_set_progname("qvrd");
    int bound = 0;
    const std::string dir = testutil::make_temp_dir("rmbind");
    const std::string err = testutil::capture_stderr(dir + "/err",
                                                     [&] { bound = qvrrm_host("localhost"); });
    qj_set_progname(saved);
    Vflag = saved_v;
    testutil::remove_tree(dir);
    EXPECT_EQ(bound, 1);
    ASSERT_NE(qvrrm_get_handle(), nullptr);
    EXPECT_EQ(qvrrm_get_handle()->cl_auth->ah_cred.oa_flavor, 0);
    EXPECT_EQ(err, "");
    EXPECT_NE(clntrm_null_2(qvrrm_get_handle()), nullptr);
}

// A failed binding keeps the host name; the persistent loop pauses one,
// one and two seconds, in slices a quit request ends (here in the fourth
// pause), or ends at once when the process quits.
TEST(RmClient, PersistentLoopEndsOnQuit)
{
    testutil::set_sleep(record_pause);
    EXPECT_EQ(qvrrm_host("no-such-host.invalid"), 0);
    EXPECT_STREQ(get_qvr_t_varp()->rm_server, "no-such-host.invalid");
    EXPECT_EQ(get_qvr_t_varp()->rm_clnt, nullptr);
    struct Case {
        int quit_after_ms;  // of pauses; -1: quitting from the start
        int paused_ms;
    };
    for (const Case &c : {Case{4000, 4050}, Case{-1, 0}}) {
        Quit_after_ms = c.quit_after_ms;
        Quit = c.quit_after_ms < 0;
        Pauses.clear();
        rm_session_v4 s{};
        EXPECT_EQ(qvrrm_session(&s), nullptr);
        Quit = 0;
        int total = 0;
        for (int ms : Pauses) {
            EXPECT_LE(ms, 50);
            total += ms;
        }
        EXPECT_EQ(total, c.paused_ms) << c.quit_after_ms;
    }
    Quit_after_ms = -1;
    testutil::set_sleep(nullptr);
    qvrrm_host(nullptr);
    qvrrm_drop_handle(get_qvr_t_varp());
}

TEST(RmClient, DisabledThreadTouchesNoNetwork)
{
    qvrrm_control(0);
    EXPECT_EQ(qvrrm_host("no-such-host.invalid"), 1);
    EXPECT_EQ(get_qvr_t_varp()->rm_clnt, nullptr);
    rm_devop d{};
    EXPECT_EQ(qvrrm_devop(&d), nullptr);
    EXPECT_EQ(qvrrm_newsession(nullptr, nullptr), 0u);
    EXPECT_EQ(qvrrm_get_handle(), nullptr);
    qvrrm_control(1);
    // Without a handle no capability is there to be had, and none is asked.
    qvr_t *t = get_qvr_t_varp();
    qvrrm_drop_handle(t);
    EXPECT_FALSE(qvrrm_has_async(t));
    EXPECT_FALSE(qvrrm_has_event_ext(t));
    EXPECT_FALSE(qvrrm_has_progress_2(t));
    EXPECT_EQ(t->rm_has_async, 0);
}

TEST(RmClient, SuppressionTableReplacesTheSmallestLiveEntry)
{
    testutil::set_clock(fake_clock);
    // Past the entries an earlier repeat left, and long before the real
    // clock's, which other cases' entries keep.
    static time_t start = 50000;
    FakeNow = start;
    start += 100;
    std::vector<rm_event> evs(9);
    for (int i = 0; i < 9; ++i) {
        evs[i].rm_comp = const_cast<char *>("t");
        evs[i].rm_tag = 100 + i;
        msg_structext_populate(&evs[i].rm_msg, 0, "%s", ARGDESC_STRING, "same");
        EXPECT_FALSE(qvrrm_error_suppressed(&evs[i])) << i;
        if (i < 8 && i != 3) {
            EXPECT_TRUE(qvrrm_error_suppressed(&evs[i]));  // counts 2 except entry 3
        }
    }
    // The ninth took entry 3's place (count 1): 3 is no longer remembered,
    // the others are.
    EXPECT_FALSE(qvrrm_error_suppressed(&evs[3]));
    EXPECT_TRUE(qvrrm_error_suppressed(&evs[0]));
    FakeNow += 6;
    EXPECT_FALSE(qvrrm_error_suppressed(&evs[0]));
    for (rm_event &e : evs)
        msg_structext_free(&e.rm_msg);
    testutil::set_clock(nullptr);
}

int LentDestroyed = 0;

// A lent handle stays the lender's: the thread tells whether it reaches this
// host, and closing forgets the handle without destroying it.
TEST(RmClient, LentHandleIsForgottenNotDestroyed)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string server = t->rm_server ? t->rm_server : "";
    clnt_ops ops{};
    ops.cl_destroy = [](CLIENT *) { ++LentDestroyed; };
    CLIENT lent{nullptr, &ops, nullptr};
    LentDestroyed = 0;
    qvrrm_control(1);
    ASSERT_EQ(qvrrm_set_handle("192.0.2.1", &lent), 1);
    EXPECT_EQ(qvrrm_get_handle(), &lent);
    EXPECT_FALSE(qvrrm_handle_is_server());
    qvrrm_close();
    EXPECT_EQ(qvrrm_get_handle(), nullptr);
    EXPECT_EQ(LentDestroyed, 0);
    qvrrm_set_handle(server.empty() ? nullptr : server.c_str(), nullptr);
    qvrrm_drop_handle(t);
}

// A lent handle that keeps the arguments of each call and its own time-out.
struct LentRm {
    timeval timeout{25, 0};
    std::vector<std::pair<unsigned long, std::string>> calls;
};
LentRm *Lent = nullptr;

clnt_stat lent_call(CLIENT *, unsigned long proc, xdrproc_t xargs, void *args, xdrproc_t, void *,
                    timeval)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!xargs(&x, args))
        return RPC_CANTENCODEARGS;
    Lent->calls.emplace_back(proc, std::string(buf.data(), XDR_GETPOS(&x)));
    return RPC_SUCCESS;
}

bool_t lent_control(CLIENT *, unsigned int request, void *arg)
{
    if (request == CLGET_TIMEOUT) {
        *static_cast<timeval *>(arg) = Lent->timeout;
        return TRUE;
    }
    if (request == CLSET_TIMEOUT) {
        Lent->timeout = *static_cast<const timeval *>(arg);
        return TRUE;
    }
    return FALSE;
}

// A storage node's daemon goes out through a lent handle as one node holding
// that daemon, the handle gets its own time-out back afterwards; an absent
// event sends nothing, a present one is posted.
TEST(RmClient, LentHandleCarriesTheNodeAndKeepsItsTimeout)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string server = t->rm_server ? t->rm_server : "";
    LentRm lent;
    Lent = &lent;
    clnt_ops ops{};
    ops.cl_call = lent_call;
    ops.cl_abort = ops.cl_destroy = [](CLIENT *) {};
    ops.cl_geterr = [](CLIENT *, rpc_err *e) { e->re_status = RPC_SUCCESS; };
    ops.cl_freeres = [](CLIENT *, xdrproc_t, void *) -> bool_t { return TRUE; };
    ops.cl_control = lent_control;
    CLIENT handle{nullptr, &ops, nullptr};
    qvrrm_control(1);
    ASSERT_EQ(qvrrm_set_handle("192.0.2.1", &handle), 1);

    mmd_info_t mmd{3, 33, TRUE, const_cast<char *>("ndmp1"), 2};
    resid sn{};
    EXPECT_NE(rm_snmd_mmd_status(9, &sn, 4, &mmd), nullptr);
    EXPECT_EQ(lent.timeout.tv_sec, 25);
    ASSERT_EQ(lent.calls.size(), 1u);
    EXPECT_EQ(lent.calls[0].first, static_cast<unsigned long>(RMPROC_SNMD_MMD_STATUS));
    RM_SNMD_MMD_STATUS_args sent{};
    XDR x;
    __qjmo_xdrmem_create(&x, lent.calls[0].second.data(),
                         static_cast<int>(lent.calls[0].second.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_RM_SNMD_MMD_STATUS_args(&x, &sent));
    ASSERT_NE(sent.info, nullptr);
    EXPECT_EQ(sent.info->snmd_shortid, 9u);
    ASSERT_EQ(sent.info->snmd_snode_info_len, 1u);
    ASSERT_EQ(sent.info->snmd_snode_info_val[0].sn_mmd_info_len, 1u);
    EXPECT_STREQ(sent.info->snmd_snode_info_val[0].sn_mmd_info_val[0].mmd_host, "ndmp1");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_RM_SNMD_MMD_STATUS_args), &sent);

    EXPECT_EQ(qvrrm_event(0, nullptr), nullptr);
    EXPECT_EQ(lent.calls.size(), 1u);
    rm_event ev{};
    ev.rm_comp = const_cast<char *>("t");
    EXPECT_NE(qvrrm_event(0, &ev), nullptr);
    EXPECT_GT(lent.calls.size(), 1u);
    qvrrm_set_handle(server.empty() ? nullptr : server.c_str(), nullptr);
    qvrrm_drop_handle(t);
    Lent = nullptr;
}

// A one-way report is written and the stub returns without a reply: the
// libtirpc server's one-way procedure 3 counts it.
TEST(RmClient, OneWayReportReachesLibtirpcServerUnanswered)
{
    tirpcsvc::Server server;
    ASSERT_TRUE(server.start({"-p", "390109"})) << server.error();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.tcp_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRRM_PROG, 2, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    rm_session s{};
    s.rm_volume = const_cast<char *>("abcdefg");  // read there as an opaque of 7 bytes
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(clntrm_session_2(&s, c), nullptr);
    // A stub that waited for the answer that never comes would not return.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    struct Stats {
        uint32_t tcp, udp, dropped, records;
        uint64_t bytes;
    } st{};
    auto xstats = [](XDR *x, Stats *p) -> bool_t {
        return __qjmo_xdr_uint32_t(x, &p->tcp) && __qjmo_xdr_uint32_t(x, &p->udp) &&
               __qjmo_xdr_uint32_t(x, &p->dropped) && __qjmo_xdr_uint32_t(x, &p->records) &&
               __qjmo_xdr_uint64_t(x, &p->bytes);
    };
    const timeval wait{10, 0};
    ASSERT_EQ(CLNT_CALL(c, 4, __qjmo_xdr_void, nullptr, reinterpret_cast<xdrproc_t>(+xstats), &st,
                        wait),
              RPC_SUCCESS);
    EXPECT_EQ(st.records, 1u);
    EXPECT_EQ(st.bytes, 7u);
    CLNT_DESTROY(c);
}

// The binding's real RPCSEC_GSS exchange with the stand-in as this host's
// authentication service (its port mapper on 111, so in a private run). A
// time-out and a credential problem the service reports are both asked
// again up to the attempt limit, and the fall-back follows the last.
class RmAuthRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RmAuthRoadPrivate only";
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc.start({}, 111)) << proc.error();
        ASSERT_TRUE(proc.route(390109, 2));
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        qvrrm_control(1);
        dir = testutil::make_temp_dir("rmauth");
    }
    void TearDown() override
    {
        qvrrm_drop_handle(get_qvr_t_varp());
        qvr_set_process_deadlines(300, 900);
        rpc_set_thread_auth_wait(0);
        testutil::remove_tree(dir);
        proc.stop();
    }
    // The binding's 79965 messages (they end without a newline), in order.
    std::vector<std::string> bind_messages(int *bound)
    {
        const std::string err = testutil::capture_stderr(dir + "/err",
                                                         [&] { *bound = qvrrm_host("localhost"); });
        std::vector<std::string> out;
        for (size_t at = err.find("79965:"); at != std::string::npos;
             at = err.find("79965:", at + 1))
            out.push_back(err.substr(at, err.find("79965:", at + 1) - at));
        return out;
    }
    qvrsimd_test::Proc proc;
    std::string dir;
};

TEST_F(RmAuthRoad, DISABLED_TimeOutsAndRefusalsAreAskedAgainUpToTheLimit)
{
    ASSERT_GT(get_max_auth_attempts(), 1);
    int bound = -1;
    // Once answered, so that the frozen server's port mapper is not asked.
    std::vector<std::string> said = bind_messages(&bound);
    EXPECT_TRUE(said.empty()) << testing::PrintToString(said);
    ASSERT_EQ(bound, 1);
    {
        qvr_set_process_deadlines(300, 1);
        rpc_set_thread_auth_wait(1);
        Frozen frozen(proc.pid());
        said = bind_messages(&bound);
    }
    ASSERT_EQ(said.size(), static_cast<size_t>(get_max_auth_attempts()))
        << testing::PrintToString(said);
    // Then the fall-back the run-out attempts lead to.
    EXPECT_EQ(bound, 1);
    ASSERT_NE(qvrrm_get_handle(), nullptr);
    EXPECT_EQ(qvrrm_get_handle()->cl_auth->ah_cred.oa_flavor, 0);
    for (const std::string &m : said)
        EXPECT_NE(m.find("Unable to authenticate with qvrd on localhost for remote monitoring: "
                         "Timed out. Retrying..."),
                  std::string::npos)
            << m;

    qvr_set_process_deadlines(300, 900);
    rpc_set_thread_auth_wait(0);
    // Severity 3: the exchange fails as a credential problem.
    ASSERT_TRUE(proc.write_file(QVRSIMD_AUTHSVC_CONF, "refuse 23007\n"));
    said = bind_messages(&bound);
    ASSERT_EQ(said.size(), static_cast<size_t>(get_max_auth_attempts()))
        << testing::PrintToString(said);
    for (const std::string &m : said)
        EXPECT_NE(m.find(". Retrying..."), std::string::npos) << m;
    EXPECT_EQ(bound, 1) << "the fall-back once the attempts ran out";
}

TEST(RmAuthRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("RmAuthRoad.DISABLED_*");
}

}  // namespace
