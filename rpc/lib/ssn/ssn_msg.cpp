// Message sessions: sending in ticket order with per-flush sealing, and
// receiving with delivery of unrelated messages to their handlers.
//
// State (msgssn, one per session; one receiving thread at a time):
// - bodylen / consumed: length of the body being read (the 20-byte prefix
//   while reading_header) and the bytes the receive stream rx has delivered
//   of it; consumed is rx's byte counter. read_cb never hands rx more than
//   bodylen - consumed, so a decoder cannot read into the next message.
//   m_getmsg_varp sets both per message; decode_body gives bytes back.
// - in_cur..in_end: bytes read from the endpoint (or unsealed) beyond what
//   rx was given; read_cb serves them before reading again. They point into
//   inbuf, unseal or giveback, whichever read_cb or decode_body filled last.
// - closed_at, exit_status, exit_known: set once by m_setexit (end of the
//   connection, an exit status, a broken stream); a closed session sends
//   and receives nothing.
// - recv_err / send_err: the last endpoint error of each direction, set by
//   the callbacks and read by the operation that failed.
// - tickets / serving (ticket_mx): take_turn and end_turn order the sending
//   threads. waiting, owner and exp_ssnid/exp_reqid: the request this thread
//   awaits (begin_request, end_request, m_sendhdr). last_ssnid/last_reqid:
//   the last request received, which a response answers (fill_header).
// - crypt_on: sealing of the send stream for the current body; put_prefix
//   sets it from encryption, every send path clears it when done.
#include "rpc/lib/ssn/ssn_msg.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/time.h>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

namespace {

// Reached through the ssnchnl's priv pointer. create_msgssn_ioabs allocates it and m_destroy_varp
// deletes it, and the record streams sx and rx live inside it, so their callbacks can find the
// session through x_public.
struct msgssn {
    ssnchnl *common = nullptr;
    ioabstraction *io = nullptr;
    // Applied to each wait for the endpoint, not to a whole message, so a peer that keeps sending
    // a little can take longer in total. Waits use whole seconds; timeout_usec is kept just to be
    // returned by SSN_CTL_GET_TIMEOUT.
    int64_t timeout_sec = MSGSSN_TIMEOUT_SECS;
    int64_t timeout_usec = 0;
    int timeout_on = 1;
    time_t opened_at = 0;
    time_t closed_at = 0;
    uint32_t exit_status = 0;
    int exit_known = 0;
    // Nonzero makes an endpoint read in clear ask for no more than the rest of the current prefix
    // or body. With zero, read_cb fills inbuf as far as it can and keeps the surplus in
    // in_cur..in_end for the next message.
    int read_limit = 1;
    std::mutex ticket_mx;
    std::condition_variable ticket_cv;
    // The first take_turn raises tickets from 0 to 1 and finds serving already at 1, so it enters
    // without waiting.
    uint64_t serving = 1;
    uint64_t tickets = 0;
    XDR sx{};
    XDR rx{};
    int waiting = 0;
    uint32_t exp_ssnid = 0, exp_reqid = 0;
    pthread_t owner{};
    int send_err = 0;
    int crypt_on = 0;              // sealing of the send stream right now
    std::vector<char> sealed_out;  // kept room for one sealed record
    // While a message is written, its small records wait here and leave with
    // the next record (or at the message's end): one write, not three.
    int hold = 0;
    // Holds bytes in their final wire form: the clear prefix and records that are already sealed.
    // Nothing here may be sealed again, and the order is the order on the wire.
    std::vector<char> held;
    std::vector<char> unseal;
    std::vector<char> giveback;  // body bytes a routine left, read again first
    char *in_cur = nullptr, *in_end = nullptr;
    int64_t bodylen = 0;
    uint64_t consumed = 0;
    uint32_t last_ssnid = 0, last_reqid = 0;
    int reading_header = 0;
    int recv_err = 0;
    // A read of this message failed (a time-out included): a decoder that
    // falls back and asks again gets nothing, so the wait is not repeated.
    int read_failed = 0;
    sockaddr_storage peer{};
    socklen_t peerlen = 0;
    int encryption = 0;
    ssn_security sec{};
    alignas(4) char inbuf[MSGSSN_BUFSIZE];
    alignas(4) char outbuf[MSGSSN_BUFSIZE];
};

msgssn *M(ssnchnl *s)
{
    return static_cast<msgssn *>(s->priv);
}
bool closed(const msgssn *m)
{
    return m->closed_at != 0;
}

errinfo *sys_err(int e)
{
    errno = e;
    return err_set(1, e);
}

errinfo *closed_err(ssnchnl *s, const char *what)
{
    DPRINTF(1, "msgssn (id %x): %s because the session channel is closed.\n", s->ssnid, what);
    return ssncommon_err_set(SSNCHNL_ERR_CLOSED, 0);
}

// Locks the first byte of a lock file against other processes; a descriptor of -1 means no lock is
// in use. Such locks belong to the whole process and do not keep its own threads apart, which is
// why senders also go through take_turn.
void lockfd(int fd, bool lock)
{
    if (fd < 0)
        return;
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (fcntl(fd, F_SETLKW, &fl) == -1 && errno == EINTR) {
    }
}

// The first ending wins. After a peer's exit status 3 has been recorded, a later end of stream
// calling this with (0, 0) changes nothing, so exit_status and exit_known stay as reported.
// closed_at serves as the closed flag for every operation.
void m_setexit(ssnchnl *s, uint32_t status, int known)
{
    msgssn *m = M(s);
    if (m->closed_at)
        return;
    m->exit_status = status;
    m->exit_known = known;
    m->closed_at = qj_time(nullptr);
}

// Readiness wait; false when it failed (error recorded).
bool wait_ready(ssnchnl *s, int mode)
{
    msgssn *m = M(s);
    if (mode != IOABS_WAIT_READ && mode != IOABS_WAIT_WRITE) {
        DPRINTF(1, "msgssn: session id: %x Invalid wait operation attempted.\n", s->ssnid);
        return false;
    }
    int secs = static_cast<int>(m->timeout_sec);
    for (;;) {
        if (m->io->ops->wait(m->io, mode, m->timeout_on ? &secs : nullptr) == 1)
            return true;
        ioabs_error e{};
        m->io->ops->geterror(m->io, &e);
        // An interrupted wait begins again with the full time-out, unless the session was closed
        // in the meantime.
        if (e.state == IOABS_INTERRUPTED && !closed(m))
            continue;
        (mode == IOABS_WAIT_READ ? m->recv_err : m->send_err) = e.sys_errno ? e.sys_errno : EIO;
        return false;
    }
}

// One successful endpoint read of at most n bytes; -1 on failure.
ssize_t read_some(ssnchnl *s, char *buf, size_t n, bool fresh)
{
    msgssn *m = M(s);
    for (;;) {
        ssize_t r = m->io->ops->read(m->io, buf, n);
        if (r > 0)
            return r;
        // Zero bytes means that the peer ended the stream. The session closes with no known exit
        // status, and ECONNRESET is left for the operation that was reading.
        if (r == 0) {
            m_setexit(s, 0, 0);
            m->recv_err = ECONNRESET;
            return -1;
        }
        ioabs_error e{};
        m->io->ops->geterror(m->io, &e);
        if (e.state == IOABS_READ_NOT_READY) {
            if (wait_ready(s, IOABS_WAIT_READ))
                continue;
            // The wait failed, so its error replaces the not-ready state; the test below must
            // judge the time-out or hang-up, not the read that came before it.
            m->io->ops->geterror(m->io, &e);
        } else if (e.state == IOABS_INTERRUPTED && !closed(m)) {
            continue;
        }
        // A time-out between messages leaves the session open.
        if (!(fresh && e.state != IOABS_UNAVAILABLE && e.state != IOABS_UNEXPECTED))
            m_setexit(s, 0, 0);
        // wait_ready may already have recorded the cause, which is kept in preference to the state
        // fetched here.
        if (!m->recv_err)
            m->recv_err = e.sys_errno ? e.sys_errno : EIO;
        m->read_failed = 1;
        return -1;
    }
}

// Used for the pieces of a sealed record. It passes fresh as false, so any failure closes the
// session: a record cut short leaves no place from which to read on.
bool read_exact(ssnchnl *s, char *buf, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = read_some(s, buf + got, n - got, false);
        if (r < 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Supplies rx with its next bytes. It returns a pointer into one of the session's own buffers with
// the count in *len, and ignores the buffer offered by the stream. Null means no bytes, and
// recv_err then tells a failure from a body that is used up. The bytes must be consumed before the
// next call, which may refill the same buffer.
char *read_cb(XDR *x, char *, int *len)
{
    auto *s = static_cast<ssnchnl *>(x->x_public);
    msgssn *m = M(s);
    *len = 0;
    if (!m->io) {
        DPRINTF(1, "The ioabstraction was deregistered and no new one was registered before a "
                   "read was performed.\n");
        m->recv_err = EINVAL;
        return nullptr;
    }
    int64_t left = m->bodylen - static_cast<int64_t>(m->consumed);
    // This returns before recv_err is cleared, so a decoder that asks again after a failure does
    // not wipe out the error its caller will report.
    if (left <= 0 || closed(m) || m->read_failed)
        return nullptr;
    m->recv_err = 0;
    if (m->in_cur < m->in_end) {
        // With 100 bytes waiting and 20 left in the prefix, rx gets 20 and the other 80 stay for
        // the body that follows.
        int64_t n = std::min<int64_t>(m->in_end - m->in_cur, left);
        char *p = m->in_cur;
        m->in_cur += n;
        *len = static_cast<int>(n);
        return p;
    }
    // The prefix travels in clear even on an encrypted session, because its length field is needed
    // before any record of the body can be handled.
    if (!m->encryption || m->reading_header) {
        size_t want = MSGSSN_BUFSIZE;
        if (m->read_limit)
            want = std::min<size_t>(want, static_cast<size_t>(left));
        // True just for the first byte of a prefix. After 6 of its 20 bytes have arrived, a
        // time-out is a broken message and closes the session.
        bool fresh = m->reading_header && m->consumed == 0;
        ssize_t r = read_some(s, m->inbuf, want, fresh);
        if (r < 0)
            return nullptr;
        size_t give = std::min<size_t>(static_cast<size_t>(r), static_cast<size_t>(left));
        m->in_cur = m->inbuf + give;
        m->in_end = m->inbuf + r;
        *len = static_cast<int>(give);
        return m->inbuf;
    }
    // A sealed record is a 4-byte length followed by a token of that many bytes. The whole token
    // must be in memory before it can be unsealed, so the plain text reaches rx one record at a
    // time, and a long body takes several calls.
    unsigned char pre[4];
    uint32_t toklen = 0;
    ssn_buffer plain{0, nullptr};
    errinfo *e = nullptr;
    bool ok = read_exact(s, reinterpret_cast<char *>(pre), 4) &&
              ssnchnl_unseal_length(pre, &toklen) == 0;
    if (ok) {
        try {
            m->unseal.resize(std::max<size_t>(toklen, 1));
        } catch (...) {
            ok = false;
        }
    }
    ok = ok && read_exact(s, m->unseal.data(), toklen);
    if (ok) {
        ssn_buffer tok{toklen, m->unseal.data()};
        e = m->sec.unseal ? m->sec.unseal(m->sec.context, &tok, &plain) : err_set(1, EIO);
        ok = !e && plain.length <= SSNCHNL_BODY_MAX;
    }
    if (ok) {
        // The plain text is copied over the token it came from, and then the buffer returned by
        // unseal goes back through release. From here in_cur and in_end may point into unseal, so
        // it must not be resized while bytes in it are unread.
        m->unseal.assign(static_cast<char *>(plain.value),
                         static_cast<char *>(plain.value) + plain.length);
        m->sec.release(m->sec.context, &plain);
    } else {
        err_free(e);
        if (plain.value)
            m->sec.release(m->sec.context, &plain);
        DPRINTF(1, "Error encountered during ssnchnl msg decrypt.\n");
        m->recv_err = EIO;
        return nullptr;
    }
    if (m->unseal.empty())
        return nullptr;
    size_t give = std::min<size_t>(m->unseal.size(), static_cast<size_t>(left));
    m->in_cur = m->unseal.data() + give;
    m->in_end = m->unseal.data() + m->unseal.size();
    *len = static_cast<int>(give);
    return m->unseal.data();
}

// Gives the numeric address without a name lookup. The result is either buf or a constant string,
// so buf must outlive its use. A peerlen of 0 marks an endpoint whose peer could not be
// determined, such as a pipe.
const char *peer_text(msgssn *m, char *buf, size_t n)
{
    if (m->peerlen == 0 || getnameinfo(reinterpret_cast<sockaddr *>(&m->peer), m->peerlen, buf,
                                       static_cast<socklen_t>(n), nullptr, 0, NI_NUMERICHOST) != 0)
        return "<unknown address>";
    return buf;
}

// Kept sealed records above this size are not kept between flushes.
constexpr size_t SEALED_KEEP_MAX = size_t{4} << 20;

// The record ssn_encrypt_buffer makes ([token length][token]), sealed into
// the session's kept buffer: no allocation and no copy per record. False
// when the session seals otherwise or the record's size is not known first.
// The held bytes go in front of the record, so that both leave in one write.
bool seal_kept(msgssn *m, const char *plain, size_t n, const char **out, size_t *outlen)
{
    // Comparing the function pointer establishes that the context is the type cast to below; a
    // session with another seal function takes the ordinary path in write_cb.
    if (m->sec.seal != ssn_encrypt_buffer || !m->sec.context)
        return false;
    auto *ctx = static_cast<const gssqjmov1_context *>(m->sec.context);
    const size_t room = gssqjmov1_wrap_size(ctx, n);
    if (room == 0 || room > UINT32_MAX)
        return false;
    // The kept buffer is laid out as held bytes, 4 length bytes, then the token. With 20 bytes
    // held and a token of 100, the length goes to offset 20, the token to offset 24, and 124 bytes
    // leave together.
    const size_t front = m->held.size();
    if (m->sealed_out.size() < front + room + 4) {
        try {
            // A new vector is swapped in rather than the old one resized, since the old contents
            // are of no use and need not be copied.
            std::vector<char>(front + room + 4).swap(m->sealed_out);
        } catch (...) {
            return false;
        }
    }
    char *rec = m->sealed_out.data() + front;
    gssqjmov1_buffer_desc in{n, const_cast<char *>(plain)};
    size_t written = 0;
    // Until this succeeds held is left untouched, so after a failure the ordinary path can seal
    // the record and still send the held bytes ahead of it.
    if (errinfo *e = gssqjmov1_wrap_into(ctx, &in, rec + 4, room, &written)) {
        err_free(e);
        return false;  // the ordinary path reports it
    }
    const uint32_t be = htonl(static_cast<uint32_t>(written));
    std::memcpy(rec, &be, 4);
    if (front)
        std::memcpy(m->sealed_out.data(), m->held.data(), front);
    // The held bytes are now part of the output. Leaving them here as well would make put_record
    // send them twice.
    m->held.clear();
    *out = m->sealed_out.data();
    *outlen = front + written + 4;
    return true;
}

// Records up to this size wait for the next one while a message is written.
constexpr size_t HELD_RECORD_MAX = 512;
// A record up to this size is copied behind the held bytes; a larger one
// leaves in a write of its own after them.
constexpr size_t HELD_JOIN_MAX = 65536;

// Writes n bytes to the endpoint; a failure aborts the session.
bool put_out(ssnchnl *s, const char *p, size_t n)
{
    msgssn *m = M(s);
    bool ok = true;
    while (n > 0) {
        ssize_t r = m->io->ops->write(m->io, p, std::min(n, MSGSSN_WRITE_PIECE));
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        ioabs_error e{};
        m->io->ops->geterror(m->io, &e);
        if ((r == 0 || e.state == IOABS_WRITE_NOT_READY) && wait_ready(s, IOABS_WAIT_WRITE))
            continue;
        if (e.state == IOABS_INTERRUPTED && !closed(m))
            continue;
        if (!m->send_err)
            m->send_err = e.sys_errno ? e.sys_errno : EIO;
        ok = false;
        break;
    }
    // Part of a record may already have reached the peer, so the stream cannot be continued.
    // Closing the session makes later sends fail at once instead of writing from an unknown
    // position.
    if (!ok) {
        char host[NI_MAXHOST];
        errinfo *e = msg_create(80319, 165012,
                                "Aborting session channel connection (%x) to %s; why = %s\n",
                                ARGDESC_UINT, uinttostr(s->ssnid), ARGDESC_STRING,
                                peer_text(m, host, sizeof host), ARGDESC_STRING,
                                strerror(m->send_err));
        err_print(e);
        err_free(e);
        m_setexit(s, 0, 0);
    }
    return ok;
}

// A record of the message being written: held when small, else written
// after (or together with) what is held.
bool put_record(ssnchnl *s, const char *p, size_t n)
{
    msgssn *m = M(s);
    try {
        if ((m->hold && n <= HELD_RECORD_MAX) || (!m->held.empty() && n <= HELD_JOIN_MAX)) {
            m->held.insert(m->held.end(), p, p + n);
            if (m->hold && n <= HELD_RECORD_MAX)
                return true;
            p = nullptr;
            n = 0;
        }
    } catch (...) {
        // no room to hold: what is held leaves first, then the record
    }
    if (!m->held.empty()) {
        // The bytes are moved out of held before writing, so a failed write does not leave them to
        // be sent again.
        std::vector<char> out;
        out.swap(m->held);
        if (!put_out(s, out.data(), out.size()))
            return false;
    }
    return n == 0 || put_out(s, p, n);
}

// What a message left held goes out at its end.
bool put_held(ssnchnl *s)
{
    msgssn *m = M(s);
    m->hold = 0;
    if (m->held.empty())
        return true;
    std::vector<char> out;
    out.swap(m->held);
    // The endpoint may have been taken away by SSN_CTL_TAKE_ENDPOINT. The bytes are then dropped
    // and the caller sees a failure.
    return m->io && put_out(s, out.data(), out.size());
}

// Takes a full or flushed buffer from sx, seals it when crypt_on is set, and passes it to
// put_record. It returns outbuf as the room for the next bytes, or null with send_err set when the
// stream must fail. Each call on an encrypted body makes one sealed record.
char *write_cb(XDR *x, char *buf, int *len)
{
    auto *s = static_cast<ssnchnl *>(x->x_public);
    msgssn *m = M(s);
    if (!m->io) {
        DPRINTF(1, "The ioabstraction was deregistered and no new one was registered before a "
                   "write was performed.\n");
        m->send_err = EINVAL;
        return nullptr;
    }
    m->send_err = 0;
    // Called without data, it just hands the stream its buffer.
    if (!buf || *len <= 0) {
        *len = MSGSSN_BUFSIZE;
        return m->outbuf;
    }
    const char *p = buf;
    size_t n = static_cast<size_t>(*len);
    ssn_buffer sealed{0, nullptr};
    // On success p and n now describe the sealed bytes in sealed_out, including anything that was
    // held. Those bytes must stay in place until put_record has written or copied them.
    if (m->crypt_on && seal_kept(m, buf, n, &p, &n)) {
        // sealed into the session's kept buffer
    } else if (m->crypt_on) {
        ssn_buffer plain{n, buf};
        errinfo *e = m->sec.seal ? m->sec.seal(m->sec.context, &plain, &sealed) : err_set(1, EIO);
        if (e) {
            err_free(e);
            m->send_err = EIO;
            DPRINTF(1, "Error encountered during ssnchnl msg encrypt.\n");
            return nullptr;
        }
        p = static_cast<const char *>(sealed.value);
        n = sealed.length;
    }
    const bool ok = put_record(s, p, n);
    if (sealed.value)
        m->sec.release(m->sec.context, &sealed);
    // One very large record should not pin its memory for the life of the session. Up to 4 MiB is
    // kept for reuse; anything above is freed, which has to come after put_record because p may
    // point into it.
    if (m->sealed_out.size() > SEALED_KEEP_MAX)
        std::vector<char>().swap(m->sealed_out);
    if (!ok)
        return nullptr;
    *len = MSGSSN_BUFSIZE;
    return m->outbuf;
}

bool flush_out(msgssn *m)
{
    return XDR_CONTROL(&m->sx, XDR_CTL_FLUSH, nullptr);
}

// send_err is set by write_cb and put_out. When it is zero the endpoint did not fail, so the
// encoding routine itself refused the object.
errinfo *send_failure(msgssn *m)
{
    return m->send_err ? sys_err(m->send_err) : ssncommon_err_set(SSNCHNL_ERR_CANTENCODE, 0);
}

// Ticket order between the threads of this process.
void take_turn(msgssn *m)
{
    std::unique_lock lk(m->ticket_mx);
    uint64_t mine = ++m->tickets;
    while (m->serving != mine)
        m->ticket_cv.wait_for(lk, std::chrono::milliseconds(MSGSSN_TICKET_WAIT_MS));
}

void end_turn(msgssn *m)
{
    std::lock_guard lk(m->ticket_mx);
    ++m->serving;
    // With tickets at 1, finishing turn 1 moves serving to 2 and nobody is waiting. With tickets
    // at 3 somebody holds ticket 2, and all waiters are woken because each must compare its own
    // number.
    if (m->tickets >= m->serving)
        m->ticket_cv.notify_all();
}

// Tells whether the outstanding request belongs to the calling thread. Without a request lock any
// thread counts as the waiter; with one, just the thread that ran begin_request does.
bool my_wait(ssnchnl *s)
{
    msgssn *m = M(s);
    return m->waiting && (s->fds[1] == -1 || pthread_equal(m->owner, pthread_self()));
}

void begin_request(ssnchnl *s)
{
    msgssn *m = M(s);
    lockfd(s->fds[1], true);
    m->waiting = 1;
    if (s->fds[1] != -1)
        m->owner = pthread_self();
}

void end_request(ssnchnl *s)
{
    M(s)->waiting = 0;
    lockfd(s->fds[1], false);
}

// Must run inside the caller's turn, because it changes the shared request counter. A response
// repeats the ids of the last request received, so it has to be sent before another request is
// read.
void fill_header(ssnchnl *s, ssnchnl_message_header *h, uint32_t type, ssnchnl_reqtype kind)
{
    msgssn *m = M(s);
    h->msgtype = type;
    h->reqtype = kind;
    if (kind == SSNCHNL_RESPONSE) {
        h->ssnid = m->last_ssnid;
        h->reqid = m->last_reqid;
    } else {
        // Request id 0 is skipped when the counter wraps: after 0xFFFFFFFF the next id is 1.
        // m_sendhdr treats 0 as no valid id when it routes a message.
        if (++s->reqid_counter == 0)
            s->reqid_counter = 1;
        h->ssnid = s->ssnid;
        h->reqid = s->reqid_counter;
    }
}

// Header and length in clear; flushed at once on an encrypted session.
errinfo *put_prefix(ssnchnl *s, ssnchnl_message_header *h, int32_t size)
{
    msgssn *m = M(s);
    m->crypt_on = 0;
    if (!xdr_ssnchnl_message_header(&m->sx, h))
        return sys_err(m->send_err ? m->send_err : EIO);
    // The stream buffers what it is given, and write_cb seals a whole buffer at once. Without this
    // flush the clear prefix would still be in the buffer when crypt_on is set and would be sealed
    // with the body. In m_sendmsg_full the flushed prefix lands in held; after m_sendhdr it goes
    // straight to the endpoint.
    if (!__qjmo_xdr_int32_t(&m->sx, &size) || (m->encryption && !flush_out(m)))
        return send_failure(m);
    m->crypt_on = m->encryption;
    return nullptr;
}

errinfo *m_getmsg_varp(ssnchnl *s, uint32_t type, ssnchnl_reqtype *kind, void *obj, xdrproc_t proc,
                       rpc_t_varp *block);

// Sends one whole message and, for a request, receives until its response arrives. The order is
// turn, request lock, send lock. The send lock and turn are given up before the wait so that
// others can send meanwhile, while the request lock is kept until the response is in.
errinfo *m_sendmsg_full(ssnchnl *s, uint32_t type, ssnchnl_reqtype kind, void *obj, xdrproc_t proc,
                        uint32_t resp_type, void *resp_obj, xdrproc_t resp_proc)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't send message");
    take_turn(m);
    if (kind == SSNCHNL_REQUEST)
        begin_request(s);
    lockfd(s->fds[2], true);
    ssnchnl_message_header h;
    fill_header(s, &h, type, kind);
    if (kind == SSNCHNL_REQUEST) {
        // Recorded before the first byte is written, so is_awaited can recognise the response
        // however soon it arrives.
        m->exp_ssnid = h.ssnid;
        m->exp_reqid = h.reqid;
    }
    errinfo *err = nullptr;
    int32_t size = 0;
    // The prefix announces the body length, so the object is measured before anything is written.
    // An object that cannot be measured therefore fails without putting a byte on the stream.
    if (!ssnchnl_body_size(proc, obj, &size))
        err = ssncommon_err_set(SSNCHNL_ERR_CANTENCODE, 0);
    // Holding matters on an encrypted session, where the prefix is flushed separately. In clear,
    // sx already gathers prefix and body in its own buffer.
    m->hold = m->encryption;
    if (!err)
        err = put_prefix(s, &h, size);
    if (!err && proc && !proc(&m->sx, obj))
        err = send_failure(m);
    // The last record leaves with what is held; whatever is still held
    // (a message without body) leaves after it.
    m->hold = 0;
    if (!err && !flush_out(m))
        err = send_failure(m);
    if (!put_held(s) && !err)
        err = send_failure(m);
    m->crypt_on = 0;
    lockfd(s->fds[2], false);
    end_turn(m);
    // Only the request sent here waits: answers sent from inside a receive
    // must not start another receive.
    if (kind == SSNCHNL_REQUEST && my_wait(s)) {
        if (!err) {
            err = m_getmsg_varp(s, resp_type, nullptr, resp_obj, resp_proc, get_rpc_t_varp());
            // m_getmsg_varp returns null when the connection ends before a prefix, just as it does
            // after a successful receive. recv_err tells the two apart.
            if (!err && m->recv_err)
                err = sys_err(m->recv_err);
        }
        end_request(s);
    }
    return err;
}

// Passes response type 0 with no object. A request sent this way still waits for its response, but
// that response goes to a registered handler or the protocol cases instead of being decoded for
// the caller.
errinfo *m_sendmsg(ssnchnl *s, uint32_t type, ssnchnl_reqtype kind, void *obj, xdrproc_t proc)
{
    return m_sendmsg_full(s, type, kind, obj, proc, 0, nullptr, nullptr);
}

errinfo *m_request(ssnchnl *s, uint32_t type, void *obj, xdrproc_t proc, uint32_t resp_type,
                   void *resp_obj, xdrproc_t resp_proc)
{
    return m_sendmsg_full(s, type, SSNCHNL_REQUEST, obj, proc, resp_type, resp_obj, resp_proc);
}

// Runs proc over a memory stream of the rest of the body, so that no count in
// it is believed beyond what the body still holds. Bytes proc leaves are
// given back to the receive stream (for getdata or the skip).
bool decode_body(msgssn *m, void *obj, xdrproc_t proc)
{
    int64_t left = std::max<int64_t>(m->bodylen - static_cast<int64_t>(m->consumed), 0);
    auto *st = static_cast<xdrfr_state *>(m->rx.x_private);
    // Bytes already in rx's buffer but not yet read. in_start is null as long as the stream has no
    // buffer.
    uint32_t inbuf = st->in_start ? static_cast<uint32_t>(st->in_start + st->in_len - st->in_pos)
                                  : 0;
    XDR mx{};
    if (inbuf >= left) {
        // Already buffered (a small body): decoded where it is.
        __qjmo_xdrmem_create(&mx, st->in_pos, static_cast<int>(left), XDR_DECODE);
        bool_t ok = proc(&mx, obj);
        uint32_t used = XDR_GETPOS(&mx);
        XDR_DESTROY(&mx);
        // The routine read from a separate memory stream, so rx must be moved on by hand. Its
        // counter is m->consumed, and both have to advance together or the next message would
        // start at the wrong place.
        st->in_pos += used;
        *st->counter += used;
        return ok;
    }
    // Gathered as it arrives: memory grows with the bytes, not the announced length.
    std::vector<char> body;
    for (size_t got = 0; got < static_cast<size_t>(left);) {
        // The first two pieces are 64 KiB, and after that the size read so far doubles. A body of
        // 200000 bytes arrives as 65536, 65536 and 68928, so a peer has to send data before much
        // memory is set aside for it.
        size_t piece = std::min<size_t>(static_cast<size_t>(left) - got,
                                        std::max<size_t>(got, 65536));
        try {
            body.resize(got + piece);
        } catch (...) {
            m->recv_err = ENOMEM;
            return false;
        }
        if (!XDR_GETBYTES(&m->rx, body.data() + got, static_cast<uint32_t>(piece)))
            return false;
        got += piece;
    }
    __qjmo_xdrmem_create(&mx, body.data(), static_cast<int>(body.size()), XDR_DECODE);
    bool_t ok = proc(&mx, obj);
    uint32_t used = XDR_GETPOS(&mx);
    XDR_DESTROY(&mx);
    // If a routine uses 99000 of 100000 bytes, the last 1000 become readable again and consumed
    // drops by 1000. Bytes that were waiting in in_cur..in_end belong after them and are appended.
    // rx's own buffer is empty here, because read_cb gave it nothing beyond this body.
    if (used < body.size()) {
        std::vector<char> back(body.begin() + used, body.end());
        back.insert(back.end(), m->in_cur, m->in_end);
        // The joined bytes are built in a separate vector first, since in_cur may still point into
        // the old giveback.
        m->giveback.swap(back);
        m->in_cur = m->giveback.data();
        m->in_end = m->in_cur + m->giveback.size();
        m->consumed -= body.size() - used;
    }
    return ok;
}

// Decodes the rest of the current body, for m_getmsg_varp and for handlers that run inside it. EIO
// stands for data the routine refused although no read failed; ECONNRESET is reported when the
// session closed during the decoding.
errinfo *m_getbody(ssnchnl *s, void *obj, xdrproc_t proc)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't receive");
    if (!decode_body(m, obj, proc)) {
        if (closed(m))
            m->recv_err = ECONNRESET;
        return sys_err(m->recv_err ? m->recv_err : EIO);
    }
    return nullptr;
}

// Reads and discards up to the end of the current body, so that the next prefix is read from its
// first byte. The loop advances because XDR_GETBYTES raises consumed through the stream's counter.
bool skip_rest(msgssn *m)
{
    char piece[SSNCHNL_SKIP_PIECE];
    while (static_cast<int64_t>(m->consumed) < m->bodylen) {
        auto n = static_cast<uint32_t>(
            std::min<int64_t>(m->bodylen - static_cast<int64_t>(m->consumed), sizeof piece));
        if (!XDR_GETBYTES(&m->rx, piece, n))
            return false;
    }
    return true;
}

bool is_awaited(ssnchnl *s, const ssnchnl_message_header &h)
{
    msgssn *m = M(s);
    return h.reqtype == SSNCHNL_RESPONSE && my_wait(s) && h.reqid == m->exp_reqid &&
           h.ssnid == m->exp_ssnid;
}

// Receives until a message of the wanted type has been decoded; type 0 accepts any. Other messages
// go to the protocol cases or to handlers on the way. A thread awaiting a response stays in the
// loop until that response has come. Null is also returned when the connection ended, so callers
// check recv_err or the closed state.
errinfo *m_getmsg_varp(ssnchnl *s, uint32_t type, ssnchnl_reqtype *kind, void *obj, xdrproc_t proc,
                       rpc_t_varp *block)
{
    msgssn *m = M(s);
    // Moved out of the block and cleared, so that a receive started by a handler on the same block
    // does not take it for its own. The loop tests it before each message.
    uint32_t pending = block->ssn_pending_reqid;
    block->ssn_pending_reqid = 0;
    if (closed(m)) {
        DPRINTF(1,
                "msgssn: session id: %x Can't receive because the session channel is "
                "closed.\n",
                s->ssnid);
        return ssncommon_err_set(SSNCHNL_ERR_CLOSED, 0);
    }
    time_t start = m->timeout_on ? qj_time(nullptr) : 0;
    errinfo *result = nullptr;
    for (;;) {
        if (pending && ssn_remove_request_response(pending))
            return result;
        // The prefix is treated as a 20-byte body. This keeps read_cb from giving rx anything of
        // the real body before its length is known.
        m->bodylen = SSNCHNL_PREFIX_SIZE;
        m->consumed = 0;
        m->reading_header = 1;
        m->read_failed = 0;
        ssnchnl_message_header h{};
        uint32_t len = 0;
        int32_t rc = ssnchnl_get_prefix(&m->rx, &h, &len);
        m->reading_header = 0;
        if (rc == -1) {
            err_free(result);
            // An ended connection is reported as null, not as an error. A time-out before the
            // first byte leaves the session open and does return its error.
            if (closed(m))
                return nullptr;
            return sys_err(m->recv_err ? m->recv_err : EIO);
        }
        if (rc != 0) {
            err_free(result);
            // The stream position is lost: nothing more can be read.
            m_setexit(s, 0, 0);
            return ssncommon_err_set(SSNCHNL_ERR_CANTDECODE, 0);
        }
        m->bodylen = len;
        m->consumed = 0;
        // Stored before the message is handled, so that a handler's response carries these ids
        // through fill_header.
        if (h.reqtype == SSNCHNL_REQUEST) {
            m->last_ssnid = h.ssnid;
            m->last_reqid = h.reqid;
        }
        // The outcome of a message that was passed over is dropped here; the result returned
        // belongs to the last message handled.
        err_free(result);
        result = nullptr;
        if (h.msgtype & SSNCHNL_PROTOCOL_BIT) {
            switch (h.msgtype) {
            case SSNCHNL_MSG_EXIT_STATUS: {
                uint32_t status = 0;
                if (len >= 4 && __qjmo_xdr_uint32_t(&m->rx, &status)) {
                    // The acknowledgement has to go out before m_setexit, because a closed session
                    // refuses to send.
                    result = m_sendmsg(s, SSNCHNL_MSG_EXIT_ACK, SSNCHNL_RESPONSE, nullptr, nullptr);
                    if (result)
                        DPRINTF(1, "%s\n", result->text ? result->text : "");
                    DPRINTF(1,
                            "msgssn: session id: %x received exit status: %d, closing "
                            "channel\n",
                            s->ssnid, static_cast<int>(status));
                    m_setexit(s, status, 1);
                } else {
                    DPRINTF(1, "msgssn: session id: %x could not receive exit code\n", s->ssnid);
                    m_setexit(s, 0, 0);
                }
                break;
            }
            case SSNCHNL_MSG_EXIT_ACK:
                DPRINTF(1, "msgssn: session id: %x Received a exit acknowledge message\n",
                        s->ssnid);
                break;
            case SSNCHNL_MSG_NOT_UNDERSTOOD:
                if (is_awaited(s, h))
                    result = msg_create(1015, 10022, "The peer did not understand the request");
                break;
            case SSNCHNL_MSG_KEEPALIVE:
                DPRINTF(1, "msgssn: session id: %x Received a keep alive message\n", s->ssnid);
                // Each message that arrives starts the endpoint's time-out afresh, so keep-alives
                // alone could prolong a receive without end. The total is therefore checked here:
                // with a start of 1000 and a limit of 60, a keep-alive at 1060 is accepted and one
                // at 1061 ends the receive.
                if (m->timeout_on && start && m->timeout_sec > 0 &&
                    qj_time(nullptr) > start + m->timeout_sec)
                    return ssncommon_err_set(SSNCHNL_ERR_TIMEDOUT, 0);
                break;
            default:
                DPRINTF(1,
                        "msgssn: session id: %x Received an unsupported protocol message: "
                        "%d\n",
                        s->ssnid, static_cast<int>(h.msgtype & ~SSNCHNL_PROTOCOL_BIT));
                // Just requests are answered; the sender of any other kind is not waiting for a
                // reply.
                if (h.reqtype == SSNCHNL_REQUEST)
                    result = s->ops->ssncontrol(s, SSN_CTL_NOT_UNDERSTOOD, nullptr);
                break;
            }
        } else if (h.reqtype == SSNCHNL_RESPONSE && h.ssnid == s->ssnid && !is_awaited(s, h)) {
            // Someone else's or a stale response: skipped below.
        } else if (type == 0 || h.msgtype != type) {
            // Covers plain dispatching and messages other than the one asked for. In the second
            // case the loop goes on after the handler has run.
            result = ssncommon_do_callback(s, &h);
        } else if (obj && proc) {
            if (kind)
                *kind = h.reqtype;
            result = m_getbody(s, obj, proc);
        } else {
            DPRINTF(1, "msgssn: session id: %x An unexpected error occured at: %s:%d\n", s->ssnid,
                    "rpc/lib/msgssn", 965);
            result = sys_err(EINVAL);
        }
        // A handler may have destroyed the session, which also removes it from the block. In that
        // case s and m are already freed, so this test must come before any further use of them.
        if (!ssn_find_varp(s, block))
            return result;
        // A read failed and nothing is buffered, so the end of this message cannot be found and
        // the session is closed.
        if (m->recv_err && m->in_cur >= m->in_end) {
            m_setexit(s, 0, 0);
            return result;
        }
        if (!closed(m) && !skip_rest(m)) {
            errinfo *e = sys_err(m->recv_err ? m->recv_err : EIO);
            DPRINTF(1, "Unable to consume remaining msgssn data: %s\n", e->text ? e->text : "");
            err_free(e);
        }
        if (closed(m))
            return result;
        // The awaited request was not understood: it fails now.
        if (h.msgtype == SSNCHNL_MSG_NOT_UNDERSTOOD && result && is_awaited(s, h))
            return result;
        if (type != 0 && h.msgtype != type)
            continue;
        // A message of the right type is not enough while this thread awaits a response: the ids
        // must match too. With type 0 this is what keeps the receive running through unrelated
        // messages.
        if (my_wait(s) && !is_awaited(s, h))
            continue;
        return result;
    }
}

errinfo *m_getmsg(ssnchnl *s, uint32_t type, ssnchnl_reqtype *kind, void *obj, xdrproc_t proc)
{
    return m_getmsg_varp(s, type, kind, obj, proc, get_rpc_t_varp());
}

errinfo *m_dispatch_varp(ssnchnl *s, rpc_t_varp *b)
{
    return m_getmsg_varp(s, 0, nullptr, nullptr, nullptr, b);
}

errinfo *m_dispatch(ssnchnl *s)
{
    return m_dispatch_varp(s, get_rpc_t_varp());
}

// The full announced length of the current body, not what is still unread.
int64_t m_bodylen(ssnchnl *s)
{
    return closed(M(s)) ? 0 : M(s)->bodylen;
}

// Returns the body piece by piece. A null pointer with length 0 marks its end. Otherwise *data
// usually points into the stream's buffer and is good until the next read on the session. On entry
// *data and *len may name a buffer of the caller's, which is filled only when the stream has no
// bytes to lend.
errinfo *m_getdata(ssnchnl *s, char **data, int64_t *len)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't receive");
    int64_t left = m->bodylen - static_cast<int64_t>(m->consumed);
    if (left <= 0) {
        *data = nullptr;
        *len = 0;
        return nullptr;
    }
    auto *st = static_cast<xdrfr_state *>(m->rx.x_private);
    uint32_t inbuf = st->in_start ? static_cast<uint32_t>(st->in_start + st->in_len - st->in_pos)
                                  : 0;
    int refilled = 0;
    // The refill may move the stream's pointers, so the count is taken again from st afterwards.
    if (inbuf == 0 && (refilled = xdrfr_refill(&m->rx)) > 0)
        inbuf = static_cast<uint32_t>(st->in_start + st->in_len - st->in_pos);
    if (inbuf > 0) {
        // Hand out the stream's own bytes without copying.
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(inbuf, left));
        *data = st->in_pos;
        *len = n;
        st->in_pos += n;
        *st->counter += n;
        return nullptr;
    }
    // The body is not over: no bytes now is never its end.
    if (m->recv_err) {
        if (closed(m))
            m->recv_err = ECONNRESET;
        return sys_err(m->recv_err);
    }
    if (refilled < 0 || !*data || *len <= 0)
        return msg_create(86451, 10022,
                          "The session channel message could not be processed due to unexpected "
                          "data in the session channel.");
    auto n = static_cast<uint32_t>(std::min<int64_t>(*len, left));
    if (!XDR_GETBYTES(&m->rx, *data, n)) {
        if (closed(m))
            m->recv_err = ECONNRESET;
        return sys_err(m->recv_err ? m->recv_err : EIO);
    }
    *len = n;
    return nullptr;
}

// Returns 0 for a closed session, 1 when bytes are already in memory, and 2 when the descriptor
// has to be polled. The 1 matters because poll reports nothing for bytes that have already left
// the socket.
int m_pending(ssnchnl *s)
{
    msgssn *m = M(s);
    if (closed(m))
        return 0;
    auto *st = static_cast<xdrfr_state *>(m->rx.x_private);
    bool buffered = m->in_cur < m->in_end ||
                    (st->in_start && st->in_pos < st->in_start + st->in_len);
    // Bytes the connection's previous owner read ahead sit in the endpoint.
    int ahead = 0;
    if (!buffered && m->io && m->io->ops->control(m->io, IOABS_CTL_GET_READAHEAD, &ahead))
        buffered = ahead > 0;
    return buffered ? 1 : 2;
}

void m_exitinfo(ssnchnl *s, ssnchnl_exitinfo *out)
{
    msgssn *m = M(s);
    *out = {m->opened_at, m->closed_at, m->exit_status, m->exit_known};
}

// Begins a message sent in parts: this call, then m_senddata as often as needed, then m_sendend.
// On success it returns with the turn and the send lock still held, so other senders wait until
// the message is finished. On failure everything is released and the other two calls must not
// follow.
errinfo *m_sendhdr(ssnchnl *s, const ssnchnl_message_header *hdr, int64_t bodylen, int routing)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't send header");
    if (bodylen < 0 || bodylen > SSNCHNL_BODY_MAX)
        return ssncommon_err_set(SSNCHNL_ERR_CANTENCODE, 0);
    // A routed message keeps the ids it came with, as fill_header is not run for it, so a missing
    // request id cannot be supplied later.
    if (routing && hdr->reqid == 0) {
        DPRINTF(1,
                "msgssn: session id: %x the message id must be valid when routing a "
                "message\n",
                s->ssnid);
        return ssncommon_err_set(SSNCHNL_ERR_CLOSED, 0);
    }
    take_turn(m);
    if (hdr->reqtype == SSNCHNL_REQUEST && !routing)
        begin_request(s);
    lockfd(s->fds[2], true);
    ssnchnl_message_header h = *hdr;
    if (!routing)
        fill_header(s, &h, hdr->msgtype, hdr->reqtype);
    if (my_wait(s)) {
        m->exp_ssnid = h.ssnid;
        m->exp_reqid = h.reqid;
    }
    errinfo *err = put_prefix(s, &h, static_cast<int32_t>(bodylen));
    if (err) {
        m->crypt_on = 0;
        lockfd(s->fds[2], false);
        end_turn(m);
        if (hdr->reqtype == SSNCHNL_REQUEST && !routing)
            end_request(s);
    }
    return err;
}

// The counts of all calls must add up to the length given to m_sendhdr: the receiver relies on
// that length to find the next message, and it is not checked here. A write failure ends the whole
// message and releases the turn and the locks.
errinfo *m_senddata(ssnchnl *s, const void *data, int64_t count)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't send data");
    if (count > 0 &&
        !XDR_PUTBYTES(&m->sx, static_cast<const char *>(data), static_cast<uint32_t>(count))) {
        errinfo *err = send_failure(m);
        m->crypt_on = 0;
        lockfd(s->fds[2], false);
        end_turn(m);
        if (my_wait(s))
            end_request(s);
        return err;
    }
    return nullptr;
}

// Flushes the last part and frees the send side before waiting. For a request it then dispatches
// messages until the response has arrived; that response goes to its registered handler, since no
// result object is known here.
errinfo *m_sendend(ssnchnl *s)
{
    msgssn *m = M(s);
    if (closed(m))
        return closed_err(s, "Can't send EOF");
    errinfo *err = flush_out(m) ? nullptr : send_failure(m);
    m->crypt_on = 0;
    lockfd(s->fds[2], false);
    end_turn(m);
    if (my_wait(s)) {
        if (!err) {
            err = m_dispatch(s);
            if (!err && m->recv_err)
                err = sys_err(m->recv_err);
        }
        end_request(s);
    }
    return err;
}

// The session owns the context and deletes it as a gssqjmov1_context, whatever seal functions came
// with it, so no other kind may be installed. Clearing sec afterwards keeps a second call from
// deleting it again.
void drop_security(msgssn *m)
{
    if (m->sec.context) {
        auto *ctx = static_cast<gssqjmov1_context *>(m->sec.context);
        err_free(gssqjmov1_delete_sec_context(&ctx));
    }
    m->sec = {};
}

// The meaning of arg depends on the request: input, output, or a new owner for an object. Null is
// returned on success.
errinfo *m_ssncontrol(ssnchnl *s, int request, void *arg)
{
    msgssn *m = M(s);
    switch (request) {
    case SSN_CTL_KEEPALIVE:
        return m_sendmsg(s, SSNCHNL_MSG_KEEPALIVE, SSNCHNL_NOREPLY, nullptr, nullptr);
    case SSN_CTL_EXIT_STATUS: {
        uint32_t status = arg ? *static_cast<uint32_t *>(arg) : 0;
        // Sent as a request, so this waits for the peer's acknowledgement before closing. If the
        // connection ends during the wait, that ending is recorded first and the m_setexit below
        // changes nothing.
        errinfo *e = m_sendmsg(s, SSNCHNL_MSG_EXIT_STATUS, SSNCHNL_REQUEST, &status,
                               reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
        m_setexit(s, status, 1);
        return e;
    }
    case SSN_CTL_NOT_UNDERSTOOD:
        return m_sendmsg(s, SSNCHNL_MSG_NOT_UNDERSTOOD, SSNCHNL_RESPONSE, nullptr, nullptr);
    case SSN_CTL_USERMSG6:
        return m_sendmsg(s, 6, SSNCHNL_NOREPLY, nullptr, nullptr);
    case SSN_CTL_LOCK: {
        // Bit 0 selects unlocking, bit 1 the request lock and bit 2 the send lock. A mask of 6
        // takes both, 7 releases both, and 4 takes the send lock alone.
        int mask = arg ? *static_cast<int *>(arg) : 0;
        bool lock = !(mask & 1);
        if (mask & 2)
            lockfd(s->fds[1], lock);
        if (mask & 4)
            lockfd(s->fds[2], lock);
        return nullptr;
    }
    case SSN_CTL_SET_TIMEOUT:
    case SSN_CTL_GET_TIMEOUT: {
        // Taken in the same order as the send path, request lock before send lock; the opposite
        // order could deadlock two processes.
        lockfd(s->fds[1], true);
        lockfd(s->fds[2], true);
        auto *tv = static_cast<timeval *>(arg);
        if (request == SSN_CTL_GET_TIMEOUT) {
            if (tv)
                *tv = {static_cast<time_t>(m->timeout_sec),
                       static_cast<suseconds_t>(m->timeout_usec)};
        } else if (tv) {
            m->timeout_sec = tv->tv_sec;
            m->timeout_usec = tv->tv_usec;
            m->timeout_on = 1;
        } else {
            m->timeout_on = 0;
        }
        lockfd(s->fds[2], false);
        lockfd(s->fds[1], false);
        return nullptr;
    }
    case SSN_CTL_TAKE_ENDPOINT:
        // The endpoint now belongs to the caller. Until SSN_CTL_SET_ENDPOINT supplies another one,
        // reads and writes fail with EINVAL and destroying the session closes nothing.
        if (arg)
            *static_cast<ioabstraction **>(arg) = m->io;
        m->io = nullptr;
        return nullptr;
    case SSN_CTL_SET_ENDPOINT:
        if (m->io) {
            DPRINTF(1,
                    "msgssn: session id: %x An attempt to register a new ioabstraction was "
                    "made without deregistering the previous ioabstraction\n",
                    s->ssnid);
            return sys_err(EINVAL);
        }
        m->io = static_cast<ioabstraction *>(arg);
        return nullptr;
    case SSN_CTL_READ_LIMIT:
        m->read_limit = arg ? *static_cast<int *>(arg) : 0;
        return nullptr;
    case SSN_CTL_QUEUED_MODE: {
        // The value has the opposite sense of the endpoint's switch: 0 turns queued writing on and
        // 1 turns it off. Anything else is ignored and reported as success.
        int v = arg ? *static_cast<int *>(arg) : -1;
        if (v != 0 && v != 1)
            return nullptr;
        if (!m->io)
            return sys_err(EINVAL);
        int on = v == 0 ? 1 : 0;
        if (!m->io->ops->control(m->io, IOABS_CTL_SET_QUEUED_WRITE, &on))
            return ioabscommon_get_errinfo(m->io);
        return nullptr;
    }
    case SSN_CTL_FLUSH:
    case SSN_CTL_QUEUED: {
        if (!m->io)
            return sys_err(EINVAL);
        int v = 0;
        int ok = m->io->ops->control(m->io,
                                     request == SSN_CTL_FLUSH ? IOABS_CTL_DRAIN
                                                              : IOABS_CTL_GET_QUEUED,
                                     &v);
        if (!ok)
            return ioabscommon_get_errinfo(m->io);
        if (request == SSN_CTL_QUEUED && arg)
            *static_cast<int *>(arg) = v;
        return nullptr;
    }
    case SSN_CTL_SECURITY: {
        if (!arg) {
            drop_security(m);
            m->encryption = 0;
            return nullptr;
        }
        auto *sec = static_cast<const ssn_security *>(arg);
        // On this error the context stays with the caller; ownership passes only once sec has been
        // stored.
        if (!sec->context || !sec->seal || !sec->unseal || !sec->release)
            return msg_create(104889, 10022, "Unable to set security context: invalid input");
        // The session owns the context it is given; a replaced one would leak.
        if (m->sec.context && m->sec.context != sec->context)
            drop_security(m);
        m->sec = *sec;
        m->encryption = 1;
        return nullptr;
    }
    default:
        DPRINTF(1, "msgssn: session id: %x An invalid control request was made\n", s->ssnid);
        return sys_err(EINVAL);
    }
}

// Set while a session's endpoint is closed: its registry entry is gone, and
// at thread end the thread's block must not be looked up again.
thread_local bool Destroying_endpoint = false;

// The order matters. The session leaves the poll table and runs its hook while it is still whole.
// The endpoint is closed next, with linger for a session that was still open, and the security
// context and streams go last. The caller must not use s afterwards.
void m_destroy_varp(ssnchnl *s, rpc_t_varp *b)
{
    msgssn *m = M(s);
    if (ssn_find_varp(s, b))
        ssn_unregister_varp(s, b);
    if (s->destroy_hook)
        s->destroy_hook(s);
    if (m->io) {
        Destroying_endpoint = true;
        m->io->ops->close(m->io, !closed(m));
        m->io->ops->destroy(m->io);
        Destroying_endpoint = false;
    }
    ssncommon_destroy_authdata(s);
    ssncommon_destroy_callback_entries(s);
    drop_security(m);
    XDR_DESTROY(&m->sx);
    XDR_DESTROY(&m->rx);
    delete m;
    std::free(s);
}

void m_destroy(ssnchnl *s)
{
    m_destroy_varp(s, get_rpc_t_varp());
}

// Puts the session back into a poll table after its owner had taken it out. The unread rest of the
// current message is skipped, so that the next event starts at a prefix. A failure while skipping
// is just logged, and the result is still 1.
int m_reregister_varp(ssnchnl *s, rpc_t_varp *b)
{
    short ev = SSN_POLL_EVENTS;
    int q = 0;
    if (errinfo *e = m_ssncontrol(s, SSN_CTL_QUEUED, &q)) {
        DPRINTF(1, "Unable to register ssn_id:%x: %s\n", s->ssnid, e->text ? e->text : "");
        err_free(e);
        return 0;
    }
    // Output still queued in the endpoint needs a writable event to be sent.
    if (q > 0)
        ev |= POLLOUT;
    if (!ssncommon_register_varp_ext(s, ev, b))
        return 0;
    msgssn *m = M(s);
    if (!closed(m) && !skip_rest(m)) {
        errinfo *e = sys_err(m->recv_err ? m->recv_err : EIO);
        DPRINTF(1, "Unable to consume remaining msgssn data: %s\n", e->text ? e->text : "");
        err_free(e);
    }
    return 1;
}

int m_reregister(ssnchnl *s)
{
    return m_reregister_varp(s, get_rpc_t_varp());
}

// Filled by position, so the order here must match the members of ssnchnl_ops.
const ssnchnl_ops msgssn_ops = {
    m_getmsg,  m_dispatch,     m_dispatch_varp, m_getbody,         m_bodylen,
    m_getdata, m_pending,      m_exitinfo,      m_request,         m_sendmsg,
    m_sendhdr, m_senddata,     m_sendend,       m_ssncontrol,      m_setexit,
    m_destroy, m_destroy_varp, m_reregister,    m_reregister_varp,
};

}  // namespace

// Called by a descriptor endpoint when its output queue starts or stops holding bytes. It adds or
// removes POLLOUT in the calling thread's poll table; leaving it set on an empty queue would wake
// poll again and again.
void msgssn_output_notify(int fd, int event)
{
    if (Destroying_endpoint)
        return;
    rpc_t_varp *b = get_rpc_t_varp();
    for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i) {
        if (b->ssn_pollfd[i].fd != fd || !b->ssn_sessions[i])
            continue;
        if (event == IOABS_OUTPUT_PENDING)
            b->ssn_pollfd[i].events |= POLLOUT;
        else if (event == IOABS_OUTPUT_DRAINED)
            b->ssn_pollfd[i].events &= ~POLLOUT;
    }
}

// On success the session owns the endpoint; on failure the caller still does. Either both lock
// descriptors are given or neither is. On failure errno holds the reason.
ssnchnl *create_msgssn_ioabs(ioabstraction *endpoint, int request_lock, int send_lock)
{
    if (!endpoint || ((request_lock == -1) != (send_lock == -1))) {
        errno = EINVAL;
        return nullptr;
    }
    auto *m = new (std::nothrow) msgssn;
    if (!m) {
        errno = ENOMEM;
        return nullptr;
    }
    auto fail = [&](ssnchnl *s, int e) -> ssnchnl * {
        // The given endpoint goes back to the caller, unwrapped.
        if (m->io && m->io != endpoint)
            ioabs_copy_unwrap(m->io);
        // Cleared before m_destroy, which would otherwise close the endpoint that the caller is to
        // keep.
        m->io = nullptr;
        if (s) {
            m_destroy(s);
        } else {
            XDR_DESTROY(&m->sx);
            XDR_DESTROY(&m->rx);
            delete m;
        }
        errno = e;
        return nullptr;
    };
    if (!xdrfr_create(&m->sx, nullptr, write_cb, 1)) {
        delete m;
        errno = ENOMEM;
        return nullptr;
    }
    if (!xdrfr_create(&m->rx, read_cb, nullptr, 0)) {
        XDR_DESTROY(&m->sx);
        delete m;
        errno = ENOMEM;
        return nullptr;
    }
    m->rx.x_op = XDR_DECODE;
    m->io = endpoint;
    if (const char *prefix = getenv("QVR_COPY_SSNCHNL_MSGS")) {
        ioabstraction *copy = nullptr;
        if (errinfo *e = create_copy_ioabstraction(&copy, endpoint, prefix)) {
            // Codes from 10000 to 19999 carry an errno in their last three digits: 10022 gives 22.
            // Any other code, such as 80319, becomes EIO.
            int code = e->code / 10000 == 1 ? e->code % 1000 : EIO;
            err_free(e);
            return fail(nullptr, code ? code : EIO);
        }
        m->io = copy;
    }
    m->opened_at = qj_time(nullptr);
    // Makes consumed the stream's own byte counter. read_cb, skip_rest and decode_body all depend
    // on it rising with each byte delivered.
    XDR_CONTROL(&m->rx, XDR_CTL_SET_COUNTER, &m->consumed);
    ssnchnl *s = ssncommon_init_ssn();
    if (!s)
        return fail(nullptr, ENOMEM);
    int fd = -1;
    m->io->ops->control(m->io, IOABS_CTL_GET_FD, &fd);
    s->fds[0] = fd;
    s->priv = m;
    s->ops = &msgssn_ops;
    m->common = s;
    m->sx.x_public = s;
    m->rx.x_public = s;
    if (!ssncommon_register(s))
        return fail(s, errno ? errno : EINVAL);
    s->fds[1] = request_lock;
    s->fds[2] = send_lock;
    m->peerlen = sizeof m->peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&m->peer), &m->peerlen) != 0)
        m->peerlen = 0;
    return s;
}

ssnchnl *create_msgssn_fd(int fd, int request_lock, int send_lock)
{
    if (fd == -1) {
        errno = EINVAL;
        return nullptr;
    }
    ioabstraction *io = nullptr;
    if (errinfo *e = create_fd_ioabstraction(&io, fd, msgssn_output_notify)) {
        err_free(e);
        if (!errno)
            errno = EINVAL;
        return nullptr;
    }
    ssnchnl *s = create_msgssn_ioabs(io, request_lock, send_lock);
    if (!s) {
        // The clean-up calls below may change errno, so the reason for the failure is saved across
        // them.
        int e = errno;
        // The descriptor stays the caller's.
        int keep = 0;
        io->ops->control(io, IOABS_CTL_SET_CLOSE_ON_DESTROY, &keep);
        io->ops->destroy(io);
        errno = e;
    }
    return s;
}

namespace {

// One "%ld" field that fits an int; the text pointer moves past it.
bool env_field(const char *&p, int &out)
{
    if (!*p || std::isspace(static_cast<unsigned char>(*p)))
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    p = end;
    return true;
}

// Gives the descriptor back to its owner and ends the session without
// closing it.
void destroy_keeping_fd(ssnchnl *s)
{
    ioabstraction *io = nullptr;
    err_free(m_ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    if (io) {
        int keep = 0;
        io->ops->control(io, IOABS_CTL_SET_CLOSE_ON_DESTROY, &keep);
        io->ops->destroy(io);
    }
    s->ops->ssndestroy(s);
}

// The rest of a record the connection's owner left undecoded is not the
// channel's: skip it, reading nothing beyond, so that what the stream holds
// after it is the channel's first bytes.
bool finish_record(XDR *xdrs)
{
    if (!xdrs || !xdrrec_inside_record(xdrs))
        return true;
    // Cleared so that the caller can tell a skip that set an error from one that did not, and use
    // EIO for the latter.
    errno = 0;
    return __qjmo_xdrrec_skiprecord(xdrs, 0);
}

// Moves what the connection's record stream read ahead into the session's
// endpoint, so the session reads it before the socket. False (errno set)
// leaves the stream as it was.
bool pass_readahead(XDR *xdrs, ssnchnl *s)
{
    if (!xdrs || !xdrrec_is_recstream(xdrs))
        return true;
    char *bytes = nullptr;
    uint32_t len = 0;
    if (!xdrrec_take_readahead(xdrs, &bytes, &len))
        return false;
    if (len == 0)
        return true;
    DPRINTF(5, "msgssn: session id: %x takes %u bytes read ahead on its connection\n", s->ssnid,
            len);
    if (!ioabs_give_readahead(M(s)->io, bytes, len)) {
        std::free(bytes);
        return false;
    }
    return true;
}

// Installs a private copy of the transport's GSS context.
errinfo *take_gss_context(ssnchnl *s, SVCXPRT *xprt)
{
    void *ctx = nullptr;
    if (!SVC_CONTROL(xprt, SVC_CTL_GET_GSSCTX, &ctx) || !ctx)
        return sys_err(EINVAL);
    auto *orig = static_cast<gssqjmov1_context *>(ctx);
    gssqjmov1_buffer_desc token{0, nullptr};
    if (errinfo *e = gssqjmov1_export_sec_context(&orig, &token))
        return e;
    gssqjmov1_context *copy = nullptr;
    errinfo *e = gssqjmov1_import_sec_context(&token, &copy);
    // The exported token holds the session key.
    if (token.value)
        explicit_bzero(token.value, token.length);
    gssqjmov1_release_buffer(&token);
    if (e)
        return e;
    ssn_security sec{copy, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    if ((e = m_ssncontrol(s, SSN_CTL_SECURITY, &sec)))
        gssqjmov1_delete_sec_context(&copy);
    return e;
}

}  // namespace

// Expects the descriptor, the request lock and the send lock separated by colons, for example
// 7:8:9, or 7:-1:-1 without locks. Anything after the third number is an error.
ssnchnl *create_msgssn_envstring(const char *text)
{
    int fd = -1, rl = -1, sl = -1;
    const char *p = text ? text : "";
    // Each separator test also steps past the character it reads. When the text ends early that
    // character is the terminator, the test fails, and the remaining tests are not run, so nothing
    // beyond the end is read.
    bool ok = env_field(p, fd) && *p++ == ':' && env_field(p, rl) && *p++ == ':' &&
              env_field(p, sl) && *p == '\0';
    if (!ok) {
        DPRINTF(1, "create_msgssn_envstring: Did not get the right number of file descriptors "
                   "from the environment variable\n");
        errno = EINVAL;
        return nullptr;
    }
    return create_msgssn_fd(fd, rl, sl);
}

// Turns a client handle's connection into a session. On success the handle and its auth object are
// destroyed and the session owns the socket; on failure the caller keeps the handle.
ssnchnl *create_msgssn_CLIENT(CLIENT *client, int request_lock, int send_lock)
{
    int fd = -1;
    if (!client || !CLNT_CONTROL(client, CLGET_FD, &fd)) {
        errno = EINVAL;
        return nullptr;
    }
    // A handle without a record stream has read nothing ahead.
    XDR *xdrs = nullptr;
    if (!CLNT_CONTROL(client, CLGET_XDR, &xdrs))
        xdrs = nullptr;
    if (!finish_record(xdrs)) {
        errno = errno ? errno : EIO;
        return nullptr;
    }
    ssnchnl *s = create_msgssn_fd(fd, request_lock, send_lock);
    if (!s)
        return nullptr;
    // The handle is destroyed at the end and must not close the socket with it. A later failure
    // switches closing on again before the handle goes back to its owner.
    if (!CLNT_CONTROL(client, CLSET_FD_NCLOSE, nullptr)) {
        // The handle still owns the socket.
        destroy_keeping_fd(s);
        errno = EINVAL;
        return nullptr;
    }
    // The read-ahead bytes live in the handle's stream, so they have to be moved before
    // CLNT_DESTROY.
    if (!pass_readahead(xdrs, s)) {
        int e = errno ? errno : ENOMEM;
        CLNT_CONTROL(client, CLSET_FD_CLOSE, nullptr);
        destroy_keeping_fd(s);
        errno = e;
        return nullptr;
    }
    if (client->cl_auth)
        AUTH_DESTROY(client->cl_auth);
    client->cl_auth = nullptr;
    CLNT_DESTROY(client);
    return s;
}

// Turns the connection of a service request into a session without lock descriptors. The
// transport's existing session entry is removed and destroyed whether or not this succeeds. On
// failure the transport still has its socket.
ssnchnl *create_msgssn_svc_req(svc_req *request)
{
    SVCXPRT *xprt = request ? request->rq_xprt : nullptr;
    auto *entry = xprt ? static_cast<ssnchnl *>(xprt->xp_ssn_entry) : nullptr;
    if (!entry) {
        errno = EINVAL;
        return nullptr;
    }
    // Unregistered first, because create_msgssn_fd registers a session for the same socket.
    xprt->xp_ssn_entry = nullptr;
    ssn_unregister(entry);
    XDR *xdrs = nullptr;
    if (!xprt->xp_ops || !xprt->xp_ops->xp_control || !SVC_CONTROL(xprt, SVC_CTL_GET_XDR, &xdrs))
        xdrs = nullptr;
    ssnchnl *s = nullptr;
    int err = 0;
    if (!finish_record(xdrs))
        err = errno ? errno : EIO;
    else if (!(s = create_msgssn_fd(xprt->xp_sock, -1, -1)))
        err = errno;
    if (s) {
        errinfo *e = ssncommon_add_authdata(s, request->rq_cred.oa_flavor, request->rq_clntcred);
        int crypt = 0;
        // A copy of the context is needed just when the transport authenticates with GSS and also
        // encrypts; otherwise the session stays in clear.
        if (!e && request->rq_cred.oa_flavor == RPCSEC_GSS &&
            SVC_CONTROL(xprt, SVC_CTL_GET_CRYPT, &crypt) && crypt)
            e = take_gss_context(s, xprt);
        // Done last, so that a failure in the steps before it leaves the read-ahead bytes with the
        // transport.
        if (!e && !pass_readahead(xdrs, s))
            e = err_set(1, errno ? errno : ENOMEM);
        if (e) {
            err = e->code / 10000 == 1 ? e->code % 1000 : EINVAL;
            DPRINTF(1, "create_msgssn_svc_req: %s\n", e->text ? e->text : "");
            err_free(e);
            // The transport keeps its socket.
            destroy_keeping_fd(s);
            s = nullptr;
        } else {
            // The session owns the socket now, so the transport must forget the descriptor.
            xprt->xp_sock = -1;
        }
    }
    if (entry->ops && entry->ops->ssndestroy)
        entry->ops->ssndestroy(entry);
    if (!s)
        errno = err ? err : EINVAL;
    return s;
}
