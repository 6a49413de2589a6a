// Listing lines against Debian's own stat, ls and date: permission characters, owner,
// group, size and time columns, device numbers, and the short, "dir" and wide forms.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/shell/ls_format.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "testutil/testfiles.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// Fills browse entries, from real files or by hand, and compares the text the formatter returns
// with what stat, ls, date and getent print or with literal strings. Options and time bounds last
// from one call to the next, so the fixture resets them before each test, and a test sets its
// options before it formats an entry. Command output ends in a newline, which is cut before the
// comparison.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

struct LsFormat : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        ls_reset_options();
        // The time column shows a clock or a year depending on these bounds, so a file written
        // during a test counts as recent.
        ls_set_time_bounds(time(nullptr));
    }
    // An entry filled from lstat of a real file, as the index would carry it.
    browse_entry *entry_of(const std::string &path, const char *name)
    {
        // lstat rather than stat, so that a symbolic link gives its own type and not its target's.
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        browse_entry *ep = make(name, S_ISDIR(st.st_mode), 1);
        ep->e_type = S_ISDIR(st.st_mode)   ? ET_DIR
                     : S_ISCHR(st.st_mode) ? ET_CHAR
                     : S_ISBLK(st.st_mode) ? ET_BLOCK
                     : S_ISLNK(st.st_mode) ? ET_SYMLINK
                                           : ET_REGULAR;
        fs_entry_data *d = entry_fsdata(ep);
        // The file type travels in e_type, so the mode keeps just the permission bits with setuid,
        // setgid and sticky.
        d->mode = st.st_mode & 07777;
        d->uid = st.st_uid;
        d->blocks = static_cast<uint64_t>(st.st_blocks);
        ep->e_group = st.st_gid;
        // A device has no length; its e_size carries the device number, from which the long line
        // prints major and minor.
        ep->e_size = (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? static_cast<int64_t>(st.st_rdev)
                                                                  : st.st_size;
        ep->e_mtime = st.st_mtime;
        return ep;
    }
};

}  // namespace

TEST_F(LsFormat, PermissionCharactersAgreeWithStat)
{
    std::string dir = testutil::make_temp_dir("lsmode");
    // Besides plain modes these cover the special bits with execute set, 04755 giving -rwsr-xr-x
    // and 01777 giving -rwxrwxrwt, and 0421, where each class has a different single permission.
    const mode_t modes[] = {0644, 0755, 0700, 0, 0777, 04755, 02755, 01777, 06711, 0421};
    for (mode_t mode : modes) {
        std::string path = dir + "/f" + std::to_string(mode);
        std::ofstream(path) << "x";
        // The mode is set after the write, so neither the umask nor a mode without write
        // permission gets in the way.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // Nine permission characters and the terminating null; the type character that stat prints
        // first is added by hand.
        char perms[10];
        std::string ours = std::string("-") + ls_mode_chars(perms, mode);
        EXPECT_EQ(ours, trimmed(testutil::run_output("stat -c %A " + path))) << std::oct << mode;
    }
}

TEST_F(LsFormat, LongLineColumnsAgreeWithStatAndLs)
{
    std::string dir = testutil::make_temp_dir("lslong");
    std::string path = dir + "/file";
    std::ofstream(path) << std::string(12345, 'z');
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ls_set_long();
    browse_entry *ep = entry_of(path, "file");
    std::string line = ls_long_line(ep);
    std::istringstream fields(line);
    std::string mode, owner, group, size;
    // Extraction skips blanks, so the column values are compared here but not their padding.
    fields >> mode >> owner >> group >> size;
    EXPECT_EQ(mode, trimmed(testutil::run_output("stat -c %A " + path)));
    EXPECT_EQ(owner, trimmed(testutil::run_output("stat -c %U " + path)));
    EXPECT_EQ(group, trimmed(testutil::run_output("stat -c %G " + path)));
    EXPECT_EQ(size, "12345");
    // Fields 6 to 8 of ls -l are month, day and clock, following mode, links, owner, group and
    // size; awk joins them with single blanks, as the format does.
    std::string when = trimmed(testutil::run_output("LC_ALL=C ls -l --time-style='+%b %d %H:%M' " +
                                                    path + " | awk '{print $6, $7, $8}'"));
    // ls_long_line ends with the time and carries no name, so the expected text must be the tail
    // of the line.
    EXPECT_EQ(line.substr(line.size() - when.size()), when) << line;
    freeentry(ep);
    browse_entry *dev = entry_of("/dev/null", "null");
    std::string dline = ls_long_line(dev);
    // On Linux /dev/null is character device 1, 3, and the pair stands where a file has its size.
    EXPECT_NE(dline.find("  1,   3 "), std::string::npos) << dline;
    EXPECT_EQ(dline[0], 'c');
    freeentry(dev);
}

// Group names against Debian's getent over the same database: low ids, high ids and
// ids nobody has, asked in an order that closes the pass over the database at a low
// id, leaves it open at a high one, and makes a high miss read it all once more.
TEST(LsGroupNames, AgreeWithGetent)
{
    // emplace keeps the entry already there, so of several groups sharing an id the first one
    // listed wins.
    std::map<uint64_t, std::string> first;  // id -> the first name getent lists for it
    std::istringstream lines(testutil::run_output("getent group"));
    for (std::string line; std::getline(lines, line);) {
        // In "adm:x:4:" the colons are at 3, 5 and 7, so the id is the text between the second and
        // the third.
        const size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
        ASSERT_NE(c, std::string::npos) << line;
        first.emplace(std::stoull(line.substr(b + 1, c - b - 1)), line.substr(0, a));
    }
    ASSERT_FALSE(first.empty());
    // The low id moves down from 299 until no group has it; the high one fits 32 bits unsigned but
    // not signed.
    uint64_t low_missing = 299, high_missing = 3999999999ULL;
    while (low_missing > 0 && first.count(low_missing))
        --low_missing;
    ASSERT_FALSE(first.count(low_missing));
    ASSERT_FALSE(first.count(high_missing));
    std::vector<uint64_t> ask;
    for (auto it = first.rbegin(); it != first.rend(); ++it)  // high ids first
        ask.push_back(it->first);
    // The high miss falls halfway through the descending ids, so known ids are asked both before
    // and after it, and it is asked again at the end.
    ask.insert(ask.begin() + static_cast<std::ptrdiff_t>(ask.size() / 2), high_missing);
    ask.push_back(low_missing);
    ask.push_back(high_missing);
    for (const auto &[id, name] : first)  // again, from the caches
        ask.push_back(id);
    for (uint64_t id : ask) {
        const char *ours = ls_group_name(id);
        const auto want = first.find(id);
        if (want == first.end()) {
            EXPECT_EQ(ours, nullptr) << id;
        } else {
            ASSERT_NE(ours, nullptr) << id;
            // A name longer than 32 characters is expected cut to its first 32.
            EXPECT_EQ(ours, want->second.substr(0, 32)) << id;
        }
    }
}

TEST_F(LsFormat, TimesWithinHalfAYearShowTheClockOthersTheYear)
{
    time_t now = time(nullptr);
    ls_set_time_bounds(now);
    // The rows lie on both sides of each bound: 200 days back shows the year and one day back the
    // clock, while 30 seconds ahead still shows the clock and 120 seconds ahead the year.
    struct {
        time_t t;
        const char *format;
    } rows[] = {{now - 200 * 86400, "%b %d %Y"},
                {now - 86400, "%b %d %H:%M"},
                {now + 120, "%b %d %Y"},
                {now + 30, "%b %d %H:%M"}};
    for (const auto &row : rows) {
        std::string expected = trimmed(testutil::run_output(
            "LC_ALL=C date -d @" + std::to_string(row.t) + " '+" + row.format + "'"));
        EXPECT_EQ(std::string(ls_time(row.t)), expected);
    }
    // Time zero gives a blank column of 18 characters rather than a date in 1970.
    EXPECT_EQ(std::string(ls_time(0)), std::string(18, ' '));
    EXPECT_EQ(std::string(ls_time(std::numeric_limits<time_t>::max())), "")
        << "a time past every calendar shows nothing, not the time before it";
}

TEST_F(LsFormat, ShortDirAndWideForms)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "sub", true, 1);
    browse_entry *exe = add(r, "run", false, 1);
    entry_fsdata(exe)->mode = 0755;
    browse_entry *link = add(r, "ln", false, 1);
    link->e_type = ET_SYMLINK;
    link->e_link = strdup("target");
    browse_entry *fifo = add(r, "pipe", false, 1);
    fifo->e_type = ET_FIFO;
    browse_entry *unsaved = add(r, "new", false, 0);
    // With save time 0 and no type this entry stands for a file the index does not hold, which the
    // long and dir lines answer with a message.
    unsaved->e_type = 0;
    browse_entry *ctl = add(r, "a\tb", false, 1);
    ls_set_option('F');
    struct {
        browse_entry *ep;
        const char *text;
    } rows[] = {{d, " sub/"}, {exe, " run*"}, {link, " ln@"}, {fifo, " pipe|"}, {ctl, " a?b"}};
    for (const auto &row : rows)
        EXPECT_STREQ(ls_format(row.ep), row.text);
    ls_reset_options();
    ls_set_option('F');
    // The wide form puts a directory in brackets and drops the star of an executable, although F
    // is set again after the reset.
    ls_set_wide();
    EXPECT_STREQ(ls_format(d), " [sub]");
    EXPECT_STREQ(ls_format(exe), " run");
    ls_reset_options();
    ls_set_long();
    EXPECT_NE(std::string(ls_format(link)).find(" ln -> target"), std::string::npos);
    // The message has 44 characters and the long line pads it with 10 blanks to 54; the dir line
    // below is compared over the 44 alone.
    std::string no_entry = "No index entry, this file has not been saved";
    EXPECT_EQ(std::string(ls_long_line(unsaved)),
              no_entry + std::string(54 - no_entry.size(), ' '));
    ls_set_dirstyle();
    EXPECT_NE(std::string(ls_dir_line(d)).find("           <DIR>"), std::string::npos);
    // The mounted flag changes the tag but not the width: either tag ends a field of 16
    // characters.
    d->e_flags |= E_MOUNTED;
    EXPECT_NE(std::string(ls_dir_line(d)).find("      <JUNCTION>"), std::string::npos);
    EXPECT_EQ(std::string(ls_dir_line(unsaved)).substr(0, 44),
              "No index entry, this file has not been saved");
}

// The two halves of a listed line, under every listing style: the prefix columns and
// the decorated name, which together are the line, each in a buffer of its own.
TEST_F(LsFormat, PrefixAndNameAloneMakeTheLine)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "sub", true, 1);
    browse_entry *exe = add(r, "run", false, 1);
    entry_fsdata(exe)->mode = 0755;
    entry_fsdata(exe)->fileid = 4711;
    // Eight blocks of 512 bytes are 4 KiB, hence the 4 after the file id in the "is" row.
    entry_fsdata(exe)->blocks = 8;
    browse_entry *link = add(r, "ln", false, 1);
    link->e_type = ET_SYMLINK;
    link->e_link = strdup("target");
    const struct {
        const char *options;
        browse_entry *ep;
        const char *prefix;  // none: only the name is compared
        const char *name;
    } rows[] = {
        {"F", d, " ", "sub/"},
        {"F", exe, " ", "run*"},
        {"F", link, " ", "ln@"},
        {"Fb", d, " ", "[sub]"},
        {"is", exe, "  4711    4  ", "run"},
        {"l", link, nullptr, "ln -> target"},
        {"lp", d, nullptr, "sub"},
        {"", exe, " ", "run"},
    };
    for (const auto &row : rows) {
        // Options add up, so each row starts from the defaults and then sets its letters one by
        // one.
        ls_reset_options();
        for (const char *o = row.options; *o; ++o)
            ls_set_option(*o);
        SCOPED_TRACE(std::string(row.options) + " " + row.ep->e_name);
        const std::string line = ls_format(row.ep);
        const char *prefix = ls_format_prefix(row.ep);
        const char *name = ls_format_name(row.ep);
        // Neither call overwrites the other's answer.
        EXPECT_STREQ(ls_format_prefix(row.ep), prefix);
        // The name was fetched before the second prefix call, so with a shared buffer it would
        // hold the prefix by now.
        EXPECT_STREQ(name, row.name);
        if (row.prefix) {
            EXPECT_STREQ(prefix, row.prefix);
        }
        EXPECT_EQ(std::string(prefix) + name, line);
    }
}

TEST_F(LsFormat, OptionLettersAndPathJoins)
{
    EXPECT_EQ(ls_set_option('z'), -1);
    EXPECT_EQ(ls_set_option('f'), 0);
    // The pointer leads to the live options: it is read again below after a reset and further
    // letters, without being fetched anew.
    ls_options *o = ls_get_options();
    EXPECT_EQ(o->r, 0);
    EXPECT_EQ(o->a, 1);
    ls_reset_options();
    ls_set_option('l');
    EXPECT_EQ(o->C, 0);
    ls_set_option('t');
    EXPECT_EQ(o->t, 1) << "sorted by time";
    root();
    struct {
        const char *dir, *name, *joined;
    } rows[] = {{"/a", "b", "/a/b"},
                {"/a/", "b", "/a/b"},
                {".", "b", "b"},
                {"", "b", "b"},
                {"/a", "/b", "/a/b"}};
    for (const auto &row : rows)
        EXPECT_STREQ(ls_catpath(row.dir, row.name), row.joined);
    // The directory alone already takes RECOVER_PATH_MAX characters, so the join cannot fit and
    // must return null with one message posted.
    std::string huge(RECOVER_PATH_MAX, 'x');
    EXPECT_EQ(ls_catpath(huge.c_str(), "b"), nullptr) << "the library reports, it never exits";
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("filename too long"), std::string::npos);
}
