// Portability objects: the object table, fork-safe recursive mutexes, once-controls, rwlocks.
#include "liblocal/core/qjobject.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "liblocal/core/qjerror.h"

namespace {

constexpr int32_t TABLE_GROWTH = 32;

struct table_entry {
    void *object;
    int32_t references;
    qj_object_destructor destructor;
};

struct object_table {
    table_entry *entries;
    int32_t capacity;
    pthread_mutex_t lock;
    pthread_once_t once;
    int32_t cleanup;
    bool lock_ready;
};

object_table Table = {nullptr, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_ONCE_INIT, 0, false};

// The process id is cached and refreshed in a forked child, so that the
// fork test of every mutex lock costs a load rather than a system call. The
// same fork hooks keep the table lock usable in the child: a fork waits until
// no thread is inside the table.
pid_t Current_pid;
bool Table_locked_for_fork;

void fork_prepare()
{
    if (Table.lock_ready) {
        pthread_mutex_lock(&Table.lock);
        Table_locked_for_fork = true;
    }
}

void fork_parent()
{
    if (Table_locked_for_fork) {
        Table_locked_for_fork = false;
        pthread_mutex_unlock(&Table.lock);
    }
}

void fork_child()
{
    Current_pid = getpid();
    if (Table_locked_for_fork) {
        Table_locked_for_fork = false;
        pthread_mutex_unlock(&Table.lock);
    }
}

pid_t current_pid()
{
    static const bool hooked = [] {
        Current_pid = getpid();
        pthread_atfork(fork_prepare, fork_parent, fork_child);
        return true;
    }();
    (void)hooked;
    return Current_pid;
}

void table_init()
{
    while (pthread_mutex_init(&Table.lock, nullptr) != 0) {
    }
    Table.lock_ready = true;
    current_pid();
}

void table_lock()
{
    pthread_once(&Table.once, table_init);
    pthread_mutex_lock(&Table.lock);
}

void table_unlock()
{
    pthread_mutex_unlock(&Table.lock);
}

bool holds(const qj_object *o)
{
    return o->slot >= 0 && o->slot < Table.capacity && Table.entries[o->slot].object == o;
}

int record(int err)
{
    return qj_error_set_last(err, QJ_ERRKIND_ERRNO);
}

int invalid_handle()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return QJERR_INVALID_ARGUMENT;
}

// Checks a handle for the reference operations; 0 when the table holds it.
int check_registered(const qj_object *o, int *err)
{
    if (!o || !(o->attributes & QJ_OBJ_REGISTERED)) {
        *err = EINVAL;
        return QJERR_EINVAL;
    }
    if (!holds(o)) {
        *err = ENOENT;
        return QJERR_ENOENT;
    }
    return 0;
}

int init_recursive(pthread_mutex_t *m)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

// A mutex inherited through fork starts afresh, unlocked, in the child.
int repair_after_fork(qj_mutex *m)
{
    const pid_t pid = current_pid();
    if (__atomic_load_n(&m->pid, __ATOMIC_ACQUIRE) == pid)
        return 0;
    // Threads of the child may take the mutex for the first time together:
    // the first starts it afresh under the table lock, and the others find it
    // done, so that no second start undoes the first one's hold.
    table_lock();
    int rc = 0;
    if (m->pid != pid) {
        rc = init_recursive(&m->mutex);
        if (rc == 0)
            __atomic_store_n(&m->pid, pid, __ATOMIC_RELEASE);
    }
    table_unlock();
    return rc != 0 ? record(rc) : 0;
}

}  // namespace

int _qj_object_reference(void *object, qj_object_destructor destructor)
{
    table_lock();
    if (!Table.entries) {
        Table.entries = static_cast<table_entry *>(calloc(TABLE_GROWTH, sizeof(table_entry)));
        if (!Table.entries) {
            int err = errno;
            table_unlock();
            record(err);
            return -1;
        }
        Table.capacity = TABLE_GROWTH;
    }
    int32_t slot = 0;
    while (slot < Table.capacity && Table.entries[slot].object)
        ++slot;
    if (slot == Table.capacity) {
        size_t grown = static_cast<size_t>(Table.capacity) + TABLE_GROWTH;
        auto *entries = static_cast<table_entry *>(
            realloc(Table.entries, grown * sizeof(table_entry)));
        if (!entries) {
            int err = errno;
            table_unlock();
            record(err);
            return -1;
        }
        memset(entries + Table.capacity, 0, TABLE_GROWTH * sizeof(table_entry));
        Table.entries = entries;
        Table.capacity = static_cast<int32_t>(grown);
    }
    Table.entries[slot] = {object, 1, destructor};
    table_unlock();
    return slot;
}

int qj_object_reference(void *object)
{
    auto *o = static_cast<qj_object *>(object);
    int err = 0;
    table_lock();
    int rc = check_registered(o, &err);
    if (rc == 0)
        ++Table.entries[o->slot].references;
    table_unlock();
    if (rc != 0)
        qj_error_set_last(err, QJ_ERRKIND_ERRNO);
    return rc;
}

int qj_object_unreference(void *object)
{
    auto *o = static_cast<qj_object *>(object);
    int err = 0;
    table_lock();
    int rc = check_registered(o, &err);
    if (rc != 0) {
        table_unlock();
        qj_error_set_last(err, QJ_ERRKIND_ERRNO);
        return rc;
    }
    table_entry &e = Table.entries[o->slot];
    if (e.references > 1) {
        --e.references;
        table_unlock();
        return 0;
    }
    // The last holder: the destructor's own unreference frees the slot.
    e.references = 0;
    qj_object_destructor destructor = e.destructor;
    if (!destructor)
        e.object = nullptr;
    table_unlock();
    return destructor ? destructor(object) : 0;
}

int _qj_object_unreference(void *object)
{
    auto *o = static_cast<qj_object *>(object);
    int result = -1;
    table_lock();
    if (o && holds(o)) {
        table_entry &e = Table.entries[o->slot];
        if (e.references > 1) {
            result = --e.references;
        } else {
            e = {nullptr, 0, nullptr};
            result = 0;
        }
    }
    table_unlock();
    if (result < 0)
        qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    return result;
}

int qj_object_set_attribute(void *object, uint32_t bits)
{
    static_cast<qj_object *>(object)->attributes |= bits;
    return 0;
}

void enable_qj_object_cleanup()
{
    Table.cleanup = 1;
}

int qj_object_once_cleanup_atexit()
{
    if (!Table.cleanup)
        return 0;
    pthread_once(&Table.once, table_init);
    Table.lock_ready = false;
    pthread_mutex_destroy(&Table.lock);
    free(Table.entries);
    Table.entries = nullptr;
    Table.capacity = 0;
    Table.once = PTHREAD_ONCE_INIT;
    return 0;
}

// ---- qj_mutex --------------------------------------------------------------

qj_mutex *qj_mutex_new()
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0)
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc != 0) {
        pthread_mutexattr_destroy(&attr);
        record(rc);
        return nullptr;
    }
    auto *m = static_cast<qj_mutex *>(calloc(1, sizeof(qj_mutex)));
    if (!m) {
        record(errno);
        pthread_mutexattr_destroy(&attr);
        return nullptr;
    }
    rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        record(rc);
        free(m);
        return nullptr;
    }
    m->head.slot = _qj_object_reference(m, [](void *o) {
        return qj_mutex_destroy(static_cast<qj_mutex *>(o));
    });
    if (m->head.slot < 0) {
        pthread_mutex_destroy(&m->mutex);
        free(m);
        return nullptr;
    }
    m->head.attributes |= QJ_OBJ_REGISTERED;
    m->pid = current_pid();
    return m;
}

int qj_mutex_lock(qj_mutex *m)
{
    if (!m)
        return invalid_handle();
    int rc = repair_after_fork(m);
    if (rc != 0)
        return rc;
    rc = pthread_mutex_lock(&m->mutex);
    return rc == 0 ? 0 : record(rc);
}

int qj_mutex_trylock(qj_mutex *m)
{
    if (!m)
        return invalid_handle();
    int rc = repair_after_fork(m);
    if (rc != 0)
        return rc;
    rc = pthread_mutex_trylock(&m->mutex);
    return rc == 0 ? 0 : record(rc);
}

int qj_mutex_unlock(qj_mutex *m)
{
    if (!m)
        return invalid_handle();
    int rc = pthread_mutex_unlock(&m->mutex);
    return rc == 0 ? 0 : record(rc);
}

int qj_mutex_destroy(qj_mutex *m)
{
    if (!m)
        return invalid_handle();
    if (_qj_object_unreference(m) == 0) {
        pthread_mutex_destroy(&m->mutex);
        free(m);
    }
    return 0;
}

// ---- qj_once ---------------------------------------------------------------

int qj_once_run(qj_once *control, void (*initialiser)())
{
    if (!control || !initialiser)
        return invalid_handle();
    int rc = pthread_once(&control->once, initialiser);
    return rc == 0 ? 0 : record(rc);
}

void qj_once_reset(qj_once *control)
{
    if (!control)
        return;
    control->reserved = 0;
    control->once = PTHREAD_ONCE_INIT;
}

// ---- qj_atomic -------------------------------------------------------------

namespace {

// Locks the counter and applies `op` to its value; returns what `op` returns.
template <typename Op>
int32_t with_counter(qj_atomic *a, Op op)
{
    pthread_mutex_lock(&a->mutex);
    int32_t result = op(a->value);
    pthread_mutex_unlock(&a->mutex);
    return result;
}

// Arithmetic modulo 2^32.
int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

qj_atomic *qj_atomic_new(int32_t initial)
{
    auto *a = static_cast<qj_atomic *>(calloc(1, sizeof(qj_atomic)));
    if (!a) {
        record(errno);
        return nullptr;
    }
    int rc = pthread_mutex_init(&a->mutex, nullptr);
    if (rc != 0) {
        record(rc);
        free(a);
        return nullptr;
    }
    a->head.slot = _qj_object_reference(a, [](void *o) {
        return qj_atomic_destroy(static_cast<qj_atomic *>(o));
    });
    if (a->head.slot < 0) {
        pthread_mutex_destroy(&a->mutex);
        free(a);
        return nullptr;
    }
    a->head.attributes |= QJ_OBJ_REGISTERED;
    a->value = initial;
    return a;
}

int32_t qj_atomic_increment(qj_atomic *a)
{
    return with_counter(a, [](int32_t &v) { return v = wrap_add(v, 1); });
}

int32_t qj_atomic_decrement(qj_atomic *a)
{
    return with_counter(a, [](int32_t &v) { return v = wrap_add(v, -1); });
}

int32_t qj_atomic_exchange(qj_atomic *a, int32_t value)
{
    return with_counter(a, [value](int32_t &v) {
        int32_t old = v;
        v = value;
        return old;
    });
}

int32_t qj_atomic_exchange_add(qj_atomic *a, int32_t addend)
{
    return with_counter(a, [addend](int32_t &v) {
        int32_t old = v;
        v = wrap_add(v, addend);
        return old;
    });
}

int qj_atomic_compare_exchange(qj_atomic *a, int32_t value, int32_t comparand)
{
    return with_counter(a, [value, comparand](int32_t &v) {
        if (v != comparand)
            return 0;
        v = value;
        return 1;
    });
}

int qj_atomic_destroy(qj_atomic *a)
{
    if (!a)
        return invalid_handle();
    int rc = _qj_object_unreference(a);
    if (rc < 0)
        return QJERR_ENOENT;
    if (rc == 0) {
        pthread_mutex_destroy(&a->mutex);
        free(a);
    }
    return 0;
}

// ---- qj_rwlock -------------------------------------------------------------

qj_rwlock *qj_rwlock_new()
{
    auto *l = static_cast<qj_rwlock *>(calloc(1, sizeof(qj_rwlock)));
    if (!l) {
        record(errno);
        return nullptr;
    }
    int rc = pthread_rwlock_init(&l->lock, nullptr);
    if (rc != 0) {
        record(rc);
        free(l);
        return nullptr;
    }
    l->head.slot = _qj_object_reference(l, [](void *o) {
        return qj_rwlock_destroy(static_cast<qj_rwlock *>(o));
    });
    if (l->head.slot < 0) {
        pthread_rwlock_destroy(&l->lock);
        free(l);
        return nullptr;
    }
    l->head.attributes |= QJ_OBJ_REGISTERED;
    return l;
}

namespace {

int rwlock_call(qj_rwlock *l, int (*fn)(pthread_rwlock_t *))
{
    if (!l)
        return invalid_handle();
    int rc = fn(&l->lock);
    return rc == 0 ? 0 : record(rc);
}

}  // namespace

int qj_rwlock_read_lock(qj_rwlock *l)
{
    return rwlock_call(l, pthread_rwlock_rdlock);
}

int qj_rwlock_read_trylock(qj_rwlock *l)
{
    return rwlock_call(l, pthread_rwlock_tryrdlock);
}

int qj_rwlock_write_lock(qj_rwlock *l)
{
    return rwlock_call(l, pthread_rwlock_wrlock);
}

int qj_rwlock_write_trylock(qj_rwlock *l)
{
    return rwlock_call(l, pthread_rwlock_trywrlock);
}

int qj_rwlock_unlock(qj_rwlock *l)
{
    return rwlock_call(l, pthread_rwlock_unlock);
}

int qj_rwlock_destroy(qj_rwlock *l)
{
    if (!l)
        return invalid_handle();
    if (_qj_object_unreference(l) == 0) {
        pthread_rwlock_destroy(&l->lock);
        free(l);
    }
    return 0;
}

int32_t get_num_processors()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n <= 0 ? -1 : static_cast<int32_t>(n);
}
