// Path names: canonical forms, drives, joins, components, separators and UNC names.
#include "liblocal/fs/qjpath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "testutil/testfiles.h"

namespace {

// One row gives an input, the separator to write and the expected result; the same row checks both
// the separate-output call and the in-place call.
struct CanonCase {
    const char *in;
    char sep;
    const char *out;
};

// A ".." at the root is dropped, so "/../../a/b" gives "/a/b". A relative name whose components
// all cancel becomes rooted ("a/.." gives "/"), while "a/b/../c" stays relative. Only exact "."
// and ".." are special: "..." and "..b" are kept. In the backslash rows the share is a floor that
// ".." cannot climb above, and a pipe name keeps its ".." untouched.
const CanonCase canon_cases[] = {
    {"/a//b/./c/../d/", '/', "/a/b/d"},
    {"/..", '/', "/"},
    {"/../a", '/', "/a"},
    {"/../../a/b", '/', "/a/b"},
    {"/", '/', "/"},
    {"", '/', "/"},
    {"///", '/', "/"},
    {"/a/b/..", '/', "/a"},
    {"/a/b/../..", '/', "/"},
    {"/a/./.", '/', "/a"},
    {"/a/.../b", '/', "/a/.../b"},
    {"/a/..b/.c", '/', "/a/..b/.c"},
    {"../a", '/', "/a"},
    {"a/..", '/', "/"},
    {"a/b/../c", '/', "a/c"},
    {"c:/dir/../x", '\\', "C:\\x"},
    {"c:\\dir\\\\sub\\.\\", '\\', "C:\\dir\\sub"},
    {"C:\\a\\b\\..\"", '\\', "C:\\a"},
    {"\\\\host\\share\\a\\..\\b\\\\c", '\\', "\\\\host\\share\\b\\c"},
    {"\\\\host\\share\\..", '\\', "\\\\host\\share"},
    {"\\\\host\\share", '\\', "\\\\host\\share"},
    {"\\\\Host\\pipe\\x\\..\\y", '\\', "\\\\Host\\pipe\\x\\..\\y"},
    {"\\\\?\\c:\\a\\..\\b", '\\', "\\\\?\\C:\\b"},
    {"/a//b", '\\', "\\a\\b"},
};

// Test names are parsed by CTest, which does not survive backslashes.
void print_case(const char *in, char sep, std::ostream *os)
{
    std::string shown = in;
    for (char &ch : shown)
        if (ch == '\\')
            ch = '~';
    *os << (sep == '\\' ? "windows " : "posix ") << '[' << shown << ']';
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// CanonCase; otherwise the rows would be printed as raw bytes.
void PrintTo(const CanonCase &c, std::ostream *os)
{
    print_case(c.in, c.sep, os);
}

class QjPathCanon : public ::testing::TestWithParam<CanonCase> {};

TEST_P(QjPathCanon, Table)
{
    const CanonCase &c = GetParam();
    char out[256];
    // No size is passed, so the buffer must be larger than the longest result in the table; keep
    // that in mind when adding rows.
    canon_dirsep(c.in, out, c.sep);
    EXPECT_STREQ(out, c.out) << "input " << c.in;
    // In place gives the same.
    char inplace[256];
    // The table holds string literals, which must not be written to, so the in-place call gets its
    // own writable copy.
    strcpy(inplace, c.in);
    canon_dirsep(inplace, inplace, c.sep);
    EXPECT_STREQ(inplace, c.out) << "in place " << c.in;
}

INSTANTIATE_TEST_SUITE_P(Cases, QjPathCanon, ::testing::ValuesIn(canon_cases));

TEST(QjPathCanonPlain, CanonUsesSlash)
{
    char buf[64] = "/x/./y//";
    // The return value is the output buffer itself, which lets the call be used directly as an
    // argument.
    EXPECT_EQ(canon(buf, buf), buf);
    EXPECT_STREQ(buf, "/x/y");
}

TEST(QjPathDrive, UpperCasesLettersBeforeColon)
{
    // Both letters before the colon are raised, not just the one next to it, and the text after
    // the colon keeps its case.
    char a[] = "ab:c\\d";
    convertDriveToUpper(a);
    EXPECT_STREQ(a, "AB:c\\d");
    char b[] = "no-colon";
    convertDriveToUpper(b);
    EXPECT_STREQ(b, "no-colon");
    // Here the host and share are raised and the part after the share is left alone; the bare
    // backslash form below comes back unchanged.
    char unc[] = "\\\\host/share/rest";
    convertDriveToUpper(unc);
    EXPECT_STREQ(unc, "\\\\HOST/SHARE/rest");
    char unc_bare[] = "\\\\host\\share";
    convertDriveToUpper(unc_bare);
    EXPECT_STREQ(unc_bare, "\\\\host\\share");
}

TEST(QjPathFullcanon, JoinsWithWorkingDirectory)
{
    char out[256];
    // Joined first and reduced afterwards: "/w/d" and "b/../c" make "/w/d/b/../c", which becomes
    // "/w/d/c". An absolute name ignores the directory argument.
    fullcanon("b/../c", out, "/w/d");
    EXPECT_STREQ(out, "/w/d/c");
    fullcanon("/abs/./x", out, "/w");
    EXPECT_STREQ(out, "/abs/x");
    // Windows forms: drive-relative, rooted, other drive.
    fullcanon_dirsep("c:file", out, "C:/work", '\\');
    // The drive matches that of the working directory whatever its case, so only "file" is joined
    // on. The forward slash of the given directory survives although the separator is a backslash.
    EXPECT_STREQ(out, "C:/work/file");
    fullcanon_dirsep("d:file", out, "C:/work", '\\');
    // The given directory is on another drive and says nothing about d:, so the name comes back as
    // it was, lower-case letter included.
    EXPECT_STREQ(out, "d:file");
    fullcanon_dirsep("name", out, "C:/work", '\\');
    EXPECT_STREQ(out, "C:/work/name");
    fullcanon_dirsep("\\\\h\\s\\a\\..\\b", out, "C:/work", '\\');
    EXPECT_STREQ(out, "\\\\h\\s\\b");
}

TEST(QjPathFullcanon, ReadsCurrentDirectory)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Room for the longest working directory plus the few characters of the joined name.
    char out[PATH_MAX + 64];
    fullcanon("x/./y", out, nullptr);
    // In the root directory a plain join would expect "//x/y", so the root contributes an empty
    // prefix. The std::string operand makes this a comparison of contents rather than of pointers.
    std::string want = std::string(cwd == std::string("/") ? "" : cwd) + "/x/y";
    EXPECT_EQ(std::string(out), want);
}

TEST(QjPathFullcanon, TooLongJoinLeavesDestinationUntouched)
{
    // The name alone already uses up the limit before "/w/" is added. The destination is only 16
    // bytes, so the length has to be checked before anything is written.
    std::string longname(QJ_PATH_MAX, 'n');
    char out[16] = "untouched";
    fullcanon(longname.c_str(), out, "/w");
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(errno, ENAMETOOLONG);
}

struct ComponentCase {
    const char *in;
    char sep;
    const char *child;   // nullptr: absent
    const char *parent;  // nullptr: absent
    int depth;
};

// A trailing separator does not count as a component. The child of "/" is an empty string rather
// than null, while "name" has no parent at all. Host and share, or host and pipe name, act as one
// unit of depth 1, so \\host\share\d\f has depth 3.
const ComponentCase component_cases[] = {
    {"/a/b/", '/', "b", "/a", 2},
    {"/a/b", '/', "b", "/a", 2},
    {"/", '/', "", "/", 0},
    {"/a", '/', "a", "/", 1},
    {"name", '/', "name", nullptr, 0},
    {"a/b", '/', "b", "a", 1},
    {"C:name", '\\', "C:name", "C:", 0},
    {"C:\\dir\\f", '\\', "f", "C:\\dir", 2},
    {"C:", '\\', "C:", "/", 0},
    {"\\\\host\\share", '\\', "\\\\host\\share", "/", 1},
    {"\\\\host\\pipe\\p", '\\', "\\\\host\\pipe\\p", "/", 1},
    {"\\\\host\\share\\d\\f", '\\', "f", "\\\\host\\share\\d", 3},
};

void PrintTo(const ComponentCase &c, std::ostream *os)
{
    print_case(c.in, c.sep, os);
}

class QjPathComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(QjPathComponents, ChildParentDepth)
{
    const ComponentCase &c = GetParam();
    char out[256];
    char *r = getpathchild_dirsep(c.in, out, sizeof out, c.sep);
    if (c.child) {
        EXPECT_STREQ(r, c.child) << c.in;
    } else {
        EXPECT_EQ(r, nullptr) << c.in;
    }
    // The output buffer is reused here, so the child had to be checked before this call.
    r = getpathparent_dirsep(c.in, out, sizeof out, c.sep);
    if (c.parent) {
        EXPECT_STREQ(r, c.parent) << c.in;
    } else {
        EXPECT_EQ(r, nullptr) << c.in;
    }
    EXPECT_EQ(getpathdepth_dirsep(c.in, c.sep), c.depth) << c.in;

    // Allocating forms agree.
    char *a = getpathchild_dirsep(c.in, nullptr, 0, c.sep);
    if (c.child) {
        EXPECT_STREQ(a, c.child);
    }
    // The caller owns the result of the allocating form; free accepts the null of rows without an
    // answer.
    free(a);
    a = getpathparent_dirsep(c.in, nullptr, 0, c.sep);
    // The null test must come first, because strlen cannot take a null pointer; the "name" row
    // stops there.
    if (c.parent && strlen(c.parent) <= strlen(c.in)) {
        EXPECT_STREQ(a, c.parent);
    }
    free(a);
}

INSTANTIATE_TEST_SUITE_P(Cases, QjPathComponents, ::testing::ValuesIn(component_cases));

TEST(QjPathComponentErrors, SmallOutputGivesEnospc)
{
    // Two bytes hold one character and the terminator, but "bc" needs three. The buffer starts as
    // "x" so that the clearing can be seen.
    char out[2] = "x";
    errno = 0;
    EXPECT_EQ(getpathchild("/a/bc", out, sizeof out), nullptr);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_STREQ(out, "");  // cleared, never partly written
    errno = 0;
    // The parent "/ab" needs four bytes with its terminator, one more than there is.
    char p[3];
    EXPECT_EQ(getpathparent("/ab/c", p, sizeof p), nullptr);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(getpathchild("", out, sizeof out), nullptr);
    EXPECT_EQ(getpathchild(nullptr, out, sizeof out), nullptr);
    // In place: the output may be the path itself.
    char inplace[] = "/x/yz/";
    EXPECT_STREQ(getpathchild(inplace, inplace, sizeof inplace), "yz");
}

TEST(QjPathSeparators, AddRemoveSet)
{
    char a[16] = "/a";
    EXPECT_STREQ(adddirsep(a, '/'), "/a/");
    // The second call finds the separator in place and adds none; the same holds for the root
    // below.
    EXPECT_STREQ(adddirsep(a, '/'), "/a/");
    char root[16] = "/";
    EXPECT_STREQ(adddirsep(root, '/'), "/");

    char r[16] = "/a///";
    EXPECT_EQ(rmdirsep(r, '/'), 3);
    EXPECT_STREQ(r, "/a");
    char only[16] = "///";
    // One separator is kept when nothing else is left, so that the root does not turn into an
    // empty name: three become one and 2 is returned.
    EXPECT_EQ(rmdirsep(only, '/'), 2);
    EXPECT_STREQ(only, "/");

    char s[16] = "/a///";
    // The second argument is the wanted number of trailing separators, so the call can shorten or
    // lengthen: 1 cuts "/a///" to "/a/", 0 removes them, and 2 makes "//" out of "/".
    EXPECT_STREQ(setdirsep(s, 1, '/'), "/a/");
    char s0[16] = "/a//";
    EXPECT_STREQ(setdirsep(s0, 0, '/'), "/a");
    char sr[16] = "/";
    EXPECT_STREQ(setdirsep(sr, 2, '/'), "//");

    char st[16] = "///";
    // Unlike rmdirsep, this strips the root as well and leaves an empty string.
    EXPECT_EQ(qj_path_strip(st, '/'), 3);
    EXPECT_STREQ(st, "");
    // A return of 0 also fits a path with nothing to strip; the recorded error is what tells the
    // null argument apart.
    EXPECT_EQ(qj_path_strip(nullptr, '/'), 0);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
}

TEST(QjPathRelative, BothSeparators)
{
    EXPECT_EQ(ispathrelative("a/b", '/'), 1);
    EXPECT_EQ(ispathrelative("/a", '/'), 0);
    EXPECT_EQ(ispathrelative("dir\\x", '\\'), 1);
    EXPECT_EQ(ispathrelative("\\x", '\\'), 0);
    // A name with a drive counts as not relative even without a separator after the colon.
    EXPECT_EQ(ispathrelative("C:x", '\\'), 0);
    // With the backslash separator a leading forward slash is still recognised as rooted.
    EXPECT_EQ(ispathrelative("/", '\\'), 0);
    EXPECT_EQ(ispathrelative("\\\\h\\s", '\\'), 0);
    EXPECT_EQ(valid_dirsep("anything"), nullptr);
}

TEST(QjPathConcat, JoinsOnce)
{
    // A missing directory stands for "." and a missing name leaves the directory with its
    // separator. Only when both are absent is there no result.
    struct {
        const char *dir, *name;
        char sep;
        const char *out;
    } cases[] = {
        {"/a", "b", '/', "/a/b"},    {"/a/", "b", '/', "/a/b"},  {nullptr, "b", '/', "./b"},
        {"/a", nullptr, '/', "/a/"}, {"C:", "x", '\\', "C:\\x"}, {"C:\\", "x", '\\', "C:\\x"},
    };
    for (const auto &c : cases) {
        char *r = path_concat_dirsep(c.dir, c.name, c.sep);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.out);
        free(r);
    }
    EXPECT_EQ(path_concat(nullptr, nullptr), nullptr);
}

TEST(QjPathNames, BaseAndDirname)
{
    struct {
        const char *in;
        const char *base;
        const char *dir;
    } cases[] = {
        {"/a", "a", "/"}, {"/a/b//", "b", "/a"}, {"/a//b", "b", "/a"},  {"name", "name", "."},
        {"/", "", "/"},   {"", "", "/"},         {"a/b/c", "c", "a/b"},
    };
    char out[64];
    for (const auto &c : cases) {
        ASSERT_EQ(qj_path_basename(c.in, out, sizeof out), 0) << c.in;
        EXPECT_STREQ(out, c.base) << c.in;
        ASSERT_EQ(qj_path_dirname(c.in, out, sizeof out), 0) << c.in;
        EXPECT_STREQ(out, c.dir) << c.in;
    }
    // The last argument replaces the "/" that an empty path gives in the table above.
    ASSERT_EQ(qj_path_dirname_sep("", out, sizeof out, '/', "dflt"), 0);
    EXPECT_STREQ(out, "dflt");
    ASSERT_EQ(qj_path_dirname_sep("\\x", out, sizeof out, '\\', "d"), 0);
    // The literal is two backslash characters, although the input starts with a single one.
    EXPECT_STREQ(out, "\\\\");
    // Cut to the output size.
    char small[4];
    // Three characters and the terminator fit. The call still returns 0, whereas getpathchild
    // refuses a small buffer with ENOSPC.
    ASSERT_EQ(qj_path_basename("/abcdef", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");

    EXPECT_EQ(qj_path_basename(nullptr, out, sizeof out), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_path_dirname("/a", nullptr, 8), -1);
    // An output size above QJ_PATH_MAX is refused even though the path itself is short.
    EXPECT_EQ(qj_path_dirname("/a", out, QJ_PATH_MAX + 1), -1);
    // A length of exactly QJ_PATH_MAX is already too long.
    std::string toolong(QJ_PATH_MAX, 'a');
    EXPECT_EQ(qj_path_basename(toolong.c_str(), out, sizeof out), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENAMETOOLONG);
}

TEST(QjPathUnc, Recognition)
{
    EXPECT_EQ(is_unc_path("\\\\h\\s"), 1);
    EXPECT_EQ(is_unc_path("\\\\?\\unc\\h\\s"), 1);
    EXPECT_EQ(is_unc_path("\\\\?\\C:\\x"), 0);
    EXPECT_EQ(is_unc_path("\\\\"), 0);
    EXPECT_EQ(is_unc_path("\\x"), 0);
    EXPECT_EQ(is_unc_path(nullptr), 0);

    const char *p = "\\\\?\\UNC\\h\\s";
    EXPECT_EQ(unc_skip_prefix(p), p + 8);
    p = "\\\\?\\C:";
    EXPECT_EQ(unc_skip_prefix(p), p + 4);
    p = "\\\\h";
    EXPECT_EQ(unc_skip_prefix(p), p + 2);
    p = "\\??\\UNC\\h";
    EXPECT_EQ(unc_skip_prefix(p), p + 8);
    p = "plain";
    EXPECT_EQ(unc_skip_prefix(p), p);
    const wchar_t *w = L"\\\\?\\unc\\h";
    EXPECT_EQ(unc_skip_prefixw(w), w + 8);

    EXPECT_EQ(get_unc_obj_type("\\\\h\\share\\x"), UNC_OBJ_SHARE);
    EXPECT_EQ(get_unc_obj_type("\\\\h\\PIPE\\x"), UNC_OBJ_PIPE);
    EXPECT_EQ(get_unc_obj_type("\\\\.\\physicaldrive0"), UNC_OBJ_DEVICE);
    EXPECT_EQ(get_unc_obj_type("\\\\.\\C:"), UNC_OBJ_DEVICE);
    EXPECT_EQ(get_unc_obj_type("\\\\.\\tape0"), UNC_OBJ_TAPE);
    EXPECT_EQ(get_unc_obj_type("\\\\hostonly"), UNC_OBJ_NONE);
    EXPECT_EQ(get_unc_obj_type("/x"), UNC_OBJ_NONE);

    const char *f = "\\\\h\\s\\dir\\x";
    // The offset 5 is the separator after the share (\\h\s is 5 characters), so the file path
    // keeps its leading backslash.
    EXPECT_EQ(get_unc_file_path(f), f + 5);
    EXPECT_EQ(get_unc_file_path("\\\\h\\s"), nullptr);
}

TEST(QjPathUnc, HostAndRoot)
{
    char me[256];
    ASSERT_EQ(gethostname(me, sizeof me), 0);
    char out[300];
    // Built from this machine's own name, since the host must be recognised as local.
    std::string local = std::string("\\\\") + me + "\\share\\x";
    EXPECT_EQ(get_unc_host(local.c_str(), out, sizeof out), 1);
    EXPECT_STREQ(out, me);
    EXPECT_EQ(is_remote_unc_path(local.c_str()), 0);
    EXPECT_EQ(get_unc_host("\\\\.\\share", out, sizeof out), 1);
    // The return value says whether the host is local, not whether one was found: the name is
    // copied out even when it is 0.
    EXPECT_EQ(get_unc_host("\\\\no-such-host-xyz\\share", out, sizeof out), 0);
    EXPECT_STREQ(out, "no-such-host-xyz");
    EXPECT_EQ(is_remote_unc_path("\\\\no-such-host-xyz\\share\\f"), 1);
    // A pipe name is not counted as remote, though the same unknown host with a share is.
    EXPECT_EQ(is_remote_unc_path("\\\\no-such-host-xyz\\pipe\\p"), 0);

    // The length leaves out the terminator: \\h\share is 2 + 1 + 1 + 5 = 9.
    EXPECT_EQ(get_unc_root("\\\\h\\share\\a\\b", out, sizeof out), 9u);
    EXPECT_STREQ(out, "\\\\h\\share");
    EXPECT_EQ(get_unc_root("\\\\h\\share", out, sizeof out), 9u);
    EXPECT_STREQ(out, "\\\\h\\share");
    char small[4] = "xyz";
    // A root that fits is shorter than the buffer because of its terminator, so a return equal to
    // the size can only mean that it did not fit.
    EXPECT_EQ(get_unc_root("\\\\h\\share\\a", small, sizeof small), sizeof small);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(get_unc_root("/not/unc", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

// fullpath against the file system, checked with realpath(3).
class QjPathFullpath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected results are built from this name and compared with resolved paths, so it
        // must contain no links itself.
        dir = testutil::make_real_temp_dir("qjpath.");
        // Stops here on an empty name; otherwise the next lines would create "/sub" in the real
        // root.
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        touch(dir + "/sub/file");
        ASSERT_EQ(symlink("sub", (dir + "/linkdir").c_str()), 0);
        ASSERT_NE(getcwd(oldcwd, sizeof oldcwd), nullptr);
    }
    void TearDown() override
    {
        // Some tests move into the tree, so the process has to leave it before it is removed, or
        // later tests would start in a deleted directory.
        ASSERT_EQ(chdir(oldcwd), 0);
        ASSERT_EQ(testutil::remove_tree(dir), 0);
    }
    static void touch(const std::string &p)
    {
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::string dir;
    char oldcwd[PATH_MAX];
};

TEST_F(QjPathFullpath, QuickAndSlowAgreeWithRealpath)
{
    char out[QJ_PATH_MAX];
    // Plain absolute name: the quick check returns it minus trailing '/'.
    std::string name = dir + "/sub/file";
    ASSERT_NE(fullpath2(name.c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), name);
    ASSERT_NE(fullpath2((dir + "/sub//").c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub");

    // Through a link to a directory: the physical path.
    ASSERT_NE(fullpath2((dir + "/linkdir/file").c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub/file");
    // With dot components.
    ASSERT_NE(fullpath2((dir + "/sub/../sub/./file").c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub/file");

    // Relative name: physical cwd, "/" and the name; the cwd is restored.
    ASSERT_EQ(chdir((dir + "/linkdir").c_str()), 0);
    ASSERT_NE(fullpath2("file", out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub/file");
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    // The directory was entered through linkdir, but getcwd reports the physical one.
    EXPECT_EQ(std::string(now), dir + "/sub");

    // The static buffer form.
    EXPECT_STREQ(fullpath((dir + "/linkdir").c_str()), (dir + "/linkdir").c_str());
}

TEST_F(QjPathFullpath, Flags)
{
    char out[QJ_PATH_MAX];
    // Flag 2: a directory comes back with a trailing "/".
    ASSERT_NE(fullpath2((dir + "/linkdir").c_str(), out, sizeof out,
                        QJ_FULLPATH_DIRSLASH | QJ_FULLPATH_FOLLOW),
              nullptr);
    // Following the link turns linkdir into sub, and then the slash is added because sub is a
    // directory. The root below already ends in one and gets no second.
    EXPECT_EQ(std::string(out), dir + "/sub/");
    ASSERT_NE(fullpath2("/", out, sizeof out, QJ_FULLPATH_DIRSLASH), nullptr);
    EXPECT_STREQ(out, "/");
    // Flag 1 on a link to a file resolves it.
    ASSERT_EQ(symlink("sub/file", (dir + "/flink").c_str()), 0);
    ASSERT_NE(fullpath2((dir + "/flink").c_str(), out, sizeof out, QJ_FULLPATH_FOLLOW), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub/file");
    // Without it the link itself is named.
    ASSERT_NE(fullpath2((dir + "/flink").c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(std::string(out), dir + "/flink");
}

TEST_F(QjPathFullpath, LinkChainLimit)
{
    // c0 -> c1 -> ... -> cN -> sub/file
    auto chain = [&](const std::string &prefix, int links) {
        // The last link points to the file and the others to their successor. With 19 links, a0 to
        // a17 name the next one and a18 names sub/file.
        for (int i = 0; i < links; ++i) {
            std::string target = i + 1 < links ? prefix + std::to_string(i + 1) : "sub/file";
            ASSERT_EQ(symlink(target.c_str(), (dir + "/" + prefix + std::to_string(i)).c_str()), 0);
        }
    };
    // These two lengths sit on either side of the limit: 19 links still resolve and 20 fail with
    // ELOOP.
    chain("a", 19);
    chain("b", 20);
    char out[QJ_PATH_MAX];
    ASSERT_NE(fullpath2((dir + "/a0").c_str(), out, sizeof out, QJ_FULLPATH_FOLLOW), nullptr);
    EXPECT_EQ(std::string(out), dir + "/sub/file");
    errno = 0;
    EXPECT_EQ(fullpath2((dir + "/b0").c_str(), out, sizeof out, QJ_FULLPATH_FOLLOW), nullptr);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(QjPathFullpath, Failures)
{
    char out[QJ_PATH_MAX];
    EXPECT_EQ(fullpath2((dir + "/missing").c_str(), out, sizeof out, 0), nullptr);
    // Too small an output fails rather than being cut.
    char small[8];
    errno = 0;
    // The "/sub/file" part alone is 9 characters, so the result cannot fit in 8 bytes whatever the
    // temporary directory is called.
    EXPECT_EQ(fullpath2((dir + "/sub/file").c_str(), small, sizeof small, QJ_FULLPATH_DIRSLASH),
              nullptr);
    EXPECT_NE(errno, 0);
    std::string toolong = "/" + std::string(QJ_PATH_MAX + 10, 'x');
    errno = 0;
    EXPECT_EQ(fullpath2(toolong.c_str(), out, sizeof out, 0), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The working directory survives every failure.
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, oldcwd);
}

// Other threads resolve relative names against the working directory while
// fullpath runs: it must never move it, not even for a moment.
TEST_F(QjPathFullpath, NeverMovesTheWorkingDirectory)
{
    // The directory name is free of links, so the watcher can compare it directly with what getcwd
    // returns.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> moved{0};
    std::thread watcher([&] {
        char now[PATH_MAX];
        while (!stop.load()) {
            // A failing getcwd counts as a move too.
            if (!getcwd(now, sizeof now) || dir != now)
                ++moved;
        }
    });
    char out[QJ_PATH_MAX];
    const std::string through_link = dir + "/linkdir/file";
    const std::string a_dir = dir + "/linkdir/";
    // Many rounds give the watcher a chance to catch even a brief move; both calls pass through
    // the link, so they need more than the quick check.
    for (int i = 0; i < 3000; ++i) {
        ASSERT_NE(fullpath2(through_link.c_str(), out, sizeof out, 0), nullptr);
        ASSERT_NE(fullpath2(a_dir.c_str(), out, sizeof out, QJ_FULLPATH_DIRSLASH), nullptr);
    }
    stop = true;
    // The join comes before the count is read, so a late sighting is still included.
    watcher.join();
    EXPECT_EQ(moved.load(), 0);
    // Holds the result of the last call: the trailing slash on linkdir/ makes the link resolve to
    // sub even without QJ_FULLPATH_FOLLOW.
    EXPECT_EQ(std::string(out), dir + "/sub/");
}

}  // namespace
