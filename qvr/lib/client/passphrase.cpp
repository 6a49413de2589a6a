// Pass phrase, key derivation and string cipher.
//
// State: Direction, per thread, the last explicit cipher direction.
#include "qvr/lib/client/passphrase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

constexpr char Builtin[] = "Krix/default pass phrase; set QVR_DEFAULT_PASS_PHRASE!!";
static_assert(sizeof Builtin - 1 == 55);

constexpr int Salt_pad = 4321;
constexpr int Iv_len = 16;

// Per thread: one thread's -1 never picks up another thread's direction.
thread_local int Direction = 0;

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

errinfo *salt_of(const char *phrase, int length, unsigned char *salt)
{
    comssl_digest_t *d = nullptr;
    errinfo *err = comssl_digest_evp_new(&d);
    if (err)
        return err;
    static const unsigned char zeros[Salt_pad] = {};
    unsigned char md[64];
    unsigned mdlen = 0;
    if (!(err = comssl_digest_evp_init(d, "SHA1")) &&
        !(err = comssl_digest_evp_update(d, phrase, length)) &&
        !(err = comssl_digest_evp_update(d, zeros, Salt_pad)) &&
        !(err = comssl_digest_evp_final(d, md, &mdlen)))
        std::memcpy(salt, md, 20);
    comssl_digest_evp_free(d);
    return err;
}

}  // namespace

const char *const Default_pass_phrase = Builtin;

const char *get_default_pass_phrase()
{
    const char *v = std::getenv(QVR_DEFAULT_PASS_PHRASE_ENV);
    return v && *v ? v : Default_pass_phrase;
}

int get_encrypt_key32(const char *pass_phrase, int length, int iterations, unsigned char *key)
{
    errinfo *err = comssl_init();
    unsigned char salt[20];
    unsigned char out[32];
    if (!err && (!pass_phrase || length < 0))
        err = err_set(ERR_TYPE_SYSTEM, 22);
    if (!err)
        err = salt_of(pass_phrase, length, salt);
    if (!err)
        err = comssl_generate_key_pkcs5_hmac_sha1(pass_phrase, length, salt, sizeof salt,
                                                  iterations, sizeof out, out);
    if (err) {
        msg_print(86726, err->code, MSG_STDERR, "Unable to get encrypt/decrypt key: %s\n",
                  ARGDESC_STRING, text_of(err));
        err_free(err);
        explicit_bzero(out, sizeof out);
        return -1;
    }
    // Only a whole key reaches the caller's buffer.
    std::memcpy(key, out, sizeof out);
    explicit_bzero(out, sizeof out);
    explicit_bzero(salt, sizeof salt);
    return 0;
}

int encrypt_string(const unsigned char *input, int length, unsigned char **output,
                   const unsigned char *key, int key_length, const unsigned char *iv, int direction)
{
    errinfo *err = nullptr;
    if (!input)
        err = msg_create(86727, 15022, "The string for encryption is missing.\n");
    else if (!key)
        err = msg_create(86728, 15022, "The key for encryption is missing.\n");
    else if (direction < -1 || direction > 1)
        err = msg_create(86729, 15022, "The operation requested is incorrect.\n");
    else if (length < 0 || !output || !iv)
        err = err_set(ERR_TYPE_SYSTEM, 22);
    if (!err && direction != -1)
        Direction = direction;

    comssl_evp_t *ctx = nullptr;
    unsigned char *buf = nullptr;
    int total = -1;
    if (!err && !(err = comssl_evp_new(&ctx)) &&
        !(err = comssl_evp_cipher_init(ctx, key, key_length, iv, Iv_len, Direction))) {
        const size_t cap = static_cast<size_t>(length) + 33;
        buf = static_cast<unsigned char *>(std::calloc(cap, 1));
        if (!buf) {
            comssl_evp_free(ctx);
            return -1;
        }
        int n = 0, m = 0;
        if (!(err = comssl_evp_cipher_update(ctx, buf, &n, input, length)) &&
            !(err = comssl_evp_cipher_final(ctx, buf + n, &m))) {
            total = n + m;
            buf[total] = 0;
        }
    }
    if (ctx)
        comssl_evp_free(ctx);
    if (err) {
        msg_print(73150, 2, MSG_STDERR, "Failed on cryptographic operation: %s", ARGDESC_STRING,
                  text_of(err));
        comssl_err_print_errors_fp(stderr);
        err_free(err);
        if (buf) {
            explicit_bzero(buf, static_cast<size_t>(length) + 33);
            std::free(buf);
        }
        return -1;
    }
    *output = buf;
    return total;
}

int hex2bin(const char *text, unsigned char **bytes)
{
    if (!text || !bytes)
        return -1;
    const size_t len = std::strlen(text);
    if (len % 2 != 0) {
        std::printf("must be even number of chars - %i\n", static_cast<int>(len));
        return -1;
    }
    const size_t n = len / 2;
    unsigned char *buf = static_cast<unsigned char *>(xmalloc(n ? n : 1));
    if (qj_hex2bin(text, buf, n) != static_cast<int>(n)) {
        std::free(buf);
        return -1;
    }
    *bytes = buf;
    return static_cast<int>(n);
}

char *asHex(const unsigned char *bytes, int count)
{
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    char *out = static_cast<char *>(xcalloc(2 * n + 1, 1));
    if (n)
        qj_bin2hex(bytes, n, out, 2 * n + 1);
    return out;
}
