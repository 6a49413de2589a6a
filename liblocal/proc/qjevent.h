// Waiting primitives: events with single and all-waiter release, counting
// semaphores, and the older thread interface (owner-tracking mutex and its
// condition variable, answering 1 for success and 0 for failure).
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <cstdint>

#include "liblocal/core/qjobject.h"

struct qj_event {
    qj_object head;
    pthread_cond_t cond;
    pthread_mutex_t mutex;  // guards the three counters
    int32_t waiters;
    int32_t broadcast;  // 1 when the last release was a broadcast
    int32_t signalled;
};

struct qj_semaphore {
    qj_object head;
    sem_t *sem;
};

// Events and semaphores: 0 or a portable error number (81 on time-out).
qj_event *qj_event_new();
int qj_event_signal(qj_event *e);
int qj_event_broadcast(qj_event *e);
int qj_event_wait(qj_event *e);
int qj_event_timedwait(qj_event *e, int milliseconds);
int qj_event_destroy(qj_event *e);
int qj_event_free_from_container(void *e);

qj_semaphore *qj_semaphore_new(int initial);
int qj_semaphore_post(qj_semaphore *s);
int qj_semaphore_wait(qj_semaphore *s);
int qj_semaphore_trywait(qj_semaphore *s);
int qj_semaphore_timedwait(qj_semaphore *s, int milliseconds);
int qj_semaphore_value(qj_semaphore *s);
int qj_semaphore_destroy(qj_semaphore *s);

// Older thread interface.
struct qj_mtx {
    pthread_mutex_t mutex;  // default, non-recursive
    int64_t owner;          // qj_thread_id of the owner; -1 when not owned
    int32_t depth;
};

struct qj_cond {
    pthread_cond_t cond;
};

// Relative time-out of qj_cond_timedwait.
struct qj_cond_timeout {
    int64_t tv_sec;
    int64_t tv_usec;
};

void _qj_thr_libinit();
int qj_thr_init();
int qj_thr_initd();
int qj_mtx_create(qj_mtx **out);
int qj_mtx_destroy(qj_mtx *m);
int qj_mtx_lock(qj_mtx *m);
int qj_mtx_trylock(qj_mtx *m);
int qj_mtx_unlock(qj_mtx *m);
int qj_cond_create(qj_cond **out);
int qj_cond_destroy(qj_cond *c);
int qj_cond_signal(qj_cond *c);
int qj_cond_wait(qj_cond *c, qj_mtx *m);
int qj_cond_timedwait(qj_cond *c, qj_mtx *m, const qj_cond_timeout *timeout);
