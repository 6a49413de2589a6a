// Dedup labels of save sets, the node resources' label lists in a memory
// resource database (appends through a wrapper that answers "sequence number
// mismatch" as often as asked), and the label set by save-set id.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/transports/dedup_cleanup.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/transports/tests/dedup_clean_standin.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace rdbt {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Resets each name with a null value list before adding its values one at a time, so a name paired
// with an empty vector still goes through attrlist_setlist. The caller owns the returned list and
// releases it with attrlist_free; an empty attrs gives null.
attr *build(const Attrs &attrs)
{
    attr *list = nullptr;
    for (auto &[name, values] : attrs) {
        attrlist_setlist(&list, name.c_str(), nullptr);
        for (auto &v : values)
            attrlist_add(&list, name.c_str(), v.c_str());
    }
    return list;
}

// Builds the list in argument order. The caller frees it with vallist_free, and no texts give a
// null list.
val *values(std::initializer_list<const char *> texts)
{
    val *list = nullptr;
    for (const char *t : texts)
        vallist_add(&list, t);
    return list;
}

// Maps a null error, which means success here, to 0, so that callers can compare one number and a
// failed expectation prints the code.
int code_of(errinfo *err)
{
    return err ? err->code : 0;
}

// The type list is needed just for the duration of resdb_mem and is freed whether or not the open
// succeeded. The handle left in *out goes back through close_db.
errinfo *open_mem(std::initializer_list<const char *> types, resdb **out)
{
    val *v = values(types);
    errinfo *err = resdb_mem(v, out);
    vallist_free(v);
    return err;
}

// Creates one resource straight through the database's operation table. The type and name are put
// after the extra attributes, so extra should not carry them itself. The attribute list is freed
// here after the create, and a failure is reported under the resource's name without stopping the
// test.
void add(resdb *db, const char *type, const char *name, const Attrs &extra = {})
{
    Attrs all = extra;
    all.push_back({"type", {type}});
    all.push_back({"name", {name}});
    resource r{};
    r.attrs = build(all);
    EXPECT_EQ(code_of(db->ops->create(db, &r)), 0) << name;
    attrlist_free(r.attrs);
}

// Accepts null so that TearDown can run after a SetUp that stopped before the database was open.
void close_db(resdb *db)
{
    if (db) {
        EXPECT_EQ(code_of(db->ops->close(db)), 0);
    }
}

}  // namespace rdbt

namespace {

using dedupclean::msgnum;
using dedupclean::text;

// Copies the values out, so the result outlives the list. A null list gives an empty vector, which
// means callers can't tell a missing attribute from one without values.
std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.push_back(v->text);
    return out;
}

val *list(std::initializer_list<const char *> items)
{
    return rdbt::values(items);
}

// A save set with the given extended attributes and save-set number 4711.
struct SaveSet {
    // Owns ss_al, which the destructor frees, so pass a SaveSet by reference: a copy would share
    // the list and free it again.
    ss_t ss{};
    std::string id;
    explicit SaveSet(const rdbt::Attrs &attrs)
    {
        string_to_qjui("4711", &ss.ss_ssid, nullptr);
        ss.ss_al = rdbt::build(attrs);
        char buf[128];
        // The id text is taken once, here. Changing ss_ssid later, as store() does, leaves id at
        // "4711".
        id = qjui_to_strn(&ss.ss_ssid, buf, sizeof buf, 2);
    }
    ~SaveSet() { attrlist_free(ss.ss_al); }
};

// The smallest set of attributes the tests treat as giving a label: domain, last part of the
// client path, dvsnap time and session id make "/dom:c1:1577836800:77". Cases change one attribute
// at a time through with(), so a missing label points to that attribute.
const rdbt::Attrs full = {{"*De-duplication", {"Yes"}},   {"*De-duplication host", {"dd1.example"}},
                          {"*Domain", {"/dom"}},          {"*De-Dup dvsnap time", {"1577836800"}},
                          {"*De-Dup session id", {"77"}}, {"*Client path", {"/dom/c1"}}};

// Works on its own copy, so the shared full stays unchanged. The first entry of that name gets the
// new values; a name not yet present is appended, as with "*Replication host".
rdbt::Attrs with(rdbt::Attrs a, const std::string &name, std::vector<std::string> v)
{
    for (auto &p : a)
        if (p.first == name) {
            p.second = std::move(v);
            return a;
        }
    a.push_back({name, std::move(v)});
    return a;
}

class DedupSsid : public dedupclean::StandIn {
protected:
    void SetUp() override
    {
        // The base goes first because it sets a temporary system root when there is none, along
        // with the environment, before paths and databases are used.
        StandIn::SetUp();
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({DEDUP_NODE_TYPE}, &db_)), 0);
        // The two label lists overlap on purpose: 1 is both scheduled and deleted, 2 and 3 are
        // scheduled alone, and 9 is deleted alone. A merge should therefore leave 2 and 3.
        rdbt::add(db_, DEDUP_NODE_TYPE, "dd1.example",
                  {{"remote user", {"adm"}},
                   {"password", {"pw"}},
                   {"Replication node", {"rep2.example", "rep3.example"}},
                   {DEDUP_SCHEDULED, {"1=/dom:c:t:1", "2=/dom:c:t:2", "3=/dom:c:t:3"}},
                   {DEDUP_DELETED, {"1=/dom:c:t:1", "9=/dom:c:t:9"}}});
        rdbt::add(db_, DEDUP_NODE_TYPE, "rep2.example");
        // While this file exists, hosts without a node resource are accepted. Tests create it with
        // put() and no content, as its presence is what counts.
        bypass_ = std::string(find_qvrdebugdir()) + "/skip_check_dedupe_node";
        qj_mkdirpath(find_qvrdebugdir(), 0700);
        // A file left by an interrupted run would make the checks for unknown hosts pass, so it is
        // removed before the test as well as after it.
        unlink(bypass_.c_str());
    }
    void TearDown() override
    {
        unlink(bypass_.c_str());
        rdbt::close_db(db_);
        StandIn::TearDown();
    }
    // The node's attribute as stored.
    std::vector<std::string> stored(const char *node, const char *attribute)
    {
        reslist *r = nullptr;
        attr *q = rdbt::build({{"type", {DEDUP_NODE_TYPE}}, {"name", {node}}});
        EXPECT_EQ(resdb_query(db_, q, nullptr, 1, &r), nullptr);
        attrlist_free(q);
        std::vector<std::string> out;
        if (r)
            if (const attr *a = attrlist_find(r->res.attrs, attribute))
                out = texts(a->values);
        reslist_free(r);
        return out;
    }
    resdb *db_ = nullptr;
    std::string bypass_;
};

TEST_F(DedupSsid, OwnLabelNeedsEveryAttribute)
{
    // A label needs the flag "Yes", a host, a domain, a time, a session id and a client path
    // containing a slash. From "/a/b/c9" just "c9" is used, while the bare "c1" gives no label. An
    // empty value and an absent one both count as missing.
    const struct {
        rdbt::Attrs attrs;
        const char *label;  // after "<id>="; absent: no label
    } cases[] = {
        {full, "/dom:c1:1577836800:77"},
        {with(full, "*Client path", {"/a/b/c9"}), "/dom:c9:1577836800:77"},
        {with(full, "*Client path", {"c1"}), nullptr},
        {with(full, "*Domain", {""}), nullptr},
        {with(full, "*De-Dup session id", {}), nullptr},
        {with(full, "*De-duplication host", {""}), nullptr},
        {with(full, "*De-Dup dvsnap time", {}), nullptr},
        {with(full, "*De-duplication", {"No"}), nullptr},
        {with(full, "*De-duplication", {}), nullptr},
    };
    for (const auto &c : cases) {
        SaveSet s(c.attrs);
        char *host = nullptr, *label = nullptr;
        // A save set without a label is not an error: the call returns null and leaves both
        // outputs null. When they are set, the caller frees them.
        EXPECT_EQ(get_dedupss_label(&s.ss, &host, &label), nullptr);
        if (c.label) {
            // The fallback to "" turns a missing label into a failed expectation instead of a
            // comparison with a null pointer.
            EXPECT_EQ(s.id + "=" + c.label, label ? label : "");
            EXPECT_STREQ(host, "dd1.example");
        } else {
            EXPECT_EQ(label, nullptr);
            EXPECT_EQ(host, nullptr);
        }
        free(host);
        free(label);
    }
    SaveSet s(full);
    // Null output pointers are refused even for a save set that has a label.
    EXPECT_EQ(msgnum(get_dedupss_label(&s.ss, nullptr, nullptr)), 86664);
    EXPECT_EQ(s.id, "4711");
}

TEST_F(DedupSsid, CleanupLabelsGoToTheNodeAndItsReplicas)
{
    {
        // Replicas named by the save set are used here, and the name "other" gets no entry in the
        // result.
        SaveSet s(with(full, "*Replication host", {"rep1.example", "other"}));
        attr *set = nullptr;
        EXPECT_EQ(get_dedup_cleanup_labels(db_, &s.ss, &set), nullptr);
        // The lookup spells the host differently from the save set, so it relies on attribute
        // names matching without regard to case.
        const attr *rep = attrlist_find(set, "REP1.example");
        ASSERT_NE(rep, nullptr);
        // A replica's label carries the source node between the id and the ordinary label: "4711="
        // + "/REPLICATE/dd1.example" + "/dom:c1:1577836800:77".
        EXPECT_EQ(texts(rep->values),
                  std::vector<std::string>{"4711=/REPLICATE/dd1.example/dom:c1:1577836800:77"});
        ASSERT_NE(attrlist_find(set, "dd1.example"), nullptr);
        EXPECT_EQ(attrlist_find(set, "other"), nullptr);
        attrlist_free(set);
    }
    {
        // Replicas from the node resource when the save set names none.
        SaveSet s(full);
        attr *set = nullptr;
        EXPECT_EQ(get_dedup_cleanup_labels(db_, &s.ss, &set), nullptr);
        std::vector<std::string> names;
        for (const attr *a = set; a; a = a->next)
            names.push_back(a->name);
        // Attribute lists keep their names in order.
        EXPECT_EQ(names, (std::vector<std::string>{"dd1.example", "rep2.example", "rep3.example"}));
        attrlist_free(set);
    }
    {
        // A host without a node resource fails the whole call, with no partial set returned. Once
        // the bypass file exists, the same call succeeds and files a label under the unknown name.
        SaveSet s(with(full, "*De-duplication host", {"unknown.example"}));
        attr *set = nullptr;
        errinfo *e = get_dedup_cleanup_labels(db_, &s.ss, &set);
        EXPECT_EQ(msgnum(e), 86644);
        EXPECT_NE(text(e).find("unknown.example"), std::string::npos);
        EXPECT_EQ(set, nullptr);
        dedupclean::put(bypass_, "");
        EXPECT_EQ(get_dedup_cleanup_labels(db_, &s.ss, &set), nullptr);
        ASSERT_NE(attrlist_find(set, "unknown.example"), nullptr);
        attrlist_free(set);
    }
}

TEST_F(DedupSsid, NodeCheckNamesTheHostsWithoutResources)
{
    // Known and unknown hosts alternate to show that the message lists just the unknown ones, in
    // the order given, with a space after each name.
    val *hosts = list({"dd1.example", "nowhere.example", "rep2.example", "gone.example"});
    errinfo *e = check_dedup_node(db_, hosts);
    EXPECT_EQ(msgnum(e), 83922);
    EXPECT_EQ(text(e), "De-duplication node resources not configured for de-duplication hosts: "
                       "\n nowhere.example gone.example \n");
    dedupclean::put(bypass_, "");
    EXPECT_EQ(check_dedup_node(db_, hosts), nullptr);
    vallist_free(hosts);
    val *ok = list({"dd1.example"});
    // The bypass has to go before this check; otherwise the known host would pass without its
    // resource being looked up.
    unlink(bypass_.c_str());
    EXPECT_EQ(check_dedup_node(db_, ok), nullptr);
    vallist_free(ok);
    EXPECT_EQ(msgnum(check_dedup_node(nullptr, nullptr)), 86650);

    char *user = nullptr, *pw = nullptr;
    EXPECT_EQ(get_dedup_node_credentials(db_, "dd1.example", &user, &pw), nullptr);
    EXPECT_STREQ(user, "adm");
    EXPECT_STREQ(pw, "pw");
    free(user);
    free(pw);
    // Cleared after the frees, so the null check below sees what the failing call left and not an
    // old pointer.
    user = pw = nullptr;
    EXPECT_EQ(msgnum(get_dedup_node_credentials(db_, "none", &user, &pw)), 69537);
    EXPECT_EQ(user, nullptr);
}

TEST_F(DedupSsid, DeletedLabelsLeaveTheScheduledList)
{
    // Labels match on the id before "=", so "2=x" removes "2=b", and "1" removes "1" but not
    // "10=a". The result is true when each deleted label found a scheduled one: listing "1=a"
    // twice gives false, since the second finds nothing. What is left comes out in descending text
    // order, "9=b" before "10=a", except in the first case where 3 and 1 already stood so. Of two
    // labels with one id, "7=a" and "7=b", the first stays even when nothing was deleted.
    const struct {
        std::vector<const char *> scheduled, deleted;
        bool all;
        std::vector<std::string> left;
    } cases[] = {
        {{"3=c", "1=a", "2=b"}, {"2=x"}, true, {"3=c", "1=a"}},
        {{"1=a"}, {"1=a", "1=a"}, false, {}},
        {{"10=a", "9=b", "1"}, {"1"}, true, {"9=b", "10=a"}},
        {{}, {"5=e"}, false, {}},
        {{"7=a", "7=b"}, {}, true, {"7=a"}},
    };
    for (const auto &c : cases) {
        val *s = nullptr, *d = nullptr;
        for (const char *t : c.scheduled)
            vallist_add(&s, t);
        for (const char *t : c.deleted)
            vallist_add(&d, t);
        EXPECT_EQ(clean_dedup_ssid_done(&s, d), c.all);
        EXPECT_EQ(texts(s), c.left);
        vallist_free(s);
        vallist_free(d);
    }
    // The id ends at the first "=", so a further "=" in the label doesn't matter. The copy belongs
    // to the caller, and null gives null.
    char *k = copy_dedup_ssid("12=a=b");
    EXPECT_STREQ(k, "12");
    free(k);
    EXPECT_EQ(copy_dedup_ssid(nullptr), nullptr);
}

TEST_F(DedupSsid, MergeRemovesConfirmedLabelsAndKeepsTheResource)
{
    // The node is found although its name is spelled in capitals. Deleted label 1 takes scheduled
    // label 1 away, leaving 3 and 2; label 9 matches nothing, yet it is cleared from the deleted
    // list too. Attributes outside the two lists must survive the update.
    EXPECT_EQ(merge_dedup_labels(db_, "DD1.example"), nullptr);
    EXPECT_EQ(stored("dd1.example", DEDUP_SCHEDULED),
              (std::vector<std::string>{"3=/dom:c:t:3", "2=/dom:c:t:2"}));
    EXPECT_EQ(stored("dd1.example", DEDUP_DELETED), std::vector<std::string>{});
    EXPECT_EQ(stored("dd1.example", "remote user"), std::vector<std::string>{"adm"});
    EXPECT_EQ(msgnum(merge_dedup_labels(db_, "unknown.example")), 86647);
    EXPECT_EQ(msgnum(merge_dedup_labels(nullptr, "dd1.example")), 86645);
}

// Forwards to the memory database; append stores through update after
// answering "sequence number mismatch" `mismatches` times.
struct Flaky {
    // The handle given to the code under test. Its ops and priv point back into this same object,
    // so a Flaky must stay where it is once wired up and must outlive the use of the handle.
    resdb base;
    resdb *inner;
    int mismatches = 0;
    // While nonzero, append and update both fail with a different error. It is tested before the
    // mismatch counters and is never used up.
    int other_error = 0;
    // Counts attempts, refused ones included, which lets a test tell how often the caller retried.
    int appends = 0;
    // A positive count is used up one refusal at a time; a negative one refuses every update.
    int update_mismatches = 0;
    int updates = 0;
    // A private copy of the inner table, so that replacing entries doesn't affect the inner
    // database.
    resdb_ops ops;
};

Flaky *flaky_of(resdb *db)
{
    return static_cast<Flaky *>(db->priv);
}

// Imitates an append as read, extend and write back. Refusals come before the database is touched,
// so a refused attempt leaves no values behind.
errinfo *flaky_append(resdb *db, resource *res)
{
    Flaky *f = flaky_of(db);
    ++f->appends;
    if (f->other_error)
        return msg_create(777, 32005, "some other failure");
    if (f->mismatches > 0) {
        --f->mismatches;
        return msg_create(778, 32018, "sequence number mismatch");
    }
    reslist *cur = nullptr;
    residlist ids{};
    ids.id = res->id;
    errinfo *e = f->inner->ops->retrieve_list(f->inner, &ids, nullptr, &cur);
    if (e || !cur)
        return e;
    // New values are added to those already stored and duplicates are kept, which is why inserting
    // the same labels twice shows them twice.
    for (const attr *a = res->attrs; a; a = a->next)
        attrlist_addlist(&cur->res.attrs, a->name, a->values);
    // Goes directly to the inner update, so an append neither raises the updates count nor meets
    // update_mismatches.
    e = f->inner->ops->update(f->inner, &cur->res);
    reslist_free(cur);
    return e;
}

// Counts the attempt first, then refuses it or passes it on unchanged to the inner database.
errinfo *flaky_update(resdb *db, resource *res)
{
    Flaky *f = flaky_of(db);
    ++f->updates;
    if (f->other_error)
        return msg_create(777, 32005, "some other failure");
    if (f->update_mismatches != 0) {
        if (f->update_mismatches > 0)
            --f->update_mismatches;
        return msg_create(778, 32018, "sequence number mismatch");
    }
    return f->inner->ops->update(f->inner, res);
}

// Redirects append, update, getids and retrieve_list. The remaining entries are plain copies of
// the inner table and would be handed the wrapper's handle, so create and close are called on the
// inner database instead.
void wrap(Flaky &f, resdb *inner)
{
    f.inner = inner;
    f.ops = *inner->ops;
    f.ops.append = flaky_append;
    f.ops.update = flaky_update;
    f.base.ops = &f.ops;
    f.base.priv = &f;
    // The query must receive the inner handle, because priv of the wrapper's handle points to the
    // Flaky.
    f.ops.getids = [](resdb *db, attr *q, int max, residlist **out) {
        Flaky *me = flaky_of(db);
        return me->inner->ops->getids(me->inner, q, max, out);
    };
    f.ops.retrieve_list = [](resdb *db, residlist *ids, attr *sel, reslist **out) {
        Flaky *me = flaky_of(db);
        return me->inner->ops->retrieve_list(me->inner, ids, sel, out);
    };
}

TEST_F(DedupSsid, AppendsRetrySequenceMismatchesFiveTimes)
{
    Flaky f;
    f.inner = db_;
    f.ops = *db_->ops;
    f.ops.append = flaky_append;
    f.base.ops = &f.ops;
    f.base.priv = &f;
    // Queries go to the inner handle's operations through the table copy.
    f.ops.getids = [](resdb *db, attr *q, int max, residlist **out) {
        Flaky *me = flaky_of(db);
        return me->inner->ops->getids(me->inner, q, max, out);
    };
    f.ops.retrieve_list = [](resdb *db, residlist *ids, attr *sel, reslist **out) {
        Flaky *me = flaky_of(db);
        return me->inner->ops->retrieve_list(me->inner, ids, sel, out);
    };
    val *labels = list({"5=/dom:c:t:5", "6=/dom:c:t:6"});
    // One attempt plus at most five retries: 5 mismatches succeed on attempt 6, while 6 or 9 give
    // up after attempt 6 with the mismatch error. Another error ends it after one attempt. The
    // expected message -1 stands for success.
    const struct {
        int mismatches, other;
        int msg, appends;
    } cases[] = {{0, 0, -1, 1}, {5, 0, -1, 6}, {6, 0, 778, 6}, {9, 0, 778, 6}, {0, 1, 777, 1}};
    for (const auto &c : cases) {
        f.mismatches = c.mismatches;
        f.other_error = c.other;
        f.appends = 0;
        EXPECT_EQ(msgnum(insert_new_labels(&f.base, "dd1.example", labels)), c.msg) << c.mismatches;
        EXPECT_EQ(f.appends, c.appends) << c.mismatches;
    }
    // Two of the five cases succeeded, so labels 5 and 6 were appended twice. The failed cases
    // added nothing.
    EXPECT_EQ(stored("dd1.example", DEDUP_SCHEDULED),
              (std::vector<std::string>{"1=/dom:c:t:1", "2=/dom:c:t:2", "3=/dom:c:t:3",
                                        "5=/dom:c:t:5", "6=/dom:c:t:6", "5=/dom:c:t:5",
                                        "6=/dom:c:t:6"}));
    // The last case left other_error set, so both settings are renewed. One mismatch shows that
    // the deleted list's insert retries as well.
    f.mismatches = 1;
    f.other_error = 0;
    EXPECT_EQ(insert_done_labels(&f.base, "dd1.example", labels), nullptr);
    EXPECT_EQ(stored("dd1.example", DEDUP_DELETED),
              (std::vector<std::string>{"1=/dom:c:t:1", "9=/dom:c:t:9", "5=/dom:c:t:5",
                                        "6=/dom:c:t:6"}));
    EXPECT_EQ(msgnum(insert_new_labels(&f.base, "unknown.example", labels)), 86644);
    vallist_free(labels);
}

// The -N labels of each node tool run in the stand-in's log, per run.
std::vector<std::vector<std::string>> runs(const std::string &log)
{
    // Scans line by line from the tool's name. Lines where -N is not an argument in its own
    // brackets are skipped, so the command text passed in RCMD doesn't count as a run.
    std::vector<std::vector<std::string>> out;
    size_t at = 0;
    while ((at = log.find("qvrdedvane ", at)) != std::string::npos) {
        // Without a closing newline end is npos; the rest of the log is then taken and the next
        // search ends the loop.
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        at = end;
        if (line.find("<-N>") == std::string::npos)
            continue;
        std::vector<std::string> labels;
        // Steps over the six characters of "<-N> <" and reads up to the next ">". From "<-N> <1=a>
        // <-N> <2=b>" it collects "1=a" and "2=b".
        for (size_t p = 0; (p = line.find("<-N> <", p)) != std::string::npos;) {
            p += 6;
            labels.push_back(line.substr(p, line.find('>', p) - p));
        }
        out.push_back(labels);
    }
    return out;
}

// Runs the cleanup against a second database that starts empty, so the nodes DedupSsid puts in db_
// don't add tool runs to the counts.
class DedupRun : public DedupSsid {
protected:
    void SetUp() override
    {
        DedupSsid::SetUp();
        // A process-wide setting, put back to 1 in TearDown so that later tests don't inherit it.
        Dedup_cleanup_setsid = 0;
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({DEDUP_NODE_TYPE}, &run_)), 0);
        dedupclean::put(dir_ + "/qvrdedvane.perlabel", "qvrdedvane_ss_deletion %s, %s, m");
        // The memory database has no append; the wrapper supplies it.
        wrap(flaky_, run_);
        rdb_ = &flaky_.base;
    }
    void TearDown() override
    {
        // Closes the memory database itself. rdb_ merely points into flaky_ and owns nothing.
        rdbt::close_db(run_);
        Dedup_cleanup_setsid = 1;
        DedupSsid::TearDown();
    }
    std::vector<std::string> stored_in(resdb *db, const char *node, const char *attribute)
    {
        // Lends the given database to stored() and swaps the old one back before returning. This
        // relies on stored() using expectations that don't abort.
        std::swap(db_, db);
        auto v = stored(node, attribute);
        std::swap(db_, db);
        return v;
    }
    resdb *run_ = nullptr;
    Flaky flaky_;
    resdb *rdb_ = nullptr;
};

// Both ends are included, and from above to gives an empty list. numbered(1, 2) is "1=/d:c:t:1",
// "2=/d:c:t:2".
std::vector<std::string> numbered(int from, int to, const char *middle = "=/d:c:t:")
{
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i)
        v.push_back(std::to_string(i) + middle + std::to_string(i));
    return v;
}

TEST_F(DedupRun, OwnPassDeletesNineteenAtATimeAndTheMergeClearsBothLists)
{
    // 45 labels at 19 per run make 19 + 19 + 7, so the last, short run must end with label 45.
    rdbt::add(run_, DEDUP_NODE_TYPE, "solo.example",
              {{"remote user", {"adm"}}, {"password", {"pw"}}, {DEDUP_SCHEDULED, numbered(1, 45)}});
    EXPECT_EQ(dedup_backup_cleanup(rdb_), nullptr);
    const auto r = runs(calls());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].size(), 19u);
    EXPECT_EQ(r[1].size(), 19u);
    EXPECT_EQ(r[2].size(), 7u);
    EXPECT_EQ(r[2].back(), "45=/d:c:t:45");
    // A node elsewhere: through qvrexec, credentials on the node tool's line.
    EXPECT_NE(calls().find("env RCMD=<qvrdedvane -u adm -p pw -N 1=/d:c:t:1 "), std::string::npos);
    // The cleanup records what was deleted; the scheduled list is reduced by process_dedup_labels,
    // which also empties the deleted list. Running the merge with 0 retries is enough, since run_
    // is used without the wrapper.
    EXPECT_EQ(stored_in(run_, "solo.example", DEDUP_DELETED).size(), 45u);
    EXPECT_EQ(process_dedup_labels(run_, 0), nullptr);
    EXPECT_EQ(stored_in(run_, "solo.example", DEDUP_SCHEDULED), std::vector<std::string>{});
    EXPECT_EQ(stored_in(run_, "solo.example", DEDUP_DELETED), std::vector<std::string>{});
    EXPECT_EQ(stored_in(run_, "solo.example", "remote user"), std::vector<std::string>{"adm"});
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupRun, ReplicaPassSkipsWhatTheSourceFailedToDelete)
{
    // ghost.example has no resource, and the run must still return without an error.
    rdbt::add(run_, DEDUP_NODE_TYPE, "src.example",
              {{"Replication node", {"tgt.example", "ghost.example"}},
               {DEDUP_SCHEDULED, numbered(1, 4)}});
    rdbt::add(run_, DEDUP_NODE_TYPE, "tgt.example",
              {{DEDUP_SCHEDULED,
                {"1=/REPLICATE/src.example/d:c:t:1", "2=/REPLICATE/src.example/d:c:t:2",
                 "3=/REPLICATE/src.example/d:c:t:3", "9=/d:c:t:9"}}});
    dedupclean::put(dir_ + "/qvrdedvane.failkeys", "2\n3\n");
    EXPECT_EQ(dedup_backup_cleanup(rdb_), nullptr);
    const auto r = runs(calls());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], numbered(1, 4));  // the source's own pass
    // The replica pass leaves out both labels the source could not delete.
    EXPECT_EQ(r[1], (std::vector<std::string>{"1=/REPLICATE/src.example/d:c:t:1", "9=/d:c:t:9"}));
    EXPECT_EQ(r[2], std::vector<std::string>{"9=/d:c:t:9"});  // the target's own pass
    EXPECT_EQ(stored_in(run_, "src.example", DEDUP_DELETED),
              (std::vector<std::string>{"1=/d:c:t:1", "4=/d:c:t:4"}));
    // Label 9 is in both the replica pass and the target's own pass, so it is recorded twice. The
    // own pass leaves out labels that start with /REPLICATE/.
    EXPECT_EQ(stored_in(run_, "tgt.example", DEDUP_DELETED),
              (std::vector<std::string>{"1=/REPLICATE/src.example/d:c:t:1", "9=/d:c:t:9",
                                        "9=/d:c:t:9"}));
}

TEST_F(DedupRun, AFailingNodeIsReportedAndTheRunGoesOn)
{
    rdbt::add(run_, DEDUP_NODE_TYPE, "bad.example", {{DEDUP_SCHEDULED, numbered(1, 2)}});
    rdbt::add(run_, DEDUP_NODE_TYPE, "good.example", {{DEDUP_SCHEDULED, numbered(5, 5)}});
    // The node tool fails on the first node only: no result lines there.
    dedupclean::put(dir_ + "/qvrdedvane.failkeys", "");
    // SetUp wrote this file for the other tests. It has to be removed here for the runs to give no
    // result lines.
    unlink((dir_ + "/qvrdedvane.perlabel").c_str());
    dedupclean::put(dir_ + "/qvrdedvane.out", "");
    // Keeps whatever the run prints to stderr out of the test output; the captured text isn't
    // examined.
    testing::internal::CaptureStderr();
    errinfo *e = dedup_backup_cleanup(rdb_);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(msgnum(e), 57367);
    EXPECT_EQ(runs(calls()).size(), 2u) << "the second node was still attempted";
    EXPECT_EQ(stored_in(run_, "bad.example", DEDUP_DELETED), std::vector<std::string>{});

    val *chunk = nullptr, *l = list({"a", "b", "c", "d", "e"});
    // Five entries are fewer than the limit, so all of them move to chunk and l becomes null.
    // Ownership moves with them, and freeing chunk is enough.
    vallist_chunk(&l, &chunk, 20);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(texts(chunk).size(), 5u);
    vallist_free(chunk);
    // Nothing to take: an empty list, or none.
    chunk = nullptr;
    vallist_chunk(&l, &chunk, 20);
    vallist_chunk(nullptr, &chunk, 20);
    EXPECT_EQ(chunk, nullptr);
}

TEST_F(DedupRun, MergeRunRetriesSequenceMismatches)
{
    rdbt::add(run_, DEDUP_NODE_TYPE, "n1.example",
              {{DEDUP_SCHEDULED, {"1=a", "2=b"}}, {DEDUP_DELETED, {"1=a"}}});
    // Another error of the resource protocol (number 5) is not retried.
    const struct {
        // updates counts the first attempt and its retries: endless mismatches with 2 retries make
        // 3, and a single mismatch makes 2. The answer is 57367 in that case too, although its
        // second update is passed on. The last case, with nothing refused, expects -1, no error.
        int retries, mismatches, other, updates, msg;
    } cases[] = {{0, -1, 0, 1, 57367},
                 {2, -1, 0, 3, 57367},
                 {2, 1, 0, 2, 57367},
                 {2, 0, 1, 1, 57367},
                 {0, 0, 0, 1, -1}};
    for (const auto &c : cases) {
        // A new wrapper starts the counters at zero, but the cases share run_, so labels merged by
        // one case stay merged for the next.
        Flaky f;
        wrap(f, run_);
        f.update_mismatches = c.mismatches;
        f.other_error = c.other;
        testing::internal::CaptureStderr();
        errinfo *e = process_dedup_labels(&f.base, c.retries);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(msgnum(e), c.msg) << c.retries << "/" << c.mismatches;
        EXPECT_EQ(f.updates, c.updates) << c.retries << "/" << c.mismatches;
    }
    EXPECT_EQ(stored_in(run_, "n1.example", DEDUP_SCHEDULED), std::vector<std::string>{"2=b"});
}

// The same, with the stand-in server's media database holding the volume's
// save sets and its resources the dedup nodes.
class DedupSsidServer : public DedupSsid {
protected:
    void SetUp() override
    {
        // The local db_ is still set up, for calls that take a database handle; the server gets
        // its own node resources, again without rep3.example.
        DedupSsid::SetUp();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        reslist *nodes = nullptr;
        for (const char *n : {"dd1.example", "rep2.example"}) {
            resource res{resdbt::attrs_of(DEDUP_NODE_TYPE, {{"name", n}}), {}};
            reslist_add(&nodes, &res);
        }
        server_.put(nodes);
        // Resets the client's state before it is pointed at the local server, so that nothing from
        // an earlier test is reused.
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        Svcdb_cleanup();  // the thread's cached connection to this server
        mif_t_reset();
        mmdb_control(0);
        DedupSsid::TearDown();
    }
    // Stores the save set under number n (its id text in ss_ssid).
    void store(SaveSet &s, const char *n, int clones = 0)
    {
        string_to_qjui(n, &s.ss.ss_ssid, nullptr);
        s.ss.ss_host = const_cast<char *>("c1");
        s.ss.ss_name = const_cast<char *>("/dom/c1");
        std::vector<ssclone_t> c(static_cast<size_t>(clones));
        for (int i = 0; i < clones; ++i)
            c[static_cast<size_t>(i)].ssc_cloneid = 100 + i;
        s.ss.ss_clones = {static_cast<uint32_t>(clones), c.data()};
        errinfo *e = update_ss(&s.ss);
        // The clone array is local and the two names are literals, so the pointers are cleared
        // before the assertion can return. The destructor frees just the attribute list.
        s.ss.ss_clones = {0, nullptr};
        s.ss.ss_host = s.ss.ss_name = nullptr;
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // Save-set fetches by id (53) the media database answered.
    int fetches()
    {
        std::istringstream in(server_.proc.read_file(QVRSIMD_MMDBD_LOG));
        int n = 0;
        // Tests for a prefix; the space after 53 keeps longer numbers such as 530 from counting.
        for (std::string l; std::getline(in, l);)
            n += l.rfind("53 ", 0) == 0;
        return n;
    }
    resdbt::StandIn server_;
};

TEST_F(DedupSsidServer, VolumeLabelsLeaveOutClonedAndPlainSaveSets)
{
    SaveSet own(full);
    // Its own domain would make a label from this save set easy to recognise if it were wrongly
    // included.
    SaveSet cloned(with(full, "*Domain", {"/cloned"}));
    SaveSet plain(with(full, "*De-duplication", {"No"}));
    store(own, "4711");
    store(cloned, "4712", 2);  // two clones: a valid copy outlives this one
    store(plain, "4713");
    // Copied after the three store() calls, as until then all of them carry the number 4711. The
    // volume borrows this array.
    qjui_t ids[3] = {plain.ss.ss_ssid, cloned.ss.ss_ssid, own.ss.ss_ssid};
    vol_t vol{};
    vol.v_ssids.ssids_t_len = 3;
    vol.v_ssids.ssids_t_val = ids;
    attr *set = nullptr;
    EXPECT_EQ(get_dedupvol_label(&vol, &set), nullptr);
    const attr *a = attrlist_find(set, "dd1.example");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(texts(a->values), std::vector<std::string>{"4711=/dom:c1:1577836800:77"});
    EXPECT_EQ(a->next, nullptr);
    attrlist_free(set);
    // With replicas the node resource's replication nodes get theirs.
    EXPECT_EQ(get_dedupvol_label_all(db_, &vol, &set, 1), nullptr);
    EXPECT_NE(attrlist_find(set, "rep3.example"), nullptr);
    attrlist_free(set);
    EXPECT_EQ(msgnum(get_dedupvol_label_all(nullptr, &vol, &set, 1)), 86668);
    // The media database refuses the fetch: its error, no labels.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "error 53 82002 1000\n"));
    errinfo *e = get_dedupvol_label(&vol, &set);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82002) << text(e);
    EXPECT_EQ(set, nullptr);
    // Lifts the refusal and empties the log, so the count below covers just the next call. The id
    // pointer stays set; the zero length alone must prevent the fetch.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, ""));
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    vol.v_ssids.ssids_t_len = 0;
    EXPECT_EQ(get_dedupvol_label(&vol, &set), nullptr);
    EXPECT_EQ(fetches(), 0) << "no save sets, no request";
}

TEST_F(DedupSsidServer, DeletionIsRefusedForHostsWithoutNodeResources)
{
    // The node check is made against the named server, which has dd1.example and rep2.example. The
    // save sets are not stored there, as their attributes are enough.
    SaveSet ok(with(full, "*Replication host", {"rep2.example"}));
    EXPECT_EQ(dedupe_ss_deletion_ok(&ok.ss, "localhost"), nullptr);
    SaveSet bad(with(full, "*Replication host", {"nowhere.example"}));
    errinfo *e = dedupe_ss_deletion_ok(&bad.ss, "localhost");
    EXPECT_EQ(msgnum(e), 83922);
    EXPECT_NE(text(e).find("nowhere.example "), std::string::npos) << text(e);
    // A save set not marked as de-duplicated is accepted.
    SaveSet plain(with(full, "*De-duplication", {"No"}));
    EXPECT_EQ(dedupe_ss_deletion_ok(&plain.ss, "localhost"), nullptr);
}

}  // namespace
