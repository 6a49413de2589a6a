// gssqjmov1 message protection: MIC and wrap of both levels, the token
// layout, tamper detection, and an independent check of the HMAC and cipher
// with the openssl command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "comssl/comssl_crypto.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/tests/xdr_testutil.h"

namespace {

using xdrtest::hex;

// The context is built by hand on the stack with a key the tests know, so results can be computed
// a second time by the openssl tool. It borrows the key array and is not given to
// gssqjmov1_delete_sec_context. Files for the tool go to a directory made on first use and removed
// in TearDown.
class GssQjmoProt : public testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < sizeof key; ++i)
            key[i] = static_cast<unsigned char>(0xA0 + i);
        ctx.session_key = key;
        ctx.session_key_length = sizeof key;
        // The two halves differ, so a MAC over the low 32 bits, 0x55667788, cannot be mistaken for
        // one over the high half.
        ctx.session_id = 0x1122334455667788ull;
        ctx.state = 5;
        ctx.qop = &gssqjmov1_qop_table[1];
    }
    void TearDown() override
    {
        // The thread clean-up of the RPC state owns this in the library.
        rpc_t_varp *tv = get_rpc_t_varp();
        comssl_hmac_free(tv->hmac_ctx);
        // Tests share the thread, so the pointer is cleared after the free; the next test would
        // otherwise pick up a freed context.
        tv->hmac_ctx = nullptr;
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
    }

    // Borrows the string's memory, so the string must outlive the descriptor and keep its size. A
    // later change of a character is seen through the descriptor, which MicRoundTripAndTamper
    // relies on. Such a descriptor is not released.
    static gssqjmov1_buffer_desc buf(std::string &s) { return {s.size(), s.data()}; }
    static std::string str(const gssqjmov1_buffer_desc &b)
    {
        return std::string(static_cast<const char *>(b.value), b.length);
    }

    std::string tempdir()
    {
        // The directory is made once and kept in dir. An empty TMPDIR counts as unset, and mkdtemp
        // fills in the X characters in templ itself, which is why templ is stored.
        if (dir.empty()) {
            const char *t = std::getenv("TMPDIR");
            std::string templ = std::string(t && *t ? t : "/tmp") + "/gssprotXXXXXX";
            char *made = mkdtemp(templ.data());
            EXPECT_NE(made, nullptr);
            dir = templ;
        }
        return dir;
    }

    // Runs a shell command, returning its standard output.
    static std::string run(const std::string &cmd)
    {
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char chunk[256];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
            out.append(chunk, n);
        EXPECT_EQ(pclose(p), 0) << cmd;
        return out;
    }

    std::string write_file(const std::string &name, const std::string &bytes)
    {
        std::string path = tempdir() + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // HMAC-SHA1 of the openssl tool, lower-case hex.
    std::string openssl_hmac(const std::string &data)
    {
        std::string path = write_file("mac.in", data);
        std::string out = run("openssl mac -digest SHA1 -macopt hexkey:" + hex(key, sizeof key) +
                              " -in '" + path + "' HMAC");
        std::string h;
        // Keeps the hex digits, which drops the line end, and lowers their case so that the text
        // compares equal to what hex() gives.
        for (char c : out)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return h;
    }

    unsigned char key[32];
    gssqjmov1_context ctx{};
    std::string dir;
};

// High byte first, as in the token words: 0x01020304 gives 01 02 03 04. The braces make a string
// of four characters even where a byte is zero.
std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

TEST_F(GssQjmoProt, HmacMatchesOpensslTool)
{
    std::string data = "session channel message";
    unsigned char *mac = nullptr;
    size_t len = 0;
    // The number goes in front of the data as four big-endian bytes, which the tool gets as
    // be32(0x01020304). The result is the 20 bytes of a SHA-1 MAC, allocated for the caller.
    ASSERT_EQ(cryptoiface_get_hmac(key, sizeof key, 0x01020304, data.data(), data.size(), &mac,
                                   &len),
              nullptr);
    ASSERT_EQ(len, 20u);
    EXPECT_EQ(hex(mac, len), openssl_hmac(be32(0x01020304) + data));
    std::free(mac);

    // get-MIC of qop 2 is the same primitive with the session key.
    gssqjmov1_buffer_desc msg = buf(data), mic{};
    ASSERT_EQ(gssqjmov1_get_mic(&ctx, 9, &msg, &mic), nullptr);
    EXPECT_EQ(hex(mic.value, mic.length), openssl_hmac(be32(9) + data));
    gssqjmov1_release_buffer(&mic);
    EXPECT_EQ(mic.value, nullptr);

    // An empty message, without a buffer, is signed as the sequence alone.
    gssqjmov1_buffer_desc none{0, nullptr};
    ASSERT_EQ(gssqjmov1_get_mic(&ctx, 9, &none, &mic), nullptr);
    EXPECT_EQ(hex(mic.value, mic.length), openssl_hmac(be32(9)));
    gssqjmov1_release_buffer(&mic);
}

TEST_F(GssQjmoProt, MicRoundTripAndTamper)
{
    for (const gssqjmov1_qop_entry &entry : gssqjmov1_qop_table) {
        ctx.qop = &entry;
        std::string data = "abcdefgh";
        gssqjmov1_buffer_desc msg = buf(data), mic{}, mic2{};
        ASSERT_EQ(gssqjmov1_get_mic(&ctx, 1, &msg, &mic), nullptr);
        ASSERT_EQ(gssqjmov1_get_mic(&ctx, 2, &msg, &mic2), nullptr);
        // The MIC is 4 bytes long at level 1 and 20 at level 2, yet the checks that follow hold
        // for both.
        EXPECT_EQ(mic.length, entry.qop == 1 ? 4u : 20u);
        EXPECT_NE(str(mic), str(mic2)) << "sequence must change the MIC";
        uint32_t qop = 0;
        EXPECT_EQ(gssqjmov1_verify_mic(&ctx, &msg, &mic, &qop, 1), nullptr);
        EXPECT_EQ(qop, entry.qop);

        errinfo *e = gssqjmov1_verify_mic(&ctx, &msg, &mic, nullptr, 2);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 23007);
        EXPECT_EQ(e->structext.id, 1001);
        msg_free(e);

        // msg points into data, so this flip alters the message being verified. It is undone
        // below, so that the longer MIC fails by its length alone.
        data[3] ^= 1;
        e = gssqjmov1_verify_mic(&ctx, &msg, &mic, nullptr, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 23007);
        msg_free(e);
        data[3] ^= 1;

        // A longer MIC with the right prefix fails too.
        std::string longer = str(mic) + "x";
        gssqjmov1_buffer_desc lm = buf(longer);
        e = gssqjmov1_verify_mic(&ctx, &msg, &lm, nullptr, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 23007);
        msg_free(e);
        gssqjmov1_release_buffer(&mic);
        gssqjmov1_release_buffer(&mic2);
    }
}

TEST_F(GssQjmoProt, WrapSizesAndRoundTrip)
{
    // A token is 4 bytes of length, 16 of IV, the input padded to a multiple of 16, 20 of MAC and
    // 4 of MAC length: 44 plus the padded size. 17 bytes pad to 32 and give 76; 16 need no extra
    // block and give 60.
    struct {
        size_t n, token;
    } cases[] = {{0, 44}, {1, 60}, {15, 60}, {16, 60}, {17, 76}, {1000, 1052}};
    for (const auto &c : cases) {
        std::string in(c.n, '\0');
        for (size_t i = 0; i < c.n; ++i)
            in[i] = static_cast<char>(i * 7 + 1);
        gssqjmov1_buffer_desc src = buf(in), tok{}, tok2{}, out{};
        ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok), nullptr) << c.n;
        ASSERT_EQ(tok.length, c.token) << c.n;
        const auto *t = static_cast<const unsigned char *>(tok.value);
        // The first word is the unpadded length, which tells unwrap how many padding bytes to
        // drop.
        EXPECT_EQ(hex(t, 4), hex(be32(static_cast<uint32_t>(c.n))));
        EXPECT_EQ(hex(t + tok.length - 4, 4), "00000014");
        ASSERT_EQ(gssqjmov1_unwrap(&ctx, &tok, &out), nullptr) << c.n;
        EXPECT_EQ(out.length, c.n);
        EXPECT_EQ(str(out), in);
        // A fresh IV each time.
        ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok2), nullptr);
        EXPECT_NE(str(tok), str(tok2));
        gssqjmov1_buffer_desc out2{};
        ASSERT_EQ(gssqjmov1_unwrap(&ctx, &tok2, &out2), nullptr);
        EXPECT_EQ(str(out2), in);
        if (c.n == 0) {
            EXPECT_EQ(out.value, nullptr);
        }
        for (auto *b : {&tok, &tok2, &out, &out2})
            gssqjmov1_release_buffer(b);
    }
}

TEST_F(GssQjmoProt, WrapTokenMatchesOpensslTool)
{
    std::string in = "seventeen bytes!!";
    gssqjmov1_buffer_desc src = buf(in), tok{};
    ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok), nullptr);
    ASSERT_EQ(tok.length, 76u);
    std::string token = str(tok);
    gssqjmov1_release_buffer(&tok);

    // The cipher: AES-256-CBC of the zero-padded input, IV from the token.
    std::string padded = in + std::string(32 - in.size(), '\0');
    std::string path = write_file("plain", padded);
    // The input is already padded with zeros to 32 bytes, so the tool must add no padding of its
    // own. It takes the IV from bytes 4 to 19, and the cipher text is bytes 20 to 51.
    std::string cipher = run("openssl enc -aes-256-cbc -nopad -K " + hex(key, sizeof key) +
                             " -iv " + hex(token.data() + 4, 16) + " -in '" + path + "'");
    EXPECT_EQ(hex(cipher), hex(token.substr(20, 32)));

    // The MAC: HMAC-SHA1 over [low 32 bits of the session id][bytes 0..51].
    EXPECT_EQ(hex(token.substr(52, 20)), openssl_hmac(be32(0x55667788) + token.substr(0, 52)));
}

TEST_F(GssQjmoProt, UnwrapRefusesTamperedTokens)
{
    std::string in = "protected payload";
    gssqjmov1_buffer_desc src = buf(in), tok{};
    ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok), nullptr);
    const std::string token = str(tok);
    gssqjmov1_release_buffer(&tok);

    // Every byte before the MAC length word is covered.
    for (size_t i = 0; i + 4 < token.size(); ++i) {
        std::string bad = token;
        bad[i] ^= 0x20;
        gssqjmov1_buffer_desc b = buf(bad), out{};
        errinfo *e = gssqjmov1_unwrap(&ctx, &b, &out);
        ASSERT_NE(e, nullptr) << i;
        // A changed first word also gives the MAC error and not the size error of
        // UnwrapSizeBounds, so the MAC is checked before the plain length is believed.
        EXPECT_EQ(e->code, 23007) << i;
        EXPECT_EQ(out.value, nullptr);
        msg_free(e);
    }
    // A different key fails the same way.
    unsigned char other[32] = {};
    // A shallow copy: level and session id stay the same, just the key pointer differs, and the
    // fixture's context is untouched.
    gssqjmov1_context wrong = ctx;
    wrong.session_key = other;
    std::string copy = token;
    gssqjmov1_buffer_desc b = buf(copy), out{};
    errinfo *e = gssqjmov1_unwrap(&wrong, &b, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 23007);
    msg_free(e);
}

TEST_F(GssQjmoProt, UnwrapSizeBounds)
{
    // m is the MAC length read from the last word, and a token needs at least m + 24 bytes. The
    // first is 43 bytes long where 44 are needed. In the third, m + 24 in 32 bits would wrap round
    // to 23 and seem to fit, so the sum must not be taken that way.
    struct {
        std::string token;
        const char *what;
    } cases[] = {
        {std::string(39, '\0') + be32(20), "shorter than m + 24"},
        {std::string(3, '\0'), "no room for the MAC length"},
        {std::string(40, '\0') + be32(0xFFFFFFFFu), "huge MAC length"},
    };
    for (auto &c : cases) {
        gssqjmov1_buffer_desc b = buf(c.token), out{};
        errinfo *e = gssqjmov1_unwrap(&ctx, &b, &out);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->code, 939504) << c.what;
        EXPECT_EQ(e->structext.id, 201735) << c.what;
        msg_free(e);
    }
    std::string huge(GSSQJMOV1_MAX_WRAP_TOKEN + 1, '\0');
    gssqjmov1_buffer_desc b = buf(huge), out{};
    errinfo *e = gssqjmov1_unwrap(&ctx, &b, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 939504);
    EXPECT_NE(std::string(e->text ? e->text : "").find("67108864"), std::string::npos);
    msg_free(e);

    // A length word beyond the ciphertext, under a valid MAC.
    std::string in(16, 'z');
    gssqjmov1_buffer_desc src = buf(in), tok{};
    ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok), nullptr);
    std::string t = str(tok);
    gssqjmov1_release_buffer(&tok);
    // The input of 16 bytes fills one block, so 36 bytes come before the MAC. The length word now
    // claims 17, one more than the cipher text holds, and the MAC is made anew over the changed
    // bytes to get past the MAC check.
    t.replace(0, 4, be32(17));
    unsigned char *mac = nullptr;
    size_t len = 0;
    ASSERT_EQ(cryptoiface_get_hmac(key, sizeof key, 0x55667788, t.data(), 36, &mac, &len), nullptr);
    t.replace(36, 20, std::string(reinterpret_cast<char *>(mac), len));
    std::free(mac);
    gssqjmov1_buffer_desc bt = buf(t);
    e = gssqjmov1_unwrap(&ctx, &bt, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 939504);
    msg_free(e);
}

TEST_F(GssQjmoProt, OperationsRefuseWrongLevelOrNoContext)
{
    errinfo *einval = err_set(1, EINVAL);
    const int want = einval->code;
    msg_free(einval);
    std::string data = "x";
    gssqjmov1_buffer_desc msg = buf(data), out{};
    // Entries of the other level reject the context.
    const gssqjmov1_qop_entry &plain = gssqjmov1_qop_table[0];
    const gssqjmov1_qop_entry &secure = gssqjmov1_qop_table[1];
    // The level-1 functions are called directly with a level-2 context, so the refusal comes from
    // the functions and not from the lookup through ctx.qop. The message doubles as the MIC,
    // because the level is refused before it matters.
    errinfo *errs[] = {plain.get_mic(&ctx, 0, &msg, &out), plain.verify_mic(&ctx, &msg, &msg, 0),
                       plain.wrap(&ctx, &msg, &out), plain.unwrap(&ctx, &msg, &out)};
    for (errinfo *e : errs) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, want);
        msg_free(e);
    }
    gssqjmov1_context insecure = ctx;
    insecure.qop = &plain;
    errinfo *e = secure.wrap(&insecure, &msg, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, want);
    msg_free(e);

    gssqjmov1_context noqop = ctx;
    noqop.qop = nullptr;
    for (const gssqjmov1_context *c : {static_cast<const gssqjmov1_context *>(nullptr),
                                       static_cast<const gssqjmov1_context *>(&noqop)}) {
        e = gssqjmov1_wrap(c, &msg, &out);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, want);
        msg_free(e);
    }
}

TEST_F(GssQjmoProt, PlainWrapIsACopy)
{
    ctx.qop = &gssqjmov1_qop_table[0];
    std::string data = "clear text";
    gssqjmov1_buffer_desc msg = buf(data), tok{}, out{};
    ASSERT_EQ(gssqjmov1_wrap(&ctx, &msg, &tok), nullptr);
    EXPECT_EQ(str(tok), data);
    EXPECT_NE(tok.value, msg.value);
    ASSERT_EQ(gssqjmov1_unwrap(&ctx, &tok, &out), nullptr);
    EXPECT_EQ(str(out), data);
    gssqjmov1_release_buffer(&tok);
    gssqjmov1_release_buffer(&out);

    // Nothing to copy, by length or by buffer, gives an empty result without one.
    for (gssqjmov1_buffer_desc empty :
         {gssqjmov1_buffer_desc{0, data.data()}, gssqjmov1_buffer_desc{5, nullptr}}) {
        // Preset to a length and a pointer, so that the zeros below must come from the call. The
        // pointer is borrowed from data and must not be freed by it.
        tok = {7, data.data()};
        ASSERT_EQ(gssqjmov1_wrap(&ctx, &empty, &tok), nullptr) << empty.length;
        EXPECT_EQ(tok.length, 0u);
        EXPECT_EQ(tok.value, nullptr);
    }
}

// A context that keeps keyed contexts (one the mechanism made) seals tokens
// the openssl tool agrees with, across calls, pieces of a long input and a
// change of its session key; its tokens open with a context that keeps none.
TEST_F(GssQjmoProt, KeptKeysSealAndOpenLikeTheOpensslTool)
{
    struct Case {
        unsigned char key_base;
        size_t n;
        bool into;  // through wrap_into instead of wrap
    } cases[] = {
        {0xA0, 40005, false}, {0xA0, 40005, true}, {0xA0, 16384, true},
        {0x30, 100, false},   {0xA0, 1, true},     {0xA0, 0, false},
    };
    gssqjmov1_context *kept = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&kept), nullptr);
    ASSERT_NE(kept->keys, nullptr);
    kept->session_id = ctx.session_id;
    kept->state = 5;
    // No row has key base 0, so the first row sets the key. Rows two and three go on with it and
    // reuse the kept contexts; row four changes it and row five changes it back.
    unsigned char current = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.key_base) + "/" + std::to_string(c.n));
        unsigned char k[32];
        for (size_t i = 0; i < sizeof k; ++i)
            k[i] = static_cast<unsigned char>(c.key_base + i);
        if (c.key_base != current) {
            ASSERT_EQ(gssqjmov1_set_context_key(kept, GSSQJMOV1_QOP_PROTECTED, k, sizeof k),
                      nullptr);
        }
        current = c.key_base;
        // openssl_hmac signs with this member too, so it has to follow the key of the row.
        std::memcpy(key, k, sizeof key);  // the fixture's context: same key, none kept

        std::string in(c.n, '\0');
        // i * 7 alone repeats after 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes,
        // so pieces of a long input put together in the wrong order would show.
        for (size_t i = 0; i < c.n; ++i)
            in[i] = static_cast<char>(i * 7 + (i >> 9));
        gssqjmov1_buffer_desc src = buf(in);
        std::string token;
        if (c.into) {
            std::vector<char> room(gssqjmov1_wrap_size(kept, c.n));
            size_t written = 0;
            // A buffer one byte too small is refused, and the full-sized call after it still
            // succeeds on the same context.
            EXPECT_NE(gssqjmov1_wrap_into(kept, &src, room.data(), room.size() - 1, &written),
                      nullptr);
            ASSERT_EQ(gssqjmov1_wrap_into(kept, &src, room.data(), room.size(), &written), nullptr);
            token.assign(room.data(), written);
        } else {
            gssqjmov1_buffer_desc tok{};
            ASSERT_EQ(gssqjmov1_wrap(kept, &src, &tok), nullptr);
            token = str(tok);
            gssqjmov1_release_buffer(&tok);
        }
        // Rounds up to whole blocks: 40005 becomes 40016, 16384 stays, 1 becomes 16 and 0 stays 0,
        // where there is no cipher text for the tool to check.
        const size_t r = (c.n + 15) / 16 * 16;
        ASSERT_EQ(token.size(), 20 + r + 20 + 4);
        if (r > 0) {
            std::string padded = in + std::string(r - c.n, '\0');
            std::string path = write_file("plain", padded);
            EXPECT_EQ(hex(run("openssl enc -aes-256-cbc -nopad -K " + hex(k, sizeof k) + " -iv " +
                              hex(token.data() + 4, 16) + " -in '" + path + "'")),
                      hex(token.substr(20, r)));
        }
        EXPECT_EQ(hex(token.substr(20 + r, 20)),
                  openssl_hmac(be32(0x55667788) + token.substr(0, 20 + r)));

        for (const gssqjmov1_context *opener : {static_cast<const gssqjmov1_context *>(kept),
                                                static_cast<const gssqjmov1_context *>(&ctx)}) {
            gssqjmov1_buffer_desc t = buf(token), out{};
            ASSERT_EQ(gssqjmov1_unwrap(opener, &t, &out), nullptr);
            EXPECT_EQ(str(out), in);
            gssqjmov1_release_buffer(&out);
        }
    }
    ASSERT_EQ(gssqjmov1_delete_sec_context(&kept), nullptr);
}

// Two threads sealing and opening on one context that keeps keyed contexts:
// whoever finds them taken keys its own, and every token still opens.
TEST_F(GssQjmoProt, KeptKeysSharedByThreads)
{
    gssqjmov1_context *kept = nullptr;
    ASSERT_EQ(gssqjmov1_init_sec_fakecontext(&kept), nullptr);
    ASSERT_EQ(gssqjmov1_set_context_key(kept, GSSQJMOV1_QOP_PROTECTED, key, sizeof key), nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Length and letter differ by thread, so text opened from another thread's token
            // cannot pass for this one's.
            std::string in(3000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 150; ++i) {
                gssqjmov1_buffer_desc src = buf(in), tok{}, out{}, mic{};
                errinfo *e = gssqjmov1_wrap(kept, &src, &tok);
                if (!e)
                    e = gssqjmov1_unwrap(kept, &tok, &out);
                if (!e)
                    e = gssqjmov1_get_mic(kept, 7, &src, &mic);
                // Checked with the fixture's context, which holds the same key. The session id
                // does not enter a MIC, so it does not matter that kept was not given the id of
                // ctx.
                if (!e)
                    e = gssqjmov1_verify_mic(&ctx, &src, &mic, nullptr, 7);
                if (e || str(out) != in)
                    wrong.fetch_add(1);
                err_free(e);
                for (auto *b : {&tok, &out, &mic})
                    gssqjmov1_release_buffer(b);
            }
            // Crypto state is held per thread, so it is cleared on the thread that used it.
            cryptoiface_thread_cleanup(nullptr);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(gssqjmov1_delete_sec_context(&kept), nullptr);
}

}  // namespace

namespace {

TEST_F(GssQjmoProt, DebugLinesByTraceBit)
{
    std::string in(8, 'q');
    gssqjmov1_buffer_desc src = buf(in), tok{}, out{};
    ASSERT_EQ(gssqjmov1_wrap(&ctx, &src, &tok), nullptr);

    // Trace levels are bits: level n is 1 << (n - 1), so 0x40 is level 7 and 0x1 level 1. The
    // token was wrapped before tracing was turned on, which keeps the wrap out of the capture.
    QjTrace = 0x40;
    testing::internal::CaptureStderr();
    ASSERT_EQ(gssqjmov1_unwrap(&ctx, &tok, &out), nullptr);
    std::string level7 = testing::internal::GetCapturedStderr();
    // 8 bytes of input pad to 16, and 44 + 16 gives 60.
    EXPECT_NE(level7.find("qop_secure_unwrap() - src->length = 60\n"), std::string::npos) << level7;

    QjTrace = 0x1;
    gssqjmov1_context plain = ctx;
    plain.qop = &gssqjmov1_qop_table[0];
    testing::internal::CaptureStderr();
    // A level-2 function on a level-1 context is the error meant to be traced, so the contents of
    // the arguments do not matter.
    msg_free(gssqjmov1_qop_table[1].verify_mic(&plain, &src, &tok, 0));
    std::string level1 = testing::internal::GetCapturedStderr();
    QjTrace = 0;
    // The match stops before the line number, so edits to the library source do not break it.
    EXPECT_NE(level1.find("An unexpected error occured in file: rpc/lib/gssqjmov1, line: "),
              std::string::npos)
        << level1;
    EXPECT_NE(level1.find("message = \"Incorrect verify_mic function\"\n"), std::string::npos)
        << level1;
    gssqjmov1_release_buffer(&tok);
    gssqjmov1_release_buffer(&out);
}

}  // namespace
