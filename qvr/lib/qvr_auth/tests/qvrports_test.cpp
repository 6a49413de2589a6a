// Loading the system port-range settings from resources (the local agent's
// directory database and a host's execution service), the environment fall-back, the
// method table, and the "<id>:<port>" entry parser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>
#include <utility>

#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/qvr_auth/tests/qvrexecd_stub.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testutil/resdb_fixture.h"
#include "testutil/scoped_env.h"
#include "testutil/test_clock.h"

namespace {

// How often a debug trace says it waits for the service.
size_t waits_in(const std::string &trace)
{
    size_t waits = 0;
    for (size_t at = 0;
         (at = trace.find("Waiting for qvrexecd to start.", at)) != std::string::npos; ++at)
        ++waits;
    return waits;
}

using attr_values = std::initializer_list<std::pair<const char *, const char *>>;

reslist *resource(const char *type, attr_values attrs, reslist *next = nullptr)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", type);
    for (auto &[name, value] : attrs)
        attrlist_add(&a, name, value);
    reslist *r = reslist_new(nullptr, a);
    r->next = next;
    return r;
}

std::string ranges(unsigned type)
{
    char buf[512];
    return rpcport_get_range_string(type, buf, sizeof buf);
}

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "<unset>";
}

int methods_of(const char *ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    return get_auth_methods(reinterpret_cast<sockaddr *>(&a));
}

std::string text_of(errinfo *e)
{
    return e && e->text ? e->text : "";
}

constexpr attr_values kAgent = {{"Multi-subnet state", "enabled"},
                                {"TCP Retry", "4"},
                                {"reverse DNS state", "cached"},
                                {"auth methods", "10.0.0.9,gssqjmov1"}};

class QvrPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv(QVRPORTS_ENV_SERVICE);
        unsetenv(QVRPORTS_ENV_CONNECTION);
        rpcport_init();
    }
    void TearDown() override
    {
        get_qvr_p_varp()->localdb = nullptr;
        if (db) {
            EXPECT_EQ(db->ops->close(db), nullptr);
        }
        Debug = 0;
        // What the load put in force for the whole process: a later case's
        // clients would bind within these ranges and take these methods.
        rpcport_init();
        set_global_auth_methods(nullptr);
        set_max_auth_attempts(max_attempts_);
        set_multisubnet_state(multisubnet_);
        set_tcp_retry(tcp_retry_);
    }
    void open_local(reslist *list)
    {
        db = resdbt::dir_with(qj_syspath("/qvr/res/qvrladb"), list);
        ASSERT_NE(db, nullptr);
        get_qvr_p_varp()->localdb = db;
    }
    testutil::ScopedEnv env_{QVRPORTS_ENV_SERVICE, QVRPORTS_ENV_CONNECTION};
    const int max_attempts_ = get_max_auth_attempts();
    const unsigned multisubnet_ = get_rpc_p_varp()->multisubnet;
    const unsigned tcp_retry_ = get_rpc_p_varp()->tcp_retry;
    resdbt::Tree tree;
    resdb *db = nullptr;
};

TEST_F(QvrPorts, LocalDatabaseSetsRangesEnvironmentAndMethods)
{
    open_local(resource(QVRPORTS_RESTYPE,
                        {{"service ports", "7937"},
                         {"service ports", "10001-10010"},
                         {"service ports", "a-b-c"},
                         {"service ports", ""},
                         {"connection ports", "500-600"},
                         {"connection ports", "20000-20010"},
                         {"excluded service ports", "backup:10005"},
                         {"excluded service ports", "no-colon"}},
                        resource("QVRLA", kAgent)));
    ASSERT_FALSE(auth_methods_are_set());
    Debug = 5;
    testing::internal::CaptureStderr();
    errinfo *err = qvrports_init(nullptr, 0);
    std::string out = testing::internal::GetCapturedStderr();
    Debug = 0;
    ASSERT_EQ(nullptr, err) << text_of(err);

    EXPECT_EQ("10001-10010, 7937-7937  ", ranges(RPCPORT_SERVICE));
    EXPECT_EQ("20000-20010  ", ranges(RPCPORT_CONNECTION));  // nothing below 1024
    EXPECT_EQ("7937,10001-10010,a-b-c,,", env(QVRPORTS_ENV_SERVICE));
    EXPECT_EQ("500-600,20000-20010,", env(QVRPORTS_ENV_CONNECTION));
    EXPECT_NE(std::string::npos, out.find("Successfully set the multisubnet state.")) << out;
    EXPECT_NE(std::string::npos, out.find("Successfully set the tcp retry values.")) << out;
    EXPECT_NE(std::string::npos,
              out.find("Unable to exclude port (no-colon) from RPC port ranges: The string must "
                       "be in the following format, <id>:<port>."))
        << out;
    EXPECT_EQ(std::string::npos, out.find("(backup:10005)")) << out;
    EXPECT_EQ(std::string::npos, out.find("Could not get the list")) << out;

    ASSERT_TRUE(auth_methods_are_set());
    EXPECT_EQ(AUTHM_GSS, methods_of("10.0.0.9"));
    EXPECT_EQ(31, methods_of("10.0.0.10"));
}

TEST_F(QvrPorts, MissingExcludedPortsFailsUnlessTheParentLeftRanges)
{
    open_local(resource(QVRPORTS_RESTYPE,
                        {{"service ports", "11000-11009"}, {"connection ports", "21000-21009"}}));
    errinfo *err = qvrports_init(nullptr, 0);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(31001, err->code);
    EXPECT_EQ(145077, err->structext.id);
    EXPECT_NE(std::string::npos,
              text_of(err).find("Failed to initialize ports using local resource database: "
                                "System does not support restricted port ranges."))
        << text_of(err);
    err_free(err);
    // What was loaded before the failure stays.
    EXPECT_EQ("11000-11009  ", ranges(RPCPORT_SERVICE));
    EXPECT_EQ("21000-21009  ", ranges(RPCPORT_CONNECTION));

    // Ranges a parent process left in the environment replace the failure.
    setenv(QVRPORTS_ENV_SERVICE, "12000-12009,12020,", 1);
    setenv(QVRPORTS_ENV_CONNECTION, "22000-22009", 1);
    Debug = 1;
    testing::internal::CaptureStderr();
    err = qvrports_init(nullptr, 0);
    std::string out = testing::internal::GetCapturedStderr();
    Debug = 0;
    EXPECT_EQ(nullptr, err) << text_of(err);
    err_free(err);
    EXPECT_NE(std::string::npos,
              out.find("qvrports_init_from_env('12000-12009,12020,', '22000-22009')"))
        << out;
    EXPECT_EQ("12020-12020, 12000-12009  ", ranges(RPCPORT_SERVICE));
    EXPECT_EQ("22000-22009  ", ranges(RPCPORT_CONNECTION));
}

TEST_F(QvrPorts, EmptyServiceEnvironmentKeepsLoadedServiceRanges)
{
    open_local(resource(QVRPORTS_RESTYPE, {{"service ports", "13000-13009"}}));
    setenv(QVRPORTS_ENV_SERVICE, "", 1);
    setenv(QVRPORTS_ENV_CONNECTION, "23000-23009,", 1);
    errinfo *err = qvrports_init(nullptr, 0);  // no connection ports: fails, then falls back
    EXPECT_EQ(nullptr, err) << text_of(err);
    err_free(err);
    EXPECT_EQ("13000-13009  ", ranges(RPCPORT_SERVICE));
    EXPECT_EQ("23000-23009  ", ranges(RPCPORT_CONNECTION));
}

TEST_F(QvrPorts, EnvironmentTextStopsAfterTheValueReaching6145)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", QVRPORTS_RESTYPE);
    for (int i = 0; i < 600; ++i)
        attrlist_add(&a, "service ports", std::to_string(30000 + i).append("-39999").c_str());
    attrlist_add(&a, "connection ports", "20000-20010");
    attrlist_add(&a, "excluded service ports", "x:30001");
    open_local(reslist_new(nullptr, a));
    errinfo *err = qvrports_init(nullptr, 0);
    ASSERT_EQ(nullptr, err) << text_of(err);
    // 12 characters a value: the 513th brings the text from 6144 to 6156.
    const std::string text = env(QVRPORTS_ENV_SERVICE);
    EXPECT_EQ(513u * 12, text.size());
    EXPECT_EQ("30512-39999,", text.substr(text.size() - 12));
    // The allocator still has every range, merged.
    EXPECT_EQ("30000-39999  ", ranges(RPCPORT_SERVICE));
}

TEST_F(QvrPorts, NoResourceAtAll)
{
    open_local(resource("QVRLA", kAgent));
    errinfo *err = qvrports_init(nullptr, 0);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(31001, err->code);
    err_free(err);
    EXPECT_EQ("<unset>", env(QVRPORTS_ENV_SERVICE));
}

TEST_F(QvrPorts, HostExecutionServiceSettings)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(resource(QVRPORTS_RESTYPE,
                        {{"service ports", "14000-14009"},
                         // Wide: the ports of earlier runs on this machine
                         // wait a minute before they can be bound again.
                         {"connection ports", "24000-24499"},
                         {"administrator", "root@a"},
                         {"administrator", "root@b"}},
                        resource("QVRLA", kAgent)));
    Debug = 1;
    testing::internal::CaptureStderr();
    errinfo *err = qvrports_init("localhost", 0);
    std::string out = testing::internal::GetCapturedStderr();
    Debug = 0;
    // Without excluded ports on the host the loading still succeeds.
    ASSERT_EQ(nullptr, err) << text_of(err);
    EXPECT_NE(std::string::npos,
              out.find("Unable to set excluded service ports: System does not support "
                       "restricted port ranges."))
        << out;
    EXPECT_EQ("14000-14009  ", ranges(RPCPORT_SERVICE));
    EXPECT_EQ("24000-24499  ", ranges(RPCPORT_CONNECTION));
    EXPECT_EQ("14000-14009,", env(QVRPORTS_ENV_SERVICE));
    EXPECT_EQ(QJ_RDNS_CACHED, qj_get_rdns_state());
    EXPECT_TRUE(auth_methods_are_set());
    EXPECT_EQ(AUTHM_GSS, methods_of("10.0.0.9"));

    CLIENT *clnt = nullptr;
    err = qvrports_system("localhost", &clnt, 0);
    ASSERT_EQ(nullptr, err) << text_of(err);
    ASSERT_NE(nullptr, clnt);
    val *admins = nullptr;
    ASSERT_EQ(nullptr, qvrports_get_admin_ports(clnt, &admins));
    ASSERT_NE(nullptr, admins);
    EXPECT_STREQ("root@a", admins->text);
    EXPECT_EQ(2u, static_cast<unsigned>(vallist_count(admins)));
    vallist_free(admins);
    clnt_destroy_with_auth(&clnt);
    EXPECT_EQ(0, qvrports_remote_requires_reserved("localhost"));
}

TEST_F(QvrPorts, ConnectFailures)
{
    errinfo *err = qvrports_system(nullptr, nullptr, 0);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(86943, err->structext.id);
    EXPECT_EQ(15022, err->code);
    err_free(err);
    err = qvrports_system("localhost", nullptr, 0);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(86944, err->structext.id);
    err_free(err);
    val *out = nullptr;
    err = qvrports_get_svc_ports(nullptr, &out);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(86945, err->structext.id);
    EXPECT_EQ(35017, err->code);
    err_free(err);

    // A service that is down: one attempt without waiting, then the creation
    // error wrapped for the host.
    ASSERT_EQ(1, populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP, stub::closed_port(), 0));
    Debug = 1;
    testing::internal::CaptureStderr();
    err = qvrports_init("localhost", 0);
    std::string trace = testing::internal::GetCapturedStderr();
    Debug = 0;
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(145078, err->structext.id);
    EXPECT_NE(std::string::npos,
              text_of(err).find("Failed to initialize ports using qvrexecd on localhost: "))
        << text_of(err);
    err_free(err);
    const size_t waits = waits_in(trace);
    EXPECT_EQ(1u, waits) << trace;
    EXPECT_EQ(1, qvrports_remote_requires_reserved("localhost"));
}

std::vector<int> Pauses;

// The wait for a service that is down: the tries one second apart (no pause
// after the last), each with its debug line and its connect failure as debug
// lines only, so that a run without debugging prints only the one line that
// says the wait as it begins (none for a single try); QVRENV_EXECD_TRIES sets
// the count, a value that is no count keeps 15.
TEST_F(QvrPorts, WaitingForTheServiceTriesQuietlyAsOftenAsSet)
{
    struct row {
        const char *setting;
        int debug;
        size_t tries;
    } const rows[] = {{nullptr, 1, QVRPORTS_WAIT_TRIES},
                      {nullptr, 0, QVRPORTS_WAIT_TRIES},
                      {"3", 1, 3},
                      {"1", 1, 1},
                      {"0", 1, QVRPORTS_WAIT_TRIES},
                      {"x2", 1, QVRPORTS_WAIT_TRIES}};
    const uint16_t port = stub::closed_port();
    ASSERT_EQ(1, populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP, port, 0));
    testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.setting ? r.setting : "unset") << " debug " << r.debug);
        if (r.setting)
            setenv(QVRPORTS_ENV_TRIES, r.setting, 1);
        else
            unsetenv(QVRPORTS_ENV_TRIES);
        Pauses.clear();
        Debug = r.debug;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CLIENT *clnt = nullptr;
        errinfo *err = qvrports_system("localhost", &clnt, 1);
        const std::string trace = testing::internal::GetCapturedStderr() +
                                  testing::internal::GetCapturedStdout();
        Debug = 0;
        EXPECT_EQ(nullptr, clnt);
        ASSERT_NE(nullptr, err);
        err_free(err);
        EXPECT_EQ(Pauses, std::vector<int>(r.tries - 1, 1000));
        const std::string said = "qvrexecd on host 'localhost' does not answer: ";
        const size_t at = trace.find(said);
        if (r.tries > 1) {
            ASSERT_NE(at, std::string::npos) << trace;
            EXPECT_EQ(trace.find(said, at + 1), std::string::npos) << trace;
            const std::string line = trace.substr(at, trace.find('\n', at) - at);
            EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
            EXPECT_TRUE(line.ends_with("; waiting up to " + std::to_string(r.tries) + " s for it"))
                << line;
        } else {
            EXPECT_EQ(at, std::string::npos) << trace;
        }
        if (r.debug) {
            EXPECT_EQ(r.tries, waits_in(trace)) << trace;
            EXPECT_NE(std::string::npos, trace.find("RPC client handle: ")) << trace;
        } else {
            EXPECT_EQ(trace, trace.substr(at, trace.find('\n', at) - at + 1));
        }
        // No try posts its failure: the caller reports the end of the wait.
        EXPECT_EQ(std::string::npos, trace.find("173680:")) << trace;
    }
    testutil::set_sleep(nullptr);
    // A thread that saw its server not answering waits its wind-down's 2 s
    // at most, too short a wait to say.
    {
        testutil::SleepMovesClock clock;
        const int64_t now = qj_monotonic_us();
        rpc_note_no_answer_at(now - 20000000, now);
        testing::internal::CaptureStderr();
        CLIENT *clnt = nullptr;
        errinfo *err = qvrports_system("localhost", &clnt, 1);
        const std::string quiet = testing::internal::GetCapturedStderr();
        rpc_note_answer();
        EXPECT_NE(nullptr, err);
        err_free(err);
        EXPECT_EQ(quiet, "");
        EXPECT_LE(clock.slept(), 2000);
    }
    unsetenv(QVRPORTS_ENV_TRIES);
    EXPECT_EQ(0, clnt_tcp_quiet_failures(0));
}

// The whole start-up wait for the client service (its tries one second
// apart, the questions and answers of a service that takes the connection and
// never answers) ends by 15 s on the test clock, or by the receive deadline
// given where shorter: the environment's, or the one the thread's database
// gave.
TEST_F(QvrPorts, TheStartUpWaitEndsBy15SecondsOrTheDeadlineGiven)
{
    struct row {
        const char *what;
        bool frozen;
        const char *env;  // QVR_MMD_RECV_TIMEOUT; absent: unset
        int given;        // the thread's database's; -1: none
        int64_t least_ms, most_ms;
    } const rows[] = {
        {"refused", false, nullptr, -1, 14000, 15000},
        {"refused, 5 s in the environment", false, "5", -1, 5000, 5000},
        {"frozen", true, nullptr, -1, 15000, 15000},
        {"frozen, 5 s in the environment", true, "5", -1, 5000, 5000},
        {"frozen, 900 s in the environment", true, "900", -1, 15000, 15000},
        {"frozen, 3 s given, 5 s in the environment", true, "5", 3, 3000, 3000},
    };
    unsetenv(QVRPORTS_ENV_TRIES);
    stub::SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        pmap_cache_clear();
        ASSERT_EQ(1, populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP,
                                    r.frozen ? silent.port() : stub::closed_port(), 0));
        if (r.env)
            setenv("QVR_MMD_RECV_TIMEOUT", r.env, 1);
        get_qvr_t_varp()->mm_recv_given = r.given;
        errinfo *err = nullptr;
        int64_t took_ms = 0;
        {
            testutil::SleepMovesClock clock(true);
            const int64_t start = qj_monotonic_us();
            err = qvrports_init("localhost", 1);
            took_ms = (qj_monotonic_us() - start) / 1000;
        }
        unsetenv("QVR_MMD_RECV_TIMEOUT");
        get_qvr_t_varp()->mm_recv_given = -1;
        ASSERT_NE(err, nullptr);
        // A refusal is named as the cause, not as a service that is missing.
        if (!r.frozen) {
            EXPECT_NE(text_of(err).find("Connection refused"), std::string::npos) << text_of(err);
        }
        err_free(err);
        EXPECT_GE(took_ms, r.least_ms);
        EXPECT_LE(took_ms, r.most_ms);
        // No bound is left on the thread.
        EXPECT_EQ(get_rpc_t_varp()->wait_until_us, 0);
    }
    pmap_cache_clear();
}

TEST(QvrPortsEntry, ParsesIdAndPort)
{
    const std::string long_id(257, 'x');
    const struct {
        std::string text;
        int msgnum;  // 0: parses
        unsigned port;
        const char *id;
    } cases[] = {
        {"backup:7938", 0, 7938, "backup"},
        {"x:0", 0, 0, "x"},
        {":65535", 0, 65535, ""},
        {std::string(256, 'y') + ":1", 0, 1, nullptr},
        {long_id + ":1", 101200, 0, nullptr},
        {"backup:", 101201, 0, nullptr},
        {"backup:70000", 101201, 0, nullptr},
        {"backup:79a", 101201, 0, nullptr},
        {"backup:-1", 101201, 0, nullptr},
        {"backup:99999999999999999999", 101201, 0, nullptr},
        {"backup", 101202, 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t port = 4242;
        char id[300] = "unchanged";
        errinfo *err = qvrports_parse_port_entry(c.text.c_str(), &port, id, sizeof id);
        if (c.msgnum == 0) {
            ASSERT_EQ(nullptr, err) << text_of(err);
            EXPECT_EQ(c.port, port);
            if (c.id) {
                EXPECT_STREQ(c.id, id);
            }
        } else {
            ASSERT_NE(nullptr, err);
            EXPECT_EQ(c.msgnum, err->structext.id);
            EXPECT_EQ(54000, err->code);
            EXPECT_EQ(4242, port);
            err_free(err);
        }
    }
    errinfo *err = qvrports_parse_port_entry((long_id + ":1").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ("Port ID cannot exceed 256 characters.", text_of(err));
    err_free(err);
    // The id is cut to the buffer.
    uint16_t port = 0;
    char small[4];
    ASSERT_EQ(nullptr, qvrports_parse_port_entry("abcdef:9", &port, small, sizeof small));
    EXPECT_STREQ("abc", small);
}

}  // namespace

namespace {

// The values of one attribute of the stored port-range resource, and its
// change count.
std::vector<std::string> stored(CLIENT *clnt, const char *name, uint64_t *seq = nullptr)
{
    attr *q = attrlist_build("type", QVRPORTS_RESTYPE, nullptr, nullptr);
    residlist *ids = nullptr;
    int32_t stamp = 0;
    reslist *res = nullptr;
    EXPECT_EQ(nullptr, rap_getids(q, 1, &ids, &stamp, clnt));
    EXPECT_EQ(nullptr, rap_retrieve(ids, nullptr, &res, clnt));
    std::vector<std::string> out;
    if (res) {
        if (seq)
            *seq = res->res.id.seq;
        if (const attr *a = attrlist_find(res->res.attrs, name))
            for (const val *v = a->values; v; v = v->next)
                out.emplace_back(v->text);
    }
    reslist_free(res);
    residlist_free(ids);
    attrlist_free(q);
    return out;
}

TEST_F(QvrPorts, ChangesGoBackToTheResourceWithItsChangeCountUp)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    CLIENT *clnt = server.bind();
    ASSERT_NE(clnt, nullptr);
    server.put(resource(QVRPORTS_RESTYPE, {{"service ports", "14000-14009"},
                                           {"excluded service ports", "nsrexecd:7937"},
                                           {"excluded service ports", "zeta:9"}}));
    uint64_t first = 0;
    stored(clnt, "service ports", &first);
    val *list = vallist_build("15000-15009", "16000-16009", nullptr);
    ASSERT_EQ(nullptr, qvrports_set_svc_ports(clnt, list));
    ASSERT_EQ(nullptr, qvrports_set_conn_ports(clnt, list));
    uint64_t seq = 0;
    EXPECT_EQ(stored(clnt, "service ports", &seq),
              (std::vector<std::string>{"15000-15009", "16000-16009"}));
    EXPECT_EQ(seq, first + 2);
    EXPECT_EQ(stored(clnt, "connection ports").size(), 2u);

    // An entry of a known id is replaced, a new one sorted in.
    ASSERT_EQ(nullptr, qvrports_set_excld_svc_port(clnt, "nsrexecd", 8000));
    ASSERT_EQ(nullptr, qvrports_set_excld_svc_port(clnt, "alpha", 1));
    EXPECT_EQ(stored(clnt, "excluded service ports", &seq),
              (std::vector<std::string>{"alpha:1", "nsrexecd:8000", "zeta:9"}));
    EXPECT_EQ(seq, first + 4);

    errinfo *e = qvrports_set_excld_svc_port(clnt, std::string(257, 'x').c_str(), 1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->structext.id, 101200);
    err_free(e);
    e = qvrports_set_admin_ports(nullptr, list);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->structext.id, 86946);
    err_free(e);
    e = qvrports_set_excld_svc_port(nullptr, "a", 1);
    ASSERT_NE(nullptr, e);
    err_free(e);
    vallist_free(list);

    // Without the attribute, or without the resource at all.
    server.clear();
    server.put(resource(QVRPORTS_RESTYPE, {{"service ports", "14000-14009"}}));
    e = qvrports_set_excld_svc_port(clnt, "a", 1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->structext.id, 101204);
    EXPECT_EQ(text_of(e), "'excluded service ports' is not supported.");
    err_free(e);
    server.clear();
    list = vallist_build("1-2", nullptr);
    e = qvrports_set_svc_ports(clnt, list);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->structext.id, 4200);
    err_free(e);
    vallist_free(list);
    clnt_destroy_with_auth(&clnt);
}

}  // namespace
