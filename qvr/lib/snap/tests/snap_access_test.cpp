// Access checks of the snapshot code: the bounded, paused re-asking for the
// caller's parameters, the three privileges, and argument checks.
#include "qvr/lib/snap/snap_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/msgrec.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

int Calls = 0;
int Fail_code = 0;
const char *Privileges[4] = {};

qjmoauth_parms *caller()
{
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    p->user = strdup("snapuser");
    p->machname = strdup("snaphost");
    for (const char *v : Privileges)
        if (v)
            attrlist_add(&p->attrs, "privileges", v);
    return p;
}

errinfo *fake_parms(const char *server, CLIENT *, const char *service, attr *, int32_t appid,
                    qjmoauth_parms *, qjmoauth_parms **parms)
{
    ++Calls;
    EXPECT_STREQ("qvrd", service);
    EXPECT_EQ(4, appid);
    EXPECT_STREQ("backupsrv", server);
    if (Fail_code)
        return msg_create(0, Fail_code, "server busy");
    *parms = caller();
    return nullptr;
}

class SnapAccess : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = snap_get_auth_settings();
        snap_auth_settings s = saved_;
        s.parms_attempts = 4;
        s.parms_pause_ms = 20;
        s.parms_fetch = fake_parms;
        snap_set_auth_settings(s);
        Calls = 0;
        Fail_code = 0;
        for (auto &p : Privileges)
            p = nullptr;
    }
    void TearDown() override { snap_set_auth_settings(saved_); }
    snap_auth_settings saved_;
};

TEST_F(SnapAccess, BusyAnswersAreAskedAgainBoundedAndPaused)
{
    const struct {
        int code;
        int calls;
    } cases[] = {
        {23008, 4},  // type 2, number 8
        {13001, 4},  // severity 3
        {-13, 4},   {29008, 4}, {22007, 1}, {15022, 1}, {30008, 1},
    };
    for (const auto &t : cases) {
        Calls = 0;
        Fail_code = t.code;
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, check_qx_permissions("backupsrv")) << t.code;
        const std::string err = testing::internal::GetCapturedStderr();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_EQ(t.calls, Calls) << t.code;
        EXPECT_GE(ms, (t.calls - 1) * 20) << t.code;
        EXPECT_NE(std::string::npos, err.find("Unable to check Corvane Permissions")) << err;
        EXPECT_NE(std::string::npos, err.find("server busy")) << err;
    }
}

TEST_F(SnapAccess, AllThreePrivilegesAreNeeded)
{
    const struct {
        const char *held[3];
        int want;
    } cases[] = {
        {{"Operate Corvane", "Backup Local Data", "Recover Local Data"}, 1},
        {{"Operate Corvane", "Backup Local Data", nullptr}, 0},
        {{"Recover Local Data", nullptr, nullptr}, 0},
        {{nullptr, nullptr, nullptr}, 0},
    };
    for (const auto &t : cases) {
        for (int i = 0; i < 3; ++i)
            Privileges[i] = t.held[i];
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.want, check_qx_permissions("backupsrv"));
        const std::string err = testing::internal::GetCapturedStderr();
        if (!t.want) {
            for (const char *p : {"Operate Corvane", "Backup Local Data", "Recover Local Data",
                                  "snapuser", "snaphost", "backupsrv"})
                EXPECT_NE(std::string::npos, err.find(p)) << p << " in " << err;
        }
    }
    EXPECT_EQ(4, Calls);
}

TEST_F(SnapAccess, MissingArgumentsAreRefusedBeforeAnyServerCall)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, check_qx_permissions(nullptr));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("Invalid input arguments"));
    const struct {
        errinfo *err;
        int code;
    } cases[] = {
        {snap_auth_acl("backupsrv", nullptr), 15022},
        {snap_auth_acl(nullptr, "id"), 15022},
        {log_corvane_message("host", nullptr, "x"), 15022},
        {log_corvane_message(nullptr, "a", "x"), 15022},
    };
    for (const auto &t : cases) {
        ASSERT_NE(nullptr, t.err);
        EXPECT_EQ(t.code, t.err->code);
        EXPECT_NE(std::string::npos, std::string(t.err->text).find("Invalid input arguments"));
    }
    EXPECT_EQ(0, Calls);
}

}  // namespace
