// UDP client transport. The call header is encoded once at creation; each
// call bumps the transaction id, encodes procedure, credential and arguments
// behind it and sends the datagram again at every retry wait until a reply
// with the same id arrives or the total time-out has passed.
#include "rpc/lib/clnt/clnt_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "liblocal/text/qjtime.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Carries RPC calls over UDP behind a CLIENT handle whose operations table leads to the functions
// here. Creation allocates one block for the state and both buffers, encodes the fixed part of the
// call header and remembers where it ends. Each call rewinds to that mark, so only the transaction
// id, procedure, credential and arguments change. Sending, waiting and decoding form one loop that
// jumps back either to resend the same datagram or to encode a new one after a credential change.
// The outcome stays in cu_error for a later error query. A handle's buffers and stream are shared
// by its calls without a lock, so calls on it must not overlap.
struct udp_time {
    int64_t sec;
    int64_t usec;
};

// The block is allocated larger than the struct: recvsz + sendsz bytes follow it. It therefore
// cannot be copied by value, and cu_inbuf has to stay the last member.
struct cu_data {
    int cu_sock;
    // Nonzero when destroying the handle also closes the socket: set for a socket made at
    // creation, clear for one the caller passed in, and changeable through clntudp_control.
    int cu_closeit;
    struct sockaddr_storage cu_raddr;
    int cu_rlen;
    udp_time cu_wait;   // retry wait
    udp_time cu_total;  // -1, -1: each call's own time-out applies
    rpc_err cu_error;
    XDR cu_outxdrs;
    // End of the header encoded at creation; whatever lies behind it in cu_outbuf is rewritten by
    // the next call.
    uint32_t cu_xdrpos;
    int cu_sendsz;
    int cu_recvsz;
    char *cu_outbuf;
    // Set once a reply has passed validation. From then on a rejected credential no longer leads
    // to authfallback.
    int cu_authconfirmed;
    char cu_inbuf[1];  // receive buffer, then the send buffer
};

// Rounds up to the four-byte XDR unit, which also keeps the send buffer behind the receive buffer
// at a multiple of four: 400 stays 400, 401 becomes 404, and 99 or less, negative values included,
// becomes 4000.
int normalise_size(int size)
{
    return size <= 99 ? UDP_DEFAULT_BUFSIZE : (size + 3) & ~3;
}

const char *family_text(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

int64_t now_ms()
{
    return qj_monotonic_us() / 1000;
}

void create_failed(int error)
{
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = error;
}

clnt_stat clntudp_call(CLIENT *cl, unsigned long proc, xdrproc_t xargs, void *argsp,
                       xdrproc_t xresults, void *resultsp, struct timeval utimeout);
void clntudp_abort(CLIENT *) {}
void clntudp_geterr(CLIENT *cl, rpc_err *error)
{
    *error = static_cast<cu_data *>(cl->cl_private)->cu_error;
}
bool_t clntudp_freeres(CLIENT *cl, xdrproc_t xres, void *resp)
{
    // Borrows the send stream only to carry XDR_FREE to the filter. The mode may stay changed,
    // because clntudp_call sets XDR_ENCODE again before it encodes.
    XDR *xdrs = &static_cast<cu_data *>(cl->cl_private)->cu_outxdrs;
    xdrs->x_op = XDR_FREE;
    return (*xres)(xdrs, resp);
}
void clntudp_destroy(CLIENT *cl);
bool_t clntudp_control(CLIENT *cl, unsigned int request, void *arg);

const clnt_ops udp_ops = {clntudp_call,    clntudp_abort,   clntudp_geterr,
                          clntudp_freeres, clntudp_destroy, clntudp_control};

// Releases memory only; a socket must be closed by the caller beforehand. Either pointer may be
// null, as happens when one of the two allocations failed.
void free_handle(CLIENT *cl, cu_data *cu)
{
    if (cu) {
        // The block starts zeroed, so x_ops is null until the memory stream is created. Creation
        // can fail before that, and destroying the stream would then go through a null table.
        if (cu->cu_outxdrs.x_ops)
            XDR_DESTROY(&cu->cu_outxdrs);
        free(cu);
    }
    free(cl);
}

// Send and receive failures carry the system error and the server address.
clnt_stat io_failure(cu_data *cu, clnt_stat status, int error)
{
    cu->cu_error.re_status = status;
    cu->cu_error.re_errno = error;
    memcpy(&cu->cu_error.re_peer, &cu->cu_raddr, sizeof cu->cu_raddr);
    return status;
}

// Returns the same status it leaves in cu_error. There are two ways back: send_again repeats the
// identical datagram after a silent retry wait, and call_again takes a new transaction id and
// encodes everything behind the header again because the credential changed.
clnt_stat clntudp_call(CLIENT *cl, unsigned long proc, xdrproc_t xargs, void *argsp,
                       xdrproc_t xresults, void *resultsp, struct timeval utimeout)
{
    auto *cu = static_cast<cu_data *>(cl->cl_private);
    // A total set through CLSET_TIMEOUT overrides the argument; usec -1 marks that none was set.
    udp_time timeout = cu->cu_total.usec != -1 ? cu->cu_total
                                               : udp_time{static_cast<int64_t>(utimeout.tv_sec),
                                                          static_cast<int64_t>(utimeout.tv_usec)};
    int nrefreshes = 2;
    udp_time waited = {0, 0};
    const int64_t started_us = qj_monotonic_us();
    const auto *raddr = reinterpret_cast<const struct sockaddr *>(&cu->cu_raddr);

    if (AUTH_NEEDS_REFRESH(cl->cl_auth, 0) && !AUTH_REFRESH(cl->cl_auth)) {
        cu->cu_error.re_status = RPC_AUTHERROR;
        cu->cu_error.re_why = AUTH_FAILED;
        return RPC_AUTHERROR;
    }

// The waited sum and nrefreshes are set up above this label, so neither the time-out nor the
// number of refreshes starts anew when the call is encoded again.
call_again:
    XDR *xdrs = &cu->cu_outxdrs;
    xdrs->x_op = XDR_ENCODE;
    XDR_SETPOS(xdrs, cu->cu_xdrpos);
    {
        // The id is bumped directly in the encoded buffer, and only in its first two bytes. After
        // 65535 the half wraps to 0 without touching the other two. The new id makes late replies
        // to an earlier call or attempt fail the comparison below.
        uint16_t half;
        memcpy(&half, cu->cu_outbuf, sizeof half);
        ++half;
        memcpy(cu->cu_outbuf, &half, sizeof half);
    }
    // A copy, since the filter takes a pointer to the number it encodes.
    unsigned long procedure = proc;
    if (!__qjmo_xdr_u_long(xdrs, &procedure) ||
        !AUTH_MARSHALL(cl->cl_auth, xdrs, nullptr, 0, procedure, 0) || !(*xargs)(xdrs, argsp)) {
        cu->cu_error.re_status = RPC_CANTENCODEARGS;
        return RPC_CANTENCODEARGS;
    }
    const size_t outlen = XDR_GETPOS(xdrs);

send_again:
    if (qj_sendto(cu->cu_sock, cu->cu_outbuf, outlen, 0, raddr,
                  static_cast<socklen_t>(cu->cu_rlen)) != static_cast<ssize_t>(outlen)) {
        int e = errno;
        DPRINTF(1, "%s:%d Failed to send UDP packet: %s\n", __FILE__, __LINE__, qj_strerror(e));
        return io_failure(cu, RPC_CANTSEND, e);
    }
    // A total of zero means send only: the datagram is out, and the call returns RPC_TIMEDOUT
    // without looking for a reply.
    if (timeout.sec == 0 && timeout.usec == 0) {
        cu->cu_error.re_status = RPC_TIMEDOUT;
        return RPC_TIMEDOUT;
    }

    {
        // Whole milliseconds for poll; a retry wait under 1000 microseconds becomes 0, which polls
        // once without blocking.
        const int64_t wait_ms = cu->cu_wait.sec * 1000 + cu->cu_wait.usec / 1000;
        // Datagrams that are not our reply do not restart the retry wait:
        // a stream of them must not keep the call from timing out.
        const int64_t deadline = now_ms() + wait_ms;
        for (;;) {
            int64_t left = deadline - now_ms();
            if (left < 0)
                left = 0;
            // The thread's cap is applied anew in each round, so it also holds after an unrelated
            // datagram has woken the poll.
            left = rpc_thread_wait_cap_ms(left);
            struct pollfd pfd = {cu->cu_sock, POLLIN, 0};
            int n = qj_poll(&pfd, 1, static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return io_failure(cu, RPC_CANTRECV, errno);
            }
            if (n == 0) {
                // Adds the configured retry wait, not measured time. With a wait of 3 s and a
                // total of 10 s the sum goes 3, 6, 9, 12, so the datagram is sent four times and
                // the call gives up at 12.
                waited.sec += cu->cu_wait.sec;
                waited.usec += cu->cu_wait.usec;
                while (waited.usec > 999999) {
                    waited.usec -= 1000000;
                    ++waited.sec;
                }
                if (waited.sec > timeout.sec ||
                    (waited.sec == timeout.sec && waited.usec >= timeout.usec) ||
                    rpc_thread_wait_passed()) {
                    cu->cu_error.re_status = RPC_TIMEDOUT;
                    rpc_note_no_answer((qj_monotonic_us() - started_us) / 1000);
                    return RPC_TIMEDOUT;
                }
                // The id stays the same, so a late reply to an earlier copy still completes the
                // call.
                goto send_again;
            }

            struct sockaddr_storage from;
            socklen_t fromlen;
            ssize_t inlen;
            do {
                // recvfrom overwrites the length, so it is set again before each attempt.
                fromlen = sizeof from;
                memset(&from, 0, sizeof from);
                inlen = qj_recvfrom(cu->cu_sock, cu->cu_inbuf, static_cast<size_t>(cu->cu_recvsz),
                                    0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
            } while (inlen < 0 && errno == EINTR);
            if (inlen < 0) {
                int e = errno;
                // These errors leave the call alive: the loop polls again for what remains of the
                // current retry wait.
                if (e == EAGAIN || e == ENOMEM || e == EINPROGRESS)
                    continue;
                if (qj_debug_on(1)) {
                    char text[QJ_INET_ADDRSTRLEN];
                    const char *sender = qj_inet_ntop(reinterpret_cast<struct sockaddr *>(&from),
                                                      text, sizeof text);
                    debugprintf_1("%s:%d Failed to receive UDP packet from %s: %s\n", __FILE__,
                                  __LINE__, sender ? sender : "", qj_strerror(e));
                }
                return io_failure(cu, RPC_CANTRECV, e);
            }
            // Both buffers hold the id in wire order, so the raw bytes are compared without
            // conversion. Anything shorter than an id, or with another id, is dropped.
            if (inlen < 4 || memcmp(cu->cu_inbuf, cu->cu_outbuf, 4) != 0)
                continue;
            rpc_note_answer();

            rpc_msg reply;
            memset(&reply, 0, sizeof reply);
            // The decoder writes the results straight into the caller's storage through where and
            // proc. The verifier starts as the null one, so that free_verf can tell whether
            // decoding put a body of its own there.
            reply.acpted_rply.ar_verf = __qjmo_null_auth;
            reply.acpted_rply.ar_results.where = static_cast<char *>(resultsp);
            reply.acpted_rply.ar_results.proc = xresults;
            XDR reply_xdrs;
            __qjmo_xdrmem_create(&reply_xdrs, cu->cu_inbuf, static_cast<int>(inlen), XDR_DECODE);
            bool_t ok = __qjmo_xdr_replymsg(&reply_xdrs, &reply);
            opaque_auth *verf = &reply.acpted_rply.ar_verf;
            // Frees the verifier body that decoding allocated, but not the shared null one, and
            // clears the pointer so that a second run does nothing.
            auto free_verf = [&] {
                if (verf->oa_base && verf->oa_base != __qjmo_null_auth.oa_base) {
                    reply_xdrs.x_op = XDR_FREE;
                    __qjmo_xdr_opaque_auth(&reply_xdrs, verf);
                    verf->oa_base = nullptr;
                }
            };
            if (!ok) {
                // The verifier exists only in the accepted arm of the reply union, so after a
                // failed decode both tags are checked before it is touched.
                if (reply.rm_direction == REPLY && reply.rm_reply.rp_stat == MSG_ACCEPTED)
                    free_verf();
                XDR_DESTROY(&reply_xdrs);
                cu->cu_error.re_status = RPC_CANTDECODERES;
                return RPC_CANTDECODERES;
            }
            __qjmo_seterr_reply(&reply, &cu->cu_error);
            const bool accepted = reply.rm_reply.rp_stat == MSG_ACCEPTED;
            if (cu->cu_error.re_status == RPC_SUCCESS) {
                // The verifier is checked after the results were decoded. resultsp may thus
                // already be filled when RPC_AUTHERROR is returned, and callers must go by the
                // status.
                if (!AUTH_VALIDATE(cl->cl_auth, verf)) {
                    cu->cu_error.re_status = RPC_AUTHERROR;
                    cu->cu_error.re_why = AUTH_INVALIDRESP;
                } else {
                    cu->cu_authconfirmed = 1;
                }
                free_verf();
                XDR_DESTROY(&reply_xdrs);
                return cu->cu_error.re_status;
            }
            if (accepted)
                free_verf();
            XDR_DESTROY(&reply_xdrs);
            // Tried before a refresh, and only while no reply has yet been validated on this
            // handle. When authfallback succeeds, the call is encoded again with the handle's
            // credential.
            if (cu->cu_error.re_status == RPC_AUTHERROR &&
                cu->cu_error.re_why == AUTH_REJECTEDCRED && !cu->cu_authconfirmed &&
                authfallback(cl))
                goto call_again;
            // Reached for other failed replies too. Only a refresh that worked uses up one of the
            // two tries; a refused one ends the call with the status at hand.
            if (nrefreshes > 0 && AUTH_REFRESH(cl->cl_auth)) {
                --nrefreshes;
                goto call_again;
            }
            return cu->cu_error.re_status;
        }
    }
}

void clntudp_destroy(CLIENT *cl)
{
    auto *cu = static_cast<cu_data *>(cl->cl_private);
    if (cu->cu_closeit && cu->cu_sock >= 0)
        qj_closesocket(cu->cu_sock);
    free_handle(cl, cu);
}

bool_t clntudp_control(CLIENT *cl, unsigned int request, void *arg)
{
    auto *cu = static_cast<cu_data *>(cl->cl_private);
    // These requests come first because they work without an argument; for CLSET_AUTH_CONFIRMED
    // the pointer itself is the flag, and null means no.
    switch (request) {
    case CLSET_FD_CLOSE:
        cu->cu_closeit = 1;
        return TRUE;
    case CLSET_FD_NCLOSE:
        cu->cu_closeit = 0;
        return TRUE;
    case CLSET_AUTH_CONFIRMED:
        cu->cu_authconfirmed = arg != nullptr;
        return TRUE;
    default:
        break;
    }
    if (!arg)
        return FALSE;
    auto *tv = static_cast<struct timeval *>(arg);
    switch (request) {
    case CLSET_TIMEOUT:
        cu->cu_total = {static_cast<int64_t>(tv->tv_sec), static_cast<int64_t>(tv->tv_usec)};
        return TRUE;
    case CLGET_TIMEOUT:
        tv->tv_sec = static_cast<time_t>(cu->cu_total.sec);
        tv->tv_usec = static_cast<suseconds_t>(cu->cu_total.usec);
        return TRUE;
    case CLGET_SERVER_ADDR:
        // Copies a whole sockaddr_storage whatever the address family, so the caller's buffer must
        // be that large.
        memcpy(arg, &cu->cu_raddr, sizeof cu->cu_raddr);
        return TRUE;
    case CLSET_RETRY_TIMEOUT:
        cu->cu_wait = {static_cast<int64_t>(tv->tv_sec), static_cast<int64_t>(tv->tv_usec)};
        return TRUE;
    case CLGET_RETRY_TIMEOUT:
        tv->tv_sec = static_cast<time_t>(cu->cu_wait.sec);
        tv->tv_usec = static_cast<suseconds_t>(cu->cu_wait.usec);
        return TRUE;
    case CLGET_FD:
        *static_cast<int *>(arg) = cu->cu_sock;
        return TRUE;
    // The program number is the fourth word of an RPC call header, after id, direction and RPC
    // version, hence byte offset 12.
    case CLGET_PROG: {
        uint32_t word;
        memcpy(&word, cu->cu_outbuf + 3 * BYTES_PER_XDR_UNIT, sizeof word);
        *static_cast<unsigned long *>(arg) = ntohl(word);
        return TRUE;
    }
    // Patches the encoded header in place; the header is not encoded again, so the following calls
    // carry the new number.
    case CLSET_PROG: {
        uint32_t word = htonl(static_cast<uint32_t>(*static_cast<unsigned long *>(arg)));
        memcpy(cu->cu_outbuf + 3 * BYTES_PER_XDR_UNIT, &word, sizeof word);
        return TRUE;
    }
    case CLGET_AUTH_CONFIRMED:
        *static_cast<int *>(arg) = cu->cu_authconfirmed;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// Returns null on failure with the handle's memory released. A port of 0 in address is looked up
// and written back into the caller's structure. *sockp is -1 to have a socket made, and receives
// it only on success.
CLIENT *__qjmo_clntudp_bufcreate(struct sockaddr *address, unsigned long prog, unsigned long vers,
                                 struct timeval wait, int *sockp, int sendsz, int recvsz)
{
    if (!address || !sockp) {
        create_failed(EINVAL);
        return nullptr;
    }
    sendsz = normalise_size(sendsz);
    recvsz = normalise_size(recvsz);
    DPRINTF(9, "Creating UDP/%s RPC client handle for socket (%d)\n",
            family_text(address->sa_family), *sockp);

    auto *cl = static_cast<CLIENT *>(calloc(1, sizeof(CLIENT)));
    auto *cu = static_cast<cu_data *>(
        calloc(1, sizeof(cu_data) + static_cast<size_t>(recvsz) + static_cast<size_t>(sendsz)));
    if (!cl || !cu) {
        create_failed(errno ? errno : ENOMEM);
        free_handle(cl, cu);
        return nullptr;
    }
    // The send buffer starts right behind the receive buffer: with sizes 400 and 400 it begins 400
    // bytes after cu_inbuf.
    cu->cu_outbuf = cu->cu_inbuf + recvsz;

    // getport_query sets the port mapper's port before it creates its own UDP client, so that
    // nested creation skips this branch instead of asking again.
    if (qj_inet_getport(address) == 0) {
        uint16_t port = __qjmo_pmap_getport(address, prog, vers, IPPROTO_UDP);
        if (port == 0) {
            free_handle(cl, cu);
            return nullptr;
        }
        qj_inet_setport(address, htons(port));
    }

    cl->cl_ops = &udp_ops;
    cl->cl_private = cu;
    cu->cu_rlen = static_cast<int>(qj_inet_getlen(address));
    // Checked before the copy, which would otherwise take a length that does not fit cu_raddr.
    if (cu->cu_rlen <= 0 || cu->cu_rlen > static_cast<int>(sizeof cu->cu_raddr)) {
        create_failed(EAFNOSUPPORT);
        free_handle(cl, cu);
        return nullptr;
    }
    memcpy(&cu->cu_raddr, address, static_cast<size_t>(cu->cu_rlen));
    cu->cu_wait = {static_cast<int64_t>(wait.tv_sec), static_cast<int64_t>(wait.tv_usec)};
    cu->cu_total = {-1, -1};
    cu->cu_sendsz = sendsz;
    cu->cu_recvsz = recvsz;
    cu->cu_sock = -1;

    struct timeval now;
    gettimeofday(&now, nullptr);
    rpc_msg call;
    memset(&call, 0, sizeof call);
    // Mixing process id and time gives handles differing starting ids, which makes it unlikely
    // that a reply meant for another one matches.
    call.rm_xid = static_cast<uint32_t>(getpid() ^ now.tv_sec ^ now.tv_usec);
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    call.rm_call.cb_prog = prog;
    call.rm_call.cb_vers = vers;
    __qjmo_xdrmem_create(&cu->cu_outxdrs, cu->cu_outbuf, sendsz, XDR_ENCODE);
    if (!__qjmo_xdr_callhdr(&cu->cu_outxdrs, &call)) {
        free_handle(cl, cu);
        return nullptr;
    }
    // Rewind mark for each call: procedure, credential and arguments go here.
    cu->cu_xdrpos = XDR_GETPOS(&cu->cu_outxdrs);

    const int family = address->sa_family;
    int sock = *sockp;
    if (sock == -1) {
        sock = qj_socket(family, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0) {
            // Saved first, because the debug print may change errno.
            int e = errno;
            DPRINTF(1, "Failed to create socket of \"%d\" family", family);
            create_failed(e);
            free_handle(cl, cu);
            return nullptr;
        }
        if (__qjmo_bindresvport(sock, nullptr, RPCPORT_CONNECTION) != 0) {
            int e = errno;
            char host[256];
            msg_print(61320, e + 13000, MSG_STDERR,
                      "Cannot bind socket to connection port in configured port range on system "
                      "%s: %s\n",
                      ARGDESC_HOST, qj_getlocalhost(host, sizeof host), ARGDESC_ERRSTR,
                      qj_strerror(e));
            // free_handle does not close sockets, so this one has to be closed here.
            qj_closesocket(sock);
            create_failed(e);
            free_handle(cl, cu);
            return nullptr;
        }
        (void)qjsononblock(sock);
        cu->cu_closeit = 1;
    } else {
        // A socket passed in stays the caller's. It is refused only if its family is known to
        // differ from the address; when getsockname fails, it is accepted.
        cu->cu_closeit = 0;
        struct sockaddr_storage local;
        socklen_t len = sizeof local;
        if (qj_getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
            local.ss_family != family) {
            DPRINTF(1, "%s:%d Family mismatch found when creating RPC client\n", __FILE__,
                    __LINE__);
            create_failed(EINVAL);
            errno = EINVAL;
            free_handle(cl, cu);
            return nullptr;
        }
    }
    cu->cu_sock = sock;
    *sockp = sock;
    cl->cl_auth = __qjmo_authnone_create();
    return cl;
}

CLIENT *__qjmo_clntudp_create(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              struct timeval wait, int *sockp)
{
    return __qjmo_clntudp_bufcreate(address, prog, vers, wait, sockp, UDPMSGSIZE, UDPMSGSIZE);
}
