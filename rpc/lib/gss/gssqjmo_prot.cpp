// The two protection levels of gssqjmov1 and the keyed-hash primitive under
// them. MACs are compared in constant time; keys stay in the caller's and
// the wrapper's memory only.
#include "rpc/lib/gss/gssqjmo_prot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_seal.h"

// Signs, checks, encrypts and decrypts messages for two protection levels, reached through the
// function table gssqjmov1_qop_table. Level 1 adds a CRC as its MIC and copies data unchanged when
// wrapping; level 2 uses a keyed HMAC and AES, encrypting first and then signing the header and
// ciphertext. HMAC and cipher objects are costly to set up, so a context can keep one set for
// sealing and one for opening, each lent to a single operation at a time. An operation that cannot
// get a set uses the thread's HMAC object and a cipher key of its own. Unwrapping checks the MAC
// before it decrypts anything.
struct gssqjmov1_keys {
    struct set {
        // One means an operation holds the set. The two pointers below may be read or written only
        // by that holder, because they are filled in lazily without any other lock.
        std::atomic<int> busy{0};
        comssl_hmac_t *hmac = nullptr;
        comssl_encrypt_key_t *cipher = nullptr;
    };
    // Sealing and opening have separate sets, so one thread can send while another receives on the
    // same context without either losing its kept objects.
    set seal;  // wrap and get_mic
    set open;  // unwrap and verify_mic
};

namespace {

constexpr const char *SRCPATH = "rpc/lib/gssqjmov1";
constexpr size_t AES_BLOCK = 16;
constexpr size_t HEAD_LEN = 4 + GSSQJMOV1_IV_LEN;  // length word and IV
constexpr size_t TAIL_LEN = 4;                     // MAC length word
// Must stay a multiple of AES_BLOCK. Otherwise a piece in the middle of a message would be padded,
// and the ciphertext would no longer be one CBC run of the expected length.
constexpr size_t SEAL_PIECE = 16384;               // whole AES blocks

void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

errinfo *integrity_error()
{
    return msg_create(1001, 23007,
                      "The data did not pass an integrity check: the MAC did not match");
}

// Serves three cases in secure_unwrap: a token outside the size limits, a MAC length that does not
// fit in the token, and a plaintext length larger than the ciphertext.
errinfo *unwrap_bounds_error(size_t length)
{
    return msg_create(201735, 939504,
                      "Unwrap failure: The HMAC data did not pass an integrity check OR input "
                      "buffer exceeds max buffer size. Max buffer size: %lu, Source buffer "
                      "length : %lu\n",
                      ARGDESC_LONG,
                      ulongtostr(static_cast<unsigned long>(GSSQJMOV1_MAX_WRAP_TOKEN)),
                      ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(length)));
}

// The caller passes its own __LINE__, so the log points at the entry that was called with the
// wrong context rather than at this helper.
errinfo *wrong_entry(int line, const char *text)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", SRCPATH,
            line, text);
    return err_set(1, EINVAL);
}

// False for a null context or one with no qop, so the entry points can use this as their only
// check before they read the context.
bool qop_is(const gssqjmov1_context *ctx, uint32_t qop)
{
    return ctx && ctx->qop && ctx->qop->qop == qop;
}

// The HMAC context kept in *slot, made on first use; *slot stays absent on
// failure.
errinfo *kept_hmac(comssl_hmac_t **slot, comssl_hmac_t **out)
{
    // The new object is stored in *slot only after it is fully initialised, so a failed first use
    // leaves nothing half made and the next call starts over.
    if (!*slot) {
        if (errinfo *e = comssl_init())
            return e;
        comssl_hmac_t *h = nullptr;
        if (errinfo *e = comssl_hmac_new(&h))
            return e;
        if (errinfo *e = comssl_hmac_ctx_init(h)) {
            comssl_hmac_free(h);
            return e;
        }
        *slot = h;
    }
    *out = *slot;
    return nullptr;
}

// The thread's HMAC context, made on first use.
errinfo *thread_hmac(comssl_hmac_t **out)
{
    // The object lives in the per-thread block and is shared by all contexts used on this thread.
    // One HMAC must therefore be finished before another is begun on the same thread.
    // cryptoiface_thread_cleanup frees it.
    return kept_hmac(&get_rpc_t_varp()->hmac_ctx, out);
}

// One set of a context's kept contexts, held for one operation; absent when
// the context keeps none or another thread holds the set.
class key_lease {
public:
    key_lease(const gssqjmov1_context *ctx, bool sealing)
    {
        if (!ctx || !ctx->keys)
            return;
        gssqjmov1_keys::set &s = sealing ? ctx->keys->seal : ctx->keys->open;
        // Tries once and does not wait: if the old value was 1, the set belongs to someone else
        // and this lease stays empty. The acquire here pairs with the release in the destructor,
        // so a new holder sees the objects and keys the previous holder stored.
        if (s.busy.exchange(1, std::memory_order_acquire) == 0)
            set_ = &s;
    }
    ~key_lease()
    {
        if (set_)
            set_->busy.store(0, std::memory_order_release);
    }
    // A copy would clear busy a second time, possibly while another thread already holds the set.
    key_lease(const key_lease &) = delete;
    key_lease &operator=(const key_lease &) = delete;
    gssqjmov1_keys::set *get() const { return set_; }

private:
    gssqjmov1_keys::set *set_ = nullptr;
};

// The HMAC context of a held set (made on first use), else the thread's.
errinfo *lease_hmac(const key_lease &lease, comssl_hmac_t **out)
{
    gssqjmov1_keys::set *s = lease.get();
    return s ? kept_hmac(&s->hmac, out) : thread_hmac(out);
}

// HMAC-SHA1 of [seq][data] into out (room for the largest digest). The
// wrapper's context keeps its key: the same key again costs no set-up.
// An HMAC-SHA1 started on [seq]; the caller feeds the data and finishes it.
errinfo *hmac_begin(const key_lease &lease, const void *key, size_t key_length, uint32_t seq,
                    comssl_hmac_t **out)
{
    // The returned object belongs to the lease's set or to the thread, so the caller must keep the
    // lease alive until the final call and must not free the object.
    comssl_hmac_t *h = nullptr;
    if (errinfo *e = lease_hmac(lease, &h))
        return e;
    unsigned char word[4];
    put_be32(word, seq);
    // Stands in for a null key so that the wrapper gets a valid pointer. The length is passed on
    // as given, so a null key must come with length 0.
    static const unsigned char no_key = 0;
    if (errinfo *e = comssl_hmac_init(h, key ? key : &no_key, static_cast<unsigned>(key_length)))
        return e;
    // The sequence number goes in first, in big-endian order, so both peers hash the same bytes
    // whatever their own byte order.
    if (errinfo *e = comssl_hmac_update(h, word, sizeof word))
        return e;
    *out = h;
    return nullptr;
}

errinfo *hmac_into(const key_lease &lease, const void *key, size_t key_length, uint32_t seq,
                   const void *data, size_t length, unsigned char *out, unsigned *out_length)
{
    comssl_hmac_t *h = nullptr;
    if (errinfo *e = hmac_begin(lease, key, key_length, seq, &h))
        return e;
    // Empty data skips the update, so data may be null when length is 0; the MAC then covers the
    // sequence number alone.
    if (length > 0)
        if (errinfo *e = comssl_hmac_update(h, data, length))
            return e;
    return comssl_hmac_final(h, out, out_length);
}

size_t max_md()
{
    // Never less than 20, the size of a SHA-1 digest, even if the wrapper reports a smaller or
    // negative number.
    int n = comssl_get_evp_max_mdsize();
    return n > 20 ? static_cast<size_t>(n) : 20;
}

uint32_t plain_crc(uint32_t seq, const gssqjmov1_buffer_desc *message)
{
    uint32_t state;
    init_posix_crc(&state);
    // The CRC takes 32-bit counts: feed long messages in pieces.
    const auto *p = static_cast<const unsigned char *>(message->value);
    // A null value counts as an empty message whatever its length field says.
    size_t left = message->value ? message->length : 0;
    while (left > 0) {
        // The cap fits a signed 32-bit count. A message of 0x90000000 bytes is fed as 0x40000000,
        // 0x40000000 and 0x10000000.
        const size_t step = left > 0x40000000u ? 0x40000000u : left;
        update_posix_crc(&state, p, static_cast<int32_t>(step));
        p += step;
        left -= step;
    }
    unsigned char word[4];
    put_be32(word, seq);
    // Here the sequence number follows the message, the reverse of the HMAC order. The length
    // given to the final step counts the message only, not these four bytes. Changing either would
    // make MICs disagree with those of a peer.
    update_posix_crc(&state, word, 4);
    final_posix_crc(&state, message->value ? message->length : 0);
    return state;
}

errinfo *copy_buffer(const gssqjmov1_buffer_desc *input, gssqjmov1_buffer_desc *output)
{
    // The output is cleared first, so empty input succeeds with a null value and zero length, and
    // a failed allocation leaves nothing for the caller to free.
    output->length = 0;
    output->value = nullptr;
    if (!input->value || input->length == 0)
        return nullptr;
    void *copy = std::malloc(input->length);
    if (!copy)
        return err_set(1, EINVAL);
    std::memcpy(copy, input->value, input->length);
    output->value = copy;
    output->length = input->length;
    return nullptr;
}

// ---- qop 1: unprotected ----

errinfo *plain_get_mic(const gssqjmov1_context *ctx, uint32_t seq,
                       const gssqjmov1_buffer_desc *message, gssqjmov1_buffer_desc *mic)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PLAIN))
        return wrong_entry(__LINE__, "Incorrect get_mic function");
    auto *out = static_cast<unsigned char *>(std::malloc(4));
    if (!out)
        return err_set(1, ENOMEM);
    // The MIC depends on the message and sequence number only; no session key enters it. The
    // four-byte buffer passes to the caller.
    put_be32(out, plain_crc(seq, message));
    mic->value = out;
    mic->length = 4;
    return nullptr;
}

errinfo *plain_verify_mic(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *message,
                          const gssqjmov1_buffer_desc *mic, uint32_t seq)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PLAIN))
        return wrong_entry(__LINE__, "Incorrect verify_mic function");
    unsigned char want[4];
    put_be32(want, plain_crc(seq, message));
    // The length is tested before the comparison, so a short MIC is rejected without being read
    // past its end. A missing MIC gives the same error as a wrong one.
    if (!mic || !mic->value || mic->length != 4 || CRYPTO_memcmp(want, mic->value, 4) != 0)
        return integrity_error();
    return nullptr;
}

errinfo *plain_wrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                    gssqjmov1_buffer_desc *output)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PLAIN))
        return wrong_entry(__LINE__, "Incorrect get_mic function");
    return copy_buffer(input, output);
}

errinfo *plain_unwrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                      gssqjmov1_buffer_desc *output)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PLAIN))
        return wrong_entry(__LINE__, "Incorrect verify_mic function");
    return copy_buffer(input, output);
}

// ---- qop 2: protected ----

errinfo *secure_get_mic(const gssqjmov1_context *ctx, uint32_t seq,
                        const gssqjmov1_buffer_desc *message, gssqjmov1_buffer_desc *mic)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PROTECTED))
        return wrong_entry(__LINE__, "Incorrect get_mic function");
    // The buffer has room for the largest digest, but mic->length is set to the size actually
    // produced. On failure it is freed here and *mic is left as it was.
    auto *mac = static_cast<unsigned char *>(std::calloc(1, max_md()));
    if (!mac)
        return err_set(1, ENOMEM);
    unsigned m = 0;
    key_lease lease(ctx, true);
    if (errinfo *e = hmac_into(lease, ctx->session_key, ctx->session_key_length, seq,
                               message->value, message->length, mac, &m)) {
        std::free(mac);
        return e;
    }
    mic->value = mac;
    mic->length = m;
    return nullptr;
}

// Checks mic against the HMAC of [seq][data] in constant time.
errinfo *check_hmac(const key_lease &lease, const gssqjmov1_context *ctx, uint32_t seq,
                    const void *data, size_t length, const void *mic, size_t mic_length)
{
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned want_length = 0;
    if (errinfo *e = hmac_into(lease, ctx->session_key, ctx->session_key_length, seq, data, length,
                               want, &want_length))
        return e;
    // The lengths must match before the comparison runs, which keeps it inside the caller's MIC.
    // With a 20-byte digest, a 16-byte prefix of the right MAC still fails.
    const bool same = mic && mic_length == want_length &&
                      CRYPTO_memcmp(want, mic, want_length) == 0;
    OPENSSL_cleanse(want, sizeof want);
    return same ? nullptr : integrity_error();
}

errinfo *secure_verify_mic(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *message,
                           const gssqjmov1_buffer_desc *mic, uint32_t seq)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PROTECTED))
        return wrong_entry(__LINE__, "Incorrect verify_mic function");
    if (!mic)
        return integrity_error();
    // Verification borrows the opening set, so it does not compete with a get_mic or wrap running
    // on the same context.
    key_lease lease(ctx, false);
    return check_hmac(lease, ctx, seq, message->value, message->value ? message->length : 0,
                      mic->value, mic->length);
}

struct key_holder {
    comssl_encrypt_key_t *key = nullptr;
    ~key_holder()
    {
        // Freeing can itself return an error object. A destructor cannot pass that on, so it is
        // released here to avoid leaking it.
        if (key)
            msg_free(comssl_encrypt_key_free(key));
    }
};

// The holder owns the key object from the moment it is created, so it is freed even when setting
// the key fails.
errinfo *session_cipher_key(const gssqjmov1_context *ctx, key_holder &holder)
{
    if (errinfo *e = comssl_encrypt_key_new(&holder.key))
        return e;
    holder.key->kind = 0;
    return comssl_set_encrypt_key(ctx->session_key, static_cast<int>(ctx->session_key_length), 256,
                                  holder.key);
}

// The AES key object of a held set, keyed again when the session key
// changed; without a set, a key object of the call's own (in holder).
errinfo *lease_cipher(const key_lease &lease, const gssqjmov1_context *ctx, key_holder &holder,
                      comssl_encrypt_key_t **out)
{
    // The set's cipher is reused for later operations and freed with the set. In the other case
    // the result points into holder, so holder must outlive each use of *out.
    gssqjmov1_keys::set *s = lease.get();
    if (!s) {
        if (errinfo *e = session_cipher_key(ctx, holder))
            return e;
        *out = holder.key;
        return nullptr;
    }
    if (!s->cipher) {
        if (errinfo *e = comssl_encrypt_key_new(&s->cipher))
            return e;
        s->cipher->kind = 0;
    }
    constexpr size_t used = 256 / 8;
    // Only the 32 bytes that AES-256 uses are compared. If they match, the expensive key set-up is
    // skipped. A session key shorter than 32 bytes never counts as a match and goes to the wrapper
    // every time, which also keeps the comparison within the key.
    const bool same = s->cipher->key && ctx->session_key && ctx->session_key_length >= used &&
                      CRYPTO_memcmp(s->cipher->key, ctx->session_key, used) == 0;
    if (!same) {
        if (errinfo *e = comssl_set_encrypt_key(ctx->session_key,
                                                static_cast<int>(ctx->session_key_length), 256,
                                                s->cipher))
            return e;
    }
    *out = s->cipher;
    return nullptr;
}

// Room for a qop 2 token of n input bytes.
size_t secure_token_size(size_t n)
{
    // Rounds up to whole AES blocks: 20 becomes (20 + 15) & ~15 = 32, 32 stays 32 and 0 stays 0.
    // The total is an upper limit, since the real digest can be shorter than max_md().
    const size_t r = (n + AES_BLOCK - 1) & ~(AES_BLOCK - 1);
    return HEAD_LEN + r + max_md() + TAIL_LEN;
}

// The qop 2 token of input into out, which holds secure_token_size bytes.
errinfo *secure_wrap_into(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                          unsigned char *out, size_t *written)
{
    const size_t n = input->value ? input->length : 0;
    const size_t r = (n + AES_BLOCK - 1) & ~(AES_BLOCK - 1);
    // The true length is stored because the ciphertext is padded; secure_unwrap uses it to drop
    // the padding.
    put_be32(out, static_cast<uint32_t>(n));
    // The IV is drawn anew for each token, so equal messages under the same key do not give equal
    // ciphertext.
    if (errinfo *e = comssl_rand_pseudo_bytes(out + 4, static_cast<int>(GSSQJMOV1_IV_LEN)))
        return e;
    // Held until the function returns, because both the running HMAC and the cipher key may belong
    // to this set.
    key_lease lease(ctx, true);
    comssl_hmac_t *h = nullptr;
    // For wrapping, the low 32 bits of the session id take the place of a message sequence number.
    // secure_unwrap must use the same value or no MAC will match.
    if (errinfo *e = hmac_begin(lease, ctx->session_key, ctx->session_key_length,
                                static_cast<uint32_t>(ctx->session_id), &h))
        return e;
    // The length word and IV are signed along with the ciphertext, so a change to either is caught
    // before decryption.
    if (errinfo *e = comssl_hmac_update(h, out, HEAD_LEN))
        return e;
    if (r > 0) {
        // Declared outside the loop because the key may live in it and has to last through all the
        // pieces.
        key_holder own;
        comssl_encrypt_key_t *key = nullptr;
        if (errinfo *e = lease_cipher(lease, ctx, own, &key))
            return e;
        // The wrapper chains the IV in place: give it a copy. Each piece is
        // signed while it is still in cache; the chain makes the pieces one
        // CBC run.
        unsigned char iv[GSSQJMOV1_IV_LEN];
        std::memcpy(iv, out + 4, sizeof iv);
        const auto *in = static_cast<const unsigned char *>(input->value);
        for (size_t done = 0; done < n;) {
            const size_t piece = std::min(n - done, SEAL_PIECE);
            // Only the last piece can be padded. For n = 40005 the pieces are 16384, 16384 and
            // 7237 bytes; the last grows to 7248, and the sum 40016 equals r.
            const size_t whole = (piece + AES_BLOCK - 1) & ~(AES_BLOCK - 1);
            unsigned produced = static_cast<unsigned>(whole);
            if (errinfo *e = comssl_encrypt_data(in + done, static_cast<int>(piece), iv, sizeof iv,
                                                 out + HEAD_LEN + done, &produced, key))
                return e;
            // The MAC is written at an offset worked out from r, so a piece of any other size
            // would leave a gap or an overlap in the token.
            if (produced != whole)
                return err_set(1, EINVAL);
            if (errinfo *e = comssl_hmac_update(h, out + HEAD_LEN + done, produced))
                return e;
            done += piece;
        }
    }
    unsigned m = 0;
    if (errinfo *e = comssl_hmac_final(h, out + HEAD_LEN + r, &m))
        return e;
    // The MAC length comes last so that unwrapping can find the MAC by reading back from the end.
    // With 20 input bytes the token is HEAD_LEN + 32 + m + 4 bytes long.
    put_be32(out + HEAD_LEN + r + m, m);
    *written = HEAD_LEN + r + m + TAIL_LEN;
    return nullptr;
}

errinfo *secure_wrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                     gssqjmov1_buffer_desc *output)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PROTECTED))
        return wrong_entry(__LINE__, "Incorrect get_mic function");
    output->value = nullptr;
    output->length = 0;
    const size_t n = input->value ? input->length : 0;
    // The length word and the cipher's int lengths bound what one token holds.
    if (n > 0x7FFFFFF0u)
        return err_set(1, EINVAL);
    // Sized for the worst case, so the buffer may be longer than the length reported. Empty input
    // still yields a token, made of the header, the MAC and its length word.
    auto *out = static_cast<unsigned char *>(std::malloc(secure_token_size(n)));
    if (!out)
        return err_set(1, ENOMEM);
    size_t written = 0;
    if (errinfo *e = secure_wrap_into(ctx, input, out, &written)) {
        std::free(out);
        return e;
    }
    output->value = out;
    output->length = written;
    return nullptr;
}

errinfo *secure_unwrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                       gssqjmov1_buffer_desc *output)
{
    if (!qop_is(ctx, GSSQJMOV1_QOP_PROTECTED))
        return wrong_entry(__LINE__, "Incorrect verify_mic function");
    output->value = nullptr;
    output->length = 0;
    const size_t L = input->value ? input->length : 0;
    DPRINTF(7, "qop_secure_unwrap() - src->length = %lu\n", static_cast<unsigned long>(L));
    const auto *src = static_cast<const unsigned char *>(input->value);
    // The lower limit guarantees that the header and the final length word can be read. It also
    // turns away a null input, whose length was taken as 0, before src is used.
    if (L > GSSQJMOV1_MAX_WRAP_TOKEN || L < HEAD_LEN + TAIL_LEN)
        return unwrap_bounds_error(L);
    // Kept in 64 bits so that the sum below cannot wrap where size_t is 32 bits: a length word of
    // 0xFFFFFFFF must fail the test, not pass it as a small number.
    const uint64_t m = get_be32(src + L - TAIL_LEN);
    if (L < m + HEAD_LEN + TAIL_LEN)
        return unwrap_bounds_error(L);
    // Everything before the MAC: length word, IV and ciphertext. The MAC begins at this offset.
    const size_t signed_len = L - static_cast<size_t>(m) - TAIL_LEN;
    key_lease lease(ctx, false);
    // Runs before the plaintext length is read and before any decryption, so a token that was
    // altered or made under another key gets no further.
    if (errinfo *e = check_hmac(lease, ctx, static_cast<uint32_t>(ctx->session_id), src, signed_len,
                                src + signed_len, static_cast<size_t>(m)))
        return e;
    const size_t n = get_be32(src);
    const size_t c = signed_len - HEAD_LEN;
    // With c = 32, a length of 20 is accepted and the last 12 bytes are padding, while a length of
    // 40 would claim bytes that do not exist.
    if (n > c)
        return unwrap_bounds_error(L);
    // No ciphertext means n is 0 too, so this is a valid empty message; output was already
    // cleared.
    if (c == 0)
        return nullptr;
    // Decryption writes whole blocks, so the buffer must hold c bytes although only n of them are
    // reported to the caller.
    auto *out = static_cast<unsigned char *>(std::malloc(c));
    if (!out)
        return err_set(1, ENOMEM);
    key_holder own;
    comssl_encrypt_key_t *key = nullptr;
    errinfo *e = lease_cipher(lease, ctx, own, &key);
    if (!e) {
        unsigned char iv[GSSQJMOV1_IV_LEN];
        // The wrapper changes the IV as it chains, and src is the caller's read-only token, so it
        // works on a copy.
        std::memcpy(iv, src + 4, sizeof iv);
        unsigned produced = static_cast<unsigned>(c);
        e = comssl_decrypt_data(src + HEAD_LEN, static_cast<int>(c), iv, sizeof iv, out, &produced,
                                key);
    }
    // An empty result is handed back without a buffer: release skips
    // zero-length buffers.
    if (e || n == 0) {
        // The buffer may hold partly decrypted data or padding, so it is wiped before it goes back
        // to the heap.
        OPENSSL_cleanse(out, c);
        std::free(out);
        return e;
    }
    output->value = out;
    output->length = n;
    return nullptr;
}

}  // namespace

// Each function checks that the context's qop number matches its own row, so a row's functions
// cannot be borrowed for a context of the other level.
const gssqjmov1_qop_entry gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT] = {
    {GSSQJMOV1_QOP_PLAIN, 0, 0, plain_get_mic, plain_verify_mic, plain_wrap, plain_unwrap},
    {GSSQJMOV1_QOP_PROTECTED, 128, 128, secure_get_mic, secure_verify_mic, secure_wrap,
     secure_unwrap},
};

errinfo *cryptoiface_get_hmac(const void *key, size_t key_length, uint32_t seq, const void *data,
                              size_t length, unsigned char **mac, size_t *mac_length)
{
    *mac = nullptr;
    *mac_length = 0;
    auto *out = static_cast<unsigned char *>(std::calloc(1, max_md()));
    if (!out)
        return err_set(1, ENOMEM);
    unsigned m = 0;
    // An empty lease, so this call runs on the thread's HMAC object and needs no context. On
    // success the caller owns the returned buffer; on failure *mac is null and *mac_length is 0.
    key_lease none(nullptr, true);
    if (errinfo *e = hmac_into(none, key, key_length, seq, data, length, out, &m)) {
        std::free(out);
        return e;
    }
    *mac = out;
    *mac_length = m;
    return nullptr;
}

// The thread's HMAC context and the wrapper's error state go with the thread.
void cryptoiface_thread_cleanup(rpc_t_varp *thread_state)
{
    // A null argument means the calling thread. Clearing the pointer after the free lets a later
    // HMAC on that thread create a new object.
    rpc_t_varp *t = thread_state ? thread_state : get_rpc_t_varp();
    if (t->hmac_ctx) {
        comssl_hmac_free(t->hmac_ctx);
        t->hmac_ctx = nullptr;
    }
    comssl_remove_err_state();
}

errinfo *gssqjmov1_crypt_fragment(const gssqjmov1_context *ctx, const xdr_crypt_buffer *in,
                                  xdr_crypt_buffer *out, bool seal)
{
    // A missing input is treated as an empty buffer. On success the result moves to out without a
    // copy and is released through gssqjmov1_release_crypt_fragment; on failure out is not
    // touched.
    gssqjmov1_buffer_desc i{in ? in->length : 0, in ? in->value : nullptr};
    gssqjmov1_buffer_desc o{};
    errinfo *e = seal ? gssqjmov1_wrap(ctx, &i, &o) : gssqjmov1_unwrap(ctx, &i, &o);
    if (e)
        return e;
    // The fragment's length field has 32 bits, so a longer result is released and refused instead
    // of being cut short.
    if (o.length > UINT32_MAX) {
        gssqjmov1_release_buffer(&o);
        return err_set(1, EFBIG);
    }
    out->value = static_cast<char *>(o.value);
    out->length = static_cast<uint32_t>(o.length);
    return nullptr;
}

void gssqjmov1_release_crypt_fragment(void *, xdr_crypt_buffer *buffer)
{
    if (!buffer)
        return;
    gssqjmov1_buffer_desc d{buffer->length, buffer->value};
    gssqjmov1_release_buffer(&d);
    // The release worked on a temporary descriptor, so its outcome is copied back; otherwise the
    // buffer would still point at freed memory.
    buffer->value = static_cast<char *>(d.value);
    buffer->length = static_cast<uint32_t>(d.length);
}

namespace {

// At process exit the wrapper is torn down with the process block instead.
void release_thread_crypto(rpc_t_varp *t, int at_exit)
{
    if (!at_exit)
        cryptoiface_thread_cleanup(t);
}

// The initialiser does the work: it registers the cleanup when static objects are set up. The
// value itself is not read.
[[maybe_unused]] const int Crypto_released = rpc_register_release(RPC_RELEASE_CRYPTO,
                                                                  release_thread_crypto, nullptr);

}  // namespace

gssqjmov1_keys *gssqjmov1_keys_new()
{
    // Returns null when memory runs out. A context without kept keys still works, since key_lease
    // then stays empty and operations use the fallback objects.
    return new (std::nothrow) gssqjmov1_keys;
}

void gssqjmov1_keys_free(gssqjmov1_keys *keys)
{
    if (!keys)
        return;
    // No operation may still hold a lease on either set, because ending the lease would write to
    // freed memory.
    for (gssqjmov1_keys::set *s : {&keys->seal, &keys->open}) {
        comssl_hmac_free(s->hmac);
        if (s->cipher)
            msg_free(comssl_encrypt_key_free(s->cipher));
    }
    delete keys;
}

size_t gssqjmov1_wrap_size(const gssqjmov1_context *ctx, size_t length)
{
    // Zero means that no size can be given in advance. It is also the normal answer for an empty
    // message at the plain level, so a caller must not take every zero as a failure.
    if (length > 0x7FFFFFF0u || !ctx || !ctx->qop)
        return 0;
    // The function pointer is checked along with the number, so an entry that has the same qop but
    // its own wrap is not given a size that may not fit it.
    if (ctx->qop->qop == GSSQJMOV1_QOP_PROTECTED && ctx->qop->wrap == secure_wrap)
        return secure_token_size(length);
    if (ctx->qop->qop == GSSQJMOV1_QOP_PLAIN && ctx->qop->wrap == plain_wrap)
        return length;
    return 0;
}

errinfo *gssqjmov1_wrap_into(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                             void *out, size_t capacity, size_t *written)
{
    if (!ctx || !ctx->qop || !input || !out || !written)
        return err_set(1, EINVAL);
    *written = 0;
    const size_t n = input->value ? input->length : 0;
    if (qop_is(ctx, GSSQJMOV1_QOP_PROTECTED) && ctx->qop->wrap == secure_wrap) {
        // Capacity is held against the worst-case size from gssqjmov1_wrap_size, not against the
        // token's final length, because the token is built straight in the caller's memory. A
        // buffer that would just fit the finished token can therefore be refused.
        if (n > 0x7FFFFFF0u || capacity < secure_token_size(n))
            return err_set(1, EINVAL);
        return secure_wrap_into(ctx, input, static_cast<unsigned char *>(out), written);
    }
    // Any other level: its own wrap, copied out.
    gssqjmov1_buffer_desc token{};
    if (errinfo *e = ctx->qop->wrap(ctx, input, &token))
        return e;
    errinfo *e = nullptr;
    // Here the finished token exists already, so its real length is compared. The temporary is
    // released on both outcomes, and *written stays 0 when the token does not fit.
    if (token.length > capacity)
        e = err_set(1, EINVAL);
    else if (token.length > 0)
        std::memcpy(out, token.value, token.length);
    if (!e)
        *written = token.length;
    gssqjmov1_release_buffer(&token);
    return e;
}
