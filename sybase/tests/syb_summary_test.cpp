// The stripe summary's entries and change of save set: a name that cannot
// be made is refused with its message; a commit that keeps failing is
// tried again after 30 s, up to the retry limit, and a receive deadline of
// the session bounds each of those waits (none, 0, does not); a summary
// object whose close fails is refused with the close's words.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_summary.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "xbsa/xbsa.h"

// The object close wrapped (sybase/CMakeLists.txt): at the stand-in a
// summary's close, about 200 bytes and no data, cannot fail once the object
// was created. Close_rc, when set, is the answer after the real close.
namespace {
int Close_rc = 0;
}
extern "C" int __real_BSAEndData(BSA_Handle handle);
extern "C" int __wrap_BSAEndData(BSA_Handle handle);
int __wrap_BSAEndData(BSA_Handle handle)
{
    const int rc = __real_BSAEndData(handle);
    if (const int planted = Close_rc) {
        Close_rc = 0;
        return planted;
    }
    return rc;
}

namespace {

TEST(SybSummary, FailedCommitsAreRetriedWithinTheReceiveDeadline)
{
    const std::string dir = testutil::make_temp_dir("sybsummary");
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(dir + "/root");
    struct Row {
        const char *deadline;
        int64_t slept_ms;
    } rows[] = {{nullptr, 30000},
                {"QVR_MMD_RECV_TIMEOUT=5", 5000},
                {"QVR_MMD_RECV_TIMEOUT=60", 30000},
                {"QVR_MMD_RECV_TIMEOUT=0", 30000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.deadline ? row.deadline : "no deadline");
        // A session that was never given a transaction: its commit fails.
        std::vector<std::string> all = {"QVR_DFA_SI=TRUE", "QVR_PROCESS_ENVIRON=false",
                                        "QVR_MAX_START_RETRIES=1",
                                        "QVR_DEBUG_FILE=" + dir + "/xbsa.messages"};
        if (row.deadline)
            all.push_back(row.deadline);
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        BSA_Handle handle = 0;
        SecurityToken token = "";
        ASSERT_EQ(BSAInit(&handle, &token, &owner, env.data()), 0);
        testutil::SleepMovesClock clock;
        testing::internal::CaptureStderr();
        EXPECT_EQ(change_saveset_name(handle, "ASE1", "sales", 0), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(clock.slept(), row.slept_ms);
        EXPECT_NE(err.find("Error: Unable to end BSA transaction."), std::string::npos) << err;
    }
    qj_set_sysroot(saved_root);
    testutil::remove_tree(dir);
}

// An entry whose object name cannot be made is refused with its own message.
TEST(SybSummary, AnEntryWhoseNameCannotBeMadeSaysSo)
{
    const std::string dir = testutil::make_temp_dir("sybentry");
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(dir + "/root");
    std::vector<std::string> all = {"QVR_DFA_SI=TRUE", "QVR_PROCESS_ENVIRON=false",
                                    "QVR_DEBUG_FILE=" + dir + "/xbsa.messages"};
    std::vector<char *> env;
    for (std::string &e : all)
        env.push_back(e.data());
    env.push_back(nullptr);
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
    BSA_Handle handle = 0;
    SecurityToken token = "";
    ASSERT_EQ(BSAInit(&handle, &token, &owner, env.data()), 0);
    DataBlock block{};
    char err[1024] = "";
    EXPECT_EQ(create_instance_entry(handle, "ASE1", std::string(1100, 'd').c_str(), 0, 0, &block, 0,
                                    1, err, sizeof err),
              -1);
    EXPECT_NE(std::string(err).find("Unable to create entry"), std::string::npos) << err;
    BSATerminate(handle);
    qj_set_sysroot(saved_root);
    testutil::remove_tree(dir);
}

// A summary object created at the server whose close fails: -1 and the
// close's words, the library's own for a common code.
TEST(SybSummaryRoad, DISABLED_AFailedCloseOfTheSummaryIsRefusedWithItsWords)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP() << "runs inside SybSummaryRoadPrivate only";
    const std::string dir = testutil::make_temp_dir("sybsumroad");
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(dir + "/root");
    qvrsimd_test::Proc server;
    ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
    ASSERT_TRUE(server.write_file("masterd.conf", "mmd localhost\n"));
    ASSERT_TRUE(server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server.error();
    struct Row {
        int rc;
        const char *text;
    } rows[] = {{BSA_RC_BAD_HANDLE, "Error: a bad bsa handle was supplied."},
                {BSA_RC_OBJECT_NOT_FOUND, "Error: Unable to close stripe save set."}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rc);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false", "QVR_DIRECT_ACCESS=No",
                                        "QVR_DEBUG_FILE=" + dir + "/xbsa.messages"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        BSA_Handle handle = 0;
        SecurityToken token = "";
        ASSERT_EQ(BSAInit(&handle, &token, &owner, env.data()), 0);
        ASSERT_EQ(BSABeginTxn(handle), 0);
        Close_rc = row.rc;
        char err[1024] = "";
        EXPECT_EQ(setup_and_create_stripe_summary_saveset(handle, "ASE1", "sales", 0, 2, err,
                                                          sizeof err),
                  -1);
        EXPECT_EQ(Close_rc, 0) << "the close was never reached: " << err;
        Close_rc = 0;
        EXPECT_NE(std::string(err).find(row.text), std::string::npos) << err;
        BSATerminate(handle);
    }
    server.stop();
    qj_set_sysroot(saved_root);
    testutil::remove_tree(dir);
}

TEST(SybSummaryRoadPrivate, Objects)
{
    qvrsimd_test::expect_private_run_passes("SybSummaryRoad.DISABLED_*");
}

}  // namespace
