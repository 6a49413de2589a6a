// AUTH_QJMO credential service records, scrambling and credential checks.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Hand-built XDR bytes.
struct Wire {
    std::vector<char> b;
    Wire &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<char>((v >> s) & 0xff));
        return *this;
    }
    Wire &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
    Wire &raw(const void *p, size_t n)
    {
        const char *c = static_cast<const char *>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// Wire form of an entry built by make_entry with the given user and groups.
void wire_entry(Wire &w, uint32_t t, const std::string &user,
                const std::vector<std::string> &groups)
{
    w.u32(t).u32(0x7fffffff).str("nis").str("example.com").u32(0).str("host1").u32(77).str(user);
    w.u32(static_cast<uint32_t>(groups.size()));
    for (auto &g : groups)
        w.str(g);
    w.u32(0);  // no attributes
}

struct Entry {
    qjmoauth_parms e{};
    std::vector<std::string> store;
    std::vector<char *> groups;
    Entry(uint32_t t, const std::string &user, const std::vector<std::string> &g) : store(g)
    {
        e.time = t;
        e.exptime = QJMO_EXPTIME_NEVER;
        e.domaintype = const_cast<char *>("nis");
        e.domain = const_cast<char *>("example.com");
        e.machname = const_cast<char *>("host1");
        e.application = 77;
        store.push_back(user);
        e.user = store.back().data();
        for (size_t i = 0; i + 1 < store.size(); ++i)
            groups.push_back(store[i].data());
        e.groups.groups_len = static_cast<uint32_t>(groups.size());
        e.groups.groups_val = groups.data();
    }
};

template <typename T>
std::vector<char> encode(bool_t (*proc)(XDR *, T *), T *obj, bool *ok, size_t room = 1 << 22)
{
    std::vector<char> buf(room);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    *ok = proc(&x, obj);
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), T *obj, std::vector<char> bytes)
{
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    return ok;
}

template <typename T>
void xfree(bool_t (*proc)(XDR *, T *), T *obj)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
}

TEST(QjmoWireParms, ThreeEntriesByteForByteAndBack)
{
    Entry a(1, "alice", {"staff", "wheel"}), b(2, "bob", {}), c(3, "carol", {"x"});
    a.e.clientcred = &b.e;
    b.e.clientcred = &c.e;
    bool ok = false;
    auto bytes = encode(xdr_qjmoauth_parms, &a.e, &ok);
    ASSERT_TRUE(ok);
    Wire w;
    wire_entry(w, 1, "alice", {"staff", "wheel"});
    w.u32(1);
    wire_entry(w, 2, "bob", {});
    w.u32(1);
    wire_entry(w, 3, "carol", {"x"});
    w.u32(0);
    EXPECT_EQ(bytes, w.b);

    qjmoauth_parms out{};
    ASSERT_TRUE(decode(xdr_qjmoauth_parms, &out, bytes));
    ASSERT_NE(out.clientcred, nullptr);
    ASSERT_NE(out.clientcred->clientcred, nullptr);
    EXPECT_EQ(out.clientcred->clientcred->clientcred, nullptr);
    EXPECT_STREQ(out.user, "alice");
    EXPECT_STREQ(out.clientcred->clientcred->user, "carol");
    ASSERT_EQ(out.groups.groups_len, 2u);
    EXPECT_STREQ(out.groups.groups_val[1], "wheel");
    EXPECT_EQ(out.exptime, QJMO_EXPTIME_NEVER);
    EXPECT_EQ(out.application, 77u);
    xfree(xdr_qjmoauth_parms, &out);
    EXPECT_EQ(out.clientcred, nullptr);
}

TEST(QjmoWireParms, Limits)
{
    struct Case {
        size_t groups, userlen;
        bool ok;
    } cases[] = {{512, 5, true}, {513, 5, false}, {0, 32744, true}, {0, 32745, false}};
    for (const Case &k : cases) {
        std::vector<std::string> g(k.groups, "grp");
        Entry e(1, std::string(k.userlen, 'u'), g);
        bool ok = false;
        encode(xdr_qjmoauth_parms, &e.e, &ok);
        EXPECT_EQ(ok, k.ok) << k.groups << " " << k.userlen;
        // The same bytes offered to the decoder.
        Wire w;
        wire_entry(w, 1, std::string(k.userlen, 'u'), g);
        w.u32(0);
        qjmoauth_parms out{};
        EXPECT_EQ(decode(xdr_qjmoauth_parms, &out, w.b), k.ok) << k.groups << " " << k.userlen;
        xfree(xdr_qjmoauth_parms, &out);
    }
}

TEST(QjmoWireParms, EveryTruncationFailsCleanly)
{
    Entry a(1, "alice", {"staff"}), b(2, "bob", {"g1", "g2"});
    a.e.clientcred = &b.e;
    QJMO_AUTH_args args{const_cast<char *>("svc"), &a.e};
    bool ok = false;
    auto bytes = encode(xdr_QJMO_AUTH_args, &args, &ok);
    ASSERT_TRUE(ok);
    for (size_t n = 0; n < bytes.size(); ++n) {
        QJMO_AUTH_args out{};
        EXPECT_FALSE(
            decode(xdr_QJMO_AUTH_args, &out, std::vector<char>(bytes.begin(), bytes.begin() + n)))
            << n;
        xfree(xdr_QJMO_AUTH_args, &out);
    }
    QJMO_AUTH_args out{};
    ASSERT_TRUE(decode(xdr_QJMO_AUTH_args, &out, bytes));
    EXPECT_STREQ(out.service, "svc");
    ASSERT_NE(out.parms, nullptr);
    EXPECT_STREQ(out.parms->clientcred->groups.groups_val[1], "g2");
    xfree(xdr_QJMO_AUTH_args, &out);
    EXPECT_EQ(out.parms, nullptr);
}

TEST(QjmoWireReply, KindsAndRedirect)
{
    // Kind 3: service parameters alone, no credential.
    Wire w;
    w.u32(3).str("backup1").u32(390113).u32(1).str("tcp").u32(0);
    qjmoauth_reply r{};
    ASSERT_TRUE(decode(xdr_qjmoauth_reply, &r, w.b));
    EXPECT_EQ(r.ocred, nullptr);
    ASSERT_NE(r.svcparms, nullptr);
    EXPECT_STREQ(r.svcparms->host, "backup1");
    EXPECT_EQ(r.svcparms->program, 390113u);
    xfree(xdr_qjmoauth_reply, &r);

    // The old form has no attribute word: the same bytes less the last word.
    qjmoauth_reply_old ro{};
    ASSERT_TRUE(decode(xdr_qjmoauth_reply_old, &ro, std::vector<char>(w.b.begin(), w.b.end() - 4)));
    EXPECT_STREQ(ro.svcparms->transport, "tcp");
    xfree(xdr_qjmoauth_reply_old, &ro);

    // Kind 0 with a credential and no service parameters.
    Wire k0;
    k0.u32(0).u32(1).u32(5).raw("abcde\0\0\0", 8).u32(0);
    qjmoauth_reply r0{};
    ASSERT_TRUE(decode(xdr_qjmoauth_reply, &r0, k0.b));
    ASSERT_NE(r0.ocred, nullptr);
    EXPECT_EQ(std::string(r0.ocred->bytes, r0.ocred->length), "abcde");
    EXPECT_EQ(r0.svcparms, nullptr);
    bool ok = false;
    EXPECT_EQ(encode(xdr_qjmoauth_reply, &r0, &ok), k0.b);
    xfree(xdr_qjmoauth_reply, &r0);

    for (uint32_t kind : {4u, 0xffffffffu}) {
        Wire bad;
        bad.u32(kind).u32(0).u32(0);
        qjmoauth_reply rb{};
        EXPECT_FALSE(decode(xdr_qjmoauth_reply, &rb, bad.b));
        qjmoparms_reply pb{};
        EXPECT_FALSE(decode(xdr_qjmoparms_reply, &pb, bad.b));
        qjmononce_reply nb{};
        EXPECT_FALSE(decode(xdr_qjmononce_reply, &nb, bad.b));
    }
}

TEST(QjmoWireReply, ParmsWithErrorKeepsBoth)
{
    Entry a(1, "alice", {"staff"});
    qjmoparms_reply in{};
    in.kind = QJMO_REPLY_OK_WITH_ERR;
    in.err = err_set(1, 22);
    in.parms = &a.e;
    bool ok = false;
    auto bytes = encode(xdr_qjmoparms_reply, &in, &ok);
    ASSERT_TRUE(ok);
    err_free(in.err);
    qjmoparms_reply out{};
    ASSERT_TRUE(decode(xdr_qjmoparms_reply, &out, bytes));
    ASSERT_NE(out.err, nullptr);
    EXPECT_EQ(out.err->code, 15022);
    ASSERT_NE(out.parms, nullptr);
    EXPECT_STREQ(out.parms->user, "alice");
    ASSERT_EQ(out.parms->groups.groups_len, 1u);
    EXPECT_STREQ(out.parms->groups.groups_val[0], "staff");
    xfree(xdr_qjmoparms_reply, &out);
}

TEST(QjmoWireReply, NonceWithErrorKeepsNonce)
{
    qjmononce_reply in{};
    in.kind = 1;
    in.err = err_set(1, 22);
    std::memcpy(in.nonce, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    bool ok = false;
    auto bytes = encode(xdr_qjmononce_reply, &in, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<char>(bytes.end() - 8, bytes.end()),
              std::vector<char>(in.nonce, in.nonce + 8));
    qjmononce_reply out{};
    ASSERT_TRUE(decode(xdr_qjmononce_reply, &out, bytes));
    ASSERT_NE(out.err, nullptr);
    EXPECT_EQ(out.err->code, 15022);
    EXPECT_EQ(0, std::memcmp(out.nonce, in.nonce, 8));
    xfree(xdr_qjmononce_reply, &out);
    err_free(in.err);

    // Kind 0: the 8 bytes with no count.
    Wire w;
    w.u32(0).raw("ABCDEFGH", 8);
    qjmononce_reply k0{};
    ASSERT_TRUE(decode(xdr_qjmononce_reply, &k0, w.b));
    EXPECT_EQ(0, std::memcmp(k0.nonce, "ABCDEFGH", 8));
    EXPECT_FALSE(decode(xdr_qjmononce_reply, &k0, std::vector<char>(w.b.begin(), w.b.end() - 1)));
}

TEST(QjmoWireScramble, XorWithKeyIsItsOwnInverse)
{
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(0xa0 + i);
    char buf[70], orig[70];
    for (int i = 0; i < 70; ++i)
        orig[i] = buf[i] = static_cast<char>(i * 7);
    qjmo_encode_ocred(buf, 70, key);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(static_cast<unsigned char>(buf[i]),
                  static_cast<unsigned char>(orig[i] ^ key[i % 32]))
            << i;
    qjmo_decode_ocred(buf, 70, key);
    EXPECT_EQ(0, std::memcmp(buf, orig, 70));
    qjmo_encode_ocred(buf, 0, key);
    EXPECT_EQ(0, std::memcmp(buf, orig, 70));
}

uint32_t system_cksum(const std::vector<char> &data)
{
    char dir[] = "/tmp/qjmowireXXXXXX";
    if (!mkdtemp(dir))
        return 0;
    std::string path = std::string(dir) + "/data";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string cmd = "cksum < " + path;
    FILE *p = popen(cmd.c_str(), "r");
    unsigned long v = 0;
    if (p) {
        if (std::fscanf(p, "%lu", &v) != 1)
            v = 0;
        pclose(p);
    }
    std::remove(path.c_str());
    rmdir(dir);
    return static_cast<uint32_t>(v);
}

TEST(QjmoWireCksum, MatchesPosixCksum)
{
    for (size_t n : {0u, 1u, 255u, 256u, 70000u}) {
        std::vector<char> d(n);
        for (size_t i = 0; i < n; ++i)
            d[i] = static_cast<char>(i * 31 + 5);
        EXPECT_EQ(qjmo_cksum(d.data(), static_cast<uint32_t>(n)), system_cksum(d)) << n;
    }
}

void put_be32(std::vector<char> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<char>((x >> (24 - 8 * i)) & 0xff);
}

struct Cred {
    unsigned char key[32];
    std::vector<char> bytes;
    // A credential from `server` whose body is `entry` scrambled with key.
    Cred(const std::string &server, qjmoauth_parms *entry, bool body_sum, bool cred_sum)
    {
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 13 + 1);
        bool ok = false;
        auto body = encode(xdr_qjmoauth_parms, entry, &ok);
        Wire w;
        w.raw("HDRWORDS", 8)
            .u32(body_sum ? qjmo_cksum(body.data(), static_cast<uint32_t>(body.size())) : 0);
        w.u32(0).str(server);
        qjmo_encode_ocred(body.data(), static_cast<uint32_t>(body.size()), key);
        w.raw(body.data(), body.size());
        bytes = w.b;
        if (cred_sum)
            put_be32(bytes, 12, qjmo_cksum(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
};

TEST(QjmoWireCred, RequesterChecksum)
{
    Entry e(1, "alice", {"staff"});
    Cred c("server1", &e.e, true, true);
    EXPECT_TRUE(qjmo_check_ocred(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    auto copy = c.bytes;
    EXPECT_TRUE(qjmo_check_ocred(copy.data(), static_cast<uint32_t>(copy.size())));
    EXPECT_EQ(copy, c.bytes);  // stored checksum put back
    copy[20] ^= 1;
    EXPECT_FALSE(qjmo_check_ocred(copy.data(), static_cast<uint32_t>(copy.size())));
    Cred old("server1", &e.e, false, false);
    EXPECT_TRUE(qjmo_check_ocred(old.bytes.data(), static_cast<uint32_t>(old.bytes.size())));
    EXPECT_FALSE(qjmo_check_ocred(old.bytes.data(), 15));
}

TEST(QjmoWireCred, VerifierDecode)
{
    Entry e(1, "alice", {"staff"});
    Cred c("server1", &e.e, true, true);
    char *server = nullptr;
    qjmoauth_parms *list = nullptr;
    errinfo *err = qjmo_auth_decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.key,
                                    &server, &list);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_STREQ(server, "server1");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->user, "alice");
    EXPECT_STREQ(list->domaintype, "nis");
    std::free(server);
    free_qjmoauth_parms(list);

    // Name only, no list asked for.
    err = qjmo_auth_decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.key, &server,
                           nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_STREQ(server, "server1");
    std::free(server);

    // A corrupted body.
    auto bad = c.bytes;
    bad.back() ^= 0x40;
    err = qjmo_auth_decode(bad.data(), static_cast<uint32_t>(bad.size()), c.key, &server, &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 25007);
    EXPECT_EQ(err->structext.id, 85101);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(list, nullptr);
    err_free(err);

    // Both checksums 0: refused as corrupted unless legacy credentials are
    // accepted, then taken without a check.
    Cred old("srv", &e.e, false, false);
    EXPECT_EQ(qjmo_get_accept_unchecksummed(), 0);
    err = qjmo_auth_decode(old.bytes.data(), static_cast<uint32_t>(old.bytes.size()), old.key,
                           &server, &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 25007);
    EXPECT_EQ(err->structext.id, 85101);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(list, nullptr);
    err_free(err);
    qjmo_set_accept_unchecksummed(1);
    err = qjmo_auth_decode(old.bytes.data(), static_cast<uint32_t>(old.bytes.size()), old.key,
                           nullptr, &list);
    EXPECT_EQ(err, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->user, "alice");
    free_qjmoauth_parms(list);
    // The wrong key still fails when no checksum stops it first.
    unsigned char wrong_key[32] = {};
    err = qjmo_auth_decode(old.bytes.data(), static_cast<uint32_t>(old.bytes.size()), wrong_key,
                           &server, &list);
    EXPECT_NE(err, nullptr);
    err_free(err);
    qjmo_set_accept_unchecksummed(0);

    // 16 bytes, a name with nothing behind it, a wrong key.
    struct Case {
        std::vector<char> bytes;
    } refused[] = {{std::vector<char>(c.bytes.begin(), c.bytes.begin() + 16)},
                   {std::vector<char>(c.bytes.begin(), c.bytes.begin() + 16 + 4 + 8)}};
    for (auto &k : refused) {
        err = qjmo_auth_decode(k.bytes.data(), static_cast<uint32_t>(k.bytes.size()), c.key,
                               &server, &list);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code % 1000, 7);
        EXPECT_EQ(err->code / 10000, 2);
        err_free(err);
    }
    unsigned char wrong[32] = {};
    err = qjmo_auth_decode(old.bytes.data(), static_cast<uint32_t>(old.bytes.size()), wrong,
                           &server, &list);
    ASSERT_NE(err, nullptr);
    err_free(err);
}

TEST(QjmoWireCred, WindowsLocalAccount)
{
    struct Case {
        const char *type, *domain, *mach, *want_type;
        bool cleared;
    } cases[] = {
        {"win", "PC7", "pc7", "winlocal", true},
        {"win", "PC7", "pc7.corp.local", "winlocal", true},
        {"win", "PC7", "pc77", "win", false},
        {"nis", "pc7", "pc7", "nis", false},
    };
    for (const Case &k : cases) {
        Entry e(1, "u", {});
        e.e.domaintype = const_cast<char *>(k.type);
        e.e.domain = const_cast<char *>(k.domain);
        e.e.machname = const_cast<char *>(k.mach);
        Cred c("s", &e.e, true, false);
        qjmoauth_parms *list = nullptr;
        errinfo *err = qjmo_auth_decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                        c.key, nullptr, &list);
        ASSERT_EQ(err, nullptr);
        EXPECT_STREQ(list->domaintype, k.want_type) << k.mach;
        EXPECT_EQ(list->domain == nullptr, k.cleared) << k.mach;
        free_qjmoauth_parms(list);
    }
}

}  // namespace

namespace {

// A client that records the procedure and argument bytes and answers with
// canned reply bytes (or a call failure).
struct StubClient {
    CLIENT c{};
    unsigned long proc = 0;
    std::vector<char> args, reply;
    bool fail = false;
};

clnt_stat stub_call(CLIENT *c, unsigned long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                    void *resp, struct timeval tmo)
{
    auto *s = reinterpret_cast<StubClient *>(c);
    s->proc = proc;
    EXPECT_EQ(tmo.tv_sec, 25);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xargs(&x, argsp));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    s->args = buf;
    __qjmo_xdrmem_create(&x, s->reply.data(), static_cast<int>(s->reply.size()), XDR_DECODE);
    bool_t ok = xres(&x, resp);
    XDR_DESTROY(&x);
    if (s->fail)
        return RPC_TIMEDOUT;
    return ok ? RPC_SUCCESS : RPC_CANTDECODERES;
}

const clnt_ops Stub_ops = {stub_call, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(QjmoWireStubs, ProceduresAndResults)
{
    StubClient s;
    s.c.cl_ops = &Stub_ops;
    Entry e(1, "alice", {});
    QJMO_AUTH_args aargs{const_cast<char *>("svc"), &e.e};
    char tok[] = "tok";
    qjmoauth_ocred oc{3, tok};
    QJMO_REAUTH_args rargs{&oc};
    Wire redirect;
    redirect.u32(3).str("h").u32(1).u32(2).str("tcp").u32(0);
    Wire parms_redirect = redirect;

    s.reply = redirect.b;
    qjmoauth_reply ar;
    ASSERT_EQ(clntqjmo_auth_3(&aargs, &s.c, &ar), &ar);
    EXPECT_EQ(s.proc, 124u);
    EXPECT_STREQ(ar.svcparms->host, "h");
    xfree(xdr_qjmoauth_reply, &ar);
    Wire want_args;
    want_args.str("svc").u32(1);
    wire_entry(want_args, 1, "alice", {});
    want_args.u32(0);
    EXPECT_EQ(s.args, want_args.b);

    ASSERT_EQ(clntqjmo_reauth_3(&rargs, &s.c, &ar), &ar);
    EXPECT_EQ(s.proc, 125u);
    Wire want_r;
    want_r.u32(1).str("tok");
    EXPECT_EQ(s.args, want_r.b);
    xfree(xdr_qjmoauth_reply, &ar);

    qjmoparms_reply pr;
    ASSERT_EQ(clntqjmo_parms_3(&aargs, &s.c, &pr), &pr);
    EXPECT_EQ(s.proc, 126u);
    xfree(xdr_qjmoparms_reply, &pr);

    s.reply.resize(s.reply.size() - 4);  // old forms: no attributes word
    qjmoauth_reply_old ao;
    ASSERT_EQ(clntqjmo_auth_old_3(&aargs, &s.c, &ao), &ao);
    EXPECT_EQ(s.proc, 120u);
    xfree(xdr_qjmoauth_reply_old, &ao);
    ASSERT_EQ(clntqjmo_reauth_old_3(&rargs, &s.c, &ao), &ao);
    EXPECT_EQ(s.proc, 121u);
    xfree(xdr_qjmoauth_reply_old, &ao);
    qjmoparms_reply_old po;
    ASSERT_EQ(clntqjmo_parms_old_3(&aargs, &s.c, &po), &po);
    EXPECT_EQ(s.proc, 122u);
    xfree(xdr_qjmoparms_reply_old, &po);

    Wire yes;
    yes.u32(1);
    s.reply = yes.b;
    bool_t enc = FALSE;
    ASSERT_EQ(clntshould_encrypt_3(&s.c, &enc), &enc);
    EXPECT_EQ(s.proc, 127u);
    EXPECT_TRUE(enc);
    EXPECT_TRUE(s.args.empty());

    Wire nonce;
    nonce.u32(0).raw("12345678", 8);
    s.reply = nonce.b;
    qjmononce_reply nr;
    ASSERT_EQ(clntqjmo_getnonce_3(&s.c, &nr), &nr);
    EXPECT_EQ(s.proc, 123u);

    // A failed call frees what was decoded and returns nothing.
    s.reply = redirect.b;
    s.fail = true;
    EXPECT_EQ(clntqjmo_auth_3(&aargs, &s.c, &ar), nullptr);
    EXPECT_EQ(ar.svcparms, nullptr);
}

}  // namespace

// An opaque credential is a credential: on a stream that cannot bound a
// count (a FILE), its length is still held to MAX_AUTH_BYTES before anything
// is allocated.
TEST(QjmoWireHostile, OpaqueCredentialIsBoundedLikeACredential)
{
    struct {
        uint32_t count;
        uint32_t sent;
        bool ok;
    } table[] = {
        {MAX_AUTH_BYTES, MAX_AUTH_BYTES, true},
        {MAX_AUTH_BYTES + 1, MAX_AUTH_BYTES + 4, false},
        {0x40000000u, 4, false},
    };
    for (auto &t : table) {
        std::string wire(4, '\0');
        for (int i = 0; i < 4; ++i)
            wire[i] = static_cast<char>(t.count >> (24 - 8 * i));
        wire.append(xdr_rndup(t.sent), 'k');
        FILE *f = fmemopen(wire.data(), wire.size(), "r");
        ASSERT_NE(nullptr, f);
        XDR x{};
        xdrstdio_create(&x, f, XDR_DECODE);
        qjmoauth_ocred oc{0, nullptr};
        EXPECT_EQ(t.ok, xdr_qjmoauth_ocred(&x, &oc) != 0) << t.count;
        EXPECT_EQ(t.ok, oc.bytes != nullptr) << t.count;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_ocred), &oc);
        XDR_DESTROY(&x);
        std::fclose(f);
    }
}
