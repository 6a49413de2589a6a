// The client's AUTH_QJMO handle: a token credential (from a credential list
// or the thread's callout) or a login credential, the short handle the server
// grants in its reply verifier, its expiry and the refresh through the
// callout; and the login digest both sides compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "rpc/lib/auth/auth.h"

struct CLIENT;
struct errinfo;
struct qj_authgen_cred;

// Private data of an AUTH_QJMO handle, in this field order. The handle's
// credential is a copy of `full` or of `shortcred`, which tells its state.
struct authqjmo_private {
    opaque_auth verf;       // always the null verifier
    opaque_auth full;       // flavour 30013, encoded authqjmo_cred of kind 0 or 3
    opaque_auth shortcred;  // empty until granted: the granting verifier's body
    time_t short_expiry;    // seconds since the epoch; 0 for a grant without expiry
    char *server;           // new tokens are fetched for this server
};

// Left of a short credential's time when needs_refresh asks for a refresh.
constexpr time_t AUTHQJMO_REFRESH_MARGIN = 600;
// Time-out of the nonce request of a login.
constexpr long AUTHQJMO_NONCE_TIMEOUT = 30;

// From a token credential (kind 3 node) or, without one, the thread's callout.
AUTH *authqjmo_create(CLIENT *clnt, const char *server, qj_authgen_cred *cred);
// Login credential (kind 3); clnt is not used.
AUTH *authqjmo_login_create(CLIENT *clnt, const char *user, const char *digest, const char *domain);
// Fetches a nonce over clnt and returns a login handle for it; the client
// keeps its handle (the caller installs the new one).
AUTH *authqjmo_login_with_nonce_create(CLIENT *clnt, const char *user, const char *password,
                                       const char *domain);

// Login digest: P = SHA-1(password), D = SHA-1(nonce || P).
constexpr unsigned QJMO_SHA1_SIZE = 20;
errinfo *qjmo_password_sha1(const char *password, unsigned char out[QJMO_SHA1_SIZE]);
// D in its text form (five groups of eight lower-case hex digits) into
// `text` of `size` bytes (at least SHA1_TEXT_SIZE).
errinfo *qjmo_login_digest(const void *nonce, uint32_t nonce_len,
                           const unsigned char password_sha1[QJMO_SHA1_SIZE], char *text,
                           size_t size);
