// Which application a caller is, and how a session authenticates with the
// server: retries, their limit, and the fallback application.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testutil/qvrsimd_proc.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/tests/xbsa_fixture.h"
#include "testutil/test_clock.h"

namespace {

// The pauses between tries: recorded, never waited for.
std::vector<int> pauses;
void record_pause(int ms)
{
    pauses.push_back(ms);
}

// Sessions against the stand-in server, whose credential service answers
// by the rules a case writes.
class XbsaAuth : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        pauses.clear();
        testutil::set_sleep(record_pause);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        server_.stop();
        XbsaSession::TearDown();
    }
    // Rules in force and an empty request log, the server started once.
    ::testing::AssertionResult serve(const std::string &rules)
    {
        if (!server_.write_file(QVRSIMD_CREDSVC_CONF, rules) ||
            !server_.write_file(QVRSIMD_CREDSVC_LOG, ""))
            return ::testing::AssertionFailure() << "state files";
        if (server_.pmap_port() == 0) {
            if (!server_.start())
                return ::testing::AssertionFailure() << server_.error();
            if (!server_.route(390113, 1) || !server_.route(390113, 2))
                return ::testing::AssertionFailure() << "no route to the credential service";
        }
        return ::testing::AssertionSuccess();
    }
    // The applications of the parameter requests, as the server saw them.
    std::vector<int32_t> asked()
    {
        std::vector<int32_t> out;
        std::istringstream in(server_.read_file(QVRSIMD_CREDSVC_LOG));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("parms app=", 0) == 0)
                out.push_back(std::stoi(line.substr(10)));
        return out;
    }
    qvrsimd_test::Proc server_;
};

TEST_F(XbsaAuth, OwnerNamesTheApplication)
{
    struct row {
        const char *owner;
        int result;
        int32_t id, name_space;
    } rows[] = {
        {"DB2", 0, 56, 27},
        {"INFORMIX", 0, 56, 13},
        {"IQ", 0, 56, 75},
        {"MSSQL", 0, 35, 14},
        {"SAPORACLE", 0, 19, 19},
        {"EXTERNAPP", 0, 1, 1},
        {"db2", BSA_RC_AUTHENTICATION_FAILURE, 0, 0},
        {"DB2 ", BSA_RC_AUTHENTICATION_FAILURE, 0, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(init({}, c.owner), c.result);
        if (c.result) {
            EXPECT_EQ(handle_, 0);
            EXPECT_NE(last_error().find(std::string("ObjectOwner db2inst1 ") + c.owner),
                      std::string::npos)
                << last_error();
            continue;
        }
        EXPECT_EQ(session()->application_id, c.id);
        EXPECT_EQ(session()->index.name_space, c.name_space);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // Named again by an owner it does not know, a session keeps nothing of
    // its first application: no credential to authenticate with.
    ASSERT_EQ(init({}, "MSSQL"), 0);
    ObjectOwner stranger{};
    snprintf(stranger.bsaObjectOwner, sizeof stranger.bsaObjectOwner, "NOBODY");
    snprintf(stranger.appObjectOwner, sizeof stranger.appObjectOwner, "db2inst1");
    EXPECT_EQ(_qxbsa_identify_session(session(), &stranger), BSA_RC_AUTHENTICATION_FAILURE);
    EXPECT_EQ(session()->application_id, -1);
    EXPECT_EQ(session()->credential, nullptr);
    EXPECT_EQ(session()->index.name_space, -1);
}

TEST_F(XbsaAuth, ServerAnswersDecideTheSession)
{
    struct row {
        const char *what;
        const char *rules;
        std::vector<std::string> extra;
        int result;
        std::vector<int32_t> asked;
        size_t pauses;
    } rows[] = {
        {"accepted", "", {}, 0, {56}, 0},
        {"busy twice", "errorx 2 22005\n", {}, 0, {56, 56, 56}, 2},
        {"refused", "error 50001\n", {}, QXBSA_RC_NETWORK_ERROR, {56}, 0},
        {"unknown application", "refuseapp 56 30013\n", {}, 0, {56, 1}, 0},
        {"fallback refused too",
         "refuseapp 56 30013\nrefuseapp 1 30013\n",
         {},
         QXBSA_RC_NETWORK_ERROR,
         {56, 1},
         0},
        {"busy past the limit",
         "error 22005\n",
         {"QVR_MAX_START_RETRIES=2", "QVR_DEBUG_LEVEL=9"},
         QXBSA_RC_NETWORK_ERROR,
         {56, 56, 56},
         2},
        {"no busy errors",
         "error 22005\n",
         {"QVR_NO_BUSY_ERRORS=TRUE"},
         QXBSA_RC_NETWORK_ERROR,
         {56},
         0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        // Busy is of severity 2, which the RPC layer does not try again
        // itself: every try here is one request.
        ASSERT_TRUE(serve(c.rules));
        std::vector<std::string> extra = c.extra;
        extra.push_back("QVR_SERVER=localhost");
        ASSERT_EQ(init(extra), 0);
        pauses.clear();
        EXPECT_EQ(_qxbsa_auth_session(session(), session()), c.result);
        EXPECT_EQ(asked(), c.asked);
        EXPECT_EQ(pauses.size(), c.pauses);
        for (int ms : pauses) {
            EXPECT_GE(ms, 30000);
            EXPECT_LT(ms, 32000);
        }
        EXPECT_EQ(session()->authenticated, c.result == 0 ? 1u : 0u);
        if (c.result == 0) {
            auto *parms = static_cast<qjmoauth_parms *>(session()->auth_parms);
            ASSERT_NE(parms, nullptr);
            EXPECT_STREQ(parms->user, "DB2");
            char *host = nullptr, *service = nullptr;
            int32_t appid = 0;
            unsigned char key[32];
            qjmo_auth_get_service_info(&host, &service, &appid, key, sizeof key);
            EXPECT_EQ(appid, c.asked.back());
            free(host);
            free(service);
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        // A session that authenticates at its start: what failed reaches
        // the database as a system error, never as this layer's own code.
        ASSERT_TRUE(serve(c.rules));
        std::string file = "QVR_DEBUG_FILE=" + messages_path();
        std::vector<char *> env = {file.data(), const_cast<char *>("QVR_PROCESS_ENVIRON=false")};
        for (std::string &e : extra)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "DB2");
        SecurityToken token = "";
        ASSERT_EQ(BSAInit(&handle_, &token, &owner, env.data()),
                  c.result ? BSA_RC_ABORT_SYSTEM_ERROR : 0);
        if (c.result == 0) {
            // Nor does it hand back the server-independent road's settings.
            ObjectOwner o = session()->owner;
            char **given = nullptr;
            ASSERT_EQ(BSAGetEnvironment(handle_, &o, &given), 0);
            std::string all;
            for (char **e = given; *e; ++e)
                all += std::string(*e) + "\n";
            _qxbsa_delete_char_vector(session(), &given);
            EXPECT_NE(all.find("QVR_DFA_SI=False\n"), std::string::npos) << all;
            EXPECT_EQ(all.find("QVR_DFA_SI_USE_ZV="), std::string::npos) << all;
            EXPECT_EQ(all.find("QVR_DFA_SI_DEVICE_PATH="), std::string::npos) << all;
            EXPECT_EQ(BSATerminate(handle_), 0);
        }
        EXPECT_EQ(c.result == 0, handle_ != 0);
        handle_ = 0;
        if (c.pauses && c.result) {
            EXPECT_NE(messages().find("The maximum number of retries (2) has been met."),
                      std::string::npos);
            EXPECT_NE(messages().find("Number 5): The credential service refuses the request."),
                      std::string::npos)
                << messages();
        }
    }
}

TEST_F(XbsaAuth, CredentialsNeverReachTheTrace)
{
    unsigned char secret[32];
    memcpy(secret, "CREDENTIAL-FOR-DB2-TRACE-CHECK!!", 32);
    ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, secret), 0);
    EXPECT_EQ(krix_set_app_key(57, secret), -1);
    // The database rows share one credential.
    EXPECT_EQ(memcmp(qxbsa_find_application("DB2")->credential, secret, 32), 0);
    ASSERT_TRUE(serve(""));
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_SERVER=localhost"}), 0);
    EXPECT_EQ(_qxbsa_auth_session(session(), session()), 0);
    unsigned char key[32] = {};
    char *host = nullptr, *service = nullptr;
    int32_t appid = 0;
    qjmo_auth_get_service_info(&host, &service, &appid, key, sizeof key);
    free(host);
    free(service);
    EXPECT_EQ(memcmp(key, secret, 32), 0);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    EXPECT_EQ(messages().find("CREDENTIAL-FOR"), std::string::npos);
    unsigned char zero[32] = {};
    krix_set_app_key(KRIX_MODULE_APPID, zero);
}

}  // namespace

namespace {

TEST_F(XbsaAuth, InformixTransactionTracesTheProcessEnvironmentMasked)
{
    setenv("KRIX_TEST_MARKER", "visible-value", 1);
    setenv("QVR_ENCRYPTION_PHRASES", "hidden-phrase", 1);
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}, "INFORMIX"), 0);
    EXPECT_EQ(BSABeginTxn(handle_), 0);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    unsetenv("KRIX_TEST_MARKER");
    unsetenv("QVR_ENCRYPTION_PHRASES");
    std::string trace = messages();
    EXPECT_NE(trace.find("INFORMIX ENVIRONMENT"), std::string::npos);
    EXPECT_NE(trace.find("KRIX_TEST_MARKER=visible-value"), std::string::npos);
    EXPECT_EQ(trace.find("hidden-phrase"), std::string::npos);
}

}  // namespace

namespace {

// The stand-in server's credential service answers with the caller's
// parameters as it sees them: the application id recorded for the session.
TEST_F(XbsaAuth, StandInServerSeesTheApplication)
{
    ASSERT_TRUE(serve(""));
    struct row {
        const char *owner;
        uint32_t application;
    } rows[] = {{"DB2", 56}, {"MSSQL", 35}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.owner);
        ASSERT_EQ(init({"QVR_SERVER=localhost"}, r.owner), 0);
        EXPECT_EQ(_qxbsa_auth_session(session(), session()), 0);
        auto *parms = static_cast<qjmoauth_parms *>(session()->auth_parms);
        ASSERT_NE(parms, nullptr);
        EXPECT_EQ(parms->application, r.application);
        EXPECT_STREQ(parms->user, r.owner);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    EXPECT_EQ(server_.stop(), 0);
}

}  // namespace

namespace {

// A start refused with a retryable error waits 30 s between tries, up to
// the retry limit; with a receive deadline set no wait is longer than the
// deadline and the retries end once they would pass it, so a server gone
// mid-backup ends each stripe's start soon.
TEST_F(XbsaSession, StartRetriesEndWithinTheReceiveDeadline)
{
    struct Row {
        std::vector<std::string> env;
        int tries;
        int64_t least_ms, most_ms;
        const char *says;
    } rows[] = {
        {{"QVR_MAX_START_RETRIES=2"},
         2,
         2 * 30000,
         2 * 32000,
         "The maximum number of retries (2) has been met."},
        {{"QVR_MAX_START_RETRIES=2", "QVR_MMD_RECV_TIMEOUT=5"},
         1,
         5000,
         5000,
         "The receive deadline (5 s) has passed."},
        {{"QVR_MAX_START_RETRIES=2", "QVR_MMD_RECV_TIMEOUT=100"},
         2,
         2 * 30000,
         2 * 32000,
         "retrying in 30 s, 2 of 2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.says);
        std::vector<std::string> env = row.env;
        env.push_back("QVR_DEBUG_LEVEL=9");
        ASSERT_EQ(init(env), 0) << last_error();
        testutil::SleepMovesClock clock;
        errinfo *refused = msg_create(0, 22012, "%s", ARGDESC_STRING, "Connection refused");
        int tries = 0;
        while (_qxbsa_is_retryable_error(session(), refused, 30) == QXBSA_RC_NETWORK_RETRY)
            ++tries;
        err_free(refused);
        EXPECT_EQ(tries, row.tries);
        EXPECT_GE(clock.slept(), row.least_ms);
        EXPECT_LE(clock.slept(), row.most_ms);
        EXPECT_NE(messages().find(row.says), std::string::npos) << messages();
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

}  // namespace
