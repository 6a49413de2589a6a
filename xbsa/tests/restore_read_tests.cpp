// Pieces of the restore path that read from what they are given: one
// section through the unwrapping reader, and date expressions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// {type, length} and the padded body, as a stream holds a plain section.
std::vector<char> section(uint32_t type, const std::string &body)
{
    std::vector<char> out(8 + ((body.size() + 3) & ~size_t{3}), '\0');
    const uint32_t words[2] = {type, static_cast<uint32_t>(body.size())};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            out[w * 4 + i] = static_cast<char>(words[w] >> (24 - 8 * i));
    memcpy(out.data() + 8, body.data(), body.size());
    return out;
}

}  // namespace

TEST_F(XbsaSession, OneSectionIsReadIntoTheRestoreCacheOrRefused)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    qxbsa_filehandle_t fh{};
    ASSERT_EQ(_qxbsa_init_filehandle(s, &fh, nullptr, 0), 0);
    qxbsa_object_t o{};
    o.file = &fh;
    asm_t *a = get_asm_t_varp();
    struct {
        const char *what;
        std::vector<char> bytes;
        int result;
    } cases[] = {
        {"an XBSA data section", section(0x3400, "hello, restore"), 0},
        {"a cut body",
         [] {
             std::vector<char> v = section(0x3400, std::string(100, 'x'));
             v.resize(40);
             return v;
         }(),
         BSA_RC_ABORT_SYSTEM_ERROR},
        {"an empty stream", {}, BSA_RC_ABORT_SYSTEM_ERROR},
        // A checked section whose inner section runs past it is refused,
        // not handed on as the object's data.
        {"a CRC section that does not hold its inner section",
         section(0x1701, std::string("\0\0\0\0\0\0\x34\0\0\0\0\x64"
                                     "abcd",
                                     16)),
         BSA_RC_ABORT_SYSTEM_ERROR},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buf = c.bytes;
        buf.resize(buf.size() + 1);
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(c.bytes.size()), XDR_DECODE);
        asdf_hdr *h = reinterpret_cast<asdf_hdr *>(1);
        EXPECT_EQ(_qxbsa_read_and_unwrap_asdf_section(s, &x, &o, &h), c.result);
        if (c.result == 0) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->typevers, 0x3400u);
            EXPECT_EQ(h->length, 14u);
            char got[32] = {};
            EXPECT_EQ(asdf_get_more_data(&x, got, sizeof got, a), 14u);
            EXPECT_STREQ(got, "hello, restore");
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_TRUE(asdf_restore_cache_is_empty(a));
            EXPECT_NE(last_error().find(
                          "System detected error due to: asdf_read_and_unwrap_section"),
                      std::string::npos)
                << last_error();
        }
        XDR_DESTROY(&x);
    }
    asdf_hdr *h = nullptr;
    EXPECT_EQ(_qxbsa_read_and_unwrap_asdf_section(s, nullptr, &o, &h), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(_qxbsa_read_and_unwrap_asdf_section(nullptr, nullptr, &o, &h), BSA_RC_BAD_HANDLE);

    // A call without an object reads nothing, and leaves nothing of the
    // section before it to be read as this one's.
    std::vector<char> two = section(0x3400, "hello, restore");
    XDR x{};
    __qjmo_xdrmem_create(&x, two.data(), static_cast<int>(two.size()), XDR_DECODE);
    ASSERT_EQ(_qxbsa_read_and_unwrap_asdf_section(s, &x, &o, &h), 0);
    char part[4];
    ASSERT_EQ(asdf_get_more_data(&x, part, sizeof part, a), sizeof part);
    ASSERT_FALSE(asdf_restore_cache_is_empty(a));
    EXPECT_EQ(_qxbsa_read_and_unwrap_asdf_section(s, &x, nullptr, &h), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(asdf_restore_cache_is_empty(a));
    XDR_DESTROY(&x);
    fhandle_end(&fh.fh);
}

// A data read that fails mid-section fails the object, also where the stream
// could be read on: here its next bytes would read as the object's end.
TEST_F(XbsaSession, AFailedDataReadFailsTheObjectAndEveryLaterRead)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    ASSERT_EQ(_qxbsa_create_qxbsa_restore_t(s, &s->restore), 0) << last_error();
    qxbsa_restore_t *r = s->restore;
    ASSERT_EQ(_qxbsa_create_qxbsa_object_t(s, &r->current), 0) << last_error();
    auto *fh = static_cast<qxbsa_filehandle_t *>(calloc(1, sizeof(qxbsa_filehandle_t)));
    ASSERT_EQ(_qxbsa_init_filehandle(s, fh, nullptr, 0), 0);
    fh->bucketless = fh->fh.bucketless = 1;
    r->current->file = fh;
    // Reads beyond a header's size fail and take nothing, as a stream that
    // timed out.
    std::vector<char> bytes = section(0x3400, std::string(100, '\0'));
    XDR x{};
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    xdr_ops ops = *x.x_ops;
    ops.x_getbytes = [](XDR *xdrs, char *dst, uint32_t n) -> bool_t {
        return n <= 8 && xdrmem_ops.x_getbytes(xdrs, dst, n);
    };
    x.x_ops = &ops;
    r->stream = &x;
    char room[256] = {};
    DataBlock32 b{sizeof room, 0, room};
    EXPECT_EQ(_qxbsa_getdata32(s, &b), BSA_RC_ABORT_SYSTEM_ERROR) << last_error();
    EXPECT_EQ(r->end_of_object, 0u);
    b.numBytes = 0;
    EXPECT_EQ(_qxbsa_getdata32(s, &b), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(b.numBytes, 0u);
    r->stream = nullptr;
    x.x_ops = &xdrmem_ops;
    XDR_DESTROY(&x);
}

// Pieces land one after another at the fill mark; one that would pass the
// block's size is refused whole, the block as it was.
TEST_F(XbsaSession, DataBlockTakesPiecesUpToItsSize)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    char room[10] = {};
    DataBlock32 b{sizeof room, 0, room};
    EXPECT_EQ(_qxbsa_write_datablock(s, &b, "abcd", 4), 0);
    EXPECT_EQ(_qxbsa_write_datablock(s, &b, "efghij", 6), 0);
    EXPECT_EQ(b.numBytes, 10u);
    EXPECT_EQ(std::string(room, 10), "abcdefghij");
    b.numBytes = 7;
    EXPECT_EQ(_qxbsa_write_datablock(s, &b, "xyzw", 4), BSA_RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(b.numBytes, 7u);
    EXPECT_EQ(std::string(room, 10), "abcdefghij");
    EXPECT_NE(last_error().find("4 bytes required"), std::string::npos) << last_error();
    EXPECT_EQ(_qxbsa_write_datablock(s, &b, "xyz", 3), 0);
    EXPECT_EQ(std::string(room, 10), "abcdefgxyz");
    EXPECT_EQ(_qxbsa_write_datablock(s, nullptr, "a", 1), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_write_datablock(nullptr, &b, "a", 1), BSA_RC_BAD_HANDLE);
}

// Without a recover pool the clone id is 0; an absent argument is the bare
// result 85 and leaves the clone id alone. A restore record that is absent
// or not one is nothing to delete, which is no failure.
TEST_F(XbsaSession, AbsentArgumentsAndRecordsGiveTheirBareResults)
{
    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    qxbsa_object_t *o = nullptr;
    ASSERT_EQ(_qxbsa_create_qxbsa_object_t(s, &o), 0) << last_error();
    int64_t id = 7;
    EXPECT_EQ(_qxbsa_get_cloneid(nullptr, o, &id), 85);
    EXPECT_EQ(_qxbsa_get_cloneid(s, nullptr, &id), 85);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(_qxbsa_get_cloneid(s, o, nullptr), 85);
    EXPECT_EQ(_qxbsa_get_cloneid(s, o, &id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(_qxbsa_delete_qxbsa_restore_t(s, nullptr), 0) << last_error();
    qxbsa_restore_t other{};
    EXPECT_EQ(_qxbsa_delete_qxbsa_restore_t(s, &other), 0) << last_error();
    _qxbsa_delete_qxbsa_object_t(s, o);
}

TEST(XbsaDates, DateTextsReadAsDebiansDateReadsThem)
{
    EXPECT_EQ(_qxbsa_dateStrToTimeT(nullptr), -1);
    EXPECT_EQ(_qxbsa_dateStrToTimeT("not a date at all"), -1);
    for (const char *text : {"01/02/2030 10:20:30", "12/31/2029"}) {
        SCOPED_TRACE(text);
        const std::string out = testproc::command_line(std::string("date -d '") + text + "' +%s");
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(_qxbsa_dateStrToTimeT(text), std::stoll(out));
    }
}
