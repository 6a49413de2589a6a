// The recover list of a multi-object restore and the refusals of its calls
// that need no server.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qvr/lib/savestream/sfbooks.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_multi.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

class XbsaMulti : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0) << last_error();
    }
};

// 10241 objects: a full chunk and a second one, in order, each entry the
// object's record id and size.
TEST_F(XbsaMulti, ListsGrowInChunksOfTenThousandTwoHundredForty)
{
    qxbsa_object_t *o = nullptr;
    ASSERT_EQ(_qxbsa_create_qxbsa_object_t(session(), &o), 0);
    rlist_t *l = nullptr;
    rchnk_t *current = nullptr;
    o->record.sr_savetime = 1700000000;
    for (uint64_t i = 0; i < QXBSA_CHUNKSIZE + 1; ++i) {
        o->record.sr_id = 1000 + i;
        o->record.sr_size = 7 * i;
        ASSERT_EQ(_qxbsa_add_savetime_chunk_2(session(), &l, &current, o), 0) << i;
    }
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->savetime, 1700000000);
    EXPECT_EQ(l->cloneid, 0) << "no recover pool: the server chooses";
    ASSERT_NE(l->chunks, nullptr);
    EXPECT_EQ(l->chunks->rc_list.rc_len, QXBSA_CHUNKSIZE);
    ASSERT_EQ(l->chunks->next, current);
    EXPECT_EQ(current->rc_list.rc_len, 1u);
    EXPECT_EQ(current->next, nullptr);
    EXPECT_EQ(l->chunks->rc_list.rc_val[0].low, 1000u);
    EXPECT_EQ(l->chunks->rc_list.rc_val[QXBSA_CHUNKSIZE - 1].high, 7u * (QXBSA_CHUNKSIZE - 1));
    EXPECT_EQ(current->rc_list.rc_val[0].low, 1000u + QXBSA_CHUNKSIZE);
    // Half a pair is refused.
    rlist_t *none = nullptr;
    EXPECT_EQ(_qxbsa_add_savetime_chunk_2(session(), &none, &current, o),
              BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(messages().find("*rlist_pp & *cl_rchnk_pp must be both NULL or non-NULL"),
              std::string::npos);
    for (rchnk_t *c = l->chunks; c;) {
        rchnk_t *next = c->next;
        free(c->rc_list.rc_val);
        free(c);
        c = next;
    }
    free(l);
    _qxbsa_delete_qxbsa_object_t(session(), o);
}

// A restore object made from a descriptor that a query returned: name,
// save time, copy id and size come from the descriptor alone.
TEST_F(XbsaMulti, RecoverObjectFromADescriptor)
{
    ObjectDescriptor d{};
    _qxbsa_init_objectdescriptor(&d);
    snprintf(d.objectName.objectSpaceName, sizeof d.objectName.objectSpaceName, "/SAMPLE");
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0001");
    d.copyId = {1700000000, 1700000003};
    d.objectSize = {1, 5};
    const time_t when = 1700000000;
    localtime_r(&when, &d.createTime);
    qxbsa_object_t *o = nullptr;
    ASSERT_EQ(_qxbsa_create_recov_qxbsa_object_t(session(), &o, &d, nullptr), 0) << last_error();
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->record.sr_filename, "/SAMPLE:/NODE0001");
    EXPECT_EQ(o->record.sr_savetime, 1700000000);
    EXPECT_EQ(o->record.sr_id, 1700000003u);
    EXPECT_EQ(o->record.sr_size, (uint64_t{1} << 32) | 5);
    EXPECT_EQ(o->record.sr_appid, static_cast<uint32_t>(session()->application_id));
    EXPECT_EQ(o->copy_id.left, 1700000000u);
    EXPECT_EQ(o->copy_id.right, 1700000003u);
    EXPECT_EQ(o->stored.size.left, 1u);
    EXPECT_EQ(o->stored.size.right, 5u);
    EXPECT_EQ(o->stored.create_time, 1700000000);
    EXPECT_STREQ(o->descriptor.objectName.pathName, "/NODE0001");
    EXPECT_EQ(_qxbsa_check_qxbsa_object_t(session(), o), 0);

    // The result slot must be present and empty; the name must be whole.
    EXPECT_EQ(_qxbsa_create_recov_qxbsa_object_t(session(), &o, &d, nullptr),
              QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_create_recov_qxbsa_object_t(session(), nullptr, &d, nullptr),
              QXBSA_RC_BAD_PARAMETER);
    _qxbsa_delete_qxbsa_object_t(session(), o);
    o = nullptr;
    d.objectName.pathName[0] = 0;
    EXPECT_EQ(_qxbsa_create_recov_qxbsa_object_t(session(), &o, &d, nullptr),
              BSA_RC_NULL_OBJECTNAME);
    EXPECT_EQ(o, nullptr);

    // Without a query position the partial copy is zeros but for the
    // descriptor given.
    qxbsa_object_t copy;
    memset(&copy, 0x5a, sizeof copy);
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0002");
    ASSERT_EQ(_qxbsa_copy_partial_qxbsa_object(session(), &copy, &d), 0);
    EXPECT_EQ(copy.record.sr_filename, nullptr);
    EXPECT_EQ(copy.next, nullptr);
    EXPECT_EQ(copy.file, nullptr);
    EXPECT_EQ(copy.magic, 0u);
    EXPECT_STREQ(copy.descriptor.objectName.pathName, "/NODE0002");
}

TEST_F(XbsaMulti, StartsThatNameNoOneSaveSetAreRefusedBeforeAnyServer)
{
    struct tm when {};
    ObjectDescriptor d{};
    auto element = [&](int64_t t) { return ObjectListElement{&d, t, 5, 10, 0, 0, nullptr}; };
    struct Row {
        const char *name;
        bool time;
        std::vector<int64_t> times;  // empty: no list
        const char *message;
        bool leaves_record;
    } rows[] = {
        {"neither", false, {}, "both objectListPtr and createTimePtr are NULL", false},
        {"both", true, {1700000000}, "both objectListPtr and createTimePtr are NOT NULL", false},
        {"two save times", false, {1700000000, 1700000001}, "Multiple savetimes specified", true},
        {"after an ignored one",
         false,
         {0, 1700000000, 1700000002},
         "Multiple savetimes specified",
         true},
        {"only ignored ones", false, {0, 0}, "No rlist_t or no rchnk is allocated", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ObjectListElement> list;
        for (int64_t t : row.times)
            list.push_back(element(t));
        for (size_t i = 1; i < list.size(); ++i)
            list[i - 1].next = &list[i];
        EXPECT_EQ(_qxbsa_startMultiObjectRestore(session(), row.time ? &when : nullptr,
                                                 list.empty() ? nullptr : list.data()),
                  BSA_RC_ABORT_SYSTEM_ERROR);
        std::string m = messages();
        EXPECT_NE(m.find(row.message), std::string::npos) << m;
        if (row.times.size() > 1 && row.times[0] == 0) {
            EXPECT_NE(m.find("Ignoring object with save time 0."), std::string::npos);
        }
        EXPECT_EQ(session()->restore != nullptr, row.leaves_record);
        // A failed start is ended like a started one.
        EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);
        EXPECT_EQ(session()->restore, nullptr);
    }
}

TEST_F(XbsaMulti, PerObjectCallsWithoutARestoreFail)
{
    ObjectDescriptor d{};
    EXPECT_EQ(_qxbsa_readObjectDescriptor(session(), &d), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_readObjectDescriptor(session(), nullptr), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_skipObjectData(session()), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);
    EXPECT_NE(messages().find("Restore session already closed."), std::string::npos);
    ObjectListElement e{};
    EXPECT_EQ(_qxbsa_getNextQueryObject(session(), &e), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_getNextQueryObject(session(), nullptr), BSA_RC_ABORT_SYSTEM_ERROR);

    // What the plain calls give reaches the caller as a system error: the
    // end of a query that holds no object to list, and a query whose copy
    // type is wrong (only its no-match would pass as itself).
    ObjectDescriptor out{};
    e.objectDescriptorPtr = &out;
    EXPECT_EQ(BSAGetNextQueryObject(handle_, &out), BSA_RC_NO_MORE_DATA) << "the plain call's own";
    EXPECT_EQ(_qxbsa_getNextQueryObject(session(), &e), BSA_RC_ABORT_SYSTEM_ERROR);
    QueryDescriptor q{};
    _qxbsa_init_querydescriptor(&q);
    q.copyType = 9;
    EXPECT_EQ(BSAQueryObject(handle_, &q, &out), BSA_RC_INVALID_COPYTYPE) << "the plain call's own";
    EXPECT_EQ(_qxbsa_queryObject(session(), &q, &e), BSA_RC_ABORT_SYSTEM_ERROR);

    // A restore record that cannot be closed is not ended as a success.
    ObjectListElement two[2] = {{&out, 1700000000, 5, 10, 0, 0, &two[1]},
                                {&out, 1700000001, 6, 10, 0, 0, nullptr}};
    ASSERT_EQ(_qxbsa_startMultiObjectRestore(session(), nullptr, two), BSA_RC_ABORT_SYSTEM_ERROR);
    qxbsa_restore_t *left = session()->restore;
    ASSERT_NE(left, nullptr);
    left->magic = QXBSA_FREED_MAGIC;
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(session()->restore, nullptr);
    left->magic = QXBSA_MAGIC;
    EXPECT_EQ(_qxbsa_delete_qxbsa_restore_t(session(), left), 0);
}

}  // namespace
