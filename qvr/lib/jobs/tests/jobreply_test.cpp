// Job replies and the waits: replies written by hand on the far end of a
// socket pair, read back through the library's waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/jobs/jobreply.h"
#include "testutil/jobpeer.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using jobpeer::Bytes;
using jobpeer::Peer;

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Body type 8 with an error record in its plain form: the code, then the
// text as a counted string.
Bytes error_arm(int32_t code, const std::string &text)
{
    return Bytes().u32(8).u32(static_cast<uint32_t>(code)).str(text);
}

TEST(JobReplyWait, ChecksOfTheAwaitedReply)
{
    struct Case {
        const char *what;
        bool success;
        Bytes body;
        int32_t expected;
        const char *text;  // empty: success
        uint32_t value;
        bool job_written;  // only a reply that passed the checks tells its job
    } cases[] = {
        {"state reply", true, Bytes().u32(1).u32(40), 1, "", 40, true},
        {"version reply", true, Bytes().u32(9).u32(8100), 9, "", 8100, true},
        {"type mismatch names both types", true, Bytes().u32(6).u32(12), 1,
         "Response type mismatch, expected type: 1 and received 6.\n", 0, false},
        {"a clear success flag", false, Bytes().u32(1).u32(40), 1, "Response did not succeed.\n", 0,
         false},
        {"expected type 0 is invalid", true, Bytes().u32(0), 0, "Job response type 0 is invalid.\n",
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Peer p;
        // The reply is written before the wait starts and stays in the socket's buffer, so one
        // thread can play both ends. 1025 is the request id, 77 the job id.
        ASSERT_TRUE(p.reply(1025, 77, c.success, c.body));
        // Both outputs start at zero, so a row that fails shows whether the call wrote them.
        uint32_t value = 0;
        jobid_t job = 0;
        const job_timeout deadline{5, 0};
        errinfo *e = job_get_job_response(p.ch, &deadline, 1025, c.expected, nullptr, &job, &value);
        EXPECT_EQ(text_of(e), c.text);
        EXPECT_EQ(value, c.value);
        // The row with expected type 0 does get its job id: the success flag is set and the types
        // agree, 0 with 0, so it fails only when the value is to be handed out.
        EXPECT_EQ(job, c.job_written ? 77u : 0u);
        err_free(e);
    }
}

TEST(JobReplyWait, AnErrorReplyIsTheResultWhateverWasExpected)
{
    Peer p;
    // The header's success flag is set, and the error sits in the body. The caller waiting for a
    // state gets the daemon's own text, not a type mismatch.
    ASSERT_TRUE(p.reply(9, 0, true, error_arm(90002, "the daemon says no")));
    job_state_t state = 0;
    errinfo *e = job_get_response_state(p.ch, nullptr, 9, nullptr, &state);
    EXPECT_EQ(text_of(e), "the daemon says no");
    err_free(e);
}

TEST(JobReplyWait, OtherRepliesAreDiscardedAndTheHandlerSeesThem)
{
    Peer p;
    // Each of these replies carries its own request id as its job id, so taking one by mistake
    // would give 3, 4 or 5 instead of 66.
    for (uint32_t id : {3u, 4u, 5u})
        ASSERT_TRUE(p.reply(id, 0, true, Bytes().u32(6).u32(id)));
    ASSERT_TRUE(p.reply(6, 0, true, Bytes().u32(6).u32(66)));
    // A lambda that captures nothing can reach only a static variable, and a static keeps its
    // value when the test is repeated in one process, hence the reset.
    static int seen;
    seen = 0;
    auto handler = [](ssnchnl *, job_response *r) -> errinfo * {
        seen += static_cast<int>(r->hdr.reqid);
        return nullptr;
    };
    jobid_t id = 0;
    errinfo *e = job_get_job_response(p.ch, nullptr, 6, JOB_RESP_JOBID, handler, nullptr, &id);
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(id, 66u);
    // The sum is 12 and not 18: the awaited reply, request 6, goes to the caller and not to the
    // handler.
    EXPECT_EQ(seen, 3 + 4 + 5);
}

TEST(JobReplyWait, DeadlineBoundsTheWholeWait)
{
    Peer p;
    // Thirty seconds is a known value that the wait has to put back, and far longer than the
    // deadline tested.
    timeval before{30, 0};
    ASSERT_EQ(p.ch->ops->ssncontrol(p.ch, SSN_CTL_SET_TIMEOUT, &before), nullptr);
    // Replies to other requests keep arriving; the awaited one never does.
    std::thread writer([&p] {
        // The replies leave at about 0, 300, 600 and 900 ms, all of them inside the deadline of
        // 1.5 seconds.
        for (uint32_t id = 1; id <= 4; ++id) {
            p.reply(id, 0, true, Bytes().u32(1).u32(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const job_timeout deadline{1, 500000};
    job_state_t state = 0;
    errinfo *e = job_get_response_state(p.ch, &deadline, 99, nullptr, &state);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread writes through p, so it must have ended before p goes out of scope; joining ahead
    // of the checks holds whatever they find.
    writer.join();
    EXPECT_NE(e, nullptr);
    err_free(e);
    // The lower bound, slightly under 1.5 seconds, shows that the unrelated replies do not end the
    // wait early; the upper one, with room for a slow machine, that the channel's 30 seconds did
    // not decide it.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    // The channel's own receive time-out is back.
    timeval after{};
    ASSERT_EQ(p.ch->ops->ssncontrol(p.ch, SSN_CTL_GET_TIMEOUT, &after), nullptr);
    EXPECT_EQ(after.tv_sec, 30);
}

TEST(JobReplyDecode, UnknownBodyTypesAndEndedChannelsFailCleanly)
{
    {
        Peer p;
        ASSERT_TRUE(p.reply(1, 0, true, Bytes().u32(12).u32(0)));
        job_response r{};
        errinfo *e = job_wait_for_response(p.ch, nullptr, &r);
        EXPECT_NE(e, nullptr);
        err_free(e);
        // The reply is freed after the failed decode too, since part of it may have been filled;
        // this relies on it having been zeroed first.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &r);
    }
    {
        // The peer goes away before answering.
        Peer p;
        ::shutdown(p.peer_fd(), SHUT_RDWR);
        job_response r{};
        // The limit keeps the test from hanging if the shutdown were not noticed.
        const job_timeout t{2, 0};
        errinfo *e = job_wait_for_response(p.ch, &t, &r);
        EXPECT_NE(e, nullptr);
        err_free(e);
    }
}

TEST(JobReplyDecode, TreesDetailsAndListsMoveToTheCaller)
{
    Peer p;
    // After body type 4 each job id is followed by a flag that says whether another node comes:
    // 10, 1, 11, 1, 12, 0. That makes a chain of three whose ids add up to 33.
    ASSERT_TRUE(p.reply(1, 0, true, Bytes().u32(4).u32(10).u32(1).u32(11).u32(1).u32(12).u32(0)));
    job_tree tree{};
    errinfo *e = job_get_response_tree(p.ch, nullptr, 1, nullptr, &tree);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(tree.next, nullptr);
    ASSERT_NE(tree.next->next, nullptr);
    EXPECT_EQ(tree.jobid + tree.next->jobid + tree.next->next->jobid, 33u);
    EXPECT_EQ(tree.next->next->next, nullptr);
    // The last node goes first because it is reached through the one before it. The head is the
    // caller's own variable and is not freed.
    std::free(tree.next->next);
    std::free(tree.next);

    // Details: id, state, name, type, an absent attribute list.
    ASSERT_TRUE(p.reply(2, 0, true, Bytes().u32(2).u32(5).u32(40).str("nightly").u32(2).u32(0)));
    job_details d{};
    e = job_get_response_details(p.ch, nullptr, 2, nullptr, &d);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(d.jobid, 5u);
    EXPECT_EQ(d.state, 40);
    EXPECT_STREQ(d.name, "nightly");
    // The name is the only allocated part here, as the attribute list is absent.
    std::free(d.name);

    // A successful reply of the wrong type to a job-database query.
    attr *q = attrlist_build("job id", "5", nullptr, nullptr);
    // The query sends its request and then blocks for the answer, so the far end needs its own
    // thread. It reads the request first and answers with 31, the id passed to the query below.
    std::thread answer([&p] {
        jobpeer::Message m;
        if (p.read(&m))
            p.reply(m.body.empty() ? 0 : 31, 0, true,
                    Bytes().u32(2).u32(5).u32(40).str("x").u32(2).u32(0));
    });
    reslist *list = nullptr;
    e = resdb_query_jobdb_and_wait(p.ch, q, nullptr, 1, 31, nullptr, &list);
    answer.join();
    EXPECT_EQ(text_of(e), "Failed to retrieve resource from QVR jobs RAP database: unexpected "
                          "reply received.\n");
    // The reply is marked successful and has the right request id, but it carries job details, so
    // no list may be handed out.
    EXPECT_EQ(list, nullptr);
    err_free(e);
    // The query leaves its attribute list with the caller.
    attrlist_free(q);
}

// Every part of a terminate-by-query answer is read in wire order, also
// after an error part: value2, then the items chained by their more-flags.
TEST(JobReplyDecode, TerminateByQueryAnswerReadsEachPartInOrder)
{
    // In order: value1 is 3, the flag is set, an error follows with its code and text, then
    // value2. The odd pattern of value2 would come out wrong if the error part were read a few
    // bytes short or long.
    Bytes in = Bytes().u32(3).u32(1).u32(1).u32(90003).str("two jobs ended").u32(0xA5A5);
    in.u32(1);                                               // items present
    // An item is its flag, an error marker, the job id, state, previous state and request id, then
    // the more-flag. The second item has an error, code 9 with an empty text, between the marker
    // and the job id.
    in.u32(1).u32(0).u32(21).u32(50).u32(40).u32(7).u32(1);  // no error, more
    in.u32(0).u32(1).u32(9).str("").u32(22).u32(51).u32(41).u32(8).u32(0);
    XDR x{};
    __qjmo_xdrmem_create(&x, reinterpret_cast<char *>(in.b.data()), static_cast<int>(in.b.size()),
                         XDR_DECODE);
    terminate_job_by_query_resp r{};
    ASSERT_TRUE(xdr_terminate_job_by_query_resp(&x, &r));
    // The decoder must use up the input exactly; bytes left over would mean that a part was
    // skipped.
    EXPECT_EQ(XDR_GETPOS(&x), in.b.size());
    EXPECT_EQ(r.value1, 3u);
    EXPECT_TRUE(r.flag);
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(text_of(r.err), "two jobs ended");
    EXPECT_EQ(r.value2, 0xA5A5u);
    ASSERT_NE(r.items, nullptr);
    const term_by_query_resp_body *a = r.items, *b = a->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_TRUE(a->flag);
    EXPECT_EQ(a->err, nullptr);
    EXPECT_EQ(a->state.jobid, 21u);
    EXPECT_EQ(a->state.state, 50);
    EXPECT_EQ(a->state.prev_state, 40);
    EXPECT_EQ(a->state.reqid, 7u);
    EXPECT_FALSE(b->flag);
    ASSERT_NE(b->err, nullptr);
    EXPECT_EQ(b->err->code, 9);
    EXPECT_EQ(b->state.jobid, 22u);
    EXPECT_EQ(b->state.reqid, 8u);
    // One call releases the error and the whole chain of items; r itself is a local variable.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_terminate_job_by_query_resp), &r);
    XDR_DESTROY(&x);
}

TEST(JobKeptReplies, AKeptReplyIsTakenOnce)
{
    EXPECT_FALSE(is_response_reqid(41));
    ASSERT_EQ(set_response_reqid(41), nullptr);
    EXPECT_TRUE(is_response_reqid(41));
    job_response r{};
    // Asking too early returns false and leaves the registration in place, so the reply can still
    // be kept when it comes.
    EXPECT_FALSE(get_reqid_response(41, &r));  // not received yet
    EXPECT_TRUE(is_response_reqid(41));

    job_response in{};
    in.hdr = {41, 8, TRUE};
    in.body.type = JOB_RESP_JOBID;
    in.body.u.jobid = 808;
    job_response other = in;
    other.hdr.reqid = 42;
    // A reply nobody registered for is dropped without an error, so a handler can pass on whatever
    // arrives.
    EXPECT_EQ(set_response(&other), nullptr);  // never registered: not kept
    EXPECT_FALSE(is_response_reqid(42));
    ASSERT_EQ(set_response(&in), nullptr);
    // The kept reply can still be taken after this call.
    ssn_remove_request_response(41);

    // Taking the reply also ends its registration, which is why both calls after the field checks
    // return false.
    ASSERT_TRUE(get_reqid_response(41, &r));
    EXPECT_EQ(r.hdr.jobid, 8u);
    EXPECT_EQ(r.body.u.jobid, 808u);
    EXPECT_FALSE(get_reqid_response(41, &r));
    EXPECT_FALSE(is_response_reqid(41));
}

// Runs for each job reply that arrives during a receive: it decodes the reply and offers it to
// set_response, which keeps it only if its request id was registered. The local copy is freed on
// every path, after a failed decode as well.
errinfo *keep_reply(ssnchnl *ch, void *, const ssnchnl_message_header *)
{
    job_response r{};
    errinfo *e = get_job_response_handler(ch, &r);
    if (!e)
        e = set_response(&r);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &r);
    return e;
}

TEST(JobKeptReplies, AReplyKeptByTheHandlerEndsTheThreadsReceive)
{
    Peer p;
    ASSERT_EQ(ssncommon_set_callback(p.ch, JOBS_MSG_RESPONSE, keep_reply, nullptr), nullptr);
    // The registration must come before the receive; otherwise the reply to request 50 would be
    // dropped like the one to 49, and nothing would end the wait.
    ASSERT_EQ(set_response_reqid(50), nullptr);
    // Another request's reply first: not kept, the receive goes on.
    ASSERT_TRUE(p.reply(49, 0, true, Bytes().u32(6).u32(1)));
    ASSERT_TRUE(p.reply(50, 3, true, Bytes().u32(9).u32(8100)));
    // The thread waits for a message of another type; the kept reply ends it.
    errinfo *e = p.ch->ops->getmsg(p.ch, 999, nullptr, nullptr, nullptr);
    // The receive returns success although no message of type 999 was ever sent; the result is in
    // the kept reply and not in the receive's own outputs.
    EXPECT_EQ(e, nullptr) << text_of(e);
    job_response r{};
    ASSERT_TRUE(get_reqid_response(50, &r));
    EXPECT_EQ(r.hdr.jobid, 3u);
    EXPECT_EQ(r.body.type, JOB_RESP_VERSION);
    EXPECT_EQ(r.body.u.version, 8100u);
    EXPECT_FALSE(is_response_reqid(49));
}

}  // namespace
