// The chains of found objects (one version per name, or every version), the
// link targets of object descriptions, "~" names and the XBSA environment of
// the restore session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_util.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"
#include "lotus/recov_query.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/testfiles.h"

namespace {

// Builds object records by hand and runs the recovery list and session helpers on them without a
// server. Each test starts with a fresh logger, context and empty chain. The chain tests feed
// records one by one to an add function that updates the head in chain_, then compare the whole
// chain as text. The remaining tests call the link, rename, environment and query helpers on the
// same context. Whatever is left in chain_ is freed after the test.
class RecovChain : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("recovchain");
        // The environment test depends on both arguments: the path comes back as QVR_DEBUG_FILE,
        // and level 9 as QVR_DEBUG_LEVEL=5 when tracing is asked for.
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        ctx_ = new qxlotus_recov_t(logger_);
    }
    void TearDown() override
    {
        // The context was built on the logger, so the logger is destroyed after it. Tests that add
        // no items pass a null chain here.
        freeRecovItems(chain_);
        delete ctx_;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // An object of the path saved at t, with objectInfo and restoreOrder.
    static qxbsa_object_t object(const char *path, time_t t, const char *info, uint32_t order = 0)
    {
        qxbsa_object_t o{};
        snprintf(o.descriptor.objectName.objectSpaceName, 1024, "NOTES");
        snprintf(o.descriptor.objectName.pathName, 1024, "%s", path);
        snprintf(o.descriptor.objectInfo, 512, "%s", info);
        qj_localtime_r(t, &o.descriptor.createTime);
        o.descriptor.restoreOrder.right = order;
        o.record.sr_savetime = t;
        // The record only borrows path and info, so both strings must outlive the add call. The
        // list has to copy what it keeps, which the first test checks.
        o.record.sr_filename = const_cast<char *>(path);
        o.stored.object_info = const_cast<char *>(info);
        o.stored.name.path_name = const_cast<char *>(path);
        return o;
    }
    std::vector<std::string> chain() const
    {
        std::vector<std::string> out;
        for (const recov_item *i = chain_; i; i = i->next) {
            // Working on a copy leaves the item untouched, whatever qj_mktime writes to the
            // struct.
            struct tm t = i->obj.descriptor.createTime;
            // Subtracting 1000000 keeps the expected strings short: an object saved at 1000070
            // reads "/d/a.nsf@70:" followed by its objectInfo.
            out.push_back(std::string(i->obj.descriptor.objectName.pathName) + "@" +
                          std::to_string(qj_mktime(&t) - 1000000) + ":" +
                          i->obj.descriptor.objectInfo);
        }
        return out;
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    qxlotus_recov_t *ctx_ = nullptr;
    recov_item *chain_ = nullptr;
};

TEST_F(RecovChain, OneVersionPerNameTheNewerOrPreferredOldestFirst)
{
    // The kind is carried inside objectInfo as a flag number after "BML:", and that is what
    // decides between two objects of the same name and time.
    const std::string db = "BML:" + std::to_string(bml_object_flags(BML_KIND_DATABASE, false));
    const std::string file = "BML:" + std::to_string(bml_object_flags(BML_KIND_FILE, false));
    struct Add {
        const char *path;
        time_t t;
        std::string info;
        uint32_t order;
    } adds[] = {
        {"/d/b.nsf", 1000050, db, 0},
        {"/d/a.nsf", 1000020, db, 0},
        {"/d/a.nsf", 1000010, db, 0},  // older: dropped
        {"/d/c.nsf", 1000030, file, 0},
        {"/d/c.nsf", 1000030, db, 0},    // same time, higher kind: replaces
        {"/d/c.nsf", 1000030, file, 0},  // lower kind: dropped
        {"/d/y.nsf", 1000030, db, 0},    // before the item of its time
        {"/d/x", 1000040, "plain", 5},
        {"/d/x", 1000040, "plain", 9},  // higher restore order: replaces
        {"/d/x", 1000040, "plain", 7},
        {"/d/z", 1000045, "plain", 5},
        {"/d/z", 1000045, file, 0},    // a file over a plain object: the order decides
        {"/d/b.nsf", 1000060, db, 0},  // newer: moves to its time's place
        {"/d/a.nsf", 1000070, db, 0},  // the head, newer: copied in place
    };
    // The order of the rows matters, since each add is judged against the chain left by the
    // earlier ones. For example, /d/y.nsf at 30 goes in front of /d/c.nsf, which is already there
    // with the same time.
    for (const Add &a : adds) {
        qxbsa_object_t o = object(a.path, a.t, a.info.c_str(), a.order);
        // The size marks which record an item was filled from: 40 + 9 = 49 for the winning /d/x,
        // 70 + 0 = 70 for the last /d/a.nsf.
        o.record.sr_size = static_cast<uint64_t>(a.t - 1000000 + a.order);
        // Only the first /d/a.nsf, at 1000020, brings a relocation. The later adds of that name
        // pass null.
        addToList(ctx_, &o, &chain_, a.t == 1000020 ? "/reloc" : nullptr);
    }
    // The head keeps its place although its time is now 70, so the chain is in time order only
    // from the second item on.
    EXPECT_EQ(chain(), (std::vector<std::string>{"/d/a.nsf@70:" + db, "/d/y.nsf@30:" + db,
                                                 "/d/c.nsf@30:" + db, "/d/x@40:plain",
                                                 "/d/z@45:plain", "/d/b.nsf@60:" + db}));
    // Replacing the head's object by the version of 1000070 kept the relocation given with the
    // first one.
    EXPECT_STREQ(chain_->reloc, "/reloc");
    EXPECT_EQ(chain_->obj.record.sr_size, 70u);
    EXPECT_EQ(chain_->next->next->next->obj.descriptor.restoreOrder.right, 9u);
    EXPECT_EQ(chain_->next->next->next->obj.record.sr_size, 49u);
    EXPECT_EQ(countRecovItems(chain_), 6);
    // A new item counts as not restored until its notRestored field is cleared.
    EXPECT_EQ(countRestoredItems(chain_), 0);
    chain_->notRestored = 0;
    EXPECT_EQ(countRestoredItems(chain_), 1);
    // Each item's file name is its own copy.
    EXPECT_NE(chain_->obj.record.sr_filename, adds[13].path);
    EXPECT_STREQ(chain_->obj.record.sr_filename, "/d/a.nsf");
    // Nothing else of the queried record is shared.
    for (const recov_item *i = chain_; i; i = i->next) {
        // These pointers were borrowed from the query result, so a kept one would dangle once that
        // result is gone.
        EXPECT_EQ(i->obj.stored.object_info, nullptr);
        EXPECT_EQ(i->obj.stored.name.path_name, nullptr);
    }
}

TEST_F(RecovChain, EveryVersionNewestFirstEqualTimesInTheOrderFound)
{
    // v2 and v4 share the time 1000030. v2 was found first and has to stay in front of v4.
    const time_t times[] = {1000010, 1000030, 1000020, 1000030, 1000005};
    const char *infos[] = {"v1", "v2", "v3", "v4", "v5"};
    for (int i = 0; i < 5; ++i) {
        qxbsa_object_t o = object("/d/a.nsf", times[i], infos[i]);
        addAllToList(ctx_, &o, &chain_);
    }
    EXPECT_EQ(chain(),
              (std::vector<std::string>{"/d/a.nsf@30:v2", "/d/a.nsf@30:v4", "/d/a.nsf@20:v3",
                                        "/d/a.nsf@10:v1", "/d/a.nsf@5:v5"}));
}

TEST_F(RecovChain, LinkTargetsAndTildeNames)
{
    struct {
        const char *info;
        const char *target;  // none: 22275
    } rows[] = {
        {"BML:388;link=/notesdata/real.nsf", "/notesdata/real.nsf"},
        {"BML:388;x;link=/a b.nsf", "/a b.nsf"},
        {"BML:388", nullptr},
        {";link=/x.nsf", nullptr},
        {"BML:388;li", nullptr},
    };
    for (const auto &r : rows) {
        // Starting from null lets the failing rows prove that no target was set, and makes the
        // free below harmless for them.
        char *dest = nullptr;
        errinfo *err = get_link_dest_from_objectInfo(ctx_, r.info, &dest);
        if (r.target) {
            EXPECT_EQ(err, nullptr) << r.info;
            EXPECT_STREQ(dest, r.target);
        } else {
            ASSERT_NE(err, nullptr) << r.info;
            EXPECT_EQ(err->structext.id, 22275);
            EXPECT_EQ(dest, nullptr);
            msg_free(err);
        }
        free(dest);
    }
    struct {
        const char *in, *out;
    } names[] = {{"/data/mail.nsf", "/data/~mail.nsf"},
                 {"names.nsf", "~names.nsf"},
                 {"/data/", "/data/~"}};
    for (const auto &n : names) {
        // The name grows by one character in place, so the buffer must have room beyond the input.
        char path[64];
        snprintf(path, sizeof path, "%s", n.in);
        renamefile(path);
        EXPECT_STREQ(path, n.out);
    }
}

TEST_F(RecovChain, EnvironmentCarriesTheSessionAndATraceLevelOnlyWhenAsked)
{
    qxlotus_recov_options options;
    options.dedupProgress = 1;
    options.dbiidMode = 2;
    val *paths = vallist_build("/d/a.nsf", "/d/b.nsf", nullptr);
    // A restore's pass-through setting goes last.
    const tqv_parm_def_t *const defs[] = {&QVR_MIN_ZVLINK_VERSION_Parm_Def, nullptr};
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(parms, defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_MIN_ZVLINK_VERSION", "3.0"), nullptr);
    // The second pass initialises the same context again, so values of the first pass must not
    // linger.
    for (int xbsa_debug : {0, 1}) {
        options.xbsaDebug = xbsa_debug;
        qxlotus_recov_init(ctx_, parms, paths, "krixnotesrestore", "backupsrv", "client1", "",
                           strdup("Pool A"), options);
        EXPECT_EQ(ctx_->dbiidMode, 2);
        char *env[NOTES_SS_ENV_SLOTS] = {};
        int count = 0;
        ASSERT_EQ(qxlotus_recov_getRecovEnv(ctx_, env, &count), nullptr);
        // The strings are copied out before freeSSEnv releases the slots. The comparison below
        // also fixes their order.
        std::vector<std::string> got(env, env + count);
        freeSSEnv(env, NOTES_SS_ENV_SLOTS);
        const std::string level = xbsa_debug ? "5" : "0";  // level 9 traces at 5
        EXPECT_EQ(got, (std::vector<std::string>{"QVR_SERVER=backupsrv", "QVR_CLIENT=client1",
                                                 "QVR_DEDUP_PROGRESS_MONITORING=TRUE",
                                                 "QVR_RECOVER_POOL=Pool A",
                                                 "QVR_DEBUG_FILE=" + dir_ + "/log",
                                                 "QVR_DEBUG_LEVEL=" + level,
                                                 "QVR_MIN_ZVLINK_VERSION=3.0"}))
            << xbsa_debug;
    }
    // The context outlives the parameter list, so it must let go of the pointer before the list is
    // destroyed.
    ctx_->parms = nullptr;
    tqv_parms_list_destroy(parms);
    vallist_free(paths);
    EXPECT_EQ(ctx_->relocation, nullptr);
    // The caller's list is already freed here, so the context must hold its own copy of the paths.
    EXPECT_STREQ(ctx_->recoverPaths->next->text, "/d/b.nsf");
    EXPECT_STREQ(ctx_->owner.bsaObjectOwner, "NOTES");
    EXPECT_STREQ(ctx_->owner.appObjectOwner, "notes");
    EXPECT_EQ(ctx_->bufferCapacity, 32768u);
    // The window of every query: 1 April 1998 04:00 UTC to the recover time.
    ctx_->recoverTime = 1700000000;
    QueryDescriptor q;
    get_query_desc(ctx_, &q);
    EXPECT_EQ(qj_mktime(&q.createTimeLB), 891403200);
    EXPECT_EQ(qj_mktime(&q.createTimeUB), 1700000000);
    EXPECT_STREQ(q.objectName.objectSpaceName, "NOTES");
    EXPECT_EQ(q.copyType, 3u);
    EXPECT_EQ(q.objectType, 1u);
    EXPECT_EQ(q.objectStatus, 2u);
}

}  // namespace
