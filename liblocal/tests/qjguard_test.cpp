// The scoped lock guard over recursive and plain mutexes.
#include "liblocal/core/qjobject.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "liblocal/core/qjerror.h"

namespace {

// Whether another thread could take the mutex now (it is released again).
bool free_elsewhere(qj_mutex *m)
{
    bool took = false;
    std::thread([&] {
        took = qj_mutex_trylock(m) == 0;
        if (took)
            qj_mutex_unlock(m);
    }).join();
    return took;
}

bool free_elsewhere(pthread_mutex_t *m)
{
    bool took = false;
    std::thread([&] {
        took = pthread_mutex_trylock(m) == 0;
        if (took)
            pthread_mutex_unlock(m);
    }).join();
    return took;
}

TEST(QjGuard, HoldsForTheScopeAndReleasesOnce)
{
    qj_mutex *m = qj_mutex_new();
    ASSERT_NE(m, nullptr);
    {
        qj_guard g(m);
        EXPECT_TRUE(g.held());
        EXPECT_FALSE(free_elsewhere(m));
        // Recursive: the owner may lock again without the guard releasing its hold.
        ASSERT_EQ(qj_mutex_lock(m), 0);
        ASSERT_EQ(qj_mutex_unlock(m), 0);
        EXPECT_FALSE(free_elsewhere(m));
    }
    EXPECT_TRUE(free_elsewhere(m));
    {
        qj_guard g(m);
        g.unlock();
        EXPECT_FALSE(g.held());
        EXPECT_TRUE(free_elsewhere(m));
        // The destructor of an unlocked guard must not release a hold taken since.
        ASSERT_EQ(qj_mutex_lock(m), 0);
    }
    EXPECT_FALSE(free_elsewhere(m));
    ASSERT_EQ(qj_mutex_unlock(m), 0);
    qj_mutex_destroy(m);
}

TEST(QjGuard, PlainFallbackMutex)
{
    pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
    {
        qj_guard g(&plain);
        EXPECT_TRUE(g.held());
        EXPECT_FALSE(free_elsewhere(&plain));
    }
    EXPECT_TRUE(free_elsewhere(&plain));
    pthread_mutex_destroy(&plain);
}

// An absent mutex is neither taken nor reported; lock() while holding keeps
// the first mutex and takes no second one.
TEST(QjGuard, NothingTakenNothingReleased)
{
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    {
        qj_guard g(static_cast<qj_mutex *>(nullptr));
        EXPECT_FALSE(g);
        EXPECT_FALSE(g.lock(static_cast<pthread_mutex_t *>(nullptr)));
    }
    EXPECT_EQ(qj_error_get_last(), 0);

    qj_mutex *a = qj_mutex_new();
    qj_mutex *b = qj_mutex_new();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        qj_guard g(a);
        EXPECT_TRUE(g.lock(b));
        EXPECT_TRUE(free_elsewhere(b));
    }
    EXPECT_TRUE(free_elsewhere(a));
    qj_mutex_destroy(a);
    qj_mutex_destroy(b);
}

}  // namespace
