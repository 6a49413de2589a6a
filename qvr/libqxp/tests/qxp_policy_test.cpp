// The backup's policy through the dispatcher, against the stand-in: the
// fields copied from the answer, an answer for another policy or none, and
// too little to ask with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_intf.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_intf.h"
#include "testbed/qvrsimd/dispd.h"
#include "testutil/qvrsimd_proc.h"

namespace qxp_policy_test {

size_t calls(const std::string &log, const std::string &prefix)
{
    size_t n = 0;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class QxpPolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new qvrsimd_test::Proc;
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_POLICIES,
                                        "Gold wf backup grpG poolG locG 1000 2000\n"
                                        "Silver wf backup grpS poolS locS 3000 4000\n"));
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        qxp_tables_init();
        ASSERT_TRUE(server_->route(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS));
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_CONF, ""));
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_LOG, ""));
        disp_release_all_clients();
    }
    void TearDown() override { disp_release_all_clients(); }

    backup_st *backup(const char *policy, const char *wf, uint32_t parent)
    {
        backup_st *b = qxp_backup_st_new();
        b->type = QXP_BACKUP_STANDARD;
        b->server = strdup("localhost");
        b->policy = policy ? strdup(policy) : nullptr;
        b->action_seq = wf ? strdup(wf) : nullptr;
        b->action = strdup("backup");
        b->parent_jobid = parent;
        return b;
    }
    static qvrsimd_test::Proc *server_;
};
qvrsimd_test::Proc *QxpPolicy::server_ = nullptr;

TEST_F(QxpPolicy, TheAnswerFillsThePolicyRecord)
{
    backup_st *b = backup("Gold", "wf", 1234);
    policy_st *p = qxp_policy_st_new();
    errinfo *e = p->pfn_fill(b, p);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_STREQ(p->name, "Gold");
    EXPECT_STREQ(p->group, "grpG");
    EXPECT_STREQ(p->pool, "poolG");
    EXPECT_STREQ(p->volume_location, "locG");
    EXPECT_EQ(p->browse, 1000u);
    EXPECT_EQ(p->retention, 2000u);
    const std::string log = server_->read_file(QVRSIMD_DISPD_LOG);
    // Job 1234 travels in the element (000004d2 after int1).
    EXPECT_NE(log.find("115 25 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("00000000000004d2"), std::string::npos) << log;
    EXPECT_EQ(calls(log, "2 "), 1u);
    p->pfn_free(p);
    b->pfn_free(b);
}

TEST_F(QxpPolicy, AnAnswerForAnotherPolicyOrNoneIsError22)
{
    const struct {
        const char *rules, *policy;
    } cases[] = {{"alias Gold Silver\n", "Gold"}, {"", "Unknown"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(server_->write_file(QVRSIMD_DISPD_CONF, c.rules));
        backup_st *b = backup(c.policy, "wf", 7);
        policy_st *p = qxp_policy_st_new();
        errinfo *e = p->pfn_fill(b, p);
        ASSERT_NE(e, nullptr) << c.policy;
        EXPECT_EQ(e->code, 55022);
        EXPECT_EQ(std::string(e->text).rfind("cannot get policy details, ", 0), 0u) << e->text;
        EXPECT_EQ(p->pool, nullptr) << "nothing taken from another policy's answer";
        EXPECT_EQ(p->name, nullptr);
        EXPECT_EQ(p->retention, 0u);
        p->pfn_free(p);
        b->pfn_free(b);
    }
}

TEST_F(QxpPolicy, TooLittleToAskWithSendsNothing)
{
    backup_st *b = backup("Gold", nullptr, 0);
    policy_st *p = qxp_policy_st_new();
    errinfo *e = p->pfn_fill(b, p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55022);
    EXPECT_STREQ(e->text, "cannot get policy details, could not determine pool, retention "
                          "because of insufficient data for policy ?.");
    EXPECT_EQ(calls(server_->read_file(QVRSIMD_DISPD_LOG), "115 "), 0u);
    p->pfn_free(p);
    b->pfn_free(b);
}

}  // namespace qxp_policy_test
