// The old media database records against rpcgen's filters on Debian's
// libtirpc (testbed/rapxdr/mmdb.x), short ids, offsets and the two small
// formatters.
#include "qvr/lib/protocols/mmdb_v5.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/mmdb_sample.h"

namespace {

using mmdbt::decode;
using mmdbt::encode;

// Runs the rpcgen peer with args, feeding it input, and hands back what it printed. A nonzero exit
// is a non-fatal failure, so the caller's own comparison still runs on whatever output came back.
std::string peer(const std::string &args, const std::string &input = "")
{
    int st = 0;
    std::string out = mmdbt::peer(MMDBXDR, args, input, &st);
    EXPECT_EQ(st, 0) << args;
    return out;
}

void widen(qjui_t *id, uint32_t n)
{
    ssid5_to_ssid(id, n);
}

// Checks one record in both directions: our bytes must equal the peer's, the peer's bytes must
// survive our decode and a second encode, and the peer must echo our bytes after decoding them. A
// failed ASSERT leaves just this helper, so the caller still frees its sample.
template <typename T>
void check_against_peer(const char *kind, unsigned seed, T *sample, bool_t (*proc)(XDR *, T *))
{
    SCOPED_TRACE(std::string(kind) + " seed " + std::to_string(seed));
    const std::string theirs = peer(std::string("encode ") + kind + " " + std::to_string(seed));
    std::string ours;
    ASSERT_TRUE(encode(proc, sample, &ours));
    EXPECT_EQ(ours, theirs);
    T back;
    ASSERT_TRUE(decode(proc, theirs, &back));
    std::string again;
    // Encoding the decoded copy compares the carried fields at once through their wire form, with
    // no field-by-field list to maintain.
    EXPECT_TRUE(encode(proc, &back, &again));
    EXPECT_EQ(again, theirs);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &back);
    EXPECT_EQ(peer(std::string("decode ") + kind, ours), ours);
}

// Codes a list from its head pointer: a present flag goes ahead of the first node, so a null head
// is a single 0 word. On decode the pointer routine allocates sizeof(ss_lst), which must therefore
// be the real node type.
bool_t ss5_lst_ptr(XDR *x, ss_lst **l)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(l), sizeof(ss_lst),
                              reinterpret_cast<xdrproc_t>(xdr_ss5_lst));
}
bool_t vol5_lst_ptr(XDR *x, vol_lst **l)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(l), sizeof(vol_lst),
                              reinterpret_cast<xdrproc_t>(xdr_vol5_lst));
}

TEST(MmdbV5, RecordsAndListsMatchRpcgen)
{
    for (unsigned seed : {1u, 2u}) {
        ss_t ss{};
        mmdbt::Filler(seed).ss5(&ss, widen);
        check_against_peer("ss5", seed, &ss, xdr_ss5_t);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);

        // Fields the old form does not carry change nothing on the wire.
        vol_t vol{};
        mmdbt::Filler(seed).vol5(&vol, widen);
        // Set after the fill, so the peer has never seen this value; if it reached the wire, the
        // byte comparison would fail.
        vol.v_retent = 123456789;
        check_against_peer("vol5", seed, &vol, xdr_vol5_t);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), &vol);

        mmdbt::Filler fs(seed);
        // The lambda holds one filler by reference, so its state runs on from node to node instead
        // of starting again with each.
        ss_lst *sl = mmdbt::list3<ss_lst, ss_t>(&ss_lst::ss, [&](ss_t *s) { fs.ss5(s, widen); });
        check_against_peer("ss5lst", seed, &sl, ss5_lst_ptr);
        ss_lst_free_all(sl);

        mmdbt::Filler fv(seed);
        vol_lst *vl = mmdbt::list3<vol_lst, vol_t>(&vol_lst::vol,
                                                   [&](vol_t *v) { fv.vol5(v, widen); });
        check_against_peer("vol5lst", seed, &vl, vol5_lst_ptr);
        vol_lst_free_all(vl);
    }
}

TEST(MmdbV5, DecodedSaveSetWidensIdsAndStoresRetentionOffsetTwice)
{
    ss_t ss;
    ASSERT_TRUE(decode(xdr_ss5_t, peer("encode ss5 1"), &ss));
    // The peer's numbers: stamp 1001, time 1002, ids 1003 and 1004,
    // retention time = time + 1011.
    EXPECT_EQ(qjui_get_idtype(&ss.ss_ssid), QJUI_TYPE_NUMBER);
    EXPECT_EQ(qjui_get_private(&ss.ss_ssid), 1003u);
    EXPECT_EQ(ss.ss_time, 1002);
    // The wire holds one absolute time, 1002 + 1011 = 2013. The decoder takes the save time off
    // again and stores the resulting 1011 in both fields.
    EXPECT_EQ(ss.ss_retent, 1011u);
    EXPECT_EQ(ss.ss_browse, 1011u);
    EXPECT_EQ(ss.ss_clones.ss_clones_val[0].ssc_frag.ssc_frag_val[0].sf_end, -1020);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss5_t), &ss);

    // No retention: 0 on the wire (the eleventh word), 0 offsets back.
    ss_t none{};
    // A nonzero save time with no retention: an encoder that added the two regardless would write
    // 500 rather than 0, and a decoder that subtracted regardless would not give 0 back.
    none.ss_time = 500;
    std::string b;
    ASSERT_TRUE(encode(xdr_ss5_t, &none, &b));
    uint32_t w;
    // Byte 40 is where word eleven starts (10 * 4). No byte swap is needed to compare with 0.
    std::memcpy(&w, b.data() + 40, 4);
    EXPECT_EQ(w, 0u);
    ss_t back;
    ASSERT_TRUE(decode(xdr_ss5_t, b, &back));
    EXPECT_EQ(back.ss_retent, 0u);
    EXPECT_EQ(back.ss_browse, 0u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss5_t), &back);
}

TEST(MmdbV5, ShortIds)
{
    const struct {
        uint32_t shortid;
        const qjui_t *full;  // absent: a type-1 id
    } cases[] = {{0, &Zero_qjui}, {0xFFFFFFFFu, &Not_qjui}, {7, nullptr}, {0x80000000u, nullptr}};
    for (const auto &c : cases) {
        const uint32_t net = htonl(c.shortid);
        const std::string wire(reinterpret_cast<const char *>(&net), 4);
        qjui_t id;
        ASSERT_TRUE(decode(xdr_short_ssid_t, wire, &id));
        if (c.full) {
            EXPECT_EQ(std::memcmp(&id, c.full, sizeof id), 0) << c.shortid;
        } else {
            EXPECT_EQ(qjui_get_idtype(&id), QJUI_TYPE_NUMBER);
            EXPECT_EQ(qjui_get_private(&id), c.shortid);
        }
        // Decoded as a save set id but encoded as a volume id: the two short forms must be the
        // same on the wire.
        std::string back;
        ASSERT_TRUE(encode(xdr_short_volid_t, &id, &back));
        EXPECT_EQ(back, wire);
        // The conversions widen as the decoder does.
        for (void (*widen)(qjui_t *, uint32_t) : {ssid5_to_ssid, volid5_to_volid}) {
            qjui_t w;
            // A nonzero fill beforehand, so a byte the conversion forgets to write shows up in the
            // comparison.
            std::memset(&w, 0xA5, sizeof w);
            widen(&w, c.shortid);
            EXPECT_EQ(std::memcmp(&w, &id, sizeof w), 0) << c.shortid;
        }
    }
    qjui_t a, b;
    ss5info_to_ssid(&a, 9, 1000, "host", "/data");
    // Differs from the first call in the path alone, so the path must have a part in the resulting
    // id.
    ss5info_to_ssid(&b, 9, 1000, "host", "/etc");
    EXPECT_EQ(qjui_get_idtype(&a), QJUI_TYPE_OLDSS);
    EXPECT_EQ(qjui_get_private(&a), 9u);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    vol5info_to_volid(&a, 9, 1000, "tape1");
    EXPECT_EQ(qjui_get_idtype(&a), QJUI_TYPE_OLDVOL);
}

// The volume selection has no rpcgen peer: its words by hand.
TEST(MmdbV5, VolumeSelectionWords)
{
    select_vol5_info s{};
    s.svi_text1 = const_cast<char *>("ab");
    s.svi_num1 = 1;
    s.svi_num2 = 2;
    s.svi_text3 = const_cast<char *>("c");
    s.svi_num3 = 3;
    s.svi_range = {-5, 6, 7};
    widen(&s.svi_volid, 9);
    s.svi_int = -2;
    std::string want;
    // Text is a length and then bytes padded to a full word: "ab" is 2 and 0x61620000, "c" is 1
    // and 0x63000000. Negative numbers travel in two's complement, -5 as 0xFFFFFFFB and -2 as
    // 0xFFFFFFFE.
    for (uint32_t w : {2u, 0x61620000u, 0u, 1u, 2u, 1u, 0x63000000u, 3u, 0xFFFFFFFBu, 6u, 7u, 0u,
                       9u, 0xFFFFFFFEu}) {
        const uint32_t net = htonl(w);
        want.append(reinterpret_cast<const char *>(&net), 4);
    }
    std::string ours;
    ASSERT_TRUE(encode(xdr_select_vol5_info, &s, &ours));
    EXPECT_EQ(ours, want);

    select_vol5_info back;
    // Decodes the handwritten words rather than our own output, so an error shared by encoder and
    // decoder cannot hide. The decoded copy owns its strings and is freed; s points at literals
    // and must not be.
    ASSERT_TRUE(decode(xdr_select_vol5_info, want, &back));
    EXPECT_STREQ(back.svi_text1, "ab");
    EXPECT_STREQ(back.svi_text3, "c");
    EXPECT_EQ(back.svi_range.mr_low, -5);
    EXPECT_EQ(back.svi_range.mr_count, 7u);
    EXPECT_EQ(qjui_get_private(&back.svi_volid), 9u);
    EXPECT_EQ(back.svi_int, -2);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_select_vol5_info), &back);
}

TEST(MmdbV5, SyncBitsAndContinuedFileName)
{
    // In these cases 0x100 is set in each result and 0x4 passes through, while 0x1, 0x2, 0x8 and
    // the high bits within 0x1F000000 are dropped: 0x0F becomes 0x104.
    const struct {
        uint64_t in, out;
    } cases[] = {{0x1000000B, 0x100}, {0x0F, 0x104}, {0x1F000104, 0x000104}, {0, 0x100}};
    for (const auto &c : cases)
        EXPECT_EQ(filter_sync_bits(c.in), c.out) << std::hex << c.in;

    qjui_t id;
    // An id with its top bit set must print as an unsigned number, and the short time is padded
    // with blanks on the left.
    ssid5_to_ssid(&id, 0xFFFFFFF0u);
    char buf[80];
    EXPECT_STREQ(format_contfilename(buf, 42, &id),
                 "<continued save file from ssid 4294967280, savetime        42>");
}

}  // namespace
