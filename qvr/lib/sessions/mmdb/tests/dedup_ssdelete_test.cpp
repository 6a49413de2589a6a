// Deleting a dedup save set or volume through the media-database client,
// against the stand-in server: its media database holds the records, its
// resources the dedup node. The deletion schedules the node-side backups'
// labels on the node resource; a node without a resource keeps the record;
// the append rides out sequence mismatches (RAP error 18) that the server
// injects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

qjui_t sid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

std::string id_text(const qjui_t &id)
{
    char buf[128] = "";
    qjui_to_strn(&id, buf, sizeof buf, 2);
    return buf;
}

class DedupDelete : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree_ = new resdbt::Tree;
        server_ = new resdbt::StandIn;
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(server_->proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    }
    static void TearDownTestSuite()
    {
        Svcdb_cleanup();
        delete server_;
        delete tree_;
    }
    void SetUp() override
    {
        server_->clear();
        ASSERT_TRUE(server_->proc.write_file(QVRSIMD_RAPSVC_CONF, ""));
        reslist *list = nullptr;
        attr *a = resdbt::attrs_of(DEDUP_NODE_TYPE, {{"name", "dd1.example"}, {"Domain", "dom"}});
        resource res{a, {}};
        reslist_add(&list, &res);
        server_->put(list);
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    // A dedup save set n kept on node host, with that many real clones.
    static void store(uint32_t n, const char *host, uint32_t clones = 0)
    {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = sid(n);
        ss->ss_clones.ss_clones_len = clones;
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            std::calloc(clones + 1, sizeof(ssclone_t)));
        for (uint32_t c = 0; c < clones; ++c)
            ss->ss_clones.ss_clones_val[c].ssc_cloneid = 1 + c;
        ss->ss_time = 1000 + n;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data");
        for (auto [k, v] : {std::pair{"*De-duplication", "Yes"},
                            {"*De-duplication host", host},
                            {"*Domain", "dom"},
                            {"*Client path", "/dom/mars"},
                            {"*De-Dup dvsnap time", "1700000000"},
                            {"*De-Dup session id", "dv-77"}})
            attrlist_set(&ss->ss_al, k, v);
        EXPECT_EQ(update_ss(ss), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
        std::free(ss);
    }
    // Volume n holding the save sets ssids.
    static void store_volume(uint32_t n, std::initializer_list<uint32_t> ssids)
    {
        auto *v = static_cast<vol_t *>(std::calloc(1, sizeof(vol_t)));
        qjui_create(&v->v_volid, 7, n);
        v->v_volid.created = v->v_volid.sequence = v->v_volid.host = 0;
        v->v_name = strdup(("dd.vol." + std::to_string(n)).c_str());
        v->v_ssids.ssids_t_len = static_cast<uint32_t>(ssids.size());
        v->v_ssids.ssids_t_val = static_cast<qjui_t *>(
            std::calloc(ssids.size() + 1, sizeof(qjui_t)));
        uint32_t i = 0;
        for (uint32_t id : ssids)
            v->v_ssids.ssids_t_val[i++] = sid(id);
        EXPECT_EQ(update_volume(v), nullptr);
        vol_rec_free(v);
    }
    static qjui_t vid(uint32_t n)
    {
        qjui_t id{};
        qjui_create(&id, 7, n);
        id.created = id.sequence = id.host = 0;
        return id;
    }
    static bool volume_exists(uint32_t n)
    {
        const qjui_t id = vid(n);
        vol_t *v = nullptr;
        errinfo *e = mdb_get_volume(&id, &v, 1, 0);
        err_free(e);
        vol_rec_free(v);
        return v != nullptr;
    }
    static bool exists(uint32_t n)
    {
        const qjui_t id = sid(n);
        ss_t *ss = fetchss_id(&id, 1);
        if (!ss)
            return false;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
        std::free(ss);
        return true;
    }
    // The node resource's scheduled labels, one a line.
    static std::string scheduled()
    {
        resdb *db = nullptr;
        EXPECT_EQ(qvr_resdb_connect("localhost", &db), nullptr);
        attr *q = attrlist_build("type", DEDUP_NODE_TYPE, nullptr, nullptr);
        reslist *found = nullptr;
        errinfo *e = resdb_query(db, q, nullptr, RAP_ALL_IDS, &found);
        attrlist_free(q);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        std::string out;
        if (found)
            if (const attr *l = attrlist_find(found->res.attrs, DEDUP_SCHEDULED))
                for (const val *v = l->values; v; v = v->next)
                    out += std::string(v->text) + "\n";
        reslist_free(found);
        return out;
    }
    static resdbt::Tree *tree_;
    static resdbt::StandIn *server_;
};
resdbt::Tree *DedupDelete::tree_ = nullptr;
resdbt::StandIn *DedupDelete::server_ = nullptr;

TEST_F(DedupDelete, ScheduledOnTheNodeOrRefusedWithoutItsResource)
{
    store(1, "dd1.example");
    store(2, "dd9.example");
    const qjui_t one = sid(1), two = sid(2);
    EXPECT_EQ(delete_ss_ex(&one), nullptr);
    EXPECT_FALSE(exists(1));
    EXPECT_EQ(scheduled(), id_text(one) + "=dom:mars:1700000000:dv-77\n");
    // No resource for dd9: the deletion is refused and the record stays.
    errinfo *e = delete_ss_ex(&two);
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_TRUE(exists(2));
    EXPECT_EQ(scheduled(), id_text(one) + "=dom:mars:1700000000:dv-77\n");
}

// A volume's deletion schedules the labels of its save sets that have no
// second real copy; one on a node without a resource keeps the volume.
TEST_F(DedupDelete, AVolumeSchedulesItsSoleCopiesOrStaysWithoutTheNode)
{
    store(30, "dd1.example");
    store(31, "dd1.example", 2);  // a real clone elsewhere: its backup stays
    store(32, "dd9.example");
    store_volume(1, {30, 31});
    store_volume(2, {32});
    const qjui_t one = vid(1), two = vid(2);
    ASSERT_TRUE(volume_exists(1));
    EXPECT_EQ(delete_volume_ex(&one), nullptr);
    EXPECT_FALSE(volume_exists(1));
    EXPECT_EQ(scheduled(), id_text(sid(30)) + "=dom:mars:1700000000:dv-77\n");
    errinfo *e = delete_volume_ex(&two);
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_TRUE(volume_exists(2));
    EXPECT_EQ(scheduled(), id_text(sid(30)) + "=dom:mars:1700000000:dv-77\n");
}

// A deferred deletion takes a dedup save set at once, with its label; the
// batch deletion that a queued one waits for schedules nothing.
TEST_F(DedupDelete, ADeferredDedupSaveSetIsDeletedAtOnce)
{
    store(40, "dd1.example");
    const qjui_t id = sid(40);
    ss_t *ss = fetchss_id(&id, 1);
    ASSERT_NE(ss, nullptr);
    const uint32_t queued = defer_delete_pending();
    defer_delete_ss(ss);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
    EXPECT_EQ(defer_delete_pending(), queued);
    EXPECT_FALSE(exists(40));
    EXPECT_EQ(scheduled(), id_text(id) + "=dom:mars:1700000000:dv-77\n");
}

TEST_F(DedupDelete, SequenceMismatchesOnTheAppendAreRiddenOut)
{
    struct Case {
        const char *rules;
        unsigned conflicts;
    } cases[] = {{"log calls\nconflict 1 106\n", 1}, {"log calls\nconflict 5 106\n", 5}};
    uint32_t n = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        SetUp();
        store(n, "dd1.example");
        ASSERT_TRUE(server_->proc.write_file(QVRSIMD_RAPSVC_CONF, c.rules));
        const qjui_t id = sid(n);
        EXPECT_EQ(delete_ss_ex(&id), nullptr);
        EXPECT_FALSE(exists(n));
        ASSERT_TRUE(server_->proc.write_file(QVRSIMD_RAPSVC_CONF, ""));
        EXPECT_EQ(scheduled(), id_text(id) + "=dom:mars:1700000000:dv-77\n");
        // The server refused the first appends: the label went in on a later one.
        const std::string log = server_->proc.read_file("rapsvc.log");
        size_t appends = 0;
        for (size_t at = log.find("proc=106 "); at != std::string::npos;
             at = log.find("proc=106 ", at + 1))
            ++appends;
        EXPECT_GE(appends, c.conflicts + 1u) << log;
        ASSERT_TRUE(server_->proc.write_file("rapsvc.log", ""));
        ++n;
    }
}

}  // namespace
