// Transaction-log objects without a server: their names, and the last,
// partial log left alone or refused before anything is saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "backup/lotus/notes_save.h"
#include "backup/lotus/txnlog/notes_txnlog.h"
#include "testutil/testfiles.h"

namespace {

// The rows pin down the name format: a slash, the four id words as eight lower-case hex digits
// each, a slash, then S, the decimal number padded to at least seven digits, and .TXN. Seven is a
// minimum and not a limit, so 12345678 keeps all eight digits.
TEST(LotusTxnlog, ObjectNames)
{
    struct Row {
        uint32_t id[4];
        uint32_t number;
        const char *name;
    } rows[] = {
        {{1, 2, 3, 4}, 42, "/00000001000000020000000300000004/S0000042.TXN"},
        {{0xdeadbeef, 0, 0xffffffff, 0x10}, 0, "/deadbeef00000000ffffffff00000010/S0000000.TXN"},
        {{0, 0, 0, 0}, 12345678, "/00000000000000000000000000000000/S12345678.TXN"},
    };
    for (const Row &r : rows) {
        ArchiveLog log{};
        memcpy(log.logId, r.id, sizeof log.logId);
        log.logNumber = r.number;
        char name[1024];
        notes_txnlog_object_name(log, name, sizeof name);
        EXPECT_STREQ(name, r.name);
    }
}

TEST(LotusTxnlog, PartialLastLogIsLeftOrMustBeReadable)
{
    notes_save record;
    std::list<BackupItem> done;
    ArchiveLog log{};
    log.isLastLog = true;
    snprintf(log.logPath, sizeof log.logPath, "/nonexistent/lotus/S0000007.TXN");
    const char *was = getenv("QVR_SKIPPARTIALLOG");
    // The old value is copied because the later setenv and unsetenv calls may invalidate the
    // pointer; after them, was is only tested for null.
    const std::string saved = was ? was : "";
    // Set with any value: never read, never saved.
    setenv("QVR_SKIPPARTIALLOG", "", 1);
    EXPECT_NO_THROW(lastLogBkp(&record, log, &done));
    unsetenv("QVR_SKIPPARTIALLOG");
    // With the variable gone, the missing file must raise an errinfo pointer with id 29031. A
    // plain return would reach ADD_FAILURE.
    try {
        lastLogBkp(&record, log, &done);
        ADD_FAILURE() << "an unreadable last log was taken as saved";
    } catch (errinfo *err) {
        EXPECT_EQ(err->structext.id, 29031);
    }
    // A zeroed entry has isLastLog false, so nothing is read or thrown. The empty list shows that
    // none of the three calls recorded a save.
    ArchiveLog empty{};
    EXPECT_NO_THROW(lastLogBkp(&record, empty, &done));
    EXPECT_TRUE(done.empty());
    if (was)
        setenv("QVR_SKIPPARTIALLOG", saved.c_str(), 1);
}

}  // namespace
