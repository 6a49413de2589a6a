// The piece lists, keys, connect-file scan, delete scripts and the
// removed-pieces file of the backup-piece tree, without a server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "messages/attrlist.h"
#include "oracle/tools/qxora_bp.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

int msgnum_of(tqv_error_t err)
{
    const int n = err && err->err ? static_cast<int>(err->err->structext.id) : 0;
    tqv_error_destroy(err);
    return n;
}

std::vector<std::string> names(const qxora_backup_piece_t *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(std::string(list->name) + "@" + std::to_string(list->save_time));
    return out;
}

tqv_error_t add(qxora_backup_piece_t **list, const char *name, int64_t t)
{
    qxora_backup_piece_t *p = qxora_create_backup_piece(name, t);
    tqv_error_t err = qxora_add_backup_piece(list, p);
    qxora_destroy_backup_pieces(p);
    return err;
}

// Sorted by bytes, a name once, every "<Unknown>" kept in its order.
TEST(BackupPieceList, SortedUniqueExceptUnknown)
{
    qxora_backup_piece_t *list = nullptr;
    EXPECT_EQ(add(&list, "b", 2), nullptr);
    EXPECT_EQ(add(&list, "a", 1), nullptr);
    EXPECT_EQ(add(&list, "C", 3), nullptr);
    EXPECT_EQ(msgnum_of(add(&list, "b", 9)), 24294);
    EXPECT_EQ(add(&list, "<Unknown>", 7), nullptr);
    EXPECT_EQ(add(&list, "<Unknown>", 5), nullptr);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"<Unknown>@7", "<Unknown>@5", "C@3", "a@1", "b@2"}));
    qxora_backup_piece_t probe{};
    probe.name = const_cast<char *>("a");
    probe.save_time = 1;
    EXPECT_NE(qxora_find_backup_piece(list, &probe), nullptr);
    probe.save_time = 2;
    EXPECT_EQ(qxora_find_backup_piece(list, &probe), nullptr);
    EXPECT_EQ(msgnum_of(qxora_add_backup_piece(nullptr, &probe)), 24292);
    // Nothing to copy: no piece, or one without a name.
    EXPECT_EQ(qxora_dup_backup_piece(nullptr), nullptr);
    qxora_backup_piece_t unnamed{};
    EXPECT_EQ(qxora_dup_backup_piece(&unnamed), nullptr);
    qxora_destroy_backup_pieces(list);
}

class TreeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxorabp");
        saved = qj_sysroot();
        qj_set_sysroot(dir + "/root");
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
        root = qxora_create_backup_piece_tree(nullptr);
        root->server = strdup("srv");
        root->client = strdup("cli");
    }
    void TearDown() override
    {
        qxora_destroy_backup_piece_tree(root);
        qj_set_sysroot(saved);
        testutil::remove_tree(dir);
    }
    qxora_bp_tree_t *child(const char *sid, const std::vector<std::string> &pieces)
    {
        qxora_bp_key_t key{};
        key.sid = strdup(sid);
        key.oracle_home = strdup("/h");
        key.connect_file = strdup((dir + "/connect").c_str());
        auto *n = static_cast<qxora_bp_tree_t *>(calloc(1, sizeof(qxora_bp_tree_t)));
        n->key = key;
        int64_t t = 100;
        for (const std::string &p : pieces)
            EXPECT_EQ(add(&n->pieces, p.c_str(), t++), nullptr);
        n->next = root->next;
        root->next = n;
        return n;
    }
    std::string dir, saved;
    qxora_bp_tree_t *root = nullptr;
};

// Only a non-blank line naming a catalogue leaves "nocatalog" out.
TEST_F(TreeFiles, ConnectFileDecidesNocatalog)
{
    struct Row {
        const char *text;
        int nocatalog;
    } const rows[] = {{"connect target /\n", 1},
                      {"\n   \nconnect target sys/x@orcl\n", 1},
                      {"connect target /\nconnect catalog rman/x@rcat\n", 0},
                      {"connect target / nocatalog\n", 0},
                      {"connect rcvcat rman/x@rcat\n", 0},
                      {"connect target /\nCONNECT CATALOG r/x\n", 1}};
    for (const Row &row : rows) {
        std::ofstream(dir + "/connect") << row.text;
        int nocat = -1;
        EXPECT_EQ(qxora_check_connect_strings((dir + "/connect").c_str(), &nocat), nullptr);
        EXPECT_EQ(nocat, row.nocatalog) << row.text;
    }
    int nocat = -1;
    EXPECT_EQ(msgnum_of(qxora_check_connect_strings((dir + "/none").c_str(), &nocat)), 31656);
    EXPECT_EQ(msgnum_of(qxora_check_connect_strings("", &nocat)), 24323);
}

// A key needs SID, home and connect file; an empty value counts as absent.
TEST_F(TreeFiles, KeyFieldsAndEquality)
{
    struct Row {
        const char *sid, *home, *connect;
        int msg;
    } const rows[] = {{"orcl", "/h", "/c", 0},
                      {"", "/h", "/c", 24332},
                      {"orcl", "", "/c", 24333},
                      {"orcl", "/h", "", 24334}};
    for (const Row &row : rows) {
        attr *entries = nullptr;
        attrlist_add(&entries, "QVR_ORACLE_SID", row.sid);
        attrlist_add(&entries, "QVR_ORACLE_HOME", row.home);
        attrlist_add(&entries, "QVR_ORACLE_CONNECT_FILE", row.connect);
        qxora_resource_t res{};
        res.type = QXORA_RES_SID;
        res.entries = entries;
        qxora_bp_key_t key{};
        tqv_error_t err = qxora_create_key(root, &res, &key);
        EXPECT_EQ(msgnum_of(err), row.msg) << row.sid << row.home << row.connect;
        if (!row.msg) {
            qxora_bp_key_t other{};
            qxora_dup_key(key, &other);
            EXPECT_TRUE(qxora_bp_keys_equal(key, other));
            free(other.tns_admin);
            other.tns_admin = strdup("/tns");
            EXPECT_FALSE(qxora_bp_keys_equal(key, other));
            qxora_destroy_key(&other);
        }
        qxora_destroy_key(&key);
        attrlist_free(entries);
    }
    EXPECT_EQ(msgnum_of(qxora_create_key(root, nullptr, nullptr)), 24640);
}

// The script has the include, the channel, one change per sendable name
// in name order and the release; a name RMAN would misread is left out.
TEST_F(TreeFiles, DeleteScriptLeavesOutUnquotableNames)
{
    qxora_bp_tree_t *n = child("orcl", {"p2", "p1", "it's", "line\nbreak"});
    n->rman = qxora_RMAN_new(nullptr);
    ASSERT_EQ(qxora_create_RMAN_script_for_backup_piece_tree_node(root, n), nullptr);
    std::string text;
    for (auto *e = n->rman->script->elements; e; e = e->next)
        text += e->text;
    EXPECT_EQ(text, "@" + dir + "/connect \nallocate channel for delete type 'sbt_tape';\n" +
                        "change proxy 'p1' delete;\nchange proxy 'p2' delete;\nrelease channel;\n");
}

// Names match in any letter case; only a newline is dropped, so a last
// line without one still names its piece whole; the file goes away.
TEST_F(TreeFiles, RemovedFileMatchesAnyCaseAndKeepsAnUnterminatedLastLine)
{
    qxora_bp_tree_t *n = child("orcl", {"piece_a", "piece_b", "piece_c"});
    const std::string file = std::string(find_qvrapps_tmpdir().shown()) + "/qxora_bp_orcl_1";
    n->removed_file = strdup(file.c_str());
    std::ofstream(file) << "PIECE_A\n\npiece_c";
    qxora_backup_piece_t *removed = nullptr;
    ASSERT_EQ(qxora_get_removed_backup_pieces(root, n, &removed), nullptr);
    EXPECT_EQ(names(removed), (std::vector<std::string>{"piece_a@100", "piece_c@102"}));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    qxora_destroy_backup_pieces(removed);
    // A file that is not there adds nothing and is an error.
    n->removed_file = strdup(file.c_str());
    removed = nullptr;
    EXPECT_NE(msgnum_of(qxora_get_removed_backup_pieces(root, n, &removed)), 0);
    EXPECT_EQ(removed, nullptr);
}

// The SID is a file-name part: one that leaves the directory gets no run,
// and its pieces all fail, while the other node still runs.
TEST_F(TreeFiles, ASidThatIsNoFileNamePartRunsNothing)
{
    for (const char *bad : {"../x", "a/b", "..", "", "a\nb"})
        EXPECT_FALSE(qxora_bp_safe_name_part(bad)) << bad;
    EXPECT_TRUE(qxora_bp_safe_name_part("orcl"));
    root->index = tqv_index_create(nullptr, "srv", "cli", 25, 0);
    root->res_file = qxora_create_res_file(nullptr);
    child("../../etc/x", {"p9"});
    std::ofstream(dir + "/connect") << "connect target /\n";
    qxora_backup_piece_t *removed = nullptr, *failed = nullptr;
    ASSERT_EQ(qxora_backup_piece_tree_do_removal(root, &removed, &failed), nullptr);
    EXPECT_EQ(removed, nullptr);
    EXPECT_EQ(names(failed), (std::vector<std::string>{"p9@100"}));
    qxora_destroy_backup_pieces(failed);
}

}  // namespace
