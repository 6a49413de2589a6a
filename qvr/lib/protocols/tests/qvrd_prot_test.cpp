// The master daemon's stubs: the data-zone key from the stand-in server over
// an authenticated connection, and the call contract (failed decodes leave
// nothing behind, one-way sends, the first-node reply) against a loopback
// service of the test's own.
#include "qvr/lib/protocols/qvrd_prot.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/secrets.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/svc_thread.h"

namespace {

using resdbt::text_of;

// ---- the stand-in server ----

class DatazoneKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        route();
    }
    // Apart from SetUp because a restarted server needs its routes again; the restart test calls
    // it a second time.
    void route()
    {
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS));
        ASSERT_TRUE(server_.proc.route(390436, 1));
    }
    // The reply's status and key; false when the call failed.
    bool key(datazone_key_reply *r)
    {
        // Each call opens and closes its own authenticated connection, so it also works after a
        // restart. True means that a reply was decoded: a refusal by the server still returns
        // true, with the reason in dk_stat.
        CLIENT *clnt = nullptr;
        errinfo *err = secret_server_connect("localhost", &clnt);
        EXPECT_EQ(err, nullptr) << text_of(err);
        // ASSERT cannot be used in a function that returns a value, so this return keeps a failed
        // connection from reaching the stub.
        if (err)
            return false;
        const bool ok = clntqvr_datazone_key_2(clnt, r) != nullptr;
        clnt_destroy_with_auth(&clnt);
        return ok;
    }
    // Declared before server_, so it is built first and destroyed after it.
    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(DatazoneKey, OneKeyKeptInTheStateDirectoryAcrossARestart)
{
    datazone_key_reply a, b;
    ASSERT_TRUE(key(&a));
    ASSERT_EQ(a.dk_stat.status, QVR_STAT_OK);
    const std::string file = server_.proc.path(QVRSIMD_DATAZONE_KEYFILE);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    FILE *fp = fopen(file.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    unsigned char stored[32];
    ASSERT_EQ(fread(stored, 1, 32, fp), 32u);
    fclose(fp);
    EXPECT_EQ(std::memcmp(stored, a.dk_key, 32), 0);

    // Starts the process again on the same state directory. Its routes must be set before key()
    // connects, or the second request would not find the service.
    ASSERT_TRUE(server_.proc.start()) << server_.proc.error();
    ASSERT_TRUE(server_.proc.route(390109, 2) && server_.proc.route(390113, 1));
    route();
    ASSERT_TRUE(key(&b));
    // Equal keys show that the second start read the stored key instead of making a new one.
    EXPECT_EQ(std::memcmp(a.dk_key, b.dk_key, 32), 0);
    // Freed after the comparison because the free pass clears the key bytes in the record.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &a);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &b);
}

TEST_F(DatazoneKey, OnlyAuthenticatedCallersAndWholeKeyFiles)
{
    // A caller without a credential flavour of the server's gets no key.
    CLIENT *plain = __qjmo_clnt_create("localhost", QVRPROG, QVRVERS, "tcp");
    ASSERT_NE(plain, nullptr);
    datazone_key_reply none;
    // Creating the client succeeds without a credential; it is the call that the server refuses.
    // The stub reports this as null, and the reason has to be read from the handle before it is
    // destroyed.
    EXPECT_EQ(clntqvr_datazone_key_2(plain, &none), nullptr);
    rpc_err e{};
    CLNT_GETERR(plain, &e);
    EXPECT_EQ(e.re_status, RPC_AUTHERROR);
    clnt_destroy_with_auth(&plain);

    // One byte short of the 32 a key needs. The call itself must succeed and carry a failed
    // status, with no byte of the short file in the key.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_DATAZONE_KEYFILE, std::string(31, 'k')));
    datazone_key_reply r;
    ASSERT_TRUE(key(&r));
    EXPECT_EQ(r.dk_stat.status, QVR_STAT_FAILED);
    EXPECT_EQ(r.dk_stat.err.code, 55000);
    for (unsigned char c : r.dk_key)
        EXPECT_EQ(c, 0);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &r);
}

// ---- a loopback service of the test's own ----

std::mutex Lock;
std::string PushedClient;
std::atomic<int> Pushes{0};

// Status 0, then two versions more than the bound allows.
bool_t too_many_versions(XDR *x, void *)
{
    uint32_t w[] = {0, QVR_VERSIONS_MAX + 1};
    for (uint32_t &v : w)
        if (!__qjmo_xdr_uint32_t(x, &v))
            return FALSE;
    // The loop runs to QVR_VERSIONS_MAX inclusive and so sends as many entries as the count
    // announces. The data is complete, and the bound alone makes the client's decode fail.
    for (uint32_t i = 0; i <= QVR_VERSIONS_MAX; ++i) {
        long code = 1;
        char *name = const_cast<char *>("vol");
        bool_t none = FALSE;
        if (!__qjmo_xdr_long(x, &code) || !__qjmo_xdr_string(x, &name, 64) ||
            !__qjmo_xdr_bool(x, &none))
            return FALSE;
    }
    return TRUE;
}

// A response list whose first node stops after its word run.
bool_t cut_response(XDR *x, void *)
{
    // The first 1 picks the response arm and the second says a node follows; then come its seven
    // numbers, 1 to 7, and its flag. The client has allocated the node by the time the data ends,
    // so it has something to undo.
    for (uint32_t v : {1u, 1u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 1u}) {
        if (!__qjmo_xdr_uint32_t(x, &v))
            return FALSE;
    }
    uint32_t more = 1;  // an info list that never comes
    return __qjmo_xdr_uint32_t(x, &more);
}

void dispatch(svc_req *rq, SVCXPRT *x)
{
    switch (rq->rq_proc) {
    case QVRPROC_NULL:
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    case QVRPROC_PUSH_CLIENT_CAP: {
        // Zeroed because svc_freeargs below runs even when decoding failed, and must then find
        // null pointers rather than stack contents.
        QVR_PUSH_CLIENT_CAP_args a{};
        if (svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_QVR_PUSH_CLIENT_CAP_args), &a)) {
            std::lock_guard<std::mutex> g(Lock);
            // Copied into the string before svc_freeargs releases the decoded text. A null client
            // was sent as an empty string, so there is text to copy in that case too.
            PushedClient = a.client;
            if (a.caps && attrlist_find(a.caps, "pushed"))
                PushedClient += "+caps";
            // Counted after the name is complete, still under the lock: a test that sees the count
            // and then takes the lock reads the finished name.
            ++Pushes;
        }
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_QVR_PUSH_CLIENT_CAP_args), &a);
        return;  // one-way: no reply
    }
    case QVRPROC_VERSIONS:
        __qjmo_svc_sendreply(x, too_many_versions, nullptr);
        return;
    case QVRPROC_RES_REQ_START:
        __qjmo_svc_sendreply(x, cut_response, nullptr);
        return;
    case QVRPROC_GET_SNODE_CAPABILITIES: {
        // The name is a literal and the node is on the stack, so the attributes are freed by
        // themselves after the reply has been encoded.
        snode_capabilities_list one{const_cast<char *>("sn1"), attr_new("ready", "Yes"), nullptr};
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_snode_capabilities_list), &one);
        attrlist_free(one.attrs);
        return;
    }
    default:
        __qjmo_svcerr_noproc(x);
    }
}

class QvrdStubs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start(QVRPROG, QVRVERS, dispatch));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        // A nonzero port in the address makes the client connect directly, without asking the port
        // mapper. The socket value -1 lets it open one of its own, which CLNT_DESTROY closes; the
        // zeros choose default buffer sizes.
        clnt_ = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRPROG, QVRVERS, &sock, 0,
                                      0);
        ASSERT_NE(clnt_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when no client may exist.
        if (clnt_)
            CLNT_DESTROY(clnt_);
    }
    // The status stays in the handle until the next call overwrites it, so ask straight after the
    // call of interest.
    clnt_stat last() const
    {
        rpc_err e{};
        CLNT_GETERR(clnt_, &e);
        return e.re_status;
    }
    qvrsimd_test::SvcThread server_;
    CLIENT *clnt_ = nullptr;
};

// Looks at the raw bytes, padding included, so a stub must clear the whole record and not just its
// fields.
template <typename T>
bool all_zero(const T &r)
{
    const auto *p = reinterpret_cast<const unsigned char *>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        if (p[i])
            return false;
    return true;
}

TEST_F(QvrdStubs, FailedCallsLeaveTheStorageZeroed)
{
    versions_reply v;
    // The 0x5a fill proves that zeros found afterwards were written by the stub.
    std::memset(static_cast<void *>(&v), 0x5a, sizeof v);
    qvr_qtime qt{};
    EXPECT_EQ(clntqvr_versions_2(1, nullptr, &qt, 101, clnt_, &v), nullptr);
    EXPECT_EQ(last(), RPC_CANTDECODERES);
    EXPECT_TRUE(all_zero(v));

    req_result_t r;
    std::memset(static_cast<void *>(&r), 0x5a, sizeof r);
    br_client_request_t req{};
    // The reply breaks off inside the first list node, so the zeros also show that no pointer to
    // the half-built list is left in r.
    EXPECT_EQ(clntqvr_res_req_start_2(&req, clnt_, &r), nullptr);
    EXPECT_TRUE(all_zero(r));

    // An older server without the procedure: status 10 for the caller's fallback.
    qvrstat s;
    std::memset(static_cast<void *>(&s), 0x5a, sizeof s);
    // The dispatcher has no case for this procedure and answers through its default branch.
    EXPECT_EQ(clntqvr_action_allowed_2(3, clnt_, &s), nullptr);
    EXPECT_EQ(last(), RPC_PROCUNAVAIL);
    EXPECT_TRUE(all_zero(s));
    // No client: nothing sent, storage still zeroed.
    std::memset(static_cast<void *>(&s), 0x5a, sizeof s);
    EXPECT_EQ(clntqvr_purge_client_2("c", nullptr, &s), nullptr);
    EXPECT_TRUE(all_zero(s));
}

TEST_F(QvrdStubs, NullAndOneWayCalls)
{
    EXPECT_NE(clntqvr_null_2(clnt_, nullptr), nullptr);
    attr *caps = attr_new("pushed", "1");
    EXPECT_NE(clntqvr_push_client_cap_2(nullptr, caps, clnt_, nullptr), nullptr);
    EXPECT_NE(clntqvr_push_client_cap_2("db1", nullptr, clnt_, nullptr), nullptr);
    // A one-way call returns before the server has handled it, so the test waits for the count,
    // for at most 6000 * 10 ms, or one minute.
    for (int i = 0; i < 6000 && Pushes < 2; ++i)
        usleep(10000);
    {
        std::lock_guard<std::mutex> g(Lock);
        EXPECT_EQ(Pushes, 2);
        // The second push overwrites the name of the first. A leftover "+caps" would mean that
        // absent attributes had arrived as present ones.
        EXPECT_EQ(PushedClient, "db1");
    }
    attrlist_free(caps);
    // A failure other than the time-out is not "sent": an attribute name
    // longer than the wire allows cannot be encoded.
    attr *bad = attr_new(std::string(80, 'n').c_str(), "v");
    EXPECT_EQ(clntqvr_push_client_cap_2("db1", bad, clnt_, nullptr), nullptr);
    attrlist_free(bad);
    EXPECT_EQ(clntqvr_push_client_cap_2("db1", nullptr, nullptr, nullptr), nullptr);
}

TEST_F(QvrdStubs, OneStorageNodeIsTheCallersOwnNode)
{
    snode_capabilities_list r;
    // The returned pointer must be the caller's own storage: the first node is filled in place,
    // and just the nodes after it would be allocated.
    ASSERT_EQ(clntqvr_get_snode_capabilities_2(clnt_, &r), &r);
    EXPECT_STREQ(r.name, "sn1");
    EXPECT_EQ(r.next, nullptr);
    attr *ready = attrlist_find(r.attrs, "ready");
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(ready->values, nullptr);
    EXPECT_STREQ(ready->values->text, "Yes");
    // Frees what the node points at and nulls those members, but not r, which lives on the stack.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_snode_capabilities_list), &r);
    EXPECT_EQ(r.name, nullptr);
    EXPECT_EQ(r.attrs, nullptr);
}

}  // namespace
