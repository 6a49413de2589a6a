// The module's application identities against the stand-in server's credential service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "testutil/fresh_process.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

const unsigned char Zero[KRIX_MODULE_APPKEY_SIZE] = {};
// Every hexadecimal digit, letters too, appears in its text.
const unsigned char Deployed[KRIX_MODULE_APPKEY_SIZE] = {0x07, 0x3a, 0xb1, 0x9c, 0x4d, 0xe4, 0x2f,
                                                         0x8a, 0x6b, 0x0c, 0x5d, 0x5e, 0x1f, 0x39,
                                                         0x72, 0x28, 0x86, 0x41, 0x03, 0x57, 0x92,
                                                         0x46, 0x81, 0xfe, 0xdc, 0xba, 0x98, 0x76,
                                                         0x54, 0x32, 0x10, 0xaf};

std::string bytes(const unsigned char *key)
{
    return std::string(reinterpret_cast<const char *>(key), KRIX_MODULE_APPKEY_SIZE);
}

// A query of the server's resources, authenticated as the module: absent
// when the server's credential service accepted the module's key.
errinfo *query_as_module()
{
    krix_auth_as_module();
    attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                             nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(b, 1, 0, &db);
    attrlist_free(b);
    if (err)
        return err;
    attr *q = attrlist_build("type", "QVR client", nullptr, nullptr);
    reslist *found = nullptr;
    err = resdb_query(db, q, nullptr, RAP_ALL_IDS, &found);
    attrlist_free(q);
    reslist_free(found);
    if (errinfo *c = db->ops->close(db))
        msg_free(c);
    return err;
}

TEST(KrixAppId, TheKeySetReachesTheServersCheckAndTheDefaultStillWorks)
{
    const struct {
        const char *what;
        const unsigned char *server_key;  // what the server holds for 56
        const unsigned char *set;         // absent: the built-in key
        bool accepted;
    } cases[] = {
        {"built-in key, server holds it", Zero, nullptr, true},
        {"built-in key, server holds another", Deployed, nullptr, false},
        {"deployed key set", Deployed, Deployed, true},
        {"deployed key set, server holds the built-in one", Zero, Deployed, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, c.set ? c.set : Zero), 0);
        EXPECT_EQ(bytes(krix_module_appkey()), bytes(c.set ? c.set : Zero)) << c.what;
        resdbt::StandIn server;
        ASSERT_TRUE(server.proc.write_file("appkey.56", bytes(c.server_key)));
        ASSERT_TRUE(server.proc.start({}, 0)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        errinfo *err = query_as_module();
        EXPECT_EQ(err == nullptr, c.accepted) << c.what << ": " << resdbt::text_of(err);
        msg_free(err);
    }
    ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, Zero), 0);
}

TEST(KrixAppId, OnlyKnownIdsHaveKeys)
{
    for (int32_t id : {1, 16, 18, 19, 20, 21, 35, 56, 60}) {
        ASSERT_NE(krix_app_key(id), nullptr) << id;
        EXPECT_EQ(bytes(krix_app_key(id)), bytes(Zero)) << id << ": the built-in key";
    }
    for (int32_t id : {0, 43, 57, -1})
        EXPECT_EQ(krix_app_key(id), nullptr) << id;
    EXPECT_EQ(krix_set_app_key(57, Deployed), -1);
    EXPECT_EQ(krix_set_app_key(KRIX_MODULE_APPID, nullptr), -1);
    // A key is the id's own: setting 60 leaves 56 alone.
    ASSERT_EQ(krix_set_app_key(60, Deployed), 0);
    EXPECT_EQ(bytes(krix_app_key(60)), bytes(Deployed));
    EXPECT_EQ(bytes(krix_app_key(56)), bytes(Zero));
    ASSERT_EQ(krix_set_app_key(60, Zero), 0);
}

bool put(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string hex(const unsigned char *key)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < KRIX_MODULE_APPKEY_SIZE; ++i)
        out += std::string{d[key[i] >> 4], d[key[i] & 15]};
    return out;
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The deployment's key file: only a private file of known ids and whole keys
// changes anything, and a refusal never shows a key.
TEST(KrixAppId, TheKeyFileIsReadOnlyWhenPrivateAndWhole)
{
    const std::string dir = testutil::make_temp_dir("appkeys");
    const std::string good = "# deployment keys\n56 " + hex(Deployed) + "\n\n60 " + hex(Deployed) +
                             "  # the MySQL build\n";
    const struct {
        const char *what;
        std::string text;
        mode_t mode;
        int result;
    } cases[] = {
        {"readable by the group", good, 0640, -1},
        {"an unknown id", "57 " + hex(Deployed) + "\n", 0600, -1},
        {"a short key", "56 " + hex(Deployed).substr(2) + "\n", 0600, -1},
        {"not hexadecimal", "56 " + std::string(64, 'g') + "\n", 0600, -1},
        {"a word after the key", "56 " + hex(Deployed) + " extra\n", 0600, -1},
        {"a good line before a bad one", "60 " + hex(Deployed) + "\n56\n", 0600, -1},
        {"private and whole", good, 0600, 0},
        {"in capitals", upper(good), 0600, 0},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/keys";
        unlink(path.c_str());
        ASSERT_TRUE(put(path, c.text));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            EXPECT_EQ(krix_load_app_keys(path.c_str()), c.result) << c.what;
        });
        EXPECT_EQ(said.find(hex(Deployed).substr(0, 16)), std::string::npos) << said;
        const unsigned char *want = c.result == 0 ? Deployed : Zero;
        EXPECT_EQ(bytes(krix_app_key(56)), bytes(want)) << c.what;
        EXPECT_EQ(bytes(krix_app_key(60)), bytes(want)) << c.what;
    }
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink((dir + "/keys").c_str(), link.c_str()), 0);
    EXPECT_EQ(krix_load_app_keys(link.c_str()), -1) << "a link is not followed";
    EXPECT_EQ(krix_load_app_keys((dir + "/none").c_str()), -1);
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        EXPECT_EQ(krix_load_app_keys(dir.c_str()), -1) << "a directory is not a key file";
    });
    EXPECT_NE(said.find("is not used: it is not a regular file."), std::string::npos) << said;
    // A private regular file whose every read fails.
    EXPECT_EQ(krix_load_app_keys("/proc/self/mem"), -1) << "a read error is not an empty file";
    ASSERT_EQ(krix_set_app_key(56, Zero), 0);
    ASSERT_EQ(krix_set_app_key(60, Zero), 0);
    testutil::remove_tree(dir);
}

// QVR_APPKEY_FILE is read once, when a key is first used to authenticate;
// a key set by the program afterwards stands.
TEST(KrixAppId, TheSettingIsReadAtTheFirstAuthentication)
{
    if (!testutil::in_fresh_process())
        return;
    const std::string dir = testutil::make_temp_dir("appkeyenv");
    const std::string path = dir + "/keys";
    ASSERT_TRUE(put(path, "56 " + hex(Deployed) + "\n"));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QVR_APPKEY_FILE", path.c_str(), 1);
        int failed = bytes(krix_app_key(56)) != bytes(Zero);
        krix_auth_as_module();
        failed |= (bytes(krix_module_appkey()) != bytes(Deployed)) << 1;
        krix_set_app_key(56, Zero);
        krix_app_keys_load();
        failed |= (bytes(krix_module_appkey()) != bytes(Zero)) << 2;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded early, 2: not loaded, 4: reloaded";

    // A key the program sets before the first authentication is not overwritten by the file.
    const pid_t early = fork();
    ASSERT_GE(early, 0);
    if (early == 0) {
        setenv("QVR_APPKEY_FILE", path.c_str(), 1);
        unsigned char own[KRIX_MODULE_APPKEY_SIZE];
        for (int i = 0; i < KRIX_MODULE_APPKEY_SIZE; ++i)
            own[i] = static_cast<unsigned char>(0xa0 + i);
        krix_set_app_key(56, own);
        krix_auth_as_module();
        _exit(bytes(krix_module_appkey()) != bytes(own));
    }
    ASSERT_EQ(waitpid(early, &status, 0), early);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file overwrote the key the program set";
    testutil::remove_tree(dir);
}

}  // namespace
