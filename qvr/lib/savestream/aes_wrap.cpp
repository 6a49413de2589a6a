// The AES section wrapper (AES-256-CBC chained through a file) and its save and restore keys.
#include "qvr/lib/savestream/aes_wrap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <openssl/crypto.h>

#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjobject.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/passphrase.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Count of zero bytes hashed after a key to form its digest. Sections carry that digest to name
// their key, so another value here would stop the digests in sections already written from
// matching any key.
constexpr int Zero_tail = 4321;
// Compared with a section's digest on restore: a section whose digest is all zeros names no key,
// so neither the callback nor the fallback is asked for one.
const unsigned char Zero_digest[AES_DIGEST_BYTES] = {};

// Node of the restore cache, a singly linked list that owns its entries. The digest is what
// lookups match and the key is what they hand back.
struct key_entry {
    key_entry *next;
    unsigned char key[AES_KEY_BYTES];
    unsigned char digest[AES_DIGEST_BYTES];
};

// Supplies keys to both directions, with mode 1 when wrapping and mode 0 when unwrapping. While it
// is null, a wrap that needs a key fails the file, and an unwrap goes straight on to the fallback
// key.
aes_key_fn Key_callback = nullptr;

// Save key cache.
std::mutex Save_lock;
// True only while Save_key and Save_digest hold a matching pair left by a cached fetch. All three
// are touched under Save_lock.
bool Save_loaded = false;
unsigned char Save_key[AES_KEY_BYTES];
unsigned char Save_digest[AES_DIGEST_BYTES];

// Restore cache: guarded by Cache_mutex for filling, rebuilding and lookups.
qj_mutex *Cache_mutex = nullptr;
// Guards the creation of Cache_mutex. Until aes_key_init has run the mutex is null and decrypt_key
// refuses each request.
std::once_flag Cache_once;
key_entry *Cache = nullptr;
// Says that the default phrase and the data-zone key have been tried, not that the list holds
// anything. aes_add_key can fill the list while this is still false.
bool Cache_loaded = false;

// Fallback key: configured only through the setting or aes_set_fallback_key.
std::mutex Fallback_lock;
// Set by a non-null text, even one too short to use; the environment setting is then ignored until
// aes_set_fallback_key(nullptr) hands control back to it.
bool Fallback_set_by_call = false;
bool Fallback_have = false;
unsigned char Fallback_key[AES_KEY_BYTES];
unsigned char Fallback_digest[AES_DIGEST_BYTES];
// Built on first use from Fallback_key and owned here. Files only borrow it, with aes_key_owned
// set to 0.
comssl_encrypt_key_t *Fallback_dec = nullptr;

void post(errinfo *err)
{
    if (err)
        msg_post(MSG_STDERR, err);
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// The server's data-zone key. A server-independent session has none:
// qvr_datazone_key then answers success and leaves the buffer alone, which
// must not pass for a key.
errinfo *fetch_datazone(unsigned char *key)
{
    if (get_qvr_t_varp()->server_independent)
        return msg_create(0, 12000, "a server-independent session has no data-zone key");
    return qvr_datazone_key(key);
}

// Returns a handle the caller owns, or null with the reason in *err. A handle that was allocated
// but refused its key is freed here, so callers need only test the result.
comssl_encrypt_key_t *make_key(const unsigned char *bytes, bool decrypt, errinfo **err)
{
    comssl_encrypt_key_t *k = nullptr;
    *err = comssl_encrypt_key_new(&k);
    if (!*err)
        *err = decrypt ? comssl_set_decrypt_key(bytes, AES_KEY_BYTES, 256, k)
                       : comssl_set_encrypt_key(bytes, AES_KEY_BYTES, 256, k);
    if (*err && k) {
        comssl_encrypt_key_free(k);
        k = nullptr;
    }
    return k;
}

// The configured fallback key's decryption handle and digest, or false.
bool fallback_key(comssl_encrypt_key_t **dec, unsigned char *digest)
{
    // Held through reading the setting, hashing and building the handle, so two threads cannot
    // both build Fallback_dec.
    std::lock_guard<std::mutex> hold(Fallback_lock);
    if (!Fallback_set_by_call && !Fallback_have) {
        const char *text = std::getenv(QVR_AES_FALLBACK_KEY_ENV);
        // The text's own bytes are the key, with no derivation as for pass phrases. Characters
        // past AES_KEY_BYTES are ignored, and a shorter text counts as no key, so the setting is
        // looked at again on the next call.
        if (text && std::strlen(text) >= AES_KEY_BYTES) {
            std::memcpy(Fallback_key, text, AES_KEY_BYTES);
            Fallback_have = aes_user_key_2_sha_digest(Fallback_key, Fallback_digest) == nullptr;
        }
    }
    if (!Fallback_have)
        return false;
    if (!Fallback_dec) {
        errinfo *err = nullptr;
        Fallback_dec = make_key(Fallback_key, true, &err);
        if (!Fallback_dec)
            return false;
    }
    *dec = Fallback_dec;
    std::memcpy(digest, Fallback_digest, AES_DIGEST_BYTES);
    return true;
}

// The caller holds Cache_mutex. When memory runs out the key is dropped without a message and
// later lookups just miss it. Duplicates are not filtered: the newer entry, at the head, is found
// first.
void cache_push(const unsigned char *key, const unsigned char *digest)
{
    key_entry *e = new (std::nothrow) key_entry;
    if (!e)
        return;
    std::memcpy(e->key, key, AES_KEY_BYTES);
    std::memcpy(e->digest, digest, AES_DIGEST_BYTES);
    e->next = Cache;
    Cache = e;
}

// Also discards keys added through aes_add_key. Clearing Cache_loaded makes the next load_locked
// bring back only the default phrase's key and the data-zone key.
void cache_free()
{
    while (Cache) {
        key_entry *e = Cache;
        Cache = e->next;
        // A plain memset just before the delete could be optimised away; OPENSSL_cleanse is not.
        OPENSSL_cleanse(e->key, sizeof e->key);
        delete e;
    }
    Cache_loaded = false;
}

// Derives a key from the phrase and files it under its digest; the caller holds Cache_mutex. A
// null or empty phrase is skipped, which lets load_locked pass the default phrase on unchecked.
void add_key_locked(const char *phrase)
{
    if (!phrase || !*phrase)
        return;
    unsigned char key[AES_KEY_BYTES];
    unsigned char digest[AES_DIGEST_BYTES];
    if (get_encrypt_key32(phrase, static_cast<int>(std::strlen(phrase)), 1000, key) != 0)
        return;
    if (errinfo *err = aes_user_key_2_sha_digest(key, digest)) {
        DPRINTF(1, "\nCannot calculate digest of a key: %s", text_of(err));
    } else {
        cache_push(key, digest);
    }
    OPENSSL_cleanse(key, sizeof key);
}

// Fills the cache once (the caller holds the mutex).
void load_locked()
{
    if (Cache_loaded)
        return;
    add_key_locked(get_default_pass_phrase());
    unsigned char key[AES_KEY_BYTES];
    unsigned char digest[AES_DIGEST_BYTES];
    // Tested before fetch_datazone, which would answer such a session with an error that would
    // then be posted.
    if (get_qvr_t_varp()->server_independent) {
        // No data-zone key to add, and nothing to report.
    } else if (errinfo *err = fetch_datazone(key)) {
        post(msg_create(101638, 12000, "Cannot retrieve the datazone encryption key: %s",
                        ARGDESC_ERRSTR, text_of(err)));
    } else if (aes_user_key_2_sha_digest(key, digest) == nullptr) {
        cache_push(key, digest);
    }
    OPENSSL_cleanse(key, sizeof key);
    // Set even if the data-zone key could not be had, so the failure is posted once and not on
    // each lookup. Only cache_free allows another try.
    Cache_loaded = true;
}

// Leaves the key buffer untouched on a miss. The caller holds Cache_mutex and has loaded the
// cache.
bool lookup_locked(const unsigned char *digest, unsigned char *key)
{
    for (key_entry *e = Cache; e; e = e->next) {
        if (std::memcmp(e->digest, digest, AES_DIGEST_BYTES) == 0) {
            std::memcpy(key, e->key, AES_KEY_BYTES);
            return true;
        }
    }
    return false;
}

// Here the digest is input, naming the wanted key, so it may not be null. Wrong arguments set
// errno to EINVAL; a digest that is merely unknown returns 0 without setting it.
int decrypt_key(unsigned char *key, int version, unsigned char *digest, int mode, bool rebuild)
{
    if (!Cache_mutex || version != 1 || mode != 0 || !digest) {
        errno = EINVAL;
        return 0;
    }
    // Dropping, reloading and searching happen under one hold of the mutex, so no other thread can
    // search a half-filled list.
    qj_mutex_lock(Cache_mutex);
    if (rebuild)
        cache_free();
    load_locked();
    bool found = lookup_locked(digest, key);
    qj_mutex_unlock(Cache_mutex);
    return found ? 1 : 0;
}

// Here the digest is output and may be null, the reverse of decrypt_key. Returns 1 with the key
// copied out, or 0 after posting why the fetch or the digest failed.
int encrypt_key(unsigned char *key, int version, unsigned char *digest, int mode, bool cached)
{
    if (version != 1 || mode != 1) {
        errno = EINVAL;
        return 0;
    }
    std::lock_guard<std::mutex> hold(Save_lock);
    // Key and digest are built in locals first, so a failed fetch or digest leaves the stored pair
    // as it was.
    if (!cached || !Save_loaded) {
        unsigned char k[AES_KEY_BYTES];
        unsigned char d[AES_DIGEST_BYTES];
        if (errinfo *err = fetch_datazone(k)) {
            post(msg_create(101638, 12000, "Cannot retrieve the datazone encryption key: %s",
                            ARGDESC_ERRSTR, text_of(err)));
            return 0;
        }
        if (errinfo *err = aes_user_key_2_sha_digest(k, d)) {
            OPENSSL_cleanse(k, sizeof k);
            post(msg_create(142535, 52000,
                            "Cannot calculate digest of the datazone encryption key: %s",
                            ARGDESC_ERRSTR, text_of(err)));
            return 0;
        }
        std::memcpy(Save_key, k, AES_KEY_BYTES);
        std::memcpy(Save_digest, d, AES_DIGEST_BYTES);
        OPENSSL_cleanse(k, sizeof k);
        // An uncached call overwrites the stored pair, so it also marks it as not loaded. The next
        // cached call then fetches again instead of using the key wiped below.
        Save_loaded = cached;
    }
    std::memcpy(key, Save_key, AES_KEY_BYTES);
    if (digest)
        std::memcpy(digest, Save_digest, AES_DIGEST_BYTES);
    if (!cached)
        OPENSSL_cleanse(Save_key, sizeof Save_key);
    return 1;
}

// Only ever raises the status, so a worse one already recorded stays. Wrapping failures use this;
// unwrapping failures use raise_warning.
void fail_file(fhandle_t *f)
{
    if (f->status < ASM_ERROR)
        f->status = ASM_ERROR;
}

void raise_warning(fhandle_t *f)
{
    if (f->status < ASM_WARNING)
        f->status = ASM_WARNING;
}

// Stores the value in network byte order, so 1 becomes 00 00 00 01 on any host. memcpy is used
// because p need not be aligned.
void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

uint32_t get_be32(const unsigned char *p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

}  // namespace

// SHA-1 over the key followed by Zero_tail zero bytes. The digest buffer is written only on
// success.
errinfo *aes_user_key_2_sha_digest(const unsigned char *key, unsigned char *digest)
{
    if (!digest)
        return msg_create(142534, 55022, "digest buffer is null");
    unsigned char data[AES_KEY_BYTES + Zero_tail] = {};
    std::memcpy(data, key, AES_KEY_BYTES);
    unsigned char out[64];
    unsigned len = 0;
    errinfo *err = comssl_bin_to_digest(data, sizeof data, "SHA1", out, &len);
    // Only the key part needs wiping; the rest of the buffer is zeros.
    OPENSSL_cleanse(data, AES_KEY_BYTES);
    if (!err)
        std::memcpy(digest, out, AES_DIGEST_BYTES);
    return err;
}

// Returns the former callback so that a caller can put it back later.
aes_key_fn set_aes_user_encryption_key(aes_key_fn fn)
{
    aes_key_fn old = Key_callback;
    Key_callback = fn;
    return old;
}

void aes_set_fallback_key(const char *text)
{
    std::lock_guard<std::mutex> hold(Fallback_lock);
    // The handle was made from the former key, so it has to go; fallback_key builds one from the
    // new key when next asked.
    if (Fallback_dec) {
        comssl_encrypt_key_free(Fallback_dec);
        Fallback_dec = nullptr;
    }
    OPENSSL_cleanse(Fallback_key, sizeof Fallback_key);
    Fallback_have = false;
    Fallback_set_by_call = text != nullptr;
    if (text && std::strlen(text) >= AES_KEY_BYTES) {
        std::memcpy(Fallback_key, text, AES_KEY_BYTES);
        Fallback_have = aes_user_key_2_sha_digest(Fallback_key, Fallback_digest) == nullptr;
    }
}

// Forgets the save key and the restore list, so later requests fetch again. The two locks are
// taken one after the other, not nested. The fallback key and the callback are left as they are.
void aes_reset_caches()
{
    {
        std::lock_guard<std::mutex> hold(Save_lock);
        Save_loaded = false;
        OPENSSL_cleanse(Save_key, sizeof Save_key);
    }
    if (aes_key_init()) {
        qj_mutex_lock(Cache_mutex);
        cache_free();
        qj_mutex_unlock(Cache_mutex);
    }
}

qj_mutex *aes_key_init()
{
    std::call_once(Cache_once, [] { Cache_mutex = qj_mutex_new(); });
    return Cache_mutex;
}

// Does not mark the cache as loaded, so the first lookup still adds the default keys beside this
// one.
void aes_add_key(const char *pass_phrase)
{
    if (!pass_phrase || !*pass_phrase || !aes_key_init())
        return;
    qj_mutex_lock(Cache_mutex);
    add_key_locked(pass_phrase);
    qj_mutex_unlock(Cache_mutex);
}

int aes_encrypt_key(fhandle_t *, unsigned char *key, int version, unsigned char *digest, int mode)
{
    return encrypt_key(key, version, digest, mode, true);
}

int aes_encrypt_key_nocache(fhandle_t *, unsigned char *key, int version, unsigned char *digest,
                            int mode)
{
    return encrypt_key(key, version, digest, mode, false);
}

int aes_decrypt_key(fhandle_t *, unsigned char *key, int version, unsigned char *digest, int mode)
{
    return decrypt_key(key, version, digest, mode, false);
}

// Rebuilds the list on each call, so a changed data-zone key is picked up, and a failure to fetch
// it is posted each time.
int aes_decrypt_key_nocache(fhandle_t *, unsigned char *key, int version, unsigned char *digest,
                            int mode)
{
    return decrypt_key(key, version, digest, mode, true);
}

// Any mode other than 1 goes to the restore side, which accepts only 0 and rejects the rest with
// EINVAL.
int aes_get_key(fhandle_t *f, unsigned char *key, int version, unsigned char *digest, int mode)
{
    return mode == 1 ? aes_encrypt_key(f, key, version, digest, mode)
                     : aes_decrypt_key(f, key, version, digest, mode);
}

// Null means nothing was wrapped, and f->status tells why: it is raised on failure but left alone
// when the server reports encryption as disabled. On entry out->length is the room after the out
// header; on success it becomes the length of the wrapped body.
asdf_hdr *asdf_aesasm_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source)
{
    if (!inner || !out || !f)
        return nullptr;
    int enabled = 0;
    errinfo *rest = get_encryption_at_rest(&enabled);
    if (rest || !enabled) {
        errinfo *why = rest ? rest : msg_create(0, 30000, "encryption at rest is disabled");
        post(msg_create(209448, 30000,
                        "Cannot encrypt data because encryption is not enabled or failed to "
                        "initialize: %s",
                        ARGDESC_ERRSTR, text_of(why)));
        // An unknown status must not let data go out in clear; a server that
        // says it is disabled gets the section as it is.
        if (rest && rest->structext.id != 209453)
            fail_file(f);
        return nullptr;
    }
    const uint32_t len = inner->length;
    // Rounds up to whole 16-byte blocks: 20 becomes 32, 16 stays 16 and 0 stays 0. With the
    // 32-byte prefix, a 20-byte section needs 64 bytes of room. The sum is done in 64 bits so that
    // lengths near the 32-bit limit cannot wrap round.
    const uint64_t padded = (static_cast<uint64_t>(len) + 15) & ~uint64_t(15);
    if (padded + 32 > out->length || padded + 32 > 0xFFFFFFFFull) {
        post(msg_create(87271, 145000, "Unable to encrypt data."));
        fail_file(f);
        return nullptr;
    }

    // Stays all zeros when the file already has its key handle and aes_keep_digest is off. Then
    // only the section that obtained the key names it, and later sections rely on the handle the
    // reader holds by that time.
    unsigned char digest[AES_DIGEST_BYTES] = {};
    if (f->aes_key) {
        if (f->aes_keep_digest)
            std::memcpy(digest, f->aes_digest, AES_DIGEST_BYTES);
    } else {
        unsigned char key[AES_KEY_BYTES];
        int got = Key_callback ? Key_callback(f, key, 1, digest, 1) : 0;
        if (!got) {
            // Never the built-in key: the file fails instead.
            post(msg_create(101638, 12000, "Cannot retrieve the datazone encryption key: %s",
                            ARGDESC_ERRSTR, "no encryption key is available"));
            fail_file(f);
            return nullptr;
        }
        errinfo *err = nullptr;
        f->aes_key = make_key(key, false, &err);
        OPENSSL_cleanse(key, sizeof key);
        if (!f->aes_key) {
            post(msg_create(89629, 145000, "Failed to set AES key for file encryption: %s",
                            ARGDESC_ERRSTR, text_of(err)));
            fail_file(f);
            return nullptr;
        }
        // The handle was made for this file alone, unlike a borrowed fallback handle.
        f->aes_key_owned = 1;
        if (f->aes_keep_digest)
            std::memcpy(f->aes_digest, digest, AES_DIGEST_BYTES);
    }

    // Body layout: inner type at 0, unpadded length at 4, format version at 8, key digest at 12,
    // ciphertext from 32. asdf_aesasm_unwrap reads the same offsets, so both must change together.
    unsigned char *ob = reinterpret_cast<unsigned char *>(out + 1);
    put_be32(ob, inner->typevers);
    put_be32(ob + 4, len);
    put_be32(ob + 8, 1);
    std::memcpy(ob + 12, digest, AES_DIGEST_BYTES);
    // The payload comes from *source if that is a real pointer. A null, or the marker value 1,
    // means it follows the inner header.
    const unsigned char *plain = (source && *source && *source != reinterpret_cast<void *>(1))
                                     ? static_cast<const unsigned char *>(*source)
                                     : reinterpret_cast<const unsigned char *>(inner + 1);
    unsigned produced = static_cast<unsigned>(padded);
    // An empty section skips the cipher, and produced is already 0, so the check below passes. The
    // file's aes_iv is handed to each call as the chain between sections, so they must be
    // unwrapped in the order they were wrapped.
    errinfo *err = len == 0 ? nullptr
                            : comssl_encrypt_data(plain, static_cast<int>(len), f->aes_iv, 16,
                                                  ob + 32, &produced, f->aes_key);
    if (err || produced != padded) {
        post(msg_create(87271, 145000, "Unable to encrypt data."));
        fail_file(f);
        return nullptr;
    }
    // The payload now lies in out, so the caller's pointer to the plain data is cleared; the
    // marker 1 is kept.
    if (source && *source != reinterpret_cast<void *>(1))
        *source = nullptr;
    out->typevers = ASDF_AES_TYPE;
    out->length = static_cast<uint32_t>(padded + 32);
    return out;
}

// Reverses asdf_aesasm_wrap, with body pointing at the 32-byte prefix. Failures after the null
// checks post a message, raise the file to a warning and return null, and out's header may already
// be overwritten by then.
asdf_hdr *asdf_aesasm_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    if (!outer || !body || !out || !f)
        return nullptr;
    // Guarantees that the prefix can be read and that the later subtraction of 32 cannot go below
    // zero.
    if (outer->length < 32) {
        post(msg_create(87272, 145000, "AES decryption expected %ld bytes, but got %ld.",
                        ARGDESC_LONG, longtostr(static_cast<long>(outer->length) - 32),
                        ARGDESC_LONG, longtostr(0)));
        raise_warning(f);
        return nullptr;
    }
    // Kept aside because out->length is about to be replaced by the section's own length.
    const uint32_t room = out->length;
    out->typevers = get_be32(body);
    out->length = get_be32(body + 4);
    const uint64_t padded = (static_cast<uint64_t>(out->length) + 15) & ~uint64_t(15);
    // The stored length must account for the whole body: 20 pads to 32, so outer->length must be
    // 64. Room is checked against the padded size because decryption writes whole blocks, up to 15
    // bytes past the real length.
    if (padded != outer->length - 32ull || padded > room) {
        post(msg_create(87272, 145000, "AES decryption expected %ld bytes, but got %ld.",
                        ARGDESC_LONG, longtostr(static_cast<long>(outer->length) - 32),
                        ARGDESC_LONG, longtostr(static_cast<long>(padded))));
        raise_warning(f);
        return nullptr;
    }
    const uint32_t version = get_be32(body + 8);
    // An unknown version is only reported; unwrapping goes on with the same layout.
    if (version != 1)
        post(msg_create(87273, 142000, "AES decryption version number %d is unknown.", ARGDESC_INT,
                        inttostr(static_cast<int>(version))));
    unsigned char *digest = body + 12;
    bool zero_digest = std::memcmp(digest, Zero_digest, AES_DIGEST_BYTES) == 0;

    // The key is looked up only until the file has a handle. Later sections reuse it and must
    // carry either the same digest or an all-zero one.
    if (!f->aes_key) {
        unsigned char key[AES_KEY_BYTES];
        // Keys have one version (1), whatever the section's format version.
        int got = (!zero_digest && Key_callback) ? Key_callback(f, key, 1, digest, 0) : 0;
        if (got) {
            errinfo *err = nullptr;
            f->aes_key = make_key(key, true, &err);
            OPENSSL_cleanse(key, sizeof key);
            if (!f->aes_key) {
                post(msg_create(89630, 145000, "Failed to set AES key for file decryption: %s",
                                ARGDESC_ERRSTR, text_of(err)));
                raise_warning(f);
                return nullptr;
            }
            f->aes_key_owned = 1;
            std::memcpy(f->aes_digest, digest, AES_DIGEST_BYTES);
        } else {
            comssl_encrypt_key_t *fb = nullptr;
            unsigned char fb_digest[AES_DIGEST_BYTES];
            // The fallback is used only if its digest equals the section's, so a section under
            // some other key is refused, not decrypted into garbage.
            if (!zero_digest && fallback_key(&fb, fb_digest) &&
                std::memcmp(fb_digest, digest, AES_DIGEST_BYTES) == 0) {
                f->aes_key = fb;
                // The handle belongs to Fallback_dec and may serve other files, so this file must
                // not free it.
                f->aes_key_owned = 0;
                std::memcpy(f->aes_digest, digest, AES_DIGEST_BYTES);
            }
        }
        if (!f->aes_key) {
            post(msg_create(74913, 145000, "Invalid decryption key specified."));
            err_accrue("Invalid decryption key specified.");
            raise_warning(f);
            return nullptr;
        }
    } else if (!zero_digest && std::memcmp(digest, f->aes_digest, AES_DIGEST_BYTES) != 0) {
        // A section under another key than the file's first one.
        post(msg_create(74913, 145000, "Invalid decryption key specified."));
        err_accrue("Invalid decryption key specified.");
        raise_warning(f);
        return nullptr;
    }

    unsigned produced = static_cast<unsigned>(padded);
    errinfo *err = padded == 0 ? nullptr
                               : comssl_decrypt_data(body + 32, static_cast<int>(padded), f->aes_iv,
                                                     16, reinterpret_cast<unsigned char *>(out + 1),
                                                     &produced, f->aes_key);
    if (err) {
        post(msg_create(87274, err->code, "Unable to decrypt data."));
        raise_warning(f);
        return nullptr;
    }
    // out->length is the original length, without the padding that was decrypted after the data.
    return out;
}
