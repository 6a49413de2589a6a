// The media database records against rpcgen's filters on Debian's libtirpc
// (testbed/rapxdr/mmdb.x), both directions, and the forms the tables give
// for empty, absent and status-only records.
#include "qvr/lib/protocols/mmdb_rec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>

#include "messages/attrlist.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/mmdb_sample.h"

namespace {

using mmdbt::decode;
using mmdbt::encode;

std::string peer(const std::string &args, const std::string &input = "", int *status = nullptr)
{
    int st = 0;
    std::string out = mmdbt::peer(MMDBXDR, args, input, &st);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, 0) << args;
    return out;
}

// Our bytes of a filled sample equal the peer's; the peer's bytes decode and
// encode back unchanged with ours, and the peer takes ours back unchanged.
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
    EXPECT_TRUE(encode(proc, &back, &again));
    EXPECT_EQ(again, theirs);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &back);
    EXPECT_EQ(peer(std::string("decode ") + kind, ours), ours);
}

TEST(MmdbRecords, SaveSetsVolumesAndListsMatchRpcgen)
{
    for (unsigned seed : {1u, 2u}) {  // the seeds alternate present and absent attributes
        ss_t ss{};
        mmdbt::Filler(seed).ss(&ss);
        check_against_peer("ss", seed, &ss, xdr_ss_t);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);

        vol_t vol{};
        mmdbt::Filler(seed).vol(&vol);
        check_against_peer("vol", seed, &vol, xdr_vol_t);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), &vol);

        mmdbt::Filler fs(seed);
        ss_lst *sl = mmdbt::list3<ss_lst, ss_t>(&ss_lst::ss, [&](ss_t *s) { fs.ss(s); });
        check_against_peer("sslst", seed, &sl, xdr_ss_lst_ptr);
        ss_lst_free_all(sl);

        mmdbt::Filler fv(seed);
        vol_lst *vl = mmdbt::list3<vol_lst, vol_t>(&vol_lst::vol, [&](vol_t *v) { fv.vol(v); });
        check_against_peer("vollst", seed, &vl, xdr_vol_lst_ptr);
        vol_lst_free_all(vl);
    }
}

// Every shorter prefix of a list fails to decode and what was decoded is
// released by the free pass (the sanitizer build sees any leak).
TEST(MmdbRecords, TruncatedListFailsAndFrees)
{
    const std::string bytes = peer("encode sslst 1");
    for (size_t n = 0; n < bytes.size(); n += 3) {
        ss_lst *list = nullptr;
        EXPECT_FALSE(decode(xdr_ss_lst_ptr, bytes.substr(0, n), &list)) << n;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_lst_ptr), &list);
        EXPECT_EQ(list, nullptr);
    }
}

uint32_t word(const std::string &b, size_t at)
{
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return ntohl(w);
}

TEST(MmdbRecords, EmptySaveSetEndsInZeroAttributeWordAndZeroCloneCount)
{
    ss_t ss{};
    std::string b;
    ASSERT_TRUE(encode(xdr_ss_t, &ss, &b));
    // stamp, two ids, level, four times, client id, flags, two empty texts,
    // size, file count, two offsets, the attribute flag, the clone count
    EXPECT_EQ(b.size(), 4u + 40 + 4 + 32 + 20 + 4 + 8 + 16 + 8 + 4 + 4);
    EXPECT_EQ(word(b, b.size() - 8), 0u);
    EXPECT_EQ(word(b, b.size() - 4), 0u);
}

// A stream that never offers an inline buffer, over a memory stream.
struct NoInline {
    XDR mem;
    XDR x;
    xdr_ops ops;
    NoInline(char *buf, size_t n, xdr_op op)
    {
        __qjmo_xdrmem_create(&mem, buf, static_cast<int>(n), op);
        x = mem;
        ops = *mem.x_ops;
        ops.x_inline = [](XDR *, int) -> char * { return nullptr; };
        x.x_ops = &ops;
    }
};

TEST(MmdbRecords, VolumeWordsSameThroughPlainAndInlineStreams)
{
    vol_t vol{};
    mmdbt::Filler(3).vol(&vol);
    std::string inl;
    ASSERT_TRUE(encode(xdr_vol_t, &vol, &inl));
    std::string buf(inl.size(), '\0');
    NoInline enc(buf.data(), buf.size(), XDR_ENCODE);
    ASSERT_TRUE(xdr_vol_t(&enc.x, &vol));
    EXPECT_EQ(buf, inl);

    vol_t back{};
    NoInline dec(buf.data(), buf.size(), XDR_DECODE);
    ASSERT_TRUE(xdr_vol_t(&dec.x, &back));
    EXPECT_EQ(back.v_flags, vol.v_flags);
    EXPECT_EQ(back.v_misc3, vol.v_misc3);
    EXPECT_EQ(back.v_ssids.ssids_t_len, 2u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), &back);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), &vol);
}

std::string words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) {
        uint32_t n = htonl(w);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

TEST(MmdbRecords, ResultBranches)
{
    // An error record: code 7, empty body.
    const std::string err = words({7, 0});
    {
        client_id_rslt r;
        ASSERT_TRUE(decode(xdr_client_id_rslt, words({MMDB_NODATA}), &r));
        EXPECT_EQ(r.map, nullptr);
        EXPECT_EQ(r.err.code, 0);
        ASSERT_TRUE(decode(xdr_client_id_rslt, words({5}) + err, &r));
        EXPECT_EQ(r.err.code, 7);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_rslt), &r);
    }
    {
        volf_rslt r;
        ASSERT_TRUE(decode(xdr_volf_rslt, words({MMDB_OK}) + err, &r));
        EXPECT_EQ(r.err.code, 7);
        EXPECT_EQ(r.failed, nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volf_rslt), &r);
        // Another status carries the failed volumes: one id, no more.
        const std::string id(20, '\x11');
        ASSERT_TRUE(decode(xdr_volf_rslt, words({9}) + err + words({1}) + id + words({0}), &r));
        ASSERT_NE(r.failed, nullptr);
        EXPECT_EQ(r.failed->next, nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volf_rslt), &r);
        EXPECT_EQ(r.failed, nullptr);
    }
    {
        // A status the record does not list takes the error branch.
        ss_rslt r;
        ASSERT_TRUE(decode(xdr_ss_rslt, words({MMDB_NODATA}) + err, &r));
        EXPECT_EQ(r.list, nullptr);
        EXPECT_EQ(r.err.code, 7);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);
        // A first node without a record, then no more.
        ASSERT_TRUE(decode(xdr_ss_rslt, words({MMDB_OK, 1, 0, 0}), &r));
        ASSERT_NE(r.list, nullptr);
        EXPECT_EQ(r.list->ss, nullptr);
        EXPECT_EQ(r.list->next, nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);
    }
    {
        vol_rslt r;
        ASSERT_TRUE(decode(xdr_vol_rslt, words({MMDB_OK, 1, 0, 0}), &r));
        ASSERT_NE(r.list, nullptr);
        EXPECT_EQ(r.list->vol, nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_rslt), &r);
        ASSERT_TRUE(decode(xdr_vol_rslt, words({5}) + err, &r));
        EXPECT_EQ(r.list, nullptr);
        EXPECT_EQ(r.err.code, 7);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_rslt), &r);
    }
    {
        ssr_rslt r;
        ASSERT_TRUE(decode(xdr_ssr_rslt, words({MMDB_OK, 0, 2}), &r));
        EXPECT_EQ(r.cont, 2);
        backout_rslt b;
        ASSERT_TRUE(decode(xdr_backout_rslt, words({MMDB_OK, 3, 4}), &b));
        EXPECT_EQ(b.n1 * 10 + b.n2, 34);
    }
}

std::string text(const std::string &t)
{
    return words({static_cast<uint32_t>(t.size())}) + t + std::string((4 - t.size() % 4) % 4, '\0');
}

// Decodes the bytes to their last one and encodes the record again.
template <typename T>
std::function<bool(const std::string &, std::string *)> reads(bool_t (*proc)(XDR *, T *))
{
    return [proc](const std::string &bytes, std::string *again) {
        T r;
        const bool ok = decode(proc, bytes, &r) && encode(proc, &r, again);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &r);
        return ok;
    };
}

// Each status union reads the arm its status names, and a volume selection
// reads every field of its table through the closing number.
TEST(MmdbRecords, EachRecordReadsExactlyItsBytes)
{
    const std::string err = words({7, 0});
    const std::string id(20, '\x5a');
    const struct {
        const char *name;
        std::string bytes;
        std::function<bool(const std::string &, std::string *)> read;
    } rows[] = {
        {"volr ok", words({MMDB_OK, 0, 5}), reads(xdr_volr_rslt)},
        {"volr error", words({5}) + err, reads(xdr_volr_rslt)},
        {"ssid ok", words({MMDB_OK, 0}), reads(xdr_ssid_rslt)},
        {"ssid error", words({5}) + err, reads(xdr_ssid_rslt)},
        {"history ok", words({MMDB_OK, 0}), reads(xdr_history_rslt)},
        {"ssid refused", words({MMDB_OK, 1}) + id + err + words({0}), reads(xdr_ssid_rslt)},
        {"history entry",
         words({MMDB_OK, 1}) + id + words({0, 1, 2, 0, 3}) + text("a") + text("b") + text("c") +
             text("d") + words({0, 4, 0, 5, 0}),
         reads(xdr_history_rslt)},
        {"clone deletion", id + words({1, 0, 5, 1}) + id + words({0}), reads(xdr_ss_clone_del_lst)},
        {"history error", words({5}) + err, reads(xdr_history_rslt)},
        {"select vol",
         text("a") + text("bcde") + words({3, 4}) + text("fg") + words({5, 0, 6, 0, 7, 0, 8, 0}) +
             id + words({9}),
         reads(xdr_select_vol_info)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string again;
        EXPECT_TRUE(row.read(row.bytes, &again));
        EXPECT_EQ(again, row.bytes);
    }
}

TEST(MmdbRecords, HostileCountsRefusedBeforeAllocating)
{
    ssids_rslt r;
    EXPECT_FALSE(decode(xdr_ssids_rslt, words({MMDB_OK, 0x7FFFFFFF}), &r));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssids_rslt), &r);
    times64_t t;
    EXPECT_FALSE(decode(xdr_times64_t, words({0x20000000, 0, 0}), &t));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_times64_t), &t);
}

}  // namespace
