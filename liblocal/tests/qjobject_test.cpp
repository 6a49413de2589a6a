// The object table, recursive mutexes across fork, once-controls, atomics and rwlocks.
#include "liblocal/core/qjobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjthread.h"
#include "testutil/fresh_process.h"

namespace {

struct dummy {
    qj_object head;
    int destroyed;
};

int dummy_destroy(void *o)
{
    auto *d = static_cast<dummy *>(o);
    if (_qj_object_unreference(d) == 0)
        ++d->destroyed;
    return 7;  // distinctive, to see it come back from qj_object_unreference
}

void register_dummy(dummy &d)
{
    d.head.slot = _qj_object_reference(&d, dummy_destroy);
    d.head.attributes |= QJ_OBJ_REGISTERED;
}

// Empties the table, which every object of the process is in: done only in
// a new copy of the program, so that no later case meets the emptied table.
void fresh_table()
{
    enable_qj_object_cleanup();
    qj_object_once_cleanup_atexit();
}

}  // namespace

TEST(QjObjectTable, GrowsBy32AndReusesTheFirstFreeSlot)
{
    if (!testutil::in_fresh_process())
        return;
    fresh_table();
    std::vector<dummy> objs(35);
    for (int i = 0; i < 33; ++i) {
        register_dummy(objs[i]);
        ASSERT_EQ(objs[i].head.slot, i);
    }
    // Dropping the last reference runs the destructor and frees slot 5.
    EXPECT_EQ(qj_object_unreference(&objs[5]), 7);
    EXPECT_EQ(objs[5].destroyed, 1);
    register_dummy(objs[33]);
    EXPECT_EQ(objs[33].head.slot, 5);
    register_dummy(objs[34]);
    EXPECT_EQ(objs[34].head.slot, 33);

    // Released table: the next registration starts again at slot 0.
    fresh_table();
    dummy again{};
    register_dummy(again);
    EXPECT_EQ(again.head.slot, 0);
}

TEST(QjObjectTable, ReferenceCountingAndBadHandles)
{
    if (!testutil::in_fresh_process())
        return;
    fresh_table();
    dummy d{};
    register_dummy(d);
    EXPECT_EQ(qj_object_reference(&d), 0);
    EXPECT_EQ(qj_object_unreference(&d), 0);  // one holder left
    EXPECT_EQ(d.destroyed, 0);
    EXPECT_EQ(qj_object_unreference(&d), 7);
    EXPECT_EQ(d.destroyed, 1);

    // Freed slot: the handle no longer matches its entry.
    EXPECT_EQ(qj_object_reference(&d), QJERR_ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_qj_object_unreference(&d), -1);

    dummy unregistered{};
    EXPECT_EQ(qj_object_reference(&unregistered), QJERR_EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_object_reference(nullptr), QJERR_EINVAL);
    EXPECT_EQ(qj_object_unreference(nullptr), QJERR_EINVAL);

    dummy wrong_slot{};
    wrong_slot.head.attributes = QJ_OBJ_REGISTERED;
    wrong_slot.head.slot = 1000;
    EXPECT_EQ(qj_object_unreference(&wrong_slot), QJERR_ENOENT);

    EXPECT_EQ(qj_object_set_attribute(&wrong_slot, QJ_OBJ_NOLOCK), 0);
    EXPECT_EQ(wrong_slot.head.attributes, QJ_OBJ_REGISTERED | QJ_OBJ_NOLOCK);
}

// The exit run frees the thread's error record after the thread's own object,
// whose release may record an error there (here: its slot is already free).
// A write into the freed record is what the address-sanitizer build sees.
TEST(QjObjectTable, ExitRunReleasesTheThreadObjectBeforeItsErrorRecord)
{
    if (!testutil::in_fresh_process())  // the run ends every handler of the process
        return;
    qj_thread *self = qj_thread_self();
    ASSERT_NE(self, nullptr);
    while (_qj_object_unreference(self) > 0) {
    }
    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(qj_error_get_last(), QJERR_SUCCESS);  // the record made after it starts clean
}

TEST(QjMutex, RecursiveBusyAndReferenced)
{
    qj_mutex *m = qj_mutex_new();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->head.attributes & QJ_OBJ_REGISTERED, QJ_OBJ_REGISTERED);
    ASSERT_EQ(qj_mutex_lock(m), 0);
    ASSERT_EQ(qj_mutex_lock(m), 0);
    int other = -1;
    std::thread([&] { other = qj_mutex_trylock(m); }).join();
    EXPECT_EQ(other, QJERR_EBUSY);
    EXPECT_EQ(qj_mutex_unlock(m), 0);
    EXPECT_EQ(qj_mutex_unlock(m), 0);
    std::thread([&] {
        other = qj_mutex_trylock(m);
        qj_mutex_unlock(m);
    }).join();
    EXPECT_EQ(other, 0);

    // One extra holder: the first destroy only drops a reference.
    ASSERT_EQ(qj_object_reference(m), 0);
    EXPECT_EQ(qj_mutex_destroy(m), 0);
    EXPECT_EQ(qj_mutex_lock(m), 0);
    EXPECT_EQ(qj_mutex_unlock(m), 0);
    EXPECT_EQ(qj_mutex_destroy(m), 0);  // freed: the sanitizer build checks it
}

TEST(QjMutex, AbsentHandles)
{
    errno = 0;
    EXPECT_EQ(qj_mutex_lock(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_mutex_trylock(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_mutex_unlock(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_mutex_destroy(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_rwlock_read_lock(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_rwlock_destroy(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_atomic_destroy(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_once(nullptr, [] {}), QJERR_INVALID_ARGUMENT);
    qj_once_reset(nullptr);
}

// A mutex that another thread holds at fork is free in the child, and the
// child can still make new objects.
TEST(QjMutex, HeldByAnotherThreadAtForkIsUsableInChild)
{
    qj_mutex *m = qj_mutex_new();
    ASSERT_NE(m, nullptr);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        qj_mutex_lock(m);
        held = true;
        while (!release)
            std::this_thread::yield();
        qj_mutex_unlock(m);
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(qj_mutex_trylock(m), QJERR_EBUSY);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        if (qj_mutex_trylock(m) != 0)
            _exit(1);
        if (qj_mutex_lock(m) != 0 || qj_mutex_unlock(m) != 0 || qj_mutex_unlock(m) != 0)
            _exit(2);
        qj_mutex *fresh = qj_mutex_new();
        if (!fresh || qj_mutex_lock(fresh) != 0)
            _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    release = true;
    holder.join();
    ASSERT_TRUE(WIFEXITED(status)) << "child did not exit, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(qj_mutex_destroy(m), 0);
}

// Threads that a forked child starts take an inherited mutex for the first
// time together: one of them starts it afresh, and none undoes another's hold.
TEST(QjMutex, ThreadsOfAForkedChildTakeAnInheritedMutexInTurn)
{
    qj_mutex *m = qj_mutex_new();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(qj_mutex_lock(m), 0);
    ASSERT_EQ(qj_mutex_unlock(m), 0);
    for (int child = 0; child < 20; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(30);
            std::atomic<bool> go{false};
            std::atomic<int> inside{0}, faults{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&] {
                    while (!go)
                        std::this_thread::yield();
                    for (int i = 0; i < 50; ++i) {
                        if (qj_mutex_lock(m) != 0)
                            ++faults;
                        if (++inside != 1)
                            ++faults;
                        std::this_thread::yield();
                        --inside;
                        if (qj_mutex_unlock(m) != 0)
                            ++faults;
                    }
                });
            go = true;
            for (std::thread &t : threads)
                t.join();
            _exit(faults == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << child << " did not exit, status " << status;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "child " << child;
    }
    EXPECT_EQ(qj_mutex_destroy(m), 0);
}

namespace {
std::atomic<int> Once_runs{0};
void count_once()
{
    ++Once_runs;
}
}  // namespace

TEST(QjOnce, RunsOnceUntilReset)
{
    qj_once control = QJ_ONCE_INIT;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_EQ(qj_once(&control, count_once), 0); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(Once_runs, 1);
    EXPECT_EQ(qj_once(&control, count_once), 0);
    EXPECT_EQ(Once_runs, 1);
    qj_once_reset(&control);
    EXPECT_EQ(control.reserved, 0);
    EXPECT_EQ(qj_once(&control, count_once), 0);
    EXPECT_EQ(qj_once(&control, count_once), 0);
    EXPECT_EQ(Once_runs, 2);
}

TEST(QjAtomic, OperationsWrapAndCompare)
{
    struct step {
        const char *name;
        int32_t start;
        int32_t (*op)(qj_atomic *);
        int32_t result;
        int32_t after;
    };
    const step steps[] = {
        {"increment max", INT32_MAX, [](qj_atomic *a) { return qj_atomic_increment(a); }, INT32_MIN,
         INT32_MIN},
        {"decrement min", INT32_MIN, [](qj_atomic *a) { return qj_atomic_decrement(a); }, INT32_MAX,
         INT32_MAX},
        {"exchange", 3, [](qj_atomic *a) { return qj_atomic_exchange(a, 9); }, 3, 9},
        {"exchange_add", 3, [](qj_atomic *a) { return qj_atomic_exchange_add(a, -5); }, 3, -2},
        {"exchange_add wraps", INT32_MAX, [](qj_atomic *a) { return qj_atomic_exchange_add(a, 2); },
         INT32_MAX, INT32_MIN + 1},
        {"cmpxchg match", 5, [](qj_atomic *a) { return qj_atomic_compare_exchange(a, 7, 5); }, 1,
         7},
        {"cmpxchg miss", 5, [](qj_atomic *a) { return qj_atomic_compare_exchange(a, 7, 4); }, 0, 5},
    };
    for (const step &s : steps) {
        qj_atomic *a = qj_atomic_new(s.start);
        ASSERT_NE(a, nullptr) << s.name;
        EXPECT_EQ(s.op(a), s.result) << s.name;
        EXPECT_EQ(a->value, s.after) << s.name;
        EXPECT_EQ(qj_atomic_destroy(a), 0) << s.name;
    }
}

TEST(QjAtomic, ConcurrentIncrementsAreNotLost)
{
    qj_atomic *a = qj_atomic_new(0);
    ASSERT_NE(a, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([a] {
            for (int n = 0; n < 20000; ++n)
                qj_atomic_increment(a);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(qj_atomic_exchange(a, 0), 80000);

    // A counter whose slot no longer holds it.
    qj_atomic stale = *a;
    EXPECT_EQ(qj_atomic_destroy(a), 0);
    EXPECT_EQ(qj_atomic_destroy(&stale), QJERR_ENOENT);
}

TEST(QjRwlock, ReadersShareWritersExclude)
{
    qj_rwlock *l = qj_rwlock_new();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(qj_rwlock_read_lock(l), 0);
    int read = -1, write = -1;
    std::thread([&] {
        read = qj_rwlock_read_trylock(l);
        if (read == 0)
            qj_rwlock_unlock(l);
        write = qj_rwlock_write_trylock(l);
    }).join();
    EXPECT_EQ(read, 0);
    EXPECT_EQ(write, QJERR_EBUSY);
    EXPECT_EQ(qj_rwlock_unlock(l), 0);

    ASSERT_EQ(qj_rwlock_write_lock(l), 0);
    std::thread([&] { read = qj_rwlock_read_trylock(l); }).join();
    EXPECT_EQ(read, QJERR_EBUSY);
    EXPECT_EQ(qj_rwlock_unlock(l), 0);
    EXPECT_EQ(qj_rwlock_destroy(l), 0);
}

TEST(QjObject, ProcessorCountMatchesSystem)
{
    int32_t n = get_num_processors();
    EXPECT_GT(n, 0);
    EXPECT_EQ(n, sysconf(_SC_NPROCESSORS_ONLN));
}
