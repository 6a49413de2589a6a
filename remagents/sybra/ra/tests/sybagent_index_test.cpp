// "sybase list index" served by krixsybagent against the stand-in server's
// index (testbed/qvrsimd) holding Sybase entries the test stores: the root's
// servers of the last 30 days, one server's databases with the save time and
// size (stripes included) of their latest backup at the browse time, a
// server the index does not know, and the server gone answered as a failure
// naming it, never as an empty listing.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/ra_console.h"

namespace sybindex {

constexpr uint32_t kSybaseApp = 15;

// One XBSA entry in the stand-in's index file frame: its descriptor with
// the object-info text and, for a server's root, the database listing.
std::string xbsa_entry(const std::string &path, int64_t t, uint64_t size, const char *info,
                       const std::vector<std::string> &listing = {})
{
    std::vector<dosdirentry> items(listing.size());
    for (size_t i = 0; i < listing.size(); i++) {
        items[i].name = const_cast<char *>(listing[i].c_str());
        items[i].next = i + 1 < listing.size() ? &items[i + 1] : nullptr;
    }
    std::string opaque;
    if (!items.empty()) {
        opaque.assign(1 << 16, '\0');
        dosdirentry *head = items.data();
        XDR x;
        __qjmo_xdrmem_create(&x, opaque.data(), static_cast<int>(opaque.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_dosdirentry(&x, &head));
        opaque.resize(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
    }
    qxbsa_objectdescriptor_t d{};
    d.owner.bsa_owner = const_cast<char *>("SYBASE");
    d.resource_type = const_cast<char *>("SYBASE");
    d.object_type = listing.empty() ? 1 : 3;
    d.name.path_name = const_cast<char *>(path.c_str());
    d.object_info = const_cast<char *>(info);
    d.opaque_len = static_cast<uint32_t>(opaque.size());
    d.opaque_val = opaque.empty() ? nullptr : opaque.data();
    std::string blob(1 << 17, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, blob.data(), static_cast<int>(blob.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_qxbsa_objectdescriptor_t(&x, &d));
    blob.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);

    saverec rec{};
    rec.sr_id = 1;
    rec.sr_size = size;
    rec.sr_savetime = t;
    rec.sr_appid = kSybaseApp;
    rec.sr_filename = const_cast<char *>(path.c_str());
    rec.sr_ar = &Default_ar;
    rec.sr_catype = CATYPE_XBSA;
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
    rec.sr_cattr.clientattr_val = blob.data();
    std::string buf(blob.size() + path.size() + 4096, '\0');
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    const auto n = static_cast<uint32_t>(buf.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           buf;
}

// An entry whose descriptor bytes do not decode.
std::string raw_entry(const std::string &path, int64_t t, const std::string &blob)
{
    saverec rec{};
    rec.sr_id = 1;
    rec.sr_savetime = t;
    rec.sr_appid = kSybaseApp;
    rec.sr_filename = const_cast<char *>(path.c_str());
    rec.sr_ar = &Default_ar;
    rec.sr_catype = CATYPE_XBSA;
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
    rec.sr_cattr.clientattr_val = const_cast<char *>(blob.data());
    std::string buf(blob.size() + path.size() + 4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    const auto n = static_cast<uint32_t>(buf.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           buf;
}

// One backup of a server: the name space's root and the server's root at t.
std::string backup_roots(const std::string &server, int64_t t, const std::vector<std::string> &dbs)
{
    return xbsa_entry("/:/", t, 0, "") + xbsa_entry("/" + server + ":/", t, 0, "", dbs);
}

// server -> database -> (savetime, size) of a listing; "?" rows for
// anything else the reply holds.
using Listing = std::map<std::string, std::map<std::string, std::pair<int64_t, uint64_t>>>;

Listing listing_of(gt_objlist_t list)
{
    Listing out;
    gt_obj_t *obj = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_objlist_next(list, &obj, &cursor) && obj) {
        const char *type = gt_obj_getstring(obj, "object_type");
        const char *name = gt_obj_getstring(obj, "name");
        EXPECT_STREQ(type, "dir");
        auto &dbs = out[name ? name : "?"];
        gt_attr_t *children = nullptr;
        if (!gt_obj_findattr(obj, &children, "children") || !children)
            continue;
        gt_cursor_t vc;
        gt_cursor_init(&vc);
        for (gt_val_t *v = nullptr; gt_attr_nextval(children, &v, &vc) && v;) {
            gt_attrlist_t item = gt_val_getlist(v);
            const char *db = gt_attrlist_getstring(item, "name");
            const char *kind = gt_attrlist_getstring(item, "object_type");
            EXPECT_STREQ(kind, "file");
            gt_val_t *t = nullptr, *s = nullptr;
            int64_t when = -1;
            uint64_t size = 0;
            if (gt_attrlist_firstval(item, "savetime", &t) && t)
                gt_val_get(t, GT_TIME, &when);
            if (gt_attrlist_firstval(item, "size", &s) && s)
                gt_val_get(s, GT_ULONG, &size);
            dbs[db ? db : "?"] = {when, size};
        }
    }
    return out;
}

gt_obj_t *list_request(const char *name, int64_t start)
{
    gt_obj_t *req = request("sybase list index");
    if (name)
        gt_obj_setstring(req, "name", name);
    if (start >= 0)
        gt_obj_settime(req, "start time", start);
    return req;
}

constexpr int64_t kSales = 1000100, kMaster = 1000200, kHr = 1500000, kOld = 900000;
constexpr int64_t kDays30 = 2592000;
// Damaged entries, saved later than every root listing of the other cases looks.
constexpr int64_t kBad = 5000000;

class SybIndexRoad : public ::testing::Test {
protected:
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        Server = new qvrsimd_test::Proc;
        bool ok = mkdir(Server->path(QVRSIMD_MMDBD_DIR).c_str(), 0700) == 0 &&
                  Server->write_file("appkey.56", std::string(32, '\0')) && Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS}})
            ok = ok && Server->route(prog, vers);
        ok = ok && mkdir(Server->path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0;
        // SYB1: sales at kOld (no stripes) and at kSales in three stripes
        // (a later backup's stripe beside them carries another prefix);
        // master at kMaster with a text without a count. SYB2: hr at kHr.
        const std::string entries =
            backup_roots("SYB1", kOld, {"sales"}) + xbsa_entry("/SYB1:/sales", kOld, 5, "d1:0") +
            backup_roots("SYB1", kSales, {"sales"}) +
            xbsa_entry("/SYB1:/sales", kSales, 10, "d7:3") +
            xbsa_entry("/SYB1:/sales.1", kSales + 1, 100, "d7:3") +
            xbsa_entry("/SYB1:/sales.2", kSales + 2, 200, "d7:3") +
            xbsa_entry("/SYB1:/sales.3", kSales + 3, 300, "d7:3") +
            xbsa_entry("/SYB1:/sales.1", kSales + 50, 9999, "d9:1") +
            backup_roots("SYB1", kMaster, {"sales", "master"}) +
            xbsa_entry("/SYB1:/master", kMaster, 50, "no count") +
            backup_roots("SYB2", kHr, {"hr"}) + xbsa_entry("/SYB2:/hr", kHr, 7, "h:1") +
            xbsa_entry("/SYB2:/hr.1", kHr + 1, 70, "h:1") + backup_roots("SYB3", kBad, {"nodesc"}) +
            xbsa_entry("/SYB3:/nodesc", kBad, 1, "p:1") +
            raw_entry("/SYB3:/nodesc.1", kBad + 1, "\x01\x02") +
            backup_roots("SYB4", kBad, {"nocount"}) + xbsa_entry("/SYB4:/nocount", kBad, 1, "d:x");
        ok = ok && Server->write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", entries) &&
             Server->write_file(QVRSIMD_INDEXD_CONF, "") &&
             Server->write_file(QVRSIMD_MASTERD_CONF, "");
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
            GTEST_SKIP() << "runs inside SybIndexPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        setup_.program = KRIXSYBAGENT;
    }
    static void connect(Console &console)
    {
        gt_obj_t *req = request("connect index");
        gt_obj_setstring(req, "server", "localhost");
        gt_obj_setstring(req, "client", "mars");
        gt_obj_setint(req, "applicationID", 15);
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY)
            << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
        xdr_ra_msg_t(&__xdr, &msg);
    }
    AgentSetup setup_;
};

TEST_F(SybIndexRoad, DISABLED_ServersAndTheirLatestBackupsAtEachTime)
{
    Console console(false, setup_);
    connect(console);
    using DBs = std::map<std::string, std::pair<int64_t, uint64_t>>;
    const DBs syb1_now{{"sales", {kSales, 10 + 100 + 200 + 300}}, {"master", {kMaster, 50}}};
    const DBs syb2_now{{"hr", {kHr, 77}}};
    const struct {
        const char *name;
        int64_t at;
        Listing want;
    } cases[] = {
        {"/", kHr + 10, {{"SYB1", syb1_now}, {"SYB2", syb2_now}}},
        {"", kHr + 10, {{"SYB1", syb1_now}, {"SYB2", syb2_now}}},
        {"SYB1", kHr + 10, {{"SYB1", syb1_now}}},
        {"SYB2", kHr + 10, {{"SYB2", syb2_now}}},
        // Another time drops the engine's tree: master is not saved yet.
        {"SYB1", kMaster - 1, {{"SYB1", {{"sales", {kSales, 610}}}}}},
        {"/", kOld + 10, {{"SYB1", {{"sales", {kOld, 5}}}}}},
        // The root looks 30 days back only; a named server is found later.
        {"/", kHr + kDays30 + 1, {}},
        {"SYB2", kHr + kDays30 + 1, {{"SYB2", syb2_now}}},
        // A server the index does not know, or not yet: no object.
        {"NOSUCH", kHr + 10, {}},
        {"SYB2", kHr - 1, {}},
    };
    for (const auto &c : cases) {
        ra_msg_t msg = ask(console, list_request(c.name, c.at));
        ASSERT_EQ(msg.kind, RA_MSG_REPLY)
            << c.name << " at " << c.at << ": "
            << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
        EXPECT_EQ(listing_of(msg.u.list), c.want) << "'" << c.name << "' at " << c.at;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // Without a name or a start time: the out-of-memory error; the agent serves on.
    for (gt_obj_t *req : {list_request(nullptr, kHr), list_request("/", -1)}) {
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_ERROR);
        EXPECT_EQ(gt_error_severity(msg.u.error), 16);
        EXPECT_EQ(gt_error_reason(msg.u.error), 24);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(SybIndexRoad, DISABLED_DamagedEntriesAreMessageErrors)
{
    Console console(false, setup_);
    connect(console);
    // A stripe whose descriptor does not decode, a count that is no number;
    // the root meets one of them first.
    const struct {
        const char *name;
        const char *text, *entry;
        int64_t at;
    } cases[] = {{"SYB3", "Unable to retrieve XBSA object information for the file",
                  "'/SYB3:/nodesc.1'", kBad + 1},
                 {"SYB4", "Unable to retrieve strip information for the file", "'/SYB4:/nocount'",
                  kBad},
                 {"/", "Unable to retrieve ", "'/SYB", 0}};
    for (const auto &c : cases) {
        ra_msg_t msg = ask(console, list_request(c.name, kBad + 10));
        ASSERT_EQ(msg.kind, RA_MSG_ERROR) << c.name << ": never a shorter listing";
        EXPECT_EQ(gt_error_severity(msg.u.error), 4);
        EXPECT_EQ(gt_error_reason(msg.u.error), 43);
        const char *text = gt_error_text(msg.u.error);
        const std::string t = text ? text : "";
        EXPECT_EQ(t.rfind(c.text, 0), 0u) << t;
        EXPECT_NE(t.find(c.entry), std::string::npos) << t;
        if (c.at) {
            EXPECT_NE(t.find("time '" + std::to_string(c.at) + "'"), std::string::npos) << t;
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(SybIndexRoad, DISABLED_WithoutAConnectedIndexTheListingFails)
{
    Console console(false, setup_);
    ra_msg_t msg = ask(console, list_request("/", kHr + 10));
    EXPECT_EQ(msg.kind, RA_MSG_ERROR) << "never an empty listing";
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(SybIndexRoad, DISABLED_AServerGoneIsAnErrorNamingItNeverAnEmptyListing)
{
    Console console(false, setup_);
    connect(console);
    ra_msg_t msg = ask(console, list_request("SYB1", kHr + 10));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(listing_of(msg.u.list).size(), 1u);
    xdr_ra_msg_t(&__xdr, &msg);
    Server->stop();
    // The kept tree of SYB1 at this time, another time, the root, another server.
    for (auto [name, at] :
         {std::pair{"SYB1", kHr + 10}, {"SYB1", kHr + 20}, {"/", kHr + 30}, {"SYB2", kHr + 40}}) {
        msg = ask(console, list_request(name, at));
        EXPECT_EQ(msg.kind, RA_MSG_ERROR) << name << " at " << at;
        if (msg.kind == RA_MSG_ERROR) {
            const char *text = gt_error_text(msg.u.error);
            EXPECT_NE(std::string(text ? text : "").find("127.0.0.1"), std::string::npos)
                << name << ": " << (text ? text : "");
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    ASSERT_TRUE(Server->start({}, 111)) << Server->error();
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(SybIndexPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("SybIndexRoad.DISABLED_*");
}

}  // namespace sybindex
