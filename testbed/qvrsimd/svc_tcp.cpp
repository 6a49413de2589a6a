// TCP service transport of qvrsimd.
#include "testbed/qvrsimd/svc_tcp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <mutex>
#include <vector>

#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/xdr/xdr_rec.h"

namespace {

struct rendezvous {
    uint32_t sendsize;
    uint32_t recvsize;
};

// A plain record is gathered without blocking (whatever the peer has sent
// is taken when the socket is readable, and the loop goes back to poll; a
// connection streaming large records may first wait the linger time), so a
// slow peer holds no thread; only a whole record reaches the decoder.
// Sealed records and records over the buffer limit are read by the stream
// itself, bounded by the record deadline; a direct record is handed to the
// stream no further than its last byte (the transport follows its fragment
// marks), so the stream never reads ahead into the calls behind it.
struct connection {
    XDR xdrs;
    uint64_t xid;      // of the call being served
    int dead;          // the stream broke: EOF, error or time-out
    int crypt;         // encryption switch (control requests 6 and 7)
    int host_unknown;  // control request 72
    uint32_t calls;
    uint64_t serial;  // the connection's number in the process, from 1
    char *pend;       // the record being gathered (from pend_off, marks included), then read ahead
    uint32_t pend_len, pend_cap, pend_pos;  // pend_pos: given to the stream
    uint32_t pend_off, pend_fill;           // the record's start; the end of the bytes read ahead
    int streaming;          // a large record came: the socket is read in large pieces
    int linger_ms;          // the receive time-out set on the socket (0: none)
    uint32_t ahead_rounds;  // calls served from read-ahead since the connection was last idle
    unsigned char hdr[4];
    uint32_t hdr_got;    // bytes of the current fragment header
    uint32_t frag_left;  // of the current fragment's body
    int last_frag;       // the current fragment ends the record
    int ready;           // pend holds a whole record
    int direct;          // the stream reads the rest of this record itself
    int at_start;        // the stream was skipped to a record start: no second skip
    char *carry;         // bytes the stream read beyond a direct record, gathered first
    uint32_t carry_len, carry_pos;
    uint32_t dleft;  // of the direct record's current fragment, not yet given to the stream
    int dlast;       // that fragment ends the record
    unsigned char dhdr[4];
    uint32_t dhdr_got;        // bytes of the direct record's next fragment header
    int64_t record_start_ms;  // first byte of the record (0: none yet); atomic
    int64_t last_active_ms;   // atomic
};

svc_tcp_limits Limits;
std::mutex Limits_lock;

svc_tcp_limits limits()
{
    std::lock_guard<std::mutex> g(Limits_lock);
    return Limits;
}

int64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Every connection transport of the process, for the caps and the reaper;
// a transport leaves it before its socket is closed.
std::mutex Conn_lock;
std::vector<SVCXPRT *> Conns;
std::atomic<uint64_t> Next_serial{1};
int64_t Last_reap_ms = 0;
int64_t Last_refusal_log_ms = -1000000;
unsigned long Refused_unlogged = 0;

bool_t rendezvous_recv(SVCXPRT *xprt, rpc_msg *msg);
int rendezvous_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}
void tcp_destroy(SVCXPRT *xprt, rpc_t_varp *block);

bool_t conn_recv(SVCXPRT *xprt, rpc_msg *msg);
int conn_stat(SVCXPRT *xprt);
bool_t conn_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args);
bool_t conn_reply(SVCXPRT *xprt, rpc_msg *msg);
bool_t conn_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args);
bool_t conn_control(SVCXPRT *xprt, int request, void *arg);

const svc_xprt_ops Rendezvous_ops = {rendezvous_recv, rendezvous_stat,      svc_dummy1, svc_dummy2,
                                     svc_dummy1,      notsupported_control, tcp_destroy};
const svc_xprt_ops Connection_ops = {conn_recv,     conn_stat,    conn_getargs, conn_reply,
                                     conn_freeargs, conn_control, tcp_destroy};

connection *conn_of(SVCXPRT *xprt)
{
    return static_cast<connection *>(xprt->xp_p1);
}

void close_quietly(int fd)
{
    int e = errno;
    close(fd);
    errno = e;
}

int tcp_read_raw(SVCXPRT *xprt, connection *c, char *buf, int len);

// Gathered records of kLargeRecord bytes or more hand their first
// kHeadPiece bytes alone to the stream.
constexpr uint32_t kLargeRecord = 16 * 1024;
constexpr uint32_t kHeadPiece = 1024;

// Large bodies are mostly save data bound for a stream file's buffer, which
// is written past the page cache and not read here again: stores that bypass
// the cache do not first read each line they fill, half the cost of copying
// into memory that is not cached (measured: 0.056 s per GiB against 0.10 s).
// From kStreamCopy bytes; smaller pieces are copied as usual.
constexpr uint32_t kStreamCopy = 16 * 1024;
void copy_body(char *to, const char *from, size_t n)
{
#if defined(__SSE2__)
    if (n >= kStreamCopy) {
        const size_t lead = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, lead);
        to += lead;
        from += lead;
        n -= lead;
        for (; n >= 64; n -= 64, to += 64, from += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i *>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + 48), d);
        }
        // Ordered before whatever reads the bytes next, another thread too.
        _mm_sfence();
    }
#endif
    std::memcpy(to, from, n);
}

// Reads what is there once the socket is readable; a peer that stalls in the
// middle of a record for the whole time-out is dropped.
int tcp_read(void *handle, char *buf, int len)
{
    auto *xprt = static_cast<SVCXPRT *>(handle);
    connection *c = conn_of(xprt);
    if (len <= 0)
        return 0;
    if (c->pend_pos < c->pend_len) {
        uint32_t n = std::min(static_cast<uint32_t>(len), c->pend_len - c->pend_pos);
        // A large record's head comes in a small piece: the stream's buffer
        // then holds the call's header and arguments, and a large body is
        // read from here straight into the memory it is decoded to.
        if (c->pend_pos == c->pend_off && c->pend_len - c->pend_off >= kLargeRecord)
            n = std::min(n, kHeadPiece);
        copy_body(buf, c->pend + c->pend_pos, n);
        c->pend_pos += n;
        return static_cast<int>(n);
    }
    // Bytes the stream took beyond a record would come back through the
    // carry at another offset modulo 4 than its buffer keeps, and the stream
    // would refuse the next record's start as unaligned.
    const bool bounded = c->direct && (c->dleft > 0 || !c->dlast);
    const bool in_header = bounded && c->dleft == 0;
    if (bounded)
        len = static_cast<int>(
            std::min<uint32_t>(static_cast<uint32_t>(len), in_header ? 4 - c->dhdr_got : c->dleft));
    const int n = tcp_read_raw(xprt, c, buf, len);
    if (n > 0 && in_header) {
        std::memcpy(c->dhdr + c->dhdr_got, buf, static_cast<size_t>(n));
        c->dhdr_got += static_cast<uint32_t>(n);
        if (c->dhdr_got == 4) {
            const uint32_t h = (uint32_t{c->dhdr[0]} << 24) | (uint32_t{c->dhdr[1]} << 16) |
                               (uint32_t{c->dhdr[2]} << 8) | c->dhdr[3];
            c->dleft = h & 0x7fffffffu;
            c->dlast = (h & 0x80000000u) != 0;
            c->dhdr_got = 0;
        }
    } else if (n > 0 && bounded) {
        c->dleft -= static_cast<uint32_t>(n);
    }
    return n;
}

// The carry, then the socket once it is readable.
int tcp_read_raw(SVCXPRT *xprt, connection *c, char *buf, int len)
{
    if (c->carry_pos < c->carry_len) {
        // Read ahead of the socket, not yet gathered: a direct record's start.
        const uint32_t n = std::min(static_cast<uint32_t>(len), c->carry_len - c->carry_pos);
        std::memcpy(buf, c->carry + c->carry_pos, n);
        c->carry_pos += n;
        return static_cast<int>(n);
    }
    // Most reads find their bytes queued: no poll first.
    {
        ssize_t n;
        do
            n = recv(xprt->xp_sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            return static_cast<int>(n);
    }
    pollfd p{xprt->xp_sock, POLLIN, 0};
    int r;
    do {
        int64_t start = __atomic_load_n(&c->record_start_ms, __ATOMIC_RELAXED);
        const int64_t limit = limits().record_timeout_ms;
        // A record time-out of 0 sets no deadline.
        int64_t left = start && limit > 0 ? start + limit - now_ms() : SVC_TCP_READ_TIMEOUT_MS;
        if (left <= 0) {
            r = 0;
            break;
        }
        r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, SVC_TCP_READ_TIMEOUT_MS)));
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        ssize_t n;
        do
            n = read(xprt->xp_sock, buf, static_cast<size_t>(len));
        while (n < 0 && errno == EINTR);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            errno = ECONNRESET;
    } else if (r == 0) {
        errno = ETIMEDOUT;
    }
    c->dead = 1;
    return -1;
}

// Never raises SIGPIPE: a peer that went away must not stop the server.
int tcp_write(void *handle, const char *buf, int len)
{
    auto *xprt = static_cast<SVCXPRT *>(handle);
    for (int done = 0; done < len;) {
        ssize_t n = send(xprt->xp_sock, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            conn_of(xprt)->dead = 1;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}

SVCXPRT *new_xprt(int fd, const svc_xprt_ops *ops, void *data)
{
    auto *x = static_cast<SVCXPRT *>(std::calloc(1, sizeof(SVCXPRT)));
    if (!x)
        return nullptr;
    x->xp_sock = fd;
    x->xp_ops = ops;
    x->xp_p1 = data;
    x->xp_verf = __qjmo_null_auth;
    return x;
}

void log_refusal(const char *why)
{
    // Once per refused connection at most, and no more than a line a second.
    const int64_t now = now_ms();
    std::lock_guard<std::mutex> g(Conn_lock);
    ++Refused_unlogged;
    if (now - Last_refusal_log_ms < 1000)
        return;
    std::fprintf(stderr, "qvrsimd: %lu connection(s) refused: %s\n", Refused_unlogged, why);
    Refused_unlogged = 0;
    Last_refusal_log_ms = now;
}

// Shuts down connections idle past the idle time or stuck in a record past
// the record deadline; their loop then finds them dead and destroys them.
void reap(bool force)
{
    const svc_tcp_limits l = limits();
    const int64_t now = now_ms();
    std::lock_guard<std::mutex> g(Conn_lock);
    const int64_t every = std::max<int64_t>(50,
                                            std::min(l.idle_timeout_ms, l.record_timeout_ms) / 4);
    if (!force && now - Last_reap_ms < every)
        return;
    Last_reap_ms = now;
    for (SVCXPRT *x : Conns) {
        connection *c = conn_of(x);
        const int64_t start = __atomic_load_n(&c->record_start_ms, __ATOMIC_RELAXED);
        const int64_t active = __atomic_load_n(&c->last_active_ms, __ATOMIC_RELAXED);
        if ((l.idle_timeout_ms > 0 && now - active > l.idle_timeout_ms) ||
            (start && l.record_timeout_ms > 0 && now - start > l.record_timeout_ms))
            shutdown(x->xp_sock, SHUT_RDWR);
    }
}

bool same_host(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, 16) == 0;
    return false;
}

// Null when a cap allows the peer another connection, else why not.
const char *over_cap(const sockaddr_storage &peer)
{
    const svc_tcp_limits l = limits();
    std::lock_guard<std::mutex> g(Conn_lock);
    if (l.max_connections > 0 && Conns.size() >= static_cast<size_t>(l.max_connections))
        return "too many connections";
    size_t mine = 0;
    for (const SVCXPRT *x : Conns)
        mine += same_host(x->xp_raddr, peer);
    if (l.max_per_peer > 0 && mine >= static_cast<size_t>(l.max_per_peer))
        return "too many connections from one peer";
    return nullptr;
}

void track(SVCXPRT *x, bool on)
{
    std::lock_guard<std::mutex> g(Conn_lock);
    if (on) {
        Conns.push_back(x);
        return;
    }
    for (size_t i = 0; i < Conns.size(); ++i)
        if (Conns[i] == x) {
            Conns[i] = Conns.back();
            Conns.pop_back();
            return;
        }
}

SVCXPRT *make_connection(int fd, uint32_t sendsize, uint32_t recvsize)
{
    auto *c = static_cast<connection *>(std::calloc(1, sizeof(connection)));
    if (!c)
        return nullptr;
    SVCXPRT *x = new_xprt(fd, &Connection_ops, c);
    if (!x) {
        std::free(c);
        return nullptr;
    }
    if (!__qjmo_xdrrec_create(&c->xdrs, sendsize ? sendsize : SVC_TCP_BUFSIZE,
                              recvsize ? recvsize : SVC_TCP_BUFSIZE, x, tcp_read, tcp_write)) {
        std::free(c);
        std::free(x);
        errno = ENOMEM;
        return nullptr;
    }
    c->xdrs.x_op = XDR_DECODE;
    c->serial = Next_serial.fetch_add(1);
    // A fragment announced above the default limit ends the connection.
    xdrrec_set_fragmax(
        &c->xdrs, XDRREC_DEFAULT_FRAGMAX, [](void *, uint32_t) {}, nullptr);
    c->last_active_ms = now_ms();
    // A peer that does not take its replies cannot hold the thread longer.
    const svc_tcp_limits l = limits();
    timeval tv{l.record_timeout_ms / 1000, (l.record_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return x;
}

bool_t rendezvous_recv(SVCXPRT *xprt, rpc_msg *)
{
    auto *r = static_cast<rendezvous *>(xprt->xp_p1);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    do
        fd = accept4(xprt->xp_sock, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FALSE;
    reap(true);
    if (const char *why = over_cap(peer)) {
        close_quietly(fd);
        log_refusal(why);
        return FALSE;
    }
    SVCXPRT *n = make_connection(fd, r->sendsize, r->recvsize);
    if (!n) {
        close_quietly(fd);
        return FALSE;
    }
    std::memcpy(&n->xp_raddr, &peer, std::min<size_t>(len, sizeof n->xp_raddr));
    n->xp_port = xprt->xp_port;
    if (!__qjmo_xprt_register(n))
        tcp_destroy(n, nullptr);
    else
        track(n, true);
    return FALSE;  // an accepted connection is no call
}

// Calls that cannot be served get the denial RFC 5531 asks for: another RPC
// version, or a credential or verifier beyond the size limit.
void reply_denied(SVCXPRT *xprt, uint64_t xid, reject_stat stat, auth_stat why)
{
    connection *c = conn_of(xprt);
    rpc_msg m{};
    m.rm_xid = xid;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = stat;
    if (stat == RPC_MISMATCH) {
        m.rjcted_rply.rj_vers.low = RPC_MSG_VERSION;
        m.rjcted_rply.rj_vers.high = RPC_MSG_VERSION;
    } else {
        m.rjcted_rply.rj_why = why;
    }
    c->xdrs.x_op = XDR_ENCODE;
    if (__qjmo_xdr_replymsg(&c->xdrs, &m))
        __qjmo_xdrrec_endofrecord(&c->xdrs, 1);
    c->xdrs.x_op = XDR_DECODE;
}

bool plain(connection *c)
{
    int on = 0;
    return !c->crypt && !(XDR_CONTROL(&c->xdrs, XDR_CTL_CRYPT_STATE, &on) && on);
}

// Reads of a connection that has sent a record of kStreamRecord bytes or more
// ask for kReadAhead at least, others for kSmallAhead (a stream of one-way
// index entries): the records behind wait in the buffer, and a stream of
// them costs a read per piece rather than two per record and a poll. Calls
// read ahead keep the connection with its worker (more requests), so after
// kAheadRounds of them reads take one record only until it has been idle:
// the run loop's own bound on a connection's rounds and its stop requests
// still apply.
constexpr uint32_t kStreamRecord = 16 * 1024;
constexpr uint32_t kReadAhead = 256 * 1024;
constexpr uint32_t kSmallAhead = 16 * 1024;
constexpr uint32_t kAheadRounds = 64;

// A connection streaming large records waits in its receive a little for
// its next bytes (the limits' linger_ms, as the socket's receive time-out)
// rather than going back to the poll set: each hand-over to the polling
// thread and back costs two sleeps and wake-ups, on a virtual machine about
// half of what a stream of records costs beyond receiving it (a GiB stored:
// 0.30 CPU s against 0.43). Flags for the gathering's receive.
int receive_flags(SVCXPRT *xprt, connection *c, const svc_tcp_limits &l)
{
    if (!c->streaming || l.linger_ms <= 0)
        return MSG_DONTWAIT;
    if (c->linger_ms != l.linger_ms) {
        const timeval tv{l.linger_ms / 1000, (l.linger_ms % 1000) * 1000};
        if (setsockopt(xprt->xp_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return MSG_DONTWAIT;
        c->linger_ms = l.linger_ms;
    }
    return 0;
}

bool past_record_deadline(const connection *c, const svc_tcp_limits &l)
{
    const int64_t start = __atomic_load_n(&c->record_start_ms, __ATOMIC_RELAXED);
    return start && l.record_timeout_ms > 0 && now_ms() - start > l.record_timeout_ms;
}

// Room for more bytes after those read ahead; the record being gathered
// moves to the front first when that makes the room.
bool pend_room(connection *c, uint32_t more)
{
    if (c->pend_fill + more <= c->pend_cap)
        return true;
    if (c->pend_off > 0) {
        const uint32_t keep = c->pend_fill - c->pend_off;
        std::memmove(c->pend, c->pend + c->pend_off, keep);
        c->pend_len -= c->pend_off;
        c->pend_pos -= c->pend_off;
        c->pend_fill = keep;
        c->pend_off = 0;
        if (c->pend_fill + more <= c->pend_cap)
            return true;
    }
    uint32_t cap = std::max<uint32_t>(c->pend_fill + more, c->pend_cap ? c->pend_cap * 2 : 1024);
    char *p = static_cast<char *>(std::realloc(c->pend, cap));
    if (!p)
        return false;
    c->pend = p;
    c->pend_cap = cap;
    return true;
}

// Hands the bytes read ahead of the record to the stream, in front of the
// carry: the stream reads the rest of the connection itself. False when it
// cannot (the connection is then dead).
bool ahead_to_carry(connection *c)
{
    const uint32_t ahead = c->pend_fill - c->pend_len;
    if (ahead == 0)
        return true;
    const uint32_t rest = c->carry_len - c->carry_pos;
    char *both = static_cast<char *>(std::malloc(static_cast<size_t>(ahead) + rest));
    if (!both) {
        c->dead = 1;
        return false;
    }
    std::memcpy(both, c->pend + c->pend_len, ahead);
    if (rest)
        std::memcpy(both + ahead, c->carry + c->carry_pos, rest);
    std::free(c->carry);
    c->carry = both;
    c->carry_len = ahead + rest;
    c->carry_pos = 0;
    c->pend_fill = c->pend_len;
    return true;
}

// Takes what the peer has sent of the next record: 1 a whole record (or as
// much as the buffer limit) is there, 0 not yet, -1 the connection is over.
// Bytes are read into the buffer behind the record and taken in place.
int gather(SVCXPRT *xprt, connection *c, const svc_tcp_limits &l)
{
    for (;;) {
        const bool in_header = c->hdr_got < 4;
        const uint32_t want = in_header ? 4 - c->hdr_got : c->frag_left;
        const uint32_t ahead = c->pend_fill - c->pend_len;
        if (ahead == 0 && want > 0) {
            ssize_t n;
            if (c->carry_pos < c->carry_len) {
                n = std::min(want, c->carry_len - c->carry_pos);
                if (!pend_room(c, static_cast<uint32_t>(n)))
                    return -1;
                std::memcpy(c->pend + c->pend_fill, c->carry + c->carry_pos,
                            static_cast<size_t>(n));
                c->carry_pos += static_cast<uint32_t>(n);
            } else {
                const uint32_t piece = c->streaming ? kReadAhead : kSmallAhead;
                const uint32_t ask = c->ahead_rounds < kAheadRounds ? std::max(want, piece) : want;
                if (!pend_room(c, ask))
                    return -1;
                const int flags = receive_flags(xprt, c, l);
                // A peer that keeps a lingering receive fed a byte at a time
                // never lets the loop end: its deadline is checked here.
                if (flags == 0 && past_record_deadline(c, l))
                    return -1;
                n = recv(xprt->xp_sock, c->pend + c->pend_fill, ask, flags);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0)
                return -1;
            c->pend_fill += static_cast<uint32_t>(n);
            continue;
        }
        const uint32_t n = std::min(ahead, want);
        if (n > 0 && !__atomic_load_n(&c->record_start_ms, __ATOMIC_RELAXED))
            __atomic_store_n(&c->record_start_ms, now_ms(), __ATOMIC_RELAXED);
        if (in_header) {
            // The mark stays in the buffer where it came.
            std::memcpy(c->hdr + c->hdr_got, c->pend + c->pend_len, n);
            c->hdr_got += n;
            c->pend_len += n;
            if (c->hdr_got < 4)
                continue;
            const uint32_t h = (uint32_t{c->hdr[0]} << 24) | (uint32_t{c->hdr[1]} << 16) |
                               (uint32_t{c->hdr[2]} << 8) | c->hdr[3];
            c->frag_left = h & 0x7fffffffu;
            c->last_frag = (h & 0x80000000u) != 0;
            const uint64_t record = static_cast<uint64_t>(c->pend_len - c->pend_off) + c->frag_left;
            if (record >= kStreamRecord)
                c->streaming = 1;
            if (record > l.max_buffered_record) {
                // Too big to gather: the stream reads the rest, against the deadline.
                c->direct = 1;
                c->dleft = c->frag_left;
                c->dlast = c->last_frag;
                c->dhdr_got = 0;
                return ahead_to_carry(c) ? 1 : -1;
            }
        } else {
            c->pend_len += n;
            c->frag_left -= n;
        }
        if (c->hdr_got == 4 && c->frag_left == 0) {
            c->hdr_got = 0;
            if (c->last_frag)
                return 1;
        }
    }
    return past_record_deadline(c, l) ? -1 : 0;
}

// Puts the stream's read-ahead in front of what is left of the carry (its
// bytes came first); false (the connection dead) when it cannot.
bool take_carry(connection *c)
{
    char *bytes = nullptr;
    uint32_t len = 0;
    if (!xdrrec_take_readahead(&c->xdrs, &bytes, &len)) {
        c->dead = 1;
        return false;
    }
    const uint32_t rest = c->carry_len - c->carry_pos;
    if (len && rest) {
        char *both = static_cast<char *>(std::realloc(bytes, static_cast<size_t>(len) + rest));
        if (!both) {
            std::free(bytes);
            c->dead = 1;
            return false;
        }
        std::memcpy(both + len, c->carry + c->carry_pos, rest);
        bytes = both;
    }
    if (len) {
        std::free(c->carry);
        c->carry = bytes;
        c->carry_len = len + rest;
        c->carry_pos = 0;
    }
    return true;
}

bool_t conn_recv(SVCXPRT *xprt, rpc_msg *msg)
{
    connection *c = conn_of(xprt);
    XDR *xdrs = &c->xdrs;
    xdrs->x_op = XDR_DECODE;
    const svc_tcp_limits l = limits();
    __atomic_store_n(&c->last_active_ms, now_ms(), __ATOMIC_RELAXED);
    reap(false);
    if (c->ready) {
        // The last record is all in the buffer: finish it without blocking.
        if (xdrrec_inside_record(xdrs)) {
            if (!__qjmo_xdrrec_skiprecord(xdrs, 0)) {
                c->dead = 1;
                return FALSE;
            }
            c->at_start = 1;
        }
        if (c->pend_pos < c->pend_len && !c->direct) {
            c->dead = 1;  // bytes beyond a record's end: cannot happen
            return FALSE;
        }
        // A direct record leaves the gathering inside its first big
        // fragment, and the stream may hold the next calls' first bytes.
        if (c->direct && plain(c) && !take_carry(c))
            return FALSE;
        c->ready = c->direct = 0;
        c->dleft = c->dhdr_got = 0;
        c->dlast = 0;
        // The next record starts behind this one, among the bytes read ahead.
        if (c->pend_fill == c->pend_len)
            c->pend_fill = c->pend_len = 0;
        c->pend_off = c->pend_pos = c->pend_len;
        c->hdr_got = c->frag_left = 0;
        c->last_frag = 0;
        __atomic_store_n(&c->record_start_ms, 0, __ATOMIC_RELAXED);
    }
    const bool gathering = plain(c) && !xdrrec_inside_record(xdrs);
    // The stream reads for itself: what was read ahead comes first.
    if (!gathering && !ahead_to_carry(c))
        return FALSE;
    if (gathering) {
        int got = gather(xprt, c, l);
        if (got < 0) {
            c->dead = 1;
            return FALSE;
        }
        if (got == 0)
            return FALSE;
        c->ready = 1;
    } else if (!__atomic_load_n(&c->record_start_ms, __ATOMIC_RELAXED)) {
        __atomic_store_n(&c->record_start_ms, now_ms(), __ATOMIC_RELAXED);
    }
    // Skipping again would take the next record for the rest of the last.
    if (!c->at_start && !__qjmo_xdrrec_skiprecord(xdrs, 1)) {
        c->dead = 1;
        return FALSE;
    }
    c->at_start = 0;
    // Marks that show how far a failed decode got.
    msg->rm_direction = static_cast<msg_type>(-1);
    msg->rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg->rm_call.cb_cred.oa_length = 0;
    msg->rm_call.cb_verf.oa_length = 0;
    if (__qjmo_xdr_callmsg(xdrs, msg)) {
        c->xid = msg->rm_xid;
        ++c->calls;
        if (!c->ready)
            __atomic_store_n(&c->record_start_ms, 0, __ATOMIC_RELAXED);
        return TRUE;
    }
    // A call the peer can be told about is answered and its record dropped;
    // anything else that does not decode (no call at all, a broken or
    // oversized record) ends the connection.
    const call_body &cb = msg->rm_call;
    if (c->dead || msg->rm_direction != CALL)
        c->dead = 1;
    else if (cb.cb_rpcvers != RPC_MSG_VERSION)
        reply_denied(xprt, msg->rm_xid, RPC_MISMATCH, AUTH_OK);
    else if (cb.cb_cred.oa_length > MAX_AUTH_BYTES)
        reply_denied(xprt, msg->rm_xid, AUTH_ERROR, AUTH_BADCRED);
    else if (cb.cb_verf.oa_length > MAX_AUTH_BYTES)
        reply_denied(xprt, msg->rm_xid, AUTH_ERROR, AUTH_BADVERF);
    else
        c->dead = 1;
    return FALSE;
}

int conn_stat(SVCXPRT *xprt)
{
    connection *c = conn_of(xprt);
    if (c->dead)
        return XPRT_DIED;
    c->xdrs.x_op = XDR_DECODE;
    if (c->carry_pos < c->carry_len || !__qjmo_xdrrec_eof(&c->xdrs))
        return XPRT_MOREREQS;
    if (c->pend_fill > c->pend_len) {
        ++c->ahead_rounds;
        return XPRT_MOREREQS;
    }
    c->ahead_rounds = 0;
    return c->dead ? XPRT_DIED : XPRT_IDLE;
}

bool_t conn_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    connection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_DECODE;
    return proc(&c->xdrs, args);
}

bool_t conn_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    XDR *xdrs = &conn_of(xprt)->xdrs;
    int32_t op = xdrs->x_op;
    xdrs->x_op = XDR_FREE;
    bool_t ok = proc(xdrs, args);
    xdrs->x_op = op;
    return ok;
}

bool_t conn_reply(SVCXPRT *xprt, rpc_msg *msg)
{
    connection *c = conn_of(xprt);
    if (c->dead)
        return FALSE;
    XDR *xdrs = &c->xdrs;
    xdrs->x_op = XDR_ENCODE;
    msg->rm_xid = c->xid;
    bool_t ok = __qjmo_xdr_replymsg(xdrs, msg);
    // The record is ended even after a failed encoding so that the stream
    // stays in step; the caller then fails to decode the results.
    if (!__qjmo_xdrrec_endofrecord(xdrs, 1))
        ok = FALSE;
    xdrs->x_op = XDR_DECODE;
    return ok;
}

bool_t conn_control(SVCXPRT *xprt, int request, void *arg)
{
    connection *c = conn_of(xprt);
    switch (request) {
    case SVC_CTL_GET_XDR:
        if (!arg)
            return FALSE;
        *static_cast<XDR **>(arg) = &c->xdrs;
        return TRUE;
    case SVC_CTL_SET_CRYPT:
        c->crypt = arg != nullptr;
        return TRUE;
    case SVC_CTL_GET_CRYPT:
        if (!arg)
            return FALSE;
        *static_cast<int *>(arg) = c->crypt;
        return TRUE;
    case SVC_CTL_GET_GSSCTX: {
        // A connection is protected by the context of its RPCSEC_GSS client.
        if (!arg)
            return FALSE;
        gssqjmov1_context *ctx = nullptr;
        if (svcauth_get_gsscontext(xprt, &ctx) != 0 || !ctx)
            return FALSE;
        *static_cast<void **>(arg) = ctx;
        return TRUE;
    }
    case SVC_CTL_HOSTLOOKUP_FAILED:
        c->host_unknown = arg ? *static_cast<int *>(arg) : 1;
        return TRUE;
    default:
        return FALSE;
    }
}

void tcp_destroy(SVCXPRT *xprt, rpc_t_varp *block)
{
    svc_xprt_release_common(xprt, block);
    if (xprt->xp_ops == &Connection_ops) {
        track(xprt, false);
        XDR_DESTROY(&conn_of(xprt)->xdrs);
        std::free(conn_of(xprt)->pend);
        std::free(conn_of(xprt)->carry);
    }
    if (xprt->xp_sock != -1)
        close_quietly(xprt->xp_sock);
    std::free(xprt->xp_p1);
    std::free(xprt);
}

bool set_nonblocking(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return false;
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

std::atomic<uint32_t> Loopback_v4{INADDR_LOOPBACK};

// The loopback address of the family with the port (host order).
socklen_t loopback_address(int family, uint16_t port, sockaddr_storage *ss)
{
    std::memset(ss, 0, sizeof *ss);
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        return sizeof *a;
    }
    auto *a = reinterpret_cast<sockaddr_in *>(ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(Loopback_v4.load());
    a->sin_port = htons(port);
    return sizeof *a;
}

uint16_t bound_port(int fd, int *family)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    *family = ss.ss_family;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    return 0;
}

}  // namespace

SVCXPRT *svc_tcp_create(int sock, uint32_t sendsize, uint32_t recvsize)
{
    bool own = false;
    if (sock == SVC_TCP_ANYSOCK) {
        sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0)
            return nullptr;
        own = true;
    }
    auto fail = [&]() -> SVCXPRT * {
        if (own)
            close_quietly(sock);
        return nullptr;
    };
    int family = AF_INET;
    uint16_t port = bound_port(sock, &family);
    if (port == 0) {
        // An unbound socket serves loopback only.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_storage ss;
        socklen_t len = loopback_address(family, 0, &ss);
        if (bind(sock, reinterpret_cast<sockaddr *>(&ss), len) != 0)
            return fail();
        port = bound_port(sock, &family);
    }
    if (listen(sock, SVC_TCP_BACKLOG) != 0 || !set_nonblocking(sock, true))
        return fail();
    auto *r = static_cast<rendezvous *>(std::calloc(1, sizeof(rendezvous)));
    if (!r) {
        errno = ENOMEM;
        return fail();
    }
    r->sendsize = sendsize;
    r->recvsize = recvsize;
    SVCXPRT *x = new_xprt(sock, &Rendezvous_ops, r);
    if (!x) {
        std::free(r);
        errno = ENOMEM;
        return fail();
    }
    x->xp_port = port;
    if (!__qjmo_xprt_register(x)) {
        int e = errno;
        if (!own)
            x->xp_sock = -1;  // the caller keeps its socket
        tcp_destroy(x, nullptr);
        errno = e;
        return nullptr;
    }
    return x;
}

void svc_set_loopback_v4(uint32_t address)
{
    Loopback_v4 = address;
}

uint32_t svc_loopback_v4()
{
    return Loopback_v4.load();
}

SVCXPRT *svc_tcp_create_loopback(int family, uint16_t port, uint32_t sendsize, uint32_t recvsize)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_storage ss;
    socklen_t len = loopback_address(family, port, &ss);
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        close_quietly(fd);
        return nullptr;
    }
    SVCXPRT *x = svc_tcp_create(fd, sendsize, recvsize);
    if (!x)
        close_quietly(fd);
    return x;
}

SVCXPRT *svc_tcp_fd_create(int fd, uint32_t sendsize, uint32_t recvsize)
{
    if (fd < 0 || !set_nonblocking(fd, false)) {
        errno = EBADF;
        return nullptr;
    }
    SVCXPRT *x = make_connection(fd, sendsize, recvsize);
    if (!x)
        return nullptr;
    socklen_t len = sizeof x->xp_raddr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&x->xp_raddr), &len) != 0)
        std::memset(&x->xp_raddr, 0, sizeof x->xp_raddr);
    int family = 0;
    x->xp_port = bound_port(fd, &family);
    if (!__qjmo_xprt_register(x)) {
        int e = errno;
        x->xp_sock = -1;  // on failure the caller keeps its socket
        tcp_destroy(x, nullptr);
        errno = e;
        return nullptr;
    }
    track(x, true);
    return x;
}

int svc_tcp_is_rendezvous(const SVCXPRT *xprt)
{
    return xprt && xprt->xp_ops == &Rendezvous_ops ? 1 : 0;
}

int svc_tcp_is_connection(const SVCXPRT *xprt)
{
    return xprt && xprt->xp_ops == &Connection_ops ? 1 : 0;
}

void svc_tcp_set_limits(const svc_tcp_limits &limits)
{
    std::lock_guard<std::mutex> g(Limits_lock);
    Limits = limits;
}

svc_tcp_limits svc_tcp_get_limits()
{
    return limits();
}

size_t svc_tcp_connection_count()
{
    std::lock_guard<std::mutex> g(Conn_lock);
    return Conns.size();
}

uint32_t svc_tcp_calls(const SVCXPRT *xprt)
{
    return svc_tcp_is_connection(xprt) ? static_cast<const connection *>(xprt->xp_p1)->calls : 0;
}

uint64_t svc_tcp_serial(const SVCXPRT *xprt)
{
    return svc_tcp_is_connection(xprt) ? static_cast<const connection *>(xprt->xp_p1)->serial : 0;
}

bool svc_tcp_has_input(const SVCXPRT *xprt)
{
    if (!svc_tcp_is_connection(xprt))
        return false;
    const auto *c = static_cast<const connection *>(xprt->xp_p1);
    return c->carry_pos < c->carry_len || c->pend_fill > c->pend_len;
}

bool svc_tcp_next_call_buffered(const SVCXPRT *xprt)
{
    if (!svc_tcp_is_connection(xprt))
        return false;
    const auto *c = static_cast<const connection *>(xprt->xp_p1);
    // A record of one fragment, all of it behind this one; a carry or a
    // record of several fragments answers no.
    const uint32_t ahead = c->pend_fill - c->pend_len;
    if (!c->ready || c->direct || c->carry_pos < c->carry_len || ahead < 4)
        return false;
    const auto *m = reinterpret_cast<const unsigned char *>(c->pend + c->pend_len);
    const uint32_t h = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) |
                       m[3];
    return (h & 0x80000000u) != 0 && (h & 0x7fffffffu) <= ahead - 4;
}

bool svc_tcp_call_gathered(const SVCXPRT *xprt)
{
    if (!svc_tcp_is_connection(xprt))
        return false;
    const auto *c = static_cast<const connection *>(xprt->xp_p1);
    return c->ready && !c->direct && plain(const_cast<connection *>(c));
}

int svc_tcp_host_unknown(const SVCXPRT *xprt)
{
    return svc_tcp_is_connection(xprt) ? static_cast<const connection *>(xprt->xp_p1)->host_unknown
                                       : 0;
}
