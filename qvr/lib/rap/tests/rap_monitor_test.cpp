// The RAP monitor log: which runs write an entry, the entry's lines byte for
// byte, masking of secrets as read back from the file, and how the log file
// is opened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/rap_monitor.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "qvr/lib/rap/rap_varp.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/svc_thread.h"
#include "testutil/testfiles.h"

using namespace rapt;

namespace {

// SetUp registers this type with plain, single-valued, encrypted and dynamic attributes. Several
// expected entries spell the name out as text, so a change here has to be repeated in them.
const char *W = "QVR widget";
// Seventeen dashes and a newline, 18 characters in all. entries() steps over the line with the
// literal 18, so the two have to change together.
const char DASHES[] = "-----------------\n";
constexpr unsigned char KEY[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// The returned struct borrows both strings and does not copy them, so they must outlive it; the
// literals passed in these tests do. The casts exist because the fields are plain char pointers.
// Fields not set here are zero.
qjmoauth_parms caller(uint32_t app, const char *user = "alice", const char *host = "hostA")
{
    qjmoauth_parms p{};
    p.application = app;
    p.user = const_cast<char *>(user);
    p.machname = const_cast<char *>(host);
    return p;
}

// rl_enable switched on inside a served request, as the RAP service does
// it: the caller is the one the request proves (root, from an AUTH_UNIX
// credential that claims the host server1).
constexpr unsigned long kProg = 0x200000b7;
// Carries the settings from enable_as_served() to enable_dispatch(), whose fixed RPC signature has
// no room for them. The pointer is borrowed: the test that built the list frees it.
attr *Enable_settings = nullptr;

void enable_dispatch(svc_req *r, SVCXPRT *x)
{
    // An unknown procedure and arguments that do not decode get the same answer. The client then
    // sees a status other than RPC_SUCCESS, and monitoring is not switched on.
    if (r->rq_proc != 1 || !svc_getargs(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr)) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    // rl_enable() has no caller parameter, so the request is placed in the shared state for the
    // length of the call. It is cleared straight afterwards because it belongs to this dispatch
    // and must not be found by a later rl_enable().
    get_rap_p_varp()->service_request = r;
    rl_enable(1, Enable_settings);
    get_rap_p_varp()->service_request = nullptr;
    // The client starts with 0 in its result, so a decoded 1 shows that this branch ran.
    int32_t done = 1;
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t), &done);
}

// The host a loopback request proves: this one, whatever its credential says.
std::string served_host()
{
    // The buffer starts zeroed, so the result is an empty string if the lookup writes nothing.
    char name[256] = "";
    qj_gethostname(name, sizeof name);
    return name;
}

// Runs one full round trip over loopback and returns after the reply, so the entry has been
// requested by the time the test reads the log. It returns void because the ASSERT macros need
// that; a failed ASSERT leaves just this helper and the calling test goes on.
void enable_as_served(attr *settings)
{
    qvrsimd_test::SvcThread server;
    ASSERT_TRUE(server.start(kProg, 1, enable_dispatch));
    Enable_settings = settings;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // By Sun RPC convention a negative socket makes the create call open and connect its own, and
    // a port that is already set avoids asking the port mapper. The two zeros select default
    // buffer sizes.
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    // The new client comes with a default credential. It is released before the pointer is
    // overwritten, or it would leak.
    if (c->cl_auth)
        AUTH_DESTROY(c->cl_auth);
    uint32_t gid = 0;
    c->cl_auth = __qjmo_authsys_create("server1", 0, 0, 1, &gid);
    int32_t done = 0;
    timeval tv{60, 0};
    EXPECT_EQ(CLNT_CALL(c, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t), &done, tv),
              RPC_SUCCESS);
    EXPECT_EQ(done, 1);
    AUTH_DESTROY(c->cl_auth);
    // The credential is already destroyed, so the handle must not keep pointing at it while it is
    // torn down itself.
    c->cl_auth = nullptr;
    CLNT_DESTROY(c);
    Enable_settings = nullptr;
}

// The entry's time stamp: one of the seconds the call ran in.
bool stamp_between(const std::string &stamp, time_t from, time_t to)
{
    // Renders each candidate second and compares texts, which spares parsing a localised date.
    // Both ends count: a run from second 100 to 102 accepts three stamps, and one that starts and
    // ends in the same second still accepts that one.
    for (time_t t = from; t <= to; ++t) {
        char buf[600];
        if (stamp == i18n_long_time(t, buf, sizeof buf))
            return true;
    }
    return false;
}

struct Entry {
    std::string stamp;
    std::string rest;  // the header after the stamp's blank, then the attribute lines
};

// Splits a log into entries; every entry must start with the dash line.
std::vector<Entry> entries(const std::string &log)
{
    // Uses EXPECT and not ASSERT because the function returns a value. An empty log gives an empty
    // vector. The split relies on the dash line alone, so a dash line smuggled in through a value
    // would count as a further entry, which CallerTextsCannotForgeEntries depends on.
    std::vector<Entry> out;
    size_t at = 0;
    while (at < log.size()) {
        EXPECT_EQ(log.compare(at, 18, DASHES), 0) << "no dash line at " << at << ": " << log;
        at += 18;
        // The search starts behind this entry's own dash line, so it finds the next entry's line
        // or, for the last entry, nothing.
        size_t next = log.find(DASHES, at);
        if (next == std::string::npos)
            next = log.size();
        const std::string body = log.substr(at, next - at);
        // The blank in front belongs to the marker, so the stamp ends before it and the rest
        // begins at the M. If the marker is missing, mark + 1 wraps round to 0 and both fields
        // hold the whole body, so the failure is reported without an exception.
        const size_t mark = body.find(" MONITOR_RAP: ");
        EXPECT_NE(mark, std::string::npos) << body;
        out.push_back({body.substr(0, mark), body.substr(mark + 1)});
        at = next;
    }
    return out;
}

// Gives each test an empty in-memory database, two registered types and a log path in a fresh
// directory. SetUp neither opens the log nor switches monitoring on; tests call setup_raplogfile()
// and rl_enable() themselves. The helpers below send changes through raplog_run(), the run that
// logs.
class Monitor : public Registry {
protected:
    void SetUp() override
    {
        Registry::SetUp();
        dir_ = testutil::make_temp_dir("rapmon");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/rap.log";
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({W, "QVR"}, &db_)), 0);
        rap_type *t = type_init(W, 0, nullptr, db_, nullptr, nullptr, nullptr, nullptr);
        attrhand_set(t, "name", ATTR_SINGLE, nullptr, nullptr, hand_string, nullptr);
        attrhand_set(t, "colour", 0, nullptr, nullptr, hand_string, nullptr);
        attrhand_set(t, "client secret", ATTR_ENCRYPT | ATTR_SINGLE, nullptr, nullptr, hand_string,
                     nullptr);
        attrhand_set(t, "hits", ATTR_DYNAMIC, nullptr, nullptr, hand_string, nullptr);
        // Registered without ATTR_ENCRYPT, unlike the client secret, yet the tests expect it
        // masked too. Masking therefore cannot rest on that flag alone.
        attrhand_set(t, "datazone pass phrase", 0, nullptr, nullptr, hand_string, nullptr);
        rap_type *q = type_init("QVR", 0, nullptr, db_, nullptr, nullptr, nullptr, nullptr);
        attrhand_set(q, "name", ATTR_SINGLE, nullptr, nullptr, hand_string, nullptr);
        attrhand_set(q, "server state", 0, nullptr, nullptr, hand_string, nullptr);
        rap_set_s_crypt_key(KEY);
    }
    void TearDown() override
    {
        // Monitoring and log state are reached through get_rap_p_varp() and outlive the fixture,
        // so they are reset here or the next test would inherit them. The file name is nulled
        // after the free to leave no dangling pointer. The database closes after
        // Registry::TearDown() because the registered types were given it, and the directory goes
        // last.
        rl_enable(0, nullptr);
        setup_raplogfile(nullptr, 0);
        rap_p_varp *p = get_rap_p_varp();
        free(p->log_file_name);
        p->log_file_name = nullptr;
        Registry::TearDown();
        rdbt::close_db(db_);
        testutil::remove_tree(dir_);
    }
    // Creates through the monitored run; the stored id.
    resid create(const rdbt::Attrs &attrs, qjmoauth_parms *who, int expect_code = 0)
    {
        // The type handed to the run is read from the attributes, so attrs must contain a type.
        // The run fills in the id on the local resource, and it is returned by value because that
        // resource dies here.
        rdbt::Res r(attrs);
        EXPECT_EQ(rdbt::code_of(raplog_run(attrlist_type(r.r.attrs), r.get(), nullptr,
                                           HANDOP_CREATERES, who)),
                  expect_code);
        return r.r.id;
    }
    int update(const char *type, const resid &id, const rdbt::Attrs &changed, qjmoauth_parms *who)
    {
        // The stored resource is fetched first and passed as the old state, which is where an
        // entry's earlier values come from; changed holds just the attributes to alter. The id is
        // copied after the retrieve, so the run gets it as the retrieve left it.
        resource old{};
        old.id = id;
        EXPECT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &old)), 0);
        rdbt::Res r(changed);
        r.r.id = old.id;
        const int code = rdbt::code_of(raplog_run(type, r.get(), &old, HANDOP_UPDATERES, who));
        attrlist_free(old.attrs);
        return code;
    }
    int remove(const resid &id, qjmoauth_parms *who)
    {
        // Passes the complete stored resource, not a bare id, so the entry can list what was
        // deleted. The type is fixed to W, so this helper does not suit QVR resources.
        resource res{};
        res.id = id;
        EXPECT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &res)), 0);
        const int code = rdbt::code_of(raplog_run(W, &res, nullptr, HANDOP_DELETERES, who));
        attrlist_free(res.attrs);
        return code;
    }
    std::string log() { return testutil::read_file(path_); }
    std::string dir_, path_;
    resdb *db_ = nullptr;
};

}  // namespace

TEST_F(Monitor, EntriesLineByLine)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    // With null settings, switching on writes nothing itself. The three entries expected below are
    // those of the three changes alone.
    rl_enable(1, nullptr);
    qjmoauth_parms alice = caller(1);
    // t0 and t1 bracket all three runs, so each stamp has to fall on a second between them.
    const time_t t0 = time(nullptr);
    const resid id = create({{"type", {W}}, {"name", {"w1"}}, {"colour", {"red", "green"}}},
                            &alice);
    ASSERT_EQ(update(W, id, {{"colour", {"blue"}}}, &alice), 0);
    ASSERT_EQ(remove(id, &alice), 0);
    const time_t t1 = time(nullptr);

    // Attribute names are right-aligned to 28 columns, so colour (6 letters) follows 22 blanks,
    // and the lines are sorted by name. A change lists the old value, then the new one. The
    // deletion entry is built from the stored resource and masks both secrets although this test
    // never set them, so a mask does not prove that a value was given.
    const std::vector<std::string> want = {
        "MONITOR_RAP: alice@hostA CREATED 'QVR widget' resource with attributes:\n"
        "                      colour: red, green;\n"
        "                        name: w1;\n"
        "                        type: QVR widget;\n",
        "MONITOR_RAP: alice@hostA CHANGED 'QVR widget' resource, w1:\n"
        "                      colour: red, green;\n"
        "                      colour: blue;\n",
        "MONITOR_RAP: alice@hostA DELETED 'QVR widget' resource with attributes:\n"
        "               client secret: *******;\n"
        "                      colour: blue;\n"
        "        datazone pass phrase: *******;\n"
        "                        name: w1;\n"
        "                        type: QVR widget;\n",
    };
    const std::vector<Entry> got = entries(log());
    // Stops here on a wrong count, since the loop indexes got by the positions of want.
    ASSERT_EQ(got.size(), want.size()) << log();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].rest, want[i]) << i;
        EXPECT_TRUE(stamp_between(got[i].stamp, t0, t1)) << got[i].stamp;
    }
}

TEST_F(Monitor, SecretsNeverReachTheFile)
{
    const char *secret = "hunter2-plaintext";
    const char *phrase = "open sesame phrase";
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    rl_enable(1, nullptr);
    qjmoauth_parms alice = caller(0);
    const resid id = create({{"type", {W}},
                             {"name", {"w1"}},
                             {"client secret", {secret}},
                             {"datazone pass phrase", {phrase}}},
                            &alice);
    ASSERT_EQ(update(W, id, {{"client secret", {"second-plaintext"}}}, &alice), 0);
    ASSERT_EQ(remove(id, &alice), 0);
    // Switched off first because an entry is written on the change from off to on; enabling again
    // while already on would log nothing and leave three entries.
    rl_enable(0, nullptr);
    attr *settings = rdbt::build({{"type", {W}}, {"client secret", {"third-plaintext"}}});
    enable_as_served(settings);
    attrlist_free(settings);

    const std::string text = log();
    for (const char *plain : {secret, phrase, "second-plaintext", "third-plaintext", "$1$"})
        EXPECT_EQ(text.find(plain), std::string::npos) << plain << " in\n" << text;
    const std::vector<Entry> got = entries(text);
    ASSERT_EQ(got.size(), 4u) << text;
    EXPECT_NE(got[0].rest.find("               client secret: *******;\n"), std::string::npos);
    EXPECT_NE(got[0].rest.find("        datazone pass phrase: *******;\n"), std::string::npos);
    // Old and new value are both masked, so the entry shows that the secret changed without
    // showing either text.
    EXPECT_EQ(got[1].rest, "MONITOR_RAP: alice@hostA CHANGED 'QVR widget' resource, w1:\n"
                           "               client secret: *******;\n"
                           "               client secret: *******;\n");
    // The settings hold no name, so the header says UNKNOWN. The type appears in the header and
    // gets no attribute line.
    EXPECT_EQ(got[3].rest, "MONITOR_RAP: root@" + served_host() +
                               " CHANGED 'QVR widget' resource, UNKNOWN:\n"
                               "               client secret: *******;\n");
}

TEST_F(Monitor, WhichCallsAreLogged)
{
    // The two resources differ in whether they carry a server state, which is what decides between
    // the QVR update rows below.
    rdbt::Res with_state({{"type", {"QVR"}}, {"server state", {"up"}}});
    rdbt::Res without_state({{"type", {"QVR"}}, {"name", {"q"}}});
    struct Case {
        int on;
        bool has_caller;
        uint32_t app;
        int op;
        const char *type;
        resource *res;
        int logged;
    } cases[] = {
        {1, true, 1, HANDOP_CREATERES, W, without_state.get(), 1},
        {1, true, 0, HANDOP_DELETERES, W, without_state.get(), 1},
        {1, true, 22, HANDOP_UPDATERES, W, without_state.get(), 1},
        {1, true, 5, HANDOP_CREATERES, W, without_state.get(), 0},
        {1, true, 1, HANDOP_CHECKRES, W, without_state.get(), 0},
        {1, true, 4, HANDOP_UPDATERES, "QVR", with_state.get(), 1},
        {1, true, 5, HANDOP_UPDATERES, "QVR", with_state.get(), 0},
        {1, true, 4, HANDOP_UPDATERES, "QVR", without_state.get(), 0},
        {1, true, 4, HANDOP_UPDATERES, "qvr", with_state.get(), 0},
        {1, true, 4, HANDOP_CREATERES, "QVR", with_state.get(), 0},
        {1, false, 1, HANDOP_CREATERES, W, without_state.get(), 0},
        {0, true, 1, HANDOP_CREATERES, W, without_state.get(), 0},
    };
    // For the widget type, applications 0, 1 and 22 are logged and 5 is not, and a mere check is
    // not. For QVR, application 4 is logged when it updates a server state, but not on a create or
    // without that attribute. The type argument is what counts, and with case: the "qvr" row gives
    // 0 although its resource says QVR. A null caller or disabled monitoring also gives 0.
    for (const Case &c : cases) {
        rl_enable(c.on, nullptr);
        qjmoauth_parms p = caller(c.app);
        EXPECT_EQ(raplog_wanted(c.type, c.res, c.op, c.has_caller ? &p : nullptr), c.logged)
            << "app " << c.app << " op " << c.op << " " << c.type << " on " << c.on;
    }
}

TEST_F(Monitor, OnlySuccessfulChangesAreWritten)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    rl_enable(1, nullptr);
    qjmoauth_parms alice = caller(1), other_app = caller(5);
    // Put straight into the database and not through raplog_run(), so it leaves no entry to
    // disturb the counts.
    rdbt::add(db_, "QVR", "q1", {{"server state", {"down"}}});
    const resid id = create({{"type", {W}}, {"name", {"w1"}}, {"colour", {"red"}}}, &alice);
    const std::string after_create = log();
    ASSERT_EQ(entries(after_create).size(), 1u);

    // Nothing to change, an unlogged application, a failed run: no entry,
    // and the failure is the run's own.
    EXPECT_EQ(update(W, id, {}, &alice), 0);
    EXPECT_EQ(update(W, id, {{"colour", {"blue"}}}, &other_app), 0);
    // Two equal resources, one for each run, so that nothing the first run does to its resource
    // can influence the second result.
    rdbt::Res unknown_type({{"type", {"QVR nothing"}}, {"name", {"x"}}});
    rdbt::Res same_again({{"type", {"QVR nothing"}}, {"name", {"x"}}});
    const int logged = rdbt::code_of(
        raplog_run("QVR nothing", unknown_type.get(), nullptr, HANDOP_CREATERES, &alice));
    const int plain = rdbt::code_of(reshand_run("QVR nothing", same_again.get(), nullptr,
                                                HANDOP_CREATERES, nullptr, nullptr, nullptr));
    EXPECT_NE(logged, 0);
    EXPECT_EQ(logged, plain);
    // Compares the whole text, so even a partial entry from one of the three attempts would show.
    EXPECT_EQ(log(), after_create);

    // The server's state, changed by application 4, is logged.
    reslist *found = nullptr;
    attr *q = attrlist_build("type", "QVR", nullptr, nullptr);
    ASSERT_EQ(rdbt::code_of(resdb_query(db_, q, nullptr, 10, &found)), 0);
    attrlist_free(q);
    ASSERT_NE(found, nullptr);
    qjmoauth_parms server = caller(4, "qvrd", "srv");
    // The id is still owned by the query result, so the list is freed after the update.
    EXPECT_EQ(update("QVR", found->res.id, {{"server state", {"up"}}}, &server), 0);
    reslist_free(found);
    const std::vector<Entry> got = entries(log());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].rest, "MONITOR_RAP: qvrd@srv CHANGED 'QVR' resource, q1:\n"
                           "                server state: down;\n"
                           "                server state: up;\n");
}

TEST_F(Monitor, DeletionLeavesOutDynamicAttributesUnlessOnlyThose)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    rl_enable(1, nullptr);
    qjmoauth_parms alice = caller(1);
    struct Case {
        rdbt::Attrs sent;
        std::string lines;
    } cases[] = {
        {{{"name", {"w1"}}, {"hits", {"7"}}}, "                        name: w1;\n"},
        {{{"hits", {"7"}}}, "                        hits: 7;\n"},
    };
    for (const Case &c : cases) {
        // Empties the log between rounds while the stream stays open. This relies on writes being
        // appended: a stream that kept its old offset would leave a gap of zero bytes before the
        // next entry, and entries() would find no dash line at 0.
        truncate(path_.c_str(), 0);
        rdbt::Attrs typed = c.sent;
        typed.push_back({"type", {W}});
        rdbt::Res r(typed);
        ASSERT_EQ(rdbt::code_of(reshand_run(W, r.get(), nullptr, HANDOP_CREATERES, nullptr, nullptr,
                                            nullptr)),
                  0);
        // Built from the sent attributes without the type. The header therefore reads UNKNOWN
        // although W is passed to the run, and no type line appears. With name and hits the
        // dynamic hits is left out; with hits alone it is listed, so the entry is not empty.
        rdbt::Res gone(c.sent);
        gone.r.id = r.r.id;
        ASSERT_EQ(rdbt::code_of(raplog_run(W, gone.get(), nullptr, HANDOP_DELETERES, &alice)), 0);
        const std::vector<Entry> got = entries(log());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rest,
                  "MONITOR_RAP: alice@hostA DELETED 'UNKNOWN' resource with attributes:\n" +
                      c.lines);
    }
}

TEST_F(Monitor, SwitchingOnWritesOneEntryForTheServedCaller)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    attr *settings = rdbt::build({{"type", {"QVR"}},
                                  {"name", {"srv"}},
                                  {"monitor rap", {"Enabled"}},
                                  {"colour", {"a", "b"}}});
    // A copy to compare with later: the entry leaves out type and name and sorts the rest, and
    // none of that may alter the list the caller passed in.
    attr *before = attrlist_dup(settings);
    enable_as_served(settings);
    // Monitoring is already on here, and the next call switches it off. Neither may write, so the
    // one entry below comes from the served call.
    rl_enable(1, settings);
    rl_enable(0, settings);
    EXPECT_TRUE(attrlist_equal(settings, before));
    attrlist_free(before);
    attrlist_free(settings);
    const std::vector<Entry> got = entries(log());
    ASSERT_EQ(got.size(), 1u) << log();
    EXPECT_EQ(got[0].rest, "MONITOR_RAP: root@" + served_host() +
                               " CHANGED 'QVR' resource, srv:\n"
                               "                      colour: a, b;\n"
                               "                 monitor rap: Enabled;\n");
}

TEST_F(Monitor, LogFileIsPrivateRegularAndNotFollowed)
{
    const std::string target = dir_ + "/target", link = dir_ + "/link", fifo = dir_ + "/fifo";
    const std::string loose = dir_ + "/loose";
    // The link points at a file that does not exist. Opening through it with creation would make
    // the target, which the last check of this test would notice.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With a reader the FIFO opens for writing: only the file-kind check refuses it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(close(open(loose.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // The mode given to open() is reduced by the umask, so chmod makes sure the file really starts
    // out as 0644.
    ASSERT_EQ(chmod(loose.c_str(), 0644), 0);
    // With an empty mask nothing trims the mode of a new file, so the 0600 checked below must come
    // from the logging code. The mask is process-wide and restored after the loop; an ASSERT in
    // between would return early and skip that.
    const mode_t old_mask = umask(0);
    qjmoauth_parms alice = caller(1);
    // With open_now 1 a bad path fails at setup. With 0 nothing is opened yet, so setup returns 0
    // even for the link or the missing directory, and the refusal shows when the entry is written.
    // In both cases the entry goes to standard error and is not lost.
    struct Case {
        std::string path;
        int open_now;
        int setup;
        bool to_file;  // else to standard error
    } cases[] = {
        {path_, 1, 0, true},
        {loose, 1, 0, true},
        {dir_ + "/per-entry", 0, 0, true},
        {link, 1, -1, false},
        {link, 0, 0, false},
        {fifo, 1, -1, false},
        {fifo, 0, 0, false},
        {dir_ + "/no/such/dir/rap.log", 1, -1, false},
        {dir_ + "/no/such/dir/rap.log", 0, 0, false},
    };
    rl_enable(1, nullptr);
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "w" + std::to_string(++n);
        EXPECT_EQ(setup_raplogfile(c.path.c_str(), c.open_now), c.setup) << c.path;
        // A stream is kept only after a successful immediate open. After a failed setup it must be
        // null, so a stream from an earlier case cannot go on taking entries.
        EXPECT_EQ(get_rap_p_varp()->log_stream != nullptr, c.open_now && c.setup == 0) << c.path;
        const std::string err = testutil::capture_stderr(dir_ + "/stderr", [&] {
            create({{"type", {W}}, {"name", {name.c_str()}}}, &alice);
        });
        struct stat st;
        // lstat() judges the link itself and not its target. Contents are read for regular files
        // only, since reading the FIFO by name could block.
        const bool regular = lstat(c.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const std::string file = regular ? testutil::read_file(c.path) : std::string();
        const std::string line = "                        name: " + name + ";\n";
        EXPECT_EQ(file.find(line) != std::string::npos, c.to_file) << c.path;
        EXPECT_EQ(err.find(line) != std::string::npos, !c.to_file) << c.path << ": " << err;
        if (c.to_file) {
            // The mask drops the file type bits. The loose file began as 0644, so this also proves
            // that an existing file is tightened.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.path;
        }
    }
    umask(old_mask);
    char buf[64];
    // The reader does not block, so 0 or -1 means nothing arrived; a positive count would be log
    // text.
    EXPECT_LE(read(reader, buf, sizeof buf), 0) << "the FIFO was written to";
    close(reader);
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link's target was created";
}

TEST_F(Monitor, KeptOpenFileTakesEntriesAfterItIsMoved)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    const std::string moved = dir_ + "/rap.log.1";
    // Renaming does not affect an open descriptor, so the kept stream goes on writing to the same
    // file under its new name.
    ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
    rl_enable(1, nullptr);
    qjmoauth_parms alice = caller(1);
    create({{"type", {W}}, {"name", {"w1"}}}, &alice);
    EXPECT_EQ(entries(testutil::read_file(moved)).size(), 1u);
    struct stat st;
    EXPECT_NE(lstat(path_.c_str(), &st), 0) << "a second file was opened by name";
}

TEST_F(Monitor, CallerTextsCannotForgeEntries)
{
    ASSERT_EQ(setup_raplogfile(path_.c_str(), 1), 0);
    rl_enable(1, nullptr);
    // Written raw, the user name would end the header line and put a dash line of its own into the
    // log, which entries() would count as a second entry. Each control character becomes one
    // question mark instead, so the carriage return and escape after host come out as two.
    qjmoauth_parms eve = caller(1, "eve\n-----------------\nroot", "host\r\x1b");
    create({{"type", {W}}, {"name", {"w1"}}}, &eve);
    const std::vector<Entry> got = entries(log());
    ASSERT_EQ(got.size(), 1u) << log();
    EXPECT_EQ(got[0].rest.substr(0, got[0].rest.find('\n') + 1),
              "MONITOR_RAP: eve?-----------------?root@host?? CREATED 'QVR widget' resource with "
              "attributes:\n");
}
