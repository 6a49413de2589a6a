// Backing the Oracle resource file up through the client's save program:
// what a failing or missing program and a file without QVR_QXPATH give,
// the arguments the program gets, and the real save program saving the
// file to the stand-in server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/vallist.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

class QxoraResSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("qxsave");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        res_dir_ = find_qvrapps_resdir();
        testutil::run_output(
            "mkdir -p '" + res_dir_ + "' '" + std::string(find_qvrapps_tmpdir().shown()) + "' '" +
            std::string(find_qvrapps_logsdir().shown()) + "' '" + root_ + "/usr/bin'");
        path_ = res_dir_ + "/qxora.res";
        save_ = root_ + "/usr/bin/save";
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(root_);
    }
    // A save program that runs script.
    void save_script(const std::string &script)
    {
        std::ofstream(save_) << "#!/bin/sh\n" << script << "\n";
        chmod(save_.c_str(), 0755);
    }
    // The message number of the save's error (0: none), *text its text.
    int saved(val *extra, bool want_output, std::string *text = nullptr,
              std::string *output = nullptr)
    {
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        EXPECT_NE(h, nullptr);
        char *out = nullptr;
        tqv_error_t err = qxora_save_res_file(h, extra, want_output ? &out : nullptr);
        const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
        if (text)
            *text = err && err->err && err->err->text ? err->err->text : "";
        if (output)
            *output = out ? out : "(none)";
        free(out);
        tqv_error_destroy(err);
        qxora_destroy_res_file(h);
        return n;
    }
    std::string root_, saved_root_, res_dir_, path_, save_;
};

TEST_F(QxoraResSave, TheProgramGetsTheExtraArgumentsAndTheFileAndItsFailureIsTheError)
{
    std::ofstream(path_) << "QVR_QXPATH=/usr/sbin\n\n";
    const std::string args = root_ + "/args";
    save_script("for a in \"$@\"; do echo \"$a\" >>'" + args + "'; done");
    val *extra = vallist_build("-s", "server one", "-y", nullptr);
    EXPECT_EQ(saved(extra, true), 0);
    EXPECT_EQ(testutil::read_file(args), "-s\nserver one\n-y\n" + path_ + "\n");
    vallist_free(extra);

    save_script("echo 'no server here' >&2; exit 2");
    std::string text, output;
    EXPECT_EQ(saved(nullptr, true, &text, &output), 24610);
    EXPECT_EQ(text, "The QXORA resource file could not be saved:\nno server here\n.");
    EXPECT_EQ(output, "no server here\n");
    EXPECT_EQ(saved(nullptr, false, &text), 24611);
    EXPECT_EQ(text, "The QXORA resource file could not be saved.");
    // No save program at all: nothing ran, and nothing was said.
    unlink(save_.c_str());
    EXPECT_EQ(saved(nullptr, true, &text), 24610);
    EXPECT_EQ(text, "The QXORA resource file could not be saved:\nNULL.");
}

TEST_F(QxoraResSave, WithoutAProgramDirectoryNothingRuns)
{
    const std::string ran = root_ + "/ran";
    save_script("touch '" + ran + "'");
    struct Row {
        const char *file;
        int msgnum;
    } rows[] = {{"QVR_BUNDLING=enabled\n\n", 24608}, {"QVR_QXPATH=\n\n", 24609}};
    for (const Row &row : rows) {
        std::ofstream(path_) << row.file;
        EXPECT_EQ(saved(nullptr, true), row.msgnum) << row.file;
    }
    unlink(path_.c_str());
    EXPECT_EQ(saved(nullptr, true), 24621);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
}

// The real save program against the stand-in server, in a private network.
TEST_F(QxoraResSave, DISABLED_TheSaveProgramSavesTheFileToTheServer)
{
    // The save program speaks as the stand-in's application with its key.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start(111, {"--record-timeout", "0"})) << server.error();
    ASSERT_EQ(symlink(SAVE_PROG, save_.c_str()), 0);
    const std::string text = "QVR_QXPATH=/usr/sbin\n\nQVR_ORACLE_SID=orcl\nQVR_ORACLE_HOME=/u01/"
                             "app\nQVR_ORACLE_CONNECT_FILE=/u01/connect\n\n";
    std::ofstream(path_) << text;
    // What the save program starts with (this private process's own): the
    // test's root and the stand-in's application.
    const std::string env[] = {"KRIX_SYSROOT=" + root_,
                               "KRIX_SAVE_TEST_APPID=" + std::to_string(resdbt::StandIn::kAppid),
                               "KRIX_SAVE_TEST_NO_IMMEDIATE=1"};
    for (const std::string &e : env)
        ASSERT_EQ(qj_putenv2(e.c_str()), 0);
    val *extra = vallist_build("-s", "localhost", "-c", "localhost", "-a", "DIRECT_ACCESS=No", "-L",
                               nullptr);
    std::string error, output;
    EXPECT_EQ(saved(extra, true, &error, &output), 0) << error;
    vallist_free(extra);
    EXPECT_NE(server.proc.saved_sets().find(text), std::string::npos);
    EXPECT_NE(server.proc.read_file(QVRSIMD_INDEXD_LOG).find(path_), std::string::npos)
        << server.proc.read_file(QVRSIMD_INDEXD_LOG);
    server.proc.stop();
}

TEST(QxoraResSavePrivate, TheSaveProgramSavesTheFileToTheServer)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(
        "QxoraResSave.DISABLED_TheSaveProgramSavesTheFileToTheServer");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}

}  // namespace
