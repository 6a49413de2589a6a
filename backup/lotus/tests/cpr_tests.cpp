// Checkpoint restart: the restart id a rerun is given, which steps it skips,
// reruns or records, and the attribute text that carries it; and the Lotus
// session's creation over the stand-in library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

class NotesCpr : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notescpr");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        notes_save_init(&record_, logger_);
    }
    void TearDown() override
    {
        notes_save_destroy(&record_);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    void restart_id(const char *text)
    {
        free(record_.crid);
        record_.crid = strdup(text);
        notes_set_cr_fields(&record_);
    }
    int skip(int kind, int relative)
    {
        int out = -1;
        EXPECT_EQ(notes_cr_step_skip(&record_, kind, relative, &out), nullptr);
        return out;
    }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_save record_;
};

TEST_F(NotesCpr, RestartIdsParseOrStartANewRun)
{
    struct Row {
        const char *given, *crid;
        uint32_t seq, step, failed, mode;
    } rows[] = {
        {"ext:777.2.903.1", "777", 3, 903, 1, 1},
        {"ext:777.2.904.0", "777", 3, 904, 0, 0},
        {"ext:777.2.900.0", "777", 3, 900, 0, 1},
        {"ext:777.2.914.0", "777", 3, 914, 0, 0},
        {"ext:777.2.899.0", "0", 1, 900, 0, 1},
        {"ext:777.2.915.0", "0", 1, 900, 0, 1},
        {"12345", "0", 1, 900, 0, 1},
        {"ext:77x.2.903.0", "0", 1, 900, 0, 1},
        {"ext:777.2.903", "0", 1, 900, 0, 1},
        {"ext:777.x2.903.0", "0", 1, 900, 0, 1},
        {"ext:0.1.901.0", "0", 1, 900, 0, 1},
        {"0", "0", 1, 900, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.given);
        record_.crseq = 0;
        record_.crstep = 0;
        restart_id(row.given);
        EXPECT_STREQ(record_.crid, row.crid);
        EXPECT_EQ(record_.crseq, row.seq);
        EXPECT_EQ(record_.crstep, row.step);
        EXPECT_EQ(record_.crfailedBL, row.failed);
        EXPECT_EQ(record_.crmode, row.mode);
    }
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("cr_step is invalid: 899."),
              std::string::npos);
}

TEST_F(NotesCpr, ARerunSkipsWhatWasDoneAndRerunsTheStepUnderWay)
{
    restart_id("ext:777.2.903.1");
    // The failed browselist: databases and browselist run again, unrecorded.
    EXPECT_EQ(skip(0, 1), 0);
    EXPECT_EQ(skip(0, 2), 0);
    EXPECT_EQ(record_.crstep, 903u);
    EXPECT_EQ(record_.crvisited, 0u);
    EXPECT_EQ(skip(0, 3), 0);
    EXPECT_EQ(record_.crvisited, 1u);
    EXPECT_EQ(skip(0, 4), 0);
    EXPECT_EQ(record_.crstep, 904u);
    EXPECT_EQ(record_.crvisited, 0u);
    EXPECT_EQ(notes_cr_attr_text(&record_), "ext:777.3.904.1");

    restart_id("ext:777.3.904.0");
    EXPECT_EQ(skip(0, 1), 1);
    EXPECT_EQ(skip(0, 2), 1);
    EXPECT_EQ(skip(0, 3), 1);
    EXPECT_EQ(skip(0, 4), 0);
    EXPECT_EQ(record_.crstep, 904u);
    EXPECT_EQ(skip(1, 1), 0);
    EXPECT_EQ(record_.crstep, 911u);
    EXPECT_EQ(record_.crvisited, 0u);
    EXPECT_EQ(record_.crmode, 1u);

    restart_id("ext:5.1.903.0");  // browselist done: only the logs again
    EXPECT_EQ(skip(0, 1), 1);
    EXPECT_EQ(skip(0, 2), 1);
    EXPECT_EQ(skip(0, 3), 0);
    EXPECT_EQ(record_.crvisited, 1u);
}

// A rerun whose last run stopped in the databases' steps (901, 902, and the
// logs' 911, 912) runs them again as visited: what the stopped run saved is
// looked up at the server, not saved again.
TEST_F(NotesCpr, ARerunOfTheDatabaseStepsIsMarkedVisited)
{
    struct Row {
        const char *id;
        int kind, relative;
        uint32_t step;
    } const rows[] = {
        {"ext:777.2.901.0", 0, 1, 901},
        {"ext:777.2.902.0", 0, 2, 902},
        {"ext:777.2.911.0", 1, 1, 911},
        {"ext:777.2.912.0", 1, 2, 912},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.id) + " at " + std::to_string(row.step));
        restart_id(row.id);
        BHandle handle{};
        record_.bHandle = &handle;
        EXPECT_EQ(skip(row.kind, row.relative), 0);
        EXPECT_EQ(record_.crstep, row.step);
        EXPECT_EQ(record_.crvisited, 1u);
        EXPECT_EQ(handle.crvisited, 1u) << "the children read it from the shared handle";
        record_.bHandle = nullptr;
    }
}

TEST_F(NotesCpr, ANewRunDefersItsIdAndWithoutRestartNothingIsSkipped)
{
    EXPECT_EQ(skip(0, 1), 0);  // checkpoint restart off
    EXPECT_EQ(record_.crstep, 900u);
    EXPECT_EQ(record_.crDeferredInitJob, 0u);
    restart_id("0");
    EXPECT_EQ(notes_cr_attr_text(&record_), "ext:0.1.900.0");
    EXPECT_EQ(skip(0, 1), 0);
    EXPECT_EQ(notes_cr_attr_text(&record_), "ext:0.1.901.0");
    EXPECT_EQ(record_.crDeferredInitJob, 1u);
    EXPECT_FALSE(notes_crid_is_set(&record_));
}

// The id a child writes into the backup handle counts only when it is a real
// save time; a full 32-byte field has no terminator and must not be overread.
TEST_F(NotesCpr, TheHandlesIdIsSetOnlyByDigitsOtherThanZero)
{
    const struct {
        const char *crid;
        bool set;
    } rows[] = {{"", false},     {"0", false},  {"1704067200", true},
                {"17x4", false}, {"-5", false}, {"00012", true}};
    BHandle handle{};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.crid);
        memset(handle.crid, 0, sizeof handle.crid);
        memcpy(handle.crid, row.crid, strlen(row.crid));
        EXPECT_EQ(bhandle_crid_is_set(&handle), row.set);
    }
    memset(handle.crid, '7', sizeof handle.crid);
    EXPECT_TRUE(bhandle_crid_is_set(&handle));
    EXPECT_FALSE(bhandle_crid_is_set(nullptr));
}

// A recorded step marks a new run as waiting for its id only while restart is
// on and the id is still "0"; without a job nothing is sent and nothing fails.
TEST_F(NotesCpr, SwitchingStepsDefersOnlyANewRunsId)
{
    EXPECT_EQ(notes_job_switch_cr_step(&record_), nullptr);  // restart off
    EXPECT_EQ(record_.crDeferredInitJob, 0u);
    EXPECT_EQ(notes_job_update_cr(&record_), nullptr);
    restart_id("ext:777.2.903.1");
    EXPECT_EQ(notes_job_switch_cr_step(&record_), nullptr);
    EXPECT_EQ(record_.crDeferredInitJob, 0u);
    // A rerun keeps its own id whatever a child wrote into the handle.
    BHandle other{};
    memcpy(other.crid, "1704067200", 10);
    record_.bHandle = &other;
    EXPECT_EQ(notes_job_check_shm_crid(&record_), nullptr);
    record_.bHandle = nullptr;
    EXPECT_STREQ(record_.crid, "777");
    restart_id("0");
    EXPECT_EQ(notes_job_switch_cr_step(&record_), nullptr);
    EXPECT_EQ(record_.crDeferredInitJob, 1u);
    // The first save set's id, once a child wrote it into the handle, becomes the run's.
    BHandle handle{};
    record_.bHandle = &handle;
    EXPECT_EQ(notes_job_check_shm_crid(&record_), nullptr);
    EXPECT_EQ(record_.crDeferredInitJob, 1u);  // not written yet
    memcpy(handle.crid, "1704067200", 10);
    EXPECT_EQ(notes_job_check_shm_crid(&record_), nullptr);
    record_.bHandle = nullptr;
    EXPECT_STREQ(record_.crid, "1704067200");
    EXPECT_EQ(record_.crDeferredInitJob, 0u);
}

// An unknown operation is refused before any daemon is asked; a session
// without a job ends nothing.
TEST_F(NotesCpr, JobSetupRefusesUnknownOperationsAndTeardownNeedsAJob)
{
    notes_sess session;
    session.logger = logger_;
    jobid_t parent = 0;
    errinfo *e = notes_sess_setup_job(&session, 4, &parent);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 66179);
    EXPECT_EQ(session.jobRegistered, 0u);
    session.jobRegistered = 1;  // already registered: nothing again
    EXPECT_EQ(notes_sess_setup_job(&session, 4, &parent), nullptr);
    session.jobRegistered = 0;
    EXPECT_EQ(notes_sess_teardown_job(&session, &record_, 1, 5), nullptr);
    EXPECT_EQ(notes_sess_teardown_job(nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(NotesCpr, SessionCreationTurnsItsFailuresIntoRecords)
{
    tqv_parms_list_t *parms = tqv_parms_list_create(logger_, 0);
    ASSERT_EQ(tqv_parms_list_init(parms, QXLotus_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "Notes_ExecDirectory", NOTES_LACKING_DIR), nullptr);
    notes_sess *session = nullptr;
    errinfo *e = notes_sess_create("krixsave", parms, nullptr, 0, logger_, &session);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 31199);
    EXPECT_EQ(session, nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
    ASSERT_EQ(notes_sess_create("krixsave", parms, nullptr, 0, logger_, &session), nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->domino->isOpen());
    EXPECT_EQ(session->abortRequested, 0u);
    notes_sess_destroy(session);
    tqv_parms_list_destroy(parms);
}

}  // namespace
