// Indications on a hand-read channel: the record version by the daemon's
// version, what uses up the second's budget, and when the text is echoed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "testutil/jobpeer.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/test_clock.h"

namespace {

// The indications take what msg_create takes: a number where the message
// reads text does not compile.
template <typename... A>
concept indicates = requires(const A &...a)
{
    // The calls are only checked for whether they compile and never run, so the null pointers do
    // no harm. Both must accept the arguments for the concept to hold, so the negative assertion
    // below is met as soon as one of them refuses.
    job_indication(nullptr, nullptr, 0, "s", 1, 0, "%s", a...);
    job_worker_indication(nullptr, "s", 1, 0, "%s", a...);
};
static_assert(indicates<decltype(ARGDESC_STRING), const char *>);
static_assert(!indicates<decltype(ARGDESC_INT), int>);

using jobpeer::Message;
using jobpeer::Peer;

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

std::string contents(FILE *f)
{
    // C streams need a flush or a reposition between writing and reading; the rewind also makes
    // the read start at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// The fixture lends the calling thread's qvr_t a fresh peer channel and job 12, because the worker
// calls take both from there and not from their arguments. TearDown must undo this, or a later
// test on the same thread would use a channel that is gone.
class IndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(p.ch, nullptr);
        t = get_qvr_t_varp();
        saved = *t;
        t->ssnchn = p.ch;
        t->jobid = 12;
        // Zero marks the channel as inherited, the case in which a sent indication is not echoed;
        // the echo test changes this for each case.
        t->ssnchn_owned = 0;
        t->ind_throttle = 1;
        t->ind_count = 0;
        t->ind_max_severity = 0;
        t->jobd_version = 7300;
        echo = std::tmpfile();
        ASSERT_NE(echo, nullptr);
        // Every case below runs in one second of the test's clock.
        Now = 1700000000;
        testutil::set_clock(clock);
    }
    void TearDown() override
    {
        // The channel, job id, ownership and version return to their saved values, while the
        // throttle and the count are set to a fixed starting state.
        t->ssnchn = saved.ssnchn;
        t->jobid = saved.jobid;
        t->ssnchn_owned = saved.ssnchn_owned;
        t->ind_throttle = 1;
        t->ind_count = 0;
        t->jobd_version = saved.jobd_version;
        if (echo)
            std::fclose(echo);
        testutil::set_clock(nullptr);
    }

    static time_t clock() { return Now.load(); }
    static inline std::atomic<time_t> Now{0};

    errinfo *raise(job_indication_severity_t sev, const char *what)
    {
        return job_worker_indication(echo, "libasm", sev, 9911, "%s", ARGDESC_STRING, what);
    }

    Peer p;
    qvr_t *t = nullptr;
    qvr_t saved{};
    FILE *echo = nullptr;
};

TEST_F(IndTest, VersionPicksTheRecord)
{
    struct Case {
        uint32_t version, type;
    } cases[] = {{7300, 210}, {7399, 210}, {7400, 215}, {8100, 215}};
    // The four cases fall into one second of the test's clock, and the throttle would discard the
    // fourth.
    job_ind_clnt_throttle(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        t->jobd_version = c.version;
        errinfo *e = raise(JOB_IND_ERROR, "disk full");
        ASSERT_EQ(e, nullptr) << text_of(e);
        Message m;
        ASSERT_TRUE(p.read(&m));
        EXPECT_EQ(m.type, c.type);
        // job id, severity, time 0 (8 bytes), source, text...
        jobpeer::Bytes head;
        // The 12 is the job id from SetUp, and 50 is how JOB_IND_ERROR appears on the wire.
        head.u32(12).u32(50).u64(0).str("libasm").str("disk full").u32(0);
        // The size comes first because the comparison reads as many bytes from the body as the
        // head has. Together with the last check it makes a type 210 body exactly as long as the
        // head.
        ASSERT_GE(m.body.size(), head.b.size());
        EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), m.body.begin()));
        // Version 2 adds the structured text and the message number.
        EXPECT_EQ(m.body.size() > head.b.size(), c.type == 215);
    }
}

TEST_F(IndTest, RefusedIndicationsKeepTheBudgetButRaiseTheSeverity)
{
    struct Step {
        job_indication_severity_t sev;
        jobid_t job;
        const char *text;
    } steps[] = {
        {-1, 12, "Invalid indication severity."},
        {JOB_IND_SEVERE, 0, ""},  // job id 0: the thread's job
        {JOB_IND_NOTICE, 12, ""},
        {JOB_IND_NOTICE, 12, ""},
        {JOB_IND_NOTICE, 12, "Too many indications attempted - discarding one"},
    };
    for (const Step &s : steps) {
        // The missing channel is reported ahead of the bad severity and the zero job id, so all
        // five steps give the same text.
        errinfo *e = job_send_indication(nullptr, s.job, "x", s.sev, "t", 0);
        // Without a channel nothing is counted.
        EXPECT_EQ(text_of(e), "Invalid or NULL session channel");
        err_free(e);
    }
    EXPECT_EQ(t->ind_count, 0u);
    for (const Step &s : steps) {
        // The direct sender refuses job id 0, so that step goes through the thread's own job. The
        // invalid severity uses no budget; the severe one and two notices use up three, and the
        // last notice is discarded.
        errinfo *e = s.job ? job_send_indication(p.ch, s.job, "x", s.sev, "t", 0)
                           : raise(s.sev, "via the thread");
        EXPECT_EQ(text_of(e), s.text);
        err_free(e);
    }
    // The notices that follow do not lower the maximum again.
    EXPECT_EQ(t->ind_max_severity, JOB_IND_SEVERE);
    // Job id 0 on the direct sender is refused without using the budget.
    t->ind_count = 0;
    errinfo *e = job_send_indication(p.ch, 0, "x", JOB_IND_ALERT, "t", 0);
    EXPECT_EQ(text_of(e), "Please pass a valid jobid");
    err_free(e);
    EXPECT_EQ(t->ind_count, 0u);
    // The alert was refused for its job id and still raised the maximum, so the severity is
    // recorded before that check.
    EXPECT_EQ(t->ind_max_severity, JOB_IND_ALERT);
}

// Three indications a second go; the next second has its budget again.
TEST_F(IndTest, TheBudgetIsThreeASecond)
{
    for (int second = 0; second < 2; ++second) {
        SCOPED_TRACE(second);
        std::vector<std::string> got;
        for (int i = 0; i < 4; ++i) {
            errinfo *e = raise(JOB_IND_INFORMATION, "tick");
            got.push_back(text_of(e));
            err_free(e);
        }
        EXPECT_EQ(got,
                  (std::vector<std::string>{"", "", "",
                                            "Too many indications attempted - discarding one"}));
        // Only the clock moves; the test leaves ind_count alone, so the library itself must notice
        // the new second and start a fresh budget.
        Now += 1;
    }
}

TEST_F(IndTest, ThrottleOffSendsEverything)
{
    EXPECT_EQ(job_ind_clnt_throttle(0), 0);
    // Ten indications in a single clock second are well over the budget of three, so each of them
    // would not get through with the throttle on.
    for (int i = 0; i < 10; ++i) {
        errinfo *e = raise(JOB_IND_INFORMATION, "many");
        ASSERT_EQ(e, nullptr) << i << ": " << text_of(e);
    }
    int n = 0;
    Message m;
    // Asking whether anything is readable before each read ends the loop once the queue is empty.
    while (p.readable(100) && p.read(&m))
        ++n;
    EXPECT_EQ(n, 10);
    EXPECT_NE(job_ind_clnt_throttle(1), 0);
}

TEST_F(IndTest, EchoFollowsOwnershipSendResultAndDebugLevel)
{
    job_ind_clnt_throttle(0);
    // Debug is global, so each case puts it back right after the call, before a check can print or
    // fail.
    const int32_t debug = Debug;
    struct Case {
        const char *what;
        int owned;
        bool channel;
        int debug;
        bool echoed;
    } cases[] = {
        {"inherited, sent, quiet", 0, true, 0, false},
        {"inherited, sent, debug 2", 0, true, 2, true},
        {"opened here, sent", 1, true, 0, true},
        {"not sent: no channel", 0, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case keeps an earlier echo from counting for a later one.
        std::fclose(echo);
        echo = std::tmpfile();
        t->ssnchn_owned = c.owned;
        t->ssnchn = c.channel ? p.ch : nullptr;
        Debug = c.debug;
        errinfo *e = raise(JOB_IND_WARNING, "file changed");
        Debug = debug;
        // Even without a channel the worker call reports success, unlike job_send_indication, so
        // the echo is what tells the cases apart.
        EXPECT_EQ(e, nullptr) << text_of(e);
        // The echo is the bare text, with no source, severity or newline added.
        EXPECT_EQ(contents(echo) == "file changed", c.echoed) << contents(echo);
        Message m;
        // Takes a sent indication off the socket so that it does not pile up behind the next case;
        // without a channel the loop ends at once.
        while (p.readable(0) && p.read(&m)) {
        }
    }
    // The error form never echoes.
    std::fclose(echo);
    echo = std::tmpfile();
    // Without a channel the text form did echo, as the fourth case showed, so an empty file here
    // is due to the error form alone.
    t->ssnchn = nullptr;
    errinfo *err = msg_create(9912, 50000, "read failed");
    errinfo *e = job_worker_errinfo_indication(echo, "libasm", JOB_IND_ERROR, err);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(contents(echo), "");
    // The indication does not take over the error it is given; the caller still frees it.
    err_free(err);
}

}  // namespace
