// krixrmansync's waits against a server killed or frozen and a lock another
// run holds, the receive deadline given in the environment: each ends
// within it on the test clock, as a failure that names it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjtime.h"
#include "module/util/tqv_file.h"
#include "oracle/tools/qxoracat.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/plants.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

std::string text_of(tqv_error_t e)
{
    char *t = e ? tqv_error_get_ascii_text(e) : nullptr;
    std::string s = t ? t : "";
    free(t);
    return s;
}

class RmanSyncDeadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("rmansyncdl");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_resdir(), 0755), 1);
        std::ofstream(std::string(find_qvrapps_resdir()) + "/qxora.res")
            << "# /qvr/res/qxora.res\n#\n\nQVR_ORACLECAT_MODE=enabled\n\n"
               "QVR_ORACLE_NLS_LANG=\n\n";
        setenv("QVR_MMD_RECV_TIMEOUT", "20", 1);
        ASSERT_EQ(mm_load_deadlines(), nullptr);
        s_ = qxoracat_create_session("krixrmansync", 6, argv_);
        ASSERT_NE(s_, nullptr);
        ASSERT_EQ(qxoracat_resolve_args(s_), nullptr);
    }
    void TearDown() override
    {
        qxoracat_destroy_session(s_);
        unsetenv("QVR_MMD_RECV_TIMEOUT");
        ASSERT_EQ(mm_load_deadlines(), nullptr);
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }
    char program_[13] = "krixrmansync", s_opt_[3] = "-s", server_[10] = "localhost",
         c_opt_[3] = "-c", client_[10] = "localhost", time_[6] = "12345";
    char *argv_[7] = {program_, s_opt_, server_, c_opt_, client_, time_, nullptr};
    std::string dir_, saved_root_;
    qxoracat_session_t *s_ = nullptr;
};

// The save times' index lookups against a server killed or frozen: the run
// fails within the deadline, never as pieces gone from the index.
TEST_F(RmanSyncDeadline, AServerGoneOrFrozenFailsTheRunWithinTheDeadline)
{
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        resdbt::StandIn server;
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        if (frozen)
            ASSERT_TRUE(server.proc.freeze());
        else
            server.proc.stop();
        qxora_bp_tree_t *tree = nullptr;
        qxora_backup_piece_t *failed = nullptr;
        tqv_error_t err = nullptr;
        int64_t took_ms = 0;
        testing::internal::CaptureStderr();
        {
            testutil::SleepMovesClock clock(true);
            const int64_t start = qj_monotonic_us();
            err = qxoracat_prepare_backup_piece_tree(s_, &tree, &failed);
            took_ms = (qj_monotonic_us() - start) / 1000;
        }
        testing::internal::GetCapturedStderr();
        if (frozen)
            server.proc.thaw();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->area, TQV_AREA_INDEX);
        EXPECT_NE(err->code, TQV_ERR_NOT_FOUND);
        EXPECT_NE(text_of(err).find("no more tries within the receive deadline (20 s)"),
                  std::string::npos)
            << text_of(err);
        EXPECT_LE(took_ms, 20000);
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(failed, nullptr);
        tqv_error_destroy(err);
    }
}

// A synchronisation that fails before it judged the save times (no log file
// set, another run's lock held past the deadline, the index's server gone)
// still gives each save time its verdict on standard output, failed: the
// check program reads one line for each.
TEST_F(RmanSyncDeadline, AFailedRunGivesEverySaveTimeItsVerdict)
{
    const std::string lock = std::string(find_qvrapps_tmpdir().shown()) + "/qxoracat.lck";
    std::ofstream(lock).close();
    const struct {
        const char *name;
        bool log_file, held;
    } rows[] = {{"no log file", false, false},
                {"lock held", true, true},
                {"server gone", true, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const int other = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (row.held) {
            ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
        }
        if (row.log_file)
            s_->log_file = tqv_logger_create((dir_ + "/sync.log").c_str(), TQV_LOG_NEWLINE, 9);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tqv_error_t err = nullptr;
        {
            testutil::SleepMovesClock clock(true);
            err = qxoracat_synchronize_catalogs(s_);
        }
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        close(other);
        if (s_->log_file) {
            tqv_logger_destroy(s_->log_file);
            s_->log_file = nullptr;
        }
        EXPECT_NE(err, nullptr);
        tqv_error_destroy(err);
        EXPECT_EQ(out, "krixrmansync: 12345 catalog deletion failed\n") << out;
    }
}

// Another run's lock: waited for no longer than the deadline, said once.
TEST_F(RmanSyncDeadline, AnotherRunsLockIsWaitedForNoLongerThanTheDeadline)
{
    const std::string lock = std::string(find_qvrapps_tmpdir().shown()) + "/qxoracat.lck";
    std::ofstream(lock).close();
    const int other = testutil::hold_write_lock(lock);
    ASSERT_GE(other, 0);
    testing::internal::CaptureStderr();
    tqv_error_t err = nullptr;
    int64_t slept = 0;
    {
        testutil::SleepMovesClock clock;
        err = qxora_get_lock(s_);
        slept = clock.slept();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    close(other);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(slept, 20000);
    EXPECT_NE(text_of(err).find("another run held it past the receive deadline (20 s)"),
              std::string::npos)
        << text_of(err);
    EXPECT_NE(said.find("Waiting for the QXORACAT lock file"), std::string::npos) << said;
    EXPECT_EQ(s_->lock, nullptr);
    tqv_error_destroy(err);
    // Free again, it is taken at once.
    EXPECT_EQ(qxora_get_lock(s_), nullptr);
    EXPECT_NE(s_->lock, nullptr);
}

// What another user put at the lock's name first (a link, a FIFO, a file
// or directory of its own, a file of its own it holds locked) costs the run
// nothing and stays as it was: root moves it aside whole and takes a lock of
// its own, 0600.
TEST_F(RmanSyncDeadline, WhatAnotherUserPutAtTheLocksNameCostsTheRunNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string lock = std::string(find_qvrapps_tmpdir().shown()) + "/qxoracat.lck";
    const std::string room = dir_ + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    auto take = [&](const std::string &what, const auto &plant) {
        SCOPED_TRACE(what);
        EXPECT_EQ(qxora_get_lock(s_), nullptr);
        ASSERT_NE(s_->lock, nullptr);
        struct stat held {
        }, named{};
        ASSERT_EQ(fstat(fileno(s_->lock), &held), 0);
        ASSERT_EQ(lstat(lock.c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
        EXPECT_EQ(named.st_uid, 0u);
        EXPECT_EQ(named.st_mode & 07777, 0600u);
        EXPECT_EQ(plant.changed_or_aside(), "");
        tqv_funlock(s_->lock);
        s_->lock = nullptr;
    };
    for (const auto &row : testutil::kPlantRows) {
        testutil::planted plant(row.kind, lock, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        take(row.name, plant);
        ASSERT_EQ(system(
                      ("rm -rf '" + lock + "' '" + lock + "'.refused.* '" + room + "'/*").c_str()),
                  0);
    }
    testutil::held_first held(lock);
    ASSERT_TRUE(held.ok());
    take("a lock held first", held.plant());
}

}  // namespace
