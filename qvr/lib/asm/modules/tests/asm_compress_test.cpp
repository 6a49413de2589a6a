// The compression module: modes, gzip and bzip2 bodies against the tools, unwraps and filters.
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/client/idlist.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Draws words from a seeded mt19937, whose sequence the C++ standard fixes, so a given n and seed
// give the same bytes on every run and host. The small vocabulary makes the result compress well.
// Changing the word list or its order changes the data behind the tests that use it.
Bytes text_bytes(size_t n, unsigned seed = 7)
{
    static const char *words[] = {"alpha ", "walker ",  "saves ", "files\n", "and ",
                                  "trees ", "section ", "zlib ",  "bzip2 ",  "0123 "};
    std::mt19937 g(seed);
    Bytes b;
    while (b.size() < n) {
        // The 10 must match the number of entries in words: a larger modulus would index past the
        // array, a smaller one would leave words unused.
        const char *w = words[g() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    // Whole words overshoot n, so the tail is cut, possibly in mid-word, to give exactly n bytes.
    b.resize(n);
    return b;
}

// The low byte of each generator draw from a fixed seed: repeatable bytes with no pattern a codec
// can use, for the tests that need a body which does not shrink.
Bytes noise(size_t n)
{
    std::mt19937 g(99);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>(g());
    return b;
}

// A list of module arguments.
struct Args {
    idlist *head = nullptr;
    explicit Args(std::initializer_list<const char *> names)
    {
        // tail points at the link to fill next, first head and then the last node's next, so names
        // keep their order without a special case for the first. An empty list leaves head null,
        // which is how the rwp and lzw rows pass no arguments.
        idlist **tail = &head;
        for (const char *n : names) {
            *tail = idalloc(n);
            tail = &(*tail)->next;
        }
    }
    // The nodes belong to this object, so it must outlive the use of head and must not be copied:
    // two owners would free one list twice.
    ~Args() { idlistfree(head); }
};

// A section and the room of a wrapper's output, as the chain lays them out.
struct Sections {
    // Both buffers start with an 8-byte asdf_hdr. The input's length is the body size. The
    // output's length holds the room on entry, and a wrapper that succeeds replaces it with the
    // size of what it wrote.
    Bytes in, out;
    Sections(const Bytes &body, uint32_t type, size_t room) : in(8 + body.size()), out(8 + room)
    {
        auto *h = reinterpret_cast<asdf_hdr *>(in.data());
        h->typevers = type;
        h->length = static_cast<uint32_t>(body.size());
        std::memcpy(in.data() + 8, body.data(), body.size());
        reinterpret_cast<asdf_hdr *>(out.data())->length = static_cast<uint32_t>(room);
    }
    // These pointers lead into the vectors, so they hold only while the object lives and neither
    // vector is resized. Tests compare a wrapper's result with them to tell a compressed section
    // from one left alone.
    asdf_hdr *inner() { return reinterpret_cast<asdf_hdr *>(in.data()); }
    asdf_hdr *outer() { return reinterpret_cast<asdf_hdr *>(out.data()); }
};

// Reads a big-endian word whatever the host's order: bytes 00 00 03 00 give 0x0300. The first byte
// is widened to uint32_t before its shift, since 0x80 or more moved up 24 bits would not fit an
// int.
uint32_t be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A scratch directory that lives as long as the object, so files handed to the command-line tools
// are gone when the test's scope ends, including after a failed ASSERT.
struct TempDir {
    std::string path;
    TempDir()
    {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char t[] = "/tmp/asmcompressXXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

// Returns void because ASSERT_NE needs that. A failed assertion leaves this function but not its
// caller, which goes on and meets the missing file later.
void write_file(const std::string &p, const unsigned char *d, size_t n)
{
    FILE *f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(d, 1, n, f);
    std::fclose(f);
}

// Collects the command's standard output in binary. A command that cannot start and one that
// prints nothing both give an empty vector, and the exit status is dropped, so callers check the
// size or compare the content.
Bytes run(const std::string &cmd)
{
    Bytes out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// Ends in a space so that a file name can be appended directly and becomes the script's first
// argument.
const char *Py_unzlib =
    "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],\"rb\").read()))' ";

// This module's codecs behind the save stream's wrappers and unwrap list
// for one test, over the double's files; the table before comes back
// after it.
struct ModuleCodecs {
    // The table asm_seam_set hands back. Restoring it in the destructor also covers a test that
    // leaves early through an ASSERT.
    asm_seam_ops old;
    ModuleCodecs()
    {
        // The double's table comes first and compress_seam_codecs then fills in its own entries
        // over it; in the other order the double would replace the codecs under test.
        asm_seam_ops ops = testutil::asm_double_ops();
        compress_seam_codecs(&ops);
        old = asm_seam_set(ops);
    }
    ~ModuleCodecs() { asm_seam_set(old); }
};

TEST(CompressMode, ArgumentsChooseCodecAndLevel)
{
    struct Case {
        std::initializer_list<const char *> args;
        uint32_t type;
        int level;
        const char *message;  // expected on standard error, or empty
    };
    // Argument order matters. An unknown option drops the choice made before it, so "-gzip -x"
    // ends as COMPR_CV with level -1, while "-x -gzip" chooses gzip afterwards and gets 6. A level
    // may come before its codec, as in "-5 -gzip". One above the codec's top, 9 for gzip and 250
    // for bzip2, is reported and the codec's default is kept.
    const Case cases[] = {
        {{"-gzip", "-9"}, COMPR_GZIP, 9, ""},
        {{"-5", "-gzip"}, COMPR_GZIP, 5, ""},
        {{"-gzip"}, COMPR_GZIP, 6, ""},
        {{"-gzip", "-x"}, COMPR_CV, -1, "ignoring bad ASM option '-x'"},
        {{"-x", "-gzip"}, COMPR_GZIP, 6, "ignoring bad ASM option '-x'"},
        {{"-gzip", "-12"}, COMPR_GZIP, 6, "illegal compression level ignored"},
        {{"-bzip2"}, COMPR_BZIP2, 0, ""},
        {{"-bzip2", "-250"}, COMPR_BZIP2, 250, ""},
        {{"-bzip2", "-251"}, COMPR_BZIP2, 0, "illegal compression level ignored"},
        {{"-default", "-3"}, COMPR_CV, 3, ""},
        {{"plain", "words"}, COMPR_CV, -1, ""},
    };
    for (const auto &k : cases) {
        Args a(k.args);
        // Capture covers just the selection call and must end before the checks, so that their own
        // output does not mix with the module's messages.
        testing::internal::CaptureStderr();
        uint32_t t = compress_select_mode(a.head);
        std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(*k.args.begin());
        EXPECT_EQ(t, k.type);
        // The returned type and the stored settings are checked separately: the wrappers take no
        // mode argument, so the stored copy is what a later save depends on.
        EXPECT_EQ(compress_settings_get()->comprtype, k.type);
        EXPECT_EQ(compress_settings_get()->comprlevel, k.level);
        // Rows with a message look for it as a substring; rows without one demand complete
        // silence, so a stray warning fails them.
        if (*k.message) {
            EXPECT_NE(err.find(k.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// A setting's words take the directive's vocabulary, but any word the
// directive would ignore refuses the whole setting and changes nothing.
TEST(CompressMode, SettingWordsAreAcceptedOrRefusedWhole)
{
    // Unlike the directive, a setting with no codec named gives level 0 rather than -1. The
    // refused rows cover a level over the codec's top, a level without a codec, a missing dash, an
    // unknown word, trailing characters after a number, two codecs, two levels, upper case, a
    // number too large for an int, and a lone dash.
    const struct {
        const char *text;
        bool ok;
        uint32_t type;
        int level;
    } rows[] = {
        {nullptr, true, COMPR_CV, 0},
        {"", true, COMPR_CV, 0},
        {"  ", true, COMPR_CV, 0},
        {"-default", true, COMPR_CV, 0},
        {"-gzip", true, COMPR_GZIP, 6},
        {"-gzip -1", true, COMPR_GZIP, 1},
        {" -9\t-gzip ", true, COMPR_GZIP, 9},
        {"-gzip -0", true, COMPR_GZIP, 0},
        {"-bzip2 -250", true, COMPR_BZIP2, 250},
        {"-gzip -10", false, 0, 0},
        {"-bzip2 -251", false, 0, 0},
        {"-1", false, 0, 0},
        {"gzip", false, 0, 0},
        {"-gzip -x", false, 0, 0},
        {"-gzip -1x", false, 0, 0},
        {"-gzip -bzip2", false, 0, 0},
        {"-gzip -1 -2", false, 0, 0},
        {"-GZIP", false, 0, 0},
        {"-gzip -99999999999", false, 0, 0},
        {"-", false, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(none)");
        // Odd starting values that no row expects, so the checks below can show that a refusal
        // left both outputs untouched.
        uint32_t type = 0x7777;
        int level = 77;
        ASSERT_EQ(compress_mode_from_text(r.text, &type, &level), r.ok);
        EXPECT_EQ(type, r.ok ? r.type : 0x7777u);
        EXPECT_EQ(level, r.ok ? r.level : 77);
    }
}

// gzip and bzip2 sections: the tools read their bodies after the inner header.
TEST(CompressWrap, GzipAndBzip2BodiesDecodeWithTheTools)
{
    ModuleCodecs installed;
    TempDir dir;
    const Bytes data = text_bytes(50000);
    struct Case {
        std::initializer_list<const char *> args;
        uint32_t type;
        std::string tool;
    };
    const Case cases[] = {
        {{"-gzip"}, COMPR_GZIP, Py_unzlib},
        {{"-gzip", "-1"}, COMPR_GZIP, Py_unzlib},
        {{"-gzip", "-9"}, COMPR_GZIP, Py_unzlib},
        {{"-bzip2"}, COMPR_BZIP2, "bzip2 -dc "},
        {{"-bzip2", "-100"}, COMPR_BZIP2, "bzip2 -dc "},
    };
    for (const auto &k : cases) {
        // Labels the trace with the last argument, so a row here needs at least one; an empty list
        // would read before its start.
        SCOPED_TRACE(k.tool + *(k.args.end() - 1));
        Args a(k.args);
        compress_select_mode(a.head);
        // The 512 spare bytes leave the wrapper room beyond the input size, so lack of room is not
        // what decides the result.
        Sections s(data, 0x0300, data.size() + 512);
        asdf_hdr *r = asdf_compress_wrap(s.inner(), s.outer(), nullptr, nullptr);
        // The wrapper answers with the output header when it compressed and with the input header
        // when it left the section alone, so this also proves that compression took place.
        ASSERT_EQ(r, s.outer());
        EXPECT_EQ(r->typevers, k.type);
        const unsigned char *body = s.out.data() + 8;
        // The body opens with the original header as two big-endian words, type and then plain
        // length; the codec's stream starts at byte 8.
        EXPECT_EQ(be32(body), 0x0300u);
        EXPECT_EQ(be32(body + 4), data.size());
        // Guards the subtraction below: the lengths are unsigned, and a value under 8 would wrap
        // to a huge size.
        ASSERT_GT(r->length, 8u);
        std::string f = dir.file("body");
        write_file(f, body + 8, r->length - 8);
        EXPECT_EQ(run(k.tool + f), data);
    }
}

// Builds a compressed section around a stream another program wrote.
Bytes section_of(uint32_t type, uint32_t inner_type, uint32_t inner_len, const Bytes &stream)
{
    // Sixteen bytes come before the stream: the outer header in host order, then the inner type
    // and length in big-endian order.
    Bytes b(16 + stream.size());
    auto *h = reinterpret_cast<asdf_hdr *>(b.data());
    h->typevers = type;
    // The outer length counts the inner header as well as the stream, but not the outer header
    // itself.
    h->length = static_cast<uint32_t>(8 + stream.size());
    b[8] = static_cast<unsigned char>(inner_type >> 24);
    b[9] = static_cast<unsigned char>(inner_type >> 16);
    b[10] = static_cast<unsigned char>(inner_type >> 8);
    b[11] = static_cast<unsigned char>(inner_type);
    // The plain length, high byte first: 40000 is 0x9C40 and is stored as 00 00 9C 40.
    b[12] = static_cast<unsigned char>(inner_len >> 24);
    b[13] = static_cast<unsigned char>(inner_len >> 16);
    b[14] = static_cast<unsigned char>(inner_len >> 8);
    b[15] = static_cast<unsigned char>(inner_len);
    std::memcpy(b.data() + 16, stream.data(), stream.size());
    return b;
}

using unwrap_fn = asdf_hdr *(*)(asdf_hdr *, unsigned char *, asdf_hdr *, fhandle_t *);

// What is left of an unwrap once its output buffer is gone. hdr serves as a yes or no and may be
// compared with null but not followed; body holds its own copy of the plain bytes and stays empty
// on failure.
struct UnwrapResult {
    asdf_hdr *hdr;
    int status;
    Bytes body;
};

// Calls one handler directly, without the chain's lookup. The room goes in through the output
// header's length, and on success the same field gives the plain size. The handler gets writable
// pointers into sec, so callers that reuse a section pass a copy.
UnwrapResult unwrap(unwrap_fn fn, Bytes &sec, size_t room)
{
    Bytes out(8 + room);
    reinterpret_cast<asdf_hdr *>(out.data())->length = static_cast<uint32_t>(room);
    fhandle_t f{};
    f.status = ASM_OK;
    auto *oh = reinterpret_cast<asdf_hdr *>(out.data());
    asdf_hdr *r = fn(reinterpret_cast<asdf_hdr *>(sec.data()), sec.data() + 8, oh, &f);
    UnwrapResult u{r, f.status, {}};
    // The body is copied while out still exists; r->length is read here because the header lies in
    // that same buffer.
    if (r) {
        EXPECT_EQ(r, oh);
        u.body.assign(out.data() + 8, out.data() + 8 + r->length);
    }
    u.hdr = r ? reinterpret_cast<asdf_hdr *>(1) : nullptr;  // out goes away here
    return u;
}

TEST(CompressUnwrap, ReadsWhatTheToolsWrite)
{
    ModuleCodecs installed;
    TempDir dir;
    const Bytes data = text_bytes(40000, 3);
    std::string in = dir.file("in");
    write_file(in, data.data(), data.size());
    struct Case {
        const char *what;
        uint32_t type;
        unwrap_fn fn;
        std::string cmd;
        size_t skip;  // leading bytes of the tool's file that are not the stream
    };
    // The zlib and bzip2 streams are used from their first byte. compress(1) puts three bytes of
    // its own in front, which the old sections did not carry, hence the skip of 3.
    const Case cases[] = {
        {"zlib level 9", COMPR_GZIP, asdf_gzipcompress_unwrap,
         "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],\"rb\").read(), 9))' " +
             in,
         0},
        {"zlib level 1", COMPR_GZIP, asdf_gzipcompress_unwrap,
         "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],\"rb\").read(), 1))' " +
             in,
         0},
        {"bzip2 -9", COMPR_BZIP2, asdf_bzip2compress_unwrap, "bzip2 -9 -c " + in, 0},
        {"bzip2 -1", COMPR_BZIP2, asdf_bzip2compress_unwrap, "bzip2 -1 -c " + in, 0},
        {"compress(1)", COMPR_LZW, asdf_lzcompress_unwrap, "compress -c < " + in, 3},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes stream = run(k.cmd);
        // A missing tool shows up here as an empty stream; the check also keeps the erase below
        // within the vector.
        ASSERT_GT(stream.size(), k.skip);
        stream.erase(stream.begin(), stream.begin() + k.skip);
        Bytes sec = section_of(k.type, 0x0300, static_cast<uint32_t>(data.size()), stream);
        // The room is exactly the plain size, so a handler that needed spare output space would
        // fail here.
        UnwrapResult u = unwrap(k.fn, sec, data.size());
        ASSERT_NE(u.hdr, nullptr);
        EXPECT_EQ(u.status, ASM_OK);
        EXPECT_EQ(u.body, data);
    }
}

TEST(CompressUnwrap, BadBodiesDropTheSectionWithAWarning)
{
    ModuleCodecs installed;
    const Bytes data = text_bytes(5000);
    // Streams from our own wrappers, or compress(1)'s for the old LZW
    // sections we only read, then spoiled.
    struct Codec {
        // args chooses the mode for asdf_compress_wrap; rwp switches to the other wrapper, which
        // the arguments cannot name; tool takes the stream from compress(1) instead of a wrapper.
        const char *what;
        std::initializer_list<const char *> args;
        bool rwp;
        unwrap_fn fn;
        bool tool;
    };
    const Codec codecs[] = {
        {"gzip", {"-gzip"}, false, asdf_gzipcompress_unwrap, false},
        {"bzip2", {"-bzip2"}, false, asdf_bzip2compress_unwrap, false},
        {"cv", {"-default"}, false, asdf_cvcompress_unwrap, false},
        {"rwp", {}, true, asdf_rwpcompress_unwrap, false},
        {"lzw", {}, false, asdf_lzcompress_unwrap, true},
    };
    for (const auto &c : codecs) {
        SCOPED_TRACE(c.what);
        Bytes good;
        if (c.tool) {
            // The directory goes away at the end of this block; the stream has been read into
            // memory by then.
            TempDir dir;
            write_file(dir.file("in"), data.data(), data.size());
            Bytes stream = run("compress -c < " + dir.file("in"));
            ASSERT_GT(stream.size(), 3u);
            stream.erase(stream.begin(), stream.begin() + 3);  // the tool's own header
            good = section_of(COMPR_LZW, 0x0300, static_cast<uint32_t>(data.size()), stream);
        } else {
            Args a(c.args);
            compress_select_mode(a.head);
            Sections s(data, 0x0300, data.size() + 512);
            asdf_hdr *r = c.rwp ? asdf_rwpcompress_wrap(s.inner(), s.outer(), nullptr, nullptr)
                                : asdf_compress_wrap(s.inner(), s.outer(), nullptr, nullptr);
            ASSERT_EQ(r, s.outer());
            // Keeps the 8-byte header and the length it states, and leaves out the unused room
            // behind them.
            good.assign(s.out.begin(), s.out.begin() + 8 + r->length);
        }
        // With room for 5512 bytes, an inner length of 5001 still fits, so that spoil tests the
        // mismatch with the stream and not the room.
        const size_t room = data.size() + 512;
        {
            // The intact section has to unwrap first; otherwise the failures below could come from
            // a bad starting point instead of the spoiling.
            Bytes sec = good;
            UnwrapResult u = unwrap(c.fn, sec, room);
            ASSERT_NE(u.hdr, nullptr);
            EXPECT_EQ(u.body, data);
        }
        struct Spoil {
            const char *what;
            void (*apply)(Bytes &);
            const char *message;
        };
        // b[12] to b[15] are the inner length. 5000 is 0x1388, so changing b[15] from 0x88 gives
        // 5001 or 4999 without a carry. Setting b[12] to 0x7F gives 0x7F001388, over two thousand
        // million and far beyond the room.
        const Spoil spoils[] = {
            {"inner length one more", [](Bytes &b) { b[15]++; }, "decompress"},
            {"inner length one less", [](Bytes &b) { b[15]--; }, "decompress"},
            {"stream cut in half",
             [](Bytes &b) {
                 auto *h = reinterpret_cast<asdf_hdr *>(b.data());
                 // Halves the stream but keeps the inner header counted: a length of 1008 becomes
                 // 8 + 1000 / 2 = 508. The bytes behind the cut stay in the vector, so a handler
                 // that ignored the length would still decode them.
                 h->length = 8 + (h->length - 8) / 2;
             },
             ""},
            {"inner length beyond the room", [](Bytes &b) { b[12] = 0x7F; }, ""},
        };
        for (const auto &sp : spoils) {
            SCOPED_TRACE(sp.what);
            // A fresh copy for each spoil, so that the changes do not add up.
            Bytes sec = good;
            sp.apply(sec);
            testing::internal::CaptureStderr();
            UnwrapResult u = unwrap(c.fn, sec, room);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(u.hdr, nullptr);
            EXPECT_EQ(u.status, ASM_WARNING);
            // An empty message is found in any text, so those two rows check just the null header
            // and the warning status.
            EXPECT_NE(err.find(sp.message), std::string::npos) << err;
        }
    }
}

TEST(CompressWrap, SectionsThatDoNotShrinkStayAsTheyAre)
{
    ModuleCodecs installed;
    const Bytes data = noise(4000);
    for (auto args : {std::initializer_list<const char *>{"-gzip"}, {"-bzip2"}, {"-default"}}) {
        Args a(args);
        compress_select_mode(a.head);
        Sections s(data, 0x0300, data.size() + 512);
        // The wrapper must hand back the input header itself, not a copy, since that pointer tells
        // the caller which section to write.
        EXPECT_EQ(asdf_compress_wrap(s.inner(), s.outer(), nullptr, nullptr), s.inner())
            << *args.begin();
    }
    // The RWP wrapper is not reached through the mode, so it is called by itself, here with 128
    // spare bytes instead of 512.
    Sections s(data, 0x0300, data.size() + 128);
    EXPECT_EQ(asdf_rwpcompress_wrap(s.inner(), s.outer(), nullptr, nullptr), s.inner());
}

// The chain finds this module's unwraps once they are installed.
TEST(CompressUnwrap, InstalledHandlersServeTheChain)
{
    ModuleCodecs installed;
    const Bytes data = text_bytes(30000, 11);
    for (auto args : {std::initializer_list<const char *>{"-gzip"}, {"-bzip2"}, {"-default"}, {}}) {
        Args a(args);
        compress_select_mode(a.head);
        Sections s(data, 0x0300, data.size() + 512);
        // An empty argument list stands for the RWP case, which has a wrapper of its own. It also
        // guards the message below, where reading the first argument of an empty list would be
        // invalid.
        bool rwp = args.size() == 0;
        asdf_hdr *r = rwp ? asdf_rwpcompress_wrap(s.inner(), s.outer(), nullptr, nullptr)
                          : asdf_compress_wrap(s.inner(), s.outer(), nullptr, nullptr);
        ASSERT_EQ(r, s.outer());
        EXPECT_EQ(r->typevers, rwp ? COMPR_RWP : compress_settings_get()->comprtype);
        fhandle_t f{};
        f.status = ASM_OK;
        unsigned char *body = s.out.data() + 8;
        // body goes in pointing at the compressed bytes and comes back pointing at the plain ones,
        // so it is passed by address and compared afterwards.
        asdf_hdr *plain = asdf_unwrap_section(r, &f, &body, nullptr);
        ASSERT_NE(plain, nullptr) << (rwp ? "rwp" : *args.begin());
        EXPECT_EQ(plain->typevers, 0x0300u);
        // Must stop the test on a mismatch, because std::equal below reads data.size() bytes from
        // body without a bound of its own.
        ASSERT_EQ(plain->length, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), body));
        EXPECT_EQ(f.status, ASM_OK);
    }
}

// Two saves in two threads, with different modes: each labels only its own.
TEST(CompressMode, ConcurrentSavesKeepTheirOwnCodec)
{
    ModuleCodecs installed;
    const Bytes data = text_bytes(8000, 5);
    // The mode is chosen once and then has to hold for 200 wraps while the other thread works with
    // a different one. Failures are counted through wrong, one counter per thread, so the threads
    // need no lock; data is shared but just read.
    auto save = [&data](const char *option, uint32_t want, int *wrong) {
        Args a({option});
        compress_select_mode(a.head);
        for (int i = 0; i < 200; i++) {
            Sections s(data, 0x0300, data.size() + 512);
            asdf_hdr *r = asdf_compress_wrap(s.inner(), s.outer(), nullptr, nullptr);
            if (r != s.outer() || r->typevers != want)
                ++*wrong;
            // Gives the other thread a chance to run between wraps, which makes an overlap of the
            // two modes more likely.
            std::this_thread::yield();
        }
    };
    int wrong_gz = 0, wrong_bz = 0;
    std::thread a(save, "-gzip", COMPR_GZIP, &wrong_gz);
    std::thread b(save, "-bzip2", COMPR_BZIP2, &wrong_bz);
    // Both joins must come before the counters are read.
    a.join();
    b.join();
    EXPECT_EQ(wrong_gz, 0);
    EXPECT_EQ(wrong_bz, 0);
}

// An XDR memory stream together with its buffer. x refers to the memory of buf, so after new
// content is assigned to buf the stream is created again, which also sets it back to the start.
// Copying the struct would leave x on the old buffer.
struct MemStream {
    std::vector<char> buf = std::vector<char>(20000);
    XDR x{};
    explicit MemStream(xdr_op op)
    {
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), op);
    }
};

// Reads one item: a TRUE flag, then a counted byte string of at most COMPR_FILTER_MAX bytes. p
// starts null so that the XDR routine allocates the memory, which is freed here after the copy.
Bytes read_item(MemStream &m)
{
    bool_t more = 0;
    EXPECT_TRUE(__qjmo_xdr_bool(&m.x, &more));
    EXPECT_TRUE(more);
    char *p = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(__qjmo_xdr_bytes(&m.x, &p, &n, COMPR_FILTER_MAX));
    Bytes b(p, p + n);
    std::free(p);
    return b;
}

TEST(CompressFilter, ItemsRoundTripAndOversizeIsRefused)
{
    Args a({"-gzip"});
    compress_select_mode(a.head);
    const Bytes data = text_bytes(6000, 2);
    MemStream save(XDR_ENCODE);
    ASSERT_EQ(compress_filter(&save.x, data.data(), static_cast<uint32_t>(data.size()), "f", 's'),
              ASM_OK);
    MemStream load(XDR_DECODE);
    load.buf = save.buf;
    __qjmo_xdrmem_create(&load.x, load.buf.data(), static_cast<int>(load.buf.size()), XDR_DECODE);
    Bytes item = read_item(load);
    ASSERT_FALSE(item.empty());
    // The first byte of a saved item names its method, 'x' for gzip; the stream follows.
    EXPECT_EQ(item[0], 'x');
    EXPECT_LT(item.size(), data.size());
    // The recover side turns the item back into the data.
    MemStream plain(XDR_ENCODE);
    // The whole item goes in, method byte included, and what comes out is again a flagged byte
    // string, this time of plain data.
    ASSERT_EQ(compress_filter(&plain.x, item.data(), static_cast<uint32_t>(item.size()), "f", 'r'),
              ASM_OK);
    MemStream back(XDR_DECODE);
    back.buf = plain.buf;
    __qjmo_xdrmem_create(&back.x, back.buf.data(), static_cast<int>(back.buf.size()), XDR_DECODE);
    EXPECT_EQ(read_item(back), data);

    // Incompressible 9000 bytes become a 9001-byte stored item: refused.
    const Bytes raw = noise(9000);
    MemStream big(XDR_ENCODE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compress_filter(&big.x, raw.data(), 9000, "f", 's'), ASM_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("exceeds the maximum size"), std::string::npos) << err;
    EXPECT_EQ(compress_settings_get()->nocompress, 1) << "the file's later items go stored";
    // A null pointer with length 0 marks the end of a file. It succeeds even after the refusal and
    // clears nocompress, so the next file starts with compression on.
    EXPECT_EQ(compress_filter(&big.x, nullptr, 0, "f", 's'), ASM_OK);
    EXPECT_EQ(compress_settings_get()->nocompress, 0);

    // 'q' is not a method byte the recover side accepts, so the item is refused by its first byte.
    const unsigned char bad[] = {'q', 1, 2, 3};
    MemStream junk(XDR_ENCODE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compress_filter(&junk.x, bad, sizeof bad, "f", 'r'), ASM_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad header"), std::string::npos);
}

}  // namespace

namespace {

// A global because the consume callback has no parameter for the test's own data. The loop below
// sets it back to zero before each recovery.
int Consumed = 0;
bool count_consume(XDR *, int, int)
{
    ++Consumed;
    return true;
}

// Writes one item in the form read_item expects. The const_cast is there because the XDR routine
// takes the same pointer type for both directions; encoding just reads the bytes.
void put_item(XDR *x, const Bytes &item)
{
    bool_t yes = 1;
    char *p = reinterpret_cast<char *>(const_cast<unsigned char *>(item.data()));
    uint32_t n = static_cast<uint32_t>(item.size());
    ASSERT_TRUE(__qjmo_xdr_bool(x, &yes));
    ASSERT_TRUE(__qjmo_xdr_bytes(x, &p, &n, COMPR_FILTER_MAX));
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so comparisons
// with expected content catch both.
Bytes read_file(const std::string &p)
{
    Bytes b;
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

// Old items: stored and LZW (written by compress(1)) until FALSE; a bad
// method byte stops the file with a warning and drops the rest.
TEST(CompressRecoverData, OldItemsRestoreTheFile)
{
    TempDir dir;
    const Bytes text = text_bytes(8000, 21);
    std::string src = dir.file("src");
    write_file(src, text.data(), text.size());
    Bytes lzw = run("compress -c < " + src);
    ASSERT_GT(lzw.size(), 3u);
    // Method byte 0x7F marks an LZW item and 0x00 a stored one. The three bytes compress(1) writes
    // first are left out.
    Bytes lzw_item{0x7F};
    lzw_item.insert(lzw_item.end(), lzw.begin() + 3, lzw.end());
    Bytes stored{0x00, 'h', 'e', 'a', 'd', '\n'};
    // The expected file is the stored item without its method byte, 5 bytes, followed by the 8000
    // bytes of text: 8005 in total.
    Bytes want(stored.begin() + 1, stored.end());
    want.insert(want.end(), text.begin(), text.end());

    asm_seam_ops ops = testutil::asm_double_ops();
    // Replaces the routine that skips the rest of a file's data with a counter, so the test can
    // see whether recovery asked for it.
    ops.consume_filedata = count_consume;
    asm_seam_ops old = asm_seam_set(ops);
    for (bool spoil : {false, true}) {
        SCOPED_TRACE(spoil ? "bad method byte" : "good items");
        MemStream enc(XDR_ENCODE);
        put_item(&enc.x, stored);
        put_item(&enc.x, spoil ? Bytes{'x', 1, 2, 3} : lzw_item);
        // A FALSE flag where the next item would start ends the file's data.
        bool_t no = 0;
        ASSERT_TRUE(__qjmo_xdr_bool(&enc.x, &no));
        MemStream dec(XDR_DECODE);
        dec.buf = enc.buf;
        __qjmo_xdrmem_create(&dec.x, dec.buf.data(), static_cast<int>(dec.buf.size()), XDR_DECODE);
        std::string out = dir.file(spoil ? "bad" : "good");
        int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        fhandle_t f;
        fhandle_init(&f, fd);
        Consumed = 0;
        testing::internal::CaptureStderr();
        int r = compress_recover_data(&dec.x, &f, out.c_str(), 'r');
        std::string err = testing::internal::GetCapturedStderr();
        close(fd);
        if (spoil) {
            EXPECT_EQ(r, ASM_WARNING);
            // The 78 is the spoiled item's first byte, 'x', printed in hexadecimal.
            EXPECT_NE(err.find("decompress bad header 78"), std::string::npos) << err;
            EXPECT_EQ(Consumed, 1);
            // The stored item came before the bad one, so its bytes remain in the file.
            EXPECT_EQ(read_file(out), Bytes(stored.begin() + 1, stored.end()));
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Consumed, 0);
            // The offset counts plain bytes written, 8005, not the size of the items read.
            EXPECT_EQ(f.offset, want.size());
            EXPECT_EQ(read_file(out), want);
        }
    }
    // A byte string cut short: an error, nothing kept (the leak checker sees).
    MemStream cut(XDR_ENCODE);
    put_item(&cut.x, stored);
    MemStream dec(XDR_DECODE);
    // Keeps 11 bytes: the flag, the length word and 3 of the item's 6 bytes.
    dec.buf.assign(cut.buf.begin(), cut.buf.begin() + 4 + 4 + 3);
    // Byte 7 is the low byte of the big-endian length, so the item now claims 100 bytes instead of
    // 6.
    dec.buf[7] = 100;  // a length the stream does not hold
    __qjmo_xdrmem_create(&dec.x, dec.buf.data(), static_cast<int>(dec.buf.size()), XDR_DECODE);
    fhandle_t f;
    fhandle_init(&f, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compress_recover_data(&dec.x, &f, "cut", 'r'), ASM_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("byte string failed"), std::string::npos);
    asm_seam_set(old);
}

}  // namespace
