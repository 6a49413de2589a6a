// Secrets kept by the server daemon.
#include "qvr/lib/client/secrets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/lockbox.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

const char *name_of(const char *server)
{
    return server ? server : "localhost";
}

void creation_text(char *buf, size_t size)
{
    errinfo *why = rpc_createerrinfo();
    std::snprintf(buf, size, "%s", why && why->text ? why->text : "");
    err_free(why);
}

// The RPC-class error of a call that got no reply.
errinfo *call_error(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return err_set(ERR_TYPE_RPC, static_cast<int32_t>(e.re_status));
}

// Runs one call on a fresh connection; `call` answers an error or absent.
template <typename F>
errinfo *with_connection(const char *server, F &&call)
{
    CLIENT *clnt = nullptr;
    if (errinfo *err = secret_server_connect(server, &clnt))
        return err;
    errinfo *err = call(clnt);
    clnt_destroy_with_auth(&clnt);
    return err;
}

// The server's error record copied out, the reply released.
template <typename Reply>
errinfo *server_error(const qvrstat &st, bool_t (*xres)(XDR *, Reply *), Reply *r)
{
    if (st.status != QVR_STAT_FAILED)
        return nullptr;
    errinfo *err = err_dup(&st.err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), r);
    return err;
}

}  // namespace

errinfo *secret_server_connect(const char *server, CLIENT **out)
{
    if (!out)
        return msg_create(66920, 55000,
                          "Unable to connect to the server due to an invalid handle.");
    CLIENT *clnt = __qjmo_clnt_create(server, QVR_LOCKBOX_PROG, QVR_LOCKBOX_VERS, "tcp");
    if (!clnt)
        return msg_create(4193, 25000 + static_cast<int>(rpc_createerr.cf_stat),
                          "Could not connect to server.");
    const int attempts = get_max_auth_attempts();
    attr *attrs = nullptr;
    attrlist_set(&attrs, "hostname", name_of(server));
    attrlist_set(&attrs, "ONC program number", "qvrd");
    attrlist_set(&attrs, "ONC version number", "2");
    attrlist_set(&attrs, "ONC transport", "tcp");
    char why[1024] = "";
    rpc_err last{};
    errinfo *err = nullptr;
    bool made = false;
    for (int i = 0; i < attempts && !made && !err; ++i) {
        qj_authgen_cred_list *list = nullptr;
        qjmosvc_parms *svcparms = nullptr;
        if ((err = acquire_qj_authgen_cred(server, clnt, "qvrd", attrs, -1, nullptr, nullptr, 31,
                                           &list, &svcparms)))
            break;
        AUTH *auth = auth_create_default(clnt, name_of(server), list, name_of(server), 1);
        free_qj_authgen_cred_list(list);
        free_qjmosvc_parms(svcparms);
        if (auth && clnt->cl_auth) {
            made = true;
            break;
        }
        const rpc_createerr_t ce = rpc_createerr;
        last = ce.cf_error;
        last.re_status = ce.cf_stat;
        creation_text(why, sizeof why);
        const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                           (ce.cf_stat == RPC_AUTHERROR && ce.cf_error.re_why == 13);
        if (!again)
            break;
        DPRINTF(
            1, "Encountered an authentication error connecting to lockbox on %s: %s. Retrying...\n",
            name_of(server), why);
    }
    attrlist_free(attrs);
    if (!made && !err)
        err = msg_create(77528, err_setsevrpc(&last), "Unable to authenticate with server %s: %s",
                         ARGDESC_STRING, name_of(server), ARGDESC_STRING, why);
    if (err) {
        clnt_destroy_with_auth(&clnt);
        return err;
    }
    *out = clnt;
    return nullptr;
}

errinfo *qvr_store_secret(const char *server, const char *client, const char *key,
                          const char *secret)
{
    return with_connection(server, [&](CLIENT *clnt) -> errinfo * {
        qvrstat st{};
        if (!clntqvr_store_secret_2(client, key, secret, clnt, &st))
            return call_error(clnt);
        return server_error(st, xdr_qvrstat, &st);
    });
}

errinfo *qvr_retrieve_secret(const char *server, const char *client, const char *key, char **secret)
{
    if (secret)
        *secret = nullptr;
    return with_connection(server, [&](CLIENT *clnt) -> errinfo * {
        retrieve_secret_reply r{};
        if (!clntqvr_retrieve_secret_2(client, key, clnt, &r))
            return call_error(clnt);
        if (errinfo *err = server_error(r.stat, xdr_retrieve_secret_reply, &r))
            return err;
        if (secret && r.secret && *r.secret)
            *secret = xstrdup(r.secret);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_retrieve_secret_reply), &r);
        return nullptr;
    });
}

errinfo *qvr_delete_secret(const char *server, const char *client, const char *key)
{
    return with_connection(server, [&](CLIENT *clnt) -> errinfo * {
        qvrstat st{};
        if (!clntqvr_delete_secret_2(client, key, clnt, &st))
            return call_error(clnt);
        return server_error(st, xdr_qvrstat, &st);
    });
}

errinfo *qvr_secret_qop(const char *server, int *qop)
{
    if (!qop)
        return msg_create(87016, 55000,
                          "Unable to determine the quality of protection offered by this server: "
                          "the pointer for return value is missing.");
    *qop = 0;
    return with_connection(server, [&](CLIENT *clnt) -> errinfo * {
        secret_qop_reply r{};
        if (!clntqvr_secret_qop_2(clnt, &r))
            return call_error(clnt);
        if (errinfo *err = server_error(r.stat, xdr_secret_qop_reply, &r))
            return err;
        *qop = r.qop;
        return nullptr;
    });
}
