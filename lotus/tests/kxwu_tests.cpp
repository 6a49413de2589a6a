// The module's utilities against what the system says: listings of a small
// tree with a link, text files, the cksum program's CRC, the strings and
// grep programs' view of a version tag, block-crossing searches, program
// look-ups and the library start-up check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "lotus/kxwu_util.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> texts(const val *list)
{
    std::vector<std::string> out;
    for (const val *v = list; v; v = v->next)
        out.push_back(v->text);
    return out;
}

class Kxwu : public testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_real_temp_dir("kxwu"); }
    void TearDown() override { testutil::remove_tree(dir_); }
    std::string put(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir_;
};

TEST_F(Kxwu, DirectoryListingsGiveFlagsTargetsAndErrors)
{
    mkdir((dir_ + "/tree").c_str(), 0755);
    mkdir((dir_ + "/tree/sub").c_str(), 0755);
    put("tree/a.txt", "a");
    put("tree/.hidden", "h");
    ASSERT_EQ(symlink((dir_ + "/tree/sub").c_str(), (dir_ + "/tree/link").c_str()), 0);
    const std::string tree = dir_ + "/tree";
    val *children = nullptr, *flags = nullptr;
    ASSERT_EQ(kxwu_list_dir(tree.c_str(), 0, 1, &children, nullptr), 0);
    EXPECT_EQ(texts(children),
              (std::vector<std::string>{"D-sub", "DSlink" + tree + "/sub", "F-a.txt"}));
    kxwu_vallist_free(children);
    children = nullptr;
    ASSERT_EQ(kxwu_list_dir(tree.c_str(), 1, 1, &children, nullptr), 0);
    EXPECT_EQ(texts(children), (std::vector<std::string>{"D-sub", "DSlink" + tree + "/sub"}));
    kxwu_vallist_free(children);
    children = nullptr;
    // Not combined: names and flags side by side, in directory order.
    ASSERT_EQ(kxwu_list_dir(tree.c_str(), 0, 0, &children, &flags), 0);
    std::vector<std::string> pairs;
    for (const val *c = children, *f = flags; c && f; c = c->next, f = f->next)
        pairs.push_back(std::string(c->text) + "=" + f->text);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"a.txt=F-", "link=DS" + tree + "/sub", "sub=D-"}));
    kxwu_vallist_free(children);
    kxwu_vallist_free(flags);
    children = flags = nullptr;
    ASSERT_EQ(kxwu_list_dir2(tree.c_str(), 0, &children, &flags), 0);
    pairs.clear();
    for (const val *c = children, *f = flags; c && f; c = c->next, f = f->next)
        pairs.push_back(std::string(c->text) + "=" + f->text);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{".hidden=F-", "a.txt=F-", "link=S-" + tree + "/sub",
                                               "sub=D-"}));
    kxwu_vallist_free(children);
    kxwu_vallist_free(flags);
    struct Row {
        std::string path;
        int rc;
    } rows[] = {{tree + "/a.txt", KXWU_NOT_DIR},
                {tree + "/none", KXWU_NO_PATH},
                {"", KXWU_BAD_ARG}};
    for (const Row &r : rows) {
        children = nullptr;
        EXPECT_EQ(kxwu_list_dir(r.path.c_str(), 0, 1, &children, nullptr), r.rc) << r.path;
        EXPECT_EQ(children, nullptr);
    }
    val *filled = vallist_build("x", nullptr);
    EXPECT_EQ(kxwu_list_dir(tree.c_str(), 0, 1, &filled, nullptr), KXWU_BAD_ARG);
    // The second listing wants both lists given and empty.
    val *none = nullptr;
    EXPECT_EQ(kxwu_list_dir2(tree.c_str(), 0, &none, &filled), KXWU_BAD_ARG);
    EXPECT_EQ(kxwu_list_dir2(tree.c_str(), 0, &filled, &none), KXWU_BAD_ARG);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(texts(filled), std::vector<std::string>{"x"});
    kxwu_vallist_free(filled);
}

TEST_F(Kxwu, TextFilesChallengesAndVersions)
{
    const std::string out = dir_ + "/out.txt";
    val *lines = vallist_build("one", "two\n", nullptr);
    ASSERT_EQ(kxwu_write_txt_file(out.c_str(), 1, lines), 0);
    EXPECT_EQ(testutil::read_file(out), "one\ntwo\n");
    val *other = vallist_build("three", nullptr);
    EXPECT_EQ(kxwu_write_txt_file(out.c_str(), 1, other), KXWU_EXISTS);
    EXPECT_EQ(testutil::read_file(out), "one\ntwo\n");
    kxwu_vallist_free(lines);
    kxwu_vallist_free(other);
    // cksum's CRC, of nothing and of some bytes.
    std::string noise(70000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 131 + 7);
    for (const std::string &bytes : {std::string(), noise}) {
        const std::string f = put("challenge", bytes);
        uint32_t sum = 0;
        ASSERT_EQ(kxwu_ans_challenge(f.c_str(), &sum), 0);
        EXPECT_EQ(std::to_string(sum),
                  testproc::command_line("cksum < '" + f + "' | cut -d' ' -f1"));
    }
    uint32_t filled = 1;
    EXPECT_EQ(kxwu_ans_challenge(out.c_str(), &filled), KXWU_BAD_ARG);
    // The version after the tag, as strings and grep see the file.
    const std::string tag = std::string("@(") + "#) Release:";
    const std::string prog = put("prog", noise.substr(0, 5000) + std::string(3, '\0') + tag +
                                             "   1.2.3.4 build 7\n" + noise.substr(9, 3000));
    const std::string oracle = testproc::command_line("strings '" + prog + "' | grep -F '" + tag +
                                                      "' | head -1 | sed 's/^[^:]*: *//'");
    char version[64];
    uint32_t length = sizeof version;
    ASSERT_EQ(kxwu_get_binfile_vers(prog.c_str(), version, &length), 0);
    EXPECT_EQ(version, oracle);
    EXPECT_STREQ(version, "1.2.3.4 build 7");
    length = 5;
    EXPECT_EQ(kxwu_get_binfile_vers(prog.c_str(), version, &length), KXWU_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_STREQ(version, "");
    length = sizeof version;
    EXPECT_EQ(kxwu_get_binfile_vers(out.c_str(), version, &length), KXWU_NO_TAG);
    EXPECT_EQ(kxwu_get_binfile_vers((dir_ + "/none").c_str(), version, &length), KXWU_NO_PATH);
    // No temporary file is made for it, and nothing of the strings run stays open.
    EXPECT_EQ(testproc::command_line("ls '" + dir_ + "' | grep -c kxwutmp || true"), "0");
    const auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_fds();
    for (const std::string &file : {prog, out}) {
        length = sizeof version;
        kxwu_get_binfile_vers(file.c_str(), version, &length);
    }
    EXPECT_EQ(open_fds(), before);
}

// Programs are looked for in the system directories below the system root.
TEST_F(Kxwu, ProgramsAreFoundBelowTheSystemRoot)
{
    const std::string root = dir_ + "/root";
    std::filesystem::create_directories(root + "/usr/sbin");
    std::ofstream(root + "/usr/sbin/krixtool") << "#!/bin/sh\n";
    const std::string saved = qj_sysroot();
    qj_set_sysroot(root);
    char path[4096];
    const int found = kxwu_find_program("krixtool", path, sizeof path);
    const int host = kxwu_find_program("grep", path + 2048, 2048);
    qj_set_sysroot(saved);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(std::string(path), root + "/usr/sbin/krixtool");
    EXPECT_EQ(host, 0);  // the host's own is not under this root
}

// The execution daemon whose version describes this host is looked for
// under the system root, where a test puts its own.
TEST_F(Kxwu, SelfDescriptionReadsTheDaemonUnderTheSystemRoot)
{
    const std::string root = dir_ + "/root";
    std::filesystem::create_directories(root + "/usr/sbin");
    std::ofstream(root + "/usr/sbin/qvrexecd", std::ios::binary) << std::string(64, '\0') << "@("
                                                                 << "#) Release:   9.8.7 build 1\n";
    const std::string saved = qj_sysroot();
    qj_set_sysroot(root);
    attr *self = nullptr;
    const int rc = kxwu_desc_self(&self);
    qj_set_sysroot(saved);
    ASSERT_EQ(rc, KXWU_OK);
    const attr *version = attrlist_find(self, "Corvane version");
    ASSERT_NE(version, nullptr);
    ASSERT_NE(version->values, nullptr);
    EXPECT_STREQ(version->values->text, "9.8.7 build 1");
    attrlist_free(self);
}

TEST_F(Kxwu, SearchesLookUpsAndStartUpRecords)
{
    // The text crossing the first 1,024-byte block, then cut by the end.
    const std::string f = put("blocks", std::string(1020, 'x') + "NEEDLE rest of line\nnext");
    char buffer[64];
    EXPECT_EQ(find_string_in_file(f.c_str(), "NEEDLE", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "NEEDLE rest of line");
    EXPECT_EQ(find_string_in_file(f.c_str(), "NEEDLE", buffer, 8), 2);
    EXPECT_EQ(find_string_in_file(f.c_str(), "nextmore", buffer, sizeof buffer), 0);
    // Found in the first block, its line running on past it.
    const std::string runOn = std::string(3000, 'y');
    const std::string g = put("longline", "head TAG " + runOn + "\nrest");
    std::string line(4096, '\0');
    EXPECT_EQ(find_string_in_file(g.c_str(), "TAG", line.data(), line.size()), 1);
    EXPECT_EQ(std::string(line.c_str()), "TAG " + runOn);
    char path[4096];
    const int found = kxwu_find_program("grep", path, sizeof path);
    ASSERT_EQ(found, 1);
    EXPECT_STREQ(path, access("/bin/grep", F_OK) == 0 ? "/bin/grep" : "/usr/bin/grep");
    EXPECT_EQ(kxwu_find_program("grep", path, 4), 2);
    EXPECT_EQ(kxwu_find_program("no-such-program-here", path, sizeof path), 0);
    dll_init_t record{};
    char arg0[] = "front";
    char *argv[] = {arg0, nullptr};
    ASSERT_EQ(kxwu_dll_init_write(1, argv, 0, nullptr, &record), 0);
    EXPECT_EQ(kxwu_dll_init_read(&record), KXWU_NOT_BUILT);
    EXPECT_EQ(kxwu_dll_init_read(nullptr), KXWU_BAD_ARG);
    // A front end's record that lacks its start function or its debug level.
    int32_t frontDebug = 3;
    dll_init_t partial = record;
    partial.debug = &frontDebug;
    partial.qjinit = nullptr;
    EXPECT_EQ(kxwu_dll_init_read(&partial), KXWU_NOT_BUILT);
    partial = record;
    partial.qjinit = [](const char *, int, char **) {};
    partial.debug = nullptr;
    EXPECT_EQ(kxwu_dll_init_read(&partial), KXWU_NOT_BUILT);
    val *drives = nullptr, *types = nullptr;
    ASSERT_EQ(kxwu_list_drives(&drives, &types), 0);
    EXPECT_EQ(texts(drives), std::vector<std::string>{"/"});
    EXPECT_EQ(texts(types), std::vector<std::string>{"UNIX_ROOT_DIR"});
    kxwu_vallist_free(drives);
    kxwu_vallist_free(types);
    attr *head = nullptr, *tail = nullptr;
    val *values = vallist_build("v1", "v2", nullptr);
    kxwu_attrlist_append(&head, &tail, "first", values);
    kxwu_attrlist_append(&head, &tail, "second", nullptr);
    kxwu_vallist_free(values);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->name, "first");
    EXPECT_EQ(texts(head->values), (std::vector<std::string>{"v1", "v2"}));
    ASSERT_EQ(head->next, tail);
    EXPECT_STREQ(tail->name, "second");
    kxwu_attrlist_free(head);
    // Temporary names go to the application's tmp directory: the test's own.
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(dir_ + "/root");
    ASSERT_TRUE(std::filesystem::create_directories(dir_ + "/root/qvr/tmp"));
    char *temp = kxwu_get_temp_filename("kxwutmp.XXXXXX");
    qj_set_sysroot(saved_root);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(std::string(temp).rfind(dir_ + "/root/qvr/tmp/kxwutmp.", 0), 0u) << temp;
    EXPECT_EQ(std::string(temp).find("XXXXXX"), std::string::npos);
    EXPECT_NE(access(temp, F_OK), 0);
    kxwu_free(temp);
}

}  // namespace
