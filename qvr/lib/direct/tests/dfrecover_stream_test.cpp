// The recover read stream over a save-set file on each device kind (local
// disk, the appliance stand-in, the cloud gateway stand-in): it decodes
// exactly the chunks' records, ends with the XDR false, spans chunks 4 KiB
// apart with one vector read, reads the appliance in 32 KiB multiples, and
// fails (with 164024) a file in the appliance's cloud tier.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/direct/tests/dfr_testfile.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/fsys/zv_ctable.h"

namespace {

std::vector<int> Posted;
std::mutex Posted_lock;
int keep_id(uint32_t, errinfo *e)
{
    std::lock_guard<std::mutex> g(Posted_lock);
    Posted.push_back(e ? e->structext.id : 0);
    return 1;
}

class DfrStream : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        Posted.clear();
        saved_post_ = qj_msg_data.post_func;
        msg_set_post_func(keep_id);
        saved_buf_ = Dfr_buf_sz;
    }
    void TearDown() override
    {
        msg_set_post_func(saved_post_);
        Dfr_buf_sz = saved_buf_;
        DirectStandins::TearDown();
    }

    // Where the kind keeps the file: path for the device, path on disk.
    std::pair<std::string, std::string> place(uint32_t type)
    {
        switch (type) {
        case DEV_TYPE_ZV:
            return {"/unit1/ss", dir_ + "/zv/hosts/zv1/fs/unit1/ss"};
        case DEV_TYPE_SKV:
            return {"/ss", dir_ + "/sky/hosts/gw1/fs/ss"};
        default:
            return {dir_ + "/local/ss", dir_ + "/local/ss"};
        }
    }

    // A record open on the file as the set-up leaves it.
    drfile_info_t *open_record(uint32_t type, const std::vector<clist_t> &chunks)
    {
        if (type == DEV_TYPE_ZV)
            Dfr_buf_sz = Dfr_buf_sz / 32768 * 32768;
        drfile_info_t *r = dfr_record_new();
        if (!r)
            return nullptr;
        auto *l = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
        l->chunks = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
        l->chunks->rc_list.rc_len = static_cast<uint32_t>(chunks.size());
        l->chunks->rc_list.rc_val = static_cast<clist_t *>(
            calloc(chunks.size() + 1, sizeof(clist_t)));
        std::copy(chunks.begin(), chunks.end(), l->chunks->rc_list.rc_val);
        l->savetime = 1700000000;
        r->rlist = l;
        r->chunk_list = l->chunks;
        r->position = static_cast<int64_t>(chunks.empty() ? 0 : chunks[0].low);
        if (type == DEV_TYPE_ZV) {
            r->appliance = 1;
            r->zv = new zvinfo{};
            r->zv->host = strdup("zv1");
            r->zv->devpath = strdup("/unit1");
            r->zv->storage_unit = strdup("/unit1");
            r->zv->user = strdup("alice");
            r->zv->password = strdup("secret");
            EXPECT_EQ(zv_connection_init(r->zv, 0x1000000, 255, 0, 1, 0, 1, 0), nullptr);
        } else if (type == DEV_TYPE_SKV) {
            r->cloud = 1;
            r->stream_mode = 1;
            r->skv = new skvinfo{};
            r->skv->host = strdup("gw1");
            r->skv->user = strdup("alice");
            r->skv->password = strdup("secret");
            EXPECT_EQ(skv_connection_init(r->skv), nullptr);
        } else {
            r->disk = new aftdinfo{};
        }
        r->connected = type != DEV_TYPE_ADV_FILE;
        const fsys_t h = dfr_handle(r);
        EXPECT_EQ(fsys_open(&h, place(type).first.c_str(), O_RDONLY, 0600, 0, &r->fd), nullptr);
        if (type == DEV_TYPE_ADV_FILE) {
            EXPECT_EQ(fsys_lseek(&h, 0, r->fd, r->position, SEEK_SET), r->position);
        }
        return r;
    }

    msg_post_func_t saved_post_ = nullptr;
    uint64_t saved_buf_ = 0;
};

TEST_F(DfrStream, TwoChunksDecodeExactlyThemAndEndWithFalse)
{
    const dfrtest::Record a{"alpha", std::string(3000, 'a')};
    const dfrtest::Record b{"beta", dfrtest::noise(20000, 7)};
    const uint64_t at_a = 65536;
    const uint64_t at_b = at_a + dfrtest::encode(a).size() + 4096;  // 4 KiB apart
    const dfrtest::SaveFile file(1 << 20, {{at_a, a}, {at_b, b}});
    for (uint32_t type : {DEV_TYPE_ADV_FILE, DEV_TYPE_ZV, DEV_TYPE_SKV}) {
        SCOPED_TRACE(fsys_dev_type_name(type));
        file.write(place(type).second);
        std::remove((dir_ + "/zv/calls.log").c_str());
        drfile_info_t *r = open_record(type, file.chunks);
        ASSERT_NE(r, nullptr);
        const uint64_t reads = Dfr_num_reads;
        dfrtest::Record got_a, got_b;
        ASSERT_TRUE(dfrtest::decode(&r->stream, &got_a));
        ASSERT_TRUE(dfrtest::decode(&r->stream, &got_b));
        EXPECT_EQ(got_a.name, "alpha");
        EXPECT_EQ(got_b.name, "beta");
        bool_t more = TRUE;
        EXPECT_TRUE(__qjmo_xdr_bool(&r->stream, &more));  // 00 00 00 00
        EXPECT_FALSE(more);
        EXPECT_FALSE(__qjmo_xdr_bool(&r->stream, &more));  // nothing after it
        EXPECT_EQ(Dfr_num_reads - reads, 1u);              // both chunks in one read
        EXPECT_EQ(r->bytes, file.chunks[0].high + file.chunks[1].high);
        EXPECT_EQ(dfrtest::sha256_of(dir_, dfrtest::reencode({got_a, got_b})),
                  file.ranges_sha256(place(type).second));
        if (type == DEV_TYPE_ZV) {
            const auto calls = zv_calls("zvp_read ");
            ASSERT_FALSE(calls.empty());
            for (const std::string &c : calls) {
                unsigned fd = 0;
                unsigned long long count = 0, offset = 0;
                ASSERT_EQ(sscanf(c.c_str(), "zvp_read %u %llu %llu", &fd, &count, &offset), 3);
                EXPECT_EQ(count % 32768, 0u) << c;
            }
        }
        xdrdfr_detach(&r->stream, nullptr);
    }
}

// Large requests bypass the buffer; the appliance still reads whole pages.
TEST_F(DfrStream, ALargeRecordIsReadStraightIntoTheCallersMemory)
{
    const dfrtest::Record big{"big", dfrtest::noise(1500000, 3)};
    const dfrtest::SaveFile file(1700000, {{4096, big}});
    for (uint32_t type : {DEV_TYPE_ADV_FILE, DEV_TYPE_ZV}) {
        SCOPED_TRACE(fsys_dev_type_name(type));
        file.write(place(type).second);
        std::remove((dir_ + "/zv/calls.log").c_str());
        drfile_info_t *r = open_record(type, file.chunks);
        ASSERT_NE(r, nullptr);
        dfrtest::Record got;
        ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
        EXPECT_TRUE(got.payload == big.payload);
        bool_t more = TRUE;
        EXPECT_TRUE(__qjmo_xdr_bool(&r->stream, &more));
        EXPECT_FALSE(more);
        for (const std::string &c : zv_calls("zvp_read ")) {
            unsigned long long count = 0;
            ASSERT_EQ(sscanf(c.c_str(), "zvp_read %*u %llu", &count), 1);
            EXPECT_EQ(count % 32768, 0u) << c;
        }
        xdrdfr_detach(&r->stream, nullptr);
    }
}

TEST_F(DfrStream, EndOfDataAndRequestsPastAChunk)
{
    const dfrtest::SaveFile file(8192, {});
    file.write(place(DEV_TYPE_ADV_FILE).second);
    struct {
        uint32_t want;
        bool answer;  // something returned
        int avail;    // *len
    } rows[] = {{4, true, 0}, {8, false, 0}, {0, true, 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.want);
        drfile_info_t *r = open_record(DEV_TYPE_ADV_FILE, {{100, 100, 0}});
        ASSERT_NE(r, nullptr);
        char buf[256];
        int len = -1;
        // The request crosses the chunk's end.
        EXPECT_EQ(get_dfr_buffer(&r->stream, buf, 200, nullptr, &len), nullptr);
        ASSERT_NE(get_dfr_buffer(&r->stream, buf, 100, nullptr, &len), nullptr);
        EXPECT_EQ(std::string(buf, 100), file.bytes.substr(100, 100));
        std::memset(buf, 0x5a, sizeof buf);
        char *p = get_dfr_buffer(&r->stream, row.want ? buf : nullptr, row.want, nullptr, &len);
        EXPECT_EQ(p != nullptr, row.answer);
        EXPECT_EQ(len, row.avail);
        if (p) {
            EXPECT_EQ(std::string(p, 4), std::string(4, '\0'));
        }
        xdrdfr_detach(&r->stream, nullptr);
    }
}

// The session moves the stream to the next list's chunks (df_read).
TEST_F(DfrStream, ANewChunkListContinuesTheStream)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(500, 4)};
    const dfrtest::Record b{"beta", dfrtest::noise(900, 5)};
    const dfrtest::SaveFile file(1 << 16, {{40000, a}, {1000, b}});  // b lies before a
    file.write(place(DEV_TYPE_ADV_FILE).second);
    drfile_info_t *r = open_record(DEV_TYPE_ADV_FILE, {file.chunks[0]});
    ASSERT_NE(r, nullptr);
    dfrtest::Record got;
    ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
    EXPECT_EQ(got.name, "alpha");
    clist_t next = file.chunks[1];
    rchnk_t chunk{{1, &next}, nullptr};
    rlist_t list{&chunk, 1700000000, {}, 0, nullptr};
    ASSERT_EQ(df_read(&r->stream, &list), nullptr);
    next.low = 0;  // the stream keeps its own copy
    ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
    EXPECT_EQ(got.name, "beta");
    EXPECT_TRUE(got.payload == b.payload);
    bool_t more = TRUE;
    EXPECT_TRUE(__qjmo_xdr_bool(&r->stream, &more));
    EXPECT_FALSE(more);
    xdrdfr_detach(&r->stream, nullptr);
    // Any other stream is refused and left alone.
    XDR other{};
    errinfo *e = df_read(&other, &list);
    EXPECT_NE(e, nullptr);
    msg_free(e);
    xdrdfr_detach(&other, nullptr);
}

// A list handed over mid-list starts at its own first chunk, wherever the
// stream stood in the list it replaces.
TEST_F(DfrStream, AListHandedOverMidListStartsAtItsFirstChunk)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(500, 6)};
    const dfrtest::Record b{"beta", dfrtest::noise(700, 7)};
    const dfrtest::Record c{"gamma", dfrtest::noise(900, 8)};
    const dfrtest::SaveFile file(1 << 16, {{1000, a}, {20000, b}, {40000, c}});
    file.write(place(DEV_TYPE_ADV_FILE).second);
    drfile_info_t *r = open_record(DEV_TYPE_ADV_FILE, {file.chunks[0], file.chunks[1]});
    ASSERT_NE(r, nullptr);
    dfrtest::Record got;
    ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
    ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
    EXPECT_EQ(got.name, "beta");
    clist_t next = file.chunks[2];
    rchnk_t chunk{{1, &next}, nullptr};
    rlist_t list{&chunk, 1700000000, {}, 0, nullptr};
    ASSERT_EQ(df_read(&r->stream, &list), nullptr);
    ASSERT_TRUE(dfrtest::decode(&r->stream, &got));
    EXPECT_EQ(got.name, "gamma");
    EXPECT_TRUE(got.payload == c.payload);
    xdrdfr_detach(&r->stream, nullptr);
}

TEST_F(DfrStream, ApplianceFileInTheCloudTierFailsWith164024)
{
    const dfrtest::Record a{"alpha", std::string(1000, 'a')};
    const dfrtest::SaveFile file(65536, {{0, a}});
    file.write(place(DEV_TYPE_ZV).second);
    put("zv/cloud", place(DEV_TYPE_ZV).second + "\n");
    drfile_info_t *r = open_record(DEV_TYPE_ZV, file.chunks);
    ASSERT_NE(r, nullptr);
    dfrtest::Record got;
    EXPECT_FALSE(dfrtest::decode(&r->stream, &got));
    EXPECT_NE(std::find(Posted.begin(), Posted.end(), 164024), Posted.end());
    EXPECT_NE(std::find(Posted.begin(), Posted.end(), 97988), Posted.end());
    xdrdfr_detach(&r->stream, nullptr);
}

// A record released before it opened anything closes nothing (and says no
// close failed) and unlocks no recover lock another recover holds; a list
// without chunks hands the stream its end.
TEST_F(DfrStream, AFreshRecordReleasesOnlyWhatItHolds)
{
    qj_mutex *saved = Dfa_zv_recover_lock;
    qj_mutex *lock = saved ? saved : qj_mutex_new();
    ASSERT_NE(lock, nullptr);
    Dfa_zv_recover_lock = lock;
    ASSERT_EQ(qj_mutex_lock(lock), 0);
    drfile_info_t *r = dfr_record_new();
    ASSERT_NE(r, nullptr);
    rchnk_t none{{0, nullptr}, nullptr};
    rlist_t list{&none, 1700000000, {}, 0, nullptr};
    EXPECT_EQ(df_read(&r->stream, &list), nullptr);
    bool_t more = TRUE;
    EXPECT_TRUE(__qjmo_xdr_bool(&r->stream, &more));
    EXPECT_FALSE(more);
    xdrdfr_detach(&r->stream, nullptr);
    EXPECT_TRUE(Posted.empty());
    int other = 0;
    std::thread([&] {
        other = qj_mutex_trylock(lock);
        if (other == 0)
            qj_mutex_unlock(lock);
    }).join();
    EXPECT_NE(other, 0);
    qj_mutex_unlock(lock);
    Dfa_zv_recover_lock = saved;
    if (!saved)
        qj_mutex_destroy(lock);
}

}  // namespace
