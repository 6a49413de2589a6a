// The Sybase dump job pool.
#include "backup/sybase/syb_pool.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_session.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/log/tqv_logger.h"

// Runs dump jobs on a fixed set of threads, each bound to its own logged-in ASE session. A caller
// reserves sessions and queues a job under the mutex, then posts the semaphore once; a worker
// woken by that post takes the job at the front, runs it with its session and gives the
// reservation back. Shutdown sets a flag and posts once more per worker, so queued jobs are taken
// before the workers end. Threads must be joined before sessions are logged out and the pool is
// freed, because workers use both until they return.
struct syb_job {
    void *argument;
    syb_job_func function;
    int32_t sessions;
};

// Shared by the callers and the workers. The size, the logger and the length of both vectors are
// settled before the first thread starts.
struct syb_job_pool {
    int32_t size = 0;
    // Sessions reserved by queued and running jobs, not the number of busy threads; changed under
    // the mutex and kept between 0 and size by the check in syb_job_pool_try_new_job.
    int32_t busy = 0;
    // Filled from the front as workers start, so the first null entry marks the end of the running
    // ones.
    std::vector<qj_thread *> threads;
    // Workers hold pointers to these elements, so the vector must not be resized once the first
    // thread is started.
    std::vector<syb_session> sessions;
    qj_mutex *mutex = nullptr;
    int32_t shutdown = 0;
    // Carries one post for each queued job, plus one per worker at shutdown.
    qj_semaphore *semaphore = nullptr;
    // Owns its jobs: the worker that takes one deletes it after the run, and release deletes those
    // left over.
    std::deque<syb_job *> jobs;
    tqv_logger_t logger = nullptr;
};

namespace {

constexpr intptr_t worker_ok = 0;
constexpr intptr_t worker_failed = 2;

int worker_id(void)
{
    return static_cast<int>(qj_thread_id(qj_thread_self()));
}

// The flag makes a second call harmless, which tear_down relies on when it logs out the failed
// session first and then goes through all of them.
void log_out(syb_session &session)
{
    if (!session.logged_in)
        return;
    syb_logout(nullptr, &session.connection, &session.command, CS_SUCCEED);
    session.logged_in = 0;
}

// Fits the worker to the thread entry's signature; the integer result travels inside the pointer
// and is turned back in join_threads.
void *worker_main(void *argument)
{
    auto *session = static_cast<syb_session *>(argument);
    return reinterpret_cast<void *>(_syb_job_pool_worker(session));
}

// Waits for each started worker. Teardown after a failed start passes false for report, so worker
// failures are logged only at a regular shutdown.
void join_threads(syb_job_pool *pool, bool report)
{
    for (qj_thread *&thread : pool->threads) {
        if (!thread)
            break;
        void *result = nullptr;
        qj_thread_join(thread, &result);
        if (report && reinterpret_cast<intptr_t>(result) != worker_ok)
            tqv_logger_msg_level(pool->logger, 1, "Syb worker ID: %i reporting thread failure.",
                                 static_cast<int>(qj_thread_id(thread)));
        // Destroyed only after the join and after the message above has read its id.
        qj_thread_destroy(thread);
        thread = nullptr;
    }
}

void wake_workers(syb_job_pool *pool)
{
    qj_mutex_lock(pool->mutex);
    // Set before the posts below: a worker that wakes to an empty queue without seeing this flag
    // would count it as a failure.
    pool->shutdown = 1;
    qj_mutex_unlock(pool->mutex);
    // With 2 workers and 3 jobs still queued there are 5 posts: three deliver the jobs and two
    // find the queue empty and end the workers.
    for (int32_t i = 0; i < pool->size; ++i)
        qj_semaphore_post(pool->semaphore);
}

void log_out_all(syb_job_pool *pool)
{
    tqv_logger_msg_level(pool->logger, 5, "Logging out from ASE.");
    for (syb_session &session : pool->sessions)
        log_out(session);
    tqv_logger_msg_level(pool->logger, 5, "Logged out from ASE.");
}

// Jobs no worker will run are handed back to their owners as failed.
void release(syb_job_pool *pool)
{
    // No lock is taken, so the workers must have been joined or never started. The null session
    // tells a job function that its job did not run, so each function must accept null and still
    // settle its argument.
    for (syb_job *job : pool->jobs) {
        if (job->function)
            job->function(job->argument, nullptr);
        delete job;
    }
    pool->jobs.clear();
    if (pool->semaphore)
        qj_semaphore_destroy(pool->semaphore);
    if (pool->mutex)
        qj_mutex_destroy(pool->mutex);
    delete pool;
}

// Undoes a half-built pool, where failed is the index of the session whose login or thread start
// went wrong. It returns null so that syb_job_pool_new can pass the result straight on.
syb_job_pool *tear_down(syb_job_pool *pool, int32_t failed)
{
    // This session has no running thread, so it can be logged out before the workers are woken;
    // the others have to wait for the join.
    log_out(pool->sessions[static_cast<size_t>(failed)]);
    wake_workers(pool);
    join_threads(pool, false);
    log_out_all(pool);
    // Copied because release deletes the pool, and two messages are still to be logged.
    tqv_logger_t logger = pool->logger;
    release(pool);
    tqv_logger_msg(logger, "Unable to create the syb worker pool.");
    tqv_logger_exit_msg(logger, "syb_job_pool_new", nullptr);
    return nullptr;
}

// The next job, or absent with *result set when the worker is to end.
syb_job *take_job(syb_job_pool *pool, intptr_t *result)
{
    int id = worker_id();
    if (qj_mutex_lock(pool->mutex) != 0) {
        tqv_logger_msg_level(pool->logger, 0, "Syb worker (%i): failed to lock.", id);
        *result = worker_failed;
        return nullptr;
    }
    syb_job *job = nullptr;
    if (pool->jobs.empty()) {
        // An empty queue is the normal end during shutdown. Before that, each post should have a
        // job behind it, so a wake without one ends the worker as failed.
        if (!pool->shutdown) {
            tqv_logger_msg_level(pool->logger, 0,
                                 "Syb worker (%i): was woken when there are no jobs in list.", id);
            *result = worker_failed;
        } else {
            *result = worker_ok;
        }
    } else {
        job = pool->jobs.front();
        pool->jobs.pop_front();
        if (!job || !job->function || !job->argument) {
            tqv_logger_msg_level(pool->logger, 0, "Syb worker (%i): bad job arguments.", id);
            // The worker ends without running this job and never reaches its own release step, so
            // the reservation is given back here.
            if (job)
                pool->busy -= job->sessions;
            delete job;
            job = nullptr;
            *result = worker_failed;
        }
    }
    if (qj_mutex_unlock(pool->mutex) != 0) {
        tqv_logger_msg_level(pool->logger, 0, "Syb worker (%i): failed to unlock.", id);
        *result = worker_failed;
        if (job)
            pool->jobs.push_front(job);
        return nullptr;
    }
    return job;
}

}  // namespace

// Each pass uses up one semaphore post and runs at most one job. The loop ends when take_job has
// nothing to run or when waiting or locking fails, and the result reaches join_threads through
// worker_main.
intptr_t _syb_job_pool_worker(syb_session *session)
{
    syb_job_pool *pool = session->pool;
    int id = worker_id();
    tqv_logger_entry_msg(pool->logger, "_syb_job_pool_worker");
    tqv_logger_msg_level(pool->logger, 5, "Syb worker (%i): starting.", id);
    // A new thread's seed comes from the second and the process alone, so
    // workers started together would all draw the same start delays.
    qj_ts_srand(static_cast<uint32_t>(id));
    intptr_t result = worker_ok;
    for (;;) {
        tqv_logger_msg_level(pool->logger, 5, "Syb worker (%i): waiting for semaphore.", id);
        int rc;
        // A wait broken off by a signal used up no post, so it is simply repeated.
        while ((rc = qj_semaphore_wait(pool->semaphore)) == QJERR_EINTR) {
        }
        if (rc != 0) {
            char reason[512] = {};
            qj_error_get_message(reason, sizeof reason);
            tqv_logger_msg_level(
                pool->logger, 0,
                "Syb worker (%i): unable to wait on syb job queue semaphore: %s.\n", id, reason);
            result = worker_failed;
            break;
        }
        syb_job *job = take_job(pool, &result);
        if (!job)
            break;
        // Spreads job starts over up to 999 ms; a pool with a single worker has nobody to collide
        // with and starts at once.
        if (pool->size != 1)
            qj_sleep_ms(static_cast<int>(qj_ts_rand() % 1000));
        tqv_logger_msg_level(pool->logger, 5, "Syb worker (%i): starting job.", id);
        job->function(job->argument, session);
        tqv_logger_msg_level(pool->logger, 5, "Syb worker (%i): done job.", id);
        // Read before the job is deleted, because the reservation is given back only after that.
        int32_t reserved = job->sessions;
        delete job;
        if (qj_mutex_lock(pool->mutex) != 0) {
            tqv_logger_msg_level(pool->logger, 0, "Syb worker (%i): failed to lock.", id);
            result = worker_failed;
            break;
        }
        pool->busy -= reserved;
        qj_mutex_unlock(pool->mutex);
    }
    tqv_logger_exit_msg(pool->logger, "_syb_job_pool_worker", nullptr);
    return result;
}

// Logs in and starts the workers one by one, and returns null if any of them fails. The options
// are read only during this call, but their logger is kept and must outlive the pool.
syb_job_pool *syb_job_pool_new(int32_t count, const syb_options *options, CS_CONTEXT *context)
{
    tqv_logger_t logger = options ? options->logger : nullptr;
    tqv_logger_entry_msg(logger, "syb_job_pool_new");
    if (count <= 0 || !options || !context) {
        tqv_logger_msg(logger, "Tried to create the syb job pool with %d sessions.", count);
        tqv_logger_exit_msg(logger, "syb_job_pool_new", nullptr);
        return nullptr;
    }
    auto *pool = new (std::nothrow) syb_job_pool;
    if (!pool)
        return nullptr;
    pool->size = count;
    pool->logger = logger;
    pool->threads.assign(static_cast<size_t>(count), nullptr);
    pool->sessions.assign(static_cast<size_t>(count), syb_session{});
    pool->mutex = qj_mutex_new();
    pool->semaphore = qj_semaphore_new(0);
    if (!pool->mutex || !pool->semaphore) {
        // No thread or job exists yet, and release copes with whichever of the two objects is
        // missing.
        release(pool);
        tqv_logger_msg(logger, "Unable to create the syb worker pool.");
        tqv_logger_exit_msg(logger, "syb_job_pool_new", nullptr);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        syb_session &session = pool->sessions[static_cast<size_t>(i)];
        session.pool = pool;
        // Login gets the address of this copy, so whatever it does to the pointer leaves the
        // caller's context variable alone; a copy that comes back null counts as a failed login.
        CS_CONTEXT *shared = context;
        CS_RETCODE rc = syb_login(options->msg_mode, options->instance, options->user,
                                  options->password, options->userkey, &shared, &session.connection,
                                  &session.command);
        if (rc != CS_SUCCEED || !shared) {
            session.logged_in = 0;
            msg_print(169115, 53000, 2, "Unable to log in to the ASE database.\n");
            return tear_down(pool, i);
        }
        session.logged_in = 1;
        qj_thread *thread = qj_thread_new(worker_main, &session);
        if (!thread || qj_thread_start(thread) != 0) {
            if (thread)
                qj_thread_destroy(thread);
            tqv_logger_msg(logger, "Unable to create or start a new syb worker thread.");
            return tear_down(pool, i);
        }
        // Stored only once the thread is running, so teardown never joins one that did not start.
        pool->threads[static_cast<size_t>(i)] = thread;
    }
    tqv_logger_exit_msg(logger, "syb_job_pool_new", nullptr);
    return pool;
}

int32_t syb_job_pool_free_sessions(syb_job_pool *pool)
{
    qj_mutex_lock(pool->mutex);
    // Only a snapshot: with size 4 and 3 reserved it gives 1, but another caller may take that
    // session first, so syb_job_pool_try_new_job checks again under the lock.
    int32_t free_sessions = pool->size - pool->busy;
    qj_mutex_unlock(pool->mutex);
    return free_sessions;
}

int32_t syb_job_pool_get_sessions(syb_job_pool *pool)
{
    return pool->size;
}

// Never waits for a session: it returns 0 once the job is queued, otherwise 13 during shutdown, 12
// for too few sessions, 53 without memory, or the semaphore's own error. On a nonzero result the
// function is not called and the argument stays with the caller.
int syb_job_pool_try_new_job(syb_job_pool *pool, syb_job_func function, void *argument,
                             int32_t sessions)
{
    tqv_logger_entry_msg(pool->logger, "syb_job_pool_try_new_job");
    int result = 0;
    qj_mutex_lock(pool->mutex);
    // With size 4 and 3 reserved, a request for 1 fits and a request for 2 gets 12. The sum is
    // made in 64 bits so that a huge request cannot overflow and slip through.
    if (pool->shutdown) {
        tqv_logger_msg(pool->logger, "Tried to add a new syb job during pool shutdown.");
        result = 13;
    } else if (sessions < 0 || int64_t{pool->busy} + sessions > pool->size) {
        tqv_logger_msg(pool->logger,
                       "Unable to add a new syb job due to insufficient available sessions.");
        result = 12;
    } else {
        auto *job = new (std::nothrow) syb_job{argument, function, sessions};
        if (!job) {
            tqv_logger_msg(pool->logger, "Memory allocation was unsuccessful.");
            result = 53;
        } else {
            pool->busy += sessions;
            pool->jobs.push_back(job);
            int posted = qj_semaphore_post(pool->semaphore);
            if (posted != 0) {
                // Not queued after all: the reservation goes back.
                tqv_logger_msg(pool->logger, "Unable to post semaphore.");
                // The mutex has been held since the push, so the last element is still this job.
                pool->jobs.pop_back();
                pool->busy -= sessions;
                delete job;
                result = posted;
            }
        }
    }
    qj_mutex_unlock(pool->mutex);
    tqv_logger_exit_msg(pool->logger, "syb_job_pool_try_new_job", nullptr);
    return result;
}

// No other thread may use the pool from here on, since it is deleted at the end. Jobs already
// queued are still run while workers remain; this call blocks until they are done.
void syb_job_pool_shutdown_and_destroy(syb_job_pool *pool)
{
    if (!pool)
        return;
    tqv_logger_t logger = pool->logger;
    tqv_logger_entry_msg(logger, "syb_job_pool_shutdown_and_destroy");
    tqv_logger_msg_level(logger, 5, "Waking the syb worker threads.");
    wake_workers(pool);
    tqv_logger_msg_level(logger, 5, "Joining the syb worker threads.");
    join_threads(pool, true);
    log_out_all(pool);
    tqv_logger_msg_level(logger, 5, "Destroying the pool. Job list size: %u",
                         static_cast<unsigned>(pool->jobs.size()));
    // Jobs are left at this point only if workers ended early; their functions are called from
    // this thread with a null session.
    release(pool);
    tqv_logger_exit_msg(logger, "syb_job_pool_shutdown_and_destroy", nullptr);
}
