// Name-space lookups of the browse engine. Tables for the Windows child names and the
// SQL Server levels; against the stand-in index daemon (testbed/qvrsimd) the
// file-system lookup: a directory's listing made its children, its files filled by
// batched lookups of 50, names that are not one component refused, paths not in the
// index dropped, a server without the batched call not asked again; and the SQL
// Server levels with their placeholders.
#include "qvr/browser/engine/fs_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "liblocal/data/qjlist.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/browser/engine/app_lookup.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/saveset/ss_recover.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using browser_test::TreeFixture;

// One listing item and the entry nt_make_entry should build from it. A null name means the item is
// refused, and the three flags are then not looked at.
struct NtChild {
    const char *item;
    const char *name;  // none: refused
    bool container, hidden, share;
};

TEST_F(TreeFixture, WindowsChildrenFromListingItems)
{
    // One trailing slash makes a container and two a hidden one; a drive loses its colon. A bare
    // \\host\share is upper-cased, while a path below a share keeps its case, and both count as
    // shares. The last four are refused: the dot names, an inner slash, and a share path that
    // climbs with "..".
    const NtChild rows[] = {
        {"Documents/", "Documents", true, false, false},
        {"secret//", "secret", true, true, false},
        {"C:", "C", false, false, false},
        {"file.txt", "file.txt", false, false, false},
        {"\\\\host\\share", "\\\\HOST\\SHARE", false, false, true},
        {"\\\\host\\share\\Disk.vhdx", "\\\\host\\share\\Disk.vhdx", false, false, true},
        {".", nullptr, false, false, false},
        {"..", nullptr, false, false, false},
        {"a/b", nullptr, false, false, false},
        {"\\\\host\\share/../x", nullptr, false, false, false},
    };
    set_client_namespace(NS_NT);
    for (const NtChild &r : rows) {
        dosdirentry item{const_cast<char *>(r.item), nullptr};
        browse_entry **array = nullptr;
        int count = 0, capacity = 0;
        browse_entry *ep = nt_make_entry(&item, &array, &count, &capacity);
        if (!r.name) {
            EXPECT_EQ(ep, nullptr) << r.item;
            EXPECT_EQ(count, 0) << r.item;
            // A refused item may still have had the array allocated for it, so it is freed here
            // too; free accepts null.
            free(array);
            continue;
        }
        ASSERT_NE(ep, nullptr) << r.item;
        EXPECT_STREQ(ep->e_name, r.name);
        EXPECT_EQ(entry_iscontainer(ep), r.container) << r.item;
        EXPECT_EQ((entry_get_appflags(ep) & APPF_HIDDEN) != 0, r.hidden) << r.item;
        EXPECT_EQ((ep->e_flags & E_SHARE) != 0, r.share) << r.item;
        EXPECT_TRUE(ep->e_flags & E_PARTIAL);
        EXPECT_EQ(count, 1);
        freeentry(ep);
        free(array);
    }
    // The second Windows name space keeps one of two names that differ in case.
    set_client_namespace(NS_NT2);
    dosdirentry second{const_cast<char *>("readme"), nullptr};
    dosdirentry first{const_cast<char *>("README"), nullptr};
    browse_entry **array = nullptr;
    int count = 0, capacity = 0;
    ASSERT_NE(nt_make_entry(&first, &array, &count, &capacity), nullptr);
    ASSERT_NE(nt_make_entry(&second, &array, &count, &capacity), nullptr);
    ASSERT_EQ(count, 1);
    // The later spelling wins. The pointer returned for the first entry is not used again, since
    // only the one in the array is known to be left.
    EXPECT_STREQ(array[0]->e_name, "readme");
    freeentry(array[0]);
    free(array);
}

TEST_F(TreeFixture, SqlServerLevels)
{
    // The depth is the number of slashes plus one, so a trailing slash counts: /db is 2 but /db/
    // is 3, the same as /db/fg. The root is 1 in spite of its slash.
    const struct {
        const char *path;
        int depth;
    } depths[] = {{"/", 1},      {"/db", 2},      {"/db/", 3},
                  {"/db/fg", 3}, {"/db/fg/t", 4}, {"/db/fg/t/x", 5}};
    for (const auto &d : depths)
        EXPECT_EQ(path_depth(d.path), d.depth) << d.path;
    for (int independent : {0, 1})
        for (int depth = 1; depth <= 4; depth++) {
            // Level 2 is passed over when the flag is set; the other seven of the eight
            // combinations must say no. The flag lies in shared state, hence the 0 after the loop.
            get_qvr_t_varp()->server_independent = independent;
            EXPECT_EQ(sql_skip_level(depth), independent && depth == 2) << depth;
        }
    get_qvr_t_varp()->server_independent = 0;
    for (int level = 1; level <= 4; level++) {
        // The entry starts as a non-container, so set_sql_level itself has to turn levels 1 to 3
        // into containers.
        browse_entry *ep = make("x", false, 0, NS_MSSQL);
        set_sql_level(ep, level);
        EXPECT_EQ(entry_appdata(ep)->apptype, static_cast<uint64_t>(level));
        EXPECT_EQ(entry_iscontainer(ep), level <= 3) << level;
        EXPECT_EQ((ep->e_flags & E_TOPLEVEL) != 0, level == 1) << level;
        freeentry(ep);
    }
}

// The XDR listing of a container's items, as its record's opaque bytes hold it.
std::string listing_bytes(std::vector<std::string> names)
{
    // Sized in one go, because each item stores the address of the next and a growing vector would
    // move them.
    std::vector<dosdirentry> items(names.size());
    for (size_t i = 0; i < names.size(); i++)
        items[i] = {names[i].data(), i + 1 < names.size() ? &items[i + 1] : nullptr};
    dosdirentry *head = items.data();
    std::string out(1 << 16, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_dosdirentry(&x, &head));
    // Cut to what was encoded, since the size of this string is handed on as the length of the
    // listing.
    out.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

// A listing over a container that has children already adds only what it lacks: an XBSA
// item is one of them under any case; a SQL Server item only when it is still unfilled.
TEST_F(TreeFixture, AListingAddsOnlyTheItemsItsContainerLacks)
{
    // Both rows start from a, and b with save time 100. In the first, "A" and "b" count as present
    // and just c is new. In the second the filled b does not stand for the listed one, so another
    // b goes in beside it.
    const struct {
        int sql;
        std::vector<std::string> listing;
        std::vector<std::string> after;
    } rows[] = {
        {0, {"A", "b", "c/"}, {"a", "b", "c"}},
        {1, {"a", "b", "c"}, {"a", "b", "b", "c"}},
    };
    for (const auto &r : rows) {
        browse_entry *top = root(NS_MSSQL);
        add(top, "a", false);
        add(top, "b", false, 100);
        const std::string bytes = listing_bytes(r.listing);
        EXPECT_EQ(app_listing_children(top, "/", bytes.data(), static_cast<uint32_t>(bytes.size()),
                                       100, r.sql),
                  1);
        EXPECT_EQ(child_names(top), r.after) << r.sql;
        freeentries(&recover_state_get()->browse_root);
    }
}

TEST_F(TreeFixture, AFilledVersionGoesAmongItsVersionsNewestFirst)
{
    // Time 200 lands between 300 and 100. Time 300 meets an entry of the same time, so the list
    // stays at two.
    const struct {
        time_t savetime;
        std::vector<time_t> after;
        bool twin;  // the existing version of that time stands for it
    } rows[] = {{200, {300, 200, 100}, false},
                {300, {300, 100}, true},
                {50, {300, 100, 50}, false},
                {400, {400, 300, 100}, false}};
    for (const auto &r : rows) {
        browse_entry *d = root();
        browse_entry *a = add(d, "a", false, 10);
        add(d, "f", false, 300);
        add(d, "f", false, 100);
        browse_entry *z = add(d, "z", false, 10);
        // ep is not linked in; a->e_next, the version of 300, says where it stood. An entry of
        // time 50 has to move past both versions from there.
        browse_entry *ep = make("f", false, r.savetime);
        // Unlinked before its fill from the place before the newest version.
        browse_entry *got = reinsert_version(ep, d, a->e_next, true, false);
        std::vector<time_t> times;
        for (browse_entry *c = d->e_child; c; c = c->e_next)
            if (strcmp(c->e_name, "f") == 0)
                times.push_back(c->e_savetime);
        EXPECT_EQ(times, r.after) << r.savetime;
        // On a twin the call returns the entry already in the tree, so a caller has to go on with
        // the returned pointer and not with its own.
        EXPECT_EQ(got == ep, !r.twin) << r.savetime;
        EXPECT_EQ(got->e_parent, d);
        EXPECT_EQ(d->e_child, a);
        EXPECT_STREQ(z->e_name, "z");
        freeentries(&recover_state_get()->browse_root);
    }
}

TEST_F(TreeFixture, APathTooDeepIsNeverLookedUp)
{
    const std::string deep = "/" + std::string(13000, 'a');
    for (uint32_t ns : {NS_FS, NS_NT}) {
        browse_entry *r = root(ns);
        // The refusal must leave an entry that is linked into the tree where it is, still
        // unfilled; freeing it would leave the root with a dangling child.
        browse_entry *kept = add(r, "d", true, 10);
        EXPECT_EQ(ns == NS_FS ? fs_lookupname(deep.c_str(), kept)
                              : nt_lookupname(deep.c_str(), kept),
                  nullptr);
        EXPECT_EQ(r->e_child, kept) << "an entry in the tree stays";
        EXPECT_TRUE(kept->e_flags & E_PARTIAL);
        // A lone entry handed in is released (the sanitizer build sees a leak).
        browse_entry *lone = make("x", false, 0, ns);
        EXPECT_EQ(ns == NS_FS ? fs_lookupname(deep.c_str(), lone)
                              : nt_lookupname(deep.c_str(), lone),
                  nullptr);
        freeentries(&recover_state_get()->browse_root);
    }
}

// The root missing from the index stays: the walk that asked goes on from
// it (the sanitizer build sees a use after free otherwise); a child goes.
TEST_F(TreeFixture, AMissingRootStaysAMissingChildGoes)
{
    browse_entry *r = root();
    browse_entry *gone = add(r, "gone", false, 10);
    drop_missing_entry(gone);
    EXPECT_EQ(r->e_child, nullptr);
    drop_missing_entry(r);
    ASSERT_EQ(recover_state_get()->browse_root, r);
    EXPECT_STREQ(r->e_name, "/");
    EXPECT_EQ(r->e_parent, nullptr);
}

// ---- against the stand-in index daemon ----

constexpr uint64_t kUnixType = 0x01060286;

// Encodes the attributes of one index record. The listing matters for ET_DIR alone and is ignored
// for other types. The result is the blob that index_entry wraps into a record.
std::string encode_unix(uint64_t type, uint64_t fileid, uint64_t size,
                        const std::vector<std::pair<std::string, uint64_t>> &listing)
{
    unixattr ua{};
    ua.ua.ua_type = type;
    ua.ua.ua_mode = type == ET_DIR ? 0755 : 0644;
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
    if (type == ET_DIR) {
        // An empty directory still says EXT_NDIR, with a null list: it is listed as empty, which
        // is not the same as having no listing.
        ua.ext.exttype = EXT_NDIR;
        ua.ext.ea.ndir = items.empty() ? nullptr : items.data();
    }
    std::string buf(1 << 20, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_unixattr(&x, &ua));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

std::string index_entry(const std::string &path, int64_t savetime, uint64_t catype,
                        const std::string &blob, uint32_t appid = 1)
{
    saverec rec{};
    rec.sr_id = 1;
    rec.sr_size = blob.size();
    rec.sr_savetime = savetime;
    rec.sr_appid = appid;
    rec.sr_filename = const_cast<char *>(path.c_str());
    rec.sr_ar = &Default_ar;
    rec.sr_catype = catype;
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
    rec.sr_cattr.clientattr_val = const_cast<char *>(blob.data());
    std::string buf(blob.size() + path.size() + 4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    // The stand-in's file frame: the 32-bit big-endian length, then the record.
    const auto n = static_cast<uint32_t>(buf.size());
    // A record of 300 bytes, 0x12C, gets the prefix 00 00 01 2C. The length does not count these
    // four bytes themselves.
    std::string framed = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
    return framed + buf;
}

// The tests in here talk to one server process that the whole suite shares. Each calls open() with
// its own index, which replaces the one before, and the session is closed again in TearDown. They
// carry DISABLED_ names and run through IndexRoadPrivate at the end of the file.
class IndexRoad : public TreeFixture {
protected:
    static constexpr int32_t kAppid = 48;
    // Null outside the private network and when a start step failed; SetUp tells the two apart,
    // skipping the test in the first case and failing it in the second.
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        static const unsigned char key[QJMO_KEY_SIZE] = {1, 4, 1, 4, 2, 1, 3, 5, 6, 2, 3,
                                                         7, 3, 0, 9, 5, 0, 4, 8, 8, 0, 1,
                                                         6, 8, 8, 7, 2, 4, 2, 0, 9, 6};
        Server = new qvrsimd_test::Proc;
        // The same 32 bytes go into the server's key file and to qjmo_authinit below, so that both
        // ends hold one key. The && chain puts the file in place before the start.
        bool ok = Server->write_file("appkey." + std::to_string(kAppid),
                                     std::string(reinterpret_cast<const char *>(key), 32)) &&
                  Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS}})
            ok = ok && Server->route(prog, vers);
        ok = ok && mkdir(Server->path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0;
        if (!ok) {
            // Back to null, so that each test fails in SetUp with a clear message instead of using
            // a server that is half set up.
            delete Server;
            Server = nullptr;
        }
        qjmo_authinit(nullptr, "recover", kAppid, key);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside IndexRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        TreeFixture::SetUp();
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp skipped or failed, so these calls also run
        // with no session open. The engine is closed before the session it works on, and the base
        // fixture comes last.
        indexbr_entry_done();
        qvr_exit();
        session_reset();
        TreeFixture::TearDown();
    }
    // The client "mars" with these index entries, a browse session and the engine.
    void open(const std::string &entries, const std::string &rules, int name_space = 1)
    {
        // The index file is named after the client in hexadecimal: 6d 61 72 73 is "mars", the
        // client passed to recover_session_init.
        ASSERT_TRUE(Server->write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", entries));
        // Written even when rules is empty, because the server outlives the test and its file
        // would otherwise keep the rules of the one before.
        ASSERT_TRUE(Server->write_file(QVRSIMD_INDEXD_CONF, rules));
        ASSERT_TRUE(Server->write_file(QVRSIMD_MASTERD_CONF, ""));
        recover_state_get()->multistream = 0;
        errinfo *e = recover_session_init("mars", "localhost", nullptr, name_space, 1);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        ASSERT_EQ(indexbr_init("recover"), nullptr);
        // Later than the save times used in the tests, so the newest record counts unless a test
        // asks for another time.
        recover_state_get()->browse_time = 5000;
        // Turned on again here, since a server that fails the batched call leaves it at 0, as one
        // of the tests below checks.
        indexbr_get()->multikey_ok = 1;
        indexbr_get()->stop_expand = 0;
        // Emptied last, so that the calls multikeys() finds come from the test and not from
        // opening the session.
        ASSERT_TRUE(Server->write_file(QVRSIMD_INDEXD_LOG, ""));
    }
    // Returns the log lines of batched lookups, in the order they were written. Each loop step
    // takes one line; a last line without a newline runs to the end of the log.
    std::vector<std::string> multikeys()
    {
        std::vector<std::string> out;
        const std::string log = Server->read_file(QVRSIMD_INDEXD_LOG);
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            if (log.compare(at, 9, "multikey ") == 0)
                out.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    static std::string file_entry(const std::string &path, int64_t t, uint64_t id, uint64_t size)
    {
        return index_entry(path, t, kUnixType, encode_unix(ET_REGULAR, id, size, {}));
    }
    static std::string dir_entry(const std::string &path, int64_t t, uint64_t id,
                                 const std::vector<std::pair<std::string, uint64_t>> &listing)
    {
        return index_entry(path, t, kUnixType, encode_unix(ET_DIR, id, 0, listing));
    }
};

TEST_F(IndexRoad, DISABLED_DirectoryListedAndItsFilesFilledInBatches)
{
    // Beside the 101 files, the directory lists a subdirectory, two names to be refused and ".";
    // the last is passed over and not counted as a failure.
    std::vector<std::pair<std::string, uint64_t>> listing = {{"sub/", 3},
                                                             {"../../etc/x", 4},
                                                             {"a/b", 5},
                                                             {".", 2}};
    std::string entries = dir_entry("/", 100, 1, {{"d/", 2}}) + dir_entry("/d/sub/", 100, 3, {});
    for (int i = 0; i < 101; i++) {
        // The name carries the expected size: f1042 is given 42 bytes, and the check further down
        // takes 1000 off the number again.
        std::string name = "f" + std::to_string(1000 + i);
        listing.push_back({name, static_cast<uint64_t>(10 + i)});
        // Every file but the last has a record; f1100 stays as listed.
        if (i < 100)
            entries += file_entry("/d/" + name, 90, static_cast<uint64_t>(10 + i),
                                  static_cast<uint64_t>(i));
    }
    entries = dir_entry("/d/", 100, 2, listing) + entries;
    open(entries, "");
    const uint32_t failed = retrieval_get()->failed_files;

    browse_entry *d = createentries("/d", 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->e_savetime, 100);
    EXPECT_EQ(entry_fsdata(d)->fileid, 2u);
    // Three batches for the 101 files as of the directory's save time.
    std::vector<std::string> calls = multikeys();
    // 101 names make 50 + 50 + 1. The refused names, "." and sub/ take no place in a batch.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].substr(0, 14), "multikey 1 50 ");
    EXPECT_EQ(calls[1].substr(0, 14), "multikey 1 50 ");
    EXPECT_EQ(calls[2].substr(0, 13), "multikey 1 1 ");

    // f1100 has no record to be filled from, so it keeps what the listing gave it: 101 files, 100
    // of them filled.
    int files = 0, filled = 0;
    bool listed_sub = false;
    for (browse_entry *c = d->e_child; c; c = c->e_next) {
        EXPECT_EQ(strchr(c->e_name, '/'), nullptr) << c->e_name;
        EXPECT_STRNE(c->e_name, ".");
        if (strcmp(c->e_name, "sub") == 0) {
            listed_sub = entry_isdir(c) && (c->e_flags & E_PARTIAL);
            continue;
        }
        files++;
        if (c->e_savetime == 90) {
            filled++;
            EXPECT_FALSE(c->e_flags & E_PARTIAL) << c->e_name;
            EXPECT_EQ(c->e_size, atoi(c->e_name + 1) - 1000) << c->e_name;
        } else {
            EXPECT_STREQ(c->e_name, "f1100");
            EXPECT_TRUE(c->e_flags & E_PARTIAL);
        }
    }
    EXPECT_TRUE(listed_sub);
    EXPECT_EQ(files, 101);
    EXPECT_EQ(filled, 100);
    EXPECT_EQ(retrieval_get()->failed_files, failed + 2) << "two names refused";

    // A listed file without a record is dropped when it is looked up.
    EXPECT_EQ(createentries("/d/f1100", 1), nullptr);
    EXPECT_EQ(lookupentry("/d/f1100", 0, 0), nullptr);
    EXPECT_NE(lookupentry("/d/f1000", 0, 0), nullptr);
    // The batches fill files alone, so sub stayed partial until this lookup of its own.
    browse_entry *sub = createentries("/d/sub", 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->e_savetime, 100);
    EXPECT_FALSE(sub->e_flags & E_PARTIAL);
    // A whole expansion of a fresh tree keeps what is in the index.
    freeentries(&recover_state_get()->browse_root);
    ASSERT_NE(createentries("/d", 0), nullptr);
    EXPECT_NE(lookupentry("/d/sub", 0, 0), nullptr);
    EXPECT_NE(lookupentry("/d/f1000", 0, 0), nullptr);
}

TEST_F(IndexRoad, DISABLED_AServerWithoutTheBatchedCallIsNotAskedAgain)
{
    std::string entries = dir_entry("/", 100, 1, {{"a/", 2}, {"b/", 3}}) +
                          dir_entry("/a/", 100, 2, {{"x", 20}}) +
                          dir_entry("/b/", 100, 3, {{"y", 30}}) + file_entry("/a/x", 100, 20, 7) +
                          file_entry("/b/y", 100, 30, 8);
    // With this rule the batched call fails. The first try, under /a, is logged and sets
    // multikey_ok to 0; /b is then listed without a second try, so the log still holds one line.
    open(entries, "error 10 10010 5\n");
    browse_entry *a = createentries("/a", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(multikeys().size(), 1u);
    EXPECT_EQ(indexbr_get()->multikey_ok, 0);
    ASSERT_NE(a->e_child, nullptr);
    EXPECT_TRUE(a->e_child->e_flags & E_PARTIAL) << "the file stays as listed";
    ASSERT_NE(createentries("/b", 1), nullptr);
    EXPECT_EQ(multikeys().size(), 1u);
    // The file is still found by its own lookup.
    browse_entry *x = createentries("/a/x", 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->e_size, 7);
}

// An XBSA object record: its descriptor, with the listing of a container as opaque bytes.
std::string xbsa_entry(const std::string &path, int64_t t, const char *rtype, int objtype,
                       const std::vector<std::string> &listing, uint32_t appid)
{
    std::vector<dosdirentry> items(listing.size());
    for (size_t i = 0; i < listing.size(); i++) {
        items[i].name = const_cast<char *>(listing[i].c_str());
        items[i].next = i + 1 < listing.size() ? &items[i + 1] : nullptr;
    }
    std::string opaque(1 << 16, '\0');
    // An object without a listing gets no opaque bytes at all, not an encoded empty list.
    if (!items.empty()) {
        dosdirentry *head = items.data();
        XDR x;
        __qjmo_xdrmem_create(&x, opaque.data(), static_cast<int>(opaque.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_dosdirentry(&x, &head));
        opaque.resize(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
    } else {
        opaque.clear();
    }
    qxbsa_objectdescriptor_t d{};
    d.resource_type = const_cast<char *>(rtype);
    d.object_type = objtype;
    d.name.path_name = const_cast<char *>(path.c_str());
    d.opaque_len = static_cast<uint32_t>(opaque.size());
    d.opaque_val = opaque.empty() ? nullptr : opaque.data();
    std::string blob(1 << 17, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, blob.data(), static_cast<int>(blob.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_qxbsa_objectdescriptor_t(&x, &d));
    blob.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return index_entry(path, t, CATYPE_XBSA, blob, appid);
}

TEST_F(IndexRoad, DISABLED_SqlServerLevelsAndPlaceholders)
{
    // The instance lists two databases; "db" has only its container record, "gone"
    // neither.
    std::string entries = xbsa_entry("MSSQL:/", 100, "MSSQL", 3, {"db", "gone"}, NS_MSSQL) +
                          xbsa_entry("MSSQL:/db./", 100, "MSSQL", 3, {"t1", "t2/"}, NS_MSSQL) +
                          xbsa_entry("MSSQL:/db./t1", 100, "MSSQL", 1, {}, NS_MSSQL);
    open(entries, "", NS_MSSQL);
    set_client_namespace(NS_MSSQL);
    browse_entry *db = createentries("/db", 1);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->e_flags & E_SKIPPED) << "a placeholder of a level with a container";
    EXPECT_TRUE(entry_iscontainer(db));
    EXPECT_EQ(entry_appdata(db)->apptype, 2u);
    // Its listing, without the items that end in "/".
    EXPECT_EQ(child_names(db), std::vector<std::string>{"t1"});
    EXPECT_EQ(createentries("/gone", 1), nullptr);
    EXPECT_EQ(lookupentry("/gone", 0, 0), nullptr) << "dropped from the tree";

    // Five levels are refused and the entry removed.
    browse_entry *deep = make("x", false, 0, NS_MSSQL);
    browse_entry *t1 = lookupentry("/db/t1", 0, 0);
    ASSERT_NE(t1, nullptr);
    dirsortadd(t1, deep);
    posted().clear();
    EXPECT_EQ(mssql_lookupname("/db/t1/a/x", deep), nullptr);
    ASSERT_FALSE(posted().empty());
    EXPECT_NE(posted()[0].find("Lookup of invalidate entry: MSSQL:/db./t1./a./x"),
              std::string::npos)
        << posted()[0];
    EXPECT_EQ(t1->e_child, nullptr);
}

TEST_F(IndexRoad, DISABLED_ExchangeRootNamedWithoutSnapshotsOrDirectory)
{
    // The first row drops "Snapshot/" and keeps the rest in order without their slashes. In the
    // second, one "Directory/" item is enough to leave the root without children, "Information
    // Store" included.
    const struct {
        std::vector<std::string> listing;
        std::vector<std::string> children;
    } rows[] = {
        {{"Information Store/", "Snapshot/", "Key Management Service/"},
         {"Information Store", "Key Management Service"}},
        {{"Directory/", "Information Store/"}, {}},
    };
    for (const auto &r : rows) {
        open(xbsa_entry("MSEXCH:/", 100, "MSEXCH", 3, r.listing, NS_MSEXCH), "", NS_MSEXCH);
        set_client_namespace(NS_MSEXCH);
        browse_entry *top = make("/", true, 0, NS_MSEXCH);
        recover_state_get()->browse_root = top;
        browse_entry *got = indexbr_lookupname("/", top);
        ASSERT_EQ(got, top);
        EXPECT_STREQ(top->e_name, "Microsoft Exchange Server");
        EXPECT_EQ(child_names(top), r.children);
        // Each row opens a session of its own, so this one is closed here, in the same order as in
        // TearDown.
        indexbr_entry_done();
        qvr_exit();
        session_reset();
    }
}

std::string ranged_entry(const std::string &path, int64_t t, uint64_t offset, uint64_t size)
{
    std::string e = index_entry(path, t, kUnixType, encode_unix(ET_REGULAR, 9, size, {}));
    // index_entry takes the id 1 and the blob's size; put the file's range in.
    saverec rec{};
    XDR x;
    // The first four bytes are the frame's length, so decoding starts behind them. rec is zeroed,
    // which makes the decoder allocate its strings itself; they are released once the record has
    // been encoded again.
    __qjmo_xdrmem_create(&x, e.data() + 4, static_cast<uint32_t>(e.size() - 4), XDR_DECODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    XDR_DESTROY(&x);
    rec.sr_id = offset;
    rec.sr_size = size;
    std::string buf(e.size() + 64, '\0');
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, &rec));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &rec);
    const auto n = static_cast<uint32_t>(buf.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           buf;
}

TEST_F(IndexRoad, DISABLED_SaveSetChunksFromTheIndex)
{
    // In chunks the first number is an offset and the second a length. With size 1004 a quarter is
    // 251: the file at 200 comes first, the one at 0 starts a second chunk, and the one at 100
    // adjoins it, giving {0, 200}. With 304 a quarter is 76, which a single file of 100 already
    // passes, so nothing is joined.
    struct Row {
        const char *what;
        uint64_t files, size;
        bool synthetic;
        int result;
        std::vector<std::pair<uint64_t, uint64_t>> chunks;
    } rows[] = {
        // Files a, b, c at offsets 200, 0 and 100 of 100 bytes each.
        {"joined in stream order up to a quarter", 3, 1004, false, 1, {{200, 100}, {0, 200}}},
        {"a quarter is the limit", 3, 304, false, 1, {{200, 100}, {0, 100}, {100, 100}}},
        {"a chunk that reached the quarter takes no more",
         3,
         404,
         false,
         1,
         {{200, 100}, {0, 100}, {100, 100}}},
        {"a synthetic full sorted first", 3, 1004, true, 1, {{0, 300}}},
        {"more ranges than files", 2, 304, false, 0, {}},
        {"one file", 1, 1004, false, 0, {}},
    };
    // The fourth record belongs to save time 800. It must not get into the set of 700, where a
    // fourth range would exceed the count of three files.
    open(ranged_entry("/a", 700, 200, 100) + ranged_entry("/b", 700, 0, 100) +
             ranged_entry("/c", 700, 100, 100) + ranged_entry("/a", 800, 0, 5),
         "");
    for (const Row &r : rows) {
        // Rhead is checked for null after a refusal, so nothing may be left on the list from the
        // row before.
        free_rlist();
        ss_t ss{};
        ss.ss_ssid.created = 7;
        ss.ss_time = 700;
        // The count is held against the ranges found: three records with a count of 2 refuse the
        // set, and a count of 1 is refused as well.
        ss.ss_nfiles = r.files;
        ss.ss_size = r.size;
        // A synthetic full has its ranges sorted by offset before they are joined: 0, 100, 200.
        // The chunk of 200 is still below the quarter of 1004, so it takes the last file and ends
        // up at 300.
        if (r.synthetic)
            attrlist_set(&ss.ss_al, "*Synthetic full", "Yes");
        EXPECT_EQ(ss_multistream_setup(&ss, 3), r.result) << r.what;
        attrlist_free(ss.ss_al);
        rlist_t *rl = retrieval_get()->Rhead;
        if (!r.result) {
            EXPECT_EQ(rl, nullptr) << r.what;
            continue;
        }
        ASSERT_NE(rl, nullptr) << r.what;
        EXPECT_EQ(rl->savetime, 700);
        EXPECT_EQ(rl->cloneid, 3);
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (uint32_t i = 0; i < rl->chunks->rc_list.rc_len; i++)
            got.push_back({rl->chunks->rc_list.rc_val[i].low, rl->chunks->rc_list.rc_val[i].high});
        EXPECT_EQ(got, r.chunks) << r.what;
    }
    free_rlist();
    // A save time without index records.
    ss_t none{};
    none.ss_time = 900;
    none.ss_nfiles = 3;
    none.ss_size = 1004;
    EXPECT_EQ(ss_multistream_setup(&none, 0), 0);
}

TEST_F(IndexRoad, DISABLED_MeditechRootListsItsGroups)
{
    std::vector<std::string> names = {"grp1/", "obj", "../up/"};
    std::vector<dosdirentry> items(names.size());
    for (size_t i = 0; i < names.size(); i++)
        items[i] = {names[i].data(), i + 1 < names.size() ? &items[i + 1] : nullptr};
    dosdirentry *head = items.data();
    std::string listing(4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, listing.data(), static_cast<int>(listing.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_dosdirentry(&x, &head));
    listing.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    // The encoded listing is the record's whole blob here, with no descriptor or attributes around
    // it, unlike the XBSA and Windows records.
    open(index_entry("MEDI:/", 100, 0x88888889, listing, NS_MEDI), "", NS_MEDI);
    set_client_namespace(NS_MEDI);
    const uint32_t failed = retrieval_get()->failed_files;
    browse_entry *top = make("/", true, 0, NS_MEDI);
    recover_state_get()->browse_root = top;
    ASSERT_EQ(indexbr_lookupname("/", top), top);
    EXPECT_STREQ(top->e_name, "Coherency Groups");
    EXPECT_EQ(entry_appdata(top)->apptype, 1u) << "the root kind";
    EXPECT_EQ(top->e_savetime, 100);
    ASSERT_EQ(child_names(top), (std::vector<std::string>{"grp1", "obj"}));
    EXPECT_TRUE(entry_isdir(top->e_child));
    EXPECT_FALSE(entry_isdir(top->e_child->e_next));
    EXPECT_EQ(retrieval_get()->failed_files, failed + 1) << "\"../up/\" refused";
}

// Builds a Windows record from a path in browse form, so that a test can write /c/a.txt for
// C:\a.txt. The conversion takes no name space argument, which is why the tests set NS_NT before
// they build entries.
std::string nt_entry(const char *browse, int64_t t, uint32_t attrs, uint64_t size,
                     const std::vector<std::string> &listing)
{
    std::vector<std::string> names = listing;
    std::vector<dosdirentry> items(names.size());
    for (size_t i = 0; i < names.size(); i++)
        items[i] = {names[i].data(), i + 1 < names.size() ? &items[i + 1] : nullptr};
    _ntattr a{};
    a.nt_size = size;
    a.nt_mtime = 1600000000;
    a.ntattr = attrs;
    // Without items the extension type stays zero, so an empty directory is a record without a
    // listing, where encode_unix would write an empty one.
    if (!items.empty()) {
        a.nt_ext.ntexttype = NTEXT_DIRS;
        a.nt_ext.v.dirs = items.data();
    }
    std::string blob(1 << 16, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, blob.data(), static_cast<int>(blob.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr__ntattr(&x, &a));
    blob.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    char ipath[RECOVER_PATH_MAX];
    indexbr_to_index_path(browse, ipath, sizeof ipath);
    return index_entry(ipath, t, 0x11168807, blob, NS_NT);
}

TEST_F(IndexRoad, DISABLED_WindowsDirectoryListedAndFilled)
{
    set_client_namespace(NS_NT);
    // Directories carry 0x10 and files 0x20. Both a.txt and docs have records of their own, but
    // only the file is filled along with the listing; the directory waits for its own lookup.
    std::string entries = nt_entry("/", 100, 0x10, 0, {"C:/"}) +
                          nt_entry("/c/", 100, 0x10, 0, {"Docs/", "a.txt", "..\\x", "a/b"}) +
                          nt_entry("/c/a.txt", 90, 0x20, 5, {}) +
                          nt_entry("/c/docs/", 100, 0x10, 0, {});
    open(entries, "", NS_NT);
    set_client_namespace(NS_NT);
    const uint32_t failed = retrieval_get()->failed_files;
    browse_entry *c = createentries("/c", 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->e_savetime, 100);
    std::string shown;
    for (const std::string &n : child_names(c))
        shown += n + " ";
    browse_entry *a = nullptr, *docs = nullptr;
    for (browse_entry *e = c->e_child; e; e = e->e_next) {
        if (strcmp(e->e_name, "a.txt") == 0)
            a = e;
        // Compared without regard to case: the listing says Docs and the record was built from
        // docs.
        if (strcasecmp(e->e_name, "Docs") == 0)
            docs = e;
        EXPECT_EQ(strchr(e->e_name, '/'), nullptr) << e->e_name;
    }
    ASSERT_NE(a, nullptr) << shown;
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(a->e_savetime, 90) << "filled by the batched lookup";
    EXPECT_EQ(a->e_size, 5);
    EXPECT_FALSE(a->e_flags & E_PARTIAL);
    EXPECT_TRUE(entry_iscontainer(docs));
    EXPECT_TRUE(docs->e_flags & E_PARTIAL);
    EXPECT_EQ(retrieval_get()->failed_files, failed + 1) << "\"a/b\" refused";
}

// A session that holds save times looks Windows names up for the save made at each
// of them in turn (from the lookup time's place in the list), not for the newest one
// as of the browse time; a child is looked up from its parent's save time.
TEST_F(IndexRoad, DISABLED_WindowsNamesLookedUpByTheSessionsSaveTimes)
{
    set_client_namespace(NS_NT);
    // The two saves of /c/, at 100 and 200, list different files, so the children show which save
    // was read.
    const std::string entries =
        nt_entry("/", 100, 0x10, 0, {"C:/"}) + nt_entry("/", 200, 0x10, 0, {"C:/"}) +
        nt_entry("/c/", 100, 0x10, 0, {"old.txt"}) + nt_entry("/c/", 200, 0x10, 0, {"new.txt"}) +
        nt_entry("/c/old.txt", 100, 0x20, 1, {}) + nt_entry("/c/new.txt", 200, 0x20, 2, {});
    // Without a list the browse time of 5000 picks the newest save, 200. The list {100} goes back
    // to the older one; {150, 100} finds nothing at 150 and moves on to 100.
    struct Row {
        std::vector<int64_t> times;  // empty: no list
        int64_t savetime;
        std::vector<std::string> children;
    } const rows[] = {
        {{}, 200, {"new.txt"}},
        {{100}, 100, {"old.txt"}},
        {{150, 100}, 100, {"old.txt"}},  // nothing was saved at 150
        {{200, 100}, 200, {"new.txt"}},
    };
    // Zero means equal and 1 anything else, so this can find a time in the list but gives no
    // order.
    auto same = [](const void *a, const void *b) -> int32_t {
        return *static_cast<const int64_t *>(a) == *static_cast<const int64_t *>(b) ? 0 : 1;
    };
    for (const Row &row : rows) {
        set_client_namespace(NS_NT);
        open(entries, "", NS_NT);
        set_client_namespace(NS_NT);
        std::vector<int64_t> times = row.times;
        qj_list *list = nullptr;
        if (!times.empty()) {
            list = qj_list_new(nullptr, nullptr, same, nullptr, 0);
            ASSERT_NE(list, nullptr);
            // The loop takes references, so the list is given addresses inside times, which lives
            // until the list is destroyed at the end of the row.
            for (int64_t &t : times)
                ASSERT_EQ(qj_list_append(list, &t, &t), 0);
        }
        get_qvr_t_varp()->lookup_savetimes = list;
        browse_entry *c = createentries("/c", 1);
        // Cleared before the checks: an ASSERT that fails returns from the test and would
        // otherwise leave shared state pointing at a list whose times are gone.
        get_qvr_t_varp()->lookup_savetimes = nullptr;
        const std::string which = std::to_string(row.times.size()) + " times";
        ASSERT_NE(c, nullptr) << which;
        EXPECT_EQ(c->e_savetime, row.savetime) << which;
        EXPECT_EQ(child_names(c), row.children) << which;
        indexbr_entry_done();
        qvr_exit();
        session_reset();
        if (list)
            qj_list_destroy(list);
    }
}

// A Windows directory too big for one record: its listing ends in a marker, and the
// rest is the record named by the directory's index path and the marker
// ("C:\\big" "\\" "\\1\\"), itself continued once more.
TEST_F(IndexRoad, DISABLED_AWindowsDirectorysContinuedListingsAreFetchedInIndexForm)
{
    set_client_namespace(NS_NT);
    // A marker is appended to the directory's own path, not to the name of the record it was found
    // in: "/2/" stands in /c/big//1/ but leads to /c/big//2/. The double slash is part of the
    // name.
    std::string entries = nt_entry("/", 100, 0x10, 0, {"C:/"}) +
                          nt_entry("/c/", 100, 0x10, 0, {"big/", "gone/"}) +
                          nt_entry("/c/gone/", 100, 0x10, 0, {"a.txt", "/1/"}) +
                          nt_entry("/c/big/", 100, 0x10, 0, {"a.txt", "/1/"}) +
                          nt_entry("/c/big//1/", 100, 0x10, 0, {"b.txt", "Sub/", "/2/"}) +
                          nt_entry("/c/big//2/", 100, 0x10, 0, {"c.txt"}) +
                          nt_entry("/c/big/a.txt", 90, 0x20, 1, {}) +
                          nt_entry("/c/big/b.txt", 90, 0x20, 2, {}) +
                          nt_entry("/c/big/c.txt", 90, 0x20, 3, {});
    EXPECT_NE(entries.find("C:\\big\\\\1\\"), std::string::npos) << "the index names it so";
    open(entries, "", NS_NT);
    set_client_namespace(NS_NT);
    browse_entry *big = createentries("/c/big", 1);
    ASSERT_NE(big, nullptr);
    // The three parts end up in one list. Sub comes after c.txt because the order ignores case; by
    // bytes it would be first.
    EXPECT_EQ(child_names(big), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "Sub"}));
    EXPECT_FALSE(big->e_flags & E_PARTIAL);
    int64_t size = 0;
    for (browse_entry *e = big->e_child; e; e = e->e_next)
        if (!entry_iscontainer(e)) {
            EXPECT_EQ(e->e_savetime, 90) << e->e_name << " filled by the batched lookup";
            size += e->e_size;
        }
    // The sizes 1, 2 and 3 add up to 6, so the files from each part were filled from their own
    // records.
    EXPECT_EQ(size, 6);

    // A continuation the index lacks: what was listed stays, the directory is not whole.
    browse_entry *gone = createentries("/c/gone", 1);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(child_names(gone), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(gone->e_flags & E_PARTIAL);
}

// While a walk fills a Windows directory alone, one whose record is bigger than the
// delay size is left to be listed when it is asked for.
TEST_F(IndexRoad, DISABLED_AWindowsDirectoryBiggerThanTheDelaySizeWaitsInAWalk)
{
    set_client_namespace(NS_NT);
    const std::string entries = nt_entry("/", 100, 0x10, 0, {"C:/"}) +
                                nt_entry("/c/", 100, 0x10, 0, {"sub/"}) +
                                nt_entry("/c/sub/", 100, 0x10, 0, {"x.txt"}) +
                                nt_entry("/c/sub/x.txt", 90, 0x20, 1, {});
    for (int64_t delay : {int64_t{10}, int64_t{5000}}) {
        open(entries, "", NS_NT);
        set_client_namespace(NS_NT);
        indexbr_get()->delay_size = delay;
        // The 2 takes the walk one level further, into /c/sub/. With a limit of 10 the record
        // there is too big, and sub stays partial and empty; with 5000 it fits and x.txt is
        // listed.
        browse_entry *c = createentries("/c", 2);
        // Put back before the checks, as an ASSERT that fails leaves the test at once and the
        // engine's state is shared.
        indexbr_get()->delay_size = 5000;
        ASSERT_NE(c, nullptr) << delay;
        ASSERT_NE(c->e_child, nullptr) << delay;
        const bool delayed = delay == 10;
        EXPECT_EQ(child_names(c->e_child).empty(), delayed) << delay;
        EXPECT_EQ((c->e_child->e_flags & E_PARTIAL) != 0, delayed) << delay;
        indexbr_entry_done();
        qvr_exit();
        session_reset();
    }
}

// An unfilled Windows name standing before versions of itself goes among them, newest
// first, once filled; the filled versions stay where they are.
TEST_F(IndexRoad, DISABLED_AFilledWindowsNameGoesAmongItsVersions)
{
    set_client_namespace(NS_NT);
    open(nt_entry("/", 100, 0x10, 0, {"C:/"}) + nt_entry("/c/", 100, 0x10, 0, {"f"}) +
             nt_entry("/c/f", 90, 0x20, 1, {}),
         "", NS_NT);
    set_client_namespace(NS_NT);
    // The tree is built by hand to fit the index: root and c carry the save time 100 of their
    // records. The index knows f at 90 only; the versions of 300 and 50 exist in the tree alone.
    browse_entry *r = root(NS_NT);
    r->e_savetime = 100;
    browse_entry *c = add(r, "c", true, 100);
    add(c, "f", false, 300);
    add(c, "f", false, 50);
    // With save time 0 the entry is put before its versions as the first child, so it has to move
    // behind 300 once it is filled with 90.
    browse_entry *unfilled = add(c, "f", false, 0);
    ASSERT_EQ(c->e_child, unfilled);
    browse_entry *got = nt_lookupname("/c/f", unfilled);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->e_savetime, 90);
    std::vector<time_t> times;
    for (browse_entry *e = c->e_child; e; e = e->e_next)
        times.push_back(e->e_savetime);
    EXPECT_EQ(times, (std::vector<time_t>{300, 90, 50}));
}

// A Windows root missing from the index is answered as missing, not taken for a
// snapshot root to move to a later generation of.
TEST_F(IndexRoad, DISABLED_AWindowsRootMissingFromTheIndexIsMissing)
{
    set_client_namespace(NS_NT);
    open(nt_entry("/c/", 100, 0x10, 0, {}), "", NS_NT);
    set_client_namespace(NS_NT);
    EXPECT_EQ(nt_lookupname("/", root(NS_NT)), nullptr);
}

TEST(IndexRoadPrivate, All)
{
    // Runs the tests above in a private network. The pattern needs the DISABLED_ prefix: a new
    // IndexRoad test without it would be skipped by SetUp in a normal run and not be picked up
    // here.
    qvrsimd_test::expect_private_run_passes("IndexRoad.DISABLED_*");
}

}  // namespace
