// The object wrapper and the inquiry commands: a DB2-ACS-like session
// against the stand-in snapshot service, and the wrapper's own checks.
#include "qvr/lib/snap/snapshot_api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/snap/snap_commands.h"
#include "qvr/lib/snap/snap_list.h"
#include "qvr/lib/snap/tests/snap_fixture.h"

namespace {

// Gives -1 when no error is recorded, so a missing error shows up as a failed comparison instead
// of a null dereference.
int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}
// A missing error and an error without text both give an empty string, so the find() checks fail
// cleanly instead of reading a null pointer.
std::string text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Fixture for the tests that talk to a running service: the base class owns the service, and this
// class adds the client environment and a helper for objects backed by real files. The tests carry
// the DISABLED_ prefix, so a plain run passes over them and SnapSessionPrivate.All hands them to
// run_private by pattern.
class SnapSession : public snaptest::Service {
protected:
    void SetUp() override
    {
        snaptest::Service::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so it has to be tested
        // here. env_ then stays null, which is why TearDown checks it.
        if (IsSkipped())
            return;
        // Each name is followed by its values and a null, and a second null ends the list. The
        // time-out is deliberately not a number: sessions must still open, and the service must
        // receive the text unchanged.
        env_ = attrlist_build("client", "db1", nullptr, "QVR_RPC_TIMEOUT", "abc", nullptr, nullptr);
    }
    void TearDown() override
    {
        if (env_)
            attrlist_free(env_);
        snaptest::Service::TearDown();
    }
    // Objects named after files of a real directory.
    void make_objects(ObjectHandler &h, std::vector<std::unique_ptr<PBObject>> &objs, int n)
    {
        // The handler receives raw pointers while objs owns the objects, so objs must stay alive
        // as long as the handler is used. An ASSERT here leaves just this helper, not the calling
        // test.
        for (int i = 0; i < n; ++i) {
            const std::string path = dir_ + "/f" + std::to_string(i);
            // The file has to exist first, because expand() returns null for a missing path.
            testutil::run_output("touch '" + path + "'");
            FileUtil fu(path.c_str());
            char *full = fu.expand();
            ASSERT_NE(nullptr, full);
            objs.push_back(std::make_unique<PBObject>(full));
            objs.back()->setOriginalObjectName(path.c_str());
            // expand() hands over malloc'd memory. It is freed while the object lives on, so the
            // object has to hold its own copy of the name.
            std::free(full);
            h.add(objs.back().get());
        }
    }
    attr *env_ = nullptr;
};

TEST_F(SnapSession, DISABLED_BackupRunsEveryPhase)
{
    ASSERT_TRUE(serve("status 1 done\n"));
    SnapshotAPI api;
    api.setEnvironment(env_, 0);
    // The version is asked for first because isVersionSupported gives -1 as long as there is no
    // handle.
    ASSERT_NE(nullptr, api.getVersion());
    ASSERT_EQ(0, api.isVersionSupported(5));
    ASSERT_EQ(0, api.initializeSession(5));
    api.setOperationType(PB_OP_BACKUP);
    ObjectHandler handler;
    std::vector<std::unique_ptr<PBObject>> objs;
    make_objects(handler, objs, 5);
    // Units of two in id order: the first object's pair, the next pair, the last alone.
    const int first = objs[0]->getObjectId();
    std::string units = "status 1 done\n";
    // Ids are handed out consecutively, so with a first id of 10 the lines are "unit 10 11", "unit
    // 12 13" and "unit 14"; at i = 4 there is no partner left.
    for (int i = 0; i < 5; i += 2)
        units += "unit " + std::to_string(first + i) +
                 (i + 1 < 5 ? " " + std::to_string(first + i + 1) : "") + "\n";
    rules(units);
    for (auto &o : objs) {
        ProxyCommand p;
        ASSERT_EQ(0, p.execute(&api, o.get(), 5));
        EXPECT_STREQ("snapshot capable", p.getProxy().proxy_text);
    }
    api.setObjectList(handler.getCPbObjectList());
    pb_parms_t parms{7, const_cast<char *>("appkey"), 0, const_cast<char *>("db1")};
    ASSERT_EQ(0, api.openService(parms, nullptr));
    // nextGroupId tells the coming number without using it up. Counting from g0 keeps the expected
    // groups independent of groups made earlier in the process.
    const int g0 = SsunitCommand::nextGroupId();
    for (auto &o : objs) {
        // One command places a whole unit, so the partner is already visited when its turn comes.
        // Commands run for objects 0, 2 and 4, which yields groups 1, 1, 2, 2, 3.
        if (o->isVisited())
            continue;
        SsunitCommand s;
        s.setObjectsVector(handler.getObjectVector());
        ASSERT_EQ(0, s.execute(&api, o.get(), handler.getSize()));
    }
    std::vector<int> groups;
    for (auto &o : objs)
        groups.push_back(o->getGroupId() - g0 + 1);
    EXPECT_EQ((std::vector<int>{1, 1, 2, 2, 3}), groups);
    ASSERT_EQ(0, api.prepareService(nullptr));
    ASSERT_EQ(0, api.generateSnapshot(nullptr));
    for (auto &o : objs) {
        pb_status_t st = NOT_STARTED;
        int polls = 0;
        // The first answer is IN_PROGRESS and raises polls to 1; the second is DONE and ends the
        // loop before polls is raised again. The limit of 5 keeps a service that stays in progress
        // from hanging the test.
        do {
            ASSERT_EQ(0, api.getStatus(PB_TYPE_SNAPSHOT, o->getCPbObject(), &st));
        } while (st == IN_PROGRESS && ++polls < 5);
        EXPECT_EQ(DONE, st);
        EXPECT_EQ(1, polls);
    }
    ASSERT_EQ(0, api.saveObjects(nullptr, nullptr));
    ASSERT_EQ(0, api.cleanupSnapshot(nullptr));
    SaveTimeCommand t;
    ASSERT_EQ(0, t.execute(&api, objs[0].get(), 5));
    EXPECT_EQ(1700000000, t.getSaveTime());
    ASSERT_EQ(0, api.closeOperation());
    ASSERT_EQ(0, api.endSession());
    EXPECT_EQ(nullptr, api.getHandle());
    // The phases reached the service in the session's order.
    std::string order;
    std::istringstream in(calls());
    for (std::string line; std::getline(in, line);) {
        // Whole lines are compared, so " 3" cannot match a call ending in 13. Calls with other
        // numbers, such as the status polls and per-object inquiries, drop out and do not disturb
        // the order.
        for (const char *p : {" 3", " 6", " 9", " 10", " 11", " 14", " 7", " 4"})
            if (line == std::string("390408") + p)
                order += std::string(p);
    }
    EXPECT_EQ(" 3 6 9 10 11 14 7 4", order);
}

TEST_F(SnapSession, DISABLED_FailuresRecordTheirMessages)
{
    // The rule makes call 9, the prepare phase, fail with 11, and prepareService must return that
    // same 11.
    ASSERT_TRUE(serve("fail 9 11 array controller offline\nerrtext controller offline\n"));
    SnapshotAPI api;
    api.setEnvironment(env_, 0);
    ASSERT_EQ(0, api.initializeSession(5));
    api.setOperationType(PB_OP_BACKUP);
    PBObject obj("/data/x");
    // The list belongs to the test. It stays set in the wrapper for the whole session, so it is
    // freed at the very end, after endSession.
    pb_objectlist_t *list = nullptr;
    objectlist_add(&list, obj.getCPbObject());
    api.setObjectList(list);
    EXPECT_EQ(11, api.prepareService(nullptr));
    EXPECT_EQ(68225, msgnum(api.getErrorInfo()));
    EXPECT_NE(std::string::npos, text(api.getErrorInfo()).find("pb_prepare"))
        << text(api.getErrorInfo());
    EXPECT_NE(std::string::npos, text(api.getErrorInfo()).find("controller offline"));
    // A proxy answer of "no": -1, message 68211, and the answer kept.
    rules("proxy 0 not on a snapshot volume\n");
    ProxyCommand p;
    EXPECT_EQ(-1, p.execute(&api, &obj, 1));
    EXPECT_EQ(68211, msgnum(p.getErrorInfo()));
    EXPECT_NE(std::string::npos, text(p.getErrorInfo()).find("/data/x"));
    EXPECT_STREQ("not on a snapshot volume", p.getProxy().proxy_text);
    // Too many ids: the command fails with 3 and no group is given.
    rules("extra_ids 3\n");
    const int g = SsunitCommand::nextGroupId();
    SsunitCommand s;
    // One object was asked about and the answer holds surplus ids. The whole answer is refused:
    // the group number is not used up, the object stays without a group and the command keeps no
    // ids.
    EXPECT_EQ(PBCS_RC_INTERNAL, s.execute(&api, &obj, 1));
    EXPECT_EQ(g, SsunitCommand::nextGroupId());
    EXPECT_EQ(SsunitCommand::UNDEF_GROUPID, obj.getGroupId());
    EXPECT_EQ(0u, s.getSsunit().ss_unit.ss_unit_len);
    // An error inquiry that fails keeps an empty text.
    rules("fail 5 13 no such object\n");
    ErrorCommand e;
    EXPECT_EQ(13, e.execute(&api, &obj, 1));
    EXPECT_EQ(nullptr, e.getError());
    rules("status 0 error\n");
    pb_status_t st = 0;
    // The call itself succeeds and returns 0; the failure is reported in the state it fills in.
    EXPECT_EQ(0, api.getStatus(PB_TYPE_SNAPSHOT, obj.getCPbObject(), &st));
    EXPECT_EQ(ERROR, st);
    rules("");
    ErrorCommand e2;
    EXPECT_EQ(0, e2.execute(&api, &obj, 1));
    // The caller owns the returned text and frees it.
    char *why = e2.getError();
    ASSERT_NE(nullptr, why);
    EXPECT_STREQ("no error", why);
    std::free(why);
    // A call held past the session time-out: 14.
    rules("hold 16\n");
    {
        // The block limits the altered clock to this single call, so the calls after it run on
        // normal time.
        HeldCallTimesOut clock(*this, 16);
        EXPECT_EQ(PBCS_RC_TIMEOUT, api.getStatus(PB_TYPE_SNAPSHOT, obj.getCPbObject(), &st));
    }
    EXPECT_EQ(68229, msgnum(api.getErrorInfo()));
    rules("");
    // The hold rule is cleared and the held call let go before endSession, which needs the service
    // to answer again.
    release();
    EXPECT_EQ(0, api.endSession());
    // The first endSession gave up the handle, so a second one fails with the same message as a
    // session that was not opened.
    EXPECT_EQ(-1, api.endSession());
    EXPECT_EQ(68227, msgnum(api.getErrorInfo()));
    objectlist_free(list);
}

TEST_F(SnapSession, DISABLED_StoppedServiceGivesThreeAfterTheRetries)
{
    ASSERT_TRUE(serve("version 4 1\n"));
    SnapshotAPI api;
    api.setEnvironment(env_, 0);
    ASSERT_NE(nullptr, api.getVersion());
    // The service offers version 4, so 5 is refused with -1 and 4 accepted with 0.
    EXPECT_EQ(-1, api.isVersionSupported(5));
    EXPECT_EQ(0, api.isVersionSupported(4));
    srv_.stop();
    // The service goes away after a successful version inquiry. The failed initializeSession must
    // leave no handle behind, and the start log must still hold a single line.
    EXPECT_EQ(PBCS_RC_INTERNAL, api.initializeSession(5));
    EXPECT_EQ(134425, msgnum(api.getErrorInfo()));
    EXPECT_EQ(nullptr, api.getHandle());
    EXPECT_EQ("start\n", started());
}

// With server type 1 the service never hears the appliance passwords; with
// type 0 the environment goes as it was given.
TEST_F(SnapSession, DISABLED_ServerTypeOneDropsThePasswords)
{
    ASSERT_TRUE(serve());
    const char *const secret[] = {"password", "QVR_DFA_SI_ZV_PASSWORD",
                                  "QVR_DFA_SI_ZV_VDISK_PASSWORD", "zv vdisk password"};
    for (const char *name : secret)
        attrlist_set(&env_, name, "pw-Known-4711");
    // Type 0 runs first and proves that the passwords do arrive when nothing removes them; without
    // it, their absence under type 1 would prove little.
    for (int type : {0, 1}) {
        SnapshotAPI api;
        api.setEnvironment(env_, type);
        ASSERT_EQ(0, api.initializeSession(5)) << type;
        // The added newline lets the first line match like the others. Searching from a line start
        // matters because "password=" is also the tail of "zv vdisk password=".
        const std::string heard = "\n" + srv_.read_file("snapsvc.env");
        auto has = [&](const std::string &line) { return heard.find("\n" + line) != heard.npos; };
        EXPECT_TRUE(has("client=db1\n")) << heard;
        EXPECT_TRUE(has("QVR_RPC_TIMEOUT=abc\n")) << heard;
        for (const char *name : secret)
            EXPECT_EQ(has(std::string(name) + "=pw-Known-4711\n"), type == 0) << type << name;
        // The value is searched for as well, which would catch a password passed on under some
        // other name.
        EXPECT_EQ(heard.find("pw-Known-4711") == heard.npos, type == 1) << heard;
        EXPECT_EQ(0, api.endSession());
    }
}

TEST(SnapSessionPrivate, All)
{
    snaptest::run_private("SnapSession.DISABLED_*");
}

// Runs without a service: each call has to fail locally with -1, and the message numbers tell
// which check stopped it.
TEST(SnapshotApiChecks, NothingIsSentWithoutAHandle)
{
    SnapshotAPI api;
    EXPECT_EQ(-1, api.isVersionSupported(5));
    EXPECT_EQ(125487, msgnum(api.getErrorInfo()));
    EXPECT_EQ(-1, api.openService(pb_parms_t{}, nullptr));
    EXPECT_EQ(125489, msgnum(api.getErrorInfo()));
    EXPECT_EQ(-1, api.initializeSession(5));
    EXPECT_EQ(-1, api.prepareService(nullptr));
    EXPECT_EQ(nullptr, api.getError());
    EXPECT_EQ(-1, api.endSession());
    EXPECT_EQ(68227, msgnum(api.getErrorInfo()));
    ProxyCommand p;
    PBObject o("/x");
    // With no wrapper to hold the error, the command records it in itself.
    EXPECT_EQ(-1, p.execute(nullptr, &o, 1));
    EXPECT_EQ(68205, msgnum(p.getErrorInfo()));
    SsunitCommand s;
    EXPECT_EQ(-1, s.execute(&api, nullptr, 1));
    EXPECT_EQ(125490, msgnum(s.getErrorInfo()));
    EXPECT_STREQ("pb_status_xxx op status", api.getStatusString(6));
    // 6 is the last operation type with a name of its own; 7 falls through to the placeholder
    // text, as status 6 does above.
    EXPECT_STREQ("POSTPARE", api.getOperationTypeString(6));
    EXPECT_STREQ("pb_type_xxx op type", api.getOperationTypeString(7));
}

TEST(SnapshotApiChecks, ObjectsAndTheirLists)
{
    PBObject a("/a"), b("/b"), none(nullptr);
    EXPECT_EQ(a.getObjectId() + 1, b.getObjectId());
    EXPECT_EQ(nullptr, none.getObjectName());
    EXPECT_EQ(nullptr, none.getIndexName());
    // Ids 5, 3, 5 give the list 3, 5.
    a.setObjectId(5);
    b.setObjectId(3);
    none.setObjectId(5);
    ObjectHandler h;
    for (PBObject *o : {&a, &b, &none})
        h.add(o);
    // A null object is ignored. Of the four add calls, three count towards getSize, while the list
    // holds two entries because id 5 occurs twice.
    h.add(nullptr);
    pb_objectlist_t *list = h.getCPbObjectList();
    ASSERT_EQ(2, objectlist_count(list));
    EXPECT_EQ(3, list->object->object_id);
    EXPECT_EQ(5, list->next->object->object_id);
    {
        // The copy is destroyed at the end of this block, before the first list is read again; a
        // shared list would be gone by then.
        ObjectHandler copy(h);
        EXPECT_EQ(3, copy.getSize());
    }
    EXPECT_EQ(3, list->object->object_id);  // the copy's list was its own
    // Mover attributes replaced by the second list; service attributes untouched.
    char n[] = "object metadata";
    char v[] = "x";
    pb_attrlist_t chain{nullptr, n, {1, v}};
    a.setPBAttributes(&chain);
    attr *m1 = attrlist_build("one", "1", nullptr, nullptr);
    attr *m2 = attrlist_build("two", "2", nullptr, nullptr);
    a.setMoverAttributes(m1);
    a.setMoverAttributes(m2);
    EXPECT_TRUE(attrlist_equal(m2, a.getMoverAttributes()));
    // The lookup ignores case: the attribute was stored in lower case.
    EXPECT_NE(nullptr, pb_attrlist_find(a.getPBAttributes(), "OBJECT METADATA"));
    pb_object_t *c = a.getCPbObject();
    EXPECT_TRUE(attrlist_equal(m2, c->mover_attr));
    // Both lists are freed here by the test, so the object must be working on copies of its own.
    attrlist_free(m1);
    attrlist_free(m2);
    // Full paths.
    const std::string dir = testutil::make_temp_dir("fileutil");
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The working directory is shared by the whole process. It is changed so that a relative name
    // can be expanded, and restored before the directory is removed and other tests run.
    ASSERT_EQ(0, chdir(dir.c_str()));
    testutil::run_output("touch rel");
    FileUtil rel("rel");
    char *full = rel.expand();
    ASSERT_NE(nullptr, full);
    EXPECT_EQ('/', full[0]);
    EXPECT_NE(std::string::npos, std::string(full).find("/rel"));
    std::free(full);
    FileUtil missing("no/such/file");
    EXPECT_EQ(nullptr, missing.expand());
    ASSERT_EQ(0, chdir(cwd));
    testutil::remove_tree(dir);
}

}  // namespace
