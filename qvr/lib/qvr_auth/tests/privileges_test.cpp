// Privileges: user groups, zones, remote access, administrator lists and authentication.
#include "qvr/lib/qvr_auth/privileges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "testutil/resdb_fixture.h"

namespace {

// Builds the caller on the heap, because free_qjmoauth_parms releases the strings and the
// attribute list together. The user takes over attrs, so a test must not free that list itself.
// Fields not set here stay zero from calloc.
qjmoauth_parms *make_user(const char *name, attr *attrs = nullptr)
{
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    p->user = strdup(name);
    p->machname = strdup("desk");
    p->domaintype = strdup("nis");
    p->domain = strdup("corp");
    p->attrs = attrs;
    return p;
}

// Puts n in both the first identity byte and the sequence number, so resources made with different
// n have different ids in one store.
resid id_of(unsigned char n)
{
    resid id{};
    id.identity[0] = n;
    id.seq = n;
    return id;
}

// Puts the new resource in front of next, so a store built by repeated calls lists the last one
// made first. The result owns attrs and the rest of the chain.
reslist *group(reslist *next, unsigned char n, attr *attrs)
{
    reslist *r = reslist_new(nullptr, attrs);
    r->res.id = id_of(n);
    r->next = next;
    return r;
}

// A directory database of the test's tree holding `store` (freed), whose
// next query or update can be made to fail.
resdb *db_with(const char *name, reslist *store)
{
    return resdbt::Faulty::wrap(
        resdbt::dir_with(qj_syspath(std::string("/qvr/res/") + name), store));
}

// Gives an empty vector both for an absent attribute and for one without values. A check for
// emptiness therefore cannot tell the two apart.
std::vector<std::string> values(const attr *list, const char *name)
{
    std::vector<std::string> out;
    const attr *a = attrlist_find(list, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

// Joe is in three groups, but one has no name and must add neither its privilege nor a membership.
// His group "administrators" does not make him an administrator, while ann's "Administrators"
// does, so that name is compared with case.
TEST(PrivilegesUserGroups, CollectsFromMemberGroups)
{
    reslist *store = nullptr;
    store = group(store, 4,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "Operators", nullptr,
                                 "users", "joe", nullptr, "privileges", "Monitor Corvane",
                                 "Backup Local Data", nullptr, nullptr));
    store = group(store, 3,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "administrators",
                                 nullptr, "users", "joe", nullptr, "privileges",
                                 "Change Security Settings", nullptr, nullptr));
    store = group(store, 2,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "Administrators",
                                 nullptr, "users", "ann", nullptr, "privileges", "Create Users",
                                 nullptr, nullptr));
    store = group(store, 1,
                  attrlist_build("type", "QVR usergroup", nullptr, "users", "joe", nullptr,
                                 "privileges", "Nameless", nullptr, nullptr));
    // The tree has to exist before db_with places a database under it, and it outlives the handle
    // closed at the end of the test.
    resdbt::Tree tree;
    resdb *db = db_with("groups", store);
    ASSERT_NE(db, nullptr);

    qjmoauth_parms *joe = make_user("joe");
    attr *out = nullptr;
    EXPECT_EQ(get_user_privileges(db, joe, &out), 0);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"False"});
    // The values come back sorted and not in store order: "Backup Local Data" stands first
    // although its group is the last in the store, behind the one granting "Change Security
    // Settings".
    EXPECT_EQ(values(out, "privileges"),
              (std::vector<std::string>{"Backup Local Data", "Change Security Settings",
                                        "Monitor Corvane"}));
    // Byte order would put the capital O of "Operators" before the small a, so this expects an
    // order that ignores case.
    EXPECT_EQ(values(out, "Member of"), (std::vector<std::string>{"administrators", "Operators"}));
    attrlist_free(out);

    qjmoauth_parms *ann = make_user("ann");
    // The old list is freed by now. Clearing the pointer keeps a call that sets nothing from
    // leaving a dangling list to be read and freed again.
    out = nullptr;
    get_user_privileges(db, ann, &out);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"True"});
    EXPECT_EQ(values(out, "Member of"), std::vector<std::string>{"Administrators"});
    attrlist_free(out);

    qjmoauth_parms *carl = make_user("carl");
    out = nullptr;
    get_user_privileges(db, carl, &out);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"False"});
    EXPECT_TRUE(values(out, "privileges").empty());
    EXPECT_TRUE(values(out, "Member of").empty());
    attrlist_free(out);

    // A failing query counts as no groups.
    resdbt::Faulty::fail_next_query(db, 5, "db down");
    out = nullptr;
    // The call for ann gave "True" above with the same store, so "False" here can come only from
    // the failed query.
    get_user_privileges(db, ann, &out);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"False"});
    attrlist_free(out);

    free_qjmoauth_parms(joe);
    free_qjmoauth_parms(ann);
    free_qjmoauth_parms(carl);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// Serves as the zone handler. It returns a heap copy of the resource's "zone" value, or null when
// the resource carries none, and the null case is what the client and server checks below depend
// on.
char *zone_of_resource(const attr *res)
{
    const attr *z = attrlist_find(res, "zone");
    return z && z->values ? strdup(z->values->text) : nullptr;
}

TEST(PrivilegesZones, UserHasPrivilege)
{
    // Zed holds one privilege everywhere and two more inside zone Z1 only, with c1 as his one
    // restricted client. The checks below separate these two kinds of grant.
    qjmoauth_parms *u =
        make_user("zed", attrlist_build("privileges", "Backup Local Data", nullptr, "rdz name",
                                        "Z1", nullptr, "restricted privileges", "Monitor Corvane",
                                        "Remote Access All Clients", nullptr, "restricted clients",
                                        "c1", nullptr, nullptr));
    attr *client = attrlist_build("type", "QVR client", nullptr, "name", "c9", nullptr, nullptr);
    attr *server = attrlist_build("type", "QVR", nullptr, nullptr);
    attr *in_z1 = attrlist_build("type", "QVR pool", nullptr, "zone", "z1", nullptr, nullptr);
    attr *in_z2 = attrlist_build("type", "QVR pool", nullptr, "zone", "Z2", nullptr, nullptr);
    attr *zone_res = attrlist_build("type", "QVR restricted data zone", nullptr, "name", "Z1",
                                    nullptr, nullptr);

    EXPECT_EQ(user_has_privilege(u, "Backup Local Data", nullptr), 1);
    EXPECT_EQ(user_has_privilege(nullptr, "Backup Local Data", nullptr), 0);
    set_get_res_rdz_handler(nullptr, 0);
    // With no handler installed the zone grant is refused. The same question is answered with 1 as
    // soon as the handler is set with flag 0.
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 0);

    set_get_res_rdz_handler(zone_of_resource, 0);
    // The client has no zone, and still the zone privilege counts for it while the handler's flag
    // is 0. With the flag at 1 the same question gives 0. Client c9 is not among the restricted
    // clients, so that list plays no part here.
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", server), 0);
    // The resource says "z1" and the user "Z1": zone names are matched here without regard to
    // case.
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", in_z1), 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", in_z2), 0);
    // A zone resource has no "zone" attribute of its own, so it is matched by its name.
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", zone_res), 1);
    EXPECT_EQ(user_has_privilege(u, "Create Users", in_z1), 0);
    set_get_res_rdz_handler(zone_of_resource, 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 0);

    // The last argument decides whether the zone's grants count. With 0 zed has no remote access
    // even to c1; with 1 he reaches c1, which is on his restricted list, but not c2.
    EXPECT_EQ(user_has_remote_access(u, "c1", 0), 0);
    EXPECT_EQ(user_has_remote_access(u, "c1", 1), 1);
    EXPECT_EQ(user_has_remote_access(u, "c2", 1), 0);
    // Holding the privilege in the zone is not enough when the client is outside the restricted
    // list. With a null privilege, as in the next check, the client alone decides.
    EXPECT_EQ(rdz_user_has_privilege(u, "Monitor Corvane", "c2"), 0);
    EXPECT_EQ(rdz_user_has_privilege(u, nullptr, "c1"), 1);

    // Merges the zone's grants into the ordinary privileges, which widens the user's rights:
    // afterwards they hold without a resource and for a client on no list. The checks that expect
    // a refusal therefore have to come before this call.
    EXPECT_EQ(add_rdz_privileges_to_user(u), 1);
    EXPECT_EQ(user_has_privilege(u, "monitor corvane", nullptr), 1);
    EXPECT_EQ(user_has_remote_access(u, "anything", 0), 1);
    // The merge copies: the restricted list still has its two entries afterwards. The caller owns
    // the list returned and frees it.
    val *rp = get_rdz_privileges(u);
    EXPECT_EQ(vallist_count(rp), 2u);
    vallist_free(rp);

    for (attr *a : {client, server, in_z1, in_z2, zone_res})
        attrlist_free(a);
    free_qjmoauth_parms(u);
    // The handler is a setting of the whole process, so it is taken out again for the tests that
    // follow.
    set_get_res_rdz_handler(nullptr, 0);
}

TEST(PrivilegesRemoteAccess, IndexAccess)
{
    qjmoauth_parms *u = make_user("joe");
    attr *ra = attrlist_build("remote access", "bob", "joe@desk", nullptr, nullptr);
    // The entry "joe@desk" needs both the user and the machine passed as the third argument. The
    // user record says "desk" in each of these calls, so the refusal for "other" shows that the
    // argument is what is compared.
    EXPECT_EQ(qvr_index_access(u, "c1", "desk", ra), 1);
    EXPECT_EQ(qvr_index_access(u, "c1", "other", ra), 0);
    EXPECT_EQ(qvr_index_access(u, "c1", "desk", nullptr), 0);
    attrlist_free(ra);
    free_qjmoauth_parms(u);
}

TEST(PrivilegesRemoteAccess, AddMatches)
{
    // The entry "joe@*" admits joe from whatever machine he calls, so the match depends on the
    // user name alone.
    reslist *store = group(nullptr, 1,
                           attrlist_build("type", "QVR client", nullptr, "name", "c-far.invalid",
                                          nullptr, "remote access", "joe@*", nullptr, nullptr));
    resdbt::Tree tree;
    resdb *db = db_with("clients", store);
    ASSERT_NE(db, nullptr);
    qjmoauth_parms *joe = make_user("joe");
    qjmoauth_parms *bob = make_user("bob");
    // Starts at -1, a value that is neither answer, so the first check proves that match is
    // written even when no client is named.
    int match = -1;
    add_remote_access_matches(db, nullptr, joe, &match);
    EXPECT_EQ(match, 0);
    add_remote_access_matches(db, "c-far.invalid", joe, &match);
    EXPECT_EQ(match, 1);
    // A match is also remembered on the user, under "remote access". That entry is what lets the
    // next check succeed although joe holds no privilege at all.
    EXPECT_EQ(values(joe->attrs, "remote access"), std::vector<std::string>{"c-far.invalid"});
    EXPECT_EQ(user_has_remote_access(joe, "c-far.invalid", 0), 1);
    add_remote_access_matches(db, "c-far.invalid", bob, &match);
    // The variable still held 1 from joe's match, so a refusal has to write 0 and not just leave
    // it alone.
    EXPECT_EQ(match, 0);
    EXPECT_TRUE(values(bob->attrs, "remote access").empty());
    add_remote_access_matches(db, "unknown-client.invalid", bob, &match);
    EXPECT_EQ(match, 0);
    free_qjmoauth_parms(joe);
    free_qjmoauth_parms(bob);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST(PrivilegesAdminList, Pre7Admin)
{
    // A readable administrator entry passes. The server's refusal text in place of the value, an
    // empty value and an absent attribute are each denied with the same error.
    struct {
        const char *value;  // absent: no attribute
        bool denied;
    } cases[] = {
        {"user=root,host=srv", false},
        {"No privilege to view administrator list", true},
        {"", true},
        {nullptr, true},
    };
    resdbt::Tree tree;
    int n = 0;
    for (const auto &c : cases) {
        attr *attrs = attrlist_build("type", "QVR", nullptr, nullptr);
        if (c.value)
            attrlist_set(&attrs, "administrator", c.value);
        // Each case gets a directory of its own, "pre7-1" to "pre7-4", so no resource of an
        // earlier case can answer the query.
        resdb *db = db_with(("pre7-" + std::to_string(++n)).c_str(), group(nullptr, 1, attrs));
        ASSERT_NE(db, nullptr);
        errinfo *err = is_pre7_qxadmin(db);
        if (c.denied) {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, 32013);
            EXPECT_EQ(err->structext.id, 86921);
            EXPECT_NE(strstr(err->text, "administrator"), nullptr) << err->text;
            err_free(err);
        } else {
            EXPECT_EQ(err, nullptr);
        }
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
    resdb *empty = db_with("pre7-empty", nullptr);
    ASSERT_NE(empty, nullptr);
    // Finding no resource of type "QVR" is not a denial: the result is null, unlike a resource
    // whose administrator value is absent.
    EXPECT_EQ(is_pre7_qxadmin(empty), nullptr);
    resdbt::Faulty::fail_next_query(empty, 5, "db down");
    // The same empty database now fails its query, and that must come back as an error and not
    // pass for an empty answer.
    errinfo *down = is_pre7_qxadmin(empty);
    EXPECT_NE(down, nullptr);
    err_free(down);
    EXPECT_EQ(empty->ops->close(empty), nullptr);
}

TEST(PrivilegesZones, SelectionTypes)
{
    // Longer names for a kind of resource are reduced to the attribute name a zone uses for it,
    // whatever their case. A kind no zone can list gives null, and so does a null name.
    EXPECT_STREQ(get_rdz_selection_type("DeStInAtIoN pOoL"), "pool");
    EXPECT_STREQ(get_rdz_selection_type("vcenter"), "vCenter");
    EXPECT_STREQ(get_rdz_selection_type("QVR Storage Node"), "storage node");
    EXPECT_STREQ(get_rdz_selection_type("protection group list"), "group");
    EXPECT_EQ(get_rdz_selection_type("QVR schedule"), nullptr);
    EXPECT_EQ(get_rdz_selection_type(nullptr), nullptr);
}

TEST(PrivilegesZones, AccessItemAndValid)
{
    // The second argument is the item's zone. Null or empty means the item belongs to none and is
    // open to all callers; otherwise the caller's zone must equal it exactly, so "Z1" does not
    // reach "z1".
    EXPECT_EQ(rdz_can_access_item("x", "", nullptr), 1);
    EXPECT_EQ(rdz_can_access_item(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rdz_can_access_item("z1", "z1", nullptr), 1);
    EXPECT_EQ(rdz_can_access_item("Z1", "z1", nullptr), 0);
    EXPECT_EQ(rdz_can_access_item("", "z1", nullptr), 0);

    // A user with the first field set is held to the first zone of the list. Z2 is refused
    // although it is listed too.
    rdzinfo bound{1, vallist_build("Z1", "Z2", nullptr)};
    // Shares the list of bound, so the list is freed once, at the end, and neither struct may be
    // used after that.
    rdzinfo free_user{0, bound.zones};
    EXPECT_EQ(rdz_access_valid(nullptr, &bound), nullptr);
    // Here the case of a zone name does not matter, in contrast to rdz_can_access_item above.
    EXPECT_EQ(rdz_access_valid("z1", &bound), nullptr);
    errinfo *err = rdz_access_valid("Z2", &bound);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 55000);
    EXPECT_STREQ(err->text, "Invalid Restricted Data Zone requested.  You cannot modify "
                            "Restricted Data Zone 'Z2' because you are in Restricted Data "
                            "Zone 'Z1'.\n");
    err_free(err);
    // An unbound user may name a zone from anywhere in the list, but the name has to be there: Z3
    // brings an error of its own.
    EXPECT_EQ(rdz_access_valid("Z2", &free_user), nullptr);
    err = rdz_access_valid("Z3", &free_user);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 127324);
    err_free(err);
    vallist_free(bound.zones);
}

// Supplies two zones: Z1 with pools p1 and p2, then one without a name holding p3. A test that
// gives the list away has to clear the pointer, since TearDown frees whatever it still refers to.
class PrivilegesZoneRes : public ::testing::Test {
protected:
    void SetUp() override
    {
        zones = group(nullptr, 2,
                      attrlist_build("type", "QVR restricted data zone", nullptr, "pool", "p3",
                                     nullptr, nullptr));
        // This call puts Z1 in front, so the nameless zone becomes zones->next, which the test of
        // its id relies on.
        zones = group(zones, 1,
                      attrlist_build("type", "QVR restricted data zone", nullptr, "name", "Z1",
                                     nullptr, "pool", "p1", "p2", nullptr, nullptr));
    }
    void TearDown() override { reslist_free(zones); }
    reslist *zones = nullptr;
};

TEST_F(PrivilegesZoneRes, AccessAndStrictAccess)
{
    EXPECT_EQ(rdz_can_access_res(zones, "Z1", "pool", "p2"), 1);
    EXPECT_EQ(rdz_can_access_res(zones, "Z2", "pool", "p2"), 0);
    // A request without a zone cannot use a pool that some zone holds, but it may use one that no
    // zone lists, as the next check shows.
    EXPECT_EQ(rdz_can_access_res(zones, nullptr, "pool", "p2"), 0);
    EXPECT_EQ(rdz_can_access_res(zones, nullptr, "pool", "free"), 1);

    EXPECT_EQ(rdz_can_strict_access_res(zones, nullptr, "pool", "free"), nullptr);
    // The strict form also requires a request made from a zone to stay inside it, so the
    // unassigned pool that a zoneless request may use is refused to Z1.
    errinfo *err = rdz_can_strict_access_res(zones, "Z1", "pool", "free");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205684);
    EXPECT_EQ(err->code, 55008);
    EXPECT_STREQ(err->text, "Invalid resource requested.  Cannot use pool 'free' since it is "
                            "not part of Restricted Data Zone 'Z1'.\n");
    err_free(err);
    // The zone named in the request is matched without regard to case.
    EXPECT_EQ(rdz_can_strict_access_res(zones, "z1", "pool", "p1"), nullptr);
    err = rdz_can_strict_access_res(zones, nullptr, "pool", "p1");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205686);
    EXPECT_STREQ(err->text, "Invalid resource requested.  Cannot use pool 'p1' since it is "
                            "part of Restricted Data Zone 'Z1'.\n");
    err_free(err);
    // The nameless zone is named by its id's text form.
    const unsigned char bytes[] = {1, 0, 57, 48};
    // The id from group() has its first byte set, so the whole field is cleared before the new
    // bytes go in. The text form then prints 1, 0, 57, 48 and the sequence number 3, keeping the
    // zero between them but leaving off the zeros at the end.
    std::memset(zones->next->res.id.identity, 0, sizeof zones->next->res.id.identity);
    std::memcpy(zones->next->res.id.identity, bytes, sizeof bytes);
    zones->next->res.id.seq = 3;
    err = rdz_can_strict_access_res(zones, "Z1", "pool", "p3");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205685);
    EXPECT_EQ(err->code, 55006);
    EXPECT_STREQ(err->text, "Corruption detected in a Restricted Data Zone: Missing name "
                            "attribute in resource '1.0.57.48(3)'.\n");
    err_free(err);
}

TEST_F(PrivilegesZoneRes, FindZoneOfResource)
{
    resdbt::Tree tree;
    resdb *db = db_with("zones", zones);
    // db_with has taken the list and freed it. Without this TearDown would free it a second time.
    zones = nullptr;
    ASSERT_NE(db, nullptr);
    // The kind is given in its long form and has to be reduced to "pool" before the zones are
    // searched.
    char *z = find_rdz_for_res(db, "Destination Pool", "p2");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z, "Z1");
    free(z);
    z = find_rdz_for_res(db, "pool", "elsewhere");
    ASSERT_NE(z, nullptr);
    // An empty string means that no zone holds the resource, and it is an allocated result to be
    // freed like a name. Null is kept for failures, so a caller has to tell the two apart.
    EXPECT_STREQ(z, "");
    free(z);
    // Pool p2 is in Z1, but a kind that zones do not list is reported as belonging to no zone.
    z = find_rdz_for_res(db, "unknown kind", "p2");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z, "");
    free(z);
    EXPECT_EQ(find_rdz_for_res(db, "pool", "p3"), nullptr);  // zone without a name
    resdbt::Faulty::fail_next_query(db, 5, "db down");
    EXPECT_EQ(find_rdz_for_res(db, "pool", "p2"), nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// ---- caller identity --------------------------------------------------------------

const unsigned char kKey[QJMO_KEY_SIZE] = {};

// Ops for a transport that supports no controls (host-lookup failures are
// reported to it).
const svc_xprt_ops kNoOps = {nullptr, nullptr, nullptr, nullptr, nullptr, notsupported_control,
                             nullptr};

// An AUTH_UNIX request from `mach` on a fake transport whose peer is the
// loopback address (or no address at all).
struct UnixRequest {
    // The request points at members of this same object, so an instance has to stay where it was
    // built and must not be copied. The members are zeroed before the body runs, which leaves the
    // peer address empty when loopback is false.
    UnixRequest(int uid, const char *mach, bool loopback = true)
    {
        // Copies at most 63 characters into a zeroed array of 64, so the name stays terminated
        // even when it is cut.
        std::strncpy(machname, mach, sizeof machname - 1);
        aup.aup_time = 1234;
        aup.aup_machname = machname;
        aup.aup_uid = uid;
        aup.aup_len = 0;
        aup.aup_gids = gids;
        req.rq_cred.oa_flavor = AUTH_UNIX;
        req.rq_clntcred = &aup;
        req.rq_xprt = &xprt;
        xprt.xp_ops = &kNoOps;
        if (loopback) {
            auto *in = reinterpret_cast<sockaddr_in *>(&xprt.xp_raddr);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
    }
    // Authentication leaves the caller's identity on the transport, and no real transport exists
    // here to release it.
    ~UnixRequest() { free(xprt.xp_identity); }
    authunix_parms aup{};
    char machname[64] = {};
    uint32_t gids[1] = {};
    SVCXPRT xprt{};
    svc_req req{};
};

std::string local_host()
{
    char buf[256] = "";
    qj_getlocalhost(buf, sizeof buf);
    return buf;
}

// Debug lines written while `run` runs at the given level.
template <typename F>
std::string debug_output(int level, F run)
{
    // The level is global to the process, so it is put back once the run is over. The text from
    // standard output comes first in the result and that from standard error after it; the order
    // between the two streams is lost.
    int32_t old = Debug;
    Debug = level;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run();
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    Debug = old;
    return out;
}

TEST(PrivilegesAuthenticate, UnixRequestGivesCallerAndPeerHost)
{
    // The uid is one the test expects no account to have, which makes the user name fall back to
    // "nobody".
    UnixRequest r(3999999, "client1");
    char host[256];
    // Filling the buffer makes a host name without its terminator show up as trailing x
    // characters.
    std::memset(host, 'x', sizeof host);
    // A pointer that is neither null nor valid shows that the call really stores its result.
    qjmoauth_parms *p = reinterpret_cast<qjmoauth_parms *>(1);
    ASSERT_EQ(qvr_authenticate(host, sizeof host, &p, &r.req, kKey), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->user, "nobody");  // no such uid
    EXPECT_STREQ(p->machname, "client1");
    // Not the name the caller claims: the transport's peer, here this host.
    EXPECT_EQ(std::string(host), local_host());
    free_qjmoauth_parms(p);

    // Neither buffer nor out pointer: still checked, nothing handed out.
    EXPECT_EQ(qvr_authenticate(nullptr, 0, nullptr, &r.req, kKey), nullptr);

    // A short buffer is filled within its size.
    char small[4];
    // Four bytes hold three characters and the terminator, so a host "myserver" would come back as
    // "mys".
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(qvr_authenticate(small, sizeof small, nullptr, &r.req, kKey), nullptr);
    EXPECT_EQ(std::string(small), local_host().substr(0, 3));
}

TEST(PrivilegesAuthenticate, GssRequestTakesHostFromIdentity)
{
    UnixRequest r(3999999, "gss-client.example");
    // The first request leaves the caller's identity on the connection;
    // a later RPCSEC_GSS request is answered from it.
    qjmoauth_parms *p = nullptr;
    ASSERT_EQ(qvr_authenticate(nullptr, 0, &p, &r.req, kKey), nullptr);
    free_qjmoauth_parms(p);
    // Only the flavour changes. The transport is the same one, so the identity stored by the
    // request above is still there to answer from.
    r.req.rq_cred.oa_flavor = RPCSEC_GSS;
    char host[256] = "";
    ASSERT_EQ(qvr_authenticate(host, sizeof host, &p, &r.req, kKey), nullptr);
    ASSERT_NE(p, nullptr);
    // The peer is still the loopback address, but for this flavour the host is the machine name in
    // the stored identity and not this machine's own name.
    EXPECT_STREQ(host, "gss-client.example");
    EXPECT_STREQ(p->machname, "gss-client.example");
    free_qjmoauth_parms(p);
}

TEST(PrivilegesAuthenticate, FailuresHandNothingOut)
{
    // No usable credential: the identity error, with its debug line.
    SVCXPRT xprt{};
    xprt.xp_ops = &kNoOps;
    svc_req none{};
    none.rq_cred.oa_flavor = AUTH_NONE;
    none.rq_xprt = &xprt;
    qjmoauth_parms *p = reinterpret_cast<qjmoauth_parms *>(1);
    errinfo *err = nullptr;
    std::string out = debug_output(1, [&] { err = qvr_authenticate(nullptr, 0, &p, &none, kKey); });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 157524);
    // The pointer held 1 before the call, so a failure has to clear it actively. A caller may then
    // free or test it without looking at the error first.
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(out.find(std::string("Unable to extract qjmo_auth parms from RPC request info during "
                                   "QVR authentication: ") +
                       err->text + "\n"),
              std::string::npos)
        << out;
    err_free(err);

    // A peer whose host cannot be verified: its error, and no identity.
    UnixRequest r(3999999, "client1", false);
    p = reinterpret_cast<qjmoauth_parms *>(1);
    char host[64];
    // The peer address was left zeroed, so the host cannot be established. The credential itself
    // is usable, which makes this a failure after the identity step, and still no identity may be
    // handed out.
    err = qvr_authenticate(host, sizeof host, &p, &r.req, kKey);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 84834);
    EXPECT_EQ(p, nullptr);
    err_free(err);
}

TEST(PrivilegesAuthenticate, WithoutRequestTheProcessItself)
{
    passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    char host[16] = "untouched";
    qjmoauth_parms *p = nullptr;
    // With no request there is no peer, so the caller is described from the process's own uid and
    // host name, and the key may be null.
    ASSERT_EQ(qvr_authenticate(host, sizeof host, &p, nullptr, nullptr), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->user, me->pw_name);
    ASSERT_NE(p->machname, nullptr);
    EXPECT_EQ(std::string(p->machname), local_host());
    // The host buffer is for a remote peer and is left as it was here, so a caller has to
    // initialise it before the call.
    EXPECT_STREQ(host, "untouched");
    free_qjmoauth_parms(p);
    EXPECT_EQ(qvr_authenticate(host, sizeof host, nullptr, nullptr, nullptr), nullptr);
}

// ---- resource-database helpers --------------------------------------------------------

TEST(PrivilegesResdb, InfoAndNetworkOpen)
{
    qj_set_sysroot("/nonexistent-h9-root");
    qvr_resdb_info info;
    // Fills the struct with a pattern so that each field checked below must have been written by
    // the call.
    std::memset(&info, 0x5a, sizeof info);
    set_qvr_resdb_info(O_RDWR, &info);
    EXPECT_STREQ(info.location, "/nonexistent-h9-root/qvr/res/qvrdb");
    // Compares addresses, not text: location points into the struct's own path buffer. A plain
    // copy of the struct would go on pointing into the original.
    EXPECT_EQ(info.location, info.path);
    EXPECT_EQ(info.host, nullptr);
    EXPECT_EQ(info.flags, O_RDWR);
    EXPECT_EQ(info.version, 2);
    // The root is a setting of the whole process, so the invented one is dropped before the server
    // part begins.
    qj_set_sysroot("");

    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(reslist_new(nullptr, attrlist_build("type", "QVR", nullptr, "name", "srv1", nullptr,
                                                   nullptr)));
    resdb *db = reinterpret_cast<resdb *>(1);
    ASSERT_EQ(qvr_resdb_net_open("localhost", &db), nullptr);
    ASSERT_NE(db, nullptr);
    attr *query = attrlist_build("type", "QVR", nullptr, nullptr);
    reslist *found = nullptr;
    // An opened handle might still lead nowhere, so a query is sent through it and must find the
    // resource put on the server.
    ASSERT_EQ(resdb_query(db, query, nullptr, 1, &found), nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(attrlist_getvalue(found->res.attrs, "name"), "srv1");
    reslist_free(found);
    attrlist_free(query);
    EXPECT_EQ(db->ops->close(db), nullptr);

    db = reinterpret_cast<resdb *>(1);
    errinfo *err = qvr_resdb_net_open("no-such-server.invalid", &db);
    ASSERT_NE(err, nullptr);
    // The junk pointer set before the call must be replaced by null, so that a failed open leaves
    // no handle to close.
    EXPECT_EQ(db, nullptr);
    err_free(err);
}

// ---- file-system agent features in the local agent database ---------------------------

attr *fs_entry(const char *name, const char *features_csv)
{
    // The features argument has three meanings: null leaves the attribute out, an empty string
    // stores it without values, and other text is split at its commas. The update treats the first
    // two differently: the first is an error, the second an empty list it can add to.
    attr *a = attrlist_build("type", "QVR remote agent", nullptr, "name", name, nullptr,
                             "backup type", "Filesystem", nullptr, nullptr);
    if (features_csv) {
        val *v = *features_csv ? vallist_new_from_csv(features_csv) : nullptr;
        // The attribute takes over the value list without copying it, so it is not freed here.
        attrlist_setlist_nodup(&a, "features", v);
    }
    return a;
}

bool put_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the stream is tested brings a write error to light that the destructor would
    // swallow.
    return static_cast<bool>(out.flush());
}

// The regular files under dir, recursively.
std::vector<std::string> files_under(const std::string &dir)
{
    std::vector<std::string> out;
    // The error code form keeps an absent directory from throwing. The result is then empty, which
    // the failure cases without a database need.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            out.push_back(it->path().string());
    return out;
}

// The file of the stored file-system entry ("" when there is none).
std::string fs_entry_file()
{
    // Names ending in a tilde are skipped because an update writes its new file under such a name.
    // The searched text runs from "name: " to the semicolon, so neither "Other" nor
    // "NotFilesystem" matches.
    for (const std::string &f : files_under(find_qvrlaresdb()))
        if (f.back() != '~' &&
            testutil::read_file(f).find("name: Filesystem;") != std::string::npos)
            return f;
    return "";
}

// The inode of path, 0 when it is missing: a rewrite renames a new file in.
ino_t inode_of(const std::string &path)
{
    struct stat st {};
    return path.empty() || stat(path.c_str(), &st) != 0 ? 0 : st.st_ino;
}

// The process's open descriptors: a handle left open keeps its lock file.
size_t open_fds()
{
    size_t n = 0;
    // The iterator holds a descriptor of its own and counts it. That adds the same one to each
    // count, so comparing two counts still works.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Opens the database afresh and read-only, so it reports what is on disk and not what an updating
// handle had in memory. The bracketed results keep a failed open and an absent entry apart from an
// entry whose list is empty.
std::vector<std::string> stored_features()
{
    resdb *db = nullptr;
    attr *dirs = attrlist_build(find_qvrlaresdb(), nullptr, nullptr);
    errinfo *err = resdb_dir(dirs, O_RDONLY, 0700, &db);
    attrlist_free(dirs);
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    if (!db)
        return {"<no database>"};
    attr *q = attrlist_build("name", "Filesystem", nullptr, nullptr);
    reslist *found = nullptr;
    EXPECT_EQ(resdb_query(db, q, nullptr, RAP_ALL_IDS, &found), nullptr);
    attrlist_free(q);
    std::vector<std::string> out{"<no entry>"};
    if (found)
        out = values(found->res.attrs, "features");
    reslist_free(found);
    EXPECT_EQ(db->ops->close(db), nullptr);
    return out;
}

class PrivilegesLadb : public ::testing::Test {
protected:
    // The keep switch belongs to the process, so it is turned off even when a test ends early on a
    // failed assertion.
    void TearDown() override { set_save_invalid_file(0); }
    // A fresh database holding only `entries` (absent: no database at all).
    void install(reslist *entries)
    {
        // The old database goes first, so entries of an earlier case cannot be found by a later
        // one.
        testutil::remove_tree(find_qvrlaresdb());
        if (entries)
            resdbt::write_dir(find_qvrlaresdb(), entries);
    }
    resdbt::Tree tree;
};

TEST_F(PrivilegesLadb, AddRemoveOrLeaveAlone)
{
    // Adding compares without case, so "SNAP" counts as present beside "snap". Removing the last
    // feature leaves an empty list, and adding to an empty list works.
    struct Case {
        int add;
        const char *feature;
        const char *before;  // csv of the stored features
        int updated;
        std::vector<std::string> after;
        const char *line;  // debug line of level 1
    } cases[] = {
        {1, "dedup", "snap,fast", 1, {"snap", "fast", "dedup"}, "Update completed\n"},
        {1, "SNAP", "snap,fast", 0, {"snap", "fast"}, "Update not needed\n"},
        {0, "fast", "snap,fast", 1, {"snap"}, "Update completed\n"},
        {0, "dedup", "snap,fast", 0, {"snap", "fast"}, "Update not needed\n"},
        {1, "dedup", "", 1, {"dedup"}, "Update completed\n"},
        {0, "snap", "snap", 1, {}, "Update completed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.add ? "add " : "remove ") + c.feature + " to " + c.before);
        reslist *store = reslist_new(nullptr, fs_entry("Filesystem", c.before));
        // A second file-system agent under another name shows that the entry is chosen by name as
        // well as by backup type.
        store->next = reslist_new(nullptr, fs_entry("Other", "x"));
        install(store);
        // A file no resource can be named by: an opening for update sets it
        // aside, keeping it under dbg only while the keep switch is on.
        const std::string junk = std::string(find_qvrlaresdb()) + "/03/junk";
        ASSERT_TRUE(qj_mkdirpath((std::string(find_qvrlaresdb()) + "/03").c_str(), 0700));
        ASSERT_TRUE(put_file(junk, "not a resource\n"));
        const std::string file = fs_entry_file();
        ASSERT_FALSE(file.empty());
        // This mode differs from the 0600 a rewrite gives, so the mode tells afterwards whether
        // the file was replaced.
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        const ino_t before = inode_of(file);
        // The switch is on beforehand so that two things can be seen: the update turns it off
        // while opening, or the junk file would be kept under dbg, and it restores the value it
        // found.
        set_save_invalid_file(1);
        const size_t fds = open_fds();
        int updated = -1;
        errinfo *err = nullptr;
        std::string out = debug_output(1, [&] {
            err = update_qvrladb_fs_entry_features(c.add, c.feature, &updated);
        });
        EXPECT_EQ(err, nullptr) << (err ? err->text : "");
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(open_fds(), fds);  // the database was closed
        EXPECT_EQ(stored_features(), c.after);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("ladb operation failed."), std::string::npos) << out;
        // Written (a new file, of the database's mode without execute bits)
        // only when something changed.
        EXPECT_EQ(inode_of(file) != before, c.updated == 1);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The database was opened with mode 0700, and removing the execute bits gives 0600. An
        // untouched file keeps the 0644 set above.
        EXPECT_EQ(st.st_mode & 07777, c.updated ? 0600u : 0644u);
        // Opened for update with the keep switch off, and the switch back.
        EXPECT_EQ(inode_of(junk), 0u);
        EXPECT_FALSE(std::filesystem::exists(std::string(find_qvrlaresdb()) + "/dbg"));
        EXPECT_EQ(get_save_invalid_file(), 1);
    }
}

TEST_F(PrivilegesLadb, EntryPrintedBeforeAndAfterAtLevelFive)
{
    install(reslist_new(nullptr, fs_entry("Filesystem", "snap")));
    int updated = 0;
    std::string out = debug_output(5, [&] {
        EXPECT_EQ(update_qvrladb_fs_entry_features(1, "dedup", &updated), nullptr);
    });
    EXPECT_EQ(updated, 1);
    // Each heading is looked up by position, so that the output can be cut into the part before
    // the change and the part after it.
    size_t before = out.find("\nExisting ladb FS entry...\n");
    size_t after = out.find("\nladb FS entry after modification...\n");
    ASSERT_NE(before, std::string::npos) << out;
    ASSERT_NE(after, std::string::npos) << out;
    EXPECT_LT(before, after);
    // The entry itself follows each heading: without, then with the feature.
    std::string first = out.substr(before, after - before);
    std::string second = out.substr(after);
    EXPECT_NE(first.find("snap"), std::string::npos) << out;
    EXPECT_EQ(first.find("dedup"), std::string::npos) << out;
    EXPECT_NE(second.find("dedup"), std::string::npos) << out;

    // At level 1 the entry is not printed.
    install(reslist_new(nullptr, fs_entry("Filesystem", "snap")));
    // The entry was installed anew without the feature, so this run makes a real change too, and
    // the absence of the headings is due to the level alone.
    out = debug_output(1, [&] {
        EXPECT_EQ(update_qvrladb_fs_entry_features(1, "dedup", &updated), nullptr);
    });
    EXPECT_EQ(out.find("Existing ladb FS entry"), std::string::npos) << out;
}

TEST_F(PrivilegesLadb, FailureBranches)
{
    // Each value names the state in which the database is put before the update, in the order in
    // which the update would meet the problem: argument, open, query, no entry, several entries,
    // no attribute, write.
    enum Setup { NONE, UNREGISTERED, QUERY_FAILS, MISSING, TWO, NO_FEATURES, UPDATE_FAILS };
    struct Case {
        Setup setup;
        const char *feature;
        int msgnum;
        const char *text;
    } cases[] = {
        {NONE, nullptr, 140938, "Missing feature for ladb FS entry update"},
        {NONE, "", 140938, "Missing feature for ladb FS entry update"},
        {UNREGISTERED, "f", 140939, "ERROR: Failed to open the QVR ladb: "},
        {QUERY_FAILS, "f", 140940,
         "ERROR: Failed to find the filesystem remote agent entry in the QVR ladb: query broke\n"},
        {MISSING, "f", 140941,
         "ERROR: The filesystem remote agent entry is missing in the QVR ladb\n"},
        {TWO, "f", 140942,
         "ERROR: There is more than one filesystem remote agent entry in the QVR ladb\n"},
        {NO_FEATURES, "f", 140943,
         "ERROR: The \"features\" attribute is missing in the filesystem remote agent entry of "
         "the QVR ladb\n"},
        {UPDATE_FAILS, "f", 140944,
         "ERROR: Failed to update the filesystem remote agent entry in the QVR ladb: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgnum);
        // Each case starts with no database at all, and those that need one install it in the
        // switch.
        install(nullptr);
        switch (c.setup) {
        case NONE:
            break;
        case UNREGISTERED: {
            // A file where the directory should be: the database cannot open.
            qj_mkdirpath(qj_syspath("/qvr/res").c_str(), 0700);
            // Creates an ordinary empty file at the database's path. This works because the
            // directory was removed just above.
            FILE *f = std::fopen(find_qvrlaresdb(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            break;
        }
        case QUERY_FAILS:
            install(reslist_new(nullptr, fs_entry("Filesystem", "snap")));
            break;
        case MISSING:
            install(reslist_new(nullptr, fs_entry("NotFilesystem", "snap")));
            break;
        case TWO: {
            reslist *l = reslist_new(nullptr, fs_entry("Filesystem", "snap"));
            l->next = reslist_new(nullptr, fs_entry("Filesystem", "snap"));
            install(l);
            break;
        }
        case NO_FEATURES:
            install(reslist_new(nullptr, fs_entry("Filesystem", nullptr)));
            break;
        // This has to stay the last case, since the check after the loop reads the store it leaves
        // behind.
        case UPDATE_FAILS: {
            // A directory where the update writes its new file.
            install(reslist_new(nullptr, fs_entry("Filesystem", "snap")));
            // An update writes to the entry's file name with a tilde added. A directory of that
            // name with a file in it can be neither opened for writing nor removed as empty.
            const std::string in_the_way = fs_entry_file() + "~";
            ASSERT_TRUE(qj_mkdirpath(in_the_way.c_str(), 0700));
            ASSERT_TRUE(put_file(in_the_way + "/x", "x"));
            break;
        }
        }
        // Taken before the call. It is empty where no entry exists, and the inode is then 0 both
        // before and after.
        const std::string file = fs_entry_file();
        const ino_t before = inode_of(file);
        const size_t fds = open_fds();
        int updated = -1;
        errinfo *err = nullptr;
        std::string out = debug_output(1, [&] {
            // This case calls the lower function with a wrapped handle, while the others go
            // through the one that opens and closes the database itself. The debug lines come from
            // the latter, so they are not expected for this case.
            if (c.setup != QUERY_FAILS) {
                err = update_qvrladb_fs_entry_features(1, c.feature, &updated);
                return;
            }
            // No real directory database fails a query: its handle is
            // wrapped by one that does, on the update's own path.
            resdb *db = nullptr;
            attr *dirs = attrlist_build(find_qvrlaresdb(), nullptr, nullptr);
            err = resdb_dir(dirs, O_RDWR, 0700, &db);
            attrlist_free(dirs);
            if (err)
                return;
            db = resdbt::Faulty::wrap(db, nullptr);
            resdbt::Faulty::fail_next_query(db, 35017, "query broke");
            err = qvr_ladb_update_fs_entry(db, 1, c.feature, &updated);
            // The wrapper stands in for the real handle, so closing it has to release that one
            // too, or the descriptor count below would differ.
            err_free(db->ops->close(db));
        });
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, c.msgnum);
        // Together these two checks admit codes such as 5 or 4005 but not 12005: the last three
        // digits are 5 and nothing stands above the thousands.
        EXPECT_EQ(err->code % 1000, 5);
        EXPECT_EQ(err->code / 10000, 0);  // no error type
        // Tests for a prefix, because the texts that end in a colon are followed by the cause
        // reported from below.
        EXPECT_EQ(std::string(err->text).rfind(c.text, 0), 0u) << err->text;
        // The variable started at -1, so a failure has to store 0, even when the argument is
        // refused at once.
        EXPECT_EQ(updated, 0);
        if (c.setup == UPDATE_FAILS) {
            EXPECT_NE(std::string(err->text).find(strerror(EISDIR)), std::string::npos)
                << err->text;
        }
        if (c.setup == NONE) {
            // Refused before the database is touched.
            EXPECT_EQ(out.find("ladb operation failed."), std::string::npos) << out;
        } else if (c.setup != QUERY_FAILS) {
            EXPECT_NE(out.find("ladb operation failed.\n"), std::string::npos) << out;
            EXPECT_NE(out.find(err->text), std::string::npos) << out;
        }
        EXPECT_EQ(open_fds(), fds);         // closed on every path
        EXPECT_EQ(inode_of(file), before);  // nothing written
        err_free(err);
    }
    // The store is left as it was when the update fails.
    EXPECT_EQ(stored_features(), std::vector<std::string>{"snap"});
}

// ---- zone support on the server -----------------------------------------------------

// The stand-in keeps no attribute without values: its "bare" rule answers
// one.
TEST(PrivilegesRdzSupport, FourOutcomes)
{
    // Only the exact value "Yes" means support: "yes" and a value-less attribute are refused like
    // "No". A null text leaves the wording unchecked.
    struct Case {
        bool server;        // the server answers
        bool qvr_resource;  // it has its "QVR" resource
        const char *value;  // "zone attr" value; absent: no attribute
        int msgnum;         // 0: supported
        const char *text;
    } cases[] = {
        {true, true, "Yes", 0, nullptr},
        {true, false, nullptr, 123456,
         "Permission denied, you do not have enough privilege to view resources.\n"},
        {true, true, nullptr, 127325,
         "Your Corvane version is incompatible to use this feature.\n"},
        {true, true, "No", 127326,
         "Permission denied, Restricted Data Zones are not allowed to be configured with this "
         "resource.  This will need to be enabled by a global admin.\n"},
        {true, true, "yes", 127326, nullptr},
        {true, true, "", 127326, nullptr},
        {false, false, nullptr, -1, nullptr},
    };
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    // The case that stops the server has to come last in the table, because nothing in the loop
    // starts it again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgnum);
        server.clear();
        Svcdb_cleanup();
        if (!c.server)
            server.proc.stop();  // nothing answers any more
        if (c.server) {
            // Without a "QVR" resource the server still holds one of another type, so the query is
            // answered but finds nothing. That is reported as lack of privilege and not as an
            // incompatible version.
            attr *a = attrlist_build("type", c.qvr_resource ? "QVR" : "QVR client", nullptr, "name",
                                     "srv", nullptr, nullptr);
            if (c.value)
                attrlist_set(&a, "zone attr", c.value);
            server.put(reslist_new(nullptr, a));
            // The rule file is written for each server case, so the "bare" rule of one case does
            // not carry over into another.
            ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF,
                                               c.value && !*c.value ? "bare zone attr\n" : ""));
        }
        errinfo *err = rdz_check_support("localhost", "zone attr");
        if (c.msgnum == 0) {
            // The text after the check is evaluated only when the check fails, so a null err is
            // not dereferenced here.
            EXPECT_EQ(err, nullptr) << err->text;
            continue;
        }
        ASSERT_NE(err, nullptr);
        // The value -1 marks the case where no message of the function's own is expected, but the
        // error of the failed connection.
        if (c.msgnum > 0) {
            EXPECT_EQ(err->structext.id, c.msgnum);
            EXPECT_EQ(err->code, 33013);
            if (c.text) {
                EXPECT_STREQ(err->text, c.text);
            }
        } else {
            // The connection's own error: the client's system error.
            EXPECT_EQ(err->code, 20000 + RPC_SYSTEMERROR) << err->text;
            EXPECT_NE(std::string(err->text).find(strerror(ECONNREFUSED)), std::string::npos)
                << err->text;
        }
        err_free(err);
    }
    // A failing query is returned as it is.
    ASSERT_TRUE(server.start()) << server.error();
    server.put(reslist_new(nullptr, attrlist_build("type", "QVR", nullptr, nullptr)));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, "busycode 35017 1 101\n"));
    errinfo *err = rdz_check_support("localhost", "zone attr");
    ASSERT_NE(err, nullptr);
    // The server's code and text reach the caller unchanged and are not turned into one of the
    // permission errors above, so a busy database can be told from a refusal.
    EXPECT_EQ(err->code, 35017);
    EXPECT_STREQ(err->text, "Resource database busy");
    err_free(err);
    Svcdb_cleanup();
}

}  // namespace
