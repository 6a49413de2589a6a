// The WAL marks' directory in the temporary directory every user may write: taken only as the running user's own, a plant said at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
        tmp_ = find_qvrapps_tmpdir().shown();
        ASSERT_EQ(tmp_.rfind(root_, 0), 0u) << tmp_;
        ASSERT_EQ(system(("mkdir -p '" + tmp_ + "'").c_str()), 0);
        marks_ = tmp_ + "/ensb_walmarks." + std::to_string(geteuid());
        ssid_.sequence = 0x1234abcd;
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
    // Named by the save set's id, byte by byte in hex, so that the sweep finds it again.
    const std::string name = marks_ + "/000000000000000000000000cdab341200000000";
    EXPECT_EQ(testutil::read_file(name), "client\nappliance\n/wal/000000010000000000000001\n");
    ensb_walmark_drop(fd, ssid_);
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    // A copy whose path cannot be written into a mark goes without one, quietly.
    fields_.path = "wal/relative";
    EXPECT_EQ(take(&fd), "");
    EXPECT_EQ(fd, -1);
}

// The sweep takes only what no run holds: a dead run's partial mark goes, a
// live run's mark stays, and no descriptor is left behind.
TEST_F(EnsbWalmark, TheSweepRemovesADeadRunsPartialMarkAndKeepsAHeldOne)
{
    int fd = -1;
    EXPECT_EQ(take(&fd), "");
    ASSERT_GE(fd, 0);
    const std::string held = marks_ + "/000000000000000000000000cdab341200000000";
    const std::string dead = marks_ + "/.000000000000000000000000cdab341200000000.99999";
    std::ofstream(dead) << "client\n";
    const int open_before = testutil::open_fd_count();
    ensb_walmark_sweep(nullptr, 0, "client", "appliance");
    EXPECT_EQ(testutil::open_fd_count(), open_before);
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(testutil::read_file(held), "client\nappliance\n/wal/000000010000000000000001\n");
    ensb_walmark_drop(fd, ssid_);
}

// A mark's path is the copy the sweep may remove: only a plain absolute one is written or read.
TEST(EnsbWalmarkText, OnlyPlainAbsolutePathsAreWrittenAndRead)
{
    struct {
        const char *path;
        bool written;
    } rows[] = {
        {"/wal/000000010000000000000001", true},
        {"/a/b.partial", true},
        {"", false},
        {"/", false},
        {"wal/000000010000000000000001", false},
        {"/wal/", false},
        {"/wal//x", false},
        {"/wal/./x", false},
        {"/wal/../x", false},
        {"/wal/..", false},
        {"/.", false},
        {"/wal/x\n/y", false},
    };
    for (const auto &row : rows) {
        const ensb_walmark_fields f{"client", "appliance", row.path};
        const std::string text = ensb_walmark_text(f);
        const std::string made = std::string("client\nappliance\n") + row.path + "\n";
        EXPECT_EQ(text, row.written ? made : "") << row.path;
        ensb_walmark_fields back;
        EXPECT_EQ(ensb_walmark_parse(made, &back), row.written) << row.path;
        if (row.written) {
            EXPECT_EQ(back.path, row.path);
        }
    }
    ensb_walmark_fields back;
    const char *refused[] = {"", "client\nappliance\n/wal/x", "client\nappliance\n/wal/x\n\n",
                             "\nappliance\n/wal/x\n", "client\n\n/wal/x\n"};
    for (const char *text : refused)
        EXPECT_FALSE(ensb_walmark_parse(text, &back)) << text;
    EXPECT_FALSE(ensb_walmark_parse("c\nh\n/" + std::string(8192, 'x') + "\n", &back));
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
