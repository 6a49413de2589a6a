// The WAL marks' directory in the temporary directory every user may write: taken only as the running user's own, a plant said at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ensemblo/ensb_walmark.h"
#include "liblocal/core/qjsyspaths.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

class EnsbWalmark : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("walmark.");
        ASSERT_FALSE(root_.empty());
        qj_set_sysroot(root_);
        tmp_ = find_qvrapps_tmpdir();
        ASSERT_EQ(tmp_.rfind(root_, 0), 0u) << tmp_;
        ASSERT_EQ(system(("mkdir -p '" + tmp_ + "'").c_str()), 0);
        marks_ = tmp_ + "/ensb_walmarks." + std::to_string(geteuid());
        ssid_.sequence = 7;
    }
    void TearDown() override
    {
        qj_set_sysroot("");
        testutil::remove_tree(root_);
    }
    // Takes a mark with a level-0 logger; what the log says.
    std::string take(int *fd)
    {
        const std::string log = root_ + "/take" + std::to_string(logs_++) + ".log";
        tqv_logger_t logger = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE, 0);
        *fd = ensb_walmark_take(logger, ssid_, fields_);
        tqv_logger_destroy(logger);
        return testutil::read_file(log);
    }
    std::string root_, tmp_, marks_;
    qjui_t ssid_{};
    ensb_walmark_fields fields_{"client", "appliance", "/wal/000000010000000000000001"};
    int logs_ = 0;
};

TEST_F(EnsbWalmark, TheRunsMarkIsMadeInItsOwnPrivateDirectory)
{
    int fd = -1;
    EXPECT_EQ(take(&fd), "");
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(lstat(marks_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ensb_walmark_drop(fd, ssid_);
    // A copy whose path cannot be written into a mark goes without one, quietly.
    fields_.path = "wal/relative";
    EXPECT_EQ(take(&fd), "");
    EXPECT_EQ(fd, -1);
}

TEST_F(EnsbWalmark, APlantedDirectoryTurnsTheMarksOffAndSaysSoAtLevelZero)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string room = root_ + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        testutil::planted plant(row.kind, marks_, room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        int fd = -1;
        const std::string said = take(&fd);
        EXPECT_EQ(fd, -1) << row.name;
        EXPECT_NE(said.find("The WAL mark directory '" + marks_ +
                            "' is not the running user's own"),
                  std::string::npos)
            << row.name << ": " << said;
        EXPECT_NE(said.find("is archived without a mark."), std::string::npos) << said;
        EXPECT_EQ(plant.changed(), "") << row.name;
        ASSERT_EQ(system(("rm -rf '" + marks_ + "'").c_str()), 0);
    }
    // The user's own directory that others may enter is not trusted either.
    ASSERT_EQ(mkdir(marks_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(marks_.c_str(), 0755), 0);
    int fd = -1;
    EXPECT_NE(take(&fd).find("is not the running user's own"), std::string::npos);
    EXPECT_EQ(fd, -1);
}

}  // namespace
