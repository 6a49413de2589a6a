// RPCSEC_GSS on the service side over the gssqjmov1 mechanism.
//
// One gss_client lives in a transport's authentication-data slot from the
// first initialisation until the client destroys it, a failure ends the
// exchange or the transport goes. The context handle the client sees is the
// 4 bytes of the record's id; sequence numbers are not tracked because the
// credential's sequence number is the call's XID, which every MIC mixes in.
#include "rpc/lib/gss/svcauth_gss.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_seal.h"

namespace {

constexpr const char *SRCPATH = "rpc/lib/svc_agss";
constexpr const char *GSS_METHOD_NAME = "GSS Zentro";
constexpr int XDR_ERRTYPE = 2;
constexpr int XDR_ERR_NOCONTEXT = 7;
// Room for the bytes a call MIC covers: header, procedure and credential.
constexpr uint32_t CALL_VERF_BUFSIZE = 65489;
// The acceptor handed the step to an authentication-server function.
constexpr uint32_t MAJOR_TAKEN_OVER = 0x8000;
// The acceptor wants the same client to try again.
constexpr uint32_t MAJOR_RETRY = 0x100000;
constexpr uint32_t MAJOR_ROUTINE_MASK = 0xffff0000u;
constexpr time_t REFRESH_MARGIN_SECS = 10;
// Hand-over field limits.
constexpr uint32_t HANDOVER_USER_MAX = 65;
constexpr uint32_t HANDOVER_TEXT_MAX = 256;
constexpr uint32_t HANDOVER_TOKEN_MAX = GSSQJMOV1_MAX_WRAP_TOKEN;

struct gss_client {
    uint32_t id;
    int established;
    uint32_t auth_type;
    int has_context;
    gssqjmov1_context *context;
    uint32_t expiry;
    uint32_t flags;
    uint32_t value;
    SVCXPRT *xprt;
    uint32_t xid;
    gssqjmov1_buffer_desc reply_verf;
    gssqjmov1_buffer_desc apptoken;
    int apptoken_pending;
    authgss_parms parms;
};

// ---- the id counter ----

qj_once Id_once = QJ_ONCE_INIT;
qj_atomic *Id_counter = nullptr;

void id_counter_init()
{
    Id_counter = qj_atomic_new(static_cast<int32_t>(std::time(nullptr)));
}

bool next_client_id(uint32_t *id)
{
    qj_once(&Id_once, id_counter_init);
    if (!Id_counter)
        return false;
    *id = static_cast<uint32_t>(qj_atomic_increment(Id_counter));
    return true;
}

// ---- small helpers ----

gss_client *client_of(const SVCXPRT *xprt)
{
    if (!xprt || xprt->xp_auth.ad_flavor != RPCSEC_GSS)
        return nullptr;
    return static_cast<gss_client *>(xprt->xp_auth.ad_data);
}

XDR *stream_of(SVCXPRT *xprt)
{
    XDR *xdrs = nullptr;
    if (!xprt || !xprt->xp_ops || !SVC_CONTROL(xprt, SVC_CTL_GET_XDR, &xdrs))
        return nullptr;
    return xdrs;
}

bool crypt_switch_on(SVCXPRT *xprt)
{
    int on = 0;
    if (!SVC_CONTROL(xprt, SVC_CTL_GET_CRYPT, &on))
        return false;
    return on != 0;
}

void set_crypt_switch(SVCXPRT *xprt, bool on)
{
    static int present = 1;
    SVC_CONTROL(xprt, SVC_CTL_SET_CRYPT, on ? &present : nullptr);
}

bool stream_sealed(XDR *xdrs)
{
    int on = 0;
    return xdrs && xdrs->x_ops->x_control && XDR_CONTROL(xdrs, XDR_CTL_CRYPT_STATE, &on) && on;
}

const char *peer_host(SVCXPRT *xprt, char *buf, size_t size)
{
    xprt_to_hostname(xprt, buf, size);
    if (!buf[0])
        qj_strlcpy(buf, "unknown host", size);
    return buf;
}

const char *peer_addr(const SVCXPRT *xprt, char *buf, size_t size, int *port)
{
    const auto *sa = reinterpret_cast<const sockaddr *>(&xprt->xp_raddr);
    *port = 0;
    if (sa->sa_family == AF_INET)
        *port = ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
    else if (sa->sa_family == AF_INET6)
        *port = ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
    if (!qj_inet_ntop(sa, buf, size))
        qj_strlcpy(buf, "unknown", size);
    return buf;
}

const char *err_text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

int severity_digit(const errinfo *e)
{
    return e ? (e->code / 1000) % 10 : 0;
}

bool present(const char *text)
{
    return text && text[0];
}

void replace_text(char **slot, const char *text)
{
    std::free(*slot);
    *slot = text ? xstrdup(text) : nullptr;
}

void free_text_array(char **array, int count)
{
    if (!array)
        return;
    for (int i = 0; i < count; ++i)
        std::free(array[i]);
    std::free(array);
}

char **dup_text_array(char *const *array, int count)
{
    if (!array || count <= 0)
        return nullptr;
    auto **copy = static_cast<char **>(xcalloc(static_cast<size_t>(count), sizeof(char *)));
    for (int i = 0; i < count; ++i)
        copy[i] = array[i] ? xstrdup(array[i]) : nullptr;
    return copy;
}

// ---- the record's life ----

void gss_client_free(gss_client *c)
{
    if (!c)
        return;
    if (c->context)
        gssqjmov1_delete_sec_context(&c->context);
    if (c->xprt && c->reply_verf.value && c->xprt->xp_verf.oa_base == c->reply_verf.value)
        c->xprt->xp_verf = __qjmo_null_auth;
    gssqjmov1_release_buffer(&c->reply_verf);
    // The parameters only borrow the application token.
    c->parms.apptoken = gssqjmov1_buffer_desc{};
    gssqjmov1_release_buffer(&c->apptoken);
    free_authgss_parms(&c->parms);
    std::free(c);
}

void gss_client_destroy(SVCXPRT *xprt)
{
    if (!xprt)
        return;
    auto *c = static_cast<gss_client *>(xprt->xp_auth.ad_data);
    xprt->xp_auth.ad_destroy = nullptr;
    xprt->xp_auth.ad_flavor = 0;
    xprt->xp_auth.ad_data = nullptr;
    gss_client_free(c);
}

// Runs the slot's destroy function: for a gss_client it frees the record.
void destroy_authdata(SVCXPRT *xprt)
{
    if (xprt && xprt->xp_auth.ad_destroy)
        xprt->xp_auth.ad_destroy(xprt);
}

gss_client *gss_client_create(SVCXPRT *xprt, errinfo **err)
{
    auto *c = static_cast<gss_client *>(std::calloc(1, sizeof(gss_client)));
    if (!c) {
        *err = err_set(1, ENOMEM);
        return nullptr;
    }
    if (!next_client_id(&c->id)) {
        std::free(c);
        *err = err_set(1, EAGAIN);
        return nullptr;
    }
    c->xprt = xprt;
    xprt->xp_auth.ad_destroy = gss_client_destroy;
    xprt->xp_auth.ad_flavor = RPCSEC_GSS;
    xprt->xp_auth.ad_data = c;
    return c;
}

// ---- the record stream's encryption descriptor ----
//
// The descriptor's context is the transport, not the record: the stream
// lives as long as the transport while the record may go at any failure, and
// a stream that still seals after that finds no context instead of a freed
// record.

errinfo *no_context()
{
    return err_set(XDR_ERRTYPE, XDR_ERR_NOCONTEXT);
}

gss_client *desc_client(void *context)
{
    return client_of(static_cast<SVCXPRT *>(context));
}

errinfo *desc_crypt(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out, bool seal)
{
    gss_client *c = desc_client(context);
    if (!c || !c->has_context || !c->context)
        return no_context();
    return gssqjmov1_crypt_fragment(c->context, in, out, seal);
}

errinfo *desc_seal(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    return desc_crypt(context, in, out, true);
}

errinfo *desc_unseal(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    return desc_crypt(context, in, out, false);
}

int desc_needs_refresh(void *context)
{
    gss_client *c = desc_client(context);
    if (!c)
        return 0;
    if (c->expiry == GSSQJMOV1_NO_EXPIRY)
        return 0;
    return std::time(nullptr) + REFRESH_MARGIN_SECS >= static_cast<time_t>(c->expiry) ? 1 : 0;
}

// The context is dropped and the client told so with an empty control
// message; it has to authenticate again.
errinfo *desc_refresh(void *context)
{
    gss_client *c = desc_client(context);
    // Without a context the client has been told already.
    if (!c || (!c->context && !c->has_context))
        return no_context();
    if (c->context)
        gssqjmov1_delete_sec_context(&c->context);
    c->context = nullptr;
    c->has_context = 0;
    c->established = 0;
    SVCXPRT *xprt = c->xprt;
    XDR *xdrs = stream_of(xprt);
    if (!xdrs) {
        destroy_authdata(xprt);
        return no_context();
    }
    xdr_ctlmsg_item items[1] = {{nullptr, 0}};
    if (!xdrs->x_ops->x_control || !XDR_CONTROL(xdrs, XDR_CTL_SEND_CTLMSG, items)) {
        DPRINTF(3, "RPC Authentication: Failed to send raw buffers reauth message - used for "
                   "GSS-APIs encryption\n");
        destroy_authdata(xprt);
        return msg_create(84838, 23003,
                          "Unable to authenticate using RPCSEC_GSS: Failed to send raw "
                          "reauthentication message.\n");
    }
    return nullptr;
}

errinfo *desc_ctlmsg(void *context)
{
    return context ? nullptr : no_context();
}

bool install_descriptor(gss_client *c, XDR *xdrs)
{
    if (!xdrs || !xdrs->x_ops->x_control)
        return false;
    // Sealed already is what was asked for.
    if (stream_sealed(xdrs))
        return true;
    xdr_crypt_desc d{
        c->xprt,      desc_seal,  desc_unseal, gssqjmov1_release_crypt_fragment, desc_needs_refresh,
        desc_refresh, desc_ctlmsg};
    return XDR_CONTROL(xdrs, XDR_CTL_CRYPT_ON, &d) != 0;
}

// ---- caller parameters ----

gssqjmov1_svc_request request_desc(svc_req *request, gss_client *c, int data_call)
{
    gssqjmov1_svc_request d{};
    d.transport = c->xprt;
    if (request) {
        d.program = static_cast<uint32_t>(request->rq_prog);
        d.version = static_cast<uint32_t>(request->rq_vers);
        d.procedure = static_cast<uint32_t>(request->rq_proc);
    }
    d.data_call = data_call;
    d.context = c->context;
    d.auth_type = static_cast<int>(c->auth_type);
    d.client_id = c->id;
    return d;
}

void copy_parms_to_request(svc_req *request, const gss_client *c)
{
    if (request && request->rq_clntcred)
        std::memcpy(request->rq_clntcred, &c->parms, sizeof c->parms);
}

// Fills the caller parameters from the context. handover: the client came
// from another process (the identity names the host).
int finish(gss_client *c, svc_req *request, bool handover)
{
    authgss_parms &p = c->parms;
    p.id = c->id;
    p.apptoken = c->apptoken;

    qj_authgen_id id{};
    if (errinfo *e = gssqjmov1_inquire_context(c->context, &id)) {
        char host[256];
        const char *h = request ? peer_host(request->rq_xprt, host, sizeof host) : "unknown host";
        msg_print(84146, 976968, MSG_STDERR,
                  "Unable to extract user information from %s's security context: %s", ARGDESC_HOST,
                  h, ARGDESC_ERRSTR, err_text(e));
        err_free(e);
        return AUTH_REJECTEDCRED;
    }

    p.expiry = static_cast<int64_t>(id.expiry);
    // A text that travelled through XDR comes back empty rather than absent.
    if (present(id.user))
        replace_text(&p.user, id.user);
    if (present(id.domain))
        replace_text(&p.domain, id.domain);
    replace_text(&p.groupdb_type, present(id.grouptype) ? id.grouptype : GSS_METHOD_NAME);

    int status = AUTH_OK;
    if (handover) {
        if (present(id.host))
            replace_text(&p.host, id.host);
        else if (!p.host) {
            msg_print(84148, 976968, MSG_STDERR,
                      "Client hostname is missing from security credentials");
            status = AUTH_BADCRED;
        }
    } else if (request) {
        char host[1025] = "";
        errinfo *e = xprt_get_hostname_or_ip(request->rq_xprt, host, sizeof host);
        if (e || !host[0]) {
            msg_print(84147, 976968, MSG_STDERR,
                      "Unable to lookup hostname from client transport: %s", ARGDESC_ERRSTR,
                      e ? err_text(e) : "no address");
            status = AUTH_BADCRED;
        } else if (!p.host || std::strcmp(p.host, host) != 0) {
            replace_text(&p.host, host);
        }
        err_free(e);
    } else {
        char host[257] = "";
        if (qj_gethostname(host, sizeof host - 1) != 0 || !host[0])
            qj_strlcpy(host, "localhost", sizeof host);
        if (!p.host || std::strcmp(p.host, host) != 0)
            replace_text(&p.host, host);
    }
    if (status != AUTH_OK) {
        free_qj_authgen_id(&id);
        return status;
    }

    if (present(id.domainsid))
        replace_text(&p.instance_name, id.domainsid);
    replace_text(&p.method_name, GSS_METHOD_NAME);
    p.application_id = static_cast<int32_t>(id.application);
    if (id.attrs)
        attrlist_merge(&id.attrs, &p.attributes);
    if (id.attrs2)
        attrlist_merge(&id.attrs2, &p.attributes);
    if (p.user && std::strcmp(p.user, "host") == 0)
        replace_text(&p.user, "root");
    if (id.groupcount > 0 && id.groups) {
        free_text_array(p.group_names, p.group_count);
        free_text_array(p.group_sids, p.group_count);
        p.group_count = id.groupcount;
        p.group_names = dup_text_array(id.groups, id.groupcount);
        p.group_sids = id.groupsids ? dup_text_array(id.groupsids, id.groupcount) : nullptr;
    }
    free_qj_authgen_id(&id);

    if (request) {
        svc_auth_callback_t cb = get_rpc_p_varp()->svc_auth_callback;
        if (cb) {
            copy_parms_to_request(request, c);
            void *uc = cb(request, request->rq_xprt);
            std::free(p.user_context);
            p.user_context = uc;
        }
    }
    DPRINTF(4, "%s/%s@%s authenticated using RPCSEC_GSS\n", p.user ? p.user : "",
            p.host ? p.host : "", p.domain ? p.domain : "");
    return AUTH_OK;
}

// finish as the authenticator runs it: defaults first, the record removed
// on failure, established on success.
int finish_in_call(gss_client *c, svc_req *request)
{
    replace_text(&c->parms.user, "nobody");
    replace_text(&c->parms.domain, "unknown");
    int status = finish(c, request, false);
    if (status != AUTH_OK) {
        destroy_authdata(c->xprt);
        return status;
    }
    c->established = 1;
    return AUTH_OK;
}

// ---- call verifier ----

bool check_call_verifier(svc_req *request, rpc_msg *msg, gss_client *c)
{
    SVCXPRT *xprt = request->rq_xprt;
    const opaque_auth &verf = msg->rm_call.cb_verf;
    if (verf.oa_flavor != RPCSEC_GSS) {
        errno = EINVAL;
        return false;
    }
    if (verf.oa_length == 0 && crypt_switch_on(xprt))
        return true;

    auto *buf = static_cast<char *>(std::malloc(CALL_VERF_BUFSIZE));
    if (!buf)
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(CALL_VERF_BUFSIZE), XDR_ENCODE);
    rpc_msg hdr = *msg;
    long proc = static_cast<long>(msg->rm_call.cb_proc);
    opaque_auth cred = request->rq_cred;
    bool ok = __qjmo_xdr_callhdr(&x, &hdr) && XDR_PUTLONG(&x, &proc) &&
              __qjmo_xdr_opaque_auth(&x, &cred);
    uint32_t len = ok ? XDR_GETPOS(&x) : 0;
    XDR_DESTROY(&x);
    if (ok) {
        gssqjmov1_buffer_desc m{len, buf};
        gssqjmov1_buffer_desc mic{verf.oa_length, verf.oa_base};
        if (errinfo *e = gssqjmov1_verify_mic(c->context, &m, &mic, nullptr,
                                              static_cast<uint32_t>(msg->rm_xid))) {
            char host[256];
            msg_print(84134, 518216, MSG_STDERR,
                      "Unable to verify cryptographic signature from client %s: %s", ARGDESC_HOST,
                      peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR, err_text(e));
            err_free(e);
            ok = false;
        }
    }
    std::free(buf);
    return ok;
}

// ---- the procedures ----

int established_call(svc_req *request, rpc_msg *msg, gss_client *c, uint32_t proc, XDR *xdrs,
                     int *no_dispatch)
{
    SVCXPRT *xprt = request->rq_xprt;
    if (!check_call_verifier(request, msg, c)) {
        char host[256];
        msg_print(84138, 25003, MSG_STDERR, "Authentication verifier mismatch for client %s",
                  ARGDESC_HOST, peer_host(xprt, host, sizeof host));
        return AUTH_BADVERF;
    }
    switch (proc) {
    case RPCSEC_GSS_DATA: {
        gssqjmov1_svc_request d = request_desc(request, c, 1);
        if (!gssqjmov1_is_auth_mode_accepted(&d, c->context))
            return AUTH_FAILED;
        copy_parms_to_request(request, c);
        xprt->xp_verf.oa_flavor = RPCSEC_GSS;
        xprt->xp_verf.oa_base = nullptr;
        xprt->xp_verf.oa_length = 0;
        c->xid = static_cast<uint32_t>(msg->rm_xid);
        *no_dispatch = 0;
        return AUTH_OK;
    }
    case RPCSEC_GSS_DESTROY: {
        destroy_authdata(xprt);
        set_crypt_switch(xprt, false);
        if (!xdrs || !stream_sealed(xdrs))
            return AUTH_OK;
        return XDR_CONTROL(xdrs, XDR_CTL_CRYPT_OFF, nullptr) ? AUTH_OK : AUTH_FAILED;
    }
    case RPCSEC_GSS_SETENCRYPT: {
        bool_t on = FALSE;
        if (!SVC_GETARGS(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &on)) {
            char host[256];
            msg_print(84139, 25011, MSG_STDERR, "Unable to decode XDR stream from client %s",
                      ARGDESC_HOST, peer_host(xprt, host, sizeof host));
            destroy_authdata(xprt);
            return AUTH_DECODE;
        }
        if (!xdrs || !xdrs->x_ops->x_control) {
            destroy_authdata(xprt);
            return AUTH_FAILED;
        }
        bool ok;
        if (on) {
            set_crypt_switch(xprt, true);
            ok = install_descriptor(c, xdrs);
        } else {
            set_crypt_switch(xprt, false);
            // Already plain is what was asked for.
            ok = !stream_sealed(xdrs) || XDR_CONTROL(xdrs, XDR_CTL_CRYPT_OFF, nullptr);
        }
        if (!ok) {
            destroy_authdata(xprt);
            return AUTH_FAILED;
        }
        return AUTH_OK;
    }
    default:
        return AUTH_BADCRED;
    }
}

void channel_negotiated(SVCXPRT *xprt, bool encrypted)
{
    if (!qj_debug_on(9))
        return;
    char addr[64];
    int port = 0;
    peer_addr(xprt, addr, sizeof addr, &port);
    DPRINTF(9, "RPC Authentication: %s channel negotiated for ip: %s\n",
            encrypted ? "Encrypted" : "Non-encrypted", addr);
}

// Once the context is complete: seals the connection when the transport asks
// for it; a descriptor that cannot be installed ends the client's data.
int open_channel(SVCXPRT *xprt, gss_client *c, XDR *xdrs)
{
    bool encrypted = crypt_switch_on(xprt);
    if (encrypted && !install_descriptor(c, xdrs)) {
        DPRINTF(3, "RPC Authentication: Failed to turn on encryption\n");
        destroy_authdata(xprt);
        return AUTH_FAILED;
    }
    channel_negotiated(xprt, encrypted);
    return AUTH_OK;
}

int apptoken_call(svc_req *request, gss_client *c, rpc_gss_init_arg *arg, XDR *xdrs)
{
    SVCXPRT *xprt = request->rq_xprt;
    gssqjmov1_release_buffer(&c->apptoken);
    c->parms.apptoken = gssqjmov1_buffer_desc{};
    gssqjmov1_buffer_desc in{arg->token.length, arg->token.value};
    errinfo *e = c->context ? gssqjmov1_unwrap(c->context, &in, &c->apptoken) : no_context();
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), arg);
    if (e) {
        char host[256];
        msg_print(84140, 714824, MSG_STDERR,
                  "Unable to decrypt %s's application token for authentication: %s", ARGDESC_HOST,
                  peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR, err_text(e));
        err_free(e);
        destroy_authdata(xprt);
        return AUTH_REJECTEDCRED;
    }
    c->apptoken_pending = 0;
    int status = finish_in_call(c, request);
    if (status != AUTH_OK)
        return status;
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr);
    return open_channel(xprt, c, xdrs);
}

int init_call(svc_req *request, gss_client *c, rpc_gss_init_arg *arg, XDR *xdrs)
{
    SVCXPRT *xprt = request->rq_xprt;
    auto *arg_xdr = reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg);
    if (c->auth_type == 0) {
        if (arg->method != RPC_GSS_METHOD_GSSQJMOV1) {
            int why = arg->method == 0 ? AUTH_FAILED : AUTH_REJECTEDCRED;
            __qjmo_xdr_free(arg_xdr, arg);
            destroy_authdata(xprt);
            return why;
        }
        c->auth_type = RPC_GSS_METHOD_GSSQJMOV1;
        DPRINTF(9, "RPCSEC_GSS negotiated for RPC authentication flavor\n");
    }
    if (arg->apptoken_follows)
        c->apptoken_pending = 1;
    if (arg->encrypt)
        set_crypt_switch(xprt, true);

    xprt->xp_verf = __qjmo_null_auth;
    uint32_t handle = c->id;  // host byte order, as the client echoes it
    rpc_gss_init_res res{};
    res.gr_ctx.length = sizeof handle;
    res.gr_ctx.value = reinterpret_cast<char *>(&handle);
    res.gr_win = 1;

    gssqjmov1_acquire_parms sp{};
    sp.daemon_id = static_cast<uint32_t>(request->rq_prog);
    sp.instance = static_cast<uint32_t>(request->rq_vers);
    gssqjmov1_cred_handle *server_cred = nullptr;
    if (errinfo *e = gssqjmov1_get_server_cred(&sp, &server_cred, 0)) {
        msg_print(84141, 714824, MSG_STDERR,
                  "The local server was unable to get its own authentication credentials: %s",
                  ARGDESC_ERRSTR, err_text(e));
        err_free(e);
        __qjmo_xdr_free(arg_xdr, arg);
        destroy_authdata(xprt);
        return AUTH_REJECTEDCRED;
    }

    gssqjmov1_svc_request d = request_desc(request, c, 0);
    gssqjmov1_buffer_desc in{arg->token.length, arg->token.value};
    gssqjmov1_buffer_desc out{};
    uint32_t major = 0;
    errinfo *e = gssqjmov1_accept_sec_context(&c->context, &d, server_cred, &in, &out, &c->expiry,
                                              &major, &c->flags);
    __qjmo_xdr_free(arg_xdr, arg);
    if (major == MAJOR_TAKEN_OVER) {
        err_free(e);
        gssqjmov1_release_buffer(&out);
        return AUTH_OK;
    }
    c->has_context = c->context != nullptr;

    if (e) {
        int sev = severity_digit(e);
        if (!((sev == 2 || sev == 3) && Debug <= 1)) {
            char host[256];
            msg_print(77576, e->code, MSG_STDERR,
                      "Unable to authenticate client %s using RPCSEC_GSS: %s\n", ARGDESC_HOST,
                      peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR, err_text(e));
        }
        err_free(e);
        gssqjmov1_release_buffer(&out);
        if (major == MAJOR_RETRY)
            return AUTH_REJECTEDCRED;
        destroy_authdata(xprt);
        return sev == 3 ? AUTH_GSS_CREDPROBLEM : AUTH_FAILED;
    }
    if (major & MAJOR_ROUTINE_MASK) {
        gssqjmov1_release_buffer(&out);
        destroy_authdata(xprt);
        return AUTH_BADCRED;
    }
    if (major == GSSQJMOV1_S_COMPLETE && !c->apptoken_pending) {
        int status = finish_in_call(c, request);
        if (status != AUTH_OK) {
            gssqjmov1_release_buffer(&out);
            return status;
        }
    }
    if (major != GSSQJMOV1_S_COMPLETE && major != GSSQJMOV1_S_CONTINUE_NEEDED) {
        gssqjmov1_release_buffer(&out);
        destroy_authdata(xprt);
        return AUTH_FAILED;
    }
    if (c->flags & GSSQJMOV1_F_ONE_WAY) {
        if (out.length != 0 || major != GSSQJMOV1_S_COMPLETE) {
            QJ_UNEXPECTED(SRCPATH, "In non-blocking mode.  We should not have a token to send "
                                   "back to the client\n");
            gssqjmov1_release_buffer(&out);
            destroy_authdata(xprt);
            return AUTH_FAILED;
        }
    } else {
        res.gr_major = major;
        res.gr_token.length = static_cast<uint32_t>(out.length);
        res.gr_token.value = static_cast<char *>(out.value);
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    }
    gssqjmov1_release_buffer(&out);

    if (xdrs && major == GSSQJMOV1_S_COMPLETE && !c->apptoken_pending)
        return open_channel(xprt, c, xdrs);
    return AUTH_OK;
}

}  // namespace

int _svcauth_gss(svc_req *request, rpc_msg *msg, int *no_dispatch)
{
    SVCXPRT *xprt = request->rq_xprt;
    XDR *xdrs = stream_of(xprt);
    *no_dispatch = 1;

    rpc_gss_cred_t gc{};
    auto *gc_xdr = reinterpret_cast<xdrproc_t>(xdr_rpc_gss_cred_t);
    {
        XDR x{};
        __qjmo_xdrmem_create(&x, request->rq_cred.oa_base,
                             static_cast<int>(request->rq_cred.oa_length), XDR_DECODE);
        bool ok = request->rq_cred.oa_base && xdr_rpc_gss_cred_t(&x, &gc);
        XDR_DESTROY(&x);
        if (!ok) {
            __qjmo_xdr_free(gc_xdr, &gc);
            char host[256];
            msg_print(84135, 976968, MSG_STDERR, "Unable to decode XDR stream from host %s",
                      ARGDESC_HOST, peer_host(xprt, host, sizeof host));
            return AUTH_BADCRED;
        }
    }

    const uint32_t proc = gc.gc_proc;
    const uint32_t handle_len = gc.gc_ctx.length;
    __qjmo_xdr_free(gc_xdr, &gc);

    gss_client *c = client_of(xprt);
    if (proc == RPCSEC_GSS_INIT) {
        if (!c && xprt->xp_auth.ad_flavor != RPCSEC_GSS && xprt->xp_auth.ad_destroy) {
            xprt->xp_auth.ad_destroy(xprt);
            xprt->xp_auth = svc_authdata{};
        }
        if (c) {
            if (qj_debug_on(1)) {
                char addr[64];
                int port = 0;
                peer_addr(xprt, addr, sizeof addr, &port);
                DPRINTF(1, "Already in authentication process for RPCSEC_GSS: %s/%d.\n", addr,
                        port);
            }
            return AUTH_FAILED;
        }
        errinfo *e = nullptr;
        if (!(c = gss_client_create(xprt, &e))) {
            char host[256];
            msg_print(84137, 976968, MSG_STDERR, "Unable to create GSS client data for host %s: %s",
                      ARGDESC_HOST, peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR,
                      err_text(e));
            err_free(e);
            return AUTH_FAILED;
        }
    } else {
        if (!c) {
            DPRINTF(1, "Could not find the gss_client structure\n");
            return AUTH_BADCRED;
        }
        if (handle_len != 0 && handle_len != sizeof(uint32_t)) {
            DPRINTF(1, "Incorrect RPCSEC_GSS credential handle len\n");
            return AUTH_BADCRED;
        }
    }

    if (c->established)
        return established_call(request, msg, c, proc, xdrs, no_dispatch);

    if (proc != RPCSEC_GSS_INIT && proc != RPCSEC_GSS_CONTINUE_INIT &&
        proc != RPCSEC_GSS_APPTOKEN) {
        DPRINTF(1, "RPC Authentication: Received unacceptable RPCSEC_GSS procedure\n");
        destroy_authdata(xprt);
        return AUTH_BADCRED;
    }
    rpc_gss_init_arg arg{};
    if (!SVC_GETARGS(xprt, reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg)) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg);
        char host[256];
        msg_print(84139, 25011, MSG_STDERR, "Unable to decode XDR stream from client %s",
                  ARGDESC_HOST, peer_host(xprt, host, sizeof host));
        destroy_authdata(xprt);
        return AUTH_DECODE;
    }
    if (proc == RPCSEC_GSS_APPTOKEN)
        return apptoken_call(request, c, &arg, xdrs);
    return init_call(request, c, &arg, xdrs);
}

void svcauth_gss_get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt)
{
    if (!xprt) {
        if (verf)
            *verf = __qjmo_null_auth;
        return;
    }
    gss_client *c = client_of(xprt);
    if (c && xprt->xp_verf.oa_flavor == RPCSEC_GSS && xprt->xp_verf.oa_length == 0 &&
        !crypt_switch_on(xprt) && c->context) {
        uint32_t word = htonl(c->xid);
        gssqjmov1_buffer_desc m{sizeof word, &word};
        gssqjmov1_buffer_desc mic{};
        if (errinfo *e = gssqjmov1_get_mic(c->context, c->xid, &m, &mic)) {
            err_free(e);
        } else if (mic.length > MAX_AUTH_BYTES) {
            gssqjmov1_release_buffer(&mic);
        } else {
            gssqjmov1_release_buffer(&c->reply_verf);
            c->reply_verf = mic;
            xprt->xp_verf.oa_base = static_cast<char *>(mic.value);
            xprt->xp_verf.oa_length = static_cast<uint32_t>(mic.length);
        }
    }
    if (verf)
        *verf = xprt->xp_verf;
}

void get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt)
{
    if (xprt && xprt->xp_verf.oa_flavor == RPCSEC_GSS) {
        svcauth_gss_get_reply_verifier(verf, xprt);
        return;
    }
    if (verf)
        *verf = xprt ? xprt->xp_verf : __qjmo_null_auth;
}

int svcauth_get_gsscontext(SVCXPRT *xprt, gssqjmov1_context **context)
{
    gss_client *c = client_of(xprt);
    if (!c || !context)
        return EINVAL;
    *context = c->context;
    return 0;
}

int gss_client_set_values(SVCXPRT *xprt, gssqjmov1_context *context, uint32_t expiry,
                          uint32_t value, uint32_t flags)
{
    gss_client *c = client_of(xprt);
    if (!c) {
        QJ_UNEXPECTED(SRCPATH, "Could not find transport RPCSEC_GSS data\n");
        return EINVAL;
    }
    if (context) {
        if (c->context && c->context != context)
            gssqjmov1_delete_sec_context(&c->context);
        c->context = context;
        c->has_context = 1;
    }
    c->expiry = expiry;
    c->value = value;
    c->flags = flags;
    return 0;
}

errinfo *svcauth_gss_get_usercontext(svc_req *request, spawn_user_context **user_context)
{
    if (user_context)
        *user_context = nullptr;
    gss_client *c = request ? client_of(request->rq_xprt) : nullptr;
    if (!c || !user_context)
        return err_set(1, EINVAL);
    qj_authgen_id id{};
    if (errinfo *e = gssqjmov1_inquire_context(c->context, &id))
        return e;
    errinfo *err = nullptr;
    if (id.user) {
        if (!id.localuser)
            DPRINTF(1, "RPC Authentication: user %s cannot map to a local user.\n", id.user);
        *user_context = build_spawn_user_context(id.localuser, static_cast<uid_t>(-1),
                                                 id.groupcount, nullptr, id.groups);
        if (!*user_context)
            err = msg_create(84839, 23007, "User login is incorrect\n");
    }
    free_qj_authgen_id(&id);
    return err;
}

bool_t xdr_svc_encode_authgss_clntcred(XDR *xdrs, void *, SVCXPRT *xprt)
{
    if (!xdrs || xdrs->x_op != XDR_ENCODE)
        return FALSE;
    gss_client *c = client_of(xprt);
    if (!c)
        return FALSE;
    gssqjmov1_buffer_desc token{};
    if ((c->flags & GSSQJMOV1_F_TRANSFERABLE) && c->context) {
        if (errinfo *e = gssqjmov1_export_sec_context(&c->context, &token)) {
            char host[256];
            msg_print(84143, 976968, MSG_STDERR,
                      "Unable to export security context for client: %s: %s", ARGDESC_HOST,
                      peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR, err_text(e));
            err_free(e);
            return FALSE;
        }
    } else {
        // The context cannot go along.
        if (c->context)
            gssqjmov1_delete_sec_context(&c->context);
        c->context = nullptr;
        c->has_context = 0;
    }
    authgss_parms &p = c->parms;
    uint32_t type = c->auth_type, id = c->id;
    uint32_t tlen = static_cast<uint32_t>(token.length);
    char *tval = static_cast<char *>(token.value);
    uint32_t alen = static_cast<uint32_t>(c->apptoken.length);
    char *aval = static_cast<char *>(c->apptoken.value);
    bool ok = __qjmo_xdr_u_int(xdrs, &type) && __qjmo_xdr_u_int(xdrs, &id) &&
              __qjmo_xdr_string(xdrs, &p.user, HANDOVER_USER_MAX) &&
              __qjmo_xdr_string(xdrs, &p.domain, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.groupdb_type, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.host, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.instance_name, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_bytes(xdrs, &tval, &tlen, HANDOVER_TOKEN_MAX) &&
              __qjmo_xdr_bytes(xdrs, &aval, &alen, HANDOVER_TOKEN_MAX);
    gssqjmov1_release_buffer(&token);
    return ok ? TRUE : FALSE;
}

bool_t xdr_svc_decode_authgss_clntcred(XDR *xdrs, SVCXPRT *xprt)
{
    if (!xdrs || xdrs->x_op != XDR_DECODE || !xprt)
        return FALSE;
    // Whatever the transport held before is replaced by the handed-over client.
    destroy_authdata(xprt);
    xprt->xp_auth = svc_authdata{};
    errinfo *e = nullptr;
    gss_client *c = gss_client_create(xprt, &e);
    if (!c) {
        err_free(e);
        return FALSE;
    }
    authgss_parms &p = c->parms;
    char *tval = nullptr, *aval = nullptr;
    uint32_t tlen = 0, alen = 0;
    uint32_t id = 0;
    bool ok = __qjmo_xdr_u_int(xdrs, &c->auth_type) && __qjmo_xdr_u_int(xdrs, &id) &&
              __qjmo_xdr_string(xdrs, &p.user, HANDOVER_USER_MAX) &&
              __qjmo_xdr_string(xdrs, &p.domain, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.groupdb_type, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.host, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_string(xdrs, &p.instance_name, HANDOVER_TEXT_MAX) &&
              __qjmo_xdr_bytes(xdrs, &tval, &tlen, HANDOVER_TOKEN_MAX) &&
              __qjmo_xdr_bytes(xdrs, &aval, &alen, HANDOVER_TOKEN_MAX);
    if (!ok) {
        std::free(tval);
        std::free(aval);
        destroy_authdata(xprt);
        return FALSE;
    }
    if (alen == 0) {
        std::free(aval);
        aval = nullptr;
    }
    c->apptoken.value = aval;
    c->apptoken.length = alen;
    c->id = id;
    if (p.instance_name && !p.instance_name[0]) {
        std::free(p.instance_name);
        p.instance_name = nullptr;
    }
    if (tlen == 0) {
        std::free(tval);
        destroy_authdata(xprt);
        return TRUE;
    }
    gssqjmov1_buffer_desc token{tlen, tval};
    e = gssqjmov1_import_sec_context(&token, &c->context);
    std::free(tval);
    char host[256];
    if (e) {
        msg_print(84144, 976968, MSG_STDERR,
                  "Unable to import security context from %s's authentication credential: %s",
                  ARGDESC_HOST, p.host ? p.host : peer_host(xprt, host, sizeof host),
                  ARGDESC_ERRSTR, err_text(e));
        err_free(e);
        destroy_authdata(xprt);
        return FALSE;
    }
    c->established = 1;
    c->has_context = 1;
    if ((e = gssqjmov1_context_time(c->context, &c->expiry))) {
        msg_print(84145, 780360, MSG_STDERR,
                  "Unable to read credential expiration for client %s: %s", ARGDESC_HOST,
                  p.host ? p.host : peer_host(xprt, host, sizeof host), ARGDESC_ERRSTR,
                  err_text(e));
        err_free(e);
        destroy_authdata(xprt);
        return FALSE;
    }
    if (finish(c, nullptr, true) != AUTH_OK) {
        destroy_authdata(xprt);
        return FALSE;
    }
    return TRUE;
}

authgss_parms *dup_authgss_parms(const authgss_parms *source, authgss_parms **copy)
{
    if (copy)
        *copy = nullptr;
    if (!source)
        return nullptr;
    auto *d = static_cast<authgss_parms *>(xcalloc(1, sizeof(authgss_parms)));
    d->id = source->id;
    d->application_id = source->application_id;
    d->user = source->user ? xstrdup(source->user) : nullptr;
    d->domain = source->domain ? xstrdup(source->domain) : nullptr;
    d->groupdb_type = source->groupdb_type ? xstrdup(source->groupdb_type) : nullptr;
    d->host = source->host ? xstrdup(source->host) : nullptr;
    d->instance_name = source->instance_name ? xstrdup(source->instance_name) : nullptr;
    d->method_name = source->method_name ? xstrdup(source->method_name) : nullptr;
    d->group_count = source->group_count > 0 ? source->group_count : 0;
    d->group_names = dup_text_array(source->group_names, d->group_count);
    d->group_sids = dup_text_array(source->group_sids, d->group_count);
    d->attributes = source->attributes ? attrlist_dup(source->attributes) : nullptr;
    d->expiry = source->expiry;
    if (source->apptoken.value && source->apptoken.length) {
        d->apptoken.value = xmalloc(source->apptoken.length);
        std::memcpy(d->apptoken.value, source->apptoken.value, source->apptoken.length);
        d->apptoken.length = source->apptoken.length;
    }
    if (copy)
        *copy = d;
    return d;
}

void free_authgss_parms(authgss_parms *parms)
{
    if (!parms)
        return;
    std::free(parms->user);
    std::free(parms->domain);
    std::free(parms->groupdb_type);
    std::free(parms->host);
    std::free(parms->instance_name);
    std::free(parms->method_name);
    free_text_array(parms->group_names, parms->group_count);
    free_text_array(parms->group_sids, parms->group_count);
    attrlist_free(parms->attributes);
    std::free(parms->user_context);
    gssqjmov1_release_buffer(&parms->apptoken);
    parms->user = parms->domain = parms->groupdb_type = nullptr;
    parms->host = parms->instance_name = parms->method_name = nullptr;
    parms->group_names = parms->group_sids = nullptr;
    parms->group_count = 0;
    parms->attributes = nullptr;
    parms->user_context = nullptr;
}

namespace {

void *dup_gss_cred(const void *data)
{
    authgss_parms *copy = nullptr;
    return dup_authgss_parms(static_cast<const authgss_parms *>(data), &copy);
}

void free_gss_cred(void *data)
{
    free_authgss_parms(static_cast<authgss_parms *>(data));
    std::free(data);
}

const auth_cred_ops Gss_cred_ops = {dup_gss_cred, free_gss_cred};
[[maybe_unused]] const int Gss_cred_registered = auth_register_cred_ops(RPCSEC_GSS, &Gss_cred_ops);

}  // namespace
