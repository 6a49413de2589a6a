// Context set-up between an initiator and an acceptor in one process, with
// an in-memory authentication service standing in for the local one.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr uint64_t kSession = 0x0102030405060708ull;
// Both fakes hand out this key through key_copy. The initiator's and the acceptor's proofs verify
// because the two sides hold the same bytes.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
bool g_wrong_key = false;

// Builds the name wholly from C heap memory: calloc for the record, which leaves the fields not
// set here null or zero, and strdup for the strings. The receiver owns the result; bob_session,
// for one, gives it back through the XDR free routine, which could not release string literals.
gssqjmov1_internal_name *user_name(const char *user)
{
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_USER;
    n->u.user.user_name = strdup(user);
    n->u.user.host = strdup("clienthost");
    return n;
}

unsigned char *key_copy()
{
    auto *k = static_cast<unsigned char *>(std::malloc(sizeof kKey));
    std::memcpy(k, kKey, sizeof kKey);
    if (g_wrong_key)
        k[0] ^= 0xff;
    return k;
}

// Initiator side: this process is the authentication service that issues
// the user's session (slot 5).
errinfo *fake_issue_user(const gssqjmov1_internal_name *user, const gssqjmov1_internal_name *,
                         uint64_t *sid, unsigned char **key, size_t *key_length,
                         gssqjmov1_internal_name **name, uint32_t *qop)
{
    // EXPECT and not ASSERT, as a fatal assertion needs a function that returns void and this one
    // returns an error record.
    EXPECT_EQ(user->type, GSSQJMOV1_ENTITY_USER);
    *sid = kSession;
    *key = key_copy();
    *key_length = sizeof kKey;
    *name = user_name("alice");
    *qop = 2;
    return nullptr;
}

// The service's full record of a user: domain, groups with their SIDs, the
// application and both attribute lists.
gssqjmov1_internal_name *full_user_name(const char *user)
{
    gssqjmov1_internal_name *n = user_name(user);
    gssqjmov1_identity &u = n->u.user;
    u.domain = strdup("EXAMPLE");
    u.groupdb_type = strdup("nis");
    u.user_sid = strdup("S-1-5-21-7-1001");
    u.groups.groups_len = 2;
    u.groups.groups_val = static_cast<gssqjmov1_group *>(std::calloc(2, sizeof(gssqjmov1_group)));
    u.groups.groups_val[0] = {strdup("staff"), strdup("S-1-5-32-545")};
    // No SID for this group: the null has to come through as a null groupsids[1] beside a present
    // groups[1], so that the two arrays keep the same index.
    u.groups.groups_val[1] = {strdup("backup"), nullptr};
    u.app_id = 7;
    u.attrs = attrlist_build("LocalOS_Admin", "yes", nullptr, nullptr);
    u.more_attrs = attrlist_build("client program", "save", nullptr, nullptr);
    return n;
}

// Acceptor side: the user information behind the session id.
errinfo *fake_userinfo(uint64_t sid, gssqjmov1_session_data **data)
{
    // For an id that was not issued the call still reports success and leaves *data as it was; no
    // session is made up.
    if (sid != kSession)
        return nullptr;
    auto *d = static_cast<gssqjmov1_session_data *>(std::calloc(1, sizeof(gssqjmov1_session_data)));
    // Level and key must agree with what fake_issue_user gave the initiator for the same id. With
    // a different key the acceptor would compute another MIC and refuse the first token.
    d->qop = 2;
    d->name = full_user_name("alice");
    d->session_id = sid;
    d->session_key.value = reinterpret_cast<char *>(key_copy());
    d->session_key.length = sizeof kKey;
    *data = d;
    return nullptr;
}

// Takes ownership of the record: the code is read before msg_free, and the caller must not use the
// pointer afterwards. A null pointer, meaning success, becomes -1, so a call that wrongly succeeds
// cannot match an expected error code.
int code_of(errinfo *e)
{
    int c = e ? e->code : -1;
    msg_free(e);
    return c;
}

// SetUp registers the fakes and gets a credential, first_steps carries the first token from
// initiator to acceptor, and establish feeds the reply back. Tests of a broken exchange stop
// earlier and alter the tokens themselves. Handles and tokens are members so that TearDown can
// release them even when a test ends at a failed assertion.
class GssqjmoMechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks go in before the credential is acquired, because the session credential
        // expected below comes out of fake_issue_user.
        set_auth_server_funcs(nullptr, nullptr, nullptr, fake_issue_user, nullptr, nullptr,
                              fake_userinfo);
        gssqjmov1_acquire_parms p{};
        p.machine = "serverhost";
        p.name_form = 1;
        p.daemon_id = 390113;
        p.instance = 1;
        uint32_t life = 0;
        errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, &life, &p);
        ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        ASSERT_EQ(cred->token.type, GSSQJMOV1_CRED_USER_SESSION);
        EXPECT_EQ(cred->token.u.user_session.challenge.length, 128u);
        EXPECT_EQ(life, GSSQJMOV1_NO_EXPIRY);
    }
    void TearDown() override
    {
        gssqjmov1_delete_sec_context(&ictx);
        gssqjmov1_delete_sec_context(&actx);
        gssqjmov1_release_buffer(&itok);
        gssqjmov1_release_buffer(&atok);
        gssqjmov1_release_cred(&cred);
        // The registration is not tied to the fixture object. Clearing it keeps the fakes out of
        // later tests, such as GssqjmoMechInsecure, which first expects a refusal with no callback
        // in place.
        set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        cryptoiface_thread_cleanup(nullptr);
    }
    // Step one of both sides.
    void first_steps()
    {
        // 99 is not a result expected here, so the check on major proves that the call wrote it.
        // flags goes in as the request for mutual authentication and comes back from the acceptor
        // with a further bit.
        uint32_t life = 0, major = 99, flags = GSSQJMOV1_F_MUTUAL;
        ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, nullptr, &itok, &life, &major,
                                             &flags),
                  nullptr);
        EXPECT_EQ(major, GSSQJMOV1_S_CONTINUE_NEEDED);
        EXPECT_EQ(ictx->state, GSSQJMOV1_CTX_WAIT_PROOF);
        gssqjmov1_svc_request req{};
        errinfo *e = gssqjmov1_accept_sec_context(&actx, &req, nullptr, &itok, &atok, &life, &major,
                                                  &flags);
        ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        EXPECT_EQ(flags, GSSQJMOV1_F_MUTUAL | GSSQJMOV1_F_TRANSFERABLE);
        // The request refers to the very context returned in actx, not to a copy, so deleting actx
        // also ends what req.context points to.
        EXPECT_EQ(req.context, actx);
        ASSERT_GT(atok.length, 0u);
    }
    void establish()
    {
        first_steps();
        uint32_t life = 0, major = 99, flags = 0;
        gssqjmov1_buffer_desc out{};
        ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, &atok, &out, &life, &major,
                                             &flags),
                  nullptr);
        EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        // Nothing more goes back to the acceptor. Mutual set-up is done with one token each way,
        // and the acceptor was already complete when it made its reply.
        EXPECT_EQ(out.length, 0u);
        EXPECT_EQ(ictx->state, GSSQJMOV1_CTX_ESTABLISHED);
    }

    gssqjmov1_cred_handle *cred = nullptr;
    gssqjmov1_context *ictx = nullptr, *actx = nullptr;
    gssqjmov1_buffer_desc itok{}, atok{};
};

TEST_F(GssqjmoMechTest, MutualContextProtectsBothWays)
{
    establish();
    std::string text = "a message between the two peers";
    gssqjmov1_buffer_desc msg{text.size(), text.data()}, mic{}, wrapped{}, plain{};
    // The sequence number comes second when signing and last when verifying. Both ends must use
    // the same one, here 7, because it is part of what the MIC covers.
    ASSERT_EQ(gssqjmov1_get_mic(ictx, 7, &msg, &mic), nullptr);
    uint32_t qop = 0;
    EXPECT_EQ(gssqjmov1_verify_mic(actx, &msg, &mic, &qop, 7), nullptr);
    EXPECT_EQ(qop, 2u);
    // Same message and MIC, but checked as number 8 instead of 7, so a message out of sequence is
    // refused. The null shows that the level need not be asked for.
    EXPECT_EQ(code_of(gssqjmov1_verify_mic(actx, &msg, &mic, nullptr, 8)), 23007);
    ASSERT_EQ(gssqjmov1_wrap(actx, &msg, &wrapped), nullptr);
    ASSERT_EQ(gssqjmov1_unwrap(ictx, &wrapped, &plain), nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(plain.value), plain.length), text);
    gssqjmov1_release_buffer(&mic);
    gssqjmov1_release_buffer(&wrapped);
    gssqjmov1_release_buffer(&plain);

    qj_authgen_id id{};
    ASSERT_EQ(gssqjmov1_inquire_context(actx, &id), nullptr);
    EXPECT_STREQ(id.user, "alice");
    EXPECT_STREQ(id.localuser, "alice");
    EXPECT_STREQ(id.host, "clienthost");
    EXPECT_STREQ(id.domain, "EXAMPLE");
    EXPECT_STREQ(id.grouptype, "nis");
    EXPECT_STREQ(id.usersid, "S-1-5-21-7-1001");
    EXPECT_EQ(id.application, 7u);
    ASSERT_EQ(id.groupcount, 2);
    EXPECT_STREQ(id.groups[0], "staff");
    EXPECT_STREQ(id.groupsids[0], "S-1-5-32-545");
    EXPECT_STREQ(id.groups[1], "backup");
    EXPECT_EQ(id.groupsids[1], nullptr);
    EXPECT_STREQ(attrlist_getvalue(id.attrs, "LocalOS_Admin"), "yes");
    EXPECT_STREQ(attrlist_getvalue(id.attrs2, "client program"), "save");
    EXPECT_EQ(id.expiry, static_cast<time_t>(GSSQJMOV1_NO_EXPIRY));
    free_qj_authgen_id(&id);
    id = qj_authgen_id{};
    ASSERT_EQ(gssqjmov1_inquire_context(ictx, &id), nullptr);
    // The initiator's context yields placeholder names rather than alice, so a successful inquiry
    // does not by itself mean that a user is known.
    EXPECT_STREQ(id.user, "OSTRELUserNone");
    EXPECT_STREQ(id.host, "OSTRELHostNone");
    free_qj_authgen_id(&id);
}

TEST_F(GssqjmoMechTest, ExportImportRoundTrip)
{
    establish();
    gssqjmov1_buffer_desc token{};
    ASSERT_EQ(gssqjmov1_export_sec_context(&actx, &token), nullptr);
    // Export takes the address of the handle yet leaves the context in place. It stays usable for
    // the comparisons below and is still deleted by TearDown.
    ASSERT_NE(actx, nullptr);
    gssqjmov1_context *imported = nullptr;
    ASSERT_EQ(gssqjmov1_import_sec_context(&token, &imported), nullptr);
    EXPECT_EQ(imported->state, GSSQJMOV1_CTX_ESTABLISHED);
    EXPECT_EQ(imported->session_id, kSession);
    // Checked against 1 first: otherwise the comparison on the next line would also hold with both
    // values at zero.
    EXPECT_EQ(actx->mutual, 1u);
    EXPECT_EQ(imported->mutual, actx->mutual);
    ASSERT_NE(imported->qop, nullptr);
    EXPECT_EQ(imported->qop->qop, 2u);
    ASSERT_NE(imported->peer_name, nullptr);
    EXPECT_STREQ(imported->peer_name->u.user.user_name, "alice");
    // 1000 is not a multiple of the 16-byte cipher block, so the text is padded to 1008 and cut
    // back on opening. The initiator seals and the imported context opens, which shows that the
    // session key travelled in the token.
    std::string text(1000, 'x');
    gssqjmov1_buffer_desc msg{text.size(), text.data()}, wrapped{}, plain{};
    ASSERT_EQ(gssqjmov1_wrap(ictx, &msg, &wrapped), nullptr);
    ASSERT_EQ(gssqjmov1_unwrap(imported, &wrapped, &plain), nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(plain.value), plain.length), text);
    gssqjmov1_release_buffer(&wrapped);
    gssqjmov1_release_buffer(&plain);
    gssqjmov1_delete_sec_context(&imported);

    // A truncated token does not decode.
    gssqjmov1_buffer_desc cut{token.length / 2, token.value};
    // The expected code is made by raising the same error, not by writing a number. cut borrows
    // the first half of token's memory, so token alone is released.
    EXPECT_EQ(code_of(gssqjmov1_import_sec_context(&cut, &imported)), code_of(err_set(2, 11)));
    EXPECT_EQ(imported, nullptr);
    gssqjmov1_release_buffer(&token);
    gssqjmov1_context *fresh = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&fresh), nullptr);
    // Codes combine an upper part in thousands with an errno value. The remainder by 1000 keeps
    // the errno part: where EINVAL is 22, 13022 and 15022 both give 22.
    EXPECT_EQ(gssqjmov1_export_sec_context(&fresh, &token)->code % 1000, EINVAL);
    gssqjmov1_delete_sec_context(&fresh);
}

TEST_F(GssqjmoMechTest, TamperedTokensFail)
{
    uint32_t life = 0, major = 0, flags = GSSQJMOV1_F_MUTUAL;
    ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, nullptr, &itok, &life, &major,
                                         &flags),
              nullptr);
    // The MIC sits before the 128-byte challenge: flip its last byte.
    auto *bytes = static_cast<unsigned char *>(itok.value);
    // Counting from the end: 128 bytes of challenge, then its 4-byte XDR length word, then one
    // more to land on the last MIC byte. In a token of 200 bytes the challenge and its length fill
    // bytes 68 to 199, and the flip hits byte 67.
    bytes[itok.length - 128 - 4 - 1] ^= 0x01;
    gssqjmov1_svc_request req{};
    errinfo *e = gssqjmov1_accept_sec_context(&actx, &req, nullptr, &itok, &atok, &life, &major,
                                              &flags);
    EXPECT_EQ(code_of(e), 23007);
    EXPECT_EQ(major, GSSQJMOV1_S_BAD_MIC);
    // A refused token leaves nothing behind: no context, no reference from the request and no
    // reply to send or release.
    EXPECT_EQ(actx, nullptr);
    EXPECT_EQ(req.context, nullptr);
    EXPECT_EQ(atok.value, nullptr);

    // No token at all, and a token of an unknown type.
    gssqjmov1_buffer_desc empty{};
    // An empty token counts as defective and gives an errno code, whereas the undecodable one
    // below gives the decoding error and a general failure. Callers can tell the two apart.
    EXPECT_EQ(code_of(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &empty, &atok, &life,
                                                   &major, &flags)) %
                  1000,
              EINVAL);
    EXPECT_EQ(major, GSSQJMOV1_S_DEFECTIVE_TOKEN);
    // A token whose type the wire form does not know does not decode.
    unsigned char unknown[4] = {0, 0, 0, 9};
    gssqjmov1_buffer_desc bad{sizeof unknown, unknown};
    EXPECT_EQ(code_of(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &bad, &atok, &life, &major,
                                                   &flags)),
              code_of(err_set(2, 11)));
    EXPECT_EQ(major, GSSQJMOV1_S_FAILURE);
    EXPECT_EQ(actx, nullptr);
}

TEST_F(GssqjmoMechTest, WrongAcceptorKeyEndsInitiatorContext)
{
    first_steps();
    // The acceptor's proof made with another key does not verify.
    gssqjmov1_delete_sec_context(&actx);
    gssqjmov1_release_buffer(&atok);
    gssqjmov1_context *other = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&other), nullptr);
    unsigned char key[32];
    std::memcpy(key, kKey, sizeof key);
    key[5] ^= 0x40;
    ASSERT_EQ(gssqjmov1_set_context_key(other, 2, key, sizeof key), nullptr);
    const gssqjmov1_bytes &ch = cred->token.u.user_session.challenge;
    // The proof covers the session id as 8 bytes followed by the challenge, 136 bytes here.
    // Getting this layout wrong would give the same error code and hide whether the key was really
    // the cause.
    std::string data(8 + ch.length, '\0');
    // Writes the id high byte first: the shift is 56 for i = 0, giving 0x01, and 0 for i = 7,
    // giving 0x08.
    for (int i = 0; i < 8; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>(kSession >> (56 - 8 * i));
    std::memcpy(data.data() + 8, ch.value, ch.length);
    gssqjmov1_buffer_desc msg{data.size(), data.data()};
    ASSERT_EQ(gssqjmov1_get_mic(other, 1, &msg, &atok), nullptr);
    gssqjmov1_delete_sec_context(&other);

    uint32_t life = 0, major = 0, flags = 0;
    gssqjmov1_buffer_desc out{};
    EXPECT_EQ(code_of(gssqjmov1_init_sec_context(cred, &ictx, nullptr, &atok, &out, &life, &major,
                                                 &flags)),
              23007);
    // Unlike the acceptor, which reported a bad MIC along with the same code, the initiator
    // reports a general failure. Its context is gone and the handle is null, so the caller has to
    // start over.
    EXPECT_EQ(major, GSSQJMOV1_S_FAILURE);
    EXPECT_EQ(ictx, nullptr);
}

TEST(GssqjmoMechQop, TableQueries)
{
    uint32_t *qops = nullptr, count = 0;
    // Level 2 alone is reported, though the table tested in gssqjmo_prot_test.cpp has an entry for
    // level 1 too. The array is allocated for the caller, who frees it.
    ASSERT_EQ(gssqjmov1_get_supported_qops(&qops, &count), nullptr);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(qops[0], 2u);
    std::free(qops);
    EXPECT_EQ(gssqjmov1_get_default_qop(), 2u);
    uint32_t best = 0;
    const uint32_t list[] = {1, 2, 7};
    ASSERT_EQ(gssqjmov1_find_supported_qop_from_list(list, 3, &best), nullptr);
    EXPECT_EQ(best, 2u);
    const uint32_t none[] = {3, 7};
    EXPECT_EQ(code_of(gssqjmov1_find_supported_qop_from_list(none, 2, &best)) % 1000, EINVAL);
    uint64_t len = 9, a = 9, b = 9;
    ASSERT_EQ(gssqjmov1_get_required_key_len(2, &len, &a, &b), nullptr);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(a + b, 0u);
    EXPECT_EQ(code_of(gssqjmov1_get_required_key_len(5, &len, &a, &b)) % 1000, EINVAL);
    // The length was 128 after the previous call. Zero shows that a refused level also resets the
    // output, so a stale length cannot be used by mistake.
    EXPECT_EQ(len, 0u);
    gssqjmov1_context *c = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&c), nullptr);
    EXPECT_EQ(code_of(gssqjmov1_set_context_key(c, 4, "k", 1)) % 1000, EINVAL);
    EXPECT_EQ(c->session_key, nullptr);
    uint32_t secs = 0;
    ASSERT_EQ(gssqjmov1_context_time(c, &secs), nullptr);
    EXPECT_EQ(secs, 0x7fffffffu);
    gssqjmov1_delete_sec_context(&c);
}

TEST(GssqjmoMechInsecure, OneMessageExchange)
{
    gssqjmov1_acquire_parms p{};
    p.insecure = 1;
    gssqjmov1_cred_handle *cred = nullptr;
    ASSERT_EQ(gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, nullptr, &p), nullptr);
    EXPECT_EQ(cred->token.type, GSSQJMOV1_CRED_INSECURE);
    EXPECT_EQ(cred->name, nullptr);
    gssqjmov1_context *ictx = nullptr, *actx = nullptr;
    gssqjmov1_buffer_desc tok{}, out{};
    uint32_t life = 0, major = 9, flags = 0;
    ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, nullptr, &tok, &life, &major,
                                         &flags),
              nullptr);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(flags, GSSQJMOV1_F_ONE_WAY);
    EXPECT_EQ(life, 0x7fffffffu);
    // Not accepted without a server that allows insecure mode.
    gssqjmov1_svc_request req{};
    // The default is to refuse. Insecure tokens need a consenting callback, and none is registered
    // at this point.
    EXPECT_EQ(code_of(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &tok, &out, &life, &major,
                                                   &flags)),
              22007);
    EXPECT_EQ(major, GSSQJMOV1_S_DEFECTIVE_TOKEN);
    set_auth_server_funcs(
        nullptr, nullptr, nullptr, nullptr, nullptr, [](gssqjmov1_svc_request *) { return 1; },
        nullptr);
    ASSERT_EQ(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &tok, &out, &life, &major, &flags),
              nullptr);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(flags, GSSQJMOV1_F_ONE_WAY);
    EXPECT_EQ(gssqjmov1_is_auth_mode_accepted(&req, actx), 1);
    set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The answer follows the callback registered now, not the earlier acceptance: for the same
    // request and context it turns to 0 once the callback is gone.
    EXPECT_EQ(gssqjmov1_is_auth_mode_accepted(&req, actx), 0);
    gssqjmov1_delete_sec_context(&ictx);
    gssqjmov1_delete_sec_context(&actx);
    gssqjmov1_release_buffer(&tok);
    gssqjmov1_release_cred(&cred);
    cryptoiface_thread_cleanup(nullptr);
}

}  // namespace

namespace {

// The service's session for "bob", encoded as it would leave it in the
// session-data file; empty when encoding fails.
static std::string bob_session()
{
    gssqjmov1_session_data sd{};
    sd.qop = 2;
    sd.name = user_name("bob");
    sd.session_id = 77;
    sd.session_key.value = reinterpret_cast<char *>(key_copy());
    sd.session_key.length = sizeof kKey;
    gssqjmov1_buffer_desc enc{};
    // The outcome is kept so that the name and key are freed on both paths before the function
    // returns.
    const bool ok = gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data),
                                         &sd, &enc);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), &sd);
    if (!ok)
        return {};
    std::string bytes(static_cast<char *>(enc.value), enc.length);
    gssqjmov1_release_buffer(&enc);
    return bytes;
}

// A pipe request's answer names a pipe, which this platform cannot open; a
// pipe named to a user request is refused as a token out of place.
TEST(GssqjmoMechRequest, PipeAnswersFailWithTheirReason)
{
    struct Row {
        int32_t cred;
        uint32_t id;
        int code;
    } rows[] = {
        {GSSQJMOV1_CRED_PIPE_REQUEST, 84831, 13000 + EINVAL},
        {GSSQJMOV1_CRED_USER_REQUEST, 0, 15000 + EINVAL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cred);
        // Filled in by hand instead of by gssqjmov1_acquire_cred: kind and the token type are set
        // and the rest stays zero. Being on the stack, it is not given to gssqjmov1_release_cred.
        gssqjmov1_cred_handle cred{};
        cred.kind = GSSQJMOV1_CRED_KIND;
        cred.token.type = row.cred;
        gssqjmov1_context *ctx = nullptr;
        gssqjmov1_buffer_desc out{};
        uint32_t life = 0, major = 0, flags = 0;
        ASSERT_EQ(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, nullptr, &out, &life, &major,
                                             &flags),
                  nullptr);
        gssqjmov1_release_buffer(&out);
        char name[] = "/standin/pipe";
        gssqjmov1_token_need_ssndata tok{};
        tok.type = NEED_SSNDATA_PIPE;
        tok.u.pipe_name = name;
        gssqjmov1_buffer_desc in{};
        ASSERT_TRUE(
            gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata),
                                 &tok, &in));
        errinfo *e = gssqjmov1_init_sec_context(&cred, &ctx, nullptr, &in, &out, &life, &major,
                                                &flags);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, row.id);
        EXPECT_EQ(e->code, row.code);
        if (row.id) {
            EXPECT_STREQ(e->text, "Cannot open client side named pipe for authentication: Invalid "
                                  "argument.\n");
        }
        err_free(e);
        EXPECT_EQ(major, GSSQJMOV1_S_FAILURE);
        // The failing call has already disposed of the context, which is why the loop does not
        // delete it.
        EXPECT_EQ(ctx, nullptr);
        gssqjmov1_release_buffer(&in);
    }
}

TEST(GssqjmoMechRequest, SessionDataFileCompletesRequestExchange)
{
    char dir[] = "/tmp/gssqjmo_mech_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/ssn";
    // The service's session, written as it would leave it.
    const std::string bob = bob_session();
    ASSERT_FALSE(bob.empty());
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bob.data(), 1, bob.size(), f), bob.size());
    // Closing flushes the buffered bytes. Before that the library might read a short or empty
    // file.
    std::fclose(f);

    gssqjmov1_cred_handle cred{};
    cred.kind = GSSQJMOV1_CRED_KIND;
    cred.token.type = GSSQJMOV1_CRED_USER_REQUEST;
    gssqjmov1_context *ctx = nullptr;
    gssqjmov1_buffer_desc out{};
    uint32_t life = 0, major = 0, flags = 0;
    ASSERT_EQ(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, nullptr, &out, &life, &major,
                                         &flags),
              nullptr);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(ctx->state, GSSQJMOV1_CTX_WAIT_SSNDATA);
    // Only an authentication server can answer the request token.
    gssqjmov1_context *actx = nullptr;
    gssqjmov1_buffer_desc reply{};
    gssqjmov1_svc_request req{};
    EXPECT_EQ(code_of(gssqjmov1_accept_sec_context(&actx, &req, nullptr, &out, &reply, &life,
                                                   &major, &flags)),
              22007);
    EXPECT_EQ(actx, nullptr);
    EXPECT_EQ(req.context, nullptr);
    gssqjmov1_release_buffer(&out);

    // Fifteen characters and the closing zero fill the array. sizeof counts that zero, so it
    // belongs to the challenge and is part of the signed data below.
    char challenge[16] = "challenge-bytes";
    gssqjmov1_token_need_ssndata tok{};
    tok.type = NEED_SSNDATA_FILE;
    tok.u.file.path = path.data();
    tok.u.file.challenge = {sizeof challenge, challenge};
    gssqjmov1_buffer_desc in{};
    ASSERT_TRUE(gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata),
                                     &tok, &in));
    ASSERT_EQ(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, &in, &out, &life, &major, &flags),
              nullptr);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(ctx->state, GSSQJMOV1_CTX_ESTABLISHED);
    EXPECT_EQ(ctx->session_id, 77u);
    ASSERT_NE(ctx->source_name, nullptr);
    EXPECT_STREQ(ctx->source_name->u.user.user_name, "bob");

    // The service, holding the same key, checks the proof.
    gssqjmov1_context *svc = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&svc), nullptr);
    ASSERT_EQ(gssqjmov1_set_context_key(svc, 2, kKey, sizeof kKey), nullptr);
    // The id 77 as 8 bytes, high byte first: seven zeros and then 77. With the 16 bytes of
    // challenge the signed data is 24 bytes long.
    std::string data(8, '\0');
    data[7] = 77;
    data.append(challenge, sizeof challenge);
    gssqjmov1_buffer_desc msg{data.size(), data.data()};
    EXPECT_EQ(gssqjmov1_verify_mic(svc, &msg, &out, nullptr, 0), nullptr);
    gssqjmov1_delete_sec_context(&svc);
    gssqjmov1_delete_sec_context(&ctx);
    gssqjmov1_release_buffer(&out);

    // A missing file ends the context.
    ASSERT_EQ(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, nullptr, &out, &life, &major,
                                         &flags),
              nullptr);
    gssqjmov1_release_buffer(&out);
    // The same encoded answer is fed in again, but its file is gone. The errno of the failed open
    // comes through in the code.
    std::remove(path.c_str());
    EXPECT_EQ(code_of(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, &in, &out, &life, &major,
                                                 &flags)) %
                  1000,
              ENOENT);
    EXPECT_EQ(major, GSSQJMOV1_S_FAILURE);
    EXPECT_EQ(ctx, nullptr);
    gssqjmov1_release_buffer(&in);
    rmdir(dir);
    cryptoiface_thread_cleanup(nullptr);
}

}  // namespace

namespace {

// The session-data file is taken only as a regular file reached without a
// link, never waited on, and read no further than its size.
TEST(GssqjmoMechRequest, SessionDataFileMustBeAPlainRegularFile)
{
    char dir[] = "/tmp/gssqjmo_mech_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    const std::string good = bob_session();
    ASSERT_FALSE(good.empty());
    // An assertion inside the lambda returns from the lambda alone. The calls are therefore
    // wrapped in ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    auto write_file = [](const std::string &p, const std::string &bytes) {
        FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    };
    ASSERT_NO_FATAL_FAILURE(write_file(base + "/good", good));
    // Its last key field announced far beyond the file's end.
    std::string cut = good.substr(0, good.size() - 4) + std::string("\x7f\xff\xff\xf0", 4);
    // Four bytes replace four, so the file is as long as the good one and is a regular file too.
    // What fails is the decoding, as the new length word promises 2147483632 bytes with none
    // following.
    ASSERT_NO_FATAL_FAILURE(write_file(base + "/cut", cut));
    // The target is the accepted file, so a refusal must be due to the link and not to the
    // contents.
    ASSERT_EQ(symlink((base + "/good").c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((base + "/dir").c_str(), 0700), 0);

    const int decode = code_of(err_set(2, 11));
    struct {
        const char *name;
        int code;  // -1: accepted
    } table[] = {
        {"good", -1}, {"link", ELOOP}, {"fifo", EINVAL}, {"dir", EINVAL}, {"cut", decode},
    };
    gssqjmov1_cred_handle cred{};
    cred.kind = GSSQJMOV1_CRED_KIND;
    cred.token.type = GSSQJMOV1_CRED_USER_REQUEST;
    for (auto &t : table) {
        SCOPED_TRACE(t.name);
        gssqjmov1_context *ctx = nullptr;
        gssqjmov1_buffer_desc out{};
        uint32_t life = 0, major = 0, flags = 0;
        ASSERT_EQ(gssqjmov1_init_sec_context(&cred, &ctx, nullptr, nullptr, &out, &life, &major,
                                             &flags),
                  nullptr);
        gssqjmov1_release_buffer(&out);
        std::string path = base + "/" + t.name;
        char challenge[16] = "challenge-bytes";
        gssqjmov1_token_need_ssndata tok{};
        tok.type = NEED_SSNDATA_FILE;
        tok.u.file.path = path.data();
        tok.u.file.challenge = {sizeof challenge, challenge};
        gssqjmov1_buffer_desc in{};
        ASSERT_TRUE(
            gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata),
                                 &tok, &in));
        // A FIFO would block an open that waits: a writer releases it, long
        // after any call that did not wait has returned, and a writer that
        // got in shows the fault as a failure, not a hang.
        std::atomic<bool> done{false};
        std::atomic<bool> rescued{false};
        std::thread rescue([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && std::chrono::steady_clock::now() < until)
                usleep(10000);
            if (!done) {
                // Opening a FIFO for writing without waiting fails while nobody is reading it.
                // Success therefore means that the library call is still there as a reader, and
                // this writer lets it go on.
                int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0) {
                    rescued = true;
                    close(w);
                }
            }
        });
        errinfo *e = gssqjmov1_init_sec_context(&cred, &ctx, nullptr, &in, &out, &life, &major,
                                                &flags);
        // Set before the join; otherwise the helper would run to its time limit.
        done = true;
        rescue.join();
        EXPECT_FALSE(rescued.load()) << "the open waited for a writer";
        if (t.code == -1) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(major, 0u);
            ASSERT_NE(ctx, nullptr);
            EXPECT_EQ(ctx->session_id, 77u);
            gssqjmov1_delete_sec_context(&ctx);
        } else {
            int code = code_of(e);
            // The decoding row compares the whole code, the others just the errno part. The link
            // row expects ELOOP, which is what an open that refuses to follow links reports.
            EXPECT_EQ(t.code == decode ? code : code % 1000, t.code);
            EXPECT_EQ(ctx, nullptr);
        }
        gssqjmov1_release_buffer(&out);
        gssqjmov1_release_buffer(&in);
    }
    for (const char *n : {"good", "cut", "link", "fifo"})
        std::remove((base + "/" + n).c_str());
    rmdir((base + "/dir").c_str());
    rmdir(dir);
    cryptoiface_thread_cleanup(nullptr);
}

}  // namespace
