// The Sybase recovery: the Open Client environment, the configuration file
// krixsybrestore reads (made exclusively, 0600, removed after the run) and
// the child's verdict, with a stand-in krixsybrestore beside the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "recover/da_job.h"
#include "recover/dasyb_recovery.h"
#include "testutil/testfiles.h"

namespace {

std::string joined(const val *list)
{
    std::string s;
    for (const val *v = list; v; v = v->next)
        s += std::string(s.empty() ? "" : " ") + v->text;
    return s;
}

class SybaseRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("sybrecov.");
        r_.parms().create(0);
        r_.parms().init(QXDA_Common_Parms_Defs);
        r_.parms().add(r_.getAppParmsDef());
        // A stand-in krixsybrestore found through PATH (this test program,
        // the recovery's command line, has no sibling of that name): it
        // keeps what it was handed and exits with the status in its STATUS
        // file.
        path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
        const std::string child = dir_ + "/krixsybrestore";
        std::ofstream(child) << "#!/bin/sh\n"
                                "echo \"$@\" >" +
                                    dir_ +
                                    "/args\n"
                                    "echo \"$SYBASE|$SYBASE_OCS|$LD_LIBRARY_PATH\" >" +
                                    dir_ +
                                    "/env\n"
                                    "stat -c %a \"$2\" >" +
                                    dir_ +
                                    "/mode\n"
                                    "cp \"$2\" " +
                                    dir_ +
                                    "/cfg\n"
                                    "exit $(cat " +
                                    dir_ + "/STATUS 2>/dev/null || echo 0)\n";
        chmod(child.c_str(), 0755);
        r_.setCommandLine(1, argv_);
    }
    void TearDown() override
    {
        setenv("PATH", path_.c_str(), 1);
        testutil::remove_tree(dir_);
    }

    DASybaseRecovery r_{5};
    std::string dir_, path_;
    char program_[32] = "/usr/sbin/krixrecover";
    char *argv_[2] = {program_, nullptr};
};

TEST_F(SybaseRecovery, TheLibraryPathTakesTheParentsThirdPartyDirectories)
{
    struct Row {
        const char *lib, *old, *entry;
    } rows[] = {{"/opt/sybase/OCS-15_0/lib", nullptr,
                 "LD_LIBRARY_PATH=/opt/sybase/OCS-15_0/lib:/opt/sybase/OCS-15_0/lib3p64:/opt/"
                 "sybase/OCS-15_0/lib3p"},
                {"lib", "/usr/old", "LD_LIBRARY_PATH=lib:/usr/old"}};
    for (const Row &row : rows) {
        if (row.old)
            setenv("LD_LIBRARY_PATH", row.old, 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        r_.parms().set("LD_LIBRARY_PATH", row.lib);
        r_.parms().set("SYBASE", "/opt/sybase");
        val *env = nullptr;
        EXPECT_EQ(r_.setEnvironmentVariables(&env), nullptr);
        EXPECT_EQ(joined(env), std::string(row.entry) + " SYBASE=/opt/sybase SYBASE_OCS=OCS-15_0");
        vallist_free(env);
    }
    unsetenv("LD_LIBRARY_PATH");
    DASybaseRecovery bare(5);
    bare.parms().create(0);
    bare.parms().init(QXDA_Common_Parms_Defs);
    bare.parms().add(bare.getAppParmsDef());
    val *env = nullptr;
    errinfo *err = bare.setEnvironmentVariables(&env);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 133115);
    bare.parms().set("LD_LIBRARY_PATH", "/l/lib");
    err = bare.setEnvironmentVariables(&env);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 133116);
    vallist_free(env);
}

TEST_F(SybaseRecovery, TheChildReadsAPrivateFileThatIsGoneAfterItsRun)
{
    setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
    const std::string dest = dir_ + "/stripes/new";
    r_.parms().set("LD_LIBRARY_PATH", "/opt/sybase/OCS-15_0/lib");
    r_.parms().set("SYBASE", "/opt/sybase");
    r_.parms().set("STRIPE_DEVICE_DEST", dest.c_str());
    r_.parms().set("SYBASE_USER", "sa");
    ASSERT_EQ(r_.setupApp(), nullptr);
    const std::string file = dest + "/sybtmp_restore_" + std::to_string(getpid()) + ".txt";
    EXPECT_EQ(r_.configFile(), file);
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01755u);
    EXPECT_EQ(joined(r_.childArguments()), "krixsybrestore -z " + file);
    ASSERT_EQ(r_.recoveryAppMain(), nullptr);
    EXPECT_EQ(testutil::read_file(dir_ + "/args"), "-z " + file + "\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/env"),
              "/opt/sybase|OCS-15_0|/opt/sybase/OCS-15_0/lib:/opt/sybase/OCS-15_0/lib3p64:/opt/"
              "sybase/OCS-15_0/lib3p\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/mode"), "600\n");
    const std::string cfg = testutil::read_file(dir_ + "/cfg");
    EXPECT_NE(cfg.find("Sybase {"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("\nSYBASE_USER=sa\n"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("DEBUG_LEVEL"), std::string::npos) << cfg;  // only what was set
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    r_.teardownApp();
    unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
}

TEST_F(SybaseRecovery, AFailingChildOrAPlantedFileFailsTheRun)
{
    setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
    r_.parms().set("LD_LIBRARY_PATH", "/l/lib");
    r_.parms().set("SYBASE", "/opt/sybase");
    r_.parms().set("STRIPE_DEVICE_DEST", dir_.c_str());
    std::ofstream(dir_ + "/STATUS") << "2\n";
    ASSERT_EQ(r_.setupApp(), nullptr);
    errinfo *err = r_.recoveryAppMain();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 133111);
    EXPECT_EQ(da_text(err), "The krixsybrestore exited with a non-zero return code: 512");
    EXPECT_NE(access(r_.configFile().c_str(), F_OK), 0);
    r_.teardownApp();
    // A name someone else made first (here a link) is never written through.
    const std::string planted = dir_ + "/sybtmp_restore_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), planted.c_str()), 0);
    DASybaseRecovery again(5);
    again.parms().create(0);
    again.parms().init(QXDA_Common_Parms_Defs);
    again.parms().add(again.getAppParmsDef());
    again.parms().set("LD_LIBRARY_PATH", "/l/lib");
    again.parms().set("SYBASE", "/opt/sybase");
    again.parms().set("STRIPE_DEVICE_DEST", dir_.c_str());
    err = again.setupApp();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136678);
    EXPECT_NE(access((dir_ + "/elsewhere").c_str(), F_OK), 0);
    // Nor removed: the run's end takes away only a file it made.
    again.teardownApp();
    struct stat st {};
    EXPECT_EQ(lstat(planted.c_str(), &st), 0);
    // A value that would break its line in two is refused, the file removed.
    unlink(planted.c_str());
    again.teardownApp();
    again.parms().set("SYBASE_USER", "sa\nQVR_SERVER=elsewhere");
    err = again.setupApp();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136678);
    EXPECT_NE(access(planted.c_str(), F_OK), 0);
    unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
}

}  // namespace
