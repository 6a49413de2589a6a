// The proxy-copy object and session without a service: the status machine,
// the object lists, the id generator, service attributes, path lengths, the
// status wait's end and its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_pc_object.h"
#include "oracle/qxora_pc_sess.h"
#include "qvr/lib/snap/snap_list.h"
#include "testutil/address_cap.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Consumes the error so that a call and its check fit in one expression. Gives 0 for no error, -1
// for an error that carries no message, and otherwise the message id, which is read before the
// destroy. A caller that also needs another part of the error must read it first.
int message_of(tqv_error_t err)
{
    const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
    tqv_error_destroy(err);
    return n;
}

// Builds an object already standing at the given state, by overwriting the fields after create, so
// a test need not walk through the earlier steps. The caller frees it with free_object unless a
// session has taken it.
sbtpc_object_t *object(int32_t op, int32_t status, int32_t pb_type, const char *name = "/d/f1")
{
    sbtpc_object_t *o = sbtpc_object_create(nullptr, 2, name, name, nullptr);
    o->op = op;
    o->sbptc_status = status;
    o->pb_type = pb_type;
    return o;
}

// The destroy call releases what the object holds but not the struct itself, so the free must
// follow it and not come first.
void free_object(sbtpc_object_t *o)
{
    sbtpc_object_destroy(o);
    free(o);
}

// After the service's restore the file moves from its staging directory to
// its destination with the staged times; a file that is not there is an
// error unless a rollback was asked for, and a failed move says why.
TEST(SbtpcObject, ARestoredFileMovesFromStagingIntoPlace)
{
    const std::string dir = testutil::make_temp_dir("pcrestore");
    // One case of the restore: which files and flags exist beforehand, and the message expected.
    // Message 0 means that no error came back.
    struct Row {
        const char *what;
        bool staged, rollback, dest_dir;
        int message, saved_errno;  // saved_errno 0: not checked
    } rows[] = {
        {"moved", true, false, true, 0, 0},
        {"not staged", false, false, true, 31670, 0},
        {"not staged after a rollback", false, true, true, 0, 0},
        {"destination directory gone", true, false, false, 31671, ENOENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string staged = dir + "/staging-f1",
                          dest = dir + (row.dest_dir ? "" : "/gone") + "/f1";
        // The rows share one directory. Without this, the file placed by the first row would still
        // be at the destination in the second, and the check that nothing was placed would fail.
        unlink(staged.c_str());
        unlink(dest.c_str());
        if (row.staged) {
            FILE *fp = std::fopen(staged.c_str(), "w");
            ASSERT_NE(fp, nullptr);
            std::fputs("restored\n", fp);
            std::fclose(fp);
            // A time far in the past, so a move that stamped the file with the present time would
            // show up in the st_mtime check below.
            const utimbuf old{1000000000, 1000000000};
            ASSERT_EQ(utime(staged.c_str(), &old), 0);
        }
        sbtpc_object_t *o = object(2, 0, 0);
        o->file_type = 1;
        o->rollback_requested = row.rollback;
        // Heap copies, since the object holds both strings from here on and the test frees neither
        // itself.
        o->restore_file_in_staging_dir = strdup(staged.c_str());
        o->restore_destination = strdup(dest.c_str());
        tqv_error_t err = sbtpc_object_post_pb_restore(o);
        // Read before message_of, which destroys the error.
        if (row.saved_errno) {
            EXPECT_EQ(err ? err->saved_errno : 0, row.saved_errno);
        }
        EXPECT_EQ(message_of(err), row.message);
        free_object(o);
        struct stat st {};
        const bool placed = stat(dest.c_str(), &st) == 0;
        // Success alone does not mean a file was placed. The rollback row returns message 0 with
        // nothing staged, so 0 == 0 && false expects no file at the destination.
        EXPECT_EQ(placed, row.message == 0 && row.staged);
        if (placed) {
            EXPECT_EQ(testutil::read_file(dest), "restored\n");
            EXPECT_EQ(st.st_mtime, 1000000000);
        }
    }
    testutil::remove_tree(dir);
}

// Each row puts a new object at a starting state, applies one function index and checks the state
// after it. Op 1 runs through PREPARE, SNAPSHOT, SAVE and POSTPARE and ends at status 5. Op 2 runs
// through PREPARE, RESTORE and POSTPARE and ends at 4. A wrong change goes to status 6 and keeps
// pb_type, so the type still tells where the object stood.
TEST(SbtpcObject, StatusMachineMovesBothTracksAndRefusesWrongChanges)
{
    // The first three fields are the start, index is the function applied, and the rest is the
    // expected outcome. A msgnum of 0 does not imply progress: the COMMIT row and the row with
    // index 42 both end at status 6 without an error being returned.
    const struct {
        int32_t op, status, pb_type;
        int index;
        int32_t want_status, want_type;
        int msgnum;
    } rows[] = {
        {1, 0, 0, SBTPC_FN_BACKUP, 1, PB_TYPE_PREPARE, 0},
        {2, 0, 0, SBTPC_FN_RESTORE, 1, PB_TYPE_PREPARE, 0},
        {1, 1, PB_TYPE_PREPARE, SBTPC_FN_STATUS, 2, PB_TYPE_SNAPSHOT, 0},
        {2, 1, PB_TYPE_PREPARE, SBTPC_FN_STATUS, 2, PB_TYPE_RESTORE, 0},
        {1, 2, PB_TYPE_SNAPSHOT, SBTPC_FN_START, 3, PB_TYPE_SNAPSHOT, 0},
        {2, 2, PB_TYPE_RESTORE, SBTPC_FN_START, 3, PB_TYPE_RESTORE, 0},
        {1, 3, PB_TYPE_SNAPSHOT, SBTPC_FN_STATUS, 4, PB_TYPE_SAVE, 0},
        {1, 4, PB_TYPE_SAVE, SBTPC_FN_STATUS, 5, PB_TYPE_POSTPARE, 0},
        {2, 3, PB_TYPE_RESTORE, SBTPC_FN_STATUS, 4, PB_TYPE_POSTPARE, 0},
        // POSTPARE done keeps the final status.
        {1, 5, PB_TYPE_POSTPARE, SBTPC_FN_STATUS, 5, PB_TYPE_POSTPARE, 0},
        {2, 4, PB_TYPE_POSTPARE, SBTPC_FN_STATUS, 4, PB_TYPE_POSTPARE, 0},
        {1, 1, PB_TYPE_PREPARE, SBTPC_FN_START, 6, PB_TYPE_PREPARE, 31690},
        {1, 2, PB_TYPE_SAVE, SBTPC_FN_START, 6, PB_TYPE_SAVE, 31691},
        {2, 2, PB_TYPE_SNAPSHOT, SBTPC_FN_START, 6, PB_TYPE_SNAPSHOT, 31692},
        {1, 2, PB_TYPE_PREPARE, SBTPC_FN_STATUS, 6, PB_TYPE_PREPARE, 31693},
        {1, 2, PB_TYPE_SNAPSHOT, SBTPC_FN_STATUS, 6, PB_TYPE_SNAPSHOT, 31694},
        {1, 3, PB_TYPE_SAVE, SBTPC_FN_STATUS, 6, PB_TYPE_SAVE, 31695},
        {1, 3, PB_TYPE_SNAPSHOT, SBTPC_FN_COMMIT, 6, PB_TYPE_SNAPSHOT, 0},
        {1, 3, PB_TYPE_SNAPSHOT, 42, 6, PB_TYPE_SNAPSHOT, 0},
        {1, 6, PB_TYPE_SAVE, SBTPC_FN_STATUS, 6, PB_TYPE_SAVE, 24557},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.op << " " << r.status << " " << r.pb_type << " " << r.index);
        sbtpc_object_t *o = object(r.op, r.status, r.pb_type);
        // Starts as already reported, so that a reset by set_status can be seen. Going from status
        // 0 to 1 must clear it to 0, while a POSTPARE row that stays at 5 must leave it at 1.
        o->status_returned = 1;
        EXPECT_EQ(message_of(sbtpc_object_set_status(o, r.index)), r.msgnum);
        EXPECT_EQ(o->sbptc_status, r.want_status);
        EXPECT_EQ(o->pb_type, r.want_type);
        // A change is reported once more; a kept status and a refusal of an
        // object already failed are not.
        const bool changed = r.want_status != r.status;
        EXPECT_EQ(o->status_returned, changed ? 0 : 1);
        free_object(o);
    }
}

TEST(SbtpcObject, GeneratorAttributesAndPathLengths)
{
    qxorapc_object_id_t *g = qxorapc_object_id_create();
    ASSERT_NE(g, nullptr);
    // Ids count up from 0, so 0 is a valid id and cannot be used to mean that there is none.
    EXPECT_EQ(qxorapc_object_id_generate(g), 0u);
    EXPECT_EQ(qxorapc_object_id_generate(g), 1u);
    qxorapc_object_id_destroy(g);

    pb_attrlist_t *list = nullptr;
    // Added out of order on purpose, as the list must come out sorted by name. The names with a
    // common beginning check that the shorter one sorts first. The value's length is passed apart
    // from its bytes, here 2 for "xy".
    for (const char *name : {"object metadata type", "b", "object metadata", "a"})
        ASSERT_EQ(qxorapc_pb_attrlist_add(name, 2, "xy", &list), nullptr) << name;
    std::vector<std::string> names;
    for (pb_attrlist_t *a = list; a; a = a->next)
        names.push_back(a->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"a", "b", "object metadata", "object metadata type"}));
    // The name b is already in the list, so a second one is refused. The next line uses a new
    // name, so that only the null value with a length of 1 can be the cause.
    EXPECT_EQ(message_of(qxorapc_pb_attrlist_add("b", 1, "z", &list)), 31698);
    EXPECT_EQ(message_of(qxorapc_pb_attrlist_add("c", 1, nullptr, &list)), 18898);
    pb_object_t *holder = qxorapc_pb_object_create();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->mdk_type, 1);
    EXPECT_EQ(holder->gen_index, 1);
    // The holder takes the list over, and object_free on the holder is the only release that
    // follows.
    holder->pb_attrs = list;
    object_free(holder);

    // The slash counts towards the length: 1 + 12287 = 12288 characters is the longest path
    // accepted, and 1 + 12288 = 12289 is refused. An empty path has a message of its own.
    EXPECT_EQ(qxora_check_path_len(("/" + std::string(12287, 'a')).c_str()), nullptr);
    EXPECT_EQ(message_of(qxora_check_path_len(("/" + std::string(12288, 'a')).c_str())), 24598);
    EXPECT_EQ(message_of(qxora_check_path_len("")), 24597);
}

TEST(SbtpcObject, DumpShowsEveryFieldInOrder)
{
    const std::string dir = testutil::make_temp_dir("pcdump");
    const std::string path = dir + "/dump.log";
    tqv_logger_t logger = tqv_logger_create(path.c_str(), 32, 9);
    ASSERT_NE(logger, nullptr);
    sbtpc_object_t *o = object(2, 6, PB_TYPE_RESTORE, "/u02/data/users01.dbf");
    o->object_id = 3;
    o->relocation = 1;
    tqv_error_t why = tqv_error_raise("t", 114, 2, 31670, "gone");
    // The caller's error is destroyed before the dump, which must still print "gone". The object
    // therefore cannot rely on the error passed in staying alive.
    sbtpc_object_set_error(o, why);
    tqv_error_destroy(why);
    sbtpc_object_dump(o, logger, 0);
    // A null object must still give an opening line, NULL and a closing line, which are the last
    // three strings searched for below.
    sbtpc_object_dump(nullptr, logger, 0);
    // The logger is closed before the file is read, so that no output is still held back in it.
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(path);
    // Each search starts one character past the start of the last match, so the strings must
    // appear in this order. A field that is present but printed too early fails as well.
    size_t at = 0;
    for (const char *want :
         {"<sbtpc_object_t> (0x", "\tobject_id: 3\n", "\tmbs_os_file_name: /u02/data/users01.dbf\n",
          "\tbackup_file_name: NULL\n", "\tpb_objectlist_p: NULL\n", "\tlogical_pb_objects: NULL\n",
          "\tall_pb_objects.pb_object.next: 0x", "\tall_pb_objects.pb_object.pb_object: 0x",
          "\tmeta: 0x", "\trelocation: TRUE\n", "\tdestructive: FALSE\n", "\top: 2\n",
          "\tpb_type: 5\n", "\tsbptc_status: 6\n", "\terror: gone\n", "</sbtpc_object_t>",
          "<sbtpc_object_t> (0x", "\tNULL\n", "</sbtpc_object_t>"}) {
        const size_t next = text.find(want, at);
        ASSERT_NE(next, std::string::npos) << want << "\n" << text;
        at = next + 1;
    }
    free_object(o);
    testutil::remove_tree(dir);
}

// A value the allocator cannot copy is out of memory and leaves the list as
// it was, though the name's copy fits. A child whose address space is capped
// makes the copy fail for real.
TEST(SbtpcObject, AnAttributeValueThatCannotBeCopiedIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ignores the address-space cap";
#else
    // The cap on the address space cannot be allowed to hit the test process, so it is set in a
    // child. The child reports through its exit code: 0 for the expected refusal, 1 for another
    // result, 3 if the cap could not be set.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!testutil::cap_address_space(32 << 20))
            _exit(3);
        pb_attrlist_t *list = nullptr;
        // Only one byte stands behind the claimed length of 4294967295. That is enough because the
        // allocation has to fail under the 32 MiB cap before any byte is copied.
        static const char byte = 'x';
        tqv_error_t err = qxorapc_pb_attrlist_add("big", 0xFFFFFFFFu, &byte, &list);
        const bool refused = err && err->code == TQV_ERR_NOMEM && !list;
        // Uses _exit so that the child does not run the exit handlers or flush the buffers it
        // inherited from the test process.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked before the exit code, which has no meaning if a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A session as open leaves it, without a service.
class SbtpcSession : public testing::Test {
protected:
    // Fills in by hand the fields that the session calls look at. The names are heap copies
    // because qxorapc_sess_destroy gets the session in TearDown. The session struct itself is a
    // member of the fixture and is not freed.
    void SetUp() override
    {
        parms_ = qxora_parms_create(nullptr, 0);
        ASSERT_NE(parms_, nullptr);
        s_.op = 1;
        s_.state = 2;
        s_.server = strdup("srv");
        s_.client = strdup("cli");
        s_.parms = parms_;
    }
    // The session still points at parms_, so it is destroyed first and the parameters after it.
    // The clock is put back for the tests that follow, even where a test ended early.
    void TearDown() override
    {
        qxorapc_sess_destroy(&s_);
        qxora_parms_destroy(parms_);
        testutil::set_clock(nullptr);
    }
    // Makes an object with op 1, as the session refuses one whose op differs from its own, and
    // hands it over. The pointer returned is for looking and changing only. The test must not free
    // it unless it has removed it from the session first. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    sbtpc_object_t *add(const char *name, const char *backup, uint64_t id)
    {
        sbtpc_object_t *o = object(1, 0, 0, name);
        o->object_id = id;
        o->backup_file_name = strdup(backup);
        EXPECT_EQ(qxorapc_sess_add_sbtpc_object(&s_, o), nullptr);
        return o;
    }
    qxora_parms_t *parms_ = nullptr;
    qxorapc_sess_t s_{};
};

TEST_F(SbtpcSession, ListsFindRefuseTwiceNamedFilesAndKeepTheEndAfterRemoval)
{
    add("/a/X.dbf", "bk1", 0);
    sbtpc_object_t *second = add("/a/y.dbf", "bk2", 1);
    sbtpc_object_t *last = add("/a/z.dbf", "bk3", 2);
    // Differs from the first name only in the case of one letter, and must still count as the same
    // file.
    sbtpc_object_t *twice = object(1, 0, 0, "/a/x.dbf");
    EXPECT_EQ(message_of(qxorapc_sess_add_sbtpc_object(&s_, twice)), 31659);
    // A refused object was not taken by the session, so the test frees it.
    free_object(twice);
    // A restore object in a backup session: op 2 against the session's op 1.
    sbtpc_object_t *restore = object(2, 0, 0, "/a/r.dbf");
    EXPECT_EQ(message_of(qxorapc_sess_add_sbtpc_object(&s_, restore)), 24407);
    free_object(restore);
    EXPECT_EQ(message_of(qxorapc_sess_check_backup_name_collision(&s_, "bk2")), 31660);
    EXPECT_EQ(qxorapc_sess_check_backup_name_collision(&s_, "bk9"), nullptr);

    // Takes away the tail, so the end pointer must step back to the second object. If it did not,
    // the next add would link the new object behind freed memory. Removal also gives the object
    // back to the test, which frees it.
    ASSERT_EQ(qxorapc_sess_remove_sbtpc_and_pb_object(&s_, last), nullptr);
    free_object(last);
    EXPECT_EQ(s_.sbtpc_object_list_end, second);
    sbtpc_object_t *fourth = add("/a/w.dbf", "bk4", 7);
    sbtpc_object_t *found = nullptr;
    ASSERT_EQ(qxorapc_sess_get_object_by_name(&s_, "/a/w.dbf", &found), nullptr);
    EXPECT_EQ(found, fourth);
    ASSERT_EQ(qxorapc_sess_get_object_by_id(&s_, 7, &found), nullptr);
    EXPECT_EQ(found, fourth);
    ASSERT_EQ(qxorapc_sess_get_object_by_backup_name(&s_, "bk2", &found), nullptr);
    EXPECT_EQ(found, second);
    // The lookups differ on a miss: by name it succeeds and sets found to null, while by id it is
    // an error.
    ASSERT_EQ(qxorapc_sess_get_object_by_name(&s_, "/a/none", &found), nullptr);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(message_of(qxorapc_sess_get_object_by_id(&s_, 99, &found)), 24410);

    // Carries the id and name of the fourth object. It lives on the stack with a literal as its
    // name, so it must never be passed to object_free.
    pb_object_t one{};
    one.object_id = 7;
    one.object_name = const_cast<char *>("/a/w.dbf");
    EXPECT_EQ(qxorapc_sess_add_pb_object_t(&s_, &one), nullptr);
    EXPECT_EQ(message_of(qxorapc_sess_add_pb_object_t(&s_, &one)), 24413);
    // Removing the file must take the service object with the same id, 7, out of the other list
    // too, which leaves that list empty.
    ASSERT_EQ(qxorapc_sess_remove_sbtpc_and_pb_object(&s_, fourth), nullptr);
    free_object(fourth);
    EXPECT_EQ(s_.pb_object_head, nullptr);
    sbtpc_object_t stranger{};
    EXPECT_EQ(message_of(qxorapc_sess_remove_sbtpc_and_pb_object(&s_, &stranger)), 24415);
}

TEST_F(SbtpcSession, DumpHoldsTheObjectsAndTheGenerator)
{
    const std::string dir = testutil::make_temp_dir("pcsdump");
    const std::string path = dir + "/dump.log";
    tqv_logger_t logger = tqv_logger_create(path.c_str(), 32, 9);
    ASSERT_NE(logger, nullptr);
    // A generator on the stack, set to 4 so that the dumped number cannot be mistaken for a
    // default of 0.
    qxorapc_object_id_t gen{4};
    s_.qxorapc_object_id = &gen;
    add("/a/1", "bk1", 0);
    qxorapc_sess_dump(&s_, logger, 0);
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(path);
    size_t at = 0;
    // The two tabs before some fields show that nested objects are printed one level deeper than
    // the session's own fields. As the search only moves forward, the order is checked too.
    for (const char *want :
         {"<qxorapc_sess_t> (0x", "\top: 1\n", "\tstate: 2\n", "\tserver: srv\n", "\tclient: cli\n",
          "<sbtpc_object_t>", "\t\tbackup_file_name: bk1\n", "\tpb_object_head: NULL\n",
          "\t\tcurrent_object_id: 4\n", "</qxorapc_sess_t>)"}) {
        const size_t next = text.find(want, at);
        ASSERT_NE(next, std::string::npos) << want << "\n" << text;
        at = next + 1;
    }
    // The generator is a local variable, so the session must let go of it before TearDown destroys
    // the session.
    s_.qxorapc_object_id = nullptr;
    testutil::remove_tree(dir);
}

TEST_F(SbtpcSession, StatusWaitReportsEachStatusOnceThenHasNothingLeft)
{
    sbtpc_object_t *a = add("/a/1", "bk1", 0);
    sbtpc_object_t *b = add("/a/2", "bk2", 1);
    // Set directly and not through set_status, so both objects have something to report at the
    // first call and the wait need not pause.
    a->sbptc_status = SBTPC_SAVED;
    b->sbptc_status = SBTPC_ERROR;
    // A later error replaces the one recorded before it.
    tqv_error_t earlier = tqv_error_raise("t", 114, 501, 31685, "no status");
    sbtpc_object_set_error(b, earlier);
    tqv_error_destroy(earlier);
    tqv_error_t why = tqv_error_raise("t", 114, 501, 31686, "aborted");
    sbtpc_object_set_error(b, why);
    tqv_error_destroy(why);
    // Preset to a value that no object has. The first id reported is 0, so a handle left unwritten
    // would otherwise look right.
    uint64_t handle = 99;
    int32_t status = 0;
    tqv_error_t object_error = nullptr;
    ASSERT_EQ(qxorapc_sess_sbtpcstatus(&s_, &handle, &status, &object_error), nullptr);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(status, SBTPC_SAVED);
    EXPECT_EQ(object_error, nullptr);
    ASSERT_EQ(qxorapc_sess_sbtpcstatus(&s_, &handle, &status, &object_error), nullptr);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(status, SBTPC_ERROR);
    // message_of destroys what it is given, so it gets a new error built from the object's error
    // information. The object's own error is left for the session to clean up.
    EXPECT_EQ(message_of(tqv_error_from_errinfo("copy", 114, 501, object_error->err)), 31686);
    // Nothing is polled: neither object has a service handle.
    tqv_error_t err = qxorapc_sess_sbtpcstatus(&s_, &handle, &status, &object_error);
    ASSERT_NE(err, nullptr);
    // Both objects have been reported, so a further call returns an error to say that nothing is
    // left and does not wait.
    EXPECT_EQ(err->code, 507);
    EXPECT_EQ(message_of(err), 24422);
    // No valid status. Clearing status_returned makes the object due for a report again, and the
    // wait must then refuse the value.
    a->sbptc_status = 9;
    a->status_returned = 0;
    EXPECT_EQ(message_of(qxorapc_sess_sbtpcstatus(&s_, &handle, &status, &object_error)), 24421);
}

// A file that never reaches a status to report ends the wait at its bound of
// a day, on the test's clock that the wait's pauses move, instead of waiting
// for ever.
TEST_F(SbtpcSession, StatusWaitEndsAtItsBound)
{
    sbtpc_object_t *a = add("/a/1", "bk1", 0);
    a->sbptc_status = SBTPC_STARTED;
    // Fully finished objects are not polled, so no service is needed to
    // keep the wait going.
    a->fully_finished = 1;
    a->canonical_os_file_name = strdup("/a/1");
    a->meta = qxora_create_metadata(nullptr);
    a->pb_objectlist_p = static_cast<pb_objectlist_t *>(calloc(1, sizeof(pb_objectlist_t)));
    // The value 1 is not a real address. It may only be tested for null, and any read through it
    // would crash.
    a->ruv_handle = reinterpret_cast<pb_handle_t>(1);
    a->qxorapc_object_id = reinterpret_cast<qxorapc_object_id_t *>(1);
    uint64_t handle = 0;
    int32_t status = 0;
    tqv_error_t err;
    int64_t slept;
    {
        // The scope ends the moved clock before the checks run, so the time slept has to be read
        // inside it.
        testutil::SleepMovesClock clock;
        err = qxorapc_sess_sbtpcstatus(&s_, &handle, &status, nullptr);
        slept = clock.slept();
    }
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 508);
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_STREQ(text, "The proxy copy files did not report a status within 86400 seconds.");
    free(text);
    tqv_error_destroy(err);
    // The time slept is in milliseconds, so the wait must end between 86400000 and 86405000. The 5
    // seconds above the bound leave room for the last pause to overrun it.
    EXPECT_GE(slept, int64_t{86400} * 1000);
    EXPECT_LE(slept, int64_t{86400 + 5} * 1000);
    // Cleared so that the destroy in TearDown does not meet a handle that points nowhere.
    a->ruv_handle = nullptr;
}

// Each step mends the fault just reported and leaves the next, which also fixes the order of the
// checks: session, state, op, parameters, names. The first session has op 0 as well, yet the
// message is the one about its state.
TEST(SbtpcSessionChecks, AMissingSessionAndUnsetNamesAreRefused)
{
    EXPECT_EQ(message_of(qxorapc_sess_check(nullptr)), 24397);
    qxorapc_sess_t s{};
    EXPECT_EQ(message_of(qxorapc_sess_check(&s)), 24423);
    s.state = 1;
    s.op = 3;
    EXPECT_EQ(message_of(qxorapc_sess_check(&s)), 24424);
    s.op = 1;
    EXPECT_EQ(message_of(qxorapc_sess_check(&s)), 24425);
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    s.parms = parms;
    EXPECT_EQ(message_of(qxorapc_sess_check(&s)), 24426);
    qxora_parms_destroy(parms);
    qxorapc_sess_t fresh{};
    EXPECT_EQ(message_of(qxorapc_sess_init(&fresh, 3, nullptr, nullptr)), 24398);
}

}  // namespace
