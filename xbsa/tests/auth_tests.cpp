// Which application a caller is, and how a session authenticates with the
// server: retries, their limit, and the fallback application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/qjmo_clnt.h"
#include "rpc/lib/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// The server's answers, one per request (0 accepts), and what was asked.
std::vector<int> answers;
std::vector<int32_t> asked;
std::vector<int> pauses;

errinfo *scripted_parms(const char *, int32_t appid, qjmoauth_parms **out) {
    asked.push_back(appid);
    int code = answers.size() > asked.size() - 1 ? answers[asked.size() - 1] : answers.back();
    if (code) return msg_create(0, code, "server says no");
    *out = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    (*out)->user = strdup("root");
    return nullptr;
}
void no_sleep(int ms) { pauses.push_back(ms); }

class XbsaAuth : public XbsaSession {
public:
    void SetUp() override {
        XbsaSession::SetUp();
        asked.clear();
        pauses.clear();
        qxbsa_auth_calls c = {scripted_parms, no_sleep};
        qxbsa_set_auth_calls(&c);
    }
    void TearDown() override {
        qxbsa_set_auth_calls(nullptr);
        XbsaSession::TearDown();
    }
};

TEST_F(XbsaAuth, OwnerNamesTheApplication) {
    struct row {
        const char *owner;
        int result;
        int32_t id, name_space;
    } rows[] = {
        {"DB2", 0, 56, 27},      {"INFORMIX", 0, 56, 13}, {"IQ", 0, 56, 75},  {"MSSQL", 0, 35, 14},
        {"SAPORACLE", 0, 19, 19}, {"EXTERNAPP", 0, 1, 1}, {"db2", BSA_RC_AUTHENTICATION_FAILURE, 0, 0},
        {"DB2 ", BSA_RC_AUTHENTICATION_FAILURE, 0, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(init({}, c.owner), c.result);
        if (c.result) {
            EXPECT_EQ(handle_, 0);
            EXPECT_NE(last_error().find(std::string("ObjectOwner db2inst1 ") + c.owner), std::string::npos)
                << last_error();
            continue;
        }
        EXPECT_EQ(session()->application_id, c.id);
        EXPECT_EQ(session()->index.name_space, c.name_space);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaAuth, ServerAnswersDecideTheSession) {
    struct row {
        const char *what;
        std::vector<int> answers;
        std::vector<std::string> extra;
        int result;
        std::vector<int32_t> asked;
        size_t pauses;
    } rows[] = {
        {"accepted", {0}, {}, 0, {-1}, 0},
        {"busy twice", {20005, 20005, 0}, {}, 0, {-1, -1, -1}, 2},
        {"refused", {50001}, {}, QXBSA_RC_NETWORK_ERROR, {-1}, 0},
        {"unknown application", {30013, 0}, {}, 0, {-1, 1}, 0},
        {"fallback refused too", {30013, 30013}, {}, QXBSA_RC_NETWORK_ERROR, {-1, 1}, 0},
        {"busy past the limit", {20005}, {"QVR_MAX_START_RETRIES=2", "QVR_DEBUG_LEVEL=9"}, QXBSA_RC_NETWORK_ERROR, {-1, -1, -1}, 2},
        {"no busy errors", {20005}, {"QVR_NO_BUSY_ERRORS=TRUE"}, QXBSA_RC_NETWORK_ERROR, {-1}, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(init(c.extra), 0);
        answers = c.answers;
        asked.clear();
        pauses.clear();
        EXPECT_EQ(_qxbsa_auth_session(session(), session()), c.result);
        EXPECT_EQ(asked, c.asked);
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
            EXPECT_EQ(appid, c.asked.back() == 1 ? 1 : 56);
            free(host);
            free(service);
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        if (c.pauses && c.result) {
            EXPECT_NE(messages().find("The maximum number of retries (2) has been met."), std::string::npos);
            EXPECT_NE(messages().find("Number 5): server says no"), std::string::npos);
        }
    }
}

TEST_F(XbsaAuth, CredentialsNeverReachTheTrace) {
    unsigned char secret[32];
    memcpy(secret, "CREDENTIAL-FOR-DB2-TRACE-CHECK!!", 32);
    ASSERT_EQ(qxbsa_set_application_credential("SYBASE", secret), 0);
    EXPECT_EQ(qxbsa_set_application_credential("NOSUCH", secret), -1);
    // The database rows share one credential.
    EXPECT_EQ(memcmp(qxbsa_find_application("DB2")->credential, secret, 32), 0);
    answers = {0};
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0);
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
    qxbsa_set_application_credential("DB2", zero);
}

}  // namespace

namespace {

TEST_F(XbsaAuth, InformixTransactionTracesTheProcessEnvironmentMasked) {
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
TEST_F(XbsaAuth, StandInServerSeesTheApplication) {
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(proc.start()) << proc.error();
    ASSERT_TRUE(proc.route(390113, 1));
    ASSERT_TRUE(proc.route(390113, 2));
    qjmo_set_retry_interval_ms(1);
    qxbsa_auth_calls c = {nullptr, no_sleep};
    qxbsa_set_auth_calls(&c);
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
    EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
