// RPCSEC_GSS over a real connection: the project's TCP client with an
// authgss_create handle against qvrsimd's TCP service on a thread, through a
// relay that records (and can alter) the bytes. Sessions come from
// in-process authentication-server slots. What crossed the wire is checked
// by an independent decoder (python3 with the cryptography package): plain
// calls and replies carry HMAC-SHA1 MICs of the session key, and on an
// encrypted channel every fragment is an AES-256-CBC token with its MAC.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "testutil/child_proc.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testbed/qvrsimd/tests/relay.h"
#include "testutil/svc_thread.h"

namespace {

// Program and version also serve as the daemon id and instance of the GSS credentials in SetUp, so
// the service registration and the security identity change together.
constexpr unsigned long kProg = 0x2000077b;
constexpr unsigned long kVers = 1;
enum : unsigned long { PROC_INC = 1, PROC_WHO = 2 };
// The user session that both ends share. Its low 32 bits, 0x55667788, are what run_decoder passes
// on as the sequence word for sealed fragments.
constexpr uint64_t kSession = 0x1122334455667788ull;
constexpr uint64_t kDaemonSession = 0x99aabbccddeeff00ull;
// All 32 bytes are used both as the HMAC key and as the AES-256 key in the decoder, so the length
// has to stay 32.
const unsigned char kKey[32] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba,
                                0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                                0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

char *dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// Builds a new heap copy on every call, because the initiator and the acceptor each receive a name
// of their own. The calloc leaves the fields not set here null or zero.
gssqjmov1_internal_name *user_name()
{
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_USER;
    n->u.user.user_name = dup("carol");
    n->u.user.host = dup("clienthost");
    n->u.user.domain = dup("corp");
    return n;
}

// A separate allocation for each receiver, so that no two of them hold the same key storage. The
// bytes have no terminator; the length is always passed next to them.
char *key_copy()
{
    auto *k = static_cast<char *>(std::malloc(sizeof kKey));
    std::memcpy(k, kKey, sizeof kKey);
    return k;
}

// Initiator side: this process is the authentication service that issues
// user and daemon sessions (slots 5 and 6).
void issue(uint64_t session, uint64_t *sid, unsigned char **key, size_t *key_length, uint32_t *qop)
{
    *sid = session;
    *key = reinterpret_cast<unsigned char *>(key_copy());
    *key_length = sizeof kKey;
    *qop = GSSQJMOV1_QOP_PROTECTED;
}
// Stands in for the server's answer to a user's request. The requested names are ignored and
// carol's session is issued every time; a null errinfo means success.
errinfo *fake_issue_user(const gssqjmov1_internal_name *, const gssqjmov1_internal_name *,
                         uint64_t *sid, unsigned char **key, size_t *key_length,
                         gssqjmov1_internal_name **name, uint32_t *qop)
{
    issue(kSession, sid, key, key_length, qop);
    *name = user_name();
    return nullptr;
}
// Issues the daemon session under the identity that SetUp asks for, kProg and kVers, whatever the
// caller names.
errinfo *fake_issue_daemon(const gssqjmov1_internal_name *, const char *, uint64_t *sid,
                           unsigned char **key, size_t *key_length, gssqjmov1_internal_name **name,
                           uint32_t *qop)
{
    issue(kDaemonSession, sid, key, key_length, qop);
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_DAEMON;
    n->u.daemon.daemon_id = kProg;
    n->u.daemon.instance = kVers;
    *name = n;
    return nullptr;
}

// The acceptor's side of the exchange: it turns a session id back into key and name. The key has
// to equal the one issue() gave the client, or no MIC would match. An unknown id, the daemon
// session included, returns no error and leaves *data untouched.
errinfo *fake_userinfo(uint64_t sid, gssqjmov1_session_data **data)
{
    if (sid != kSession)
        return nullptr;
    auto *d = static_cast<gssqjmov1_session_data *>(std::calloc(1, sizeof(gssqjmov1_session_data)));
    d->qop = GSSQJMOV1_QOP_PROTECTED;
    d->name = user_name();
    d->session_id = sid;
    d->session_key.value = key_copy();
    d->session_key.length = sizeof kKey;
    *data = d;
    return nullptr;
}

// What the service saw of the caller.
struct Who {
    char *user;
    int has_context;  // the connection's control request 8
};

// Used by the service to encode and by the client to decode. A decoding caller should pass a
// zeroed Who and release the string afterwards with __qjmo_xdr_free, as the tests do.
bool_t xdr_who(XDR *xdrs, void *p)
{
    auto *w = static_cast<Who *>(p);
    return __qjmo_xdr_string(xdrs, &w->user, 255) && __qjmo_xdr_int(xdrs, &w->has_context);
}

// PROC_INC returns a value that depends on its argument, so the tests can tell that both
// directions carried the data; PROC_WHO reports what the service learned from the security layer.
void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc == PROC_INC) {
        unsigned int v = 0;
        if (!svc_getargs(x, __qjmo_xdr_u_int, &v)) {
            __qjmo_svcerr_decode(x);
            return;
        }
        ++v;
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int), &v);
        return;
    }
    if (r->rq_proc == PROC_WHO) {
        Who w{};
        char none[] = "";
        const auto *p = static_cast<const authgss_parms *>(r->rq_clntcred);
        // The flavour is tested before p is read, because rq_clntcred holds authgss_parms only for
        // RPCSEC_GSS. Other callers, and a context without a user, are reported as an empty name.
        w.user = r->rq_cred.oa_flavor == RPCSEC_GSS && p->user ? p->user : none;
        void *ctx = nullptr;
        // Reports 1 only when the control request succeeds and also yields a non-null context.
        w.has_context = SVC_CONTROL(x, SVC_CTL_GET_GSSCTX, &ctx) && ctx ? 1 : 0;
        __qjmo_svc_sendreply(x, xdr_who, &w);
        return;
    }
    __qjmo_svcerr_noproc(x);
}

// A byte of the client's stream can be altered on the way to the server.
constexpr unsigned char kTamperMask = 0x5a;
using qvrsimd_test::Relay;

// The independent decoder. plain: check the MIC of every call after the
// first record and of every reply; sealed: open every fragment after the
// first record and print its plain bytes in hex, one line each.
const char *kDecoder = R"PY(
import sys, struct, hmac, hashlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
mode, keyhex, seq, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
key = bytes.fromhex(keyhex)
data = open(path, 'rb').read()
def fragments(d):
    i = 0
    while i + 4 <= len(d):
        h, = struct.unpack('>I', d[i:i+4]); i += 4
        n = h & 0x7fffffff
        yield (h >> 31, d[i:i+n]); i += n
def records(frags):
    rec = b''
    for last, body in frags:
        rec += body
        if last:
            yield rec; rec = b''
def mac(seqword, body):
    return hmac.new(key, struct.pack('>I', seqword) + body, hashlib.sha1).digest()
frags = list(fragments(data))
first = 0
while not frags[first][0]:
    first += 1
rest = frags[first + 1:]
if mode == 'sealed':
    for last, tok in rest:
        m, = struct.unpack('>I', tok[-4:])
        body, tag = tok[:-4-m], tok[-4-m:-4]
        if not hmac.compare_digest(mac(seq, body), tag):
            print('BADMAC'); continue
        n, = struct.unpack('>I', tok[:4])
        iv, ct = tok[4:20], tok[20:-4-m]
        d = Cipher(algorithms.AES(key[:32]), modes.CBC(iv)).decryptor()
        plain = d.update(ct) + d.finalize()
        print(plain[:n].hex())
else:
    for rec in records(rest):
        xid, kind = struct.unpack('>II', rec[:8])
        if kind == 0:
            clen, = struct.unpack('>I', rec[28:32])
            end = 32 + ((clen + 3) & ~3)
            vflav, vlen = struct.unpack('>II', rec[end:end+8])
            ok = vflav == 6 and hmac.compare_digest(mac(xid, rec[:end]), rec[end+8:end+8+vlen])
            print('call', 'ok' if ok else 'bad')
        else:
            vflav, vlen = struct.unpack('>II', rec[12:20])
            ok = vflav == 6 and hmac.compare_digest(mac(xid, struct.pack('>I', xid)), rec[20:20+vlen])
            print('reply', 'ok' if ok else 'bad')
)PY";

// The exit status is zero only when python3 runs and the import succeeds, so a missing interpreter
// and a missing package both lead to a skip.
bool have_decoder()
{
    return std::system("python3 -c 'import cryptography' 2>/dev/null") == 0;
}

// Writes the script and the captured stream to a scratch directory, runs the decoder on them and
// returns its output. If the directory cannot be made the result is empty, which the callers'
// comparisons then reject.
std::string run_decoder(const char *mode, const std::string &bytes)
{
    char dir[] = "/tmp/gsse2eXXXXXX";
    if (!mkdtemp(dir))
        return "";
    std::string script = std::string(dir) + "/dec.py", in = std::string(dir) + "/in";
    FILE *f = std::fopen(script.c_str(), "w");
    std::fputs(kDecoder, f);
    std::fclose(f);
    f = std::fopen(in.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, which has to happen before the decoder opens the file.
    std::fclose(f);
    std::string keyhex;
    char h[3];
    for (unsigned char b : kKey) {
        std::snprintf(h, sizeof h, "%02x", b);
        keyhex += h;
    }
    // The arguments follow the order the script unpacks: mode, key, sequence word, path. The cast
    // keeps the low half of the session id, 1432778632 in decimal; only sealed mode uses it, as
    // plain mode computes its MICs over the xid.
    std::string cmd = "python3 " + script + " " + mode + " " + keyhex + " " +
                      std::to_string(static_cast<uint32_t>(kSession)) + " " + in;
    std::string out = testproc::command_output(cmd);
    std::remove(script.c_str());
    std::remove(in.c_str());
    // rmdir removes only an empty directory, so both files have to be gone first.
    rmdir(dir);
    return out;
}

// Eight padded digits match one big-endian XDR word in the decoder's output; 1000 becomes
// 000003e8.
std::string hex32(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class SvcauthGssE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks must be in place before the credential calls below, which get their sessions
        // through them.
        set_auth_server_funcs(nullptr, nullptr, nullptr, fake_issue_user, fake_issue_daemon,
                              nullptr, fake_userinfo);
        gssqjmov1_acquire_parms sp{};
        sp.daemon_id = kProg;
        sp.instance = kVers;
        gssqjmov1_cred_handle *server = nullptr;
        ASSERT_EQ(gssqjmov1_get_server_cred(&sp, &server, 1), nullptr);
        gssqjmov1_acquire_parms p{};
        p.machine = "localhost";
        p.name_form = 1;
        p.daemon_id = kProg;
        p.instance = kVers;
        uint32_t life = 0;
        ASSERT_EQ(gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, &life, &p), nullptr);
        // The relay forwards to the service's port, which is known only once the service has
        // started.
        ASSERT_TRUE(server_.start(kProg, kVers, dispatch));
        relay_ = new Relay(server_.port(), kTamperMask);
    }
    void TearDown() override
    {
        // GoogleTest also calls this when SetUp or a test stopped early, so clnt may still be
        // null. The auth handle goes before the client it was created on, and the pointer is
        // cleared so that CLNT_DESTROY cannot meet a dead handle.
        if (clnt) {
            if (clnt->cl_auth)
                AUTH_DESTROY(clnt->cl_auth);
            clnt->cl_auth = nullptr;
            CLNT_DESTROY(clnt);
        }
        delete relay_;
        // Released only after the auth handle that was created from it, and before the hooks are
        // taken away.
        gssqjmov1_release_cred(&cred);
        set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        cryptoiface_thread_cleanup(nullptr);
    }
    void connect(int encrypt)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Dials the relay and not the service, so that every byte in both directions is recorded
        // and can be altered.
        a.sin_port = htons(relay_->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        clnt = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, kVers, &sock, 0, 0);
        ASSERT_NE(clnt, nullptr);
        // Setting up the security context already uses the connection, which is why the decoder
        // skips the first record of each stream.
        AUTH *gss = authgss_create(clnt, "localhost", 0, cred, encrypt);
        ASSERT_NE(gss, nullptr);
        if (clnt->cl_auth)
            AUTH_DESTROY(clnt->cl_auth);
        clnt->cl_auth = gss;
    }
    // Hands back the status instead of asserting it, since the tampering test expects these calls
    // to fail. The 5-second limit bounds a call whose reply never comes.
    clnt_stat inc(unsigned int in, unsigned int *out)
    {
        timeval tv{5, 0};
        return CLNT_CALL(clnt, PROC_INC, reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int), &in,
                         reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int), out, tv);
    }
    clnt_stat who(Who *w)
    {
        timeval tv{5, 0};
        return CLNT_CALL(clnt, PROC_WHO, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                         xdr_who, w, tv);
    }

    qvrsimd_test::SvcThread server_;
    // A pointer, because the relay can be built only once the service's port is known.
    Relay *relay_ = nullptr;
    gssqjmov1_cred_handle *cred = nullptr;
    CLIENT *clnt = nullptr;
};

TEST_F(SvcauthGssE2E, PlainChannelSignsEveryCallAndReply)
{
    connect(0);
    unsigned int out = 0;
    ASSERT_EQ(inc(41, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 42u);
    Who w{};
    ASSERT_EQ(who(&w), RPC_SUCCESS);
    EXPECT_STREQ(w.user, "carol");
    EXPECT_EQ(w.has_context, 1);
    __qjmo_xdr_free(xdr_who, &w);
    ASSERT_EQ(inc(7, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 8u);

    // Placed after the RPC checks, so those still count on a machine without the Python package.
    if (!have_decoder())
        GTEST_SKIP() << "python3 cryptography is not installed";
    // Three calls were made, so three lines are expected each way; a lost, extra or unsigned
    // record changes the text.
    EXPECT_EQ(run_decoder("plain", relay_->c2s()), "call ok\ncall ok\ncall ok\n");
    EXPECT_EQ(run_decoder("plain", relay_->s2c()), "reply ok\nreply ok\nreply ok\n");
}

TEST_F(SvcauthGssE2E, EncryptedChannelSealsEveryFragment)
{
    connect(1);
    unsigned int out = 0;
    ASSERT_EQ(inc(1000, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 1001u);
    Who w{};
    ASSERT_EQ(who(&w), RPC_SUCCESS);
    EXPECT_STREQ(w.user, "carol");
    EXPECT_EQ(w.has_context, 1);
    __qjmo_xdr_free(xdr_who, &w);

    if (!have_decoder())
        GTEST_SKIP() << "python3 cryptography is not installed";
    // Each opened fragment is a whole call or reply here: RPC header words
    // with empty RPCSEC_GSS verifiers and the values in the clear inside.
    std::string calls = run_decoder("sealed", relay_->c2s());
    std::string replies = run_decoder("sealed", relay_->s2c());
    EXPECT_EQ(calls.find("BADMAC"), std::string::npos);
    EXPECT_EQ(replies.find("BADMAC"), std::string::npos);
    // Message type 0 for a call and RPC version 2, then program and version: 32 hex digits that
    // start after the 8 digits of the xid, which puts the procedure number at digit 40.
    const std::string call_head = "00000000"
                                  "00000002" +
                                  hex32(kProg) + hex32(kVers);
    size_t nl = calls.find('\n');
    ASSERT_NE(nl, std::string::npos) << calls;
    std::string first_call = calls.substr(0, nl);
    EXPECT_EQ(first_call.substr(8, call_head.size()), call_head) << first_call;
    EXPECT_EQ(first_call.substr(8 + call_head.size(), 8), hex32(PROC_INC));
    // The last two words are the empty verifier's length and the argument, so the call must end in
    // 00000000000003e8.
    EXPECT_EQ(first_call.substr(first_call.size() - 16), "00000000" + hex32(1000)) << first_call;
    nl = replies.find('\n');
    ASSERT_NE(nl, std::string::npos) << replies;
    std::string first_reply = replies.substr(0, nl);
    // xid, REPLY, accepted, verifier 6 with no body, SUCCESS, 1001.
    EXPECT_EQ(first_reply.substr(0, 8), first_call.substr(0, 8));
    EXPECT_EQ(first_reply.substr(8), "00000001"
                                     "00000000"
                                     "00000006"
                                     "00000000"
                                     "00000000" +
                                         hex32(1001));
    // Both calls and both replies went sealed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
    EXPECT_EQ(std::count(replies.begin(), replies.end(), '\n'), 2) << replies;
}

TEST_F(SvcauthGssE2E, AlteredSealedFragmentIsRefused)
{
    connect(1);
    unsigned int out = 0;
    // This call must succeed first: it shows that the channel works and leaves sent() at the point
    // where the next call's fragment begins. From there the header takes bytes 0 to 3, the length
    // 4 to 7 and the IV 8 to 23, so offset 27 is the fourth ciphertext byte.
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    // A byte of the next call's ciphertext (past header, length and IV).
    relay_->tamper_at(relay_->sent() + 4 + 4 + 16 + 3);
    // The record stream shows a callback's error from debug level 3 on. The
    // service reports the fragment before it drops the connection, which is
    // what ends the call.
    int32_t saved = Debug;
    // The service runs as a thread of this process, so raising the level here affects it too, and
    // its message lands in the captured stderr.
    Debug = 3;
    testing::internal::CaptureStderr();
    clnt_stat st = inc(2, &out);
    std::string err = testing::internal::GetCapturedStderr();
    // The status is checked only after the capture has ended and the level is restored, so a
    // failed check cannot leave either one changed for later tests.
    Debug = saved;
    EXPECT_NE(st, RPC_SUCCESS);
    // The connection is gone after the refused fragment, so an unaltered call on the same client
    // must fail as well.
    EXPECT_NE(inc(3, &out), RPC_SUCCESS);
    EXPECT_NE(err.find("The data did not pass an integrity check: the MAC did not match"),
              std::string::npos)
        << err;
}

}  // namespace
