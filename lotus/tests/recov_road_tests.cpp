// The item list and the version query over objects saved through the stand-in
// server: the most recent object of each name, save times dealt over the
// children in turn, links followed, logs left out, names the index does not
// hold reported as not found. Runs inside a private network namespace, where
// the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_util.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_list.h"
#include "lotus/recov_query.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/xbsa.h"

namespace {

void no_pause(int) {}

// Gives the objectInfo text of a kind, to which the link tests append ";link=" and a target.
std::string flags(uint32_t kind, bool logged = false)
{
    return "BML:" + std::to_string(bml_object_flags(kind, logged));
}

class RecovRoad : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here, yet gtest still calls TearDown, which then meets null pointers
        // and an empty dir_.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RecovRoadPrivate only";
        dir_ = testutil::make_temp_dir("recovroad");
        mkdir((dir_ + "/root").c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        // Waits that go through this hook return at once, so they do not slow the test.
        testutil::set_sleep(no_pause);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        ctx_ = new qxlotus_recov_t(logger_);
        qxlotus_recov_options options;
        options.recoveryType = QXLOTUS_RECOV_PATHS;
        // The stand-in moves a taken save time on, past the present.
        options.recoverTime = qj_time(nullptr) + 86400;
        qxlotus_recov_init(ctx_, nullptr, nullptr, "krixnotesrestore", "localhost", "localhost",
                           nullptr, nullptr, options);
    }
    void TearDown() override
    {
        // The context goes before the logger it was built on. The sleep hook and the environment
        // belong to the whole process and are put back for later tests.
        delete ctx_;
        tqv_logger_destroy(logger_);
        testutil::set_sleep(nullptr);
        server_.stop();
        unsetenv("QVR_DIRECT_ACCESS");
        unsetenv("KRIX_SYSROOT");
        // A skipped test made no directory, so there is nothing to remove.
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    struct Obj {
        std::string path, info;
        uint32_t type = BSAObjectType_DATABASE;
    };
    // One save set holding the objects; its save time.
    int64_t save_set(const std::vector<Obj> &objects)
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false", "QVR_DIRECT_ACCESS=No",
                                        "QVR_DEBUG_FILE=" + dir_ + "/save.messages"};
        // The array holds pointers into the strings of all, which must therefore stay unchanged
        // until the session has ended. The closing null marks its end.
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, 64, "NOTES");
        snprintf(owner.appObjectOwner, 64, "notes");
        BSA_Handle h = 0;
        EXPECT_EQ(BSAInit(&h, nullptr, &owner, env.data()), 0);
        // All objects go into one transaction and so share one save time, on which the dealing to
        // children depends.
        EXPECT_EQ(BSABeginTxn(h), 0);
        for (const Obj &o : objects) {
            ObjectDescriptor d{};
            d.version = 1;
            d.objectOwner = owner;
            snprintf(d.objectName.objectSpaceName, 1024, "NOTES");
            snprintf(d.objectName.pathName, 1024, "%s", o.path.c_str());
            snprintf(d.objectInfo, 512, "%s", o.info.c_str());
            d.copyType = BSACopyType_BACKUP;
            d.objectType = o.type;
            d.objectStatus = BSAObjectStatus_ACTIVE;
            std::string data = "data of " + o.path;
            // The size announced in the descriptor matches the bytes sent in the single block
            // below.
            d.objectSize.right = static_cast<uint32_t>(data.size());
            EXPECT_EQ(BSACreateObject(h, &d, nullptr), 0) << o.path;
            DataBlock b{static_cast<uint16_t>(data.size()), static_cast<uint16_t>(data.size()),
                        data.data()};
            EXPECT_EQ(BSASendData(h, &b), 0);
            EXPECT_EQ(BSAEndData(h), 0);
        }
        // The transaction is committed before the query, which looks for the object just saved.
        EXPECT_EQ(BSAEndTxn(h, BSAVote_COMMIT), 0);
        QueryDescriptor q;
        initQryDesc(ctx_, &q);
        // Asking for the first object is enough, as the others of the set have the same time.
        setQryDesc(ctx_, &q, 0, objects[0].path.c_str());
        qxbsa_object_t *found = nullptr;
        // Stays 0 when the query fails or finds nothing.
        int64_t t = 0;
        if (_qxbsa_query_most_recent_object(reinterpret_cast<qxbsa_session_t *>(h), &q, &found) ==
                0 &&
            found)
            t = found->record.sr_savetime;
        // The found object is released through its session, so this comes before BSATerminate.
        if (found)
            _qxbsa_delete_qxbsa_object_t(reinterpret_cast<qxbsa_session_t *>(h), found);
        EXPECT_EQ(BSATerminate(h), 0);
        return t;
    }
    // Child -> "path@savetime" of the list's items.
    static std::map<int, std::vector<std::string>> dealt(RecovItemList &list)
    {
        std::map<int, std::vector<std::string>> out;
        for (auto &[child, set] : list.items())
            for (const recov_item *i : set)
                out[child].push_back(std::string(i->obj.descriptor.objectName.pathName) + "@" +
                                     std::to_string(i->obj.record.sr_savetime) + "/" +
                                     std::to_string(i->recovStreamType));
        return out;
    }
    static std::string at(const std::string &path, int64_t t)
    {
        // The stream type 71 is expected for every item these tests list, links included.
        return path + "@" + std::to_string(t) + "/71";
    }
    // addEntry of one name in its own transaction; the message number thrown, 0 for none.
    int add(RecovItemList &list, const char *path, uint32_t type = BSAObjectType_ANY)
    {
        QueryDescriptor q;
        // Fills in the owner's defaults and the time window first; the name and type are then set
        // over them.
        get_query_desc(ctx_, &q);
        snprintf(q.objectName.pathName, 1024, "%s", path);
        q.objectType = type;
        int msgnum = 0;
        list.beginTxn();
        try {
            // A failed lookup arrives as an exception. Catching it here lets endTxn close the
            // transaction in that case too.
            list.addEntry(&q);
        } catch (runtime_errinfo &e) {
            // The number is copied out before the message that holds it is freed.
            msgnum = e.get_errinfo()->structext.id;
            msg_free(e.get_errinfo());
        }
        list.endTxn();
        return msgnum;
    }

    qvrsimd_test::Proc server_;
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    qxlotus_recov_t *ctx_ = nullptr;
};

TEST_F(RecovRoad, DISABLED_SaveTimesGoToTheChildrenInTurnAndNamesKeepTheirNewestVersion)
{
    const std::string db = flags(BML_KIND_DATABASE), logged = flags(BML_KIND_DATABASE, true);
    std::vector<int64_t> times;
    // Makes eight save sets of two objects each, with the odd databases marked as logged. db0 is
    // then saved once more, so it has two versions.
    for (int i = 0; i < 8; ++i)
        times.push_back(save_set({{"/data/db" + std::to_string(i) + ".nsf", i % 2 ? logged : db},
                                  {"/data/mate" + std::to_string(i) + ".nsf", db}}));
    const int64_t newer = save_set({{"/data/db0.nsf", db}});
    // The expected table needs distinct, rising times: two sets with the same time would land on
    // the same child.
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_GT(times[i], times[i - 1]);
    ASSERT_GT(newer, times[7]);
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    // Set before the list is built from the context, so that the list deals over three children.
    ctx_->numberChildren = 3;
    RecovItemList list(logger_, ctx_);
    // The times go round the children: db1, db4 and db7 to child 0, db2 and db5 to child 1, db3
    // and db6 to child 2.
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(add(list, ("/data/db" + std::to_string(i) + ".nsf").c_str()), 0) << i;
    // The eighth new time falls to child 1. It is the time of the second save, so the older
    // version of db0 is not listed.
    ASSERT_EQ(add(list, "/data/db0.nsf"), 0);
    // One save time, one child: the mate of the first time joins db1's child.
    ASSERT_EQ(add(list, "/data/mate1.nsf"), 0);
    EXPECT_EQ(list.numberOfChildren(), 3);
    // Within a child the items stand in name order, not in the order added: db0 came last but
    // leads child 1.
    EXPECT_EQ(dealt(list),
              (std::map<int, std::vector<std::string>>{
                  {0,
                   {at("/data/db1.nsf", times[1]), at("/data/db4.nsf", times[4]),
                    at("/data/db7.nsf", times[7]), at("/data/mate1.nsf", times[1])}},
                  {1,
                   {at("/data/db0.nsf", newer), at("/data/db2.nsf", times[2]),
                    at("/data/db5.nsf", times[5])}},
                  {2, {at("/data/db3.nsf", times[3]), at("/data/db6.nsf", times[6])}}}));
    // A name already dealt to its child is not added twice.
    ASSERT_EQ(add(list, "/data/db4.nsf"), 0);
    EXPECT_EQ(list.items()[0].size(), 4u);
    // Not in the index, even with "/" appended: 97541, nothing added.
    EXPECT_EQ(add(list, "/data/none.nsf"), 97541);
    // The count is still 4 + 3 + 2 = 9 after the repeated and the missing name.
    EXPECT_EQ(list.items()[0].size() + list.items()[1].size() + list.items()[2].size(), 9u);
}

TEST_F(RecovRoad, DISABLED_LinksLogsAndTheVersionsOfOneName)
{
    const std::string db = flags(BML_KIND_DATABASE);
    // real.nsf is saved in both sets, so the list must pick the second version, while the version
    // query further down must return both.
    const int64_t first = save_set({{"/data/real.nsf", db}, {"/data/log/S1.TXN", flags(3)}});
    const int64_t second = save_set(
        {{"/data/real.nsf", db},
         {"/data/link.nsf", flags(BML_KIND_DB_LINK) + ";link=/data/real.nsf"},
         {"/data/bad.nsf", flags(BML_KIND_DB_LINK)},
         {"/data/gone.nsf", flags(BML_KIND_DB_LINK) + ";link=/data/gone2.nsf"}});
    ASSERT_GT(second, first);
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    // followLinks decides whether the target is added and linkObjects whether the link itself is.
    // bad.nsf is marked as a link but names no target, which gives 22257.
    struct Row {
        int followLinks, linkObjects;
        const char *path;
        int msgnum;
        std::vector<std::string> items;
    } rows[] = {
        {1, 1, "/data/link.nsf", 0, {at("/data/link.nsf", second), at("/data/real.nsf", second)}},
        {1, 0, "/data/link.nsf", 0, {at("/data/real.nsf", second)}},
        {0, 1, "/data/link.nsf", 0, {at("/data/link.nsf", second)}},
        {1, 1, "/data/bad.nsf", 22257, {}},
        // A link whose target is gone: only the link itself.
        {1, 1, "/data/gone.nsf", 0, {at("/data/gone.nsf", second)}},
        // A transaction log is never an item of the list.
        {1, 1, "/data/log/S1.TXN", 0, {}},
    };
    for (const Row &r : rows) {
        ctx_->followLinks = r.followLinks;
        ctx_->linkObjects = r.linkObjects;
        // A new list for each row keeps the items of one row out of the next.
        RecovItemList list(logger_, ctx_);
        EXPECT_EQ(add(list, r.path), r.msgnum) << r.path;
        std::vector<std::string> got;
        // Link and target have the same save time and so the same child, which leaves them in name
        // order: link.nsf, then real.nsf.
        for (auto &[child, names] : dealt(list))
            got.insert(got.end(), names.begin(), names.end());
        EXPECT_EQ(got, r.items) << r.path << " " << r.followLinks << r.linkObjects;
    }
    // The session is closed first because getVersionRecovList runs without one being opened here,
    // and leaves the handle null when it is done.
    ASSERT_EQ(qxlotus_recov_BSA_close(ctx_), nullptr);
    // Every version of the first recover path, through the link, newest first.
    vallist_free(ctx_->recoverPaths);
    ctx_->recoverPaths = vallist_build("/data/link.nsf", nullptr);
    recov_item *chain = nullptr;
    // Starting at -1 shows that the call itself wrote the 0 checked below.
    int notFound = -1;
    // The last row above left followLinks and linkObjects at 1, and these settings still hold for
    // this query.
    ASSERT_EQ(getVersionRecovList(ctx_, &chain, &notFound), nullptr);
    EXPECT_EQ(notFound, 0);
    std::vector<int64_t> versions;
    for (const recov_item *i = chain; i; i = i->next) {
        // Both versions carry the target's name, as the link is replaced by what it points to.
        EXPECT_STREQ(i->obj.descriptor.objectName.pathName, "/data/real.nsf");
        versions.push_back(i->obj.record.sr_savetime);
    }
    EXPECT_EQ(versions, (std::vector<int64_t>{second, first}));
    freeRecovItems(chain);
    EXPECT_EQ(ctx_->handle, nullptr);
    vallist_free(ctx_->recoverPaths);
    ctx_->recoverPaths = vallist_build("/data/missing.nsf", nullptr);
    // The old chain has been freed, so the pointer is cleared before it is used as a head again.
    chain = nullptr;
    errinfo *err = getVersionRecovList(ctx_, &chain, &notFound);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 22254);
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(chain, nullptr);
    msg_free(err);
}

TEST_F(RecovRoad, DISABLED_PathsQueryGoesOnPastAMissingNameAndReportsIt)
{
    const std::string db = flags(BML_KIND_DATABASE);
    const int64_t t = save_set({{"/data/a.nsf", db}, {"/data/b.nsf", db}});
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    // The missing name stands in the middle, so finding b.nsf proves that the query went on after
    // the failure.
    ctx_->recoverPaths = vallist_build("/data/a.nsf", "/data/missing.nsf", "/data/b.nsf", nullptr);
    RecovItemList list(logger_, ctx_);
    errinfo *err = queryPathsRecovList(ctx_, &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 97541);
    msg_free(err);
    // Both objects come from one save set and share its time, so both go to child 0.
    EXPECT_EQ(dealt(list), (std::map<int, std::vector<std::string>>{
                               {0, {at("/data/a.nsf", t), at("/data/b.nsf", t)}}}));
}

TEST(RecovRoadPrivate, Objects)
{
    qvrsimd_test::expect_private_run_passes("RecovRoad.DISABLED_*");
}

}  // namespace
