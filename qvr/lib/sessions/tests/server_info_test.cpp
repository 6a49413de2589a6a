// Server information, client administration, data zones, deviceless reports
// and the storage-node session wait against the stand-in server (qvrsimd):
// its master daemon (rules in masterd.conf) and its resource database.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::attrs_of;
using resdbt::text_of;

// Returns the message number held in structext.id, which differs from the code field that the
// refusal checks compare. A null error gives 0, so a call that succeeds where a refusal was
// expected fails the number comparison instead of crashing.
int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

// Splits the log at newlines. The final newline adds no empty entry, so "purge old-client\n" gives
// one element and an empty log gives an empty vector. Comparing the result with a one-element
// vector therefore also proves that nothing else was logged.
std::vector<std::string> log_lines(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class ServerInfoStandIn : public ::testing::Test {
protected:
    // The rules file is written empty before the start, so the server begins without rules. Two
    // programs are then routed to the same process. A failed ASSERT here makes gtest skip the test
    // body, while TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, ""));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS));
        ASSERT_TRUE(server.proc.route(390436, 1));
    }
    // The client goes first, while its server is still up, then the thread's fields return to
    // their idle values, and the server stops last.
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        if (t->qvr_clnt)
            clnt_destroy_with_auth(&t->qvr_clnt);
        // The datazone test sets this field with strdup, so it is released with free, which
        // accepts null. The pointer must be cleared as well: the qvr_t lives on, and the next
        // TearDown would otherwise free the same string twice.
        std::free(t->qvr_server);
        t->qvr_server = nullptr;
        t->qvr_cid = -1;
        t->server_independent = 0;
        destroy_deviceless_backup();
        server.proc.stop();
    }
    // The thread connected to the master daemon with credentials.
    void connect()
    {
        qvr_t *t = get_qvr_t_varp();
        errinfo *err = secret_server_connect("localhost", &t->qvr_clnt);
        // An ASSERT in a helper leaves that helper and not the test that called it. After a failed
        // connection the test is marked as failed but still goes on with its next line.
        ASSERT_EQ(err, nullptr) << text_of(err);
    }
    // Replaces the whole rule set instead of adding to it, and empties the log, so log() then
    // shows just the calls made since. The server is not restarted: the tests rely on the new
    // rules holding from the next call on.
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, text));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_LOG, ""));
    }
    std::string log() { return server.proc.read_file(QVRSIMD_MASTERD_LOG); }

    // Members are built in the order of declaration and destroyed in reverse, so the tree exists
    // before the server and is still there when the server goes away.
    resdbt::Tree tree;
    resdbt::StandIn server;
};

// Each administration call with the server's answer, a status-1 refusal and
// an unavailable procedure; the stand-in's log shows the arguments arrived.
TEST_F(ServerInfoStandIn, AdministrationCallsPassArgumentsAndReturnRefusals)
{
    connect();
    val *names = vallist_build("alias1", "alias2", nullptr);
    attr *sel = attrlist_build("zone", "rdz1", nullptr, nullptr);
    // Each row holds the procedure number that the rules name, the call itself and the log line it
    // must leave. The merge and selection lambdas capture names and sel by reference, so both
    // lists may be freed only after the loop.
    struct Case {
        unsigned long proc;
        std::function<errinfo *()> call;
        const char *line;
    } cases[] = {
        {32, [] { return qvr_purge_client("old-client"); }, "purge old-client"},
        {33, [&] { return qvr_merge_clients("a", names, "c"); }, "merge a alias1,alias2 c"},
        {85, [] { return qvr_action_allowed(2); }, "action 2"},
        {76, [&] { return qvr_valid_rdz_selection(sel, 1); }, "rdzselect 1 zone=rdz1"},
    };
    for (const Case &c : cases) {
        const std::string p = std::to_string(c.proc);
        // With no rules the server gives its ordinary answer, and the log must hold exactly the
        // one expected line.
        rules("");
        errinfo *err = c.call();
        EXPECT_EQ(err, nullptr) << p << ": " << text_of(err);
        EXPECT_EQ(log_lines(log()), std::vector<std::string>{c.line}) << p;
        err_free(err);

        // For procedure 32 the rule reads "status1 32 71234 refused by rule". The number must come
        // back as the error's code, and the rest of the line as its text.
        rules("status1 " + p + " 71234 refused by rule\n");
        err = c.call();
        ASSERT_NE(err, nullptr) << p;
        EXPECT_EQ(err->code, 71234) << p;
        EXPECT_STREQ(err->text, "refused by rule") << p;
        err_free(err);

        rules("noproc " + p + "\n");
        err = c.call();
        ASSERT_NE(err, nullptr) << p;
        EXPECT_NE(std::string(text_of(err)).find("unavailable"), std::string::npos)
            << p << ": " << text_of(err);
        EXPECT_EQ(log(), "") << p;
        err_free(err);
    }
    vallist_free(names);
    attrlist_free(sel);

    // Purge and merge need the connection; a server-independent session
    // allows every action without asking.
    clnt_destroy_with_auth(&get_qvr_t_varp()->qvr_clnt);
    // Both calls run while the braced list is being built, before the first pass of the loop.
    for (errinfo *err : {qvr_purge_client("x"), qvr_merge_clients("a", nullptr, "b")}) {
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err->text, "No current connection");
        err_free(err);
    }
    // The thread has no client at this point, so a null result cannot have come from the server.
    get_qvr_t_varp()->server_independent = 1;
    EXPECT_EQ(qvr_action_allowed(3), nullptr);
}

// Runs three queries in turn (status, zones, privileges), each first with an answer and then with
// a refusal or an unavailable procedure. The failing calls are also checked for what they leave in
// the output argument.
TEST_F(ServerInfoStandIn, StatusPrivilegesAndZones)
{
    connect();
    // The last field is the resource name that the status answer must repeat. The cast is needed
    // because that field is not const.
    qvr_res_stat_request_t req{1, 0, nullptr, const_cast<char *>("dev1")};
    attr *out = nullptr;
    errinfo *err = qvr_status_info(&req, &out);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_STREQ(attrlist_getvalue(out, "name"), "dev1");
    attrlist_free(out);
    err = qvr_status_info(nullptr, &out);
    EXPECT_EQ(msgnum(err), 72698);
    err_free(err);
    rules("status1 29 5555 no status\n");
    err = qvr_status_info(&req, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 5555);
    // After the first call out still held the address of the freed list. Null here shows that a
    // failing call resets the output, so a caller cannot free the old list again.
    EXPECT_EQ(out, nullptr);
    err_free(err);
    rules("noproc 29\n");
    err = qvr_status_info(&req, &out);
    ASSERT_NE(err, nullptr);
    // The expected error is built with err_set from the RPC status, so the test compares codes
    // without writing the combined number down.
    errinfo *want = err_set(2, RPC_PROCUNAVAIL);
    EXPECT_EQ(err->code, want->code);
    err_free(want);
    err_free(err);

    // Each zone in the rule becomes one list node, in the order of the rule.
    rules("zones rdz1 rdz2\n");
    rdzinfo info{};
    err = qvr_get_rdz_info(&info);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_TRUE(info.flag);
    ASSERT_NE(info.zones, nullptr);
    EXPECT_STREQ(info.zones->text, "rdz1");
    ASSERT_NE(info.zones->next, nullptr);
    EXPECT_STREQ(info.zones->next->text, "rdz2");
    vallist_free(info.zones);
    rules("status1 75 4444 zones hidden\n");
    // Drops the pointer to the list freed above. The null check after the refusal then tells
    // whether that call put anything there.
    info = rdzinfo{};
    err = qvr_get_rdz_info(&info);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 4444);
    EXPECT_EQ(info.zones, nullptr);
    err_free(err);

    // Without any client the privileges call makes one to "localhost" and
    // keeps it as the thread's.
    clnt_destroy_with_auth(&get_qvr_t_varp()->qvr_clnt);
    rules("privs Operate Monitor\n");
    out = nullptr;
    err = qvr_retrieve_user_privs(nullptr, nullptr, &out);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_NE(get_qvr_t_varp()->qvr_clnt, nullptr);
    // Both privileges arrive as two values of a single attribute, in the order of the rule.
    const attr *p = attrlist_find(out, "privileges");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->values, nullptr);
    EXPECT_STREQ(p->values->text, "Operate");
    ASSERT_NE(p->values->next, nullptr);
    EXPECT_STREQ(p->values->next->text, "Monitor");
    attrlist_free(out);
    // Procedure 18 is the one behind the privileges call. out is cleared first, so null afterwards
    // means that the failed call stored no list.
    rules("noproc 18\n");
    out = nullptr;
    err = qvr_retrieve_user_privs(nullptr, nullptr, &out);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(out, nullptr);
    err_free(err);
}

// The local agent's resource: versions of both forms, products, the whole
// list, and the errors without them.
TEST_F(ServerInfoStandIn, LocalAgentVersionProductsAndClientInfo)
{
    // The two version attributes carry different numbers, so the checks can tell which one was
    // read. Giving a name twice adds a second value to it, which is how the resource gets two
    // installed products.
    server.put(reslist_new(nullptr, attrs_of("QVRLA", {{"name", "localhost"},
                                                       {"version", "9.2.Build.7"},
                                                       {"Corvane version", "19.8.0.3.Build.112"},
                                                       {"client OS type", "7"},
                                                       {"installed products", "Client"},
                                                       {"installed products", "Module"}})));
    qvr_version_t v{};
    // A leftover value that the call has to overwrite.
    v.major = 99;
    errinfo *err = qvr_get_version("", &v);
    ASSERT_EQ(err, nullptr) << text_of(err);
    // "19.8.0.3.Build.112" gives 19, 8, 0 and 3, with 112 as the build. The 7 in os_type comes
    // from the "client OS type" attribute, not from the version text.
    EXPECT_EQ(v.major, 19);
    EXPECT_EQ(v.minor, 8);
    EXPECT_EQ(v.third, 0);
    EXPECT_EQ(v.fourth, 3);
    EXPECT_EQ(v.build, 112);
    EXPECT_EQ(v.os_type, 7);

    // The result is a list with one node for each product, in stored order, and the caller frees
    // it.
    val *products = nullptr;
    err = qvr_get_installed_products(nullptr, &products);
    ASSERT_EQ(err, nullptr) << text_of(err);
    ASSERT_NE(products, nullptr);
    EXPECT_STREQ(products->text, "Client");
    ASSERT_NE(products->next, nullptr);
    EXPECT_STREQ(products->next->text, "Module");
    vallist_free(products);

    attr *info = nullptr;
    err = qvr_get_clientinfo("localhost", &info);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_STREQ(attrlist_getvalue(info, "version"), "9.2.Build.7");
    attrlist_free(info);

    // Without "Corvane version" the plain version is read; without both,
    // message 103402.
    server.clear();
    server.put(reslist_new(nullptr,
                           attrs_of("QVRLA", {{"name", "localhost"}, {"version", "9.2.Build.7"}})));
    err = qvr_get_version(nullptr, &v);
    ASSERT_EQ(err, nullptr) << text_of(err);
    // "9.2.Build.7" has two numbers before the build, so they are the major and minor versions,
    // and 7 is the build.
    EXPECT_EQ(v.major, 9);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.build, 7);
    // products still held the address of the list freed earlier, so the null check shows that the
    // failing call cleared it.
    err = qvr_get_installed_products(nullptr, &products);
    EXPECT_EQ(msgnum(err), 92141);
    EXPECT_EQ(products, nullptr);
    err_free(err);
    server.clear();
    server.put(reslist_new(nullptr, attrs_of("QVRLA", {{"name", "localhost"}})));
    err = qvr_get_version(nullptr, &v);
    EXPECT_EQ(msgnum(err), 103402);
    // v held 9 from the call before. The failing call has to zero it, so that an old version is
    // not taken for the answer.
    EXPECT_EQ(v.major, 0);
    err_free(err);
    server.clear();
    // With no resource at all the number is 92143, which keeps this case apart from 92141, where
    // the agent's resource exists but lists no products.
    err = qvr_get_clientinfo(nullptr, &info);
    EXPECT_EQ(msgnum(err), 92143);
    err_free(err);

    // A server-independent session answers without asking.
    get_qvr_t_varp()->server_independent = 1;
    // A marker: success with 42 still in place shows that the structure was not written at all.
    v.major = 42;
    EXPECT_EQ(qvr_get_version(nullptr, &v), nullptr);
    EXPECT_EQ(v.major, 42);
}

// All lookups work on one small set of resources: alpha with three aliases and an operating
// system, beta with one alias and no system, a server resource and one zone. "gamma" and "rdz9"
// are left out on purpose, as the unknown names.
TEST_F(ServerInfoStandIn, ClientsByNameOrAliasAndZoneMembers)
{
    // A client's first alias names it.
    server.put(reslist_new(nullptr, attrs_of("QVR client", {{"name", "alpha"},
                                                            {"aliases", "alpha"},
                                                            {"aliases", "alpha-1"},
                                                            {"aliases", "alpha.example"},
                                                            {"client OS type", "Linux"}})));
    server.put(
        reslist_new(nullptr, attrs_of("QVR client", {{"name", "beta"}, {"aliases", "beta"}})));
    // The resource of type "QVR" supplies the name that qvr_get_resdb_server returns below.
    server.put(reslist_new(nullptr, attrs_of("QVR", {{"name", "srv1"}})));
    server.put(reslist_new(nullptr, attrs_of("QVR restricted data zone",
                                             {{"name", "rdz1"}, {"members", "alpha"}})));

    // A later alias counts just like the name itself, and an unknown name gives 0.
    struct Valid {
        const char *client;
        int want;
    } valid[] = {{"alpha", 1}, {"alpha.example", 1}, {"gamma", 0}};
    for (const Valid &c : valid)
        EXPECT_EQ(qvr_is_valid_client("localhost", c.client), c.want) << c.client;
    // Without a server to ask the answer is 0, even for a client that exists.
    EXPECT_EQ(qvr_is_valid_client(nullptr, "alpha"), 0);

    // The return value says whether the client was found, and the string says what it runs. beta
    // is found but has no system recorded, so it gives 1 and "unknown", while gamma gives 0 and no
    // string.
    struct Os {
        const char *host;
        int want;
        const char *os;
    } os[] = {{"alpha-1", 1, "Linux"}, {"beta", 1, "unknown"}, {"gamma", 0, nullptr}};
    for (const Os &c : os) {
        char *out = nullptr;
        EXPECT_EQ(qvr_get_client_os("localhost", c.host, &out), c.want) << c.host;
        if (c.os)
            EXPECT_STREQ(out, c.os) << c.host;
        else
            EXPECT_EQ(out, nullptr) << c.host;
        // The string belongs to the caller. Freeing the null left for gamma does nothing.
        std::free(out);
    }

    resdb *db = nullptr;
    errinfo *err = qvr_resdb_net("localhost", &db);
    ASSERT_EQ(err, nullptr) << text_of(err);
    // "srv1" needs five bytes with its terminator. Four bytes hold "srv" and the terminator, and
    // the call still returns 0, so the caller is not told of the cut.
    char name[4];
    EXPECT_EQ(qvr_get_resdb_server(db, name, sizeof name), 0);
    EXPECT_STREQ(name, "srv");  // cut to the buffer
    // No room, no database, or a session without a server: no name.
    EXPECT_EQ(qvr_get_resdb_server(db, name, 0), -1);
    EXPECT_EQ(qvr_get_resdb_server(nullptr, name, sizeof name), -1);
    // The buffer held "srv" before these failing calls. A failure with room in the buffer leaves
    // an empty string, not the old name.
    EXPECT_STREQ(name, "");
    const int independent = get_qvr_t_varp()->server_independent;
    get_qvr_t_varp()->server_independent = 1;
    EXPECT_EQ(qvr_get_resdb_server(db, name, sizeof name), -1);
    // The flag has to go back before the member checks below, which read and change the zone
    // through the server again.
    get_qvr_t_varp()->server_independent = independent;
    err_free(db->ops->close(db));

    // A new member is appended once; an attribute the zone lacks and an
    // unknown zone change nothing.
    auto members = [&] {
        // A new handle is opened on each call, so the text shows what the server has stored. Just
        // one zone was put there, so a query by type alone finds it.
        resdb *d = nullptr;
        EXPECT_EQ(qvr_resdb_net("localhost", &d), nullptr);
        attr *q = attrlist_build("type", "QVR restricted data zone", nullptr, nullptr);
        reslist *found = nullptr;
        EXPECT_EQ(resdb_query(d, q, nullptr, 1, &found), nullptr);
        attrlist_free(q);
        std::string out;
        const attr *a = found ? attrlist_find(found->res.attrs, "members") : nullptr;
        for (const val *v = a ? a->values : nullptr; v; v = v->next)
            out += std::string(out.empty() ? "" : ",") + v->text;
        // Makes an attribute created by mistake visible: the text would become "alpha,beta
        // +clients" and no longer match.
        if (found && attrlist_find(found->res.attrs, "clients"))
            out += " +clients";
        reslist_free(found);
        err_free(d->ops->close(d));
        return out;
    };
    EXPECT_EQ(add_res_to_rdz("localhost", "rdz1", "members", "beta"), nullptr);
    EXPECT_EQ(members(), "alpha,beta");
    // A duplicate member and an absent attribute both return success, so the return value does not
    // tell a caller whether the zone changed.
    EXPECT_EQ(add_res_to_rdz("localhost", "rdz1", "members", "alpha"), nullptr);
    EXPECT_EQ(add_res_to_rdz("localhost", "rdz1", "clients", "alpha"), nullptr);
    EXPECT_EQ(members(), "alpha,beta");
    err = add_res_to_rdz("localhost", "rdz9", "members", "alpha");
    EXPECT_EQ(msgnum(err), 123456);
    err_free(err);
}

// The key arrives obscured with the shared constant and is decoded; it never
// appears in the debug output.
TEST_F(ServerInfoStandIn, DatazoneKeyIsDecodedAndNeverLogged)
{
    qvr_t *t = get_qvr_t_varp();
    unsigned char key[32];
    // The thread has no server name yet, so this first request has nowhere to go and must fail
    // with its own message.
    std::memset(key, 0xAB, sizeof key);
    errinfo *err = qvr_datazone_key(key);
    EXPECT_EQ(msgnum(err), 82941);
    err_free(err);

    // Allocated with strdup because TearDown frees it.
    t->qvr_server = strdup("localhost");
    // Debug is shared by the whole process. It is raised just around the captured call and put
    // back before the next ASSERT can leave the test.
    const int32_t saved = Debug;
    Debug = 12;
    const std::string out = testutil::capture_stderr(server.proc.path("stderr.txt"),
                                                     [&] { err = qvr_datazone_key(key); });
    Debug = saved;
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(t->qvr_clnt, nullptr);  // a client of its own
    const std::string sent = server.proc.read_file(QVRSIMD_DATAZONE_KEYFILE);
    ASSERT_EQ(sent.size(), 32u);
    const unsigned char *c = qvr_datazone_obscurer();
    std::string hex, HEX;
    for (size_t i = 0; i < 32; ++i) {
        // Exclusive or with the same constant undoes itself: a sent byte of 0x5A and a constant
        // byte of 0x0F give the key byte 0x55. The loop also builds the key's lower-case and
        // upper-case hex forms for the search below.
        EXPECT_EQ(key[i], static_cast<unsigned char>(sent[i]) ^ c[i]) << i;
        char b[3];
        std::snprintf(b, sizeof b, "%02x", key[i]);
        hex += b;
        std::snprintf(b, sizeof b, "%02X", key[i]);
        HEX += b;
    }
    // The length is passed explicitly because a key may contain zero bytes.
    const std::string raw(reinterpret_cast<const char *>(key), 32);
    // The search uses just the first eight key bytes, which are 16 hex digits or 8 raw characters,
    // so a partial dump that starts at the beginning of the key is found too.
    for (const std::string &form : {hex.substr(0, 16), HEX.substr(0, 16), raw.substr(0, 8)})
        EXPECT_EQ(out.find(form), std::string::npos);

    // The server's refusal is a copy of its error; a server-independent
    // session leaves the key alone.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_DATAZONE_KEYFILE, std::string(31, 'k')));
    // The key file is now 31 bytes, one short of a key, and the server answers with error 55000.
    err = qvr_datazone_key(key);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 55000);
    err_free(err);
    unsigned char before[32];
    std::memcpy(before, key, 32);
    t->server_independent = 1;
    EXPECT_EQ(qvr_datazone_key(key), nullptr);
    EXPECT_EQ(std::memcmp(before, key, 32), 0);
}

TEST_F(ServerInfoStandIn, DevicelessReportsReachTheServer)
{
    connect();
    qvr_t *t = get_qvr_t_varp();
    // The id must come back as "cid=7" in each log line below.
    t->qvr_cid = 7;
    // The mode goes on before the operation type is set. On a thread with no deviceless state the
    // same type call is refused with message 110336, as session_attrs_test.cpp checks.
    set_deviceless_backup(1);
    ASSERT_EQ(set_deviceless_operation_type(0), nullptr);
    set_deviceless_session_created(1);
    attr *a = attrlist_build("saveset name", "db1", nullptr, nullptr);
    // The rows pair a procedure number with its call and log line. The progress line shows the
    // four numbers and the flag in the order they were passed.
    struct Case {
        unsigned long proc;
        std::function<errinfo *()> call;
        const char *line;
    } cases[] = {
        {69, [&] { return update_deviceless_backup_progress(10, 20, 30, 40, a, 1); },
         "progress cid=7 10 20 30 40 flag=1 saveset name=db1"},
        {70, [&] { return update_deviceless_backup_saveset_attr(a); },
         "saveset cid=7 saveset name=db1"},
        {71, [] { return abort_deviceless_backup_session(); }, "abort cid=7 flag=1"},
    };
    for (const Case &c : cases) {
        const std::string p = std::to_string(c.proc);
        rules("");
        errinfo *err = c.call();
        EXPECT_EQ(err, nullptr) << p << ": " << text_of(err);
        EXPECT_EQ(log_lines(log()), std::vector<std::string>{c.line}) << p;
        rules("status1 " + p + " 6001 deviceless refused\n");
        // The call is repeated under a refusal, and the next row must still work, so a refused
        // report does not end the session. For the last row this also shows that a second abort is
        // still sent after an accepted one.
        err = c.call();
        ASSERT_NE(err, nullptr) << p;
        EXPECT_EQ(err->code, 6001) << p;
        err_free(err);
    }
    // Without a session id nothing is sent.
    rules("");
    // The connection is still open, so the missing id alone is what stops the report.
    t->qvr_cid = -1;
    errinfo *err = update_deviceless_backup_progress(1, 2, 3, 4, a, 0);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(log(), "");
    err_free(err);
    attrlist_free(a);
}

// A device whose sessions are all busy comes free at its third read: the
// wait sees it after polling, and does not without the rule. The free device
// of another node is never this node's.
TEST_F(ServerInfoStandIn, SessionWaitSeesADeviceComeFree)
{
    // Two nodes have one device each. On dev1 all four sessions are in use ("2:4/4"), while dev2
    // has three free ("2:1/4"), so a wait that looked beyond node1 would succeed at once.
    server.put(reslist_new(nullptr,
                           attrs_of("QVR Storage Node",
                                    {{"name", "node1"}, {"list of configured devices", "dev1"}})));
    server.put(reslist_new(nullptr,
                           attrs_of("QVR device",
                                    {{"name", "dev1"}, {"active/authorized sessions", "2:4/4"}})));
    server.put(reslist_new(nullptr,
                           attrs_of("QVR Storage Node",
                                    {{"name", "node2"}, {"list of configured devices", "dev2"}})));
    server.put(reslist_new(nullptr,
                           attrs_of("QVR device",
                                    {{"name", "dev2"}, {"active/authorized sessions", "2:1/4"}})));
    // Sleeping moves the test's clock instead of holding up the run. slept() is a running total in
    // milliseconds, which is why later checks add to the first 5000.
    const testutil::SleepMovesClock clock;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, ""));
    EXPECT_EQ(mm_wait_for_available_session("localhost", "node1", 205, nullptr, nullptr, 1), 0);
    EXPECT_EQ(clock.slept(), 5000);  // one poll, then the second is past

    // The first rule makes the device report "2:1/4" from its third read on, and the second turns
    // on the call log, which is emptied next.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, "sessions 3 2:1/4\nlog calls\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_LOG, ""));
    EXPECT_EQ(mm_wait_for_available_session("localhost", "node1", 205, nullptr, nullptr, 30), 1);
    EXPECT_EQ(clock.slept(), 5000 + 2 * 5000);  // 5 s between the three reads
    int retrieves = 0;
    // rfind with position 0 matches just at the start of the line, and the space after 102 keeps
    // longer numbers out. Each match adds 1.
    for (const std::string &line : log_lines(server.proc.read_file(QVRSIMD_RAPSVC_LOG)))
        retrieves += line.rfind("proc=102 ", 0) == 0;
    // The node's read, then three of the device.
    EXPECT_EQ(retrieves, 4);
    // Another version's session is not this one.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, ""));
    EXPECT_EQ(mm_wait_for_available_session("localhost", "node1", 5, nullptr, nullptr, 1), 0);
    // A node that lists no device has no session, whatever other nodes
    // have free, and the wait ends at once.
    server.put(reslist_new(nullptr, attrs_of("QVR Storage Node", {{"name", "node3"}})));
    const int64_t before = clock.slept();
    EXPECT_EQ(mm_wait_for_available_session("localhost", "node3", 205, nullptr, nullptr, 30), 0);
    // The limit was 30 seconds, yet the clock has not moved, so the wait gave up without a single
    // poll.
    EXPECT_EQ(clock.slept(), before);
}

TEST_F(ServerInfoStandIn, TemporaryDirectoryMadeOnFirstUse)
{
    const std::string dir = find_qvrtmpdir();
    // The result is ignored, since the directory may not exist yet.
    rmdir(dir.c_str());
    const char *got = getQvrTmp();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(dir, got);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type and keeps the permission and special bits. 03333 is
    // set-group-id and sticky, plus write and search for all with no read, so users can create
    // files but not list them. With a umask of 022 a plain mkdir would leave 0311 in the low bits,
    // so the full mode has to be set regardless of the umask.
    EXPECT_EQ(st.st_mode & 07777, 03333u);
    // The second call finds the directory in place and must give the same path.
    EXPECT_STREQ(getQvrTmp(), got);
}

}  // namespace
