// The stream pool of dynamic parallel saves: the save operations a save
// point's children get, claims of free streams, the grant and hand-back at
// the stand-in job daemon, and the client parallelism from the resource
// database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup/save/director/mbs_pool.h"
#include "backup/save/multistream/pss_options.h"
#include "backup/save/common/save.h"
#include "messages/errtype.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testutil/resdb_fixture.h"

namespace {

TEST(MbsPoolSaveops, KeywordItemsAreReplacedAndTheRestKeptInOrder)
{
    struct Row {
        const char *old;
        int64_t since;
        uint32_t mode;
        int64_t low, high;
        const char *want;
    } const rows[] = {
        {"A=1;MODIFIED_ASOF_TIME:timeval=5;B=2", 9, 1, 0, 0,
         "A=1;B=2;MODIFIED_ASOF_TIME:timeval=9;"},
        // Case-blind keywords, every one of them dropped; a final ";" adds no item.
        {"modified_asof_time:timeval=1;Renamed_Directories:index_lookup=on;backuptime:x=1;C;", 0, 0,
         0, 0, "C;"},
        {"", 0, 2, 100, 200,
         "RENAMED_DIRECTORIES:index_lookup=on;BACKUPTIME:lookup_range=100:200;"},
        // One end of the range missing: no range.
        {"D", 7, 2, 0, 200, "D;MODIFIED_ASOF_TIME:timeval=7;RENAMED_DIRECTORIES:index_lookup=on;"},
        {";;E;;", 0, 1, 1, 2, "E;"},
        {nullptr, -3, 0, 0, 0, "MODIFIED_ASOF_TIME:timeval=-3;"},
        // A name that only starts like a keyword is kept.
        {"BACKUPTIMES=1;MODIFIED_ASOF_TIME=2", 0, 0, 0, 0, "BACKUPTIMES=1;MODIFIED_ASOF_TIME=2;"},
    };
    for (const Row &r : rows) {
        char out[12288];
        memset(out, 'x', sizeof out);
        rebuild_saveops(r.old, r.since, r.mode, r.low, r.high, out, sizeof out);
        EXPECT_STREQ(out, r.want) << (r.old ? r.old : "(none)");
    }
    // Bounded by the buffer and always ended.
    char small[8];
    rebuild_saveops("ABCDEFGHIJ;K", 0, 0, 0, 0, small, sizeof small);
    EXPECT_STREQ(small, "ABCDEFG");
    EXPECT_EQ(is_sdthread_saveop(nullptr), 0);
    EXPECT_EQ(is_sdthread_saveop("BACKUPTIME"), 0);
    EXPECT_EQ(is_sdthread_saveop("backupTime:"), 1);
}

class MbsPoolClaim : public ::testing::Test {
protected:
    void SetUp() override
    {
        param_.sd_max_streams = 4;
        param_.sd_active_streams = 1;
        for (auto &e : em_) {
            mbs_emitter_init(&e);
            e.e_active = 0;
        }
        em_[0].e_active = 1;
    }
    void TearDown() override { streams_available = 0; }
    sdthreadparam param_{};
    mbs_emitter em_[4];
};

TEST_F(MbsPoolClaim, ClaimsTakeOneFreeStreamEachUpToTheMaximum)
{
    streams_available = 2;
    EXPECT_EQ(peek_and_claim_free_stream(em_, &param_), 2);
    EXPECT_EQ(peek_and_claim_free_stream(em_, &param_), 3);
    EXPECT_EQ(streams_available, 0);
    EXPECT_EQ(peek_and_claim_free_stream(em_, &param_), 3);  // the pool is empty
    const int active[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(em_[i].e_active ? 1 : 0, active[i]) << i;
    // At its maximum a save point leaves the pool alone.
    streams_available = 5;
    param_.sd_active_streams = param_.sd_max_streams;
    EXPECT_EQ(peek_and_claim_free_stream(em_, &param_), 4);
    EXPECT_EQ(streams_available, 5);
}

TEST_F(MbsPoolClaim, AClaimedStreamGetsTheNextName)
{
    // The newly active emitter has nothing queued: it is chosen without a
    // look at the pipes of the others (which this fixture does not have).
    streams_available = 1;
    param_.sd_client = "mars";
    EXPECT_EQ(find_idle_emitter_ex(em_, param_.sd_active_streams, &param_), 1);
    EXPECT_EQ(param_.sd_active_streams, 2);
    EXPECT_EQ(find_idle_emitter_ex(em_, 2, nullptr), -1);
}

constexpr const char *kClient = "mars";

// A stand-in server whose job daemon knows the thread's job and whose
// resource database holds the client.
class MbsPoolServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QVR_STD_MSG_FD");
        unsetenv("QVR_JOB_PARENT_JOBID");
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(JOBSPROG, JOBSVERS));
        ASSERT_TRUE(server_.proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
        qvr_t *t = get_qvr_t_varp();
        if (t->ssnchn)
            job_worker_close_chnl(0);
        t->job_reqid = 1024;
        t->jobd_version = 0;
        t->parent_jobid = 0;
        reset_client_parallelism_cache();
        saved_parallelism_ = Client_parallelism;
    }
    void TearDown() override
    {
        job_worker_close_chnl(0);
        reset_client_parallelism_cache();
        Client_parallelism = saved_parallelism_;
        streams_available = 0;
        Is_DPSS = 0;
    }
    void start_job(const std::string &rules)
    {
        ASSERT_TRUE(server_.proc.write_file("jobd.conf", rules));
        errinfo *e = job_worker_init("localhost", kClient, JOB_TYPE_SAVE, 0, "a save");
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // The records of type `type` in the daemon's log, field by field.
    std::vector<std::map<std::string, std::string>> received(unsigned type)
    {
        std::vector<std::map<std::string, std::string>> out;
        std::istringstream in(server_.proc.read_file("jobd.log"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string f;
            std::getline(fields, f, '\t');
            if (std::stoul(f) != type)
                continue;
            std::map<std::string, std::string> m;
            while (std::getline(fields, f, '\t')) {
                const size_t eq = f.find('=');
                m[f.substr(0, eq)] = eq == std::string::npos ? "" : f.substr(eq + 1);
            }
            out.push_back(m);
        }
        return out;
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    int saved_parallelism_ = 0;
};

TEST_F(MbsPoolServer, ThePoolIsTheGrantElseTheClientParallelism)
{
    struct Row {
        const char *rules;
        int pool;
    } const rows[] = {
        {"", 6},                  // the daemon grants what was asked
        {"grant 3\n", 3},         // fewer
        {"grant 0\n", 5},         // none: the client parallelism
        {"fail 460\n", 5},        // refused
        {"bodytype 460 1\n", 5},  // an answer of another kind
    };
    for (const Row &r : rows) {
        Client_parallelism = 5;
        streams_available = -1;
        start_job(r.rules);
        errinfo *e = dpss_request_streams("localhost", kClient, 6);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        EXPECT_EQ(streams_available, r.pool) << r.rules;
        const auto asked = received(460);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().at("parallelism"), "6");
        EXPECT_EQ(asked.back().at("flag"), "1");
        EXPECT_EQ(asked.back().at("job"), std::to_string(get_qvr_t_varp()->jobid));
        job_worker_close_chnl(0);
    }
}

TEST_F(MbsPoolServer, AFallbackWithoutAKnownParallelismReadsTheClientResource)
{
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                      {{"name", kClient}, {"parallelism", "7"}})));
    Client_parallelism = -1;
    start_job("grant 0\n");
    EXPECT_EQ(dpss_request_streams("localhost", kClient, 2), nullptr);
    EXPECT_EQ(streams_available, 7);
    EXPECT_EQ(Client_parallelism, 7);
}

TEST_F(MbsPoolServer, ReturnedStreamsReachTheDaemon)
{
    start_job("");
    EXPECT_EQ(return_dpss_streams(0), 0);
    EXPECT_TRUE(received(470).empty());
    EXPECT_EQ(return_dpss_streams(3), 3);
    const auto back = received(470);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].at("parallelism"), "3");
    EXPECT_EQ(back[0].at("job"), std::to_string(get_qvr_t_varp()->jobid));
    job_worker_close_chnl(0);
    // Without a channel nothing is handed back.
    EXPECT_EQ(return_dpss_streams(2), 0);
}

TEST_F(MbsPoolServer, ClientParallelismIsReadOnceFromTheClientResource)
{
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                      {{"name", kClient}, {"parallelism", "12"}})));
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                      {{"name", "venus"}, {"parallelism", ""}})));
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "jupiter"},
                                                                     {"parallelism", "3"}})));
    // Made without one: the server's default.
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "saturn"}})));
    struct Row {
        const char *client;
        int want;
    } const rows[] = {{kClient, 12},
                      {"venus", -1},
                      {"pluto", -1},
                      {"jupiter", 3},
                      {"saturn", atoi(QVRSIMD_CLIENT_PARALLELISM)}};
    for (const Row &r : rows) {
        reset_client_parallelism_cache();
        EXPECT_EQ(get_client_parallelism("localhost", r.client), r.want) << r.client;
    }
    reset_client_parallelism_cache();
    EXPECT_EQ(get_client_parallelism("localhost", kClient), 12);
    EXPECT_EQ(get_client_parallelism("localhost", "venus"), 12);  // cached

    save_flags_t flags{};
    flags.client = const_cast<char *>("venus");
    flags.client_name = const_cast<char *>(kClient);
    reset_client_parallelism_cache();
    Client_parallelism = 0;
    Is_DPSS = 0;
    EXPECT_EQ(client_reset_ss_parallism("localhost", &flags), 1);
    EXPECT_EQ(Client_parallelism, 0);  // only dynamic saves read it
    Is_DPSS = 1;
    EXPECT_EQ(client_reset_ss_parallism(nullptr, &flags), 0);
    EXPECT_EQ(client_reset_ss_parallism("localhost", &flags), 1);
    EXPECT_EQ(Client_parallelism, 12);  // the explicit client's
}

}  // namespace
