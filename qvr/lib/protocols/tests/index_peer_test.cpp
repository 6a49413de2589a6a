// The index daemon's multi-key lookup request and reply as rpcgen's filters
// over libtirpc read them, from a .x written from the record tables: they
// must take every byte we write, see the same values and write the same
// bytes again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> out(1 << 20);
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    out.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return {out.begin(), out.end()};
}

// The peer's description line; its re-encoding must equal the input.
std::string peer(const char *kind, const std::string &bytes)
{
    const std::string dir = testutil::make_temp_dir("indexxdr");
    FILE *fp = std::fopen((dir + "/in").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
    int status = 0;
    const std::string out =
        testutil::run_output(std::string(INDEXXDR) + " " + kind + " < " + dir + "/in", &status);
    testutil::remove_tree(dir);
    EXPECT_EQ(status, 0) << kind;
    const size_t nl = out.find('\n');
    if (nl == std::string::npos)
        return "no output";
    EXPECT_EQ(out.substr(nl + 1), bytes) << "rpcgen encodes other bytes";
    return out.substr(0, nl);
}

qvrfx6_qtime at(int32_t match, int64_t t, int64_t b = 0, int64_t e = 0)
{
    qvrfx6_qtime q{};
    q.match = match;
    q.time = t;
    q.range = {b, e};
    return q;
}

TEST(IndexPeer, MultiKeyRequestsReadAsTheTablesSay)
{
    char handle[] = "\x01\x02\x03\x04\x05";
    fileid fid{3, const_cast<char *>("\xAA\xBB\xCC")};
    qvrfx6_filter_key keys[3] = {};
    keys[0] = {LOOKUP_KEY_PATH, const_cast<char *>("/data/a b"), nullptr};
    keys[1] = {LOOKUP_KEY_FID, nullptr, &fid};
    keys[2] = {LOOKUP_KEY_FID, nullptr, nullptr};
    qvrfx6_qtime times[3] = {at(0, 0), at(1, 1700000000), at(8, 0, -5, 0x100000000LL)};
    qvrfx_last cursor{};
    for (int i = 0; i < 32; ++i)
        cursor.bytes[i] = static_cast<char>(i);

    struct Case {
        const char *name;
        qvrfx6_lookup_keys keys;
        uint32_t ntimes;
        qvrfx_last *cursor;
        const char *want;
    };
    const Case cases[] = {
        {"key list",
         {LOOKUP_KEYLIST, {3, keys}, LOOKUP_RET_LATEST, 0, 0},
         3,
         &cursor,
         "handle=0102030405 ns=4 type=1 ret=2 path=/data/a b fid=aabbcc fid=- limit=100 t0 "
         "t1:1700000000 t8:-5-4294967296 "
         "cursor=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        {"prefix",
         {LOOKUP_PREFIX, {1, keys}, 0, 1, 1},
         1,
         nullptr,
         "handle=0102030405 ns=4 type=2 level=1 comp=1 path=/data/a b limit=100 t0 cursor=-"},
        {"no key",
         {LOOKUP_NOKEY, {0, nullptr}, 0, 0, 0},
         0,
         nullptr,
         "handle=0102030405 ns=4 type=3 limit=100 cursor=-"},
    };
    for (const Case &c : cases) {
        QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args a{};
        a.handle = {5, handle};
        a.query.name_space = 4;
        a.query.keys = c.keys;
        a.query.limit = 100;
        a.query.times = {c.ntimes, times};
        a.cursor = c.cursor;
        EXPECT_EQ(peer("args", encode(xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args, &a)), c.want)
            << c.name;
    }
}

TEST(IndexPeer, MultiKeyRepliesReadAsTheTablesSay)
{
    char *name = const_cast<char *>("nsrndmp");
    idasm id2{const_cast<char *>("-x"), nullptr};
    idasm id1{const_cast<char *>("uasm"), &id2};
    asmrec ar{&id1, &name, nullptr};
    idxrec6 r1{};
    r1.sr_id = 0x1122334455667788ull;
    r1.sr_size = 4096;
    r1.sr_savetime = 1700000000;
    r1.sr_appid = 1;
    r1.sr_filename = const_cast<char *>("/data/a");
    r1.sr_fid = {2, const_cast<char *>("\x01\x02")};
    r1.sr_ar = &ar;
    r1.sr_catype = 0x12041952;
    r1.sr_cattr = {3, const_cast<char *>("c\0a")};
    idxrec6 r2{};
    r2.sr_savetime = -1;
    r2.sr_filename = const_cast<char *>("/b");
    idxrec6p recs[3] = {&r1, nullptr, &r2};

    errinfo *err = msg_create(93899, 55000, "no entry\n");
    ASSERT_NE(err, nullptr);
    qvrfx6_one_lookup_res per[2] = {};
    per[0].status = 0;
    per[0].records = {3, recs};
    per[1].status = 1;
    per[1].err = *err;
    qvrfx_last cursor{};
    std::memset(cursor.bytes, 0x5A, sizeof cursor.bytes);

    qvrfx6_multi_lookup_res ok{};
    ok.status = 0;
    ok.cursor = &cursor;
    ok.results = {2, per};
    std::string fives;
    for (int i = 0; i < 32; ++i)
        fives += "5a";
    EXPECT_EQ(peer("res", encode(xdr_qvrfx6_multi_lookup_res, &ok)),
              "status=0 cursor=" + fives +
                  " {0 [1234605616436508552 4096 1700000000 1 /data/a 0102"
                  " ar=(uasm,-x|nsrndmp) 0x12041952 630061] [-] [0 0 -1 0 /b  ar= 0x0 ]}"
                  " {1 code=55000}");

    qvrfx6_multi_lookup_res failed{};
    failed.status = 1;
    failed.err = *err;
    EXPECT_EQ(peer("res", encode(xdr_qvrfx6_multi_lookup_res, &failed)), "status=1 code=55000");
    err_free(err);
}

}  // namespace
