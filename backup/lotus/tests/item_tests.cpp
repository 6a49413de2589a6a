// The item save of a save-stream child before any XBSA call: what is skipped
// (missing, empty, a directory, an encrypted database, a database error
// under QVR_SKIPDBERRORS) with its slot state, and what a database's check
// takes from Notes through the stand-in libnotes.so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/lotus/engine/notes_item.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

void item_no_pause(int) {}

class NotesItem : public NotesSessionTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_session("notesitem", {"db"}));
        record_.logger = logger_;
        record_.scheduled = 1;
        // The stream's job is the road tests' concern: none is asked for here.
        session_->jobRegistered = 1;
        testutil::set_sleep(item_no_pause);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        close_session();
    }
    BackupItem slot_of(const std::string &name, int32_t kind)
    {
        BackupItem slot{};
        snprintf(slot.objectName, sizeof slot.objectName, "%s/%s", dir_.c_str(), name.c_str());
        snprintf(slot.path, sizeof slot.path, "%s/%s", dir_.c_str(), name.c_str());
        slot.kind = kind;
        slot.objectType = static_cast<uint32_t>(kind);
        slot.fd = -1;
        slot.state = 222;
        return slot;
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }

    notes_save record_;
    BHandle handle_{};
    SSItem ss_{};
};

TEST_F(NotesItem, SkippedItemsGetTheirStateAndNeverReachXbsa)
{
    std::ofstream(dir_ + "/empty.txt") << "";
    mkdir((dir_ + "/sub.nsf").c_str(), 0700);
    std::ofstream(dir_ + "/secret.nsf") << "data";
    std::ofstream(dir_ + "/db/secret.nsf") << "encrypted 1\n";
    std::ofstream(dir_ + "/broken.nsf") << "data";
    std::ofstream(dir_ + "/db/broken.nsf") << "open_status 549\n";
    // Checked and opened for its facts, then refused for the backup itself.
    std::ofstream(dir_ + "/compacting.nsf") << "data";
    std::ofstream(dir_ + "/db/compacting.nsf") << "compacting 100\n";
    struct Row {
        const char *name;
        int32_t kind;
        uint32_t skip_errors;
        int rc;
        int32_t state;
        const char *logged;
    } rows[] = {
        {"gone.txt", BML_KIND_FILE, 0, 211, 211, "Unable to open file: error = 2."},
        {"gone.nsf", BML_KIND_DATABASE, 0, 211, 211, "File does not exist"},
        // A database that cannot be looked at for another reason fails, unless skipped.
        {"empty.txt/x.nsf", BML_KIND_DATABASE, 0, 1, 201, "Error doing stat for"},
        {"empty.txt/x.nsf", BML_KIND_DATABASE, 1, 211, 211, "since QVR_SKIPDBERRORS is set"},
        {"empty.txt", BML_KIND_FILE, 0, 211, 210, "file has zero size"},
        {"sub.nsf", BML_KIND_DATABASE, 0, 211, 209, "entry is not a file"},
        // Encrypted: passed over, not counted as saved.
        {"secret.nsf", BML_KIND_DATABASE, 0, 211, 211, "Database is encrypted."},
        {"broken.nsf", BML_KIND_DATABASE, 1, 211, 211, "since QVR_SKIPDBERRORS is set"},
        {"broken.nsf", BML_KIND_DATABASE, 0, 549, 222, "Notes API returned an error"},
        {"compacting.nsf", BML_KIND_DATABASE, 1, 211, 211, "since QVR_SKIPDBERRORS is set"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::remove((dir_ + "/log").c_str());
        session_->skipDbErrors = row.skip_errors;
        BackupItem slot = slot_of(row.name, row.kind);
        EXPECT_EQ(procOneItem(&record_, &ss_, &slot, &handle_), row.rc);
        EXPECT_EQ(slot.state, row.state);
        EXPECT_EQ(slot.backupTime, 0);
        EXPECT_NE(log().find(row.logged), std::string::npos) << log();
        free(slot.dbInstanceId);
    }
}

TEST_F(NotesItem, ADatabaseCheckTakesTheLaterTimeTheLogFlagAndTheInstanceId)
{
    struct Row {
        const char *control;
        const char *modified, *iid;
        int32_t logged;
    } rows[] = {
        {"data_modified 500\nnondata_modified 700\nlogged 1\niid 3054\n", "TD 700",
         "00000beea0b0c0d00000000012345678", 1},
        {"data_modified 900\nnondata_modified 700\n", "TD 900", "00000001a0b0c0d00000000012345678",
         0},
    };
    std::ofstream(dir_ + "/mail.nsf") << "0123456789";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.modified);
        std::ofstream(dir_ + "/db/mail.nsf") << row.control;
        BackupItem slot = slot_of("mail.nsf", BML_KIND_DATABASE);
        uint32_t flags = 0;
        EXPECT_EQ(beginSave(&record_, &slot, &ss_, &flags, &handle_), 0);
        EXPECT_STREQ(slot.modifiedText, row.modified);
        EXPECT_STREQ(slot.dbInstanceId, row.iid);
        EXPECT_EQ(slot.logged, row.logged);
        EXPECT_EQ(slot.size, 10u);
        EXPECT_EQ(flags, 0u);
        free(slot.dbInstanceId);
    }
}

// Cyrillic takes two bytes here and three in LMBCS: a path that fits the
// slot but not Notes' 1024 bytes is refused before any open, not cut.
TEST_F(NotesItem, ADatabaseNameLongerInLmbcsThanNotesTakesIsRefused)
{
    std::string word;
    for (int i = 0; i < 90; ++i)
        word += "\xd0\x96";  // U+0416
    std::string name;
    for (int i = 0; i < 4; ++i) {
        name += (name.empty() ? "" : "/") + word;
        ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
    }
    name += "/m.nsf";
    std::ofstream(dir_ + "/" + name) << "0123456789";
    BackupItem slot = slot_of(name, BML_KIND_DATABASE);
    ASSERT_EQ(std::string(slot.path), dir_ + "/" + name) << "the path must fit the slot";
    uint32_t flags = 0;
    EXPECT_NE(beginSave(&record_, &slot, &ss_, &flags, &handle_), 0);
    EXPECT_EQ(testutil::read_file(dir_ + "/calls.log").find("NSFDbOpen"), std::string::npos);
    EXPECT_NE(log().find("path too long"), std::string::npos) << log();
    EXPECT_EQ(slot.dbInstanceId, nullptr);
}

// A file whose object the XBSA session refuses stops every stream: the
// shared flag and this child's own stop request, which its loops check.
TEST_F(NotesItem, AFileTheXbsaSessionRefusesStopsTheBackup)
{
    std::ofstream(dir_ + "/plain.txt") << "0123456789";
    BackupItem slot = slot_of("plain.txt", BML_KIND_FILE);
    EXPECT_EQ(procOneItem(&record_, &ss_, &slot, &handle_), 901);
    EXPECT_EQ(handle_.abort, 1u);
    EXPECT_EQ(session_->abortRequested, 1u);
    EXPECT_EQ(slot.backupTime, 0);
    EXPECT_NE(slot.state, 0);
    session_->abortRequested = 0;
}

TEST_F(NotesItem, TheDescriptorNamesTheObjectUnderTheHandlesOwnerAndSpace)
{
    snprintf(handle_.bsaObjectOwner, sizeof handle_.bsaObjectOwner, "NOTES");
    snprintf(handle_.appObjectOwner, sizeof handle_.appObjectOwner, "notes");
    snprintf(handle_.objectSpaceName, sizeof handle_.objectSpaceName, "NOTES");
    for (auto [name, path] : {std::pair{"/local/notesdata/names.nsf", "/local/notesdata/names.nsf"},
                              {"local/x.ntf", "/local/x.ntf"}}) {
        BackupItem slot{};
        snprintf(slot.objectName, sizeof slot.objectName, "%s", name);
        slot.objectType = 1;
        ObjectDescriptor d;
        initObjectDescriptor(&handle_, &slot, &d);
        EXPECT_STREQ(d.objectName.pathName, path);
        EXPECT_STREQ(d.objectName.objectSpaceName, "NOTES");
        EXPECT_STREQ(d.objectOwner.bsaObjectOwner, "NOTES");
        EXPECT_STREQ(d.objectOwner.appObjectOwner, "notes");
        EXPECT_EQ(d.copyType, static_cast<BSA_CopyType>(BSACopyType_BACKUP));
        EXPECT_EQ(d.objectStatus, static_cast<BSA_ObjectStatus>(BSAObjectStatus_ACTIVE));
    }
}

}  // namespace
