// Threads, cancellation, thread storage keys and worker pools.
#include "liblocal/proc/qjthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <latch>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
bool eventually(F cond, int seconds = 10)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t pid_high()
{
    return static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32;
}

void *return_argument(void *arg)
{
    return arg;
}

// Blocks on the event given as argument, then returns 7.
void *wait_for_event(void *arg)
{
    qj_event_wait(static_cast<qj_event *>(arg));
    return reinterpret_cast<void *>(7);
}

void *loop_until_cancelled(void *)
{
    for (;;) {
        qj_thread_test_cancel();
        qj_thread_sleep(1);
    }
    return nullptr;
}

int32_t state_of(qj_thread *t)
{
    pthread_mutex_lock(t->lock);
    const int32_t s = t->state;
    pthread_mutex_unlock(t->lock);
    return s;
}

// ---------------------------------------------------------------- threads

TEST(QjThread, StartJoinAndRestart)
{
    int value = 42;
    qj_thread *t = qj_thread_new(return_argument, &value);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, QJ_THREAD_CREATED);
    EXPECT_EQ(t->id & 0xFFFFFFFF00000000ull, pid_high());
    EXPECT_NE(t->id & 0xFFFFFFFFull, 0u);

    void *result = nullptr;
    EXPECT_EQ(qj_thread_join(t, &result), QJERR_ESRCH);  // never started
    ASSERT_EQ(qj_thread_start(t), 0);
    EXPECT_EQ(qj_thread_start(t), QJERR_EBUSY);  // not joined yet
    EXPECT_EQ(qj_thread_join(t, &result), 0);
    EXPECT_EQ(result, &value);
    EXPECT_EQ(t->state, QJ_THREAD_JOINED);
    EXPECT_EQ(qj_thread_join(t, &result), QJERR_ESRCH);

    ASSERT_EQ(qj_thread_start(t), 0);  // joined: may run again
    result = nullptr;
    EXPECT_EQ(qj_thread_join(t, &result), 0);
    EXPECT_EQ(result, &value);
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

TEST(QjThread, IdsAreUniqueAndCarryTheProcessId)
{
    std::set<uint64_t> ids;
    std::vector<qj_thread *> made;
    for (int i = 0; i < 20; ++i) {
        qj_thread *t = qj_thread_new(return_argument, nullptr);
        ASSERT_NE(t, nullptr);
        ids.insert(qj_thread_id(t));
        made.push_back(t);
    }
    for (qj_thread *t : made)
        EXPECT_EQ(qj_thread_destroy(t), 0);
    EXPECT_EQ(ids.size(), 20u);
    for (uint64_t id : ids)
        EXPECT_EQ(id >> 32, static_cast<uint64_t>(getpid()));
    EXPECT_EQ(qj_thread_id(nullptr), 0u);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
}

TEST(QjThread, TryJoinIsBusyWhileRunning)
{
    qj_event *go = qj_event_new();
    ASSERT_NE(go, nullptr);
    qj_thread *t = qj_thread_new(wait_for_event, go);
    ASSERT_NE(t, nullptr);
    void *result = nullptr;
    EXPECT_EQ(qj_thread_tryjoin(t, &result), QJERR_ESRCH);  // not started
    ASSERT_EQ(qj_thread_start(t), 0);
    EXPECT_EQ(qj_thread_tryjoin(t, &result), QJERR_EBUSY);
    EXPECT_EQ(qj_event_signal(go), 0);
    int rc = -1;
    ASSERT_TRUE(eventually([&] { return (rc = qj_thread_tryjoin(t, &result)) != QJERR_EBUSY; }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(result, reinterpret_cast<void *>(7));
    EXPECT_EQ(qj_thread_destroy(t), 0);
    EXPECT_EQ(qj_event_destroy(go), 0);
}

struct self_check {
    qj_thread *seen_self;
    int start_self, join_self, destroy_self;
};

void *check_self(void *arg)
{
    auto *c = static_cast<self_check *>(arg);
    c->seen_self = qj_thread_self();
    c->start_self = qj_thread_start(c->seen_self);
    c->join_self = qj_thread_join(c->seen_self, nullptr);
    c->destroy_self = qj_thread_destroy(c->seen_self);
    return nullptr;
}

TEST(QjThread, ThreadKnowsItselfAndCannotJoinOrDestroyItself)
{
    self_check c{};
    qj_thread *t = qj_thread_new(check_self, &c);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_EQ(qj_thread_join(t, nullptr), 0);
    EXPECT_EQ(c.seen_self, t);
    EXPECT_EQ(c.start_self, QJERR_EDEADLK);
    EXPECT_EQ(c.join_self, QJERR_EDEADLK);
    EXPECT_EQ(c.destroy_self, QJERR_EDEADLK);
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

TEST(QjThread, DestroyWhileRunningLetsTheThreadFreeItself)
{
    qj_event *go = qj_event_new();
    ASSERT_NE(go, nullptr);
    qj_thread *t = qj_thread_new(wait_for_event, go);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_TRUE(eventually([&] { return state_of(t) == QJ_THREAD_RUNNING; }));
    const auto start = Clock::now();
    EXPECT_EQ(qj_thread_destroy(t), 0);
    // The thread waits for `go` until below: a destroy that joined it would
    // never return, so any bound short of a hang shows it did not.
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_EQ(state_of(t), QJ_THREAD_ABANDONED);
    EXPECT_EQ(qj_thread_destroy(t), 0);  // a second destroy leaves it alone
    EXPECT_EQ(qj_event_signal(go), 0);
    // The thread frees its object; the leak checker of the sanitizer build
    // reports it if it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(qj_event_destroy(go), 0);
}

TEST(QjThread, CancelRunningThreadJoinsAsCancelled)
{
    qj_thread *t = qj_thread_new(loop_until_cancelled, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qj_thread_cancel(t), QJERR_ESRCH);  // not running
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_TRUE(eventually([&] { return state_of(t) == QJ_THREAD_RUNNING; }));
    EXPECT_EQ(qj_thread_cancel(t), 0);
    EXPECT_EQ(state_of(t), QJ_THREAD_CANCELLING);
    void *result = nullptr;
    EXPECT_EQ(qj_thread_join(t, &result), 0);
    EXPECT_EQ(result, reinterpret_cast<void *>(1));
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

struct cancel_switch {
    std::atomic<int> stage{0};
    std::atomic<int> disable_rc{-1};
};

void *cancel_when_allowed(void *arg)
{
    auto *c = static_cast<cancel_switch *>(arg);
    c->disable_rc = qj_thread_cancel_disable();
    c->stage = 1;
    while (c->stage != 2) {
        qj_thread_test_cancel();  // no effect while switched off
        qj_thread_sleep(1);
    }
    qj_thread_cancel_enable();
    for (;;) {
        qj_thread_test_cancel();
        qj_thread_sleep(1);
    }
    return nullptr;
}

TEST(QjThread, CancelRequestWaitsUntilCancellationIsSwitchedOn)
{
    cancel_switch c;
    qj_thread *t = qj_thread_new(cancel_when_allowed, &c);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_TRUE(eventually([&] { return c.stage.load() == 1; }));
    EXPECT_EQ(c.disable_rc.load(), 0);
    EXPECT_EQ(qj_thread_cancel(t), 0);
    EXPECT_EQ(state_of(t), QJ_THREAD_RUNNING);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(qj_thread_tryjoin(t, nullptr), QJERR_EBUSY);
    c.stage = 2;
    void *result = nullptr;
    EXPECT_EQ(qj_thread_join(t, &result), 0);
    EXPECT_EQ(result, reinterpret_cast<void *>(1));
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

TEST(QjThread, StackSizeMustExceedTwoMebibytes)
{
    qj_thread *t = qj_thread_new(return_argument, nullptr);
    ASSERT_NE(t, nullptr);
    size_t size = 0;
    EXPECT_EQ(qj_thread_getstacksize(t, &size), 0);
    EXPECT_GE(size, 2097152u);
    EXPECT_EQ(qj_thread_setstacksize(t, 2097152), QJERR_EINVAL);
    EXPECT_EQ(qj_thread_setstacksize(t, 2097153), 0);
    EXPECT_EQ(qj_thread_getstacksize(t, &size), 0);
    EXPECT_EQ(size, 2097153u);
    EXPECT_EQ(qj_thread_getstacksize(t, nullptr), QJERR_EINVAL);
    EXPECT_EQ(qj_thread_setstacksize(nullptr, 4194304), QJERR_EINVAL);
    ASSERT_EQ(qj_thread_start(t), 0);
    EXPECT_EQ(qj_thread_join(t, nullptr), 0);
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

TEST(QjThread, AbsentArguments)
{
    EXPECT_EQ(qj_thread_start(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_thread_join(nullptr, nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_thread_destroy(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_thread_signal(nullptr, SIGUSR1), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_thread_equal(nullptr, qj_thread_self()), 0);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_thread_signal_handler(SIGUSR1, nullptr), QJERR_INVALID_ARGUMENT);
}

// ---------------------------------------------------------- foreign threads

TEST(QjThreadForeign, MainThreadObjectIsStableAndCarriesPid)
{
    qj_thread *self = qj_thread_self();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(qj_thread_self(), self);
    EXPECT_EQ(self->lock, nullptr);
    EXPECT_EQ(self->state, QJ_THREAD_RUNNING);
    EXPECT_EQ(qj_thread_id(self) >> 32, static_cast<uint64_t>(getpid()));
    EXPECT_TRUE(pthread_equal(self->handle, pthread_self()));
    EXPECT_EQ(qj_thread_equal(self, self), 1);
    EXPECT_EQ(qj_thread_cancel_disable(), 0);
    EXPECT_EQ(self->cancel_disabled, 1);
    EXPECT_EQ(qj_thread_cancel_enable(), 0);
    EXPECT_EQ(self->cancel_disabled, 0);
}

TEST(QjThreadForeign, EveryForeignThreadHasItsOwnId)
{
    constexpr int N = 8;
    std::vector<uint64_t> ids(N);
    std::vector<qj_thread *> objects(N);
    std::vector<std::thread> threads;
    // The threads stay alive until the checks are done: a foreign thread's
    // object is freed when that thread ends.
    std::latch ready(N), done(1);
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            objects[i] = qj_thread_self();
            ids[i] = qj_thread_id(objects[i]);
            ready.count_down();
            done.wait();
        });
    ready.wait();
    std::set<uint64_t> unique(ids.begin(), ids.end());
    unique.insert(qj_thread_id(qj_thread_self()));
    EXPECT_EQ(unique.size(), static_cast<size_t>(N + 1));
    for (uint64_t id : unique)
        EXPECT_EQ(id >> 32, static_cast<uint64_t>(getpid()));
    // Another thread may not join, cancel or destroy a foreign thread's object.
    for (qj_thread *o : objects) {
        EXPECT_EQ(qj_thread_join(o, nullptr), QJERR_INVALID_ARGUMENT);
        EXPECT_EQ(qj_thread_tryjoin(o, nullptr), QJERR_INVALID_ARGUMENT);
        EXPECT_EQ(qj_thread_cancel(o), QJERR_INVALID_ARGUMENT);
        EXPECT_EQ(qj_thread_destroy(o), QJERR_INVALID_ARGUMENT);
        EXPECT_EQ(qj_thread_start(o), QJERR_EBUSY);
    }
    done.count_down();
    for (auto &t : threads)
        t.join();
}

// ---------------------------------------------------------------- signals

std::atomic<int> Handled_signal{0};
void record_signal(int signo, siginfo_t *info, void *)
{
    Handled_signal = info && info->si_signo == signo ? signo : -1;
}

TEST(QjThreadSignals, BlockPendingUnblockDelivers)
{
    ASSERT_EQ(qj_thread_signal_handler(SIGUSR2, record_signal), 0);
    EXPECT_EQ(qj_thread_signal_isblocked(SIGUSR2), 0);
    ASSERT_EQ(qj_thread_signal_block(SIGUSR2), 0);
    EXPECT_EQ(qj_thread_signal_isblocked(SIGUSR2), 1);
    EXPECT_EQ(qj_thread_signal_pending(SIGUSR2), 0);
    ASSERT_EQ(qj_thread_signal(qj_thread_self(), SIGUSR2), 0);
    EXPECT_EQ(qj_thread_signal_pending(SIGUSR2), 1);
    EXPECT_EQ(Handled_signal.load(), 0);
    ASSERT_EQ(qj_thread_signal_unblock(SIGUSR2), 0);
    EXPECT_EQ(Handled_signal.load(), SIGUSR2);
    EXPECT_EQ(qj_thread_signal_pending(SIGUSR2), 0);
    EXPECT_EQ(qj_thread_signal_isblocked(SIGUSR2), 0);
}

TEST(QjThreadSignals, ThreadWithoutSystemThreadIsNotSignalled)
{
    qj_thread *t = qj_thread_new(return_argument, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qj_thread_signal(t, SIGUSR2), QJERR_ESRCH);
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_EQ(qj_thread_join(t, nullptr), 0);
    EXPECT_EQ(qj_thread_signal(t, SIGUSR2), QJERR_ESRCH);
    EXPECT_EQ(qj_thread_destroy(t), 0);
}

void noop_handler(int, siginfo_t *, void *) {}

TEST(QjThreadSleep, SleepsAndIsInterruptedBySignal)
{
    auto start = Clock::now();
    EXPECT_EQ(qj_thread_sleep(150), 0);
    EXPECT_GE(seconds_since(start), 0.149);

    ASSERT_EQ(qj_thread_signal_handler(SIGUSR1, noop_handler), 0);
    std::atomic<int> rc{-1};
    std::atomic<bool> ready{false};
    std::atomic<pthread_t> sleeper_handle{};
    std::thread sleeper([&] {
        sleeper_handle = pthread_self();
        ready = true;
        rc = qj_thread_sleep(20000);
    });
    ASSERT_TRUE(eventually([&] { return ready.load(); }));
    start = Clock::now();
    ASSERT_TRUE(eventually([&] {
        pthread_kill(sleeper_handle.load(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return rc.load() != -1;
    }));
    sleeper.join();
    EXPECT_EQ(rc.load(), QJERR_EINTR);
    EXPECT_LT(seconds_since(start), 10.0);
}

// ---------------------------------------------------------- thread storage

std::atomic<int> Storage_destructed{0};
void count_destructed(void *value)
{
    Storage_destructed += *static_cast<int *>(value);
}

TEST(QjThreadStorage, ValuesArePerThreadAndDestructedAtThreadExit)
{
    qj_threadstorage *key = qj_threadstorage_new(count_destructed);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(qj_threadstorage_get(key), nullptr);
    int mine = 100;
    ASSERT_EQ(qj_threadstorage_set(key, &mine), 0);
    int theirs = 5;
    void *seen_before = &mine;
    std::thread([&] {
        seen_before = qj_threadstorage_get(key);
        qj_threadstorage_set(key, &theirs);
    }).join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(Storage_destructed.load(), 5);
    EXPECT_EQ(qj_threadstorage_get(key), &mine);
    EXPECT_EQ(qj_threadstorage_set(key, nullptr), 0);
    EXPECT_EQ(qj_threadstorage_set(nullptr, &mine), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);

    ASSERT_EQ(qj_object_reference(key), 0);
    EXPECT_EQ(qj_threadstorage_destroy(key), 0);  // one holder left
    EXPECT_EQ(qj_threadstorage_set(key, &mine), 0);
    EXPECT_EQ(qj_threadstorage_set(key, nullptr), 0);
    EXPECT_EQ(qj_threadstorage_destroy(key), 0);
    EXPECT_EQ(qj_threadstorage_destroy(nullptr), QJERR_INVALID_ARGUMENT);
}

// ------------------------------------------------------------ worker pools

struct pool_item {
    std::atomic<int> runs{0};
    std::atomic<int> frees{0};
};

qj_semaphore *Gate;  // items wait here when set
std::atomic<int> Items_done{0};

void run_item(void *p)
{
    if (Gate)
        qj_semaphore_wait(Gate);
    ++static_cast<pool_item *>(p)->runs;
    ++Items_done;
}

void free_item(void *p)
{
    ++static_cast<pool_item *>(p)->frees;
}

struct QjThreadQueue : ::testing::Test {
    void SetUp() override
    {
        Gate = nullptr;
        Items_done = 0;
    }
    void TearDown() override
    {
        if (Gate)
            qj_semaphore_destroy(Gate);
        Gate = nullptr;
    }
};

TEST_F(QjThreadQueue, GrowsToMaximumAndRunsEachItemOnce)
{
    Gate = qj_semaphore_new(0);
    ASSERT_NE(Gate, nullptr);
    qj_threadqueue *q = qj_threadqueue_new(run_item, free_item, 0, 4, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(qj_threadqueue_size(q), 0);
    EXPECT_EQ(qj_threadqueue_min_size(q), 0);
    EXPECT_EQ(qj_threadqueue_max_size(q), 4);

    pool_item items[10];
    ASSERT_EQ(qj_threadqueue_push(q, &items[0]), 0);
    EXPECT_EQ(qj_threadqueue_size(q), 1);  // the first push starts a worker
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(qj_threadqueue_push(q, &items[i]), 0);
    EXPECT_EQ(qj_threadqueue_size(q), 4);
    EXPECT_GE(qj_threadqueue_pending(q), 6);

    for (int i = 0; i < 10; ++i)
        qj_semaphore_post(Gate);
    ASSERT_TRUE(eventually([] { return Items_done.load() == 10; }));
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);
    for (auto &item : items) {
        EXPECT_EQ(item.runs.load(), 1);
        EXPECT_EQ(item.frees.load(), 1);
    }
}

TEST_F(QjThreadQueue, InitialWorkersAreRunningAndSizesAreChecked)
{
    qj_threadqueue *q = qj_threadqueue_new(run_item, nullptr, 2, 3, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(qj_threadqueue_size(q), 2);
    ASSERT_TRUE(eventually([&] { return qj_atomic_exchange_add(q->idle, 0) == 2; }));
    EXPECT_EQ(qj_threadqueue_set_sizes(q, 5, 3), QJERR_EINVAL);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_threadqueue_min_size(q), 2);
    EXPECT_EQ(qj_threadqueue_max_size(q), 3);
    EXPECT_EQ(qj_threadqueue_set_sizes(q, 1, 260), 0);  // 260 taken as 4
    EXPECT_EQ(qj_threadqueue_min_size(q), 1);
    EXPECT_EQ(qj_threadqueue_max_size(q), 4);

    pool_item item;
    ASSERT_EQ(qj_threadqueue_push(q, &item), 0);
    ASSERT_TRUE(eventually([] { return Items_done.load() == 1; }));
    EXPECT_EQ(item.runs.load(), 1);
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);

    EXPECT_EQ(qj_threadqueue_push(nullptr, &item), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_threadqueue_pending(nullptr), 0);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
}

void slow_item(void *p)
{
    qj_thread_sleep(30);
    ++static_cast<pool_item *>(p)->runs;
}

TEST_F(QjThreadQueue, DestroyWithWaitRunsEveryPendingItem)
{
    qj_threadqueue *q = qj_threadqueue_new(slow_item, free_item, 1, 1, 1);
    ASSERT_NE(q, nullptr);
    pool_item items[5];
    for (auto &item : items)
        ASSERT_EQ(qj_threadqueue_push(q, &item), 0);
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);
    for (auto &item : items) {
        EXPECT_EQ(item.runs.load(), 1);
        EXPECT_EQ(item.frees.load(), 1);
    }
}

TEST_F(QjThreadQueue, DestroyWithoutWaitFreesItemsNotTaken)
{
    Gate = qj_semaphore_new(0);
    ASSERT_NE(Gate, nullptr);
    qj_threadqueue *q = qj_threadqueue_new(run_item, free_item, 1, 1, 0);
    ASSERT_NE(q, nullptr);
    pool_item items[5];
    for (auto &item : items)
        ASSERT_EQ(qj_threadqueue_push(q, &item), 0);
    // The single worker holds the first item at the gate.
    ASSERT_TRUE(eventually([&] { return qj_threadqueue_pending(q) == 4; }));
    std::thread destroyer([&] { EXPECT_EQ(qj_threadqueue_destroy(q), 0); });
    ASSERT_TRUE(eventually([&] {
        qj_mutex_lock(q->lock);
        const int stopping = q->stopping;
        qj_mutex_unlock(q->lock);
        return stopping == 1;
    }));
    qj_semaphore_post(Gate);
    destroyer.join();
    EXPECT_EQ(items[0].runs.load(), 1);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(items[i].runs.load(), 0);
    for (auto &item : items)
        EXPECT_EQ(item.frees.load(), 1);
}

// Items carry their push position; one worker records the order it runs them.
std::vector<int> Run_order;

void run_in_order(void *p)
{
    if (reinterpret_cast<uintptr_t>(p) == 1)
        qj_semaphore_wait(Gate);  // the first item holds the worker up
    Run_order.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(p)));
    ++Items_done;
}

// The pending items live in a ring that grows while a worker is held up and
// shrinks once drained; neither may lose, repeat or reorder an item.
TEST_F(QjThreadQueue, OneWorkerRunsItemsInPushOrderAcrossRingResizes)
{
    Gate = qj_semaphore_new(0);
    ASSERT_NE(Gate, nullptr);
    qj_threadqueue *q = qj_threadqueue_new(run_in_order, nullptr, 1, 1, 1);
    ASSERT_NE(q, nullptr);
    Run_order.clear();
    EXPECT_EQ(qj_threadqueue_push(q, nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_threadqueue_pending(q), 0);

    auto item = [](int i) { return reinterpret_cast<void *>(static_cast<uintptr_t>(i)); };
    int next = 1;
    // Round 1 is held at the gate until every item is queued (the ring
    // grows far past its starting size); round 2 runs while pushing, on the
    // ring shrunk back after round 1; round 3 pushes in small bursts that
    // wrap around the ring.
    for (int round = 1; round <= 3; ++round) {
        const int count = round == 1 ? 5000 : 3000;
        const int first = next;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(qj_threadqueue_push(q, item(next++)), 0);
            if (round == 3 && i % 50 == 49)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (round == 1) {
            ASSERT_TRUE(eventually([&] { return qj_threadqueue_pending(q) == count - 1; }));
            qj_semaphore_post(Gate);
        }
        ASSERT_TRUE(eventually([&] { return Items_done.load() == next - 1; }));
        EXPECT_EQ(qj_threadqueue_pending(q), 0);
        std::vector<int> expected(count);
        for (int i = 0; i < count; ++i)
            expected[i] = first + i;
        EXPECT_EQ(std::vector<int>(Run_order.end() - count, Run_order.end()), expected)
            << "round " << round;
    }
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);
}

// A worker that has gone to sleep on an empty pool must wake for the next
// item every time; a lost wake-up leaves the item pending.
TEST_F(QjThreadQueue, SleepingWorkerWakesForEachLoneItem)
{
    for (int workers : {1, 3}) {
        qj_threadqueue *q = qj_threadqueue_new(run_item, free_item, workers, workers, 1);
        ASSERT_NE(q, nullptr);
        Items_done = 0;
        pool_item item;
        for (int i = 1; i <= 1500; ++i) {
            // Long enough for the workers to stop polling and sleep.
            if (i % 3 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            ASSERT_EQ(qj_threadqueue_push(q, &item), 0);
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (Items_done.load() < i && Clock::now() < until)
                std::this_thread::yield();
            ASSERT_EQ(Items_done.load(), i) << workers << " workers, item " << i << " stuck";
        }
        EXPECT_EQ(qj_threadqueue_destroy(q), 0);
        EXPECT_EQ(item.runs.load(), 1500);
        EXPECT_EQ(item.frees.load(), 1500);
    }
}

// Several pushers racing several workers (started by the pushes): every item
// runs and is freed exactly once.
TEST_F(QjThreadQueue, ConcurrentPushersAndWorkersRunEachItemOnce)
{
    constexpr int PUSHERS = 4, EACH = 20000;
    qj_threadqueue *q = qj_threadqueue_new(run_item, free_item, 0, 4, 1);
    ASSERT_NE(q, nullptr);
    std::vector<pool_item> items(PUSHERS * EACH);
    std::vector<std::thread> pushers;
    std::atomic<int> failures{0};
    for (int p = 0; p < PUSHERS; ++p)
        pushers.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i)
                if (qj_threadqueue_push(q, &items[p * EACH + i]) != 0)
                    ++failures;
        });
    for (auto &t : pushers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(eventually([&] { return Items_done.load() == PUSHERS * EACH; }));
    EXPECT_LE(qj_threadqueue_size(q), 4);
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);
    int wrong = 0;
    for (auto &item : items)
        wrong += item.runs.load() != 1 || item.frees.load() != 1;
    EXPECT_EQ(wrong, 0);
}

// A signal to a worker must not make it leave while items are pending.
TEST_F(QjThreadQueue, SignalledWorkerStaysInThePool)
{
    ASSERT_EQ(qj_thread_signal_handler(SIGUSR1, noop_handler), 0);
    qj_threadqueue *q = qj_threadqueue_new(run_item, nullptr, 1, 1, 0);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(eventually([&] { return qj_atomic_exchange_add(q->idle, 0) == 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(qj_thread_signal(q->workers[0], SIGUSR1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    qj_mutex_lock(q->lock);
    EXPECT_EQ(q->exited, 0);
    EXPECT_EQ(q->running, 1);
    qj_mutex_unlock(q->lock);
    pool_item item;
    ASSERT_EQ(qj_threadqueue_push(q, &item), 0);
    ASSERT_TRUE(eventually([] { return Items_done.load() == 1; }));
    EXPECT_EQ(qj_threadqueue_destroy(q), 0);
}

}  // namespace

namespace {

// A thread whose exit lingers in a thread storage destructor until Exit_go.
std::atomic<int> Exit_entered{0}, Exit_go{0};

void linger_at_exit(void *)
{
    Exit_entered = 1;
    Exit_entered.notify_all();
    Exit_go.wait(0);
}

void *set_lingering_value(void *key)
{
    qj_threadstorage_set(static_cast<qj_threadstorage *>(key), &Exit_go);
    return reinterpret_cast<void *>(9);
}

}  // namespace

// A thread whose function has returned is joined by tryjoin even while its
// exit still runs, and the finish can be waited for without joining.
TEST(QjThread, AFinishedThreadIsJoinedWhileItsExitRuns)
{
    qj_threadstorage *key = qj_threadstorage_new(linger_at_exit);
    ASSERT_NE(key, nullptr);
    Exit_entered = 0;
    Exit_go = 0;
    qj_thread *t = qj_thread_new(set_lingering_value, key);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qj_thread_wait_finished(t), QJERR_ESRCH);  // not started
    ASSERT_EQ(qj_thread_start(t), 0);
    ASSERT_EQ(qj_thread_wait_finished(t), 0);
    EXPECT_EQ(state_of(t), QJ_THREAD_FINISHED);
    Exit_entered.wait(0);
    std::thread release([] {
        Exit_go = 1;
        Exit_go.notify_all();
    });
    void *result = nullptr;
    EXPECT_EQ(qj_thread_tryjoin(t, &result), 0);
    EXPECT_EQ(result, reinterpret_cast<void *>(9));
    release.join();
    EXPECT_EQ(qj_thread_wait_finished(t), QJERR_ESRCH);  // joined
    EXPECT_EQ(qj_thread_destroy(t), 0);
    EXPECT_EQ(qj_threadstorage_destroy(key), 0);
}
