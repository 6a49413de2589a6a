// TCP client transport, set-up half: port look-up, binding a port of the
// connection range, blocking and non-blocking connects, the allowed
// authentication methods of the peer, the stored call header, the record
// stream, and the handle's control requests and destroy.

#include "rpc/lib/clnt/clnt_tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt_tcp_internal.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"

namespace {

// Argument type tag of a port range text.
constexpr msg_argdesc<46> ARGDESC_PORTRANGE{};
constexpr int EALREADY_WAIT_MS = 10000;
constexpr int BLOCK_SWITCH_TRIES = 5;

const char *family_name(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

const char *progname_of(unsigned long prog)
{
    const struct rpcent *e = qj_getrpcbynumber(static_cast<int>(prog));
    return e && e->r_name ? e->r_name : "unknown";
}

int server_port(const struct sockaddr *address)
{
    return ntohs(qj_inet_getport(address));
}

// The hint of a connect failure, as print_rpc_failure_info posts it, as a debug line.
void debug_failure_hint(int error, const char *address)
{
    if (error == ETIMEDOUT || error == EHOSTUNREACH)
        DPRINTF(1, "Check whether the firewall is blocking the client ports on the host '%s'.\n",
                address);
    else if (error == ECONNREFUSED)
        DPRINTF(1, "Check whether the client services are running on the host '%s'.\n", address);
}

// The connect failure report shared by both creation functions. While the
// thread's caller tries again (clnt_tcp_quiet_failures) it is three debug
// lines that ask nothing of the network (no reverse lookup, no port-mapper
// dump for the service name): that caller says once what failed.
void report_connect_failure(const struct sockaddr *address, int error)
{
    char addr[QJ_INET_ADDRSTRLEN];
    const char *text = qj_inet_ntop(address, addr, sizeof addr);
    if (!text)
        text = "";
    int port = server_port(address);
    if (get_rpc_t_varp()->quiet_connect_failures) {
        DPRINTF(1, "RPC client handle: %s.\n", qj_strerror(error));
        DPRINTF(1, "Unable to create the connection to host '%s' at port number %d.\n", text, port);
        debug_failure_hint(error, text);
        return;
    }
    msg_print(173680, error + 23000, MSG_STDERR, "RPC client handle: %s.\n", ARGDESC_ERRSTR,
              qj_strerror(error));
    // A banned reverse lookup says nothing about the address: it is not asked,
    // and the address is not reported unknown.
    const bool banned = qj_get_rdns_state() == QJ_RDNS_BANNED;
    char host[NI_MAXHOST];
    if (banned || qj_getnameinfo(address, qj_inet_getlen(address), host, sizeof host, nullptr, 0,
                                 NI_NAMEREQD) != 0) {
        if (!banned) {
            int e = qj_error_to_errno(qj_error_get_last());
            msg_print(0, e + 13000, MSG_STDOUT, "The host address '%s' is unknown.\n",
                      ARGDESC_ADDRESS, text);
        }
        msg_print(172088, error + 23000, MSG_STDERR,
                  "Unable to create the connection to host '%s' at port number %d.\n",
                  ARGDESC_ADDRESS, text, ARGDESC_INT, inttostr(port));
    } else {
        char name[256];
        const char *service = pmap_port_getservice(host, static_cast<uint16_t>(port), name);
        msg_print(172089, error + 23000, MSG_STDERR,
                  "Unable to create the connection with '%s' to host '%s' with address '%s' at "
                  "port number %d.\n",
                  ARGDESC_PROGRAM, service ? service : "", ARGDESC_HOST, host, ARGDESC_ADDRESS,
                  text, ARGDESC_INT, inttostr(port));
    }
    print_rpc_failure_info(error, text);
}

// Waits for a connect in progress: 0 connected, else the error to report.
int wait_connected(int sock, int first_error, int connect_wait)
{
    DPRINTF(9, "EINPROGRESS in connect() - selecting\n");
    struct pollfd p {
        sock, POLLOUT, 0
    };
    int64_t ms = rpc_thread_wait_cap_ms(static_cast<int64_t>(connect_wait < 0 ? 0 : connect_wait) *
                                        1000);
    int r = qj_poll(&p, 1, static_cast<int>(ms > INT_MAX ? INT_MAX : ms));
    if (r < 0 && errno != EINTR) {
        int e = errno;
        msg_print(200171, e + 23000, MSG_STDERR, "Error connecting - %s\n", ARGDESC_ERRSTR,
                  qj_strerror(e));
        return first_error;
    }
    // Lines every run shows, unless a retrying caller reports the end itself.
    const int level = get_rpc_t_varp()->quiet_connect_failures ? 1 : 0;
    if (r <= 0) {
        DPRINTF(level, "Timeout in select() - Cancelling!\n");
        return first_error;
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    if (qj_getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) {
        DPRINTF(level, "Error in getsockopt() - %s\n", qj_strerror(errno));
        return first_error;
    }
    if (pending != 0) {
        errno = pending;
        DPRINTF(level, "Error in delayed connection() - %s\n", qj_strerror(pending));
        return first_error;
    }
    return 0;
}

// Allowed methods of the peer from the installed provider, 31 without one.
int peer_auth_methods(const struct sockaddr *address)
{
    rpc_p_varp *pv = get_rpc_p_varp();
    int mask = AUTHM_ALL;
    bool have = false;
    errinfo *err = nullptr;
    qj_mutex_lock(pv->mutex);
    auth_methods *provider = pv->auth_methods_provider;
    if (provider && provider->ops && provider->ops->lookup) {
        have = true;
        err = provider->ops->lookup(provider, address, &mask);
    }
    qj_mutex_unlock(pv->mutex);
    if (!have) {
        DPRINTF(2, "Auth methods not set, using default\n");
    } else if (err) {
        mask = AUTHM_ALL;
        DPRINTF(1, "%s:%d Error retrieving auth methods: %s. Using defaults\n", __FILE__, __LINE__,
                err->text ? err->text : "");
        err_free(err);
    }
    return mask;
}

// A keep-alive setting from the environment; false (reported) when invalid.
bool keepalive_value(const char *name, int fallback, int msgnum, const char *text, int *out)
{
    const char *v = qj_getenv(name);
    if (!v) {
        *out = fallback;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || n == 0 || errno == ERANGE || n > INT_MAX || n < INT_MIN) {
        errinfo *e = msg_create(msgnum, 54000, text);
        err_print(e);
        err_free(e);
        return false;
    }
    *out = static_cast<int>(n);
    return true;
}

bool set_keepalive(ct_data *ct)
{
    int idle = 0, intvl = 0, cnt = 0;
    bool ok = keepalive_value("QX_TCP_KEEPIDLE_SECS", 300, 184176,
                              "user provided keepalive idle time is invalid.", &idle);
    ok = keepalive_value("QX_TCP_KEEPINTVL_SECS", 30, 184177,
                         "user provided keepalive interval time is invalid.", &intvl) &&
         ok;
    ok = keepalive_value("QX_TCP_KEEPCNT", 20, 184178, "user provided keepalive count is invalid.",
                         &cnt) &&
         ok;
    if (!ok)
        return false;
    return qj_setsock_keepalive(ct->ct_sock, idle, intvl, cnt) != 0;
}

bool sockbuf_get(int sock, int option, void *arg)
{
    if (!arg)
        return false;
    socklen_t len = sizeof(int);
    return qj_getsockopt(sock, SOL_SOCKET, option, arg, &len) == 0;
}

bool sockbuf_set(int sock, int option, void *arg, const char *failure)
{
    int size = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (qj_setsockopt(sock, SOL_SOCKET, option, &size, sizeof size) != 0) {
        DPRINTF(1, failure, size, qj_strerror(errno));
        return false;
    }
    return true;
}

template <typename T>
bool put(void *arg, const T &value)
{
    if (!arg)
        return false;
    std::memcpy(arg, &value, sizeof value);
    return true;
}

template <typename T>
bool get(const void *arg, T *value)
{
    if (!arg)
        return false;
    std::memcpy(value, arg, sizeof *value);
    return true;
}

bool_t clnttcp_control(CLIENT *clnt, unsigned int request, void *arg)
{
    auto *ct = static_cast<ct_data *>(clnt->cl_private);
    switch (request) {
    case CLSET_TIMEOUT:
        if (arg) {
            std::memcpy(&ct->ct_wait, arg, sizeof ct->ct_wait);
            ct->ct_waitset = CLNT_TIMEOUT_SET;
        } else {
            ct->ct_wait = {CLNTTCP_DEFAULT_TIMEOUT, 0};
            ct->ct_waitset = CLNT_TIMEOUT_NONE;
        }
        if (!ct->ct_progress)
            ct->ct_pollint = ct->ct_wait;
        return TRUE;
    case CLGET_TIMEOUT:
        return put(arg, ct->ct_wait);
    case CLGET_SERVER_ADDR:
        return put(arg, ct->ct_addr);
    case CLGET_FD:
        return put(arg, ct->ct_sock);
    case CLSET_FD_CLOSE:
        ct->ct_closeit = 1;
        return TRUE;
    case CLSET_FD_NCLOSE:
        ct->ct_closeit = 0;
        return TRUE;
    case CLGET_PROG: {
        uint32_t w;
        std::memcpy(&w, ct->ct_mcall + 3 * BYTES_PER_XDR_UNIT, sizeof w);
        return put(arg, static_cast<unsigned long>(ntohl(w)));
    }
    case CLSET_PROG: {
        unsigned long prog;
        if (!get(arg, &prog))
            return FALSE;
        uint32_t w = htonl(static_cast<uint32_t>(prog));
        std::memcpy(ct->ct_mcall + 3 * BYTES_PER_XDR_UNIT, &w, sizeof w);
        return TRUE;
    }
    case CLGET_RCVBUF:
        return sockbuf_get(ct->ct_sock, SO_RCVBUF, arg);
    case CLSET_RCVBUF:
        return sockbuf_set(ct->ct_sock, SO_RCVBUF, arg,
                           "Failed to set socket receive buffer size to %d: %s\n");
    case CLGET_SNDBUF:
        return sockbuf_get(ct->ct_sock, SO_SNDBUF, arg);
    case CLSET_SNDBUF:
        return sockbuf_set(ct->ct_sock, SO_SNDBUF, arg,
                           "Failed to set socket send buffer size to %d: %s\n");
    case CLSET_WRITE_BEHIND: {
        int bytes = 0;
        if (!arg)
            return FALSE;
        std::memcpy(&bytes, arg, sizeof bytes);
        return bytes >= 0 && clnttcp_write_behind(ct, static_cast<uint32_t>(bytes)) ? TRUE : FALSE;
    }
    case CLSET_PROGRESS:
        if (arg) {
            clnt_progress_block b;
            std::memcpy(&b, arg, sizeof b);
            ct->ct_pollint = b.interval;
            ct->ct_progress = b.callback;
            ct->ct_progress_arg = b.arg;
        } else {
            ct->ct_pollint = ct->ct_wait;
            ct->ct_progress = nullptr;
            ct->ct_progress_arg = nullptr;
        }
        return TRUE;
    case CLGET_PROGRESS:
        return put(arg, clnt_progress_block{ct->ct_pollint, ct->ct_progress, ct->ct_progress_arg});
    case CLSET_WATCH_INPUT:
        ct->ct_watch_input = arg ? 1 : 0;
        return TRUE;
    case CLSET_AUTH_CONFIRMED:
        ct->ct_auth_confirmed = arg ? 1 : 0;
        return TRUE;
    case CLSET_NODELAY: {
        int on = arg ? 1 : 0;
        return qj_setsockopt(ct->ct_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    }
    case CLGET_AUTH_CONFIRMED:
        return put(arg, ct->ct_auth_confirmed);
    case CLGET_XDR:
        return put(arg, &ct->ct_xdrs);
    case CLSET_PLAIN_REPLY:
        if (arg && ct->ct_crypt_capable)
            ct->ct_plain_reply = 1;
        return TRUE;
    case CLSET_CRYPT_CAPABLE:
        if (arg)
            ct->ct_crypt_capable = 1;
        return TRUE;
    case CLGET_CRYPT_CAPABLE:
        return put(arg, ct->ct_crypt_capable);
    case CLGET_AUTH_METHODS:
        return put(arg, ct->ct_auth_methods);
    case CLSET_AUTH_METHODS:
        return get(arg, &ct->ct_auth_methods);
    case CLGET_TIMEOUT_STATE:
        return put(arg, ct->ct_waitset);
    case CLSET_TIMEOUT_STATE:
        return get(arg, &ct->ct_waitset);
    case CLSET_NOFRAG: {
        int on;
        if (!get(arg, &on))
            return FALSE;
        xdrrec_set_nofrag(&ct->ct_xdrs, on);
        return TRUE;
    }
    case CLSET_KEEPALIVE:
        return set_keepalive(ct) ? TRUE : FALSE;
    case CLSET_CALL_BOUND: {
        int seconds = 0;
        if (!get(arg, &seconds))
            return FALSE;
        ct->ct_call_bound = seconds > 0 ? seconds : 0;
        return TRUE;
    }
    case CLGET_CALL_BOUND:
        return put(arg, ct->ct_call_bound);
    case CLSET_READAHEAD:
        return clnttcp_readahead(ct, arg != nullptr) ? TRUE : FALSE;
    case CLSET_XDR_STATS:
        if (arg)
            return x_debug_setup(&ct->ct_stats, &ct->ct_xdrs, ct->ct_sock,
                                 static_cast<const char *>(arg), clnttcp_fraglimit, ct);
        x_debug_close(&ct->ct_stats, &ct->ct_xdrs, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

void clnttcp_abort(CLIENT *) {}

void clnttcp_geterr(CLIENT *clnt, rpc_err *error)
{
    if (error)
        *error = static_cast<ct_data *>(clnt->cl_private)->ct_error;
}

bool_t clnttcp_freeres(CLIENT *clnt, xdrproc_t xres, void *resp)
{
    auto *ct = static_cast<ct_data *>(clnt->cl_private);
    ct->ct_xdrs.x_op = XDR_FREE;
    return xres ? xres(&ct->ct_xdrs, resp) : TRUE;
}

void clnttcp_destroy(CLIENT *clnt)
{
    auto *ct = static_cast<ct_data *>(clnt->cl_private);
    // What a batched call left held goes out as it would have without write-behind.
    if (ct->ct_sock != -1)
        clnttcp_send_held(ct);
    std::free(ct->ct_held);
    x_debug_close(&ct->ct_stats, &ct->ct_xdrs, 0);
    tcp_pump_free(ct->ct_pump);
    if (ct->ct_closeit && ct->ct_sock != -1) {
        // The descriptor number may be reused by someone who expects the
        // file status flags of a fresh descriptor.
        if (ct->ct_blocking != 1)
            qjsoblock(ct->ct_sock);
        qj_closesocket(ct->ct_sock);
    }
    XDR_DESTROY(&ct->ct_xdrs);
    std::memset(ct, 0, sizeof *ct);
    std::free(ct);
    std::memset(clnt, 0, sizeof *clnt);
    std::free(clnt);
}

std::once_flag blocking_once_plain;
std::once_flag blocking_once_nonblock;

// What a failing creation undoes and reports.
struct Creation {
    CLIENT *h = nullptr;
    ct_data *ct = nullptr;
    int connect_error = 0;
    bool connect_failed = false;
    bool system_error = false;
    bool stream_made = false;
};

CLIENT *fail_creation(Creation &c)
{
    if (c.system_error) {
        int e = c.connect_failed ? c.connect_error : errno;
        __get_rpc_createerr()->cf_stat = RPC_SYSTEMERROR;
        __get_rpc_createerr()->cf_error.re_errno = e;
        DPRINTF(1, "%s:%d Encountered a system error when creating TCP client handle: %s\n",
                __FILE__, __LINE__, qj_strerror(e));
    }
    if (c.ct) {
        if (c.stream_made)
            XDR_DESTROY(&c.ct->ct_xdrs);
        if (c.ct->ct_closeit && c.ct->ct_sock != -1)
            qj_closesocket(c.ct->ct_sock);
        std::free(c.ct);
    }
    std::free(c.h);
    return nullptr;
}

// A port of 0 asks the port mapper; false when it has none (it recorded why).
bool resolve_port(struct sockaddr *address, unsigned long prog, unsigned long vers, bool nonblock,
                  int connect_wait)
{
    if (qj_inet_getport(address) != 0)
        return true;
    uint16_t port = nonblock ? pmap_service_getport_nonblock(address, prog, vers, IPPROTO_TCP,
                                                             PMAP_ASK_OWN, connect_wait)
                             : __qjmo_pmap_getport(address, prog, vers, IPPROTO_TCP);
    if (port == 0)
        return false;
    qj_inet_setport(address, htons(port));
    return true;
}

// The caller's socket is used as it is, unless its family is not the server's.
bool adopt_socket(Creation &c, int sock, int family)
{
    c.ct->ct_closeit = 0;
    c.ct->ct_sock = sock;
    struct sockaddr_storage local {};
    socklen_t len = sizeof local;
    if (qj_getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
        local.ss_family != family) {
        DPRINTF(1, "%s:%d Address family mismatch detected when creating RPC client handle\n",
                __FILE__, __LINE__);
        errno = EINVAL;
        c.system_error = true;
        return false;
    }
    c.ct->ct_blocking = -1;
    return true;
}

enum class Connect { Connected, Retry, Failed };

// Retry: the bound port was taken (the socket is closed) and the range has
// others to try.
Connect connect_socket(Creation &c, int sock, struct sockaddr *address, unsigned long prog,
                       bool nonblock, int connect_wait, int *tries)
{
    for (;;) {
        if (qj_connect(sock, address, qj_inet_getlen(address)) == 0)
            return Connect::Connected;
        int e = errno;
        if (e == EINTR)
            continue;
        c.connect_error = e;
        if (e == EADDRINUSE) {
            ++*tries;
            qj_closesocket(sock);
            c.ct->ct_sock = -1;
            c.ct->ct_closeit = 0;
            return *tries < 2 * rpcport_get_range_total(RPCPORT_CONNECTION) ? Connect::Retry
                                                                            : Connect::Failed;
        }
        if (e == EALREADY) {
            struct pollfd p {
                sock, POLLOUT, 0
            };
            if (qj_poll(&p, 1, EALREADY_WAIT_MS) <= 0) {
                c.connect_error = EALREADY;
                return Connect::Failed;
            }
            // Writable also after a failed connect: take its error.
            int pending = 0;
            socklen_t len = sizeof pending;
            if (qj_getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0)
                return Connect::Connected;
            c.connect_error = pending ? pending : errno;
            return Connect::Failed;
        }
        if (e == EISCONN)
            return Connect::Connected;
        if (nonblock && (e == EINPROGRESS || e == EAGAIN))
            return wait_connected(sock, e, connect_wait) == 0 ? Connect::Connected
                                                              : Connect::Failed;
        // A refusing port mapper says nothing about the cached ports of the
        // services themselves.
        if (e == ECONNREFUSED && prog != PMAPPROG)
            pmap_cache_clear();
        return Connect::Failed;
    }
}

// A connected socket of our own: kept alive, and back to blocking when the
// connect made it non-blocking.
bool settle_connected(Creation &c, int sock, int family, struct sockaddr *address,
                      bool made_nonblock)
{
    DPRINTF(9, "Bound TCP/%s socket descriptor %d to port %d\n", family_name(family), sock,
            server_port(address));
    int on = 1;
    qj_setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    c.ct->ct_blocking = 1;
    if (!made_nonblock)
        return true;
    bool ok = false;
    for (int i = 0; i < BLOCK_SWITCH_TRIES && !ok; ++i)
        ok = qjsoblock(sock) != 0;
    if (!ok)
        return false;
    Rpc_blocking_mode = 1;
    return true;
}

// Creates, binds and connects a socket of our own; *sockp keeps the last
// descriptor also on failure.
bool open_socket(Creation &c, struct sockaddr *address, unsigned long prog, bool nonblock,
                 int connect_wait, int *sockp, int family)
{
    int tries = 0;
    bool made_nonblock = false;
    int sock = -1;
    for (;;) {
        sock = qj_socket(family, SOCK_STREAM, IPPROTO_TCP);
        *sockp = sock;
        if (sock < 0) {
            int e = errno;
            DPRINTF(1, "%s:%d Failed to create socket for TCP client handle: %s", __FILE__,
                    __LINE__, qj_strerror(e));
            errno = e;
            c.system_error = true;
            return false;
        }
        c.ct->ct_sock = sock;
        c.ct->ct_closeit = 1;
        if (__qjmo_bindresvport(sock, nullptr, RPCPORT_CONNECTION) != 0) {
            int e = errno;
            char range[1024];
            rpcport_get_range_string(RPCPORT_CONNECTION, range, sizeof range);
            msg_print(173679, e + 13000, MSG_STDERR,
                      "Unable to bind socket to port %d from connection port range %s: %s\n",
                      ARGDESC_INT, inttostr(server_port(address)), ARGDESC_PORTRANGE, range,
                      ARGDESC_ERRSTR, qj_strerror(e));
            errno = e;
            c.system_error = true;
            return false;
        }
        rpc_setbuffersize(sock, 0, 0);
        made_nonblock = false;
        if (nonblock) {
            if (qjsononblock(sock))
                made_nonblock = true;
            else
                DPRINTF(5, "Unable to set non-blocking mode.\n");
        }
        const Connect r = connect_socket(c, sock, address, prog, nonblock, connect_wait, &tries);
        if (r == Connect::Retry)
            continue;
        if (r == Connect::Failed) {
            report_connect_failure(address, c.connect_error);
            c.connect_failed = true;
            c.system_error = true;
            return false;
        }
        break;
    }
    return settle_connected(c, sock, family, address, made_nonblock);
}

void fill_record(ct_data *ct, const struct sockaddr *address)
{
    ct->ct_waitset = CLNT_TIMEOUT_UNSET;
    std::memcpy(&ct->ct_addr, address, qj_inet_getlen(address));
    ct->ct_plain_reply = 0;
    ct->ct_crypt_capable = 0;
    ct->ct_auth_methods = peer_auth_methods(reinterpret_cast<struct sockaddr *>(&ct->ct_addr));
}

// Every call of the handle starts with these bytes; only the id changes.
bool encode_call_header(ct_data *ct, unsigned long prog, unsigned long vers)
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    rpc_msg call{};
    call.rm_xid = static_cast<uint32_t>(static_cast<uint64_t>(getpid()) ^
                                        static_cast<uint64_t>(now.tv_sec) ^
                                        static_cast<uint64_t>(now.tv_usec));
    call.rm_call.cb_prog = prog;
    call.rm_call.cb_vers = vers;
    XDR x;
    __qjmo_xdrmem_create(&x, ct->ct_mcall, CT_MCALL_SIZE, XDR_ENCODE);
    if (!__qjmo_xdr_callhdr(&x, &call)) {
        DPRINTF(1, "%s:%d xdrmem_create failed\n", __FILE__, __LINE__);
        XDR_DESTROY(&x);
        return false;
    }
    ct->ct_mpos = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return true;
}

// Both creation functions: nonblock selects the connect with a wait.
CLIENT *tcp_create(struct sockaddr *address, unsigned long prog, unsigned long vers, int *sockp,
                   int sendsz, int recvsz, bool nonblock, int connect_wait)
{
    svc_time_reset();
    std::call_once(nonblock ? blocking_once_nonblock : blocking_once_plain,
                   rpc_read_blocking_setting);
    const int family = address ? address->sa_family : 0;
    DPRINTF(9, "Creating TCP/%s RPC client handle prog %lu (progname %s) vers %lu\n",
            family_name(family), prog, progname_of(prog), vers);

    Creation c;
    c.h = static_cast<CLIENT *>(std::calloc(1, sizeof(CLIENT)));
    c.ct = static_cast<ct_data *>(std::calloc(1, sizeof(ct_data)));
    if (!address || !sockp || !c.h || !c.ct) {
        errno = !address || !sockp ? EINVAL : ENOMEM;
        c.system_error = true;
        return fail_creation(c);
    }
    ct_data *ct = c.ct;
    ct->ct_sock = -1;
    if (!resolve_port(address, prog, vers, nonblock, connect_wait))
        return fail_creation(c);
    const bool made = *sockp != -1
                          ? adopt_socket(c, *sockp, family)
                          : open_socket(c, address, prog, nonblock, connect_wait, sockp, family);
    if (!made)
        return fail_creation(c);
    fill_record(ct, address);
    if (!encode_call_header(ct, prog, vers))
        return fail_creation(c);

    x_debug_init(&ct->ct_stats);
    if (!xdrrecw2_create(&ct->ct_xdrs, static_cast<uint32_t>(sendsz < 0 ? 0 : sendsz),
                         static_cast<uint32_t>(recvsz < 0 ? 0 : recvsz), ct, clnttcp_readit,
                         clnttcp_writeit)) {
        c.system_error = true;
        return fail_creation(c);
    }
    c.stream_made = true;

    CLIENT *h = c.h;
    h->cl_ops = &clnttcp_ops;
    h->cl_private = ct;
    h->cl_auth = __qjmo_authnone_create();
    if (ct->ct_closeit)
        clnttcp_control(h, CLSET_NODELAY, reinterpret_cast<void *>(1));
    return h;
}

}  // namespace

const clnt_ops clnttcp_ops = {
    clnttcp_call, clnttcp_abort, clnttcp_geterr, clnttcp_freeres, clnttcp_destroy, clnttcp_control,
};

CLIENT *__qjmo_clnttcp_create(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              int *sockp, int sendsz, int recvsz)
{
    return tcp_create(address, prog, vers, sockp, sendsz, recvsz, false, 0);
}

CLIENT *clnttcp_create_nonblock(struct sockaddr *address, unsigned long prog, unsigned long vers,
                                int *sockp, int sendsz, int recvsz, int connect_wait)
{
    return tcp_create(address, prog, vers, sockp, sendsz, recvsz, true, connect_wait);
}

int clnt_tcp_quiet_failures(int quiet)
{
    rpc_t_varp *t = get_rpc_t_varp();
    const int before = t->quiet_connect_failures;
    t->quiet_connect_failures = quiet;
    return before;
}

int __qjmo_bindresvport(int sock, struct sockaddr *address, int type)
{
    struct sockaddr_storage any {};
    if (!address) {
        any.ss_family = static_cast<sa_family_t>(qj_getsockfamily(sock));
        address = reinterpret_cast<struct sockaddr *>(&any);
    }
    if (address->sa_family != AF_INET && address->sa_family != AF_INET6) {
        errno = EPFNOSUPPORT;
        return -1;
    }
    DPRINTF(9, "Attempting to bind %s socket descriptor %d\n", family_name(address->sa_family),
            sock);
    return rpcport_get_unused(sock, address, static_cast<unsigned>(type));
}

XDR *get_xdr_from_chandle(CLIENT *clnt)
{
    return &static_cast<ct_data *>(clnt->cl_private)->ct_xdrs;
}
