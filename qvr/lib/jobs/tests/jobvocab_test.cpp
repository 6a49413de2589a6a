// Job vocabularies, backup level names and the local save-set lists (over a
// mount table in a test tree).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/fs/qjmount.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/vallist.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "testutil/testfiles.h"

namespace {

// Checks the conversions between numbers and texts in both directions, including the values each
// returns for unknown input, and then the lists built from a mount table. The conversions are
// plain lookups compared row by row. The save-set test points the process-wide system root at a
// temporary tree, reads the lists from there, rewrites the table and reads again. It puts the old
// root back before it removes the tree.
TEST(JobVocab, TextsBothWays)
{
    for (job_type_t t = 0; t <= JOB_TYPE_MAX; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(valid_job_type(t));
        const std::string text = jobtype_to_str(t);
        // Type 39 counts as valid but has no text of its own. It cannot make the round trip,
        // because "unknown job" reads back as -1.
        if (t == 39) {
            EXPECT_EQ(text, "unknown job");
            continue;
        }
        EXPECT_EQ(str_to_jobtype(text.c_str()), t);
    }
    EXPECT_STREQ(jobtype_to_str(43), "unknown job");
    EXPECT_STREQ(jobtype_to_str(-1), "unknown job");
    // A type off the wire far outside the table is never looked up in it.
    EXPECT_STREQ(jobtype_to_str(INT32_MAX), "unknown job");
    EXPECT_STREQ(jobtype_to_str(INT32_MIN), "unknown job");
    EXPECT_FALSE(valid_job_type(43));
    // Type names must match in case, and anything unmatched gives -1.
    EXPECT_EQ(str_to_jobtype("save job"), 2);
    EXPECT_EQ(str_to_jobtype("Save job"), -1);
    EXPECT_EQ(str_to_jobtype("unknown job"), -1);
    EXPECT_EQ(str_to_jobtype(nullptr), -1);

    // An unmatched state gives 0, not the -1 used for types and severities; the lower-case
    // "active" is such a case.
    EXPECT_EQ(str_to_jobstate("SESSION ACTIVE"), 50);
    EXPECT_EQ(str_to_jobstate("active"), 0);
    EXPECT_STREQ(jobstate_to_str(70), "COMPLETED");
    EXPECT_STREQ(jobstate_to_str(71), "UNKNOWN");

    // Severity names are read without regard to case, unlike the type names above.
    EXPECT_EQ(str_to_job_ind_severity("warning"), 30);
    EXPECT_EQ(str_to_job_ind_severity("EMERGENCY"), 90);
    EXPECT_EQ(str_to_job_ind_severity("loud"), -1);
    EXPECT_EQ(str_to_job_ind_severity(nullptr), -1);
    EXPECT_STREQ(job_ind_severity_to_str(40), "INTERVENTION");
    EXPECT_STREQ(job_ind_severity_to_str(41), "undefined");
}

TEST(BackupLevels, Names)
{
    // Several levels share a name: -12, -5 and 0 are all "full", and 10, 13 and 1000 are all
    // "incr". A name therefore does not always lead back to the level it came from. Level -2 has
    // an empty name.
    struct Case {
        int level;
        const char *name;
    } cases[] = {{-12, "full"},
                 {-11, "exec"},
                 {-10, "incr_synth_full"},
                 {-9, "synth_full"},
                 {-8, "consolidate"},
                 {-5, "full"},
                 {-3, "migration"},
                 {-2, ""},
                 {-1, "skip"},
                 {0, "full"},
                 {5, "5"},
                 {10, "incr"},
                 {11, "consolidate"},
                 {12, "txnlog"},
                 {13, "incr"},
                 {1000, "incr"}};
    for (const Case &c : cases)
        EXPECT_STREQ(leveltoname(c.level), c.name) << c.level;
    // This variant differs at -2, which it calls "manual"; -1 reads the same in both.
    EXPECT_STREQ(leveltoname_2(-2), "manual");
    EXPECT_STREQ(leveltoname_2(-1), "skip");
}

TEST(BackupLevels, NamesReadBack)
{
    // The result -2 means the text is not a level name. Only certain short forms count: "inc" is
    // accepted, "incr_s" is not. Trailing white space is tolerated after "full" but not after
    // "incr" or "skip". A single digit followed by other text gives that digit, whereas "10" is
    // refused. "consolidate" is refused as well, although leveltoname produces it.
    struct Case {
        const char *text;
        int level;
    } cases[] = {
        {"full", 0},
        {"FULL", 0},
        {"f", 0},
        {"full \n", 0},
        {"fuller", -2},
        {"incr", 10},
        {"i", 10},
        {"inc", 10},
        {"incr\n", -2},
        {"incr_synth", -10},
        {"INCR_SYNTH_FULL", -10},
        {"incr_s", -2},
        {"s", -1},
        {"skip", -1},
        {"skip ", -2},
        {"synth", -9},
        {"synth_full", -9},
        {"synthetic", -2},
        {"t", 12},
        {"txnlog", 12},
        {"e", -11},
        {"exec", -11},
        {"m", -3},
        {"migration", -3},
        {"5", 5},
        {"5 and more", 5},
        {"10", -2},
        {"consolidate", -2},
        {"manual", -2},
        {"", -2},
        {"x", -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nametolevel(c.text), c.level) << '"' << c.text << '"';
    EXPECT_EQ(nametolevel(nullptr), -2);
}

// The texts, sorted: the order is the shared mount list's.
std::vector<std::string> texts(const val *v)
{
    // Copies the texts, so the caller still has to free the list. A null list gives an empty
    // vector.
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.push_back(v->text);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LocalSaveSets, MountTableInOrderWithoutDuplicates)
{
    const std::string root = testutil::make_temp_dir("jobvocab");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(mkdir((root + "/etc").c_str(), 0700), 0);
    // Six entries for four mount points: /home is repeated exactly, and /net appears twice with
    // different servers.
    const std::string table = "/dev/sda1 / ext4 rw 0 1\n"
                              "/dev/sda2 /home xfs rw 0 2\n"
                              "srv:/export /net nfs rw 0 0\n"
                              "/dev/sda2 /home xfs rw 0 2\n"
                              "srv:/other /net nfs rw 0 0\n"
                              "/dev/sda3 /var ext4 rw 0 2\n";
    // Both tables get the same content, so the result does not depend on which one is read. Each
    // temporary stream closes at the end of its statement, so the data is in the file before the
    // first lookup.
    std::ofstream(root + "/etc/fstab") << table;
    std::ofstream(root + "/etc/mtab") << table;
    const std::string before = qj_sysroot();
    qj_set_sysroot(root);

    // Starts at -1 so that the 0 checked below must come from the call.
    int32_t status = -1;
    val *local = local_saveset_list(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(texts(local), (std::vector<std::string>{"/", "/home", "/var"}));
    vallist_free(local);

    val *other = nullptr;
    // The nfs mount goes to the second list, and only once, so duplicates are judged by mount
    // point and not by server. The caller frees both lists.
    val *selected = local_selected_saveset_list(&status, &other);
    EXPECT_EQ(texts(selected), (std::vector<std::string>{"/", "/home", "/var"}));
    EXPECT_EQ(texts(other), (std::vector<std::string>{"/net"}));
    vallist_free(selected);
    vallist_free(other);

    EXPECT_EQ(local_mntpt_saveset_list(&status), nullptr);

    // Every walk lets go of the table, so a changed one is read again.
    const std::string changed = "/dev/sdb1 /data ext4 rw 0 1\n";
    std::ofstream(root + "/etc/fstab") << changed;
    std::ofstream(root + "/etc/mtab") << changed;
    local = local_saveset_list(&status);
    EXPECT_EQ(texts(local), (std::vector<std::string>{"/data"}));
    vallist_free(local);
    // The old root returns before the tree is deleted, so later tests do not look into a directory
    // that is gone.
    qj_set_sysroot(before);
    testutil::remove_tree(root);
}

}  // namespace
