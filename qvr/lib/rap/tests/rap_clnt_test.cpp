// The RAP client and the network resource database against the stand-in
// server qvrsimd: binding with the stand-in's credentials, the server's
// sequence rule, retries of busy answers with their pauses, the append
// fallback, and malformed replies that fail only the call they answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb_net.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"

namespace {

constexpr int32_t kAppid = 41;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                              2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

std::string values_of(const attr *list, const char *name)
{
    std::string out;
    const attr *a = attrlist_find(list, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out += std::string(out.empty() ? "" : ",") + v->text;
    return out;
}

// The pauses the client took through the one sleep, none of them slept.
std::vector<int> Pauses;

class RapStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_NO_FATAL_FAILURE(start());
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        Pauses.clear();
        testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
        rap_retryerrs(1);
    }
    void TearDown() override
    {
        for (resdb *db : dbs)
            db->ops->close(db);
        testutil::set_sleep(nullptr);
        rap_retryerrs(1);
        EXPECT_EQ(proc.stop(), 0);
    }
    void start()
    {
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(390109, 2));
        ASSERT_TRUE(proc.route(390113, 1));
    }
    static attr *binding(unsigned long prog = 390109, unsigned long vers = 2)
    {
        return attrlist_build("hostname", "localhost", nullptr, "ONC program number",
                              std::to_string(prog).c_str(), nullptr, "ONC version number",
                              std::to_string(vers).c_str(), nullptr, nullptr);
    }
    resdb *open()
    {
        attr *b = binding();
        resdb *db = nullptr;
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        EXPECT_EQ(err, nullptr) << err->text;
        if (db)
            dbs.push_back(db);
        return db;
    }
    // A new "QVR test" resource named `name` with more attributes.
    using pairs = std::initializer_list<std::pair<const char *, const char *>>;
    static resource make(const char *name, pairs more)
    {
        resource r{attrlist_build("type", "QVR test", nullptr, "name", name, nullptr, nullptr), {}};
        for (auto &[n, v] : more)
            attrlist_add(&r.attrs, n, v);
        return r;
    }
    resource created(resdb *db, const char *name, pairs more)
    {
        resource r = make(name, more);
        errinfo *err = db->ops->create(db, &r);
        EXPECT_EQ(err, nullptr) << err->text;
        return r;
    }
    static resource fetched(resdb *db, const resid &id)
    {
        resource r{nullptr, id};
        errinfo *err = db->ops->retrieve(db, &r);
        EXPECT_EQ(err, nullptr) << err->text;
        return r;
    }
    std::vector<long long> call_times(unsigned long proc_no)
    {
        std::vector<long long> out;
        std::istringstream in(proc.read_file("rapsvc.log"));
        for (std::string line; std::getline(in, line);) {
            unsigned long p = 0;
            long long ms = 0;
            if (std::sscanf(line.c_str(), "proc=%lu ms=%lld", &p, &ms) == 2 && p == proc_no)
                out.push_back(ms);
        }
        return out;
    }

    qvrsimd_test::Proc proc;
    std::vector<resdb *> dbs;
};

TEST_F(RapStandIn, ResourcesKeepTheirChangesAcrossARestart)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    resource r = created(db, "alpha", {{"comment", "first"}});
    EXPECT_NE(r.id.seq, 0u);
    attrlist_set(&r.attrs, "comment", "second");
    const uint64_t before = r.id.seq;
    ASSERT_EQ(db->ops->update(db, &r), nullptr);
    EXPECT_EQ(r.id.seq, before + 1) << "the server stores the next number";

    for (resdb *d : dbs)
        d->ops->close(d);
    dbs.clear();
    ASSERT_NO_FATAL_FAILURE(start());
    db = open();
    ASSERT_NE(db, nullptr);
    attr *query = attrlist_build("name", "alpha", nullptr, nullptr);
    residlist *ids = nullptr;
    ASSERT_EQ(db->ops->getids(db, query, 1, &ids), nullptr);
    attrlist_free(query);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(resnum_cmp(&ids->id, &r.id), 0);
    resource again = fetched(db, ids->id);
    EXPECT_EQ(values_of(again.attrs, "comment"), "second");
    EXPECT_EQ(again.id.seq, r.id.seq);
    residlist_free(ids);
    attrlist_free(again.attrs);
    attrlist_free(r.attrs);
}

// Two writers start from the same version; the one that comes second meets
// the conflict, and its retry keeps the first writer's change.
TEST_F(RapStandIn, SequenceConflictKeepsTheOtherWritersChange)
{
    resdb *a = open();
    resdb *b = open();
    ASSERT_TRUE(a && b);
    resource base = created(a, "shared", {{"comment", "old"}, {"owner", "nobody"}});
    resource mine = fetched(a, base.id);
    resource theirs = fetched(b, base.id);

    attrlist_set(&theirs.attrs, "comment", "set by the other writer");
    ASSERT_EQ(b->ops->update(b, &theirs), nullptr);

    const int retries = _Retries_Rap_Seq_Err;
    attrlist_set(&mine.attrs, "owner", "me");
    ASSERT_EQ(a->ops->update(a, &mine), nullptr);
    EXPECT_EQ(_Retries_Rap_Seq_Err, retries + 1);
    EXPECT_EQ(mine.id.seq, theirs.id.seq + 1);

    resource now = fetched(b, base.id);
    EXPECT_EQ(values_of(now.attrs, "comment"), "set by the other writer");
    EXPECT_EQ(values_of(now.attrs, "owner"), "me");
    EXPECT_EQ(values_of(mine.attrs, "comment"), "set by the other writer")
        << "the caller sees what was stored";

    // Retries off: the conflict comes back with the caller's number as it was.
    resource stale = fetched(b, base.id);
    attrlist_set(&now.attrs, "comment", "third");
    ASSERT_EQ(b->ops->update(b, &now), nullptr);
    rap_retryerrs(0);
    const uint64_t seq = stale.id.seq;
    attrlist_set(&stale.attrs, "owner", "late");
    errinfo *err = a->ops->update(a, &stale);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35018);
    EXPECT_EQ(stale.id.seq, seq);
    err_free(err);
    for (resource *r : {&base, &mine, &theirs, &now, &stale})
        attrlist_free(r->attrs);
}

// A handle that has seen more resources than it remembers forgets some and
// goes on: each of them reads back, and a conflict on the newest is still
// merged with the other writer's change.
TEST_F(RapStandIn, AHandleThatSawMoreThanItRemembersGoesOn)
{
    resdb *a = open();
    resdb *b = open();
    ASSERT_TRUE(a && b);
    std::vector<resource> made;
    for (int i = 0; i < RESNET_SEEN_MAX + 8; ++i)
        made.push_back(created(a, ("r" + std::to_string(i)).c_str(), {{"comment", "old"}}));
    resource &last = made.back();
    resource theirs = fetched(b, last.id);
    attrlist_set(&theirs.attrs, "comment", "theirs");
    ASSERT_EQ(b->ops->update(b, &theirs), nullptr);
    attrlist_set(&last.attrs, "owner", "me");
    ASSERT_EQ(a->ops->update(a, &last), nullptr);
    resource now = fetched(b, last.id);
    EXPECT_EQ(values_of(now.attrs, "comment"), "theirs");
    EXPECT_EQ(values_of(now.attrs, "owner"), "me");
    resource first = fetched(a, made.front().id);
    EXPECT_EQ(values_of(first.attrs, "name"), "r0");
    for (resource *r : {&theirs, &now, &first})
        attrlist_free(r->attrs);
    for (resource &r : made)
        attrlist_free(r.attrs);
}

TEST_F(RapStandIn, BusyAnswersAreRetriedWithGrowingPauses)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    resource r = created(db, "busy", {});
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "busy 9 102\nlog calls\n"));
    resource got = fetched(db, r.id);
    EXPECT_EQ(values_of(got.attrs, "name"), "busy");
    EXPECT_EQ(call_times(102).size(), 10u);
    EXPECT_EQ(Pauses, (std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 7000, 7000}));

    // Without retries the first busy answer is the result.
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "busy 1 102\n"));
    rap_retryerrs(0);
    resource once{nullptr, r.id};
    errinfo *err = db->ops->retrieve(db, &once);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 33032);
    err_free(err);
    attrlist_free(got.attrs);
    attrlist_free(r.attrs);
}

TEST_F(RapStandIn, AppendWithoutProcedure106RetrievesAndUpdates)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    resource r = created(db, "list", {{"members", "a"}});
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "noappend\nlog calls\n"));
    resource add{attrlist_build("members", "b", nullptr, "not stored", "z", nullptr, nullptr),
                 r.id};
    ASSERT_EQ(db->ops->append(db, &add), nullptr);
    EXPECT_EQ(add.id.seq, r.id.seq + 1);
    resource now = fetched(db, r.id);
    EXPECT_EQ(values_of(now.attrs, "members"), "a,b");
    EXPECT_EQ(attrlist_find(now.attrs, "not stored"), nullptr);
    EXPECT_FALSE(call_times(106).empty());
    EXPECT_EQ(call_times(103).size(), 1u) << proc.read_file("rapsvc.log");

    // With the procedure served the server adds the values itself.
    ASSERT_TRUE(proc.write_file("rapsvc.conf", ""));
    resource more{attrlist_build("members", "c", nullptr, nullptr), now.id};
    ASSERT_EQ(db->ops->append(db, &more), nullptr);
    resource last = fetched(db, r.id);
    EXPECT_EQ(values_of(last.attrs, "members"), "a,b,c");
    for (resource *x : {&r, &add, &now, &more, &last})
        attrlist_free(x->attrs);
}

// Replies the client must not take: the call fails as an RPC error (not
// retried), the client and the server go on.
TEST_F(RapStandIn, MalformedRepliesFailOnlyTheirCall)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    CLIENT *clnt = resnet_share_handle(db);
    resource r = created(db, "bad", {});
    const char *rules[] = {"reply badstatus 101", "reply longlist 101",  "reply longlist 102",
                           "reply badstatus 102", "reply badstatus 103", "reply badstatus 104"};
    for (const char *rule : rules) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(proc.write_file("rapsvc.conf", std::string(rule) + "\n"));
        attr *q = attrlist_build("name", "bad", nullptr, nullptr);
        residlist *ids = nullptr;
        reslist *list = nullptr;
        int32_t stamp = 0;
        residlist one{nullptr, r.id};
        resource copy{attrlist_dup(r.attrs), r.id};
        copy.id.seq += 1;
        errinfo *err = std::strstr(rule, "101")   ? rap_getids(q, 1, &ids, &stamp, clnt)
                       : std::strstr(rule, "102") ? rap_retrieve(&one, nullptr, &list, clnt)
                       : std::strstr(rule, "103") ? rap_update(&copy, 0, clnt)
                                                  : rap_create(&copy, 0, clnt);
        ASSERT_NE(err, nullptr);
        EXPECT_GE(err->code, 20000);
        EXPECT_LT(err->code, 30000);
        EXPECT_EQ(ids, nullptr);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(resnum_cmp(&copy.id, &r.id), 0) << "the resource stays as it was";
        err_free(err);
        attrlist_free(copy.attrs);

        ASSERT_TRUE(proc.write_file("rapsvc.conf", ""));
        ASSERT_EQ(rap_getids(q, 1, &ids, &stamp, clnt), nullptr);
        ASSERT_NE(ids, nullptr);
        EXPECT_NE(stamp, 0);
        residlist_free(ids);
        attrlist_free(q);
    }
    attrlist_free(r.attrs);
}

TEST_F(RapStandIn, BindArgumentsAndProgramsServed)
{
    struct {
        const char *drop;
        int code;
    } cases[] = {{"hostname", 35007}, {"ONC program number", 35009}, {"ONC version number", 35008}};
    for (auto &c : cases) {
        attr *b = binding();
        attr_delete(&b, c.drop);
        CLIENT *clnt = reinterpret_cast<CLIENT *>(1);
        errinfo *err = rap_bind(b, &clnt, 0);
        ASSERT_NE(err, nullptr) << c.drop;
        EXPECT_EQ(err->code, c.code) << c.drop;
        EXPECT_EQ(clnt, nullptr);
        err_free(err);
        attrlist_free(b);
    }
    // The client execution service answers the same procedures.
    attr *b = binding(390113, 1);
    EXPECT_EQ(rap_hasloc(b, "LOCALHOST", 390113, 1), 1);
    EXPECT_EQ(rap_hasloc(b, nullptr, 390109, 0), 0);
    CLIENT *clnt = nullptr;
    errinfo *err = rap_bind(b, &clnt, 0);
    ASSERT_EQ(err, nullptr) << err->text;
    attr *q = attrlist_build("type", "QVR test", nullptr, nullptr);
    residlist *ids = nullptr;
    int32_t stamp = 0;
    EXPECT_EQ(rap_getids(q, RAP_ALL_IDS, &ids, &stamp, clnt), nullptr);
    EXPECT_EQ(ids, nullptr) << "nothing stored yet";
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "auth reject\n"));
    err = rap_getids(q, 1, &ids, &stamp, clnt);
    ASSERT_NE(err, nullptr);
    // An RPC authentication error (status 7), not retried.
    EXPECT_EQ(err->code / 10000, 2) << err->code;
    EXPECT_EQ(err->code % 1000, 7) << err->code;
    err_free(err);
    attrlist_free(q);
    attrlist_free(b);
    clnt_destroy_with_auth(&clnt);
}

// The sequence-conflict retry's limits, counted at the server.
TEST_F(RapStandIn, ConflictRetriesStopAtTheirLimits)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    const struct {
        const char *rule;
        unsigned long proc;
        size_t calls;  // that reach the procedure
        int retries;   // added to the statistic
        bool ok;
    } cases[] = {
        {"conflict 3 103", 103, 4, 3, true},
        {"conflict 1000 103", 103, RESNET_UPDATE_ATTEMPTS, RESNET_UPDATE_ATTEMPTS - 1, false},
        {"conflict 1000 105", 105, RESNET_DELETE_ATTEMPTS, RESNET_DELETE_ATTEMPTS - 1, false},
        {"conflict 2 106", 106, 3, 2, true},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.rule);
        resource r = created(db, ("limit" + std::to_string(n++)).c_str(), {{"comment", "x"}});
        resource mine = fetched(db, r.id);
        attrlist_set(&mine.attrs, "comment", "y");
        ASSERT_TRUE(proc.write_file("rapsvc.conf", std::string(c.rule) + "\nlog calls\n"));
        ::unlink(proc.path("rapsvc.log").c_str());
        const int before = _Retries_Rap_Seq_Err;
        errinfo *err = c.proc == 103   ? db->ops->update(db, &mine)
                       : c.proc == 106 ? db->ops->append(db, &mine)
                                       : db->ops->del(db, &mine);
        EXPECT_EQ(err == nullptr, c.ok) << (err ? err->text : "");
        if (err) {
            EXPECT_EQ(err->code, 35018);
        }
        err_free(err);
        EXPECT_EQ(call_times(c.proc).size(), c.calls);
        EXPECT_EQ(_Retries_Rap_Seq_Err - before, c.retries);
        if (c.ok) {
            EXPECT_EQ(mine.id.seq, r.id.seq + 1);
        }
        attrlist_free(r.attrs);
        attrlist_free(mine.attrs);
    }

    // Without the back end's retries: one call, and retries are on again.
    resource r = created(db, "single", {});
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "conflict 5 103\nlog calls\n"));
    ::unlink(proc.path("rapsvc.log").c_str());
    rap_retryerrs(0);
    errinfo *err = update_res_no_sequence_retry(db, &r);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, 18);
    err_free(err);
    EXPECT_EQ(call_times(103).size(), 1u);
    EXPECT_TRUE(rap_retries_enabled());
    attrlist_free(r.attrs);
}

TEST_F(RapStandIn, UnsupportedSlotsAndRefresh)
{
    resdb *db = open();
    ASSERT_NE(db, nullptr);
    time_t t = 0;
    errinfo *errs[] = {db->ops->latest_mtime(db, &t), db->ops->disable_io(db, 1),
                       db->ops->begin_update(db), db->ops->end_update(db)};
    for (errinfo *e : errs) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code % 1000, 1);
        err_free(e);
    }
    EXPECT_EQ(db->ops->flush(db), nullptr);
    EXPECT_EQ(db->ops->kind(db), RESDB_KIND_NET);
    // The client's deadline and callout are settable on an open handle,
    // refused without one.
    const timeval deadline{30, 0};
    EXPECT_EQ(resdb_timeout(db, &deadline), nullptr);
    EXPECT_EQ(resdb_callout(db, nullptr), nullptr);
    for (errinfo *no_handle :
         {resdb_timeout(nullptr, &deadline), resdb_callout(nullptr, nullptr)}) {
        ASSERT_NE(no_handle, nullptr);
        EXPECT_EQ(no_handle->code, 35017);
        err_free(no_handle);
    }

    resource r = created(db, "refresh", {{"comment", "stored"}, {"owner", "server"}});
    ASSERT_TRUE(proc.write_file("rapsvc.conf", "log calls\n"));
    // A resource with a sequence number is left alone, without a request.
    resource known{attrlist_build("comment", "local", nullptr, nullptr), r.id};
    ASSERT_EQ(resnet_refresh(db, &known), nullptr);
    EXPECT_EQ(values_of(known.attrs, "comment"), "local");
    EXPECT_TRUE(call_times(102).empty());
    // A local one gets the server's values for the names it has.
    resource local{attrlist_build("comment", "local", nullptr, "mine", "kept", nullptr, nullptr),
                   r.id};
    local.id.seq = 0;
    ASSERT_EQ(resnet_refresh(db, &local), nullptr);
    EXPECT_EQ(values_of(local.attrs, "comment"), "stored");
    EXPECT_EQ(values_of(local.attrs, "mine"), "kept");
    EXPECT_EQ(attrlist_find(local.attrs, "owner"), nullptr);
    EXPECT_EQ(local.id.seq, r.id.seq);
    for (resource *x : {&r, &known, &local})
        attrlist_free(x->attrs);

    // A failed bind leaves nothing behind.
    attr *b = binding(390109, 9);
    resdb *none = reinterpret_cast<resdb *>(1);
    errinfo *err = resdb_net(b, 1, 0, &none);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(none, nullptr);
    err_free(err);
    attrlist_free(b);
}

}  // namespace
