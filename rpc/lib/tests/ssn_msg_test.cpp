// Message sessions: one-way and answered messages, sealing, exits, time-outs and peer close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comssl/comssl_crypto.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "rpc/lib/tests/raw_rpc_peer.h"
#include "rpc/lib/tests/xdr_testutil.h"

using xdrtest::session_ctx;

namespace {

// The length of 4 is passed explicitly because the bytes may contain zeros, which would end a C
// string early.
std::string be32(uint32_t v)
{
    uint32_t b = htonl(v);
    return std::string(reinterpret_cast<char *>(&b), 4);
}

// The copy avoids an unaligned read, since the offset may fall anywhere in the string. The caller
// must make sure that four bytes follow `off`.
uint32_t get32(const std::string &s, size_t off)
{
    uint32_t b;
    std::memcpy(&b, s.data() + off, 4);
    return ntohl(b);
}

// Builds a clear message: five big-endian words (type, kind, session id, request id, body length)
// and then the body. msg(10, 0, 77, 1, be32(100)) is 24 bytes long with 4 in its length word. In
// these tests kind 0 wants no reply, 1 wants an answer and 2 is an answer.
std::string msg(uint32_t type, uint32_t kind, uint32_t ssnid, uint32_t reqid,
                const std::string &body = {})
{
    return be32(type) + be32(kind) + be32(ssnid) + be32(reqid) +
           be32(static_cast<uint32_t>(body.size())) + body;
}

bool read_n(int fd, std::string &out, size_t n)
{
    out.resize(n);
    // A stream may deliver fewer bytes than asked for, so reading goes on until n have arrived.
    // End of data, an error or the socket's receive time-out gives false, and `out` then holds
    // just a beginning.
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// A session owns the context it is given (and deletes it): each session
// gets its own copy of the test's context.
ssn_security owned_sec(const gssqjmov1_context &tmpl)
{
    auto *src = const_cast<gssqjmov1_context *>(&tmpl);
    gssqjmov1_buffer_desc tok{0, nullptr};
    gssqjmov1_context *copy = nullptr;
    errinfo *e = gssqjmov1_export_sec_context(&src, &tok);
    // The copy is made by exporting the context to a token and importing that token again, which
    // leaves `tmpl` usable for decrypting in the test. The import is tried only when the export
    // gave a token.
    if (!e)
        e = gssqjmov1_import_sec_context(&tok, &copy);
    gssqjmov1_release_buffer(&tok);
    EXPECT_EQ(nullptr, e);
    err_free(e);
    // After a failure `copy` is still null, and a session refuses a record without a context, so
    // the mistake cannot pass for a working set-up.
    return {copy, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
}

// The session under test takes fd[0] and closes it when destroyed, so the destructor closes fd[1]
// alone. Tests in which no session takes fd[0], or in which its endpoint is taken away, close
// fd[0] themselves.
struct Pair {
    int fd[2];
    Pair()
    {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
        // With a ten-second limit a message that does not come makes read_n fail instead of
        // hanging the test run.
        timeval tv{10, 0};
        setsockopt(fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Pair() { close(fd[1]); }
};

// Sealing leaves the thread's HMAC context behind.
void free_thread_hmac()
{
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    // The null keeps later sealing on this thread, or the thread's end, from using the freed
    // context.
    tv->hmac_ctx = nullptr;
}

// Two sessions over a socket pair, each sealing with its own copy of one context.
struct SealedPair {
    std::vector<unsigned char> key;
    ssnchnl *a = nullptr, *b = nullptr;
    void open(unsigned char fill, uint64_t id)
    {
        key.assign(32, fill);
        gssqjmov1_context ctx = session_ctx(key, id);
        int fd[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
        a = create_msgssn_fd(fd[0], -1, -1);
        b = create_msgssn_fd(fd[1], -1, -1);
        // A failed ASSERT leaves just this method, so the tests call open() inside
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(a && b);
        ssn_security sec_a = owned_sec(ctx), sec_b = owned_sec(ctx);
        // Both ends get copies of one context, so what one session seals the other can open. Each
        // copy belongs to its session from here on.
        ASSERT_EQ(nullptr, a->ops->ssncontrol(a, SSN_CTL_SECURITY, &sec_a));
        ASSERT_EQ(nullptr, b->ops->ssncontrol(b, SSN_CTL_SECURITY, &sec_b));
    }
    ~SealedPair()
    {
        // Either pointer may still be null when open() stopped early.
        if (a)
            a->ops->ssndestroy(a);
        if (b)
            b->ops->ssndestroy(b);
        free_thread_hmac();
    }
};

struct Seen {
    std::vector<std::pair<uint32_t, uint32_t>> got;  // type, body value
};

errinfo *record(ssnchnl *s, void *ud, const ssnchnl_message_header *h)
{
    uint32_t v = 0;
    // An error is passed on instead of swallowed, so dispatch reports it to its caller. Nothing is
    // recorded for a body that did not decode.
    if (errinfo *e = s->ops->getbody(s, &v, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)))
        return e;
    static_cast<Seen *>(ud)->got.emplace_back(h->msgtype, v);
    return nullptr;
}

TEST(SsnMsgSession, OneWayMessagesGoToHandlersThenResponseDecodes)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    Seen seen;
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 10, record, &seen));
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 11, record, &seen));

    std::string req;
    // request() does not return before its answer has come, so the other end has to be played by a
    // second thread.
    std::thread peer([&] {
        // The request takes 24 bytes: the 20-byte header and one word of argument.
        if (!read_n(p.fd[1], req, 24))
            return;
        // Offsets 8 and 12 hold the session and request ids, which the answer must repeat to be
        // accepted.
        uint32_t sid = get32(req, 8), rid = get32(req, 12);
        // The two one-way messages carry session id 77, not the session's own, and still reach
        // their handlers. Of the two type 20 answers, the first has a request id five too high and
        // must not end the wait with its value 1.
        std::string out = msg(10, 0, 77, 1, be32(100)) + msg(11, 0, 77, 2, be32(200)) +
                          // the right session, a stale reqid: skipped
                          msg(20, 2, sid, rid + 5, be32(1)) + msg(20, 2, sid, rid, be32(4242));
        (void)!write(p.fd[1], out.data(), out.size());
    });
    uint32_t arg = 9, resp = 0;
    // Sends type 5 and waits for type 20. Messages of other types that arrive in between go to
    // their callbacks.
    errinfo *e = s->ops->request(s, 5, &arg, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), 20,
                                 &resp, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    // After the join `req` can be read without a race.
    peer.join();
    EXPECT_EQ(nullptr, e) << (e && e->text ? e->text : "");
    EXPECT_EQ(4242u, resp);
    ASSERT_EQ(24u, req.size());
    EXPECT_EQ(5u, get32(req, 0));
    EXPECT_EQ(1u, get32(req, 4));
    EXPECT_EQ(s->ssnid, get32(req, 8));
    // Request ids start at 1 in a new session.
    EXPECT_EQ(1u, get32(req, 12));
    EXPECT_EQ(4u, get32(req, 16));
    EXPECT_EQ(9u, get32(req, 20));
    ASSERT_EQ(2u, seen.got.size());
    EXPECT_EQ(std::make_pair(10u, 100u), seen.got[0]);
    EXPECT_EQ(std::make_pair(11u, 200u), seen.got[1]);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, ExitStatusIsAcknowledgedAndClosesTheSession)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // The exit status 3 comes as a kind 1 message, so the peer expects an answer. No callback is
    // set: the session handles this type itself.
    std::string in = msg(SSNCHNL_MSG_EXIT_STATUS, 1, 0x55, 7, be32(3));
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    std::string ack;
    ASSERT_TRUE(read_n(p.fd[1], ack, 20));
    // The acknowledgement repeats the ids of the message it answers, 0x55 and 7, not the session's
    // own id, and has no body.
    EXPECT_EQ(msg(SSNCHNL_MSG_EXIT_ACK, 2, 0x55, 7), ack);
    ssnchnl_exitinfo info{};
    s->ops->exitinfo(s, &info);
    EXPECT_NE(0, info.closed_at);
    EXPECT_EQ(3u, info.exit_status);
    EXPECT_EQ(1, info.exit_status_known);
    // The tests see three results from pending(): 0 for a closed session, 1 for input already held
    // and 2 for an open session with nothing held.
    EXPECT_EQ(0, s->ops->pending(s));
    errinfo *e = s->ops->sendmsg(s, 10, SSNCHNL_NOREPLY, nullptr, nullptr);
    ASSERT_NE(nullptr, e);
    // The last three digits of an error code carry the reason, so the test strips the rest. A
    // closed session refuses to send.
    EXPECT_EQ(25, e->code % 1000);
    err_free(e);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, PeerCloseAndNegativeLength)
{
    {
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        // Shutting down the write side gives the session an end of data exactly between two
        // messages, where it counts as a normal close.
        shutdown(p.fd[1], SHUT_WR);
        EXPECT_EQ(nullptr, s->ops->dispatch(s));  // end of connection: no error
        EXPECT_EQ(0, s->ops->pending(s));
        s->ops->ssndestroy(s);
    }
    {
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        // The length word 0xffffffff is -1 when read as a signed number. It must be refused as a
        // length, whatever bytes follow it.
        std::string in = be32(10) + be32(0) + be32(1) + be32(1) + be32(0xffffffffu) + "xxxx";
        ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
        errinfo *e = s->ops->dispatch(s);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(11, e->code % 1000);
        err_free(e);
        s->ops->ssndestroy(s);
    }
}

// 10000 bytes written four at a time.
bool_t small_pieces(XDR *x, void *)
{
    // 2500 words of 4 bytes make 10000, more than the 8192 bytes the session gathers before it
    // seals a record.
    for (uint32_t i = 0; i < 2500; ++i)
        if (!__qjmo_xdr_uint32_t(x, &i))
            return FALSE;
    return TRUE;
}

TEST(SsnMsgSession, SealedBodiesSplitAtBufferAndDirectBlocks)
{
    // Each protection level is tried, since the split into records must not depend on the level.
    for (int level = 0; level < GSSQJMOV1_QOP_COUNT; ++level) {
        SCOPED_TRACE(level);
        // The key is as long as the level requires and at least 32 bytes.
        std::vector<unsigned char> key(
            std::max<size_t>(32, gssqjmov1_qop_table[level].required_key_length), 0x5a);
        gssqjmov1_context ctx = session_ctx(key, 0x1234, level);

        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        ssn_security own = owned_sec(ctx);
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &own));

        std::string data(20000, 'd');
        ssnchnl_stdio_msg body{20000, data.data()};
        // The messages are sent from another thread because they may not fit into the socket's
        // buffer; this thread has to read while they are written.
        std::thread tx([&] {
            err_free(s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &body,
                                     reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
            err_free(s->ops->sendmsg(s, 13, SSNCHNL_NOREPLY, nullptr, small_pieces));
        });
        // Reads one sealed message: the clear header, whose length word counts plaintext bytes,
        // and then records of a 4-byte token length and the token. It stops when the plaintext
        // sizes add up to `bodylen`, as the wire carries no count of records.
        auto records = [&](size_t bodylen, std::vector<size_t> &sizes) {
            std::string pre, len, tok;
            ASSERT_TRUE(read_n(p.fd[1], pre, 20));
            EXPECT_EQ(bodylen, get32(pre, 16));
            for (size_t total = 0; total < bodylen;) {
                ASSERT_TRUE(read_n(p.fd[1], len, 4));
                ASSERT_TRUE(read_n(p.fd[1], tok, get32(len, 0)));
                ssn_buffer t{tok.size(), tok.data()}, plain{0, nullptr};
                errinfo *e = ssn_decrypt_buffer(&ctx, &t, &plain);
                ASSERT_EQ(nullptr, e);
                sizes.push_back(plain.length);
                total += plain.length;
                ssn_free_crypt_buffer(&ctx, &plain);
            }
        };
        std::vector<size_t> a, b;
        // 20004 is the 4-byte count plus the 20000 bytes of data.
        records(20004, a);
        records(10000, b);
        tx.join();
        // A block too large for the buffer is sealed directly as one record. The count, which was
        // already buffered, goes before it in a record of its own to keep the order.
        EXPECT_EQ((std::vector<size_t>{4, 20000}), a);
        // Small pieces collect until the buffer is full at 8192 bytes; the remaining 1808 form the
        // last record.
        EXPECT_EQ((std::vector<size_t>{8192, 1808}), b);
        s->ops->ssndestroy(s);
    }
    free_thread_hmac();
}

errinfo *take_stdio(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    // The null data pointer asks the XDR routine to allocate the memory. It is freed below whether
    // or not decoding succeeded, because a failed decode may have allocated already.
    ssnchnl_stdio_msg m{0, nullptr};
    errinfo *e = s->ops->getbody(s, &m, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
    if (!e)
        static_cast<std::string *>(ud)->assign(m.data, m.len);
    std::free(m.data);
    return e;
}

TEST(SsnMsgSession, SealedMessagesRoundTripBetweenSessions)
{
    SealedPair sp;
    ASSERT_NO_FATAL_FAILURE(sp.open(0x33, 0x99));
    ssnchnl *a = sp.a, *b = sp.b;
    std::string got;
    ASSERT_EQ(nullptr, ssncommon_set_callback(b, 12, take_stdio, &got));
    std::string data(30000, 0);
    // Varying bytes reveal records that are lost, repeated or swapped, which a body of equal bytes
    // would hide.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ssnchnl_stdio_msg body{static_cast<uint32_t>(data.size()), data.data()};
    // A 30000-byte message may not fit into the socket buffer, so the sender runs beside the
    // dispatch that reads it.
    std::thread tx([&] {
        err_free(a->ops->sendmsg(a, 12, SSNCHNL_NOREPLY, &body,
                                 reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
    });
    // One dispatch takes one whole message, however many records it was sealed in.
    EXPECT_EQ(nullptr, b->ops->dispatch(b));
    tx.join();
    EXPECT_EQ(data, got);
}

TEST(SsnMsgSession, UnhandledRequestIsAnsweredWithNotUnderstood)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // The first message wants no reply and has a body, the second wants an answer. Neither type
    // has a callback.
    std::string in = msg(30, 0, 3, 1, be32(1)) + msg(31, 1, 3, 2);
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    // The 4-byte body has to be discarded along with its message, or the next header would be read
    // from the wrong place.
    EXPECT_EQ(nullptr, s->ops->dispatch(s));  // one-way: dropped
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    std::string out;
    ASSERT_TRUE(read_n(p.fd[1], out, 20));
    // The first thing on the wire answers request 2 of session 3, so nothing was sent for the
    // one-way message before it.
    EXPECT_EQ(msg(SSNCHNL_MSG_NOT_UNDERSTOOD, 2, 3, 2), out);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, QuietPeerTimesOutAndEndpointCanBeSwapped)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // One second is enough here, as the peer sends nothing and the dispatch is meant to run into
    // its limit.
    timeval tv{1, 0};
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &tv));
    errinfo *e = s->ops->dispatch(s);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(ETIMEDOUT, e->code % 1000);
    err_free(e);
    EXPECT_EQ(2, s->ops->pending(s));  // still open

    ioabstraction *io = nullptr;
    // The endpoint now belongs to the caller. The session stays alive but has nothing to read
    // from, so dispatch fails with EINVAL.
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    ASSERT_NE(nullptr, io);
    e = s->ops->dispatch(s);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code % 1000);
    err_free(e);
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io));
    // A session that already has an endpoint refuses another. The refusal leaves `io` with the
    // session, as the messages further down show.
    e = s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io);
    ASSERT_NE(nullptr, e);
    err_free(e);
    e = s->ops->ssncontrol(s, 5, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code % 1000);
    err_free(e);
    // The swapped-back endpoint still carries messages.
    std::string in = msg(SSNCHNL_MSG_KEEPALIVE, 0, 1, 1);
    ASSERT_EQ(20, write(p.fd[1], in.data(), in.size()));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    EXPECT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_KEEPALIVE, nullptr));
    std::string out;
    ASSERT_TRUE(read_n(p.fd[1], out, 20));
    // The request id is still 1: neither the failed calls nor the received message used up an id.
    EXPECT_EQ(msg(SSNCHNL_MSG_KEEPALIVE, 0, s->ssnid, 1), out);
    s->ops->ssndestroy(s);
}

errinfo *answer(ssnchnl *s, void *, const ssnchnl_message_header *)
{
    uint32_t v = 0;
    // The body is decoded before anything is sent; a failure here sends no answer and goes back
    // through dispatch.
    if (errinfo *e = s->ops->getbody(s, &v, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)))
        return e;
    v *= 2;
    // No ids are passed for the answer. The session takes them from the message it is handling, so
    // this works from inside the handler of that request.
    return s->ops->sendmsg(s, 21, SSNCHNL_RESPONSE, &v,
                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
}

TEST(SsnMsgSession, SealedRequestGetsItsResponseFromAPeerSession)
{
    SealedPair sp;
    ASSERT_NO_FATAL_FAILURE(sp.open(0x44, 0x77));
    ssnchnl *a = sp.a, *b = sp.b;
    ASSERT_EQ(nullptr, ssncommon_set_callback(b, 20, answer, nullptr));
    errinfo *peer_err = nullptr;
    // A single dispatch on the peer covers the whole exchange: it reads the request, runs `answer`
    // and sends the response. Its result is looked at after the join.
    std::thread peer([&] { peer_err = b->ops->dispatch(b); });
    uint32_t arg = 21, resp = 0;
    errinfo *e = a->ops->request(a, 20, &arg, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), 21,
                                 &resp, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    peer.join();
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(nullptr, peer_err);
    // 21 went out and was doubled by the peer.
    EXPECT_EQ(42u, resp);
}

// ---- creation ----

bool fd_open(int fd)
{
    // Reading the descriptor flags has no side effects and fails for a closed descriptor. A number
    // reused by a later open would count as open, so the check belongs right after the close it
    // tests.
    return fcntl(fd, F_GETFD) != -1;
}

struct TmpDir {
    std::string path;
    TmpDir()
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char t[] = "/tmp/ssnmsgXXXXXX";
        EXPECT_NE(nullptr, mkdtemp(t));
        path = t;
    }
    ~TmpDir() { std::filesystem::remove_all(path); }
    int lockfile(const char *name) const
    {
        // Two calls with the same name open the file twice. The lock test needs this to have one
        // descriptor for the session and a separate one to look at the locks with.
        return open((path + "/" + name).c_str(), O_RDWR | O_CREAT, 0600);
    }
};

// Whether another open file description of the file sees a write lock on
// byte 0. It stays open: closing any descriptor of a file drops the
// process's record locks on it.
bool locked_elsewhere(int probe)
{
    // The zeroed structure matters: F_OFD_GETLK demands that l_pid is 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    // An ordinary F_GETLK would ignore locks held by this same process. The open-file-description
    // form reports them, and it writes F_UNLCK when nothing stands in the way.
    return fcntl(probe, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

TEST(SsnMsgCreate, FromEnvironmentText)
{
    Pair p;
    TmpDir dir;
    // The session gets rl and sl; the probes open the same two files again and stay open until the
    // end.
    int rl = dir.lockfile("req"), sl = dir.lockfile("send");
    int rprobe = dir.lockfile("req"), sprobe = dir.lockfile("send");
    ASSERT_TRUE(rl >= 0 && sl >= 0 && rprobe >= 0 && sprobe >= 0);
    const std::string fd = std::to_string(p.fd[0]);
    struct Case {
        std::string text;
        bool ok;
        int req, send;
    } cases[] = {
        {fd + ":-1:-1", true, -1, -1},
        {fd + ":" + std::to_string(rl) + ":" + std::to_string(sl), true, rl, sl},
        {fd + ":4", false, 0, 0},
        {fd + ":" + std::to_string(rl) + ":-1", false, 0, 0},  // one lock only
        {fd + ":-1:-1:7", false, 0, 0},
        {fd + ":-1:-1x", false, 0, 0},
        {"x:-1:-1", false, 0, 0},
        {"", false, 0, 0},
        {"-1:-1:-1", false, 0, 0},
        {"99999999999:-1:-1", false, 0, 0},
    };
    // All rows use the same descriptor, so every row must leave it open, whether a session was
    // created or not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        errno = 0;
        ssnchnl *s = create_msgssn_envstring(c.text.c_str());
        if (!c.ok) {
            EXPECT_EQ(nullptr, s);
            // Text that is malformed, out of range or names just one of the two locks is refused
            // as an invalid argument, not as a system error.
            EXPECT_EQ(EINVAL, errno);
            EXPECT_TRUE(fd_open(p.fd[0]));  // a failed creation leaves the descriptor
            continue;
        }
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(p.fd[0], s->fds[0]);
        EXPECT_EQ(c.req, s->fds[1]);
        EXPECT_EQ(c.send, s->fds[2]);
        EXPECT_EQ(s, ssn_find(s));
        if (c.req != -1) {
            // In this mask 2 names the request lock, 4 the send lock, and an added 1 turns locking
            // into release. So 2|4 takes both, 4|1 gives back the send lock alone, and 2|1 then
            // gives back the request lock.
            int mask = 2 | 4;
            ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_LOCK, &mask));
            EXPECT_TRUE(locked_elsewhere(rprobe));
            EXPECT_TRUE(locked_elsewhere(sprobe));
            mask = 4 | 1;
            ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_LOCK, &mask));
            EXPECT_TRUE(locked_elsewhere(rprobe));
            EXPECT_FALSE(locked_elsewhere(sprobe));
            mask = 2 | 1;
            ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_LOCK, &mask));
            EXPECT_FALSE(locked_elsewhere(rprobe));
        }
        // A message goes out with the locks taken and released around it.
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_KEEPALIVE, nullptr));
        std::string out;
        ASSERT_TRUE(read_n(p.fd[1], out, 20));
        EXPECT_EQ(msg(SSNCHNL_MSG_KEEPALIVE, 0, s->ssnid, 1), out);
        EXPECT_FALSE(locked_elsewhere(sprobe));
        // Take the endpoint back so the descriptor survives for the next case.
        ioabstraction *io = nullptr;
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
        // Destroying the endpoint would close the socket, so closing is switched off first. After
        // that the session has no endpoint left and its own destruction leaves the descriptor
        // alone.
        int keep = 0;
        io->ops->control(io, IOABS_CTL_SET_CLOSE_ON_DESTROY, &keep);
        io->ops->destroy(io);
        s->ops->ssndestroy(s);
        EXPECT_EQ(nullptr, ssn_find(s));
    }
    EXPECT_EQ(nullptr, create_msgssn_envstring(nullptr));
    EXPECT_EQ(nullptr, create_msgssn_fd(-1, -1, -1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, create_msgssn_ioabs(nullptr, -1, -1));
    EXPECT_EQ(EINVAL, errno);
    // The descriptor came through every row and belongs to the test again.
    close(p.fd[0]);
    close(rl);
    close(sl);
    close(rprobe);
    close(sprobe);
}

TEST(SsnMsgCreate, CopyVariableRecordsTheRawBytesOfBothDirections)
{
    Pair p;
    TmpDir dir;
    std::string prefix = dir.path + "/chan.";
    // The variable is set just for the creation. The traffic below is still recorded, which shows
    // that it is read when the session is created.
    setenv("QVR_COPY_SSNCHNL_MSGS", prefix.c_str(), 1);
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    unsetenv("QVR_COPY_SSNCHNL_MSGS");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(p.fd[0], s->fds[0]);
    // The first message is one the session handles itself, so the copy must also hold messages
    // that no callback sees.
    std::string in = msg(SSNCHNL_MSG_KEEPALIVE, 0, 9, 1) + msg(40, 0, 9, 2, be32(77));
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    Seen seen;
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 40, record, &seen));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    ASSERT_EQ(1u, seen.got.size());
    uint32_t v = 5;
    ASSERT_EQ(nullptr, s->ops->sendmsg(s, 41, SSNCHNL_NOREPLY, &v,
                                       reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)));
    std::string out;
    ASSERT_TRUE(read_n(p.fd[1], out, 24));
    // The session is destroyed before the copies are read, so that both files are complete.
    s->ops->ssndestroy(s);

    std::string read_copy, wrote_copy;
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
        std::string name = e.path().filename().string();
        std::ifstream f(e.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ++files;
        // rfind with start position 0 matches at the beginning alone, so this is a prefix test.
        // The rest of the file name is left open.
        if (name.rfind("chan.read.", 0) == 0)
            read_copy = body;
        else if (name.rfind("chan.wrote.", 0) == 0)
            wrote_copy = body;
    }
    EXPECT_EQ(2, files);
    EXPECT_EQ(in, read_copy);
    // The written copy holds exactly the 24 bytes the peer read, so receiving the keep-alive
    // message sent nothing back.
    EXPECT_EQ(out, wrote_copy);
    EXPECT_EQ(msg(41, 0, get32(out, 8), 1, be32(5)), out);
}

TEST(SsnMsgCreate, UncreatableCopyFilesFailTheCreationAndLeaveTheDescriptor)
{
    Pair p;
    setenv("QVR_COPY_SSNCHNL_MSGS", "/nonexistent-dir-for-ssn-copies/x.", 1);
    errno = 0;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    // errno is saved at once, because unsetenv and the checks may change it.
    int e = errno;
    unsetenv("QVR_COPY_SSNCHNL_MSGS");
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(ENOENT, e);
    EXPECT_TRUE(fd_open(p.fd[0]));
    // A creation that fails late must also take its entry out of the thread's registry.
    EXPECT_EQ(0u, get_rpc_t_varp()->ssn_registered);
    close(p.fd[0]);
}

// ---- control requests ----

TEST(SsnMsgControl, MessagesTimeOutsAndInvalidRequests)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    const uint32_t id = s->ssnid;
    struct Case {
        int request;
        std::string wire;
    } sends[] = {
        {SSN_CTL_KEEPALIVE, msg(SSNCHNL_MSG_KEEPALIVE, 0, id, 1)},
        {SSN_CTL_USERMSG6, msg(6, 0, id, 2)},
        {SSN_CTL_NOT_UNDERSTOOD, msg(SSNCHNL_MSG_NOT_UNDERSTOOD, 2, 0, 0)},
    };
    for (const Case &c : sends) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, c.request, nullptr));
        std::string out;
        ASSERT_TRUE(read_n(p.fd[1], out, c.wire.size()));
        EXPECT_EQ(c.wire, out);
    }
    // These numbers, among them gaps between the valid requests, must be refused with an error and
    // not ignored.
    for (int bad : {0, 5, 8, 10, 18, -1, 1000}) {
        SCOPED_TRACE(bad);
        errinfo *e = s->ops->ssncontrol(s, bad, nullptr);
        ASSERT_NE(nullptr, e);
        // The error code is taken apart by digits: the part above 10000 is 1 here, and the last
        // three digits are the errno value.
        EXPECT_EQ(1, e->code / 10000);
        EXPECT_EQ(EINVAL, e->code % 1000);
        err_free(e);
    }
    timeval tv{};
    // A new session starts with a time-out of 240 seconds.
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_GET_TIMEOUT, &tv));
    EXPECT_EQ(240, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
    timeval set{7, 5};
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &set));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_GET_TIMEOUT, &tv));
    EXPECT_EQ(7, tv.tv_sec);
    EXPECT_EQ(5, tv.tv_usec);
    // No limit: the time-out stays recorded but waits are unbounded.
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, nullptr));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_GET_TIMEOUT, &tv));
    EXPECT_EQ(7, tv.tv_sec);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgControl, QueuedWritesOnAFullSocket)
{
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    // Small buffers on both sides make sure that the message below cannot fit into the socket.
    int small = 4096;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ssnchnl *s = create_msgssn_fd(fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // The argument is a pointer to the mode, and 0 is the value that turns queueing on.
    int on = 0;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED_MODE, &on));
    int queued = -1;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED, &queued));
    EXPECT_EQ(0, queued);

    std::string data(200000, 'q');
    ssnchnl_stdio_msg body{static_cast<uint32_t>(data.size()), data.data()};
    // Without the queue this would block for ever: nobody reads yet.
    ASSERT_EQ(nullptr, s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &body,
                                       reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED, &queued));
    // The whole message is 200024 bytes: 20 of header, 4 of count and 200000 of data.
    const size_t total = 20 + 4 + data.size();
    // Part of the message went straight into the socket and the rest waits in the queue, so the
    // figure lies strictly between nothing and everything.
    EXPECT_GT(queued, 0);
    EXPECT_LT(static_cast<size_t>(queued), total);
    rpc_t_varp *b = get_rpc_t_varp();
    EXPECT_TRUE(b->ssn_pollfd[0].events & POLLOUT);  // told that output waits

    std::string got, piece;
    // All that has left the queue is in the socket, so exactly this many bytes can be read without
    // waiting. It empties the socket and makes room for the flush.
    ASSERT_TRUE(read_n(fd[1], piece, total - static_cast<size_t>(queued)));
    got += piece;
    int before = queued;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED, &queued));
    EXPECT_LT(queued, before);
    while (queued > 0) {
        // Reading one byte a turn often leaves little or no new room, so a flush that can move
        // hardly anything must keep the remaining bytes and their order.
        ASSERT_TRUE(read_n(fd[1], piece, 1));
        got += piece;
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED, &queued));
    }
    // Once the queue is empty the poll entry must stop asking for POLLOUT, or a poll loop would
    // wake up all the time on a writable socket.
    EXPECT_FALSE(b->ssn_pollfd[0].events & POLLOUT);
    ASSERT_TRUE(read_n(fd[1], piece, total - got.size()));
    got += piece;
    EXPECT_EQ(msg(12, 0, s->ssnid, 1, be32(static_cast<uint32_t>(data.size())) + data), got);
    // 1 turns the queue off; other values change nothing.
    int off = 1, other = 7;
    EXPECT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED_MODE, &off));
    EXPECT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED_MODE, &other));
    // Without an endpoint the three fail.
    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    // All three requests act on the endpoint's queue, so they have to report an error while the
    // session has no endpoint.
    for (int rq : {SSN_CTL_QUEUED_MODE, SSN_CTL_FLUSH, SSN_CTL_QUEUED}) {
        int arg = 0;
        errinfo *e = s->ops->ssncontrol(s, rq, &arg);
        EXPECT_NE(nullptr, e) << rq;
        err_free(e);
    }
    // With the endpoint back, destroying the session closes fd[0] again.
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io));
    s->ops->ssndestroy(s);
    close(fd[1]);
}

TEST(SsnMsgControl, IncompleteSecurityRecordLeavesEncryptionAsItWas)
{
    std::vector<unsigned char> key(32, 0x21);
    gssqjmov1_context ctx = session_ctx(key, 0x31);
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // Sends one word and tells from the bytes how it went out. The length word is 4 either way, so
    // the next word decides: equal to `v` it is the body itself, otherwise it is the length of a
    // sealed token. `v` must therefore differ from any token length.
    auto send_and_read = [&](uint32_t v) {
        EXPECT_EQ(nullptr, s->ops->sendmsg(s, 50, SSNCHNL_NOREPLY, &v,
                                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)));
        std::string pre, rest;
        EXPECT_TRUE(read_n(p.fd[1], pre, 20));
        EXPECT_EQ(4u, get32(pre, 16));
        EXPECT_TRUE(read_n(p.fd[1], rest, 4));
        if (get32(rest, 0) == v)
            return std::string("plain");
        std::string tok;
        EXPECT_TRUE(read_n(p.fd[1], tok, get32(rest, 0)));
        ssn_buffer t{tok.size(), tok.data()}, plain{0, nullptr};
        errinfo *e = ssn_decrypt_buffer(&ctx, &t, &plain);
        // The result is worked out before the buffer it looks into is released below.
        std::string r = !e && plain.length == 4 &&
                                get32(std::string(static_cast<char *>(plain.value), 4), 0) == v
                            ? "sealed"
                            : "garbage";
        err_free(e);
        ssn_free_crypt_buffer(&ctx, &plain);
        return r;
    };
    // Each record lacks one of its four parts. Three of them point to the test's own context on
    // the stack, so a refused record must not be taken over or deleted.
    ssn_security partial[] = {
        {nullptr, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer},
        {&ctx, nullptr, ssn_decrypt_buffer, ssn_free_crypt_buffer},
        {&ctx, ssn_encrypt_buffer, nullptr, ssn_free_crypt_buffer},
        {&ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, nullptr},
    };
    // The first pass starts from a plain session, the second from a sealed one, to show that a
    // refused record changes neither state.
    for (int sealed = 0; sealed < 2; ++sealed) {
        if (sealed) {
            ssn_security own = owned_sec(ctx);
            ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &own));
        }
        for (ssn_security &bad : partial) {
            errinfo *e = s->ops->ssncontrol(s, SSN_CTL_SECURITY, &bad);
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(104889, e->structext.id);
            EXPECT_EQ(1, e->code / 10000);
            EXPECT_EQ(EINVAL, e->code % 1000);
            EXPECT_STREQ("Unable to set security context: invalid input", e->text);
            err_free(e);
            // Sending after each refusal proves that the earlier setting still works, not just
            // that an error came back.
            EXPECT_EQ(sealed ? "sealed" : "plain", send_and_read(0x01020304));
        }
    }
    // None switches sealing off (and deletes the session's context).
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, nullptr));
    EXPECT_EQ("plain", send_and_read(9));
    // Replacing a record frees the one it replaces (checked by the leak checker).
    ssn_security one = owned_sec(ctx), two = owned_sec(ctx);
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &one));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &two));
    EXPECT_EQ("sealed", send_and_read(11));
    s->ops->ssndestroy(s);
    free_thread_hmac();
}

int Hook_calls;
void count_hook(ssnchnl *)
{
    ++Hook_calls;
}

TEST(SsnMsgControl, ReregisterAddsPollOutForQueuedOutputAndDestroyRunsTheHook)
{
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    int small = 4096;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ssnchnl *s = create_msgssn_fd(fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    Hook_calls = 0;
    s->destroy_hook = count_hook;
    rpc_t_varp *mine = get_rpc_t_varp();
    // Another thread's registry: empty, then holding the session.
    int ok = -1;
    short events = 0;
    // The second thread has a block of its own, so the session can be entered in a registry other
    // than the one it was created in.
    std::thread([&] {
        rpc_t_varp *other = get_rpc_t_varp();
        ok = s->ops->reregister_varp(s, other);
        events = other->ssn_pollfd[0].events;
        // The entry has to go before the thread ends, because the end of a thread destroys the
        // sessions still in its registry and this one is used further on.
        ssn_unregister_varp(s, other);
    }).join();
    EXPECT_EQ(1, ok);
    // Nothing is queued yet, so the entry asks for the basic events alone.
    EXPECT_EQ(SSN_POLL_EVENTS, events);

    int on = 0;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_QUEUED_MODE, &on));
    std::string data(100000, 'r');
    ssnchnl_stdio_msg body{static_cast<uint32_t>(data.size()), data.data()};
    ASSERT_EQ(nullptr, s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &body,
                                       reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
    // Removing the entry and adding it again makes the session work out its events anew. With
    // output waiting in the queue, POLLOUT has to be among them.
    ASSERT_EQ(1, ssn_unregister(s));
    ASSERT_EQ(1, s->ops->reregister(s));
    EXPECT_EQ(SSN_POLL_EVENTS | POLLOUT, mine->ssn_pollfd[0].events);
    // Without an endpoint it cannot tell what is queued.
    ioabstraction *io = nullptr;
    ASSERT_EQ(1, ssn_unregister(s));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    // The call fails and leaves the session unregistered; it works again once the endpoint is
    // back.
    EXPECT_EQ(0, s->ops->reregister(s));
    EXPECT_EQ(nullptr, ssn_find(s));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io));
    ASSERT_EQ(1, s->ops->reregister(s));
    // The block is named explicitly here. The entry must leave exactly that registry, and the hook
    // must run once.
    s->ops->ssndestroy_varp(s, mine);
    EXPECT_EQ(1, Hook_calls);
    EXPECT_EQ(0u, mine->ssn_registered);
    close(fd[1]);
}

// ---- thread end ----

TEST(SsnMsgThread, SessionsLeftInAThreadRegistryEndWithTheThread)
{
    Pair p;
    TmpDir dir;
    int rl = dir.lockfile("req"), sl = dir.lockfile("send");
    uint32_t id = 0;
    std::thread([&] {
        // The session is deliberately not destroyed: the thread ends with it still registered,
        // under its channel and both lock descriptors. It must be destroyed once and not once for
        // each entry.
        ssnchnl *a = create_msgssn_fd(p.fd[0], rl, sl);  // three registry entries
        ASSERT_NE(nullptr, a);
        id = a->ssnid;
    }).join();
    ASSERT_NE(0u, id);
    // The thread's end closed the channel: the peer reads end of data.
    char c;
    EXPECT_EQ(0, read(p.fd[1], &c, 1));
    EXPECT_FALSE(fd_open(p.fd[0]));
    EXPECT_TRUE(fd_open(rl));  // lock descriptors stay their owner's
    close(rl);
    close(sl);
}

// ---- from a client handle ----

using rpctest::RawRpcPeer;

constexpr timeval kCallWait{10, 0};

TEST(SsnMsgClient, ClientHandleBecomesASessionOnItsSocket)
{
    RawRpcPeer peer;
    bool peer_ok = false, peer_eof = false;
    std::thread th([&] {
        // Accepts a connection, answers one ordinary call with empty results and returns the open
        // connection, or a negative number when that failed.
        int c = peer.answer_one_call("");
        if (c < 0)
            return;
        std::string req;
        if (read_n(c, req, 24) && get32(req, 0) == 20 && get32(req, 4) == 1) {
            // Answers with type 21 and twice the argument, repeating the ids from offsets 8 and
            // 12.
            std::string resp = msg(21, 2, get32(req, 8), get32(req, 12), be32(get32(req, 20) * 2));
            peer_ok = write(c, resp.data(), resp.size()) == static_cast<ssize_t>(resp.size());
        }
        char b;
        // This read returns when the client side closes, which is how the test learns that the
        // session's destruction really closed the connection.
        peer_eof = read(c, &b, 1) == 0;
        close(c);
    });
    // -1 asks the client to open and connect a socket of its own.
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(peer.sa(), 0x20000099, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    // A real call is made first, so the session starts on a connection that has already carried a
    // request and a reply.
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr, kCallWait));
    int fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_FD, &fd));
    ssnchnl *s = create_msgssn_CLIENT(cl, -1, -1);  // the handle is gone after this
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(fd, s->fds[0]);
    EXPECT_EQ(s, ssn_find(s));
    uint32_t arg = 21, resp = 0;
    errinfo *e = s->ops->request(s, 20, &arg, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), 21,
                                 &resp, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    EXPECT_EQ(nullptr, e) << (e && e->text ? e->text : "");
    err_free(e);
    EXPECT_EQ(42u, resp);
    // The session has to go before the join, since the peer thread waits for the connection to
    // close.
    s->ops->ssndestroy(s);
    th.join();
    EXPECT_TRUE(peer_ok);
    EXPECT_TRUE(peer_eof);  // the session owned the socket and closed it
    EXPECT_FALSE(fd_open(fd));
}

// A message that reached the socket right behind the reply, in the same
// write, has been read ahead by the handle's record stream; the session gets
// it intact, whether it is served through the registry's poll (the socket
// itself has nothing left to report) or awaited directly, and also when only
// its first part was read ahead.
struct Collected {
    // Counting the calls shows a message that was delivered twice, which the text alone might not.
    int calls = 0;
    uint32_t type = 0;
    std::string body;
};

errinfo *collect(ssnchnl *s, void *ud, const ssnchnl_message_header *h)
{
    auto *c = static_cast<Collected *>(ud);
    ++c->calls;
    c->type = h->msgtype;
    char buf[4096];
    for (;;) {
        // getdata gets the addresses of the pointer and the size and may change both, so the bytes
        // are taken from `p` and not from `buf`. Both are set anew in each turn. A size of 0 or a
        // null pointer marks the end of the body.
        char *p = buf;
        int64_t n = sizeof buf;
        if (errinfo *e = s->ops->getdata(s, &p, &n))
            return e;
        if (n <= 0 || !p)
            return nullptr;
        c->body.append(p, static_cast<size_t>(n));
    }
}

// Receives one message of type 30 on a session by the given route.
enum Route { VIA_POLL, VIA_GETMSG };

void receive_one(ssnchnl *s, Route route, Collected &got)
{
    timeval quick{2, 0};  // only bounds a failure
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &quick));
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, collect, &got));
    if (route == VIA_POLL) {
        // This check comes before the poll because servicing the session uses up what it holds.
        EXPECT_EQ(1, s->ops->pending(s));  // held, although the socket has nothing
        EXPECT_EQ(1, ssn_poll(2000));
    } else {
        // 30 goes to its handler on the way to 31.
        uint32_t v = 0;
        // Waiting for type 31 makes the session read type 30 first and hand it to `collect`, so
        // one call tests both messages.
        errinfo *e = s->ops->getmsg(s, 31, nullptr, &v,
                                    reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
        EXPECT_EQ(nullptr, e) << (e && e->text ? e->text : "");
        err_free(e);
        EXPECT_EQ(9u, v);
    }
}

TEST(SsnMsgClient, BytesReadAheadBehindTheReplyReachTheSession)
{
    struct Case {
        const char *name;
        size_t body;
        Route route;
    } cases[] = {
        {"small message, registry poll", 8, VIA_POLL},
        {"small message, awaited", 8, VIA_GETMSG},
        {"message longer than the read-ahead", 20000, VIA_POLL},
    };
    // 8 bytes fit into the read-ahead whole. Of 20000 bytes just a first part was read ahead, so
    // the session has to join the held bytes to those still in the socket.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.body, '\0');
        // A pattern of 23 letters does not line up with buffer sizes that are powers of two, so a
        // block that is lost or repeated changes the text.
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 23);
        // The next message, of type 31, ends the awaited route.
        const std::string first = msg(30, 0, 0x77, 1, body);
        const std::string second = msg(31, 0, 0x77, 2, be32(9));
        RawRpcPeer peer;
        bool peer_eof = false;
        std::thread th([&] {
            int sock = peer.answer_one_call("", nullptr, first);
            if (sock < 0)
                return;
            // The second message is sent for the awaited route alone. On the poll route it would
            // stay unread and spoil the final check that nothing is held.
            if (c.route == VIA_GETMSG)
                (void)!write(sock, second.data(), second.size());
            char b;
            peer_eof = read(sock, &b, 1) == 0;
            close(sock);
        });
        int sock = -1;
        CLIENT *cl = __qjmo_clnttcp_create(peer.sa(), 0x20000099, 1, &sock, 0, 0);
        ASSERT_NE(nullptr, cl);
        ASSERT_EQ(RPC_SUCCESS,
                  CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr, kCallWait));
        ssnchnl *s = create_msgssn_CLIENT(cl, -1, -1);
        ASSERT_NE(nullptr, s);
        Collected got;
        receive_one(s, c.route, got);
        EXPECT_EQ(1, got.calls);
        EXPECT_EQ(30u, got.type);
        EXPECT_EQ(body, got.body);
        // The held message must be gone after delivery, or the session would be reported ready
        // again and again.
        EXPECT_EQ(2, s->ops->pending(s));  // nothing more held
        s->ops->ssndestroy(s);
        th.join();
        EXPECT_TRUE(peer_eof);
    }
}

// A reply whose results the caller left undecoded: the rest of that record
// is not the channel's, what follows it is.
TEST(SsnMsgClient, UndecodedRestOfTheReplyIsSkipped)
{
    const std::string next = msg(30, 0, 0x77, 1, be32(0x5151));
    RawRpcPeer peer;
    std::thread th([&] {
        // The reply carries three words of results, 12 bytes, but the call below decodes none of
        // them. The session has to step over these bytes before it can find the header of `next`.
        int sock = peer.answer_one_call(be32(1) + be32(2) + be32(3), nullptr, next);
        if (sock < 0)
            return;
        // The peer keeps the connection open until the client side closes it, so the session does
        // not meet an end of data early.
        char b;
        (void)!read(sock, &b, 1);
        close(sock);
    });
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(peer.sa(), 0x20000099, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr, kCallWait));
    ssnchnl *s = create_msgssn_CLIENT(cl, -1, -1);
    ASSERT_NE(nullptr, s);
    Collected got;
    receive_one(s, VIA_POLL, got);
    EXPECT_EQ(1, got.calls);
    EXPECT_EQ(be32(0x5151), got.body);
    s->ops->ssndestroy(s);
    th.join();
}

// A handle whose control requests can be made to fail.
struct FakeClient {
    // This must stay the first member: the functions below get a CLIENT pointer and cast it back
    // to the whole structure.
    CLIENT cl{};
    int fd = -1;
    // 0 lets the requests below succeed.
    unsigned fail_request = 0;
    int destroyed = 0;
    int nclose = 0;
};

bool_t fake_control(CLIENT *c, unsigned int rq, void *arg)
{
    auto *f = reinterpret_cast<FakeClient *>(c);
    // The chosen failure is looked at first, so it overrides the normal answer to that request.
    if (rq == f->fail_request)
        return FALSE;
    if (rq == CLGET_FD) {
        *static_cast<int *>(arg) = f->fd;
        return TRUE;
    }
    if (rq == CLSET_FD_NCLOSE) {
        ++f->nclose;
        return TRUE;
    }
    return FALSE;
}

void fake_destroy(CLIENT *c)
{
    // The object lives on the test's stack, so destruction is just counted and nothing is freed.
    ++reinterpret_cast<FakeClient *>(c)->destroyed;
}

const clnt_ops Fake_clnt_ops = {nullptr, nullptr, nullptr, nullptr, fake_destroy, fake_control};

TEST(SsnMsgClient, FailedControlRequestsLeaveTheHandleAndItsSocket)
{
    EXPECT_EQ(nullptr, create_msgssn_CLIENT(nullptr, -1, -1));
    EXPECT_EQ(EINVAL, errno);
    // The first two rows fail at the two requests the creation depends on, and 0 is the row in
    // which both succeed.
    for (unsigned failing :
         {static_cast<unsigned>(CLGET_FD), static_cast<unsigned>(CLSET_FD_NCLOSE), 0u}) {
        SCOPED_TRACE(failing);
        Pair p;
        FakeClient f;
        f.cl.cl_ops = &Fake_clnt_ops;
        f.fd = p.fd[0];
        f.fail_request = failing;
        errno = 0;
        ssnchnl *s = create_msgssn_CLIENT(&f.cl, -1, -1);
        if (failing) {
            EXPECT_EQ(nullptr, s);
            EXPECT_EQ(EINVAL, errno);
            // The caller still owns the handle after a failure, so it must not have been
            // destroyed, and its socket must still be open.
            EXPECT_EQ(0, f.destroyed);
            EXPECT_TRUE(fd_open(p.fd[0]));
            EXPECT_EQ(0u, get_rpc_t_varp()->ssn_registered);
            close(p.fd[0]);
        } else {
            ASSERT_NE(nullptr, s);
            // The handle is told not to close its socket before it is destroyed. Without that the
            // session would be left with a closed descriptor.
            EXPECT_EQ(1, f.nclose);
            EXPECT_EQ(1, f.destroyed);
            s->ops->ssndestroy(s);
            EXPECT_FALSE(fd_open(p.fd[0]));
        }
    }
}

// ---- from a service request ----

struct FakeXprt {
    // The transport's xp_p1 field is pointed back at this structure, which is how the control
    // function finds its settings.
    SVCXPRT x{};
    bool answers_crypt = true;
    int crypt = 0;
    bool answers_ctx = true;
    gssqjmov1_context *ctx = nullptr;
};

bool_t fake_xp_control(SVCXPRT *x, int rq, void *arg)
{
    auto *f = static_cast<FakeXprt *>(x->xp_p1);
    if (rq == SVC_CTL_GET_CRYPT && f->answers_crypt) {
        *static_cast<int *>(arg) = f->crypt;
        return TRUE;
    }
    // The pointer handed out is the test's own context. The tests still decrypt with it after the
    // session has been created, so the session must work with a copy.
    if (rq == SVC_CTL_GET_GSSCTX && f->answers_ctx) {
        *static_cast<void **>(arg) = f->ctx;
        return TRUE;
    }
    // Requests not answered above, among them the one for the record stream, give FALSE. The
    // session then has no read-ahead to take over.
    return FALSE;
}

const svc_xprt_ops Fake_xprt_ops = {nullptr, nullptr,         nullptr, nullptr,
                                    nullptr, fake_xp_control, nullptr};

int Entries_destroyed;

void entry_destroy_varp(ssnchnl *s, rpc_t_varp *b)
{
    ++Entries_destroyed;
    // The entry leaves the registry before its memory goes, otherwise the registry would keep a
    // pointer to freed memory.
    ssn_unregister_varp(s, b);
    std::free(s);
}
void entry_destroy(ssnchnl *s)
{
    // The form without a block means the calling thread's registry.
    entry_destroy_varp(s, get_rpc_t_varp());
}

// A function sets the two slots by name and leaves the others null, so the table does not depend
// on their order in the structure.
ssnchnl_ops entry_ops()
{
    ssnchnl_ops o{};
    o.ssndestroy = entry_destroy;
    o.ssndestroy_varp = entry_destroy_varp;
    return o;
}
const ssnchnl_ops Entry_ops = entry_ops();

// A transport that cannot be asked for its stream (no operations, or no
// control operation) still hands its socket over; there is just no
// read-ahead to pass on.
TEST(SsnMsgSvcReq, TransportWithoutControlStillBecomesASession)
{
    uint32_t gids[1] = {5};
    char machine[] = "hostx";
    authunix_parms unix_cred{1, machine, 10, 20, 1, gids};
    const svc_xprt_ops no_control = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const svc_xprt_ops *ops : {static_cast<const svc_xprt_ops *>(nullptr), &no_control}) {
        SCOPED_TRACE(ops ? "no control operation" : "no operations");
        Pair p;
        FakeXprt fx;
        fx.x.xp_sock = p.fd[0];
        fx.x.xp_ops = ops;
        fx.x.xp_p1 = &fx;
        ssnchnl *entry = ssncommon_init_ssn();
        // The entry plays the transport's own registration on the socket. It needs its operations
        // before it is used, as the creation destroys it through them.
        entry->ops = &Entry_ops;
        entry->fds[0] = p.fd[0];
        ASSERT_EQ(1, ssncommon_register(entry));
        fx.x.xp_ssn_entry = entry;
        svc_req rq{};
        rq.rq_cred.oa_flavor = AUTH_UNIX;
        rq.rq_clntcred = &unix_cred;
        rq.rq_xprt = &fx.x;
        Entries_destroyed = 0;
        ssnchnl *s = create_msgssn_svc_req(&rq);
        // The entry must be replaced and not kept: two registrations for one descriptor would both
        // be served by a poll.
        EXPECT_EQ(1, Entries_destroyed);
        ASSERT_NE(nullptr, s);
        // The transport has given up its socket, so closing the transport later cannot close the
        // session's connection.
        EXPECT_EQ(-1, fx.x.xp_sock);
        EXPECT_EQ(p.fd[0], s->fds[0]);
        s->ops->ssndestroy(s);
    }
}

TEST(SsnMsgSvcReq, TransportSocketBecomesASessionWithCredentialAndContext)
{
    std::vector<unsigned char> key(32, 0x61);
    gssqjmov1_context ctx = session_ctx(key, 0x41, GSSQJMOV1_QOP_COUNT - 1,
                                        GSSQJMOV1_CTX_ESTABLISHED);
    // This copy differs from the usable context in its state alone, so a failure with it can come
    // from nothing else.
    gssqjmov1_context unestablished = ctx;
    unestablished.state = GSSQJMOV1_CTX_NEW;
    uint32_t gids[2] = {5, 6};
    char machine[] = "hostx";
    authunix_parms unix_cred{1, machine, 10, 20, 2, gids};

    enum Outcome { PLAIN, SEALED, FAILS };
    struct Case {
        const char *name;
        int32_t flavour;
        void *cred;
        bool answers_crypt;
        int crypt;
        bool answers_ctx;
        gssqjmov1_context *ctx;
        Outcome outcome;
    } cases[] = {
        {"unix credential", AUTH_UNIX, &unix_cred, true, 0, true, nullptr, PLAIN},
        {"gss protected", RPCSEC_GSS, nullptr, true, 1, true, &ctx, SEALED},
        {"gss unprotected", RPCSEC_GSS, nullptr, true, 0, true, &ctx, PLAIN},
        {"gss, switch unknown", RPCSEC_GSS, nullptr, false, 1, true, &ctx, PLAIN},
        {"protected unix stays plain", AUTH_UNIX, &unix_cred, true, 1, true, &ctx, PLAIN},
        {"gss without context", RPCSEC_GSS, nullptr, true, 1, false, nullptr, FAILS},
        {"gss context not established", RPCSEC_GSS, nullptr, true, 1, true, &unestablished, FAILS},
        {"credential cannot be copied", 12345, &unix_cred, true, 0, true, nullptr, FAILS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        FakeXprt fx;
        fx.x.xp_sock = p.fd[0];
        fx.x.xp_ops = &Fake_xprt_ops;
        fx.x.xp_p1 = &fx;
        fx.answers_crypt = c.answers_crypt;
        fx.crypt = c.crypt;
        fx.answers_ctx = c.answers_ctx;
        fx.ctx = c.ctx;
        ssnchnl *entry = ssncommon_init_ssn();
        entry->ops = &Entry_ops;
        entry->fds[0] = p.fd[0];
        ASSERT_EQ(1, ssncommon_register(entry));
        fx.x.xp_ssn_entry = entry;
        svc_req rq{};
        rq.rq_cred.oa_flavor = c.flavour;
        rq.rq_clntcred = c.cred;
        rq.rq_xprt = &fx.x;
        Entries_destroyed = 0;
        errno = 0;
        ssnchnl *s = create_msgssn_svc_req(&rq);
        EXPECT_EQ(1, Entries_destroyed);  // in every case
        EXPECT_EQ(nullptr, fx.x.xp_ssn_entry);
        if (c.outcome == FAILS) {
            EXPECT_EQ(nullptr, s);
            EXPECT_NE(0, errno);
            // After a failure the transport keeps its socket, open and usable, although its
            // registry entry has already been destroyed.
            EXPECT_EQ(p.fd[0], fx.x.xp_sock);
            EXPECT_TRUE(fd_open(p.fd[0]));
            EXPECT_EQ(0u, get_rpc_t_varp()->ssn_registered);
            close(p.fd[0]);
            continue;
        }
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(-1, fx.x.xp_sock);
        EXPECT_EQ(p.fd[0], s->fds[0]);
        EXPECT_EQ(1u, get_rpc_t_varp()->ssn_registered);  // the session, not the entry
        EXPECT_EQ(s, ssn_find(s));
        EXPECT_EQ(c.flavour, s->auth_flavour);
        if (c.flavour == AUTH_UNIX) {
            auto *copy = static_cast<authunix_parms *>(s->auth_data);
            ASSERT_NE(nullptr, copy);
            // The credential has to be a copy, since the request's own one may be gone while the
            // session lives on.
            EXPECT_NE(static_cast<void *>(&unix_cred), s->auth_data);
            EXPECT_STREQ("hostx", copy->aup_machname);
            EXPECT_EQ(10, copy->aup_uid);
        }
        uint32_t v = 0x0a0b0c0d;
        ASSERT_EQ(nullptr, s->ops->sendmsg(s, 60, SSNCHNL_NOREPLY, &v,
                                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)));
        std::string pre, rest;
        ASSERT_TRUE(read_n(p.fd[1], pre, 20));
        EXPECT_EQ(4u, get32(pre, 16));
        // In a plain session this word is the value itself, in a sealed one it is the length of
        // the token that follows.
        ASSERT_TRUE(read_n(p.fd[1], rest, 4));
        if (c.outcome == PLAIN) {
            EXPECT_EQ(v, get32(rest, 0));
        } else {
            std::string tok;
            ASSERT_TRUE(read_n(p.fd[1], tok, get32(rest, 0)));
            ssn_buffer t{tok.size(), tok.data()}, plain{0, nullptr};
            // Decrypting with the original context shows that the session's copy has the same
            // keys.
            ASSERT_EQ(nullptr, ssn_decrypt_buffer(&ctx, &t, &plain));
            ASSERT_EQ(4u, plain.length);
            EXPECT_EQ(v, get32(std::string(static_cast<char *>(plain.value), 4), 0));
            ssn_free_crypt_buffer(&ctx, &plain);
        }
        s->ops->ssndestroy(s);
        EXPECT_FALSE(fd_open(p.fd[0]));
    }
    // Without request, transport or entry.
    EXPECT_EQ(nullptr, create_msgssn_svc_req(nullptr));
    EXPECT_EQ(EINVAL, errno);
    // A request without a transport is refused before anything is looked up.
    svc_req rq{};
    EXPECT_EQ(nullptr, create_msgssn_svc_req(&rq));
    EXPECT_EQ(EINVAL, errno);
    FakeXprt fx;
    fx.x.xp_ops = &Fake_xprt_ops;
    // The transport now exists but has no registry entry. 0 is a valid descriptor, and it must
    // still be there after the refusal.
    fx.x.xp_sock = 0;
    rq.rq_xprt = &fx.x;
    EXPECT_EQ(nullptr, create_msgssn_svc_req(&rq));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, fx.x.xp_sock);
    free_thread_hmac();
}
}  // namespace

namespace {

// A transport with a real record stream over its socket, as a service's TCP
// connection has.
struct RecXprt {
    SVCXPRT x{};
    XDR xdrs{};
    RecXprt(int fd)
    {
        x.xp_sock = fd;
        x.xp_ops = &Rec_xprt_ops;
        x.xp_p1 = this;
        // The zero sizes select the stream's default buffers, which are large enough to read past
        // the call. `this` is the handle that rx_read gets back.
        EXPECT_TRUE(__qjmo_xdrrec_create(&xdrs, 0, 0, this, rx_read, rx_write));
        xdrs.x_op = XDR_DECODE;
    }
    // Just the stream is destroyed here. The socket belongs to whoever took it over.
    ~RecXprt() { XDR_DESTROY(&xdrs); }
    static int rx_read(void *h, char *buf, int len)
    {
        auto *r = static_cast<RecXprt *>(h);
        ssize_t n = read(r->x.xp_sock, buf, static_cast<size_t>(len));
        // The stream expects -1 at the end of data as well as after an error, so a read of 0 bytes
        // is turned into -1.
        return n > 0 ? static_cast<int>(n) : -1;
    }
    // Nothing is sent through this stream, so a write simply fails.
    static int rx_write(void *, const char *, int) { return -1; }
    static bool_t control(SVCXPRT *x, int rq, void *arg)
    {
        // With just this request answered, the session finds the stream but no protection
        // settings.
        if (rq != SVC_CTL_GET_XDR)
            return FALSE;
        *static_cast<XDR **>(arg) = &static_cast<RecXprt *>(x->xp_p1)->xdrs;
        return TRUE;
    }
    static const svc_xprt_ops Rec_xprt_ops;
};
// The table is defined after the class because it needs the address of its control function.
const svc_xprt_ops RecXprt::Rec_xprt_ops = {nullptr, nullptr,          nullptr, nullptr,
                                            nullptr, RecXprt::control, nullptr};

}  // namespace

// The caller sent the call and the channel's first message in one write: the
// transport's record stream read both, and the session gets the message.
TEST(SsnMsgSvcReq, BytesReadAheadBehindTheCallReachTheSession)
{
    struct Case {
        const char *name;
        int decoded;  // words of the call's three decoded before the session
        Route route;
    } cases[] = {
        {"arguments decoded, registry poll", 3, VIA_POLL},
        {"arguments decoded, awaited", 3, VIA_GETMSG},
        {"arguments left undecoded", 1, VIA_POLL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // The first word is a record mark: the top bit says last fragment and 12 is its length,
        // the three words behind it.
        const std::string call = be32(0x80000000u | 12) + be32(1) + be32(2) + be32(3);
        const std::string body = "first message of the channel";
        std::string bytes = call + msg(30, 0, 0x99, 1, body);
        if (c.route == VIA_GETMSG)
            bytes += msg(31, 0, 0x99, 2, be32(9));
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(p.fd[1], bytes.data(), bytes.size()));
        RecXprt rx(p.fd[0]);
        // Positions the stream at the call's record. The read behind this takes what the socket
        // has, so the channel's message lands in the stream's buffer too.
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&rx.xdrs, 1));
        // With 1 word decoded 8 bytes of the call are left over. The session has to skip them and
        // must not take them for the start of its message.
        for (int i = 0; i < c.decoded; ++i) {
            int32_t w = 0;
            ASSERT_TRUE(XDR_GETINT32(&rx.xdrs, &w));
        }
        ssnchnl *entry = ssncommon_init_ssn();
        entry->ops = &Entry_ops;
        entry->fds[0] = p.fd[0];
        ASSERT_EQ(1, ssncommon_register(entry));
        rx.x.xp_ssn_entry = entry;
        svc_req rq{};
        rq.rq_cred.oa_flavor = AUTH_NONE;
        rq.rq_xprt = &rx.x;
        ssnchnl *s = create_msgssn_svc_req(&rq);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(-1, rx.x.xp_sock);
        // The read-ahead was moved and not copied. If it stayed in the stream, the transport would
        // try to read the channel's message as another call.
        EXPECT_TRUE(__qjmo_xdrrec_eof(&rx.xdrs));  // the transport sees no further call
        Collected got;
        receive_one(s, c.route, got);
        EXPECT_EQ(1, got.calls);
        EXPECT_EQ(30u, got.type);
        EXPECT_EQ(body, got.body);
        s->ops->ssndestroy(s);
    }
}

// A program with its own poll loop: the descriptor shows nothing, the mark
// makes the session's entry ready, and servicing it delivers the message.
TEST(SsnMsgRegistryPoll, HeldInputIsMarkedReadyForAnOwnPollLoop)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    ioabstraction *io = nullptr;
    // The endpoint is taken out so that bytes can be placed in it as if they had been read ahead,
    // and then it is put back.
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    const std::string m = msg(30, 0, 5, 1, "held");
    char *held = static_cast<char *>(std::malloc(m.size()));
    std::memcpy(held, m.data(), m.size());
    // The buffer comes from malloc and is not freed here: once this call returns 1 it belongs to
    // the endpoint.
    ASSERT_EQ(1, ioabs_give_readahead(io, held, m.size()));
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io));
    Collected got;
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, collect, &got));

    rpc_t_varp *b = get_rpc_t_varp();
    // A program with its own loop polls a copy of the registry's table, so the marks go into this
    // copy.
    std::vector<pollfd> fds(b->ssn_pollfd, b->ssn_pollfd + b->ssn_capacity);
    int ready = poll(fds.data(), b->ssn_max_pollfd, 0);
    EXPECT_EQ(0, ready);  // the socket itself is empty
    // The return value counts entries newly made ready, so it can be added to poll's own result: 0
    // + 1 gives 1.
    ready += ssn_mark_buffered(fds.data());
    EXPECT_EQ(1, ready);
    EXPECT_EQ(0, ssn_mark_buffered(fds.data()));  // an entry already ready is not counted again
    EXPECT_EQ(1, ssn_getmsg_poll(fds.data(), ready));
    EXPECT_EQ(1, got.calls);
    EXPECT_EQ("held", got.body);
    // Nothing held any more: nothing is marked, and a poll waits for the socket.
    fds.assign(b->ssn_pollfd, b->ssn_pollfd + b->ssn_capacity);
    EXPECT_EQ(0, ssn_mark_buffered(fds.data()));
    EXPECT_EQ(0, ssn_poll(0));
    s->ops->ssndestroy(s);

    // Without a registry (a fresh thread's block) both refuse.
    int mark = 0, polled = 0, e1 = 0, e2 = 0;
    // A new thread has no sessions and so no table to work on. The values are carried out in
    // variables and checked after the join.
    std::thread([&] {
        errno = 0;
        mark = ssn_mark_buffered(fds.data());
        e1 = errno;
        errno = 0;
        polled = ssn_poll(0);
        e2 = errno;
    }).join();
    EXPECT_EQ(-1, mark);
    EXPECT_EQ(EINVAL, e1);
    EXPECT_EQ(-1, polled);
    EXPECT_EQ(EINVAL, e2);
}

namespace {

// Decodes the body with the routine in its user data and notes whether the
// routine was left holding anything.
struct BodyTry {
    xdrproc_t proc;
    bool failed = false;
    bool allocated = false;
};

errinfo *try_body(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    auto *t = static_cast<BodyTry *>(ud);
    // The data pointer starts out null, so a non-null value afterwards means that the routine
    // allocated memory, even if it then failed.
    ssnchnl_stdio_msg m{0, nullptr};
    errinfo *e = s->ops->getbody(s, &m, t->proc);
    t->failed = e != nullptr;
    t->allocated = m.data != nullptr;
    std::free(m.data);
    return e;
}

// Decodes a leading word with getbody and takes the rest with getdata.
struct Split {
    uint32_t word = 0;
    std::string rest;
};

errinfo *split_body(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    auto *sp = static_cast<Split *>(ud);
    // getbody takes just the first word; the loop below picks up at the byte behind it.
    if (errinfo *e = s->ops->getbody(s, &sp->word,
                                     reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)))
        return e;
    for (;;) {
        char buf[4096];
        char *p = buf;
        int64_t n = sizeof buf;
        if (errinfo *e = s->ops->getdata(s, &p, &n))
            return e;
        if (n <= 0 || !p)
            return nullptr;
        sp->rest.append(p, static_cast<size_t>(n));
    }
}

bool_t xdr_string_body(XDR *xdrs, ssnchnl_stdio_msg *m)
{
    // The string routine wants the address of a char pointer, so this adapter gives it the data
    // member. That lets try_body use one structure for both rows.
    return __qjmo_xdr_wrapstring(xdrs, &m->data);
}

}  // namespace

// A body announcing a count far beyond its own length (a 28-byte message
// whose text claims 2.2 GB): refused before anything is allocated, and the
// session reads the next message in step.
TEST(SsnMsgHostile, BodyCountsAreBoundedByTheBodyLength)
{
    struct {
        const char *what;
        xdrproc_t proc;
        uint32_t count;
    } table[] = {
        {"standard-I/O data of 80 MB", reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg),
         0x05000000u},
        {"text of 2.2 GB", reinterpret_cast<xdrproc_t>(xdr_string_body), 0x83000000u},
    };
    for (auto &t : table) {
        SCOPED_TRACE(t.what);
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        BodyTry bt{t.proc};
        Seen seen;
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, try_body, &bt));
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 31, record, &seen));
        // The first body is 8 bytes long, a count and four letters, while the count claims far
        // more. The sound message behind it shows whether the session finds the next header.
        std::string in = msg(30, 0, 77, 1, be32(t.count) + "abcd") + msg(31, 0, 77, 2, be32(5));
        ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
        errinfo *e = s->ops->dispatch(s);
        EXPECT_NE(nullptr, e);
        err_free(e);
        EXPECT_TRUE(bt.failed);
        // Checking the allocation as well as the error matters: a routine that first allocated the
        // claimed size and then ran out of data would fail too.
        EXPECT_FALSE(bt.allocated);
        // The rest of the refused body must have been thrown away by now, or these bytes would be
        // taken for a header.
        EXPECT_EQ(nullptr, s->ops->dispatch(s));
        ASSERT_EQ(1u, seen.got.size());
        EXPECT_EQ(std::make_pair(31u, 5u), seen.got[0]);
        s->ops->ssndestroy(s);
    }
}

// A write the peer can no longer take fails the send and ends the session:
// it is never reported as sent.
TEST(SsnMsgSession, SendToAVanishedPeerFailsAndClosesTheSession)
{
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    ssnchnl *s = create_msgssn_fd(fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    // The peer is gone before the first send, so the very first write has to fail.
    close(fd[1]);
    uint32_t v = 7;
    // The first round meets the broken connection, the second a session that has already ended.
    // Both must give an error.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        errinfo *e = s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &v,
                                     reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
        EXPECT_NE(nullptr, e);
        err_free(e);
    }
    ssnchnl_exitinfo info{};
    s->ops->exitinfo(s, &info);
    EXPECT_NE(0, info.closed_at) << "the session ended";
    s->ops->ssndestroy(s);
}

// A body shorter than its routine needs fails that message alone: reading
// stops at the body's end, whether the next message is already buffered
// behind it or comes later, and that message is read in step.
TEST(SsnMsgHostile, ShortBodyFailsOnlyItsOwnMessage)
{
    struct {
        std::string body;
        bool next_later;
    } rows[] = {{"", false}, {"ab", false}, {"ab", true}};
    for (const auto &row : rows) {
        // Gives the rows the distinct labels 0, 2 and 12.
        SCOPED_TRACE(row.body.size() + 10 * row.next_later);
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        Seen seen;
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, record, &seen));
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 31, record, &seen));
        std::string first = msg(30, 0, 77, 1, row.body), next = msg(31, 0, 77, 2, be32(5));
        // Sent together, the second message is already buffered when the first one runs short, and
        // its bytes must not be used to fill the gap. Sent later, the session must not wait for
        // more bytes either.
        std::string in = row.next_later ? first : first + next;
        ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
        errinfo *e = s->ops->dispatch(s);
        EXPECT_NE(nullptr, e);
        err_free(e);
        if (row.next_later) {
            ASSERT_EQ(static_cast<ssize_t>(next.size()), write(p.fd[1], next.data(), next.size()));
        }
        EXPECT_EQ(nullptr, s->ops->dispatch(s));
        ASSERT_EQ(1u, seen.got.size());
        EXPECT_EQ(std::make_pair(31u, 5u), seen.got[0]);
        s->ops->ssndestroy(s);
    }
}

// What a routine leaves of a body stays readable as data, for bodies that
// arrive in one read and for bodies far larger than the session's buffer.
TEST(SsnMsgSession, BodyPartlyDecodedThenReadAsData)
{
    // The long body cannot be held in the session's buffer at once, so getdata has to go on from
    // the buffer to the socket without a gap.
    for (size_t restlen : {100u, 100000u}) {
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        Split sp;
        Seen seen;
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, split_body, &sp));
        ASSERT_EQ(nullptr, ssncommon_set_callback(s, 31, record, &seen));
        std::string rest;
        for (size_t i = 0; i < restlen; ++i)
            rest += static_cast<char>('a' + i % 23);
        std::string in = msg(30, 0, 77, 1, be32(0x1234) + rest) + msg(31, 0, 77, 2, be32(6));
        // The writer has a thread of its own, since 100000 bytes may not fit into the socket
        // before the session starts to read.
        std::thread peer([&] { (void)!write(p.fd[1], in.data(), in.size()); });
        EXPECT_EQ(nullptr, s->ops->dispatch(s));
        // The following message is read correctly only if the body was used up to its last byte
        // and no further.
        EXPECT_EQ(nullptr, s->ops->dispatch(s));
        peer.join();
        EXPECT_EQ(0x1234u, sp.word);
        EXPECT_EQ(rest, sp.rest) << restlen;
        ASSERT_EQ(1u, seen.got.size());
        EXPECT_EQ(std::make_pair(31u, 6u), seen.got[0]);
        s->ops->ssndestroy(s);
    }
}

// A body cut short by its peer fails the reader of its data: it never looks
// like the body's end.
errinfo *data_only(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    auto *got = static_cast<std::string *>(ud);
    for (;;) {
        char buf[4096];
        char *p = buf;
        int64_t n = sizeof buf;
        // A connection that ends inside a body must come back here as an error; a size of 0 would
        // make the part look complete.
        if (errinfo *e = s->ops->getdata(s, &p, &n))
            return e;
        if (n <= 0 || !p)
            return nullptr;
        got->append(p, static_cast<size_t>(n));
    }
}

TEST(SsnMsgHostile, BodyCutShortFailsItsDataReader)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    std::string got;
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 30, data_only, &got));
    std::string in = msg(30, 0, 77, 1, std::string(5000, 'r'));
    // The header still announces 5000 bytes, but just 4000 of them are sent before the connection
    // ends.
    in.resize(in.size() - 1000);
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    shutdown(p.fd[1], SHUT_WR);
    errinfo *e = s->ops->dispatch(s);
    EXPECT_NE(nullptr, e);
    err_free(e);
    // What did arrive was handed over before the error, so a handler may hold part of a body when
    // it fails.
    EXPECT_EQ(got, std::string(4000, 'r'));
    s->ops->ssndestroy(s);
}

// On a sealed session each message leaves in one write: the clear header and
// length and the small records wait for the rest of the message (a packet
// socket keeps the writes apart). Whatever waited is still there, in order.
TEST(SsnMsgSession, SealedMessageLeavesInOneWrite)
{
    struct Case {
        size_t body;                  // stdio body bytes; 0: no body
        std::vector<size_t> records;  // plaintext sizes of the sealed records
    } cases[] = {{0, {}}, {64, {68}}, {8192, {4, 8192}}, {20000, {4, 20000}}};
    std::vector<unsigned char> key(32, 0x6b);
    gssqjmov1_context ctx = session_ctx(key, 0x4321);
    int fd[2];
    // A packet socket keeps write boundaries: one write arrives as one packet, and one recv takes
    // one packet. A stream would join the pieces and hide a second write.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd));
    ssnchnl *s = create_msgssn_fd(fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    ssn_security own = owned_sec(ctx);
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &own));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::string data(c.body, 'w');
        ssnchnl_stdio_msg body{static_cast<uint32_t>(c.body), data.data()};
        ASSERT_EQ(nullptr, c.body
                               ? s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &body,
                                                 reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg))
                               : s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, nullptr, nullptr));
        // The buffer is larger than the largest message here; a packet that did not fit would be
        // cut off.
        std::string packet(1 << 16, '\0');
        // The send has finished, so its packet must be there already, and waiting would only hide
        // a missing one.
        ssize_t n = recv(fd[1], packet.data(), packet.size(), MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        packet.resize(static_cast<size_t>(n));
        EXPECT_EQ(-1, recv(fd[1], &n, sizeof n, MSG_DONTWAIT));  // nothing else was written
        ASSERT_GE(packet.size(), 20u);
        EXPECT_EQ(12u, get32(packet, 0));
        EXPECT_EQ(c.body ? c.body + 4 : 0, get32(packet, 16));
        std::vector<size_t> sizes;
        std::string plain;
        // Walks through the records behind the header: at `at` stands a token length, then the
        // token. The checks against the packet size keep a wrong length from leading out of the
        // buffer.
        for (size_t at = 20; at < packet.size();) {
            ASSERT_LE(at + 4, packet.size());
            const size_t len = get32(packet, at);
            ASSERT_LE(at + 4 + len, packet.size());
            ssn_buffer t{len, packet.data() + at + 4}, out{0, nullptr};
            ASSERT_EQ(nullptr, ssn_decrypt_buffer(&ctx, &t, &out));
            sizes.push_back(out.length);
            plain.append(static_cast<char *>(out.value), out.length);
            ssn_free_crypt_buffer(&ctx, &out);
            at += 4 + len;
        }
        EXPECT_EQ(c.records, sizes);
        // The plaintext starts with the 4-byte count, which is cut off before the comparison. An
        // empty message has no count to cut.
        EXPECT_EQ(c.body ? data : std::string(), plain.substr(c.body ? 4 : 0));
    }
    s->ops->ssndestroy(s);
    close(fd[1]);
    free_thread_hmac();
}
