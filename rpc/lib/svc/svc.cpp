// RPC service side: transport table, service registration, dispatch, replies,
// caller host names, wake-up pipe and the child process list.
#include "rpc/lib/svc/svc.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjcluster.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/gss/svcauth_gss.h"

namespace {

// Whatever a thread block still holds when it is released: pending reply
// buffers and handler contexts go first, then the transport itself.
void release_xprt(SVCXPRT *xprt, rpc_t_varp *block)
{
    if (svc_pending_reply *p = xprt->xp_pending) {
        p->pr_callback = nullptr;
        std::free(p->pr_data);
        std::free(p);
        // svc_xprt_release_common frees these same two fields, so clearing each pointer after its
        // free keeps a destroy that ends there from freeing it twice.
        xprt->xp_pending = nullptr;
    }
    std::free(xprt->xp_handler_ctx);
    xprt->xp_handler_ctx = nullptr;
    xprt->xp_handler = nullptr;
    // The block is passed along so that the transport can be taken out of this block's table; with
    // a null block, svc_xprt_release_common turns to the calling thread's table instead.
    SVC_DESTROY(xprt, block);
}

void free_callouts(svc_callout *list)
{
    // The successor is read before the node is freed, because the link lives inside the node.
    while (list) {
        svc_callout *next = list->sc_next;
        std::free(list);
        list = next;
    }
}

// The transports and service list a thread's block still holds end with it.
void release_thread_services(rpc_t_varp *t, int)
{
    // The bound is read again on each pass because unregistering a transport can lower
    // svc_max_pollfd. Slots are cleared in place and never moved, so the index stays valid. The
    // null test covers a block that never registered a transport.
    for (int i = 0; t->svc_xports && i < t->svc_max_pollfd; ++i)
        if (SVCXPRT *x = t->svc_xports[i])
            release_xprt(x, t);
    free_callouts(t->svc_head);
    t->svc_head = nullptr;
}

// Nothing reads this constant; its initializer is what matters, as it registers the release
// function while the program's static objects are set up.
[[maybe_unused]] const int Services_released =
    rpc_register_release(RPC_RELEASE_TRANSPORTS, release_thread_services, nullptr);

// Records the error and yields 0, the failure result of the registration and polling functions, so
// that a precondition can be refused in one return statement.
int fail_last(int e)
{
    qj_error_set_last(e, 1);
    return 0;
}

// Both arrays must agree that the slot is free. The wake-up pipe occupies a slot with a descriptor
// but no transport, so testing svc_xports alone would hand its slot to a new transport.
bool slot_empty(const rpc_t_varp *b, int i)
{
    return b->svc_xports[i] == nullptr && b->svc_pollfd[i].fd == -1;
}

// The daemon key of a service for RPCSEC_GSS: its server credential, made
// once per process (the acceptors of every thread find it there) and copied
// into the registering thread's list.
errinfo *gss_register_daemon_key(unsigned long prog, unsigned long vers)
{
    gssqjmov1_acquire_parms parms{};
    parms.daemon_id = static_cast<uint32_t>(prog);
    parms.instance = static_cast<uint32_t>(vers);
    gssqjmov1_cred_handle *cred = nullptr;
    return gssqjmov1_get_server_cred(&parms, &cred, 1);
}

// Builds and sends every accepted reply. The message starts zeroed and only the part belonging to
// stat is filled: results and proc count for SUCCESS, low and high for PROG_MISMATCH, and they are
// ignored otherwise. True means that SVC_REPLY reported success.
bool send_accepted(SVCXPRT *xprt, accept_stat stat, xdrproc_t proc, void *results,
                   unsigned long low, unsigned long high)
{
    rpc_msg m{};
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    get_reply_verifier(&m.acpted_rply.ar_verf, xprt);
    m.acpted_rply.ar_stat = stat;
    if (stat == SUCCESS) {
        m.acpted_rply.ar_results.where = static_cast<char *>(results);
        m.acpted_rply.ar_results.proc = proc;
    } else if (stat == PROG_MISMATCH) {
        m.acpted_rply.ar_vers.low = low;
        m.acpted_rply.ar_vers.high = high;
    }
    return SVC_REPLY(xprt, &m) != 0;
}

socklen_t addr_len(const sockaddr *sa)
{
    return sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The peer's name: its address text resolved with the canonical-name flag.
// The system resolver answers a numeric text with that text itself; where
// the reverse-DNS policy allows lookups, the name then comes from the
// address's reverse entry, and a missing entry means there is no name.
bool reverse_name(const sockaddr *sa, const char *addr, char *name, size_t size)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (qj_getaddrinfo(addr, nullptr, &hints, &list) != 0) {
        char e[256];
        DPRINTF(1, "Failed to lookup address %s: %s\n", addr, qj_error_get_message(e, sizeof e));
        return false;
    }
    const char *canon = list ? list->ai_canonname : nullptr;
    // A missing or empty canonical name, or one equal to the address text, means the resolver only
    // echoed its input and no real name is known yet.
    bool numeric = !canon || !canon[0] || std::strcmp(canon, addr) == 0;
    // When reverse lookups are banned, the address text itself becomes the name and the call still
    // succeeds. The copy has to come before the list is freed, because canon points into it.
    if (!numeric || qj_get_rdns_state() == QJ_RDNS_BANNED) {
        qj_strlcpy(name, canon && canon[0] ? canon : addr, size);
        qj_freeaddrinfo(list);
        return true;
    }
    qj_freeaddrinfo(list);
    // NI_NAMEREQD asks for an error instead of numeric text when the address has no name, which is
    // how a missing reverse entry turns into false.
    int rc = qj_getnameinfo(sa, addr_len(sa), name, size, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        DPRINTF(1, "Failed to lookup address %s: %s\n", addr, gai_strerror(rc));
        return false;
    }
    return true;
}

void local_name(char *buffer, size_t size)
{
    if (buffer && size > 0)
        qj_getlocalhost(buffer, size);
}

}  // namespace

// ---- operations for transports without them ---------------------------------------

bool_t notsupported_control(SVCXPRT *, int, void *)
{
    return FALSE;
}

bool_t svc_dummy1(SVCXPRT *, xdrproc_t, void *)
{
    return 0;
}

bool_t svc_dummy2(SVCXPRT *, rpc_msg *)
{
    return 0;
}

rpc_t_varp *get_rpc_svc_t_varp()
{
    return get_rpc_t_varp();
}

// ---- transport table -------------------------------------------------------------

int xprt_register_varp(SVCXPRT *xprt, rpc_t_varp *block)
{
    // Returns 1 once the transport has a slot, or 0 with the error set. The two parallel arrays
    // are made on the first registration at their full size of SVC_MAX_XPRTS and are not grown
    // afterwards.
    if (!xprt || !block)
        return fail_last(EINVAL);
    if (!block->svc_pollfd) {
        auto *pfd = static_cast<pollfd *>(std::malloc(SVC_MAX_XPRTS * sizeof(pollfd)));
        auto *xps = static_cast<SVCXPRT **>(std::calloc(SVC_MAX_XPRTS, sizeof(SVCXPRT *)));
        if (!pfd || !xps) {
            std::free(pfd);
            std::free(xps);
            return fail_last(ENOMEM);
        }
        // A descriptor of -1 marks a slot as free for slot_empty, and poll skips entries with
        // negative descriptors, so holes in the table do no harm.
        for (int i = 0; i < SVC_MAX_XPRTS; ++i)
            pfd[i] = {-1, 0, 0};
        block->svc_pollfd = pfd;
        block->svc_xports = xps;
        block->svc_max_pollfd = 0;
        block->svc_pipe_slot = -1;
        int family = 0;
        if (block->svc_spare_sock == -1)
            block->svc_spare_sock = qj_socket_unspec(&family, SOCK_STREAM, 0);
    }
    // A transport already registered with this descriptor may sit above an
    // empty slot: look for it first so that it is never entered twice.
    for (int i = 0; i < block->svc_max_pollfd; ++i)
        if (block->svc_xports[i] == xprt && block->svc_pollfd[i].fd == xprt->xp_sock)
            return fail_last(EINVAL);
    // The lowest free slot is taken, and the bound grows only when that slot lies beyond it. With
    // svc_max_pollfd at 3 and slot 1 free, the transport goes into slot 1 and the bound stays 3;
    // with slots 0 to 2 taken it goes into slot 3 and the bound becomes 4.
    for (int i = 0; i < SVC_MAX_XPRTS; ++i) {
        if (!slot_empty(block, i))
            continue;
        block->svc_pollfd[i] = {xprt->xp_sock, SVC_POLL_EVENTS, 0};
        block->svc_xports[i] = xprt;
        if (block->svc_max_pollfd < i + 1)
            block->svc_max_pollfd = i + 1;
        return 1;
    }
    errno = EMFILE;
    return 0;
}

int __qjmo_xprt_register(SVCXPRT *xprt)
{
    return xprt_register_varp(xprt, get_rpc_t_varp());
}

int xprt_unregister_varp(SVCXPRT *xprt, rpc_t_varp *block)
{
    if (!block || !block->svc_pollfd)
        return fail_last(EINVAL);
    int top = block->svc_max_pollfd;
    for (int i = 0; i < top; ++i) {
        // A null transport must not reach the comparison, since it would match an empty slot or
        // the one held by the wake-up pipe. It ends in EBADF like a transport that is not in the
        // table.
        if (!xprt || block->svc_xports[i] != xprt)
            continue;
        block->svc_pollfd[i] = {-1, 0, 0};
        block->svc_xports[i] = nullptr;
        // Removing the last slot also drops the free slots directly below it. If only slots 0 and
        // 2 are in use and slot 2 goes, the bound falls from 3 to 1. Removing a slot further down
        // leaves a hole and the bound as it was.
        if (i == top - 1) {
            while (top > 0 && slot_empty(block, top - 1))
                --top;
            block->svc_max_pollfd = top;
        }
        return 1;
    }
    errno = EBADF;
    return 0;
}

int __qjmo_xprt_unregister(SVCXPRT *xprt)
{
    return xprt_unregister_varp(xprt, get_rpc_t_varp());
}

// Only the pointer value is compared and xprt is never dereferenced, so a caller can ask whether a
// transport it remembers is still registered in this thread.
SVCXPRT *xprt_find(SVCXPRT *xprt)
{
    rpc_t_varp *b = get_rpc_t_varp();
    if (!xprt || !b->svc_xports)
        return nullptr;
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (b->svc_xports[i] == xprt)
            return xprt;
    return nullptr;
}

// ---- services ----------------------------------------------------------------------

int svc_register_and_auth(SVCXPRT *xprt, unsigned long prog, unsigned long vers,
                          svc_dispatch_t dispatch, int protocol, int with_gss)
{
    rpc_t_varp *b = get_rpc_t_varp();
    // The table comes into being with the first registered transport, so a service cannot be added
    // to a thread that has not registered one yet.
    if (!b->svc_pollfd)
        return fail_last(EINVAL);
    svc_callout *s = b->svc_head;
    while (s && !(s->sc_prog == prog && s->sc_vers == vers))
        s = s->sc_next;
    // Registering the same program and version again is accepted when the dispatch function is the
    // same, and carries on to the port mapper. A different function is refused, so a pair has one
    // handler per thread.
    if (s) {
        if (s->sc_dispatch != dispatch)
            return 0;
    } else {
        s = static_cast<svc_callout *>(std::calloc(1, sizeof *s));
        if (!s) {
            int e = errno;
            msg_print(84837, 15000 + e, MSG_STDERR,
                      "Unable to allocate memory for RPC service: %s.\n", ARGDESC_ERRSTR,
                      qj_strerror(e));
            return 0;
        }
        s->sc_prog = prog;
        s->sc_vers = vers;
        s->sc_dispatch = dispatch;
        s->sc_next = b->svc_head;
        b->svc_head = s;
    }
    // Protocol 0 keeps the service local to this thread's list: it is not announced to the port
    // mapper and no GSS key is requested.
    if (protocol == 0)
        return 1;
    if (!__qjmo_pmap_set(prog, vers, static_cast<unsigned long>(protocol),
                         xprt ? xprt->xp_port : 0))
        return 0;
    if (!with_gss)
        return 1;
    // A failed key registration does not fail the service. The error is logged and freed here, and
    // the result is still 1.
    if (errinfo *err = gss_register_daemon_key(prog, vers)) {
        DPRINTF(1,
                "Unable to register a deamon key with the authentication daemon. GSS "
                "authentication disabled: %s\n",
                err->text ? err->text : "");
        err_free(err);
    }
    return 1;
}

int __qjmo_svc_register(SVCXPRT *xprt, unsigned long prog, unsigned long vers,
                        svc_dispatch_t dispatch, int protocol)
{
    return svc_register_and_auth(xprt, prog, vers, dispatch, protocol, 1);
}

void __qjmo_svc_unregister(unsigned long prog, unsigned long vers)
{
    rpc_t_varp *b = get_rpc_t_varp();
    // link points at the pointer that leads to the current entry, so the head needs no special
    // case. After a removal link stays put, because it already leads to the next entry. The port
    // mapper is told only about entries that were really in the list.
    for (svc_callout **link = &b->svc_head; *link;) {
        svc_callout *s = *link;
        if (s->sc_prog != prog || s->sc_vers != vers) {
            link = &s->sc_next;
            continue;
        }
        *link = s->sc_next;
        std::free(s);
        __qjmo_pmap_unset(prog, vers);
    }
}

// ---- dispatch ------------------------------------------------------------------------

void svc_dispatch_varp(SVCXPRT *xprt, rpc_msg *msg, int mode, int received, rpc_t_varp *block)
{
    xprt->xp_in_dispatch = 1;
    // In mode 2 the caller has already read the message and received tells whether that worked; in
    // other modes it is read here. Without a message there is nothing to answer, so the function
    // just returns.
    if (mode == 2 ? !received : !SVC_RECV(xprt, msg))
        return;

    // Space on the stack for the decoded credentials, aligned for any type because authentication
    // may place a structure in it.
    alignas(std::max_align_t) char area[SVC_RQCRED_SIZE];
    svc_req r{};
    r.rq_prog = msg->rm_call.cb_prog;
    r.rq_vers = msg->rm_call.cb_vers;
    r.rq_proc = msg->rm_call.cb_proc;
    r.rq_cred = msg->rm_call.cb_cred;
    r.rq_clntcred = area;
    r.rq_xprt = xprt;

    // Authentication can succeed and still set this flag. Then no handler runs and no error reply
    // is sent from here.
    int no_dispatch = 0;
    int why = _authenticate_varp(&r, msg, &no_dispatch, block);
    if (why != AUTH_OK) {
        __qjmo_svcerr_auth(xprt, why);
    } else if (!no_dispatch) {
        bool prog_found = false;
        // These start at opposite extremes so that the first version found sets both. With
        // versions 2 and 4 registered and version 3 requested, the loop ends with low 2 and high
        // 4, and the client is told that range.
        unsigned long low = ~0UL, high = 0;
        svc_callout *s = block->svc_head;
        for (; s; s = s->sc_next) {
            if (s->sc_prog != r.rq_prog)
                continue;
            if (s->sc_vers == r.rq_vers)
                break;
            prog_found = true;
            low = std::min(low, s->sc_vers);
            high = std::max(high, s->sc_vers);
        }
        if (s) {
            s->sc_dispatch(&r, xprt);
        } else if (prog_found) {
            // A call for version 0 is left out of the log unless debugging is on; the mismatch
            // reply goes out either way.
            if (Debug >= 1 || r.rq_vers != 0) {
                if (low == high)
                    msg_print(88352, 21009, MSG_STDERR,
                              "Client request for program `%lu' version `%lu' procedure `%lu' but "
                              "the server only had version `%lu' of this program.\n",
                              ARGDESC_LONG, ulongtostr(r.rq_prog), ARGDESC_LONG,
                              ulongtostr(r.rq_vers), ARGDESC_LONG, ulongtostr(r.rq_proc),
                              ARGDESC_LONG, ulongtostr(low));
                else
                    msg_print(88353, 21009, MSG_STDERR,
                              "Client request for program `%lu' version `%lu' procedure `%lu' but "
                              "the server only had versions `%lu' to `%lu' of this program.\n",
                              ARGDESC_LONG, ulongtostr(r.rq_prog), ARGDESC_LONG,
                              ulongtostr(r.rq_vers), ARGDESC_LONG, ulongtostr(r.rq_proc),
                              ARGDESC_LONG, ulongtostr(low), ARGDESC_LONG, ulongtostr(high));
            }
            __qjmo_svcerr_progvers(xprt, low, high);
        } else {
            __qjmo_svcerr_noprog(xprt);
        }
    }
    // Authentication may have replaced the stack area with a block of its own. Such a block is
    // released here with free, so it has to come from malloc or calloc.
    if (r.rq_clntcred != area)
        std::free(r.rq_clntcred);
}

void svc_dispatch(SVCXPRT *xprt, rpc_msg *msg)
{
    svc_dispatch_varp(xprt, msg, 0, 0, get_rpc_t_varp());
}

// Serves the transports that poll reported and returns how many ready entries it visited. Entry i
// of pfd must describe slot i of the block's table, because the transport is looked up by the same
// index.
int svc_getreq_poll_varp(struct pollfd *pfd, int ready, rpc_t_varp *block)
{
    if (!block || !block->svc_pollfd || !pfd)
        return fail_last(EINVAL);
    svc_time_reset();
    char bodies[SVC_CREDAREA_SIZE];
    rpc_msg msg{};
    // Credentials and verifier share one buffer, the verifier starting MAX_AUTH_BYTES in. It is
    // reused for every message of the pass, so nothing may keep pointers into it after its request
    // is done.
    msg.rm_call.cb_cred.oa_base = bodies;
    msg.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;

    // The caller polled at most the slots in use when it called.
    const int top = block->svc_max_pollfd;
    int seen = 0;
    // Stops as soon as all ready entries have been seen: with ready at 2 and events in slots 0 and
    // 5, the slots above 5 are not looked at.
    for (int i = 0; i < top && seen < ready; ++i) {
        if (pfd[i].revents == 0)
            continue;
        ++seen;
        if (pfd[i].revents & POLLNVAL) {
            if (SVCXPRT *x = block->svc_xports[i])
                SVC_DESTROY(x, block);
            continue;
        }
        for (;;) {
            // The slot is read afresh on each round. It is null for the wake-up pipe and for a
            // transport that was destroyed while an earlier slot was being served.
            SVCXPRT *x = block->svc_xports[i];
            if (!x)
                break;
            x->xp_lastreq = svc_time();
            if (x->xp_handler)
                x->xp_handler(x);
            else
                svc_dispatch_varp(x, &msg, 0, 0, block);
            // The handler may have destroyed the transport, so x must not be touched until the
            // slot is seen to hold it still. This check has to stay ahead of SVC_STAT.
            if (block->svc_xports[i] != x)
                break;
            int st = SVC_STAT(x);
            if (st == XPRT_DIED) {
                SVC_DESTROY(x, block);
                break;
            }
            // XPRT_MOREREQS means another request is already waiting in the transport. It is
            // served now, because poll watches the descriptor and would not report data that has
            // already been read from it.
            if (st != XPRT_MOREREQS)
                break;
        }
    }
    return seen;
}

int svc_getreq_poll(struct pollfd *pfd, int ready)
{
    return svc_getreq_poll_varp(pfd, ready, get_rpc_t_varp());
}

// ---- replies ---------------------------------------------------------------------------

bool_t __qjmo_svc_sendreply(SVCXPRT *xprt, xdrproc_t proc, void *results)
{
    return send_accepted(xprt, SUCCESS, proc, results, 0, 0);
}

void __qjmo_svcerr_noprog(SVCXPRT *xprt)
{
    send_accepted(xprt, PROG_UNAVAIL, nullptr, nullptr, 0, 0);
}

void __qjmo_svcerr_progvers(SVCXPRT *xprt, unsigned long low, unsigned long high)
{
    send_accepted(xprt, PROG_MISMATCH, nullptr, nullptr, low, high);
}

void __qjmo_svcerr_noproc(SVCXPRT *xprt)
{
    send_accepted(xprt, PROC_UNAVAIL, nullptr, nullptr, 0, 0);
}

void __qjmo_svcerr_decode(SVCXPRT *xprt)
{
    send_accepted(xprt, GARBAGE_ARGS, nullptr, nullptr, 0, 0);
}

void __qjmo_svcerr_systemerr(SVCXPRT *xprt)
{
    send_accepted(xprt, SYSTEM_ERR, nullptr, nullptr, 0, 0);
}

// A denied reply has its own layout, with a reason in place of a verifier and results, so it is
// built here and not through send_accepted.
void __qjmo_svcerr_auth(SVCXPRT *xprt, int why)
{
    rpc_msg m{};
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = AUTH_ERROR;
    m.rjcted_rply.rj_why = static_cast<auth_stat>(why);
    SVC_REPLY(xprt, &m);
}

void __qjmo_svcerr_weakauth(SVCXPRT *xprt)
{
    __qjmo_svcerr_auth(xprt, AUTH_TOOWEAK);
}

// ---- caller host names ------------------------------------------------------------------

errinfo *xprt_get_hostname(SVCXPRT *xprt, int accept_localvirt, char *buffer, size_t size)
{
    // Without a transport the call counts as local. A null result means success; otherwise the
    // caller owns the returned error record and frees it.
    if (!xprt) {
        local_name(buffer, size);
        return nullptr;
    }
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&xprt->xp_raddr);
    int family = sa->sa_family;
    if (family != AF_INET && family != AF_INET6) {
        DPRINTF(1, "Host name verification failed - unknown transport %d", family);
        return msg_create(84834, 13013,
                          "Host name verification failed - unknown transport address family %d.\n",
                          ARGDESC_INT, inttostr(family));
    }
    if (qj_inet_isloopback(sa) || qj_is_myaddress(sa)) {
        local_name(buffer, size);
        return nullptr;
    }
    char addr[QJ_INET_ADDRSTRLEN] = "";
    char name[NI_MAXHOST] = "";
    bool have_name = false;
    if (!qj_inet_ntop(sa, addr, sizeof addr)) {
        char e[256];
        DPRINTF(1, "Failed to lookup address %s: %s\n", addr, qj_error_get_message(e, sizeof e));
    } else {
        have_name = reverse_name(sa, addr, name, sizeof name);
    }

    // With the check switched off for this thread, a failed lookup is no error: the buffer gets
    // the name if one was found, else the address text, and the forward lookup is not made.
    if (get_rpc_t_varp()->svc_skip_host_check) {
        DPRINTF(5, "xprt_get_hostname(): skip_host_auth is set.\n");
        if (buffer && size > 0)
            qj_strlcpy(buffer, have_name ? name : addr, size);
        DPRINTF(5, "xprt_get_hostname(): returning host name: %s\n", buffer ? buffer : "");
        return nullptr;
    }
    if (!have_name)
        return msg_create(64738, 13013,
                          "Host name verification failed - unknown host: %s, please check reverse "
                          "lookup entry for this machine on your name server",
                          ARGDESC_ADDRESS, addr);
    // The name is stored before it is confirmed, so the buffer can hold a name even when an error
    // is returned below.
    if (buffer && size > 0)
        qj_strlcpy(buffer, name, size);
    if (accept_localvirt && clu_is_localvirthost(name)) {
        local_name(buffer, size);
        return nullptr;
    }

    // Forward confirmation: the name from the reverse lookup is resolved again, and one of its
    // addresses must equal the peer's. A single match is enough for a host with several addresses.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (qj_getaddrinfo(name, nullptr, &hints, &list) != 0) {
        char e[256];
        DPRINTF(1,
                "Host name verification failed for %s: %s, please check forward lookup entry for "
                "this machine on your name server",
                name, qj_error_get_message(e, sizeof e));
        return msg_create(1030, 13013, "Name resolution failed for the host with IP address: %s",
                          ARGDESC_ADDRESS, addr);
    }
    bool match = false;
    for (const addrinfo *ai = list; ai && !match; ai = ai->ai_next)
        match = ai->ai_addr && qj_inet_addrcmp(ai->ai_addr, sa) == 0;
    qj_freeaddrinfo(list);
    if (match)
        return nullptr;
    errinfo *err = msg_create(175837, 12013, "Unable to resolve host '%s' to address '%s'",
                              ARGDESC_HOST, name, ARGDESC_ADDRESS, addr);
    DPRINTF(1, "Unable to extract hostname from RPC service transport: %s\n",
            err && err->text ? err->text : "");
    return err;
}

// Returns null in every case. When the host name cannot be established, the error is dropped and
// the address text overwrites whatever the failed attempt left in the buffer.
errinfo *xprt_get_hostname_or_ip(SVCXPRT *xprt, char *buffer, size_t size)
{
    errinfo *err = xprt_get_hostname(xprt, 0, buffer, size);
    if (!err)
        return nullptr;
    err_free(err);
    char addr[QJ_INET_ADDRSTRLEN];
    if (qj_inet_ntop(reinterpret_cast<const sockaddr *>(&xprt->xp_raddr), addr, sizeof addr)) {
        if (buffer && size > 0)
            qj_strlcpy(buffer, addr, size);
    } else {
        char e[256];
        DPRINTF(1, "Failed to translate address: %s\n", qj_error_get_message(e, sizeof e));
    }
    return nullptr;
}

errinfo *svc_req_client(svc_req *request, char *buffer, size_t size)
{
    if (!request) {
        local_name(buffer, size);
        return nullptr;
    }
    errinfo *err = xprt_get_hostname(request->rq_xprt, 1, buffer, size);
    // The failure is also noted on the transport itself, besides being returned to the caller.
    if (err && request->rq_xprt) {
        int one = 1;
        SVC_CONTROL(request->rq_xprt, SVC_CTL_HOSTLOOKUP_FAILED, &one);
    }
    return err;
}

// Gives the best text available and reports no error: the local name, the reverse name, the
// address text, or an empty string when the address cannot be converted. The name is not confirmed
// by a forward lookup as in xprt_get_hostname.
char *xprt_to_hostname(SVCXPRT *xprt, char *buffer, size_t size)
{
    if (!xprt) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        DPRINTF(1, "xprt_to_hostname: could not get IP address from RPC transport.\n");
        return buffer;
    }
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&xprt->xp_raddr);
    if (qj_inet_isloopback(sa) || qj_is_myaddress(sa)) {
        local_name(buffer, size);
        return buffer;
    }
    char addr[QJ_INET_ADDRSTRLEN];
    if (!qj_inet_ntop(sa, addr, sizeof addr)) {
        char e[256];
        DPRINTF(1, "Failed to present given addresss: %s\n", qj_error_get_message(e, sizeof e));
        return buffer;
    }
    char name[NI_MAXHOST];
    qj_strlcpy(buffer, reverse_name(sa, addr, name, sizeof name) ? name : addr, size);
    return buffer;
}

void svc_set_skip_host_auth()
{
    get_rpc_t_varp()->svc_skip_host_check = 1;
}

// ---- wake-up pipe --------------------------------------------------------------------------

void svc_add_pipe(int *fd)
{
    rpc_t_varp *b = get_rpc_t_varp();
    // A block holds at most one pipe, and it goes behind the last slot in use, so the call does
    // nothing when no slot is left at the end, even if there are holes lower down.
    if (!fd || !b->svc_pollfd || b->svc_max_pollfd > SVC_MAX_XPRTS - 1 || b->svc_pipe_slot != -1)
        return;
    int slot = b->svc_max_pollfd;
    b->svc_pollfd[slot] = {*fd, SVC_POLL_EVENTS, 0};
    // svc_xports stays null for this slot, which is how svc_getreq_poll_varp knows that there is
    // no transport to serve.
    b->svc_pipe_slot = slot;
    b->svc_max_pollfd = slot + 1;
}

void svc_remove_pipe(int *ready)
{
    rpc_t_varp *b = get_rpc_t_varp();
    if (!b->svc_pollfd || b->svc_pipe_slot < 0)
        return;
    int slot = b->svc_pipe_slot;
    pollfd &p = b->svc_pollfd[slot];
    // If the pipe was among the ready entries, its event is cleared and the caller's count
    // lowered, so that the count passed on to svc_getreq_poll covers transports only.
    if (p.revents) {
        p.revents = 0;
        if (ready)
            --*ready;
        char drain[8];
        // Reads until a short read shows that the pipe is empty: 10 waiting bytes are taken as 8
        // and then 2, which ends the loop.
        while (read(p.fd, drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
        }
    }
    p = {-1, 0, 0};
    // A transport registered while the pipe was in place can sit above it. The bound must then
    // stay, or that transport would no longer be polled.
    if (slot == b->svc_max_pollfd - 1)
        --b->svc_max_pollfd;
    b->svc_pipe_slot = -1;
}

// ---- transports as a whole ------------------------------------------------------------------

void svc_invalidate(SVCXPRT *xprt)
{
    if (xprt)
        SVC_DESTROY(xprt, nullptr);
}

void svc_invalidate_others(SVCXPRT *xprt)
{
    rpc_t_varp *b = get_rpc_t_varp();
    if (!b->svc_xports) {
        qj_error_set_last(EINVAL, 1);
        return;
    }
    for (int i = 0; i < b->svc_max_pollfd; ++i) {
        SVCXPRT *o = b->svc_xports[i];
        // Transports that share the given one's socket are spared too, since destroying them could
        // close the descriptor still in use. A null xprt invalidates every transport in the table.
        if (o && o != xprt && (!xprt || o->xp_sock != xprt->xp_sock) && b->svc_pollfd[i].fd != -1)
            svc_invalidate(o);
    }
}

void svc_set_destroy_callback(SVCXPRT *xprt, svc_destroy_cb_t callback)
{
    if (xprt)
        xprt->xp_destroy_cb = callback;
}

void *rqstp_to_varp(svc_req *request, svc_state_create_t create)
{
    // State made for a null request is not stored anywhere, so each such call creates a new one.
    // With a transport, the state is created once, kept in xp_state and returned by later calls.
    if (!request)
        return create ? create(nullptr) : nullptr;
    SVCXPRT *x = request->rq_xprt;
    if (!x)
        return nullptr;
    if (!x->xp_state && create)
        x->xp_state = create(request);
    return x->xp_state;
}

void svc_reinit_access_rights()
{
    rpc_t_varp *b = get_rpc_t_varp();
    if (!b->svc_xports)
        return;
    // Only marks the transports that already hold access data; nothing is rebuilt in this loop.
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (SVCXPRT *x = b->svc_xports[i]; x && x->xp_access)
            x->xp_access_reinit = 1;
}

// ---- child processes --------------------------------------------------------------------------

qj_mutex *get_child_pid_list_lock()
{
    rpc_child_list *l = get_rpc_p_varp()->child_list;
    return l ? l->mutex : nullptr;
}

void get_child_pid_list(char *buffer, size_t size)
{
    rpc_child_list *l = get_rpc_p_varp()->child_list;
    if (!l || !buffer || size == 0)
        return;
    // Appends to what the buffer already holds, so it must contain a terminated string on entry.
    // Processes 12 and 34 added to an empty buffer give "12,34"; added to "7" they give "7,12,34".
    for (rpc_child_pid *c = l->head; c; c = c->next) {
        if (buffer[0] != '\0')
            qj_strlcat(buffer, ",", size);
        char num[24];
        std::snprintf(num, sizeof num, "%d", c->pid);
        qj_strlcat(buffer, num, size);
    }
}

int delete_pid_from_child_pid_list(int pid)
{
    rpc_child_list *l = get_rpc_p_varp()->child_list;
    if (!l)
        return 0;
    // Removes the first entry with this number and returns 1, or 0 when there is none. An entry
    // that was added twice takes two calls.
    for (rpc_child_pid **link = &l->head; *link; link = &(*link)->next) {
        if ((*link)->pid == pid) {
            rpc_child_pid *c = *link;
            *link = c->next;
            std::free(c);
            return 1;
        }
    }
    return 0;
}

int add_pid_to_child_pid_list(int pid)
{
    rpc_child_list *l = get_rpc_p_varp()->child_list;
    if (!l)
        return 0;
    auto *c = static_cast<rpc_child_pid *>(std::calloc(1, sizeof(rpc_child_pid)));
    if (!c)
        return 0;
    c->pid = pid;
    // New entries go to the end, so the list keeps the order of adding. Duplicates are not looked
    // for.
    rpc_child_pid **link = &l->head;
    while (*link)
        link = &(*link)->next;
    *link = c;
    return 1;
}

// ---- wire forms --------------------------------------------------------------------------------

bool_t __qjmo_xdr_fd(XDR *xdrs, int *fd)
{
    return __qjmo_xdr_int(xdrs, fd);
}

bool_t __qjmo_xdr_svcinfo(XDR *xdrs, svcinfo *info)
{
    // The key is a fixed-length opaque without a length word, followed by the two descriptors and
    // the data words. Both sides must agree on this order and on the array sizes.
    if (!__qjmo_xdr_opaque(xdrs, info->sv_key, sizeof info->sv_key) ||
        !__qjmo_xdr_fd(xdrs, &info->sv_fd[0]) || !__qjmo_xdr_fd(xdrs, &info->sv_fd[1]))
        return FALSE;
    for (uint32_t &w : info->sv_data)
        if (!__qjmo_xdr_uint32_t(xdrs, &w))
            return FALSE;
    return TRUE;
}

// Releases what transports have in common but not the SVCXPRT itself, which stays the caller's to
// free. Unregistering comes first, so the table no longer offers the transport while the callbacks
// run; its result is ignored, as the transport may not be registered.
void svc_xprt_release_common(SVCXPRT *xprt, rpc_t_varp *block)
{
    if (block)
        xprt_unregister_varp(xprt, block);
    else
        __qjmo_xprt_unregister(xprt);
    // The owner's callback runs before the authentication data, pending reply and identity are
    // released, so it can still look at them.
    if (xprt->xp_destroy_cb)
        xprt->xp_destroy_cb(xprt);
    if (xprt->xp_auth.ad_destroy)
        xprt->xp_auth.ad_destroy(xprt);
    if (svc_pending_reply *p = xprt->xp_pending) {
        std::free(p->pr_data);
        std::free(p);
        xprt->xp_pending = nullptr;
    }
    std::free(xprt->xp_identity);
    xprt->xp_identity = nullptr;
    std::free(xprt->xp_handler_ctx);
    xprt->xp_handler_ctx = nullptr;
}
