// The number of save streams and each child's command line, and the child's
// reading of the segment list it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/lotus_child.h"
#include "backup/lotus/lotus_shm.h"
#include "testutil/testfiles.h"

namespace {

TEST(LotusChild, StreamCountFromServerClientAndUser)
{
    struct Row {
        int server, client, user, streams;
    } rows[] = {
        {-1, -1, 0, 4}, {4, -1, 8, 4}, {4, -1, 2, 2}, {6, 3, 0, 3}, {2, 3, 0, 2},
        {-1, 5, 0, 5},  {-1, 9, 3, 3}, {0, -1, 0, 1}, {-1, 0, 0, 1}, {0, -1, 3, 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(notes_choose_stream_count(r.server, r.client, r.user), r.streams)
            << r.server << " " << r.client << " " << r.user;
}

class LotusChildArgs : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotuschild");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        record_.logger = logger_;
        record_.saveChild = NOTES_MODE_PARENT;
        ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 0), nullptr);
        record_.bHandle->numSS = 3;
        record_.bHandle->numBItem = 10;
        ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record_, getpid()), nullptr);
    }
    void TearDown() override
    {
        notes_save_free_shared_memory(&record_);
        free(record_.crid);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_save record_;
};

TEST_F(LotusChildArgs, ChildrenGetTheSegmentsTheirOffsetAndTheRebuiltRestartId)
{
    record_.crid = strdup("777");
    record_.crseq = 3;
    record_.crstep = 901;
    const std::string list = notes_shm_list_text(&record_);
    const std::string expected = "QVR_NOTES_SHM_LIST=" + std::string(record_.bHandleSegment->name) + ",3217," +
                                 record_.ssItemSegment->name + "," + std::to_string(3 * 176 + 24) + "," +
                                 record_.backupItemSegment->name + "," + std::to_string(10 * 4376 + 24);
    EXPECT_EQ(list, expected);
    std::vector<std::string> args = {"krixsave", "-s", "srv", "-P", "1", "-k", "ext:0.1.900.0", "-g", "Default", "-P"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    EXPECT_EQ(notes_child_argv(&record_, "/usr/sbin/krixsave", false, 2, static_cast<int>(argv.size()), argv.data()),
              (std::vector<std::string>{"/usr/sbin/krixsave", "-T", "Lotus", "-P", "2", "-a", list, "-a",
                                        "QVR_NOTES_CHILD_OFFSET=2", "-s", "srv", "-k", "ext:777.3.901.0", "-g",
                                        "Default"}));
    EXPECT_EQ(notes_child_argv(&record_, "", true, 0, 1, argv.data()),
              (std::vector<std::string>{"krixsave", "-T", "Lotus", "-P", "2", "-a", list, "-n", "-a",
                                        "QVR_NOTES_CHILD_OFFSET=0"}));
    // What the child reads back: the parent's own segments.
    std::string names[3];
    uint64_t sizes[3] = {};
    ASSERT_TRUE(notes_parse_shm_list(list.c_str() + strlen("QVR_NOTES_SHM_LIST="), names, sizes));
    EXPECT_EQ(names[0], record_.bHandleSegment->name);
    EXPECT_EQ(sizes[2], 10u * 4376 + 24);
}

TEST(LotusChild, SegmentListsThatAreNotSixGoodFieldsAreRefused)
{
    std::string names[3];
    uint64_t sizes[3];
    for (const char *bad : {"", "sysv:semid 1,3217", "sysv:semid 1,3217,sysv:semid 2,200,sysv:semid 3",
                            "sysv:semid 1,3217,sysv:semid 2,200,sysv:semid 3,4400,extra",
                            "sysv:semid 1,32x7,sysv:semid 2,200,sysv:semid 3,4400",
                            "sysv:semid 1,0,sysv:semid 2,200,sysv:semid 3,4400",
                            ",3217,sysv:semid 2,200,sysv:semid 3,4400",
                            "sysv:semid 1,99999999999999999999999,b,1,c,1"})
        EXPECT_FALSE(notes_parse_shm_list(bad, names, sizes)) << bad;
    EXPECT_FALSE(notes_parse_shm_list(nullptr, names, sizes));
    ASSERT_TRUE(notes_parse_shm_list("mmap:/tmp/h,3217,mmap:/tmp/s,200,mmap:/tmp/b,4400", names, sizes));
    EXPECT_EQ(names[1], "mmap:/tmp/s");
    EXPECT_EQ(sizes[0], 3217u);
}

}  // namespace
