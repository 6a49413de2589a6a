// The directory and memory databases' operations: type ownership, create
// and delete rules, memory-only changes, candidate reordering, several
// directories, the server openers and concurrent use of one handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <thread>
#include <vector>

#include "qvr/lib/rap/rescache.h"
#include "qvr/lib/rap/resdir.h"
#include "qvr/lib/rap/tests/resdb_testutil.h"

using namespace rdbt;

namespace {

const char *CLIENT = "QVR client";
const char *GROUP = "QVR group";

// The entry carries only the path, which is enough for dirdb_res_path to name the file of id under
// dir. Asking the library keeps the tests free of assumptions about subdirectories and file names.
std::string file_in(const std::string &dir, const resid &id)
{
    dirdb_dir entry;
    entry.path = dir;
    return dirdb_res_path(&entry, &id);
}

// The query list and the answer are both released here, so callers hold only copied strings.
// Passing false to names_of keeps the answer's own order; where that order is not fixed the test
// sorts the names itself, as the "types created" check does.
std::vector<std::string> query_names(resdb *db, const Attrs &q, int max = 1000)
{
    attr *ql = build(q);
    reslist *out = nullptr;
    EXPECT_EQ(code_of(resdb_query(db, ql, nullptr, max, &out)), 0);
    attrlist_free(ql);
    auto names = names_of(out, false);
    reslist_free(out);
    return names;
}

// Two directories, one type each.
class TwoDirs : public ::testing::Test {
protected:
    void SetUp() override { open(0); }
    void TearDown() override { close_db(db_); }
    void open(int extra)
    {
        ensure_lockdir();
        attr *list = nullptr;
        // setlist makes an attribute named after the directory, without values, and add appends
        // the type to it. In this list an attribute's name is a directory and its values are the
        // types kept there.
        attrlist_setlist(&list, clients_.path.c_str(), nullptr);
        attrlist_add(&list, clients_.path.c_str(), CLIENT);
        attrlist_setlist(&list, groups_.path.c_str(), nullptr);
        attrlist_add(&list, groups_.path.c_str(), GROUP);
        ASSERT_EQ(code_of(resdb_dir(list, O_RDWR | extra, 0700, &db_)), 0);
        attrlist_free(list);
    }
    // Closing first means that what the new handle answers can only come from the directories, not
    // from the old handle's memory. extra is combined with O_RDWR, so a test can come back in
    // another mode, such as RESDB_KEEPFILES.
    void reopen(int extra = 0)
    {
        close_db(db_);
        db_ = nullptr;
        open(extra);
    }
    TempDir clients_, groups_;
    resdb *db_ = nullptr;
};

TEST_F(TwoDirs, TypesBelongToTheirDirectoryAndCreateRulesHold)
{
    resid c = add(db_, CLIENT, "c1");
    resid g = add(db_, GROUP, "g1");
    EXPECT_TRUE(exists(file_in(clients_.path, c)));
    EXPECT_TRUE(exists(file_in(groups_.path, g)));

    // With same_id the request carries c's id and is refused with 19 although its name, c2, is
    // new: the identity decides, not the name. The 64 letters of the last case are an attribute
    // name, not a value.
    struct Case {
        const char *what;
        Attrs attrs;
        bool same_id;
        int rap;  // expected RAP number, or -1 for another error
    } cases[] = {
        {"type no directory holds", {{"type", {"QVR pool"}}, {"name", {"p"}}}, false, 11},
        {"no type", {{"name", {"x"}}}, false, 3},
        {"type without value", {{"type", {}}, {"name", {"x"}}}, false, 3},
        {"identity already there", {{"type", {CLIENT}}, {"name", {"c2"}}}, true, 19},
        {"name too long", {{"type", {CLIENT}}, {std::string(64, 'n'), {"v"}}}, false, 21},
    };
    for (auto &k : cases) {
        Res r(k.attrs);
        if (k.same_id)
            r.get()->id = c;
        errinfo *err = db_->ops->create(db_, r.get());
        ASSERT_NE(err, nullptr) << k.what;
        EXPECT_TRUE(rap_errnum_is(err, k.rap)) << k.what << ": " << err->code;
        err_free(err);
    }
    EXPECT_EQ(query_names(db_, {{"type", {CLIENT}}}), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(msgnum_of(db_->ops->append(db_, nullptr)), 8056);
}

TEST_F(TwoDirs, DeleteFindsTheResourceWhateverTypeItNames)
{
    resid c = add(db_, CLIENT, "c1");
    resid g = add(db_, GROUP, "g1");
    resid k = add(db_, CLIENT, "kept");
    // The file names are worked out from the true owners, while the requests name a wrong type or
    // none, so delete has to find the directory from the id alone.
    struct Case {
        resid id;
        Attrs attrs;
        std::string file;
    } cases[] = {
        {c, {{"type", {GROUP}}}, file_in(clients_.path, c)},  // wrong type
        {g, {}, file_in(groups_.path, g)},                    // no type
    };
    for (auto &x : cases) {
        Res r(x.attrs);
        r.get()->id = x.id;
        ASSERT_EQ(code_of(db_->ops->del(db_, r.get())), 0);
        EXPECT_EQ(r.get()->attrs, nullptr);
        EXPECT_FALSE(exists(x.file));
        // Gone already: still a success.
        EXPECT_EQ(code_of(db_->ops->del(db_, r.get())), 0);
    }
    EXPECT_EQ(query_names(db_, {{"type", {CLIENT}}}), (std::vector<std::string>{"kept"}));

    // Memory-only delete keeps the file: the resource is back after a reopen.
    Res r({});
    r.get()->id = k;
    ASSERT_EQ(code_of(dirdb_res_delete(db_, r.get())), 0);
    EXPECT_TRUE(query_names(db_, {{"type", {CLIENT}}}).empty());
    EXPECT_TRUE(exists(file_in(clients_.path, k)));
    // Memory-only create writes no file.
    Res m({{"type", {GROUP}}, {"name", {"memory"}}});
    ASSERT_EQ(code_of(dirdb_res_create(db_, m.get())), 0);
    EXPECT_EQ(query_names(db_, {{"type", {GROUP}}}), (std::vector<std::string>{"memory"}));
    EXPECT_FALSE(exists(file_in(groups_.path, m.get()->id)));

    // Reading both directories afresh undoes the two memory-only changes: "kept" has its file and
    // returns, "memory" never had one and is gone. Under RESDB_KEEPFILES even ops->del, which
    // removed files above, leaves the file in place.
    reopen(RESDB_KEEPFILES);
    EXPECT_EQ(query_names(db_, {{"type", {CLIENT}}}), (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(query_names(db_, {{"type", {GROUP}}}).empty());
    ASSERT_EQ(code_of(db_->ops->del(db_, r.get())), 0);
    EXPECT_TRUE(exists(file_in(clients_.path, k)));
}

TEST_F(TwoDirs, QueriesForEachTypeAndTypesCreated)
{
    add(db_, CLIENT, "c1");
    add(db_, CLIENT, "c2");
    add(db_, GROUP, "g1", {{"types created", {"QVR pool"}}});
    Res plain({{"type", {GROUP}}, {"name", {"g2"}}});
    ASSERT_EQ(code_of(db_->ops->create(db_, plain.get())), 0);
    // Gaining the attribute by update puts it in the list too.
    attrlist_set(&plain.get()->attrs, "types created", "QVR device");
    ASSERT_EQ(code_of(db_->ops->update(db_, plain.get())), 0);

    // A type without a value asks for one answer per type: four resources are stored, but of two
    // types, so two come back.
    EXPECT_EQ(query_names(db_, {{"type", {}}}).size(), 2u);
    auto created = query_names(db_, {{"types created", {}}});
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(query_names(db_, {{"types created", {"qvr DEVICE"}}}),
              (std::vector<std::string>{"g2"}));
    // "type" in the middle of the query still counts.
    EXPECT_EQ(query_names(db_, {{"name", {"c2"}}, {"type", {CLIENT}}, {"zone", {}}}).size(), 0u);
    // Without the zone condition, which c2 does not meet, the same query finds it. The empty
    // answer above is therefore due to zone and not to the place of "type" in the list.
    EXPECT_EQ(query_names(db_, {{"name", {"c2"}}, {"type", {CLIENT}}}),
              (std::vector<std::string>{"c2"}));
    EXPECT_EQ(query_names(db_, {{"comment", {}}, {"name", {"c2"}}, {"type", {GROUP}}}).size(), 0u);
}

TEST_F(TwoDirs, TolerantOpenServesGoodDirectoriesAndReturnsTheFirstError)
{
    add(db_, CLIENT, "c1");
    close_db(db_);
    db_ = nullptr;
    std::string not_dir = groups_.path + "/plainfile";
    {
        std::ofstream(not_dir) << "x";
    }
    attr *list = nullptr;
    attrlist_setlist(&list, clients_.path.c_str(), nullptr);
    attrlist_setlist(&list, not_dir.c_str(), nullptr);
    // The strict open comes first and must leave db_ null; the tolerant one follows and leaves in
    // db_ the handle that the duplicate check below needs. Both return the error, so under
    // RESDB_TOLERANT an error does not mean that there is no handle.
    for (int tolerant : {0, RESDB_TOLERANT}) {
        errinfo *err = resdb_dir(list, O_RDWR | tolerant, 0700, &db_);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code % 1000, ENOTDIR);
        err_free(err);
        if (!tolerant) {
            EXPECT_EQ(db_, nullptr);
            continue;
        }
        ASSERT_NE(db_, nullptr);
        EXPECT_EQ(query_names(db_, {{"type", {CLIENT}}}), (std::vector<std::string>{"c1"}));
    }
    // The same directory twice (any case) is refused.
    attr *twice = nullptr;
    attrlist_setlist(&twice, clients_.path.c_str(), nullptr);
    // RESDB_ADD works on the handle passed in. The call gets a copy of the pointer, so a refused
    // call that cleared or replaced it would show as a difference from db_.
    resdb *added = db_;
    EXPECT_TRUE(
        rap_errnum_is(resdb_dir(twice, O_RDWR | RESDB_ADD | RESDB_TOLERANT, 0700, &added), 3));
    EXPECT_EQ(added, db_);
    attrlist_free(twice);
    attrlist_free(list);
}

TEST(DirdbCandidates, RepeatedQueryMovesAHitForward)
{
    resdb *db = nullptr;
    ASSERT_EQ(code_of(open_mem({CLIENT}, &db)), 0);
    for (int i = 0; i < 100; ++i)
        add(db, CLIENT, ("c" + std::to_string(i)).c_str());
    // Reads the cache's list for the type directly, since a query by name would itself move the
    // entry being measured. The result counts from 0, or is -1 when the name is absent.
    auto position = [&](const char *name) {
        reslist **nodes = nullptr;
        auto *cache = static_cast<dirdb *>(db->priv)->cache;
        uint32_t n = querybytype_rescache(cache, CLIENT, &nodes);
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(attrlist_getvalue(nodes[i]->res.attrs, "name")) == name)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(position("c10"), 10);
    // The list starts in the order of adding, so c10 stands at 10. Each query that hits it moves
    // it one place forward: 10, 9, 8.
    EXPECT_EQ(query_names(db, {{"type", {CLIENT}}, {"name", {"c10"}}}).size(), 1u);
    EXPECT_EQ(position("c10"), 9);
    query_names(db, {{"type", {CLIENT}}, {"name", {"c10"}}});
    EXPECT_EQ(position("c10"), 8);
    // Deep in a long list a hit jumps up to half its position.
    query_names(db, {{"type", {CLIENT}}, {"name", {"c80"}}});
    int p = position("c80");
    // The length of the jump is not fixed, so only its bounds are checked. c80 still stood at 80,
    // as c10 moved only among the first places. It goes forward by at least 1, to 79, and by at
    // most 40, half of 80, to 40.
    EXPECT_GE(p, 80 - 1 - 39);
    EXPECT_LE(p, 79);
    // The maximum bounds the answer in the type's order.
    EXPECT_EQ(query_names(db, {{"type", {CLIENT}}}, 3).size(), 3u);
    close_db(db);
}

TEST(DirdbMemory, NothingTouchesTheDiskAndHandlesAreChecked)
{
    resdb *db = nullptr;
    ASSERT_EQ(code_of(open_mem({}, &db)), 0);
    Res r({{"type", {CLIENT}}, {"name", {"x"}}});
    EXPECT_TRUE(rap_errnum_is(db->ops->create(db, r.get()), 11));
    close_db(db);

    ASSERT_EQ(code_of(open_mem({CLIENT}, &db)), 0);
    resid id = add(db, CLIENT, "x");
    resource got{};
    got.id = id;
    got.id.identity[31] = 0;
    ASSERT_EQ(code_of(db->ops->retrieve(db, &got)), 0);
    EXPECT_EQ(got.id.identity[31], 0);  // never a modified mark
    attrlist_free(got.attrs);
    time_t t = 0;
    EXPECT_EQ(code_of(db->ops->latest_mtime(db, &t)), 0);
    EXPECT_NE(t, 0);

    // Ids in the order asked, unknown ones skipped.
    resid y = add(db, CLIENT, "y");
    // The list asks for y, an unknown id and then x, the reverse of the order in which x and y
    // were added, so an answer in stored order would fail the comparison.
    residlist *ids = resid_new(&y);
    resid none{};
    none.identity[0] = 0xEE;
    ids->next = resid_new(&none);
    ids->next->next = resid_new(&id);
    reslist *out = nullptr;
    ASSERT_EQ(code_of(db->ops->retrieve_list(db, ids, nullptr, &out)), 0);
    EXPECT_EQ(names_of(out, false), (std::vector<std::string>{"y", "x"}));
    reslist_free(out);
    residlist_free(ids);

    // A handle without its record, and absent out-pointers.
    resdb broken{&dirdb_ops, nullptr};
    struct Case {
        const char *what;
        errinfo *err;
        int msg;
    } cases[] = {
        {"create", broken.ops->create(&broken, r.get()), 85114},
        {"delete", broken.ops->del(&broken, r.get()), 109663},
        {"update", broken.ops->update(&broken, r.get()), 109664},
        {"retrieve", broken.ops->retrieve(&broken, r.get()), 85118},
        {"getids", broken.ops->getids(&broken, nullptr, 1, nullptr), 85121},
        {"close", broken.ops->close(&broken), 85113},
        {"end", broken.ops->end_update(&broken), 85127},
        {"list out", db->ops->retrieve_list(db, nullptr, nullptr, nullptr), 85120},
        {"ids out", db->ops->getids(db, nullptr, 1, nullptr), 85122},
        {"mtime out", db->ops->latest_mtime(db, nullptr), 85124},
        {"end without begin", db->ops->end_update(db), 85128},
        {"open out", resdb_dir(nullptr, 0, 0, nullptr), 85111},
        {"memory out", resdb_mem(nullptr, nullptr), 85112},
    };
    for (auto &c : cases)
        EXPECT_EQ(msgnum_of(c.err), c.msg) << c.what;
    resdb other{&dirdb_ops, nullptr};
    // dirdb_res_create and dirdb_res_delete are called directly, not through the handle's ops, so
    // they have to recognise another kind of database themselves. The empty table stands for such
    // a kind.
    const resdb_ops foreign = {};
    other.ops = &foreign;
    EXPECT_EQ(msgnum_of(dirdb_res_create(&other, r.get())), 88563);
    EXPECT_EQ(msgnum_of(dirdb_res_delete(&other, r.get())), 88564);
    close_db(db);
}

TEST(DirdbServer, OpensOneDirectoryOfInterfaceTwoOnly)
{
    ensure_lockdir();
    TempDir dir;
    val *types = values({CLIENT});
    resdb_server_params params{dir.path.c_str(), O_RDWR, 1};
    // Any non-null pointer would do here: it is not dereferenced and only proves that the refused
    // open clears db itself.
    resdb *db = reinterpret_cast<resdb *>(&params);
    EXPECT_EQ(msgnum_of(resdb_server_open(types, &params, &db)), 113654);
    EXPECT_EQ(db, nullptr);
    params.version = 2;
    ASSERT_EQ(code_of(resdb_server_open(types, &params, &db)), 0);
    resid id = add(db, CLIENT, "s");
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/00").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(exists(file_in(dir.path, id)));
    close_db(db);
    ASSERT_EQ(code_of(resdb_server_open_types(types, &params, &db)), 0);
    EXPECT_EQ(query_names(db, {{"type", {CLIENT}}}), (std::vector<std::string>{"s"}));
    close_db(db);
    vallist_free(types);
}

TEST(DirdbThreads, OneHandleServesManyThreads)
{
    resdb *db = nullptr;
    ASSERT_EQ(code_of(open_mem({CLIENT, GROUP}, &db)), 0);
    std::vector<std::thread> threads;
    // Names are unique per thread and round, so the threads compete for the handle and not for the
    // same resource. t is captured by value because it changes while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([db, t] {
            for (int i = 0; i < 100; ++i) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                resid id = add(db, i % 2 ? CLIENT : GROUP, name.c_str());
                query_names(db, {{"type", {CLIENT}}}, 5);
                Res r({{"type", {i % 2 ? CLIENT : GROUP}}, {"name", {name}}});
                r.get()->id = id;
                EXPECT_EQ(code_of(db->ops->update(db, r.get())), 0);
                if (i % 4 == 0) {
                    EXPECT_EQ(code_of(db->ops->del(db, r.get())), 0);
                }
            }
        });
    for (auto &th : threads)
        th.join();
    // Four threads create 100 resources each, and each deletes the 25 whose i is divisible by 4,
    // so 400 - 100 = 300 remain. Those rounds are even, hence all deletions hit GROUP: 200 clients
    // and 100 groups are left, well below the query's limit of 1000.
    EXPECT_EQ(query_names(db, {{"type", {CLIENT}}}).size() +
                  query_names(db, {{"type", {GROUP}}}).size(),
              300u);
    close_db(db);
}

}  // namespace
