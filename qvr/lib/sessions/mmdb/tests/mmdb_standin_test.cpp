// The media database client against the stand-in media database daemon
// (qvrsimd): "qvrmmdbd" credentials, id slices, range paging through both
// continuations, the immediate retry after a time-out, the retry window,
// unknown hosts, the per-record fall-backs, stale stamps and persistence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/child_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// The same number gives the same id (qjui_create stamps time and host).
qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Records base+1..base+n of client "mars", save set "/data", times from times(i).
template <typename Times>
ss_lst *records(uint32_t n, Times times, uint32_t base = 0)
{
    ss_lst *head = nullptr, **tail = &head;
    for (uint32_t i = 1; i <= n; ++i) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(base + i);
        ss->ss_time = times(i);
        ss->ss_level = 0;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data");
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

std::vector<std::string> lines_of(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

size_t length(const ss_lst *l)
{
    size_t n = 0;
    for (; l; l = l->next)
        ++n;
    return n;
}

int number_of(const errinfo *e)
{
    return e ? e->code % 1000 : -1;
}
int type_of(const errinfo *e)
{
    return e ? e->code / 10000 : -1;
}

class MmdbStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        route();
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    void route() { ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS)); }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, text));
    }
    std::string log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }
    void clear_log() { ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }
    void store(ss_lst *list)
    {
        ss_err_lst *errs = nullptr;
        errinfo *e = update_ss_lst_mmdb(list, &errs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(errs, nullptr);
        ss_err_lst_free(errs);
        ss_lst_free_all(list);
        clear_log();
    }

    resdbt::StandIn server_;
};

TEST_F(MmdbStandIn, IdsTravelInSlicesOf500)
{
    store(records(1201, [](uint32_t i) { return 1000 + static_cast<int64_t>(i); }));
    std::vector<qjui_t> ids;
    for (uint32_t i = 1; i <= 1201; ++i)
        ids.push_back(id_of(i));
    ss_lst *l = fetchss_ids(1201, ids.data(), 1);
    ASSERT_EQ(length(l), 1201u) << text_of(mmdb_get_error());
    uint32_t want = 1;
    for (ss_lst *n = l; n; n = n->next)
        EXPECT_EQ(qjui_get_private(&n->ss->ss_ssid), want++);
    ss_lst_free_all(l);
    EXPECT_EQ(lines_of(log(), "53 "), (std::vector<std::string>{"53 500", "53 500", "53 201"}));
}

TEST_F(MmdbStandIn, RangesPageThroughBothContinuations)
{
    // Records 8192 and 8193 share a save time (continuation 2 after the
    // first page); 16384 and 16385 do not (continuation 1 after the second).
    // All in one call: a request of several MB.
    store(records(20000,
                  [](uint32_t i) { return 100000 + static_cast<int64_t>(i == 8193 ? 8192 : i); }));
    const std::string t8192 = std::to_string(100000 + 8192),
                      t16385 = std::to_string(100000 + 16385);
    const struct {
        uint64_t count;
        size_t want;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 20000, {"57 8192 0 0", "57 8192 " + t8192 + " 8192", "57 8192 " + t16385 + " 0"}},
        {10000, 10000, {"57 8192 0 0", "57 1808 " + t8192 + " 8192"}},
        {20, 20, {"57 20 0 0"}},
    };
    for (const auto &c : cases) {
        clear_log();
        const mmdb_range r{0, 0, c.count};
        int32_t cont = -1;
        ss_lst *l = fetchss_range("mars", nullptr, nullptr, &r, 0, nullptr, nullptr, 0, &cont);
        ASSERT_EQ(length(l), c.want) << c.count << text_of(mmdb_get_error());
        uint32_t want = 1;
        for (ss_lst *n = l; n; n = n->next)
            ASSERT_EQ(qjui_get_private(&n->ss->ss_ssid), want++) << c.count;
        ss_lst_free_all(l);
        EXPECT_EQ(lines_of(log(), "57 "), c.calls) << c.count;
        EXPECT_EQ(cont, c.count == 0 ? 0 : 1) << c.count;
    }
}

// With index names converted, ordinary names come back as stored, every
// record of the answer; a range call that gets no answer gives no list and
// no continuation.
TEST_F(MmdbStandIn, RangesConvertNamesAndFailWithoutAContinuation)
{
    store(records(3, [](uint32_t i) { return 7000 + static_cast<int64_t>(i); }));
    const mmdb_range r{0, 0, 20};
    int32_t cont = -1;
    const uint32_t was = mmdb_convert_ix_ssnames(1, 1);
    ss_lst *l = fetchss_range("mars", nullptr, nullptr, &r, 0, nullptr, nullptr, 0, &cont);
    mmdb_convert_ix_ssnames(1, was);
    ASSERT_EQ(length(l), 3u) << text_of(mmdb_get_error());
    for (ss_lst *n = l; n; n = n->next)
        EXPECT_STREQ(n->ss->ss_name, "/data");
    ss_lst_free_all(l);
    EXPECT_EQ(cont, 0);  // all of it in the one answer

    rules("drop 57 1000\n");
    cont = -1;
    l = fetchss_range("mars", nullptr, nullptr, &r, 0, nullptr, nullptr, 0, &cont);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(cont, 0);
    EXPECT_EQ(type_of(mmdb_get_error()), ERR_TYPE_RPC);
    ss_lst_free_all(l);
}

// Asking for no save sets sends nothing; a query of every client's save sets
// whose second client fails gives nothing, not the first client's part.
TEST_F(MmdbStandIn, EmptyAndPartlyFailedQueriesGiveNothing)
{
    ss_lst *venus = records(
        2, [](uint32_t i) { return 9000 + static_cast<int64_t>(i); }, 10);
    for (ss_lst *n = venus; n; n = n->next) {
        std::free(n->ss->ss_host);
        n->ss->ss_host = strdup("venus");
    }
    store(venus);
    store(records(2, [](uint32_t i) { return 8000 + static_cast<int64_t>(i); }));
    const qjui_t one = id_of(1);
    EXPECT_EQ(fetchss_ids(0, &one, 0), nullptr);
    EXPECT_TRUE(lines_of(log(), "53 ").empty()) << log();

    rules("pass 54 1\nerror 54 82002 100 refused\n");
    ss_lst *all = fetchss_name_attr(1, nullptr, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(all, nullptr);
    EXPECT_NE(mmdb_get_error(), nullptr);
    EXPECT_EQ(lines_of(log(), "54").size(), 2u) << log();
    rules("");
}

// Asked by id, a client has save sets only when the client of that id has
// some, whatever other clients hold.
TEST_F(MmdbStandIn, SaveSetsOfAClientAskedByItsId)
{
    store(records(2, [](uint32_t i) { return 6000 + static_cast<int64_t>(i); }));
    const struct {
        const char *name;
        int has;
    } rows[] = {{"mars", 1}, {"venus", 0}};
    qjui_t ids[2]{};
    for (size_t i = 0; i < 2; ++i) {
        client_id_map map{};
        map.client_name = const_cast<char *>(rows[i].name);
        qjui_create(&map.client_id, 3, static_cast<uint32_t>(7 + i));
        ids[i] = map.client_id;
        client_id_map *made = nullptr;
        ASSERT_EQ(mmdb_set_client_id_map(&map, 0, &made), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), made);
        std::free(made);
    }
    mmdb_client_id_cache_clear();
    for (size_t i = 0; i < 2; ++i) {
        int has = -1;
        errinfo *e = client_has_savesets(&ids[i], nullptr, &has);
        EXPECT_EQ(e, nullptr) << text_of(e);
        err_free(e);
        EXPECT_EQ(has, rows[i].has) << rows[i].name;
    }
}

// A reply overdue by the receive deadline (1 s, passed on the test's clock
// in the client's wait once the daemon holds the call, which it answers only
// after the client has hung up) drops the connection; the call is made once
// more on a new one, and a prompt answer there is taken.
size_t Delayed_calls = 0;
std::string Mmdbd_log;
int delayed_calls_seen()
{
    const std::string log = testutil::read_file(Mmdbd_log);
    size_t n = 0;
    for (size_t at = log.find("\n53 "); at != std::string::npos; at = log.find("\n53 ", at + 1))
        ++n;
    if (log.rfind("53 ", 0) == 0)
        ++n;
    return static_cast<int>(std::min(n, Delayed_calls));
}

TEST_F(MmdbStandIn, ATimeOutReconnectsOnceAndRetries)
{
    store(records(1, [](uint32_t) { return int64_t{5000}; }));
    mm_give_deadlines(-1, 1);
    mif_t_reset();
    mmdb_server("localhost");
    const qjui_t one = id_of(1);
    Mmdbd_log = server_.proc.path(QVRSIMD_MMDBD_LOG);
    const struct {
        size_t delayed;  // calls answered late
        bool found;
    } cases[] = {{1, true}, {2, false}};
    for (const auto &c : cases) {
        clear_log();
        rules("delay 53 60000 " + std::to_string(c.delayed) + "\n");
        Delayed_calls = c.delayed;
        ss_t *ss;
        {
            testutil::ClockSteps clock(delayed_calls_seen, int64_t{2} * 1000000, true);
            ss = fetchss_id(&one, 1);
        }
        EXPECT_EQ(ss != nullptr, c.found) << c.delayed;
        if (!c.found) {
            const errinfo *e = &get_mif_t_varp()->last_error;
            EXPECT_EQ(type_of(e), ERR_TYPE_RPC);
            EXPECT_EQ(number_of(e), 5) << text_of(e);
        }
        if (ss) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
            std::free(ss);
        }
        EXPECT_EQ(lines_of(log(), "53 ").size(), 2u) << c.delayed << "\n" << log();
        rules("");
    }
    mm_give_deadlines(-1, -1);
}

TEST_F(MmdbStandIn, TheRetryWindowRetriesEveryPause)
{
    rules("drop 53 1000\n");
    const qjui_t one = id_of(1);
    const struct {
        uint32_t seconds;
        size_t min_calls, max_calls;
        int64_t paused_ms;  // 5 s a retry, while the window lasts
    } cases[] = {{0, 2, 4, 0},
                 {12, 5, 10, 3 * 5000}};  // the RPC layer may resend a dropped call once
    for (const auto &c : cases) {
        clear_log();
        ss_t *ss = nullptr;
        errinfo *e;
        {
            testutil::SleepMovesClock clock;
            e = get_ss(&one, &ss, 1, c.seconds);
            EXPECT_EQ(clock.slept(), c.paused_ms) << c.seconds;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ss, nullptr);
        rendered_msgs *r = msg_render(e, nullptr);
        EXPECT_NE(std::string(r->text).find("Unable to query save set"), std::string::npos)
            << r->text;
        free_rendered_msgs(&r);
        EXPECT_EQ(type_of(e), ERR_TYPE_RPC);  // the wrapper keeps the inner code
        err_free(e);
        const size_t calls = lines_of(log(), "53 ").size();
        EXPECT_GE(calls, c.min_calls) << c.seconds;
        EXPECT_LE(calls, c.max_calls) << c.seconds;
    }
    EXPECT_EQ(get_mif_t_varp()->retry_start, 0);  // the window closed
}

TEST_F(MmdbStandIn, AMissingSaveSetIsNotWrapped)
{
    const qjui_t none = id_of(777);
    ss_t *ss = nullptr;
    errinfo *e = get_ss(&none, &ss, 1, 30);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 85004);
    err_free(e);
    // Nothing sent for a deletion of what does not exist.
    clear_log();
    EXPECT_EQ(delete_ss(&none), nullptr);
    EXPECT_TRUE(lines_of(log(), "52").empty()) << log();
}

TEST_F(MmdbStandIn, AnUnknownHostFailsAtOnceEvenWhenWaiting)
{
    mmdb_server("no-such-host.invalid");
    mmdb_control(0);  // wait, as a real caller would
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        EXPECT_EQ(mmdb_getstatus(), -1);
        EXPECT_EQ(qj_monotonic_us(), start);  // no pause, no wait
    }
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    rendered_msgs *r = msg_render(e, nullptr);
    EXPECT_EQ(std::string(r->text),
              "Media database server host `no-such-host.invalid' is unknown.\n");
    free_rendered_msgs(&r);
    EXPECT_EQ(number_of(e), 13);
}

// A ping waits no longer than the receive deadline the caller gave: with
// every ping answered after 3 s, a deadline of 1 s makes no connection (the
// five pings time out, with a pause between each two), one of 10 s takes
// the first answer, and so does one of 0 (none: the ping's own 25 s).
int64_t Ping_paused_ms = 0;

TEST_F(MmdbStandIn, APingWaitsNoLongerThanTheGivenReceiveDeadline)
{
    rules("delay 0 3000 100\n");
    const struct {
        int recv_sec;
        int status;
        int64_t paused_ms;
    } rows[] = {{1, -1, 4 * 2500}, {10, 6, 0}, {0, 6, 0}};
    testutil::set_sleep([](int ms) { Ping_paused_ms += ms; });
    for (const auto &row : rows) {
        mm_give_deadlines(-1, row.recv_sec);
        mif_t_reset();
        mmdb_server("localhost");
        Ping_paused_ms = 0;
        EXPECT_EQ(mmdb_getstatus(), row.status) << row.recv_sec;
        EXPECT_EQ(Ping_paused_ms, row.paused_ms) << row.recv_sec;
        if (row.status == -1) {
            const errinfo *e = &get_mif_t_varp()->last_error;
            EXPECT_EQ(type_of(e), ERR_TYPE_RPC) << text_of(e);
            EXPECT_EQ(number_of(e), 5) << text_of(e);
        }
    }
    testutil::set_sleep(nullptr);
    mm_give_deadlines(-1, -1);
}

// The wait for a daemon that never answers stops once Quit is set: here
// during the second pause (the tries pause 1 s, then 2 s).
std::vector<int> Quit_pauses;

TEST_F(MmdbStandIn, WaitingForTheDatabaseStopsOnQuit)
{
    rules("unavail 0\n");  // every ping fails: the connection is never made
    mmdb_control(0);
    clear_log();
    Quit_pauses.clear();
    testutil::set_sleep([](int ms) {
        Quit_pauses.push_back(ms);
        if (Quit_pauses.size() == 2)
            Quit = 1;
    });
    EXPECT_EQ(mmdb_getstatus(), -1);
    testutil::set_sleep(nullptr);
    Quit = 0;
    EXPECT_EQ(Quit_pauses, (std::vector<int>{1000, 2000}));
    EXPECT_EQ(get_mif_t_varp()->connection, nullptr);
    EXPECT_EQ(number_of(&get_mif_t_varp()->last_error), 10);
    EXPECT_EQ(lines_of(log(), "0 unavailable").size(), 2u) << log();
}

// Without a count of tries the wait for a daemon that never answers ends at
// the receive deadline in force, as a failure naming the daemon that no
// caller takes for a missing record.
TEST_F(MmdbStandIn, WaitingWithoutALimitEndsAtTheReceiveDeadline)
{
    rules("unavail 0\n");
    mmdb_control(0);
    mm_give_deadlines(-1, 2);
    {
        testutil::SleepMovesClock clock;
        qjui_t id = id_of(7);
        EXPECT_EQ(fetchss_id(&id, 1), nullptr);
        EXPECT_GE(clock.slept(), 2000);
        EXPECT_LT(clock.slept(), 4000);
    }
    mm_give_deadlines(-1, -1);
    const errinfo *e = &get_mif_t_varp()->last_error;
    EXPECT_FALSE(mmdb_is_not_found(e));
    EXPECT_EQ(type_of(e), ERR_TYPE_RPC) << text_of(e);
    rendered_msgs *r = msg_render(e, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(std::string(r->text).find(
                  "The media database daemon qvrmmdbd on host 'localhost' failed: no connection "
                  "within 2 s"),
              std::string::npos)
        << r->text;
    free_rendered_msgs(&r);
}

TEST_F(MmdbStandIn, ListOperationsFallBackToOneCallPerSaveSet)
{
    const struct {
        const char *rule;
        bool update;  // update_ss_lst_mmdb, else delete_ss_lst_mmdb
        bool falls_back;
    } cases[] = {
        {"unavail 82", true, true},
        {"progvers 82", true, false},  // only "procedure unavailable" for updates
        {"unavail 84", false, true},
        {"progvers 84", false, true},
    };
    uint32_t base = 0;
    for (const auto &c : cases) {
        base += 100;
        rules("");
        store(records(
            5, [](uint32_t i) { return 3000 + static_cast<int64_t>(i); }, base));
        rules(std::string(c.rule) + "\nsserror " + std::to_string(base + 2) + " 82050\nsserror " +
              std::to_string(base + 4) + " 82060\n");
        ss_err_lst *errs = nullptr;
        errinfo *e = nullptr;
        if (c.update) {
            // Fresh copies carry the stamps the server holds.
            std::vector<qjui_t> ids;
            for (uint32_t i = 1; i <= 5; ++i)
                ids.push_back(id_of(base + i));
            ss_lst *l = fetchss_ids(5, ids.data(), 1);
            ASSERT_EQ(length(l), 5u);
            clear_log();
            e = update_ss_lst_mmdb(l, &errs);
            ss_lst_free_all(l);
        } else {
            ssid_lst n[5]{};
            for (uint32_t i = 0; i < 5; ++i) {
                n[i].ssid = id_of(base + i + 1);
                n[i].next = i + 1 < 5 ? &n[i + 1] : nullptr;
            }
            e = delete_ss_lst_mmdb(n, &errs);
        }
        if (!c.falls_back) {
            EXPECT_EQ(number_of(e), 9) << c.rule << text_of(e);
            EXPECT_EQ(errs, nullptr);
            err_free(e);
            continue;
        }
        EXPECT_EQ(e, nullptr) << c.rule << text_of(e);
        // Failures newest first: the reverse of the list.
        ASSERT_NE(errs, nullptr) << c.rule;
        EXPECT_EQ(qjui_get_private(&errs->ssid), base + 4);
        EXPECT_EQ(errs->err.code, 82060);
        ASSERT_NE(errs->next, nullptr);
        EXPECT_EQ(qjui_get_private(&errs->next->ssid), base + 2);
        EXPECT_EQ(errs->next->err.code, 82050);
        EXPECT_EQ(errs->next->next, nullptr);
        ss_err_lst_free(errs);
        EXPECT_EQ(lines_of(log(), c.update ? "51 " : "52 ").size(), 5u) << c.rule << log();
    }
}

// One save set's clones go by their ids, the volume ids named travel with
// the request, and a refused save set's own error is returned.
TEST_F(MmdbStandIn, CloneDeletionSendsItsIdsAndReturnsTheSaveSetsError)
{
    ss_lst *l = records(
        1, [](uint32_t) { return int64_t{7100}; }, 700);
    auto &clones = l->ss->ss_clones;
    clones.ss_clones_len = 2;
    clones.ss_clones_val = static_cast<ssclone_t *>(std::calloc(2, sizeof(ssclone_t)));
    clones.ss_clones_val[0].ssc_cloneid = 10;
    clones.ss_clones_val[1].ssc_cloneid = 20;
    store(l);
    const qjui_t id = id_of(701);
    int64_t gone[] = {10};
    qjui_t volumes[] = {id_of(1), id_of(2)};
    const times64_t ids{1, gone};
    const volids_t vols{2, volumes};
    errinfo *e = delete_clones(&id, &ids, &vols);
    EXPECT_EQ(e, nullptr) << text_of(e);
    err_free(e);
    EXPECT_EQ(lines_of(log(), "86 1 2").size(), 1u) << log();
    ss_t *ss = fetchss_id(&id, 1);
    ASSERT_NE(ss, nullptr);
    ASSERT_EQ(ss->ss_clones.ss_clones_len, 1u);
    EXPECT_EQ(ss->ss_clones.ss_clones_val[0].ssc_cloneid, 20);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);

    rules("sserror 701 82070\n");
    e = delete_clones(&id, &ids, nullptr);
    EXPECT_EQ(e ? e->code : 0, 82070) << text_of(e);
    err_free(e);
    rules("");
    EXPECT_EQ(delete_ss(&id), nullptr);
}

TEST_F(MmdbStandIn, StaleStampsAreRefusedAndRecordsSurviveARestart)
{
    store(records(1, [](uint32_t) { return int64_t{7000}; }));
    const qjui_t one = id_of(1);
    ss_t *ss = fetchss_id(&one, 1);
    ASSERT_NE(ss, nullptr);
    ss->ss_nfiles = 42;
    EXPECT_EQ(update_ss(ss), nullptr);
    errinfo *e = update_ss(ss);  // the same stamp again: stale now
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, QVRSIMD_MMDBD_STALE_CODE);
    err_free(e);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);

    ASSERT_TRUE(server_.proc.start()) << server_.proc.error();
    ASSERT_TRUE(server_.proc.route(390109, 2) && server_.proc.route(390113, 1));
    route();
    mif_t_reset();
    mmdb_server("localhost");
    ss = fetchss_id(&one, 1);
    ASSERT_NE(ss, nullptr) << text_of(mmdb_get_error());
    EXPECT_EQ(ss->ss_nfiles, 42u);
    EXPECT_EQ(ss->ss_time, 7000);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
    EXPECT_EQ(delete_ss(&one), nullptr);
    EXPECT_EQ(fetchss_id(&one, 1), nullptr);
    EXPECT_EQ(mmdb_get_error(), nullptr);  // nothing matched is no error
}

TEST_F(MmdbStandIn, AnUnavailableFragmentCallIsNotRepeatedOnTheConnection)
{
    store(records(1, [](uint32_t) { return int64_t{9000}; }));
    rules("unavail 91\n");
    const qjui_t one = id_of(1);
    ssfrag_t f{};
    size_t sent = 0;
    for (int i = 0; i < 2; ++i) {
        errinfo *e = mmdb_add_fragment(&one, 5, &f);
        EXPECT_EQ(type_of(e), ERR_TYPE_RPC);
        EXPECT_EQ(number_of(e), 10);
        err_free(e);
        if (i == 0)
            sent = lines_of(log(), "91").size();
    }
    EXPECT_GE(sent, 1u);
    EXPECT_EQ(lines_of(log(), "91").size(), sent) << log();  // the second made no call
    // A new connection tries again; the fragment lands on the clone.
    rules("");
    mif_t_reset();
    mmdb_server("localhost");
    EXPECT_EQ(mmdb_add_fragment(&one, 5, &f), nullptr);
    ss_t *ss = fetchss_id(&one, 1);
    ASSERT_NE(ss, nullptr);
    ASSERT_EQ(ss->ss_clones.ss_clones_len, 1u);
    EXPECT_EQ(ss->ss_clones.ss_clones_val[0].ssc_cloneid, 5);
    EXPECT_EQ(ss->ss_clones.ss_clones_val[0].ssc_frag.ssc_frag_len, 1u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
}

TEST_F(MmdbStandIn, ErrorOnlyCallsReturnTheReplyErrorWithoutRetry)
{
    rules("error 75 82033 5\n");
    attr *hints = nullptr;
    errinfo *e = mmdb_hint(hints);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82033);
    err_free(e);
    EXPECT_EQ(lines_of(log(), "75").size(), 1u);
    EXPECT_EQ(mmdb_manage(1, 0), nullptr);
    EXPECT_EQ(mmdb_getstatus(), 6);
}

// Debian's rpcinfo asks the port mapper on 111 first, so the ping runs in a
// private network namespace where the stand-in's port mapper has port 111.
TEST(MmdbStandInPrivate, RpcinfoReachesTheNullProcedure)
{
    qvrsimd_test::expect_private_run_passes("MmdbStandInInner.DISABLED_Rpcinfo");
}

TEST(MmdbStandInInner, DISABLED_Rpcinfo)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP() << "runs inside MmdbStandInPrivate only";
    qvrsimd_test::Proc p;
    ASSERT_TRUE(p.start({}, 111)) << p.error();
    const uint16_t port = p.getport(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS);
    ASSERT_NE(port, 0);
    const std::string out = testproc::command_output("rpcinfo -n " + std::to_string(port) +
                                                     " -t 127.0.0.1 390107 6 2>&1");
    EXPECT_EQ(out, "program 390107 version 6 ready and waiting\n");
}

}  // namespace
