// The walker behind the seam's remaining questions: the skip of a save
// file's rest (section bodies in pieces of at most 9000 bytes, the old
// chunked form, the checksum, cut streams, the copy of copy-and-stub mode,
// the DMF restore stream) and whether a recover is native. The streams are
// built byte by byte from the save-file layout: section header words
// big-endian, bodies padded to 4; old-form chunks as XDR booleans and
// counted bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvr/lib/asm/modules/asm_consume.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/modules/asm_dmfasm.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

std::string be32(uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

std::string padded(const std::string &body)
{
    return body + std::string((4 - body.size() % 4) % 4, '\0');
}

std::string section(uint32_t typevers, const std::string &body)
{
    return be32(typevers) + be32(static_cast<uint32_t>(body.size())) + padded(body);
}

const std::string End_section = section(0, "");

std::string chunk(const std::string &bytes)
{
    return be32(1) + be32(static_cast<uint32_t>(bytes.size())) + padded(bytes);
}

const std::string Chunks_end = be32(0);
constexpr uint32_t Sum = 0xC0FFEE01u;
constexpr uint32_t Marker = 0x5EC0DF11u;  // the next save file's first word

// A decoding memory stream that notes each body read: "inline N" for a
// request of N bytes in place, "get N" for a copy. The in-place form can be
// refused, as a stream whose buffer does not hold the bytes does.
struct Noted {
    std::string bytes;
    XDR x{};
    xdr_ops ops = xdrmem_ops;
    bool allow_inline;
    std::vector<std::string> reads;

    Noted(std::string b, bool inl) : bytes(std::move(b)), allow_inline(inl)
    {
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        ops.x_getbytes = get;
        ops.x_inline = in_place;
        x.x_ops = &ops;
        x.x_public = this;
    }
    ~Noted() { XDR_DESTROY(&x); }
    static bool_t get(XDR *x, char *dst, uint32_t n)
    {
        auto *self = static_cast<Noted *>(x->x_public);
        self->reads.push_back("get " + std::to_string(n));
        return xdrmem_ops.x_getbytes(x, dst, n);
    }
    static char *in_place(XDR *x, int n)
    {
        auto *self = static_cast<Noted *>(x->x_public);
        self->reads.push_back("inline " + std::to_string(n));
        return self->allow_inline ? xdrmem_ops.x_inline(x, n) : nullptr;
    }
    uint32_t next_word()
    {
        uint32_t w = 0;
        return __qjmo_xdr_u_int(&x, &w) ? w : 0xFFFFFFFFu;
    }
};

std::vector<std::string> pieces(const std::vector<uint32_t> &lengths, bool inl)
{
    std::vector<std::string> out;
    for (uint32_t n : lengths) {
        out.push_back("inline " + std::to_string(n));
        if (!inl)
            out.push_back("get " + std::to_string(n));
    }
    return out;
}

// Through the seam, as every reader calls it, with the walker installed.
struct Consume : ::testing::Test {
    void SetUp() override { asm_layer_install(); }
};

TEST_F(Consume, SectionBodiesAreSkippedInPiecesOfAtMost9000)
{
    // 10001 bytes pad to 10004: 9000 then 1004.
    const std::string file = section(0x0100, std::string(10001, 'a')) + section(0x3A00, "") +
                             section(0x3800, std::string(9000, 'b')) +
                             section(0x0100, std::string(3, 'c')) +
                             section(0x0100, std::string(10001, 'd')) + End_section;
    const std::vector<uint32_t> want = {9000, 1004, 9000, 4, 9000, 1004};
    for (bool inl : {true, false})
        for (int with_checksum : {0, 1}) {
            SCOPED_TRACE(std::string(inl ? "in place" : "copied") +
                         (with_checksum ? ", checksum" : ""));
            Noted s(file + be32(Sum) + be32(Marker), inl);
            EXPECT_TRUE(consume_filedata(&s.x, with_checksum, 1));
            EXPECT_EQ(s.reads, pieces(want, inl));
            // The stream stays in step: at the checksum, or past it.
            EXPECT_EQ(XDR_GETPOS(&s.x), file.size() + (with_checksum ? 4 : 0));
            EXPECT_EQ(s.next_word(), with_checksum ? Marker : Sum);
        }
}

// An old-form save file consumed to its false marker and checksum leaves
// the next save file's header next in the stream.
TEST_F(Consume, OldFormToItsEndAndTheNextSaveFileReads)
{
    std::string buf(1 << 16, '\0');
    XDR w{};
    __qjmo_xdrmem_create(&w, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    auto head = [&](const char *name, uint64_t magic) {
        std::string n = name;
        std::string cattr(16, '\x01');
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = magic;
        h.sf_saverec.sr_filename = n.data();
        h.sf_saverec.sr_savetime = 1600000000;
        h.sf_saverec.sr_ar = &Default_ar;
        h.sf_saverec.sr_catype = 0x92051804u;
        h.sf_saverec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        ASSERT_TRUE(xdr_sfhead(&w, &h));
    };
    head("/old", SF_MAGIC4);
    const std::string rest = chunk(std::string(9000, 'x')) + chunk("tail!") + chunk("") +
                             Chunks_end + be32(Sum);
    ASSERT_TRUE(XDR_PUTBYTES(&w, rest.data(), static_cast<uint32_t>(rest.size())));
    head("/next", SF_MAGIC3);
    const std::string second = section(0x0100, be32(0) + "data") + End_section + be32(Sum);
    ASSERT_TRUE(XDR_PUTBYTES(&w, second.data(), static_cast<uint32_t>(second.size())));
    buf.resize(XDR_GETPOS(&w));
    XDR_DESTROY(&w);

    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    for (const char *name : {"/old", "/next"}) {
        sfhead h{};
        ASSERT_TRUE(xdr_sfhead(&x, &h));
        EXPECT_STREQ(h.sf_saverec.sr_filename, name);
        const bool asdf = h.sf_magic != SF_MAGIC4;
        xdr_sfhead(&__xdr, &h);
        EXPECT_TRUE(consume_filedata(&x, 1, asdf)) << name;
    }
    EXPECT_EQ(XDR_GETPOS(&x), buf.size());
    XDR_DESTROY(&x);
}

// A stream that ends early reports it: false, and with the checksum asked
// for, the checksum message; a chunk over 9000 bytes is no chunk.
TEST_F(Consume, CutStreamsAndOversizedChunksGiveFalse)
{
    const std::string asdf = section(0x0100, std::string(10001, 'a')) + End_section + be32(Sum);
    const std::string old = chunk(std::string(100, 'o')) + Chunks_end + be32(Sum);
    struct Case {
        const char *what;
        std::string bytes;
        int asdf, with_checksum;
        bool result;
        bool checksum_message;
    } cases[] = {
        {"whole, in line", asdf, 1, 1, true, false},
        {"in a header", asdf.substr(0, 6), 1, 1, false, true},
        {"in a body", asdf.substr(0, 8 + 9000 + 2), 1, 1, false, true},
        {"in a body, more left", asdf.substr(0, 8 + 9500), 1, 0, false, false},
        {"before the end section", asdf.substr(0, 8 + 10004), 1, 1, false, true},
        {"before the checksum", asdf.substr(0, 8 + 10004 + 8), 1, 1, false, true},
        {"before the checksum, not asked for", asdf.substr(0, 8 + 10004 + 8), 1, 0, true, false},
        {"in the checksum", asdf.substr(0, asdf.size() - 1), 1, 1, false, true},
        {"whole, old form", old, 0, 1, true, false},
        {"in a chunk's length", old.substr(0, 6), 0, 1, false, true},
        {"in a chunk", old.substr(0, 50), 0, 0, false, false},
        {"in a chunk's boolean", old.substr(0, 2), 0, 0, false, false},
        {"before the false marker", old.substr(0, 8 + 100), 0, 0, false, false},
        {"a chunk of 9001 bytes", chunk(std::string(9001, 'z')) + Chunks_end + be32(Sum), 0, 0,
         false, false},
    };
    asmtest::TempDir t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Noted s(c.bytes, true);
        bool r = !c.result;
        const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            r = consume_filedata(&s.x, c.with_checksum, c.asdf);
        });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(said.find("XDR checksum failed.") != std::string::npos, c.checksum_message)
            << said;
    }
}

// In copy-and-stub mode what is skipped goes to the copy unchanged: the
// section headers, bodies with their padding, the end section and the
// checksum. A copy that runs out of room fails the skip.
TEST_F(Consume, CopyAndStubModeCopiesWhatItSkips)
{
    const std::string file = section(0x0100, be32(0) + std::string(10001, 'a')) +
                             section(0x3A00, std::string(100, 'm')) + End_section;
    const std::string whole = file + be32(Sum);
    struct Case {
        const char *what;
        size_t room;
        bool result;
    } cases[] = {
        {"room for all", 1 << 16, true},
        {"full inside the first body", 8 + 5000, false},
        // What follows the body would still fit.
        {"full inside the second body", 8 + 10008 + 8 + 12, false},
        {"full before the checksum", file.size(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string copy(c.room, '\0');
        XDR out{};
        __qjmo_xdrmem_create(&out, copy.data(), static_cast<int>(copy.size()), XDR_ENCODE);
        objstr_args oa;
        objstr_args_init(&oa);
        oa.oa_dh_xdrs = &out;
        asm_t *a = get_asm_t_varp();
        void *was = a->objstr_args;
        a->objstr_args = &oa;
        ASSERT_TRUE(objstr_mode());
        Noted s(whole, true);
        EXPECT_EQ(consume_filedata(&s.x, 1, 1), c.result);
        a->objstr_args = was;
        if (c.result) {
            copy.resize(XDR_GETPOS(&out));
            EXPECT_EQ(copy, whole);
        }
        XDR_DESTROY(&out);
        objstr_args_release(&oa);
    }
}

// The installed walker answers the seam: outside name space 1 the
// save-stream reader reads a file's sections without handing them to the
// registered handlers (the seam's double would have said native).
int Handled = 0;
void count_section(asm_t *, asm_entry_t *, void *, fhandle_t *, asdf_hdr *, unsigned char *)
{
    ++Handled;
}

TEST(NativeRecover, OnlyNameSpaceOneHandsSectionsToTheHandlers)
{
    asm_layer_install();
    const std::string file = section(ASDF_DATA_TYPE, be32(0) + "payload") +
                             section(ASDF_DATA_TYPE, be32(0) + "more") + End_section;
    const uint32_t was_ns = get_client_namespace();
    asm_t *a = get_asm_t_varp();
    const asdf_handler_entry *was_handlers = a->handlers;
    const asdf_handler_entry mine{ASDF_DATA_TYPE, count_section, count_section, was_handlers};
    for (uint32_t ns : {1u, 2u, 12u}) {
        SCOPED_TRACE(ns);
        set_client_namespace(ns);
        EXPECT_EQ(is_native_recover(), ns == 1);
        Noted s(file, true);
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = 1;
        a->xdrs = &s.x;
        a->mode = 'r';
        a->handlers = &mine;
        asm_entry_t e{"/native", a, nullptr};
        Handled = 0;
        asdf_recover(a, &e, nullptr, &f);
        a->handlers = was_handlers;
        a->xdrs = nullptr;
        EXPECT_EQ(Handled, ns == 1 ? 2 : 0);
        EXPECT_EQ(f.status, ASM_OK);
        EXPECT_EQ(XDR_GETPOS(&s.x), file.size());
        fhandle_end(&f);
    }
    set_client_namespace(was_ns);
}

// A thread with a DMF restore session has its restore stream reset by every
// skipped save file; a thread without one calls nothing in the library.
struct ConsumeDmf : modtest::Tree {
    std::string log = t.path + "/bapi.log";
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        Dmf_handle_library = FAKEHANDLE_SO;
        Dmf_bapi_library = FAKEBAPI_SO;
        setenv("FAKEBAPI_LOG", log.c_str(), 1);
        unsetenv("FAKEBAPI_FAIL");
    }
    void TearDown() override
    {
        unsetenv("FAKEBAPI_LOG");
        Dmf_handle_library = "libhandle.so";
        Dmf_bapi_library = "libbapi.so";
        modtest::Tree::TearDown();
    }
    size_t resets()
    {
        return std::stoul(modtest::sh("grep -c '^BapiRstResetStream' '" + log + "' || true"));
    }
    bool skip_one()
    {
        Noted s(section(0x0100, be32(0) + "skipped") + End_section + be32(Sum), true);
        return consume_filedata(&s.x, 1, 1);
    }
};

TEST_F(ConsumeDmf, ASkippedFileResetsTheThreadsRestoreStream)
{
    modtest::put(root + "/.qvr", "dmfasm : *.dmf\n");
    modtest::put(root + "/a.dmf", modtest::noise(30000, 3));
    // The save's library session belongs to a thread of its own.
    int r = 0;
    sess.sv_asmt = nullptr;
    std::thread([&] { r = save(root); }).join();
    sess.sv_asmt = nullptr;
    ASSERT_EQ(r, ASM_OK) << said;
    std::thread([&] {
        modtest::put(log, "");
        EXPECT_TRUE(skip_one());
        EXPECT_EQ(resets(), 0u);
        // The recover makes the thread's restore session.
        EXPECT_EQ(recover(root, target), ASM_OK) << said;
        EXPECT_EQ(modtest::slurp(target + "/a.dmf"), modtest::noise(30000, 3));
        const size_t before = resets();
        EXPECT_TRUE(skip_one());
        EXPECT_TRUE(skip_one());
        EXPECT_EQ(resets(), before + 2) << modtest::slurp(log);
    }).join();
}

}  // namespace
