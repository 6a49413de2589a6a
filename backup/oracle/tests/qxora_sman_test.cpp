// The save monitor running the stand-in script as the client's bin/save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "backup/oracle/admin/qxora_sman.h"
#include "backup/oracle/tests/test_errors.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

class SmanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::make_temp_dir("qxsman");
        ASSERT_FALSE(root.empty());
        // The root is shared by the whole process, so the old one is put back in TearDown.
        saved_root = qj_sysroot();
        qj_set_sysroot(root);
        ASSERT_EQ(system(("mkdir -p " + root + "/usr/bin").c_str()), 0);
        ASSERT_EQ(symlink(SNAPHELPER, (root + "/usr/bin/save").c_str()), 0);
        // Children get the portability layer's copy of the environment.
        helper_dir = "SNAPHELPER_DIR=" + root;
        qj_putenv(helper_dir.c_str());
        const std::string tmp = find_qvrapps_tmpdir().shown();
        ASSERT_EQ(system(("mkdir -p " + tmp).c_str()), 0);
        sman = qxora_sman_create(nullptr, "/usr/bin");
        ASSERT_NE(sman, nullptr);
    }
    void TearDown() override
    {
        // May be null: the first test destroys its monitor itself.
        qxora_sman_destroy(sman);
        qj_putenv("SNAPHELPER_DIR=");
        qj_set_sysroot(saved_root);
        testutil::remove_tree(root);
    }
    void answer(const char *file, const std::string &text)
    {
        std::ofstream(root + "/" + file) << text;
    }

    std::string root, saved_root, helper_dir;
    qxora_sman_t *sman = nullptr;
};

TEST_F(SmanTest, SaveOutputAndStatusAreKept)
{
    tqv_error_t err = qxora_sman_monitor(sman);
    EXPECT_EQ(msgnum(err), 24657);  // nothing started yet
    tqv_error_destroy(err);
    EXPECT_EQ(sman->pman, nullptr);

    answer("save.out", "save: /u01/qxora.res  1 KB 00:00:01      1 file\n");
    answer("save.exit", "3\n");
    val *args = nullptr;
    for (const char *a : {"-s", "srv one", "/u01/qxora.res"})
        vallist_add(&args, a);
    ASSERT_EQ(qxora_sman_start(sman, args), nullptr);
    vallist_free(args);
    int n = 0;
    // The vector ends with a null pointer; the program's path and three arguments make 4.
    while (sman->argv[n])
        ++n;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(sman->argv[0]), root + "/usr/bin/save");
    ASSERT_NE(sman->output_file, nullptr);
    // Copied because destroy releases the monitor, and the path is still needed afterwards to see
    // that the file is gone.
    const std::string out = sman->output_file;
    // The name ends in a number, this process's id and six generated characters, so only its shape
    // can be checked.
    EXPECT_TRUE(std::regex_match(out, std::regex(std::string(find_qvrapps_tmpdir().shown()) +
                                                 "/qxora_sman\\.[0-9]+\\." +
                                                 std::to_string(getpid()) + "\\.[A-Za-z0-9]{6}")))
        << out;
    ASSERT_EQ(qxora_sman_monitor(sman), nullptr);
    // A save that fails is not an error of the monitor: it returns null and leaves the raw wait
    // status for the caller to take apart.
    EXPECT_TRUE(WIFEXITED(sman->status));
    EXPECT_EQ(WEXITSTATUS(sman->status), 3);
    EXPECT_EQ(testutil::read_file(out), "save: /u01/qxora.res  1 KB 00:00:01      1 file\n");
    // Each argument is logged in its own brackets, which shows that "srv one" was passed as one
    // argument and not split at the blank.
    EXPECT_NE(testutil::read_file(root + "/calls.log")
                  .find("save <-s> <srv one> <"
                        "/u01/qxora.res>"),
              std::string::npos);
    // A second start fails and the first save's output stays until destroy.
    err = qxora_sman_start(sman, nullptr);
    // The refusal must come before anything of the first run is replaced, or its output file would
    // be lost.
    EXPECT_EQ(msgnum(err), 34396);
    tqv_error_destroy(err);
    struct stat st {};
    EXPECT_EQ(stat(out.c_str(), &st), 0);
    qxora_sman_destroy(sman);
    sman = nullptr;
    EXPECT_NE(stat(out.c_str(), &st), 0);
}

TEST_F(SmanTest, KilledSaveEndsTheMonitorWithItsSignal)
{
    answer("save.signal", "9\n");
    ASSERT_EQ(qxora_sman_start(sman, nullptr), nullptr);
    struct sigaction before {
    }, after{};
    // Taken before the wait, which may install a SIGCHLD handler of its own.
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &before), 0);
    ASSERT_EQ(qxora_sman_monitor(sman), nullptr);
    // The low seven bits of a wait status hold the number of the signal that ended the process.
    EXPECT_EQ(sman->status & 0x7f, 9);
    // the caller's own SIGCHLD handling is back once the wait is over
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(SmanTest, MissingSaveProgramNamesThePath)
{
    ASSERT_EQ(unlink((root + "/usr/bin/save").c_str()), 0);
    tqv_error_t err = qxora_sman_start(sman, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 9);
    EXPECT_EQ(msgnum(err), 24655);
    tqv_error_destroy(err);
    // After a failed start the monitor must look unused: no process to wait for and no output file
    // to remove.
    EXPECT_EQ(sman->process_id, -1);
    EXPECT_EQ(sman->output_file, nullptr);
}

TEST_F(SmanTest, OutputFileThatCannotBeMadeFailsTheStart)
{
    // the temporary directory is a file: no output file can be made there
    const std::string tmp = find_qvrapps_tmpdir().shown();
    // A plain file in the directory's place stops root as well, which permission bits would not.
    ASSERT_EQ(system(("rm -rf " + tmp + " && touch " + tmp).c_str()), 0);
    val *args = nullptr;
    vallist_add(&args, "/u01/qxora.res");
    tqv_error_t err = qxora_sman_start(sman, args);
    vallist_free(args);
    EXPECT_EQ(msgnum(err), 24656);
    tqv_error_destroy(err);
    EXPECT_EQ(sman->process_id, -1);
    EXPECT_EQ(sman->output_file, nullptr);
    EXPECT_EQ(sman->argv, nullptr);
    EXPECT_EQ(testutil::read_file(root + "/calls.log"), "");  // no save ran
}

}  // namespace
