// Read-size tuning of large file reads, the tuned module read and the raw-device data buffer.
#include "qvr/lib/asm/walk/asm_readsize.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"

// Finds a good block size for large file reads while the read itself is under way, so the measured
// bytes are the caller's data. file_tuned_read is the entry: it asks isQrsTuningPossible, runs
// readFileAndTuneQRS on the thread's record and stores the outcome as the thread's read size. Once
// the record is marked done, later reads go plain. rawasm_alloc_buffer takes the same read size as
// a lower bound for its buffer. The record and the buffer are thread-local, so no locking is
// needed.
int Qvr_read_size_tuning_enabled = 1;

namespace {

thread_local qrs_tuning Tuning{};

// holder is the allocation that gets freed; data points into it and is what rawasm_buffer hands
// out, so callers must not free that pointer.
struct raw_buffer {
    char *holder = nullptr;
    char *data = nullptr;
    uint32_t length = 0;
    uint64_t kept = 131072;
    ~raw_buffer() { std::free(holder); }
};
thread_local raw_buffer Raw;

// A read interrupted by a signal is repeated. Other errors return -1 with errno intact, and a
// short count is passed on as it is.
long plain_read(fhandle_t *f, void *buf, size_t n)
{
    for (;;) {
        const ssize_t r = ::read(f->fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

}  // namespace

qrs_tuning *qrs_tuning_state()
{
    return &Tuning;
}

// File and request must both reach 8 MiB. From a 64 KiB read size, the priming read of 256 KiB and
// rounds of 256 KiB, 512 KiB, 1, 2 and 4 MiB add up to exactly that, so a full climb to 1 MiB
// fits.
int isQrsTuningPossible(uint64_t read_size, const qrs_tuning *st, uint64_t file_size,
                        uint64_t request)
{
    return file_size > 0x7FFFFF && st && !st->done && request > 0x7FFFFF &&
                   Qvr_read_size_tuning_enabled && read_size < 0x100000
               ? 1
               : 0;
}

long readFileAndTuneQRS(fhandle_t *f, void *buf, size_t request, uint32_t *read_size,
                        qrs_tuning *st, qrs_reader_fn reader)
{
    auto *out = static_cast<unsigned char *>(buf);
    DPRINTF(3, "readFileAndTuneQRS: Qvr_read_size: before tuning = %ld bytes.\n",
            static_cast<long>(*read_size));
    st->total = 0;
    if (!st->started) {
        // There is no earlier round to compare with, so a huge time lets the first one pass.
        st->previous_time = 0x7FFFFFFF;
        uint32_t b = *read_size ? *read_size : 1;
        uint32_t p = 1;
        // Rounds up to a power of two, capped at 1 MiB: 100000 gives 131072.
        while (p < b && p < 0x100000)
            p <<= 1;
        st->block = static_cast<int32_t>(p);
        st->rounds = 4;
        const size_t prime = static_cast<size_t>(st->rounds) * static_cast<size_t>(st->block);
        if (prime > request) {
            st->done = 1;  // no room to measure in
        } else {
            const long got = reader(f, out, prime);
            if (got < 0)
                return got;
            st->total = got;
            // started stays 0 after a short priming read, so the next call primes again.
            if (static_cast<size_t>(got) < prime)
                return static_cast<long>(st->total);
            st->started = 1;
        }
    }
    while (!st->done) {
        const size_t step = static_cast<size_t>(st->block);
        // A round that could overrun the caller's buffer is not begun; the bytes still wanted are
        // read after the loop.
        if (static_cast<uint64_t>(st->total) + step * static_cast<size_t>(st->rounds) > request) {
            st->done = 1;
            break;
        }
        const int64_t t0 = qj_monotonic_us();
        for (int i = 0; i < st->rounds; ++i) {
            const long got = reader(f, out + st->total, step);
            // Bytes already in the buffer outrank the error: their count is returned, and the
            // error shows only if nothing was read.
            if (got < 0) {
                st->done = 1;
                return st->total > 0 ? static_cast<long>(st->total) : got;
            }
            st->total += got;
            if (static_cast<size_t>(got) < step) {
                st->done = 1;
                return static_cast<long>(st->total);
            }
        }
        st->round_time = qj_monotonic_us() - t0;
        DPRINTF(
            5,
            "Qvr_read_size: readTime = %ld micro sec for %ld x %ld [ = %ld] bytes.  prev read time for half "
            "this data size = %lu [x 2 = %lu]\n",
            static_cast<long>(st->round_time), static_cast<long>(st->block),
            static_cast<long>(st->rounds), static_cast<long>(st->block) * st->rounds,
            static_cast<unsigned long>(st->previous_time),
            2ul * static_cast<unsigned long>(st->previous_time));
        // Double the data may take up to double the time. After a round of 1000 microseconds, 2000
        // is accepted and 2001 ends the tuning, leaving the last accepted size in *read_size.
        if (2 * static_cast<uint64_t>(st->previous_time) < static_cast<uint64_t>(st->round_time)) {
            st->done = 1;
        } else {
            if (*read_size < static_cast<uint32_t>(st->block)) {
                *read_size = static_cast<uint32_t>(st->block);
                DPRINTF(5, "Qvr_read_size: setting it to %ld bytes.\n",
                        static_cast<long>(*read_size));
            }
            if (st->block < 0x100000) {
                st->previous_time = st->round_time;
                st->block *= 2;
            } else {
                st->done = 1;
            }
        }
        DPRINTF(5, "Qvr_read_size: during tuning = %ld bytes.\n", static_cast<long>(*read_size));
    }
    DPRINTF(3, "Qvr_read_size: after tuning = %ld bytes.\n", static_cast<long>(*read_size));
    if (static_cast<uint64_t>(st->total) < request) {
        const long got = reader(f, out + st->total, request - static_cast<size_t>(st->total));
        if (got > 0)
            st->total += got;
        else if (got < 0 && st->total == 0)
            return got;
    }
    return static_cast<long>(st->total);
}

long file_tuned_read(fhandle_t *f, void *buf, size_t n)
{
    qvr_t *q = get_qvr_t_varp();
    const uint32_t rs = q->read_size ? q->read_size : 65536;
    const uint64_t size = f->st.st_size > 0 ? static_cast<uint64_t>(f->st.st_size) : 0;
    if (isQrsTuningPossible(rs, &Tuning, size, n)) {
        uint32_t tuned = rs;
        const long got = readFileAndTuneQRS(f, buf, n, &tuned, &Tuning, plain_read);
        // Stored even when the read failed. A thread read size of 0 becomes at least 65536 here.
        q->read_size = tuned;
        return got;
    }
    return plain_read(f, buf, n);
}

// alloc_buffer gets the addresses of the thread's pointers and may replace them, so fetch
// rawasm_buffer again after this call.
int rawasm_alloc_buffer()
{
    const uint32_t rs = get_qvr_t_varp()->read_size;
    if (rs > Raw.kept)
        Raw.kept = rs;
    if (!alloc_buffer(Raw.kept + 56, &Raw.holder, &Raw.data, &Raw.length)) {
        asm_post(87313, 15000 + ENOMEM, false,
                 "Unable to allocate %lu byte memory for rawasm: %s\n", ARGDESC_LONG,
                 asm_num(static_cast<long long>(Raw.kept)), ARGDESC_ERRSTR, std::strerror(ENOMEM));
        return 0;
    }
    // The 56 bytes stay slack: keeping the whole length would grow the
    // buffer again at every call.
    return 1;
}

unsigned char *rawasm_buffer(uint64_t *length)
{
    if (length)
        *length = Raw.data ? Raw.length : 0;
    return reinterpret_cast<unsigned char *>(Raw.data);
}

uint64_t rawasm_kept_size()
{
    return Raw.kept;
}
