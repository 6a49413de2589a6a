// Resource value encryption against the openssl command line, and legacy scrambling.
#include "qvr/lib/rap/resencrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

constexpr unsigned char Key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

std::string inner_text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

}  // namespace

// The key starts unset only in a new process: the case runs in one.
TEST(ResEncrypt, AUnsetKeyIsRefused)
{
    if (!testutil::in_fresh_process())  // a key once set stays for the process
        return;
    if (rap_get_s_crypt_key()[0] != 0 || rap_get_s_crypt_key()[15] != 0)
        GTEST_SKIP() << "key already set by an earlier test";
    val *list = vallist_build("secret", nullptr);
    errinfo *e = rap_s_encrypt(&list);
    EXPECT_EQ(msgnum(e), 101058);
    EXPECT_STREQ(list->text, "secret");
    EXPECT_EQ(msgnum(rap_s_decrypt(&list)), 101059);
    vallist_free(list);
}

TEST(ResEncrypt, CurrentFormDecryptsWithOpensslCli)
{
    rap_set_s_crypt_key(Key);
    val *list = vallist_build("secret", "", "\t$1$ABCDEFGHIJKLMNOP$00", nullptr);
    ASSERT_EQ(rap_s_encrypt(&list), nullptr);
    const std::string enc = list->text;
    ASSERT_EQ(enc.size(), 53u);
    EXPECT_EQ(enc.substr(0, 4), "\t$1$");
    EXPECT_EQ(enc[20], '$');
    for (char c : enc.substr(4, 16))
        EXPECT_TRUE(c >= 'A' && c <= 'Z');
    EXPECT_STREQ(list->next->text, "");
    EXPECT_STREQ(list->next->next->text, "\t$1$ABCDEFGHIJKLMNOP$00");  // not encrypted again

    std::string ivhex;
    for (char c : enc.substr(4, 16)) {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        ivhex += b;
    }
    const std::string cmd = "printf '%s' '" + enc.substr(21) +
                            "' | xxd -r -p | openssl enc -d -aes-128-cbc -K "
                            "00112233445566778899aabbccddeeff -iv " +
                            ivhex;
    int status = 0;
    EXPECT_EQ(testutil::run_output(cmd, &status), "secret");
    EXPECT_EQ(status, 0);

    val *again = vallist_build("secret", nullptr);
    ASSERT_EQ(rap_s_encrypt(&again), nullptr);
    EXPECT_NE(std::string(again->text).substr(4, 16), enc.substr(4, 16));
    vallist_free(again);

    val *one = vallist_build(enc.c_str(), "", nullptr);
    ASSERT_EQ(rap_s_decrypt(&one), nullptr);
    EXPECT_STREQ(one->text, "secret");
    EXPECT_STREQ(one->next->text, "");
    vallist_free(one);
    vallist_free(list);
}

TEST(ResEncrypt, Failures)
{
    rap_set_s_crypt_key(Key);
    struct Case {
        std::string value;
        int outer;
        const char *inner;
    };
    const Case cases[] = {
        {"\t$1$" + std::string(17, 'A'), 101059, "Invalid encrypted data."},
        {"\tabc", 101059, "Not supported encryption in data"},
        {"\t$1$ABCDEFGHIJKLMNOP$0g", 101059, nullptr},
        {"\t$1$ABCDEFGHIJKLMNOP$000", 101059, nullptr},
        {"\t$1$ABCDEFGHIJKLMNOP$00112233445566778899aabbccddeeff", 101059, nullptr},
        {"\t$1$$", 101059, "Invalid argument"},
    };
    for (const Case &c : cases) {
        val *list = vallist_build(c.value.c_str(), nullptr);
        errinfo *e = rap_s_decrypt(&list);
        EXPECT_EQ(msgnum(e), c.outer) << c.value;
        if (c.inner) {
            EXPECT_NE(inner_text(e).find(c.inner), std::string::npos) << inner_text(e);
        }
        EXPECT_EQ(std::string(list->text), c.value);  // untouched on failure
        vallist_free(list);
    }
    val *list = vallist_build("x", nullptr);
    errinfo *e = rap_s_encrypt_withkey(&list, Key, 15);
    EXPECT_EQ(msgnum(e), 101058);
    EXPECT_NE(inner_text(e).find("can not be less than '16'"), std::string::npos);
    const unsigned char wide[32] = {};
    EXPECT_EQ(msgnum(rap_s_encrypt_withkey(&list, wide, 32)), 101058);  // AES-128 only
    EXPECT_STREQ(list->text, "x");
    EXPECT_EQ(msgnum(rap_s_encrypt_withkey(nullptr, Key, 16)), 101058);
    vallist_free(list);
}

TEST(ResEncrypt, LegacyScrambling)
{
    setrapcryptkey("abcdefghij");
    EXPECT_STREQ(get_rap_p_varp()->legacy_key, "abcdefg");
    char text[] = "aXcYeZgaz";  // a, c, e, g and the wrapped a equal their key character
    rap_crypt_single(text);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[2], 'c');
    EXPECT_EQ(text[7], 'a');
    EXPECT_NE(text[1], 'X');
    rap_crypt_single(text);
    EXPECT_STREQ(text, "aXcYeZgaz");

    val *list = vallist_build("plain", nullptr);
    rap_set_s_crypt_key(Key);
    ASSERT_EQ(rap_s_encrypt(&list), nullptr);
    ASSERT_EQ(rap_convert_to_legacy_crypt(&list), nullptr);
    setrapcryptkey("other");  // the key given wins over the one set
    char *back = rapdecrypt(list->text, "abcdefg");
    EXPECT_STREQ(back, "plain");
    free(back);
    // The first value decides: a legacy first value leaves the rest alone.
    val *mixed = vallist_build("legacy", "\t$1$zzz", nullptr);
    ASSERT_EQ(rap_convert_to_legacy_crypt(&mixed), nullptr);
    EXPECT_STREQ(mixed->next->text, "\t$1$zzz");
    setrapcryptkey("");
    val *plain = vallist_build("as is", nullptr);
    ASSERT_EQ(rap_s_decrypt(&plain), nullptr);
    EXPECT_STREQ(plain->text, "as is");
    vallist_free(plain);
    vallist_free(mixed);
    vallist_free(list);
}

namespace {

// A fixed-key form value made by the openssl command line.
std::string openssl_fixed_form(const std::string &plain, const char *keyhex, const char *ivhex)
{
    const std::string cmd = "printf '%s' '" + plain + "' | openssl enc -aes-128-cbc -K " + keyhex +
                            " -iv " + ivhex + " | xxd -p | tr -d '\\n'";
    int status = 0;
    const std::string hex = testutil::run_output(cmd, &status);
    return status == 0 && !hex.empty() ? "\t$1$$" + hex : "";
}

// The plaintext, or "<error>" when the value does not decrypt.
std::string read_fixed(const std::string &value)
{
    val *list = vallist_build(value.c_str(), nullptr);
    errinfo *e = rap_s_decrypt_withkey(&list, Key, 16);  // the form ignores this key
    std::string out = e ? "<error>" : list->text;
    vallist_free(list);
    return out;
}

}  // namespace

TEST(ResEncrypt, FixedKeyFormReadsOnlyUnderItsKey)
{
    // The built-in pair: 16 table bytes each offset by 0x17, and a text IV;
    // values stored under it must keep reading.
    const std::string old_value =
        openssl_fixed_form("stored secret", "38751a9163277d50466f22885b34794c",
                           "6b377278326d3971347664386e33777a");  // "k7rx2m9q4vd8n3wz"
    const unsigned char site_key[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                                        0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
    const std::string site_value =
        openssl_fixed_form("site secret", "f0e1d2c3b4a5968778695a4b3c2d1e0f",
                           "7a79783938373635343332316f6e6d6c");  // "zyx987654321onml"
    ASSERT_FALSE(old_value.empty());
    ASSERT_FALSE(site_value.empty());

    EXPECT_EQ(read_fixed(old_value), "stored secret");
    EXPECT_NE(read_fixed(site_value), "site secret");

    rap_set_fixed_crypt_key(site_key, "zyx987654321onml");
    EXPECT_EQ(read_fixed(site_value), "site secret");
    EXPECT_NE(read_fixed(old_value), "stored secret");
    // The same key with another IV garbles the first block.
    rap_set_fixed_crypt_key(site_key, "zyx987654321onmX");
    EXPECT_NE(read_fixed(site_value), "site secret");

    rap_set_fixed_crypt_key(nullptr, nullptr);
    EXPECT_EQ(read_fixed(old_value), "stored secret");
    EXPECT_NE(read_fixed(site_value), "site secret");
}
