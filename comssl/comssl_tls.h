// ZizuvaZIZ TLS: a one-call context for a client or server that trusts
// exactly one peer certificate, methods by code, thin operations on TLS
// contexts and connections, OpenSSL's flag values, fixed Diffie-Hellman
// parameters, and TLS results as status codes and error records.
#pragma once

#include <cstdio>

#include <openssl/ssl.h>

#include "comssl/comssl_cert.h"

struct errinfo;
struct comssl_cert_chain_t;

// Method codes.
constexpr int COMSSL_METHOD_TLSV1_CLIENT = 10;
constexpr int COMSSL_METHOD_TLS_CLIENT = 11;
constexpr int COMSSL_METHOD_TLS = 14;
constexpr int COMSSL_METHOD_TLSV1 = 15;
constexpr int COMSSL_METHOD_TLSV1_2_SERVER = 16;

// Status codes of TLS results (error type 13 numbers).
enum {
    COMSSL_SSL_OK = 1,
    COMSSL_SSL_CLOSED = 2,
    COMSSL_SSL_WANT_READ = 3,
    COMSSL_SSL_WANT_WRITE = 4,
    COMSSL_SSL_WANT_CONNECT = 5,
    COMSSL_SSL_WANT_ACCEPT = 6,
    COMSSL_SSL_WANT_X509_LOOKUP = 7,
    COMSSL_SSL_SYSCALL = 8,
    COMSSL_SSL_PROTOCOL = 9,
};

// ---- context set-up ----
// A context whose only trusted certificate is the peer's; server not 0 makes a
// server context that demands a client certificate.
errinfo *comssl_create_ssl_ctx(SSL_CTX **ctx, const char *key_pem, const char *cert_pem,
                               const char *peer_pem, int server);
errinfo *comssl_ssl_method(int code, const SSL_METHOD **method);
errinfo *comssl_OpenSSL_ssl_method(int code, const SSL_METHOD **method);
errinfo *comssl_ssl_client_method(int code, const SSL_METHOD **method);
errinfo *comssl_OpenSSL_ssl_client_method(int code, const SSL_METHOD **method);
errinfo *comssl_ssl_server_method(int code, const SSL_METHOD **method);
errinfo *comssl_OpenSSL_ssl_server_method(int code, const SSL_METHOD **method);
errinfo *comssl_ssl_ctx_new(const SSL_METHOD *method, SSL_CTX **ctx);
errinfo *comssl_OpenSSL_ssl_ctx_new(const SSL_METHOD *method, SSL_CTX **ctx);
errinfo *comssl_ssl_ctx_free(SSL_CTX *ctx);
errinfo *comssl_OpenSSL_ssl_ctx_free(SSL_CTX *ctx);
errinfo *comssl_ssl_ctx_set_cipher_list(SSL_CTX *ctx, const char *ciphers);
errinfo *comssl_OpenSSL_ssl_ctx_set_cipher_list(SSL_CTX *ctx, const char *ciphers);
errinfo *comssl_ssl_ctx_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback);
errinfo *comssl_OpenSSL_ssl_ctx_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback);
// Installs the chain-collecting callback; the chain record itself is
// attached to each connection with comssl_set_userdata_in_ssl.
errinfo *comssl_ssl_ctx_verify_certs(SSL_CTX *ctx, int mode, comssl_cert_chain_t *chain);
errinfo *comssl_OpenSSL_ssl_ctx_verify_certs(SSL_CTX *ctx, int mode, comssl_cert_chain_t *chain);
errinfo *comssl_ssl_ctx_set_verify_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_OpenSSL_ssl_ctx_set_verify_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_ssl_ctx_set_mode(SSL_CTX *ctx, int bits);
errinfo *comssl_OpenSSL_ssl_ctx_set_mode(SSL_CTX *ctx, int bits);
errinfo *comssl_ssl_ctx_set_options(SSL_CTX *ctx, unsigned long bits);
errinfo *comssl_OpenSSL_ssl_ctx_set_options(SSL_CTX *ctx, unsigned long bits);
// Fixed 2048-bit Diffie-Hellman group, generator 2.
errinfo *comssl_ssl_ctx_set_cipher_params(SSL_CTX *ctx);
errinfo *comssl_OpenSSL_ssl_ctx_set_cipher_params(SSL_CTX *ctx);
errinfo *comssl_ssl_ctx_use_private_key(SSL_CTX *ctx, comssl_evp_t *key);
errinfo *comssl_OpenSSL_ssl_ctx_use_private_key(SSL_CTX *ctx, comssl_evp_t *key);
errinfo *comssl_ssl_ctx_use_certificate(SSL_CTX *ctx, comssl_cert_t *cert);
errinfo *comssl_OpenSSL_ssl_ctx_use_certificate(SSL_CTX *ctx, comssl_cert_t *cert);
// Puts the context's store into cert->store.
errinfo *comssl_ssl_ctx_get_cert_store(SSL_CTX *ctx, comssl_cert_t *cert);
errinfo *comssl_OpenSSL_ssl_ctx_get_cert_store(SSL_CTX *ctx, comssl_cert_t *cert);
errinfo *comssl_ssl_ctx_add_client_CA(SSL_CTX *ctx, comssl_cert_t *cert);
errinfo *comssl_OpenSSL_ssl_ctx_add_client_CA(SSL_CTX *ctx, comssl_cert_t *cert);
errinfo *comssl_ssl_ctx_use_certificate_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_OpenSSL_ssl_ctx_use_certificate_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_ssl_ctx_use_privatekey_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_OpenSSL_ssl_ctx_use_privatekey_file(SSL_CTX *ctx, const char *path);
errinfo *comssl_ssl_ctx_check_private_key(SSL_CTX *ctx);
errinfo *comssl_OpenSSL_ssl_ctx_check_private_key(SSL_CTX *ctx);

// ---- connections ----
errinfo *comssl_ssl_new(SSL_CTX *ctx, SSL **ssl);
errinfo *comssl_OpenSSL_ssl_new(SSL_CTX *ctx, SSL **ssl);
errinfo *comssl_ssl_free(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_free(SSL *ssl);
errinfo *comssl_ssl_set_fd(SSL *ssl, int sock);
errinfo *comssl_OpenSSL_ssl_set_fd(SSL *ssl, int sock);
// The connection takes over both BIOs.
errinfo *comssl_ssl_set_bio(SSL *ssl, BIO *rbio, BIO *wbio);
errinfo *comssl_OpenSSL_ssl_set_bio(SSL *ssl, BIO *rbio, BIO *wbio);
errinfo *comssl_ssl_set_accept_state(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_set_accept_state(SSL *ssl);
errinfo *comssl_ssl_set_connect_state(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_set_connect_state(SSL *ssl);
errinfo *comssl_ssl_accept(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_accept(SSL *ssl);
errinfo *comssl_ssl_connect(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_connect(SSL *ssl);
errinfo *comssl_ssl_do_handshake(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_do_handshake(SSL *ssl);
errinfo *comssl_ssl_read(SSL *ssl, void *buffer, int length, int *count);
errinfo *comssl_OpenSSL_ssl_read(SSL *ssl, void *buffer, int length, int *count);
errinfo *comssl_ssl_write(SSL *ssl, const void *buffer, int length, int *count);
errinfo *comssl_OpenSSL_ssl_write(SSL *ssl, const void *buffer, int length, int *count);
// Status by the table above; an unlisted OpenSSL value leaves *status as it was.
errinfo *comssl_ssl_get_error(SSL *ssl, int result, int *status);
errinfo *comssl_OpenSSL_ssl_get_error(SSL *ssl, int result, int *status);
// Result 0 (the peer's close notification still outstanding) gives 79325.
errinfo *comssl_ssl_shutdown(SSL *ssl, int *result);
errinfo *comssl_OpenSSL_ssl_shutdown(SSL *ssl, int *result);
errinfo *comssl_ssl_get_shutdown(SSL *ssl, int *state);
errinfo *comssl_OpenSSL_ssl_get_shutdown(SSL *ssl, int *state);
errinfo *comssl_ssl_clear(SSL *ssl);
errinfo *comssl_OpenSSL_ssl_clear(SSL *ssl);
errinfo *comssl_ssl_pending(SSL *ssl, int *count);
errinfo *comssl_OpenSSL_ssl_pending(SSL *ssl, int *count);
errinfo *comssl_ssl_get_session(SSL *ssl, SSL_SESSION **session);
errinfo *comssl_OpenSSL_ssl_get_session(SSL *ssl, SSL_SESSION **session);
errinfo *comssl_ssl_get1_session(SSL *ssl, SSL_SESSION **session);
errinfo *comssl_OpenSSL_ssl_get1_session(SSL *ssl, SSL_SESSION **session);
errinfo *comssl_ssl_set_session(SSL *ssl, SSL_SESSION *session);
errinfo *comssl_OpenSSL_ssl_set_session(SSL *ssl, SSL_SESSION *session);
errinfo *comssl_ssl_print_session(FILE *fp, SSL_SESSION *session);
errinfo *comssl_OpenSSL_ssl_print_session(FILE *fp, SSL_SESSION *session);
// Attaches data under the wrapper's user-data index.
errinfo *comssl_set_userdata_in_ssl(SSL *ssl, void *data);
errinfo *comssl_OpenSSL_set_userdata_in_ssl(SSL *ssl, void *data);
int comssl_x509_store_ctx_get_error(X509_STORE_CTX *store_ctx);
int comssl_OpenSSL_x509_store_ctx_get_error(X509_STORE_CTX *store_ctx);

// ---- OpenSSL's bit values ----
int comssl_get_ssl_verify_none_flag();
int comssl_OpenSSL_get_ssl_verify_none_flag();
int comssl_get_ssl_verify_peer_flag();
int comssl_OpenSSL_get_ssl_verify_peer_flag();
int comssl_get_ssl_verify_fail_if_no_peer_cert_flag();
int comssl_OpenSSL_get_ssl_verify_fail_if_no_peer_cert_flag();
int comssl_get_ssl_verify_client_once_flag();
int comssl_OpenSSL_get_ssl_verify_client_once_flag();
int comssl_get_ssl_mode_enable_partial_write_flag();
int comssl_OpenSSL_get_ssl_mode_enable_partial_write_flag();
int comssl_get_ssl_mode_accept_moving_write_buffer_flag();
int comssl_OpenSSL_get_ssl_mode_accept_moving_write_buffer_flag();
int comssl_get_ssl_mode_auto_retry_flag();
int comssl_OpenSSL_get_ssl_mode_auto_retry_flag();
unsigned long comssl_get_ssl_op_single_dh_use_flag();
unsigned long comssl_OpenSSL_get_ssl_op_single_dh_use_flag();
unsigned long comssl_get_ssl_op_ephemeral_rsa_flag();
unsigned long comssl_OpenSSL_get_ssl_op_ephemeral_rsa_flag();
unsigned long comssl_get_ssl_op_no_sslv2_flag();
unsigned long comssl_OpenSSL_get_ssl_op_no_sslv2_flag();
unsigned long comssl_get_ssl_op_no_sslv3_flag();
unsigned long comssl_OpenSSL_get_ssl_op_no_sslv3_flag();
unsigned long comssl_get_ssl_op_no_tlsv1_flag();
unsigned long comssl_OpenSSL_get_ssl_op_no_tlsv1_flag();
unsigned long comssl_get_ssl_op_no_tlsv1_1_flag();
unsigned long comssl_OpenSSL_get_ssl_op_no_tlsv1_1_flag();
unsigned long comssl_get_ssl_op_no_renegotiation_flag();
unsigned long comssl_OpenSSL_get_ssl_op_no_renegotiation_flag();
