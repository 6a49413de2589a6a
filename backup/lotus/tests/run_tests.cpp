// The Lotus run's summary line, signal handling and the launcher's command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/notes_sess.h"

namespace {

// Returns a zeroed heap node that owns a copy of its name and points at next. Nested calls build
// the list from the back, so the outer call is the head.
saveSetInfo *info(const char *name, int files, uint64_t size, saveSetInfo *next)
{
    auto *s = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
    s->name = strdup(name);
    s->files = files;
    s->size = size;
    s->next = next;
    return s;
}

TEST(LotusRun, SummaryLineSumsTheSaveSets)
{
    notes_save record;
    record.client = strdup("host1");
    record.saveSetName = strdup("NOTES:");
    record.level = NOTES_LEVEL_FULL;
    // Two sets are summed: 5 + 10 gives 15 files, and 1 + 2048 = 2049 bytes is printed as 3 KB, so
    // a started kilobyte counts in full.
    record.saveSetInfoList = info("NOTES:_1", 5, 1, info("NOTES:", 10, 2048, nullptr));
    char line[256];
    // 3725 seconds are 3600 + 2 * 60 + 5, hence 01:02:05.
    statmess(&record, 3725, line, sizeof line);
    EXPECT_STREQ(line,
                 "\nhost1: Lotus Backup: NOTES:    level=full,    3 KB 01:02:05     15 file(s)\n");
    // Once set, the masquerade name takes the place of the client name at the start of the line.
    record.masquerade = strdup("alias");
    record.level = NOTES_LEVEL_TXNLOG;
    statmess(&record, 59, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("\nalias: Lotus Backup: NOTES:    level=txnlog,", 0), 0u)
        << line;
    // A short buffer cuts the line to 11 characters and still ends it with a terminator.
    char small[12];
    statmess(&record, 1, small, sizeof small);
    EXPECT_EQ(strlen(small), sizeof small - 1);
    // A missing record still leaves an empty string in the buffer, so a caller can print it. The
    // null buffer below has no result to test; returning at all is the check.
    statmess(nullptr, 1, line, sizeof line);
    EXPECT_STREQ(line, "");
    statmess(&record, 1, nullptr, 10);
    free(record.client);
    free(record.saveSetName);
    free(record.masquerade);
    freeSaveSetInfoList(record.saveSetInfoList);
}

TEST(LotusRun, ASignalIsOnlyNotedAndEndsTheRunAtTheNextCheck)
{
    lotus_signal_callback(SIGTERM);  // no session: nothing
    EXPECT_EQ(lotus_signal_check(), nullptr);
    notes_sess session;
    Notes_session = &session;
    notes_set_signal_handler(lotus_signal_callback, 0);
    EXPECT_EQ(lotus_signal_check(), nullptr);
    // raise returns after the handler has run, so the session's fields can be tested at once.
    raise(SIGTERM);
    EXPECT_EQ(session.abortRequested, 1u);
    EXPECT_EQ(session.signalNumber, static_cast<uint32_t>(SIGTERM));
    tqv_error_t err = lotus_signal_check();
    // The session lives on this stack and the handlers are process-wide. Both are put back before
    // the ASSERT below, which may leave the test early.
    Notes_session = nullptr;
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 1235);
    EXPECT_EQ(err->code, 22);
    EXPECT_EQ(err->err->structext.id, 31194);
    EXPECT_EQ(lotus_errinfo_text(err->err), "The process " + std::to_string(getpid()) +
                                                " received the signal " + std::to_string(SIGTERM));
    tqv_error_destroy(err);
}

TEST(LotusRun, LauncherStartsTheParentWithItsOwnArguments)
{
    char a0[] = "/usr/sbin/krixsave", a1[] = "-s", a2[] = "server1", a3[] = "NOTES:";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(notes_parent_process_argv(4, argv),
              (std::vector<std::string>{"/usr/sbin/krixsave", "-P", "1", "-s", "server1",
                                        "NOTES:"}));
    // The count decides how much is copied, not the null entry: with 1, the arguments still
    // present in argv are ignored.
    EXPECT_EQ(notes_parent_process_argv(1, argv),
              (std::vector<std::string>{"/usr/sbin/krixsave", "-P", "1"}));
}

}  // namespace
