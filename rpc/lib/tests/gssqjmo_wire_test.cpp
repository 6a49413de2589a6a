// gssqjmov1 and RPCSEC_GSS records: byte layouts of RFC 2203 and of the
// mechanism's tokens, limits and the optional init-argument extension.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/tests/xdr_testutil.h"

namespace {

using xdrtest::hex;

// The type T is deduced from both the filter and the object, so passing an object of another
// record type than the filter expects fails to compile.
template <class T>
using filter_t = bool_t (*)(XDR *, T *);

// Encodes into a large buffer; "" marks a failure.
template <class T>
std::string encode(filter_t<T> f, T *obj, bool *ok = nullptr)
{
    // The longest text encoded through this helper is 4,097 bytes, so a failure here comes from a
    // filter's own check and not from running out of room.
    std::vector<char> buf(70000);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool_t r = f(&x, obj);
    if (ok)
        *ok = r;
    // The stream position is the number of bytes written, so the result leaves out the unused tail
    // of the buffer and keeps zero bytes inside the record.
    std::string out = r ? std::string(buf.data(), XDR_GETPOS(&x)) : std::string();
    XDR_DESTROY(&x);
    return out;
}

// Success means only that the filter returned true: bytes left over after the record are not
// reported. Callers pass zero-initialised objects, so a field the filter never reaches still reads
// as zero or null.
template <class T>
bool decode(const std::string &bytes, filter_t<T> f, T *obj)
{
    // The stream needs a writable pointer, hence the copy. It is gone when this function returns,
    // while the tests go on reading the decoded object, so they depend on filters that allocate
    // what they decode rather than point into the input.
    std::string copy = bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    bool r = f(&x, obj) != 0;
    XDR_DESTROY(&x);
    return r;
}

// Frees what a decode allocated by running the same filter through the XDR free routine. Tests
// call it after failed decodes as well, since a filter may have filled some fields before it
// stopped. It must not be used on objects whose pointers refer to literals or locals.
template <class T>
void release(filter_t<T> f, T *obj)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(f), obj);
}

// Builds input by hand, each value as one four-byte XDR unit with the most significant byte first:
// 0x12345678 becomes 12 34 56 78. This keeps test input independent of the encoders under test.
std::string words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) {
        s += static_cast<char>(w >> 24);
        s += static_cast<char>(w >> 16);
        s += static_cast<char>(w >> 8);
        s += static_cast<char>(w);
    }
    return s;
}

// Borrows the literal without copying it, and the length leaves out the terminator. An object
// filled this way may be encoded but never released. The const_cast is there because the value
// field is not const.
gssqjmov1_bytes bytes_of(const char *s)
{
    return {static_cast<uint32_t>(std::strlen(s)), const_cast<char *>(s)};
}

// The five handle bytes are followed by three zero bytes, because XDR pads to a multiple of four;
// the length word still says 5. The whole record is therefore 5 words plus 8 bytes, or 28 bytes.
TEST(GssQjmoWire, RpcGssCredMatchesRfc2203Layout)
{
    rpc_gss_cred_t c{1, RPCSEC_GSS_INIT, 0x12345678, RPC_GSS_SVC_NONE, bytes_of("abcde")};
    std::string wire = encode(xdr_rpc_gss_cred_t, &c);
    // version, procedure, sequence, service, handle (length, bytes, padding)
    EXPECT_EQ(hex(wire), "00000001"
                         "00000001"
                         "12345678"
                         "00000001"
                         "00000005"
                         "6162636465000000");

    rpc_gss_cred_t back{};
    ASSERT_TRUE(decode(wire, xdr_rpc_gss_cred_t, &back));
    EXPECT_EQ(back.gc_seq, 0x12345678u);
    ASSERT_EQ(back.gc_ctx.length, 5u);
    // The handle is counted bytes without a promised terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(back.gc_ctx.value, 5), "abcde");
    release(xdr_rpc_gss_cred_t, &back);
    // Release must also reset the pointer, so that a second release or a reuse of the object does
    // not touch freed memory.
    EXPECT_EQ(back.gc_ctx.value, nullptr);

    // Version 2 fails in both directions.
    c.gc_v = 2;
    // Starting from true proves that the encode itself reported the failure.
    bool ok = true;
    encode(xdr_rpc_gss_cred_t, &c, &ok);
    EXPECT_FALSE(ok);
    std::string v2 = wire;
    // Byte 3 is the low byte of the first big-endian word, so this turns 00000001 into 00000002
    // and leaves the rest of a valid record as it was.
    v2[3] = 2;
    rpc_gss_cred_t bad{};
    EXPECT_FALSE(decode(v2, xdr_rpc_gss_cred_t, &bad));
    release(xdr_rpc_gss_cred_t, &bad);
}

// The handle comes first and the token last, with major, minor and window between them. Three
// different numbers, 1, 7 and 128 (0x80), make a swap of two fields visible.
TEST(GssQjmoWire, InitResMatchesRfc2203Layout)
{
    rpc_gss_init_res r{bytes_of("hd"), 1, 7, 128, bytes_of("tok")};
    std::string wire = encode(xdr_rpc_gss_init_res, &r);
    EXPECT_EQ(hex(wire), "00000002"
                         "68640000"
                         "00000001"
                         "00000007"
                         "00000080"
                         "00000003"
                         "746f6b00");
    rpc_gss_init_res back{};
    ASSERT_TRUE(decode(wire, xdr_rpc_gss_init_res, &back));
    EXPECT_EQ(back.gr_major, 1u);
    EXPECT_EQ(back.gr_minor, 7u);
    EXPECT_EQ(back.gr_win, 128u);
    EXPECT_EQ(std::string(back.gr_token.value, back.gr_token.length), "tok");
    release(xdr_rpc_gss_init_res, &back);
    // A handle above the credential limit fails the record.
    std::string big = words({32745}) + std::string(32748, '\0');
    rpc_gss_init_res bad{};
    EXPECT_FALSE(decode(big, xdr_rpc_gss_init_res, &bad));
    release(xdr_rpc_gss_init_res, &bad);
}

TEST(GssQjmoWire, InitArgPlainAndExtended)
{
    // Method 0: exactly RFC 2203's rpc_gss_init_arg (the token alone).
    rpc_gss_init_arg plain{bytes_of("T"), 0, 5, 1, 1, const_cast<char *>("ignored")};
    // The extension fields of the object hold non-zero values on purpose: with method 0 none of
    // them may reach the wire, which leaves the length word and one padded byte, 8 bytes in all.
    std::string wire = encode(xdr_rpc_gss_init_arg, &plain);
    EXPECT_EQ(hex(wire), "00000001"
                         "54000000");

    rpc_gss_init_arg got{};
    // Input that ends right after the token is a complete record, not an error, and the extension
    // fields come back as zero and null.
    ASSERT_TRUE(decode(wire, xdr_rpc_gss_init_arg, &got));
    EXPECT_EQ(got.method, 0);
    EXPECT_EQ(got.apptoken_follows, 0);
    EXPECT_EQ(got.encrypt, 0);
    EXPECT_EQ(got.principal, nullptr);
    release(xdr_rpc_gss_init_arg, &got);

    // Any other method than 0 shown here appends the extension in this order: method, creation
    // value, the two flags, principal. The value -2 travels as its two's complement, fffffffe.
    rpc_gss_init_arg ext{
        bytes_of("T"), RPC_GSS_METHOD_GSSQJMOV1, -2, 1, 0, const_cast<char *>("host/a")};
    wire = encode(xdr_rpc_gss_init_arg, &ext);
    EXPECT_EQ(hex(wire), "00000001"
                         "54000000"
                         "00000004"
                         "fffffffe"
                         "00000001"
                         "00000000"
                         "00000006"
                         "686f73742f610000");
    rpc_gss_init_arg back{};
    ASSERT_TRUE(decode(wire, xdr_rpc_gss_init_arg, &back));
    EXPECT_EQ(back.method, 4);
    EXPECT_EQ(back.creation_value, -2);
    EXPECT_EQ(back.apptoken_follows, 1);
    ASSERT_NE(back.principal, nullptr);
    EXPECT_STREQ(back.principal, "host/a");
    release(xdr_rpc_gss_init_arg, &back);
    EXPECT_EQ(back.principal, nullptr);

    // A cut extension keeps what was read; a broken principal stays absent.
    struct {
        // Number of leading bytes kept of the 36-byte record. The token ends at 8, the method at
        // 12, the creation value at 16, the two flags at 24 and the principal's length at 28. So
        // 28 leaves a length with no text, and 30 leaves two of six characters.
        size_t keep;
        int method, creation;
        bool principal;
    } cuts[] = {{12, 4, 0, false},
                {16, 4, -2, false},
                {28, 4, -2, false},
                {30, 4, -2, false},
                {wire.size(), 4, -2, true}};
    for (const auto &cut : cuts) {
        rpc_gss_init_arg part{};
        // Each cut still decodes successfully, because everything after the token is optional. A
        // caller has to look at the fields to learn how much of the extension arrived.
        EXPECT_TRUE(decode(wire.substr(0, cut.keep), xdr_rpc_gss_init_arg, &part)) << cut.keep;
        EXPECT_EQ(part.method, cut.method) << cut.keep;
        EXPECT_EQ(part.creation_value, cut.creation) << cut.keep;
        EXPECT_EQ(part.principal != nullptr, cut.principal) << cut.keep;
        release(xdr_rpc_gss_init_arg, &part);
    }
    // Without the token nothing decodes.
    rpc_gss_init_arg none{};
    // Two bytes do not even fill the token's length word, and the token is the one part that is
    // required.
    EXPECT_FALSE(decode(wire.substr(0, 2), xdr_rpc_gss_init_arg, &none));
    release(xdr_rpc_gss_init_arg, &none);
}

TEST(GssQjmoWire, InitArgPrincipalLimit)
{
    // A principal of exactly the maximum length must still pass; the one character added below
    // takes it over the limit.
    std::string p(RPC_GSS_MAX_PRINCIPAL, 'p');
    rpc_gss_init_arg a{bytes_of("T"), 4, 0, 0, 0, p.data()};
    bool ok = false;
    encode(xdr_rpc_gss_init_arg, &a, &ok);
    EXPECT_TRUE(ok);
    p += 'p';
    // Appending may move the string's storage, so the pointer has to be fetched again before the
    // next encode.
    a.principal = p.data();
    // Capture starts just before the failing encode and ends before the checks, so the text
    // examined is what that one call wrote to stderr.
    testing::internal::CaptureStderr();
    encode(xdr_rpc_gss_init_arg, &a, &ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("is longer than the maximum allowed length: 4096"), std::string::npos)
        << err;
}

// An identity with n empty groups, coded by hand.
std::string identity_with_groups(uint32_t n)
{
    // Six empty texts come before the group count, as in the round-trip layout below. Each group
    // is then two empty texts, and the tail is the app id 9 followed by two empty fields. For n =
    // 512 that makes 28 + 4096 + 12 = 4136 bytes.
    std::string s = words({0, 0, 0, 0, 0, 0, n});
    for (uint32_t i = 0; i < n; ++i)
        s += words({0, 0});
    return s + words({9, 0, 0});
}

// Both inputs are complete records that differ only in the number of groups, so the rejection of
// 513 can come only from the limit. Reading back app id 9 shows that the decoder consumed all 512
// groups and landed on the right word.
TEST(GssQjmoWire, IdentityGroupLimit)
{
    gssqjmov1_identity id{};
    ASSERT_TRUE(decode(identity_with_groups(512), xdr_gssqjmov1_identity, &id));
    EXPECT_EQ(id.groups.groups_len, 512u);
    EXPECT_EQ(id.app_id, 9u);
    release(xdr_gssqjmov1_identity, &id);

    gssqjmov1_identity over{};
    EXPECT_FALSE(decode(identity_with_groups(513), xdr_gssqjmov1_identity, &over));
    release(xdr_gssqjmov1_identity, &over);
}

TEST(GssQjmoWire, IdentityRoundTrip)
{
    // The groups live on the stack and their texts are literals, so the identity built from them
    // is only encoded; just the decoded copy is released. The second group has a null member to
    // cover absent texts inside the array.
    gssqjmov1_group groups[2] = {{const_cast<char *>("staff"), const_cast<char *>("S-1")},
                                 {const_cast<char *>("wheel"), nullptr}};
    gssqjmov1_identity id{};
    id.user_name = const_cast<char *>("alice");
    id.host = const_cast<char *>("h1");
    id.groups.groups_len = 2;
    id.groups.groups_val = groups;
    id.app_id = 77;
    std::string wire = encode(xdr_gssqjmov1_identity, &id);
    // An absent text travels as an empty one.
    EXPECT_EQ(hex(wire), "00000005"
                         "616c696365000000"
                         "00000000"
                         "00000000"
                         "00000002"
                         "68310000"
                         "00000000"
                         "00000000"
                         "00000002"
                         "00000005"
                         "7374616666000000"
                         "00000003"
                         "532d3100"
                         "00000005"
                         "776865656c000000"
                         "00000000"
                         "0000004d"
                         "00000000"
                         "00000000");
    gssqjmov1_identity back{};
    ASSERT_TRUE(decode(wire, xdr_gssqjmov1_identity, &back));
    EXPECT_STREQ(back.user_name, "alice");
    ASSERT_EQ(back.groups.groups_len, 2u);
    EXPECT_STREQ(back.groups.groups_val[1].name, "wheel");
    // Encoding the decoded copy again covers the fields not compared one by one. Null and empty
    // texts give the same bytes, so this holds whichever of the two the decoder produces.
    EXPECT_EQ(encode(xdr_gssqjmov1_identity, &back), wire);
    release(xdr_gssqjmov1_identity, &back);
}

// The type word selects which union member is coded after it, so each case checks the word
// together with the body belonging to it.
TEST(GssQjmoWire, CredTypes)
{
    gssqjmov1_cred insecure{};
    insecure.type = GSSQJMOV1_CRED_INSECURE;
    EXPECT_EQ(hex(encode(xdr_gssqjmov1_cred, &insecure)), "00000001");

    // Unknown types must fail both ways. The value -1 goes out as ffffffff and catches a check
    // that tests only a signed upper bound.
    for (int32_t type : {0, 7, -1}) {
        gssqjmov1_cred c{};
        c.type = type;
        bool ok = true;
        encode(xdr_gssqjmov1_cred, &c, &ok);
        EXPECT_FALSE(ok) << type;
        gssqjmov1_cred d{};
        EXPECT_FALSE(decode(words({static_cast<uint32_t>(type)}), xdr_gssqjmov1_cred, &d)) << type;
    }

    gssqjmov1_cred us{};
    us.type = GSSQJMOV1_CRED_USER_SESSION;
    // The session id is 64 bits wide and takes eight bytes, high half first. A different value in
    // each byte would expose swapped halves.
    us.u.user_session = {0x0102030405060708ull, 1, bytes_of("MIC"), bytes_of("chal!")};
    std::string wire = encode(xdr_gssqjmov1_cred, &us);
    EXPECT_EQ(hex(wire), "00000004"
                         "0102030405060708"
                         "00000001"
                         "00000003"
                         "4d494300"
                         "00000005"
                         "6368616c21000000");
    gssqjmov1_cred back{};
    ASSERT_TRUE(decode(wire, xdr_gssqjmov1_cred, &back));
    EXPECT_EQ(back.u.user_session.session_id, 0x0102030405060708ull);
    EXPECT_EQ(std::string(back.u.user_session.challenge.value, 5), "chal!");
    release(xdr_gssqjmov1_cred, &back);

    gssqjmov1_cred ds{};
    ds.type = GSSQJMOV1_CRED_DAEMON_SESSION;
    // An empty byte string is just a zero length word with no data or padding after it, while the
    // single byte of the next one is padded to four.
    ds.u.daemon_session = {5, 9, bytes_of(""), bytes_of("c")};
    EXPECT_EQ(hex(encode(xdr_gssqjmov1_cred, &ds)), "00000005"
                                                    "0000000000000005"
                                                    "00000009"
                                                    "00000000"
                                                    "00000001"
                                                    "63000000");

    gssqjmov1_cred dr{};
    dr.type = GSSQJMOV1_CRED_DAEMON_REQUEST;
    dr.u.daemon_request.auth_text = const_cast<char *>("k");
    // Absent texts inside the daemon part are coded as zero lengths, then come the two numbers.
    // The id 390436 is 0x0005f524, too large for 16 bits, so a narrowed field would show.
    dr.u.daemon_request.daemon = {nullptr, const_cast<char *>("h"), nullptr, 390436, 1};
    wire = encode(xdr_gssqjmov1_cred, &dr);
    EXPECT_EQ(hex(wire), "00000003"
                         "00000001"
                         "6b000000"
                         "00000000"
                         "00000001"
                         "68000000"
                         "00000000"
                         "0005f524"
                         "00000001");
    gssqjmov1_cred drb{};
    ASSERT_TRUE(decode(wire, xdr_gssqjmov1_cred, &drb));
    EXPECT_EQ(drb.u.daemon_request.daemon.daemon_id, 390436u);
    release(xdr_gssqjmov1_cred, &drb);
}

TEST(GssQjmoWire, InternalNameAndNeedSsndata)
{
    // This type has no body, so the type word is the whole record.
    gssqjmov1_internal_name none{};
    none.type = GSSQJMOV1_ENTITY_NONE;
    EXPECT_EQ(hex(encode(xdr_gssqjmov1_internal_name, &none)), "00000001");
    gssqjmov1_internal_name bad{};
    EXPECT_FALSE(decode(words({4}), xdr_gssqjmov1_internal_name, &bad));

    gssqjmov1_token_need_ssndata file{};
    file.type = NEED_SSNDATA_FILE;
    file.u.file.path = const_cast<char *>("/tmp/s");
    file.u.file.challenge = bytes_of("xy");
    std::string wire = encode(xdr_gssqjmov1_token_need_ssndata, &file);
    EXPECT_EQ(hex(wire), "00000001"
                         "00000006"
                         "2f746d702f730000"
                         "00000002"
                         "78790000");
    gssqjmov1_token_need_ssndata back{};
    ASSERT_TRUE(decode(wire, xdr_gssqjmov1_token_need_ssndata, &back));
    EXPECT_STREQ(back.u.file.path, "/tmp/s");
    release(xdr_gssqjmov1_token_need_ssndata, &back);

    gssqjmov1_token_need_ssndata err{};
    err.type = NEED_SSNDATA_ERROR;
    // With every field zero the error form is two words, the type 0 and one zero word for its
    // body.
    EXPECT_EQ(hex(encode(xdr_gssqjmov1_token_need_ssndata, &err)), "00000000"
                                                                   "00000000");
    gssqjmov1_token_need_ssndata other{};
    EXPECT_FALSE(decode(words({3, 0}), xdr_gssqjmov1_token_need_ssndata, &other));
    // A path above 12,288 bytes fails.
    gssqjmov1_token_need_ssndata longpath{};
    EXPECT_FALSE(decode(words({2, 12289}) + std::string(12292, 'a'),
                        xdr_gssqjmov1_token_need_ssndata, &longpath));
    release(xdr_gssqjmov1_token_need_ssndata, &longpath);
}

TEST(GssQjmoWire, SessionDataKeyLimit)
{
    // The key is followed by its padding and the remaining fields at both sizes, 4096 bytes
    // without padding and 4097 padded to 4100. Only the length can therefore decide the outcome.
    for (uint32_t keylen : {4096u, 4097u}) {
        std::string wire = words({2, 0, 0, 1, keylen}) + std::string(xdr_rndup(keylen), 'k') +
                           words({0, 0});
        gssqjmov1_session_data d{};
        EXPECT_EQ(decode(wire, xdr_gssqjmov1_session_data, &d), keylen == 4096) << keylen;
        if (keylen == 4096) {
            EXPECT_EQ(d.qop, 2u);
            EXPECT_EQ(d.session_id, 1u);
            EXPECT_EQ(d.name, nullptr);
        }
        // Runs for the rejected record too, where fields ahead of the key may already have been
        // decoded.
        release(xdr_gssqjmov1_session_data, &d);
    }
}

TEST(GssQjmoWire, ExportContextAndApplicationToken)
{
    gssqjmov1_internal_name daemon{};
    daemon.type = GSSQJMOV1_ENTITY_DAEMON;
    daemon.u.daemon = {const_cast<char *>("alt"), const_cast<char *>("h"), nullptr, 7, 2};
    // The two names are optional pointers, coded as a presence word: 0 alone for the null one, 1
    // followed by the whole name for the other. The context points at a local name, so it is only
    // encoded and never released.
    gssqjmov1_export_context ctx{2, nullptr, &daemon, 0xAABBCCDD00112233ull, 1, bytes_of("K")};
    std::string wire = encode(xdr_gssqjmov1_export_context, &ctx);
    EXPECT_EQ(hex(wire), "00000002"
                         "00000000"
                         "00000001"
                         "00000002"
                         "00000003"
                         "616c7400"
                         "00000001"
                         "68000000"
                         "00000000"
                         "00000007"
                         "00000002"
                         "aabbccdd00112233"
                         "00000001"
                         "00000001"
                         "4b000000");
    gssqjmov1_export_context back{};
    ASSERT_TRUE(decode(wire, xdr_gssqjmov1_export_context, &back));
    ASSERT_NE(back.peer_name, nullptr);
    EXPECT_EQ(back.peer_name->u.daemon.daemon_id, 7u);
    EXPECT_EQ(back.source_name, nullptr);
    release(xdr_gssqjmov1_export_context, &back);
    // The decoder allocated the name structure itself as well as its texts, and release has to
    // clear the outer pointer after freeing both.
    EXPECT_EQ(back.peer_name, nullptr);

    // The token form carries counted bytes and then a flag, the value form below a single number.
    // Type 0 belongs to neither and is refused.
    application_token t{};
    t.type = APPLICATION_TOKEN_TOKEN;
    t.u.token.token = bytes_of("ab");
    t.u.token.flag = 1;
    EXPECT_EQ(hex(encode(xdr_application_token, &t)), "00000002"
                                                      "00000002"
                                                      "61620000"
                                                      "00000001");
    application_token v{};
    v.type = APPLICATION_TOKEN_VALUE;
    v.u.value = 3;
    EXPECT_EQ(hex(encode(xdr_application_token, &v)), "00000001"
                                                      "00000003");
    application_token bad{};
    EXPECT_FALSE(decode(words({0, 0}), xdr_application_token, &bad));
}

}  // namespace
