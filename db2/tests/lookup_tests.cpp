// DB2's look-up answers: the first call hands back the object the session
// start found, filled into DB2's query record from its names, info and
// description; the end of the look-up is 14 on every later call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db2/qvrdb2_lookup.h"
#include "db2/qvrdb2_session.h"

namespace {

TEST(DB2Lookup, TheFoundObjectAsDB2sRecordThenTheEnd)
{
    // In the first row NODE0002 gives partition 2, the path gives the time stamp and sequence 3,
    // and "DB2INST1:3" gives the instance before its colon. The alias comes from the object space
    // and dbname from the description, so "NULL_DB" empties dbname while the alias stays SAMPLE.
    struct Row {
        int action;
        const char *space, *path, *info, *description;
        const char *alias, *instance, *timestamp, *filename, *dbname, *owner;
        int16_t partition;
        uint16_t sequence;
    } rows[] = {
        {QVRDB2_ACTION_QUERY_IMAGES, "/SAMPLE/NODE0002", "/DB_BACKUP.20240131120000.3",
         "DB2INST1:3", "KXDB2 v1:DEDUP:DB_BACKUP:SAMPLE:TEQ", "SAMPLE", "DB2INST1",
         "20240131120000", "", "SAMPLE", "", 2, 3},
        {QVRDB2_ACTION_QUERY_IMAGES, "/SAMPLE/NODE0000", "/DB_BACKUP.20240131120000.1",
         "DB2INST1:1", "KXDB2 v1:FULL_BACKUP:NULL_DB", "SAMPLE", "DB2INST1", "20240131120000", "",
         "", "", 0, 1},
        // The owner follows the database name unless the server's time mark
        // or "NULL_OW" stands there.
        {QVRDB2_ACTION_QUERY_IMAGES, "/SAMPLE/NODE0000", "/DB_BACKUP.20240131120000.1",
         "DB2INST1:1", "KXDB2 v1:FULL_BACKUP:SAMPLE:db2inst1", "SAMPLE", "DB2INST1",
         "20240131120000", "", "SAMPLE", "db2inst1", 0, 1},
        {QVRDB2_ACTION_QUERY_IMAGES, "/SAMPLE/NODE0000", "/DB_BACKUP.20240131120000.1",
         "DB2INST1:1", "KXDB2 v1:FULL_BACKUP:SAMPLE:NULL_OW", "SAMPLE", "DB2INST1",
         "20240131120000", "", "SAMPLE", "", 0, 1},
        // A node past DB2's partitions names none.
        {QVRDB2_ACTION_QUERY_IMAGES, "/SAMPLE/NODE1000", "/DB_BACKUP.20240131120000.1",
         "DB2INST1:1", "KXDB2 v1:FULL_BACKUP:SAMPLE", "SAMPLE", "DB2INST1", "20240131120000", "",
         "SAMPLE", "", 0, 1},
        {QVRDB2_ACTION_QUERY_LOGS, "/SAMPLE/NODE0001/DB2LOG/", "/C0000000_S0000007.LOG",
         "DB2INST1:1", "KXDB2 v1:LOG_IMAGE:SAMPLE", "SAMPLE", "DB2INST1", "",
         "C0000000_S0000007.LOG", "SAMPLE", "", 1, 0},
    };
    for (const Row &row : rows) {
        qvrdb2_session_t *s = nullptr;
        ASSERT_EQ(qvrdb2_create_session(&s), 0);
        // These three fields put the session in the state the look-up expects: an action chosen,
        // ready, and the object in objdesc being the last one.
        s->action = row.action;
        s->status = QVRDB2_STATUS_READY;
        s->last_object = 1;
        snprintf(s->objdesc.objectName.objectSpaceName, 1024, "%s", row.space);
        snprintf(s->objdesc.objectName.pathName, 1024, "%s", row.path);
        snprintf(s->objdesc.objectInfo, sizeof s->objdesc.objectInfo, "%s", row.info);
        snprintf(s->objdesc.description, sizeof s->objdesc.description, "%s", row.description);
        db2VendorQueryInfo info;
        // Filling the record with 'x' leaves no terminator or zero in it, so each empty string or
        // 0 expected below must have been written by the call.
        memset(&info, 'x', sizeof info);
        Return_code rc{};
        // 21 comes with an object and 14 says that there are no more.
        EXPECT_EQ(db2VendorGetNextObj(s, &info, &rc), 21) << row.path;
        EXPECT_EQ(rc.return_code, 21) << "DB2 reads the answer in its return code too";
        EXPECT_STREQ(rc.description, "Line = 1175 rc = 21");
        EXPECT_STREQ(info.dbalias, row.alias);
        EXPECT_STREQ(info.db2Instance, row.instance) << "the instance, not the session count";
        // An image has a time stamp and an empty file name. A log has it the other way round, with
        // the path's leading slash dropped.
        EXPECT_STREQ(info.timestamp, row.timestamp);
        EXPECT_STREQ(info.filename, row.filename);
        EXPECT_STREQ(info.dbname, row.dbname);
        EXPECT_STREQ(info.owner, row.owner) << row.description;
        // NODE1000 expects 0, the same value that NODE0000 gives.
        EXPECT_EQ(info.dbPartitionNum, row.partition) << row.space;
        // The log row expects 0 although its info ends in ":1", so that figure is not used as the
        // sequence.
        EXPECT_EQ(info.sequenceNum, row.sequence);
        EXPECT_EQ(info.sizeEstimate, 0u);
        EXPECT_STREQ(info.mgmtClass, "");
        // The session remembers that its object was handed out, so a repeated call must not start
        // the look-up again.
        EXPECT_EQ(db2VendorGetNextObj(s, &info, &rc), 14) << "the last object was handed back";
        EXPECT_EQ(db2VendorGetNextObj(s, &info, &rc), 14);
        qvrdb2_delete_session(s);
    }
}

}  // namespace
