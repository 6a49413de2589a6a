// Portability objects: the common head and object table, recursive mutexes that
// repair themselves after fork, resettable once-controls, counters, rwlocks,
// and the one scoped lock guard over them.
#pragma once

#include <pthread.h>
#include <cstdint>

// Attribute bits of the object head.
enum : uint32_t {
    QJ_OBJ_REGISTERED = 1,
    QJ_OBJ_CONTAINER = 2,
    QJ_OBJ_NOLOCK = 4,
};

// First two members of every portability object.
struct qj_object {
    uint32_t attributes;
    int32_t slot;
};

typedef int (*qj_object_destructor)(void *object);

struct qj_mutex {
    qj_object head;
    pthread_mutex_t mutex;  // recursive
    int32_t pid;            // process in which `mutex` was last initialised
};

struct qj_once {
    int32_t reserved;  // always 0
    pthread_once_t once;
};
#define QJ_ONCE_INIT         \
    {                        \
        0, PTHREAD_ONCE_INIT \
    }

struct qj_atomic {
    qj_object head;
    int32_t value;
    pthread_mutex_t mutex;
};

struct qj_rwlock {
    qj_object head;
    pthread_rwlock_t lock;
};

// Object table (thread-safe; safe across fork). _qj_object_reference enters
// the object, kept by pointer with one reference and its destructor, and gives
// its slot, or -1 with the last error when the table cannot grow. The public
// pair counts references on an entered object (0, or 49 not entered / 31 not
// an object); the last unreference runs the destructor, which frees the
// object. _qj_object_unreference drops one count without the destructor and
// gives the count left (0: slot freed), -1 when the object is not entered.
int _qj_object_reference(void *object, qj_object_destructor destructor);
int qj_object_reference(void *object);
int qj_object_unreference(void *object);
int _qj_object_unreference(void *object);
int qj_object_set_attribute(void *object, uint32_t bits);
void enable_qj_object_cleanup();
int qj_object_once_cleanup_atexit();

// Mutex. new gives a heap mutex with one table reference, freed by the
// destroy call that drops the last reference; absent with the last error on
// failure. Lock and unlock give 0 or a portable error (2 for an absent mutex).
qj_mutex *qj_mutex_new();
int qj_mutex_lock(qj_mutex *m);
int qj_mutex_trylock(qj_mutex *m);
int qj_mutex_unlock(qj_mutex *m);
int qj_mutex_destroy(qj_mutex *m);

// Once-control. The type and the operation share the name `qj_once`; the
// operation is a function-like macro so that `qj_once x = QJ_ONCE_INIT;` still
// names the type while `qj_once(&x, init)` runs the initialiser.
int qj_once_run(struct qj_once *control, void (*initialiser)());
#define qj_once(control, initialiser) qj_once_run((control), (initialiser))
void qj_once_reset(struct qj_once *control);

// Counter: a heap object with one table reference, freed by the destroy that
// drops the last one; absent with the last error on failure. The operations
// are thread-safe and need a present counter; arithmetic wraps.
qj_atomic *qj_atomic_new(int32_t initial);
int32_t qj_atomic_increment(qj_atomic *a);
int32_t qj_atomic_decrement(qj_atomic *a);
int32_t qj_atomic_exchange(qj_atomic *a, int32_t value);
int32_t qj_atomic_exchange_add(qj_atomic *a, int32_t addend);
int qj_atomic_compare_exchange(qj_atomic *a, int32_t value, int32_t comparand);
int qj_atomic_destroy(qj_atomic *a);

// Read/write lock: created and destroyed as the counter; the lock calls give 0
// or a portable error (2 for an absent lock).
qj_rwlock *qj_rwlock_new();
int qj_rwlock_read_lock(qj_rwlock *l);
int qj_rwlock_read_trylock(qj_rwlock *l);
int qj_rwlock_write_lock(qj_rwlock *l);
int qj_rwlock_write_trylock(qj_rwlock *l);
int qj_rwlock_unlock(qj_rwlock *l);
int qj_rwlock_destroy(qj_rwlock *l);

int32_t get_num_processors();

// Holds one mutex for a scope: a qj_mutex, or the plain pthread mutex a caller
// falls back on when its own could not be made. An absent mutex, or a lock that
// cannot be taken, leaves nothing held, and nothing held is ever released;
// callers that must not run unlocked test held(). One guard per thread.
class qj_guard {
public:
    qj_guard() = default;
    explicit qj_guard(qj_mutex *m) { lock(m); }
    explicit qj_guard(pthread_mutex_t *m) { lock(m); }
    ~qj_guard() { unlock(); }
    qj_guard(const qj_guard &) = delete;
    qj_guard &operator=(const qj_guard &) = delete;

    // Take m unless something is already held; true when something is held.
    bool lock(qj_mutex *m)
    {
        if (!held() && m && qj_mutex_lock(m) == 0)
            object_ = m;
        return held();
    }
    bool lock(pthread_mutex_t *m)
    {
        if (!held() && m && pthread_mutex_lock(m) == 0)
            plain_ = m;
        return held();
    }
    // Releases early; the destructor then does nothing.
    void unlock()
    {
        if (object_)
            qj_mutex_unlock(object_);
        else if (plain_)
            pthread_mutex_unlock(plain_);
        object_ = nullptr;
        plain_ = nullptr;
    }
    bool held() const { return object_ || plain_; }
    explicit operator bool() const { return held(); }

private:
    qj_mutex *object_ = nullptr;
    pthread_mutex_t *plain_ = nullptr;
};
