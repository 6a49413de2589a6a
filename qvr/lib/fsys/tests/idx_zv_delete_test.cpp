// Deletion and maintenance of the appliance index on the stand-in appliance:
// save sets whose record files Debian's sqlite3 shell wrote are removed with
// the directories they leave empty and nothing outside the client's host
// directory; a save that is never committed rolls back; application moves,
// client listings, the cloud-tier test and the tracked files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/idx_zv_delete.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/fsys/tests/idx_zv_index_fixture.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace fs = std::filesystem;

namespace {

// Each test starts and ends with the record cache cleaned up, so an answer cannot come from a save
// set that another test loaded. Tests lay files down with save_set, drive the deletion through
// remove, and compare what is left on disk as one sorted list from tree.
class ZvDelete : public ZvIndex {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so both cache clean-ups run within
        // its lifetime.
        ZvIndex::SetUp();
        idx_cleanup_rec_cache();
    }
    void TearDown() override
    {
        idx_cleanup_rec_cache();
        ZvIndex::TearDown();
    }

    std::string host_dir(const std::string &client = "client1") { return disk() + "/" + client; }

    // A committed save set of the current layout: record (by the shell),
    // data file and stub; with lock, its lock file too.
    void save_set(int appid, const std::string &sub, int64_t t, bool lock = false,
                  std::vector<std::string> entry_names = {})
    {
        // Without explicit names the save set gets two entries, which is the count the first test
        // later expects from its walk.
        if (entry_names.empty())
            entry_names = names("d", t, 2);
        std::string rec = rec_path("client1", appid, sub, t);
        write_records({{rec, t, entry_names}});
        // The data file sits in the bucket of its save time, which is the time divided by 10000
        // without remainder: 1700020000 goes to _ts10k_170002. An empty subspace drops its path
        // component instead of leaving a double slash.
        std::string data = host_dir() + "/" + std::to_string(appid) + "/2.0/data_ss/" +
                           (sub.empty() ? "" : sub + "/") + "_ts10k_" + std::to_string(t / 10000) +
                           "/" + std::to_string(t) + ".ss";
        // An ofstream creates a file but no directories, so the parents come first. This also
        // creates the host directory that the stub two lines below needs.
        fs::create_directories(fs::path(data).parent_path());
        std::ofstream(data) << "data";
        std::ofstream(host_dir() + "/" + std::to_string(t));
        if (lock)
            std::ofstream(rec + ".lck");
    }

    errinfo *remove(index_handle_t *h, std::vector<int64_t> times)
    {
        // The list only points into the vector. Taking times by value keeps that storage alive
        // until the call returns.
        qvrfx_times list{static_cast<uint32_t>(times.size()), times.data()};
        return index_delete_ss_zv(h, &list, 1);
    }

    // Every path below root, relative to it.
    static std::vector<std::string> tree(const std::string &root)
    {
        std::vector<std::string> out;
        // A missing root and an empty one both give an empty list, so a test that cares about the
        // difference has to check the directory itself, as the first test does for the host
        // directory.
        if (!fs::exists(root))
            return out;
        for (auto &e : fs::recursive_directory_iterator(root))
            out.push_back(e.path().string().substr(root.size()));
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // literal list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An exact multiple of 10000, so it is the first second of bucket 170000, and adding 20000 or
// 40000 lands in buckets 170002 and 170004. Each save set thus has a bucket directory of its own
// to lose.
constexpr int64_t kT = 1700000000;

// Three save sets of one client are deleted in two calls: a committed one alone, then an
// uncommitted one together with one that exists in the version 1 layout only. The second client
// and the loose file show that the clean-up stays inside client1.
TEST_F(ZvDelete, DeletionRemovesTheSaveSetsFilesAndTheDirectoriesLeftEmpty)
{
    // Outside the client's tree: never touched.
    fs::create_directories(disk() + "/client2/7");
    std::ofstream(disk() + "/outside.txt") << "x";
    save_set(7, "db1", kT);                // bucket 170000
    save_set(7, "db1", kT + 20000, true);  // bucket 170002, uncommitted
    // Version 1 layout only.
    std::string v1 = host_dir() + "/7/db1/index/" + std::to_string(kT + 40000) + ".rec";
    write_records({{v1, kT + 40000, names("v1", kT + 40000, 1)}});
    std::ofstream(host_dir() + "/7/db1/" + std::to_string(kT + 40000) + ".ss") << "data";
    std::ofstream(host_dir() + "/" + std::to_string(kT + 40000));

    index_handle_t *h = session("client1", 7, {{"index subspace", "db1"}}, ZV_MODE_DELETE);
    ASSERT_NE(h, nullptr);
    // The save set is in the cache before it goes; delete sessions look nothing up.
    index_handle_t *reader = session("client1", 7, {{"index subspace", "db1"}});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(walk(reader, query(), 0).entries.size(), 2u);
    // A walk through the delete session is refused with 106821, which is why a second, ordinary
    // session does the reading.
    EXPECT_EQ(id(walk(h, query(), 0).err), 106821);
    {
        errinfo *e = remove(h, {kT});
        ASSERT_EQ(e, nullptr) << text(e);
    }
    const std::string meta = host_dir() + "/7/2.0/meta_rec/db1";
    EXPECT_FALSE(fs::exists(meta + "/_ts10k_170000"));
    EXPECT_FALSE(fs::exists(host_dir() + "/7/2.0/data_ss/db1/_ts10k_170000"));
    EXPECT_FALSE(fs::exists(host_dir() + "/" + std::to_string(kT)));
    EXPECT_TRUE(fs::exists(meta + "/_ts10k_170002"));
    // The reader walked this save set before the deletion, so an entry with time kT here would be
    // a stale answer from the cache.
    Walked after = walk(reader, query(), 0);
    ASSERT_EQ(after.err, nullptr) << text(after.err);
    for (auto &e : after.entries)
        EXPECT_NE(e.first, kT) << "a deleted save set still answers: " << e.second;

    // The uncommitted one (its lock file goes too) and the version 1 one, in one list.
    errinfo *both = remove(h, {kT + 20000, kT + 40000});
    ASSERT_EQ(both, nullptr) << text(both);
    // Even the application directory 7 is gone, because its last save set went; the host directory
    // itself stays although it is now empty.
    EXPECT_EQ(tree(host_dir()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(host_dir()));
    // /client2/7 is just as empty as the directories that were removed, yet it must survive:
    // emptiness alone is no reason to delete outside the client's own tree.
    EXPECT_EQ(tree(disk()),
              (std::vector<std::string>{"/client1", "/client2", "/client2/7", "/outside.txt"}));

    // Nothing left in either layout: "not found".
    EXPECT_EQ(code(remove(h, {kT})), 10002);
}

TEST_F(ZvDelete, SaveFileNameKeyGoesWithItsSaveSet)
{
    save_set(19, "", kT, false, {"backup.dmp"});
    // The key file is named after the record's single entry, backup.dmp, and not after the save
    // time. Deleting by time therefore has to reach it through the entry name, both here and in
    // the copy below meta_ltr.
    std::string key = host_dir() + "/19/2.0/meta_keys/savefilename/backup.dmp";
    fs::create_directories(fs::path(key).parent_path());
    std::ofstream(key) << "key";
    std::string ltr = host_dir() + "/19/meta_ltr/2.0/meta_keys/savefilename/backup.dmp";
    fs::create_directories(fs::path(ltr).parent_path());
    std::ofstream(ltr) << "copy";
    index_handle_t *h = session("client1", 19, {}, ZV_MODE_DELETE);
    ASSERT_NE(h, nullptr);
    {
        errinfo *e = remove(h, {kT});
        ASSERT_EQ(e, nullptr) << text(e);
    }
    EXPECT_EQ(tree(host_dir()), std::vector<std::string>{});
}

TEST_F(ZvDelete, UncommittedSaveRollsBackAndReportsItsTrackedFiles)
{
    fs::create_directories(host_dir());
    // An unrelated file in the host directory; the rollback has to leave it in place while
    // removing the files and directories of the save around it.
    std::ofstream(host_dir() + "/keep") << "";
    index_handle_t *h = session("client1", 7,
                                {{"Server independent track files for copyvane", "Yes"},
                                 {"auth sstime 64-bit", std::to_string(kT)},
                                 {"index subspace", "db1"}},
                                ZV_MODE_SAVE);
    ASSERT_NE(h, nullptr);
    ss_t ss{};
    ss.ss_name = strdup("db1 full");
    ASSERT_EQ(index_sst_store(h, &ss), nullptr);
    // The name came from strdup, so freeing the structure through its XDR filter releases it
    // together with anything else the structure owns.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
    std::string rec = rec_path("client1", 7, "db1", kT);
    ASSERT_TRUE(fs::exists(rec + ".lck"));

    CLIENT *c = h->connection;
    val *files = nullptr;
    ASSERT_EQ(index_get_and_clear_tracked_files_zv(&c, &files), nullptr);
    std::vector<std::string> got;
    for (val *v = files; v; v = v->next)
        got.push_back(v->text);
    vallist_free(files);
    // Tracked files are reported as paths below the appliance's device path, not as paths of the
    // local directory that backs it. The expected order is stub, record, data file.
    const std::string D = kD;
    EXPECT_EQ(got, (std::vector<std::string>{D + "/client1/" + std::to_string(kT),
                                             D + "/client1/7/2.0/meta_rec/db1/_ts10k_170000/" +
                                                 std::to_string(kT) + ".rec",
                                             D + "/client1/7/2.0/data_ss/db1/_ts10k_170000/" +
                                                 std::to_string(kT) + ".ss"}));
    // The first call emptied the list. files still holds the freed pointer at this point, so the
    // null check below also proves that the call writes its output when there is nothing to
    // report.
    ASSERT_EQ(index_get_and_clear_tracked_files_zv(&c, &files), nullptr);
    EXPECT_EQ(files, nullptr);

    end(h);  // never committed
    EXPECT_EQ(tree(host_dir()), std::vector<std::string>{"/keep"});

    // Each row spoils one argument, or none in the last row, where the session was opened without
    // the tracking attribute. A null pointer to the client counts as nothing to do and gives no
    // error; the other three have a message each.
    struct Case {
        const char *what;
        bool null_pointer, null_client, null_list;
        int error;
    } cases[] = {{"no session", true, false, false, 0},
                 {"no client", false, true, false, 166940},
                 {"no list", false, false, true, 166941},
                 {"tracking off", false, false, false, 166942}};
    index_handle_t *off = session("client1", 7);
    ASSERT_NE(off, nullptr);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CLIENT *cl = k.null_client ? nullptr : off->connection;
        val *out = nullptr;
        errinfo *e = index_get_and_clear_tracked_files_zv(k.null_pointer ? nullptr : &cl,
                                                          k.null_list ? nullptr : &out);
        EXPECT_EQ(id(e), k.error) << text(e);
        EXPECT_EQ(out, nullptr);
    }
}

// The rollback of an uncommitted save over the appliance and a local disk
// device: stub, lock, empty record and data file go, and the directories
// they leave empty, up to the host directory.
TEST_F(ZvDelete, RollbackOnApplianceAndLocalDisk)
{
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    // The local index is put together by hand. Its file system refers to disk_info, so both must
    // stay in scope until the loop is done.
    aftdinfo disk_info;
    zv_index_t local;
    local.fsys = {DEV_TYPE_ADV_FILE, &disk_info};
    const std::string local_D = dir_ + "/local/idx";
    attrlist_set(&local.attrs, "Server independent device path", local_D.c_str());
    attrlist_set(&local.attrs, "auth index", "client1");
    struct Case {
        const char *what;
        zv_index_t *zh;
        // D is the path the index is given and disk is where the test finds the same files; on the
        // local disk the two are equal.
        std::string D, disk;
    } cases[] = {{"appliance", zv_session_index(h), kD, disk()},
                 {"local disk", &local, local_D, local_D}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rel = "/client1/7/2.0/meta_rec/db1/_ts10k_170000/" + std::to_string(kT) +
                                ".rec";
        const std::string data = "/client1/7/2.0/data_ss/db1/_ts10k_170000/" + std::to_string(kT) +
                                 ".ss";
        for (const std::string &f : {rel, rel + ".lck", data, "/client1/" + std::to_string(kT)}) {
            fs::create_directories(fs::path(c.disk + f).parent_path());
            std::ofstream(c.disk + f);
        }
        // An empty sibling application. Removing emptied parents has to climb from the record's
        // bucket and must not sweep up directories it did not empty itself.
        fs::create_directories(c.disk + "/client1/8");
        errinfo *e = zv_remove_pending_rec(c.zh, (c.D + rel).c_str());
        EXPECT_EQ(e, nullptr) << text(e);
        EXPECT_EQ(tree(c.disk), (std::vector<std::string>{"/client1", "/client1/8"}));
        EXPECT_EQ(id(zv_remove_pending_rec(c.zh, "norec")), 154676);
    }
    attrlist_free(local.attrs);
}

TEST_F(ZvDelete, MovingAnApplicationEntryByEntryKeepsWhatCannotMove)
{
    const std::string from = host_dir() + "/7";
    fs::create_directories(from + "/sub");
    std::ofstream(from + "/a") << "a";
    std::ofstream(from + "/sub/b") << "b";
    // One locked path is enough to block part of the move: file a can go, sub/b cannot, and so its
    // parent sub has to stay behind as well.
    std::ofstream(dir_ + "/zv/locks") << from << "/sub/b\n";
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    uint32_t count = 0;
    // The call reports an error although part of the work was done. The count of 1 stands for a,
    // which is already in application 8 and is not moved back.
    EXPECT_EQ(id(index_move_app_zv(h->connection, 7, 8, 1, &count)), 128109);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(fs::exists(host_dir() + "/8/a"));
    EXPECT_EQ(tree(from), std::vector<std::string>({"/sub", "/sub/b"}));

    // Whole, once nothing is locked; an absent source does nothing.
    fs::remove(dir_ + "/zv/locks");
    count = 0;
    ASSERT_EQ(index_move_app_zv(h->connection, 7, 9, 0, &count), nullptr);
    // The directory went over as a whole, so the count is 1 although it held sub and sub/b.
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(fs::exists(host_dir() + "/9/sub/b"));
    EXPECT_EQ(index_move_app_zv(h->connection, 7, 10, 0, &count), nullptr);
    EXPECT_FALSE(fs::exists(host_dir() + "/10"));

    // Clients with an application 8, and every client.
    fs::create_directories(disk() + "/client2/7");
    std::ofstream(disk() + "/notadir") << "";
    // After the moves client1 has applications 8 and 9 but no 7, while client2 has only 7.
    // Application 0 asks for every client, and the plain file notadir must not be taken for one.
    struct Case {
        int32_t appid;
        std::vector<std::string> want;
    } cases[] = {{8, {"client1"}}, {7, {"client2"}}, {0, {"client1", "client2"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appid);
        val *list = nullptr;
        ASSERT_EQ(index_get_client_names_app_zv(h->connection, c.appid, &list), nullptr);
        std::vector<std::string> got;
        for (val *v = list; v; v = v->next)
            got.push_back(v->text);
        vallist_free(list);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(ZvDelete, CloudTierAnswersTheCapabilityBit)
{
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    // 0x400000 is bit 22 alone and 0x3fffff is every bit below it, so the pair shows that this one
    // bit decides. The file is rewritten under an open session, so the second answer must not
    // repeat the first.
    for (auto [word, want] :
         std::vector<std::pair<const char *, int>>{{"0x400000", 1}, {"0x3fffff", 0}}) {
        put("zv/hosts/zv1/capability", std::string(word) + "\n");
        int on = -1;
        ASSERT_EQ(zv_is_cloud_enabled(h->connection, &on), nullptr);
        EXPECT_EQ(on, want) << word;
    }
}

}  // namespace
