// The attribute cipher against openssl enc: what openssl enciphers the agent
// deciphers and the reverse, under the session IV and the fallback IV; bad
// keys drop values; the environment is blanked for children.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/ra_lib/ra_session.h"
#include "testutil/testfiles.h"

namespace {

// 32 hexadecimal digits are 16 bytes, the key size of AES-128. The IV below has the same length
// because it fills one cipher block.
const char kKey[] = "000102030405060708090a0b0c0d0e0f";
const char kIv[] = "f0e0d0c0b0a090807060504030201000";

// Writes two lower-case digits per byte, so 0x0a becomes "0a" and not "a". The loop variable is
// unsigned because a negative char would be printed with leading f digits and would not fit the
// buffer.
std::string to_hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// openssl enc over bytes, in or out of the cipher; its output.
std::string openssl(const std::string &bytes, bool decipher, const std::string &iv_hex)
{
    const std::string dir = testutil::make_temp_dir("racrypt");
    const std::string in = dir + "/in";
    FILE *f = std::fopen(in.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The file must be closed before openssl runs, or the bytes could still be in this process's
    // buffer.
    std::fclose(f);
    int rc = -1;
    const std::string out = testutil::run_output(std::string("openssl enc ") +
                                                     (decipher ? "-d " : "") + "-aes-128-cbc -K " +
                                                     kKey + " -iv " + iv_hex + " -in " + in +
                                                     " 2>/dev/null",
                                                 &rc);
    // A failed run returns a marker text that no test expects as plain text, so the failure shows
    // up in the comparison that uses it.
    return rc == 0 ? out : "<openssl failed>";
}

// Starts a session with the given key and IV. Null means the variable is not set at all, which is
// a different case from an empty text. Existing values are overwritten, because an earlier take
// has left both variables empty.
void take_keys(const char *key, const char *iv)
{
    if (key)
        setenv("CVN_ENCRYPT_KEY", key, 1);
    else
        unsetenv("CVN_ENCRYPT_KEY");
    if (iv)
        setenv("CVN_ENCRYPT_IV", iv, 1);
    else
        unsetenv("CVN_ENCRYPT_IV");
    ra_lib_take_session_keys();
}

// A meta list attribute naming the given attributes.
void name_attrs(gt_obj_t *obj, const char *meta, std::vector<const char *> names)
{
    // The list carries names only; each value is an empty text. The object's meta list then holds
    // it under the given name.
    gt_attrlist_t inner = nullptr;
    for (const char *n : names)
        gt_attrlist_addstring(&inner, n, "");
    gt_attrlist_addlist(&obj->meta, meta, inner);
    gt_attrlist_free(inner);
}

gt_obj_t *new_obj()
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    return obj;
}

// The bytes of the first value, taken with their length since cipher text may contain zeros. A
// missing or non-opaque value gives a marker text, so a value left in plain text fails the
// comparison instead of passing as cipher text.
std::string opaque_of(const gt_obj_t *obj, const char *name)
{
    gt_val_t *v = nullptr;
    if (!gt_obj_firstval(obj, name, &v) || !v || v->type != GT_OPAQUE)
        return "<not opaque>";
    return std::string(v->data, v->u.len);
}

TEST(RaSession, KeysAreTakenAndTheEnvironmentBlanked)
{
    take_keys(kKey, kIv);
    EXPECT_STREQ(ra_lib_session_key_text(), kKey);
    EXPECT_STREQ(ra_lib_session_iv_text(), kIv);
    ASSERT_NE(getenv("CVN_ENCRYPT_KEY"), nullptr);
    EXPECT_STREQ(getenv("CVN_ENCRYPT_KEY"), "");
    EXPECT_STREQ(getenv("CVN_ENCRYPT_IV"), "");
    // In the shell, ${NAME-unset} gives "unset" only for a variable that does not exist. The
    // result [][] therefore shows that a child finds both variables present and empty.
    EXPECT_EQ(testutil::run_output("printf '[%s][%s]' \"${CVN_ENCRYPT_KEY-unset}\" "
                                   "\"${CVN_ENCRYPT_IV-unset}\""),
              "[][]");
    // A second take (a new session) sees the blanked variables: nothing.
    ra_lib_take_session_keys();
    // Empty, not null: the variable still existed at the second take. Null is what the release
    // below leaves behind.
    EXPECT_STREQ(ra_lib_session_key_text(), "");
    ra_lib_release_session_keys();
    EXPECT_EQ(ra_lib_session_key_text(), nullptr);
    EXPECT_EQ(ra_lib_session_iv_text(), nullptr);
}

TEST(RaCrypt, DeciphersWhatOpensslEnciphers)
{
    take_keys(kKey, kIv);
    const std::string cipher = openssl("secret pw", false, kIv);
    // CBC pads to whole blocks: the 9 bytes of "secret pw" get 7 bytes of padding and fill one
    // block of 16.
    ASSERT_EQ(cipher.size(), 16u);
    gt_obj_t *req = new_obj();
    gt_obj_setstring(req, "user", "db2inst1");
    gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    gt_obj_setstring(req, "after", "x");
    // The name is written in another case than the attribute's, so the match must ignore case.
    // "missing" names nothing in the request and must be skipped without harm.
    name_attrs(req, "server_encr", {"PASSWORD", "missing"});
    ra_crypt_attrs(req, RA_DECIPHER);
    // The attribute was opaque and can now be read as a string, so a message handler needs no
    // knowledge of the cipher.
    EXPECT_STREQ(gt_obj_getstring(req, "password"), "secret pw");
    // In its place, between its neighbours.
    std::string order;
    gt_cursor_t c{};
    gt_attr_t *a = nullptr;
    while (gt_obj_nextattr(req, &a, &c))
        order += std::string(a->name) + " ";
    EXPECT_EQ(order, "user password after ");
    EXPECT_STREQ(gt_obj_getstring(req, "user"), "db2inst1");
    gt_obj_free(req);
}

TEST(RaCrypt, RepliesOpensslDeciphers)
{
    // The second pass has no session IV and must use the fallback. The cast is needed because a
    // bare nullptr has a different type from kIv, and the list would have no common element type.
    for (const char *iv : {kIv, static_cast<const char *>(nullptr)}) {
        take_keys(kKey, iv);
        gt_obj_t *req = new_obj();
        name_attrs(req, "client_encr", {"Password"});
        gt_objlist_t reply = nullptr;
        gt_obj_t *row = new_obj();
        gt_obj_setstring(row, "password", "reply pw");
        gt_obj_setstring(row, "plain", "stays");
        gt_objlist_addobjptr(&reply, row);
        ra_encrypt_reply(req, reply);
        gt_attr_t *copied = nullptr;
        // The request's "client_encr" list has been copied to the reply object, which tells the
        // receiver which attributes to decipher.
        EXPECT_EQ(gt_obj_findmeta(row, &copied, "client_encr"), 1);
        const std::string cipher = opaque_of(row, "password");
        // openssl takes the IV in hexadecimal. The session IV is already such a text, while the
        // fallback is raw bytes and has to be converted.
        const std::string iv_hex = iv ? iv : to_hex(RA_FALLBACK_IV);
        EXPECT_EQ(openssl(cipher, true, iv_hex), "reply pw") << (iv ? "session IV" : "fallback IV");
        EXPECT_STREQ(gt_obj_getstring(row, "plain"), "stays");
        gt_objlist_free(reply);
        gt_obj_free(req);
    }
}

TEST(RaCrypt, BadKeysAndBadValuesDropTheValue)
{
    const std::string cipher = openssl("secret pw", false, kIv);
    // Three ways to have no usable key: an odd number of digits, valid digits for only 2 of the 16
    // bytes, and no key at all.
    for (const char *key : {"abc", "00ff", static_cast<const char *>(nullptr)}) {
        take_keys(key, kIv);
        gt_obj_t *req = new_obj();
        gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
        name_attrs(req, "server_encr", {"password"});
        ra_crypt_attrs(req, RA_DECIPHER);
        gt_attr_t *pw = nullptr;
        ASSERT_EQ(gt_obj_findattr(req, &pw, "password"), 1);
        // The attribute stays but becomes a string attribute without values. A handler that asks
        // for the password finds none, rather than cipher bytes it might take for one.
        EXPECT_EQ(pw->type, GT_STRING);
        EXPECT_EQ(pw->values, nullptr) << (key ? key : "no key");
        gt_obj_free(req);
    }
    // Not cipher text under this key, or a string where bytes belong.
    take_keys(kKey, kIv);
    gt_obj_t *req = new_obj();
    // 16 bytes are one full block, so the length is acceptable and it is the content that does not
    // decipher.
    gt_obj_setopaque(req, "password", "0123456789abcdef", 16);
    gt_obj_setstring(req, "other", "plain");
    name_attrs(req, "server_encr", {"password", "other"});
    ra_crypt_attrs(req, RA_DECIPHER);
    gt_attr_t *pw = nullptr, *other = nullptr;
    ASSERT_EQ(gt_obj_findattr(req, &pw, "password"), 1);
    ASSERT_EQ(gt_obj_findattr(req, &other, "other"), 1);
    EXPECT_EQ(pw->values, nullptr);
    // A listed attribute that arrives as a plain string loses its value too: it is not passed on
    // as though it had been deciphered.
    EXPECT_EQ(other->values, nullptr);
    gt_obj_free(req);
    ra_lib_release_session_keys();
}

TEST(RaCrypt, EveryValueOfAReplyAttribute)
{
    take_keys(kKey, kIv);
    gt_obj_t *req = new_obj();
    name_attrs(req, "client_encr", {"pw"});
    gt_obj_t *row = new_obj();
    gt_obj_setstring(row, "pw", "first");
    gt_obj_addvalue(row, "pw", GT_STRING, "second", 0);
    gt_objlist_t reply = nullptr;
    gt_objlist_addobjptr(&reply, row);
    ra_encrypt_reply(req, reply);
    gt_attr_t *pw = nullptr;
    ASSERT_EQ(gt_obj_findattr(row, &pw, "pw"), 1);
    ASSERT_EQ(gt_vallist_count(pw->values), 2);
    // The second value is the one checked, because a cipher that stopped after the first would
    // leave this one a string.
    const gt_val_t *second = pw->values->next->val;
    ASSERT_EQ(second->type, GT_OPAQUE);
    // The second value deciphers on its own with the session IV, so each value starts again from
    // the IV instead of continuing from the one before.
    EXPECT_EQ(openssl(std::string(second->data, second->u.len), true, kIv), "second");
    gt_objlist_free(reply);
    gt_obj_free(req);
    ra_lib_release_session_keys();
}

TEST(RaCrypt, MessageAsync)
{
    gt_obj_t *req = new_obj();
    EXPECT_EQ(ra_is_message_async(req), 0);
    gt_obj_setstring(req, "message async", "yes");
    // The lower-case pair does not count as asynchronous; the exact spelling "Message Async" with
    // "Yes" set next does.
    EXPECT_EQ(ra_is_message_async(req), 0);
    gt_obj_setstring(req, "Message Async", "Yes");
    EXPECT_EQ(ra_is_message_async(req), 1);
    gt_obj_free(req);
    // A null request is allowed and counts as not asynchronous.
    EXPECT_EQ(ra_is_message_async(nullptr), 0);
}

}  // namespace
