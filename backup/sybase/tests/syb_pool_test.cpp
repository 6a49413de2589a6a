// The dump job pool on stand-in logins: reservations and refusals, the
// sessions each job gets, shutdown waiting for every job, refusal during
// shutdown, a failed login undoing the pool, and the start delay.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/tests/syb_fake.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"

namespace {

// Jobs hold until the test opens the gate.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    int finished = 0;
    int failed = 0;
    std::set<CS_CONNECTION *> connections;

    void wait_started(int count)
    {
        std::unique_lock lock(mutex);
        // A hang guard only: jobs start as soon as a worker takes them.
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(120), [&] { return started >= count; }));
    }

    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

void held_job(void *argument, syb_session *session)
{
    auto *g = static_cast<gate *>(argument);
    std::unique_lock lock(g->mutex);
    if (!session) {
        ++g->failed;
        return;
    }
    ++g->started;
    g->connections.insert(session->connection);
    g->changed.notify_all();
    g->changed.wait(lock, [&] { return g->open; });
    ++g->finished;
}

std::atomic<int> pauses{0};
std::atomic<int> longest_pause{0};
std::mutex pause_mutex;
std::vector<int> pause_lengths;

void record_pause(int milliseconds)
{
    ++pauses;
    if (milliseconds > longest_pause)
        longest_pause = milliseconds;
    std::lock_guard lock(pause_mutex);
    pause_lengths.push_back(milliseconds);
}

class SybPool : public SybFake {
protected:
    void SetUp() override
    {
        SybFake::SetUp();
        pauses = 0;
        longest_pause = 0;
        pause_lengths.clear();
        testutil::set_sleep(record_pause);
        options_.instance = "ASE1";
        options_.user = "sa";
        options_.password = "secret";
        login();
    }

    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        SybFake::TearDown();
    }

    syb_options options_{};
};

TEST_F(SybPool, RefusesZeroSessions)
{
    EXPECT_EQ(syb_job_pool_new(0, &options_, context_), nullptr);
    EXPECT_EQ(syb_job_pool_new(-1, &options_, context_), nullptr);
}

TEST_F(SybPool, ThreeSessionsFiveJobs)
{
    syb_job_pool *pool = syb_job_pool_new(3, &options_, context_);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(log_lines("login ").size(), 4u);  // the main login and one per session
    EXPECT_EQ(syb_job_pool_get_sessions(pool), 3);
    gate g;
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 2), 0);
    EXPECT_EQ(syb_job_pool_free_sessions(pool), 1);
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 2), 12);  // over-asking changes nothing
    EXPECT_EQ(syb_job_pool_free_sessions(pool), 1);
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 1), 0);  // exactly the free ones
    EXPECT_EQ(syb_job_pool_free_sessions(pool), 0);
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 1), 12);
    g.wait_started(2);
    EXPECT_EQ(g.connections.size(), 2u);  // each job on a session of its own
    EXPECT_EQ(g.connections.count(connection_), 0u);

    // The last jobs queue as sessions come back; shutdown waits for them all.
    g.release();
    int queued = 2;
    for (int job = 0; job < 3; ++job) {
        // Hang guard only: reservations return as soon as the jobs end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (syb_job_pool_free_sessions(pool) < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 1), 0);
        ++queued;
    }
    syb_job_pool_shutdown_and_destroy(pool);
    EXPECT_EQ(g.finished, queued);
    EXPECT_EQ(g.failed, 0);
    EXPECT_GE(pauses.load(), 5);
    EXPECT_LT(longest_pause.load(), 1000);
    // The sessions logged out; the main login's context stayed.
    EXPECT_EQ(log_lines("con_drop").size(), 3u);
    EXPECT_TRUE(log_lines("exit").empty());
}

// Jobs queued together start apart: each worker draws its start delay from
// a sequence of its own, not the one every thread seeded in the same second
// of the same process shares.
TEST_F(SybPool, WorkersStartingTogetherDrawDifferentDelays)
{
    syb_job_pool *pool = syb_job_pool_new(4, &options_, context_);
    ASSERT_NE(pool, nullptr);
    gate g;
    for (int job = 0; job < 4; ++job)
        ASSERT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 1), 0);
    g.wait_started(4);  // each worker holds one job: four first draws
    g.release();
    syb_job_pool_shutdown_and_destroy(pool);
    std::lock_guard lock(pause_mutex);
    ASSERT_EQ(pause_lengths.size(), 4u);
    // Four equal draws out of 1000 by chance: about once in 10^9 runs.
    EXPECT_GT(std::set<int>(pause_lengths.begin(), pause_lengths.end()).size(), 1u)
        << pause_lengths[0];
}

TEST_F(SybPool, QueueingDuringShutdownIsRefused)
{
    syb_job_pool *pool = syb_job_pool_new(1, &options_, context_);
    ASSERT_NE(pool, nullptr);
    gate g;
    ASSERT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 1), 0);
    g.wait_started(1);
    std::thread closing([&] { syb_job_pool_shutdown_and_destroy(pool); });
    gate late;
    late.open = true;
    int result = 0;
    // Hang guard only: the flag is set before shutdown waits for the job.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((result = syb_job_pool_try_new_job(pool, held_job, &late, 0)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(result, 13);
    g.release();
    closing.join();
    EXPECT_EQ(g.finished, 1);
    // A pool of one session starts its jobs at once.
    EXPECT_EQ(pauses.load(), 0);
}

TEST_F(SybPool, AFailedLoginUndoesThePool)
{
    write_fixture("loginfail 3\n");  // the main login is the first connect
    clear_log();
    EXPECT_EQ(syb_job_pool_new(3, &options_, context_), nullptr);
    EXPECT_EQ(log_lines("login ").size(), 2u);
    // Both sessions' connections are gone again; the context is left alone.
    EXPECT_EQ(log_lines("con_drop").size(), 2u);
    EXPECT_TRUE(log_lines("exit").empty());
}

TEST_F(SybPool, JobsLeftByAFailedWorkerAreReportedFailed)
{
    syb_job_pool *pool = syb_job_pool_new(1, &options_, context_);
    ASSERT_NE(pool, nullptr);
    // A malformed job ends the only worker; the next one is never run.
    ASSERT_EQ(syb_job_pool_try_new_job(pool, held_job, nullptr, 1), 0);
    gate g;
    g.open = true;
    ASSERT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 0), 0);
    syb_job_pool_shutdown_and_destroy(pool);
    EXPECT_EQ(g.finished, 0);
    EXPECT_EQ(g.failed, 1);
}

TEST_F(SybPool, RefusedJobsHoldNoSessions)
{
    syb_job_pool *pool = syb_job_pool_new(2, &options_, context_);
    ASSERT_NE(pool, nullptr);
    gate g;
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, 3), 12);
    EXPECT_EQ(syb_job_pool_try_new_job(pool, held_job, &g, -1), 12);
    EXPECT_EQ(syb_job_pool_free_sessions(pool), 2);
    g.release();
    syb_job_pool_shutdown_and_destroy(pool);
    EXPECT_EQ(g.finished, 0);
}

}  // namespace
