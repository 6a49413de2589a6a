// The plex backup's pieces without a server: the extent list file's bytes
// and its damaged forms, the session request an emitter builds, the image
// identity file, the plex record over a pipe, the channel's save set names,
// and a chain of four plex images built by the emitter's backup object over
// a volume file, synthesised on the appliance stand-in into one full image
// that qemu-img converts back to the volume's used bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/blockbased/save/mbs_synth.h"
#include "backup/blockbased/save/plex_emitter.h"
#include "backup/blockbased/save/plex_mbs.h"
#include "backup/blockbased/save/session_mgr.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/text/qjdateexpr.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/direct_standins.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

constexpr int64_t kMiB = 1 << 20;

std::wstring W(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

class PlexFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_temp_dir("blkplex"); }
    void TearDown() override { testutil::remove_tree(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string dir_;
};

std::string le32(int32_t v)
{
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

TEST_F(PlexFiles, ExtentListFileBytesAndRoundTrip)
{
    EXPECT_FALSE(WriteExtentListFile({}, W(path("none")).c_str()));
    EXPECT_NE(access(path("none").c_str(), F_OK), 0);
    EXPECT_FALSE(WriteExtentListFile(L({{0, 1}}), nullptr));

    ExtentList two = L({{4096, 8192}, {1ll << 40, 65536}});
    two[1].reserved1 = 7;
    // A longer earlier file of the name: the new one is exactly 52 bytes.
    put("list", std::string(400, 'x'));
    ASSERT_TRUE(WriteExtentListFile(two, W(path("list")).c_str()));
    std::string bytes = testutil::read_file(path("list"));
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    EXPECT_EQ(le(p + 4, 8), 4096u);
    EXPECT_EQ(le(p + 12, 8), 8192u);
    EXPECT_EQ(le(p + 28, 8), 1ull << 40);
    EXPECT_EQ(le(p + 44, 4), 7u);
    std::unique_ptr<StreamExtentList> back(ReadExtentListFile(W(path("list")).c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 2);
    EXPECT_EQ(text_of(back->extents), text_of(two));
    EXPECT_EQ(back->extents[1].reserved1, 7u);

    // A list of more than one 64 KiB piece goes through whole.
    ExtentList many;
    for (int i = 0; i < 6000; ++i)
        many.push_back(StreamExtent{i * 8192ll, 4096, 0, 0});
    StreamExtentList held(0);
    held.extents = many;
    held.count = 6000;
    ASSERT_TRUE(held.WriteToFile(W(path("many")).c_str()));
    std::unique_ptr<StreamExtentList> many_back(ReadExtentListFile(W(path("many")).c_str()));
    ASSERT_NE(many_back, nullptr);
    EXPECT_EQ(text_of(many_back->extents), text_of(many));
}

TEST_F(PlexFiles, DamagedExtentListFilesFail)
{
    EXPECT_EQ(ReadExtentListFile(nullptr), nullptr);
    EXPECT_EQ(ReadExtentListFile(W(path("missing")).c_str()), nullptr);
    const std::string record(24, '\x01');
    struct Row {
        const char *name;
        std::string bytes;
        const char *thrown;
    } rows[] = {
        {"short header", std::string("\x01\x00\x00", 3), "QjStream::Read error"},
        {"three claimed, two held", le32(3) + record + record, "<plain>"},
        {"negative count", le32(-1) + record, "<plain>"},
        {"count far beyond the file", le32(0x7FFFFFFF) + record, "<plain>"},
    };
    for (const Row &row : rows) {
        put("bad", row.bytes);
        // The count is held against the file before anything is allocated.
        EXPECT_EQ(thrown_text([&] {
                      try {
                          delete ReadExtentListFile(W(path("bad")).c_str());
                      } catch (const std::bad_alloc &) {
                          throw std::runtime_error("allocated for the count");
                      }
                  }),
                  row.thrown)
            << row.name;
    }
    put("empty list", le32(0));
    std::unique_ptr<StreamExtentList> none(ReadExtentListFile(W(path("empty list")).c_str()));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
}

TEST(PlexSession, RequestWithAndWithoutPolicy)
{
    EXPECT_EQ(CreateBackupSessionInfo(nullptr, "c", "/", nullptr, 1, nullptr, nullptr, nullptr,
                                      nullptr),
              nullptr);
    EXPECT_EQ(CreateBackupSessionInfo("s", "c", nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                                      nullptr),
              nullptr);

    // A present but empty policy name: pool and a retention one year out.
    BackupSessionInfo *info = CreateBackupSessionInfo("srv", "cli", "/data", "Pool A", 1, "42", "",
                                                      "wf", "act");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->backup_type, 1);
    {
        CQXBackupSessionMgr manager(info, "4711:vol");
        const time_t before = qvr_getdate("1 year");
        EXPECT_EQ(manager.PrepareSession(), nullptr);
        const time_t after = qvr_getdate("1 year");
        const qxp_backup_request &r = manager.Request();
        EXPECT_STREQ(r.server, "srv");
        EXPECT_STREQ(r.client, "cli");
        EXPECT_STREQ(r.ssname, "/data");
        EXPECT_EQ(r.type, 1u);
        EXPECT_EQ(r.level, 1u);
        EXPECT_EQ(r.has_policy, 0u);
        EXPECT_STREQ(r.pool, "Pool A");
        EXPECT_EQ(r.policy, nullptr);
        EXPECT_GE(static_cast<time_t>(r.retention), before);
        EXPECT_LE(static_cast<time_t>(r.retention), after);
        EXPECT_STREQ(r.preferred_volume_id, "4711:vol");
        ASSERT_NE(r.params, nullptr);
        EXPECT_EQ(r.params->head, nullptr);
        EXPECT_FALSE(manager.SessionOpen());
    }
    FreeBackupSessionInfo(info);

    info = CreateBackupSessionInfo("srv", "cli", "/data", "Pool A", 1, "42", "Gold", nullptr,
                                   nullptr);
    ASSERT_NE(info, nullptr);
    CQXBackupSessionMgr manager(info, "4711:vol");
    manager.PrepareSession();
    const qxp_backup_request &r = manager.Request();
    EXPECT_EQ(r.has_policy, 1u);
    EXPECT_STREQ(r.policy, "Gold");
    EXPECT_STREQ(r.jobid_str, "42");
    EXPECT_EQ(r.pool, nullptr);
    EXPECT_EQ(r.retention, 0u);

    // No session is open in this thread: the library's refusal comes back
    // as 6211 with its text, and the manager's state stays.
    errinfo *e = manager.EndSession();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 6211);
    EXPECT_NE(std::string(e->text ? e->text : ""), "");
    EXPECT_FALSE(manager.SessionOpen());
    msg_free(e);
    FreeBackupSessionInfo(info);
    FreeBackupSessionInfo(nullptr);
}

TEST_F(PlexFiles, ImageIdentityFileForm)
{
    std::unique_ptr<VhdxImageIdentity> first(VhdxImageIdentity::CreateNew());
    std::unique_ptr<VhdxImageIdentity> other(VhdxImageIdentity::CreateNew());
    EXPECT_NE(first->image_guid, other->image_guid);
    ASSERT_TRUE(WriteIdentityFile(*first, path("id").c_str()));
    std::string bytes = testutil::read_file(path("id"));
    ASSERT_EQ(bytes.size(), 1024u);
    // No parent: zero parent GUID, has parent 0, empty path, zeros to the end.
    EXPECT_EQ(bytes.substr(16), std::string(1024 - 16, '\0'));

    std::unique_ptr<VhdxImageIdentity> child(
        VhdxImageIdentity::CreateChild(first->image_guid, L"..\\..\\45\\23\\ssid"));
    uint8_t buffer[1024];
    child->Write(buffer, 0);
    EXPECT_EQ(le(buffer + 32, 4), 1u);
    EXPECT_EQ(buffer[36], '.');
    EXPECT_EQ(buffer[37], 0);
    EXPECT_EQ(buffer[38], '.');
    for (int i = 548; i < 1024; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    std::unique_ptr<VhdxImageIdentity> parsed(VhdxImageIdentity::Parse(buffer, 0));
    EXPECT_EQ(parsed->image_guid, child->image_guid);
    EXPECT_EQ(parsed->parent_guid, first->image_guid);
    EXPECT_EQ(parsed->has_parent, 1u);
    EXPECT_EQ(parsed->parent_path, L"..\\..\\45\\23\\ssid");

    // A path of 300 units keeps 256 of them and still ends in zeros.
    std::unique_ptr<VhdxImageIdentity> longer(
        VhdxImageIdentity::CreateChild(first->image_guid, std::wstring(300, L'a')));
    longer->Write(buffer, 0);
    std::unique_ptr<VhdxImageIdentity> cut(VhdxImageIdentity::Parse(buffer, 0));
    EXPECT_EQ(cut->parent_path, std::wstring(256, L'a'));
    put("short id", std::string(100, '\0'));
    EXPECT_EQ(ReadIdentityFile(path("short id").c_str()), nullptr);
}

// True when the portability object table's slot is free: the table hands
// out its lowest free slot, so fresh events reach it before any later one.
bool table_slot_is_free(int32_t slot)
{
    std::vector<qj_event *> fresh;
    bool reached = false;
    while (qj_event *e = qj_event_new()) {
        fresh.push_back(e);
        if (e->head.slot >= slot) {
            reached = e->head.slot == slot;
            break;
        }
    }
    for (qj_event *e : fresh)
        qj_event_destroy(e);
    return reached;
}

TEST(PlexChannel, RecordOverThePipeAndSaveSetNames)
{
    struct Row {
        int synthesis, index;
        const char *name;
    } rows[] = {{0, 0, "/data"},
                {0, 1, "<1>/data"},
                {0, 2, "<2>/data"},
                {1, 0, "<1>/data"},
                {1, 3, "<4>/data"}};
    for (const Row &row : rows) {
        EmitterChannel *c = EmitterChannel::Create();
        c->plex_index = row.index;
        ASSERT_TRUE(EmitterChannel::Init(c, "srv", "cli", nullptr, "/data", "v", row.synthesis));
        EXPECT_STREQ(c->save_set_name, row.name);
        EXPECT_EQ(c->in_progress, 1);
        EmitterChannel::Free(c);
    }
    EmitterChannel *c = EmitterChannel::Create();
    ASSERT_TRUE(EmitterChannel::Init(c, "srv", "cli", nullptr, "/data", "v", 0));
    PlexRecord *sent = PlexRecord::Create(0, 2, 2, "/data", "4711:vol", "/dev/vg0/snap", "/tmp/i",
                                          "/tmp/e");
    ASSERT_TRUE(xdr_plex_record(&c->director_writer, sent));
    ASSERT_TRUE(XDR_CONTROL(&c->director_writer, XDR_CTL_FLUSH, nullptr));
    ASSERT_TRUE(EmitterChannel::OpenEmitterReader(c));
    auto *got = static_cast<PlexRecord *>(calloc(1, sizeof(PlexRecord)));
    ASSERT_TRUE(xdr_plex_record(&c->emitter_reader, got));
    EXPECT_EQ(got->plex_number, 2);
    EXPECT_EQ(got->started, 2);
    EXPECT_STREQ(got->volume_path, "/dev/vg0/snap");
    EXPECT_STREQ(got->extent_list_path, "/tmp/e");
    EXPECT_STREQ(got->reserved, "");
    PlexRecord::Free(got);
    PlexRecord::Free(sent);
    // Both events leave the object table with the channel.
    const int32_t ready = c->ready_event->head.slot, go = c->go_event->head.slot;
    EmitterChannel::Free(c);
    EXPECT_TRUE(table_slot_is_free(ready));
    EXPECT_TRUE(table_slot_is_free(go));
}

// A thread the system refuses (its user may run no more tasks) is neither
// kept nor reported started: the director would wait for its spawn for ever.
TEST(PlexChannel, ThreadTheSystemRefusesIsNotStarted)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one{1, 1};
        if ((geteuid() == 0 && setuid(65534) != 0) || setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(3);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        EmitterChannel *c = EmitterChannel::Create();
        const bool started = EmitterChannel::StartThread(c,
                                                         [](void *) -> void * { return nullptr; });
        _exit(started ? 1 : c->thread ? 2 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no task limit could be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported started, 2: kept";
}

// Our filter against rpcgen's over Debian's libtirpc, both ways.
TEST_F(PlexFiles, RecordBytesEqualRpcgens)
{
    int status = -1;
    const std::string theirs = testutil::run_output(std::string(PLEXRECXDR) + " encode", &status);
    ASSERT_EQ(status, 0);
    PlexRecord *r = PlexRecord::Create(0, 3, 3, "/data", "4711:vol", "/dev/vg0/snap;x",
                                       "/qvr/tmp/1_2_plex_template_{a}.vhdx_temp",
                                       "/qvr/tmp/1_2_plex_{a}.extents");
    std::vector<char> buf(4096);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_plex_record(&x, r));
    const std::string ours(buf.data(), XDR_GETPOS(&x));
    EXPECT_EQ(ours, theirs);
    put("ours", ours);
    EXPECT_EQ(testutil::run_output(std::string(PLEXRECXDR) + " decode < " + path("ours"), &status),
              "op=0 plex=3 started=3 name=/data volid=4711:vol path=/dev/vg0/snap;x "
              "id=/qvr/tmp/1_2_plex_template_{a}.vhdx_temp ext=/qvr/tmp/1_2_plex_{a}.extents "
              "res=\n");
    EXPECT_EQ(status, 0);
    PlexRecord::Free(r);
    // A zero byte inside a text would make it another, shorter path.
    std::string inner = ours;
    inner[16 + 2] = '\0';
    auto *cut = static_cast<PlexRecord *>(calloc(1, sizeof(PlexRecord)));
    __qjmo_xdrmem_create(&x, inner.data(), static_cast<int>(inner.size()), XDR_DECODE);
    EXPECT_FALSE(xdr_plex_record(&x, cut));
    PlexRecord::Free(cut);
    // A text longer than any path is refused, not allocated.
    std::string huge = theirs.substr(0, 12) + std::string("\x7f\xff\xff\xff", 4);
    auto *back = static_cast<PlexRecord *>(calloc(1, sizeof(PlexRecord)));
    __qjmo_xdrmem_create(&x, huge.data(), static_cast<int>(huge.size()), XDR_DECODE);
    EXPECT_FALSE(xdr_plex_record(&x, back));
    PlexRecord::Free(back);
}

// ---- a chain of plex images through the emitter's backup object ----

// The appliance stand-in, the save context of a Client Direct save on it,
// and a 64 MiB volume file of random bytes.
class PlexChain : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        t_ = get_qvr_t_varp();
        saved_ssid_ = t_->sc.qvr_ssid;
        volume_ = dir_ + "/local/volume";
        std::string bytes(static_cast<size_t>(kSize), '\0');
        std::mt19937 random(7);
        for (char &b : bytes)
            b = static_cast<char>(random());
        std::ofstream(volume_, std::ios::binary) << bytes;
        volume_bytes_ = bytes;
    }
    void TearDown() override
    {
        if (auto *d = dfa_get_dfile(t_)) {
            zv_connection_fini(d->zv);
            free_dfile_info_t(&t_->sc, d);
        }
        t_->dfa_save = 0;
        t_->sc.sc_xdr.x_public = nullptr;
        t_->sc.qvr_ssid = saved_ssid_;
        DirectStandins::TearDown();
    }
    std::string unit(const std::string &name) const
    {
        return dir_ + "/zv/hosts/zv1/fs/unit1/" + name;
    }

    // One plex as an emitter saves it: the director's record over the
    // channel, then the image through an XDR stream into the plex's file.
    // The identity file is left holding the next image's identity.
    void emit(int plex, const ExtentList &share, const std::string &identity_file,
              const std::string &out, attr **attrs, int64_t &size)
    {
        const std::string extents_file = dir_ + "/local/e" + std::to_string(plex);
        ASSERT_TRUE(WriteExtentListFile(share, W(extents_file).c_str()));
        EmitterChannel *c = EmitterChannel::Create();
        ASSERT_TRUE(EmitterChannel::Init(c, "srv", "cli", nullptr, "/data", "v", 1));
        c->volume_size = kSize;
        PlexRecord *record = PlexRecord::Create(0, plex, plex, "/data", "vol-guid", volume_.c_str(),
                                                identity_file.c_str(), extents_file.c_str());
        ASSERT_TRUE(xdr_plex_record(&c->director_writer, record));
        ASSERT_TRUE(XDR_CONTROL(&c->director_writer, XDR_CTL_FLUSH, nullptr));
        PlexRecord::Free(record);
        qjui_create(&t_->sc.qvr_ssid, 1, 9000 + static_cast<uint32_t>(plex));
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(xdrfd_create(&t_->sc.sc_xdr, fd, XDR_ENCODE));
        const int open_before = testutil::open_fd_count();
        {
            CVhdxPlexEmitterBackup backup(c, 1, t_);
            ASSERT_EQ(backup.Initialize(), nullptr);
            EXPECT_EQ(text_of(backup.Share()->extents), text_of(share));
            errinfo *e = backup.Run(size);
            ASSERT_EQ(e, nullptr) << e->text;
            EXPECT_TRUE(backup.ReadyGiven());
            EXPECT_EQ(qj_event_timedwait(c->ready_event, 0), 0);
            ASSERT_EQ(backup.AddSaveSetAttributes(attrs), nullptr);
        }
        EXPECT_EQ(testutil::open_fd_count(), open_before) << "the emitter closes the volume";
        XDR_DESTROY(&t_->sc.sc_xdr);
        t_->sc.sc_xdr = XDR{};
        close(fd);
        EmitterChannel::Free(c);
    }

    static constexpr int64_t kSize = 64 * kMiB;
    qvr_t *t_ = nullptr;
    qjui_t saved_ssid_{};
    std::string volume_, volume_bytes_;
};

TEST_F(PlexChain, FourPlexesSynthesiseIntoTheVolumesFullImage)
{
    ExtentList used = L({{0, 3 * kMiB},
                         {5 * kMiB, 10 * kMiB + 4096},
                         {20 * kMiB, kMiB + 512},
                         {40 * kMiB, 7 * kMiB},
                         {63 * kMiB, kMiB}});
    std::vector<ExtentList> shares = SplitExtentsEvenly(used, 4);
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_EQ(TotalExtentLength(shares[0]), CeilDiv(TotalExtentLength(used), 4));

    // The director's chain: the first identity has no parent; each later one
    // is what the previous emitter left in its identity file.
    std::vector<std::string> files;
    std::unique_ptr<VhdxImageIdentity> identity(VhdxImageIdentity::CreateNew());
    std::vector<Guid> guids;
    for (int i = 0; i < 4; ++i) {
        const std::string id_file = dir_ + "/local/id" + std::to_string(i);
        ASSERT_TRUE(WriteIdentityFile(*identity, id_file.c_str()));
        guids.push_back(identity->image_guid);
        files.push_back(unit("plex" + std::to_string(i)));
        attr *attrs = nullptr;
        int64_t size = 0;
        emit(i, shares[static_cast<size_t>(i)], id_file, files.back(), &attrs, size);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(size, static_cast<int64_t>(testutil::read_file(files.back()).size()));
        // With synthesis a plex save set carries only these.
        EXPECT_STREQ(attrlist_getvalue(attrs, "*VOLUME_GUID"), "vol-guid");
        EXPECT_STREQ(attrlist_getvalue(attrs, "*BBB_START_VOLUME_OFFSET"), "2097152");
        EXPECT_EQ(attrlist_getvalue(attrs, "*VHDX_PATH"), nullptr);
        attrlist_free(attrs);
        identity.reset(ReadIdentityFile(id_file.c_str()));
        ASSERT_NE(identity, nullptr);
        EXPECT_EQ(identity->has_parent, 1u);
        EXPECT_EQ(identity->parent_guid, guids.back());
        // The parent path: two levels up, the hash directories, the id.
        qjui_t id{};
        qjui_create(&id, 1, 9000 + static_cast<uint32_t>(i));
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&id, &h1, &h2);
        char text[128], want[256];
        std::snprintf(want, sizeof want, "..\\..\\%02u\\%02u\\%s", h1, h2,
                      qjui_to_string(&id, text, 1));
        EXPECT_EQ(identity->parent_path, W(want));
    }
    // The base is a dynamic image qemu-img accepts; the others name their
    // parents in their locators.
    int status = -1;
    std::string out;
    if (have("/usr/bin/qemu-img")) {
        out = testutil::run_output("qemu-img check -f vhdx " + files[0] + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        out = testutil::run_output("qemu-img convert -f vhdx -O raw " + files[0] + " " + dir_ +
                                       "/raw0 2>&1",
                                   &status);
        ASSERT_EQ(status, 0) << out;
        std::string raw0 = testutil::read_file(dir_ + "/raw0");
        for (const StreamExtent &e : shares[0])
            EXPECT_EQ(raw0.compare(static_cast<size_t>(2 * kMiB + e.start),
                                   static_cast<size_t>(e.length),
                                   volume_bytes_.substr(static_cast<size_t>(e.start),
                                                        static_cast<size_t>(e.length))),
                      0)
                << e.start;
    }
    for (int i = 0; i < 4; ++i) {
        VdfHandle *h = OpenVdfHandle(W(files[static_cast<size_t>(i)]).c_str(), true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->disk_type, i == 0 ? 1u : 2u);
        EXPECT_EQ(h->has_parent, i == 0 ? 0u : 1u);
        CloseVdfHandle(h);
    }

    // Progress goes out only once ten minutes have passed on the clock:
    // never while it stands still, and when each reading is ten minutes on,
    // up to the whole merge and the whole synthesis.
    static std::atomic<time_t> now{1700000000};
    static std::atomic<int> step{0};
    testutil::set_clock([] { return now += step; });
    struct RealClock {
        ~RealClock() { testutil::set_clock(nullptr); }
    } real_clock;
    int64_t size = 0;
    for (const int minutes : {0, 10}) {
        SCOPED_TRACE(minutes);
        step = minutes * 60;
        if (auto *old = dfa_get_dfile(t_)) {
            zv_connection_fini(old->zv);
            free_dfile_info_t(&t_->sc, old);
        }
        // The session's Client Direct file on the appliance is the target.
        auto *d = new dfile_info_t{};
        qjui_create(&d->ssid, 1, 77);
        d->path = strdup("/unit1/full");
        d->appliance = 1;
        d->zv = new zvinfo;
        const zvinfo r = record();
        xdup_zvinfo(d->zv, &r);
        t_->dfa_save = 1;
        t_->sc.sc_xdr.x_public = d;
        ASSERT_EQ(zv_connection_init(d->zv, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
        const fsys_t h = dfile_handle(d);
        int32_t fd = -1;
        ASSERT_EQ(fsys_open(&h, d->path, O_WRONLY | O_CREAT, 0600, 0, &fd), nullptr);
        d->fd = fd;

        std::vector<std::string> plex_paths = {"/unit1/plex0", "/unit1/plex1", "/unit1/plex2",
                                               "/unit1/plex3"};
        CMbsSynthesize synth;
        ASSERT_EQ(synth.Open(), nullptr);
        EXPECT_EQ(synth.ZeroPath(), "/unit1/full_zero.dat");
        EXPECT_EQ(testutil::read_file(unit("full_zero.dat")), std::string(2 * kMiB, '\0'));
        ASSERT_EQ(synth.OpenPlexes(plex_paths), nullptr);
        // Without a storage daemon the final precommit is refused: the
        // synthesis fails although the image was written.
        errinfo *e = nullptr;
        const std::string said = testutil::capture_stderr(dir_ + "/err",
                                                          [&] { e = synth.SynthesizeImage(size); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, 155182);
        msg_free(e);
        if (minutes == 0) {
            EXPECT_EQ(said.find("percent of"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("100.00 percent of vhdx merge stream has been completed."),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("100.00 percent of ZV Synthesis has been completed."),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(synth.Attributes().Get("BBB_VHDX_BAT_OFFSET"), "2097152");
        // Without a storage daemon the location is not known; the image's
        // own attributes are set all the same.
        attr *list = nullptr;
        e = synth.SetAttributes(&list);
        EXPECT_NE(e, nullptr);
        msg_free(e);
        EXPECT_STREQ(attrlist_getvalue(list, "*BBB_VHDX_BAT_OFFSET"), "2097152");
        const char *guid = attrlist_getvalue(list, "*VHDX_GUID");
        ASSERT_NE(guid, nullptr);
        EXPECT_EQ(std::strlen(guid), 38u) << guid;
        EXPECT_EQ(attrlist_getvalue(list, "*VHDX_PATH"), nullptr);
        attrlist_free(list);
    }
    // Every path releases the zero file and the connection.
    EXPECT_NE(access(unit("full_zero.dat").c_str(), F_OK), 0);
    std::string full = testutil::read_file(unit("full"));
    EXPECT_EQ(static_cast<int64_t>(full.size()), size);
    // No payload passed through the client: the appliance copied it.
    EXPECT_FALSE(zv_calls("zvp_synthesize_file").empty());
    if (!have("/usr/bin/qemu-img"))
        GTEST_SKIP() << "no qemu-img";
    out = testutil::run_output("qemu-img check -f vhdx " + unit("full") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    out = testutil::run_output("qemu-img convert -f vhdx -O raw " + unit("full") + " " + dir_ +
                                   "/raw 2>&1",
                               &status);
    ASSERT_EQ(status, 0) << out;
    std::string raw = testutil::read_file(dir_ + "/raw");
    ASSERT_GE(raw.size(), static_cast<size_t>(2 * kMiB + kSize));
    // Every used byte as on the volume (blocks read whole, so the rest of a
    // partly used block holds the volume's own bytes, not zeros).
    for (const StreamExtent &e : used)
        EXPECT_EQ(raw.compare(static_cast<size_t>(2 * kMiB + e.start),
                              static_cast<size_t>(e.length),
                              volume_bytes_.substr(static_cast<size_t>(e.start),
                                                   static_cast<size_t>(e.length))),
                  0)
            << e.start;
    // A block no plex holds reads as zeros.
    EXPECT_EQ(raw.substr(static_cast<size_t>(2 * kMiB + 30 * kMiB), static_cast<size_t>(8 * kMiB)),
              std::string(static_cast<size_t>(8 * kMiB), '\0'));
}

TEST(PlexSynthesis, NoPathsAndNoContext)
{
    CMbsSynthesize synth;
    int64_t size = 0;
    attr *metadata = nullptr;
    errinfo *e = SynthesizePlexes(&synth, {}, size, &metadata);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 155204);
    msg_free(e);
    // Outside a Client Direct save there is no context to take over.
    e = synth.Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 116644);
    msg_free(e);
}

}  // namespace
