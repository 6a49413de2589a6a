// One directory of a directory database on disk: layout, reload, recovery of
// interrupted commits, files set aside, the older layout, the lock between
// processes and the commit's failure paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/core/qjtestctl.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdir.h"
#include "qvr/lib/rap/tests/resdb_testutil.h"

using namespace rdbt;

namespace {

const char *CLIENT = "QVR client";
const char *GROUP = "QVR group";

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Files below dir whose name (or, with by_path, whose path) fits the glob.
int count_files(const std::string &dir, const std::string &glob = "*", bool by_path = false)
{
    return std::stoi(testutil::run_output("find '" + dir + "' -type f " +
                                          (by_path ? "-path '" : "-name '") + glob +
                                          "' 2>/dev/null | wc -l"));
}

int resource_files(const std::string &dir)
{
    return count_files(dir, "*/0[0-9]/*", true);
}

resid id_of(std::initializer_list<unsigned char> bytes, uint64_t seq = 1)
{
    resid id{};
    size_t i = 0;
    for (unsigned char b : bytes)
        id.identity[i++] = b;
    id.seq = seq;
    return id;
}

class ResdirTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        close_db(db_);
        set_save_invalid_file(1);
    }
    void reopen(int flags = O_RDWR, std::initializer_list<const char *> types = {CLIENT, GROUP})
    {
        close_db(db_);
        db_ = nullptr;
        ASSERT_EQ(code_of(open_dir(dir_.path, types, &db_, flags)), 0);
    }
    std::string comment_of(const resid &id)
    {
        resource r{};
        r.id = id;
        errinfo *err = db_->ops->retrieve(db_, &r);
        if (err) {
            err_free(err);
            return "<absent>";
        }
        const char *c = attrlist_getvalue(r.attrs, "comment");
        std::string out = c ? c : "<none>";
        attrlist_free(r.attrs);
        return out;
    }
    std::string file(const resid &id)
    {
        dirdb_dir entry;
        entry.path = dir_.path;
        return dirdb_res_path(&entry, &id);
    }
    int count()
    {
        reslist *out = nullptr;
        attr *q = build({{"type", {CLIENT}}});
        EXPECT_EQ(code_of(resdb_query(db_, q, nullptr, 1000, &out)), 0);
        attrlist_free(q);
        int n = reslist_count(out);
        reslist_free(out);
        return n;
    }

    TempDir dir_;
    resdb *db_ = nullptr;
};

TEST(ResdirNames, FileNamesDecodeToResourceNumbers)
{
    struct Case {
        const char *name;
        int ok;
        unsigned char first, second;
    } cases[] = {
        {"0a1B", 1, 0x0a, 0x1b},
        {"some/dir/ff00", 1, 0xff, 0x00},
        {"abc", 0, 0, 0},                                                 // odd length
        {"zz", 0, 0, 0},                                                  // not hexadecimal
        {"0102030405060708090a0b0c0d0e0f101112131415161718", 1, 1, 2},    // 48 digits
        {"0102030405060708090a0b0c0d0e0f10111213141516171819", 0, 0, 0},  // 50 digits
    };
    for (auto &c : cases) {
        unsigned char n[32];
        std::memset(n, 0x55, sizeof n);
        EXPECT_EQ(dirdb_name_to_resnum(c.name, n), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(n[0], c.first) << c.name;
            EXPECT_EQ(n[1], c.second) << c.name;
            EXPECT_EQ(n[31], 0) << c.name;
        }
    }
    // Subdirectory: first byte XOR second, modulo 10; name up to the last
    // nonzero byte.
    dirdb_dir entry;
    entry.path = "/db";
    resid a = id_of({0x12, 0x34});
    EXPECT_EQ(dirdb_res_path(&entry, &a), "/db/08/1234");
    resid z = id_of({});
    EXPECT_EQ(dirdb_res_path(&entry, &z), "/db/00/00");
}

TEST_F(ResdirTest, EachResourceIsOneFileAndReloadsWithItsIdentity)
{
    reopen();
    resid a = add(db_, CLIENT, "a", {{"comment", {"one, two"}}});
    resid b = add(db_, CLIENT, "b");
    EXPECT_TRUE(exists(file(a)));
    EXPECT_TRUE(exists(file(b)));
    EXPECT_EQ(count_files(dir_.path, "*~"), 0);
    struct stat st;
    ASSERT_EQ(stat((dir_.path + "/etrans").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    ASSERT_EQ(stat(file(a).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    for (int i = 0; i < 10; ++i) {
        char sub[8];
        std::snprintf(sub, sizeof sub, "/%02d", i);
        EXPECT_TRUE(exists(dir_.path + sub)) << sub;
    }
    std::string text = testutil::read_file(file(a));
    EXPECT_NE(text.find("resource identifier: "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    reopen();
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(comment_of(a), "one, two");
    resource r{};
    r.id = b;
    ASSERT_EQ(code_of(db_->ops->retrieve(db_, &r)), 0);
    EXPECT_EQ(r.id.seq, b.seq);
    attrlist_free(r.attrs);
}

TEST_F(ResdirTest, InterruptedCommitIsRecoveredOnLoad)
{
    struct Case {
        const char *what;
        bool keep_main;
        const char *temp;  // "new", "empty" or "cut"
        mode_t marker;
        int flags;
        const char *want;
        bool temp_aside;  // in dbg afterwards
        bool temp_left;   // still beside the file
    } cases[] = {
        {"file missing: the written temporary takes its place", false, "new", 0400, O_RDWR, "new",
         false, false},
        {"renaming phase: the commit is completed", true, "new", 0600, O_RDWR, "new", false, false},
        {"before renaming: the file wins, the temporary goes aside", true, "new", 0400, O_RDWR,
         "old", true, false},
        {"empty temporary is removed", true, "empty", 0600, O_RDWR, "old", false, false},
        {"cut temporary is never taken", false, "cut", 0600, O_RDWR, "<absent>", true, false},
        {"read-only: served, disk unchanged", false, "new", 0400, O_RDONLY, "new", false, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::remove_tree(dir_.path);
        mkdir(dir_.path.c_str(), 0700);
        reopen();
        resid id = add(db_, CLIENT, "r", {{"comment", {"old"}}});
        close_db(db_);
        db_ = nullptr;

        std::string main = file(id), tmp = main + "~";
        std::string text = testutil::read_file(main);
        std::string fresh = text;
        fresh.replace(fresh.find("old"), 3, "new");
        if (std::strcmp(c.temp, "new") == 0)
            write_file(tmp, fresh);
        else if (std::strcmp(c.temp, "cut") == 0)
            write_file(tmp, fresh.substr(0, fresh.find("resource identifier")));
        else
            write_file(tmp, "");
        if (!c.keep_main)
            unlink(main.c_str());
        chmod((dir_.path + "/etrans").c_str(), c.marker);

        reopen(c.flags);
        EXPECT_EQ(comment_of(id), c.want);
        EXPECT_EQ(exists(tmp), c.temp_left);
        EXPECT_EQ(count_files(dir_.path + "/dbg") == 1, c.temp_aside);
        if (c.flags == O_RDWR && std::strcmp(c.want, "<absent>") != 0) {
            EXPECT_NE(testutil::read_file(main).find(c.want), std::string::npos);
        }
        if (c.flags == O_RDONLY) {
            EXPECT_FALSE(exists(main));
        }
        close_db(db_);
        db_ = nullptr;
    }
}

TEST_F(ResdirTest, InvalidFilesGoAsideOnlyWhenWritable)
{
    reopen();
    resid good = id_of({0x50, 0x51});  // kept in 01
    Res gr({{"type", {CLIENT}}, {"name", {"good"}}});
    gr.get()->id = good;
    ASSERT_EQ(code_of(db_->ops->create(db_, gr.get())), 0);
    close_db(db_);
    db_ = nullptr;
    std::string text = testutil::read_file(file(good));
    std::string sub = dir_.path + "/03/";
    struct Bad {
        std::string name, text;
    } bad[] = {
        {"abc", text},                 // odd length
        {"zz", text},                  // not hexadecimal
        {std::string(50, 'a'), text},  // too long
        {"0a0b", text},                // number differs from the name
        // Two resources, named after the first.
        {"0e0f", "type: QVR client;\nname: x;\nresource identifier: 14.15(1)\n\n"
                 "type: QVR client;\nname: y;\nresource identifier: 14.16(1)\n\n"},
    };

    struct Mode {
        int flags;
        int save;
        int in_dbg, left;
    } modes[] = {{O_RDONLY, 1, 0, 5}, {O_RDWR, 1, 5, 0}, {O_RDWR, 0, 0, 0}};
    for (auto &m : modes) {
        SCOPED_TRACE(m.flags == O_RDONLY ? "read-only" : m.save ? "saving" : "deleting");
        testutil::remove_tree(dir_.path + "/dbg");
        for (auto &b : bad)
            write_file(sub + b.name, b.text);
        set_save_invalid_file(m.save);
        testutil::capture_stderr(dir_.path + ".err", [&] { reopen(m.flags); });
        std::remove((dir_.path + ".err").c_str());
        EXPECT_EQ(count(), 1);
        EXPECT_EQ(count_files(dir_.path + "/dbg"), m.in_dbg);
        EXPECT_EQ(count_files(sub), m.left);
        EXPECT_TRUE(exists(file(good)));
        close_db(db_);
        db_ = nullptr;
    }

    // A file that does not parse fails the open, unless the open is
    // tolerant: then the reader skips what it cannot read and the rest is
    // served.
    set_save_invalid_file(1);
    write_file(sub + "0c0d", "type: QVR client;\nname: a: b;\n");
    errinfo *err = nullptr;
    testutil::capture_stderr(dir_.path + ".err",
                             [&] { err = open_dir(dir_.path, {CLIENT}, &db_); });
    EXPECT_EQ(msgnum_of(err), 82375);
    EXPECT_EQ(db_, nullptr);
    write_file(sub + "0c0d", "type: QVR client;\nname: a: b;\n");
    testutil::capture_stderr(dir_.path + ".err", [&] {
        err = open_dir(dir_.path, {CLIENT}, &db_, O_RDWR | RESDB_TOLERANT);
    });
    std::remove((dir_.path + ".err").c_str());
    if (err) {
        EXPECT_TRUE(rap_errnum_is(err, 21));
        err_free(err);
    }
    ASSERT_NE(db_, nullptr);
    EXPECT_EQ(count(), 1);
}

TEST_F(ResdirTest, OlderLayoutIsRewrittenOnlyWhenWritable)
{
    std::string older = "type: QVR client;\nname: a;\n\ntype: QVR client;\nname: b;\n\n";
    for (int flags : {O_RDONLY, O_RDWR}) {
        SCOPED_TRACE(flags == O_RDONLY ? "read-only" : "writable");
        testutil::remove_tree(dir_.path);
        for (int i = 0; i < 10; ++i)
            qj_mkdirpath((dir_.path + "/0" + std::to_string(i)).c_str(), 0700);
        write_file(dir_.path + "/00/old.res", older);
        reopen(flags);
        EXPECT_EQ(count(), 2);
        EXPECT_EQ(exists(dir_.path + "/00/old.res"), flags == O_RDONLY);
        EXPECT_EQ(resource_files(dir_.path), flags == O_RDONLY ? 1 : 2);
        if (flags == O_RDWR) {
            reopen();
            EXPECT_EQ(count(), 2);
        }
        close_db(db_);
        db_ = nullptr;
    }
}

TEST_F(ResdirTest, OverlongDirectoryPathIsNameTooLong)
{
    std::string path = dir_.path;
    while (path.size() + 101 < RESDIR_PATH_MAX)
        path += "/" + std::string(100, 'd');
    path += "/" + std::string(RESDIR_PATH_MAX - path.size() - 1, 'e');
    ASSERT_EQ(path.size(), RESDIR_PATH_MAX);
    errinfo *err = open_dir(path, {CLIENT}, &db_);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code / 10000, ERR_TYPE_SYSTEM);
    EXPECT_EQ(err->code % 1000, ENAMETOOLONG);
    err_free(err);
    EXPECT_EQ(db_, nullptr);
}

// The lock wait counted on the project's clock, which only the pauses move;
// the competing holder goes away once `Release_after_ms` have been slept.
std::atomic<int64_t> Slept_ms{0};
int64_t Release_after_ms = -1;
pid_t Holder = -1;

TEST_F(ResdirTest, LockWaitKeepsTryingUntilItsLimit)
{
    ensure_lockdir();
    qj_test_controls c;
    c.clock_us = [] { return (int64_t{1700000000} * 1000 + Slept_ms.load()) * 1000; };
    c.sleep = [](int ms) {
        Slept_ms += ms;
        if (Holder > 0 && Release_after_ms >= 0 && Slept_ms >= Release_after_ms) {
            kill(Holder, SIGKILL);
            waitpid(Holder, nullptr, 0);
            Holder = -1;
        }
    };
    struct Restore {
        qj_test_controls saved;
        ~Restore() { qj_test_control(&saved); }
    } restore{qj_test_control(&c)};
    struct {
        int64_t release_ms;  // -1: held throughout
        bool opens;
    } cases[] = {{20000, true}, {-1, false}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.release_ms);
        Slept_ms = 0;
        Release_after_ms = k.release_ms;
        Holder = hold_lock_of(dir_.path, -1);
        ASSERT_GT(Holder, 0);
        errinfo *err = nullptr;
        testutil::capture_stderr(dir_.path + ".err",
                                 [&] { err = open_dir(dir_.path, {CLIENT}, &db_); });
        std::remove((dir_.path + ".err").c_str());
        if (Holder > 0) {
            kill(Holder, SIGKILL);
            waitpid(Holder, nullptr, 0);
            Holder = -1;
        }
        EXPECT_EQ(err == nullptr, k.opens) << (err ? err->text : "");
        if (err) {
            EXPECT_EQ(err->structext.id, 82374);
            EXPECT_TRUE(rap_errnum_is(err, 17));
        }
        err_free(err);
        close_db(db_);
        db_ = nullptr;
        if (k.opens) {
            EXPECT_GE(Slept_ms.load(), 20000);
            EXPECT_LT(Slept_ms.load(), 30000);
        } else {
            EXPECT_GE(Slept_ms.load(), 60000);
            EXPECT_LT(Slept_ms.load(), 70000);
        }
    }
}

TEST_F(ResdirTest, AbortedCommitKeepsUnrenamedChangesForTheNextCommit)
{
    reopen();
    resid a = add(db_, CLIENT, "a");

    // The temporary file cannot be made: the create fails, the resource
    // stays in memory, and the next commit writes it.
    resid b = id_of({0x21, 0x22});
    std::string blocker = file(b) + "~";
    mkdir(blocker.c_str(), 0700);
    write_file(blocker + "/x", "x");
    Res rb({{"type", {CLIENT}}, {"name", {"b"}}});
    rb.get()->id = b;
    EXPECT_NE(code_of(db_->ops->create(db_, rb.get())), 0);
    EXPECT_FALSE(exists(file(b)));
    testutil::remove_tree(blocker);

    Res ra({{"type", {CLIENT}}, {"name", {"a"}}, {"comment", {"changed"}}});
    ra.get()->id = a;
    ASSERT_EQ(code_of(db_->ops->update(db_, ra.get())), 0);
    EXPECT_TRUE(exists(file(b)));

    // A rename fails inside a transaction: what was not renamed is written
    // when the database is closed.
    resid c = id_of({0x31, 0x32}), d = id_of({0x41, 0x42});
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    for (auto [id, name] : {std::pair{c, "c"}, std::pair{d, "d"}}) {
        Res r({{"type", {CLIENT}}, {"name", {name}}});
        r.get()->id = id;
        ASSERT_EQ(code_of(db_->ops->create(db_, r.get())), 0);
    }
    mkdir(file(d).c_str(), 0700);
    write_file(file(d) + "/x", "x");
    errinfo *err = db_->ops->end_update(db_);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 82373);
    err_free(err);
    EXPECT_EQ(count_files(dir_.path, "*~"), 0);
    testutil::remove_tree(file(d));
    close_db(db_);
    db_ = nullptr;
    reopen();
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(comment_of(a), "changed");
}

TEST_F(ResdirTest, TransactionsDeferWritesUntilTheOutermostEndOrClose)
{
    reopen();
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    resid a = add(db_, CLIENT, "a");
    add(db_, CLIENT, "b");
    time_t t = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &t)), 0);
    EXPECT_EQ(t, RESDIR_DEFERRED);
    ASSERT_EQ(code_of(db_->ops->end_update(db_)), 0);
    EXPECT_FALSE(exists(file(a)));
    ASSERT_EQ(code_of(db_->ops->end_update(db_)), 0);
    EXPECT_TRUE(exists(file(a)));
    EXPECT_EQ(msgnum_of(db_->ops->end_update(db_)), 85128);

    // Close writes what a transaction still holds back...
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    resid c = add(db_, CLIENT, "c");
    reopen();
    EXPECT_EQ(count(), 3);
    EXPECT_TRUE(exists(file(c)));

    // ...or says that it could not.
    ASSERT_EQ(code_of(db_->ops->begin_update(db_)), 0);
    add(db_, CLIENT, "d");
    ASSERT_EQ(code_of(db_->ops->disable_io(db_, 1)), 0);
    EXPECT_EQ(msgnum_of(db_->ops->close(db_)), 2524);
    db_ = nullptr;
}

TEST_F(ResdirTest, UpdateWithoutSequenceNumberIsWrittenByTheNextCommit)
{
    reopen();
    resid a = add(db_, CLIENT, "a", {{"comment", {"old"}}});
    std::string before = testutil::read_file(file(a));
    time_t t0 = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &t0)), 0);

    Res r({{"type", {CLIENT}}, {"name", {"a"}}, {"comment", {"memory"}}});
    r.get()->id = a;
    r.get()->id.seq = 0;
    ASSERT_EQ(code_of(db_->ops->update(db_, r.get())), 0);
    EXPECT_EQ(r.get()->id.seq, a.seq);  // the stored number, not advanced
    EXPECT_EQ(testutil::read_file(file(a)), before);
    time_t t1 = 0;
    ASSERT_EQ(code_of(db_->ops->latest_mtime(db_, &t1)), 0);
    EXPECT_EQ(t1, t0);

    add(db_, CLIENT, "b");
    EXPECT_NE(testutil::read_file(file(a)).find("memory"), std::string::npos);
}

TEST_F(ResdirTest, PrefilterReadsOnlyFilesOfWantedTypes)
{
    struct Case {
        const char *text;
        bool ignored;
    } cases[] = {
        {"type: QVR group;\nname: g;\n", true},
        {"type: QVR client;\nname: c;\n", false},
        {"name: g;\ntype: QVR group  ;\n", true},
        {"type: qvr CLIENT;\n", false},             // any case
        {"name: a,\\\ntype: QVR group;\n", false},  // a continued line
        {"type: QVR group\n", false},               // no ";"
        {"name: x;\n", false},                      // no type line
        // no ";", also when a longer line before it left ";" in the buffer
        {"comment: \";;;;;;;;;;;;;;;;;;;;;;;;;;;;\";\ntype: QVR group\n", false},
    };
    val *types = values({CLIENT});
    dirdb_dir entry;
    entry.path = dir_.path;
    std::string path = dir_.path + "/probe";
    for (auto &c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(resdir_file_to_ignore(&entry, path, 0, types), c.ignored ? 1 : 0) << c.text;
        EXPECT_EQ(resdir_file_to_ignore(&entry, path, 1, types), 0) << c.text;
    }
    write_file(path, "type: " + std::string(3000, 'g') + ";\n");
    EXPECT_EQ(resdir_file_to_ignore(&entry, path, 0, types), 0);
    vallist_free(types);

    // A group resource in a directory that holds clients: prefiltered, its
    // file is not read and stays; read, it is dropped and set aside.
    reopen(O_RDWR, {CLIENT, GROUP});
    resid g = add(db_, GROUP, "g");
    add(db_, CLIENT, "c");
    close_db(db_);
    ASSERT_EQ(code_of(open_dir(dir_.path, {CLIENT}, &db_, O_RDWR, true)), 0);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(exists(file(g)));
    testutil::capture_stderr(dir_.path + ".err", [&] { reopen(O_RDWR, {CLIENT}); });
    std::remove((dir_.path + ".err").c_str());
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(exists(file(g)));
    EXPECT_EQ(count_files(dir_.path + "/dbg"), 1);
}

}  // namespace
