// AUTH_QJMO needs the credential service client, which is not built in:
// unless a creator is installed no handle can be made, as when no token is at
// hand.
#include "rpc/lib/qjmo_seam.h"

#include <atomic>
#include <cerrno>

#include "rpc/lib/rpc_msg.h"

namespace {

std::atomic<authqjmo_create_fn> Create_hook{nullptr};

AUTH *not_available()
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = RPC_SYSTEMERROR;
    ce = __get_rpc_createerr();
    ce->cf_error.re_errno = EINVAL;
    return nullptr;
}

}  // namespace

void set_authqjmo_create_hook(authqjmo_create_fn fn)
{
    Create_hook.store(fn);
}

AUTH *authqjmo_create(CLIENT *clnt, const char *server, qj_authgen_cred *cred)
{
    if (authqjmo_create_fn fn = Create_hook.load())
        return fn(clnt, server, cred);
    return not_available();
}

AUTH *authqjmo_login_create(CLIENT *, const char *, const char *, const char *)
{
    return not_available();
}

AUTH *authqjmo_login_with_nonce_create(CLIENT *, const char *, const char *, const char *)
{
    return not_available();
}
