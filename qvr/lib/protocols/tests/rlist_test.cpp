// Recover range lists: a decoded chain of nodes is freed whole by one call
// (the sanitizer build's leak check is what fails if a node or chunk stays).
#include "qvr/lib/protocols/rlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "rpc/lib/xdr/xdr_mem.h"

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

}  // namespace
