// A file saved with an access control list passes the recover permission
// check only when the recover asks for passthrough and the recover server's
// "QVR" resource (on the stand-in, qvrsimd) says "Enabled", or the recover
// is server independent; the server is asked once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qvr/lib/asm/recover/asm_aclpass.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::attrs_of;

constexpr uint64_t ACL_FILE = 1 | 0x20000000u;

class AclPassthrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        saved_server_ = RecoverServer;
        RecoverServer = strdup("localhost");
        parms_.uid = 1000;
        parms_.gid = 100;
        parms_.groups = {100};
        get_asm_t_varp()->Perm = 1;
        acl_passthrough_forget();
    }
    void TearDown() override
    {
        std::free(RecoverServer);
        RecoverServer = saved_server_;
        get_asm_t_varp()->Perm = 0;
        set_acl_passthrough(0);
        set_Access_isSI(0);
        acl_passthrough_forget();
    }
    void server_says(const char *value)
    {
        server_.clear();
        if (value)
            server_.put(reslist_new(nullptr, attrs_of("QVR", {{"name", "localhost"},
                                                              {"ACL passthrough", value}})));
    }
    // Another user's world-readable file saved with a list.
    int allowed() { return perm_check(&parms_, 0400, ACL_FILE, 5, 300, 0644); }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    char *saved_server_ = nullptr;
    asm_access_parms parms_;
};

TEST_F(AclPassthrough, ServerAnswerRecoverSwitchAndServerIndependence)
{
    struct {
        const char *what;
        const char *server_value;  // absent: no QVR resource
        bool ask, independent, named;
        int allowed;
    } cases[] = {
        {"the server enables it", "Enabled", true, false, true, 1},
        {"the server disables it", "Disabled", true, false, true, 0},
        {"another spelling", "enabled", true, false, true, 0},
        {"no server resource", nullptr, true, false, true, 0},
        {"the recover does not ask", "Enabled", false, false, true, 0},
        {"no recover server named", "Enabled", true, false, false, 0},
        {"server independent", nullptr, true, true, false, 1},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        server_says(k.server_value);
        acl_passthrough_forget();
        set_acl_passthrough(k.ask);
        set_Access_isSI(k.independent);
        char *named = RecoverServer;
        if (!k.named)
            RecoverServer = nullptr;
        EXPECT_EQ(allowed(), k.allowed);
        RecoverServer = named;
        set_Access_isSI(0);
    }
}

TEST_F(AclPassthrough, AskedOncePerProcessAndOffWhenTheServerIsDown)
{
    set_acl_passthrough(1);
    server_says("Enabled");
    EXPECT_EQ(allowed(), 1);
    server_says("Disabled");
    EXPECT_EQ(allowed(), 1);  // the first answer stands
    // Without a list the mode decides as before.
    EXPECT_EQ(perm_check(&parms_, 0400, 1, 5, 300, 0640), 0);
    acl_passthrough_forget();
    EXPECT_EQ(allowed(), 0);

    server_says("Enabled");
    server_.proc.stop();
    acl_passthrough_forget();
    EXPECT_EQ(allowed(), 0);
}

}  // namespace
