// The restore's read-ahead: coded sections read on and decoded on workers, handed back in order.
#include "qvr/lib/savestream/asdf_readahead.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

#include "liblocal/proc/qjthread.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"

namespace {

constexpr uint64_t Held_bytes_max = 32u << 20;
// A slot's buffer that once held a larger section is given back.
constexpr uint64_t Kept_buffer_max = 8u << 20;

// The codecs, whose unwraps run on workers: zlib, bzip2, cv, RWP, LZ.
bool is_codec(uint32_t typevers)
{
    return typevers == 0xF000 || typevers == 0xF100 || typevers == ASDF_CV_TYPE ||
           typevers == 0x1601 || typevers == ASDF_LZW_TYPE;
}

bool not_codec(uint32_t typevers)
{
    return !is_codec(typevers);
}

enum class held_kind {
    failed,  // the stream read failed
    end,     // the file's end section
    plain,   // a section without wrappers, its body in the holder
    peeled,  // its CRC and AES peeled; the rest, if coded, on a worker
};

struct sync_state {
    std::mutex lock;
    std::condition_variable done;
    bool stop = false;  // under lock: a section failed, decode no more
};

struct slot {
    char *holder = nullptr;  // the section as read
    uint32_t capacity = 0;
    asm_secbuf out[2] = {};
    held_kind kind = held_kind::failed;
    asdf_hdr *outer = nullptr;
    asdf_hdr *inner = nullptr;  // after the CRC and AES; absent when they failed
    unsigned char *body = nullptr;
    // What the peel did to the file's status and CRC fields.
    int status = ASM_OK;
    int crc_failed = 0;
    uint32_t crc_computed = 0, crc_stored = 0;
    bool coded = false;  // handed to a worker
    // The worker's answer, read once ready.
    asdf_hdr *decoded = nullptr;
    unsigned char *decoded_body = nullptr;
    bool decoded_ok = false;
    bool ready = true;  // under sync->lock
    sync_state *sync = nullptr;
    ~slot()
    {
        std::free(holder);
        std::free(out[0].base);
        std::free(out[1].base);
    }
    bool holds(const unsigned char *p) const
    {
        auto in = [p](const void *base, uint64_t size) {
            auto *b = static_cast<const unsigned char *>(base);
            return b && p >= b && p < b + size;
        };
        return in(holder, capacity) || in(out[0].data, out[0].size) || in(out[1].data, out[1].size);
    }
};

// The thread's decoding workers, kept from file to file; a forked child
// has none of them.
struct decode_pool {
    qj_threadqueue *queue = nullptr;
    int workers = 0;
    pid_t pid = 0;
    ~decode_pool()
    {
        if (queue && pid == getpid())
            qj_threadqueue_destroy(queue);
    }
};
thread_local decode_pool Pool;

void decode(slot *s)
{
    {
        std::lock_guard<std::mutex> g(s->sync->lock);
        if (s->sync->stop)
            return;
    }
    fhandle_t wf;
    fhandle_init(&wf, -1);
    wf.bucketless = 1;
    unsigned char *b = s->body;
    asm_secbuf *outs[2] = {&s->out[0], &s->out[1]};
    s->decoded = asdf_unwrap_section_until(s->inner, &wf, &b, nullptr, outs, not_codec);
    s->decoded_body = b;
    s->decoded_ok = s->decoded && wf.status == ASM_OK;
}

void work(void *item)
{
    auto *s = static_cast<slot *>(item);
    asdf_set_unwrap_quiet(true);
    s->decoded_ok = false;
    decode(s);
    std::lock_guard<std::mutex> g(s->sync->lock);
    s->ready = true;
    s->sync->done.notify_all();
}

qj_threadqueue *thread_pool(int workers)
{
    if (Pool.queue && Pool.pid != getpid())
        Pool = {};
    if (!Pool.queue || Pool.workers != workers) {
        if (Pool.queue)
            qj_threadqueue_destroy(Pool.queue);
        Pool.queue = qj_threadqueue_new(work, nullptr, workers, workers, 0);
        Pool.workers = workers;
        Pool.pid = getpid();
    }
    return Pool.queue;
}

void cache_body(asm_t *a, unsigned char *body, uint64_t length)
{
    a->rc_start = body;
    a->rc_current = body;
    a->rc_length = length;
    a->rc_delivered = 0;
}

}  // namespace

struct asdf_section_reader {
    XDR *xdrs = nullptr;
    int workers = 1;
    size_t window = 0;
    std::vector<std::unique_ptr<slot>> slots;
    std::vector<slot *> idle;
    std::deque<slot *> flight;  // held, oldest first
    slot *current = nullptr;    // handed back last: the restore cache may point into it
    uint64_t held_bytes = 0;
    bool ended = false;
    bool go_on = false;  // the last section held went to a worker: read on behind it
    qj_threadqueue *queue = nullptr;
    sync_state sync;

    slot *take_idle()
    {
        slot *s = idle.back();
        idle.pop_back();
        s->kind = held_kind::failed;
        s->outer = s->inner = s->decoded = nullptr;
        s->body = s->decoded_body = nullptr;
        s->crc_failed = 0;
        s->coded = s->decoded_ok = false;
        s->ready = true;
        s->sync = &sync;
        return s;
    }
    void give_back(slot *s)
    {
        if (s->capacity > Kept_buffer_max) {
            std::free(s->holder);
            s->holder = nullptr;
            s->capacity = 0;
        }
        for (asm_secbuf &o : s->out)
            if (o.size > Kept_buffer_max) {
                std::free(o.base);
                o = {};
            }
        idle.push_back(s);
    }
    void hold(slot *s)
    {
        flight.push_back(s);
        if (s->outer)
            held_bytes += s->outer->length;
        go_on = s->kind == held_kind::peeled && s->coded;
    }

    // CRC and AES come off here, in stream order (the AES vector runs from
    // section to section); the file's status and CRC fields are as they
    // were until the section is handed back.
    void peel(slot *s, asm_t *a, fhandle_t *f)
    {
        const int status = f->status, crc_failed = f->crc_failed;
        const uint32_t computed = f->crc_computed, stored = f->crc_stored;
        f->status = ASM_OK;
        f->crc_failed = 0;
        unsigned char *b = asdf_section_body(s->outer);
        asm_secbuf *outs[2] = {&s->out[0], &s->out[1]};
        s->inner = asdf_unwrap_section_until(s->outer, f, &b, a, outs, is_codec);
        s->body = b;
        s->kind = held_kind::peeled;
        s->status = f->status;
        s->crc_failed = f->crc_failed;
        s->crc_computed = f->crc_computed;
        s->crc_stored = f->crc_stored;
        f->status = status;
        f->crc_failed = crc_failed;
        f->crc_computed = computed;
        f->crc_stored = stored;
        s->coded = s->inner && s->status == ASM_OK && !s->crc_failed &&
                   is_codec(s->inner->typevers);
        if (!s->coded)
            return;
        if (!queue)
            queue = thread_pool(workers);
        s->ready = false;
        if (!queue || qj_threadqueue_push(queue, s) != 0) {
            s->ready = true;
            s->coded = false;  // decoded when handed back
        }
    }

    // Reads on while the sections are coded and room is left.
    void read_on(asm_t *a, fhandle_t *f)
    {
        while (go_on && flight.size() < window && held_bytes < Held_bytes_max && !idle.empty()) {
            slot *s = take_idle();
            uint32_t first = 0;
            char *aligned = nullptr;
            char *b = nullptr;
            if (!asdf_read_section_header(xdrs, 1, &first, &s->outer, &s->holder, &aligned,
                                          &s->capacity)) {
                s->outer = nullptr;
                hold(s);
                return;
            }
            if (s->outer->typevers < 256) {
                s->kind = held_kind::end;
                ended = true;
                hold(s);
                return;
            }
            if (!asdf_read_section_body(xdrs, 1, first, 0, s->outer, &b)) {
                s->outer = nullptr;
                hold(s);
                return;
            }
            if (!asdf_find_unwrap(s->outer->typevers)) {
                s->kind = held_kind::plain;
                hold(s);
                return;
            }
            peel(s, a, f);
            hold(s);
        }
    }

    void wait_all()
    {
        std::unique_lock<std::mutex> g(sync.lock);
        for (slot *s : flight)
            sync.done.wait(g, [s] { return s->ready; });
    }
};

asdf_section_reader *asdf_section_reader_open(XDR *xdrs)
{
    const int workers = asdf_section_workers();
    if (workers < 2 || !xdrs)
        return nullptr;
    auto *r = new (std::nothrow) asdf_section_reader;
    if (!r)
        return nullptr;
    r->xdrs = xdrs;
    r->workers = workers;
    r->window = static_cast<size_t>(workers) * 2 + 2;
    // One more than the window: the one handed back last.
    for (size_t i = 0; i <= r->window; i++) {
        auto *s = new (std::nothrow) slot;
        if (!s) {
            delete r;
            return nullptr;
        }
        r->slots.emplace_back(s);
        r->idle.push_back(s);
    }
    return r;
}

bool asdf_section_reader_holds(const asdf_section_reader *r)
{
    return r && !r->flight.empty();
}

bool asdf_section_reader_ended(const asdf_section_reader *r)
{
    return r && r->ended;
}

bool asdf_section_reader_adopt(asdf_section_reader *r, asm_t *a, fhandle_t *f, asdf_hdr **hdr)
{
    if (r->current) {
        r->give_back(r->current);
        r->current = nullptr;
    }
    slot *s = r->take_idle();
    std::swap(a->rd_holder, s->holder);
    std::swap(a->rd_capacity, s->capacity);
    s->outer = *hdr;
    r->peel(s, a, f);
    r->hold(s);
    return asdf_section_reader_take(r, a, f, hdr);
}

bool asdf_section_reader_take(asdf_section_reader *r, asm_t *a, fhandle_t *f, asdf_hdr **hdr)
{
    asdf_clear_restore_cache(a);
    if (r->current) {
        r->give_back(r->current);
        r->current = nullptr;
    }
    // Reading on first: the workers decode what is held meanwhile.
    r->read_on(a, f);
    if (r->flight.empty())
        return false;
    slot *s = r->flight.front();
    {
        std::unique_lock<std::mutex> g(r->sync.lock);
        r->sync.done.wait(g, [s] { return s->ready; });
    }
    r->flight.pop_front();
    if (s->outer)
        r->held_bytes -= s->outer->length;
    r->current = s;
    if (s->kind == held_kind::failed)
        return false;
    *hdr = s->outer;
    if (s->kind == held_kind::end)
        return true;
    if (s->kind == held_kind::plain) {
        cache_body(a, asdf_section_body(s->outer), s->outer->length);
        return true;
    }
    if (s->status > f->status)
        f->status = s->status;
    if (s->crc_failed) {
        f->crc_failed = 1;
        f->crc_computed = s->crc_computed;
        f->crc_stored = s->crc_stored;
    }
    asdf_hdr *inner = s->inner;
    unsigned char *body = s->body;
    if (s->coded && s->decoded_ok) {
        inner = s->decoded;
        body = s->decoded_body;
    }
    // What is left, or a decode that failed on its worker, is unwrapped
    // here, where its messages are posted.
    if (inner && asdf_find_unwrap(inner->typevers))
        inner = asdf_unwrap_section(inner, f, &body, a);
    if (!inner || f->status != ASM_OK) {
        // Nothing behind a failed section is decoded or read on.
        r->go_on = false;
        std::lock_guard<std::mutex> g(r->sync.lock);
        r->sync.stop = true;
    }
    if (!inner)
        return f->status < ASM_ERROR;
    *hdr = inner;
    cache_body(a, body, inner->length);
    return true;
}

void asdf_section_reader_close(asdf_section_reader *r, asm_t *a)
{
    if (!r)
        return;
    {
        std::lock_guard<std::mutex> g(r->sync.lock);
        r->sync.stop = true;
    }
    r->wait_all();
    if (a && r->current && a->rc_start && r->current->holds(a->rc_start))
        asdf_clear_restore_cache(a);
    delete r;
}
