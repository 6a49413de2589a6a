// Authentication service client: wire bytes of the arguments, results and
// session exchanges, and the stubs against raw loopback peers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/tests/raw_rpc_peer.h"

namespace {

// Builds XDR bytes by hand from be32 and xstr and compares them with what the authentication
// service filters encode, or feeds them to the filters to decode. The AuthsvcWire tests stay in
// memory, through encode and decode. The AuthsvcStub tests run a client handle against a raw
// loopback peer on a second thread, which records the call and answers with hand-built results.
// That thread fills the call bytes, and in most tests the connection descriptor, so the test body
// reads them only after peer.join().
std::string be32(uint32_t v)
{
    uint32_t b = htonl(v);
    return std::string(reinterpret_cast<char *>(&b), 4);
}

// An XDR string or opaque: length, bytes, zero padding to 4.
std::string xstr(const std::string &s)
{
    // The outer % 4 turns a pad of 4 into 0: "alice" gets (4 - 1) % 4 = 3 zero bytes and takes 12
    // bytes in all, while an empty string is its length word alone.
    return be32(static_cast<uint32_t>(s.size())) + s + std::string((4 - s.size() % 4) % 4, '\0');
}

using Filter = std::function<bool_t(XDR *)>;

// The bytes a filter encodes; "!" when it fails.
std::string encode(const Filter &f)
{
    // Far more room than the requests here need: 1025 ids would take 12 + 4 + 4100 = 4116 bytes. A
    // "!" therefore comes from a limit in the filter, not from a full buffer.
    std::vector<char> buf(64 * 1024);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    // XDR output is a multiple of 4 bytes long, so the one-byte "!" cannot be mistaken for an
    // encoding.
    if (!f(&x))
        return "!";
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Decodes all of wire; false when the filter fails or leaves bytes.
bool decode(const std::string &wire, const Filter &f)
{
    // The copy gives the stream a writable buffer and is gone on return. Tests that read strings
    // or opaques afterwards rely on the decoder having allocated them, and release them with
    // xfree.
    std::string copy = wire;
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    // The position check catches a filter that succeeds but stops short of the last field.
    return f(&x) && XDR_GETPOS(&x) == copy.size();
}

// Releases what a decode allocated inside obj; obj itself stays with the caller. It is also called
// after a failed decode, where the fields decoded before the failure may already hold memory.
template <typename T, typename Fn>
void xfree(Fn fn, T *obj)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(fn), obj);
}

TEST(AuthsvcWire, RequestsEncodeToTheirBytes)
{
    // The lambdas below capture these locals by reference and run only in the loop at the end, so
    // the locals have to stay unchanged until then.
    uint32_t three[3] = {7, 8, 9};
    std::vector<uint32_t> many(1025, 1);
    char name[] = "alice", s1[] = "a", s2[] = "bc", s3[] = "def";
    char o1[] = "xyz", o2[] = "12345";
    uint64_t sid = 0x0102030405060708ull;
    // Shared by the three session argument cases. Their filters take a pointer to the request
    // pointer, hence startp; the null last member is the closing zero word on the wire.
    ssnchnl_start_req start{1, 433, 1, nullptr};
    ssnchnl_start_req *startp = &start;
    // One byte over the limit, so the refusal is tested at the boundary itself.
    std::string big(AUTHSSN_MAX_OPAQUE + 1, 'o');

    struct Case {
        const char *name;
        Filter f;
        std::string wire;  // "!" when it must not encode
    } cases[] = {
        {"id exchange, three ids",
         [&](XDR *x) {
             authssn_id_exchange_req r{name, {3, three}};
             return xdr_authssn_id_exchange_req(x, &r);
         },
         xstr("alice") + be32(3) + be32(7) + be32(8) + be32(9)},
        {"id exchange, no ids",
         [&](XDR *x) {
             authssn_id_exchange_req r{name, {0, nullptr}};
             return xdr_authssn_id_exchange_req(x, &r);
         },
         xstr("alice") + be32(0)},
        {"id exchange, 1025 ids",
         [&](XDR *x) {
             // One id over the accepted count. The vector really holds 1025 elements, so a filter
             // that did not refuse would still read valid memory and fail the comparison cleanly.
             authssn_id_exchange_req r{name, {1025, many.data()}};
             return xdr_authssn_id_exchange_req(x, &r);
         },
         "!"},
        {"id exchange, 1024 ids",
         [&](XDR *x) {
             // The largest count that still encodes; the last element of the vector stays out.
             authssn_id_exchange_req r{name, {1024, many.data()}};
             return xdr_authssn_id_exchange_req(x, &r);
         },
         xstr("alice") + be32(1024) +
             [] {
                 std::string s;
                 for (int i = 0; i < 1024; ++i)
                     s += be32(1);
                 return s;
             }()},
        {"cert exchange",
         [&](XDR *x) {
             // The string lengths 1, 2 and 3 need 3, 2 and 1 bytes of padding, which covers each
             // non-zero pad length.
             authssn_cert_exchange_req r{TRUE, s1, s2, s3};
             return xdr_authssn_cert_exchange_req(x, &r);
         },
         be32(1) + xstr("a") + xstr("bc") + xstr("def")},
        {"user id exchange, no identity",
         [&](XDR *x) {
             // The leading zero word marks the identity as absent. The opaques of 3, 0 and 5 bytes
             // take 4, 0 and 8 bytes after their length words.
             authssn_userid_exchange_req r{nullptr, {1, 2, 3}, {{3, o1}, {0, nullptr}, {5, o2}}};
             return xdr_authssn_userid_exchange_req(x, &r);
         },
         be32(0) + be32(1) + be32(2) + be32(3) + xstr("xyz") + be32(0) + xstr("12345")},
        {"user id exchange, opaque over 4096",
         [&](XDR *x) {
             authssn_userid_exchange_req r{nullptr,
                                           {1, 2, 3},
                                           {{static_cast<uint32_t>(big.size()), big.data()},
                                            {0, nullptr},
                                            {0, nullptr}}};
             return xdr_authssn_userid_exchange_req(x, &r);
         },
         "!"},
        {"status update, true",
         [&](XDR *x) {
             // A true status is a single word; the error pointer is not encoded at all, unlike in
             // the false case below.
             authssn_status_update_req r{TRUE, nullptr};
             return xdr_authssn_status_update_req(x, &r);
         },
         be32(1)},
        {"status update, false without error",
         [&](XDR *x) {
             // A false status is followed by the presence word of the optional error, here 0.
             authssn_status_update_req r{FALSE, nullptr};
             return xdr_authssn_status_update_req(x, &r);
         },
         be32(0) + be32(0)},
        {"user rights, no identity",
         [&](XDR *x) {
             authssn_user_rights_req r{nullptr, {0x10, 0x20}};
             return xdr_authssn_user_rights_req(x, &r);
         },
         be32(0) + be32(0x10) + be32(0x20)},
        {"get user info argument", [&](XDR *x) { return xdr_AUTH_GET_USERINFO_args(x, &sid); },
         be32(0x01020304) + be32(0x05060708)},
        {"session argument", [&](XDR *x) { return xdr_AUTH_SSNCHNL_args(x, &startp); },
         be32(1) + be32(433) + be32(1) + be32(0)},
        {"long-key session argument",
         [&](XDR *x) { return xdr_AUTH_SSNCHNL_LONGKEY_args(x, &startp); },
         be32(1) + be32(433) + be32(1) + be32(0)},
        {"key-v3 session argument", [&](XDR *x) { return xdr_AUTH_SSNCHNL_KEYV3_args(x, &startp); },
         be32(1) + be32(433) + be32(1) + be32(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wire, encode(c.f));
    }
}

TEST(AuthsvcWire, IdentityTravelsAsAnOptionalGssqjmov1Identity)
{
    char user[] = "bob", empty[] = "";
    gssqjmov1_identity id{};
    id.user_name = user;
    // The fields share one stack buffer. That works because id is only encoded and never passed to
    // xfree, which would try to free it.
    id.user_sid = id.domain_sid = id.host = id.groupdb_type = id.domain = empty;
    authssn_user_rights_req r{&id, {1, 2}};
    std::string wire = encode([&](XDR *x) { return xdr_authssn_user_rights_req(x, &r); });
    // Encoding the identity on its own supplies the expected middle part, so the test pins the
    // presence word and the position of the identity without spelling out its layout.
    std::string ident = encode([&](XDR *x) { return xdr_gssqjmov1_identity(x, &id); });
    ASSERT_NE("!", ident);
    EXPECT_EQ(be32(1) + ident + be32(1) + be32(2), wire);
    authssn_user_rights_req back{};
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_authssn_user_rights_req(x, &back); }));
    ASSERT_NE(nullptr, back.identity);
    EXPECT_STREQ("bob", back.identity->user_name);
    EXPECT_EQ(2u, back.values[1]);
    xfree(xdr_authssn_user_rights_req, &back);
}

// The first word of a reply selects the arm of the union: non-zero for the result, zero for an
// optional error record.
TEST(AuthsvcWire, RepliesDecodeBothArms)
{
    // Success arms, with a leading boolean that is any non-zero value.
    {
        std::string wire = be32(7) + be32(1) + xstr("carol") + be32(42);
        authssn_id_exchange_reply r{};
        ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_authssn_id_exchange_reply(x, &r); }));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.u.res.flag);
        EXPECT_STREQ("carol", r.u.res.name);
        EXPECT_EQ(42u, r.u.res.id);
        xfree(xdr_authssn_id_exchange_reply, &r);
    }
    {
        std::string wire = be32(1) + xstr("a") + xstr("") + xstr("ccc");
        authssn_cert_exchange_reply r{};
        ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_authssn_cert_exchange_reply(x, &r); }));
        EXPECT_STREQ("a", r.u.res.first);
        EXPECT_STREQ("", r.u.res.second);
        EXPECT_STREQ("ccc", r.u.res.third);
        xfree(xdr_authssn_cert_exchange_reply, &r);
    }
    {
        std::string wire = be32(1) + be32(0) + be32(99) + xstr("k") + xstr("") + xstr("zz");
        authssn_userid_exchange_reply r{};
        ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_authssn_userid_exchange_reply(x, &r); }));
        EXPECT_EQ(nullptr, r.u.res.attrs);
        EXPECT_EQ(99u, r.u.res.value);
        // An opaque has no terminating zero, so the string is built from pointer and length.
        EXPECT_EQ(std::string("k"),
                  std::string(r.u.res.opaques[0].value, r.u.res.opaques[0].length));
        EXPECT_EQ(0u, r.u.res.opaques[1].length);
        EXPECT_EQ(2u, r.u.res.opaques[2].length);
        xfree(xdr_authssn_userid_exchange_reply, &r);
    }
    {
        authssn_user_rights_reply r{};
        ASSERT_TRUE(decode(be32(1) + be32(0),
                           [&](XDR *x) { return xdr_authssn_user_rights_reply(x, &r); }));
        EXPECT_TRUE(r.ok);
        // Nothing was allocated for the absent list, so this block has no xfree.
        EXPECT_EQ(nullptr, r.u.attrs);
    }
    // A peer's opaque over 4096 bytes is refused.
    {
        // Apart from the length of 4097 the reply is well formed, so the size limit is the one
        // reason for it to fail.
        std::string wire = be32(1) + be32(0) + be32(1) + xstr(std::string(4097, 'x')) + xstr("") +
                           xstr("");
        authssn_userid_exchange_reply r{};
        EXPECT_FALSE(
            decode(wire, [&](XDR *x) { return xdr_authssn_userid_exchange_reply(x, &r); }));
        xfree(xdr_authssn_userid_exchange_reply, &r);
    }
    // Failure arms: no error record, then one that comes back with its code and text.
    using Dec = std::function<bool(const std::string &, errinfo **, bool *)>;
    // Wraps a filter, its reply object and an accessor for the error pointer into one Dec
    // signature. The accessor is needed because the status update keeps err directly, the others
    // inside a union. The object is zeroed before each decode, so pointers released in an earlier
    // round do not come back, and a partial decode leaves the rest null.
    auto with = [](auto fn, auto *obj, auto errp) {
        return [fn, obj, errp](const std::string &w, errinfo **err, bool *ok) {
            *obj = {};
            bool r = decode(w, [&](XDR *x) { return fn(x, obj); });
            *ok = obj->ok;
            *err = errp(obj);
            return r;
        };
    };
    // No initialisers are needed: the lambdas made by with assign *obj = {} before they decode.
    // They hold pointers to these objects, which must therefore outlive the kinds table.
    authssn_id_exchange_reply idr;
    authssn_cert_exchange_reply cr;
    authssn_userid_exchange_reply ur;
    authssn_user_rights_reply rr;
    authssn_status_update_req su;
    authgssqjmo_get_userinfo_res gi;
    struct Kind {
        const char *name;
        Dec dec;
        // Has to run after each dec and before the next one, because dec zeroes the object and
        // would lose the memory it still owns.
        std::function<void()> release;
    } kinds[] = {
        {"id", with(xdr_authssn_id_exchange_reply, &idr, [](auto *o) { return o->u.err; }),
         [&] { xfree(xdr_authssn_id_exchange_reply, &idr); }},
        {"cert", with(xdr_authssn_cert_exchange_reply, &cr, [](auto *o) { return o->u.err; }),
         [&] { xfree(xdr_authssn_cert_exchange_reply, &cr); }},
        {"userid", with(xdr_authssn_userid_exchange_reply, &ur, [](auto *o) { return o->u.err; }),
         [&] { xfree(xdr_authssn_userid_exchange_reply, &ur); }},
        {"rights", with(xdr_authssn_user_rights_reply, &rr, [](auto *o) { return o->u.err; }),
         [&] { xfree(xdr_authssn_user_rights_reply, &rr); }},
        {"status", with(xdr_authssn_status_update_req, &su, [](auto *o) { return o->err; }),
         [&] { xfree(xdr_authssn_status_update_req, &su); }},
        {"userinfo", with(xdr_authgssqjmo_get_userinfo_res, &gi, [](auto *o) { return o->u.err; }),
         [&] { xfree(xdr_authgssqjmo_get_userinfo_res, &gi); }},
    };
    errinfo *e = msg_create(4711, 12034, "no such user %s", ARGDESC_STRING, "dave");
    ASSERT_NE(nullptr, e);
    std::string errwire = encode([&](XDR *x) { return xdr_errinfo(x, e); });
    ASSERT_NE("!", errwire);
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        errinfo *got = nullptr;
        // Starts as true so that the first EXPECT_FALSE proves the decode really delivered a
        // value.
        bool ok = true;
        ASSERT_TRUE(k.dec(be32(0) + be32(0), &got, &ok));
        EXPECT_FALSE(ok);
        EXPECT_EQ(nullptr, got);
        k.release();
        // Here the second word is 1, so an error record follows it.
        ASSERT_TRUE(k.dec(be32(0) + be32(1) + errwire, &got, &ok));
        EXPECT_FALSE(ok);
        ASSERT_NE(nullptr, got);
        // Compared with the fields of e rather than with literals, so the test does not depend on
        // how msg_create composes the code or formats the text.
        EXPECT_EQ(e->code, got->code);
        EXPECT_STREQ(e->text, got->text);
        // got points into memory that this call frees, so it must not be read afterwards.
        k.release();
        // A truncated failure arm does not decode.
        EXPECT_FALSE(k.dec(be32(0) + be32(1) + errwire.substr(0, 6), &got, &ok));
        k.release();
    }
    err_free(e);
}

TEST(AuthsvcWire, UserInfoResultCarriesTheSessionData)
{
    // In order: ok, qop 2, two zero words, session id 77, and three opaques of 3, 0 and 3 bytes.
    std::string wire = be32(1) + be32(2) + be32(0) + be32(0) + be32(77) + xstr("key") + xstr("") +
                       xstr("3rd");
    authgssqjmo_get_userinfo_res r{};
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_authgssqjmo_get_userinfo_res(x, &r); }));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(2u, r.u.data.qop);
    EXPECT_EQ(nullptr, r.u.data.name);
    EXPECT_EQ(77u, r.u.data.session_id);
    EXPECT_EQ("key", std::string(r.u.data.session_key.value, r.u.data.session_key.length));
    EXPECT_EQ("3rd", std::string(r.u.data.third.value, r.u.data.third.length));
    // Encoding the decoded result must give the same bytes again, which also covers the fields not
    // checked one by one, such as the empty second opaque.
    EXPECT_EQ(wire, encode([&](XDR *x) { return xdr_authgssqjmo_get_userinfo_res(x, &r); }));
    xfree(xdr_authgssqjmo_get_userinfo_res, &r);
}

// ---- stubs ----

// A loopback listener; answer_one_call plays an RPC service for one call.
using RawService = rpctest::RawRpcPeer;

// Passing -1 as the socket makes the create call open and connect one of its own. The result is
// null on failure, so callers assert on it before use.
CLIENT *connect_to(RawService &svc)
{
    int sock = -1;
    return __qjmo_clnttcp_create(svc.sa(), AUTHSVC_PROGRAM, AUTHSVC_VERSION, &sock, 0, 0);
}

// Program, version and procedure of a call record; its arguments follow the
// empty credential and verifier at byte 40.
void expect_call(const std::string &call, uint32_t proc, const std::string &args)
{
    // A shorter record would make substr throw. The header is 40 bytes: transaction id, five words
    // from byte 4 to 23, then two words each for credential and verifier. The id differs from call
    // to call and is left out of the comparison.
    ASSERT_GE(call.size(), 40u);
    EXPECT_EQ(be32(0) + be32(2) + be32(390436) + be32(1) + be32(proc), call.substr(4, 20));
    EXPECT_EQ(args, call.substr(40));
}

TEST(AuthsvcStub, PingAnsweredSilentAndAbsent)
{
    {
        RawService svc;
        std::string call;
        int conn = -1;
        // The peer needs its own thread because the stub blocks until the reply arrives. The
        // connection it returns is still open, and the test closes it after the join.
        std::thread peer([&] { conn = svc.answer_one_call("", &call); });
        CLIENT *cl = connect_to(svc);
        ASSERT_NE(nullptr, cl);
        EXPECT_EQ(1, clntauth_ping_1(cl));
        peer.join();
        expect_call(call, AUTH_PING, "");
        clnt_destroy_with_auth(&cl);
        close(conn);
    }
    {
        // Connected (the backlog accepts it) but never answered; the
        // handle's own time-out stands in for the stub's 25 seconds.
        RawService svc;
        CLIENT *cl = connect_to(svc);
        ASSERT_NE(nullptr, cl);
        timeval tv{0, 200000};
        ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv));
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(0, clntauth_ping_1(cl));
        // The limit lies between the handle's 0.2 s and the stub's 25 s: a slow machine still
        // passes, a stub that ignored the handle's time-out does not.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        // The stub returns 0 for more than one kind of failure, so the handle's error is what
        // shows that this one was a time-out.
        rpc_err err{};
        CLNT_GETERR(cl, &err);
        EXPECT_EQ(RPC_TIMEDOUT, err.re_status);
        clnt_destroy_with_auth(&cl);
    }
    EXPECT_EQ(0, clntauth_ping_1(nullptr));
}

using SessionStub = ssnchnl_start_reply *(*)(ssnchnl_start_req *, CLIENT *, ssnchnl_start_reply *);

TEST(AuthsvcStub, SessionProceduresOpenAChannel)
{
    struct Case {
        SessionStub stub;
        uint32_t proc;
    } cases[] = {
        {clntauth_ssnchnl_1, AUTH_SSNCHNL},
        {clntauth_ssnchnl_longkey_1, AUTH_SSNCHNL_LONGKEY},
        {clntauth_ssnchnl_keyv3_1, AUTH_SSNCHNL_KEYV3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proc);
        RawService svc;
        std::string call, seen;
        bool peer_ok = false;
        std::thread peer([&] {
            // Status 0 and an absent attribute list: the smallest successful reply. The same
            // connection then carries session messages.
            int conn = svc.answer_one_call(be32(0) + be32(0), &call);
            if (conn < 0)
                return;
            // The first session message: a status update request, answered.
            std::string in;
            // 24 bytes are a 16-byte prefix with type and other words, the body length 4 and the
            // 4-byte body.
            if (RawService::read_n(conn, in, 24)) {
                seen = in;
                // The answer has type 501 and repeats bytes 8 to 15 of the request, followed by a
                // one-word body that decodes as a true status.
                std::string out = be32(501) + be32(2) + in.substr(8, 8) + be32(4) + be32(1);
                peer_ok = write(conn, out.data(), out.size()) == static_cast<ssize_t>(out.size());
            }
            char b;
            // Reads until the client closes its end, so the connection stays up while the client
            // still takes the answer.
            while (read(conn, &b, 1) > 0) {
            }
            close(conn);
        });
        CLIENT *cl = connect_to(svc);
        ASSERT_NE(nullptr, cl);
        ssnchnl_start_req req{5, 6, 7, nullptr};
        ssnchnl_start_reply reply;
        std::memset(&reply, 0x5a, sizeof reply);  // zeroed by the stub
        ASSERT_EQ(&reply, c.stub(&req, cl, &reply));
        EXPECT_EQ(SSNCHNL_START_OK, reply.status);
        EXPECT_EQ(nullptr, reply.u.attrs);
        xfree(xdr_ssnchnl_start_reply, &reply);

        // From here on the session is used in place of cl, and the test does not destroy cl
        // separately.
        ssnchnl *s = create_msgssn_CLIENT(cl, -1, -1);
        ASSERT_NE(nullptr, s);
        authssn_status_update_req up{TRUE, nullptr}, answer{};
        errinfo *e = s->ops->request(s, 500, &up,
                                     reinterpret_cast<xdrproc_t>(xdr_authssn_status_update_req),
                                     501, &answer,
                                     reinterpret_cast<xdrproc_t>(xdr_authssn_status_update_req));
        EXPECT_EQ(nullptr, e);
        err_free(e);
        EXPECT_TRUE(answer.ok);
        // Must come before the join: the peer thread leaves its read loop only when the connection
        // closes, so the reverse order would wait for ever.
        s->ops->ssndestroy(s);
        peer.join();
        expect_call(call, c.proc, be32(5) + be32(6) + be32(7) + be32(0));
        EXPECT_TRUE(peer_ok);
        ASSERT_EQ(24u, seen.size());
        EXPECT_EQ(be32(500) + be32(1), seen.substr(0, 8));
        EXPECT_EQ(be32(4) + be32(1), seen.substr(16));  // the 4-byte status update
    }
}

TEST(AuthsvcStub, SessionFailuresAndErrorReplies)
{
    errinfo *e = msg_create(4712, 12035, "session refused");
    std::string errwire = encode([&](XDR *x) { return xdr_errinfo(x, e); });
    {
        // Status 3 is a successful call whose reply carries the error.
        RawService svc;
        std::string call;
        int conn = -1;
        // The error record follows the status word directly, without a presence word, because it
        // is a member of the union and not a pointer.
        std::thread peer([&] { conn = svc.answer_one_call(be32(3) + errwire, &call); });
        CLIENT *cl = connect_to(svc);
        ASSERT_NE(nullptr, cl);
        ssnchnl_start_req req{1, 433, 1, nullptr};
        ssnchnl_start_reply reply{};
        ASSERT_EQ(&reply, clntauth_ssnchnl_1(&req, cl, &reply));
        peer.join();
        EXPECT_EQ(SSNCHNL_START_ERROR, reply.status);
        EXPECT_EQ(e->code, reply.u.err.code);
        EXPECT_STREQ("session refused", reply.u.err.text);
        xfree(xdr_ssnchnl_start_reply, &reply);
        clnt_destroy_with_auth(&cl);
        close(conn);
    }
    {
        // Status 4 does not decode: nothing is returned, the failure stays in the handle.
        RawService svc;
        std::string call;
        int conn = -1;
        std::thread peer([&] { conn = svc.answer_one_call(be32(4) + be32(0), &call); });
        CLIENT *cl = connect_to(svc);
        ASSERT_NE(nullptr, cl);
        ssnchnl_start_req req{1, 433, 1, nullptr};
        ssnchnl_start_reply reply{};
        EXPECT_EQ(nullptr, clntauth_ssnchnl_keyv3_1(&req, cl, &reply));
        peer.join();
        rpc_err err{};
        // The null return alone does not tell why the call failed; the handle's status shows that
        // the reply arrived but could not be decoded.
        CLNT_GETERR(cl, &err);
        EXPECT_EQ(RPC_CANTDECODERES, err.re_status);
        clnt_destroy_with_auth(&cl);
        close(conn);
    }
    EXPECT_EQ(nullptr, clntauth_ssnchnl_1(nullptr, nullptr, nullptr));
    err_free(e);
}

TEST(AuthsvcStub, UserInfoOfASession)
{
    RawService svc;
    std::string call;
    int conn = -1;
    // Same layout as in the wire test above, with session id 0x99 and a two-byte session key.
    std::string result = be32(1) + be32(2) + be32(0) + be32(0) + be32(0x99) + xstr("k1") +
                         xstr("") + xstr("");
    std::thread peer([&] { conn = svc.answer_one_call(result, &call); });
    CLIENT *cl = connect_to(svc);
    ASSERT_NE(nullptr, cl);
    authgssqjmo_get_userinfo_res res{};
    ASSERT_EQ(&res, clntauth_get_userinfo_1(0x1122334455667788ull, cl, &res));
    peer.join();
    // The 64-bit session id travels as two words, high half first.
    expect_call(call, AUTH_GET_USERINFO, be32(0x11223344) + be32(0x55667788));
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(0x99u, res.u.data.session_id);
    EXPECT_EQ(2u, res.u.data.session_key.length);
    xfree(xdr_authgssqjmo_get_userinfo_res, &res);
    clnt_destroy_with_auth(&cl);
    close(conn);
}

}  // namespace
