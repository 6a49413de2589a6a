// The deduplication check of a save set: the save-set attributes' requests,
// the save sets that need none, and the client's settings in the stand-in
// server's resource database that turn deduplication on or refuse the save.
#include <gtest/gtest.h>

#include <string>

#include "backup/save/run/dedup_setup.h"
#include "backup/save/common/save.h"
#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

class DedupSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        flags_.client = const_cast<char *>("mars");
    }
    void TearDown() override { Svcdb_cleanup(); }
    void put(resdbt::Pairs pairs)
    {
        server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", pairs)));
    }
    // check_dedup_setup over attributes; its answer, what it posted.
    int check(attr **attrs, const char *ssname, std::string *said)
    {
        int r = -1;
        *said = testutil::capture_stderr(testutil::make_temp_dir("dedup.") + "/err", [&] {
            r = check_dedup_setup("localhost", ssname, &flags_, attrs, &sv_);
        });
        return r;
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    save_flags_t flags_{};
    sv_t sv_{};
};

TEST_F(DedupSetup, RequestsOfTheSaveSetAttributes)
{
    put({{"name", "mars"}, {"De-duplication backup", "Yes"}, {"De-duplication node", "dd1"}});
    struct Row {
        const char *ssname;
        const char *backup, *node;
        int result;
        const char *message;  // posted (empty: none of the refusals)
        bool on;
    } const rows[] = {
        // Not "Yes" and not "No" (case counts).
        {"/data", "yes", nullptr, 0,
         "Invalid deduplication option detected. Attribute 'Dedvane deduplication backup' is "
         "expecting Yes or No.",
         false},
        {"/data", "Yes", nullptr, 0, "A deduplication node is required for deduplication backups.",
         false},
        {"/data", "No", nullptr, 1, "", false},
        // The server's own save sets are never checked.
        {"bootstrap", "yes", nullptr, 1, "", false},
        {"ruv_conndir_save", "yes", nullptr, 1, "", false},
        // The client's settings name another node.
        {"/data", "Yes", "dd2", 0,
         "Invalid criteria detected: deduplication node 'dd2', client resource 'mars'.", false},
        {"/data", "Yes", "dd1", 1, "Saving with deduplication enabled.", true},
        // Without a request the client's settings decide.
        {"/data", nullptr, nullptr, 1, "Saving with deduplication enabled.", true},
    };
    for (const Row &row : rows) {
        attr *attrs = nullptr;
        if (row.backup)
            attrlist_set(&attrs, "De-duplication backup", row.backup);
        if (row.node)
            attrlist_set(&attrs, "De-duplication node", row.node);
        sv_.sv_dvasm = 1;
        std::string said;
        EXPECT_EQ(check(&attrs, row.ssname, &said), row.result) << row.ssname << " " << said;
        if (*row.message)
            EXPECT_NE(said.find(row.message), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("deduplication"), std::string::npos) << said;
        EXPECT_EQ(sv_.sv_dvasm, row.on ? 1u : 0u) << row.ssname;
        EXPECT_EQ(save_ddup_on, row.on ? 1 : 0);
        if (row.on) {
            // The client's settings join the save set's attributes.
            EXPECT_TRUE(attrlist_hasattr(attrs, "De-duplication node", "dd1"));
            EXPECT_TRUE(attrlist_hasattr(attrs, "saveset name", "/data"));
        }
        attrlist_free(attrs);
    }
}

}  // namespace
