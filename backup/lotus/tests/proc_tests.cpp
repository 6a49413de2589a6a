// Running children: the launcher's parent run and waited for, a failing
// child's report, children stopped and reaped when the run is asked to stop,
// and the save streams started once enough entries are queued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/notes/notes_entry.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// The runner's pauses between polls of a real process, shortened.
void child_pause(int)
{
    // The requested length is ignored: a loop that asks for 100 ms gets 10 ms, so it polls about
    // ten times as often while the real child still runs at its own speed.
    usleep(10 * 1000);
}

// Gives each test a temporary directory, a logger and a session published through the global
// Notes_session. The code under test sees the session through that pointer, so a test can raise a
// stop request by setting session_.abortRequested and read the same field back afterwards.
class LotusProc : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusproc");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        testutil::set_sleep(child_pause);
        Notes_session = &session_;
    }
    void TearDown() override
    {
        // The two globals are reset first, since session_ goes away with the fixture and a later
        // test must not inherit this pause. The logger is destroyed before the directory that
        // holds its log file.
        testutil::set_sleep(nullptr);
        Notes_session = nullptr;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // A program that writes its arguments, one a line, and exits with code.
    std::string program(int code)
    {
        // The exit code is part of the name, so programs for 0 and 3 can exist side by side in one
        // test, each with its own .args file.
        const std::string path = dir_ + "/prog" + std::to_string(code);
        // The quoted "$@" keeps an argument with a blank whole: "srv one" becomes one line, not
        // two. The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before anything tries to execute it.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << path
                            << ".args\nexit " << code << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_sess session_;
};

// The same record serves both rounds, so the first child must have left the list before the second
// is started.
TEST_F(LotusProc, LauncherRunsTheParentWithItsArgumentsAndReportsItsEnd)
{
    notes_save record;
    notes_save_init(&record, logger_);
    for (int code : {0, 3}) {
        // The strings own writable, null-terminated storage for argv, which takes plain char
        // pointers; they must outlive the call below.
        std::string prog = program(code), a1 = "-s", a2 = "srv one";
        char *argv[] = {prog.data(), a1.data(), a2.data(), nullptr};
        errinfo *e = spawn_parent_process(&record, 3, argv);
        // argv[0] is the program that is run and does not appear here. The launcher puts "-P 1"
        // before the remaining arguments, and the count of 3 passed in leaves out the closing
        // null.
        EXPECT_EQ(testutil::read_file(prog + ".args"), "-P\n1\n-s\nsrv one\n");
        if (code == 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            // Exit code 3 comes back as an error. The assertion stops the test before a null
            // pointer would be read.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->structext.id, 84109);
        }
        EXPECT_TRUE(record.childProcessList->isEmpty());
    }
    notes_save_destroy(&record);
}

TEST_F(LotusProc, AStopRequestEndsTheWaitAndTheChildIsReaped)
{
    ChildProcessList list(logger_);
    // The request is set before run(), so the wait has a reason to end long before the 30 seconds
    // of the child are over.
    session_.abortRequested = 1;
    session_.signalNumber = SIGTERM;
    ChildProcess *child = newChildProcess(&list, {"/bin/sleep", "30"}, logger_);
    errinfo *e = child->run();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 79794);
    // run() has already taken the child off the list, so the child pointer is not used after it.
    EXPECT_TRUE(list.isEmpty());
    EXPECT_NO_THROW(list.waitForChildProcessesToQuit(true));  // nothing listed: no wait, no throw
}

// Kept at namespace scope because the lambda that fills it captures nothing.
std::vector<int> Child_pauses;

// A child's end is looked for every tenth of a second: a short program is not
// waited for seconds after it ended (each parent and each stream waits so).
TEST_F(LotusProc, AChildsEndIsLookedForEveryTenthOfASecond)
{
    Child_pauses.clear();
    // Replaces the pause installed by SetUp. It notes the length asked for but sleeps 10 ms, so
    // the 0.3 second child is still running at the first polls; TearDown removes it.
    testutil::set_sleep([](int ms) {
        Child_pauses.push_back(ms);
        usleep(10 * 1000);
    });
    ChildProcessList list(logger_);
    ChildProcess *child = newChildProcess(&list, {"/bin/sleep", "0.3"}, logger_);
    EXPECT_EQ(child->run(), nullptr);
    // Without a recorded pause the loop below would pass without checking anything.
    ASSERT_FALSE(Child_pauses.empty());
    for (int ms : Child_pauses)
        EXPECT_LE(ms, 100);
}

// The inner block exists to run the list's destructor while the child, with up to 30 seconds left,
// is still going.
TEST_F(LotusProc, DestroyingTheListStopsAndReapsRunningChildren)
{
    pid_t running = -1;
    {
        ChildProcessList list(logger_);
        ChildProcess *child = newAsynchChildProcess(&list, {"/bin/sleep", "30"}, logger_);
        // An asynchronous run() returns before the child ends, so a null result says nothing yet
        // about how it ends.
        ASSERT_EQ(child->run(), nullptr);
        // The pid stays -1 until the child is started. The test for an empty list ends the loop
        // when the child has already gone without a pid being seen.
        while (child->pid() == -1 && !list.isEmpty())
            usleep(10000);  // until it is started
        // Copied to a variable outside the block, because the child must not be asked once its
        // list is destroyed.
        running = child->pid();
        ASSERT_GT(running, 0);
        EXPECT_EQ(list.size(), 1u);
    }
    // Signal 0 delivers nothing and just asks whether the process exists. An unreaped child would
    // still count as existing and make this return 0.
    EXPECT_NE(::kill(running, 0), 0);        // gone, and not left as a zombie
    EXPECT_EQ(session_.abortRequested, 1u);  // a child that did not end well stops the run
}

}  // namespace

namespace {

// Adds a parent-mode record and a script that takes the place of the save streams. A test calls
// start_record first, then sets the program name: start_record saves the current name for
// TearDown, so the other order would restore the script's name. TearDown also relies on the record
// having been initialised.
class LotusStreams : public LotusProc {
protected:
    // Appends one line per start to starts, its arguments to args.<offset>.
    std::string stream_program(int code)
    {
        const std::string path = dir_ + "/stream";
        // n is the text after the first "=", so QVR_NOTES_CHILD_OFFSET=1 writes args.1; a start
        // without an offset writes args.x. The starts file is appended to, so it counts starts
        // across children, while an args file is overwritten.
        std::ofstream(path) << "#!/bin/sh\nn=x\nfor a in \"$@\"; do case \"$a\" in "
                            << "QVR_NOTES_CHILD_OFFSET=*) n=${a#*=};; esac; done\n"
                            << "echo start >> " << dir_ << "/starts\n"
                            << "printf '%s\\n' \"$@\" > " << dir_ << "/args.$n\n"
                            << "exit " << code << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    void start_record(int streams, bool dry_run)
    {
        notes_save_init(&record_, logger_);
        record_.saveChild = NOTES_MODE_PARENT;
        // The handle has to exist before the stream and item counts can be written into it, and
        // the counts are in place before the call that sets up the save sets and items.
        ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 0), nullptr);
        record_.bHandle->numSS = streams;
        record_.bHandle->numBItem = 8;
        ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record_, getpid()), nullptr);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
        if (dry_run) {
            ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DRYRUN", "TRUE"), nullptr);
        }
        record_.tqv_parms_list = parms_;
        // The closing null is not counted: six pointers give an argc of 5.
        record_.argc = static_cast<int>(argv_.size()) - 1;
        record_.argv = argv_.data();
        qj_get_progname(saved_program_, sizeof saved_program_);
        // The children are found by the program's name on the search path.
        saved_path_ = getenv("PATH") ? getenv("PATH") : "";
        // The test directory goes in front, so a program called "stream" is found there before any
        // other on the path.
        put_path(dir_ + ":" + saved_path_);
    }
    void TearDown() override
    {
        // The name and path belong to the whole process and would leak into later tests. The
        // record goes before the base class destroys the logger it was initialised with.
        qj_set_progname(saved_program_);
        put_path(saved_path_);
        notes_save_destroy(&record_);
        tqv_parms_list_destroy(parms_);
        LotusProc::TearDown();
    }
    // The environment keeps the text it is given: each stays for the process.
    static void put_path(const std::string &value)
    {
        // Adding to the end of a deque does not move the strings already in it, so pointers given
        // out earlier stay valid. A vector could move them when it grows.
        static std::deque<std::string> kept;
        kept.push_back("PATH=" + value);
        qj_putenv(kept.back().data());
    }
    int starts() const
    {
        // Before the first start there is no such file; the count of 0 relies on read_file giving
        // an empty text then.
        const std::string text = testutil::read_file(dir_ + "/starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    void add(const std::string &name)
    {
        // The path is queued but no file is created for it.
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(add_notes_entry(path.c_str(), nullptr, nullptr, 1, &record_), nullptr);
    }

    notes_save record_;
    tqv_parms_list_t *parms_ = nullptr;
    // Declared before argv_, which points into these strings: members are initialised in the order
    // of declaration.
    std::string a0_ = "krixsave", a1_ = "-P", a2_ = "1", a3_ = "-s", a4_ = "srv";
    std::vector<char *> argv_ = {a0_.data(), a1_.data(), a2_.data(),
                                 a3_.data(), a4_.data(), nullptr};
    char saved_program_[4096] = {};
    std::string saved_path_;
};

// With two streams, "a.nsf" alone starts nothing, "b.nsf" makes the queue reach the count and
// starts both, and "c.nsf" must not start a third.
TEST_F(LotusStreams, ChildrenStartOnceTheStreamCountOfEntriesIsQueued)
{
    start_record(2, true);
    const std::string prog = stream_program(0);
    qj_set_progname(prog.c_str());
    add("a.nsf");
    EXPECT_EQ(starts(), 0);
    EXPECT_TRUE(record_.childProcessList->isEmpty());
    add("b.nsf");
    // Both scripts must have ended before their output files are read.
    record_.childProcessList->waitForChildProcessesToQuit(false);
    EXPECT_EQ(starts(), 2);
    const std::string list = notes_shm_list_text(&record_);
    // The parent's own "-P 1" becomes "-P 2" and its "-s srv" is passed on at the end. Both
    // children get the same shared memory list and differ in the offset, 0 or 1. The "-n" comes
    // from the dry run.
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ(testutil::read_file(dir_ + "/args." + std::to_string(j)),
                  "-T\nLotus\n-P\n2\n-a\n" + list +
                      "\n-n\n-a\nQVR_NOTES_CHILD_OFFSET=" + std::to_string(j) + "\n-s\nsrv\n");
    add("c.nsf");
    record_.childProcessList->waitForChildProcessesToQuit(false);
    EXPECT_EQ(starts(), 2) << "started once";
    EXPECT_EQ(session_.abortRequested, 0u);
}

TEST_F(LotusStreams, AFailedChildStopsTheParentsSelection)
{
    // One stream, so the first entry is enough to start it.
    start_record(1, false);
    const std::string prog = stream_program(1);
    qj_set_progname(prog.c_str());
    add("a.nsf");
    record_.childProcessList->waitForChildProcessesToQuit(false);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(testutil::read_file(dir_ + "/args.0").find("-n\n"), std::string::npos);
    EXPECT_EQ(session_.abortRequested, 1u);
    const std::string path = dir_ + "/b.nsf";
    try {
        // The stop is reported by a throw, not by the return value; an error that is returned
        // instead is freed and counts as a failure.
        errinfo *err = add_notes_entry(path.c_str(), nullptr, nullptr, 1, &record_);
        msg_free(err);
        ADD_FAILURE() << "the selection went on after a failed child";
    } catch (errinfo *err) {
        EXPECT_EQ(err->structext.id, 79794);
    }
    // Teardown destroys the record while Notes_session still points to this session, so the stop
    // request is taken back first.
    session_.abortRequested = 0;
}

}  // namespace

namespace {

TEST_F(LotusStreams, FewerEntriesThanStreamsStartOneStreamEachAndUnsavedItemsFailThePass)
{
    start_record(4, false);
    qj_set_progname(stream_program(0).c_str());
    // These files really exist, unlike the names queued by add().
    std::string a = dir_ + "/a.id", b = dir_ + "/b.id";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    char *paths[] = {a.data(), b.data(), nullptr};
    record_.backupPathArray = paths;
    record_.numBackupPaths = 2;
    // The stand-in streams end at once and save nothing.
    errinfo *err = performDBBackup(&record_, 0);
    // The array lives on this test's stack, so the record must let go of it before teardown
    // destroys the record.
    record_.backupPathArray = nullptr;
    record_.numBackupPaths = 0;
    ASSERT_NE(err, nullptr);
    // The pass fails although both scripts exit with 0: a clean exit is not taken as proof that
    // the items were saved.
    EXPECT_EQ(err->structext.id, 76971);
    // Four streams were asked for, but two entries bring the count down to 2, giving offsets 0 and
    // 1. A third stream would have written args.2.
    EXPECT_EQ(record_.bHandle->numSS, 2);
    EXPECT_EQ(starts(), 2);
    EXPECT_NE(testutil::read_file(dir_ + "/args.1").find("QVR_NOTES_CHILD_OFFSET=1"),
              std::string::npos);
    EXPECT_EQ(testutil::read_file(dir_ + "/args.2"), "");
}

// A logs-only run saves no database, and a work list that cannot be read
// fails the pass before the named paths are looked at: no stream starts.
struct PassCase {
    bool logs_only;
    // Null means the run has no work list.
    const char *work_list;
    int id;  // 0: no error
};
class LotusPassStops : public LotusStreams, public ::testing::WithParamInterface<PassCase> {};

TEST_P(LotusPassStops, NoStreamStarts)
{
    const PassCase &c = GetParam();
    start_record(4, false);
    qj_set_progname(stream_program(0).c_str());
    std::string a = dir_ + "/a.id";
    std::ofstream(a) << "a";
    char *paths[] = {a.data(), nullptr};
    // A writable copy that outlives the call, since the record takes a plain char pointer.
    std::string list = c.work_list ? c.work_list : "";
    record_.backupPathArray = paths;
    record_.numBackupPaths = 1;
    record_.txnlogOnly = c.logs_only ? 1 : 0;
    record_.workListFile = c.work_list ? list.data() : nullptr;
    errinfo *err = performDBBackup(&record_, 0);
    record_.backupPathArray = nullptr;
    record_.numBackupPaths = 0;
    record_.workListFile = nullptr;
    // A null result is mapped to 0, so the case without an error and the one with an id share one
    // check.
    EXPECT_EQ(err ? err->structext.id : 0, c.id);
    msg_free(err);
    EXPECT_EQ(starts(), 0);
}
// The first case ends without an error, the second with 31101; both name an existing path, so the
// absence of streams is not due to an empty selection.
INSTANTIATE_TEST_SUITE_P(Runs, LotusPassStops,
                         ::testing::Values(PassCase{true, nullptr, 0},
                                           PassCase{false, "/nonexistent/work.list", 31101}));

}  // namespace
