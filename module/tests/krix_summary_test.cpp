// The backup summary against the stand-in media database: which save sets
// of the run count for each application, the totals and the time, and the
// placeholder line when the database has nothing to tell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "module/app/krix_summary.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// One row of the database a case works on; put() turns it into an ss_t record. A null dedup or
// node_size leaves that attribute off the record, which is a different case from the values "No"
// and "0".
struct Saved {
    const char *name;
    int32_t level;
    uint64_t size, nfiles;
    const char *dedup;      // "*De-duplication", or none
    const char *node_size;  // "*Size on De-Dup Node", or none
};

class BackupSummary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        dir_ = testutil::make_temp_dir("summary");
    }
    void TearDown() override
    {
        // These calls take no fixture object, so what they set outlasts the case unless it is put
        // back here.
        mif_t_reset();
        mmdb_control(0);
        testutil::remove_tree(dir_);
    }
    // Save sets of client "mars", one second apart from 1000 on.
    void put(const std::vector<Saved> &sets)
    {
        mmdb_server("localhost");
        mmdb_control(1);
        uint32_t n = 0;
        for (const Saved &s : sets) {
            ss_t ss{};
            qjui_create(&ss.ss_ssid, 6, ++n);
            // n was raised just above, so the first save set gets time 1000 and the fifth 1004,
            // all inside the default window of summary().
            ss.ss_time = 999 + n;
            // The record only borrows the names, which are string literals, so just its attribute
            // list is freed below.
            ss.ss_host = const_cast<char *>("mars");
            ss.ss_name = const_cast<char *>(s.name);
            ss.ss_level = s.level;
            ss.ss_size = s.size;
            ss.ss_nfiles = s.nfiles;
            if (s.dedup)
                attrlist_set(&ss.ss_al, "*De-duplication", s.dedup);
            if (s.node_size)
                attrlist_set(&ss.ss_al, "*Size on De-Dup Node", s.node_size);
            errinfo *e = update_ss(&ss);
            // The list is freed before the check because a failed ASSERT leaves put() at once and
            // would leak it.
            attrlist_free(ss.ss_al);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
    }
    // Returns what process_backup_summary writes to stderr. The default times lie 75 seconds
    // apart, which is where the 00:01:15 in the expected lines comes from.
    std::string summary(const char *app, int32_t level, const char *ssname, int64_t start = 1000,
                        int64_t end = 1075, uint64_t *kb = nullptr, uint64_t *files = nullptr,
                        const char *client = "mars", int completed = 0)
    {
        return testutil::capture_stderr(dir_ + "/err", [&] {
            EXPECT_EQ(process_backup_summary(app, start, end, client, "localhost", level, ssname, 0,
                                             completed, kb, files),
                      0);
        });
    }

    resdbt::StandIn server_;
    std::string dir_;
};

TEST_F(BackupSummary, EachApplicationCountsItsOwnSaveSets)
{
    // The file counts are powers of two, so a total names the save sets that went into it: 21 can
    // only be 1 + 4 + 16, the first, third and fifth rows.
    put({{"/db/run", 0, 1000, 1, nullptr, nullptr},
         {"/db/run", 1, 1048, 2, nullptr, nullptr},
         {"/db/runner", 0, 3000, 4, nullptr, nullptr},
         {"/db/other", 0, 5000, 8, nullptr, nullptr},
         {"/db/run.log", 0, 7000, 16, nullptr, nullptr}});
    // A fatal failure in put() ends only put(), so each case has to ask for it before going on
    // with a half-filled database.
    if (HasFatalFailure())
        return;
    // No save set has level 5, so the Lotus row also shows that the level is ignored there. For
    // Sybase "/db/run.log" is cut to "/db/run" and both hits have level 0, giving 1 + 16 files.
    struct {
        const char *app;
        int32_t level;
        uint64_t files, bytes;
    } cases[] = {
        {"DB2", 0, 1 + 2, 1000 + 1048},  // the name, any level
        {"MySQL", 0, 1 + 2, 1000 + 1048},
        {"IQ", 0, 1, 1000},                               // the name and the level
        {"Informix", 0, 1 + 4 + 16, 1000 + 3000 + 7000},  // a prefix and the level
        {"SAPOracle", 0, 1 + 2 + 4 + 16, 1000 + 1048 + 3000 + 7000},
        {"Sybase", 0, 1 + 16, 1000 + 7000},                  // cut at the last '.', and the level
        {"Lotus", 5, 31, 1000 + 1048 + 3000 + 5000 + 7000},  // every save set
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.app);
        // No row expects 99, so a total that is never written fails the checks.
        uint64_t kb = 99, files = 99;
        const std::string out = summary(c.app, c.level, "/db/run", 1000, 1075, &kb, &files);
        EXPECT_EQ(files, c.files);
        // Kilobytes are rounded up from the sum, not for each save set: 1000 + 7000 bytes give
        // 9023 / 1024 = 8.
        EXPECT_EQ(kb, (c.bytes + 1023) / 1024);
        const std::string head = std::string("\nmars: ") + c.app + " Backup: /db/run    level=";
        EXPECT_NE(out.find(head), std::string::npos) << out;
        EXPECT_NE(out.find(" 00:01:15 "), std::string::npos) << out;
        char tail[32];
        // The fixed width and the line end keep a longer number with the same last digits from
        // matching.
        snprintf(tail, sizeof tail, " %6llu file(s)\n", static_cast<unsigned long long>(c.files));
        EXPECT_NE(out.find(tail), std::string::npos) << out;
    }
    // Two save sets, 3 files and 2048 bytes in 75 seconds, the whole line.
    EXPECT_NE(summary("DB2", 0, "/db/run")
                  .find("\nmars: DB2 Backup: /db/run    level=full,    2 KB 00:01:15      3 "
                        "file(s)\n"),
              std::string::npos);
}

TEST_F(BackupSummary, DedupSaveSetsCountTheirSizeOnTheNode)
{
    // With "Yes" the size on the node replaces the save set's own: 4096 in place of 100000, and 0
    // when the attribute is absent. A node size of "0" falls back to the own size, 2048, and "No"
    // ignores the node size, leaving 1024.
    put({{"/db/run", 0, 100000, 1, "Yes", "4096"},
         {"/db/run", 0, 100000, 1, "Yes", nullptr},
         {"/db/run", 0, 2048, 1, "Yes", "0"},
         {"/db/run", 0, 1024, 1, "No", "999999"}});
    if (HasFatalFailure())
        return;
    uint64_t kb = 0, files = 0;
    summary("DB2", 0, "/db/run", 1000, 1010, &kb, &files);
    // The save set that adds no bytes still counts as a file.
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(kb, (4096u + 0 + 2048 + 1024) / 1024);
}

TEST_F(BackupSummary, WithoutSaveSetsThePlaceholderLineIsPrinted)
{
    // This one record belongs to mars under another name, so mars has a save set that the filter
    // rejects while venus has none.
    put({{"/db/other", 0, 1, 1, nullptr, nullptr}});
    if (HasFatalFailure())
        return;
    struct {
        const char *app, *client;
        int32_t level;
        bool placeholder;
    } cases[] = {
        {"DB2", "mars", 0, false},       // a save set that fails the filter: zero totals
        {"DB2", "venus", 0, true},       // none at all
        {"Sybase", "venus", -1, false},  // none, but Sybase at level -1 goes on
        {"DB2", nullptr, 0, true},       // no client
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + (c.client ? c.client : "(none)"));
        // The 7 tells the two outcomes apart: the placeholder path leaves it alone, the other one
        // overwrites it with zero.
        uint64_t kb = 7, files = 7;
        // Start and end are equal to reach the one-second minimum, and the final 1 asks for the
        // completed line.
        const std::string out = summary(c.app, c.level, "/db/run", 1000, 1000, &kb, &files,
                                        c.client, 1);
        EXPECT_EQ(out.find("WARNING: The grprun summary could not be obtained.") !=
                      std::string::npos,
                  c.placeholder)
            << out;
        EXPECT_EQ(out.find("    -1 MB 11:11:11 -1 files\n") != std::string::npos, c.placeholder)
            << out;
        if (!c.placeholder) {
            EXPECT_EQ(files, 0u);
            EXPECT_EQ(kb, 0u);
            EXPECT_NE(out.find(" 00:00:01 "), std::string::npos)
                << "equal times last a second: " << out;
        } else {
            EXPECT_EQ(files, 7u) << "untouched";
        }
        // The completed line is due in every row, whether or not totals could be had.
        EXPECT_NE(out.find("\ncompleted savetime=1000\n"), std::string::npos) << out;
    }
}

}  // namespace
