// Bundle identifiers and expiry written into the stand-in server's media
// database through the index handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/admin/qxora_mmdb.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

struct Saved {
    const char *handle;
    int64_t time, base, browse, retention;  // base: what the offsets count from
};

// Pieces of A (level 0) and B (its level 1) in one bundle, C alone in a
// second; A lives longer than B, B browses longer than A. B's record was
// re-based: its offsets no longer count from its save time.
const Saved SAVED[] = {{"p'1", 1000, 1000, 5000, 9000},
                       {"b-c1", 2000, 2500, 6000, 7000},
                       {"c-c1", 3000, 3000, 4000, 4500}};

class MmdbBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxmmdb");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mmdb_server("localhost");
        mmdb_control(1);
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        ASSERT_EQ(e, nullptr) << text_of(e);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_sd(c, "mars", 25, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        for (const Saved &s : SAVED) {
            char *name = qxora_bp_name_to_mbt(s.handle);
            ASSERT_NE(name, nullptr);
            idxrec6 rec{};
            rec.sr_id = 1;
            rec.sr_savetime = s.time;
            rec.sr_appid = 25;  // the Oracle name space
            rec.sr_filename = name;
            ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr);
            free(name);
            ss_t ss{};
            qjui_create(&ss.ss_ssid, 6, static_cast<uint32_t>(s.time));
            ss.ss_ssid.created = ss.ss_ssid.sequence = ss.ss_ssid.host = 0;
            ssfrag_t frag{};
            qjui_create(&frag.sf_volid, 2, 1);
            frag.sf_volid.created = frag.sf_volid.sequence = frag.sf_volid.host = 0;
            ssclone_t clone{};
            clone.ssc_cloneid = 77;
            clone.ssc_frag.ssc_frag_len = 1;
            clone.ssc_frag.ssc_frag_val = &frag;
            ss.ss_clones.ss_clones_len = 1;
            ss.ss_clones.ss_clones_val = &clone;
            ss.ss_time = s.time;
            ss.ss_basetime = s.base;
            ss.ss_host = const_cast<char *>("mars");
            ss.ss_name = const_cast<char *>("RMAN");
            ss.ss_browse = sstime_absolute_to_offset(s.browse, s.base);
            ss.ss_retent = sstime_absolute_to_offset(s.retention, s.base);
            e = update_ss(&ss);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
        ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        clnt_destroy_with_auth(&c);
        vol_t v{};
        qjui_create(&v.v_volid, 2, 1);
        v.v_volid.created = v.v_volid.sequence = v.v_volid.host = 0;
        v.v_name = const_cast<char *>("vol1");
        e = update_volume(&v);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    void TearDown() override
    {
        mmdb_control(0);
        qxora_orcl_free_bundles(bundles);
    }
    backup_set_t *add_set(backup_bundle_t *b, int32_t stamp, int anyincr,
                          std::initializer_list<const char *> handles)
    {
        backup_set_t *s = qxora_orcl_new_set(stamp, 1);
        s->anyincr = anyincr;
        for (const char *h : handles) {
            auto *p = static_cast<backup_piece_t *>(calloc(1, sizeof(backup_piece_t)));
            snprintf(p->handle, sizeof p->handle, "%s", h);
            p->copy_number = 1;
            p->next = s->bp_list;
            s->bp_list = p;
        }
        backup_set_t **at = &b->sets;
        while (*at)
            at = &(*at)->next;
        *at = s;
        return s;
    }
    void make_bundles()
    {
        auto *first = static_cast<backup_bundle_t *>(calloc(1, sizeof(backup_bundle_t)));
        auto *second = static_cast<backup_bundle_t *>(calloc(1, sizeof(backup_bundle_t)));
        second->number = 1;
        first->next = second;
        add_set(first, 100, 0, {"p'1"});
        add_set(first, 200, 1, {"b-c1"});
        add_set(second, 300, 0, {"c-c1", "not-in-the-index"});
        bundles = first;
    }
    // The save set of a handle now: "bundle browse retention", the times
    // read from the record's base as the media database reads them.
    std::string now(const char *handle)
    {
        tqv_index_t idx = tqv_index_create(nullptr, "localhost", "mars", 25, 0);
        char *name = qxora_bp_name_to_mbt(handle);
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t err = tqv_index_lookup(idx, name, -1, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &info);
        free(name);
        std::string out;
        if (err || !info || !info->ss) {
            char *why = err ? tqv_error_get_ascii_text(err) : nullptr;
            out = std::string("not found: ") + (why ? why : "");
            free(why);
        } else {
            const char *bundle = attrlist_getvalue(info->ss->ss_al, "save set bundle");
            out = std::string(bundle ? bundle : "-") + " " +
                  std::to_string(
                      sstime_offset_to_absolute(info->ss->ss_browse, info->ss->ss_basetime)) +
                  " " +
                  std::to_string(
                      sstime_offset_to_absolute(info->ss->ss_retent, info->ss->ss_basetime));
        }
        tqv_error_destroy(err);
        tqv_free_ssinfo_t(info);
        tqv_index_destroy(idx);
        return out;
    }

    std::string dir;
    resdbt::StandIn server;
    backup_bundle_t *bundles = nullptr;
};

TEST_F(MmdbBundleTest, BundleIdIsTheSmallestSaveTimeAndNoTimeIsLowered)
{
    make_bundles();
    const std::string log = dir + "/bundle.log";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 0x20, 9);
    ASSERT_NE(logger, nullptr);
    tqv_error_t err = qxora_mmdb_bundle_create(logger, bundles, "localhost", "mars",
                                               MMDB_BUNDLE_ID | MMDB_BUNDLE_EXPIRATION);
    ASSERT_EQ(err, nullptr) << (err ? tqv_error_get_ascii_text(err) : "");
    // A keeps its longer retention and takes B's later browse time; C, whose
    // set is not incremental, keeps its own times.
    EXPECT_EQ(now("p'1"), "1000 6000 9000");
    EXPECT_EQ(now("b-c1"), "1000 6000 7000");
    EXPECT_EQ(now("c-c1"), "3000 4000 4500");
    std::string text = testutil::read_file(log);
    EXPECT_NE(text.find("could not be found in Corvane indexes"), std::string::npos) << text;
    EXPECT_EQ(text.find("has already got the new bundle ID."), std::string::npos);
    // Again: every piece has its identifier already, nothing moves.
    err = qxora_mmdb_bundle_create(logger, bundles, "localhost", "mars",
                                   MMDB_BUNDLE_ID | MMDB_BUNDLE_EXPIRATION);
    ASSERT_EQ(err, nullptr);
    text = testutil::read_file(log);
    size_t n = 0;
    for (size_t at = 0;
         (at = text.find("has already got the new bundle ID.", at)) != std::string::npos; ++at)
        ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(now("p'1"), "1000 6000 9000");
    tqv_logger_destroy(logger);
}

TEST_F(MmdbBundleTest, FullExpirationAndFlagErrors)
{
    make_bundles();
    // Bit 4: the times of the sets that are not incremental (A in the first
    // bundle) reach the incremental one, never lowering B's browse time.
    ASSERT_EQ(qxora_mmdb_bundle_create(nullptr, bundles, "localhost", "mars",
                                       MMDB_BUNDLE_EXPIRATION_FULL),
              nullptr);
    EXPECT_EQ(now("p'1"), "- 5000 9000");
    EXPECT_EQ(now("b-c1"), "- 6000 9000");

    struct Case {
        const backup_bundle_t *list;
        uint32_t flags;
        int msg;
    } cases[] = {{nullptr, MMDB_BUNDLE_ID, 33066},
                 {bundles, MMDB_BUNDLE_EXPIRATION | MMDB_BUNDLE_EXPIRATION_FULL, 33067}};
    for (const Case &c : cases) {
        tqv_error_t err = qxora_mmdb_bundle_create(nullptr, c.list, "localhost", "mars", c.flags);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 123);
        ASSERT_NE(err->err, nullptr);
        EXPECT_EQ(static_cast<int>(err->err->structext.id), c.msg);
        tqv_error_destroy(err);
    }
}

}  // namespace
