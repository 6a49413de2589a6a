// Portability objects: the common head and object table, recursive mutexes that
// repair themselves after fork, resettable once-controls, counters, rwlocks.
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
    int32_t reserved;       // always 0
    pthread_once_t once;
};
#define QJ_ONCE_INIT {0, PTHREAD_ONCE_INIT}

struct qj_atomic {
    qj_object head;
    int32_t value;
    pthread_mutex_t mutex;
};

struct qj_rwlock {
    qj_object head;
    pthread_rwlock_t lock;
};

// Object table.
int _qj_object_reference(void *object, qj_object_destructor destructor);
int qj_object_reference(void *object);
int qj_object_unreference(void *object);
int _qj_object_unreference(void *object);
int qj_object_set_attribute(void *object, uint32_t bits);
void enable_qj_object_cleanup();
int qj_object_once_cleanup_atexit();

// Mutex.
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

// Counter.
qj_atomic *qj_atomic_new(int32_t initial);
int32_t qj_atomic_increment(qj_atomic *a);
int32_t qj_atomic_decrement(qj_atomic *a);
int32_t qj_atomic_exchange(qj_atomic *a, int32_t value);
int32_t qj_atomic_exchange_add(qj_atomic *a, int32_t addend);
int qj_atomic_compare_exchange(qj_atomic *a, int32_t value, int32_t comparand);
int qj_atomic_destroy(qj_atomic *a);

// Read/write lock.
qj_rwlock *qj_rwlock_new();
int qj_rwlock_read_lock(qj_rwlock *l);
int qj_rwlock_read_trylock(qj_rwlock *l);
int qj_rwlock_write_lock(qj_rwlock *l);
int qj_rwlock_write_trylock(qj_rwlock *l);
int qj_rwlock_unlock(qj_rwlock *l);
int qj_rwlock_destroy(qj_rwlock *l);

int32_t get_num_processors();
