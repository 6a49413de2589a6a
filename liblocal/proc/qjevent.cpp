// Events, counting semaphores and the older owner-tracking mutex interface.
#include "liblocal/proc/qjevent.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"

namespace {

// Builds waiting and locking on pthreads and POSIX semaphores. Events and semaphores are
// registered objects: creating one takes a reference, destroying drops one, and the memory goes
// with the last; their failures are recorded as the last error. The qj_mtx and qj_cond calls
// answer 1 or 0 instead and record nothing themselves. They keep owner and depth under one
// process-wide lock, which lets a mutex's owner take it again. Timed waits run towards a deadline
// on the library's one clock.
int record(int native)
{
    return qj_error_set_last(native, QJ_ERRKIND_ERRNO);
}

int invalid()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return QJERR_INVALID_ARGUMENT;
}

// The one clock's deadline `ms` (taken as unsigned) from now.
int64_t deadline_after(int ms)
{
    // The cast turns -1 into 4294967295 ms, about 49.7 days, so a negative time is a very long
    // wait and not one already over.
    return qj_deadline_after_ms(static_cast<uint32_t>(ms));
}

int event_destructor(void *e)
{
    return qj_event_destroy(static_cast<qj_event *>(e));
}
int semaphore_destructor(void *s)
{
    return qj_semaphore_destroy(static_cast<qj_semaphore *>(s));
}

// Waits for the event until the one clock reads `until` (absent: forever).
int event_wait(qj_event *e, const int64_t *until)
{
    if (!e)
        return invalid();
    int rc = pthread_mutex_lock(&e->mutex);
    if (rc)
        return record(rc);
    int result = 0;
    // Counted under the mutex, because a broadcast takes effect only when it sees a waiter here.
    ++e->waiters;
    while (e->signalled != 1) {
        rc = until ? qj_clock_cond_wait(&e->cond, &e->mutex, CLOCK_REALTIME, *until)
                   : pthread_cond_wait(&e->cond, &e->mutex);
        if (rc) {
            // A signal that arrived together with the time-out is taken, not
            // reset unseen: otherwise it would be lost for every other waiter.
            if (e->signalled == 1)
                break;
            result = record(rc);
            break;
        }
    }
    --e->waiters;
    // A single signal is used up by the first waiter to leave. A broadcast stays up until the last
    // has gone: with three waiters the count falls to 2 and 1 with the signal still set, and the
    // third clears it at 0.
    if (e->broadcast == 0 || e->waiters == 0)
        e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return result;
}

}  // namespace

// ---------------------------------------------------------------- events

qj_event *qj_event_new()
{
    auto *e = static_cast<qj_event *>(calloc(1, sizeof(qj_event)));
    if (!e) {
        record(ENOMEM);
        return nullptr;
    }
    int rc = pthread_mutex_init(&e->mutex, nullptr);
    if (rc) {
        record(rc);
        free(e);
        return nullptr;
    }
    rc = pthread_cond_init(&e->cond, nullptr);
    if (rc) {
        record(rc);
        pthread_mutex_destroy(&e->mutex);
        free(e);
        return nullptr;
    }
    // Registration comes last, so a failure in any step can be undone in reverse order without the
    // registry knowing the object.
    const int slot = _qj_object_reference(e, event_destructor);
    if (slot < 0) {
        pthread_cond_destroy(&e->cond);
        pthread_mutex_destroy(&e->mutex);
        free(e);
        return nullptr;
    }
    e->head.slot = slot;
    e->signalled = 0;
    e->waiters = 0;
    e->head.attributes |= QJ_OBJ_REGISTERED;
    return e;
}

int qj_event_signal(qj_event *e)
{
    if (!e)
        return invalid();
    int rc = pthread_mutex_lock(&e->mutex);
    if (rc)
        return record(rc);
    // Kept even when nobody waits, so the next wait returns at once. It is a flag and not a count:
    // two signals before a wait release one waiter.
    e->signalled = 1;
    e->broadcast = 0;
    rc = pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return rc ? record(rc) : 0;
}

int qj_event_broadcast(qj_event *e)
{
    if (!e)
        return invalid();
    int rc = pthread_mutex_lock(&e->mutex);
    if (rc)
        return record(rc);
    // Unlike a signal, a broadcast without waiters is not remembered and does not release a later
    // wait.
    if (e->waiters > 0) {
        e->signalled = 1;
        e->broadcast = 1;
        rc = pthread_cond_broadcast(&e->cond);
    }
    pthread_mutex_unlock(&e->mutex);
    return rc ? record(rc) : 0;
}

int qj_event_wait(qj_event *e)
{
    return event_wait(e, nullptr);
}

int qj_event_timedwait(qj_event *e, int milliseconds)
{
    if (!e)
        return invalid();
    // Fixed before the event's mutex is taken, so time spent getting the mutex counts as waiting.
    const int64_t until = deadline_after(milliseconds);
    return event_wait(e, &until);
}

int qj_event_destroy(qj_event *e)
{
    if (!e)
        return invalid();
    if (_qj_object_unreference(e) != 0)
        return 0;
    int rc = pthread_mutex_lock(&e->mutex);
    if (rc) {
        DPRINTF(0, "Failed to lock event mutex: %s\n", qj_strerror(rc));
        return record(rc);
    }
    e->signalled = 1;
    rc = pthread_cond_destroy(&e->cond);
    if (rc) {
        DPRINTF(0, "Failed to destroy event condition variable: %s\n", qj_strerror(rc));
        pthread_mutex_unlock(&e->mutex);
        return record(rc);
    }
    // Destroying a locked mutex is undefined, so it is unlocked first.
    pthread_mutex_unlock(&e->mutex);
    pthread_mutex_destroy(&e->mutex);
    free(e);
    return 0;
}

int qj_event_free_from_container(void *e)
{
    return qj_event_destroy(static_cast<qj_event *>(e));
}

// ------------------------------------------------------------ semaphores

qj_semaphore *qj_semaphore_new(int initial)
{
    if (initial < 0) {
        record(EINVAL);
        return nullptr;
    }
    auto *sem = static_cast<sem_t *>(malloc(sizeof(sem_t)));
    if (!sem) {
        record(ENOMEM);
        return nullptr;
    }
    if (sem_init(sem, 0, static_cast<unsigned>(initial)) != 0) {
        record(errno);
        free(sem);
        return nullptr;
    }
    auto *s = static_cast<qj_semaphore *>(calloc(1, sizeof(qj_semaphore)));
    if (!s) {
        record(ENOMEM);
        sem_destroy(sem);
        free(sem);
        return nullptr;
    }
    s->sem = sem;
    const int slot = _qj_object_reference(s, semaphore_destructor);
    if (slot < 0) {
        sem_destroy(sem);
        free(sem);
        free(s);
        return nullptr;
    }
    s->head.slot = slot;
    s->head.attributes |= QJ_OBJ_REGISTERED;
    return s;
}

int qj_semaphore_post(qj_semaphore *s)
{
    if (!s)
        return invalid();
    return sem_post(s->sem) == 0 ? 0 : record(errno);
}

int qj_semaphore_wait(qj_semaphore *s)
{
    if (!s)
        return invalid();
    // A signal handler can interrupt sem_wait; the call then fails with EINTR recorded and no unit
    // taken, so callers must check the result.
    return sem_wait(s->sem) == 0 ? 0 : record(errno);
}

int qj_semaphore_trywait(qj_semaphore *s)
{
    if (!s)
        return invalid();
    return sem_trywait(s->sem) == 0 ? 0 : record(errno);
}

int qj_semaphore_timedwait(qj_semaphore *s, int milliseconds)
{
    if (!s)
        return invalid();
    const int64_t until = deadline_after(milliseconds);
    for (;;) {
        const int64_t slice = qj_clock_wait_slice_us(until);
        if (slice == 0)
            return record(ETIMEDOUT);
        // sem_timedwait wants an absolute CLOCK_REALTIME time. Its time-out ends one slice only;
        // the loop then asks the one clock again, and a slice of 0 ends the wait.
        const timespec at = qj_system_after(CLOCK_REALTIME, slice);
        if (sem_timedwait(s->sem, &at) == 0)
            return 0;
        if (errno != ETIMEDOUT)
            return record(errno);
    }
}

int qj_semaphore_value(qj_semaphore *s)
{
    if (!s) {
        record(EINVAL);
        return -1;
    }
    int value = 0;
    if (sem_getvalue(s->sem, &value) != 0) {
        record(errno);
        return -1;
    }
    // A snapshot: other threads may change the count before the caller uses it.
    return value;
}

int qj_semaphore_destroy(qj_semaphore *s)
{
    if (!s)
        return invalid();
    if (_qj_object_unreference(s) != 0)
        return 0;
    sem_destroy(s->sem);
    free(s->sem);
    free(s);
    return 0;
}

// ------------------------------------------------------- older interface

namespace {

// Guards owner and depth of every qj_mtx. Statically initialised, so the
// interface cannot meet an uninitialised lock even before start-up.
pthread_mutex_t Bookkeeping_lock = PTHREAD_MUTEX_INITIALIZER;
// Set by qj_thr_init and reported by qj_thr_initd; the mutex and condition calls do not consult
// it.
int Thr_initialised = 0;

// Cancellation stays off while the bookkeeping lock is held, so a cancelled
// thread cannot leave it locked.
bool section_enter(int *old_state)
{
    // Cancellation goes off before the lock is taken, which leaves no gap in which a cancelled
    // thread could die holding it. The caller must hand the old state to section_leave.
    if (pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, old_state) != 0)
        return false;
    if (pthread_mutex_lock(&Bookkeeping_lock) != 0) {
        int ignored;
        pthread_setcancelstate(*old_state, &ignored);
        return false;
    }
    return true;
}

bool section_leave(int old_state)
{
    // Unlocking comes before cancellation is restored, and restoring is tried even if unlocking
    // failed.
    const bool unlocked = pthread_mutex_unlock(&Bookkeeping_lock) == 0;
    int ignored;
    const bool restored = pthread_setcancelstate(old_state, &ignored) == 0;
    return unlocked && restored;
}

int64_t caller_id()
{
    return static_cast<int64_t>(qj_thread_id(qj_thread_self()));
}

int mtx_acquire(qj_mtx *m, bool blocking)
{
    if (!m)
        return 0;
    const int64_t me = caller_id();
    int old;
    if (!section_enter(&old))
        return 0;
    bool recursive = false;
    // Only the calling thread stores its own id here, so a match means it already holds the system
    // mutex and just the depth grows. Two locks give depth 2 and need two unlocks.
    if (m->depth > 0 && m->owner == me) {
        ++m->depth;
        recursive = true;
    }
    if (!section_leave(old))
        return 0;
    if (recursive)
        return 1;
    // Taken outside the bookkeeping section: a thread blocking here with that lock held would keep
    // the owner out of qj_mtx_unlock, and neither could go on.
    if ((blocking ? pthread_mutex_lock(&m->mutex) : pthread_mutex_trylock(&m->mutex)) != 0)
        return 0;
    if (!section_enter(&old)) {
        pthread_mutex_unlock(&m->mutex);
        return 0;
    }
    m->owner = me;
    m->depth = 1;
    if (!section_leave(old)) {
        pthread_mutex_unlock(&m->mutex);
        return 0;
    }
    return 1;
}

}  // namespace

void _qj_thr_libinit()
{
    // The lock is statically initialised; initialising it again here could
    // only break a lock that some thread already holds.
}

int qj_thr_init()
{
    Thr_initialised = 1;
    return 1;
}

int qj_thr_initd()
{
    return Thr_initialised;
}

int qj_mtx_create(qj_mtx **out)
{
    if (!out)
        return 0;
    auto *m = static_cast<qj_mtx *>(malloc(sizeof(qj_mtx)));
    if (!m)
        return 0;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        free(m);
        return 0;
    }
    m->owner = -1;
    m->depth = 0;
    *out = m;
    return 1;
}

int qj_mtx_destroy(qj_mtx *m)
{
    if (!m)
        return 0;
    // If the system refuses to destroy the mutex, the memory is kept, so m is not freed after a 0.
    if (pthread_mutex_destroy(&m->mutex) != 0)
        return 0;
    free(m);
    return 1;
}

int qj_mtx_lock(qj_mtx *m)
{
    return mtx_acquire(m, true);
}

int qj_mtx_trylock(qj_mtx *m)
{
    return mtx_acquire(m, false);
}

int qj_mtx_unlock(qj_mtx *m)
{
    if (!m)
        return 0;
    const int64_t me = caller_id();
    int old;
    if (!section_enter(&old))
        return 0;
    // Only the owner's last unlock releases the system mutex: a stray unlock
    // by another thread must not release a mutex that someone else holds.
    if (m->owner == me && m->depth > 0) {
        --m->depth;
        if (m->depth == 0) {
            // Cleared before the mutex is released, so the entry of the next owner cannot be
            // overwritten.
            m->owner = -1;
            if (pthread_mutex_unlock(&m->mutex) != 0) {
                section_leave(old);
                return 0;
            }
        }
    }
    return section_leave(old) ? 1 : 0;
}

int qj_cond_create(qj_cond **out)
{
    if (!out)
        return 0;
    auto *c = static_cast<qj_cond *>(malloc(sizeof(qj_cond)));
    if (!c)
        return 0;
    if (pthread_cond_init(&c->cond, nullptr) != 0) {
        free(c);
        return 0;
    }
    *out = c;
    return 1;
}

int qj_cond_destroy(qj_cond *c)
{
    if (!c || pthread_cond_destroy(&c->cond) != 0)
        return 0;
    free(c);
    return 1;
}

int qj_cond_signal(qj_cond *c)
{
    if (!c)
        return 0;
    return pthread_cond_signal(&c->cond) == 0 ? 1 : 0;
}

int qj_cond_wait(qj_cond *c, qj_mtx *m)
{
    return qj_cond_timedwait(c, m, nullptr);
}

int qj_cond_timedwait(qj_cond *c, qj_mtx *m, const qj_cond_timeout *timeout)
{
    if (!c || !m)
        return 0;
    int old;
    if (!section_enter(&old))
        return 0;
    // The wait releases the system mutex, so another thread may own m meanwhile. The system mutex
    // is locked once whatever the depth, so the one release inside the wait frees it even at depth
    // 3.
    const int64_t saved_owner = m->owner;
    const int32_t saved_depth = m->depth;
    m->owner = -1;
    m->depth = 0;
    bool ok = section_leave(old);

    int rc;
    if (timeout) {
        // Keeps the sum below from overflowing: the largest value let through, times 1000, is
        // about a quarter of INT64_MAX. The timeout is a span, not a point in time, and parts of a
        // millisecond are dropped: 1 s and 2500 us give 1002 ms.
        const int64_t sec = timeout->tv_sec < INT64_MAX / 4000 ? timeout->tv_sec : INT64_MAX / 4000;
        const int64_t until = qj_deadline_after_ms(sec * 1000 + timeout->tv_usec / 1000);
        // No predicate here: only a wake-up or the deadline ends the wait.
        do {
            const int64_t slice = qj_clock_wait_slice_us(until);
            if (slice == 0) {
                rc = ETIMEDOUT;
                break;
            }
            const timespec at = qj_system_after(CLOCK_REALTIME, slice);
            // A 0 may also be a wake-up without a signal, so callers must test their own condition
            // again.
            rc = pthread_cond_timedwait(&c->cond, &m->mutex, &at);
        } while (rc == ETIMEDOUT);
    } else {
        rc = pthread_cond_wait(&c->cond, &m->mutex);
    }
    if (rc != 0)
        ok = false;

    if (!section_enter(&old))
        return 0;
    // A pthread wait that times out still comes back with the mutex held, so no other owner's
    // entry is overwritten here. After a time-out the caller gets 0 yet owns m again and must
    // unlock it.
    m->owner = saved_owner;
    m->depth = saved_depth;
    if (!section_leave(old))
        ok = false;
    return ok ? 1 : 0;
}
