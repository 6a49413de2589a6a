// Security audit records of resource operations: which calls post which
// record, with the texts, codes and identities the audit hook receives.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "qvr/lib/rap/rap_audit.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "rpc/lib/auth/qjmo_wire.h"

using namespace rapt;

namespace {

const char *A = "QVR audited";
const char *P = "QVR plain";

struct Posted {
    uint32_t flags;
    int id;
    int code;
    std::string text;
    bool operator==(const Posted &o) const
    {
        return flags == o.flags && id == o.id && code == o.code && text == o.text;
    }
};
std::vector<Posted> Records;

void capture(uint32_t flags, errinfo *err)
{
    Records.push_back(
        {flags, err->structext.id, err->code, render_structext(nullptr, &err->structext)});
}

void PrintTo(const Posted &p, std::ostream *os)
{
    *os << "{" << p.flags << ", " << p.id << ", " << p.code << ", \"" << p.text << "\"}";
}

// The local identity, from the system rather than our own look-ups.
std::string local_user()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? std::string(pw->pw_name).substr(0, 31) : "qvrconvane";
}
std::string local_host()
{
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

class Audit : public Registry {
protected:
    void SetUp() override
    {
        Registry::SetUp();
        Records.clear();
        auditlog_set_post_func(capture);
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({A, P}, &db_)), 0);
        for (auto [name, flags] : {std::pair{A, RAP_AUDIT_TYPE_FLAG}, std::pair{P, 0u}}) {
            rap_type *t = type_init(name, flags, nullptr, db_, nullptr, nullptr, nullptr, nullptr);
            attrhand_set(t, "name", ATTR_SINGLE, nullptr, nullptr, hand_string, nullptr);
            attrhand_set(t, "secret", ATTR_ENCRYPT, nullptr, nullptr, hand_string, nullptr);
            attrhand_set(t, "watched", ATTR_SECAUDIT, nullptr, nullptr, hand_string, nullptr);
            attrhand_set(t, "colour", 0, nullptr, nullptr, hand_string, nullptr);
        }
    }
    void TearDown() override
    {
        auditlog_set_post_func(nullptr);
        qvr_auditlog_disable_rap_trace();
        Registry::TearDown();
        rdbt::close_db(db_);
    }
    resdb *db_ = nullptr;
};

}  // namespace

TEST_F(Audit, WhiteListFollowsTheAttributeDescriptions)
{
    struct Case {
        const char *type;
        const char *attr;
        int listed;
    } cases[] = {
        {A, "secret", 1},       {A, "SECRET", 1}, {A, "watched", 1}, {P, "watched", 1},
        {A, "colour", 0},       {A, "name", 0},   {A, "nowhere", 0}, {"QVR none", "secret", 0},
        {nullptr, "secret", 0}, {A, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qvr_auditlog_white_listed(c.type, c.attr), c.listed)
            << (c.type ? c.type : "(none)") << "/" << (c.attr ? c.attr : "(none)");
}

TEST_F(Audit, RecordsOfEachOperation)
{
    const std::string me = local_user(), here = local_host();
    const std::string long_user(40, 'u'), long_host(300, 'h');
    struct Caller {
        const char *user;
        const char *host;
    };
    const Caller alice{"alice", "hostA"};
    struct Case {
        const char *what;
        int op;
        const char *type;
        rdbt::Attrs res;
        rdbt::Attrs previous;  // empty: none
        const Caller *caller;
        bool failed;
        std::vector<Posted> want;
    };
    const Caller unknown_user{"UNKNOWN", "hostA"}, no_user{nullptr, "hostA"},
        empty_host{"alice", ""}, long_names{long_user.c_str(), long_host.c_str()};
    const std::string by_alice = " by user: 'alice' on host: 'hostA'";
    const Case cases[] = {
        {"create",
         HANDOP_CREATERES,
         A,
         {{"name", {"r1"}}},
         {},
         &alice,
         false,
         {{0x20, 53111, 31000,
           "Successfully created Resource type: 'QVR audited', Resource name: 'r1'" + by_alice}}},
        {"failed create",
         HANDOP_CREATERES,
         A,
         {{"name", {"r1"}}},
         {},
         &alice,
         true,
         {{0x20, 53112, 32003,
           "Failed to create Resource type: 'QVR audited', Resource name: 'r1'" + by_alice}}},
        {"delete",
         HANDOP_DELETERES,
         A,
         {{"name", {"r1"}}},
         {},
         &alice,
         false,
         {{0x20, 53113, 31000,
           "Successfully deleted Resource type: 'QVR audited', Resource name: 'r1'" + by_alice}}},
        {"failed delete",
         HANDOP_DELETERES,
         A,
         {{"name", {"r1"}}},
         {},
         &alice,
         true,
         {{0x20, 53114, 32004,
           "Failed to delete Resource type: 'QVR audited', Resource name: 'r1'" + by_alice}}},
        {"create of an unaudited type",
         HANDOP_CREATERES,
         P,
         {{"name", {"r1"}}},
         {},
         &alice,
         false,
         {}},
        {"delete of an unaudited type",
         HANDOP_DELETERES,
         P,
         {{"name", {"r1"}}},
         {},
         &alice,
         false,
         {}},
        {"no name, no caller",
         HANDOP_CREATERES,
         A,
         {{"colour", {"red"}}},
         {},
         nullptr,
         false,
         {{0x20, 53111, 31000,
           "Successfully created Resource type: 'QVR audited', Resource name: 'default' by "
           "user: '" +
               me + "' on host: '" + here + "'"}}},
        {"empty name, the previous one's",
         HANDOP_DELETERES,
         A,
         {{"name", {""}}},
         {{"name", {"old"}}},
         &alice,
         false,
         {{0x20, 53113, 31000,
           "Successfully deleted Resource type: 'QVR audited', Resource name: 'old'" + by_alice}}},
        {"remote user unknown",
         HANDOP_CREATERES,
         A,
         {{"name", {"r1"}}},
         {},
         &unknown_user,
         false,
         {{0x20, 53111, 31000,
           "Successfully created Resource type: 'QVR audited', Resource name: 'r1' by user: "
           "'UNKNOWN' on host: 'hostA'"}}},
        {"remote user missing, host empty",
         HANDOP_DELETERES,
         A,
         {{"name", {"r1"}}},
         {},
         &no_user,
         false,
         {{0x20, 53113, 31000,
           "Successfully deleted Resource type: 'QVR audited', Resource name: 'r1' by user: "
           "'UNKNOWN' on host: 'hostA'"}}},
        {"host empty",
         HANDOP_CREATERES,
         A,
         {{"name", {"r1"}}},
         {},
         &empty_host,
         false,
         {{0x20, 53111, 31000,
           "Successfully created Resource type: 'QVR audited', Resource name: 'r1' by user: "
           "'alice' on host: 'UNKNOWN'"}}},
        {"long names cut",
         HANDOP_CREATERES,
         A,
         {{"name", {"r1"}}},
         {},
         &long_names,
         false,
         {{0x20, 53111, 31000,
           "Successfully created Resource type: 'QVR audited', Resource name: 'r1' by user: '" +
               long_user.substr(0, 31) + "' on host: '" + long_host.substr(0, 255) + "'"}}},
        {"failed update of two white-listed attributes",
         HANDOP_UPDATERES,
         A,
         {{"colour", {"blue"}}, {"secret", {"s2"}}, {"watched", {"w2"}}},
         {{"name", {"r1"}}, {"colour", {"red"}}, {"secret", {"s1"}}, {"watched", {"w1"}}},
         &alice,
         true,
         {{0x20, 53116, 32005,
           "Failed to modify Resource type: 'QVR audited', Resource name: 'r1' for Attribute: "
           "'secret'" +
               by_alice},
          {0x20, 53116, 32005,
           "Failed to modify Resource type: 'QVR audited', Resource name: 'r1' for Attribute: "
           "'watched'" +
               by_alice}}},
        {"update of an unaudited type still follows the white list",
         HANDOP_UPDATERES,
         P,
         {{"watched", {"w2"}}, {"secret", {"s1"}}},
         {{"name", {"p1"}}, {"secret", {"s1"}}},
         &alice,
         false,
         {{0x20, 53115, 0,
           "Successfully modified Resource type: 'QVR plain', Resource name: 'p1' for "
           "Attribute: 'watched'" +
               by_alice}}},
        {"update of unlisted attributes only",
         HANDOP_UPDATERES,
         A,
         {{"colour", {"blue"}}},
         {{"name", {"r1"}}, {"colour", {"red"}}},
         &alice,
         false,
         {}},
        {"update without the stored resource",
         HANDOP_UPDATERES,
         A,
         {{"secret", {"s2"}}},
         {},
         &alice,
         false,
         {}},
        {"check", HANDOP_CHECKRES, A, {{"name", {"r1"}}}, {}, &alice, false, {}},
    };
    for (const Case &c : cases) {
        Records.clear();
        rdbt::Res res(c.res), previous(c.previous);
        qjmoauth_parms parms{};
        if (c.caller) {
            parms.user = const_cast<char *>(c.caller->user);
            parms.machname = const_cast<char *>(c.caller->host);
        }
        errinfo *err = c.failed ? err_set(ERR_TYPE_RAP, 17) : nullptr;
        write_to_auditlog(c.type, res.get(), c.previous.empty() ? nullptr : previous.get(), c.op,
                          c.caller ? &parms : nullptr, err);
        err_free(err);
        EXPECT_EQ(Records, c.want) << c.what;
    }
}

TEST_F(Audit, HandlerLayerAuditsOnlyWhenSwitchedOn)
{
    EXPECT_EQ(qvr_auditlog_get_status(), 0);
    auto create = [&](const char *name, qjmoauth_parms *caller) {
        rdbt::Res r({{"type", {A}}, {"name", {name}}});
        EXPECT_EQ(rdbt::code_of(
                      caller ? reshand_call_log(A, r.get(), nullptr, HANDOP_CREATERES, caller)
                             : reshand_call(A, r.get(), nullptr, HANDOP_CREATERES)),
                  0);
    };
    create("quiet", nullptr);
    EXPECT_TRUE(Records.empty());

    qvr_auditlog_enable_rap_trace();
    EXPECT_EQ(qvr_auditlog_get_status(), 1);
    create("local", nullptr);
    qjmoauth_parms bob{};
    bob.user = const_cast<char *>("bob");
    bob.machname = const_cast<char *>("hostB");
    create("remote", &bob);
    qvr_auditlog_disable_rap_trace();
    EXPECT_EQ(qvr_auditlog_get_status(), 0);
    create("quiet again", nullptr);

    const std::vector<Posted> want = {
        {0x20, 53111, 31000,
         "Successfully created Resource type: 'QVR audited', Resource name: 'local' by user: '" +
             local_user() + "' on host: '" + local_host() + "'"},
        {0x20, 53111, 31000,
         "Successfully created Resource type: 'QVR audited', Resource name: 'remote' by user: "
         "'bob' on host: 'hostB'"},
    };
    EXPECT_EQ(Records, want);
}
