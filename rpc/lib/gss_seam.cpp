// RPCSEC_GSS is not built in: unless a creator is installed no context can be
// established, and there are no GSS credentials or per-thread crypto state to
// release.
#include "rpc/lib/gss_seam.h"

#include <atomic>
#include <cstdlib>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "rpc/lib/rpc_msg.h"
#include "rpc/lib/gssqjmo_cred.h"
#include "rpc/lib/rpc_varp.h"

namespace {
std::atomic<authgss_create_fn> Create_hook{nullptr};
}

void set_authgss_create_hook(authgss_create_fn fn)
{
    Create_hook.store(fn);
}

AUTH *authgss_create(CLIENT *clnt, const char *host, int value, gssqjmov1_cred_handle *cred,
                     int encrypt)
{
    if (authgss_create_fn fn = Create_hook.load())
        return fn(clnt, host, value, cred, encrypt);
    // As a failed credential acquisition: a weaker flavour may follow.
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = RPC_AUTHERROR;
    ce = __get_rpc_createerr();
    ce->cf_error.re_why = AUTH_REJECTEDCRED;
    return nullptr;
}

// A thread's server-credential copies: calloc'd nodes, each owning its credential.
void gssqjmov1_release_cred_list(gssqjmov1_cred_list *list)
{
    while (list) {
        gssqjmov1_cred_list *next = list->next;
        gssqjmov1_release_cred(&list->cred);
        std::free(list);
        list = next;
    }
}

// The thread's HMAC context and the wrapper's error state go with the thread.
void cryptoiface_thread_cleanup(rpc_t_varp *thread_state)
{
    rpc_t_varp *t = thread_state ? thread_state : get_rpc_t_varp();
    if (t->hmac_ctx) {
        comssl_hmac_free(t->hmac_ctx);
        t->hmac_ctx = nullptr;
    }
    comssl_remove_err_state();
}

authgss_parms *dup_authgss_parms(const authgss_parms *, authgss_parms **copy)
{
    if (copy)
        *copy = nullptr;
    return nullptr;
}

void free_authgss_parms(authgss_parms *) {}
