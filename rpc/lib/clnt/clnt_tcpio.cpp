// TCP client transport, working half: the call operation (one record per
// call, replies matched by transaction id, authentication step-down and
// refresh) and the record stream's socket routines, which move both buffers
// in one system call, poll with time-outs, honour the progress callback and
// the process-wide Quit flag, and read ahead while a write is blocked; with
// a socket pump (tcp_pump.h) the reads take its bytes instead of the socket's.

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_tcp_internal.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"

int Quit = 0;

namespace {

// Longest part of one gather write.
constexpr int64_t WRITE_MAX = 2147483644;
// Longest single poll of a read; Quit is looked at between them.
constexpr int64_t READ_POLL_SLICE_MS = 5000;
constexpr int REFRESHES_PER_CALL = 2;

bool quitting()
{
    return __atomic_load_n(&Quit, __ATOMIC_RELAXED) != 0;
}

void set_error(ct_data *ct, clnt_stat status)
{
    ct->ct_error.re_status = status;
}

// Statuses that name the peer: 3, 4 and 16 from a stopped read.
void set_peer_error(ct_data *ct, clnt_stat status, int sys_errno)
{
    ct->ct_error.re_status = status;
    ct->ct_error.re_errno = sys_errno;
    std::memcpy(&ct->ct_error.re_peer, &ct->ct_addr, sizeof ct->ct_error.re_peer);
}

bool use_blocking(const ct_data *ct)
{
    const int mode = Rpc_blocking_mode;
    if (mode == 2 || ct->ct_stats.blockingonly)
        return true;
    // A wait bound the thread holds (the handle's call bound among them)
    // needs polls: a blocking read would outlast it.
    const bool bounded = rpc_thread_wait_cap_ms(-1) >= 0;
    return ct->ct_waitset == CLNT_TIMEOUT_NONE && !ct->ct_progress &&
           !(mode == 0 && ct->ct_watch_input) && !bounded;
}

bool would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == ENOMEM || e == EINPROGRESS;
}

void count_would_block(ct_data *ct, x_debug_block *block)
{
    if (!ct->ct_stats.on)
        return;
    block->nblock++;
    x_debug_write_stats(&ct->ct_stats);
}

void account(ct_data *ct, x_debug_block *block, const char *data, uint64_t len)
{
    if (ct->ct_stats.on && len)
        x_debug_stats(&ct->ct_stats, block, data, len);
}

int64_t interval_ms(const ct_data *ct)
{
    int64_t ms = static_cast<int64_t>(ct->ct_pollint.tv_sec) * 1000 + ct->ct_pollint.tv_usec / 1000;
    // An interval below a millisecond would spin without the time moving on.
    return ms < 1 ? 1 : ms;
}

void add_interval(struct timeval *elapsed, const struct timeval &interval)
{
    elapsed->tv_sec += interval.tv_sec;
    elapsed->tv_usec += interval.tv_usec;
    while (elapsed->tv_usec >= 1000000) {
        elapsed->tv_sec += 1;
        elapsed->tv_usec -= 1000000;
    }
}

// Elapsed-time bookkeeping after an idle interval or an interruption: the
// time-out and the progress callback. true: go on waiting.
struct wait_clock {
    struct timeval elapsed {
        0, 0
    };
    time_t last_interrupt = 0;
    int64_t started_us = 0;

    wait_clock() : last_interrupt(qj_time(nullptr)), started_us(qj_monotonic_us()) {}

    bool tick(ct_data *ct, bool interrupted)
    {
        if (interrupted) {
            time_t now = qj_time(nullptr);
            elapsed.tv_sec += now - last_interrupt;
            last_interrupt = now;
        } else {
            struct timeval iv = ct->ct_pollint;
            if (interval_ms(ct) == 1 && iv.tv_sec == 0 && iv.tv_usec < 1000)
                iv.tv_usec = 1000;
            add_interval(&elapsed, iv);
        }
        if ((ct->ct_waitset != CLNT_TIMEOUT_NONE && !timercmp(&elapsed, &ct->ct_wait, <)) ||
            rpc_thread_wait_cap_ms(1) == 0) {
            set_error(ct, RPC_TIMEDOUT);
            rpc_note_no_answer((qj_monotonic_us() - started_us) / 1000);
            return false;
        }
        if (ct->ct_progress && ct->ct_progress(&elapsed, ct->ct_progress_arg)) {
            set_error(ct, RPC_CANTCREATESTREAM);
            return false;
        }
        return true;
    }
};

// Waits for input: 0 ready (or Quit), -1 with the status set.
int wait_input(ct_data *ct, wait_clock *clock)
{
    for (;;) {
        int64_t left = rpc_thread_wait_cap_ms(interval_ms(ct));
        bool interrupted = false;
        while (left > 0 && !quitting()) {
            int64_t slice = left < READ_POLL_SLICE_MS ? left : READ_POLL_SLICE_MS;
            struct pollfd p {
                ct->ct_sock, POLLIN, 0
            };
            int r = qj_poll(&p, 1, static_cast<int>(slice));
            if (r > 0) {
                if (p.revents & POLLIN)
                    return 0;
                set_peer_error(ct, RPC_CANTRECV, ECONNRESET);
                return -1;
            }
            if (r < 0) {
                if (errno != EINTR) {
                    set_peer_error(ct, RPC_CANTRECV, errno);
                    return -1;
                }
                interrupted = true;
                break;
            }
            left -= slice;
        }
        if (quitting())
            return 0;
        if (!clock->tick(ct, interrupted))
            return -1;
    }
}

// Waits for the pump to hold bytes or end, as wait_input waits for the
// socket: 0 ready (or Quit), -1 with the status set.
int wait_pump(ct_data *ct, wait_clock *clock)
{
    for (;;) {
        int64_t left = rpc_thread_wait_cap_ms(interval_ms(ct));
        while (left > 0 && !quitting()) {
            int64_t slice = left < READ_POLL_SLICE_MS ? left : READ_POLL_SLICE_MS;
            if (tcp_pump_wait(ct->ct_pump, slice))
                return 0;
            left -= slice;
        }
        if (quitting())
            return 0;
        if (!clock->tick(ct, false))
            return -1;
    }
}

// What the pump holds into the remaining parts of iov, in order: the bytes
// moved, or -1 once it has ended with nothing left (the status set).
int64_t take_pumped(ct_data *ct, struct iovec *iov, int &first, int count)
{
    int64_t moved = 0;
    while (first < count) {
        int error = 0;
        int64_t n = tcp_pump_take(ct->ct_pump, static_cast<char *>(iov[first].iov_base),
                                  iov[first].iov_len, &error);
        if (n < 0) {
            if (moved > 0)
                break;
            set_peer_error(ct, RPC_CANTRECV, error ? error : ECONNRESET);
            return -1;
        }
        if (n == 0)
            break;
        account(ct, &ct->ct_stats.rd, static_cast<const char *>(iov[first].iov_base),
                static_cast<uint64_t>(n));
        moved += n;
        iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + n;
        iov[first].iov_len -= static_cast<size_t>(n);
        if (iov[first].iov_len > 0)
            break;
        ++first;
    }
    return moved;
}

// While a write waits: take what the server sends, four bytes at most,
// dropping groups of four zero bytes. false once the server has closed.
bool read_ahead(ct_data *ct)
{
    while (ct->ct_ra_count < 4) {
        ssize_t n = ::read(ct->ct_sock, ct->ct_ra_buf + ct->ct_ra_count,
                           static_cast<size_t>(4 - ct->ct_ra_count));
        if (n > 0) {
            ct->ct_ra_count += static_cast<int>(n);
            if (ct->ct_ra_count < 4)
                return true;
            static const char zeros[4] = {0, 0, 0, 0};
            if (std::memcmp(ct->ct_ra_buf, zeros, 4) != 0)
                return true;
            ct->ct_ra_count = 0;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (would_block(errno))
            count_would_block(ct, &ct->ct_stats.rd);
        return true;
    }
    return true;
}

// Waits until the socket takes more: 0 writable, -1 with the status set.
int wait_output(ct_data *ct, wait_clock *clock, bool blocking)
{
    for (;;) {
        short events = POLLOUT;
        // A pump reads the socket itself; bytes taken here would overtake its own.
        if (!blocking && ct->ct_watch_input && ct->ct_ra_count < 4 && !ct->ct_pump)
            events |= POLLIN;
        struct pollfd p {
            ct->ct_sock, events, 0
        };
        int64_t ms = rpc_thread_wait_cap_ms(interval_ms(ct));
        int r = qj_poll(&p, 1, static_cast<int>(ms > INT_MAX ? INT_MAX : ms));
        if (r < 0 && errno != EINTR) {
            int e = errno;
            DPRINTF(1, "%s:%d Failed to select on sockets: %s \n", __FILE__, __LINE__,
                    qj_strerror(e));
            set_peer_error(ct, RPC_CANTSEND, e);
            return -1;
        }
        if (r > 0) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                set_peer_error(ct, RPC_CANTSEND, ECONNRESET);
                return -1;
            }
            // A server that has closed its side answers nothing more; if it
            // also stopped reading, its zero window would hold the write
            // until the time-out.
            if ((p.revents & POLLIN) && !read_ahead(ct)) {
                set_peer_error(ct, RPC_CANTSEND, ECONNRESET);
                return -1;
            }
            if (p.revents & POLLOUT)
                return 0;
            continue;
        }
        if (!clock->tick(ct, r < 0))
            return -1;
    }
}

void log_write_failure(const ct_data *ct, int e)
{
    if (!qj_debug_on(1))
        return;
    char addr[QJ_INET_ADDRSTRLEN];
    const sockaddr *peer = reinterpret_cast<const sockaddr *>(&ct->ct_addr);
    const char *text = qj_inet_ntop(peer, addr, sizeof addr);
    debugprintf_1("%s:%d Failed to write to socket %d; peer = %s:[%d], errno = %s\n", __FILE__,
                  __LINE__, ct->ct_sock, text ? text : "", ntohs(qj_inet_getport(peer)),
                  qj_strerror(e));
}

// One part of a write: every byte of both buffers, or -1.
int64_t write_part(ct_data *ct, const char *buf1, int64_t len1, const char *buf2, int64_t len2)
{
    if (ct->ct_progress) {
        struct timeval zero {
            0, 0
        };
        if (ct->ct_progress(&zero, ct->ct_progress_arg)) {
            set_error(ct, RPC_CANTCREATESTREAM);
            return -1;
        }
    }
    struct iovec iov[2];
    int first = 0, count = 0;
    if (len1 > 0)
        iov[count++] = {const_cast<char *>(buf1), static_cast<size_t>(len1)};
    if (len2 > 0)
        iov[count++] = {const_cast<char *>(buf2), static_cast<size_t>(len2)};

    wait_clock clock;
    bool failed = false;
    int64_t written = 0;
    while (first < count) {
        const bool blocking = use_blocking(ct);
        clnttcp_set_mode(ct, blocking);
        struct msghdr m {};
        m.msg_iov = iov + first;
        m.msg_iovlen = static_cast<size_t>(count - first);
        // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the
        // host process.
        ssize_t n = ::sendmsg(ct->ct_sock, &m, MSG_NOSIGNAL);
        if (n < 0) {
            int e = errno;
            log_write_failure(ct, e);
            if (e == EINTR)
                continue;
            if (!would_block(e)) {
                set_peer_error(ct, RPC_CANTSEND, e);
                failed = true;
                break;
            }
            count_would_block(ct, &ct->ct_stats.wr);
            if (blocking) {
                ct->ct_blocking = -1;
                clnttcp_set_mode(ct, true);
                continue;
            }
            if (wait_output(ct, &clock, blocking) < 0) {
                failed = true;
                break;
            }
            continue;
        }
        written += n;
        size_t done = static_cast<size_t>(n);
        while (done > 0 && first < count) {
            size_t c = done < iov[first].iov_len ? done : iov[first].iov_len;
            account(ct, &ct->ct_stats.wr, static_cast<const char *>(iov[first].iov_base), c);
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + c;
            iov[first].iov_len -= c;
            done -= c;
            if (iov[first].iov_len == 0)
                ++first;
        }
    }
    if (ct->ct_progress && ct->ct_progress(nullptr, ct->ct_progress_arg)) {
        set_error(ct, RPC_CANTCREATESTREAM);
        return -1;
    }
    return failed ? -1 : written;
}

int clamp_result(int64_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Switched off when the stream handed its descriptor back, even if it
// reported a failure of the connection on the way.
bool crypt_off(XDR *xdrs, xdr_crypt_desc *saved)
{
    *saved = xdr_crypt_desc{};
    if (!xdrs->x_ops || !xdrs->x_ops->x_control)
        return false;
    XDR_CONTROL(xdrs, XDR_CTL_CRYPT_OFF, saved);
    return saved->context != nullptr;
}

void crypt_on(XDR *xdrs, xdr_crypt_desc *saved)
{
    if (xdrs->x_ops && xdrs->x_ops->x_control)
        XDR_CONTROL(xdrs, XDR_CTL_CRYPT_ON, saved);
}

void free_verifier(rpc_msg *reply)
{
    if (reply->rm_reply.rp_stat == MSG_ACCEPTED && reply->acpted_rply.ar_verf.oa_base) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_opaque_auth),
                        &reply->acpted_rply.ar_verf);
        reply->acpted_rply.ar_verf.oa_base = nullptr;
    }
}

}  // namespace

void clnttcp_set_mode(ct_data *ct, bool blocking)
{
    const int want = blocking ? 1 : 0;
    if (ct->ct_blocking == want)
        return;
    int ok = blocking ? qjsoblock(ct->ct_sock) : qjsononblock(ct->ct_sock);
    ct->ct_blocking = ok ? want : -1;
}

int clnttcp_readit(void *handle, char *buf1, int len1, char *buf2, int len2)
{
    auto *ct = static_cast<ct_data *>(handle);
    // Nothing is awaited for bytes still held.
    if (ct->ct_held_len > 0 && !clnttcp_send_held(ct))
        return -1;
    if (!buf1 || len1 < 0)
        len1 = 0;
    if (!buf2 || len2 < 0)
        len2 = 0;
    if (len1 + static_cast<int64_t>(len2) == 0)
        return 0;
    wait_clock clock;
    if (ct->ct_progress && ct->ct_progress(&clock.elapsed, ct->ct_progress_arg)) {
        set_error(ct, RPC_CANTCREATESTREAM);
        return -1;
    }

    struct iovec iov[2];
    int first = 0, count = 0;
    if (len1 > 0)
        iov[count++] = {buf1, static_cast<size_t>(len1)};
    if (len2 > 0)
        iov[count++] = {buf2, static_cast<size_t>(len2)};

    int64_t delivered = 0;
    // Bytes taken while a write was blocked go first, in order.
    if (ct->ct_ra_count > 0) {
        int held = ct->ct_ra_count, used = 0;
        while (used < held && first < count) {
            size_t c = static_cast<size_t>(held - used);
            if (c > iov[first].iov_len)
                c = iov[first].iov_len;
            std::memcpy(iov[first].iov_base, ct->ct_ra_buf + used, c);
            account(ct, &ct->ct_stats.rd, ct->ct_ra_buf + used, c);
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + c;
            iov[first].iov_len -= c;
            used += static_cast<int>(c);
            if (iov[first].iov_len == 0)
                ++first;
        }
        std::memmove(ct->ct_ra_buf, ct->ct_ra_buf + used, static_cast<size_t>(held - used));
        ct->ct_ra_count = held - used;
        delivered = used;
    }

    // A stopped pump hands the socket back once its bytes are out; a failed
    // one keeps failing the reads.
    for (;;) {
        if (ct->ct_pump && tcp_pump_drained(ct->ct_pump)) {
            tcp_pump_free(ct->ct_pump);
            ct->ct_pump = nullptr;
        }
        if (!ct->ct_pump || first >= count || delivered > 0 || quitting())
            break;
        int64_t n = take_pumped(ct, iov, first, count);
        if (n < 0)
            break;
        delivered += n;
        if (n > 0 || wait_pump(ct, &clock) < 0)
            break;
    }

    while (!ct->ct_pump && first < count && !quitting()) {
        const bool blocking = use_blocking(ct);
        clnttcp_set_mode(ct, blocking);
        ssize_t n = ::readv(ct->ct_sock, iov + first, count - first);
        if (n > 0) {
            size_t done = static_cast<size_t>(n);
            for (int i = first; i < count && done > 0; ++i) {
                size_t c = done < iov[i].iov_len ? done : iov[i].iov_len;
                account(ct, &ct->ct_stats.rd, static_cast<const char *>(iov[i].iov_base), c);
                done -= c;
            }
            delivered += n;
            break;
        }
        if (n == 0) {
            set_peer_error(ct, RPC_CANTRECV, ECONNRESET);
            break;
        }
        int e = errno;
        if (e == EINTR) {
            if (blocking)
                continue;
        } else if (would_block(e)) {
            count_would_block(ct, &ct->ct_stats.rd);
            if (blocking) {
                ct->ct_blocking = -1;
                clnttcp_set_mode(ct, true);
                continue;
            }
        } else {
            set_peer_error(ct, RPC_CANTRECV, e);
            break;
        }
        if (wait_input(ct, &clock) < 0)
            break;
    }

    if (ct->ct_progress && ct->ct_progress(nullptr, ct->ct_progress_arg)) {
        set_error(ct, RPC_CANTCREATESTREAM);
        return -1;
    }
    if (quitting()) {
        set_peer_error(ct, RPC_FAILED, ECONNRESET);
        return -1;
    }
    return delivered > 0 ? clamp_result(delivered) : -1;
}

bool clnttcp_readahead(ct_data *ct, bool on)
{
    // Enough for the peer to go on streaming while its reader writes a
    // database's large block.
    constexpr size_t PUMP_CAPACITY = 8u << 20;
    if (!on) {
        tcp_pump_stop(ct->ct_pump);
        return true;
    }
    // A pump in place (still handing out a stopped one's bytes) stays.
    if (ct->ct_pump)
        return !tcp_pump_drained(ct->ct_pump) && ct->ct_sock >= 0;
    if (ct->ct_sock < 0)
        return false;
    ct->ct_pump = tcp_pump_start(ct->ct_sock, PUMP_CAPACITY);
    return ct->ct_pump != nullptr;
}

bool clnttcp_send_held(ct_data *ct)
{
    const uint32_t n = ct->ct_held_len;
    ct->ct_held_len = 0;
    return n == 0 || write_part(ct, ct->ct_held, n, nullptr, 0) == static_cast<int64_t>(n);
}

bool clnttcp_write_behind(ct_data *ct, uint32_t bytes)
{
    const bool sent = clnttcp_send_held(ct);
    if (bytes != ct->ct_hold_max) {
        std::free(ct->ct_held);
        ct->ct_held = bytes ? static_cast<char *>(std::malloc(bytes)) : nullptr;
        ct->ct_hold_max = ct->ct_held ? bytes : 0;
    }
    return sent && ct->ct_hold_max == bytes;
}

int clnttcp_writeit(void *handle, const char *buf1, int len1, const char *buf2, int len2)
{
    auto *ct = static_cast<ct_data *>(handle);
    if (!buf1 || len1 < 0)
        len1 = 0;
    if (!buf2 || len2 < 0)
        len2 = 0;
    const int64_t total = len1 + static_cast<int64_t>(len2);
    if (total == 0)
        return 0;
    if (ct->ct_hold_max > 0 && total <= ct->ct_hold_max) {
        // Bytes stay in their order: what is held goes before these, in one write
        // when the call cannot wait.
        if (ct->ct_held_len + total > ct->ct_hold_max && !clnttcp_send_held(ct))
            return -1;
        if (len1 > 0)
            std::memcpy(ct->ct_held + ct->ct_held_len, buf1, static_cast<size_t>(len1));
        ct->ct_held_len += static_cast<uint32_t>(len1);
        if (len2 > 0)
            std::memcpy(ct->ct_held + ct->ct_held_len, buf2, static_cast<size_t>(len2));
        ct->ct_held_len += static_cast<uint32_t>(len2);
        if (ct->ct_holding)
            return clamp_result(total);
        return clnttcp_send_held(ct) ? clamp_result(total) : -1;
    }
    if (ct->ct_held_len > 0 && !clnttcp_send_held(ct))
        return -1;
    if (len1 > WRITE_MAX) {
        int64_t a = write_part(ct, buf1, WRITE_MAX, nullptr, 0);
        if (a < 0)
            return -1;
        int64_t b = write_part(ct, buf1 + WRITE_MAX, len1 - WRITE_MAX, buf2, len2);
        if (b < 0)
            return -1;
        return clamp_result(a + b);
    }
    if (total > WRITE_MAX) {
        int64_t a = write_part(ct, buf1, len1, nullptr, 0);
        if (a < 0)
            return -1;
        int64_t b = write_part(ct, buf2, len2, nullptr, 0);
        if (b < 0)
            return -1;
        return clamp_result(a + b);
    }
    return clamp_result(write_part(ct, buf1, len1, buf2, len2));
}

void clnttcp_fraglimit(void *arg, uint32_t fraglen)
{
    auto *ct = static_cast<ct_data *>(arg);
    DPRINTF(0, "pid %u frag size %lu, closing connection\n", static_cast<unsigned>(getpid()),
            static_cast<unsigned long>(fraglen));
    // The pump's thread must be off the descriptor before its number is free.
    tcp_pump_free(ct->ct_pump);
    ct->ct_pump = nullptr;
    if (ct->ct_sock != -1)
        qj_closesocket(ct->ct_sock);
    ct->ct_sock = -1;
    set_peer_error(ct, RPC_CANTRECV, EFBIG);
}

clnt_stat clnttcp_call(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *argsp,
                       xdrproc_t xres, void *resp, struct timeval timeout)
{
    auto *ct = static_cast<ct_data *>(clnt->cl_private);
    XDR *xdrs = &ct->ct_xdrs;
    rpc_err &err = ct->ct_error;

    if (!clnt->cl_auth) {
        err.re_status = RPC_AUTHERROR;
        err.re_why = AUTH_FAILED;
        return RPC_AUTHERROR;
    }
    svc_time_reset();
    // The handle's bound holds through the thread's: every wait below is cut to it.
    const rpc_thread_wait_bound bound(ct->ct_call_bound);
    if (ct->ct_waitset == CLNT_TIMEOUT_UNSET) {
        ct->ct_wait = timeout;
        ct->ct_pollint = timeout;
    }
    const bool oneway = timeout.tv_sec == 0 && timeout.tv_usec == 0;
    const bool shipnow = !(oneway && !xres);

    AUTH *auth = clnt->cl_auth;
    if (auth->ah_ops && auth->ah_ops->ah_needs_refresh &&
        AUTH_NEEDS_REFRESH(auth, oneway ? 1 : 0)) {
        if (!auth->ah_ops->ah_refresh || !AUTH_REFRESH(auth)) {
            err.re_status = RPC_AUTHERROR;
            err.re_why = AUTH_FAILED;
            return RPC_AUTHERROR;
        }
    }

    int refreshes = REFRESHES_PER_CALL;
    xdr_crypt_desc saved{};
    bool switched = false;
    const bool plain = ct->ct_plain_reply != 0;
    auto finish = [&]() -> clnt_stat {
        if (plain) {
            if (switched)
                crypt_on(xdrs, &saved);
            switched = false;
            ct->ct_plain_reply = 0;
        }
        return err.re_status;
    };

    for (;;) {  // one pass per attempt (fallback, refresh)
        auth = clnt->cl_auth;
        xdrs->x_op = XDR_ENCODE;
        err.re_status = RPC_SUCCESS;
        uint32_t word;
        std::memcpy(&word, ct->ct_mcall, sizeof word);
        --word;
        std::memcpy(ct->ct_mcall, &word, sizeof word);
        const uint32_t xid = ntohl(word);

        long proc = static_cast<long>(procedure);
        ct->ct_holding = shipnow ? 0 : 1;
        if (!XDR_PUTBYTES(xdrs, ct->ct_mcall, ct->ct_mpos) || !XDR_PUTLONG(xdrs, &proc) ||
            !AUTH_MARSHALL(auth, xdrs, ct->ct_mcall, ct->ct_mpos, procedure, xid) ||
            (xargs && !xargs(xdrs, argsp))) {
            ct->ct_holding = 0;
            if (err.re_status == RPC_SUCCESS)
                err.re_status = RPC_CANTENCODEARGS;
            __qjmo_xdrrec_endofrecord(xdrs, TRUE);
            return err.re_status;
        }
        const bool_t ended = __qjmo_xdrrec_endofrecord(xdrs, shipnow ? 1 : 0);
        ct->ct_holding = 0;
        if (!ended) {
            if (err.re_status != RPC_CANTCREATESTREAM) {
                err.re_status = RPC_CANTSEND;
                std::memcpy(&err.re_peer, &ct->ct_addr, sizeof err.re_peer);
            }
            return err.re_status;
        }
        if (!shipnow)
            return RPC_SUCCESS;
        if (oneway) {
            err.re_status = RPC_TIMEDOUT;
            return RPC_TIMEDOUT;
        }

        if (plain && !switched)
            switched = crypt_off(xdrs, &saved);

        xdrs->x_op = XDR_DECODE;
        rpc_msg reply;
        for (;;) {
            std::memset(&reply, 0, sizeof reply);
            reply.acpted_rply.ar_verf = __qjmo_null_auth;
            reply.acpted_rply.ar_results.where = nullptr;
            reply.acpted_rply.ar_results.proc = __qjmo_xdr_void;
            if (!__qjmo_xdrrec_skiprecord(xdrs, 1)) {
                // A stream failure the socket routines did not see (a
                // malformed or oversized fragment) is still a failure.
                if (err.re_status == RPC_SUCCESS)
                    set_peer_error(ct, RPC_CANTRECV, errno ? errno : EIO);
                return finish();
            }
            if (!__qjmo_xdr_replymsg(xdrs, &reply)) {
                free_verifier(&reply);
                if (err.re_status == RPC_SUCCESS)
                    continue;
                return finish();
            }
            if (reply.rm_xid == xid)
                break;
            free_verifier(&reply);
        }
        // A reply, not bytes the stream held from before: the server answers.
        rpc_note_answer();

        __qjmo_seterr_reply(&reply, &err);
        if (err.re_status == RPC_SUCCESS) {
            if (!AUTH_VALIDATE(clnt->cl_auth, &reply.acpted_rply.ar_verf)) {
                err.re_status = RPC_AUTHERROR;
                err.re_why = AUTH_INVALIDRESP;
            } else {
                if (xres && !xres(xdrs, resp) && err.re_status == RPC_SUCCESS)
                    err.re_status = RPC_CANTDECODERES;
                ct->ct_auth_confirmed = 1;
            }
            free_verifier(&reply);
            return finish();
        }
        free_verifier(&reply);
        bool again = false;
        if (err.re_status == RPC_AUTHERROR && err.re_why == AUTH_REJECTEDCRED &&
            !ct->ct_auth_confirmed && authfallback(clnt)) {
            again = true;
        } else if (refreshes-- > 0 && clnt->cl_auth && clnt->cl_auth->ah_ops &&
                   clnt->cl_auth->ah_ops->ah_refresh && AUTH_REFRESH(clnt->cl_auth)) {
            again = true;
        }
        if (!again)
            return finish();
        // The call goes out again as the first one did.
        if (switched) {
            crypt_on(xdrs, &saved);
            switched = false;
        }
    }
}
