// The media-index answers of a server-independent session against the
// zvlink stand-in: save sets saved through the appliance index back end and
// fetched by range, times and ids; uncommitted and unreadable records; the
// backup status merge; tier requests of synthesised records; the data path
// of a request; the meta keys as files beside the index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/fsys/tests/zv_index_fixture.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

using zvfix::kAppid;
using zvfix::kT;

// Adds helpers that commit a save set and reduce a range answer to a status and a list of save
// times. Tests can then compare one pair with an expected pair, and a mismatch shows wrong times
// as well as wrong order.
class MediaIndex : public zvfix::ZvIndex {
protected:
    // A committed save set at t with one entry.
    void save(int64_t t, attr *extra = nullptr)
    {
        // The ASSERT macros return from this helper only. If a step fails here the test is marked
        // failed, but the calling test body carries on.
        index_handle_t *h = start_save(t);
        ASSERT_NE(h, nullptr);
        ss_t *ss = new_ss();
        ASSERT_EQ(store(h, 1, ss), nullptr);
        zv_free_ss(ss);
        if (extra) {
            // The extra attributes go in between the store and index_end_zv, while the handle is
            // still open for this save time.
            ASSERT_EQ(zv_mm_set_backup_status(h, t, 5, extra), nullptr);
        }
        ASSERT_EQ(index_end_zv(h, 1), nullptr);
    }

    // Keeps the order of the list, so comparisons also check how the answer is sorted. A null list
    // gives an empty vector.
    static std::vector<int64_t> times_of(const ss_lst *l)
    {
        std::vector<int64_t> out;
        for (; l; l = l->next)
            out.push_back(l->ss->ss_time);
        return out;
    }

    // The range answer's status and times; the result is freed.
    static std::pair<int32_t, std::vector<int64_t>> range(CLIENT *c, const char *host, int64_t lo,
                                                          int64_t hi, uint64_t n,
                                                          ss_lst **keep = nullptr,
                                                          const attr *filter = nullptr)
    {
        // Both bounds are inclusive. The third field limits the count: with five matching saves, 3
        // yields the newest three in ascending order and 0 yields all five.
        const mmdb_range r{lo, hi, n};
        ssr_rslt *res = zv_fetchss_range(c, host, nullptr, filter, &r);
        std::pair<int32_t, std::vector<int64_t>> out{res->status, times_of(res->list)};
        // With keep set, the list passes to the caller, who frees it with zv_free_ss_list.
        // Clearing the pointer stops the XDR free below from releasing nodes the caller still
        // holds.
        if (keep) {
            *keep = res->list;
            res->list = nullptr;
        }
        // Status 4 carries an error. Its message id is appended to the times, so one pair checks
        // both: the unknown host gives {4, {149184}}.
        if (res->status == 4)
            out.second.push_back(res->err.structext.id);
        // As the media database client releases it.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), res);
        free(res);
        return out;
    }

    static std::string attr_of(const ss_t &ss, const char *name)
    {
        // The text "(none)" stands for an absent attribute, because building a std::string from a
        // null pointer is undefined.
        const char *v = attrlist_getvalue(ss.ss_al, name);
        return v ? v : "(none)";
    }
};

TEST_F(MediaIndex, RangesTimesAndIdsAnswerFromTheRecordFiles)
{
    attr *extra = nullptr;
    attrlist_set(&extra, "*policy", "gold");
    // Records are grouped by save time divided by 10000. With kT at 1700000000 the first two saves
    // share _ts10k_170000, the next two fall in the following group and the last in a third, so a
    // range has to cross directories.
    const std::vector<int64_t> saved = {kT, kT + 1, kT + 10000, kT + 10001, kT + 20000};
    for (int64_t t : saved)
        save(t, t == kT + 1 ? extra : nullptr);
    attrlist_free(extra);
    // One save in progress: its lock is present while the session lives.
    index_handle_t *open = start_save(kT + 30000);
    ASSERT_NE(open, nullptr);
    ss_t *pending = new_ss();
    ASSERT_EQ(store(open, 1, pending), nullptr);
    zv_free_ss(pending);

    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    using R = std::pair<int32_t, std::vector<int64_t>>;
    const int64_t all = kT + 40000;
    // The upper-case host name finds the records of mars.
    EXPECT_EQ(range(c, "MARS", kT, all, 3), (R{2, {kT + 10000, kT + 10001, kT + 20000}}));
    EXPECT_EQ(range(c, "mars", kT, all, 0), (R{2, saved}));
    // The range falls in the gap between kT + 1 and kT + 10000. Finding nothing for a known host
    // is status 32 with no times, distinct from the error for an unknown host on the next check.
    EXPECT_EQ(range(c, "mars", kT + 2, kT + 9999, 0), (R{32, {}}));
    EXPECT_EQ(range(c, "venus", kT, all, 0), (R{4, {149184}}));

    // One save time reads its record file and lists no directory.
    std::remove((dir_ + "/zv/calls.log").c_str());
    ss_lst *one = nullptr;
    EXPECT_EQ(range(c, "mars", kT + 1, kT + 1, 0, &one), (R{2, {kT + 1}}));
    EXPECT_TRUE(zv_calls("zvp_open_dir").empty());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(attr_of(*one->ss, "index record version"), "2.0");
    EXPECT_EQ(attr_of(*one->ss, "record file name"),
              "/unit1/idx/mars/7/2.0/meta_rec/_ts10k_170000/1700000001.rec");
    EXPECT_EQ(attr_of(*one->ss, "*policy"), "gold");
    EXPECT_EQ(attr_of(*one->ss, "*ACTUAL_HOST"), "mars");
    zv_free_ss_list(one);

    // Uncommitted records only when asked for, synthesised.
    attr *a = attrs();
    // The setting belongs to the session's attributes, so it takes a second connection. The first
    // one keeps leaving the pending save out.
    attrlist_set(&a, "index enable get uncommitted rec", "True");
    CLIENT *cu = connect(a);
    ASSERT_NE(cu, nullptr);
    ss_lst *newest = nullptr;
    EXPECT_EQ(range(cu, "mars", kT + 20000, all, 0, &newest), (R{2, {kT + 20000, kT + 30000}}));
    // Both nodes must exist before the second is dereferenced below.
    ASSERT_TRUE(newest && newest->next);
    const ss_t &inc = *newest->next->ss;
    // The flag 0x10000 marks the save set as incomplete. The tier test passes the same flag to
    // zv_move_sst.
    EXPECT_EQ(inc.ss_flags, 0x10000u);
    EXPECT_STREQ(inc.ss_host, "mars");
    EXPECT_EQ(attr_of(inc, "record file name"), "(none)");
    zv_free_ss_list(newest);

    // Times: the reverse order of those asked; ids carry the times.
    const int64_t asked[] = {kT, kT + 20000, kT + 5};
    ss_lst *l = zv_fetchss_times(c, "Mars", 3, asked);
    EXPECT_EQ(times_of(l), (std::vector<int64_t>{kT + 20000, kT}));
    std::vector<qjui_t> ids;
    // The ids are collected newest first. Fetching by ids reverses the order again, which is why
    // the second answer starts at kT.
    for (ss_lst *n = l; n; n = n->next)
        ids.push_back(n->ss->ss_ssid);
    zv_free_ss_list(l);
    l = zv_fetchss_ids(c, static_cast<uint32_t>(ids.size()), ids.data());
    EXPECT_EQ(times_of(l), (std::vector<int64_t>{kT, kT + 20000}));
    zv_free_ss_list(l);
    // An unknown host gives a null list here, where the range query reports status 4.
    EXPECT_EQ(zv_fetchss_times(c, "venus", 3, asked), nullptr);

    // A garbled record is left out and marks the handle.
    std::ofstream(rec(kT), std::ios::trunc) << "not a database";
    // Checked before the fetch, so that the change to 1 below is known to come from the garbled
    // record. The readable record at kT + 20000 is still returned.
    EXPECT_EQ(zv_client_index(c)->error_logged, 0);
    l = zv_fetchss_times(c, "mars", 3, asked);
    EXPECT_EQ(times_of(l), (std::vector<int64_t>{kT + 20000}));
    zv_free_ss_list(l);
    EXPECT_EQ(zv_client_index(c)->error_logged, 1);

    CLNT_DESTROY(c);
    CLNT_DESTROY(cu);
    index_free_handle_zv(open);
}

TEST_F(MediaIndex, StatusTierRequestsAndTheDataPathOfARequest)
{
    index_handle_t *h = start_save(kT);
    ASSERT_NE(h, nullptr);
    ss_t *ss = new_ss();
    ASSERT_EQ(store(h, 1, ss), nullptr);
    zv_free_ss(ss);
    // The handle holds a save at kT, not kT + 9. Status 5 for the wrong time is refused with
    // 116706, while status 3 for the same time is accepted.
    EXPECT_EQ(id(zv_mm_set_backup_status(h, kT + 9, 5, nullptr)), 116706);
    EXPECT_EQ(zv_mm_set_backup_status(h, kT + 9, 3, nullptr), nullptr);
    index_free_handle_zv(h);

    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    // Value initialisation leaves the other fields zero or null, so the outcome rests on the time
    // and the flag. The flag 0x2000000 is the one found on save sets answered from the cloud tier.
    ss_t cloud{};
    cloud.ss_time = kT;
    cloud.ss_flags = 0x2000000;
    EXPECT_EQ(id(zv_move_sst(c, &cloud)), 164406);
    ss_t incomplete{};
    incomplete.ss_time = kT;
    incomplete.ss_flags = 0x10000;
    // Connecting may have logged library calls. Removing the log makes the empty check below cover
    // zv_move_sst alone: an incomplete save set is accepted without touching the appliance.
    std::remove((dir_ + "/zv/calls.log").c_str());
    EXPECT_EQ(zv_move_sst(c, &incomplete), nullptr);
    EXPECT_TRUE(zv_calls("zvp_").empty());
    CLNT_DESTROY(c);

    // The path function receives attributes and no client, so the appid is set for the thread
    // beforehand.
    zv_set_thread_appid(kAppid);
    struct Case {
        const char *savetime;  // absent: not set
        const char *device;
        int form, id;
        std::string want;
    } cases[] = {
        {"1700000000", "unit1/idx", 0, 0,
         "/unit1/idx/mars/7/2.0/data_ss/_ts10k_170000/1700000000.ss"},
        {nullptr, "unit1/idx", 0, 116703, ""},
        {"17x", "unit1/idx", 0, 116704, ""},
        {"1700000000", nullptr, 0, 116703, ""},
    };
    // A missing save time or device path gives 116703, and a save time with a non-digit, "17x",
    // gives 116704. The good row gains a leading slash, and 1700000000 / 10000 = 170000 names the
    // group directory.
    for (const Case &k : cases) {
        attr *a = nullptr;
        attrlist_set(&a, "auth index", "mars");
        if (k.savetime)
            attrlist_set(&a, "Server independent savetime", k.savetime);
        if (k.device)
            attrlist_set(&a, "Server independent device path", k.device);
        char buf[ZV_PATH_MAX] = "";
        errinfo *e = zv_mi_get_ss_path2(a, buf, sizeof buf, k.form);
        attrlist_free(a);
        EXPECT_EQ(id(e), k.id) << k.want;
        if (!k.id) {
            EXPECT_EQ(std::string(buf), k.want);
        }
    }
}

TEST_F(MediaIndex, MetaKeysAreFilesBesideTheIndex)
{
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    zv_set_thread_appid(kAppid);
    const std::string keys = D_ + "/mars/7/2.0/meta_keys";
    // A slash in the key would otherwise become a directory level. It is stored as %2f, so "a/b"
    // is the single file a%2fb.
    ASSERT_EQ(zv_write_key(c, 0, "a/b", "value one"), nullptr);
    ASSERT_EQ(zv_write_key(c, 0, "c", "v"), nullptr);
    ASSERT_EQ(zv_write_key(c, 0, "c", "short"), nullptr);  // truncates the old value
    std::ifstream in(keys + "/savesetname/a%2fb");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "value one");
    std::ifstream in2(keys + "/savesetname/c");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in2), {}), "short");
    // Five bytes hold four characters and the terminator. Reading "value one" therefore gives
    // "valu" and a length of 4, the copied count rather than the stored 9, and the cut is not an
    // error.
    char buf[5];
    uint32_t n = 0;
    ASSERT_EQ(zv_read_key(c, 0, "a/b", buf, sizeof buf, &n), nullptr);
    EXPECT_STREQ(buf, "valu");
    EXPECT_EQ(n, 4u);
    EXPECT_NE(zv_read_key(c, 0, "missing", buf, sizeof buf, &n), nullptr);

    // Type 0 works above, while its neighbours on both sides are refused with the same id by
    // write, read and remove.
    for (int32_t type : {1, -1}) {
        EXPECT_EQ(id(zv_write_key(c, type, "k", "v")), 165176);
        EXPECT_EQ(id(zv_read_key(c, type, "k", buf, sizeof buf, &n)), 165176);
        EXPECT_EQ(id(zv_remove_key(c, type, "k")), 165176);
    }
    const std::string long_key(5000, 'k');
    EXPECT_EQ(id(zv_write_key(c, 0, long_key.c_str(), "v")), 165177);

    // The directories go with the last key; the index root stays.
    ASSERT_EQ(zv_remove_key(c, 0, "a/b"), nullptr);
    // Removing "a/b" must leave the shared directory in place, since "c" is still in it.
    EXPECT_TRUE(exists(keys + "/savesetname/c"));
    ASSERT_EQ(zv_remove_key(c, 0, "c"), nullptr);
    ASSERT_EQ(zv_remove_key(c, 0, "c"), nullptr);  // already gone
    EXPECT_FALSE(exists(keys));
    EXPECT_TRUE(exists(D_ + "/mars/7/2.0"));
    CLNT_DESTROY(c);
}

TEST_F(MediaIndex, FiltersKeepOnlyTheSaveSetsWhoseAttributesMatch)
{
    attr *gold = nullptr;
    attrlist_set(&gold, "*policy", "gold");
    save(kT);
    save(kT + 1, gold);
    attrlist_free(gold);
    // A snapshot save set.
    index_handle_t *h = start_save(kT + 2);
    ASSERT_NE(h, nullptr);
    ss_t *snap = new_ss();
    // The flag is set before the store, so the record is written as a snapshot save set.
    snap->ss_flags = 0x4000000;
    ASSERT_EQ(store(h, 1, snap), nullptr);
    zv_free_ss(snap);
    ASSERT_EQ(index_end_zv(h, 1), nullptr);

    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    using R = std::pair<int32_t, std::vector<int64_t>>;
    // The conditions of a filter must hold together. Gold matches kT + 1 and snapshots match kT +
    // 2, so asking for both matches nothing and gives status 32.
    const struct {
        std::vector<std::pair<const char *, const char *>> filter;
        R want;
    } rows[] = {
        {{}, {2, {kT, kT + 1, kT + 2}}},
        {{{"*policy", "gold"}}, {2, {kT + 1}}},
        {{{"*policy", "silver"}}, {32, {}}},
        {{{"fetch snapshots only", "Yes"}}, {2, {kT + 2}}},
        {{{"fetch snapshots only", "Yes"}, {"*policy", "gold"}}, {32, {}}},
    };
    for (const auto &row : rows) {
        // An empty row leaves this null, which range passes on as no filter.
        attr *f = nullptr;
        for (const auto &kv : row.filter)
            attrlist_set(&f, kv.first, kv.second);
        EXPECT_EQ(range(c, "mars", kT, kT + 9999, 0, nullptr, f), row.want)
            << (row.filter.empty() ? "(none)" : row.filter.back().first);
        attrlist_free(f);
    }
    CLNT_DESTROY(c);
}

TEST_F(MediaIndex, VersionOneRecordsAnswerOnlyInsideTheRange)
{
    const int64_t times[] = {kT, kT + 1, kT + 10000};
    const std::string v1 = D_ + "/mars/7/index";
    std::filesystem::create_directories(v1);
    for (int64_t t : times) {
        // The record is written in the version two layout, then moved to the flat index directory.
        // The content stays the same, so the test depends on where the record is found.
        save(t);
        std::filesystem::rename(rec(t), v1 + "/" + std::to_string(t) + ".rec");
    }
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    using R = std::pair<int32_t, std::vector<int64_t>>;
    EXPECT_EQ(range(c, "mars", kT, kT + 20000, 0), (R{2, {kT, kT + 1, kT + 10000}}));
    // The flat directory has no time groups to narrow the search, so the times themselves must be
    // compared: kT lies one second below the range and kT + 10000 one second above it.
    EXPECT_EQ(range(c, "mars", kT + 1, kT + 9999, 0), (R{2, {kT + 1}}));
    EXPECT_EQ(range(c, "mars", kT + 2, kT + 9999, 0), (R{32, {}}));
    CLNT_DESTROY(c);
}

TEST_F(MediaIndex, ARecordInTheCloudTierAnswersAsAMovedSaveSet)
{
    save(kT);
    put("zv/cloud", rec(kT) + "\n");
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    ss_lst *l = nullptr;
    using R = std::pair<int32_t, std::vector<int64_t>>;
    EXPECT_EQ(range(c, "mars", kT, kT + 9999, 0, &l), (R{2, {kT}}));
    ASSERT_NE(l, nullptr);
    // The save set was stored with a name and host of its own, yet both are empty in this answer.
    // It is identified by its time, the flag and the path of its record.
    EXPECT_EQ(l->ss->ss_flags, 0x2000000u);
    EXPECT_STREQ(l->ss->ss_name, "");
    EXPECT_STREQ(l->ss->ss_host, "");
    EXPECT_EQ(attr_of(*l->ss, "record file name"),
              "/unit1/idx/mars/7/2.0/meta_rec/_ts10k_170000/1700000000.rec");
    // Such a save set is not moved again.
    EXPECT_EQ(id(zv_move_sst(c, l->ss)), 164406);
    zv_free_ss_list(l);
    CLNT_DESTROY(c);
}

TEST_F(MediaIndex, ARecallMovesOnlyADataFileInTheCloudTier)
{
    save(kT);
    CLIENT *c = connect(attrs());
    ASSERT_NE(c, nullptr);
    ss_t ss{};
    ss.ss_time = kT;
    // The save set names no data file. The recall has its time and record version to go by,
    // together with the connection.
    attrlist_set(&ss.ss_al, "index record version", "2.0");
    for (bool in_cloud : {false, true}) {
        SCOPED_TRACE(in_cloud ? "in the cloud tier" : "active");
        // The list is rewritten on both passes, this time with the data file. On the first pass it
        // is empty and the recall succeeds without starting a move.
        put("zv/cloud", in_cloud ? data(kT) + "\n" : "");
        std::remove((dir_ + "/zv/calls.log").c_str());
        EXPECT_EQ(zv_recall_sst(c, &ss), nullptr);
        // A recall waits for the appliance to report it complete.
        EXPECT_EQ(zv_calls("zvp_move_to_tier_start").size(), in_cloud ? 1u : 0u);
        EXPECT_EQ(zv_calls("zvp_move_to_tier_status").size(), in_cloud ? 1u : 0u);
        // After the second pass an empty list shows that the move took the data file out of the
        // cloud tier.
        std::ifstream cloud(dir_ + "/zv/cloud");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cloud), {}), "");
    }
    attrlist_free(ss.ss_al);
    CLNT_DESTROY(c);
}

}  // namespace
