// Versions and lookups of a direct session come from the client's own index
// session and only their volumes from the server; a session through the
// server looks paths up with the master daemon's lookup; a server-
// independent one names its volumes itself. The index session and the
// master daemon are doubles that record what they were asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "testutil/fake_clnt.h"

namespace {

saverec *make_record(uint64_t id, uint64_t size, int64_t when, const char *name)
{
    auto *r = static_cast<saverec *>(std::calloc(1, sizeof(saverec)));
    r->sr_id = id;
    r->sr_size = size;
    r->sr_savetime = when;
    r->sr_filename = strdup(name);
    return r;
}

void free_record(saverec *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), r);
    std::free(r);
}

// What the index double was asked, and what it answers.
struct IndexCalls {
    std::vector<std::string> asked;  // "slot name match time [begin end] limit"
    uint32_t records = 3;
    bool more = false;
    static IndexCalls &get()
    {
        static IndexCalls c;
        return c;
    }
};

idxrec6 **answer(uint32_t *count)
{
    IndexCalls &c = IndexCalls::get();
    const uint32_t n = c.records < *count ? c.records : *count;
    *count = n;
    if (n == 0)
        return nullptr;
    auto **recs = static_cast<idxrec6 **>(std::calloc(n, sizeof(idxrec6 *)));
    for (uint32_t i = 0; i < n; ++i)
        recs[i] = make_record(100 + i, 1000 * (i + 1), 5000 + i, "/db/file");
    return recs;
}

errinfo *fake_lookup(index_handle_t *, qvrfx_last **cursor, qvrfx_query *q, uint32_t *count,
                     idxrec6 ***records)
{
    IndexCalls::get().asked.push_back(
        "lookup " + std::string(q->name) + " " + std::to_string(q->qtime.match) + " " +
        std::to_string(q->qtime.time) + " " + std::to_string(*count) + (q->fid ? " fid" : ""));
    *records = answer(count);
    *cursor = IndexCalls::get().more ? static_cast<qvrfx_last *>(std::calloc(1, sizeof(qvrfx_last)))
                                     : nullptr;
    return nullptr;
}

errinfo *fake_lookup_6(index_handle_t *, qvrfx_last **cursor, qvrfx6_query *q, uint32_t *count,
                       idxrec6 ***records)
{
    IndexCalls::get().asked.push_back(
        "lookup_6 " + std::string(q->path) + " " + std::to_string(q->qtime.match) + " " +
        std::to_string(q->qtime.range.begin) + " " + std::to_string(q->qtime.range.end) + " " +
        std::to_string(*count) + " ns" + std::to_string(q->name_space));
    *records = answer(count);
    *cursor = nullptr;
    return nullptr;
}

errinfo *fake_lookup_1(index_handle_t *, qvrfx_query *q, idxrec6 **record)
{
    IndexCalls::get().asked.push_back("lookup_1 " + std::string(q->name) + " " +
                                      std::to_string(q->qtime.match) + " " +
                                      std::to_string(q->qtime.time));
    *record = std::string(q->name) == "/a/b/" ? make_record(7, 70, 700, "/a/b/") : nullptr;
    return nullptr;
}

index_funcs_t fake_funcs()
{
    index_funcs_t f{};
    f.lookup = fake_lookup;
    f.lookup_6 = fake_lookup_6;
    f.lookup_1 = fake_lookup_1;
    return f;
}

// The master daemon double: volumes (66, 31) answer one disposition per
// request entry naming its save time, unless told otherwise.
struct Master {
    std::vector<std::string> calls;
    int missing_dispositions = 0;
    bool no_volumes = false;
    int lookup_status = 0;

    testutil::FakeClnt clnt{
        [this](unsigned long proc, void *args, void *res) { return on(proc, args, res); }};

    clnt_stat volumes(const std::vector<std::pair<int64_t, std::string>> &reqs, volumes_reply *r)
    {
        if (no_volumes)
            return RPC_PROCUNAVAIL;
        const int n = static_cast<int>(reqs.size()) - (reqs.empty() ? 0 : missing_dispositions);
        r->vr_disps.disp_len = static_cast<uint32_t>(n);
        r->vr_disps.disp_val = static_cast<disposition *>(
            std::calloc(n ? n : 1, sizeof(disposition)));
        for (int i = 0; i < n; ++i) {
            r->vr_disps.disp_val[i].d_code = 1;
            r->vr_disps.disp_val[i].d_name = strdup(
                ("vol." + std::to_string(reqs[i].first)).c_str());
        }
        return RPC_SUCCESS;
    }
    clnt_stat on(unsigned long proc, void *args, void *res)
    {
        std::vector<std::pair<int64_t, std::string>> reqs;
        if (proc == QVRPROC_VOLUMES) {
            const ssreqa *l = static_cast<QVR_VOLUMES_args *>(args)->reqs;
            for (uint32_t i = 0; l && i < l->ssreqa_len; ++i) {
                const ssreq &q = l->ssreqa_val[i];
                reqs.push_back({q.sq_savetime,
                                std::to_string(q.sq_savetime) + "/" + std::to_string(q.sq_v1) +
                                    "/" + std::to_string(q.sq_v2) + "/" + std::to_string(q.sq_v3)});
            }
        } else if (proc == QVRPROC_VOLUMES32) {
            const ssreqa32 *l = static_cast<QVR_VOLUMES32_args *>(args)->reqs;
            for (uint32_t i = 0; l && i < l->ssreqa32_len; ++i) {
                const ssreq32 &q = l->ssreqa32_val[i];
                reqs.push_back({q.sq_savetime,
                                std::to_string(q.sq_savetime) + "/" + std::to_string(q.sq_v1) +
                                    "/" + std::to_string(q.sq_v2) + "/" + std::to_string(q.sq_v3)});
            }
        }
        if (proc == QVRPROC_VOLUMES || proc == QVRPROC_VOLUMES32) {
            std::string line = std::to_string(proc);
            for (auto &r : reqs)
                line += " " + r.second;
            calls.push_back(line);
            return volumes(reqs, static_cast<volumes_reply *>(res));
        }
        if (proc == QVRPROC_LOOKUP) {
            auto *a = static_cast<QVR_LOOKUP_args *>(args);
            calls.push_back("14 " + std::string(a->key->name) + " " +
                            std::to_string(a->qtime->kind) + " " + std::to_string(a->qtime->time));
            auto *r = static_cast<lookup_reply *>(res);
            r->lr_stat.status = lookup_status;
            if (lookup_status == QVR_STAT_FAILED) {
                r->lr_stat.err.text = strdup("no such file");
                return RPC_SUCCESS;
            }
            saverec *clear = make_record(41, 4100, 1700000000, a->key->name);
            r->lr_entry = static_cast<ssaverec *>(std::calloc(1, sizeof(ssaverec)));
            EXPECT_TRUE(sr_clr_to_opq(clear, r->lr_entry));
            free_record(clear);
            return RPC_SUCCESS;
        }
        calls.push_back("? " + std::to_string(proc));
        return RPC_PROCUNAVAIL;
    }
};

class RecoverVersions : public ::testing::Test {
protected:
    void SetUp() override
    {
        IndexCalls::get() = IndexCalls{};
        t = get_qvr_t_varp();
        saved = {t->qvr_clnt,     t->sc.index_handle, t->direct,         t->server_independent,
                 t->volumes_proc, t->recover_attrs,   t->index_namespace};
        t->qvr_clnt = &master.clnt.clnt;
        t->sc.index_handle = &handle;
        t->direct = 1;
        t->server_independent = 0;
        t->volumes_proc = 0;
        t->recover_attrs = nullptr;
        t->index_namespace = 2;
    }
    void TearDown() override
    {
        attrlist_free(t->recover_attrs);
        t->qvr_clnt = saved.clnt;
        t->sc.index_handle = saved.index;
        t->direct = saved.direct;
        t->server_independent = saved.si;
        t->volumes_proc = saved.proc;
        t->recover_attrs = saved.attrs;
        t->index_namespace = saved.ns;
    }
    static void release(mversions_reply *r)
    {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), r);
    }
    static std::vector<std::string> names(const mversions_reply &r)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < r.mr_vers.vers_len; ++i) {
            const mverlist &m = r.mr_vers.vers_val[i];
            out.push_back(std::to_string(m.mv_disp.d_code) + ":" +
                          (m.mv_disp.d_name ? m.mv_disp.d_name : "-") + ":" +
                          (m.mv_entry ? std::to_string(m.mv_entry->sr_id) : "-"));
        }
        return out;
    }

    struct {
        CLIENT *clnt;
        index_handle_t *index;
        int32_t direct, si, proc;
        attr *attrs;
        uint32_t ns;
    } saved{};
    qvr_t *t = nullptr;
    Master master;
    index_funcs_t funcs = fake_funcs();
    index_handle_t handle{nullptr, {}, &funcs};
};

// Each listing asks the index with its own time match and limit; the server
// is probed once (an empty 66) and then asked for the volumes of exactly the
// records, in order, as (save time, id, size, 0).
TEST_F(RecoverVersions, DirectListingsAskTheIndexAndTheServerOnlyForVolumes)
{
    struct Case {
        const char *what;
        bool more;
        std::string asked;
    };
    const Case cases[] = {
        {"versions", false, "lookup /db/file 7 4000 20"},
        {"after", true, "lookup /db/file 5 4000 20"},
        {"range", false, "lookup_6 /db/file 8 4000 6000 10240 ns2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IndexCalls::get() = IndexCalls{};
        IndexCalls::get().more = c.more;
        master.calls.clear();
        t->volumes_proc = 0;
        mversions_reply r{};
        errinfo *err = nullptr;
        if (std::string(c.what) == "versions")
            err = qvr_versions("/db/file", 4000, 20, &r);
        else if (std::string(c.what) == "after")
            err = qvr_versions_after("/db/file", 4000, 20, &r);
        else
            err = qvr_versions_time_range("/db/file", 4000, 6000, &r);
        ASSERT_EQ(err, nullptr) << err->text;
        EXPECT_EQ(IndexCalls::get().asked, std::vector<std::string>{c.asked});
        EXPECT_EQ(master.calls,
                  (std::vector<std::string>{"66",
                                            "66 5000/100/1000/0 5001/101/2000/0 5002/102/3000/0"}));
        EXPECT_EQ(names(r),
                  (std::vector<std::string>{"1:vol.5000:100", "1:vol.5001:101", "1:vol.5002:102"}));
        EXPECT_EQ(r.mr_more, c.more ? 1 : 0);
        release(&r);
    }
}

// A server that answers only 31 gets the 32-bit request; a reply with one
// disposition too few fails the whole list and leaves the result empty; an
// empty index answer is refused before any volumes call.
TEST_F(RecoverVersions, VolumesRepliesMustCoverEveryRecord)
{
    mversions_reply r{};
    t->volumes_proc = QVRPROC_VOLUMES32;
    ASSERT_EQ(qvr_versions("/db/file", 4000, 2, &r), nullptr);
    EXPECT_EQ(master.calls, std::vector<std::string>{"31 5000/100/1000/0 5001/101/2000/0"});
    EXPECT_EQ(names(r), (std::vector<std::string>{"1:vol.5000:100", "1:vol.5001:101"}));
    release(&r);

    master.calls.clear();
    master.missing_dispositions = 1;
    errinfo *err = qvr_versions("/db/file", 4000, 20, &r);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
    EXPECT_EQ(r.mr_vers.vers_len, 0u);
    EXPECT_EQ(r.mr_vers.vers_val, nullptr);

    master.calls.clear();
    IndexCalls::get().records = 0;
    ASSERT_NE(err = qvr_versions("/db/file", 4000, 20, &r), nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
    EXPECT_TRUE(master.calls.empty());

    // Neither volumes procedure: probed once, then refused without a call.
    IndexCalls::get().records = 2;
    master.no_volumes = true;
    t->volumes_proc = 0;
    EXPECT_NE(qvr_versions("/db/file", 4000, 20, &r), nullptr);
    EXPECT_EQ(t->volumes_proc, -1);
    master.calls.clear();
    EXPECT_NE(qvr_versions("/db/file", 4000, 20, &r), nullptr);
    EXPECT_TRUE(master.calls.empty());
}

// A volumes call that went through fixes its procedure for the session:
// later callers take it, and the next support check probes nothing.
TEST_F(RecoverVersions, AVolumesCallFixesItsProcedureForLaterCalls)
{
    for (const int proc : {QVRPROC_VOLUMES, QVRPROC_VOLUMES32}) {
        SCOPED_TRACE(proc);
        t->volumes_proc = 0;
        master.calls.clear();
        volumes_reply reply{};
        ssreq wide{5000, 0, 0, 0};
        ssreq32 narrow{5000, 0, 0, 0};
        ssreqa wide_list{1, &wide};
        ssreqa32 narrow_list{1, &narrow};
        errinfo *err = proc == QVRPROC_VOLUMES ? qvr_volumes(&wide_list, &reply)
                                               : qvr_volumes32(&narrow_list, &reply);
        ASSERT_EQ(err, nullptr) << err->text;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &reply);
        EXPECT_EQ(t->volumes_proc, proc);
        EXPECT_EQ(qvr_volumes_supported(), 1);
        EXPECT_EQ(master.calls, std::vector<std::string>{std::to_string(proc) + " 5000/0/0/0"});
    }
}

// Without a server the volume text is the device path at its hosts, or the
// repository text; every entry has its own copy, kind 4, and no call goes out.
TEST_F(RecoverVersions, ServerIndependentVolumesAreNamedLocally)
{
    t->server_independent = 1;
    t->qvr_clnt = nullptr;
    mversions_reply r{};
    ASSERT_EQ(qvr_versions("/db/file", 4000, 2, &r), nullptr);
    EXPECT_EQ(names(r), (std::vector<std::string>{"4:repository at ZV host:100",
                                                  "4:repository at ZV host:101"}));
    EXPECT_NE(r.mr_vers.vers_val[0].mv_disp.d_name, r.mr_vers.vers_val[1].mv_disp.d_name);
    release(&r);
    attrlist_set(&t->recover_attrs, "Server independent device path", "/dd/dev1");
    attrlist_set(&t->recover_attrs, "hosts", "dd1");
    ASSERT_EQ(qvr_versions("/db/file", 4000, 1, &r), nullptr);
    EXPECT_EQ(names(r), std::vector<std::string>{"4:/dd/dev1 at dd1:100"});
    release(&r);
    EXPECT_TRUE(master.calls.empty());
}

// The caller's record becomes the one version without an index query and
// stays the caller's; outside a direct session the index is asked as usual
// (through the server).
TEST_F(RecoverVersions, NoLookupUsesTheCallersRecord)
{
    saverec *mine = make_record(9, 90, 900, "/db/mine");
    mversions_reply r{};
    ASSERT_EQ(qvr_versions_nolookup("/db/mine", mine, 900, 5, &r), nullptr);
    EXPECT_TRUE(IndexCalls::get().asked.empty());
    ASSERT_EQ(r.mr_vers.vers_len, 1u);
    EXPECT_NE(r.mr_vers.vers_val[0].mv_entry, mine);
    EXPECT_EQ(r.mr_vers.vers_val[0].mv_entry->sr_savetime, 900);
    EXPECT_EQ(r.mr_vers.vers_val[0].mv_entry->sr_size, 90u);
    EXPECT_EQ(master.calls.back(), "66 900/9/90/0");
    release(&r);
    EXPECT_STREQ(mine->sr_filename, "/db/mine");
    free_record(mine);

    // A range listing needs the client's own index.
    t->direct = 0;
    errinfo *err = qvr_versions_time_range("/db/file", 1, 2, &r);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EOPNOTSUPP);
}

// A direct session looks up in its index (the as-of time as match 7); the
// save-file layer's path lookup reaches it and
// retries with the separator. Through the server the lookup is procedure 14
// and its opaque record comes back clear; a refusal carries the server's text.
TEST_F(RecoverVersions, LookupsGoToTheIndexOrTheServer)
{
    qvr_lookup_reply reply{};
    ASSERT_TRUE(getlr("/a/b", 1234, &reply));
    EXPECT_EQ(IndexCalls::get().asked,
              (std::vector<std::string>{"lookup_1 /a/b 7 1234", "lookup_1 /a/b/ 7 1234"}));
    ASSERT_NE(reply.rec, nullptr);
    EXPECT_EQ(reply.rec->sr_id, 7u);
    free_record(reply.rec);

    qvr_key key{QVR_KEY_NAME, const_cast<char *>("/x"), {}};
    qvr_qtime when{QVR_QT_ASOF, 55};
    errinfo *err = qvr_lookup(&key, &when, &reply);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, ENOENT);

    t->direct = 0;
    t->qvr_cid = 12;
    ASSERT_EQ(err = qvr_lookup(&key, &when, &reply), nullptr) << err->text;
    EXPECT_EQ(master.calls, std::vector<std::string>{"14 /x 1 55"});
    ASSERT_NE(reply.rec, nullptr);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.rec->sr_id, 41u);
    EXPECT_EQ(reply.rec->sr_size, 4100u);
    EXPECT_EQ(reply.rec->sr_savetime, 1700000000);
    free_record(reply.rec);

    master.lookup_status = QVR_STAT_FAILED;
    ASSERT_NE(err = qvr_lookup(&key, &when, &reply), nullptr);
    EXPECT_STREQ(err->text, "no such file");
    EXPECT_EQ(reply.rec, nullptr);
}

}  // namespace
