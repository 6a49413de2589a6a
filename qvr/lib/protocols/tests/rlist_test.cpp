// Recover range lists: a decoded chain of nodes is freed whole by one call
// (the sanitizer build's leak check is what fails if a node or chunk stays).
#include "qvr/lib/protocols/rlist.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/mmdb_sample.h"

namespace {

TEST(RangeList, ADecodedChainOfNodesIsFreedWhole)
{
    clist_t ranges[2] = {{0, 9, 1}, {20, 29, 2}};
    rchnk_t chunk{{2, ranges}, nullptr};
    rlist_t third{&chunk, 3, {}, 0, nullptr};
    rlist_t second{&chunk, 2, {}, 0, &third};
    rlist_t first{&chunk, 1, {}, 7, &second};
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_rlist_t(&x, &first));

    auto *back = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_rlist_t(&x, back));
    int nodes = 0;
    for (const rlist_t *n = back; n; n = n->next) {
        ++nodes;
        ASSERT_NE(n->chunks, nullptr);
        EXPECT_EQ(n->chunks->rc_list.rc_len, 2u);
        EXPECT_EQ(n->chunks->rc_list.rc_val[1].high, 29u);
    }
    EXPECT_EQ(nodes, 3);
    EXPECT_EQ(back->next->next->savetime, 3);
    free_rlist(back);
    free_rlist(nullptr);
}

std::string wire(const std::vector<uint32_t> &words)
{
    std::string out;
    for (uint32_t w : words) {
        const uint32_t net = htonl(w);
        out.append(reinterpret_cast<const char *>(&net), 4);
    }
    return out;
}

template <typename T>
std::string encoded(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string out;
    EXPECT_TRUE(mmdbt::encode(proc, obj, &out));
    return out;
}

// Decodes into what obj already holds.
template <typename T>
void decoded(bool_t (*proc)(XDR *, T *), std::string bytes, T *obj)
{
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    EXPECT_TRUE(proc(&x, obj));
    EXPECT_EQ(XDR_GETPOS(&x), bytes.size());
}

TEST(RangeList, RangesNarrowWhileTheServerIsSetAs32Bit)
{
    clist_t wide{0x100000001ull, 2, -3}, narrow = wide;
    set_recover_server_is_32bit(1);
    EXPECT_EQ(encoded(xdr_clist_t, &narrow), wire({1, 2, 0xFFFFFFFDu}));
    set_recover_server_is_32bit(0);
    EXPECT_EQ(encoded(xdr_clist_t, &wide), wire({1, 1, 0, 2, 0xFFFFFFFDu}));
}

TEST(RangeList, FullIdsKeptAndShortOnesWidened)
{
    // No chunks, the save time, the id, no clone, no more nodes. A full id
    // whose host word is 0 is still a full id.
    const std::string full = wire({0, 0, 5, 3, 0, 0, 9, 0, 0, 0, 0});
    rlist_t back;
    ASSERT_TRUE(mmdbt::decode(xdr_rlistssid_t, full, &back));
    EXPECT_EQ(back.savetime, 5);
    EXPECT_EQ(ntohl(back.ssid.idtype), 3u);
    EXPECT_EQ(ntohl(back.ssid.sequence), 9u);
    EXPECT_EQ(back.ssid.host, 0u);
    EXPECT_EQ(encoded(xdr_rlistssid_t, &back), full);

    // Only the first word set: a short id.
    ASSERT_TRUE(mmdbt::decode(xdr_rlistssid_t, wire({0, 0, 5, 7, 0, 0, 0, 0, 0, 0, 0}), &back));
    EXPECT_EQ(qjui_get_idtype(&back.ssid), QJUI_TYPE_NUMBER);
    EXPECT_EQ(qjui_get_private(&back.ssid), 7u);
}

// Decoding into a chain the caller made fills its nodes in place.
TEST(RangeList, DecodeFillsTheCallersStreamNodes)
{
    recstream_info second{const_cast<char *>("b"), 3, 4, nullptr, nullptr};
    recstream_info first{const_cast<char *>("a"), 1, 2, nullptr, &second};
    const std::string bytes = encoded(xdr_recstream_info, &first);

    recstream_info mine{};
    recstream_info back{nullptr, 0, 0, nullptr, &mine};
    decoded(xdr_recstream_info, bytes, &back);
    EXPECT_EQ(back.next, &mine);
    EXPECT_EQ(mine.v1, 3u);
    EXPECT_STREQ(mine.name, "b");
    back.next = nullptr;
    XDR f{};
    f.x_op = XDR_FREE;
    xdr_recstream_info(&f, &back);
    xdr_recstream_info(&f, &mine);
}

}  // namespace
