// Media-database operations against the stand-in server: procedure 41 then
// 42 until done, failures with their ids, the relaxed resend on system
// error 13, the resource route for another server, bad input, and the
// batched deferred deletion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/mdb_ops.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The milliseconds the code paused through the one sleep, none waited for.
int64_t Paused_ms = 0;

using resdbt::attrs_of;
using resdbt::text_of;

qjui_t ssid_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, QJUI_TYPE_SAVESET, n);
    return id;
}

std::string long_text(const qjui_t &id)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_string(&id, buf, 1);
}

std::string joined(const val *v)
{
    std::string out;
    for (; v; v = v->next)
        out += std::string(out.empty() ? "" : ",") + v->text;
    return out;
}

class MdbOpsStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        testutil::set_sleep([](int) {});  // the remote monitoring and status poll pauses
        qvrrm_control(1);
        qvr_t *t = get_qvr_t_varp();
        qvrrm_drop_handle(t);
        setQvrVarp("localhost");
        t->rm_has_mdbop = 0;
    }
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        qvrrm_drop_handle(t);
        t->rm_has_mdbop = 0;
        setQvrVarp(nullptr);
        testutil::set_sleep(nullptr);
        Svcdb_cleanup();
        Quit = 0;
    }
    void rm_rules(const std::string &text) { ASSERT_TRUE(server.proc.write_file("rm.conf", text)); }
    // The lines of rm.log for procedures 41 and 42.
    std::vector<std::string> op_lines()
    {
        std::vector<std::string> out;
        std::istringstream in(server.proc.read_file("rm.log"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind("proc=41", 0) == 0 || l.rfind("proc=42", 0) == 0)
                out.push_back(l);
        return out;
    }
    static size_t count(const std::vector<std::string> &lines, const std::string &part)
    {
        size_t n = 0;
        for (const std::string &l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }

    resdbt::StandIn server;
};

TEST_F(MdbOpsStandIn, DeletionRunsThroughQueuedAndInProgressToDone)
{
    const std::string id = long_text(ssid_of(7));
    val *ids = vallist_build(id.c_str(), nullptr);
    val *failed = reinterpret_cast<val *>(1);
    errinfo *err = mdb_del_ss(ids, 1, 0, &failed);
    EXPECT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(failed, nullptr);
    vallist_free(ids);
    const std::vector<std::string> lines = op_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("type=7 ids=" + id), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("status=2"), std::string::npos);
    EXPECT_NE(lines[2].find("status=3"), std::string::npos);
    EXPECT_NE(lines[3].find("status=4"), std::string::npos);
    EXPECT_EQ(get_qvr_t_varp()->rm_has_mdbop, 1);
}

TEST_F(MdbOpsStandIn, FailuresReturnTheFailedIdsAndAnError)
{
    struct Case {
        const char *rule;
        int code;  // expected error code
        const char *failed;
        size_t sends;  // procedure-41 calls
    };
    const Case cases[] = {
        {"opfail notext\n", 50000, "a,b", 1},  // no text: still an error
        {"opfail 5 b\n", 10005, "b", 1},
        {"opfail 13 b\n", 10013, "b", 2},  // resent once, relaxed
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(server.proc.write_file("rm.log", ""));
        rm_rules(c.rule);
        val *ids = vallist_build("a", "b", nullptr);
        val *failed = nullptr;
        errinfo *err = mdb_del_ss(ids, 1, 0, &failed);
        vallist_free(ids);
        ASSERT_NE(err, nullptr) << c.rule;
        EXPECT_EQ(err->code / 10000, c.code / 10000) << c.rule << text_of(err);
        EXPECT_EQ(err->code % 1000, c.code % 1000) << c.rule << text_of(err);
        EXPECT_EQ(joined(failed), c.failed) << c.rule;
        vallist_free(failed);
        EXPECT_EQ(count(op_lines(), "proc=41"), c.sends) << c.rule;
    }
}

TEST_F(MdbOpsStandIn, RouteChoiceByServerAndCapability)
{
    const qjui_t ss = ssid_of(9);
    // The session's own server: probe (type 14), then the deletion.
    errinfo *err = do_mm_rap_op(nullptr, 0, 0, nullptr, &ss);
    EXPECT_EQ(err, nullptr) << text_of(err);
    std::vector<std::string> lines = op_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("type=14"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("type=7 ids=" + long_text(ss)), std::string::npos) << lines[1];

    // Without procedure 41 and without a server name: 101267.
    ASSERT_TRUE(server.proc.write_file("rm.log", ""));
    rm_rules("unavail 41\n");
    get_qvr_t_varp()->rm_has_mdbop = 0;
    err = do_mm_rap_op(nullptr, 0, 0, nullptr, &ss);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 101267);
    EXPECT_EQ(err->code, 55000);
    EXPECT_EQ(get_qvr_t_varp()->rm_has_mdbop, -1);
}

TEST_F(MdbOpsStandIn, AnotherServerTakesTheResourceRoute)
{
    server.put(reslist_new(nullptr, attrs_of("QVR", {{"name", "localhost"}})));
    setQvrVarp("other-host");  // the session's remote monitoring is elsewhere
    const qjui_t ss = ssid_of(11);
    struct Case {
        const char *rule;
        int64_t cloneid;
        int code;  // 0: success
        const char *text;
    };
    const Case cases[] = {
        {"mmop 3 none\n", 0, 0, ""},
        {"mmop 3 zero Plain failure\n", 0, 52000, "Plain failure"},  // "0 0" ignored
        {"mmop 3 i18n Structured failure\n", 5, 2, "Structured failure"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(server.proc.write_file("rapsvc.conf", c.rule));
        errinfo *err = do_mm_rap_op("localhost", c.cloneid, 0, nullptr, &ss);
        if (!c.code) {
            EXPECT_EQ(err, nullptr) << c.rule << text_of(err);
        } else {
            ASSERT_NE(err, nullptr) << c.rule;
            EXPECT_EQ(err->code, c.code) << c.rule;
            EXPECT_STREQ(err->text, c.text) << c.rule;
        }
        attr *q = attrs_of("QVR", {});
        reslist *r = nullptr;
        ASSERT_EQ(qvr_resdb_query_count("localhost", q, nullptr, 1, &r), nullptr);
        attrlist_free(q);
        ASSERT_NE(r, nullptr);
        const std::string want = long_text(ss) + (c.cloneid ? "/5" : "");
        EXPECT_STREQ(attrlist_getvalue(r->res.attrs, "mm operation id"), want.c_str()) << c.rule;
        const char *op = attrlist_getvalue(r->res.attrs, "mm operation");
        EXPECT_TRUE(!op || !*op) << c.rule;
        reslist_free(r);
    }
    EXPECT_TRUE(op_lines().empty());  // no probe for another server
}

TEST_F(MdbOpsStandIn, BadInputGivesCleanErrors)
{
    // An unlisted status keeps the poll going, a second's pause before each
    // poll, until the program quits (here, in the fourth pause).
    rm_rules("opstatus 9 1000\n");
    ASSERT_TRUE(server.proc.write_file("rm.log", ""));
    Paused_ms = 0;
    testutil::set_sleep([](int ms) {
        Paused_ms += ms;
        if (Paused_ms > 3000)
            Quit = 1;
    });
    val *ids = vallist_build("a", nullptr);
    val *failed = nullptr;
    errinfo *err = mdb_del_ss(ids, 1, 0, &failed);
    Quit = 0;
    testutil::set_sleep([](int) {});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code / 10000, ERR_TYPE_SYSTEM) << err->text;
    EXPECT_EQ(err->code % 1000, EINTR) << err->text;
    EXPECT_EQ(count(op_lines(), "proc=42"), 3u);
    EXPECT_EQ(failed, nullptr);
    err_free(err);

    // A parameter type past the table never reaches the server as an
    // operation (a partly encoded call is refused there).
    rm_rules("");
    ASSERT_TRUE(server.proc.write_file("rm.log", ""));
    mdb_op_t op{};
    op.op_param.type = 16;
    err = run_mdb_op(&op, &failed);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 61484);
    for (const std::string &l : op_lines())
        EXPECT_EQ(l.find("type="), std::string::npos) << l;

    // Quit ends a wait.
    rm_rules("opstatus 3 1000\n");
    Quit = 1;
    err = mdb_del_ss(ids, 1, 0, &failed);
    EXPECT_NE(err, nullptr);
    Quit = 0;
    vallist_free(ids);
}

// A server that cannot be reached is tried four times, min(try, 5) seconds
// (at least one) apart, and the operation never starts.
TEST_F(MdbOpsStandIn, UnreachableServerIsTriedFourTimes)
{
    setQvrVarp("no-such-host.invalid");
    Paused_ms = 0;
    testutil::set_sleep([](int ms) { Paused_ms += ms; });
    val *ids = vallist_build("a", nullptr);
    val *failed = nullptr;
    errinfo *err = mdb_del_ss(ids, 1, 0, &failed);
    vallist_free(ids);
    testutil::set_sleep([](int) {});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 61484);
    EXPECT_EQ(Paused_ms, 7000);  // 1 + 1 + 2 + 3 s
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(op_lines().empty());
}

// A synchronisation carries its three values in order and hands back no
// failed list; a returned record of type 0 or 14 is named as invalid.
TEST_F(MdbOpsStandIn, SyncValuesAndInvalidReturnedTypes)
{
    val *failed = reinterpret_cast<val *>(1);
    errinfo *err = mdb_sync_vols("vol.a", "vol.b", 42, &failed);
    EXPECT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(failed, nullptr);
    std::vector<std::string> lines = op_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("type=13 ids= s1=vol.a s2=vol.b value=42"), std::string::npos)
        << lines[0];

    const std::string dir = testutil::make_temp_dir("mdbops");
    for (int32_t type : {MDB_OP_NOT_SET, MDB_OP_NULL}) {
        mdb_op_t op{};
        op.op_param.type = type;
        const std::string said = testutil::capture_stderr(dir + "/err",
                                                          [&] { err = run_mdb_op(&op, &failed); });
        EXPECT_EQ(err, nullptr) << type << text_of(err);
        EXPECT_NE(said.find(std::string("Invalid mdb operation type ") + mdb_op_type_to_str(type) +
                            "."),
                  std::string::npos)
            << said;
    }
}

// An expiry change whose first times lie past the longest supported period
// is refused before procedure 41; times inside it are sent as type 15.
TEST_F(MdbOpsStandIn, ExpiryChangePastTheLongestPeriodIsNotSent)
{
    testutil::set_clock([]() -> time_t { return 1700000000; });
    const int64_t far = 1700000000 + (int64_t{1} << 32), near = 1700000000 + 86400;
    struct {
        int64_t browse, retention, later;  // later: the second change's retention
        int msg;                           // 0: sent
    } rows[] = {{near, far, near, 195257},
                {far, near, near, 195258},
                {far, far, near, 195259},
                {near, near, far, 0}};  // only the first change is checked
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        ASSERT_TRUE(server.proc.write_file("rm.log", ""));
        change_ss_exp_t changes[2] = {{ssid_of(3), 0, r.browse, r.retention},
                                      {ssid_of(4), 0, near, r.later}};
        val *failed = nullptr;
        errinfo *err = mdb_change_ss_exp(2, changes, &failed);
        EXPECT_EQ(err ? err->structext.id : 0, r.msg) << text_of(err);
        EXPECT_EQ(count(op_lines(), "type=15"), r.msg ? 0u : 1u);
        EXPECT_EQ(failed, nullptr);
        err_free(err);
    }
    testutil::set_clock(nullptr);
}

// A volume is deleted through the server only after its save sets were read
// and none is under the appliance's retention lock: a locked one refuses the
// deletion with 173761, and a check that cannot read them refuses it too.
TEST_F(MdbOpsStandIn, VolumeDeletionWaitsForItsRetentionLockCheck)
{
    mmdb_server("localhost");
    struct {
        const char *lock;  // the save set's lock value, absent: none
        const char *rule;  // the media database's rule
        int number;        // 0: the deletion is sent
    } rows[] = {
        {"4102444800:1", "", 173761},
        {nullptr, "unavail 53\n", -1},
        {nullptr, "", 0},
    };
    uint32_t n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rule);
        // A volume of its own holding a save set of its own.
        ++n;
        qjui_t volid{};
        qjui_create(&volid, QJUI_TYPE_VOLUME, 40 + n);
        qjui_t ssid = ssid_of(90 + n);
        vol_t vol{};
        vol.v_volid = volid;
        vol.v_name = const_cast<char *>("locked?");
        vol.v_ssids = {1, &ssid};
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, ""));
        ASSERT_EQ(update_volume(&vol), nullptr) << text_of(mmdb_get_error());
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = ssid;
        ss->ss_time = 1000 + n;
        ss->ss_flags = 0x4;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data");
        ssclone_t c{};
        c.ssc_cloneid = 1;
        c.ssc_flag = 0x4;
        ssfrag_t f{};
        f.sf_volid = volid;
        add_frag(&c, &f, 1);
        add_clone(ss, &c);
        if (r.lock)
            attrlist_set(&ss->ss_al, "*policy action ZV retention time", r.lock);
        errinfo *stored = update_ss(ss);
        ASSERT_EQ(stored, nullptr) << text_of(stored);
        ss_rec_free(ss);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, r.rule));
        ASSERT_TRUE(server.proc.write_file("rm.log", ""));
        const std::string id = long_text(volid);
        val *ids = vallist_build(id.c_str(), nullptr);
        val *failed = nullptr;
        errinfo *err = mdb_del_vol(ids, 1, 0, &failed);
        vallist_free(ids);
        vallist_free(failed);
        if (r.number == 0) {
            EXPECT_EQ(err, nullptr) << text_of(err);
            EXPECT_EQ(count(op_lines(), "proc=41"), 1u);
        } else {
            ASSERT_NE(err, nullptr);
            if (r.number > 0) {
                EXPECT_EQ(err->structext.id, r.number) << text_of(err);
            }
            EXPECT_TRUE(op_lines().empty());
        }
        err_free(err);
    }
}

// A flush whose batch deletion fails says so, waits 120 s and tries once
// more; what still fails stays queued for a later call, which sends it.
TEST_F(MdbOpsStandIn, FailedFlushIsRetriedOnceAfterTwoMinutes)
{
    setQvrVarp(nullptr);
    ASSERT_TRUE(server.proc.route(390113, 1));
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, "error 84 82002 2 boom\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    ss_t ss{};
    for (uint32_t i = 1; i <= 2; ++i) {
        ss.ss_ssid = ssid_of(600 + i);
        defer_delete_ss(&ss);
    }
    Paused_ms = 0;
    testutil::set_sleep([](int ms) { Paused_ms += ms; });
    const std::string dir = testutil::make_temp_dir("mdbflush");
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [] { defer_delete_ss(nullptr); });
    testutil::set_sleep([](int) {});
    EXPECT_EQ(Paused_ms, 120000);
    EXPECT_NE(said.find("Will retry in 120 seconds"), std::string::npos) << said;
    EXPECT_EQ(server.proc.read_file(QVRSIMD_MMDBD_LOG), "84 2\n84 2\n");
    EXPECT_EQ(defer_delete_pending(), 2u);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, ""));
    defer_delete_ss(nullptr);
    EXPECT_EQ(defer_delete_pending(), 0u);
    EXPECT_EQ(Paused_ms, 120000);
    mif_t_reset();
    mmdb_control(0);
}

TEST_F(MdbOpsStandIn, FiveHundredthDeferredDeletionSendsOneBatch)
{
    setQvrVarp(nullptr);
    ASSERT_TRUE(server.proc.route(390113, 1));
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);
    // The save sets exist on the daemon (ids made once: each creation differs).
    std::vector<qjui_t> all;
    for (uint32_t i = 1; i <= 500; ++i)
        all.push_back(ssid_of(i));
    ss_lst *stored = nullptr;
    for (const qjui_t &id : all) {
        auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        n->ss->ss_ssid = id;
        n->ss->ss_host = strdup("mars");
        n->ss->ss_name = strdup("/data");
        n->next = stored;
        stored = n;
    }
    ss_err_lst *errs = nullptr;
    errinfo *err = update_ss_lst_mmdb(stored, &errs);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(errs, nullptr) << (errs ? text_of(&errs->err) : "");
    ss_err_lst_free(errs);
    ss_lst_free_all(stored);
    auto count_stored = [&] {
        ss_lst *found = fetchss_ids(static_cast<uint32_t>(all.size()), all.data(), 0);
        size_t n = 0;
        for (ss_lst *l = found; l; l = l->next)
            n += l->ss != nullptr;
        ss_lst_free_all(found);
        return n;
    };
    ASSERT_EQ(count_stored(), 500u);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    defer_delete_ss(nullptr);  // nothing queued: nothing sent
    ss_t ss{};
    for (uint32_t i = 0; i < 499; ++i) {
        ss.ss_ssid = all[i];
        defer_delete_ss(&ss);
    }
    EXPECT_EQ(defer_delete_pending(), 499u);
    EXPECT_EQ(server.proc.read_file(QVRSIMD_MMDBD_LOG), "");
    ss.ss_ssid = all[499];
    defer_delete_ss(&ss);
    EXPECT_EQ(server.proc.read_file(QVRSIMD_MMDBD_LOG), "84 500\n");
    EXPECT_EQ(defer_delete_pending(), 0u);
    EXPECT_EQ(count_stored(), 0u);
    mif_t_reset();
    mmdb_control(0);
}

}  // namespace
