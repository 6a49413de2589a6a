// Media-database wire records byte by byte, and hostile lengths and counts.
#include "qvr/lib/protocols/mdb_xdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// The wire form: big-endian 4-byte units, opaque data and strings padded.
std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Fills the id with consecutive bytes: base 1 gives 1 to 20 and base 40 gives 40 to 59, so two
// samples share no byte and a swapped or shifted id is noticed.
qjui_t sample_id(int base)
{
    qjui_t id;
    auto *b = reinterpret_cast<unsigned char *>(&id);
    for (int i = 0; i < 20; ++i)
        b[i] = static_cast<unsigned char>(base + i);
    return id;
}

// An id goes out as its raw 20 bytes, with no length word; 20 is a multiple of four, so it needs
// no padding.
std::string id_bytes(const qjui_t &id)
{
    return std::string(reinterpret_cast<const char *>(&id), 20);
}

template <typename T>
std::string encode(bool_t (*f)(XDR *, T *), T *v)
{
    char buf[512];
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    bool ok = f(&x, v);
    // The marker keeps a refusal apart from a record that encodes to no bytes. A record that does
    // not fit the 512-byte buffer would end here too.
    std::string out = ok ? std::string(buf, XDR_GETPOS(&x)) : "(failed)";
    XDR_DESTROY(&x);
    return out;
}

// Takes the bytes by value, because the memory stream wants a writable pointer.
template <typename T>
bool decode(bool_t (*f)(XDR *, T *), std::string bytes, T *v)
{
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    bool ok = f(&x, v);
    XDR_DESTROY(&x);
    return ok;
}

template <typename T>
void release(bool_t (*f)(XDR *, T *), T *v)
{
    // Freeing reads and writes no wire data, so a zeroed stream with just the operation set is
    // enough. It is also used after a refused decode, on a record that began zeroed.
    XDR x{};
    x.x_op = XDR_FREE;
    f(&x, v);
}

TEST(MdbXdr, ClientIdMapWireFormAndFree)
{
    client_id_map map{sample_id(1), const_cast<char *>("host-a")};
    // The length word counts the six characters; the two zero bytes bring the text to a multiple
    // of four.
    const std::string wire = id_bytes(map.client_id) + be32(6) + "host-a" + std::string(2, '\0');
    EXPECT_EQ(encode(xdr_client_id_map, &map), wire);

    client_id_map back{};
    ASSERT_TRUE(decode(xdr_client_id_map, wire, &back));
    EXPECT_EQ(memcmp(&back.client_id, &map.client_id, 20), 0);
    ASSERT_NE(back.client_name, nullptr);
    EXPECT_STREQ(back.client_name, "host-a");
    release(xdr_client_id_map, &back);
    EXPECT_EQ(back.client_name, nullptr);

    // A name longer than the bytes that follow is refused.
    client_id_map cut{};
    EXPECT_FALSE(decode(xdr_client_id_map, id_bytes(map.client_id) + be32(100) + "abc", &cut));
    release(xdr_client_id_map, &cut);
}

TEST(MdbXdr, SsidsWireFormAndHostileCounts)
{
    ssid_t ids[2] = {sample_id(1), sample_id(40)};
    ssids_t list{2, ids};
    const std::string wire = be32(2) + id_bytes(ids[0]) + id_bytes(ids[1]);
    EXPECT_EQ(encode(xdr_ssids_t, &list), wire);
    EXPECT_EQ(encode(xdr_ssid_t, &ids[1]), id_bytes(ids[1]));

    ssids_t back{};
    ASSERT_TRUE(decode(xdr_ssids_t, wire, &back));
    ASSERT_EQ(back.ssids_t_len, 2u);
    EXPECT_EQ(memcmp(back.ssids_t_val, ids, sizeof ids), 0);
    release(xdr_ssids_t, &back);
    EXPECT_EQ(back.ssids_t_val, nullptr);
    EXPECT_EQ(back.ssids_t_len, 0u);

    // A count the stream cannot hold (20 bytes an id) is refused before
    // anything is allocated.
    const struct {
        const char *what;
        // In the second row the count 5 would need 100 bytes but 20 follow, which is exactly five
        // 4-byte units, so a check against units alone would let it through. The third needs 60
        // bytes and has 44.
        std::string bytes;
    } hostile[] = {
        {"count beyond the stream", be32(0xFFFFFFFFu) + id_bytes(ids[0])},
        {"count fits four-byte units only", be32(5) + std::string(20, '\1')},
        {"count one more than sent", be32(3) + id_bytes(ids[0]) + id_bytes(ids[1]) + be32(0)},
        {"truncated id", be32(1) + std::string(19, '\1')},
        {"no count", std::string(2, '\0')},
    };
    for (const auto &h : hostile) {
        ssids_t v{};
        EXPECT_FALSE(decode(xdr_ssids_t, h.bytes, &v)) << h.what;
        // A refusal has to leave the list empty, so these rows need no release.
        EXPECT_EQ(v.ssids_t_val, nullptr) << h.what;
        EXPECT_EQ(v.ssids_t_len, 0u) << h.what;
    }

    ssids_t empty{};
    ASSERT_TRUE(decode(xdr_ssids_t, be32(0), &empty));
    EXPECT_EQ(empty.ssids_t_len, 0u);
    EXPECT_EQ(empty.ssids_t_val, nullptr);
    // A count without an array cannot be encoded.
    ssids_t absent{1, nullptr};
    EXPECT_EQ(encode(xdr_ssids_t, &absent), "(failed)");
}

}  // namespace
