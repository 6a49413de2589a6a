// The restore search's judgement of one object after another: which image
// DB2's timestamp, its type and its instance choose, and how many objects
// of it were seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db2/qvrdb2_restore.h"

namespace {

// What one call is given and the return value it must have. In the rows below 1 goes to objects
// that meet the search's terms, even when they are older than the candidate, and 2 to those passed
// over.
struct Object {
    const char *info, *path;
    int result;
};

// The first fields are the request, the chosen_ fields and count the state expected after the last
// object. An empty chosen_kind stands for a search that found no image.
struct Search {
    const char *name;
    int kind, type;
    const char *timestamp;
    std::vector<Object> objects;
    const char *chosen_kind, *chosen_timestamp, *chosen_info;
    uint32_t count;
};

TEST(DB2RestoreSearch, ObjectsAreJudgedAgainstTheCandidate)
{
    // In the second search, 20240101000000 becomes the candidate, then the newer 20240301000000
    // replaces it and the count starts again at 1. The object of db2inst1 has the same second, so
    // case does not matter in the instance: the count goes to 2, and the info stays that of the
    // first object. The older 20240201000000 still gives 1 but changes nothing. In the third
    // search the prefix 2024 lets an image of DB2INST2 win, so there the instance is not compared.
    const Search searches[] = {
        {"a full timestamp takes any kind of that second",
         QVRDB2_TIMESTAMP_FULL,
         QVRDB2_RESTORE_TYPE_FULL,
         "20240131120000",
         {{"DB2INST1:2", "/DB_BACKUP.20240131120000.1", 1},
          {"DB2INST1:2", "/DB_BACKUP.20240131120001.1", 2},
          {"DB2INST1:2", "/DB_BACKUP.20240131120000.2", 1}},
         "DB_BACKUP",
         "20240131120000",
         "DB2INST1:2",
         2},
        {"without a timestamp the newest image of the instance and type",
         QVRDB2_TIMESTAMP_NONE,
         QVRDB2_RESTORE_TYPE_FULL,
         "",
         {{"DB2INST1:1", "/DB_BACKUP.20240101000000.1", 1},
          {"DB2INST1:2", "/DB_BACKUP.20240301000000.1", 1},
          {"DB2INST2:1", "/DB_BACKUP.20250101000000.1", 2},
          {"DB2INST1:1", "/TS_BACKUP.20250101000000.1", 2},
          {"db2inst1:2", "/DB_BACKUP.20240301000000.2", 1},
          {"DB2INST1:1", "/DB_BACKUP.20240201000000.1", 1}},
         "DB_BACKUP",
         "20240301000000",
         "DB2INST1:2",
         2},
        {"a prefix keeps to its images, a table-space restore to table-space images",
         QVRDB2_TIMESTAMP_PARTIAL,
         QVRDB2_RESTORE_TYPE_TSP,
         "2024",
         {{"DB2INST1:1", "/TS_BACKUP.20230101000000.1", 2},
          {"DB2INST1:1", "/TS_BACKUP.20240505000000.1", 1},
          {"DB2INST1:1", "/DB_BACKUP.20241231000000.1", 2},
          {"DB2INST2:1", "/TS_BACKUP.20240606000000.1", 1}},
         "TS_BACKUP",
         "20240606000000",
         "DB2INST2:1",
         1},
        {"names that are no image, and a history-file restore",
         QVRDB2_TIMESTAMP_NONE,
         QVRDB2_RESTORE_TYPE_HF,
         "",
         {{"DB2INST1:1", "", 2},
          {"DB2INST1:1", "/DB_BACKUP.20240131120000", 2},
          {"DB2INST1:1", "/LOG_BACKUP.20240131120000.1", 2},
          {"DB2INST1:1", "/DB_BACKUP.20240131120000.x1", 2},
          {"DB2INST1:1", "/DB_BACKUP.20240131120000.1", 2}},
         "",
         "",
         "",
         0},
    };
    for (const Search &search : searches) {
        SCOPED_TRACE(search.name);
        // Declared outside the object loop, because each call reads the candidate the earlier
        // calls left here and may replace it. Empty strings mean no candidate yet.
        char info[257] = "", stamp[16] = "", kind[13] = "";
        // With a full timestamp the wanted second is known from the start, so it is put in as the
        // candidate's stamp; the other kinds begin with an empty one.
        if (search.kind == QVRDB2_TIMESTAMP_FULL)
            snprintf(stamp, sizeof stamp, "%s", search.timestamp);
        uint32_t count = 0;
        // The order of the objects is part of the case: the same set in another order could give
        // other counts along the way.
        for (const Object &o : search.objects)
            EXPECT_EQ(qvrdb2_analyze_objectInfo_and_pathName(nullptr, o.info, o.path, search.kind,
                                                             search.type, search.timestamp,
                                                             "DB2INST1", info, stamp, kind, &count),
                      o.result)
                << o.info << " " << o.path;
        // Checked only after the last object. For the history-file search these must still be as
        // empty as they were set.
        EXPECT_STREQ(kind, search.chosen_kind);
        EXPECT_STREQ(stamp, search.chosen_timestamp);
        EXPECT_STREQ(info, search.chosen_info);
        EXPECT_EQ(count, search.count);
    }
}

// Only a name from the root with a known kind and a decimal sequence is an
// image: anything else must not be taken for one.
TEST(DB2RestoreSearch, ImageNamesAreKindTimestampAndSequenceFromTheRoot)
{
    // The sequence is compared as a number, so 001 must give 1. Among the refused rows, 1a has a
    // letter after its digits and 1234567890 is ten digits long.
    struct Row {
        const char *path;
        bool image;
        const char *kind, *timestamp;
        unsigned long sequence;
    } rows[] = {
        {"/DB_BACKUP.20240102030405.001", true, "DB_BACKUP", "20240102030405", 1},
        {"/TS_BACKUP.20240102030405.7", true, "TS_BACKUP", "20240102030405", 7},
        {"xDB_BACKUP.20240102030405.1", false, "", "", 0},
        {nullptr, false, "", "", 0},
        {"/LOG_BACKUP.20240102030405.1", false, "", "", 0},
        {"/DB_BACKUP.20240102030405", false, "", "", 0},
        {"/DB_BACKUP.20240102030405.1a", false, "", "", 0},
        {"/DB_BACKUP.20240102030405.1234567890", false, "", "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path ? row.path : "(null)");
        // No row expects these starting values, so a parser that returned true without filling its
        // outputs would fail the comparisons.
        std::string kind = "-", timestamp = "-";
        unsigned long sequence = 99;
        ASSERT_EQ(qvrdb2_parse_image_name(row.path, &kind, &timestamp, &sequence), row.image);
        // A refused name is judged by the return value alone; what the outputs then hold is left
        // open.
        if (!row.image)
            continue;
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(timestamp, row.timestamp);
        EXPECT_EQ(sequence, row.sequence);
    }
}

}  // namespace
