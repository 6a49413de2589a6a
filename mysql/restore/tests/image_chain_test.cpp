// The incremental image recovery chain. Without a server: the metadata item
// decoder over the six items and an unknown one, and a chain merged into a
// new image on a save stream that qemu-img checks and converts to the merged
// volume's bytes. Against the stand-in server (a private network): an ext4
// loop volume saved as a full and two incrementals of the sectors that
// changed, the second rewriting sectors the first changed, recovered through
// the image recovery entry onto a second loop volume that then equals the
// source (both read past the page cache, as the devices hold them); the
// image paths on the device, plain and hashed; a member without its path,
// one truncated and one whose BAT points past its end, each failing before
// the target is touched; and a server that never grants a stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "mysql/restore/image_chain_recover.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_recover.h"
#include "mysql/restore/image_volume_restore.h"
#include "mysql/restore/tests/image_test_util.h"
#include "mysql/restore/vhdx_chain.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using imagetest::kMiB;
using imagetest::L;

std::string sh(const std::string &command, int *status = nullptr)
{
    return testutil::run_output(command + " 2>&1", status);
}

bool have(const char *tool)
{
    return sh(std::string("command -v ") + tool + " >/dev/null && echo yes") == "yes\n";
}

std::vector<std::string> &posted()
{
    static std::vector<std::string> texts;
    return texts;
}

void collect_message(const char *text)
{
    posted().push_back(text ? text : "");
}

// A device's bytes as it holds them, read past the page cache: while another
// process has the device open (every `losetup -a` on the machine opens each
// loop device), that cache keeps what was read before, so that writes which
// bypass it (a mounted file system's file data, the loop's backing file)
// would not be seen. Empty when it cannot be read.
std::vector<uint8_t> read_device(const std::string &path)
{
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> out;
    void *raw = nullptr;
    if (posix_memalign(&raw, 4096, kPiece) != 0)
        return out;
    const std::unique_ptr<void, decltype(&std::free)> buffer(raw, &std::free);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return out;
    const auto *bytes = static_cast<const uint8_t *>(raw);
    for (ssize_t n; (n = read(fd, raw, kPiece)) > 0;)
        out.insert(out.end(), bytes, bytes + n);
    close(fd);
    return out;
}

// The 512-byte sectors in which two states of a disk differ, as ranges.
ExtentList changed_sectors(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after)
{
    ExtentList out;
    for (size_t at = 0; at < after.size(); at += 512) {
        if (std::memcmp(before.data() + at, after.data() + at, 512) == 0)
            continue;
        if (!out.empty() && out.back().start + out.back().length == static_cast<int64_t>(at))
            out.back().length += 512;
        else
            out.push_back(StreamExtent{static_cast<int64_t>(at), 512, 0, 0});
    }
    return out;
}

// A metadata window holding one item at its offset.
struct Window {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
    VhdxMetadataTableEntry entry;
    explicit Window(const wchar_t *guid)
    {
        std::wstring w(guid);
        Utilities::ParseWideGuid(w.c_str(), &entry.item);
        entry.offset = 65536 + 64;
        entry.length = 512;
    }
};

TEST(ImageChain, MetadataItemsAreDecodedOneByOne)
{
    struct {
        const wchar_t *guid;
        int result;
        uint64_t size;
        uint32_t block, parent;
    } rows[] = {
        {kVhdxFileParametersGuid, 1, 0, 2097152, 1},
        {kVhdxVirtualDiskSizeGuid, 1, 4294967297, 0, 0},
        {kVhdxPage83Guid, 1, 0, 0, 0},
        {kVhdxLogicalSectorGuid, 1, 0, 0, 0},
        {kVhdxPhysicalSectorGuid, 1, 0, 0, 0},
        {kVhdxParentLocatorGuid, 1, 0, 0, 0},
        {L"{01234567-89AB-CDEF-0123-456789ABCDEF}", 0, 0, 0, 0},
    };
    for (const auto &row : rows) {
        Window w(row.guid);
        const std::wstring name(row.guid);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        VhdxFileParameters params;
        params.block_size = 2097152;
        params.has_parent = 1;
        VhdxVirtualDiskSize disk;
        disk.size = 4294967297;
        if (std::wstring(row.guid) == kVhdxFileParametersGuid)
            params.Write(w.bytes.data(), 64);
        if (std::wstring(row.guid) == kVhdxVirtualDiskSizeGuid)
            disk.Write(w.bytes.data(), 64);
        uint64_t size = 0;
        uint32_t block = 0, parent = 0;
        testing::internal::CaptureStdout();
        const int got = GetMetaData(w.bytes.data(), w.bytes.size(), 65536, w.entry.offset,
                                    w.entry.length, w.entry, &size, &block, &parent);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, row.result);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(block, row.block);
        EXPECT_EQ(parent, row.parent);
        EXPECT_EQ(out, row.result ? "" : "GetMetaData::did not match any items\n");
    }
    // An item past its window, or before its first item, stores nothing.
    Window w(kVhdxVirtualDiskSizeGuid);
    uint64_t size = 7;
    uint32_t block = 0, parent = 0;
    EXPECT_THROW(GetMetaData(w.bytes.data(), w.bytes.size(), 65536, 65536 + 4092, 8, w.entry, &size,
                             &block, &parent),
                 std::runtime_error);
    EXPECT_THROW(GetMetaData(w.bytes.data(), w.bytes.size(), 65536, 100, 8, w.entry, &size, &block,
                             &parent),
                 std::runtime_error);
    Window p(kVhdxParentLocatorGuid);
    EXPECT_THROW(GetMetaData(p.bytes.data(), 80, 65536, 65536 + 64, 512, p.entry, &size, &block,
                             &parent),
                 std::runtime_error);
    EXPECT_EQ(size, 7u);
}

// A disk of 16 MiB: a full image, an incremental changing sectors of two
// blocks and one the full image lacks, and a second rewriting sectors the
// first changed.
struct Chain {
    std::vector<uint8_t> disk0, disk1, disk2;
    std::vector<std::vector<uint8_t>> images;
    Chain()
    {
        disk0.assign(16 * kMiB, 0);
        imagetest::paint(disk0, L({{0, 5 * kMiB}, {10 * kMiB, kMiB}}), 3);
        disk1 = disk0;
        const ExtentList first = L({{3 * kMiB, 8192}, {12 * kMiB + 1024, 2048}});
        imagetest::paint(disk1, first, 0x55);
        disk2 = disk1;
        const ExtentList second = L({{kMiB, 512}, {3 * kMiB + 4096, 8192}});
        imagetest::paint(disk2, second, 0xA7);
        images.push_back(imagetest::make_image(disk0, L({{0, 5 * kMiB}, {10 * kMiB, kMiB}})));
        images.push_back(imagetest::make_image(disk1, first, imagetest::guid_of(images[0])));
        images.push_back(imagetest::make_image(disk2, second, imagetest::guid_of(images[1])));
    }
};

// The session's direct-file save on a local disk device, as a save sets it up.
struct DirectSave {
    aftdinfo disk;
    dfile_info_t file;
    DirectSave()
    {
        file.disk = &disk;
        qvr_t *t = get_qvr_t_varp();
        t->dfa_save = 1;
        t->sc.sc_xdr.x_public = &file;
    }
    ~DirectSave()
    {
        file.disk = nullptr;
        qvr_t *t = get_qvr_t_varp();
        t->dfa_save = 0;
        t->sc.sc_xdr.x_public = nullptr;
    }
};

TEST(ImageChain, MergedIntoANewImageThatQemuChecksAndReadsAsTheVolume)
{
    if (!have("qemu-img"))
        GTEST_SKIP() << "no qemu-img";
    const std::string dir = testutil::make_temp_dir("imgchain");
    Chain chain;
    std::vector<int> fds;
    for (size_t i = 0; i < chain.images.size(); ++i) {
        const std::string path = dir + "/m" + std::to_string(i) + ".vhdx";
        imagetest::write_bytes(path, chain.images[i]);
        fds.push_back(open(path.c_str(), O_RDONLY));
        ASSERT_GE(fds.back(), 0);
    }
    const std::string out_path = dir + "/merged.vhdx";
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    XDR xdrs{};
    ASSERT_TRUE(xdrfd_create(&xdrs, out, XDR_ENCODE));
    int64_t written = 0;
    Guid id{};
    {
        // Without the session's direct-file device nothing is merged.
        EXPECT_EQ(merge_chain_to_save_stream(fds.data(), 3, &xdrs, &written, &id), 0);
        DirectSave save;
        ASSERT_EQ(merge_chain_to_save_stream(fds.data(), 3, &xdrs, &written, &id), 1);
    }
    XDR_DESTROY(&xdrs);
    close(out);
    for (int fd : fds)
        close(fd);
    struct stat st {};
    ASSERT_EQ(stat(out_path.c_str(), &st), 0);
    EXPECT_EQ(written, st.st_size);
    // The image's headers carry the identifier given back (as the data
    // write identifier, which a child's parent linkage names).
    const std::vector<uint8_t> merged = imagetest::read_bytes(out_path);
    char want[128], got[128];
    Utilities::GuidToString(id, want);
    Utilities::GuidToString(Utilities::ReadGuid(merged.data(), 65536 + 32), got);
    EXPECT_STREQ(got, want);
    int status = -1;
    std::string said = sh("qemu-img check -f vhdx '" + out_path + "'", &status);
    EXPECT_EQ(status, 0) << said;
    said = sh("qemu-img convert -f vhdx -O raw '" + out_path + "' '" + dir + "/merged.raw'",
              &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> raw = imagetest::read_bytes(dir + "/merged.raw");
    ASSERT_EQ(raw.size(), chain.disk2.size());
    size_t differ = 0;
    while (differ < raw.size() && raw[differ] == chain.disk2[differ])
        ++differ;
    EXPECT_EQ(differ, raw.size()) << "first difference";

    // The same chain merged onto a volume holds the same bytes.
    imagetest::SysRoot root(dir);
    const std::string device = dir + "/vol.img";
    imagetest::write_bytes(device, std::vector<uint8_t>(chain.disk2.size(), 0));
    root.mtab(device + " " + dir + "/mnt ext4 rw 0 0\n");
    std::vector<std::unique_ptr<imagetest::VectorStream>> streams;
    std::vector<Stream *> members;
    for (const auto &image : chain.images) {
        streams.push_back(std::make_unique<imagetest::VectorStream>(image));
        members.push_back(streams.back().get());
    }
    std::string target = dir + "/mnt";
    bbb_options opts{};
    opts.target = target.data();
    opts.backup_volume_length = static_cast<int64_t>(chain.disk2.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(bbb_restore_chain_to_target(members, &opts, nullptr), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sh("cmp '" + device + "' '" + dir + "/merged.raw' && echo same"), "same\n");
    testutil::remove_tree(dir);
}

TEST(ImageChain, ListsRefuseWhatTheyCannotHold)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_setup_one_sslist(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(bbb_build_rlist_from_sslist(nullptr, 3), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("NULL param to alloc_setup_one_sslist"), std::string::npos) << err;
    EXPECT_NE(err.find("The save set list is empty."), std::string::npos) << err;
}

qjui_t disk_vol_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// The stand-in server with its media database, media daemon and index; the
// chain's save sets and image files on its disk device; loop volumes.
class ImageChainRoad : public ::testing::Test {
protected:
    static constexpr time_t kFull = 1700000000;
    static inline resdbt::StandIn *Server = nullptr;
    static inline resdbt::Tree *OwnTree = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        OwnTree = new resdbt::Tree;
        Server = new resdbt::StandIn;
        bool ok = Server->start(111);
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {JOBSPROG, JOBSVERS}})
            ok = ok && Server->proc.route(prog, vers);
        // The server knows the chain recovery's application (1) by its key.
        ok = ok && Server->proc.write_file("appkey.1", std::string(32, '\0')) &&
             mkdir(Server->proc.path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0 &&
             Server->proc.write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", "");
        if (!ok) {
            delete Server;
            Server = nullptr;
            return;
        }
        reslist *l = reslist_new(nullptr, resdbt::attrs_of("QVR system port ranges",
                                                           {{"service ports", "7937-65535"},
                                                            {"connection ports", "1024-65535"}}));
        l->next = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "agent"},
                                                                  {"administrator", "root@mars"}}));
        Server->put(l);
        mif_t_reset();
        mmdb_server("localhost");
        vol_t vol{};
        vol.v_volid = disk_vol_id(2);
        vol.v_name = const_cast<char *>("vol2");
        vol.v_family = const_cast<char *>("disk");
        vol.v_ftype = const_cast<char *>("adv_file");
        vol.v_pool = const_cast<char *>("Disk Pool");
        errinfo *e = update_volume(&vol);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        mif_t_reset();
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
        delete OwnTree;
        OwnTree = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ImageChainRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        dir_ = testutil::make_real_temp_dir("imgchainroad");
        device_ = dir_ + "/adv";
        ASSERT_EQ(mkdir(device_.c_str(), 0700), 0);
        recover_state_reset();
        set_client_namespace(NS_FS);
        indexbr_get()->ops.mark = indexbr_mark;
        indexbr_get()->retrieve_mode = 0;
        posted().clear();
        msg_callback_set(collect_message);
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_LOG, ""));
        mif_t_reset();
        mmdb_server("localhost");
        recover_state *rs = recover_state_get();
        rs->client = strdup("mars");
        rs->server = strdup("localhost");
        rs->namespace_ = 1;
    }
    void TearDown() override
    {
        if (!Server || !qvrsimd_test::inside_private_net())
            return;
        free_rlist();
        qvr_exit();
        session_reset();
        mif_t_reset();
        msg_callback_set(nullptr);
        freeentries(&recover_state_get()->browse_root);
        for (const std::string &loop : loops_)
            sh("losetup -d " + loop);
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }

    // A save set of the chain: its record with the image's place and its
    // image file below the device at the place the daemon gives it.
    struct Member {
        qjui_t id{};
        std::string text;  // the id as a user types it
        std::string file;  // its image file
        time_t time = 0;
    };
    Member store(uint32_t n, time_t time, int level, const std::vector<uint8_t> &image,
                 const char *vhdx_path = "", const std::string &cksum = "")
    {
        Member m;
        qjui_create(&m.id, 1, n);
        m.time = time;
        char text[QJUI_STRING_SIZE] = "", name[QJUI_STRING_SIZE] = "";
        m.text = qjui_to_string(&m.id, text, 0);
        const std::string file = qjui_to_string(&m.id, name, 1);
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&m.id, &h1, &h2);
        char place[16];
        std::snprintf(place, sizeof place, "%02u/%02u", h1, h2);
        mkdir((device_ + "/" + std::string(place, 2)).c_str(), 0700);
        mkdir((device_ + "/" + place).c_str(), 0700);
        m.file = device_ + "/" + place + "/" + file;
        imagetest::write_bytes(m.file, image);
        ssfrag_t frag{};
        frag.sf_volid = disk_vol_id(2);
        ssclone_t clone{};
        clone.ssc_cloneid = 11;
        clone.ssc_frag.ssc_frag_len = 1;
        clone.ssc_frag.ssc_frag_val = &frag;
        ss_t ss{};
        ss.ss_ssid = m.id;
        ss.ss_time = time;
        ss.ss_level = level;
        ss.ss_flags = 0x4;
        ss.ss_size = image.size();
        ss.ss_name = const_cast<char *>("/data");
        ss.ss_host = const_cast<char *>("mars");
        ss.ss_clones.ss_clones_len = 1;
        ss.ss_clones.ss_clones_val = &clone;
        attr *al = nullptr;
        attrlist_set(&al, "*BlockBasedBackup", "Yes");
        if (vhdx_path && !*vhdx_path)
            attrlist_set(
                &al, "*VHDX_PATH",
                ("..\\..\\" + std::string(place, 2) + "\\" + (place + 3) + "\\" + file).c_str());
        else if (vhdx_path)
            attrlist_set(&al, "*VHDX_PATH", vhdx_path);
        if (!cksum.empty())
            attrlist_set(&al, "*BBB_IMAGE_CKSUM", cksum.c_str());
        ss.ss_al = al;
        errinfo *e = update_ss(&ss);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        attrlist_free(al);
        return m;
    }
    // The save set `ssid` recovered by bbb_start_recover_ssets onto the
    // 16 MiB volume file mounted at dir_/mnt in `root`'s table (save_time 0:
    // none given): the error, which the caller frees, and what it said.
    std::pair<errinfo *, std::string> recover_onto(const std::string &volume,
                                                   const std::string &ssid, time_t save_time,
                                                   imagetest::SysRoot &root)
    {
        const std::string mount_point = dir_ + "/mnt";
        root.clear();
        root.mtab(volume + " " + mount_point + " ext4 rw 0 0\n");
        bbb_options *o = bbb_alloc_options();
        o->ssid = strdup(ssid.c_str());
        o->saveset_name = strdup("/data");
        if (save_time)
            o->save_time = save_time;
        std::string t = mount_point;
        o->target = t.data();
        o->start_volume_offset = 0;
        o->backup_volume_length = 16 * kMiB;
        testutil::SleepMovesClock clock;
        testing::internal::CaptureStderr();
        errinfo *e = bbb_start_recover_ssets(o, "localhost");
        std::string err = testing::internal::GetCapturedStderr();
        o->target = nullptr;
        bbb_free_options(o);
        return {e, err};
    }
    // The media daemon: the disk device at device_, the newest member's file
    // given with its recover stream.
    void media_rules(const Member &newest, uint64_t size, const std::string &more = "")
    {
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MMD_CONF,
                                            "device adv_file localhost " + device_ +
                                                " - - 262144\ndfrlist 1 " + newest.file + " " +
                                                std::to_string(newest.time) + " 1 0 " +
                                                std::to_string(size) + "\n" + more));
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MMD_LOG, ""));
    }
    // A full and an incremental stored as save sets first and first + 1
    // (times at and at + 100), the media daemon serving the newest, and
    // the masterd rule given: the newest member.
    Member two_members(Chain &chain, uint32_t first, time_t at, const std::string &masterd)
    {
        store(first, at, 0, chain.images[0]);
        const Member newest = store(first + 1, at + 100, 1, chain.images[1]);
        media_rules(newest, chain.images[1].size());
        EXPECT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF, masterd));
        return newest;
    }
    // The chain recovery's start for m's save set, its options made and freed here.
    static errinfo *start_recover(const Member &m)
    {
        bbb_options *o = bbb_alloc_options();
        o->ssid = strdup(m.text.c_str());
        o->saveset_name = strdup("/data");
        o->save_time = m.time;
        errinfo *e = bbb_start_recover_ssets(o, "localhost");
        bbb_free_options(o);
        return e;
    }
    std::string loop_over(const std::string &file, int64_t size)
    {
        std::ofstream(file).flush();
        if (truncate(file.c_str(), size) != 0)
            return "";
        const std::string out = sh("losetup -f --show '" + file + "'");
        if (out.rfind("/dev/loop", 0) != 0)
            return "";
        loops_.push_back(out.substr(0, out.find('\n')));
        return loops_.back();
    }
    std::string masterd_log() { return Server->proc.read_file(QVRSIMD_MASTERD_LOG); }
    static size_t count(const std::string &text, const std::string &word)
    {
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    }
    bool said(const std::string &text) const
    {
        for (const std::string &p : posted())
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The image of the save set at time, marked in the browse tree.
    void mark(time_t time, uint64_t size)
    {
        browse_entry *r = indexbr_new_entry();
        r->e_name = strdup("/");
        r->e_type = ET_DIR;
        recover_state_get()->browse_root = r;
        browse_entry *ep = indexbr_new_entry();
        ep->e_name = strdup("data.vhdx");
        ep->e_type = ET_REGULAR;
        ep->e_savetime = time;
        dirsortadd(r, ep);
        ep->e_recid = 1;
        ep->e_recsize = size;
        ep->e_flags |= E_MARKED;
    }

    std::string dir_, device_;
    std::vector<std::string> loops_;
};

// An ext4 volume on a loop device saved as a full image, then twice as the
// sectors that changed (the second rewrites in place sectors of a file the
// first rewrote), recovered through the image recovery entry onto a second
// loop volume: it equals the source byte for byte and checks clean.
TEST_F(ImageChainRoad, DISABLED_FullAndTwoIncrementalsMergeOntoTheLoopVolume)
{
    for (const char *tool : {"mke2fs", "e2fsck", "losetup"})
        if (!have(tool))
            GTEST_SKIP() << "no " << tool;
    const int64_t volume = 64 * kMiB;
    const std::string source = loop_over(dir_ + "/source.img", volume);
    const std::string target = loop_over(dir_ + "/target.img", volume);
    if (source.empty() || target.empty())
        GTEST_SKIP() << "no loop devices";
    int status = -1;
    std::string out =
        sh("mkdir -p '" + dir_ + "/tree/d' '" + dir_ + "/src' && cd '" + dir_ +
               "/tree' && head -c 1000000 /dev/urandom > d/a && seq 1 100000 > n && " +
               "mke2fs -F -q -t ext4 -b 4096 -d . " + source,
           &status);
    ASSERT_EQ(status, 0) << out;
    auto snapshot = [&] { return read_device(source); };
    auto change = [&](const std::string &commands) {
        int st = -1;
        const std::string o = sh("mount " + source + " '" + dir_ + "/src' && cd '" + dir_ +
                                     "/src' && " + commands + " && cd / && umount '" + dir_ +
                                     "/src'",
                                 &st);
        EXPECT_EQ(st, 0) << o;
    };
    const std::vector<uint8_t> disk0 = snapshot();
    ASSERT_EQ(disk0.size(), static_cast<size_t>(volume));
    change("dd if=/dev/urandom of=d/a bs=4096 count=64 conv=notrunc status=none && "
           "head -c 500000 /dev/urandom > b && sync");
    const std::vector<uint8_t> disk1 = snapshot();
    change("dd if=/dev/urandom of=d/a bs=4096 count=32 conv=notrunc status=none && sync");
    const std::vector<uint8_t> disk2 = snapshot();
    const ExtentList first = changed_sectors(disk0, disk1), second = changed_sectors(disk1, disk2);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::vector<uint8_t> full = imagetest::make_image(disk0, L({{0, volume}}));
    const std::vector<uint8_t> incr1 = imagetest::make_image(disk1, first,
                                                             imagetest::guid_of(full));
    const std::vector<uint8_t> incr2 = imagetest::make_image(disk2, second,
                                                             imagetest::guid_of(incr1));
    store(101, kFull, 0, full);
    store(102, kFull + 100, 1, incr1);
    const Member newest = store(103, kFull + 200, 1, incr2);
    media_rules(newest, incr2.size());
    ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF,
                                        "volume " + std::to_string(kFull + 200) + " 4 vol2\n"));
    mark(kFull + 200, incr2.size());

    const std::string mount_point = dir_ + "/mnt";
    imagetest::SysRoot root(qj_sysroot(), false);
    root.clear();
    root.mtab(target + " " + mount_point + " ext4 rw 0 0\n");
    bbb_options *o = bbb_alloc_options();
    o->ssid = strdup(newest.text.c_str());
    o->saveset_name = strdup("/data");
    o->save_time = newest.time;
    std::string t = mount_point;
    o->target = t.data();
    o->answer = 'Y';
    o->start_volume_offset = 0;
    o->backup_volume_length = volume;
    testutil::SleepMovesClock clock;  // no pause of a retry takes real time
    testing::internal::CaptureStderr();
    errinfo *e = BBBRecover(0, o, "localhost");
    const std::string err = testing::internal::GetCapturedStderr();
    o->target = nullptr;
    bbb_free_options(o);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "") << err << Server->proc.read_file(QVRSIMD_MMD_LOG);
    err_free(e);
    EXPECT_NE(err.find("Merge of block based backup chain complete."), std::string::npos) << err;
    EXPECT_TRUE(said("Performing the image recovery for the incremental backups on AFTD devices"));
    // The target equals the source after the last incremental.
    const std::vector<uint8_t> now = snapshot(), got = read_device(target);
    ASSERT_EQ(got.size(), now.size());
    size_t differ = 0;
    while (differ < now.size() && now[differ] == got[differ])
        ++differ;
    EXPECT_EQ(differ, now.size()) << "first difference";
    out = sh("e2fsck -fn " + target, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(root.calls(),
              "umount " + mount_point + "\nmount " + target + " " + mount_point + "\n");
    // One stream for the chain's own start, for the newest member alone.
    EXPECT_EQ(count(masterd_log(), "rstart "), 2u) << masterd_log();
}

// What the case above reads of a loop device is what the device holds, also
// while another process keeps the device open with an older page of it
// cached: bytes written behind that cache (into the backing file) are read.
TEST_F(ImageChainRoad, DISABLED_DeviceReadsSeeTheBytesBehindAHeldCache)
{
    const std::string file = dir_ + "/held.img";
    const std::string device = loop_over(file, kMiB);
    if (device.empty())
        GTEST_SKIP() << "no loop devices";
    const int held = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Read through the cache, which the open device keeps.
    EXPECT_EQ(imagetest::read_bytes(device), std::vector<uint8_t>(kMiB, 0));
    const int out = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(pwrite(out, "written", 7, 4096), 7);
    close(out);
    const std::vector<uint8_t> seen = read_device(device);
    close(held);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kMiB));
    EXPECT_EQ(std::string(seen.begin() + 4096, seen.begin() + 4103), "written");
}

// Where each member's image lies below the device: the daemon's two hash
// folders (plain) or the client's folder and one hash (the scale-out unit).
TEST_F(ImageChainRoad, DISABLED_ImagePathsPlainAndHashed)
{
    const std::vector<uint8_t> none;
    const Member m = store(201, kFull + 1000, 0, none);
    char name[QJUI_STRING_SIZE];
    const std::string file = qjui_to_string(&m.id, name, 1);
    uint32_t h1 = 0, h2 = 0, h = 0;
    mm_direct_file_compute_hashes(&m.id, &h1, &h2);
    char client[54] = "";
    mm_direct_file_compute_hashes_gs(&m.id, nullptr, client, sizeof client, &h, nullptr);
    char two[8];
    std::snprintf(two, sizeof two, "%02u", h);
    char plain[16];
    std::snprintf(plain, sizeof plain, "%02u/%02u", h1, h2);
    struct {
        const char *name;
        uint32_t n;
        std::string value;  // "-": no attribute
        int hashed;
        std::string want;  // empty: no path
    } rows[] = {
        {"plain", 202, "..\\..\\00\\00\\" + file, 0, "/dev/adv/" + std::string(plain) + "/" + file},
        {"hashed", 203, "..\\..\\00\\00\\" + file, 1,
         "/dev/adv/" + std::string(client) + "/" + two + "/" + file},
        {"no backslash", 204, file, 0, "/dev/adv/" + std::string(plain) + "/" + file},
        {"no attribute", 205, "-", 0, ""},
        {"a path after the backslash", 206, "x\\../../etc", 0, ""},
        {"dot dot", 207, "x\\..", 0, ""},
        {"not an id", 208, "x\\image.vhdx", 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each record carries the value; the file name is always m's id.
        const Member r = store(row.n, kFull + 1000 + row.n, 0, none,
                               row.value == "-" ? nullptr : row.value.c_str());
        char buffer[12288];
        const char *got = bbb_get_direct_file_path(&r.id, "/dev/adv", buffer, sizeof buffer,
                                                   row.hashed);
        EXPECT_EQ(got ? std::string(got) : "", row.want);
    }
    char small[12];
    EXPECT_EQ(bbb_get_direct_file_path(&m.id, "/dev/adv", small, sizeof small, 0), nullptr);
    qjui_t missing{};
    qjui_create(&missing, 1, 299);
    char buffer[128];
    testing::internal::CaptureStderr();
    EXPECT_EQ(bbb_get_direct_file_path(&missing, "/dev/adv", buffer, sizeof buffer, 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No save-set found in media database"),
              std::string::npos);
}

// Bad members end the recovery before the target is touched: one without
// its image path (102560, before any merge), one truncated, one whose BAT
// points past its file's end (the merge refuses them while reading).
TEST_F(ImageChainRoad, DISABLED_BadMembersFailBeforeTheTargetIsTouched)
{
    Chain chain;
    std::vector<uint8_t> truncated = chain.images[0];
    truncated.resize(3 * kMiB);
    // Cut inside its last payload block: every structure is still there.
    std::vector<uint8_t> short_tail = chain.images[0];
    short_tail.resize(short_tail.size() - kMiB);
    std::vector<uint8_t> past_end = chain.images[1];
    // The incremental's payload entry of block 6 points 1 TiB in.
    uint64_t entry = 0;
    std::memcpy(&entry, past_end.data() + 2 * kMiB + 8 * 6, 8);
    ASSERT_NE(entry, 0u);
    entry = (uint64_t{1} << 40) | (entry & 7);
    std::memcpy(past_end.data() + 2 * kMiB + 8 * 6, &entry, 8);
    struct {
        const char *name;
        std::vector<uint8_t> full, incr1;
        bool path;  // incr1 has its image path
        int number;
    } rows[] = {
        {"no image path", chain.images[0], chain.images[1], false, 102560},
        {"full image truncated", truncated, chain.images[1], true, 127288},
        {"full image short of its last block", short_tail, chain.images[1], true, 127288},
        {"BAT entry past the end", chain.images[0], past_end, true, 127288},
    };
    uint32_t n = 300;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const time_t base = kFull + 10000 * (n - 299);
        store(n++, base, 0, row.full);
        store(n++, base + 100, 1, row.incr1, row.path ? "" : nullptr);
        const Member newest = store(n++, base + 200, 1, chain.images[2]);
        media_rules(newest, chain.images[2].size());
        const std::string volume = dir_ + "/vol.img";
        imagetest::write_bytes(volume, std::vector<uint8_t>(16 * kMiB, 0xEE));
        imagetest::SysRoot root(qj_sysroot(), false);
        const auto [e, err] = recover_onto(volume, newest.text, newest.time, root);
        ASSERT_NE(e, nullptr) << err;
        EXPECT_EQ(e->structext.id, row.number) << e->text << err;
        err_free(e);
        EXPECT_EQ(root.calls(), "") << err;
        EXPECT_TRUE(imagetest::read_bytes(volume) == std::vector<uint8_t>(16 * kMiB, 0xEE));
        EXPECT_EQ(err.find("Merge of block based backup chain complete."), std::string::npos);
        qvr_exit();
    }
}

// Members whose save sets record their files' checksums (cksum's, of the
// undamaged bytes): one byte flipped in a member's header, region table, BAT
// or data block ends the recovery before the target is touched, the member
// named; the undamaged chain recovers.
TEST_F(ImageChainRoad, DISABLED_FlippedBytesInAMemberAreRefused)
{
    Chain chain;
    std::vector<std::string> sums;
    for (const std::vector<uint8_t> &image : chain.images) {
        imagetest::write_bytes(dir_ + "/sum", image);
        const std::string out = sh("cksum < '" + dir_ + "/sum'");
        sums.push_back(out.substr(0, out.find('\n')));
    }
    // The full image's block 0, from its BAT's first entry.
    const uint64_t entry = Utilities::ReadUInt64LE(chain.images[0].data(), 2 * kMiB);
    const auto payload = static_cast<size_t>(entry >> 20) * kMiB;
    ASSERT_GT(payload, 0u);
    struct {
        const char *what;
        size_t member, at;
    } rows[] = {
        {"full image's header", 0, 65536 + 40},
        {"first incremental's region table", 1, 196608 + 100},
        {"newest member's BAT entry", 2, 2 * kMiB + 2},
        {"full image's data block", 0, payload + 4321},
        {"undamaged", 0, 0},
    };
    uint32_t n = 600;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::vector<uint8_t>> images = chain.images;
        if (row.at)
            images[row.member][row.at] ^= 0x10;
        const time_t base = kFull + 500000 + 1000 * (n - 600);
        std::vector<Member> members;
        for (size_t i = 0; i < images.size(); ++i)
            members.push_back(
                store(n++, base + 100 * static_cast<time_t>(i), i ? 1 : 0, images[i], "", sums[i]));
        const Member &newest = members.back();
        media_rules(newest, images.back().size());
        // Zeros where no member maps a block, so that the undamaged chain
        // gives the disk; a mark that shows whether anything was written.
        const std::string volume = dir_ + "/vol.img";
        imagetest::write_bytes(volume, std::vector<uint8_t>(16 * kMiB, row.at ? 0xEE : 0));
        imagetest::SysRoot root(qj_sysroot(), false);
        const auto [e, err] = recover_onto(volume, newest.text, newest.time, root);
        if (!row.at) {
            EXPECT_EQ(e, nullptr) << (e ? e->text : "") << err;
            EXPECT_TRUE(imagetest::read_bytes(volume) == chain.disk2);
        } else {
            ASSERT_NE(e, nullptr) << err;
            const std::string text = e->text;
            EXPECT_NE(text.find("The image of block based backup save set " +
                                members[row.member].text + " cannot be recovered"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("its save set recorded: the stored image is damaged"),
                      std::string::npos)
                << text;
            EXPECT_EQ(root.calls(), "") << err;
            EXPECT_TRUE(imagetest::read_bytes(volume) == std::vector<uint8_t>(16 * kMiB, 0xEE));
            EXPECT_EQ(err.find("Merge of block based backup chain complete."), std::string::npos);
        }
        err_free(e);
        qvr_exit();
    }
}

// A save set in the middle of a chain, chosen without a save time: the
// volume as that save set left it, not as a later backup did.
TEST_F(ImageChainRoad, DISABLED_AnEarlierIncrementalIgnoresTheLaterOnes)
{
    Chain chain;
    store(501, kFull + 60000, 0, chain.images[0]);
    const Member chosen = store(502, kFull + 60100, 1, chain.images[1]);
    store(503, kFull + 60200, 1, chain.images[2]);
    // The media daemon serves only credentials that name this host.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    media_rules(chosen, chain.images[1].size(), "authfor " + std::string(host) + "\n");
    const std::string volume = dir_ + "/vol.img";
    imagetest::write_bytes(volume, std::vector<uint8_t>(16 * kMiB, 0));
    imagetest::SysRoot root(qj_sysroot(), false);
    const auto [e, err] = recover_onto(volume, chosen.text, 0, root);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "") << err;
    err_free(e);
    EXPECT_TRUE(imagetest::read_bytes(volume) == chain.disk1);
}

// A server that never grants the stream: 31 attempts, the retries counted
// down from 30 to 0, 30 seconds apart on the test's clock, then 139549.
TEST_F(ImageChainRoad, DISABLED_NoStreamEverGrantedIsRetriedThirtyOneTimes)
{
    Chain chain;
    const Member newest = two_members(chain, 401, kFull + 50000, "grantafter 1000\n");
    testutil::SleepMovesClock clock;
    errinfo *e = start_recover(newest);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 139549);
    EXPECT_STREQ(e->text, "Failed to get recover stream info from server..");
    err_free(e);
    EXPECT_EQ(count(masterd_log(), "rstart "), 31u) << masterd_log();
    std::vector<int> left;
    for (const std::string &p : posted()) {
        const size_t at = p.find("Will retry ");
        if (at != std::string::npos)
            left.push_back(std::atoi(p.c_str() + at + 11));
    }
    std::vector<int> want;
    for (int k = 30; k >= 0; --k)
        want.push_back(k);
    EXPECT_EQ(left, want);
    EXPECT_EQ(clock.slept(), 30 * 30000);
    ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF, ""));
}

// A recover start the server fails is not tried again: the chain recovery
// ends with that error, and its debug line names this host and the save set.
TEST_F(ImageChainRoad, DISABLED_AFailedStartEndsItNamingThisHost)
{
    Chain chain;
    const Member newest = two_members(chain, 411, kFull + 70000, "failx 65 1 systemerr\n");
    const int32_t level = Debug;
    Debug = 3;
    errinfo *e = nullptr;
    const std::string err = testutil::capture_stderr(dir_ + "/err",
                                                     [&] { e = start_recover(newest); });
    Debug = level;
    ASSERT_NE(e, nullptr) << err;
    EXPECT_NE(e->structext.id, 139549) << e->text;
    err_free(e);
    EXPECT_EQ(count(masterd_log(), "failed 65 "), 1u) << masterd_log();
    EXPECT_EQ(count(masterd_log(), "rstart "), 0u) << masterd_log();
    EXPECT_TRUE(said("Unable to start recover session with server for save set " + newest.text))
        << err;
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    const std::string line = "qvr_rstart failed for " + std::string(host) + ":" + newest.text +
                             ": ";
    EXPECT_TRUE(said(line) || err.find(line) != std::string::npos) << err;
    ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF, ""));
}

TEST(ImageChainRoadPrivate, All)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("ImageChainRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // Every case ran (the loop volumes' case skips without loop devices or mke2fs).
    if (r.output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 8 tests."), std::string::npos) << r.output;
}

}  // namespace
