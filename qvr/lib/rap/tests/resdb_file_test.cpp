// The file resource database on disk: opening missing and left-over files,
// damaged files, the sequence rule, transactions and close, failed writes,
// the temporary file, the lock file and two processes writing one file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "qvr/lib/rap/resdb_file.h"
#include "qvr/lib/rap/tests/resdb_testutil.h"
#include "testutil/test_clock.h"

using namespace rdbt;

namespace {

const char *CLIENT = "QVR client";
const char *GROUP = "QVR group";

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Whether err is RAP error `num`; err is released.
bool rap_num(errinfo *err, int num)
{
    bool is = rap_errnum_is(err, num) != 0;
    err_free(err);
    return is;
}

// Shows whether a file was replaced: a database write puts a new file in place, so a changed inode
// means that a write happened and an equal one that none did. A missing file gives 0.
ino_t inode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ResdbFileTest : public ::testing::Test {
protected:
    // Has to be declared before clients_ and groups_: members are initialised in order of
    // declaration, and both build their paths from dir_.path.
    TempDir dir_;
    std::string clients_ = dir_.path + "/clients.res";
    std::string groups_ = dir_.path + "/groups.res";
    resdb *db_ = nullptr;

    void SetUp() override { ensure_lockdir(); }
    void TearDown() override
    {
        // Reset before the close: a test that ends with the simulated failure still on would make
        // this close fail as well, and the global setting would carry over into the next test.
        Debug_resfile_errno = 0;
        if (db_)
            close_db(db_);
    }

    // One attribute per file: path, then its types (none: found ones).
    static errinfo *open_files(std::vector<std::pair<std::string, std::vector<const char *>>> files,
                               int flags, resdb **out, attr **keep = nullptr)
    {
        // Linked by hand: list lookups would merge names differing in case.
        attr *list = nullptr;
        attr **tail = &list;
        for (auto &[path, types] : files) {
            // *tail is null at this point, so setlist sees an empty list and makes a new attribute
            // even if an earlier path differs only in case. The loop below then moves tail behind
            // it, so clients.res and CLIENTS.res stay two attributes.
            attrlist_setlist(tail, path.c_str(), nullptr);
            for (const char *t : types)
                attrlist_add(tail, path.c_str(), t);
            while (*tail)
                tail = &(*tail)->next;
        }
        errinfo *err = resdb_file(list, flags, 0600, out);
        // With keep the list passes to the caller, after a failed open too. The caller can then
        // read the types that the open filled in, and has to free the list.
        if (keep)
            *keep = list;
        else
            attrlist_free(list);
        return err;
    }
    void open_rw()
    {
        ASSERT_EQ(code_of(open_files({{clients_, {CLIENT}}, {groups_, {GROUP}}}, O_RDWR | O_CREAT,
                                     &db_)),
                  0);
    }
    // The close writes out what is still held in memory and the open loads the files again, so
    // checks made after this call see what really reached the disk.
    void reopen()
    {
        if (db_)
            close_db(db_);
        db_ = nullptr;
        open_rw();
    }
    std::vector<std::string> all_names()
    {
        residlist *ids = nullptr;
        reslist *list = nullptr;
        EXPECT_EQ(code_of(db_->ops->getids(db_, nullptr, 0x7FFFFFF, &ids)), 0);
        EXPECT_EQ(code_of(db_->ops->retrieve_list(db_, ids, nullptr, &list)), 0);
        auto names = names_of(list);
        reslist_free(list);
        residlist_free(ids);
        return names;
    }
    // The caller has to free attrs of the result. The returned id carries the stored sequence
    // number, which may be newer than the one passed in, so an update should be built from the
    // returned id.
    resource fetch(const resid &id)
    {
        resource r{};
        r.id = id;
        EXPECT_EQ(code_of(db_->ops->retrieve(db_, &r)), 0);
        return r;
    }
};

}  // namespace

TEST_F(ResdbFileTest, MissingAndLeftOverFilesOnOpen)
{
    struct Case {
        const char *what;
        int flags;
        bool leftover_temp;
        int code;  // 0: opens
        int msgnum;
        size_t resources;
    };
    const Case cases[] = {
        {"read-only, missing", O_RDONLY, false, 15002, 82381, 0},
        {"writable without O_CREAT, missing", O_RDWR, false, 35017, 82381, 0},
        {"writable with O_CREAT, missing", O_RDWR | O_CREAT, false, 0, 0, 0},
        {"read-only, temporary left over", O_RDONLY, true, 0, 0, 1},
        {"writable, temporary left over", O_RDWR, true, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.path + "/a.res";
        // The temporary name is the file's name with its last character replaced by a tilde: a.res
        // gives a.re~.
        if (c.leftover_temp)
            write_text(d.path + "/a.re~", "type: QVR client;\nname: saved;\n\n");
        resdb *db = nullptr;
        errinfo *err = open_files({{file, {CLIENT}}}, c.flags, &db);
        EXPECT_EQ(err ? err->code : 0, c.code);
        EXPECT_EQ(err ? err->structext.id : 0, c.msgnum);
        err_free(err);
        EXPECT_EQ(db != nullptr, c.code == 0);
        if (!db)
            continue;
        residlist *ids = nullptr;
        EXPECT_EQ(code_of(db->ops->getids(db, nullptr, 100, &ids)), 0);
        // This counts only as far as 2, which stands for any longer list. No case expects more
        // than one resource, so a surplus still fails.
        EXPECT_EQ(static_cast<size_t>(ids ? 1 + (ids->next != nullptr) : 0), c.resources);
        residlist_free(ids);
        if (c.leftover_temp) {
            EXPECT_TRUE(exists(file));
            EXPECT_FALSE(exists(d.path + "/a.re~"));
        }
        close_db(db);
    }
}

TEST_F(ResdbFileTest, WrittenResourcesReloadByTypeWithTheirIdentity)
{
    open_rw();
    resid a = add(db_, CLIENT, "a");
    add(db_, GROUP, "g");
    Res bad({{"type", {"QVR pool"}}, {"name", {"p"}}});
    EXPECT_TRUE(rap_num(db_->ops->create(db_, bad.get()), 11));
    Res dup({{"type", {CLIENT}}, {"name", {"again"}}});
    dup.r.id = a;
    EXPECT_TRUE(rap_num(db_->ops->create(db_, dup.get()), 19));

    // Each file holds only its type, each resource followed by an empty line.
    const std::string text = testutil::read_file(clients_);
    EXPECT_NE(text.find("name: a;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nresource identifier: "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(testutil::read_file(groups_).find("QVR client"), std::string::npos);

    reopen();
    resource r = fetch(a);
    EXPECT_EQ(resnum_cmp(&r.id, &a), 0);
    EXPECT_EQ(r.id.seq, a.seq);
    attrlist_free(r.attrs);
    EXPECT_EQ(all_names(), (std::vector<std::string>{"a", "g"}));
    close_db(db_);
    db_ = nullptr;

    // No types: the caller's attribute receives the types found; a second
    // name differing only in case is refused.
    attr *kept = nullptr;
    std::string upper = dir_.path + "/CLIENTS.res";
    // clients.res is read before the second name is refused, so kept already holds its types
    // although no handle comes back.
    errinfo *err = open_files({{clients_, {}}, {upper, {}}}, O_RDWR | O_CREAT, &db_, &kept);
    EXPECT_TRUE(rap_num(err, 3));
    EXPECT_EQ(db_, nullptr);
    val *types = attrlist_find(kept, clients_.c_str())->values;
    ASSERT_NE(types, nullptr);
    EXPECT_STREQ(types->text, CLIENT);
    EXPECT_EQ(types->next, nullptr);
    attrlist_free(kept);
}

TEST_F(ResdbFileTest, DamagedFilesLoadNothingAndNameTheLine)
{
    struct Case {
        const char *what;
        std::string text;
        int line;  // counted from 0, as the marker counts
    };
    const Case cases[] = {
        {"truncated last line", "type: QVR client;\nname: a;\n\ntype: QVR client;\nname: b", 4},
        {"missing closing quote", "type: QVR client;\nname: \"open\n\n", 3},
        {"binary byte", "type: QVR client;\nname: a\x02z;\n", 1},
        {"over-long value", "type: QVR client;\nname: " + std::string((1u << 20) + 8, 'v') + ";\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.path + "/bad.res";
        write_text(file, c.text);
        resdb *db = nullptr;
        errinfo *err = open_files({{file, {CLIENT}}}, O_RDWR, &db);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 35021);
        err_free(err);
        EXPECT_EQ(db, nullptr);
        const std::string after = testutil::read_file(file);
        ASSERT_GT(after.size(), c.text.size());
        // The open appends its marker behind the damaged text and leaves that text in place, so
        // the marker is whatever follows the first c.text.size() bytes. rfind with position 0
        // tests for a prefix.
        const std::string marker = after.substr(c.text.size());
        EXPECT_EQ(marker.rfind("# Parse error on line " + std::to_string(c.line) + ": ", 0), 0u)
            << marker;
    }
}

TEST_F(ResdbFileTest, SequenceRuleAndUpdatesWithoutSequence)
{
    open_rw();
    resid a = add(db_, CLIENT, "a");
    time_t before = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &before)), 0);
    const std::string written = testutil::read_file(clients_);

    // Without a sequence number only memory changes, and nothing claims a write.
    Res quiet({{"type", {CLIENT}}, {"name", {"a"}}, {"comment", {"quiet"}}});
    quiet.r.id = a;
    // Zero means that the caller sends no sequence number. Such an update also leaves the stored
    // number as it was, which is why the next update below can still send a's number.
    quiet.r.id.seq = 0;
    EXPECT_EQ(code_of(db_->ops->update(db_, quiet.get())), 0);
    EXPECT_EQ(quiet.r.id.seq, 0u);
    EXPECT_EQ(testutil::read_file(clients_), written);
    time_t after = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &after)), 0);
    EXPECT_EQ(after, before);

    // The current number advances; a stale one is refused.
    Res next({{"type", {CLIENT}}, {"name", {"a"}}, {"comment", {"next"}}});
    // a's number is still the stored one here. This update raises it to a.seq + 1, so the later
    // request, which sends a.seq once more, is one behind and is refused.
    next.r.id = a;
    EXPECT_EQ(code_of(db_->ops->update(db_, next.get())), 0);
    EXPECT_EQ(next.r.id.seq, a.seq + 1);
    Res stale({{"type", {CLIENT}}, {"name", {"a"}}});
    stale.r.id = a;
    errinfo *err = db_->ops->update(db_, stale.get());
    EXPECT_EQ(err ? err->structext.id : 0, 82369);
    EXPECT_EQ(code_of(err), 35018);
    Res missing({{"type", {CLIENT}}, {"name", {"zz"}}});
    resid_set(&missing.r.id);
    EXPECT_TRUE(rap_num(db_->ops->update(db_, missing.get()), 12));

    // A quiet update reaches the disk at close.
    quiet.r.id.seq = 0;
    attrlist_free(quiet.r.attrs);
    quiet.r.attrs = build({{"type", {CLIENT}}, {"name", {"a"}}, {"comment", {"at close"}}});
    EXPECT_EQ(code_of(db_->ops->update(db_, quiet.get())), 0);
    reopen();
    resource r = fetch(a);
    EXPECT_STREQ(attrlist_getvalue(r.attrs, "comment"), "at close");
    // The single step above a.seq comes from the numbered update; neither the quiet updates nor
    // the write at close added another.
    EXPECT_EQ(r.id.seq, a.seq + 1);
    attrlist_free(r.attrs);

    // Deleting what is not there succeeds and writes nothing.
    ino_t ino = inode_of(clients_);
    Res ghost(Attrs{{"type", {CLIENT}}});
    resid_set(&ghost.r.id);
    EXPECT_EQ(code_of(db_->ops->del(db_, ghost.get())), 0);
    EXPECT_EQ(inode_of(clients_), ino);
}

TEST_F(ResdbFileTest, TransactionsWriteOnceAtTheEndAndCloseFlushes)
{
    open_rw();
    EXPECT_EQ(msgnum_of(db_->ops->end_update(db_)), 85135);
    add(db_, CLIENT, "first");
    const ino_t ino = inode_of(clients_);

    // Updates nest: two begins need two ends, and only the outer end writes. Until then the three
    // adds exist in memory only, and latest_mtime answers RESFILE_DEFERRED instead of a time.
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    add(db_, CLIENT, "x");
    add(db_, CLIENT, "y");
    add(db_, CLIENT, "z");
    time_t mt = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &mt)), 0);
    EXPECT_EQ(mt, RESFILE_DEFERRED);
    EXPECT_EQ(code_of(db_->ops->end_update(db_)), 0);
    EXPECT_EQ(inode_of(clients_), ino);  // the inner end writes nothing
    EXPECT_EQ(code_of(db_->ops->end_update(db_)), 0);
    EXPECT_NE(inode_of(clients_), ino);
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &mt)), 0);
    EXPECT_NE(mt, RESFILE_DEFERRED);

    // Closing inside a transaction writes what it held back.
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    add(db_, CLIENT, "held");
    reopen();
    EXPECT_EQ(all_names(), (std::vector<std::string>{"first", "held", "x", "y", "z"}));

    // A held-back update whose resource another writer changed meanwhile is
    // dropped and reported; that writer's update and other changes survive.
    resid x{};
    {
        attr *q = build({{"name", {"x"}}});
        residlist *ids = nullptr;
        ASSERT_EQ(code_of(db_->ops->getids(db_, q, 1, &ids)), 0);
        ASSERT_NE(ids, nullptr);
        x = ids->id;
        residlist_free(ids);
        attrlist_free(q);
    }
    // Opened after the earlier writes, so both handles know x under the same number. db_ holds its
    // update back while other writes at once and advances the number in the file. end_update then
    // finds its own number behind and answers 82369, as for any stale update.
    resdb *other = nullptr;
    ASSERT_EQ(code_of(open_files({{clients_, {CLIENT}}}, O_RDWR, &other)), 0);
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    Res mine({{"type", {CLIENT}}, {"name", {"x"}}, {"by", {"mine"}}});
    mine.r.id = x;
    ASSERT_EQ(code_of(db_->ops->update(db_, mine.get())), 0);
    add(db_, CLIENT, "also mine");
    Res theirs({{"type", {CLIENT}}, {"name", {"x"}}, {"by", {"theirs"}}});
    theirs.r.id = x;
    ASSERT_EQ(code_of(other->ops->update(other, theirs.get())), 0);
    close_db(other);
    EXPECT_EQ(msgnum_of(db_->ops->end_update(db_)), 82369);
    reopen();
    resource r = fetch(x);
    EXPECT_STREQ(attrlist_getvalue(r.attrs, "by"), "theirs");
    attrlist_free(r.attrs);
    EXPECT_EQ(all_names(), (std::vector<std::string>{"also mine", "first", "held", "x", "y", "z"}));

    // Another writer's change to a different resource leaves a held-back
    // update of a stored one standing.
    ASSERT_EQ(code_of(open_files({{clients_, {CLIENT}}}, O_RDWR, &other)), 0);
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    // x still carries the number from before the other writer's update, and an update sent with it
    // would be refused as stale. The current id has to be fetched first.
    resource again = fetch(x);
    Res second({{"type", {CLIENT}}, {"name", {"x"}}, {"by", {"mine again"}}});
    second.r.id = again.id;
    attrlist_free(again.attrs);
    ASSERT_EQ(code_of(db_->ops->update(db_, second.get())), 0);
    // The file changes after db_ loaded it, so end_update meets newer contents. The number of x is
    // unchanged there, which is why the held-back update may still be applied.
    add(other, CLIENT, "theirs too");
    close_db(other);
    EXPECT_EQ(code_of(db_->ops->end_update(db_)), 0);
    reopen();
    r = fetch(x);
    EXPECT_STREQ(attrlist_getvalue(r.attrs, "by"), "mine again");
    attrlist_free(r.attrs);

    // A close that cannot write says so.
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    add(db_, CLIENT, "lost?");
    // The simulated errno appears in the last three digits of the code: 28 gives 15028. The handle
    // counts as gone even after a failed close, so db_ is cleared and TearDown does not close it a
    // second time.
    Debug_resfile_errno = 28;
    errinfo *err = db_->ops->close(db_);
    db_ = nullptr;
    EXPECT_EQ(code_of(err), 15028);
}

TEST_F(ResdbFileTest, FailedWritesLeaveTheFileWholeAndFollowNoLink)
{
    open_rw();
    add(db_, CLIENT, "kept");
    const std::string written = testutil::read_file(clients_);

    // The write fails after the resource has entered memory, so create reports an error and yet
    // the resource can be fetched under its id. A later write carries it to the file, which is why
    // "unwritten" is in the list at the end of this test.
    Debug_resfile_errno = 28;
    Res res({{"type", {CLIENT}}, {"name", {"unwritten"}}});
    EXPECT_EQ(code_of(db_->ops->create(db_, res.get())), 15028);
    EXPECT_EQ(testutil::read_file(clients_), written);
    EXPECT_FALSE(exists(dir_.path + "/clients.re~"));
    resource r = fetch(res.r.id);  // stays in memory
    EXPECT_STREQ(attrlist_getvalue(r.attrs, "name"), "unwritten");
    attrlist_free(r.attrs);
    Debug_resfile_errno = 0;

    // A link planted at the temporary name is replaced, never written through.
    const std::string victim = dir_.path + "/victim";
    write_text(victim, "untouched");
    ASSERT_EQ(symlink(victim.c_str(), (dir_.path + "/clients.re~").c_str()), 0);
    add(db_, CLIENT, "after");
    EXPECT_EQ(testutil::read_file(victim), "untouched");
    struct stat st;
    // lstat looks at the name itself. Had the planted link been renamed into place, it would show
    // here as a link, whereas stat would follow it. 0600 is the mode that open_files passes.
    ASSERT_EQ(lstat(clients_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With I/O off a change is kept in memory, reported, and written later.
    ASSERT_EQ(code_of(db_->ops->disable_io(db_, 1)), 0);
    Res off({{"type", {CLIENT}}, {"name", {"while off"}}});
    EXPECT_EQ(msgnum_of(db_->ops->create(db_, off.get())), 2524);
    EXPECT_EQ(testutil::read_file(clients_).find("while off"), std::string::npos);
    ASSERT_EQ(code_of(db_->ops->disable_io(db_, 0)), 0);
    reopen();
    EXPECT_EQ(all_names(), (std::vector<std::string>{"after", "kept", "unwritten", "while off"}));
}

// A lock never released, under a clock that only the retries' pauses move: the
// wait ends once that clock passes its minute, after a minute of pauses and no
// more (a wait on the system clock would spin its pauses for a minute of wall
// time), failing the change; once the lock is free the change goes through.
TEST_F(ResdbFileTest, ALockNeverReleasedEndsOnTheTestClock)
{
    open_rw();
    add(db_, CLIENT, "a");
    pid_t pid = hold_lock_of(clients_, -1);
    ASSERT_GT(pid, 0);
    Res res({{"type", {CLIENT}}, {"name", {"b"}}});
    // err and slept are declared outside the block because the test clock has to be gone before
    // the clean-up and the final create, which run on normal time.
    errinfo *err = nullptr;
    int64_t slept = 0;
    {
        testutil::SleepMovesClock clock;
        err = db_->ops->create(db_, res.get());
        slept = clock.slept();
    }
    kill(pid, SIGKILL);
    // kill only sends the signal. Waiting until the process has ended makes sure that its lock is
    // gone before the create below needs it.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(err ? err->structext.id : 0, 82383);
    EXPECT_EQ(code_of(err), 35017);
    EXPECT_GE(slept, RESFILE_LOCK_WAIT_MS);
    // The wait is checked between pauses, so the last pause may run past the limit; 100 ms are
    // allowed for that.
    EXPECT_LE(slept, RESFILE_LOCK_WAIT_MS + 100);
    EXPECT_EQ(code_of(db_->ops->create(db_, res.get())), 0);
}

TEST_F(ResdbFileTest, TwoProcessesNeverLoseAnUpdate)
{
    open_rw();
    resid counter = add(db_, CLIENT, "counter", {{"count", {"0"}}});
    // Closed before the fork, so that neither child inherits an open handle and each loads the
    // file for itself.
    close_db(db_);
    db_ = nullptr;

    constexpr int ROUNDS = 40;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // Runs in a child, where a failed expectation would not reach the parent's test result, so it
    // counts failures and returns an exit status: 1 for a failed operation or close, 2 for a
    // failed open, 4 for a broken pipe. The caller's initial 3 remains if no result was set.
    auto worker = [&](int who) -> int {
        resdb *db = nullptr;
        if (code_of(open_files({{clients_, {CLIENT}}}, O_RDWR, &db)) != 0)
            return 2;
        // Both processes have loaded the file before either changes it.
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
            return 4;
        int failures = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            Res mine(
                {{"type", {CLIENT}}, {"name", {std::to_string(who) + "-" + std::to_string(i)}}});
            failures += code_of(db->ops->create(db, mine.get())) != 0;
            // Read, increment, write back; a stale number means another
            // process got there first: read again.
            for (int tries = 0; tries < 1000; ++tries) {
                resource r{};
                r.id = counter;
                if (code_of(db->ops->retrieve(db, &r)) != 0) {
                    ++failures;
                    break;
                }
                // Say both processes read 5. The first to write stores 6; the other is refused
                // with 82369, reads 6 on its next try and stores 7. Without the refusal both would
                // store 6 and one increment would be lost.
                int n = std::stoi(attrlist_getvalue(r.attrs, "count"));
                attrlist_free(r.attrs);
                r.attrs = build({{"type", {CLIENT}},
                                 {"name", {"counter"}},
                                 {"count", {std::to_string(n + 1)}}});
                errinfo *err = db->ops->update(db, &r);
                attrlist_free(r.attrs);
                if (!err)
                    break;
                bool stale = err->structext.id == 82369;
                err_free(err);
                if (!stale) {
                    ++failures;
                    break;
                }
            }
        }
        return code_of(db->ops->close(db)) == 0 && failures == 0 ? 0 : 1;
    };
    pid_t kids[2];
    for (int who = 0; who < 2; ++who) {
        kids[who] = fork();
        if (kids[who] == 0) {
            // A new thread: its identity generator starts afresh in this process.
            int rc = 3;
            std::thread([&] { rc = worker(who); }).join();
            // _exit runs no destructors and no exit handlers, so the child neither tears down the
            // fixture, whose directory the parent still uses, nor goes on to run further tests.
            _exit(rc);
        }
        ASSERT_GT(kids[who], 0);
    }
    char c;
    // Each child sends its byte once it has loaded the file, and only when both have arrived are
    // two bytes released, one for each. If a child could start earlier, it might finish before the
    // other had loaded anything, and the two would not compete.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    open_rw();
    // One counter and 2 * 40 created resources make 81 names, and the counter has to stand at 80.
    // A lost create lowers the first number, a lost increment the second.
    EXPECT_EQ(all_names().size(), 1u + 2 * ROUNDS);
    resource r = fetch(counter);
    EXPECT_STREQ(attrlist_getvalue(r.attrs, "count"), std::to_string(2 * ROUNDS).c_str());
    attrlist_free(r.attrs);
}
