// ZizuvaZIZ public-key operations: RSA key pairs in the key handle, X.509
// certificate and PKCS#10 request wrappers, BIOs, PEM forms on streams, BIOs
// and texts, and recipes for self-signed and CA-issued certificates.
//
// Conventions of comssl.h: comssl_<op> checks its arguments and calls its
// library twin comssl_OpenSSL_<op>; an error record is returned on failure.
#pragma once

#include <cstdint>
#include <cstdio>

#include <openssl/bio.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include "comssl/comssl_crypto.h"

struct errinfo;

// Key type numbers (EVP_PKEY_RSA, EVP_PKEY_DSA).
constexpr int COMSSL_PKEY_RSA = 6;
constexpr int COMSSL_PKEY_DSA = 116;

// Validity of the certificates made here, in seconds since 1970.
constexpr uint32_t COMSSL_CERT_NOT_AFTER = 2147397247;     // 2038-01-18 03:14:07 UTC
constexpr uint32_t COMSSL_CSR_CERT_NOT_BEFORE = 31536000;  // 1971-01-01 00:00:00 UTC

// Certificate wrapper (zeroed allocation).
struct comssl_cert_t {
    X509 *x509;         // owned; a new wrapper holds an empty certificate, serial 0
    X509_NAME *name;    // owned; a name under construction, absent when none
    X509_STORE *store;  // not owned; a TLS context's store (comssl_ssl_ctx_get_cert_store)
};

// Signing-request wrapper.
struct comssl_certreq_t {
    X509_REQ *req;  // owned
};

// Serial numbers of issued certificates.
typedef int64_t (*comssl_serial_provider_t)();

// ---- key pairs ----
errinfo *comssl_evp_pkey_init(comssl_evp_t *handle);
errinfo *comssl_OpenSSL_evp_pkey_init(comssl_evp_t *handle);
errinfo *comssl_evp_generate_rsa_key(comssl_evp_t *handle, unsigned bits);
errinfo *comssl_OpenSSL_evp_generate_rsa_key(comssl_evp_t *handle, unsigned bits);
errinfo *comssl_evp_pkey_get_type(comssl_evp_t *handle, int *type);
errinfo *comssl_OpenSSL_evp_pkey_get_type(comssl_evp_t *handle, int *type);
int comssl_get_RSA_algo();
int comssl_OpenSSL_get_RSA_algo();
int comssl_get_DSA_algo();
int comssl_OpenSSL_get_DSA_algo();
errinfo *comssl_evp_set_dsa_digest(comssl_evp_t *handle);
errinfo *comssl_OpenSSL_evp_set_dsa_digest(comssl_evp_t *handle);
errinfo *comssl_evp_set_rsa_digest(comssl_evp_t *handle, int selector);
errinfo *comssl_OpenSSL_evp_set_rsa_digest(comssl_evp_t *handle, int selector);

// ---- certificate wrappers ----
errinfo *comssl_cert_new(comssl_cert_t **cert);
errinfo *comssl_OpenSSL_cert_new(comssl_cert_t **cert);
// The name under construction is released by the caller first.
void comssl_cert_free(comssl_cert_t *cert);
void comssl_OpenSSL_cert_free(comssl_cert_t *cert);
errinfo *comssl_cert_name_new(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_name_new(comssl_cert_t *cert);
errinfo *comssl_cert_name_free(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_name_free(comssl_cert_t *cert);
errinfo *comssl_cert_set_sslcert(comssl_cert_t *cert, X509 *x509);
errinfo *comssl_OpenSSL_set_sslcert(comssl_cert_t *cert, X509 *x509);
errinfo *comssl_cert_name_entry_add_by_nid(comssl_cert_t *cert, const unsigned char *bytes, int nid,
                                           int length);
errinfo *comssl_OpenSSL_cert_name_entry_add_by_nid(comssl_cert_t *cert, const unsigned char *bytes,
                                                   int nid, int length);
// The value is the text after the first "CN=" ("OU=", ...) when it holds
// one, else the whole text.
errinfo *comssl_cert_name_entry_add_common_name(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_common_name(comssl_cert_t *cert, const char *text);
errinfo *comssl_cert_name_entry_add_organization_unit(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_organization_unit(comssl_cert_t *cert,
                                                              const char *text);
errinfo *comssl_cert_name_entry_add_organization(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_organization(comssl_cert_t *cert, const char *text);
errinfo *comssl_cert_name_entry_add_locality(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_locality(comssl_cert_t *cert, const char *text);
errinfo *comssl_cert_name_entry_add_state(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_state(comssl_cert_t *cert, const char *text);
errinfo *comssl_cert_name_entry_add_country_name(comssl_cert_t *cert, const char *text);
errinfo *comssl_OpenSSL_cert_name_entry_add_country_name(comssl_cert_t *cert, const char *text);
errinfo *comssl_cert_set_subject_name(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_set_subject_name(comssl_cert_t *cert);
errinfo *comssl_cert_set_issuer_name(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_set_issuer_name(comssl_cert_t *cert);
// One-line form, e.g. /C=US/O=x/CN=y.
errinfo *comssl_cert_get_subject_name(comssl_cert_t *cert, char *buffer, int size);
errinfo *comssl_OpenSSL_cert_get_subject_name(comssl_cert_t *cert, char *buffer, int size);
errinfo *comssl_cert_get_issuer_name(comssl_cert_t *cert, char *buffer, int size);
errinfo *comssl_OpenSSL_cert_get_issuer_name(comssl_cert_t *cert, char *buffer, int size);
// The output holds at least EVP_MAX_MD_SIZE (64) bytes.
errinfo *comssl_cert_get_fingerprint(comssl_cert_t *cert, const char *digest, unsigned char *output,
                                     unsigned *length);
errinfo *comssl_OpenSSL_cert_get_fingerprint(comssl_cert_t *cert, const char *digest,
                                             unsigned char *output, unsigned *length);
errinfo *comssl_cert_set_x509_version(comssl_cert_t *cert, long version);
errinfo *comssl_OpenSSL_cert_set_x509_version(comssl_cert_t *cert, long version);
errinfo *comssl_cert_set_ca(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_set_ca(comssl_cert_t *cert);
errinfo *comssl_cert_is_ca(comssl_cert_t *cert, int *is_ca);
errinfo *comssl_OpenSSL_cert_is_ca(comssl_cert_t *cert, int *is_ca);
// Installs the provider (absent: random serial numbers) and returns it.
comssl_serial_provider_t comssl_cert_set_serial_number_provider(comssl_serial_provider_t provider);
comssl_serial_provider_t comssl_OpenSSL_cert_set_serial_number_provider(
    comssl_serial_provider_t provider);
errinfo *comssl_cert_assign_x509_serial(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_assign_x509_serial(comssl_cert_t *cert);
errinfo *comssl_cert_sign(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_OpenSSL_cert_sign(comssl_cert_t *cert, comssl_evp_t *key);
// Seconds since 1970, read as a signed 32-bit time.
errinfo *comssl_cert_set_not_after(comssl_cert_t *cert, unsigned seconds);
errinfo *comssl_OpenSSL_cert_set_not_after(comssl_cert_t *cert, unsigned seconds);
errinfo *comssl_cert_set_not_before(comssl_cert_t *cert, unsigned seconds);
errinfo *comssl_OpenSSL_cert_set_not_before(comssl_cert_t *cert, unsigned seconds);
// Not before = now; the seconds are not looked at.
errinfo *comssl_cert_set_not_before_new(comssl_cert_t *cert, unsigned seconds);
errinfo *comssl_OpenSSL_cert_set_not_before_new(comssl_cert_t *cert, unsigned seconds);
// OpenSSL's text form, e.g. "Jan 18 03:14:07 2038 GMT".
errinfo *comssl_cert_get_not_after(comssl_cert_t *cert, char *buffer, unsigned size);
errinfo *comssl_OpenSSL_cert_get_not_after(comssl_cert_t *cert, char *buffer, unsigned size);
errinfo *comssl_cert_get_not_before(comssl_cert_t *cert, char *buffer, unsigned size);
errinfo *comssl_OpenSSL_cert_get_not_before(comssl_cert_t *cert, char *buffer, unsigned size);
errinfo *comssl_cert_set_pubkey(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_OpenSSL_cert_set_pubkey(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_cert_store_add_cert(comssl_cert_t *cert);
errinfo *comssl_OpenSSL_cert_store_add_cert(comssl_cert_t *cert);
errinfo *comssl_cert_verify(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_OpenSSL_cert_verify(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_cert_check_rsa_key(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_OpenSSL_cert_check_rsa_key(comssl_cert_t *cert, comssl_evp_t *key);
errinfo *comssl_obj_txt2nid(const char *name, int *nid);
errinfo *comssl_OpenSSL_OBJ_txt2nid(const char *name, int *nid);
errinfo *comssl_get_num_bits_from_cert(comssl_cert_t *cert, int *bits);
errinfo *comssl_OpenSSL_cert_get_num_bits(comssl_cert_t *cert, int *bits);
// 1000, 1010 or 1020 for RSA with SHA-1, SHA-256 or SHA-512.
errinfo *comssl_cert_get_signalg(comssl_cert_t *cert, int *selector);
errinfo *comssl_OpenSSL_cert_get_signalg(comssl_cert_t *cert, int *selector);

// ---- signing requests ----
errinfo *comssl_certreq_new(comssl_certreq_t **req);
errinfo *comssl_OpenSSL_certreq_new(comssl_certreq_t **req);
void comssl_certreq_free(comssl_certreq_t *req);
void comssl_OpenSSL_certreq_free(comssl_certreq_t *req);
errinfo *comssl_certreq_sign(comssl_certreq_t *req, comssl_evp_t *key);
errinfo *comssl_OpenSSL_certreq_sign(comssl_certreq_t *req, comssl_evp_t *key);
errinfo *comssl_certreq_get_subject_name(comssl_certreq_t *req, char *buffer, unsigned size);
errinfo *comssl_OpenSSL_certreq_get_subject_name(comssl_certreq_t *req, char *buffer,
                                                 unsigned size);
errinfo *comssl_certreq_get_pubkey(comssl_certreq_t *req, comssl_evp_t **key);
errinfo *comssl_OpenSSL_certreq_get_pubkey(comssl_certreq_t *req, comssl_evp_t **key);
// One commonName entry holding the text unchanged.
errinfo *comssl_certreq_set_subject_name(comssl_certreq_t *req, const char *text);
errinfo *comssl_OpenSSL_certreq_set_subject_name(comssl_certreq_t *req, const char *text);
errinfo *comssl_certreq_set_pubkey(comssl_certreq_t *req, comssl_evp_t *key);
errinfo *comssl_OpenSSL_certreq_set_pubkey(comssl_certreq_t *req, comssl_evp_t *key);
errinfo *comssl_certreq_set_version(comssl_certreq_t *req, long version);
errinfo *comssl_OpenSSL_certreq_set_x509_version(comssl_certreq_t *req, long version);

// ---- BIOs ----
errinfo *comssl_bio_s_mem(const BIO_METHOD **method);
errinfo *comssl_OpenSSL_bio_s_mem(const BIO_METHOD **method);
errinfo *comssl_bio_new(const BIO_METHOD *method, BIO **bio);
errinfo *comssl_OpenSSL_bio_new(const BIO_METHOD *method, BIO **bio);
errinfo *comssl_bio_free(BIO *bio);
errinfo *comssl_OpenSSL_bio_free(BIO *bio);
// Read-only BIO over the caller's data; length -1: up to the terminator.
errinfo *comssl_bio_new_mem_buf(const void *data, int length, BIO **bio);
errinfo *comssl_OpenSSL_bio_new_mem_buf(const void *data, int length, BIO **bio);
errinfo *comssl_bio_new_socket(int sock, int close_flag, BIO **bio);
errinfo *comssl_OpenSSL_bio_new_socket(int sock, int close_flag, BIO **bio);
errinfo *comssl_bio_get_mem_data(BIO *bio, char **data, long *length);
errinfo *comssl_OpenSSL_bio_get_mem_data(BIO *bio, char **data, long *length);
errinfo *comssl_bio_read(BIO *bio, void *buffer, int length, int *count);
errinfo *comssl_OpenSSL_bio_read(BIO *bio, void *buffer, int length, int *count);
errinfo *comssl_bio_write(BIO *bio, const void *data, int length, int *count);
errinfo *comssl_OpenSSL_bio_write(BIO *bio, const void *data, int length, int *count);
errinfo *comssl_bio_set_mem_eof_return(BIO *bio, int value);
errinfo *comssl_OpenSSL_bio_set_mem_eof_return(BIO *bio, int value);
int comssl_bio_should_retry(BIO *bio);
int comssl_OpenSSL_bio_should_retry(BIO *bio);
int comssl_bio_should_read(BIO *bio);
int comssl_OpenSSL_bio_should_read(BIO *bio);
int comssl_bio_should_write(BIO *bio);
int comssl_OpenSSL_bio_should_write(BIO *bio);
int comssl_bio_should_io_special(BIO *bio);
int comssl_OpenSSL_bio_should_io_special(BIO *bio);

// ---- PEM on streams and BIOs ----
// Private keys are written as unencrypted RSA keys; other key types are refused.
// The stream variant narrows a regular file to owner-only access first.
errinfo *comssl_pem_write_bio_privatekey(BIO *bio, comssl_evp_t *key);
errinfo *comssl_OpenSSL_pem_write_bio_privatekey(BIO *bio, comssl_evp_t *key);
errinfo *comssl_pem_write_privatekey(FILE *fp, comssl_evp_t *key);
errinfo *comssl_OpenSSL_pem_write_privatekey(FILE *fp, comssl_evp_t *key);
errinfo *comssl_pem_write_bio_cert(BIO *bio, comssl_cert_t *cert);
errinfo *comssl_OpenSSL_pem_write_bio_cert(BIO *bio, comssl_cert_t *cert);
errinfo *comssl_pem_write_bio_certreq(BIO *bio, comssl_certreq_t *req);
errinfo *comssl_OpenSSL_pem_write_bio_certreq(BIO *bio, comssl_certreq_t *req);
errinfo *comssl_pem_read_bio_cert(BIO *bio, comssl_cert_t **cert);
errinfo *comssl_OpenSSL_pem_read_bio_cert(BIO *bio, comssl_cert_t **cert);
errinfo *comssl_pem_read_cert(FILE *fp, comssl_cert_t **cert);
errinfo *comssl_OpenSSL_pem_read_cert(FILE *fp, comssl_cert_t **cert);
errinfo *comssl_pem_read_bio_certreq(BIO *bio, comssl_certreq_t **req);
errinfo *comssl_OpenSSL_pem_read_bio_certreq(BIO *bio, comssl_certreq_t **req);
errinfo *comssl_pem_read_certreq(FILE *fp, comssl_certreq_t **req);
errinfo *comssl_OpenSSL_pem_read_certreq(FILE *fp, comssl_certreq_t **req);
// Only unencrypted keys (no pass-phrase callback).
errinfo *comssl_pem_read_bio_privatekey(BIO *bio, comssl_evp_t **key);
errinfo *comssl_OpenSSL_pem_read_bio_privatekey(BIO *bio, comssl_evp_t **key);
errinfo *comssl_pem_read_privatekey(FILE *fp, comssl_evp_t **key);
errinfo *comssl_OpenSSL_pem_read_privatekey(FILE *fp, comssl_evp_t **key);

// ---- PEM texts (the caller frees texts with free) ----
errinfo *comssl_pem_encode_privkey(comssl_evp_t *key, char **text);
errinfo *comssl_pem_encode_cert(comssl_cert_t *cert, char **text);
errinfo *comssl_pem_encode_certreq(comssl_certreq_t *req, char **text);
errinfo *comssl_pem_decode_cert(const char *text, comssl_cert_t **cert);
errinfo *comssl_pem_decode_privkey(const char *text, comssl_evp_t **key);
errinfo *comssl_pem_decode_certreq(const char *text, comssl_certreq_t **req);
// *text must be absent on entry.
errinfo *comssl_load_pem_cert_from_file(const char *path, char **text);
// *key_text and *cert_text must be absent on entry; cert_text may itself be
// absent, else a self-signed certificate for common_name is made too.
errinfo *comssl_load_pem_privkey_from_filev2(const char *path, const char *common_name,
                                             char **key_text, int selector, char **cert_text);
errinfo *comssl_load_pem_privkey_from_file(const char *path, const char *common_name,
                                           char **key_text, char **cert_text);

// ---- recipes ----
// Self-signed: serial 0, not before now, not after COMSSL_CERT_NOT_AFTER.
errinfo *comssl_create_cert_from_privkeyv2(const char *common_name, comssl_evp_t *key, int selector,
                                           comssl_cert_t **cert);
errinfo *comssl_create_cacert_from_privkeyv2(const char *common_name, comssl_evp_t *key,
                                             int selector, comssl_cert_t **cert);
// With the default subject (OU, O, L, ST, C) after the commonName.
errinfo *comssl_create_cert_from_privkeyv3(const char *common_name, comssl_evp_t *key, int selector,
                                           comssl_cert_t **cert);
errinfo *comssl_create_cert_from_privkey(const char *common_name, comssl_evp_t *key,
                                         comssl_cert_t **cert);
errinfo *comssl_create_cert_from_csrv2(const char *request, comssl_evp_t *ca_key,
                                       comssl_cert_t *ca_cert, int selector, comssl_cert_t **cert);
errinfo *comssl_create_cert_from_csr(const char *request, comssl_evp_t *ca_key,
                                     comssl_cert_t *ca_cert, comssl_cert_t **cert);
errinfo *comssl_create_csr_from_privkey(const char *common_name, comssl_evp_t *key,
                                        comssl_certreq_t **req);
errinfo *comssl_create_privkey_and_certv2(const char *common_name, char **key_text,
                                          char **cert_text, int bits, int selector);
errinfo *comssl_create_privkey_and_cacertv2(const char *common_name, char **key_text,
                                            char **cert_text, int bits, int selector);
errinfo *comssl_create_privkey_and_certv3(const char *common_name, char **key_text,
                                          char **cert_text, int bits, int selector);
errinfo *comssl_create_privkey_and_cert(const char *common_name, char **key_text, char **cert_text,
                                        int bits);
errinfo *comssl_create_privkey_and_csr(const char *common_name, char **key_text, char **req_text,
                                       int bits);
errinfo *comssl_verify_cert_and_privkey(const char *cert_text, const char *key_text);
errinfo *comssl_get_pem_keylen_from_cert(const char *cert_text, int *bits);
