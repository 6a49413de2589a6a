// The plug-in interface's checks before any server work: unacceptable
// requests, a second start, progress counts, and an abort with nothing
// open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_intf.h"

namespace qxp_intf_test {

std::vector<std::string> Lines;
void keep(const char *line)
{
    Lines.push_back(line);
}

class QxpIntf : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxp_tables_init();
        Lines.clear();
        qxp_set_log_options(9, keep);
        params = qxp_attr_list_new();
    }
    void TearDown() override
    {
        params->pfn_free(params);
        qxp_set_log_options(4, nullptr);
        qxp_get_state()->backup_open = qxp_get_state()->recover_open = 0;
    }
    qxp_backup_request request()
    {
        qxp_backup_request r{};
        r.server = "nowhere.invalid";
        r.client = "mars";
        r.type = QXP_BACKUP_STANDARD;
        r.level = 1;
        r.pool = "Default";
        r.params = params;
        return r;
    }
    qxp_attr_list *params = nullptr;
};

TEST_F(QxpIntf, UnacceptableRequestsAreError13WithNoOutput)
{
    const struct {
        const char *what;
        void (*change)(qxp_backup_request &);
    } cases[] = {
        {"type 4", [](qxp_backup_request &r) { r.type = 4; }},
        {"type 0", [](qxp_backup_request &r) { r.type = 0; }},
        {"level 16", [](qxp_backup_request &r) { r.level = 16; }},
        {"an empty pool", [](qxp_backup_request &r) { r.pool = ""; }},
        {"a policy without a name", [](qxp_backup_request &r) { r.has_policy = 1; }},
        {"no client", [](qxp_backup_request &r) { r.client = nullptr; }},
        {"no parameters", [](qxp_backup_request &r) { r.params = nullptr; }},
    };
    for (const auto &c : cases) {
        qxp_backup_request r = request();
        c.change(r);
        backup_out_st *out = reinterpret_cast<backup_out_st *>(1);
        qxp_errinfo *e = qxp_start_backup_session(&r, &out);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->code, 13u) << c.what;
        EXPECT_STREQ(e->text, "invalid parameters") << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_backup_session(), 0);
    }
}

TEST_F(QxpIntf, UnacceptableRecoverRequestsAreError13WithNoOutput)
{
    const struct {
        const char *what;
        void (*change)(qxp_recover_request &);
    } cases[] = {
        {"type 4", [](qxp_recover_request &r) { r.type = 4; }},
        {"type 0", [](qxp_recover_request &r) { r.type = 0; }},
        {"no save-set id", [](qxp_recover_request &r) { r.ssid_str = ""; }},
        {"no server", [](qxp_recover_request &r) { r.server = nullptr; }},
        {"an invalid parameter list",
         [](qxp_recover_request &r) {
             static qxp_attr_list broken{};
             r.params = &broken;
         }},
    };
    for (const auto &c : cases) {
        qxp_recover_request r{};
        r.server = "nowhere.invalid";
        r.client = "mars";
        r.type = QXP_RECOVER_STANDARD;
        r.ssid_str = "4000";
        c.change(r);
        recover_out_st *out = reinterpret_cast<recover_out_st *>(1);
        qxp_errinfo *e = qxp_start_recover_session(&r, &out);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->code, 13u) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_recover_session(), 0);
    }
}

TEST_F(QxpIntf, ASecondStartIsError4WithoutTheServer)
{
    qxp_get_state()->backup_open = 1;
    qxp_backup_request r = request();
    backup_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&r, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 4u);
    EXPECT_STREQ(e->text, "backup session is open");
    EXPECT_EQ(out, nullptr);
    e->pfn_free(e);
    // A recover start beside either session, and an end of the other kind.
    qxp_recover_request rr{};
    rr.server = "nowhere.invalid";
    rr.client = "mars";
    rr.type = QXP_RECOVER_STANDARD;
    rr.ssid_str = "4000";
    const struct {
        int backup, recover;
        uint32_t code;
    } cases[] = {{1, 0, 4}, {0, 1, 6}};
    for (const auto &c : cases) {
        qxp_get_state()->backup_open = c.backup;
        qxp_get_state()->recover_open = c.recover;
        recover_out_st *rout = nullptr;
        e = qxp_start_recover_session(&rr, &rout);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(rout, nullptr);
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_backup_session(), c.backup);
        EXPECT_EQ(qxp_is_recover_session(), c.recover);
    }
    qxp_get_state()->recover_open = 0;
    qxp_get_state()->backup_open = 1;
    e = qxp_end_recover_session(nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 7u);
    EXPECT_STREQ(e->text, "recover session is not open");
    e->pfn_free(e);
    EXPECT_EQ(qxp_is_backup_session(), 1);
}

TEST_F(QxpIntf, ProgressCounts)
{
    qxp_errinfo *e = qxp_update_session_progress(-1, 5, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 13u);
    EXPECT_STREQ(e->text, "invalid parameters, wrong byte count passed in. bytes so far: '-1', "
                          "bytes in total: '5'");
    e->pfn_free(e);
    // Nothing open and no storage daemon: no report goes anywhere.
    e = qxp_update_session_progress(1, 5, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 1u);
    e->pfn_free(e);
}

TEST_F(QxpIntf, WhichStartFailuresAreRetried)
{
    const struct {
        int32_t code;
        bool retry;
    } cases[] = {{53001, true},  {-13, true},    {20008, true},  {24005, true},
                 {21005, false}, {55000, false}, {52008, false}, {30008, false}};
    for (const auto &c : cases) {
        errinfo e{};
        e.code = c.code;
        EXPECT_EQ(okay_to_retry(&e), c.retry) << c.code;
    }
    EXPECT_FALSE(okay_to_retry(nullptr));
}

TEST_F(QxpIntf, AbortWithoutAReasonSaysSo)
{
    qxp_get_state()->backup_open = 1;
    qxp_errinfo *e = qxp_abort_session(nullptr);
    if (e)
        e->pfn_free(e);
    EXPECT_EQ(qxp_is_backup_session(), 0);
    bool seen = false;
    for (const std::string &l : Lines)
        seen |= l.find("Reason for abort: reason - unspecified") != std::string::npos;
    EXPECT_TRUE(seen);
}

}  // namespace qxp_intf_test
