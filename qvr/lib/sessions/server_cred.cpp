// A daemon's parameters and credentials for the thread's session (see server_cred.h).
#include "qvr/lib/sessions/server_cred.h"

#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"

// Fills *out with a daemon's parameters. A server_independent thread gets a locally built set,
// with server, clnt, daemon, appid and identity ignored; any other thread gets the result of
// qjmo_parms. *out is null when the local path fails.
errinfo *qvr_server_parms(const char *server, CLIENT *clnt, const char *daemon, attr *attributes,
                          int32_t appid, qjmoauth_parms *identity, qjmoauth_parms **out)
{
    if (!out)
        return err_set(1, 22);
    *out = nullptr;
    if (get_qvr_t_varp()->server_independent) {
        auto *p = static_cast<qjmoauth_parms *>(std::calloc(1, sizeof(qjmoauth_parms)));
        if (!p)
            return err_set(1, 12);
        // The settings below go into a duplicate, so the caller's list does not gain them.
        p->attrs = attrlist_dup(attributes);
        attrlist_set(&p->attrs, "store index entries", "Yes");
        attrlist_set(&p->attrs, "immedate mode", "No");
        attrlist_set(&p->attrs, "volume pool", "Default");
        *out = p;
        return nullptr;
    }
    return qjmo_parms(server, clnt, daemon, attributes, appid, identity, out);
}

// Like qvr_server_parms, chooses between a local answer and a real request. The local one succeeds
// with *creds still null and only a binding filled in, so callers must not take success to mean
// that credentials exist.
errinfo *qvr_server_cred(const char *server, CLIENT *clnt, const char *daemon, attr *attributes,
                         int32_t appid, const unsigned char *key, qjmoauth_parms *identity,
                         int methods, qj_authgen_cred_list **creds, qjmosvc_parms **binding)
{
    if (!creds || !binding)
        return err_set(1, 22);
    *creds = nullptr;
    *binding = nullptr;
    if (get_qvr_t_varp()->server_independent) {
        auto *b = static_cast<qjmosvc_parms *>(std::calloc(1, sizeof(qjmosvc_parms)));
        // A null server is accepted and leaves host null; only a failed allocation is an error.
        // When calloc itself failed, b is null and free does nothing.
        if (!b || (server && !(b->host = strdup(server)))) {
            free(b);
            return err_set(1, 12);
        }
        b->attrs = attrlist_dup(attributes);
        *binding = b;
        return nullptr;
    }
    return acquire_qj_authgen_cred(server, clnt, daemon, attributes, appid, key, identity, methods,
                                   creds, binding);
}
