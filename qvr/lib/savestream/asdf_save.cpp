// The file data writer: data sections with holes left out, read buffers, and the estimate.
#include "qvr/lib/savestream/asdf_save.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "liblocal/proc/qjthread.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr uint32_t Header_room = 56;
constexpr uint64_t Big_file = 0x7FFFFF;
constexpr uint64_t Big_read = 0x800000;
constexpr uint64_t Hole_flush = uint64_t(1) << 31;
constexpr uint64_t Rel_max = 0xFFFFFFFFull;

void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

uint64_t round4(uint64_t n)
{
    return (n + 3) & ~uint64_t(3);
}

// Zero runs shorter than this stay in the data: a section header and its
// wrappers' headers must fit in the skipped bytes.
uint32_t threshold()
{
    return Qvr_ichunk_headersz + 72;
}

asm_t *inst_of(const asm_entry_t *e)
{
    return e && e->inst ? e->inst : get_asm_t_varp();
}

const asdf_wrapper *chain_of(const asm_entry_t *e)
{
    return e && e->module ? e->module->chain : nullptr;
}

// An empty data section, or with one byte the final section of a file
// that ends in a hole.
bool write_small(asm_t *a, fhandle_t *f, const asdf_wrapper *chain, uint32_t rel, bool byte)
{
    alignas(16) unsigned char space[128] = {};
    unsigned char *data = space + 64;
    put_be32(data, rel);
    data[4] = 0;
    return asdf_output_section1(a->xdrs, data, byte ? 5 : 4, ASDF_DATA_TYPE, f, chain, nullptr);
}

void write_failed(const asm_entry_t *e, fhandle_t *f)
{
    DPRINTF(1, "asdf_save_data: writing the data of %s failed\n", e && e->name ? e->name : "");
    f->status = ASM_ERROR;
}

void keep_alive(asm_t *a)
{
    if (!a->AAflag || a->psstimeout_ka_secs < 1)
        return;
    long now = static_cast<long>(qj_time(nullptr));
    if (now - a->psstimeout_last_ka > a->psstimeout_ka_secs) {
        DPRINTF(9,
                "asdf_save_data(): now=%lu asm_t_varp->psstimeout_last_ka=%lu "
                "asm_t_varp->psstimeout_ka_secs=%d\n",
                static_cast<unsigned long>(now), static_cast<unsigned long>(a->psstimeout_last_ka),
                a->psstimeout_ka_secs);
        note_emitter_ka_stdout();
        a->psstimeout_last_ka = now;
    }
}

// The offset map goes off for the save set; the caller stops using it.
void glr_off(glr_om_t *om, errinfo *why)
{
    if (why)
        msg_post(MSG_STDERR, why);
    om->active = FALSE;
}

// Records where one data section went; the offset map goes off when it cannot.
void glr_note(glr_om_t *&om, const unsigned char *iv, uint64_t before, uint64_t at, uint64_t len)
{
    uint64_t after = 0;
    if (!get_saveset_offset(&after)) {
        glr_off(om, nullptr);
        om = nullptr;
        return;
    }
    if (iv) {
        aes_asdf_offset_map_v1 *r = create_aes_asdf_om_record_v1(om, &om->aes_batch_first,
                                                                 &om->aes_batch_last);
        if (r) {
            *r = {before, ASDF_DATA_TYPE, after - before, at, len, {}, nullptr};
            std::memcpy(r->iv, iv, sizeof r->iv);
        }
    } else if (asdf_offset_map_v1 *r = create_asdf_om_record_v1(om, &om->batch_first,
                                                                &om->batch_last)) {
        *r = {before, ASDF_DATA_TYPE, after - before, at, len, nullptr};
    }
    if (!om->active)
        om = nullptr;
}

// What the writer knows of the file while it writes it.
struct writer {
    asm_t *a;
    const asm_entry_t *e;
    fhandle_t *f;
    const asdf_wrapper *chain;
    glr_om_t *om;
    bool aes;
    XDR *xdrs;
};

// The offset-map bookkeeping around one data section (data bytes len at file
// offset at); write wraps and writes it.
template <class W>
bool mapped_section(writer &w, size_t len, uint64_t at, W write)
{
    uint64_t before = 0;
    unsigned char iv[16] = {};
    if (w.om && !get_saveset_offset(&before)) {
        glr_off(w.om, nullptr);
        w.om = nullptr;
    }
    std::memcpy(iv, w.f->aes_iv, sizeof iv);  // the vector in force before the section
    if (!write())
        return false;
    if (w.om)
        glr_note(w.om, w.aes ? iv : nullptr, before, at, len);
    return true;
}

// How the cut data runs reach the stream. The serial road wraps and writes
// each run at once from the thread's read buffer.
struct road {
    virtual ~road() = default;
    // The next read buffer (its first Header_room bytes header room) and its
    // usable size; absent when the file cannot go on (f->status tells).
    virtual unsigned char *buffer(uint64_t *usable) = 0;
    // One data run of the current buffer: len bytes at data + start (the
    // relative offset already in the 4 bytes in front), file offset at.
    virtual bool section(unsigned char *data, size_t start, size_t len, uint64_t at) = 0;
    // An empty data section, or with byte the file's final one-byte section.
    virtual bool small(uint32_t rel, bool byte) = 0;
    // The current buffer is cut into runs.
    virtual void cut() {}
    // Everything handed over is on the stream (or the file failed).
    virtual void finish() {}
};

struct serial_road : road {
    writer &w;
    explicit serial_road(writer &wr) : w(wr) {}
    unsigned char *buffer(uint64_t *usable) override
    {
        return get_read_buf(w.f, usable, Header_room);
    }
    bool section(unsigned char *data, size_t start, size_t len, uint64_t at) override
    {
        return mapped_section(w, len, at, [&] {
            return asdf_output_section1(w.xdrs, data + start - 4, static_cast<uint32_t>(len) + 4,
                                        ASDF_DATA_TYPE, w.f, w.chain, nullptr);
        });
    }
    bool small(uint32_t rel, bool byte) override
    {
        return write_small(w.a, w.f, w.chain, rel, byte);
    }
};

// Parallel road: each read buffer, once cut, goes to a worker that runs the
// chain's wrappers up to the first AES descriptor (whose vector chains the
// file's sections) over its runs into the runs' own buffers; this thread
// takes the buffers back strictly in read order, runs the rest of the chain
// and writes. At most Slots buffers are in flight.
struct par_run {
    size_t start = 0, len = 0;
    uint64_t at = 0;
    asdf_hdr *cur = nullptr;
    uint32_t header_total = 8;
    asm_secbuf out[2] = {};
    ~par_run()
    {
        std::free(out[0].base);
        std::free(out[1].base);
    }
};

// Quit may be set on another thread (or by a signal) while we wait.
bool quitting()
{
    return __atomic_load_n(&Quit, __ATOMIC_RELAXED) != 0;
}

// What a road and its workers share, kept alive by every slot that holds it:
// a slot's readiness, and the road's failure, which ends the wrapping still
// to do.
struct par_sync {
    std::mutex lock;
    std::condition_variable done;
    std::atomic<bool> stop{false};
};

// How long the writer waits for the oldest buffer in flight. Wrapping does
// no I/O, so only a wrapper that hangs reaches it: the file fails and the
// buffers still out are left to their workers.
constexpr auto Wrap_wait = std::chrono::minutes(5);
constexpr auto Quit_slice = std::chrono::milliseconds(200);

// The thread's wrapping workers, kept from file to file: a file that fails
// leaves its buffers still being wrapped to them and goes on at once.
struct par_pool {
    qj_threadqueue *queue = nullptr;
    int workers = 0;
    pid_t pid = 0;           // a forked child has none of the workers
    bool abandoned = false;  // a buffer was left to a worker that may hang
    int live = 0;            // roads using the queue: it is not replaced under them
    ~par_pool()
    {
        // Joining a worker stuck in a wrapper would hang the thread's exit;
        // a forked child's exit has no workers to join or wake.
        if (queue && !abandoned && pid == getpid())
            qj_threadqueue_destroy(queue);
    }
};

struct par_slot {
    asm_secbuf buf{};
    unsigned char *data = nullptr;
    // The sections' type, and the bytes in front of each run that belong
    // to its section (a data section's relative hole offset).
    uint32_t typevers = ASDF_DATA_TYPE;
    uint32_t prefix = 4;
    std::vector<std::unique_ptr<par_run>> runs;
    size_t nruns = 0;
    // The worker's copy of the descriptors before the first in-order one,
    // which may outlive the writer's chain when the slot is left to it.
    std::vector<asdf_wrapper> chain;
    fhandle_t f{};  // the worker's copy: wrappers may raise its status
    alignas(16) unsigned char state[ASM_WRAP_STATE_BYTES] = {};  // the writer thread's
    size_t fail_at = SIZE_MAX;  // the first run the worker could not wrap
    bool nomem = false;
    bool ready = false;      // under sync->lock
    bool abandoned = false;  // under sync->lock: the worker frees the slot
    std::shared_ptr<par_sync> sync;
    ~par_slot() { std::free(buf.base); }
};

// The buffers stay with the thread from file to file.
thread_local std::vector<std::unique_ptr<par_slot>> Slot_cache;
thread_local par_pool Pool;

void copy_chain(par_slot *s, const asdf_wrapper *from, const asdf_wrapper *to)
{
    s->chain.clear();
    for (const asdf_wrapper *w = from; w && w != to; w = w->next)
        s->chain.push_back(*w);
    for (size_t i = 0; i < s->chain.size(); i++)
        s->chain[i].next = i + 1 < s->chain.size() ? &s->chain[i + 1] : nullptr;
}

void wrap_slot(par_slot *s)
{
    s->fail_at = SIZE_MAX;
    s->nomem = false;
    for (size_t i = 0; i < s->nruns; i++) {
        if (s->sync && s->sync->stop.load(std::memory_order_relaxed)) {
            s->fail_at = i;  // the road failed: nothing more of it is written
            break;
        }
        par_run &r = *s->runs[i];
        auto *hdr = reinterpret_cast<asdf_hdr *>(s->data + r.start - s->prefix) - 1;
        hdr->typevers = s->typevers;
        hdr->length = static_cast<uint32_t>(r.len) + s->prefix;
        asm_secbuf *outs[2] = {&r.out[0], &r.out[1]};
        r.header_total = 8;
        void *source = nullptr;
        r.cur = asdf_wrap_chain(hdr, s->chain.empty() ? nullptr : s->chain.data(), nullptr, &s->f,
                                &source, outs, &r.header_total, &s->nomem);
        if (!r.cur) {
            s->fail_at = i;
            break;
        }
    }
}

struct par_road : road {
    writer &w;
    const asdf_wrapper *split;
    uint64_t usable = 0, size = 0;
    size_t slots = 0;
    std::vector<std::unique_ptr<par_slot>> *cache;
    qj_threadqueue *pool = nullptr;
    std::shared_ptr<par_sync> sync = std::make_shared<par_sync>();
    std::deque<par_slot *> flight;
    std::vector<par_slot *> idle;
    par_slot *cur = nullptr;
    bool failed = false;
    uint32_t typevers = ASDF_DATA_TYPE, prefix = 4;

    static void work(void *item)
    {
        auto *s = static_cast<par_slot *>(item);
        asm_wrap_state_load(s->state);
        wrap_slot(s);
        std::shared_ptr<par_sync> sync = s->sync;
        bool orphan;
        {
            std::lock_guard<std::mutex> g(sync->lock);
            s->ready = true;
            orphan = s->abandoned;
            sync->done.notify_all();
        }
        if (orphan)
            delete s;
    }

    // The slots come from cache, which no other live road uses; per_worker
    // buffers a worker may have queued besides the two being filled and written.
    par_road(writer &wr, const asdf_wrapper *first_serial, int workers, uint64_t use, uint64_t sz,
             std::vector<std::unique_ptr<par_slot>> *slot_cache = &Slot_cache,
             size_t per_worker = 1)
        : w(wr), split(first_serial), usable(use), size(sz), cache(slot_cache)
    {
        if (Pool.queue && Pool.pid != getpid())
            Pool = {};
        if (Pool.queue && Pool.live > 0)
            workers = Pool.workers;
        slots = static_cast<size_t>(workers) * per_worker + 2;
        while (cache->size() < slots)
            cache->push_back(std::make_unique<par_slot>());
        for (size_t i = 0; i < slots; i++)
            idle.push_back((*cache)[i].get());
        if (Pool.queue && Pool.workers != workers && !Pool.abandoned) {
            qj_threadqueue_destroy(Pool.queue);
            Pool.queue = nullptr;
        }
        if (!Pool.queue || Pool.workers != workers) {
            Pool = {};
            Pool.queue = qj_threadqueue_new(work, nullptr, workers, workers, 0);
            Pool.workers = workers;
            Pool.pid = getpid();
        }
        pool = Pool.queue;
        if (pool)
            Pool.live++;
    }
    ~par_road() override
    {
        finish();
        if (pool && Pool.queue == pool && Pool.live > 0)
            Pool.live--;
    }
    bool usable_pool() const { return pool != nullptr; }

    bool fail()
    {
        write_failed(w.e, w.f);
        failed = true;
        sync->stop.store(true, std::memory_order_relaxed);
        return false;
    }

    // Writes the runs of a wrapped buffer; false (the file failed) at the
    // first run that could not be wrapped or written.
    bool emit(par_slot *s)
    {
        if (failed)
            return false;
        for (size_t i = 0; i < s->nruns; i++) {
            if (i == s->fail_at) {
                if (s->nomem)
                    asdf_post_no_memory();
                if (s->f.status > w.f->status)
                    w.f->status = s->f.status;
                return fail();
            }
            par_run &r = *s->runs[i];
            bool ok = mapped_section(w, r.len, r.at, [&] {
                asdf_debug_unwrapped(typevers, static_cast<uint32_t>(r.len) + prefix);
                asm_secbuf *outs[2] = {&w.a->buf2, &w.a->buf3};
                uint32_t total = r.header_total;
                bool nomem = false;
                void *source = nullptr;
                asdf_hdr *out = asdf_wrap_chain(r.cur, split, nullptr, w.f, &source, outs, &total,
                                                &nomem);
                if (!out) {
                    if (nomem)
                        asdf_post_no_memory();
                    return false;
                }
                return asdf_write_wrapped(w.xdrs, out, total, typevers, w.f, source);
            });
            if (!ok)
                return fail();
            // A run's buffers grow to the largest section it held; runs
            // that once held a large one keep only what a small one needs.
            for (asm_secbuf &o : r.out)
                if (o.size > 2 * uint64_t(r.len) + 65536) {
                    std::free(o.base);
                    o = {};
                }
        }
        if (s->f.status > w.f->status && s->f.status < ASM_ERROR)
            w.f->status = s->f.status;
        return true;
    }

    // Takes the oldest buffer in flight back (waiting for its worker when
    // wait) and writes it.
    bool retire(bool wait)
    {
        par_slot *s = flight.front();
        {
            std::unique_lock<std::mutex> g(sync->lock);
            if (!s->ready) {
                if (!wait)
                    return false;
                // Quit is set without a notification: looked at in slices.
                const int64_t until =
                    qj_monotonic_us() +
                    std::chrono::duration_cast<std::chrono::microseconds>(Wrap_wait).count();
                while (!s->ready) {
                    if (quitting() || qj_monotonic_us() >= until) {
                        g.unlock();
                        abandon();
                        return true;
                    }
                    sync->done.wait_for(g, Quit_slice);
                }
            }
        }
        flight.pop_front();
        emit(s);
        idle.push_back(s);
        return true;
    }

    // The file failed, is abandoned or a worker kept a buffer past the
    // wait: nothing more of it goes out, and the buffers still out are left
    // to their workers, which free them.
    void abandon()
    {
        if (!failed)
            fail();
        std::lock_guard<std::mutex> g(sync->lock);
        for (par_slot *s : flight) {
            if (s->ready) {
                idle.push_back(s);
                continue;
            }
            s->abandoned = true;
            Pool.abandoned = true;
            for (auto &c : *cache)
                if (c.get() == s)
                    c.release();
        }
        flight.clear();
        std::erase(*cache, nullptr);
    }

    void drain()
    {
        while (!flight.empty()) {
            if (failed || quitting()) {
                abandon();
                return;
            }
            retire(true);
        }
    }

    unsigned char *buffer(uint64_t *use) override
    {
        if (failed)
            return nullptr;
        if (!cur) {
            while (idle.empty() && !flight.empty())
                retire(true);
            if (failed || idle.empty())
                return nullptr;
            cur = idle.back();
            idle.pop_back();
            if (!asm_secbuf_reserve(&cur->buf, size)) {
                idle.push_back(cur);
                cur = nullptr;
                w.f->status = ASM_ERROR;
                return nullptr;
            }
            cur->nruns = 0;
        }
        cur->typevers = typevers;
        cur->prefix = prefix;
        cur->data = cur->buf.data + Header_room;
        *use = usable;
        return cur->buf.data;
    }

    bool section(unsigned char *, size_t start, size_t len, uint64_t at) override
    {
        if (cur->nruns == cur->runs.size())
            cur->runs.push_back(std::make_unique<par_run>());
        par_run &r = *cur->runs[cur->nruns++];
        r.start = start;
        r.len = len;
        r.at = at;
        return true;
    }

    void submit(par_slot *s)
    {
        copy_chain(s, w.chain, split);
        s->f = *w.f;
        asm_wrap_state_save(s->state);
        s->ready = false;
        s->sync = sync;
        flight.push_back(s);
        if (!pool || qj_threadqueue_push(pool, s) != 0) {
            wrap_slot(s);  // no worker to take it: wrapped here
            std::lock_guard<std::mutex> g(sync->lock);
            s->ready = true;
        }
    }

    void cut() override
    {
        if (cur && cur->nruns > 0) {
            if (failed || quitting()) {
                // Runs that cannot go out: the file is cut short.
                cur->nruns = 0;
                abandon();
                return;
            }
            submit(cur);
            cur = nullptr;
        }
        while (!flight.empty() && !failed && retire(false)) {
        }
    }

    // True once the file failed: that is reported, and its status ends the
    // writer's loop.
    bool small(uint32_t rel, bool byte) override
    {
        drain();
        if (!failed && cur && cur->nruns > 0) {
            // Runs of the buffer being cut go first, wrapped here; the
            // buffer stays the current one for the runs after this section.
            par_slot *s = cur;
            copy_chain(s, w.chain, split);
            s->f = *w.f;
            s->sync = sync;
            wrap_slot(s);
            emit(s);
            s->nruns = 0;
        }
        if (failed)
            return true;
        return write_small(w.a, w.f, w.chain, rel, byte);
    }

    void finish() override
    {
        cut();
        drain();
        if (cur) {
            idle.push_back(cur);
            cur = nullptr;
        }
    }
};

// The first descriptor that must run in stream order: the AES wrapper
// carries its vector from section to section.
const asdf_wrapper *first_serial(const asdf_wrapper *chain)
{
    for (const asdf_wrapper *w = chain; w; w = w->next)
        if (w->wrap == asdf_aesasm_wrap)
            return w;
    return nullptr;
}

}  // namespace

unsigned char *get_read_buf(fhandle_t *f, uint64_t *usable, uint32_t reserve)
{
    asm_t *a = get_asm_t_varp();
    uint64_t size;
    if (f->readbuf && f->readbuf_size >= uint64_t(reserve) + 1024) {
        size = f->readbuf_size;
    } else {
        size = a->read_size ? a->read_size : Qvr_read_size;
        if (static_cast<uint64_t>(f->st.st_size) > Big_file && !a->fixed_read_size &&
            size < Big_read)
            size = Big_read;
        size += Header_room;
        if (!asm_secbuf_reserve(&a->buf1, size)) {
            f->status = ASM_ERROR;
            return nullptr;
        }
        f->readbuf = a->buf1.data;
        f->readbuf_size = size;
    }
    if (size - reserve > 8192)
        size -= (size - reserve) % 8192;
    *usable = size;
    return f->readbuf;
}

void skip_zeroes(const fhandle_t *f, const unsigned char *data, size_t length, uint64_t at,
                 size_t *start, size_t *run_len)
{
    uint64_t block = f->st.st_blksize > 0 ? static_cast<uint64_t>(f->st.st_blksize) : 8192;
    const size_t t = threshold();
    const size_t n = static_cast<size_t>(round4(length));
    auto zero_word = [data](size_t p) {
        uint32_t w;
        std::memcpy(&w, data + p, 4);
        return w == 0;
    };
    size_t first = 0;
    while (first < n && zero_word(first))
        first += 4;
    if (first >= n) {
        *start = length;
        *run_len = 0;
        return;
    }
    size_t run = first < t ? 0 : first;
    uint64_t abs = at + run;
    uint64_t next = (abs / block + 1) * block;
    size_t p = static_cast<size_t>((next - at) & ~uint64_t(3));
    size_t end = n;
    while (p < n) {
        size_t stop = p + t < n ? p + t : n;
        size_t q = p;
        while (q < stop && zero_word(q))
            q += 4;
        if (q >= stop) {
            end = p;
            break;
        }
        p = static_cast<size_t>((p + block) & ~uint64_t(3));
    }
    size_t len = end - run;
    if (len > length - run)
        len = length - run;
    *start = run;
    *run_len = len;
}

int asdf_section_workers()
{
    int n = 0;
    if (const char *v = std::getenv(QVR_SECTION_WORKERS_ENV)) {
        char *end = nullptr;
        long x = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && x >= 1)
            n = x > ASDF_MAX_SECTION_WORKERS ? ASDF_MAX_SECTION_WORKERS : static_cast<int>(x);
    }
    if (n == 0) {
        // The cores this process may run on (taskset, cgroup cpusets), not
        // the machine's: more workers than those only take turns.
        int cores = 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            cores = CPU_COUNT(&set);
        if (cores <= 0)
            cores = static_cast<int>(std::thread::hardware_concurrency());
        n = cores <= 0 ? 1 : cores > 8 ? 8 : cores;
    }
    return n;
}

void asdf_save_data(asm_entry_t *e, void *, fhandle_t *f)
{
    asm_t *a = inst_of(e);
    const asdf_wrapper *chain = chain_of(e);
    asm_module_t *module = e ? e->module : nullptr;
    int saved_vflag = Vflag;
    handle_internal_args(a);

    glr_om_t *om = a->glr_om && a->glr_om->active ? a->glr_om : nullptr;
    const bool aes = a->module_name && std::strcmp(a->module_name, "aes") == 0;
    if (om && !create_sf_om_record_v1(e ? e->name : nullptr, om, aes)) {
        glr_off(om, msg_create(91573, 12000, "Failed to create GLR offset map savefile record."));
        om = nullptr;
    }
    writer w{a, e, f, chain, om, aes, a->xdrs};

    // Wrapping goes to workers when some of the chain can run apart and the
    // file takes more than two buffers; otherwise the serial road. The size
    // is asked first: the worker count costs a system call, a small file none.
    std::unique_ptr<road> r;
    const asdf_wrapper *split = first_serial(chain);
    uint64_t room = 0;
    if (split != chain && get_read_buf(f, &room, Header_room) && room > Header_room &&
        static_cast<uint64_t>(f->st.st_size) > 2 * (room - Header_room)) {
        const int workers = asdf_section_workers();
        if (workers > 1) {
            auto p = std::make_unique<par_road>(w, split, workers, room, f->readbuf_size);
            if (p->usable_pool())
                r = std::move(p);
        }
    }
    if (!r)
        r = std::make_unique<serial_road>(w);

    uint64_t pending = 0;
    bool done = false;
    auto small = [&](uint32_t rel, bool byte) { return r->small(rel, byte); };
    // keep: what stays pending; the last section of a file that ends in a
    // hole needs a hole of its own before its byte, or the recover takes
    // that byte for data and allocates a block the original does not have.
    auto flush_hole = [&](uint64_t keep = Rel_max) {
        while (pending > keep) {
            if (!small(static_cast<uint32_t>(Rel_max), false))
                return false;
            pending -= Rel_max;
        }
        return true;
    };
    while (!done && !Quit && f->status < ASM_ERROR) {
        uint64_t usable = 0;
        unsigned char *buf = r->buffer(&usable);
        if (!buf)
            break;
        unsigned char *data = buf + Header_room;
        size_t want = static_cast<size_t>(usable - Header_room);

        bool hole = false;
        if (asm_has_skip_holes() && f->holey && Skip_holes != -1) {
            uint64_t before = f->offset;
            size_t io = want;
            if (asm_skip_holes(f, data, want, &io) && f->offset > before) {
                pending += f->offset - before;
                hole = true;
            }
            if (io > 0 && io < want)
                want = io;  // the read ends where the data extent ends
        }

        long got = module && module->filter ? module->filter(f, data, want)
                                            : asm_read(f, data, want);
        if (got < 0) {
            int err = errno;
            msg_free(job_worker_indication(nullptr, "libasm", JOB_IND_WARNING, 127945,
                                           "read failed on %s: %s", ARGDESC_STRING,
                                           e && e->name ? e->name : "", ARGDESC_ERRSTR,
                                           std::strerror(err)));
            if (a->stop_on_warning) {
                msg_post(MSG_STDERR, msg_create(126422, 53000, "%s: %s", ARGDESC_STRING,
                                                e && e->name ? e->name : "", ARGDESC_ERRSTR,
                                                std::strerror(err)));
                f->status = ASM_ERROR;
            } else if (f->status < ASM_WARNING) {
                f->status = ASM_WARNING;
            }
            break;
        }
        if (got == 0) {
            if (hole)
                continue;
            break;
        }
        size_t count = static_cast<size_t>(got);
        // A short read ends a regular file only once its size is reached.
        f->offset += count;
        if (!(module && module->filter) && count < want && f->regular && !f->keep_reading &&
            f->offset >= static_cast<uint64_t>(f->st.st_size))
            done = true;
        std::memset(data + count, 0, static_cast<size_t>(round4(count) - count));

        bool detect = (f->holey && Skip_holes != 1) || (module && module->holey > 1);
        size_t pos = 0;
        while (pos < count) {
            size_t start = pos, len = count - pos;
            if (detect) {
                size_t s = 0;
                skip_zeroes(f, data + pos, count - pos, f->offset - count + pos, &s, &len);
                if (len == 0) {
                    pending += count - pos;
                    if (pending >= Hole_flush) {
                        if (!flush_hole() || !small(static_cast<uint32_t>(pending), false)) {
                            write_failed(e, f);
                            break;
                        }
                        pending = 0;
                    }
                    break;
                }
                start = pos + s;
                pending += s;
            }
            if (!flush_hole()) {
                write_failed(e, f);
                break;
            }
            put_be32(data + start - 4, static_cast<uint32_t>(pending));
            pending = 0;
            if (!r->section(data, start, len, f->offset - count + start)) {
                write_failed(e, f);
                break;
            }
            pos = start + len;
        }
        r->cut();
        keep_alive(a);
    }
    r->finish();
    if (pending > 0 && f->status < ASM_ERROR) {
        if (!flush_hole(Rel_max + 1) || !small(static_cast<uint32_t>(pending - 1), true))
            write_failed(e, f);
    }
    r.reset();
    if (w.om && !finalize_asdf_section_write(w.om))
        glr_off(w.om, msg_create(91574, 12000,
                                 "Failed to finish writing asdf section chain for previous file."));
    Vflag = saved_vflag;
}

uint64_t asdf_count(const asm_entry_t *e, uint64_t size, uint64_t chunk, uint64_t overhead,
                    const fhandle_t *f)
{
    if (chunk == 0)
        chunk = 1;
    uint64_t total = size > 0 ? size + overhead * ((round4(size) + chunk - 1) / chunk) : overhead;
    uint64_t d = 0;
    for (const asdf_wrapper *w = chain_of(e); w; w = w->next) {
        if (w->min_length > total)
            continue;
        d++;
        uint64_t r = total % chunk;
        uint64_t y = r < w->min_length ? total - r : total;
        uint64_t g = y * w->count_ratio / 100;
        uint64_t h;
        if (g > 0) {
            uint64_t k = chunk + (d - 1) * w->count_ratio * 2 / 100;
            h = (round4(g) + k + 7) / (k + 8) * w->header_bytes;
        } else {
            h = w->header_bytes;
        }
        total += h;
        if (r < w->min_length)
            total += r;
    }
    if (!f || !f->bucketless)
        total = round4(total) + 8 * ((round4(total) + 8191) / 8192);
    return total;
}

// The runs of a slot buffer are the caller's blocks, one section each, with
// header room in front of every one.
struct asdf_section_writer {
    writer w;
    // Its own slots: another writer of the thread (another session's
    // object) may be live beside it. They outlive the road.
    std::vector<std::unique_ptr<par_slot>> slots;
    std::unique_ptr<par_road> road;
    uint64_t size = 0;              // a slot buffer's bytes
    uint64_t room = 0;              // the longest body
    unsigned char *data = nullptr;  // the current buffer's data, absent between buffers
    size_t next = 0;                // where the next body may start, from data
    size_t runs = 0;                // runs in the current buffer
};

namespace {

uint64_t round16(uint64_t n)
{
    return (n + 15) & ~uint64_t(15);
}

// Room behind a body: its padding to four bytes, and slack.
constexpr uint64_t Tail_room = 16;
// A worker's buffer holds sections up to about this many bytes and a worker
// may have two queued: one small section per hand-off left the workers
// waiting on the writing thread's wake-ups and on the oldest buffer.
constexpr uint64_t Writer_buffer_bytes = 1 << 20;
constexpr size_t Writer_buffers_per_worker = 2;

}  // namespace

asdf_section_writer *asdf_section_writer_open(XDR *xdrs, fhandle_t *f, const asdf_wrapper *chain,
                                              uint32_t typevers, uint64_t max_length)
{
    const asdf_wrapper *split = first_serial(chain);
    if (!chain || split == chain || max_length == 0 || max_length > 0xFFFFFFF0u)
        return nullptr;
    const uint64_t one = round16(max_length + Header_room + Tail_room);
    const uint64_t buffer_size = one >= Writer_buffer_bytes ? one : Writer_buffer_bytes / one * one;
    int workers = asdf_section_workers();
    if (workers < 2)
        return nullptr;
    auto *sw = new asdf_section_writer;
    sw->w = writer{get_asm_t_varp(), nullptr, f, chain, nullptr, false, xdrs};
    sw->size = buffer_size;
    sw->room = max_length;
    sw->road = std::make_unique<par_road>(sw->w, split, workers, buffer_size, buffer_size,
                                          &sw->slots, Writer_buffers_per_worker);
    if (!sw->road->usable_pool()) {
        sw->road.reset();
        delete sw;
        return nullptr;
    }
    sw->road->typevers = typevers;
    sw->road->prefix = 0;
    return sw;
}

uint64_t asdf_section_writer_room(const asdf_section_writer *w)
{
    return w->room;
}

bool asdf_section_writer_put(asdf_section_writer *sw, const unsigned char *data, uint32_t length)
{
    par_road &r = *sw->road;
    if (r.failed || length > asdf_section_writer_room(sw)) {
        if (!r.failed)
            r.fail();
        return false;
    }
    const uint64_t limit = sw->size - Header_room;
    if (sw->data && sw->next + length + Tail_room > limit) {
        r.cut();  // the buffer goes to a worker
        sw->data = nullptr;
        if (r.failed)
            return false;
    }
    if (!sw->data) {
        uint64_t usable = 0;
        unsigned char *buf = r.buffer(&usable);
        if (!buf) {
            if (!r.failed)
                r.fail();
            return false;
        }
        sw->data = buf + Header_room;
        sw->next = 0;
    }
    unsigned char *body = sw->data + sw->next;
    std::memcpy(body, data, length);
    std::memset(body + length, 0, static_cast<size_t>(round4(length) - length));
    r.section(sw->data, sw->next, length, 0);
    sw->next = static_cast<size_t>(round16(sw->next + length + Tail_room)) + Header_room;
    return !r.failed;
}

bool asdf_section_writer_end(asdf_section_writer *sw)
{
    if (!sw)
        return true;
    sw->road->finish();
    bool ok = !sw->road->failed;
    sw->road.reset();
    delete sw;
    return ok;
}

void asdf_section_writer_discard(asdf_section_writer *sw)
{
    if (!sw)
        return;
    sw->road->abandon();
    sw->road.reset();
    delete sw;
}
