// The data cache of open files: read and write buffers, COMMIT, and the consistency check.
#include "libqxnfs/nfs_cache.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"

namespace {

// Keeps file data in buffers listed per node by offset: reads fill them, writes are sent to the
// server at once, and a buffer stays dirty until the server has committed its bytes. Templates
// hold the logic, v3 and v4 supply what differs, and the nfs_ functions choose between them. A
// transfer gets a locked buffer from lookup, runs its calls on it and unlocks it. Locks are waited
// for in the order cache mutex, buffer mutex, node mutex; a thread that already holds a later one
// only tries an earlier one.
constexpr int MSG_NO_MUTEX = 96135;
// A buffer locked by another thread while it is valid: wait briefly.
constexpr useconds_t LOCKED_WAIT_US = 1000;
// COMMIT rounds of one flush before giving up on a server whose verifier
// keeps changing.
constexpr int FLUSH_ROUNDS = 8;

// The node whose cache I/O this thread runs: its consistency checks only
// mark the node, since the thread holds a buffer or the data-cache mutex.
thread_local nfs_fh_node *Io_node;
// Inside a whole-file flush a rewrite never starts another one.
thread_local int Flush_depth;

// Puts back the former node rather than null, so that a scope opened within another leaves the
// outer one in force when it ends.
struct io_scope {
    nfs_fh_node *saved;
    explicit io_scope(nfs_fh_node *node) : saved(Io_node) { Io_node = node; }
    ~io_scope() { Io_node = saved; }
    io_scope(const io_scope &) = delete;
    io_scope &operator=(const io_scope &) = delete;
};

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

errinfo *mutex_error(const char *what)
{
    // Stays empty when no last error is set; the code passed on is then 15000, otherwise 15000
    // plus the errno value.
    char text[QJ_LAST_ERROR_TEXT] = "";
    const int last = qj_error_get_last();
    if (last != 0)
        qj_error_get_message(text, sizeof text);
    errinfo *err = msg_create(MSG_NO_MUTEX, 15000 + (last ? qj_error_to_errno(last) : 0),
                              "Unable to create mutex for %s: %s", ARGDESC_STRING, what,
                              ARGDESC_ERRSTR, text);
    NFS_TRACE(NFS_TRACE_ERROR, "%s\n", err && err->text ? err->text : "<NULL>");
    return err;
}

const char *path_of(const nfs_fh_node *n)
{
    return n && n->path ? n->path : "<NULL>";
}

unsigned long ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

bool has_error(const nfs_cache_buf *b)
{
    return b->error.code != 0 || b->error.text != nullptr;
}

void clear_error(nfs_cache_buf *b)
{
    // The record is zeroed after its parts are freed, so has_error turns false and a later
    // err_free finds nothing left over.
    err_free(&b->error);
    std::memset(&b->error, 0, sizeof b->error);
}

void store_error(nfs_cache_buf *b, const errinfo *err)
{
    clear_error(b);
    err_dup2(err, &b->error);
}

void mark_stale(nfs_fh_node *node)
{
    // Atomic because the mark is made just when the cache mutex could not be taken, so no lock
    // orders it against take_stale.
    __atomic_store_n(&node->cache_stale, 1u, __ATOMIC_RELEASE);
}

bool take_stale(nfs_fh_node *node)
{
    // Reads and clears in one step: a mark set by another thread is either taken here or stays for
    // the next lookup.
    return __atomic_exchange_n(&node->cache_stale, 0u, __ATOMIC_ACQ_REL) != 0;
}

bool droppable(const nfs_cache_buf *b)
{
    // Dirty data must stay, since the server may still lose it and need it again. Empty buffers
    // stay too: one may be in use by the thread that just made it, or hold an error for the next
    // read.
    return b->state == NFS_BUF_DISCARDED || (b->state == NFS_BUF_VALID && !b->dirty);
}

// Data-cache mutex held and no buffer of the node held by this thread:
// destroys discarded and clean valid buffers; false when one was busy.
bool sweep(nfs_fh_node *node)
{
    bool complete = true;
    for (nfs_cache_buf *b = node->buffers; b;) {
        // Fetched first, because detaching with destroy frees b.
        nfs_cache_buf *next = b->next;
        if (droppable(b)) {
            // Only tried, never waited for, and droppable is asked again afterwards, since the
            // former holder may have changed the buffer before unlocking it. Detaching also
            // unlocks it.
            if (qj_mutex_trylock(b->mutex) != 0)
                complete = false;
            else if (droppable(b))
                nfs_cache_detach(node, b, true);
            else
                qj_mutex_unlock(b->mutex);
        }
        b = next;
    }
    return complete;
}

bool session(const nfs_fh_node *node)
{
    const nfs_conn *c = node->conn;
    // Without a connection or client the answer is false, which selects the calls for minor
    // version 0.
    return c && c->v4_client && c->v4_client->minor_version != 0;
}

uint32_t clamp32(uint64_t v)
{
    // Requests carry 32-bit counts; the transfer loops send the rest in further rounds.
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// What the two protocol versions do differently.
struct v3 {
    static constexpr const char *tag = "";
    static bool expired(nfs_fh_node *n) { return nfs_fh_expired(n); }
    static errinfo *refresh(nfs_fh_node *n) { return nfs_refresh_attr(n); }
    static uint64_t size(const nfs_fh_node *n) { return n->attr3.attrs.size; }
    static void record_mtime(const nfs_fh_node *n, nfs_cache_buf *b)
    {
        b->mtime3_sec = n->attr3.attrs.mtime.seconds;
        b->mtime3_nsec = n->attr3.attrs.mtime.nseconds;
    }
    static bool newer(const nfs_fh_node *n, const nfs_cache_buf *b)
    {
        const nfstime3 &t = n->attr3.attrs.mtime;
        // Strictly later: 10 s 6 ns is newer than 10 s 5 ns, equal times are not.
        return t.seconds > b->mtime3_sec ||
               (t.seconds == b->mtime3_sec && t.nseconds > b->mtime3_nsec);
    }
    // Verifiers are copied and compared in NFS4_VERIFIER_SIZE bytes for both versions, so
    // verifier3 must have at least that room.
    static char *verifier(nfs_cache_buf *b) { return b->verifier3; }
    static errinfo *read(nfs_fh_node *n, uint64_t off, uint32_t *count, char **data, uint32_t *eof,
                         const nfs_stateid *)
    {
        uint32_t status = 0;
        return nfs_rpc_read(n, off, count, data, eof, &status);
    }
    static errinfo *write(nfs_fh_node *n, uint64_t off, uint32_t *count, const char *data,
                          uint32_t *stable, char *verf, const nfs_stateid *)
    {
        uint32_t status = 0;
        return nfs_rpc_write(n, off, count, data, stable, verf, &status);
    }
    static errinfo *after_write(nfs_fh_node *) { return nullptr; }
    static errinfo *commit(nfs_fh_node *n, uint64_t off, uint32_t count, char *verf)
    {
        uint32_t status = 0;
        return nfs_rpc_commit(n, off, count, verf, &status);
    }
};

// Offers the same members as v3, which the templates rely on. Each data call goes to its _minvers
// form when session finds a nonzero minor version.
struct v4 {
    static constexpr const char *tag = " v4";
    static bool expired(nfs_fh_node *n) { return nfs_fh_expired_v4(n); }
    static errinfo *refresh(nfs_fh_node *n) { return nfs_refresh_attr_v4(n); }
    static uint64_t size(const nfs_fh_node *n) { return n->attr4.attrs.size; }
    static void record_mtime(const nfs_fh_node *n, nfs_cache_buf *b)
    {
        b->mtime4_sec = n->attr4.attrs.mtime_sec;
        b->mtime4_nsec = n->attr4.attrs.mtime_nsec;
    }
    static bool newer(const nfs_fh_node *n, const nfs_cache_buf *b)
    {
        const nfs_attr4 &a = n->attr4.attrs;
        return a.mtime_sec > b->mtime4_sec ||
               (a.mtime_sec == b->mtime4_sec && a.mtime_nsec > b->mtime4_nsec);
    }
    static char *verifier(nfs_cache_buf *b) { return b->verifier4; }
    static errinfo *read(nfs_fh_node *n, uint64_t off, uint32_t *count, char **data, uint32_t *eof,
                         const nfs_stateid *os)
    {
        uint32_t status = 0;
        return session(n) ? nfs_rpc_read_v4_minvers(n, off, count, data, eof, &status, os)
                          : nfs_rpc_read_v4(n, off, count, data, eof, &status, os);
    }
    static errinfo *write(nfs_fh_node *n, uint64_t off, uint32_t *count, const char *data,
                          uint32_t *stable, char *verf, const nfs_stateid *os)
    {
        uint32_t status = 0;
        return session(n) ? nfs_rpc_write_v4_minvers(n, off, count, data, stable, verf, &status, os)
                          : nfs_rpc_write_v4(n, off, count, data, stable, verf, &status, os);
    }
    // A version 4 WRITE result holds no file attributes, unlike version 3, so they are fetched
    // here; io_write_locked then compares the node's modification time with the buffer's. A
    // failure counts as a failure of the write.
    static errinfo *after_write(nfs_fh_node *n)
    {
        uint32_t status = 0;
        return session(n) ? nfs_rpc_getattr_v4_minvers(n, &status) : nfs_rpc_getattr_v4(n, &status);
    }
    static errinfo *commit(nfs_fh_node *n, uint64_t off, uint32_t count, char *verf)
    {
        uint32_t status = 0;
        return session(n) ? nfs_rpc_commit_v4_minvers(n, off, count, verf, &status)
                          : nfs_rpc_commit_v4(n, off, count, verf, &status);
    }
};

// Puts a buffer into the list at its place by offset.
void insert_sorted(nfs_fh_node *node, nfs_cache_buf *nb)
{
    nfs_cache_buf *prev = nullptr;
    nfs_cache_buf *at = node->buffers;
    // Equal offsets go behind the one already there, such as an empty buffer of length 0, which
    // lookup passes over.
    while (at && at->offset <= nb->offset) {
        prev = at;
        at = at->next;
    }
    nb->previous = prev;
    nb->next = at;
    if (at)
        at->previous = nb;
    if (prev)
        prev->next = nb;
    else
        node->buffers = nb;
    ++node->buffer_count;
}

// Hands back a buffer locked for the caller, with the cache mutex free again: either the valid or
// empty one that covers offset, or a new one starting there. Busy buffers make it sleep and start
// over, since the list may be different by then. Every other return is an error and leaves no
// buffer locked.
template <class V>
errinfo *lookup(nfs_fh_node *node, int64_t offset, uint64_t size, nfs_cache_buf **out)
{
    *out = nullptr;
    if (!node || !node->cache_mutex || !node->mutex || offset < 0 || size == 0)
        return sys_error(EINVAL);
    const uint64_t start = static_cast<uint64_t>(offset);
    // An end past 2^64 - 1 is held at the top instead of wrapping to a small number.
    const uint64_t end = start + size < start ? UINT64_MAX : start + size;
    for (;;) {
        if (V::expired(node)) {
            // Asked again under the locks, because another thread may have refreshed the
            // attributes meanwhile. This happens before the cache mutex is taken, which keeps the
            // lock order.
            qj_guard rg(node->conn ? node->conn->record_mutex : nullptr);
            qj_guard ng(node->mutex);
            if (V::expired(node))
                if (errinfo *err = V::refresh(node))
                    return err;
        }
        qj_mutex_lock(node->cache_mutex);
        // The mark is cleared before the sweep, so one set during it is not lost. A sweep that met
        // a busy buffer sets it again and the next lookup goes on with the work.
        if (take_stale(node) && !sweep(node))
            mark_stale(node);
        nfs_cache_buf *stop = nullptr;
        nfs_cache_buf *hint = nullptr;
        uint64_t preset = 0;
        for (nfs_cache_buf *b = node->buffers; b;) {
            nfs_cache_buf *next = b->next;
            // Left behind by nfs_cache_release or by a sweep that found it busy. It is skipped
            // before hint is set, so hint cannot point at a freed buffer.
            if (b->state == NFS_BUF_DISCARDED) {
                if (qj_mutex_trylock(b->mutex) == 0)
                    nfs_cache_detach(node, b, true);
                b = next;
                continue;
            }
            const uint64_t b_start = static_cast<uint64_t>(b->offset);
            hint = b;
            // The list is sorted, so nothing further on can overlap. With start 200 and end 300, a
            // buffer over 100 to 200 is passed, one at 250 stops the walk and one at 300 ends it.
            if (b_start >= end)
                break;
            if (b_start + b->length > start) {
                stop = b;
                break;
            }
            b = next;
        }
        if (stop) {
            const uint64_t b_start = static_cast<uint64_t>(stop->offset);
            if (b_start > start) {
                // The wanted range begins in a gap: the new buffer may reach only to the next one,
                // so buffers do not overlap. Start 200 with the next buffer at 250 gives 50.
                preset = b_start - start < size ? b_start - start : size;
            } else {
                // These states mean a server call is running, which takes longer than a mere copy
                // under the lock.
                bool wait_long = stop->state == NFS_BUF_REQUESTED ||
                                 stop->state == NFS_BUF_IN_PROGRESS;
                bool got = false;
                if (!wait_long && qj_mutex_trylock(stop->mutex) == 0) {
                    // The holder may have changed it before letting go.
                    if (stop->state == NFS_BUF_VALID || stop->state == NFS_BUF_EMPTY)
                        got = true;
                    else
                        qj_mutex_unlock(stop->mutex);
                }
                // Let go before sleeping, or the list would be blocked for other threads. A buffer
                // that was got stays in place through its own lock, which sweep and reclaim must
                // first obtain.
                qj_mutex_unlock(node->cache_mutex);
                if (got) {
                    *out = stop;
                    return nullptr;
                }
                qj_sleep_ms(wait_long ? NFS_CACHE_BUSY_WAIT_MS
                                      : static_cast<int>(LOCKED_WAIT_US / 1000));
                continue;
            }
        }
        nfs_cache_buf *nb = nullptr;
        errinfo *err = nfs_cache_new_buffer(node, offset, hint, &nb);
        if (err) {
            qj_mutex_unlock(node->cache_mutex);
            return err;
        }
        // Locked before it enters the list, so no other thread can take it before the caller has
        // filled it. Nobody else knows it yet, so this does not wait.
        qj_mutex_lock(nb->mutex);
        // Zero means no limit; cache_read and cache_write then use the full transfer size.
        nb->length = preset;
        insert_sorted(node, nb);
        if (Nfs_trace > 0)
            nfs_cache_dump(node);
        qj_mutex_unlock(node->cache_mutex);
        *out = nb;
        return nullptr;
    }
}

// Fills a locked buffer from its own offset, in as many READs as the server needs, and leaves it
// locked. Only a requested buffer is worked on; in another state the call returns success without
// any I/O. Afterwards length is what was really read, which may be less at the end of the file,
// even 0.
template <class V>
errinfo *io_read(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *os)
{
    NFS_TRACE(NFS_TRACE_DATA, "%s nfs_io_read%s '%s' %s:%lu\n", NFS_LIBNAME, V::tag, path_of(node),
              qj_int64str(buf->offset), ul(buf->length));
    if (buf->state != NFS_BUF_REQUESTED)
        return nullptr;
    buf->state = NFS_BUF_IN_PROGRESS;
    uint64_t got = 0;
    uint32_t eof = 0;
    errinfo *err = nullptr;
    while (!eof && got < buf->length && !err) {
        uint32_t count = clamp32(buf->length - got);
        char *data = nullptr;
        {
            io_scope scope(node);
            qj_guard g(node->mutex);
            err = V::read(node, static_cast<uint64_t>(buf->offset) + got, &count, &data, &eof, os);
        }
        // A count above what is left would make the copy below run past the block.
        if (!err && ((count == 0 && !eof) || (count > 0 && !data) || count > buf->length - got))
            err = sys_error(EIO);  // nothing moved short of the end: never loop on it
        if (err) {
            std::free(data);
            break;
        }
        if (count == 0) {
            std::free(data);
            break;
        }
        // One reply brought everything, so its block becomes the buffer's data without a copy.
        if (got == 0 && count == buf->length) {
            std::free(buf->data);
            buf->data = data;
            buf->capacity = count;
        } else {
            // Grown to the full length at the first partial reply, so later pieces find room. For
            // 100000 bytes, a reply of 65536 is followed by one of 34464 copied to position 65536.
            if (buf->capacity < buf->length || !buf->data) {
                auto *grown = static_cast<char *>(std::realloc(buf->data, buf->length));
                if (!grown) {
                    std::free(data);
                    err = sys_error(ENOMEM);
                    break;
                }
                buf->data = grown;
                buf->capacity = buf->length;
            }
            std::memcpy(buf->data + got, data, count);
            std::free(data);
        }
        got += count;
    }
    if (err) {
        // Kept in the buffer as well as returned, so that a later read finding the buffer empty
        // can report it; cache_read clears it when it reports the error itself.
        store_error(buf, err);
        buf->state = NFS_BUF_EMPTY;
        return err;
    }
    buf->length = got;
    qj_guard g(node->mutex);
    V::record_mtime(node, buf);
    // The counter only rises, so the smallest age marks the buffer whose last transfer lies
    // furthest back. A read served from the cache does not renew it.
    buf->age = ++node->io_count;
    buf->state = NFS_BUF_VALID;
    return nullptr;
}

// The write of a locked buffer in state 1; the buffer stays locked.
template <class V>
errinfo *io_write_locked(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable,
                         const nfs_stateid *os)
{
    NFS_TRACE(NFS_TRACE_DATA,
              V::tag[0] ? "%s nfs_io_write%s'%s' %s:%lu\n" : "%s nfs_io_write%s '%s' %s:%lu\n",
              NFS_LIBNAME, V::tag, path_of(node), qj_int64str(buf->offset), ul(buf->length));
    if (buf->state != NFS_BUF_REQUESTED)
        return nullptr;
    buf->state = NFS_BUF_IN_PROGRESS;
    // Each later piece asks for the level the server gave the one before.
    uint32_t carried = stable ? 1 : 0;
    uint64_t done = 0;
    // Any uncommitted reply of this pass leaves the buffer dirty, whatever
    // later replies say about their own bytes.
    bool unstable = false;
    bool have_verf = false;
    char first_verf[NFS4_VERIFIER_SIZE] = {};
    int restarts = 0;
    errinfo *err = nullptr;
    while (done < buf->length && !err) {
        uint32_t count = clamp32(buf->length - done);
        uint32_t committed = carried;
        char verf[NFS4_VERIFIER_SIZE] = {};
        {
            io_scope scope(node);
            qj_guard g(node->mutex);
            err = V::write(node, static_cast<uint64_t>(buf->offset) + done, &count,
                           buf->data + done, &committed, verf, os);
            if (!err)
                err = V::after_write(node);
        }
        // A reply that took nothing would keep the loop in place forever.
        if (!err && count == 0)
            err = sys_error(EIO);
        if (err)
            break;
        // The verifier of the last reply is the one flush compares with that of COMMIT.
        std::memcpy(V::verifier(buf), verf, sizeof verf);
        // Matters only when an earlier piece was uncommitted: committed pieces survive a restart.
        // If piece one came back under verifier A and piece two under B, writing begins again at
        // 0, now asking for stable storage, at most FLUSH_ROUNDS times.
        if (have_verf && unstable && std::memcmp(first_verf, verf, sizeof verf) != 0) {
            // The server restarted during the pass and lost the first part.
            if (++restarts > FLUSH_ROUNDS) {
                err = sys_error(EIO);
                break;
            }
            done = 0;
            carried = 1;
            unstable = false;
            have_verf = false;
            continue;
        }
        if (!have_verf) {
            std::memcpy(first_verf, verf, sizeof verf);
            have_verf = true;
        }
        if (!committed)
            unstable = true;
        carried = committed;
        done += count;
    }
    if (err) {
        store_error(buf, err);
        // The contents no longer count as cached. The dirty mark is left as it was, and
        // cache_write takes it out of the count when it reuses the buffer.
        buf->state = NFS_BUF_EMPTY;
        return err;
    }
    qj_guard g(node->mutex);
    // The count moves only when the mark changes, so it stays equal to the number of marked
    // buffers.
    if (unstable && !buf->dirty) {
        buf->dirty = 1;
        ++node->dirty_count;
    } else if (!unstable && buf->dirty) {
        buf->dirty = 0;
        --node->dirty_count;
    }
    // The recorded time never goes back. Flush later compares it with the node's time to see
    // whether the file changed after this write.
    if (V::newer(node, buf))
        V::record_mtime(node, buf);
    buf->age = ++node->io_count;
    buf->state = NFS_BUF_VALID;
    return nullptr;
}

template <class V>
errinfo *flush(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *os);

// Always unlocks the buffer, also on failure, and must do so before flushing, because a whole-file
// flush waits for the lock of each valid buffer and would wait for this thread itself. A failure
// of that flush is returned as this write's own.
template <class V>
errinfo *io_write(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable, const nfs_stateid *os)
{
    errinfo *err = io_write_locked<V>(node, buf, stable, os);
    qj_mutex_unlock(buf->mutex);
    if (err || Flush_depth > 0)
        return err;
    int32_t dirty = 0;
    {
        qj_guard g(node->mutex);
        dirty = node->dirty_count;
    }
    return dirty >= NFS_CACHE_FLUSH_DIRTY ? flush<V>(node, nullptr, os) : nullptr;
}

// Sends COMMIT until no buffer needs another round. A buffer whose verifier equals the reply's is
// clean; a different one means the server may have lost the data, so it is written again and one
// more COMMIT follows. With a null buf it covers the whole file and takes the cache mutex;
// otherwise the caller holds the buffer's lock and keeps it.
template <class V>
errinfo *flush(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *os)
{
    if (!node || !node->mutex || !node->cache_mutex)
        return sys_error(EINVAL);
    const bool whole = buf == nullptr;
    bool due = false;
    if (whole) {
        qj_guard g(node->mutex);
        due = node->dirty_count > 0;
    } else {
        due = buf->dirty != 0;
    }
    if (!due)
        return nullptr;
    // In a COMMIT, offset 0 with count 0 stands for the whole file.
    const uint64_t offset = whole ? 0 : static_cast<uint64_t>(buf->offset);
    const uint32_t count = whole ? 0 : clamp32(buf->length);
    if (whole) {
        ++Flush_depth;
        qj_mutex_lock(node->cache_mutex);
    }
    errinfo *err = nullptr;
    nfs_cache_buf *failed = nullptr;
    int rounds = 0;
    while (due && !err) {
        // Eight COMMITs are sent at most; needing a ninth ends in EIO.
        if (++rounds > FLUSH_ROUNDS) {
            err = sys_error(EIO);
            break;
        }
        char verf[NFS4_VERIFIER_SIZE] = {};
        {
            io_scope scope(node);
            qj_guard g(node->mutex);
            err = V::commit(node, offset, count, verf);
        }
        if (err)
            break;
        due = false;
        // One locked buffer; a whole-file flush lets go of it.
        auto look = [&](nfs_cache_buf *b) {
            if (b->state != NFS_BUF_VALID || !b->dirty)
                return;
            if (std::memcmp(V::verifier(b), verf, sizeof verf) == 0) {
                bool superseded = false;
                {
                    qj_guard g(node->mutex);
                    b->dirty = 0;
                    --node->dirty_count;
                    // The node's time has moved past the one recorded at the write, so the file
                    // changed since. The data is committed but may be outdated, and is dropped.
                    superseded = V::newer(node, b);
                }
                if (superseded) {
                    if (whole) {
                        nfs_cache_detach(node, b, true);
                        // The buffer has been freed; null keeps the unlock below away from it.
                        b = nullptr;
                    } else {
                        b->state = NFS_BUF_EMPTY;
                    }
                }
            } else if (!err) {
                // io_write_locked does nothing in any other state. After one failure no more
                // rewrites are tried, so there is at most one failed buffer.
                b->state = NFS_BUF_REQUESTED;
                errinfo *e = io_write_locked<V>(node, b, 1, os);
                if (e) {
                    err = e;
                    failed = b;
                } else {
                    due = true;
                }
            }
            // The failed one stays locked until it is discarded.
            if (whole && b && b != failed)
                qj_mutex_unlock(b->mutex);
        };
        if (!whole) {
            look(buf);
            continue;
        }
        for (nfs_cache_buf *b = node->buffers; b;) {
            nfs_cache_buf *next = b->next;
            // Buffers with I/O under way are passed by. Waiting for a lock under the cache mutex
            // cannot deadlock with a thread in nfs_cache_release, which only tries that mutex.
            // State and mark are read again once the lock is held.
            if (b->state == NFS_BUF_VALID) {
                qj_mutex_lock(b->mutex);
                if (b->state == NFS_BUF_VALID && b->dirty)
                    look(b);
                else
                    qj_mutex_unlock(b->mutex);
            }
            b = next;
        }
    }
    if (whole) {
        // Detaching unlocks it and takes its dirty mark out of the count, so its data is given up.
        if (failed)
            nfs_cache_detach(node, failed, true);
        qj_mutex_unlock(node->cache_mutex);
        --Flush_depth;
    }
    return err;
}

// Drops cached data after someone else changed the file (node mutex held).
void changed(nfs_fh_node *node)
{
    NFS_TRACE(NFS_TRACE_EXPIRY, "%s '%s' has been modified\n", NFS_LIBNAME, path_of(node));
    if (node->cache_mutex) {
        // The caller has the node mutex, which other threads take after the cache mutex; waiting
        // here could therefore deadlock. If this thread is in I/O on the node, the mutex is not
        // even tried and the next lookup does the sweep.
        if (Io_node != node && qj_mutex_trylock(node->cache_mutex) == 0) {
            if (!sweep(node))
                mark_stale(node);
            qj_mutex_unlock(node->cache_mutex);
        } else {
            mark_stale(node);
        }
    }
    for (nfs_fh_node *c = node->child; c; c = c->next)
        c->valid = 0;
}

// Serves one buffer's worth at most, so bytes can be below count without the end being reached;
// callers go on from there until eof is set. An empty buffer is filled first, a valid one is
// copied from directly.
template <class V>
errinfo *cache_read(nfs_fh_node *node, char *dest, uint64_t count, int64_t offset, uint64_t *bytes,
                    uint32_t *eof, const nfs_stateid *os)
{
    if (!bytes || !eof)
        return sys_error(EINVAL);
    *bytes = 0;
    *eof = 0;
    if (!node || (!dest && count > 0) || offset < 0)
        return sys_error(EINVAL);
    NFS_TRACE(NFS_TRACE_DATA, "%s nfs_cache_read%s '%s' %s:%lu\n", NFS_LIBNAME, V::tag,
              path_of(node), qj_int64str(offset), ul(count));
    // Is 0 when no transfer size is known, and lookup then refuses with EINVAL.
    const uint64_t size = nfs_cache_read_size(node);
    nfs_cache_buf *b = nullptr;
    if (errinfo *err = lookup<V>(node, offset, size, &b))
        return err;
    uint64_t file_size = 0;
    {
        // Read after lookup, which may have fetched new attributes.
        qj_guard g(node->mutex);
        file_size = V::size(node);
    }
    const uint64_t start = static_cast<uint64_t>(offset);
    if (start >= file_size) {
        nfs_cache_release(node, b);
        *eof = 1;
        return nullptr;
    }
    if (b->state == NFS_BUF_EMPTY) {
        if (has_error(b)) {
            // Handed out once; the next read asks the server again.
            errinfo *err = err_dup(&b->error);
            clear_error(b);
            qj_mutex_unlock(b->mutex);
            return err;
        }
        uint64_t want = size;
        // A length set by lookup is the gap before the next buffer: with a size of 65536 and a gap
        // of 4096, 4096 bytes are read.
        if (b->length != 0 && b->length < want)
            want = b->length;
        b->length = want;
        b->state = NFS_BUF_REQUESTED;
        errinfo *err = io_read<V>(node, b, os);
        if (err) {
            // Returned now, so not kept for a later read.
            clear_error(b);
            nfs_cache_release(node, b);
            return err;
        }
        if (b->length < want)
            *eof = 1;
        // Nothing was there to read. As 0 is below want, eof is already set, and the useless
        // buffer is given up.
        if (b->length == 0) {
            nfs_cache_release(node, b);
            return nullptr;
        }
        // The READ may have brought newer attributes, so the end test below needs the size again.
        qj_guard g(node->mutex);
        file_size = V::size(node);
    }
    const uint64_t b_start = static_cast<uint64_t>(b->offset);
    const uint64_t pos = start - b_start;
    uint64_t n = 0;
    if (pos < b->length) {
        // For a buffer at 0 of 65536 bytes, a read of 100000 at 4096 has pos 4096 and gets 61440.
        n = b->length - pos < count ? b->length - pos : count;
        std::memcpy(dest, b->data + pos, n);
    } else {
        *eof = 1;
    }
    *bytes = n;
    NFS_TRACE(NFS_TRACE_USE, "%s read cache for '%s' at %s:%lu count=%lu\n", NFS_LIBNAME,
              path_of(node), qj_int64str(b->offset), ul(b->length), ul(n));
    if (start + n >= file_size)
        *eof = 1;
    qj_mutex_unlock(b->mutex);
    return nullptr;
}

// Takes as much as fits one buffer and sends it before returning; callers repeat with the rest. On
// failure bytes stays 0, even if part of the data reached the server or only the flush that
// followed failed.
template <class V>
errinfo *cache_write(nfs_fh_node *node, const char *src, uint64_t count, int64_t offset,
                     uint32_t stable, uint64_t *bytes, const nfs_stateid *os)
{
    if (!bytes)
        return sys_error(EINVAL);
    *bytes = 0;
    if (!node || (!src && count > 0) || offset < 0)
        return sys_error(EINVAL);
    NFS_TRACE(NFS_TRACE_DATA, "%s nfs_cache_write%s '%s' %s:%lu\n", NFS_LIBNAME, V::tag,
              path_of(node), qj_int64str(offset), ul(count));
    if (count == 0)
        return nullptr;
    const uint64_t size = nfs_cache_write_size(node);
    nfs_cache_buf *b = nullptr;
    if (errinfo *err = lookup<V>(node, offset, size, &b))
        return err;
    const uint64_t start = static_cast<uint64_t>(offset);
    const uint64_t b_start = static_cast<uint64_t>(b->offset);
    uint64_t taken = 0;
    if (b->state == NFS_BUF_VALID && b->dirty) {
        const uint64_t pos = start - b_start;
        // The new bytes are laid over the old ones and the whole buffer is sent again, because its
        // other bytes are uncommitted and must remain available for a rewrite.
        taken = b->length - pos < count ? b->length - pos : count;
        std::memcpy(b->data + pos, src, taken);
    } else {
        taken = size < count ? size : count;
        // Never past the buffer's old end: the next buffer may begin there.
        if (b->length != 0) {
            // The buffer is about to start at the write's offset. For one over 0 to 65536 and a
            // write at 61440, room is 4096, however much the caller brought.
            const uint64_t room = b_start + b->length - start;
            if (room < taken)
                taken = room;
        }
        if (b->capacity < size || !b->data) {
            // A fresh block rather than realloc, since the old contents are not used. It gets the
            // full transfer size so that later writes can reuse it.
            auto *block = static_cast<char *>(std::malloc(size));
            if (!block) {
                nfs_cache_release(node, b);
                return sys_error(ENOMEM);
            }
            std::free(b->data);
            b->data = block;
            b->capacity = size;
        }
        // An empty buffer can still be marked dirty after a failed write; its old data is replaced
        // now, so it leaves the count.
        if (b->dirty) {
            qj_guard g(node->mutex);
            --node->dirty_count;
        }
        // With a zero time, the file's time after the write counts as newer and is recorded by
        // io_write_locked.
        b->mtime3_sec = b->mtime3_nsec = 0;
        b->mtime4_sec = 0;
        b->mtime4_nsec = 0;
        std::memset(b->verifier3, 0, sizeof b->verifier3);
        std::memset(b->verifier4, 0, sizeof b->verifier4);
        clear_error(b);
        b->age = 0;
        b->dirty = 0;
        std::memcpy(b->data, src, taken);
        // Moving the start keeps the list sorted, since the new offset lies within the buffer's
        // old span or equals its offset.
        b->offset = offset;
        b->length = taken;
    }
    b->state = NFS_BUF_REQUESTED;
    // Unlocks the buffer, so b must not be used after this; taken was kept apart for that reason.
    errinfo *err = io_write<V>(node, b, stable, os);
    if (!err)
        *bytes = taken;
    return err;
}

// The smaller of the connection's size and the root node's preferred size, where 0 means not set:
// 1048576 with 65536 gives 65536, 0 with 32768 gives 32768. Two zeros give 0.
uint64_t transfer_size(const nfs_fh_node *node, bool read)
{
    if (!node)
        return 0;
    uint64_t s = node->conn ? (read ? node->conn->read_size : node->conn->write_size) : 0;
    const nfs_fh_node *root = node->root ? node->root : node;
    const uint64_t pref = read ? root->fsinfo.rtpref : root->fsinfo.wtpref;
    if (pref != 0 && (s == 0 || pref < s))
        s = pref;
    return s > UINT32_MAX ? UINT32_MAX : s;
}

}  // namespace

uint64_t nfs_cache_read_size(nfs_fh_node *node)
{
    return transfer_size(node, true);
}

uint64_t nfs_cache_write_size(nfs_fh_node *node)
{
    return transfer_size(node, false);
}

errinfo *nfs_cache_lookup(nfs_fh_node *node, int64_t offset, uint64_t size, nfs_cache_buf **out)
{
    // Tested here because the template writes through out before it looks at anything else.
    if (!out)
        return sys_error(EINVAL);
    return lookup<v3>(node, offset, size, out);
}

errinfo *nfs_cache_lookup_v4(nfs_fh_node *node, int64_t offset, uint64_t size, nfs_cache_buf **out)
{
    if (!out)
        return sys_error(EINVAL);
    return lookup<v4>(node, offset, size, out);
}

// The buffer comes back unlocked and outside the list, so the caller, who holds the cache mutex,
// must lock and insert it. A reclaimed one brings its mutex along; only a newly allocated one
// needs its own.
errinfo *nfs_cache_new_buffer(nfs_fh_node *node, int64_t offset, nfs_cache_buf *hint,
                              nfs_cache_buf **out)
{
    *out = nullptr;
    nfs_cache_buf *b = nfs_cache_reclaim(node, offset, hint);
    if (!b) {
        b = static_cast<nfs_cache_buf *>(std::calloc(1, sizeof(nfs_cache_buf)));
        if (!b)
            return sys_error(ENOMEM);
        if (!(b->mutex = qj_mutex_new())) {
            std::free(b);
            return mutex_error("NFS data buffer");
        }
    }
    b->offset = offset;
    *out = b;
    return nullptr;
}

// Looks for a buffer to reuse, first at the start of a run of adjoining buffers that leads up to
// offset, as sequential access leaves behind, then by age once there are too many. Null means the
// caller has to allocate. The cache mutex must be held.
nfs_cache_buf *nfs_cache_reclaim(nfs_fh_node *node, int64_t offset, nfs_cache_buf *hint)
{
    nfs_cache_buf *got = nullptr;
    nfs_cache_buf *b = hint ? hint : node->buffers;
    int dir = 0;
    while (b) {
        const int64_t end = b->offset + static_cast<int64_t>(b->length);
        if (b->offset < offset && end >= offset)
            break;
        if (b->offset >= offset) {
            // A step back after a step forward would swing between two neighbours without end, so
            // the walk stops where it would turn.
            if (dir > 0 || !b->previous)
                break;
            dir = -1;
            b = b->previous;
        } else {
            if (dir < 0 || !b->next)
                break;
            dir = 1;
            b = b->next;
        }
    }
    if (b) {
        int32_t run = 1;
        nfs_cache_buf *r = b;
        // Counts back while each buffer ends where the next begins. With 64 KiB buffers at 0, 64
        // and 128 KiB and a new offset of 192 KiB, run is 3 and r is the one at 0.
        while (run < NFS_CACHE_RUN_LOOKBACK && r->previous &&
               r->previous->offset + static_cast<int64_t>(r->previous->length) == r->offset) {
            r = r->previous;
            ++run;
        }
        if (run >= NFS_CACHE_RUN_MIN && qj_mutex_trylock(r->mutex) == 0) {
            if (r->state == NFS_BUF_VALID && !r->dirty)
                got = nfs_cache_detach(node, r, false);
            else
                qj_mutex_unlock(r->mutex);
        }
    }
    // Only the single oldest buffer is considered. If it is busy or dirty nothing is reclaimed, so
    // the count can grow beyond NFS_CACHE_MAX_BUFFERS.
    if (!got && node->buffer_count > NFS_CACHE_MAX_BUFFERS) {
        nfs_cache_buf *oldest = nullptr;
        for (nfs_cache_buf *o = node->buffers; o; o = o->next)
            if (!oldest || o->age < oldest->age)
                oldest = o;
        if (oldest && qj_mutex_trylock(oldest->mutex) == 0) {
            if (!oldest->dirty)
                got = nfs_cache_detach(node, oldest, false);
            else
                qj_mutex_unlock(oldest->mutex);
        }
    }
    if (got) {
        // Mutex, block and capacity outlive the reset and spare new allocations; the error is
        // freed before zeroing would lose its pointers.
        qj_mutex *mutex = got->mutex;
        char *data = got->data;
        const uint64_t capacity = got->capacity;
        clear_error(got);
        std::memset(static_cast<void *>(got), 0, sizeof *got);
        got->mutex = mutex;
        got->data = data;
        got->capacity = capacity;
    }
    return got;
}

// The caller holds the buffer's lock, has set the state to requested, and still holds the lock
// afterwards.
errinfo *nfs_io_read(nfs_fh_node *node, nfs_cache_buf *buf)
{
    if (!node || !buf)
        return sys_error(EINVAL);
    return io_read<v3>(node, buf, nullptr);
}

errinfo *nfs_io_read_v4(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *open_state)
{
    if (!node || !buf)
        return sys_error(EINVAL);
    return io_read<v4>(node, buf, open_state);
}

// Unlike nfs_io_read, this returns with the buffer unlocked once both arguments are present.
errinfo *nfs_io_write(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable)
{
    if (!node || !buf)
        return sys_error(EINVAL);
    return io_write<v3>(node, buf, stable, nullptr);
}

errinfo *nfs_io_write_v4(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable,
                         const nfs_stateid *open_state)
{
    if (!node || !buf)
        return sys_error(EINVAL);
    return io_write<v4>(node, buf, stable, open_state);
}

errinfo *nfs_io_flush(nfs_fh_node *node, nfs_cache_buf *buf)
{
    return flush<v3>(node, buf, nullptr);
}

errinfo *nfs_io_flush_v4(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *open_state)
{
    return flush<v4>(node, buf, open_state);
}

errinfo *nfs_cache_read(nfs_fh_node *node, char *dest, uint64_t count, int64_t offset,
                        uint64_t *bytes, uint32_t *eof)
{
    return cache_read<v3>(node, dest, count, offset, bytes, eof, nullptr);
}

errinfo *nfs_cache_read_v4(nfs_fh_node *node, char *dest, uint64_t count, int64_t offset,
                           uint64_t *bytes, uint32_t *eof, const nfs_stateid *open_state)
{
    return cache_read<v4>(node, dest, count, offset, bytes, eof, open_state);
}

errinfo *nfs_cache_write(nfs_fh_node *node, const char *src, uint64_t count, int64_t offset,
                         uint32_t stable, uint64_t *bytes)
{
    return cache_write<v3>(node, src, count, offset, stable, bytes, nullptr);
}

errinfo *nfs_cache_write_v4(nfs_fh_node *node, const char *src, uint64_t count, int64_t offset,
                            uint32_t stable, uint64_t *bytes, const nfs_stateid *open_state)
{
    return cache_write<v4>(node, src, count, offset, stable, bytes, open_state);
}

// Compares the state before the operation, when given, with the cached one, so that this client's
// own change is not taken for another's. Cached size 100 and a write that makes it 150: before
// says 100 and the data stays; with after alone, 150 differs and the data is dropped. The node
// mutex must be held.
void nfs_cache_consistency(nfs_fh_node *node, const fattr3 *after, const wcc_attr3 *before)
{
    if (!node || (!after && !before))
        return;
    const fattr3 &cached = node->attr3.attrs;
    const uint64_t size = before ? before->size : after->size;
    const nfstime3 &mtime = before ? before->mtime : after->mtime;
    if (size != cached.size || mtime.seconds != cached.mtime.seconds ||
        mtime.nseconds != cached.mtime.nseconds)
        changed(node);
    // Stored only after the comparison, because cached refers to this same record. Without after,
    // the old attributes and their time remain.
    if (after) {
        const int64_t now = qj_time(nullptr);
        node->last_use = now;
        node->attr3.time = now;
        node->attr3.attrs = *after;
    }
}

void nfs_cache_consistency_v4(nfs_fh_node *node, const nfs_attr4 *after, const nfs_attr4 *before)
{
    if (!node || (!after && !before))
        return;
    const nfs_attr4 &cached = node->attr4.attrs;
    // As in version 3, the earlier state is preferred; here both come as full attribute records.
    const nfs_attr4 &cmp = before ? *before : *after;
    if (cmp.size != cached.size || cmp.mtime_sec != cached.mtime_sec ||
        cmp.mtime_nsec != cached.mtime_nsec)
        changed(node);
    if (after) {
        const int64_t now = qj_time(nullptr);
        node->last_use = now;
        node->attr4.time = now;
        node->attr4.attrs = *after;
    }
}

void nfs_cache_release(nfs_fh_node *node, nfs_cache_buf *buf)
{
    if (!node || !buf)
        return;
    // Only tried, because the caller holds the buffer's lock and a flush takes the two in the
    // other order. If the mutex is busy, the buffer is marked and unlocked, and a later lookup or
    // sweep destroys it.
    if (qj_mutex_trylock(node->cache_mutex) == 0) {
        nfs_cache_detach(node, buf, true);
        qj_mutex_unlock(node->cache_mutex);
    } else {
        buf->state = NFS_BUF_DISCARDED;
        qj_mutex_unlock(buf->mutex);
    }
}

// Needs the buffer locked and the cache mutex held. It may unlock before unlinking because other
// threads find buffers through the list under that mutex. With destroy false the unlinked buffer
// goes to the caller, who then owns it.
nfs_cache_buf *nfs_cache_detach(nfs_fh_node *node, nfs_cache_buf *buf, bool destroy)
{
    if (!buf)
        return nullptr;
    buf->state = NFS_BUF_DISCARDED;
    qj_mutex_unlock(buf->mutex);
    // A sole buffer has no neighbours but is the list's head; one that matches none of these is
    // not listed, and the counts are left alone.
    if (node && (buf->previous || buf->next || node->buffers == buf)) {
        --node->buffer_count;
        if (buf->previous)
            buf->previous->next = buf->next;
        else
            node->buffers = buf->next;
        if (buf->next)
            buf->next->previous = buf->previous;
        buf->previous = buf->next = nullptr;
        if (buf->dirty) {
            // A dirty buffer leaves only when its data is given up.
            buf->dirty = 0;
            qj_guard g(node->mutex);
            --node->dirty_count;
        }
        if (Nfs_trace > 0)
            nfs_cache_dump(node);
    }
    if (destroy) {
        nfs_cache_destroy(buf);
        return nullptr;
    }
    return buf;
}

// The buffer must be out of the list and its mutex unlocked, since both are freed with it.
void nfs_cache_destroy(nfs_cache_buf *buf)
{
    if (!buf)
        return;
    NFS_TRACE(NFS_TRACE_USE, "nfs_cache_destroy: freeing buf: %p\n",
              static_cast<void *>(buf->data));
    std::free(buf->data);
    err_free(&buf->error);
    if (buf->mutex)
        qj_mutex_destroy(buf->mutex);
    std::free(buf);
}

void nfs_cache_dump(nfs_fh_node *node)
{
    // Callers test only for a nonzero trace level; the exact flag is decided here.
    if (!node || !(Nfs_trace & NFS_TRACE_USE))
        return;
    NFS_TRACE(NFS_TRACE_USE, "%s cache buffers for '%s' (%d buffers, %d dirty):\n", NFS_LIBNAME,
              path_of(node), node->buffer_count, node->dirty_count);
    for (nfs_cache_buf *b = node->buffers; b; b = b->next)
        NFS_TRACE(NFS_TRACE_USE, "    %s:%lu size=%lu age=%d dirty=%s\n", qj_int64str(b->offset),
                  ul(b->length), ul(b->capacity), b->age, b->dirty ? "<TRUE>" : "<FALSE>");
}

// Takes no locks and sends no COMMIT, so no other thread may be using the node, and dirty data
// that matters must be flushed beforehand.
void nfs_cache_free_all(nfs_fh_node *node)
{
    if (!node)
        return;
    nfs_cache_buf *b = node->buffers;
    node->buffers = nullptr;
    while (b) {
        nfs_cache_buf *next = b->next;
        nfs_cache_destroy(b);
        b = next;
    }
    node->buffer_count = 0;
    node->dirty_count = 0;
}
