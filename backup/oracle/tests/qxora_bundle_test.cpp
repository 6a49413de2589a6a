// Backup-set queries and bundles over a target database the stand-in
// libclntsh.so plays from a model of RMAN's backup views.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/oracle_statements.h"
#include "backup/oracle/admin/qxora_bundle.h"
#include "backup/oracle/admin/qxora_orcl.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "testutil/testfiles.h"

namespace {

using namespace oratest;
const char SEED_FILES[] =
    "select \t\tdf.file# \tfrom \t\tv$containers con, v$datafile df \twhere "
    "\t\tcon.con_id='2' and \t\tcon.con_id = df.con_id \torder by con.con_id, df.file#";
const char SEED_LEVEL0[] =
    "select \t\t\t\tv$backup_datafile.set_count, \t\t\t\tv$backup_datafile.set_stamp, "
    "\t\t\t\tv$datafile.file# \t\t\tfrom \t\t\t\tv$backup_datafile, \t\t\t\tv$datafile "
    "\t\t\twhere \t\t\t\tv$backup_datafile.incremental_level=0 and "
    "\t\t\t\tv$backup_datafile.file#=v$datafile.file# (+) and \t\t\t\tv$datafile.file#=%d "
    "\t\t\torder by v$backup_datafile.set_stamp desc \t\t\tfetch first 1 row only";
const char SEED_PIECE[] =
    "select \t\t\t\tv$backup_piece.handle, \t\t\t\tv$backup_piece.set_stamp, "
    "\t\t\t\tv$backup_piece.set_count, \t\t\t\tv$backup_piece.device_type, "
    "\t\t\t\tv$backup_piece.recid, \t\t\t\tv$backup_piece.status, \t\t\t\tv$backup_piece.tag, "
    "\t\t\t\tv$backup_piece.piece#, \t\t\t\tv$backup_piece.copy# \t\t\tfrom "
    "\t\t\t\tv$backup_piece \t\t\twhere \t\t\t\tv$backup_piece.set_stamp='%d' and "
    "\t\t\t\tv$backup_piece.set_count='%d' and \t\t\t\tv$backup_piece.device_type!='DISK' "
    "and \t\t\t\tv$backup_piece.status!='D'";

std::string fmt(const char *format, int a, int b)
{
    char buf[4096];
    snprintf(buf, sizeof buf, format, a, b);
    return buf;
}
std::string fmt(const char *format, int a, int b, int c, int d)
{
    char buf[4096];
    snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

struct Piece {
    std::string handle;
    int stamp, count, copy, con_id;
};
struct Set {
    int stamp, count, recid;
    std::string type;
    int level;
};
struct Datafile {
    int recid, stamp, file, level;
    long creation, checkpoint, incremental;
    std::string name;
    int con_id, set_stamp, set_count;
};

// RMAN's backup views as rows: each statement's answer written to the
// stand-in's fixture.
struct Views {
    std::vector<Piece> pieces;
    std::vector<Set> sets;
    std::vector<Datafile> files;
    std::vector<std::pair<int, int>> spfiles;  // keys of sets holding an spfile
    std::vector<int> seed_files;

    std::string fixture() const
    {
        std::ostringstream out;
        for (const Piece &p : pieces)
            out << "stmt " << PIECE_BY_NAME << "\nbinds " << p.handle << "\nrow " << p.handle
                << "\t" << p.stamp << "\t" << p.count << "\tSBT_TAPE\t" << p.stamp + p.copy
                << "\tA\tTAG1\t1\t" << p.copy << "\n";
        out << "stmt " << PIECE_BY_NAME << "\n";  // any other handle: no row
        for (const Set &s : sets) {
            out << "stmt " << fmt(SET_BY_KEY, s.stamp, s.count) << "\nrow " << s.recid << "\t"
                << s.type << "\t" << s.level << "\tSBT_TAPE\n";
            out << "stmt " << fmt(PIECES_BY_KEY, s.stamp, s.count) << "\n";
            for (const Piece &p : pieces)
                if (p.stamp == s.stamp && p.count == s.count)
                    out << "row " << p.handle << "\t" << p.stamp << "\t" << p.count
                        << "\tSBT_TAPE\t" << p.stamp + p.copy << "\tA\tTAG1\t1\t" << p.copy << "\t"
                        << p.con_id << "\n";
            out << "stmt " << fmt(DATAFILES_BY_KEY, s.stamp, s.count) << "\n";
            for (const Datafile &f : files)
                if (f.set_stamp == s.stamp && f.set_count == s.count)
                    out << "row " << f.recid << "\t" << f.stamp << "\t" << f.file << "\t" << f.level
                        << "\t" << f.creation << "\t" << f.checkpoint << "\t" << f.incremental
                        << "\t2024-03-05 10:00:00\t" << f.name << "\t" << f.con_id << "\n";
            out << "stmt " << fmt(SPFILE_BY_KEY, s.stamp, s.count) << "\n";
            for (auto k : spfiles)
                if (k == std::pair{s.stamp, s.count})
                    out << "row 5\t" << s.stamp + 5 << "\n";
            out << "stmt " << fmt(CONTROLFILE_BY_KEY, s.stamp, s.count) << "\n";
        }
        // A datafile's chain: the backups of the same file, itself first.
        for (const Datafile &f : files) {
            out << "stmt " << fmt(CHAIN, f.stamp, f.recid, f.stamp, f.recid) << "\n";
            auto row = [&](const Datafile &g) {
                out << "row " << g.recid << "\t" << g.stamp << "\t" << g.file << "\t" << g.set_stamp
                    << "\t" << g.set_count << "\t" << g.level << "\t" << g.creation << "\t"
                    << g.checkpoint << "\t" << g.incremental << "\t2024-03-05 10:00:00\n";
            };
            row(f);
            for (const Datafile &g : files)
                if (g.file == f.file && &g != &f)
                    row(g);
        }
        out << "stmt " << SEED_FILES << "\n";
        for (int n : seed_files) {
            out << "row " << n << "\n";
            for (const Datafile &f : files)
                if (f.file == n && f.level == 0) {
                    char buf[4096];
                    snprintf(buf, sizeof buf, SEED_LEVEL0, n);
                    out << "stmt " << buf << "\nrow " << f.set_count << "\t" << f.set_stamp << "\t"
                        << n << "\n";
                    out << "stmt " << fmt(SEED_PIECE, f.set_stamp, f.set_count) << "\n";
                    for (const Piece &p : pieces)
                        if (p.stamp == f.set_stamp && p.count == f.set_count)
                            out << "row " << p.handle << "\t" << p.stamp << "\t" << p.count
                                << "\tSBT_TAPE\t1\tA\tTAG1\t1\t" << p.copy << "\n";
                }
        }
        return out.str();
    }
};

// A level-0 set A of files 1 and 2, the level-1 set B taken against it and
// an archived-log set C, each piece written as copies 1 and 2.
Views chain_and_logs()
{
    Views v;
    v.sets = {{100, 1, 10, "D", 0}, {200, 2, 20, "I", 1}, {300, 3, 30, "L", 0}};
    v.pieces = {{"p'1", 100, 1, 1, 0},  {"a-c2", 100, 1, 2, 0}, {"b-c1", 200, 2, 1, 0},
                {"b-c2", 200, 2, 2, 0}, {"c-c1", 300, 3, 1, 0}, {"c-c2", 300, 3, 2, 0}};
    v.files = {{11, 1000, 1, 0, 10, 500, 0, "/u01/system01.dbf", 0, 100, 1},
               {12, 1001, 2, 0, 20, 500, 0, "/u01/users01.dbf", 0, 100, 1},
               {21, 2000, 1, 1, 10, 800, 500, "/u01/system01.dbf", 0, 200, 2},
               {22, 2001, 2, 1, 20, 800, 500, "/u01/users01.dbf", 0, 200, 2}};
    return v;
}

// One line per bundle: its number, then each set with anyincr and pieces.
std::string summary(const backup_bundle_t *b)
{
    std::string out;
    for (; b; b = b->next) {
        out += std::to_string(b->number) + ":";
        for (const backup_set_t *s = b->sets; s; s = s->next) {
            out += " " + std::to_string(s->set_stamp) + "/" + std::to_string(s->set_count) +
                   (s->anyincr ? "+" : "") + "[";
            for (const backup_piece_t *p = s->bp_list; p; p = p->next)
                out += std::string(p->handle) + (p->next ? "," : "");
            out += "]";
        }
        out += "\n";
    }
    return out;
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxbundle");
        ASSERT_FALSE(dir.empty());
        fixture = dir + "/fixture";
        log = dir + "/calls.log";
        setenv("FAKEOCI_FIXTURE", fixture.c_str(), 1);
        setenv("FAKEOCI_LOG", log.c_str(), 1);
        unsetenv("QVR_OCI_LIBRARY");
        ctx = qxora_orcl_create(nullptr);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { qxora_orcl_destroy(ctx); }
    void connect(const Views &v)
    {
        std::ofstream(fixture) << v.fixture();
        tqv_error_t err = qxora_orcl_connect(ctx, FAKEOCI_FULL_HOME, "rman", "secret", "ORCL",
                                             OCI_DATABASE_AUTHENTICATION);
        ASSERT_EQ(err, nullptr);
    }
    // The bundles of the handles, as a summary; "error <code>" on failure.
    std::string bundles_of(const std::vector<std::string> &handles, val **list_out = nullptr)
    {
        val *list = nullptr;
        for (const auto &h : handles)
            vallist_add(&list, h.c_str());
        backup_bundle_t *bundles = nullptr;
        tqv_error_t err = qxora_orcl_backup_piece_bundle_create(ctx, list, &bundles);
        std::string out;
        if (err) {
            out = "error " + std::to_string(err->code);
            tqv_error_destroy(err);
            EXPECT_EQ(bundles, nullptr);
        } else {
            out = summary(bundles);
        }
        qxora_orcl_free_bundles(bundles);
        if (list_out)
            *list_out = list;
        else
            vallist_free(list);
        return out;
    }

    std::string dir, fixture, log;
    qxora_orcl_ctx *ctx = nullptr;
};

TEST_F(BundleTest, ChainAndArchivedLogGiveTwoBundlesSplitPerCopy)
{
    connect(chain_and_logs());
    // Bundles {A,B} (0) and {C} (1) split per copy, numbered after 1, last first;
    // split bundles hold their sets in reverse key order.
    const std::string expected = "5: 300/3[c-c2]\n"
                                 "4: 300/3[c-c1]\n"
                                 "3: 200/2+[b-c2] 100/1[a-c2]\n"
                                 "2: 200/2+[b-c1] 100/1[p'1]\n";
    // The level-1 set alone, as the first walk of all: the same bundles and
    // the same anyincr as with every piece named.
    EXPECT_EQ(bundles_of({"b-c1", "c-c1"}), expected);
    EXPECT_EQ(bundles_of({"p'1", "a-c2", "b-c1", "b-c2", "c-c1", "c-c2"}), expected);
    // The quoted handle reached the database as a bind value.
    const std::string calls = testutil::read_file(log);
    EXPECT_NE(calls.find("bind 1 type=5 value=<p'1>"), std::string::npos);
    EXPECT_EQ(calls.find("handle='"), std::string::npos);
}

TEST_F(BundleTest, SetsWithoutDatafilesAndMissingPieces)
{
    Views v;
    v.sets = {{400, 4, 40, "D", 0}, {500, 5, 50, "D", 0}};
    v.pieces = {{"spfile-piece", 400, 4, 1, 0}, {"empty-piece", 500, 5, 1, 0}};
    v.spfiles = {{400, 4}};
    connect(v);
    EXPECT_EQ(bundles_of({"spfile-piece"}), "0: 400/4[spfile-piece]\n");
    // A set without datafile, spfile or control file ends the run.
    EXPECT_EQ(bundles_of({"spfile-piece", "empty-piece"}), "error 124");
    EXPECT_EQ(bundles_of({"unknown"}), "error 9");
    backup_bundle_t *b = nullptr;
    tqv_error_t err = qxora_orcl_backup_piece_bundle_create(ctx, nullptr, &b);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 3);
    tqv_error_destroy(err);
}

// Whichever copy the database lists first.
TEST_F(BundleTest, CopiesOneAndThreeGiveThreeBundles)
{
    const std::vector<std::vector<Piece>> orders = {{{"c3", 300, 3, 3, 0}, {"c1", 300, 3, 1, 0}},
                                                    {{"c1", 300, 3, 1, 0}, {"c3", 300, 3, 3, 0}}};
    for (const std::vector<Piece> &pieces : orders) {
        SCOPED_TRACE(pieces[0].handle);
        Views v;
        v.sets = {{300, 3, 30, "L", 0}};
        v.pieces = pieces;
        connect(v);
        EXPECT_EQ(bundles_of({"c1"}), "3: 300/3[c3]\n2:\n1: 300/3[c1]\n");
        // A fresh connection for the next listing.
        qxora_orcl_destroy(ctx);
        ctx = qxora_orcl_create(nullptr);
        ASSERT_NE(ctx, nullptr);
    }
}

TEST_F(BundleTest, PdbSeedPiecesJoinTheHandleList)
{
    Views v = chain_and_logs();
    // File 2 is PDB$SEED's: its set is anyincr even at level 0.
    v.files[1].con_id = 2;
    v.seed_files = {2};
    connect(v);
    val *list = nullptr;
    const std::string got = bundles_of({"c-c1"}, &list);
    std::string handles;
    for (const val *h = list; h; h = h->next)
        handles += std::string(h->text) + " ";
    vallist_free(list);
    EXPECT_EQ(handles, "c-c1 p'1 ");
    EXPECT_NE(got.find("100/1+[p'1]"), std::string::npos) << got;
}

// The level-1 set's dependency walk keeps every backup it walked, sorted,
// whichever order its chains come in.
TEST_F(BundleTest, TheDependencyWalkKeepsTheBackupsItWalkedSorted)
{
    connect(chain_and_logs());
    backup_set_t *set = qxora_orcl_new_set(200, 2);
    backup_datafile_t *seen = nullptr;
    backup_set_t *deps = nullptr;
    ASSERT_EQ(qxora_orcl_incr_dependency_set_for_backupset(ctx, set, &seen, &deps), nullptr);
    std::string walked;
    for (const backup_datafile_t *d = seen; d; d = d->next)
        walked += std::to_string(d->recid) + " ";
    EXPECT_EQ(walked, "11 12 21 22 ");
    std::string sets;
    for (const backup_set_t *d = deps; d; d = d->next)
        sets += std::to_string(d->set_stamp) + "/" + std::to_string(d->set_count) + " ";
    EXPECT_EQ(sets, "100/1 200/2 ");
    qxora_orcl_free_sets(deps);
    qxora_orcl_free_datafiles(seen);
    qxora_orcl_free_sets(set);
}

TEST_F(BundleTest, QueriesGiveListsInReverseFetchOrder)
{
    Views v = chain_and_logs();
    v.sets.push_back({600, 6, 60, "D", 0});  // no piece left on tape
    v.sets.push_back({700, 7, 0, "D", 0});   // a row without recid: not found
    connect(v);
    backup_piece_t *pieces = nullptr;
    ASSERT_EQ(qxora_orcl_backup_pieces_by_key(ctx, &pieces, 100, 1), nullptr);
    ASSERT_NE(pieces, nullptr);
    EXPECT_STREQ(pieces->handle, "a-c2");
    ASSERT_NE(pieces->next, nullptr);
    EXPECT_STREQ(pieces->next->handle, "p'1");
    qxora_orcl_free_pieces(pieces);
    // No piece: an empty list, no error.
    ASSERT_EQ(qxora_orcl_backup_pieces_by_key(ctx, &pieces, 600, 6), nullptr);
    EXPECT_EQ(pieces, nullptr);
    backup_datafile_t *files = nullptr;
    ASSERT_EQ(qxora_orcl_backup_datafiles_by_key(ctx, &files, 200, 2), nullptr);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->file_number, 2);
    EXPECT_EQ(files->incremental_change_number, 500u);
    EXPECT_STREQ(files->file_name, "/u01/users01.dbf");
    qxora_orcl_free_datafiles(files);
    // The set query fills a record in place and leaves it linked.
    backup_set_t *second = qxora_orcl_new_set(0, 0);
    backup_set_t *first = qxora_orcl_new_set(0, 0);
    first->next = second;
    ASSERT_EQ(qxora_orcl_backup_set_by_key(ctx, &first, 200, 2), nullptr);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(first->recid, 20);
    EXPECT_STREQ(first->backup_type, "I");
    EXPECT_EQ(first->incremental_level, 1);
    qxora_orcl_free_sets(first);
    backup_set_t *none = nullptr;
    tqv_error_t err = qxora_orcl_backup_set_by_key(ctx, &none, 700, 7);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 9);
    EXPECT_EQ(none, nullptr);
    tqv_error_destroy(err);
}

TEST_F(BundleTest, ConnectFailureKeepsNoDatabase)
{
    std::ofstream(fixture) << "password secret\n";
    tqv_error_t err = qxora_orcl_connect(ctx, FAKEOCI_FULL_HOME, "rman", "wrong", "ORCL",
                                         OCI_DATABASE_AUTHENTICATION);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 10);
    char *text = tqv_error_get_ascii_text(err);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              std::string("Could not connect to the Oracle database ORCL at ") + FAKEOCI_FULL_HOME);
    free(text);
    tqv_error_destroy(err);
    EXPECT_EQ(ctx->database, nullptr);
    // The refused connection's handles go back to the library, the environment last.
    const std::string calls = testutil::read_file(log);
    EXPECT_NE(calls.find("free type=1\n", calls.rfind("session cred")), std::string::npos) << calls;
}

}  // namespace
