// krixsave's Sybase ASE run as a program against the stand-in server and
// the stand-in Open Client libraries: the child with the library path, the
// pool's logins, the dump statements the scripted ASE server records, the
// lock files, and the index entries and stripe summaries at the server.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/rap/locators.h"
#include "sybase/syb_bsa.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

class SybRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SybRunPrivate only";
        dir_ = testutil::make_temp_dir("sybrun.");
        for (const std::string &d : {std::string(find_qvrapps_logsdir()),
                                     std::string(find_qvrapps_tmpdir())}) {
            for (size_t at = 1; (at = d.find('/', at)) != std::string::npos; ++at)
                mkdir(d.substr(0, at).c_str(), 0755);
            mkdir(d.c_str(), 01777);
        }
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        fixture_ = dir_ + "/fixture";
        log_ = dir_ + "/ocs.log";
        write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                         "db master 1 0 0 0 0\ndb pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\n");
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // The run's configuration: this host as server and client, the
    // stand-in libraries' directory as the Open Client library path.
    std::string config(const std::string &own)
    {
        return write("syb.cfg", "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                    dir_ + "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                    "\n" + own);
    }
    Outcome run(const std::string &args)
    {
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && env FAKEOCS_FIXTURE='" + fixture_ + "' FAKEOCS_LOG='" + log_ +
            "' strace -f -qq -s 512 -e trace=execve -o '" + dir_ + "/execve.log' " KRIXSAVE " " + args +
            " >krixsave.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    std::vector<std::string> ocs(const std::string &prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(testutil::read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
        return lines;
    }
    // The objects the server holds for owner SYBASE under space and path.
    std::vector<ObjectDescriptor> objects(const char *space, const char *path, uint32_t type)
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        BSA_Handle handle = 0;
        if (BSAInit(&handle, &token, &owner, env.data()) != 0)
            return {};
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "SYBASE");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "%s", path);
        q.copyType = BSACopyType_BACKUP;
        q.objectType = type;
        std::vector<ObjectDescriptor> found = testutil::xbsa_query_all(handle, &q);
        BSATerminate(handle);
        return found;
    }
    qvrsimd_test::Proc server_;
    std::string dir_, fixture_, log_;
};

// The headline: a scheduled full backup of instance ASE1 with parallelism 2
// in stripe mode.
TEST_F(SybRun, DISABLED_FullBackupOfAnInstanceDumpsEveryDatabaseStriped)
{
    const std::string cfg = config("QVR_PARALLELISM = 2\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    // The parent re-ran krixsave as its child with "-P 1" first.
    const std::string execve = testutil::read_file(dir_ + "/execve.log");
    EXPECT_NE(execve.find("[\"" KRIXSAVE "\", \"-P\", \"1\", \"-L\", \"-T\", \"Sybase\""),
              std::string::npos)
        << execve;
    // One login of the run, two of the pool.
    EXPECT_EQ(ocs("login server=ASE1 user=sa").size(), 3u) << testutil::read_file(log_);
    const std::string tmp = find_qvrapps_tmpdir();
    std::vector<std::string> dumps = ocs("sql dump database");
    ASSERT_EQ(dumps.size(), 3u) << testutil::read_file(log_);
    for (const std::string &line : dumps) {
        const size_t at = line.find(" to \"qvrsyb::");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string db = line.substr(18, line.find(' ', 18) - 18);
        const std::string spec = line.substr(at + 4, line.find('"', at + 5) - at - 3);
        const std::string prefix = "\"qvrsyb::" + db + ".." + (db == "master" ? "1" : db == "pubs2" ? "4" : "5") + ".2." + tmp + "/sybtmp_";
        EXPECT_EQ(spec.rfind(prefix, 0), 0u) << spec;
        EXPECT_EQ(line, "sql dump database " + db + " to " + spec + " stripe on " + spec + " ");
    }
    // Each full dump empties the log afterwards.
    EXPECT_EQ(ocs("sql dump transaction pubs2 with truncate_only").size(), 1u);
    // The env file, the flag file and the lock files are gone.
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("sybtmp_") == std::string::npos);
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("syb_flag_") == std::string::npos);
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("_full.lock") == std::string::npos);
    // The entries and the summaries reached the server.
    EXPECT_EQ(objects("/", "/", BSAObjectType_DIRECTORY).size(), 1u);
    EXPECT_EQ(objects("/ASE1", "/", BSAObjectType_DIRECTORY).size(), 1u);
    for (const char *db : {"/master", "/pubs2", "/sales"}) {
        std::vector<ObjectDescriptor> summary = objects("/ASE1", db, BSAObjectType_ANY);
        ASSERT_EQ(summary.size(), 1u) << db;
        EXPECT_STREQ(summary[0].objectInfo, "full:2") << db;
    }
    EXPECT_NE(o.output.find("SUMMARY OF SYBASE BACKUP"), std::string::npos) << o.output;
}

TEST(SybRunPrivate, FullBackup)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_Full*");
}

}  // namespace
