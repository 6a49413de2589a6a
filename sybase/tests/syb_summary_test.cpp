// The stripe summary's entries and change of save set: a name that cannot
// be made is refused with its message; a commit that keeps failing is
// tried again after 30 s, up to the retry limit, and a receive deadline of
// the session bounds each of those waits (none, 0, does not).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_summary.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "xbsa/xbsa.h"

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

}  // namespace
