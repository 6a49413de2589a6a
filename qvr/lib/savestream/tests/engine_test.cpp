// The recover engine on hand-made streams: bad input ends the file with
// ERROR, the data, seek and unknown sections, the leading-range skip and
// the restore cache.
#include "qvr/lib/savestream/tests/stream_fixture.h"

#include <arpa/inet.h>
#include <cstring>

#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

using namespace sftest;

// Big-endian words and bytes of a hand-made stream.
struct bytes_out {
    std::string s;
    bytes_out &w(uint32_t v)
    {
        uint32_t n = htonl(v);
        s.append(reinterpret_cast<char *>(&n), 4);
        return *this;
    }
    bytes_out &b(const std::string &t)
    {
        s += t;
        s.append((4 - t.size() % 4) % 4, '\0');
        return *this;
    }
    // A section in line.
    bytes_out &sec(uint32_t type, const std::string &body)
    {
        return w(type).w(static_cast<uint32_t>(body.size())).b(body);
    }
    bytes_out &end() { return w(0).w(0); }
};

std::string be(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char *>(&n), 4);
}

std::string data_body(uint32_t rel, const std::string &data)
{
    return be(rel) + data;
}

// Recovers one file from the bytes into path; the file's handle. end, where
// given, gets the stream position the recover left (the next file's start).
fhandle_t recover_bytes(const std::string &stream, const std::string &path, bool bucketless,
                        char mode = 'r', int stop = 0, uint64_t skip = 0, u_int *end = nullptr)
{
    std::string buf = stream;
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    fhandle_t f;
    fhandle_init(&f, fd);
    f.bucketless = bucketless;
    asm_t *a = get_asm_t_varp();
    a->xdrs = &x;
    a->mode = mode;
    a->stop_on_warning = stop;
    asm_entry_t e{path.c_str(), a, nullptr};
    if (skip)
        skip_reserved_asdf_recover(a, &e, nullptr, &f, skip);
    else
        asdf_recover(a, &e, nullptr, &f);
    if (end)
        *end = XDR_GETPOS(&x);
    a->mode = 'r';
    a->stop_on_warning = 0;
    fhandle_end(&f);
    ::close(fd);
    return f;
}

TEST(RecoverEngine, BadInputEndsTheFileWithError)
{
    testutil::AsmDouble walker;
    std::string lzw_bad = be(0x0100) + be(10) + std::string("\x61\x58\x02", 3);
    uint32_t crc;
    init_posix_crc(&crc);
    struct {
        const char *what;
        std::string stream;
        bool bucketless;
        int status = ASM_ERROR;
    } cases[] = {
        {"truncated stream", bytes_out().w(0x0100).w(100).b("short").s, true},
        {"length 0xFFFFFFF0", bytes_out().w(0x0100).w(0xFFFFFFF0u).b("abcd").end().s, true},
        {"long bucket",
         bytes_out()
             .w(1)
             .w(40)
             .w(0x0100)
             .w(8)
             .b(data_body(0, "abcd"))
             .b(std::string(24, 'x'))
             .w(0)
             .s,
         false},
        {"short CRC body", bytes_out().sec(0x1701, "12345678").end().s, true},
        {"CRC inner section past its body",
         bytes_out().sec(0x1701, be(0) + be(0x0100) + be(100) + "abcd").end().s, true},
        // A body that does not decode drops the rest of the file with a
        // warning: the stream itself is still in step.
        {"bad LZW code", bytes_out().sec(0x1300, lzw_bad).end().s, true, ASM_WARNING},
        {"cv body cut inside an item",
         bytes_out().sec(0x1600, be(0x0100) + be(18) + std::string("\x01\x00\x0F", 3)).end().s,
         true, ASM_WARNING},
        {"type word below 256 with a body", bytes_out().sec(0x0005, "abcd").end().s, true},
        {"data section without its offset word", bytes_out().sec(0x0100, "ab").end().s, true},
    };
    stream_file tmp;
    for (auto &c : cases) {
        fhandle_t f = recover_bytes(c.stream, tmp.dir + "/out", c.bucketless);
        EXPECT_EQ(f.status, c.status) << c.what;
    }
}

// A CRC1 section around a section of type over data, as the XBSA save
// writes it; flip inverts a bit of the data byte at that place.
std::string checked(uint32_t type, const std::string &data, size_t flip = std::string::npos)
{
    std::string inner = be(type) + be(static_cast<uint32_t>(data.size())) + data;
    uint32_t crc;
    init_posix_crc(&crc);
    update_posix_crc(&crc, inner.data(), static_cast<int32_t>(inner.size()));
    final_posix_crc(&crc, inner.size());
    if (flip != std::string::npos)
        inner[8 + flip] = static_cast<char>(inner[8 + flip] ^ 0x04);
    return bytes_out().sec(0x1701, be(crc) + inner).s;
}

TEST(RecoverEngine, SectionsAndTheirResults)
{
    testutil::AsmDouble walker;
    std::string seek4g = be(1) + be(0);
    struct {
        const char *what;
        std::string stream;
        int stop;
        int status;
        off_t size;
        std::string head;  // the file's first bytes
    } cases[] = {
        {"offset 0 then 1",
         bytes_out().sec(0x0100, data_body(0, "ab")).sec(0x0100, data_body(1, "c")).end().s, 0,
         ASM_OK, 4, std::string("ab\0c", 4)},
        {"one final 5-byte section",
         bytes_out().sec(0x0100, data_body(4095, std::string(1, '\0'))).end().s, 0, ASM_OK, 4096,
         std::string(4, '\0')},
        {"seek beyond 4 GiB applied",
         bytes_out().sec(0x2100, seek4g).sec(0x0100, data_body(0, "z")).end().s, 0, ASM_OK,
         (off_t(1) << 32) + 1, ""},
        {"seek of length 12",
         bytes_out().sec(0x2100, seek4g + "1234").sec(0x0100, data_body(0, "k")).end().s, 0,
         ASM_WARNING, 1, "k"},
        // Refused, the seek moves nothing: the data after it follow what came before.
        {"seek of length 12 after data",
         bytes_out()
             .sec(0x0100, data_body(0, "ab"))
             .sec(0x2100, seek4g + "1234")
             .sec(0x0100, data_body(0, "k"))
             .end()
             .s,
         0, ASM_WARNING, 3, "abk"},
        {"seek of length 12, stop on warning",
         bytes_out().sec(0x2100, seek4g + "1234").sec(0x0100, data_body(0, "k")).end().s, 1,
         ASM_ERROR, 0, ""},
        {"unknown type, the rest still recovered",
         bytes_out().sec(0x9900, "??").sec(0x0100, data_body(0, "rest")).end().s, 0, ASM_WARNING, 4,
         "rest"},
        {"log marker", bytes_out().sec(0x1200, "").sec(0x0100, data_body(0, "L")).end().s, 0,
         ASM_OK, 1, "L"},
        // A section that fails its CRC hands on nothing of the file's rest.
        {"CRC failure",
         checked(0x0100, data_body(0, "ab"), 5) +
             bytes_out().sec(0x0100, data_body(2, "cd")).end().s,
         0, ASM_WARNING, 0, ""},
        {"CRC failure, stop on warning",
         checked(0x0100, data_body(0, "ab"), 5) +
             bytes_out().sec(0x0100, data_body(2, "cd")).end().s,
         1, ASM_ERROR, 0, ""},
        // The rest is not even looked at: its own damage says nothing more.
        {"CRC failure, then another",
         checked(0x0100, data_body(0, "ab"), 5) + checked(0x0100, data_body(2, "cd"), 5) +
             bytes_out().end().s,
         0, ASM_WARNING, 0, ""},
    };
    stream_file tmp;
    for (auto &c : cases) {
        std::string out = tmp.dir + "/out";
        ::unlink(out.c_str());
        posted p;
        // Whatever the file's fate, the next file's data follow in step.
        u_int end = 0;
        fhandle_t f = recover_bytes(c.stream + be(0x4E455854), out, true, 'r', c.stop, 0, &end);
        p.restore();
        EXPECT_EQ(f.status, c.status) << c.what;
        EXPECT_EQ(end, c.stream.size()) << c.what;
        EXPECT_EQ(stat_of(out).st_size, c.size) << c.what;
        std::string head(c.head.size(), '?');
        int fd = ::open(out.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ::close(fd);
        EXPECT_EQ(head, c.head) << c.what;
        if (std::string(c.what).rfind("unknown", 0) == 0) {
            EXPECT_TRUE(p.has("ASDF type 0x99 version 0 not recognized.")) << c.what;
        }
        if (std::string(c.what).rfind("CRC", 0) == 0) {
            const std::string said = p.all();
            const size_t first = said.find("CRC match failure: Calculated value of ");
            EXPECT_NE(first, std::string::npos) << c.what;
            EXPECT_EQ(said.find("CRC match failure", first + 1), std::string::npos) << said;
        }
        if (std::string(c.what) == "seek of length 12") {
            EXPECT_TRUE(p.has("Expected ASDF header length is 8 bytes, but got 12.")) << c.what;
        }
    }
}

// Verifying a file against its stream: a hole must read back as zeros and
// the data after it as saved. A file that matches is whole, stopping on
// warnings or not; one that differs inside the hole is a mismatch.
TEST(RecoverEngine, AVerifiedHoleReadsBackAsZeros)
{
    testutil::AsmDouble walker;
    const std::string stream = bytes_out().sec(0x0100, data_body(2, "xy")).end().s;
    struct {
        std::string on_disk;
        int stop;
        int status;
        int mismatch;
    } cases[] = {
        {std::string("\0\0xy", 4), 0, ASM_OK, 0},
        {std::string("\0\0xy", 4), 1, ASM_OK, 0},
        {std::string("\0Qxy", 4), 0, ASM_OK, 1},
    };
    stream_file tmp;
    for (auto &c : cases) {
        const std::string out = tmp.dir + "/verified";
        write_bytes(out, c.on_disk);
        fhandle_t f = recover_bytes(stream, out, true, 'v', c.stop);
        EXPECT_EQ(f.status, c.status) << c.stop << " " << c.mismatch;
        EXPECT_EQ(f.mismatch, c.mismatch) << c.stop;
        EXPECT_EQ(testutil::read_file(out), c.on_disk) << "a verify writes nothing";
    }
}

// A verify that cannot read the file on disk says so, raises the job's
// warning and reads past the file's other sections, hole or data first.
TEST(RecoverEngine, AVerifyThatCannotReadTheFileWarnsAndSkipsItsRest)
{
    testutil::AsmDouble walker;
    const std::string rest = bytes_out().sec(0x0100, data_body(0, "zz")).end().s;
    const std::string rows[] = {
        bytes_out().sec(0x0100, data_body(2, "xy")).s + rest,
        bytes_out().sec(0x0100, data_body(0, "xy")).s + rest,
    };
    stream_file tmp;
    for (const std::string &stream : rows) {
        const std::string out = tmp.dir + "/unreadable";
        write_bytes(out, std::string("\0\0xy", 4));
        std::string buf = stream + be(0x4E455854);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
        const int fd = ::open(out.c_str(), O_WRONLY);  // reads fail with EBADF
        fhandle_t f;
        fhandle_init(&f, fd);
        f.bucketless = 1;
        asm_t *a = get_asm_t_varp();
        a->xdrs = &x;
        a->mode = 'v';
        asm_entry_t e{out.c_str(), a, nullptr};
        get_qvr_t_varp()->ind_max_severity = 0;
        posted p;
        asdf_recover(a, &e, nullptr, &f);
        p.restore();
        a->mode = 'r';
        fhandle_end(&f);
        ::close(fd);
        EXPECT_EQ(f.status, ASM_WARNING);
        EXPECT_TRUE(p.has("Cannot read from file '" + out + "': ")) << p.all();
        EXPECT_EQ(job_ind_max_severity(), JOB_IND_WARNING);
        EXPECT_EQ(XDR_GETPOS(&x), stream.size());
        get_qvr_t_varp()->ind_max_severity = 0;
    }
}

TEST(RecoverEngine, SkipReservedCountsHolesAndData)
{
    testutil::AsmDouble walker;
    struct {
        const char *what;
        std::string stream;
        uint64_t skip;
        std::string want;
    } cases[] = {
        {"inside the data", bytes_out().sec(0x0100, data_body(0, "0123456789")).end().s, 4,
         "RRRR456789"},
        {"a whole section dropped",
         bytes_out().sec(0x0100, data_body(0, "abc")).sec(0x0100, data_body(0, "def")).end().s, 3,
         "RRRdef"},
        {"inside a hole", bytes_out().sec(0x0100, data_body(4, "xy")).end().s, 2,
         std::string("RR\0\0xy", 6)},
    };
    stream_file tmp;
    for (auto &c : cases) {
        std::string out = tmp.dir + "/raw";
        write_bytes(out, std::string(c.skip, 'R'));
        posted p;
        u_int end = 0;
        fhandle_t f = recover_bytes(c.stream + be(0x4E455854), out, true, 'r', 0, c.skip, &end);
        p.restore();
        EXPECT_EQ(f.status, ASM_OK) << c.what;
        EXPECT_EQ(testutil::read_file(out), c.want) << c.what;
        EXPECT_EQ(end, c.stream.size()) << c.what;
        EXPECT_EQ(p.all(), "") << c.what;
    }
}

// A file that fails on the way, read whole or past reserved bytes, gets its
// word and its status, and the next file's data still follow in step: a
// write that fails (of the data, or of the byte that ends a hole) costs a
// warning, an error when warnings stop, and is said once; a skip that meets a section it
// cannot use ends the file with an error.
TEST(RecoverEngine, AFailedFileLeavesTheStreamInStep)
{
    testutil::AsmDouble walker;
    const std::string rest = bytes_out().sec(0x0100, data_body(0, "zz")).end().s;
    const char *full = "/dev/full";
    struct {
        const char *what;
        std::string stream;
        int stop;
        uint64_t skip;
        int status;
        const char *said;
        const char *path = nullptr;  // absent: a file of its own
    } cases[] = {
        {"a data write that fails", bytes_out().sec(0x0100, data_body(0, "ab")).end().s, 0, 0,
         ASM_WARNING, "Cannot write to file '/dev/full': ", full},
        {"a data write that fails, warnings stopping",
         bytes_out().sec(0x0100, data_body(0, "ab")).end().s, 1, 0, ASM_ERROR,
         "Cannot write to file '/dev/full': ", full},
        {"the write that ends a hole fails", bytes_out().sec(0x0100, data_body(3, "ab")).end().s, 0,
         0, ASM_WARNING, "Cannot write to file '/dev/full': ", full},
        {"the write that ends a hole fails, warnings stopping",
         bytes_out().sec(0x0100, data_body(3, "ab")).end().s, 1, 0, ASM_ERROR,
         "Cannot write to file '/dev/full': ", full},
        {"a skip meets a CRC section that does not hold its inner section",
         bytes_out().sec(0x1701, be(0) + be(0x0100) + be(100) + "abcd").s + rest, 0, 4, ASM_ERROR,
         "rawasm2: Cannot unwrap ASDF section."},
        {"a skip meets a seek refused, warnings stopping",
         bytes_out().sec(0x2100, be(0) + be(8) + "1234").s + rest, 1, 4, ASM_ERROR,
         "Expected ASDF header length is 8 bytes, but got 12."},
        {"a write that fails where the skip ends, warnings stopping",
         bytes_out().sec(0x0100, data_body(0, "abcdef")).s + rest, 1, 4, ASM_ERROR,
         "Cannot write to file '/dev/full': ", full},
        {"data sections after a failed write",
         bytes_out().sec(0x0100, data_body(0, "ab")).sec(0x0100, data_body(0, "cd")).end().s, 0, 0,
         ASM_WARNING, "Cannot write to file '/dev/full': ", full},
        {"a hole and data after a failed write",
         bytes_out().sec(0x0100, data_body(0, "ab")).sec(0x0100, data_body(3, "cd")).end().s, 0, 0,
         ASM_WARNING, "Cannot write to file '/dev/full': ", full},
    };
    stream_file tmp;
    for (auto &c : cases) {
        std::string out = c.path ? c.path : tmp.dir + "/raw";
        if (!c.path)
            write_bytes(out, "RRRR");
        posted p;
        u_int end = 0;
        fhandle_t f = recover_bytes(c.stream + be(0x4E455854), out, true, 'r', c.stop, c.skip,
                                    &end);
        p.restore();
        EXPECT_EQ(f.status, c.status) << c.what;
        EXPECT_EQ(end, c.stream.size()) << c.what;
        EXPECT_TRUE(p.has(c.said)) << c.what << ": " << p.all();
        // A file is said once, however many of its sections were left.
        const std::string all = p.all();
        const std::string once = "Cannot write to file";
        EXPECT_EQ(all.find(once), all.rfind(once)) << c.what << ": " << all;
    }
}

// A file that could not be opened: its seek is skipped with a word, its
// data go nowhere, and the stream stays in step for the next file.
TEST(RecoverEngine, ASeekOnAFileNotOpenIsSkipped)
{
    testutil::AsmDouble walker;
    const std::string stream =
        bytes_out().sec(0x2100, be(0) + be(8)).sec(0x0100, data_body(0, "z")).end().s;
    stream_file tmp;
    posted p;
    u_int end = 0;
    fhandle_t f = recover_bytes(stream + be(0x4E455854), tmp.dir + "/none/out", true, 'r', 0, 0,
                                &end);
    p.restore();
    EXPECT_EQ(end, stream.size());
    const std::string said = p.all();
    EXPECT_NE(said.find("is not open, skipping seek operation."), std::string::npos) << said;
    // Nothing is sought on it: no seek error follows.
    EXPECT_EQ(said.find("Cannot seek"), std::string::npos) << said;
    EXPECT_GE(f.status, ASM_WARNING);
}

// A verbose recover names the file once for each wrapper it unwraps.
TEST(RecoverEngine, AVerboseRecoverNamesTheFileAtItsFirstWrapper)
{
    testutil::AsmDouble walker;
    stream_file tmp;
    const std::string out = tmp.dir + "/named-file";
    const int verbose = Vflag;
    Vflag = 2;
    asdf_unannounce();
    testing::internal::CaptureStdout();
    recover_bytes(checked(0x0100, data_body(0, "ab")) + checked(0x0100, data_body(0, "cd")) +
                      bytes_out().end().s,
                  out, true);
    const std::string said = testing::internal::GetCapturedStdout();
    Vflag = verbose;
    asdf_unannounce();
    EXPECT_EQ(said, "[posixcrcasm -r " + out + "]");
}

TEST(RecoverEngine, RestoreCacheDeliversStreamBackedData)
{
    XDR x;
    asm_t *a = get_asm_t_varp();
    fhandle_t f;
    fhandle_init(&f, -1);
    asdf_hdr *h = nullptr;
    unsigned char *body = nullptr;
    // In line the data stays in the stream; in buckets it is gathered
    // first, so the bucket words never reach the caller.
    for (bool_t bucketless : {TRUE, FALSE}) {
        std::string buf =
            bucketless ? bytes_out().sec(0x0100, "1234567").end().s
                       : bytes_out().w(1).w(12).w(0x0100).w(7).b("1234").w(1).w(3).b("567").w(0).s;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
        f.bucketless = bucketless;
        ASSERT_TRUE(asdf_read_and_unwrap_section(&x, &f, a, &h, &body)) << bucketless;
        EXPECT_EQ(body == nullptr, bucketless != 0);
        char out[10] = {};
        EXPECT_EQ(asdf_get_more_data(&x, out, 10, a), 7u);
        EXPECT_EQ(std::string(out, 7), "1234567");
        EXPECT_TRUE(asdf_restore_cache_is_empty(a));
        // The padding byte was consumed: the next header is the end.
        ASSERT_TRUE(asdf_read_and_unwrap_section(&x, &f, a, &h, &body));
        EXPECT_EQ(h->typevers, 0u);
        XDR_DESTROY(&x);
    }

    // A stream that ends inside a section is a failed read, not a section.
    f.bucketless = 0;
    for (std::string cut :
         {bytes_out().w(1).w(12).w(0x1701).s, bytes_out().w(1).w(12).w(0x1701).w(16).b("abcd").s}) {
        __qjmo_xdrmem_create(&x, cut.data(), static_cast<int>(cut.size()), XDR_DECODE);
        EXPECT_FALSE(asdf_read_and_unwrap_section(&x, &f, a, &h, &body)) << cut.size();
        XDR_DESTROY(&x);
    }
}

}  // namespace

namespace {

// A checked section of the direct type puts its first data bytes (as many as
// the room holds, never more) in the caller's buffer and the rest in the
// restore cache; the CRC covers both parts before the read returns; any
// other type is read as before; the stream goes on at the next section.
TEST(RecoverEngine, ACheckedSectionLandsInTheCallersBufferAsFarAsItReaches)
{
    const std::string data = "0123456789abcdefghijk";  // 21 bytes: padding follows
    struct {
        const char *what;
        uint32_t type;
        size_t room, flip, placed;
        bool unchecked = false;
    } rows[] = {
        {"whole", 0x3400, 64, std::string::npos, 21},
        {"split", 0x3400, 8, std::string::npos, 8},
        {"one byte of room", 0x3400, 1, std::string::npos, 1},
        {"another type", 0x3500, 64, std::string::npos, 0},
        {"flip in the placed part", 0x3400, 8, 3, 8},
        {"flip in the cached part", 0x3400, 8, 15, 8},
        // Without a CRC the data are read from the stream as they are asked for.
        {"unchecked", 0x3400, 8, std::string::npos, 0, true},
    };
    asm_t *a = get_asm_t_varp();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::string buf = (row.unchecked ? bytes_out().sec(row.type, data).s
                                         : checked(row.type, data, row.flip)) +
                          checked(0x3400, "next") + bytes_out().end().s;
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = TRUE;
        asdf_hdr *h = nullptr;
        std::string dst(64, 'Z');
        size_t placed = 99;
        ASSERT_TRUE(asdf_read_and_unwrap_section_into(&x, &f, a, &h, 0x3400,
                                                      reinterpret_cast<unsigned char *>(dst.data()),
                                                      row.room, &placed));
        EXPECT_EQ(h->typevers, row.type);
        EXPECT_EQ(h->length, data.size());
        const bool flipped = row.flip != std::string::npos;
        EXPECT_EQ(f.crc_failed != 0, flipped);
        EXPECT_EQ(f.status, flipped ? ASM_WARNING : ASM_OK);
        if (!flipped) {
            EXPECT_EQ(placed, row.placed);
            EXPECT_EQ(dst.substr(0, placed), data.substr(0, placed));
        }
        EXPECT_EQ(dst.substr(row.room), std::string(64 - row.room, 'Z'));
        std::string rest(64, '\0');
        const size_t n = asdf_get_more_data(&x, rest.data(), rest.size(), a);
        EXPECT_EQ(n, data.size() - placed);
        if (!flipped) {
            EXPECT_EQ(rest.substr(0, n), data.substr(placed));
        }
        EXPECT_TRUE(asdf_restore_cache_is_empty(a));
        fhandle_init(&f, -1);
        f.bucketless = TRUE;
        ASSERT_TRUE(asdf_read_and_unwrap_section_into(&x, &f, a, &h, 0x3400,
                                                      reinterpret_cast<unsigned char *>(dst.data()),
                                                      64, &placed));
        EXPECT_EQ(placed, 4u);
        EXPECT_EQ(dst.substr(0, 4), "next");
        EXPECT_EQ(f.status, ASM_OK);
        ASSERT_TRUE(asdf_read_and_unwrap_section_into(&x, &f, a, &h, 0x3400,
                                                      reinterpret_cast<unsigned char *>(dst.data()),
                                                      64, &placed));
        EXPECT_EQ(h->typevers, 0u);
        EXPECT_EQ(placed, 0u);
        XDR_DESTROY(&x);
    }

    // A stream that ends inside the placed or the cached part is a failed read.
    const std::string whole = checked(0x3400, data);
    for (size_t cut : {whole.size() - 16, whole.size() - 4}) {
        std::string buf = whole.substr(0, cut);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = TRUE;
        asdf_hdr *h = nullptr;
        std::string dst(64, 'Z');
        size_t placed = 0;
        EXPECT_FALSE(asdf_read_and_unwrap_section_into(
            &x, &f, a, &h, 0x3400, reinterpret_cast<unsigned char *>(dst.data()), 8, &placed))
            << cut;
        XDR_DESTROY(&x);
    }
    asdf_clear_restore_cache(a);
}

}  // namespace
