// The number of save streams and each child's command line, and the child's
// reading of the segment list it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

TEST(LotusChild, StreamCountFromServerClientAndUser)
{
    struct Row {
        int server, client, user, streams;
    } rows[] = {
        {-1, -1, 0, 4}, {4, -1, 8, 4}, {4, -1, 2, 2}, {6, 3, 0, 3},  {2, 3, 0, 2},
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
    const std::string expected = "QVR_NOTES_SHM_LIST=" + std::string(record_.bHandleSegment->name) +
                                 ",3217," + record_.ssItemSegment->name + "," +
                                 std::to_string(3 * 176 + 24) + "," +
                                 record_.backupItemSegment->name + "," +
                                 std::to_string(10 * 4376 + 24);
    EXPECT_EQ(list, expected);
    std::vector<std::string> args = {"krixsave",      "-s", "srv",     "-P", "1", "-k",
                                     "ext:0.1.900.0", "-g", "Default", "-P"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    EXPECT_EQ(notes_child_argv(&record_, "/usr/sbin/krixsave", false, 2,
                               static_cast<int>(argv.size()), argv.data()),
              (std::vector<std::string>{"/usr/sbin/krixsave", "-T", "Lotus", "-P", "2", "-a", list,
                                        "-a", "QVR_NOTES_CHILD_OFFSET=2", "-s", "srv", "-k",
                                        "ext:777.3.901.0", "-g", "Default"}));
    EXPECT_EQ(notes_child_argv(&record_, "", true, 0, 1, argv.data()),
              (std::vector<std::string>{"krixsave", "-T", "Lotus", "-P", "2", "-a", list, "-n",
                                        "-a", "QVR_NOTES_CHILD_OFFSET=0"}));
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
    for (const char *bad :
         {"", "sysv:semid 1,3217", "sysv:semid 1,3217,sysv:semid 2,200,sysv:semid 3",
          "sysv:semid 1,3217,sysv:semid 2,200,sysv:semid 3,4400,extra",
          "sysv:semid 1,32x7,sysv:semid 2,200,sysv:semid 3,4400",
          "sysv:semid 1,0,sysv:semid 2,200,sysv:semid 3,4400",
          ",3217,sysv:semid 2,200,sysv:semid 3,4400",
          "sysv:semid 1,99999999999999999999999,b,1,c,1"})
        EXPECT_FALSE(notes_parse_shm_list(bad, names, sizes)) << bad;
    EXPECT_FALSE(notes_parse_shm_list(nullptr, names, sizes));
    ASSERT_TRUE(
        notes_parse_shm_list("mmap:/tmp/h,3217,mmap:/tmp/s,200,mmap:/tmp/b,4400", names, sizes));
    EXPECT_EQ(names[1], "mmap:/tmp/s");
    EXPECT_EQ(sizes[0], 3217u);
}

}  // namespace

namespace {

TEST_F(LotusChildArgs, AChildMapsWhatItsCommandLineNamesAndRefusesTheRest)
{
    snprintf(record_.bHandle->server, sizeof record_.bHandle->server, "srv1");
    snprintf(record_.bHandle->client, sizeof record_.bHandle->client, "cl1");
    record_.bHandle->scheduled = 1;
    initSaveSetSlots(3, record_.ssItems, "NOTES:", nullptr);
    const std::string value = notes_shm_list_text(&record_).substr(strlen("QVR_NOTES_SHM_LIST="));
    const std::string h = record_.bHandleSegment->name, s = record_.ssItemSegment->name,
                      b = record_.backupItemSegment->name;
    struct Row {
        std::string list;
        const char *offset;
        int msgnum;  // 0: mapped
    } rows[] = {
        {value, "2", 0},
        {value, "3", 79801},
        {h + ",3217," + s + ",552", "0", 79800},
        {h + ",3216," + s + ",552," + b + ",43784", "0", 79800},
        {h + ",3217," + s + ",200," + b + ",43784", "2", 79801},
        {h + ",3217," + s + ",552," + b + ",4400", "0", 79802},
        {h + ",3217," + s + ",552,sysv:semid 999999999,43784", "0", 79802},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list + " " + row.offset);
        record_.bHandle->abort = 0;
        tqv_parms_list_t *parms = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms, "QVR_NOTES_SHM_LIST", row.list.c_str()), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms, "QVR_NOTES_CHILD_OFFSET", row.offset), nullptr);
        notes_save child;
        notes_save_init(&child, logger_);
        child.tqv_parms_list = parms;
        child.saveChild = NOTES_MODE_CHILD;
        errinfo *e = notes_child_map_shared_memory(&child);
        EXPECT_EQ(e ? e->structext.id : 0, row.msgnum);
        if (!row.msgnum) {
            EXPECT_STREQ(child.server, "srv1");
            EXPECT_STREQ(child.client, "cl1");
            EXPECT_EQ(child.scheduled, 1u);
            EXPECT_EQ(child.childOffset, 2);
            EXPECT_STREQ(child.ssItems[2].ssName, "NOTES:_2");
            child.backupItems[9].state = BML_ITEM_TAKEN;
            EXPECT_EQ(record_.backupItems[9].state, BML_ITEM_TAKEN);
            record_.backupItems[9].state = BML_ITEM_FREE;
        }
        EXPECT_EQ(record_.bHandle->abort, row.msgnum == 79802 ? 1u : 0u);
        notes_save_destroy(&child);  // detaches only
        tqv_parms_list_destroy(parms);
    }
    EXPECT_EQ(record_.bHandle->numSS, 3);
}

}  // namespace
