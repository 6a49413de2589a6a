// The AES wrapper of sections (type 0x1900, AES-256-CBC chained through a
// file's sections) and its keys: the process-wide key callback, the save
// key (the server's data-zone key) and the restore cache of keys found by
// their 20-byte digest (SHA-1 of the key and 4321 zero bytes).
//
// Saves never fall back to a built-in key: without a key the file fails.
// A fallback key is used only when configured (aes_set_fallback_key or the
// QVR_AES_FALLBACK_KEY setting), and then for reading only. No key byte
// reaches a message or debug line.
#pragma once

#include <cstdint>

struct asdf_hdr;
struct errinfo;
struct fhandle_t;
struct qj_mutex;

constexpr uint32_t ASDF_AES_TYPE = 0x1900;
constexpr int AES_KEY_BYTES = 32;
constexpr int AES_DIGEST_BYTES = 20;
// Setting that names the fallback key text (33 printable characters, the
// first 32 the key) that reads old sections written under it.
constexpr const char *QVR_AES_FALLBACK_KEY_ENV = "QVR_AES_FALLBACK_KEY";

// Key callback: mode 1 encrypt (fills key and digest), 0 decrypt (finds the
// key of digest). Non-zero when it supplied a key.
typedef int (*aes_key_fn)(fhandle_t *f, unsigned char *key, int version, unsigned char *digest,
                          int mode);

// Wrap operation of the AES descriptor. Absent with the section left as it
// is when encryption at rest is disabled (message 209448); absent with
// f->status ERROR when it must not go on in clear (no key, status of
// encryption at rest unknown, cipher failure). out's length field gives the
// room: P + 32 bytes are needed.
asdf_hdr *asdf_aesasm_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
// Unwrap operation of the 0x1900 entry; absent with f->status raised to
// WARNING for a wrong key or a length mismatch.
asdf_hdr *asdf_aesasm_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);

// Installs the process-wide key callback; returns the previous one.
aes_key_fn set_aes_user_encryption_key(aes_key_fn fn);
int aes_get_key(fhandle_t *f, unsigned char *key, int version, unsigned char *digest, int mode);
// Save key: the data-zone key and its digest, fetched once per process from
// the calling thread's server (qvr_datazone_key; the nocache form fetches
// every time). 0 with the last error EINVAL for a version other than 1 or a
// mode other than 1; 0 after message 101638 when the key cannot be fetched,
// also in a server-independent session, which has none.
int aes_encrypt_key(fhandle_t *f, unsigned char *key, int version, unsigned char *digest, int mode);
int aes_encrypt_key_nocache(fhandle_t *f, unsigned char *key, int version, unsigned char *digest,
                            int mode);
// Restore key of digest from the cache (filled once with the default pass
// phrase's key and the data-zone key). 0 with EINVAL before aes_key_init,
// for a version other than 1 or a mode other than 0; 0 when no key matches.
int aes_decrypt_key(fhandle_t *f, unsigned char *key, int version, unsigned char *digest, int mode);
int aes_decrypt_key_nocache(fhandle_t *f, unsigned char *key, int version, unsigned char *digest,
                            int mode);
// The cache mutex, made on the first call; absent when it cannot be made.
qj_mutex *aes_key_init();
// Adds the key of a pass phrase at the head of the cache; absent or empty
// phrases, and keys whose digest cannot be made, are not added.
void aes_add_key(const char *pass_phrase);
// SHA-1 of the 32 key bytes and 4321 zero bytes into digest (20 bytes).
errinfo *aes_user_key_2_sha_digest(const unsigned char *key, unsigned char *digest);

// Sets the fallback key text (absent: back to the QVR_AES_FALLBACK_KEY
// setting); a text shorter than 32 bytes configures none.
void aes_set_fallback_key(const char *text);
// Empties the restore cache and the save key cache (tests, re-login).
void aes_reset_caches();
