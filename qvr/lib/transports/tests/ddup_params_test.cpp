// The dedup settings from the resources: a memory resource database with
// node and client resources, the parameter reader over it, the derived
// lists, the recover test against the stand-in media database, and the start's
// rewriting of a recover's node.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/transports/ddup_agent.h"
#include "qvr/lib/transports/ddup_params.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/ddup_node.h"
#include "testutil/resdb_fixture.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

attr *build(const Attrs &attrs)
{
    attr *list = nullptr;
    for (auto &[name, values] : attrs) {
        // The name is set without values first and the values are then added one by one, so an
        // attribute can carry several.
        attrlist_setlist(&list, name.c_str(), nullptr);
        for (auto &v : values)
            attrlist_add(&list, name.c_str(), v.c_str());
    }
    return list;
}

std::string value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : "<none>";
}

// Produces a password in the form the node resources hold it, so that the reader has to undo it.
// The key must be set before rap_crypt, which changes the value in place; the result is copied out
// before the value is freed.
std::string scrambled(const char *plain)
{
    val *v = val_new(plain);
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt(v);
    std::string s = v->text;
    vallist_free(v);
    return s;
}

std::vector<int> Posted;
std::vector<std::string> Missing;  // the nodes of 61850, "not found"
int record(uint32_t, errinfo *e)
{
    Posted.push_back(e->structext.id);
    // The node's name is the first argument of message 61850. Keeping the names in order lets the
    // recover test see which nodes were tried in vain.
    if (e->structext.id == 61850 && e->structext.argcount > 0 && e->structext.args[0]->arg)
        Missing.push_back(e->structext.args[0]->arg);
    return 1;
}
bool posted(int id)
{
    for (int p : Posted)
        if (p == id)
            return true;
    return false;
}

// Gives each test a fresh database with two nodes, the first naming the second as its replication
// node, and two client resources that are both called c1.
class DdupParams : public testing::Test {
protected:
    void SetUp() override
    {
        val *types = nullptr;
        vallist_add(&types, "QVR De-duplication Node");
        vallist_add(&types, "QVR client");
        ASSERT_EQ(resdb_mem(types, &db_), nullptr);
        // The list of types is needed only while the database is created.
        vallist_free(types);
        add({{"type", {"QVR De-duplication Node"}},
             {"name", {"dvnode.example"}},
             {"Domain", {"/dom"}},
             {"Replication node", {"dvrep.example"}},
             {"remote user", {"dvuser"}},
             {"password", {scrambled("n0de-pw")}}});
        add({{"type", {"QVR De-duplication Node"}},
             {"name", {"dvrep.example"}},
             {"remote user", {"repuser"}},
             {"password", {scrambled("rep-pw")}}});
        // The two resources share their name and differ only in node and save set, so a lookup by
        // client name alone is ambiguous. other.example is created first, which shows in the test
        // of the ambiguous case.
        for (const char *node : {"other.example", "dvnode.example"})
            add({{"type", {"QVR client"}},
                 {"name", {"c1"}},
                 {"De-duplication backup", {"Yes"}},
                 {"De-duplication node", {node}},
                 {"save set", {std::string("/data/") + node}},
                 {"De-duplication client name", {"c1-alias"}}});
        // Cleared and hooked up only after the resources are in, so messages from creating them do
        // not count.
        Posted.clear();
        msg_set_post_func(record);
    }
    void TearDown() override
    {
        msg_set_post_func(nullptr);
        // TearDown also runs after a fatal failure in SetUp, when there may be no database to
        // close.
        if (db_)
            db_->ops->close(db_);
    }
    // The attribute list belongs to this function and is freed after the create, whether or not
    // that succeeded.
    void add(const Attrs &attrs)
    {
        resource r{};
        r.attrs = build(attrs);
        errinfo *e = db_->ops->create(db_, &r);
        EXPECT_EQ(e, nullptr);
        err_free(e);
        attrlist_free(r.attrs);
    }
    resdb *db_ = nullptr;
};

// A save finds its node by the session's "De-duplication node" and takes the user and password
// from that resource. The path joins the node's domain and the client name: "/dom" and "c1" give
// "/dom/c1".
TEST_F(DdupParams, SaveReadsTheNodeResourceAndTheSessionAttributes)
{
    attr *session = build({{"name", {"c1"}},
                           {"De-duplication node", {"dvnode.example"}},
                           {"De-duplication backup", {"Yes"}},
                           {"De-duplication chunk size", {"8192"}},
                           {"De-duplication cache tag", {"tag1"}},
                           {"saveset name", {"OSSR_full"}},
                           {"De-duplication xdrdata-conforming-stream", {"Yes"}}});
    ddup_params p;
    // The session list goes in by address because the reader adds to it: the starred names checked
    // below were not in the list as built.
    ASSERT_EQ(ddup_read_params_in(db_, 0, &session, &p), nullptr);
    EXPECT_EQ(p.user, "dvuser");
    EXPECT_EQ(p.password, "n0de-pw") << "unscrambled";
    EXPECT_EQ(p.client, "c1");
    EXPECT_EQ(p.server, "dvnode.example");
    EXPECT_EQ(p.path, "/dom/c1");
    EXPECT_EQ(p.chunk_size, 8192);
    EXPECT_EQ(p.conforming, 1);
    EXPECT_EQ(p.cache, 1);
    EXPECT_EQ(p.backup_path, "OSSR_full") << "an OSSR_ save set name wins over the cache tag";
    EXPECT_EQ(p.agent, "dvagent") << "not installed here: the name itself";
    // The media-database names of the node's and the caller's settings.
    EXPECT_EQ(value(session, "*De-duplication"), "Yes");
    EXPECT_EQ(value(session, "*De-duplication host"), "dvnode.example");
    EXPECT_EQ(value(session, "*Replication host"), "dvrep.example");
    EXPECT_EQ(value(session, "*Domain"), "/dom");
    EXPECT_EQ(value(session, "*Client path"), "/dom/c1");
    EXPECT_EQ(value(session, "password"), "<none>") << "the node's secret stays out of the session";
    attrlist_free(session);
}

// A recover works from the starred attributes stored with the save set. Directly, it uses the
// dedup host; from the replica, it uses the replication host's resource, hence repuser, and puts
// "/REPLICATE/" and the original host before the client path, giving
// "/REPLICATE/DVNODE.example/dom/c1".
TEST_F(DdupParams, RecoverTakesTheSaveSetsHostOrTheReplicationHost)
{
    const struct {
        int from_replication;
        const char *user, *server, *path;
    } cases[] = {
        {0, "dvuser", "dvnode.example", "/dom/c1"},
        {1, "repuser", "dvrep.example", "/REPLICATE/DVNODE.example/dom/c1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from_replication);
        attr *session = build({{"name", {"c1"}},
                               {"*De-duplication host", {"DVNODE.example"}},
                               {"*Replication host", {"dvrep.example"}},
                               {"*Client path", {"/dom/c1"}},
                               {"De-duplication cache enabled", {"No"}}});
        ddup_params p;
        // This field is an input: it has to be set before the read to choose between the two
        // hosts.
        p.from_replication = c.from_replication;
        ASSERT_EQ(ddup_read_params_in(db_, 1, &session, &p), nullptr);
        EXPECT_EQ(p.user, c.user);
        // In the direct case the server keeps the save set's spelling, not the resource's, so the
        // table's lower-case name is not used for it.
        EXPECT_EQ(p.server, std::string(c.from_replication ? c.server : "DVNODE.example"));
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.cache, 0);
        EXPECT_EQ(p.label, "") << "a recover has no label";
        // Recover: the node's own attributes first, then the save set's.
        EXPECT_EQ(value(session, "remote user"), c.user);
        EXPECT_EQ(value(session, "*Client path"), "/dom/c1");
        attrlist_free(session);
    }
}

// Both failures return the same error text, so only the posted id tells them apart: 60133 when the
// session names no node, 61850 when the named node has no resource.
TEST_F(DdupParams, MissingOrUnknownNodesFailTheRead)
{
    const struct {
        Attrs attrs;
        int msg;
    } cases[] = {
        {{{"name", {"c1"}}}, 60133},
        {{{"name", {"c1"}}, {"De-duplication node", {"nowhere.example"}}}, 61850},
    };
    for (const auto &c : cases) {
        // Cleared for each case, or an id posted by the first could satisfy the second.
        Posted.clear();
        attr *session = build(c.attrs);
        ddup_params p;
        errinfo *e = ddup_read_params_in(db_, 0, &session, &p);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->text, "DVCTL initialization failed");
        err_free(e);
        EXPECT_TRUE(posted(c.msg)) << c.msg;
        attrlist_free(session);
    }
}

// The node decides if one is given, otherwise the save set does. "/data/none" matches neither
// resource, so the choice falls on other.example and message 57777 reports that there were
// several.
TEST_F(DdupParams, ClientResourceIsChosenByNodeOrSaveSet)
{
    const struct {
        const char *ss, *node, *want;
        bool multiple;
    } cases[] = {
        {nullptr, "dvnode.example", "dvnode.example", false},
        {"/data/other.example", nullptr, "other.example", false},
        {"/data/none", nullptr, "other.example", true},
    };
    for (const auto &c : cases) {
        Posted.clear();
        attr *a = ddup_client_res_attrs_in(db_, nullptr, "c1", c.ss, c.node);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(value(a, "De-duplication node"), c.want);
        // The save set list and the client alias are left out of the result, although both
        // resources carry them.
        EXPECT_EQ(attrlist_find(a, "save set"), nullptr);
        EXPECT_EQ(attrlist_find(a, "De-duplication client name"), nullptr);
        EXPECT_EQ(posted(57777), c.multiple);
        attrlist_free(a);
    }
    EXPECT_EQ(ddup_client_res_attrs_in(db_, nullptr, "nobody", nullptr, nullptr), nullptr);
    // Only the two node resources may be counted; the client resources in the same database are of
    // another type.
    reslist *nodes = ddup_node_res_in(db_);
    int n = 0;
    for (reslist *r = nodes; r; r = r->next)
        ++n;
    EXPECT_EQ(n, 2);
    reslist_free(nodes);
}

// The first part checks renaming and filtering, for example "De-duplication node" becoming
// "*De-duplication host". The second stores one plain and one dedup save set and asks whether a
// recover list touches a dedup one.
TEST(DdupAttrs, DerivedListsAndTheRecoverTest)
{
    attr *a = build({{"De-duplication backup", {"Yes"}},
                     {"De-duplication node", {"n1"}},
                     {"Replication node", {"r1"}},
                     {"Domain", {"/d"}},
                     {"other", {"x"}}});
    attr *m = get_ddup_mdbattrs(a);
    EXPECT_EQ(value(m, "*De-duplication"), "Yes");
    EXPECT_EQ(value(m, "*De-duplication host"), "n1");
    EXPECT_EQ(value(m, "*Replication host"), "r1");
    EXPECT_EQ(value(m, "*Domain"), "/d");
    EXPECT_EQ(attrlist_find(m, "other"), nullptr);
    // A star alone must not be enough: get_known_ddup_attrs has to drop a starred name it does not
    // know.
    attrlist_set(&m, "*other", "y");
    attr *k = get_known_ddup_attrs(m);
    EXPECT_EQ(value(k, "*Domain"), "/d");
    EXPECT_EQ(attrlist_find(k, "*other"), nullptr);
    attrlist_free(a);
    attrlist_free(m);
    attrlist_free(k);

    // The second save set of the list is the dedup one.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    // The media-database client keeps state between calls, so it is reset before and after, and
    // mmdb_control(1) is paired with mmdb_control(0) at the end.
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);
    // Only the sequence is set, here and in the records below, so sequence 2 identifies the second
    // save set.
    qjui_t dedup_id{};
    dedup_id.sequence = 2;
    ss_lst *head = nullptr;
    for (uint32_t seq : {1u, 2u}) {
        // Records and strings come from calloc and strdup because ss_lst_free_all releases the
        // whole list.
        auto *n = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        n->ss->ss_ssid.sequence = seq;
        n->ss->ss_host = strdup("c1");
        n->ss->ss_name = strdup("/dom/c1");
        n->ss->ss_time = 100 + seq;
        // Both save sets get a client path but only the second this attribute, so a path alone
        // must not make a recover count as dedup.
        if (seq == 2)
            attrlist_set(&n->ss->ss_al, "*De-duplication", "Yes");
        attrlist_set(&n->ss->ss_al, "*Client path", "/dom/c1");
        // Each record is put in front, so the stored list runs 2, 1; the recover list below has
        // its own order, 1 then 2.
        n->next = head;
        head = n;
    }
    const qjui_t none{};
    errinfo *stored = insert_sslist(head, &none);
    ASSERT_EQ(stored, nullptr) << resdbt::text_of(stored);
    ss_lst_free_all(head);
    // These entries live on the stack and are only linked together, so they must not be freed.
    rlist_t second{};
    second.ssid = dedup_id;
    rlist_t first{};
    first.ssid.sequence = 1;
    first.next = &second;
    attr *out = nullptr;
    EXPECT_EQ(is_ddup_recover(&first, &out), 1);
    EXPECT_EQ(value(out, "*De-duplication"), "Yes");
    attrlist_free(out);
    out = nullptr;
    // The attribute output is optional; the answer must be the same without it.
    EXPECT_EQ(is_ddup_recover(&first, nullptr), 1);
    // Cutting the link leaves only the plain save set, so the answer turns to 0 and the output
    // stays null.
    first.next = nullptr;
    EXPECT_EQ(is_ddup_recover(&first, &out), 0);
    EXPECT_EQ(out, nullptr);
    mif_t_reset();
    mmdb_control(0);
}

// An absolute command path must give the program's real directory and its full real path. Both are
// checked while the file still has a single link, since the link made later causes the lookup to
// refuse it.
TEST(DdupAgentPath, CommandPathAndOrigin)
{
    const std::string dir = testutil::make_temp_dir("ddupexec");
    const std::string bin = dir + "/bin", agent = bin + "/dvagent";
    mkdir(bin.c_str(), 0700);
    std::ofstream(agent) << "#!/bin/sh\n";
    chmod(agent.c_str(), 0755);
    char *origin = find_origin_ex(agent.c_str());
    ASSERT_NE(origin, nullptr);
    char real[4096];
    // The expected directory is resolved as well, because the temporary directory may itself be
    // reached through a symbolic link.
    ASSERT_NE(realpath(bin.c_str(), real), nullptr);
    EXPECT_STREQ(origin, real);
    free(origin);
    char buf[12288];
    EXPECT_EQ(std::string(execpath_ex(agent.c_str(), buf, sizeof buf)),
              std::string(real) + "/dvagent");
    // A second hard link makes the program unusable.
    ASSERT_EQ(link(agent.c_str(), (dir + "/twin").c_str()), 0);
    Posted.clear();
    msg_set_post_func(record);
    EXPECT_EQ(find_origin_ex(agent.c_str()), nullptr);
    // The refusal must also be reported, not just show as a null result.
    EXPECT_TRUE(posted(84738));
    msg_set_post_func(nullptr);
    EXPECT_STREQ(execpath_ex("", buf, sizeof buf), "");
    testutil::remove_tree(dir);
}

// A bare name is looked up along PATH, past a file that cannot run, and then
// in the directory the dedup service names; a path is resolved whole.
TEST(DdupAgentPath, SearchSkipsWhatCannotRunAndEndsAtTheServiceDirectory)
{
    const std::string dir = testutil::make_temp_dir("ddupsearch");
    // Writes a small shell script and then sets its mode explicitly, so the umask has no say in
    // whether it can run.
    auto program = [&](const std::string &path, mode_t mode, const std::string &body) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), mode);
    };
    for (const char *sub : {"/a", "/b", "/svc", "/tools"})
        mkdir((dir + sub).c_str(), 0700);
    // This copy comes first on PATH but has no execute bit, so the search has to go on to /b.
    program(dir + "/a/dvagent", 0644, "");
    program(dir + "/b/dvagent", 0755, "");
    program(dir + "/svc/dvtool", 0755, "");
    // A script named service prints a bindir line with the /svc directory. dvtool exists only
    // there and not on PATH, so it can be found only through this answer.
    program(dir + "/tools/service", 0755, "echo 'bindir=\"" + dir + "/svc\"'\n");
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    const std::string base = real;
    testutil::ScopedEnv env({"PATH"});
    // The tools directory precedes the system ones so that this test's service script is found
    // first; the system ones remain for ordinary commands.
    setenv("PATH", (dir + "/a:" + dir + "/b:" + dir + "/tools:/usr/bin:/bin").c_str(), 1);
    struct row {
        const char *name, *origin;
    } const rows[] = {{"dvagent", "/b"}, {"dvtool", "/svc"}};
    for (const row &r : rows) {
        char *origin = find_origin_ex(r.name);
        // The replacement text keeps a failed lookup from building a string from a null pointer
        // and makes it readable in the failure message.
        EXPECT_EQ(origin ? std::string(origin) : "(none)", base + r.origin) << r.name;
        free(origin);
    }
    char buf[12288];
    EXPECT_EQ(std::string(execpath_ex((dir + "/a/../b/dvagent").c_str(), buf, sizeof buf)),
              base + "/b/dvagent");
    testutil::remove_tree(dir);
}

// A recover's node comes from the caller's overrides; a failed recover
// that names a replication host (and no node of its own) tries it once.
// The stand-in server knows the nodes r1 and r2 only; what the reader made
// of the list shows in the agent's INIT request and its log's name.
TEST(DdupStartRecover, NodeRewritingAndTheReplicationRetry)
{
    const std::string root = testutil::make_temp_dir("ddupretry");
    // From here the library and log directories resolve below the temporary root, so nothing is
    // read from or written to an installed product. The root has to be set before the log
    // directory is asked for.
    qj_set_sysroot(root);
    // An empty file is enough for the control library in this test; only its presence is arranged.
    ASSERT_EQ(system(("mkdir -p '" + root + "/usr/lib/qvr' && touch '" + root +
                      "/usr/lib/qvr/libdvctl.so'")
                         .c_str()),
              0);
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(ddupt::node_resource("r1", "repuser"));
    server.put(ddupt::node_resource("r2", "rep2user"));
    Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
    const std::string logs = find_qvrdeduplogsdir();
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    // An inherited setting must not steer the choice of host, since each row expects its own.
    unsetenv("RECOVER_FROM_REP_HOST");
    msg_set_post_func(record);
    // Row one looks for abc.def in vain, then retries on r1 with path "/REPLICATE/abc.def". Rows
    // two and three name a replication domain and go straight to r1: DVDEFAULT turns abc.def into
    // "ABC", while dom2 is used as it stands. Row four gives both nodes itself, so r2 serves the
    // path of n9. Row five names only its own node n9, so its failure is final despite the
    // replication host.
    const struct {
        Attrs attrs;
        std::vector<std::string> missing;  // nodes the reader looked for in vain, in order
        const char *server, *path;         // the started session's INIT entries; absent: no start
        bool retry;
    } cases[] = {
        {{{"*De-duplication host", {"abc.def"}}, {"*Replication host", {"r1"}}},
         {"abc.def"},
         "r1",
         "/REPLICATE/abc.def",
         true},
        {{{"*De-duplication host", {"abc.def"}},
          {"Replication Domain", {"DVDEFAULT"}},
          {"*Replication host", {"r1"}}},
         {},
         "r1",
         "/REPLICATE/ABC",
         false},
        {{{"*De-duplication host", {"abc.def"}},
          {"Replication Domain", {"dom2"}},
          {"*Replication host", {"r1"}}},
         {},
         "r1",
         "/REPLICATE/dom2",
         false},
        {{{"Deduplication Node", {"n9"}}, {"Replication Node", {"r2"}}},
         {},
         "r2",
         "/REPLICATE/n9",
         false},
        {{{"Deduplication Node", {"n9"}}, {"*Replication host", {"r1"}}},
         {"n9"},
         nullptr,
         nullptr,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "no start");
        Posted.clear();
        Missing.clear();
        // The agent's log of the previous case must go, or its INIT entries could satisfy this
        // one.
        unlink((logs + "/dvagent.log").c_str());
        attr *a = build(c.attrs);
        attrlist_set(&a, "server", "localhost");
        attrlist_set(&a, "De-duplication command path", ddupt::agent_dir().c_str());
        // A copy from before the start, for the check that rewriting the node works on another
        // list than the caller's.
        attr *given = attrlist_dup(a);
        ddup_session *s = nullptr;
        // Standard error is captured only around the start, so the notice looked for below can
        // only come from there.
        testing::internal::CaptureStderr();
        errinfo *e = ddup_session_start(1, nullptr, a, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Missing, c.missing);
        // A session comes back even when the start fails, so it is freed on both paths.
        ASSERT_NE(s, nullptr);
        if (!c.server) {
            ASSERT_NE(e, nullptr);
            EXPECT_STREQ(e->text, "DVCTL initialization failed");
            err_free(e);
            // No process id was recorded, so there is no agent to end in this branch.
            EXPECT_EQ(s->pid, -1);
        } else {
            ASSERT_EQ(e, nullptr) << e->text;
            ASSERT_NE(s->logfile, nullptr);
            // A result of 0 from rfind with position 0 means the name starts with this text. The
            // rec_from_rep part shows that the session was started as a recover from the replica,
            // for the retry too.
            EXPECT_EQ(std::string(s->logfile).rfind(logs + "/dvagent_rec_from_rep_", 0), 0u)
                << s->logfile;
            const std::string log = testutil::read_file(logs + "/dvagent.log");
            EXPECT_NE(log.find("init worktype=recover\n"), std::string::npos) << log;
            EXPECT_NE(log.find(std::string("init server=") + c.server + "\n"), std::string::npos)
                << log;
            EXPECT_NE(log.find(std::string("init path=") + c.path + "\n"), std::string::npos)
                << log;
            // The session is ended before it is freed, and the end must report success.
            EXPECT_EQ(end_qvrdvagent(s, 1), 0);
        }
        ddup_session_free(s);
        // On standard error, as the retry's notice is meant for the operator.
        EXPECT_EQ(err.find("Retry - attempting to restore from replication host r1") !=
                      std::string::npos,
                  c.retry)
            << err;
        EXPECT_TRUE(attrlist_equal(a, given)) << "the caller's list is not changed";
        attrlist_free(a);
        attrlist_free(given);
    }
    // Drops the thread's cached connection, which would otherwise point a later test at a server
    // that is gone.
    Svcdb_cleanup();
    msg_set_post_func(nullptr);
    qj_set_sysroot("");
    testutil::remove_tree(root);
}

}  // namespace
