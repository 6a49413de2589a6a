// Checkpoint restart: the refusals of the restart set-up, the partial save set
// found by its checkpoint id in the stand-in's media database (the save list,
// times and attributes that continue it), and the restart point read back
// from the stand-in's client file index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/run/checkpoint.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "backup/save/common/saveops.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/cluster_fixture.h"
#include "testutil/index_entries.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

constexpr uint32_t kFinished = 0x4, kCheckpointed = 0x800, kIncomplete = 0x10000;
constexpr int64_t kFirst = 1700000000, kSecond = 1700000100;
constexpr const char *kId = "1700000000";

const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// The save program's walk context with checkpoint restart on.
struct Walk {
    save_svctx ctx{};
    svstate_t state{};
    save_cr_record cr{};
    Walk(const char *id)
    {
        ctx.sv.sv_state = &state;
        ctx.cr = &cr;
        state.sv_cr_on = 1;
        cr.mode = 2;
        cr.id = id ? strdup(id) : nullptr;
        sv_cr_enabled_set_hook(asm_cr_enabled);
    }
    ~Walk()
    {
        state.sv_cr_sslist = nullptr;
        free(state.sv_cr_target);
        save_cr_record_free(&cr);
    }
    sv_t *svp() { return &ctx.sv; }
};

savelist *list_of(std::vector<const char *> paths, int64_t since = 0)
{
    savelist *l = nullptr;
    for (const char *p : paths)
        EXPECT_EQ(savelist_add(&l, p, since, 0), nullptr);
    return l;
}

// The error's text ("" for none), the error freed.
std::string said(errinfo *e)
{
    std::string t = e && e->text ? e->text : "";
    err_free(e);
    return t;
}

TEST(CheckpointSetup, RefusalsBeforeTheMediaDatabase)
{
    struct Row {
        const char *id;
        std::vector<const char *> paths;
        int no_index;
        const char *refusal;  // "": accepted
    } const rows[] = {
        // A new sequence.
        {nullptr, {"/data"}, 0, ""},
        // One save point only.
        {nullptr, {"/a", "/b"}, 0, "Multiple savepoints not allowed with checkpoint restart."},
        // A restart names no path of its own.
        {"12345", {"/data"}, 0, "Savepoint not allowed when restarting saveset."},
        {"12345", {".", "/data"}, 0, "Savepoint not allowed when restarting saveset."},
        // Nothing to restart from.
        {nullptr, {"/data"}, 1, "Non-index saves not supported with checkpoint restart."},
    };
    for (const Row &row : rows) {
        Walk w(row.id);
        save_flags_t flags{};
        flags.client = const_cast<char *>("mars");
        flags.no_index = row.no_index;
        savelist *list = list_of(row.paths);
        EXPECT_EQ(said(setup_checkpoint_restart(w.svp(), &flags, 0, &list, nullptr, 0)),
                  row.refusal)
            << (row.id ? row.id : "-") << " " << row.paths[0];
        // The list stays as it was.
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->paths[0], row.paths[0]);
        savelist_free(list);
    }
    save_flags_t flags{};
    savelist *list = list_of({"."});
    EXPECT_NE(setup_checkpoint_restart(nullptr, &flags, 0, &list, nullptr, 0), nullptr);
    // Any other record missing is refused as well, before it is read.
    Walk w(nullptr);
    savelist *none = nullptr;
    for (errinfo *e : {setup_checkpoint_restart(w.svp(), nullptr, 0, &list, nullptr, 0),
                       setup_checkpoint_restart(w.svp(), &flags, 0, nullptr, nullptr, 0),
                       setup_checkpoint_restart(w.svp(), &flags, 0, &none, nullptr, 0)}) {
        EXPECT_NE(e, nullptr);
        err_free(e);
    }
    savelist_free(list);
}

// The stand-in server's media database, and, with a cluster, the cluster
// tree of the test.
template <class Base>
class CheckpointOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        flags_.client = strdup("mars");
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
        save_flags_free(&flags_);
        Base::TearDown();
    }
    // Pieces of a checkpoint sequence of client mars, save set "/data"; its
    // id is the first piece's save time.
    void store(std::vector<std::pair<int64_t, uint32_t>> pieces, const char *id = kId,
               const char *client = "mars")
    {
        ss_lst *head = nullptr, **tail = &head;
        int seq = 0;
        for (auto [time, f] : pieces) {
            auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            qjui_create(&ss->ss_ssid, 6, static_cast<uint32_t>(time % 100000));
            ss->ss_time = time;
            ss->ss_basetime = time;
            ss->ss_flags = f;
            ss->ss_host = strdup(client);
            ss->ss_name = strdup("/data");
            ss->ss_browse = 3600;
            ss->ss_retent = 7200;
            attrlist_set(&ss->ss_al, "*checkpoint_id", id);
            attrlist_set(&ss->ss_al, "*checkpoint_seq", std::to_string(++seq).c_str());
            *tail = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
            (*tail)->ss = ss;
            tail = &(*tail)->next;
        }
        ss_err_lst *errs = nullptr;
        errinfo *e = update_ss_lst_mmdb(head, &errs);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(errs, nullptr);
        ss_err_lst_free(errs);
        ss_lst_free_all(head);
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    save_flags_t flags_{};
};
using Checkpoint = CheckpointOn<::testing::Test>;

// The newest piece of the sequence is continued: the list becomes its name
// at the since-time, its browse and retention times are kept, and the next
// sequence number goes into the new save set's attributes.
TEST_F(Checkpoint, RestartContinuesTheNewestPartialSaveSet)
{
    store(
        {{kFirst, kCheckpointed | kFinished}, {kSecond, kCheckpointed | kFinished | kIncomplete}});
    Walk w(kId);
    savelist *list = list_of({"."});
    char client[256] = {};
    errinfo *e = setup_checkpoint_restart(w.svp(), &flags_, 1690000000, &list, client,
                                          sizeof client);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_STREQ(list->paths[0], "/data");
    EXPECT_EQ(list->since, 1690000000);
    EXPECT_EQ(list->next, nullptr);
    ASSERT_NE(w.cr.ss, nullptr);
    EXPECT_EQ(w.cr.ss->ss_time, kSecond);
    EXPECT_EQ(w.state.sv_cr_sslist, w.cr.sslist);
    EXPECT_EQ(flags_.browse, kSecond + 3600);
    EXPECT_EQ(flags_.retention, kSecond + 7200);
    EXPECT_STREQ(client, "mars");
    savelist_free(list);

    // The entry's step: the same search, then the attributes.
    Walk again(kId);
    list = list_of({"."});
    attr *attrs = nullptr;
    ASSERT_EQ(save_checkpoint_prepare(again.svp(), &flags_, 0, &list, &attrs), 0);
    EXPECT_STREQ(value_of(attrs, "*checkpoint_id"), kId);
    EXPECT_STREQ(value_of(attrs, "*checkpoint_seq"), "3");
    EXPECT_STREQ(again.cr.seq, "3");
    EXPECT_STREQ(value_of(attrs, "Checkpoint enabled"), "Enabled");
    EXPECT_STREQ(value_of(attrs, "Checkpoint granularity"), "Directory");
    attrlist_free(attrs);
    savelist_free(list);
}

TEST_F(Checkpoint, SequencesThatCannotBeContinued)
{
    store({{kFirst, kCheckpointed | kFinished}});
    store({{kSecond, kCheckpointed | kFinished | kIncomplete}}, "1700000100");
    struct Row {
        const char *id;
        const char *client_name;
        const char *refusal;
    } const rows[] = {
        // Its last piece is complete: nothing to continue.
        {kId, nullptr,
         "is not incomplete. It may be finished or corrupted and cannot be restarted."},
        {"99", nullptr,
         "No savesets with checkpoint ID '99' are found for client 'mars' in the media database."},
        // The id belongs to another client.
        {"1700000100", "venus",
         "No savesets with checkpoint ID '1700000100' are found for client 'venus' in the media "
         "database."},
    };
    for (const Row &row : rows) {
        Walk w(row.id);
        flags_.client_name = row.client_name ? strdup(row.client_name) : nullptr;
        savelist *list = list_of({"."});
        const std::string text = said(
            setup_checkpoint_restart(w.svp(), &flags_, 0, &list, nullptr, 0));
        EXPECT_NE(text.find(row.refusal), std::string::npos) << row.id << ": " << text;
        EXPECT_STREQ(list->paths[0], ".");
        EXPECT_EQ(w.cr.ss, nullptr);
        EXPECT_EQ(w.cr.sslist, nullptr);
        savelist_free(list);
        free(flags_.client_name);
        flags_.client_name = nullptr;
    }
    // The entry's step posts the refusal and ends the run.
    Walk w("99");
    savelist *list = list_of({"."});
    attr *attrs = nullptr;
    EXPECT_EQ(save_checkpoint_prepare(w.svp(), &flags_, 0, &list, &attrs), 1);
    EXPECT_EQ(attrs, nullptr);
    savelist_free(list);
}

// A new sequence is marked for checkpoints and keeps its list.
TEST_F(Checkpoint, NewSequenceIsMarkedCheckpointEnabled)
{
    Walk w(nullptr);
    w.cr.mode = 1;
    savelist *list = list_of({"/data"});
    attr *attrs = nullptr;
    ASSERT_EQ(save_checkpoint_prepare(w.svp(), &flags_, 0, &list, &attrs), 0);
    EXPECT_STREQ(list->paths[0], "/data");
    EXPECT_STREQ(value_of(attrs, "Checkpoint enabled"), "Enabled");
    EXPECT_STREQ(value_of(attrs, "Checkpoint granularity"), "File");
    EXPECT_EQ(value_of(attrs, "*checkpoint_seq"), nullptr);
    attrlist_free(attrs);
    attrs = nullptr;
    savelist_free(list);
    // Without -k nothing is asked and nothing added.
    w.state.sv_cr_on = 0;
    list = list_of({"/a", "/b"});
    EXPECT_EQ(save_checkpoint_prepare(w.svp(), &flags_, 0, &list, &attrs), 0);
    EXPECT_EQ(attrs, nullptr);
    savelist_free(list);
}

// The restart point is the last entry the partial save set's session
// stored; a save set without entries cannot be restarted.
TEST_F(Checkpoint, RestartPointIsTheLastIndexedEntry)
{
    idxt::Index index("mars");
    ASSERT_TRUE(index.connect());
    const idxt::Entry a("/data/", kSecond, 10, 1, true), b("/data/a", kSecond, 11, 1, false),
        c("/data/sub/", kSecond, 12, 1, true), other("/data/z", kFirst, 13, 1, false);
    index.save({&a, &b, &c});
    index.save({&other});
    index.open_query();
    store(
        {{kFirst, kCheckpointed | kFinished}, {kSecond, kCheckpointed | kFinished | kIncomplete}});
    Walk w(kId);
    savelist *list = list_of({"."});
    ASSERT_EQ(setup_checkpoint_restart(w.svp(), &flags_, 0, &list, nullptr, 0), nullptr);
    savelist_free(list);
    errinfo *e = load_restart_index_record(w.svp());
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_STREQ(w.state.sv_cr_target, "/data/sub/");

    // Its save time has no entries.
    w.cr.ss->ss_time = kSecond + 1;
    e = load_restart_index_record(w.svp());
    EXPECT_NE(e, nullptr);
    err_free(e);
    // Nothing to do without a partial save set or without checkpoint restart.
    Walk fresh(nullptr);
    EXPECT_EQ(load_restart_index_record(fresh.svp()), nullptr);
    EXPECT_EQ(fresh.state.sv_cr_target, nullptr);
}

// On a cluster node without -c every virtual host active here is asked as
// well: the sequence is continued under the name it was found under, and an
// id found under two names is refused.
class ClusterCheckpoint : public clutest::ClusterTree {
protected:
    // A map-file cluster whose one virtual host is active here, in place
    // before anything asks a cluster question (the answer is kept). The
    // fixture's own lookup of the map program assumes a test directory of
    // another depth.
    void SetUp() override
    {
        clutest::ClusterTree::SetUp();
        clutest::write_file(sbin + "/zqmap",
                            testutil::read_file(std::string(KRIX_TEST_SRCDIR) +
                                                "/../../../testbed/cluster/zqmap"),
                            0755);
        const std::string owned = mounted({"data1"})[0];
        clutest::write_file(sbin + "/zqmap.txt",
                            "clu_type: QVR_ZQ_TYPE;\nnodename: node7;\nhostname: 127.0.0.2;\n"
                            "owned paths: " +
                                owned + ";\n");
    }
};
using CheckpointCluster = CheckpointOn<ClusterCheckpoint>;

TEST_F(CheckpointCluster, VirtualHostsAreSearchedWithoutAClientName)
{
    ASSERT_STREQ(clu_get_local_vhost_list(1), "127.0.0.2");
    store({{kSecond, kCheckpointed | kFinished | kIncomplete}}, "1700000100", "127.0.0.2");
    Walk w("1700000100");
    savelist *list = list_of({"."});
    char client[256] = {};
    errinfo *e = setup_checkpoint_restart(w.svp(), &flags_, 0, &list, client, sizeof client);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_STREQ(client, "127.0.0.2");
    EXPECT_STREQ(flags_.client, "127.0.0.2");
    EXPECT_STREQ(list->paths[0], "/data");
    savelist_free(list);

    // The same id under this host's name too.
    store({{kSecond + 5, kCheckpointed | kFinished | kIncomplete}}, "1700000100", "mars");
    free(flags_.client);
    flags_.client = strdup("mars");
    Walk both("1700000100");
    list = list_of({"."});
    const std::string text = said(
        setup_checkpoint_restart(both.svp(), &flags_, 0, &list, client, sizeof client));
    EXPECT_EQ(text,
              "Multiple checkpoint restart sequences found with checkpoint ID '1700000100'.  Use "
              "-c flag to specify the correct client name.\n");
    EXPECT_EQ(both.cr.sslist, nullptr);
    EXPECT_STREQ(list->paths[0], ".");
    savelist_free(list);
    // With -c only that client is asked.
    flags_.client_name = strdup("mars");
    Walk named("1700000100");
    list = list_of({"."});
    e = setup_checkpoint_restart(named.svp(), &flags_, 0, &list, client, sizeof client);
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_STREQ(client, "mars");
    savelist_free(list);
}

}  // namespace
