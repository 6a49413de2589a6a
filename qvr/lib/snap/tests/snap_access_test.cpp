// Access checks of the snapshot code against the stand-in server's
// credential service: the bounded, paused re-asking for the caller's
// parameters, the three privileges, and argument checks.
#include "qvr/lib/snap/snap_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

// At file scope so that the sleep replacement, a lambda that captures nothing, can reach it.
std::vector<int> Pauses;

// Starts a server for each test and records pauses in place of sleeping, so that cases with many
// retries finish quickly. The rules set what the credential service answers, and its log shows how
// often it was asked.
class SnapAccess : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        // The snapshot code asks as application 4.
        ASSERT_TRUE(server_.proc.write_file("appkey.4", server_.proc.read_file("appkey.43")));
        Pauses.clear();
        testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
    }
    void TearDown() override { testutil::set_sleep(nullptr); }
    // Emptying the log together with the new rules makes asked() count only the requests made
    // since the last call of this.
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_CREDSVC_CONF, text));
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
    }
    // Parameter requests of application 4 the service has seen.
    long asked()
    {
        const std::string log = server_.proc.read_file(QVRSIMD_CREDSVC_LOG);
        long n = 0;
        // The space after the 4 matters: without it, requests of application 43 would be counted
        // too.
        for (size_t at = log.find("parms app=4 "); at != std::string::npos;
             at = log.find("parms app=4 ", at + 1))
            ++n;
        return n;
    }
    resdbt::StandIn server_;
};

TEST_F(SnapAccess, BusyAnswersAreAskedAgainBoundedAndPaused)
{
    // The parameter client retries a severity-3 answer itself (3 more tries, a
    // pause each); the snapshot code asks again on every busy answer.
    const int client_pause = static_cast<int>(QJMO_RETRY_INTERVAL_SEC * 1000);
    // The two layers pause through the same sleep and are told apart only by length. If the values
    // were equal, the count of own pauses below would include those of the client.
    ASSERT_NE(client_pause, SNAP_PARMS_PAUSE_MS);
    // The snapshot code makes 15 attempts with 14 pauses between them. For a severity-3 answer the
    // client sends each attempt 4 times, which gives 15 * 4 = 60 requests. The codes with 15 are
    // repeated by the snapshot code alone, and those with 1 are not busy answers and end the check
    // at once.
    const struct {
        int code;
        long asked;      // requests the service saw
        int own_pauses;  // the snapshot code's pauses
    } cases[] = {
        {23008, 60, 14},  // type 2, number 8, severity 3
        {13001, 60, 14},  // severity 3
        {-13, 15, 14},   {29008, 15, 14}, {22007, 1, 0}, {15022, 1, 0}, {30008, 1, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.code);
        rules("errorx 1000 " + std::to_string(t.code) + "\n");
        Pauses.clear();
        testing::internal::CaptureStderr();
        // Whatever the error, the check answers 0: permissions that could not be read count as not
        // granted.
        EXPECT_EQ(0, check_qx_permissions("localhost"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.asked, asked());
        EXPECT_EQ(t.own_pauses, std::count(Pauses.begin(), Pauses.end(), SNAP_PARMS_PAUSE_MS));
        EXPECT_NE(std::string::npos, err.find("Unable to check Corvane Permissions")) << err;
        EXPECT_NE(std::string::npos, err.find("The credential service is busy")) << err;
    }
}

TEST_F(SnapAccess, AllThreePrivilegesAreNeeded)
{
    rules("");
    qjmoauth_parms *me = nullptr;
    // Asks for the caller's own parameters to learn the user and host names that the refusal
    // message has to contain. They are copied into strings before the parameters are freed.
    errinfo *e = qjmo_parms("localhost", nullptr, "qvrd", nullptr, 4, nullptr, &me);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(me, nullptr);
    const std::string user = me->user ? me->user : "", host = me->machname ? me->machname : "";
    free_qjmoauth_parms(me);
    const struct {
        // Null stands for a privilege that is not held, and the loop below writes no line for it.
        const char *held[3];
        int want;
    } cases[] = {
        {{"Operate Corvane", "Backup Local Data", "Recover Local Data"}, 1},
        {{"Operate Corvane", "Backup Local Data", nullptr}, 0},
        {{"Recover Local Data", nullptr, nullptr}, 0},
        {{nullptr, nullptr, nullptr}, 0},
    };
    for (const auto &t : cases) {
        std::string text;
        for (const char *p : t.held)
            if (p)
                text += std::string("parmsattr privileges=") + p + "\n";
        SCOPED_TRACE(text);
        // This also clears the log, so the direct request above is not part of the count checked
        // at the end.
        rules(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.want, check_qx_permissions("localhost"));
        const std::string err = testing::internal::GetCapturedStderr();
        if (!t.want) {
            // The message names all three required privileges, not just the lacking ones, along
            // with the user, the host and the server.
            for (const std::string &p :
                 {std::string("Operate Corvane"), std::string("Backup Local Data"),
                  std::string("Recover Local Data"), user, host, std::string("localhost")})
                EXPECT_NE(std::string::npos, err.find(p)) << p << " in " << err;
        }
        // A refusal is a definite answer and is not asked again, unlike the busy answers.
        EXPECT_EQ(1, asked());
    }
}

TEST_F(SnapAccess, MissingArgumentsAreRefusedBeforeAnyServerCall)
{
    rules("");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, check_qx_permissions(nullptr));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("Invalid input arguments"));
    // The four calls run while this table is being filled, before the loop starts. Each returns an
    // error that the test owns and frees in the loop.
    const struct {
        errinfo *err;
        int code;
    } cases[] = {
        {snap_auth_acl("localhost", nullptr), 15022},
        {snap_auth_acl(nullptr, "id"), 15022},
        {log_corvane_message("host", nullptr, "x"), 15022},
        {log_corvane_message(nullptr, "a", "x"), 15022},
    };
    for (const auto &t : cases) {
        ASSERT_NE(nullptr, t.err);
        EXPECT_EQ(t.code, t.err->code);
        EXPECT_NE(std::string::npos, std::string(t.err->text).find("Invalid input arguments"));
        err_free(t.err);
    }
    // The log was emptied at the start, so zero shows that the arguments were checked before any
    // parameter request went out.
    EXPECT_EQ(0, asked());
}

}  // namespace
