// The two protection levels of gssqjmov1 and the keyed-hash primitive under
// them. MACs are compared in constant time; keys stay in the caller's and
// the wrapper's memory only.
#include "rpc/lib/gssqjmo_prot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/posix_crc.h"
#include "rpc/lib/rpc_varp.h"
#include "rpc/lib/xdr_seal.h"

namespace {

constexpr const char *SRCPATH = "rpc/lib/gssqjmov1";
constexpr size_t AES_BLOCK = 16;
// A protected token is laid out as length word, IV, ciphertext, MAC, MAC length word. The MAC's
// length comes last so that secure_unwrap can work back from the end of the token to find where
// the MAC starts.
constexpr size_t HEAD_LEN = 4 + GSSQJMOV1_IV_LEN;  // length word and IV
constexpr size_t TAIL_LEN = 4;                      // MAC length word

// Big-endian whatever the host's byte order: 0x01020304 becomes the bytes 01 02 03 04. Token words
// and the sequence number fed to the checksums go through here, so both peers compute over the
// same bytes.
void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p)
{
    // The bytes are widened to uint32_t before shifting, because an unsigned char promotes to int
    // and a value of 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// One answer for a MAC that is absent, has the wrong length or differs in content, so the result
// does not tell these cases apart.
errinfo *integrity_error()
{
    return msg_create(1001, 23007,
                      "The data did not pass an integrity check: the MAC did not match");
}

// Shared by the checks in secure_unwrap on the token size, the MAC length word and the plaintext
// length word. The length reported is that of the whole token, not of the field that failed.
errinfo *unwrap_bounds_error(size_t length)
{
    return msg_create(201735, 939504,
                      "Unwrap failure: The HMAC data did not pass an integrity check OR input "
                      "buffer exceeds max buffer size. Max buffer size: %lu, Source buffer "
                      "length : %lu\n",
                      ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(GSSQJMOV1_MAX_WRAP_TOKEN)),
                      ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(length)));
}

// The line is passed in because __LINE__ written here would name this helper instead of the
// function that was called with the wrong context.
errinfo *wrong_entry(int line, const char *text)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", SRCPATH,
            line, text);
    return err_set(1, EINVAL);
}

// Guard at the top of each protection-level function. A null context or one without a qop counts
// as a mismatch, so the code after the guard may dereference ctx.
bool qop_is(const gssqjmov1_context *ctx, uint32_t qop)
{
    return ctx && ctx->qop && ctx->qop->qop == qop;
}

// The thread's HMAC context, made on first use; absent on failure.
errinfo *thread_hmac(comssl_hmac_t **out)
{
    rpc_t_varp *tv = get_rpc_t_varp();
    // The context stays in the thread's own block and hmac_into rekeys it for each MAC, so it is
    // created once per thread and needs no lock.
    if (!tv->hmac_ctx) {
        if (errinfo *e = comssl_init())
            return e;
        comssl_hmac_t *h = nullptr;
        if (errinfo *e = comssl_hmac_new(&h))
            return e;
        // The context is stored in the thread's block only once it is initialised. After a failure
        // the slot stays null and the next call starts afresh.
        if (errinfo *e = comssl_hmac_ctx_init(h)) {
            comssl_hmac_free(h);
            return e;
        }
        tv->hmac_ctx = h;
    }
    *out = tv->hmac_ctx;
    return nullptr;
}

// HMAC-SHA1 of [seq][data] into out (room for the largest digest).
errinfo *hmac_into(const void *key, size_t key_length, uint32_t seq, const void *data,
                   size_t length, unsigned char *out, unsigned *out_length)
{
    comssl_hmac_t *h = nullptr;
    if (errinfo *e = thread_hmac(&h))
        return e;
    unsigned char word[4];
    // The sequence number is hashed ahead of the data, so the same data under another number gives
    // a different MAC.
    put_be32(word, seq);
    static const unsigned char no_key = 0;
    // A null key is replaced by a valid pointer, so the wrapper is not handed null. The length is
    // passed on as it is, and only one byte stands behind no_key, so a null key has to come with
    // length 0.
    if (errinfo *e = comssl_hmac_init(h, key ? key : &no_key, static_cast<unsigned>(key_length)))
        return e;
    if (errinfo *e = comssl_hmac_update(h, word, sizeof word))
        return e;
    if (length > 0)
        if (errinfo *e = comssl_hmac_update(h, data, length))
            return e;
    return comssl_hmac_final(h, out, out_length);
}

size_t max_md()
{
    // The comparison is done in int, so a negative answer falls back to 20, the size of a SHA-1
    // digest, instead of turning into a huge size_t.
    int n = comssl_get_evp_max_mdsize();
    return n > 20 ? static_cast<size_t>(n) : 20;
}

// Runs the CRC over the message first and the big-endian sequence number after it, the reverse of
// the order in hmac_into. A null value counts as an empty message whatever its length field says.
uint32_t plain_crc(uint32_t seq, const gssqjmov1_buffer_desc *message)
{
    uint32_t state;
    init_posix_crc(&state);
    // The CRC takes 32-bit counts: feed long messages in pieces.
    const auto *p = static_cast<const unsigned char *>(message->value);
    size_t left = message->value ? message->length : 0;
    while (left > 0) {
        // A piece of 0x40000000 bytes still fits the int32_t count. A message of 0x50000000 bytes
        // goes in as 0x40000000 and then 0x10000000.
        const size_t step = left > 0x40000000u ? 0x40000000u : left;
        update_posix_crc(&state, p, static_cast<int32_t>(step));
        p += step;
        left -= step;
    }
    unsigned char word[4];
    put_be32(word, seq);
    update_posix_crc(&state, word, 4);
    // The length given to the final step leaves out the four sequence bytes. plain_get_mic and
    // plain_verify_mic share this function, so a change here alters the MIC that peers have to
    // match.
    final_posix_crc(&state, message->value ? message->length : 0);
    return state;
}

// The output is cleared first, so empty input succeeds with a null value and length 0, and a
// failed allocation leaves nothing to release. Otherwise the caller owns a separate copy.
errinfo *copy_buffer(const gssqjmov1_buffer_desc *input, gssqjmov1_buffer_desc *output)
{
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
    // The length is tested before the comparison, so CRYPTO_memcmp does not read past a MIC
    // shorter than four bytes.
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
    unsigned char *mac = nullptr;
    size_t mac_length = 0;
    if (errinfo *e = cryptoiface_get_hmac(ctx->session_key, ctx->session_key_length, seq,
                                          message->value, message->length, &mac, &mac_length))
        return e;
    // The buffer allocated by cryptoiface_get_hmac passes to the caller through mic. On failure
    // mic is left untouched.
    mic->value = mac;
    mic->length = mac_length;
    return nullptr;
}

// Checks mic against the HMAC of [seq][data] in constant time.
errinfo *check_hmac(const gssqjmov1_context *ctx, uint32_t seq, const void *data, size_t length,
                    const void *mic, size_t mic_length)
{
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned want_length = 0;
    if (errinfo *e = hmac_into(ctx->session_key, ctx->session_key_length, seq, data, length,
                               want, &want_length))
        return e;
    // The lengths must agree before the contents are compared, which keeps the read inside the
    // received MIC.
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
    return check_hmac(ctx, seq, message->value, message->value ? message->length : 0,
                      mic->value, mic->length);
}

// Frees the cipher key on whichever return path is taken. An error from the free itself is
// dropped, as a destructor cannot report it. The holder owns a raw pointer and has to be passed by
// reference, since a copy would free the key twice.
struct key_holder {
    comssl_encrypt_key_t *key = nullptr;
    ~key_holder()
    {
        if (key)
            msg_free(comssl_encrypt_key_free(key));
    }
};

errinfo *session_cipher_key(const gssqjmov1_context *ctx, key_holder &holder)
{
    // The key goes straight into the holder, so it is released by the caller's scope even when
    // setting it up fails below.
    if (errinfo *e = comssl_encrypt_key_new(&holder.key))
        return e;
    holder.key->kind = 0;
    return comssl_set_encrypt_key(ctx->session_key, static_cast<int>(ctx->session_key_length), 256,
                                  holder.key);
}

// Encrypts first and then computes the MAC over length word, IV and ciphertext, so that
// secure_unwrap can reject a changed token before decrypting. The low 32 bits of session_id serve
// as the sequence number, and both sides need the same value.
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
    // Rounds up to whole cipher blocks: 20 bytes become 32, 16 stay 16 and 0 stays 0. No extra
    // block is added for aligned input, since the length word already tells where the plaintext
    // ends. With the limit above, r still fits an int.
    const size_t r = (n + AES_BLOCK - 1) & ~(AES_BLOCK - 1);
    // The MAC's real size is known only after it is computed, so room is reserved for the largest
    // digest. The length set at the end counts just the bytes used.
    auto *out = static_cast<unsigned char *>(std::malloc(HEAD_LEN + r + max_md() + TAIL_LEN));
    if (!out)
        return err_set(1, ENOMEM);
    auto fail = [&](errinfo *e) {
        std::free(out);
        return e;
    };
    put_be32(out, static_cast<uint32_t>(n));
    if (errinfo *e = comssl_rand_pseudo_bytes(out + 4, static_cast<int>(GSSQJMOV1_IV_LEN)))
        return fail(e);
    if (r > 0) {
        key_holder key;
        if (errinfo *e = session_cipher_key(ctx, key))
            return fail(e);
        // The wrapper chains the IV in place: give it a copy.
        unsigned char iv[GSSQJMOV1_IV_LEN];
        std::memcpy(iv, out + 4, sizeof iv);
        unsigned produced = static_cast<unsigned>(r);
        if (errinfo *e = comssl_encrypt_data(static_cast<const unsigned char *>(input->value),
                                             static_cast<int>(n), iv, sizeof iv, out + HEAD_LEN,
                                             &produced, key.key))
            return fail(e);
        // The token layout depends on the ciphertext filling exactly r bytes, because the MAC is
        // placed right after them.
        if (produced != r)
            return fail(err_set(1, EINVAL));
    }
    unsigned m = 0;
    if (errinfo *e = hmac_into(ctx->session_key, ctx->session_key_length,
                               static_cast<uint32_t>(ctx->session_id), out, HEAD_LEN + r,
                               out + HEAD_LEN + r, &m))
        return fail(e);
    // With 20 bytes of input and a 20-byte MAC, the token is HEAD_LEN + 32 + 20 + 4 bytes long.
    put_be32(out + HEAD_LEN + r + m, m);
    output->value = out;
    output->length = HEAD_LEN + r + m + TAIL_LEN;
    return nullptr;
}

// Reverses secure_wrap. The sizes are checked from the outside in, then the MAC, and only then is
// anything decrypted, so output is set only for a token that passed.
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
    if (L > GSSQJMOV1_MAX_WRAP_TOKEN || L < HEAD_LEN + TAIL_LEN)
        return unwrap_bounds_error(L);
    // Held in 64 bits so that adding the header and trailer sizes to a word as large as 0xFFFFFFFF
    // cannot wrap round and slip past the next check.
    const uint64_t m = get_be32(src + L - TAIL_LEN);
    if (L < m + HEAD_LEN + TAIL_LEN)
        return unwrap_bounds_error(L);
    // At least HEAD_LEN after the check above, so reading the length word and subtracting HEAD_LEN
    // below stay in range.
    const size_t signed_len = L - static_cast<size_t>(m) - TAIL_LEN;
    if (errinfo *e = check_hmac(ctx, static_cast<uint32_t>(ctx->session_id), src, signed_len,
                                src + signed_len, static_cast<size_t>(m)))
        return e;
    const size_t n = get_be32(src);
    const size_t c = signed_len - HEAD_LEN;
    // The plaintext may be shorter than the ciphertext because of padding, but not longer;
    // otherwise the reported length would exceed the buffer of c bytes.
    if (n > c)
        return unwrap_bounds_error(L);
    // Here n is 0 as well, so an empty message succeeds with the cleared output.
    if (c == 0)
        return nullptr;
    auto *out = static_cast<unsigned char *>(std::malloc(c));
    if (!out)
        return err_set(1, ENOMEM);
    key_holder key;
    errinfo *e = session_cipher_key(ctx, key);
    if (!e) {
        unsigned char iv[GSSQJMOV1_IV_LEN];
        std::memcpy(iv, src + 4, sizeof iv);
        unsigned produced = static_cast<unsigned>(c);
        e = comssl_decrypt_data(src + HEAD_LEN, static_cast<int>(c), iv, sizeof iv, out,
                                &produced, key.key);
    }
    // An empty result is handed back without a buffer: release skips
    // zero-length buffers.
    if (e || n == 0) {
        OPENSSL_cleanse(out, c);
        std::free(out);
        return e;
    }
    output->value = out;
    // The buffer holds c bytes but only n are reported: for a 20-byte message c is 32 and the last
    // 12 bytes are padding.
    output->length = n;
    return nullptr;
}

}  // namespace

// Pairs each level with its own four functions. They check the context's qop again, so an entry
// used with a context of the other level gives EINVAL instead of a wrong result.
const gssqjmov1_qop_entry gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT] = {
    {GSSQJMOV1_QOP_PLAIN, 0, 0, plain_get_mic, plain_verify_mic, plain_wrap, plain_unwrap},
    {GSSQJMOV1_QOP_PROTECTED, 128, 128, secure_get_mic, secure_verify_mic, secure_wrap,
     secure_unwrap},
};

errinfo *cryptoiface_get_hmac(const void *key, size_t key_length, uint32_t seq,
                              const void *data, size_t length, unsigned char **mac,
                              size_t *mac_length)
{
    *mac = nullptr;
    *mac_length = 0;
    // Sized for the largest digest, so the buffer can be longer than the *mac_length handed back.
    // The caller owns it on success; on failure *mac stays null.
    auto *out = static_cast<unsigned char *>(std::calloc(1, max_md()));
    if (!out)
        return err_set(1, ENOMEM);
    unsigned m = 0;
    if (errinfo *e = hmac_into(key, key_length, seq, data, length, out, &m)) {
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
    rpc_t_varp *t = thread_state ? thread_state : get_rpc_t_varp();
    if (t->hmac_ctx) {
        comssl_hmac_free(t->hmac_ctx);
        // Cleared so that a later thread_hmac on this block makes a new context instead of using
        // the freed one.
        t->hmac_ctx = nullptr;
    }
    comssl_remove_err_state();
}

// Adapts wrap (seal true) and unwrap (seal false) to the record stream's buffers, whose lengths
// are 32-bit. A null in is treated as empty input, and out is written only on success.
errinfo *gssqjmov1_crypt_fragment(const gssqjmov1_context *ctx, const xdr_crypt_buffer *in,
                                  xdr_crypt_buffer *out, bool seal)
{
    gssqjmov1_buffer_desc i{in ? in->length : 0, in ? in->value : nullptr};
    gssqjmov1_buffer_desc o{};
    errinfo *e = seal ? gssqjmov1_wrap(ctx, &i, &o) : gssqjmov1_unwrap(ctx, &i, &o);
    if (e)
        return e;
    // Checked before narrowing, since a cut-off length would no longer describe the buffer. The
    // result is released here because the caller does not get to see it.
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
    // Value and length are copied back after the release, so the caller's buffer shows the state
    // the descriptor was left in.
    buffer->value = static_cast<char *>(d.value);
    buffer->length = static_cast<uint32_t>(d.length);
}
