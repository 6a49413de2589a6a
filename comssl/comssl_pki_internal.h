// Helpers shared by the certificate, chain and TLS files of the wrapper.
#pragma once

#include <cerrno>

#include <openssl/types.h>

#include "comssl/comssl_internal.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

// Verification callback that records each certificate of the peer's chain in
// the comssl_cert_chain_t attached to the connection as user data
// (installed by comssl_ssl_ctx_verify_certs; defined with the chains, so that
// the TLS file needs nothing else of them).
int comssl_chain_collect_callback(int preverify_ok, X509_STORE_CTX *store_ctx);

namespace comssl_pki {

// An allocation failed: system error of errno, ENOMEM when errno says nothing.
inline errinfo *alloc_error()
{
    return err_set(1, errno ? errno : ENOMEM);
}

// The wrapper is needed loaded (comssl_init succeeded) and is not.
inline errinfo *not_loaded_error()
{
    errinfo *err = err_set(1, ENOSYS);
    qj_error_set_last(EINVAL, 1);
    return err;
}

inline bool loaded()
{
    return Comssl_state.loaded.load() == 1;
}

// Wraps an inner error into message `msgnum` ("...: %s"), keeping the inner
// code as it is; the inner record is freed.
inline errinfo *wrap_error(int msgnum, const char *format, errinfo *inner)
{
    int32_t code = inner->code;
    errinfo *err = msg_create(msgnum, code, format, ARGDESC_ERRINFO, inner);
    if (err)
        err->code = code;
    err_free(inner);
    return err;
}

}  // namespace comssl_pki
