// The MySQL recovery end to end: krixsave backs a data directory up through
// the stand-in mysqlbackup and libkrixmeb into the stand-in server;
// krixrecover, from a "QVR recover" resource, runs the krixmysqlrestore
// beside it with a private configuration file under its job, which
// extracts the image byte for byte. A backup that does not exist fails the
// recovery and its job. Runs inside a private network namespace, where the
// stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace mysql_recover_road {

struct Outcome {
    int status = -1;
    std::string output;
};

class MySQLRecoverRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside MySQLRecoverRoadPrivate only";
        dir_ = testutil::make_temp_dir("mysqlrecover.");
        const std::string root = getenv("KRIX_SYSROOT") ? getenv("KRIX_SYSROOT") : "";
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            const std::string path = d;
            for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
                mkdir(path.substr(0, at).c_str(), 0755);
            mkdir(path.c_str(), 01777);
        }
        // krixmysqlrestore's default SBT library, in the system root.
        for (const std::string &d : {root + "/usr", root + "/usr/lib", root + "/usr/sbin"})
            mkdir(d.c_str(), 0755);
        // The client connector krixsave starts, from the system root's sbin.
        symlink(KRIXMYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str());
        unlink((root + "/usr/lib/libkrixmeb.so").c_str());
        ASSERT_EQ(symlink(KRIXMEB_SO, (root + "/usr/lib/libkrixmeb.so").c_str()), 0);
        for (const std::string &d : {std::string("/meb"), std::string("/lib"), std::string("/work"),
                                     std::string("/data"), std::string("/data/db1")})
            mkdir((dir_ + d).c_str(), 0755);
        ASSERT_EQ(symlink(FAKEMEB, (dir_ + "/meb/mysqlbackup").c_str()), 0);
        write("lib/libmysqlclient.so", "");
        std::string bytes(300000, '\0');
        uint32_t x = 11;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        write("data/ibdata1", bytes);
        write("data/db1/t1.ibd", bytes.substr(0, 70001));
        cnf_ = write("my.cnf", "[client]\nuser=backup\npassword=pw\nport=3306\n[mysqld]\ndatadir=" +
                                   dir_ + "/data\n");
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("jobd.conf", "parent 4242\n"));
        mkdir(server_.path("indexd").c_str(), 0755);
        ASSERT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 purge\n"));
        const std::string common = "MYSQL_OS_USER: root; MYSQL_BACKUP_DIR: \"" + dir_ +
                                   "/work\"; MYSQL_CFG_FILE: \"" + cnf_ + "\"; MYSQL_MEB_PATH: \"" +
                                   dir_ +
                                   "/meb\"; MYSQL_INNODB_LOG_FILE_SIZE: 48M; "
                                   "MYSQL_PREPARE_OPERATION: FALSE; ";
        reslist *list = nullptr;
        for (attr *a :
             {resdbt::attrs_of("QVR", {{"name", "localhost"}}),
              resdbt::attrs_of("QVRLA",
                               {{"name", "localhost"}, {"Multi-subnet state", "Disabled"}}),
              resdbt::attrs_of("QVR recover", {{"name", "R"},
                                               {"application information",
                                                (common + "MYSQL_BACKUP_NAME: inst1;").c_str()}}),
              resdbt::attrs_of("QVR recover",
                               {{"name", "NONE"},
                                {"application information",
                                 (common + "MYSQL_BACKUP_NAME: nothing;").c_str()}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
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
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    Outcome run(const std::string &command)
    {
        int status = -1;
        Outcome o;
        o.output = testutil::run_output("cd '" + dir_ +
                                            "' && ASAN_OPTIONS=detect_leaks=0 "
                                            "KRIX_RECOVER_CHILD_POLL_MS=100 QVR_QXPATH=" KRIXMEB_DIR
                                            "/ timeout 600 " +
                                            command + " 2>&1",
                                        &status);
        o.status = status;
        return o;
    }
    std::vector<std::string> jobs(const std::string &type)
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(type + "\t", 0) == 0)
                out.push_back(line);
        return out;
    }
    std::string dir_, cnf_;
    qvrsimd_test::Proc server_;
};

TEST_F(MySQLRecoverRoad, DISABLED_AnExtractionRunsTheRealRestoreUnderTheRecoveryJob)
{
    const Outcome saved = run(
        KRIXSAVE " -T MySQL -s localhost -c localhost -z " +
        write("backup.cfg", "MYSQL_MEB_PATH = " + dir_ + "/meb\nMYSQL_LIB_PATH = " + dir_ +
                                "/lib\nMYSQL_CFG_FILE = " + cnf_ +
                                "\nMYSQL_SBT_LIB_PATH = " KRIXMEB_SO
                                "\nMYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = "
                                "Default\nQVR_BACKUP_LEVEL = full\n"));
    ASSERT_EQ(saved.status, 0) << saved.output;
    const Outcome o = run(KRIXRECOVER " -c localhost -s localhost -g R -T MySQL");
    EXPECT_EQ(o.status, 0) << o.output << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    // The extraction holds the saved files as they were.
    const std::string found = testutil::run_output("find '" + dir_ + "/work' -name ibdata1");
    ASSERT_FALSE(found.empty()) << testutil::run_output("find '" + dir_ + "/work'");
    const std::string extracted = found.substr(0, found.find('\n'));
    EXPECT_TRUE(testutil::read_file(extracted) == testutil::read_file(dir_ + "/data/ibdata1"));
    const std::string meb = testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    EXPECT_NE(meb.find("arg extract"), std::string::npos) << meb;
    // krixmysqlrestore ran under the recovery's job (-j), and its file went:
    // the job after krixrecover's registration names it as the parent.
    std::istringstream log(server_.read_file("jobd.log"));
    std::string id;
    bool next_is_recover = false, child_of_recover = false;
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("60\t", 0) == 0) {
            next_is_recover = line.find("\ttype=3\t") != std::string::npos &&
                              line.find("name=krixrecover") != std::string::npos;
            child_of_recover |= !id.empty() &&
                                line.find("\tparent=" + id + "\t") != std::string::npos;
        } else if (line.rfind("230\t", 0) == 0 && next_is_recover) {
            id = line.substr(line.find("query=job id=") + 13);
            next_is_recover = false;
        }
    }
    EXPECT_FALSE(id.empty()) << server_.read_file("jobd.log");
    EXPECT_TRUE(child_of_recover) << server_.read_file("jobd.log");
    EXPECT_EQ(testutil::run_output("ls -A '" + std::string(find_qvrapps_tmpdir().shown()) +
                                   "' | grep -c 'MySQL.*\\.cfg$'"),
              "0\n");
    const std::vector<std::string> ends = jobs("90");
    ASSERT_FALSE(ends.empty());
    EXPECT_NE(ends.back().find("completion status=succeeded"), std::string::npos) << ends.back();
    EXPECT_NE(o.output.find("The recovery completed successfully."), std::string::npos) << o.output;

    // A name without backups fails krixmysqlrestore, the recovery and its job.
    const Outcome none = run(KRIXRECOVER " -c localhost -s localhost -g NONE -T MySQL");
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("The 'krixmysqlrestore' command returned an unexpected result"),
              std::string::npos)
        << none.output;
    EXPECT_NE(jobs("90").back().find("completion status=failed"), std::string::npos);
}

TEST(MySQLRecoverRoadPrivate, Extraction)
{
    qvrsimd_test::expect_private_run_passes("MySQLRecoverRoad.DISABLED_*");
}

}  // namespace mysql_recover_road
