// The Lotus selection over real directory trees with the stand-in
// libnotes.so: which paths become which entries, wildcards, links and
// directory links (loops included), the skips that let the walk go on and
// the refusals that end it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes/notes_select.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/testfiles.h"

namespace {

// Gives each test a fresh directory tree with "db" and "data", an open session and one record that
// collects the entries. The tests build files below dir_, run one entry point of the selection and
// compare entries().
class LotusSelect : public NotesSessionTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside open_session returns from that function alone; the wrapper ends
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(open_session("lotusselect", {"db", "data"}));
        notes_save_init(&record_, logger_);
    }
    void TearDown() override
    {
        // The record holds the session's logger, so it goes first.
        notes_save_destroy(&record_);
        close_session();
    }
    // Writes or overwrites a file below dir_ and returns its full path. The directory must exist.
    // The temporary stream is closed at the end of its statement, so the text is on disk on
    // return.
    std::string file(const std::string &name, const std::string &text = "data")
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Makes one level; the parent directory must exist.
    std::string subdir(const std::string &name)
    {
        const std::string path = dir_ + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }
    // "type path[>target]" of every entry, sorted (directory order is not).
    std::vector<std::string> entries() const
    {
        // Targets are shortened like paths, so a link entry reads "7 data/good.dir>target".
        std::vector<std::string> out;
        for (const NotesEntry &e : record_.entries)
            out.push_back(std::to_string(e.entryType) + " " + rel(e.path) +
                          (e.linkTarget.empty() ? "" : ">" + rel(e.linkTarget)));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Cuts dir_ and its slash off the front. A path outside the test directory stays whole, so a
    // wrong one shows up in the comparison.
    std::string rel(const std::string &path) const
    {
        return path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1)
                                                                 : path;
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    // The message number of a failure, 0 for success; the record is freed.
    static int number(errinfo *err)
    {
        // An error without a message number becomes -1, so that it can't pass for success. The
        // number is taken before the message is freed.
        const int n = err ? (err->structext.id ? err->structext.id : -1) : 0;
        if (err)
            msg_free(err);
        return n;
    }
    // Takes the paths by value because argv needs writable characters; the strings stay alive
    // until the call returns. There is no null entry at the end, so the count alone bounds the
    // array.
    int objs(std::vector<std::string> paths)
    {
        std::vector<char *> argv;
        for (std::string &p : paths)
            argv.push_back(p.data());
        return number(getObjsAndBackup(&record_, static_cast<int>(argv.size()), argv.data()));
    }

    // Entries add up over calls, so tests that run several selections clear them in between.
    notes_save record_;
};

TEST(LotusSelectNames, WildcardsAndExtensions)
{
    // The pattern must cover the whole last component, with case respected: "/x.nsf/abc" matches
    // "a*c" although the directory doesn't, and "/data/mail.NSF" fails "*.nsf". A '?' takes
    // exactly one character, so "a?" refuses "a". A '*' may take none, so it matches the empty
    // name after "/data/".
    struct Match {
        const char *path, *pattern;
        bool hit;
    } matches[] = {
        {"/data/mail.nsf", "*.nsf", true},
        {"/data/mail.NSF", "*.nsf", false},
        {"/data/a.nsf.bak", "*.nsf", false},
        {"/data/ab", "a?", true},
        {"/data/a", "a?", false},
        {"/x.nsf/abc", "a*c", true},
        {"abc", "*", true},
        {"/data/", "*", true},
        {"/d/aXbXc", "a*b*c", true},
        {"/d/aXbX", "a*b*c", false},
        {"/d/mail1.nsf", "mail?.nsf", true},
        {"/d/mail12.nsf", "mail?.nsf", false},
    };
    for (const Match &m : matches)
        EXPECT_EQ(matchWildcard(m.path, m.pattern), m.hit) << m.path << " " << m.pattern;

    // A wildcard is accepted in the last component, where it sets found to 1. In a directory part
    // it is error 31104 and found is 0, even when the last component is plain.
    struct Wild {
        const char *path;
        int msgnum, found;
    } wilds[] = {
        {"/data/a.nsf", 0, 0}, {"/data/*.nsf", 0, 1},           {"*.nsf", 0, 1},
        {"/*.nsf", 0, 1},      {"/data/mail*/x.nsf", 31104, 0}, {"/d?/x", 31104, 0},
    };
    for (const Wild &w : wilds) {
        // Starting at -1 shows that found is written in every row, the failing ones included.
        int found = -1;
        errinfo *err = has_wildcard(w.path, &found);
        EXPECT_EQ(err ? err->structext.id : 0, w.msgnum) << w.path;
        EXPECT_EQ(found, w.found) << w.path;
        msg_free(err);
    }

    notes_save record;
    notes_save_init(&record, nullptr);
    // Mask 1023 is the sum of bits 1 to 512, one for each of the ten known extensions, compared
    // without regard to case (".Ntf" gives 2). Bit 1024 stands for other files: readme.txt gets it
    // under mask -1 or when the pattern names it, and NOTES.INI gets it even under 1023. The last
    // extension of the last component counts, so "a.nsf.bak" and "/d.x/noext" give 0.
    struct Ext {
        const char *path;
        const char *pattern;
        int64_t mask;
        int64_t bit;
    } exts[] = {
        {"/d/a.nsf", nullptr, 1023, 1},         {"/d/a.Ntf", nullptr, 1023, 2},
        {"/d/a.njf", nullptr, 1023, 4},         {"/d/a.ncf", nullptr, 1023, 8},
        {"/d/a.box", nullptr, 1023, 16},        {"/d/a.dic", nullptr, 1023, 32},
        {"/d/a.dsk", nullptr, 1023, 64},        {"/d/user.id", nullptr, 1023, 128},
        {"/d/x.dir", nullptr, 1023, 256},       {"/d/a.nrf", nullptr, 1023, 512},
        {"/d/readme.txt", nullptr, 1023, 0},    {"/d/readme.txt", nullptr, -1, 1024},
        {"/d/readme.txt", "*.txt", 1023, 1024}, {"/d/NOTES.INI", nullptr, 1023, 1024},
        {"/d.x/noext", nullptr, 1023, 0},       {"/d/a.nsf.bak", nullptr, 1023, 0},
    };
    for (const Ext &e : exts) {
        path_info_t info{};
        info.fullPath = const_cast<char *>(e.path);
        info.pattern = const_cast<char *>(e.pattern);
        record.selection.extensionMask = e.mask;
        EXPECT_EQ(getExtensionType(&info, &record), e.bit) << e.path;
    }
    notes_save_destroy(&record);
    EXPECT_STREQ(getExtensionName(1), "NSF");
    EXPECT_STREQ(getExtensionName(128), "ID");
    EXPECT_STREQ(getExtensionName(512), "NRF");
    // 3 is two bits together and 1024 belongs to no single extension, so neither has a name.
    EXPECT_STREQ(getExtensionName(3), "");
    EXPECT_STREQ(getExtensionName(1024), "");
}

TEST(LotusSelectNames, MountPointsAreCrossedOnlyWhenAsked)
{
    notes_save record;
    notes_save_init(&record, nullptr);
    // The device numbers are filled in by hand, so the decision can be tested without a real
    // mount.
    path_info_t parent{}, same{}, other{};
    parent.fullPath = const_cast<char *>("/data");
    same.fullPath = const_cast<char *>("/data/a");
    other.fullPath = const_cast<char *>("/data/mnt");
    parent.st.st_dev = same.st.st_dev = 5;
    other.st.st_dev = 6;
    EXPECT_FALSE(crossesMountPoint(&record, &same, &parent));
    EXPECT_TRUE(crossesMountPoint(&record, &other, &parent));
    // The start of a walk has no parent to compare with, so it never counts as a crossing.
    EXPECT_FALSE(crossesMountPoint(&record, &other, nullptr));
    record.selection.crossMountPoints = 1;
    EXPECT_FALSE(crossesMountPoint(&record, &other, &parent));
    notes_save_destroy(&record);
}

TEST_F(LotusSelect, DataDirectoryIsWalkedWithItsInitialisationFilesOnce)
{
    // These two are found by the walk as well as on their own; the test expects one entry for
    // each.
    file("data/notes.ini", "[Notes]\n");
    file("data/lotus.ini");
    file("data/mail.nsf");
    file("data/t.ntf");
    file("data/user.id");
    file("data/readme.txt");
    // The extension here is ".lck", not ".nsf", so this file is in neither list of expected
    // entries, not even the one for mask -1.
    file("data/names.nsf.lck");
    subdir("data/mail");
    file("data/mail/b.nsf");
    file("data/mail/c.box");
    // The trailing slash must not end up doubled in the paths of the entries.
    record_.lotusDataDir = strdup((dir_ + "/data/").c_str());
    ASSERT_EQ(number(defaultNotesSystem(&record_)), 0) << log();
    const std::vector<std::string> want = {
        "1 data/lotus.ini",  "1 data/notes.ini",  "1 data/user.id", "2 data/mail.nsf",
        "2 data/mail/b.nsf", "2 data/mail/c.box", "2 data/t.ntf",
    };
    EXPECT_EQ(entries(), want) << log();
    // The initialisation files come first, before the walk.
    ASSERT_GE(record_.entries.size(), 2u);
    // record_.entries is read directly because entries() sorts and would hide the order.
    EXPECT_EQ(rel(record_.entries[0].path), "data/notes.ini");
    EXPECT_EQ(rel(record_.entries[1].path), "data/lotus.ini");

    // Every extension: the text file is saved too.
    record_.entries.clear();
    // The exclude list and its registration outlive a run. Both are reset, and the pointer
    // cleared, so that nothing left by the first walk can hide files from the second.
    freeExcludeList(record_.excludeList);
    record_.excludeList = nullptr;
    toExclude(EXCLUDE_REGISTER, nullptr);
    // -1 sets the 1024 bit too, which lets readme.txt in as a plain file of type 1. The
    // initialisation files now pass the mask in the walk as well and must still appear once.
    record_.selection.extensionMask = -1;
    ASSERT_EQ(number(defaultNotesSystem(&record_)), 0) << log();
    const std::vector<std::string> all = {
        "1 data/lotus.ini", "1 data/notes.ini",  "1 data/readme.txt", "1 data/user.id",
        "2 data/mail.nsf",  "2 data/mail/b.nsf", "2 data/mail/c.box", "2 data/t.ntf",
    };
    EXPECT_EQ(entries(), all) << log();
}

TEST_F(LotusSelect, BackupPathsWithWildcards)
{
    file("data/a.nsf");
    file("data/b.nsf");
    file("data/c.ntf");
    file("data/x.nsf.old");
    // A directory whose own name matches "*.nsf" is walked, so deep.nsf is expected although it
    // lies one level down.
    subdir("data/sub.nsf");
    file("data/sub.nsf/deep.nsf");
    subdir("data/other");
    file("data/other/d.nsf");
    file("data/w.q1");
    // Each row gives the arguments, the message number and the entries. The call fails with 29929
    // when no argument is usable, as with a wildcard in a directory part or two missing paths. One
    // usable path among missing ones is enough for 0. A wildcard in an existing directory that
    // matches nothing is also a success, with no entries.
    struct Row {
        std::vector<std::string> paths;
        int msgnum;
        std::vector<std::string> want;
    } rows[] = {
        {{dir_ + "/data/*.nsf"}, 0, {"2 data/a.nsf", "2 data/b.nsf", "2 data/sub.nsf/deep.nsf"}},
        // A matching file outside the extension table is saved as a file.
        {{dir_ + "/data/w.q?"}, 0, {"1 data/w.q1"}},
        {{dir_ + "/data/o*/d.nsf"}, 29929, {}},
        {{dir_ + "/none", dir_ + "/gone.nsf"}, 29929, {}},
        {{dir_ + "/none", dir_ + "/data/other"}, 0, {"2 data/other/d.nsf"}},
        {{dir_ + "/data/other/nothing*"}, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.paths[0]);
        record_.entries.clear();
        EXPECT_EQ(objs(r.paths), r.msgnum) << log();
        EXPECT_EQ(entries(), r.want) << log();
    }
    // The log gathers the messages of all rows, so it is searched once after the loop.
    EXPECT_NE(log().find("Could not match the wildcard, the entry '" + dir_ +
                         "/data/other' will be skipped."),
              std::string::npos);
    EXPECT_NE(log().find("Wildcards can be used only in the last part of the path."),
              std::string::npos);
}

TEST_F(LotusSelect, UnusableChildrenAreSkippedAndTheWalkGoesOn)
{
    file("data/a.nsf");
    // The '?' is part of a real file name here. It could not be told from a pattern later, so the
    // walk leaves the file out and logs it.
    file("data/what?.nsf");
    file("data/z.nsf");
    // A child whose path does not fit is refused, never cut into another name.
    // The deepest directory's path takes 1019 bytes, its child's 1028.
    std::string deep = "data";
    // Four parts of 200 characters, each with its slash, make "data" 808 characters long. The last
    // part fills up to 1019 and so has 209 characters less the length of dir_. Every part stays
    // below the 255 bytes a file name may have on Linux.
    for (int i = 0; i < 4; ++i)
        deep += "/" + std::string(200, static_cast<char>('d' + i));
    deep += "/" + std::string(1019 - (dir_.size() + 1 + deep.size() + 1), 'h');
    ASSERT_EQ(dir_.size() + 1 + deep.size(), 1019u);
    // The shell's mkdir -p makes all levels at once, and the quotes keep the path one word.
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/" + deep + "'").c_str()), 0);
    // "/long.nsf" adds 9 bytes, which gives 1028. The system takes far longer paths, so the file
    // does exist and the refusal comes from the selection's own limit.
    file(deep + "/long.nsf");
    ASSERT_EQ(objs({dir_ + "/data"}), 0) << log();
    EXPECT_EQ(entries(), (std::vector<std::string>{"2 data/a.nsf", "2 data/z.nsf"})) << log();
    EXPECT_NE(log().find("The pathname '" + dir_ +
                         "/data/what?.nsf' contains wildcard characters. The pathname is skipped."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Unable to access the pathname '" + dir_ + "/" + deep + "/long.nsf'"),
              std::string::npos)
        << log();
}

TEST_F(LotusSelect, LinksAndLoopsEndWithoutWalkingForever)
{
    file("data/a.nsf");
    subdir("data/inner");
    file("data/inner/b.nsf");
    // Back to an ancestor, a chain that loops, and one that resolves.
    ASSERT_EQ(symlink("..", (dir_ + "/data/inner/up").c_str()), 0);
    // The two links name each other, so the system can't resolve either. The walk must pass over
    // them and still succeed.
    ASSERT_EQ(symlink("loop2", (dir_ + "/data/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (dir_ + "/data/loop2").c_str()), 0);
    // The target lies outside the walked tree, and its file is expected under the resolved path,
    // not under data/away.
    subdir("elsewhere");
    file("elsewhere/e.nsf");
    ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/data/away").c_str()), 0);
    ASSERT_EQ(objs({dir_ + "/data"}), 0) << log();
    // Each database appears once: "up" leads from data/inner back to data, and following it again
    // would repeat a.nsf and b.nsf or never end.
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"2 data/a.nsf", "2 data/inner/b.nsf", "2 elsewhere/e.nsf"}))
        << log();
    path_info_t *info = nullptr;
    // Asked directly, the loop is an error, and info stays null, so there is nothing to release
    // but the message.
    errinfo *err = get_path_info((dir_ + "/data/loop1").c_str(), &info);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 80666);
    EXPECT_EQ(info, nullptr);
    msg_free(err);
}

// A link target is a name of bytes: doubled slashes and bytes that are not
// UTF-8 reach the entry as the file system has them, and name the directory.
TEST_F(LotusSelect, DirectoryLinkTargetsKeepTheirBytes)
{
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that is not finished.
    const std::string odd = "\xff\xfe-\xc3";
    subdir(odd);
    const std::string link = file("data/odd.dir", dir_ + "//" + odd + "\n");
    // Without following, the link itself becomes the entry and its target is not walked, so
    // exactly one entry is expected.
    record_.selection.followLinks = 0;
    ASSERT_EQ(number(add_DIRLink_entry(link.c_str(), &record_)), 0) << log();
    ASSERT_EQ(record_.entries.size(), 1u);
    const std::string target = record_.entries[0].linkTarget;
    // The doubled slash is reduced to one and the newline dropped, while the odd bytes stay as
    // they were.
    EXPECT_EQ(target, dir_ + "/" + odd) << log();
    struct stat st {};
    EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << target;
}

TEST_F(LotusSelect, DirectoryLinks)
{
    subdir("target");
    file("target/t.nsf");
    file("data/a.nsf");
    // The line ending is not part of the target, whether it is "\r\n" as here or "\n" as in the
    // others.
    const std::string good = file("data/good.dir", dir_ + "/target\r\n");
    const std::string self = file("data/self.dir", dir_ + "/data/\n");
    const std::string notdir = file("data/notdir.dir", dir_ + "/data/a.nsf\n");
    const std::string invalid = file("data/invalid.dir", dir_ + "/missing\n");
    // Inside the target, a link back into the directory being walked.
    const std::string back = file("target/back.dir", dir_ + "/target\n");
    // A target line that would still name the target once cut to the buffer.
    const std::string padded = file("data/padded.dir",
                                    dir_ + "/target" + std::string(1100, '/') + "x\n");
    // Followed, a target that contains the link is 62359, a target that is a file 62360 and a
    // missing one 62358. back.dir fails inside the target, so following good.dir also ends with
    // 62358: t.nsf has been collected, but the link gets no entry. Unfollowed, even the link to
    // its own directory is a plain entry of type 7. The padded target is refused without being
    // followed, since its length alone rules it out.
    struct Row {
        std::string link;
        uint32_t follow;
        int msgnum;
        std::vector<std::string> want;
    } rows[] = {
        {good, 1, 62358, {"2 target/t.nsf"}},
        {good, 0, 0, {"7 data/good.dir>target"}},
        {self, 1, 62359, {}},
        {self, 0, 0, {"7 data/self.dir>data"}},
        {notdir, 1, 62360, {}},
        {invalid, 1, 62358, {}},
        {padded, 0, 62358, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(rel(r.link) + (r.follow ? " followed" : ""));
        record_.entries.clear();
        record_.selection.followLinks = r.follow;
        // The links are added one by one, not by walking data, so that a failing neighbour can't
        // decide the result of a row.
        EXPECT_EQ(number(add_DIRLink_entry(r.link.c_str(), &record_)), r.msgnum) << log();
        EXPECT_EQ(entries(), r.want) << log();
    }
    // Without the link back, the target is walked first, then the link added.
    unlink(back.c_str());
    record_.entries.clear();
    record_.selection.followLinks = 1;
    ASSERT_EQ(number(add_DIRLink_entry(good.c_str(), &record_)), 0) << log();
    // The order matters here, so the entries are read unsorted.
    ASSERT_EQ(record_.entries.size(), 2u);
    EXPECT_EQ(rel(record_.entries[0].path), "target/t.nsf");
    EXPECT_EQ(rel(record_.entries[1].path), "data/good.dir");
    EXPECT_EQ(record_.entries[1].entryType, 7u);

    // A failing link ends the walk, unless database errors are skipped.
    record_.entries.clear();
    // With these gone, notdir.dir is the one failing link left in data, which makes 62360 the
    // expected number.
    unlink(good.c_str());
    unlink(self.c_str());
    unlink(invalid.c_str());
    unlink(padded.c_str());
    EXPECT_EQ(objs({dir_ + "/data"}), 62360) << log();
    record_.entries.clear();
    session_->skipDbErrors = 1;
    // Skipped items are counted in the current save set, so the record needs one. It lives on this
    // stack, and the pointer is taken back before TearDown destroys the record.
    SSItem set{};
    record_.ssItems = &set;
    EXPECT_EQ(objs({dir_ + "/data"}), 0) << log();
    record_.ssItems = nullptr;
    EXPECT_EQ(entries(), (std::vector<std::string>{"2 data/a.nsf"})) << log();
    // The skipped link is the set's failed item.
    EXPECT_EQ(set.itemsSkipped, 1);
    EXPECT_EQ(set.backupNumItems, 1);
}

TEST_F(LotusSelect, AnAbortStopsTheWalk)
{
    file("data/a.nsf");
    // The request is set before the call, so the walk must stop at its first check with no entry
    // made.
    session_->abortRequested = 1;
    session_->signalNumber = 15;
    EXPECT_EQ(objs({dir_ + "/data"}), 31194);
    EXPECT_TRUE(record_.entries.empty());
    record_.lotusDataDir = strdup((dir_ + "/data").c_str());
    // This file would normally be the first entry. The list staying empty shows that the abort
    // also comes before the initialisation files.
    file("data/notes.ini");
    EXPECT_EQ(number(defaultNotesSystem(&record_)), 31194);
    EXPECT_TRUE(record_.entries.empty());
}

TEST_F(LotusSelect, WorkListFileIsReadAndDeleted)
{
    file("data/a.nsf");
    file("data/b.id");
    // The list holds one path per line, and the two lines end differently to show that both
    // endings are taken off.
    const std::string list = file("worklist", dir_ + "/data/a.nsf\n" + dir_ + "/data/b.id\r\n");
    ASSERT_EQ(number(buildGUISaveList(&record_, list.c_str())), 0) << log();
    EXPECT_EQ(entries(), (std::vector<std::string>{"1 data/b.id", "2 data/a.nsf"}));
    // The list is removed once it has been read, so a second call with the same name finds no file
    // and returns 31101.
    EXPECT_NE(access(list.c_str(), F_OK), 0);
    EXPECT_EQ(number(buildGUISaveList(&record_, list.c_str())), 31101);
}

}  // namespace
