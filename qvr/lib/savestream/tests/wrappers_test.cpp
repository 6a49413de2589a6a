// The CRC and AES wrappers' bytes against Debian's cksum and openssl, and
// the AES key rules.
#include "qvr/lib/savestream/tests/stream_fixture.h"

#include <arpa/inet.h>
#include <cstring>

#include "comssl/comssl_crypto.h"
#include "qvr/lib/client/passphrase.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/datazone_server.h"

namespace {

using namespace sftest;
using testutil::run_output;

// Two lowercase digits per byte, high half first, so 0x1f becomes "1f". openssl prints digests
// this way and takes its -K argument in the same form.
std::string hex(const unsigned char *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Reads through memcpy because the word may sit at an unaligned offset inside a section.
uint32_t be32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

const unsigned char Key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Key callback installed by the tests; returns 1 when it supplies Key and 0 when it refuses. Mode
// 0 takes the digest as input and checks it, mode 1 writes the digest out. Versions other than 1
// are refused before anything is written.
int key_cb(fhandle_t *, unsigned char *key, int version, unsigned char *digest, int mode)
{
    if (version != 1)
        return 0;
    unsigned char d[20];
    aes_user_key_2_sha_digest(Key, d);
    // The comparison comes before the copy, so a caller naming another key's digest gets 0 and its
    // key buffer stays as it was.
    if (mode == 0 && std::memcmp(d, digest, 20) != 0)
        return 0;
    std::memcpy(key, Key, 32);
    if (mode == 1)
        std::memcpy(digest, d, 20);
    return 1;
}

// A section in a buffer with room in front; the wrapper's output room.
struct section {
    // The header sits 64 bytes in, leaving that much space in front for a wrapper called without
    // an output buffer, as the CRC tests do.
    alignas(16) unsigned char space[4096] = {};
    asdf_hdr *h = reinterpret_cast<asdf_hdr *>(space + 64);
    alignas(16) unsigned char outspace[4096] = {};
    // Offset 56 plus the 8-byte header puts the output body at 64, a multiple of 16. The
    // ciphertext, 32 bytes further on, is then aligned to 16 as well.
    asdf_hdr *out = reinterpret_cast<asdf_hdr *>(outspace + 56);
    // Fills the header in host byte order with the body right behind it. The body must fit in the
    // 4024 bytes after the header, as nothing checks it here.
    section(uint32_t type, const std::string &body)
    {
        h->typevers = type;
        h->length = static_cast<uint32_t>(body.size());
        std::memcpy(h + 1, body.data(), body.size());
        // On input the output header's length tells the wrapper how much room it has. 56 + 8 +
        // 4000 is 4064, which stays inside the 4096 bytes.
        out->length = 4000;
    }
    unsigned char *ob() { return reinterpret_cast<unsigned char *>(out + 1); }
};

TEST(CrcWrapper, WordIsCksumOfTheInnerSection)
{
    for (std::string body : {std::string(), std::string("x"), std::string(1001, 'q')}) {
        section s(0x0100, body);
        unsigned char inner[8 + 1001];
        // The expected bytes are taken before the wrap, and the header is then rewritten in
        // network order, because the CRC covers the inner section as it travels and not as it lies
        // in memory.
        std::memcpy(inner, s.h, 8 + body.size());
        uint32_t tv = htonl(0x0100), len = htonl(static_cast<uint32_t>(body.size()));
        std::memcpy(inner, &tv, 4);
        std::memcpy(inner + 4, &len, 4);
        stream_file tmp;
        write_bytes(tmp.path, std::string(reinterpret_cast<char *>(inner), 8 + body.size()));
        std::string want = run_output("cksum < " + tmp.path);

        asdf_hdr *outer = asdf_posixcrc_wrap(s.h, nullptr, nullptr, nullptr);
        ASSERT_EQ(outer->typevers, 0x1701u);
        // The outer body adds 12 bytes: a 4-byte CRC word and the 8-byte inner header. An empty
        // body therefore gives length 12, and 1001 bytes give 1013.
        ASSERT_EQ(outer->length, body.size() + 12);
        auto *ob = reinterpret_cast<unsigned char *>(outer + 1);
        // cksum prints the CRC, a space and the byte count, so the text before the first space is
        // the value to compare.
        EXPECT_EQ(want.substr(0, want.find(' ')), std::to_string(be32(ob))) << body.size();
        EXPECT_EQ(std::memcmp(ob + 4, inner, 8 + body.size()), 0);
    }
}

TEST(CrcWrapper, VersionsCoverDifferentBytes)
{
    fhandle_t f;
    fhandle_init(&f, -1);
    section s(0x0100, "abcdefghijklmnop");
    asdf_hdr *outer = asdf_posixcrc_wrap(s.h, nullptr, nullptr, nullptr);
    // A copy of the whole section, 36 bytes here: outer header 8, CRC word 4, inner header 8, data
    // 16. It is needed because s.space is overwritten below.
    std::string v1(reinterpret_cast<char *>(outer), 8 + outer->length);

    // The version-1 bytes read as version 0 (CRC over L bytes only) mismatch.
    posted p;
    asdf_hdr o0{0x1700, outer->length};
    std::memcpy(s.space, v1.data() + 8, v1.size() - 8);
    asdf_posixcrc_unwrap(&o0, s.space, nullptr, &f);
    EXPECT_EQ(f.status, ASM_WARNING);
    // Both values stay on the file for a reader that reports them later.
    uint32_t over_l;
    init_posix_crc(&over_l);
    // Version 0 counts L = 16 bytes from the inner header, which is at offset 12. That takes in
    // the 8 header bytes and "abcdefgh", and leaves the last 8 data bytes out. Version 1 covers
    // all 24, hence the mismatch.
    update_posix_crc(&over_l, v1.data() + 12, 16);
    final_posix_crc(&over_l, 16);
    const uint32_t stored = be32(reinterpret_cast<const unsigned char *>(v1.data()) + 8);
    EXPECT_TRUE(f.crc_failed);
    EXPECT_EQ(f.crc_computed, over_l);
    EXPECT_EQ(f.crc_stored, stored);
    EXPECT_TRUE(p.has("CRC match failure: Calculated value of " + std::to_string(over_l) +
                      " != " + std::to_string(stored) + "."));

    // A version-0 section whose CRC covers L bytes from the inner header.
    fhandle_init(&f, -1);
    // Laid out afresh from the saved copy, so the second unwrap does not depend on what the first
    // one did to the buffer.
    std::memcpy(s.space, v1.data() + 8, v1.size() - 8);
    uint32_t state;
    init_posix_crc(&state);
    // Starts behind the 4-byte CRC word, which is not part of its own sum.
    update_posix_crc(&state, s.space + 4, 16);
    uint32_t c0 = htonl(*final_posix_crc(&state, 16));
    std::memcpy(s.space, &c0, 4);
    asdf_hdr *inner = asdf_posixcrc_unwrap(&o0, s.space, nullptr, &f);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(f.status, ASM_OK);
    EXPECT_EQ(inner->typevers, 0x0100u);
    EXPECT_EQ(inner->length, 16u);
}

// A codec section too short to name its inner length, or naming more than
// a section can hold, is unwrapped to nothing and fails the file.
TEST(WrapperChain, ACodecSectionThatCannotHoldItsInnerSectionFailsTheFile)
{
    // The inner length is the second word of the body. A length of 4 ends the section before that
    // word; a length of 8 includes it, but 0x40000001 is one more than 1 GiB.
    const struct {
        const char *what;
        uint32_t length, inner;
    } rows[] = {{"no inner length", 4, 0}, {"an inner length past 1 GiB", 8, 0x40000001u}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fhandle_t f;
        fhandle_init(&f, -1);
        unsigned char body[8] = {};
        const uint32_t be = htonl(row.inner);
        std::memcpy(body + 4, &be, 4);
        asdf_hdr h{0xF000, row.length};
        unsigned char *at = body;
        EXPECT_EQ(asdf_unwrap_section(&h, &f, &at, get_asm_t_varp()), nullptr);
        EXPECT_EQ(f.status, ASM_ERROR);
    }
}

TEST(AesWrapper, SectionsDecryptWithOpensslChainedByIv)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    aes_key_fn old = set_aes_user_encryption_key(key_cb);
    stream_file tmp;
    std::string zeros(4321, '\0');
    // The expected digest is SHA-1 over the 32 key bytes followed by 4321 zero bytes, so the same
    // input is put in a file for openssl.
    write_bytes(tmp.path, std::string(reinterpret_cast<const char *>(Key), 32) + zeros);
    std::string dgst = run_output("openssl dgst -sha1 -r < " + tmp.path);

    // The length is 32 bytes of prefix plus the body rounded up to 16. One byte gives 32 + 16 =
    // 48, 16 bytes also give 48 since a full block gets no extra padding, 17 give 64, and 1000
    // give 32 + 1008 = 1040.
    struct {
        std::string body;
        uint32_t length;
    } cases[] = {{"a", 48},
                 {std::string(16, 'b'), 48},
                 {std::string(17, 'c'), 64},
                 {std::string(1000, 'd'), 1040}};
    // One handle serves all four sections, because the chaining state has to carry over from one
    // to the next.
    fhandle_t f;
    fhandle_init(&f, -1);
    std::string cipher, plain;
    for (auto &c : cases) {
        section s(0x0100, c.body);
        asdf_hdr *o = asdf_aesasm_wrap(s.h, s.out, &f, nullptr);
        ASSERT_EQ(o, s.out);
        EXPECT_EQ(o->typevers, 0x1900u);
        EXPECT_EQ(o->length, c.length);
        // The prefix stays readable: inner type at 0, inner length at 4, version at 8 and the
        // 20-byte digest at 12. Ciphertext begins at 32.
        EXPECT_EQ(be32(s.ob()), 0x0100u);
        EXPECT_EQ(be32(s.ob() + 4), c.body.size());
        EXPECT_EQ(be32(s.ob() + 8), 1u);
        if (cipher.empty()) {  // the first section carries the key's digest
            EXPECT_EQ(hex(s.ob() + 12, 20), dgst.substr(0, 40));
        }
        cipher.append(reinterpret_cast<char *>(s.ob() + 32), o->length - 32);
        // Decryption returns the zero padding too, so the expected text is padded to the same
        // block boundary.
        std::string padded = c.body;
        padded.resize(o->length - 32, '\0');
        plain += padded;
    }
    fhandle_end(&f);
    write_bytes(tmp.path, cipher);
    // All ciphertext is decrypted in one run from a zero IV. This gives the plain text only if
    // each section's IV is the last cipher block of the section before it. The padding is plain
    // zeros, so openssl must not look for its own, hence -nopad.
    std::string out = run_output("openssl enc -d -aes-256-cbc -nopad -K " + hex(Key, 32) +
                                 " -iv 00000000000000000000000000000000 -in " + tmp.path);
    EXPECT_EQ(out, plain);
    set_aes_user_encryption_key(old);
}

// A key the cipher refuses fails the file: no section goes out as if sealed.
TEST(AesWrapper, AKeyTheCipherRefusesFailsTheFile)
{
    fhandle_t f;
    fhandle_init(&f, -1);
    comssl_encrypt_key_t *empty = nullptr;  // no key bytes
    // The call returns null on success, so this checks that a key object exists; it simply has no
    // key bytes set.
    ASSERT_EQ(comssl_encrypt_key_new(&empty), nullptr);
    // The key is put straight on the handle, so the wrapper meets it at the encryption step.
    f.aes_key = empty;
    f.aes_key_owned = 1;
    section s(0x0100, "data");
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_aesasm_wrap(s.h, s.out, &f, nullptr), nullptr);
    const std::string posted = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.status, ASM_ERROR);
    EXPECT_NE(posted.find("Unable to encrypt data."), std::string::npos) << posted;
    fhandle_end(&f);
}

TEST(AesWrapper, UnwrapKeysVersionsAndDigests)
{
    aes_key_fn old = set_aes_user_encryption_key(key_cb);
    fhandle_t f;
    fhandle_init(&f, -1);
    section a(0x0100, "first section body"), b(0x2100, "12345678");
    asdf_hdr *oa = asdf_aesasm_wrap(a.h, a.out, &f, nullptr);
    asdf_hdr *ob = asdf_aesasm_wrap(b.h, b.out, &f, nullptr);
    ASSERT_TRUE(oa && ob);
    fhandle_end(&f);
    // Later sections of a file carry a zero digest: they follow its key.
    EXPECT_EQ(hex(b.ob() + 12, 20), std::string(40, '0'));

    // Returns the inner body, or "-" when the wrapper returns null. The output room is shared
    // between calls, so its length is set again each time and the result is copied out before the
    // next call reuses it.
    auto unwrap = [](section &s, fhandle_t *fh) {
        alignas(16) static unsigned char room[4096];
        auto *out = reinterpret_cast<asdf_hdr *>(room);
        out->length = 4000;
        asdf_hdr *in = asdf_aesasm_unwrap(s.out, s.ob(), out, fh);
        return in ? std::string(reinterpret_cast<char *>(in + 1), in->length) : std::string("-");
    };
    fhandle_init(&f, -1);
    // Read in the order written: b has a zero digest and can be opened only on a handle that
    // already took its key from a.
    EXPECT_EQ(unwrap(a, &f), "first section body");
    EXPECT_EQ(unwrap(b, &f), "12345678");
    EXPECT_EQ(f.status, ASM_OK);
    fhandle_end(&f);

    // The second section alone: no key for a zero digest.
    fhandle_init(&f, -1);
    {
        posted p;
        EXPECT_EQ(unwrap(b, &f), "-");
        EXPECT_TRUE(p.has("Invalid decryption key specified."));
    }
    EXPECT_EQ(f.status, ASM_WARNING);

    // A non-zero digest of another key after the file's first section.
    fhandle_init(&f, -1);
    EXPECT_EQ(unwrap(a, &f), "first section body");
    section c(0x0100, "x");
    std::memcpy(c.out, a.out, 8 + a.out->length);
    // Offset 12 is the first digest byte. Flipping one bit names a key that key_cb does not have,
    // while the ciphertext stays intact.
    c.ob()[12] ^= 1;
    EXPECT_EQ(unwrap(c, &f), "-");
    EXPECT_EQ(f.status, ASM_WARNING);
    fhandle_end(&f);

    // Version 2 is decrypted all the same; a length that does not match P is refused.
    fhandle_init(&f, -1);
    section v(0x0100, "x");
    std::memcpy(v.out, a.out, 8 + a.out->length);
    // The version is a big-endian word at offsets 8 to 11, so changing its last byte turns 1 into
    // 2.
    v.ob()[11] = 2;
    {
        posted p;
        EXPECT_EQ(unwrap(v, &f), "first section body");
        EXPECT_TRUE(p.has("AES decryption version number 2 is unknown."));
    }
    fhandle_end(&f);
    fhandle_init(&f, -1);
    // The 18-byte body pads to 32, so the right length is 64. Adding 16 gives 80, still whole
    // cipher blocks, so the section is refused for disagreeing with the inner length and not for a
    // partial block.
    v.out->length += 16;
    EXPECT_EQ(unwrap(v, &f), "-");
    EXPECT_EQ(f.status, ASM_WARNING);
    fhandle_end(&f);
    set_aes_user_encryption_key(old);
}

// The save key is the server's data-zone key; a server-independent session
// has none, and its save gets no key instead of whatever the buffer held.
TEST(AesWrapper, TheSaveKeyIsTheServersAndAServerIndependentSessionHasNone)
{
    testutil::DatazoneServer server;
    unsigned char chosen[32];
    std::memset(chosen, 0x5A, sizeof chosen);
    ASSERT_TRUE(server.start(chosen)) << server.error();
    aes_key_init();
    unsigned char key[32], digest[20];
    ASSERT_EQ(aes_encrypt_key_nocache(nullptr, key, 1, digest, 1), 1);
    EXPECT_EQ(std::memcmp(key, chosen, sizeof key), 0);
    // A restore finds the data-zone key among its own keys by its digest.
    aes_reset_caches();
    unsigned char found[32] = {};
    EXPECT_EQ(aes_decrypt_key(nullptr, found, 1, digest, 0), 1);
    EXPECT_EQ(std::memcmp(found, chosen, sizeof found), 0);
    aes_reset_caches();
    qvr_t *t = get_qvr_t_varp();
    t->server_independent = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(aes_encrypt_key_nocache(nullptr, key, 1, digest, 1), 0);
    const std::string posted = testing::internal::GetCapturedStderr();
    // The flag belongs to the thread's shared state, so it is cleared before the checks and later
    // tests do not inherit it.
    t->server_independent = 0;
    EXPECT_NE(posted.find("Cannot retrieve the datazone encryption key"), std::string::npos)
        << posted;
}

TEST(AesWrapper, RestoreCacheAndFallbackKey)
{
    aes_reset_caches();
    aes_key_init();
    // The thread names no server: there is no data-zone key.
    ASSERT_EQ(get_qvr_t_varp()->qvr_server, nullptr);
    aes_key_fn old = set_aes_user_encryption_key(aes_decrypt_key);
    const char *phrase = "a pass phrase of the user";
    unsigned char key[32], digest[20], found[32];
    ASSERT_EQ(get_encrypt_key32(phrase, static_cast<int>(std::strlen(phrase)), 1000, key), 0);
    ASSERT_EQ(aes_user_key_2_sha_digest(key, digest), nullptr);
    // Asked before the phrase is added, so the success below can come only from aes_add_key.
    EXPECT_EQ(aes_decrypt_key(nullptr, found, 1, digest, 0), 0);
    aes_add_key(phrase);
    ASSERT_EQ(aes_decrypt_key(nullptr, found, 1, digest, 0), 1);
    EXPECT_EQ(std::memcmp(found, key, 32), 0);
    EXPECT_EQ(aes_decrypt_key(nullptr, found, 2, digest, 0), 0);          // version
    EXPECT_EQ(aes_decrypt_key(nullptr, found, 1, digest, 1), 0);          // mode
    EXPECT_EQ(aes_decrypt_key_nocache(nullptr, found, 1, digest, 0), 0);  // rebuilt without it

    // A section under the fallback key reads only once that key is configured.
    const char *text = "0123456789abcdefghijklmnopqrstuv!";
    aes_key_fn save_cb = [](fhandle_t *, unsigned char *k, int, unsigned char *d, int) {
        std::memcpy(k, "0123456789abcdefghijklmnopqrstuv", 32);
        aes_user_key_2_sha_digest(k, d);
        return 1;
    };
    set_aes_user_encryption_key(save_cb);
    fhandle_t f;
    fhandle_init(&f, -1);
    section s(0x0100, "old data");
    ASSERT_NE(asdf_aesasm_wrap(s.h, s.out, &f, nullptr), nullptr);
    fhandle_end(&f);
    set_aes_user_encryption_key(aes_decrypt_key);
    alignas(16) unsigned char room[4096];
    auto *out = reinterpret_cast<asdf_hdr *>(room);
    // The unconfigured pass comes first, when the key cannot yet be known. Each pass starts a new
    // handle, so neither a key nor a warning carries over.
    for (bool configured : {false, true}) {
        aes_set_fallback_key(configured ? text : "");
        fhandle_init(&f, -1);
        out->length = 4000;
        asdf_hdr *in = asdf_aesasm_unwrap(s.out, s.ob(), out, &f);
        EXPECT_EQ(in != nullptr, configured);
        EXPECT_EQ(f.status, configured ? ASM_OK : ASM_WARNING);
        fhandle_end(&f);
    }
    // The fallback key, callback and caches outlive the test, so all three are put back.
    aes_set_fallback_key(nullptr);
    set_aes_user_encryption_key(old);
    aes_reset_caches();
}

}  // namespace
