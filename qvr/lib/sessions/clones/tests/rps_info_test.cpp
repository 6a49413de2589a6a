// The rps information record against rpcgen's bytes both ways, bad input and service types.
#include "qvr/lib/sessions/clones/rps_info.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Feeds input to the RPSXDR program through a redirected file, so zero bytes in the XDR data
// survive, and returns what it prints. The directory is removed only after run_output has
// returned.
std::string run_peer(const std::string &args, const std::string &input, int *status)
{
    const std::string dir = testutil::make_temp_dir("rps_peer");
    const std::string in = dir + "/in";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string out = testutil::run_output(std::string(RPSXDR) + " " + args + " < " + in, status);
    testutil::remove_tree(dir);
    return out;
}

// The strings go on the heap because the finished sample record is handed to free_rps_info, which
// could not release literals.
char *dup(const char *s)
{
    return strdup(s);
}

// The peer's fixed sample record, built here with our types.
rps_info_t *sample()
{
    // calloc leaves each field not assigned below at zero or null.
    auto *r = static_cast<rps_info_t *>(calloc(1, sizeof(rps_info_t)));
    r->rps_server = dup("localhost");
    r->rps_name2 = dup("second");
    // An allocated empty string, unlike the null name pointers that AbsentItemsTakeFourBytesEach
    // encodes.
    r->rps_name3 = dup("");
    attrlist_set(&r->rps_al1, "pool", "Default");
    attrlist_set(&r->rps_al4, "client", "c1");
    r->rps_rlist = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    auto *ch = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    // The length must match the two elements allocated on the next line, since the encoder has
    // only this count to go by.
    ch->rc_list.rc_len = 2;
    ch->rc_list.rc_val = static_cast<clist_t *>(calloc(2, sizeof(clist_t)));
    ch->rc_list.rc_val[0] = {1, 2, 3};
    // The first two values are 2^40 - 1 and 2^40, so cutting either to 32 bits would change the
    // bytes; -1 covers the sign.
    ch->rc_list.rc_val[1] = {0xFFFFFFFFFFull, 0x10000000000ull, -1};
    r->rps_rlist->chunks = ch;
    r->rps_rlist->savetime = 1700000000;
    // Bytes 1 to 20 differ at each position, so a swapped or shifted word shows up in the
    // comparison.
    for (int i = 0; i < 20; ++i)
        reinterpret_cast<unsigned char *>(&r->rps_rlist->ssid)[i] = static_cast<unsigned char>(i +
                                                                                               1);
    r->rps_rlist->cloneid = 1700000001;
    r->rps_ssid = static_cast<qjui_t *>(calloc(1, sizeof(qjui_t)));
    // The first byte, 0xA0, is the ssid0=160 that the peer prints after decoding.
    for (int i = 0; i < 20; ++i)
        reinterpret_cast<unsigned char *>(r->rps_ssid)[i] = static_cast<unsigned char>(0xA0 + i);
    r->rps_hyper1 = -5;
    r->rps_int1 = 7;
    r->rps_int2 = -8;
    r->rps_uhyper = 0xFEDCBA9876543210ull;
    r->rps_hyper2 = 1LL << 40;
    r->rps_hyper3 = -(1LL << 41);
    r->rps_int3 = 9;
    r->rps_flag = 1;
    r->rps_op = 3;
    r->rps_uint = 0xDEADBEEFu;
    r->rps_text = dup("free text");
    r->rps_int4 = 11;
    return r;
}

// A failed encode is recorded but does not stop the test: a null buffer becomes an empty string,
// and the caller's next check runs on that.
std::string encode(const rps_info_t *r)
{
    char *buf = nullptr;
    uint32_t len = 0;
    errinfo *err = encode_rps_info(r, &buf, &len);
    EXPECT_EQ(err, nullptr);
    std::string out(buf ? buf : "", buf ? len : 0);
    free(buf);
    return out;
}

// Returns the error's message number, or 0 when the bytes decode. It also checks that exactly one
// of record and error comes back.
int decode_num(const std::string &bytes)
{
    rps_info_t *got = nullptr;
    errinfo *err = decode_rps_info(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
    EXPECT_EQ(got == nullptr, err != nullptr);
    free_rps_info(got);
    return err ? err->structext.id : 0;
}

TEST(RpsInfo, BytesAreRpcgensBothWays)
{
    int status = -1;
    const std::string theirs = run_peer("encode", "", &status);
    // There is nothing to compare with if the peer failed, so the test stops here.
    ASSERT_EQ(status, 0);
    rps_info_t *r = sample();
    const std::string ours = encode(r);
    EXPECT_EQ(ours, theirs);
    const std::string seen = run_peer("decode", ours, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, "server=localhost op=3 text=free text al1=pool:Default ssid0=160 "
                    "rlist=1700000001\n");
    // Ours decodes theirs back to the same record.
    rps_info_t *back = nullptr;
    // A fatal check, because back is dereferenced below.
    ASSERT_EQ(decode_rps_info(theirs.data(), static_cast<uint32_t>(theirs.size()), &back), nullptr);
    // Encoding the decoded record again compares all the encoded fields at once.
    EXPECT_EQ(encode(back), theirs);
    EXPECT_STREQ(back->rps_text, "free text");
    EXPECT_EQ(back->rps_uhyper, 0xFEDCBA9876543210ull);
    free_rps_info(back);
    free_rps_info(r);
}

TEST(RpsInfo, AbsentItemsTakeFourBytesEach)
{
    // This record lives on the stack and points at a literal, so it must not be passed to
    // free_rps_info.
    rps_info_t r{};
    r.rps_server = const_cast<char *>("localhost");
    r.rps_op = 1;
    // Strings: "localhost" 16, two empty 4 + 4, text 4; six optional flags 24;
    // numbers 8+4+4+8+8+8+4+4+4+4+4 = 60.
    const std::string bytes = encode(&r);
    // The sum is 112 bytes. "localhost" takes 16 of them: a 4-byte length, 9 characters and 3
    // bytes of padding to a multiple of four.
    EXPECT_EQ(bytes.size(), 16u + 4 + 4 + 4 + 6 * 4 + 60);
    EXPECT_EQ(decode_num(bytes), 0);
}

TEST(RpsInfo, BadInputIsRefused)
{
    rps_info_t r{};
    r.rps_server = const_cast<char *>("localhost");
    struct Case {
        const char *what;
        const char *server;
        int op;
        int want;
    } cases[] = {
        {"operation 0", "localhost", 0, 71784},     {"operation 5", "localhost", 5, 71784},
        {"operation 4", "localhost", 4, 0},         {"empty server", "", 1, 71299},
        {"not a host name", "bad host!", 1, 71299},
    };
    for (const Case &c : cases) {
        r.rps_server = const_cast<char *>(c.server);
        r.rps_op = c.op;
        // encode() expects no error even for these values, so the refusal has to come from the
        // decoder. A wanted 0 means accepted: operation 4 passes and 5 does not.
        EXPECT_EQ(decode_num(encode(&r)), c.want) << c.what;
    }
    r.rps_server = const_cast<char *>("localhost");
    r.rps_op = 1;
    const std::string good = encode(&r);
    // The cuts leave no input, less than one 4-byte XDR word, and a record one byte short.
    for (size_t cut : {size_t{0}, size_t{3}, good.size() - 1})
        EXPECT_EQ(decode_num(good.substr(0, cut)), 71298) << cut;

    // A 1 GiB text claimed in 200 bytes fails before anything is allocated.
    std::string huge = good;
    // The text's length word: "localhost" 16, two empty names 8, five flags
    // 20, then 56 bytes of numbers.
    const size_t text_at = 16 + 8 + 20 + 56;
    // Big-endian 0x40000000, which is 2^30 bytes.
    const unsigned char gib[4] = {0x40, 0, 0, 0};
    huge.replace(text_at, 4, reinterpret_cast<const char *>(gib), 4);
    // Grows the 112-byte record to 200 bytes, still far less than the claimed length.
    huge.resize(200, '\0');
#if !defined(__SANITIZE_ADDRESS__)
    // Large blocks are mapped separately by malloc and counted in hblkhd, so both figures are
    // added. AddressSanitizer replaces malloc, which makes these counters useless there.
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
#endif
    EXPECT_EQ(decode_num(huge), 71298);
#if !defined(__SANITIZE_ADDRESS__)
    const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    // The sizes are unsigned; without the test, a heap that shrank would wrap to a huge
    // difference.
    EXPECT_LT(after > before ? after - before : 0, size_t{1} << 20);
#endif
    // The bytes are good here, so the error can only come from the result pointer already holding
    // a record. That record stays the test's to free.
    rps_info_t *held = sample();
    EXPECT_NE(decode_rps_info(good.data(), static_cast<uint32_t>(good.size()), &held), nullptr);
    free_rps_info(held);
    EXPECT_NE(encode_rps_info(nullptr, nullptr, nullptr), nullptr);
}

TEST(RpsInfo, ServiceTypes)
{
    const char *names[] = {"Regular",      "NDMP",         "Path2tape", "File service", "ZV",
                           "Snapshot SAN", "Snapshot NAS", "ZVCT",      "None"};
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(svctype_tostr(i), names[i]);
    // The named types are 0 to 8, so 9 and -1 are the nearest values outside the range.
    EXPECT_STREQ(svctype_tostr(9), "Unknown");
    EXPECT_STREQ(svctype_tostr(-1), "Unknown");
    for (int i = -1; i < 10; ++i)
        EXPECT_EQ(svctype_snapshot(i), i == 5 || i == 6) << i;
    ss_t ss{};
    // A save set without flags or attributes maps to 8, the type named "None".
    EXPECT_EQ(snapset_to_svctype(&ss), 8);
    ss.ss_flags = 0x4000000;
    // With the flag set, the attribute's value picks between the two snapshot types: "Yes" gives 6
    // (NAS) and "No" gives 5 (SAN).
    attrlist_set(&ss.ss_al, "NAS device", "Yes");
    EXPECT_EQ(snapset_to_svctype(&ss), 6);
    attrlist_set(&ss.ss_al, "NAS device", "No");
    EXPECT_EQ(snapset_to_svctype(&ss), 5);
    attrlist_free(ss.ss_al);
}

}  // namespace
