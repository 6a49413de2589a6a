// Attribute value encryption.
//
// State: S_key (16 bytes) and S_key_set, the process-wide encryption key and
// whether anyone set it; the fixed-key form's pair when one was given; the
// legacy key lives in the per-process block.
#include "qvr/lib/rap/resencrypt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"

namespace {

// Encrypts and decrypts the texts of a value list, link by link, stopping at the first failure.
// Encryption draws a fresh random IV for a value, runs AES and stores the result as printable
// text; decryption looks at the leading bytes to choose between the scrambler, the fixed pair and
// the caller's key. The entry points without a key argument need rap_set_s_crypt_key first, then
// forward to the variants that take one, where inner errors are wrapped in one outer message.
// Conversion to the legacy form passes through plaintext, so it depends on both the process-wide
// key and the legacy key.
unsigned char S_key[RAP_S_KEY_LEN];
bool S_key_set = false;

// These four bytes also open the fixed-key form. That lets one test in rap_s_encrypt_withkey skip
// both forms, and it obliges decrypt_one to test the longer prefix first.
constexpr std::string_view CURRENT_PREFIX = "\t$1$";
constexpr std::string_view FIXED_PREFIX = "\t$1$$";
constexpr size_t IV_LEN = 16;
constexpr int ENC_CODE = 55000;

// The fixed-key form's key: each table byte offset by Fixed_offset.
constexpr unsigned char Fixed_table[RAP_S_KEY_LEN] = {0x21, 0x5e, 0x03, 0x7a, 0x4c, 0x10,
                                                      0x66, 0x39, 0x2f, 0x58, 0x0b, 0x71,
                                                      0x44, 0x1d, 0x62, 0x35};
constexpr unsigned char Fixed_offset = 0x17;
// Sixteen characters and a terminator; the cipher is told to take IV_LEN bytes, so the terminator
// is not part of the vector.
constexpr char Fixed_iv[] = "k7rx2m9q4vd8n3wz";
// A pair given by rap_set_fixed_crypt_key, used in place of the built-in one.
unsigned char Fixed_key_given[RAP_S_KEY_LEN];
unsigned char Fixed_iv_given[IV_LEN];
bool Fixed_given = false;

struct evp_handle {
    comssl_evp_t *h = nullptr;
    // Releases the context on each early return of rap_s_cipher as well as on success.
    ~evp_handle() { comssl_evp_free(h); }
};

// AES-128-CBC over in; out gets the result (one block of room beyond in).
errinfo *rap_s_cipher(const unsigned char *key, int keylen, const unsigned char *iv,
                      std::string_view in, int encrypt, std::vector<unsigned char> &out)
{
    if (errinfo *e = comssl_init())
        return e;
    evp_handle ctx;
    if (errinfo *e = comssl_evp_new(&ctx.h))
        return e;
    if (errinfo *e = comssl_evp_cipher_init(ctx.h, key, keylen, iv, static_cast<int>(IV_LEN),
                                            encrypt))
        return e;
    // Leaves 33 bytes beyond the input, because the lengths are known only after the two cipher
    // calls; a 5-byte input gets 38 bytes of room.
    out.assign(in.size() + 2 * IV_LEN + 1, 0);
    int n = 0, m = 0;
    if (errinfo *e = comssl_evp_cipher_update(ctx.h, out.data(), &n,
                                              reinterpret_cast<const unsigned char *>(in.data()),
                                              static_cast<int>(in.size())))
        return e;
    // The final call continues behind the n bytes already produced, and the buffer is then cut to
    // n + m so that callers see no padding room.
    if (errinfo *e = comssl_evp_cipher_final(ctx.h, out.data() + n, &m))
        return e;
    out.resize(static_cast<size_t>(n + m));
    return nullptr;
}

errinfo *hex_to_bytes(std::string_view hex, std::vector<unsigned char> &out)
{
    // An empty string is refused like an odd length, so a fixed-key value with nothing after its
    // prefix fails with EINVAL.
    if (hex.empty() || hex.size() % 2)
        return err_set(1, EINVAL);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return err_set(1, EINVAL);
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return nullptr;
}

// 16 upper-case letters from the cryptographic generator, without bias.
errinfo *random_iv(char *iv)
{
    size_t have = 0;
    while (have < IV_LEN) {
        unsigned char bytes[32];
        if (errinfo *e = comssl_rand_bytes(bytes, sizeof bytes))
            return e;
        // Bytes of 234 and above are dropped: 234 is 9 * 26, so each letter comes from exactly
        // nine byte values, whereas keeping 234 to 255 would favour A to V. Dropped bytes can
        // leave a batch of 32 short, hence the outer loop.
        for (unsigned char b : bytes)
            if (b < 26 * 9 && have < IV_LEN)
                iv[have++] = static_cast<char>('A' + b % 26);
    }
    iv[IV_LEN] = '\0';
    return nullptr;
}

errinfo *encrypt_one(val **link, const unsigned char *key, int keylen)
{
    // One byte longer than the vector, because random_iv terminates it and the text below appends
    // it as a string.
    char iv[IV_LEN + 1];
    if (errinfo *e = random_iv(iv))
        return e;
    std::vector<unsigned char> ct;
    if (errinfo *e = rap_s_cipher(key, keylen, reinterpret_cast<const unsigned char *>(iv),
                                  (*link)->text, 1, ct))
        return e;
    static const char digits[] = "0123456789abcdef";
    std::string text(CURRENT_PREFIX);
    text += iv;
    text += '$';
    for (unsigned char b : ct) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    val_update(link, text.c_str());
    std::memset(text.data(), 0, text.size());
    return nullptr;
}

errinfo *decrypt_one(val **link, const unsigned char *key, int keylen)
{
    const std::string_view text = (*link)->text;
    // Without a leading tab the value is legacy: it is unscrambled in place with the legacy key,
    // and the key passed in plays no part.
    if (text.empty() || text[0] != '\t') {
        rap_crypt_single((*link)->text);
        return nullptr;
    }
    std::vector<unsigned char> bytes, plain;
    if (text.substr(0, FIXED_PREFIX.size()) == FIXED_PREFIX) {
        if (errinfo *e = hex_to_bytes(text.substr(FIXED_PREFIX.size()), bytes))
            return e;
        unsigned char fixed_key[RAP_S_KEY_LEN];
        for (int i = 0; i < RAP_S_KEY_LEN; ++i)
            fixed_key[i] = Fixed_given ? Fixed_key_given[i]
                                       : static_cast<unsigned char>(Fixed_table[i] + Fixed_offset);
        errinfo *e = rap_s_cipher(fixed_key, RAP_S_KEY_LEN,
                                  Fixed_given ? Fixed_iv_given
                                              : reinterpret_cast<const unsigned char *>(Fixed_iv),
                                  {reinterpret_cast<const char *>(bytes.data()), bytes.size()}, 0,
                                  plain);
        std::memset(fixed_key, 0, sizeof fixed_key);
        if (e)
            return e;
    } else if (text.substr(0, CURRENT_PREFIX.size()) == CURRENT_PREFIX) {
        // The ciphertext starts at offset 21: 4 prefix bytes, 16 IV letters and one separator. A
        // text of 21 bytes or fewer has no ciphertext, and the check also keeps the IV copy from
        // offset 4 inside the text.
        if (text.size() <= 21)
            return msg_create(101422, ENC_CODE, "Invalid encrypted data.");
        if (errinfo *e = hex_to_bytes(text.substr(21), bytes))
            return e;
        unsigned char iv[IV_LEN];
        std::memcpy(iv, text.data() + 4, IV_LEN);
        if (errinfo *e = rap_s_cipher(key, keylen, iv,
                                      {reinterpret_cast<const char *>(bytes.data()), bytes.size()},
                                      0, plain))
            return e;
    } else {
        return msg_create(101057, ENC_CODE, "Not supported encryption in data '%s'.",
                          ARGDESC_STRING, (*link)->text);
    }
    std::string out(reinterpret_cast<const char *>(plain.data()), plain.size());
    val_update(link, out.c_str());
    std::memset(out.data(), 0, out.size());
    std::memset(plain.data(), 0, plain.size());
    return nullptr;
}

errinfo *wrap(errinfo *inner, int msgnum, const char *format)
{
    if (!inner)
        return nullptr;
    // The outer message takes over the inner code and formats the inner record, so the inner one
    // may be freed only afterwards.
    errinfo *err = msg_create(msgnum, inner->code, format, ARGDESC_ERRINFO, inner);
    err_free(inner);
    return err;
}

errinfo *check(val **list, int keylen)
{
    if (!list)
        return err_set(1, EINVAL);
    // Only a lower bound: a longer key passes here and goes to the cipher with its own length.
    if (keylen < RAP_S_KEY_LEN)
        return msg_create(101421, ENC_CODE, "Encryption key length can not be less than '%d'.\n",
                          ARGDESC_INT, inttostr(RAP_S_KEY_LEN));
    return nullptr;
}

errinfo *key_not_set()
{
    return msg_create(101423, ENC_CODE, "The attribute encryption key has not been set.");
}

}  // namespace

void rap_set_s_crypt_key(const unsigned char *key)
{
    if (!key)
        return;
    std::memcpy(S_key, key, sizeof S_key);
    S_key_set = true;
}

const unsigned char *rap_get_s_crypt_key()
{
    // This is the live array, not a copy, so a later rap_set_s_crypt_key changes what the caller
    // sees through the pointer.
    return S_key;
}

void rap_set_fixed_crypt_key(const unsigned char *key, const char *iv)
{
    // Key and vector are switched as a pair; with one of them absent, both stored halves are
    // cleared and decrypt_one goes back to the built-in pair.
    if (!key || !iv) {
        std::memset(Fixed_key_given, 0, sizeof Fixed_key_given);
        std::memset(Fixed_iv_given, 0, sizeof Fixed_iv_given);
        Fixed_given = false;
        return;
    }
    std::memcpy(Fixed_key_given, key, sizeof Fixed_key_given);
    std::memcpy(Fixed_iv_given, iv, sizeof Fixed_iv_given);
    Fixed_given = true;
}

errinfo *rap_s_encrypt(val **list)
{
    if (!S_key_set)
        return wrap(key_not_set(), 101058, "Unable to encrypt data: %s");
    return rap_s_encrypt_withkey(list, S_key, RAP_S_KEY_LEN);
}

errinfo *rap_s_encrypt_withkey(val **list, const unsigned char *key, int keylen)
{
    // An absent list yields an error here, and the loop tests err before it reads *link, so the
    // null pointer is not followed.
    errinfo *err = check(list, keylen);
    for (val **link = list; !err && *link; link = &(*link)->next) {
        const std::string_view text = (*link)->text;
        // Already encrypted: a second layer would make it unreadable to peers.
        if (text.empty() || text.substr(0, CURRENT_PREFIX.size()) == CURRENT_PREFIX)
            continue;
        err = encrypt_one(link, key, keylen);
    }
    return wrap(err, 101058, "Unable to encrypt data: %s");
}

errinfo *rap_s_decrypt(val **list)
{
    if (!S_key_set)
        return wrap(key_not_set(), 101059, "Unable to decrypt data: %s");
    return rap_s_decrypt_withkey(list, S_key, RAP_S_KEY_LEN);
}

errinfo *rap_s_decrypt_withkey(val **list, const unsigned char *key, int keylen)
{
    errinfo *err = check(list, keylen);
    // The step to the next value goes through the link again, after decrypt_one has updated it,
    // rather than through a node pointer saved earlier.
    for (val **link = list; !err && *link; link = &(*link)->next) {
        if (!(*link)->text[0])
            continue;
        err = decrypt_one(link, key, keylen);
    }
    return wrap(err, 101059, "Unable to decrypt data: %s");
}

int is_legacy_crypt(const char *text)
{
    // An empty text counts as legacy too, since its first byte is the terminator.
    return !text || text[0] != '\t';
}

errinfo *rap_convert_to_legacy_crypt(val **list)
{
    if (!list)
        return err_set(1, EINVAL);
    // The first value alone decides for the whole list. A legacy value further down is unscrambled
    // by the decryption and scrambled again by rap_crypt, so it ends as it began.
    if (!*list || is_legacy_crypt((*list)->text))
        return nullptr;
    if (errinfo *e = rap_s_decrypt(list))
        return e;
    rap_crypt(*list);
    return nullptr;
}

errinfo *rap_convert_attrs_to_legacy_crypt(attr *list, const char **names, int count)
{
    for (int i = 0; names && i < count; ++i) {
        attr *a = attrlist_find(list, names[i]);
        if (!a || !a->values)
            continue;
        if (errinfo *e = rap_convert_to_legacy_crypt(&a->values))
            return e;
    }
    return nullptr;
}

char Rap_builtin_legacy_key[8] = "Dv7#kQ2";

void setrapcryptkey(const char *key)
{
    rap_p_varp *p = get_rap_p_varp();
    // Cleared first so that a shorter key leaves no tail of the previous one; an absent key leaves
    // it empty, which turns scrambling off.
    std::memset(p->legacy_key, 0, sizeof p->legacy_key);
    if (key)
        std::strncpy(p->legacy_key, key, RAP_LEGACY_KEY_MAX);
}

void rap_crypt_single(char *text)
{
    if (!text) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return;
    }
    const char *key = get_rap_p_varp()->legacy_key;
    if (!*key)
        return;
    const char *k = key;
    for (char *c = text; *c; ++c, ++k) {
        if (!*k)
            k = key;
        // A byte equal to its key byte is left alone, because XOR would turn it into a terminator
        // and cut the text short. With key "ab", "abc" keeps its first two bytes, and "c" meets
        // "a" again: 0x63 ^ 0x61 = 0x02. A second pass gives 0x02 ^ 0x61 = 0x63.
        if (*c != *k)
            *c = static_cast<char>(*c ^ *k);
    }
}

void rap_crypt(val *list)
{
    for (; list; list = list->next)
        rap_crypt_single(list->text);
}

char *rapdecrypt(const char *text, const char *key)
{
    if (!text || !key)
        return nullptr;
    // The key stays in force after the return, so later scrambling in this process uses it as
    // well.
    setrapcryptkey(key);
    char *copy = xstrdup(text);
    rap_crypt_single(copy);
    return copy;
}
