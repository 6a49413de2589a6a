// XBSA validators: text limits, owners and names, enumerations, descriptors and copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_ops.h"
#include "xbsa/qxbsa_records.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

class XbsaCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_qxbsa_create_qxbsa_session_t(&s), 0); }
    void TearDown() override { _qxbsa_delete_qxbsa_session_t(s); }
    // The newest error-level text of the thread.
    static std::string last()
    {
        qxbsa_message_t *list = nullptr;
        _qxbsa_get_errorlist(&list);
        return list ? list->text : "";
    }
    qxbsa_session_t *s = nullptr;
};

std::string text_of(size_t n, char c = 'x')
{
    return std::string(n, c);
}

}  // namespace

// Each text field accepts its limit and refuses one character more, naming
// the length and the field's width.
TEST_F(XbsaCheck, TextFieldsStopAtTheirLimits)
{
    ObjectDescriptor d = good_descriptor();
    struct {
        const char *field;
        char *slot;
        size_t width;
        int code;
        int (*check)(qxbsa_session_t *, ObjectDescriptor *);
    } cases[] = {
        {"lGName", d.lGName, 31, BSA_RC_LGNAME_TOO_LONG,
         [](qxbsa_session_t *s, ObjectDescriptor *d) { return _qxbsa_check_lgname(s, d->lGName); }},
        {"copyGpName", d.copyGpName, 31, BSA_RC_COPYGPNAME_TOO_LONG,
         [](qxbsa_session_t *s, ObjectDescriptor *d) {
             return _qxbsa_check_copygpname(s, d->copyGpName);
         }},
        {"resourceType", d.resourceType, 31, BSA_RC_RESOURCETYPE_TOO_LONG,
         [](qxbsa_session_t *s, ObjectDescriptor *d) {
             return _qxbsa_check_resourcetype(s, d->resourceType);
         }},
        {"description", d.description, 256, BSA_RC_DESCRIPTION_TOO_LONG,
         [](qxbsa_session_t *s, ObjectDescriptor *d) {
             return _qxbsa_check_description(s, d->description);
         }},
        {"objectInfo", d.objectInfo, 512, BSA_RC_OBJECTINFO_TOO_LONG,
         [](qxbsa_session_t *s, ObjectDescriptor *d) {
             return _qxbsa_check_objectinfo(s, d->objectInfo);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        ObjectDescriptor saved = d;
        memset(c.slot, 'x', c.width - 1);
        c.slot[c.width - 1] = '\0';
        EXPECT_EQ(c.check(s, &d), 0);
        EXPECT_EQ(_qxbsa_check_objectdescriptor(s, &d), 0);
        c.slot[c.width - 1] = 'x';  // one more, and no terminator within the field
        EXPECT_EQ(c.check(s, &d), c.code);
        std::string expect = "(" + std::to_string(c.width) + " >= " + std::to_string(c.width) + ")";
        EXPECT_NE(last().find(expect), std::string::npos) << last();
        EXPECT_EQ(_qxbsa_check_objectdescriptor(s, &d), c.code);
        d = saved;
    }
}

TEST_F(XbsaCheck, OwnersNamesAndTokensStopAtTheirLimits)
{
    ObjectOwner o{};
    strcpy(o.appObjectOwner, text_of(63).c_str());
    strcpy(o.bsaObjectOwner, text_of(63).c_str());
    EXPECT_EQ(_qxbsa_check_objectowner(s, &o), 0);
    memset(o.bsaObjectOwner, 'b', 64);
    EXPECT_EQ(_qxbsa_check_objectowner(s, &o), BSA_RC_BSA_OBJECTOWNER_TOO_LONG);
    memset(o.appObjectOwner, 'a', 64);
    EXPECT_EQ(_qxbsa_check_objectowner(s, &o), BSA_RC_APP_OBJECTOWNER_TOO_LONG)
        << "the app part comes first";
    EXPECT_EQ(_qxbsa_check_objectowner(s, nullptr), BSA_RC_NULL_OBJECTOWNER);

    ObjectName n{};
    strcpy(n.objectSpaceName, text_of(1023).c_str());
    strcpy(n.pathName, text_of(1023).c_str());
    EXPECT_EQ(_qxbsa_check_objectname(s, &n), 0);
    memset(n.pathName, 'p', 1024);
    EXPECT_EQ(_qxbsa_check_objectname(s, &n), BSA_RC_PATHNAME_TOO_LONG);
    memset(n.objectSpaceName, 's', 1024);
    EXPECT_EQ(_qxbsa_check_objectname(s, &n), BSA_RC_OBJECTSPACENAME_TOO_LONG);
    EXPECT_EQ(_qxbsa_check_objectname(s, nullptr), BSA_RC_NULL_OBJECTNAME);

    EXPECT_EQ(_qxbsa_check_securitytoken(s, text_of(63).c_str()), 0);
    EXPECT_EQ(_qxbsa_check_securitytoken(s, text_of(64).c_str()), BSA_RC_SECURITYTOKEN_TOO_LONG);
    EXPECT_EQ(_qxbsa_check_securitytoken(s, nullptr), BSA_RC_NULL_SECURITYTOKEN);
}

TEST_F(XbsaCheck, EnumerationsAndVersion)
{
    struct {
        uint32_t value;
        int copytype, objecttype, objectstatus;
    } cases[] = {
        {0, BSA_RC_INVALID_COPYTYPE, BSA_RC_INVALID_OBJECTTYPE, BSA_RC_INVALID_OBJECTSTATUS},
        {1, 0, 0, 0},
        {3, 0, 0, 0},
        {4, 0, 0, BSA_RC_INVALID_OBJECTSTATUS},
        {5, BSA_RC_INVALID_COPYTYPE, BSA_RC_INVALID_OBJECTTYPE, BSA_RC_INVALID_OBJECTSTATUS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(_qxbsa_check_copytype(s, &c.value), c.copytype);
        EXPECT_EQ(_qxbsa_check_objecttype(s, &c.value), c.objecttype);
        EXPECT_EQ(_qxbsa_check_objectstatus(s, &c.value), c.objectstatus);
    }
    ObjectDescriptor d = good_descriptor();
    for (uint32_t v : {0u, 1u, 2u}) {
        d.version = v;
        EXPECT_EQ(_qxbsa_check_version(s, &d), v < 2 ? 0 : BSA_RC_INVALID_VERSION) << v;
    }
}

TEST_F(XbsaCheck, DescriptorsAndBlocks)
{
    ObjectDescriptor d = good_descriptor();
    EXPECT_EQ(_qxbsa_check_struct_tm(s, &d.createTime), BSA_RC_INVALID_TIME);
    EXPECT_EQ(_qxbsa_check_objectdescriptor(s, &d), 0) << "an unset creation time is allowed";
    d.createTime.tm_year = 120;
    d.createTime.tm_mon = 0;
    d.createTime.tm_mday = 32;  // carried into February
    EXPECT_EQ(_qxbsa_check_struct_tm(s, &d.createTime), 0);
    EXPECT_EQ(d.createTime.tm_mon, 1);
    EXPECT_EQ(d.createTime.tm_mday, 1);
    EXPECT_EQ(_qxbsa_check_objectdescriptor(s, nullptr), BSA_RC_NULL_OBJECTDESCRIPTOR);
    EXPECT_EQ(_qxbsa_check_querydescriptor(s, nullptr), QXBSA_RC_BAD_PARAMETER);

    char buf[8];
    struct {
        uint16_t len, bytes;
        void *ptr;
        int result;
    } blocks[] = {{5, 10, buf, BSA_RC_INVALID_DATABLOCK},
                  {5, 0, nullptr, BSA_RC_NULL_BUFFER},
                  {0, 0, nullptr, 0},
                  {8, 8, buf, 0}};
    for (const auto &c : blocks) {
        DataBlock b{c.len, c.bytes, c.ptr};
        DataBlock32 w{c.len, c.bytes, c.ptr};
        EXPECT_EQ(_qxbsa_check_datablock(s, &b), c.result) << c.len << " " << c.bytes;
        EXPECT_EQ(_qxbsa_check_datablock32(s, &w), c.result) << c.len << " " << c.bytes;
    }
    EXPECT_EQ(_qxbsa_check_datablock(s, nullptr), BSA_RC_NULL_DATABLOCK);

    qxbsa_query_t q{};
    ASSERT_EQ(_qxbsa_init_qxbsa_query_t(s, &q), 0);
    EXPECT_EQ(_qxbsa_check_qxbsa_query_t(s, &q), BSA_RC_INVALID_COPYTYPE)
        << "its copy type is still 0";
    _qxbsa_init_querydescriptor(&q.descriptor);
    EXPECT_EQ(_qxbsa_check_qxbsa_query_t(s, &q), 0);
    q.magic = QXBSA_FREED_MAGIC;
    EXPECT_EQ(_qxbsa_check_qxbsa_query_t(s, &q), QXBSA_RC_BAD_PARAMETER);

    // The session's own records: absent or freed is a bad parameter, live passes.
    qxbsa_index_t index{};
    qxbsa_options_t options{};
    qxbsa_saveset_t saveset{};
    for (uint32_t magic : {QXBSA_MAGIC, QXBSA_FREED_MAGIC, 0u}) {
        SCOPED_TRACE(magic);
        int want = magic == QXBSA_MAGIC ? 0 : static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        index.magic = options.magic = saveset.magic = magic;
        EXPECT_EQ(_qxbsa_check_qxbsa_index_t(s, &index), want);
        EXPECT_EQ(_qxbsa_check_qxbsa_options_t(s, &options), want);
        EXPECT_EQ(_qxbsa_check_qxbsa_saveset_t(s, &saveset), want);
    }
    EXPECT_EQ(_qxbsa_check_qxbsa_index_t(s, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_check_qxbsa_options_t(s, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_check_qxbsa_saveset_t(s, nullptr), QXBSA_RC_BAD_PARAMETER);
}

// The whole-descriptor checker walks the fields in layout order: each bad
// field gives its code and message, and with it and every later field bad
// the first one still wins; a copy is refused the same way.
TEST_F(XbsaCheck, WholeDescriptorNamesTheFirstBadField)
{
    using setter = void (*)(ObjectDescriptor &);
    struct {
        const char *field;
        setter spoil;
        int code;
        const char *text;
    } rows[] = {
        {"version", [](ObjectDescriptor &d) { d.version = 2; }, BSA_RC_INVALID_VERSION,
         "the version field contained an unrecognized value of 2"},
        {"appObjectOwner",
         [](ObjectDescriptor &d) { memset(d.objectOwner.appObjectOwner, 'a', 64); },
         BSA_RC_APP_OBJECTOWNER_TOO_LONG, "The appObjectOwner field contained too many characters"},
        {"bsaObjectOwner",
         [](ObjectDescriptor &d) { memset(d.objectOwner.bsaObjectOwner, 'b', 64); },
         BSA_RC_BSA_OBJECTOWNER_TOO_LONG, "The bsaObjectOwner field contained too many characters"},
        {"objectSpaceName",
         [](ObjectDescriptor &d) { memset(d.objectName.objectSpaceName, 's', 1024); },
         BSA_RC_OBJECTSPACENAME_TOO_LONG,
         "The objectSpaceName field contained too many characters (1024 >= 1024)"},
        {"pathName", [](ObjectDescriptor &d) { memset(d.objectName.pathName, 'p', 1024); },
         BSA_RC_PATHNAME_TOO_LONG,
         "The pathName field contained too many characters (1024 >= 1024)"},
        {"copyType", [](ObjectDescriptor &d) { d.copyType = 5; }, BSA_RC_INVALID_COPYTYPE,
         "the copyType field contained an unrecognized value of 5"},
        {"lGName", [](ObjectDescriptor &d) { memset(d.lGName, 'l', 31); }, BSA_RC_LGNAME_TOO_LONG,
         "The lGName field contained too many characters (31 >= 31)"},
        {"copyGpName", [](ObjectDescriptor &d) { memset(d.copyGpName, 'g', 31); },
         BSA_RC_COPYGPNAME_TOO_LONG,
         "The copyGpName field contained too many characters (31 >= 31)"},
        {"resourceType", [](ObjectDescriptor &d) { memset(d.resourceType, 'r', 31); },
         BSA_RC_RESOURCETYPE_TOO_LONG,
         "The resourceType field contained too many characters (31 >= 31)"},
        {"objectType", [](ObjectDescriptor &d) { d.objectType = 0; }, BSA_RC_INVALID_OBJECTTYPE,
         "the objectType is invalid (0)"},
        {"objectStatus", [](ObjectDescriptor &d) { d.objectStatus = 4; },
         BSA_RC_INVALID_OBJECTSTATUS,
         "the objectStatus field contained an unrecognized value of 4"},
        {"description", [](ObjectDescriptor &d) { memset(d.description, 'd', 256); },
         BSA_RC_DESCRIPTION_TOO_LONG,
         "The description field contained too many characters (256 >= 256)"},
        {"objectInfo", [](ObjectDescriptor &d) { memset(d.objectInfo, 'i', 512); },
         BSA_RC_OBJECTINFO_TOO_LONG,
         "The objectInfo field contained too many characters (512 >= 512)"},
    };
    ObjectDescriptor d = good_descriptor();
    d.createTime.tm_year = 120;
    d.createTime.tm_mday = 32;
    EXPECT_EQ(_qxbsa_check_objectdescriptor(s, &d), 0);
    EXPECT_EQ(d.createTime.tm_mon, 1) << "a set creation time comes back normalised";
    const size_t n = sizeof rows / sizeof rows[0];
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].field);
        for (bool later_too : {false, true}) {
            ObjectDescriptor d = good_descriptor();
            for (size_t j = i; j < (later_too ? n : i + 1); ++j)
                rows[j].spoil(d);
            EXPECT_EQ(_qxbsa_check_objectdescriptor(s, &d), rows[i].code) << later_too;
            EXPECT_NE(last().find(rows[i].text), std::string::npos) << last();
            ObjectDescriptor dst, before;
            memset(&dst, 0x33, sizeof dst);
            before = dst;
            EXPECT_EQ(_qxbsa_copy_objectdescriptor(s, &dst, &d), rows[i].code);
            EXPECT_EQ(memcmp(&dst, &before, sizeof dst), 0) << "a refused source leaves the copy";
        }
    }
}

// Copies keep every character that the checks accept.
TEST_F(XbsaCheck, CopiesKeepWhatTheChecksAccept)
{
    ObjectDescriptor src = good_descriptor();
    strcpy(src.objectName.pathName, text_of(1023, 'p').c_str());
    strcpy(src.objectOwner.appObjectOwner, text_of(63, 'a').c_str());
    strcpy(src.description, text_of(255, 'd').c_str());
    src.restoreOrder = {1, 2};
    src.copyId = {3, 4};
    int marker = 0;
    src.encodingList = &marker;
    ObjectDescriptor dst;
    memset(&dst, 0x5a, sizeof dst);
    ASSERT_EQ(_qxbsa_copy_objectdescriptor(s, &dst, &src), 0);
    EXPECT_EQ(strlen(dst.objectName.pathName), 1023u);
    EXPECT_EQ(strlen(dst.objectOwner.appObjectOwner), 63u);
    EXPECT_EQ(strlen(dst.description), 255u);
    EXPECT_EQ(dst.copyId.left, 3u);
    EXPECT_EQ(dst.copyId.right, 4u);
    EXPECT_EQ(dst.restoreOrder.left, 0u) << "the restore order is not copied";
    EXPECT_EQ(dst.restoreOrder.right, 0u);
    EXPECT_EQ(dst.encodingList, nullptr);

    char token[64];
    EXPECT_EQ(_qxbsa_copy_securitytoken(s, token, text_of(63, 't').c_str()), 0);
    EXPECT_EQ(strlen(token), 63u);

    ObjectDescriptor bad = src;
    bad.objectStatus = 7;
    ObjectDescriptor untouched;
    memset(&untouched, 0x11, sizeof untouched);
    ObjectDescriptor before = untouched;
    EXPECT_EQ(_qxbsa_copy_objectdescriptor(s, &untouched, &bad), BSA_RC_INVALID_OBJECTSTATUS);
    EXPECT_EQ(memcmp(&untouched, &before, sizeof before), 0)
        << "a refused source leaves the destination";

    QueryDescriptor q;
    src.createTime.tm_year = 110;
    src.createTime.tm_mday = 1;
    strcpy(src.lGName, "lg");
    strcpy(src.copyGpName, "gp");
    strcpy(src.resourceType, "rt");
    src.objectType = BSAObjectType_FILE;
    ASSERT_EQ(_qxbsa_set_querydescriptor(s, &q, &src), 0);
    EXPECT_STREQ(q.objectName.pathName, src.objectName.pathName);
    EXPECT_STREQ(q.objectOwner.appObjectOwner, src.objectOwner.appObjectOwner);
    EXPECT_EQ(q.createTimeLB.tm_year, 110);
    EXPECT_EQ(q.createTimeUB.tm_year, 0) << "an upper bound only for server-independent sessions";
    EXPECT_EQ(q.copyType, src.copyType);
    EXPECT_EQ(q.objectStatus, src.objectStatus);

    // A query copied whole keeps each field, however far down the list.
    QueryDescriptor full = q;
    full.createTimeUB = full.expireTimeLB = full.expireTimeUB = full.createTimeLB;
    full.createTimeUB.tm_year = 111;
    full.expireTimeLB.tm_year = 112;
    full.expireTimeUB.tm_year = 113;
    QueryDescriptor copies[2];
    memset(copies, 0x5a, sizeof copies);
    ASSERT_EQ(_qxbsa_copy_querydescriptor(s, &copies[0], &full), 0);
    ASSERT_EQ(_qxbsa_copy_querydescriptor(s, &copies[1], &copies[0]), 0);
    for (const QueryDescriptor &c : copies) {
        EXPECT_STREQ(c.objectOwner.bsaObjectOwner, src.objectOwner.bsaObjectOwner);
        EXPECT_STREQ(c.objectOwner.appObjectOwner, src.objectOwner.appObjectOwner);
        EXPECT_STREQ(c.objectName.objectSpaceName, src.objectName.objectSpaceName);
        EXPECT_STREQ(c.objectName.pathName, src.objectName.pathName);
        EXPECT_EQ(c.createTimeLB.tm_year, 110);
        EXPECT_EQ(c.createTimeUB.tm_year, 111);
        EXPECT_EQ(c.expireTimeLB.tm_year, 112);
        EXPECT_EQ(c.expireTimeUB.tm_year, 113);
        EXPECT_EQ(c.copyType, src.copyType);
        EXPECT_STREQ(c.lGName, "lg");
        EXPECT_STREQ(c.copyGpName, "gp");
        EXPECT_STREQ(c.resourceType, "rt");
        EXPECT_EQ(c.objectType, BSAObjectType_FILE);
        EXPECT_EQ(c.objectStatus, src.objectStatus);
        EXPECT_STREQ(c.description, src.description);
    }
}

// An object record is live only while its magic says so; a file name is the
// space and path joined, refused with its own code for each bad argument.
TEST_F(XbsaCheck, ObjectRecordsAndFileNames)
{
    qxbsa_object_t *o = nullptr;
    ASSERT_EQ(_qxbsa_create_qxbsa_object_t(s, &o), 0);
    EXPECT_EQ(_qxbsa_check_qxbsa_object_t(s, o), 0);
    uint32_t live = o->magic;
    o->magic = QXBSA_FREED_MAGIC;
    EXPECT_EQ(_qxbsa_check_qxbsa_object_t(s, o), QXBSA_RC_BAD_PARAMETER);
    o->magic = live;
    EXPECT_EQ(_qxbsa_check_qxbsa_object_t(s, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_delete_qxbsa_object_t(s, o), 0);

    char taken[] = "taken";
    struct {
        const char *space, *path;
        bool slot, filled;
        int code;
    } rows[] = {
        {"/SAMPLE", "/NODE0000", true, false, 0},
        {"", "/NODE0000", true, false, BSA_RC_NULL_OBJECTNAME},
        {"/SAMPLE", "", true, false, BSA_RC_NULL_OBJECTNAME},
        {"/SAMPLE", "/NODE0000", false, false, QXBSA_RC_BAD_PARAMETER},
        {"/SAMPLE", "/NODE0000", true, true, QXBSA_RC_BAD_PARAMETER},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.space) + row.path);
        ObjectName n{};
        strcpy(n.objectSpaceName, row.space);
        strcpy(n.pathName, row.path);
        char *out = row.filled ? taken : nullptr;
        EXPECT_EQ(_qxbsa_create_filename(s, row.slot ? &out : nullptr, &n), row.code);
        if (row.code == 0) {
            EXPECT_STREQ(out, "/SAMPLE:/NODE0000");
            free(out);
        } else {
            EXPECT_EQ(out, row.filled ? taken : nullptr) << "a refused name leaves the slot";
        }
    }
}

// A file name refused for its output slot names the argument in the
// message file.
TEST_F(XbsaSession, AFileNameRefusalNamesItsArgument)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0);
    ObjectName n{};
    strcpy(n.objectSpaceName, "/SAMPLE");
    strcpy(n.pathName, "/NODE0000");
    char taken[] = "taken";
    char *filled = taken;
    const struct {
        char **slot;
        const char *text;
    } rows[] = {
        {nullptr, "received parameter filename_pp with value NULL"},
        {&filled, "received parameter *filename_pp with value not NULL"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const size_t before = messages().size();
        EXPECT_EQ(_qxbsa_create_filename(session(), row.slot, &n), QXBSA_RC_BAD_PARAMETER);
        const std::string added = messages().substr(before);
        EXPECT_NE(added.find(row.text), std::string::npos) << added;
    }
}
