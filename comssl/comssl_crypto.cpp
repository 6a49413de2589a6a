// ZizuvaZIZ digests, HMAC-SHA1, the cipher handle, AES-CBC buffer encryption
// with IV chaining, and PBKDF2-HMAC-SHA1.
#include "comssl/comssl_crypto.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/proverr.h>

#include "comssl/comssl.h"
#include "comssl/comssl_internal.h"
#include "comssl/comssl_pki_internal.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

namespace {

// Hashes, authenticates and encrypts caller buffers on top of OpenSSL's EVP layer and reports
// failures as errinfo objects, with a null pointer for success. Many entry points come in pairs:
// the plain name checks its arguments and the OpenSSL-named twin does the work, relying on those
// checks. Digest, HMAC and cipher handles start as zeroed memory, must be initialised before
// update and final, and then own their OpenSSL contexts until freed. Buffer encryption instead
// works on a key object, which lends its kept contexts to one call at a time, and writes the next
// IV back to the caller. Fetched algorithm objects are shared by the whole process, so no handle
// frees them.
constexpr int AES_BLOCK = 16;
// Bytes in the longest digest expected, that of SHA-512; callers can size their output buffers by
// it.
constexpr int MAX_MDSIZE = 64;
// Text size demanded for the grouped form, terminator included. It is a constant because that form
// takes 20 digest bytes whatever the digest's length.
constexpr size_t GROUPED_HEX_SIZE = 45;
constexpr size_t DIGEST_SCRATCH = 512;

// Fixed salt of the value-list digests; every component that computes or
// compares such digests uses these same values.
constexpr unsigned char Vallist_salt[16] = {0x5a, 0x0c, 0x93, 0x2e, 0xb7, 0x41, 0x08, 0xd6,
                                            0x7f, 0x13, 0xa4, 0x69, 0x02, 0xe8, 0x3d, 0xc5};

struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

// OpenSSL 3 looks an algorithm up anew on every start with a built-in
// cipher object; fetching once per process keeps that off the data path.
template <typename T, T *(*Fetch)(OSSL_LIB_CTX *, const char *, const char *), void (*Release)(T *)>
T *fetch_cached(std::atomic<T *> &slot, const char *name)
{
    // The acquire load pairs with the release half of the exchange below, so a thread that sees
    // the pointer also sees the finished object behind it.
    T *obj = slot.load(std::memory_order_acquire);
    if (obj)
        return obj;
    obj = Fetch(nullptr, name, nullptr);
    if (!obj)
        return nullptr;  // OpenSSL queued the reason
    T *expected = nullptr;
    // Two threads may both find the slot empty and fetch. One exchange wins; the loser releases
    // its own object and returns the winner's, which the failed exchange has put into expected.
    // The stored reference is kept for the life of the process, so callers must not free what they
    // get.
    if (!slot.compare_exchange_strong(expected, obj, std::memory_order_acq_rel)) {
        Release(obj);
        obj = expected;
    }
    return obj;
}

// Any size other than 128 selects AES-256, so callers must have settled the key size before.
const EVP_CIPHER *aes_cbc(int bits)
{
    static std::atomic<EVP_CIPHER *> aes128{nullptr};
    static std::atomic<EVP_CIPHER *> aes256{nullptr};
    if (bits == 128)
        return fetch_cached<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free>(aes128, "AES-128-CBC");
    return fetch_cached<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free>(aes256, "AES-256-CBC");
}

EVP_MAC *hmac_mac()
{
    static std::atomic<EVP_MAC *> mac{nullptr};
    return fetch_cached<EVP_MAC, EVP_MAC_fetch, EVP_MAC_free>(mac, "HMAC");
}

// The fetched digest for a name the legacy table knows: a digest start with
// the legacy object would fetch it again on every start. Falls back to the
// legacy object when the table is full or the fetch fails, and in FIPS mode,
// so that what the mode refuses stays refused.
const EVP_MD *fetched_md(const EVP_MD *legacy)
{
    // Filled from the front and never emptied. An empty slot therefore proves that the wanted
    // digest is not stored further on, and the search can fetch at that point.
    static std::atomic<EVP_MD *> slots[16];
    if (EVP_default_properties_is_fips_enabled(nullptr))
        return legacy;
    const int nid = EVP_MD_get_type(legacy);
    for (auto &slot : slots) {
        EVP_MD *md = slot.load(std::memory_order_acquire);
        if (!md) {
            // The mark lets the errors of a failed fetch be dropped from OpenSSL's queue. The
            // legacy object is then used, and a later real error is not reported with a stale
            // reason.
            ERR_set_mark();
            EVP_MD *fresh = EVP_MD_fetch(nullptr, OBJ_nid2sn(nid), nullptr);
            ERR_pop_to_mark();
            if (!fresh)
                return legacy;
            // On failure the exchange loads the other thread's digest into md. Say one thread
            // wants SHA-1 and another SHA-256 and both find slot 0 empty: if SHA-1 wins, the
            // second thread frees its object, sees that the type differs and goes on to slot 1,
            // where it fetches again.
            if (slot.compare_exchange_strong(md, fresh, std::memory_order_acq_rel))
                return fresh;
            EVP_MD_free(fresh);  // another thread filled the slot: look at it
        }
        if (EVP_MD_get_type(md) == nid)
            return md;
    }
    // All 16 slots hold other digests. The legacy object still works, at the cost of a fetch on
    // each start.
    return legacy;
}

// Try-lock of a key object's kept contexts.
bool take_key(const comssl_encrypt_key_t *key)
{
    // Never waits: a caller that finds the flag at 1 gets false and works with a context of its
    // own. The cast is there because buffer calls take a const key although its kept contexts
    // change. Each true result must be matched by one give_key.
    std::atomic_ref<int> busy(const_cast<comssl_encrypt_key_t *>(key)->busy);
    return busy.exchange(1, std::memory_order_acquire) == 0;
}

void give_key(const comssl_encrypt_key_t *key)
{
    // The release store pairs with the acquire in take_key, so the next holder sees the contexts
    // and chaining blocks that this one left. Only a caller whose take_key succeeded may do this,
    // or two threads could use one context at once.
    std::atomic_ref<int>(const_cast<comssl_encrypt_key_t *>(key)->busy)
        .store(0, std::memory_order_release);
}

// Does not take the busy flag itself. The caller must either hold the key or, when setting or
// freeing it, make sure that no buffer call is running on it.
void drop_key_contexts(comssl_encrypt_key_t *key)
{
    EVP_CIPHER_CTX_free(key->enc_ctx);
    EVP_CIPHER_CTX_free(key->dec_ctx);
    key->enc_ctx = nullptr;
    key->dec_ctx = nullptr;
}

// Wipes the copy before its memory goes back to the heap. With no copy left, the next init cannot
// match an old key and has to set up the context in full.
void forget_hmac_key(comssl_hmac_t *holder)
{
    if (holder->key) {
        OPENSSL_cleanse(holder->key, holder->keylen);
        free(holder->key);
    }
    holder->key = nullptr;
    holder->keylen = 0;
}

using comssl_pki::alloc_error;

// The zeroed handle every *_new hands out; OpenSSL objects come later.
template <typename T>
errinfo *new_zeroed(T **out)
{
    if (!out)
        return comssl_arg_error();
    // Zeroed memory makes each pointer in the handle null, which the free functions accept, so a
    // handle that was never initialised can still be freed. On failure *out keeps its old value.
    auto *p = static_cast<T *>(calloc(1, sizeof(T)));
    if (!p)
        return alloc_error();
    *out = p;
    return nullptr;
}

// The caller's output cannot take the whole result.
errinfo *too_small_error()
{
    errinfo *err = err_set(1, ERANGE);
    qj_error_set_last(ERANGE, 1);
    return err;
}

// A key object fresh from comssl_encrypt_key_new has kind 0 but no key bytes, so it is refused
// until a key has been set.
bool valid_key(const comssl_encrypt_key_t *key)
{
    return (key->kind == 0 || key->kind == 1) && key->key;
}

// A padding-free AES-CBC context of the key's size, started on iv.
errinfo *start_cbc(const comssl_encrypt_key_t *key, const unsigned char *iv, int encrypt,
                   cipher_ctx_ptr *ctx)
{
    const EVP_CIPHER *cipher = aes_cbc(key->bits == 128 ? 128 : 256);
    if (!cipher)
        return err_setOpenSSL();
    ctx->reset(EVP_CIPHER_CTX_new());
    if (!*ctx)
        return alloc_error();
    // The cipher copies what it needs from key and iv here, so neither has to outlive the call
    // through this context.
    if (EVP_CipherInit_ex(ctx->get(), cipher, nullptr, key->key, iv, encrypt) != 1)
        return err_setOpenSSL();
    // With padding on, encryption would add bytes in a final step and decryption would hold back
    // the last block. Without it, whole blocks in give the same number of bytes out of the update
    // call itself.
    EVP_CIPHER_CTX_set_padding(ctx->get(), 0);
    return nullptr;
}

// The key object's kept context of one direction, keyed once and never
// restarted (the key schedule stays). CBC makes the IV matter to the first
// block only: *delta receives the IV XOR the context's chaining block, which
// the caller folds into the first block. The caller holds the key.
errinfo *kept_cbc(const comssl_encrypt_key_t *key, const unsigned char *iv, int encrypt,
                  EVP_CIPHER_CTX **out, unsigned char *delta)
{
    auto *k = const_cast<comssl_encrypt_key_t *>(key);
    // Each direction has its own context and chaining block, since a context is keyed for either
    // encryption or decryption.
    EVP_CIPHER_CTX **slot = encrypt ? &k->enc_ctx : &k->dec_ctx;
    const unsigned char *chain = encrypt ? k->enc_chain : k->dec_chain;
    if (*slot) {
        // The context will XOR its own chaining block into the first block, and the delta cancels
        // that and puts the IV in its place. For a byte with IV 0x5a and chain 0x0c the delta is
        // 0x56, and 0x0c ^ 0x56 gives 0x5a again. When the caller passes back the IV from the call
        // before, the delta is all zero.
        for (int i = 0; i < AES_BLOCK; ++i)
            delta[i] = static_cast<unsigned char>(iv[i] ^ chain[i]);
        *out = *slot;
        return nullptr;
    }
    cipher_ctx_ptr ctx;
    if (errinfo *err = start_cbc(key, iv, encrypt, &ctx))
        return err;
    // A context just started on iv already chains from it, so the first block needs no correction.
    memset(delta, 0, AES_BLOCK);
    *slot = ctx.release();
    *out = *slot;
    return nullptr;
}

// A cipher context for one buffer call: the kept one when free (with its
// first-block correction), else one of the call's own (in own) started on iv.
errinfo *call_cbc(const comssl_encrypt_key_t *key, const unsigned char *iv, int encrypt, bool kept,
                  cipher_ctx_ptr *own, EVP_CIPHER_CTX **ctx, unsigned char *delta)
{
    // On this path own stays empty and the key object keeps ownership of the context. On the other
    // path *ctx points into own, which must live as long as the context is in use.
    if (kept)
        return kept_cbc(key, iv, encrypt, ctx, delta);
    memset(delta, 0, AES_BLOCK);
    if (errinfo *err = start_cbc(key, iv, encrypt, own))
        return err;
    *ctx = own->get();
    return nullptr;
}

// After a kept context failed its state is unknown: key anew next time.
void end_kept(const comssl_encrypt_key_t *key, bool kept, bool failed)
{
    if (!kept)
        return;
    // The contexts are dropped while the key is still held. After give_key another thread may take
    // them at once.
    if (failed)
        drop_key_contexts(const_cast<comssl_encrypt_key_t *>(key));
    give_key(key);
}

}  // namespace

// ---- digests ----

errinfo *comssl_digest_evp_new(comssl_digest_t **handle)
{
    return new_zeroed(handle);
}

void comssl_digest_evp_free(comssl_digest_t *handle)
{
    comssl_OpenSSL_digest_evp_free(handle);
}

void comssl_OpenSSL_digest_evp_free(comssl_digest_t *handle)
{
    if (!handle)
        return;
    // The digest object in handle->md is not freed here, since it belongs to the process-wide
    // table or to OpenSSL.
    EVP_MD_CTX_free(handle->md_ctx);
    free(handle);
}

errinfo *comssl_digest_evp_init(comssl_digest_t *handle, const char *algorithm)
{
    if (!handle)
        return comssl_arg_error();
    return comssl_OpenSSL_digest_evp_init(handle, algorithm);
}

errinfo *comssl_OpenSSL_digest_evp_init(comssl_digest_t *handle, const char *algorithm)
{
    // The legacy lookup decides which names are accepted; a null name is treated like an unknown
    // one.
    const EVP_MD *md = algorithm ? EVP_get_digestbyname(algorithm) : nullptr;
    if (!md)
        return err_setOpenSSL();
    md = fetched_md(md);
    // A handle started again keeps its context.
    if (!handle->md_ctx)
        handle->md_ctx = EVP_MD_CTX_new();
    handle->md = md;
    // Starting again discards any data hashed so far, so one handle can serve several digests in a
    // row, even with different algorithms.
    if (!handle->md_ctx || EVP_DigestInit_ex(handle->md_ctx, md, nullptr) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_digest_evp_update(comssl_digest_t *handle, const void *data, int length)
{
    // Null data is accepted only with length 0. A negative length must stop here, because the twin
    // converts it to size_t, where it would become huge.
    if (!handle || !handle->md_ctx || length < 0 || (!data && length > 0))
        return comssl_arg_error();
    return comssl_OpenSSL_digest_evp_update(handle, data, length);
}

errinfo *comssl_OpenSSL_digest_evp_update(comssl_digest_t *handle, const void *data, int length)
{
    if (EVP_DigestUpdate(handle->md_ctx, data, static_cast<size_t>(length)) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_digest_evp_final(comssl_digest_t *handle, unsigned char *output, unsigned *length)
{
    if (!handle || !handle->md_ctx || !output)
        return comssl_arg_error();
    return comssl_OpenSSL_digest_evp_final(handle, output, length);
}

errinfo *comssl_OpenSSL_digest_evp_final(comssl_digest_t *handle, unsigned char *output,
                                         unsigned *length)
{
    // The output must have room for the whole digest; comssl_get_evp_max_mdsize gives a sufficient
    // size for digests up to SHA-512. The context stays in the handle, but it needs a new init
    // before more data can be hashed.
    if (EVP_DigestFinal_ex(handle->md_ctx, output, length) != 1)
        return err_setOpenSSL();
    return nullptr;
}

int comssl_get_evp_max_mdsize()
{
    return comssl_OpenSSL_get_evp_max_mdsize();
}

int comssl_OpenSSL_get_evp_max_mdsize()
{
    return MAX_MDSIZE;
}

int comssl_signalg_supported(int selector)
{
    return comssl_OpenSSL_signalg_supported(selector);
}

int comssl_OpenSSL_signalg_supported(int selector)
{
    return selector == COMSSL_SIGNALG_SHA1 || selector == COMSSL_SIGNALG_SHA256 ||
           selector == COMSSL_SIGNALG_SHA512;
}

errinfo *comssl_bin_to_digest(const void *data, int length, const char *algorithm,
                              unsigned char *output, unsigned *outlen)
{
    if (!output)
        return comssl_arg_error();
    comssl_digest_t *h = nullptr;
    errinfo *err = comssl_digest_evp_new(&h);
    if (err)
        return err;
    // Each step runs only if the one before succeeded, and the handle is freed on every path. The
    // first error is the one returned.
    err = comssl_digest_evp_init(h, algorithm);
    if (!err)
        err = comssl_digest_evp_update(h, data, length);
    if (!err)
        err = comssl_digest_evp_final(h, output, outlen);
    comssl_digest_evp_free(h);
    return err;
}

errinfo *comssl_text_to_digest(const char *text, const char *algorithm, unsigned char *output,
                               unsigned *outlen)
{
    if (!text)
        return comssl_arg_error();
    return comssl_bin_to_digest(text, static_cast<int>(strlen(text)), algorithm, output, outlen);
}

errinfo *comssl_bin_to_digesthex(const void *data, int length, const char *algorithm, int grouped,
                                 char *text, size_t size)
{
    if (!text)
        return comssl_arg_error();
    // The digest is made here first, so the size of the text buffer is checked only after the
    // hashing, in comssl_digest_to_hex.
    unsigned char scratch[DIGEST_SCRATCH];
    unsigned len = 0;
    errinfo *err = comssl_bin_to_digest(data, length, algorithm, scratch, &len);
    if (err)
        return err;
    return comssl_digest_to_hex(scratch, len, algorithm, grouped, text, size);
}

errinfo *comssl_text_to_digesthex(const char *text, const char *algorithm, int grouped, char *out,
                                  size_t size)
{
    if (!text)
        return comssl_arg_error();
    return comssl_bin_to_digesthex(text, static_cast<int>(strlen(text)), algorithm, grouped, out,
                                   size);
}

errinfo *comssl_digest_to_hex(const unsigned char *digest, unsigned length,
                              const char * /*algorithm*/, int grouped, char *text, size_t size)
{
    if (!digest || !text)
        return comssl_arg_error();
    // Plain hex needs two characters a byte and a terminator: 65 for a 32-byte SHA-256 digest. The
    // size is checked before anything is written.
    size_t needed = grouped ? GROUPED_HEX_SIZE : 2 * static_cast<size_t>(length) + 1;
    if (size < needed)
        return msg_create(142530, 135022, "Buffer too small to store digest value");
    if (grouped) {
        // The grouped form reads a whole SHA-1 digest.
        if (length < 20)
            return comssl_arg_error();
        sha1_to_qjmostr(digest, text, size);
    } else {
        qj_bin2hex(digest, length, text, size);
    }
    return nullptr;
}

errinfo *comssl_vallist_to_digest(const val *list, const char *algorithm, int salted,
                                  unsigned char *output, unsigned *outlen)
{
    if (!output)
        return comssl_arg_error();
    comssl_digest_t *h = nullptr;
    errinfo *err = comssl_digest_evp_new(&h);
    if (err)
        return err;
    err = comssl_digest_evp_init(h, algorithm);
    if (!err && salted) {
        char salt[97];
        const unsigned char *s = Vallist_salt;
        int n = 0;
        // The salt is hashed as text, not as raw bytes. The format pads with a space, not a zero,
        // so 0x0c becomes a space and the letter c, and the 16 bytes always give 32 characters.
        // Using %02x instead would change every salted digest and break comparison with existing
        // ones.
        for (int i = 0; i < 4; ++i, s += 4)
            n += snprintf(salt + n, sizeof salt - n, "%2x%2x%2x%2x", s[0], s[1], s[2], s[3]);
        err = comssl_digest_evp_update(h, salt, n);
    }
    // The texts are hashed back to back in list order, without their terminators, so the order of
    // the list matters. An empty list gives the digest of the salt alone or, unsalted, of no data.
    for (const val *v = list; v && !err; v = v->next)
        err = comssl_digest_evp_update(h, v->text, static_cast<int>(strlen(v->text)));
    if (!err)
        err = comssl_digest_evp_final(h, output, outlen);
    comssl_digest_evp_free(h);
    return err;
}

// ---- HMAC-SHA1 ----

errinfo *comssl_hmac_new(comssl_hmac_t **holder)
{
    return new_zeroed(holder);
}

void comssl_hmac_free(comssl_hmac_t *holder)
{
    comssl_OpenSSL_hmac_free(holder);
}

void comssl_OpenSSL_hmac_free(comssl_hmac_t *holder)
{
    if (!holder)
        return;
    forget_hmac_key(holder);
    EVP_MAC_CTX_free(holder->ctx);
    free(holder);
}

errinfo *comssl_hmac_ctx_init(comssl_hmac_t *holder)
{
    if (!holder)
        return comssl_arg_error();
    return comssl_OpenSSL_hmac_ctx_init(holder);
}

// A fresh context each time, like a reset: no key state survives.
errinfo *comssl_OpenSSL_hmac_ctx_init(comssl_hmac_t *holder)
{
    EVP_MAC *mac = hmac_mac();
    if (!mac)
        return err_setOpenSSL();
    // The new context is completed before the holder is touched, so a failure leaves the holder
    // with its old context and key.
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    if (!ctx)
        return alloc_error();
    char digest[] = "SHA1";
    // A size of 0 makes OpenSSL take the length from the string's terminator. The array is
    // writable because the constructor takes a non-const pointer.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        return err_setOpenSSL();
    }
    forget_hmac_key(holder);
    EVP_MAC_CTX_free(holder->ctx);
    holder->ctx = ctx;
    return nullptr;
}

errinfo *comssl_hmac_init(comssl_hmac_t *holder, const void *key, unsigned keylen)
{
    // The holder needs a context from comssl_hmac_ctx_init first, and an empty key is refused.
    if (!holder || !holder->ctx || !key || keylen == 0)
        return comssl_arg_error();
    return comssl_OpenSSL_hmac_init(holder, key, keylen);
}

// The same key again only rewinds the context: the keyed pads stay.
errinfo *comssl_OpenSSL_hmac_init(comssl_hmac_t *holder, const void *key, unsigned keylen)
{
    // The comparison takes the same time wherever the keys differ, so timing does not tell how
    // much of a key matches.
    if (holder->key && holder->keylen == keylen && CRYPTO_memcmp(holder->key, key, keylen) == 0) {
        // A null key tells OpenSSL to start a new message under the key already set. If that fails
        // the state is unknown, so the copy is forgotten and the next init does a full setup.
        if (EVP_MAC_init(holder->ctx, nullptr, 0, nullptr) != 1) {
            forget_hmac_key(holder);
            return err_setOpenSSL();
        }
        return nullptr;
    }
    // Forgotten before the new key is tried: if the setup fails, no remembered key may claim to
    // match what is in the context.
    forget_hmac_key(holder);
    if (EVP_MAC_init(holder->ctx, static_cast<const unsigned char *>(key), keylen, nullptr) != 1)
        return err_setOpenSSL();
    // Without room for the copy the next init just sets the key up again.
    holder->key = static_cast<unsigned char *>(malloc(keylen));
    if (holder->key) {
        // The copy is recorded only after the context has accepted the key, so a remembered key is
        // one that the context really holds.
        memcpy(holder->key, key, keylen);
        holder->keylen = keylen;
    }
    return nullptr;
}

errinfo *comssl_hmac_update(comssl_hmac_t *holder, const void *data, size_t length)
{
    // Unlike the digest update, this refuses null data even when the length is 0.
    if (!holder || !holder->ctx || !data)
        return comssl_arg_error();
    return comssl_OpenSSL_hmac_update(holder, data, length);
}

errinfo *comssl_OpenSSL_hmac_update(comssl_hmac_t *holder, const void *data, size_t length)
{
    if (EVP_MAC_update(holder->ctx, static_cast<const unsigned char *>(data), length) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_hmac_final(comssl_hmac_t *holder, unsigned char *output, unsigned *length)
{
    if (!holder || !holder->ctx || !output)
        return comssl_arg_error();
    return comssl_OpenSSL_hmac_final(holder, output, length);
}

errinfo *comssl_OpenSSL_hmac_final(comssl_hmac_t *holder, unsigned char *output, unsigned *length)
{
    size_t produced = 0;
    // The size passed is the MAC's own, not that of the caller's buffer, so output must have room
    // for the 20 bytes of HMAC-SHA1. The next message needs comssl_hmac_init first, which is cheap
    // when the key is the same.
    if (EVP_MAC_final(holder->ctx, output, &produced, EVP_MAC_CTX_get_mac_size(holder->ctx)) != 1)
        return err_setOpenSSL();
    if (length)
        *length = static_cast<unsigned>(produced);
    return nullptr;
}

// ---- cipher handle ----

errinfo *comssl_evp_new(comssl_evp_t **handle)
{
    return new_zeroed(handle);
}

void comssl_evp_free(comssl_evp_t *handle)
{
    comssl_OpenSSL_evp_free(handle);
}

void comssl_OpenSSL_evp_free(comssl_evp_t *handle)
{
    if (!handle)
        return;
    // The cipher member is left alone: it points to the object shared through aes_cbc.
    EVP_PKEY_free(handle->pkey);
    EVP_CIPHER_CTX_free(handle->cipher_ctx);
    free(handle);
}

errinfo *comssl_evp_cipher_init(comssl_evp_t *handle, const unsigned char *key, int keylen,
                                const unsigned char *iv, int ivlen, int direction)
{
    if (!handle)
        return comssl_arg_error();
    return comssl_OpenSSL_evp_cipher_init(handle, key, keylen, iv, ivlen, direction);
}

errinfo *comssl_OpenSSL_evp_cipher_init(comssl_evp_t *handle, const unsigned char *key, int keylen,
                                        const unsigned char *iv, int /*ivlen*/, int direction)
{
    // This handle works with AES-128-CBC only; the 256-bit form is reached through the key objects
    // below.
    handle->cipher = aes_cbc(128);
    if (!handle->cipher)
        return err_setOpenSSL();
    // An init in the middle of a message drops that message, with any partial block still held in
    // the old context.
    EVP_CIPHER_CTX_free(handle->cipher_ctx);
    handle->cipher_ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX *ctx = handle->cipher_ctx;
    if (!ctx)
        return err_setOpenSSL();
    EVP_CIPHER_CTX_reset(ctx);
    // The key length is checked before the key is handed over, so that a
    // short key is refused instead of read past its end.
    if (EVP_CipherInit_ex(ctx, handle->cipher, nullptr, nullptr, nullptr, direction) != 1)
        return err_setOpenSSL();
    // AES-128 has a fixed key length, so only 16 is accepted. A 10-byte key fails here, before the
    // next init call would read 16 bytes from it.
    if (EVP_CIPHER_CTX_set_key_length(ctx, keylen) != 1) {
        EVP_CIPHER_CTX_reset(ctx);
        return err_setOpenSSL();
    }
    // The null cipher keeps the one set above, and this call adds only the key and the IV. The IV
    // is read as 16 bytes whatever ivlen says. Padding stays at OpenSSL's default, which is on,
    // unlike in the buffer functions.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, direction) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_evp_cipher_update(comssl_evp_t *handle, unsigned char *output, int *outlen,
                                  const unsigned char *input, int inlen)
{
    if (!handle || !handle->cipher_ctx || !output || !outlen)
        return comssl_arg_error();
    return comssl_OpenSSL_evp_cipher_update(handle, output, outlen, input, inlen);
}

errinfo *comssl_OpenSSL_evp_cipher_update(comssl_evp_t *handle, unsigned char *output, int *outlen,
                                          const unsigned char *input, int inlen)
{
    // Output comes in whole blocks, and the remainder waits in the context. Input of any length is
    // accepted, but output needs room for up to one block beyond inlen. When decrypting, the last
    // whole block is held back until more input or the final step shows whether it carries
    // padding.
    if (EVP_CipherUpdate(handle->cipher_ctx, output, outlen, input, inlen) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_evp_cipher_final(comssl_evp_t *handle, unsigned char *output, int *outlen)
{
    if (!handle || !handle->cipher_ctx || !output || !outlen)
        return comssl_arg_error();
    return comssl_OpenSSL_evp_cipher_final(handle, output, outlen);
}

errinfo *comssl_OpenSSL_evp_cipher_final(comssl_evp_t *handle, unsigned char *output, int *outlen)
{
    // When encrypting, this writes the padded last block: 16 bytes of input give 32 bytes in
    // total. When decrypting, it checks and strips the padding, and fails if the padding is wrong.
    if (EVP_CipherFinal_ex(handle->cipher_ctx, output, outlen) != 1)
        return err_setOpenSSL();
    // With the context gone, update and final are refused until the next init. After a failed
    // final the context stays, and the next init or the free function releases it.
    EVP_CIPHER_CTX_free(handle->cipher_ctx);
    handle->cipher_ctx = nullptr;
    return nullptr;
}

// ---- AES key objects ----

errinfo *comssl_encrypt_key_new(comssl_encrypt_key_t **key)
{
    return new_zeroed(key);
}

errinfo *comssl_encrypt_key_free(comssl_encrypt_key_t *key)
{
    if (!key)
        return comssl_arg_error();
    return comssl_OpenSSL_encrypt_key_free(key);
}

errinfo *comssl_OpenSSL_encrypt_key_free(comssl_encrypt_key_t *key)
{
    // The copy is exactly bits / 8 bytes long, so this wipes all of it. The wipe has to come
    // before the free.
    if (key->key)
        OPENSSL_cleanse(key->key, static_cast<size_t>(key->bits / 8));
    free(key->key);
    drop_key_contexts(key);
    free(key);
    return nullptr;
}

errinfo *comssl_set_encrypt_key(const unsigned char *bytes, int length, int bits,
                                comssl_encrypt_key_t *key)
{
    if (!bytes || length <= 0 || !key)
        return comssl_arg_error();
    return comssl_OpenSSL_set_encrypt_key(bytes, length, bits, key);
}

errinfo *comssl_OpenSSL_set_encrypt_key(const unsigned char *bytes, int length, int bits,
                                        comssl_encrypt_key_t *key)
{
    // The kind must already be set in the object: 1 goes with 128 bits and 0 with 256. A new
    // object has kind 0, so without further setup it takes only 256-bit keys.
    if (!((key->kind == 1 && bits == 128) || (key->kind == 0 && bits == 256)))
        return err_set(1, EINVAL);
    // The cipher reads bits / 8 bytes of the key: a shorter key is refused.
    if (length < bits / 8)
        return err_set(1, EINVAL);
    // Extra bytes are ignored: with 40 bytes given and 256 bits asked for, the first 32 are kept.
    const size_t used = static_cast<size_t>(bits / 8);
    auto *copy = static_cast<unsigned char *>(xmalloc(used));
    // Copied before the old key is wiped, so the new bytes may even lie within the old key's
    // memory.
    memcpy(copy, bytes, used);
    if (key->key) {
        // The old size is still in key->bits here, so the wipe must come before the new size is
        // stored.
        OPENSSL_cleanse(key->key, static_cast<size_t>(key->bits / 8));
        free(key->key);
    }
    // Contexts keyed with the old key go with it.
    drop_key_contexts(key);
    key->key = copy;
    key->bits = bits;
    return nullptr;
}

errinfo *comssl_set_decrypt_key(const unsigned char *bytes, int length, int bits,
                                comssl_encrypt_key_t *key)
{
    if (!bytes || length <= 0 || !key)
        return comssl_arg_error();
    return comssl_OpenSSL_set_decrypt_key(bytes, length, bits, key);
}

errinfo *comssl_OpenSSL_set_decrypt_key(const unsigned char *bytes, int length, int bits,
                                        comssl_encrypt_key_t *key)
{
    // The key bytes are the same for both directions. The direction is chosen when a context is
    // started, so one key object can both encrypt and decrypt.
    return comssl_OpenSSL_set_encrypt_key(bytes, length, bits, key);
}

// ---- buffer encryption ----

errinfo *comssl_encrypt_data(const unsigned char *input, int inlen, unsigned char *iv, int ivlen,
                             unsigned char *output, unsigned *length,
                             const comssl_encrypt_key_t *key)
{
    // On entry *length is the room in output, on success the number of bytes written. The null
    // test on key must come before valid_key, which reads through it.
    if (!input || inlen < 0 || !iv || !output || !length || !key || !valid_key(key))
        return comssl_arg_error();
    return comssl_OpenSSL_encrypt_data(input, inlen, iv, ivlen, output, length, key);
}

// The input is encrypted as if zero-filled up to the next whole block. The
// result goes straight into the caller's buffer, which must hold all of it:
// a partial result would break the CBC chain of the next call.
errinfo *comssl_OpenSSL_encrypt_data(const unsigned char *input, int inlen, unsigned char *iv,
                                     int /*ivlen*/, unsigned char *output, unsigned *length,
                                     const comssl_encrypt_key_t *key)
{
    // The mask rounds down to a multiple of 16, which needs the non-negative length checked by the
    // caller. For 20 bytes, full is 16, tail is 4 and produced is 32.
    const int full = inlen & ~(AES_BLOCK - 1);
    const int tail = inlen - full;
    const unsigned produced = static_cast<unsigned>(full) + (tail ? AES_BLOCK : 0);
    // Refused before anything changes, so the caller can retry with a larger buffer and the same
    // IV.
    if (*length < produced)
        return too_small_error();
    // Returns early because the code below reads the last output block, which does not exist here.
    // The IV stays as it was.
    if (produced == 0) {
        *length = 0;
        return nullptr;
    }
    // Whole blocks without padding: the final step would add nothing.
    const bool kept = take_key(key);
    cipher_ctx_ptr own;
    EVP_CIPHER_CTX *ctx = nullptr;
    unsigned char delta[AES_BLOCK];
    // From here a kept key must be given back, so errors are carried in err down to end_kept
    // instead of being returned at once.
    errinfo *err = call_cbc(key, iv, 1, kept, &own, &ctx, delta);
    int n = 0;
    int done = 0;  // input bytes taken
    int at = 0;    // output bytes made
    // The first block carries the IV correction (zero on a fresh context).
    if (!err) {
        // A scratch block takes the correction without changing the caller's input, and its zeros
        // fill up an input shorter than 16 bytes. It holds plaintext, so it is wiped after use.
        unsigned char first[AES_BLOCK] = {};
        done = inlen < AES_BLOCK ? inlen : AES_BLOCK;
        memcpy(first, input, static_cast<size_t>(done));
        for (int i = 0; i < AES_BLOCK; ++i)
            first[i] ^= delta[i];
        int ok = EVP_EncryptUpdate(ctx, output, &n, first, AES_BLOCK);
        OPENSSL_cleanse(first, sizeof first);
        if (ok != 1)
            err = err_setOpenSSL();
        at = AES_BLOCK;
    }
    // For 40 input bytes, 16 are done and 24 remain: 16 go straight from input to output and the
    // last 8 through a zero-filled block, for 48 bytes in all. Input and output may be the same
    // buffer, since each stretch is read before its place is overwritten.
    const int rest = inlen - done;
    const int rest_full = rest & ~(AES_BLOCK - 1);
    if (!err && rest_full > 0 &&
        EVP_EncryptUpdate(ctx, output + at, &n, input + done, rest_full) != 1)
        err = err_setOpenSSL();
    // The tail needs its own block, because zeros cannot be added in the caller's input. Passing
    // the short tail on as it is would leave it waiting in the context and spoil the next call.
    if (!err && rest > rest_full) {
        unsigned char block[AES_BLOCK] = {};
        memcpy(block, input + done + rest_full, static_cast<size_t>(rest - rest_full));
        int ok = EVP_EncryptUpdate(ctx, output + at + rest_full, &n, block, AES_BLOCK);
        OPENSSL_cleanse(block, sizeof block);
        if (ok != 1)
            err = err_setOpenSSL();
    }
    // The last ciphertext block is what the context now chains from, and kept_cbc needs it to work
    // out the next delta. It must be stored before the key is given back.
    if (!err && kept)
        memcpy(const_cast<comssl_encrypt_key_t *>(key)->enc_chain, output + produced - AES_BLOCK,
               AES_BLOCK);
    end_kept(key, kept, err != nullptr);
    if (err)
        return err;
    // The next call with this IV continues the chain as if both inputs were one message. After an
    // error neither the IV nor *length has changed.
    memcpy(iv, output + produced - AES_BLOCK, AES_BLOCK);
    *length = produced;
    return nullptr;
}

errinfo *comssl_decrypt_data(const unsigned char *input, int inlen, unsigned char *iv, int ivlen,
                             unsigned char *output, unsigned *length,
                             const comssl_encrypt_key_t *key)
{
    // The output needs room for inlen bytes, with *length used as in encryption. Any zero fill
    // added when encrypting is returned as data, so the caller has to know the true length.
    if (!input || inlen < 0 || !iv || !output || !length || !key || !valid_key(key))
        return comssl_arg_error();
    return comssl_OpenSSL_decrypt_data(input, inlen, iv, ivlen, output, length, key);
}

errinfo *comssl_OpenSSL_decrypt_data(const unsigned char *input, int inlen, unsigned char *iv,
                                     int /*ivlen*/, unsigned char *output, unsigned *length,
                                     const comssl_encrypt_key_t *key)
{
    if (inlen % AES_BLOCK != 0) {
        // What the cipher's final step reports, raised before any output is
        // written so that a refused call leaves the caller's buffer alone.
        ERR_raise(ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
        return err_setOpenSSL();
    }
    if (*length < static_cast<unsigned>(inlen))
        return too_small_error();
    if (inlen == 0) {
        *length = 0;
        return nullptr;
    }
    // The input may be the output: keep the chaining block first.
    unsigned char next_iv[AES_BLOCK];
    // For CBC the next IV is the last ciphertext block, and decrypting in place would overwrite it
    // with plaintext.
    memcpy(next_iv, input + inlen - AES_BLOCK, AES_BLOCK);
    const bool kept = take_key(key);
    cipher_ctx_ptr own;
    EVP_CIPHER_CTX *ctx = nullptr;
    unsigned char delta[AES_BLOCK];
    errinfo *err = call_cbc(key, iv, 0, kept, &own, &ctx, delta);
    int n = 0;
    // Without padding a whole-block input leaves nothing to the final step.
    if (!err && EVP_DecryptUpdate(ctx, output, &n, input, inlen) != 1)
        err = err_setOpenSSL();
    if (!err) {
        // Decryption applies the correction afterwards: the context has XORed its own chaining
        // block into the first plaintext block, and the delta swaps that for the IV. Later blocks
        // chain from ciphertext within this input and need nothing.
        for (int i = 0; i < AES_BLOCK; ++i)
            output[i] ^= delta[i];
        if (kept)
            memcpy(const_cast<comssl_encrypt_key_t *>(key)->dec_chain, next_iv, AES_BLOCK);
    }
    // The chaining block has been stored by now, so the next holder finds it in step with the
    // context. On failure the output may be partly written, but the IV and *length keep their old
    // values.
    end_kept(key, kept, err != nullptr);
    if (err)
        return err;
    memcpy(iv, next_iv, AES_BLOCK);
    *length = static_cast<unsigned>(inlen);
    return nullptr;
}

// ---- key derivation ----

errinfo *comssl_generate_key_pkcs5_hmac_sha1(const char *pass, int passlen,
                                             const unsigned char *salt, int saltlen, int iterations,
                                             int keylen, unsigned char *output)
{
    // A negative length would be read as a huge one (-1 for the pass phrase
    // is OpenSSL's "up to the terminator").
    if (!output || keylen <= 0 || !pass || passlen == 0 || passlen < -1 || !salt || saltlen <= 0 ||
        iterations <= 0)
        return comssl_arg_error();
    return comssl_OpenSSL_generate_key_pkcs5_hmac_sha1(pass, passlen, salt, saltlen, iterations,
                                                       keylen, output);
}

errinfo *comssl_OpenSSL_generate_key_pkcs5_hmac_sha1(const char *pass, int passlen,
                                                     const unsigned char *salt, int saltlen,
                                                     int iterations, int keylen,
                                                     unsigned char *output)
{
    // Writes exactly keylen bytes. PBKDF2 makes its output in 20-byte pieces here, each costing
    // the full iteration count: a 32-byte key takes two pieces, of which the last 8 bytes are
    // dropped, and so twice the work of a 20-byte key.
    if (PKCS5_PBKDF2_HMAC_SHA1(pass, passlen, salt, saltlen, iterations, keylen, output) != 1)
        return err_setOpenSSL();
    return nullptr;
}
