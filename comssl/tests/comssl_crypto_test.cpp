// Digests, HMAC-SHA1, the cipher handle, AES-CBC buffers and PBKDF2, checked
// against the openssl command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

using bytes = std::vector<unsigned char>;

// Writes two lower-case digits per byte, high half first: 0x5a becomes "5a". With n at 0 the
// pointer is not read, so the null pointer an empty vector may give is fine.
std::string hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
std::string hex(const bytes &b)
{
    return hex(b.data(), b.size());
}

// Makes repeatable test bytes. With seed 1 the byte at 0 is 7, at 1 it is 131 + 7 = 138, and at 8
// it is 1048 + 7 + 1 = 1056, cut to 32. The shifted term makes each run of 256 bytes differ from
// the one before, so swapped or repeated blocks are more likely to show. A shorter pattern is the
// start of a longer one with the same seed.
bytes pattern(size_t n, unsigned seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 3)) & 0xff);
    return b;
}

// Standard output of a shell command, byte for byte.
std::string run(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

// The first word of a command's answer as lower-case hex digits: "digest *file"
// of dgst -r, the plain hex of mac, the colon-separated pairs of kdf.
std::string hex_answer(const std::string &out)
{
    // Leading white space is skipped while h is still empty; the first white space after that ends
    // the word. "AB:CD\n" gives "abcd", and "ba78 *in" gives "ba78".
    std::string h;
    for (char c : out) {
        if (isspace(static_cast<unsigned char>(c))) {
            if (!h.empty())
                break;
        } else if (c != ':') {
            h += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
    }
    return h;
}

// Compares an error with the one err_set makes for the same errno value, so neither the code nor
// the text is written out here. It takes over e and frees it; callers must not use e afterwards. A
// null e ends only this helper, and the calling test goes on.
void expect_sys_error(errinfo *e, int number)
{
    ASSERT_NE(e, nullptr);
    errinfo *ref = err_set(1, number);
    EXPECT_EQ(e->code, ref->code);
    EXPECT_STREQ(e->text, ref->text);
    err_free(ref);
    err_free(e);
}

class ComsslCrypto : public ::testing::Test {
protected:
    // Temporary directory of the running test, used as the system root and for the input files of
    // the openssl commands.
    std::string dir;
    void SetUp() override
    {
        dir = testutil::make_temp_dir("comsslc_");
        ASSERT_FALSE(dir.empty());
        // The root is set before comssl_init, so the library starts with the temporary directory
        // in place.
        qj_set_sysroot(dir);
        ASSERT_EQ(comssl_init(), nullptr);
    }
    // A directory that cannot be removed is reported as a failure, so leftovers do not go
    // unnoticed.
    void TearDown() override { EXPECT_EQ(0, testutil::remove_tree(dir)); }

    // Writes n bytes under the test directory and returns the path. An existing file of that name
    // is replaced, so loops can reuse one name. The function returns a value, so it can only use
    // non-fatal checks and gives back the path even if the file could not be opened.
    std::string file(const std::string &name, const void *data, size_t n)
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            // An empty vector may have a null data pointer, so fwrite is skipped for it and an
            // empty file is left.
            if (n) {
                EXPECT_EQ(fwrite(data, 1, n, f), n);
            }
            fclose(f);
        }
        return path;
    }
};

// ---- digests ----

TEST_F(ComsslCrypto, DigestsMatchOpenSSLDgst)
{
    // Each pair is the name the library takes and the option name of openssl dgst.
    const char *algs[][2] = {{"MD5", "md5"},       {"SHA1", "sha1"},     {"SHA224", "sha224"},
                             {"SHA256", "sha256"}, {"SHA384", "sha384"}, {"SHA512", "sha512"}};
    // Covers the empty input, a short one, and two whose sizes are not multiples of the digest
    // block sizes.
    const bytes inputs[] = {{}, {'a', 'b', 'c'}, pattern(1000, 1), pattern(100001, 2)};
    for (const auto &alg : algs) {
        for (size_t i = 0; i < std::size(inputs); ++i) {
            SCOPED_TRACE(std::string(alg[0]) + " input " + std::to_string(i));
            const bytes &in = inputs[i];
            std::string path = file("in", in.data(), in.size());
            std::string want = hex_answer(
                run(std::string("openssl dgst -") + alg[1] + " -r '" + path + "'"));
            // An empty answer means the command gave nothing to compare with.
            ASSERT_FALSE(want.empty());

            // SHA512 needs the most room: 64 bytes make 128 digits, plus the terminator.
            char text[129];
            ASSERT_EQ(comssl_bin_to_digesthex(in.data(), static_cast<int>(in.size()), alg[0], 0,
                                              text, sizeof text),
                      nullptr);
            EXPECT_EQ(text, want);

            // The handle fed in uneven pieces gives the same digest.
            comssl_digest_t *h = nullptr;
            ASSERT_EQ(comssl_digest_evp_new(&h), nullptr);
            ASSERT_EQ(comssl_digest_evp_init(h, alg[0]), nullptr);
            // The pieces grow as 1, 4, 13, 40, 121, 364 and so on. For 1000 bytes these six cover
            // 543, and the next step of 1093 is cut to the remaining 457. The offset moves by the
            // uncut step, so it passes the end and the loop stops. For the empty input there is no
            // update at all, and final must still give the digest of nothing.
            for (size_t off = 0, step = 1; off < in.size(); off += step, step = step * 3 + 1) {
                size_t n = std::min(step, in.size() - off);
                ASSERT_EQ(comssl_digest_evp_update(h, in.data() + off, static_cast<int>(n)),
                          nullptr);
            }
            // 64 bytes hold the longest digest; len receives the number really written.
            unsigned char md[64];
            unsigned len = 0;
            ASSERT_EQ(comssl_digest_evp_final(h, md, &len), nullptr);
            EXPECT_EQ(hex(md, len), want);
            comssl_digest_evp_free(h);
        }
    }
    char text[129];
    ASSERT_EQ(comssl_text_to_digesthex("abc", "SHA256", 0, text, sizeof text), nullptr);
    // A fixed value, so this check holds without the command line tool.
    EXPECT_STREQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    unsigned char md[64];
    unsigned len = 0;
    // This form gives raw bytes and their count instead of text.
    ASSERT_EQ(comssl_text_to_digest("abc", "MD5", md, &len), nullptr);
    EXPECT_EQ(hex(md, len), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(ComsslCrypto, DigestHexFormsNeedTheirSizes)
{
    char text[64];
    // A SHA1 digest has 40 digits, so 41 bytes with the terminator are exactly enough.
    ASSERT_EQ(comssl_bin_to_digesthex("", 0, "SHA1", 0, text, 41), nullptr);
    EXPECT_STREQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Five groups of eight digits with four spaces make 44 characters, and 45 with the terminator.
    ASSERT_EQ(comssl_bin_to_digesthex("", 0, "SHA1", 1, text, 45), nullptr);
    EXPECT_STREQ(text, "da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709");
    for (int grouped : {0, 1}) {
        memset(text, 'x', sizeof text);
        // One byte less than each form needs: 44 for the grouped form and 40 for the plain one.
        errinfo *e = comssl_bin_to_digesthex("", 0, "SHA1", grouped, text, grouped ? 44 : 40);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 135022);
        EXPECT_EQ(e->structext.id, 142530);
        EXPECT_STREQ(e->text, "Buffer too small to store digest value");
        // The fill byte is still there, so the size is checked before anything is written.
        EXPECT_EQ(text[0], 'x');
        err_free(e);
    }
    // The grouped form reads 20 bytes: a shorter digest is refused.
    unsigned char md5[16] = {};
    // The buffer of 64 bytes would be large enough, so the refusal is due to the digest length of
    // 16.
    expect_sys_error(comssl_digest_to_hex(md5, 16, "MD5", 1, text, sizeof text), EINVAL);
}

TEST_F(ComsslCrypto, DigestHandleFailuresLeaveItUsable)
{
    comssl_digest_t *h = nullptr;
    ASSERT_EQ(comssl_digest_evp_new(&h), nullptr);
    // Never started: nothing to feed.
    expect_sys_error(comssl_digest_evp_update(h, "a", 1), EINVAL);
    // With an empty queue the failed lookup has no OpenSSL reason to report, which makes the code
    // exactly 145000 and the text "unknown error". An older queued error could change both.
    ERR_clear_error();
    errinfo *e = comssl_digest_evp_init(h, "NO-SUCH-DIGEST");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 145000);
    EXPECT_STREQ(e->text, "unknown error");
    err_free(e);

    unsigned char md[64];
    unsigned len = 0;
    for (int round = 0; round < 2; ++round) {  // started again after a final
        // The first round also shows that the refused update and the unknown name above did not
        // spoil the handle.
        ASSERT_EQ(comssl_digest_evp_init(h, "SHA1"), nullptr);
        ASSERT_EQ(comssl_digest_evp_update(h, "abc", 3), nullptr);
        ASSERT_EQ(comssl_digest_evp_final(h, md, &len), nullptr);
        EXPECT_EQ(hex(md, len), "a9993e364706816aba3e25717850c26c9cd0d89d");
    }
    // A null pointer with a length above 0 and a negative length are both refused as invalid
    // arguments.
    expect_sys_error(comssl_digest_evp_update(h, nullptr, 4), EINVAL);
    expect_sys_error(comssl_digest_evp_update(h, "abc", -1), EINVAL);
    expect_sys_error(comssl_digest_evp_new(nullptr), EINVAL);
    expect_sys_error(comssl_digest_evp_init(nullptr, "SHA1"), EINVAL);
    comssl_digest_evp_free(h);
    comssl_digest_evp_free(nullptr);

    // This is the size of a SHA512 digest and the reason the digest buffers in these tests have 64
    // bytes.
    EXPECT_EQ(comssl_get_evp_max_mdsize(), 64);
    // Pairs of a selector and the expected answer. 1005 lies between two supported values and is
    // still refused, so the values are matched one by one and not as a range.
    const int selectors[][2] = {{1000, 1}, {1010, 1}, {1020, 1}, {1005, 0}, {0, 0}, {1030, 0}};
    for (const auto &s : selectors)
        EXPECT_EQ(comssl_signalg_supported(s[0]), s[1]) << s[0];
}

TEST_F(ComsslCrypto, ValueListDigestWithAndWithoutSalt)
{
    // The salt text as the shell's printf forms it from the fixed values.
    std::string salt = run("printf '%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x' "
                           "0x5a 0x0c 0x93 0x2e 0xb7 0x41 0x08 0xd6 "
                           "0x7f 0x13 0xa4 0x69 0x02 0xe8 0x3d 0xc5");
    // The format %2x pads with a space, not a zero: 0x0c becomes " c" and 0x08 becomes " 8".
    // Sixteen values therefore always give 32 characters.
    ASSERT_EQ(salt.size(), 32u);
    // The values are digested one after another without separators, and the empty one adds
    // nothing, so the list counts as "abcde".
    val *list = vallist_build("ab", "c", "", "de", nullptr);
    // The field fed holds the bytes that must reach the digest. The salt goes in front of the
    // values, and a null list counts as an empty one.
    struct Case {
        const val *list;
        int salted;
        std::string fed;
    } cases[] = {{nullptr, 0, ""},
                 {nullptr, 1, salt},
                 {list, 0, "abcde"},
                 {list, 1, salt + "abcde"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fed);
        std::string path = file("fed", c.fed.data(), c.fed.size());
        // The expected digest is taken over a file with exactly these bytes, so an added separator
        // or terminator would show.
        std::string want = hex_answer(run("openssl dgst -sha256 -r '" + path + "'"));
        unsigned char md[64];
        unsigned len = 0;
        ASSERT_EQ(comssl_vallist_to_digest(c.list, "SHA256", c.salted, md, &len), nullptr);
        EXPECT_EQ(hex(md, len), want);
    }
    ERR_clear_error();
    unsigned char md[64];
    unsigned len = 0;
    // The unknown name is refused with a list and a salt as well, with the same code as for the
    // digest handle.
    errinfo *e = comssl_vallist_to_digest(list, "NO-SUCH-DIGEST", 1, md, &len);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 145000);
    err_free(e);
    vallist_free(list);
}

// ---- HMAC ----

TEST_F(ComsslCrypto, HmacMatchesOpenSSLMac)
{
    // The keys include a zero byte, which shows that the length is used and not a terminator, a
    // key of exactly one 64-byte SHA-1 block, and one of 100 bytes, which HMAC first shortens by
    // hashing.
    struct Case {
        bytes key;
        bytes data;
    } cases[] = {
        {{'k', 'e', 'y'}, {'a', 'b', 'c'}},  {{0x00, 0xff, 0x01}, {}},
        {pattern(20, 3), pattern(1, 4)},     {pattern(64, 5), pattern(777, 6)},
        {pattern(100, 7), pattern(4096, 8)},  // key longer than the block
    };
    comssl_hmac_t *h = nullptr;
    ASSERT_EQ(comssl_hmac_new(&h), nullptr);
    // comssl_hmac_new makes only the holder. The context has to be set up by this call before a
    // key can be given.
    ASSERT_EQ(comssl_hmac_ctx_init(h), nullptr);
    // The second pass goes from the longest key back to the first one, so nothing of the earlier
    // key may remain.
    for (int pass = 0; pass < 2; ++pass) {  // one context serves many messages
        for (const Case &c : cases) {
            SCOPED_TRACE(hex(c.key));
            std::string path = file("msg", c.data.data(), c.data.size());
            // The key is passed as hex digits because it can hold bytes that a command line cannot
            // carry.
            std::string want = hex_answer(run("openssl mac -digest SHA1 -macopt hexkey:" +
                                              hex(c.key) + " -in '" + path + "' HMAC"));
            ASSERT_EQ(want.size(), 40u);
            ASSERT_EQ(comssl_hmac_init(h, c.key.data(), static_cast<unsigned>(c.key.size())),
                      nullptr);
            // The message is fed in two parts. For one byte the first part is empty, and for the
            // empty message both are, so updates of length 0 must work.
            size_t half = c.data.size() / 2;
            // An empty vector may give a null pointer. The key's pointer is used instead; with
            // length 0 nothing is read from it.
            const unsigned char *d = c.data.empty() ? c.key.data() : c.data.data();
            ASSERT_EQ(comssl_hmac_update(h, d, half), nullptr);
            ASSERT_EQ(comssl_hmac_update(h, d + half, c.data.size() - half), nullptr);
            unsigned char out[64];
            unsigned len = 0;
            ASSERT_EQ(comssl_hmac_final(h, out, &len), nullptr);
            EXPECT_EQ(hex(out, len), want);
        }
    }
    // A second ctx_init starts from scratch.
    ASSERT_EQ(comssl_hmac_ctx_init(h), nullptr);
    // The same key and message as in the first case, now on the renewed context.
    ASSERT_EQ(comssl_hmac_init(h, "key", 3), nullptr);
    ASSERT_EQ(comssl_hmac_update(h, "abc", 3), nullptr);
    // Exactly the 20 bytes of a SHA-1 result, so final may not write more than that.
    unsigned char out[20];
    unsigned len = 0;
    ASSERT_EQ(comssl_hmac_final(h, out, &len), nullptr);
    EXPECT_EQ(hex(out, len), "4fd0b215276ef12f2b3e4c8ecac2811498b656fc");
    comssl_hmac_free(h);
    comssl_hmac_free(nullptr);
}

TEST_F(ComsslCrypto, HmacArgumentsAreChecked)
{
    comssl_hmac_t *h = nullptr;
    ASSERT_EQ(comssl_hmac_new(&h), nullptr);
    unsigned char out[20];
    unsigned len = 0;
    // The holder exists but comssl_hmac_ctx_init has not run, so all three steps are refused.
    expect_sys_error(comssl_hmac_init(h, "key", 3), EINVAL);  // no context yet
    expect_sys_error(comssl_hmac_update(h, "abc", 3), EINVAL);
    expect_sys_error(comssl_hmac_final(h, out, &len), EINVAL);
    // The context is now in place, so the next two refusals can only come from the key arguments.
    ASSERT_EQ(comssl_hmac_ctx_init(h), nullptr);
    expect_sys_error(comssl_hmac_init(h, "key", 0), EINVAL);
    expect_sys_error(comssl_hmac_init(h, nullptr, 3), EINVAL);
    expect_sys_error(comssl_hmac_new(nullptr), EINVAL);
    expect_sys_error(comssl_hmac_ctx_init(nullptr), EINVAL);
    comssl_hmac_free(h);
}

// ---- cipher handle ----

TEST_F(ComsslCrypto, CipherHandleIsPaddedAes128Cbc)
{
    const bytes key = pattern(16, 9), iv = pattern(16, 10);
    // The sizes are empty, below one block, exactly one block, and just above two blocks.
    for (size_t n : {0u, 5u, 16u, 33u}) {
        SCOPED_TRACE(n);
        const bytes plain = pattern(n, 11);
        std::string path = file("plain", plain.data(), plain.size());
        std::string want = run("openssl enc -aes-128-cbc -K " + hex(key) + " -iv " + hex(iv) +
                               " -in '" + path + "'");
        // Padding adds at least one byte and fills the block, so 0 gives 16, 5 gives 16, 16 gives
        // 32 and 33 gives 48.
        EXPECT_EQ(want.size(), (n / 16 + 1) * 16);

        comssl_evp_t *h = nullptr;
        ASSERT_EQ(comssl_evp_new(&h), nullptr);
        // The last argument selects the direction: 1 encrypts, and the 0 further down decrypts.
        ASSERT_EQ(comssl_evp_cipher_init(h, key.data(), 16, iv.data(), 16, 1), nullptr);
        // Leaves room for the data and the padding block at all sizes used here.
        bytes out(n + 32);
        int a = 0, b = 0;
        ASSERT_EQ(comssl_evp_cipher_update(h, out.data(), &a, plain.data(), static_cast<int>(n)),
                  nullptr);
        // Final writes behind the bytes already given by update, so the output pointer moves by a.
        // With 5 bytes update gives none and final gives the whole block of 16.
        ASSERT_EQ(comssl_evp_cipher_final(h, out.data() + a, &b), nullptr);
        // A successful final drops the context, so the handle needs a new init before its next
        // use.
        EXPECT_EQ(h->cipher_ctx, nullptr);
        out.resize(static_cast<size_t>(a + b));
        EXPECT_EQ(hex(out), hex(reinterpret_cast<const unsigned char *>(want.data()), want.size()));

        ASSERT_EQ(comssl_evp_cipher_init(h, key.data(), 16, iv.data(), 16, 0), nullptr);
        // One spare block, because an OpenSSL decrypting update may need more room than its input.
        bytes back(out.size() + 16);
        ASSERT_EQ(comssl_evp_cipher_update(h, back.data(), &a, out.data(),
                                           static_cast<int>(out.size())),
                  nullptr);
        ASSERT_EQ(comssl_evp_cipher_final(h, back.data() + a, &b), nullptr);
        // The total is cut to what both steps reported, which removes the padding; for the empty
        // input nothing remains.
        back.resize(static_cast<size_t>(a + b));
        EXPECT_EQ(back, plain);
        comssl_evp_free(h);
    }
}

TEST_F(ComsslCrypto, CipherHandleFailures)
{
    // The key has 32 bytes so that each length tried below stays inside it. Only 16 would be
    // accepted.
    const bytes key = pattern(32, 12), iv = pattern(16, 13);
    comssl_evp_t *h = nullptr;
    ASSERT_EQ(comssl_evp_new(&h), nullptr);
    for (int keylen : {32, 15, 24}) {
        errinfo *e = comssl_evp_cipher_init(h, key.data(), keylen, iv.data(), 16, 1);
        ASSERT_NE(e, nullptr) << keylen;
        EXPECT_EQ(e->structext.id, 34245);
        EXPECT_GT(e->code, 145000);
        err_free(e);
    }
    // Removes errors left by the refused lengths, so that the text checked below comes from the
    // failing final step.
    ERR_clear_error();
    // A damaged last block fails the final step and the context stays.
    ASSERT_EQ(comssl_evp_cipher_init(h, key.data(), 16, iv.data(), 16, 1), nullptr);
    unsigned char ct[48];
    int a = 0, b = 0;
    // The key bytes serve as plain data here. Twenty bytes are padded to 32, which fits into ct.
    ASSERT_EQ(comssl_evp_cipher_update(h, ct, &a, key.data(), 20), nullptr);
    ASSERT_EQ(comssl_evp_cipher_final(h, ct + a, &b), nullptr);
    ASSERT_EQ(a + b, 32);
    // Changing the last encrypted block turns its decrypted form, and with it the padding, into
    // garbage. Key, IV and data are fixed, so the outcome is the same in each run.
    ct[31] ^= 0x55;
    ASSERT_EQ(comssl_evp_cipher_init(h, key.data(), 16, iv.data(), 16, 0), nullptr);
    unsigned char pt[64];
    // Update still succeeds; the damage is noticed only when final checks the padding.
    ASSERT_EQ(comssl_evp_cipher_update(h, pt, &a, ct, 32), nullptr);
    errinfo *e = comssl_evp_cipher_final(h, pt + a, &b);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(strstr(e->text, "bad decrypt"), nullptr) << e->text;
    err_free(e);
    // After a failed final the context is kept, unlike after a successful one.
    EXPECT_NE(h->cipher_ctx, nullptr);
    comssl_evp_free(h);  // releases the context still held

    // A fresh handle has no context, which is what the next two refusals need.
    ASSERT_EQ(comssl_evp_new(&h), nullptr);
    expect_sys_error(comssl_evp_cipher_update(h, pt, &a, ct, 16), EINVAL);  // not started
    expect_sys_error(comssl_evp_cipher_final(h, pt, &a), EINVAL);
    expect_sys_error(comssl_evp_new(nullptr), EINVAL);
    comssl_evp_free(h);
    comssl_evp_free(nullptr);
}

// ---- AES key objects and buffers ----

struct AesKey {
    // Owned by this object: made in the constructor and freed in the destructor, while tests lend
    // it to the library calls as key.k.
    comssl_encrypt_key_t *k = nullptr;
    AesKey(int kind, const bytes &key, int bits)
    {
        EXPECT_EQ(comssl_encrypt_key_new(&k), nullptr);
        // The kind must be set before the key, because the setter checks the two together: 0 goes
        // with 256 bits and 1 with 128.
        k->kind = kind;
        EXPECT_EQ(comssl_set_encrypt_key(key.data(), static_cast<int>(key.size()), bits, k),
                  nullptr);
    }
    // Also checks that freeing reports no error, at the end of each test that uses the object.
    ~AesKey() { EXPECT_EQ(comssl_encrypt_key_free(k), nullptr); }
};

TEST_F(ComsslCrypto, BufferEncryptionMatchesOpenSSLEncNopad)
{
    const bytes iv0 = pattern(16, 14);
    for (int bits : {128, 256}) {
        const bytes keybytes = pattern(bits / 8, static_cast<unsigned>(bits));
        // Pairs each key size with the kind that the setter accepts for it.
        AesKey key(bits == 128 ? 1 : 0, keybytes, bits);
        for (size_t n : {1u, 15u, 16u, 20u, 32u, 33u, 1000u}) {
            SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(n));
            const bytes plain = pattern(n, 15);
            bytes padded = plain;
            // Builds what the library is expected to encrypt: the data filled with zero bytes to
            // whole blocks. 1 becomes 16, 20 becomes 32, and 32 stays 32. No block is added to
            // full ones, unlike with the cipher handle.
            padded.resize((n + 15) / 16 * 16, 0);
            std::string path = file("plain", padded.data(), padded.size());
            std::string want = run("openssl enc -aes-" + std::to_string(bits) + "-cbc -nopad -K " +
                                   hex(keybytes) + " -iv " + hex(iv0) + " -in '" + path + "'");
            ASSERT_EQ(want.size(), padded.size());

            // The output has 16 bytes more than needed, all set to 0xee, so writing past the
            // result is noticed. The IV is a copy because the call changes it.
            bytes iv = iv0, out(padded.size() + 16, 0xee);
            // Goes in as the room available and comes back as the number of bytes written.
            unsigned len = static_cast<unsigned>(out.size());
            ASSERT_EQ(comssl_encrypt_data(plain.data(), static_cast<int>(n), iv.data(), 16,
                                          out.data(), &len, key.k),
                      nullptr);
            ASSERT_EQ(len, padded.size());
            EXPECT_EQ(hex(out.data(), len),
                      hex(reinterpret_cast<const unsigned char *>(want.data()), want.size()));
            EXPECT_EQ(out[len], 0xee);  // nothing beyond the result
            // The call leaves the last encrypted block in iv, which is what CBC needs to continue
            // the chain.
            EXPECT_EQ(hex(iv), hex(out.data() + len - 16, 16));

            bytes div = iv0, back(len);
            // Exactly the size of the input is enough for decryption, as no padding is involved.
            unsigned blen = len;
            ASSERT_EQ(comssl_decrypt_data(out.data(), static_cast<int>(len), div.data(), 16,
                                          back.data(), &blen, key.k),
                      nullptr);
            EXPECT_EQ(blen, len);
            // The original length is not stored in the output, so a caller has to remember it to
            // remove the fill.
            EXPECT_EQ(back, padded);  // the zero fill stays
            // Decryption also ends with the last encrypted block in the IV, so both directions
            // stay in step.
            EXPECT_EQ(div, iv);
        }
    }
}

TEST_F(ComsslCrypto, BufferEncryptionChainsTheIvAcrossCalls)
{
    AesKey key(0, pattern(32, 16), 256);
    const bytes plain = pattern(64, 17), iv0 = pattern(16, 18);
    bytes iv = iv0, whole(64);
    unsigned len = 64;
    ASSERT_EQ(comssl_encrypt_data(plain.data(), 64, iv.data(), 16, whole.data(), &len, key.k),
              nullptr);

    bytes piv = iv0, pieces(64);
    // The pieces are 16, 16 and 32 bytes, all whole blocks. A partial block in the middle would be
    // zero-filled and change the result.
    for (int off : {0, 16, 32}) {
        unsigned l = off == 32 ? 32 : 16;
        // The same piv is passed each time, so each call continues from the last block of the one
        // before.
        ASSERT_EQ(comssl_encrypt_data(plain.data() + off, static_cast<int>(l), piv.data(), 16,
                                      pieces.data() + off, &l, key.k),
                  nullptr);
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(piv, iv);

    // Decryption chains the same way, here in place.
    bytes div = iv0, buf = whole;
    for (int off = 0; off < 64; off += 16) {
        unsigned l = 16;
        // Input and output are the same memory. The encrypted block is overwritten by its plain
        // form, so it must be saved for the IV before that happens.
        ASSERT_EQ(comssl_decrypt_data(buf.data() + off, 16, div.data(), 16, buf.data() + off, &l,
                                      key.k),
                  nullptr);
    }
    EXPECT_EQ(buf, plain);
    EXPECT_EQ(div, iv);

    // And encryption in place equals the separate buffers.
    bytes eiv = iv0, inplace = plain;
    // Set again because the call uses it as the available room and then writes the result size
    // into it.
    len = 64;
    ASSERT_EQ(comssl_encrypt_data(inplace.data(), 64, eiv.data(), 16, inplace.data(), &len, key.k),
              nullptr);
    EXPECT_EQ(inplace, whole);
}

// One key object serves calls with fresh IVs, both directions and new keys:
// the contexts it keeps must follow each (a stale key schedule or IV would
// show as a wrong result).
TEST_F(ComsslCrypto, KeyObjectFollowsItsKeyIvAndDirection)
{
    // The steps change one thing or several at a time: a new IV with the same key, a switch to
    // decryption, a new key with the same IV, a return to the first key, and a last switch of
    // direction with key and IV unchanged.
    struct Step {
        unsigned key_seed;  // the key set before the step
        unsigned iv_seed;
        size_t n;
        bool encrypt;
    } steps[] = {
        {30, 1, 1000, true}, {30, 2, 1000, true},  {30, 3, 64, false}, {31, 3, 64, false},
        {31, 4, 33, true},   {30, 5, 4096, false}, {30, 5, 16, true},
    };
    AesKey key(0, pattern(32, 30), 256);
    // Matches the seed of the key the object was built with, so the first steps do not set a key.
    unsigned current = 30;
    for (const Step &st : steps) {
        SCOPED_TRACE(std::to_string(st.key_seed) + "/" + std::to_string(st.iv_seed) + "/" +
                     std::to_string(st.n));
        const bytes keybytes = pattern(32, st.key_seed), iv0 = pattern(16, st.iv_seed);
        // The key is set only when it changes. The other steps run on whatever the object has
        // kept, which is what this test is after.
        if (st.key_seed != current) {
            // The setter follows the direction of the step, but both kinds of call can use the key
            // afterwards: key 31 is set for decryption and the next step encrypts with it.
            ASSERT_EQ((st.encrypt ? comssl_set_encrypt_key
                                  : comssl_set_decrypt_key)(keybytes.data(), 32, 256, key.k),
                      nullptr);
        }
        current = st.key_seed;
        bytes plain = pattern(st.n, st.iv_seed + 40);
        // Filled by hand for openssl, which runs with -nopad. For 33 bytes this gives 48.
        plain.resize((st.n + 15) / 16 * 16, 0);
        std::string path = file("plain", plain.data(), plain.size());
        const std::string cipher = run("openssl enc -aes-256-cbc -nopad -K " + hex(keybytes) +
                                       " -iv " + hex(iv0) + " -in '" + path + "'");
        ASSERT_EQ(cipher.size(), plain.size());
        const bytes want_cipher(cipher.begin(), cipher.end());
        bytes iv = iv0, out(plain.size());
        unsigned len = static_cast<unsigned>(out.size());
        if (st.encrypt) {
            // Passes the unfilled length, so the library has to add the zero bytes itself.
            ASSERT_EQ(comssl_encrypt_data(plain.data(), static_cast<int>(st.n), iv.data(), 16,
                                          out.data(), &len, key.k),
                      nullptr);
            EXPECT_EQ(hex(out), hex(want_cipher));
        } else {
            // Decryption gets the whole filled size, since encrypted data must consist of full
            // blocks.
            ASSERT_EQ(comssl_decrypt_data(want_cipher.data(), static_cast<int>(len), iv.data(), 16,
                                          out.data(), &len, key.k),
                      nullptr);
            EXPECT_EQ(hex(out), hex(plain));
        }
    }
}

// Threads sharing one key object get the results of a lone caller.
TEST_F(ComsslCrypto, KeyObjectSharedByThreads)
{
    AesKey key(0, pattern(32, 50), 256);
    const bytes plain = pattern(8192, 51), iv0 = pattern(16, 52);
    bytes want(plain.size()), iv = iv0;
    unsigned len = static_cast<unsigned>(want.size());
    // The reference result is made before any thread starts.
    ASSERT_EQ(comssl_encrypt_data(plain.data(), 8192, iv.data(), 16, want.data(), &len, key.k),
              nullptr);
    // Failures are counted here and checked once at the end, after the threads have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each round has its own IVs and output buffers. Only the key object is shared by
                // calls that may change it; the other shared data is just read.
                bytes eiv = iv0, div = iv0, c(8192), back(8192);
                unsigned l = 8192, bl = 8192;
                errinfo *e = comssl_encrypt_data(plain.data(), 8192, eiv.data(), 16, c.data(), &l,
                                                 key.k);
                // Decryption is tried only after a good encryption, so e holds at most one error
                // to free.
                if (!e)
                    e = comssl_decrypt_data(c.data(), 8192, div.data(), 16, back.data(), &bl,
                                            key.k);
                if (e || c != want || back != plain)
                    wrong.fetch_add(1);
                err_free(e);
            }
        });
    // All threads must end before the count is read and before the key object, which they use by
    // reference, is destroyed.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A holder keyed again with a key of the same bytes keeps its set-up; any
// other key, also a shorter one with the same start, is set up anew.
TEST_F(ComsslCrypto, HmacHolderFollowsItsKey)
{
    comssl_hmac_t *h = nullptr;
    ASSERT_EQ(comssl_hmac_new(&h), nullptr);
    ASSERT_EQ(comssl_hmac_ctx_init(h), nullptr);
    const std::string path = file("msg", "abc", 3);
    // The order covers the same key twice, a shorter key with the same start, and one of equal
    // length that differs in its last byte. Comparing only the length, or only the common part,
    // would give a wrong result in one of these steps.
    for (const char *k : {"key", "key", "ke", "key", "kez", "key"}) {
        SCOPED_TRACE(k);
        // Takes the characters without the terminator, so the key is 2 or 3 bytes long.
        const bytes kb(k, k + strlen(k));
        std::string want = hex_answer(
            run("openssl mac -digest SHA1 -macopt hexkey:" + hex(kb) + " -in '" + path + "' HMAC"));
        ASSERT_EQ(comssl_hmac_init(h, kb.data(), static_cast<unsigned>(kb.size())), nullptr);
        ASSERT_EQ(comssl_hmac_update(h, "abc", 3), nullptr);
        unsigned char out[64];
        unsigned len = 0;
        ASSERT_EQ(comssl_hmac_final(h, out, &len), nullptr);
        EXPECT_EQ(hex(out, len), want);
    }
    comssl_hmac_free(h);
}

TEST_F(ComsslCrypto, TooSmallOutputIsRefusedAndNothingChanges)
{
    AesKey key(1, pattern(16, 19), 128);
    const bytes plain = pattern(20, 20), iv0 = pattern(16, 21);

    bytes iv = iv0, out(48, 0xee);
    // Twenty bytes are filled to 32, so room for 16 is too little although out itself is larger.
    // The call can go only by len.
    unsigned len = 16;
    errinfo *e = comssl_encrypt_data(plain.data(), 20, iv.data(), 16, out.data(), &len, key.k);
    // Frees e, which is assigned anew further down.
    expect_sys_error(e, ERANGE);
    EXPECT_EQ(len, 16u);
    // The IV must stay as it was, so the caller can repeat the call with a larger buffer and get
    // the right result.
    EXPECT_EQ(iv, iv0);
    EXPECT_EQ(out, bytes(48, 0xee));

    len = 48;  // more room than needed
    ASSERT_EQ(comssl_encrypt_data(plain.data(), 20, iv.data(), 16, out.data(), &len, key.k),
              nullptr);
    // The size written comes back, not the room offered.
    EXPECT_EQ(len, 32u);
    const bytes ct(out.begin(), out.begin() + 32);

    // All are below the 32 bytes needed, up to one byte short. Decryption does not return a
    // partial result.
    for (unsigned cap : {0u, 16u, 31u}) {
        bytes div = iv0, pt(32, 0xee);
        unsigned l = cap;
        expect_sys_error(comssl_decrypt_data(ct.data(), 32, div.data(), 16, pt.data(), &l, key.k),
                         ERANGE);
        EXPECT_EQ(l, cap);
        EXPECT_EQ(div, iv0);
        EXPECT_EQ(pt, bytes(32, 0xee));
    }

    // A ciphertext that is not whole blocks is OpenSSL's error, output untouched.
    bytes div = iv0, pt(32, 0xee);
    unsigned l = 32;
    // Clears older errors, so the text checked below belongs to this call.
    ERR_clear_error();
    // Twenty bytes are one block and a part. The room of 32 is sufficient, so only the input
    // length is wrong.
    e = comssl_decrypt_data(ct.data(), 20, div.data(), 16, pt.data(), &l, key.k);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 34245);
    EXPECT_NE(strstr(e->text, "wrong final block length"), nullptr) << e->text;
    err_free(e);
    ERR_clear_error();
    EXPECT_EQ(l, 32u);
    EXPECT_EQ(div, iv0);
    EXPECT_EQ(pt, bytes(32, 0xee));

    // Nothing to encrypt: nothing produced, the chain unchanged.
    l = 16;
    ASSERT_EQ(comssl_encrypt_data(plain.data(), 0, div.data(), 16, pt.data(), &l, key.k), nullptr);
    // The length is set to 0 even though the call had nothing to do, so the caller does not read
    // stale output.
    EXPECT_EQ(l, 0u);
    EXPECT_EQ(div, iv0);
}

TEST_F(ComsslCrypto, KeyObjectRules)
{
    const bytes k32 = pattern(32, 22);
    // Kind 0 accepts only 256 bits and kind 1 only 128, while kind 2 is refused with both. The key
    // may be longer than the bits need, as with 128 bits and 32 bytes, but not shorter.
    struct Case {
        int kind, bits, length;
        bool ok;
    } cases[] = {
        {0, 256, 32, true},  {1, 128, 16, true},  {1, 128, 32, true},
        {0, 128, 32, false}, {1, 256, 32, false}, {2, 256, 32, false},
        {2, 128, 16, false}, {0, 256, 16, false}, {1, 128, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.bits << "/" << c.length);
        comssl_encrypt_key_t *k = nullptr;
        ASSERT_EQ(comssl_encrypt_key_new(&k), nullptr);
        // A new object starts with kind 0, so a caller who wants 128 bits has to change it first.
        EXPECT_EQ(k->kind, 0);
        k->kind = c.kind;
        errinfo *e = comssl_set_decrypt_key(k32.data(), c.length, c.bits, k);
        if (c.ok) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(k->bits, c.bits);
        } else {
            expect_sys_error(e, EINVAL);
            // A refused key leaves the object without one, and it can still be freed without an
            // error.
            EXPECT_EQ(k->key, nullptr);
        }
        EXPECT_EQ(comssl_encrypt_key_free(k), nullptr);
    }
    expect_sys_error(comssl_encrypt_key_free(nullptr), EINVAL);
    expect_sys_error(comssl_encrypt_key_new(nullptr), EINVAL);

    // Objects that no setter accepted are refused by the buffer operations.
    comssl_encrypt_key_t *k = nullptr;
    ASSERT_EQ(comssl_encrypt_key_new(&k), nullptr);
    unsigned char iv[16] = {}, out[32];
    unsigned len = sizeof out;
    expect_sys_error(comssl_encrypt_data(k32.data(), 16, iv, 16, out, &len, k), EINVAL);  // no key
    ASSERT_EQ(comssl_set_encrypt_key(k32.data(), 32, 256, k), nullptr);
    // The kind is changed after a key was accepted. The buffer calls check it again, so the
    // mismatch is found there as well.
    k->kind = 2;
    expect_sys_error(comssl_encrypt_data(k32.data(), 16, iv, 16, out, &len, k), EINVAL);
    expect_sys_error(comssl_decrypt_data(k32.data(), 16, iv, 16, out, &len, k), EINVAL);
    // Restored, so that the next refusals come from the negative length and the missing IV.
    k->kind = 0;
    expect_sys_error(comssl_encrypt_data(k32.data(), -1, iv, 16, out, &len, k), EINVAL);
    expect_sys_error(comssl_encrypt_data(k32.data(), 16, nullptr, 16, out, &len, k), EINVAL);
    EXPECT_EQ(comssl_encrypt_key_free(k), nullptr);
}

// ---- key derivation ----

TEST_F(ComsslCrypto, Pbkdf2MatchesOpenSSLKdf)
{
    // The cases cover one and many iterations, zero bytes inside password and salt, and a password
    // longer than the 64-byte HMAC block. A key of 65 bytes needs four SHA-1 outputs of 20 bytes,
    // with 5 taken from the last.
    struct Case {
        std::string pass, salt;
        int iterations, keylen;
    } cases[] = {
        {"password", "salt", 1, 20},
        {"password", "salt", 1000, 32},
        {"pass\0word", std::string("sa\0lt", 5), 4096, 16},
        {"a much longer pass phrase than one SHA-1 block of sixty-four bytes, surely", "s", 3, 65},
    };
    // The literal in the table was turned into a string up to its zero byte, which gives only
    // "pass". It is replaced by all 9 bytes here.
    cases[2].pass = std::string("pass\0word", 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        const auto *p = reinterpret_cast<const unsigned char *>(c.pass.data());
        const auto *s = reinterpret_cast<const unsigned char *>(c.salt.data());
        // Password and salt go over as hex digits, because a command argument cannot hold a zero
        // byte.
        std::string want = hex_answer(run(
            "openssl kdf -keylen " + std::to_string(c.keylen) +
            " -kdfopt digest:SHA1 -kdfopt hexpass:" + hex(p, c.pass.size()) + " -kdfopt hexsalt:" +
            hex(s, c.salt.size()) + " -kdfopt iter:" + std::to_string(c.iterations) + " PBKDF2"));
        // Two digits are expected for each byte of the key; anything else means the command
        // failed.
        ASSERT_EQ(want.size(), static_cast<size_t>(c.keylen) * 2);
        bytes out(static_cast<size_t>(c.keylen));
        ASSERT_EQ(comssl_generate_key_pkcs5_hmac_sha1(c.pass.data(),
                                                      static_cast<int>(c.pass.size()), s,
                                                      static_cast<int>(c.salt.size()), c.iterations,
                                                      c.keylen, out.data()),
                  nullptr);
        EXPECT_EQ(hex(out), want);
    }
}

TEST_F(ComsslCrypto, Pbkdf2ArgumentsAreChecked)
{
    unsigned char out[32];
    // A known fill, so the check after the loop can tell whether a refused call wrote to the
    // buffer.
    memset(out, 0xee, sizeof out);
    const unsigned char salt[] = "salt";
    // Each row breaks a single argument and keeps the others valid, so each refusal can be traced
    // to that one value.
    struct Case {
        const char *pass;
        int passlen;
        const unsigned char *salt;
        int saltlen, iterations, keylen;
        unsigned char *out;
    } cases[] = {
        {"pw", 2, salt, 4, 0, 32, out},     {"pw", 2, salt, 0, 1, 32, out},
        {"pw", 2, salt, 4, 1, 0, out},      {"pw", 0, salt, 4, 1, 32, out},
        {nullptr, 2, salt, 4, 1, 32, out},  {"pw", 2, nullptr, 4, 1, 32, out},
        {"pw", 2, salt, 4, 1, 32, nullptr}, {"pw", 2, salt, -4, 1, 32, out},
        {"pw", -2, salt, 4, 1, 32, out},    {"pw", 2, salt, 4, -1, 32, out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.passlen << "/" << c.saltlen << "/" << c.iterations << "/" << c.keylen);
        expect_sys_error(comssl_generate_key_pkcs5_hmac_sha1(c.pass, c.passlen, c.salt, c.saltlen,
                                                             c.iterations, c.keylen, c.out),
                         EINVAL);
        // The failure is also recorded as the last qj error, for callers that look there instead
        // of at the returned errinfo.
        EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
    }
    EXPECT_EQ(out[0], 0xee);
    // -1 is OpenSSL's "up to the terminator".
    unsigned char a[20], b[20];
    // Only -1 has this meaning; the table above shows that -2 is refused.
    ASSERT_EQ(comssl_generate_key_pkcs5_hmac_sha1("pw", -1, salt, 4, 2, 20, a), nullptr);
    ASSERT_EQ(comssl_generate_key_pkcs5_hmac_sha1("pw", 2, salt, 4, 2, 20, b), nullptr);
    // Both calls must give the same key, as "pw" has two bytes before its terminator.
    EXPECT_EQ(hex(a, 20), hex(b, 20));
}

}  // namespace
