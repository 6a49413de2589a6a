// Client Direct recover through the session layer against the stand-in
// media daemon (qvrsimd: 76, 53 with the recover list of a "dfrlist" rule,
// 71 with the "device" rule, 54) and the stand-in devices: the stream
// decodes exactly the chunks' records and the XDR false, the byte count
// reaches 54, the kept session information is gone afterwards, a cloud
// recover holds the cloud recover lock until the stream is detached; the
// alternative paths, a clone's directory read through its stream; and
// Client Direct is tried only when it is on or the session says "DFA only",
// and never for a recover list of two save sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/tests/dfr_testfile.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/qvrsimd_mmd.h"

namespace {

std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

// Whether another thread can take m now (the lock is recursive for its holder).
bool free_elsewhere(qj_mutex *m)
{
    bool took = false;
    std::thread([&] {
        took = qj_mutex_trylock(m) == 0;
        if (took)
            qj_mutex_unlock(m);
    }).join();
    return took;
}

// Save set 42's recover list and its stream record on session 9 (with the
// session's attributes given), and the retrieval's reply.
struct Retrieval {
    rlist_t list{};
    char host[10] = "localhost";
    recstream_info rs{host, 5, 9, &list, nullptr};
    mmretrieve_reply reply{};
    explicit Retrieval(attr *attrs = nullptr)
    {
        qjui_create(&list.ssid, 1, 42);
        dfa_set_rs_info(9, &list, attrs);
    }
    Retrieval(const Retrieval &) = delete;
    Retrieval &operator=(const Retrieval &) = delete;
};

class DfrRoad : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        dfa_switches_reset();
    }
    void TearDown() override
    {
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
        dfa_switches_reset();
        DirectStandins::TearDown();
    }
    void start(const std::string &rules)
    {
        ASSERT_TRUE(proc_.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(proc_.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(proc_.start()) << proc_.error();
        handle_ = qvrsimd_test::mmd_handle(proc_, false);
        ASSERT_NE(handle_, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle_;
    }
    // The "dfrlist" rule of session 9 for a file with chunks.
    static std::string dfrlist(const std::string &path, const std::vector<clist_t> &chunks)
    {
        std::string rule = "dfrlist 9 " + path + " 1700000000 42";
        for (const clist_t &c : chunks)
            rule += " " + std::to_string(c.low) + " " + std::to_string(c.high);
        return rule + "\n";
    }

    qvrsimd_test::Proc proc_;
    mm_handle *handle_ = nullptr;
};

TEST_F(DfrRoad, EachDeviceKindRecoversExactlyTheChunks)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(7000, 1)};
    const dfrtest::Record b{"beta", dfrtest::noise(30000, 2)};
    const uint64_t at_b = 8192 + dfrtest::encode(a).size() + 4096;
    const dfrtest::SaveFile file(1 << 19, {{8192, a}, {at_b, b}});
    struct {
        const char *name;
        std::string device;  // the "device" rule, empty: the default disk device
        std::string path;    // the path the daemon names
        std::string disk;    // where the file lies here
        bool lock;           // concurrent recovers off: the cloud lock is held
        uint32_t kind;       // the record's device kind
    } rows[] = {
        {"disk", "", dir_ + "/local/ss", dir_ + "/local/ss", false, DEV_TYPE_ADV_FILE},
        {"appliance", "device Stovane zv1 /unit1 alice secret 262144\n", "/unit1/ss",
         dir_ + "/zv/hosts/zv1/fs/unit1/ss", false, DEV_TYPE_ZV},
        {"cloud", "device Skyvane gw1 /vol alice secret 0\n", "/ss", dir_ + "/sky/hosts/gw1/fs/ss",
         true, DEV_TYPE_SKV},
        // Concurrent recovers on: no cloud recover lock is needed.
        {"cloud, concurrent", "device Skyvane gw1 /vol alice secret 0\n", "/ss",
         dir_ + "/sky/hosts/gw1/fs/ss", false, DEV_TYPE_SKV},
        {"scale-out", "device Gridvane zv1 unit1 alice secret 262144 zv1\n", "/ss",
         dir_ + "/zv/hosts/zv1/fs/unit1/ss", false, DEV_TYPE_GS},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        dfa_switches_reset();
        if (row.lock)
            Dfa_concurrent_recover = 0;
        file.write(row.disk);
        start(row.device + dfrlist(row.path, file.chunks));
        attr *attrs = nullptr;
        attrlist_set(&attrs, "Gridvane capable", "Yes");
        Retrieval at(attrs);
        attrlist_free(attrs);
        ASSERT_NE(dfa_get_rs_attrs(9), nullptr);

        XDR *stream = nullptr;
        ASSERT_EQ(mm_retrieve_rs_info(handle_, 9, &at.rs, &stream), nullptr);
        ASSERT_NE(stream, nullptr);
        drfile_info_t *r = dfr_record_of(stream);
        ASSERT_NE(r, nullptr) << "not a Client Direct stream";
        EXPECT_EQ(dfr_handle(r).type, row.kind);
        EXPECT_EQ(Dfr_established, 1);
        EXPECT_EQ(get_qvr_t_varp()->dfa_recover, 1);
        EXPECT_EQ(dfa_get_rs_attrs(9), nullptr);  // forgotten once the stream is open
        if (row.lock) {
            ASSERT_NE(Dfa_skv_recover_lock, nullptr);
            EXPECT_FALSE(free_elsewhere(Dfa_skv_recover_lock));
        }
        dfrtest::Record got_a, got_b;
        ASSERT_TRUE(dfrtest::decode(stream, &got_a));
        ASSERT_TRUE(dfrtest::decode(stream, &got_b));
        bool_t more = TRUE;
        EXPECT_TRUE(__qjmo_xdr_bool(stream, &more));
        EXPECT_FALSE(more);
        EXPECT_EQ(dfrtest::sha256_of(dir_, dfrtest::reencode({got_a, got_b})),
                  file.ranges_sha256(row.disk));
        xdrimmediate_detach(stream);
        if (row.lock) {
            EXPECT_TRUE(free_elsewhere(Dfa_skv_recover_lock));
        }
        // 54's reports, the last with every byte of both chunks; the
        // daemon logs one-way calls as they arrive, so wait for it.
        const std::string total = "bcnt " +
                                  std::to_string(file.chunks[0].high + file.chunks[1].high);
        std::string log;
        for (int i = 0;
             i < 6000 && lines_with(log = proc_.read_file(QVRSIMD_MMD_LOG), total).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(lines_with(log, total).size(), 1u) << log;
        EXPECT_EQ(lines_with(log, "direct_setup 76").size(), 1u) << log;
        EXPECT_EQ(lines_with(log, "direct_retrieve 9").size(), 1u) << log;
        EXPECT_EQ(lines_with(log, "device_info_2").size(), 1u) << log;
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

// An attempt that fails on a device it reached (the named file is missing)
// lets go of the recover lock it took, with concurrent recovers off.
TEST_F(DfrRoad, AFailedAttemptLetsGoOfTheRecoverLock)
{
    struct {
        const char *name;
        std::string device;
        qj_mutex **lock;
    } rows[] = {
        {"appliance", "device Stovane zv1 /unit1 alice secret 262144\n", &Dfa_zv_recover_lock},
        {"cloud", "device Skyvane gw1 /vol alice secret 0\n", &Dfa_skv_recover_lock},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        dfa_switches_reset();
        Dfa_concurrent_recover = 0;
        start(row.device + dfrlist("/missing", {{0, 100, 0}}));
        Retrieval at;
        EXPECT_EQ(df_retrieve(9, &at.rs, handle_, &at.reply, nullptr), nullptr);
        EXPECT_EQ(Dfr_established, 0);
        ASSERT_NE(*row.lock, nullptr);
        EXPECT_TRUE(free_elsewhere(*row.lock));
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

// The file under the daemon's alternative paths: the appliance's second
// one when the named file is missing, a disk device's first that opens, and
// for a "Stovane" device in native-path mode only its local alternatives.
TEST_F(DfrRoad, AlternativePathsAreTriedInTurn)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(5000, 3)};
    const dfrtest::SaveFile file(1 << 16, {{4096, a}});
    const std::string local = dir_ + "/local/ss";
    const std::string zvfile = dir_ + "/zv/hosts/zv1/fs/unit1/ss";
    const std::string zvdev = "device Stovane zv1 /unit1 alice secret 262144\n";
    struct {
        const char *name;
        std::string rules;
        bool native;
        std::string opened;  // the record's path
        bool appliance;
    } rows[] = {
        {"appliance",
         zvdev + "altpath /unit1/unused\naltpath /unit1/ss\n" +
             dfrlist("/unit1/missing", file.chunks),
         false, "/unit1/ss", true},
        {"disk",
         "altpath " + dir_ + "/local/missing2\naltpath " + local + "\n" +
             dfrlist(dir_ + "/local/missing", file.chunks),
         false, local, false},
        {"native",
         zvdev + "altpath 127.0.0.1:/export/ss\naltpath " + local + "\n" +
             dfrlist("/unit1/ss", file.chunks),
         true, local, false},
    };
    file.write(local);
    file.write(zvfile);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        dfa_switches_reset();
        start(row.rules);
        attr *attrs = row.native ? attrlist_build("Native path only", "Yes", nullptr, nullptr)
                                 : nullptr;
        Retrieval at(attrs);
        attrlist_free(attrs);
        ASSERT_EQ(df_retrieve(9, &at.rs, handle_, &at.reply, nullptr), &at.reply);
        drfile_info_t *r = dfr_record_of(at.reply.stream);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->path ? r->path : ""), row.opened);
        EXPECT_EQ(r->appliance, row.appliance ? 1 : 0);
        dfrtest::Record got;
        ASSERT_TRUE(dfrtest::decode(at.reply.stream, &got));
        EXPECT_TRUE(got.payload == a.payload);
        xdrdfr_detach(at.reply.stream, nullptr);
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

// A clone's save set held as a directory: the caller's save-set stream is
// opened on it and read through without seeking, and closed at the detach.
struct FakeClone {
    dfr_clone_stream ops{};
    std::string data;
    size_t at = 0;
    std::string opened;
    int closes = 0;
    FakeClone()
    {
        ops.context = this;
        ops.open = [](dfr_clone_stream *s, const fsys_t *, const char *path, int32_t *fd) {
            static_cast<FakeClone *>(s->context)->opened = path;
            *fd = 77;
            return static_cast<errinfo *>(nullptr);
        };
        ops.read = [](dfr_clone_stream *s, void *buf, int64_t n, int64_t *got) {
            auto *c = static_cast<FakeClone *>(s->context);
            const size_t k = std::min<size_t>(static_cast<size_t>(n), c->data.size() - c->at);
            std::memcpy(buf, c->data.data() + c->at, k);
            c->at += k;
            *got = static_cast<int64_t>(k);
            return static_cast<errinfo *>(nullptr);
        };
        ops.close = [](dfr_clone_stream *s) {
            ++static_cast<FakeClone *>(s->context)->closes;
            return static_cast<errinfo *>(nullptr);
        };
    }
};

TEST_F(DfrRoad, ADirectoryIsReadThroughTheClonesStream)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(3000, 9)};
    FakeClone clone;
    clone.data = dfrtest::encode(a);
    const std::string ssdir = dir_ + "/local/ssdir";
    ASSERT_EQ(mkdir(ssdir.c_str(), 0755), 0);
    start(dfrlist(ssdir, {{0, clone.data.size(), 0}}));
    Retrieval at;
    ASSERT_EQ(df_retrieve(9, &at.rs, handle_, &at.reply, &clone.ops), &at.reply);
    EXPECT_EQ(clone.opened, ssdir);
    drfile_info_t *r = dfr_record_of(at.reply.stream);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stream_mode, 1);
    dfrtest::Record got;
    ASSERT_TRUE(dfrtest::decode(at.reply.stream, &got));
    EXPECT_TRUE(got.payload == a.payload);
    bool_t more = TRUE;
    EXPECT_TRUE(__qjmo_xdr_bool(at.reply.stream, &more));
    EXPECT_FALSE(more);
    xdrdfr_detach(at.reply.stream, &clone.ops);
    EXPECT_EQ(clone.closes, 1);
    EXPECT_EQ(clone.ops.is_open, 0);
}

// Whether Client Direct is tried at all: the daemon sees 76 only then.
// A proxy recover opens nothing: the record only describes the file, read
// without seeks, with the access mode its path names.
TEST_F(DfrRoad, AProxyRecoverOnlyDescribesItsFile)
{
    const struct {
        std::string path;
        int mode;
    } rows[] = {{"nfs1:/export/ss", AFTD_ACCESS_NFS}, {dir_ + "/local/ss", AFTD_ACCESS_LOCAL}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        dfa_switches_reset();
        start(dfrlist(row.path, {{0, 100, 0}}));
        attr *attrs = attrlist_build("Proxy DFA", "Yes", nullptr, nullptr);
        Retrieval at(attrs);
        attrlist_free(attrs);
        ASSERT_EQ(df_retrieve(9, &at.rs, handle_, &at.reply, nullptr), &at.reply);
        ASSERT_NE(at.reply.stream, nullptr);
        drfile_info_t *r = dfr_record_of(at.reply.stream);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->proxy, 1);
        EXPECT_EQ(r->fd, -1);
        EXPECT_EQ(r->stream_mode, 1);
        EXPECT_STREQ(r->path, row.path.c_str());
        ASSERT_EQ(dfr_handle(r).type, DEV_TYPE_ADV_FILE);
        EXPECT_EQ(r->disk->access_mode, row.mode);
        free_drfile_info_t(at.reply.stream, handle_, r);
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

TEST_F(DfrRoad, WhenClientDirectIsTried)
{
    struct {
        const char *name;
        bool off;       // switched off for the process
        bool dfa_only;  // the session's "DFA only" = "Yes"
        bool two_sets;  // the recover list names two save sets
        bool tried;
        bool image = false;  // a block-based image recover needing native paths
    } rows[] = {
        {"on", false, false, false, true},
        {"off", true, false, false, false},
        {"off but DFA only", true, true, false, true},
        {"two save sets", false, false, true, false},
        {"off but a native-path image recover", true, false, false, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        dfa_switches_reset();
        if (row.off)
            set_do_not_use_dfa(0);
        start("");
        rlist_t second{};
        rlist_t first{};
        first.next = row.two_sets ? &second : nullptr;
        char host[] = "localhost";
        recstream_info rs{host, 5, 9, &first, nullptr};
        attr *attrs = row.dfa_only ? attrlist_build("DFA only", "Yes", nullptr, nullptr) : nullptr;
        dfa_set_rs_info(9, nullptr, attrs);
        attrlist_free(attrs);
        get_qvr_t_varp()->bbr_image = get_qvr_t_varp()->bbr_native_paths = row.image ? 1 : 0;
        mmretrieve_reply reply{};
        // The daemon's file does not exist: no stream either way.
        EXPECT_EQ(df_retrieve(9, &rs, handle_, &reply, nullptr), nullptr);
        EXPECT_EQ(reply.stream, nullptr);
        EXPECT_EQ(Dfr_established, 0);
        EXPECT_EQ(dfa_get_rs_attrs(9), nullptr);
        const std::vector<std::string> setups = lines_with(proc_.read_file(QVRSIMD_MMD_LOG),
                                                           "direct_setup");
        EXPECT_EQ(setups.size(), row.tried ? 1u : 0u);
        if (row.image && !setups.empty()) {
            // Native paths only: the request asks for a Windows path.
            EXPECT_NE(proc_.read_file(QVRSIMD_MMD_LOG).find("Windows path needed"),
                      std::string::npos)
                << proc_.read_file(QVRSIMD_MMD_LOG);
        }
        get_qvr_t_varp()->bbr_image = get_qvr_t_varp()->bbr_native_paths = 0;
        mm_exit(&handle_);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc_.stop();
    }
}

}  // namespace
