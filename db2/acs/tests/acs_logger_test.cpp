// The ACS logger: silent without a logger, the log file made with mode
// 0644, texts written unchanged, levels and entry/exit lines.
#include "db2/acs/acs_logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

TEST(AcsLogger, CallsWithoutALoggerDoNothing)
{
    close_logger();
    enter_function("f()");
    exit_function("f()");
    log_mesg("text", 0);
    log_errinfo(msg_create(1, 5, "x"));
    log_fmt(0, "%d", 1);
    EXPECT_EQ(get_logger(), nullptr);
    close_logger();
}

TEST(AcsLogger, WritesTextsUnchangedByLevelWithEntryAndExitLines)
{
    const std::string dir = testutil::make_temp_dir("acslog");
    std::string path = dir + "/sub.log";
    const int fds = testutil::open_fd_count();
    ASSERT_EQ(create_logger(7, path.data(), 0, 0), nullptr);
    ASSERT_NE(get_logger(), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    {
        AcsTrace t("db2ACSInitialize()");
        log_mesg("keep %s and %d as they are", 0);
        log_mesg("too detailed", 5);
        log_errinfo(msg_create(68201, 53000, "ERROR:The DB2 ACS Info handle is NULL."));
    }
    close_logger();
    EXPECT_EQ(get_logger(), nullptr);
    EXPECT_EQ(testutil::open_fd_count(), fds) << "the log's descriptors outlive its logger";
    log_mesg("after close", 0);
    const std::string text = testutil::read_file(path);
    EXPECT_NE(text.find("db2ACSInitialize(): Entering."), std::string::npos) << text;
    EXPECT_NE(text.find("db2ACSInitialize(): Exiting."), std::string::npos) << text;
    EXPECT_NE(text.find("keep %s and %d as they are"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR:The DB2 ACS Info handle is NULL."), std::string::npos) << text;
    EXPECT_NE(text.find("(pid = "), std::string::npos) << text;
    EXPECT_EQ(text.find("too detailed"), std::string::npos) << text;
    EXPECT_EQ(text.find("after close"), std::string::npos) << text;
    // A log an earlier run left with another mode is 0644 again.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(create_logger(7, path.data(), 0, 0), nullptr);
    close_logger();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    testutil::remove_tree(dir);
}

// The log's name (time and process id in the shared logs directory) may be
// taken first: a link to root's 0600 key keeps its mode and bytes, another
// user's file or directory or FIFO is left as it was, and the run logs into
// a file of its own, mode 0644, beside it.
TEST(AcsLogger, APlantAtTheLogsNameCostsOnlyTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    const std::string dir = testutil::make_temp_dir("acsplant");
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string room = dir + "/room" + std::to_string(n);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        std::string path = dir + "/libkrixdb2_acs_cat_DB2_" + std::to_string(n++) + ".log";
        testutil::planted plant(row.kind, path, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        ASSERT_EQ(create_logger(7, path.data(), 0, 0), nullptr) << row.name;
        log_mesg("a line of the run", 0);
        close_logger();
        EXPECT_EQ(plant.changed(), "") << row.name;
        struct stat st {};
        ASSERT_EQ(lstat((path + ".0").c_str(), &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_NE(testutil::read_file(path + ".0").find("a line of the run"), std::string::npos);
    }
    testutil::remove_tree(dir);
}

TEST(AcsLogger, EveryTypeMakesATQVLoggerAndAnEmptyPathFails)
{
    for (int type : {0, 1, 2, -4}) {
        LoggerFactory f(type);
        EXPECT_EQ(f.getLoggerType(), type);
        ILogger *l = f.createLoggerInstace();
        EXPECT_NE(dynamic_cast<TQVLogger *>(l), nullptr);
        delete l;
    }
    std::string bad;  // the module logger takes no empty destination
    errinfo *e = create_logger(1, bad.data(), 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 125469);
    close_logger();
}

}  // namespace
