// The parallel-save item: every kind's fields read back by rpcgen's union and
// encoded again to the same bytes, with the sizes the kinds fix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/protocols/mbs_item.h"
#include "testutil/mmdb_sample.h"

namespace {

// Builds an mbs_item for each row, encodes it behind a leading TRUE word, checks the length, and
// expects the peer to answer with the kind followed by those same bytes. The item alone is then
// decoded locally, so the four bytes of that leading word are dropped first. A second test writes
// wire bytes by hand to probe the limit on a value list.
TEST(MbsItem, EveryKindMatchesRpcgenAndHasItsSize)
{
    struct Case {
        int32_t kind;
        bool values;
        // The name is a length word, five characters and three bytes of padding. A list holding
        // just "v1" adds 12 bytes to the single zero word of an empty list: a flag, a length and
        // the padded text.
        size_t bytes;  // after the leading bool; the name "/fs/a" takes 12
    } cases[] = {
        {MBS_VERSION, false, 4 + 4 + 20 + 8},
        {MBS_FNAME, true, 4 + 12 + 4 + 4 + 12 + 8},
        {MBS_LINKED_FNAME, false, 4 + 12 + 4 + 4 + 8},
        {MBS_MOUNTPOINT, false, 4 + 12 + 4 + 4 + 8},
        {MBS_KEEPALIVE, false, 4},
        {6, false, 4},
        {MBS_EMITTERDONE, false, 8},
        {MBS_ALLDONE, false, 4 + 24},
        {9, true, 4 + 12 + 4 + 4 + 12 + 8},
        {10, false, 4 + 12 + 4},
        {10, true, 4 + 12 + 4 + 12},
        {0, false, 4 + 12 + 4 + 4 + 8},
        {11, false, 4 + 12 + 4 + 4 + 8},
    };
    for (const Case &c : cases) {
        mbs_item it{};
        it.mbstype = c.kind;
        val *values = c.values ? vallist_build("v1", nullptr) : nullptr;
        char name[] = "/fs/a";
        switch (c.kind) {
        case MBS_VERSION:
            it.u.version.number = 3;
            qjui_create(&it.u.version.ssid, 1, 99);
            it.u.version.savetime = -7;
            break;
        case MBS_EMITTERDONE:
            it.u.number = 0xDEADBEEF;
            break;
        case MBS_ALLDONE:
            it.u.counters[0] = 1, it.u.counters[1] = 2, it.u.counters[2] = ~0ull;
            break;
        case 10:
            it.u.named.name = name, it.u.named.values = values;
            break;
        case 5:
        case 6:
            break;
        // Kinds without a case of their own take the file layout, 0 and 11 among them.
        default:
            it.u.file.name = name;
            it.u.file.number = 5;
            it.u.file.values = values;
            // Needs more than 32 bits, so an encoder that kept one word would lose it.
            it.u.file.size = 1ull << 40;
        }
        std::string ours;
        ASSERT_TRUE(mmdbt::encode<mbs_item>(
            [](XDR *x, mbs_item *i) {
                bool_t t = TRUE;
                return static_cast<bool_t>(__qjmo_xdr_bool(x, &t) && xdr_mbs_item(x, i));
            },
            &it, &ours))
            << c.kind;
        EXPECT_EQ(ours.size(), 4 + c.bytes) << c.kind;
        int status = -1;
        std::string out = mmdbt::peer(SFRECXDR, "mbs", ours, &status);
        EXPECT_EQ(status, 0) << c.kind;
        EXPECT_EQ(out, "kind=" + std::to_string(c.kind) + "\n" + ours) << c.kind;
        mbs_item back{};
        ASSERT_TRUE(mmdbt::decode(xdr_mbs_item, ours.substr(4), &back)) << c.kind;
        if (c.kind == MBS_VERSION) {
            EXPECT_EQ(qjui_cmp(&back.u.version.ssid, &it.u.version.ssid), 0);
        }
        xdr_mbs_item(&__xdr, &back);
        // The list belongs to the test and the name is a stack array, so the item itself is not
        // passed to the free routine.
        vallist_free(values);
    }
}

std::string word(uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

// A peer's value list holds at most 256 values; the first list a process
// decodes has the whole bound.
TEST(MbsItem, ValueListsStopAtTheirBound)
{
    for (uint32_t count : {256u, 257u}) {
        std::string bytes = word(10) + word(1) + "n" + std::string(3, '\0');
        // Each value is a flag, a length of 1, the letter and three bytes of padding; the zero
        // word after the loop ends the list.
        for (uint32_t i = 0; i < count; ++i)
            bytes += word(1) + word(1) + "v" + std::string(3, '\0');
        bytes += word(0);
        mbs_item back{};
        EXPECT_EQ(mmdbt::decode(xdr_mbs_item, bytes, &back), count == 256) << count;
        if (count == 256) {
            EXPECT_EQ(vallist_count(back.u.named.values), 256u);
        }
        // Runs for the refused list too, since its decode may have stored values before it
        // stopped.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &back);
    }
}

}  // namespace
