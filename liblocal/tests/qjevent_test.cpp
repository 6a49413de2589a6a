// Events and counting semaphores: signals, broadcasts, timed waits, references, bad arguments.
#include "liblocal/proc/qjevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until `cond` holds; the limit only stops a hang.
template <class F>
bool eventually(F cond)
{
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct QjEvent : ::testing::Test {
    qj_event *e = nullptr;
    void SetUp() override { ASSERT_NE(e = qj_event_new(), nullptr); }
    void TearDown() override { EXPECT_EQ(qj_event_destroy(e), 0); }
};

TEST_F(QjEvent, SignalWithoutWaiterIsKeptForOneWait)
{
    EXPECT_EQ(qj_event_signal(e), 0);
    // Far below the time-out, however loaded the machine: the wait did not
    // run to its end.
    const auto start = Clock::now();
    EXPECT_EQ(qj_event_timedwait(e, 120000), 0);
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_EQ(qj_event_timedwait(e, 100), QJERR_ETIMEDOUT);
    EXPECT_EQ(qj_error_get_last(), QJERR_ETIMEDOUT);
}

TEST_F(QjEvent, BroadcastWithoutWaiterDoesNothing)
{
    EXPECT_EQ(qj_event_broadcast(e), 0);
    EXPECT_EQ(qj_event_timedwait(e, 100), QJERR_ETIMEDOUT);
}

TEST_F(QjEvent, BroadcastReleasesEveryWaiterPresentAndOnlyThem)
{
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (qj_event_wait(e) == 0)
                ++released;
        });
    ASSERT_TRUE(eventually([&] {
        pthread_mutex_lock(&e->mutex);
        const int n = e->waiters;
        pthread_mutex_unlock(&e->mutex);
        return n == 3;
    }));
    EXPECT_EQ(qj_event_broadcast(e), 0);
    for (auto &w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(qj_event_timedwait(e, 100), QJERR_ETIMEDOUT);
}

TEST_F(QjEvent, SignalReleasesExactlyOneOfTwoWaiters)
{
    std::atomic<int> released{0}, timed_out{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            const int rc = qj_event_timedwait(e, 1500);
            if (rc == 0)
                ++released;
            else if (rc == QJERR_ETIMEDOUT)
                ++timed_out;
        });
    ASSERT_TRUE(eventually([&] {
        pthread_mutex_lock(&e->mutex);
        const int n = e->waiters;
        pthread_mutex_unlock(&e->mutex);
        return n == 2;
    }));
    EXPECT_EQ(qj_event_signal(e), 0);
    for (auto &w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(timed_out.load(), 1);
}

TEST_F(QjEvent, TimedWaitOnUnsetEventTimesOutOnTime)
{
    const auto start = Clock::now();
    EXPECT_EQ(qj_event_timedwait(e, 1500), QJERR_ETIMEDOUT);
    const double took = seconds_since(start);
    // Never early; late only as far as the machine's load delays the wake-up,
    // so the upper bound catches a unit slip or a wait that never ends.
    EXPECT_GE(took, 1.45);
    EXPECT_LT(took, 60.0);
}

TEST_F(QjEvent, ExtraReferenceSurvivesOneDestroy)
{
    ASSERT_EQ(qj_object_reference(e), 0);
    EXPECT_EQ(qj_event_destroy(e), 0);
    EXPECT_EQ(qj_event_signal(e), 0);  // still alive
    EXPECT_EQ(qj_event_wait(e), 0);
}

TEST(QjEventArgs, AbsentHandlesGiveInvalidArgument)
{
    using fn = int (*)();
    const fn calls[] = {
        [] { return qj_event_signal(nullptr); },
        [] { return qj_event_broadcast(nullptr); },
        [] { return qj_event_wait(nullptr); },
        [] { return qj_event_timedwait(nullptr, 10); },
        [] { return qj_event_destroy(nullptr); },
        [] { return qj_semaphore_post(nullptr); },
        [] { return qj_semaphore_wait(nullptr); },
        [] { return qj_semaphore_trywait(nullptr); },
        [] { return qj_semaphore_destroy(nullptr); },
    };
    for (fn call : calls) {
        qj_error_set_last(0, QJ_ERRKIND_ERRNO);
        EXPECT_EQ(call(), QJERR_INVALID_ARGUMENT);
        EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    }
    EXPECT_EQ(qj_semaphore_value(nullptr), -1);
}

// ------------------------------------------------------------ semaphores

TEST(QjSemaphore, NegativeCountIsRefused)
{
    EXPECT_EQ(qj_semaphore_new(-1), nullptr);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
}

TEST(QjSemaphore, CountsPostsAndTryWaits)
{
    qj_semaphore *s = qj_semaphore_new(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(qj_semaphore_trywait(s), QJERR_EAGAIN);
    EXPECT_EQ(qj_semaphore_post(s), 0);
    EXPECT_EQ(qj_semaphore_post(s), 0);
    EXPECT_EQ(qj_semaphore_value(s), 2);
    EXPECT_EQ(qj_semaphore_trywait(s), 0);
    EXPECT_EQ(qj_semaphore_wait(s), 0);
    EXPECT_EQ(qj_semaphore_value(s), 0);
    EXPECT_EQ(qj_semaphore_destroy(s), 0);
}

TEST(QjSemaphore, PostAtMaximumCountOverflows)
{
    qj_semaphore *s = qj_semaphore_new(SEM_VALUE_MAX);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(qj_semaphore_post(s), QJERR_EOVERFLOW);
    EXPECT_EQ(qj_semaphore_destroy(s), 0);
}

TEST(QjSemaphore, TimedWaitTimesOutOrIsReleasedByPost)
{
    qj_semaphore *s = qj_semaphore_new(0);
    ASSERT_NE(s, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(qj_semaphore_timedwait(s, 300), QJERR_ETIMEDOUT);
    EXPECT_GE(seconds_since(start), 0.29);

    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        qj_semaphore_post(s);
    });
    start = Clock::now();
    EXPECT_EQ(qj_semaphore_timedwait(s, 10000), 0);
    EXPECT_LT(seconds_since(start), 5.0);
    poster.join();
    EXPECT_EQ(qj_semaphore_destroy(s), 0);
}

void noop_handler(int, siginfo_t *, void *) {}

TEST(QjSemaphore, SignalInterruptsWaitWithoutResuming)
{
    ASSERT_EQ(qj_thread_signal_handler(SIGUSR1, noop_handler), 0);
    qj_semaphore *s = qj_semaphore_new(0);
    ASSERT_NE(s, nullptr);
    std::atomic<int> rc{-1};
    std::atomic<pthread_t> waiter_handle{};
    std::atomic<bool> ready{false};
    std::thread waiter([&] {
        waiter_handle = pthread_self();
        ready = true;
        rc = qj_semaphore_timedwait(s, 20000);
    });
    ASSERT_TRUE(eventually([&] { return ready.load(); }));
    // Keep signalling until the wait has been entered and interrupted.
    ASSERT_TRUE(eventually([&] {
        pthread_kill(waiter_handle.load(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return rc.load() != -1;
    }));
    waiter.join();
    EXPECT_EQ(rc.load(), QJERR_EINTR);
    EXPECT_EQ(qj_semaphore_destroy(s), 0);
}

// ------------------------------------------------------- older interface

struct QjMtx : ::testing::Test {
    qj_mtx *m = nullptr;
    void SetUp() override
    {
        _qj_thr_libinit();
        ASSERT_EQ(qj_mtx_create(&m), 1);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { EXPECT_EQ(qj_mtx_destroy(m), 1); }

    // Whether another thread could take the mutex now (and gives it back).
    bool free_for_others()
    {
        int got = 0;
        std::thread([&] {
            got = qj_mtx_trylock(m);
            if (got)
                qj_mtx_unlock(m);
        }).join();
        return got == 1;
    }
};

TEST_F(QjMtx, OwnerLocksRecursivelyAndFreesAfterAsManyUnlocks)
{
    EXPECT_EQ(qj_mtx_lock(m), 1);
    EXPECT_EQ(qj_mtx_lock(m), 1);
    EXPECT_EQ(qj_mtx_trylock(m), 1);
    EXPECT_EQ(m->depth, 3);
    EXPECT_FALSE(free_for_others());
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_FALSE(free_for_others());
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_EQ(m->owner, -1);
    EXPECT_TRUE(free_for_others());
}

TEST_F(QjMtx, UnlockByAnotherThreadChangesNothing)
{
    ASSERT_EQ(qj_mtx_lock(m), 1);
    std::thread([&] { EXPECT_EQ(qj_mtx_unlock(m), 1); }).join();
    EXPECT_EQ(m->depth, 1);
    EXPECT_FALSE(free_for_others());
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    // A stray unlock of a free mutex does not release anything either.
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_TRUE(free_for_others());
}

TEST_F(QjMtx, DestroyRefusesALockedMutex)
{
    qj_mtx *other = nullptr;
    ASSERT_EQ(qj_mtx_create(&other), 1);
    ASSERT_EQ(qj_mtx_lock(other), 1);
    EXPECT_EQ(qj_mtx_destroy(other), 0);
    EXPECT_EQ(qj_mtx_unlock(other), 1);
    EXPECT_EQ(qj_mtx_destroy(other), 1);
    EXPECT_EQ(qj_mtx_create(nullptr), 0);
    EXPECT_EQ(qj_mtx_lock(nullptr), 0);
    EXPECT_EQ(qj_mtx_unlock(nullptr), 0);
}

// Threads that the library did not start must still be told apart, or one
// would take another's mutex as a recursive lock.
TEST_F(QjMtx, ForeignThreadsAreDistinctOwners)
{
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        qj_mtx_lock(m);
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qj_mtx_unlock(m);
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    int got = -1;
    std::thread([&] { got = qj_mtx_trylock(m); }).join();
    EXPECT_EQ(got, 0);
    done = true;
    holder.join();
    EXPECT_TRUE(free_for_others());
}

TEST_F(QjMtx, CondTimedWaitTimesOutAndRestoresDepth)
{
    qj_cond *c = nullptr;
    ASSERT_EQ(qj_cond_create(&c), 1);
    ASSERT_EQ(qj_mtx_lock(m), 1);
    ASSERT_EQ(qj_mtx_lock(m), 1);
    const int64_t me = m->owner;
    const qj_cond_timeout timeout{1, 0};
    const auto start = Clock::now();
    EXPECT_EQ(qj_cond_timedwait(c, m, &timeout), 0);
    const double took = seconds_since(start);
    EXPECT_GT(took, 0.0);
    EXPECT_LT(took, 60.0);  // a unit slip or an endless wait, not the load
    EXPECT_EQ(m->owner, me);
    EXPECT_EQ(m->depth, 2);
    EXPECT_FALSE(free_for_others());
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    EXPECT_TRUE(free_for_others());
    EXPECT_EQ(qj_cond_destroy(c), 1);
}

TEST_F(QjMtx, CondSignalWakesWaiterWhileOthersUseTheMutex)
{
    qj_cond *c = nullptr;
    ASSERT_EQ(qj_cond_create(&c), 1);
    std::atomic<bool> waiting{false};
    int woke = -1;
    std::thread waiter([&] {
        qj_mtx_lock(m);
        waiting = true;
        woke = qj_cond_wait(c, m);
        EXPECT_EQ(m->depth, 1);
        qj_mtx_unlock(m);
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    // The waiter released the mutex while it waits: we can take it.
    ASSERT_EQ(qj_mtx_lock(m), 1);
    EXPECT_EQ(qj_cond_signal(c), 1);
    EXPECT_EQ(qj_mtx_unlock(m), 1);
    waiter.join();
    EXPECT_EQ(woke, 1);
    EXPECT_EQ(qj_cond_destroy(c), 1);
}

TEST(QjThrInit, FlagStartsClearAndIsSetByInit)
{
    EXPECT_EQ(qj_thr_initd(), 0);
    EXPECT_EQ(qj_thr_init(), 1);
    EXPECT_EQ(qj_thr_initd(), 1);
}

// Under a test clock that only the test moves (here a thread that pauses
// through it), a wait nothing ends must end once that clock passes its
// time-out: a wait that read the system clock would wait a minute of wall
// time while the test clock ran on for an hour and more.
TEST(QjClockWaits, UnansweredWaitsEndOnTheTestClock)
{
    qj_event *e = qj_event_new();
    qj_semaphore *s = qj_semaphore_new(0);
    qj_cond *c = nullptr;
    qj_mtx *m = nullptr;
    ASSERT_TRUE(e && s);
    ASSERT_EQ(qj_mtx_create(&m), 1);
    ASSERT_EQ(qj_cond_create(&c), 1);
    struct Row {
        const char *what;
        int (*wait)(qj_event *, qj_semaphore *, qj_cond *, qj_mtx *);
        int result;
    } rows[] = {
        {"event",
         [](qj_event *e, qj_semaphore *, qj_cond *, qj_mtx *) {
             return qj_event_timedwait(e, 60000);
         },
         QJERR_ETIMEDOUT},
        {"semaphore",
         [](qj_event *, qj_semaphore *s, qj_cond *, qj_mtx *) {
             return qj_semaphore_timedwait(s, 60000);
         },
         QJERR_ETIMEDOUT},
        {"condition",
         [](qj_event *, qj_semaphore *, qj_cond *c, qj_mtx *m) {
             const qj_cond_timeout t{60, 0};
             qj_mtx_lock(m);
             const int rc = qj_cond_timedwait(c, m, &t);
             qj_mtx_unlock(m);
             return rc;
         },
         0},
        {"thread sleep",
         [](qj_event *, qj_semaphore *, qj_cond *, qj_mtx *) { return qj_thread_sleep(60000); }, 0},
    };
    for (const Row &r : rows) {
        testutil::SleepMovesClock clock;
        std::atomic<bool> done{false};
        std::thread mover([&done] {
            while (!done) {
                qj_sleep_ms(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const int64_t start = qj_monotonic_us();
        EXPECT_EQ(r.wait(e, s, c, m), r.result) << r.what;
        const int64_t waited = qj_monotonic_us() - start;
        done = true;
        mover.join();
        EXPECT_GE(waited, 60000000) << r.what;
        EXPECT_LE(waited, 600000000) << r.what;
    }
    EXPECT_EQ(qj_cond_destroy(c), 1);
    EXPECT_EQ(qj_mtx_destroy(m), 1);
    EXPECT_EQ(qj_semaphore_destroy(s), 0);
    EXPECT_EQ(qj_event_destroy(e), 0);
}

// The test clock's slices still see a signal: a waiter with an hour of test
// time is woken by another thread long before it.
TEST(QjClockWaits, SignalStillEndsAWaitUnderTheTestClock)
{
    qj_event *e = qj_event_new();
    ASSERT_NE(e, nullptr);
    testutil::SleepMovesClock clock;
    const int64_t start = qj_monotonic_us();
    std::thread signaller([e] {
        ASSERT_TRUE(eventually([e] { return e->waiters > 0; }));
        qj_event_signal(e);
    });
    EXPECT_EQ(qj_event_timedwait(e, 3600000), 0);
    signaller.join();
    EXPECT_LT(qj_monotonic_us() - start, int64_t{3600} * 1000000);
    EXPECT_EQ(qj_event_destroy(e), 0);
}

// A wake-up that met a slice's time-out is lost to the condition: the waiter
// must still look at its predicate at the next slice, not at its deadline (a
// pool's stop went unseen by its idle workers for their whole idle minute).
TEST(QjClockWaits, APredicateChangedBetweenSlicesIsSeenBeforeTheDeadline)
{
    testutil::SleepMovesClock clock;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    bool waiting = false, ready = false;
    std::atomic<bool> done{false};
    int rc = -1;
    const int64_t until = qj_deadline_after_ms(3600000);
    std::thread waiter([&] {
        pthread_mutex_lock(&m);
        waiting = true;
        while (!ready && (rc = qj_clock_cond_wait(&c, &m, CLOCK_REALTIME, until)) == 0) {
        }
        pthread_mutex_unlock(&m);
        done = true;
    });
    ASSERT_TRUE(eventually([&] {
        pthread_mutex_lock(&m);
        const bool in = waiting;
        // Held here only while the waiter is inside its wait: no signal follows.
        ready = in;
        pthread_mutex_unlock(&m);
        return in;
    }));
    const bool seen = eventually([&] { return done.load(); });
    if (!seen)
        qj_sleep_ms(3600001);  // the deadline lets a waiter that never looked go
    waiter.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(rc, 0) << "the waiter saw its predicate, not a time-out";
    EXPECT_LT(qj_monotonic_us(), until);
}

}  // namespace
