// A save through the entry points against the stand-in server when the
// server misbehaves: a save start refused as busy is tried again up to
// QVR_MAX_START_RETRIES times; a media daemon that hangs up mid-object
// fails the call; an abort vote commits nothing. The media daemon is found
// through the port mapper, so these run in a private network namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/tests/xbsa_fixture.h"
#include "testutil/test_clock.h"

namespace {

size_t count_lines(const std::string &text, const std::string &prefix)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::vector<int> Pauses;

class XbsaServerFault : public XbsaSession {
public:
    static constexpr int32_t kAppid = 45;
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside XbsaServerFaultPrivate only";
        XbsaSession::SetUp();
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        ASSERT_TRUE(server.write_file("appkey." + std::to_string(kAppid),
                                      std::string(reinterpret_cast<const char *>(key), 32)));
        // The session's own authentication: the stand-in holds the
        // library's built-in key of the application.
        ASSERT_TRUE(server.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                                      std::string(reinterpret_cast<const char *>(
                                                      krix_app_key(KRIX_MODULE_APPID)),
                                                  KRIX_MODULE_APPKEY_SIZE)));
        ASSERT_TRUE(server.start({}, 111)) << server.error();
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS}})
            ASSERT_TRUE(server.route(prog, vers));
        qjmo_authinit(nullptr, "qvrstat", kAppid, key);
        set_do_not_use_immediate(1);
        // Media marks are not what these cases are about; none is due.
        saved_mark_ = Mark_interval;
        Mark_interval = uint64_t{1} << 40;
        Pauses.clear();
        testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
    }
    void TearDown() override
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        XbsaSession::TearDown();
        qvr_exit();
        Use_direct = 1;
        Mark_interval = saved_mark_;
        set_do_not_use_immediate(0);
        testutil::set_sleep(nullptr);
        server.stop();
    }
    int init_server(std::vector<std::string> entries)
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DEBUG_FILE=" + messages_path(), "QVR_DEBUG_LEVEL=9"};
        all.insert(all.end(), entries.begin(), entries.end());
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "db2inst1");
        SecurityToken token = "";
        return BSAInit(&handle_, &token, &o, env.data());
    }
    std::string log(const char *file) { return server.read_file(file); }

    qvrsimd_test::Proc server;
    uint64_t saved_mark_ = 0;
};

// Retryable refusals of the save start: each try pauses 30 to 32 seconds;
// past the limit the object fails with the server's text.
TEST_F(XbsaServerFault, DISABLED_BusySaveStartIsRetriedUpToTheLimit)
{
    struct row {
        const char *what;
        bool direct;
        const char *file, *rule, *counted;
        size_t limit, refusals;
        bool starts;
    } rows[] = {
        {"masterd busy twice", false, QVRSIMD_MASTERD_CONF,
         "status1x 84 2 20005 The server is busy.\n", "refused 84", 4, 2, true},
        {"masterd busy past the limit", false, QVRSIMD_MASTERD_CONF,
         "status1x 84 9 20005 The server is busy.\n", "refused 84", 2, 3, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        Use_direct = r.direct ? 1 : 0;
        ASSERT_TRUE(server.write_file(QVRSIMD_MASTERD_LOG, ""));
        ASSERT_TRUE(server.write_file(r.file, r.rule));
        Pauses.clear();
        remove(messages_path().c_str());
        ASSERT_EQ(init_server({"QVR_MAX_START_RETRIES=" + std::to_string(r.limit)}), 0)
            << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor d = good_descriptor();
        DataBlock b{};
        int rc = -1;
        const std::string posted = testutil::capture_stderr(dir_ + "/err", [&] {
            rc = BSACreateObject(handle_, &d, &b);
        });
        // A start given up is posted with its number.
        EXPECT_EQ(posted.find("153929:") != std::string::npos, !r.starts) << posted;
        EXPECT_EQ(count_lines(log(QVRSIMD_MASTERD_LOG), r.counted), r.refusals);
        EXPECT_EQ(Pauses.size(), r.refusals < r.limit + 1 ? r.refusals : r.limit);
        for (int ms : Pauses) {
            EXPECT_GE(ms, 30000);
            EXPECT_LT(ms, 32000);
        }
        // One line a retry, at the default level, says why the session waits.
        for (size_t k = 1; k <= Pauses.size(); ++k)
            EXPECT_NE(messages().find("The server is busy; retrying in 30 s, " + std::to_string(k) +
                                      " of " + std::to_string(r.limit)),
                      std::string::npos)
                << messages();
        if (r.starts) {
            EXPECT_EQ(count_lines(log(QVRSIMD_MASTERD_LOG), "start 84 "), 1u);
            EXPECT_EQ(messages().find("The backup session could not start"), std::string::npos);
        } else {
            EXPECT_EQ(rc, BSA_RC_ABORT_SYSTEM_ERROR);
            EXPECT_NE(messages().find("The backup session could not start: "), std::string::npos)
                << messages();
            EXPECT_NE(messages().find("The server is busy."), std::string::npos);
            EXPECT_NE(messages().find("The maximum number of retries (" + std::to_string(r.limit) +
                                      ") has been met."),
                      std::string::npos);
        }
        BSAEndTxn(handle_, BSAVote_ABORT);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        qvr_exit();
    }
}

// The index daemon's committed entries of the client: one file per client
// once a session of its commits.
bool index_committed(qvrsimd_test::Proc &server)
{
    std::string log = server.read_file(QVRSIMD_INDEXD_LOG);
    return count_lines(log, "end 1") + count_lines(log, "end 2") > 0;
}

std::string block_of(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char &c : s) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return s;
}

// One object in blocks of 60000 bytes, then the vote: the commit is the
// control that shows the road works; an abort, and a media daemon that
// hangs up after two records, leave the index without the save.
TEST_F(XbsaServerFault, DISABLED_OnlyACompleteCommittedObjectReachesTheIndex)
{
    struct row {
        const char *what, *mmd_rule;
        BSA_Vote vote;
        uint32_t blocks;
        bool data_fails, committed;
        const char
            *workers;  // compressed and checksummed on this many threads; absent: the defaults
    } rows[] = {
        {"commit", "", BSAVote_COMMIT, 6, false, true, nullptr},
        {"abort", "", BSAVote_ABORT, 6, false, false, nullptr},
        // Enough to pass the socket buffers after the daemon has gone.
        {"hang-up mid-object", "dropafter 2\n", BSAVote_COMMIT, 256, true, false, nullptr},
        {"commit, wrapped on workers", "", BSAVote_COMMIT, 6, false, true, "4"},
        {"hang-up mid-object, wrapped alone", "dropafter 2\n", BSAVote_COMMIT, 256, true, false,
         "1"},
        {"hang-up mid-object, wrapped on workers", "dropafter 2\n", BSAVote_COMMIT, 256, true,
         false, "4"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(server.write_file(QVRSIMD_INDEXD_LOG, ""));
        ASSERT_TRUE(server.write_file(QVRSIMD_MMD_CONF, r.mmd_rule));
        std::vector<std::string> wrap;
        if (r.workers) {
            setenv(QVR_SECTION_WORKERS_ENV, r.workers, 1);
            wrap = {"QVR_COMPRESSION=TRUE", "QVR_AES_ENCRYPTION=FALSE", "QVR_CHECKSUM=TRUE"};
        }
        ASSERT_EQ(init_server(wrap), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor d = good_descriptor();
        DataBlock b{};
        ASSERT_EQ(BSACreateObject(handle_, &d, &b), 0) << last_error();
        int failed = 0;
        for (uint32_t i = 0; i < r.blocks && !failed; ++i) {
            std::string data = block_of(60000, 77 + i);
            DataBlock block{60000, 60000, data.data()};
            failed = BSASendData(handle_, &block);
        }
        if (!failed)
            failed = BSAEndData(handle_);
        EXPECT_EQ(failed != 0, r.data_fails) << last_error();
        if (failed) {
            EXPECT_EQ(failed, BSA_RC_ABORT_SYSTEM_ERROR);
        }
        int end = BSAEndTxn(handle_, r.vote);
        if (r.committed) {
            EXPECT_EQ(end, 0) << last_error();
        }
        EXPECT_EQ(index_committed(server), r.committed) << server.read_file(QVRSIMD_INDEXD_LOG);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        qvr_exit();
        unsetenv(QVR_SECTION_WORKERS_ENV);
        Quit = 0;  // a failed write ends the process's saves; the next row is another process's
    }
}

TEST(XbsaServerFaultPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaServerFault.DISABLED_*");
}

}  // namespace

namespace {

// The credential service's answer for the caller's application decides
// whether the session falls back to the external application's identity:
// only number 13 does.
TEST_F(XbsaSession, RefusedApplicationFallsBackOnlyOnNumberThirteen)
{
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(proc.start()) << proc.error();
    ASSERT_TRUE(proc.route(390113, 1));
    ASSERT_TRUE(proc.route(390113, 2));
    testutil::set_sleep([](int) {});
    struct row {
        const char *rules;
        int result;
        uint32_t application;
    } rows[] = {
        {"refuseapp 56 30013\n", 0, 1},
        {"refuseapp 56 30013\nrefuseapp 1 30013\n", QXBSA_RC_NETWORK_ERROR, 0},
        {"refuseapp 56 30012\n", QXBSA_RC_NETWORK_ERROR, 0},
        {"refuseapp 1 30013\n", 0, 56},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rules);
        ASSERT_TRUE(proc.write_file("credsvc.conf", r.rules));
        ASSERT_EQ(init({"QVR_SERVER=localhost", "QVR_MAX_START_RETRIES=1"}), 0);
        EXPECT_EQ(_qxbsa_auth_session(session(), session()), r.result);
        auto *parms = static_cast<qjmoauth_parms *>(session()->auth_parms);
        if (r.result == 0) {
            ASSERT_NE(parms, nullptr);
            EXPECT_EQ(parms->application, r.application);
            EXPECT_STREQ(parms->user, "DB2");
        }
        EXPECT_EQ(session()->authenticated, r.result == 0 ? 1u : 0u);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    testutil::set_sleep(nullptr);
    EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
