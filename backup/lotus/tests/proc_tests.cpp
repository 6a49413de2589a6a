// Running children: the launcher's parent run and waited for, a failing
// child's report, children stopped and reaped when the run is asked to stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/lotus_proc.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"

namespace {

// The runner's pauses between polls of a real process, shortened.
void child_pause(int)
{
    usleep(10 * 1000);
}

class LotusProc : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusproc");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        qj_set_sleep(child_pause);
        Notes_session = &session_;
    }
    void TearDown() override
    {
        qj_set_sleep(nullptr);
        Notes_session = nullptr;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // A program that writes its arguments, one a line, and exits with code.
    std::string program(int code)
    {
        const std::string path = dir_ + "/prog" + std::to_string(code);
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << path
                            << ".args\nexit " << code << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_sess session_;
};

TEST_F(LotusProc, LauncherRunsTheParentWithItsArgumentsAndReportsItsEnd)
{
    notes_save record;
    notes_save_init(&record, logger_);
    for (int code : {0, 3}) {
        std::string prog = program(code), a1 = "-s", a2 = "srv one";
        char *argv[] = {prog.data(), a1.data(), a2.data(), nullptr};
        errinfo *e = spawn_parent_process(&record, 3, argv);
        EXPECT_EQ(testutil::read_file(prog + ".args"), "-P\n1\n-s\nsrv one\n");
        if (code == 0) {
            EXPECT_EQ(e, nullptr);
        } else {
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
    session_.abortRequested = 1;
    session_.signalNumber = SIGTERM;
    ChildProcess *child = newChildProcess(&list, {"/bin/sleep", "30"}, logger_);
    errinfo *e = child->run();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 79794);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_NO_THROW(list.waitForChildProcessesToQuit(true));  // nothing listed: no wait, no throw
}

TEST_F(LotusProc, DestroyingTheListStopsAndReapsRunningChildren)
{
    pid_t running = -1;
    {
        ChildProcessList list(logger_);
        ChildProcess *child = newAsynchChildProcess(&list, {"/bin/sleep", "30"}, logger_);
        ASSERT_EQ(child->run(), nullptr);
        while (child->pid() == -1 && !list.isEmpty())
            usleep(10000);  // until it is started
        running = child->pid();
        ASSERT_GT(running, 0);
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_NE(::kill(running, 0), 0);        // gone, and not left as a zombie
    EXPECT_EQ(session_.abortRequested, 1u);  // a child that did not end well stops the run
}

}  // namespace
