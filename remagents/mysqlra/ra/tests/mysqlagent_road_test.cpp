// The recovery wizard's listings after a real MySQL backup: krixsave's MySQL
// image run (the stand-in mysqlbackup through the SBT library's MySQL
// build) into the stand-in server, then the agent's backup names and
// images of that client, the image's end LSN the one mysqlbackup reported.
// Runs inside a private network namespace, where the stand-in owns the
// port mapper.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qvr/lib/rap/locators.h"
#include "remagents/mysqlra/ra/tests/mysqlagent_fixture.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using namespace mysqlagent_test;

// Makes a real backup and then asks the agent to list it, so the listing is checked against data
// that the backup programs wrote and not against rows made up by the test. SetUp prepares the
// server's files and starts it, backup() builds a small MySQL tree and runs krixsave on it, and
// meb_end_lsns reads the expected LSN from the log of that run. The test itself is disabled by
// name, and MysqlAgentRoadPrivate runs it inside the private network.
class MysqlAgentRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside MysqlAgentRoadPrivate only";
        dir_ = testutil::make_temp_dir("mysqlagentroad.");
        std::string logs = find_qvrapps_logsdir().shown();
        // Creates the parent directories one by one: for "/a/b/c" it makes "/a" and "/a/b", and
        // the call after the loop makes the last. The search starts at 1 to pass over the leading
        // slash. Results are not checked, since a directory that already exists is no problem.
        for (size_t at = 1; (at = logs.find('/', at)) != std::string::npos; ++at)
            mkdir(logs.substr(0, at).c_str(), 0755);
        // World-writable with the sticky bit, less what the umask takes away, so programs under
        // other users can write logs there but not remove each other's.
        mkdir(logs.c_str(), 01777);
        // The module's programs authenticate with their built-in keys.
        for (const char *key : {"appkey.56", "appkey.60"})
            ASSERT_TRUE(server_.write_file(key, std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        // The directory has to be there before the index file is written into it.
        mkdir(server_.path("indexd").c_str(), 0755);
        ASSERT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        reslist *list = nullptr;
        resource res{attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr),
                     {}};
        reslist_add(&list, &res);
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        // Started last, when its keys, configuration, index and resource files are in place.
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        // Empty after a skip, when there is nothing to remove.
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // krixsave's MySQL image run of backup name inst1; its exit status.
    int backup()
    {
        const std::string meb = dir_ + "/meb", data = dir_ + "/data";
        for (const std::string &d : {meb, dir_ + "/lib", data, data + "/db1"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(FAKEMEB, (meb + "/mysqlbackup").c_str()), 0);
        // No server runs: the connector cannot load this library, so my.cnf answers.
        write("lib/libmysqlclient.so", "");
        write("data/ibdata1", std::string(300000, 'x'));
        write("data/db1/t1.ibd", std::string(70001, 'y'));
        const std::string cnf = write("my.cnf", "[client]\nuser=backup\npassword=pw\nport=3306\n"
                                                "[mysqld]\ndatadir=" +
                                                    data + "\n");
        const std::string cfg =
            write("mysql.cfg", "MYSQL_MEB_PATH = " + meb + "\nMYSQL_LIB_PATH = " + dir_ +
                                   "/lib\nMYSQL_CFG_FILE = " + cnf +
                                   "\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO
                                   "\nMYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = Default\n");
        // Stays at -1 unless the run sets it, so a command that never started cannot pass for
        // success. The output, stderr included, is kept in output_ for the test's failure message.
        int status = -1;
        output_ = testutil::run_output("cd '" + dir_ +
                                           "' && " KRIXSAVE
                                           " -T MySQL -s localhost -c localhost -z " +
                                           cfg + " 2>&1",
                                       &status);
        return status;
    }
    // Takes the rest of each log line that starts with "end_lsn ", which is 8 characters long:
    // "end_lsn 4096" gives "4096". A missing log gives no values.
    std::vector<std::string> meb_end_lsns()
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("end_lsn ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    gt_obj_t *list_request(const char *type, const char *backup = nullptr)
    {
        gt_obj_t *req = request(type);
        gt_obj_setstring(req, "MYSQLRA_QX_SERVER", "localhost");
        gt_obj_setstring(req, "MYSQLRA_QX_CLIENT", "localhost");
        if (backup)
            gt_obj_setstring(req, "backup_name", backup);
        return req;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, output_;
};

TEST_F(MysqlAgentRoad, DISABLED_ABackupOfTheMysqlRoadIsListed)
{
    ASSERT_EQ(backup(), 0) << output_;
    const auto ends = meb_end_lsns();
    // One run must report one end LSN, which makes ends[0] the value to hold the image against.
    ASSERT_EQ(ends.size(), 1u) << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    Host host;
    Console console(false, host.setup());
    {
        Answer a(console, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_NAME"));
        ASSERT_TRUE(a.ok()) << a.text();
        std::vector<std::string> names;
        for (gt_attrlist_t e : lists_of(a.first()->attrs, "backup_name"))
            names.push_back(string_of(e, "name") + "=" + string_of(e, "MYSQLRA_BACKUP_KIND"));
        // Only the image was backed up and no log set, hence DATA_ONLY.
        EXPECT_EQ(names, (std::vector<std::string>{"inst1=DATA_ONLY"}));
    }
    Answer a(console, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", "inst1"));
    ASSERT_TRUE(a.ok()) << a.text();
    auto images = lists_of(a.first()->attrs, "MYSQL_BACKUP_IMAGE_NAME");
    ASSERT_EQ(images.size(), 1u) << server_.read_file("indexd.log");
    // Only the start of the name is fixed; what follows the prefix differs from run to run.
    EXPECT_EQ(string_of(images[0], "MYSQL_BACKUP_IMAGE_NAME").rfind("inst1_full_whole_", 0), 0u);
    EXPECT_EQ(string_of(images[0], "MYSQL_BACKUP_END_LSN"), ends[0]);
    EXPECT_EQ(string_of(images[0], "MYSQL_BACKUP_BACKUP_LEVEL"), "Full");
    gt_val_t *size = nullptr;
    ASSERT_TRUE(gt_attrlist_firstval(images[0], "MYSQL_BACKUP_BACKED_UP_DB_SIZE", &size));
    // The exact size depends on what the backup writes, so the test asks only that it is not zero.
    EXPECT_GT(size->u.ul, 0u);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(MysqlAgentRoadPrivate, All)
{
    const qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("MysqlAgentRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // GoogleTest also reports success when a filter matches no test, so the output must show that
    // this one really ran and passed.
    EXPECT_NE(r.output.find("[       OK ] MysqlAgentRoad.DISABLED_ABackupOfTheMysqlRoadIsListed"),
              std::string::npos)
        << r.output;
}

}  // namespace
