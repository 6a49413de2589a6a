// The index daemon back end against a small daemon on a service thread of
// this process: batching, busy waits and multi-key batching.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testutil/svc_thread.h"
#include "testutil/test_clock.h"

namespace {

// Runs a small index daemon on a service thread and checks what the index client sends it and how
// the client takes its answers. Tests set counters and paths in D, call the client, then compare
// what dispatch recorded with what the call returned. D is global and shared by both threads, so
// SetUp clears it before the service starts, and its lock must not be held across a call that
// waits for a reply, because dispatch takes the same lock. The last two tests need no daemon.
struct Daemon {
    std::mutex lock;
    int busy_starts = 0;  // START answers busy this many times
    int busy_ends = 0;    // END answers busy this many times
    int starts = 0, stores = 0;
    std::vector<int32_t> ends;          // end operation of each END
    std::vector<uint32_t> batch_times;  // save times per multi-key call
    std::vector<std::set<std::string>> batch_keys;
    std::set<std::string> found_at_first;  // paths with an entry in the first batch
    uint32_t nokey_records = 0;            // records a query without keys answers
} D;

// The zeroed qvrstat is the success answer: the client returns no error for it. Failures are built
// in dispatch instead, with QVR_STAT_FAILED and a message.
void reply_stat(SVCXPRT *x)
{
    qvrstat st{};
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
}

// Holds D.lock for the whole request, reply included, so the counters are already updated when a
// synchronous caller gets its answer.
void dispatch(svc_req *rq, SVCXPRT *x)
{
    std::lock_guard<std::mutex> g(D.lock);
    switch (rq->rq_proc) {
    case QVRFX_NULL_6:
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    case QVRFX_START_6: {
        QVRFX_START_6_args a{};
        svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_START_6_args), &a);
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_START_6_args), &a);
        // Counted before the busy check, so refused tries count as well: two busy answers and one
        // success make 3.
        ++D.starts;
        qvrfx_start_res r{};
        // Declared outside the branch because r.handle only points at it, and it must live until
        // the reply is encoded. The four bytes have no terminator, so readers need the length.
        char h[4] = {'h', 'd', 'l', '1'};
        if (D.busy_starts > 0) {
            --D.busy_starts;
            r.status = QVR_STAT_FAILED;
            r.err = *msg_create(0, 53001, "index busy");
        } else {
            r.handle = {4, h};
        }
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qvrfx_start_res), &r);
        return;
    }
    case QVRFX_STORE_6: {
        QVRFX_STORE_6_args a{};
        svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_STORE_6_args), &a);
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_STORE_6_args), &a);
        ++D.stores;
        // A batched store is sent without waiting for an answer, so only a synchronous one gets a
        // reply. Tests learn of batched stores through D.stores.
        if (a.synchronous)
            reply_stat(x);
        return;
    }
    case QVRFX_END_6: {
        QVRFX_END_6_args a{};
        svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_END_6_args), &a);
        // Recorded before the arguments are freed and before the busy check, so repeated tries of
        // one END each leave an entry.
        D.ends.push_back(a.endop);
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_END_6_args), &a);
        if (D.busy_ends > 0) {
            --D.busy_ends;
            qvrstat st{};
            st.status = QVR_STAT_FAILED;
            st.err = *msg_create(0, 53001, "index busy");
            __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
            return;
        }
        reply_stat(x);
        return;
    }
    case QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6: {
        QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args a{};
        svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args), &a);
        const uint32_t nkeys = a.query.keys.keys.keys_len;
        // Pushed before the keys are looked at, so a size of 1 in the loop below means that this
        // is the first batch.
        D.batch_times.push_back(a.query.times.times_len);
        std::set<std::string> keys;
        // The three vectors get their full size here because the reply is a chain of pointers: res
        // points into ptrs, and ptrs into recs. Growing one later would leave the chain dangling.
        // A key without an entry keeps its zeroed result, which has no records.
        std::vector<qvrfx6_one_lookup_res> res(nkeys);
        std::vector<idxrec6> recs(nkeys);
        std::vector<idxrec6p> ptrs(nkeys);
        for (uint32_t i = 0; i < nkeys; ++i) {
            const std::string p = a.query.keys.keys.keys_val[i].path;
            keys.insert(p);
            // Entries exist in the first batch for paths in found_at_first.
            if (D.batch_times.size() == 1 && D.found_at_first.count(p)) {
                // Borrows the path from the decoded arguments instead of copying it, which is why
                // they are freed only after the reply has been sent.
                recs[i].sr_filename = a.query.keys.keys.keys_val[i].path;
                // The entry takes the first time of the batch; with times 5000, 4999 and so on,
                // that is 5000.
                recs[i].sr_savetime = a.query.times.times_val[0].time;
                ptrs[i] = &recs[i];
                res[i].records = {1, &ptrs[i]};
            }
        }
        D.batch_keys.push_back(keys);
        qvrfx6_multi_lookup_res r{};
        r.results = {nkeys, res.data()};
        // A daemon that ignores the query's limit.
        std::vector<idxrec6> extra(D.nokey_records);
        std::vector<idxrec6p> extra_ptrs;
        qvrfx6_one_lookup_res all{};
        // A query without keys has no per-key results, so the records go out as one result holding
        // them all. With nokey_records at 2, the reply is one result of two records, whatever
        // limit the query carried.
        if (nkeys == 0 && D.nokey_records) {
            for (idxrec6 &e : extra) {
                e.sr_filename = const_cast<char *>("/any");
                extra_ptrs.push_back(&e);
            }
            all.records = {D.nokey_records, extra_ptrs.data()};
            r.results = {1, &all};
        }
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qvrfx6_multi_lookup_res), &r);
        // Must follow the reply, since the records sent may still point at paths in these
        // arguments.
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args), &a);
        return;
    }
    // A procedure not handled above is answered with an RPC error, so the caller fails instead of
    // waiting for a reply.
    default:
        __qjmo_svcerr_noproc(x);
    }
}

class IndexSd : public ::testing::Test {
protected:
    // The order matters: D is cleared while no service of this test runs, then the service starts,
    // and only then is its port known for the client to connect to.
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(D.lock);
            D.busy_starts = D.busy_ends = D.starts = D.stores = 0;
            D.ends.clear();
            D.batch_times.clear();
            D.batch_keys.clear();
            D.found_at_first.clear();
            D.nokey_records = 0;
        }
        ASSERT_TRUE(server_.start(QVRFX_PROG, QVRFX_VERS6, dispatch));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With -1 the client opens and connects a socket of its own.
        int sock = -1;
        clnt_ = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRFX_PROG, QVRFX_VERS6,
                                      &sock, INDEX_SD_SENDSIZE, INDEX_SD_RECVSIZE);
        ASSERT_NE(clnt_, nullptr);
    }
    // Also runs when SetUp failed, so the client may be null. The mode belongs to the session
    // state, which outlives the fixture, and is reset so that it cannot reach the next test.
    void TearDown() override
    {
        if (clnt_)
            CLNT_DESTROY(clnt_);
        get_qvr_t_varp()->sc.sc_cr_mode = 0;
    }
    // Takes the lock for each read, so a test can poll while the service thread is counting.
    int stores()
    {
        std::lock_guard<std::mutex> g(D.lock);
        return D.stores;
    }
    qvrsimd_test::SvcThread server_;
    CLIENT *clnt_ = nullptr;
};

TEST_F(IndexSd, BatchedStoresLeaveAtTheFlush)
{
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_SAVE, 0, &h), nullptr);
    idxrec6 r{};
    r.sr_filename = const_cast<char *>("/data/a");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(index_store_sd(h, &r, 0), nullptr);
    // Batched stores get no reply to wait for, so this pause gives a store that left too early
    // time to arrive and be counted.
    usleep(100000);
    EXPECT_EQ(stores(), 0);
    ASSERT_EQ(index_xdr_flush_sd(h), nullptr);
    for (int i = 0; i < 6000 && stores() < 3; ++i)  // a minute at least: only a hang misses it
        usleep(10000);
    EXPECT_EQ(stores(), 3);
    EXPECT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
    // Without a handle the flush returns an error.
    errinfo *e = index_xdr_flush_sd(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55000);
}

TEST_F(IndexSd, BusyStartWaitsOrReturns)
{
    // The first start may not wait, so it uses up one busy answer and returns it. The second may
    // wait: it meets the other busy answer, sleeps once and succeeds on the third START.
    D.busy_starts = 2;
    index_handle_t *h = nullptr;
    errinfo *e = index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_SAVE, 0, &h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    EXPECT_EQ(h, nullptr);
    {
        testutil::SleepMovesClock clock;
        ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_QUERY, 1, &h), nullptr);
        EXPECT_EQ(clock.slept(), INDEX_SD_START_BUSY_MS);  // one busy reply, one wait
    }
    EXPECT_EQ(D.starts, 3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->server_handle.qvrfx_handle_val, 4), "hdl1");
    EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

// A commit that the index keeps answering busy is waited for until the
// caller's deadline, and then fails with the busy answer: the index has not
// committed.
TEST_F(IndexSd, BusyCommitPastTheDeadlineFails)
{
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_SAVE, 0, &h), nullptr);
    {
        std::lock_guard<std::mutex> g(D.lock);
        // Far more than the tries that fit in the deadline, so only the deadline can end the
        // waiting.
        D.busy_ends = 1000;
    }
    // Sleeps move the test's clock, so the thirty seconds pass without real waiting.
    testutil::SleepMovesClock clock;
    errinfo *e = nullptr;
    {
        rpc_thread_wait_bound bound(30);
        e = index_end_sd(h, QVRFX_COMMIT);
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    err_free(e);
    EXPECT_EQ(clock.slept(), 30000);
    std::lock_guard<std::mutex> g(D.lock);
    // A try every 5 s from 0 gives six before 30 s; the last wait ends on the deadline, and no
    // seventh END follows.
    EXPECT_EQ(D.ends.size(), 6u);  // at 0, 5, ..., 25 s
    D.busy_ends = 0;
}

// An abort keeps a checkpoint-restart save's entries for the restart: no
// END goes out. Other aborts and every commit send END once.
TEST_F(IndexSd, AbortInCheckpointRestartModeSendsNoEnd)
{
    struct Case {
        int32_t cr_mode, endop;
        std::vector<int32_t> sent;
    } cases[] = {
        {1, QVRFX_ABORT, {}},
        {2, QVRFX_ABORT, {}},
        {0, QVRFX_ABORT, {QVRFX_ABORT}},
        {1, QVRFX_COMMIT, {QVRFX_COMMIT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.cr_mode << " end " << c.endop);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        // Set only around this one end, so the START before it and the second session below run in
        // mode 0.
        get_qvr_t_varp()->sc.sc_cr_mode = c.cr_mode;
        EXPECT_EQ(index_end_sd(h, c.endop), nullptr);
        get_qvr_t_varp()->sc.sc_cr_mode = 0;
        // A synchronous call behind it: whatever END was sent has arrived.
        ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_QUERY, 0, &h), nullptr);
        EXPECT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        std::lock_guard<std::mutex> g(D.lock);
        // The second session's commit always comes last: mode 1 with an abort leaves just that
        // COMMIT, mode 0 with an abort leaves ABORT, then COMMIT.
        std::vector<int32_t> want = c.sent;
        want.push_back(QVRFX_COMMIT);
        EXPECT_EQ(D.ends, want);
        D.ends.clear();
    }
}

// A daemon answering the last-file query with more records than asked:
// the count reaches the message as its text (read as a pointer it crashed).
TEST_F(IndexSd, TooManyRecordsForTheLastFileAreCounted)
{
    {
        std::lock_guard<std::mutex> g(D.lock);
        // The last-file query carries no keys, so dispatch answers it with two records where the
        // client accepts one.
        D.nokey_records = 2;
    }
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_QUERY, 0, &h), nullptr);
    idxrec6 *one = nullptr;
    errinfo *e = index_get_last_rec6_sd(h, 200, &one);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 93900);
    EXPECT_STREQ(e->text,
                 "File index returned too many records while querying for last file with savetime "
                 "200, expected 1 received 2.\n");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
}

TEST_F(IndexSd, TimeListGoesInBatchesAndDropsFoundKeys)
{
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(clnt_, "c1", 1, QVRFX_STYPE_QUERY, 0, &h), nullptr);
    D.found_at_first = {"/a"};
    // Times run from 5000 down to 4751, and the client splits them into batches of 100, 100 and
    // 50. The daemon finds /a in the first batch, so later batches must ask for /b alone.
    std::vector<int64_t> times(250);
    for (int i = 0; i < 250; ++i)
        times[i] = 5000 - i;
    index_path_item_t items[2] = {};
    items[0].key.kind = items[1].key.kind = LOOKUP_KEY_PATH;
    items[0].key.path = const_cast<char *>("/a");
    items[1].key.path = const_cast<char *>("/b");
    // Starts at a wrong value, so the 1 expected below must have been written by the call.
    uint32_t found = 9;
    ASSERT_EQ(index_lookup_by_pathnames_latest_in_timelist_sd(h, 1, times.data(), 250, 2, items,
                                                              &found),
              nullptr);
    EXPECT_EQ(D.batch_times, (std::vector<uint32_t>{100, 100, 50}));
    ASSERT_EQ(D.batch_keys.size(), 3u);
    EXPECT_EQ(D.batch_keys[0], (std::set<std::string>{"/a", "/b"}));
    EXPECT_EQ(D.batch_keys[1], (std::set<std::string>{"/b"}));
    EXPECT_EQ(D.batch_keys[2], (std::set<std::string>{"/b"}));
    EXPECT_EQ(found, 1u);
    ASSERT_EQ(items[0].records.idxrec6a_len, 1u);
    EXPECT_EQ(items[0].records.idxrec6a_val[0]->sr_savetime, 5000);
    // The records in an item are the caller's to free, together with their array.
    index_free_records(items[0].records.idxrec6a_len, items[0].records.idxrec6a_val);
    // Argument checks come before any call.
    qvrfx_last *cursor = nullptr;
    // Level 0 is refused with comp 1 but accepted with comp 3, and a limit of 1000 is the largest
    // accepted. The accepted rows do reach the daemon, which has no entries to give after the
    // first batch.
    struct {
        uint32_t level;
        int32_t comp;
        uint32_t limit;
        bool ok;
    } prefix[] = {{0, 1, 10, false}, {0, 3, 10, true}, {1, 1, 1001, false}, {1, 1, 1000, true}};
    for (const auto &c : prefix) {
        errinfo *e = index_lookup_by_prefix_in_timerange_sd(h, 1, 0, 10, &items[1], c.level, c.comp,
                                                            c.limit, &cursor);
        EXPECT_EQ(e == nullptr, c.ok) << c.level << " " << c.comp << " " << c.limit;
    }
    // One time more than a batch holds. Unlike the path lookup above, the prefix lookup refuses
    // the list instead of splitting it.
    std::vector<int64_t> many(101, 7);
    errinfo *e = index_lookup_by_prefix_in_timelist_sd(h, 1, many.data(), 101, &items[1], 1, 1, 100,
                                                       &cursor);
    ASSERT_NE(e, nullptr);
    // The last three digits of the code carry the errno value.
    EXPECT_EQ(e->code % 1000, EINVAL);
    EXPECT_NE(index_hint_sd(h, 4), nullptr);
    EXPECT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
}

TEST(IndexPconnSd, AnotherVersionOfTheIndexProgramIsRefusedByItsNumber)
{
    // The version reaches the message as its text (read as a pointer it
    // crashed the call).
    qjmosvc_parms parms{const_cast<char *>("localhost"), QVRFX_PROG, 5, nullptr, nullptr};
    // A bogus non-null value, so the null check at the end shows that the refusal clears the
    // caller's pointer.
    CLIENT *client = reinterpret_cast<CLIENT *>(1);
    errinfo *e = index_pconn_sd(&parms, nullptr, &client);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 146223);
    EXPECT_EQ(e->code, 55000);
    EXPECT_STREQ(e->text, "Unsupported index program version '5'");
    EXPECT_EQ(client, nullptr);
}

// Which errors the index client waits out: a transient RPC error is tried
// again; an unreachable credential service also on an RPC error of severity
// 4, never on another type's.
TEST(IndexSdErrors, RetryAndCredentialWaitsFollowTheCodesTypeAndSeverity)
{
    // A code reads as type times 10000, plus severity times 1000, plus a number: 23999 is RPC type
    // 2 with severity 3, and 54005 is type 5 with severity 4. The rows sit on both sides of each
    // boundary, such as 22999 and 23000, or 24999 and 25000.
    const struct {
        int32_t code;
        bool retryable, auth_unavailable;
    } rows[] = {{-13, false, true},    {22999, false, false}, {23000, true, true},
                {23999, true, true},   {24000, false, true},  {24999, false, true},
                {25000, false, false}, {54005, false, false}, {53005, false, true}};
    for (const auto &row : rows) {
        // Only the code is filled in, so both answers must come from it alone.
        errinfo e{};
        e.code = row.code;
        EXPECT_EQ(index_err_retryable(&e), row.retryable) << row.code;
        EXPECT_EQ(index_err_auth_unavailable(&e), row.auth_unavailable) << row.code;
    }
    // No error at all is neither retried nor waited for.
    EXPECT_FALSE(index_err_retryable(nullptr));
    EXPECT_FALSE(index_err_auth_unavailable(nullptr));
}

}  // namespace
