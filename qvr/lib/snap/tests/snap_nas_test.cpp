// NAS device credentials and the administrator list, read from the
// stand-in server's resources.
#include "qvr/lib/snap/snap_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/resdb_fixture.h"

namespace {

std::string scrambled(const char *plain, const char *key)
{
    setrapcryptkey(key);
    std::string s = plain;
    rap_crypt_single(s.data());
    return s;
}

std::string take(char *&s)
{
    std::string out = s ? s : "(none)";
    std::free(s);
    s = nullptr;
    return out;
}

class SnapNas : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = snap_get_auth_settings();
        snap_auth_settings s = saved_;
        s.nas_crypt_key = "k3y9abc";
        snap_set_auth_settings(s);
        ASSERT_TRUE(server_.start()) << server_.error();
        // The snapshot code asks as application 4.
        ASSERT_TRUE(server_.proc.write_file("appkey.4", server_.proc.read_file("appkey.43")));
    }
    // The caller as the server sees it: "user=U,host=H".
    std::string caller()
    {
        qjmoauth_parms *me = nullptr;
        errinfo *e = qjmo_parms("localhost", nullptr, "qvrd", nullptr, 4, nullptr, &me);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        if (!me)
            return "";
        std::string out = std::string("user=") + (me->user ? me->user : "") +
                          ",host=" + (me->machname ? me->machname : "");
        free_qjmoauth_parms(me);
        return out;
    }
    void TearDown() override { snap_set_auth_settings(saved_); }
    void put(std::initializer_list<attr *> list)
    {
        reslist *head = nullptr, **tail = &head;
        for (attr *a : list) {
            *tail = reslist_new(nullptr, a);
            tail = &(*tail)->next;
        }
        server_.put(head);
    }
    snap_auth_settings saved_;
    resdbt::StandIn server_;
};

TEST_F(SnapNas, ClientGroupThenClientThenNasDevice)
{
    const std::string pw = scrambled("mgmt-secret", "k3y9abc");
    const std::string rpw = scrambled("remote-secret", "k3y9abc");
    put({resdbt::attrs_of("QVR client", {{"name", "filer1"},
                                         {"NAS device", "Yes"},
                                         {"group", "gold"},
                                         {"NAS device management name", ""},
                                         {"NAS management user", "admin-gold"},
                                         {"NAS management password", pw.c_str()}}),
         resdbt::attrs_of("QVR client", {{"name", "filer2"},
                                         {"NAS device", "Yes"},
                                         {"NAS device management name", "filer2-mgmt"},
                                         {"NAS management user", "admin2"},
                                         {"remote user", "ruser"},
                                         {"password", rpw.c_str()}}),
         resdbt::attrs_of("QVR NAS device",
                          {{"name", "filer3"}, {"NAS management user", "nasadmin"}})});
    const struct {
        const char *host, *group;
        std::string name, user, password, remote_user, remote_password;
    } cases[] = {
        {"filer1", "gold", "filer1", "admin-gold", "mgmt-secret", "(none)", "(none)"},
        // No client of that group: asked again without it.
        {"filer2", "silver", "filer2-mgmt", "admin2", "(none)", "ruser", "remote-secret"},
        {"filer3", nullptr, "filer3", "nasadmin", "(none)", "(none)", "(none)"},
    };
    for (const auto &t : cases) {
        char *o[7] = {};
        testing::internal::CaptureStderr();
        errinfo *e = get_nas_management_info_ex("localhost", t.host, t.group, &o[0], &o[1], &o[2],
                                                &o[3], &o[4], &o[5], &o[6]);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(nullptr, e) << resdbt::text_of(e);
        EXPECT_EQ(t.name, take(o[0])) << t.host;
        EXPECT_EQ(t.user, take(o[1])) << t.host;
        EXPECT_EQ(t.password, take(o[2])) << t.host;
        EXPECT_EQ("(none)", take(o[3])) << t.host;
        EXPECT_EQ("(none)", take(o[4])) << t.host;
        EXPECT_EQ(t.remote_user, take(o[5])) << t.host;
        EXPECT_EQ(t.remote_password, take(o[6])) << t.host;
        if (t.group && std::string(t.group) == "silver") {
            EXPECT_NE(std::string::npos, said.find("silver")) << said;
            EXPECT_NE(std::string::npos, said.find("<NULL>")) << said;
        }
    }
    char *name = reinterpret_cast<char *>(1);
    errinfo *e = get_nas_management_info("localhost", "nofiler", nullptr, &name, nullptr, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(52000, e->code);
    EXPECT_NE(std::string::npos, std::string(e->text).find("No appropriate")) << e->text;
    EXPECT_EQ(nullptr, name);
}

TEST_F(SnapNas, AdministratorList)
{
    errinfo *e = snap_auth_acl("localhost", "id");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(12013, e->code) << e->text;
    err_free(e);
    put({resdbt::attrs_of("QVR usergroup",
                          {{"name", "Administrators"}, {"users", "user=other,host=elsewhere"}})});
    testing::internal::CaptureStderr();
    e = snap_auth_acl("localhost", "id");
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(15013, e->code) << e->text;
    const std::string me = caller();
    const std::string user = me.substr(5, me.find(',') - 5);
    ASSERT_FALSE(user.empty()) << me;
    EXPECT_NE(std::string::npos, std::string(e->text).find("\"" + user + "\"")) << e->text;
    err_free(e);
    server_.clear();
    put({resdbt::attrs_of("QVR usergroup", {{"name", "Administrators"},
                                            {"users", "user=other,host=elsewhere"},
                                            {"users", me.c_str()}})});
    e = snap_auth_acl("localhost", "id");
    EXPECT_EQ(nullptr, e) << resdbt::text_of(e);
}

TEST_F(SnapNas, MonitoringMessageReachesTheServer)
{
    ASSERT_TRUE(server_.proc.write_file("rm.conf", ""));
    qvrrm_control(1);
    ASSERT_EQ(1, qvrrm_host("localhost"));
    EXPECT_EQ(nullptr, log_corvane_message("filer1", "snapshot", "done"));
    std::string log;
    for (int i = 0; i < 6000 && log.find("comp=Winvane Client") == std::string::npos; ++i) {
        usleep(10000);
        log = server_.proc.read_file("rm.log");
    }
    EXPECT_NE(std::string::npos, log.find("comp=Winvane Client prio=6")) << log;
    qvrrm_drop_handle(get_qvr_t_varp());
}

}  // namespace
