// The session's job at the stand-in job daemon: its attributes when it is
// created, the completion attributes when it ends, and the thread's job
// state cleared after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_intf.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testbed/qvrsimd/jobd.h"
#include "testutil/qvrsimd_proc.h"

namespace qxp_jobs_test {

constexpr int32_t kAppid = 43;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                              2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

class QxpJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxp_tables_init();
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(390113, 1));
        ASSERT_TRUE(proc.route(JOBSPROG, JOBSVERS));
        ASSERT_TRUE(proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        job_set_wait_timeout(10, 0);
    }
    void TearDown() override
    {
        job_worker_close_chnl(0);
        job_set_wait_timeout(60, 0);
    }
    job_st *job(uint32_t completion)
    {
        job_st *j = qxp_job_st_new();
        j->server = strdup("localhost");
        j->client = strdup("mars");
        j->type = 2;
        j->level = strdup("full");
        j->ssname = strdup("/data");
        j->start_time = 77;
        j->end_time = 99;
        j->size = 4096;
        j->files = 3;
        j->cloneid = 1234567;
        j->ssid_text = strdup("ssid-text");
        j->completion = completion;
        j->attrs = attrlist_build("policy", "Gold", nullptr, nullptr);
        return j;
    }
    qvrsimd_test::Proc proc;
};

TEST_F(QxpJobs, CreatedWithItsAttributesAndEndedWithItsCompletion)
{
    const struct {
        uint32_t completion;
        const char *status, *severity;
    } cases[] = {{2, "completion status=succeeded", "completion severity=10"},
                 {3, "completion status=failed", "completion severity=50"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(proc.write_file(QVRSIMD_JOBD_LOG, ""));
        job_st *j = job(c.completion);
        errinfo *e = qxp_create_job(j);
        ASSERT_EQ(e, nullptr) << e->text;
        qvr_t *t = get_qvr_t_varp();
        EXPECT_NE(t->ssnchn, nullptr);
        EXPECT_NE(t->jobid, 0u);
        e = qxp_terminate_job(j);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        EXPECT_EQ(t->ssnchn, nullptr);
        EXPECT_EQ(t->jobid, 0u);
        const std::string log = proc.read_file(QVRSIMD_JOBD_LOG);
        for (const char *want :
             {"QX Client name/id=mars", "saveset name=/data", "start time=77", "level=full",
              "policy=Gold", c.status, c.severity, "SSID=ssid-text", "size=4096",
              "number of files=3", "Session end time=99", "clone id=1234567"})
            EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
        j->pfn_free(j);
    }
}

TEST_F(QxpJobs, EndingWithoutAJobSendsNothing)
{
    ASSERT_TRUE(proc.write_file(QVRSIMD_JOBD_LOG, ""));
    job_st *j = job(2);
    EXPECT_EQ(qxp_terminate_job(j), nullptr);
    EXPECT_EQ(proc.read_file(QVRSIMD_JOBD_LOG), "");
    j->pfn_free(j);
}

}  // namespace qxp_jobs_test
