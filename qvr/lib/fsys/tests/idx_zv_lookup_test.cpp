// Lookups in the appliance index over record files that Debian's sqlite3
// shell wrote on the stand-in appliance: paged walks over many buckets and
// subspaces, the record cache (read once, kept apart per client and
// application), exact-time and save-file-name lookups, bad records, the
// version 1 layout and the raw enumeration.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/fsys/tests/idx_zv_index_fixture.h"

namespace {

// Checks what lookups return for known record files and how many appliance calls they cost. A
// typical test writes files, opens a session, walks a query and compares entries, page sizes and
// error ids with values worked out from the file list. The record cache is shared between sessions
// and outlives them, so it is dropped around each test, and also inside tests that rebuild the
// disk. Cache tests clear the call log between walks, so their order of walks matters: each one
// builds on what the earlier ones left in the cache.
class ZvLookup : public ZvIndex {
protected:
    void SetUp() override
    {
        // Tests reuse the same client, application and save times, so records cached by an earlier
        // test could otherwise answer for this one's files.
        ZvIndex::SetUp();
        idx_cleanup_rec_cache();
    }
    void TearDown() override
    {
        idx_cleanup_rec_cache();
        ZvIndex::TearDown();
    }

    // Equal neighbours pass, since the entries of one save set share its time. An empty walk
    // passes too, so callers check the count as well.
    static bool newest_first(const Walked &w)
    {
        for (size_t i = 1; i < w.entries.size(); ++i)
            if (w.entries[i].first > w.entries[i - 1].first)
                return false;
        return true;
    }
    // The set drops duplicates and order; callers compare entries.size() too where an entry
    // returned twice must show.
    static std::set<std::string> names_of(const Walked &w)
    {
        std::set<std::string> s;
        for (auto &e : w.entries)
            s.insert(e.second);
        return s;
    }
};

// A multiple of 10000, so it opens bucket 170000 and offsets from it show the bucket directly:
// kBase + 20000 lies in 170002.
constexpr int64_t kBase = 1700000000;

TEST_F(ZvLookup, WalkPagesAllEntriesNewestFirstAndReadsEachRecordOnce)
{
    // 500 save sets over six buckets in three sibling subspaces.
    const char *subspaces[] = {"db_1", "dbX1", "db_10"};
    std::vector<RecFile> files;
    std::set<std::string> all, db1;
    for (int i = 0; i < 500; ++i) {
        // The last set is at kBase + 499 * 97 = 1700048403, so the sets spread over buckets 170000
        // to 170004, about 103 in a full one.
        int64_t t = kBase + i * 97;
        // The sibling names are chosen to be confused with db_1: dbX1 matches it if the underscore
        // acts as an SQL LIKE wildcard, db_10 if only a prefix is compared.
        std::string sub = subspaces[i % 3];
        files.push_back({rec_path("client1", 7, sub, t), t, names(sub, t, 3)});
        for (auto &n : files.back().names) {
            all.insert(n);
            if (sub == "db_1")
                db1.insert(n);
        }
    }
    write_records(files);
    // Makes sure the data really reaches the last bucket. Comparing as text works because the
    // bucket numbers have the same number of digits.
    ASSERT_GE(std::filesystem::path(files.back().path).parent_path().filename().string(),
              "_ts10k_170004");

    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    Walked first = walk(h, query(), 0);  // 0: pages of 1000
    ASSERT_EQ(first.err, nullptr) << text(first.err);
    // 500 sets of 3 entries make 1500: one full page and a page of 500, with no empty page after
    // it.
    EXPECT_EQ(first.pages, (std::vector<uint32_t>{1000, 500}));
    EXPECT_EQ(first.entries.size(), 1500u);
    EXPECT_EQ(names_of(first), all);
    EXPECT_TRUE(newest_first(first));

    // The second walk answers from the record cache.
    clear_calls();
    Walked second = walk(h, query(), 0);
    ASSERT_EQ(second.err, nullptr) << text(second.err);
    // Compares order as well as content, so cached records must come back just as the first walk
    // gave them.
    EXPECT_EQ(second.entries, first.entries);
    EXPECT_EQ(record_reads(), 0);

    // db_1 (from the same cache) never reaches dbX1 or db_10; pages of 100
    // resume inside buckets.
    index_handle_t *sub = session("client1", 7, {{"index subspace", "db_1"}});
    ASSERT_NE(sub, nullptr);
    Walked one = walk(sub, query(), 100);
    ASSERT_EQ(one.err, nullptr) << text(one.err);
    EXPECT_EQ(one.entries.size(), db1.size());
    EXPECT_EQ(names_of(one), db1);
    EXPECT_TRUE(newest_first(one));
    // db_1 holds the sets 0, 3, ... 498, which is 167 sets or 501 entries: five pages of 100 and
    // one of a single entry. As 100 is no multiple of 3, pages also break inside a save set.
    EXPECT_EQ(one.pages.size(), 6u);

    // A time condition on the walk: save times of at most the 100th set.
    Walked asof = walk(h, query(6, kBase + 99 * 97), 0);
    ASSERT_EQ(asof.err, nullptr) << text(asof.err);
    EXPECT_EQ(asof.entries.size(), 300u);
    EXPECT_TRUE(newest_first(asof));
    EXPECT_EQ(asof.entries.front().first, kBase + 99 * 97);
}

// Two clients, or two applications of one client, with the same save times.
TEST_F(ZvLookup, CacheNeverAnswersForAnotherClientOrApplication)
{
    // Each case differs from client1 with application 7 in just one part, so a cache key lacking
    // either the client or the application would fail one of them.
    struct Case {
        const char *client;
        int appid;
    } cases[] = {{"client2", 7}, {"client1", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.client) + "/" + std::to_string(c.appid));
        idx_cleanup_rec_cache();
        std::vector<RecFile> files;
        for (int i = 0; i < 3; ++i) {
            // Steps of 20000 put each set in a bucket of its own: 170000, 170002 and 170004.
            int64_t t = kBase + i * 20000;
            files.push_back({rec_path("client1", 7, "", t), t, names("mine", t, 2)});
            // Same times but 4 entries instead of 2, so the totals of 12 and 6 already tell the
            // two owners apart.
            files.push_back({rec_path(c.client, c.appid, "", t), t, names("other", t, 4)});
        }
        write_records(files);
        index_handle_t *mine = session("client1", 7);
        ASSERT_NE(mine, nullptr);
        Walked a = walk(mine, query(), 0);
        ASSERT_EQ(a.err, nullptr) << text(a.err);
        EXPECT_EQ(a.entries.size(), 6u);
        // With the first session gone, only state that outlives a session could mix up the two
        // owners.
        end(mine);

        clear_calls();
        index_handle_t *other = session(c.client, c.appid);
        ASSERT_NE(other, nullptr);
        Walked b = walk(other, query(), 0);
        ASSERT_EQ(b.err, nullptr) << text(b.err);
        EXPECT_EQ(b.entries.size(), 12u);
        // rfind from position 0 finds the text only at the start, so this is a prefix test.
        for (auto &e : b.entries)
            EXPECT_EQ(e.second.rfind("/other/", 0), 0u) << e.second;
        // The other owner has three record files, and each must come from the appliance rather
        // than from the cache.
        EXPECT_GE(record_reads(), 3);
        end(other);
        // The next case writes the client1 files again, and CREATE TABLE would fail on files that
        // already hold the tables.
        std::filesystem::remove_all(disk());
        std::filesystem::create_directories(disk());
    }
}

// What earlier walks passed over whole answers later pages from the cache
// alone; what they skipped is still read from the appliance, once.
TEST_F(ZvLookup, ACoveredPageIsAnsweredWithoutWalkingTheBuckets)
{
    // 40 save sets of 3 entries, ten a bucket.
    std::vector<RecFile> files;
    for (int i = 0; i < 40; ++i) {
        // Steps of 1000 from kBase give ten sets a bucket: sets 0 to 9 in 170000, and so on up to
        // 30 to 39 in 170003.
        int64_t t = kBase + i * 1000;
        files.push_back({rec_path("client1", 7, "", t), t, names("c", t, 3)});
    }
    write_records(files);
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    // Builds the expected times, newest first and three per set, with both bounds inclusive. From
    // set 21 down to set 0 it gives 22 * 3 = 66 times.
    auto times_upto = [](int64_t top, int64_t bottom) {
        std::vector<int64_t> v;
        for (int i = 39; i >= 0; --i)
            for (int j = 0; j < 3; ++j)
                if (kBase + i * 1000 <= top && kBase + i * 1000 >= bottom)
                    v.push_back(kBase + i * 1000);
        return v;
    };
    auto times_of = [](const Walked &w) {
        std::vector<int64_t> v;
        for (auto &e : w.entries)
            v.push_back(e.first);
        return v;
    };
    // Unlike record_reads this leaves out the reads, so the result is the number of record file
    // opens and can be compared with a number of sets.
    auto opens = [this] {
        size_t n = 0;
        for (const std::string &l : zv_calls("zvp_open_file"))
            n += l.find(".rec") != std::string::npos;
        return n;
    };
    auto unique_names = [](const Walked &w) {
        std::set<std::string> s;
        for (auto &e : w.entries)
            s.insert(e.second);
        return s.size();
    };

    // A range over sets 20..29 leaves only those in the cache.
    qvrfx6_query range = query(8, kBase + 20 * 1000);
    // query leaves the end at -1, so the closed range needs this. It holds 10 sets or 30 entries,
    // and pages of 4 break inside the sets of 3.
    range.qtime.range.end = kBase + 29 * 1000;
    Walked a = walk(h, range, 4);
    ASSERT_EQ(a.err, nullptr) << text(a.err);
    EXPECT_EQ(times_of(a), times_upto(kBase + 29 * 1000, kBase + 20 * 1000));

    // At most set 25: its newest entries come from the cache, the older ones
    // still from the buckets, each exactly once.
    clear_calls();
    // Sets 25 to 0 qualify. Sets 20 to 25 are cached by the range walk, which leaves exactly the
    // 20 older files to open.
    Walked b = walk(h, query(6, kBase + 25 * 1000), 5);
    ASSERT_EQ(b.err, nullptr) << text(b.err);
    EXPECT_EQ(times_of(b), times_upto(kBase + 25 * 1000, 0));
    EXPECT_EQ(unique_names(b), b.entries.size());
    EXPECT_EQ(opens(), 20u);  // sets 0..19, each once

    // A walk of another subspace keeps its own account.
    index_handle_t *other = session("client1", 7, {{"index subspace", "elsewhere"}});
    ASSERT_NE(other, nullptr);
    Walked none = walk(other, query(6, kBase + 25 * 1000), 0);
    ASSERT_EQ(none.err, nullptr) << text(none.err);
    // If the accounts were shared, the main walk's coverage could answer here, or this empty
    // result could stand in for the main walk's older sets.
    EXPECT_TRUE(none.entries.empty());

    // Less than set 22 is now covered down to the oldest set: no bucket is
    // listed and no record read, and it pages like any other walk.
    clear_calls();
    // Match 4 is "less than", so set 22 itself is left out and 66 entries remain, in pages of 7.
    Walked c = walk(h, query(4, kBase + 22 * 1000), 7);
    ASSERT_EQ(c.err, nullptr) << text(c.err);
    EXPECT_EQ(times_of(c), times_upto(kBase + 21 * 1000, 0));
    EXPECT_EQ(unique_names(c), c.entries.size());
    for (const std::string &l : zv_calls("zvp_open_dir"))  // the version 1 pass lists its own
        EXPECT_EQ(l.find("/meta_rec"), std::string::npos) << l;
    EXPECT_EQ(record_reads(), 0);

    // An open query is never taken from the cache alone: the newest sets
    // are read for it.
    clear_calls();
    Walked d = walk(h, query(), 0);
    ASSERT_EQ(d.err, nullptr) << text(d.err);
    EXPECT_EQ(d.entries.size(), 120u);
    // The earlier walks cached sets 0 to 29, so of the 40 sets only the newest ten have to be
    // opened.
    EXPECT_EQ(opens(), 10u);  // sets 30..39

    // Nor is a range without an end, though every set is in the cache now.
    clear_calls();
    Walked e = walk(h, query(8, kBase + 35 * 1000), 0);
    ASSERT_EQ(e.err, nullptr) << text(e.err);
    EXPECT_EQ(times_of(e), times_upto(kBase + 39 * 1000, kBase + 35 * 1000));
    // Sets 35 to 39 were cached by the walk before, so no file is opened. The buckets must still
    // be listed, because a cache cannot tell whether a newer set has appeared.
    EXPECT_EQ(opens(), 0u);
    size_t listed = 0;
    for (const std::string &l : zv_calls("zvp_open_dir"))
        listed += l.find("/meta_rec") != std::string::npos;
    EXPECT_GT(listed, 0u);
}

TEST_F(ZvLookup, ExactTimeLookups)
{
    const int64_t t = kBase;
    write_records({{rec_path("client1", 7, "", t), t, names("e", t, 5)},
                   {rec_path("client1", 7, "", t + 1), t + 1, names("locked", t + 1, 2)}});
    // An empty file with .lck after the record's name marks the record as uncommitted. The stream
    // is a temporary, so the file exists once the statement ends.
    std::ofstream(rec_path("client1", 7, "", t + 1) + ".lck");
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);

    // Pages of 2 continue at the cursor's offset without reading the file again.
    qvrfx6_query q = query(1, t);
    // The paging is done by hand here because walk would not let the log be cleared between the
    // first page and the rest.
    qvrfx_last *cursor = nullptr;
    uint32_t count = 2;
    idxrec6 **recs = nullptr;
    ASSERT_EQ(index_lookup_6_zv(h, &cursor, &q, &count, &recs), nullptr);
    EXPECT_EQ(count, 2u);
    index_free_records(count, recs);
    ASSERT_NE(cursor, nullptr);
    clear_calls();
    std::set<std::string> rest;
    while (cursor) {
        // The last page can come back with fewer than 2, so the page size is restored before each
        // call.
        count = 2;
        ASSERT_EQ(index_lookup_6_zv(h, &cursor, &q, &count, &recs), nullptr);
        for (uint32_t i = 0; i < count; ++i)
            rest.insert(recs[i]->sr_filename);
        index_free_records(count, recs);
    }
    EXPECT_EQ(rest.size(), 3u);
    // Only opens below the current layout count here; an open tried in the version 1 directory,
    // whose path has no /2.0/, does not. Reads count in either case.
    EXPECT_EQ(record_reads("/2.0/"), 0);

    struct Case {
        const char *what;
        qvrfx6_query q;
        size_t entries;
        // The error id expected, 0 for none.
        int error;
    } cases[] = {
        {"equal", query(1, t), 5, 0},
        {"range of one time",
         [&] {
             qvrfx6_query r = query(8, t);
             // Start and end are the same time, so the range must give the 5 entries the equality
             // query gives.
             r.qtime.range.end = t;
             return r;
         }(),
         5, 0},
        {"no such record", query(1, t + 7), 0, 0},
        {"uncommitted record", query(1, t + 1), 0, 155512},
        {"not equal", query(2, t), 0, 115023},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Walked w = walk(h, c.q, 0);
        // A missing record is an empty result without an error, while an uncommitted one is an
        // error. A walk over all times skips the uncommitted record instead, as the bad-record
        // test shows.
        EXPECT_EQ(id(w.err), c.error) << text(w.err);
        EXPECT_EQ(w.entries.size(), c.entries);
    }
    // The single-entry lookup gives the first of them.
    qvrfx_query old{};
    old.qtime = {1, t};
    idxrec6 *one = nullptr;
    ASSERT_EQ(index_lookup_1_zv(h, &old, &one), nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->sr_savetime, t);
    // Two steps are needed: xdr_free releases what the record's pointers refer to but not the
    // struct itself, which free releases. The reverse order would read freed memory.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), one);
    std::free(one);
}

TEST_F(ZvLookup, BadRecordsAreSkippedAndLogged)
{
    const int64_t t = kBase;
    RecFile good{rec_path("client1", 7, "", t + 5), t + 5, names("good", t + 5, 3)};
    RecFile no_ss{rec_path("client1", 7, "", t + 4), t + 4, names("noss", t + 4, 3)};
    // Its entries are sound, yet without the save set table the whole file must be left out.
    no_ss.ss_table = false;
    RecFile no_idx{rec_path("client1", 7, "", t + 3), t + 3, names("noidx", t + 3, 3)};
    no_idx.idx_table = false;
    RecFile bad_row{rec_path("client1", 7, "", t + 2), t + 2, names("row", t + 2, 3)};
    // The garbled row is the middle one, so the test shows that rows before and after it survive
    // and only the row itself is lost.
    bad_row.garbled_row = bad_row.names[1];
    RecFile locked{rec_path("client1", 7, "", t + 1), t + 1, names("locked", t + 1, 3)};
    write_records({good, no_ss, no_idx, bad_row, locked});
    std::ofstream(locked.path + ".lck");
    std::string garbled = rec_path("client1", 7, "", t);
    // Not an SQLite database at all. It is written after write_records, which made the bucket
    // directory it goes into.
    std::ofstream(garbled, std::ios::binary) << std::string(8192, '\x5a');

    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(index_error_logged_zv(h), 0);
    // The second round runs with the good records already cached; skipped files must neither
    // appear nor cause duplicates then.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Walked w = walk(h, query(), 0);
        ASSERT_EQ(w.err, nullptr) << text(w.err);
        // Five names: three from the good file and the first and last of the file with the garbled
        // row.
        std::set<std::string> want = {good.names[0], good.names[1], good.names[2], bad_row.names[0],
                                      bad_row.names[2]};
        EXPECT_EQ(names_of(w), want);
        EXPECT_EQ(w.entries.size(), want.size());
    }
    EXPECT_NE(index_error_logged_zv(h), 0);
}

TEST_F(ZvLookup, VersionOneLayoutFollowsTheCurrentOne)
{
    const int64_t t = kBase;
    // The version 1 layout has neither buckets nor a 2.0 level: the record files sit directly in
    // index.
    std::string v1 = disk() + "/client1/7/index/" + std::to_string(t) + ".rec";
    std::string v1_locked = disk() + "/client1/7/index/" + std::to_string(t - 1) + ".rec";
    write_records({{rec_path("client1", 7, "", t + 50000), t + 50000, names("cur", t + 50000, 2)},
                   {v1, t, names("old", t, 2)},
                   {v1_locked, t - 1, names("oldlocked", t - 1, 2)}});
    std::ofstream(v1_locked + ".lck");
    index_handle_t *h = session("client1", 7);
    ASSERT_NE(h, nullptr);

    Walked all = walk(h, query(), 0);
    ASSERT_EQ(all.err, nullptr) << text(all.err);
    // Two current and two version 1 entries; the uncommitted version 1 record is passed over
    // without an error.
    ASSERT_EQ(all.entries.size(), 4u);
    EXPECT_EQ(all.entries[0].first, t + 50000);
    EXPECT_EQ(all.entries[3].first, t);

    // No current record has this time, so the exact lookup has to go on to the version 1
    // directory.
    Walked exact = walk(h, query(1, t), 0);
    ASSERT_EQ(exact.err, nullptr) << text(exact.err);
    EXPECT_EQ(exact.entries.size(), 2u);
    // Asked for by its exact time, an uncommitted version 1 record gives the same error as one in
    // the current layout.
    EXPECT_EQ(id(walk(h, query(1, t - 1), 0).err), 155512);
}

TEST_F(ZvLookup, SaveFileNameLookup)
{
    const int64_t t = kBase;
    // The bucket is spelled out to fit kBase, so it must change if kBase moves to another bucket.
    const std::string rec = disk() + "/client1/19/2.0/meta_rec/_ts10k_170000/" + std::to_string(t) +
                            ".rec";
    write_records({{rec, t, {"backup.dmp"}}});
    // The key is itself a small SQLite database, named after the save file. Its row names the
    // record file, so the lookup goes from backup.dmp to 1700000000.rec and from there to the
    // entry.
    std::string key = disk() + "/client1/19/2.0/meta_keys/savefilename/backup.dmp";
    std::filesystem::create_directories(std::filesystem::path(key).parent_path());
    std::ofstream(dir_ + "/key.sql") << "CREATE TABLE tbl_savefilename_records (filename TEXT);\n"
                                        "INSERT INTO tbl_savefilename_records VALUES ('"
                                     << t << ".rec');\n";
    int status = -1;
    std::string out =
        testutil::run_output("sqlite3 -batch '" + key + "' < '" + dir_ + "/key.sql' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;

    index_handle_t *h = session("client1", 19, {{"index enable savefilename feature", "True"}});
    ASSERT_NE(h, nullptr);
    Walked w = walk(h, query(0, 0, "backup.dmp"), 0);
    ASSERT_EQ(w.err, nullptr) << text(w.err);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].first, t);
    // There is no key file of this name, so nothing is found.
    EXPECT_EQ(walk(h, query(0, 0, "other.dmp"), 0).entries.size(), 0u);

    // The deletion's read of a record file's save-file name: the first entry's
    // name for applications 19 and 25 only, its list freed whole.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(rec.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The loop and the empty-record check below change the thread's id, so it is kept here and put
    // back before the session is used again.
    const int32_t appid = zv_thread_appid();
    for (const auto &[app, want] : std::vector<std::pair<int32_t, std::string>>{{19, "backup.dmp"},
                                                                                {25, "backup.dmp"},
                                                                                {12, ""}}) {
        zv_set_thread_appid(app);
        // The old text shows whether the function really writes an empty name for application 12
        // rather than leaving the buffer alone.
        char name[64] = "stale";
        errinfo *e = index_get_savefilename_from_recdb(zv_session_index(h), db, name, sizeof name);
        EXPECT_EQ(e, nullptr) << text(e);
        EXPECT_EQ(std::string(name), want) << app;
    }
    // A record without entries, and no buffer, give no name and no error.
    sqlite3 *empty = nullptr;
    // Holds the table but no rows, which separates "no entries" from "no table".
    ASSERT_EQ(sqlite3_open(":memory:", &empty), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(empty,
                           "CREATE TABLE tbl_idx_records (filename TEXT, fid TEXT, savetime "
                           "INTEGER, xdr BLOB)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    zv_set_thread_appid(19);
    char name[64] = "stale";
    errinfo *e = index_get_savefilename_from_recdb(zv_session_index(h), empty, name, sizeof name);
    EXPECT_EQ(e, nullptr) << text(e);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(index_get_savefilename_from_recdb(zv_session_index(h), db, nullptr, sizeof name),
              nullptr);
    zv_set_thread_appid(appid);
    sqlite3_close(empty);
    sqlite3_close(db);
    end(h);

    index_handle_t *app12 = session("client1", 12, {{"index enable savefilename feature", "True"}});
    ASSERT_NE(app12, nullptr);
    // For application 12 a query by save-file name is an error even with the option switched on.
    EXPECT_EQ(id(walk(app12, query(0, 0, "backup.dmp"), 0).err), 149182);
}

TEST_F(ZvLookup, RawLookupEnumeratesEveryLayoutAndSubspace)
{
    const int64_t t = kBase;
    write_records(
        {{rec_path("client1", 7, "a", t + 2), t + 2, names("a", t + 2, 3)},
         {rec_path("client1", 7, "b/c", t + 1), t + 1, names("bc", t + 1, 2)},
         {disk() + "/client1/7/index/" + std::to_string(t) + ".rec", t, names("v1", t, 1)}});
    // The enumeration takes an attribute list and not a session, so the attributes that session
    // sets are built here by hand.
    attr *a = nullptr;
    char *scrambled = rapdecrypt("secret", Rap_builtin_legacy_key);
    for (auto &kv :
         std::vector<std::pair<const char *, const char *>>{{"hosts", "zv1"},
                                                            {"Server independent device path", kD},
                                                            {"username", "alice"},
                                                            {"password", scrambled},
                                                            {"Disable DFA-ZV", "False"},
                                                            {"auth index", "client1"}})
        attrlist_set(&a, kv.first, kv.second);
    std::free(scrambled);
    raw_lookup_t *r = nullptr;
    ASSERT_EQ(raw_lookup_open(7, a, &r), nullptr);
    attrlist_free(a);
    std::vector<std::pair<int64_t, size_t>> seen;
    for (int guard = 0; guard < 10; ++guard) {
        raw_ss_t *ss = nullptr;
        ASSERT_EQ(raw_lookup_ss(r, &ss), nullptr);
        // A null save set without an error marks the end. Three sets take four rounds, well within
        // the bound of 10.
        if (!ss)
            break;
        raw_idxrec_lst_t *entries = nullptr;
        // Gives the entries of the save set that raw_lookup_ss has just returned, so the two calls
        // must alternate in this order.
        ASSERT_EQ(raw_lookup_idxrec(r, &entries, 100), nullptr);
        size_t n = 0;
        for (raw_idxrec_lst_t *e = entries; e; e = e->next, ++n)
            EXPECT_EQ(e->rec->sr_savetime, ss->ss->ss_time);
        seen.emplace_back(ss->ss->ss_time, n);
        raw_idxrec_lst_t_free(entries);
        raw_ss_t_free(ss);
    }
    raw_lookup_close(r);
    // Newest first, with the version 1 set last, and each time paired with its number of entries.
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, size_t>>{{t + 2, 3}, {t + 1, 2}, {t, 1}}));
    EXPECT_EQ(id(raw_lookup_ss(nullptr, nullptr)), 122137);
    EXPECT_EQ(id(raw_lookup_open(7, nullptr, nullptr)), 122137);
}

TEST_F(ZvLookup, ACacheDirectoryHoldsTheClientsCacheFileUntilTheCacheIsDropped)
{
    const int64_t t = kBase;
    write_records({{rec_path("client1", 7, "", t), t, names("c", t, 2)}});
    const std::string cache = dir_ + "/cache";
    std::filesystem::create_directories(cache);
    index_handle_t *h = session("client1", 7, {{"index cache directory name", cache}});
    ASSERT_NE(h, nullptr);
    Walked w = walk(h, query(), 0);
    ASSERT_EQ(w.err, nullptr) << text(w.err);
    EXPECT_EQ(w.entries.size(), 2u);
    std::vector<std::string> files;
    for (auto &e : std::filesystem::directory_iterator(cache))
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    // The name starts with the client and the process id; the rest of it is left open.
    EXPECT_EQ(files[0].rfind("cache_client1." + std::to_string(getpid()) + ".", 0), 0u) << files[0];
    end(h);
    // The session is ended first, and dropping the cache must then leave no file behind in the
    // directory.
    idx_cleanup_rec_cache();
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST_F(ZvLookup, SaveFileNameKeyPathsEndAt4095CharactersWhateverTheBuffer)
{
    index_handle_t *h = session("client1", 19);
    ASSERT_NE(h, nullptr);
    const zv_index_t *zh = zv_session_index(h);
    for (int v1 : {0, 1}) {
        char probe[ZV_PATH_MAX];
        ASSERT_EQ(index_get_savefilename_path(zh, "n", "", v1, probe, sizeof probe), nullptr);
        // The probe's name is one character long, so taking 1 off its path length leaves the
        // length of everything but the name.
        const size_t fixed = std::strlen(probe) - 1;
        for (size_t total : {size_t{4095}, size_t{4096}}) {
            SCOPED_TRACE("layout " + std::to_string(v1 ? 1 : 2) + ", " + std::to_string(total));
            std::string name;
            while (fixed + name.size() < total)
                name += name.size() % 101 == 100 ? '/' : 'n';
            // Twice as large as any path here needs, so a refusal at 4096 cannot come from the
            // buffer size.
            std::vector<char> big(8192);
            errinfo *e = index_get_savefilename_path(zh, name.c_str(), "", v1, big.data(),
                                                     big.size());
            if (total == 4095) {
                EXPECT_EQ(e, nullptr) << text(e);
                EXPECT_EQ(std::strlen(big.data()), 4095u);
            } else {
                ASSERT_NE(e, nullptr);
                // The last three digits of the error code are compared with the errno value.
                EXPECT_EQ(e->code % 1000, ENAMETOOLONG);
                msg_free(e);
            }
        }
    }
}

TEST_F(ZvLookup, ARecordInTheCloudTierIsRecalledOnlyWhereTheSessionAllowsIt)
{
    for (bool recall : {false, true}) {
        SCOPED_TRACE(recall ? "auto recall" : "no recall");
        // Without this the records cached in one pass could answer in the next.
        idx_cleanup_rec_cache();
        const int64_t t = kBase;
        const std::string rec = rec_path("client1", 7, "", t);
        write_records({{rec, t, names("r", t, 2)}});
        // Lists the record's path as one held in the cloud tier.
        put("zv/cloud", rec + "\n");
        std::vector<std::pair<std::string, std::string>> opts;
        if (recall)
            opts.push_back({"enable auto recall", "Yes"});
        index_handle_t *h = session("client1", 7, opts);
        ASSERT_NE(h, nullptr);
        Walked w = walk(h, query(), 0);
        // Without recall the record is left out, so the walk is empty; the error text is only
        // shown if the count is wrong.
        EXPECT_EQ(w.entries.size(), recall ? 2u : 0u) << text(w.err);
        // The move must have been started exactly when recall is allowed.
        EXPECT_EQ(zv_calls("zvp_move_to_tier_start").empty(), !recall);
        end(h);
        // The second pass writes the same file, and CREATE TABLE would fail if the first one were
        // still there.
        std::filesystem::remove_all(disk());
        std::filesystem::create_directories(disk());
        // Otherwise calls logged in this pass would count in the next one.
        clear_calls();
    }
}

}  // namespace
