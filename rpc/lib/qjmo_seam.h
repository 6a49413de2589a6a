// AUTH_QJMO handle creation, which needs the credential service client. Until
// that is built in, creation goes to an installable creator; without one (the
// default) AUTH_QJMO is not available: absent handle, rpc_createerr status 12
// with EINVAL (as for a missing token), so the flavour choice falls to
// AUTH_UNIX or AUTH_NONE.
#pragma once

#include <cstdint>

struct AUTH;
struct CLIENT;
struct qj_authgen_cred;

AUTH *authqjmo_create(CLIENT *clnt, const char *server, qj_authgen_cred *cred);
typedef AUTH *(*authqjmo_create_fn)(CLIENT *clnt, const char *server, qj_authgen_cred *cred);
// Installs the creator behind authqjmo_create (absent: not available).
void set_authqjmo_create_hook(authqjmo_create_fn fn);
AUTH *authqjmo_login_create(CLIENT *clnt, const char *user, const char *digest,
                            const char *domain);
AUTH *authqjmo_login_with_nonce_create(CLIENT *clnt, const char *user, const char *password,
                                       const char *domain);
