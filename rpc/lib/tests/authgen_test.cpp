// Caller identity, group limits, generic credential lists and the login digest.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages/errtype.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/fresh_process.h"
#include "testutil/test_clock.h"

namespace {

// The value is clamped to the range 1 to 512: "0" and "-4" give 1, "9999" gives 512 and "100"
// stays as it is. An unset variable gives the upper limit.
TEST(AuthgenGroups, MaxFromEnvironment)
{
    struct Case {
        const char *value;
        int want;
    } cases[] = {{nullptr, 512}, {"0", 1}, {"-4", 1}, {"9999", 512}, {"100", 100}, {"512", 512}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("MAX_QJMO_GROUPS", c.value, 1);
        else
            unsetenv("MAX_QJMO_GROUPS");
        EXPECT_EQ(get_max_qjmo_groups(), c.want) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left behind would change the group
    // limit in later tests.
    unsetenv("MAX_QJMO_GROUPS");
}

// Adds the numbers from count down to 1, padded with zeros to len digits: names(3, 5) adds
// "00003", "00002" and "00001". The buffer is reused on each pass and gone on return, so this
// relies on vallist_add copying the text. The caller frees the list.
val *names(int count, int len)
{
    val *list = nullptr;
    for (int i = 0; i < count; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%0*d", len, count - i);  // reverse order
        vallist_add(&list, buf);
    }
    return list;
}

// Either limit can end the list first. 600 names of 20 bytes stop at the count, since 512 of them
// take only 10240 bytes. 1000 names of 30 bytes stop at the byte limit: 363 names take 10890 bytes
// and one more would take 10920. The last row reaches neither limit.
TEST(AuthgenGroups, FilterByCountAndBytes)
{
    struct Case {
        int count, len, max_count, kept;
    } cases[] = {{600, 20, 512, 512}, {1000, 30, 512, 363}, {10, 5, 1, 1}, {3, 5, 512, 3}};
    for (const Case &c : cases) {
        val *in = names(c.count, c.len);
        val *out = filter_user_groups(in, QJMO_GROUPS_MAX_BYTES, c.max_count);
        EXPECT_EQ(static_cast<int>(vallist_count(out)), c.kept) << c.count << "x" << c.len;
        // Sorted ascending: the smallest names are the ones kept.
        char first[64];
        std::snprintf(first, sizeof first, "%0*d", c.len, 1);
        // The list must be known to exist before its first entry is read; a null list would have
        // failed only the count above, which does not end the test.
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out->text, first);
        EXPECT_EQ(static_cast<int>(vallist_count(in)), c.count);  // input untouched
        // The result is a list of its own, so input and output are freed separately.
        vallist_free(in);
        vallist_free(out);
    }
    EXPECT_EQ(filter_user_groups(nullptr, 100, 10), nullptr);

    // A sum equal to the byte limit still passes; case-insensitive order.
    val *in = nullptr;
    vallist_add(&in, "bb");
    vallist_add(&in, "AA");
    vallist_add(&in, "c");
    // In order the names are AA, bb and c. The first two add up to exactly 4 bytes and are kept; c
    // would make it 5. Only the text counts, not the terminating zeros.
    val *out = filter_user_groups(in, 4, 10);
    ASSERT_EQ(vallist_count(out), 2u);
    EXPECT_STREQ(out->text, "AA");
    EXPECT_STREQ(out->next->text, "bb");
    vallist_free(in);
    vallist_free(out);
}

TEST(AuthgenId, DescribesTheProcess)
{
    unsetenv("MAX_QJMO_GROUPS");
    // The structure is passed in without being initialised, so the fill has to set each field that
    // is read below.
    qj_authgen_id id;
    errinfo *err = fill_qj_authgen_id(nullptr, 4242, &id);
    ASSERT_EQ(err, nullptr);
    struct passwd *pw = getpwuid(geteuid());
    // A user id without a passwd entry is reported as "nobody" instead of being an error.
    EXPECT_STREQ(id.user, pw ? pw->pw_name : "nobody");
    EXPECT_STREQ(id.localuser, id.user);
    ASSERT_NE(id.host, nullptr);
    EXPECT_NE(id.host[0], '\0');
    EXPECT_EQ(id.application, 4242u);
    EXPECT_GE(id.groupcount, 1);
    EXPECT_LE(id.groupcount, 512);
    // Strictly less, not less or equal: the groups are sorted without regard to case and hold no
    // duplicates.
    for (int i = 1; i < id.groupcount; ++i)
        EXPECT_LT(strcasecmp(id.groups[i - 1], id.groups[i]), 0);
    EXPECT_NE(attrlist_getvalue(id.attrs, "client program"), nullptr);
    // The attribute follows the real user id, while the user name above comes from the effective
    // one. The two can differ in a set-user-id process.
    EXPECT_EQ(attrlist_getvalue(id.attrs, "LocalOS_Admin") != nullptr, getuid() == 0);
    // The domain and the group type are either both present or both absent.
    EXPECT_EQ(id.domain == nullptr, id.grouptype == nullptr);
    if (id.grouptype) {
        EXPECT_STREQ(id.grouptype, "nis");
    }
    free_qj_authgen_id(&id);
    // Freeing also clears the pointers, so the same structure can be filled again below. Freeing a
    // null pointer is allowed.
    EXPECT_EQ(id.user, nullptr);
    free_qj_authgen_id(nullptr);

    // Cached identity, group limit applied on every call.
    setenv("MAX_QJMO_GROUPS", "1", 1);
    errinfo *e = fill_qj_authgen_id(nullptr, 1, &id);
    // The variable is removed before the ASSERT, because a failed ASSERT leaves the test at once
    // and would skip the clean-up.
    unsetenv("MAX_QJMO_GROUPS");
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(id.groupcount, 1);
    free_qj_authgen_id(&id);
}

TEST(AuthgenId, WindowsOnlyFunctionsFail)
{
    // Each function returns a new error that the caller owns, so each one is freed in the loop.
    for (errinfo *e : {get_user_group_information(), get_user_group_admin_information()}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 15022);
        err_free(e);
    }
}

TEST(AuthgenAccess, InitFromProcess)
{
    ASSERT_TRUE(init_access_parms());
    qj_access_parms *a = get_access_parms();
    EXPECT_EQ(a->uid, geteuid());
    EXPECT_EQ(a->groups[0], getegid());
    // The effective group sits at index 0 and the supplementary groups follow it, which accounts
    // for the extra one in the count.
    EXPECT_EQ(a->count, 1 + getgroups(0, nullptr));
}

TEST(AuthgenAccess, GroupsOfAuthenticatedUserOnce)
{
    if (!testutil::in_fresh_process())  // the groups are set once per process
        return;
    // The name of group 0 is looked up because it differs between systems, for example root on
    // Linux and wheel on BSD.
    struct group *root = getgrgid(0);
    ASSERT_NE(root, nullptr);
    std::string known = root->gr_name;
    // The known group stands between two unknown ones. The unknown names are skipped without an
    // error and without leaving a gap, so group 0 ends up at index 0.
    gssqjmov1_group groups[3] = {};
    groups[0].name = const_cast<char *>("no-such-group-krix-z7");
    groups[1].name = known.data();
    groups[2].name = const_cast<char *>("another-missing-krix");
    gssqjmov1_internal_name name{};
    name.u.user.user_name = const_cast<char *>("someone");
    name.u.user.groups.groups_len = 3;
    name.u.user.groups.groups_val = groups;
    ASSERT_TRUE(setup_access_groups(&name));
    qj_access_parms *a = get_access_parms();
    ASSERT_EQ(a->count, 1);  // the effective group id is not kept
    EXPECT_EQ(a->groups[0], 0u);

    // Done once per process: a second user changes nothing.
    name.u.user.groups.groups_len = 1;
    // With the length cut to 1 only the unknown first name is left. Had the call applied it, the
    // count would now be 0, as the test of unknown groups shows.
    ASSERT_TRUE(setup_access_groups(&name));
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(a->groups[0], 0u);
}

TEST(AuthgenAccess, AllGroupsUnknownLeavesNone)
{
    if (!testutil::in_fresh_process())  // the groups are set once per process
        return;
    gssqjmov1_group groups[2] = {};
    groups[0].name = const_cast<char *>("no-such-group-krix-a");
    groups[1].name = const_cast<char *>("no-such-group-krix-b");
    gssqjmov1_internal_name name{};
    name.u.user.user_name = const_cast<char *>("someone");
    name.u.user.groups.groups_len = 2;
    name.u.user.groups.groups_val = groups;
    ASSERT_TRUE(setup_access_groups(&name));
    // An empty result stays empty: the effective group is not put back when no name can be
    // resolved.
    EXPECT_EQ(get_access_parms()->count, 0);
}

TEST(AuthgenCred, ListFromCredentialInHand)
{
    // The zero byte inside the token shows that the length is used and not a string copy, which
    // would stop after 14 of the 17 bytes that sizeof counts.
    const char token[] = "\x01\x02secret-token\x00\xff";
    qjmosvc_parms svc{const_cast<char *>("localhost"), 390113, 1, const_cast<char *>("tcp"),
                      nullptr};
    qj_authgen_cred_list *list = nullptr;
    ASSERT_EQ(acquire_qj_authgen_cred_qjmoauth(&svc, token, sizeof token, 4, &list), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    ASSERT_EQ(list->cred->kind, QJ_AUTHGEN_QJMO);
    ASSERT_EQ(list->cred->length, sizeof token);
    EXPECT_EQ(0, std::memcmp(list->cred->bytes, token, sizeof token));
    // The list holds its own copy, so freeing it leaves the caller's token alone, and the caller
    // may drop the token while the list lives on.
    EXPECT_NE(list->cred->bytes, token);
    free_qj_authgen_cred_list(list);

    // Neither bit 16 nor bit 4: an empty list and success.
    list = nullptr;
    EXPECT_EQ(acquire_qj_authgen_cred_qjmoauth(&svc, token, sizeof token, 1 | 2 | 8, &list),
              nullptr);
    EXPECT_EQ(list, nullptr);

    // Appending a null credential is reported as an error and not ignored.
    errinfo *e = qj_authgen_cred_list_append(&list, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 15022);
    err_free(e);
}

TEST(AuthgenClient, InvalidHostGivesUpAtOnce)
{
    qjmosvc_parms svc{const_cast<char *>("bad host name!"), 390113, 1, const_cast<char *>("tcp"),
                      nullptr};
    // The start value is neither null nor a usable client, so finding null afterwards proves that
    // the function wrote the result itself.
    CLIENT *c = reinterpret_cast<CLIENT *>(1);
    const testutil::SleepMovesClock clock(true);
    // Two retries are allowed here, yet none is used: a host name that cannot be valid will not
    // get better by waiting.
    errinfo *e = clnt_authqjmo_create(&svc, nullptr, 0, 0, 2, &c, nullptr);
    EXPECT_EQ(clock.slept(), 0) << "no pause and no wait before giving up";
    EXPECT_EQ(c, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 141936);
    err_free(e);
}

// A valid host that has no such service is tried once more per retry, with
// one pause between two tries and none after the last.
TEST(AuthgenClient, RetriesPauseOnlyBetweenTries)
{
    qjmosvc_parms svc{const_cast<char *>("localhost"), 0x20000099, 1, const_cast<char *>("tcp"),
                      nullptr};
    // With 0 retries there is one try and no pause. With 2 there are three tries and two pauses,
    // which makes 20000 on the test clock.
    for (const int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        const testutil::SleepMovesClock clock;
        CLIENT *c = reinterpret_cast<CLIENT *>(1);
        errinfo *e = clnt_authqjmo_create(&svc, nullptr, 0, 0, retries, &c, nullptr);
        EXPECT_EQ(c, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, 141936);
        err_free(e);
        EXPECT_EQ(clock.slept(), retries * 10000);
    }
}

// A client whose nonce calls answer from a queue of encoded replies.
struct NonceClient {
    // This has to stay the first member, because nonce_call casts the CLIENT pointer back to the
    // whole structure.
    CLIENT c{};
    std::vector<std::vector<char>> replies;
    // Counts only the calls that took a reply from the queue, and so doubles as the index of the
    // next reply.
    int calls = 0;
};

clnt_stat nonce_call(CLIENT *c, unsigned long proc, xdrproc_t, void *, xdrproc_t xres, void *resp,
                     struct timeval)
{
    auto *n = reinterpret_cast<NonceClient *>(c);
    // A different procedure, or a call after the last reply, is refused without being counted. A
    // test that expects fewer calls than there are replies can therefore tell an extra one.
    if (proc != QJMO_GETNONCE || n->calls >= static_cast<int>(n->replies.size()))
        return RPC_PROCUNAVAIL;
    std::vector<char> bytes = n->replies[static_cast<size_t>(n->calls++)];
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    // The reply goes through the caller's own decoder as it would on a real transport, so errors
    // inside it are rebuilt from bytes and belong to the code under test.
    bool_t ok = xres(&x, resp);
    XDR_DESTROY(&x);
    return ok ? RPC_SUCCESS : RPC_CANTDECODERES;
}

void nonce_geterr(CLIENT *, rpc_err *e)
{
    *e = rpc_err{};
    e->re_status = RPC_PROCUNAVAIL;
}

// Only call and geterr have an entry. If the digest code comes to use another client operation,
// that slot has to be filled first.
const clnt_ops Nonce_ops = {nonce_call, nullptr, nonce_geterr, nullptr, nullptr, nullptr};

std::vector<char> encode_nonce(qjmononce_reply *r)
{
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_qjmononce_reply(&x, r));
    // The buffer is cut to the bytes really written, and the position has to be read before the
    // stream is destroyed.
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

// Returns what the command wrote to its standard output, and an empty string if it could not be
// started. The exit status is not looked at, so a caller judges by the output, as the test for the
// openssl tool does.
std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// D2 = SHA-1(nonce || SHA-1(password)) computed by the openssl tool.
std::string openssl_digest(const char *password, const unsigned char *nonce)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/authgenXXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string d(dir);
    FILE *f = std::fopen((d + "/pw").c_str(), "wb");
    // A null password leaves the file empty, which makes the inner digest the SHA-1 of no input.
    if (password)
        std::fputs(password, f);
    std::fclose(f);
    f = std::fopen((d + "/nonce").c_str(), "wb");
    // The nonce is written by length because it may contain zero bytes.
    std::fwrite(nonce, 1, 8, f);
    std::fclose(f);
    // The inner digest is kept in binary form: 8 bytes of nonce and 20 bytes of digest make the 28
    // bytes hashed next, not the 40 characters of a hex text.
    sh("openssl dgst -sha1 -binary " + d + "/pw > " + d + "/d1 && cat " + d + "/nonce " + d +
       "/d1 > " + d + "/m");
    // With -r the tool prints the digest before the file name, so the first 40 characters are the
    // whole SHA-1 in hex.
    std::string hex = sh("openssl dgst -sha1 -r " + d + "/m").substr(0, 40);
    sh("rm -rf " + d);
    std::string grouped;
    // Five groups of 8 digits with four spaces between them give the 44 characters that the tests
    // expect.
    for (size_t i = 0; i < hex.size(); i += 8)
        grouped += (i ? " " : "") + hex.substr(i, 8);
    return grouped;
}

TEST(AuthgenDigest, MatchesOpensslAndStopsOnHardErrors)
{
    if (sh("openssl version").empty())
        GTEST_SKIP() << "openssl tool not available";
    const unsigned char nonce[8] = {0x9a, 0x01, 0x00, 0x7f, 0x80, 0xff, 0x10, 0x20};
    for (const char *pw : {"s3cr\xc3\xa9t password", static_cast<const char *>(nullptr)}) {
        // A reply of kind 1 carries an error next to its nonce, and the nonce is still used: the
        // digest is the same as for kind 0, with one call and no error returned.
        for (int kind : {0, 1}) {
            NonceClient n;
            n.c.cl_ops = &Nonce_ops;
            qjmononce_reply r{};
            r.kind = kind;
            r.err = kind ? err_set(1, 22) : nullptr;
            std::memcpy(r.nonce, nonce, 8);
            n.replies.push_back(encode_nonce(&r));
            // The encoded bytes are independent of the error object, so it can be freed before the
            // reply is used.
            err_free(r.err);
            char text[QJMO_DIGEST_TEXT_SIZE];
            errinfo *e = qjmo_password_digest(&n.c, pw, text);
            ASSERT_EQ(e, nullptr);
            EXPECT_EQ(std::strlen(text), 44u);
            EXPECT_EQ(text, openssl_digest(pw, nonce));
            EXPECT_EQ(n.calls, 1);
        }
    }

    // An error reply of severity 5 is returned at once.
    NonceClient n;
    n.c.cl_ops = &Nonce_ops;
    qjmononce_reply r{};
    r.kind = 2;
    r.err = err_set(1, 22);
    // Three copies are queued so that an unwanted retry would find an answer and show up in the
    // call count.
    n.replies.assign(3, encode_nonce(&r));
    err_free(r.err);
    char text[QJMO_DIGEST_TEXT_SIZE];
    errinfo *e = qjmo_password_digest(&n.c, "pw", text);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 15022);
    EXPECT_EQ(n.calls, 1);
    err_free(e);
}

TEST(AuthgenDigest, RetriesBusyServer)
{
    // Severity 3 is retried after 10 seconds; the second answer is used.
    NonceClient n;
    n.c.cl_ops = &Nonce_ops;
    qjmononce_reply busy{};
    busy.kind = 2;
    busy.err = err_set(1, 4);  // EINTR: severity 3
    n.replies.push_back(encode_nonce(&busy));
    err_free(busy.err);
    qjmononce_reply ok{};
    std::memcpy(ok.nonce, "ABCDEFGH", 8);
    n.replies.push_back(encode_nonce(&ok));
    char text[QJMO_DIGEST_TEXT_SIZE];
    errinfo *e = qjmo_password_digest(&n.c, "pw", text);
    EXPECT_EQ(e, nullptr);
    // The busy reply and the good one account for the two calls. The busy error is not returned
    // once a later reply succeeds.
    EXPECT_EQ(n.calls, 2);
    EXPECT_EQ(std::strlen(text), 44u);
}

}  // namespace
