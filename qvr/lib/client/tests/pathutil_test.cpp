// Path utilities: remote paths from the mount table, ${name} substitution and text functions.
#include "qvr/lib/client/pathutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "testutil/testfiles.h"

namespace {

TEST(PathUtil, RemotePathFromTheMountTable)
{
    std::string root = testutil::make_real_temp_dir("rpath");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(system(("mkdir -p " + root + "/etc " + root + "/home/u1 " + root + "/mnt/s " + root +
                      "/data/x " + root + "/local " + root + "/twice")
                         .c_str()),
              0);
    {
        std::ofstream mtab(root + "/etc/mtab");
        mtab << "rootsrv:/exp / nfs rw 0 0\n"
             << "filer:/export/home " << root << "/home nfs rw 0 0\n"
             << "\\134\\134srv\\134share " << root << "/mnt/s cifs rw 0 0\n"  // \\srv\share
             << "nfs1:/a " << root << "/data nfs rw 0 0\n"
             << "nfs2:/b " << root << "/data/x nfs rw 0 0\n"
             << "/dev/sda1 " << root << "/local ext4 rw 0 0\n"
             << "first:/one " << root << "/twice nfs rw 0 0\n"
             << "second:/two " << root << "/twice nfs rw 0 0\n";
    }
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(root);
    const struct {
        std::string path;
        const char *host;  // absent: not remote
        const char *remote;
    } cases[] = {
        {root + "/home/u1/new/file", "filer", "/export/home/u1/new/file"},
        {root + "/mnt/s/x", "srv", "share/x"},
        {root + "/data/x/f", "nfs2", "/b/f"},
        {root + "/data/y", "nfs1", "/a/y"},
        {root + "/twice/f", "second", "/two/f"},
        {"/nonexistent-rpath-dir/file", "rootsrv", "/exp/nonexistent-rpath-dir/file"},
        {root + "/local/f", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char *path = const_cast<char *>(c.path.c_str());
        char *host = nullptr;
        int rc = qvr_rpath(&path, &host, static_cast<int>(&c - cases) % 3);
        EXPECT_EQ(rc, c.host ? 1 : 0) << c.path;
        if (rc == 1 && c.host) {
            EXPECT_STREQ(host, c.host) << c.path;
            EXPECT_STREQ(path, c.remote) << c.path;
            free(path);
            free(host);
        } else {
            EXPECT_EQ(path, c.path.c_str()) << "path left alone";
        }
    }
    std::string gone = root + "/etc/mtab";
    std::remove(gone.c_str());
    char *path = const_cast<char *>("/home/u1");
    char *host = nullptr;
    EXPECT_EQ(qvr_rpath(&path, &host, 0), 0);
    qj_set_sysroot(saved_root);
    testutil::remove_tree(root);
}

TEST(PathUtil, VariableSubstitution)
{
    attr *vars = attrlist_build("HOME", "/u", nullptr, "a}b", "V", nullptr, "none", nullptr,
                                nullptr);
    const std::string long_name(65, 'n');
    const struct {
        std::string text;
        int code;
        const char *result;  // absent: not checked
    } cases[] = {
        {"${HOME}/x", 5, "/u/x"},
        {"${home}/x", 5, "/u/x"},
        {"\\${HOME}", 8, "${HOME}"},
        {"${a\\}b}", 2, "V"},
        {"a${missing}b${none}c", 4, "abc"},
        {"${x", -1, nullptr},
        {"${" + long_name + "}", -2, nullptr},
        {"${" + long_name.substr(1) + "}", 1, ""},
        {"plain", 6, "plain"},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_EQ(qvr_sub_str_vars(c.text.c_str(), vars, buf, sizeof buf), c.code) << c.text;
        if (c.result) {
            EXPECT_STREQ(buf, c.result) << c.text;
        }
    }
    EXPECT_EQ(qvr_sub_str_vars(nullptr, vars, nullptr, 0), 0);

    char small[3];
    int code = qvr_sub_str_vars("abcd", nullptr, small, sizeof small);
    EXPECT_EQ(code, 5);
    EXPECT_STREQ(qvr_sub_str_vars_error_mlit(code, sizeof small),
                 "98474:Result too large for buffer");
    attrlist_free(vars);
}

TEST(PathUtil, SubstitutionMessages)
{
    const struct {
        int code;
        size_t size;
        const char *mlit;
    } cases[] = {
        {-4, 10, "946:Unknown error code"},
        {-3, 10, "98473:Result too large"},
        {-2, 10, "98472:Variable name too long"},
        {-1, 10, "98471:Unterminated variable name"},
        {11, 10, "98474:Result too large for buffer"},
        {10, 10, nullptr},
        {0, 10, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = qvr_sub_str_vars_error_mlit(c.code, c.size);
        EXPECT_STREQ(got, c.mlit) << c.code;
    }
}

TEST(PathUtil, TextFunctions)
{
    char buf[4];
    EXPECT_EQ(qvr_fsname_from_resname("a:b:c", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "a!b");
    EXPECT_EQ(qvr_fsname_from_resname("a:b:c", nullptr, 0), 5u);
    char big[16];
    EXPECT_EQ(qvr_fsname_from_resname("x:y", big, sizeof big), 3u);
    EXPECT_STREQ(big, "x!y");

    const struct {
        const char *text;
        const char *key;  // absent: answers 0
        const char *value;
    } kv[] = {
        {"port = 7937 ", "port", "7937 "},
        {"a=b=c", "a", "b=c"},
        {"  =x", " ", "x"},
        {"=x", nullptr, nullptr},
        {"key=  ", nullptr, nullptr},
        {"novalue", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : kv) {
        char *key = nullptr, *value = nullptr;
        int rc = get_keyvalue(c.text, &key, &value);
        EXPECT_EQ(rc, c.key ? 1 : 0) << (c.text ? c.text : "null");
        if (rc) {
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(key, nullptr);
        }
        free(key);
        free(value);
    }

    const struct {
        const char *pattern;
        const char *text;
        int match;
    } wild[] = {
        {"ab*ba", "aba", 0}, {"ab*ba", "abba", 1}, {"AB*", "abc", 1},     {"*.log", "x.LOG", 1},
        {"abc", "ABC", 1},   {"abc", "abcd", 0},   {"a*b*c", "aXb*c", 1}, {"a*b*c", "aXbYc", 0},
        {"*", "", 1},        {nullptr, "x", 0},
    };
    for (const auto &c : wild)
        EXPECT_EQ(match_string_with_wildcard(c.pattern, c.text), c.match)
            << (c.pattern ? c.pattern : "null") << " ~ " << c.text;
    EXPECT_EQ(cifs_connect(), 0);
}

}  // namespace
