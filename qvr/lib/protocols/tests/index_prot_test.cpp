// Wire forms of the index daemon's records, checked against the byte
// layouts of the protocol's record tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/protocols/index_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

template <typename T>
bool encode(bool_t (*proc)(XDR *, T *), T *obj, std::vector<char> &out, int size = 1 << 20)
{
    out.assign(size, 0);
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), size, XDR_ENCODE);
    const bool ok = proc(&x, obj);
    out.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), T *obj, std::vector<char> &in)
{
    XDR x;
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    const bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    return ok;
}

uint32_t word(const std::vector<char> &b, size_t i)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + i;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string wire_words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>(w >> shift);
    return s;
}

std::string wire_text(const std::string &t)
{
    return wire_words({static_cast<uint32_t>(t.size())}) + t +
           std::string((4 - t.size() % 4) % 4, '\0');
}

// Whole argument records against the record table, every field through the
// last one.
TEST(IndexProt, ArgumentRecordsCarryEveryField)
{
    char client[] = "cl";
    QVRFX_MANAGE_6_args m6{client, 1};
    QVRFX_MANAGE_args m5{client, 1, TRUE, -4, FALSE};
    char file[] = "f";
    QVRFX_INFO_args info{client, 7, {file, nullptr, {1, -2}}};
    std::vector<char> b;
    ASSERT_TRUE(encode(xdr_QVRFX_MANAGE_6_args, &m6, b));
    EXPECT_EQ(std::string(b.begin(), b.end()), wire_text("cl") + wire_words({1}));
    ASSERT_TRUE(encode(xdr_QVRFX_MANAGE_args, &m5, b));
    EXPECT_EQ(std::string(b.begin(), b.end()), wire_text("cl") + wire_words({1, 1, 0xFFFFFFFC, 0}));
    ASSERT_TRUE(encode(xdr_QVRFX_INFO_args, &info, b));
    EXPECT_EQ(std::string(b.begin(), b.end()),
              wire_text("cl") + wire_words({7}) + wire_text("f") + wire_words({0, 1, 0xFFFFFFFE}));
}

TEST(IndexProt, EmptyEntryHasTheTableLayout)
{
    idxrec6 r{};
    r.sr_id = 0x0102030405060708ull;
    r.sr_savetime = -2;
    r.sr_appid = 1;
    r.sr_filename = const_cast<char *>("");
    std::vector<char> b;
    ASSERT_TRUE(encode(xdr_idxrec6, &r, b));
    // id, size, save time (8 each), appid, path count, fid count, asm flag,
    // catype, cattr count.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(word(b, 0), 0x01020304u);
    EXPECT_EQ(word(b, 4), 0x05060708u);
    EXPECT_EQ(word(b, 16), 0xFFFFFFFFu);
    EXPECT_EQ(word(b, 20), 0xFFFFFFFEu);
    EXPECT_EQ(word(b, 24), 1u);
}

TEST(IndexProt, Version5EntryKeepsLow32BitsAndSignOfTime)
{
    v5idxrec r{};
    r.sr_id = 0x100000005ull;
    r.sr_size = 0xFFFFFFFF00000007ull;
    r.sr_savetime = -1;
    r.sr_filename = const_cast<char *>("/a");
    std::vector<char> b;
    ASSERT_TRUE(encode(xdr_v5idxrec, &r, b));
    EXPECT_EQ(word(b, 0), 5u);
    v5idxrec back{};
    ASSERT_TRUE(decode(xdr_v5idxrec, &back, b));
    EXPECT_EQ(back.sr_id, 5u);
    EXPECT_EQ(back.sr_size, 7u);
    EXPECT_EQ(back.sr_savetime, -1);
    EXPECT_STREQ(back.sr_filename, "/a");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_v5idxrec), &back);
}

TEST(IndexProt, TimeConditionSizesByMatch)
{
    struct Case {
        int32_t match;
        size_t bytes;
    } cases[] = {{0, 4}, {1, 12}, {5, 12}, {7, 12}, {8, 20}, {3, 12}};
    for (const Case &c : cases) {
        qvrfx6_qtime t{};
        t.match = c.match;
        t.time = 11;
        t.range = {12, 13};
        std::vector<char> b;
        ASSERT_TRUE(encode(xdr_qvrfx6_qtime, &t, b));
        EXPECT_EQ(b.size(), c.bytes) << "match " << c.match;
        if (c.match == 8) {
            EXPECT_EQ(word(b, 16), 13u);
        }
    }
}

TEST(IndexProt, MultiQueryLimits)
{
    std::vector<qvrfx6_qtime> times(101);
    std::vector<qvrfx6_filter_key> keys(10001);
    for (auto &k : keys)
        k.kind = 3;  // no body
    struct Case {
        int32_t type;
        uint32_t nkeys, ntimes;
        bool ok;
        size_t keys_bytes;  // encoded length of the key selection when ok
    } cases[] = {
        {1, 10000, 100, true, 0}, {1, 10001, 1, false, 0}, {1, 1, 101, false, 0},
        {2, 1, 1, true, 0},       {2, 2, 1, false, 0},     {3, 0, 0, true, 4},
        {4, 0, 0, false, 0},
    };
    for (const Case &c : cases) {
        qvrfx6_multi_query q{};
        q.keys.type = c.type;
        q.keys.keys = {c.nkeys, keys.data()};
        q.keys.level_comp = 3;
        q.times = {c.ntimes, times.data()};
        std::vector<char> b;
        EXPECT_EQ(encode(xdr_qvrfx6_multi_query, &q, b), c.ok) << c.type << " " << c.nkeys;
        if (c.keys_bytes) {
            std::vector<char> k;
            ASSERT_TRUE(encode(xdr_qvrfx6_lookup_keys, &q.keys, k));
            EXPECT_EQ(k.size(), c.keys_bytes);
        }
    }
}

TEST(IndexProt, StatusRecords)
{
    qvrstat_lst s{};
    s.count = 9;
    std::vector<char> b;
    ASSERT_TRUE(encode(xdr_qvrstat_lst, &s, b));
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(word(b, 4), 9u);

    // A lookup reply without a cursor: status, absent flag, zero records.
    std::vector<char> done = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    qvrfx6_lookup_res r{};
    ASSERT_TRUE(decode(xdr_qvrfx6_lookup_res, &r, done));
    EXPECT_EQ(r.cursor, nullptr);
    // Status 2 has no arm.
    std::vector<char> bad = {0, 0, 0, 2};
    qvrfx6_lookup_res r2{};
    EXPECT_FALSE(decode(xdr_qvrfx6_lookup_res, &r2, bad));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrfx6_lookup_res), &r2);
}

}  // namespace
