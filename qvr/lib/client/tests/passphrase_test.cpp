// Key derivation and string cipher against the openssl command line; their
// failure paths; the hexadecimal conversions.
#include "qvr/lib/client/passphrase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testfiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex(const Bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::string only_hex(const std::string &text)
{
    std::string s;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What fn writes to standard output.
template <typename F>
std::string capture_stdout(const std::string &path, F &&fn)
{
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return testutil::read_file(path);
}

class Passphrase : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_temp_dir("passphrase"); }
    void TearDown() override { testutil::remove_tree(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const Bytes &b) const
    {
        FILE *fp = fopen(path(name).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        if (!b.empty())
            fwrite(b.data(), 1, b.size(), fp);
        fclose(fp);
    }
    // openssl's output as bytes (its hex dump read back).
    Bytes openssl_bytes(const std::string &cmd) const
    {
        int status = -1;
        const std::string out = testutil::run_output(cmd + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << cmd;
        Bytes b;
        for (unsigned char c : out)
            b.push_back(c);
        return b;
    }
    std::string dir_;
};

// The salt is SHA-1 of the phrase and 4321 zero bytes, the key PBKDF2-HMAC-SHA1
// over it: openssl dgst and openssl kdf compute both independently.
TEST_F(Passphrase, KeyIsPbkdf2OfTheSaltedDigestAsOpensslComputesIt)
{
    const struct {
        std::string phrase;
        int iterations;
    } cases[] = {{"secret", 1000},
                 {"a", 1},
                 {Default_pass_phrase, 1000},
                 {std::string(300, 'Z'), 7}};
    for (const auto &c : cases) {
        Bytes in(c.phrase.begin(), c.phrase.end());
        in.resize(in.size() + 4321, 0);
        write("salted", in);
        const Bytes salt = openssl_bytes("openssl dgst -sha1 -binary " + path("salted"));
        ASSERT_EQ(salt.size(), 20u);
        const std::string want = only_hex(testutil::run_output(
            "openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:" +
            hex(Bytes(c.phrase.begin(), c.phrase.end())) + " -kdfopt hexsalt:" + hex(salt) +
            " -kdfopt iter:" + std::to_string(c.iterations) + " PBKDF2"));
        ASSERT_EQ(want.size(), 64u) << c.phrase;
        Bytes key(32, 0);
        ASSERT_EQ(get_encrypt_key32(c.phrase.data(), static_cast<int>(c.phrase.size()),
                                    c.iterations, key.data()),
                  0);
        EXPECT_EQ(hex(key), want) << c.phrase;
    }
}

TEST_F(Passphrase, FailedDerivationReportsAndLeavesTheBufferAlone)
{
    const struct {
        const char *phrase;
        int length;
        int iterations;
    } cases[] = {{"", 0, 1000}, {"secret", 6, 0}, {"secret", 6, -5}, {nullptr, 4, 1000}};
    for (const auto &c : cases) {
        Bytes key(32, 0xA5);
        int rc = 0;
        const std::string err = testutil::capture_stderr(path("err"), [&] {
            rc = get_encrypt_key32(c.phrase, c.length, c.iterations, key.data());
        });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(err.find("86726"), std::string::npos) << err;
        EXPECT_NE(err.find("Unable to get encrypt/decrypt key"), std::string::npos) << err;
        EXPECT_EQ(key, Bytes(32, 0xA5));
    }
}

TEST_F(Passphrase, CipherMatchesOpensslEncBothWays)
{
    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const Bytes iv = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                      0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
    const std::string enc = "openssl enc -aes-128-cbc -K " + hex(key) + " -iv " + hex(iv);
    for (size_t len : {0u, 5u, 15u, 16u, 33u, 1000u}) {
        // An empty input still has an address: absent means "missing".
        Bytes plain(len ? len : 1);
        for (size_t i = 0; i < len; ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
        plain.resize(len ? len : 1);
        write("plain", Bytes(plain.begin(), plain.begin() + static_cast<long>(len)));
        const Bytes want = openssl_bytes(enc + " -in " + path("plain"));
        ASSERT_EQ(want.size(), (len / 16 + 1) * 16);

        unsigned char *out = nullptr;
        const int n = encrypt_string(plain.data(), static_cast<int>(len), &out, key.data(), 16,
                                     iv.data(), 1);
        ASSERT_EQ(n, static_cast<int>(want.size())) << len;
        EXPECT_EQ(Bytes(out, out + n), want);
        EXPECT_EQ(out[n], 0);
        std::free(out);

        // What openssl wrote decrypts here, and what we decrypt is what openssl reads back.
        unsigned char *back = nullptr;
        ASSERT_EQ(encrypt_string(want.data(), static_cast<int>(want.size()), &back, key.data(), 16,
                                 iv.data(), 0),
                  static_cast<int>(len));
        EXPECT_EQ(Bytes(back, back + len),
                  Bytes(plain.begin(), plain.begin() + static_cast<long>(len)));
        EXPECT_EQ(back[len], 0);
        std::free(back);
    }
}

TEST_F(Passphrase, CipherFailuresLeaveTheOutputAlone)
{
    const Bytes key(16, 1), long_key(32, 1), other(16, 3), iv(16, 3);
    const Bytes plain = {'a', 'b', 'c'};
    unsigned char *sealed = nullptr;
    const int sealed_len = encrypt_string(plain.data(), 3, &sealed, key.data(), 16, iv.data(), 1);
    ASSERT_EQ(sealed_len, 16);
    // openssl refuses the wrong key too (the padding does not check out).
    write("sealed", Bytes(sealed, sealed + sealed_len));
    int status = 0;
    testutil::run_output("openssl enc -d -aes-128-cbc -K " + hex(other) + " -iv " + hex(iv) +
                             " -in " + path("sealed") + " 2>/dev/null",
                         &status);
    EXPECT_NE(status, 0);
    const struct {
        const unsigned char *input;
        int length;
        const unsigned char *key;
        int keylen;
        int direction;
        const char *why;
    } cases[] = {
        {nullptr, 3, key.data(), 16, 1, "The string for encryption is missing."},
        {plain.data(), 3, nullptr, 16, 1, "The key for encryption is missing."},
        {plain.data(), 3, key.data(), 16, 2, "The operation requested is incorrect."},
        {plain.data(), 3, key.data(), 16, -2, "The operation requested is incorrect."},
        {plain.data(), 3, long_key.data(), 32, 1, ""},  // only 16-byte keys
        {sealed, sealed_len, other.data(), 16, 0, ""},  // bad padding
        {sealed, 5, key.data(), 16, 0, ""},             // not whole blocks
    };
    for (const auto &c : cases) {
        unsigned char sentinel = 0;
        unsigned char *out = &sentinel;
        int rc = 0;
        const std::string err = testutil::capture_stderr(path("err"), [&] {
            rc = encrypt_string(c.input, c.length, &out, c.key, c.keylen, iv.data(), c.direction);
        });
        EXPECT_EQ(rc, -1) << c.why;
        EXPECT_EQ(out, &sentinel) << c.why;
        EXPECT_EQ(err.rfind("73150:", 0), 0u) << err;
        EXPECT_NE(err.find(std::string("Failed on cryptographic operation: ") + c.why),
                  std::string::npos)
            << err;
    }
    // No output place or no IV: refused before anything is written.
    for (const bool has_out : {false, true}) {
        unsigned char sentinel = 0;
        unsigned char *out = &sentinel;
        const std::string err = testutil::capture_stderr(path("err"), [&] {
            EXPECT_EQ(encrypt_string(plain.data(), 3, has_out ? &out : nullptr, key.data(), 16,
                                     has_out ? nullptr : iv.data(), 1),
                      -1);
        });
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(err.rfind("73150:", 0), 0u) << err;
    }
    std::free(sealed);
}

// -1 reuses the calling thread's last direction; another thread's choice
// does not leak into it.
TEST_F(Passphrase, RememberedDirectionBelongsToTheThread)
{
    const Bytes key(16, 9), iv(16, 8), plain(16, 'q');
    unsigned char *a = nullptr;
    ASSERT_EQ(encrypt_string(plain.data(), 16, &a, key.data(), 16, iv.data(), 1), 32);
    std::free(a);
    std::thread([&] {
        unsigned char *b = nullptr;
        // A fresh thread decrypts by default: 16 bytes of plain text do not unpad.
        testutil::capture_stderr(path("err2"), [&] {
            EXPECT_EQ(encrypt_string(plain.data(), 16, &b, key.data(), 16, iv.data(), -1), -1);
        });
        unsigned char *c = nullptr;
        ASSERT_EQ(encrypt_string(plain.data(), 16, &c, key.data(), 16, iv.data(), 1), 32);
        unsigned char *d = nullptr;
        ASSERT_EQ(encrypt_string(c, 32, &d, key.data(), 16, iv.data(), 0), 16);
        std::free(c);
        std::free(d);
    }).join();
    unsigned char *e = nullptr;
    EXPECT_EQ(encrypt_string(plain.data(), 16, &e, key.data(), 16, iv.data(), -1), 32);
    std::free(e);
}

TEST_F(Passphrase, DefaultPhraseIsTheSettingsDefault)
{
    const std::string builtin = Default_pass_phrase;
    EXPECT_EQ(builtin.size(), 55u);
    for (char ch : builtin)
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch)));
    unsetenv(QVR_DEFAULT_PASS_PHRASE_ENV);
    EXPECT_EQ(std::string(get_default_pass_phrase()), builtin);
    setenv(QVR_DEFAULT_PASS_PHRASE_ENV, "site phrase", 1);
    EXPECT_EQ(std::string(get_default_pass_phrase()), "site phrase");
    setenv(QVR_DEFAULT_PASS_PHRASE_ENV, "", 1);
    EXPECT_EQ(std::string(get_default_pass_phrase()), builtin);
    unsetenv(QVR_DEFAULT_PASS_PHRASE_ENV);
}

TEST_F(Passphrase, HexConversions)
{
    const struct {
        const char *text;
        int count;
        Bytes bytes;
    } cases[] = {{"0A1b", 2, {10, 27}}, {"", 0, {}},    {"ffFF00", 3, {255, 255, 0}},
                 {"abc", -1, {}},       {"0g", -1, {}}, {"12 4", -1, {}}};
    for (const auto &c : cases) {
        unsigned char *out = nullptr;
        int n = 0;
        const std::string printed = capture_stdout(path("out"), [&] { n = hex2bin(c.text, &out); });
        EXPECT_EQ(n, c.count) << c.text;
        if (n >= 0) {
            EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.text;
            std::free(out);
        }
        if (std::strlen(c.text) % 2) {
            EXPECT_EQ(printed, "must be even number of chars - 3\n");
        }
    }
    const unsigned char b[] = {10, 255};
    char *h = asHex(b, 2);
    EXPECT_STREQ(h, "0aff");
    std::free(h);
    char *e = asHex(b, 0);
    EXPECT_STREQ(e, "");
    std::free(e);
}

}  // namespace
