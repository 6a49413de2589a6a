// krixdb2logfetch's command line and checks before any retrieval: each
// refused run ends with its status and message, and leaves no
// configuration file of its own behind. No server is asked (none runs).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testutil/testfiles.h"

namespace logfetch_command {

class LogFetchCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2logfetchcmd");
        root_ = dir_ + "/root";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/apps/tmp'").c_str()), 0);
    }
    void TearDown() override
    {
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    int run(const std::string &args)
    {
        const std::string cmd = "cd '" + dir_ + "' && KRIX_SYSROOT='" + root_ + "' " +
                                KRIXDB2LOGFETCH + " " + args + " >out 2>&1 </dev/null";
        int status = system(cmd.c_str());
        said_ = testutil::read_file(dir_ + "/out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string dir_, root_, said_;
};

TEST_F(LogFetchCommand, RefusedRunsEndWithTheirStatusAndMessage)
{
    std::ofstream(dir_ + "/plain") << "x";
    std::ofstream(dir_ + "/noinst.cfg") << "DB2_ALIAS=sample\n";
    std::ofstream(dir_ + "/badnode.cfg") << "DB2_ALIAS=sample\nDB2INSTANCE=db2inst1\n"
                                            "DB2_NODE_NUM=x1\n";
    struct Row {
        const char *args;
        int status;
        const char *says;
    } rows[] = {
        {"", 1, "usage: krixdb2logfetch [<options>]"},
        {"--help", 0, "usage: krixdb2logfetch [<options>]"},
        {"-Q -a s -I i", 1, "krixdb2logfetch: unknown option -Q"},
        {"--bogus -a s -I i", 1, "krixdb2logfetch: unknown option --bogus"},
        // The run's configuration file is a line-based file the vendor
        // library reads: a line break in a value is refused, never written.
        {"-a 'sa\nmple' -I i -S 1 -E 1", 255, "'DB2_ALIAS' holds a line break"},
        {"-a s -I 'db2\rinst1' -S 1 -E 1", 255, "'DB2_NODE_NAME' holds a line break"},
        {"-a s -I i -s 'local\nhost' -S 1 -E 1", 255, "'QVR_SERVER' holds a line break"},
        {"-S 12x -a s -I i", 255, "\"12x\" is not a valid argument."},
        {"-S 10000000 -a s -I i", 255, "10000000 must be within the range[0,9999999]."},
        {"-C 99999999x", 255, "Invalid integer."},
        {"-N -2 -a s -I i", 1, "The node number -2 is invalid."},
        {"-I '' -a s", 255, "DB2 instance is not defined."},
        {"-a s -I i extra", 1, "krixdb2logfetch: unexpected argument extra"},
        {"-a s", 255, "Mandatory DB2 instance name is not provided."},
        {"-I db2inst1", 255, "Mandatory DB2 database name is not provided."},
        {"-z noinst.cfg", 255, "Mandatory DB2 instance name is not provided."},
        {"-z badnode.cfg", 255, "The node number x1 is invalid."},
        {"-z missing.cfg -a s -I i", 255, "Unable to find the configuration file 'missing.cfg'."},
        {"-a s -I i -s localhost -d plain", 255, "Destination 'plain' is not a directory."},
        {"-a s -I i -s localhost -S 7 -E 3", 255, "The end log cannot be before the start log."},
        // -D sets the debug level: the run's debug lines are written.
        {"-D 9 -a s -I i -s localhost -S 7 -E 3", 255, "Using 8MB buffer size."},
        {"-a s -I i -s no-such-host.invalid", 255, "The server is invalid: no-such-host.invalid."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        EXPECT_EQ(run(row.args), row.status) << said_;
        EXPECT_NE(said_.find(row.says), std::string::npos) << said_;
        EXPECT_EQ(system(("test -z \"$(ls -A '" + root_ + "/qvr/apps/tmp')\"").c_str()), 0)
            << "a configuration file was left";
    }
}

// The run's messages reach the DB2 message log of the applications' log
// directory (0644), not standard error alone.
TEST_F(LogFetchCommand, ItsMessagesReachTheDb2MessageLog)
{
    const std::string logs = root_ + "/qvr/apps/logs";
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    EXPECT_EQ(run("-a s"), 255) << said_;
    const std::string log = logs + "/krix_db2.messages." + std::to_string(getuid()) + ".raw";
    EXPECT_NE(testutil::read_file(log).find("Mandatory DB2 instance name is not provided."),
              std::string::npos)
        << said_;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(LogFetchCommand, AMissingDestinationIsCreated)
{
    // A library that does not load: the checks passed, the run fails.
    std::ofstream(dir_ + "/lib.cfg") << "DB2_ALIAS=sample\nDB2INSTANCE=db2inst1\n"
                                        "DB2_VENDOR_LIB_PATH="
                                     << dir_ << "/nowhere.so\n";
    EXPECT_EQ(run("-z lib.cfg -s localhost -S 1 -E 1 -d new/logs"), 255) << said_;
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/new/logs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(said_.find("dlopen(NULL): failure = "), std::string::npos) << said_;
}

}  // namespace logfetch_command
