// The job daemon of qvrsimd: procedure 1 of 390433 v1 turns the caller's
// connection into a message session. The client side is the library's own
// (create_msgssn_CLIENT); the server is the qvrsimd program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "liblocal/net/qjsocket.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "testbed/qvrsimd/jobd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

using qvrsimd_test::local_host;

// What the one-way handlers saw, in arrival order.
struct Seen {
    std::vector<std::string> order;
    std::string output;
    qvrsimd_jobd_progress progress{};
    int bad = 0;
};

errinfo *on_output(ssnchnl *s, void *user, const ssnchnl_message_header *hdr)
{
    auto *seen = static_cast<Seen *>(user);
    ssnchnl_stdio_msg m{};
    errinfo *e = s->ops->getbody(s, &m, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
    if (!e) {
        seen->order.push_back("output");
        seen->output.assign(m.data ? m.data : "", m.len);
        if (hdr->reqtype != SSNCHNL_NOREPLY)
            ++seen->bad;
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &m);
    return e;
}

errinfo *on_progress(ssnchnl *s, void *user, const ssnchnl_message_header *hdr)
{
    auto *seen = static_cast<Seen *>(user);
    errinfo *e = s->ops->getbody(s, &seen->progress,
                                 reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_progress));
    if (!e) {
        seen->order.push_back("progress");
        if (hdr->reqtype != SSNCHNL_NOREPLY)
            ++seen->bad;
    }
    return e;
}

std::string pattern(size_t n, unsigned salt)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + salt) & 0xff);
    return s;
}

class JobdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS));
    }
    void TearDown() override
    {
        if (session)
            session->ops->ssndestroy(session);
        if (client)
            clnt_destroy_with_auth(&client);
        // The MICs made on this thread leave its HMAC context behind.
        cryptoiface_thread_cleanup(nullptr);
        if (proc.pid() > 0) {
            EXPECT_EQ(proc.stop(), 0);
        }
    }

    CLIENT *connect()
    {
        client = __qjmo_clnt_create("localhost", QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, "tcp");
        return client;
    }

    // Procedure 1 with the selectors; the reply's status (-1: the call failed).
    int start(uint32_t first, uint32_t second, uint32_t third, std::string *error = nullptr)
    {
        ssnchnl_start_req req{first, second, third, nullptr};
        ssnchnl_start_req *rp = &req;
        ssnchnl_start_reply reply{};
        timeval wait{10, 0};
        clnt_stat st = CLNT_CALL(client, QVRSIMD_JOBD_PROC_SESSION,
                                 reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_req_p), &rp,
                                 reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply,
                                 wait);
        if (st != RPC_SUCCESS)
            return -1;
        int status = reply.status;
        if (error && status == SSNCHNL_START_ERROR)
            *error = text_of(&reply.u.err);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
        return status;
    }

    // Turns the client into a session with both one-way handlers.
    ssnchnl *open_session()
    {
        session = create_msgssn_CLIENT(client, -1, -1);
        if (!session)
            return nullptr;
        client = nullptr;  // the session took the connection and freed the handle
        // A lost answer fails the test quickly instead of after 240 s.
        timeval wait{10, 0};
        errinfo *t = session->ops->ssncontrol(session, SSN_CTL_SET_TIMEOUT, &wait);
        EXPECT_EQ(t, nullptr) << text_of(t);
        err_free(t);
        errinfo *e = ssncommon_set_callback(session, QVRSIMD_JOBD_MSG_OUTPUT, on_output, &seen);
        if (!e)
            e = ssncommon_set_callback(session, QVRSIMD_JOBD_MSG_PROGRESS, on_progress, &seen);
        EXPECT_EQ(e, nullptr) << text_of(e);
        err_free(e);
        return session;
    }

    // One echo request: the reply's data, with the one-way messages checked.
    void echo(uint32_t seq, const std::string &data)
    {
        SCOPED_TRACE("seq " + std::to_string(seq) + ", " + std::to_string(data.size()) + " bytes");
        seen = Seen{};
        qvrsimd_jobd_echo req{seq, static_cast<uint32_t>(data.size()),
                              const_cast<char *>(data.data())};
        qvrsimd_jobd_echo rep{};
        auto *filter = reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo);
        errinfo *e = session->ops->request(session, QVRSIMD_JOBD_MSG_ECHO, &req, filter,
                                           QVRSIMD_JOBD_MSG_ECHO_REPLY, &rep, filter);
        ASSERT_EQ(e, nullptr) << text_of(e);
        // Both one-way messages came while the request waited, in the order
        // sent, before its response.
        EXPECT_EQ(seen.order, (std::vector<std::string>{"output", "progress"}));
        EXPECT_EQ(seen.bad, 0);
        EXPECT_EQ(seen.output, data);
        EXPECT_EQ(seen.progress.seq, seq);
        EXPECT_EQ(seen.progress.len, data.size());
        EXPECT_EQ(rep.seq, seq);
        std::string back(rep.data ? rep.data : "", rep.len);
        EXPECT_EQ(back, std::string(data.rbegin(), data.rend()));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo), &rep);
    }

    // Sends the exit status and waits for the server to close its end.
    void exit_and_expect_close(uint32_t status)
    {
        errinfo *e = session->ops->ssncontrol(session, SSN_CTL_EXIT_STATUS, &status);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ssnchnl_exitinfo info{};
        session->ops->exitinfo(session, &info);
        EXPECT_EQ(info.exit_status, status);
        EXPECT_EQ(info.exit_status_known, 1);
        EXPECT_NE(info.closed_at, 0);
        EXPECT_EQ(session->ops->pending(session), 0);
        // The server ends the session: its end of the connection closes.
        pollfd p{session->fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        char c;
        EXPECT_EQ(recv(session->fds[0], &c, 1, 0), 0);
    }

    qvrsimd_test::Proc proc;
    CLIENT *client = nullptr;
    ssnchnl *session = nullptr;
    Seen seen;
};

TEST_F(JobdTest, RequestsGetTwoOneWayMessagesThenTheResponse)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(QVRSIMD_JOBD_SEL_FIRST, QVRSIMD_JOBD_SEL_SECOND, QVRSIMD_JOBD_SEL_THIRD),
              SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    // Several requests on one session, including an empty body and ones
    // that cross the 8192-byte output buffer.
    const size_t sizes[] = {0, 1, 3, 4, 5000, 8192, 8193, 30000};
    uint32_t seq = 1;
    for (size_t n : sizes) {
        echo(seq, pattern(n, seq));
        ++seq;
    }
    exit_and_expect_close(3);
}

TEST_F(JobdTest, ExitStatusZeroClosesTheSession)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    exit_and_expect_close(0);
    // A closed session sends nothing more.
    qvrsimd_jobd_echo req{1, 0, nullptr};
    errinfo *e = session->ops->sendmsg(session, QVRSIMD_JOBD_MSG_ECHO, SSNCHNL_NOREPLY, &req,
                                       reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo));
    EXPECT_NE(e, nullptr);
    err_free(e);
}

TEST_F(JobdTest, RequestOfUnknownTypeIsNotUnderstood)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    qvrsimd_jobd_progress body{7, 7};
    qvrsimd_jobd_progress rep{};
    errinfo *e = session->ops->request(session, 1299, &body,
                                       reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_progress), 1299,
                                       &rep,
                                       reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_progress));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(text_of(e).find("The peer did not understand the request"), std::string::npos)
        << text_of(e);
    err_free(e);
    // The session still serves.
    echo(1, "still there");
    exit_and_expect_close(1);
}

TEST_F(JobdTest, OtherSelectorsGetAnErrorAndTheConnectionStaysRpc)
{
    struct Case {
        uint32_t first, second, third;
    } cases[] = {{1, 433, 2}, {0, 433, 1}, {1, 390433, 1}, {6, 0, 0}};
    ASSERT_NE(connect(), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second) + "," +
                     std::to_string(c.third));
        std::string error;
        EXPECT_EQ(start(c.first, c.second, c.third, &error), SSNCHNL_START_ERROR);
        EXPECT_FALSE(error.empty());
    }
    // Still an RPC connection: a session can be started on it after all.
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    echo(9, "after refusals");
    exit_and_expect_close(2);
}

TEST_F(JobdTest, ClientGoingAwayEndsTheSession)
{
    // Two sessions, the first abandoned without an exit status: the second
    // is still served.
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    echo(1, "first");
    session->ops->ssndestroy(session);
    session = nullptr;
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    echo(2, "second");
    exit_and_expect_close(4);
}

TEST_F(JobdTest, ServerStopsCleanlyWithASessionOpen)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);
    ASSERT_NE(open_session(), nullptr);
    echo(1, "before the end");
    // SIGTERM: the program ends its sessions and exits with 0.
    EXPECT_EQ(proc.stop(), 0);
    pollfd p{session->fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c;
    EXPECT_EQ(recv(session->fds[0], &c, 1, 0), 0);
}

// ---- sealed sessions -------------------------------------------------------------------

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct WireMessage {
    uint32_t msgtype = 0;
    uint32_t reqtype = 0;
    uint32_t bodylen = 0;
    std::vector<uint32_t> pieces;  // plaintext bytes of each sealed record
    bool token_sizes_ok = true;
};

// Splits the raw bytes of one direction of a sealed channel: every message
// is 20 clear bytes, then sealed records (token length, wrap token) whose
// plaintext lengths add up to the body length. A qop 2 token for n bytes is
// [n: 4][IV: 16][ciphertext: n rounded up to 16][MAC: 20][MAC length: 4].
bool parse_sealed(const std::string &raw, std::vector<WireMessage> *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(raw.data());
    size_t at = 0, end = raw.size();
    while (at < end) {
        if (end - at < 20)
            return false;
        WireMessage m;
        m.msgtype = be32(p + at);
        m.reqtype = be32(p + at + 4);
        m.bodylen = be32(p + at + 16);
        at += 20;
        uint64_t got = 0;
        while (got < m.bodylen) {
            if (end - at < 4)
                return false;
            uint32_t tlen = be32(p + at);
            at += 4;
            if (end - at < tlen || tlen < 4)
                return false;
            uint32_t n = be32(p + at);
            if (tlen != 4 + 16 + (n + 15) / 16 * 16 + 20 + 4)
                m.token_sizes_ok = false;
            m.pieces.push_back(n);
            got += n;
            at += tlen;
        }
        if (got != m.bodylen)
            return false;
        out->push_back(m);
    }
    return true;
}

std::string read_copy(const std::string &dir, const std::string &word)
{
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, (word + ".").c_str(), word.size() + 1) == 0)
                found = dir + "/" + e->d_name;
        closedir(d);
    }
    std::ifstream in(found, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(JobdTest, SealedSessionOverRpcsecGss)
{
    ASSERT_TRUE(proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
    const std::string host = local_host();
    gssqjmov1_acquire_parms parms{};
    parms.machine = host.c_str();
    parms.name_form = 1;
    parms.daemon_id = QVRSIMD_JOBD_PROG;
    parms.instance = QVRSIMD_JOBD_VERS;
    gssqjmov1_cred_handle *cred = nullptr;
    uint32_t lifetime = 0;
    errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, &lifetime, &parms);
    ASSERT_EQ(e, nullptr) << text_of(e);

    ASSERT_NE(connect(), nullptr);
    AUTH *gss = authgss_create(client, host.c_str(), 0, cred, 1);
    gssqjmov1_release_cred(&cred);
    ASSERT_NE(gss, nullptr) << __qjmo_clnt_spcreateerror("authgss_create");
    AUTH_DESTROY(client->cl_auth);
    client->cl_auth = gss;
    ASSERT_EQ(start(1, 433, 1), SSNCHNL_START_OK);

    // The session gets its own copy of the connection's context.
    gssqjmov1_context *ctx = nullptr;
    ASSERT_TRUE(AUTH_CONTROL(gss, AUTHGSS_CTL_GET_CONTEXT, &ctx));
    ASSERT_NE(ctx, nullptr);
    gssqjmov1_buffer_desc token{};
    e = gssqjmov1_export_sec_context(&ctx, &token);
    ASSERT_EQ(e, nullptr) << text_of(e);
    gssqjmov1_context *copy = nullptr;
    e = gssqjmov1_import_sec_context(&token, &copy);
    gssqjmov1_release_buffer(&token);
    ASSERT_EQ(e, nullptr) << text_of(e);

    // The raw bytes of the channel are copied to files for the checks below.
    char dir[] = "/tmp/jobdwire.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("QVR_COPY_SSNCHNL_MSGS", (std::string(dir) + "/").c_str(), 1);
    ssnchnl *s = open_session();
    unsetenv("QVR_COPY_SSNCHNL_MSGS");
    if (!s)
        gssqjmov1_delete_sec_context(&copy);
    ASSERT_NE(s, nullptr);
    ssn_security sec{copy, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    e = s->ops->ssncontrol(s, SSN_CTL_SECURITY, &sec);
    ASSERT_EQ(e, nullptr) << text_of(e);

    const std::string big = pattern(20000, 5);
    echo(1, big);
    echo(2, "short");
    exit_and_expect_close(0);
    session->ops->ssndestroy(session);
    session = nullptr;

    std::vector<WireMessage> wrote, read;
    ASSERT_TRUE(parse_sealed(read_copy(dir, "wrote"), &wrote));
    ASSERT_TRUE(parse_sealed(read_copy(dir, "read"), &read));
    std::string cmd = std::string("rm -rf '") + dir + "'";
    (void)!std::system(cmd.c_str());

    // Sent: echo 1, echo 2, exit status. Received: per echo the output, the
    // progress and the response; then the exit acknowledge.
    ASSERT_EQ(wrote.size(), 3u);
    ASSERT_EQ(read.size(), 7u);
    // Bodies written in small pieces are sealed per full 8192-byte buffer.
    const std::vector<uint32_t> split = {8192, 8192, 20008 - 2 * 8192};
    EXPECT_EQ(wrote[0].msgtype, QVRSIMD_JOBD_MSG_ECHO);
    EXPECT_EQ(wrote[0].bodylen, 20008u);
    EXPECT_EQ(wrote[0].pieces, split);
    EXPECT_EQ(read[2].msgtype, QVRSIMD_JOBD_MSG_ECHO_REPLY);
    EXPECT_EQ(read[2].reqtype, static_cast<uint32_t>(SSNCHNL_RESPONSE));
    EXPECT_EQ(read[2].pieces, split);
    // The output message is one opaque of 20000 bytes, which the sender's
    // stream writes straight through: its count and its data are sealed
    // apart.
    EXPECT_EQ(read[0].msgtype, QVRSIMD_JOBD_MSG_OUTPUT);
    EXPECT_EQ(read[0].pieces, (std::vector<uint32_t>{4, 20000}));
    EXPECT_EQ(read[1].msgtype, QVRSIMD_JOBD_MSG_PROGRESS);
    EXPECT_EQ(read[1].pieces, (std::vector<uint32_t>{8}));
    EXPECT_EQ(wrote[2].msgtype, SSNCHNL_MSG_EXIT_STATUS);
    EXPECT_EQ(read[6].msgtype, SSNCHNL_MSG_EXIT_ACK);
    EXPECT_EQ(read[6].bodylen, 0u);
    for (const auto &m : wrote)
        EXPECT_TRUE(m.token_sizes_ok);
    for (const auto &m : read)
        EXPECT_TRUE(m.token_sizes_ok);
}

}  // namespace
