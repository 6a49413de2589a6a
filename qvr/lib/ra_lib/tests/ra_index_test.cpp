// The index browsing messages served by the test agent against the stand-in
// server's index (testbed/qvrsimd): a client's index of two saves listed at
// each save's time and reused or rebuilt, a missing path, the earliest
// indexed time over wide and narrow ranges and a range without saves, a
// file's versions, a search by name over the media database's save sets in
// batches and parts, the volumes of save times and of marked paths with
// their clones and statuses, the errors of missing attributes, and a server
// gone mid-browse answered as a failure, never as an empty answer; and, in
// process, a directory's runs of equal names listed by their last entry.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "liblocal/data/qjuuid.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/ra_fslib/ra_index.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/ra_console.h"

namespace raindex {

constexpr uint64_t kUnixType = 0x01060286;
constexpr uint64_t kDir = 2, kFile = 1;

std::string encode_unix(uint64_t type, uint64_t fileid, uint64_t size,
                        const std::vector<std::pair<std::string, uint64_t>> &listing)
{
    unixattr ua{};
    ua.ua.ua_type = type;
    ua.ua.ua_mode = type == kDir ? 0755 : 0644;
    ua.ua.ua_uid = getuid();
    ua.ua.ua_gid = getgid();
    ua.ua.ua_nlink = 1;
    ua.ua.ua_size = size;
    ua.ua.ua_fileid = fileid;
    ua.ua.ua_fsid = 0x801;
    ua.ua.ua_mtime = 1600000000;
    std::vector<ndirentry> items(listing.size());
    for (size_t i = 0; i < listing.size(); i++) {
        items[i].nd_name = const_cast<char *>(listing[i].first.c_str());
        items[i].nd_fileno = listing[i].second;
        items[i].nd_next = i + 1 < listing.size() ? &items[i + 1] : nullptr;
    }
    if (type == kDir) {
        ua.ext.exttype = EXT_NDIR;
        ua.ext.ea.ndir = items.empty() ? nullptr : items.data();
    }
    std::string buf(1 << 16, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_unixattr(&x, &ua));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

// One record in the stand-in's index file frame.
std::string index_entry(const std::string &path, int64_t savetime, const std::string &blob,
                        uint64_t size)
{
    saverec rec{};
    rec.sr_id = 1;
    rec.sr_size = size;
    rec.sr_savetime = savetime;
    rec.sr_appid = 1;
    rec.sr_filename = const_cast<char *>(path.c_str());
    rec.sr_ar = &Default_ar;
    rec.sr_catype = kUnixType;
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
    rec.sr_cattr.clientattr_val = const_cast<char *>(blob.data());
    std::string buf(blob.size() + path.size() + 4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    const auto n = static_cast<uint32_t>(buf.size());
    std::string framed = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
    return framed + buf;
}

std::string dir_entry(const std::string &path, int64_t t, uint64_t id,
                      const std::vector<std::pair<std::string, uint64_t>> &listing)
{
    return index_entry(path, t, encode_unix(kDir, id, 0, listing), 0);
}

std::string file_entry(const std::string &path, int64_t t, uint64_t id, uint64_t size)
{
    return index_entry(path, t, encode_unix(kFile, id, size, {}), size);
}

// One save set of "mars" in the stand-in media database's file frame.
std::string framed(const std::string &bytes)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           bytes;
}

qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, QJUI_TYPE_NUMBER, n);
    return id;
}

// One save set of "mars" in the stand-in media database's file frame, with
// one copy on each volume id of clones.
std::string saveset(uint32_t id, int64_t time, const char *name, int32_t level, uint64_t files,
                    const std::vector<uint32_t> &clones = {})
{
    std::vector<ssfrag_t> frags(clones.size());
    std::vector<ssclone_t> copies(clones.size());
    for (size_t i = 0; i < clones.size(); ++i) {
        frags[i].sf_volid = id_of(clones[i]);
        copies[i].ssc_cloneid = static_cast<int64_t>(1000 + i);
        copies[i].ssc_frag = {1, &frags[i]};
    }
    ss_t ss{};
    ss.ss_clones = {static_cast<uint32_t>(copies.size()), copies.empty() ? nullptr : copies.data()};
    ss.ss_ssid = id_of(id);
    ss.ss_level = level;
    ss.ss_time = time;
    ss.ss_host = const_cast<char *>("mars");
    ss.ss_name = const_cast<char *>(name);
    ss.ss_nfiles = files;
    std::string buf(4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_ss_t(&x, &ss));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return framed(buf);
}

// One volume record in the same frame.
std::string volume(uint32_t id, const char *name, const char *location, const char *pool,
                   const char *family, const char *type)
{
    vol_t v{};
    v.v_volid = id_of(id);
    v.v_name = const_cast<char *>(name);
    v.v_family = const_cast<char *>(family);
    v.v_ftype = const_cast<char *>(type);
    v.v_location = const_cast<char *>(location);
    v.v_pool = const_cast<char *>(pool);
    v.v_text6 = const_cast<char *>("");
    std::string buf(4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_vol_t(&x, &v));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return framed(buf);
}

std::vector<gt_obj_t *> objects(gt_objlist_t list)
{
    std::vector<gt_obj_t *> out;
    gt_obj_t *obj = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_objlist_next(list, &obj, &cursor) && obj)
        out.push_back(obj);
    return out;
}

uint64_t size_of(const gt_obj_t *obj)
{
    uint64_t n = 0;
    gt_val_t *v = nullptr;
    if (gt_obj_firstval(obj, "size", &v) && v && v->type == GT_ULONG)
        gt_val_get(v, GT_ULONG, &n);
    return n;
}

// name -> (object_type, savetime, size) of a listing's objects.
std::map<std::string, std::tuple<std::string, int64_t, uint64_t>> listing(gt_objlist_t list)
{
    std::map<std::string, std::tuple<std::string, int64_t, uint64_t>> out;
    for (gt_obj_t *o : objects(list)) {
        const char *n = gt_obj_getstring(o, "name");
        const char *t = gt_obj_getstring(o, "object_type");
        out[n ? n : ""] = {t ? t : "", gt_obj_gettime(o, "savetime"), size_of(o)};
    }
    return out;
}

gt_obj_t *timed(const char *type, const char *name, int64_t start)
{
    gt_obj_t *req = request(type);
    if (name)
        gt_obj_setstring(req, "name", name);
    if (start >= 0)
        gt_obj_settime(req, "start time", start);
    return req;
}

class RaIndexRoad : public ::testing::Test {
protected:
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        Server = new qvrsimd_test::Proc;
        // Save sets of "mars", read at the start: a full at 100 ends a search
        // batch, the bootstrap at 150 is passed over, an incremental at 200 and
        // a full at 300 make one batch.
        bool ok = mkdir(Server->path(QVRSIMD_MMDBD_DIR).c_str(), 0700) == 0 &&
                  Server->write_file(std::string(QVRSIMD_MMDBD_DIR) + "/ss.db",
                                     saveset(1, 100, "/", 0, 4, {11, 12}) +
                                         saveset(2, 150, "bootstrap", 0, 1) +
                                         saveset(3, 200, "/", 1, 3) + saveset(4, 300, "/", 0, 1));
        // V100 holds the saves; the save at 100 has a second copy on VC.
        ok = ok && Server->write_file(std::string(QVRSIMD_MMDBD_DIR) + "/vol.db",
                                      volume(11, "V100", "", "Default", "tape", "LTO") +
                                          volume(12, "VC", "rack 3", "Clone", "disk", "adv_file"));
        // The agent speaks as the module's application (its key all zeros).
        ok = ok && Server->write_file("appkey.56", std::string(32, '\0')) && Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS}})
            ok = ok && Server->route(prog, vers);
        ok = ok && mkdir(Server->path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0;
        // Two saves of "mars": at 100 /d holds a and b, at 200 only a newer a.
        const std::string entries =
            dir_entry("/", 100, 1, {{"d/", 2}}) + dir_entry("/d/", 100, 2, {{"a", 10}, {"b", 11}}) +
            file_entry("/d/a", 100, 10, 5) + file_entry("/d/b", 100, 11, 7) +
            dir_entry("/", 200, 1, {{"d/", 2}}) + dir_entry("/d/", 200, 2, {{"a", 10}}) +
            file_entry("/d/a", 200, 10, 9);
        ok = ok && Server->write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", entries) &&
             Server->write_file(QVRSIMD_INDEXD_CONF, "") &&
             Server->write_file(QVRSIMD_MASTERD_CONF, "volume 100 12 V100 at jukebox\n"
                                                      "volume 200 8 V100\n"
                                                      "volume 300 16 V100\n");
        if (!ok) {
            delete Server;
            Server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RaIndexPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
    }
    static void connect(Console &console)
    {
        gt_obj_t *req = request("connect index");
        gt_obj_setstring(req, "server", "localhost");
        gt_obj_setstring(req, "client", "mars");
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY)
            << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
        EXPECT_TRUE(objects(msg.u.list).empty());
        xdr_ra_msg_t(&__xdr, &msg);
    }
};

TEST_F(RaIndexRoad, DISABLED_ListsTheIndexAtEachTimeAndAMissingPathAsNothing)
{
    Console console;
    connect(console);
    using Row = std::tuple<std::string, int64_t, uint64_t>;
    const struct {
        const char *name;
        int64_t at;
        std::map<std::string, Row> want;
    } cases[] = {
        {"/", 150, {{"d", Row{"dir", 100, 0}}}},
        {"/d", 150, {{"a", Row{"file", 100, 5}}, {"b", Row{"file", 100, 7}}}},
        // The same time again uses the kept tree; a later one rebuilds it.
        {"/d", 150, {{"a", Row{"file", 100, 5}}, {"b", Row{"file", 100, 7}}}},
        {"/d", 250, {{"a", Row{"file", 200, 9}}}},
        {"/d/", 250, {{"a", Row{"file", 200, 9}}}},
        {"/nope", 250, {}},
        {"/d/a/x", 250, {}},
        {"/", 50, {}},
    };
    for (const auto &c : cases) {
        ra_msg_t msg = ask(console, timed("list index", c.name, c.at));
        ASSERT_EQ(msg.kind, RA_MSG_REPLY) << c.name << " at " << c.at;
        EXPECT_EQ(listing(msg.u.list), c.want) << c.name << " at " << c.at;
        for (gt_obj_t *o : objects(msg.u.list)) {
            EXPECT_STREQ(gt_obj_getstring(o, "server"), "localhost");
            EXPECT_STREQ(gt_obj_getstring(o, "client"), "mars");
            EXPECT_STREQ(gt_obj_getstring(o, "filesystem type"), "unix");
            EXPECT_NE(gt_obj_getstring(o, "record"), nullptr);
            EXPECT_EQ(gt_obj_getstring(o, "volume name"), nullptr) << "no volume details";
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // Without a name or a start time: the out-of-memory error; the agent serves on.
    for (gt_obj_t *req : {timed("list index", nullptr, 150), timed("list index", "/", -1)}) {
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_ERROR);
        EXPECT_EQ(gt_error_severity(msg.u.error), 16);
        EXPECT_EQ(gt_error_reason(msg.u.error), 24);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaIndexRoad, DISABLED_EarliestIndexOverRanges)
{
    Console console;
    connect(console);
    const struct {
        int64_t from, to, want;
    } cases[] = {
        {0, 100000000, 100},    // halving down to a week, then stepping back
        {0, 1000, 100},         // under a week: straight to the stepping back
        {150, 100000000, 200},  // the earlier save is before the range
        {300, 100000000, 0},    // both saves before the range
        {10, 60, 0},            // before every save
    };
    for (const auto &c : cases) {
        gt_obj_t *req = request("earliest index");
        gt_obj_settime(req, "start time", c.from);
        gt_obj_settime(req, "end time", c.to);
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY) << c.from << ".." << c.to;
        auto objs = objects(msg.u.list);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(objs[0], "object_type"), "earliest index");
        EXPECT_EQ(gt_obj_gettime(objs[0], "savetime"), c.want) << c.from << ".." << c.to;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // The browse time and tree are left as they were.
    ra_msg_t before = ask(console, timed("list index", "/d", 150));
    ASSERT_EQ(before.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(before.u.list).size(), 2u);
    xdr_ra_msg_t(&__xdr, &before);
    gt_obj_t *req = request("earliest index");
    gt_obj_settime(req, "start time", 0);
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR) << "no end time";
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaIndexRoad, DISABLED_VersionsOfAFileWithVolumeDetails)
{
    Console console;
    connect(console);
    ra_msg_t msg = ask(console, timed("get versions", "/d/a", 1000));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    auto objs = objects(msg.u.list);
    ASSERT_EQ(objs.size(), 2u);
    // Inserted at the head: the oldest version comes first.
    EXPECT_EQ(gt_obj_gettime(objs[0], "savetime"), 100);
    EXPECT_EQ(size_of(objs[0]), 5u);
    EXPECT_EQ(gt_obj_gettime(objs[1], "savetime"), 200);
    EXPECT_EQ(size_of(objs[1]), 9u);
    for (gt_obj_t *o : objs) {
        EXPECT_STREQ(gt_obj_getstring(o, "name"), "/d/a");
        EXPECT_STREQ(gt_obj_getstring(o, "object_type"), "file");
        EXPECT_NE(gt_obj_getstring(o, "volume name"), nullptr);
        EXPECT_NE(gt_obj_getstring(o, "device_name"), nullptr);
    }
    xdr_ra_msg_t(&__xdr, &msg);
    // At 150 only the first version is visible.
    msg = ask(console, timed("get versions", "/d/a", 150));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(msg.u.list).size(), 1u);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, timed("get versions", nullptr, 150));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 2);
    EXPECT_EQ(gt_error_reason(msg.u.error), 41);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaIndexRoad, DISABLED_SearchIndexInBatchesAndParts)
{
    Console console;
    connect(console);
    auto search = [](int64_t from, int64_t to, bool async) {
        gt_obj_t *req = request("search index");
        gt_obj_setstring(req, "name", "a");
        gt_obj_setstring(req, "path", "/d/");
        if (from >= 0) {
            gt_obj_settime(req, "start time", from);
            gt_obj_settime(req, "end time", to);
        }
        if (async)
            gt_obj_setstring(req, "message async", "Yes");
        return req;
    };
    // Each envelope's save times of its hits; a part's are listed first with "p".
    auto run = [&](gt_obj_t *req) {
        std::vector<std::string> out;
        EXPECT_TRUE(console.send(req));
        for (;;) {
            ra_msg_t msg = console.receive();
            if (msg.kind != RA_MSG_REPLY && msg.kind != RA_MSG_PARTIAL) {
                ADD_FAILURE() << "kind " << msg.kind
                              << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "");
                xdr_ra_msg_t(&__xdr, &msg);
                break;
            }
            std::string line = msg.kind == RA_MSG_PARTIAL ? "p" : "";
            for (gt_obj_t *o : objects(msg.u.list)) {
                EXPECT_STREQ(gt_obj_getstring(o, "name"), "/d/a");
                EXPECT_NE(gt_obj_getstring(o, "volume name"), nullptr);
                line += " " + std::to_string(gt_obj_gettime(o, "savetime"));
            }
            const bool part = msg.kind == RA_MSG_PARTIAL;
            xdr_ra_msg_t(&__xdr, &msg);
            out.push_back(line);
            if (!part)
                break;
            EXPECT_TRUE(console.answer(false));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // Without a range: every save set; batches [100] and [200, 300].
    EXPECT_EQ(run(search(-1, 0, false)), (V{" 200 100"}));
    EXPECT_EQ(run(search(-1, 0, true)), (V{"p 100", " 200"}));
    // The bootstrap is searched when it is the last save set of the range.
    EXPECT_EQ(run(search(0, 150, true)), (V{"p 100", ""}));
    EXPECT_EQ(run(search(180, 250, false)), (V{" 200"}));
    EXPECT_EQ(run(search(400, 500, false)), (V{""}));
    // Without a name: the out-of-memory error.
    gt_obj_t *req = request("search index");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);
    // An index that refuses the search fails it, never an empty answer.
    ASSERT_TRUE(Server->write_file(QVRSIMD_INDEXD_CONF, "error 12 53002 1\n"));
    msg = ask(console, search(-1, 0, false));
    EXPECT_EQ(msg.kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);
    ASSERT_TRUE(Server->write_file(QVRSIMD_INDEXD_CONF, ""));
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaIndexRoad, DISABLED_MissingAttributesAreRefusedAndTheAgentServesOn)
{
    Console console;
    gt_obj_t *no_client = request("connect index");
    gt_obj_setstring(no_client, "server", "localhost");
    gt_obj_t *no_stdin = request("get volumes");
    gt_obj_setstring(no_stdin, "server", "localhost");
    gt_obj_setstring(no_stdin, "client", "mars");
    // A value without its "recover list size".
    gt_obj_t *no_size = request("non browser lib get volumes");
    gt_obj_setstring(no_size, "server", "localhost");
    gt_obj_setstring(no_size, "client", "mars");
    gt_attrlist_t item = nullptr;
    gt_attrlist_addtime(&item, "browse time", 100);
    gt_attrlist_addstring(&item, "recover list", "/d/a");
    gt_obj_setlist(no_size, "recover stdin", item);
    gt_attrlist_free(item);
    for (gt_obj_t *req : {no_client, no_stdin, no_size}) {
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_ERROR);
        EXPECT_EQ(gt_error_severity(msg.u.error), 16);
        EXPECT_EQ(gt_error_reason(msg.u.error), 24);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    connect(console);
    EXPECT_EQ(console.disconnect(), 0);
}

// "volume name|location|status|clone|save set" of each volume object.
std::vector<std::string> volume_rows(gt_objlist_t list)
{
    std::vector<std::string> out;
    for (gt_obj_t *o : objects(list)) {
        auto text = [&](const char *n) {
            const char *v = gt_obj_getstring(o, n);
            return std::string(v ? v : "-");
        };
        out.push_back(text("volume name") + "|" + text("volume location") + "|" + text("status") +
                      "|" + (gt_obj_getbool(o, "clone volume") ? "clone" : "self") + "|" +
                      text("save set") + "|" + text("volume pool") + "|" + text("media family") +
                      "|" + text("media type") + "|" + text("object_type"));
    }
    return out;
}

gt_val_t *stdin_value(int64_t when, const char *path, bool with_size)
{
    gt_attrlist_t item = nullptr;
    gt_attrlist_addtime(&item, "browse time", when);
    gt_attrlist_addstring(&item, "recover list", path);
    if (with_size)
        gt_attrlist_addint(&item, "recover list size", 1);
    return gt_val_new_list(item);  // takes the list
}

gt_obj_t *volumes_request(const char *type, const std::vector<gt_val_t *> &values)
{
    gt_obj_t *req = request(type);
    gt_obj_setstring(req, "server", "localhost");
    gt_obj_setstring(req, "client", "mars");
    gt_attr_t *a = nullptr;
    gt_attr_make(&a, "recover stdin", GT_LIST, nullptr, 0);
    for (gt_val_t *v : values)
        gt_attr_addvalptr(a, v);
    gt_obj_addattr(req, a);
    gt_attr_free(a);
    return req;
}

TEST_F(RaIndexRoad, DISABLED_VolumesOfSaveTimesWithTheirClones)
{
    Console console;
    connect(console);
    const char *kind = "non browser lib get volumes";
    ra_msg_t msg = ask(console, volumes_request(kind, {stdin_value(100, "/d/a", true),
                                                       stdin_value(200, "/d/a", true),
                                                       stdin_value(300, "/d/a", true)}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    // Inserted at the head: the last save time's objects first, a volume's
    // clones before it. Status 12 is on-line, 8 near-line, 16 off-line; a
    // clone is on-line when its volume has a location.
    const std::string k = std::string("|") + kind;
    EXPECT_EQ(volume_rows(msg.u.list), (std::vector<std::string>{
                                           "V100||Off-line|self|-|Default|tape|LTO" + k,
                                           "V100||Near-line|self|-|Default|tape|LTO" + k,
                                           "VC|rack 3|On-line|clone|/|Clone|disk|adv_file" + k,
                                           "V100||Off-line|clone|/|Default|tape|LTO" + k,
                                           "V100|jukebox|On-line|self|-|Default|tape|LTO" + k,
                                       }));
    xdr_ra_msg_t(&__xdr, &msg);

    // The browse form: "/d/a" marked in the tree at 250 needs the save of 200.
    msg = ask(console, volumes_request("get volumes", {stdin_value(250, "/d/a", false)}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    EXPECT_EQ(volume_rows(msg.u.list),
              (std::vector<std::string>{"V100||Near-line|self|-|Default|tape|LTO|get volumes"}));
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaIndexRoad, DISABLED_AServerGoneMidBrowseIsAnErrorNeverAnEmptyAnswer)
{
    Console console;
    connect(console);
    ra_msg_t msg = ask(console, timed("list index", "/d", 150));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(msg.u.list).size(), 2u);
    xdr_ra_msg_t(&__xdr, &msg);
    Server->stop();
    gt_obj_t *earliest = request("earliest index");
    gt_obj_settime(earliest, "start time", 0);
    gt_obj_settime(earliest, "end time", 1000);
    gt_obj_t *search = request("search index");
    gt_obj_setstring(search, "name", "a");
    // Each answer is the failure naming the server's address, never "nothing".
    for (gt_obj_t *req :
         {timed("list index", "/d", 250), timed("get versions", "/d/a", 1000), earliest, search}) {
        const std::string type = gt_obj_getstring(req, "message type");
        msg = ask(console, req);
        EXPECT_EQ(msg.kind, RA_MSG_ERROR) << type;
        if (msg.kind == RA_MSG_ERROR) {
            const char *text = gt_error_text(msg.u.error);
            EXPECT_NE(std::string(text ? text : "").find("127.0.0.1"), std::string::npos)
                << type << ": " << (text ? text : "");
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // The stand-in again for the cases after this one.
    ASSERT_TRUE(Server->start({}, 111)) << Server->error();
    EXPECT_EQ(console.disconnect(), 0);
}

// A browse tree whose directory holds runs of equal names: of each run only
// the last in tree order is listed, in-process against the kept tree.
TEST(RaIndexList, OfARunOfEqualNamesTheLastInTheTreeIsListed)
{
    recover_state_reset();
    set_client_namespace(NS_FS);
    auto entry = [](const char *name, bool dir, int64_t savetime, int64_t size) {
        browse_entry *ep = indexbr_new_entry();
        ep->e_name = strdup(name);
        ep->e_type = dir ? ET_DIR : ET_REGULAR;
        ep->e_savetime = savetime;
        ep->e_size = size;
        return ep;
    };
    browse_entry *root = entry("/", true, 300, 0);
    browse_entry *d = entry("d", true, 300, 0);
    root->e_child = d;
    d->e_parent = root;
    const struct {
        const char *name;
        int64_t savetime, size;
    } children[] = {{"a", 100, 5}, {"a", 200, 9}, {"a", 300, 11},
                    {"b", 100, 7}, {"c", 100, 1}, {"c", 300, 3}};
    browse_entry **link = &d->e_child;
    for (const auto &c : children) {
        *link = entry(c.name, false, c.savetime, c.size);
        (*link)->e_parent = d;
        link = &(*link)->e_next;
    }
    recover_state *rs = recover_state_get();
    rs->browse_root = root;
    rs->browse_time = 400;
    gt_objlist_t reply = nullptr;
    gt_obj_t *req = timed("list index", "/d", 400);
    EXPECT_EQ(ra_list_index(req, &reply), nullptr);
    gt_obj_free(req);
    std::vector<std::string> listed;
    for (gt_obj_t *o : objects(reply))
        listed.push_back(std::string(gt_obj_getstring(o, "name")) + "@" +
                         std::to_string(gt_obj_gettime(o, "savetime")) + " " +
                         std::to_string(size_of(o)));
    // Inserted at the head: the tree's last child first.
    EXPECT_EQ(listed, (std::vector<std::string>{"c@300 3", "b@100 7", "a@300 11"}));
    gt_objlist_free(reply);
    freeentries(&rs->browse_root);
    recover_state_reset();
}

TEST(RaIndexPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("RaIndexRoad.DISABLED_*");
}

}  // namespace raindex
