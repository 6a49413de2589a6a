// The recover clone job against the stand-in job daemon: the clone program's
// command line reaches the daemon as one command (a typed clone id after -S
// unchanged), the job's lines are relayed to standard output and error, the
// wait ends at "completed" or when the daemon closes the channel, and a
// daemon that goes quiet ends it with an error within the quiet limit.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <string>

#include "messages/errtype.h"
#include "mysql/restore/image_clone_job.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testbed/qvrsimd/jobd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr int32_t kAppid = 43;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                              2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

// How many descriptors this process holds.
size_t open_descriptors()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class CloneJob : public ::testing::Test {
protected:
    void start(const std::string &rules)
    {
        unsetenv("QVR_JOB_PARENT_JOBID");
        ASSERT_TRUE(
            proc_.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc_.write_file(QVRSIMD_JOBD_CONF, rules));
        ASSERT_TRUE(proc_.start()) << proc_.error();
        ASSERT_TRUE(proc_.route(390113, 1));
        ASSERT_TRUE(proc_.route(JOBSPROG, JOBSVERS));
        ASSERT_TRUE(proc_.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
        qjmo_authinit(nullptr, "recover", kAppid, kAppKey);
    }
    void TearDown() override { proc_.stop(); }
    std::string log() { return proc_.read_file(QVRSIMD_JOBD_LOG); }
    qvrsimd_test::Proc proc_;
};

TEST_F(CloneJob, RunsTheCloneProgramAndRelaysItsOutput)
{
    start("");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint64_t clone = 0;
    errinfo *e = stage_saveset_clone("localhost", "4137291/1700000001", "Disk Pool", &clone);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    err_free(e);
    EXPECT_NE(out.find("qvrclone: qvrclone -s localhost -y \"3 days\" -b \"Disk Pool\" -S "
                       "4137291/1700000001\n"),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("qvrclone: 1 save set\n"), std::string::npos) << err;
    const std::string jobs = log();
    EXPECT_NE(jobs.find("name=bbb_tape_clone_staging"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("name=clone_recover_cmd"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("type=7"), std::string::npos) << jobs;
}

TEST_F(CloneJob, ClosedChannelEndsTheWaitQuietDaemonFailsIt)
{
    struct {
        const char *rule;
        bool ok;
        const char *err;
    } rows[] = {
        {"clone close\n", true, "Session closed by qvrjobd"},
        {"clone silent\n", false, ""},
        {"fail 60\n", false, "Failed to get initialization response"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        start(row.rule);
        const size_t before = open_descriptors();
        testing::internal::CaptureStderr();
        const auto began = std::chrono::steady_clock::now();
        errinfo *e = recover_clone_job_within("localhost", "4137291", "pool", nullptr, 2);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(open_descriptors(), before) << "the job channel is closed";
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
        EXPECT_EQ(e == nullptr, row.ok) << (e && e->text ? e->text : "") << err;
        const std::string text = std::string(e && e->text ? e->text : "") + err;
        EXPECT_NE(text.find(row.err), std::string::npos) << text;
        err_free(e);
        proc_.stop();
    }
}

// QVR_CLONE_JOB_TIMEOUT: whole seconds above 0 and up to a year; anything
// else is refused, and without it the wait is an hour.
TEST(CloneJobQuietLimit, WholeSecondsUpToAYear)
{
    const struct {
        const char *value;  // nullptr: unset
        int seconds;        // 0: refused
    } rows[] = {{nullptr, 3600}, {"600", 600}, {"31536000", 31536000},
                {"31536001", 0}, {"0", 0},     {"-5", 0},
                {"12x", 0},      {"", 0},      {"99999999999999999999", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value ? row.value : "unset");
        if (row.value)
            setenv("QVR_CLONE_JOB_TIMEOUT", row.value, 1);
        else
            unsetenv("QVR_CLONE_JOB_TIMEOUT");
        int seconds = -1;
        errinfo *e = clone_job_quiet_limit(&seconds);
        EXPECT_EQ(e != nullptr, row.seconds == 0) << (e && e->text ? e->text : "");
        if (row.seconds) {
            EXPECT_EQ(seconds, row.seconds);
        }
        err_free(e);
    }
    unsetenv("QVR_CLONE_JOB_TIMEOUT");
}

}  // namespace
