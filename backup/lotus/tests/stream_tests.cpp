// The XBSA environment a save-stream child opens its session with, from the
// shared handle, its stream slot and the run's parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/txnlog/notes_logchild.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/tqv_parm_defs.h"

namespace {

// Ordinary members stand where the shared memory would be, so a test can set the handle and the
// slot directly. env() then runs setEnv and returns its entries in order; the parameters and the
// session are the other two sources.
class LotusStreamEnv : public testing::Test {
protected:
    void SetUp() override
    {
        parms_ = tqv_parms_list_create(nullptr, 0);
        // Both tables are needed, since the Lotus and the common parameters are defined apart. The
        // first call sets the list up and the second adds to it.
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
        record_.tqv_parms_list = parms_;
        record_.bHandle = &bh_;
        record_.ssItems = &ss_;
        // With the level unset no QVR_BACKUP_LEVEL entry is made.
        bh_.level = NOTES_LEVEL_UNSET;
        Notes_session = &session_;
    }
    void TearDown() override
    {
        // The global must not outlive the session_ member it points to.
        Notes_session = nullptr;
        tqv_parms_list_destroy(parms_);
    }
    // The entries setEnv made, or "101" when it failed.
    std::vector<std::string> env(int start = 0)
    {
        char *slots[NOTES_SS_ENV_SLOTS] = {};
        // Fills the first slots with dummy entries, so that setEnv starts at a chosen position and
        // can be made to run out of room.
        for (int i = 0; i < start; ++i)
            setSSEnv(slots, "X", "1", i);
        // Goes in as the first free slot and comes back as the number in use.
        int count = start;
        const int rc = setEnv(&record_, &ss_, slots, &count);
        std::vector<std::string> out;
        for (int i = start; i < count; ++i)
            out.emplace_back(slots[i]);
        // The array is read up to its null entry, so one must follow the last entry even after a
        // failure.
        EXPECT_EQ(slots[count], nullptr);
        // The texts were copied into out above, so the slots can be released before the result is
        // returned.
        freeSSEnv(slots, NOTES_SS_ENV_SLOTS);
        if (rc != 0)
            return {std::to_string(rc)};
        return out;
    }

    tqv_parms_list_t *parms_ = nullptr;
    notes_save record_;
    BHandle bh_{};
    SSItem ss_{};
    notes_sess session_;
};

// The deadlines of a configuration file reach the child's session, the
// receive deadline alone when only that is set.
TEST_F(LotusStreamEnv, TheParametersDeadlinesFollow)
{
    const std::vector<std::string> head = {"QVR_NO_BUSY_ERRORS=FALSE", "QVR_PROCESS_ENVIRON=FALSE",
                                           "QVR_CHECKSUM=FALSE", "QVR_MAX_START_RETRIES=4"};
    // Puts the deadlines at their fixed place, after the retries and before the debug level.
    auto with = [&](std::vector<std::string> deadlines) {
        std::vector<std::string> all = head;
        all.insert(all.end(), deadlines.begin(), deadlines.end());
        all.push_back("QVR_DEBUG_LEVEL=0");
        return all;
    };
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_MMD_RECV_TIMEOUT", "7"), nullptr);
    EXPECT_EQ(env(), with({"QVR_MMD_RECV_TIMEOUT=7"}));
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_MMD_SEND_TIMEOUT", "3"), nullptr);
    // The send deadline comes first although it was set second: setEnv decides the order, not the
    // parameter list.
    EXPECT_EQ(env(), with({"QVR_MMD_SEND_TIMEOUT=3", "QVR_MMD_RECV_TIMEOUT=7"}));
}

TEST_F(LotusStreamEnv, FromTheHandleTheSlotAndTheParameters)
{
    // A handle with the checksum off says so: the XBSA library would write it.
    EXPECT_EQ(env(), (std::vector<std::string>{"QVR_NO_BUSY_ERRORS=FALSE",
                                               "QVR_PROCESS_ENVIRON=FALSE", "QVR_CHECKSUM=FALSE",
                                               "QVR_MAX_START_RETRIES=4", "QVR_DEBUG_LEVEL=0"}));
    snprintf(bh_.server, sizeof bh_.server, "srv");
    snprintf(bh_.client, sizeof bh_.client, "cli");
    snprintf(bh_.group, sizeof bh_.group, "Default");
    bh_.level = NOTES_LEVEL_INCR;
    // The name comes from the stream's own slot, not from the handle, so parallel streams write
    // different save sets.
    snprintf(ss_.ssName, sizeof ss_.ssName, "nightly_1");
    // The one pool of the handle is given out twice, for data and for logs.
    snprintf(bh_.pool, sizeof bh_.pool, "Pool A");
    snprintf(bh_.browse, sizeof bh_.browse, "1 month");
    snprintf(bh_.retention, sizeof bh_.retention, "1 year");
    bh_.compression = bh_.aesEncryption = bh_.checksum = 1;
    snprintf(bh_.crid, sizeof bh_.crid, "1700000000");
    bh_.crseq = 2;
    // The library expects a word here: mode 1 becomes "File".
    bh_.crmode = 1;
    record_.dryRun = 1;
    // A literal is lent to a field for owned strings, so it is taken back right after the call,
    // before anything could try to free it.
    record_.debugFile = const_cast<char *>("/tmp/xbsa.log");
    record_.debugLevel = 9;
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_MAX_START_RETRIES", "7"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_XBSA_DEBUG", "TRUE"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    // This one parameter brings in a group of entries: the cache, its tag, progress monitoring and
    // the conforming stream.
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DEDUP_BACKUP", "TRUE"), nullptr);
    // The tag gets the index of the stream's save set, so "T" with index 2 becomes "T_2" and
    // streams don't share a cache.
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DEDUP_CACHE_TAG", "T"), nullptr);
    ss_.saveSetIndex = 2;
    const std::vector<std::string> got = env();
    record_.debugFile = nullptr;
    const std::vector<std::string> want = {
        "QVR_NO_BUSY_ERRORS=FALSE",
        "QVR_PROCESS_ENVIRON=FALSE",
        "QVR_SERVER=srv",
        "QVR_CLIENT=cli",
        "QVR_GROUP=Default",
        "QVR_BACKUP_LEVEL=incr",
        "QVR_SAVESET_NAME=nightly_1",
        "QVR_DATA_VOLUME_POOL=Pool A",
        "QVR_LOG_VOLUME_POOL=Pool A",
        "QVR_SAVESET_BROWSE=1 month",
        "QVR_SAVESET_RETENTION=1 year",
        "QVR_COMPRESSION=TRUE",
        "QVR_AES_ENCRYPTION=TRUE",
        "QVR_CHECKSUM=TRUE",
        "QVR_MAX_START_RETRIES=7",
        "QVR_DRYRUN=TRUE",
        "QVR_CRID=1700000000",
        "QVR_CRSEQ=2",
        "QVR_CRMODE=File",
        "QVR_DEDUP_BACKUP=TRUE",
        "QVR_DEDUP_CACHE_ENABLED=TRUE",
        "QVR_DEDUP_CACHE_TAG=T_2",
        "QVR_DEDUP_PROGRESS_MONITORING=TRUE",
        "QVR_DEDUP_CONFORMING_STREAM=TRUE",
        "QVR_DIRECT_ACCESS=No",
        "QVR_DEBUG_FILE=/tmp/xbsa.log",
        // The XBSA library's level for the run's.
        "QVR_DEBUG_LEVEL=" + std::to_string(get_xbsa_level(9)),
    };
    EXPECT_EQ(got, want);
    char *tag = nullptr;
    // The extended tag is also written back to the parameter list, where later readers find it.
    // The returned string is the caller's to free.
    ASSERT_EQ(tqv_parms_list_get_string(parms_, "QVR_DEDUP_CACHE_TAG", &tag), nullptr);
    EXPECT_STREQ(tag, "T_2");
    free(tag);
    EXPECT_EQ(bh_.abort, 0u);
}

TEST_F(LotusStreamEnv, AFullArrayFailsTheStream)
{
    // With 33 slots taken, even the default entries don't fit.
    EXPECT_EQ(env(33), (std::vector<std::string>{"101"}));
    // The failure is told to the other processes through the shared handle and to this one through
    // its session, so the whole run stops, not this stream alone.
    EXPECT_EQ(bh_.abort, 1u);
    EXPECT_EQ(session_.abortRequested, 1u);
}

TEST_F(LotusStreamEnv, RestartIdIsPublishedByTheFirstStreamAndAwaitedByTheOthers)
{
    Semaphore sem(-1, "test", nullptr);  // never blocks
    // A record id of "0" means that the id is still to come. Stream 0 with no shared id gets
    // setCrid 1, and the others copy the shared one into the record. A waiting stream gets
    // waitExit 1 when the run is aborted or its own slot is done or failed, since no id can be
    // expected any more. A real id, or none at all, means no waiting.
    struct Row {
        const char *recordCrid, *sharedCrid;
        unsigned stream;
        uint32_t abort, state;
        int waitExit, setCrid;
        const char *after;
    } rows[] = {
        {"0", "", 0, 0, 0, 0, 1, "0"},                     // the first stream publishes
        {"0", "1700000000", 0, 0, 0, 0, 0, "0"},           // already published
        {"0", "1700000000", 1, 0, 0, 0, 0, "1700000000"},  // the others take it
        {"0", "", 2, 1, 0, 1, 0, "0"},                     // the run ended first
        {"0", "", 2, 0, BML_DONE, 1, 0, "0"},
        {"0", "", 2, 0, BML_FAILED, 1, 0, "0"},
        {"1690000000", "", 1, 0, 0, 0, 0, "1690000000"},  // a restart with its id
        {nullptr, "", 1, 0, 0, 0, 0, nullptr},            // no checkpoint restart
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.recordCrid ? r.recordCrid : "none") << " " << r.stream);
        // The record owns its id and the call may replace it, so the old one is freed and a new
        // copy made for each row.
        free(record_.crid);
        record_.crid = r.recordCrid ? strdup(r.recordCrid) : nullptr;
        snprintf(bh_.crid, sizeof bh_.crid, "%s", r.sharedCrid);
        bh_.abort = r.abort;
        ss_.state = r.state;
        // Starting at -1 shows that both results are written on every path.
        int waitExit = -1, setCrid = -1;
        // A run that ended while waiting is not an error: the call still returns null and reports
        // it through waitExit.
        EXPECT_EQ(notes_cr_child_wait_crid(&record_, &ss_, r.stream, &sem, &waitExit, &setCrid),
                  nullptr);
        EXPECT_EQ(waitExit, r.waitExit);
        EXPECT_EQ(setCrid, r.setCrid);
        if (r.after)
            EXPECT_STREQ(record_.crid, r.after);
        else
            EXPECT_EQ(record_.crid, nullptr);
    }
    // Freed here because the fixture's TearDown doesn't touch the id.
    free(record_.crid);
    record_.crid = nullptr;
}

}  // namespace
