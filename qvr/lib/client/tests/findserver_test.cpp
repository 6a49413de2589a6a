// Server discovery against the stand-in server: the thread's cached server
// connection, the order of the server search, the daemons' own names and
// the encryption-at-rest switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "liblocal/fs/qjdirtree.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/bcastsvc.h"
#include "testbed/qvrsimd/pmapsvc.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::attrs_of;
using resdbt::text_of;

reslist *one(const char *type, resdbt::Pairs pairs)
{
    return reslist_new(nullptr, attrs_of(type, pairs));
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(390103, 2));
        Svcdb_cleanup();
    }
    void TearDown() override { Svcdb_cleanup(); }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, text));
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
};

// The stored "QVR" resource, looked up through a connection of its own.
reslist *stored_qvr()
{
    resdb *own = nullptr;
    EXPECT_EQ(qvr_resdb_net("localhost", &own), nullptr);
    if (!own)
        return nullptr;
    attr *query = attrlist_build("type", "QVR", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(own, query, nullptr, 1, &found);
    EXPECT_EQ(err, nullptr) << text_of(err);
    attrlist_free(query);
    err_free(own->ops->close(own));
    return found;
}

TEST_F(Discovery, FailedOperationDropsTheCachedConnectionAndTheNextReopensIt)
{
    server.put(one("QVR", {{"name", "srv"}}));
    // One operation through the cache on the stored resource.
    const std::vector<std::pair<const char *, std::function<errinfo *(reslist *)>>> ops = {
        {"query",
         [](reslist *) {
             attr *query = attrlist_build("type", "QVR", nullptr, nullptr);
             reslist *out = nullptr;
             errinfo *err = qvr_resdb_query_count("localhost", query, nullptr, 1, &out);
             if (!err && !out)
                 err = err_set(1, ENOENT);
             reslist_free(out);
             attrlist_free(query);
             return err;
         }},
        {"retrieve list",
         [](reslist *stored) {
             residlist ids{nullptr, stored->res.id};
             reslist *out = nullptr;
             errinfo *err = qvr_resdb_retlist("localhost", &ids, nullptr, &out);
             if (!err && !out)
                 err = err_set(1, ENOENT);
             reslist_free(out);
             return err;
         }},
        {"update",
         [](reslist *stored) {
             attrlist_set(&stored->res.attrs, "comment", "changed");
             return qvr_resdb_update("localhost", &stored->res);
         }},
    };
    for (auto &[name, op] : ops) {
        SCOPED_TRACE(name);
        for (const char *rule : {"", "reply badstatus\n", ""}) {
            rules("");
            reslist *stored = stored_qvr();
            ASSERT_NE(stored, nullptr);
            rules(rule);
            errinfo *err = op(stored);
            reslist_free(stored);
            if (*rule) {
                EXPECT_NE(err, nullptr);
                EXPECT_EQ(get_Svcdb(), nullptr);
            } else {
                EXPECT_EQ(err, nullptr) << text_of(err);
                EXPECT_NE(get_Svcdb(), nullptr);
            }
            err_free(err);
        }
    }
}

TEST_F(Discovery, RememberedNameIsComparedWithCaseAndCut)
{
    ASSERT_EQ(qvr_resdb_connect("localhost", nullptr), nullptr);
    EXPECT_STREQ(get_qvr_t_varp()->svcdb_server, "localhost");

    // Another server while one is cached: reget hands out the cached one.
    resdb *db = nullptr;
    ASSERT_EQ(reget_Svcdb("elsewhere.invalid", &db), nullptr);
    EXPECT_EQ(db, get_Svcdb());
    EXPECT_STREQ(get_qvr_t_varp()->svcdb_server, "localhost");

    ASSERT_EQ(qvr_resdb_connect("LOCALHOST", nullptr), nullptr);
    EXPECT_STREQ(get_qvr_t_varp()->svcdb_server, "LOCALHOST");

    const std::string long_name(300, 'h');
    errinfo *err = qvr_resdb_connect(long_name.c_str(), &db);
    EXPECT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(get_Svcdb(), nullptr);
    EXPECT_EQ(std::string(get_qvr_t_varp()->svcdb_server), long_name.substr(0, 280));
}

TEST_F(Discovery, MasterDaemonOnThisHostIsTheServer)
{
    char *chosen = qvr_findserver("cand.invalid", nullptr, 0);
    EXPECT_STREQ(chosen, qvr_getserverhost());
    free(chosen);
    chosen = qvr_findserver(nullptr, nullptr, 0);
    EXPECT_STREQ(chosen, qvr_getserverhost());
    free(chosen);
    char *admin = qvr_findadminserver(0);
    EXPECT_STREQ(admin, qvr_getserverhost());
    free(admin);
}

TEST_F(Discovery, DaemonNamesComeFromTheirOwnResources)
{
    struct Case {
        const char *type;
        resdbt::Pairs pairs;
        int result;
        const char *name;
    };
    const Case cases[] = {
        {"QVR", {{"name", "server-one"}}, 0, "server-one"},
        {"QVRLA", {{"name", "agent-one"}}, 0, "agent-one"},
        {"QVR", {{"comment", "no name"}}, 1, ""},
        {"QVRLA", {}, 1, ""},
        {nullptr, {}, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(nothing stored)");
        server.clear();
        if (c.type)
            server.put(one(c.type, c.pairs));
        char buf[64] = "stale";
        const bool agent = c.type && std::string(c.type) == "QVRLA";
        const int rc = agent ? get_name_from_qvrexecd("localhost", buf, sizeof buf)
                             : get_name_from_qvrd("localhost", buf, sizeof buf);
        EXPECT_EQ(rc, c.result);
        EXPECT_STREQ(buf, c.name);
    }
    // Cut to the buffer.
    server.clear();
    server.put(one("QVR", {{"name", "a-rather-long-server-name"}}));
    char area[10];
    std::memset(area, '#', sizeof area);
    EXPECT_EQ(get_name_from_qvrd("localhost", area, 6), 0);
    EXPECT_STREQ(area, "a-rat");
    EXPECT_EQ(std::string(area + 6, 4), "####");
}

TEST_F(Discovery, EncryptionAtRestIsOffOnlyWhenDisabled)
{
    struct Case {
        const char *value;  // absent: no attribute; "": no value
        int flag;
    };
    const Case cases[] = {{"Enabled", 1}, {"", 1}, {nullptr, 1}, {"Disabled", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        server.clear();
        attr *a = attrs_of("QVR", {{"name", "srv"}});
        if (c.value && *c.value)
            attrlist_set(&a, "Encryption at rest", c.value);
        else if (c.value)
            attrlist_set(&a, "Encryption at rest", nullptr);
        server.put(reslist_new(nullptr, a));
        resdb *db = nullptr;
        ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
        int flag = 7;
        errinfo *err = qvr_resdb_encryption_at_rest_is_enabled(db, &flag);
        EXPECT_EQ(err, nullptr) << text_of(err);
        EXPECT_EQ(flag, c.flag);
        err_free(db->ops->close(db));
    }
    // No resource at all counts as enabled too.
    server.clear();
    resdb *db = nullptr;
    ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
    int flag = 0;
    EXPECT_EQ(qvr_resdb_encryption_at_rest_is_enabled(db, &flag), nullptr);
    EXPECT_EQ(flag, 1);
    err_free(db->ops->close(db));
}

TEST_F(Discovery, ClientListsAreSortedNames)
{
    reslist *l = one("QVR client", {{"name", "zeta"}});
    l->next = one("QVR client", {{"name", "alpha"}});
    l->next->next = one("QVR", {{"name", "srv"}});
    l->next->next->next = one("QVR client", {{"comment", "no name"}});
    server.put(l);
    val *names = qvr_getclients("localhost");
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->text, "alpha");
    ASSERT_NE(names->next, nullptr);
    EXPECT_STREQ(names->next->text, "zeta");
    EXPECT_EQ(names->next->next, nullptr);
    vallist_free(names);
}

}  // namespace

namespace {

TEST(DiscoveryNoExit, UnknownCurrentDirectoryGivesTheDefaultHost)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    const std::string dir = testutil::make_temp_dir("gone");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    std::string printed = testutil::capture_stderr(std::string(saved) + "/.findindex.err", [] {
        EXPECT_STREQ(qvr_findindex("default-host", nullptr, 0), "default-host");
    });
    EXPECT_EQ(chdir(saved), 0);
    unlink((std::string(saved) + "/.findindex.err").c_str());
    EXPECT_NE(printed.find("Cannot discover the current directory"), std::string::npos) << printed;
}

// Port mapper UNSET of (prog, vers) at the port mapper on a loopback address
// (host order) and port: one TCP record with the call, one with the reply;
// true when it answered TRUE.
bool unset_at(uint32_t address, uint16_t port, uint32_t prog, uint32_t vers)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    timeval tv{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    bool ok = false;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const uint32_t words[] = {
            0x80000000u | 56, 0x5e7, 0, 2, 100000, 2, 2, 0, 0, 0, 0, prog, vers, IPPROTO_TCP, 0};
        uint32_t out[15], in[8] = {};
        for (size_t i = 0; i < 15; ++i)
            out[i] = htonl(words[i]);
        size_t got = 0;
        if (write(s, out, sizeof out) == static_cast<ssize_t>(sizeof out))
            for (ssize_t n; got < sizeof in &&
                            (n = read(s, reinterpret_cast<char *>(in) + got, sizeof in - got)) > 0;)
                got += static_cast<size_t>(n);
        ok = got == sizeof in && ntohl(in[1]) == 0x5e7 && ntohl(in[6]) == 0 && ntohl(in[7]) == 1;
    }
    close(s);
    return ok;
}

// The master daemon look-ups a stand-in's port mapper answered.
long master_lookups(qvrsimd_test::Proc &p)
{
    const std::string log = p.read_file(QVRSIMD_PMAP_LOG);
    long n = 0;
    for (size_t at = log.find("getport 390103 2 "); at != std::string::npos;
         at = log.find("getport 390103 2 ", at + 1))
        ++n;
    return n;
}

// Names of the private run: "up-*" resolve to 127.0.0.2, where a stand-in
// serves a master daemon, "down-*" to 127.0.0.3, where one serves none;
// this host's names are 127.0.0.1, the stand-in with the agent's resource.
std::string search_hosts()
{
    std::string h = "127.0.0.1 localhost " + qvrsimd_test::local_host() + "\n127.0.0.2";
    for (const char *n : {"up-first", "up-other", "up-la2", "up-la1", "up-cand"})
        h += std::string(" ") + n + ".invalid";
    h += "\n127.0.0.3";
    for (const char *n : {"down-cand", "down-dup", "down-la1", "down-other"})
        h += std::string(" ") + n + ".invalid";
    return h + "\n";
}

// Runs inside a private network namespace with those names: the default
// host, the candidate, the other name, then the agent's servers, each name
// once ignoring case, until one runs a master daemon.
TEST(DiscoveryOrderInner, DISABLED_SearchTriesDefaultCandidateOtherThenTheAgentsServers)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP();
    resdbt::Tree tree;
    resdbt::StandIn here;
    ASSERT_TRUE(here.start(111)) << here.error();
    qvrsimd_test::Proc up, down;
    ASSERT_TRUE(up.start({"--address", "127.0.0.2"}, 111)) << up.error();
    ASSERT_TRUE(down.start({"--address", "127.0.0.3"}, 111)) << down.error();
    ASSERT_TRUE(unset_at(0x7f000003, 111, 390103, 2));
    const std::string def = qvr_getserverhost();
    std::string upper = def;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // This host runs a master daemon: it is the server, whatever else runs one.
    char *chosen = qvr_findserver("up-cand.invalid", "up-other.invalid", 0);
    EXPECT_EQ(std::string(chosen), def);
    free(chosen);
    EXPECT_EQ(master_lookups(up), 0);

    here.put(
        one("QVRLA",
            {{"name", "agent"}, {"servers", "down-la1.invalid"}, {"servers", "up-la2.invalid"}}));
    ASSERT_TRUE(unset_at(0x7f000001, 111, 390103, 2));
    // Probes of names at the stand-in without a master daemon; every search
    // first probes this host, which now runs none either, and takes the
    // first name whose daemon is found.
    struct Case {
        std::string candidate;
        const char *other;
        std::string chosen;
        long down;
    };
    const Case cases[] = {
        {"up-cand.invalid", "up-other.invalid", "up-cand.invalid", 0},
        {"down-cand.invalid", "up-other.invalid", "up-other.invalid", 1},
        {"down-dup.invalid", "DOWN-DUP.invalid", "up-la2.invalid", 2},
        {upper, nullptr, "up-la2.invalid", 1},
        {"down-cand.invalid", "down-other.invalid", "up-la2.invalid", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.candidate + "/" + (c.other ? c.other : "(none)"));
        for (qvrsimd_test::Proc *p : {&here.proc, &up, &down})
            ASSERT_TRUE(p->write_file(QVRSIMD_PMAP_LOG, ""));
        pmap_cache_clear();
        chosen = qvr_findserver(c.candidate.c_str(), c.other, 0);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(std::string(chosen), c.chosen);
        free(chosen);
        // A probe that finds no daemon asks each port mapper port it knows.
        const long per_probe = master_lookups(here.proc);
        EXPECT_GE(per_probe, 1);
        EXPECT_EQ(master_lookups(down), c.down * per_probe);
        EXPECT_EQ(master_lookups(up), 1);
    }
}

TEST(DiscoveryOrder, SearchTriesDefaultCandidateOtherThenTheAgentsServers)
{
    const qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(
        "DiscoveryOrderInner.DISABLED_SearchTriesDefaultCandidateOtherThenTheAgentsServers",
        qvrsimd_test::kPort111Services, search_hosts());
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}

// Runs inside a private network namespace with a virtual broadcast interface:
// the stand-in answers the broadcast on the default port mapper port.
TEST(DiscoveryBroadcastInner, DISABLED_AnswerIsTakenOnlyWhenTheServersFileAllowsIt)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP();
    if (std::system("ip link add kxbc0 type veth peer name kxbc1 && ip addr add 10.213.7.1/24 "
                    "brd 10.213.7.255 dev kxbc0 && ip link set kxbc1 up && ip link set kxbc0 "
                    "up") != 0) {
        std::printf("no virtual interface here\n");
        std::fflush(stdout);
        _exit(qvrsimd_test::kSkipStatus);
    }
    resdbt::Tree tree;
    qvrsimd_test::Proc proc;
    const unsigned char key[QJMO_KEY_SIZE] = {9, 1, 8, 2, 7, 3, 6, 4, 5, 5, 4, 6, 3, 7, 2, 8,
                                              1, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5};
    ASSERT_TRUE(
        proc.write_file("appkey.43", std::string(reinterpret_cast<const char *>(key), sizeof key)));
    ASSERT_TRUE(proc.start({}, PMAP_OWN_PORT_DEFAULT)) << proc.error();
    ASSERT_TRUE(proc.route(390109, 2) && proc.route(390113, 1));
    qjmo_authinit(nullptr, "qvrstat", 43, key);
    // No master daemon answers: the search reaches the broadcast.
    ASSERT_TRUE(unset_at(0x7f000001, proc.pmap_port(), 390103, 2));
    const std::string def = qvr_getserverhost();
    // The responder names itself by its "QVR" resource.
    resdb *db = nullptr;
    ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
    resource res{attrs_of("QVR", {{"name", "bcast-srv"}}), {}};
    ASSERT_EQ(db->ops->create(db, &res), nullptr);
    attrlist_free(res.attrs);
    err_free(db->ops->close(db));
    const std::string servers = std::string(find_qvrresdir()) + "/servers";
    qj_mkdirpath(find_qvrresdir(), 0700);
    unlink(servers.c_str());
    auto answers = [&] {
        usleep(300000);  // a late duplicate of the datagram would show by now
        const std::string log = proc.read_file(QVRSIMD_BCAST_LOG);
        return std::count(log.begin(), log.end(), '\n');
    };

    // Nothing else answers: the broadcast finds the stand-in.
    char *chosen = qvr_findserver("cand.invalid", nullptr, 0);
    EXPECT_STREQ(chosen, "bcast-srv");
    free(chosen);
    const long heard = answers();
    EXPECT_GE(heard, 1);

    // A servers file that does not list it: the answer is not trusted; one
    // that does list it: it is. The process broadcasts no more.
    struct Case {
        const char *file;
        std::string chosen;
    };
    const Case cases[] = {
        {"only.invalid\n", def},
        {"only.invalid\nbcast-srv\n", "bcast-srv"},
        {nullptr, "bcast-srv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        if (c.file)
            std::ofstream(servers, std::ios::trunc) << c.file;
        else
            unlink(servers.c_str());
        chosen = qvr_findserver("cand.invalid", nullptr, 0);
        EXPECT_EQ(chosen, c.chosen);
        free(chosen);
    }
    EXPECT_EQ(answers(), heard);
}

TEST(DiscoveryBroadcast, AnswerIsTakenOnlyWhenTheServersFileAllowsIt)
{
    const qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(
        "DiscoveryBroadcastInner.DISABLED_AnswerIsTakenOnlyWhenTheServersFileAllowsIt",
        "sunrpc 111/tcp\nsunrpc 111/udp\n");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}

}  // namespace

namespace {

// A creator that answers a scripted sequence of (message number, code),
// number 0 meaning success, and counts its calls.
struct Scripted {
    resdb_creator creator;
    std::vector<std::pair<int, int>> answers;
    size_t calls = 0;
};

errinfo *scripted_create(resdb_creator *self, void *)
{
    auto *s = static_cast<Scripted *>(self->context);
    const auto [num, code] = s->answers[std::min(s->calls, s->answers.size() - 1)];
    ++s->calls;
    return num ? msg_create(num, code, "answer %d", ARGDESC_INT, inttostr(num)) : nullptr;
}

TEST(CreateHandleWarnings, RetriesWhileWarningsAreNew)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> answers;
        size_t calls;
        int result;  // message number of the error returned, 0 none
    };
    const std::vector<Case> cases = {
        {"success at once", {{0, 0}}, 1, 0},
        {"new warnings, then success", {{101, 2000}, {102, 1000}, {0, 0}}, 3, 0},
        {"error ends it", {{101, 2000}, {201, 3000}}, 2, 201},
        {"repeated warning ends it", {{101, 2000}, {102, 2000}, {101, 2000}}, 3, 101},
        {"five new warnings: the last",
         {{1, 0}, {2, 1000}, {3, 2000}, {4, 0}, {5, 1000}, {0, 0}},
         5,
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s{{nullptr, scripted_create}, c.answers};
        s.creator.context = &s;
        errinfo *err = resdb_create_handle_warnings(&s.creator, nullptr);
        EXPECT_EQ(s.calls, c.calls);
        EXPECT_EQ(err ? err->structext.id : 0, c.result);
        err_free(err);
    }
}

}  // namespace
