// Dispatch rate of the Sybase dump job pool: batches of short jobs, each
// reserving one session, through `syb_job_pool` with 3 and 4 sessions logged
// in to the stand-in Open Client libraries; the caller polls for a free
// session and queues, as the backup driver does (without its 50 ms pause).
// The anchor is a plain std::mutex + std::condition_variable queue with as
// many worker threads that, like the pool, holds at most one job per worker
// queued or running, its producer polling the same way ("ratio": our rate
// over the anchor's, above 1 faster). Beside it the same queue whose
// producer waits on a condition variable for a free slot
// ("ratio_blocking") and one that takes the whole batch at once
// ("ratio_unbounded"). Every job does the same work: the POSIX CRC of
// `pages` 4 KiB pages. The pool's random 0-999 ms start delay of each job is
// recorded, not slept (`delay_ms_mean`): it is the pool's design, not its
// dispatch cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_session.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

constexpr long kBatch = 2000;
constexpr size_t kPage = 4096;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What every job of a batch shares: its work and the count of finished jobs.
struct Work {
    int pages = 0;
    std::vector<unsigned char> page = std::vector<unsigned char>(kPage, 0x5a);
    std::atomic<long> done{0};
    std::atomic<long> without_session{0};
};

void do_work(Work &work)
{
    uint32_t crc[2];
    init_posix_crc(crc);
    for (int i = 0; i < work.pages; ++i)
        update_posix_crc(crc, work.page.data(), static_cast<int32_t>(kPage));
    benchmark::DoNotOptimize(crc[0]);
    work.done.fetch_add(1, std::memory_order_release);
}

void pool_job(void *argument, syb_session *session)
{
    auto *work = static_cast<Work *>(argument);
    if (!session)
        work->without_session.fetch_add(1);
    do_work(*work);
}

// The anchor: a FIFO that holds at most limit jobs queued or running; a
// polling producer yields while it is full, else it waits to be told.
class BoundedQueue {
public:
    BoundedQueue(int workers, long limit, bool polling) : limit_(limit), polling_(polling)
    {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { consume(); });
    }
    ~BoundedQueue()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        work_ready_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    BoundedQueue(const BoundedQueue &) = delete;
    BoundedQueue &operator=(const BoundedQueue &) = delete;

    void push(Work *work)
    {
        {
            std::unique_lock<std::mutex> g(mutex_);
            if (polling_) {
                while (in_flight_ >= limit_) {
                    g.unlock();
                    std::this_thread::yield();
                    g.lock();
                }
            } else {
                slot_free_.wait(g, [this] { return in_flight_ < limit_; });
            }
            ++in_flight_;
            jobs_.push_back(work);
        }
        work_ready_.notify_one();
    }

private:
    void consume()
    {
        for (;;) {
            Work *work;
            {
                std::unique_lock<std::mutex> g(mutex_);
                work_ready_.wait(g, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                work = jobs_.front();
                jobs_.pop_front();
            }
            do_work(*work);
            {
                std::lock_guard<std::mutex> g(mutex_);
                --in_flight_;
            }
            if (!polling_)
                slot_free_.notify_one();
        }
    }

    const long limit_;
    const bool polling_;
    long in_flight_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable work_ready_, slot_free_;
    std::deque<Work *> jobs_;
    std::vector<std::thread> threads_;
};

// The pool's start delays, recorded instead of slept.
std::atomic<long> delays{0}, delay_ms{0};

void record_delay(int milliseconds)
{
    delays.fetch_add(1, std::memory_order_relaxed);
    delay_ms.fetch_add(milliseconds, std::memory_order_relaxed);
}

// The stand-in libraries, an empty script, and the main login whose context
// the pool's sessions share. Made once per process.
struct MainLogin {
    std::string dir = testutil::make_temp_dir("sybpoolbench");
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    std::string failure;

    MainLogin()
    {
        std::ofstream(dir + "/fixture", std::ios::trunc);
        setenv("FAKEOCS_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCS_LOG", (dir + "/calls.log").c_str(), 1);
        const std::string lib = FAKEOCS_DIR;
        setenv("OCS_LIBINTL", (lib + "/libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "/libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "/libsybtcl64.so").c_str(), 1);
        setenv("OCS_LIBCS", (lib + "/libsybcs64.so").c_str(), 1);
        setenv("OCS_LIBCT", (lib + "/libsybct64.so").c_str(), 1);
        if (syb_load_ocs_api() != 0)
            failure = "the stand-in Open Client libraries did not load";
        else if (syb_login(1, "ASE1", "sa", "secret", nullptr, &context, &connection, &command) !=
                 CS_SUCCEED)
            failure = "the main login failed";
    }
    ~MainLogin()
    {
        if (context)
            syb_logout(&context, &connection, &command, CS_SUCCEED);
        testutil::remove_tree(dir);
    }
};

MainLogin &main_login()
{
    static MainLogin login;
    return login;
}

// Waits, yielding, until the batch's jobs have all run.
void drain(const Work &work, long jobs)
{
    while (work.done.load(std::memory_order_acquire) < jobs)
        std::this_thread::yield();
}

// One batch through the pool: false when a job was refused although its
// session was free.
bool pool_batch(syb_job_pool *pool, Work &work)
{
    const long start = work.done.load();
    for (long i = 0; i < kBatch; ++i) {
        while (syb_job_pool_free_sessions(pool) < 1)
            std::this_thread::yield();
        if (syb_job_pool_try_new_job(pool, pool_job, &work, 1) != 0)
            return false;
    }
    drain(work, start + kBatch);
    // The last reservations come back just after their jobs end.
    while (syb_job_pool_free_sessions(pool) < syb_job_pool_get_sessions(pool))
        std::this_thread::yield();
    return true;
}

void queue_batch(BoundedQueue &queue, Work &work)
{
    const long start = work.done.load();
    for (long i = 0; i < kBatch; ++i)
        queue.push(&work);
    drain(work, start + kBatch);
}

// Each of our batches is followed by one through each anchor, outside the
// framework's timing but timed here, so that all see the same load.
void BM_SybPoolDispatch(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    MainLogin &login = main_login();
    if (!login.failure.empty()) {
        state.SkipWithError(login.failure.c_str());
        return;
    }
    syb_options options{};
    options.instance = "ASE1";
    options.user = "sa";
    options.password = "secret";
    options.msg_mode = 1;
    syb_job_pool *pool = syb_job_pool_new(sessions, &options, login.context);
    if (!pool) {
        state.SkipWithError("the pool did not log in");
        return;
    }
    testutil::set_sleep(record_delay);
    delays = 0;
    delay_ms = 0;
    Work work;
    work.pages = static_cast<int>(state.range(1));
    double ours = 0, polling = 0, blocking = 0, unbounded = 0;
    {
        BoundedQueue same_rule(sessions, sessions, true);
        BoundedQueue waiting(sessions, sessions, false);
        BoundedQueue whole_batch(sessions, LONG_MAX, false);
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            if (!pool_batch(pool, work)) {
                state.SkipWithError("a job was refused with its session free");
                break;
            }
            ours += since(t0);
            state.PauseTiming();
            t0 = std::chrono::steady_clock::now();
            queue_batch(same_rule, work);
            polling += since(t0);
            t0 = std::chrono::steady_clock::now();
            queue_batch(waiting, work);
            blocking += since(t0);
            t0 = std::chrono::steady_clock::now();
            queue_batch(whole_batch, work);
            unbounded += since(t0);
            state.ResumeTiming();
        }
    }
    syb_job_pool_shutdown_and_destroy(pool);
    testutil::set_sleep(nullptr);
    if (work.without_session != 0)
        state.SkipWithError("the pool handed a job back unrun");
    const double jobs = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(jobs));
    if (ours <= 0 || polling <= 0 || blocking <= 0 || unbounded <= 0)
        return;
    state.counters["jobs_per_s"] = jobs / ours;
    state.counters["anchor_jobs_per_s"] = jobs / polling;
    state.counters["ratio"] = polling / ours;
    state.counters["ratio_blocking"] = blocking / ours;
    state.counters["ratio_unbounded"] = unbounded / ours;
    if (delays > 0)
        state.counters["delay_ms_mean"] = static_cast<double>(delay_ms.load()) /
                                          static_cast<double>(delays.load());
}

// The anchor on its own, its producer polling.
void BM_MutexQueueDispatch(benchmark::State &state)
{
    const int workers = static_cast<int>(state.range(0));
    Work work;
    work.pages = static_cast<int>(state.range(1));
    BoundedQueue queue(workers, workers, true);
    for (auto _ : state)
        queue_batch(queue, work);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

}  // namespace

BENCHMARK(BM_SybPoolDispatch)
    ->ArgsProduct({{3, 4}, {0, 4}})
    ->ArgNames({"sessions", "pages"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexQueueDispatch)
    ->ArgsProduct({{3, 4}, {0, 4}})
    ->ArgNames({"workers", "pages"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
