// The recovery's job against the stand-in job daemon: it is set up at the
// server named, and a named server without a job daemon is a set-up that
// failed, never a job at the local daemon in its place. The stand-in
// listens on 127.0.0.1 alone, so 127.0.0.2 is a host with no daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "recover/da_job.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr int32_t kJobAppid = 43;
const unsigned char kJobAppKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// The job registrations the stand-in received (with or without attributes).
size_t registrations(qvrsimd_test::Proc &proc)
{
    std::istringstream in(proc.read_file("jobd.log"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string type = line.substr(0, line.find('\t'));
        n += type == "60" || type == "400";
    }
    return n;
}

TEST(DaJob, TheJobIsSetUpAtTheNamedServerOnly)
{
    unsetenv("QVR_STD_MSG_FD");
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(
        proc.write_file("appkey." + std::to_string(kJobAppid),
                        std::string(reinterpret_cast<const char *>(kJobAppKey), QJMO_KEY_SIZE)));
    ASSERT_TRUE(proc.write_file("jobd.conf", "jobid 5000\n"));
    ASSERT_TRUE(proc.start()) << proc.error();
    ASSERT_TRUE(proc.route(390113, 1));
    ASSERT_TRUE(proc.route(JOBSPROG, JOBSVERS));
    ASSERT_TRUE(proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
    qjmo_authinit(nullptr, "qvrstat", kJobAppid, kJobAppKey);
    job_set_wait_timeout(10, 0);
    struct Row {
        const char *server;
        bool ok;
        size_t registered;  // at the stand-in, so far
    } rows[] = {{"localhost", true, 1}, {"127.0.0.2", false, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.server);
        DAJob job;
        EXPECT_EQ(job.setupJob(nullptr, r.server, "localhost", 3), r.ok);
        EXPECT_EQ(job.initialised(), r.ok);
        EXPECT_EQ(registrations(proc), r.registered) << proc.read_file("jobd.log");
    }
    job_set_wait_timeout(60, 0);
    EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
