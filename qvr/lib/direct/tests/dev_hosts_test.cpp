// Device hosts in the resources' form, devices on a host, and yes/no
// questions to the stand-in server's resources; the appliance log text.
#include "qvr/lib/direct/dev_hosts.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::attrs_of;
using resdbt::text_of;

class DevHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        dev_hosts_forget();
        reslist *all = nullptr;
        const struct {
            const char *type;
            resdbt::Pairs pairs;
        } rows[] = {
            {"QVR Storage Node", {{"name", "NodeA"}}},
            {"QVR device", {{"name", "rd=NodeA:/data/aftd1"}, {"ndmp", "Yes"}}},
            {"QVR device", {{"name", "rd=DevHost:/d"}, {"ndmp", "No"}}},
            {"QVR Stovane", {{"name", "zv1"}, {"serial", "ABC1"}}},
            {"QVR Stovane", {{"name", "zv2"}, {"serial", "abc1"}}},
            {"QVR Stovane", {{"name", "zv3"}, {"serial", "XYZ"}}},
            {"QVR Stovane", {{"name", "zv4"}}},
            {"QVR client", {{"name", "c1"}, {"ndmp", "Yes"}, {"NAS device", "No"}}},
            {"QVR client", {{"name", "c2"}, {"ndmp", "No"}, {"NAS device", "Yes"}}},
        };
        reslist **tail = &all;
        for (const auto &r : rows) {
            *tail = reslist_new(nullptr, attrs_of(r.type, r.pairs));
            tail = &(*tail)->next;
        }
        server.put(all);
        ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
    }
    void TearDown() override
    {
        dev_hosts_forget();
        if (db)
            err_free(db->ops->close(db));
    }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, text));
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    resdb *db = nullptr;
};

std::string text_or_none(char *s)
{
    std::string out = s ? s : "<none>";
    std::free(s);
    return out;
}

TEST_F(DevHosts, LocalNamesGainTheirHostInTheResourcesForm)
{
    const struct {
        const char *name, *defhost;
        bool with_db;
        const char *out;
        int ndmp;  // -1: not asked
    } rows[] = {
        {"/data/aftd1", nullptr, true, "/data/aftd1", -1},  // the server host itself
        {"/data/aftd1", "", false, "/data/aftd1", -1},
        {"/data/aftd1", "nodea", true, "rd=NodeA:/data/aftd1", 1},
        {"/data/aftd2", "NODEA", true, "rd=NodeA:/data/aftd2", 0},
        {"rd=nodea:/data/aftd1", nullptr, true, "rd=NodeA:/data/aftd1", 1},
        {"rd=devhost:/d", nullptr, true, "rd=DevHost:/d", 0},
        {"rd=nodeb:C:\\dir", nullptr, true, "rd=nodeb:C:\\dir", 0},
        {"/data/aftd1", "nodea", false, "/data/aftd1", -1},
        {"rd=nodea:/x", nullptr, false, "rd=nodea:/x", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + (row.defhost ? row.defhost : "-"));
        dev_hosts_forget();
        char *out = nullptr;
        int ndmp = -1;
        EXPECT_EQ(check_addhost(row.name, &out, row.defhost, "srvhost", row.with_db ? db : nullptr,
                                row.ndmp >= 0 ? &ndmp : nullptr),
                  1);
        EXPECT_EQ(text_or_none(out), row.out);
        EXPECT_EQ(ndmp, row.ndmp);
    }
}

TEST_F(DevHosts, TheHostFormFoundLastIsKept)
{
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "nodea")), "NodeA");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "NodeA")), "<none>");  // the cache's own
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "rd=NODEA:/x")), "NodeA");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "rd=devhost:/y")), "DevHost");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "nowhere")), "<none>");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, nullptr)), "<none>");
    // A failed query finds nothing and leaves the kept form as it was.
    dev_hosts_forget();
    rules("auth reject\n");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "nodea")), "<none>");
    rules("");
    EXPECT_EQ(text_or_none(check_devhost_consistency(db, "nodea")), "NodeA");
}

TEST_F(DevHosts, DevicesOnAHost)
{
    char local[256] = "";
    ASSERT_NE(qj_getlocalhost(local, sizeof local), nullptr);
    const std::string mine = std::string("rd=") + local + ":/x";
    const struct {
        std::string name;
        const char *host;
        int on;
    } rows[] = {
        {mine, "elsewhere.invalid", 1},
        {"rd=localhost:/x", nullptr, 1},
        {"/x", local, 1},
        {"/x", "elsewhere.invalid", 0},
        {"/x", nullptr, 0},
        {"rd=elsewhere.invalid:/x", "elsewhere.invalid", 0},
        {"rd=elsewhere.invalid:/x", qvr_getserverhost(), 1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(is_on_host(row.name.c_str(), row.host), row.on)
            << row.name << " " << (row.host ? row.host : "-");
}

TEST_F(DevHosts, AppliancesShareASerialWithoutRegardToCase)
{
    const struct {
        const char *a, *b;
        int same;
        const char *printed;  // part of what goes to stderr
    } rows[] = {
        {"zv1", "zv2", 1, ""},
        {"zv1", "zv3", 0, ""},
        {"zv1", "zv4", 0, "Unable to get serial id for stovane host: 'zv4'."},
        {"zvx", "zv1", 0, "The stovane resource: 'zvx' is not found."},
    };
    for (const auto &row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(same_zvserial(db, row.a, row.b), row.same) << row.a << " " << row.b;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(row.printed), std::string::npos) << err;
    }
    rules("auth reject\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(same_zvserial(db, "zv1", "zv2"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open resource database"), std::string::npos) << err;
}

TEST_F(DevHosts, ClientTypesAnswerFromTheLastQuery)
{
    const struct {
        const char *client;
        int ndmp, nas;
    } rows[] = {{"c1", 1, 0}, {"C2", 0, 1}, {"c3", 0, 0}};
    for (const auto &row : rows) {
        EXPECT_EQ(is_client_ndmp("localhost", row.client), row.ndmp) << row.client;
        EXPECT_EQ(is_client_nas("localhost", row.client), row.nas) << row.client;
    }
    EXPECT_EQ(is_client_type("localhost", nullptr, "ndmp"), 0);
    EXPECT_EQ(is_client_type("localhost", "c1", nullptr), 0);
    // With the server refusing, the same question is answered from the
    // last answer; another question empties it.
    EXPECT_EQ(is_client_ndmp("localhost", "c1"), 1);
    rules("auth reject\n");
    EXPECT_EQ(is_client_ndmp("localhost", "C1"), 1);
    EXPECT_EQ(is_client_nas("localhost", "c2"), 0);
    EXPECT_EQ(is_client_ndmp("localhost", "c1"), 0);
}

class ZvLog : public DirectStandins {};

// An index client of the appliance-resident index (clntzv) for zv1's unit.
CLIENT *appliance_index_client()
{
    char *pw = rapdecrypt("secret", Rap_builtin_legacy_key);
    attr *a = attrlist_build("hosts", "zv1", nullptr, "Server independent device path", "/unit1",
                             nullptr, "username", "alice", nullptr, "password", pw, nullptr,
                             "auth index", "c1", nullptr, "Disable DFA-ZV", "False", nullptr,
                             nullptr);
    std::free(pw);
    CLIENT *c = nullptr;
    errinfo *err = zv_pconn(a, &c);
    attrlist_free(a);
    EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
    err_free(err);
    return c;
}

// A client of a daemon (UDP to the discard port: made without contact).
CLIENT *daemon_client()
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(9);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    return __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&sin), 390105, 6, timeval{1, 0},
                                 &sock);
}

TEST_F(ZvLog, TextsReachTheApplianceLog)
{
    zvinfo z = record();
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    errinfo *sent_err = zv_log_to_zvos("backup of c1 started", &z);
    ASSERT_EQ(sent_err, nullptr) << text(sent_err);
    auto sent = zv_calls("zvp_log_to_zvos ");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(" backup of c1 started"), std::string::npos) << sent[0];

    put("zv/faults", "fail zvp_log_to_zvos 1 5001\n");
    errinfo *err = zv_log_to_zvos("refused", &z);
    EXPECT_EQ(id(err), 170288) << text(err);
    err_free(err);
    zvinfo bad = record("wrong");  // no table of its own
    err = zv_log_to_zvos("never sent", &bad);
    EXPECT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(zv_calls("zvp_log_to_zvos ").size(), 2u);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);

    // Without a record, the thread's index client's: none, a daemon's, the
    // appliance index's.
    CLIENT *daemon = daemon_client();
    ASSERT_NE(daemon, nullptr);
    CLIENT *appliance = appliance_index_client();
    ASSERT_NE(appliance, nullptr);
    const struct {
        CLIENT *index_client;
        int msgnum;
    } rows[] = {{nullptr, 171562}, {daemon, 171563}, {appliance, 0}};
    qvr_t *t = get_qvr_t_varp();
    CLIENT *kept = t->sc.index_clnt;
    for (const auto &row : rows) {
        t->sc.index_clnt = row.index_client;
        err = zv_log_to_zvos("from the session", nullptr);
        EXPECT_EQ(id(err), row.msgnum) << text(err);
        err_free(err);
    }
    t->sc.index_clnt = kept;
    CLNT_DESTROY(appliance);
    CLNT_DESTROY(daemon);
    sent = zv_calls("zvp_log_to_zvos ");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2].find(" from the session"), std::string::npos) << sent[2];
}

}  // namespace
