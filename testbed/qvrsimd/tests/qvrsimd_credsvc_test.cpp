// qvrsimd's credential service against our credential client: credentials
// fetched through a redirect and decoded with the key file's key, redirect
// loops, error replies, renewal, the nonce and should-encrypt procedures,
// and the controls of its state directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"

namespace {

constexpr unsigned long kExecd = 390113;
constexpr int32_t kAppid = 7;

const unsigned char kAppKey[QJMO_KEY_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x0f,
                                              0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87,
                                              0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0x01, 0x10};

std::string key_text(const unsigned char *key)
{
    return std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE);
}

std::string hostname()
{
    char h[256] = {};
    gethostname(h, sizeof h - 1);
    return h;
}

class QvrsimdCredsvc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proc.write_file("appkey." + std::to_string(kAppid), key_text(kAppKey)));
        ASSERT_TRUE(proc.start(options())) << proc.error();
        ASSERT_TRUE(proc.route(kExecd, 1));
        ASSERT_TRUE(proc.route(kExecd, 2));
        testutil::set_sleep([](int) {});  // the retries' pauses
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
    }
    void TearDown() override
    {
        reset();
        EXPECT_EQ(proc.stop(), 0);
        testutil::set_sleep(nullptr);
    }
    virtual std::vector<std::string> options() { return {}; }
    void reset()
    {
        free(cred);
        cred = nullptr;
        len = 0;
        if (svcparms)
            free_qjmosvc_parms(svcparms);
        svcparms = nullptr;
        err_free(err);
        err = nullptr;
    }
    void control(const std::string &text) { ASSERT_TRUE(proc.write_file("credsvc.conf", text)); }
    void fetch()
    {
        reset();
        err = qjmo_auth(nullptr, nullptr, "qvrstat", nullptr, -1, nullptr, nullptr, &cred, &len,
                        &svcparms);
    }
    std::string credkey() { return proc.read_file("credkey"); }
    errinfo *decode(const char *bytes, uint32_t n, char **server, qjmoauth_parms **parms)
    {
        std::string k = credkey();
        if (k.size() != QJMO_KEY_SIZE)
            return err_set(1, 3005);
        return qjmo_auth_decode(bytes, n, reinterpret_cast<const unsigned char *>(k.data()), server,
                                parms);
    }
    CLIENT *client(unsigned long vers = 1)
    {
        return __qjmo_clnt_create("localhost", kExecd, vers, "tcp");
    }

    qvrsimd_test::Proc proc;
    char *cred = nullptr;
    uint32_t len = 0;
    qjmosvc_parms *svcparms = nullptr;
    errinfo *err = nullptr;
};

TEST_F(QvrsimdCredsvc, CredentialThroughRedirectDecodesWithTheKeyFile)
{
    control("# the master issues\nredirect localhost 390113 2\n");
    fetch();
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(cred, nullptr);
    // Issued by the service the redirect named.
    ASSERT_NE(svcparms, nullptr);
    EXPECT_EQ(svcparms->program, kExecd);
    EXPECT_EQ(svcparms->version, 2u);

    // The header as laid out: 8 bytes, two checksums, then the name.
    ASSERT_GT(len, QJMO_CRED_HEADER_SIZE + 4);
    EXPECT_EQ(0, std::memcmp(cred, "QVRSIMD", 8));
    EXPECT_TRUE(qjmo_check_ocred(cred, len));
    char *server = nullptr;
    qjmoauth_parms *parms = nullptr;
    errinfo *e = decode(cred, len, &server, &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(server, hostname());
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(parms->application, static_cast<uint32_t>(kAppid));
    ASSERT_NE(parms->user, nullptr);
    EXPECT_NE(parms->user[0], '\0');
    EXPECT_EQ(parms->exptime - parms->time, 43200);
    EXPECT_LE(std::abs(parms->time - time(nullptr)), 5);
    EXPECT_EQ(parms->clientcred, nullptr);
    free(server);
    free_qjmoauth_parms(parms);

    // One flipped byte of the body: the checksum catches it.
    std::vector<char> bad(cred, cred + len);
    bad[len - 1] ^= 0x01;
    e = decode(bad.data(), len, nullptr, &parms);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 85101);
    EXPECT_EQ(e->code, 25007);
    err_free(e);

    // Another key does not decode it either.
    unsigned char other[QJMO_KEY_SIZE] = {};
    e = qjmo_auth_decode(cred, len, other, nullptr, &parms);
    ASSERT_NE(e, nullptr);
    err_free(e);
}

TEST_F(QvrsimdCredsvc, RedirectLoopsAndErrors)
{
    struct Case {
        const char *control;
        bool issued;
        int32_t code;         // of the error, 0: any
        const char *refused;  // the redirect the client refuses as a loop
    } cases[] = {
        {"redirect localhost 390113 1\n", false, 0, "prog 390113 vers 1 refused"},  // to itself
        {"redirect localhost 390113 2\non 390113 2 redirect localhost 390113 1\n", false, 0,
         "prog 390113 vers 1 refused"},
        {"error 25005\n", false, 25005, nullptr},
        {"on 390113 2 error 25005\nredirect localhost 390113 2\n", false, 25005, nullptr},
        {"on 390113 2 error 25005\n", true, 0, nullptr},  // rules of another service
        {"redirect localhost\nerror x\nlifetime -1\n", true, 0, nullptr},  // malformed lines
    };
    for (const Case &c : cases) {
        control(c.control);
        Debug = 1;
        testing::internal::CaptureStderr();
        fetch();
        std::string out = testing::internal::GetCapturedStderr();
        Debug = 0;
        if (c.issued) {
            EXPECT_EQ(err, nullptr) << c.control << (err ? err->text : "");
            EXPECT_NE(cred, nullptr) << c.control;
            continue;
        }
        ASSERT_NE(err, nullptr) << c.control;
        EXPECT_EQ(cred, nullptr) << c.control;
        EXPECT_EQ(svcparms, nullptr) << c.control;
        if (c.code) {
            EXPECT_EQ(err->code, c.code) << c.control;
        }
        if (c.refused) {
            // An RPC authentication error, after the loop was seen.
            EXPECT_EQ(err->code / 10000, 2) << c.control;
            EXPECT_EQ(err->code % 1000, 7) << c.control;
            EXPECT_NE(out.find(std::string("redirect to localhost ") + c.refused),
                      std::string::npos)
                << c.control << out;
        }
    }
}

TEST_F(QvrsimdCredsvc, CredentialsTheClientMustCheck)
{
    struct Case {
        const char *control;
        int msgid;  // of the client's error, 0: accepted
    } cases[] = {
        {"issue nocred\n", 186652},
        {"issue badsum\n", 85100},
        {"issue nosum\n", 0},  // an old server's credential
    };
    for (const Case &c : cases) {
        control(c.control);
        fetch();
        if (c.msgid == 0) {
            ASSERT_EQ(err, nullptr) << c.control << err->text;
            EXPECT_EQ(0, std::memcmp(cred + 8, "\0\0\0\0\0\0\0\0", 8));
            // The verifying side takes an unchecksummed body only when told to.
            qjmoauth_parms *parms = nullptr;
            errinfo *e = decode(cred, len, nullptr, &parms);
            ASSERT_NE(e, nullptr) << c.control;
            EXPECT_EQ(e->structext.id, 85101);
            err_free(e);
            qjmo_set_accept_unchecksummed(1);
            e = decode(cred, len, nullptr, &parms);
            qjmo_set_accept_unchecksummed(0);
            EXPECT_EQ(e, nullptr) << c.control << e->text;
            err_free(e);
            free_qjmoauth_parms(parms);
            continue;
        }
        ASSERT_NE(err, nullptr) << c.control;
        EXPECT_EQ(err->structext.id, c.msgid) << c.control << err->text;
        EXPECT_EQ(err->code, 25007) << c.control;
        EXPECT_EQ(cred, nullptr) << c.control;
    }
}

TEST_F(QvrsimdCredsvc, NoApplicationKeyNoCredential)
{
    ASSERT_EQ(unlink(proc.path("appkey." + std::to_string(kAppid)).c_str()), 0);
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35013);  // permission denied, not retried
    EXPECT_NE(std::string(err->text).find("no key"), std::string::npos) << err->text;
    EXPECT_EQ(cred, nullptr);

    // A key for every application serves it again.
    ASSERT_TRUE(proc.write_file("appkey", key_text(kAppKey)));
    fetch();
    EXPECT_EQ(err, nullptr) << err->text;
}

TEST_F(QvrsimdCredsvc, LifetimeAndRenewal)
{
    control("lifetime 60\n");
    fetch();
    ASSERT_EQ(err, nullptr) << err->text;
    qjmoauth_parms *parms = nullptr;
    errinfo *e = decode(cred, len, nullptr, &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(parms->exptime - parms->time, 60);
    free_qjmoauth_parms(parms);

    // QJMO_REAUTH with the credential gives a fresh one for the same caller.
    CLIENT *c = client();
    ASSERT_NE(c, nullptr);
    qjmoauth_ocred oc{len, cred};
    QJMO_REAUTH_args args{&oc};
    qjmoauth_reply r{};
    ASSERT_NE(clntqjmo_reauth_3(&args, c, &r), nullptr);
    ASSERT_EQ(r.kind, QJMO_REPLY_OK);
    ASSERT_NE(r.ocred, nullptr);
    qjmo_decode_ocred(r.ocred->bytes, r.ocred->length, kAppKey);
    EXPECT_TRUE(qjmo_check_ocred(r.ocred->bytes, r.ocred->length));
    e = decode(r.ocred->bytes, r.ocred->length, nullptr, &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(parms->application, static_cast<uint32_t>(kAppid));
    free_qjmoauth_parms(parms);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &r);

    // A tampered credential is not renewed.
    std::vector<char> bad(cred, cred + len);
    bad[len - 1] ^= 0x40;
    oc = {len, bad.data()};
    r = {};
    ASSERT_NE(clntqjmo_reauth_3(&args, c, &r), nullptr);
    EXPECT_EQ(r.kind, QJMO_REPLY_ERR);
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(r.err->structext.id, 85101);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &r);

    // The old form renews too, and answers the old service parameters.
    oc = {len, cred};
    qjmoauth_reply_old o{};
    ASSERT_NE(clntqjmo_reauth_old_3(&args, c, &o), nullptr);
    EXPECT_EQ(o.kind, QJMO_REPLY_OK);
    ASSERT_NE(o.svcparms, nullptr);
    EXPECT_EQ(o.svcparms->program, kExecd);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply_old), &o);
    clnt_destroy_with_auth(&c);
}

uint32_t be32_at(const std::vector<char> &b, size_t at)
{
    const auto *u = reinterpret_cast<const unsigned char *>(b.data() + at);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
void put_be32_at(std::vector<char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// The holder of a credential knows its plain identity: exclusive or turns a
// field of the scrambled body into another name, and both checksums can be
// recomputed without any key. The forgery decodes; the service still
// renews only what it issued.
TEST_F(QvrsimdCredsvc, RewrittenCredentialIsNotRenewed)
{
    fetch();
    ASSERT_EQ(err, nullptr) << err->text;
    qjmoauth_parms *parms = nullptr;
    errinfo *e = decode(cred, len, nullptr, &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    const std::string fields[] = {parms->user ? parms->user : "", parms->machname};
    free_qjmoauth_parms(parms);
    const std::string key = credkey();
    ASSERT_EQ(key.size(), QJMO_KEY_SIZE);

    CLIENT *c = client();
    ASSERT_NE(c, nullptr);
    auto renew = [&](std::vector<char> bytes) {
        qjmoauth_ocred oc{static_cast<uint32_t>(bytes.size()), bytes.data()};
        QJMO_REAUTH_args args{&oc};
        qjmoauth_reply r{};
        EXPECT_NE(clntqjmo_reauth_3(&args, c, &r), nullptr);
        int kind = r.kind;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &r);
        return kind;
    };
    const std::vector<char> issued(cred, cred + len);
    const size_t body_at = QJMO_CRED_HEADER_SIZE + 4 + (be32_at(issued, 16) + 3) / 4 * 4;
    for (const std::string &old_name : fields) {
        SCOPED_TRACE(old_name);
        ASSERT_FALSE(old_name.empty());
        std::vector<char> plain(issued.begin() + static_cast<long>(body_at), issued.end());
        qjmo_decode_ocred(plain.data(), static_cast<uint32_t>(plain.size()),
                          reinterpret_cast<const unsigned char *>(key.data()));
        std::string want(4, '\0');
        for (int i = 0; i < 4; ++i)
            want[static_cast<size_t>(i)] = static_cast<char>(old_name.size() >> (24 - 8 * i));
        want += old_name;
        const size_t at = std::string(plain.begin(), plain.end()).find(want);
        ASSERT_NE(at, std::string::npos);
        std::string new_name = old_name;
        std::reverse(new_name.begin(), new_name.end());
        if (new_name == old_name)
            new_name[0] = static_cast<char>(new_name[0] ^ 1);
        std::vector<char> forged = issued;
        for (size_t i = 0; i < old_name.size(); ++i) {
            const char flip = static_cast<char>(old_name[i] ^ new_name[i]);
            forged[body_at + at + 4 + i] ^= flip;
            plain[at + 4 + i] ^= flip;
        }
        put_be32_at(forged, 8, qjmo_cksum(plain.data(), static_cast<uint32_t>(plain.size())));
        put_be32_at(forged, 12, 0);
        put_be32_at(forged, 12, qjmo_cksum(forged.data(), static_cast<uint32_t>(forged.size())));
        ASSERT_TRUE(qjmo_check_ocred(forged.data(), static_cast<uint32_t>(forged.size())));
        ASSERT_EQ(e = decode(forged.data(), static_cast<uint32_t>(forged.size()), nullptr, &parms),
                  nullptr)
            << e->text;
        const bool renamed = std::string(parms->user ? parms->user : "") == new_name ||
                             std::string(parms->machname ? parms->machname : "") == new_name;
        free_qjmoauth_parms(parms);
        ASSERT_TRUE(renamed) << "the forgery is a valid credential for another name";
        EXPECT_EQ(renew(forged), QJMO_REPLY_ERR);
    }
    EXPECT_EQ(renew(issued), QJMO_REPLY_OK);
    clnt_destroy_with_auth(&c);
}

TEST_F(QvrsimdCredsvc, NonceShouldEncryptAndParms)
{
    CLIENT *c = client();
    ASSERT_NE(c, nullptr);
    qjmononce_reply n1{}, n2{};
    ASSERT_NE(clntqjmo_getnonce_3(c, &n1), nullptr);
    ASSERT_NE(clntqjmo_getnonce_3(c, &n2), nullptr);
    EXPECT_EQ(n1.kind, QJMO_REPLY_OK);
    EXPECT_EQ(n2.kind, QJMO_REPLY_OK);
    EXPECT_NE(0, std::memcmp(n1.nonce, n2.nonce, QJMO_NONCE_SIZE));

    bool_t enc = TRUE;
    ASSERT_NE(clntshould_encrypt_3(c, &enc), nullptr);
    EXPECT_FALSE(enc);
    control("encrypt yes\nerror 23005\n");
    ASSERT_NE(clntshould_encrypt_3(c, &enc), nullptr);
    EXPECT_TRUE(enc);
    qjmononce_reply n3{};
    ASSERT_NE(clntqjmo_getnonce_3(c, &n3), nullptr);
    EXPECT_EQ(n3.kind, QJMO_REPLY_ERR);
    ASSERT_NE(n3.err, nullptr);
    EXPECT_EQ(n3.err->code, 23005);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmononce_reply), &n3);
    clnt_destroy_with_auth(&c);

    // The caller's parameters as the server sees them.
    control("");
    qjmoauth_parms *parms = nullptr;
    err = qjmo_parms(nullptr, nullptr, "qvrstat", nullptr, -1, nullptr, &parms);
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(parms->application, static_cast<uint32_t>(kAppid));
    EXPECT_NE(attrlist_getvalue(parms->attrs, "locale"), nullptr);
    free_qjmoauth_parms(parms);
}

TEST_F(QvrsimdCredsvc, UnknownProceduresAndGarbage)
{
    CLIENT *c = client();
    ASSERT_NE(c, nullptr);
    const timeval wait = {5, 0};
    // 7 and 14 belong to version 1 only; 128 to none.
    CLIENT *c2 = client(2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(CLNT_CALL(c2, 7, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
              RPC_PROCUNAVAIL);
    EXPECT_EQ(CLNT_CALL(c, 128, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
              RPC_PROCUNAVAIL);
    // Arguments that do not decode.
    EXPECT_EQ(CLNT_CALL(c, QJMO_AUTH, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
              RPC_CANTDECODEARGS);
    EXPECT_EQ(CLNT_CALL(c, 7, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
              RPC_CANTDECODEARGS);
    clnt_destroy_with_auth(&c);
    clnt_destroy_with_auth(&c2);
}

TEST_F(QvrsimdCredsvc, ConcurrentCallersAreServedTogether)
{
    // Each thread holds its own connection open while the others call: the
    // threaded run loop serves them side by side.
    constexpr int kThreads = 8, kCalls = 25;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            CLIENT *c = client();
            if (!c)
                return;
            for (int i = 0; i < kCalls; ++i) {
                qjmononce_reply n{};
                if (clntqjmo_getnonce_3(c, &n) && n.kind == QJMO_REPLY_OK)
                    ++ok;
            }
            clnt_destroy_with_auth(&c);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), kThreads * kCalls);
}

// A key file named on the command line.
class QvrsimdCredsvcKeyfile : public QvrsimdCredsvc {
protected:
    std::vector<std::string> options() override
    {
        unsigned char k[QJMO_KEY_SIZE];
        for (unsigned i = 0; i < QJMO_KEY_SIZE; ++i)
            k[i] = static_cast<unsigned char>(0xc0 ^ i);
        EXPECT_TRUE(proc.write_file("other.key", key_text(k)));
        return {"--keyfile", proc.path("other.key")};
    }
};

TEST_F(QvrsimdCredsvcKeyfile, IssuesWithThatKey)
{
    fetch();
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_EQ(access(proc.path("credkey").c_str(), F_OK), -1);  // none made
    std::string k = proc.read_file("other.key");
    qjmoauth_parms *parms = nullptr;
    errinfo *e = qjmo_auth_decode(cred, len, reinterpret_cast<const unsigned char *>(k.data()),
                                  nullptr, &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    free_qjmoauth_parms(parms);
}

}  // namespace
