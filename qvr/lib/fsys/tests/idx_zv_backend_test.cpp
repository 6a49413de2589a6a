// The appliance index back end against the zvlink stand-in: a
// server-independent save through clntzv and the session calls, its record
// file read by Debian's sqlite3 shell, the commit's fsync before the lock's
// removal in the stand-in's call log, stub reservation, rollback, and the
// connection attributes' and unsupported operations' errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/fsys/tests/zv_index_fixture.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

namespace fs = std::filesystem;
using zvfix::kAppid;
using zvfix::kT;

class ZvBackend : public zvfix::ZvIndex {};

TEST_F(ZvBackend, SaveOf10000EntriesCommitsARecordTheShellAcceptsAndFsyncsBeforeTheLockGoes)
{
    index_handle_t *h = start_save(kT);
    ASSERT_NE(h, nullptr);
    ss_t *ss = new_ss();
    ASSERT_EQ(store(h, 10000, ss), nullptr);
    EXPECT_EQ(ss->ss_time, kT);
    EXPECT_STREQ(ss->ss_name, "/data");
    EXPECT_STREQ(ss->ss_host, "mars");
    EXPECT_EQ(ss->ss_level, 9);
    EXPECT_EQ(qjui_get_idtype(&ss->ss_ssid), QJUI_TYPE_64BIT);
    // The save time doubles as the private part of the save set's id, and as text it is also the
    // clone id checked below.
    EXPECT_EQ(qjui_get_private64(&ss->ss_ssid), static_cast<uint64_t>(kT));
    // This save names no recycle time, and this is the value retention gets in that case.
    EXPECT_EQ(ss->ss_retent, 0xFFFFFFFFu);
    EXPECT_STREQ(attrlist_getvalue(ss->ss_al, "*ss stovane backup cloneid"), "1700000000");
    // Before the commit: stub, lock, empty record and data file.
    for (const std::string &p : {stub(kT), rec(kT) + ".lck", rec(kT), data(kT)})
        EXPECT_TRUE(exists(p)) << p;

    // The end-of-save update reads and rewrites the session's row.
    ss_lst *list = nullptr;
    ASSERT_EQ(index_lookup_ss_db_zv(h, nullptr, kT, &list), nullptr);
    ASSERT_NE(list, nullptr);
    // Changes the row just read back, not the ss filled by the store, so the update writes a
    // complete row with one new value.
    list->ss->ss_nfiles = 10000;
    ASSERT_EQ(index_update_ss_zv(h, list->ss), nullptr);
    zv_free_ss_list(list);
    zv_free_ss(ss);

    // The store may have logged calls of its own. Clearing them makes the first fsync found below
    // one that belongs to the commit.
    std::remove((dir_ + "/zv/calls.log").c_str());
    // Ends the session for good: the handle is not freed afterwards, here or in the other tests
    // that end one.
    ASSERT_EQ(index_end_zv(h, 1), nullptr);

    const std::string r = rec(kT);
    EXPECT_EQ(shell(r, "PRAGMA integrity_check;"), "ok\n");
    // Total and distinct count must agree, which rules out lost and doubled names, and equal
    // minimum and maximum show that each entry carries the session's time.
    EXPECT_EQ(shell(r, "SELECT count(*), count(DISTINCT filename), min(savetime), max(savetime) "
                       "FROM tbl_idx_records;"),
              "10000|10000|1700000000|1700000000\n");
    EXPECT_EQ(shell(r, "SELECT ss_name, ss_time FROM tbl_ss_records;"), "/data|1700000000\n");
    EXPECT_TRUE(exists(stub(kT)));
    EXPECT_TRUE(exists(data(kT)));
    EXPECT_FALSE(exists(r + ".lck"));

    // The stand-in saw the record fsynced before the lock was unlinked.
    const std::vector<std::string> calls = zv_calls("zvp_");
    // Keeps the first fsync and the last removal of a lock file. With positions 3 and 5, for
    // example, the order is right.
    int fsync_at = -1, unlink_at = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("zvp_fsync", 0) == 0 && fsync_at < 0)
            fsync_at = static_cast<int>(i);
        if (calls[i].rfind("zvp_unlink", 0) == 0 && calls[i].find(".rec.lck") != std::string::npos)
            unlink_at = static_cast<int>(i);
    }
    // Needed besides the comparison below: if no fsync were logged, fsync_at would stay -1 and any
    // removal would seem to come after it.
    EXPECT_GE(fsync_at, 0);
    EXPECT_GT(unlink_at, fsync_at);
}

TEST_F(ZvBackend, StubsAtTAndTPlusOneGiveTPlusTwo)
{
    mkdir((D_ + "/mars").c_str(), 0755);
    // An existing stub is enough to claim a save time. The client's directory must be there first,
    // or the stream would fail to create the file without a word.
    std::ofstream(stub(kT)).put('x');
    std::ofstream(stub(kT + 1)).put('x');
    index_handle_t *h = start_save(kT);
    ASSERT_NE(h, nullptr);
    ss_t *ss = new_ss();
    ASSERT_EQ(store(h, 3, ss), nullptr);
    // The session asks for 1700000000, finds it and 1700000001 taken and settles on 1700000002.
    // The id and the file names below follow the time it got, not the one it asked for.
    EXPECT_EQ(ss->ss_time, kT + 2);
    EXPECT_EQ(qjui_get_private64(&ss->ss_ssid), static_cast<uint64_t>(kT + 2));
    zv_free_ss(ss);
    ASSERT_EQ(index_end_zv(h, 1), nullptr);
    EXPECT_EQ(shell(rec(kT + 2), "SELECT ss_time, (SELECT count(*) FROM tbl_idx_records) FROM "
                                 "tbl_ss_records;"),
              "1700000002|3\n");
    EXPECT_TRUE(exists(stub(kT + 2)));
    EXPECT_TRUE(exists(data(kT + 2)));
    EXPECT_FALSE(exists(rec(kT + 2) + ".lck"));
    // The failed attempts at the earlier times must leave no record of their own.
    EXPECT_FALSE(exists(rec(kT)));
}

TEST_F(ZvBackend, WithoutACommitNothingIsLeft)
{
    struct Case {
        const char *what;
        const char *faults;  // stand-in faults during the end
        bool end;            // index_end_zv (without commit unless faulted), else free
    } cases[] = {
        {"abort", "", true},
        {"freed unended", "", false},
        {"record write fails", "fail zvp_write 1 28\n", true},
        {"fsync fails", "fail zvp_fsync 1 5\n", true},
    };
    for (const Case &c : cases) {
        // Each case asks for the same time again. A stub left by the case before would push this
        // save to another time, and the lock check below would fail.
        index_handle_t *h = start_save(kT);
        ASSERT_NE(h, nullptr) << c.what;
        ss_t *ss = new_ss();
        ASSERT_EQ(store(h, 50, ss), nullptr) << c.what;
        zv_free_ss(ss);
        ASSERT_TRUE(exists(rec(kT) + ".lck")) << c.what;
        // Set only after the store, so the fault strikes the end of the session and not the 50
        // entries.
        put("zv/faults", c.faults);
        if (!c.end) {
            // Freeing a session that was never ended has to undo the save just as an abort does.
            index_free_handle_zv(h);
        } else if (*c.faults) {
            // A commit is requested here and must report the fault, and then roll back as
            // completely as the abort.
            EXPECT_NE(index_end_zv(h, 1), nullptr) << c.what;
        } else {
            EXPECT_EQ(index_end_zv(h, 0), nullptr) << c.what;
        }
        put("zv/faults", "");
        // No stub, lock, record, data file, nor a directory left empty.
        EXPECT_EQ(tree(), std::vector<std::string>{}) << c.what;
    }
}

TEST_F(ZvBackend, RefusedRequestsCreateNothing)
{
    // Connection attributes.
    struct Conn {
        const char *name;
        const char *value;  // absent: removed
        int id;
    } conns[] = {
        {"Disable DFA-ZV", nullptr, 115061},
        {"Disable DFA-ZV", "True", 115061},
        {"hosts", nullptr, 106838},
        {"Server independent device path", nullptr, 106852},
        {"username", nullptr, 106839},
        {"password", nullptr, 106840},
        {"Server independent device path", "unit1/x.lck", 140947},
        {"Server independent device path", "unit1/..", 140947},
    };
    for (const Conn &c : conns) {
        attr *a = attrs();
        if (c.value)
            attrlist_set(&a, c.name, c.value);
        else
            attr_delete(&a, c.name);
        // A marker that must never be followed. It is not null, so the null expected below proves
        // that the failed connect cleared the caller's pointer.
        CLIENT *cl = reinterpret_cast<CLIENT *>(1);
        errinfo *e = zv_pconn(a, &cl);
        attrlist_free(a);
        EXPECT_EQ(id(e), c.id) << c.name;
        EXPECT_EQ(cl, nullptr) << c.name;
    }
    attr *fc = attrs();
    attrlist_set(&fc, "enable fibre channel", "Yes");
    CLIENT *cl = nullptr;
    errinfo *e = zv_pconn(fc, &cl);
    attrlist_free(fc);
    EXPECT_EQ(id(e), 115062);
    // The number is 15000 plus errno, so EINVAL, 22 on Linux, gives 15022.
    EXPECT_EQ(e ? e->code : 0, 15000 + EINVAL);
    EXPECT_EQ(cl, nullptr);

    // Sessions: the mode, an entry before its save set, reserved subspaces.
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    index_handle_t *h = reinterpret_cast<index_handle_t *>(1);
    // The mode is refused when the session starts, and the marker in h is replaced by null.
    EXPECT_EQ(id(index_start_zv(c, "mars", kAppid, 4, 0, &h)), 106799);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(index_start_zv(c, "mars", kAppid, ZV_MODE_SAVE, 0, &h), nullptr);
    saverec r{};
    r.sr_filename = const_cast<char *>("/x");
    // Entries belong to a save set, so storing one before index_sst_store is an error and not a
    // silent start.
    EXPECT_EQ(id(index_store_zv(h, &r, 0)), 106249);
    const struct {
        const char *subspace;
        int id, code;
    } subs[] = {
        {"db/_ts10k_1", 152762, 55000},
        {"db/2.0", 152762, 55000},
        {"a/../b", 152762, 55000},
        {"..", 152762, 55000},
    };
    for (const auto &k : subs) {
        // Setting a subspace accepts these names; the refusal comes when the save set is stored.
        // The same session goes through all four, so a refused name does not spoil it for the
        // next.
        EXPECT_EQ(index_set_subspace_zv(h, k.subspace), nullptr);
        ss_t *ss = new_ss();
        errinfo *err = index_sst_store(h, ss);
        zv_free_ss(ss);
        EXPECT_EQ(id(err), k.id) << k.subspace;
        EXPECT_EQ(err ? err->code : 0, k.code) << k.subspace;
    }
    index_free_handle_zv(h);
    // A client name that would leave D.
    for (const char *client : {"../other", "a/b", ".."}) {
        attr *bad = attrs(client);
        attrlist_set(&bad, "auth sstime 64-bit", std::to_string(kT).c_str());
        h = start_save(kT, bad);
        // The connection and the session accept the client name as well. It is storing the save
        // set, the first step that creates files, that turns it down.
        ASSERT_NE(h, nullptr) << client;
        ss_t *ss = new_ss();
        EXPECT_NE(index_sst_store(h, ss), nullptr) << client;
        zv_free_ss(ss);
        index_free_handle_zv(h);
    }
    EXPECT_EQ(tree(), std::vector<std::string>{});
    // Looks outside the index tree too: a name with ".." that got through would leave a second
    // entry beside idx.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/zv/hosts/zv1/fs/unit1"),
                            fs::directory_iterator()),
              1);  // idx alone
    EXPECT_EQ(std::distance(fs::directory_iterator(D_), fs::directory_iterator()), 0);
}

TEST_F(ZvBackend, TheTableAnswersNotSupportedWithItsMessages)
{
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(is_zv_connection(c));
    // A client with null members stands for one of another kind and must not be taken for an
    // appliance connection.
    CLIENT other{nullptr, nullptr, nullptr};
    EXPECT_FALSE(is_zv_connection(&other));
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_zv(c, "mars", kAppid, ZV_MODE_READ, 0, &h), nullptr);
    const index_funcs_t *f = nullptr;
    index_set_zv_funcs(&f);
    // The table handed out separately and the one in the session are the same object, so the cases
    // below speak for both.
    ASSERT_EQ(f, h->operations);
    CLIENT *none = nullptr;
    // The calls run while this array is being filled, before any check. Most get null arguments,
    // so they have to answer without reading them.
    struct Case {
        const char *slot;
        errinfo *err;
        int id, code;
    } cases[] = {
        {"connect", f->connect("zv1", &none, 1), 106797, 55000},
        {"get_last_rec6", f->get_last_rec6(h, 1, nullptr), 106829, 55000},
        {"multi_keys", f->lookup_by_multi_keys(h, nullptr, nullptr, nullptr), 106836, 55000},
        {"pathnames timelist",
         f->lookup_by_pathnames_in_timelist(h, 1, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
         106835, 55000},
        {"pathnames timerange",
         f->lookup_by_pathnames_in_timerange(h, 1, 0, 1, 0, nullptr, 0, nullptr, nullptr), 106833,
         55010},
        {"latest timelist",
         f->lookup_by_pathnames_latest_in_timelist(h, 1, nullptr, 0, 0, nullptr, nullptr), 106834,
         55000},
        {"latest timerange",
         f->lookup_by_pathnames_latest_in_timerange(h, 1, 0, 1, 0, nullptr, nullptr), 115018,
         55010},
        {"prefix timelist",
         f->lookup_by_prefix_in_timelist(h, 1, nullptr, 0, nullptr, 0, 0, 0, nullptr), 106831,
         55000},
        {"prefix timerange",
         f->lookup_by_prefix_in_timerange(h, 1, 0, 1, nullptr, 0, 0, 0, nullptr), 106830, 55000},
        {"multi_store", f->multi_store(h, nullptr, nullptr), 106801, 55000},
        {"search_6", f->search_6(h, nullptr, nullptr, nullptr, nullptr), 106822, 55000},
        {"search_6 no handle", f->search_6(nullptr, nullptr, nullptr, nullptr, nullptr), 0,
         10000 + EBADF},
        {"xdr_flush", f->xdr_flush(h), 106828, 55000},
        {"set without value", f->set(h, nullptr), 115017, 55000},
        {"set no handle", f->set(nullptr, nullptr), 0, 10000 + EINVAL},
    };
    for (const Case &k : cases) {
        // Fatal, because the lines below read members of the error.
        ASSERT_NE(k.err, nullptr) << k.slot;
        EXPECT_EQ(id(k.err), k.id) << k.slot;
        // Messages carry their code as given; system errors by class and number.
        EXPECT_EQ(k.id ? k.err->code : code(k.err), k.code) << k.slot;
    }
    attr *one = nullptr;
    // The same slot that fails without a value above accepts an attribute that has one.
    attrlist_set(&one, "Checkpoint enabled", "Enabled");
    EXPECT_EQ(f->set(h, one), nullptr);
    attrlist_free(one);
    EXPECT_EQ(f->hint(h, 3), nullptr);
    EXPECT_EQ(f->get_fs_namespace("zv1"), 1u);
    EXPECT_EQ(CLNT_CALL(c, 1, nullptr, nullptr, nullptr, nullptr, timeval{}), RPC_SUCCESS);
    EXPECT_EQ(f->end(h, 1), nullptr);  // a read session commits nothing
    EXPECT_EQ(tree(), std::vector<std::string>{});
}

TEST_F(ZvBackend, RetentionFollowsTheRecycleTimeOnlyWhenItIsATimeAfterTheSave)
{
    // With a save at 1700000000 a recycle time of 1700086400 gives 86400 seconds. The other rows
    // all fall back to 0xFFFFFFFF: -1, 0, the largest 64-bit number, a leading blank, and a time
    // one second before the save.
    const struct {
        const char *recycle;
        uint32_t retent;
    } cases[] = {
        {"1700086400", 86400},        {"-1", 0xFFFFFFFFu},
        {"0", 0xFFFFFFFFu},           {"9223372036854775807", 0xFFFFFFFFu},
        {" 1700086400", 0xFFFFFFFFu}, {"1699999999", 0xFFFFFFFFu},
    };
    for (const auto &k : cases) {
        attr *a = attrs();
        attrlist_set(&a, "auth recycle 64-bit", k.recycle);
        index_handle_t *h = start_save(kT, a);
        ASSERT_NE(h, nullptr) << k.recycle;
        ss_t *ss = new_ss();
        // Zero entries: the save set alone is stored, which is all that retention depends on.
        EXPECT_EQ(store(h, 0, ss), nullptr) << k.recycle;
        EXPECT_EQ(ss->ss_browse, 0xFFFFFFFFu) << k.recycle;
        EXPECT_EQ(ss->ss_retent, k.retent) << k.recycle;
        zv_free_ss(ss);
        // Freed without an end, so the save is undone and the next row can use the same time.
        index_free_handle_zv(h);
    }
}

TEST_F(ZvBackend, StatisticsOfTheSaveSetDataFile)
{
    index_handle_t *h = start_save(kT);
    ASSERT_NE(h, nullptr);
    ss_t *ss = new_ss();
    ASSERT_EQ(store(h, 1, ss), nullptr);
    // Replaces the data file behind the back end's back, so the expected byte count is known
    // exactly.
    std::ofstream(data(kT), std::ios::binary) << std::string(4096, 'd');
    // This setting lives outside the session and is not undone by freeing it, hence the reset to 0
    // at the end of the test.
    get_qvr_t_varp()->sc.sc_savetime = kT;
    uint64_t a = 9, b = 9, c = 9;
    // A missing handle and a missing counter are told apart by their ids.
    EXPECT_EQ(id(index_get_stats_zv(nullptr, &a, &b, &c)), 106816);
    EXPECT_EQ(id(index_get_stats_zv(h, &a, nullptr, &c)), 106817);
    ASSERT_EQ(index_get_stats_zv(h, &a, &b, &c), nullptr);
    EXPECT_EQ(a, 4096u);  // the stand-in's byte count and two zero counters
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(mdb_add_clone_zv_stats_to_ss(ss, a, b, c), nullptr);
    // The attribute joins a version mark, the save time and the three counters with colons.
    EXPECT_STREQ(attrlist_getvalue(ss->ss_al, "*ss stovane dedup statistics"),
                 "v1:1700000000:4096:0:0");
    get_qvr_t_varp()->sc.sc_savetime = 0;
    zv_free_ss(ss);
    index_free_handle_zv(h);
}

TEST_F(ZvBackend, SaveFileNameKeyNamesTheRecord)
{
    const struct {
        int32_t appid;
        int entries;
        int id;
    } cases[] = {{19, 1, 0}, {7, 1, 149182}, {25, 2, 115020}};
    for (const auto &k : cases) {
        attr *a = attrs();
        attrlist_set(&a, "index enable savefilename feature", "True");
        attrlist_set(&a, "auth sstime 64-bit", std::to_string(kT).c_str());
        CLIENT *c = connect(a);
        ASSERT_NE(c, nullptr);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_zv(c, "mars", k.appid, ZV_MODE_SAVE, 0, &h), nullptr);
        ss_t *ss = new_ss();
        // Storing works in all three cases, two entries included. The objection comes only at the
        // commit.
        ASSERT_EQ(store(h, k.entries, ss), nullptr);
        zv_free_ss(ss);
        EXPECT_EQ(id(index_end_zv(h, 1)), k.id) << k.appid;
        const std::string root = D_ + "/mars/" + std::to_string(k.appid) + "/2.0";
        // The key file is named after the stored entry, f0, and its content leads back to the
        // record.
        const std::string key = root + "/meta_keys/savefilename/data/f0";
        if (k.id) {
            // Refused: the save is rolled back.
            EXPECT_EQ(tree(), std::vector<std::string>{}) << k.appid;
            continue;
        }
        EXPECT_EQ(shell(key, "SELECT filename FROM tbl_savefilename_records;"), "1700000000.rec\n");
        // The directory groups records by save time divided by 10000: 1700000000 gives 170000.
        EXPECT_FALSE(exists(root + "/meta_rec/_ts10k_170000/1700000000.rec.lck"));
        // This case was committed and stays on disk, so it is removed by hand; otherwise the empty
        // tree expected of the next case could not hold.
        fs::remove_all(D_ + "/mars");
    }
}

TEST_F(ZvBackend, ASecondSaveOfTheSameFileNameFailsItsCommit)
{
    // The path contains no save time, so both saves aim at the same file although their records
    // differ.
    const std::string key = D_ + "/mars/19/2.0/meta_keys/savefilename/data/f0";
    for (int64_t t : {kT, kT + 1}) {
        SCOPED_TRACE(t);
        attr *a = attrs();
        attrlist_set(&a, "index enable savefilename feature", "True");
        attrlist_set(&a, "auth sstime 64-bit", std::to_string(t).c_str());
        CLIENT *c = connect(a);
        ASSERT_NE(c, nullptr);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_zv(c, "mars", 19, ZV_MODE_SAVE, 0, &h), nullptr);
        ss_t *ss = new_ss();
        ASSERT_EQ(store(h, 1, ss), nullptr);
        zv_free_ss(ss);
        errinfo *e = index_end_zv(h, 1);
        if (t == kT) {
            EXPECT_EQ(e, nullptr) << text(e);
            EXPECT_EQ(shell(key, "SELECT filename FROM tbl_savefilename_records;"),
                      "1700000000.rec\n");
        } else {
            // The key is created exclusively: the second commit fails.
            EXPECT_EQ(code(e) % 1000, EEXIST) << text(e);
        }
    }
}

TEST_F(ZvBackend, TheIndexFrontEndReachesTheApplianceIndex)
{
    attr *a = attrs();
    // This attribute is added to the usual ones before the general index_pconn is called, and the
    // check below confirms that an appliance connection came back.
    attrlist_set(&a, "Server independent client direct", "True");
    attrlist_set(&a, "auth sstime 64-bit", std::to_string(kT).c_str());
    qjmosvc_parms parms{nullptr, 0, 0, nullptr, a};
    CLIENT *c = nullptr;
    ASSERT_EQ(index_pconn(&parms, nullptr, &c), nullptr);
    attrlist_free(a);
    ASSERT_TRUE(is_zv_connection(c));
    EXPECT_EQ(index_rmhost(c, "mars"), nullptr);  // posted as not supported
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start(c, "mars", kAppid, ZV_MODE_SAVE, 0, &h), nullptr);
    ss_t *ss = new_ss();
    // The general calls keep the order of the direct ones: the save set goes in before its first
    // entry.
    ASSERT_EQ(index_sst_store(h, ss), nullptr);
    zv_free_ss(ss);
    saverec r{};
    r.sr_savetime = kT;
    r.sr_filename = const_cast<char *>("/data/only");
    r.sr_catype = CATYPE_NONE;
    ASSERT_EQ(index_store(h, &r, 0), nullptr);
    ASSERT_EQ(index_end(h, 1), nullptr);
    EXPECT_EQ(shell(rec(kT), "SELECT filename FROM tbl_idx_records;"), "/data/only\n");
    // c still holds a live connection at this point, so the null below shows that the refused call
    // wrote to it.
    EXPECT_EQ(id(index_pconn_zv(nullptr, nullptr, &c)), 106796);
    EXPECT_EQ(c, nullptr);
}

}  // namespace
