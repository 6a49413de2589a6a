// Threads with process-unique ids and a start/join/cancel/destroy state machine,
// thread storage keys, and worker pools that grow on demand and shrink when idle.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <cstddef>
#include <cstdint>

#include "liblocal/core/qjobject.h"

struct qj_semaphore;
struct qj_list;

typedef void *(*qj_thread_func)(void *argument);
typedef void (*qj_thread_signal_func)(int signo, siginfo_t *info, void *context);

// Thread states.
enum : int32_t {
    QJ_THREAD_CREATED = 0,
    QJ_THREAD_STARTING = 1,
    QJ_THREAD_RUNNING = 2,
    QJ_THREAD_ABANDONED = 3,  // destroyed by its owner while running; frees itself
    QJ_THREAD_CANCELLING = 4,
    QJ_THREAD_FINISHED = 5,
    QJ_THREAD_JOINED = 6,
};

struct qj_thread {
    qj_object head;
    pthread_t handle;
    uint64_t id;  // (pid << 32) | counter
    pthread_attr_t thread_attr;
    pthread_mutex_t *lock;  // absent in the object of a thread the library did not create
    qj_thread_func start;
    void *argument;
    int32_t state;
    int32_t cancel_disabled;
    void *result;
};

// Threads. Results are 0 or a portable error number unless noted.
qj_thread *qj_thread_new(qj_thread_func start, void *argument);
int qj_thread_start(qj_thread *t);
int qj_thread_join(qj_thread *t, void **result);
// Busy (QJERR_EBUSY) while t runs; a thread whose function has returned is
// joined, waiting for the rest of its exit (its thread storage destructors).
int qj_thread_tryjoin(qj_thread *t, void **result);
// Blocks until t's function has returned, without joining: qj_thread_tryjoin
// then succeeds. Returns at once for a thread being cancelled (join that one);
// QJERR_ESRCH for one not started or already joined. t must stay undestroyed
// meanwhile. Any thread but t.
int qj_thread_wait_finished(qj_thread *t);
int qj_thread_cancel(qj_thread *t);
int qj_thread_cancel_disable();
int qj_thread_cancel_enable();
void qj_thread_test_cancel();
int qj_thread_yield();
int qj_thread_sleep(int milliseconds);
int qj_thread_equal(const qj_thread *a, const qj_thread *b);  // 1 or 0
qj_thread *qj_thread_self();
uint64_t qj_thread_id(const qj_thread *t);
int qj_thread_signal_block(int signo);
int qj_thread_signal_unblock(int signo);
int qj_thread_signal_isblocked(int signo);  // 1 or 0
int qj_thread_signal_pending(int signo);    // 1 or 0
int qj_thread_signal_handler(int signo, qj_thread_signal_func handler);
int qj_thread_signal(qj_thread *t, int signo);
int qj_thread_destroy(qj_thread *t);
int qj_thread_getstacksize(qj_thread *t, size_t *size);
int qj_thread_setstacksize(qj_thread *t, size_t size);

// Thread storage.
typedef void (*qj_threadstorage_destructor)(void *value);

struct qj_threadstorage {
    qj_object head;
    pthread_key_t key;
};

qj_threadstorage *qj_threadstorage_new(qj_threadstorage_destructor destructor);
void *qj_threadstorage_get(qj_threadstorage *key);
int qj_threadstorage_set(qj_threadstorage *key, void *value);
int qj_threadstorage_destroy(qj_threadstorage *key);

// Worker pools.
typedef void (*qj_threadqueue_func)(void *item);

constexpr int QJ_THREADQUEUE_SLOTS = 255;

// Pending items, oldest first, in a ring that grows by doubling (no
// allocation per item), with the condition idle workers sleep on: a push
// wakes one only when one sleeps.
struct qj_threadqueue_items;

struct qj_threadqueue {
    qj_object head;
    int32_t wait_on_destroy;
    int32_t stopping;
    uint8_t running;
    qj_atomic *idle;
    uint8_t minimum;
    uint8_t maximum;
    uint8_t exited;
    qj_thread **workers;  // QJ_THREADQUEUE_SLOTS slots
    qj_threadqueue_func worker;
    qj_threadqueue_func free_item;
    qj_mutex *lock;
    qj_threadqueue_items *items;
};

// Worker counts are taken as unsigned 8-bit values.
qj_threadqueue *qj_threadqueue_new(qj_threadqueue_func worker, qj_threadqueue_func free_item,
                                   int initial, int maximum, int wait_on_destroy);
int qj_threadqueue_push(qj_threadqueue *q, void *item);
int qj_threadqueue_pending(qj_threadqueue *q);
int qj_threadqueue_size(qj_threadqueue *q);
int qj_threadqueue_min_size(qj_threadqueue *q);
int qj_threadqueue_max_size(qj_threadqueue *q);
int qj_threadqueue_set_sizes(qj_threadqueue *q, int minimum, int maximum);
int qj_threadqueue_destroy(qj_threadqueue *q);
