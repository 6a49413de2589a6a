// Clone choice against the stand-in media database's volumes: the first
// usable clone on a disk-type volume (or the cloud tier) is chosen, flagged
// clones are passed over or, when requested, refused; a pool matches
// exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "mysql/restore/image_clone_job.h"
#include "mysql/restore/image_clone_select.h"
#include "mysql/restore/image_options.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

qjui_t vol_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

struct Vol {
    uint32_t n;
    const char *family, *type, *pool;
};

// Clones in record order: id, flags, volume number (0: no fragment).
struct Clone {
    int64_t id;
    uint32_t flags;
    uint32_t vol;
};

class CloneSelect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        const Vol vols[] = {{1, "tape", "LTO-8", "Tapes"},
                            {2, "disk", "adv_file", "Disk Pool"},
                            {3, "disk", "ZV Cloud Tier", "Cloud"},
                            {4, "disk", "Stovane", "disk pool"}};
        for (const Vol &v : vols) {
            vol_t vol{};
            vol.v_volid = vol_id(v.n);
            std::string name = "vol" + std::to_string(v.n);
            vol.v_name = name.data();
            vol.v_family = const_cast<char *>(v.family);
            vol.v_ftype = const_cast<char *>(v.type);
            vol.v_pool = const_cast<char *>(v.pool);
            errinfo *e = update_volume(&vol);
            ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        }
    }
    void TearDown() override
    {
        for (auto &c : clones_)
            std::free(c.ssc_frag.ssc_frag_val);
        mif_t_reset();
    }
    const ss_t *record(const std::vector<Clone> &clones)
    {
        for (auto &c : clones_)
            std::free(c.ssc_frag.ssc_frag_val);
        clones_.clear();
        for (const Clone &c : clones) {
            ssclone_t s{};
            s.ssc_cloneid = c.id;
            s.ssc_flag = c.flags;
            if (c.vol) {
                s.ssc_frag.ssc_frag_len = 1;
                s.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(1, sizeof(ssfrag_t)));
                s.ssc_frag.ssc_frag_val[0].sf_volid = vol_id(c.vol);
            }
            clones_.push_back(s);
        }
        ss_ = ss_t{};
        qjui_create(&ss_.ss_ssid, 1, 42);
        ss_.ss_clones.ss_clones_len = static_cast<uint32_t>(clones_.size());
        ss_.ss_clones.ss_clones_val = clones_.data();
        return &ss_;
    }
    resdbt::Tree tree_;
    resdbt::StandIn server_;
    std::vector<ssclone_t> clones_;
    ss_t ss_{};
};

TEST_F(CloneSelect, DiskOrCloudTierCloneIsChosen)
{
    struct {
        const char *name;
        std::vector<Clone> clones;
        uint64_t requested;
        uint64_t chosen;
        int kind;
        const char *error;  // part of the error's text, none: no error
    } rows[] = {
        {"tape then disk", {{11, 0, 1}, {12, 0, 2}}, 0, 12, BBB_CLONE_ON_DISK, nullptr},
        {"flagged disk clones passed over",
         {{11, 0x10000, 2}, {12, 0x20000, 4}, {13, 0, 0}, {14, 0, 4}},
         0,
         14,
         BBB_CLONE_ON_DISK,
         nullptr},
        {"cloud tier", {{11, 0, 3}}, 0, 11, BBB_CLONE_ON_CLOUD_TIER, nullptr},
        {"only tape", {{11, 0, 1}}, 0, 0, BBB_CLONE_NOT_ON_DISK, nullptr},
        {"requested tape clone keeps its id",
         {{11, 0, 2}, {12, 0, 1}},
         12,
         12,
         BBB_CLONE_NOT_ON_DISK,
         nullptr},
        {"requested suspect clone",
         {{11, 0, 2}, {12, 0x20000, 2}},
         12,
         12,
         BBB_CLONE_NOT_ON_DISK,
         "INCOMPLETE, SUSPECT or has no fragments"},
        {"requested clone's volume unknown",
         {{12, 0, 9}},
         12,
         12,
         BBB_CLONE_NOT_ON_DISK,
         "cannot be read"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t clone = row.requested;
        int kind = 0;
        errinfo *e = check_bbb_saveset_volume_on_disk(record(row.clones), &clone, &kind);
        const std::string text = e && e->text ? e->text : "";
        EXPECT_EQ(e != nullptr, row.error != nullptr) << text;
        if (row.error) {
            EXPECT_NE(text.find(row.error), std::string::npos) << text;
        }
        err_free(e);
        EXPECT_EQ(clone, row.chosen);
        EXPECT_EQ(kind, row.kind);
    }
}

TEST_F(CloneSelect, PoolMatchesExactly)
{
    const ss_t *ss = record({{11, 0, 1}, {12, 0x10000, 2}, {13, 0, 4}, {14, 0, 2}});
    uint64_t clone = 0;
    EXPECT_EQ(get_cloneid_from_pool(ss, "Disk Pool", &clone), 1);
    EXPECT_EQ(clone, 14u);  // 12 is incomplete; 13's pool differs in case
    clone = 0;
    EXPECT_EQ(get_cloneid_from_pool(ss, "DISK POOL", &clone), 0);
    EXPECT_EQ(clone, 0u);
    EXPECT_EQ(get_cloneid_from_pool(record({}), "Disk Pool", &clone), 0);
    // No record or no pool: nothing found, nothing read.
    EXPECT_EQ(get_cloneid_from_pool(record({{14, 0, 2}}), nullptr, &clone), 0);
    EXPECT_EQ(get_cloneid_from_pool(nullptr, "Disk Pool", &clone), 0);
    EXPECT_EQ(clone, 0u);
}

// The record stored in the media database; its id in the short text form.
std::string stored(const ss_t *ss)
{
    errinfo *e = update_ss(ss);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    err_free(e);
    char text[QJUI_STRING_SIZE] = "";
    qjui_to_string(&ss->ss_ssid, text, 0);
    return text;
}

TEST_F(CloneSelect, CloudTierCloneNeedsItsOwnStream)
{
    const std::string id = stored(record({{11, 0, 3}, {12, 0, 2}}));
    struct {
        const char *name;
        std::string ssid;
        int64_t asked, granted;
        const char *error;
    } rows[] = {
        {"cloud clone, another granted", id + "/11", 11, 12, "(cloneid : 12) exists locally"},
        {"cloud clone granted", id + "/11", 11, 11, nullptr},
        {"disk clone, another granted", id + "/12", 12, 11, nullptr},
        {"unknown save set", "99999/1", 1, 1, "Failed to locate ssid"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        bbb_options options{};
        std::string ssid = row.ssid;
        options.ssid = ssid.data();
        rlist_t asked{};
        asked.cloneid = row.asked;
        rlist_t granted_list{};
        granted_list.cloneid = row.granted;
        recstream_info stream{};
        stream.list = &granted_list;
        rstart_reply reply{};
        reply.rs_streams = &stream;
        errinfo *e = check_if_zvct_clone(&options, &asked, &reply);
        const std::string text = e && e->text ? e->text : "";
        EXPECT_EQ(e != nullptr, row.error != nullptr) << text;
        if (row.error) {
            EXPECT_NE(text.find(row.error), std::string::npos) << text;
        }
        err_free(e);
    }
    // No start reply at all for the cloud clone: no stream of it was granted.
    bbb_options options{};
    std::string ssid = id + "/11";
    options.ssid = ssid.data();
    rlist_t asked{};
    asked.cloneid = 11;
    errinfo *e = check_if_zvct_clone(&options, &asked, nullptr);
    EXPECT_NE(e, nullptr);
    err_free(e);
}

TEST_F(CloneSelect, RequestedSuspectCloneIsRefusedAtOnce)
{
    const std::string id = stored(record({{11, 0, 2}, {12, 0x20000, 2}}));
    bbb_options options{};
    std::string ssid = id + "/12";
    options.ssid = ssid.data();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bbb_check_volume_online(&options));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Given Clone id  12 is marked as incomplete or suspected."),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Could not obtain a volume"), std::string::npos) << err;
    ssid = "99999";
    options.ssid = ssid.data();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bbb_check_volume_online(&options));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to get save set for ssid 99999."), std::string::npos) << err;
    // No options, or no save-set id in them: nothing to check.
    EXPECT_FALSE(bbb_check_volume_online(nullptr));
    bbb_options none{};
    EXPECT_FALSE(bbb_check_volume_online(&none));
    // No clone asked: one whose volume the media database lacks is passed
    // over, never read through.
    const ss_t *lost = record({{11, 0, 9}});
    qjui_create(&ss_.ss_ssid, 1, 43);
    ssid = stored(lost);
    options.ssid = ssid.data();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bbb_check_volume_online(&options));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not obtain a volume"), std::string::npos) << err;
}

// A save set on tape alone is staged by the clone job: afterwards its
// record holds a clone in the pool, which the pool lookup finds.
TEST_F(CloneSelect, TapeOnlySaveSetIsStagedIntoThePool)
{
    ASSERT_TRUE(server_.proc.route(390113, 1));
    ASSERT_TRUE(server_.proc.route(JOBSPROG, JOBSVERS));
    ASSERT_TRUE(server_.proc.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
    const std::string id = stored(record({{11, 0, 1}}));
    uint64_t clone = 0;
    int kind = 0;
    EXPECT_EQ(check_bbb_saveset_volume_on_disk(&ss_, &clone, &kind), nullptr);
    EXPECT_EQ(kind, BBB_CLONE_NOT_ON_DISK);
    EXPECT_EQ(get_cloneid_from_pool(&ss_, "Staging", &clone), 0);
    testing::internal::CaptureStdout();
    errinfo *e = stage_saveset_clone("localhost", id.c_str(), "Staging", &clone);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    err_free(e);
    EXPECT_NE(out.find("-b Staging -S " + id), std::string::npos) << out;
    ss_t *after = fetchss_id(&ss_.ss_ssid, 1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(get_cloneid_from_pool(after, "Staging", &clone), 1);
    EXPECT_EQ(clone, 12u);
    clone = 0;
    EXPECT_EQ(check_bbb_saveset_volume_on_disk(after, &clone, &kind), nullptr);
    EXPECT_EQ(kind, BBB_CLONE_ON_DISK);
    EXPECT_EQ(clone, 12u);
    ss_rec_free(after);
}

}  // namespace
