// Copy and stub mode: a stream copied with its data sections stubbed reads
// back through the regenerating reader as the full stream, byte for byte,
// from its start and from the second save file; the wrapper map; the names
// the reader refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// One section as it stands on a stream: header (host order) and body.
struct Sect {
    asdf_hdr h{};
    std::vector<unsigned char> body;
};

// Splits one encoded section by reading two big-endian words and then taking exactly length bytes
// of body, so any XDR padding behind the body is dropped. The string has to hold a whole section
// starting at its first byte.
Sect parse(const std::string &wire)
{
    Sect s;
    auto *p = reinterpret_cast<const unsigned char *>(wire.data());
    s.h.typevers = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    s.h.length = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
    s.body.assign(p + 8, p + 8 + s.h.length);
    return s;
}

// Each helper below writes the same element twice: in full onto fx, and through the objstr hooks
// onto the copy in dh. A test calls header, then sections, then end_file for each save file, and
// end_stream once at the end, before any read.
struct CopyStub : ::testing::Test {
    std::string dir = testutil::make_temp_dir("sfcopy");
    std::string data;  // the restored file's bytes
    objstr_args oa{};
    // rv stays null until end_stream opens the copy a second time for reading. A test that never
    // gets there leaves it null, which TearDown allows for.
    FILE *dh = nullptr, *di = nullptr, *rv = nullptr;
    XDR copy{};
    std::string full;  // the unstubbed stream the copy stands for
    std::vector<char> fullbuf = std::vector<char>(1 << 20);
    XDR fx{};
    fhandle_t f{};

    void SetUp() override
    {
        ASSERT_EQ(system(("mkdir -p " + dir + "/r").c_str()), 0);
        // The i / 251 term keeps the pattern from repeating every 256 bytes: offset 0 holds 0,
        // while offset 256 gives 1792 + 1, which is 1 in the low byte. Data fetched from an offset
        // that is wrong by 256 therefore shows up in the comparison.
        for (int i = 0; i < 20000; ++i)
            data.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
        FILE *fp = fopen((dir + "/r/data.bin").c_str(), "wb");
        fwrite(data.data(), 1, data.size(), fp);
        fclose(fp);
        dh = fopen((dir + "/ssid.dh").c_str(), "w+b");
        di = fopen((dir + "/ssid.di").c_str(), "w+b");
        xdrstdio_create(&copy, dh, XDR_ENCODE);
        objstr_args_init(&oa);
        oa.oa_dh_xdrs = &copy;
        oa.oa_dh_fp = dh;
        oa.oa_di_fp = di;
        oa.oa_stub = 1;
        oa.oa_prefix = nullptr;
        // The hooks take no context argument and find it through this pointer. It refers to a
        // fixture member, so TearDown has to clear it before the fixture goes away.
        get_asm_t_varp()->objstr_args = &oa;
        __qjmo_xdrmem_create(&fx, fullbuf.data(), static_cast<int>(fullbuf.size()), XDR_ENCODE);
        fhandle_init(&f, -1);
        f.bucketless = 1;
    }
    void TearDown() override
    {
        // The context is detached before it is released, so nothing can reach it half torn down.
        // The XDR stream goes before the files are closed, because destroying a stdio XDR stream
        // still flushes its FILE.
        get_asm_t_varp()->objstr_args = nullptr;
        objstr_args_release(&oa);
        XDR_DESTROY(&copy);
        for (FILE *p : {dh, di, rv})
            if (p)
                fclose(p);
        testutil::remove_tree(dir);
    }

    void header(const char *name)
    {
        sfhead h{};
        // The leading flag says that a save file follows. end_stream writes FALSE in the same
        // place, which is how a reader tells another header from the end of the stream.
        h.sf_more = TRUE;
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = const_cast<char *>(name);
        h.sf_saverec.sr_catype = 1;
        // A failed ASSERT here returns from the helper alone; the calling test goes on and will
        // usually fail again later. The first failure reported is the one to look at.
        ASSERT_TRUE(xdr_sfhead(&fx, &h));
        ASSERT_EQ(objstr_dup_sf_hdr(&h), 1);
    }
    // A data section of the file's bytes [from, from + n) with the relative
    // offset word, in its stream form through chain (absent: none).
    void data_section(uint32_t from, uint32_t n, uint32_t holey, const asdf_wrapper *chain)
    {
        // The payload starts 64 bytes into the buffer and has 8 spare bytes behind it, so the
        // output call gets a pointer with room on both sides.
        std::vector<unsigned char> space(64 + 4 + n + 8);
        unsigned char *p = space.data() + 64;
        // The offset word goes in front of the data in big-endian order and counts as part of the
        // body: 8192 becomes 00 00 20 00, and 4096 data bytes make a body of 4100.
        p[0] = static_cast<unsigned char>(holey >> 24);
        p[1] = static_cast<unsigned char>(holey >> 16);
        p[2] = static_cast<unsigned char>(holey >> 8);
        p[3] = static_cast<unsigned char>(holey);
        memcpy(p + 4, data.data() + from, n);
        // The unwrapped body is saved before the output call, which receives p as a writable
        // pointer. The hook below needs these bytes as they were before any wrapper was applied.
        std::vector<unsigned char> base_body(p, p + 4 + n);
        std::vector<char> out(n + 4096);
        XDR mx{};
        __qjmo_xdrmem_create(&mx, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
        ASSERT_TRUE(asdf_output_section1(&mx, p, 4 + n, ASDF_DATA_TYPE, &f, chain, nullptr));
        std::string wire(out.data(), XDR_GETPOS(&mx));
        // The section is already encoded, so it is appended raw. Encoding it again as an opaque or
        // a string could add padding or a length word that the stream must not have.
        ASSERT_TRUE(XDR_PUTBYTES(&fx, wire.data(), static_cast<uint32_t>(wire.size())));
        Sect s = parse(wire);
        asdf_hdr base{ASDF_DATA_TYPE, 4 + n};
        // The map describes one section, so it is emptied first; otherwise the CRC recorded for
        // one section would still stand for the next unwrapped one. Only the CRC type is recorded
        // below, so a chain passed in has to be that single wrapper.
        objstr_clear_asm_wrappers_map();
        if (chain) {
            ASSERT_EQ(objstr_set_asm_wrapper(ASDF_CRC1_TYPE), 0);
        }
        // The offset is the end of the section's data and not its start: 3000 bytes from 4096
        // leave 7096 here. It has to be set before the hook runs.
        f.offset = from + n;  // the data was just written to the file
        // The hook gets the section in both forms, unwrapped (base) and as it stands on the stream
        // (s). With a CRC the two differ: 3000 data bytes give a base length of 3004, while the
        // stream form is counted as 3016 in the test below.
        ASSERT_TRUE(
            objstr_dup_or_stub_sf_asdf_sect(&base, base_body.data(), &f, &s.h, s.body.data()));
    }
    // Passes the same header as base and stream form, with no base body, since no wrapper is
    // involved. The body comes by value because the encoder and the hook take writable pointers.
    void plain_section(uint32_t type, std::string body)
    {
        asdf_hdr h{type, static_cast<uint32_t>(body.size())};
        asdf_hdr wire = h;
        ASSERT_TRUE(xdr_asdf_hdr(&fx, &wire));
        if (!body.empty()) {
            ASSERT_TRUE(__qjmo_xdr_opaque(&fx, body.data(), h.length));
        }
        ASSERT_TRUE(
            objstr_dup_or_stub_sf_asdf_sect(&h, nullptr, &f, &h,
                                            reinterpret_cast<unsigned char *>(body.data())));
    }
    // A header of two zero words closes the save file's sections and the checksum word follows it,
    // 12 bytes in total. The sum is not computed from the data; the tests pass arbitrary values
    // and expect them back unchanged.
    void end_file(uint32_t sum)
    {
        asdf_hdr end{0, 0}, wire = end;
        ASSERT_TRUE(xdr_asdf_hdr(&fx, &wire));
        ASSERT_TRUE(xdr_checksum(&fx, &sum));
        ASSERT_TRUE(objstr_dup_sf_asdf_hdr(&end));
        ASSERT_TRUE(objstr_dup_sf_chksum(sum));
    }
    void end_stream()
    {
        bool_t no = FALSE;
        ASSERT_TRUE(__qjmo_xdr_bool(&fx, &no));
        // A null header makes the hook write the closing flag, matching the FALSE just put on fx.
        // Only after both are written can full be taken as the expected stream.
        ASSERT_EQ(objstr_dup_sf_hdr(nullptr), 1);
        full.assign(fullbuf.data(), XDR_GETPOS(&fx));
        // The copy is read through a second FILE on the same path, which sees only what has left
        // the writer's buffer. Without the flush the reader would meet a shortened copy.
        fflush(dh);
        rv = fopen((dir + "/ssid.dh").c_str(), "rb");
        oa.oa_rv_fp = rv;
        oa.oa_prefix = nullptr;
        // oa_prefix borrows the characters of this member, so the string has to outlive the reads
        // and must not be changed while they run.
        prefix = dir + "/r";
        oa.oa_prefix = prefix.c_str();
    }
    std::string prefix;

    // Reads chunk by chunk, each call starting where the bytes received so far end, so the reader
    // has to resume in the middle of headers and bodies. The last call may ask for more than is
    // left. A result of zero or less ends the loop, which would otherwise never finish.
    std::string read_from(uint64_t o, size_t chunk, size_t total)
    {
        std::string got;
        std::vector<char> b(chunk);
        while (got.size() < total) {
            long n = objstr_rv_read_dh_stub_file_range(b.data(), o + got.size(), chunk);
            EXPECT_GE(n, 0);
            if (n <= 0)
                break;
            got.append(b.data(), static_cast<size_t>(n));
        }
        return got;
    }
};

TEST_F(CopyStub, TheStubbedCopyRegeneratesTheFullStream)
{
    // Works on a copy of the wrapper so that cutting its next link gives a chain of exactly one
    // without touching the shared object.
    asdf_wrapper crc = PosixCRC_wrapper;
    crc.next = nullptr;
    header("data.bin");
    data_section(0, 4096, 8192, nullptr);          // stubbed
    data_section(4096, 3000, 0, &crc);             // stubbed, wrapper recorded
    // The body is 4 + 16 = 20 bytes, less than the 24 that the sum below counts for a stub, so
    // stubbing it would save nothing.
    data_section(7096, 16, 0, nullptr);            // 20 bytes: copied
    plain_section(0x2000, std::string(100, 'm'));  // not data: copied
    end_file(0x12345678);
    // Taken between end_file and the next header, this is the offset in the full stream, not in
    // the shorter copy, at which the second save file begins.
    uint64_t second = XDR_GETPOS(&fx);
    // The leading slash still leads to data.bin under the restore directory, so both save files
    // draw on the same restored file.
    header("/data.bin");
    data_section(10000, 10000, 10000, nullptr);
    end_file(7);
    end_stream();

    // The copy is smaller by what the stubs saved.
    long dh_size = ftell(dh);
    EXPECT_EQ(static_cast<uint64_t>(dh_size) + oa.objstr_sv_dh_net_num_bytes_stubbed, full.size());
    // Each stubbed section saves its stream body less 24 bytes: 4100 - 24 = 4076, 3016 - 24 = 2992
    // for the CRC section, and 10004 - 24 = 9980, 17048 in total. The two copied sections add
    // nothing.
    EXPECT_EQ(oa.objstr_sv_dh_net_num_bytes_stubbed,
              (4100u - 24) + (((3004u + 12 + 3) & ~3u) - 24) + (10004u - 24));

    // A chunk of 7 stops inside header words, 1000 inside section bodies, and 65536 is larger than
    // all the section data, so one call has to cross both save files.
    for (size_t chunk : {size_t{1000}, size_t{7}, size_t{1} << 16}) {
        std::string got = read_from(0, chunk, full.size());
        EXPECT_EQ(got.size(), full.size()) << chunk;
        EXPECT_TRUE(got == full) << chunk;
    }
    // From the second save file's start; past the end only the end flag.
    std::string tail = read_from(second, 333, full.size() - second);
    EXPECT_TRUE(tail == full.substr(second));
    std::vector<char> more(64, 'x');
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(more.data(), full.size(), 64), 0);
    // A position that is no save file's start.
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(more.data(), 12, 4), -1);
}

TEST_F(CopyStub, AShortRestoredFileFailsTheRead)
{
    header("data.bin");
    data_section(0, 4096, 0, nullptr);
    end_file(1);
    end_stream();
    // The stub was made while the file was whole, so the loss appears only when the reader fetches
    // 4096 bytes and finds 100. It has to report -1 and not a short count.
    ASSERT_EQ(truncate((dir + "/r/data.bin").c_str(), 100), 0);
    std::vector<char> b(full.size());
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(b.data(), 0, b.size()), -1);
}

// A copied section cut short in the copy file fails the read instead of
// regenerating a stream that ends early.
TEST_F(CopyStub, ACopiedSectionCutInTheCopyFailsTheRead)
{
    header("data.bin");
    plain_section(0x2000, std::string(100, 'm'));
    end_file(1);
    end_stream();
    // The end section, its checksum and the end flag follow the body.
    const long cut = ftell(dh) - 16 - 50;
    ASSERT_GT(cut, 0);
    ASSERT_EQ(truncate((dir + "/ssid.dh").c_str(), cut), 0);
    std::vector<char> b(full.size());
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(b.data(), 0, b.size()), -1);
}

// A section longer than what the copy still holds fails the read, even where
// the bytes left would read as the save file's end and the stream's.
TEST_F(CopyStub, ASectionLongerThanTheCopyFailsWhereItsBytesLookLikeAnEnd)
{
    // Bytes 0 to 7 read as an end header, 8 to 11 as checksum 1 and 12 to 15 as a false flag. They
    // are the same 16 bytes that end_file(1) and end_stream write.
    std::string body(16, '\0');  // end section, checksum 1, end flag
    body[11] = 1;
    body += std::string(84, 'm');
    header("data.bin");
    plain_section(0x2000, body);
    end_file(1);
    end_stream();
    // Drops the real 16-byte tail and the 84 filler bytes, so the copy ends right after the
    // imitation ending. A reader that ignored the length of 100 would take it for a proper end.
    const long cut = ftell(dh) - 16 - 84;
    ASSERT_GT(cut, 0);
    ASSERT_EQ(truncate((dir + "/ssid.dh").c_str(), cut), 0);
    std::vector<char> b(full.size());
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(b.data(), 0, b.size()), -1);
}

TEST_F(CopyStub, NamesOutsideTheRestoreDirectoryAreRefused)
{
    // Under the prefix this path does lead to the existing data.bin, so the -1 can't come from a
    // missing file; the name itself is refused.
    header("../r/data.bin");
    data_section(0, 4096, 0, nullptr);
    end_file(1);
    end_stream();
    std::vector<char> b(full.size());
    EXPECT_EQ(objstr_rv_read_dh_stub_file_range(b.data(), 0, b.size()), -1);

    struct Case {
        const char *name;
        const char *want;  // absent: refused
    } cases[] = {
        {"a/b", "/p/a/b"},    {"/abs", "/p/abs"},    {"..", nullptr},
        {"../x", nullptr},    {"a/../b", nullptr},   {"a/..", nullptr},
        {"//..//x", nullptr}, {"a/..b", "/p/a/..b"}, {"...", "/p/..."},
    };
    // A component that is exactly \"..\" is refused wherever it stands, even where the path would
    // stay inside, as in a/../b. Names that merely begin with dots, such as ..b and ..., pass. A
    // leading slash is folded into the one that ends the prefix.
    for (const Case &c : cases) {
        char *p = objstr_restored_path("/p/", c.name);
        if (c.want) {
            EXPECT_STREQ(p, c.want) << c.name;
        } else {
            EXPECT_EQ(p, nullptr) << c.name;
        }
        // The result is a heap string owned by the caller; for a refused name it is null, which
        // free accepts.
        free(p);
    }
    EXPECT_EQ(objstr_restored_path("", "a"), nullptr);
}

TEST_F(CopyStub, WrapperMapRecordsThreeKnownWrappersAndRebuildsInnermostFirst)
{
    objstr_clear_asm_wrappers_map();
    // slot is the expected return value: the index the type was recorded at, or -1 when it was
    // not. Types 0x1900, 0x1600 and 0x1701 fill slots 0 to 2, and the second 0x1701 finds no
    // place.
    struct Step {
        uint32_t type;
        int slot;
    } steps[] = {{0x1400, -1}, {0x1900, 0}, {0x1300, -1}, {0x1600, 1}, {0x1701, 2}, {0x1701, -1}};
    for (const Step &s : steps)
        EXPECT_EQ(objstr_set_asm_wrapper(s.type), s.slot) << std::hex << s.type;
    EXPECT_EQ(oa.asm_wrappers_mapp[3], 0);
    asdf_wrapper *chain = objstr_build_wrapper_list(oa.asm_wrappers_mapp);
    std::vector<std::string> names;
    // The names are copied into strings here because the list is freed before they are compared.
    for (asdf_wrapper *w = chain; w; w = w->next)
        names.push_back(w->name);
    objstr_free_wrapper_list(chain);
    EXPECT_EQ(names, (std::vector<std::string>{PosixCRC_wrapper.name, Compress_wrapper.name,
                                               Aes_wrapper.name}));
    // Mapping a code to its type and back has to give the same code for 0 to 3; a code outside the
    // table, such as 255, gives -1.
    for (int code = 0; code < 4; ++code)
        EXPECT_EQ(objstr_asdf_type_map(static_cast<uint32_t>(objstr_asdf_type_unmap(code))), code);
    EXPECT_EQ(objstr_asdf_type_unmap(255), -1);
    for (uint32_t t : {0x2500u, 0x3200u, 0x3400u, 0x4400u, 0x7200u, 0x7300u, 0x7400u})
        EXPECT_FALSE(objstr_compat_asdf_base_type(t)) << std::hex << t;
    EXPECT_TRUE(objstr_compat_asdf_base_type(0x0100));

    // Without a copy context every hook succeeds and copies nothing.
    get_asm_t_varp()->objstr_args = nullptr;
    asdf_hdr h{0x0100, 100};
    EXPECT_FALSE(objstr_mode());
    EXPECT_EQ(objstr_dup_sf_hdr(nullptr), 1);
    EXPECT_TRUE(objstr_dup_sf_asdf_sect(&h, nullptr));
    EXPECT_FALSE(objstr_do_sf_asdf_sect_stub(&h, &h));
    // This test wrote no header or section, so the copy's position is still 0 unless one of the
    // calls above wrote something.
    EXPECT_EQ(ftell(dh), 0);
}

TEST(CopyStubFiles, WhichSaveFilesTakePart)
{
    struct Case {
        const char *what;
        uint64_t magic;
        uint32_t catype;
        // The high bits decide as much as the low ones: 0x80000001 passes but 0x00000001 does not,
        // and 0xC0000002 is refused although 0x80000002 passes.
        uint64_t ua_type;
        const char *name;
        uint32_t appid;
        bool ok;
    } cases[] = {
        {"regular file", SF_MAGIC3, UCA_UNIX, 0x80000001u, "/a", 1, true},
        {"directory", SF_MAGIC3, UCA_UNIX, 0x80000002u, "/d", 3, true},
        {"continued directory", SF_MAGIC3, UCA_UNIX, 0xC0000002u, "/d", 1, false},
        {"file-system kind", SF_MAGIC3, UCA_FS, 0x80000001u, "/a", 19, true},
        {"no ASDF contents", SF_MAGIC3, UCA_UNIX, 0x00000001u, "/a", 1, false},
        {"old magic", SF_MAGIC2, UCA_UNIX, 0x80000001u, "/a", 1, false},
        {"backslash in the name", SF_MAGIC3, UCA_UNIX, 0x80000001u, "C:\\a", 1, false},
        {"name space 2", SF_MAGIC3, UCA_UNIX, 0x80000001u, "/a", 2, false},
        {"a device", SF_MAGIC3, UCA_UNIX, 0x80000003u, "/dev/x", 1, false},
    };
    for (const Case &c : cases) {
        uca o{};
        o.uca_catype = c.catype;
        o.u.ux.ua.ua_type = c.ua_type;
        sfhead h{};
        h.sf_magic = c.magic;
        saverec r{};
        r.sr_filename = const_cast<char *>(c.name);
        r.sr_appid = c.appid;
        EXPECT_EQ(objstr_compat_sf(&h, &r, &o), c.ok) << c.what;
        // A null header or record is refused on every row, including those that pass with both
        // present.
        EXPECT_FALSE(objstr_compat_sf(nullptr, &r, &o)) << c.what;
        EXPECT_FALSE(objstr_compat_sf(&h, nullptr, &o)) << c.what;
    }
}

// The elements the reader re-encodes, written onto a stream of their own.
TEST(CopyStubElements, WriteTheirWireBytesOntoTheGivenStream)
{
    std::vector<char> buf(256);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    asdf_hdr h{0x0100, 5};
    ASSERT_TRUE(_objstr_dup_sf_asdf_hdr(&x, &h));
    ASSERT_TRUE(_objstr_dup_sf_asdf_bdy(&x, "abcde", 5));
    // An empty body may come with a null pointer and adds no bytes; a null pointer with a length
    // of 4 is refused further down.
    ASSERT_TRUE(_objstr_dup_sf_asdf_bdy(&x, nullptr, 0));
    ASSERT_TRUE(_objstr_dup_sf_checksum(&x, 0xA1B2C3D4u));
    // Header 8 bytes, then the 5 body bytes padded with 3 zeros to a multiple of four, then the
    // checksum: 8 + 8 + 4 = 20 bytes, words in big-endian order.
    const unsigned char want[] = {0,   0,   1,   0, 0, 0, 0,    5,    'a',  'b',
                                  'c', 'd', 'e', 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_EQ(XDR_GETPOS(&x), sizeof want);
    EXPECT_EQ(std::memcmp(buf.data(), want, sizeof want), 0);
    EXPECT_FALSE(_objstr_dup_sf_asdf_hdr(&x, nullptr));
    EXPECT_FALSE(_objstr_dup_sf_asdf_bdy(&x, nullptr, 4));
    EXPECT_FALSE(_objstr_dup_sf_checksum(nullptr, 1));
    XDR_DESTROY(&x);
}

TEST(CopyStubElements, HeaderKeepsItsOwnSaveTimeAndTheSessionItsOverride)
{
    qvr_t *t = get_qvr_t_varp();
    const int64_t saved = t->sc.sc_savetime;
    // A nonzero session save time that differs from the header's, so the decoded value shows which
    // of the two reached the stream.
    t->sc.sc_savetime = 1700000000;
    std::vector<char> buf(4096);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/r/data.bin");
    h.sf_saverec.sr_savetime = 1234567;
    h.sf_saverec.sr_catype = 1;
    ASSERT_TRUE(_objstr_dup_sf_hdr(&x, &h));
    EXPECT_EQ(t->sc.sc_savetime, 1700000000) << "the override is put back";
    // Cleared before decoding, so that the override can have no part in the value compared below.
    t->sc.sc_savetime = 0;
    XDR d{};
    // The decoder reads the buffer just written and is limited to the encoded length, so it can't
    // run on into the zeros behind the header.
    __qjmo_xdrmem_create(&d, buf.data(), static_cast<int>(XDR_GETPOS(&x)), XDR_DECODE);
    sfhead back{};
    ASSERT_TRUE(xdr_sfhead(&d, &back));
    EXPECT_EQ(back.sf_saverec.sr_savetime, 1234567);
    EXPECT_STREQ(back.sf_saverec.sr_filename, "/r/data.bin");
    // Running the filter on __xdr releases what decoding allocated in back; h holds a literal and
    // is not passed through it.
    xdr_sfhead(&__xdr, &back);
    XDR_DESTROY(&d);
    XDR_DESTROY(&x);
    t->sc.sc_savetime = saved;
    EXPECT_FALSE(_objstr_dup_sf_hdr(nullptr, &h));
}

TEST(CopyStubElements, DumpsAppearAboveLevelEightOnly)
{
    const std::string dir = testutil::make_temp_dir("sfdump");
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/r/dumped");
    h.sf_saverec.sr_savetime = 42;
    asdf_hdr s{0x6600, 4096};
    const int32_t saved = Debug;
    for (int level : {8, 9}) {
        SCOPED_TRACE(level);
        // The level is global, so it is raised only around the capture and put back before the
        // checks run, which keeps it from reaching other tests.
        Debug = level;
        const std::string out = testutil::capture_stderr(dir + "/err", [&] {
            objstr_dump_sf_hdr(&h);
            objstr_dump_sf_asdf_hdr(&s);
            // Null arguments have to be harmless at both levels, with the dump switched off and
            // switched on.
            objstr_dump_sf_hdr(nullptr);
            objstr_dump_sf_asdf_hdr(nullptr);
        });
        Debug = saved;
        if (level == 8) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_NE(out.find("sf_magic=0x3175803"), std::string::npos) << out;
        EXPECT_NE(out.find("sr_savetime=42"), std::string::npos) << out;
        EXPECT_NE(out.find("sr_filename=/r/dumped"), std::string::npos) << out;
        EXPECT_NE(out.find("typevers=0x6600 length=4096"), std::string::npos) << out;
    }
    testutil::remove_tree(dir);
}

}  // namespace
