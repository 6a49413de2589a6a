// The recover command's step lines and totals for the runs that name no save set,
// the exit status clamp, and the run state a process starts with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/recover_steps.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "testutil/fresh_process.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// Fixes the pid and the client, so the expected lines can be written out whole: the run state
// starts with the real process id, which changes from run to run. The reset in TearDown keeps
// these values from reaching a later test.
struct RecoverSteps : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        recover_state *rs = recover_state_get();
        rs->pid = 4711;
        rs->client = strdup("cl");
    }
    void TearDown() override
    {
        TreeFixture::TearDown();
        recover_state_reset();
    }
};

}  // namespace

TEST_F(RecoverSteps, AListRunWithADestinationCountsToItsTotal)
{
    // Three steps are posted under the starting total of 11, then the choice of total brings it to
    // 8 and the same count carries on with step 4. The closing line reads 8 of 8, which shows that
    // the chosen total matches the steps such a run really posts.
    recover_state *rs = recover_state_get();
    // The run state starts interactive, so a list run has to clear this; an interactive run
    // without relocation gets a total of 5 instead.
    rs->interactive = 0;
    rs->relocate_given = 1;
    // A zeroed buffer of the full RECOVER_PATH_MAX, the same bound the copy below is given.
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, "/dest", RECOVER_PATH_MAX);
    recover_step(STEP_START, "host");
    recover_step(STEP_EXCLUSION_FILES, "cl");
    recover_step(STEP_MMDB_FILES, "srv", "cl");
    choose_step_total_without_saveset();
    recover_step(STEP_JOB, "cl");
    recover_step(STEP_RELOCATION, "/dest", "cl");
    // A silent step posts nothing and leaves no gap in the numbers: relocation is step 5, and the
    // file level line after this call is step 6.
    recover_step_silent();
    recover_step(STEP_FILE_LEVEL, "cl");
    recover_step(STEP_TREE_BUILDING, "cl");
    recover_step_silent();
    recover_step(STEP_SUCCESS, "host");
    std::vector<std::string> expected = {
        "Step (1 of 11) for PID-4711: Recovery has been started on the client 'host'.\n",
        "Step (2 of 11) for PID-4711: Checking if the set of exclusion files is given for the "
        "recovery of the selected files for the client 'cl'.\n",
        "Step (3 of 11) for PID-4711: Setting the server 'srv' for the media database calls for "
        "the recovery of the selected files for the client 'cl'.\n",
        "Identified a file level recovery with PID 4711 to relocate to the new path '/dest' for "
        "the client 'cl'. Updating the total number of steps from 11 to 8.\n",
        "Step (4 of 8) for PID-4711: Initializing a recovery job with the qvrjobd for the recovery "
        "of the selected file(s) for the client 'cl'.\n",
        "Step (5 of 8) for PID-4711: Validating and setting the relocation path '/dest' for the "
        "recovery of selected file(s) for the client 'cl'.\n",
        "Step (6 of 8) for PID-4711: Initializing the file level recovery of the client 'cl'.\n",
        "Step (7 of 8) for PID-4711: Building the recovery tree of the client 'cl'.\n",
        "Step (8 of 8) for PID-4711: The recovery completed successfully on the client 'host'.\n",
    };
    EXPECT_EQ(posted(), expected);
}

TEST_F(RecoverSteps, TotalsOfRunsWithoutSaveSets)
{
    // Without a save set the interactive run gets 5 and the list run 7, and relocation adds one to
    // make 8. A stored directory alone (relocated 2) adds nothing. Retrieval is tested ahead of
    // interactive: the last row sets both and still gets 7 with the retrieval text. That row has
    // no annotations and the fourth to last has relocation only by directory, so neither of these
    // changes a total.
    struct {
        int interactive;
        int retrieve;
        int relocated;  // 1: given with its directory; 2: a directory the session stored
        bool annotations;
        int total;
        const char *line;  // the start of the total line, or none
    } rows[] = {
        {1, 0, 0, false, 5,
         "Identified the interactive file level recovery with PID 4711 for the client 'cl'. "
         "Updating the total number of steps from 11 to 5.\n"},
        {0, 0, 0, false, 7,
         "Identified a file level recovery with PID 4711 for the client 'cl'. Updating the total "
         "number of steps from 11 to 7.\n"},
        {0, 0, 1, false, 8, "Identified a file level recovery with PID 4711 to relocate"},
        {0, 0, 2, false, 7, "Identified a file level recovery with PID 4711 for the client"},
        {0, 1, 0, true, 7,
         "Identified a retrieval with PID 4711 for the client 'cl'. Updating the total number of "
         "steps from 11 to 7.\n"},
        {0, 1, 1, true, 8,
         "Identified a retrieval with PID 4711 to relocate to the new path '/dest' for the client "
         "'cl'."},
        {1, 1, 0, false, 7, "Identified a retrieval with PID 4711 for the client"},
    };
    for (const auto &row : rows) {
        // Each line says "from 11", so each row has to start from a fresh state; a total left by
        // the row before would show up in the text.
        recover_state_reset();
        posted().clear();
        recover_state *rs = recover_state_get();
        rs->pid = 4711;
        rs->client = strdup("cl");
        rs->interactive = row.interactive;
        // This mode is held by the index browser and not by the run state, so each row writes it,
        // and it is put back to 0 after the loop.
        indexbr_get()->retrieve_mode = row.retrieve;
        if (row.relocated) {
            rs->relocate_given = row.relocated == 1;
            rs->relocate_dir = strdup("/dest");
        }
        if (row.annotations)
            rs->annotation_list = vallist_build("weekly", nullptr);
        choose_step_total_without_saveset();
        EXPECT_EQ(rs->step_total, row.total) << row.interactive << row.retrieve << row.relocated;
        ASSERT_EQ(posted().size(), 1u);
        // rfind with position 0 can match only at the very start, which makes this a prefix test;
        // the table may therefore hold just the beginning of a long line.
        EXPECT_EQ(posted()[0].rfind(row.line, 0), 0u) << posted()[0];
    }
    indexbr_get()->retrieve_mode = 0;
}

TEST_F(RecoverSteps, TotalsOfRunsNamingASaveSet)
{
    // A block based save set gets 12 when relocated and otherwise keeps 11, in which case no line
    // is posted. For the others, directed and plain runs get 9 and a relocated one 10. An empty
    // attribute value counts the same as a missing attribute.
    struct {
        const char *bbb;  // the "*BlockBasedBackup" value, or none
        int directed, relocated;
        int total;
        const char *line;  // the total line, or none when the total is kept
    } rows[] = {
        {"Yes", 0, 1, 12,
         "Identified a file level recovery with PID 4711 of the block based enabled save set "
         "'/data' for the client 'cl'. Updating the total number of steps from 11 to 12.\n"},
        {"Yes", 0, 0, 11, nullptr},
        {"Yes", 1, 0, 11, nullptr},
        {nullptr, 1, 0, 9,
         "Identified a file system remote directed recovery with PID 4711 for the recovery of "
         "the save set '/data' of the client 'cl'. Updating the total number of steps from 11 "
         "to 9.\n"},
        {"", 0, 0, 9,
         "Identified a file system save set recovery with PID 4711 for the recovery of the save "
         "set '/data' for the client 'cl'. Updating the total number of steps from 11 to 9.\n"},
        {nullptr, 0, 1, 10,
         "Identified a file system recovery with PID 4711 for the relocated recovery of the save "
         "set '/data' for the client 'cl'. Updating the total number of steps from 11 to 10.\n"},
    };
    for (const auto &row : rows) {
        recover_state_reset();
        posted().clear();
        recover_state *rs = recover_state_get();
        rs->pid = 4711;
        rs->client = strdup("cl");
        rs->directed = row.directed;
        rs->relocate_given = row.relocated;
        ss_t ss{};
        ss.ss_name = const_cast<char *>("/data");
        // The host differs from the run's client on purpose: the expected lines name 'cl', so the
        // client must come from the run state and not from the save set.
        ss.ss_host = const_cast<char *>("other");
        if (row.bbb)
            attrlist_set(&ss.ss_al, "*BlockBasedBackup", row.bbb);
        choose_step_total_for_saveset(&ss);
        // Only the attribute list was allocated here; the name and host point at literals and must
        // not be freed.
        attrlist_free(ss.ss_al);
        EXPECT_EQ(rs->step_total, row.total)
            << (row.bbb ? row.bbb : "-") << row.directed << row.relocated;
        if (row.line) {
            ASSERT_EQ(posted().size(), 1u);
            EXPECT_EQ(posted()[0], row.line);
        } else {
            // The message is evaluated only when the check fails, that is when a line exists, so
            // reading the first element of an empty list cannot happen.
            EXPECT_TRUE(posted().empty()) << posted()[0];
        }
    }
}

TEST_F(RecoverSteps, ExitStatusClamp)
{
    // 0 to 127 pass unchanged, larger values become 127 and negative ones 254. The clamp must be
    // applied just once: -1 gives 254, and clamping 254 again gives 127.
    struct {
        int in, out;
    } rows[] = {{0, 0},     {1, 1},    {127, 127},  {128, 127},
                {200, 127}, {-1, 254}, {-200, 254}, {254, 127}};
    for (const auto &row : rows)
        EXPECT_EQ(clamp_exit_status(row.in), row.out) << row.in;
}

// What a process meets before anything resets the run state: the step count starts at
// 1 of 11, in the file system name space, interactive, for this process.
TEST(RecoverStateStart, AProcessMeetsTheRunStateWithItsDefaults)
{
    // A plain TEST and not the fixture, whose SetUp would already have replaced the pid with 4711.
    // The checks run only where in_fresh_process() returns true, since earlier tests in a shared
    // process may have changed the state.
    if (!testutil::in_fresh_process())
        return;
    const recover_state *rs = recover_state_get();
    EXPECT_EQ(rs->namespace_, 1);
    EXPECT_EQ(rs->interactive, 1);
    EXPECT_EQ(rs->mount_action, 3);
    EXPECT_EQ(rs->verbose, 1);
    EXPECT_EQ(rs->step, 1);
    EXPECT_EQ(rs->step_total, 11);
    EXPECT_EQ(rs->pid, static_cast<int>(getpid()));
}
