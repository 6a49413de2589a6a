// The director's side of the multi-stream pipes and their two transports.
#include "backup/save/multistream/mbs_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/save/multistream/pss_options.h"
#include "backup/save/common/save_num.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

unsigned long tid()
{
    return static_cast<unsigned long>(pthread_self());
}

// Changes the one flag and keeps the others; when the flags cannot be read the descriptor stays as
// it is.
void set_blocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// With XDR_FREE the same routine that decodes an item releases the memory its decoding allocated.
void free_item(mbs_item *item)
{
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_mbs_item(&x, item);
}

// Unsigned subtraction stays right when e_seq wraps: e_seq 1 with e_lastack 4294967295 gives 2.
uint32_t outstanding(const mbs_emitter *e)
{
    return e->e_seq - e->e_lastack;
}

// The send stream of the transport in use, made on first use; absent on failure.
XDR *send_stream(mbs_emitter *e)
{
    if (PSS_timeout) {
        // The buffer pointer doubles as the mark that e_outmem exists. The write end becomes
        // non-blocking here, once, and stays so until request_shutdown_emitter().
        if (!e->e_outbuf) {
            e->e_outbuf = static_cast<char *>(malloc(MBS_OUTBUF_SIZE));
            if (!e->e_outbuf)
                return nullptr;
            __qjmo_xdrmem_create(&e->e_outmem, e->e_outbuf, MBS_OUTBUF_SIZE, XDR_ENCODE);
            set_blocking(e->fd_d2e[1], false);
        }
        // Rewinding for each message makes the stream position after encoding equal to the length
        // that xdr_flush_nonblock_msg() has to write.
        XDR_SETPOS(&e->e_outmem, 0);
        return &e->e_outmem;
    }
    if (!e->e_out_made) {
        if (!xdrfd_create(&e->e_out, e->fd_d2e[1], XDR_ENCODE))
            return nullptr;
        e->e_out_made = 1;
    }
    return &e->e_out;
}

int send_encoded(mbs_emitter *e, XDR *x)
{
    if (PSS_timeout)
        return xdr_flush_nonblock_msg(e, x);
    return XDR_CONTROL(x, XDR_CTL_FLUSH, nullptr) ? 1 : 0;
}

// The stream is kept for the record's life because it can hold bytes already taken from the pipe;
// a fresh stream on the same descriptor would lose them.
XDR *recv_stream(mbs_emitter *e)
{
    if (!e->e_in_made) {
        if (!xdrfd_create(&e->e_in, e->fd_e2d[0], XDR_DECODE))
            return nullptr;
        e->e_in_made = 1;
    }
    return &e->e_in;
}

// With time-outs on, waits until fd is readable or the stream holds data.
bool wait_readable(int line, XDR *x, int fd)
{
    if (!PSS_timeout)
        return true;
    fd_set readset, errset;
    FD_ZERO(&readset);
    FD_SET(fd, &readset);
    // A result of 0 means that the stream already holds data. A positive one can also come from
    // errset alone, hence the test of readset. Passing no interrupted flag makes the wait go on
    // after a signal.
    const int r = pre_read_peek_block_timeout_retry(line, x, fd + 1, &readset, &errset, nullptr);
    return r == 0 || (r > 0 && FD_ISSET(fd, &readset));
}

uint32_t buffered(XDR *x)
{
    return x->x_ops->x_peekavail ? x->x_ops->x_peekavail(x) : 0;
}

void post_timeout(int64_t elapsed)
{
    save_num_buf m;
    msg_print(125797, 55000, MSG_STDERR,
              "DPSS save point backup has timed out after %d minutes of internal operation "
              "inactivity.",
              ARGDESC_INT, save_num(m, elapsed / 60));
}

}  // namespace

void mbs_emitter_init(mbs_emitter *e)
{
    *e = mbs_emitter{};
    // Zero is a valid descriptor, so the ends that do not exist are marked -1 for the tests made
    // before they are used.
    e->e_pid = -1;
    e->fd_d2e[0] = e->fd_d2e[1] = e->fd_e2d[0] = e->fd_e2d[1] = -1;
}

// The memory stream is destroyed before the buffer under it is freed. Clearing the pointers and
// marks makes a second call harmless and lets the streams be made anew on next use.
void mbs_emitter_free_streams(mbs_emitter *e)
{
    if (e->e_in_made)
        XDR_DESTROY(&e->e_in);
    if (e->e_out_made)
        XDR_DESTROY(&e->e_out);
    if (e->e_outbuf)
        XDR_DESTROY(&e->e_outmem);
    free(e->e_outbuf);
    free(e->e_hashes);
    e->e_outbuf = nullptr;
    e->e_hashes = nullptr;
    e->e_nhashes = e->e_hashcap = 0;
    e->e_in_made = e->e_out_made = 0;
}

int emit_another(mbs_emitter *e, const mbs_item *item)
{
    XDR *x = send_stream(e);
    if (!x)
        return 0;
    // A shallow copy carries the sequence number, so the caller's item stays unchanged and keeps
    // its name.
    mbs_item msg{};
    if (item->mbstype == MBS_KEEPALIVE) {
        msg.mbstype = MBS_KEEPALIVE;
    } else if (item->u.file.name) {
        msg = *item;
        // The number is taken before the send, so a failed send still leaves e_seq raised.
        // Keep-alives and the nameless item take no number, and no acknowledgement is awaited for
        // them.
        msg.u.file.number = ++e->e_seq;
        DPRINTF(9, "emit_another() (tid:%lu): Emitter pid_%u file ++e_seq=%u sc_name=%s\n", tid(),
                static_cast<unsigned>(e->e_pid), e->e_seq, msg.u.file.name);
    } else {
        msg.mbstype = 6;
    }
    bool_t more = TRUE;
    if (!__qjmo_xdr_bool(x, &more) || !xdr_mbs_item(x, &msg))
        return 0;
    return send_encoded(e, x);
}

// A lone FALSE, where a message would have TRUE and an item, ends the sequence. It encodes to 4
// bytes, the shortest message xdr_flush_nonblock_msg() accepts.
int request_shutdown_emitter(mbs_emitter *e)
{
    XDR *x = send_stream(e);
    bool_t more = FALSE;
    const int ok = x && __qjmo_xdr_bool(x, &more) && send_encoded(e, x);
    set_blocking(e->fd_d2e[1], true);
    if (!ok)
        DPRINTF(0, "request_shutdown_emitter() (tid:%lu): ERROR\n", tid());
    return ok ? 1 : 0;
}

int xdr_flush_nonblock_msg(mbs_emitter *e, XDR *stream)
{
    const uint32_t len = XDR_GETPOS(stream);
    if (len < 4) {
        DPRINTF(0, "xdr_flush_nonblock_msg() (tid:%lu): left %d < BYTES_PER_XDR_UNIT ERROR\n",
                tid(), static_cast<int>(len));
        return 0;
    }
    // The bytes come from e_outbuf and just the length from stream, so stream has to be the
    // record's own e_outmem, rewound before encoding.
    const char *at = e->e_outbuf;
    size_t left = len;
    const int64_t start = qj_time(nullptr);
    for (;;) {
        errno = 0;
        const ssize_t n = write(e->fd_d2e[1], at, left);
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        const int64_t now = qj_time(nullptr);
        if (Quit || n == 0 ||
            (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != ENOMEM && err != EINPROGRESS)) {
            perror("errnostr");
            DPRINTF(0,
                    "xdr_flush_nonblock_msg() (tid:%lu): Quit, rc==0 EOF, or "
                    "!ERRNO_NONBLOCK(errno)=%d error other than EAGAIN or equivalent\n",
                    tid(), err);
            return 0;
        }
        if (n > 0) {
            left -= static_cast<size_t>(n);
            at += n;
            if (left == 0)
                return 1;
        }
        // The limit counts from the start of the message, and partial writes do not renew it. With
        // Macro_timeout_mins 30 a message not fully written after 1800 seconds fails.
        if (now - start >= static_cast<int64_t>(Macro_timeout_mins) * 60) {
            post_timeout(now - start);
            DPRINTF(
                0,
                "xdr_flush_nonblock_msg() (tid:%lu): DPSS internal operation write pipe "
                "inactivity timeout after %d minutes (actual %d minutes), so aborting the backup\n",
                tid(), Macro_timeout_mins, static_cast<int>((now - start) / 60));
            return 0;
        }
        // The pause is for a pipe that took nothing; after a partial write the rest is tried at
        // once.
        if (n < 0)
            qj_sleep_ms(100);
    }
}

int pre_read_peek_block_timeout_retry(int caller_line, XDR *stream, int nfds, fd_set *readset,
                                      fd_set *errset, int *interrupted)
{
    if (!PSS_timeout) {
        DPRINTF(0,
                "pre_read_peek_block_timeout_retry() (tid:%lu): called at line %d without "
                "time-outs\n",
                tid(), caller_line);
        if (errset)
            FD_ZERO(errset);
        if (interrupted)
            *interrupted = 0;
        return -1;
    }
    if (nfds == 0 || !readset || !errset) {
        DPRINTF(0, "pre_read_peek_block_timeout_retry() (tid:%lu): ERROR: invalid input\n", tid());
        return -1;
    }
    // More than 3 bytes means at least one whole XDR unit. Those bytes have left the pipe, so
    // select would not report them and the wait could last until the time-out.
    if (stream && buffered(stream) > 3) {
        FD_ZERO(errset);
        if (interrupted)
            *interrupted = 0;
        return 0;
    }
    // Select overwrites the sets it is given, so each pass restores them from this copy.
    const fd_set wanted = *readset;
    const int64_t start = qj_time(nullptr);
    for (;;) {
        *readset = wanted;
        *errset = wanted;
        const timeval slice{120, 0};
        const int r = qj_select(nfds, readset, nullptr, errset, &slice);
        const int err = errno;
        const int64_t now = qj_time(nullptr);
        if (Quit) {
            msg_print(125796, 51000, MSG_STDERR, "The DPSS backup has been cancelled.");
            return -1;
        }
        // Checked between slices and before the result of select is looked at. With a limit of 5
        // minutes and nothing arriving, the passes end at 120, 240 and 360 seconds, and the third
        // one reports the time-out.
        if (now - start >= static_cast<int64_t>(Macro_timeout_mins) * 60) {
            post_timeout(now - start);
            DPRINTF(0,
                    "pre_read_peek_block_timeout_retry() (tid:%lu): DPSS internal operation read "
                    "pipe inactivity timeout after %d minutes (actual %d minutes), so aborting "
                    "the backup\n",
                    tid(), Macro_timeout_mins, static_cast<int>((now - start) / 60));
            return -1;
        }
        // A caller that passes interrupted gets control back after a signal and can look at its
        // state again; for others the wait resumes with the same start time.
        if (r < 0 && err == EINTR) {
            if (interrupted) {
                *interrupted = 1;
                return -1;
            }
            continue;
        }
        if (r < 0) {
            perror("do_mbs() qj_select() error");
            return -1;
        }
        if (r > 0)
            return r;
    }
}

int event_read(mbs_emitter *e, int wait)
{
    // Reading with nothing due could block, or take the MBS_ALLDONE message that
    // shutdown_emitter() expects to read itself.
    if (outstanding(e) == 0) {
        e->e_lastactivity = qj_time(nullptr);
        DPRINTF(5,
                "event_read(): no-op as no outstanding Ei file-done acks (MBS_EMITTERDONE msgs)\n");
        return 1;
    }
    if (outstanding(e) >= 100)
        DPRINTF(9, "event_read(): >= 100 outstanding acks (%u)\n", outstanding(e));
    XDR *x = recv_stream(e);
    if (!x)
        return 0;
    if (PSS_timeout && wait && !wait_readable(__LINE__, x, e->fd_e2d[0]))
        return 0;
    // The descriptor is expected to be readable by now, so a stream that still has nothing
    // available after trying to fill counts as a failed read.
    if (PSS_timeout && buffered(x) == 0) {
        XDR_GETPOS(x);
        if (x->x_ops->x_getavail(x) == 0) {
            DPRINTF(1, "event_read(): xdr_getpos() post-select() unblock failure to fill buffer "
                       "partially/fully error\n");
            return 0;
        }
    }
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return 0;
        if (!more)
            return 1;
        mbs_item item{};
        const bool ok = xdr_mbs_item(x, &item);
        const int32_t kind = item.mbstype;
        if (ok && kind == MBS_EMITTERDONE) {
            const uint32_t ack = item.u.number;
            if (ack == e->e_lastack) {
                // A repeated acknowledgement: this save point cannot trust its
                // emitter any more, the other save points go on.
                DPRINTF(1, "event_read(): ERROR: out of seq ack %u from child pid %d\n", ack,
                        static_cast<int>(e->e_pid));
                return 0;
            }
            // An acknowledgement covers everything up to its number: with e_seq 10 and e_lastack
            // 4, receiving 7 leaves 3 outstanding.
            e->e_lastack = ack;
            e->e_lastactivity = qj_time(nullptr);
            if (outstanding(e) == 0)
                return 1;
            // Another message is read when at least 4 bytes, enough for its leading marker, are at
            // hand. Otherwise the call returns rather than wait for an emitter that is still
            // working.
            if (PSS_timeout) {
                if (buffered(x) > 3)
                    continue;
                return 1;
            }
            XDR_GETPOS(x);
            if (x->x_ops->x_getavail(x) >= 4)
                continue;
            return 1;
        }
        free_item(&item);
        // A keep-alive counts as success without moving e_lastack, so a caller waiting for
        // acknowledgements has to call again. The kind was copied earlier because the item is
        // freed by now.
        if (ok && kind == MBS_KEEPALIVE) {
            e->e_lastactivity = qj_time(nullptr);
            return 1;
        }
        if (ok && kind == MBS_ALLDONE)
            DPRINTF(1,
                    "event_read() (tid:%lu): ERROR: received unexpected MBS_ALLDONE from child pid "
                    "%d\n",
                    tid(), static_cast<int>(e->e_pid));
        else
            DPRINTF(1,
                    "event_read() (tid:%lu): ERROR: not MBS_EMITTERDONE and not MBS_KEEPALIVE, so "
                    "suspect error, ok %d, type %d\n",
                    tid(), ok ? 1 : 0, kind);
        return 0;
    }
}

int get_mbs_version(mbs_emitter *e, mbs_item *item)
{
    XDR *x = recv_stream(e);
    *item = mbs_item{};
    bool_t more = FALSE;
    if (x && wait_readable(__LINE__, x, e->fd_e2d[0]) && __qjmo_xdr_bool(x, &more) && more &&
        xdr_mbs_item(x, item) && item->mbstype == MBS_VERSION)
        return 1;
    DPRINTF(0, "get_mbs_version() (tid:%lu): ERROR\n", tid());
    // A partly decoded item is released and cleared, so the caller's own free afterwards finds
    // nothing left to release.
    free_item(item);
    *item = mbs_item{};
    return 0;
}

int shutdown_emitter(mbs_emitter *e)
{
    set_blocking(e->fd_e2d[0], true);
    // A successful event_read() may have brought just a keep-alive, so the loop tests the numbers
    // and not the number of calls.
    while (e->e_lastack < e->e_seq) {
        if (!event_read(e, 1)) {
            DPRINTF(0, "shutdown_emitter() (tid:%lu): ERROR: event_read() error\n", tid());
            return 0;
        }
    }
    XDR *x = recv_stream(e);
    mbs_item item{};
    bool_t more = FALSE;
    int ok = 0;
    if (x && wait_readable(__LINE__, x, e->fd_e2d[0]) && __qjmo_xdr_bool(x, &more) && more &&
        xdr_mbs_item(x, &item) && item.mbstype == MBS_ALLDONE) {
        e->e_bytes = item.u.counters[0];
        e->e_files = item.u.counters[1];
        bool_t closing = FALSE;
        // Takes the closing marker off the stream. Its result is not examined; success rests on
        // the totals already read.
        __qjmo_xdr_bool(x, &closing);
        ok = 1;
    } else {
        DPRINTF(0, "shutdown_emitter() (tid:%lu): ERROR\n", tid());
    }
    free_item(&item);
    return ok;
}

int scout_another(int fd, XDR *stream, mbs_item *item)
{
    if (!item) {
        DPRINTF(1, "ERROR: Bad null item ptr input ...\n");
        return 0;
    }
    *item = mbs_item{};
    if (!wait_readable(__LINE__, stream, fd))
        return 0;
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(stream, &more)) {
            DPRINTF(1, "ERROR: xdr_bool() read from scout failed\n");
            return 0;
        }
        // The item is decoded before the marker is judged, because the scout's end marker is
        // followed by an item too, which must be MBS_NONE.
        const bool ok = xdr_mbs_item(stream, item);
        if (!more) {
            DPRINTF(7, "No more files indication from scout\n");
            if (ok && item->mbstype == MBS_NONE) {
                // The end is reported with a null name, which is how a caller tells it from a
                // file, as both return 1.
                free(item->u.file.name);
                item->u.file.name = nullptr;
                return 1;
            }
            free_item(item);
            *item = mbs_item{};
            return 0;
        }
        if (ok && item->mbstype >= MBS_FNAME && item->mbstype <= MBS_KEEPALIVE)
            return 1;
        DPRINTF(7, "xdr_mbs_item(invalid item type %d) read from scout failed ... retrying reads\n",
                item->mbstype);
        // An item of another kind that decoded fully leaves the stream at the next message, so
        // reading goes on. After a failed decode the position is unknown and the call gives up.
        free_item(item);
        *item = mbs_item{};
        if (!ok)
            return 0;
    }
}
