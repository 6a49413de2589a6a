// The workers that make small whole files while the stream's thread reads on.
#include "qvr/lib/asm/recover/asm_rpool.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/savestream/clientattr.h"

namespace {

struct pool {
    std::mutex m;
    std::condition_variable work, made;
    std::deque<recover_job *> todo;   // under m
    std::vector<recover_job *> done;  // made by a worker, under m
    bool stopping = false;            // under m
    std::vector<std::thread> workers;
    size_t bound = 0;
    // The stream's thread's own: jobs handed over and not yet settled, the
    // names they make, the newest job (its record comes after its fini) and
    // the statuses settled.
    size_t out = 0;
    std::multiset<std::string> flying;
    recover_job *newest = nullptr;
    std::vector<std::pair<void *, int>> settled;
};

std::atomic<int> Running{0};
thread_local pool *Pool = nullptr;
thread_local bool Offered = false;
thread_local void *Offer = nullptr;
thread_local bool Took = false;

void run_worker(pool *p)
{
    for (;;) {
        recover_job *j = nullptr;
        {
            std::unique_lock<std::mutex> g(p->m);
            p->work.wait(g, [p] { return p->stopping || !p->todo.empty(); });
            if (p->todo.empty())
                return;
            j = p->todo.front();
            p->todo.pop_front();
        }
        recover_job_make(j);
        {
            std::lock_guard<std::mutex> g(p->m);
            p->done.push_back(j);
        }
        p->made.notify_one();
    }
}

// On the stream's thread: a taken name is judged and the file put in place,
// the parent given back and the record freed.
void settle(pool *p, recover_job *j)
{
    if (!j->tmp.empty())
        recover_job_commit(j);
    recover_parent_return(j->dfd);
    const auto it = p->flying.find(j->path);
    if (it != p->flying.end())
        p->flying.erase(it);
    if (j->adopted) {
        uca_free(j->attrs);
        xdr_sfhead(&__xdr, &j->h);
    }
    if (p->newest == j)
        p->newest = nullptr;
    p->settled.emplace_back(j->token, j->status);
    --p->out;
    delete j;
}

// Settles what the workers made; with wait, first waits for at least one.
// Without workers the files waiting are made here.
void collect(pool *p, bool wait)
{
    std::vector<recover_job *> got;
    if (p->workers.empty()) {
        if (!wait)
            return;
        for (recover_job *j : p->todo) {
            recover_job_make(j);
            got.push_back(j);
        }
        p->todo.clear();
    }
    {
        std::unique_lock<std::mutex> g(p->m);
        if (wait)
            p->made.wait(g, [p] { return !p->done.empty() || p->workers.empty(); });
        got.insert(got.end(), p->done.begin(), p->done.end());
        p->done.clear();
    }
    for (recover_job *j : got)
        settle(p, j);
}

}  // namespace

bool recover_pool_start(int workers)
{
    if (Pool || workers < 0)
        return false;
    if (Running.fetch_add(1) > 0 && workers > 1)
        workers = 1;
    auto *p = new pool;
    p->bound = static_cast<size_t>(workers > 0 ? workers : 1) * 4;
    try {
        for (int i = 0; i < workers; ++i)
            p->workers.emplace_back(run_worker, p);
    } catch (const std::system_error &) {
        // Fewer workers than asked, or none: the files are made as before.
    }
    if (p->workers.empty() && workers > 0) {
        Running.fetch_sub(1);
        delete p;
        return false;
    }
    Pool = p;
    return true;
}

void recover_pool_stop()
{
    pool *p = Pool;
    if (!p)
        return;
    recover_pool_drain();
    {
        std::lock_guard<std::mutex> g(p->m);
        p->stopping = true;
    }
    p->work.notify_all();
    for (auto &t : p->workers)
        t.join();
    Pool = nullptr;
    Offered = Took = false;
    delete p;
    Running.fetch_sub(1);
}

void recover_pool_offer(void *token)
{
    Offered = Pool != nullptr;
    Offer = token;
    Took = false;
}

void recover_pool_withdraw()
{
    Offered = false;
}

bool recover_pool_ready()
{
    return Pool && Offered;
}

bool recover_pool_took(sfhead *h, uca **attrs)
{
    const bool took = Took;
    Offered = Took = false;
    Offer = nullptr;
    if (!took || !Pool || !Pool->newest)
        return false;
    recover_job *j = Pool->newest;
    j->h = *h;
    std::memset(h, 0, sizeof *h);
    j->attrs = *attrs;
    *attrs = nullptr;
    j->adopted = true;
    Pool->newest = nullptr;
    return true;
}

void recover_pool_submit(recover_job *job)
{
    pool *p = Pool;
    job->token = Offer;
    Offered = false;
    Took = true;
    while (p->out >= p->bound)
        collect(p, true);
    p->flying.insert(job->path);
    p->newest = job;
    ++p->out;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->todo.push_back(job);
    }
    p->work.notify_one();
}

void recover_pool_drain()
{
    pool *p = Pool;
    while (p && p->out > 0)
        collect(p, true);
}

bool recover_pool_in_flight(const char *path)
{
    const pool *p = Pool;
    if (!p || p->flying.empty() || !path)
        return false;
    std::string at = path;
    const auto below = p->flying.lower_bound(at + '/');
    if (below != p->flying.end() && below->compare(0, at.size() + 1, at + '/') == 0)
        return true;
    for (;;) {
        if (p->flying.count(at))
            return true;
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        at.resize(slash);
    }
}

std::vector<std::pair<void *, int>> recover_pool_reap(bool wait)
{
    pool *p = Pool;
    if (!p)
        return {};
    if (wait)
        recover_pool_drain();
    else
        collect(p, false);
    std::vector<std::pair<void *, int>> out;
    out.swap(p->settled);
    return out;
}
