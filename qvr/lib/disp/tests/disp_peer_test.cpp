// Our dispatcher coders against rpcgen's (testbed/rapxdr/disp.x over
// libtirpc): the same bytes for the arguments and replies of procedures 1,
// 2, 115 and 117, each side reading the other's, libtirpc's client talking
// to the stand-in dispatcher, and our client talking to a libtirpc server
// as a second dispatcher with AUTH_NONE and AUTH_UNIX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/disp/disp_desc.h"
#include "qvr/lib/disp/disp_intf.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/dispd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace disp_peer_test {

std::string peer(const std::vector<std::string> &args, const std::string &input = "",
                 int want_status = 0)
{
    std::string cmd = DISPXDR;
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    std::string dir;
    if (!input.empty()) {
        dir = testutil::make_temp_dir("dispxdr");
        FILE *fp = fopen((dir + "/in").c_str(), "wb");
        fwrite(input.data(), 1, input.size(), fp);
        fclose(fp);
        cmd += " < " + dir + "/in";
    }
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, want_status) << cmd;
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 20);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj)
{
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    return proc(&x, obj) && XDR_GETPOS(&x) == bytes.size();
}

disp_op25_params *params25(int n, uint32_t jobid, const char *policy, const char *wf,
                           const char *action)
{
    auto *head = static_cast<disp_op25_params *>(disp_params_new(n, 25));
    for (disp_op25_params *p = head; p; p = p->next) {
        p->name = strdup("None");
        p->jobid = jobid;
        p->policy = strdup(policy);
        p->action_seq = strdup(wf);
        p->action = strdup(action);
    }
    return head;
}

TEST(DispPeer, PolicyLookupArgumentsCodeAlike)
{
    const struct {
        int n;
        uint32_t jobid;
        const char *policy, *wf, *action;
        int64_t value;
        uint32_t extra;
    } cases[] = {{1, 1234, "Gold", "wf", "backup", 0, 0},
                 {3, 0, "a policy name of some length", "", "x", 77, 0xFFFFFFFFu},
                 {1, 4000000000u, "", "workflow", "", -5, 9}};
    for (const auto &c : cases) {
        disp_op25_params *p = params25(c.n, c.jobid, c.policy, c.wf, c.action);
        disp_id_t id{c.value, c.extra};
        disp_op_args a{&id, p};
        const std::string ours = encode(xdr_disp_op25_args, &a);
        const std::string theirs = peer({"args25", std::to_string(c.n), std::to_string(c.jobid),
                                         c.policy, c.wf, c.action, std::to_string(c.value),
                                         std::to_string(c.extra)});
        EXPECT_EQ(ours, theirs) << c.policy;
        EXPECT_EQ(peer({"decode", "args25"}, ours),
                  "id=" + std::to_string(c.value) + "/" + std::to_string(c.extra) +
                      " n=" + std::to_string(c.n) +
                      " tag=10019d1 name=None jobid=" + std::to_string(c.jobid) +
                      " policy=" + c.policy + " wf=" + c.wf + " action=" + c.action);
        disp_free(p);
    }
}

TEST(DispPeer, PolicyRepliesReadBothWays)
{
    // Theirs into ours: one and three results, one carrying an error.
    for (int n : {1, 3}) {
        const std::string bytes = peer({"ret25", "2", "42", "90", std::to_string(n), "Gold",
                                        "pool7", "123", "456", "53020", "element failed"});
        disp_ret_rpc r{};
        ASSERT_TRUE(decode(xdr_disp_op25_ret_rpc, bytes, &r)) << n;
        EXPECT_EQ(r.tag, disp_make_tag(25, DISP_STRUCT_RET));
        ASSERT_NE(r.full_status, nullptr);
        EXPECT_EQ(r.full_status->status, DISP_STATUS_FAILED);
        EXPECT_EQ(r.full_status->disp_id.value, 42);
        EXPECT_EQ(r.full_status->disp_id.extra, 90u);
        int count = 0;
        const disp_op25_result *last = nullptr;
        for (auto *e = static_cast<disp_op25_result *>(r.ret); e; e = e->next, ++count) {
            EXPECT_STREQ(e->policy, "Gold");
            EXPECT_STREQ(e->pool, "pool7");
            EXPECT_EQ(e->browse, 123);
            EXPECT_EQ(e->retention, 456);
            last = e;
        }
        EXPECT_EQ(count, n);
        ASSERT_NE(last, nullptr);
        ASSERT_NE(last->err, nullptr);
        EXPECT_EQ(last->err->code, 53020);
        EXPECT_STREQ(last->err->text, "element failed");
        // Ours back out: rpcgen reads the same record.
        EXPECT_EQ(peer({"decode", "ret25"}, encode(xdr_disp_op25_ret_rpc, &r)),
                  "tag=30019d1 status=2 id=42/90 n=" + std::to_string(n) +
                      " policy=Gold pool=pool7 browse=123 retention=456");
        disp_free_contents(&r);
    }
}

TEST(DispPeer, PolicyListRecordAndItsArguments)
{
    // Opcode 28: a single record after the presence word, no "more" word.
    for (int n : {0, 2}) {
        const std::string bytes = peer({"ret28", "1", "8", std::to_string(n), "Gold"});
        disp_ret_rpc r{};
        ASSERT_TRUE(decode(xdr_disp_op28_ret_rpc, bytes, &r)) << n;
        auto *rec = static_cast<disp_op28_result *>(r.ret);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->name, "all");
        int count = 0;
        for (disp_op25_result *e = rec->policies; e; e = e->next)
            ++count;
        EXPECT_EQ(count, n);
        EXPECT_EQ(encode(xdr_disp_op28_ret_rpc, &r), bytes);
        disp_free_contents(&r);
    }
    auto *p = static_cast<disp_op28_params *>(disp_params_new(2, 28));
    for (disp_op28_params *e = p; e; e = e->next) {
        e->name = strdup("None");
        e->enum1 = 4;
        e->str1 = strdup("a");
        e->str2 = strdup("bb");
        e->str3 = strdup("");
        e->str4 = strdup("dddd");
    }
    disp_id_t id{3, 4};
    disp_op_args a{&id, p};
    EXPECT_EQ(encode(xdr_disp_op28_args, &a),
              peer({"args28", "2", "4", "a", "bb", "", "dddd", "3", "4"}));
    disp_free(p);
}

TEST(DispPeer, StartAndCleanupRecords)
{
    for (int type : {1, 2, 6}) {
        disp_service_request req{type, nullptr};
        EXPECT_EQ(encode(xdr_disp_service_request, &req), peer({"start", std::to_string(type)}));
        disp_start_reply rep{};
        ASSERT_TRUE(
            decode(xdr_disp_start_reply, peer({"startreply", std::to_string(type), "go"}), &rep));
        EXPECT_EQ(rep.service_type, type);
        EXPECT_STREQ(rep.message, "go");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_disp_start_reply), &rep);
    }
    disp_id_t id{1LL << 40, 7};
    disp_id_t *idp = &id;
    EXPECT_EQ(encode(xdr_disp_id_p, &idp), peer({"cleanup", std::to_string(1LL << 40), "7"}));
    disp_errinfo_p e{};
    ASSERT_TRUE(decode(xdr_disp_errinfo_p, peer({"errp", "55000", "unknown request id"}), &e));
    ASSERT_NE(e.err, nullptr);
    EXPECT_EQ(e.err->code, 55000);
    EXPECT_STREQ(e.err->text, "unknown request id");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_disp_errinfo_p), &e);
}

TEST(DispPeer, LibtirpcClientTalksToTheStandIn)
{
    qvrsimd_test::Proc server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.write_file(QVRSIMD_DISPD_POLICIES, "Gold wf backup grp poolG loc 11 22\n"));
    ASSERT_TRUE(server.write_file(QVRSIMD_DISPD_CONF, "running 25 2\n"));
    const uint16_t port = server.getport(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS);
    ASSERT_NE(port, 0);
    EXPECT_EQ(peer({"call", std::to_string(port), "Gold"}),
              "type=2 status=1 polls=3 pool=poolG browse=11 released=1");
    const std::string log = server.read_file(QVRSIMD_DISPD_LOG);
    EXPECT_NE(log.find("\n2 1\n"), std::string::npos) << log;
}

// rpcgen's server of disp.x on a free port; its calls logged in a file.
class TirpcDispatcher : public testproc::Child {
public:
    bool start(const std::string &log, int running)
    {
        std::string line;
        if (!spawn({DISPXDR, "serve", log, std::to_string(running), "poolT", "300", "400"}, 30000,
                   line))
            return false;
        if (line.rfind("ready ", 0) != 0)
            return fail("no ready line: " + line);
        port = static_cast<uint16_t>(std::stoi(line.substr(6)));
        return true;
    }
    uint16_t port = 0;
};

// The allowed methods that every peer gets while a case runs.
int Allowed = AUTHM_ALL;
errinfo *allowed_lookup(auth_methods *, const struct sockaddr *, int *mask)
{
    *mask = Allowed;
    return nullptr;
}
void allowed_free(auth_methods *t)
{
    delete t;
}
const auth_methods_ops kAllowedOps = {allowed_lookup, allowed_free};

void no_sleep(int) {}

// In a private network namespace, where no host port mapper answers with
// another run's port.
TEST(DispPeerInner, DISABLED_OurClientLooksUpAPolicyAtALibtirpcDispatcher)
{
    const std::string dir = testutil::make_temp_dir("disptirpc");
    TirpcDispatcher server;
    ASSERT_TRUE(server.start(dir + "/calls", 2)) << server.error();
    {
        std::lock_guard<std::mutex> g(qvrsimd_test::routes_lock());
        qvrsimd_test::routes()[{DISP_PROG, DISP_VERS}] = server.port;
    }
    pmap_fallback(qvrsimd_test::route_fallback);
    use_global_pmap_cache(1);
    add_pamp_to_env(DISP_PROG, DISP_VERS);
    populate_pmaps(DISP_PROG, DISP_VERS, IPPROTO_TCP, server.port, 0);
    testutil::set_sleep(no_sleep);
    set_global_auth_methods(new auth_methods{&kAllowedOps, nullptr});
    const struct {
        int allowed;
        int flavour;  // what each call carries
    } cases[] = {{AUTHM_NONE, 0 /* AUTH_NONE */}, {AUTHM_UNIX, 1 /* AUTH_UNIX */}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flavour);
        Allowed = c.allowed;
        disp_release_all_clients();
        std::ofstream(dir + "/calls", std::ios::trunc).close();
        auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
        p->jobid = 1234;
        p->policy = strdup("Gold");
        p->action_seq = strdup("wf");
        p->action = strdup("backup");
        void *res = nullptr;
        errinfo *e = disp_op25_request("localhost", 100, p, &res);
        disp_free(p);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        msg_free(e);
        auto *r = static_cast<disp_op25_result *>(res);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->policy, "Gold");
        EXPECT_STREQ(r->pool, "poolT");
        EXPECT_EQ(r->browse, 300);
        EXPECT_EQ(r->retention, 400);
        EXPECT_EQ(r->next, nullptr);
        disp_free(r);
        const std::string calls = testutil::read_file(dir + "/calls");
        const std::string f = " " + std::to_string(c.flavour) + " ";
        std::vector<std::string> procs;
        size_t at = 0;
        for (size_t nl; (nl = calls.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string l = calls.substr(at, nl - at);
            EXPECT_NE(l.find(f), std::string::npos) << l;
            procs.push_back(l.substr(0, l.find(' ')));
        }
        // The service start, the look-up and two polls, the connection's
        // check before its reuse, the release.
        EXPECT_EQ(procs, (std::vector<std::string>{"1", "115", "115", "115", "0", "2"})) << calls;
        EXPECT_NE(calls.find("1" + f + "type=2\n"), std::string::npos) << calls;
        EXPECT_NE(calls.find("jobid=1234 policy=Gold wf=wf action=backup"), std::string::npos)
            << calls;
        EXPECT_NE(calls.find("2" + f + "id=41\n"), std::string::npos) << calls;
    }
    disp_release_all_clients();
    set_global_auth_methods(nullptr);
    testutil::set_sleep(nullptr);
    testutil::remove_tree(dir);
}

TEST(DispPeer, OurClientLooksUpAPolicyAtALibtirpcDispatcher)
{
    qvrsimd_test::expect_private_run_passes("DispPeerInner.DISABLED_*");
}

}  // namespace disp_peer_test
