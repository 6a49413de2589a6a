// Call and reply messages checked byte for byte against libtirpc (through
// the tirpcpeer program), the mapping of replies to statuses, and the texts
// and errinfo records of call and creation errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/structext.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Each item becomes one line on the peer's standard input, and its standard output is the raw
// encoding of the items in that order. The peer knows nothing of messages here, so tests can also
// build malformed ones from the same items. A failed run is only recorded as a test failure; the
// caller goes on with whatever was printed.
std::string peer_encode(const std::vector<std::string> &items)
{
    std::string in;
    for (const auto &i : items)
        in += i + "\n";
    PeerResult r = run_peer({"encode"}, in);
    EXPECT_EQ(r.status, 0) << in;
    return r.out;
}

// Decodes `bytes` with libtirpc's primitives along `items`; the printed
// lines (without the final "end" line).
std::string peer_decode(const std::vector<std::string> &items, const std::string &bytes)
{
    TempDir d;
    std::string path = write_temp(d, "msg.xdr", bytes);
    std::string in;
    for (const auto &i : items)
        in += i + "\n";
    PeerResult r = run_peer({"decode", path}, in);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

// Byte i is (7 * i + seed) mod 256, so seed 1 starts 01, 08, 0f. Since 7 is odd the pattern
// repeats only after 256 bytes, and a shifted or dropped byte shows up. Callers give the
// credential and the verifier different seeds so that swapping the two is caught as well.
std::string body(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
    return s;
}

// Streams: the memory stream, and the same with no in-line buffers, so that
// the field-by-field path runs.
xdr_ops no_inline_ops()
{
    xdr_ops o = xdrmem_ops;
    // A null in-line pointer is how a stream says it has no contiguous room, which makes the
    // filters fall back to coding one field at a time. The change is made in a copy, so xdrmem_ops
    // stays as it is for the other streams.
    o.x_inline = [](XDR *, int) -> char * { return nullptr; };
    return o;
}
// Streams keep a pointer to this table in x_ops, so it has to outlive each of them.
const xdr_ops kNoInline = no_inline_ops();

// An XDR memory stream together with the buffer it works on. x points into buf, so a Stream is
// used where it was built and not copied: a copy's x would still refer to the first one's buffer.
struct Stream {
    std::vector<char> buf;
    XDR x{};
    Stream(const std::string &data, xdr_op op, bool inline_ok) : buf(data.begin(), data.end())
    {
        // Empty data means a stream to write to. The largest call here has two bodies of 32744
        // bytes and ten words around them, 65528 bytes, which fits in 70000. Decoding tests must
        // pass at least one byte, or they would read this zeroed buffer instead.
        if (buf.empty())
            buf.resize(70000);
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), op);
        // This has to follow the create call, which installs its own operations table.
        if (!inline_ok)
            x.x_ops = &kNoInline;
    }
    // Gives the bytes up to the current position, not the whole buffer. XDR_GETPOS passes the
    // stream to an operation that takes it as non-const, hence the cast.
    std::string written() const
    {
        return std::string(buf.data(), XDR_GETPOS(const_cast<XDR *>(&x)));
    }
};

// Has the signature that ar_results.proc is called through, so the reply filter can run it without
// a cast between function pointer types.
bool_t xdr_u_int_result(XDR *x, void *p)
{
    return __qjmo_xdr_u_int(x, static_cast<unsigned *>(p));
}

// The result points into b and does not copy it, so b must stay alive and unchanged while the
// message is in use. An empty body becomes a null pointer with length 0.
opaque_auth auth(int32_t flavor, std::string &b)
{
    return {flavor, b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size())};
}

// The number is the size limit handed to the peer and does not go on the wire. What is written is
// a length word, the bytes and zero padding up to a multiple of four: a body of 37 bytes takes 4 +
// 40.
std::string bytes_item(const std::string &b)
{
    return "bytes 32744 " + hex(b);
}

// ---- call messages ---------------------------------------------------------------

struct CallCase {
    uint32_t xid, prog, vers, proc;
    int32_t cflavor;
    size_t clen;
    int32_t vflavor;
    size_t vlen;
};

// The rows cover empty bodies, an xid with its top bit set, lengths that need padding (37 and 1
// need three bytes, 22 needs two) and both bodies at the largest accepted size.
const CallCase kCalls[] = {
    {1, 100000, 2, 3, AUTH_NONE, 0, AUTH_NONE, 0},
    {0xfedcba98u, 390113, 1, 7, AUTH_UNIX, 37, AUTH_NONE, 0},
    {42, 390436, 1, 4, RPCSEC_GSS, 1, RPCSEC_GSS, 22},
    {7, 390109, 2, 1, AUTH_QJMO, 32744, AUTH_QJMO, 32744},
};

// The items stand in wire order: xid, message type, RPC version, program, version, procedure, then
// flavor and body of the credential and of the verifier. RejectsOversizedBodiesWrongTypeAndVersion
// replaces items 1, 2 and 7 by index, so a change of order here must be followed there.
std::vector<std::string> call_items(const CallCase &c, const std::string &cred,
                                    const std::string &verf)
{
    return {"u_int " + std::to_string(c.xid),
            "enum 0",
            "u_int 2",
            "u_int " + std::to_string(c.prog),
            "u_int " + std::to_string(c.vers),
            "u_int " + std::to_string(c.proc),
            "enum " + std::to_string(c.cflavor),
            bytes_item(cred),
            "enum " + std::to_string(c.vflavor),
            bytes_item(verf)};
}

// The call of case c; cred and verf outlive it.
rpc_msg call_msg(const CallCase &c, std::string &cred, std::string &verf)
{
    rpc_msg m{};
    m.rm_xid = c.xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = 2;
    m.rm_call.cb_prog = c.prog;
    m.rm_call.cb_vers = c.vers;
    m.rm_call.cb_proc = c.proc;
    m.rm_call.cb_cred = auth(c.cflavor, cred);
    m.rm_call.cb_verf = auth(c.vflavor, verf);
    return m;
}

// The peer's bytes are the reference, made once for each case; the in-line path and the
// field-by-field path must both produce them exactly. The second case, for example, takes 80
// bytes: ten words plus 37 body bytes padded to 40.
TEST(RpcMsgCall, EncodesAsLibtirpcOnBothPaths)
{
    for (const CallCase &c : kCalls) {
        std::string cred = body(c.clen, 1), verf = body(c.vlen, 2);
        std::string expect = peer_encode(call_items(c, cred, verf));
        for (bool inl : {true, false}) {
            Stream s("", XDR_ENCODE, inl);
            rpc_msg m = call_msg(c, cred, verf);
            ASSERT_TRUE(__qjmo_xdr_callmsg(&s.x, &m)) << c.xid << " inline " << inl;
            EXPECT_EQ(hex(s.written()), hex(expect)) << c.xid << " inline " << inl;
        }
    }
}

TEST(RpcMsgCall, DecodesLibtirpcBytesOnBothPaths)
{
    for (const CallCase &c : kCalls) {
        std::string cred = body(c.clen, 3), verf = body(c.vlen, 4);
        std::string wire = peer_encode(call_items(c, cred, verf));
        for (bool inl : {true, false}) {
            // The decoder handles a body in two ways: with a null oa_base it allocates the memory
            // itself, and with a preset one it fills the caller's buffer. Both must give the same
            // message.
            for (bool preallocated : {false, true}) {
                Stream s(wire, XDR_DECODE, inl);
                std::vector<char> cbuf(MAX_AUTH_BYTES), vbuf(MAX_AUTH_BYTES);
                rpc_msg m{};
                if (preallocated) {
                    m.rm_call.cb_cred.oa_base = cbuf.data();
                    m.rm_call.cb_verf.oa_base = vbuf.data();
                }
                ASSERT_TRUE(__qjmo_xdr_callmsg(&s.x, &m)) << c.xid;
                EXPECT_EQ(XDR_GETPOS(&s.x), wire.size());
                EXPECT_EQ(m.rm_xid, c.xid);
                EXPECT_EQ(m.rm_direction, CALL);
                EXPECT_EQ(m.rm_call.cb_rpcvers, 2u);
                EXPECT_EQ(m.rm_call.cb_prog, c.prog);
                EXPECT_EQ(m.rm_call.cb_vers, c.vers);
                EXPECT_EQ(m.rm_call.cb_proc, c.proc);
                EXPECT_EQ(m.rm_call.cb_cred.oa_flavor, c.cflavor);
                EXPECT_EQ(m.rm_call.cb_verf.oa_flavor, c.vflavor);
                const opaque_auth &cr = m.rm_call.cb_cred, &vf = m.rm_call.cb_verf;
                // An empty body may leave oa_base null, and std::string must not be built from a
                // null pointer, even with length 0.
                EXPECT_EQ(std::string(cr.oa_base ? cr.oa_base : "", cr.oa_length), cred);
                EXPECT_EQ(std::string(vf.oa_base ? vf.oa_base : "", vf.oa_length), verf);
                // Only memory the decoder allocated may be released this way. In the preallocated
                // case oa_base points into cbuf and vbuf, which the vectors free themselves.
                if (!preallocated)
                    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &m);
            }
        }
    }
}

TEST(RpcMsgCall, RejectsOversizedBodiesWrongTypeAndVersion)
{
    std::string big = body(MAX_AUTH_BYTES + 1, 5), ok = body(MAX_AUTH_BYTES, 5), none;
    for (bool inl : {true, false}) {
        // One body at a time is a byte over the limit while the other is empty, so a refusal can
        // only come from the one under test. The same message with a body of exactly
        // MAX_AUTH_BYTES must then pass, which fixes the limit from both sides. It gets a fresh
        // stream because the refused attempt may have moved the first one.
        for (int which = 0; which < 2; ++which) {
            Stream s("", XDR_ENCODE, inl);
            rpc_msg m{};
            m.rm_direction = CALL;
            m.rm_call.cb_rpcvers = 2;
            m.rm_call.cb_cred = auth(AUTH_QJMO, which == 0 ? big : none);
            m.rm_call.cb_verf = auth(AUTH_QJMO, which == 1 ? big : none);
            EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m)) << which;
            Stream s2("", XDR_ENCODE, inl);
            m.rm_call.cb_cred = auth(AUTH_QJMO, which == 0 ? ok : none);
            m.rm_call.cb_verf = auth(AUTH_QJMO, which == 1 ? ok : none);
            EXPECT_TRUE(__qjmo_xdr_callmsg(&s2.x, &m)) << which;
        }
        // Wrong type or version refused before anything is written.
        Stream s("", XDR_ENCODE, inl);
        // Each attempt has a single wrong field: first the direction, then the version, then the
        // program number. The field that failed is corrected before the next one is spoiled, since
        // otherwise the earlier check would hide the later.
        rpc_msg m{};
        m.rm_direction = REPLY;
        m.rm_call.cb_rpcvers = 2;
        EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m));
        m.rm_direction = CALL;
        m.rm_call.cb_rpcvers = 3;
        EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m));
        // A program number that does not fit one word is not truncated.
        m.rm_call.cb_rpcvers = 2;
        // Cut to 32 bits this would become program 1, and the call would go to a different program
        // without any error.
        m.rm_call.cb_prog = 0x100000001ull;
        EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m));
    }

    // Decoding: a peer's call with a body over the limit, RPC version 3, a
    // reply where a call is expected, and a short stream.
    std::string none2;
    CallCase c{9, 1, 1, 1, AUTH_UNIX, 0, AUTH_NONE, 0};
    std::vector<std::string> items = call_items(c, none2, none2);
    // Three copies of a valid call, each spoiled in one item. The first gives the peer a limit of
    // 40000 so that it agrees to write the body of MAX_AUTH_BYTES + 1 bytes.
    std::vector<std::vector<std::string>> bad = {items, items, items};
    bad[0][7] = "bytes 40000 " + hex(big);
    bad[1][2] = "u_int 3";
    bad[2][1] = "enum 1";
    for (auto &b : bad) {
        std::string wire = peer_encode(b);
        for (bool inl : {true, false}) {
            Stream s(wire, XDR_DECODE, inl);
            rpc_msg m{};
            EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m)) << b[1] << b[2];
            // A decode can fail after the credential has already been allocated, so the message is
            // freed on failure too. It started zeroed, so pointers the decoder never reached are
            // still null.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &m);
        }
    }
    std::string wire = peer_encode(items);
    // With both bodies empty the call is 40 bytes, so the cuts run from 0 to 36 in whole words,
    // and each of the ten fields is in turn the first one missing.
    for (size_t cut = 0; cut < wire.size(); cut += 4) {
        for (bool inl : {true, false}) {
            // The extra zero byte keeps the data non-empty at cut 0, where Stream would otherwise
            // supply its large write buffer. Setting x_handy back to cut then hides that byte, so
            // the decoder sees exactly the shortened message.
            Stream s(wire.substr(0, cut) + std::string(1, '\0'), XDR_DECODE, inl);
            s.x.x_handy = static_cast<int32_t>(cut);
            rpc_msg m{};
            EXPECT_FALSE(__qjmo_xdr_callmsg(&s.x, &m)) << cut;
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &m);
        }
    }
}

// The direction and version are set wrong on purpose: the filter overwrites both in the caller's
// message before encoding. It writes five words, 20 bytes, and stops before the procedure and the
// authentication fields. Decoding is refused even when the stream holds a header the filter wrote
// itself.
TEST(RpcMsgCall, HeaderIsEncodeOnlyAndFixesTypeAndVersion)
{
    Stream s("", XDR_ENCODE, true);
    rpc_msg m{};
    m.rm_xid = 77;
    m.rm_direction = REPLY;
    m.rm_call.cb_rpcvers = 9;
    m.rm_call.cb_prog = 390113;
    m.rm_call.cb_vers = 1;
    ASSERT_TRUE(__qjmo_xdr_callhdr(&s.x, &m));
    EXPECT_EQ(m.rm_direction, CALL);
    EXPECT_EQ(m.rm_call.cb_rpcvers, 2u);
    EXPECT_EQ(hex(s.written()),
              hex(peer_encode({"u_int 77", "enum 0", "u_int 2", "u_int 390113", "u_int 1"})));
    Stream d(s.written(), XDR_DECODE, true);
    EXPECT_FALSE(__qjmo_xdr_callhdr(&d.x, &m));
}

// A fixed-size opaque has no length word, and eight bytes need no padding, so the wire holds just
// the block.
TEST(RpcMsgBlock, DesBlockIsEightBytesWithoutLength)
{
    des_block b;
    std::memcpy(b.c, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    Stream s("", XDR_ENCODE, true);
    ASSERT_TRUE(__qjmo_xdr_des_block(&s.x, &b));
    EXPECT_EQ(hex(s.written()), hex(peer_encode({"opaque 8 0102030405060708"})));
}

// ---- replies --------------------------------------------------------------------

struct ReplyCase {
    const char *name;
    std::vector<std::string> items;  // after xid and message type
    rpc_msg msg;                     // what it decodes to (xid 5)
    int status;                      // __qjmo_seterr_reply
    uint64_t d1, d2;                 // detail: why / low, high / s1, s2
    const char *text;                // clnt_sperror_rpc_err without prefix
};

// stat is a plain int so that a case can carry a code outside accept_stat, such as 9. low and high
// matter only for a version mismatch.
rpc_msg accepted(int stat, uint64_t low = 0, uint64_t high = 0)
{
    rpc_msg m{};
    m.rm_xid = 5;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_stat = static_cast<accept_stat>(stat);
    m.acpted_rply.ar_vers.low = low;
    m.acpted_rply.ar_vers.high = high;
    return m;
}

// The meaning of a depends on stat: for AUTH_ERROR it is the reason, otherwise a and b are the
// lowest and highest supported version. So denied(1, 14) is refused for reason 14, and denied(0,
// 2, 2) supports version 2 only.
rpc_msg denied(int stat, uint64_t a = 0, uint64_t b = 0)
{
    rpc_msg m{};
    m.rm_xid = 5;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = static_cast<reject_stat>(stat);
    if (stat == AUTH_ERROR) {
        m.rjcted_rply.rj_why = static_cast<auth_stat>(a);
    } else {
        m.rjcted_rply.rj_vers.low = a;
        m.rjcted_rply.rj_vers.high = b;
    }
    return m;
}

// Accepted replies carry a verifier, here flavor 0 with an empty body, before their code; denied
// ones have none. Acceptance codes 1 to 5 map to statuses 8 to 12. The unknown code 9 becomes
// status 16, which keeps the reply kind 0 in s1 and the code in s2. The system error reads
// "Success" because the test's rpc_err starts zeroed, with errno 0.
std::vector<ReplyCase> reply_cases()
{
    const std::string v = "enum 0", vb = "bytes 32744 -";
    return {
        {"success", {"enum 0", v, vb, "enum 0", "u_int 31337"}, accepted(0), 0, 0, 0, "Success"},
        {"prog unavailable",
         {"enum 0", v, vb, "enum 1"},
         accepted(1),
         8,
         0,
         0,
         "Program unavailable"},
        {"version mismatch",
         {"enum 0", v, vb, "enum 2", "u_int 2", "u_int 4"},
         accepted(2, 2, 4),
         9,
         2,
         4,
         "RPC program or version mismatch; low version = 2, high version = 4"},
        {"proc unavailable",
         {"enum 0", v, vb, "enum 3"},
         accepted(3),
         10,
         0,
         0,
         "RPC server is unavailable"},
        {"garbage args",
         {"enum 0", v, vb, "enum 4"},
         accepted(4),
         11,
         0,
         0,
         "Server can't decode arguments"},
        {"system error",
         {"enum 0", v, vb, "enum 5"},
         accepted(5),
         12,
         0,
         0,
         "Remote system error; errno = Success"},
        {"unknown acceptance",
         {"enum 0", v, vb, "enum 9"},
         accepted(9),
         16,
         0,
         9,
         "Failed (unspecified error)"},
        {"rpc mismatch",
         {"enum 1", "enum 0", "u_int 2", "u_int 2"},
         denied(0, 2, 2),
         6,
         2,
         2,
         "Incompatible versions of RPC; low version = 2, high version = 2"},
        {"auth rejected cred",
         {"enum 1", "enum 1", "enum 2"},
         denied(1, 2),
         7,
         2,
         0,
         "Authentication error; why = Server rejected credential"},
        {"auth bad verf",
         {"enum 1", "enum 1", "enum 3"},
         denied(1, 3),
         7,
         3,
         0,
         "Authentication error; why = Invalid client verifier"},
        {"auth gss ctx",
         {"enum 1", "enum 1", "enum 14"},
         denied(1, 14),
         7,
         14,
         0,
         "Authentication error; why = GSS-API context problem"},
        {"auth decode",
         {"enum 1", "enum 1", "enum 11"},
         denied(1, 11),
         7,
         11,
         0,
         "Authentication error; why = Failed (unspecified error)"},
    };
}

// Puts xid 5 and message type 1, a reply, in front. The xid has to agree with the one that
// accepted() and denied() set.
std::vector<std::string> with_header(const std::vector<std::string> &items)
{
    std::vector<std::string> all = {"u_int 5", "enum 1"};
    all.insert(all.end(), items.begin(), items.end());
    return all;
}

TEST(RpcMsgReply, EveryKindEncodesDecodesAndMapsToItsStatus)
{
    for (ReplyCase &c : reply_cases()) {
        SCOPED_TRACE(c.name);
        std::string wire = peer_encode(with_header(c.items));
        unsigned result = 31337;

        // Encoding ours gives libtirpc's bytes, and libtirpc reads ours back.
        Stream e("", XDR_ENCODE, true);
        rpc_msg out = c.msg;
        out.acpted_rply.ar_results.where = reinterpret_cast<char *>(&result);
        out.acpted_rply.ar_results.proc = xdr_u_int_result;
        // ar_vers shares its storage with ar_results, so the two assignments above have
        // overwritten the version range; it is restored from the case before encoding.
        if (out.rm_reply.rp_stat == MSG_ACCEPTED && out.acpted_rply.ar_stat == PROG_MISMATCH) {
            out.acpted_rply.ar_vers = c.msg.acpted_rply.ar_vers;
        }
        ASSERT_TRUE(__qjmo_xdr_replymsg(&e.x, &out));
        EXPECT_EQ(hex(e.written()), hex(wire));
        EXPECT_NE(peer_decode(with_header(c.items), e.written()).find("end"), std::string::npos);

        // Decoding libtirpc's bytes.
        Stream d(wire, XDR_DECODE, true);
        // The result's address and filter must be in place before decoding, because the reply
        // filter calls them itself when it meets a successful reply. The zeroed verifier makes the
        // decoder allocate any body, which the free at the end of the loop releases.
        rpc_msg in{};
        unsigned got = 0;
        in.acpted_rply.ar_verf = opaque_auth{};
        in.acpted_rply.ar_results.where = reinterpret_cast<char *>(&got);
        in.acpted_rply.ar_results.proc = xdr_u_int_result;
        ASSERT_TRUE(__qjmo_xdr_replymsg(&d.x, &in));
        EXPECT_EQ(XDR_GETPOS(&d.x), wire.size());
        EXPECT_EQ(in.rm_xid, 5u);
        EXPECT_EQ(in.rm_reply.rp_stat, c.msg.rm_reply.rp_stat);
        if (in.rm_reply.rp_stat == MSG_ACCEPTED && in.acpted_rply.ar_stat == SUCCESS) {
            EXPECT_EQ(got, 31337u);
        }

        rpc_err err{};
        // RPC_SUCCESS is 0, so in a zeroed rpc_err a mapping that wrote nothing would pass for
        // success. No case expects RPC_CANTRECV, so a status left untouched always shows.
        err.re_status = RPC_CANTRECV;
        __qjmo_seterr_reply(&in, &err);
        EXPECT_EQ(err.re_status, c.status);
        // Which detail fields mean anything depends on the status, so only those that belong to it
        // are compared.
        switch (c.status) {
        case RPC_AUTHERROR:
            EXPECT_EQ(static_cast<uint64_t>(err.re_why), c.d1);
            break;
        case RPC_VERSMISMATCH:
        case RPC_PROGVERSMISMATCH:
            EXPECT_EQ(err.re_vers.low, c.d1);
            EXPECT_EQ(err.re_vers.high, c.d2);
            break;
        case RPC_FAILED:
            EXPECT_EQ(static_cast<uint64_t>(err.re_lb.s1), c.d1);
            EXPECT_EQ(static_cast<uint64_t>(err.re_lb.s2), c.d2);
            break;
        default:
            break;
        }
        EXPECT_STREQ(clnt_sperror_rpc_err(&err, nullptr), c.text);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_replymsg), &in);
    }
}

TEST(RpcMsgReply, MalformedRepliesFail)
{
    // Each row breaks a reply at one point. The last announces a version mismatch but ends after
    // the low version, so the stream runs out where the high one should be.
    const std::vector<std::vector<std::string>> bad = {
        {"u_int 5", "enum 0", "enum 0", "enum 0", "bytes 32744 -", "enum 0"},  // a call
        {"u_int 5", "enum 1", "enum 2"},                                       // reply kind 2
        {"u_int 5", "enum 1", "enum 1", "enum 2", "enum 0"},                   // refusal code 2
        {"u_int 5", "enum 1", "enum 0", "enum 0", "bytes 40000 " + hex(body(32745, 1))},
        {"u_int 5", "enum 1", "enum 0", "enum 0", "bytes 32744 -", "enum 2", "u_int 2"},  // short
    };
    for (const auto &b : bad) {
        std::string wire = peer_encode(b);
        Stream d(wire, XDR_DECODE, true);
        d.x.x_handy = static_cast<int32_t>(wire.size());
        rpc_msg in{};
        EXPECT_FALSE(__qjmo_xdr_replymsg(&d.x, &in)) << b.size();
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_replymsg), &in);
    }
    // Status 16 for a reply kind the filter would not pass.
    rpc_msg m{};
    m.rm_reply.rp_stat = static_cast<reply_stat>(2);
    rpc_err err{};
    __qjmo_seterr_reply(&m, &err);
    EXPECT_EQ(err.re_status, RPC_FAILED);
    // s1 holds the reply kind that was not understood, just as it held 0, for accepted, in the
    // unknown acceptance case.
    EXPECT_EQ(err.re_lb.s1, 2);
}

// ---- libtirpc's own message filters -------------------------------------------------

std::string peer_msgdecode(const std::string &bytes)
{
    // This goes through libtirpc's message filters, not item by item as peer_decode does. The peer
    // prints the message as one line in the form of its own encoding arguments, which lets the
    // tests compare it with what they passed in.
    TempDir d;
    PeerResult r = run_peer({"msgdecode", write_temp(d, "m.xdr", bytes)}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

// The comparison runs both ways: our bytes must equal those libtirpc makes from the same
// arguments, and libtirpc must read ours back to those arguments.
TEST(RpcMsgLibtirpc, CallsMatchXdrCallmsg)
{
    for (const CallCase &c : kCalls) {
        if (c.clen > 400 || c.vlen > 400)
            continue;  // beyond libtirpc's MAX_AUTH_BYTES
        std::string cred = body(c.clen, 6), verf = body(c.vlen, 7);
        std::vector<std::string> args = {"callmsg",
                                         std::to_string(c.xid),
                                         std::to_string(c.prog),
                                         std::to_string(c.vers),
                                         std::to_string(c.proc),
                                         std::to_string(c.cflavor),
                                         hex(cred),
                                         std::to_string(c.vflavor),
                                         hex(verf)};
        PeerResult theirs = run_peer(args, "");
        ASSERT_EQ(theirs.status, 0);
        for (bool inl : {true, false}) {
            Stream s("", XDR_ENCODE, inl);
            rpc_msg m = call_msg(c, cred, verf);
            ASSERT_TRUE(__qjmo_xdr_callmsg(&s.x, &m));
            EXPECT_EQ(hex(s.written()), hex(theirs.out));
            // The expected line is the argument list again, with "callmsg" replaced by "call".
            std::string line = "call";
            for (size_t i = 1; i < args.size(); ++i)
                line += " " + args[i];
            EXPECT_EQ(peer_msgdecode(s.written()), line + "\n");
        }
    }
}

TEST(RpcMsgLibtirpc, RepliesMatchXdrReplymsg)
{
    std::string qverf = body(5, 9);
    // args starts with the reply kind. An accepted reply then has the verifier's flavor and body,
    // the acceptance code and its details; a denied one has the refusal code and its details.
    // vflavor and verf repeat the verifier in the form the decoded message is checked against, so
    // 30013 in the text is AUTH_QJMO.
    struct {
        std::vector<std::string> args;  // after "replymsg 5"
        int32_t vflavor;
        std::string verf;
    } cases[] = {
        {{"accepted", "0", "-", "0", "31337"}, 0, ""},
        {{"accepted", "30013", hex(qverf), "0", "7"}, AUTH_QJMO, qverf},
        {{"accepted", "0", "-", "1"}, 0, ""},
        {{"accepted", "0", "-", "2", "2", "4"}, 0, ""},
        {{"accepted", "0", "-", "3"}, 0, ""},
        {{"accepted", "0", "-", "4"}, 0, ""},
        {{"accepted", "0", "-", "5"}, 0, ""},
        {{"denied", "0", "2", "2"}, 0, ""},
        {{"denied", "1", "1"}, 0, ""},
        {{"denied", "1", "5"}, 0, ""},
        {{"denied", "1", "13"}, 0, ""},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"replymsg", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line = "reply 5";
        for (auto &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        PeerResult theirs = run_peer(args, "");
        ASSERT_EQ(theirs.status, 0);

        // Ours decodes theirs and encodes it back to the same bytes.
        Stream d(theirs.out, XDR_DECODE, true);
        rpc_msg m{};
        unsigned result = 0;
        m.acpted_rply.ar_results.where = reinterpret_cast<char *>(&result);
        m.acpted_rply.ar_results.proc = xdr_u_int_result;
        ASSERT_TRUE(__qjmo_xdr_replymsg(&d.x, &m));
        if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
            const opaque_auth &v = m.acpted_rply.ar_verf;
            EXPECT_EQ(v.oa_flavor, c.vflavor);
            EXPECT_EQ(std::string(v.oa_base ? v.oa_base : "", v.oa_length), c.verf);
        }
        // The message just decoded is the input here: its verifier still points to the decoder's
        // memory and ar_results.where to the decoded number. It can therefore be freed only after
        // this encoding.
        Stream e("", XDR_ENCODE, true);
        ASSERT_TRUE(__qjmo_xdr_replymsg(&e.x, &m));
        EXPECT_EQ(hex(e.written()), hex(theirs.out));
        EXPECT_EQ(peer_msgdecode(e.written()), line + "\n");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_replymsg), &m);
    }
}

// ---- codes and texts -------------------------------------------------------------

TEST(RpcMsgStatus, TextsOfEveryStatus)
{
    // The index is the status number, so the order of the entries is part of the test. The loop
    // below covers 0 to 29.
    const char *texts[] = {"Success",
                           "Can't encode arguments",
                           "Can't decode result",
                           "RPC send operation failed",
                           "RPC receive operation failed",
                           "Timed out",
                           "Incompatible versions of RPC",
                           "Authentication error",
                           "Program unavailable",
                           "RPC program or version mismatch",
                           "RPC server is unavailable",
                           "Server can't decode arguments",
                           "Remote system error",
                           "Unknown host",
                           "Port mapper failure",
                           "Program not registered",
                           "Failed (unspecified error)",
                           "Unknown protocol",
                           "Call interrupted",
                           "Remote address unknown",
                           "TLI error",
                           "Broadcasting not supported",
                           "Name to address translation failed",
                           "Recv got uderr indication",
                           "Asynchronous RPC in progress",
                           "Stale asynchronous RPC handle",
                           "Couldn't make connection",
                           "Received disconnect from remote host",
                           "Can't push RPC module",
                           "Can't store request"};
    for (int s = 0; s <= 29; ++s)
        EXPECT_STREQ(__qjmo_clnt_sperrno(s), texts[s]) << s;
    EXPECT_STREQ(__qjmo_clnt_sperrno(-1), "Unknown error code: -1");
    EXPECT_STREQ(__qjmo_clnt_sperrno(31), "Unknown error code: 31");

    const char *reasons[] = {"Authentication OK",          "Invalid client credential",
                             "Server rejected credential", "Invalid client verifier",
                             "Server rejected verifier",   "Client credential too weak",
                             "Invalid server verifier"};
    for (int w = 0; w <= 6; ++w)
        EXPECT_STREQ(auth_errmsg(w), reasons[w]);
    // Reasons between the named ones, and those beyond them, share one general text. Unlike an
    // unknown status, the number does not appear in it.
    for (int w : {7, 8, 9, 10, 11, 12, 15, -1})
        EXPECT_STREQ(auth_errmsg(w), "Failed (unspecified error)") << w;
    EXPECT_STREQ(auth_errmsg(13), "GSS-API credential problem");
    EXPECT_STREQ(auth_errmsg(14), "GSS-API context problem");
}

TEST(RpcMsgStatus, ErrorCodeFollowsSeverityOfReason)
{
    // The last three digits are the status and the thousands the severity. Other statuses give
    // 20000 plus the status, so 5 gives 20005. An authentication error goes by its reason: 0 gives
    // 21007, reasons 2 and 4 give 24007, the ones tested from 9, 13 and 14 give 23007, and the
    // rest here 25007.
    struct {
        int status, why, code;
    } cases[] = {
        {0, 0, 20000}, {5, 0, 20005},  {12, 0, 20012}, {29, 0, 20029}, {7, 0, 21007}, {7, 1, 25007},
        {7, 2, 24007}, {7, 3, 25007},  {7, 4, 24007},  {7, 5, 25007},  {7, 6, 25007}, {7, 7, 25007},
        {7, 9, 23007}, {7, 11, 25007}, {7, 13, 23007}, {7, 14, 23007},
    };
    for (auto &c : cases) {
        rpc_err e{};
        e.re_status = static_cast<clnt_stat>(c.status);
        if (c.status == RPC_AUTHERROR)
            e.re_why = static_cast<auth_stat>(c.why);
        EXPECT_EQ(err_setsevrpc(&e), c.code) << c.status << "/" << c.why;
    }
}

// family selects the peer address: IPv4 with port 7938, IPv6 with port 111, or with 0 none at all,
// which leaves re_peer zeroed. The ports are stored in network order, as in a real socket address,
// and the expected texts show them in host order.
rpc_err peer_error(int status, int family, int err)
{
    rpc_err e{};
    e.re_status = static_cast<clnt_stat>(status);
    e.re_errno = err;
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&e.re_peer);
        a->sin_family = AF_INET;
        a->sin_port = htons(7938);
        inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
    } else if (family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&e.re_peer);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(111);
        inet_pton(AF_INET6, "::1", &a->sin6_addr);
    }
    return e;
}

TEST(RpcMsgText, CallErrorTexts)
{
    // strerror may reuse its buffer, so each text is copied before the next call. Asking for it at
    // run time also keeps the test independent of the C library's wording.
    std::string reset = strerror(ECONNRESET), refused = strerror(ECONNREFUSED);
    struct {
        rpc_err e;
        const char *prefix;
        std::string text;
    } cases[] = {
        {peer_error(4, AF_INET6, ECONNRESET), "tcp",
         "tcp: RPC receive operation failed; peer = ::1:[111], errno = " + reset},
        {peer_error(3, AF_INET, ECONNRESET), nullptr,
         "RPC send operation failed; peer = 127.0.0.1:7938, errno = " + reset},
        {peer_error(3, 0, ECONNREFUSED), "x", "x: RPC send operation failed; errno = " + refused},
        {peer_error(29, 0, ECONNREFUSED), nullptr, "Can't store request; errno = " + refused},
        {peer_error(16, AF_INET, EINTR), nullptr, "Failed (unspecified error)"},
        {peer_error(5, AF_INET, 0), "p", "p: Timed out"},
    };
    for (auto &c : cases)
        EXPECT_EQ(clnt_sperror_rpc_err(&c.e, c.prefix), c.text);

    rpc_err odd{};
    odd.re_status = static_cast<clnt_stat>(31);
    odd.re_lb.s1 = 4;
    odd.re_lb.s2 = 9;
    EXPECT_STREQ(clnt_sperror_rpc_err(&odd, nullptr), "Unknown error code: 31; s1 = 4, s2 = 9");

    // Bounded by the 1024-byte buffer, and a prefix is never a format.
    std::string longp(3000, 'p');
    rpc_err e = peer_error(12, 0, EIO);
    std::string t = clnt_sperror_rpc_err(&e, longp.c_str());
    EXPECT_EQ(t.size(), 1023u);
    EXPECT_STREQ(clnt_sperror_rpc_err(&e, "%s%n"),
                 ("%s%n: Remote system error; errno = " + std::string(strerror(EIO))).c_str());
}

// A handle whose last call error is whatever the test puts in it.
struct FakeClient {
    static void geterr(CLIENT *c, rpc_err *e) { *e = *static_cast<rpc_err *>(c->cl_private); }
    rpc_err err{};
    clnt_ops ops{};
    CLIENT clnt{};
    FakeClient()
    {
        ops.cl_geterr = geterr;
        clnt.cl_ops = &ops;
        clnt.cl_private = &err;
    }
};

TEST(RpcMsgErrinfo, CallErrorRecord)
{
    FakeClient f;
    f.err = peer_error(12, 0, ETIMEDOUT);
    errinfo *e = clnt_geterrinfo(&f.clnt, "server1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 20005);
    EXPECT_EQ(e->structext.id, 76677);
    EXPECT_STREQ(e->text, "server1: Timed out");

    f.err = rpc_err{};
    f.err.re_status = RPC_AUTHERROR;
    f.err.re_why = AUTH_REJECTEDCRED;
    e = clnt_geterrinfo(&f.clnt, nullptr);
    EXPECT_EQ(e->code, 24007);
    EXPECT_STREQ(e->text, "Authentication error; why = Server rejected credential");
    EXPECT_STREQ(__qjmo_clnt_sperror(&f.clnt, "c"),
                 "c: Authentication error; why = Server rejected credential");

    f.err = peer_error(4, AF_INET, EPIPE);
    e = clnt_geterrinfo(&f.clnt, nullptr);
    EXPECT_EQ(e->code, 20004);
    EXPECT_EQ(std::string(e->text),
              "RPC receive operation failed; peer = 127.0.0.1:7938, errno = " +
                  std::string(strerror(EPIPE)));
}

std::string rendered_createerr(const char *prefix)
{
    const char *r = render_stbuf(nullptr, __qjmo_clnt_spcreateerror(prefix));
    return r ? r : "(null)";
}

TEST(RpcMsgErrinfo, CreationErrorTextsAndRecords)
{
    // A port mapper failure names both statuses.
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error.re_status = RPC_TIMEDOUT;
    EXPECT_EQ(rpc_createerr.cf_error.re_status, RPC_TIMEDOUT);
    EXPECT_EQ(rendered_createerr(nullptr), "Port mapper failure - Timed out");
    EXPECT_EQ(rendered_createerr("clnt"), "clnt: Port mapper failure - Timed out");
    errinfo *e = rpc_createerrinfo();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 20014);
    EXPECT_EQ(e->structext.id, 42503);
    EXPECT_STREQ(e->text, "Port mapper failure - Timed out");

    // System error 110: code of status 5, text of status 12.
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = ETIMEDOUT;
    EXPECT_EQ(rpc_createerr.cf_error.re_status, RPC_SYSTEMERROR);
    e = rpc_createerrinfo();
    EXPECT_EQ(e->code, 20005);
    EXPECT_EQ(std::string(e->text), "Remote system error - " + std::string(strerror(ETIMEDOUT)));

    rpc_createerr.cf_stat = RPC_AUTHERROR;
    rpc_createerr.cf_error.re_why = AUTH_TOOWEAK;
    EXPECT_EQ(rendered_createerr("a"), "a: Authentication error; why = Client credential too weak");
    EXPECT_EQ(rpc_createerrinfo()->code, 25007);

    rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
    EXPECT_EQ(rendered_createerr("%d"), "%d: Unknown host");
    EXPECT_EQ(rpc_createerrinfo()->code, 20013);
}

TEST(RpcMsgErrinfo, PrintsToStandardError)
{
    FakeClient f;
    f.err = peer_error(5, 0, 0);
    testing::internal::CaptureStderr();
    __qjmo_clnt_perror(&f.clnt, "pfx");
    __qjmo_clnt_perrno(RPC_PROGNOTREGISTERED);
    rpc_createerr.cf_stat = RPC_UNKNOWNPROTO;
    __qjmo_clnt_pcreateerror("mk");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("pfx: Timed out\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RPC: Program not registered"), std::string::npos) << out;
    EXPECT_NE(out.find("mk: Unknown protocol\n"), std::string::npos) << out;
}

}  // namespace
