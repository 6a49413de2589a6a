// The SBT library's application key, the module's for its id, against the stand-in's credential service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "oracle/qxora_appkey.h"
#include "oracle/qxora_auth.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "testutil/fresh_process.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

const unsigned char Builtin[32] = {};
const unsigned char Deployed[32] = {5, 1, 8, 2, 9, 9, 3, 0, 4, 6, 2, 7, 1, 1, 8, 3,
                                    0, 6, 4, 2, 9, 5, 7, 3, 8, 0, 2, 6, 4, 1, 3, 9};

// The key is raw bytes, so the length is given: a zero byte, such as the eighth of Deployed, would
// otherwise end the copy. Comparing strings also checks the content of two keys and not their
// addresses.
std::string bytes(const unsigned char *key)
{
    return std::string(reinterpret_cast<const char *>(key), 32);
}

TEST(QxoraAppKey, TheModulesKeyForTheLibrarysIdReachesTheServer)
{
    const struct {
        const char *what;
        const unsigned char *server_key, *set;
        bool accepted;
    } cases[] = {
        {"built-in key", Builtin, Builtin, true},
        {"deployed key set for the module", Deployed, Deployed, true},
        {"built-in key, server holds the deployed one", Deployed, Builtin, false},
    };
    // Each row sets one key on the client side and gives the server another or the same one; the
    // login is to succeed just when the two are equal.
    for (const auto &c : cases) {
        ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, c.set), 0);
        int32_t appid = 0;
        const unsigned char *key = nullptr;
        qxora_get_appid_key(&appid, &key);
        ASSERT_EQ(appid, 56);
        EXPECT_EQ(bytes(key), bytes(c.set)) << c.what;

        resdbt::StandIn server;
        // The server's key goes in as 32 raw bytes before the start, in a file named after the id
        // asserted above.
        ASSERT_TRUE(server.proc.write_file("appkey.56", bytes(c.server_key)));
        ASSERT_TRUE(server.proc.start({}, 0)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        ASSERT_EQ(qxora_sbt_authinit(nullptr), 56);
        attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                                 nullptr, "ONC version number", "2", nullptr, nullptr);
        resdb *db = nullptr;
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        // A refusal may show at the connection or only at the first query, so both results land in
        // err and the check below covers either. The database is closed only on the path where the
        // connection gave one.
        if (!err) {
            attr *q = attrlist_build("type", "QVR client", nullptr, nullptr);
            reslist *found = nullptr;
            err = resdb_query(db, q, nullptr, RAP_ALL_IDS, &found);
            attrlist_free(q);
            reslist_free(found);
            msg_free(db->ops->close(db));
        }
        EXPECT_EQ(err == nullptr, c.accepted) << c.what << ": " << resdbt::text_of(err);
        msg_free(err);
    }
    // The key set in the loop outlives it, so the built-in one is put back for tests that run
    // later in this process.
    ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, Builtin), 0);
}

// Two lower-case digits a byte, high half first: 5 gives "05" and 0xa0 gives "a0", 64 digits in
// all.
std::string hex(const unsigned char *key)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i)
        out += std::string{d[key[i] >> 4], d[key[i] & 15]};
    return out;
}

// Whichever of the library's keys is asked for first, the deployment's key
// file has been read by then: each row runs in a child that has read nothing.
TEST(QxoraAppKey, TheFirstKeyAskedForIsTheDeployedOne)
{
    // A forked child inherits its parent's memory, so this process must not ask for a key before
    // the forks below; a key already read here would reach both rows.
    if (!testutil::in_fresh_process())
        return;
    // Bytes 0xa0 to 0xbf, none of which occurs in Deployed, so a mix-up of the two keys can't
    // pass.
    unsigned char fallback[32];
    for (int i = 0; i < 32; ++i)
        fallback[i] = static_cast<unsigned char>(0xa0 + i);
    const std::string dir = testutil::make_temp_dir("qxoraappkey");
    const std::string path = dir + "/keys";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "56 %s\n1 %s\n", hex(Deployed).c_str(), hex(fallback).c_str());
    ASSERT_EQ(fclose(f), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const struct {
        const char *what;
        bool fallback_first;
        const unsigned char *want;
    } rows[] = {{"the library's id", false, Deployed}, {"the fall-back id", true, fallback}};
    for (const auto &row : rows) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child alone, which leaves the parent's environment as it was for the next
            // row.
            setenv("QVR_APPKEY_FILE", path.c_str(), 1);
            const unsigned char *key = nullptr;
            if (row.fallback_first) {
                key = qxora_get_fallback_key();
            } else {
                int32_t appid = 0;
                qxora_get_appid_key(&appid, &key);
            }
            // The verdict travels as the exit status, 1 for a missing or a wrong key. _exit skips
            // the exit handlers and stdio buffers copied from the parent.
            _exit(key && bytes(key) == bytes(row.want) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.what;
    }
    testutil::remove_tree(dir);
}

}  // namespace
