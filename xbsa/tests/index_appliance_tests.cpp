// The server-independent index session through the real index client calls
// on the zvlink stand-in appliance: what the back end releases itself is not
// released again by the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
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
        // start returns an error text, empty on success, so a failure prints its reason. The base
        // SetUp runs first because dir_ comes from it.
        ASSERT_EQ(zv_.start(dir_, ZVLINK_SO), "");
    }
    // The session ends while the appliance is still running, since closing may need the
    // connection. The flag lives in the shared qvr_t and would otherwise carry over into the next
    // test.
    void TearDown() override
    {
        XbsaSession::TearDown();
        zv_.stop();
        get_qvr_t_varp()->server_independent = 0;
    }
    int init_on_appliance()
    {
        // The setting takes the password in the form this call returns. The result is copied
        // before it is freed, and a null result gives an empty password.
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
    // A reference into the session, so it must not be used after BSATerminate.
    qxbsa_index_t &index = session()->index;
    ASSERT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
    ASSERT_EQ(index.open, 1u);
    ASSERT_NE(index.connection, nullptr);
    EXPECT_EQ(_qxbsa_close_index_session(session(), &index), 0) << last_error();
    EXPECT_EQ(index.open, 0u);
    // Closing has to clear both pointers, so that a later close or the session's end finds nothing
    // left to release.
    EXPECT_EQ(index.connection, nullptr);
    EXPECT_EQ(index.index, nullptr);

    // Opened again and left to the session's end, which closes it the same way.
    ASSERT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
    EXPECT_EQ(BSATerminate(handle_), 0);
    // Tells the fixture's teardown that the session is already gone, so it is not terminated a
    // second time.
    handle_ = 0;
}

// What the appliance is told: each setting under its own attribute, the
// nested subspace skip for the index session only, the track files for the
// save set only.
TEST_F(XbsaIndexAppliance, ApplianceSettingsReachTheSessionAttributes)
{
    ASSERT_EQ(init({"QVR_DFA_SI_USE_ZV=TRUE", "QVR_DFA_SI_ZV_HOST=zv1", "QVR_DFA_SI_ZV_USER=alice",
                    "QVR_DFA_SI_DEVICE_PATH=/unit1/idx", "QVR_AUTO_RECALL=TRUE",
                    "QVR_ENABLE_FC=TRUE", "QVR_FC_HOSTNAME=fc1", "QVR_DFA_SI_ZV_MAX_IDLE_CONNS=3",
                    "QVR_ZV_CLIENT_INFO=ci", "QVR_INDEX_ZV_SUBSPACE=sub",
                    "QVR_INDEX_ZV_CACHE_DIR_NAME=/cache",
                    "QVR_INDEX_ZV_DB2_SKIP_SUBSPACE_LOOKUP_NESTED=TRUE", "ENABLE_BREADCRUMB=TRUE"}),
              0)
        << last_error();
    // Both lists start empty and are built from the same session; only the last argument differs,
    // true for the index session and false for the save set. The test owns them and frees them at
    // the end.
    attr *index = nullptr, *save = nullptr;
    qxbsa_add_server_independent_attrs(session(), &index, true);
    qxbsa_add_server_independent_attrs(session(), &save, false);
    // Each row gives the expected value in both lists, and nullptr means the attribute must not be
    // there at all. The spelling matters: some switches arrive as "True" or "False" and others as
    // "Yes", and using the appliance turns into "False" under a name that says disable.
    struct row {
        const char *name, *for_index, *for_save;  // absent: nullptr
    } rows[] = {
        {"Server independent client direct", "True", "True"},
        {"Disable DFA-ZV", "False", "False"},
        {"hosts", "zv1", "zv1"},
        {"username", "alice", "alice"},
        {"enable auto recall", "Yes", "Yes"},
        {"enable fibre channel", "Yes", "Yes"},
        {"fibre channel hostname", "fc1", "fc1"},
        {"zvlink max idle conns", "3", "3"},
        {"stovane client information", "ci", "ci"},
        {"index subspace", "sub", "sub"},
        {"index cache directory name", "/cache", "/cache"},
        {"index DB2 skip subspace lookup nested", "True", nullptr},
        {"Server independent device path", "/unit1/idx", "/unit1/idx"},
        {"Server independent track files for copyvane", nullptr, "Yes"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        for (auto [list, want] : {std::pair{index, r.for_index}, std::pair{save, r.for_save}}) {
            const char *got = attrlist_getvalue(list, r.name);
            // The two cases need different checks, because an absent attribute is reported as a
            // null pointer and not as an empty string.
            if (want) {
                EXPECT_STREQ(got, want);
            } else {
                EXPECT_EQ(got, nullptr);
            }
        }
    }
    attrlist_free(index);
    attrlist_free(save);
}

}  // namespace
