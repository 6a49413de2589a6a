// gssqjmov1 credentials. A credential holds the session its owner got from
// the authentication service of its own host; the exchange that uses it is
// in the mechanism.
#include "rpc/lib/gss/gssqjmo_cred.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netdb.h>

#include "comssl/comssl.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr const char *SRCPATH = "rpc/lib/gssqjmov1";

errinfo *unexpected(int line, const char *text)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", SRCPATH,
            line, text);
    return err_set(1, EINVAL);
}

char *dup_opt(const char *s)
{
    return s ? strdup(s) : nullptr;
}

template <typename T>
T *xdr_copy(xdrproc_t proc, const T *src)
{
    gssqjmov1_buffer_desc b{};
    if (!gssqjmov1_xdr_encode(proc, const_cast<T *>(src), &b))
        return nullptr;
    auto *copy = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (copy) {
        XDR x{};
        __qjmo_xdrmem_create(&x, static_cast<char *>(b.value), static_cast<int>(b.length),
                             XDR_DECODE);
        bool ok = proc(&x, copy);
        XDR_DESTROY(&x);
        if (!ok) {
            __qjmo_xdr_free(proc, copy);
            std::free(copy);
            copy = nullptr;
        }
    }
    std::free(b.value);
    return copy;
}

gssqjmov1_cred_handle *new_cred(const gssqjmov1_acquire_parms *parms)
{
    auto *c = static_cast<gssqjmov1_cred_handle *>(std::calloc(1, sizeof(gssqjmov1_cred_handle)));
    if (!c)
        return nullptr;
    c->kind = GSSQJMOV1_CRED_KIND;
    c->token.type = GSSQJMOV1_CRED_INVALID;
    if (parms && parms->apptoken) {
        c->apptoken = xdr_copy(reinterpret_cast<xdrproc_t>(xdr_application_token), parms->apptoken);
        if (!c->apptoken) {
            std::free(c);
            return nullptr;
        }
    }
    return c;
}

// Target daemon identity from the parameters.
errinfo *daemon_name(const gssqjmov1_acquire_parms *p, gssqjmov1_daemon_identity *d)
{
    *d = gssqjmov1_daemon_identity{};
    if (p->name_form != 0 && !p->machine) {
        DPRINTF(1, "One must at least specify the machine the daemon that authentication is "
                   "requested for is running on.\n");
        return err_set(1, EINVAL);
    }
    char **slot = nullptr;
    switch (p->name_form) {
    case 0:
        break;
    case 1:
        slot = &d->host;
        break;
    case 2:
        slot = &d->alt_name;
        break;
    case 3:
        slot = &d->instance_name;
        break;
    default:
        DPRINTF(1, "An invalid daemon machine name type was passed in.\n");
        return err_set(1, EINVAL);
    }
    if (slot && !(*slot = strdup(p->machine)))
        return err_set(1, ENOMEM);
    d->daemon_id = p->daemon_id;
    d->instance = p->instance;
    return nullptr;
}

void free_daemon(gssqjmov1_daemon_identity *d)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_daemon_identity), d);
}

// Session from the local authentication service for a request credential.
errinfo *rpc_fetch(gssqjmov1_cred_handle *request, uint64_t *sid, unsigned char **key,
                   size_t *key_length, gssqjmov1_internal_name **name, uint32_t *qop)
{
    // The connection and its exchange end by the thread's bound.
    const rpc_auth_exchange_bound bound;
    char host[257] = {};
    if (qj_gethostname(host, 256) != 0 || !host[0])
        std::strcpy(host, "localhost");
    CLIENT *client = __qjmo_clnt_create(host, GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION,
                                        "tcp");
    if (!client) {
        DPRINTF(1, "Could not create client handle for GSS authentication.  Perhaps qvrexecd is "
                   "too old.\n");
        int stat = static_cast<int>(rpc_createerr.cf_stat);
        return msg_create(78880, 22000 + stat,
                          "Could not get session key from %s for GSS authentication: %s",
                          ARGDESC_STRING, host, ARGDESC_STRING, __qjmo_clnt_sperrno(stat));
    }
    AUTH *auth = authgss_create(client, host, 0, request, 0);
    if (!auth) {
        DPRINTF(2, "Could not get a session key for GSS authentication.  Perhaps this "
                   "authentication method is not allowed/supported by both the local and remote "
                   "remote machines.\n");
        const char *why = __qjmo_clnt_sperrno(static_cast<int>(rpc_createerr.cf_stat));
        errinfo *e;
        if (request->token.type == GSSQJMOV1_CRED_USER_REQUEST) {
            const char *target = request->token.u.user_request.target.host;
            e = msg_create(79355, 22007,
                           "Could not get session key from %s for GSS authentication with %s: %s",
                           ARGDESC_STRING, host, ARGDESC_STRING, target ? target : "",
                           ARGDESC_STRING, why);
        } else {
            e = msg_create(78880, 22007,
                           "Could not get session key from %s for GSS authentication: %s",
                           ARGDESC_STRING, host, ARGDESC_STRING, why);
        }
        CLNT_DESTROY(client);
        return e;
    }
    errinfo *err = nullptr;
    int type = 0;
    gssqjmov1_context *ctx = nullptr;
    int detach = 1;
    if (!AUTH_CONTROL(auth, 2, &type) || type != RPC_GSS_METHOD_GSSQJMOV1)
        err = unexpected(__LINE__, "Unexpected auth type.");
    else if (!AUTH_CONTROL(auth, 3, &ctx) || !ctx)
        err = unexpected(__LINE__, "Couldn't retrieve auth context.");
    else
        AUTH_CONTROL(auth, 4, &detach);
    AUTH_DESTROY(auth);
    CLNT_DESTROY(client);
    if (err)
        return err;
    *sid = ctx->session_id;
    *key = ctx->session_key;
    *key_length = ctx->session_key_length;
    *name = ctx->source_name;
    *qop = ctx->qop ? ctx->qop->qop : 0;
    ctx->session_key = nullptr;
    ctx->session_key_length = 0;
    ctx->source_name = nullptr;
    gssqjmov1_delete_sec_context(&ctx);
    return nullptr;
}

struct fetched {
    uint64_t sid = 0;
    unsigned char *key = nullptr;
    size_t key_length = 0;
    gssqjmov1_internal_name *name = nullptr;
    uint32_t qop = 0;
};

errinfo *take_fetched(gssqjmov1_cred_handle *c, fetched &f)
{
    c->session_key = f.key;
    c->session_key_length = f.key_length;
    c->name = f.name;
    f.key = nullptr;
    f.name = nullptr;
    c->qop = gssqjmov1_find_qop_entry(f.qop);
    if (!c->qop)
        return unexpected(__LINE__, "Could not find qop entry in table");
    return nullptr;
}

// After a fetch that ended with err: what it brought moves into c, or is
// wiped and freed.
errinfo *settle_fetched(gssqjmov1_cred_handle *c, fetched &f, errinfo *err)
{
    if (!err)
        err = take_fetched(c, f);
    if (f.key) {
        std::memset(f.key, 0, f.key_length);
        std::free(f.key);
    }
    gssqjmov1_free_name(f.name);
    return err;
}

errinfo *random_challenge(const gssqjmov1_qop_entry *q, gssqjmov1_bytes *out)
{
    out->length = 0;
    out->value = nullptr;
    size_t n = q->challenge_length;
    if (n == 0)
        return nullptr;
    out->value = static_cast<char *>(std::malloc(n));
    if (!out->value)
        return err_set(1, ENOMEM);
    out->length = static_cast<uint32_t>(n);
    return comssl_rand_bytes(reinterpret_cast<unsigned char *>(out->value), static_cast<int>(n));
}

errinfo *acquire_user(gssqjmov1_cred_handle *c, const gssqjmov1_acquire_parms *p)
{
    if (p->insecure) {
        c->token.type = GSSQJMOV1_CRED_INSECURE;
        return nullptr;
    }
    gssqjmov1_daemon_identity target{};
    if (errinfo *e = daemon_name(p, &target))
        return e;
    gssqjmov1_internal_name *user = nullptr;
    errinfo *err = gssqjmov1_import_name_user(nullptr, p->application_id, p->attributes, &user);
    fetched f;
    if (!err) {
        const auto &srv = gssqjmov1_get_auth_server_funcs();
        if (srv.issue_user) {
            gssqjmov1_internal_name tn{};
            tn.type = GSSQJMOV1_ENTITY_DAEMON;
            tn.u.daemon = target;
            err = srv.issue_user(user, &tn, &f.sid, &f.key, &f.key_length, &f.name, &f.qop);
        } else {
            gssqjmov1_cred_handle req{};
            req.kind = GSSQJMOV1_CRED_KIND;
            req.token.type = GSSQJMOV1_CRED_USER_REQUEST;
            req.token.u.user_request.user = user->u.user;
            req.token.u.user_request.target = target;
            err = rpc_fetch(&req, &f.sid, &f.key, &f.key_length, &f.name, &f.qop);
        }
    }
    gssqjmov1_free_name(user);
    free_daemon(&target);
    if (errinfo *e = settle_fetched(c, f, err))
        return e;
    setup_access_groups(c->name);
    c->token.type = GSSQJMOV1_CRED_USER_SESSION;
    c->token.u.user_session.session_id = f.sid;
    c->token.u.user_session.mutual = 0;
    return random_challenge(c->qop, &c->token.u.user_session.challenge);
}

errinfo *acquire_daemon(gssqjmov1_cred_handle *c, const gssqjmov1_acquire_parms *p)
{
    gssqjmov1_daemon_identity d{};
    if (errinfo *e = daemon_name(p, &d))
        return e;
    fetched f;
    errinfo *err;
    const auto &srv = gssqjmov1_get_auth_server_funcs();
    if (srv.issue_daemon) {
        gssqjmov1_internal_name dn{};
        dn.type = GSSQJMOV1_ENTITY_DAEMON;
        dn.u.daemon = d;
        err = srv.issue_daemon(&dn, p->daemon_auth_text, &f.sid, &f.key, &f.key_length, &f.name,
                               &f.qop);
    } else {
        gssqjmov1_cred_handle req{};
        req.kind = GSSQJMOV1_CRED_KIND;
        req.token.type = GSSQJMOV1_CRED_DAEMON_REQUEST;
        req.token.u.daemon_request.auth_text = const_cast<char *>(p->daemon_auth_text);
        req.token.u.daemon_request.daemon = d;
        err = rpc_fetch(&req, &f.sid, &f.key, &f.key_length, &f.name, &f.qop);
    }
    free_daemon(&d);
    if (errinfo *e = settle_fetched(c, f, err))
        return e;
    c->token.type = GSSQJMOV1_CRED_DAEMON_SESSION;
    c->token.u.daemon_session.session_id = f.sid;
    c->token.u.daemon_session.use_counter = 0;
    return random_challenge(c->qop, &c->token.u.daemon_session.challenge);
}

gssqjmov1_cred_list *g_server_creds = nullptr;

errinfo *list_append(gssqjmov1_cred_list **list, gssqjmov1_cred_handle *cred)
{
    auto *node = static_cast<gssqjmov1_cred_list *>(std::calloc(1, sizeof(gssqjmov1_cred_list)));
    if (!node)
        return err_set(1, ENOMEM);
    node->cred = cred;
    while (*list)
        list = &(*list)->next;
    *list = node;
    return nullptr;
}

}  // namespace

errinfo *gssqjmov1_acquire_cred(const void *, int usage, gssqjmov1_cred_handle **cred,
                                uint32_t *lifetime, const gssqjmov1_acquire_parms *parms)
{
    if (!cred || !parms)
        return err_set(1, EINVAL);
    *cred = nullptr;
    if (usage != GSSQJMOV1_USAGE_USER && usage != GSSQJMOV1_USAGE_DAEMON)
        return unexpected(__LINE__, "Invalid usage prameter");
    gssqjmov1_cred_handle *c = new_cred(parms);
    if (!c)
        return err_set(1, ENOMEM);
    errinfo *err = usage == GSSQJMOV1_USAGE_USER ? acquire_user(c, parms)
                                                 : acquire_daemon(c, parms);
    if (err) {
        gssqjmov1_release_cred(&c);
        return err;
    }
    *cred = c;
    if (lifetime)
        *lifetime = GSSQJMOV1_NO_EXPIRY;
    return nullptr;
}

void gssqjmov1_release_cred(gssqjmov1_cred_handle **cred)
{
    if (!cred || !*cred)
        return;
    gssqjmov1_cred_handle *c = *cred;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_cred), &c->token);
    gssqjmov1_free_name(c->name);
    if (c->session_key) {
        std::memset(c->session_key, 0, c->session_key_length);
        std::free(c->session_key);
    }
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_application_token), c->apptoken);
    std::free(c);
    *cred = nullptr;
}

void gssqjmov1_release_cred_list(gssqjmov1_cred_list *list)
{
    while (list) {
        gssqjmov1_cred_list *next = list->next;
        gssqjmov1_release_cred(&list->cred);
        std::free(list);
        list = next;
    }
}

errinfo *gssqjmov1_copy_cred(gssqjmov1_cred_handle **copy, const gssqjmov1_cred_handle *cred)
{
    if (!copy || !cred)
        return err_set(1, EINVAL);
    *copy = nullptr;
    auto *c = static_cast<gssqjmov1_cred_handle *>(std::calloc(1, sizeof(gssqjmov1_cred_handle)));
    if (!c)
        return err_set(1, ENOMEM);
    c->kind = cred->kind;
    c->qop = cred->qop;
    bool ok = true;
    if (gssqjmov1_cred *t = xdr_copy(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_cred),
                                     &cred->token)) {
        c->token = *t;
        std::free(t);
    } else {
        ok = false;
    }
    if (ok && cred->name && !(c->name = gssqjmov1_copy_name(cred->name)))
        ok = false;
    if (ok && cred->apptoken &&
        !(c->apptoken = xdr_copy(reinterpret_cast<xdrproc_t>(xdr_application_token),
                                 cred->apptoken)))
        ok = false;
    if (ok && cred->session_key && cred->session_key_length) {
        c->session_key = static_cast<unsigned char *>(std::malloc(cred->session_key_length));
        if (c->session_key) {
            std::memcpy(c->session_key, cred->session_key, cred->session_key_length);
            c->session_key_length = cred->session_key_length;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        gssqjmov1_release_cred(&c);
        return err_set(1, ENOMEM);
    }
    *copy = c;
    return nullptr;
}

errinfo *gssqjmov1_import_name_user(void *, uint32_t application_id, const attr *attributes,
                                    gssqjmov1_internal_name **name)
{
    if (!name)
        return err_set(1, EINVAL);
    *name = nullptr;
    qj_authgen_id id{};
    if (errinfo *e = fill_qj_authgen_id(nullptr, application_id, &id))
        return e;
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    if (!n) {
        free_qj_authgen_id(&id);
        return err_set(1, ENOMEM);
    }
    n->type = GSSQJMOV1_ENTITY_USER;
    gssqjmov1_identity &u = n->u.user;
    u.user_name = dup_opt(id.user);
    u.user_sid = dup_opt(id.usersid);
    u.domain_sid = dup_opt(id.domainsid);
    u.host = dup_opt(id.host);
    u.groupdb_type = dup_opt(id.grouptype);
    u.domain = dup_opt(id.domain);
    if (id.groupcount > 0) {
        u.groups.groups_val = static_cast<gssqjmov1_group *>(
            std::calloc(static_cast<size_t>(id.groupcount), sizeof(gssqjmov1_group)));
        if (u.groups.groups_val) {
            u.groups.groups_len = static_cast<uint32_t>(id.groupcount);
            for (int i = 0; i < id.groupcount; ++i) {
                u.groups.groups_val[i].name = dup_opt(id.groups ? id.groups[i] : nullptr);
                u.groups.groups_val[i].sid = dup_opt(id.groupsids ? id.groupsids[i] : nullptr);
            }
        }
    }
    u.app_id = id.application;
    u.attrs = id.attrs ? attrlist_dup(id.attrs) : nullptr;
    if (attributes)
        attrlist_merge_or_add(attributes, &u.attrs);
    free_qj_authgen_id(&id);
    *name = n;
    return nullptr;
}

gssqjmov1_cred_handle *gssqjmov1_find_daemon_cred(const gssqjmov1_cred_list *list,
                                                  uint32_t daemon_id, uint32_t instance)
{
    for (; list; list = list->next) {
        const gssqjmov1_cred_handle *c = list->cred;
        if (c && c->name && c->name->type == GSSQJMOV1_ENTITY_DAEMON &&
            c->name->u.daemon.daemon_id == daemon_id &&
            (instance == 0 || c->name->u.daemon.instance == instance))
            return list->cred;
    }
    return nullptr;
}

errinfo *gssqjmov1_get_server_cred(const gssqjmov1_acquire_parms *parms,
                                   gssqjmov1_cred_handle **cred, int create)
{
    if (!parms || !cred)
        return err_set(1, EINVAL);
    *cred = nullptr;
    rpc_t_varp *tv = get_rpc_t_varp();
    if ((*cred = gssqjmov1_find_daemon_cred(tv->gss_cred_list, parms->daemon_id, parms->instance)))
        return nullptr;
    // Created once, thread-safely; a failure is returned rather than ending
    // the process.
    static qj_mutex *mutex = qj_mutex_new();
    if (!mutex)
        return msg_create(181566, 15000 + ENOMEM, "Unable to create server credential mutex: %s",
                          ARGDESC_STRING, std::strerror(ENOMEM));
    qj_mutex_lock(mutex);
    errinfo *err = nullptr;
    gssqjmov1_cred_handle *found = gssqjmov1_find_daemon_cred(g_server_creds, parms->daemon_id,
                                                              parms->instance);
    if (!found && create) {
        DPRINTF(1, "Registering program %u\tversion %u\n", parms->daemon_id, parms->instance);
        gssqjmov1_cred_handle *made = nullptr;
        if (!(err = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_DAEMON, &made, nullptr,
                                           parms))) {
            if ((err = list_append(&g_server_creds, made)))
                gssqjmov1_release_cred(&made);
            else
                found = made;
        }
    }
    gssqjmov1_cred_handle *copy = nullptr;
    if (found && !(err = gssqjmov1_copy_cred(&copy, found))) {
        if ((err = list_append(&tv->gss_cred_list, copy)))
            gssqjmov1_release_cred(&copy);
    }
    qj_mutex_unlock(mutex);
    if (err)
        return err;
    if (!copy) {
        const char *prog = "unknown";
        if (const rpcent *r = getrpcbynumber(static_cast<int>(parms->daemon_id)))
            prog = r->r_name;
        return msg_create(201278, 125007,
                          "Unable to find a credential for program '%s', daemon ID %u and "
                          "instance number %u",
                          ARGDESC_STRING, prog, ARGDESC_UINT, uinttostr(parms->daemon_id),
                          ARGDESC_UINT, uinttostr(parms->instance));
    }
    *cred = copy;
    return nullptr;
}

namespace {

// A thread's credential list goes with its block.
void release_thread_creds(rpc_t_varp *t, int)
{
    gssqjmov1_release_cred_list(t->gss_cred_list);
    t->gss_cred_list = nullptr;
}

[[maybe_unused]] const int Creds_released = rpc_register_release(RPC_RELEASE_CREDENTIALS,
                                                                 release_thread_creds, nullptr);

}  // namespace
