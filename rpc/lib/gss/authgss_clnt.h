// RPCSEC_GSS client: an AUTH handle of flavour 6 over the gssqjmov1
// mechanism. authgss_create runs the whole context exchange on the client's
// own connection before it returns; the handle then signs every call with a
// MIC, checks the MIC of every reply and, on an encrypted connection, hands
// the record stream the descriptor that seals every fragment with the
// context.
#pragma once

#include <cstdint>

struct AUTH;
struct CLIENT;
struct gssqjmov1_cred_handle;

// AUTH control requests of an RPCSEC_GSS handle.
enum : int {
    AUTHGSS_CTL_SET_ENCRYPT = 0,  // argument present: channel encryption on; absent: off
    AUTHGSS_CTL_GET_TYPE = 1,     // int *: the authentication type
    AUTHGSS_CTL_IS_GSS = 2,       // int *: 4 when the type is gssqjmov1 (fails otherwise)
    AUTHGSS_CTL_GET_CONTEXT = 3,  // gssqjmov1_context **; fails while creating
    AUTHGSS_CTL_DETACH = 4,       // int *: non-zero leaves the context alive at destroy
};

// Verifier buffers of marshal: the encoded credential, and the bytes the
// call MIC covers (header, procedure, credential flavour and bytes).
constexpr unsigned AUTHGSS_CRED_BUFSIZE = 1024;
constexpr unsigned AUTHGSS_VERF_BUFSIZE = 2048;
// Waits of the exchange: an initialisation that expects a reply, and the
// delivery of the application token.
constexpr long AUTHGSS_INIT_WAIT_SECS = 30;
constexpr long AUTHGSS_APPTOKEN_WAIT_SECS = 5;
// A context is renewed this many seconds before it expires.
constexpr long AUTHGSS_EXPIRY_MARGIN_SECS = 10;

// host: the target host, or absent to use the client's server address;
// value: the creation value sent in the initialisation; cred: the
// credential to use, or absent to acquire a user credential for the host
// (released again before returning); encrypt 1: mark the connection
// encryption-capable first, so that the channel is sealed once the context
// is up. The handle is returned established, or absent with rpc_createerr
// set. The client's own authentication handle is left in place: the
// caller installs the new one. Destroy the handle while its client still
// exists (as clnt_destroy_with_auth does): an encrypted channel is switched
// back to plain then, so the stream never calls into a destroyed handle.
AUTH *authgss_create(CLIENT *clnt, const char *host, int value, gssqjmov1_cred_handle *cred,
                     int encrypt);

// The GSS application id that acquired credentials carry (process-wide).
void set_authgss_appid(int id);
