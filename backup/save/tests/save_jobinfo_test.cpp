// The save set's facts sent to its job, with the client names resolved
// through the server's resource database, and the server's cut-off size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "backup/save/director/mbs_pool.h"
#include "backup/save/run/save_attrs.h"
#include "backup/save/common/save.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testutil/resdb_fixture.h"

namespace {

class SaveJobInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QVR_STD_MSG_FD");
        unsetenv("QVR_JOB_PARENT_JOBID");
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(JOBSPROG, JOBSVERS));
        ASSERT_TRUE(server_.proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
    }
    // Runs body with the thread's job registered; the job channel and the
    // cached resource-database connection body makes are dropped after it.
    template <class F>
    void with_job(F body)
    {
        qvr_t *t = get_qvr_t_varp();
        if (t->ssnchn)
            job_worker_close_chnl(0);
        t->job_reqid = 1024;
        errinfo *e = job_worker_init("localhost", "mars", JOB_TYPE_SAVE, 0, "a save");
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        if (!e)
            body();
        job_worker_close_chnl(0);
        Svcdb_cleanup();
    }

    void put(resdbt::Pairs pairs, const char *type = "QVR client")
    {
        server_.put(reslist_new(nullptr, resdbt::attrs_of(type, pairs)));
    }
    // The attributes of the last backup report (message 330) the daemon got.
    std::string reported()
    {
        // The report is one-way: an answered request behind it on the same
        // channel shows that the daemon has recorded it.
        EXPECT_EQ(return_dpss_streams(1), 1);
        std::istringstream in(server_.proc.read_file("jobd.log"));
        std::string line, last;
        while (std::getline(in, line))
            if (line.rfind("330\t", 0) == 0)
                last = line;
        const size_t at = last.find("attrs=");
        return at == std::string::npos ? "" : last.substr(at + 6, last.find('\t', at) - at - 6);
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(SaveJobInfo, NamesComeFromTheClientResourcesByAliasAndTheServerGivesItsCutoff)
{
    put({{"name", "mars.example"}, {"aliases", "mars"}, {"client id", "c-17"}});
    put({{"name", "idx.example"}, {"aliases", "idx"}});
    put({{"name", "rdz1"}, {"client", "idx.example"}}, "QVR restricted data zone");
    put({{"name", "localhost"}, {"SS cutoff size", "2 GB"}, {"parallelism", "9"}}, "QVR");
    ssinfo_t ss{};
    ss.savetime = 1700000000;
    ss.name = const_cast<char *>("/data");
    save_flags_t flags{};
    flags.client = const_cast<char *>("mars");
    flags.client_name = const_cast<char *>("idx");
    flags.level = 1;
    flags.browse = 1800000000;
    qjui_t id{};
    qjui_create(&id, 6, 42);
    with_job([&] {
        // Without the server's database the options' names are taken.
        EXPECT_EQ(send_saveset_job_info(&ss, &flags, &id), nullptr);
        std::string got = reported();
        EXPECT_NE(got.find("Client name=mars;"), std::string::npos) << got;
        EXPECT_NE(got.find("Index client name=idx;"), std::string::npos) << got;
        EXPECT_EQ(got.find("Client ID="), std::string::npos) << got;
        EXPECT_EQ(got.find("Restricted Data Zone"), std::string::npos) << got;

        errinfo *e = qvr_resdb_connect("localhost", nullptr);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        EXPECT_EQ(send_saveset_job_info(&ss, &flags, &id), nullptr);
        got = reported();
        const std::string level = std::string("Backup level=") + leveltoname(1);
        for (const std::string &want : std::initializer_list<std::string>{
                 "Client name=mars.example", "Client ID=c-17", "Index client name=idx.example",
                 "Savetime=1700000000", "Saveset name=/data", "Backup or clone=Backup",
                 "Backup type=save", "Backup subtype=Filesystem",
                 std::string("Backup level=") + leveltoname(1), "Browse time=1800000000",
                 "Restricted Data Zone=rdz1"})
            EXPECT_NE((";" + got + ";").find(";" + want + ";"), std::string::npos) << want << "\n"
                                                                                   << got;
        EXPECT_EQ(got.find("Retention time"), std::string::npos) << got;

        // The server's cut-off size, through the same connection.
        attr *cutoff = get_server_save_attrs("localhost");
        EXPECT_STREQ(attrlist_getvalue(cutoff, "SS cutoff size"), "2 GB");
        EXPECT_EQ(attrlist_find(cutoff, "parallelism"), nullptr);
        attrlist_free(cutoff);
    });
}

}  // namespace
