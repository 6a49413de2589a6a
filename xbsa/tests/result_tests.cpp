// Stored objects read back as object records and descriptors, and the field
// comparisons that decide what a query and a restore accept.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_compare.h"
#include "xbsa/qxbsa_result.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// Encodes object descriptors into stored records, has the session decode them, and checks the
// resulting objects, public descriptors and comparison results. Bytes flow from stored_fields
// through descriptor_bytes, with metadata_bytes as an optional wrapper, into make_record, whose
// heap-backed record goes to the fixture's decode. A successful decode leaves its object in
// object_, which the later calls read and which has to be deleted before the session ends. The
// comparison tests pass the candidate first and the pattern second, and read last_error right
// after the mismatch it describes.
char *dup_bytes(const std::vector<char> &b)
{
    // At least one byte is requested because malloc(0) may return null, and an empty vector should
    // still give a real pointer. It has to be malloc, since one test case releases these bytes
    // with free.
    char *p = static_cast<char *>(malloc(b.size() ? b.size() : 1));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!b.empty())
        memcpy(p, b.data(), b.size());
    return p;
}

// Runs an XDR filter in encode mode over a fixed buffer and returns just the bytes it wrote. A
// value whose encoding does not fit in 16384 bytes makes the filter fail, which is reported here.
template <typename T>
std::vector<char> encode(bool_t (*f)(XDR *, T *), T *v)
{
    std::vector<char> buf(16384);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(f(&x, v));
    // x_handy counts the bytes still unused in a memory stream, so the written length is the
    // buffer size minus it: 100 bytes written leave 16284, and the buffer shrinks to 100. This
    // must be read before the stream is destroyed.
    buf.resize(buf.size() - static_cast<size_t>(x.x_handy));
    XDR_DESTROY(&x);
    return buf;
}

// The copy id as it travels in sr_fid: two big-endian words.
std::vector<char> copy_id_bytes(uint32_t left, uint32_t right)
{
    // For example, (3, 9) becomes 00 00 00 03 00 00 00 09 on any host. The short copy id case
    // below supplies just the first four of those bytes.
    uint32_t w[2] = {htonl(left), htonl(right)};
    return std::vector<char>(reinterpret_cast<char *>(w), reinterpret_cast<char *>(w) + 8);
}

// The defaults describe one complete, valid object, so a test changes just the field it is about
// and `{}` stands for a good descriptor. Several tests rely on these exact values, so a change
// here has to be carried into their expectations.
struct stored_fields {
    const char *bsa = "DB2", *app = "db2inst1", *space = "/SAMPLE", *path = "/NODE0000/full";
    int64_t create_time = 1700000000;
    int32_t copy_type = BSACopyType_BACKUP;
    const char *lg = "lg", *cg = "cg", *rt = "rt", *desc = "nightly", *info = "info";
    int32_t type = BSAObjectType_DATABASE, status = BSAObjectStatus_ACTIVE;
};

// The descriptor borrows the strings of f and must not be freed. The casts only satisfy the char *
// members, as encoding reads the strings without changing them.
std::vector<char> descriptor_bytes(const stored_fields &f)
{
    qxbsa_objectdescriptor_t d{};
    d.version = 1;
    d.owner = {const_cast<char *>(f.bsa), const_cast<char *>(f.app)};
    d.name = {const_cast<char *>(f.space), const_cast<char *>(f.path)};
    d.create_time = f.create_time;
    d.copy_type = f.copy_type;
    d.lg_name = const_cast<char *>(f.lg);
    d.copygp_name = const_cast<char *>(f.cg);
    d.resource_type = const_cast<char *>(f.rt);
    d.object_type = f.type;
    d.object_status = f.status;
    d.description = const_cast<char *>(f.desc);
    d.object_info = const_cast<char *>(f.info);
    return encode(xdr_qxbsa_objectdescriptor_t, &d);
}

// Wraps already encoded attribute bytes in a metadata envelope that carries its own inner type.
// The outer type is not set here: the caller passes it to make_record, so the two can be made to
// disagree.
std::vector<char> metadata_bytes(uint32_t inner, const std::vector<char> &blob)
{
    app_metadata_t m{};
    m.am_version = 1;
    m.am_catype = inner;
    m.am_cattr = {static_cast<uint32_t>(blob.size()), const_cast<char *>(blob.data())};
    return encode(xdr_app_metadata_t, &m);
}

// The file name, file id and attribute bytes are separate heap copies, so the record can be
// released as a whole without touching the vectors it was built from. The default save time is 500
// seconds after the default create time in stored_fields, which lets a test see which of the two
// was used.
saverec make_record(uint64_t catype, const std::vector<char> &cattr, const std::vector<char> &fid,
                    uint64_t size = 4096, int64_t savetime = 1700000500)
{
    saverec r{};
    r.sr_id = 7;
    r.sr_size = size;
    r.sr_savetime = savetime;
    r.sr_filename = strdup("/SAMPLE:/NODE0000/full");
    r.sr_fid = {static_cast<uint32_t>(fid.size()), dup_bytes(fid)};
    r.sr_catype = catype;
    r.sr_cattr = {static_cast<uint32_t>(cattr.size()), dup_bytes(cattr)};
    return r;
}

// Compares the raw bytes of the whole structure, so a leftover pointer, length or number shows up
// as a record that was not cleared.
bool zeroed(const saverec &r)
{
    saverec z{};
    return memcmp(&r, &z, sizeof r) == 0;
}

// Gives each test an initialised session and room for one decoded object.
class XbsaResult : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        ASSERT_EQ(init({}), 0);
    }
    void TearDown() override
    {
        // The object goes first because deleting it needs the session, which the base class takes
        // down next.
        if (object_)
            _qxbsa_delete_qxbsa_object_t(session(), object_);
        XbsaSession::TearDown();
    }
    // Writes its result to object_, so a test that decodes more than once has to delete the
    // earlier object and reset the pointer in between.
    int decode(saverec &r) { return _qxbsa_decode_saverec(session(), &object_, &r); }
    qxbsa_object_t *object_ = nullptr;
};

// A record of a recognised type is taken over whether or not decoding succeeds, and the caller's
// structure comes back zeroed. A record of an unknown type stays with the caller, untouched. The
// metadata envelope is itself a recognised type, so an unknown type inside it still costs the
// caller the record.
TEST_F(XbsaResult, RecordsDecodeByTheirClientAttributeType)
{
    std::vector<char> good = descriptor_bytes({});
    struct row {
        const char *what;
        uint64_t catype;
        std::vector<char> cattr, fid;
        int result;
        // Each row sets exactly one of these: either the caller's structure is expected to be
        // zeroed, or its attribute type is expected to be still there.
        bool record_freed, record_kept;
        bool cattr_absent = false;  // the length stays, the bytes go
        uint32_t claimed = 0;       // when set, the length the record claims for its bytes
    } rows[] = {
        {"descriptor", 0x8061966, good, copy_id_bytes(3, 9), 0, true, false},
        {"descriptor inside metadata", 0x8081966, metadata_bytes(0x8061966, good),
         copy_id_bytes(3, 9), 0, true, false},
        {"metadata around another type", 0x8081966, metadata_bytes(0x5281983, good),
         copy_id_bytes(3, 9), QXBSA_RC_OUT_OF_RANGE, true, false},
        {"unknown type", 0x5281983, good, copy_id_bytes(3, 9), QXBSA_RC_OUT_OF_RANGE, false, true},
        {"truncated descriptor", 0x8061966, std::vector<char>(good.begin(), good.begin() + 20),
         copy_id_bytes(3, 9), BSA_RC_ABORT_SYSTEM_ERROR, true, false},
        {"truncated metadata",
         0x8081966,
         {'\0', '\0'},
         copy_id_bytes(3, 9),
         BSA_RC_ABORT_SYSTEM_ERROR,
         true,
         false},
        {"short copy id",
         0x8061966,
         good,
         {'\0', '\0', '\0', '\3'},
         BSA_RC_ABORT_SYSTEM_ERROR,
         true,
         false},
        {"descriptor length without bytes",
         0x8061966,
         {},
         copy_id_bytes(3, 9),
         BSA_RC_ABORT_SYSTEM_ERROR,
         true,
         false,
         true},
        {"descriptor length past int", 0x8061966, good, copy_id_bytes(3, 9),
         BSA_RC_ABORT_SYSTEM_ERROR, true, false, false, 0x80000000u},
    };
    for (row &c : rows) {
        SCOPED_TRACE(c.what);
        saverec r = make_record(c.catype, c.cattr, c.fid);
        // The copy is freed before its pointer is overwritten, since even an empty vector was
        // given one allocated byte. The record then claims 64 bytes and points at none.
        if (c.cattr_absent) {
            free(r.sr_cattr.clientattr_val);
            r.sr_cattr = {64, nullptr};
        }
        // Changes the length and leaves the real bytes alone. 0x80000000 is one more than the
        // largest 32-bit int and would turn negative if narrowed, so the row expects a refusal
        // instead of a read.
        if (c.claimed)
            r.sr_cattr.clientattr_len = c.claimed;
        EXPECT_EQ(decode(r), c.result);
        if (c.record_freed) {
            EXPECT_TRUE(zeroed(r));
        }
        if (c.record_kept) {
            EXPECT_EQ(r.sr_catype, c.catype);
        }
        if (c.result == BSA_RC_ABORT_SYSTEM_ERROR) {
            EXPECT_NE(last_error().find("could not decode the xdr stream"), std::string::npos);
        }
        if (c.result != 0) {
            EXPECT_EQ(object_, nullptr);
            // A zeroed record holds nothing more to release. Only the unknown type row arrives
            // here with its record still filled.
            if (!zeroed(r))
                xdr_saverec(&__xdr, &r);
            continue;
        }
        ASSERT_NE(object_, nullptr);
        EXPECT_EQ(object_->copy_id.left, 3u);
        EXPECT_EQ(object_->copy_id.right, 9u);
        EXPECT_EQ(object_->data_size, 4096u);
        EXPECT_STREQ(object_->record.sr_filename, "/SAMPLE:/NODE0000/full");
        EXPECT_STREQ(object_->stored.name.path_name, "/NODE0000/full");
        // Deleted and reset for each row, because the failing rows expect a null object_ and
        // TearDown would otherwise delete the same object again.
        _qxbsa_delete_qxbsa_object_t(session(), object_);
        object_ = nullptr;
    }
    EXPECT_EQ(_qxbsa_decode_saverec(session(), &object_, nullptr), QXBSA_RC_BAD_PARAMETER);
}

TEST_F(XbsaResult, DescriptorIsFilledFromTheObject)
{
    stored_fields f;
    // The stored create time is 1700000000 and the record's save time below is 1700009999, so the
    // last time check shows which one a proxy copy reports.
    f.copy_type = BSACopyType_PROXY;
    // A size past 32 bits splits into both words of objectSize.
    saverec r = make_record(0x8061966, descriptor_bytes(f), copy_id_bytes(0, 42), 0x100000005ull,
                            1700009999);
    ASSERT_EQ(decode(r), 0);
    ObjectDescriptor d;
    ASSERT_EQ(_qxbsa_set_objectdescriptor(session(), &d, object_), 0);
    EXPECT_STREQ(d.objectOwner.bsaObjectOwner, "DB2");
    EXPECT_STREQ(d.objectOwner.appObjectOwner, "db2inst1");
    EXPECT_STREQ(d.objectName.objectSpaceName, "/SAMPLE");
    EXPECT_STREQ(d.objectName.pathName, "/NODE0000/full");
    EXPECT_EQ(d.copyType, static_cast<BSA_CopyType>(BSACopyType_PROXY));
    EXPECT_EQ(d.copyId.left, 0u);
    EXPECT_EQ(d.copyId.right, 42u);
    // 0x100000005 is 4294967296 + 5, hence 1 in the high word and 5 in the low word.
    EXPECT_EQ(d.objectSize.left, 1u);
    EXPECT_EQ(d.objectSize.right, 5u);
    EXPECT_STREQ(d.lGName, "lg");
    EXPECT_STREQ(d.copyGpName, "cg");
    EXPECT_STREQ(d.resourceType, "rt");
    EXPECT_STREQ(d.description, "nightly");
    EXPECT_STREQ(d.objectInfo, "info");
    EXPECT_EQ(d.objectType, static_cast<BSA_ObjectType>(BSAObjectType_DATABASE));
    EXPECT_EQ(d.objectStatus, static_cast<BSA_ObjectStatus>(BSAObjectStatus_ACTIVE));
    // A proxy copy reports its save time as its creation time.
    struct tm t = d.createTime;
    EXPECT_EQ(qj_mktime(&t), 1700009999);

    // Raised before the null call, whose message is then looked for in the session's messages.
    session()->options.debug_level = 9;
    EXPECT_EQ(_qxbsa_set_objectdescriptor(session(), nullptr, object_), QXBSA_RC_BAD_PARAMETER);
    EXPECT_NE(messages().find("received parameter ObjectDescriptor with value NULL"),
              std::string::npos)
        << messages();
    EXPECT_EQ(_qxbsa_set_objectdescriptor(session(), &d, nullptr), QXBSA_RC_BAD_PARAMETER);
}

TEST_F(XbsaResult, StoredValuesOutsideTheirRangesAreRefused)
{
    stored_fields f;
    // Not a valid copy type, yet decoding accepts it: the range check comes when the public
    // descriptor is filled, so the decode has to succeed first.
    f.copy_type = 9;
    saverec r = make_record(0x8061966, descriptor_bytes(f), copy_id_bytes(0, 1));
    ASSERT_EQ(decode(r), 0);
    ObjectDescriptor d;
    EXPECT_EQ(_qxbsa_set_objectdescriptor(session(), &d, object_), BSA_RC_INVALID_COPYTYPE);
}

// Takes calendar values as people write them and shifts them to struct tm's bases: at(2024, 3, 5,
// ...) stores year 124 and month 2. The weekday and day of the year stay 0, as nothing here works
// them out.
struct tm at(int year, int mon, int mday, int hour, int min, int sec)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    // A negative value tells the C library that daylight saving is not known, so mktime decides it
    // from the date.
    t.tm_isdst = -1;
    return t;
}

// An empty or zero pattern accepts any candidate, while a set pattern needs an exact,
// case-sensitive match without wildcards. Bad input has codes of its own: a pattern of 34
// characters is too long for lGName, and a null text is a bad parameter, not a mismatch.
TEST_F(XbsaResult, FieldComparisons)
{
    qxbsa_session_t *s = session();
    auto text = [&](int (*f)(qxbsa_session_t *, const char *, const char *), const char *c,
                    const char *p) { return f(s, c, p); };
    struct row {
        const char *what;
        int result;
        // Filled while the table is being built, so every text comparison has already run, in row
        // order, before the loop checks the first result.
        int got;
    } rows[] = {
        {"empty description", BSA_RC_MATCH_EXISTS, text(_qxbsa_compare_description, "x", "")},
        {"equal description", BSA_RC_MATCH_EXISTS, text(_qxbsa_compare_description, "abc", "abc")},
        {"case differs", BSA_RC_NO_MATCH, text(_qxbsa_compare_description, "abc", "ABC")},
        {"no wildcard", BSA_RC_NO_MATCH, text(_qxbsa_compare_lgname, "abc", "a*")},
        {"empty group", BSA_RC_MATCH_EXISTS, text(_qxbsa_compare_copygpname, "cg", "")},
        {"other group", BSA_RC_NO_MATCH, text(_qxbsa_compare_copygpname, "cg", "cg2")},
        {"empty resource", BSA_RC_MATCH_EXISTS, text(_qxbsa_compare_resourcetype, "rt", "")},
        {"object info", BSA_RC_NO_MATCH, text(_qxbsa_compare_objectinfo, "a", "b")},
        {"token", BSA_RC_NO_MATCH, text(_qxbsa_compare_securitytokens, "a", "b")},
        {"too long lgname", BSA_RC_LGNAME_TOO_LONG,
         text(_qxbsa_compare_lgname, "x", "0123456789012345678901234567890123")},
        {"absent text", QXBSA_RC_BAD_PARAMETER, text(_qxbsa_compare_description, nullptr, "")},
    };
    for (const row &c : rows)
        EXPECT_EQ(c.got, c.result) << c.what;

    // The ANY value in the pattern accepts the candidate, but a pattern outside the enumeration,
    // such as copy type 5, is an error of its own and not a plain mismatch.
    struct enum_row {
        int (*f)(qxbsa_session_t *, const uint32_t *, const uint32_t *);
        uint32_t candidate, pattern;
        int result;
    } enums[] = {
        {_qxbsa_compare_copytype, BSACopyType_BACKUP, BSACopyType_ANY, BSA_RC_MATCH_EXISTS},
        {_qxbsa_compare_copytype, BSACopyType_BACKUP, BSACopyType_ARCHIVE, BSA_RC_NO_MATCH},
        {_qxbsa_compare_copytype, BSACopyType_BACKUP, 5, BSA_RC_INVALID_COPYTYPE},
        {_qxbsa_compare_objecttype, BSAObjectType_FILE, BSAObjectType_ANY, BSA_RC_MATCH_EXISTS},
        {_qxbsa_compare_objecttype, BSAObjectType_FILE, BSAObjectType_DATABASE, BSA_RC_NO_MATCH},
        {_qxbsa_compare_objectstatus, BSAObjectStatus_INACTIVE, BSAObjectStatus_ANY,
         BSA_RC_MATCH_EXISTS},
        {_qxbsa_compare_objectstatus, BSAObjectStatus_INACTIVE, BSAObjectStatus_ACTIVE,
         BSA_RC_NO_MATCH},
    };
    for (const enum_row &c : enums)
        EXPECT_EQ(c.f(s, &c.candidate, &c.pattern), c.result) << c.candidate << " vs " << c.pattern;

    // Only a pattern with both words zero counts as unset. Against {1, 2}, the pattern {0, 2} is a
    // real value and does not match, so a single zero word is no wildcard.
    struct pair_row {
        int (*f)(qxbsa_session_t *, const BSA_UInt64 *, const BSA_UInt64 *);
        BSA_UInt64 candidate, pattern;
        int result;
    } pairs[] = {
        {_qxbsa_compare_copyid, {1, 2}, {0, 0}, BSA_RC_MATCH_EXISTS},
        {_qxbsa_compare_copyid, {1, 2}, {1, 2}, BSA_RC_MATCH_EXISTS},
        {_qxbsa_compare_copyid, {1, 2}, {0, 2}, BSA_RC_NO_MATCH},
        {_qxbsa_compare_objectsize, {0, 9}, {0, 8}, BSA_RC_NO_MATCH},
        {_qxbsa_compare_restoreorder, {4, 4}, {0, 0}, BSA_RC_MATCH_EXISTS},
    };
    for (const pair_row &c : pairs)
        EXPECT_EQ(c.f(s, &c.candidate, &c.pattern), c.result);
    EXPECT_EQ(_qxbsa_compare_copyid(s, nullptr, &pairs[0].pattern), QXBSA_RC_BAD_PARAMETER);

    struct tm noon = at(2024, 3, 5, 12, 0, 0), zero{}, other_wday = noon,
              later = at(2024, 3, 5, 12, 0, 1);
    // The noon value has weekday 0, so this one gets 3. The two still have to match, which shows
    // that the weekday takes no part in the comparison.
    other_wday.tm_wday = (noon.tm_wday + 3) % 7;
    EXPECT_EQ(_qxbsa_compare_struct_tm(s, &noon, &zero), BSA_RC_MATCH_EXISTS);
    EXPECT_EQ(_qxbsa_compare_struct_tm(s, &noon, &other_wday), BSA_RC_MATCH_EXISTS);
    EXPECT_EQ(_qxbsa_compare_struct_tm(s, &noon, &later), BSA_RC_NO_MATCH);
    // Zero means unset in the pattern alone: a zero candidate against a set pattern is a mismatch.
    // It is also the latest failure, so the next line reads its message.
    EXPECT_EQ(_qxbsa_compare_struct_tm(s, &zero, &later), BSA_RC_NO_MATCH);
    EXPECT_NE(last_error().find("struct tm"), std::string::npos);

    ObjectDescriptor a = good_descriptor(), b = good_descriptor();
    // Zero is no wildcard for the version, unlike the texts and number pairs above.
    b.version = 0;
    EXPECT_EQ(_qxbsa_compare_version(s, &a, &b), BSA_RC_NO_MATCH);
}

// The pattern is what the message calls the predicate value, and the candidate is the reference
// value. Swapping the arguments would still give a mismatch but would name the two the wrong way
// round.
TEST_F(XbsaResult, MismatchNamesFieldPatternThenCandidate)
{
    BSA_CopyType c = BSACopyType_BACKUP, p = BSACopyType_ARCHIVE;
    ASSERT_EQ(_qxbsa_compare_copytype(session(), &c, &p), BSA_RC_NO_MATCH);
    EXPECT_NE(last_error().find(
                  "The CopyType predicate value of BSACopyType_ARCHIVE does not match the "
                  "reference value of BSACopyType_BACKUP"),
              std::string::npos)
        << last_error();
    ObjectOwner oc{}, op{};
    strcpy(oc.bsaObjectOwner, "DB2");
    strcpy(oc.appObjectOwner, "db2inst1");
    EXPECT_EQ(_qxbsa_compare_objectowner(session(), &oc, &op), BSA_RC_MATCH_EXISTS);
    // The empty pattern matched just above; now a pattern differing from DB2 only in case has to
    // fail.
    strcpy(op.bsaObjectOwner, "db2");
    EXPECT_EQ(_qxbsa_compare_objectowner(session(), &oc, &op), BSA_RC_NO_MATCH);
    // The space after db2 makes the search match the whole value and not merely the start of a
    // longer one.
    EXPECT_NE(last_error().find("ObjectOwner.bsaObjectOwner predicate value of db2 "),
              std::string::npos);
}

// The first pattern differs from the candidate in version and restore order and still matches,
// although comparing the versions directly would be a mismatch. Any of the other changed fields is
// enough to refuse it.
TEST_F(XbsaResult, DescriptorComparisonSkipsVersionAndRestoreOrder)
{
    ObjectDescriptor c = good_descriptor(), p = good_descriptor();
    p.version = 0;
    p.restoreOrder = {5, 6};
    EXPECT_EQ(_qxbsa_compare_objectdescriptor(session(), &c, &p), BSA_RC_MATCH_EXISTS);
    struct change {
        const char *what;
        void (*apply)(ObjectDescriptor &);
    } changes[] = {
        {"path", [](ObjectDescriptor &d) { strcpy(d.objectName.pathName, "/NODE0001/full"); }},
        {"copy id",
         [](ObjectDescriptor &d) {
             d.copyId = {0, 1};
         }},
        {"object info", [](ObjectDescriptor &d) { strcpy(d.objectInfo, "x"); }},
        {"create time", [](ObjectDescriptor &d) { d.createTime = at(2020, 1, 1, 0, 0, 0); }},
    };
    for (const change &ch : changes) {
        ObjectDescriptor q = good_descriptor();
        // Applied to a fresh copy each time, so exactly one field differs and the row's name
        // points at the field that was not compared.
        ch.apply(q);
        EXPECT_EQ(_qxbsa_compare_objectdescriptor(session(), &c, &q), BSA_RC_NO_MATCH) << ch.what;
    }
    // A null descriptor has its own result code here, whereas the query descriptor comparison
    // below answers with the general bad parameter code.
    EXPECT_EQ(_qxbsa_compare_objectdescriptor(session(), nullptr, &p),
              BSA_RC_NULL_OBJECTDESCRIPTOR);
}

TEST_F(XbsaResult, QueryDescriptorComparisonCoversEveryField)
{
    // Sets every field that the changes below alter. A field left empty in the candidate would not
    // show whether the comparison is exact.
    auto stored = [] {
        QueryDescriptor q;
        // The structure is declared without an initialiser, so this call has to come before the
        // fields are set.
        _qxbsa_init_querydescriptor(&q);
        ObjectDescriptor d = good_descriptor();
        q.objectOwner = d.objectOwner;
        q.objectName = d.objectName;
        // In this comparison the four time bounds are plain values that must be equal, not limits:
        // moving any one of them by a single second is a mismatch.
        q.createTimeLB = at(2024, 1, 1, 0, 0, 0);
        q.createTimeUB = at(2024, 2, 1, 0, 0, 0);
        q.expireTimeLB = at(2025, 1, 1, 0, 0, 0);
        q.expireTimeUB = at(2025, 2, 1, 0, 0, 0);
        q.copyType = BSACopyType_BACKUP;
        strcpy(q.lGName, "lg");
        strcpy(q.copyGpName, "cg");
        strcpy(q.resourceType, "rt");
        q.objectType = BSAObjectType_DATABASE;
        q.objectStatus = BSAObjectStatus_ACTIVE;
        strcpy(q.description, "nightly");
        return q;
    };
    QueryDescriptor c = stored(), p = stored();
    EXPECT_EQ(_qxbsa_compare_querydescriptor(session(), &c, &p), BSA_RC_MATCH_EXISTS);
    using Q = QueryDescriptor;
    struct change {
        const char *what;
        void (*apply)(Q &);
    } changes[] = {
        {"owner", [](Q &q) { strcpy(q.objectOwner.appObjectOwner, "db2inst2"); }},
        {"path", [](Q &q) { strcpy(q.objectName.pathName, "/NODE0001/full"); }},
        {"createTimeLB", [](Q &q) { q.createTimeLB = at(2024, 1, 1, 0, 0, 1); }},
        {"createTimeUB", [](Q &q) { q.createTimeUB = at(2024, 2, 1, 0, 0, 1); }},
        {"expireTimeLB", [](Q &q) { q.expireTimeLB = at(2025, 1, 1, 0, 0, 1); }},
        {"expireTimeUB", [](Q &q) { q.expireTimeUB = at(2025, 2, 1, 0, 0, 1); }},
        {"copy type", [](Q &q) { q.copyType = BSACopyType_ARCHIVE; }},
        {"lgname", [](Q &q) { strcpy(q.lGName, "lg2"); }},
        {"copy group", [](Q &q) { strcpy(q.copyGpName, "cg2"); }},
        {"resource type", [](Q &q) { strcpy(q.resourceType, "rt2"); }},
        {"object type", [](Q &q) { q.objectType = BSAObjectType_FILE; }},
        {"object status", [](Q &q) { q.objectStatus = BSAObjectStatus_INACTIVE; }},
        {"description", [](Q &q) { strcpy(q.description, "weekly"); }},
    };
    for (const change &ch : changes) {
        Q q = stored();
        ch.apply(q);
        EXPECT_EQ(_qxbsa_compare_querydescriptor(session(), &c, &q), BSA_RC_NO_MATCH) << ch.what;
    }
    EXPECT_EQ(_qxbsa_compare_querydescriptor(session(), &c, nullptr), QXBSA_RC_BAD_PARAMETER);
}

// Here the query's time bounds act as limits on a decoded object, and both ends are inclusive.
// With no other field set, the time alone decides the result.
TEST_F(XbsaResult, QueryResultKeepsTheSaveTimeWithinTheBounds)
{
    // The descriptor's own create time is 1700000000, below the lower bound of 1700000490 in the
    // "within" row. That row can match only if the record's save time is the one compared.
    const int64_t saved = 1700000500;
    saverec r = make_record(0x8061966, descriptor_bytes({}), copy_id_bytes(0, 1), 10, saved);
    ASSERT_EQ(decode(r), 0);
    // The bounds are given in local time, so the seconds are converted through the local time
    // zone.
    auto local = [](int64_t t) {
        struct tm out {};
        qj_localtime_r(static_cast<time_t>(t), &out);
        return out;
    };
    struct row {
        const char *what;
        int64_t lb, ub;  // 0: unset
        int result;
        const char *label;
    } rows[] = {
        {"no bounds", 0, 0, BSA_RC_MATCH_EXISTS, nullptr},
        {"within", saved - 10, saved + 10, BSA_RC_MATCH_EXISTS, nullptr},
        {"on both bounds", saved, saved, BSA_RC_MATCH_EXISTS, nullptr},
        {"before the lower bound", saved + 1, 0, BSA_RC_NO_MATCH, "createTimeLB"},
        {"after the upper bound", 0, saved - 1, BSA_RC_NO_MATCH, "createTimeUB"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        // A zero leaves the bound as the initialiser set it. Converting it would give a date in
        // 1970, which is a different structure.
        if (c.lb)
            q.createTimeLB = local(c.lb);
        if (c.ub)
            q.createTimeUB = local(c.ub);
        EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), c.result);
        if (c.label) {
            EXPECT_NE(last_error().find(c.label), std::string::npos) << last_error();
        }
    }
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    // A bound at the epoch is none.
    q.createTimeUB = local(0);
    EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), BSA_RC_MATCH_EXISTS);
    // Started afresh before each check, so the field set next is the only one that can cause the
    // mismatch.
    _qxbsa_init_querydescriptor(&q);
    strcpy(q.objectOwner.appObjectOwner, "db2inst2");
    EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), BSA_RC_NO_MATCH);
    _qxbsa_init_querydescriptor(&q);
    strcpy(q.objectName.pathName, "/NODE0001/full");
    EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), BSA_RC_NO_MATCH);
    _qxbsa_init_querydescriptor(&q);
    // The stored description is in lower case, so this differs in case alone.
    strcpy(q.description, "NIGHTLY");
    EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), BSA_RC_NO_MATCH);
    // Only the description was set since the last reset, so clearing it is enough to leave the
    // object type as the one field that narrows the query.
    q.description[0] = '\0';
    q.objectType = BSAObjectType_FILE;
    EXPECT_EQ(_qxbsa_compare_query_result(session(), object_, &q), BSA_RC_NO_MATCH);
    EXPECT_EQ(_qxbsa_compare_query_result(session(), nullptr, &q), QXBSA_RC_BAD_PARAMETER);
}

}  // namespace
