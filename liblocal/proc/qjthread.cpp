// Threads, thread storage keys and worker pools.
#include "liblocal/proc/qjthread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

constexpr size_t MIN_STACK = 2097152;  // 2 MiB
constexpr int WORKER_IDLE_MS = 60000;

int record(int native)
{
    return qj_error_set_last(native, QJ_ERRKIND_ERRNO);
}

int invalid()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return QJERR_INVALID_ARGUMENT;
}

// ---------------------------------------------------------------- ids

struct qj_once Id_once = QJ_ONCE_INIT;
qj_atomic *Id_counter;
// Used only when the shared counter cannot be made; ids stay unique either way.
std::atomic<uint32_t> Id_fallback{0};

void id_counter_init()
{
    Id_counter = qj_atomic_new(0);
}

void id_counter_once()
{
    qj_once(&Id_once, id_counter_init);
}

// The low half of a new id: never 0, unique within the process (until the
// 32-bit counter wraps). Threads of other code take theirs from here too, so
// no two threads ever share an id.
uint64_t next_id()
{
    id_counter_once();
    uint32_t v;
    do {
        v = Id_counter ? static_cast<uint32_t>(qj_atomic_increment(Id_counter))
                       : Id_fallback.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (v == 0);
    return (static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32) | v;
}

// ------------------------------------------------------------ threads

int thread_destructor(void *t)
{
    return qj_thread_destroy(static_cast<qj_thread *>(t));
}

// Object of a thread the library did not create: no lock, no attributes.
bool is_foreign(const qj_thread *t)
{
    return t->lock == nullptr;
}

// The calling thread's object if it has one; never creates one.
qj_thread *current_object()
{
    qj_zentro *z = _qj_zentro_get();
    return z ? z->self_thread : nullptr;
}

int refuse_self()
{
    qj_error_set_last(EDEADLK, QJ_ERRKIND_ERRNO);
    return QJERR_EDEADLK;
}

// Joining or destroying needs another thread's own object: 0, or the refusal.
int refuse_other(qj_thread *t)
{
    if (!t)
        return invalid();
    if (t == current_object())
        return refuse_self();
    if (is_foreign(t))
        return invalid();
    return QJERR_SUCCESS;
}

int refuse_state(int native, int portable)
{
    qj_error_set_last(native, QJ_ERRKIND_ERRNO);
    return portable;
}

void free_thread(qj_thread *t)
{
    pthread_mutex_destroy(t->lock);
    free(t->lock);
    pthread_attr_destroy(&t->thread_attr);
    free(t);
}

// Broadcast whenever a thread's function has ended, so that waiters on any
// thread re-read its state.
pthread_mutex_t Finish_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t Finish_cond = PTHREAD_COND_INITIALIZER;

void announce_finished()
{
    pthread_mutex_lock(&Finish_lock);
    pthread_cond_broadcast(&Finish_cond);
    pthread_mutex_unlock(&Finish_lock);
}

// An abandoned thread (its owner destroyed the object while it ran) frees
// its own object. Called with `lock` held.
void abandoned_cleanup(qj_thread *t)
{
    pthread_detach(pthread_self());
    while (_qj_object_unreference(t) > 0) {
    }
    if (qj_zentro *z = _qj_zentro_get(); z && z->self_thread == t)
        z->self_thread = nullptr;
    pthread_attr_destroy(&t->thread_attr);
    pthread_mutex_t *m = t->lock;
    free(t);
    pthread_mutex_unlock(m);
    pthread_mutex_destroy(m);
    free(m);
}

// Runs when a thread is cancelled inside its start function, so that a
// cancelled thread is still joinable as cancelled, or frees itself when
// its owner has already abandoned it.
struct cancel_guard {
    qj_thread *t;
    bool finished = false;
    ~cancel_guard()
    {
        if (finished)
            return;
        pthread_mutex_lock(t->lock);
        if (t->state == QJ_THREAD_ABANDONED) {
            abandoned_cleanup(t);
            return;
        }
        if (t->state == QJ_THREAD_RUNNING)
            t->state = QJ_THREAD_CANCELLING;
        pthread_mutex_unlock(t->lock);
        announce_finished();
    }
};

// Not instrumented by the address sanitizer: its clean-up after a
// cancellation would otherwise be reported as a stack overflow, a known
// false alarm of the sanitizer with cancellation unwinding.
__attribute__((no_sanitize_address)) void *qj_thread_main(void *arg)
{
    auto *t = static_cast<qj_thread *>(arg);
    pthread_mutex_lock(t->lock);
    if (t->state != QJ_THREAD_ABANDONED)
        t->state = QJ_THREAD_RUNNING;
    pthread_mutex_unlock(t->lock);

    if (qj_zentro *z = _qj_zentro_get())
        z->self_thread = t;

    cancel_guard guard{t};
    void *result = t->start(t->argument);
    guard.finished = true;

    pthread_mutex_lock(t->lock);
    t->result = result;
    if (t->state != QJ_THREAD_ABANDONED) {
        t->state = QJ_THREAD_FINISHED;
        pthread_mutex_unlock(t->lock);
        announce_finished();
        return &t->result;
    }
    abandoned_cleanup(t);
    return nullptr;
}

int join_common(qj_thread *t, void **result, bool try_only)
{
    if (const int refused = refuse_other(t))
        return refused;

    pthread_mutex_lock(t->lock);
    const int32_t state = t->state;
    pthread_mutex_unlock(t->lock);
    if (try_only) {
        if (state == QJ_THREAD_STARTING || state == QJ_THREAD_RUNNING)
            return refuse_state(EBUSY, QJERR_EBUSY);
        if (state != QJ_THREAD_CANCELLING && state != QJ_THREAD_FINISHED)
            return refuse_state(ESRCH, QJERR_ESRCH);
    } else if (state != QJ_THREAD_STARTING && state != QJ_THREAD_RUNNING &&
               state != QJ_THREAD_CANCELLING && state != QJ_THREAD_FINISHED) {
        return refuse_state(ESRCH, QJERR_ESRCH);
    }

    // A finished thread has only its exit left (thread storage destructors):
    // it is joined, not reported busy because its exit is still running.
    void *exit_value = nullptr;
    const int rc = try_only && state != QJ_THREAD_FINISHED
                       ? pthread_tryjoin_np(t->handle, &exit_value)
                       : pthread_join(t->handle, &exit_value);
    if (rc) {
        if (result)
            *result = reinterpret_cast<void *>(2);
        return record(rc);
    }
    pthread_mutex_lock(t->lock);
    t->state = QJ_THREAD_JOINED;
    pthread_mutex_unlock(t->lock);
    if (result)
        *result = exit_value == PTHREAD_CANCELED ? reinterpret_cast<void *>(1) : t->result;
    return 0;
}

int set_cancel_state(int system_state, int32_t disabled)
{
    qj_thread *t = qj_thread_self();
    if (!t)
        return invalid();
    // A foreign thread's object has no lock; only the thread itself touches
    // its cancellation flag, and cancel refuses such objects.
    if (t->lock)
        pthread_mutex_lock(t->lock);
    int old;
    const int rc = pthread_setcancelstate(system_state, &old);
    if (rc == 0)
        t->cancel_disabled = disabled;
    if (t->lock)
        pthread_mutex_unlock(t->lock);
    return rc ? record(rc) : 0;
}

int sigmask_one(int how, int signo)
{
    sigset_t set;
    sigemptyset(&set);
    if (sigaddset(&set, signo) != 0)
        return record(errno);
    const int rc = pthread_sigmask(how, &set, nullptr);
    return rc ? record(rc) : 0;
}

}  // namespace

qj_thread *qj_thread_new(qj_thread_func start, void *argument)
{
    id_counter_once();
    auto *t = static_cast<qj_thread *>(calloc(1, sizeof(qj_thread)));
    if (!t) {
        record(ENOMEM);
        return nullptr;
    }
    t->lock = static_cast<pthread_mutex_t *>(calloc(1, sizeof(pthread_mutex_t)));
    if (!t->lock) {
        record(ENOMEM);
        free(t);
        return nullptr;
    }
    int rc = pthread_mutex_init(t->lock, nullptr);
    if (rc) {
        record(rc);
        free(t->lock);
        free(t);
        return nullptr;
    }
    rc = pthread_attr_init(&t->thread_attr);
    if (rc) {
        record(rc);
        pthread_mutex_destroy(t->lock);
        free(t->lock);
        free(t);
        return nullptr;
    }

    bool stack_errors = false;
    size_t stack = 0;
    rc = pthread_attr_getstacksize(&t->thread_attr, &stack);
    if (rc) {
        stack_errors = true;
        msg_print(181493, 12000 + rc, MSG_STDERR, "Unable to get thread stack size: %s\n",
                  ARGDESC_ERRSTR, qj_strerror(rc));
    } else {
        DPRINTF(9, "Stack size is %u.\n", static_cast<unsigned>(stack));
        if (stack != 0 && stack < MIN_STACK) {
            rc = pthread_attr_setstacksize(&t->thread_attr, MIN_STACK);
            if (rc) {
                stack_errors = true;
                msg_print(181492, 12000 + rc, MSG_STDERR, "Unable to set stack size to %u: %s\n",
                          ARGDESC_UINT, uinttostr(static_cast<unsigned>(MIN_STACK)), ARGDESC_ERRSTR,
                          qj_strerror(rc));
            } else {
                stack = MIN_STACK;
            }
        }
    }

    rc = pthread_attr_setinheritsched(&t->thread_attr, PTHREAD_INHERIT_SCHED);
    if (rc == 0 && getuid() == 0)
        rc = pthread_attr_setscope(&t->thread_attr, PTHREAD_SCOPE_SYSTEM);
    if (rc) {
        record(rc);
        free_thread(t);
        return nullptr;
    }

    t->head.slot = _qj_object_reference(t, thread_destructor);
    if (t->head.slot < 0) {
        free_thread(t);
        return nullptr;
    }

    t->id = next_id();
    if (stack_errors)
        DPRINTF(3, "Thread %lu had stack resizing errors.\n", static_cast<unsigned long>(t->id));
    else
        DPRINTF(3, "Thread %lu will have a stack size of %u.\n", static_cast<unsigned long>(t->id),
                static_cast<unsigned>(stack));

    t->start = start;
    t->argument = argument;
    t->handle = pthread_t{};
    t->state = QJ_THREAD_CREATED;
    t->result = nullptr;
    t->head.attributes |= QJ_OBJ_REGISTERED;
    return t;
}

int qj_thread_start(qj_thread *t)
{
    if (!t)
        return invalid();
    if (t == current_object())
        return refuse_self();
    if (is_foreign(t))  // already running, by definition
        return refuse_state(EBUSY, QJERR_EBUSY);

    pthread_mutex_lock(t->lock);
    if (t->state != QJ_THREAD_CREATED && t->state != QJ_THREAD_JOINED) {
        pthread_mutex_unlock(t->lock);
        return refuse_state(EBUSY, QJERR_EBUSY);
    }
    t->state = QJ_THREAD_STARTING;
    pthread_mutex_unlock(t->lock);

    const int rc = pthread_create(&t->handle, &t->thread_attr, qj_thread_main, t);
    if (rc) {
        pthread_mutex_lock(t->lock);
        t->state = QJ_THREAD_CREATED;
        pthread_mutex_unlock(t->lock);
        return record(rc);
    }
    sched_yield();
    return 0;
}

int qj_thread_join(qj_thread *t, void **result)
{
    return join_common(t, result, false);
}

int qj_thread_tryjoin(qj_thread *t, void **result)
{
    return join_common(t, result, true);
}

int qj_thread_wait_finished(qj_thread *t)
{
    if (const int refused = refuse_other(t))
        return refused;
    pthread_mutex_lock(&Finish_lock);
    int rc = 0;
    for (;;) {
        pthread_mutex_lock(t->lock);
        const int32_t state = t->state;
        pthread_mutex_unlock(t->lock);
        if (state == QJ_THREAD_CANCELLING || state == QJ_THREAD_FINISHED)
            break;
        if (state != QJ_THREAD_STARTING && state != QJ_THREAD_RUNNING) {
            rc = refuse_state(ESRCH, QJERR_ESRCH);
            break;
        }
        pthread_cond_wait(&Finish_cond, &Finish_lock);
    }
    pthread_mutex_unlock(&Finish_lock);
    return rc;
}

int qj_thread_cancel(qj_thread *t)
{
    if (!t || is_foreign(t))
        return invalid();
    pthread_mutex_lock(t->lock);
    if (t->state != QJ_THREAD_RUNNING) {
        pthread_mutex_unlock(t->lock);
        return refuse_state(ESRCH, QJERR_ESRCH);
    }
    const int rc = pthread_cancel(t->handle);
    if (rc == 0 && t->cancel_disabled == 0)
        t->state = QJ_THREAD_CANCELLING;
    pthread_mutex_unlock(t->lock);
    return rc ? record(rc) : 0;
}

int qj_thread_cancel_disable()
{
    return set_cancel_state(PTHREAD_CANCEL_DISABLE, 1);
}

int qj_thread_cancel_enable()
{
    return set_cancel_state(PTHREAD_CANCEL_ENABLE, 0);
}

void qj_thread_test_cancel()
{
    pthread_testcancel();
}

int qj_thread_yield()
{
    return sched_yield() == 0 ? 0 : record(errno);
}

int qj_thread_sleep(int milliseconds)
{
    const int e = qj_sleep_ms(milliseconds);
    return e ? record(e) : 0;
}

int qj_thread_equal(const qj_thread *a, const qj_thread *b)
{
    if (!a || !b) {
        record(EINVAL);
        return 0;
    }
    return pthread_equal(a->handle, b->handle) ? 1 : 0;
}

qj_thread *qj_thread_self()
{
    qj_zentro *z = _qj_zentro_get();
    if (!z)
        return nullptr;
    if (z->self_thread)
        return z->self_thread;
    auto *t = static_cast<qj_thread *>(calloc(1, sizeof(qj_thread)));
    if (!t) {
        record(ENOMEM);
        return nullptr;
    }
    t->handle = pthread_self();
    t->state = QJ_THREAD_RUNNING;
    t->id = next_id();
    t->head.attributes |= QJ_OBJ_REGISTERED;
    t->head.slot = _qj_object_reference(t, thread_destructor);
    z->self_thread = t;
    return t;
}

uint64_t qj_thread_id(const qj_thread *t)
{
    if (!t) {
        record(EINVAL);
        return 0;
    }
    return t->id;
}

int qj_thread_signal_block(int signo)
{
    return sigmask_one(SIG_BLOCK, signo);
}

int qj_thread_signal_unblock(int signo)
{
    return sigmask_one(SIG_UNBLOCK, signo);
}

int qj_thread_signal_isblocked(int signo)
{
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0)
        return 0;
    return sigismember(&current, signo) == 1 ? 1 : 0;
}

int qj_thread_signal_pending(int signo)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    return sigismember(&pending, signo) == 1 ? 1 : 0;
}

int qj_thread_signal_handler(int signo, qj_thread_signal_func handler)
{
    if (!handler)
        return invalid();
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return sigaction(signo, &sa, nullptr) == 0 ? 0 : record(errno);
}

int qj_thread_signal(qj_thread *t, int signo)
{
    if (!t)
        return invalid();
    // A thread never started has no system thread, and a joined one's handle
    // may already name another thread: signalling either would be unsafe.
    int32_t state = t->state;
    if (t->lock) {
        pthread_mutex_lock(t->lock);
        state = t->state;
        pthread_mutex_unlock(t->lock);
    }
    if (state == QJ_THREAD_CREATED || state == QJ_THREAD_JOINED)
        return refuse_state(ESRCH, QJERR_ESRCH);
    const int rc = pthread_kill(t->handle, signo);
    return rc ? record(rc) : 0;
}

int qj_thread_destroy(qj_thread *t)
{
    if (const int refused = refuse_other(t))
        return refused;

    pthread_mutex_lock(t->lock);
    const int32_t state = t->state;
    if (state == QJ_THREAD_STARTING || state == QJ_THREAD_RUNNING) {
        t->state = QJ_THREAD_ABANDONED;
        pthread_mutex_unlock(t->lock);
        return 0;
    }
    pthread_mutex_unlock(t->lock);
    // Already abandoned: the running thread frees it; freeing it here too
    // would pull the object from under it.
    if (state == QJ_THREAD_ABANDONED)
        return 0;

    if (_qj_object_unreference(t) != 0)
        return 0;
    if (state == QJ_THREAD_CANCELLING || state == QJ_THREAD_FINISHED)
        pthread_join(t->handle, nullptr);
    free_thread(t);
    return 0;
}

int qj_thread_getstacksize(qj_thread *t, size_t *size)
{
    if (!t || !size)
        return record(EINVAL);
    if (is_foreign(t) || pthread_attr_getstacksize(&t->thread_attr, size) != 0) {
        *size = 0;
        return QJERR_EINVAL;
    }
    return 0;
}

int qj_thread_setstacksize(qj_thread *t, size_t size)
{
    if (!t || size <= MIN_STACK || is_foreign(t))
        return record(EINVAL);
    const int rc = pthread_attr_setstacksize(&t->thread_attr, size);
    if (rc) {
        record(rc);
        return QJERR_EINVAL;
    }
    return 0;
}

// ------------------------------------------------------- thread storage

namespace {
int storage_destructor(void *k)
{
    return qj_threadstorage_destroy(static_cast<qj_threadstorage *>(k));
}
}  // namespace

qj_threadstorage *qj_threadstorage_new(qj_threadstorage_destructor destructor)
{
    auto *k = static_cast<qj_threadstorage *>(calloc(1, sizeof(qj_threadstorage)));
    if (!k) {
        record(ENOMEM);
        return nullptr;
    }
    const int rc = pthread_key_create(&k->key, destructor);
    if (rc) {
        record(rc);
        free(k);
        return nullptr;
    }
    k->head.slot = _qj_object_reference(k, storage_destructor);
    if (k->head.slot < 0) {
        pthread_key_delete(k->key);
        free(k);
        return nullptr;
    }
    k->head.attributes |= QJ_OBJ_REGISTERED;
    return k;
}

void *qj_threadstorage_get(qj_threadstorage *key)
{
    return pthread_getspecific(key->key);
}

int qj_threadstorage_set(qj_threadstorage *key, void *value)
{
    if (!key)
        return invalid();
    const int rc = pthread_setspecific(key->key, value);
    return rc ? qj_error_from_errno(rc) : 0;
}

int qj_threadstorage_destroy(qj_threadstorage *key)
{
    if (!key)
        return invalid();
    if (_qj_object_unreference(key) != 0)
        return 0;
    const int rc = pthread_key_delete(key->key);
    if (rc)
        return record(rc);
    free(key);
    return 0;
}

// --------------------------------------------------------- worker pools

// The ring of pending items and the condition idle workers sleep on.
// Pushers hold `tail_lock` and workers `head_lock`, so the two sides do not
// wait for each other; both are held only to resize the ring. An empty slot
// is null (absent items are refused), so neither side reads a count the
// other writes for every item: a full slot under `head` is an item, one
// under `tail` means the ring is full.
struct qj_threadqueue_items {
    pthread_mutex_t head_lock;
    uint32_t head;    // the oldest item
    uint32_t popped;  // items taken so far (wraps)
    char pad1[64];
    pthread_mutex_t tail_lock;
    uint32_t tail;      // the next free slot
    uint32_t pushed;    // items appended so far (wraps); never behind `popped`
    void **slots;       // each read and written atomically
    uint32_t capacity;  // a power of two
    char pad2[64];
    pthread_mutex_t sleep_lock;
    pthread_cond_t ready;
    uint32_t sleepers;  // waiting and not yet called
    uint32_t calls;     // wake-ups sent and not yet taken
};

namespace {

constexpr uint32_t RING_INITIAL = 64;
constexpr uint32_t RING_KEEP = 1024;  // an emptied ring larger than this shrinks back
// Polls of an empty ring before a worker sleeps: a producer that pushes in
// bursts usually pushes again within this time, which saves a sleep and a
// wake-up in the kernel.
constexpr int WORKER_SPINS = 100;

int queue_destructor(void *q)
{
    return qj_threadqueue_destroy(static_cast<qj_threadqueue *>(q));
}

// The pool's counts are changed under its lock but also read without it on
// the paths taken for every item, so both go through these.
template <class T>
T load(const T &field, int order = __ATOMIC_ACQUIRE)
{
    return __atomic_load_n(&field, order);
}

template <class T>
void store(T &field, T value, int order = __ATOMIC_RELEASE)
{
    __atomic_store_n(&field, value, order);
}

int init_mutex(pthread_mutex_t *m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    // Held for a few instructions: spin briefly rather than sleep.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int init_ready(pthread_cond_t *c)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);  // idle time-outs ignore clock steps
    const int rc = pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

qj_threadqueue_items *items_new()
{
    auto *r = static_cast<qj_threadqueue_items *>(calloc(1, sizeof(qj_threadqueue_items)));
    void **slots = r ? static_cast<void **>(calloc(RING_INITIAL, sizeof(void *))) : nullptr;
    if (!slots) {
        free(r);
        record(ENOMEM);
        return nullptr;
    }
    int made = 0, rc = init_mutex(&r->head_lock);
    if (rc == 0 && ++made && (rc = init_mutex(&r->tail_lock)) == 0 && ++made &&
        (rc = init_mutex(&r->sleep_lock)) == 0 && ++made)
        rc = init_ready(&r->ready);
    if (rc) {
        if (made > 2)
            pthread_mutex_destroy(&r->sleep_lock);
        if (made > 1)
            pthread_mutex_destroy(&r->tail_lock);
        if (made > 0)
            pthread_mutex_destroy(&r->head_lock);
        free(slots);
        free(r);
        record(rc);
        return nullptr;
    }
    r->slots = slots;
    r->capacity = RING_INITIAL;
    return r;
}

uint32_t items_size(qj_threadqueue_items *r)
{
    const uint32_t popped = load(r->popped, __ATOMIC_SEQ_CST);
    return load(r->pushed, __ATOMIC_SEQ_CST) - popped;
}

// Moves the `n` items from `head` on into a new array of `capacity` slots.
// Both locks held.
bool items_resize(qj_threadqueue_items *r, uint32_t n, uint32_t capacity)
{
    auto *slots = static_cast<void **>(calloc(capacity, sizeof(void *)));
    if (!slots)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        slots[i] = r->slots[(r->head + i) & (r->capacity - 1)];
    free(r->slots);
    r->slots = slots;
    r->capacity = capacity;
    r->head = 0;
    r->tail = n & (capacity - 1);
    return true;
}

// Wakes one sleeping worker, if one still sleeps uncalled.
void call_sleeper(qj_threadqueue_items *r)
{
    pthread_mutex_lock(&r->sleep_lock);
    if (r->sleepers > 0) {
        store(r->sleepers, r->sleepers - 1, __ATOMIC_RELAXED);
        ++r->calls;
        pthread_cond_signal(&r->ready);
    }
    pthread_mutex_unlock(&r->sleep_lock);
}

int items_append(qj_threadqueue_items *r, void *item)
{
    if (!item)
        return invalid();  // as a list refuses absent data
    pthread_mutex_lock(&r->tail_lock);
    if (load(r->slots[r->tail]) != nullptr) {
        pthread_mutex_lock(&r->head_lock);
        const uint32_t n = r->capacity;
        const bool full = load(r->slots[r->tail]) != nullptr &&
                          (n > UINT32_MAX / 2 || !items_resize(r, n, n * 2));
        pthread_mutex_unlock(&r->head_lock);
        if (full) {
            pthread_mutex_unlock(&r->tail_lock);
            return record(ENOMEM);
        }
    }
    // Counted before it can be taken, and sequentially consistent with a
    // worker's sleepers increment and size check: either the worker sees the
    // item or this push sees the sleeper.
    store(r->pushed, r->pushed + 1, __ATOMIC_SEQ_CST);
    store(r->slots[r->tail], item);
    r->tail = (r->tail + 1) & (r->capacity - 1);
    pthread_mutex_unlock(&r->tail_lock);
    if (load(r->sleepers, __ATOMIC_SEQ_CST) > 0)
        call_sleeper(r);
    return 0;
}

// Takes the oldest item; false when there is none (or it is not yet
// stored).
bool items_pop(qj_threadqueue_items *r, void **item)
{
    pthread_mutex_lock(&r->head_lock);
    void *it = load(r->slots[r->head]);
    if (!it) {
        pthread_mutex_unlock(&r->head_lock);
        return false;
    }
    store(r->slots[r->head], static_cast<void *>(nullptr));
    r->head = (r->head + 1) & (r->capacity - 1);
    store(r->popped, r->popped + 1);
    // Shrinking needs the pushers' lock too; it is never waited for here.
    if (r->capacity > RING_KEEP && load(r->slots[r->head]) == nullptr &&
        pthread_mutex_trylock(&r->tail_lock) == 0) {
        if (load(r->slots[r->head]) == nullptr)
            items_resize(r, 0, RING_KEEP);  // on failure the larger ring stays
        pthread_mutex_unlock(&r->tail_lock);
    }
    pthread_mutex_unlock(&r->head_lock);
    *item = it;
    return true;
}

// Frees the items left, oldest first, and the ring.
void items_destroy(qj_threadqueue_items *r, qj_threadqueue_func free_item)
{
    for (uint32_t i = 0; i < r->capacity; ++i) {
        void *it = r->slots[(r->head + i) & (r->capacity - 1)];
        if (!it)
            break;
        if (free_item)
            free_item(it);
    }
    pthread_cond_destroy(&r->ready);
    pthread_mutex_destroy(&r->sleep_lock);
    pthread_mutex_destroy(&r->tail_lock);
    pthread_mutex_destroy(&r->head_lock);
    free(r->slots);
    free(r);
}

// Leaves the pool; called with the pool lock held.
void *worker_leave(qj_threadqueue *q)
{
    store(q->running, static_cast<uint8_t>(q->running - 1));
    store(q->exited, static_cast<uint8_t>(q->exited + 1));
    qj_mutex_unlock(q->lock);
    return nullptr;
}

bool nothing_to_do(qj_threadqueue *q)
{
    return items_size(q->items) == 0 && load(q->stopping) == 0;
}

// Waits, as an idle worker, until an item is pending or the pool stops:
// polls first, then sleeps up to the idle time-out. 0, or the portable
// number of the wait's error (81 on time-out).
int wait_for_item(qj_threadqueue *q)
{
    qj_threadqueue_items *r = q->items;
    qj_atomic_increment(q->idle);
    for (int i = 0; i < WORKER_SPINS && nothing_to_do(q); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    int rc = 0;
    if (nothing_to_do(q)) {
        const int64_t until = qj_deadline_after_ms(WORKER_IDLE_MS);
        pthread_mutex_lock(&r->sleep_lock);
        store(r->sleepers, r->sleepers + 1, __ATOMIC_SEQ_CST);
        while (r->calls == 0 && nothing_to_do(q)) {
            const int e = qj_clock_cond_wait(&r->ready, &r->sleep_lock, CLOCK_MONOTONIC, until);
            if (e && r->calls == 0 && nothing_to_do(q)) {
                rc = record(e);
                break;
            }
        }
        // A call taken, or the place among the sleepers given up.
        if (r->calls > 0)
            --r->calls;
        else
            store(r->sleepers, r->sleepers - 1, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&r->sleep_lock);
    }
    qj_atomic_decrement(q->idle);
    return rc;
}

void *qj_threadqueue_worker(void *arg)
{
    auto *q = static_cast<qj_threadqueue *>(arg);
    for (;;) {
        if (load(q->stopping) == 1) {
            qj_mutex_lock(q->lock);
            return worker_leave(q);
        }
        void *item = nullptr;
        if (items_pop(q->items, &item)) {
            q->worker(item);
            if (q->free_item)
                q->free_item(item);
            continue;
        }
        const int rc = wait_for_item(q);
        if (rc == 0)
            continue;
        if (rc == QJERR_ETIMEDOUT) {
            qj_mutex_lock(q->lock);
            if (q->stopping == 1 || (q->running > q->minimum && items_size(q->items) == 0))
                return worker_leave(q);
            qj_mutex_unlock(q->lock);
        } else {
            char text[QJ_LAST_ERROR_TEXT];
            DPRINTF(1, "Encountered an error while waiting on thread queue semaphore: %s\n",
                    qj_error_get_message(text, sizeof text));
            qj_mutex_lock(q->lock);
            return worker_leave(q);
        }
    }
}

// Destroys the workers made so far and the parts of a half-built pool.
void queue_undo(qj_threadqueue *q)
{
    for (int i = 0; i < QJ_THREADQUEUE_SLOTS; ++i)
        if (q->workers[i])
            qj_thread_destroy(q->workers[i]);
    if (q->idle)
        qj_atomic_destroy(q->idle);
    if (q->items)
        items_destroy(q->items, nullptr);
    if (q->lock)
        qj_mutex_destroy(q->lock);
    free(q->workers);
    free(q);
}

int32_t idle_workers(qj_threadqueue *q)
{
    return qj_atomic_exchange_add(q->idle, 0);
}

// Joins and destroys every worker that has left its loop. Pool lock held.
void reap_workers(qj_threadqueue *q)
{
    while (q->exited > 0) {
        for (int i = 0; i < QJ_THREADQUEUE_SLOTS && q->exited > 0; ++i) {
            qj_thread *w = q->workers[i];
            if (w && qj_thread_tryjoin(w, nullptr) == 0) {
                qj_thread_destroy(w);
                q->workers[i] = nullptr;
                store(q->exited, static_cast<uint8_t>(q->exited - 1));
            }
        }
        if (q->exited > 0)
            sched_yield();  // a worker has left its loop but not yet ended
    }
}

bool should_grow(qj_threadqueue *q)
{
    return load(q->running) < load(q->maximum) &&
           (items_size(q->items) > 1 || idle_workers(q) == 0);
}

}  // namespace

qj_threadqueue *qj_threadqueue_new(qj_threadqueue_func worker, qj_threadqueue_func free_item,
                                   int initial, int maximum, int wait_on_destroy)
{
    const uint8_t initial8 = static_cast<uint8_t>(initial);
    const uint8_t maximum8 = static_cast<uint8_t>(maximum);
    auto *q = static_cast<qj_threadqueue *>(calloc(1, sizeof(qj_threadqueue)));
    if (!q) {
        record(ENOMEM);
        return nullptr;
    }
    q->workers = static_cast<qj_thread **>(calloc(QJ_THREADQUEUE_SLOTS, sizeof(qj_thread *)));
    if (!q->workers) {
        record(ENOMEM);
        free(q);
        return nullptr;
    }
    q->worker = worker;
    q->free_item = free_item;
    for (int i = 0; i < initial8; ++i) {
        q->workers[i] = qj_thread_new(qj_threadqueue_worker, q);
        if (!q->workers[i]) {
            queue_undo(q);
            return nullptr;
        }
    }
    q->lock = qj_mutex_new();
    q->items = q->lock ? items_new() : nullptr;
    q->idle = q->items ? qj_atomic_new(0) : nullptr;
    if (!q->idle) {
        queue_undo(q);
        return nullptr;
    }
    q->head.slot = _qj_object_reference(q, queue_destructor);
    if (q->head.slot < 0) {
        queue_undo(q);
        return nullptr;
    }
    q->wait_on_destroy = wait_on_destroy;
    q->stopping = 0;
    q->minimum = initial8;
    q->running = initial8;
    q->maximum = maximum8;
    q->exited = 0;
    q->head.attributes |= QJ_OBJ_REGISTERED;
    for (int i = 0; i < initial8; ++i)
        qj_thread_start(q->workers[i]);
    return q;
}

int qj_threadqueue_push(qj_threadqueue *q, void *item)
{
    if (!q)
        return invalid();
    const int rc = items_append(q->items, item);
    if (rc)
        return rc;

    // The pool lock is taken only when there are workers to reap or the pool
    // may grow; the counts are checked again under it.
    if (load(q->exited) > 0 || should_grow(q)) {
        qj_mutex_lock(q->lock);
        reap_workers(q);
        if (should_grow(q)) {
            for (int i = 0; i < q->maximum; ++i) {
                if (q->workers[i])
                    continue;
                if (qj_thread *w = qj_thread_new(qj_threadqueue_worker, q)) {
                    if (qj_thread_start(w) == 0) {
                        q->workers[i] = w;
                        store(q->running, static_cast<uint8_t>(q->running + 1));
                    } else {
                        qj_thread_destroy(w);
                    }
                }
                break;
            }
        }
        qj_mutex_unlock(q->lock);
    }
    return 0;
}

int qj_threadqueue_pending(qj_threadqueue *q)
{
    if (!q) {
        record(EINVAL);
        return 0;
    }
    return static_cast<int>(items_size(q->items));
}

int qj_threadqueue_size(qj_threadqueue *q)
{
    qj_mutex_lock(q->lock);
    const int n = q->running;
    qj_mutex_unlock(q->lock);
    return n;
}

int qj_threadqueue_min_size(qj_threadqueue *q)
{
    qj_mutex_lock(q->lock);
    const int n = q->minimum;
    qj_mutex_unlock(q->lock);
    return n;
}

int qj_threadqueue_max_size(qj_threadqueue *q)
{
    qj_mutex_lock(q->lock);
    const int n = q->maximum;
    qj_mutex_unlock(q->lock);
    return n;
}

int qj_threadqueue_set_sizes(qj_threadqueue *q, int minimum, int maximum)
{
    const uint8_t min8 = static_cast<uint8_t>(minimum);
    const uint8_t max8 = static_cast<uint8_t>(maximum);
    if (max8 < min8)
        return record(EINVAL);
    qj_mutex_lock(q->lock);
    store(q->minimum, min8);
    store(q->maximum, max8);
    qj_mutex_unlock(q->lock);
    return 0;
}

int qj_threadqueue_destroy(qj_threadqueue *q)
{
    if (_qj_object_unreference(q) != 0)
        return 0;
    if (q->wait_on_destroy)
        while (items_size(q->items) > 0)
            qj_thread_sleep(1000);

    qj_mutex_lock(q->lock);
    store(q->stopping, 1);
    qj_mutex_unlock(q->lock);

    // Each worker finishes its current item, sees `stopping` and leaves.
    pthread_mutex_lock(&q->items->sleep_lock);
    pthread_cond_broadcast(&q->items->ready);
    pthread_mutex_unlock(&q->items->sleep_lock);
    for (int i = 0; i < QJ_THREADQUEUE_SLOTS; ++i) {
        if (q->workers[i] && qj_thread_join(q->workers[i], nullptr) == 0) {
            qj_thread_destroy(q->workers[i]);
            q->workers[i] = nullptr;
        }
    }
    qj_mutex_destroy(q->lock);
    items_destroy(q->items, q->free_item);
    qj_atomic_destroy(q->idle);
    free(q->workers);
    free(q);
    return 0;
}
