// The client's AUTH_QJMO handle: marshalled bytes of the token and login
// credentials, the short credential a reply verifier grants and its expiry,
// the go-back verifier, refresh through the thread's callout, creation
// failures, and, over a real connection to a scripted server written with
// plain sockets, the verifier check and the login with a nonce (digest
// compared with OpenSSL's SHA-1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/data/qjrandom.h"
#include "messages/debug.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/tests/xdr_testutil.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using xdrtest::hex;

std::string be32(uint32_t v)
{
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<char>((v >> sh) & 0xff));
    return s;
}

uint32_t get32(const std::string &s, size_t at)
{
    const auto *u = reinterpret_cast<const unsigned char *>(s.data() + at);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

std::string padded(const std::string &s)
{
    std::string t = s;
    t.resize((t.size() + 3) / 4 * 4, '\0');
    return t;
}

// 16 bytes, then the XDR string of the server's name.
std::string token_for(const std::string &server, const char *head = "0123456789abcdef")
{
    std::string t(head);
    t.resize(16, '.');
    return t + be32(static_cast<uint32_t>(server.size())) + padded(server);
}

std::string marshal(AUTH *a)
{
    std::vector<char> buf(65536);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool ok = AUTH_MARSHALL(a, &x, nullptr, 0, 0, 0);
    std::string out = ok ? std::string(buf.data(), XDR_GETPOS(&x)) : std::string();
    XDR_DESTROY(&x);
    return out;
}

authqjmo_private *priv(AUTH *a)
{
    return static_cast<authqjmo_private *>(a->ah_private);
}

// A reply verifier as the transport decodes it: the body is the caller's.
opaque_auth verifier(uint32_t kind, uint32_t value)
{
    std::string body = be32(kind) + be32(value);
    auto *b = static_cast<char *>(std::malloc(body.size()));
    std::memcpy(b, body.data(), body.size());
    return {AUTH_QJMO, b, static_cast<uint32_t>(body.size())};
}

// Validates a verifier and frees what is left of it, as the transport does.
bool_t validate(AUTH *a, uint32_t kind, uint32_t value)
{
    opaque_auth v = verifier(kind, value);
    bool_t r = AUTH_VALIDATE(a, &v);
    std::free(v.oa_base);
    return r;
}

// The thread's callout; scripted per test.
std::string Callout_token;
bool Callout_ok = true;
int Callout_calls = 0;
std::string Callout_server;
std::string Callout_given;
CLIENT *Callout_client = nullptr;
AUTH *Callout_saw_auth = nullptr;

int callout(const char *server, CLIENT *clnt, char **token, uint32_t *length)
{
    ++Callout_calls;
    Callout_server = server ? server : "(none)";
    Callout_client = clnt;
    Callout_saw_auth = clnt ? clnt->cl_auth : nullptr;
    // A token given is renewed: the callout releases it.
    Callout_given = *token ? std::string(*token, *length) : std::string();
    if (!Callout_ok)
        return 0;
    std::free(*token);
    *token = static_cast<char *>(std::malloc(Callout_token.size()));
    std::memcpy(*token, Callout_token.data(), Callout_token.size());
    *length = static_cast<uint32_t>(Callout_token.size());
    return 1;
}

struct CalloutScope {
    explicit CalloutScope(const std::string &token, bool ok = true)
    {
        Callout_token = token;
        Callout_ok = ok;
        Callout_calls = 0;
        Callout_server.clear();
        Callout_given = "(not called)";
        Callout_client = nullptr;
        set_authqjmo_callout(callout);
    }
    ~CalloutScope() { set_authqjmo_callout(nullptr); }
};

AUTH *from_token(const std::string &token)
{
    std::string t = token;
    qj_authgen_cred c{QJ_AUTHGEN_QJMO, t.data(), static_cast<uint32_t>(t.size()), nullptr};
    return authqjmo_create(nullptr, nullptr, &c);
}

const std::string kNullVerf = "0000000000000000";

// ---- marshalled bytes ------------------------------------------------------------------

TEST(AuthQjmoClnt, TokenAndLoginCredentialBytes)
{
    const std::string token = token_for("srv");  // 24 bytes
    AUTH *a = from_token(token);
    ASSERT_NE(a, nullptr);
    // flavour 30013, body length, kind 0, token length, token; null verifier.
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "00000020"
                               "00000000"
                               "00000018" +
                                   hex(token) + kNullVerf);
    int type = 0;
    EXPECT_TRUE(AUTH_CONTROL(a, AUTH_CTL_GET_TYPE, &type));
    EXPECT_EQ(type, AUTH_TYPE_QJMO);
    EXPECT_FALSE(AUTH_CONTROL(a, 1, &type));
    EXPECT_STREQ(priv(a)->server, "srv");
    AUTH_DESTROY(a);

    // A token whose length is no multiple of 4 is padded.
    std::string odd = token_for("srv") + "xyz";
    a = from_token(odd);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "00000024"
                               "00000000"
                               "0000001b" +
                                   hex(odd) + "00" + kNullVerf);
    AUTH_DESTROY(a);

    struct Case {
        const char *user, *digest, *domain;
        std::string body;
    } cases[] = {
        {"bob", "d1", nullptr,
         be32(3) + be32(3) + padded("bob") + be32(2) + padded("d1") + be32(0)},
        {"alice", "0a1b2c3d", "corp",
         be32(3) + be32(5) + padded("alice") + be32(8) + "0a1b2c3d" + be32(4) + "corp"},
    };
    for (const Case &c : cases) {
        a = authqjmo_login_create(nullptr, c.user, c.digest, c.domain);
        ASSERT_NE(a, nullptr) << c.user;
        EXPECT_EQ(hex(marshal(a)), "0000753d" + hex(be32(static_cast<uint32_t>(c.body.size()))) +
                                       hex(c.body) + kNullVerf)
            << c.user;
        AUTH_DESTROY(a);
    }
}

TEST(AuthQjmoClnt, CreationFailures)
{
    struct Case {
        const char *what;
        std::function<AUTH *()> make;
        int error;
    } cases[] = {
        {"16-byte token has no server name", [] { return from_token("0123456789abcdef"); }, EINVAL},
        {"cut-short server name", [] { return from_token(token_for("server-name").substr(0, 22)); },
         EINVAL},
        {"no callout", [] { return authqjmo_create(nullptr, "srv", nullptr); }, EINVAL},
        {"login without user", [] { return authqjmo_login_create(nullptr, nullptr, "d", ""); },
         EINVAL},
        {"login without digest", [] { return authqjmo_login_create(nullptr, "u", nullptr, ""); },
         EINVAL},
        {"login user over 64 bytes",
         [] { return authqjmo_login_create(nullptr, std::string(65, 'u').c_str(), "d", ""); },
         ENOMEM},
        {"nonce login without client",
         [] { return authqjmo_login_with_nonce_create(nullptr, "u", "pw", nullptr); }, EINVAL},
    };
    for (const Case &c : cases) {
        __get_rpc_createerr()->cf_stat = RPC_SUCCESS;
        __get_rpc_createerr()->cf_error.re_errno = 0;
        AUTH *a = c.make();
        EXPECT_EQ(a, nullptr) << c.what;
        if (a)
            AUTH_DESTROY(a);
        EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_SYSTEMERROR) << c.what;
        EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, c.error) << c.what;
    }

    // A callout that fails, and one whose token names no server.
    for (bool ok : {false, true}) {
        CalloutScope scope("0123456789abcdef", ok);
        __get_rpc_createerr()->cf_stat = RPC_SUCCESS;
        EXPECT_EQ(authqjmo_create(nullptr, "srv", nullptr), nullptr);
        EXPECT_EQ(Callout_calls, 1);
        EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_SYSTEMERROR);
        EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, EINVAL);
    }
}

// ---- the callout at creation -------------------------------------------------------------

bool_t no_control(CLIENT *, unsigned int, void *)
{
    return FALSE;
}
const clnt_ops No_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, no_control};

TEST(AuthQjmoClnt, CreationThroughTheCallout)
{
    const std::string token = token_for("backup-server");
    CalloutScope scope(token);
    CLIENT clnt{};
    clnt.cl_ops = &No_ops;
    AUTH *a = authqjmo_create(&clnt, "asked-for", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Callout_calls, 1);
    EXPECT_EQ(Callout_server, "asked-for");
    EXPECT_EQ(Callout_client, &clnt);
    EXPECT_EQ(Callout_given, "") << "a new token is asked for";
    // The callout may call over the client: it had AUTH_NONE for that.
    EXPECT_EQ(Callout_saw_auth, __qjmo_authnone_create());
    EXPECT_EQ(clnt.cl_auth, nullptr);
    // The server name comes from the token.
    EXPECT_STREQ(priv(a)->server, "backup-server");
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "0000002c"
                               "00000000"
                               "00000024" +
                                   hex(token) + kNullVerf);
    AUTH_DESTROY(a);

    // A client with a handle keeps it and the callout sees it.
    AUTH *none = __qjmo_authnone_create();
    clnt.cl_auth = none;
    a = authqjmo_create(&clnt, "asked-for", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Callout_saw_auth, none);
    EXPECT_EQ(clnt.cl_auth, none);
    AUTH_DESTROY(a);
}

// ---- reply verifiers and state -----------------------------------------------------------

TEST(AuthQjmoClnt, ShortCredentialFromTheVerifier)
{
    const std::string token = token_for("srv");
    AUTH *a = from_token(token);
    ASSERT_NE(a, nullptr);
    const std::string full = marshal(a);

    // Other flavours are accepted and change nothing.
    opaque_auth unix_verf = {AUTH_UNIX, nullptr, 0};
    EXPECT_TRUE(AUTH_VALIDATE(a, &unix_verf));
    EXPECT_EQ(marshal(a), full);
    EXPECT_FALSE(AUTH_REFRESH(a)) << "the full credential: nothing left to try";

    // [1, id]: the verifier's body becomes the credential, valid for 3600 s.
    opaque_auth v = verifier(1, 0x1234);
    const time_t before = time(nullptr);
    ASSERT_TRUE(AUTH_VALIDATE(a, &v));
    EXPECT_EQ(v.oa_base, nullptr) << "the handle took the body over";
    EXPECT_EQ(v.oa_flavor, AUTH_NONE);
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "00000008"
                               "00000001"
                               "00001234" +
                                   kNullVerf);
    EXPECT_GE(priv(a)->short_expiry, before + 3600);
    EXPECT_LE(priv(a)->short_expiry, time(nullptr) + 3600);

    // The server repeats its grant; a different id while one is held changes nothing.
    EXPECT_TRUE(validate(a, 1, 0x9999));
    EXPECT_TRUE(validate(a, 4, 0x9999));
    EXPECT_TRUE(validate(a, 0, 0));  // kinds 0, 3, 5: nothing
    EXPECT_TRUE(validate(a, 5, 0));
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "00000008"
                               "00000001"
                               "00001234" +
                                   kNullVerf);

    // [2, n]: back to the full credential.
    EXPECT_TRUE(validate(a, 2, 7));
    EXPECT_EQ(marshal(a), full);
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0));
    // A new grant after going back replaces the old short credential.
    EXPECT_TRUE(validate(a, 4, 0x55));
    EXPECT_EQ(hex(marshal(a)), "0000753d"
                               "00000008"
                               "00000004"
                               "00000055" +
                                   kNullVerf);
    AUTH_DESTROY(a);
}

TEST(AuthQjmoClnt, BadVerifiersAreRefused)
{
    AUTH *a = from_token(token_for("srv"));
    ASSERT_NE(a, nullptr);
    const std::string full = marshal(a);
    struct Case {
        const char *what;
        std::string body;
    } cases[] = {
        {"kind above 5", be32(6) + be32(1)},
        {"empty", ""},
        {"kind without its value", be32(1)},
        {"token longer than the body", be32(0) + be32(100) + "abcd"},
    };
    for (const Case &c : cases) {
        std::string b = c.body;
        opaque_auth v{AUTH_QJMO, b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size())};
        EXPECT_FALSE(AUTH_VALIDATE(a, &v)) << c.what;
        EXPECT_EQ(marshal(a), full) << c.what;
    }
    AUTH_DESTROY(a);
}

TEST(AuthQjmoClnt, ExpiryAndNeedsRefresh)
{
    AUTH *a = from_token(token_for("srv"));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0)) << "full credential";
    ASSERT_TRUE(validate(a, 1, 42));
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0)) << "fresh grant";

    // As if the grant were 3000 s old: 3000 + 600 >= 3600.
    const time_t granted = priv(a)->short_expiry - 3600;
    priv(a)->short_expiry = granted + 600;
    EXPECT_TRUE(AUTH_NEEDS_REFRESH(a, 0));
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 1)) << "a call without a reply is not held up";
    // 2990 s old: still 10 s left beyond the margin.
    priv(a)->short_expiry = granted + 610;
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0));
    AUTH_DESTROY(a);

    // [4, id] on a new handle: no expiry set, so a refresh before every call.
    a = from_token(token_for("srv"));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(validate(a, 4, 43));
    EXPECT_EQ(priv(a)->short_expiry, 0);
    EXPECT_TRUE(AUTH_NEEDS_REFRESH(a, 0));
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 1));
    AUTH_DESTROY(a);
}

TEST(AuthQjmoClnt, RefreshThroughTheCallout)
{
    const std::string old_token = token_for("srv", "OLD-TOKEN");
    const std::string new_token = token_for("other", "NEW-TOKEN-BYTES");

    // Without a callout the short credential is dropped and the full one sent.
    AUTH *a = from_token(old_token);
    ASSERT_NE(a, nullptr);
    const std::string full = marshal(a);
    ASSERT_TRUE(validate(a, 1, 1));
    EXPECT_TRUE(AUTH_REFRESH(a));
    EXPECT_EQ(marshal(a), full);
    EXPECT_EQ(priv(a)->shortcred.oa_base, nullptr);
    EXPECT_FALSE(AUTH_REFRESH(a));

    // With one: a new token for the handle's server, the short credential gone.
    {
        CalloutScope scope(new_token);
        ASSERT_TRUE(validate(a, 1, 2));
        EXPECT_TRUE(AUTH_REFRESH(a));
        EXPECT_EQ(Callout_calls, 1);
        EXPECT_EQ(Callout_server, "srv");
        EXPECT_EQ(Callout_client, nullptr);
        EXPECT_EQ(Callout_given, old_token) << "the token to renew";
        EXPECT_EQ(hex(marshal(a)), "0000753d"
                                   "00000024"
                                   "00000000"
                                   "0000001c" +
                                       hex(new_token) + kNullVerf);
        EXPECT_EQ(priv(a)->shortcred.oa_base, nullptr);
        EXPECT_STREQ(priv(a)->server, "srv");
        EXPECT_FALSE(AUTH_REFRESH(a));
        EXPECT_EQ(Callout_calls, 1);
    }
    // A failing callout: false, the full credential kept as it was.
    {
        const std::string before = marshal(a);
        CalloutScope scope(new_token, false);
        ASSERT_TRUE(validate(a, 1, 3));
        Debug = 1;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(AUTH_REFRESH(a));
        std::string out = testing::internal::GetCapturedStderr();
        Debug = 0;
        EXPECT_NE(out.find("authqjmo_refresh to 'srv' failed\n"), std::string::npos) << out;
        EXPECT_EQ(marshal(a), before);
        EXPECT_EQ(priv(a)->shortcred.oa_base, nullptr);
    }
    AUTH_DESTROY(a);

    // A login is not renewed through the callout.
    CalloutScope scope(new_token);
    a = authqjmo_login_create(nullptr, "bob", "d", "corp");
    ASSERT_NE(a, nullptr);
    const std::string login = marshal(a);
    ASSERT_TRUE(validate(a, 4, 9));
    EXPECT_TRUE(AUTH_REFRESH(a));
    EXPECT_EQ(Callout_calls, 0);
    EXPECT_EQ(marshal(a), login);
    AUTH_DESTROY(a);
}

// ---- the login digest ------------------------------------------------------------------

std::string sha1(const std::string &s)
{
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(s.data()), s.size(), d);
    return std::string(reinterpret_cast<char *>(d), sizeof d);
}

// Five groups of eight lower-case hex digits.
std::string digest_text(const std::string &d)
{
    std::string h = hex(d), out;
    for (size_t i = 0; i < h.size(); i += 8)
        out += (i ? " " : "") + h.substr(i, 8);
    return out;
}

TEST(AuthQjmoClnt, LoginDigestIsSha1OfNonceAndPasswordSha1)
{
    struct Case {
        std::string nonce, password;
    } cases[] = {
        {"", "secret"},  // D = SHA-1(P)
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16),
         "secret"},
        {"odd nonce", ""},
    };
    for (const Case &c : cases) {
        unsigned char p[QJMO_SHA1_SIZE];
        ASSERT_EQ(qjmo_password_sha1(c.password.c_str(), p), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(p), sizeof p), sha1(c.password));
        char text[QJMO_DIGEST_TEXT_SIZE];
        ASSERT_EQ(qjmo_login_digest(c.nonce.data(), static_cast<uint32_t>(c.nonce.size()), p, text,
                                    sizeof text),
                  nullptr);
        EXPECT_EQ(text, digest_text(sha1(c.nonce + sha1(c.password))));
        EXPECT_EQ(std::strlen(text), 44u);
    }
    unsigned char p[QJMO_SHA1_SIZE] = {};
    char small[20];
    errinfo *e = qjmo_login_digest("n", 1, p, small, sizeof small);
    EXPECT_NE(e, nullptr);
    err_free(e);
}

// ---- over a connection -------------------------------------------------------------------

constexpr uint32_t kProg = 0x20000abc;

// One connection; each call gets the next scripted reply (verifier and
// results as raw bytes). What the calls carried is kept.
class ScriptedServer {
public:
    struct Reply {
        std::string verf;     // flavour, length, body
        std::string results;  // after accept status 0
    };
    struct Call {
        uint32_t proc;
        uint32_t cred_flavor;
        std::string cred;
    };

    explicit ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() { join(); }
    // After the client has gone: the calls are then complete.
    void join()
    {
        if (listen_ >= 0) {
            shutdown(listen_, SHUT_RDWR);
            close(listen_);
            listen_ = -1;
        }
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }
    std::vector<Call> calls;  // read after the client is gone

    static std::string verf(uint32_t flavour, const std::string &body)
    {
        return be32(flavour) + be32(static_cast<uint32_t>(body.size())) + padded(body);
    }

private:
    static bool read_all(int fd, char *p, size_t n)
    {
        while (n) {
            ssize_t r = read(fd, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static bool read_record(int fd, std::string *rec)
    {
        rec->clear();
        for (;;) {
            char mark[4];
            if (!read_all(fd, mark, 4))
                return false;
            const uint32_t m = get32(std::string(mark, 4), 0);
            const uint32_t len = m & 0x7fffffffu;
            if (len > (1u << 20))
                return false;
            std::string frag(len, '\0');
            if (!read_all(fd, frag.data(), len))
                return false;
            *rec += frag;
            if (m & 0x80000000u)
                return true;
        }
    }
    void serve()
    {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        for (const Reply &r : replies_) {
            std::string call;
            if (!read_record(fd, &call) || call.size() < 40)
                break;
            Call c{};
            c.proc = get32(call, 20);
            c.cred_flavor = get32(call, 24);
            const uint32_t clen = get32(call, 28);
            if (32 + clen > call.size())
                break;
            c.cred = call.substr(32, clen);
            calls.push_back(c);
            std::string reply = call.substr(0, 4) + be32(1) + be32(0) + r.verf + be32(0) +
                                r.results;
            std::string rec = be32(0x80000000u | static_cast<uint32_t>(reply.size())) + reply;
            if (write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()))
                break;
        }
        // Wait for the client to go.
        char c;
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<Reply> replies_;
    std::thread thread_;
};

CLIENT *connect_to(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    return __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
}

clnt_stat call0(CLIENT *c)
{
    const timeval wait = {5, 0};
    return CLNT_CALL(c, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait);
}

TEST(AuthQjmoClnt, VerifiersThroughTheTransport)
{
    const std::string token = token_for("srv");
    ScriptedServer server({
        {ScriptedServer::verf(AUTH_QJMO, be32(1) + be32(0x77)), ""},
        {ScriptedServer::verf(AUTH_QJMO, be32(1) + be32(0x77)), ""},
        {ScriptedServer::verf(AUTH_QJMO, be32(9) + be32(0)), ""},  // no such kind
    });
    ASSERT_NE(server.port(), 0);
    CLIENT *c = connect_to(server.port());
    ASSERT_NE(c, nullptr);
    if (c->cl_auth)
        AUTH_DESTROY(c->cl_auth);
    c->cl_auth = from_token(token);
    ASSERT_NE(c->cl_auth, nullptr);

    EXPECT_EQ(call0(c), RPC_SUCCESS);
    EXPECT_EQ(call0(c), RPC_SUCCESS);
    EXPECT_EQ(call0(c), RPC_AUTHERROR);
    rpc_err e{};
    CLNT_GETERR(c, &e);
    EXPECT_EQ(e.re_why, AUTH_INVALIDRESP);
    clnt_destroy_with_auth(&c);
    server.join();

    // The first call carried the token, the next ones the granted handle.
    ASSERT_EQ(server.calls.size(), 3u);
    EXPECT_EQ(server.calls[0].cred_flavor, static_cast<uint32_t>(AUTH_QJMO));
    EXPECT_EQ(hex(server.calls[0].cred), "00000000"
                                         "00000018" +
                                             hex(token));
    EXPECT_EQ(hex(server.calls[1].cred), "00000001"
                                         "00000077");
    EXPECT_EQ(hex(server.calls[2].cred), "00000001"
                                         "00000077");
}

TEST(AuthQjmoClnt, LoginWithNonceOverTheConnection)
{
    const std::string nonce = "NONCE-0123456789abcdef";  // 22 bytes, padded on the wire
    ScriptedServer server({
        {ScriptedServer::verf(AUTH_NONE, ""),
         be32(static_cast<uint32_t>(nonce.size())) + padded(nonce)},
    });
    ASSERT_NE(server.port(), 0);
    CLIENT *c = connect_to(server.port());
    ASSERT_NE(c, nullptr);
    AUTH *before = c->cl_auth;
    int confirmed = -1;
    ASSERT_TRUE(CLNT_CONTROL(c, CLGET_AUTH_CONFIRMED, &confirmed));
    ASSERT_EQ(confirmed, 0);

    AUTH *login = authqjmo_login_with_nonce_create(c, "bob", "pass word", "corp");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(c->cl_auth, before) << "the caller installs the login handle";
    ASSERT_TRUE(CLNT_CONTROL(c, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(confirmed, 0) << "the flag as it was";

    const std::string digest = digest_text(sha1(nonce + sha1("pass word")));
    const std::string body = be32(3) + be32(3) + padded("bob") + be32(44) + padded(digest) +
                             be32(4) + "corp";
    EXPECT_EQ(hex(marshal(login)),
              "0000753d" + hex(be32(static_cast<uint32_t>(body.size()))) + hex(body) + kNullVerf);
    AUTH_DESTROY(login);
    clnt_destroy_with_auth(&c);
    server.join();
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].proc, 0u);
    EXPECT_EQ(server.calls[0].cred_flavor, static_cast<uint32_t>(AUTH_QJMO));
    EXPECT_EQ(hex(server.calls[0].cred), "00000005") << "the nonce request";
}

TEST(AuthQjmoClnt, LoginWithNonceFailureKeepsTheClient)
{
    ScriptedServer server({
        {ScriptedServer::verf(AUTH_QJMO, be32(8) + be32(0)), be32(0)},  // refused verifier
    });
    ASSERT_NE(server.port(), 0);
    CLIENT *c = connect_to(server.port());
    ASSERT_NE(c, nullptr);
    AUTH *before = c->cl_auth;
    testing::internal::CaptureStderr();
    AUTH *login = authqjmo_login_with_nonce_create(c, "bob", "pw", nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(login, nullptr);
    EXPECT_EQ(c->cl_auth, before);
    int confirmed = -1;
    ASSERT_TRUE(CLNT_CONTROL(c, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(confirmed, 0);
    EXPECT_NE(out.find("Failed to authenticate with Login authentication with user bob: "
                       "Authentication error; why = Invalid server verifier\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_AUTHERROR);
    EXPECT_EQ(__get_rpc_createerr()->cf_error.re_why, AUTH_INVALIDRESP);
    clnt_destroy_with_auth(&c);
}

}  // namespace
