// DB2's snapshot calls through the shim: the ACS caller loads libkrixdb2.so,
// which loads libkrixdb2core.so into the caller's process and passes every
// call through; a backup of three files is listed again and its metadata
// read back byte for byte (cmp judges). The checks of DB2's control block
// come before any call reaches the core. Runs inside a private network
// namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/shim/db2shim_acs.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "module/parm/kxwu_serialize.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

TEST(AcsShim, DB2sControlBlockIsCheckedBeforeAnyCall)
{
    const std::string root = testutil::make_temp_dir("acsshim.");
    qj_set_sysroot(root);
    db2ACS_ReturnCode rc{};
    EXPECT_EQ(db2ACSBeginOperation(DB2ACS_OP_CREATE, nullptr, &rc), 2);
    EXPECT_STREQ(rc.description, "The input ctrlBlock is NULL.");
    db2ACS_CB cb{};
    EXPECT_EQ(db2ACSSnapshot(1, 0, nullptr, &cb, &rc), 2);
    EXPECT_STREQ(rc.description, "The input wrapper_cb_p is NULL.");
    // A zeroed wrapper gets past the wrapper_cb_p check, so the refusal moves one pointer deeper,
    // to vendor_p.
    wrapper_cb bare{};
    cb.vendorInfo.vendorCB = &bare;
    EXPECT_EQ(db2ACSVerify(nullptr, &cb, &rc), 2);
    EXPECT_STREQ(rc.description, "The input vendor_p is NULL.");
    // Ending with no control block counts as success, while beginning with none gave 2 above.
    EXPECT_EQ(db2ACSTerminate(nullptr, &rc), 0);
    // No full library in the installation: nothing to answer for.
    EXPECT_EQ(db2ACSQueryApiVersion(), 0);
    // Clearing the pointer to the local wrapper lets the check after the failed initialize show
    // that no wrapper was left behind.
    cb.vendorInfo.vendorCB = nullptr;
    EXPECT_EQ(db2ACSInitialize(&cb, &rc), -1);
    EXPECT_EQ(cb.vendorInfo.vendorCB, nullptr);
    // The root would outlast this test, and later tests in the process would look under a removed
    // directory.
    qj_set_sysroot("");
    testutil::remove_tree(root);
}

class AcsShimRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside AcsShimRoadPrivate only";
        dir_ = testutil::make_temp_dir("acsshimroad");
        const std::string root = dir_ + "/root", inst = dir_ + "/inst";
        ASSERT_EQ(system(("mkdir -p '" + root + "/qvr/apps/res' '" + root + "/qvr/apps/logs' '" +
                          root + "/usr/lib' '" + inst + "/lib' '" + dir_ + "/db2/data1' '" + dir_ +
                          "/db2/data2' '" + dir_ + "/db2/log'")
                             .c_str()),
                  0);
        ASSERT_EQ(symlink(KRIXDB2CORE_SO, (inst + "/lib/libkrixdb2core.so").c_str()), 0);
        ASSERT_EQ(symlink((inst + "/lib/qvr").c_str(), (root + "/usr/lib/qvr").c_str()), 0);
        // Goes through the environment because the caller is a child process, which inherits it.
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        std::ofstream(root + "/qvr/apps/res/kxdb2.res") << "QVR_DB2CAT_MODE = Enabled\n";
        for (const char *f : {"/db2/data1/a", "/db2/data2/b", "/db2/log/c"})
            std::ofstream(dir_ + f) << "contents of " << f << "\n";
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\nsavetime 1766950000\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    // googletest runs this after a skipped SetUp too; dir_ is then still empty and there is no
    // tree to remove.
    void TearDown() override
    {
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // Writes the attribute list in its serialized form to a file and returns the path, which the
    // scripts pass to options-block. The length comes from the serializer, so zero bytes in the
    // block are kept, and the temporary stream closes the file before the path is used.
    std::string options()
    {
        attr *list = nullptr;
        for (const auto &[k, v] :
             std::vector<std::pair<std::string, std::string>>{{"QVR_SERVER", "localhost"},
                                                              {"QVR_CLIENT", "localhost"},
                                                              {"QVR_DIRECT_ACCESS", "No"},
                                                              {"QVR_DIAGNOSTIC_DEST", dir_},
                                                              {"QVR_PROCESS_ENVIRON", "false"},
                                                              {"QVR_SNAPSHOT_STATUS_DELAY_MS",
                                                               "20"}})
            attrlist_set(&list, k.c_str(), v.c_str());
        char *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(kxwu_attrlist_serialize(list, &buf, &len), 0u);
        attrlist_free(list);
        const std::string path = dir_ + "/options.block";
        std::ofstream(path, std::ios::binary).write(buf, len);
        free(buf);
        return path;
    }
    // Feeds the script to the caller program on standard input and returns what it printed, with
    // its exit status as a last line. A hung caller is ended after 120 seconds, which shows as
    // "exit 124". Each run overwrites the script and caller.err of the one before.
    std::string caller(const std::string &script)
    {
        const std::string in = dir_ + "/script";
        std::ofstream(in) << script;
        return testproc::command_line("timeout 120 " + std::string(DB2ACSCALLER) + " " +
                                      KRIXDB2_SO + " <" + in + " 2>" + dir_ +
                                      "/caller.err; echo exit $?");
    }
    qvrsimd_test::Proc server_;
    std::string dir_;
};

TEST_F(AcsShimRoad, DISABLED_ABackupIsListedAndItsMetadataReadBack)
{
    const std::string opts = options();
    const std::string out = caller("options-block " + opts +
                                   "\nsession db2inst1 SAMPLE 0\ninit\nbegin create\npartition "
                                   "20261228203000 " +
                                   dir_ + "/db2/data1/a:1 " + dir_ + "/db2/data2/b:1 " + dir_ +
                                   "/db2/log/c:7\nprepare\nsnapshot 0\nverify\nstore 20480 " +
                                   dir_ + "/meta.in\nend commit\nterm\n");
    // The space and newline after the code keep a longer number from matching: "store 05" is not
    // taken for "store 0".
    for (const char *call : {"init 0", "begin 0", "partition 0", "prepare 0", "snapshot 0",
                             "verify 0", "store 0", "end 0", "term 0"})
        EXPECT_NE(out.find(std::string(call) + " \n"), std::string::npos) << call << "\n" << out;
    // A second caller process holds nothing from the backup in memory, so the listing and the
    // metadata must come from what the first run left behind.
    const std::string listed = caller(
        "options-block " + opts +
        "\nsession db2inst1 SAMPLE 0\ninit\nquery * db2inst1 SAMPLE 0\nnext-all\nretrieve last 20480 " +
        dir_ + "/meta.out\nendquery\nterm\n");
    EXPECT_NE(listed.find("object 1 db2inst1 SAMPLE 20261228203000 0"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("retrieve 0 \n"), std::string::npos) << listed;
    // The word "same" is printed only if cmp succeeds, so a missing meta.out fails here as well as
    // a differing byte.
    EXPECT_EQ(testproc::command_line("cmp '" + dir_ + "/meta.in' '" + dir_ +
                                     "/meta.out' && echo same"),
              "same");
}

// The filter names the fixture up to its dot, so the private run does not match this test and
// start itself again.
TEST(AcsShimRoadPrivate, Backup)
{
    qvrsimd_test::expect_private_run_passes("AcsShimRoad.DISABLED_*");
}

}  // namespace
