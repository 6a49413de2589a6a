// ZizuvaZIZ TLS contexts and connections.
#include "comssl/comssl_tls.h"

#include <cerrno>
#include <cstdlib>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "comssl/comssl.h"
#include "comssl/comssl_pki_internal.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

using comssl_pki::wrap_error;

namespace {

// Most operations below come as a pair: the plain name checks its pointers and reports a bad one
// through here, then forwards to the comssl_OpenSSL_ twin, which uses the pointers without
// checking them again. Code that calls a twin directly has to keep those preconditions itself. In
// both forms a null errinfo means success.
errinfo *arg_error()
{
    return comssl_arg_error();
}

// RFC 3526 group 14: a 2048-bit safe prime for generator 2.
constexpr unsigned char Dh_prime[256] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE4, 0x5B, 0x3D, 0xC2, 0x00, 0x7C, 0xB8, 0xA1, 0x63, 0xBF, 0x05,
    0x98, 0xDA, 0x48, 0x36, 0x1C, 0x55, 0xD3, 0x9A, 0x69, 0x16, 0x3F, 0xA8, 0xFD, 0x24, 0xCF, 0x5F,
    0x83, 0x65, 0x5D, 0x23, 0xDC, 0xA3, 0xAD, 0x96, 0x1C, 0x62, 0xF3, 0x56, 0x20, 0x85, 0x52, 0xBB,
    0x9E, 0xD5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6D, 0x67, 0x0C, 0x35, 0x4E, 0x4A, 0xBC, 0x98, 0x04,
    0xF1, 0x74, 0x6C, 0x08, 0xCA, 0x18, 0x21, 0x7C, 0x32, 0x90, 0x5E, 0x46, 0x2E, 0x36, 0xCE, 0x3B,
    0xE3, 0x9E, 0x77, 0x2C, 0x18, 0x0E, 0x86, 0x03, 0x9B, 0x27, 0x83, 0xA2, 0xEC, 0x07, 0xA2, 0x8F,
    0xB5, 0xC5, 0x5D, 0xF0, 0x6F, 0x4C, 0x52, 0xC9, 0xDE, 0x2B, 0xCB, 0xF6, 0x95, 0x58, 0x17, 0x18,
    0x39, 0x95, 0x49, 0x7C, 0xEA, 0x95, 0x6A, 0xE5, 0x15, 0xD2, 0x26, 0x18, 0x98, 0xFA, 0x05, 0x10,
    0x15, 0x72, 0x8E, 0x5A, 0x8A, 0xAC, 0xAA, 0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Big-endian like the prime, since BN_bin2bn reads both arrays that way.
constexpr unsigned char Dh_generator[] = {0x02};

constexpr int QUEUE_TEXT_SIZE = 512;

// The report of a failed TLS operation: its status as an error record, with
// the reasons OpenSSL queued written as debug lines.
errinfo *tls_failure(SSL *ssl, int result)
{
    if (Debug > 0)
        ERR_print_errors_fp(stderr);
    // Results the table does not list count as a protocol failure.
    int status = COMSSL_SSL_PROTOCOL;
    // comssl_ssl_get_error returns a record only for a null argument and leaves status alone for a
    // result it does not list, so the preset above stands in both cases. The record itself is of
    // no use here and is freed at once.
    if (errinfo *e = comssl_ssl_get_error(ssl, result, &status))
        err_free(e);
    // The status becomes the code of the record, so callers tell "wait and try again" from a real
    // failure by looking at the code.
    errinfo *err = err_set(ERR_TYPE_SSL, status);
    // On a non-blocking connection, running out of input is part of normal work, so it is reported
    // at level 5. Every other status, including a write that has to wait, is reported at level 1.
    int level = status == COMSSL_SSL_WANT_READ ? 5 : 1;
    DPRINTF(level, "Encountered OpenSSL SSL error: %s\n", err && err->text ? err->text : "UNKNOWN");
    if (status == COMSSL_SSL_SYSCALL || status == COMSSL_SSL_PROTOCOL) {
        // Each ERR_get_error call removes the oldest entry and returns 0 once the queue is empty,
        // which ends the loop. Entries are removed even when the debug level keeps them from being
        // written.
        while (unsigned long code = ERR_get_error()) {
            if (qj_debug_on(level)) {
                // ERR_error_string_n cuts a longer text to the buffer and still terminates it.
                char text[QUEUE_TEXT_SIZE];
                ERR_error_string_n(code, text, sizeof text);
                debugprintf_with_level(debug_lkup_index(level), "SSL Error Queue: %s\n", text);
            }
        }
    }
    // The queue belongs to the thread, not to the connection. Reasons left in it could make
    // SSL_get_error report a protocol failure for a later operation, even one on another
    // connection. The wait and close statuses skip the loop above, so this call has to run for
    // them too.
    ERR_clear_error();
    return err;
}

// Failures of the file loaders: OpenSSL's reasons go to standard error,
// which empties the queue.
errinfo *printed_failure()
{
    ERR_print_errors_fp(stderr);
    return err_setOpenSSL();
}

// Shares code 132000 with the refusals of the client and server variants; only the message number
// and text tell them apart.
errinfo *invalid_method()
{
    return msg_create(79324, 132000, "Invalid SSL method version");
}

// The version-pinned methods are kept for peers that need them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const SSL_METHOD *tlsv1_method()
{
    return TLSv1_method();
}
const SSL_METHOD *tlsv1_client_method()
{
    return TLSv1_client_method();
}
const SSL_METHOD *tlsv1_2_server_method()
{
    return TLSv1_2_server_method();
}
#pragma GCC diagnostic pop

// Builds a DH key object that holds only the group (p and g), with no key pair. The caller owns
// the result; null means that some step failed, with OpenSSL's reasons still queued.
EVP_PKEY *make_dh_params()
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *p = BN_bin2bn(Dh_prime, sizeof Dh_prime, nullptr);
    BIGNUM *g = BN_bin2bn(Dh_generator, sizeof Dh_generator, nullptr);
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *pctx = nullptr;
    EVP_PKEY *pkey = nullptr;
    // The steps are chained so that the first failure skips the rest. If one before
    // EVP_PKEY_fromdata fails, pkey still has its initial null; the body of the if runs only when
    // EVP_PKEY_fromdata itself fails.
    if (bld && p && g && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
        (pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(pctx) == 1 &&
        EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) != 1)
        pkey = nullptr;
    // Reached on success and failure alike; these free functions accept null, so steps that never
    // ran need no checks. p and g must live until OSSL_PARAM_BLD_to_param has run, because the
    // builder refers to them until then; the finished key has its own copies.
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    BN_free(g);
    BN_free(p);
    OSSL_PARAM_BLD_free(bld);
    return pkey;
}

}  // namespace

// ---- context set-up ----

errinfo *comssl_create_ssl_ctx(SSL_CTX **ctx, const char *key_pem, const char *cert_pem,
                               const char *peer_pem, int server)
{
    // Builds a complete context for mutual authentication against one known peer. From here on,
    // every step runs only while err is null, so the first failure falls through to the common
    // clean-up. The output is set to null first, and a caller that gets an error finds null there.
    if (!ctx)
        return arg_error();
    *ctx = nullptr;
    // All owned objects start out null, so the clean-up can tell what was made, whichever step
    // failed.
    comssl_evp_t *key = nullptr;
    comssl_cert_t *cert = nullptr;
    comssl_cert_t *peer = nullptr;
    SSL_CTX *c = nullptr;
    const SSL_METHOD *method = nullptr;
    errinfo *err = comssl_pem_decode_privkey(key_pem, &key);
    // wrap_error frees the inner record and keeps its code, so callers see the decoder's code
    // together with a text naming the input that was bad.
    if (err)
        err = wrap_error(101051, "Unable to PEM decode SSL private key: %s", err);
    if (!err && (err = comssl_pem_decode_cert(cert_pem, &cert)) != nullptr)
        err = wrap_error(101052, "Unable to PEM decode SSL certificate: %s", err);
    if (!err && (err = comssl_pem_decode_cert(peer_pem, &peer)) != nullptr)
        err = wrap_error(101053, "Unable to PEM decode SSL peer certificate: %s", err);
    // Both choices negotiate the protocol version with the peer instead of pinning it; each role
    // has its own code for that method.
    if (!err)
        err = server ? comssl_ssl_server_method(COMSSL_METHOD_TLS, &method)
                     : comssl_ssl_client_method(COMSSL_METHOD_TLS_CLIENT, &method);
    if (!err)
        err = comssl_ssl_ctx_new(method, &c);
    // Limits TLS 1.2 and below to this one suite, so a peer that does not offer it cannot complete
    // a handshake at those versions. TLS 1.3 suites are not governed by this list.
    if (!err)
        err = comssl_ssl_ctx_set_cipher_list(c, "AES128-SHA");
    if (!err) {
        if (server) {
            // SSL_VERIFY_PEER alone makes a server ask for a certificate but still accept a client
            // that sends none. The second flag turns a missing certificate into a failed
            // handshake. The null callback leaves the verdict to OpenSSL's own check.
            err = comssl_ssl_ctx_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                                            nullptr);
            if (!err)
                err = comssl_ssl_ctx_set_options(c, SSL_OP_NO_SSLv3);
        } else {
            // The flag for a missing certificate has meaning only on a server, so the client goes
            // without it. With SSL_VERIFY_PEER, a server certificate that does not verify ends the
            // handshake.
            err = comssl_ssl_ctx_set_verify(c, SSL_VERIFY_PEER, nullptr);
        }
    }
    if (!err)
        err = comssl_ssl_ctx_use_private_key(c, key);
    if (!err)
        err = comssl_ssl_ctx_use_certificate(c, cert);
    // OpenSSL drops a key that does not belong to the certificate without a
    // word; such a context could never complete a handshake.
    if (!err && SSL_CTX_check_private_key(c) != 1)
        err = err_setOpenSSL();
    // The peer's certificate becomes the context's only trusted one.
    if (!err)
        err = comssl_ssl_ctx_get_cert_store(c, peer);
    // The add call is given only the certificate handle, so it depends on the step before, which
    // put the context's store into that handle. The two have to stay in this order.
    if (!err)
        err = comssl_cert_store_add_cert(peer);
    // Puts the peer's subject name into the list that the server sends with its certificate
    // request, which helps the client choose a certificate. Trust comes from the store entry
    // above, not from this list.
    if (!err && server)
        err = comssl_ssl_ctx_add_client_CA(c, peer);
    // Runs on success as well: OpenSSL counts references, and the context took its own to the key
    // and the certificate when it accepted them.
    comssl_evp_free(key);
    comssl_cert_free(cert);
    comssl_cert_free(peer);
    // *ctx still has the null from the start here; the context is handed over only when every step
    // has succeeded.
    if (err) {
        if (c)
            SSL_CTX_free(c);
        return err;
    }
    *ctx = c;
    return nullptr;
}

errinfo *comssl_ssl_method(int code, const SSL_METHOD **method)
{
    if (!method)
        return arg_error();
    return comssl_OpenSSL_ssl_method(code, method);
}

// *method is written only for a listed code; after an error it has whatever value the caller put
// there.
errinfo *comssl_OpenSSL_ssl_method(int code, const SSL_METHOD **method)
{
    switch (code) {
    case COMSSL_METHOD_TLS:
        *method = TLS_method();
        return nullptr;
    // Pinned to TLS 1.0: a connection made from this method negotiates no other version.
    case COMSSL_METHOD_TLSV1:
        *method = tlsv1_method();
        return nullptr;
    default:
        return invalid_method();
    }
}

errinfo *comssl_ssl_client_method(int code, const SSL_METHOD **method)
{
    if (!method)
        return arg_error();
    return comssl_OpenSSL_ssl_client_method(code, method);
}

errinfo *comssl_OpenSSL_ssl_client_method(int code, const SSL_METHOD **method)
{
    switch (code) {
    case COMSSL_METHOD_TLSV1_CLIENT:
        DPRINTF(1, "comssl_OpenSSL_ssl_client_method() using TLSv1.\n");
        *method = tlsv1_client_method();
        return nullptr;
    // TLS_client_method negotiates the version with the server. The result can therefore be
    // another version than the one the debug line names, unless the context's options narrow the
    // choice.
    case COMSSL_METHOD_TLS_CLIENT:
        DPRINTF(1, "comssl_OpenSSL_ssl_client_method() requesting TLSv1_2.\n");
        *method = TLS_client_method();
        return nullptr;
    default:
        return msg_create(161820, 132000,
                          "Invalid SSL client method version. Only TLSv1_2 and TLSv1 are "
                          "supported.");
    }
}

errinfo *comssl_ssl_server_method(int code, const SSL_METHOD **method)
{
    if (!method)
        return arg_error();
    return comssl_OpenSSL_ssl_server_method(code, method);
}

errinfo *comssl_OpenSSL_ssl_server_method(int code, const SSL_METHOD **method)
{
    switch (code) {
    case COMSSL_METHOD_TLS:
        *method = TLS_server_method();
        return nullptr;
    // Accepts TLS 1.2 only, while the case above lets the handshake settle the version.
    case COMSSL_METHOD_TLSV1_2_SERVER:
        *method = tlsv1_2_server_method();
        return nullptr;
    default:
        return msg_create(180086, 132000, "Invalid SSL server method version.");
    }
}

errinfo *comssl_ssl_ctx_new(const SSL_METHOD *method, SSL_CTX **ctx)
{
    if (!method || !ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_new(method, ctx);
}

errinfo *comssl_OpenSSL_ssl_ctx_new(const SSL_METHOD *method, SSL_CTX **ctx)
{
    *ctx = SSL_CTX_new(method);
    return *ctx ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_free(SSL_CTX *ctx)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_free(ctx);
}

// SSL_CTX_free drops one reference. Connections made from the context hold their own, so it goes
// away only when the last of them has been freed.
errinfo *comssl_OpenSSL_ssl_ctx_free(SSL_CTX *ctx)
{
    SSL_CTX_free(ctx);
    return nullptr;
}

errinfo *comssl_ssl_ctx_set_cipher_list(SSL_CTX *ctx, const char *ciphers)
{
    if (!ctx || !ciphers)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_cipher_list(ctx, ciphers);
}

// OpenSSL skips names it does not know and fails only when nothing in the list can be used. The
// list covers TLS 1.2 and below; TLS 1.3 suites are not affected.
errinfo *comssl_OpenSSL_ssl_ctx_set_cipher_list(SSL_CTX *ctx, const char *ciphers)
{
    return SSL_CTX_set_cipher_list(ctx, ciphers) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_verify(ctx, mode, callback);
}

// A null callback is allowed and keeps OpenSSL's own verdict. Connections copy the mode and
// callback when they are made, so this has to come before comssl_ssl_new to affect them.
errinfo *comssl_OpenSSL_ssl_ctx_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback)
{
    SSL_CTX_set_verify(ctx, mode, callback);
    return nullptr;
}

errinfo *comssl_ssl_ctx_verify_certs(SSL_CTX *ctx, int mode, comssl_cert_chain_t *chain)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_verify_certs(ctx, mode, chain);
}

// The chain argument is not used. The callback finds its chain through the user data of each
// connection, so the caller has to attach one with comssl_set_userdata_in_ssl before the
// handshake.
errinfo *comssl_OpenSSL_ssl_ctx_verify_certs(SSL_CTX *ctx, int mode,
                                             comssl_cert_chain_t * /*chain*/)
{
    SSL_CTX_set_verify(ctx, mode, comssl_chain_collect_callback);
    return nullptr;
}

errinfo *comssl_ssl_ctx_set_verify_file(SSL_CTX *ctx, const char *path)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_verify_file(ctx, path);
}

// The checked variant lets a null path through. OpenSSL is then given neither a file nor a
// directory and reports failure, so the caller gets an error either way.
errinfo *comssl_OpenSSL_ssl_ctx_set_verify_file(SSL_CTX *ctx, const char *path)
{
    return SSL_CTX_load_verify_locations(ctx, path, nullptr) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_set_mode(SSL_CTX *ctx, int bits)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_mode(ctx, bits);
}

// SSL_CTRL_MODE is the control behind SSL_CTX_set_mode and adds to the bits already set. Setting
// partial writes in one call and automatic retry in the next leaves both on; no call here clears a
// bit.
errinfo *comssl_OpenSSL_ssl_ctx_set_mode(SSL_CTX *ctx, int bits)
{
    SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, bits, nullptr);
    return nullptr;
}

errinfo *comssl_ssl_ctx_set_options(SSL_CTX *ctx, unsigned long bits)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_options(ctx, bits);
}

// Adds to the options already set, as with the mode bits; a second call does not replace the first
// one's bits.
errinfo *comssl_OpenSSL_ssl_ctx_set_options(SSL_CTX *ctx, unsigned long bits)
{
    SSL_CTX_set_options(ctx, bits);
    return nullptr;
}

errinfo *comssl_ssl_ctx_set_cipher_params(SSL_CTX *ctx)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_set_cipher_params(ctx);
}

// Reports success even when the parameters could not be set: the context still works with suites
// that need no DH parameters, so the failure is only written to the log.
errinfo *comssl_OpenSSL_ssl_ctx_set_cipher_params(SSL_CTX *ctx)
{
    EVP_PKEY *dh = make_dh_params();
    // The context takes the parameters over only when it accepts them.
    if (!dh || SSL_CTX_set0_tmp_dh_pkey(ctx, dh) != 1) {
        // EVP_PKEY_free accepts null, so this covers both a key that was never built and one the
        // context refused. The queue is cleared because no error is returned, and its reasons
        // would otherwise show up in the report of a later, unrelated failure.
        EVP_PKEY_free(dh);
        ERR_clear_error();
        msg_print(200848, 52000, MSG_STDERR, "Unable to set DH parameters, continuing\n");
    }
    return nullptr;
}

errinfo *comssl_ssl_ctx_use_private_key(SSL_CTX *ctx, comssl_evp_t *key)
{
    if (!ctx || !key)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_use_private_key(ctx, key);
}

// A handle can exist without a key pair, for example one used only for cipher operations, so pkey
// is checked here as well. OpenSSL takes its own reference, and the caller still owns the handle.
errinfo *comssl_OpenSSL_ssl_ctx_use_private_key(SSL_CTX *ctx, comssl_evp_t *key)
{
    if (!key->pkey)
        return arg_error();
    return SSL_CTX_use_PrivateKey(ctx, key->pkey) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_use_certificate(SSL_CTX *ctx, comssl_cert_t *cert)
{
    if (!ctx || !cert)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_use_certificate(ctx, cert);
}

errinfo *comssl_OpenSSL_ssl_ctx_use_certificate(SSL_CTX *ctx, comssl_cert_t *cert)
{
    if (!cert->x509)
        return arg_error();
    return SSL_CTX_use_certificate(ctx, cert->x509) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_get_cert_store(SSL_CTX *ctx, comssl_cert_t *cert)
{
    if (!ctx || !cert)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_get_cert_store(ctx, cert);
}

// Writes into cert rather than returning the store. SSL_CTX_get_cert_store adds no reference, so
// the pointer is valid only as long as the context keeps this store.
errinfo *comssl_OpenSSL_ssl_ctx_get_cert_store(SSL_CTX *ctx, comssl_cert_t *cert)
{
    cert->store = SSL_CTX_get_cert_store(ctx);
    return cert->store ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_add_client_CA(SSL_CTX *ctx, comssl_cert_t *cert)
{
    if (!ctx || !cert)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_add_client_CA(ctx, cert);
}

// Only the subject name is taken from the certificate; this does not make it trusted for
// verification.
errinfo *comssl_OpenSSL_ssl_ctx_add_client_CA(SSL_CTX *ctx, comssl_cert_t *cert)
{
    if (!cert->x509)
        return arg_error();
    return SSL_CTX_add_client_CA(ctx, cert->x509) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_ctx_use_certificate_file(SSL_CTX *ctx, const char *path)
{
    if (!ctx || !path)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_use_certificate_file(ctx, path);
}

// Reads the first certificate in the PEM file; intermediate certificates after it are not loaded.
errinfo *comssl_OpenSSL_ssl_ctx_use_certificate_file(SSL_CTX *ctx, const char *path)
{
    if (SSL_CTX_use_certificate_file(ctx, path, SSL_FILETYPE_PEM) <= 0)
        return printed_failure();
    return nullptr;
}

errinfo *comssl_ssl_ctx_use_privatekey_file(SSL_CTX *ctx, const char *path)
{
    if (!ctx || !path)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_use_privatekey_file(ctx, path);
}

errinfo *comssl_OpenSSL_ssl_ctx_use_privatekey_file(SSL_CTX *ctx, const char *path)
{
    if (SSL_CTX_use_PrivateKey_file(ctx, path, SSL_FILETYPE_PEM) <= 0)
        return printed_failure();
    return nullptr;
}

errinfo *comssl_ssl_ctx_check_private_key(SSL_CTX *ctx)
{
    if (!ctx)
        return arg_error();
    return comssl_OpenSSL_ssl_ctx_check_private_key(ctx);
}

// Compares the loaded key with the loaded certificate, so both have to be set first. A missing one
// counts as a failure just as a mismatch does.
errinfo *comssl_OpenSSL_ssl_ctx_check_private_key(SSL_CTX *ctx)
{
    if (SSL_CTX_check_private_key(ctx) == 0)
        return printed_failure();
    return nullptr;
}

// ---- connections ----

errinfo *comssl_ssl_new(SSL_CTX *ctx, SSL **ssl)
{
    if (!ctx || !ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_new(ctx, ssl);
}

// The connection takes over the context's settings as they are at this moment and holds a
// reference to the context, so the caller may free its own reference afterwards.
errinfo *comssl_OpenSSL_ssl_new(SSL_CTX *ctx, SSL **ssl)
{
    *ssl = SSL_new(ctx);
    return *ssl ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_free(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_free(ssl);
}

errinfo *comssl_OpenSSL_ssl_free(SSL *ssl)
{
    SSL_free(ssl);
    return nullptr;
}

errinfo *comssl_ssl_set_fd(SSL *ssl, int sock)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_set_fd(ssl, sock);
}

// OpenSSL wraps the socket without taking it over: freeing the connection does not close it, so
// that remains the caller's job.
errinfo *comssl_OpenSSL_ssl_set_fd(SSL *ssl, int sock)
{
    return SSL_set_fd(ssl, sock) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_set_bio(SSL *ssl, BIO *rbio, BIO *wbio)
{
    if (!ssl || !rbio || !wbio)
        return arg_error();
    return comssl_OpenSSL_ssl_set_bio(ssl, rbio, wbio);
}

// Ownership of the BIOs passes to the connection, which frees them, so the caller must not. When
// both arguments are the same BIO, only one reference is consumed.
errinfo *comssl_OpenSSL_ssl_set_bio(SSL *ssl, BIO *rbio, BIO *wbio)
{
    SSL_set_bio(ssl, rbio, wbio);
    return nullptr;
}

errinfo *comssl_ssl_set_accept_state(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_set_accept_state(ssl);
}

// Fixes the server role. comssl_ssl_do_handshake, and a read or write that starts the handshake by
// itself, need a role to be set; comssl_ssl_accept sets it on its own.
errinfo *comssl_OpenSSL_ssl_set_accept_state(SSL *ssl)
{
    SSL_set_accept_state(ssl);
    return nullptr;
}

errinfo *comssl_ssl_set_connect_state(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_set_connect_state(ssl);
}

// The client counterpart; comssl_ssl_connect does not need it, since SSL_connect sets the role
// itself.
errinfo *comssl_OpenSSL_ssl_set_connect_state(SSL *ssl)
{
    SSL_set_connect_state(ssl);
    return nullptr;
}

errinfo *comssl_ssl_accept(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_accept(ssl);
}

// On a non-blocking connection an error with a "want" status is not final: the caller waits for
// the socket and calls again, and the handshake goes on where it stopped.
errinfo *comssl_OpenSSL_ssl_accept(SSL *ssl)
{
    int r = SSL_accept(ssl);
    return r == 1 ? nullptr : tls_failure(ssl, r);
}

errinfo *comssl_ssl_connect(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_connect(ssl);
}

errinfo *comssl_OpenSSL_ssl_connect(SSL *ssl)
{
    int r = SSL_connect(ssl);
    return r == 1 ? nullptr : tls_failure(ssl, r);
}

errinfo *comssl_ssl_do_handshake(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_do_handshake(ssl);
}

// Works for either role, but one of the two state calls has to come first.
errinfo *comssl_OpenSSL_ssl_do_handshake(SSL *ssl)
{
    int r = SSL_do_handshake(ssl);
    return r > 0 ? nullptr : tls_failure(ssl, r);
}

errinfo *comssl_ssl_read(SSL *ssl, void *buffer, int length, int *count)
{
    if (!ssl || !buffer || !count)
        return arg_error();
    return comssl_OpenSSL_ssl_read(ssl, buffer, length, count);
}

// Success can mean fewer bytes than asked for: with length 100 and a 40-byte record waiting,
// *count is 40. When the peer has closed the connection properly, SSL_read returns 0 and the error
// carries COMSSL_SSL_CLOSED. On any error *count holds OpenSSL's zero or negative result, not a
// number of bytes.
errinfo *comssl_OpenSSL_ssl_read(SSL *ssl, void *buffer, int length, int *count)
{
    *count = SSL_read(ssl, buffer, length);
    return *count > 0 ? nullptr : tls_failure(ssl, *count);
}

errinfo *comssl_ssl_write(SSL *ssl, const void *buffer, int length, int *count)
{
    if (!ssl || !buffer || !count)
        return arg_error();
    return comssl_OpenSSL_ssl_write(ssl, buffer, length, count);
}

// Without partial-write mode, success means that all of the data was written. After a "want"
// status the call has to be repeated with the same data and length; the buffer may lie at another
// address only when the moving-buffer mode is set.
errinfo *comssl_OpenSSL_ssl_write(SSL *ssl, const void *buffer, int length, int *count)
{
    *count = SSL_write(ssl, buffer, length);
    return *count > 0 ? nullptr : tls_failure(ssl, *count);
}

errinfo *comssl_ssl_get_error(SSL *ssl, int result, int *status)
{
    if (!ssl || !status)
        return arg_error();
    return comssl_OpenSSL_ssl_get_error(ssl, result, status);
}

// Translates OpenSSL's result for the last operation into the wrapper's own codes; result must be
// the value that operation returned.
errinfo *comssl_OpenSSL_ssl_get_error(SSL *ssl, int result, int *status)
{
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_NONE:
        *status = COMSSL_SSL_OK;
        break;
    case SSL_ERROR_ZERO_RETURN:
        *status = COMSSL_SSL_CLOSED;
        break;
    case SSL_ERROR_WANT_READ:
        *status = COMSSL_SSL_WANT_READ;
        break;
    case SSL_ERROR_WANT_WRITE:
        *status = COMSSL_SSL_WANT_WRITE;
        break;
    case SSL_ERROR_WANT_CONNECT:
        *status = COMSSL_SSL_WANT_CONNECT;
        break;
    case SSL_ERROR_WANT_ACCEPT:
        *status = COMSSL_SSL_WANT_ACCEPT;
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        *status = COMSSL_SSL_WANT_X509_LOOKUP;
        break;
    case SSL_ERROR_SYSCALL:
        *status = COMSSL_SSL_SYSCALL;
        break;
    case SSL_ERROR_SSL:
        *status = COMSSL_SSL_PROTOCOL;
        break;
    // Codes not listed leave *status untouched and still return success, so a caller has to preset
    // it, as tls_failure does with COMSSL_SSL_PROTOCOL.
    default:
        break;
    }
    return nullptr;
}

errinfo *comssl_ssl_shutdown(SSL *ssl, int *result)
{
    if (!ssl || !result)
        return arg_error();
    return comssl_OpenSSL_ssl_shutdown(ssl, result);
}

// Closing takes both sides. A result of 0 means that our close notice went out and the peer's has
// not arrived; this comes back as an error record, although nothing has failed. The caller may
// call again to wait for the peer, and finds 1 in *result once both notices have been exchanged.
errinfo *comssl_OpenSSL_ssl_shutdown(SSL *ssl, int *result)
{
    *result = SSL_shutdown(ssl);
    if (*result == 1)
        return nullptr;
    if (*result == 0)
        return msg_create(79325, 133000, "SSL shutdown is not yet finished");
    return tls_failure(ssl, *result);
}

errinfo *comssl_ssl_get_shutdown(SSL *ssl, int *state)
{
    if (!ssl || !state)
        return arg_error();
    return comssl_OpenSSL_ssl_get_shutdown(ssl, state);
}

// The state is a bit mask: 1 when our close notice was sent, 2 when the peer's was received, so 3
// means that both directions are closed.
errinfo *comssl_OpenSSL_ssl_get_shutdown(SSL *ssl, int *state)
{
    *state = SSL_get_shutdown(ssl);
    return nullptr;
}

errinfo *comssl_ssl_clear(SSL *ssl)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_clear(ssl);
}

errinfo *comssl_OpenSSL_ssl_clear(SSL *ssl)
{
    SSL_clear(ssl);
    return nullptr;
}

errinfo *comssl_ssl_pending(SSL *ssl, int *count)
{
    if (!ssl || !count)
        return arg_error();
    return comssl_OpenSSL_ssl_pending(ssl, count);
}

// Counts bytes that are already decrypted and waiting inside the connection. Waiting on the socket
// does not show them, so a caller that polls should ask here first or it may wait for data it
// already has.
errinfo *comssl_OpenSSL_ssl_pending(SSL *ssl, int *count)
{
    *count = SSL_pending(ssl);
    return *count >= 0 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_get_session(SSL *ssl, SSL_SESSION **session)
{
    if (!ssl || !session)
        return arg_error();
    return comssl_OpenSSL_ssl_get_session(ssl, session);
}

// The session is borrowed: no reference is added, so the caller must not free it, and it may
// disappear with the connection. Use comssl_ssl_get1_session to keep one longer.
errinfo *comssl_OpenSSL_ssl_get_session(SSL *ssl, SSL_SESSION **session)
{
    *session = SSL_get_session(ssl);
    return *session ? nullptr : err_setOpenSSL();
}

// Unlike comssl_ssl_get_session, this accepts a null session pointer; the call then only tells
// whether there is a session.
errinfo *comssl_ssl_get1_session(SSL *ssl, SSL_SESSION **session)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_get1_session(ssl, session);
}

// Adds a reference that belongs to the caller, who releases it with SSL_SESSION_free; the session
// may outlive the connection.
errinfo *comssl_OpenSSL_ssl_get1_session(SSL *ssl, SSL_SESSION **session)
{
    SSL_SESSION *s = SSL_get1_session(ssl);
    if (!s)
        return err_setOpenSSL();
    // Without a place for it the new reference would leak.
    if (session)
        *session = s;
    else
        SSL_SESSION_free(s);
    return nullptr;
}

// A null session is let through, since SSL_set_session takes it as a request to drop the current
// one. To resume a session, set it before the handshake starts.
errinfo *comssl_ssl_set_session(SSL *ssl, SSL_SESSION *session)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_ssl_set_session(ssl, session);
}

errinfo *comssl_OpenSSL_ssl_set_session(SSL *ssl, SSL_SESSION *session)
{
    return SSL_set_session(ssl, session) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_ssl_print_session(FILE *fp, SSL_SESSION *session)
{
    if (!fp || !session)
        return arg_error();
    return comssl_OpenSSL_ssl_print_session(fp, session);
}

// OpenSSL's text form includes the session's master key, so the output has to be kept as
// confidential as the traffic itself.
errinfo *comssl_OpenSSL_ssl_print_session(FILE *fp, SSL_SESSION *session)
{
    return SSL_SESSION_print_fp(fp, session) != 0 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_set_userdata_in_ssl(SSL *ssl, void *data)
{
    if (!ssl)
        return arg_error();
    return comssl_OpenSSL_set_userdata_in_ssl(ssl, data);
}

// Stores the pointer as it is in the slot from which the chain-collecting callback reads. What it
// points to has to stay alive while the connection can still use it.
errinfo *comssl_OpenSSL_set_userdata_in_ssl(SSL *ssl, void *data)
{
    int index = comssl_ssl_get_app_data_index();
    if (index < 0)
        return comssl_pki::not_loaded_error();  // comssl_init never registered the index
    return SSL_set_ex_data(ssl, index, data) == 1 ? nullptr : err_setOpenSSL();
}

// Returns -1 for a missing context, because 0 is X509_V_OK and would read as a successful
// verification.
int comssl_x509_store_ctx_get_error(X509_STORE_CTX *store_ctx)
{
    return store_ctx ? comssl_OpenSSL_x509_store_ctx_get_error(store_ctx) : -1;
}

int comssl_OpenSSL_x509_store_ctx_get_error(X509_STORE_CTX *store_ctx)
{
    return X509_STORE_CTX_get_error(store_ctx);
}

// ---- OpenSSL's bit values ----

#define COMSSL_FLAG(type, name, value)             \
    type comssl_get_##name##_flag()                \
    {                                              \
        return comssl_OpenSSL_get_##name##_flag(); \
    }                                              \
    type comssl_OpenSSL_get_##name##_flag()        \
    {                                              \
        return value;                              \
    }

// Each line defines two functions: the first gives comssl_get_ssl_verify_none_flag and its
// comssl_OpenSSL_ twin. Code without OpenSSL's headers can thus obtain the bits and combine them:
// peer verification (1) with the missing-certificate flag (2) gives mode 3 for
// comssl_ssl_ctx_set_verify.
COMSSL_FLAG(int, ssl_verify_none, SSL_VERIFY_NONE)
COMSSL_FLAG(int, ssl_verify_peer, SSL_VERIFY_PEER)
COMSSL_FLAG(int, ssl_verify_fail_if_no_peer_cert, SSL_VERIFY_FAIL_IF_NO_PEER_CERT)
COMSSL_FLAG(int, ssl_verify_client_once, SSL_VERIFY_CLIENT_ONCE)
COMSSL_FLAG(int, ssl_mode_enable_partial_write, SSL_MODE_ENABLE_PARTIAL_WRITE)
COMSSL_FLAG(int, ssl_mode_accept_moving_write_buffer, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER)
COMSSL_FLAG(int, ssl_mode_auto_retry, SSL_MODE_AUTO_RETRY)
// Options that OpenSSL no longer has are 0.
COMSSL_FLAG(unsigned long, ssl_op_single_dh_use, 0)
COMSSL_FLAG(unsigned long, ssl_op_ephemeral_rsa, 0)
COMSSL_FLAG(unsigned long, ssl_op_no_sslv2, 0)
COMSSL_FLAG(unsigned long, ssl_op_no_sslv3, SSL_OP_NO_SSLv3)
COMSSL_FLAG(unsigned long, ssl_op_no_tlsv1, SSL_OP_NO_TLSv1)
COMSSL_FLAG(unsigned long, ssl_op_no_tlsv1_1, SSL_OP_NO_TLSv1_1)
COMSSL_FLAG(unsigned long, ssl_op_no_renegotiation, SSL_OP_NO_RENEGOTIATION)

#undef COMSSL_FLAG
