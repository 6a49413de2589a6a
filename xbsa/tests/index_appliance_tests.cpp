// The server-independent index session through the real index client calls
// on the zvlink stand-in appliance: what the back end releases itself is not
// released again by the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/zv_appliance.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

class XbsaIndexAppliance : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        ASSERT_EQ(zv_.start(dir_, ZVLINK_SO), "");
    }
    void TearDown() override
    {
        XbsaSession::TearDown();
        zv_.stop();
        get_qvr_t_varp()->server_independent = 0;
    }
    int init_on_appliance()
    {
        char *pw = rapdecrypt("secret", Rap_builtin_legacy_key);
        std::string password = std::string("QVR_DFA_SI_ZV_PASSWORD=") + (pw ? pw : "");
        std::free(pw);
        return init({"QVR_DFA_SI_USE_ZV=TRUE", "QVR_DFA_SI_ZV_HOST=zv1", "QVR_DFA_SI_ZV_USER=alice",
                     password, "QVR_DFA_SI_DEVICE_PATH=/unit1/idx", "QVR_CLIENT=mars"});
    }
    testutil::ZvAppliance zv_;
};

TEST_F(XbsaIndexAppliance, CloseLeavesTheConnectionToTheBackEnd)
{
    ASSERT_EQ(init_on_appliance(), 0) << last_error();
    qxbsa_index_t &index = session()->index;
    ASSERT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
    ASSERT_EQ(index.open, 1u);
    ASSERT_NE(index.connection, nullptr);
    EXPECT_EQ(_qxbsa_close_index_session(session(), &index), 0) << last_error();
    EXPECT_EQ(index.open, 0u);
    EXPECT_EQ(index.connection, nullptr);
    EXPECT_EQ(index.index, nullptr);

    // Opened again and left to the session's end, which closes it the same way.
    ASSERT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
}

}  // namespace
