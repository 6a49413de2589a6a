// krixnotesrestore's targets against the stand-in Notes library: target
// paths in place, relocated and for logs; an existing database taken offline
// and moved aside, a logged one never overwritten in place; the overwrite
// answers read through the walker's prompt; new replica ids with busy
// databases retried; databases brought online.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjstale.h"
#include "liblocal/proc/qjshmem.h"
#include "lotus/notes_list.h"
#include "lotus/notes_recov.h"
#include "lotus/notes_run.h"
#include "lotus/recov_logs.h"
#include "lotus/recov_target.h"
#include "lotus/recov_write.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/child_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The milliseconds asked of each sleep while record_pause stands in for it, in the order asked.
// SetUp empties it, and a test empties it again before a step whose pauses it compares.
std::vector<int> Pauses;

// Takes the place of the real sleep and returns at once, so the 5000 ms retry waits below cost no
// time and can be compared as numbers.
void record_pause(int ms)
{
    Pauses.push_back(ms);
}

class NotesTarget : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notestarget");
        mkdir((dir_ + "/db").c_str(), 0700);
        mkdir((dir_ + "/data").c_str(), 0700);
        // Set before the session is created and unset after it is destroyed, so the directory is
        // known for the session's whole life.
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms_, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        ASSERT_EQ(notes_sess_create("krixnotesrestore", parms_, nullptr, 0, logger_, &session_),
                  nullptr);
        // The code under test reaches the session through this global, not through an argument; a
        // test that replaces session_ must set it again.
        Notes_session = session_;
        ctx_ = new qxlotus_recov_t(logger_, &Notes_restore_target);
        Pauses.clear();
        testutil::set_sleep(record_pause);
    }
    // Takes things down in the reverse of their making: items and context first, then the session,
    // the parameters and last the logger they were created with. The directory goes at the very
    // end, since the log and calls.log live in it.
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        for (recov_item *i : items_)
            freeRecovItem(i);
        delete ctx_;
        // Cleared before the session is destroyed, so the global never points at a dead one.
        Notes_session = nullptr;
        notes_sess_destroy(session_);
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        unsetenv("NOTES_STAND_DIR");
        testutil::remove_tree(dir_);
    }
    // Builds an item by writing its kind and logged state as text: "BML:" and the flag number,
    // then ";" and the tail if there is one. A log with the tail "/notes/log" gets
    // "BML:<flags>;/notes/log". The fixture keeps ownership and frees the item in TearDown, so
    // callers must not free it.
    recov_item *item(const std::string &path, uint32_t kind, bool logged = false,
                     const char *tail = nullptr)
    {
        recov_item *i = newRecovItem();
        snprintf(i->obj.descriptor.objectName.objectSpaceName, 1024, "NOTES");
        snprintf(i->obj.descriptor.objectName.pathName, 1024, "%s", path.c_str());
        snprintf(i->obj.descriptor.objectInfo, 512, "BML:%u%s%s", bml_object_flags(kind, logged),
                 tail ? ";" : "", tail ? tail : "");
        items_.push_back(i);
        return i;
    }
    std::string data(const std::string &name) const { return dir_ + "/data/" + name; }
    // Replaces the context's relocation, which is a heap string; null means restoring in place.
    void relocate(const char *to)
    {
        free(ctx_->relocation);
        ctx_->relocation = to ? strdup(to) : nullptr;
    }
    std::string calls() const { return testutil::read_file(dir_ + "/calls.log"); }
    // Takes over the error: the id is read first, then the error is freed and must not be used
    // again. No error gives 0, so a test that expects a message number also fails when the call
    // succeeds.
    int msgnum(errinfo *err)
    {
        const int id = err ? err->structext.id : 0;
        msg_free(err);
        return id;
    }
    // Counts matches that do not overlap, going on after the end of each one. The text looked for
    // must not be empty, as the search would then never move forward.
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    }
    // The descriptors this process holds open on files of the data directory.
    size_t open_fds() const
    {
        // The pid is put in by this process, so the shell lists our descriptors and not its own.
        // grep prints 0 but exits with a failure when nothing matches, hence the "|| true". Tests
        // compare the number before a begin with the one after the end to see a leaked descriptor.
        return static_cast<size_t>(
            std::stoul(testproc::command_line("ls -l /proc/" + std::to_string(getpid()) +
                                              "/fd | grep -c '" + dir_ + "/data/' || true")));
    }
    // A missing file gives 0. The mask keeps the sticky and set-id bits, so comparing with 0755
    // also shows that none of them is set.
    static mode_t mode_of(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
    notes_sess *session_ = nullptr;
    qxlotus_recov_t *ctx_ = nullptr;
    // Owns what item() made; tests hold borrowed pointers, and chains built through next must be
    // undone before TearDown frees the items one by one.
    std::vector<recov_item *> items_;
};

// Runs each row through qxlotus_recov_getRecovPath and compares the path or the error. Each path
// found must also be added to the restored list file, one to a line and in row order, while a
// refused item adds nothing.
TEST_F(NotesTarget, PathsInPlaceRelocatedAndForLogs)
{
    ctx_->restoredListFile = strdup((dir_ + "/restored.list").c_str());
    struct Row {
        // Null keeps the original path. "/r" puts the whole path below it, so /notes/a.nsf becomes
        // /r/notes/a.nsf. With "/r,notes/" the part after the comma is taken off first, so
        // /notes/mail/a.nsf becomes /r/mail/a.nsf. A path that climbs out through ".." is refused.
        const char *relocation;
        const char *path;
        uint32_t kind;
        const char *tail;   // after ";" in the object information
        // Wins over the context's relocation for a log, and loses its temporary ending:
        // /logs/dir/S7.TXN.$$$ gives /logs/dir/S7.TXN although the relocation is "/r".
        const char *reloc;  // the item's relocation text
        // With 1, a log goes to the relocation, a slash and the tail, joined as they stand: "/r"
        // and "S7.TXN" give /r/S7.TXN, while "/r/" and "/S7.TXN" give /r//S7.TXN.
        int noNotesInit;
        const char *want;  // none: the error
        int msgnum;
    } rows[] = {
        {nullptr, "/notes/a.nsf", BML_KIND_DATABASE, nullptr, nullptr, 0, "/notes/a.nsf", 0},
        {nullptr, "/notes/log/S1.TXN", BML_KIND_TXNLOG, "/notes/log", nullptr, 0, nullptr, 65006},
        {"/r", "/notes/a.nsf", BML_KIND_DATABASE, nullptr, nullptr, 0, "/r/notes/a.nsf", 0},
        {"/r,notes/", "/notes/mail/a.nsf", BML_KIND_FILE, nullptr, nullptr, 0, "/r/mail/a.nsf", 0},
        {"/r", "/notes/../../etc/passwd", BML_KIND_FILE, nullptr, nullptr, 0, nullptr, 76939},
        {"/r", "/notes/log/S7.TXN", BML_KIND_TXNLOG, "/notes/log", "/logs/dir/S7.TXN.$$$", 0,
         "/logs/dir/S7.TXN", 0},
        {"/r", "/notes/log/S7.TXN", BML_KIND_TXNLOG, "S7.TXN", nullptr, 1, "/r/S7.TXN", 0},
        {"/r/", "/notes/log/S7.TXN", BML_KIND_TXNLOG, "/S7.TXN", nullptr, 1, "/r//S7.TXN", 0},
    };
    std::string listed;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        relocate(r.relocation);
        ctx_->noNotesInit = r.noNotesInit;
        recov_item *i = item(r.path, r.kind, false, r.tail);
        if (r.reloc)
            i->reloc = strdup(r.reloc);
        errinfo *err = qxlotus_recov_getRecovPath(ctx_, i);
        if (r.want) {
            EXPECT_EQ(err, nullptr);
            EXPECT_STREQ(ctx_->recFileName, r.want);
            listed += std::string(r.want) + "\n";
        } else {
            EXPECT_EQ(msgnum(err), r.msgnum);
        }
    }
    EXPECT_EQ(testutil::read_file(dir_ + "/restored.list"), listed);
}

// Takes each row through begin, a write and end, and looks at the disk at every stage. Rows share
// the files, so logged.nsf must come through its refused overwrite unchanged for the rename row
// after it.
TEST_F(NotesTarget, InPlaceDatabasesGoOfflineOrAsideAndLoggedOnesAreNeverOverwritten)
{
    std::ofstream(data("plain.nsf")) << "old plain";
    std::ofstream(data("logged.nsf")) << "old logged";
    std::ofstream(data("file.txt")) << "old file";
    // Makes the library refuse to take this database offline, so the begin has to fail with the
    // old file untouched.
    std::ofstream(dir_ + "/db/busy.nsf") << "offline_status 5113\n";
    std::ofstream(data("busy.nsf")) << "old busy";
    // As long as a name may be: the temporary's name keeps its end.
    const std::string longest = std::string(NAME_MAX - 4, 'n') + ".nsf";
    std::ofstream(data(longest)) << "old longest";
    struct Row {
        const char *name;
        uint32_t kind;
        bool logged;
        int decision;
        int msgnum;
        // None where the begin is to fail. The logged database answered with rename is the case
        // that differs from name: the restored copy goes to "~logged.nsf" and the original keeps
        // its place.
        const char *target;  // where the restore writes
        const char *aside;   // where the old file went, none: stays
        // Whether the offline call is expected, not whether it succeeds: busy.nsf is true although
        // the library refuses. Logged databases, plain files and targets that do not exist yet see
        // no such call.
        bool offline;
    } rows[] = {
        {"plain.nsf", BML_KIND_DATABASE, false, RECOV_RENAME, 0, "plain.nsf", "~plain.nsf", true},
        {"logged.nsf", BML_KIND_DATABASE, true, RECOV_OVERWRITE, 31225, nullptr, nullptr, false},
        {"logged.nsf", BML_KIND_DATABASE, true, RECOV_RENAME, 0, "~logged.nsf", nullptr, false},
        {"file.txt", BML_KIND_FILE, false, RECOV_RENAME, 0, "file.txt", "~file.txt", false},
        {"busy.nsf", BML_KIND_DATABASE, false, RECOV_OVERWRITE, 74220, nullptr, nullptr, true},
        {"new/dir/fresh.nsf", BML_KIND_DATABASE, false, RECOV_OVERWRITE, 0, "new/dir/fresh.nsf",
         nullptr, false},
        {longest.c_str(), BML_KIND_DATABASE, false, RECOV_OVERWRITE, 0, longest.c_str(), nullptr,
         true},
    };
    // Fixed so that the modes expected below do not depend on the umask the tests were started
    // with.
    const mode_t mask = umask(022);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Dropped for each row, so that calls() shows what this row caused and nothing earlier.
        std::remove((dir_ + "/calls.log").c_str());
        // Empty when there is no such file, as for new/dir/fresh.nsf; the checks below rely on
        // that.
        const std::string old = testutil::read_file(data(r.name));
        recov_item *i = item(data(r.name), r.kind, r.logged);
        i->overwrite = r.decision;
        const size_t fds = open_fds();
        // A value left by the previous item must not count for this one: its file still has to go
        // from the temporary's 0600 to 0755 at the end.
        ctx_->modeRestored = 1;  // the item before got its saved mode
        errinfo *err = qxlotus_recov_beginRecov(ctx_, i);
        EXPECT_EQ(calls().find("NSFTakeDatabaseOffline " + data(r.name) + " wait=0 options=1") !=
                      std::string::npos,
                  r.offline)
            << calls();
        // A refused begin leaves no open target, and the old file still has its bytes.
        if (r.msgnum) {
            EXPECT_EQ(msgnum(err), r.msgnum);
            EXPECT_EQ(ctx_->targetFd, -1);
            EXPECT_EQ(testutil::read_file(data(r.name)), old);
            continue;
        }
        ASSERT_EQ(err, nullptr);
        EXPECT_STREQ(ctx_->recFileName, data(r.target).c_str());
        // Written beside the target, private, under a hidden name of its own;
        // until the end the target's name (and the "~" name) keep what they held.
        const std::string temp = ctx_->write.temporary;
        // For new/dir/fresh.nsf this is the new directory, so begin must already have made it.
        // Being in the same directory also puts the temporary on the target's file system, where a
        // rename can set it in place in one step.
        const std::string target_dir = data(r.target).substr(0, data(r.target).rfind('/'));
        EXPECT_EQ(temp.substr(0, temp.rfind('/')), target_dir);
        EXPECT_EQ(temp.substr(temp.rfind('/') + 1, 5), ".krix");
        EXPECT_EQ(temp.substr(temp.size() - 4), r.kind == BML_KIND_DATABASE ? ".nsf" : ".txt");
        EXPECT_EQ(mode_of(temp), 0600u);
        const std::string held = testutil::read_file(data(r.target));
        // The old bytes when the target is the file itself; nothing when it is a "~" name or a new
        // path, as neither exists yet.
        EXPECT_EQ(held, strcmp(r.target, r.name) == 0 ? old : "");
        ASSERT_EQ(write(ctx_->targetFd, "new", 3), 3);
        EXPECT_EQ(testutil::read_file(data(r.target)), held);
        // At this point nothing has been moved aside: the "~" name is filled at the end, not at
        // the begin.
        if (r.aside) {
            EXPECT_EQ(testutil::read_file(data(r.aside)), "");
        }
        // Without file information, 0755 less the umask; the descriptor is
        // closed, not only forgotten.
        const int written = ctx_->targetFd;
        EXPECT_EQ(qxlotus_recov_endRecov(ctx_, i), nullptr);
        EXPECT_EQ(ctx_->targetFd, -1);
        EXPECT_EQ(fcntl(written, F_GETFD), -1);
        EXPECT_EQ(mode_of(data(r.target)), 0755u);
        EXPECT_EQ(testutil::read_file(data(r.target)), "new");
        struct stat st {};
        EXPECT_NE(lstat(temp.c_str(), &st), 0) << temp;
        EXPECT_EQ(open_fds(), fds);
        // Directories the restore makes are rwxr-xr-x, never sticky.
        if (strncmp(r.name, "new/", 4) == 0) {
            EXPECT_EQ(mode_of(data("new")), 0755u);
            EXPECT_EQ(mode_of(data("new/dir")), 0755u);
        }
        // The old bytes must survive every rename answer: under the "~" name when the file was
        // moved aside, or under its own name when the restored copy took the "~" name.
        if (r.aside) {
            EXPECT_EQ(testutil::read_file(data(r.aside)), old);
        } else if (!old.empty() && strcmp(r.target, r.name) != 0) {
            EXPECT_EQ(testutil::read_file(data(r.name)), old);
        }
    }
    umask(mask);
}

// A target cut short (the data path's failure, or the end of the run with
// one open): its temporary goes, the old file keeps its name, bytes and mode,
// nothing is moved aside, and a database taken offline for it is online again.
TEST_F(NotesTarget, ATargetCutShortLeavesTheOldFileWhereItWasAndOnline)
{
    struct Row {
        const char *name;
        uint32_t kind;
        // Rename and overwrite must leave the same picture when cut short, because neither touches
        // the old file before the end.
        int decision;
        bool online;
        bool byContext;  // left open at the context's end
    } rows[] = {
        {"plain.nsf", BML_KIND_DATABASE, RECOV_OVERWRITE, true, false},
        {"plain.nsf", BML_KIND_DATABASE, RECOV_RENAME, true, false},
        {"file.txt", BML_KIND_FILE, RECOV_RENAME, false, false},
        {"plain.nsf", BML_KIND_DATABASE, RECOV_OVERWRITE, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.byContext ? " at the end" : ""));
        std::ofstream(data(r.name)) << "old " << r.name;
        // A mode that neither the temporary (0600) nor a finished target (0755) has, so a replaced
        // or recreated file would show.
        chmod(data(r.name).c_str(), 0604);
        std::remove((dir_ + "/calls.log").c_str());
        recov_item *i = item(data(r.name), r.kind);
        i->overwrite = r.decision;
        const size_t fds = open_fds();
        ASSERT_EQ(qxlotus_recov_beginRecov(ctx_, i), nullptr);
        const std::string temp = ctx_->write.temporary;
        ASSERT_EQ(write(ctx_->targetFd, "half", 4), 4);
        if (r.byContext) {
            // The context's destructor has to do the discard here. A new context takes its place
            // at once, for the next row and for TearDown.
            delete ctx_;
            ctx_ = new qxlotus_recov_t(logger_, &Notes_restore_target);
        } else {
            recov_write_discard(ctx_);
            EXPECT_EQ(ctx_->targetFd, -1);
            // A second discard, or an end, finds nothing to do.
            recov_write_discard(ctx_);
            EXPECT_EQ(qxlotus_recov_endRecov(ctx_, i), nullptr);
        }
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(testutil::read_file(data(r.name)), std::string("old ") + r.name);
        EXPECT_EQ(mode_of(data(r.name)), 0604u);
        struct stat st {};
        EXPECT_NE(lstat(temp.c_str(), &st), 0) << temp;
        // Holds for the rename rows too, since moving aside belongs to the end that never came.
        EXPECT_NE(lstat(data(std::string("~") + r.name).c_str(), &st), 0);
        // Exactly one call for a database, so the repeated discard and the end after it must not
        // bring it online again; a plain file gets none.
        EXPECT_EQ(count(calls(), "NSFBringDatabaseOnline " + data(r.name)), r.online ? 1 : 0)
            << calls();
    }
}

// What a restore killed while it wrote a target left beside it: its
// temporary goes at the next begin of that target; a database it left offline
// (its marker) is said and brought online first, and taken offline again
// under a marker of this run, which goes once the database is online. A
// live run's temporary, another database's marker and a marker whose
// database Notes keeps offline stay.
TEST_F(NotesTarget, WhatAKilledRestoreLeftGoesAtTheNextBeginOfItsTarget)
{
    // A short-lived child passes its own owner part through this pipe, which gives the planted
    // names an owner that truly existed and has ended.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        const std::string part = qj_owned_part();
        // _exit leaves the forked copy without running the test program's exit handlers or
        // flushing its buffers a second time.
        _exit(write(fds[1], part.data(), part.size()) < 0);
    }
    // The parent's write end must be closed before reading, or a child that wrote nothing would
    // leave the read waiting for ever.
    close(fds[1]);
    char buf[128] = "";
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    // Until it is waited for, an ended child still holds its pid and could pass for a live owner.
    waitpid(maker, nullptr, 0);
    ASSERT_GT(got, 0);
    const std::string dead(buf, static_cast<size_t>(got));
    auto plant = [&](const std::string &name) { std::ofstream(data(name)) << "left"; };
    std::ofstream(data("plain.nsf")) << "old plain";
    std::ofstream(data("held.nsf")) << "old held";
    // Makes the library refuse to bring held.nsf online, so the marker planted for it has to
    // outlast the begin below.
    std::ofstream(dir_ + "/db/held.nsf") << "online_status 5113\n";
    // Carries this process's own owner part, so its owner is alive and the cleanup must leave it,
    // although it names the same target as the dead one.
    const std::string live = ".krix." + qj_owned_part() + ".plain.nsf";
    // Temporaries are named ".krix.<owner>.<target>" and offline markers
    // ".krix-offline.<owner>.<target>". Beginning plain.nsf may remove the first two; the other
    // three differ in target or in owner.
    for (const std::string &name :
         {".krix." + dead + ".plain.nsf", ".krix-offline." + dead + ".plain.nsf",
          ".krix-offline." + dead + ".other.nsf", ".krix-offline." + dead + ".held.nsf", live})
        plant(name);
    auto listing = [&] { return testproc::command_line("ls -A '" + dir_ + "/data'"); };
    recov_item *plain = item(data("plain.nsf"), BML_KIND_DATABASE);
    plain->overwrite = RECOV_OVERWRITE;
    ASSERT_EQ(qxlotus_recov_beginRecov(ctx_, plain), nullptr);
    const std::string said = testutil::read_file(dir_ + "/log");
    EXPECT_NE(said.find("The database " + data("plain.nsf") +
                        " was left offline by the restore "
                        "process " +
                        std::to_string(maker) +
                        ", which has ended. Bringing it "
                        "online."),
              std::string::npos)
        << said;
    const std::string c = calls();
    const size_t online = c.find("NSFBringDatabaseOnline " + data("plain.nsf"));
    ASSERT_NE(online, std::string::npos) << c;
    // Searched from the place of the online call, which proves the order: the leftover state is
    // ended first, and then this run takes the database offline itself.
    EXPECT_NE(c.find("NSFTakeDatabaseOffline " + data("plain.nsf"), online), std::string::npos)
        << c;
    // The start of this run's own marker names. Exactly one may exist after the begin, the one for
    // plain.nsf.
    const std::string mine = ".krix-offline." + qj_owner_tag() + ".";
    const std::string ours = testproc::command_line("ls -A '" + dir_ + "/data' | grep -c '^" +
                                                    mine + "' || true");
    EXPECT_EQ(ours, "1") << listing();
    std::string left = listing();
    EXPECT_EQ(left.find(".krix." + dead), std::string::npos) << left;
    EXPECT_EQ(left.find(".krix-offline." + dead + ".plain.nsf"), std::string::npos) << left;
    for (const std::string &kept :
         {live, ".krix-offline." + dead + ".other.nsf", ".krix-offline." + dead + ".held.nsf"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << "\n" << left;
    ASSERT_EQ(write(ctx_->targetFd, "new", 3), 3);
    ASSERT_EQ(qxlotus_recov_endRecov(ctx_, plain), nullptr);
    // Restored and still offline until the completion brings it online.
    EXPECT_NE(listing().find(mine), std::string::npos) << listing();
    // Marks the item as restored, the state in which the completion step handles it.
    plain->notRestored = 0;
    getDatabasesOnline(ctx_, {plain}, 1);
    EXPECT_EQ(listing().find(mine), std::string::npos) << listing();
    EXPECT_EQ(testutil::read_file(data("plain.nsf")), "new");
    // Notes keeps the other one offline: its marker stays for the next run.
    recov_item *held = item(data("held.nsf"), BML_KIND_FILE);
    held->overwrite = RECOV_OVERWRITE;
    ASSERT_EQ(qxlotus_recov_beginRecov(ctx_, held), nullptr);
    recov_write_discard(ctx_);
    EXPECT_NE(listing().find(".krix-offline." + dead + ".held.nsf"), std::string::npos)
        << listing();
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("could not be brought online"),
              std::string::npos);
}

TEST_F(NotesTarget, AnswersRenameSkipForAllAndAnUnknownLetterEndsTheRestore)
{
    for (const char *name : {"a.nsf", "b.nsf", "c.nsf", "d.nsf"})
        std::ofstream(data(name)) << name;
    // Six bytes: three answers with their line ends and no final null. The stream is opened for
    // reading, so the constant text is not written to.
    FILE *answers = fmemopen(const_cast<char *>("r\nN\nq\n"), 6, "r");
    ASSERT_NE(answers, nullptr);
    *getCfp() = answers;
    // Shared by the calls that follow, because it carries a "for all" answer from one item to the
    // next.
    notes_overwrite_option option;
    // No file stands in the way, so the item is set to overwrite without a question, and the "r"
    // line is still there for a.nsf.
    recov_item *missing = item(data("none.nsf"), BML_KIND_DATABASE);
    EXPECT_EQ(promptOverwrite(ctx_, missing, &option), 0);
    EXPECT_EQ(missing->overwrite, RECOV_OVERWRITE);
    recov_item *a = item(data("a.nsf"), BML_KIND_DATABASE);
    EXPECT_EQ(promptOverwrite(ctx_, a, &option), 0);
    EXPECT_EQ(a->overwrite, RECOV_RENAME);
    recov_item *b = item(data("b.nsf"), BML_KIND_DATABASE);
    EXPECT_EQ(promptOverwrite(ctx_, b, &option), 0);
    EXPECT_EQ(b->overwrite, RECOV_SKIP);
    EXPECT_EQ(option.answer.forAll, 1);
    // "N" holds for all: no more questions (the "q" line stays unread).
    recov_item *c = item(data("c.nsf"), BML_KIND_DATABASE);
    EXPECT_EQ(promptOverwrite(ctx_, c, &option), 0);
    EXPECT_EQ(c->overwrite, RECOV_SKIP);
    // Forgets the "for all" answer; otherwise d.nsf would be skipped without a question and the
    // "q" line never read.
    option = notes_overwrite_option{};
    // "q" is no answer: the prompt reads on to the end, which ends the restore.
    EXPECT_EQ(promptOverwrite(ctx_, item(data("d.nsf"), BML_KIND_DATABASE), &option), 1);
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("Terminating prompting and ending Recover."),
              std::string::npos);
    // The stream is closed here only if the prompt has not already cleared it, and the pointer is
    // emptied so that no later prompt reads from it.
    if (*getCfp())
        fclose(*getCfp());
    *getCfp() = nullptr;
}

// First renews the replica ids of a mixed list, then repeats the step for one database that stays
// busy too long, and last brings the databases online. calls.log is dropped between the parts so
// that each is judged by its own calls.
TEST_F(NotesTarget, ReplicaIdsRenewedWithBusyDatabasesRetriedAndDatabasesBroughtOnline)
{
    for (const char *name : {"a.nsf", "b.nsf", "c.nsf", "logged.nsf"})
        std::ofstream(data(name)) << name;
    // The first two opens of a.nsf answer busy and the third succeeds, which is just within the
    // two retries allowed.
    std::ofstream(dir_ + "/db/a.nsf") << "busy 2\n";
    // c.nsf opens normally but refuses to come online, which matters in the last part of the test.
    std::ofstream(dir_ + "/db/c.nsf") << "online_status 4005\n";
    std::vector<recov_item *> list;
    for (const char *name : {"a.nsf", "b.nsf", "c.nsf"})
        list.push_back(item(data(name), BML_KIND_DATABASE));
    list.push_back(item(data("logged.nsf"), BML_KIND_DATABASE, true));
    list.push_back(item(data("gone.nsf"), BML_KIND_DATABASE));
    for (recov_item *i : list)
        i->notRestored = 0;
    // gone.nsf, the last one added, counts as not restored; it has no file either, so no call may
    // name it.
    list.back()->notRestored = 1;
    EXPECT_EQ(zapReplicaID(ctx_, list, true), nullptr);
    const std::string zapped = calls();
    for (const char *name : {"a.nsf", "b.nsf", "c.nsf"})
        EXPECT_NE(zapped.find("NSFDbReplicaInfoSet " + data(name) + " id="), std::string::npos)
            << zapped;
    // The logged one waits for its logs; the one not restored is passed over.
    EXPECT_EQ(zapped.find("NSFDbReplicaInfoSet " + data("logged.nsf")), std::string::npos);
    EXPECT_EQ(zapped.find("gone.nsf"), std::string::npos);
    // Both waits belong to a.nsf, one before each retry; b.nsf and c.nsf open at once and add
    // none.
    EXPECT_EQ(Pauses, (std::vector<int>{5000, 5000}));
    // Two busy answers, then the open: three calls, each retry logged.
    EXPECT_EQ(count(zapped, "NSFDbOpen " + data("a.nsf") + "\n"), 3) << zapped;
    const std::string again = "The call to NSFDbOpen() for (dbName='" + data("a.nsf") +
                              "', dbLmbcsName='" + data("a.nsf") + "') failed with the error: ";
    EXPECT_EQ(count(testutil::read_file(dir_ + "/log"), again), 2);
    EXPECT_EQ(count(testutil::read_file(dir_ + "/log"), ". NSFDbOpen() will be tried again."), 2);
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("to 3 restored databases"),
              std::string::npos);
    // Three busy answers outlast the retries: that database is skipped, the step fails.
    std::ofstream(dir_ + "/db/b.nsf") << "busy 3\n";
    // The global is cleared before its session is destroyed, and set again once the new session
    // exists.
    Notes_session = nullptr;
    notes_sess_destroy(session_);
    ASSERT_EQ(notes_sess_create("krixnotesrestore", parms_, nullptr, 0, logger_, &session_),
              nullptr);
    Notes_session = session_;
    std::remove((dir_ + "/calls.log").c_str());
    Pauses.clear();
    // The list holds b.nsf alone, so its failure is what the whole step reports.
    EXPECT_EQ(msgnum(zapReplicaID(ctx_, {list[1]}, true)), 31240);
    // The first call and two retries, then the database is passed over.
    const std::string busy = calls();
    EXPECT_EQ(count(busy, "NSFDbOpen " + data("b.nsf") + "\n"), 3) << busy;
    EXPECT_EQ(busy.find("NSFDbReplicaInfoSet"), std::string::npos) << busy;
    EXPECT_EQ(Pauses, (std::vector<int>{5000, 5000}));
    const std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_NE(log.find("The number of retries (2) of calling NSFDbOpen() has been exhausted, but "
                       "the call to NSFDbOpen() for (dbName='" +
                       data("b.nsf") + "', dbLmbcsName='" + data("b.nsf") +
                       "') still failed with the error: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Skipping the ID zapping. The call to NSFDbOpen() for dbName='" +
                       data("b.nsf") + "' failed with the error: "),
              std::string::npos)
        << log;
    std::remove((dir_ + "/calls.log").c_str());
    // Drops gone.nsf; a, b, c and the logged database remain.
    list.pop_back();
    getDatabasesOnline(ctx_, list, 2);
    const std::string online = calls();
    for (const char *name : {"a.nsf", "b.nsf", "c.nsf"})
        EXPECT_NE(online.find("NSFBringDatabaseOnline " + data(name) + " options=0"),
                  std::string::npos)
            << online;
    // A logged database is passed over here, as it was for the replica ids.
    EXPECT_EQ(online.find("logged.nsf"), std::string::npos);
    const std::string said = testutil::read_file(dir_ + "/log");
    EXPECT_NE(said.find("Bringing non logged recovered databases online."), std::string::npos)
        << said;
    // Three databases are asked to come online but c.nsf refuses, so the number told is 2: calls
    // that succeeded, not calls made.
    EXPECT_NE(said.find("Brought 2 databases online."), std::string::npos);
}

}  // namespace

namespace {

// An idle pause doubles from 1 ms up to its interval, slept in slices of at
// most 100 ms so that a stop is seen within one; a stop already asked sleeps none.
TEST_F(NotesTarget, IdlePausesDoubleUpToTheIntervalInSlices)
{
    HandoverPause idle(300);
    std::vector<int> totals;
    for (int i = 0; i < 11; ++i) {
        Pauses.clear();
        idle.pause();
        int total = 0;
        for (int ms : Pauses) {
            EXPECT_LE(ms, 100);
            total += ms;
        }
        totals.push_back(total);
    }
    // Nine pauses double from 1 to 256; the tenth would be 512 and is held at 300, as is the
    // eleventh. In slices, 256 is at least three sleeps, such as 100, 100 and 56.
    EXPECT_EQ(totals, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
    // After a reset the doubling starts again at 1 ms instead of staying at the interval.
    idle.reset();
    Pauses.clear();
    idle.pause();
    EXPECT_EQ(Pauses, std::vector<int>{1});
    // The pause sees the stop through the session's signal number, so it must not sleep even its
    // first millisecond. The number is set back to 0 before the result is checked.
    session_->signalNumber = SIGTERM;
    Pauses.clear();
    idle.pause();
    session_->signalNumber = 0;
    EXPECT_EQ(Pauses, std::vector<int>{});
}

TEST_F(NotesTarget, ChildCommandLineNamesItsSegmentsAndTheSegmentsGoAtTheEnd)
{
    // Lives outside the block, because the segments' ids are needed after the objects that
    // described them are gone.
    std::vector<int> ids;
    {
        notes_recov_t nr(logger_);
        nr.programDir = "/opt/krix/bin";
        nr.configFile = "/etc/krix.cfg";
        nr.noNotesInit = 1;
        qxlotus_recov_options options;
        options.recoverTime = 1700000000;
        qxlotus_recov_init(&nr.recov, nullptr, nullptr, "krixnotesrestore", "srv", "cli", "/dest",
                           nullptr, options);
        ASSERT_EQ(notes_recov_allocate_shared_memory(&nr, 77, 1), nullptr);
        const shmem_seg *items = nr.createdItem.at(1), *stream = nr.createdStream.at(1);
        // 5,000 items a batch: room for 5,001 records and the tail.
        EXPECT_EQ(items->length, 5001 * sizeof(recov_item) + 20);
        EXPECT_EQ(stream->length, 64 * sizeof(recov_stream_t) + 20);
        EXPECT_EQ(recov_stream_of(nr.createdStream.at(1))->parentJobId, 77);
        EXPECT_EQ(recov_state_load(recov_stream_of(nr.createdStream.at(1))), RECOV_STREAM_IDLE);
        char name[4096] = "";
        qj_get_progname(name, sizeof name);
        // The child is this same program, taken from programDir. It learns of its segments from
        // the command line alone, through "-a NAME=value" pairs with each segment's name and size,
        // so these must match what was really created. noNotesInit shows up as "-N" and the
        // recover time as plain seconds.
        EXPECT_EQ(notes_recov_child_argv(&nr, 1),
                  (std::vector<std::string>{
                      std::string("/opt/krix/bin/") + name,
                      "-z",
                      "/etc/krix.cfg",
                      "-B",
                      "-s",
                      "srv",
                      "-c",
                      "cli",
                      "-t",
                      "1700000000",
                      "-d",
                      "/dest",
                      "-N",
                      "-a",
                      "CHILD_RECOV_LB_TIME=0",
                      "-a",
                      std::string("CHILD_RECOV_STREAM_SHMEM_NAME=") + stream->name,
                      "-a",
                      "CHILD_RECOV_STREAM_SHMEM_SIZE=" + std::to_string(stream->length),
                      "-a",
                      std::string("CHILD_RECOV_ITEM_SHMEM_NAME=") + items->name,
                      "-a",
                      "CHILD_RECOV_ITEM_SHMEM_SIZE=" + std::to_string(items->length)}));
        // Copied before the end, which releases the segments and empties the maps these pointers
        // came from.
        ids = {items->shmid, stream->shmid};
        notes_recov_end(&nr);
        EXPECT_TRUE(nr.createdItem.empty());
        // A second end must find nothing left to release and do no harm.
        notes_recov_end(&nr);
    }
    for (int id : ids) {
        struct shmid_ds ds;
        // System V shared memory that is marked for removal lasts until its last detach, so a
        // failing query shows that the segment was both removed and detached.
        EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << id;
    }
}

}  // namespace

namespace {

// A child that ends on SIGTERM leaves a mark; one that ignores it is killed
// once the grace is past. Either way the parent returns with it reaped.
pid_t start_child(bool ends_on_term, const std::string &mark)
{
    // The child writes one byte here once its signal handling is set. Without that wait, SIGTERM
    // could arrive first and end it by default, with no mark left.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Static because the handler captures nothing and can reach no local variable. It is
        // filled before the handler is installed, so the handler has nothing to allocate.
        static std::string marked;
        marked = mark;
        if (ends_on_term)
            signal(SIGTERM, [](int) {
                const int fd = open(marked.c_str(), O_WRONLY | O_CREAT, 0600);
                close(fd);
                _exit(0);
            });
        else
            signal(SIGTERM, SIG_IGN);
        (void)!write(ready[1], "r", 1);
        // pause() returns after a handled signal, so the loop keeps the child there until its
        // handler exits or it is killed.
        for (;;)
            pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    return pid;
}

TEST_F(NotesTarget, ChildrenAreAskedToEndAndKilledOnlyPastTheirGrace)
{
    for (const bool ends_on_term : {true, false}) {
        SCOPED_TRACE(ends_on_term ? "ends on TERM" : "ignores TERM");
        const std::string mark = dir_ + "/term." + std::to_string(ends_on_term);
        // Real pauses for the child that answers; for the one that does not,
        // time moves only by the pauses, so its grace costs no wall time.
        testutil::set_sleep(nullptr);
        // Filled only for the child that ignores SIGTERM, and gone at the end of each turn, so the
        // next turn starts with the real clock.
        std::optional<testutil::SleepMovesClock> clock;
        if (!ends_on_term)
            clock.emplace();
        notes_recov_t nr(logger_);
        const pid_t pid = start_child(ends_on_term, mark);
        ASSERT_GT(pid, 0);
        nr.childPids.push_back(pid);
        notes_recov_kill_children(&nr);
        // The mark is written by the SIGTERM handler alone, so finding it shows that the child was
        // asked to end and not simply killed.
        EXPECT_EQ(access(mark.c_str(), F_OK) == 0, ends_on_term);
        // Reaped: no such process is left.
        EXPECT_NE(kill(pid, 0), 0);
    }
}

}  // namespace

namespace {

TEST_F(NotesTarget, LogNamesAndDirectoryNumbers)
{
    // A value from before, which the split has to replace.
    ctx_->logObjectDir = "x";
    EXPECT_EQ(splitLogNames(ctx_, "/00000001000000020000000300000004/S0000007.TXN",
                            (dir_ + "/S0000007.TXN").c_str()),
              0);
    EXPECT_EQ(ctx_->logObjectDir, "/00000001000000020000000300000004");
    EXPECT_EQ(ctx_->logNotesDir, dir_);
    EXPECT_EQ(ctx_->logNumber, 7);
    EXPECT_EQ(splitLogNames(ctx_, "nodir", "/a/S1.TXN"), -1);
    // Log 8 is already in the directory, which is what stops the search for further logs below.
    std::ofstream(dir_ + "/S0000008.TXN") << "there";
    // One size is passed for both buffers, so they must stay equally long.
    char object[512], temporary[512];
    // The first call hands out the names for log 7, which is not there yet, and moves on to 8. The
    // second finds S0000008.TXN in place and returns 0: no more logs to fetch.
    EXPECT_NE(nextLogNames(ctx_, object, temporary, sizeof object), 0);
    EXPECT_STREQ(object, "/00000001000000020000000300000004/S0000007.TXN");
    EXPECT_EQ(std::string(temporary), dir_ + "/S0000007.TXN.$$$");
    EXPECT_EQ(nextLogNames(ctx_, object, temporary, sizeof object), 0);
    // A temporary log moves to its final name, or goes when that is there.
    std::ofstream(dir_ + "/S0000007.TXN.$$$") << "seven";
    std::ofstream(dir_ + "/S0000008.TXN.$$$") << "eight";
    recov_item *seven = item("/l/S0000007.TXN", BML_KIND_TXNLOG);
    recov_item *eight = item("/l/S0000008.TXN", BML_KIND_TXNLOG);
    seven->reloc = strdup((dir_ + "/S0000007.TXN.$$$").c_str());
    eight->reloc = strdup((dir_ + "/S0000008.TXN.$$$").c_str());
    seven->next = eight;
    EXPECT_EQ(relocateTempLogs(ctx_, seven), nullptr);
    // The link is undone because the fixture frees both items separately.
    seven->next = nullptr;
    EXPECT_EQ(testutil::read_file(dir_ + "/S0000007.TXN"), "seven");
    EXPECT_EQ(testutil::read_file(dir_ + "/S0000008.TXN"), "there");
    EXPECT_NE(access((dir_ + "/S0000008.TXN.$$$").c_str(), F_OK), 0);

    // Numbers follow the first sight of each directory: /a, /b, /a gives 1, 2, 1. Two logs of one
    // directory stay at 0, but get 1 when one of them lacks the tail. With numberLogs at 1 for two
    // logs, both stay at 0 although their directories differ.
    struct Row {
        int64_t numberLogs;
        std::vector<const char *> paths;
        std::vector<const char *> tails;  // none: no ";" part
        std::vector<int> numbers;
    } rows[] = {
        {3, {"/a/S1.TXN", "/b/S2.TXN", "/a/S3.TXN"}, {"/d", "/d", "/d"}, {1, 2, 1}},
        {2, {"/a/S1.TXN", "/a/S2.TXN"}, {"/d", "/d"}, {0, 0}},
        {2, {"/a/S1.TXN", "/a/S2.TXN"}, {"/d", nullptr}, {1, 1}},
        {1, {"/a/S1.TXN", "/b/S2.TXN"}, {"/d", "/d"}, {0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.numberLogs);
        ctx_->numberLogs = r.numberLogs;
        // tail points at the link to fill next, so the items are chained in row order and the
        // numbers can be compared by position.
        recov_item *chain = nullptr, **tail = &chain;
        for (size_t i = 0; i < r.paths.size(); ++i) {
            recov_item *it = item(r.paths[i], BML_KIND_TXNLOG, false, r.tails[i]);
            *tail = it;
            tail = &it->next;
        }
        // True in every row, also where the logs stay at 0, so the outcome shows only in
        // logNumber.
        EXPECT_TRUE(assignPartitionNumberToLogs(ctx_, chain));
        std::vector<int> got;
        for (recov_item *it = chain; it;) {
            got.push_back(it->logNumber);
            // Read before the link is cut; the chain is taken apart here because TearDown frees
            // each item by itself.
            recov_item *next = it->next;
            it->next = nullptr;
            it = next;
        }
        EXPECT_EQ(got, r.numbers);
    }
}

}  // namespace
