// The save path without a server: object records, the stored header read
// back through the query path's decoder, data cut into sections, the save
// set's wrappers and name. The index session is checked against the
// stand-in server (road_tests.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_current.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/qxbsa_result.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// The save time given to each object the fixture makes. Tests compare it as uint32_t(T) and add
// small object numbers to it, so it must stay well inside 32 bits.
constexpr int64_t T = 1700000000;

class XbsaSave : public XbsaSession {
public:
    // A test may leave its save set pointing at an XDR that lived on the test's own stack. The
    // pointer and the open flag are cleared before the base teardown runs, so ending the session
    // can't reach a stream that is gone. Some tests end their session themselves, hence the null
    // check.
    void TearDown() override
    {
        if (session() && session()->saveset) {
            session()->saveset->stream = nullptr;
            session()->saveset->open = 0;
        }
        XbsaSession::TearDown();
    }
    // The record goes into the session's own slot, so tests don't delete it. A failed create is
    // only recorded as a test failure and the pointer is returned as it stands; callers that need
    // it check for null.
    qxbsa_saveset_t *saveset(ObjectDescriptor *d)
    {
        EXPECT_EQ(_qxbsa_create_qxbsa_saveset_t(session(), &session()->saveset, d), 0);
        return session()->saveset;
    }
    // Create and init are two steps, and init also writes into the descriptor: copy id, restore
    // order, status and create time. The object is returned even when init fails, so a non-null
    // result alone doesn't prove it is filled in. The caller deletes it. Without a block the
    // object has no opaque data.
    qxbsa_object_t *object(ObjectDescriptor *d, DataBlock *b = nullptr)
    {
        qxbsa_object_t *o = nullptr;
        EXPECT_EQ(_qxbsa_create_qxbsa_object_t(session(), &o), 0);
        EXPECT_EQ(_qxbsa_init_qxbsa_object_t(session(), o, d, T, b), 0);
        return o;
    }
};

// Sections as they stand on the stream: big-endian type word and length,
// the body padded to four bytes.
struct section {
    // Held in host order; read_sections has already converted it.
    uint32_t type;
    std::string body;
};
// Walks the stream from one section header to the next. The buffer must end on a whole section,
// since the length word is taken as it stands and not compared with n. Bodies are returned without
// their padding.
std::vector<section> read_sections(const char *p, size_t n)
{
    std::vector<section> out;
    size_t at = 0;
    while (at + 8 <= n) {
        uint32_t w[2];
        memcpy(w, p + at, 8);
        section s{ntohl(w[0]), std::string(p + at + 8, ntohl(w[1]))};
        // The length word counts only the body, so the padding is worked out here: a 5-byte body
        // takes (5 + 3) & ~3 = 8 bytes, and with the 8-byte header the next section starts 16
        // bytes on.
        at += 8 + ((s.body.size() + 3) & ~size_t{3});
        out.push_back(s);
    }
    return out;
}

// The session numbers its objects from 1, and that number keeps apart objects saved in the same
// second: the second one gets copy id T + 2 and restore order 2. A status of ANY comes back as
// INACTIVE.
TEST_F(XbsaSave, ObjectsTakeCopyIdsAndRestoreOrderFromTheSaveTime)
{
    ASSERT_EQ(init({}), 0);
    ObjectDescriptor d1 = good_descriptor(), d2 = good_descriptor();
    d2.objectStatus = BSAObjectStatus_ANY;
    // The two declarators are evaluated left to right, so o1 is number 1 and o2 number 2. The
    // expected values in the rows rest on this order.
    qxbsa_object_t *o1 = object(&d1), *o2 = object(&d2);
    ASSERT_TRUE(o1 && o2);
    struct row {
        ObjectDescriptor *d;
        qxbsa_object_t *o;
        uint32_t n;
        BSA_ObjectStatus status;
    } rows[] = {{&d1, o1, 1, BSAObjectStatus_ACTIVE}, {&d2, o2, 2, BSAObjectStatus_INACTIVE}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.d->copyId.left, uint32_t(T));
        EXPECT_EQ(c.d->copyId.right, uint32_t(T) + c.n);
        EXPECT_EQ(c.o->copy_id.right, uint32_t(T) + c.n);
        EXPECT_EQ(c.d->restoreOrder.left, uint32_t(T));
        EXPECT_EQ(c.d->restoreOrder.right, c.n);
        EXPECT_EQ(c.d->objectStatus, c.status);
        EXPECT_STREQ(c.o->record.sr_filename, "/SAMPLE:/NODE0000/full");
        EXPECT_EQ(c.o->record.sr_savetime, T);
        // mktime may normalise the structure it is given, so it works on a copy of the row's
        // const-reached data. It reads local time, so getting T back shows that createTime is
        // local time too.
        struct tm when = c.d->createTime;
        EXPECT_EQ(mktime(&when), T);
    }
    _qxbsa_delete_qxbsa_object_t(session(), o1);
    _qxbsa_delete_qxbsa_object_t(session(), o2);

    // The fixture's object() expects success, so the two steps are made by hand here. Create knows
    // nothing of the name; init is what refuses an empty path, and the object must still be
    // deleted afterwards.
    ObjectDescriptor empty = good_descriptor();
    empty.objectName.pathName[0] = '\0';
    qxbsa_object_t *o = nullptr;
    ASSERT_EQ(_qxbsa_create_qxbsa_object_t(session(), &o), 0);
    EXPECT_EQ(_qxbsa_init_qxbsa_object_t(session(), o, &empty, T, nullptr), BSA_RC_NULL_OBJECTNAME);
    _qxbsa_delete_qxbsa_object_t(session(), o);
}

// The header written for an object is read back by the decoder the queries
// use: same names and texts, copy id, opaque data; the save-file magic and
// XBSA type.
TEST_F(XbsaSave, HeaderReadsBackThroughTheQueryDecoder)
{
    ASSERT_EQ(init({}), 0);
    ObjectDescriptor d = good_descriptor();
    snprintf(d.description, sizeof d.description, "nightly");
    snprintf(d.objectOwner.appObjectOwner, 64, "db2inst1");
    snprintf(d.lGName, sizeof d.lGName, "lg");
    snprintf(d.copyGpName, sizeof d.copyGpName, "cg");
    snprintf(d.resourceType, sizeof d.resourceType, "database");
    snprintf(d.objectInfo, sizeof d.objectInfo, "info");
    // Opaque data starts with its own four-byte length in host order, which doesn't count itself:
    // here 3, then the bytes "abc".
    unsigned char opaque[7] = {3, 0, 0, 0, 'a', 'b', 'c'};
    // ntohl changes nothing on a big-endian machine. There the bytes 3,0,0,0 would not read as 3,
    // so the swap makes them 0,0,0,3.
    if (ntohl(1) == 1)
        std::swap(opaque[0], opaque[3]);
    // Both length fields are 0, yet three bytes are read back below: the size comes from the
    // prefix inside the data.
    DataBlock b{0, 0, opaque};
    qxbsa_saveset_t *ss = saveset(&d);
    ASSERT_NE(ss, nullptr);
    std::vector<char> buf(16384);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    // The header call takes no stream of its own and writes to the save set's, so this must be set
    // before it.
    ss->stream = &x;
    qxbsa_object_t *o = object(&d, &b);
    ASSERT_EQ(_qxbsa_output_xdr_objectdescriptor(session(), ss, o), 0);
    EXPECT_EQ(o->record.sr_catype, 0x8061966u);

    XDR in;
    // A second XDR over the same bytes starts at position 0, while x stands past the header it
    // wrote.
    __qjmo_xdrmem_create(&in, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    // Zeroed because XDR decoders allocate memory for a null string pointer but write through one
    // that is already set.
    sfhead head{};
    ASSERT_TRUE(xdr_sfhead(&in, &head));
    EXPECT_EQ(head.sf_magic, 0x03175803u);
    EXPECT_EQ(head.sf_saverec.sr_catype, 0x8061966u);
    EXPECT_STREQ(head.sf_saverec.sr_filename, "/SAMPLE:/NODE0000/full");
    qxbsa_object_t *back = nullptr;
    ASSERT_EQ(_qxbsa_decode_saverec(session(), &back, &head.sf_saverec), 0);
    EXPECT_EQ(back->copy_id.left, uint32_t(T));
    EXPECT_EQ(back->copy_id.right, uint32_t(T) + 1);
    ASSERT_EQ(back->stored.opaque_len, 3u);
    EXPECT_EQ(std::string(back->stored.opaque_val, 3), "abc");
    ObjectDescriptor out{};
    ASSERT_EQ(_qxbsa_set_objectdescriptor(session(), &out, back), 0);
    // The record's file name carries the prefix "/SAMPLE:", which is no longer part of the path
    // name once the descriptor is rebuilt.
    EXPECT_STREQ(out.objectName.pathName, "/NODE0000/full");
    EXPECT_STREQ(out.objectOwner.bsaObjectOwner, "DB2");
    EXPECT_STREQ(out.description, "nightly");
    EXPECT_STREQ(out.objectOwner.appObjectOwner, "db2inst1");
    EXPECT_STREQ(out.lGName, "lg");
    EXPECT_STREQ(out.copyGpName, "cg");
    EXPECT_STREQ(out.resourceType, "database");
    EXPECT_STREQ(out.objectInfo, "info");
    EXPECT_EQ(out.copyId.right, uint32_t(T) + 1);
    _qxbsa_delete_qxbsa_object_t(session(), back);
    _qxbsa_delete_qxbsa_object_t(session(), o);
    XDR_DESTROY(&in);
    XDR_DESTROY(&x);
}

// The opaque data a caller reads back is that of the object the session
// works on: its save's before its restore's; a copy the caller owns; none
// at all is 1074 without a message, an absent place to put it 1074 with one,
// an object stored without any is empty.
TEST_F(XbsaSave, OpaqueDataComesFromTheCurrentObject)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0);
    // The outputs start with values that are neither 0 nor null, so the checks below show that a
    // failing call clears them. The pointers are only placeholders and are not followed.
    uint32_t length = 99;
    unsigned char *data = reinterpret_cast<unsigned char *>(&length);
    void *key = &length;
    EXPECT_EQ(_qxbsa_get_opaque_data(session(), &length, &data), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(_qxbsa_get_metadata_key(session(), &key), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(messages().find("received parameter"), std::string::npos) << messages();
    // With no place for the result the return code is the same as with no current object. Only the
    // message, which names the missing parameter, tells the two cases apart.
    EXPECT_EQ(_qxbsa_get_opaque_data(session(), &length, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_NE(messages().find("opaque_pp"), std::string::npos) << messages();
    EXPECT_EQ(_qxbsa_get_metadata_key(session(), nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_NE(messages().find("metadata_key_pp"), std::string::npos) << messages();

    // Builds a block in the layout the objects expect: a four-byte length in host order, copied in
    // with memcpy, then the bytes themselves.
    auto block = [](const std::string &bytes) {
        std::string b(4, '\0');
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        memcpy(b.data(), &n, 4);
        return b + bytes;
    };
    // The length 8 is given because the text holds a zero byte; taken as a C string it would end
    // after "dir". The later comparison of all 8 bytes shows that the data is carried by length.
    std::string saved = block(std::string("dir\0ents", 8)), restored = block("xyz");
    ObjectDescriptor d = good_descriptor();
    DataBlock sb{0, 0, saved.data()}, rb{0, 0, restored.data()};
    qxbsa_object_t *save_obj = object(&d, &sb), *restore_obj = object(&d, &rb),
                   *bare = object(&d, nullptr);
    ASSERT_TRUE(save_obj && restore_obj && bare);
    ASSERT_EQ(_qxbsa_create_qxbsa_restore_t(session(), &session()->restore), 0);
    // At this point the session has no save set, so the restore's current object is the one that
    // answers.
    session()->restore->current = restore_obj;
    ASSERT_EQ(_qxbsa_get_opaque_data(session(), &length, &data), 0);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 3), "xyz");
    // The result is a separate copy and not the object's own buffer, which is why the test frees
    // it and can still delete the object later.
    EXPECT_NE(static_cast<void *>(data), restore_obj->stored.opaque_val);
    free(data);
    qxbsa_saveset_t *ss = saveset(&d);
    ASSERT_NE(ss, nullptr);
    // The restore's object is still current too. Getting "dir\0ents" instead of "xyz" shows that
    // the save's object wins.
    ss->current = save_obj;
    ASSERT_EQ(_qxbsa_get_opaque_data(session(), &length, &data), 0);
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 8), std::string("dir\0ents", 8));
    free(data);
    // The metadata key succeeds with a null key even though this object has opaque data: having a
    // current object is enough for success.
    EXPECT_EQ(_qxbsa_get_metadata_key(session(), &key), 0);
    EXPECT_EQ(key, nullptr);
    // An object without opaque data is a success with length 0 and a null pointer, unlike having
    // no current object, which is an error. data still holds the freed address here, so the null
    // check shows it was overwritten.
    ss->current = bare;
    ASSERT_EQ(_qxbsa_get_opaque_data(session(), &length, &data), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(_qxbsa_decode_opaque_data(session(), nullptr, &length, &data),
              QXBSA_RC_BAD_PARAMETER);
    // Both current pointers are cleared before the objects are deleted, so that ending the session
    // doesn't find pointers to freed objects.
    ss->current = nullptr;
    session()->restore->current = nullptr;
    _qxbsa_delete_qxbsa_object_t(session(), save_obj);
    _qxbsa_delete_qxbsa_object_t(session(), restore_obj);
    _qxbsa_delete_qxbsa_object_t(session(), bare);
}

// The limit is checked when the header is written, not when the object is made: object() succeeds
// with 8300 opaque bytes, and the output call then fails.
TEST_F(XbsaSave, DescriptorPastItsLimitFailsTheHeader)
{
    ASSERT_EQ(init({}), 0);
    ObjectDescriptor d = good_descriptor();
    // Past 8192 once encoded, inside the object's 9216-byte buffer.
    std::vector<unsigned char> opaque(4 + 8300, 'x');
    uint32_t n = 8300;
    memcpy(opaque.data(), &n, 4);
    DataBlock b{0, 0, opaque.data()};
    qxbsa_saveset_t *ss = saveset(&d);
    // Larger than the descriptor, so the failure comes from the descriptor's limit and not from a
    // full stream.
    std::vector<char> buf(16384);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ss->stream = &x;
    qxbsa_object_t *o = object(&d, &b);
    EXPECT_EQ(_qxbsa_output_xdr_objectdescriptor(session(), ss, o), BSA_RC_ABORT_SYSTEM_ERROR);
    // Nothing reached the stream, so a refused object leaves no half-written header behind.
    EXPECT_EQ(XDR_GETPOS(&x), 0u);
    _qxbsa_delete_qxbsa_object_t(session(), o);
    XDR_DESTROY(&x);
}

// Each block becomes sections of type 0x3400 that fit the read buffer past
// its header room, in the order of the data.
TEST_F(XbsaSave, BlocksAreCutIntoSectionsThatFitTheReadBuffer)
{
    // The rows cover many small sections, a limit that is not a multiple of four, and a block far
    // smaller than one section.
    struct row {
        const char *read_size;
        uint32_t limit;
        size_t bytes;
    } rows[] = {{"QVR_READ_SIZE=100", 100, 1000},
                {"QVR_READ_SIZE=65535", 65535, 200000},
                {"QVR_READ_SIZE=65535", 65535, 5}};
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.read_size) + " " + std::to_string(c.bytes));
        // Each row needs its own session to get its read size. The row ends it and sets handle_ to
        // 0 before the next init.
        ASSERT_EQ(init({c.read_size}), 0);
        std::string data(c.bytes, '\0');
        // i * 131 alone would repeat every 256 bytes. Adding i >> 8 makes neighbouring stretches
        // differ, so sections swapped or written twice show up when the bodies are joined.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 131 + (i >> 8));
        // Twice the data plus a fixed amount leaves room for the section headers and padding.
        std::vector<char> buf(c.bytes * 2 + 4096);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        qxbsa_filehandle_t fh;
        char attrs[16];
        ASSERT_EQ(_qxbsa_init_filehandle(session(), &fh, attrs, sizeof attrs), 0);
        DataBlock32 b{static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()),
                      data.data()};
        uint64_t sent = 0;
        // With a null wrapper chain the bodies are the plain data, so they can be joined and
        // compared directly. The count sent is in data bytes, without headers or padding.
        ASSERT_EQ(_qxbsa_write_asdf_with_data(&x, &b, &fh, nullptr, &sent, QXBSA_SAVE_SECTION_TYPE,
                                              nullptr),
                  0);
        EXPECT_EQ(sent, data.size());
        std::vector<section> got = read_sections(buf.data(), XDR_GETPOS(&x));
        ASSERT_FALSE(got.empty());
        std::string joined;
        for (const section &s : got) {
            EXPECT_EQ(s.type, 0x3400u);
            EXPECT_GT(s.body.size(), 0u);
            EXPECT_LE(s.body.size(), c.limit);
            if (&s == &got.back())
                break;
            EXPECT_EQ(s.body.size(), got[0].body.size()) << "only the last may be short";
        }
        for (const section &s : got)
            joined += s.body;
        EXPECT_TRUE(joined == data);
        // Rounds up, so no more sections are made than needed. If the first body held 80 bytes,
        // 1000 bytes would need (1000 + 79) / 80 = 13 sections, the last one of 40.
        EXPECT_EQ(got.size(), (data.size() + got[0].body.size() - 1) / got[0].body.size());
        fhandle_end(&fh.fh);
        XDR_DESTROY(&x);
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// With wrappers that may run apart, an object's sections are wrapped on
// worker threads: the stream is the one written section by section, in
// blocks of every size, and it is complete only once the object's data end.
TEST_F(XbsaSave, SectionsWrappedOnWorkersMakeTheSerialStream)
{
    std::string data(3 * 1024 * 1024 + 777, '\0');
    uint32_t x = 12345;
    // The data changes its kind every 64 KiB, by bit 16 of i, so the compressor meets both sorts.
    // The noise takes the generator's top byte, as the low bits repeat after a few steps.
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Half compressible text, half noise.
        data[i] = (i >> 16) & 1 ? static_cast<char>(x >> 24)
                                : static_cast<char>('a' + (i * 7 + (i >> 9)) % 23);
    }
    // One round of these sizes is 1318311 bytes. The 3146505 bytes of data take two rounds and
    // five more blocks, 19 in all, and the last is cut from 1 MiB to the 440151 bytes left.
    const std::vector<size_t> sizes = {1, 100, 4096, 65535, 1 << 20, 3, 200000};
    // Saves the whole data once with the given number of workers, puts the finished stream in out
    // and returns whether a worker pool was in use. It can't use ASSERT, which needs a function
    // returning void.
    auto save = [&](const char *workers, std::string *out) {
        setenv(QVR_SECTION_WORKERS_ENV, workers, 1);
        EXPECT_EQ(init({"QVR_READ_SIZE=262144"}), 0);
        // The wrappers are copied so that linking them doesn't change the shared descriptors. The
        // copies, like the stream, must live until the object's data has ended, because workers
        // may still be wrapping sections with them.
        asdf_wrapper links[2] = {Compress_wrapper, PosixCRC_wrapper};
        links[0].next = &links[1];
        links[1].next = nullptr;
        std::vector<char> buf(data.size() * 2);
        XDR xs;
        __qjmo_xdrmem_create(&xs, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        qxbsa_filehandle_t fh;
        char attrs[16];
        EXPECT_EQ(_qxbsa_init_filehandle(session(), &fh, attrs, sizeof attrs), 0);
        size_t at = 0;
        for (size_t i = 0; at < data.size(); ++i) {
            size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
            DataBlock32 b{static_cast<uint32_t>(n), static_cast<uint32_t>(n), data.data() + at};
            uint64_t sent = 0;
            EXPECT_EQ(_qxbsa_write_asdf_with_data(&xs, &b, &fh, links, &sent,
                                                  QXBSA_SAVE_SECTION_TYPE, nullptr),
                      0);
            EXPECT_EQ(sent, n);
            at += n;
        }
        // Must be read before the data is ended, since that call drops the pool.
        bool pooled = fh.pool != nullptr;
        EXPECT_EQ(_qxbsa_end_object_data(&fh), 0);
        EXPECT_EQ(fh.pool, nullptr);
        out->assign(buf.data(), XDR_GETPOS(&xs));
        fhandle_end(&fh.fh);
        XDR_DESTROY(&xs);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        unsetenv(QVR_SECTION_WORKERS_ENV);
        return pooled;
    };
    // Repeats the cycle of sizes to count the blocks. The last step may overshoot the data, just
    // as the last block sent is cut short, so the count is the same.
    size_t blocks = 0;
    for (size_t at = 0; at < data.size(); ++blocks)
        at += sizes[blocks % sizes.size()];
    std::string one, four;
    EXPECT_FALSE(save("1", &one));
    EXPECT_TRUE(save("4", &four));
    // Keeps the comparison from passing on two streams that are both nearly empty.
    ASSERT_GT(one.size(), 1000u);
    EXPECT_EQ(one.size(), four.size());
    EXPECT_TRUE(one == four);
    // Every block's pieces are there, in order, as CRC sections.
    std::vector<section> got = read_sections(one.data(), one.size());
    // Data from two blocks is never joined in one section, so there is at least one per block.
    // Large blocks give more: 1 MiB doesn't fit a read size of 262144. The type is that of the CRC
    // wrapper, the last in the chain.
    EXPECT_GE(got.size(), blocks);
    for (const section &c : got)
        EXPECT_EQ(c.type, ASDF_CRC1_TYPE);
}

// A stream that takes no more fails the object at one of its own calls, with
// the sections wrapped alone or on workers; a later object starts clean.
TEST_F(XbsaSave, AStreamThatFailsMidObjectFailsThatObjectsCall)
{
    std::string data(2 * 1024 * 1024, '\0');
    uint32_t x = 99;
    // Noise, so compression can't shrink the data enough to fit the small stream below.
    for (char &c : data)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (const char *workers : {"1", "4"}) {
        SCOPED_TRACE(std::string("workers ") + workers);
        setenv(QVR_SECTION_WORKERS_ENV, workers, 1);
        ASSERT_EQ(init({"QVR_READ_SIZE=65536"}), 0);
        asdf_wrapper links[2] = {Compress_wrapper, PosixCRC_wrapper};
        links[0].next = &links[1];
        links[1].next = nullptr;
        // The failing stream comes first, so the second object shows that nothing of the failure
        // is left in the session. Inside the loop this name hides the fixture's object().
        struct object {
            size_t room;  // the stream's bytes
            bool fails;
        } objects[] = {{300000, true}, {data.size() * 2, false}};
        for (const object &o : objects) {
            std::vector<char> buf(o.room);
            XDR xs;
            __qjmo_xdrmem_create(&xs, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            qxbsa_filehandle_t fh;
            char attrs[16];
            ASSERT_EQ(_qxbsa_init_filehandle(session(), &fh, attrs, sizeof attrs), 0);
            int failed = 0;
            // The data is exactly 32 blocks of 65536 bytes, so the fixed size never runs past its
            // end. Sending stops at the first failure.
            for (size_t at = 0; at < data.size() && !failed; at += 65536) {
                DataBlock32 b{65536, 65536, data.data() + at};
                uint64_t sent = 0;
                failed = _qxbsa_write_asdf_with_data(&xs, &b, &fh, links, &sent,
                                                     QXBSA_SAVE_SECTION_TYPE, nullptr);
            }
            // Called even after a failed send. With workers a write error may come up only when
            // the sections still held are written out.
            int end = _qxbsa_end_object_data(&fh);
            if (o.fails) {
                // The failure shows at a send or at the data's end, never as success.
                EXPECT_TRUE(failed == BSA_RC_ABORT_SYSTEM_ERROR ||
                            end == BSA_RC_ABORT_SYSTEM_ERROR);
                // The failure also raises Quit, which doesn't belong to the object. It is put back
                // to 0 here so the next object doesn't start with it set.
                EXPECT_EQ(Quit, 1);
                Quit = 0;
            } else {
                EXPECT_EQ(failed, 0);
                EXPECT_EQ(end, 0);
                // Noise doesn't get smaller when compressed and each section adds its header, so
                // the full stream is longer than the data.
                EXPECT_GT(XDR_GETPOS(&xs), data.size());
            }
            fhandle_end(&fh.fh);
            XDR_DESTROY(&xs);
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        unsetenv(QVR_SECTION_WORKERS_ENV);
    }
}

// An object deleted before its data ended was given up, and its save set's
// stream may be closed already: nothing it still holds is written.
TEST_F(XbsaSave, AGivenUpObjectWritesNothingMore)
{
    setenv(QVR_SECTION_WORKERS_ENV, "4", 1);
    ASSERT_EQ(init({"QVR_READ_SIZE=65536"}), 0);
    asdf_wrapper links[2] = {Compress_wrapper, PosixCRC_wrapper};
    links[0].next = &links[1];
    links[1].next = nullptr;
    ObjectDescriptor d = good_descriptor();
    qxbsa_object_t *o = object(&d);
    ASSERT_NE(o, nullptr);
    // This is the file handle that init made for the object. Deleting the object ends it, so the
    // test doesn't call fhandle_end itself.
    auto *fh = static_cast<qxbsa_filehandle_t *>(o->file);
    std::string data(1 << 20, 'k');
    std::vector<char> buf(data.size() * 2);
    XDR xs;
    __qjmo_xdrmem_create(&xs, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    // 256 small blocks, sent without ending the data, so that the workers' pool may still hold
    // sections when the object is deleted.
    for (size_t at = 0; at < data.size(); at += 4096) {
        DataBlock32 b{4096, 4096, data.data() + at};
        uint64_t sent = 0;
        ASSERT_EQ(_qxbsa_write_asdf_with_data(&xs, &b, fh, links, &sent, QXBSA_SAVE_SECTION_TYPE,
                                              nullptr),
                  0);
    }
    // Without a pool nothing could be held back, and the check on the position would prove
    // nothing.
    ASSERT_NE(fh->pool, nullptr);
    const u_int before = XDR_GETPOS(&xs);
    // Deleting takes the place of _qxbsa_end_object_data, which would write the held sections. The
    // stream is still open here, so any write would move its position.
    EXPECT_EQ(_qxbsa_delete_qxbsa_object_t(session(), o), 0);
    EXPECT_EQ(XDR_GETPOS(&xs), before);
    XDR_DESTROY(&xs);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    unsetenv(QVR_SECTION_WORKERS_ENV);
}

// The send entry refuses what the caller got wrong without touching a
// stream: no block, no object, and an empty block is no write.
TEST_F(XbsaSave, SendDataChecksItsBlockAndTheCurrentObject)
{
    ASSERT_EQ(init({}), 0);
    char byte = 'x';
    DataBlock32 empty{0, 0, &byte}, one{1, 1, &byte}, no_buffer{1, 1, nullptr};
    EXPECT_EQ(_qxbsa_senddata32(session(), nullptr), BSA_RC_NULL_DATABLOCK);
    EXPECT_EQ(_qxbsa_senddata32(session(), &no_buffer), BSA_RC_NULL_BUFFER);
    // An empty block succeeds although the session has no current object, so the size is looked at
    // before the object is. The next call, with one byte, gets as far as the missing object and
    // fails.
    EXPECT_EQ(_qxbsa_senddata32(session(), &empty), 0);
    EXPECT_EQ(_qxbsa_senddata32(session(), &one), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_set_object_discard(session()), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(session()->data_set_size, 0u);
    DataBlock b{1, 1, &byte};
    // The public call refuses earlier and with another code: no object has been created, so
    // sending data is out of order whatever the block holds.
    EXPECT_EQ(BSASendData(handle_, &b), BSA_RC_BAD_CALL_SEQUENCE);
}

// The checksum is on unless it is turned off, and it stands last, after any compression or
// encryption, so it covers the bytes as they are stored. The default name is built from the owner
// and the object space; QVR_SAVESET_NAME replaces it.
TEST_F(XbsaSave, SaveSetTakesItsNameAndWrappersFromTheOptions)
{
    struct row {
        std::vector<std::string> options;
        std::vector<std::string> chain;  // head first
        const char *name;
    } rows[] = {
        {{}, {PosixCRC_wrapper.name}, "DB2:/SAMPLE"},
        {{"QVR_CHECKSUM=FALSE"}, {}, "DB2:/SAMPLE"},
        {{"QVR_CHECKSUM=TRUE", "QVR_COMPRESSION=TRUE"},
         {Compress_wrapper.name, PosixCRC_wrapper.name},
         "DB2:/SAMPLE"},
        {{"QVR_AES_ENCRYPTION=TRUE", "QVR_CHECKSUM=TRUE", "QVR_SAVESET_NAME=mine"},
         {Aes_wrapper.name, PosixCRC_wrapper.name},
         "mine"},
        {{"QVR_ENCRYPTION=TRUE"}, {Xlate_wrapper.name, PosixCRC_wrapper.name}, "DB2:/SAMPLE"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init(c.options), 0);
        ObjectDescriptor d = good_descriptor();
        qxbsa_saveset_t *ss = saveset(&d);
        ASSERT_NE(ss, nullptr);
        // The chain is compared by name and not by address, because the save set links its own
        // copies of the wrappers.
        std::vector<std::string> chain;
        for (const asdf_wrapper *w = ss->chain; w; w = w->next)
            chain.push_back(w->name);
        EXPECT_EQ(chain, c.chain);
        // Closing the object of the save set checks the object it is given.
        EXPECT_EQ(_qxbsa_close_create_object_session(session(), nullptr, ss),
                  QXBSA_RC_BAD_PARAMETER);
        // The shared descriptors keep their own links.
        EXPECT_EQ(Compress_wrapper.next, nullptr);
        // The chosen name is kept in the session's options, whether it was given or built from the
        // descriptor.
        EXPECT_STREQ(session()->options.saveset_name, c.name);
        // A second create keeps the record.
        EXPECT_EQ(_qxbsa_create_qxbsa_saveset_t(session(), &session()->saveset, &d), 0);
        // The same pointer shows that a slot already filled is left alone, so repeated creates
        // neither replace the save set nor lose the first one.
        EXPECT_EQ(session()->saveset, ss);
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// A retention time of 1900000000 lies before the lock time of 2000000000 and is refused;
// 2100000000 lies after it and is accepted.
TEST_F(XbsaSave, RetentionBeforeTheLockTimeRefusesTheSaveSet)
{
    ASSERT_EQ(init({}), 0);
    session()->options.retention_lock_time = 2000000000;
    session()->options.retention_time = 1900000000;
    ObjectDescriptor d = good_descriptor();
    EXPECT_EQ(_qxbsa_create_qxbsa_saveset_t(session(), &session()->saveset, &d),
              BSA_RC_ABORT_SYSTEM_ERROR);
    session()->options.retention_time = 2100000000;
    // Held in a local pointer and not in the session's slot, so this test has to delete the save
    // set itself.
    qxbsa_saveset_t *other = nullptr;
    ASSERT_EQ(_qxbsa_create_qxbsa_saveset_t(session(), &other, &d), 0);
    // The attribute carries the lock time, 2000000000, and not the later retention time of
    // 2100000000.
    EXPECT_STREQ(attrlist_getvalue(other->attrs, "*policy action ZV retention time"), "2000000000");
    EXPECT_EQ(_qxbsa_delete_qxbsa_saveset_t(session(), other), 0);
}

}  // namespace
