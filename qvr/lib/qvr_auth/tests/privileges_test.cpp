#include "qvr/lib/qvr_auth/privileges.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "rpc/lib/qjmo_wire.h"
#include "rpc/lib/rap_seam.h"

namespace {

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

resid id_of(unsigned char n)
{
    resid id{};
    id.identity[0] = n;
    id.seq = n;
    return id;
}

reslist *group(reslist *next, unsigned char n, attr *attrs)
{
    reslist *r = reslist_new(nullptr, attrs);
    r->res.id = id_of(n);
    r->next = next;
    return r;
}

std::vector<std::string> values(const attr *list, const char *name)
{
    std::vector<std::string> out;
    const attr *a = attrlist_find(list, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

TEST(PrivilegesUserGroups, CollectsFromMemberGroups)
{
    reslist *store = nullptr;
    store = group(store, 4,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "Operators", nullptr,
                                 "users", "joe", nullptr, "privileges", "Monitor Corvane",
                                 "Backup Local Data", nullptr, nullptr));
    store = group(store, 3,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "administrators",
                                 nullptr, "users", "joe", nullptr, "privileges", "Change Security Settings",
                                 nullptr, nullptr));
    store = group(store, 2,
                  attrlist_build("type", "QVR usergroup", nullptr, "name", "Administrators",
                                 nullptr, "users", "ann", nullptr, "privileges", "Create Users",
                                 nullptr, nullptr));
    store = group(store, 1,
                  attrlist_build("type", "QVR usergroup", nullptr, "users", "joe", nullptr,
                                 "privileges", "Nameless", nullptr, nullptr));
    resdb *db = rap_seam_db_open(store);

    qjmoauth_parms *joe = make_user("joe");
    attr *out = nullptr;
    EXPECT_EQ(get_user_privileges(db, joe, &out), 0);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"False"});
    EXPECT_EQ(values(out, "privileges"),
              (std::vector<std::string>{"Backup Local Data", "Change Security Settings",
                                        "Monitor Corvane"}));
    EXPECT_EQ(values(out, "Member of"),
              (std::vector<std::string>{"administrators", "Operators"}));
    attrlist_free(out);

    qjmoauth_parms *ann = make_user("ann");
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
    rap_seam_set_error(5, "db down");
    out = nullptr;
    get_user_privileges(db, ann, &out);
    EXPECT_EQ(values(out, "administrator"), std::vector<std::string>{"False"});
    attrlist_free(out);

    free_qjmoauth_parms(joe);
    free_qjmoauth_parms(ann);
    free_qjmoauth_parms(carl);
    rap_seam_db_close(db);
}

char *zone_of_resource(const attr *res)
{
    const attr *z = attrlist_find(res, "zone");
    return z && z->values ? strdup(z->values->text) : nullptr;
}

TEST(PrivilegesZones, UserHasPrivilege)
{
    qjmoauth_parms *u = make_user(
        "zed", attrlist_build("privileges", "Backup Local Data", nullptr, "rdz name", "Z1",
                              nullptr, "restricted privileges", "Monitor Corvane",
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
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 0);

    set_get_res_rdz_handler(zone_of_resource, 0);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", server), 0);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", in_z1), 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", in_z2), 0);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", zone_res), 1);
    EXPECT_EQ(user_has_privilege(u, "Create Users", in_z1), 0);
    set_get_res_rdz_handler(zone_of_resource, 1);
    EXPECT_EQ(user_has_privilege(u, "Monitor Corvane", client), 0);

    EXPECT_EQ(user_has_remote_access(u, "c1", 0), 0);
    EXPECT_EQ(user_has_remote_access(u, "c1", 1), 1);
    EXPECT_EQ(user_has_remote_access(u, "c2", 1), 0);
    EXPECT_EQ(rdz_user_has_privilege(u, "Monitor Corvane", "c2"), 0);
    EXPECT_EQ(rdz_user_has_privilege(u, nullptr, "c1"), 1);

    EXPECT_EQ(add_rdz_privileges_to_user(u), 1);
    EXPECT_EQ(user_has_privilege(u, "monitor corvane", nullptr), 1);
    EXPECT_EQ(user_has_remote_access(u, "anything", 0), 1);
    val *rp = get_rdz_privileges(u);
    EXPECT_EQ(vallist_count(rp), 2u);
    vallist_free(rp);

    for (attr *a : {client, server, in_z1, in_z2, zone_res})
        attrlist_free(a);
    free_qjmoauth_parms(u);
    set_get_res_rdz_handler(nullptr, 0);
}

TEST(PrivilegesRemoteAccess, IndexAccess)
{
    qjmoauth_parms *u = make_user("joe");
    attr *ra = attrlist_build("remote access", "bob", "joe@desk", nullptr, nullptr);
    EXPECT_EQ(qvr_index_access(u, "c1", "desk", ra), 1);
    EXPECT_EQ(qvr_index_access(u, "c1", "other", ra), 0);
    EXPECT_EQ(qvr_index_access(u, "c1", "desk", nullptr), 0);
    attrlist_free(ra);
    free_qjmoauth_parms(u);
}

TEST(PrivilegesRemoteAccess, AddMatches)
{
    reslist *store = group(nullptr, 1,
                           attrlist_build("type", "QVR client", nullptr, "name", "c-far.invalid",
                                          nullptr, "remote access", "joe@*", nullptr, nullptr));
    resdb *db = rap_seam_db_open(store);
    qjmoauth_parms *joe = make_user("joe");
    qjmoauth_parms *bob = make_user("bob");
    int match = -1;
    add_remote_access_matches(db, nullptr, joe, &match);
    EXPECT_EQ(match, 0);
    add_remote_access_matches(db, "c-far.invalid", joe, &match);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(values(joe->attrs, "remote access"), std::vector<std::string>{"c-far.invalid"});
    EXPECT_EQ(user_has_remote_access(joe, "c-far.invalid", 0), 1);
    add_remote_access_matches(db, "c-far.invalid", bob, &match);
    EXPECT_EQ(match, 0);
    EXPECT_TRUE(values(bob->attrs, "remote access").empty());
    add_remote_access_matches(db, "unknown-client.invalid", bob, &match);
    EXPECT_EQ(match, 0);
    free_qjmoauth_parms(joe);
    free_qjmoauth_parms(bob);
    rap_seam_db_close(db);
}

TEST(PrivilegesAdminList, Pre7Admin)
{
    struct {
        const char *value;  // absent: no attribute
        bool denied;
    } cases[] = {
        {"user=root,host=srv", false},
        {"No privilege to view administrator list", true},
        {"", true},
        {nullptr, true},
    };
    for (const auto &c : cases) {
        attr *attrs = attrlist_build("type", "QVR", nullptr, nullptr);
        if (c.value)
            attrlist_set(&attrs, "administrator", c.value);
        resdb *db = rap_seam_db_open(group(nullptr, 1, attrs));
        errinfo *err = is_pre7_qxadmin(db);
        if (c.denied) {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, 32013);
            EXPECT_EQ(err->structext.id, 86921);
            EXPECT_NE(strstr(err->text, "administrator"), nullptr) << err->text;
        } else {
            EXPECT_EQ(err, nullptr);
        }
        rap_seam_db_close(db);
    }
    resdb *empty = rap_seam_db_open(nullptr);
    EXPECT_EQ(is_pre7_qxadmin(empty), nullptr);
    rap_seam_set_error(5, "db down");
    EXPECT_NE(is_pre7_qxadmin(empty), nullptr);
    rap_seam_db_close(empty);
}

TEST(PrivilegesZones, SelectionTypes)
{
    EXPECT_STREQ(get_rdz_selection_type("DeStInAtIoN pOoL"), "pool");
    EXPECT_STREQ(get_rdz_selection_type("vcenter"), "vCenter");
    EXPECT_STREQ(get_rdz_selection_type("QVR Storage Node"), "storage node");
    EXPECT_STREQ(get_rdz_selection_type("protection group list"), "group");
    EXPECT_EQ(get_rdz_selection_type("QVR schedule"), nullptr);
    EXPECT_EQ(get_rdz_selection_type(nullptr), nullptr);
}

TEST(PrivilegesZones, AccessItemAndValid)
{
    EXPECT_EQ(rdz_can_access_item("x", "", nullptr), 1);
    EXPECT_EQ(rdz_can_access_item(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rdz_can_access_item("z1", "z1", nullptr), 1);
    EXPECT_EQ(rdz_can_access_item("Z1", "z1", nullptr), 0);
    EXPECT_EQ(rdz_can_access_item("", "z1", nullptr), 0);

    rdzinfo bound{1, vallist_build("Z1", "Z2", nullptr)};
    rdzinfo free_user{0, bound.zones};
    EXPECT_EQ(rdz_access_valid(nullptr, &bound), nullptr);
    EXPECT_EQ(rdz_access_valid("z1", &bound), nullptr);
    errinfo *err = rdz_access_valid("Z2", &bound);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 55000);
    EXPECT_STREQ(err->text, "Invalid Restricted Data Zone requested.  You cannot modify "
                            "Restricted Data Zone 'Z2' because you are in Restricted Data "
                            "Zone 'Z1'.\n");
    EXPECT_EQ(rdz_access_valid("Z2", &free_user), nullptr);
    err = rdz_access_valid("Z3", &free_user);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 127324);
    vallist_free(bound.zones);
}

class PrivilegesZoneRes : public ::testing::Test {
protected:
    void SetUp() override
    {
        zones = group(nullptr, 2,
                      attrlist_build("type", "QVR restricted data zone", nullptr, "pool",
                                     "p3", nullptr, nullptr));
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
    EXPECT_EQ(rdz_can_access_res(zones, nullptr, "pool", "p2"), 0);
    EXPECT_EQ(rdz_can_access_res(zones, nullptr, "pool", "free"), 1);

    EXPECT_EQ(rdz_can_strict_access_res(zones, nullptr, "pool", "free"), nullptr);
    errinfo *err = rdz_can_strict_access_res(zones, "Z1", "pool", "free");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205684);
    EXPECT_EQ(err->code, 55008);
    EXPECT_STREQ(err->text, "Invalid resource requested.  Cannot use pool 'free' since it is "
                            "not part of Restricted Data Zone 'Z1'.\n");
    EXPECT_EQ(rdz_can_strict_access_res(zones, "z1", "pool", "p1"), nullptr);
    err = rdz_can_strict_access_res(zones, nullptr, "pool", "p1");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205686);
    EXPECT_STREQ(err->text, "Invalid resource requested.  Cannot use pool 'p1' since it is "
                            "part of Restricted Data Zone 'Z1'.\n");
    err = rdz_can_strict_access_res(zones, "Z1", "pool", "p3");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 205685);
    EXPECT_EQ(err->code, 55006);
}

TEST_F(PrivilegesZoneRes, FindZoneOfResource)
{
    resdb *db = rap_seam_db_open(zones);
    zones = nullptr;
    char *z = find_rdz_for_res(db, "Destination Pool", "p2");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z, "Z1");
    free(z);
    z = find_rdz_for_res(db, "pool", "elsewhere");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z, "");
    free(z);
    z = find_rdz_for_res(db, "unknown kind", "p2");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z, "");
    free(z);
    EXPECT_EQ(find_rdz_for_res(db, "pool", "p3"), nullptr);  // zone without a name
    rap_seam_set_error(5, "db down");
    EXPECT_EQ(find_rdz_for_res(db, "pool", "p2"), nullptr);
    rap_seam_db_close(db);
}

}  // namespace
