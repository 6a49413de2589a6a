// RPC client handles to NFS and MOUNT servers and the call drivers with their retries.
#include "libqxnfs/nfs_rpc.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_mount.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/errtype.h"
#include "messages/structext.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

constexpr const char *SOURCE = "nfs_rpc.cpp";
constexpr int CONNECT_POLL_MS = 10000;
constexpr int MSG_MNT_CLIENT = 96136;
constexpr int MSG_MNT_AUTH = 96137;
constexpr int MSG_NFS_CLIENT = 96138;
constexpr int MSG_NFS_AUTH = 96139;

void set_createerr(clnt_stat status, int error = 0)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = status;
    ce->cf_error.re_status = status;
    ce->cf_error.re_errno = error;
}

bool is_udp(const char *transport)
{
    return transport && qj_stricmp(transport, "udp") == 0;
}

bool is_tcp(const char *transport)
{
    return !transport || !*transport || qj_stricmp(transport, "tcp") == 0;
}

// Socket sizes from a connection's transfer size: no int overflow.
int buffer_size(uint64_t transfer)
{
    return transfer > static_cast<uint64_t>(INT_MAX - 1024) ? INT_MAX
                                                            : static_cast<int>(transfer + 1024);
}

// A creation failure as message `msgnum` naming the host, coded by the
// thread's creation error.
errinfo *creation_error(int msgnum, const char *format, const char *host)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    rpc_err copy = ce->cf_error;
    copy.re_status = ce->cf_stat;
    int code = err_setsevrpc(&copy);
    return msg_create(msgnum, code, format, ARGDESC_HOST, host ? host : "", ARGDESC_STBUF,
                      __qjmo_clnt_spcreateerror(nullptr));
}

errinfo *no_memory()
{
    return err_set(ERR_TYPE_SYSTEM, ENOMEM);
}

errinfo *einval()
{
    errinfo *err = err_set(ERR_TYPE_SYSTEM, EINVAL);
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return err;
}

const char *family_text(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

uint16_t address_port(const struct sockaddr *address)
{
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
}

void set_address_port(struct sockaddr *address, uint16_t port)
{
    if (address->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(address)->sin_port = htons(port);
}

socklen_t address_length(const struct sockaddr *address)
{
    return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Port 0: the standard port mapper's port for the program; false when it
// knows none (its creation error stands).
bool resolve_port(struct sockaddr *address, uint32_t program, uint32_t version, int protocol)
{
    if (address_port(address) != 0)
        return true;
    uint16_t port = pmap_service_getport(address, program, version, protocol, 1);
    if (port == 0)
        return false;
    set_address_port(address, port);
    return true;
}

// A stream socket of the address's family bound within the port kind and
// connected; -1 with errno on failure.
int connect_socket(struct sockaddr *address, int sendsz, int recvsz, int port_kind)
{
    char addrtext[QJ_INET_ADDRSTRLEN] = "";
    int failures = 0;
    for (;;) {
        int sock = qj_socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0) {
            int e = errno;
            NFS_TRACE(NFS_TRACE_ERROR, "%s:%d Failed to create socket for TCP client handle: %s",
                      SOURCE, __LINE__, qj_strerror(e));
            errno = e;
            return -1;
        }
        if (__qjmo_bindresvport(sock, nullptr, port_kind) < 0) {
            int e = errno;
            qj_closesocket(sock);
            errno = e;
            return -1;
        }
        rpc_setbuffersize(sock, sendsz, recvsz);
        int rc = qj_connect(sock, address, address_length(address));
        while (rc < 0 && errno == EINTR) {
            NFS_TRACE(NFS_TRACE_CACHE,
                      "%s:%d Failed to create connection to %s on port %d for RPC client "
                      "handle: %s\n",
                      SOURCE, __LINE__, qj_inet_ntop(address, addrtext, sizeof addrtext),
                      address_port(address), qj_strerror(EINTR));
            rc = qj_connect(sock, address, address_length(address));
        }
        if (rc < 0 && errno != EISCONN) {
            int e = errno;
            NFS_TRACE(NFS_TRACE_CACHE,
                      "%s:%d Failed to create connection to %s on port %d for RPC client "
                      "handle: %s\n",
                      SOURCE, __LINE__, qj_inet_ntop(address, addrtext, sizeof addrtext),
                      address_port(address), qj_strerror(e));
            if (e == EADDRINUSE) {
                qj_closesocket(sock);
                if (++failures < 2 * rpcport_get_range_total(static_cast<unsigned>(port_kind)))
                    continue;
                errno = e;
                return -1;
            }
            if (e == EALREADY) {
                pollfd p{sock, POLLOUT | POLLWRNORM, 0};
                if (qj_poll(&p, 1, CONNECT_POLL_MS) <= 0 || !(p.revents & (POLLOUT | POLLWRNORM))) {
                    qj_closesocket(sock);
                    errno = EALREADY;
                    return -1;
                }
            } else {
                qj_closesocket(sock);
                errno = e;
                return -1;
            }
        }
        NFS_TRACE(NFS_TRACE_CLIENT, "Bound TCP/%s socket descriptor %d to port %d\n",
                  family_text(address->sa_family), sock, address_port(address));
        int one = 1;
        qj_setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        return sock;
    }
}

errinfo *handle_error(CLIENT *clnt)
{
    return clnt ? clnt_geterrinfo(clnt, nullptr) : err_set(ERR_TYPE_SYSTEM, EINVAL);
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "<NULL>";
}

// The NFS handle of a connection for `version`; UDP falls back only for 3.
errinfo *create_nfs_handle(nfs_conn *conn, uint32_t version)
{
    if (!conn)
        return einval();
    bool defaulted = false;
    if (!conn->transport || !*conn->transport) {
        char *tcp = strdup("tcp");
        if (!tcp)
            return no_memory();
        std::free(conn->transport);
        conn->transport = tcp;
        defaulted = true;
    }
    if (version == 3 && is_udp(conn->transport)) {
        if (conn->read_size > NFS_UDP_MAX_TRANSFER)
            conn->read_size = NFS_UDP_MAX_TRANSFER;
        if (conn->write_size > NFS_UDP_MAX_TRANSFER)
            conn->write_size = NFS_UDP_MAX_TRANSFER;
    }
    int port_kind = conn->reserved_port ? NFS_PORT_RESERVED : NFS_PORT_CONNECTION;
    CLIENT *clnt = nullptr;
    errinfo *err = nullptr;
    for (int attempt = 1; attempt <= NFS_CREATE_ATTEMPTS; ++attempt) {
        msg_free(err);
        err = nullptr;
        clnt = libqxnfs_clnt_buf_create(conn->host, NFS_RPC_PROGRAM, version, conn->transport,
                                        buffer_size(conn->write_size), buffer_size(conn->read_size),
                                        port_kind);
        if (clnt) {
            char me[256] = "";
            qj_getlocalhost(me, sizeof me);
            AUTH *auth = __qjmo_authsys_create(me, static_cast<int>(conn->uid),
                                               static_cast<int>(conn->gid), 0, nullptr);
            if (!auth) {
                err = creation_error(MSG_NFS_AUTH,
                                     "Unable to authenticate with NFS service on server '%s': %s",
                                     conn->host);
                clnt_destroy_with_auth(&clnt);
                break;
            }
            clnt->cl_auth = auth;
            int one = 1;
            CLNT_CONTROL(clnt, CLSET_NOFRAG, &one);
            break;
        }
        err = creation_error(MSG_NFS_CLIENT,
                             "Unable to create RPC client for NFS service on server '%s': %s",
                             conn->host);
        if (attempt < NFS_CREATE_ATTEMPTS)
            qj_thread_sleep(100 + static_cast<int>(qj_ts_rand() % 100));
    }
    if (!err)
        err = version == 3 ? nfs_rpc_null(clnt) : nfs_rpc_null_v4(clnt);
    if (!err) {
        clnt_destroy_with_auth(&conn->client);  // a handle replaced is not left open
        conn->client = clnt;
        return nullptr;
    }
    if (clnt)
        clnt_destroy_with_auth(&clnt);
    if (defaulted && version == 3) {
        char *udp = strdup("udp");
        if (!udp)
            return err;
        msg_free(err);
        std::free(conn->transport);
        conn->transport = udp;
        return create_nfs_handle(conn, version);
    }
    return err;
}

errinfo *reconnect(nfs_conn *conn, errinfo *(*create)(nfs_conn *))
{
    if (!conn)
        return einval();
    NFS_TRACE(NFS_TRACE_REUSE, "%s reconnecting to NFS server '%s'\n", NFS_LIBNAME,
              conn->host ? conn->host : "<NULL>");
    clnt_destroy_with_auth(&conn->client);
    return create(conn);
}

struct proc3_entry {
    uint32_t base_ms;
    clnt_stat (*call)(void *args, void *result, CLIENT *clnt);
};

template <typename A, typename R, clnt_stat (*Stub)(A, R *, CLIENT *)>
clnt_stat call3(void *args, void *result, CLIENT *clnt)
{
    return Stub(*static_cast<A *>(args), static_cast<R *>(result), clnt);
}

const proc3_entry Proc3_table[] = {
    {1250, nullptr},
    {750, call3<GETATTR3args, GETATTR3res, nfsproc3_getattr_3>},
    {875, call3<SETATTR3args, SETATTR3res, nfsproc3_setattr_3>},
    {750, call3<LOOKUP3args, LOOKUP3res, nfsproc3_lookup_3>},
    {750, call3<ACCESS3args, ACCESS3res, nfsproc3_access_3>},
    {750, call3<READLINK3args, READLINK3res, nfsproc3_readlink_3>},
    {875, call3<READ3args, READ3res, nfsproc3_read_3>},
    {1250, call3<WRITE3args, WRITE3res, nfsproc3_write_3>},
    {1250, call3<CREATE3args, CREATE3res, nfsproc3_create_3>},
    {1250, call3<MKDIR3args, MKDIR3res, nfsproc3_mkdir_3>},
    {1250, call3<SYMLINK3args, SYMLINK3res, nfsproc3_symlink_3>},
    {1250, call3<MKNOD3args, MKNOD3res, nfsproc3_mknod_3>},
    {1250, call3<REMOVE3args, REMOVE3res, nfsproc3_remove_3>},
    {1250, call3<RMDIR3args, RMDIR3res, nfsproc3_rmdir_3>},
    {1250, call3<RENAME3args, RENAME3res, nfsproc3_rename_3>},
    {1250, call3<LINK3args, LINK3res, nfsproc3_link_3>},
    {875, call3<READDIR3args, READDIR3res, nfsproc3_readdir_3>},
    {1250, call3<READDIRPLUS3args, READDIRPLUS3res, nfsproc3_readdirplus_3>},
    {750, call3<FSSTAT3args, FSSTAT3res, nfsproc3_fsstat_3>},
    {750, call3<FSINFO3args, FSINFO3res, nfsproc3_fsinfo_3>},
    {750, call3<PATHCONF3args, PATHCONF3res, nfsproc3_pathconf_3>},
    {1250, call3<COMMIT3args, COMMIT3res, nfsproc3_commit_3>},
};
constexpr uint32_t PROC3_COUNT = sizeof Proc3_table / sizeof Proc3_table[0];

}  // namespace

nfs_rpc_class nfs_rpc_classify(int status)
{
    switch (status) {
    case RPC_SUCCESS:
        return NFS_RPC_SUCCESS;
    case 3:
    case 4:
    case 7:
    case 8:
    case 25:
        return NFS_RPC_RECONNECTABLE;
    case 5:
    case 18:
    case 23:
        return NFS_RPC_RETRYABLE;
    default:
        return NFS_RPC_FATAL;
    }
}

uint32_t nfs_proc3_udp_timeout_ms(uint32_t procedure, int attempt)
{
    uint32_t base = procedure < PROC3_COUNT ? Proc3_table[procedure].base_ms : 1250;
    for (int i = 0; i < attempt && i < 30; ++i)
        base *= 2;
    return base;
}

CLIENT *libqxnfs_clnt_buf_create(const char *host, uint32_t program, uint32_t version,
                                 const char *transport, int sendsz, int recvsz, int port_kind)
{
    bool tcp;
    if (is_tcp(transport)) {
        tcp = true;
        transport = "tcp";
    } else if (is_udp(transport)) {
        tcp = false;
    } else {
        set_createerr(RPC_UNKNOWNPROTO);
        return nullptr;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    const char *name = (!host || !*host || is_myname(host)) ? "localhost" : host;
    struct addrinfo *list = nullptr;
    if (qj_getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) {
        if (list)
            qj_freeaddrinfo(list);
        set_createerr(RPC_UNKNOWNHOST);
        return nullptr;
    }
    CLIENT *clnt = nullptr;
    for (struct addrinfo *ai = list; ai && !clnt; ai = ai->ai_next) {
        struct sockaddr_storage address {};
        if (!ai->ai_addr || ai->ai_addrlen > sizeof address)
            continue;
        std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
        auto *sa = reinterpret_cast<struct sockaddr *>(&address);
        int sock = -1;
        if (Nfs_trace & NFS_TRACE_CLIENT) {
            char text[QJ_INET_ADDRSTRLEN] = "";
            const char *shown = qj_inet_ntop(sa, text, sizeof text);
            NFS_TRACE(NFS_TRACE_CLIENT, "Creating %s RPC client handle with host %s (%s)\n",
                      transport, name, shown ? shown : "");
        }
        clnt = tcp ? libqxnfs_clnt_tcp_create(sa, program, version, &sock, sendsz, recvsz,
                                              port_kind)
                   : libqxnfs_clnt_udp_create(sa, program, version, NFS_UDP_RETRANSMIT, &sock,
                                              NFS_UDP_BUFSIZE, NFS_UDP_BUFSIZE, port_kind);
        if (!clnt)
            NFS_TRACE(NFS_TRACE_ERROR, "%s\n",
                      render_stbuf("C", __qjmo_clnt_spcreateerror(
                                            "Failed to create RPC client handle")));
    }
    qj_freeaddrinfo(list);
    if (clnt) {
        struct timeval total {
            tcp ? NFS_TCP_TIMEOUT : NFS_UDP_TIMEOUT, 0
        };
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, &total);
    }
    return clnt;
}

CLIENT *libqxnfs_clnt_tcp_create(struct sockaddr *address, uint32_t program, uint32_t version,
                                 int *sock, int sendsz, int recvsz, int port_kind)
{
    if (!address || !sock) {
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    if (!resolve_port(address, program, version, IPPROTO_TCP))
        return nullptr;
    bool opened = false;
    if (*sock == -1 && port_kind != NFS_PORT_CONNECTION) {
        *sock = connect_socket(address, sendsz, recvsz, port_kind);
        if (*sock < 0) {
            set_createerr(RPC_SYSTEMERROR, errno);
            *sock = -1;
            return nullptr;
        }
        opened = true;
    }
    CLIENT *clnt = __qjmo_clnttcp_create(address, program, version, sock, sendsz, recvsz);
    if (!clnt) {
        if (opened)
            qj_closesocket(*sock);
        *sock = -1;
        return nullptr;
    }
    CLNT_CONTROL(clnt, CLSET_FD_CLOSE, nullptr);
    int one = 1;
    CLNT_CONTROL(clnt, CLSET_NODELAY, &one);
    return clnt;
}

CLIENT *libqxnfs_clnt_udp_create(struct sockaddr *address, uint32_t program, uint32_t version,
                                 int interval_seconds, int *sock, int sendsz, int recvsz,
                                 int port_kind)
{
    if (!address || !sock) {
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    if (!resolve_port(address, program, version, IPPROTO_UDP))
        return nullptr;
    struct timeval wait {
        interval_seconds, 0
    };
    bool opened = false;
    if (*sock == -1 && port_kind != NFS_PORT_CONNECTION) {
        *sock = qj_socket(address->sa_family, SOCK_DGRAM, IPPROTO_UDP);
        if (*sock < 0) {
            int e = errno;
            NFS_TRACE(NFS_TRACE_ERROR, "%s:%d Failed to create socket of '%d' family: %s", SOURCE,
                      __LINE__, address->sa_family, qj_strerror(e));
            set_createerr(RPC_SYSTEMERROR, e);
            *sock = -1;
            return nullptr;
        }
        if (__qjmo_bindresvport(*sock, nullptr, port_kind) < 0) {
            int e = errno;
            qj_closesocket(*sock);
            *sock = -1;
            set_createerr(RPC_SYSTEMERROR, e);
            return nullptr;
        }
        qjsononblock(*sock);
        opened = true;
    }
    CLIENT *clnt = __qjmo_clntudp_bufcreate(address, program, version, wait, sock, sendsz, recvsz);
    if (!clnt) {
        if (opened)
            qj_closesocket(*sock);
        *sock = -1;
        return nullptr;
    }
    CLNT_CONTROL(clnt, CLSET_FD_CLOSE, nullptr);
    return clnt;
}

errinfo *nfs_clnt_create(nfs_conn *conn)
{
    return create_nfs_handle(conn, 3);
}

errinfo *nfs_clnt_create_v4(nfs_conn *conn)
{
    return create_nfs_handle(conn, 4);
}

errinfo *nfs_clnt_reconnect(nfs_conn *conn)
{
    return reconnect(conn, nfs_clnt_create);
}

errinfo *nfs_clnt_reconnect_v4(nfs_conn *conn)
{
    return reconnect(conn, nfs_clnt_create_v4);
}

errinfo *mnt_clnt_try_create(const char *host, const char *transport, CLIENT **out)
{
    if (!out)
        return einval();
    CLIENT *clnt = libqxnfs_clnt_buf_create(host, MNT_RPC_PROGRAM, 3, transport, 0, 0,
                                            NFS_PORT_RESERVED);
    if (!clnt) {
        clnt = libqxnfs_clnt_buf_create(host, MNT_RPC_PROGRAM, 3, transport, 0, 0,
                                        NFS_PORT_CONNECTION);
        if (clnt)
            NFS_TRACE(NFS_TRACE_REQUEST,
                      "Using non-reserved port for Mount protocol with NFS server '%s'\n",
                      host ? host : "");
    }
    if (!clnt)
        return creation_error(
            MSG_MNT_CLIENT, "Unable to create RPC client for Mount service on NFS server '%s': %s",
            host);
    char me[256] = "";
    qj_getlocalhost(me, sizeof me);
    AUTH *auth = __qjmo_authsys_create(me, 0, 0, 0, nullptr);
    if (!auth) {
        errinfo *err = creation_error(
            MSG_MNT_AUTH, "Unable to authenticate with Mount service on NFS server '%s': %s", host);
        clnt_destroy_with_auth(&clnt);
        return err;
    }
    clnt->cl_auth = auth;
    if (is_udp(transport)) {
        struct timeval total {
            0, NFS_MNT_UDP_TIMEOUT_US
        };
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, &total);
    }
    errinfo *err = mnt_rpc_null(clnt);
    if (err) {
        clnt_destroy_with_auth(&clnt);
        return err;
    }
    *out = clnt;
    return nullptr;
}

errinfo *mnt_clnt_create(const char *host, CLIENT **out)
{
    errinfo *err = mnt_clnt_try_create(host, "udp", out);
    if (!err)
        return nullptr;
    msg_free(err);
    return mnt_clnt_try_create(host, "tcp", out);
}

errinfo *nfs_rpc_attempts(nfs_conn *conn, uint32_t procedure, void *args, void *result,
                          nfs_clnt_create_fn create, nfs_call_fn call,
                          nfs_clnt_create_fn reconnect_fn)
{
    if (!conn)
        return einval();
    if (!conn->client) {
        errinfo *err = create(conn);
        if (err)
            return err;
    }
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    const bool was_blocked = sigismember(&current, SIGPIPE) == 1;

    errinfo *err = nullptr;
    int status = RPC_SUCCESS;
    int attempt = 0;
    do {
        ++attempt;
        if (!was_blocked)
            pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        sigset_t pending;
        sigpending(&pending);
        const bool pending_before = sigismember(&pending, SIGPIPE) == 1;

        status = call(conn, procedure, args, result, attempt);

        if (Nfs_signal_lock)
            qj_mutex_lock(Nfs_signal_lock);
        sigpending(&pending);
        if (!pending_before && sigismember(&pending, SIGPIPE) == 1) {
            struct timespec none {
                0, 0
            };
            sigtimedwait(&pipe_only, nullptr, &none);
        }
        if (Nfs_signal_lock)
            qj_mutex_unlock(Nfs_signal_lock);
        if (!was_blocked)
            pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);

        if (status != RPC_SUCCESS)
            err = handle_error(conn->client);
        switch (nfs_rpc_classify(status)) {
        case NFS_RPC_SUCCESS:
            break;
        case NFS_RPC_RECONNECTABLE:
            NFS_TRACE(NFS_TRACE_CONNECT, "%s RPC reconnectable error: %s\n", NFS_LIBNAME,
                      text_of(err));
            if (attempt < NFS_RPC_ATTEMPTS) {
                msg_free(err);
                err = reconnect_fn(conn);
            }
            break;
        case NFS_RPC_RETRYABLE:
            NFS_TRACE(NFS_TRACE_RETRY, "%s RPC retryable error: %s\n", NFS_LIBNAME, text_of(err));
            if (attempt < NFS_RPC_ATTEMPTS) {
                msg_free(err);
                err = nullptr;
                if (status == RPC_TIMEDOUT && conn->transport &&
                    qj_stricmp(conn->transport, "tcp") == 0)
                    err = reconnect_fn(conn);
            }
            break;
        case NFS_RPC_FATAL:
            NFS_TRACE(NFS_TRACE_ERROR, "%s RPC error: %s\n", NFS_LIBNAME, text_of(err));
            // A fatal status ends the attempts even when its record is absent.
            if (!err)
                err = err_set(ERR_TYPE_RPC, status);
            break;
        }
    } while (status != RPC_SUCCESS && !err && attempt < NFS_RPC_ATTEMPTS);
    return err;
}

errinfo *nfs_rpc_retry_call(nfs_conn *conn, uint32_t procedure, void *args, void *result)
{
    if (!conn || !conn->rpc_mutex)
        return einval();
    qj_mutex_lock(conn->rpc_mutex);
    errinfo *err = nfs_rpc_attempts(conn, procedure, args, result, nfs_clnt_create, nfs_proc3_call,
                                    nfs_clnt_reconnect);
    qj_mutex_unlock(conn->rpc_mutex);
    return err;
}

int nfs_proc3_call(nfs_conn *conn, uint32_t procedure, void *args, void *result, int attempt)
{
    if (!conn || !conn->client || procedure == 0 || procedure >= PROC3_COUNT)
        return RPC_FAILED;
    if (is_udp(conn->transport)) {
        uint32_t ms = nfs_proc3_udp_timeout_ms(procedure, attempt);
        struct timeval total {
            static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)
        };
        CLNT_CONTROL(conn->client, CLSET_TIMEOUT, &total);
    }
    return Proc3_table[procedure].call(args, result, conn->client);
}

int nfs_compound_call(nfs_conn *conn, uint32_t procedure, void *args, void *result, int attempt)
{
    (void)attempt;
    if (!conn || !conn->client || procedure != NFSPROC4_COMPOUND)
        return RPC_FAILED;
    return nfsproc4_compound_4(static_cast<COMPOUND4args *>(args),
                               static_cast<COMPOUND4res *>(result), conn->client);
}

bool nfs_rpc_needs_reserved_port(nfs_conn *conn, const errinfo *err, bool v4)
{
    if (!err)
        return false;
    int type = err->code / 10000;
    int number = err->code % 1000;
    if (type == ERR_TYPE_RPC && number == RPC_AUTHERROR) {
        rpc_err last{};
        if (conn && conn->client)
            CLNT_GETERR(conn->client, &last);
        if (last.re_status == RPC_AUTHERROR && last.re_why == AUTH_TOOWEAK)
            return true;
        NFS_TRACE(NFS_TRACE_ERROR, "%s RPC FSINFO re_status=%d re_why=%d\n", NFS_LIBNAME,
                  static_cast<int>(last.re_status), static_cast<int>(last.re_why));
        return false;
    }
    return type == ERR_TYPE_SYSTEM && (number == EPERM || (v4 && number == EACCES));
}

void nfs_rpc_use_reserved_port(nfs_conn *conn)
{
    if (!conn)
        return;
    NFS_TRACE(NFS_TRACE_CONNECT, "NFS server '%s' requires a reserved port.\n",
              conn->host ? conn->host : "<NULL>");
    conn->reserved_port = 1;
    if (conn->client) {
        CLNT_CONTROL(conn->client, CLSET_FD_CLOSE, nullptr);
        clnt_destroy_with_auth(&conn->client);
    }
}
