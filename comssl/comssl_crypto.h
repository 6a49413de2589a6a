// ZizuvaZIZ symmetric operations: digests by algorithm name and their text
// forms, HMAC-SHA1, the cipher handle, AES key objects with whole-buffer
// AES-CBC that chains the IV from call to call, and PBKDF2-HMAC-SHA1.
#pragma once

#include <cstddef>

#include <openssl/types.h>

struct errinfo;
struct val;

// Key and cipher handle (zeroed by comssl_evp_new).
struct comssl_evp_t {
    EVP_PKEY *pkey;              // key pair
    EVP_CIPHER_CTX *cipher_ctx;  // running cipher operation, absent when none runs
    const EVP_CIPHER *cipher;    // cipher of the running operation (AES-128-CBC)
    const EVP_MD *sign_md;       // digest for signing with pkey
};

// Digest handle.
struct comssl_digest_t {
    EVP_MD_CTX *md_ctx;
    const EVP_MD *md;
};

// HMAC-SHA1 holder; ctx is absent until comssl_hmac_ctx_init. An init with
// the key the context already holds only rewinds it (no new key set-up).
struct comssl_hmac_t {
    EVP_MAC_CTX *ctx;
    unsigned char *key;  // copy of the key ctx holds, absent when none
    unsigned keylen;
};

// AES key object. The buffer operations keep a keyed cipher context per
// direction, made on first use; a call that finds them in use by another
// thread runs on a context of its own.
struct comssl_encrypt_key_t {
    int kind;                 // 0: 256-bit key, 1: 128-bit key; others are refused
    unsigned char *key;       // owned copy of the key bytes
    int bits;                 // 128: AES-128-CBC, otherwise AES-256-CBC
    EVP_CIPHER_CTX *enc_ctx;  // keyed for encryption, absent until used
    EVP_CIPHER_CTX *dec_ctx;  // keyed for decryption, absent until used
    int busy;                 // taken while a call runs on the kept contexts
    // The block each kept context chains from; a call with another IV
    // corrects its first block instead of restarting the context.
    unsigned char enc_chain[16];
    unsigned char dec_chain[16];
};

constexpr int COMSSL_SIGNALG_SHA1 = 1000;
constexpr int COMSSL_SIGNALG_SHA256 = 1010;
constexpr int COMSSL_SIGNALG_SHA512 = 1020;

// Digests.
errinfo *comssl_digest_evp_new(comssl_digest_t **handle);
void comssl_digest_evp_free(comssl_digest_t *handle);
void comssl_OpenSSL_digest_evp_free(comssl_digest_t *handle);
errinfo *comssl_digest_evp_init(comssl_digest_t *handle, const char *algorithm);
errinfo *comssl_OpenSSL_digest_evp_init(comssl_digest_t *handle, const char *algorithm);
errinfo *comssl_digest_evp_update(comssl_digest_t *handle, const void *data, int length);
errinfo *comssl_OpenSSL_digest_evp_update(comssl_digest_t *handle, const void *data, int length);
// The output holds at least comssl_get_evp_max_mdsize() bytes.
errinfo *comssl_digest_evp_final(comssl_digest_t *handle, unsigned char *output, unsigned *length);
errinfo *comssl_OpenSSL_digest_evp_final(comssl_digest_t *handle, unsigned char *output,
                                         unsigned *length);
int comssl_get_evp_max_mdsize();
int comssl_OpenSSL_get_evp_max_mdsize();
int comssl_signalg_supported(int selector);
int comssl_OpenSSL_signalg_supported(int selector);
errinfo *comssl_bin_to_digest(const void *data, int length, const char *algorithm,
                              unsigned char *output, unsigned *outlen);
errinfo *comssl_text_to_digest(const char *text, const char *algorithm, unsigned char *output,
                               unsigned *outlen);
errinfo *comssl_bin_to_digesthex(const void *data, int length, const char *algorithm, int grouped,
                                 char *text, size_t size);
errinfo *comssl_text_to_digesthex(const char *text, const char *algorithm, int grouped, char *out,
                                  size_t size);
errinfo *comssl_digest_to_hex(const unsigned char *digest, unsigned length, const char *algorithm,
                              int grouped, char *text, size_t size);
errinfo *comssl_vallist_to_digest(const val *list, const char *algorithm, int salted,
                                  unsigned char *output, unsigned *outlen);

// HMAC-SHA1.
errinfo *comssl_hmac_new(comssl_hmac_t **holder);
void comssl_hmac_free(comssl_hmac_t *holder);
void comssl_OpenSSL_hmac_free(comssl_hmac_t *holder);
errinfo *comssl_hmac_ctx_init(comssl_hmac_t *holder);
errinfo *comssl_OpenSSL_hmac_ctx_init(comssl_hmac_t *holder);
errinfo *comssl_hmac_init(comssl_hmac_t *holder, const void *key, unsigned keylen);
errinfo *comssl_OpenSSL_hmac_init(comssl_hmac_t *holder, const void *key, unsigned keylen);
errinfo *comssl_hmac_update(comssl_hmac_t *holder, const void *data, size_t length);
errinfo *comssl_OpenSSL_hmac_update(comssl_hmac_t *holder, const void *data, size_t length);
// The output holds at least 20 bytes.
errinfo *comssl_hmac_final(comssl_hmac_t *holder, unsigned char *output, unsigned *length);
errinfo *comssl_OpenSSL_hmac_final(comssl_hmac_t *holder, unsigned char *output, unsigned *length);

// Cipher handle (AES-128-CBC with block padding).
errinfo *comssl_evp_new(comssl_evp_t **handle);
void comssl_evp_free(comssl_evp_t *handle);
void comssl_OpenSSL_evp_free(comssl_evp_t *handle);
// direction: 1 encrypt, 0 decrypt; the IV length is not looked at.
errinfo *comssl_evp_cipher_init(comssl_evp_t *handle, const unsigned char *key, int keylen,
                                const unsigned char *iv, int ivlen, int direction);
errinfo *comssl_OpenSSL_evp_cipher_init(comssl_evp_t *handle, const unsigned char *key, int keylen,
                                        const unsigned char *iv, int ivlen, int direction);
errinfo *comssl_evp_cipher_update(comssl_evp_t *handle, unsigned char *output, int *outlen,
                                  const unsigned char *input, int inlen);
errinfo *comssl_OpenSSL_evp_cipher_update(comssl_evp_t *handle, unsigned char *output, int *outlen,
                                          const unsigned char *input, int inlen);
errinfo *comssl_evp_cipher_final(comssl_evp_t *handle, unsigned char *output, int *outlen);
errinfo *comssl_OpenSSL_evp_cipher_final(comssl_evp_t *handle, unsigned char *output, int *outlen);

// AES key objects and buffer encryption.
errinfo *comssl_encrypt_key_new(comssl_encrypt_key_t **key);
errinfo *comssl_encrypt_key_free(comssl_encrypt_key_t *key);
errinfo *comssl_OpenSSL_encrypt_key_free(comssl_encrypt_key_t *key);
errinfo *comssl_set_encrypt_key(const unsigned char *bytes, int length, int bits,
                                comssl_encrypt_key_t *key);
errinfo *comssl_OpenSSL_set_encrypt_key(const unsigned char *bytes, int length, int bits,
                                        comssl_encrypt_key_t *key);
errinfo *comssl_set_decrypt_key(const unsigned char *bytes, int length, int bits,
                                comssl_encrypt_key_t *key);
errinfo *comssl_OpenSSL_set_decrypt_key(const unsigned char *bytes, int length, int bits,
                                        comssl_encrypt_key_t *key);
// iv: 16 bytes, in and out (the CBC chain continues across calls).
// length: in the output's capacity, out the bytes produced.
errinfo *comssl_encrypt_data(const unsigned char *input, int inlen, unsigned char *iv, int ivlen,
                             unsigned char *output, unsigned *length,
                             const comssl_encrypt_key_t *key);
errinfo *comssl_OpenSSL_encrypt_data(const unsigned char *input, int inlen, unsigned char *iv,
                                     int ivlen, unsigned char *output, unsigned *length,
                                     const comssl_encrypt_key_t *key);
errinfo *comssl_decrypt_data(const unsigned char *input, int inlen, unsigned char *iv, int ivlen,
                             unsigned char *output, unsigned *length,
                             const comssl_encrypt_key_t *key);
errinfo *comssl_OpenSSL_decrypt_data(const unsigned char *input, int inlen, unsigned char *iv,
                                     int ivlen, unsigned char *output, unsigned *length,
                                     const comssl_encrypt_key_t *key);

// Key derivation.
errinfo *comssl_generate_key_pkcs5_hmac_sha1(const char *pass, int passlen,
                                             const unsigned char *salt, int saltlen, int iterations,
                                             int keylen, unsigned char *output);
errinfo *comssl_OpenSSL_generate_key_pkcs5_hmac_sha1(const char *pass, int passlen,
                                                     const unsigned char *salt, int saltlen,
                                                     int iterations, int keylen,
                                                     unsigned char *output);
