// The library utilities: search paths, the raw-device directive, the
// environment, the status line, file types, and the UTF-8 copy whose mode
// stat checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "oracle/qxora_util.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

// The raising call takes what msg_create takes: a number where the message
// reads text does not compile.
template <typename... A>
concept raises = requires(const A &...a)
{
    qxora_error_raise_code("f", 1, 2, 3, 4, "%s", a...);
};
static_assert(raises<decltype(ARGDESC_STRING), const char *>);
static_assert(!raises<decltype(ARGDESC_INT), int>);

std::string take(char *s)
{
    std::string out = s ? s : "<none>";
    free(s);
    return out;
}

TEST(QxoraUtil, CheckPathKeepsAbsoluteCanonicalElements)
{
    const struct {
        const char *list;
        const char *accepted;
    } rows[] = {
        {"/a::relative:/b/../c", "/a:/c:"},
        {"relative", "<none>"},
        {"", "<none>"},
        {"/usr//sbin/", "/usr/sbin:"},
    };
    for (const auto &r : rows) {
        std::string list = r.list;
        EXPECT_EQ(take(qxora_check_path(nullptr, list.data())), r.accepted) << r.list;
    }
    std::string huge(8192, '/');
    EXPECT_EQ(take(qxora_check_path(nullptr, huge.data())), "<none>");
}

TEST(QxoraUtil, RawDeviceDirective)
{
    EXPECT_EQ(take(qxora_make_rawasm_directive("/dev/raw/raw1", 0, 8192, 1048576)),
              "<< /dev/raw >>\n\trawasm -o0|8192|1048576: raw1\n");
    EXPECT_EQ(take(qxora_make_rawasm_directive("/dev/raw/raw1/", 0, 8192, 1048576)),
              "<< /dev/raw >>\n\trawasm -o0|8192|1048576: raw1\n");
    EXPECT_EQ(take(qxora_make_rawasm_directive("/raw1", 1, 2, 3)),
              "<<  >>\n\trawasm -o1|2|3: raw1\n");
    EXPECT_EQ(take(qxora_make_rawasm_directive("raw1", 0, 0, 0)), "<none>");
    EXPECT_EQ(take(qxora_make_rawasm_directive("/", 0, 0, 0)), "<none>");
}

TEST(QxoraUtil, GetenvReportsWhatDoesNotFit)
{
    setenv("QXORA_UTIL_TEST", "abcd", 1);
    char buf[8] = "keep";
    EXPECT_EQ(qxora_getenv("QXORA_UTIL_TEST", buf, 4), 4);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(qxora_getenv("QXORA_UTIL_TEST", buf, 5), 0);
    EXPECT_STREQ(buf, "abcd");
    unsetenv("QXORA_UTIL_TEST");
    EXPECT_EQ(qxora_getenv("QXORA_UTIL_TEST", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
}

TEST(QxoraUtil, StringHelpers)
{
    EXPECT_EQ(take(qxora_strip_whitespace("  x y  ")), "x y");
    EXPECT_EQ(take(qxora_strip_whitespace("   ")), "<none>");
    EXPECT_EQ(qxora_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(qxora_strcmp(nullptr, "b"), -1);
    EXPECT_EQ(qxora_strcmp("a", nullptr), 1);
    EXPECT_EQ(qxora_stricmp("ABC", "abc"), 0);
    char up[16];
    EXPECT_EQ(qxora_toupper("a\"b", up), up + 3);
    EXPECT_STREQ(up, "A'B");
    char hex[7];
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    bin2hexasc(hex, bytes, 3);
    EXPECT_STREQ(hex, "00AB7F");
    attr *list = nullptr;
    attrlist_set(&list, "A", "1");
    attrlist_set(&list, "B", "2");
    attrlist_set(&list, "C", nullptr);
    attrlist_set(&list, "D", "4");
    EXPECT_EQ(take(attrlist_to_str(list, ',')), "A=1,B=2");
    const char *const names[] = {"b", "", nullptr};
    masking_attrlist_value(list, names, nullptr);
    EXPECT_STREQ(attrlist_getvalue(list, "B"), "*");
    EXPECT_STREQ(attrlist_getvalue(list, "A"), "1");
    attrlist_free(list);
    EXPECT_EQ(qxora_get_sbt_version(), 0x200);
}

TEST(QxoraUtil, StatusLine)
{
    const qxora_piece_stats kb{-2048, 1, 90061};
    EXPECT_EQ(take(qxora_format_status("Backup", &kb)),
              "Backup status: 1 file, 2048 KB, 1d:01h:01m:01s");
    const qxora_piece_stats bytes{4096, 2, 59};
    EXPECT_EQ(take(qxora_format_status("Restore", &bytes)),
              "Restore status: 2 files, 4096 bytes, 0d:00h:00m:59s");
}

TEST(QxoraUtil, FileTypes)
{
    const std::string dir = testutil::make_temp_dir("qxutil");
    const std::string file = dir + "/f";
    std::ofstream(file) << "x";
    const struct {
        std::string path;
        int type;
        int msgnum;
    } rows[] = {{file, 1, 0}, {dir + "/missing", 0, 0}, {dir, -1, 31697}, {"/dev/null", 9, 0}};
    for (const auto &r : rows) {
        int type = 42;
        tqv_error_t err = qxora_get_file_type(r.path.c_str(), &type);
        EXPECT_EQ(type, r.type) << r.path;
        EXPECT_EQ(err && err->err ? err->err->structext.id : 0, r.msgnum) << r.path;
        tqv_error_destroy(err);
    }
    EXPECT_EQ(qxora_file_access(file.c_str()), 1);
    EXPECT_EQ(qxora_file_access(dir.c_str()), 0);
    const std::string list = "relative:" + dir + "/none:" + dir;
    EXPECT_EQ(take(qxora_find_in_path(nullptr, list.c_str(), "f")), file);
    EXPECT_EQ(take(qxora_find_in_path(nullptr, list.c_str(), "g")), "<none>");
}

// The copy is made 0600 whatever the umask, under a name no one chose
// before, and a failure to read the source or to write the copy leaves no
// file behind.
TEST(QxoraUtil, Utf8CopyIsPrivateAndComplete)
{
    const std::string root = testutil::make_temp_dir("qxutf8");
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(root);
    const std::string tmp = root + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    const std::string source = root + "/source.txt";
    std::ofstream(source) << "line one\nline two\n";
    const mode_t old = umask(0);
    char *first = nullptr, *second = nullptr;
    tqv_error_t err = mb_to_utf8_file(source.c_str(), &first, nullptr);
    tqv_error_t err2 = mb_to_utf8_file(source.c_str(), &second, nullptr);
    umask(old);
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(err2, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind(tmp + "/tmp_utf8file.", 0), 0u) << first;
    struct stat st {};
    ASSERT_EQ(stat(first, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testutil::read_file(first), "line one\nline two\n");
    unlink(first);
    unlink(second);
    free(first);
    free(second);

    char *none = reinterpret_cast<char *>(1);
    err = mb_to_utf8_file((root + "/missing").c_str(), &none, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 121);
    EXPECT_EQ(err->code, 16);
    EXPECT_EQ(none, nullptr);
    tqv_error_destroy(err);
    EXPECT_EQ(testutil::run_output("ls " + tmp), "");

    // A copy that cannot be written out (the file-size limit stops it) fails
    // and is removed.
    std::ofstream(source) << std::string(8192, 'x') << "\n";
    const std::string said = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        char *copy = reinterpret_cast<char *>(1);
        tqv_error_t e = mb_to_utf8_file(source.c_str(), &copy, nullptr);
        const std::string r = e ? "code " + std::to_string(e->code) : std::string("no error");
        tqv_error_destroy(e);
        return r + (copy ? " copy" : "");
    });
    EXPECT_EQ(said, "code 16");
    EXPECT_EQ(testutil::run_output("ls " + tmp), "");
    qj_set_sysroot(saved_root);
    testutil::remove_tree(root);
}

}  // namespace

namespace {

TEST(QxoraLinks, ChainsResolveAndLoopsEnd)
{
    const std::string dir = testutil::make_real_temp_dir("qxlinks");
    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    ASSERT_EQ(symlink("file", (dir + "/one").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/one").c_str(), (dir + "/two").c_str()), 0);
    ASSERT_EQ(symlink("loop_b", (dir + "/loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", (dir + "/loop_b").c_str()), 0);
    const struct {
        std::string path;
        std::string target;  // empty: an error
    } rows[] = {{dir + "/two", file}, {dir + "/one", file}, {file, file}, {dir + "/loop_a", ""}};
    for (const auto &r : rows) {
        char *target = nullptr;
        tqv_error_t err = qxora_expand_symbolic_link(r.path.c_str(), &target);
        if (r.target.empty()) {
            EXPECT_NE(err, nullptr) << r.path;
            EXPECT_EQ(target, nullptr);
        } else {
            EXPECT_EQ(err, nullptr) << r.path;
            EXPECT_EQ(take(target), r.target) << r.path;
            target = nullptr;
        }
        tqv_error_destroy(err);
        free(target);
    }
    char *full = nullptr;
    ASSERT_EQ(qxora_fullpath("a/../file", dir.c_str(), &full), nullptr);
    EXPECT_EQ(take(full), file);
    tqv_error_t err = qxora_fullpath("", dir.c_str(), &full);
    EXPECT_NE(err, nullptr);
    tqv_error_destroy(err);
    EXPECT_EQ(take(qxora_bp_name_to_mbt("piece_1")), "piece_1");
}

}  // namespace
