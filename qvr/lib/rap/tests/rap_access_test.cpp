// Service-side access rules of RAP: who may update, create and read; the
// visibility filter; printable caller names; transport sessions; the timed
// service loop on a real loopback service; statistics lists and localised
// choice values.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "rpc/lib/svc/userlist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

using rdbt::Res;

// Looks up the same uid that UnixRequest puts into its credentials, so a list holding this name is
// one that names the caller. A uid without a password entry gives an empty name.
std::string my_name()
{
    passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// An AUTH_UNIX request from `mach` by the test's own user.
struct UnixRequest {
    // The request points at this object's own aup, xprt, gids and machname, so a UnixRequest must
    // stay where it was built and not be copied. The name is cut to 63 characters; the last byte
    // of machname stays zero from its initialiser.
    explicit UnixRequest(const char *mach)
    {
        std::strncpy(machname, mach, sizeof machname - 1);
        aup.aup_machname = machname;
        aup.aup_uid = static_cast<int>(getuid());
        // No supplementary groups are sent, though the pointer below is valid.
        aup.aup_len = 0;
        aup.aup_gids = gids;
        req.rq_cred.oa_flavor = AUTH_UNIX;
        req.rq_clntcred = &aup;
        req.rq_xprt = &xprt;
    }
    // The transport is a plain member that no destroy operation cleans up, so an identity attached
    // to it during a check is freed here. If none was attached, free gets null and does nothing.
    ~UnixRequest() { free(xprt.xp_identity); }
    authunix_parms aup{};
    char machname[64] = {};
    uint32_t gids[1] = {};
    SVCXPRT xprt{};
    svc_req req{};
};

class Access : public rapt::Registry {
protected:
    void TearDown() override
    {
        // The switch is not part of the fixture object and would stay on for later tests, whose
        // reads would then be checked too.
        set_rap_access_check(0);
        rapt::Registry::TearDown();
    }
};

// A null error, meaning access granted, comes out as 0, which is why the tables can write 0 for
// "allowed".
int msgnum(errinfo *err)
{
    return rdbt::msgnum_of(err);
}

TEST_F(Access, UpdateNeedsTheCallerOnTheStoredAdministratorList)
{
    // The administrator list is read from the stored resource. The resource that would replace it
    // carries no list in any of these cases, yet the last one is granted.
    const std::string me = my_name();
    struct Case {
        const char *what;
        rdbt::Attrs stored;
        int expect;  // message number, 0 allowed
    } cases[] = {
        {"no list", {{"type", {"T"}}}, 84891},
        {"empty list", {{"type", {"T"}}, {"administrator", {}}}, 84891},
        {"someone else", {{"type", {"T"}}, {"administrator", {"nobody-here"}}}, 84891},
        {"caller listed", {{"type", {"T"}}, {"administrator", {"nobody-here", me}}}, 0},
    };
    for (auto &c : cases) {
        UnixRequest r("client1");
        Res stored(c.stored), created(rdbt::Attrs{{"type", {"T"}}});
        qjmoauth_parms *parms = nullptr;
        EXPECT_EQ(msgnum(rap_authorize(&r.req, stored.get(), created.get(), RAPPROC_UPDATE, &parms,
                                       nullptr)),
                  c.expect)
            << c.what;
        // The caller's parameters go out only with a grant.
        EXPECT_EQ(parms != nullptr, c.expect == 0) << c.what;
        // Also reached after a refusal, with parms still null.
        free_qjmoauth_parms(parms);
    }
    // In-process callers (no request) are not checked.
    Res bare(rdbt::Attrs{{"type", {"T"}}});
    EXPECT_EQ(rap_authorize(nullptr, bare.get(), bare.get(), RAPPROC_UPDATE, nullptr, nullptr),
              nullptr);
}

TEST_F(Access, CallerWithoutHostIsRefused)
{
    UnixRequest r("");
    // The caller is on the administrator list, so the refusal can come only from the empty host
    // name.
    Res stored({{"type", {"T"}}, {"administrator", {my_name()}}});
    EXPECT_EQ(msgnum(rap_authorize(&r.req, stored.get(), stored.get(), RAPPROC_UPDATE, nullptr,
                                   nullptr)),
              84895);
}

// Creates and deletes are checked against the resource that lists the type in
// its "types created", found through the handler chains.
TEST_F(Access, CreateAndDeleteUseTheTypeCreatorsList)
{
    resdb *db = nullptr;
    ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"QVR", "T"}, &db)), 0);
    defhand_init(db);
    UnixRequest r("client1");
    // A create passes its resource as the new one with no stored one, a delete the other way
    // round; the type to look up comes from whichever is present.
    Res item({{"type", {"T"}}, {"name", {"x"}}}), untyped(rdbt::Attrs{{"name", {"x"}}});
    // No resource lists "T" in "types created" yet, and the number tells which operation was
    // refused: 84893 for the create, 84892 for the delete.
    EXPECT_EQ(msgnum(rap_authorize(&r.req, nullptr, item.get(), RAPPROC_CREATE, nullptr, nullptr)),
              84893);
    EXPECT_EQ(msgnum(rap_authorize(&r.req, item.get(), nullptr, RAPPROC_DELETE, nullptr, nullptr)),
              84892);
    errinfo *no_type = rap_authorize(&r.req, nullptr, untyped.get(), RAPPROC_CREATE, nullptr,
                                     nullptr);
    // rap_errnum_is only examines the error, which is still freed below.
    EXPECT_TRUE(rap_errnum_is(no_type, 27));
    err_free(no_type);

    // Now the type has a creator resource, but its administrators do not include the caller, so
    // the refusal changes from 84893 to the list refusal 84891.
    rdbt::add(db, "QVR", "creator", {{"types created", {"T"}}, {"administrator", {"other"}}});
    EXPECT_EQ(msgnum(rap_authorize(&r.req, nullptr, item.get(), RAPPROC_CREATE, nullptr, nullptr)),
              84891);
    rdbt::Res upd({{"type", {"QVR"}},
                   {"name", {"creator"}},
                   {"types created", {"T"}},
                   {"administrator", {my_name()}}});
    // The stored resource is fetched for its id alone: the update must carry that id to replace
    // the "creator" resource.
    reslist *found = nullptr;
    attr *q = rdbt::build(rdbt::Attrs{{"name", {"creator"}}});
    ASSERT_EQ(rdbt::code_of(resdb_query(db, q, nullptr, 1, &found)), 0);
    attrlist_free(q);
    ASSERT_NE(found, nullptr);
    // The id is copied by value, so it stays usable after the found list is freed.
    upd.r.id = found->res.id;
    upd.r.id.seq = 0;
    reslist_free(found);
    ASSERT_EQ(rdbt::code_of(db->ops->update(db, upd.get())), 0);
    // The same request that was refused above now passes, so the administrator list is looked up
    // anew for each check and not remembered from the first.
    EXPECT_EQ(rap_authorize(&r.req, nullptr, item.get(), RAPPROC_CREATE, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(rap_authorize(&r.req, item.get(), nullptr, RAPPROC_DELETE, nullptr, nullptr),
              nullptr);
    rdbt::close_db(db);
}

// With the switch at 0 even a list that excludes the caller does not stop a read. At 1 the "RAP
// read access" list decides, and a caller on the administrator list may read a resource that has
// no read list.
TEST_F(Access, AccessSwitchGuardsRetrieval)
{
    UnixRequest r("client1");
    Res guarded({{"type", {"T"}}, {"RAP read access", {"nobody-here"}}});
    Res readable({{"type", {"T"}}, {"RAP read access", {my_name()}}});
    Res admin_only({{"type", {"T"}}, {"administrator", {my_name()}}});
    auto check = [&](Res &res) {
        return msgnum(
            rap_authorize(&r.req, res.get(), nullptr, RAPPROC_RETRIEVE, nullptr, nullptr));
    };
    EXPECT_EQ(check(guarded), 0);
    set_rap_access_check(1);
    EXPECT_EQ(check(guarded), 84891);
    EXPECT_EQ(check(readable), 0);
    EXPECT_EQ(check(admin_only), 0);
}

// The first argument of msg_create is the message number and the second the error code, so a
// refused read is recognised below by number 1 and a deferral by code 0.
errinfo *deferring_hook(const char *list, qjmoauth_parms *, svc_req *, resource *, resource *)
{
    // Code 0 leaves the decision to the list rules; reads are refused outright.
    if (std::strcmp(list, "RAP read access") == 0)
        return msg_create(1, 35013, "hook refuses");
    return msg_create(2, 0, "hook defers");
}

TEST_F(Access, AccessHookRefusesOrDefers)
{
    // The cast only stores the pointer. Whoever calls the hook must convert it back to the
    // signature of deferring_hook, so a change to that signature has to be matched there.
    get_rap_p_varp()->hooks.access_check = reinterpret_cast<rap_hook_fn>(deferring_hook);
    UnixRequest r("client1");
    Res open(rdbt::Attrs{{"type", {"T"}}}), mine({{"type", {"T"}}, {"administrator", {my_name()}}});
    // The read is refused with the hook's own message although the access switch is off.
    EXPECT_EQ(msgnum(
                  rap_authorize(&r.req, open.get(), nullptr, RAPPROC_RETRIEVE, nullptr, nullptr)),
              1);
    // The hook's answer has code 0, so the administrator rule decides: "open" has no list and is
    // refused with 84891, "mine" names the caller and is granted.
    EXPECT_EQ(msgnum(
                  rap_authorize(&r.req, open.get(), open.get(), RAPPROC_UPDATE, nullptr, nullptr)),
              84891);
    EXPECT_EQ(rap_authorize(&r.req, mine.get(), mine.get(), RAPPROC_UPDATE, nullptr, nullptr),
              nullptr);
}

// Nonzero keeps the id, zero removes it: 2 % 2 == 0 gives 1 and keeps 2, while 3 % 2 == 0 gives 0
// and drops 3.
int hide_odd(svc_req *, qjmoauth_parms *, resid *id)
{
    return id->identity[0] % 2 == 0;
}

TEST_F(Access, PruneKeepsVisibleIdsInOrder)
{
    residlist *ids = nullptr;
    // tail points at the link to fill next, first ids itself and then the next field of the last
    // node, so the list grows in order without a special case for its head.
    residlist **tail = &ids;
    for (unsigned char n : {1, 2, 3, 4, 6}) {
        resid id{};
        id.identity[0] = n;
        *tail = resid_new(&id);
        tail = &(*tail)->next;
    }
    UnixRequest r("client1");
    prune_residlist(&r.req, &ids);  // no hook: nothing removed
    EXPECT_EQ(ids->next->next->next->next->id.identity[0], 6);
    get_rap_p_varp()->hooks.visibility_filter = reinterpret_cast<rap_hook_fn>(hide_odd);
    // The list is passed by address because its first node, 1, is removed and ids must move on to
    // 2. The values also cover a removal from the middle (3) and two kept neighbours (4, 6).
    prune_residlist(&r.req, &ids);
    std::vector<int> left;
    for (residlist *i = ids; i; i = i->next)
        left.push_back(i->id.identity[0]);
    EXPECT_EQ(left, (std::vector<int>{2, 4, 6}));
    residlist_free(ids);
}

TEST(AccessNames, ShortAndFullForms)
{
    // Writable arrays, because the fields of qjmoauth_parms are plain char pointers. The full form
    // needs a domain that is present and not empty, otherwise it equals the short one. An empty
    // user and a host starting with a blank count as unknown.
    char user[] = "alice", host[] = "hostA", dom[] = "CORP", empty[] = "", sp[] = " x";
    struct Case {
        char *user, *host, *domain;
        const char *shortform, *fullform;
    } cases[] = {
        {user, host, nullptr, "alice@hostA", "alice@hostA"},
        {user, host, dom, "alice@hostA", "alice/hostA@CORP"},
        {empty, host, empty, "<unknown user>@hostA", "<unknown user>@hostA"},
        {user, sp, nullptr, "alice@<unknown host>", "alice@<unknown host>"},
    };
    char buf[64];
    for (auto &c : cases) {
        qjmoauth_parms p{};
        p.user = c.user;
        p.machname = c.host;
        p.domain = c.domain;
        EXPECT_STREQ(get_lp_short_username(&p, buf, sizeof buf), c.shortform);
        EXPECT_STREQ(get_lp_full_username(&p, buf, sizeof buf), c.fullform);
    }
    // Without parameters the answer is the bare placeholder, with no "@" and no host part.
    EXPECT_STREQ(get_lp_short_username(nullptr, buf, sizeof buf), "<unknown user>");
    qjmoauth_parms p{};
    p.user = user;
    p.machname = host;
    EXPECT_STREQ(get_lp_short_username(&p, buf, 6), "alice");  // cut to the size
    EXPECT_EQ(get_lp_short_username(&p, nullptr, 8), nullptr);
}

// A counter outside the test, because the callback receives nothing but the transport. The test
// sets it to 0 first so that a repeated run counts correctly.
int chained_runs = 0;
void chained(SVCXPRT *)
{
    ++chained_runs;
}

TEST(AccessSession, OneRecordPerTransportFreedWithIt)
{
    chained_runs = 0;
    SVCXPRT x{};
    // Set before the session is made, because rap_get_session puts its own callback into this
    // field and has to remember the one it finds.
    x.xp_destroy_cb = chained;
    rap_session *s = rap_get_session(&x);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->xprt, &x);
    EXPECT_EQ(rap_get_session(&x), s);
    // The transport's destroy operation frees the record (ASan checks) and
    // still runs the callback that was there before.
    x.xp_destroy_cb(&x);
    // s is dangling from here on, so only the transport and the counter are examined.
    EXPECT_EQ(x.xp_state, nullptr);
    EXPECT_EQ(chained_runs, 1);

    SVCXPRT y{};
    // Destroying the session directly must also detach it: were xp_destroy_cb or xp_state left
    // set, destroying the transport later would reach the freed record.
    rap_session_destroy(rap_get_session(&y));
    EXPECT_EQ(y.xp_state, nullptr);
    EXPECT_EQ(y.xp_destroy_cb, nullptr);
}

constexpr unsigned long kProg = 0x200000b5;

void echo_dispatch(svc_req *r, SVCXPRT *x)
{
    // Only procedure 1 exists; it takes and returns nothing, so a reply by itself proves that the
    // loop dispatched the call.
    if (r->rq_proc != 1) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr);
}

// rap_svcrun(1, 1) serves the thread's transports for one second: a call
// made meanwhile is answered and the loop then ends with 0.
TEST(AccessSvcrun, EqualBoundsServeTheOneDuration)
{
    SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(svc_register_and_auth(x, kProg, 1, echo_dispatch, 0, 0));
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    // The port is read back from the listening socket. It is already in network byte order and is
    // copied into the client's address unchanged.
    ASSERT_EQ(getsockname(x->xp_sock, reinterpret_cast<sockaddr *>(&bound), &blen), 0);
    // Connected before the loop starts: the kernel queues the connection
    // until the loop accepts it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = bound.sin_port;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    // Stays -1 until the call returns, then holds 1 for success or 0 for failure, so an unfinished
    // call is told apart from a failed one.
    std::atomic<int> answered{-1};
    std::thread caller([&] {
        // The delay places the call well inside the one-second loop, which runs on the main thread
        // because that thread owns the transport.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        timeval tv{5, 0};
        answered = CLNT_CALL(c, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                             reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                             tv) == RPC_SUCCESS;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rap_svcrun(1, 1), 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The thread uses c and answered, so it must have finished before the client is destroyed and
    // the result is read.
    caller.join();
    CLNT_DESTROY(c);
    EXPECT_EQ(answered.load(), 1);
    // The request answered at about 0.2 s must not end the loop early. The lower bound allows for
    // 50 ms of timer error, the upper one for a slow machine.
    EXPECT_GE(secs, 0.95);
    EXPECT_LT(secs, 2.5);
    __qjmo_svc_unregister(kProg, 1);
    SVC_DESTROY(x, nullptr);
}

// A poll that cannot read its table is a failure, not a served interval.
TEST(AccessSvcrun, AFailingPollIsReported)
{
    rpc_t_varp *b = get_rpc_svc_t_varp();
    pollfd *table = b->svc_pollfd;
    const int used = b->svc_max_pollfd;
    // A null table with a count of 1 makes poll fail with EFAULT. The real table is put back
    // before the expectation, so later use of this thread's service state is not disturbed
    // whatever the outcome.
    b->svc_pollfd = nullptr;
    b->svc_max_pollfd = 1;
    const int got = rap_svcrun(5, 5);
    b->svc_pollfd = table;
    b->svc_max_pollfd = used;
    EXPECT_EQ(got, -1);
}

TEST(AccessStats, ListsSkipUnnamedEntries)
{
    const char *names[] = {"a", "", "c", "beyond"};
    const uint64_t values[] = {5, 6, 18446744073709551615ull, 9};
    // The 2 is the last index, not a count: entries 0 to 2 are read, "beyond" at 3 is not. Entry 1
    // has an empty name and is dropped together with its value 6.
    val *v = svc_stats(names, values, 2, 42);
    EXPECT_EQ(rapt::texts(v),
              (std::vector<std::string>{"elapsed = 42", "a = 5", "c = 18446744073709551615"}));
    vallist_free(v);

    const char *sn[16];
    std::vector<std::string> own;
    for (int i = 0; i < 16; ++i)
        own.push_back("n" + std::to_string(i));
    // A separate loop, because push_back may move the strings and leave earlier c_str pointers
    // dangling.
    for (int i = 0; i < 16; ++i)
        sn[i] = own[i].c_str();
    rap_server_stats_record r{};
    r.count1 = -2;
    r.count3 = 7;
    r.counts[0] = 3;
    r.counts[11] = -1;
    v = svc_server_stats(sn, &r, 1);
    std::vector<std::string> got = rapt::texts(v);
    vallist_free(v);
    // One "elapsed" line and 16 names make 17, so name n stands at got[n + 1]. counts[0] appears
    // under n4 and counts[11] under n15. count1 prints signed as -2, whereas -1 in counts prints
    // as the largest unsigned 64-bit number.
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(got[1], "n0 = -2");
    EXPECT_EQ(got[3], "n2 = 7");
    EXPECT_EQ(got[5], "n4 = 3");
    EXPECT_EQ(got[16], "n15 = 18446744073709551615");
}

TEST(AccessI18n, ChoiceValuesMatchFirstLetterExactly)
{
    // The first letter must match in case and the rest may differ: "ENABLED" finds "Enabled", but
    // "enabled" does not and comes back as given, as does any unknown text.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"ENABLED", "Enabled"},
        {"enabled", "enabled"},
        {"Not USED", "Not used"},
        {"start NOW", "start now"},
        {"Start now", "Start now"},
        {"Maybe", "Maybe"},
        {"", ""},
    };
    for (auto &c : cases)
        EXPECT_STREQ(lookup_i18n_rname_val_attr(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// The list verdicts are the user-list rules' own: same answer for each list.
TEST(AccessLists, VerdictFollowsTheUserListRules)
{
    char user[] = "alice", host[] = "hostA";
    qjmoauth_parms p{};
    p.user = user;
    p.machname = host;
    for (const char *entry : {"alice", "bob", "alice@hostA", "alice@otherhost", "*"}) {
        val *list = rdbt::values({entry});
        // The expected verdict is computed by the user-list rule and not written down, so the test
        // holds whatever that rule decides for an entry. A null result from check_acl_access means
        // access.
        const bool on = is_in_userlist(&p, list, nullptr, nullptr, "administrator", 0, 1) != 0;
        EXPECT_EQ(check_acl_access(&p, list, "administrator", 1) == nullptr, on) << entry;
        vallist_free(list);
    }
    EXPECT_EQ(rdbt::msgnum_of(check_acl_access(&p, nullptr, "administrator", 1)), 84891);
}

// The mask as "family/prefix" with the prefix counted by inet(3) rather than
// by the library under test.
std::string mask_form(const sockaddr_storage &m)
{
    const unsigned char *b = nullptr;
    int n = 0;
    if (m.ss_family == AF_INET) {
        b = reinterpret_cast<const unsigned char *>(
            &reinterpret_cast<const sockaddr_in &>(m).sin_addr);
        n = 4;
    } else if (m.ss_family == AF_INET6) {
        b = reinterpret_cast<const sockaddr_in6 &>(m).sin6_addr.s6_addr;
        n = 16;
    } else {
        return "none";
    }
    int bits = 0;
    for (int i = 0; i < n; ++i)
        bits += __builtin_popcount(b[i]);
    return std::string(m.ss_family == AF_INET ? "v4/" : "v6/") + std::to_string(bits);
}

struct EntryCase {
    const char *text;
    const char *host;  // nullptr: a bad mask
    const char *mask;
};

class NetworkEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(NetworkEntry, SplitsHostAndMask)
{
    const EntryCase &c = GetParam();
    // An invalid non-null start value, never dereferenced: it shows that a failed parse really
    // sets the host to null and does not just leave it alone.
    char *host = reinterpret_cast<char *>(1);
    sockaddr_storage mask{};
    errinfo *err = parse_network_entry(c.text, &host, &mask);
    if (!c.host) {
        ASSERT_NE(err, nullptr);
        // Created as 10022; the message layer fills in EINVAL's severity.
        EXPECT_EQ(err->code, 15022);
        EXPECT_EQ(err->structext.id, 2517);
        const char *slash = std::strchr(c.text, '/');
        EXPECT_EQ(std::string(err->text), std::string("Bad network mask: ") + (slash + 1));
        EXPECT_EQ(host, nullptr);
        err_free(err);
        return;
    }
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(mask_form(mask), c.mask);
    // The host is a separate allocation that passes to the caller.
    std::free(host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkEntry,
    testing::Values(
        EntryCase{"10.1.0.0/16", "10.1.0.0", "v4/16"},
        EntryCase{"10.1.0.0/255.255.0.0", "10.1.0.0", "v4/16"},
        EntryCase{"0.0.0.0/0", "0.0.0.0", "v4/0"}, EntryCase{"10.0.0.1", "10.0.0.1", "v6/128"},
        EntryCase{"client.example", "client.example", "v6/128"},
        EntryCase{"fd00::/8", "fd00::", "v6/8"}, EntryCase{"fd00::/ffff:ff00::", "fd00::", "v6/24"},
        EntryCase{"10.0.0.0/32", "10.0.0.0", "v4/32"}, EntryCase{"10.0.0.0/33", nullptr, nullptr},
        EntryCase{"::/129", nullptr, nullptr}, EntryCase{"10.0.0.0/", nullptr, nullptr},
        EntryCase{"10.0.0.0/abc", nullptr, nullptr}, EntryCase{"10.0.0.0/-1", nullptr, nullptr},
        EntryCase{"10.0.0.0/16x", nullptr, nullptr}),
    [](const testing::TestParamInfo<EntryCase> &i) { return "case" + std::to_string(i.index); });

}  // namespace
