// The worker interface end to end against the stand-in job daemon: what
// the daemon received (its record file) and what the thread's state holds
// afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/test_clock.h"

// Counts the polls the counted thread makes with the given time-out; every
// call passes through.
static std::atomic<pthread_t> g_poll_thread{};
static std::atomic<bool> g_poll_counting{false};
static std::atomic<int> g_poll_ms{-2};
static std::atomic<int> g_polls{0};
// And the time-outs of all its polls added up.
static std::atomic<long> g_poll_total_ms{0};

extern "C" int poll(struct pollfd *fds, nfds_t n, int ms)
{
    using fn_t = int (*)(struct pollfd *, nfds_t, int);
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "poll"));
    if (g_poll_counting.load() && pthread_equal(pthread_self(), g_poll_thread.load())) {
        if (ms == g_poll_ms.load())
            g_polls.fetch_add(1);
        g_poll_total_ms.fetch_add(ms);
    }
    return real(fds, n, ms);
}

namespace {

constexpr int32_t kAppid = 43;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                              2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

std::atomic<time_t> Frozen{0};

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// One line of the stand-in's record: the message type and its fields.
struct Msg {
    unsigned type = 0;
    std::map<std::string, std::string> f;
    unsigned long num(const std::string &k) const
    {
        auto it = f.find(k);
        return it == f.end() ? ~0ul : std::strtoul(it->second.c_str(), nullptr, 10);
    }
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QVR_STD_MSG_FD");
        unsetenv("QVR_JOB_PARENT_JOBID");
        unsetenv("QVR_JOB_TYPE_VALUE");
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(390113, 1));
        ASSERT_TRUE(proc.route(JOBSPROG, JOBSVERS));
        ASSERT_TRUE(proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        // A fresh thread state: request ids from 1024, no channel.
        qvr_t *t = get_qvr_t_varp();
        if (t->ssnchn)
            job_worker_close_chnl(0);
        t->job_reqid = 1024;
        t->jobd_version = 0;
        t->parent_jobid = 0;
        t->ind_count = 0;
        t->ind_throttle = 1;
        t->ind_max_severity = 0;
        job_set_wait_timeout(10, 0);
    }
    void TearDown() override
    {
        job_worker_close_chnl(0);
        job_set_wait_timeout(60, 0);
        EXPECT_EQ(proc.stop(), 0);
    }

    void rules(const std::string &text) { ASSERT_TRUE(proc.write_file("jobd.conf", text)); }

    std::vector<Msg> received()
    {
        std::vector<Msg> out;
        std::istringstream in(proc.read_file("jobd.log"));
        std::string line;
        while (std::getline(in, line)) {
            Msg m;
            std::istringstream fields(line);
            std::string f;
            std::getline(fields, f, '\t');
            m.type = static_cast<unsigned>(std::stoul(f));
            while (std::getline(fields, f, '\t')) {
                size_t eq = f.find('=');
                m.f[f.substr(0, eq)] = eq == std::string::npos ? "" : f.substr(eq + 1);
            }
            out.push_back(m);
        }
        return out;
    }
    std::vector<Msg> of_type(unsigned type)
    {
        std::vector<Msg> out;
        for (const Msg &m : received())
            if (m.type == type)
                out.push_back(m);
        return out;
    }

    qvrsimd_test::Proc proc;
};

TEST_F(WorkerTest, RegistrationTakesRequestIdsFrom1025AndReadsTheParent)
{
    ASSERT_TRUE(proc.write_file("jobd.conf", "jobid 5000\n"));
    setenv("QVR_JOB_PARENT_JOBID", "4711", 1);
    errinfo *e = job_worker_init("localhost", "clienthost", JOB_TYPE_SAVE, 0, "a save");
    unsetenv("QVR_JOB_PARENT_JOBID");
    ASSERT_EQ(e, nullptr) << text_of(e);
    qvr_t *t = get_qvr_t_varp();
    EXPECT_EQ(t->jobid, 5000u);
    EXPECT_EQ(t->parent_jobid, 4711u);
    EXPECT_EQ(t->jobd_version, 8100u);
    EXPECT_EQ(t->ssnchn_owned, 1);

    const std::vector<Msg> got = received();
    ASSERT_EQ(got.size(), 4u) << proc.read_file("jobd.log");
    EXPECT_EQ(got[0].type, 7u);  // the channel-ready message comes first
    EXPECT_EQ(got[1].type, 25u);
    EXPECT_EQ(got[1].num("reqid"), 1025u);
    EXPECT_EQ(got[2].type, 60u);
    EXPECT_EQ(got[2].num("reqid"), 1026u);
    EXPECT_EQ(got[2].num("parent"), 4711u);
    EXPECT_EQ(got[2].f.at("host"), "clienthost");
    EXPECT_EQ(got[3].type, 230u);
    EXPECT_EQ(got[3].num("reqid"), 1027u);
    EXPECT_EQ(got[3].f.at("query"), "job id=5000");

    // A second registration on the same thread is refused and sends nothing.
    e = job_worker_init("localhost", "clienthost", JOB_TYPE_SAVE, 0, "again");
    EXPECT_EQ(text_of(e), "Unable to set up a channel to the job daemon: the job session "
                          "channel is already opened.");
    err_free(e);
    EXPECT_EQ(received().size(), 4u);
    EXPECT_EQ(t->jobid, 5000u);
}

// The opening's credential requests name the job daemon's service; one
// refused with severity 3 is asked again (4 calls by the credential layer
// itself, the pauses between them not slept), and such a run of refusals is
// tried up to 5 times in all (the last refusal's text then says why); any
// other refusal ends the opening at once.
TEST_F(WorkerTest, OnlyATransientCredentialRefusalIsAskedAgainUpToFiveTimes)
{
    struct {
        const char *rule;
        int asked, refused;
        const char *error;  // absent: the channel opens
    } rows[] = {
        {"credx 9 23011 qvrjobd\n", 10, 9, nullptr},
        {"credx 30 23012 qvrjobd\n", 20, 20,
         "Unable to authenticate with server localhost: The credential service refuses the "
         "request."},
        {"credx 6 22013 qvrjobd\n", 1, 1, nullptr},
    };
    struct NoPauses {
        NoPauses()
        {
            testutil::set_sleep([](int) {});
        }
        ~NoPauses() { testutil::set_sleep(nullptr); }
    } no_pauses;
    for (auto &row : rows) {
        SCOPED_TRACE(row.rule);
        ASSERT_TRUE(proc.write_file("credsvc.log", ""));
        ASSERT_TRUE(proc.write_file("credsvc.conf", row.rule));
        ssnchnl *ch = nullptr;
        ssnchnl_start_reply *r = create_jobs_channel("localhost", 1, &ch);
        ASSERT_NE(r, nullptr);
        std::istringstream log(proc.read_file("credsvc.log"));
        int asked = 0, refused = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("auth ", 0) != 0)
                continue;
            EXPECT_NE(line.find("service=qvrjobd "), std::string::npos) << line;
            ++asked;
            refused += line.size() >= 8 && line.compare(line.size() - 8, 8, " refused") == 0;
        }
        EXPECT_EQ(asked, row.asked) << proc.read_file("credsvc.log");
        EXPECT_EQ(refused, row.refused);
        const bool opens = row.asked > row.refused;
        if (opens) {
            EXPECT_EQ(r->status, SSNCHNL_START_OK) << text_of(&r->u.err);
            EXPECT_NE(ch, nullptr);
        } else {
            ASSERT_EQ(r->status, SSNCHNL_START_ERROR);
            EXPECT_EQ(ch, nullptr);
            const std::string why = text_of(&r->u.err);
            if (row.error) {
                EXPECT_EQ(r->u.err.structext.id, 122681) << why;
                EXPECT_EQ(r->u.err.code / 10000, 2) << why;
                EXPECT_EQ(r->u.err.code % 1000, 7) << why;
                EXPECT_EQ(why, row.error);
            } else {
                EXPECT_EQ(r->u.err.code, 22013) << why;
            }
        }
        close_jobs_chnl(ch);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), r);
        std::free(r);
    }
}

TEST_F(WorkerTest, AttributesGoWithTheRegistrationFromVersion8100)
{
    struct Case {
        uint32_t version;
        std::vector<unsigned> types;  // after the channel-ready and version messages
    } cases[] = {
        {8100, {400, 230}},
        {8099, {60, 100, 230}},
        {7300, {60, 100, 230}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        rules("version " + std::to_string(c.version) + "\n");
        ::unlink(proc.path("jobd.log").c_str());
        attr *attrs = attrlist_build("client", "alpha", nullptr, nullptr);
        errinfo *e = job_worker_init_with_attrs("localhost", "h", JOB_TYPE_SAVE, 0, "n", attrs);
        attrlist_free(attrs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(get_qvr_t_varp()->jobd_version, c.version);
        std::vector<unsigned> types;
        std::vector<Msg> got = received();
        for (size_t i = 2; i < got.size(); ++i) {
            types.push_back(got[i].type);
            if (got[i].type == 400 || got[i].type == 100) {
                EXPECT_EQ(got[i].f["attrs"], "client=alpha");
            }
        }
        EXPECT_EQ(types, c.types);
        job_worker_close_chnl(0);
    }
}

TEST_F(WorkerTest, ThreeOfFiveIndicationsInOneSecondAreSent)
{
    struct Case {
        uint32_t version;
        unsigned type;
        const char *refusal;
    } cases[] = {
        {7399, 210, "Too many indications attempted - discarding one"},
        {7400, 215, "Too many indications attempted"},
    };
    const time_t start = time(nullptr);
    int next = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        rules("version " + std::to_string(c.version) + "\n");
        ::unlink(proc.path("jobd.log").c_str());
        errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
        ASSERT_EQ(e, nullptr) << text_of(e);
        FILE *echo = std::tmpfile();
        ASSERT_NE(echo, nullptr);
        // All five in one second of their own: the clock stands still while
        // they are sent.
        Frozen = start + next++;
        testutil::set_clock([] { return Frozen.load(); });
        std::vector<std::string> results;
        for (int i = 0; i < 5; ++i) {
            errinfo *r = job_worker_indication(echo, "libasm", JOB_IND_WARNING, 9901,
                                               "indication %s", ARGDESC_INT,
                                               std::to_string(i).c_str());
            results.push_back(text_of(r));
            err_free(r);
        }
        testutil::set_clock(nullptr);
        EXPECT_EQ(results, (std::vector<std::string>{"", "", "", c.refusal, c.refusal}));
        EXPECT_EQ(job_ind_max_severity(), JOB_IND_WARNING);
        // A request answered after them: every indication has been read.
        job_state_t state = 0;
        e = job_worker_get_job_state("1000", -1, &state);
        ASSERT_EQ(e, nullptr) << text_of(e);
        std::vector<Msg> sent = of_type(c.type);
        ASSERT_EQ(sent.size(), 3u);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].f["text"], "indication " + std::to_string(i));
            EXPECT_EQ(sent[i].num("sev"), 30u);
            EXPECT_EQ(sent[i].f["source"], "libasm");
            if (c.type == 215) {
                EXPECT_EQ(sent[i].num("msgnum"), 9901u);
                EXPECT_EQ(sent[i].f["form"].empty(), false);
            }
        }
        // This process opened its channel: every indication is echoed.
        std::rewind(echo);
        char buf[512] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, echo);
        EXPECT_NE(std::string(buf, n).find("indication 4"), std::string::npos);
        std::fclose(echo);
        job_worker_close_chnl(0);
    }
}

TEST_F(WorkerTest, EndWaitsForTheAcknowledgementAndCloses)
{
    rules("delay 70 1200\n");
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    const uint32_t id = get_qvr_t_varp()->jobid;
    attr *done = attrlist_build("completion status", "succeeded", nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    e = job_worker_end(3, done);
    const auto took = std::chrono::steady_clock::now() - start;
    attrlist_free(done);
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_GE(took, std::chrono::milliseconds(1100));
    EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
    EXPECT_EQ(get_qvr_t_varp()->jobid, 0u);
    std::vector<Msg> got = received();
    ASSERT_GE(got.size(), 2u);
    const Msg &completion = got[got.size() - 2], &end = got.back();
    EXPECT_EQ(completion.type, 90u);
    EXPECT_EQ(completion.f.at("attrs"), "completion status=succeeded");
    EXPECT_EQ(end.type, 70u);
    EXPECT_EQ(end.num("job"), id);
    EXPECT_EQ(end.num("exit"), 3u);
    EXPECT_EQ(end.num("reqid"), 1028u);
}

TEST_F(WorkerTest, AFailedEndEndsTheWaitWithItsError)
{
    struct Case {
        const char *rule;
        const char *text;
    } cases[] = {
        {"fail 70", "Response did not succeed.\n"},
        {"error 70", "The stand-in refuses message 70"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        rules("");
        errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
        ASSERT_EQ(e, nullptr) << text_of(e);
        rules(std::string(c.rule) + "\n");
        const auto start = std::chrono::steady_clock::now();
        e = job_worker_end(1, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(text_of(e), c.text);
        err_free(e);
        EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
    }
}

// A daemon that never answers the end (or an add) holds the thread for its
// job wait, not for the channel's 240 s: a failed job ends in bounded time.
// The watchdog is far beyond the 2 s asked for.
// A registration without a name is refused before anything is sent; a job
// added without a host names this host.
TEST_F(WorkerTest, ANamelessRegistrationIsRefusedAndAHostlessAddNamesThisHost)
{
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, nullptr);
    EXPECT_EQ(text_of(e), "Unable to retrieve job ID from the job daemon server: the host name "
                          "is missing.");
    err_free(e);
    EXPECT_TRUE(of_type(60).empty()) << proc.read_file("jobd.log");
    EXPECT_EQ(get_qvr_t_varp()->jobid, 0u);

    ASSERT_NE(get_qvr_t_varp()->ssnchn, nullptr) << "the channel stays open";
    const size_t before = received().size();
    // Without a job neither a report nor an end is sent; the channel stays.
    EXPECT_EQ(job_worker_progress_msg("p"), nullptr);
    attr *done = attrlist_build("completion", "x", nullptr, nullptr);
    EXPECT_EQ(job_worker_end(0, done), nullptr);
    attrlist_free(done);
    EXPECT_EQ(received().size(), before) << proc.read_file("jobd.log");
    ASSERT_NE(get_qvr_t_varp()->ssnchn, nullptr);
    e = job_worker_add(nullptr, "n", JOB_TYPE_SAVE, 0);
    ASSERT_EQ(e, nullptr) << text_of(e);
    char here[256] = "";
    ASSERT_EQ(qj_gethostname(here, sizeof here), 0);
    const std::vector<Msg> got = received();
    ASSERT_GT(got.size(), before);
    EXPECT_EQ(got[before].f.count("host") ? got[before].f.at("host") : "", here)
        << proc.read_file("jobd.log");
}

TEST_F(WorkerTest, AnUnansweredEndOrAddEndsWithinTheJobWait)
{
    job_set_wait_timeout(2, 0);
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    rules("silent 70\n");
    auto start = std::chrono::steady_clock::now();
    e = job_worker_end(1, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);

    rules("");
    ASSERT_EQ(job_get_worker_channel("localhost"), nullptr);
    rules("silent 180\nsilent 410\n");
    start = std::chrono::steady_clock::now();
    e = job_worker_add("h", "n", JOB_TYPE_SAVE, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(e, nullptr);
    err_free(e);
}

// An end is done only when its own acknowledgement came: a window spent on
// replies to other requests fails, a window under a second still waits (for
// the acknowledgement or its time-out), and an acknowledgement behind other
// replies is found. The watchdog is far beyond the windows asked for.
TEST_F(WorkerTest, AnEndIsDoneOnlyByItsOwnAcknowledgement)
{
    struct Case {
        const char *rule;
        int64_t sec, usec;  // the thread's job wait
        const char *text;   // the end's error; nullptr: success; "": any error
    } cases[] = {
        {"stray 70 12 300\nsilent 70", 2, 0, "Request timed out.\n"},
        {"silent 70", 0, 500000, ""},
        {"", 0, 500000, nullptr},
        {"stray 70 3 100", 10, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        rules("");
        job_set_wait_timeout(10, 0);
        errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
        ASSERT_EQ(e, nullptr) << text_of(e);
        const uint32_t id = get_qvr_t_varp()->jobid;
        rules(std::string(c.rule) + "\n");
        job_set_wait_timeout(c.sec, c.usec);
        const auto start = std::chrono::steady_clock::now();
        e = job_worker_end(1, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        if (!c.text)
            EXPECT_EQ(e, nullptr) << text_of(e);
        else if (*c.text)
            EXPECT_EQ(text_of(e), c.text);
        else
            EXPECT_NE(e, nullptr);
        err_free(e);
        EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
        EXPECT_EQ(get_qvr_t_varp()->jobid, 0u);
        const std::vector<Msg> ends = of_type(70);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back().num("job"), id);
    }
}

// A frozen daemon when the channel opens: its authentication tries are one
// wait that the receive deadline the database gave ends, on the test clock.
TEST_F(WorkerTest, AFrozenDaemonEndsTheChannelsOpeningWithinTheDeadline)
{
    get_qvr_t_varp()->mm_recv_given = 5;
    ASSERT_TRUE(proc.freeze());
    errinfo *e = nullptr;
    int64_t took_ms = 0;
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        e = job_get_worker_channel("localhost");
        took_ms = (qj_monotonic_us() - start) / 1000;
    }
    proc.thaw();
    get_qvr_t_varp()->mm_recv_given = -1;
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
    EXPECT_LE(took_ms, 5000);
}

// A frozen daemon: the end's acknowledgement is awaited for the job wait,
// and the exit status that follows is sent without waiting again, so every
// wait of the end adds up to the job wait (the polls' time-outs, not a
// clock). The watchdog is far beyond it.
TEST_F(WorkerTest, AFrozenDaemonHoldsTheWholeEndForTheJobWaitAtMost)
{
    job_set_wait_timeout(2, 0);
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_TRUE(proc.freeze());
    struct Thaw {
        pid_t pid;
        ~Thaw() { kill(pid, SIGCONT); }
    } thaw{proc.pid()};
    g_poll_thread = pthread_self();
    g_poll_ms = -2;
    g_poll_total_ms = 0;
    g_poll_counting = true;
    const auto start = std::chrono::steady_clock::now();
    e = job_worker_end(1, nullptr);
    g_poll_counting = false;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
    EXPECT_GE(g_poll_total_ms.load(), 1000) << "the acknowledgement was awaited";
    EXPECT_LE(g_poll_total_ms.load(), 2000);
}

// A frozen daemon's unanswered end (a job wait of 20 s, on the test clock)
// leaves the thread's record of a server not answering: the next opening
// of a channel to it ends within 2 s of that, not after its own deadline.
TEST_F(WorkerTest, AFrozenDaemonsSilenceLeavesTheNextWaitsTheWindDownOnly)
{
    job_set_wait_timeout(20, 0);
    get_qvr_t_varp()->mm_recv_given = 20;
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_TRUE(proc.freeze());
    int64_t ended_ms = 0, opened_ms = 0, from = 0, seen = 0;
    bool silent = false;
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        e = job_worker_end(1, nullptr);
        ended_ms = (qj_monotonic_us() - start) / 1000;
        silent = rpc_server_silence(&from, &seen);
        EXPECT_NE(e, nullptr);
        err_free(e);
        const int64_t again = qj_monotonic_us();
        e = job_get_worker_channel("localhost");
        opened_ms = (qj_monotonic_us() - again) / 1000;
        EXPECT_NE(e, nullptr);
        err_free(e);
        EXPECT_EQ(from, start);
        rpc_note_answer();
    }
    proc.thaw();
    get_qvr_t_varp()->mm_recv_given = -1;
    EXPECT_TRUE(silent);
    EXPECT_EQ(ended_ms, 20000);
    EXPECT_LE(opened_ms, 2000);
}

// A wait of the caller's own shorter than the receive deadline (10 s of
// 20 s, a pool's grant) that the daemon leaves unanswered is no record of a
// frozen server; one of the whole deadline is.
TEST_F(WorkerTest, OnlyAWaitOfTheWholeDeadlineLeavesARecordOfSilence)
{
    get_qvr_t_varp()->mm_recv_given = 20;
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_TRUE(proc.freeze());
    struct Row {
        int64_t sec;  // 0: the channel's own time-out
        bool silent;
    };
    const Row rows[] = {{10, false}, {19, false}, {20, true}, {0, true}};
    for (const Row &row : rows) {
        testutil::SleepMovesClock clock(true);
        const job_timeout wait{row.sec, 0};
        job_response reply{};
        const int64_t start = qj_monotonic_us();
        e = job_wait_for_response(get_qvr_t_varp()->ssnchn, row.sec ? &wait : nullptr, &reply);
        if (row.sec) {
            EXPECT_EQ((qj_monotonic_us() - start) / 1000, row.sec * 1000) << row.sec;
        }
        EXPECT_NE(e, nullptr) << row.sec;
        err_free(e);
        EXPECT_EQ(rpc_server_silent(), row.silent) << row.sec;
        rpc_note_answer();
    }
    proc.thaw();
    get_qvr_t_varp()->mm_recv_given = -1;
}

// A record of a server not answering ends with the job daemon's answer on
// the channel, as with any server's answer.
TEST_F(WorkerTest, TheDaemonsAnswerEndsARecordOfSilence)
{
    ASSERT_EQ(job_get_worker_channel("localhost"), nullptr);
    const int64_t now = qj_monotonic_us();
    rpc_note_no_answer_at(now - 20000000, now);
    ASSERT_TRUE(rpc_server_silent());
    errinfo *e = job_worker_add("h", "n", JOB_TYPE_SAVE, 0);
    EXPECT_EQ(e, nullptr) << text_of(e);
    err_free(e);
    EXPECT_FALSE(rpc_server_silent());
}

TEST_F(WorkerTest, AFailedOrMistypedDetailsAnswerEndsTheWait)
{
    // A details answer that failed or has another body is returned as it
    // came; no answer at all ends with the time-out. A watchdog far beyond
    // the time asked for catches a wait that never ends.
    struct Case {
        const char *rule;
        uint32_t success;
        int32_t type;
        int64_t limit;
    } cases[] = {{"fail 200", 0, JOB_RESP_DETAILS, 10},
                 {"bodytype 200 6", 1, JOB_RESP_JOBID, 10},
                 {"silent 200", 0, JOB_RESP_NONE, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        rules("");
        errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
        ASSERT_EQ(e, nullptr) << text_of(e);
        rules(std::string(c.rule) + "\n");
        qvr_t *t = get_qvr_t_varp();
        e = job_get_details(t->ssnchn, t->jobid, 77);
        ASSERT_EQ(e, nullptr) << text_of(e);
        std::mutex mx;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> g(mx);
            if (!cv.wait_for(g, std::chrono::seconds(60), [&] { return done; })) {
                std::fprintf(stderr, "job_wait_for_response hung (%s)\n", c.rule);
                std::_Exit(1);
            }
        });
        const job_timeout limit{c.limit, 0};
        job_response reply{};
        g_poll_thread = pthread_self();
        g_poll_ms = static_cast<int>(c.limit * 1000);
        g_polls = 0;
        g_poll_counting = true;
        e = job_wait_for_response(t->ssnchn, &limit, &reply);
        g_poll_counting = false;
        {
            std::lock_guard<std::mutex> g(mx);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        // Without an answer the receive's own time-out is the error.
        EXPECT_EQ(e != nullptr, c.type == JOB_RESP_NONE) << text_of(e);
        // The silence costs one round of the time-out, not one per read.
        if (c.type == JOB_RESP_NONE) {
            EXPECT_EQ(g_polls.load(), 1);
        }
        EXPECT_EQ(reply.hdr.reqid, c.type == JOB_RESP_NONE ? 0u : 77u);
        EXPECT_EQ(reply.hdr.success, c.success);
        EXPECT_EQ(reply.body.type, c.type);
        err_free(e);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
        job_worker_close_chnl(0);
    }
}

// Attributes added with a request id are answered under that id; those
// added with 0 are not (the next answer is the next request's).
TEST_F(WorkerTest, AttributesAddedWithARequestIdAreAnswered)
{
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    qvr_t *t = get_qvr_t_varp();
    for (const uint32_t reqid : {77u, 0u}) {
        SCOPED_TRACE(reqid);
        attr *user = attrlist_build("userid", "ann", nullptr, nullptr);
        e = job_add_attrs(t->ssnchn, t->jobid, user, reqid);
        attrlist_free(user);
        ASSERT_EQ(e, nullptr) << text_of(e);
        if (!reqid) {
            e = job_get_details(t->ssnchn, t->jobid, 78);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
        const job_timeout limit{10, 0};
        job_response reply{};
        e = job_wait_for_response(t->ssnchn, &limit, &reply);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(reply.hdr.reqid, reqid ? reqid : 78u);
        EXPECT_EQ(reply.hdr.success, 1u);
        EXPECT_EQ(reply.body.type, reqid ? 1 : JOB_RESP_DETAILS);
        err_free(e);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    }
    const std::vector<Msg> adds = of_type(100);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].f.at("attrs"), "userid=ann");
}

TEST_F(WorkerTest, BadRepliesFailCleanly)
{
    // A version reply of a body type nobody knows: the channel stays, the
    // version stays assumed.
    rules("bodytype 25 99\n");
    errinfo *e = job_get_worker_channel("localhost");
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_NE(get_qvr_t_varp()->ssnchn, nullptr);
    EXPECT_EQ(get_qvr_t_varp()->jobd_version, JOBD_VERSION_ASSUMED);
    job_worker_close_chnl(0);

    // A parent id out of range in the job database.
    rules("parent 4294967296\n");
    e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    EXPECT_EQ(text_of(e),
              "The job daemon sent the parent job id '4294967296', which is not a job id.\n");
    err_free(e);
    EXPECT_EQ(get_qvr_t_varp()->parent_jobid, 0u);
}

TEST_F(WorkerTest, JobStateComesFromTheJobDatabase)
{
    struct Case {
        const char *rule;
        job_state_t want;
    } cases[] = {{"", JOB_STATE_ACTIVE}, {"state none\n", 0}, {"state COMPLETED\n", 70}};
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    for (const Case &c : cases) {
        rules(c.rule);
        job_state_t state = -5;
        e = job_worker_get_job_state("1000", JOB_TYPE_SAVE, &state);
        ASSERT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(state, c.want) << c.rule;
    }
    const std::string query = of_type(230).back().f["query"];
    EXPECT_NE(query.find("type=save job"), std::string::npos) << query;
    EXPECT_NE(query.find("job id=1000"), std::string::npos) << query;
}

TEST_F(WorkerTest, AJobWhoseClientIsKilledEndsFailed)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A client that registers its job and is then killed in the middle of it.
        close(ready[0]);
        errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "killed mid-job");
        const std::string id = e ? "none\n" : std::to_string(get_qvr_t_varp()->jobid) + "\n";
        if (write(ready[1], id.data(), id.size()) != static_cast<ssize_t>(id.size()))
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    const std::string said = testproc::read_output(ready[0], 30000, true);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(said, "1000\n");
    // The daemon ends the job once it sees the connection go.
    const std::string lost = "lost\tjob=1000\tcompletion status=failed\tcompletion severity=50\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (proc.read_file("jobd.log").find(lost) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 10);
    EXPECT_NE(proc.read_file("jobd.log").find(lost), std::string::npos)
        << proc.read_file("jobd.log");
    // The job database has it ended; a job whose client is still there stays active.
    errinfo *e = job_worker_init("localhost", "h", JOB_TYPE_SAVE, 0, "alive");
    ASSERT_EQ(e, nullptr) << text_of(e);
    job_state_t state = -5;
    e = job_worker_get_job_state("1000", JOB_TYPE_SAVE, &state);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(state, 70);
    e = job_worker_get_job_state("1001", JOB_TYPE_SAVE, &state);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(state, JOB_STATE_ACTIVE);
}

TEST_F(WorkerTest, AChildWorksOnTheChannelItInherits)
{
    // The parent's channel; the child gets a copy of its descriptor.
    ssnchnl *parent = nullptr;
    ssnchnl_start_reply *reply = create_jobs_channel("localhost", 1, &parent);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->status, SSNCHNL_START_OK);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), reply);
    std::free(reply);
    ASSERT_FALSE(job_channel_encrypted(parent));
    const int fd = dup(parent->fds[0]);
    ASSERT_GE(fd, 0);
    setenv("QVR_STD_MSG_FD", (std::to_string(fd) + ":-1:-1").c_str(), 1);

    errinfo *e = job_worker_init("localhost", "child", JOB_TYPE_SAVE, 0, "child job");
    unsetenv("QVR_STD_MSG_FD");
    ASSERT_EQ(e, nullptr) << text_of(e);
    qvr_t *t = get_qvr_t_varp();
    EXPECT_EQ(t->ssnchn_owned, 0);
    EXPECT_NE(t->jobid, 0u);
    // An inherited channel whose sends succeed stays quiet below debug 2.
    FILE *echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    e = job_worker_indication(echo, "libasm", JOB_IND_NOTICE, 9902, "quiet child");
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(std::ftell(echo), 0);
    std::fclose(echo);
    // Plain channel: the decrypted query is refused before anything is sent.
    reslist *list = nullptr;
    attr *query = attrlist_build("job id", "1", nullptr, nullptr);
    e = resdb_query_decrypt_jobdb_and_wait(t->ssnchn, query, nullptr, 1, 5, nullptr, &list);
    EXPECT_NE(e, nullptr);
    err_free(e);
    attrlist_free(query);
    EXPECT_EQ(job_worker_end(0, nullptr), nullptr);
    close_jobs_chnl(parent);

    std::vector<Msg> got = received();
    std::vector<unsigned> types;
    for (const Msg &m : got)
        types.push_back(m.type);
    // The parent's ready message, then the child's requests on the same
    // connection.
    EXPECT_EQ(types, (std::vector<unsigned>{7, 25, 60, 230, 215, 70}));
    EXPECT_EQ(got[2].f["host"], "child");
}

TEST_F(WorkerTest, EncryptedChannelAnswersTheDecryptedQuery)
{
    ssnchnl *ch = nullptr;
    ssnchnl_start_reply *reply = create_jobs_channel_enc("localhost", &ch);
    ASSERT_NE(reply, nullptr);
    const int status = reply->status;
    const std::string why = status == SSNCHNL_START_ERROR ? text_of(&reply->u.err) : "";
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), reply);
    std::free(reply);
    ASSERT_EQ(status, SSNCHNL_START_OK) << why;
    EXPECT_TRUE(job_channel_encrypted(ch));
    attr *query = attrlist_build("job id", "1000", nullptr, nullptr);
    reslist *list = nullptr;
    const job_timeout wait{10, 0};
    errinfo *e = resdb_query_decrypt_jobdb_and_wait(ch, query, nullptr, 1, 7, &wait, &list);
    attrlist_free(query);
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_NE(list, nullptr);
    reslist_free(list);
    uint32_t status_code = 0;
    err_free(ch->ops->ssncontrol(ch, SSN_CTL_EXIT_STATUS, &status_code));
    close_jobs_chnl(ch);
    ASSERT_EQ(of_type(232).size(), 1u);
}

TEST_F(WorkerTest, AddAndInitBeforeVersion8100SendsTheAttributesApart)
{
    rules("version 8099\njobid 7000\n");
    attr *attrs = attrlist_build("client", "alpha", nullptr, nullptr);
    errinfo *e = job_worker_add_and_init("localhost", "h", "worker", 17, 55, attrs);
    attrlist_free(attrs);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(get_qvr_t_varp()->jobid, 7000u);
    std::vector<Msg> got = received();
    std::vector<unsigned> types;
    for (const Msg &m : got)
        types.push_back(m.type);
    EXPECT_EQ(types, (std::vector<unsigned>{7, 25, 180, 100, 190, 60}));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2].num("parent"), 55u);
    EXPECT_EQ(got[3].num("job"), 7000u);
    const std::string notif = got[4].f["attrs"];
    for (const char *part : {"client=alpha", "name=worker", "type=Client push worker job",
                             "job id=7000", "job notification type=job add"})
        EXPECT_NE(notif.find(part), std::string::npos) << part << " in " << notif;
    // The record added is the one initialised.
    EXPECT_EQ(got[5].num("job"), 7000u);
    EXPECT_EQ(got[5].num("reqid"), got[2].num("reqid") + 1);
}

TEST_F(WorkerTest, ReportsCarryTheThreadsJob)
{
    errinfo *e = job_worker_init("localhost", nullptr, JOB_TYPE_SAVE, 0, "n");
    ASSERT_EQ(e, nullptr) << text_of(e);
    const std::string here = qvrsimd_test::local_host();
    EXPECT_EQ(of_type(60).back().f["host"], here);  // an absent host is this host
    const uint32_t id = get_qvr_t_varp()->jobid;

    EXPECT_EQ(job_worker_progress_msg("half way"), nullptr);
    job_worker_update_level(-9);
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_level, -9);
    e = job_add_worker_savejob_jobid(" x");
    EXPECT_EQ(e, nullptr) << text_of(e);
    // A host given is the one reported; an empty one is this host.
    EXPECT_EQ(job_add_worker_savejob_jobid("clientx"), nullptr);
    EXPECT_EQ(job_add_worker_savejob_jobid(""), nullptr);
    attr *stats = attrlist_build("bytes", "4096", nullptr, nullptr);
    EXPECT_EQ(job_worker_send_backup_stats(0, stats, nullptr), nullptr);
    attrlist_free(stats);
    const job_timeout wait{10, 0};
    e = job_worker_delay_end_job_msg(&wait);
    EXPECT_EQ(e, nullptr) << text_of(e);

    EXPECT_EQ(of_type(160).back().f["text"], "half way");
    EXPECT_EQ(of_type(100).back().f["attrs"], "level=synth_full");
    const std::vector<Msg> saves = of_type(190);
    ASSERT_GE(saves.size(), 3u);
    const std::string reported[] = {here, "clientx", here};
    for (size_t i = 0; i < 3; ++i) {
        const std::string attrs = saves[saves.size() - 3 + i].f.at("attrs");
        EXPECT_NE(attrs.find("QX Client name/id=" + reported[i] + ";"), std::string::npos) << attrs;
        EXPECT_NE(attrs.find("job id=" + std::to_string(id)), std::string::npos) << attrs;
    }
    EXPECT_EQ(of_type(330).back().f["attrs"], "bytes=4096");
    EXPECT_EQ(of_type(260).back().num("job"), id);
    EXPECT_NE(of_type(260).back().num("reqid"), 0u);
}

// The job wait and the daemon's fixed waits hold as they are until the
// receive deadline in force is the shorter; 0 (no deadline) leaves them.
TEST(JobWait, CutToTheReceiveDeadlineWhereShorter)
{
    const struct {
        int deadline;
        int64_t wait_sec, wait_usec;
        int64_t sec, usec;
    } rows[] = {
        {900, 60, 0, 60, 0}, {5, 60, 0, 5, 0},     {0, 60, 0, 60, 0},
        {60, 60, 0, 60, 0},  {2, 2, 500000, 2, 0}, {30, 10, 250000, 10, 250000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.deadline);
        qvr_set_process_deadlines(300, r.deadline);
        job_set_wait_timeout(r.wait_sec, r.wait_usec);
        const job_timeout got = job_get_wait_timeout();
        EXPECT_EQ(got.sec, r.sec);
        EXPECT_EQ(got.usec, r.usec);
    }
    qvr_set_process_deadlines(300, 900);
    job_set_wait_timeout(60, 0);
}

}  // namespace
